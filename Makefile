# Entry points: `make test` (sanitizer build, every test), `make build`
# (optimised build of the three programs alone), `make bench` (optimised build, every
# benchmark, then the system benchmark against PostgreSQL and SQLite, which
# `make bench-system` runs alone, the 1 GB BACKUP/RESTORE one,
# `make bench-backup`, and admission under floods, `make bench-admission`) and `make run` (optimised build, then the
# server on a demo instance in the foreground; its first run makes the
# instance and a random sa password, kept in build/demo/sa_password, which
# `make clean` leaves). All of them install what is missing first.

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
# The compiler cache is shared by every clone of the tree: paths below the
# clone are hashed relative to it, and the build directory is not hashed.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
LAUNCHER = $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
NOW = $$(date +%s)

.PHONY: deps build test bench bench-system bench-backup bench-admission run clean

deps:
	@scripts/install-deps

# Each build logs its own cache results, so other builds on the machine do
# not blur the hit rate that `make test` prints.  The optimised server is
# built too: the sanitizers' allocator cannot run under an address-space
# limit, so the tests of memory that runs out there use it.
STATSLOG = $(CURDIR)/build/ccache-stats.log

test: deps
	@mkdir -p build && rm -f $(STATSLOG)
	@start=$(NOW); export CCACHE_STATSLOG=$(STATSLOG); \
	cmake -S . -B build/asan $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON && \
	cmake --build build/asan -j $(JOBS) && \
	cmake -S . -B build/release $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	cmake --build build/release -j $(JOBS) --target quarn_server quarncli && \
	built=$(NOW) && echo "make test: build took $$((built - start)) s" && \
	{ [ -f $(STATSLOG) ] && ccache --show-log-stats | grep -iE '^ *(hits|misses)' || true; } && \
	cd build/asan && ctest --output-on-failure -j $(JOBS); rc=$$?; \
	echo "make test: tests took $$(( $(NOW) - $${built:-$$start} )) s"; exit $$rc

# The three programs alone: the test programs are built by `make test`.
PROGRAMS = quarn_server quarncli quarnctl

build: deps
	cmake -S . -B build/release $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS) --target $(PROGRAMS)

# `make bench` runs every Google Benchmark program, then the system
# benchmark against PostgreSQL and SQLite (`make bench-system` alone), the
# backup benchmark (`make bench-backup` alone) and the admission benchmark
# (`make bench-admission` alone).
bench: deps
	cmake -S . -B build/release $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DQUARN_BENCH=ON
	cmake --build build/release -j $(JOBS)
	@set -e; for b in build/release/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" $(BENCH_ARGS); done
	@$(MAKE) --no-print-directory bench-system
	@$(MAKE) --no-print-directory bench-backup
	@$(MAKE) --no-print-directory bench-admission

bench-system: deps
	@JOBS=$(JOBS) bench/system/run build/release

# BACKUP and RESTORE of a 1 GB database beside tar czf of its files.
bench-backup: deps
	@JOBS=$(JOBS) bench/backup/run build/release

# Honest logins beside floods of wrong passwords and of idle connections,
# under 256 and 1,024 descriptors.
bench-admission: deps
	@JOBS=$(JOBS) bench/admission/run build/release

# The demo instance lives under build/demo and is initialised once.
run: build
	@scripts/run-demo build/release

# Everything under build/ but the demo instance, which holds a database
# (and its sa password): `make clean` never deletes it.  Remove build/demo
# yourself to start the demo afresh.
clean:
	@if [ -d build ]; then \
	  find build/ -mindepth 1 -maxdepth 1 ! -name demo -exec rm -rf {} +; \
	  if [ -e build/demo ]; then echo "make clean: kept build/demo, the demo instance and its data"; \
	  else rmdir build; fi; \
	fi

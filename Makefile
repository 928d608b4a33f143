# Entry points: `make test` (sanitizer build, every test) and `make build`
# (optimised build of the programs).  Both install what is missing first.

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: deps build test clean

deps:
	@scripts/install-deps

build/asan/build.ninja: deps CMakeLists.txt
	cmake -S . -B build/asan $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON

build/release/build.ninja: deps CMakeLists.txt
	cmake -S . -B build/release $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release

test: deps
	cmake -S . -B build/asan $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

build: deps
	cmake -S . -B build/release $(CMAKE_GEN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

clean:
	rm -rf build

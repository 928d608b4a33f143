#include "quarn_server/server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "ast/constants_sysfunc.h"
#include "btree/btree.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/wcache.h"
#include "cache/worker.h"
#include "data/slots.h"
#include "dict/dict.h"
#include "lang/lang.h"
#include "lex/static_tables.h"
#include "lk/lock_manager.h"
#include "mbin/mbin.h"
#include "mdat/mdat.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/host_port.h"
#include "platform/pid_lock.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "platform/thread.h"
#include "quad/quad.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/init.h"
#include "quarn/log.h"
#include "quarn/out_of_memory.h"
#include "quarn/paths.h"
#include "quarn/util.h"
#include "quarn_server/batch_road.h"
#include "quarn_server/instance_trust.h"
#include "quarn_server/log_file.h"
#include "quarn_server/login_gate.h"
#include "quarn_server/options.h"
#include "quarn_server/profiler.h"
#include "quarn_server/service.h"
#include "quarn_server/session.h"
#include "quarn_server/shutdown.h"
#include "csr/csr.h"
#include "stmt/catalogue.h"
#include "stmt/file_paths.h"
#include "stmt/stmt.h"
#include "vm/vm.h"

namespace quarn_server {

namespace {

// Logs the line and ends the process with status 1, after `pause`.
[[noreturn]] void fatal(const std::string& text, bool pause = false) {
  if (pause) std::this_thread::sleep_for(std::chrono::seconds(1));
  quarn::Log_line(text);
  quarn::Log_flush();
  platform::Exit_now(1);
}

void write_stream(int fd, const std::string& s) {
  platform::Fd_stream out(fd);
  (void)out.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  const size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Ends the start unless the address parses with a port from 1 to 65535
// (0 too where `zero` allows it); `where` says where it was read.
void check_address(const std::string& where, const std::string& address, platform::Port_zero zero) {
  if (auto [hp, e] = platform::Parse_host_port(address, zero); e)
    fatal(quarn::Sprintf("%s: %q: %s.", where, address, platform::Perr_text(e)));
}

// Takes the instance directory (the working directory by now) for the
// rest of the process: its lock file's lock, which the kernel releases
// when the process ends, however it ends.  Another server holding it ends
// this process with one line naming that server's process id; `doing`
// says what this one was about to do.  Nothing in the directory has been
// changed before (the lock file made, at most).
void hold_instance_directory(const std::string& dir, const char* doing, bool install) {
  // Never closed: another descriptor of the file may come and go, the
  // lock stays with this one (platform/pid_lock.h).
  static platform::Pid_lock* held = nullptr;
  if (held != nullptr) return;
  // A directory that has no lock file, and that this start will refuse
  // without changing (not empty for -install, no "version" file for a
  // start), is not given one: the refusal leaves it as it was.  A server
  // that runs has made the file, so it is always found.
  auto absent = [](const char* name) {
    auto [kind, err] = platform::Stat_kind(name, false);
    return !err && kind == platform::File_kind::NOT_FOUND;
  };
  if (absent(quarn::INSTANCE_LOCK_FILE)) {
    if (install) {
      auto [entries, err] = platform::List_directory(".");
      if (!err && !entries.empty()) return;
    } else if (absent("version")) {
      return;
    }
  }
  platform::Pid_lock lock = platform::Pid_lock::Take(quarn::INSTANCE_LOCK_FILE, quarn::FILE_MODE_PRIVATE);
  switch (lock.Result()) {
    case platform::Pid_lock::Outcome::HELD:
      held = new platform::Pid_lock(std::move(lock));
      return;
    case platform::Pid_lock::Outcome::HELD_BY_OTHER:
      if (lock.Holder() == 0)
        fatal(quarn::Sprintf("instance directory \"%s\" is in use by another server (its process id cannot be "
                             "read from \"%s\"): %s.",
                             dir, quarn::INSTANCE_LOCK_FILE, doing));
      fatal(quarn::Sprintf("instance directory \"%s\" is in use by the server of process %d: %s.", dir,
                           lock.Holder(), doing));
    case platform::Pid_lock::Outcome::FAILED:
      break;
  }
  const platform::Sys_err& e = lock.Error();
  if (!e.Is_not_permitted()) fatal(quarn::Sprintf("instance directory \"%s\" cannot be locked: %s", dir, e.Text()));
  // A directory this process cannot write says so as the start-up's check
  // does; otherwise the file is one it may not open (another account's).
  if (const std::string why = Unwritable_instance_directory(); !why.empty()) fatal(why);
  fatal(quarn::Sprintf("instance directory \"%s\" cannot be locked: %s; while no server runs on it, removing "
                       "\"%s\" lets this one start.",
                       dir, e.Text(), quarn::INSTANCE_LOCK_FILE));
}

}  // namespace

std::string Unwritable_instance_directory() {
  // The directories the server writes: the instance's own (master.db),
  // the journals, the temporary files, and every database and schema
  // directory below data and index.  A file made and removed in each
  // (under the prefix the journals' start-up scan clears).
  auto unwritable = [](const std::string& dir) -> std::string {
    auto [f, err] = platform::Create_anonymous_file(dir, std::string(cache::JOURNAL_TEMPORARY_PREFIX) + "write_check_",
                                                    quarn::FILE_MODE_PRIVATE);
    // A directory that is not there is not refused here: the step that
    // needs it says what is missing (an instance never installed).
    if (err && !err.Is_not_exist())
      return quarn::Sprintf("instance directory \"%s\" cannot be written: %s", dir, err.Text());
    return "";
  };
  for (const char* dir : {".", cache::JOURNALS_DIR, "tempdir"})
    if (std::string why = unwritable(dir); !why.empty()) return why;
  for (std::string root : {"data", "index"}) {
    std::vector<std::string> walk{root};
    while (!walk.empty()) {
      const std::string dir = std::move(walk.back());
      walk.pop_back();
      if (std::string why = unwritable(dir); !why.empty()) return why;
      auto [names, err] = platform::List_directory(dir);
      if (err && err.Is_not_exist()) continue;
      if (err) return quarn::Sprintf("instance directory \"%s\" cannot be read: %s", dir, err.Text());
      for (const auto& name : names) {
        const std::string sub = platform::Join_path({dir, name});
        auto [kind, kerr] = platform::Stat_kind(sub, false);
        if (kerr) return quarn::Sprintf("instance directory \"%s\" cannot be read: %s", dir, kerr.Text());
        if (kind == platform::File_kind::DIRECTORY) walk.push_back(sub);
      }
    }
  }
  return "";
}

namespace {

// "1 session", "2 sessions": a count and its noun, as the start-up lines
// state them.
std::string Counted(uint64_t n, const char* one, const char* many) {
  return quarn::Sprintf("%d %s", n, n == 1 ? one : many);
}

}  // namespace

Descriptor_shares Share_descriptors(uint64_t available, uint64_t workers) {
  Descriptor_shares d;
  // The sessions first, but never all of it: connections before their
  // session keep BEFORE_SESSION_MIN.
  const uint64_t for_sessions = available > BEFORE_SESSION_MIN ? available - BEFORE_SESSION_MIN : 0;
  d.sessions = std::clamp<uint64_t>(for_sessions / SESSION_DESCRIPTORS, 1, std::max<uint64_t>(workers, 1));
  const uint64_t taken = d.sessions * SESSION_DESCRIPTORS;
  d.before_session = std::max<uint64_t>(available > taken ? available - taken : 0, BEFORE_SESSION_MIN);
  // Half of those for the logins waiting for a slot: the other half keeps
  // the accept loop and the logins under way going.
  d.slot_waiters = std::clamp<uint64_t>(d.before_session / 2, 1, SLOT_WAITERS_MAX);
  // A small part for the throttled logins of one address: an address that
  // fails its logins in parallel never holds the places others need.
  d.peer_throttled = std::max<uint64_t>(d.before_session / THROTTLE_SHARE_DIVISOR, 1);
  return d;
}

Descriptor_shares Limit_sessions_to_descriptors(uint64_t limit, uint64_t storage_kept, uint64_t workers,
                                                uint64_t login_threads) {
  const uint64_t fixed = storage_kept + SERVER_OWN_DESCRIPTORS;
  const Descriptor_shares d = Share_descriptors(limit > fixed ? limit - fixed : 0, workers);
  G_BEFORE_SESSION.Set_capacity(static_cast<size_t>(d.before_session));
  G_SLOT_WAITERS.Set_capacity(static_cast<size_t>(d.slot_waiters));
  G_LOGIN_THROTTLE.Set_peer_share(static_cast<size_t>(d.peer_throttled));
  // The connections before a session are at least BEFORE_SESSION_MIN, and
  // so their waiters several; the sessions may be one.
  quarn::Log("open descriptors: the limit of %d allows %s at once (server_workers_max %d) and %d connections not yet "
             "in a session, %d of them logins waiting for a worker slot (at most %d), at most %d of them the logins "
             "of one address that the login throttle delays; %d threads check the logins, whatever the limit",
             limit, Counted(d.sessions, "session", "sessions"), workers, d.before_session, d.slot_waiters,
             static_cast<uint64_t>(SLOT_WAITERS_MAX), d.peer_throttled, login_threads);
  return d;
}

int Allocator_arenas_for(uint64_t address_space_limit) {
  if (address_space_limit == 0) return ALLOCATOR_ARENAS;
  return static_cast<int>(std::clamp<uint64_t>(address_space_limit / ARENA_LIMIT_SHARE, 1, ALLOCATOR_ARENAS));
}

Descriptor_shares Limit_sessions_to_address_space(uint64_t limit, uint64_t mapped, int arenas, uint64_t stack,
                                                  Descriptor_shares shares) {
  if (limit == 0) return shares;
  const uint64_t kept = static_cast<uint64_t>(std::max(arenas - 1, 0)) * ARENA_RESERVATION;
  const uint64_t taken = mapped + kept;
  const uint64_t room = limit > taken ? limit - taken : 0;
  Descriptor_shares d = shares;
  d.sessions = std::clamp<uint64_t>(room / SESSION_ADDRESS_SPACE, 1, std::max<uint64_t>(shares.sessions, 1));
  const uint64_t left = room > d.sessions * SESSION_ADDRESS_SPACE ? room - d.sessions * SESSION_ADDRESS_SPACE : 0;
  d.slot_waiters =
      std::clamp<uint64_t>(left / std::max<uint64_t>(stack, 1), 1, std::max<uint64_t>(shares.slot_waiters, 1));
  quarn::Log("address space: the limit of %d MB allows %s at once and %s waiting for a worker slot (the "
             "descriptors allow %d and %d): the server maps %d MB before its first session and keeps %d MB for its "
             "allocator's arenas, a session is given %d MB (its threads' stacks and room for its batches) and a "
             "waiting login its thread's stack",
             limit >> 20, Counted(d.sessions, "session", "sessions"), Counted(d.slot_waiters, "login", "logins"),
             shares.sessions, shares.slot_waiters, mapped >> 20, kept >> 20, SESSION_ADDRESS_SPACE >> 20);
  return d;
}

void Init_server_packages() {
  quarn::Init_quarn();
  quad::Init_quad();
  mdat::Init_mdat();
  mstr::Init_mstr();
  mbin::Init_mbin();
  lang::Init_lang();
  data::Init_data();
  // Records of pages read from table files are checked from the first read.
  btree::Init_btree();
  lex::Init_lex();
  ast::Init_ast();
}

namespace {

int64_t param_int(dict::Server_parameter_t id) { return dict::MASTER.Get_sysparameters_int_value(id); }

}  // namespace

std::string Instance_name(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d == "/") return "";
  const size_t slash = d.rfind('/');
  return slash == std::string::npos ? d : d.substr(slash + 1);
}

Log_path_choice Choose_log_path(const std::string& dir, const std::string& logpath) {
  Log_path_choice c;
  std::string path = logpath;
  if (!platform::Is_absolute_path(path)) {
    if (path.find('\\') != std::string::npos) {
      c.refusal = "option -filepath: the path must be a single file name or an absolute path.";
      return c;
    }
    path = platform::Join_path({dir, "logging", path});
    c.relative = true;
  }
  // A path that ends in "/", "." or ".." names a directory, whatever its
  // cleaned text would make of it ("x.log/" is not a file named x.log).
  const size_t last = logpath.rfind('/');
  const std::string_view tail = std::string_view(logpath).substr(last == std::string::npos ? 0 : last + 1);
  if (tail.empty() || tail == "." || tail == "..") {
    c.refusal = quarn::Sprintf("option -logpath: \"%s\" names a directory, not a file: the path must end in the log "
                               "file's name, with the .log extension.",
                               logpath);
    return c;
  }
  path = platform::Clean_path(path);
  const std::string base = platform::Base_name(path);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || base.substr(dot) != ".log") {
    c.refusal = quarn::Sprintf("option -filepath: logging filename \"%s\" must have .log extension.", base);
    return c;
  }
  c.path = path;
  return c;
}

namespace {

// What the unexpected end of a task leaves: an allocation that failed where
// nothing could catch it (a destructor, a function that may not throw)
// stops the server as a critical change's would; anything else ends it as
// before.
[[noreturn]] void on_terminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      quarn::Stop_for_memory("running a task of the server that cannot go on without it");
    } catch (...) {
    }
  }
  __gnu_cxx::__verbose_terminate_handler();
  std::abort();
}

// The allocator's bound on its arenas (prepare_memory).
int g_arenas = 0;

// Room in proportion to the work (before any thread is made): the stack
// the server's tasks need, a bound on the allocator's arenas, the memory
// that a stop for want of memory needs for its line, and the failures a
// test arms (QUARN_TEST_FAIL_ALLOCATIONS, quarn/out_of_memory.h).
void prepare_memory() {
  std::set_terminate(on_terminate);
  (void)platform::Perr_out_of_memory();
  quarn::Keep_memory_reserve(MEMORY_RESERVE_BYTES);
  g_arenas = platform::Bound_allocator_arenas(Allocator_arenas_for(platform::Address_space_limit()));
  if (platform::Perr e = platform::Set_default_thread_stack(TASK_STACK_BYTES))
    quarn::Log("threads: the stack of %d KB is refused (%s); threads get the host's default",
               static_cast<uint64_t>(TASK_STACK_BYTES >> 10), platform::Perr_text(e));
  if (const char* armed = std::getenv("QUARN_TEST_FAIL_ALLOCATIONS"); armed != nullptr && *armed != '\0') {
    if (!quarn::Arm_allocation_failures(armed))
      fatal(quarn::Sprintf("QUARN_TEST_FAIL_ALLOCATIONS: %q does not parse.", armed));
    quarn::Log("allocation failures armed for testing: %s", armed);
  }
}

}  // namespace

int Server_main(int argc, char** argv) {
  Prepare_signals();
  Init_server_packages();

  // ---- 1. the command line ----
  Server_options opts;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Parse_result pr = Parse_command_line(args, opts);
  if (!pr.ok) {
    const std::string program = argc > 0 ? platform::Base_name(argv[0]) : "quarn_server";
    std::string text = pr.help ? "" : pr.message + "\n";
    text += Usage_text(program);
    write_stream(2, text);
    platform::Exit_now(2);
  }
  quarn::G_DEBUG_FLAG = opts.debug;

  // ---- 2. -version ----
  if (opts.version) {
    write_stream(1, quarn::Sprintf("quarn server: version %s\n", SERVER_VERSION));
    return 0;
  }

  // ---- 3, 4. the instance directory ----
  quarn::Set_log_prefix("");
  quarn::Set_log_with_date(true);
  if (opts.dir.empty() || !platform::Is_absolute_path(opts.dir))
    fatal("-dir option is mandatory, and path must be absolute.");
  const std::string instance = Instance_name(opts.dir);
  if (instance == ".") fatal("-dir option: no valid path found.");

  // ---- 5. the log ----
  quarn::Set_log_prefix("quarn:" + instance + ": ");
  if (opts.debug) {
    quarn::Set_log_with_source(true);
    quarn::Log("%s", quad::G_DECQUAD_MACROS);
  } else if (opts.logging_no_date) {
    quarn::Set_log_with_date(false);
  }

  // ---- 6, 7. the working directory ----
  if (platform::Sys_err e = platform::Change_directory(opts.dir)) fatal(e.Text(), true);
  // What the server makes is private whatever mask it was started with.
  platform::Use_private_creation_mask();
  // The options that -install needs, or refuses without it, are checked
  // before the instance is held; the instance is held (one server at a
  // time) before anything reads or changes it, and before the first line
  // of the start: a refused start prints its refusal alone.
  if (opts.install) {
    if (opts.server_default_collation.empty() || opts.server_default_language.empty())
      fatal(
          "for '-install' option, '-server_default_collation' and '-server_default_language' options are "
          "mandatory.");
  } else {
    if (!opts.server_default_collation.empty())
      fatal("if not '-install' option, '-server_default_collation' option is not allowed.");
    if (!opts.server_default_language.empty())
      fatal("if not '-install' option, '-server_default_language' option is not allowed.");
  }
  // A listener's port must be one its clients can be told; the profiler
  // names the port it got, so port 0 (any free one) serves there.
  if (!opts.listener_address.empty())
    check_address("option -listener_address", opts.listener_address, platform::Port_zero::REFUSED);
  if (!opts.install && !opts.profiler_address.empty())
    check_address("option -profiler_address", opts.profiler_address, platform::Port_zero::ALLOWED);
  // Nothing of the instance is opened (the lock file included) before it
  // is known that no other account can change it (instance_trust.h).
  const Instance_trust trust = Check_instance_directory(opts.dir, opts.install);
  if (!trust.refusal.empty()) fatal(trust.refusal);
  hold_instance_directory(opts.dir, opts.install ? "it is not initialized" : "this server does not start",
                          opts.install);
  quarn::Log("quarn instance directory changed to \"%s\".", opts.dir);
  if (!trust.warning.empty()) quarn::Log("%s", trust.warning);

  // ---- 8. -install ----
  if (opts.install) {
    // The directory given (made by whoever installs, under their umask) is
    // read by the server's account alone, as what -install makes in it:
    // the execute bits stay, so a group can still reach bulkdir and
    // dumpdir.  Others could not write it (the check above).
    if (platform::Sys_err e = platform::Remove_directory_mode_bits(".", 044))
      fatal(quarn::Sprintf("instance directory \"%s\": %s", opts.dir, e.Text()));
    dict::Install_master_db(instance, lower_ascii(opts.server_default_collation),
                            lower_ascii(opts.server_default_language), opts.listener_address);
    quarn::Log("=== INITIALIZE INSTANCE DIRECTORY: successfully initialized ===");
    quarn::Log_flush();
    platform::Exit_now(0);
  }

  // ---- 10. started by the service manager, or by hand ----
  prepare_memory();
  auto start = [opts] {
    try {
      Startup_server(opts.dir, opts.listener_address, opts.logpath, opts.profiler_address, opts.global_cache_memory);
    } catch (const std::bad_alloc&) {
      quarn::Stop_for_memory("starting the server");
    } catch (const std::system_error& e) {
      // A task's thread the host refused (std::thread's way of saying so):
      // no memory for its stack (an address-space limit), or the host's
      // bound on threads.
      fatal(quarn::Sprintf("the host refused a thread of the start-up (%s): memory or threads ran out; this server "
                           "does not start.",
                           e.what()));
    }
  };
  if (Is_Windows_service_session()) {
    // The start-up runs here as it would in the main task, with its stack.
    if (platform::Perr e = platform::Start_detached_thread(start, STARTUP_STACK_BYTES))
      fatal(quarn::Sprintf("the start-up's thread: %s", platform::Perr_text(e)));
    Windows_service handler;
    if (platform::Perr e = Service_run(opts.service, handler)) {
      // Only a process that the registry names as started reaches this:
      // the failure is real, and is neither silent nor a success.
      quarn::Log("service run-time failed: %s", platform::Perr_text(e));
      quarn::Log_flush();
      platform::Exit_now(1);
    }
    quarn::Log_flush();
    platform::Exit_now(0);
  }
  start();
  platform::Exit_now(1);  // Startup_server does not return
}

void Startup_server(const std::string& dir, const std::string& listener_address, const std::string& logpath,
                    const std::string& profiler_address, uint64_t global_cache_memory) {
  // Before anything listens: an instance that cannot be written (a
  // read-only mount, a directory of another user) is refused now, not at
  // the first commit or the first login.
  if (const std::string why = Unwritable_instance_directory(); !why.empty()) fatal(why);
  // The shares of the descriptor limit count SERVER_INHERITED_MAX for what
  // the process holds before its start-up opens anything (the standard
  // streams, the lock file, a service's channel): more, inherited from
  // whoever started it, come out of the spare, and the numbers stay those
  // of the limit.
  if (auto [open, err] = platform::Open_descriptor_count(); !err && open > SERVER_INHERITED_MAX)
    quarn::Log("open descriptors: %d are open before the start-up opens any, more than the %d it counts on: the "
               "others come out of the spare that copies and checkpoints keep",
               open, SERVER_INHERITED_MAX);
  // Every session holds a connection, a journal and its table files: the
  // process takes all the descriptors it may have.
  auto [limit, lerr] = platform::Raise_descriptor_limit();
  if (lerr) quarn::Log("open descriptors: %s; the limit stays at %d", lerr.Text(), limit);
  const uint64_t storage_kept = cache::Set_descriptor_limit(limit);
  // Where the log file may go is judged before anything listens, as the
  // instance directory was (instance_trust.h); the name's own refusals
  // come at step 8.
  Log_path_choice log_choice;
  Placed_log_file log_place;
  if (!logpath.empty()) {
    log_choice = Choose_log_path(dir, logpath);
    if (log_choice.refusal.empty()) log_place = Place_log_file(dir, log_choice.path, log_choice.relative);
    if (!log_place.refusal.empty()) fatal(log_place.refusal);
  }

  // 1. the listening address
  quarn::G_LISTENER_ADDRESS =
      !listener_address.empty() ? listener_address : trim(quarn::Must_read_ordinary_file("listener_address.cfg"));
  if (listener_address.empty())
    check_address("file listener_address.cfg", quarn::G_LISTENER_ADDRESS, platform::Port_zero::REFUSED);

  // 2, 3. the listener
  static Tcp_listener listener;  // lives as long as the process
  if (platform::Perr e = listener.Listen(quarn::G_LISTENER_ADDRESS))
    fatal(quarn::Sprintf("listener creation failed: %s", platform::Perr_text(e)), true);
  quarn::Log("quarn listener address is %s\n", quarn::G_LISTENER_ADDRESS);

  // 4, 5. the storage version
  const std::string version = trim(quarn::Must_read_ordinary_file("version"));
  if (!quarn::Check_version(version))
    fatal(quarn::Sprintf("The instance directory is version \"%s\", which is incompatible with server version "
                         "\"%s\".",
                         version, SERVER_VERSION),
          true);
  quarn::Log("quarn storage version: %s\n", version);
  quarn::Log("quarn server  version: %s\n", SERVER_VERSION);

  // 6, 7. tempdir and master.db
  quarn::Must_remove_directory_content("tempdir");
  dict::MASTER.Open();

  // 8. the log file
  if (!logpath.empty()) {
    if (!log_choice.refusal.empty()) fatal(log_choice.refusal);
    const int64_t max_size = dict::MASTER.Must_load_params_from_master_db(dict::PARAM_SERVER_LOGGING_MAX_SIZE).first;
    const int64_t max_count = dict::MASTER.Must_load_params_from_master_db(dict::PARAM_SERVER_LOGGING_MAX_COUNT).first;
    const int64_t localtime = dict::MASTER.Must_load_params_from_master_db(dict::PARAM_SERVER_LOGGING_LOCALTIME).first;
    auto file = std::make_shared<Rotating_log_file>(std::move(log_place.place),
                                                    static_cast<uint64_t>(std::max<int64_t>(max_size, 0)),
                                                    static_cast<uint64_t>(std::max<int64_t>(max_count, 0)),
                                                    localtime != 0);
    quarn::Set_log_output([file](std::string_view line) { (void)file->Write(line); },
                          [file] { (void)file->Sync(); });
    quarn::Log("=== quarn instance \"%s\" is starting ===.", dir);
    if (file->Failure()) {
      write_stream(1, quarn::Sprintf("LOGGING FILE ERROR: %s\n", file->Failure().Text()));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      platform::Exit_now(1);
    }
    quarn::Log("quarn instance directory changed to \"%s\".", dir);
    quarn::Log("quarn listener address is %s\n", quarn::G_LISTENER_ADDRESS);
    quarn::Log("quarn storage version: %s\n", version);
    quarn::Log("quarn server  version: %s\n", SERVER_VERSION);
  }

  // 9 to 12. The catalogue as stored; the journals are replayed before the
  // clean-up of half-created or half-dropped objects, so that a COMMIT cut
  // short in a CREATE TABLE finds its files, which the clean-up removes.
  stmt::Install_catalogue_wcache_ops();
  dict::MASTER.Start_catalogue([global_cache_memory] {
    quarn::G_SERVERNAME = dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_SERVERNAME);
    quarn::G_SERVER_DEFAULT_COLLATION =
        dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_DEFAULT_COLLATION);

    uint64_t mb = global_cache_memory;
    if (mb == 0) {
      const int64_t p3 = param_int(dict::PARAM_SERVER_GLOBAL_PAGE_CACHE_MEMORY);
      if (p3 < 0 || static_cast<uint64_t>(p3) > GLOBAL_CACHE_MEMORY_MAX_MB)
        fatal(quarn::Sprintf("server parameter server_global_page_cache_memory (%d MB) is out of range.", p3));
      mb = static_cast<uint64_t>(p3);
    }
    cache::GPAGE_CACHE.Init(mb * 1048576);
    quarn::Log("global read cache successfully initialized.");

    cache::WORKERS_JOURNALS.Initialize();
    cache::WORKERS_JOURNALS.Start_checkpoint_task();
    quarn::Log("journals initialized.");
  });
  quarn::Log("dictionary successfully loaded into memory.");

  // 13. the block executor, and the stages of the batch road
  vm::Init_vm();
  csr::Init_csr();
  stmt::Init_stmt();
  Install_batch_road();
  // Root may open every file of the host: the files that statements name
  // stay in the instance's bulkdir and dumpdir then.
  const bool as_root = platform::Effective_user_is_root();
  stmt::Set_files_confined_to_instance(as_root);
  if (as_root)
    quarn::Log("the server runs as root: BULK INSERT, BULK EXPORT, DUMP, BACKUP and RESTORE reach only the files of "
               "bulkdir and dumpdir.");
  // What a kill left of files that statements were writing.
  stmt::Remove_stale_file_temporaries();

  // 14. the lock manager
  const int64_t tick_ms = param_int(dict::PARAM_SERVER_LOCK_TICKER_INTERVAL);
  int64_t tick_ns = 0;
  if (__builtin_mul_overflow(tick_ms, int64_t{1000000}, &tick_ns))
    fatal(quarn::Sprintf("server parameter server_lock_ticker_interval (%d ms) is out of range.", tick_ms));
  lk::G_LOCK_MANAGER.Initialize(std::chrono::nanoseconds(tick_ns),
                                static_cast<uint64_t>(param_int(dict::PARAM_SERVER_LOCK_TIMEOUT_TICKS_COUNT)));

  // 15. the private write-cache limits (logged by the cache)
  cache::Init_wcache_limits(param_int(dict::PARAM_SERVER_WCACHE_MEMORY_MAX),
                            param_int(dict::PARAM_SERVER_WCACHE_MODIF_MAX));

  // 16, 17. session limits
  quarn::Param_read_timeout = std::max<int64_t>(param_int(dict::PARAM_SERVER_READ_TIMEOUT), 1);
  quarn::Log("parameter READ_TIMEOUT = %d seconds", quarn::Param_read_timeout);
  quarn::G_BATCH_TEXT_MAX_SIZE = param_int(dict::PARAM_SERVER_BATCH_TEXT_MAX_SIZE);
  quarn::G_BATCH_INSERTS_MAX_COUNT = param_int(dict::PARAM_SERVER_BATCH_INSERTS_MAX_COUNT);

  // 18. the profiler
  if (!profiler_address.empty()) Start_profiler(profiler_address);

  // 19. worker slots: as many as server_workers_max, and as the descriptor
  // limit allows sessions; a login beyond them waits for one.
  const int64_t workers = param_int(dict::PARAM_SERVER_WORKERS_MAX);
  if (quarn::Err e = cache::Check_server_workers_max(workers)) fatal(e->Error_short());
  // The logins are read and checked on threads made now, as many whatever
  // the limit: no flood of connections makes the server ask the host for
  // more (a session's thread is asked for once its login has passed).
  const size_t login_threads = G_LOGIN_THREADS.Start(LOGIN_THREADS);
  if (login_threads == 0) fatal("the host refuses every thread to check logins: this server does not start.");
  if (login_threads < LOGIN_THREADS)
    quarn::Log("login threads: the host refused %d of the %d asked for",
               static_cast<uint64_t>(LOGIN_THREADS - login_threads), static_cast<uint64_t>(LOGIN_THREADS));
  // The profiler's descriptors, when it runs, are no session's.
  const uint64_t kept = storage_kept + (profiler_address.empty() ? 0 : PROFILER_DESCRIPTORS);
  const Descriptor_shares shares =
      Limit_sessions_to_descriptors(limit, kept, static_cast<uint64_t>(workers), login_threads);
  // Under an address-space limit, as many as its room allows too.
  const Descriptor_shares room = Limit_sessions_to_address_space(
      platform::Address_space_limit(), platform::Mapped_bytes(), g_arenas, SESSION_STACK_BYTES, shares);
  G_SLOT_WAITERS.Set_capacity(static_cast<size_t>(room.slot_waiters));
  cache::G_WORKER_QUEUE.Initialize(static_cast<uint32_t>(room.sessions));
  // The arenas that room keeps, made now: a session's thread made after a
  // limit set on the running server finds them (an operator's larger bound
  // in MALLOC_ARENA_MAX is left to grow as threads need it).
  if (const int made = platform::Make_allocator_arenas(std::min(g_arenas, ALLOCATOR_ARENAS)); made > 0)
    quarn::Log("allocator: %s made beside the main one, for the threads to come",
               Counted(static_cast<uint64_t>(made), "arena", "arenas"));
  Mark_startup_settled();

  // 20. the termination signal
  Start_signal_task();

  // 21.
  Accept_loop(listener);
}

void Accept_loop(Tcp_listener& listener) {
  using namespace std::chrono_literals;
  // A connection gets a login thread once its request has come, and a
  // worker slot (or a place to wait for one) and a thread of its own once
  // its login has passed: the loop never waits for any of them.
  // (Never destroyed: its task runs as long as the process.)
  static Login_waiter& waiter = *new Login_waiter(
      [](std::unique_ptr<Server_conn> c) {
        // Its request has come whole: without memory to hand it on, it is
        // refused (response 0), never dropped unanswered.
        std::shared_ptr<std::unique_ptr<Server_conn>> conn;
        try {
          conn = std::make_shared<std::unique_ptr<Server_conn>>(std::move(c));
          G_LOGIN_THREADS.Post([conn] { Begin_login(std::move(*conn)); });
        } catch (const std::bad_alloc&) {
          if (Server_conn* left = c ? c.get() : conn ? conn->get() : nullptr)
            Refuse_login_for_memory(*left, "handing its login request on");
        }
      },
      Resume_login);
  G_LOGIN_WAITER = &waiter;
  Start_log_run_task();
  auto stop_listening = [&listener] {
    listener.Close();
    for (;;) std::this_thread::sleep_for(1h);  // the shutdown path ends the process
  };
  auto back_off = 5ms;
  for (;;) try {
    // Accepting goes on at the bound too: Admit then closes a newcomer
    // that has been silent through its grace, or holds it while room is
    // made (login_gate.cpp).
    Accept_result r = listener.Accept();
    if (!r.conn) {
      switch (Classify_accept_failure(r.errnum)) {
        case Accept_failure::BROKEN:
          fatal(quarn::Sprintf("listener Accept() failed: %s", platform::Perr_text(r.err)));
        case Accept_failure::BACK_OFF:
          quarn::Log("listener Accept() failed: %s; retrying in %d ms", platform::Perr_text(r.err),
                     static_cast<int64_t>(back_off.count()));
          std::this_thread::sleep_for(back_off);
          back_off = std::min<std::chrono::milliseconds>(back_off * 2, 1s);
          continue;
        case Accept_failure::TRANSIENT:
          quarn::Log("listener Accept() failed: %s; retrying", platform::Perr_text(r.err));
          continue;
      }
    }
    back_off = 5ms;
    if (quarn::Server_shutdown_flag_is_set()) {
      r.conn->Close();
      r.conn.reset();
      stop_listening();
    }
    if (!Admit(std::move(r.conn), waiter)) stop_listening();
  } catch (const std::bad_alloc&) {
    // The connection in hand has gone (closed, unanswered: it had sent no
    // request yet); the loop waits for memory as it waits for descriptors.
    std::this_thread::sleep_for(back_off);
    back_off = std::min<std::chrono::milliseconds>(back_off * 2, 1s);
  }
}

}  // namespace quarn_server

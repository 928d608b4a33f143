// The file-backed service manager (see service.h).
#include "platform/service.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/files.h"

namespace platform {

// ---- Command lines ----

std::string Quote_argument(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (!enclose && arg.find('"') == std::string_view::npos) return std::string(arg);
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  if (enclose) {
    out.append(2 * backslashes, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::vector<std::string> Split_command_line(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') ++count, ++i;
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

// ---- Records ----

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

template <class T>
bool parse_number(std::string_view s, T& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string format_record(const Service_record& r) {
  std::string t;
  auto line = [&t](const char* key, const std::string& value) { t += std::string(key) + "=" + escape(value) + "\n"; };
  line("name", r.config.name);
  line("display_name", r.config.display_name);
  line("command_line", r.config.command_line);
  line("start_type", std::to_string(r.config.start_type));
  line("error_control", std::to_string(r.config.error_control));
  line("account", r.config.account);
  line("description", r.description);
  line("state", std::to_string(r.status.state));
  line("accepts", std::to_string(r.status.accepts));
  line("pid", std::to_string(r.pid));
  line("pid_start", std::to_string(r.pid_start));
  line("monitor_pid", std::to_string(r.monitor_pid));
  line("monitor_start", std::to_string(r.monitor_start));
  line("exit_status", std::to_string(r.exit_status));
  line("delete_pending", r.delete_pending ? "1" : "0");
  return t;
}

std::optional<Service_record> parse_record(std::string_view text) {
  Service_record r;
  bool named = false, ok = true;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = l.substr(0, eq);
    const std::string v = unescape(l.substr(eq + 1));
    if (key == "name") r.config.name = v, named = !v.empty();
    else if (key == "display_name") r.config.display_name = v;
    else if (key == "command_line") r.config.command_line = v;
    else if (key == "start_type") ok &= parse_number(v, r.config.start_type);
    else if (key == "error_control") ok &= parse_number(v, r.config.error_control);
    else if (key == "account") r.config.account = v;
    else if (key == "description") r.description = v;
    else if (key == "state") ok &= parse_number(v, r.status.state);
    else if (key == "accepts") ok &= parse_number(v, r.status.accepts);
    else if (key == "pid") ok &= parse_number(v, r.pid);
    else if (key == "pid_start") ok &= parse_number(v, r.pid_start);
    else if (key == "monitor_pid") ok &= parse_number(v, r.monitor_pid);
    else if (key == "monitor_start") ok &= parse_number(v, r.monitor_start);
    else if (key == "exit_status") ok &= parse_number(v, r.exit_status);
    else if (key == "delete_pending") r.delete_pending = v == "1";
  }
  if (!named || !ok) return std::nullopt;
  return r;
}

// ---- The registry directory ----

constexpr const char* RECORD_SUFFIX = ".service";

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A name that can be a file name of the registry.
bool usable_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (char c : name)
    if (c == '/' || c == '\0' || c == '\n' || c == '\r') return false;
  return true;
}

std::string entry(const std::string& dir, const std::string& name, const char* suffix) {
  return dir + "/" + lower(name) + suffix;
}

Perr not_exist() { return Make_perr("The specified service does not exist."); }
Perr not_active() { return Make_perr("The service has not been started."); }
Perr cannot_accept() { return Make_perr("The service cannot accept control messages at this time."); }

// The registry's lock, held for every read-change-write of a record.
class Registry_lock {
 public:
  Perr Take(const std::string& dir) {
    const std::string path = dir + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return Make_sys_err("open", path, errno).err;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return Make_sys_err("lock", path, errno).err;
    }
    return nullptr;
  }
  int Fd() const { return fd_; }
  ~Registry_lock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// The record, or null with no error when there is none.
std::pair<std::optional<Service_record>, Perr> read_record(const std::string& dir, const std::string& name) {
  if (!usable_name(name)) return {std::nullopt, nullptr};
  const std::string path = entry(dir, name, RECORD_SUFFIX);
  auto [text, e] = Read_whole_file(path);
  if (e) {
    if (e.Is_not_exist()) return {std::nullopt, nullptr};
    return {std::nullopt, e.err};
  }
  auto r = parse_record(text);
  if (!r) return {std::nullopt, Make_perr("the service record " + path + " is damaged")};
  return {std::move(r), nullptr};
}

Perr write_record(const std::string& dir, const Service_record& r) {
  return Replace_whole_file(entry(dir, r.config.name, RECORD_SUFFIX), format_record(r), 0600).err;
}

// The start time of a process (field 22 of its stat line), 0 when it does
// not exist.
uint64_t process_start_time(int64_t pid) {
  auto [text, e] = Read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (e) return 0;
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  // Fields after the command: state is field 3, the start time field 22.
  size_t at = paren + 2;
  for (int field = 3; field < 22; ++field) {
    at = text.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  uint64_t t = 0;
  const size_t end = text.find(' ', at);
  return parse_number(std::string_view(text).substr(at, end - at), t) ? t : 0;
}

// A record whose process and monitor have both ended without the monitor
// recording it (the machine restarted, the monitor was killed) is stopped.
bool settle_stale(Service_record& r) {
  if (r.pid == 0 || process_start_time(r.pid) == r.pid_start ||
      process_start_time(r.monitor_pid) == r.monitor_start)
    return false;
  r.pid = 0;
  r.monitor_pid = 0;
  r.status = Service_status{};
  return true;
}

Perr make_directories(const std::string& dir) {
  auto [kind, e] = Stat_kind(dir, true);
  if (e) return e.err;
  if (kind == File_kind::DIRECTORY) return nullptr;
  if (kind != File_kind::NOT_FOUND) return Make_perr(dir + " is not a directory");
  const std::string parent = Dir_part(dir);
  if (parent != dir)
    if (Perr pe = make_directories(parent)) return pe;
  Sys_err me = Make_directory(dir, 0700);
  if (me && !me.Is_exist()) return me.err;
  return nullptr;
}

std::string socket_path(const std::string& dir, const std::string& name) { return entry(dir, name, ".control"); }

bool fill_address(sockaddr_un& a, const std::string& path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

bool control_accepted(uint32_t code, uint32_t accepts) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
      return (accepts & SERVICE_ACCEPT_STOP) != 0;
    case SERVICE_CONTROL_SHUTDOWN:
      return (accepts & SERVICE_ACCEPT_SHUTDOWN) != 0;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return (accepts & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
    case SERVICE_CONTROL_INTERROGATE:
      return true;
    default:
      return false;
  }
}

// One line from a socket, at most 200 bytes, within its receive time-out.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 200) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

void send_text(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Closes every descriptor from `first` up (the starter's registry lock
// among them: the lock lasts while any copy of it is open).
void close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < 4096; ++fd) ::close(fd);
}

void write_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string s;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return s;
    s.append(buf, static_cast<size_t>(n));
  }
}

// The service process, in the child of the monitor: its output, its
// environment, its account, then the program.  Reports a failure as the
// errno value on `ep` and ends.
[[noreturn]] void exec_service(const std::string& dir, const Service_record& r, std::vector<std::string>& argv,
                               int ep) {
  auto fail = [ep](int err) {
    write_all(ep, std::to_string(err));
    ::_exit(127);
  };
  const std::string out = entry(dir, r.config.name, ".out");
  const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail(errno);
  if (::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) fail(errno);
  if (::setenv(SERVICE_REGISTRY_ENV, dir.c_str(), 1) != 0) fail(errno);
  if (!r.config.account.empty()) {
    passwd* pw = ::getpwnam(r.config.account.c_str());
    if (pw == nullptr) fail(ENOENT);
    if (pw->pw_uid != ::geteuid()) {
      if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
        fail(errno);
    }
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  fail(errno);
  ::_exit(127);
}

// The monitor: starts the service process, tells the starter its id (or
// why it failed) on `report`, waits for it and records its end.
[[noreturn]] void run_monitor(const std::string& dir, const Service_record& r, std::vector<std::string>& argv,
                              int report) {
  int ep[2];
  if (::pipe2(ep, O_CLOEXEC) != 0) {
    write_all(report, "E " + std::string(std::strerror(errno)));
    ::_exit(0);
  }
  const pid_t s = ::fork();
  if (s < 0) {
    write_all(report, "E " + std::string(std::strerror(errno)));
    ::_exit(0);
  }
  if (s == 0) {
    ::close(ep[0]);
    ::close(report);
    exec_service(dir, r, argv, ep[1]);
  }
  ::close(ep[1]);
  const std::string exec_err = read_all(ep[0]);
  ::close(ep[0]);
  int st = 0;
  if (!exec_err.empty()) {
    while (::waitpid(s, &st, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    (void)parse_number(std::string_view(exec_err), err);
    write_all(report, "E " + std::string(std::strerror(err)));
    ::_exit(0);
  }
  write_all(report, "P " + std::to_string(s) + " " + std::to_string(process_start_time(s)) + " " +
                        std::to_string(::getpid()) + " " + std::to_string(process_start_time(::getpid())));
  ::close(report);
  while (::waitpid(s, &st, 0) < 0 && errno == EINTR) {
  }
  Registry_lock lock;
  if (lock.Take(dir)) ::_exit(1);
  auto [rec, e] = read_record(dir, r.config.name);
  if (e || !rec || rec->pid != s) ::_exit(1);
  ::unlink(socket_path(dir, r.config.name).c_str());
  if (rec->delete_pending) {
    (void)Remove_entry(entry(dir, r.config.name, RECORD_SUFFIX));
    ::_exit(0);
  }
  rec->pid = 0;
  rec->pid_start = 0;
  rec->monitor_pid = 0;
  rec->monitor_start = 0;
  rec->status = Service_status{};
  rec->exit_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  ::_exit(write_record(dir, *rec) ? 1 : 0);
}

}  // namespace

// ---- The tool side ----

std::string Service_manager::Default_registry() {
  if (const char* e = std::getenv(SERVICE_REGISTRY_ENV); e != nullptr && *e != '\0') return e;
  if (::geteuid() == 0) return "/var/lib/quarn/services";
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && Is_absolute_path(x))
    return Join_path({x, "quarn/services"});
  const char* home = std::getenv("HOME");
  if (home == nullptr || !Is_absolute_path(home)) {
    passwd* pw = ::getpwuid(::geteuid());
    home = pw != nullptr ? pw->pw_dir : "/tmp";
  }
  return Join_path({home, ".local/state/quarn/services"});
}

std::pair<std::unique_ptr<Service_manager>, Perr> Service_manager::Connect(const std::string& dir) {
  if (!Is_absolute_path(dir)) return {nullptr, Make_perr("the service registry " + dir + " is not an absolute path")};
  const std::string clean = Clean_path(dir);
  auto [kind, ke] = Stat_kind(clean, true);
  if (ke) return {nullptr, ke.err};
  if (kind != File_kind::NOT_FOUND) {
    if (kind != File_kind::DIRECTORY) return {nullptr, Make_perr(clean + " is not a directory")};
    if (::access(clean.c_str(), R_OK | W_OK | X_OK) != 0) return {nullptr, Make_sys_err("access", clean, errno).err};
  }
  return {std::unique_ptr<Service_manager>(new Service_manager(clean)), nullptr};
}

std::pair<std::unique_ptr<Service_handle>, Perr> Service_manager::Open_service(const std::string& name) {
  if (Stat_kind(dir_, true).first == File_kind::NOT_FOUND) return {nullptr, not_exist()};
  Registry_lock lock;
  if (Perr e = lock.Take(dir_)) return {nullptr, e};
  auto [rec, e] = read_record(dir_, name);
  if (e) return {nullptr, e};
  if (!rec) return {nullptr, not_exist()};
  if (rec->delete_pending) return {nullptr, Make_perr("The specified service has been marked for deletion.")};
  return {std::make_unique<Service_handle>(dir_, rec->config.name), nullptr};
}

std::pair<std::unique_ptr<Service_handle>, Perr> Service_manager::Create_service(const Service_config& config,
                                                                               const std::string& password) {
  (void)password;  // kept nowhere (see the declaration)
  if (!usable_name(config.name)) return {nullptr, Make_perr("The name is not a valid service name.")};
  if (!config.account.empty() && ::getpwnam(config.account.c_str()) == nullptr)
    return {nullptr, Make_perr("The account " + config.account + " does not exist.")};
  if (config.start_type != SERVICE_AUTO_START && config.start_type != SERVICE_DEMAND_START)
    return {nullptr, Make_perr("The start type is not valid.")};
  if (Split_command_line(config.command_line).empty()) return {nullptr, Make_perr("The command line is empty.")};
  if (Perr e = make_directories(dir_)) return {nullptr, e};
  Registry_lock lock;
  if (Perr e = lock.Take(dir_)) return {nullptr, e};
  auto [old, e] = read_record(dir_, config.name);
  if (e) return {nullptr, e};
  if (old) {
    if (old->delete_pending) return {nullptr, Make_perr("The specified service has been marked for deletion.")};
    return {nullptr, Make_perr("The specified service already exists.")};
  }
  Service_record r;
  r.config = config;
  if (Perr we = write_record(dir_, r)) return {nullptr, we};
  return {std::make_unique<Service_handle>(dir_, config.name), nullptr};
}

std::pair<Service_record, Perr> Service_handle::Record() {
  Registry_lock lock;
  if (Perr e = lock.Take(dir_)) return {{}, e};
  auto [rec, e] = read_record(dir_, name_);
  if (e) return {{}, e};
  if (!rec) return {{}, not_exist()};
  if (settle_stale(*rec))
    if (Perr we = write_record(dir_, *rec)) return {{}, we};
  return {*rec, nullptr};
}

Perr Service_handle::Set_description(const std::string& description) {
  Registry_lock lock;
  if (Perr e = lock.Take(dir_)) return e;
  auto [rec, e] = read_record(dir_, name_);
  if (e) return e;
  if (!rec) return not_exist();
  rec->description = description;
  return write_record(dir_, *rec);
}

Perr Service_handle::Delete() {
  Registry_lock lock;
  if (Perr e = lock.Take(dir_)) return e;
  auto [rec, e] = read_record(dir_, name_);
  if (e) return e;
  if (!rec) return not_exist();
  settle_stale(*rec);
  if (rec->pid != 0) {
    rec->delete_pending = true;
    return write_record(dir_, *rec);
  }
  return Remove_entry(entry(dir_, name_, RECORD_SUFFIX)).err;
}

Perr Service_handle::Start() {
  Registry_lock lock;
  if (Perr e = lock.Take(dir_)) return e;
  auto [found, e] = read_record(dir_, name_);
  if (e) return e;
  if (!found) return not_exist();
  Service_record rec = *found;
  settle_stale(rec);
  if (rec.delete_pending) return Make_perr("The specified service has been marked for deletion.");
  if (rec.pid != 0) return Make_perr("An instance of the service is already running.");
  std::vector<std::string> argv = Split_command_line(rec.config.command_line);
  if (argv.empty() || !Is_absolute_path(argv[0])) return Make_perr("The registered program is not an absolute path.");

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Make_perr(std::strerror(errno));
  const pid_t between = ::fork();
  if (between < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Make_perr(std::strerror(err));
  }
  if (between == 0) {
    // A new session, away from the starter's terminal; the monitor is the
    // grandchild, so that nobody has to wait for it.
    ::setsid();
    const pid_t monitor = ::fork();
    if (monitor != 0) ::_exit(monitor < 0 ? 1 : 0);
    ::signal(SIGHUP, SIG_IGN);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (::dup2(report[1], 3) < 0) ::_exit(1);
    close_from(4);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    run_monitor(dir_, rec, argv, 3);
  }
  ::close(report[1]);
  int st = 0;
  while (::waitpid(between, &st, 0) < 0 && errno == EINTR) {
  }
  const std::string answer = read_all(report[0]);
  ::close(report[0]);
  if (answer.size() < 2 || answer[0] != 'P') {
    if (answer.size() > 2 && answer[0] == 'E') return Make_perr(answer.substr(2));
    return Make_perr("The service process could not be started.");
  }
  std::vector<uint64_t> numbers;
  for (size_t at = 2; at < answer.size();) {
    size_t end = answer.find(' ', at);
    if (end == std::string::npos) end = answer.size();
    uint64_t v = 0;
    if (!parse_number(std::string_view(answer).substr(at, end - at), v)) break;
    numbers.push_back(v);
    at = end + 1;
  }
  if (numbers.size() != 4) return Make_perr("The service process could not be started.");
  rec.pid = static_cast<int64_t>(numbers[0]);
  rec.pid_start = numbers[1];
  rec.monitor_pid = static_cast<int64_t>(numbers[2]);
  rec.monitor_start = numbers[3];
  rec.status = Service_status{SERVICE_START_PENDING, 0, 0, 0};
  return write_record(dir_, rec);
}

std::pair<Service_status, Perr> Service_handle::Query() {
  auto [rec, e] = Record();
  return {rec.status, e};
}

std::pair<Service_status, Perr> Service_handle::Control(uint32_t code) {
  auto [rec, e] = Record();
  if (e) return {{}, e};
  if (rec.pid == 0 || rec.status.state == SERVICE_STOPPED) return {rec.status, not_active()};
  if (!control_accepted(code, rec.status.accepts)) {
    if (rec.status.accepts == 0) return {rec.status, cannot_accept()};
    return {rec.status, Make_perr("The requested control is not valid for this service.")};
  }
  sockaddr_un a;
  if (!fill_address(a, socket_path(dir_, name_))) return {rec.status, Make_perr("The control socket path is too long.")};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {rec.status, Make_perr(std::strerror(errno))};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {rec.status, cannot_accept()};
  // The run-time waits at most 30 s for the handler to take a request.
  set_timeout(fd, 45);
  send_text(fd, "C " + std::to_string(code) + "\n");
  auto line = read_line(fd);
  if (!line || line->size() < 2) return {rec.status, Make_perr("The service did not answer the control request.")};
  if ((*line)[0] == 'E') return {rec.status, Make_perr(line->substr(2))};
  Service_status st;
  const std::string_view v(*line);
  const size_t blank = v.find(' ', 2);
  if ((*line)[0] != 'S' || blank == std::string_view::npos || !parse_number(v.substr(2, blank - 2), st.state) ||
      !parse_number(v.substr(blank + 1), st.accepts))
    return {rec.status, Make_perr("The service did not answer the control request.")};
  return {st, nullptr};
}

// ---- The run-time side ----

Change_request Change_request_queue::Receive() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return full_; });
  full_ = false;
  ++taken_;
  cv_.notify_all();
  return slot_;
}

bool Change_request_queue::Send(const Change_request& request, int timeout_ms) {
  std::unique_lock lk(mu_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!cv_.wait_until(lk, until, [this] { return !full_ || closed_; }) || closed_) return false;
  slot_ = request;
  full_ = true;
  const uint64_t mine = ++sent_;
  cv_.notify_all();
  if (cv_.wait_until(lk, until, [&] { return taken_ >= mine || closed_; }) && taken_ >= mine) return true;
  full_ = false;  // withdrawn
  --sent_;
  return false;
}

void Change_request_queue::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::pair<bool, Perr> Is_interactive_session() {
  const char* d = std::getenv(SERVICE_REGISTRY_ENV);
  if (d == nullptr || *d == '\0') return {true, nullptr};
  const std::string dir = d;
  if (!Is_absolute_path(dir)) return {false, Make_perr(std::string(SERVICE_REGISTRY_ENV) + " is not an absolute path")};
  auto [kind, ke] = Stat_kind(dir, true);
  if (ke) return {false, ke.err};
  if (kind == File_kind::NOT_FOUND) return {true, nullptr};
  // The starter holds the lock until it has recorded this process.
  Registry_lock lock;
  if (Perr e = lock.Take(dir)) return {false, e};
  auto [names, le] = List_directory(dir);
  if (le) return {false, le.err};
  const std::string suffix = RECORD_SUFFIX;
  for (const auto& n : names) {
    if (n.size() <= suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    // A damaged record of another service does not make this one unsure.
    auto [rec, e] = read_record(dir, n.substr(0, n.size() - suffix.size()));
    if (!e && rec && rec->pid == ::getpid()) return {false, nullptr};
  }
  return {true, nullptr};
}

namespace {

// Records a status reported by the service process itself.
void record_status(const std::string& dir, const std::string& name, const Service_status& st) {
  Registry_lock lock;
  if (lock.Take(dir)) return;
  auto [rec, e] = read_record(dir, name);
  if (e || !rec || rec->pid != ::getpid()) return;
  rec->status = st;
  (void)write_record(dir, *rec);
}

struct Control_server {
  std::string dir, name;
  std::mutex mu;
  Service_status current{SERVICE_START_PENDING, 0, 0, 0};
  Change_request_queue requests;

  void Serve(int fd) {
    set_timeout(fd, 5);
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != ::geteuid() && cred.uid != 0)) {
      send_text(fd, "E Access is denied.\n");
      return;
    }
    auto line = read_line(fd);
    uint32_t code = 0;
    if (!line || line->size() < 3 || (*line)[0] != 'C' ||
        !parse_number(std::string_view(*line).substr(2), code)) {
      send_text(fd, "E The control request is malformed.\n");
      return;
    }
    Service_status st;
    {
      std::lock_guard lk(mu);
      st = current;
    }
    if (!control_accepted(code, st.accepts)) {
      send_text(fd, "E The requested control is not valid for this service.\n");
      return;
    }
    if (!requests.Send(Change_request{code, 0, 0, st}, 30000)) {
      send_text(fd, "E The service did not take the control request in time.\n");
      return;
    }
    {
      std::lock_guard lk(mu);
      st = current;
    }
    send_text(fd, "S " + std::to_string(st.state) + " " + std::to_string(st.accepts) + "\n");
  }
};

}  // namespace

Perr Run_service(const std::string& name, const Service_handler& handler) {
  const char* d = std::getenv(SERVICE_REGISTRY_ENV);
  const Perr not_started = Make_perr("The service process was not started by the service manager.");
  if (d == nullptr || *d == '\0') return not_started;
  Control_server cs;
  cs.dir = d;
  cs.name = name;
  {
    Registry_lock lock;
    if (Perr e = lock.Take(cs.dir)) return e;
    auto [rec, e] = read_record(cs.dir, name);
    if (e) return e;
    if (!rec || rec->pid != ::getpid()) return not_started;
  }
  const std::string path = socket_path(cs.dir, name);
  sockaddr_un a;
  if (!fill_address(a, path)) return Make_perr("the control socket path " + path + " is too long");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return Make_perr(std::strerror(errno));
  ::unlink(path.c_str());
  if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(sock, 8) != 0) {
    const Perr e = Make_sys_err("bind", path, errno).err;
    ::close(sock);
    return e;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(sock);
    return Make_perr(std::strerror(errno));
  }

  Status_queue status([&cs](const Service_status& st) {
    std::lock_guard lk(cs.mu);
    cs.current = st;
    record_status(cs.dir, cs.name, st);
  });
  std::thread task([&] {
    (void)handler({}, cs.requests, status);
    cs.requests.Close();
    write_all(wake[1], "x");
  });
  for (;;) {
    pollfd p[2] = {{sock, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) break;
    if (p[0].revents != 0) {
      const int fd = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        cs.Serve(fd);
        ::close(fd);
      }
    }
  }
  task.join();
  ::close(sock);
  ::unlink(path.c_str());
  ::close(wake[0]);
  ::close(wake[1]);
  {
    std::lock_guard lk(cs.mu);
    cs.current = Service_status{};
    record_status(cs.dir, cs.name, cs.current);
  }
  return nullptr;
}

}  // namespace platform

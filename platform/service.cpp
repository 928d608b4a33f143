// The file-backed service manager (see service.h).
#include "platform/service.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/anchored_files.h"
#include "platform/files.h"
#include "platform/ownership.h"

extern char** environ;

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
  line("ready", r.ready ? "1" : "0");
  line("output_from", std::to_string(r.output_from));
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
    else if (key == "ready") r.ready = v == "1";
    else if (key == "output_from") ok &= parse_number(v, r.output_from);
  }
  if (!named || !ok) return std::nullopt;
  return r;
}

// ---- The registry directory ----

constexpr const char* RECORD_SUFFIX = ".service";
constexpr const char* CONTROL_SUFFIX = ".control";
constexpr const char* OUTPUT_SUFFIX = ".out";
constexpr const char* LOCK_FILE = ".lock";
constexpr size_t RECORD_SIZE_LIMIT = 64 * 1024;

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

std::string file_name(const std::string& name, const char* suffix) { return lower(name) + suffix; }

Perr not_exist() { return Make_perr("The specified service does not exist."); }
Perr not_active() { return Make_perr("The service has not been started."); }
Perr cannot_accept() { return Make_perr("The service cannot accept control messages at this time."); }
Perr marked_for_deletion() { return Make_perr("The specified service has been marked for deletion."); }
Perr errno_perr(const std::string& op, const std::string& path, int err) { return Make_sys_err(op, path, err).err; }

std::string octal(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

// Invariant 1: the directory is the caller's (or the superuser's), and
// nobody else may add, replace or remove its entries.
Perr check_private_directory(int fd, const std::string& dir) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno_perr("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return Make_perr(dir + " is not a directory");
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return Make_perr("the service registry " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
                     "): use a directory of your own (-registry=<dir> or " + SERVICE_REGISTRY_ENV + ")");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Make_perr("the service registry " + dir + " can be changed by other users (mode " + octal(st.st_mode) +
                     "): make it private with chmod go-w " + dir);
  return nullptr;
}

// A path that no account but `trusted` can change: each directory from the
// root to it belongs to one of them and is writable by no other account
// unless its sticky bit is set (as /tmp); a link on the way is followed only
// when it belongs to one of them and no other account can write the
// directory that holds it, sticky or not; nothing is missing in a directory
// that others can write.  The end is, for a program, a regular file of one
// of them that no other account can write; for the registry (`registry`),
// a directory, judged by check_private_directory, or nothing yet (made
// later, 0700).  Nobody else can then change what the path leads to after
// the check.  `subject` and `mend` are the refusal's words.
Perr check_trusted_path(const std::string& path, const std::vector<uid_t>& trusted, bool registry,
                        const std::string& subject, const std::string& mend) {
  const auto trusted_owner = [&](const struct stat& st) {
    return std::find(trusted.begin(), trusted.end(), st.st_uid) != trusted.end();
  };
  const auto others_write = [](const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; };
  const auto refuse = [&](const std::string& at, const struct stat& st, const std::string& wrong,
                          bool others_could_change = true) {
    const std::string name = Account_name(st.st_uid);
    const std::string owner = (name.empty() ? "" : name + ", ") + "uid " + std::to_string(st.st_uid);
    return Make_perr(subject + " is refused: " + at + " (" + owner + ", mode " + octal(st.st_mode) + ") " + wrong +
                     (others_could_change ? ", so another account could change " + mend : std::string()));
  };
  std::vector<std::string> pending;  // the elements still to walk, the next one last
  const std::vector<std::string_view> elements = Split_path(path);
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.emplace_back(*it);
  std::string at = "/";
  struct stat st;
  if (::lstat(at.c_str(), &st) != 0) return errno_perr("stat", at, errno);
  if (!trusted_owner(st) || (others_write(st) && (st.st_mode & S_ISVTX) == 0))
    return refuse(at, st, "belongs to another account or can be changed by other accounts");
  int links = 0;
  while (!pending.empty()) {
    const std::string el = std::move(pending.back());
    pending.pop_back();
    if (el.empty() || el == ".") continue;
    if (el == "..") {  // back up what was walked, each step of it judged
      at = Dir_part(at);
      continue;
    }
    const std::string next = Join_path({at, el});
    if (::lstat(next.c_str(), &st) != 0) {
      const int err = errno;
      // Missing where nobody else can make it: what comes next says so.
      struct stat holder;
      if (err == ENOENT && ::lstat(at.c_str(), &holder) == 0) {
        if (!others_write(holder) || (registry && pending.empty())) return nullptr;
        return refuse(at, holder, "can be changed by other accounts, and " + el + " is missing there");
      }
      return errno_perr("stat", next, err);
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat holder;
      if (::lstat(at.c_str(), &holder) != 0) return errno_perr("stat", at, errno);
      if (!trusted_owner(st)) return refuse(next, st, "is a link of another account");
      if (others_write(holder))
        return refuse(next, st, "is a link in " + at + ", a directory that other accounts can change");
      if (++links > 40) return errno_perr("open", path, ELOOP);
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0) return errno_perr("readlink", next, errno);
      if (static_cast<size_t>(n) >= target.size()) return errno_perr("readlink", next, ENAMETOOLONG);
      target.resize(static_cast<size_t>(n));
      // The target's elements come next, in their order.
      const std::vector<std::string_view> parts = Split_path(target);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
      if (Is_absolute_path(target)) at = "/";
      continue;
    }
    if (pending.empty()) {
      if (registry) return nullptr;
      if (!S_ISREG(st.st_mode)) return refuse(next, st, "is not a regular file", false);
      if (!trusted_owner(st)) return refuse(next, st, "belongs to another account");
      if (others_write(st)) return refuse(next, st, "can be changed by other accounts");
      return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) return errno_perr("stat", next, ENOTDIR);
    if (!trusted_owner(st)) return refuse(next, st, "is a directory of another account");
    if (others_write(st) && (st.st_mode & S_ISVTX) == 0)
      return refuse(next, st, "is a directory that other accounts can change");
    at = next;
  }
  if (registry) return nullptr;  // the root itself, judged as a registry
  return Make_perr(subject + " names no file");
}

// The program a start runs, with the service's rights (root's when it names
// no account): no account but root, the starter and the service's own may
// change it.
//
// A script is run by the interpreter its first line names ("#!"), and that
// one by its own when it is a script too: each is judged as the program
// is, since it is what runs.
Perr check_program(const std::string& program, const std::string& account) {
  std::vector<uid_t> trusted = {0, ::geteuid()};
  if (!account.empty())
    if (passwd* pw = ::getpwnam(account.c_str()); pw != nullptr) trusted.push_back(pw->pw_uid);
  const std::string mend =
      "what the service runs: put the program where only root, the starter or the service's account can change it";
  std::string run = program;
  std::string subject = "the registered program " + program;
  for (int depth = 0; depth < 8; ++depth) {  // the kernel gives up sooner
    if (Perr e = check_trusted_path(run, trusted, false, subject, mend)) return e;
    const int fd = ::open(run.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;  // not readable: no script (exec says what else)
    char head[256];  // as much of the first line as the kernel reads
    ssize_t n;
    do {
      n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 2 || head[0] != '#' || head[1] != '!') return nullptr;
    const std::string_view line(head + 2, static_cast<size_t>(n) - 2);
    const size_t from = line.find_first_not_of(" \t");
    if (from == std::string_view::npos) return nullptr;
    const size_t to = line.find_first_of(std::string_view(" \t\n\0", 4), from);
    const std::string interpreter(line.substr(from, to == std::string_view::npos ? line.size() - from : to - from));
    if (interpreter.empty()) return nullptr;
    subject = "the interpreter " + interpreter + " of the registered program " + program;
    if (!Is_absolute_path(interpreter))
      return Make_perr(subject + " is refused: it is not an absolute path, and is found from wherever the service "
                                 "is started");
    run = interpreter;
  }
  return nullptr;
}

Perr not_regular(const std::string& path) {
  return Make_perr("the registry entry " + path + " is not a regular file (a link, a FIFO or a device): remove it");
}

// An entry of the directory, opened without following a link and without
// waiting on it: -1 and no error when there is none (and `create` is off);
// anything but a regular file is refused before it is opened (invariant 2).
std::pair<int, Perr> open_entry(int dirfd, const std::string& dir, const std::string& name, int flags, bool create) {
  const std::string path = dir + "/" + name;
  struct stat before;
  bool exists = ::fstatat(dirfd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return {-1, errno_perr("stat", path, errno)};
  if (exists && !S_ISREG(before.st_mode)) return {-1, not_regular(path)};
  if (!exists && !create) return {-1, nullptr};
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT && !create) return {-1, nullptr};
    if (errno == ELOOP || errno == ENXIO) return {-1, not_regular(path)};
    return {-1, errno_perr("open", path, errno)};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (exists && st.st_ino != before.st_ino)) {
    ::close(fd);
    return {-1, not_regular(path)};
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return {-1, errno_perr("fcntl", path, err)};
  }
  return {fd, nullptr};
}

std::pair<std::string, Perr> read_bounded(int fd, const std::string& path) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", errno_perr("read", path, errno)};
    if (n == 0) return {text, nullptr};
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > RECORD_SIZE_LIMIT)
      return {"", Make_perr("the service record " + path + " is larger than " + std::to_string(RECORD_SIZE_LIMIT) +
                            " bytes")};
  }
}

// One operation's view of the registry: the directory opened once and
// checked, every entry reached through it, and (when taken) the lock that
// orders every read-change-write of a record.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() {
    if (lock_ >= 0) ::close(lock_);
    if (fd_ >= 0) ::close(fd_);
  }

  // A missing directory is no error: Exists() is false.
  Perr Open(const std::string& dir) {
    dir_ = dir;
    // Invariant 1 holds only when nobody else can change the path either.
    if (Perr e = check_trusted_path(dir, {0, ::geteuid()}, true, "the service registry " + dir,
                                    "where it leads: use a registry on a path that only root and you can change"))
      return e;
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return errno == ENOENT ? nullptr : errno_perr("open", dir, errno);
    if (Perr e = check_private_directory(fd_, dir)) {
      ::close(fd_);
      fd_ = -1;
      return e;
    }
    return nullptr;
  }
  bool Exists() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  std::string Path(const std::string& entry) const { return dir_ + "/" + entry; }

  Perr Lock() {
    auto [fd, e] = open_entry(fd_, dir_, LOCK_FILE, O_RDWR, true);
    if (e) return e;
    lock_ = fd;
    while (::flock(lock_, LOCK_EX) != 0)
      if (errno != EINTR) return errno_perr("lock", Path(LOCK_FILE), errno);
    return nullptr;
  }

  // The record of the service, or none (and no error) when there is none.
  std::pair<std::optional<Service_record>, Perr> Read(const std::string& name) const {
    if (!usable_name(name)) return {std::nullopt, nullptr};
    const std::string entry = file_name(name, RECORD_SUFFIX);
    const std::string path = Path(entry);
    auto [fd, e] = open_entry(fd_, dir_, entry, O_RDONLY, false);
    if (e || fd < 0) return {std::nullopt, e};
    auto [text, re] = read_bounded(fd, path);
    ::close(fd);
    if (re) return {std::nullopt, re};
    auto r = parse_record(text);
    if (!r) return {std::nullopt, Make_perr("the service record " + path + " is damaged")};
    // Invariant 3.
    if (lower(r->config.name) != lower(name))
      return {std::nullopt, Make_perr("the service record " + path + " names the service \"" + r->config.name +
                                      "\", not \"" + name + "\": it is refused")};
    return {std::move(r), nullptr};
  }

  Perr Write(const Service_record& r) const {
    const int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return errno_perr("dup", dir_, errno);
    auto [f, ce] = Replacing_file::Create(File(dup, dir_), file_name(r.config.name, RECORD_SUFFIX), 0600);
    if (ce) return ce.err;
    const std::string text = format_record(r);
    if (Sys_err we = f.Temp().Write_at(text.data(), text.size(), 0)) return we.err;
    return f.Commit().err;
  }

  Perr Remove(const std::string& entry) const {
    if (::unlinkat(fd_, entry.c_str(), 0) != 0 && errno != ENOENT) return errno_perr("remove", Path(entry), errno);
    (void)::fsync(fd_);
    return nullptr;
  }

  // The service's output file, for appending (created 0600).
  std::pair<int, Perr> Open_output(const std::string& name) const {
    return open_entry(fd_, dir_, file_name(name, OUTPUT_SUFFIX), O_WRONLY | O_APPEND, true);
  }
  // The same file for reading: -1 and no error when there is none.
  std::pair<int, Perr> Read_output(const std::string& name) const {
    return open_entry(fd_, dir_, file_name(name, OUTPUT_SUFFIX), O_RDONLY, false);
  }

 private:
  std::string dir_;
  int fd_ = -1;
  int lock_ = -1;
};

// What a process is, from its stat line.
struct Process_seen {
  bool exists = false;
  char state = 0;  // R, S, D, Z, X, ...
  uint64_t start = 0;
};

Process_seen see_process(int64_t pid) {
  Process_seen p;
  if (pid <= 0) return p;
  auto [text, e] = Read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (e) return p;
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return p;
  p.exists = true;
  p.state = text[paren + 2];
  // Fields after the command: state is field 3, the start time field 22.
  size_t at = paren + 2;
  for (int field = 3; field < 22; ++field) {
    at = text.find(' ', at);
    if (at == std::string::npos) return p;
    ++at;
  }
  const size_t end = text.find(' ', at);
  if (!parse_number(std::string_view(text).substr(at, end - at), p.start)) p.start = 0;
  return p;
}

// The start time of a process, in clock ticks after boot; 0 when unknown.
uint64_t process_start_time(int64_t pid) { return see_process(pid).start; }

// Alive: it exists, is no zombie, and is the process that was recorded (its
// start time matches, unless none was recorded).
bool process_alive(int64_t pid, uint64_t start) {
  const Process_seen p = see_process(pid);
  if (!p.exists || p.state == 'Z' || p.state == 'X') return false;
  return start == 0 || p.start == start;
}

// A record whose process and monitor have both gone without the monitor
// recording it (the machine restarted, the monitor was killed) is stopped.
bool settle_stale(Service_record& r) {
  if (r.pid == 0 || process_alive(r.pid, r.pid_start) || process_alive(r.monitor_pid, r.monitor_start)) return false;
  r.pid = 0;
  r.pid_start = 0;
  r.monitor_pid = 0;
  r.monitor_start = 0;
  r.status = Service_status{};
  return true;
}

// The record as it stands: a stale one is settled and written back, or,
// when it was marked for deletion, removed (and then there is none).  The
// registry must be locked.
std::pair<std::optional<Service_record>, Perr> load(const Registry& reg, const std::string& name) {
  auto [rec, e] = reg.Read(name);
  if (e || !rec) return {std::nullopt, e};
  if (settle_stale(*rec)) {
    if (rec->delete_pending) {
      if (Perr re = reg.Remove(file_name(name, RECORD_SUFFIX))) return {std::nullopt, re};
      return {std::nullopt, nullptr};
    }
    if (Perr we = reg.Write(*rec)) return {std::nullopt, we};
  }
  return {std::move(rec), nullptr};
}

// Opens and locks the registry of an existing service.
Perr open_locked(Registry& reg, const std::string& dir) {
  if (Perr e = reg.Open(dir)) return e;
  if (!reg.Exists()) return not_exist();
  return reg.Lock();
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

bool fill_address(sockaddr_un& a, const std::string& path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

Perr socket_path_too_long(const std::string& path) {
  sockaddr_un a;
  return Make_perr("the control socket path " + path + " is too long (" + std::to_string(path.size()) +
                   " bytes, at most " + std::to_string(sizeof a.sun_path - 1) +
                   "): use a registry with a shorter path");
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

const char* refusal_text(uint32_t accepts) {
  return accepts == 0 ? "The service cannot accept control messages at this time."
                      : "The requested control is not valid for this service.";
}

bool pending_state(uint32_t state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}


// ---- Messages ----
//
// The tool and the monitor speak lines over the control socket:
//   tool -> monitor   "C <code>"
//   monitor -> tool   "S <state> <accepts>" or "E <text>"
// The monitor and the service speak one message per packet over their
// socket pair:
//   service -> monitor  "H <name>" (first), "S <state> <accepts>", "R"
//                       (ready), and the answer to a control: "T" (taken)
//                       or "E <text>"
//   monitor -> service  "O" or "E <text>" (to the hello), "C <code>"

constexpr size_t MESSAGE_MAX = 256;

std::string status_message(const Service_status& st) {
  return "S " + std::to_string(st.state) + " " + std::to_string(st.accepts);
}

bool parse_status(std::string_view m, Service_status& st) {
  if (m.size() < 2 || m.substr(0, 2) != "S ") return false;
  const size_t blank = m.find(' ', 2);
  st = Service_status{};
  return blank != std::string_view::npos && parse_number(m.substr(2, blank - 2), st.state) &&
         parse_number(m.substr(blank + 1), st.accepts);
}

bool parse_control(std::string_view m, uint32_t& code) {
  return m.size() > 2 && m.substr(0, 2) == "C " && parse_number(m.substr(2), code);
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

enum class Received { MESSAGE, NOTHING, CLOSED };

// One packet of the socket pair; a packet longer than MESSAGE_MAX is
// dropped as malformed (NOTHING).
Received receive_message(int fd, bool wait, std::string& m) {
  char buf[MESSAGE_MAX];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Received::NOTHING : Received::CLOSED;
    if (n == 0) return Received::CLOSED;
    if (static_cast<size_t>(n) > sizeof buf) return Received::NOTHING;
    m.assign(buf, static_cast<size_t>(n));
    return Received::MESSAGE;
  }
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

// Variables of the starter that neither the monitor nor the service keeps:
// the registry's place, and the passwords of the client and of the
// instance set-up.
constexpr const char* DROPPED_VARIABLES[] = {SERVICE_REGISTRY_ENV, "QUARN_PASSWORD", "QUARN_SA_PASSWORD"};

// Drops them from this process's environment.  The monitor lives as long as
// the service, and /proc/<pid>/environ shows the environment the process
// began with, which unsetenv leaves in place: the values are wiped there
// first.
void drop_variables() {
  for (const char* v : DROPPED_VARIABLES) {
    const size_t n = std::strlen(v);
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, v, n) == 0 && (*e)[n] == '=') std::memset(*e + n + 1, 0, std::strlen(*e + n + 1));
    ::unsetenv(v);
  }
}

// The descriptors the service process is given: its output on 1 and 2,
// its channel end on 3; the monitor learns of a failed exec on `ep`.
constexpr int CHANNEL_FD = 3;

// The service process, in the child of the monitor: its output, its
// channel, its environment, its account, then the program.  Reports a
// failure as the errno value on `ep` and ends.
[[noreturn]] void exec_service(const Service_record& r, std::vector<std::string>& argv, int out, int chan, int ep,
                               mode_t umask_before, const sigset_t& mask_before) {
  auto fail = [&ep](int err) {
    write_all(ep, std::to_string(err));
    ::_exit(127);
  };
  // Out of the way of the numbers they are moved to.
  chan = ::fcntl(chan, F_DUPFD_CLOEXEC, 10);
  ep = ::fcntl(ep, F_DUPFD_CLOEXEC, 10);
  if (chan < 0 || ep < 0) ::_exit(127);
  if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) fail(errno);
  if (::dup2(chan, CHANNEL_FD) < 0) fail(errno);  // without close-on-exec
  if (::dup2(ep, CHANNEL_FD + 1) < 0) fail(errno);
  ep = CHANNEL_FD + 1;
  ::fcntl(ep, F_SETFD, FD_CLOEXEC);
  close_from(CHANNEL_FD + 2);
  if (::setenv(SERVICE_CHANNEL_ENV, std::to_string(CHANNEL_FD).c_str(), 1) != 0) fail(errno);
  if (!r.config.account.empty()) {
    passwd* pw = ::getpwnam(r.config.account.c_str());
    if (pw == nullptr) fail(ENOENT);
    if (pw->pw_uid != ::geteuid()) {
      if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
        fail(errno);
    }
    ::setenv("HOME", pw->pw_dir, 1);
    ::setenv("USER", pw->pw_name, 1);
    ::setenv("LOGNAME", pw->pw_name, 1);
  }
  ::umask(umask_before);
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  fail(errno);
  ::_exit(127);
}

// The monitor: starts the service process, tells the starter its id (or
// why it failed), then keeps the registry for it until it ends: it serves
// the control socket (one tool at a time), relays each control over the
// channel and records every status the service reports, and at the end
// records the stop and the exit status.
class Monitor {
 public:
  Monitor(std::string dir, Service_record rec) : dir_(std::move(dir)), rec_(std::move(rec)) {}

  [[noreturn]] void Run(std::vector<std::string>& argv, int report) {
    auto fail = [this, report](const std::string& text) {
      if (listen_ >= 0) ::unlink(control_path_.c_str());
      write_all(report, "E " + text);
      ::_exit(0);
    };
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t chld, mask_before;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, &mask_before);
    sigfd_ = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigfd_ < 0) fail(std::strerror(errno));
    const mode_t umask_before = ::umask(077);

    int pair[2], ep[2], out = -1;
    {
      Registry reg;
      if (Perr e = reg.Open(dir_)) fail(Perr_text(e));
      if (!reg.Exists()) fail(Perr_text(not_exist()));
      control_path_ = reg.Path(file_name(rec_.config.name, CONTROL_SUFFIX));
      sockaddr_un a;
      if (!fill_address(a, control_path_)) fail(Perr_text(socket_path_too_long(control_path_)));
      auto [fd, oe] = reg.Open_output(rec_.config.name);
      if (oe) fail(Perr_text(oe));
      out = fd;
      (void)reg.Remove(file_name(rec_.config.name, CONTROL_SUFFIX));
      const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (sock < 0) fail(std::strerror(errno));
      if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail(Perr_text(errno_perr("bind", control_path_, errno)));
      listen_ = sock;
      if (::listen(listen_, 8) != 0) fail(Perr_text(errno_perr("listen", control_path_, errno)));
    }
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(ep, O_CLOEXEC) != 0)
      fail(std::strerror(errno));
    child_ = ::fork();
    if (child_ < 0) fail(std::strerror(errno));
    if (child_ == 0) {
      ::close(report);
      ::close(pair[0]);
      ::close(ep[0]);
      exec_service(rec_, argv, out, pair[1], ep[1], umask_before, mask_before);
    }
    ::close(pair[1]);
    ::close(ep[1]);
    ::close(out);
    chan_ = pair[0];
    set_timeout(chan_, 5);  // a service that stops reading cannot hold the monitor
    const std::string exec_err = read_all(ep[0]);
    ::close(ep[0]);
    if (!exec_err.empty()) {
      int st = 0;
      while (::waitpid(child_, &st, 0) < 0 && errno == EINTR) {
      }
      int err = 0;
      (void)parse_number(std::string_view(exec_err), err);
      fail(std::strerror(err));
    }
    write_all(report, "P " + std::to_string(child_) + " " + std::to_string(process_start_time(child_)) + " " +
                          std::to_string(::getpid()) + " " + std::to_string(process_start_time(::getpid())));
    ::close(report);
    while (!ended_) poll_once(-1, true);
    record_end();
    ::_exit(0);
  }

 private:
  // Waits up to `timeout_ms` (-1: without end) for the child's end, a
  // message of the service or (`with_tools`) a tool, and handles them.
  void poll_once(int timeout_ms, bool with_tools) {
    pollfd p[3] = {{sigfd_, POLLIN, 0}, {chan_, POLLIN, 0}, {with_tools ? listen_ : -1, POLLIN, 0}};
    if (::poll(p, 3, timeout_ms) <= 0) return;
    if (p[0].revents != 0) on_child();
    if (p[1].revents != 0) on_channel();
    if (p[2].revents != 0 && !ended_) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        serve(fd);
        ::close(fd);
      }
    }
  }

  // Handles messages and the child's end until `done()` or the time limit.
  template <class Pred>
  void wait_until(Pred done, int limit_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      poll_once(static_cast<int>(left), false);
    }
  }

  void on_child() {
    signalfd_siginfo info;
    while (::read(sigfd_, &info, sizeof info) > 0) {
    }
    int st = 0;
    if (::waitpid(child_, &st, WNOHANG) == child_) {
      ended_ = true;
      wait_status_ = st;
    }
  }

  void on_channel() {
    std::string m;
    const Received got = receive_message(chan_, false, m);
    if (got == Received::CLOSED) {
      ::close(chan_);
      chan_ = -1;
      return;
    }
    if (got != Received::MESSAGE) return;
    if (m.size() > 2 && m.compare(0, 2, "H ") == 0) {
      const std::string named = m.substr(2);
      hello_ = lower(named) == lower(rec_.config.name);
      send_text(chan_, hello_ ? std::string("O")
                              : "E the process was started as the service " + rec_.config.name + ", not " + named);
      return;
    }
    Service_status st;
    if (hello_ && parse_status(m, st)) {
      status_ = st;
      ++reports_;
      record_status();
      return;
    }
    if (hello_ && m == "R") {
      ready_ = true;
      record_status();
      return;
    }
    if (hello_ && awaiting_ && (m == "T" || m.compare(0, 2, "E ") == 0)) answer_ = m;
  }

  void record_status() {
    Registry reg;
    if (open_locked(reg, dir_)) return;
    auto [rec, e] = reg.Read(rec_.config.name);
    if (e || !rec || rec->pid != child_) return;
    rec->status = status_;
    rec->ready = ready_;
    (void)reg.Write(*rec);
  }

  void record_end() {
    if (end_recorded_) return;
    end_recorded_ = true;
    ::close(listen_);
    ::unlink(control_path_.c_str());
    Registry reg;
    if (open_locked(reg, dir_)) return;
    auto [rec, e] = reg.Read(rec_.config.name);
    if (e || !rec || rec->pid != child_) return;
    if (rec->delete_pending) {
      (void)reg.Remove(file_name(rec_.config.name, RECORD_SUFFIX));
      return;
    }
    rec->pid = 0;
    rec->pid_start = 0;
    rec->monitor_pid = 0;
    rec->monitor_start = 0;
    rec->status = Service_status{};
    rec->ready = false;
    rec->exit_status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : 128 + WTERMSIG(wait_status_);
    (void)reg.Write(*rec);
  }

  // One tool's control request.
  void serve(int fd) {
    set_timeout(fd, 5);
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != ::geteuid() && cred.uid != 0)) {
      send_text(fd, "E Access is denied.\n");
      return;
    }
    auto line = read_line(fd);
    uint32_t code = 0;
    if (!line || !parse_control(*line, code)) {
      send_text(fd, "E The control request is malformed.\n");
      return;
    }
    if (chan_ < 0 || !hello_ || !control_accepted(code, status_.accepts)) {
      send_text(fd, std::string("E ") + refusal_text(chan_ < 0 || !hello_ ? 0 : status_.accepts) + "\n");
      return;
    }
    // The answer to the control, then the service's settling.
    const uint64_t mark = reports_;
    answer_.reset();
    awaiting_ = true;
    send_text(chan_, "C " + std::to_string(code));
    wait_until([&] { return answer_ || ended_ || chan_ < 0; }, 45000);
    awaiting_ = false;
    if (!ended_) {
      if (!answer_) {
        send_text(fd, "E The service did not answer the control request.\n");
        return;
      }
      if (*answer_ != "T") {
        send_text(fd, *answer_ + "\n");
        return;
      }
      wait_until(
          [&] {
            return ended_ ||
                   (reports_ > mark && !pending_state(status_.state) && status_.state != SERVICE_STOPPED);
          },
          CONTROL_SETTLE_MS);
    }
    if (ended_) {
      record_end();
      status_ = Service_status{};
    }
    send_text(fd, status_message(status_) + "\n");
  }

  std::string dir_;
  Service_record rec_;
  std::string control_path_;
  pid_t child_ = -1;
  int listen_ = -1, chan_ = -1, sigfd_ = -1;
  bool hello_ = false, awaiting_ = false, ended_ = false, end_recorded_ = false, ready_ = false;
  int wait_status_ = 0;
  Service_status status_{SERVICE_START_PENDING, 0, 0, 0};
  uint64_t reports_ = 0;
  std::optional<std::string> answer_;
};

// The channel this process got from its monitor: the descriptor named by
// the environment when it is a socket pair made by the parent; -1 when the
// process is not a service; an error when the variable names no
// descriptor.
std::pair<int, Perr> service_channel() {
  const char* v = std::getenv(SERVICE_CHANNEL_ENV);
  if (v == nullptr || *v == '\0') return {-1, nullptr};
  int fd = -1;
  if (!parse_number(std::string_view(v), fd) || fd < 0)
    return {-1, Make_perr(std::string(SERVICE_CHANNEL_ENV) + "=" + v + " does not name a descriptor")};
  struct stat st;
  int type = 0;
  socklen_t tl = sizeof type;
  ucred cred{};
  socklen_t cl = sizeof cred;
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0 || type != SOCK_SEQPACKET ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.pid != ::getppid())
    return {-1, nullptr};
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for the service's own children
  return {fd, nullptr};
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
  Registry reg;
  if (Perr e = reg.Open(clean)) return {nullptr, e};
  return {std::unique_ptr<Service_manager>(new Service_manager(clean)), nullptr};
}

std::pair<std::unique_ptr<Service_handle>, Perr> Service_manager::Open_service(const std::string& name) {
  Registry reg;
  if (Perr e = open_locked(reg, dir_)) return {nullptr, e};
  auto [rec, e] = load(reg, name);
  if (e) return {nullptr, e};
  if (!rec) return {nullptr, not_exist()};
  return {std::make_unique<Service_handle>(dir_, rec->config.name), nullptr};
}

std::pair<std::unique_ptr<Service_handle>, Perr> Service_manager::Create_service(const Service_config& config) {
  if (!usable_name(config.name)) return {nullptr, Make_perr("The name is not a valid service name.")};
  if (!config.account.empty() && ::getpwnam(config.account.c_str()) == nullptr)
    return {nullptr, Make_perr("The account " + config.account + " does not exist.")};
  if (config.start_type != SERVICE_AUTO_START && config.start_type != SERVICE_DEMAND_START)
    return {nullptr, Make_perr("The start type is not valid.")};
  if (Split_command_line(config.command_line).empty()) return {nullptr, Make_perr("The command line is empty.")};
  sockaddr_un a;
  const std::string control = dir_ + "/" + file_name(config.name, CONTROL_SUFFIX);
  if (!fill_address(a, control)) return {nullptr, socket_path_too_long(control)};
  if (Perr e = make_directories(dir_)) return {nullptr, e};
  Registry reg;
  if (Perr e = open_locked(reg, dir_)) return {nullptr, e};
  auto [old, e] = load(reg, config.name);
  if (e) return {nullptr, e};
  if (old) {
    if (old->delete_pending) return {nullptr, marked_for_deletion()};
    return {nullptr, Make_perr("The specified service already exists.")};
  }
  Service_record r;
  r.config = config;
  if (Perr we = reg.Write(r)) return {nullptr, we};
  return {std::make_unique<Service_handle>(dir_, config.name), nullptr};
}

std::pair<Service_record, Perr> Service_handle::Record() {
  Registry reg;
  if (Perr e = open_locked(reg, dir_)) return {{}, e};
  auto [rec, e] = load(reg, name_);
  if (e) return {{}, e};
  if (!rec) return {{}, not_exist()};
  return {*rec, nullptr};
}

Perr Service_handle::Set_description(const std::string& description) {
  Registry reg;
  if (Perr e = open_locked(reg, dir_)) return e;
  auto [rec, e] = reg.Read(name_);
  if (e) return e;
  if (!rec) return not_exist();
  rec->description = description;
  return reg.Write(*rec);
}

Perr Service_handle::Delete() {
  Registry reg;
  if (Perr e = open_locked(reg, dir_)) return e;
  auto [rec, e] = load(reg, name_);
  if (e) return e;
  if (!rec) return not_exist();
  if (rec->pid != 0) {
    if (rec->delete_pending) return marked_for_deletion();
    rec->delete_pending = true;
    return reg.Write(*rec);
  }
  return reg.Remove(file_name(name_, RECORD_SUFFIX));
}

Perr Service_handle::Start() {
  Registry reg;
  if (Perr e = open_locked(reg, dir_)) return e;
  auto [found, e] = load(reg, name_);
  if (e) return e;
  if (!found) return not_exist();
  Service_record rec = *found;
  if (rec.delete_pending) return marked_for_deletion();
  if (rec.pid != 0) return Make_perr("An instance of the service is already running.");
  std::vector<std::string> argv = Split_command_line(rec.config.command_line);
  if (argv.empty() || !Is_absolute_path(argv[0])) return Make_perr("The registered program is not an absolute path.");
  if (!rec.config.account.empty() && ::geteuid() != 0) {
    const passwd* pw = ::getpwnam(rec.config.account.c_str());
    if (pw == nullptr) return Make_perr("The account " + rec.config.account + " does not exist.");
    if (pw->pw_uid != ::geteuid())
      return Make_perr("the service runs as the account " + rec.config.account +
                       ", and only root can start a process as another account");
  }
  if (Perr pe = check_program(argv[0], rec.config.account)) return pe;
  sockaddr_un a;
  const std::string control = reg.Path(file_name(name_, CONTROL_SUFFIX));
  if (!fill_address(a, control)) return socket_path_too_long(control);
  // Where this start's output will begin.
  rec.output_from = 0;
  {
    auto [out, oe] = reg.Read_output(name_);
    if (oe) return oe;
    struct stat st;
    if (out >= 0 && ::fstat(out, &st) == 0) rec.output_from = static_cast<uint64_t>(st.st_size);
    if (out >= 0) ::close(out);
  }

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
    drop_variables();  // the service inherits the environment without them
    Monitor(dir_, rec).Run(argv, 3);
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
  rec.ready = false;
  return reg.Write(rec);
}

std::pair<std::string, Perr> Service_handle::Last_output_line() {
  constexpr uint64_t TAIL = 4096;
  Registry reg;
  if (Perr e = open_locked(reg, dir_)) return {"", e};
  auto [rec, e] = load(reg, name_);
  if (e) return {"", e};
  if (!rec) return {"", not_exist()};
  auto [fd, oe] = reg.Read_output(name_);
  if (oe || fd < 0) return {"", oe};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return {"", errno_perr("stat", reg.Path(file_name(name_, OUTPUT_SUFFIX)), errno)};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t from = std::max(rec->output_from, size > TAIL ? size - TAIL : 0);
  if (from >= size) return {"", nullptr};
  std::string text(size - from, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", errno_perr("read", reg.Path(file_name(name_, OUTPUT_SUFFIX)), errno)};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t nl = text.rfind('\n');
  return {nl == std::string::npos ? text : text.substr(nl + 1), nullptr};
}

std::pair<Service_status, Perr> Service_handle::Query() {
  auto [rec, e] = Record();
  return {rec.status, e};
}

std::pair<Service_status, Perr> Service_handle::Control(uint32_t code) {
  auto [rec, e] = Record();
  if (e) return {{}, e};
  if (rec.pid == 0 || rec.status.state == SERVICE_STOPPED) return {rec.status, not_active()};
  if (!control_accepted(code, rec.status.accepts)) return {rec.status, Make_perr(refusal_text(rec.status.accepts))};
  const std::string path = dir_ + "/" + file_name(name_, CONTROL_SUFFIX);
  sockaddr_un a;
  if (!fill_address(a, path)) return {rec.status, socket_path_too_long(path)};
  // Only the monitor's socket is spoken to, never what a link points at.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {rec.status, cannot_accept()};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {rec.status, Make_perr(std::strerror(errno))};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {rec.status, cannot_accept()};
  // The monitor waits at most 45 s for the service to take the request,
  // then CONTROL_SETTLE_MS for it to settle.
  set_timeout(fd, 45 + CONTROL_SETTLE_MS / 1000 + 10);
  send_text(fd, "C " + std::to_string(code) + "\n");
  auto line = read_line(fd);
  if (!line || line->size() < 2) return {rec.status, Make_perr("The service did not answer the control request.")};
  if ((*line)[0] == 'E') return {rec.status, Make_perr(line->substr(2))};
  Service_status answered;
  if (!parse_status(*line, answered))
    return {rec.status, Make_perr("The service did not answer the control request.")};
  return {answered, nullptr};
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
  auto [fd, e] = service_channel();
  if (e) return {false, e};
  return {fd < 0, nullptr};
}

namespace {

// The channel of a running service, for Report_service_ready, and whether
// the report was asked for (perhaps before the channel was open) and sent.
std::mutex ready_mu;
int ready_chan = -1;
bool ready_asked = false, ready_sent = false;

// With ready_mu held.
void send_ready_if_asked() {
  if (ready_chan >= 0 && ready_asked && !ready_sent) {
    send_text(ready_chan, "R");
    ready_sent = true;
  }
}

}  // namespace

void Report_service_ready() {
  std::lock_guard lk(ready_mu);
  ready_asked = true;
  send_ready_if_asked();
}

Perr Run_service(const std::string& name, const Service_handler& handler) {
  const Perr not_started = Make_perr("The service process was not started by the service manager.");
  auto [chan, ce] = service_channel();
  if (ce) return ce;
  if (chan < 0) return not_started;
  // The monitor answers the hello at once; a dead one is no service manager.
  set_timeout(chan, 30);
  send_text(chan, "H " + name);
  std::string m;
  if (receive_message(chan, true, m) != Received::MESSAGE) return not_started;
  if (m.compare(0, 2, "E ") == 0) return Make_perr(m.substr(2));
  if (m != "O") return not_started;
  {
    std::lock_guard lk(ready_mu);
    ready_chan = chan;
    send_ready_if_asked();
  }

  std::mutex mu;
  Service_status current{SERVICE_START_PENDING, 0, 0, 0};
  Change_request_queue requests;
  Status_queue status([&](const Service_status& st) {
    {
      std::lock_guard lk(mu);
      current = st;
    }
    send_text(chan, status_message(st));
  });
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return Make_perr(std::strerror(errno));
  std::thread task([&] {
    (void)handler({}, requests, status);
    requests.Close();
    write_all(wake[1], "x");
  });
  bool open = true;
  for (;;) {
    pollfd p[2] = {{wake[0], POLLIN, 0}, {open ? chan : -1, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents != 0) break;
    if (p[1].revents == 0) continue;
    const Received got = receive_message(chan, false, m);
    if (got == Received::CLOSED) open = false;  // the monitor is gone: nobody controls us
    uint32_t code = 0;
    if (got != Received::MESSAGE || !parse_control(m, code)) continue;
    Service_status st;
    {
      std::lock_guard lk(mu);
      st = current;
    }
    if (!control_accepted(code, st.accepts))
      send_text(chan, std::string("E ") + refusal_text(st.accepts));
    else if (!requests.Send(Change_request{code, 0, 0, st}, 30000))
      send_text(chan, "E The service did not take the control request in time.");
    else
      send_text(chan, "T");
  }
  task.join();
  ::close(wake[0]);
  ::close(wake[1]);
  {
    std::lock_guard lk(ready_mu);
    ready_chan = -1;
  }
  send_text(chan, status_message(Service_status{}));
  return nullptr;
}

}  // namespace platform

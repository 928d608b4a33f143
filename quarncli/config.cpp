// Settings of the client: defaults, the configuration file, the model file.
#include "quarncli/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <toml++/toml.h>
#include <vector>

#include "platform/files.h"
#include "platform/stream.h"
#include "quarn/sprintf.h"
#include "quarncli/output.h"

namespace quarncli {

const Config g_cfg_default = {
    Remote_server_t{"127.0.0.1:7777"},
    Login_t{"", "", ""},
    Presentation_t{"utf-8", "NULL", 30, 3, 0, 0, true, false},
    Internal_t{20},
};

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One field of a section: its key (lower case) and where the value goes.
struct Field_ref {
  const char* key;
  std::string* text = nullptr;
  int64_t* integer = nullptr;
  bool* boolean = nullptr;
};

std::vector<Field_ref> Fields_of(std::string_view section, Config& c) {
  if (section == "remote_server") return {{"address", &c.Remote_server.Address}};
  if (section == "login") {
    return {{"login_name", &c.Login.Login_name},
            {"password", &c.Login.Password},
            {"default_database", &c.Login.Default_database}};
  }
  if (section == "presentation") {
    auto& p = c.Presentation;
    return {{"file_encoding", &p.File_encoding},
            {"null_string", &p.Null_string},
            {"width_limit", nullptr, &p.Width_limit},
            {"fractional_second", nullptr, &p.Fractional_second},
            {"print_mode", nullptr, &p.Print_mode},
            {"error_level", nullptr, &p.Error_level},
            {"error_wrap", nullptr, nullptr, &p.Error_wrap},
            {"color", nullptr, nullptr, &p.Color}};
  }
  if (section == "internal") return {{"keepalive_interval", nullptr, &c.Internal.Keepalive_interval}};
  return {};
}

const char* Type_name(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

struct Undecoded {
  toml::source_position at;
  std::string key;
};

// Every key below node, with its dotted path, as not decoded.
void Collect_all(const toml::node& node, const std::string& path, std::vector<Undecoded>& out) {
  out.push_back({node.source().begin, path});
  if (const auto* t = node.as_table()) {
    for (const auto& [k, v] : *t) Collect_all(v, path + "." + std::string(k.str()), out);
  }
}

// The type error of one field: the value itself is never shown (it may be
// a password).
Failure Type_error(std::string_view path, const std::string& key, const char* want,
                   const toml::node& v) {
  auto at = v.source().begin;
  return platform::Make_perr(quarn::Sprintf(
      "toml: %s: line %d (%s): incompatible types: TOML value has type %s; destination has type %s",
      std::string(path), static_cast<int64_t>(at.line), key, Type_name(v.type()), want));
}

std::string Octal_mode(uint32_t mode) {
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mode & 07777, 8);
  (void)ec;
  std::string digits(buf, end);
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// What Open_and_stat found: the file open, a failure to open it, or a
// link at the name that another account put there (its owner).
struct Opened {
  platform::File file;
  platform::Sys_err err;
  std::optional<uid_t> foreign_link;
};

// Opens the file at path for reading, and what it is (its owner and mode,
// from the descriptor opened).  Opened without waiting, so that a FIFO put
// at the name holds nothing up before it is judged.  A symbolic link at
// the name is followed only when it belongs to the reader or root: whoever
// put it chose the file read, and what the file's owner and mode say of a
// root file (or of a device such as /dev/zero, read without end) is no
// word on who chose it.  The link is judged on itself, taken as it stands
// (O_PATH), and its text read from that descriptor, so a link swapped in
// after the look is never followed.  A descriptor's link in /proc
// (/dev/fd/N, /dev/stdin, the pipe of a process substitution) names no
// path to walk: it is opened as the kernel follows it, from the directory
// that holds it, where only the kernel makes links (each its process's
// account's, judged as any link).
Opened Open_and_stat(const std::string& path, struct stat& st) {
  const uid_t me = ::geteuid();
  auto failed = [&](const char* op, int errnum) {
    return Opened{platform::File(), platform::Make_sys_err(op, path, errnum), {}};
  };
  auto opened = [&](int fd) {
    platform::File f(fd, path);
    if (::fstat(fd, &st) != 0) return failed("fstat", errno);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return failed("fcntl", errno);
    return Opened{std::move(f), platform::Sys_err{}, {}};
  };
  auto open_retry = [](int dir, const std::string& name, int flags) {
    int fd;
    do {
      fd = ::openat(dir, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  constexpr int READ = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  std::string at = path;
  for (int links = 0;; links++) {
    const int fd = open_retry(AT_FDCWD, at, READ | O_NOFOLLOW);
    if (fd >= 0) return opened(fd);
    if (errno != ELOOP || links >= 40) return failed("open", errno);
    // A link at the last element (ELOOP under O_NOFOLLOW), or a loop on
    // the way, which fails here too.
    const int lfd = open_retry(AT_FDCWD, at, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (lfd < 0) return failed("open", errno);
    platform::File link(lfd, at);
    struct stat lst {};
    if (::fstat(lfd, &lst) != 0) return failed("fstat", errno);
    if (!S_ISLNK(lst.st_mode)) continue;  // swapped since the first look: look again
    if (lst.st_uid != me && lst.st_uid != 0) return Opened{platform::File(), platform::Sys_err{}, lst.st_uid};
    const int dfd = open_retry(AT_FDCWD, platform::Dir_part(at), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return failed("open", errno);
    platform::File dir(dfd, platform::Dir_part(at));
    struct statfs fs {};
    if (::fstatfs(dfd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      const std::string base = platform::Base_name(at);
      struct stat again {};
      if (::fstatat(dfd, base.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) return failed("fstat", errno);
      if (again.st_uid != me && again.st_uid != 0)
        return Opened{platform::File(), platform::Sys_err{}, again.st_uid};
      const int pfd = open_retry(dfd, base, READ);
      if (pfd < 0) return failed("open", errno);
      return opened(pfd);
    }
    std::string text(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t k = ::readlinkat(lfd, "", text.data(), text.size());
    if (k < 0) return failed("readlink", errno);
    if (static_cast<size_t>(k) >= text.size()) return failed("readlink", ENAMETOOLONG);
    text.resize(static_cast<size_t>(k));
    at = platform::Is_absolute_path(text) ? text : platform::Dir_part(at) + "/" + text;
  }
}

// The file decides which server the login and its password go to, so only
// its reader or root may have written it, or put the link at its name:
// one that belongs to another account, or (a regular file) that its group
// or others may write, is refused.  The working directory is looked in
// first, and anyone may put a file in a shared one such as /tmp.
// foreign_link: the owner of another account's link at the name.
Failure Judge_writer(const std::string& path, const struct stat& st, std::optional<uid_t> foreign_link) {
  const uid_t me = ::geteuid();
  const bool here = !platform::Is_absolute_path(path);
  const std::string where = here ? path + " (in the working directory)" : path;
  const std::string mends = std::string(here ? "run in another directory, " : "") +
                            "name a file of yours with -config, or run with -noconfig";
  if (foreign_link) {
    return platform::Make_perr(quarn::Sprintf(
        "config file %s is a symbolic link that belongs to another account (uid %d), which could make it "
        "lead to a file naming any server and have your password sent there: %s",
        where, static_cast<int64_t>(*foreign_link), mends));
  }
  if (st.st_uid != me && st.st_uid != 0) {
    return platform::Make_perr(quarn::Sprintf(
        "config file %s belongs to another account (uid %d), which could make it name any server and have "
        "your password sent there: %s",
        where, static_cast<int64_t>(st.st_uid), mends));
  }
  if (S_ISREG(st.st_mode) && (st.st_mode & 022) != 0) {
    return platform::Make_perr(quarn::Sprintf(
        "config file %s may be changed by its group or by other accounts (mode %s), which could make it name "
        "any server and have your password sent there: restrict it with \"chmod go-w %s\" (\"chmod 600 %s\" "
        "if it holds a password), or run with -noconfig",
        where, Octal_mode(static_cast<uint32_t>(st.st_mode)), path, path));
  }
  return nullptr;
}

}  // namespace

Failure Decode_configuration(std::string_view text, std::string_view path, Config& cfg,
                             bool* has_password) {
  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    auto at = e.source().begin;
    return platform::Make_perr(quarn::Sprintf("toml: %s: line %d, column %d: %s", std::string(path),
                                              static_cast<int64_t>(at.line),
                                              static_cast<int64_t>(at.column),
                                              std::string(e.description())));
  }

  std::vector<Undecoded> undecoded;
  for (const auto& [sk, sv] : doc) {
    const std::string section_key(sk.str());
    Config probe;
    const std::string section = Lower(section_key);
    if (Fields_of(section, probe).empty() || !sv.is_table()) {
      Collect_all(sv, section_key, undecoded);
      continue;
    }
    auto fields = Fields_of(section, cfg);
    for (const auto& [k, v] : *sv.as_table()) {
      const std::string key(k.str());
      const std::string dotted = section_key + "." + key;
      const std::string lower = Lower(key);
      auto f = std::find_if(fields.begin(), fields.end(),
                            [&](const Field_ref& r) { return lower == r.key; });
      if (f == fields.end()) {
        Collect_all(v, dotted, undecoded);
        continue;
      }
      if (f->text) {
        const auto* s = v.as_string();
        if (!s) return Type_error(path, dotted, "string", v);
        *f->text = s->get();
        if (has_password && lower == "password") *has_password = true;
      } else if (f->integer) {
        const auto* i = v.as_integer();
        if (!i) return Type_error(path, dotted, "integer", v);
        *f->integer = i->get();
      } else {
        const auto* b = v.as_boolean();
        if (!b) return Type_error(path, dotted, "boolean", v);
        *f->boolean = b->get();
      }
    }
  }

  if (!undecoded.empty()) {
    std::stable_sort(undecoded.begin(), undecoded.end(), [](const Undecoded& a, const Undecoded& b) {
      return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
    });
    std::string list = "[";
    for (size_t i = 0; i < undecoded.size(); i++) {
      if (i) list += ' ';
      list += quarn::Sprintf("%q", undecoded[i].key);
    }
    list += ']';
    Log_entry(quarn::Sprintf("Undecoded keys in config file %s: %s\n", std::string(path), list));
  }
  return nullptr;
}

std::pair<std::string, Failure> get_home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return {home, nullptr};
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return {"", platform::Errno_perr("user: Current", rc)};
  if (!found || !pw.pw_dir || !*pw.pw_dir) {
    return {"", platform::Make_perr(quarn::Sprintf("user: Current: no home directory for uid %d",
                                                   static_cast<int64_t>(::getuid())))};
  }
  return {pw.pw_dir, nullptr};
}

std::pair<std::unique_ptr<Config>, Failure> Read_configuration_file(std::string_view name_in) {
  auto cfg = std::make_unique<Config>(g_cfg_default);
  std::string name = name_in.empty() ? std::string(DEFAULT_CONFIG_NAME) : std::string(name_in);

  std::string path = name;
  struct stat st {};
  Opened opened = Open_and_stat(path, st);
  if (opened.err && !platform::Is_absolute_path(name) && opened.err.Is_not_exist()) {
    auto [home, herr] = get_home_directory();
    if (herr) return {nullptr, herr};
    path = platform::Join_path({home, name});
    opened = Open_and_stat(path, st);
    if (opened.err && opened.err.Is_not_exist()) {
      Log_entry(opened.err.Text());
      Verboseln("no config file has been loaded");
      return {std::move(cfg), nullptr};
    }
  }
  if (opened.err) return {nullptr, opened.err.err};
  if (Failure f = Judge_writer(path, st, opened.foreign_link)) return {nullptr, f};
  auto [text, rerr] = platform::Read_whole_file(opened.file);
  if (rerr) return {nullptr, rerr.err};

  Verbosef("config file %s has been loaded\n", path);
  bool has_password = false;
  if (Failure f = Decode_configuration(text, path, *cfg, &has_password)) return {nullptr, f};

  // A password is a secret: the file that holds it must be the owner's
  // alone.
  if (has_password) {
    const auto mode = static_cast<uint32_t>(st.st_mode);
    if ((mode & 077) != 0) {
      return {nullptr, platform::Make_perr(quarn::Sprintf(
                           "config file %s holds a password and others may read it (mode %s): "
                           "restrict it with \"chmod 600 %s\", or give the password with "
                           "QUARN_PASSWORD or at the prompt",
                           path, Octal_mode(mode), path))};
    }
  }
  return {std::move(cfg), nullptr};
}

std::string Config_model() {
  const auto& d = g_cfg_default;
  auto line = [](std::string_view key, const std::string& value, std::string_view comment) {
    return quarn::Sprintf("    %-20s= %-18s # %s\n", std::string(key), value, std::string(comment));
  };
  auto str = [](const std::string& s) { return quarn::Sprintf("%q", s); };
  auto num = [](int64_t v) { return quarn::Sprintf("%d", v); };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  const auto& p = d.Presentation;
  std::string m = "\n";
  m += "# ~/quarncli.conf: the usual name and place of this file, in your home directory.\n";
  m += "# Configuration of the quarncli client, written in TOML.\n";
  m += "# TOML is described at https://toml.io/en/\n";
  m += "\n[remote_server]\n";
  m += line("address", str(d.Remote_server.Address), "server address: host, or host:port");
  m += "\n[login]\n";
  m += line("login_name", str("sa"), "login name");
  m += line("password", str("plumwire"),
            "password of the login: keep this file readable by you only (chmod 600 ~/quarncli.conf)");
  m += quarn::Sprintf("    # %-18s= %-18s # %s\n", std::string("default_database"), str("mydb"),
                      std::string("database used after login; the login's default database when not set"));
  m += "\n[presentation]\n";
  m += line("file_encoding", str(p.File_encoding),
            "encoding of script files and of the query string, e.g. iso-8859-1, windows-1252");
  m += line("null_string", str(p.Null_string),
            "text displayed by SELECT for NULL values; a symbol such as \"\xE2\x88\x85\" is an alternative");
  m += line("width_limit", num(p.Width_limit), "column width limit, for VARBINARY and VARCHAR only");
  m += line("fractional_second", num(p.Fractional_second),
            "number of fractional second digits, for TIME and DATETIME only");
  m += line("print_mode", num(p.Print_mode), "PRINT mode for multiple values. 0: normal, 1: column aligned");
  m += line("error_level", num(p.Error_level),
            "0: normal error display, 1: more error info, 2: also print stacktrace");
  m += line("error_wrap", flag(p.Error_wrap), "if true, error message is printed in a new line");
  m += line("color", flag(p.Color), "errors are displayed in red");
  m += "\n[internal]\n";
  m += line("keepalive_interval", num(d.Internal.Keepalive_interval),
            "keepalive messages sending rate, in seconds");
  return m;
}

}  // namespace quarncli

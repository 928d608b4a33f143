#include "quarn_server/instance_trust.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/anchored_files.h"
#include "platform/files.h"
#include "platform/ownership.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"

namespace quarn_server {

namespace {

// The server's own files directly in the instance directory (rule 1).
constexpr const char* OWN_FILES[] = {
    quarn::INSTANCE_LOCK_FILE, "master.db", "master.db-journal", "master.db-wal", "master.db-shm", "version",
    "listener_address.cfg",
};
// The server's own directories, checked with all they hold (rule 1).
constexpr const char* OWN_TREES[] = {"data", "index", "journals", "logging", "tempdir"};
// The file statements' directories: real directories, anyone's (rule 2).
constexpr const char* SHARED_AREAS[] = {"bulkdir", "dumpdir"};

std::string octal_mode(uint32_t mode) {
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, mode >>= 3) s[static_cast<size_t>(i)] = static_cast<char>('0' + (mode & 7));
  return s;
}

// "nobody (uid 65534)", or "uid 65534" for an id without a name.
std::string account(uint32_t uid) {
  const std::string name = platform::Account_name(uid);
  const std::string id = "uid " + std::to_string(uid);
  return name.empty() ? id : name + " (" + id + ")";
}

// The name a chown takes: the account's, else its id.
std::string chown_name(uint32_t uid) {
  const std::string name = platform::Account_name(uid);
  return name.empty() ? std::to_string(uid) : name;
}

// `"<path>" is a <kind> of <owner>, mode <mode>`
std::string described(const std::string& shown, const platform::Entry_status& st) {
  return quarn::Sprintf("\"%s\" is a %s of %s, mode %s", shown, st.kind_text, account(st.uid), octal_mode(st.mode));
}

// Who may write it besides its owner, "" when nobody.
std::string other_writers(const platform::Entry_status& st) {
  if (st.Writable_by_group() && st.Writable_by_others()) return "its group and all other accounts";
  if (st.Writable_by_group()) return "its group";
  if (st.Writable_by_others()) return "all other accounts";
  return "";
}

// The text as one word of a POSIX shell: as it stands when it holds only
// characters that no shell takes as special, else in single quotes.
std::string shell_word(const std::string& text) {
  bool plain = !text.empty();
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::string_view("/._-+,:@%=").find(c) != std::string_view::npos))
      plain = false;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The shell command that makes the instance directory private, and the
// server's account's when `owner` is not empty: the directory itself, then
// each of its entries with all they hold, bulkdir and dumpdir aside (they
// may be shared); a link is never followed (chmod -R and chown -R follow
// none beneath the entries they are given; find gives them none), and the
// directory is closed to others before its entries are looked at.  The
// directory keeps its search bits (-install leaves a 0755 one 0711), so
// that the accounts who share bulkdir and dumpdir still reach them.
std::string private_mend(const std::string& dir, const std::string& owner) {
  const std::string d = shell_word(dir);
  const std::string o = shell_word(owner);
  std::string cmd;
  if (!owner.empty()) cmd += "chown " + o + " " + d + " && ";
  cmd += "chmod go-rw " + d + " && find " + d + " -mindepth 1 -maxdepth 1 ! -name bulkdir ! -name dumpdir ! -type l";
  if (!owner.empty()) cmd += " -exec chown -R " + o + " {} +";
  return cmd + " -exec chmod -R go-rwx {} +";
}

// A group or other read bit.
bool readable_by_others(const platform::Entry_status& st) { return (st.mode & 044) != 0; }

enum class Expected : uint8_t { DIRECTORY, FILE, EITHER };

class Trust_check {
 public:
  explicit Trust_check(std::string dir) : dir_(std::move(dir)), euid_(platform::Effective_user_id()) {}

  // The first refusal, else the warning of what others can read.
  Instance_trust Run(bool install) {
    if (!check(install)) return {refusal_, ""};
    if (install || readable_ == 0) return {};
    const std::string which =
        readable_ == 1 ? std::string("one of its files and directories (bulkdir and dumpdir aside) has")
                       : quarn::Sprintf("%d of its files and directories (bulkdir and dumpdir aside) have", readable_);
    return {"", quarn::Sprintf("instance directory \"%s\" can be read by other accounts: %s a group or other read "
                               "bit; the first: %s. The server starts; to make the instance private, run: %s",
                               dir_, which, first_readable_, private_mend(dir_, ""))};
  }

 private:
  bool check(bool install) {
    auto [top, e] = platform::Open_directory(".");
    if (e) return unreadable(e);
    auto [st, se] = platform::Status_of(top);
    if (se) return unreadable(se);
    instance_owner_ = st.uid;
    if (!owned(st, ".", Expected::DIRECTORY)) return false;
    // -install: the directory to initialise, and a lock file in it.
    if (install) return own_file(top, quarn::INSTANCE_LOCK_FILE);
    for (const char* name : OWN_FILES)
      if (!own_file(top, name)) return false;
    for (const char* name : OWN_TREES)
      if (!own_tree(top, name, name)) return false;
    for (const char* name : SHARED_AREAS)
      if (!shared_area(top, name)) return false;
    return true;
  }

  std::string shown(const std::string& rel) const { return rel == "." ? dir_ : platform::Join_path({dir_, rel}); }

  std::string head() const { return quarn::Sprintf("instance directory \"%s\" is not trusted: ", dir_); }

  bool unreadable(const platform::Sys_err& e) {
    refusal_ = quarn::Sprintf("instance directory \"%s\" cannot be read: %s", dir_, e.Text());
    return false;
  }

  // An owner or a mode: the mend gives the instance to the server's
  // account only when an owner is wrong, and makes it private (rule 5).
  bool refuse_ownership(const std::string& rel, const platform::Entry_status& st, const std::string& wrong,
                        bool owner_wrong) {
    const std::string other_owner =
        instance_owner_ == euid_ || !owner_can_make_private()
            ? ""
            : "run the server as the account that owns the directory, " + account(instance_owner_) +
                  ", after running as that account: " + private_mend(dir_, "") + "; or ";
    // Only root may give another account's files to the server's account.
    const char* runner = owner_wrong && euid_ != 0 ? "have root " : "";
    refusal_ = head() + described(shown(rel), st) + ": " + wrong +
               quarn::Sprintf(". The server serves only an instance directory that no other account can change; to "
                              "make this one %s, %s%srun: %s",
                              owner_wrong ? "its own and private" : "private", other_owner, runner,
                              private_mend(dir_, owner_wrong ? chown_name(euid_) : ""));
    return false;
  }

  // Whether the account that owns the instance directory could run the
  // chmod part of the mend itself (rule 5): it owns the directory and every
  // entry the command changes (all but bulkdir, dumpdir and links, which
  // chmod -R leaves alone), and may list each directory among them.  An
  // instance that an older build, run as root, made in a directory of the
  // user's holds root's files: the chmod run as that user stops at them.
  // Asked only for a refusal; anything that cannot be looked at, or lies
  // deeper than any instance goes, says no.
  bool owner_can_make_private() {
    auto [top, e] = platform::Open_directory(".");
    if (e) return false;
    auto [st, se] = platform::Status_of(top);
    if (se || st.uid != instance_owner_ || (st.mode & 0500) != 0500) return false;
    return owned_beneath(top, 0);
  }

  // The same for what `dir` holds, `depth` levels below the instance
  // directory (bulkdir and dumpdir aside at the top).
  bool owned_beneath(const platform::File& dir, int depth) {
    if (depth > MAX_MEND_DEPTH) return false;
    auto [names, le] = platform::List_directory(dir);
    if (le) return false;
    for (const std::string& entry : names) {
      if (depth == 0 && std::find(std::begin(SHARED_AREAS), std::end(SHARED_AREAS), entry) != std::end(SHARED_AREAS))
        continue;
      auto [st, e] = platform::Status_at(dir, entry);
      if (e) return false;
      if (st.kind == platform::File_kind::NOT_FOUND || st.kind == platform::File_kind::SYMLINK) continue;
      if (st.uid != instance_owner_) return false;
      if (st.kind != platform::File_kind::DIRECTORY) continue;
      if ((st.mode & 0500) != 0500) return false;
      auto [sub, oe] = platform::Open_subdirectory_at(dir, entry);
      if (oe || !owned_beneath(sub, depth + 1)) return false;
    }
    return true;
  }

  bool refuse_kind(const std::string& rel, const platform::Entry_status& st, const std::string& wrong,
                   const char* mend) {
    refusal_ = head() + described(shown(rel), st) + ": " + wrong +
               ". The server follows no link and opens no FIFO, socket, device or file of several names in its "
               "instance directory: " +
               mend + ".";
    return false;
  }

  // Rule 1 for one entry already looked at.
  bool owned(const platform::Entry_status& st, const std::string& rel, Expected expected) {
    using platform::File_kind;
    const bool dir_ok = expected != Expected::FILE && st.kind == File_kind::DIRECTORY;
    const bool file_ok = expected != Expected::DIRECTORY && st.kind == File_kind::REGULAR;
    if (!dir_ok && !file_ok) {
      if (expected == Expected::DIRECTORY)
        return refuse_kind(rel, st, "a directory is expected there", "put the real directory at that name");
      if (expected == Expected::FILE)
        return refuse_kind(rel, st, "a regular file is expected there",
                           "put the real file at that name, or remove it");
      return refuse_kind(rel, st, "only directories and regular files belong there",
                         "put the real directory or file at that name, or remove it");
    }
    if (st.uid != euid_)
      return refuse_ownership(rel, st, quarn::Sprintf("this server runs as %s", account(euid_)), true);
    if (const std::string writers = other_writers(st); !writers.empty())
      return refuse_ownership(rel, st, "it can be changed by " + writers, false);
    if (file_ok && st.links != 1)
      return refuse_kind(rel, st, quarn::Sprintf("it has %d names, which may lie anywhere on its file system",
                                                  static_cast<int64_t>(st.links)),
                         "put a copy of one name there");
    if (readable_by_others(st) && readable_++ == 0) first_readable_ = described(shown(rel), st);
    return true;
  }

  bool own_file(const platform::File& top, const std::string& name) {
    auto [st, e] = platform::Status_at(top, name);
    if (e) return unreadable(e);
    if (st.kind == platform::File_kind::NOT_FOUND) return true;
    return owned(st, name, Expected::FILE);
  }

  // A directory of the server's and everything beneath it.
  bool own_tree(const platform::File& parent, const std::string& name, const std::string& rel) {
    auto [st, e] = platform::Status_at(parent, name);
    if (e) return unreadable(e);
    if (st.kind == platform::File_kind::NOT_FOUND) return true;  // gone meanwhile, or never made
    if (!owned(st, rel, Expected::DIRECTORY)) return false;
    auto [dir, oe] = platform::Open_subdirectory_at(parent, name);
    if (oe && oe.Is_not_exist()) return true;
    if (oe) return unreadable(oe);
    // What was opened is what was looked at.
    auto [opened, ose] = platform::Status_of(dir);
    if (ose) return unreadable(ose);
    if (opened.id != st.id) return unreadable({platform::Make_perr(shown(rel) + " changed while it was checked"), 0});
    auto [names, le] = platform::List_directory(dir);
    if (le) return unreadable(le);
    for (const std::string& entry : names) {
      const std::string sub = platform::Join_path({rel, entry});
      auto [est, ee] = platform::Status_at(dir, entry);
      if (ee) return unreadable(ee);
      switch (est.kind) {
        case platform::File_kind::NOT_FOUND:
          continue;
        case platform::File_kind::DIRECTORY:
          if (!own_tree(dir, entry, sub)) return false;
          continue;
        default:
          if (!owned(est, sub, Expected::EITHER)) return false;
      }
    }
    return true;
  }

  // Rule 2: a real directory at the name, whoever owns it.
  bool shared_area(const platform::File& top, const std::string& name) {
    auto [st, e] = platform::Status_at(top, name);
    if (e) return unreadable(e);
    if (st.kind == platform::File_kind::NOT_FOUND || st.kind == platform::File_kind::DIRECTORY) return true;
    return refuse_kind(name, st, "a directory is expected there (its owner and mode are free, 1777 works)",
                       "put the real directory at that name");
  }

  // Levels below the instance directory that owner_can_make_private
  // looks through; the server's own trees are three deep.
  static constexpr int MAX_MEND_DEPTH = 64;

  std::string dir_;
  uint32_t euid_;
  uint32_t instance_owner_ = 0;
  std::string refusal_;
  int64_t readable_ = 0;        // entries others can read (rule 6)
  std::string first_readable_;  // the first of them, described
};

}  // namespace

Instance_trust Check_instance_directory(const std::string& dir, bool install) { return Trust_check(dir).Run(install); }

namespace {

constexpr const char* LOG_PLACE_RULE =
    "The log file is kept only where no other account can replace it: in directories of the server's account or of "
    "root, writable by no other account unless their sticky bit is set (as /tmp), reached through a link only when "
    "the link and the directory holding it belong to the server's account or to root and no other account can write "
    "that directory, sticky or not.";

// The walk of a log path, one element at a time where it stands (rules 7
// to 9); `refusal` is set at the first element that breaks them.
class Log_path_walk {
 public:
  Log_path_walk(platform::Directory_walk walk, bool follow_links)
      : walk_(std::move(walk)), follow_links_(follow_links), euid_(platform::Effective_user_id()) {}

  // Goes down the directories `elements`; those from the first missing one
  // on are left in `Missing()`, to be made.
  bool Walk(const std::vector<std::string_view>& elements) {
    if (!trusted_here()) return false;
    std::deque<std::string> pending(elements.begin(), elements.end());
    while (!pending.empty()) {
      std::string el = std::move(pending.front());
      pending.pop_front();
      if (el == ".") continue;
      if (el == "..") {  // only from a link's target: back up what was walked
        if (platform::Sys_err e = walk_.Descend("..")) return failed(e);
        continue;
      }
      auto [kind, e] = walk_.Enter_directory(el);
      if (e && e.Is_not_exist()) {
        pending.push_front(std::move(el));
        for (const std::string& m : pending)
          if (m == "..") return failed(e);  // as the kernel: nothing to go back up through
        missing_.assign(pending.begin(), pending.end());
        return true;
      }
      if (e) return failed(e);
      if (kind.empty()) {
        if (!trusted_here()) return false;
        continue;
      }
      const std::string at = platform::Join_path({walk_.Path(), el});
      auto [st, se] = platform::Status_at(walk_.Directory(), el);
      if (se) return failed(se);
      // Gone, or a directory, since it was first looked at: it changed
      // between the two looks (in a directory another account may write).
      // It is walked again as it now stands, within a bound.
      if (st.kind == platform::File_kind::NOT_FOUND || st.kind == platform::File_kind::DIRECTORY) {
        if (++changes_ > MAX_CHANGES) return failed(platform::Make_sys_err("open", at, ESTALE));
        pending.push_front(std::move(el));
        continue;
      }
      if (st.kind != platform::File_kind::SYMLINK)
        return refuse(described(at, st) + ": the log file's directory must be a directory. " + LOG_PLACE_RULE);
      if (!follow_links_)
        return refuse(described(at, st) +
                      ": no link is followed below the instance's logging directory, which is the server's alone");
      if (!link_trusted(at, st)) return false;
      auto [target, te] = walk_.Link_target(el);
      if (te) return failed(te);
      if (!walk_.Count_link()) return failed(platform::Make_sys_err("open", at, ELOOP));
      if (target.empty()) return failed(platform::Make_sys_err("open", at, ENOENT));
      const std::vector<std::string_view> parts = platform::Split_path(target);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
      // An absolute target starts again at the root, judged as before.
      if (platform::Is_absolute_path(target)) {
        if (platform::Sys_err re = walk_.Descend("/")) return failed(re);
      }
    }
    return true;
  }

  // The file at the end: a regular file of the server's with one name, or
  // none yet (rule 9).
  bool File_trusted(const std::string& name) {
    if (!missing_.empty()) return true;
    const std::string at = platform::Join_path({walk_.Path(), name});
    auto [st, e] = platform::Status_at(walk_.Directory(), name);
    if (e) return failed(e);
    if (st.kind == platform::File_kind::NOT_FOUND) return true;
    std::string wrong;
    if (st.kind != platform::File_kind::REGULAR)
      wrong = "a regular file is expected there";
    else if (st.uid != euid_)
      wrong = "it belongs to another account than the server's, " + account(euid_);
    else if (st.links != 1)
      wrong = quarn::Sprintf("it has %d names", static_cast<int64_t>(st.links));
    if (wrong.empty()) return true;
    return refuse(described(at, st) + ": " + wrong +
                  ". The log file must be a regular file of the server's account with one name, or not exist yet (no "
                  "link is followed there).");
  }

  const platform::Directory_walk& Reached() const { return walk_; }
  std::vector<std::string>& Missing() { return missing_; }
  const std::string& Refusal() const { return refusal_; }

 private:
  bool refuse(const std::string& text) {
    refusal_ = "option -logpath: " + text;
    return false;
  }
  bool failed(const platform::Sys_err& e) { return refuse(e.Text()); }

  // The directory the walk stands in (rule 8).
  bool trusted_here() {
    auto [st, e] = platform::Status_of(walk_.Directory());
    if (e) return failed(e);
    if (st.uid != euid_ && st.uid != 0)
      return refuse(described(walk_.Path(), st) + ": it belongs to another account than the server's, " +
                    account(euid_) + ". " + LOG_PLACE_RULE);
    if (const std::string writers = other_writers(st); !writers.empty() && !st.Sticky())
      return refuse(described(walk_.Path(), st) + ": it can be changed by " + writers + ". " + LOG_PLACE_RULE);
    return true;
  }

  // The link `at` (`st`) in the directory the walk stands in (rule 8).
  bool link_trusted(const std::string& at, const platform::Entry_status& st) {
    auto [holder, e] = platform::Status_of(walk_.Directory());
    if (e) return failed(e);
    std::string wrong;
    if (st.uid != euid_ && st.uid != 0)
      wrong = "it belongs to another account than the server's, " + account(euid_);
    else if (const std::string writers = other_writers(holder); !writers.empty())
      wrong = quarn::Sprintf("the directory that holds it, \"%s\", can be changed by %s%s", walk_.Path(), writers,
                             holder.Sticky() ? " (sticky or not)" : "");
    if (wrong.empty()) return true;
    return refuse(described(at, st) + ": " + wrong + ", so the link is not followed. " + LOG_PLACE_RULE);
  }

  // Entries met changed between two looks, at most (as Directory_walk).
  static constexpr int MAX_CHANGES = 1000;

  platform::Directory_walk walk_;
  bool follow_links_;
  uint32_t euid_;
  std::vector<std::string> missing_;
  std::string refusal_;
  int changes_ = 0;
};

}  // namespace

Placed_log_file Place_log_file(const std::string& dir, const std::string& chosen, bool relative) {
  Placed_log_file placed;
  const std::string instance = platform::Clean_path(dir);
  const std::string logging = platform::Join_path({instance, "logging"});
  const std::string path = platform::Clean_path(chosen);  // ".." taken away first (rule 7)
  const bool below_logging = path != logging && platform::Path_is_within(path, logging);
  if (relative && !below_logging) {
    placed.refusal = quarn::Sprintf("option -logpath: a relative path is put under the instance's logging directory "
                                    "and must stay there: this one leads to \"%s\", outside \"%s\".",
                                    path, logging);
    return placed;
  }
  // Below logging, from the instance directory, the working directory
  // (its path's text is not looked up again); else from the root.
  std::string below = path;
  auto [walk, we] = below_logging ? platform::Directory_walk::At_working_directory(instance)
                                  : platform::Directory_walk::At_root();
  if (we) {
    placed.refusal = "option -logpath: " + we.Text();
    return placed;
  }
  if (below_logging) below = path.substr(instance.size() + (instance == "/" ? 0 : 1));
  Log_path_walk w(std::move(walk), !below_logging);
  const std::string name = platform::Base_name(path);
  const std::string parent = platform::Dir_part(below);
  if (!w.Walk(platform::Split_path(parent)) || !w.File_trusted(name)) {
    placed.refusal = w.Refusal();
    return placed;
  }
  // Held open for reading: listed, flushed and written in from here on.
  auto [reached, oe] = platform::Open_subdirectory_at(w.Reached().Directory(), ".");
  if (oe) {
    placed.refusal = "option -logpath: " + oe.Text();
    return placed;
  }
  reached.Rename_for_display(w.Reached().Path());
  placed.place.dir = std::move(reached);
  placed.place.missing = std::move(w.Missing());
  placed.place.name = name;
  std::string shown_dir = w.Reached().Path();
  for (const std::string& m : placed.place.missing) shown_dir = platform::Join_path({shown_dir, m});
  placed.place.shown = platform::Join_path({shown_dir, name});
  return placed;
}

}  // namespace quarn_server

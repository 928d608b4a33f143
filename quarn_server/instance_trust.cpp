#include "quarn_server/instance_trust.h"

#include <cstdint>
#include <string_view>
#include <utility>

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

enum class Expected : uint8_t { DIRECTORY, FILE, EITHER };

class Trust_check {
 public:
  explicit Trust_check(std::string dir) : dir_(std::move(dir)), euid_(platform::Effective_user_id()) {}

  // The first refusal, "" when everything looked at may be trusted.
  std::string Run(bool install) {
    auto [top, e] = platform::Open_directory(".");
    if (e) return cannot_read(e);
    auto [st, se] = platform::Status_of(top);
    if (se) return cannot_read(se);
    instance_owner_ = st.uid;
    if (!owned(st, ".", Expected::DIRECTORY)) return refusal_;
    // -install: the directory to initialise, and a lock file in it.
    if (install) {
      (void)own_file(top, quarn::INSTANCE_LOCK_FILE);
      return refusal_;
    }
    for (const char* name : OWN_FILES)
      if (!own_file(top, name)) return refusal_;
    for (const char* name : OWN_TREES)
      if (!own_tree(top, name, name)) return refusal_;
    for (const char* name : SHARED_AREAS)
      if (!shared_area(top, name)) return refusal_;
    return refusal_;
  }

 private:
  std::string shown(const std::string& rel) const { return rel == "." ? dir_ : platform::Join_path({dir_, rel}); }

  std::string head() const { return quarn::Sprintf("instance directory \"%s\" is not trusted: ", dir_); }

  std::string cannot_read(const platform::Sys_err& e) {
    refusal_ = quarn::Sprintf("instance directory \"%s\" cannot be read: %s", dir_, e.Text());
    return refusal_;
  }
  bool unreadable(const platform::Sys_err& e) {
    cannot_read(e);
    return false;
  }

  bool refuse_ownership(const std::string& rel, const platform::Entry_status& st, const std::string& wrong) {
    const std::string instance_owner = instance_owner_ == euid_ ? "" : ", " + account(instance_owner_);
    refusal_ = head() + described(shown(rel), st) + ": " + wrong +
               quarn::Sprintf(". The server serves only an instance directory that no other account can change: run "
                              "\"chown -R %s %s\" and \"chmod -R go-w %s\", or run the server as the account that "
                              "owns the directory%s.",
                              chown_name(euid_), dir_, dir_, instance_owner);
    return false;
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
      return refuse_ownership(rel, st, quarn::Sprintf("this server runs as %s", account(euid_)));
    if (const std::string writers = other_writers(st); !writers.empty())
      return refuse_ownership(rel, st, "it can be changed by " + writers);
    if (file_ok && st.links != 1)
      return refuse_kind(rel, st, quarn::Sprintf("it has %d names, which may lie anywhere on its file system",
                                                  static_cast<int64_t>(st.links)),
                         "put a copy of one name there");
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

  std::string dir_;
  uint32_t euid_;
  uint32_t instance_owner_ = 0;
  std::string refusal_;
};

}  // namespace

std::string Untrusted_instance_directory(const std::string& dir, bool install) { return Trust_check(dir).Run(install); }

Log_file_place Place_log_file(const std::string& dir, const std::string& chosen) {
  Log_file_place place;
  const std::string instance = platform::Clean_path(dir);
  const std::string logging = platform::Join_path({instance, "logging"});
  if (chosen != logging && platform::Path_is_within(chosen, logging)) {
    place.path = chosen.substr(instance.size() + (instance == "/" ? 0 : 1));
    return place;
  }
  const uint32_t euid = platform::Effective_user_id();
  auto [canonical_dir, ce] = platform::Canonical_path(platform::Dir_part(chosen));
  if (ce) {
    place.refusal = quarn::Sprintf("option -logpath: %s", ce.Text());
    return place;
  }
  auto refuse = [&](const std::string& shown, const platform::Entry_status& st, const std::string& wrong) {
    place.refusal = "option -logpath: " + described(shown, st) + ": " + wrong;
    return place;
  };
  // Every directory from the root down, as long as they exist: the ones
  // below are made by the server, its own.
  std::string at = "/";
  const auto elements = platform::Split_path(canonical_dir);
  for (size_t i = 0;; ++i) {
    auto [st, e] = platform::Status_of_path(at);
    if (e) {
      place.refusal = quarn::Sprintf("option -logpath: %s", e.Text());
      return place;
    }
    if (st.kind == platform::File_kind::NOT_FOUND) break;
    if (st.kind != platform::File_kind::DIRECTORY)
      return refuse(at, st, "the log file's directory must be a directory");
    const std::string writers = other_writers(st);
    if ((st.uid != euid && st.uid != 0) || (!writers.empty() && !st.Sticky()))
      return refuse(at, st,
                    (st.uid != euid && st.uid != 0 ? std::string("it belongs to another account than the server's, ") +
                                                         account(euid)
                                                   : "it can be changed by " + writers) +
                        ". The log file is kept only where no other account can replace it: in directories of the "
                        "server's account or of root, writable by no other account unless their sticky bit is set "
                        "(as /tmp).");
    if (i == elements.size()) break;
    at = platform::Join_path({at, elements[i]});
  }
  const std::string path = platform::Join_path({canonical_dir, platform::Base_name(chosen)});
  auto [st, e] = platform::Status_of_path(path);
  if (e) {
    place.refusal = quarn::Sprintf("option -logpath: %s", e.Text());
    return place;
  }
  if (st.kind != platform::File_kind::NOT_FOUND) {
    std::string wrong;
    if (st.kind != platform::File_kind::REGULAR)
      wrong = "a regular file is expected there";
    else if (st.uid != euid)
      wrong = "it belongs to another account than the server's, " + account(euid);
    else if (st.links != 1)
      wrong = quarn::Sprintf("it has %d names", static_cast<int64_t>(st.links));
    if (!wrong.empty())
      return refuse(path, st,
                    wrong + ". The log file must be a regular file of the server's account with one name, or not "
                            "exist yet (no link is followed there).");
  }
  place.path = path;
  return place;
}

}  // namespace quarn_server

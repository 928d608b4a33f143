#include "stmt/file_paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "dict/dict.h"
#include "platform/files.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"

namespace stmt {

using quarn::Err;

namespace {

Err path_error(const std::string& text) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_FILEPATH, quarn::ERROR_BATCH_ABORT, text);
}

platform::Sys_err reason_first(const platform::Sys_err& e) {
  if (!e) return e;
  return platform::Sys_err{platform::Make_perr(platform::Cause_first(e)), e.errnum};
}

bool in_chain(const std::vector<platform::File_id>& chain, const platform::File_id& id) {
  for (const platform::File_id& c : chain)
    if (c == id) return true;
  return false;
}

// Until the start-up says the server does not run as root.
std::atomic<bool> g_confined_to_instance{true};

constexpr const char* INSTANCE_AREAS[] = {"bulkdir", "dumpdir"};

// Confined: the directories that stand at bulkdir and dumpdir in the
// instance directory themselves (a link there is no area), whatever the
// parameters name.
bool in_instance_areas(const std::vector<platform::File_id>& chain) {
  for (const char* area : INSTANCE_AREAS) {
    auto [id, err] = platform::Identity_of_directory_at(area);
    if (!err && in_chain(chain, id)) return true;
  }
  return false;
}

// The elements of the directory `dir`, from the instance directory `cwd`
// (clean), when it is bulkdir, dumpdir or lies in them; empty otherwise.
std::vector<std::string> area_elements(const std::string& cwd, const std::string& dir) {
  std::string rel = platform::Clean_path(dir);
  if (platform::Is_absolute_path(rel)) {
    if (rel == cwd || !platform::Path_is_within(rel, cwd)) return {};
    rel = rel.substr(cwd == "/" ? 1 : cwd.size() + 1);
  }
  std::vector<std::string> out;
  for (std::string_view el : platform::Split_path(rel)) out.emplace_back(el);
  if (out.empty() || (out[0] != INSTANCE_AREAS[0] && out[0] != INSTANCE_AREAS[1])) return {};
  return out;
}

// An area reached from the instance directory, as a server run as root
// reaches it: each element entered only when a directory stands there.
struct Area_reach {
  platform::Directory_walk walk;  // at the last element entered
  std::string refused_kind;       // what stands at `refused_at` instead of a directory
  std::string refused_at;         // the elements up to it, from the instance directory
  platform::Sys_err failed;       // an element missing or not readable: the walk stands above it
};

// The instance directory is the working directory: the walk from the root
// must end on it, whatever its path's text now leads to.
std::pair<Area_reach, platform::Sys_err> reach_area(const std::string& cwd, const std::vector<std::string>& elements) {
  Area_reach a;
  auto [w, werr] = platform::Directory_walk::At_root();
  if (werr) return {std::move(a), werr};
  if (platform::Sys_err e = w.Descend(cwd)) return {std::move(a), e};
  auto [instance, ierr] = platform::Identity_of_path(".");
  if (ierr) return {std::move(a), ierr};
  if (w.Chain().back() != instance)
    return {std::move(a), platform::Sys_err{platform::Make_perr("the instance directory moved: " + cwd), ESTALE}};
  a.walk = std::move(w);
  std::string shown;
  for (const std::string& el : elements) {
    shown = shown.empty() ? el : platform::Join_path({shown, el});
    auto [kind, e] = a.walk.Enter_directory(el);
    if (e) {
      a.failed = e;
      break;
    }
    if (!kind.empty()) {
      a.refused_kind = kind;
      a.refused_at = shown;
      break;
    }
  }
  return {std::move(a), platform::Sys_err{}};
}

// A link or another file where an area's directory should stand.  The
// argument names what and where, short enough for the cut of message
// arguments; the rule and the file after it, whole.
Err refused_area(const Area_reach& a, const User_file& f) {
  const size_t sep = a.refused_at.find(platform::PATH_SEPARATOR);
  Err e = path_error(quarn::Sprintf("%s %s %s, not followed as root", a.refused_kind,
                                    sep == std::string::npos ? "at" : "in", a.refused_at.substr(0, sep)));
  e->More_info("\"%s\" is a %s, not a directory: a server run as root takes bulkdir, dumpdir and the directories "
               "that server_bulk_dir and server_dump_dir name in them only as they stand in the instance directory, "
               "and follows no link there. File \"%s\".",
               a.refused_at, a.refused_kind, f.Path);
  return e;
}

// The identity of the directory of a parameter, as the rule for logins
// other than sa takes it: confined, one in the instance's areas only as
// it stands there.
std::pair<platform::File_id, bool> area_identity(const std::string& cwd, const std::string& dir) {
  if (dir.empty()) return {{}, false};
  const std::vector<std::string> elements = Files_confined_to_instance() ? area_elements(cwd, dir)
                                                                          : std::vector<std::string>{};
  if (elements.empty()) {
    auto [id, err] = platform::Identity_of_path(dir);
    return {id, !err};
  }
  auto [a, err] = reach_area(cwd, elements);
  if (err || a.failed || !a.refused_kind.empty()) return {{}, false};
  return {a.walk.Chain().back(), true};
}

// The reason as the argument, short enough for the cut of message
// arguments; the path and the way out after it, whole.
Err refused_as_root(const User_file& f) {
  Err e = path_error("run as root, outside bulkdir and dumpdir");
  e->More_info("File \"%s\". Run the server as an unprivileged account (quarnctl -account, or an instance "
               "directory owned by that account) to reach it.",
               f.Path);
  return e;
}

std::string link_at_name_text(const User_file& f) { return "symbolic link, not followed: " + f.Path; }

// A file to read has a link at its name: refused.  Where the link leads
// is looked at only to name a reserved directory it points into.
Err refuse_link_at_name(const User_file& f) {
  auto [w, err] = f.Dir.Clone();
  std::string name = f.Name;
  while (!err) {
    auto [target, terr] = w.Link_target(name);
    if (terr || !w.Count_link() || w.Descend(platform::Dir_part(target))) break;
    if (Err e = quarn::Check_forbidden_directory(w.Chain(), w.Path())) return e;
    name = platform::Base_name(target);
    auto [kind, kerr] = w.Kind_of(name);
    if (kerr || kind != platform::File_kind::SYMLINK) break;
  }
  return path_error(link_at_name_text(f));
}

}  // namespace

std::pair<User_file, Err> Resolve_user_file(const std::string& name, File_area area, int64_t login_id,
                                            File_use use) {
  auto refused = [](Err e) { return std::pair<User_file, Err>(User_file(), std::move(e)); };
  const bool bulk = area == File_area::BULK;
  const std::string dir = dict::MASTER.Get_sysparameters_string_value(bulk ? dict::PARAM_SERVER_BULK_DIR
                                                                           : dict::PARAM_SERVER_DUMP_DIR);
  User_file f;
  if (platform::Is_absolute_path(name)) {
    f.Path = platform::Clean_path(name);
  } else {
    if (dir.empty()) {
      return refused(quarn::New_Error(quarn::ERROR_GENERAL,
                                   bulk ? quarn::ERROR_BULK_DIR_NOT_INITIALIZED : quarn::ERROR_DUMP_DIR_NOT_INITIALIZED,
                                   quarn::ERROR_BATCH_ABORT));
    }
    f.Path = platform::Join_path({dir, name});
  }
  if (Err e = quarn::Check_forbidden_path_text(f.Path)) return refused(e);
  auto [cwd, cerr] = platform::Working_directory();
  if (cerr) return refused(path_error(platform::Cause_first(cerr)));
  const std::string abs =
      platform::Is_absolute_path(f.Path) ? f.Path : platform::Join_path({platform::Clean_path(cwd), f.Path});
  f.Name = platform::Base_name(abs);
  if (f.Name.empty() || f.Name == "." || f.Name == "..") return refused(path_error("not a file name: " + f.Path));
  // The start-up sweep removes what bears the name of a file being written
  // (Remove_stale_file_temporaries): a file a statement wrote under it would
  // be lost at the next start.
  if (use == File_use::WRITE && platform::Is_replacing_temporary_name(f.Name)) {
    Err e = path_error("server's temporary name, not written");
    e->More_info("File \"%s\". The server gives this name to a file while it writes it, and removes such a file "
                 "at its next start: choose another name.",
                 f.Path);
    return refused(std::move(e));
  }

  // The one resolution: every check below looks at the directory reached,
  // and the file is opened in it.  Confined, a directory that lies in the
  // instance's areas (textually) is reached from the instance directory:
  // its area (the parameter's directory when the file lies in it, else
  // bulkdir or dumpdir) with no link followed, then the rest of the path.
  const std::string cwd_clean = platform::Clean_path(cwd);
  std::vector<std::string> prefix, rest;
  if (Files_confined_to_instance()) {
    const std::vector<std::string> file_dir = area_elements(cwd_clean, platform::Dir_part(abs));
    const std::vector<std::string> param = area_elements(cwd_clean, dir);
    if (!file_dir.empty()) {
      const bool in_param = !param.empty() && param.size() <= file_dir.size() &&
                            std::equal(param.begin(), param.end(), file_dir.begin());
      const size_t n = in_param ? param.size() : 1;
      prefix.assign(file_dir.begin(), file_dir.begin() + static_cast<std::ptrdiff_t>(n));
      rest.assign(file_dir.begin() + static_cast<std::ptrdiff_t>(n), file_dir.end());
    }
  }
  platform::Sys_err walk_error;
  if (prefix.empty()) {
    auto [root, rerr] = platform::Directory_walk::At_root();
    if (rerr) return refused(path_error(platform::Cause_first(rerr)));
    f.Dir = std::move(root);
    walk_error = f.Dir.Descend(platform::Dir_part(abs));
  } else {
    auto [a, aerr] = reach_area(cwd_clean, prefix);
    if (aerr) return refused(path_error(platform::Cause_first(aerr)));
    if (!a.refused_kind.empty()) return refused(refused_area(a, f));
    f.Dir = std::move(a.walk);
    walk_error = a.failed;
    std::string below;
    for (const std::string& el : rest) below = below.empty() ? el : platform::Join_path({below, el});
    if (!walk_error) walk_error = f.Dir.Descend(below);
  }
  const std::string outside_text = quarn::Sprintf("outside the %s directory, sa only: %s",
                                                  bulk ? "bulk" : "dump", f.Path);
  if (walk_error.errnum == ELOOP || walk_error.errnum == ESTALE)
    return refused(path_error(platform::Cause_first(walk_error)));
  // Where the walk stopped, when the directory is missing, is checked too:
  // a path that fails inside a reserved directory, or outside the area, is
  // refused as such, and another login learns nothing of what lies there.
  if (Err e = quarn::Check_forbidden_directory(f.Dir.Chain(), f.Dir.Path())) return refused(e);
  // Another login may never leave its area, whoever the server runs as:
  // that is what it is told.
  if (login_id != dict::SA_LOGIN_ID) {
    auto [id, known] = area_identity(cwd_clean, dir);
    if (!known || !in_chain(f.Dir.Chain(), id)) return refused(path_error(outside_text));
  }
  if (Files_confined_to_instance() && !in_instance_areas(f.Dir.Chain())) return refused(refused_as_root(f));
  if (walk_error) {
    // Nothing can be opened there: opening reports why.
    f.Walk_error = reason_first(walk_error);
    f.Canonical = abs;
    return {std::move(f), nullptr};
  }
  f.Canonical = platform::Join_path({f.Dir.Path(), f.Name});
  if (use == File_use::READ) {
    auto [kind, kerr] = f.Dir.Kind_of(f.Name);
    if (!kerr && kind == platform::File_kind::SYMLINK) return refused(refuse_link_at_name(f));
  }
  return {std::move(f), nullptr};
}

std::pair<platform::File, platform::Sys_err> Open_user_file_for_reading(const User_file& f) {
  if (f.Walk_error) return {platform::File(), f.Walk_error};
  auto [file, err] = platform::Open_regular_file_at(f.Dir.Directory(), f.Name);
  if (err && err.errnum == ELOOP) {
    // A link put at the name since it was resolved.
    return {platform::File(), platform::Sys_err{platform::Make_perr(link_at_name_text(f)), ELOOP}};
  }
  if (err) return {platform::File(), reason_first(err)};
  if (Files_confined_to_instance()) {
    // The names are counted on the file opened, so what is read is what
    // was counted.
    auto [links, lerr] = platform::Link_count(file);
    if (lerr) return {platform::File(), reason_first(lerr)};
    if (links > 1) {
      return {platform::File(),
              platform::Sys_err{platform::Make_perr(quarn::Sprintf("hard link (%d names), not read as root: %s",
                                                                   static_cast<int64_t>(links), f.Path)),
                                EMLINK}};
    }
  }
  return {std::move(file), platform::Sys_err{}};
}

Err Refused_link_at_name(const platform::Sys_err& e, const User_file& f) {
  if (!e || (e.errnum != ELOOP && e.errnum != EMLINK)) return nullptr;
  Err refused = path_error(e.Text());
  if (e.errnum == EMLINK) {
    refused->More_info("A server run as root reads no file that has another name: that name may lie anywhere on "
                       "its file system, outside bulkdir and dumpdir. File \"%s\"; copy it to read it.",
                       f.Path);
  }
  return refused;
}

platform::Sys_err Written_user_file::Commit() { return reason_first(r_.Commit()); }

std::pair<Written_user_file, platform::Sys_err> Create_user_file(const User_file& f) {
  if (f.Walk_error) return {Written_user_file(), f.Walk_error};
  auto [r, err] = platform::Replacing_file::Create(f.Dir.Directory(), f.Name, quarn::FILE_MODE_PRIVATE);
  if (err) return {Written_user_file(), reason_first(err)};
  return {Written_user_file(std::move(r)), platform::Sys_err{}};
}

std::string File_failure_text(const platform::Sys_err& e) { return platform::Cause_first(e); }

void Set_files_confined_to_instance(bool confined) { g_confined_to_instance.store(confined); }

bool Files_confined_to_instance() { return g_confined_to_instance.load(); }

void Remove_stale_file_temporaries() {
  std::vector<std::string> dirs = {"bulkdir", "dumpdir"};
  const bool confined = Files_confined_to_instance();
  auto [cwd, cerr] = platform::Working_directory();
  const std::string cwd_clean = platform::Clean_path(cwd);
  for (dict::Server_parameter_t p : {dict::PARAM_SERVER_BULK_DIR, dict::PARAM_SERVER_DUMP_DIR}) {
    const std::string d = dict::MASTER.Get_sysparameters_string_value(p);
    // Confined, no statement wrote where a parameter leads out of them.
    if (d.empty() || (confined && (cerr || area_elements(cwd_clean, d).empty()))) continue;
    bool seen = false;
    for (const std::string& s : dirs) seen = seen || platform::Clean_path(s) == platform::Clean_path(d);
    if (!seen) dirs.push_back(d);
  }
  // Names come from whoever may write there (any login's BULK EXPORT names
  // its file): shown so that none starts a log line of its own.
  using quarn::Log_safe_text;
  for (const std::string& d : dirs) {
    std::pair<std::vector<std::string>, platform::Sys_err> swept;
    if (!confined) {
      swept = platform::Remove_stale_temporaries(d);
    } else {
      // As statements reach it: from the instance directory, no link
      // followed.
      if (cerr) break;
      auto [a, aerr] = reach_area(cwd_clean, area_elements(cwd_clean, d));
      if (aerr) {
        quarn::Log("stale temporary files of %s: %s", Log_safe_text(d), Log_safe_text(platform::Cause_first(aerr)));
        continue;
      }
      if (!a.refused_kind.empty()) {
        quarn::Log("stale temporary files of %s: not looked for, %s is a %s and a server run as root follows no "
                   "link there.",
                   Log_safe_text(d), Log_safe_text(a.refused_at), a.refused_kind);
        continue;
      }
      if (a.failed) {
        if (!a.failed.Is_not_exist())
          quarn::Log("stale temporary files of %s: %s", Log_safe_text(d),
                     Log_safe_text(platform::Cause_first(a.failed)));
        continue;
      }
      swept = platform::Remove_stale_temporaries(a.walk.Directory());
    }
    const auto& [removed, err] = swept;
    for (const std::string& n : removed)
      quarn::Log("removed the temporary file %s left by a write that did not finish.",
                 Log_safe_text(platform::Join_path({d, n})));
    if (err) quarn::Log("stale temporary files of %s: %s", Log_safe_text(d), Log_safe_text(platform::Cause_first(err)));
  }
}

}  // namespace stmt

#include "stmt/file_paths.h"

#include <atomic>
#include <cerrno>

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

// The directories of the instance's own bulkdir and dumpdir, whatever the
// parameters name.
bool in_instance_areas(const std::vector<platform::File_id>& chain) {
  for (const char* area : {"bulkdir", "dumpdir"}) {
    auto [id, err] = platform::Identity_of_path(area);
    if (!err && in_chain(chain, id)) return true;
  }
  return false;
}

// The same for a directory named by its path, walked as statements walk
// theirs.
bool in_instance_areas_path(const std::string& dir) {
  auto [cwd, cerr] = platform::Working_directory();
  auto [w, werr] = platform::Directory_walk::At_root();
  if (cerr || werr) return false;
  const std::string abs = platform::Is_absolute_path(dir) ? dir : platform::Join_path({cwd, dir});
  return !w.Descend(abs) && in_instance_areas(w.Chain());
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

  // The one resolution: every check below looks at the directory reached,
  // and the file is opened in it.
  auto [root, rerr] = platform::Directory_walk::At_root();
  if (rerr) return refused(path_error(platform::Cause_first(rerr)));
  f.Dir = std::move(root);
  const std::string outside_text = quarn::Sprintf("outside the %s directory, sa only: %s",
                                                  bulk ? "bulk" : "dump", f.Path);
  const platform::Sys_err walk_error = f.Dir.Descend(platform::Dir_part(abs));
  if (walk_error.errnum == ELOOP || walk_error.errnum == ESTALE)
    return refused(path_error(platform::Cause_first(walk_error)));
  // Where the walk stopped, when the directory is missing, is checked too:
  // a path that fails inside a reserved directory, or outside the area, is
  // refused as such, and another login learns nothing of what lies there.
  if (Err e = quarn::Check_forbidden_directory(f.Dir.Chain(), f.Dir.Path())) return refused(e);
  if (Files_confined_to_instance() && !in_instance_areas(f.Dir.Chain())) return refused(refused_as_root(f));
  if (login_id != dict::SA_LOGIN_ID) {
    bool inside = false;
    if (!dir.empty()) {
      auto [id, ierr] = platform::Identity_of_path(dir);
      inside = !ierr && in_chain(f.Dir.Chain(), id);
    }
    if (!inside) return refused(path_error(outside_text));
  }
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
  return {std::move(file), reason_first(err)};
}

Err Refused_link_at_name(const platform::Sys_err& e) {
  if (!e || e.errnum != ELOOP) return nullptr;
  return path_error(e.Text());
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
  for (dict::Server_parameter_t p : {dict::PARAM_SERVER_BULK_DIR, dict::PARAM_SERVER_DUMP_DIR}) {
    const std::string d = dict::MASTER.Get_sysparameters_string_value(p);
    // Confined, no statement wrote where a parameter leads out of them.
    if (d.empty() || (Files_confined_to_instance() && !in_instance_areas_path(d))) continue;
    bool seen = false;
    for (const std::string& s : dirs) seen = seen || platform::Clean_path(s) == platform::Clean_path(d);
    if (!seen) dirs.push_back(d);
  }
  for (const std::string& d : dirs) {
    auto [removed, err] = platform::Remove_stale_temporaries(d);
    for (const std::string& n : removed)
      quarn::Log("removed the temporary file %s left by a write that did not finish.", platform::Join_path({d, n}));
    if (err) quarn::Log("stale temporary files of %s: %s", d, platform::Cause_first(err));
  }
}

}  // namespace stmt

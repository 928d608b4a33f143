#include "stmt/file_paths.h"

#include "dict/dict.h"
#include "platform/files.h"
#include "quarn/messages.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"

namespace stmt {

using quarn::Err;

std::pair<User_file, Err> Resolve_user_file(const std::string& name, File_area area, int64_t login_id) {
  auto path_error = [](const std::string& text) {
    return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_FILEPATH, quarn::ERROR_BATCH_ABORT, text);
  };
  const bool bulk = area == File_area::BULK;
  const std::string dir = dict::MASTER.Get_sysparameters_string_value(bulk ? dict::PARAM_SERVER_BULK_DIR
                                                                           : dict::PARAM_SERVER_DUMP_DIR);
  User_file f;
  if (platform::Is_absolute_path(name)) {
    f.Path = platform::Clean_path(name);
  } else {
    if (dir.empty()) {
      return {{}, quarn::New_Error(quarn::ERROR_GENERAL,
                                   bulk ? quarn::ERROR_BULK_DIR_NOT_INITIALIZED : quarn::ERROR_DUMP_DIR_NOT_INITIALIZED,
                                   quarn::ERROR_BATCH_ABORT)};
    }
    f.Path = platform::Join_path({dir, name});
  }
  if (Err e = quarn::Check_forbidden_file_path(f.Path)) return {{}, e};
  auto [canon, cerr] = platform::Canonical_path(f.Path);
  if (cerr) return {{}, path_error(cerr.Text())};
  f.Canonical = std::move(canon);
  // The check above saw the canonical path too; what is opened is exactly
  // that path, so it must not be the directory or the root itself.
  if (platform::Base_name(f.Canonical).empty() || f.Canonical == platform::Dir_part(f.Canonical))
    return {{}, path_error(quarn::Sprintf("\"%s\" is not a file name", f.Path))};
  if (login_id != dict::SA_LOGIN_ID) {
    bool inside = false;
    if (!dir.empty()) {
      auto [canon_dir, derr] = platform::Canonical_path(dir);
      if (derr) return {{}, path_error(derr.Text())};
      inside = f.Canonical != canon_dir && platform::Path_is_within(f.Canonical, canon_dir);
    }
    if (!inside) {
      return {{}, path_error(quarn::Sprintf("\"%s\": only login \"sa\" may use a file outside the %s directory",
                                            f.Path, bulk ? "bulk" : "dump"))};
    }
  }
  return {std::move(f), nullptr};
}

std::pair<platform::File, platform::Sys_err> Open_user_file_for_reading(const User_file& f) {
  auto [dir, err] = platform::Open_directory_nofollow(platform::Dir_part(f.Canonical));
  if (err) return {platform::File(), err};
  return platform::Open_regular_file_at(dir, platform::Base_name(f.Canonical));
}

std::pair<platform::Replacing_file, platform::Sys_err> Create_user_file(const User_file& f) {
  auto [dir, err] = platform::Open_directory_nofollow(platform::Dir_part(f.Canonical));
  if (err) return {platform::Replacing_file(), err};
  return platform::Replacing_file::Create(std::move(dir), platform::Base_name(f.Canonical),
                                          quarn::FILE_MODE_PRIVATE);
}

}  // namespace stmt

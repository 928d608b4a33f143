// Where the files that statements name live, and how they are opened.
//
// Every statement that reads or writes a server-side file (BULK INSERT,
// BULK EXPORT, DUMP, BACKUP, RESTORE) resolves its name here, once:
//   1. a relative name is joined under its area's directory (server
//      parameter server_bulk_dir or server_dump_dir; 1472 or 1473 when the
//      parameter is empty), an absolute one is taken as written; cleaned;
//   2. the reserved directories are refused on the canonical path (1517;
//      1518 when the path cannot be resolved);
//   3. only sa may name a file outside the area's directory: the file is
//      read or written with the server's rights, so for any other login a
//      canonical path that leaves the directory (a "..", an absolute path, a
//      symbolic link) is refused with 1518.
// The file is then opened at the canonical path that was checked, element
// by element without following links (platform/anchored_files.h): a link
// swapped in after the check cannot lead elsewhere.  Written files are
// private (0600) and appear whole at their name only when committed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/anchored_files.h"
#include "quarn/error.h"

namespace stmt {

enum class File_area : uint8_t {
  BULK,  // BULK INSERT, BULK EXPORT: server_bulk_dir
  DUMP   // DUMP, BACKUP, RESTORE: server_dump_dir
};

struct User_file {
  std::string Path;       // joined and cleaned: what messages show
  std::string Canonical;  // absolute, links resolved: where it is opened
};

std::pair<User_file, quarn::Err> Resolve_user_file(const std::string& name, File_area area, int64_t login_id);

// Opens the resolved file for reading; a regular file only.
std::pair<platform::File, platform::Sys_err> Open_user_file_for_reading(const User_file& f);

// Starts writing the resolved file: the content goes to a private
// temporary file of its directory and replaces the name at Commit.
std::pair<platform::Replacing_file, platform::Sys_err> Create_user_file(const User_file& f);

}  // namespace stmt

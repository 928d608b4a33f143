// Who owns a file system entry, and whether another account could change
// it: what the server's start-up reads before it trusts its instance
// directory (quarn_server/instance_trust.h), and the open of a file that
// must be the process's own (the log file).
//
// Invariants:
//  1. Nothing here follows a symbolic link at the name it looks at, and
//     nothing is opened that could block or act: an entry is looked at
//     with fstatat(AT_SYMLINK_NOFOLLOW); a directory is opened only with
//     O_DIRECTORY | O_NOFOLLOW (a FIFO or a device there fails, it is not
//     opened); a file is opened through an O_PATH descriptor only once
//     that descriptor was seen to be a regular file.
//  2. Account names come from the system's user database and are shown
//     only; every decision compares numeric ids.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/anchored_files.h"
#include "platform/files.h"

namespace platform {

// What stands at a name: its kind, owner, permission bits, names and
// identity (as lstat gives them).
struct Entry_status {
  File_kind kind = File_kind::NOT_FOUND;
  const char* kind_text = "";  // "directory", "regular file", "symbolic link", "FIFO", ...
  uint32_t uid = 0;
  uint32_t mode = 0;  // permission bits, mode & 07777
  uint64_t links = 0;
  File_id id;

  // The group's or others' write bit.
  bool Writable_by_group() const { return (mode & 020) != 0; }
  bool Writable_by_others() const { return (mode & 002) != 0; }
  bool Sticky() const { return (mode & 01000) != 0; }
};

// "regular file", "directory", "symbolic link", "character device", "block
// device", "FIFO", "socket" for the type bits of a mode.
const char* Kind_text(uint32_t st_mode);

// The entry `name` of the open directory, not following a link; NOT_FOUND
// (no error) when there is none.
std::pair<Entry_status, Sys_err> Status_at(const File& dir, const std::string& name);
// The entry at the path itself (a link at its last element not followed);
// NOT_FOUND (no error) when there is none.
std::pair<Entry_status, Sys_err> Status_of_path(const std::string& path);
// Of an open file.
std::pair<Entry_status, Sys_err> Status_of(const File& f);

// The directory at `path` (links followed), opened for listing.
std::pair<File, Sys_err> Open_directory(const std::string& path);
// The directory `name` of `dir`, opened for listing, when a directory
// stands there itself: a link or anything else fails (ELOOP or ENOTDIR)
// without being opened.
std::pair<File, Sys_err> Open_subdirectory_at(const File& dir, const std::string& name);

// The process's effective user id.
uint32_t Effective_user_id();
// The name of the account with the id, "" when it has none.
std::string Account_name(uint32_t uid);

// The file `name` of the open directory `dir`, of the process's own
// account, opened for reading and writing: an existing one must be a
// regular file of that account with one name (a link at the name, a FIFO,
// a socket, a device, another account's file or one with a second name is
// refused, never opened: "<path> is a symbolic link, not a regular file",
// "not a regular file (<kind>): <path>", "<path> belongs to uid N, not to
// this process's account" or "<path> has N names"); a missing one is
// created exclusively with exactly `mode`, and the directory flushed.
// Nothing is looked up by a path: `dir` is where the caller's rule led.
std::pair<File, Sys_err> Open_own_file_at(const File& dir, const std::string& name, uint32_t mode);

}  // namespace platform

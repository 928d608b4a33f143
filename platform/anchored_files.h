// Files opened under a directory handle reached without following any
// symbolic link.
//
// A path that the server checked (made canonical, then compared with the
// directories it must not touch) is opened exactly where the check saw it:
// the walk from the root opens one element at a time with O_NOFOLLOW, so a
// link swapped in after the check makes the open fail instead of leading
// elsewhere, and the file itself is opened relative to the directory's
// descriptor, again without following a link.
//
// Files written this way (Replacing_file) go to a temporary name of the
// same directory, are flushed and then renamed over the final name, so a
// failure or a cancel never leaves a half file and never empties an
// existing one: the name holds its old content or the whole new one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/files.h"

namespace platform {

// The directory at an absolute, clean path with no symbolic link in it
// (as Canonical_path gives it).  A link met on the way fails (ELOOP or
// ENOTDIR), as does a missing element.
std::pair<File, Sys_err> Open_directory_nofollow(const std::string& dir_path);

// The entry `name` (one element, no separator) of the directory, opened
// for reading without following a link; anything but a regular file is
// refused (a FIFO is not waited for).
std::pair<File, Sys_err> Open_regular_file_at(const File& dir, const std::string& name);

// A file that replaces `name` of a directory only when it is committed.
class Replacing_file {
 public:
  // Creates "<name>.tmpXXXXXX" exclusively with `mode` in the directory
  // (never through a link).
  static std::pair<Replacing_file, Sys_err> Create(File dir, const std::string& name, uint32_t mode = 0600);
  Replacing_file() = default;
  Replacing_file(Replacing_file&&) noexcept = default;
  Replacing_file& operator=(Replacing_file&&) noexcept;
  // Removes the temporary file unless it was committed.
  ~Replacing_file();

  // Where the content goes.
  File& Temp() { return temp_; }
  // Flushes the temporary file, renames it over the name (a link there is
  // replaced, never followed) and flushes the directory.
  Sys_err Commit();

 private:
  void discard();
  File dir_;
  File temp_;
  std::string name_;
  std::string temp_name_;
  bool committed_ = false;
};

}  // namespace platform

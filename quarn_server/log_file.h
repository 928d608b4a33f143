// The rotating log file: where the process log goes when -logpath is given.
//
// Rules:
//  1. The file and its missing directories (private, 0700) are created on
//     the first write; an existing file is appended to.
//  2. A write that would take the file past the size limit first rotates
//     it: the file is renamed "<stem>-<YYYY-MM-DDTHH-MM-SS.mmm>.log" (local
//     or universal time, as asked) and a new one is started.  A limit of 0
//     MB means 100 MB; a line longer than the limit still goes out whole.
//  3. After a rotation at most `max_backups` rotated files are kept (the
//     oldest go first); 0 keeps them all.  Rotated files are not compressed.
//  4. Each line is written in one piece; the first failure is kept and
//     every later line goes to standard error instead.
//  5. The file is opened without following a link at its name and only
//     when it is a regular file of the process's account with one name
//     (platform::Open_own_file): a link, a FIFO, a device, another
//     account's file or a second name there is a failure (rule 4).  Only
//     rotated files of the process's account are removed.
// The log's own mutex serialises the calls (quarn::Set_log_output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace quarn_server {

class Rotating_log_file {
 public:
  Rotating_log_file(std::string path, uint64_t max_size_mb, uint64_t max_backups, bool local_time);

  // Appends one line (rotating first when it would not fit).
  platform::Sys_err Write(std::string_view line);
  platform::Sys_err Sync();
  // The first failure of a write, if any.
  const platform::Sys_err& Failure() const { return failure_; }
  const std::string& Path() const { return path_; }

  // The name the current file gets when it is rotated at `unix_seconds`.
  std::string Backup_name(int64_t unix_seconds, int32_t millis) const;

 private:
  platform::Sys_err open_file();
  platform::Sys_err rotate();
  void remove_old_backups();

  std::string path_;
  uint64_t max_bytes_;
  uint64_t max_backups_;
  bool local_time_;
  platform::File file_;
  int64_t size_ = 0;
  platform::Sys_err failure_;
};

}  // namespace quarn_server

// The rotating log file: where the process log goes when -logpath is given.
//
// Rules:
//  1. The file is named by the place the log-path rule reached
//     (Place_log_file, instance_trust.h): a directory held open, the
//     directories still to be made beneath it and the file's name.  Nothing
//     is looked up by a path afterwards: the file, its rotated copies and
//     the directories made are all reached from that descriptor.
//  2. The missing directories (private, 0700) and the file are created on
//     the first write; a directory made is entered without following a
//     link, and one that is not the process's own, or that another account
//     can write, is a failure (rule 5).  An existing file is appended to.
//  3. A write that would take the file past the size limit first rotates
//     it: the file is renamed "<stem>-<YYYY-MM-DDTHH-MM-SS.mmm>.log" (local
//     or universal time, as asked), never over another entry, and a new
//     one is started.  A limit of 0 MB means 100 MB; a line longer than the
//     limit still goes out whole.  Only the file written is renamed: when
//     it is no longer at its name (moved away, another file or a directory
//     put there), nothing is renamed and the new one is opened at the name
//     as at the first write (rule 6).
//  4. After a rotation at most `max_backups` rotated files are kept (the
//     oldest go first); 0 keeps them all.  Only regular files of the
//     process's account with one name in the file's own directory are
//     counted and removed.  Rotated files are not compressed.
//  5. Each line is written in one piece; the first failure is kept and
//     every later line goes to standard error instead.  A failure after
//     the file has taken lines (a rotation that cannot make the new file)
//     is said there first ("LOGGING FILE ERROR: ..."), with the line that
//     met it.
//  6. The file is opened without following a link at its name and only
//     when it is a regular file of the process's account with one name
//     (platform::Open_own_file_at): a link, a FIFO, a device, another
//     account's file or a second name there is a failure (rule 5).
// The log's own mutex serialises the calls (quarn::Set_log_output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace quarn_server {

// Where the log file goes (rule 1).
struct Log_file_place {
  platform::File dir;                 // the deepest directory that exists, opened for reading
  std::vector<std::string> missing;   // the directories to make beneath it, in order
  std::string name;                   // the file's name in the last of them
  std::string shown;                  // the file's path, for messages
};

class Rotating_log_file {
 public:
  Rotating_log_file(Log_file_place place, uint64_t max_size_mb, uint64_t max_backups, bool local_time);

  // Appends one line (rotating first when it would not fit).
  platform::Sys_err Write(std::string_view line);
  platform::Sys_err Sync();
  // The first failure of a write, if any.
  const platform::Sys_err& Failure() const { return failure_; }
  const std::string& Path() const { return place_.shown; }

  // The path the current file gets when it is rotated at `unix_seconds`.
  std::string Backup_name(int64_t unix_seconds, int32_t millis) const;

 private:
  platform::Sys_err make_missing_directories();
  platform::Sys_err open_file();
  platform::Sys_err rotate();
  void remove_old_backups();

  Log_file_place place_;
  uint64_t max_bytes_;
  uint64_t max_backups_;
  bool local_time_;
  platform::File file_;
  int64_t size_ = 0;
  bool wrote_ = false;  // a line has gone to the file
  platform::Sys_err failure_;
};

}  // namespace quarn_server

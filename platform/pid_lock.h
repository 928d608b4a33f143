// A lock file that names its holder: one process at a time holds it, for
// as long as it keeps the lock object, and the kernel lets it go however
// the process ends (a kill -9 leaves nothing to clean up).
//
// The file holds the holder's process id as decimal digits and a line end.
// Two byte ranges of it are locked, as locks of the open file description
// (not of the process):
//   byte 0  the lock itself, held for the holder's life;
//   byte 1  the gate, held only while a process takes the lock or reads
//           who holds it.
//
// Invariants:
//  1. The lock belongs to the descriptor that took it: opening and closing
//     the same file elsewhere in the process never releases it, and no
//     child inherits it across exec (close-on-exec).
//  2. Whenever byte 0 is seen locked by a process holding the gate, the
//     file holds the holder's id: the holder takes byte 0 only while it
//     holds the gate and gives the gate back only after writing its id.
//  3. The file is never removed nor replaced: a file whose holder has gone
//     is taken over as it stands, so a stale file never blocks.
//  4. Only a regular file is used: the name is opened without following a
//     link and without waiting (a FIFO at the name fails, it never blocks).
//  5. The file's owner and mode are never changed: made by root, it stays
//     root's, whoever owns the directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

class Pid_lock {
 public:
  enum class Outcome : uint8_t {
    HELD,           // this object holds the lock
    HELD_BY_OTHER,  // another holds it: Holder() says who
    FAILED          // the file could not be used: Error() says why
  };

  // Opens `path` (created with `mode` when missing) and takes the lock
  // without waiting for it.  Waits a little (at most GATE_WAIT_MS) only
  // for the gate of a process that is taking the lock at that moment; a
  // gate that stays taken longer is passed by (the holder's id may then
  // read as unknown).
  static Pid_lock Take(const std::string& path, uint32_t mode);
  static constexpr int GATE_WAIT_MS = 2000;

  Pid_lock() = default;
  ~Pid_lock();
  Pid_lock(Pid_lock&& o) noexcept;
  Pid_lock& operator=(Pid_lock&& o) noexcept;
  Pid_lock(const Pid_lock&) = delete;
  Pid_lock& operator=(const Pid_lock&) = delete;

  Outcome Result() const { return outcome_; }
  // HELD_BY_OTHER: the holder's process id as its file says, 0 when the
  // file holds none.
  int64_t Holder() const { return holder_; }
  // FAILED: the operation, the path and the system's reason.
  const Sys_err& Error() const { return err_; }

 private:
  Outcome outcome_ = Outcome::FAILED;
  int fd_ = -1;  // open only while HELD
  int64_t holder_ = 0;
  Sys_err err_;
};

}  // namespace platform

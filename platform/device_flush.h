// The flush of a device's write cache on its own, and flushes shared by the
// threads that wait for one.
//
// `Device_flush` holds a file that is never written, without a name, in a
// directory of the file system whose device is to be flushed.  fdatasync of
// such a clean file writes nothing of the file (no data, no metadata) and
// ends with the device cache flush that every fdatasync issues: after it,
// every write the device had completed before the flush was issued is
// durable.  On ext4 without a journal an fdatasync also writes the file's
// inode-table block when that block is dirty, and a block holds the inodes
// of 16 files (32 with small inodes): the file made there is one of a run
// of 32 unnamed files that fill whole blocks, so that no other file's
// change makes its block dirty.
//
// `Overwrite_needs_no_metadata` tells the file systems on which an
// overwrite of blocks that a file already had on disk (no hole, no growth)
// changes nothing a later read needs but the data itself: ext4 (without
// data journaling or DAX) and XFS.  Only there does "write back the pages,
// then flush the device" make an overwrite as durable as fdatasync; on any
// other file system it is not used.
//
// `Flush_group`: a thread whose data writes have completed calls
// `Flush_after_now` and returns once a flush that began after the call
// began has ended.  Shared, one thread at a time runs the flush (the
// leader); those that arrive while it runs wait for the next one, which one
// of them then runs for all of them.  Not shared (the default), each call
// runs its own flush at once: the block layer already merges flushes that
// arrive while one is under way into the next one, without the wake-up of
// a waiting thread between two flushes (measured faster on a device with
// one queue; sharing here is for devices whose queues do not merge).
//
// Invariants:
//  1. A call returns success only after a flush that started (under the
//     group's mutex) after the call entered it has ended with success.
//  2. Shared, flushes run one at a time, numbered by their start; `ended_`
//     is the number of the last one ended.
//  3. A failed flush fails every call that waits for it and every later
//     call (a failed flush may have lost writes: nothing can say which).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/files.h"

namespace platform {

// Whether an in-place overwrite of `f`'s blocks needs no metadata to be
// read back (see above).
bool Overwrite_needs_no_metadata(const File& f);

class Device_flush {
 public:
  // Makes the file in `dir` (a file system that `Overwrite_needs_no_metadata`
  // accepts) and flushes it once; on failure the object stays closed.
  Sys_err Open(const std::string& dir);
  bool Is_open() const { return !files_.empty(); }
  // The device cache flush (fdatasync of the clean file).
  Sys_err Flush();
  void Close() { files_.clear(); }

 private:
  std::vector<File> files_;  // the first is flushed; the others keep its block
};

class Flush_group {
 public:
  explicit Flush_group(std::function<Sys_err()> flush) : flush_(std::move(flush)) {}
  // Before any call.
  void Set_sharing(bool on);
  Flush_group(const Flush_group&) = delete;
  Flush_group& operator=(const Flush_group&) = delete;

  // Until a flush begun after this call has ended (invariant 1).
  Sys_err Flush_after_now();
  // Calls and flushes ended so far; the calls waiting now (tests).
  uint64_t Calls();
  uint64_t Flushes();
  int Waiting();

 private:
  std::function<Sys_err()> flush_;
  std::mutex mu_;
  std::condition_variable ended_cv_;
  uint64_t started_ = 0;  // flushes begun
  uint64_t ended_ = 0;    // the last one ended
  bool running_ = false;
  bool sharing_ = false;
  uint64_t calls_ = 0;
  uint64_t flushes_ = 0;
  int waiting_ = 0;
  Sys_err failed_;  // the first failure, kept
};

}  // namespace platform

// Filebag: the table files one session has open.
//
// A bag opens a table file the first time its session needs it (read-write,
// never creating it), keeps the handle until the session's write cache ends,
// writes committed page images where their trailer says, truncates files for
// SHRINK and TRUNCATE (after a checkpoint of the journals), flushes written
// files or hands their names to the journal's checkpoint, and closes them.  The catalogue
// creates and removes the files; nothing here does.
//
// Invariants:
//  1. An entry exists only while its file is open, and every file in the bag
//     was opened by this bag.
//  2. fbe_need_sync_flag is set only on an entry with an open file: it says
//     the file was written or truncated since it was last flushed.
//  3. The one-entry cache is empty at the start and after every close, and
//     otherwise points at the entry of minicache_tblid.
// Entry states: absent -> open (first lookup) -> open, sync pending (write
// or truncate) -> open (Sync_modified_files) -> absent (Close_file,
// Close_all).
//
// Every operating-system failure on a table file while it is written,
// truncated, flushed or closed is fatal: it is logged ("FATAL ERROR, ...")
// and the server stops, since a committed change is at stake.  A file that
// cannot be opened for reading is the reader's error (try_get_file).
// A bag belongs to one session and takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "cache/page.h"
#include "platform/files.h"
#include "quarn/tabledef.h"

namespace cache {

enum Filebag_mode_t : uint8_t {
  FILEBAG_MODE_WRITE = 1,  // the caller changes the file: it must be flushed later
  FILEBAG_MODE_READ = 2,
};

struct Fb_entry {
  // Shared with UNFLUSHED_TABLE_FILES once a commit's copy wrote through it.
  std::shared_ptr<platform::File> fbe_file;
  bool fbe_need_sync_flag = false;
  bool open() const { return fbe_file != nullptr && fbe_file->Is_open(); }
};

class Filebag {
 public:
  Filebag();
  Filebag(const Filebag&) = delete;
  Filebag& operator=(const Filebag&) = delete;

  // Scratch page of the bag: the read cache reads into it outside its lock;
  // COMMIT copies journal slots through it.  Made (cleared) on first use: a
  // batch that reads only cached pages and commits nothing never needs it.
  Page& private_ppage_buffer() {
    if (!private_ppage_buffer_) make_private_ppage_buffer();
    return *private_ppage_buffer_;
  }

  // The open file of `td` (opened at Td_file_path on first use).  WRITE
  // marks it for the next flush.
  platform::File& get_file(const quarn::Tabledef& td, Filebag_mode_t mode);
  // The same without the stop and without the mark: a file that cannot be
  // opened gives null and the system's error (a reader answers that the
  // table cannot be read; the server goes on).
  std::pair<platform::File*, platform::Sys_err> try_get_file(const quarn::Tabledef& td);
  // The open file named by a page trailer's ids: data/... for td type 0,
  // index/... for 1 ("impossible" otherwise).  Always marks it for a flush.
  platform::File& get_file_for_ppage_write(quarn::Td_type_t td_type, Dbid_t dbid, Schid_t schid,
                                           Tblid_t tblid);
  // Writes the 16384 bytes at page no x 16384 of the file the trailer names.
  void write_ppage_to_datafile(const Page& page);
  // Truncates the file of `td` to page_count pages.
  void Shrink_file(const quarn::Tabledef& td, uint64_t page_count);
  // Flushes every file marked for it and clears the marks.
  void Sync_modified_files();
  // The paths of the files marked for a flush, the marks cleared: COMMIT
  // hands them to the checkpoint that will flush them, and their handles to
  // UNFLUSHED_TABLE_FILES, which keeps them open until then.
  std::vector<std::string> Take_modified_files();
  // Asserts that no permanent table's file waits for a flush.
  void check_sync_flag_is_false_for_ordinary_table_files() const;
  // Closes every file; none may wait for a flush ("assertion failed").
  void Close_all();
  // Flushes (when marked) and closes the file of `td`; nothing when the bag
  // does not hold it.
  void Close_file(const quarn::Tabledef& td);

  // Test and diagnostic helpers.
  size_t Open_file_count() const { return bag_.size(); }
  // The table ids of the open files, ascending.
  std::vector<Tblid_t> Open_tblids() const;
  bool Need_sync(Tblid_t tblid) const;

 private:
  Fb_entry& lookup(Tblid_t tblid);
  void forget_minicache() {
    minicache_tblid_ = 0;
    minicache_fb_entry_ = nullptr;
  }

  void make_private_ppage_buffer();

  std::unique_ptr<Page> private_ppage_buffer_;
  std::unordered_map<Tblid_t, Fb_entry> bag_;  // nodes stay in place: the minicache points at one
  Tblid_t minicache_tblid_ = 0;
  Fb_entry* minicache_fb_entry_ = nullptr;
};

// The table files that the copies of deferred commits write, kept open from
// one copy to the next, so that a commit's copy opens and closes nothing.
// A file is named by its page trailers' ids (the path made from them).
// Every handle is closed when a table file is made or removed, or a
// directory emptied (quarn::Tabledef_files_generation moves: the name may
// now be another file, or the dropped file's space is held), when the
// instance starts (Commit_order::Reset), and when OPEN_COPY_FILES_MAX are
// open and another is needed.  The copies run one at a time; the mutex
// guards the handles against Close_all.
class Copy_files {
 public:
  static constexpr size_t OPEN_COPY_FILES_MAX = 64;
  // How many are kept open at most (OPEN_COPY_FILES_MAX, or fewer under a
  // low descriptor limit).
  void Set_open_max(size_t n);
  // The lock under which Get is called and the files are written.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }
  // The open file named by the ids, and its path; a missing file gives
  // null with the error (Is_not_exist for a table dropped since).
  struct Got {
    const std::shared_ptr<platform::File>* file;
    const std::string* path;
    platform::Sys_err err;
  };
  Got Get_locked(quarn::Td_type_t td_type, Dbid_t dbid, Schid_t schid, Tblid_t tblid);
  void Close_all();
  size_t Open_count();

 private:
  struct Handle {
    quarn::Td_type_t td_type;
    Dbid_t dbid;
    Schid_t schid;
    Tblid_t tblid;
    std::string path;
    std::shared_ptr<platform::File> file;
  };
  void close_all_locked();
  std::mutex mu_;
  size_t open_max_ = OPEN_COPY_FILES_MAX;
  uint64_t generation_ = 0;
  std::vector<std::unique_ptr<Handle>> open_;  // few: a linear search
};
extern Copy_files& COPY_FILES;

// The table files that commits' copies wrote and no checkpoint has flushed
// yet, each with a handle that was open across those writes, kept open
// until the checkpoint flushes through it.  So a write-back error of those
// pages is reported to that flush (a flush through a descriptor opened
// later may never see it: the kernel forgets the error of an inode that no
// descriptor held), and the checkpoint stops the server instead of raising
// its watermark over pages that never reached the disk.
//
// Invariants:
//  1. From the end of a copy's writes to a file until a flush through the
//     kept handle has ended, the file has an entry (or was flushed by the
//     writer itself, beyond the budget).
//  2. An entry goes only when no write was added since its flush began
//     (the mark is unchanged).
class Unflushed_table_files {
 public:
  // After writing pages through `file`: it is kept for the next flush.
  // Beyond the budget of kept handles the writer flushes it at once.
  void Written(const std::shared_ptr<platform::File>& file);
  // Flushes the kept handles of the files named (a flush failure stops the
  // server), and lets go of those written to by nobody since.
  void Flush(const std::vector<std::string>& paths);
  // The budget of handles kept open (start-up, from the descriptor limit).
  void Set_budget(size_t n);
  size_t Count();

 private:
  struct Entry {
    std::shared_ptr<platform::File> file;
    uint64_t mark = 0;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
  uint64_t marks_ = 0;
  size_t budget_ = 256;
};
extern Unflushed_table_files& UNFLUSHED_TABLE_FILES;

// Logs the text, then panics with it: the fatal failures of table files.
[[noreturn]] void Panic_fatal(const std::string& text);

// Writes the page at its place in an open table file; a failed write is
// fatal.
void Write_ppage_at_its_place(platform::File& f, const Page& page);

// Close_file for a bag that may not exist.
inline void Close_file(Filebag* fb, const quarn::Tabledef& td) {
  if (fb != nullptr) fb->Close_file(td);
}

}  // namespace cache

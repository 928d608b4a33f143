// Journals: the redo journals of each worker and the flash journal of a
// session's temporary tables.
//
// File format (little endian).  Slot n occupies bytes n x 16384 ..
// n x 16384 + 16383; slot 0 is the header page.  Its first 64 bytes, the
// header sector, are written by one positioned write (they land whole or
// not at all): status (0 CLEAR, 1 READY_FOR_TRANSFER), count (pages in use,
// the header included) and count_bak (the count at the last clear) at 0, 8
// and 16; then, in the sequenced form, the magic word at 24, the commit
// sequence number at 32, the checkpoint watermark at 40, the slot checksum
// at 48 and the CRC-32 of bytes 0 .. 55 at 56.  A header without the magic
// word is of the older form (bytes 24 .. 63 zero).  Slots 1 .. count - 1
// hold whole page images, or zeros (an erased slot, table id 0).  Slots at
// or beyond the count are leftovers.
//
// The slot checksum is the exclusive-or of the CRC-32 of each slot 1 ..
// count - 1, each seeded with its slot number: it tells a READY header whose
// slots all reached the disk from one whose slots did not.
//
// Commit sequence numbers come from one counter; a start sets it past every
// number and watermark found.  The watermark C says: every transaction with
// a sequence number <= C is in table files that were flushed.
//
// A worker owns up to JOURNAL_FILES_PER_WORKER files, ids worker + 64 x k.
// At any moment one of them is its session's current file; the others are
// free or pending: a pending file holds a committed transaction (READY on
// disk) whose pages were written to the table files but perhaps not yet
// flushed.  A checkpoint flushes the table files of the pending files,
// makes the watermark durable and frees them.
//
// Invariants:
//  1. A worker's journal is either idle (in WORKERS_JOURNALS, current file
//     closed, count 1, no freed slot, not in use) or held by exactly one
//     session (in use, current file open, absent from the map).
//  2. A READY header on disk whose sequence number is above the durable
//     watermark means: each of slots 1 .. count - 1 holds the final image of
//     one page of one committed transaction (or of a run of them that share
//     the journal, commit_order.h), or zeros, and no page appears twice.
//     Replaying such journals in ascending sequence order, any number of
//     times, gives the same table files.
//  3. A CLEAR header, or a READY one at or below the highest watermark on
//     disk, means no slot is to be transferred.
//  4. The highest watermark on disk never goes down: every header written
//     carries the current watermark, which is raised only once it is in a
//     flushed header.  A file is reused only after the checkpoint that
//     covered it made its watermark durable.
//  5. The watermark W is raised to a sequence number s only when every
//     transaction numbered <= s is pending and its table files are flushed,
//     or was covered before: a commit between its READY header and the end
//     of its copy holds the watermark below its number.
//  6. The flash journal has no header, is never replayed and has no
//     directory entry.
//
// Header states (the functions that move them):
//   CLEAR --Write_ready_header [COMMIT step 7]--> READY (pending after step 11)
//   READY --checkpoint--> CLEAR (free)
//   READY --start-up replay--> CLEAR, one page long
//
// The flush of a journal (Journal::logfile_sync).  A journal file's blocks,
// once written and flushed by a full fdatasync, stay where they are: a
// later commit overwrites them in place.  Such an overwrite changes nothing
// a later read of the file needs but the data (the size and the block map
// are on disk already; only the file's times change, which nothing reads),
// so on the file systems where that holds (platform/device_flush.h) it is
// made durable by writing the pages back and then flushing the device's
// cache through a file that is never written (the flushes of sessions that
// commit at once are merged by the block layer, or by Flush_group).  On ext4 without a journal this spares the inode
// block that every fdatasync of a journal writes (its time changes at each
// use, since a worker goes round its files).
//  7. `jr_durable_end` > 0 only after a full fdatasync of the file, as the
//     end of its first run of data from 0 then (no hole below it); it goes
//     to 0 whenever the file's block map or size may change without a full
//     fdatasync (a cut of a long file) and whenever the file is closed.  A
//     flush takes the shared path only when every byte written since the
//     last flush lies below it (`jr_dirty_end` <= `jr_durable_end`): such
//     writes allocate nothing and change no size.
//  8. The shared device flush a commit waits for began after its pages were
//     written back (sync_file_range waited for their completion), so the
//     device had them before the flush was issued.
// Steps 24 and 25 of COMMIT's hook come inside a journal flush on the
// shared path: the pages written back, the device flush not yet asked for;
// the device flush ended (shared, this session may have run it for others).
//
// Every operating-system failure on a journal is fatal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cache/commit_order.h"
#include "cache/page.h"
#include "cache/pce.h"
#include "platform/device_flush.h"
#include "platform/files.h"

namespace cache {

using Journal_id_t = int64_t;

enum Log_status_t : uint8_t {
  LOG_STATUS_CLEAR = 0,
  LOG_STATUS_READY_FOR_TRANSFER = 1,
};
std::string String(Log_status_t s);

inline constexpr const char* JOURNALS_DIR = "journals";
// A journal file is made under this prefix (or without a name) and takes
// its own name only once whole and flushed; the start-up scan removes what
// a stop left under the prefix.
inline constexpr std::string_view JOURNAL_TEMPORARY_PREFIX = ".tmp_";
inline constexpr uint64_t JOURNAL_TRUNCATE_HIGH_WATER = 10000;
inline constexpr int64_t JOURNAL_TRUNCATED_SIZE = 16384000;  // 1000 pages
// Files of one worker: its current one and those waiting for a checkpoint.
// Each is made on first need, JOURNAL_PREALLOCATED_PAGES x 16 KB long (more
// when a commit needs it).
inline constexpr size_t JOURNAL_FILES_PER_WORKER = 64;
// A new journal file is made this many pages long (its header page and the
// first slots, zeros), so that they lie in one run of blocks on disk: room
// for the largest run of commits that shares a journal.
inline constexpr size_t JOURNAL_PREALLOCATED_PAGES = RUN_PAGES_MAX + 1;
// Worker w's files are w, w + 64, w + 128, ...
inline constexpr Journal_id_t JOURNAL_ID_STRIDE = 64;
inline constexpr uint64_t JOURNAL_HEADER_MAGIC = 0x3251455351524e4aull;  // "JNRQSEQ2"
// The checkpoint task starts a checkpoint once one worker has this many
// files pending, or the pending files hold CHECKPOINT_PENDING_PAGES pages
// in all (large transactions: the table files' unflushed pages stay
// bounded, and so does the number of files their worker makes), or once
// the oldest pending file has waited CHECKPOINT_INTERVAL_MS, or at once
// when a commit finds no free file.  A checkpoint flushes each table file
// written since the last one, and one journal: the fewer checkpoints, the
// closer to one flush per commit.
inline constexpr size_t CHECKPOINT_PENDING_FILES = JOURNAL_FILES_PER_WORKER * 3 / 4;
inline constexpr uint64_t CHECKPOINT_PENDING_PAGES = 4096;
inline constexpr int64_t CHECKPOINT_INTERVAL_MS = 100;

// A page of zeros, written over erased slots.
extern const Page& G_PPAGE_CLEAR;

// The 64 header bytes of a journal.
class Logfile_sector {
 public:
  static constexpr size_t SIZE = 64;
  static constexpr size_t OLD_SIZE = 24;
  // Reads the header at 0; shorter than the older form's 24 bytes is an
  // error (the bytes past the end of a shorter file read as zeros).
  platform::Sys_err Load(const platform::File& f);
  // Seals (magic word and CRC) when sequenced, then writes the 64 bytes at
  // 0; with `whole_page`, followed by the zeros of the rest of the header
  // page, so that the header and slots 1 .. reach the disk as one run of
  // pages when they are flushed together.
  platform::Sys_err Save(platform::File& f, bool whole_page = false);
  uint64_t Plog_status() const { return get(0); }
  uint64_t Plog_count() const { return get(8); }
  uint64_t Plog_count_bak() const { return get(16); }
  // The sequenced form: the magic word is there.
  bool Sequenced() const { return get(24) == JOURNAL_HEADER_MAGIC; }
  // Sequenced and its CRC matches: a header torn on a device that writes
  // less than a sector at once reads as not intact.
  bool Intact() const;
  uint64_t Plog_seq() const { return get(32); }
  uint64_t Plog_watermark() const { return get(40); }
  uint64_t Plog_checksum() const { return get(48); }
  void Set_plog_status(Log_status_t s) { put(0, s); }
  void Set_plog_count(uint64_t n) { put(8, n); }
  void Set_plog_count_bak(uint64_t n) { put(16, n); }
  // Makes the header sequenced.
  void Set_sequence(uint64_t seq, uint64_t watermark, uint64_t checksum);
  const uint8_t* Bytes() const { return b_; }

 private:
  uint64_t get(int at) const;
  void put(int at, uint64_t v);
  uint8_t b_[SIZE] = {};
};

// The checksum of one slot's image.
uint32_t Slot_crc(Logpage_no_t slot, const Page& page);

class Workers_journals;

// A file of a worker's set other than the current one: free, or pending
// (READY on disk with `seq`, its pages written to `tables`, not flushed).
struct Journal_file {
  Journal_id_t id = -1;
  std::string path;
  platform::File file;  // open while pending
  uint64_t count_highest = 1;
  uint64_t count = 1;  // of its READY header
  uint64_t seq = 0;
  std::vector<std::string> tables;
  bool pending = false;  // read and written under the registry's mutex
  // Its commits are durable and their copies under way (a run of deferred
  // commits): neither free nor pending; the copy of the run's last commit
  // makes it pending, whichever session runs it.
  bool copying = false;
  int64_t durable_end = 0;  // Journal::jr_durable_end of the file
  std::chrono::steady_clock::time_point parked_at;  // when it became pending
  // Its descriptor is kept beyond the budget (not counted in it): the
  // worker's file parked last, so that a worker that can have no other
  // descriptor goes on with it once a checkpoint frees it.
  bool over_budget = false;
  // Covered by the checkpoint under way, which writes through its
  // descriptor outside the registry's mutex: nothing else closes it then;
  // a close asked for meanwhile (release_when_free) is that checkpoint's,
  // once it has freed the file.
  bool covering = false;
  bool release_when_free = false;
};

struct Journal {
  // The current file.
  Journal_id_t jr_id = -1;
  std::string jr_path;
  platform::File jr_file;  // closed while idle
  uint64_t jr_logfile_ppage_count = 1;
  uint64_t jr_logfile_ppage_count_highest = 1;
  std::vector<Logpage_no_t> jr_logfile_freed_pages;
  bool jr_in_use = false;
  // The CRC of each slot written since the last reset (index = slot).
  std::vector<uint32_t> jr_slot_crc;
  // Invariant 7: the current file's part made durable by a full fdatasync,
  // and the end of what was written since the last flush.
  int64_t jr_durable_end = 0;
  int64_t jr_dirty_end = 0;
  // The worker, and the registry that checkpoints its pending files (none
  // for the flash journal).
  Journal_id_t jr_worker = -1;
  Workers_journals* jr_registry = nullptr;
  // The worker's other files.
  std::vector<std::unique_ptr<Journal_file>> jr_parked;
  // A commit published under its locks and not yet in a journal (its batch
  // gives its locks back first): Finish_commit_flush puts it in a flushed
  // journal, with `jr_deferred_run` the run this session wrote (none when
  // another session's took it); Finish_commit then ends it.
  Commit_ticket_ref jr_deferred;
  bool jr_deferred_flushed = false;
  Commit_order::Run jr_deferred_run;

  Journal() { jr_logfile_freed_pages.reserve(200); }
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes the header sector for `status` (see the file comment); CLEAR
  // also resets the count to 1 and empties the freed-slot list.  READY
  // carries `seq`, the current watermark and the slot checksum.
  void logfile_status_and_page_count(Log_status_t status, uint64_t seq = 0);
  // Flushes the journal file (data and size): the shared device flush after
  // writing back an overwrite inside the durable part, else fdatasync.
  void logfile_sync();
  // A run of commits (commit.cpp): `pages` in slots 1 .., in one write,
  // then the READY header with `seq`; the count and slot checksums follow.
  void write_ready_run(const std::vector<const Page*>& pages, uint64_t seq);
  // Slot I/O: one positioned write or read of a whole page (fatal on
  // failure).
  void write_slot(Logpage_no_t slot, const Page& page);
  void read_slot(Logpage_no_t slot, Page& page);
  // The exclusive-or of the slot CRCs of 1 .. count - 1.
  uint64_t Slot_checksum() const;
  // No slot in use: the count back to 1, no freed slot, no slot CRC (the
  // header is not touched).
  void Forget_slots();
  // After COMMIT's copy: the current file, READY with `seq`, becomes pending
  // with the table files its copy wrote; the journal has no current file
  // until Take_free_file.
  void Park_committed(uint64_t seq, std::vector<std::string> tables);
  // After the flush of a run of deferred commits that this session wrote:
  // the current file, READY with `seq`, is parked as copying, before the
  // run is marked durable; the copy of the run's last commit makes it
  // pending (Workers_journals::add_pending).  So no answer of this session,
  // however long its write waits, holds the checkpoint back.
  Journal_file* Park_copying(uint64_t seq);
  // Makes a free file current after Park_committed (a checkpoint first when
  // every file of the worker is pending).
  void Take_free_file();

 private:
  Journal_file* park_current_file(uint64_t seq, bool copying);
};
using Journal_ref = std::unique_ptr<Journal>;

// The idle journals of the workers and the files waiting for a checkpoint.
class Workers_journals {
 public:
  // Start-up: scans "journals", replays them (the older form first in id
  // order, then the sequenced ones above the watermark in sequence order)
  // and keeps them idle.  Scan failures log "Init: ..." and exit with
  // status 1.
  void Initialize();
  // The worker's journal, in use with a free current file open (created
  // when none).
  Journal_ref Get_journal(Journal_id_t worker);
  // The same, or (no descriptor to be had for its file) nothing and the
  // failure: the session is refused, the server goes on.
  std::pair<Journal_ref, platform::Sys_err> Try_get_journal(Journal_id_t worker);
  // Gives a journal back at the end of its session, after a checkpoint.
  void Release_journal(Journal_ref j);

  // COMMIT step 7: a new sequence number, counted as in flight until
  // Park_committed; the current watermark.
  uint64_t Begin_commit();
  uint64_t Watermark();
  // A parked file becomes pending once the copies of its commits have
  // written `tables`: commit `seq` leaves the commits in flight.
  void add_pending(Journal_file* f, uint64_t seq, std::vector<std::string> tables);
  // The order of the commits through these journals (commit_order.h).
  Commit_order& Order() { return wj_order; }
  // Flushes the table files of the pending files, makes the watermark
  // durable and frees the files it covers.  Without pending files, nothing.
  void Checkpoint();

  // The checkpoint task: a thread of its own that checkpoints while the
  // sessions commit (see CHECKPOINT_PENDING_FILES), so that a commit waits
  // for a checkpoint only when its worker has no free file left.  Without
  // it (tests, tools) the commit that finds no free file checkpoints itself.
  // Stop waits for a checkpoint under way; Clear_for_testing stops it too.
  void Start_checkpoint_task();
  void Stop_checkpoint_task();

  // Whether journal flushes may take the shared path (from the next
  // Initialize on; on by default; tests turn it off to compare), and
  // whether the device flushes of that path are shared in the process
  // (Flush_group; off by default: the block layer merges them).
  void Set_overwrite_flush(bool on) { wj_overwrite_flush_wanted = on; }
  void Set_flush_sharing(bool on) { wj_flush_sharing = on; }
  // Opens the shared device flush in "journals" when wanted and the file
  // system allows it (Initialize does; tests that skip Initialize may),
  // before any session commits.
  void Open_overwrite_flush();
  bool Overwrite_flush_on() const { return wj_device.Is_open(); }
  // Journal flushes so far: full fdatasyncs, overwrites made durable by a
  // shared flush, and the device flushes those shared.
  struct Flush_counts {
    uint64_t full = 0;
    uint64_t overwrites = 0;
    uint64_t device_flushes = 0;
  };
  Flush_counts Flushes();

  // The budget of descriptors that parked files (pending or free) keep
  // open; beyond it a parked file's descriptor is closed (its pages are
  // flushed) and the file opened again when it is used.  The descriptors
  // kept now.
  void Set_parked_descriptors_max(size_t n);
  size_t Parked_descriptors();

  // Tests: idle workers, pending files.
  size_t Idle_count();
  bool Is_idle(Journal_id_t worker);
  size_t Pending_count();
  void Clear_for_testing();

 private:
  friend struct Journal;
  // Checkpoint's work; true when it freed a file.
  bool checkpoint_once();
  void forget(Journal& j);
  // A free file made current for `j` (creating one, or checkpointing and
  // waiting, when needed).
  void take_free_file(Journal& j);
  // Whether a write below `dirty_end` of a file flushed up to `durable_end`
  // is made durable by writing it back and flushing the device (invariant 7).
  bool overwrite_in_place(int64_t durable_end, int64_t dirty_end) const {
    return wj_device.Is_open() && durable_end > 0 && dirty_end <= durable_end;
  }
  // Opens `j`'s free current file, made again at its first length when it
  // is shorter (as the start-up replay leaves it, and descriptors allow).
  // False when no descriptor can be had to open it.
  bool open_free_file(Journal& j);
  // The checkpoint task's loop, and whether a checkpoint is due (under
  // wj_mutex).
  void checkpoint_task();
  bool checkpoint_due_locked(std::chrono::steady_clock::time_point now) const;
  // Whether the pending files call for a checkpoint by number or size.
  bool checkpoint_full_locked() const;
  // Takes a file off the pending list and its counts.
  void unpend_locked(Journal_file* f);
  // The end of a checkpoint's use of the files it covered: the closes
  // asked for meanwhile are made.
  void uncover_locked(const std::vector<Journal_file*>& covered);
  // A file parked with its descriptor keeps it within the budget, else it
  // is closed (the file a worker parks last keeps it beyond the budget, in
  // place of the worker's earlier such file); and the closing of a parked
  // file's descriptor.
  void keep_parked_descriptor_locked(Journal_file& f, Journal* parked_last_by = nullptr);
  void close_parked_descriptor_locked(Journal_file& f);

  Commit_order wj_order;
  // The shared device flush (open from Initialize on, when usable).
  platform::Device_flush wj_device;
  platform::Flush_group wj_flush_group{[this] { return wj_device.Flush(); }};
  bool wj_overwrite_flush_wanted = true;
  bool wj_flush_sharing = false;
  std::atomic<uint64_t> wj_full_flushes{0};
  std::mutex wj_mutex;  // the map, the pending list, the counters
  std::condition_variable wj_changed;
  std::mutex wj_checkpoint_mutex;  // one checkpoint at a time
  std::unordered_map<Journal_id_t, Journal_ref> wj_map;
  std::vector<Journal_file*> wj_pending;
  // Of the pending files: how many each worker has, the pages of all.
  std::unordered_map<Journal_id_t, size_t> wj_pending_of_worker;
  uint64_t wj_pending_pages = 0;
  std::vector<uint64_t> wj_in_flight;
  uint64_t wj_generation = 0;  // moves when a file becomes pending or free
  uint64_t wj_seq = 0;
  uint64_t wj_watermark = 0;
  // The checkpoint task, its wake-up and the commits waiting for a file.
  std::thread wj_task;
  bool wj_task_on = false;
  bool wj_task_stop = false;
  int wj_waiting_for_file = 0;
  size_t wj_parked_descriptors = 0;
  size_t wj_parked_descriptors_max = 4096;
  std::condition_variable wj_task_wake;
};

extern Workers_journals& WORKERS_JOURNALS;

// Start-up: the budgets of descriptors that the storage keeps open for
// later use (parked journal files, table files waiting for a checkpoint's
// flush, copy files), from the process's limit.  Their sum.
uint64_t Set_descriptor_limit(uint64_t limit);

// COMMIT's step hook (commit.cpp), also called at the checkpoint's steps
// 14 to 16.
void Run_commit_step_hook(int step);

// Ends the commit that `j` left waiting for its flush (commit.cpp): the
// flush, the copy in commit order, the journal parked; none, nothing.
void Finish_commit(Journal& j);
// Its flush, before its answer: it is durable once every earlier commit is
// too, and its answer may leave (Wait_replies).  When this session wrote
// the run, the run is copied and its file pending too: nothing waits for
// the answer's write.  Finish_commit does the rest, before the session
// uses its journal again.
void Finish_commit_flush(Journal& j);
// Empties a journal that its session keeps (a commit left waiting for its
// flush is finished first); the header is not touched.
void Reset_journal_for_resuse_in_same_session(Journal& j);
// A new journal file "journals/journal_<id>.jrnl" (mode 0600) with a clear
// header page, flushed; its worker is `id` and its registry WORKERS_JOURNALS.
Journal_ref must_create_new_journal_and_open_it(Journal_id_t id);
// A new anonymous flash journal in "tempdir".
Journal_ref must_create_new_flashjournal_and_open_it();
// The same, or the error when no descriptor can be had for it (any other
// failure stops the server as above).
std::pair<Journal_ref, platform::Sys_err> try_create_new_flashjournal_and_open_it();

// Start-up replay (replay.cpp): the journals `ids` of "journals", in the
// order of the file comment; every one is left CLEAR and one page long.
// Returns the highest sequence number or watermark found.
uint64_t Replay_journals_at_startup(const std::vector<Journal_id_t>& ids);
// The same for one journal.
void rollforward_logfile_at_startup(Journal_id_t id);
// The replay's first pass over one journal: a page named twice panics; a
// page that lies beyond the end of its table file without the journal's own
// allocator page marking it in use refuses the journal (the message, then
// exit 1).  Journals applied before it have extended the files already.
void check_for_duplicate_pages_in_logfile(const platform::File& f, uint64_t count);

}  // namespace cache

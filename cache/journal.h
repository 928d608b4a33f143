// Journals: the redo journal of each worker and the flash journal of a
// session's temporary tables.
//
// File format (little endian).  Slot n occupies bytes n x 16384 ..
// n x 16384 + 16383; slot 0 is the header page, whose first 24 bytes (the
// header sector) hold status (0 CLEAR, 1 READY_FOR_TRANSFER), count (pages
// in use, the header included) and count_bak (the count at the last clear).
// Slots 1 .. count - 1 hold whole page images, or zeros (an erased slot,
// table id 0).  Slots at or beyond the count are leftovers.
//
// Invariants:
//  1. A worker's journal is either idle (in WORKERS_JOURNALS, file closed,
//     count 1, no freed slot, not in use) or held by exactly one session
//     (in use, file open, absent from the map).
//  2. A READY header on disk means: each of slots 1 .. count - 1 holds the
//     final image of one page of one committed transaction, or zeros, and
//     no page appears twice.  Replaying it any number of times gives the
//     same table files.
//  3. A CLEAR header means no slot is to be transferred: replay only cuts
//     the file to one page.
//  4. The flash journal has no header, is never replayed and has no
//     directory entry.
//
// Header states (the functions that move them):
//   CLEAR --logfile_status_and_page_count(READY) [COMMIT step 7]--> READY
//   READY --logfile_status_and_page_count(CLEAR) [COMMIT step 12]--> CLEAR
//   READY --rollforward_logfile_at_startup--> CLEAR, one page long
//
// Every operating-system failure on a journal is fatal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/page.h"
#include "cache/pce.h"
#include "platform/files.h"

namespace cache {

using Journal_id_t = int64_t;

enum Log_status_t : uint8_t {
  LOG_STATUS_CLEAR = 0,
  LOG_STATUS_READY_FOR_TRANSFER = 1,
};
std::string String(Log_status_t s);

inline constexpr const char* JOURNALS_DIR = "journals";
inline constexpr uint64_t JOURNAL_TRUNCATE_HIGH_WATER = 10000;
inline constexpr int64_t JOURNAL_TRUNCATED_SIZE = 16384000;  // 1000 pages

// A page of zeros, written over erased slots.
extern const Page& G_PPAGE_CLEAR;

// The 24 header bytes of a journal.
class Logfile_sector {
 public:
  // Reads the 24 bytes at 0; a short read is an error.
  platform::Sys_err Load(const platform::File& f);
  // Writes the 24 bytes at 0.
  platform::Sys_err Save(platform::File& f) const;
  uint64_t Plog_status() const { return get(0); }
  uint64_t Plog_count() const { return get(8); }
  uint64_t Plog_count_bak() const { return get(16); }
  void Set_plog_status(Log_status_t s) { put(0, s); }
  void Set_plog_count(uint64_t n) { put(8, n); }
  void Set_plog_count_bak(uint64_t n) { put(16, n); }
  const uint8_t* Bytes() const { return b_; }

 private:
  uint64_t get(int at) const;
  void put(int at, uint64_t v);
  uint8_t b_[24] = {};
};

struct Journal {
  Journal_id_t jr_id = -1;
  std::string jr_path;
  platform::File jr_file;  // closed while idle
  uint64_t jr_logfile_ppage_count = 1;
  uint64_t jr_logfile_ppage_count_highest = 1;
  std::vector<Logpage_no_t> jr_logfile_freed_pages;
  bool jr_in_use = false;

  Journal() { jr_logfile_freed_pages.reserve(200); }

  // Writes the header sector for `status` (see the file comment); CLEAR
  // also resets the count to 1 and empties the freed-slot list.
  void logfile_status_and_page_count(Log_status_t status);
  // Flushes the journal file.
  void logfile_sync();
  // Slot I/O: one positioned write or read of a whole page (fatal on
  // failure).
  void write_slot(Logpage_no_t slot, const Page& page);
  void read_slot(Logpage_no_t slot, Page& page);
};
using Journal_ref = std::unique_ptr<Journal>;

// The idle journals of the workers.
class Workers_journals {
 public:
  // Start-up: scans "journals", replays every journal in ascending id order
  // and keeps them idle.  Scan failures log "Init: ..." and exit with
  // status 1.
  void Initialize();
  // The worker's journal, in use with its file open (created when none).
  Journal_ref Get_journal(Journal_id_t id);
  // Gives a journal back at the end of its session.
  void Release_journal(Journal_ref j);

  // Tests: idle journal ids.
  size_t Idle_count();
  bool Is_idle(Journal_id_t id);
  void Clear_for_testing();

 private:
  std::mutex wj_mutex;
  std::unordered_map<Journal_id_t, Journal_ref> wj_map;
};

extern Workers_journals& WORKERS_JOURNALS;

// Empties a journal that its session keeps; the header is not touched.
void Reset_journal_for_resuse_in_same_session(Journal& j);
// A new journal file "journals/journal_<id>.jrnl" (mode 0600) with a clear
// header page, flushed.
Journal_ref must_create_new_journal_and_open_it(Journal_id_t id);
// A new anonymous flash journal in "tempdir".
Journal_ref must_create_new_flashjournal_and_open_it();

// Start-up replay of one journal (see commit.cpp).
void rollforward_logfile_at_startup(Journal_id_t id);
// The replay's first pass: a page named twice panics; a page that lies
// beyond the end of its table file without the journal's own allocator
// page marking it in use refuses the journal (the message, then exit 1).
void check_for_duplicate_pages_in_logfile(const platform::File& f, uint64_t count);

}  // namespace cache

// Start-up replay of the journals: the journals left READY_FOR_TRANSFER by
// commits whose table files were not yet flushed (a stop after the commit
// point, or before a checkpoint covered them) are copied into the table
// files in the order they committed, then cleared.
//
// Order: the older form's READY journals (no sequence number) first, in id
// order; then the sequenced READY journals whose number is above the
// highest watermark found in any intact header, in ascending number, from
// the watermark + 1 on without a gap.  A sequenced journal whose slots do not
// match its checksum, or a number missing, ends it with a log line: that
// flush did not finish, so neither that commit nor any later one was
// acknowledged (a commit answers once every lower number is durable), and
// later journals are cleared unapplied (a file reused after a checkpoint
// keeps an old number at or below the watermark until its new header lands).
//
// Invariants kept:
//  1. No table file is written before every header has been read and
//     judged, nor before the whole journal being applied has been
//     read once and found free of duplicate pages and short slots, and of
//     pages that no commit can have written: a page beyond the end of its
//     file is one that the journal's transaction allocated, so the journal
//     holds its zone's allocator page with the page's bit set (and, for a
//     zone the transaction opened, the table-info page that counts it).
//     A damaged page number thus refuses the journal instead of making a
//     sparse file of any size.  The journals applied before it have
//     extended the files already, so a page that an earlier commit
//     allocated counts as inside its file.
//  2. The header becomes CLEAR only after every copied page is flushed to
//     its table file; the file is cut to one page only after that header is
//     flushed.  A stop anywhere in the replay leaves a journal that the next
//     start replays again, with the same result.
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache/filebag.h"
#include "cache/journal.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"

namespace cache {

namespace {
[[noreturn]] void rollforward_failed(const std::string& why) {
  Panic_fatal(quarn::Sprintf("FATAL ERROR, log file rollforward failed: %v", why));
}

void read_slot_or_fail(const platform::File& f, uint64_t slot, Page& page) {
  auto [n, err] = f.Read_at(page.Pg_canvas.data(), PAGE_SIZE, static_cast<int64_t>(slot * PAGE_SIZE));
  if (err) rollforward_failed(err.Text());
  if (n != PAGE_SIZE)
    rollforward_failed(quarn::Sprintf("read %s: slot %d is short (%d bytes)", f.Name(), slot, n));
}

struct page_entry_t {
  Tblid_t tblid;
  Page_no_t page_no;
  auto operator<=>(const page_entry_t&) const = default;
};

// The path of the table file a page image names, or "" for a td type that
// names no file.
std::string table_file_of(const Page& p) {
  switch (p.Pg_td_type()) {
    case quarn::TD_TYPE_BASE_TABLE: return quarn::Tabledef_path("data", p.Pg_dbid(), p.Pg_schid(), p.Pg_tblid());
    case quarn::TD_TYPE_INDEX_TABLE:
      return quarn::Tabledef_path("index", p.Pg_dbid(), p.Pg_schid(), p.Pg_tblid());
  }
  return "";
}

// What the first pass knows of one table file named by the journal.
struct Named_file {
  bool exists = false;
  uint64_t pages = 0;  // its length in pages, a page cut short counted whole
};

// The file's entry, looked up once per path for one journal.
const std::pair<const std::string, Named_file>& named_file(std::map<std::string, Named_file>& files,
                                                           const std::string& path) {
  auto it = files.find(path);
  if (it != files.end()) return *it;
  Named_file nf;
  if (quarn::File_exists(path)) {
    auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
    if (err) rollforward_failed(err.Text());
    auto [size, serr] = f.Size();
    if (serr) rollforward_failed(serr.Text());
    nf.exists = true;
    nf.pages = (static_cast<uint64_t>(size) + PAGE_SIZE - 1) / PAGE_SIZE;
  }
  return *files.emplace(path, nf).first;
}

struct Beyond_end {
  uint64_t slot;
  Tblid_t tblid;
  Page_no_t page_no;
  const std::pair<const std::string, Named_file>* file;
};

}  // namespace

void check_for_duplicate_pages_in_logfile(const platform::File& f, uint64_t count) {
  auto page = std::make_unique<Page>();
  std::set<page_entry_t> seen;
  uint64_t pages = 0;
  std::map<std::string, Named_file> files;
  std::vector<Beyond_end> beyond;
  // What the journal says of the zones that reach past their file's end.
  std::map<std::pair<Tblid_t, uint64_t>, std::vector<uint8_t>> bitmaps;
  std::map<Tblid_t, uint32_t> zone_counts;
  for (uint64_t slot = 1; slot < count; ++slot) {
    read_slot_or_fail(f, slot, *page);
    const Tblid_t tblid = page->Pg_tblid();
    if (tblid == 0) continue;
    ++pages;
    const Page_no_t no = page->Pg_no();
    if (!seen.insert({tblid, no}).second)
      quarn::Panic(quarn::Sprintf("duplicate tblid/page_no %d:%d found in logfile", tblid, no));
    // Pages of files that are gone are skipped by the copy: nothing to bound.
    const std::string path = table_file_of(*page);
    if (path.empty()) continue;
    const auto& file = named_file(files, path);
    if (!file.second.exists) continue;
    const uint64_t have = file.second.pages;
    if (no >= have) beyond.push_back({slot, tblid, no, &file});
    if (page->Pg_type() == PAGE_TYPE_ZONE_ALLOCATOR && no % PAGES_PER_ZONE == 0 && no + PAGES_PER_ZONE > have) {
      const auto bits = page->Pzone_bitmap();
      bitmaps[{tblid, no / PAGES_PER_ZONE}].assign(bits.begin(), bits.end());
    }
    if (page->Pg_type() == PAGE_TYPE_TABLE_INFO && no == INFO_PAGE_NO)
      zone_counts[tblid] = page->Pinf_zone_bitmaps_count();
  }
  assert_(pages == seen.size());
  for (const Beyond_end& b : beyond) {
    const uint64_t zone = b.page_no / PAGES_PER_ZONE;
    bool allocated = b.page_no < MAX_ZONES * PAGES_PER_ZONE;
    // A zone that begins past the end of the file was opened by the
    // journal's transaction, which counted it on the table-info page.
    if (allocated && zone != 0 && zone * PAGES_PER_ZONE >= b.file->second.pages) {
      auto zc = zone_counts.find(b.tblid);
      allocated = zc != zone_counts.end() && zc->second > zone;
    }
    if (allocated) {
      auto bm = bitmaps.find({b.tblid, zone});
      const uint64_t bit = b.page_no % PAGES_PER_ZONE;
      allocated = bm != bitmaps.end() && (bm->second[bit / 8] >> (bit % 8) & 1) != 0;
    }
    if (!allocated) {
      quarn::Log("FATAL ERROR, log file %s is corrupted. Slot %d holds page %d of table %d, beyond the end of its file "
                 "\"%s\" (%d pages), which the journal does not allocate.",
                 f.Name(), b.slot, b.page_no, b.tblid, b.file->first, b.file->second.pages);
      std::exit(1);
    }
  }
}

namespace {

// One journal as the start-up finds it.
struct Found {
  Journal_id_t id;
  std::string path;
  platform::File file;
  Logfile_sector sector;
  bool empty = false;  // no header and no pages: made a clear journal
  bool done = false;   // cleared and cut already
};

// Whether every byte of the file is zero (an empty file included): it was
// never given its header, and no commit can be in it.
bool holds_only_zeros(const platform::File& f, Page& page) {
  auto [size, err] = f.Size();
  if (err) rollforward_failed(err.Text());
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(PAGE_SIZE)) {
    auto [n, rerr] = f.Read_at(page.Pg_canvas.data(), PAGE_SIZE, at);
    if (rerr) rollforward_failed(rerr.Text());
    for (size_t i = 0; i < n; ++i)
      if (page.Pg_canvas[i] != 0) return false;
  }
  return true;
}

// The file open again (the first pass closed it).
platform::File& file_of(Found& j) {
  if (!j.file.Is_open()) {
    auto [f, err] = platform::Open_file(j.path, platform::Open_mode::READ_WRITE);
    if (err) rollforward_failed(err.Text());
    j.file = std::move(f);
  }
  return j.file;
}

// The slots of a sequenced READY journal against its checksum; a short
// slot is a mismatch too.
bool slots_match(Found& j, Page& page) {
  file_of(j);
  uint64_t x = 0;
  const uint64_t c = j.sector.Plog_count();
  for (uint64_t slot = 1; slot < c; ++slot) {
    auto [n, err] = j.file.Read_at(page.Pg_canvas.data(), PAGE_SIZE, static_cast<int64_t>(slot * PAGE_SIZE));
    if (err) rollforward_failed(err.Text());
    if (n != PAGE_SIZE) return false;
    x ^= Slot_crc(static_cast<Logpage_no_t>(slot), page);
  }
  return x == j.sector.Plog_checksum();
}

void cut(Found& j) {
  if (auto e = file_of(j).Truncate(PAGE_SIZE))
    Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" truncate failed: %v", j.path, e.Text()));
  j.file = platform::File();
}

// A CLEAR header with the watermark, flushed, then the file cut to its
// header page and flushed again.
void clear_and_cut(Found& j, uint64_t count_bak, uint64_t watermark) {
  Logfile_sector clear;
  clear.Set_plog_status(LOG_STATUS_CLEAR);
  clear.Set_plog_count(1);
  clear.Set_plog_count_bak(count_bak);
  clear.Set_sequence(0, watermark, 0);
  if (auto e = clear.Save(file_of(j))) rollforward_failed(e.Text());
  if (auto e = j.file.Datasync()) rollforward_failed(e.Text());
  if (auto e = j.file.Truncate(PAGE_SIZE))
    Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" truncate failed: %v", j.path, e.Text()));
  if (auto e = j.file.Datasync()) rollforward_failed(e.Text());
  j.file = platform::File();
  j.sector = clear;
  j.done = true;
}

// Checks, copies and flushes one READY journal, then clears it.
void apply(Found& j, Page& page, uint64_t watermark) {
  const uint64_t c = j.sector.Plog_count();
  quarn::Log("recovering from log file %s (length: %d pages)", j.path, c);
  check_for_duplicate_pages_in_logfile(file_of(j), c);
  Filebag fb;
  uint64_t written = 0;
  std::set<std::string> missing;
  for (uint64_t slot = 1; slot < c; ++slot) {
    read_slot_or_fail(j.file, slot, page);
    if (page.Pg_tblid() == 0) continue;
    // A table dropped since (or never finished) has no file any more: its
    // page is skipped instead of stopping every start.
    const std::string file = table_file_of(page);
    if (file.empty() || !quarn::File_exists(file)) {
      if (missing.insert(file).second)
        quarn::Log("recovery: log file %s names table file \"%s\" (table %d), which does not exist; its pages are skipped",
                   j.path, file, page.Pg_tblid());
      continue;
    }
    fb.write_ppage_to_datafile(page);
    ++written;
  }
  fb.Sync_modified_files();
  fb.Close_all();
  clear_and_cut(j, c, watermark);
  quarn::Log("recovered  from log file %s: %d active pages (success)", j.path, written);
}

}  // namespace

uint64_t Replay_journals_at_startup(const std::vector<Journal_id_t>& ids) {
  // 1. Every header is read and judged before any table file is written.
  std::vector<Found> found;
  found.reserve(ids.size());
  uint64_t watermark = 0, top = 0;
  auto page = std::make_unique<Page>();
  for (Journal_id_t id : ids) {
    Found j;
    j.id = id;
    j.path = quarn::Journal_path(JOURNALS_DIR, id);
    auto [f, err] = platform::Open_file(j.path, platform::Open_mode::READ_WRITE);
    if (err) rollforward_failed(err.Text());
    j.file = std::move(f);
    if (holds_only_zeros(j.file, *page)) {
      // Never given its header (a stop caught it as it was made, before
      // journal files took their names only once whole): it gets a clear
      // header, and the start goes on.
      auto [size, serr] = j.file.Size();
      quarn::Log("recovery: log file %s has no header and no pages (%d bytes): it holds no commit and is made an "
                 "empty journal",
                 j.path, serr ? 0 : size);
      j.empty = true;
      j.file = platform::File();
      found.push_back(std::move(j));
      continue;
    }
    if (auto e = j.sector.Load(j.file)) rollforward_failed(e.Text());
    const Logfile_sector& s = j.sector;
    if (s.Sequenced() && s.Intact()) {
      watermark = std::max(watermark, s.Plog_watermark());
      top = std::max(top, s.Plog_seq());
    }
    const bool torn = s.Sequenced() && !s.Intact();
    if (!torn && (s.Plog_status() & 0xFF) != LOG_STATUS_READY_FOR_TRANSFER) {
      if (s.Plog_status() != LOG_STATUS_CLEAR) {
        quarn::Log("FATAL ERROR, log file %s is corrupted. Status is %d, instead of LOG_STATUS_CLEAR.", j.path,
                   s.Plog_status());
        std::exit(1);
      }
      if (s.Plog_count() != 1) {
        quarn::Log("FATAL ERROR, log file %s is corrupted. Active log page count is %d, instead of 1.", j.path,
                   s.Plog_count());
        std::exit(1);
      }
    }
    // Closed until it is applied or cleared: a worker may own many files,
    // and the start-up must not need a descriptor for each at once.
    j.file = platform::File();
    found.push_back(std::move(j));
  }

  // 2. The older form's READY journals, in id order.
  for (Found& j : found)
    if (!j.empty && !j.sector.Sequenced() && (j.sector.Plog_status() & 0xFF) == LOG_STATUS_READY_FOR_TRANSFER)
      apply(j, *page, watermark);

  // 3. The sequenced READY journals above the watermark, in sequence order:
  // a page in two of them gets the later image.  Each one applied raises
  // the watermark to its number.
  std::vector<Found*> ready;
  for (Found& j : found) {
    const Logfile_sector& s = j.sector;
    if (!j.empty && s.Intact() && s.Plog_status() == LOG_STATUS_READY_FOR_TRANSFER && s.Plog_seq() > watermark)
      ready.push_back(&j);
  }
  std::sort(ready.begin(), ready.end(), [](const Found* a, const Found* b) { return a->sector.Plog_seq() < b->sector.Plog_seq(); });
  // Commits answer only once every lower number is durable, so the first
  // number missing above the watermark, or not matching its checksum, ends
  // the replay: nothing above it was answered, and a later journal may hold
  // images with that commit's changes.
  uint64_t expected = watermark + 1;
  for (Found* j : ready) {
    if (j->sector.Plog_seq() != expected) {
      quarn::Log("recovery: commit %d is not in the journals: log file %s (commit %d) and every later one never "
                 "completed and are skipped",
                 expected, j->path, j->sector.Plog_seq());
      break;
    }
    if (!slots_match(*j, *page)) {
      // Its flush never finished: a commit that was not acknowledged.
      quarn::Log("recovery: log file %s (commit %d) does not match its checksum: its commit never completed and is "
                 "skipped, with every later one",
                 j->path, j->sector.Plog_seq());
      break;
    }
    watermark = std::max(watermark, j->sector.Plog_seq());
    apply(*j, *page, watermark);
    ++expected;
  }

  // 4. The rest: a READY journal left (covered, torn, not matching, or past
  // a missing number) is cleared with the highest number found, so that the
  // numbers given after this start follow a durable watermark; a clear one
  // is cut.
  watermark = std::max(top, watermark);
  for (Found& j : found) {
    if (j.done) continue;
    const Logfile_sector& s = j.sector;
    if (j.empty)
      clear_and_cut(j, 0, watermark);
    else if (s.Sequenced() && (!s.Intact() || s.Plog_status() != LOG_STATUS_CLEAR))
      clear_and_cut(j, s.Intact() ? s.Plog_count() : 0, watermark);
    else
      cut(j);
  }
  return watermark;
}

void rollforward_logfile_at_startup(Journal_id_t id) { (void)Replay_journals_at_startup({id}); }

}  // namespace cache

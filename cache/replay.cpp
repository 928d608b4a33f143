// Start-up replay of the journals: a journal left READY_FOR_TRANSFER by a
// stop in the middle of COMMIT is copied into the table files, then cleared.
//
// Invariants kept:
//  1. Nothing is written to a table file before the whole journal has been
//     read once and found free of duplicate pages and short slots, and of
//     pages that no commit can have written: a page beyond the end of its
//     file is one that the journal's transaction allocated, so the journal
//     holds its zone's allocator page with the page's bit set (and, for a
//     zone the transaction opened, the table-info page that counts it).
//     A damaged page number thus refuses the journal instead of making a
//     sparse file of any size.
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

void rollforward_logfile_at_startup(Journal_id_t id) {
  Logfile_sector sector;
  auto page = std::make_unique<Page>();
  Filebag fb;
  const std::string path = quarn::Journal_path(JOURNALS_DIR, id);
  auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_WRITE);
  if (err) rollforward_failed(err.Text());
  if (auto e = sector.Load(f)) rollforward_failed(e.Text());

  if ((sector.Plog_status() & 0xFF) == LOG_STATUS_READY_FOR_TRANSFER) {
    const uint64_t c = sector.Plog_count();
    quarn::Log("recovering from log file %s (length: %d pages)", path, c);
    check_for_duplicate_pages_in_logfile(f, c);
    uint64_t written = 0;
    std::set<std::string> missing;
    for (uint64_t slot = 1; slot < c; ++slot) {
      read_slot_or_fail(f, slot, *page);
      if (page->Pg_tblid() == 0) continue;
      // A table dropped since (or never finished) has no file any more: its
      // page is skipped instead of stopping every start.
      const std::string file = table_file_of(*page);
      if (file.empty() || !quarn::File_exists(file)) {
        if (missing.insert(file).second)
          quarn::Log("recovery: log file %s names table file \"%s\" (table %d), which does not exist; its pages are skipped",
                     path, file, page->Pg_tblid());
        continue;
      }
      fb.write_ppage_to_datafile(*page);
      ++written;
    }
    fb.Sync_modified_files();
    fb.Close_all();
    Logfile_sector clear;
    clear.Set_plog_status(LOG_STATUS_CLEAR);
    clear.Set_plog_count(1);
    clear.Set_plog_count_bak(c);
    if (auto e = clear.Save(f)) rollforward_failed(e.Text());
    if (auto e = f.Sync()) rollforward_failed(e.Text());
    if (auto e = f.Truncate(PAGE_SIZE))
      Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" truncate failed: %v", path, e.Text()));
    if (auto e = f.Sync()) rollforward_failed(e.Text());
    quarn::Log("recovered  from log file %s: %d active pages (success)", path, written);
    return;
  }
  if (sector.Plog_status() != LOG_STATUS_CLEAR) {
    quarn::Log("FATAL ERROR, log file %s is corrupted. Status is %d, instead of LOG_STATUS_CLEAR.", path,
               sector.Plog_status());
    std::exit(1);
  }
  if (sector.Plog_count() != 1) {
    quarn::Log("FATAL ERROR, log file %s is corrupted. Active log page count is %d, instead of 1.", path,
               sector.Plog_count());
    std::exit(1);
  }
  if (auto e = f.Truncate(PAGE_SIZE))
    Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" truncate failed: %v", path, e.Text()));
}

}  // namespace cache

// Start-up replay of the journals: a journal left READY_FOR_TRANSFER by a
// stop in the middle of COMMIT is copied into the table files, then cleared.
//
// Invariants kept:
//  1. Nothing is written to a table file before the whole journal has been
//     read once and found free of duplicate pages and short slots.
//  2. The header becomes CLEAR only after every copied page is flushed to
//     its table file; the file is cut to one page only after that header is
//     flushed.  A stop anywhere in the replay leaves a journal that the next
//     start replays again, with the same result.
#include <cstdlib>
#include <set>
#include <utility>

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
}  // namespace

void check_for_duplicate_pages_in_logfile(const platform::File& f, uint64_t count) {
  auto page = std::make_unique<Page>();
  std::set<page_entry_t> seen;
  uint64_t pages = 0;
  for (uint64_t slot = 1; slot < count; ++slot) {
    read_slot_or_fail(f, slot, *page);
    if (page->Pg_tblid() == 0) continue;
    ++pages;
    if (!seen.insert({page->Pg_tblid(), page->Pg_no()}).second)
      quarn::Panic(quarn::Sprintf("duplicate tblid/page_no %d:%d found in logfile", page->Pg_tblid(), page->Pg_no()));
  }
  assert_(pages == seen.size());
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

// Journals: file format, the registry of idle journals, creation, reset,
// release, the flash journal and the start-up scan.  The replay itself is
// in replay.cpp.
#include "cache/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "cache/filebag.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"

namespace cache {

namespace {
const Page& make_clear_page() {
  auto* p = new Page;  // never freed, like every process-wide object
  p->Clear();
  return *p;
}

// The start-up scan's failures: logged, then exit status 1.
[[noreturn]] void init_exit(const std::string& text) {
  quarn::Log_line(text);
  std::exit(1);
}
}  // namespace

const Page& G_PPAGE_CLEAR = make_clear_page();
Workers_journals& WORKERS_JOURNALS = *new Workers_journals;

std::string String(Log_status_t s) {
  switch (s) {
    case LOG_STATUS_CLEAR: return "LOG_STATUS_CLEAR";
    case LOG_STATUS_READY_FOR_TRANSFER: return "LOG_STATUS_READY_FOR_TRANSFER";
  }
  quarn::Panic("impossible");
}

// ---- Header sector ----

uint64_t Logfile_sector::get(int at) const {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b_[at + i]) << (8 * i);
  return v;
}
void Logfile_sector::put(int at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

platform::Sys_err Logfile_sector::Load(const platform::File& f) {
  auto [n, err] = f.Read_at(b_, sizeof b_, 0);
  if (err) return err;
  if (n != sizeof b_)
    return platform::Sys_err{platform::Make_perr(quarn::Sprintf("read %s: header is %d bytes long, not 24", f.Name(), n)), 0};
  return {};
}

platform::Sys_err Logfile_sector::Save(platform::File& f) const { return f.Write_at(b_, sizeof b_, 0); }

// ---- Journal ----

void Journal::logfile_status_and_page_count(Log_status_t status) {
  assert_(jr_file.Is_open());
  Logfile_sector s;
  switch (status) {
    case LOG_STATUS_CLEAR:
      s.Set_plog_status(LOG_STATUS_CLEAR);
      s.Set_plog_count(1);
      s.Set_plog_count_bak(jr_logfile_ppage_count);
      break;
    case LOG_STATUS_READY_FOR_TRANSFER:
      s.Set_plog_status(LOG_STATUS_READY_FOR_TRANSFER);
      s.Set_plog_count(jr_logfile_ppage_count);
      s.Set_plog_count_bak(0);
      break;
    default: quarn::Panic("impossible");
  }
  if (auto err = s.Save(jr_file))
    Panic_fatal(quarn::Sprintf("FATAL ERROR, WriteAt() failed for logfile \"%s\": %v", jr_path, err.Text()));
  if (status == LOG_STATUS_CLEAR) {
    jr_logfile_ppage_count = 1;
    jr_logfile_freed_pages.clear();
  }
}

void Journal::logfile_sync() {
  assert_(jr_file.Is_open());
  if (auto err = jr_file.Sync())
    Panic_fatal(quarn::Sprintf("FATAL ERROR, Sync() failed for logfile \"%s\": %v", jr_path, err.Text()));
}

void Journal::write_slot(Logpage_no_t slot, const Page& page) {
  assert_(slot > 0 && jr_file.Is_open());
  if (auto err = jr_file.Write_at(page.Pg_canvas.data(), PAGE_SIZE, slot * static_cast<int64_t>(PAGE_SIZE)))
    Panic_fatal(quarn::Sprintf("FATAL ERROR, WriteAt() failed for logfile \"%s\": %v", jr_path, err.Text()));
}

void Journal::read_slot(Logpage_no_t slot, Page& page) {
  assert_(slot > 0 && jr_file.Is_open());
  auto [n, err] = jr_file.Read_at(page.Pg_canvas.data(), PAGE_SIZE, slot * static_cast<int64_t>(PAGE_SIZE));
  if (err) Panic_fatal(quarn::Sprintf("FATAL ERROR, ReadAt() failed for logfile \"%s\": %v", jr_path, err.Text()));
  assert_(n == PAGE_SIZE);
}

// ---- Creation ----

Journal_ref must_create_new_journal_and_open_it(Journal_id_t id) {
  auto j = std::make_unique<Journal>();
  j->jr_id = id;
  j->jr_path = quarn::Journal_path(JOURNALS_DIR, id);
  // Private mode; the creation flushes the directory, so the entry survives
  // a power loss together with the flushed header.
  auto [f, err] = platform::Open_file(j->jr_path, platform::Open_mode::CREATE_EXCLUSIVE, quarn::FILE_MODE_PRIVATE);
  if (err) Panic_fatal(quarn::Sprintf("FATAL ERROR, log file creation failed: %v", err.Text()));
  Logfile_sector s;
  s.Set_plog_status(LOG_STATUS_CLEAR);
  s.Set_plog_count(1);
  s.Set_plog_count_bak(0);
  Page header;
  header.Clear();
  std::copy(s.Bytes(), s.Bytes() + 24, header.Pg_canvas.begin());
  if (auto e = f.Write_at(header.Pg_canvas.data(), PAGE_SIZE, 0))
    Panic_fatal(quarn::Sprintf("FATAL ERROR, log file creation failed: %v", e.Text()));
  if (auto e = f.Sync()) Panic_fatal(quarn::Sprintf("FATAL ERROR, log file creation failed: %v", e.Text()));
  j->jr_file = std::move(f);
  j->jr_in_use = true;
  return j;
}

Journal_ref must_create_new_flashjournal_and_open_it() {
  auto j = std::make_unique<Journal>();
  j->jr_id = -1;
  j->jr_file = quarn::Must_create_and_open_flashfile("flashlog_");
  j->jr_path = j->jr_file.Name();
  j->jr_in_use = true;
  return j;
}

// ---- Reset and release ----

namespace {
void reset(Journal& j) {
  assert_(j.jr_file.Is_open());
  if (j.jr_logfile_ppage_count == 1 && j.jr_logfile_ppage_count_highest > JOURNAL_TRUNCATE_HIGH_WATER) {
    if (auto err = j.jr_file.Truncate(JOURNAL_TRUNCATED_SIZE))
      Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" truncate failed: %v", j.jr_path, err.Text()));
    j.jr_logfile_ppage_count_highest = 1;
  }
  j.jr_logfile_ppage_count = 1;
  j.jr_logfile_freed_pages = {};
  j.jr_logfile_freed_pages.reserve(200);
}
}  // namespace

void Reset_journal_for_resuse_in_same_session(Journal& j) { reset(j); }

Journal_ref Workers_journals::Get_journal(Journal_id_t id) {
  std::lock_guard lk(wj_mutex);
  auto it = wj_map.find(id);
  if (it == wj_map.end()) return must_create_new_journal_and_open_it(id);
  Journal_ref j = std::move(it->second);
  wj_map.erase(it);
  assert_(j->jr_id == id && j->jr_logfile_ppage_count == 1 && j->jr_logfile_freed_pages.empty() && !j->jr_in_use);
  j->jr_in_use = true;
  if (!j->jr_file.Is_open()) {
    auto [f, err] = platform::Open_file(j->jr_path, platform::Open_mode::READ_WRITE);
    if (err) Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" open failed: %v", j->jr_path, err.Text()));
    j->jr_file = std::move(f);
  }
  return j;
}

void Workers_journals::Release_journal(Journal_ref j) {
  reset(*j);
  j->jr_in_use = false;
  (void)j->jr_file.Close();
  j->jr_file = platform::File();
  std::lock_guard lk(wj_mutex);
  if (wj_map.count(j->jr_id) != 0)
    quarn::Panic(quarn::Sprintf("Release_journal failed for %s. Already exists in map.", j->jr_path));
  const Journal_id_t id = j->jr_id;
  wj_map.emplace(id, std::move(j));
}

size_t Workers_journals::Idle_count() {
  std::lock_guard lk(wj_mutex);
  return wj_map.size();
}
bool Workers_journals::Is_idle(Journal_id_t id) {
  std::lock_guard lk(wj_mutex);
  return wj_map.count(id) != 0;
}
void Workers_journals::Clear_for_testing() {
  std::lock_guard lk(wj_mutex);
  wj_map.clear();
}

// ---- Start-up scan ----

void Workers_journals::Initialize() {
  wj_map.clear();
  auto [names, err] = platform::List_directory(JOURNALS_DIR);
  if (err) init_exit(quarn::Sprintf("Init: cannot read journals: %s", err.Text()));
  for (const auto& name : names) {
    auto [kind, e] = platform::Stat_kind(platform::Join_path({JOURNALS_DIR, name}), false);
    if (e) init_exit(quarn::Sprintf("Init: cannot read journals: %s", e.Text()));
    if (kind != platform::File_kind::REGULAR)
      init_exit(quarn::Sprintf("Init: file \"%s\" is not a regular file", name));
  }
  static constexpr std::string_view prefix = "journal_", ext = ".jrnl";
  for (const auto& name : names) {
    if (!name.starts_with(prefix))
      init_exit(quarn::Sprintf("Init: file \"%s\" is not a journal file. Prefix should be \"%s\".", name, prefix));
    if (!name.ends_with(ext))
      init_exit(quarn::Sprintf("Init: file \"%s\" is not a journal file. Extension should be \"%s\".", name, ext));
    if (name.size() == prefix.size() + ext.size())
      init_exit(quarn::Sprintf("Init: file \"%s\" is not a journal file. Its filename has no journal id.", name));
    // "journal_.jrnl" with the extension overlapping the prefix cannot
    // reach here: both checks hold only for 13 bytes or more.
    if (name.size() < prefix.size() + ext.size())
      init_exit(quarn::Sprintf("Init: file \"%s\" is not a journal file. Its filename has no journal id.", name));
    const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - ext.size());
    uint64_t id = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    std::string conv_err;
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && id > static_cast<uint64_t>(INT64_MAX)))
      conv_err = quarn::Sprintf("id \"%s\": value out of range", digits);
    else if (ec != std::errc() || ptr != digits.data() + digits.size())
      conv_err = quarn::Sprintf("id \"%s\": invalid syntax", digits);
    if (!conv_err.empty())
      init_exit(quarn::Sprintf("Init: file \"%s\" is not a journal file. Journal id is not numeric: %v)", name,
                               conv_err));
    auto j = std::make_unique<Journal>();
    j->jr_id = static_cast<Journal_id_t>(id);
    j->jr_path = quarn::Journal_path(JOURNALS_DIR, j->jr_id);
    if (wj_map.count(j->jr_id) != 0)
      init_exit(quarn::Sprintf("Init: journal file \"%s\" has duplicate filename", name));
    wj_map.emplace(j->jr_id, std::move(j));
  }
  std::vector<Journal_id_t> ids;
  for (const auto& [id, j] : wj_map) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (Journal_id_t id : ids) rollforward_logfile_at_startup(id);
}

}  // namespace cache

// Journals: file format, the registry of idle journals, creation, reset,
// release, the flash journal and the start-up scan.  The replay itself is
// in replay.cpp.
#include "cache/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include <isa-l/crc.h>
#include <zlib.h>

#include "cache/filebag.h"
#include "quarn/log.h"
#include "quarn/out_of_memory.h"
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
  std::fill(std::begin(b_), std::end(b_), 0);
  auto [n, err] = f.Read_at(b_, sizeof b_, 0);
  if (err) return err;
  if (n < OLD_SIZE)
    return platform::Sys_err{platform::Make_perr(quarn::Sprintf("read %s: header is %d bytes long, not 24", f.Name(), n)), 0};
  return {};
}

bool Logfile_sector::Intact() const {
  return Sequenced() && get(56) == crc32(0, b_, 56);
}

void Logfile_sector::Set_sequence(uint64_t seq, uint64_t watermark, uint64_t checksum) {
  put(24, JOURNAL_HEADER_MAGIC);
  put(32, seq);
  put(40, watermark);
  put(48, checksum);
}

platform::Sys_err Logfile_sector::Save(platform::File& f, bool whole_page) {
  if (Sequenced()) put(56, crc32(0, b_, 56));
  if (!whole_page) return f.Write_at(b_, sizeof b_, 0);
  // The header page is the sector and zeros (as its creation wrote it).
  thread_local Page page = [] {
    Page p;
    p.Clear();
    return p;
  }();
  std::copy(std::begin(b_), std::end(b_), page.Pg_canvas.data());
  return f.Write_at(page.Pg_canvas.data(), PAGE_SIZE, 0);
}

uint32_t Slot_crc(Logpage_no_t slot, const Page& page) {
  // zlib's CRC-32, computed by ISA-L's folding code.
  uint8_t no[8];
  for (int i = 0; i < 8; ++i) no[i] = static_cast<uint8_t>(static_cast<uint64_t>(slot) >> (8 * i));
  const uint32_t c = crc32_gzip_refl(0, no, sizeof no);
  return crc32_gzip_refl(c, page.Pg_canvas.data(), PAGE_SIZE);
}

// ---- Journal ----

namespace {
[[noreturn]] void journal_fatal(const char* what, const std::string& path, const std::string& why) {
  Panic_fatal(quarn::Sprintf("FATAL ERROR, %s failed for logfile \"%s\": %v", what, path, why));
}

// A CLEAR header carrying the watermark, written at 0 (no flush).
void write_clear_header(platform::File& f, const std::string& path, uint64_t count_bak, uint64_t watermark) {
  Logfile_sector s;
  s.Set_plog_status(LOG_STATUS_CLEAR);
  s.Set_plog_count(1);
  s.Set_plog_count_bak(count_bak);
  s.Set_sequence(0, watermark, 0);
  if (auto err = s.Save(f)) journal_fatal("WriteAt()", path, err.Text());
}

void datasync(platform::File& f, const std::string& path) {
  if (auto err = f.Datasync()) journal_fatal("Sync()", path, err.Text());
}

// The long-journal cut of a reset: a current file that grew past the high
// water mark goes back to 1000 pages.
void cut_if_long(Journal& j) {
  if (j.jr_logfile_ppage_count == 1 && j.jr_logfile_ppage_count_highest > JOURNAL_TRUNCATE_HIGH_WATER) {
    if (auto err = j.jr_file.Truncate(JOURNAL_TRUNCATED_SIZE))
      Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" truncate failed: %v", j.jr_path, err.Text()));
    j.jr_logfile_ppage_count_highest = 1;
    // The new size and block map reach the disk with the next full flush.
    j.jr_durable_end = 0;
  }
}


// The name a journal file is made under before it takes its own: the
// start-up scan removes what a stop left of it.
std::string temporary_name_of(const std::string& path) {
  return platform::Join_path({JOURNALS_DIR, std::string(JOURNAL_TEMPORARY_PREFIX) + platform::Base_name(path)});
}

// A new journal file with a clear header page carrying the watermark and
// the first slots, flushed.  It appears under its name only then: made
// without a name (or, where the file system cannot, under its temporary
// name), written, flushed, and then linked or renamed into place, which
// flushes the directory.  A stop at any moment leaves the name as it was
// (absent, or the old free file it replaces) or the whole new file, never a
// journal without its header.  With `replace` an existing file of the name
// (a free one) is replaced at once, by a rename; without it the name must
// be new.  A failure (no descriptor, no space) comes back with nothing left
// under the name.
std::pair<platform::File, platform::Sys_err> create_journal_file(const std::string& path, bool replace,
                                                                 uint64_t watermark) {
  const std::string temporary = temporary_name_of(path);
  auto made = platform::Create_unnamed_file(JOURNALS_DIR, quarn::FILE_MODE_PRIVATE);
  platform::File f = std::move(made.first);
  const bool unnamed = !made.second;
  if (!unnamed) {
    if (!platform::Unnamed_files_unsupported(made.second)) return {platform::File(), made.second};
    auto [g, gerr] = platform::Open_file(temporary, platform::Open_mode::CREATE_OR_TRUNCATE, quarn::FILE_MODE_PRIVATE);
    if (gerr) {
      (void)platform::Remove_entry(temporary);
      return {platform::File(), gerr};
    }
    f = std::move(g);
  }
  auto fail = [&](platform::Sys_err e) {
    (void)f.Close();
    if (!unnamed) (void)platform::Remove_entry(temporary);
    return std::pair{platform::File(), std::move(e)};
  };
  // 26. Made, nothing written, not under its name.
  Run_commit_step_hook(26);
  Logfile_sector s;
  s.Set_plog_status(LOG_STATUS_CLEAR);
  s.Set_plog_count(1);
  s.Set_plog_count_bak(0);
  s.Set_sequence(0, watermark, 0);
  // The header page and the first slots, zeros, flushed together: the file
  // system gives them one run of blocks, so that a run's header and slots
  // reach the disk as one write request.  Written a page at a time: one
  // write of them all would put them in one large page-cache folio, which
  // makes every later write of a page walk the buffers of the whole folio.
  Page zeros;
  zeros.Clear();
  for (size_t k = 0; k < JOURNAL_PREALLOCATED_PAGES; ++k)
    if (auto e = f.Write_at(zeros.Pg_canvas.data(), PAGE_SIZE, static_cast<int64_t>(k * PAGE_SIZE))) return fail(e);
  if (auto e = s.Save(f)) return fail(e);
  if (auto e = f.Datasync()) return fail(e);
  // 27. Whole and flushed, not yet under its name.
  Run_commit_step_hook(27);
  platform::Sys_err named;
  if (unnamed && !replace) {
    named = platform::Link_unnamed_file(f, path, false);
  } else {
    if (unnamed) {
      // Linked under the temporary name, then renamed over the old file in
      // one step.
      (void)platform::Remove_entry(temporary);
      named = platform::Link_unnamed_file(f, temporary, false);
    }
    if (!named) named = replace ? platform::Rename(temporary, path) : platform::Rename_exclusive(temporary, path);
    f.Rename_for_display(path);
  }
  if (named) return fail(named);
  return {std::move(f), platform::Sys_err{}};
}

// The creation's failures other than a lack of descriptors stop the server.
platform::File must_create_journal_file(const std::string& path, bool replace, uint64_t watermark) {
  auto [f, err] = create_journal_file(path, replace, watermark);
  if (err) Panic_fatal(quarn::Sprintf("FATAL ERROR, log file creation failed: %v", err.Text()));
  return std::move(f);
}

Journal_id_t map_key(const Journal& j) { return j.jr_worker >= 0 ? j.jr_worker : j.jr_id; }
}  // namespace

Journal::~Journal() {
  if (jr_registry != nullptr) jr_registry->forget(*this);
}

void Journal::logfile_status_and_page_count(Log_status_t status, uint64_t seq) {
  assert_(jr_file.Is_open());
  Logfile_sector s;
  const uint64_t watermark = jr_registry != nullptr ? jr_registry->Watermark() : 0;
  switch (status) {
    case LOG_STATUS_CLEAR:
      s.Set_plog_status(LOG_STATUS_CLEAR);
      s.Set_plog_count(1);
      s.Set_plog_count_bak(jr_logfile_ppage_count);
      if (jr_registry != nullptr) s.Set_sequence(0, watermark, 0);
      break;
    case LOG_STATUS_READY_FOR_TRANSFER:
      s.Set_plog_status(LOG_STATUS_READY_FOR_TRANSFER);
      s.Set_plog_count(jr_logfile_ppage_count);
      s.Set_plog_count_bak(0);
      if (jr_registry != nullptr) s.Set_sequence(seq, watermark, Slot_checksum());
      break;
    default: quarn::Panic("impossible");
  }
  // A READY header is flushed with the slots below it: written with the
  // rest of its page, it joins them in one write to the disk.
  const bool whole_page = status == LOG_STATUS_READY_FOR_TRANSFER && jr_registry != nullptr;
  if (auto err = s.Save(jr_file, whole_page)) journal_fatal("WriteAt()", jr_path, err.Text());
  jr_dirty_end = std::max<int64_t>(jr_dirty_end, whole_page ? PAGE_SIZE : Logfile_sector::SIZE);
  if (status == LOG_STATUS_CLEAR) Forget_slots();
}

void Journal::logfile_sync() {
  assert_(jr_file.Is_open());
  Workers_journals* r = jr_registry;
  if (r != nullptr && r->overwrite_in_place(jr_durable_end, jr_dirty_end)) {
    // Invariant 7: an overwrite in place.  The pages reach the device,
    // then a flush begun after that makes them durable (invariant 8).
    if (auto err = jr_file.Write_back(0, jr_dirty_end)) journal_fatal("Sync()", jr_path, err.Text());
    Run_commit_step_hook(24);
    if (auto err = r->wj_flush_group.Flush_after_now()) journal_fatal("Sync()", jr_path, err.Text());
    Run_commit_step_hook(25);
  } else {
    datasync(jr_file, jr_path);
    if (r != nullptr) {
      r->wj_full_flushes.fetch_add(1, std::memory_order_relaxed);
      if (r->wj_device.Is_open()) {
        // Everything up to the first hole is now on disk with its place.
        auto [end, err] = jr_file.Data_end();
        if (err) journal_fatal("Seek()", jr_path, err.Text());
        jr_durable_end = end;
      }
    }
  }
  jr_dirty_end = 0;
}

void Journal::write_ready_run(const std::vector<const Page*>& pages, uint64_t seq) {
  assert_(jr_registry != nullptr && jr_file.Is_open() && jr_logfile_ppage_count == 1);
  jr_slot_crc.assign(pages.size() + 1, 0);
  for (size_t i = 0; i < pages.size(); ++i)
    jr_slot_crc[i + 1] = Slot_crc(static_cast<Logpage_no_t>(i + 1), *pages[i]);
  jr_logfile_ppage_count = pages.size() + 1;
  jr_logfile_ppage_count_highest = std::max(jr_logfile_ppage_count_highest, jr_logfile_ppage_count);
  // The slots first, then the header: a stop between them (a kill may cut
  // a write short) leaves the old header, never a READY one over slots that
  // are not all there.
  std::vector<platform::File::Piece> pieces;
  pieces.reserve(pages.size());
  for (const Page* p : pages) pieces.push_back({p->Pg_canvas.data(), PAGE_SIZE});
  if (auto err = jr_file.Write_pieces_at(pieces.data(), pieces.size(), PAGE_SIZE))
    journal_fatal("WriteAt()", jr_path, err.Text());
  jr_dirty_end = std::max<int64_t>(jr_dirty_end, static_cast<int64_t>(jr_logfile_ppage_count * PAGE_SIZE));
  logfile_status_and_page_count(LOG_STATUS_READY_FOR_TRANSFER, seq);
}

void Journal::write_slot(Logpage_no_t slot, const Page& page) {
  assert_(slot > 0 && jr_file.Is_open());
  if (auto err = jr_file.Write_at(page.Pg_canvas.data(), PAGE_SIZE, slot * static_cast<int64_t>(PAGE_SIZE)))
    journal_fatal("WriteAt()", jr_path, err.Text());
  jr_dirty_end = std::max<int64_t>(jr_dirty_end, (slot + 1) * static_cast<int64_t>(PAGE_SIZE));
  if (jr_registry == nullptr) return;  // the flash journal is never replayed
  const auto at = static_cast<size_t>(slot);
  if (at >= jr_slot_crc.size()) jr_slot_crc.resize(at + 1, 0);
  jr_slot_crc[at] = Slot_crc(slot, page);
}

void Journal::read_slot(Logpage_no_t slot, Page& page) {
  assert_(slot > 0 && jr_file.Is_open());
  auto [n, err] = jr_file.Read_at(page.Pg_canvas.data(), PAGE_SIZE, slot * static_cast<int64_t>(PAGE_SIZE));
  if (err) Panic_fatal(quarn::Sprintf("FATAL ERROR, ReadAt() failed for logfile \"%s\": %v", jr_path, err.Text()));
  assert_(n == PAGE_SIZE);
}

uint64_t Journal::Slot_checksum() const {
  // Every slot below the count was written since the last reset.
  assert_(jr_slot_crc.size() >= jr_logfile_ppage_count);
  uint64_t x = 0;
  for (uint64_t s = 1; s < jr_logfile_ppage_count; ++s) x ^= jr_slot_crc[s];
  return x;
}

void Journal::Forget_slots() {
  jr_logfile_ppage_count = 1;
  jr_logfile_freed_pages.clear();
  jr_slot_crc.clear();
}

Journal_file* Journal::park_current_file(uint64_t seq, bool copying) {
  assert_(jr_registry != nullptr && jr_file.Is_open());
  auto f = std::make_unique<Journal_file>();
  f->id = jr_id;
  f->path = std::move(jr_path);
  f->file = std::move(jr_file);
  f->count_highest = std::max(jr_logfile_ppage_count_highest, jr_logfile_ppage_count);
  f->count = jr_logfile_ppage_count;
  f->seq = seq;
  f->durable_end = jr_durable_end;
  f->copying = copying;
  jr_id = -1;
  jr_path.clear();
  jr_file = platform::File();
  jr_logfile_ppage_count_highest = 1;
  jr_durable_end = 0;
  jr_dirty_end = 0;
  Forget_slots();
  Journal_file* raw = f.get();
  std::lock_guard lk(jr_registry->wj_mutex);
  jr_registry->keep_parked_descriptor_locked(*raw, this);
  jr_parked.push_back(std::move(f));
  return raw;
}

void Journal::Park_committed(uint64_t seq, std::vector<std::string> tables) {
  Journal_file* f = park_current_file(seq, false);
  jr_registry->add_pending(f, seq, std::move(tables));
}

Journal_file* Journal::Park_copying(uint64_t seq) { return park_current_file(seq, true); }

void Journal::Take_free_file() {
  assert_(jr_registry != nullptr);
  jr_registry->take_free_file(*this);
}

// ---- Creation ----

Journal_ref must_create_new_journal_and_open_it(Journal_id_t id) {
  auto j = std::make_unique<Journal>();
  j->jr_id = id;
  j->jr_path = quarn::Journal_path(JOURNALS_DIR, id);
  j->jr_worker = id;
  j->jr_registry = &WORKERS_JOURNALS;
  // Private mode; the creation flushes the directory, so the entry survives
  // a power loss together with the flushed header.
  j->jr_file = must_create_journal_file(j->jr_path, false, WORKERS_JOURNALS.Watermark());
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

std::pair<Journal_ref, platform::Sys_err> try_create_new_flashjournal_and_open_it() {
  auto [f, err] = platform::Create_anonymous_file("tempdir", "flashlog_", quarn::FILE_MODE_PRIVATE);
  if (err && !err.Is_out_of_descriptors()) quarn::Log_and_exit(err.Text());
  if (err) return {nullptr, err};
  auto j = std::make_unique<Journal>();
  j->jr_id = -1;
  j->jr_file = std::move(f);
  j->jr_path = j->jr_file.Name();
  j->jr_in_use = true;
  return {std::move(j), platform::Sys_err{}};
}

// ---- Reset and release ----

namespace {
void reset(Journal& j) {
  Finish_commit(j);
  assert_(j.jr_file.Is_open());
  cut_if_long(j);
  j.Forget_slots();
  if (j.jr_logfile_freed_pages.capacity() > 200) {
    j.jr_logfile_freed_pages = {};
    j.jr_logfile_freed_pages.reserve(200);
  }
}
}  // namespace

void Reset_journal_for_resuse_in_same_session(Journal& j) { reset(j); }

bool Workers_journals::open_free_file(Journal& j) {
  if (!j.jr_file.Is_open()) {
    auto [f, err] = platform::Open_file(j.jr_path, platform::Open_mode::READ_WRITE);
    if (err) {
      if (!err.Is_out_of_descriptors())
        Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" open failed: %v", j.jr_path, err.Text()));
      return false;
    }
    j.jr_file = std::move(f);
  }
  // The start-up replay leaves a journal one page long; its slots would lie
  // apart from its header on disk.  The file is free (CLEAR, or READY and
  // covered by the watermark), so a new one with the current watermark
  // takes its name at once.  Short of descriptors for that, the short file
  // serves as it is.
  auto [size, err] = j.jr_file.Size();
  if (err) journal_fatal("Size()", j.jr_path, err.Text());
  if (size < static_cast<int64_t>(JOURNAL_PREALLOCATED_PAGES * PAGE_SIZE)) {
    auto [f, cerr] = create_journal_file(j.jr_path, true, Watermark());
    if (cerr && !cerr.Is_out_of_descriptors())
      Panic_fatal(quarn::Sprintf("FATAL ERROR, log file creation failed: %v", cerr.Text()));
    if (!cerr) {
      (void)j.jr_file.Close();
      j.jr_file = std::move(f);
      j.jr_logfile_ppage_count_highest = 1;
      j.jr_durable_end = 0;
    }
  }
  return true;
}

Journal_ref Workers_journals::Get_journal(Journal_id_t worker) {
  auto [j, err] = Try_get_journal(worker);
  if (err) Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" open failed: %v",
                                      quarn::Journal_path(JOURNALS_DIR, worker), err.Text()));
  return std::move(j);
}

std::pair<Journal_ref, platform::Sys_err> Workers_journals::Try_get_journal(Journal_id_t worker) {
  Journal_ref j;
  {
    std::lock_guard lk(wj_mutex);
    auto it = wj_map.find(worker);
    if (it != wj_map.end()) {
      j = std::move(it->second);
      wj_map.erase(it);
    }
  }
  // Out of the map, a journal is the session's: an allocation that fails
  // from here on must not lose it (its file would stay, unknown to the
  // map), so the handover is a critical change (quarn/out_of_memory.h).
  if (!j) {
    j = std::make_unique<Journal>();
    j->jr_id = worker;
    j->jr_path = quarn::Journal_path(JOURNALS_DIR, worker);
    j->jr_worker = worker;
    j->jr_registry = this;
    quarn::Critical_change critical("giving a session its journal");
    auto [f, err] = create_journal_file(j->jr_path, false, Watermark());
    if (err) {
      if (!err.Is_out_of_descriptors())
        Panic_fatal(quarn::Sprintf("FATAL ERROR, log file creation failed: %v", err.Text()));
      j->jr_registry = nullptr;
      return {nullptr, err};
    }
    j->jr_file = std::move(f);
    j->jr_in_use = true;
    return {std::move(j), platform::Sys_err{}};
  }
  quarn::Critical_change critical("giving a session its journal");
  assert_(j->jr_worker == worker && j->jr_logfile_ppage_count == 1 && j->jr_logfile_freed_pages.empty() &&
          !j->jr_in_use);
  if (j->jr_id >= 0 && !j->jr_file.Is_open()) {
    // Its current file, closed while idle: without a descriptor the
    // session is refused and the journal stays idle.
    auto [f, err] = platform::Open_file(j->jr_path, platform::Open_mode::READ_WRITE);
    if (err) {
      if (!err.Is_out_of_descriptors())
        Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" open failed: %v", j->jr_path, err.Text()));
      std::lock_guard lk(wj_mutex);
      wj_map.emplace(worker, std::move(j));
      return {nullptr, err};
    }
    j->jr_file = std::move(f);
  }
  j->jr_in_use = true;
  if (j->jr_id < 0) {
    take_free_file(*j);
  } else {
    (void)open_free_file(*j);  // its file is open
  }
  return {std::move(j), platform::Sys_err{}};
}

void Workers_journals::Release_journal(Journal_ref j) {
  // Memory that runs out in the reset or the checkpoint is waited for (each
  // leaves nothing half done when it throws); the rest, half done, would
  // lose the worker's journal to its next session.
  quarn::Retry_until_memory([&] { reset(*j); });
  // What the session committed reaches the table files now: a journal is
  // not left waiting for a checkpoint that no session may call for.
  if (j->jr_registry != nullptr) quarn::Retry_until_memory([&] { j->jr_registry->Checkpoint(); });
  quarn::Critical_change critical("giving a session's journal back");
  j->jr_in_use = false;
  (void)j->jr_file.Close();
  j->jr_file = platform::File();
  j->jr_durable_end = 0;
  j->jr_dirty_end = 0;
  std::lock_guard lk(wj_mutex);
  for (auto& f : j->jr_parked)
    if (!f->pending && !f->copying && f->file.Is_open()) close_parked_descriptor_locked(*f);
  const Journal_id_t key = map_key(*j);
  if (wj_map.count(key) != 0)
    quarn::Panic(quarn::Sprintf("Release_journal failed for %s. Already exists in map.", j->jr_path));
  wj_map.emplace(key, std::move(j));
}

// ---- Sequence numbers, pending files, checkpoints ----

uint64_t Workers_journals::Begin_commit() {
  std::lock_guard lk(wj_mutex);
  const uint64_t seq = ++wj_seq;
  wj_in_flight.push_back(seq);
  return seq;
}

uint64_t Workers_journals::Watermark() {
  std::lock_guard lk(wj_mutex);
  return wj_watermark;
}

void Workers_journals::add_pending(Journal_file* f, uint64_t seq, std::vector<std::string> tables) {
  std::lock_guard lk(wj_mutex);
  const bool was_full = checkpoint_full_locked();
  f->tables = std::move(tables);
  f->copying = false;
  f->pending = true;
  f->parked_at = std::chrono::steady_clock::now();
  wj_pending.push_back(f);
  ++wj_pending_of_worker[f->id % JOURNAL_ID_STRIDE];
  wj_pending_pages += f->count;
  auto it = std::find(wj_in_flight.begin(), wj_in_flight.end(), seq);
  assert_(it != wj_in_flight.end());
  wj_in_flight.erase(it);
  ++wj_generation;
  wj_changed.notify_all();
  // The task learns of the first pending file (its timer starts) and of the
  // one that makes a checkpoint due; the others need no wake-up.
  if (wj_task_on && (wj_pending.size() == 1 || (!was_full && checkpoint_full_locked()))) wj_task_wake.notify_one();
}

void Workers_journals::unpend_locked(Journal_file* f) {
  auto it = std::find(wj_pending.begin(), wj_pending.end(), f);
  if (it == wj_pending.end()) return;
  wj_pending.erase(it);
  auto w = wj_pending_of_worker.find(f->id % JOURNAL_ID_STRIDE);
  assert_(w != wj_pending_of_worker.end() && w->second > 0 && wj_pending_pages >= f->count);
  if (--w->second == 0) wj_pending_of_worker.erase(w);
  wj_pending_pages -= f->count;
}

void Workers_journals::forget(Journal& j) {
  std::lock_guard lk(wj_mutex);
  for (auto& f : j.jr_parked) {
    unpend_locked(f.get());
    if (f->file.Is_open()) close_parked_descriptor_locked(*f);
  }
}

void Workers_journals::keep_parked_descriptor_locked(Journal_file& f, Journal* parked_last_by) {
  if (!f.file.Is_open()) return;
  if (parked_last_by != nullptr) {
    // The worker's file parked before keeps its descriptor only within the
    // budget from now on.
    for (auto& p : parked_last_by->jr_parked) {
      if (!p->over_budget || !p->file.Is_open()) continue;
      if (p->covering)
        p->release_when_free = true;
      else
        close_parked_descriptor_locked(*p);
    }
  }
  if (wj_parked_descriptors < wj_parked_descriptors_max) {
    ++wj_parked_descriptors;
    return;
  }
  if (parked_last_by != nullptr) {
    // The worker's current descriptor, carried over: the worker takes it
    // back once the file is free, when it can have no other.
    f.over_budget = true;
    return;
  }
  // Beyond the budget: its pages are flushed already, and the file is
  // opened again when it is used (a checkpoint's header, a later commit).
  (void)f.file.Close();
  f.file = platform::File();
  f.durable_end = 0;
}

void Workers_journals::close_parked_descriptor_locked(Journal_file& f) {
  (void)f.file.Close();
  f.file = platform::File();
  f.durable_end = 0;
  if (!f.over_budget && wj_parked_descriptors > 0) --wj_parked_descriptors;
  f.over_budget = false;
}

void Workers_journals::Set_parked_descriptors_max(size_t n) {
  std::lock_guard lk(wj_mutex);
  wj_parked_descriptors_max = n;
}

size_t Workers_journals::Parked_descriptors() {
  std::lock_guard lk(wj_mutex);
  return wj_parked_descriptors;
}

uint64_t Set_descriptor_limit(uint64_t limit) {
  // An eighth of the descriptors each for the parked journal files and the
  // table files kept for the checkpoint's flush, a sixteenth for the copy
  // files; the rest is the sessions' (connections, current journals, table
  // files) and the device flush's.
  const size_t share = static_cast<size_t>(std::clamp<uint64_t>(limit / 8, 16, 4096));
  const size_t copies = static_cast<size_t>(std::clamp<uint64_t>(limit / 16, 4, Copy_files::OPEN_COPY_FILES_MAX));
  WORKERS_JOURNALS.Set_parked_descriptors_max(share);
  UNFLUSHED_TABLE_FILES.Set_budget(share);
  COPY_FILES.Set_open_max(copies);
  return 2 * share + copies;
}

void Workers_journals::uncover_locked(const std::vector<Journal_file*>& covered) {
  for (Journal_file* f : covered) {
    f->covering = false;
    if (std::exchange(f->release_when_free, false) && f->file.Is_open()) close_parked_descriptor_locked(*f);
  }
}

bool Workers_journals::checkpoint_once() {
  std::lock_guard ck(wj_checkpoint_mutex);
  // The files it may cover: pending, numbered below every commit still
  // between its READY header and the end of its copy.
  std::vector<Journal_file*> covered;
  uint64_t watermark = 0;
  {
    std::lock_guard lk(wj_mutex);
    // Room first: memory that runs out leaves no file marked.
    covered.reserve(wj_pending.size());
    uint64_t low = UINT64_MAX;
    for (uint64_t s : wj_in_flight) low = std::min(low, s);
    for (Journal_file* f : wj_pending)
      if (f->seq < low) {
        covered.push_back(f);
        f->covering = true;
      }
    watermark = wj_watermark;
  }
  if (covered.empty()) return false;
  std::sort(covered.begin(), covered.end(), [](const Journal_file* a, const Journal_file* b) { return a->seq > b->seq; });
  watermark = std::max(watermark, covered.front()->seq);

  // 14. The table files their copies wrote reach the disk.
  Run_commit_step_hook(14);
  std::vector<std::string> tables;
  try {
    for (Journal_file* f : covered) tables.insert(tables.end(), f->tables.begin(), f->tables.end());
    std::sort(tables.begin(), tables.end());
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  } catch (const std::bad_alloc&) {
    // Nothing written yet: the files stay pending for a later turn.
    std::lock_guard lk(wj_mutex);
    uncover_locked(covered);
    throw;
  }
  // From the first flush on, a checkpoint is not left half done.
  quarn::Critical_change critical("checkpointing the journals");
  // Through the handles that wrote them (UNFLUSHED_TABLE_FILES), so that a
  // write-back error of theirs is seen here.
  UNFLUSHED_TABLE_FILES.Flush(tables);
  // 15. The watermark, in one flushed header: of the covered file with the
  // highest number that has its descriptor (any covered file can carry it),
  // or that file opened again.  Without a descriptor to be had, the
  // checkpoint waits for the next turn (nothing is lost: the files stay
  // pending).
  Run_commit_step_hook(15);
  size_t at = 0;
  while (at < covered.size() && !covered[at]->file.Is_open()) ++at;
  if (at == covered.size()) {
    at = 0;
    auto [f, err] = platform::Open_file(covered[0]->path, platform::Open_mode::READ_WRITE);
    if (err) {
      if (!err.Is_out_of_descriptors())
        Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" open failed: %v", covered[0]->path, err.Text()));
      quarn::Log("checkpoint put off: %s", err.Text());
      std::lock_guard lk(wj_mutex);
      uncover_locked(covered);
      return false;
    }
    covered[0]->file = std::move(f);
    std::lock_guard lk(wj_mutex);
    keep_parked_descriptor_locked(*covered[0]);
  }
  if (!covered[at]->file.Is_open()) {
    // Opened beyond the budget and closed again at once: written through
    // a descriptor of its own.
    auto [f, err] = platform::Open_file(covered[at]->path, platform::Open_mode::READ_WRITE);
    if (err) {
      if (!err.Is_out_of_descriptors())
        Panic_fatal(quarn::Sprintf("FATAL ERROR, log file \"%s\" open failed: %v", covered[at]->path, err.Text()));
      quarn::Log("checkpoint put off: %s", err.Text());
      std::lock_guard lk(wj_mutex);
      uncover_locked(covered);
      return false;
    }
    write_clear_header(f, covered[at]->path, covered[at]->count, watermark);
    datasync(f, covered[at]->path);
    (void)f.Close();
  }
  Journal_file& lead = *covered[at];
  if (lead.file.Is_open()) write_clear_header(lead.file, lead.path, lead.count, watermark);
  if (!lead.file.Is_open()) {
    // Flushed above.
  } else if (overwrite_in_place(lead.durable_end, static_cast<int64_t>(Logfile_sector::SIZE))) {
    // An overwrite in place of a flushed file (invariants 7 and 8): its
    // inode block stays out of the flush.
    if (auto err = lead.file.Write_back(0, Logfile_sector::SIZE)) journal_fatal("Sync()", lead.path, err.Text());
    if (auto err = wj_device.Flush()) journal_fatal("Sync()", lead.path, err.Text());
  } else {
    datasync(lead.file, lead.path);
  }
  {
    std::lock_guard lk(wj_mutex);
    wj_watermark = watermark;
  }
  // 16. The others are covered by it: their CLEAR headers need no flush,
  // nor any header at all (a READY header at or below the watermark holds
  // nothing to replay), so a file without its descriptor is left as it is.
  Run_commit_step_hook(16);
  for (size_t i = 0; i < covered.size(); ++i)
    if (i != at && covered[i]->file.Is_open())
      write_clear_header(covered[i]->file, covered[i]->path, covered[i]->count, watermark);
  std::lock_guard lk(wj_mutex);
  for (Journal_file* f : covered) {
    f->pending = false;
    f->tables.clear();
    unpend_locked(f);
  }
  uncover_locked(covered);
  ++wj_generation;
  wj_changed.notify_all();
  return true;
}

void Workers_journals::Checkpoint() {
  // Commits whose flush or copy is still under way are covered too.
  wj_order.Drain();
  uint64_t target = 0;
  {
    std::lock_guard lk(wj_mutex);
    for (Journal_file* f : wj_pending) target = std::max(target, f->seq);
  }
  if (target == 0) return;
  for (;;) {
    (void)checkpoint_once();
    std::unique_lock lk(wj_mutex);
    bool left = false;
    for (Journal_file* f : wj_pending) left = left || f->seq <= target;
    if (!left) return;
    // A commit in flight holds the watermark back until its copy ends.
    const uint64_t g = wj_generation;
    wj_changed.wait(lk, [&] { return wj_generation != g || wj_in_flight.empty(); });
  }
}

void Workers_journals::take_free_file(Journal& j) {
  assert_(j.jr_id < 0 && !j.jr_file.Is_open());
  bool said = false;  // the wait for a descriptor is logged once
  for (;;) {
    uint64_t g = 0;
    {
      std::lock_guard lk(wj_mutex);
      // A free file that holds its descriptor first: it needs no other.
      size_t take = j.jr_parked.size();
      for (size_t i = 0; i < j.jr_parked.size(); ++i) {
        const Journal_file& f = *j.jr_parked[i];
        if (f.pending || f.copying) continue;
        if (take == j.jr_parked.size()) take = i;
        if (f.file.Is_open()) {
          take = i;
          break;
        }
      }
      for (size_t i = take; i < j.jr_parked.size(); i = j.jr_parked.size()) {
        Journal_file& f = *j.jr_parked[i];
        if (f.file.Is_open() && !f.over_budget) --wj_parked_descriptors;
        j.jr_id = f.id;
        j.jr_path = std::move(f.path);
        j.jr_file = std::move(f.file);
        j.jr_logfile_ppage_count_highest = f.count_highest;
        j.jr_durable_end = j.jr_file.Is_open() ? f.durable_end : 0;
        j.jr_parked.erase(j.jr_parked.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      g = wj_generation;
    }
    if (j.jr_id >= 0) {
      if (open_free_file(j)) {
        cut_if_long(j);
        return;
      }
      // No descriptor to open it: it stays free, and the worker waits for
      // the file it parked last, which keeps its descriptor.
      if (!said) quarn::Log("journal %s: no descriptor to open it; waiting for a file of worker %d to come free",
                            j.jr_path, j.jr_worker);
      said = true;
      auto f = std::make_unique<Journal_file>();
      f->id = std::exchange(j.jr_id, -1);
      f->path = std::move(j.jr_path);
      f->count_highest = j.jr_logfile_ppage_count_highest;
      j.jr_path.clear();
      j.jr_logfile_ppage_count_highest = 1;
      j.jr_durable_end = 0;
      std::lock_guard lk(wj_mutex);
      j.jr_parked.push_back(std::move(f));
    }
    if (j.jr_parked.size() + 1 <= JOURNAL_FILES_PER_WORKER) {
      // One more file: the lowest id of the worker's that it does not use.
      Journal_id_t id = j.jr_worker;
      for (;; id += JOURNAL_ID_STRIDE) {
        bool used = false;
        for (const auto& f : j.jr_parked) used = used || f->id == id;
        if (!used) break;
      }
      const std::string path = quarn::Journal_path(JOURNALS_DIR, id);
      auto [f, err] = create_journal_file(path, true, Watermark());
      if (!err) {
        j.jr_id = id;
        j.jr_path = path;
        j.jr_file = std::move(f);
        j.jr_logfile_ppage_count_highest = 1;
        return;
      }
      if (!err.Is_out_of_descriptors())
        Panic_fatal(quarn::Sprintf("FATAL ERROR, log file creation failed: %v", err.Text()));
      // No descriptor for a new file: the worker waits for one of its own
      // to come free (the one it parked last keeps its descriptor).
      if (!said)
        quarn::Log("journal %s: %s; waiting for a file of worker %d to come free", path, err.Text(), j.jr_worker);
      said = true;
    }
    std::unique_lock lk(wj_mutex);
    if (wj_task_on) {
      // The task checkpoints; the commit waits for a file to come free.
      ++wj_waiting_for_file;
      wj_task_wake.notify_one();
      wj_changed.wait(lk, [&] { return wj_generation != g; });
      --wj_waiting_for_file;
      continue;
    }
    lk.unlock();
    if (checkpoint_once()) continue;
    lk.lock();
    wj_changed.wait(lk, [&] { return wj_generation != g; });
  }
}

// ---- The checkpoint task ----

bool Workers_journals::checkpoint_full_locked() const {
  if (wj_pending_pages >= CHECKPOINT_PENDING_PAGES) return true;
  for (const auto& [worker, n] : wj_pending_of_worker)
    if (n >= CHECKPOINT_PENDING_FILES) return true;
  return false;
}

bool Workers_journals::checkpoint_due_locked(std::chrono::steady_clock::time_point now) const {
  if (wj_pending.empty()) return false;
  if (wj_waiting_for_file > 0 || checkpoint_full_locked()) return true;
  for (const Journal_file* f : wj_pending)
    if (now - f->parked_at >= std::chrono::milliseconds(CHECKPOINT_INTERVAL_MS)) return true;
  return false;
}

void Workers_journals::checkpoint_task() {
  std::unique_lock lk(wj_mutex);
  while (!wj_task_stop) {
    const auto now = std::chrono::steady_clock::now();
    if (!checkpoint_due_locked(now)) {
      if (wj_pending.empty()) {
        wj_task_wake.wait(lk);
      } else {
        auto oldest = now;
        for (const Journal_file* f : wj_pending) oldest = std::min(oldest, f->parked_at);
        wj_task_wake.wait_until(lk, oldest + std::chrono::milliseconds(CHECKPOINT_INTERVAL_MS));
      }
      continue;
    }
    const uint64_t g = wj_generation;
    lk.unlock();
    bool freed = false;
    try {
      freed = checkpoint_once();
    } catch (const std::bad_alloc&) {
      // Nothing was written: the turn comes again once memory is back.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lk.lock();
      continue;
    }
    lk.lock();
    // Nothing freed: every pending file is held back by a commit still
    // copying; its end moves the generation.
    if (!freed) wj_changed.wait(lk, [&] { return wj_generation != g || wj_task_stop; });
  }
}

namespace {
// Start and stop, one at a time: a start never overtakes the join of a stop.
std::mutex& task_control_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void Workers_journals::Start_checkpoint_task() {
  std::lock_guard control(task_control_mutex());
  std::lock_guard lk(wj_mutex);
  if (wj_task_on) return;
  wj_task_on = true;
  wj_task_stop = false;
  wj_task = std::thread([this] { checkpoint_task(); });
}

void Workers_journals::Stop_checkpoint_task() {
  std::lock_guard control(task_control_mutex());
  std::thread t;
  {
    std::lock_guard lk(wj_mutex);
    if (!wj_task_on) return;
    wj_task_stop = true;
    wj_task_on = false;
    t = std::move(wj_task);
    wj_task_wake.notify_all();
    wj_changed.notify_all();
  }
  t.join();
  // Commits that waited for the task check again and checkpoint themselves.
  std::lock_guard lk(wj_mutex);
  ++wj_generation;
  wj_changed.notify_all();
}

size_t Workers_journals::Idle_count() {
  std::lock_guard lk(wj_mutex);
  return wj_map.size();
}
bool Workers_journals::Is_idle(Journal_id_t worker) {
  std::lock_guard lk(wj_mutex);
  return wj_map.count(worker) != 0;
}
void Workers_journals::Open_overwrite_flush() {
  if (!wj_overwrite_flush_wanted || wj_device.Is_open()) return;
  wj_flush_group.Set_sharing(wj_flush_sharing);
  (void)wj_device.Open(JOURNALS_DIR);
}

Workers_journals::Flush_counts Workers_journals::Flushes() {
  Flush_counts c;
  c.full = wj_full_flushes.load(std::memory_order_relaxed);
  c.overwrites = wj_flush_group.Calls();
  c.device_flushes = wj_flush_group.Flushes();
  return c;
}

size_t Workers_journals::Pending_count() {
  std::lock_guard lk(wj_mutex);
  return wj_pending.size();
}
void Workers_journals::Clear_for_testing() {
  Stop_checkpoint_task();
  std::unordered_map<Journal_id_t, Journal_ref> gone;
  {
    std::lock_guard lk(wj_mutex);
    gone.swap(wj_map);
    wj_pending.clear();
    wj_pending_of_worker.clear();
    wj_pending_pages = 0;
    wj_in_flight.clear();
  }
  gone.clear();  // their descriptors counted off
  wj_device.Close();
}

// ---- Start-up scan ----

void Workers_journals::Initialize() {
  Clear_for_testing();
  auto [listed, err] = platform::List_directory(JOURNALS_DIR);
  if (err) init_exit(quarn::Sprintf("Init: cannot read journals: %s", err.Text()));
  // What a stop left of a journal file being made (or of the start-up's
  // check that the directory can be written) never held a commit.
  std::vector<std::string> names;
  for (auto& name : listed) {
    if (!name.starts_with(JOURNAL_TEMPORARY_PREFIX)) {
      names.push_back(std::move(name));
      continue;
    }
    const std::string path = platform::Join_path({JOURNALS_DIR, name});
    auto [kind, e] = platform::Stat_kind(path, false);
    if (e) init_exit(quarn::Sprintf("Init: cannot read journals: %s", e.Text()));
    if (kind != platform::File_kind::REGULAR) init_exit(quarn::Sprintf("Init: file \"%s\" is not a regular file", name));
    if (auto r = platform::Remove_entry(path)) init_exit(quarn::Sprintf("Init: cannot remove \"%s\": %s", name, r.Text()));
    quarn::Log("Init: removed \"%s\", left by a journal file that was never finished", name);
  }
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
  wj_map.clear();
  const uint64_t top = Replay_journals_at_startup(ids);
  wj_order.Reset();
  // The shared flush, where the file system allows it; else every journal
  // flush is an fdatasync.
  Open_overwrite_flush();
  std::lock_guard lk(wj_mutex);
  wj_pending.clear();
  wj_pending_of_worker.clear();
  wj_pending_pages = 0;
  wj_in_flight.clear();
  wj_seq = top;
  wj_watermark = top;
  // Every file is clear: worker w gets back its files w, w + 64, ...
  for (Journal_id_t id : ids) {
    const Journal_id_t worker = id % JOURNAL_ID_STRIDE;
    auto it = wj_map.find(worker);
    if (it == wj_map.end()) {
      auto j = std::make_unique<Journal>();
      j->jr_id = id;
      j->jr_path = quarn::Journal_path(JOURNALS_DIR, id);
      j->jr_worker = worker;
      j->jr_registry = this;
      wj_map.emplace(worker, std::move(j));
    } else {
      auto f = std::make_unique<Journal_file>();
      f->id = id;
      f->path = quarn::Journal_path(JOURNALS_DIR, id);
      it->second->jr_parked.push_back(std::move(f));
    }
  }
}

}  // namespace cache

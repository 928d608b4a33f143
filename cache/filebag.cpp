#include "cache/filebag.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

#include "cache/journal.h"
#include "platform/process.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"

namespace cache {

// Open, write and truncate failures: the message goes to the log, then the
// panic carries the same text.
void Panic_fatal(const std::string& text) {
  quarn::Log_line(text);
  quarn::Panic(text);
}

namespace {
// Failures of flush and close end the process at once, after the log line.
// Sessions are still running on other threads: the process ends without
// running the destructors of the catalogue and the caches under them.
[[noreturn]] void exit_fatal(const std::string& text) {
  quarn::Log_line(text);
  quarn::Log_flush();
  platform::Exit_now(1);
}

// Opens a table file that a commit's copy writes: its commit is durable, so
// the copy cannot fail a statement.  Short of descriptors, `give_back` lets
// go of what it can and the open is tried again every 10 ms for 30 s (the
// sessions give their table files back at the end of every batch); only
// then does it fail like any other open.
std::pair<platform::File, platform::Sys_err> open_for_copy(const std::string& path,
                                                           const std::function<void()>& give_back) {
  for (int tries = 0;; ++tries) {
    auto got = platform::Open_file(path, platform::Open_mode::READ_WRITE);
    if (!got.second.Is_out_of_descriptors() || tries == 3000) return got;
    if (tries == 0) quarn::Log("table file %s: %s; waiting for a descriptor", path, got.second.Text());
    if (give_back) give_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
}  // namespace

Filebag::Filebag() = default;

void Filebag::make_private_ppage_buffer() {
  private_ppage_buffer_ = std::make_unique_for_overwrite<Page>();
  private_ppage_buffer_->Clear();
}

Fb_entry& Filebag::lookup(Tblid_t tblid) {
  if (minicache_fb_entry_ != nullptr && minicache_tblid_ == tblid) return *minicache_fb_entry_;
  Fb_entry& e = bag_[tblid];
  minicache_tblid_ = tblid;
  minicache_fb_entry_ = &e;
  return e;
}

platform::File& Filebag::get_file(const quarn::Tabledef& td, Filebag_mode_t mode) {
  auto [f, err] = try_get_file(td);
  if (f == nullptr)
    Panic_fatal(quarn::Sprintf("FATAL ERROR, OpenFile(\"%s\") %d %s: %s", td.Td_file_path, td.Td_tblid,
                               td.Td_index_name, err.Text()));
  if (mode == FILEBAG_MODE_WRITE) lookup(td.Td_tblid).fbe_need_sync_flag = true;
  return *f;
}

std::pair<platform::File*, platform::Sys_err> Filebag::try_get_file(const quarn::Tabledef& td) {
  Fb_entry& e = lookup(td.Td_tblid);
  if (!e.open()) {
    try {
      auto [f, err] = platform::Open_file(td.Td_file_path, platform::Open_mode::READ_WRITE);
      if (err) {
        bag_.erase(td.Td_tblid);
        forget_minicache();
        return {nullptr, err};
      }
      e.fbe_file = std::make_shared<platform::File>(std::move(f));
    } catch (const std::bad_alloc&) {
      // No entry is left without its file (Close_all and the flushes
      // count on every entry's being open): the batch's error path closes
      // the bag.
      bag_.erase(td.Td_tblid);
      forget_minicache();
      throw;
    }
  }
  return {e.fbe_file.get(), {}};
}

platform::File& Filebag::get_file_for_ppage_write(quarn::Td_type_t td_type, Dbid_t dbid, Schid_t schid,
                                                  Tblid_t tblid) {
  const char* dir = nullptr;
  switch (td_type) {
    case quarn::TD_TYPE_BASE_TABLE: dir = "data"; break;
    case quarn::TD_TYPE_INDEX_TABLE: dir = "index"; break;
    default: quarn::Panic("impossible");
  }
  Fb_entry& e = lookup(tblid);
  if (!e.open()) {
    try {
      const std::string path = quarn::Tabledef_path(dir, dbid, schid, tblid);
      auto [f, err] = open_for_copy(path, nullptr);
      if (err) {
        bag_.erase(tblid);
        forget_minicache();
        Panic_fatal(quarn::Sprintf("FATAL ERROR, OpenFile(\"%s\") %d: %s", path, tblid, err.Text()));
      }
      e.fbe_file = std::make_shared<platform::File>(std::move(f));
    } catch (const std::bad_alloc&) {
      // As in try_get_file: no entry without its file.
      bag_.erase(tblid);
      forget_minicache();
      throw;
    }
  }
  e.fbe_need_sync_flag = true;
  return *e.fbe_file;
}

void Filebag::write_ppage_to_datafile(const Page& page) {
  Write_ppage_at_its_place(
      get_file_for_ppage_write(page.Pg_td_type(), page.Pg_dbid(), page.Pg_schid(), page.Pg_tblid()), page);
}

void Write_ppage_at_its_place(platform::File& f, const Page& page) {
  const Page_no_t page_no = page.Pg_no();
  // Page numbers stop at 2^30, so the byte position fits a signed 64-bit.
  assert_(page_no < MAX_ZONES * PAGES_PER_ZONE);
  auto err = f.Write_at(page.Pg_canvas.data(), PAGE_SIZE, static_cast<int64_t>(page_no * PAGE_SIZE));
  if (err)
    Panic_fatal(quarn::Sprintf("FATAL ERROR, WriteAt() for \"%s\" table %d, base table %d: %s", f.Name(),
                                page.Pg_tblid(), page.Pg_base_gtblid(), err.Text()));
}

Copy_files& COPY_FILES = *new Copy_files;  // never freed, like every process-wide object

Copy_files::Got Copy_files::Get_locked(quarn::Td_type_t td_type, Dbid_t dbid, Schid_t schid, Tblid_t tblid) {
  if (const uint64_t g = quarn::Tabledef_files_generation(); g != generation_) {
    close_all_locked();
    generation_ = g;
  }
  for (auto& h : open_)
    if (h->tblid == tblid && h->td_type == td_type && h->dbid == dbid && h->schid == schid)
      return {&h->file, &h->path, {}};
  const char* dir = td_type == quarn::TD_TYPE_INDEX_TABLE ? "index" : "data";
  assert_(td_type == quarn::TD_TYPE_INDEX_TABLE || td_type == quarn::TD_TYPE_BASE_TABLE);
  std::string path = quarn::Tabledef_path(dir, dbid, schid, tblid);
  // Short of descriptors, the other copy files are closed first.
  auto [f, err] = open_for_copy(path, [this] { close_all_locked(); });
  if (err) return {nullptr, nullptr, err};
  if (open_.size() >= open_max_) close_all_locked();
  open_.push_back(std::make_unique<Handle>(
      Handle{td_type, dbid, schid, tblid, std::move(path), std::make_shared<platform::File>(std::move(f))}));
  return {&open_.back()->file, &open_.back()->path, {}};
}

void Copy_files::close_all_locked() {
  // A handle that wrote is kept open by UNFLUSHED_TABLE_FILES until the
  // checkpoint flushes through it; the others close here.
  open_.clear();
}

void Copy_files::Close_all() {
  std::lock_guard lk(mu_);
  close_all_locked();
}

void Copy_files::Set_open_max(size_t n) {
  std::lock_guard lk(mu_);
  open_max_ = std::max<size_t>(n, 1);
}

size_t Copy_files::Open_count() {
  std::lock_guard lk(mu_);
  return open_.size();
}

void Filebag::Shrink_file(const quarn::Tabledef& td, uint64_t page_count) {
  // A journal still waiting for its checkpoint could otherwise be replayed
  // over the cut: its pages reach the files first.
  WORKERS_JOURNALS.Checkpoint();
  platform::File& f = get_file(td, FILEBAG_MODE_WRITE);
  assert_(page_count <= MAX_ZONES * PAGES_PER_ZONE);
  auto err = f.Truncate(static_cast<int64_t>(page_count * PAGE_SIZE));
  if (err)
    Panic_fatal(quarn::Sprintf("FATAL ERROR, file.Truncate(\"%s\") %d %s: %s", td.Td_file_path, td.Td_tblid,
                                td.Td_index_name, err.Text()));
}

void Filebag::Sync_modified_files() {
  for (auto& [tblid, e] : bag_) {
    if (!e.fbe_need_sync_flag) continue;
    assert_(e.open());
    if (auto err = e.fbe_file->Sync())
      exit_fatal(quarn::Sprintf("FATAL ERROR during file.Sync() for table %d: %s", tblid, err.Text()));
    e.fbe_need_sync_flag = false;
  }
}

std::vector<std::string> Filebag::Take_modified_files() {
  std::vector<std::string> paths;
  for (auto& [tblid, e] : bag_) {
    if (!e.fbe_need_sync_flag) continue;
    assert_(e.open());
    paths.push_back(e.fbe_file->Name());
    UNFLUSHED_TABLE_FILES.Written(e.fbe_file);
    e.fbe_need_sync_flag = false;
  }
  return paths;
}

void Filebag::check_sync_flag_is_false_for_ordinary_table_files() const {
  for (const auto& [tblid, e] : bag_)
    if (tblid >= 0 && e.fbe_need_sync_flag) quarn::Panic("ROLLBACK: fbe_need_sync_flag should be false");
}

void Filebag::Close_all() {
  for (auto& [tblid, e] : bag_) {
    assert_(e.open() && !e.fbe_need_sync_flag);
    // A handle kept for the next checkpoint's flush stays open there.
    if (e.fbe_file.use_count() > 1) continue;
    if (auto err = e.fbe_file->Close())
      exit_fatal(quarn::Sprintf("FATAL ERROR during file.Close() for table %d: %s", tblid, err.Text()));
  }
  bag_.clear();
  forget_minicache();
}

void Filebag::Close_file(const quarn::Tabledef& td) {
  auto it = bag_.find(td.Td_tblid);
  if (it == bag_.end()) return;
  Fb_entry& e = it->second;
  if (e.fbe_need_sync_flag) {
    if (auto err = e.fbe_file->Sync())
      exit_fatal(quarn::Sprintf("FATAL ERROR during file.Sync() for table %d: %s", td.Td_tblid, err.Text()));
    e.fbe_need_sync_flag = false;
  }
  if (e.fbe_file.use_count() > 1) {
    bag_.erase(it);
    forget_minicache();
    return;
  }
  if (auto err = e.fbe_file->Close())
    exit_fatal(quarn::Sprintf("FATAL ERROR during file.Close() for table %d: %s", td.Td_tblid, err.Text()));
  bag_.erase(it);
  forget_minicache();
}

Unflushed_table_files& UNFLUSHED_TABLE_FILES = *new Unflushed_table_files;  // never freed

void Unflushed_table_files::Written(const std::shared_ptr<platform::File>& file) {
  {
    std::lock_guard lk(mu_);
    auto it = map_.find(file->Name());
    if (it != map_.end()) {
      // A handle open since before these writes (this one's is open still)
      // is told of their write-back errors too.
      it->second.mark = ++marks_;
      return;
    }
    if (map_.size() < budget_) {
      map_.emplace(file->Name(), Entry{file, ++marks_});
      return;
    }
  }
  // No room to keep it open: the writer flushes it now.
  if (auto err = file->Datasync())
    exit_fatal(quarn::Sprintf("FATAL ERROR during file.Sync() of \"%s\": %s", file->Name(), err.Text()));
}

void Unflushed_table_files::Flush(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, Entry>> taken;
  {
    std::lock_guard lk(mu_);
    for (const std::string& p : paths) {
      auto it = map_.find(p);
      if (it != map_.end()) taken.emplace_back(p, it->second);
    }
  }
  for (auto& [path, e] : taken)
    if (auto err = e.file->Datasync())
      exit_fatal(quarn::Sprintf("FATAL ERROR during file.Sync() of \"%s\": %s", path, err.Text()));
  std::lock_guard lk(mu_);
  for (auto& [path, e] : taken) {
    auto it = map_.find(path);
    if (it != map_.end() && it->second.mark == e.mark) map_.erase(it);
  }
}

void Unflushed_table_files::Set_budget(size_t n) {
  std::lock_guard lk(mu_);
  budget_ = n;
}

size_t Unflushed_table_files::Count() {
  std::lock_guard lk(mu_);
  return map_.size();
}

std::vector<Tblid_t> Filebag::Open_tblids() const {
  std::vector<Tblid_t> ids;
  for (const auto& [id, e] : bag_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool Filebag::Need_sync(Tblid_t tblid) const {
  auto it = bag_.find(tblid);
  return it != bag_.end() && it->second.fbe_need_sync_flag;
}

}  // namespace cache

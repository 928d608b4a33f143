// Group commit: the commit order, the durable point and the committed pages
// not yet in their table files (see commit_order.h).
#include "cache/commit_order.h"

#include "cache/filebag.h"
#include "quarn/panic.h"

namespace cache {

Committed_pages& COMMITTED_PAGES = *new Committed_pages;  // never freed, like every process-wide object

void Committed_pages::Put(uint64_t seq, const std::shared_ptr<const Page>& image) {
  std::lock_guard lk(mu_);
  map_[key(image->Pg_tblid(), image->Pg_no())] = Entry{seq, image};
  count_.store(map_.size(), std::memory_order_release);
}

bool Committed_pages::Get(Tblid_t tblid, Page_no_t page_no, Page& out) {
  if (count_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lk(mu_);
  auto it = map_.find(key(tblid, page_no));
  if (it == map_.end()) return false;
  out = *it->second.image;
  return true;
}

void Committed_pages::Drop(uint64_t seq, const std::vector<std::shared_ptr<const Page>>& images) {
  if (images.empty()) return;
  std::lock_guard lk(mu_);
  for (const auto& image : images) {
    auto it = map_.find(key(image->Pg_tblid(), image->Pg_no()));
    if (it != map_.end() && it->second.seq == seq) map_.erase(it);
  }
  count_.store(map_.size(), std::memory_order_release);
}

size_t Committed_pages::Count() { return count_.load(std::memory_order_acquire); }

Commit_ticket_ref Commit_order::Enter(const std::function<uint64_t()>& take_seq) {
  auto t = std::make_shared<Commit_ticket>();
  std::lock_guard lk(mu_);
  t->seq = take_seq();
  assert_(t->seq > last_entered_ || live_.empty());
  last_entered_ = t->seq;
  live_.push_back(t);
  advance_locked();
  return t;
}

void Commit_order::Publish(Commit_ticket& t) {
  for (const auto& image : t.images) COMMITTED_PAGES.Put(t.seq, image);
  std::lock_guard lk(mu_);
  if (t.seq > published_.load(std::memory_order_relaxed)) published_.store(t.seq, std::memory_order_release);
}

void Commit_order::advance_locked() {
  uint64_t d = last_entered_;
  for (const auto& t : live_)
    if (!t->durable) {
      d = t->seq - 1;
      break;
    }
  if (d != durable_point_.load(std::memory_order_relaxed)) {
    durable_point_.store(d, std::memory_order_release);
    if (durable_waiters_ > 0) durable_cv_.notify_all();
  }
}

void Commit_order::run_copies() {
  std::lock_guard copying(copy_mu_);
  for (;;) {
    Commit_ticket_ref t;
    {
      std::lock_guard lk(mu_);
      // The lowest commit not copied: every lower one is copied already.
      if (live_.empty() || !live_.front()->durable) return;
      t = live_.front();
    }
    if (t->copy) t->copy(*t);
    COMMITTED_PAGES.Drop(t->seq, t->images);
    t->copy = nullptr;
    std::lock_guard lk(mu_);
    t->copied = true;
    live_.pop_front();
    t->copied_cv.notify_one();
    if (drain_waiters_ > 0) drained_cv_.notify_all();
  }
}

void Commit_order::Durable_and_copied(Commit_ticket& t) {
  {
    std::lock_guard lk(mu_);
    t.durable = true;
    advance_locked();
  }
  run_copies();
  std::unique_lock lk(mu_);
  // An earlier commit still flushing copies this one after its own.
  t.copied_cv.wait(lk, [&] { return t.copied; });
}

void Commit_order::Wait_replies(uint64_t seq) {
  const uint64_t target = seq != 0 ? seq : published_.load(std::memory_order_acquire);
  if (durable_point_.load(std::memory_order_acquire) >= target) return;
  std::unique_lock lk(mu_);
  ++durable_waiters_;
  durable_cv_.wait(lk, [&] { return durable_point_.load(std::memory_order_relaxed) >= target; });
  --durable_waiters_;
}

void Commit_order::Drain() {
  std::unique_lock lk(mu_);
  const uint64_t target = last_entered_;
  ++drain_waiters_;
  drained_cv_.wait(lk, [&] { return live_.empty() || live_.front()->seq > target; });
  --drain_waiters_;
}

void Commit_order::Reset() {
  // The table files' names may name other files now (another instance).
  COPY_FILES.Close_all();
  std::lock_guard lk(mu_);
  assert_(live_.empty());
  last_entered_ = 0;
  durable_point_.store(0, std::memory_order_release);
  published_.store(0, std::memory_order_release);
}

}  // namespace cache

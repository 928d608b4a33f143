// Group commit: the commit order, the durable point and the committed pages
// not yet in their table files (see commit_order.h).
#include "cache/commit_order.h"

#include <algorithm>

#include "cache/filebag.h"
#include "quarn/panic.h"

namespace cache {

Committed_pages& COMMITTED_PAGES = *new Committed_pages;  // never freed, like every process-wide object

void Committed_pages::Put(uint64_t seq, const std::shared_ptr<const Page>& image) {
  std::lock_guard lk(mu_);
  map_[Page_key(image->Pg_tblid(), image->Pg_no())] = Entry{seq, image};
  count_.store(map_.size(), std::memory_order_release);
}

bool Committed_pages::Get(Tblid_t tblid, Page_no_t page_no, Page& out) {
  if (count_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lk(mu_);
  auto it = map_.find(Page_key(tblid, page_no));
  if (it == map_.end()) return false;
  out = *it->second.image;
  return true;
}

void Committed_pages::Drop(uint64_t seq, const std::vector<std::shared_ptr<const Page>>& images) {
  if (images.empty()) return;
  std::lock_guard lk(mu_);
  for (const auto& image : images) {
    auto it = map_.find(Page_key(image->Pg_tblid(), image->Pg_no()));
    if (it != map_.end() && it->second.seq == seq) map_.erase(it);
  }
  count_.store(map_.size(), std::memory_order_release);
}

size_t Committed_pages::Count() { return count_.load(std::memory_order_acquire); }

Commit_ticket_ref Commit_order::Enter() {
  auto t = std::make_shared<Commit_ticket>();
  std::lock_guard lk(mu_);
  t->seq = ++last_entered_;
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
  std::unique_lock lk(mu_);
  // One copier at a time: the one under way takes the commits made durable
  // meanwhile (it looks at the lowest one under the mutex before it stops).
  if (copying_) return;
  copying_ = true;
  for (;;) {
    // The lowest commit not copied: every lower one is copied already.
    if (live_.empty() || !live_.front()->durable) {
      copying_ = false;
      return;
    }
    Commit_ticket_ref t = live_.front();
    lk.unlock();
    if (t->copy) t->copy(*t);
    COMMITTED_PAGES.Drop(t->seq, t->images);
    t->copy = nullptr;
    if (t->after_copy) {
      t->after_copy();
      t->after_copy = nullptr;
    }
    lk.lock();
    t->copied = true;
    live_.pop_front();
    t->cv.notify_all();
    if (drain_waiters_ > 0) drained_cv_.notify_all();
  }
}

Commit_order::Run Commit_order::run_from_lowest_locked() const {
  Run run;
  size_t pages = 0;
  for (const auto& t : live_) {
    if (t->journaled) {
      assert_(run.empty());  // journal numbers are given in commit order
      continue;
    }
    if (!t->ready) break;
    if (t->own) {
      if (run.empty()) run.push_back(t);
      break;
    }
    if (!run.empty() && pages + t->images.size() > RUN_PAGES_MAX) break;
    run.push_back(t);
    pages += t->images.size();
  }
  return run;
}

Commit_ticket_ref Commit_order::next_leader_locked() const {
  if (flushing_ >= flushes_at_once_) return nullptr;
  for (const auto& t : live_)
    if (!t->journaled) return t->ready ? t : nullptr;
  return nullptr;
}

Commit_order::Run Commit_order::Flush_in_order(const Commit_ticket_ref& t,
                                               const std::function<uint64_t()>& take_journal_seq,
                                               const std::function<void(const Run&, uint64_t)>& write) {
  // Each session sleeps on its own commit's condition and is woken only
  // when it has something to do: lead the next run (it owns the lowest
  // commit not in a journal, and a flush is free), or answer (its run is
  // flushed).  A commit that becomes ready wakes nobody: the run of the
  // lowest one takes it when that one's owner leads.
  std::unique_lock lk(mu_);
  t->ready = true;
  for (;;) {
    if (t->journaled) {
      // In another session's run: durable when that run's flush ends.
      t->cv.wait(lk, [&] { return t->durable; });
      return {};
    }
    if (flushing_ < flushes_at_once_) {
      Run run = run_from_lowest_locked();
      if (std::find(run.begin(), run.end(), t) != run.end()) {
        const uint64_t journal_seq = take_journal_seq();
        for (const auto& r : run) {
          r->journaled = true;
          r->journal_seq = journal_seq;
        }
        ++flushing_;
        // A run cut short by its size leaves the next one to a free flush.
        // (Held: its owner may end it as soon as it is woken.)
        Commit_ticket_ref next = next_leader_locked();
        lk.unlock();
        if (next != nullptr) next->cv.notify_all();
        write(run, journal_seq);
        lk.lock();
        --flushing_;
        for (const auto& r : run) r->durable = true;
        advance_locked();
        next = next_leader_locked();
        lk.unlock();
        // The owner of the lowest commit waiting leads the next run: woken
        // first, since the disk waits for it.  Then the others of the run
        // may answer.  (Woken after the unlock: they need the mutex at once.)
        if (next != nullptr) next->cv.notify_all();
        for (const auto& r : run)
          if (r != t) r->cv.notify_all();
        return run;
      }
    }
    // A lower commit not ready yet, or the flushes all busy.
    ++flush_waiters_;
    t->cv.wait(lk);
    --flush_waiters_;
  }
}

int Commit_order::Waiting_to_flush() {
  std::lock_guard lk(mu_);
  return flush_waiters_;
}

void Commit_order::Copied(Commit_ticket& t) {
  run_copies();
  std::unique_lock lk(mu_);
  // An earlier commit still flushing, or a copy under way in another
  // session, copies this one.
  ++copy_waiters_;
  t.cv.wait(lk, [&] { return t.copied; });
  --copy_waiters_;
}

int Commit_order::Waiting_for_copies() {
  std::lock_guard lk(mu_);
  return copy_waiters_;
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
  assert_(live_.empty() && flushing_ == 0 && !copying_);
  last_entered_ = 0;
  durable_point_.store(0, std::memory_order_release);
  published_.store(0, std::memory_order_release);
}

}  // namespace cache

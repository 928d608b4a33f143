// Group commit: the order in which commits become durable and reach the
// table files, and the committed pages not yet durable.
//
// A commit takes its sequence number here (Enter).  An autocommit statement
// that ends its batch writes its journal slots and READY header, publishes
// its page images (Committed_pages) and returns: the session gives its locks
// back, then flushes its journal (Finish_commit, commit.cpp).  Sessions whose
// commits arrive while another's flush runs flush their own journals at the
// same time, so one table's commits no longer wait for each other's flush.
//
// Invariants:
//  1. The durable point D is the highest number such that every commit
//     numbered <= D has flushed its journal.  Nothing a client is told
//     depends on a commit above D: a commit answers only once D reaches its
//     own number, and every reply waits until D reaches the highest number
//     published (Wait_replies), so a reader of a page published but not
//     durable answers only once it is.  (A commit that read such a page has
//     a higher number than its writer.)
//  2. Pages reach the table files only from commits numbered <= D, and in
//     number order: one copy at a time, the lowest commit not yet copied
//     first.  A later image may hold an earlier commit's changes, so no
//     table file ever holds a change whose journal may still be lost.
//  3. A published image stays in Committed_pages until the table file holds
//     it or a later one (its entry goes when its commit's copy ends and no
//     later commit replaced it), so a page is read from the store, or from
//     the file once the file holds the newest image.
//  4. The start-up replay applies the READY journals above the watermark in
//     number order and stops at the first number missing or not matching its
//     checksum: nothing above it was answered (1).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/page.h"

namespace cache {

// One commit from its number to the end of its copy.
struct Commit_ticket {
  uint64_t seq = 0;
  // Writes its pages into the table files (called once, by whichever
  // session finds it next in line, after it is durable); fills `tables`.
  std::function<void(Commit_ticket&)> copy;
  std::vector<std::string> tables;  // the table files its copy wrote
  std::vector<std::shared_ptr<const Page>> images;  // published, when deferred
  // Per image, the journal slot it is written to before the header, after
  // the locks are given back (0: the slot holds it already).
  std::vector<int64_t> slots;
  bool durable = false;  // under the order's mutex
  bool copied = false;
  std::condition_variable copied_cv;  // its owner waits on it
};
using Commit_ticket_ref = std::shared_ptr<Commit_ticket>;

// The committed images not yet in their table files, by (table, page).
class Committed_pages {
 public:
  void Put(uint64_t seq, const std::shared_ptr<const Page>& image);
  // The newest committed image of the page, when the file may not hold it.
  bool Get(Tblid_t tblid, Page_no_t page_no, Page& out);
  // After the copy of commit `seq`: its entries go unless a later commit
  // replaced them.
  void Drop(uint64_t seq, const std::vector<std::shared_ptr<const Page>>& images);
  size_t Count();

 private:
  struct Entry {
    uint64_t seq;
    std::shared_ptr<const Page> image;
  };
  static uint64_t key(Tblid_t tblid, Page_no_t page_no) {
    return static_cast<uint64_t>(static_cast<uint32_t>(tblid)) << 32 | page_no;
  }
  std::mutex mu_;
  std::unordered_map<uint64_t, Entry> map_;
  std::atomic<size_t> count_{0};
};
extern Committed_pages& COMMITTED_PAGES;

class Commit_order {
 public:
  // A new ticket; `take_seq` gives its number (called under the order's
  // mutex, so that numbers enter in order).
  Commit_ticket_ref Enter(const std::function<uint64_t()>& take_seq);
  // Its images become visible to readers (before the locks go).
  void Publish(Commit_ticket& t);
  // Its journal is flushed: the copies now due run, then it waits until its
  // own copy is done (by this session or another).
  void Durable_and_copied(Commit_ticket& t);
  // Until every commit up to `seq` is durable, or (0) every published one
  // (before any reply).
  void Wait_replies(uint64_t seq = 0);
  // Until every commit entered so far is copied (before a checkpoint that
  // must cover them, a backup, a restore, a cut of a file).
  void Drain();
  uint64_t Durable_point() const { return durable_point_.load(std::memory_order_acquire); }
  uint64_t Published() const { return published_.load(std::memory_order_acquire); }
  // Start-up and tests: no commit under way.
  void Reset();

 private:
  void advance_locked();
  void run_copies();

  std::mutex mu_;  // the tickets, the points, the waiter counts
  // Wait_replies waits for the durable point, Drain for the copies; each
  // is woken only when someone waits (an owner waits on its ticket's own).
  std::condition_variable durable_cv_;
  std::condition_variable drained_cv_;
  int durable_waiters_ = 0;
  int drain_waiters_ = 0;
  std::mutex copy_mu_;  // one copy at a time
  std::deque<Commit_ticket_ref> live_;  // entered, not copied, ascending numbers
  uint64_t last_entered_ = 0;
  std::atomic<uint64_t> durable_point_{0};
  std::atomic<uint64_t> published_{0};
};

}  // namespace cache

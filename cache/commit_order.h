// Group commit: the order in which commits become durable and reach the
// table files, and the committed pages not yet durable.
//
// A commit takes its number here (Enter), under its table locks: numbers
// follow the order in which commits saw each other's pages.  An autocommit
// statement that ends its batch publishes its page images
// (Committed_pages), gives its locks back and only then flushes
// (Finish_commit, commit.cpp).  Flush_in_order writes the commits to
// journals in number order: a session whose commit is ready takes the run
// of ready commits from the lowest one not yet in a journal, writes their
// images (the latest of each page) as one journal with the next journal
// number, flushes it once and marks them all durable.  So the commits that
// arrive while a flush runs share the next one: one write request and one
// device flush for all of them.  Up to FLUSHES_AT_ONCE such flushes run at
// once.  A commit whose pages are in its own journal's slots (a whole
// commit under its locks) is a run of its own, in its own journal.
//
// Invariants:
//  1. The durable point D is the highest number such that every commit
//     numbered <= D is in a flushed journal.  Nothing a client is told
//     depends on a commit above D: a commit answers only once D reaches its
//     own number, and every reply waits until D reaches the highest number
//     published (Wait_replies), so a reader of a page published but not
//     durable answers only once it is.  (A commit that read such a page has
//     a higher number than its writer.)
//  2. Journal numbers follow commit numbers: a run is the ready commits
//     from the lowest one not in a journal, and takes the next journal
//     number as it is formed.  So a journal holds the commits above every
//     lower journal's, every commit below D is in a journal numbered at most
//     that of D's, and the replay (in journal-number order, stopping at the
//     first number missing) applies a prefix of the commits: the latest
//     image of a page within a run holds the changes of every earlier commit
//     of the run to that page.
//  3. Pages reach the table files only from commits numbered <= D, and in
//     number order: one copy at a time, the lowest commit not yet copied
//     first.  A later image may hold an earlier commit's changes, so no
//     table file ever holds a change whose journal may still be lost.
//  4. A published image stays in Committed_pages until the table file holds
//     it or a later one (its entry goes when its commit's copy ends and no
//     later commit replaced it), so a page is read from the store, or from
//     the file once the file holds the newest image.
//  5. The start-up replay applies the READY journals above the watermark in
//     number order and stops at the first number missing or not matching its
//     checksum: nothing above it was answered (1, 2).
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

// At most this many journal flushes of runs at once.
inline constexpr int FLUSHES_AT_ONCE = 2;
// A run takes commits while it holds at most this many images (at least
// one commit): the slots of a journal file as it is made, so that the run
// is written in place, as one write request, and flushed without the
// file's metadata (journal.h).
inline constexpr size_t RUN_PAGES_MAX = 15;

// One commit from its number to the end of its copy.
struct Commit_ticket {
  uint64_t seq = 0;
  // Its pages are in its own journal's slots (a whole commit): it is a run
  // of its own, written by its owner.
  bool own = false;
  // Under the order's mutex: its owner waits in Flush_in_order; it is in a
  // journal (numbered journal_seq), perhaps another session's.
  bool ready = false;
  bool journaled = false;
  uint64_t journal_seq = 0;
  // Writes its pages into the table files (called once, by whichever
  // session finds it next in line, after it is durable); fills `tables`.
  std::function<void(Commit_ticket&)> copy;
  // Run right after its copy, by the same session (the journal of a run
  // becomes pending once its last commit is copied).
  std::function<void()> after_copy;
  std::vector<std::string> tables;  // the table files its copy wrote
  std::vector<std::shared_ptr<const Page>> images;  // published, when deferred
  bool durable = false;  // under the order's mutex
  bool copied = false;
  // Its owner waits on it for its turn to lead a run, for its run's flush
  // and for its copy; the writer of its run, for its copy.
  std::condition_variable cv;
};
using Commit_ticket_ref = std::shared_ptr<Commit_ticket>;

// A page's key among the pages of every table: (table, page).
inline uint64_t Page_key(Tblid_t tblid, Page_no_t page_no) {
  return static_cast<uint64_t>(static_cast<uint32_t>(tblid)) << 32 | page_no;
}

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
  std::mutex mu_;
  std::unordered_map<uint64_t, Entry> map_;
  std::atomic<size_t> count_{0};
};
extern Committed_pages& COMMITTED_PAGES;

class Commit_order {
 public:
  // A new ticket with the next number (under the commit's locks).
  Commit_ticket_ref Enter();
  // Its images become visible to readers (before the locks go).
  void Publish(Commit_ticket& t);
  // Until the commit is in a flushed journal.  When the run that takes it
  // is this session's to write, `take_journal_seq` gives the run's journal
  // number (called under the order's mutex, so that journal numbers follow
  // commit numbers) and `write` writes and flushes that journal; the run is
  // returned, durable.  When another session's run took it, nothing.
  using Run = std::vector<Commit_ticket_ref>;
  Run Flush_in_order(const Commit_ticket_ref& t, const std::function<uint64_t()>& take_journal_seq,
                     const std::function<void(const Run&, uint64_t)>& write);
  // After Flush_in_order: the copies now due run, then it waits until the
  // commit's copy is done (by this session or another).
  void Copied(Commit_ticket& t);
  // The copies now due, unless another session runs them.
  void Run_due_copies() { run_copies(); }
  // Until every commit up to `seq` is durable, or (0) every published one
  // (before any reply).
  void Wait_replies(uint64_t seq = 0);
  // Until every commit entered so far is copied (before a checkpoint that
  // must cover them, a backup, a restore, a cut of a file).
  void Drain();
  // Tests: the sessions waiting in Flush_in_order, and in Copied for a copy
  // that another session is to run; the flushes at once (FLUSHES_AT_ONCE;
  // one makes longer runs).
  int Waiting_to_flush();
  int Waiting_for_copies();
  void Set_flushes_at_once_for_testing(int n) { flushes_at_once_ = n; }
  uint64_t Durable_point() const { return durable_point_.load(std::memory_order_acquire); }
  uint64_t Published() const { return published_.load(std::memory_order_acquire); }
  // Start-up and tests: no commit under way.
  void Reset();

 private:
  void advance_locked();
  void run_copies();
  // The ready commits from the lowest one not in a journal (see the file
  // comment).
  Run run_from_lowest_locked() const;
  // The lowest commit not in a journal, when it is ready and a flush is
  // free: its owner is to lead the next run.
  Commit_ticket_ref next_leader_locked() const;

  std::mutex mu_;  // the tickets, the points, the waiter counts
  // Wait_replies waits for the durable point, Drain for the copies; each
  // is woken only when someone waits (an owner waits on its ticket's own).
  std::condition_variable durable_cv_;
  std::condition_variable drained_cv_;
  int durable_waiters_ = 0;
  int drain_waiters_ = 0;
  // Flush_in_order's sessions waiting for their turn and Copied's waiting
  // for a copy (tests), and the flushes of runs under way.
  int flush_waiters_ = 0;
  int copy_waiters_ = 0;
  int flushing_ = 0;
  int flushes_at_once_ = FLUSHES_AT_ONCE;
  bool copying_ = false;  // a session runs the copies (one at a time)
  // Entered, not copied, ascending numbers; those in a journal come first.
  std::deque<Commit_ticket_ref> live_;
  uint64_t last_entered_ = 0;
  std::atomic<uint64_t> durable_point_{0};
  std::atomic<uint64_t> published_{0};
};

}  // namespace cache

// COMMIT and ROLLBACK of a session's write cache.
//
// COMMIT writes every changed page into its journal slot, then the READY
// header (sequence number, watermark, slot checksum) and flushes the
// journal once: that flush is the commit point.  It then copies the pages
// into the table files without flushing them; the journal stays READY,
// pending, until a checkpoint flushes those files and raises the watermark
// past it, and the session goes on with another of its worker's files.
//
// Invariants (each crash test checks them):
//  1. No page reaches a table file before every changed page is in its
//     journal slot and the READY header is written and flushed with them
//     (steps 4 to 7 before step 8).
//  2. A journal becomes pending only after its copy has ended (step 11; for
//     a run of deferred commits, the copy of each of them), so a checkpoint
//     that flushes the files of the pending journals flushes every page they
//     hold; the watermark never passes a journal still between its number
//     and step 11.
//  3. While the header on disk is READY and above the watermark, slots 1 ..
//     count - 1 hold the final image of each changed page exactly once
//     (older versions were blanked when they were replaced), so a replay
//     gives the committed state, whether or not the copy of step 8 had
//     begun; two pending journals holding one page are replayed in commit
//     order, the later image last.
//  4. ROLLBACK writes nothing: the header stays as it was and the files and
//     the read cache keep the committed pages.
//
// A deferred commit (an autocommit statement that ends its batch, see
// commit_order.h) takes its number under the locks, publishes its images
// and gives the locks back, so the table's next commit runs meanwhile.
// Finish_commit_flush then puts it in a journal in commit order: the
// session whose commit completes the run of ready commits writes all their
// images (the latest of each page) into its own journal file, under the
// next journal number, flushes it once for all of them, and copies them
// (in commit order) before it answers; the others keep their files.  So no
// answer's write, which may wait for as long as its client reads nothing,
// holds back another commit's copy or a checkpoint.
//
// Memory: from the ticket of step 7 on, a commit cannot be left half done
// (later commits wait for its number, the read cache and the journal hold
// its pages), so an allocation that fails there stops the server with one
// line (quarn/out_of_memory.h, a Critical_change), and the next start
// replays the journals; before it, a failure is the batch's error, and
// nothing of the commit is left (its header is not READY, the error path
// resets the journal).  So what a commit allocates in proportion to its
// pages (a deferred commit's images) is allocated before step 7.  Finish_commit_flush and Finish_commit are critical
// throughout.
//
// Steps 14 to 16 are the checkpoint's (journal.cpp): before the table files
// are flushed, before the watermark is written, after it is durable.  In the
// server a task of its own runs the checkpoints while sessions commit; a
// commit waits at step 12 only when every file of its worker is pending.
#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cache/filebag.h"
#include "cache/wcache.h"
#include "quarn/out_of_memory.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"

namespace cache {

namespace {
// The most pages of one commit that the read cache takes in afterwards.
uint64_t committed_images_kept_max(const Gpage_cache& gpc) {
  return std::min<uint64_t>(GPC_MIN_SHARD_PAGES, gpc.Total_pages() / 8);
}

// Set by tests while the checkpoint task may be reading it.
std::atomic<Commit_step_hook_t> commit_step_hook{nullptr};
inline void at_step(int step) {
#ifdef QUARN_COMMIT_HOOKS
  if (auto hook = commit_step_hook.load(std::memory_order_acquire)) hook(step);
#else
  (void)step;
#endif
}
}  // namespace

void Set_commit_step_hook(Commit_step_hook_t hook) { commit_step_hook.store(hook, std::memory_order_release); }
void Run_commit_step_hook(int step) { at_step(step); }

bool Commit_step_hooks_compiled() {
#ifdef QUARN_COMMIT_HOOKS
  return true;
#else
  return false;
#endif
}

void Wcache::check_statement_ended() {
  assert_(wpc_pin_list.Count == 0);
  assert_(wpc_draft_list.Count == 0);
  assert_(wpc_hangers_with_blank_ppage.Count + wpc_lru_list.Count == wpc_ppage_array_size_total);
}

uint64_t Wcache::temporary_elements_count() const {
  uint64_t n = 0;
  for (const auto& [id, a] : wpc_same_tblid_map)
    if (id < 0) n += a->Count;
  return n;
}

void Wcache::check_accounting(uint64_t* temp_elements) {
  uint64_t listed = 0;
  int temporary = 0;
  for (const auto& [id, a] : wpc_same_tblid_map) {
    listed += a->Count;
    if (id < 0) ++temporary;
  }
  assert_(wpc_lru_list.Count + wpc_slim_list.Count == listed);
  assert_(temporary == wpc_temporary_tables_count);
  assert_(wpc_same_tblid_map.size() ==
          static_cast<size_t>(wpc_permanent_tables_count + wpc_temporary_tables_count));
  *temp_elements = temporary_elements_count();
}

void Wcache::check_final(uint64_t temp_elements) {
  if (wpc_lru_list.Count == 0 && wpc_slim_list.Count == 0)
    assert_(wpc_hashtable_count == 0 && wpc_same_tblid_map.empty());
  assert_(wpc_lru_list.Count + wpc_slim_list.Count == temp_elements);
  assert_(wpc_same_tblid_map.size() == static_cast<size_t>(wpc_temporary_tables_count));
  assert_(wpc_hangers_with_blank_ppage.Count + wpc_lru_list.Count == wpc_ppage_array_size_total);
  assert_(wpc_free_list.Count + temp_elements == wpc_element_array_size_total);
  assert_(wpc_permanent_tables_count == 0);
  assert_(wpc_journal->jr_logfile_ppage_count == 1 + wpc_journal->jr_logfile_freed_pages.size());
}

uint32_t Wcache::read_cache_shards_of(const std::vector<Tlist_anchor*>& tables) {
  uint32_t mask = 0;
  for (Tlist_anchor* a : tables)
    for (bpos_t p = a->Next; p != 0; p = elem(p).pce_same_tblid.Next)
      mask |= gpc_.Shard_bit(elem(p).pce_tblid, elem(p).pce_page_no);
  return mask;
}

void Wcache::COMMIT() { (void)commit(false); }

bool Wcache::COMMIT_before_flush() { return commit(true); }

bool Wcache::commit(bool defer) {
  // A commit left waiting for its flush ends before this one uses the file.
  if (wpc_journal != nullptr) Finish_commit(*wpc_journal);
  at_step(1);
  check_statement_ended();
  if (wpc_permanent_tables_count == 0) {
    at_step(13);
    if (wpc_journal != nullptr)
      assert_(wpc_journal->jr_logfile_ppage_count == 1 && wpc_journal->jr_logfile_freed_pages.empty());
    return false;
  }
  Journal& j = *wpc_journal;
  // Only a commit whose pages are all in memory, and not too many, leaves
  // its flush for after the locks: its images are published until copied.
  if (wpc_slim_list.Count != 0 || wpc_lru_list.Count > DEFERRED_COMMIT_MAX_PAGES) defer = false;

  // The permanent tables, walked by steps 4, 8 and 9.
  std::vector<Tlist_anchor*> tables;
  for (auto& [id, a] : wpc_same_tblid_map)
    if (id >= 0) tables.push_back(a.get());

  // 2. Stale committed copies leave the read cache, on the shorter side.
  at_step(2);
  const uint32_t shards = read_cache_shards_of(tables);
  {
    const uint64_t changed = wpc_lru_list.Count + wpc_slim_list.Count;
    // The walk of the whole LRU list needs every shard: it is weighed only
    // for a transaction of many pages (or pages in every shard); a few
    // pages lock their own shards.
    const bool every = changed > GPC_MIN_SHARD_PAGES || shards == gpc_.All_shards();
    auto guard = every ? gpc_.Lock_all() : gpc_.Lock_shards(shards);
    if (every && changed > gpc_.Lru_count_locked()) {
      gpc_.For_each_lru_element_locked([this](Page_cache_element* g) {
        if (element_exists_in_wcache(g->pce_tblid, g->pce_page_no)) gpc_.discard_lru_element(g);
      });
    } else {
      for (Tlist_anchor* a : tables)
        for (bpos_t p = a->Next; p != 0; p = elem(p).pce_same_tblid.Next)
          gpc_.discard_lru_element_if_exists(elem(p).pce_tblid, elem(p).pce_page_no);
    }
  }

  // 3. Accounting.
  at_step(3);
  uint64_t temp_elements = 0;
  check_accounting(&temp_elements);

  // 4. Every changed page into its journal slot.  A deferred commit writes
  // none here: Finish_commit writes its images, perhaps with other
  // sessions' commits, into a journal once the locks are given back.  Its
  // images are copied here, before the ticket of step 7, so that memory
  // refused for them (up to DEFERRED_COMMIT_MAX_PAGES pages) is the batch's
  // error, not a stop of the server.
  at_step(4);
  std::vector<std::shared_ptr<const Page>> images;
  if (defer) images.reserve(wpc_lru_list.Count);
  for (Tlist_anchor* a : tables) {
    for (bpos_t p = a->Prev; p != 0; p = elem(p).pce_same_tblid.Prev) {
      Page_cache_element& e = elem(p);
      assert_(e.pce_version == PCE_TRANSITORY);
      if (!defer) {
        if (e.pce_listinfo == PCE_LRU_LIST && e.pce_dirty) flush_ppage_to_logfile(e);
        continue;
      }
      assert_(e.pce_listinfo == PCE_LRU_LIST);
      images.push_back(std::make_shared<const Page>(w_ppage(e)));
      e.pce_dirty = false;  // its image is published at step 7
    }
  }
  // 5.
  at_step(5);
  if (j.jr_logfile_ppage_count > j.jr_logfile_ppage_count_highest)
    j.jr_logfile_ppage_count_highest = j.jr_logfile_ppage_count;
  // 6. (The slots are flushed together with the header, at step 7.)
  at_step(6);
  assert_(j.jr_registry != nullptr);
  Workers_journals& registry = *j.jr_registry;
  Commit_order& order = registry.Order();
  // 7. The READY header with its sequence number and the slot checksum,
  // then one flush: the commit point.  From here a stop is finished by the
  // start-up replay, unless an earlier number never reached the disk.
  at_step(7);
  quarn::Critical_change critical("committing a transaction");
  Commit_ticket_ref ticket = order.Enter();
  ticket->own = !defer;
  // 20. Its number is taken, its header not written: no later commit can
  // answer until it is durable.
  at_step(20);
  Filebag& fb = *wpc_filebag;
  if (defer) {
    // The images are published: from the release of the locks on, readers
    // and later commits see them, and answer only once this one is durable.
    ticket->images = std::move(images);
    ticket->copy = [](Commit_ticket& t) { Copy_images_to_table_files(t); };
    order.Publish(*ticket);
  } else {
    ticket->copy = [this, &tables, &fb](Commit_ticket&) {
      for (Tlist_anchor* a : tables) {
        for (bpos_t p = a->Prev; p != 0; p = elem(p).pce_same_tblid.Prev) {
          Page_cache_element& e = elem(p);
          assert_(e.pce_version == PCE_TRANSITORY);
          if (e.pce_listinfo == PCE_LRU_LIST) {
            const Page& page = w_ppage(e);
            assert_(!e.pce_dirty && page.Pg_no() == e.pce_page_no && page.Pg_tblid() == e.pce_tblid);
            fb.write_ppage_to_datafile(page);
          } else if (e.pce_listinfo == PCE_SLIM_LIST) {
            Page& buf = fb.private_ppage_buffer();
            read_ppage_from_logfile_into_buffer(e, buf);
            assert_(buf.Pg_no() == e.pce_page_no && buf.Pg_tblid() == e.pce_tblid);
            fb.write_ppage_to_datafile(buf);
          } else {
            quarn::Panic("impossible");
          }
        }
      }
    };
    // Its header, with the next journal number once every earlier commit
    // is in a journal, and the flush.
    (void)order.Flush_in_order(
        ticket, [&] { return registry.Begin_commit(); },
        [&](const Commit_order::Run&, uint64_t journal_seq) {
          j.logfile_status_and_page_count(LOG_STATUS_READY_FOR_TRANSFER, journal_seq);
          j.logfile_sync();
        });
    // 8. Copy into the table files, in commit order, once every earlier
    // commit is durable too (another session's copy may run it).
    at_step(8);
    order.Copied(*ticket);
  }
  // A reader that takes no lock may have loaded an old image from the file
  // since step 2: the copies of the written pages are replaced by the
  // committed images (the locks are still held, so no later commit has
  // one), and the next statement on them reads no file.  A deferred commit
  // published them first, so a reader that finds one answers only once it
  // is durable.  A large transaction's pages are only dropped: they would
  // push the others out of the cache.
  {
    const bool keep = wpc_lru_list.Count + wpc_slim_list.Count <= committed_images_kept_max(gpc_);
    auto guard = gpc_.Lock_shards(shards);
    for (Tlist_anchor* a : tables)
      for (bpos_t p = a->Next; p != 0; p = elem(p).pce_same_tblid.Next) {
        Page_cache_element& e = elem(p);
        if (keep && e.pce_listinfo == PCE_LRU_LIST)
          gpc_.install_committed_image_locked(w_ppage(e));
        else
          gpc_.discard_lru_element_if_unpinned(e.pce_tblid, e.pce_page_no);
      }
  }

  // 9. Drop the permanent pages from the write cache.
  at_step(9);
  std::vector<Tblid_t> ids;
  for (auto& [id, a] : wpc_same_tblid_map)
    if (id >= 0) ids.push_back(id);
  tables.clear();  // the anchors go with their last element
  for (Tblid_t id : ids) {
    for (;;) {
      auto it = wpc_same_tblid_map.find(id);
      if (it == wpc_same_tblid_map.end()) break;
      Page_cache_element& e = elem(it->second->Next);
      assert_(e.pce_version == PCE_TRANSITORY);
      discard_TRANSITORY_element(e);
    }
  }
  // 10.
  at_step(10);
  check_final(temp_elements);
  if (defer) {
    // The flush, the copy and steps 11 to 13 come in Finish_commit.
    j.jr_deferred = std::move(ticket);
    return true;
  }
  // 11. The journal waits, READY, for the checkpoint that flushes the table
  // files the copy wrote.
  at_step(11);
  j.Park_committed(ticket->journal_seq, fb.Take_modified_files());
  // 12. A free file for the next transaction (waiting for a checkpoint
  // only when none is free).
  at_step(12);
  j.Take_free_file();
  // 13.
  at_step(13);
  assert_(j.jr_logfile_ppage_count == 1 && j.jr_logfile_freed_pages.empty());
  return false;
}

void Copy_images_to_table_files(Commit_ticket& t) {
  // The files stay open for the next copies; a table dropped since its
  // commit has no file, and nothing left to write.
  auto lock = COPY_FILES.Lock();
  bool first = true;
  for (const auto& image : t.images) {
    const Page& page = *image;
    Copy_files::Got got = COPY_FILES.Get_locked(page.Pg_td_type(), page.Pg_dbid(), page.Pg_schid(), page.Pg_tblid());
    if (got.file == nullptr) {
      if (got.err.Is_not_exist()) continue;
      const char* dir = page.Pg_td_type() == quarn::TD_TYPE_INDEX_TABLE ? "index" : "data";
      Panic_fatal(quarn::Sprintf("FATAL ERROR, OpenFile(\"%s\") %d: %s",
                                 quarn::Tabledef_path(dir, page.Pg_dbid(), page.Pg_schid(), page.Pg_tblid()),
                                 page.Pg_tblid(), got.err.Text()));
    }
    // By name: a handle may be closed and made again within one copy.
    const std::shared_ptr<platform::File> file = *got.file;
    const bool first_of_file = std::find(t.tables.begin(), t.tables.end(), *got.path) == t.tables.end();
    if (first_of_file) t.tables.push_back(*got.path);
    Write_ppage_at_its_place(*file, page);
    // Kept open until the checkpoint flushes through it (after each page:
    // the handle may be closed before the copy's next page).
    UNFLUSHED_TABLE_FILES.Written(file);
    if (first) at_step(23);  // inside the ordered copy
    first = false;
  }
}

namespace {
// Writes a run of deferred commits as journal `journal_seq` of `j`: the
// latest image of each page in slots 1 .. (one write), then the READY
// header, then one flush.  The session's own slots are given again from
// 1: every image is in memory.
void write_run(Journal& j, const Commit_order::Run& run, uint64_t journal_seq) {
  j.Forget_slots();
  std::vector<const Page*> pages;
  if (run.size() == 1) {
    for (const auto& image : run.front()->images) pages.push_back(image.get());
  } else {
    std::unordered_map<uint64_t, size_t> at;  // (table, page) -> index in pages
    for (const auto& t : run)
      for (const auto& image : t->images) {
        auto [it, fresh] = at.try_emplace(Page_key(image->Pg_tblid(), image->Pg_no()), pages.size());
        if (fresh)
          pages.push_back(image.get());
        else
          pages[it->second] = image.get();  // a later commit's image holds the earlier's changes
      }
  }
  j.write_ready_run(pages, journal_seq);
  // 21. The locks are given back; the commit point is this flush.
  at_step(21);
  j.logfile_sync();
  // 22. Durable, not yet marked so; the copy waits for every earlier commit.
  at_step(22);
}
}  // namespace

void Finish_commit_flush(Journal& j) {
  if (!j.jr_deferred || j.jr_deferred_flushed) return;
  quarn::Critical_change critical("committing a transaction");
  Workers_journals& registry = *j.jr_registry;
  // In a journal with the commits ready beside it: this session's, or
  // another's that took it in its run.
  j.jr_deferred_run = registry.Order().Flush_in_order(
      j.jr_deferred, [&] { return registry.Begin_commit(); },
      [&](const Commit_order::Run& r, uint64_t journal_seq) {
        write_run(j, r, journal_seq);
        // Its file is parked before the run is marked durable, so before
        // any copy of it can run: the copy of the run's last commit makes
        // it pending, whichever session runs that copy.  Nothing this
        // session does later (its answer's write may wait for as long as
        // its client reads nothing) holds the checkpoint back.
        Journal_file* f = j.Park_copying(journal_seq);
        r.back()->after_copy = [&registry, f, journal_seq, run = r] {
          std::vector<std::string> tables;
          for (const auto& t : run) tables.insert(tables.end(), t->tables.begin(), t->tables.end());
          std::sort(tables.begin(), tables.end());
          tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
          registry.add_pending(f, journal_seq, std::move(tables));
        };
      });
  // The run this session wrote is copied, in commit order (with every
  // earlier commit now due), and its file pending before the session
  // answers.  Its session was the one to make it durable: were its copy
  // left for after the answer, whose write may wait for as long as its
  // client reads nothing, a commit made whole under its locks that came
  // after it, or a checkpoint that must cover every commit begun (at a
  // session's end, before a file is cut), would wait for that write when no
  // other commit runs the copies meanwhile.
  if (!j.jr_deferred_run.empty()) registry.Order().Copied(*j.jr_deferred_run.back());
  j.jr_deferred_flushed = true;
}

void Finish_commit(Journal& j) {
  if (!j.jr_deferred) return;
  quarn::Critical_change critical("committing a transaction");
  Finish_commit_flush(j);
  const Commit_ticket_ref t = std::move(j.jr_deferred);
  const Commit_order::Run run = std::move(j.jr_deferred_run);
  j.jr_deferred = nullptr;
  j.jr_deferred_run.clear();
  j.jr_deferred_flushed = false;
  Commit_order& order = j.jr_registry->Order();
  if (run.empty()) {
    // Its journal holds nothing: the session keeps its file, and needs
    // nothing of its copy (the copies due run here unless another session
    // runs them).  Its answer, sent or not, waits for every earlier commit.
    order.Run_due_copies();
    order.Wait_replies(t->seq);
    at_step(11);
    j.Forget_slots();
  } else {
    // Its run was copied and its file made pending before the answer
    // (Finish_commit_flush): the session goes on with a free file.
    assert_(run.back()->copied);
    at_step(11);
    at_step(12);
    j.Take_free_file();
  }
  at_step(13);
  assert_(j.jr_logfile_ppage_count == 1 && j.jr_logfile_freed_pages.empty());
}

void Wcache::ROLLBACK() {
  if (wpc_journal != nullptr) Finish_commit(*wpc_journal);
  check_statement_ended();
  uint64_t temp_elements = 0;
  check_accounting(&temp_elements);
  std::vector<Tblid_t> ids;
  for (auto& [id, a] : wpc_same_tblid_map)
    if (id >= 0) ids.push_back(id);
  for (Tblid_t id : ids) {
    for (;;) {
      auto it = wpc_same_tblid_map.find(id);
      if (it == wpc_same_tblid_map.end()) break;
      Page_cache_element& e = elem(it->second->Next);
      assert_(e.pce_version == PCE_TRANSITORY);
      e.pce_dirty = false;
      discard_TRANSITORY_element(e);
    }
  }
  if (wpc_journal == nullptr) {
    assert_(ids.empty());
    return;
  }
  check_final(temp_elements);
  Journal& j = *wpc_journal;
  if (j.jr_logfile_ppage_count > j.jr_logfile_ppage_count_highest)
    j.jr_logfile_ppage_count_highest = j.jr_logfile_ppage_count;
  wpc_filebag->check_sync_flag_is_false_for_ordinary_table_files();
  j.Forget_slots();
}

}  // namespace cache

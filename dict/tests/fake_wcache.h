// A stand-in for the session's write cache: formatting keeps the two page
// images of a new file as DRAFT, the end of a statement makes them
// TRANSITORY, COMMIT writes them through a file bag, flushes and forgets
// them.  A journal of the committed pages can be left behind to stand for
// a process stopped inside COMMIT, and replayed like the start-up does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/filebag.h"
#include "cache/page.h"
#include "dict/dict.h"
#include "dict/wcache_ops.h"
#include "platform/files.h"
#include "platform/process.h"
#include "quarn/globals.h"
#include "quarn/log.h"

namespace dict_test {

class Fake_wcache : public quarn::IWcache {
 public:
  void Set_last_rowcount(int64_t) override {}

  struct Elem {
    std::unique_ptr<cache::Page> page;
    bool draft = true;
  };
  cache::Filebag bag;
  std::vector<Elem> elems;
  size_t element_limit = 1000;  // formatting beyond gives 1458
  int commits = 0;
  // Set: COMMIT writes the journal, then the process ends (status 9)
  // before any page reaches its file.
  bool stop_inside_commit = false;
};

inline const char* FAKE_JOURNAL = "journals/journal_0.jrnl";

inline void Install_fake_wcache_ops() {
  auto& ops = dict::WCACHE_OPS;
  ops.Create_info_page_and_first_zone_allocator = [](quarn::IWcache& w, const quarn::Tabledef& td) -> quarn::Err {
    auto& wc = static_cast<Fake_wcache&>(w);
    if (wc.elems.size() + 2 > wc.element_limit)
      return quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED,
                              quarn::ERROR_BATCH_ABORT, static_cast<int64_t>(wc.element_limit));
    auto [zone0, info] = cache::New_table_file_images(td);
    wc.elems.push_back({std::make_unique<cache::Page>(zone0), true});
    wc.elems.push_back({std::make_unique<cache::Page>(info), true});
    return nullptr;
  };
  ops.Transform_all_DRAFT_elements_to_TRANSITORY = [](quarn::IWcache& w) {
    for (auto& e : static_cast<Fake_wcache&>(w).elems) e.draft = false;
  };
  ops.COMMIT = [](quarn::IWcache& w) {
    auto& wc = static_cast<Fake_wcache&>(w);
    if (wc.stop_inside_commit) {
      std::string journal;
      for (auto& e : wc.elems)
        if (!e.draft) journal.append(e.page->chars(), cache::PAGE_SIZE);
      EXPECT_FALSE(platform::Write_whole_file(FAKE_JOURNAL, journal, 0600));
      quarn::Log_flush();
      platform::Exit_now(9);
    }
    std::vector<Fake_wcache::Elem> kept;
    for (auto& e : wc.elems) {
      if (e.draft)
        kept.push_back(std::move(e));
      else
        wc.bag.write_ppage_to_datafile(*e.page);
    }
    wc.elems = std::move(kept);
    wc.bag.Sync_modified_files();
    wc.commits++;
  };
  ops.wpc_filebag = [](quarn::IWcache& w) -> cache::Filebag* { return &static_cast<Fake_wcache&>(w).bag; };
  ops.New_wcache = []() -> std::shared_ptr<quarn::IWcache> { return std::make_shared<Fake_wcache>(); };
  ops.Discard_uncommitted = [](quarn::IWcache& w) { static_cast<Fake_wcache&>(w).elems.clear(); };
}

// The start-up replay of the stand-in journal: every page goes to the file
// its trailer names (which must exist: a missing one is fatal), then the
// journal is removed.
inline void Replay_fake_journal() {
  auto [bytes, err] = platform::Read_whole_file(FAKE_JOURNAL);
  if (err) return;
  cache::Filebag bag;
  for (size_t off = 0; off + cache::PAGE_SIZE <= bytes.size(); off += cache::PAGE_SIZE) {
    cache::Page p;
    std::copy(bytes.begin() + static_cast<long>(off), bytes.begin() + static_cast<long>(off + cache::PAGE_SIZE),
              p.Pg_canvas.begin());
    bag.write_ppage_to_datafile(p);
  }
  bag.Sync_modified_files();
  bag.Close_all();
  EXPECT_FALSE(platform::Remove_entry(FAKE_JOURNAL));
}

// t(rowid BIGINT NOT NULL, a INT NOT NULL, b VARCHAR(10) NULL, c INT NULL),
// keyed by rowid, as the statement parser hands it to CREATE TABLE.
inline quarn::GTabledef_ref New_table(const std::string& name) {
  auto g = std::make_shared<quarn::GTabledef>();
  g->Gtable_name = name;
  g->Gtable_name_original = name;
  auto b = std::make_shared<quarn::Tabledef>();
  b->Td_index_name = "pk$" + name;
  b->Td_index_name_original = b->Td_index_name;
  b->Td_type = quarn::TD_TYPE_BASE_TABLE;
  b->Td_index_type = quarn::TD_UNIQUE;
  b->Td_cluster_type = quarn::TD_CLUSTERED;
  auto col = [&](const char* n, uint16_t seq, quarn::Datatype_t t, bool not_null) {
    auto c = std::make_shared<quarn::Coldef>();
    c->Cd_colname = c->Cd_colname_original = n;
    c->Cd_base_seqno = seq;
    c->Cd_datatype = t;
    c->Cd_NOT_NULL_flag = not_null;
    if (t == quarn::VARCHAR) {
      c->Cd_precision = 10;
      c->Cd_collation_strength = quarn::COLLSTRENGTH_IMPLICIT;
      c->Cd_collation = "en_ci_as";
    }
    b->Td_coldefs.push_back(c);
    g->Colmap.emplace(n, c);
    return c;
  };
  auto rowid = col("rowid", 0, quarn::BIGINT, true);
  rowid->Cd_autonum = quarn::AUTONUM_ROWID;
  col("a", 1, quarn::INT, true);
  col("b", 2, quarn::VARCHAR, false);
  col("c", 3, quarn::INT, false);
  b->Td_nk = {rowid};
  g->Base = b;
  return g;
}

// Adds a nonclustered UNIQUE index on one column to a definition before
// CREATE TABLE.
inline void Add_unique(quarn::GTabledef& g, const std::string& name, const std::string& column) {
  auto td = std::make_shared<quarn::Tabledef>();
  td->Td_index_name = td->Td_index_name_original = name;
  td->Td_type = quarn::TD_TYPE_INDEX_TABLE;
  td->Td_index_type = quarn::TD_UNIQUE;
  td->Td_cluster_type = quarn::TD_NONCLUSTERED;
  auto c = g.Colmap.at(column);
  td->Td_nk = {c};
  td->Td_coldefs = {c, g.Base->Td_nk[0]};
  td->Td_payload = quarn::Coldef_list{g.Base->Td_nk[0]};
  g.Indexmap.emplace(name, td);
}

// What Fill_index_with_records answers in tests.
inline quarn::Err& Fill_result() {
  static quarn::Err e;
  return e;
}
inline quarn::Err Fake_fill(quarn::Context&, const quarn::Object_qname_t&, const quarn::GTabledef_ref&,
                            const quarn::Tabledef_ref&) {
  return Fill_result();
}
inline quarn::Err Fake_not_null(quarn::Context&, const quarn::GTabledef_ref&, std::string_view col) {
  if (col == "c") return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_COLUMN_CONTAINS_NULL, quarn::ERROR_BATCH_ABORT, col);
  return nullptr;
}

inline std::string File_bytes(const std::string& path) {
  auto [bytes, err] = platform::Read_whole_file(path);
  return err ? "<missing>" : bytes;
}

// The two page images of a fresh file, in file order.
inline std::string Fresh_file_image(const quarn::Tabledef& td) {
  auto [zone0, info] = cache::New_table_file_images(td);
  std::string out(2 * cache::PAGE_SIZE, '\0');
  for (const cache::Page* p : {&zone0, &info})
    std::copy(p->chars(), p->chars() + cache::PAGE_SIZE,
              out.begin() + static_cast<long>(p->Pg_no() * cache::PAGE_SIZE));
  return out;
}

}  // namespace dict_test

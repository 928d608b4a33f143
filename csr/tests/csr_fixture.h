// Tables in a scratch instance for the cursor tests, and a stand-in block
// executor: a block is a C++ function registered under its address.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "btree/btree.h"
#include "btree/tests/tree_fixture.h"
#include "csr/csr.h"
#include "data/record.h"
#include "data/slots.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace csr_test {

using btree_test::Col;
using quarn::Err;
using quarn::IDataslot;
using quarn::Row;

// The map is allocated once and never deleted, so fixtures can still remove their entries however
// late they are destroyed. Being inline, the function gives all test files the same map.
inline std::unordered_map<const quarn::Basicblock*, std::function<Err()>>& Blocks() {
  static auto* m = new std::unordered_map<const quarn::Basicblock*, std::function<Err()>>();
  return *m;
}
// Finds the function by the address of the block. A block that was not made by Csr_test::Block
// stops the test program with a panic.
inline std::pair<int64_t, Err> Run_block(quarn::Context&, quarn::Basicblock& bb) {
  auto it = Blocks().find(&bb);
  if (it == Blocks().end()) quarn::Panic("test block not registered");
  return {0, it->second()};
}
// Replaces the block executor for the whole process, so it must run before the first cursor
// executes a block.
inline void Install_block_runner() { quarn::Execute_basicblock.Set(&Run_block); }

// Value access of the integer and text slots.
inline bool Is_null(const IDataslot* s) { return !s->Error() && s->NULL_flag(); }
// Works for INT and BIGINT alike. The cast is unchecked and NULL is not looked at, so callers test
// Is_null first where NULL can occur.
inline int64_t Ival(const IDataslot* s) { return static_cast<const quarn::AnyINT*>(s)->Data_val(); }
inline std::string Sval(const IDataslot* s) { return static_cast<const data::VARCHAR*>(s)->data_val; }
// Sets the value state first, since the slot may be NULL or hold an error from an earlier use. For
// an INT slot the value is cut to 32 bits.
inline void Set_int(IDataslot* s, int64_t v) {
  data::Head(*s).Set_value_state();
  switch (s->Datatype()) {
    case quarn::INT: static_cast<data::INT*>(s)->data_val = static_cast<int32_t>(v); break;
    case quarn::BIGINT: static_cast<data::BIGINT*>(s)->data_val = v; break;
    default: quarn::Panic("test: not an integer slot");
  }
}
inline void Set_text(IDataslot* s, std::string v) {
  data::Head(*s).Set_value_state();
  static_cast<data::VARCHAR*>(s)->data_val = std::move(v);
}
inline void Set_bool(data::BOOLEAN* b, bool v) {
  b->Set_value_state();
  b->data_val = v;
}

// A session over a write cache, and tables t(rowid, k INT key, v
// VARCHAR(20), n INT) with an optional non-unique index on n.
class Csr_test : public cache_test::Wc_instance {
 protected:
  void SetUp() override {
    Wc_instance::SetUp();
    New_wcache();
    // The deleter does nothing: wc_ stays the owner and the context only borrows the cache.
    ctx_.Ctx_wcache = std::shared_ptr<quarn::IWcache>(wc_.get(), [](quarn::IWcache*) {});
  }
  void TearDown() override {
    // Drops the borrowed pointer before the base class takes the instance down.
    ctx_.Ctx_wcache.reset();
    Wc_instance::TearDown();
  }

  struct Table {
    quarn::GTabledef_ref gtd;
    quarn::Tabledef_ref index;  // on (n), or null
    btree::Inspad_bag bag;
  };

  // Builds the descriptors, creates a file per tree and prepares the insert structures. The
  // fixture owns the result; the pointer stays valid when tables_ grows, because only the
  // unique_ptrs move.
  Table* Make_table(const std::string& name, int64_t tblid, bool with_index) {
    auto t = std::make_unique<Table>();
    auto td = std::make_shared<quarn::Tabledef>();
    td->Td_tblid = td->Td_base_gtblid = tblid;
    td->Td_dbid = 100;
    td->Td_type = quarn::TD_TYPE_BASE_TABLE;
    td->Td_index_type = quarn::TD_PRIMARY_KEY;
    td->Td_cluster_type = quarn::TD_CLUSTERED;
    td->Td_index_name = td->Td_index_name_original = "pk_" + name;
    auto rowid = Col("rowid", quarn::BIGINT, 0);
    rowid->Cd_autonum = quarn::AUTONUM_ROWID;
    rowid->Cd_NOT_NULL_flag = true;
    auto k = Col("k", quarn::INT, 1);
    k->Cd_NOT_NULL_flag = true;
    auto v = Col("v", quarn::VARCHAR, 2, 20, 0, "en_ci_ai");
    auto n = Col("n", quarn::INT, 3);
    td->Td_coldefs = {rowid, k, v, n};
    td->Td_nk = {k};
    td->Td_file_path = quarn::Tabledef_path("data", 100, 0, tblid);
    td->Td_status = quarn::TD_STATUS_VALID;
    auto g = std::make_shared<quarn::GTabledef>();
    g->Gtblid = tblid;
    g->Gdbid = 100;
    g->Gtable_name = g->Gtable_name_original = name;
    g->Base = td;
    for (auto& c : td->Td_coldefs) g->Colmap[c->Cd_colname] = c;
    Make_table_file(*td, 0);
    if (with_index) {
      auto ix = std::make_shared<quarn::Tabledef>();
      // The index takes the id after the table's, so tests must leave a gap: table 7000100 has
      // index 7000101.
      ix->Td_tblid = tblid + 1;
      ix->Td_base_gtblid = tblid;
      ix->Td_dbid = 100;
      ix->Td_type = quarn::TD_TYPE_INDEX_TABLE;
      ix->Td_index_type = quarn::TD_INDEX;
      ix->Td_cluster_type = quarn::TD_NONCLUSTERED;
      ix->Td_index_name = ix->Td_index_name_original = "ix_" + name + "_n";
      ix->Td_coldefs = {n, k};
      // n repeats, so k is added to make each entry distinct. Entries with the same n therefore
      // lie in k order.
      ix->Td_nk = {n, k};
      ix->Td_payload = quarn::Coldef_list{k};
      ix->Td_file_path = quarn::Tabledef_path("index", 100, 0, tblid + 1);
      ix->Td_status = quarn::TD_STATUS_VALID;
      g->Indexmap[ix->Td_index_name] = ix;
      Make_table_file(*ix, 0);
      t->index = ix;
    }
    t->gtd = g;
    // Built from g, so it has to come after the index was entered in Indexmap; otherwise inserts
    // would miss the index.
    t->bag.Initialize(quarn::Object_qname_t{"db", "dbo", name, name}, *g);
    tables_.push_back(std::move(t));
    return tables_.back().get();
  }

  // Inserts (k, v, n); n < 0 stores NULL.
  void Insert(Table* t, int64_t k, const std::string& v, int64_t n) {
    // The row takes new slots from store_, which keeps them until the fixture ends. The rowid is
    // left unset here.
    Row r = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *t->gtd->Base).row;
    Set_int(r[1], k);
    Set_text(r[2], v);
    if (n >= 0) Set_int(r[3], n);
    Err err = btree::Insert_row_into_base_table_and_indexes(*wc_, t->bag, *t->gtd, r, nullptr, false);
    // A failing ASSERT leaves only Insert. The calling test is marked as failed but goes on.
    ASSERT_FALSE(err) << err->Error_short();
  }
  // Ends the statement: what it wrote becomes visible to cursors.
  void End_statement() { wc_->Transform_all_DRAFT_elements_to_TRANSITORY(); }

  // A NULL slot the test owns.
  IDataslot* Slot(quarn::Datatype_t t, uint16_t precision = 0) {
    // store_ owns the slot, so it stays valid for cursors and blocks through the whole test.
    store_.push_back(data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, t, precision, 0, false));
    return store_.back().get();
  }
  data::BOOLEAN* Bool() {
    auto b = std::make_unique<data::BOOLEAN>(quarn::KIND_COL_LEAF);
    data::BOOLEAN* p = b.get();
    store_.push_back(std::move(b));
    return p;
  }
  // A block running f.
  quarn::Basicblock* Block(std::function<Err()> f) {
    // The block is held by unique_ptr because its address is the key in the map and must not
    // change as blocks_ grows. Whatever f captures by reference must still exist when a cursor
    // runs it.
    blocks_.push_back(std::make_unique<quarn::Basicblock>());
    Blocks()[blocks_.back().get()] = std::move(f);
    return blocks_.back().get();
  }
  // A block that sets b to pred() (NULL when any of the slots is NULL).
  quarn::Basicblock* Cond_block(data::BOOLEAN* b, std::function<bool()> pred, std::vector<IDataslot*> nullables = {}) {
    return Block([b, pred = std::move(pred), nullables]() -> Err {
      for (IDataslot* s : nullables)
        if (Is_null(s)) {
          b->Set_NULL_state();
          return nullptr;
        }
      Set_bool(b, pred());
      return nullptr;
    });
  }
  // A row of the base layout with every column bound.
  Row Full_row(Table* t) { return data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *t->gtd->Base).row; }

  // Drains a cursor; f per row.
  int Drain(csr::Cursor& c, const std::function<void()>& f = {}) {
    // Stops at the end of the pass or at the first error, which fails the test, and returns the
    // number of rows. f runs while the slots still hold the current row. Tests that expect an
    // error call Next themselves.
    int n = 0;
    for (;;) {
      auto [st, err] = c.Next(ctx_);
      EXPECT_FALSE(err) << (err ? err->Error_short() : "");
      if (err || st == csr::CURS_RECORD_RESET) break;
      EXPECT_EQ(st, csr::CURS_RECORD_AVAILABLE);
      n++;
      if (f) f();
    }
    EXPECT_EQ(c.State(), csr::CURS_RECORD_RESET);
    EXPECT_EQ(wc_->Counts().pin, 0u) << "a page stayed pinned";
    return n;
  }

  void TearDownBlocks() {
    // The map outlives the fixture and would otherwise keep functions that refer to slots already
    // freed.
    for (auto& b : blocks_) Blocks().erase(b.get());
  }
  // Runs before the members are destroyed, so blocks_ still lists the addresses to remove.
  ~Csr_test() override { TearDownBlocks(); }

  quarn::Context ctx_;
  data::Slot_store store_;
  std::vector<std::unique_ptr<quarn::Basicblock>> blocks_;
  std::vector<std::unique_ptr<Table>> tables_;
  std::vector<std::unique_ptr<btree::Selpad>> selpads_;
};

}  // namespace csr_test

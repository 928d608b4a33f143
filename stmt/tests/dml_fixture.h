// Query and data-change executors over real tables of a scratch instance:
// a session context with a write cache and a capturing result writer, and
// blocks that are C++ functions (any other block runs in the machine).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "csr/tests/csr_fixture.h"
#include "data/slots.h"
#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarn/globals.h"
#include "stmt/dml.h"
#include "vm/vm.h"

namespace stmt_test {

using csr_test::Ival;
using csr_test::Is_null;
using csr_test::Set_int;
using csr_test::Set_text;
using csr_test::Sval;
using quarn::Err;
using quarn::IDataslot;
using quarn::Row;

// Registered test blocks first, the machine for every other block.
inline std::pair<int64_t, Err> Run_test_or_machine_block(quarn::Context& ctx, quarn::Basicblock& bb) {
  if (csr_test::Blocks().count(&bb)) return csr_test::Run_block(ctx, bb);
  return vm::Execute_basicblock(ctx, bb);
}

class Dml_test : public csr_test::Csr_test {
 protected:
  void SetUp() override {
    data::Init_data();
    csr::Init_csr();
    stmt::Init_dml_executors();
    quarn::Execute_basicblock.Set(&Run_test_or_machine_block);
    Csr_test::SetUp();
    ctx_.Ctx_mw = writer_.get();
  }
  void TearDown() override {
    ctx_.Ctx_mw = nullptr;
    Csr_test::TearDown();
    quarn::Execute_basicblock.Set(&vm::Execute_basicblock);
  }

  // The session drops its write cache (after an error, or at the end of a
  // session) and starts a new one: what remains is what was committed.
  void Drop_write_cache() {
    ctx_.Ctx_wcache.reset();
    wc_.reset();
    New_wcache();
    ctx_.Ctx_wcache = std::shared_ptr<quarn::IWcache>(wc_.get(), [](quarn::IWcache*) {});
  }

  // A table keyed by rowid: (rowid, id INT IDENTITY(100, 10) when asked,
  // n INT, v VARCHAR(20) NOT NULL), with indexes ix_n (n, rowid) and ix_v
  // (v, rowid).
  struct Rtable {
    quarn::GTabledef_ref gtd;
    quarn::Tabledef_ref ix_n, ix_v;
    int n_col = 0, v_col = 0, id_col = -1;
  };
  Rtable Make_rowid_table(const std::string& name, int64_t tblid, bool identity) {
    Rtable r;
    auto td = std::make_shared<quarn::Tabledef>();
    td->Td_tblid = td->Td_base_gtblid = tblid;
    td->Td_dbid = 100;
    td->Td_type = quarn::TD_TYPE_BASE_TABLE;
    td->Td_cluster_type = quarn::TD_CLUSTERED;
    td->Td_index_type = quarn::TD_UNIQUE;
    td->Td_index_name = td->Td_index_name_original = "sysidx$" + name;
    auto rowid = csr_test::Col("rowid", quarn::BIGINT, 0);
    rowid->Cd_autonum = quarn::AUTONUM_ROWID;
    rowid->Cd_NOT_NULL_flag = true;
    td->Td_coldefs = {rowid};
    uint16_t seq = 1;
    if (identity) {
      auto id = csr_test::Col("id", quarn::INT, seq);
      id->Cd_autonum = quarn::AUTONUM_IDENTITY;
      id->Cd_NOT_NULL_flag = true;
      td->Td_coldefs.push_back(id);
      r.id_col = seq++;
    }
    auto n = csr_test::Col("n", quarn::INT, seq);
    r.n_col = seq++;
    auto v = csr_test::Col("v", quarn::VARCHAR, seq, 20, 0, "en_ci_ai");
    v->Cd_NOT_NULL_flag = true;
    r.v_col = seq++;
    td->Td_coldefs.push_back(n);
    td->Td_coldefs.push_back(v);
    td->Td_nk = {rowid};
    td->Td_file_path = quarn::Tabledef_path("data", 100, 0, tblid);
    td->Td_status = quarn::TD_STATUS_VALID;
    auto g = std::make_shared<quarn::GTabledef>();
    g->Gtblid = tblid;
    g->Gdbid = 100;
    g->Gtable_name = g->Gtable_name_original = name;
    g->Base = td;
    if (identity) {
      g->Identity_seed = 100;
      g->Identity_increment = 10;
    }
    for (auto& c : td->Td_coldefs) g->Colmap[c->Cd_colname] = c;
    Make_table_file(*td, 0);
    auto index = [&](const quarn::Coldef_ref& col, int64_t id, const std::string& iname) {
      auto ix = std::make_shared<quarn::Tabledef>();
      ix->Td_tblid = id;
      ix->Td_base_gtblid = tblid;
      ix->Td_dbid = 100;
      ix->Td_type = quarn::TD_TYPE_INDEX_TABLE;
      ix->Td_index_type = quarn::TD_INDEX;
      ix->Td_cluster_type = quarn::TD_NONCLUSTERED;
      ix->Td_index_name = ix->Td_index_name_original = iname;
      ix->Td_coldefs = {col, rowid};
      ix->Td_nk = {col, rowid};
      ix->Td_payload = quarn::Coldef_list{rowid};
      ix->Td_file_path = quarn::Tabledef_path("index", 100, 0, id);
      ix->Td_status = quarn::TD_STATUS_VALID;
      g->Indexmap[iname] = ix;
      Make_table_file(*ix, 0);
      return ix;
    };
    r.ix_n = index(n, tblid + 1, "ix_n");
    r.ix_v = index(v, tblid + 2, "ix_v");
    r.gtd = g;
    return r;
  }

  // A row of the table's layout with every column bound.
  Row Full_row_of(const quarn::GTabledef_ref& gtd) {
    return data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *gtd->Base).row;
  }

  // Leaf rows counted by a B-tree's info page, in the readers' view.
  uint64_t Leaf_rows(const quarn::Tabledef& td) {
    auto [e, err] = wc_->Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
    EXPECT_FALSE(err);
    const uint64_t n = wc_->Ppage(e)->Pinf_total_leaf_tuples_count();
    wc_->Unpin(e);
    return n;
  }

  // Every row of a table in key order, as "c0|c1|..." (NULL for NULL).
  std::vector<std::string> Rows(const quarn::GTabledef_ref& gtd) {
    Row r = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *gtd->Base).row;
    auto c = csr::New_cursor_table_with_row(gtd, r);
    std::vector<std::string> out;
    Drain(*c, [&] { out.push_back(Text_of(r)); });
    return out;
  }
  static std::string Text_of(const Row& r) {
    std::string t;
    for (size_t i = 0; i < r.size(); i++) {
      if (i) t += "|";
      const IDataslot* s = r[i];
      if (s->Error()) t += "ERR";
      else if (s->NULL_flag()) t += "NULL";
      else if (s->Datatype() == quarn::VARCHAR) t += Sval(s);
      else t += std::to_string(Ival(s));
    }
    return t;
  }

  // A VALUES row of the table's layout: every column NULL but those given.
  Row Values(const quarn::GTabledef_ref& gtd, std::vector<std::pair<int, std::string>> cols) {
    Row r = data::New_leaf_row(store_, quarn::KIND_TMP, *gtd->Base).row;
    for (auto& [i, v] : cols) {
      IDataslot* s = r[static_cast<size_t>(i)];
      if (s->Datatype() == quarn::VARCHAR) Set_text(s, v);
      else Set_int(s, std::stoll(v));
    }
    return r;
  }

  // What the executors sent since the last call, as bytes (the session
  // flushes after every batch, error or not).
  std::string Take_sent() {
    (void)writer_->Flush();
    std::string s = sink_->Data();
    sink_->Clear();
    return s;
  }

  quarn::Object_qname_t Qname(const std::string& name) { return {"db", "dbo", name, name}; }

  std::unique_ptr<platform::Memory_sink> sink_ = std::make_unique<platform::Memory_sink>();
  std::unique_ptr<msgp::Writer> writer_ = std::make_unique<msgp::Writer>(*sink_);
};

// A connection that is there (so the cancel state is read) and does nothing.
class Null_conn : public platform::Conn {
 public:
  platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
  std::pair<size_t, platform::Perr> Read(uint8_t*, size_t) override { return {0, platform::Perr_EOF()}; }
  void Close() override {}
  std::string Remote_address() const override { return "null:0"; }
};

}  // namespace stmt_test

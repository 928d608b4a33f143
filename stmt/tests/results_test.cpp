// Result streaming over real tables, read back by the client library's
// decoder and by Python's msgpack: layouts, rows, TOP, ORDER BY through the
// sorting work table, the assignment form, UNION ALL, and failures.
#include <cstdio>

#include "platform/test_msgpack_peer.h"
#include "platform/test_hex.h"
#include "quarn/messages.h"
#include "quarnlib/tests/test_util.h"
#include "stmt/tests/dml_fixture.h"

namespace stmt_test {
namespace {

// One line per record the client reads, until the stream ends.
std::string Transcript(const std::string& bytes) {
  // Bytes that hold no session end the transcript here. An empty transcript therefore means that a
  // session was opened and its stream ended before any record, which the ORDER BY failure test
  // relies on.
  auto s = quarnlib_test::Open(bytes);
  if (!s) return "<no session>";
  std::string out;
  quarnlib::Row layout;
  for (;;) {
    auto [code, err] = s->Read_response_type();
    // The end of the stream arrives as an error with the text "EOF". It closes the transcript
    // quietly, while any other error is written out as a failure line.
    if (err) return out + (err->text == "EOF" ? "" : "failure " + err->text + "\n");
    switch (code) {
      case quarn::RESTYP_RECORD_LAYOUT: {
        // The names must be read before the row, since the layout record carries the name list
        // first and the column types after it.
        auto [names, e] = s->Create_colname_list();
        auto [row, e2] = s->Create_row();
        if (e || e2) return out + "bad layout\n";
        out += "layout";
        for (const auto& n : names) out += " " + n;
        out += "\n";
        // The row built from the layout is kept and refilled by each record that follows, so a
        // layout must come before the first record.
        layout = std::move(row);
        break;
      }
      case quarn::RESTYP_RECORD: {
        if (s->Fill_row_with_values(layout)) return out + "bad row\n";
        out += "row";
        for (auto& f : layout) out += " " + f->String();
        out += "\n";
        break;
      }
      case quarn::RESTYP_RECORD_FINISHED: {
        auto [n, e] = s->Read_int64();
        if (e) return out + "bad count\n";
        out += "rows " + std::to_string(n) + "\n";
        break;
      }
      default: return out + "unexpected " + std::to_string(code) + "\n";
    }
  }
}

// Fixture that builds cursor trees by hand and runs them through Select. The cursors point at each
// other with raw pointers, so the members here keep them alive for the whole test. reads_ counts
// source rows projected, which lets a test tell rows read from rows sent.
class Results_test : public Dml_test {
 protected:
  void SetUp() override {
    Dml_test::SetUp();
    t_ = Make_table("t", 7200000, false);
  }
  // The formula for n gives repeated values that do not rise with k, so delivery order and ORDER
  // BY n differ. With 3 rows, n is 2, 1, 0.
  void Fill(int rows) {
    // k = 1..rows, v "v<k>", n = (rows - k) % 3
    for (int k = 1; k <= rows; k++) Insert(t_, k, "v" + std::to_string(k), (rows - k) % 3);
    End_statement();
    wc_->COMMIT();
  }
  // SELECT k, v, n FROM t: the projection block counts the rows read.
  void Build_query(Table* t) {
    // Scan, from and select are replaced together, because each refers to the one before. A second
    // call, as for an empty table, also replaces the slots k_, v_ and n_.
    scan_ = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
    from_ = std::make_unique<csr::Cursor_from>();
    from_->Root_curs = scan_.get();
    Row& b = scan_->Base_fields;
    k_ = Slot(quarn::INT);
    v_ = Slot(quarn::VARCHAR, 20);
    n_ = Slot(quarn::INT);
    sel_ = csr::New_cursor_select(from_.get(), {k_, v_, n_});
    // Copies the scanned row into the projected slots. The columns k, v and n sit at positions 1
    // to 3 of the row, not at 0.
    sel_->Cols_basicblock = Block([this, &b]() -> Err {
      reads_++;
      data::Dataslot_XXX_copy(*k_, *b[1]);
      data::Dataslot_XXX_copy(*v_, *b[2]);
      data::Dataslot_XXX_copy(*n_, *b[3]);
      // reads_ is raised before this test, so fail_at_ counts from 1 and its default of 0 never
      // matches. The error is put in the slot while the block itself succeeds, so it is up to the
      // statement to notice the bad value.
      if (fail_at_ == reads_)
        data::Head(*n_).Set_error_state(
            quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT));
      return nullptr;
    });
  }
  // The sorting work table of ORDER BY n: ($rowid$, k, v, n) keyed by
  // (n, $rowid$), and its cursor.
  void Build_orderby(int64_t tblid = -21) {
    auto td = std::make_shared<quarn::Tabledef>();
    td->Td_tblid = td->Td_base_gtblid = tblid;
    td->Td_durability = quarn::DURABILITY_FLASH;
    td->Td_type = quarn::TD_TYPE_BASE_TABLE;
    td->Td_index_type = quarn::TD_PRIMARY_KEY;
    td->Td_cluster_type = quarn::TD_CLUSTERED;
    td->Td_index_name = "$sorttable$_pk";
    // The engine numbers this column, so it records the order in which rows enter the work table.
    auto rowid = csr_test::Col("$rowid$", quarn::BIGINT, 0);
    rowid->Cd_autonum = quarn::AUTONUM_ROWID;
    rowid->Cd_NOT_NULL_flag = true;
    auto n = csr_test::Col("n", quarn::INT, 3);
    td->Td_coldefs = {rowid, csr_test::Col("k", quarn::INT, 1), csr_test::Col("v", quarn::VARCHAR, 2, 20, 0, "en_ci_ai"),
                      n};
    // The key order differs from the column order: n sorts first and $rowid$ breaks ties. Equal
    // values of n thus stay apart as keys and come back in the order they were inserted.
    td->Td_nk = {n, rowid};
    sort_gtd_ = std::make_shared<quarn::GTabledef>();
    sort_gtd_->Gtblid = tblid;
    sort_gtd_->Gtable_name = "$sorttable$";
    sort_gtd_->Base = td;
    for (auto& c : td->Td_coldefs) sort_gtd_->Colmap[c->Cd_colname] = c;
    orderby_ = csr::New_cursor_table_with_row(sort_gtd_, Full_row_of(sort_gtd_));
  }
  // TOP is set anew on every call, with -1 for no limit, but the other fields of params_ carry
  // over from one call to the next.
  Err Select(csr::Cursor* c, int64_t top = -1, bool ordered = false) {
    params_.TOP_value = top;
    return stmt::SELECT_OR_UNION(ctx_, c, ordered ? orderby_.get() : nullptr, names_, &params_);
  }
  // Gives 0 when Build_orderby was not called, so a test can use it with or without a sort.
  uint64_t Sort_elements() { return sort_gtd_ ? wc_->Table_element_count(sort_gtd_->Gtblid) : 0; }

  Table* t_ = nullptr;
  std::unique_ptr<csr::Cursor_table> scan_, orderby_;
  std::unique_ptr<csr::Cursor_from> from_;
  std::unique_ptr<csr::Cursor_select> sel_;
  quarn::GTabledef_ref sort_gtd_;
  IDataslot *k_ = nullptr, *v_ = nullptr, *n_ = nullptr;
  // One name for each projected slot. The empty third name must reach the client as it is, hence
  // the space that ends the expected layout line.
  quarn::Text_list names_{"k", "Label", ""};
  quarn::Select_params params_;
  int reads_ = 0;
  int fail_at_ = 0;
};

TEST_F(Results_test, RowsStreamAsTheClientAndPythonReadThem) {
  Fill(3);
  Build_query(t_);
  ASSERT_FALSE(Select(sel_.get()));
  // Taking the output also empties it, so the bytes are kept here to be decoded twice.
  const std::string bytes = Take_sent();
  EXPECT_EQ(Transcript(bytes), "layout k Label \nrow 1 v1 2\nrow 2 v2 1\nrow 3 v3 0\nrows 3\n");
  // Each record is a code followed by its content: 3 with names and types, 4 with one row, 5 with
  // the row count.
  EXPECT_EQ(quarn_test::Python_msgpack_items(bytes),
            "3\n['k', 'Label', '']\n[[12], [6, 20, False], [12]]\n"
            "4\n[1, 'v1', 2]\n4\n[2, 'v2', 1]\n4\n[3, 'v3', 0]\n5\n3\n");
  EXPECT_EQ(wc_->Wpc_last_rowcount, 3);
}

TEST_F(Results_test, TopStopsReadingTheSource) {
  Fill(10);
  Build_query(t_);
  struct Case {
    int64_t top;
    int rows;
  } cases[] = {{-1, 10}, {0, 0}, {5, 5}, {10, 10}, {20, 10}};
  // The same number is expected for rows read, rows sent and the row count. With TOP 5 the sixth
  // row must not be read, and with TOP 0 none is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    reads_ = 0;
    ASSERT_FALSE(Select(sel_.get(), c.top));
    EXPECT_EQ(reads_, c.rows) << "rows read from the cursor";
    const std::string t = Transcript(Take_sent());
    // The search from the end finds the closing count line; "rows " cannot match a "row 1 ..."
    // line.
    EXPECT_EQ(t.substr(t.rfind("rows ")), "rows " + std::to_string(c.rows) + "\n");
    EXPECT_EQ(wc_->Wpc_last_rowcount, c.rows);
  }
  // An empty result: the layout and a count of 0.
  Table* e = Make_table("e", 7200100, false);
  Build_query(e);
  ASSERT_FALSE(Select(sel_.get(), 5));
  EXPECT_EQ(Transcript(Take_sent()), "layout k Label \nrows 0\n");
  EXPECT_EQ(wc_->Wpc_last_rowcount, 0);
}

TEST_F(Results_test, OrderByKeepsDeliveryOrderOfEqualKeysAndDropsItsWorkTable) {
  Fill(7);  // n = (7 - k) % 3: 0 2 1 0 2 1 0 for k = 1 .. 7
  Build_query(t_);
  Build_orderby();
  for (int pass = 0; pass < 2; pass++) {  // a loop builds and drops it each time
    SCOPED_TRACE(pass);
    ASSERT_FALSE(Select(sel_.get(), -1, true));
    EXPECT_EQ(Transcript(Take_sent()),
              "layout k Label \n"
              "row 1 v1 0\nrow 4 v4 0\nrow 7 v7 0\n"
              "row 3 v3 1\nrow 6 v6 1\n"
              "row 2 v2 2\nrow 5 v5 2\n"
              "rows 7\n");
    EXPECT_EQ(Sort_elements(), 0u) << "sorting table left in the write cache";
  }
  // TOP counts the rows read back: the two smallest.
  reads_ = 0;
  // TOP cannot shorten the read here, as the smallest n may be in the last source row. It limits
  // only what is read back from the work table.
  ASSERT_FALSE(Select(sel_.get(), 2, true));
  EXPECT_EQ(reads_, 7) << "every row goes through the work table";
  EXPECT_EQ(Transcript(Take_sent()), "layout k Label \nrow 1 v1 0\nrow 4 v4 0\nrows 2\n");
  EXPECT_EQ(Sort_elements(), 0u);
}

TEST_F(Results_test, OrderByLeavesIdentityAlone) {
  Fill(3);
  Build_query(t_);
  Build_orderby();
  // Rows put in the work table get a generated $rowid$. Values set beforehand show whether that
  // numbering leaks into the session's last identity.
  wc_->Wpc_last_identity_exists = true;
  wc_->Wpc_last_identity = 42;
  ASSERT_FALSE(Select(sel_.get(), -1, true));
  EXPECT_TRUE(wc_->Wpc_last_identity_exists);
  EXPECT_EQ(wc_->Wpc_last_identity, 42);
}

TEST_F(Results_test, ValueErrorInTheThirdRow) {
  Fill(5);
  Build_query(t_);
  Build_orderby();
  // 9 matches no row count this test could produce, so a change made on the error path would show.
  wc_->Wpc_last_rowcount = 9;
  for (bool ordered : {false, true}) {
    SCOPED_TRACE(ordered);
    // Restarting the count makes the third row fail in both passes.
    reads_ = 0;
    fail_at_ = 3;
    Err err = Select(sel_.get(), -1, ordered);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
    // Without ORDER BY the client has the layout and two rows and no end of
    // rows; with ORDER BY nothing was sent.
    EXPECT_EQ(Transcript(Take_sent()), ordered ? "" : "layout k Label \nrow 1 v1 1\nrow 2 v2 0\n");
    EXPECT_EQ(wc_->Wpc_last_rowcount, 9) << "unchanged on error";
    // In the ordered pass the failure comes while the work table is being filled, so this checks
    // that the error path drops it too.
    EXPECT_EQ(Sort_elements(), 0u);
  }
}

TEST_F(Results_test, AssignmentFormTakesTheFirstRowAndSendsNothing) {
  Fill(5);  // n = (5 - k) % 3: 1 0 2 1 0
  Build_query(t_);
  Build_orderby();
  IDataslot* var = Slot(quarn::INT);
  // -5 is no value of k, so a missing assignment would be noticed.
  Set_int(var, -5);
  params_.Set_variables_list = {var};
  params_.Set_variables_bb = Block([&]() -> Err {
    data::Dataslot_XXX_copy(*var, *k_);
    return nullptr;
  });
  // The sorted form reads the work table's row: assign from its k.
  quarn::Basicblock* sorted_bb = Block([&]() -> Err {
    data::Dataslot_XXX_copy(*var, *orderby_->Base_fields[1]);
    return nullptr;
  });
  reads_ = 0;
  ASSERT_FALSE(Select(sel_.get(), 0));  // TOP plays no part
  EXPECT_EQ(Ival(var), 1);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(wc_->Wpc_last_rowcount, 1);
  EXPECT_EQ(sel_->State(), csr::CURS_RECORD_RESET) << "a pass cut short is reset";
  params_.Set_variables_bb = sorted_bb;
  ASSERT_FALSE(Select(sel_.get(), -1, true));
  EXPECT_EQ(Ival(var), 2) << "ORDER BY n: the first smallest n is k = 2";
  EXPECT_EQ(Sort_elements(), 0u);
  EXPECT_EQ(Take_sent(), "");

  Table* e = Make_table("e", 7200100, false);
  Build_query(e);
  // The sorted block reads the work table's row, so the unsorted form needs a block on k_ again,
  // now the slot made for the empty table.
  params_.Set_variables_bb = Block([&]() -> Err {
    data::Dataslot_XXX_copy(*var, *k_);
    return nullptr;
  });
  ASSERT_FALSE(Select(sel_.get()));
  EXPECT_EQ(Ival(var), 2) << "no row: the variable keeps its value";
  EXPECT_EQ(wc_->Wpc_last_rowcount, 0);
}

TEST_F(Results_test, UnionAllStreamsItsMembersUnderTheFirstNames) {
  Fill(2);
  Table* u = Make_table("u", 7200100, false);
  Insert(u, 10, "w", 1);
  End_statement();
  auto a = csr::New_cursor_table_with_row(t_->gtd, Full_row(t_));
  auto b = csr::New_cursor_table_with_row(u->gtd, Full_row(u));
  csr::Cursor_from fa, fb;
  fa.Root_curs = a.get();
  fb.Root_curs = b.get();
  csr::Cursor_union un;
  IDataslot* ok = Slot(quarn::INT);
  IDataslot* ov = Slot(quarn::VARCHAR, 20);
  // Both members write to these shared slots, each through its own block. Cursors and blocks are
  // matched by position, so the two lists must keep the same order.
  un.Equalized_dataslots = {ok, ov};
  un.List_cursors = {&fa, &fb};
  auto eq = [&](csr::Cursor_table* c) {
    // The inner block copies the pointers it needs, so it stays valid after eq returns, as long as
    // the cursor and slots live.
    return Block([=]() -> Err {
      data::Dataslot_XXX_copy(*ok, *c->Base_fields[1]);
      data::Dataslot_XXX_copy(*ov, *c->Base_fields[2]);
      return nullptr;
    });
  };
  un.Equalize_basicblocks = {eq(a.get()), eq(b.get())};
  // The union yields two columns, so the three default names are replaced by two.
  names_ = {"first", "second"};
  ASSERT_FALSE(Select(&un));
  EXPECT_EQ(Transcript(Take_sent()), "layout first second\nrow 1 v1\nrow 2 v2\nrow 10 w\nrows 3\n");
}

TEST_F(Results_test, BrokenConnectionGivesSessionAbort) {
  Fill(50);
  Build_query(t_);
  sink_->Fail_after(10);
  Err err = Select(sel_.get());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_CONNECTION_FAILED);
  // Losing the connection must end the session, unlike the divide error above, which is raised as
  // a batch abort.
  EXPECT_EQ(err->Severity_id, quarn::ERROR_SESSION_ABORT);
}

// SELECT TOP (1) n, COUNT(*) FROM t GROUP BY n, and its assignment form:
// the pass is cut short, and the grouping table goes with the statement.
TEST_F(Results_test, GroupingSelectCutShortLeavesNoGroupingTable) {
  // With 9 rows, n takes each of 0, 1 and 2 three times, so every group counts 3.
  Fill(9);
  auto gtd_base = std::make_shared<quarn::Tabledef>();
  auto& td = *gtd_base;
  td.Td_tblid = td.Td_base_gtblid = -31;
  td.Td_durability = quarn::DURABILITY_FLASH;
  td.Td_type = quarn::TD_TYPE_BASE_TABLE;
  td.Td_index_type = quarn::TD_PRIMARY_KEY;
  td.Td_cluster_type = quarn::TD_CLUSTERED;
  td.Td_index_name = "$grouptable$_pk";
  auto rowid = csr_test::Col("rowid", quarn::BIGINT, 0);
  rowid->Cd_autonum = quarn::AUTONUM_ROWID;
  rowid->Cd_NOT_NULL_flag = true;
  auto g = csr_test::Col("g", quarn::INT, 1);
  td.Td_coldefs = {rowid, g, csr_test::Col("cnt", quarn::BIGINT, 2)};
  // The key is g alone, without rowid, so there is one row per group and groups are read back in
  // order of g.
  td.Td_nk = {g};
  auto gt = std::make_shared<quarn::GTabledef>();
  gt->Gtblid = -31;
  gt->Gtable_name = "$grouptable$";
  gt->Base = gtd_base;
  for (auto& c : td.Td_coldefs) gt->Colmap[c->Cd_colname] = c;

  // Two scans take part: this one feeds the rows of t into the grouping table, and gt_scan reads
  // the finished groups for the select.
  auto in_scan = csr::New_cursor_table_with_row(t_->gtd, Full_row(t_));
  csr::Cursor_from feed, from;
  feed.Root_curs = in_scan.get();
  auto gt_scan = csr::New_cursor_table_with_row(gt, Full_row_of(gt));
  from.Root_curs = gt_scan.get();
  auto sel = csr::New_cursor_select(&from, {gt_scan->Base_fields[1], gt_scan->Base_fields[2]});
  sel->Grouping_flag = true;
  sel->Grouping_explicit_GROUP_BY = true;
  sel->Grouptable_gtabledef = gt;
  sel->Grouptable_feeding_cursor = &feed;
  Row ins = Full_row_of(gt), ups = Full_row_of(gt);
  sel->Grouptable_insertion_row = ins;
  sel->Grouptable_upsert_row = ups;
  IDataslot* in_n = in_scan->Base_fields[3];
  // Starts a new group with a count of 0. The injection block then adds 1 for every source row,
  // the first included: for n = 0, the rows k = 3, 6 and 9 take it to 3.
  sel->Grouptable_nk_basicblock = Block([=]() -> Err {
    Set_int(ins[1], Ival(in_n));
    Set_int(ins[2], 0);
    return nullptr;
  });
  sel->Grouptable_injection_basicblock = Block([=]() -> Err {
    Set_int(ups[2], Ival(ups[2]) + 1);
    return nullptr;
  });
  names_ = {"n", "count"};

  // The first row of t has n = 2, but group 0 is the one returned, because groups come in key
  // order.
  ASSERT_FALSE(Select(sel.get(), 1));
  EXPECT_EQ(Transcript(Take_sent()), "layout n count\nrow 0 3\nrows 1\n");
  EXPECT_FALSE(sel->Grouptable_is_created);
  EXPECT_EQ(wc_->Table_element_count(-31), 0u) << "grouping table left behind";

  IDataslot* var = Slot(quarn::BIGINT);
  params_.Set_variables_list = {var};
  params_.Set_variables_bb = Block([&]() -> Err {
    data::Dataslot_XXX_copy(*var, *sel->Cols_dataslots[1]);
    return nullptr;
  });
  ASSERT_FALSE(Select(sel.get()));
  EXPECT_EQ(Ival(var), 3);
  EXPECT_EQ(wc_->Table_element_count(-31), 0u) << "grouping table left behind";

  // Clears the assignment list and block, which would otherwise make the next run assign again and
  // send nothing. Counts of 3 rather than 6 then show that no group survived the earlier runs.
  params_ = {};
  ASSERT_FALSE(Select(sel.get()));  // the next run starts afresh
  EXPECT_EQ(Transcript(Take_sent()), "layout n count\nrow 0 3\nrow 1 3\nrow 2 3\nrows 3\n");
}

}  // namespace
}  // namespace stmt_test

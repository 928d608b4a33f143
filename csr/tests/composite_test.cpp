// Joins, FROM/WHERE, single row, UNION, SELECT lists, the grouping table
// and the natural order, over real trees.
#include "csr/tests/csr_fixture.h"
#include "platform/stream.h"
#include "quarn/messages.h"

namespace csr_test {
namespace {

// Tests here wire cursors together by raw pointer and drain the topmost one. A composite does not
// keep its children alive: the test holds the scans in unique_ptrs, which must live as long as the
// composite is advanced.
class Composite_test : public Csr_test {
 protected:
  // Stores one row per key: k, the text name + k, and n = k % 3. With name "a", key 4 gives (4,
  // "a4", 1). Ending the statement is needed, as a cursor does not see rows of the statement that
  // is still running.
  Table* With_keys(const std::string& name, int64_t tblid, const std::vector<int>& ks) {
    Table* t = Make_table(name, tblid, false);
    for (int k : ks) Insert(t, k, name + std::to_string(k), k % 3);
    End_statement();
    return t;
  }
  // Binds all four columns, so tests read Base_fields by position: 0 rowid, 1 k, 2 v, 3 n.
  std::unique_ptr<csr::Cursor_table> Scan(Table* t) { return csr::New_cursor_table_with_row(t->gtd, Full_row(t)); }
};

TEST_F(Composite_test, InnerAndLeftJoinWithOnCondition) {
  Table* a = With_keys("a", 7000100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  Table* b = With_keys("b", 7000200, {2, 4, 6});
  auto l = Scan(a), r = Scan(b);
  // The same two scans serve both join types. The second round therefore also relies on the first
  // join having left them ready to start over.
  for (csr::Join_type_t jt : {csr::JT_INNER_JOIN, csr::JT_LEFT_JOIN}) {
    csr::Cursor_join j;
    j.Jtype = jt;
    j.Left = l.get();
    j.Right = r.get();
    j.On_result = Bool();
    // The block reads the slots when the join runs it, so it compares whatever pair of rows the
    // two scans stand on at that moment.
    j.On_basicblock = Cond_block(j.On_result, [&] { return Ival(l->Base_fields[1]) == Ival(r->Base_fields[1]); });
    std::vector<std::pair<int64_t, int64_t>> got;
    // No key is negative, so -1 can mark a left row that found no partner.
    Drain(j, [&] { got.push_back({Ival(l->Base_fields[1]), Is_null(r->Base_fields[1]) ? -1 : Ival(r->Base_fields[1])}); });
    std::vector<std::pair<int64_t, int64_t>> want;
    for (int k = 0; k < 10; k++) {
      // The inner join has to give 3 pairs. The left join gives all 10 left keys in order, for
      // example (1, -1), (2, 2), (3, -1).
      const bool m = k == 2 || k == 4 || k == 6;
      if (m) want.push_back({k, k});
      else if (jt == csr::JT_LEFT_JOIN) want.push_back({k, -1});
    }
    EXPECT_EQ(got, want) << csr::String(jt);
  }
}

TEST_F(Composite_test, LeftJoinWithEmptyRightSideGivesEachLeftRowOnceWithNulls) {
  Table* a = With_keys("a", 7000100, {1, 2, 3});
  Table* b = With_keys("b", 7000200, {});
  auto l = Scan(a), r = Scan(b);
  csr::Cursor_join j;
  j.Jtype = csr::JT_LEFT_JOIN;
  j.Left = l.get();
  j.Right = r.get();
  std::vector<int64_t> got;
  // The second pass uses the same join without a Reset between, so the end of a pass must leave
  // both sides able to start again.
  for (int pass = 0; pass < 2; pass++) {
    got.clear();
    Drain(j, [&] {
      EXPECT_TRUE(Is_null(r->Base_fields[1]));
      EXPECT_TRUE(Is_null(r->Base_fields[2]));
      got.push_back(Ival(l->Base_fields[1]));
    });
    EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3}));
  }
  // Inner: nothing.
  j.Jtype = csr::JT_INNER_JOIN;
  // The join type is changed only after the last pass has ended, so no pass sees two types.
  EXPECT_EQ(Drain(j), 0);
}

TEST_F(Composite_test, InnerSideLookupSeesOuterRowEveryPass) {
  Table* a = With_keys("a", 7000100, {1, 2, 3, 4, 5});
  Table* b = With_keys("b", 7000200, {2, 3, 5, 8});
  auto l = Scan(a);
  // b looked up by its key = a.k, fully sarged.
  auto r = Scan(b);
  IDataslot* key = Slot(quarn::INT);
  // The lookup row has the layout of the base tree's four columns. Only position 1, the key column
  // k, carries a value slot.
  Row lookup(4, nullptr);
  lookup[1] = key;
  r->Lookup_type = csr::SC_LOOKUP_EQUALITY;
  r->Index_to_use = b->gtd->Base;
  // A leaf row of the base tree is the base row itself, so its slots double as the leaf record and
  // the lookup counts as covering.
  r->Index_leaf_record = r->Base_fields;
  r->Index_is_covering = true;
  r->Index_lookup = lookup;
  r->Index_nk_fully_sarged = true;
  r->Index_nk_sargs_expressions = {key};
  // Computes the search key from the current row of the left side. It has to run again for each
  // left row; a key kept from an earlier one would return the wrong partner.
  r->Index_nk_sargs_expression_bb = Block([&]() -> Err {
    Set_int(key, Ival(l->Base_fields[1]));
    return nullptr;
  });
  // The cursor gets a raw pointer to the selpad, so sp must stay in scope until the join has been
  // drained.
  auto [sp, e] = btree::New_selpad(*b->gtd->Base);
  r->Index_selpad = sp.get();
  data::BOOLEAN* eq = Bool();
  // Checks that the row found really has the key. For a.k = 1 there is no such row in b, so the
  // comparison against 2 fails and the left join supplies NULLs.
  r->Index_nk_sargs_bb = {Cond_block(eq, [&] { return Ival(r->Base_fields[1]) == Ival(key); })};
  r->Index_nk_sargs_result = {eq};
  csr::Cursor_join j;
  j.Jtype = csr::JT_LEFT_JOIN;
  j.Left = l.get();
  j.Right = r.get();
  std::vector<std::string> got;
  Drain(j, [&] { got.push_back(Is_null(r->Base_fields[2]) ? "-" : Sval(r->Base_fields[2])); });
  // Keys 1 and 4 are missing from b and give "-". Key 8 of b has no left row and must not appear.
  EXPECT_EQ(got, (std::vector<std::string>{"-", "b2", "b3", "-", "b5"}));
}

TEST_F(Composite_test, FromWhereFiltersAndErrorsComeBack) {
  Table* a = With_keys("a", 7000100, {1, 2, 3, 4, 5, 6});
  auto s = Scan(a);
  csr::Cursor_from f;
  f.Root_curs = s.get();
  f.Where_result = Bool();
  f.Where_basicblock = Cond_block(f.Where_result, [&] { return Ival(s->Base_fields[1]) % 2 == 0; });
  std::vector<int64_t> got;
  Drain(f, [&] { got.push_back(Ival(s->Base_fields[1])); });
  EXPECT_EQ(got, (std::vector<int64_t>{2, 4, 6}));
  // Here the block itself returns the error, unlike the tests where the block succeeds and the
  // error sits in a slot.
  f.Where_basicblock = Block([]() -> Err {
    return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT);
  });
  // The Drain above ended its pass, so this call begins a new one and fails on its first row.
  auto [st, err] = f.Next(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(wc_->Counts().pin, 0u);
  // The error left the pass unfinished. Reset on the FROM has to reach the scan below it, or the
  // next pass would not begin at the first row.
  f.Reset();
  EXPECT_EQ(s->State(), csr::CURS_RECORD_RESET);
  // Where_basicblock still holds the failing block, so getting all 6 rows shows that a null
  // Where_result is enough to switch the filter off.
  f.Where_result = nullptr;  // no WHERE
  EXPECT_EQ(Drain(f), 6);
}

TEST_F(Composite_test, SingleRowAlternates) {
  csr::Cursor_single s;
  // Each pass gives one row and then the end, and the call after the end starts the next pass by
  // itself.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(s.Next(ctx_).first, csr::CURS_RECORD_AVAILABLE);
    EXPECT_EQ(s.Next(ctx_).first, csr::CURS_RECORD_RESET);
  }
}

TEST_F(Composite_test, UnionReadsMembersInOrderAndAllEmptyEndsAtOnce) {
  Table* a = With_keys("a", 7000100, {1, 2});
  Table* b = With_keys("b", 7000200, {});
  Table* c = With_keys("c", 7000300, {7});
  auto sa = Scan(a), sb = Scan(b), sc = Scan(c);
  csr::Cursor_union u;
  IDataslot* out = Slot(quarn::INT);
  u.Equalized_dataslots = {out};
  u.List_cursors = {sb.get()};
  // The member has no rows, so there is nothing to copy and its block may be null.
  u.Equalize_basicblocks = {nullptr};
  EXPECT_EQ(u.Next(ctx_).first, csr::CURS_RECORD_RESET);
  EXPECT_EQ(u.Current_member, 0);
  // Makes the block that copies a member's k into the shared output slot. The pointers are
  // captured by value because t is gone once copy_from returns.
  auto copy_from = [&](csr::Cursor_table* t) {
    return Block([out, t]() -> Err {
      data::Dataslot_XXX_copy(*out, *t->Base_fields[1]);
      return nullptr;
    });
  };
  // Cursors and blocks correspond by position, so both lists are replaced together, and only while
  // the union is between passes.
  u.List_cursors = {sa.get(), sb.get(), sc.get()};
  u.Equalize_basicblocks = {copy_from(sa.get()), copy_from(sb.get()), copy_from(sc.get())};
  for (int pass = 0; pass < 2; pass++) {
    std::vector<int64_t> got;
    Drain(u, [&] { got.push_back(Ival(out)); });
    // The empty member b lies in the middle and must be stepped over without ending the pass: 1
    // and 2 from a, then 7 from c.
    EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 7}));
    EXPECT_TRUE(Is_null(out));
    EXPECT_EQ(u.Current_member, 0);
  }
}

TEST_F(Composite_test, SelectCopiesColumnsIntoFacadeAndNullsItAtEnd) {
  Table* a = With_keys("a", 7000100, {1, 2, 3});
  auto s = Scan(a);
  csr::Cursor_from f;
  f.Root_curs = s.get();
  // No cursor fills this slot. The column block below computes it for each row from the scan's k.
  IDataslot* twice = Slot(quarn::INT);
  auto sel = csr::New_cursor_select(&f, {twice, s->Base_fields[2]});
  ASSERT_EQ(sel->Cols_facade.size(), 2u);
  // The facade has slots of its own, so a consumer reads copies and not the slots the expressions
  // are computed in.
  EXPECT_NE(sel->Cols_facade[0], twice);
  EXPECT_EQ(sel->Cols_facade[1]->Datatype(), quarn::VARCHAR);
  sel->Cols_basicblock = Block([&]() -> Err {
    Set_int(twice, 2 * Ival(s->Base_fields[1]));
    return nullptr;
  });
  std::vector<std::string> got;
  Drain(*sel, [&] { got.push_back(std::to_string(Ival(sel->Cols_facade[0])) + Sval(sel->Cols_facade[1])); });
  EXPECT_EQ(got, (std::vector<std::string>{"2a1", "4a2", "6a3"}));
  EXPECT_TRUE(Is_null(sel->Cols_facade[0]));
  // An error in a column slot stops the row.
  sel->Cols_basicblock = Block([&]() -> Err {
    // The block returns no error here. The error exists only in the slot, so the SELECT must look
    // at the state of its column slots after running the block.
    data::Head(*twice).Set_error_state(
        quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT));
    return nullptr;
  });
  auto [st, err] = sel->Next(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
}

// A grouping SELECT: SELECT g, COUNT(*), concatenation of v FROM input
// [GROUP BY g], with the grouping table ($grouptable$: rowid, g key, cnt,
// s) and a FROM over it.
class Grouping_test : public Composite_test {
 protected:
  // Wires the whole chain: in_scan_ reads the input and feed_ passes its rows to the grouping. The
  // blocks fold them into the grouping table, which gt_scan_ and from_ read back for sel_. Calling
  // it again replaces the scans and sel_, while feed_ and from_ are reused; callers then pass
  // another gtblid.
  void Build(Table* input, bool group_by, int64_t gtblid = -7) {
    auto td = std::make_shared<quarn::Tabledef>();
    td->Td_tblid = td->Td_base_gtblid = gtblid;
    td->Td_durability = quarn::DURABILITY_FLASH;
    td->Td_type = quarn::TD_TYPE_BASE_TABLE;
    td->Td_index_type = quarn::TD_PRIMARY_KEY;
    td->Td_cluster_type = quarn::TD_CLUSTERED;
    td->Td_index_name = "$grouptable$_pk";
    auto rowid = Col("rowid", quarn::BIGINT, 0);
    rowid->Cd_autonum = quarn::AUTONUM_ROWID;
    rowid->Cd_NOT_NULL_flag = true;
    auto g = Col("g", quarn::INT, 1);
    td->Td_coldefs = {rowid, g, Col("cnt", quarn::BIGINT, 2), Col("s", quarn::VARCHAR, 3, 8000, 0, "en_ci_ai")};
    // The group key is g alone, so the grouping table holds one row per g and a scan of it returns
    // the groups in key order.
    td->Td_nk = {g};
    gt_ = std::make_shared<quarn::GTabledef>();
    gt_->Gtblid = gtblid;
    gt_->Gtable_name = "$grouptable$";
    gt_->Base = td;
    for (auto& c : td->Td_coldefs) gt_->Colmap[c->Cd_colname] = c;

    in_scan_ = Scan(input);
    feed_.Root_curs = in_scan_.get();
    gt_scan_ = csr::New_cursor_table_with_row(gt_, Full_row_of(*td));
    from_.Root_curs = gt_scan_.get();
    // The output skips rowid, so facade positions 0, 1, 2 are g, cnt and s.
    sel_ = csr::New_cursor_select(&from_, {gt_scan_->Base_fields[1], gt_scan_->Base_fields[2], gt_scan_->Base_fields[3]});
    sel_->Grouping_flag = true;
    sel_->Grouping_explicit_GROUP_BY = group_by;
    sel_->Grouptable_gtabledef = gt_;
    sel_->Grouptable_feeding_cursor = &feed_;
    // Two separate rows: ins holds the key and starting values of a new group, ups holds the
    // group's stored row while an input row is folded into it.
    Row ins = Full_row_of(*td), ups = Full_row_of(*td);
    sel_->Grouptable_insertion_row = ins;
    sel_->Grouptable_upsert_row = ups;
    // Starting values of a new group (also the single group of an empty
    // input without GROUP BY).
    Set_int(ins[2], 0);
    Set_text(ins[3], "");
    // These slots belong to store_ and not to the scan, so the pointers captured by the blocks
    // stay valid until the fixture goes.
    IDataslot* in_n = in_scan_->Base_fields[3];
    IDataslot* in_v = in_scan_->Base_fields[2];
    // Fills in the key and starting values that belong to the current input row. For n = 2 it
    // gives (g 2, cnt 0, s ""). Without GROUP BY g stays NULL, so all rows meet in one group.
    sel_->Grouptable_nk_basicblock = Block([=]() -> Err {
      if (group_by) Set_int(ins[1], Ival(in_n));
      Set_int(ins[2], 0);
      Set_text(ins[3], "");
      return nullptr;
    });
    // Folds one input row into its group. A group (2, 1, "a2xx") and the input text "a5" become
    // (2, 2, "a2xxa5xx"). The first row of a group passes through here too, which is why cnt
    // starts at 0 and not 1.
    sel_->Grouptable_injection_basicblock = Block([=]() -> Err {
      Set_int(ups[2], Ival(ups[2]) + 1);
      Set_text(ups[3], Sval(ups[3]) + Sval(in_v) + "xx");
      return nullptr;
    });
  }
  Row Full_row_of(const quarn::Tabledef& td) { return data::New_leaf_row(store_, quarn::KIND_COL_LEAF, td).row; }

  // (g, cnt, s) of every output row.
  std::vector<std::tuple<int64_t, int64_t, std::string>> Rows() {
    std::vector<std::tuple<int64_t, int64_t, std::string>> r;
    Drain(*sel_, [&] {
      const Row& f = sel_->Cols_facade;
      // The tests use group keys from 0 up, so -1 can stand for the NULL key of a SELECT without
      // GROUP BY.
      r.emplace_back(Is_null(f[0]) ? -1 : Ival(f[0]), Ival(f[1]), Sval(f[2]));
    });
    // Reaching the end must also remove the grouping table; a later pass builds it anew.
    EXPECT_FALSE(sel_->Grouptable_is_created);
    EXPECT_EQ(wc_->Table_element_count(gt_->Gtblid), 0u) << "grouping table left in the write cache";
    return r;
  }

  quarn::GTabledef_ref gt_;
  std::unique_ptr<csr::Cursor_table> in_scan_, gt_scan_;
  csr::Cursor_from feed_, from_;
  // Declared last and so destroyed first, while the cursors it points to still exist.
  std::unique_ptr<csr::Cursor_select> sel_;
};

TEST_F(Grouping_test, EmptyInput) {
  Table* a = With_keys("a", 7000100, {});
  Build(a, false);
  auto r = Rows();
  ASSERT_EQ(r.size(), 1u) << "aggregates without GROUP BY: one row";
  // The single row shows the starting values untouched, cnt 0 and g NULL, as no input row was
  // folded in.
  EXPECT_EQ(std::get<1>(r[0]), 0);
  EXPECT_EQ(std::get<0>(r[0]), -1);
  Build(a, true, -8);
  EXPECT_TRUE(Rows().empty()) << "GROUP BY over nothing: no row";
}

TEST_F(Grouping_test, InterleavedKeysGiveOneRowPerKeyAndGrowingRowsMove) {
  // n = k % 3 interleaves the keys 0, 1, 2, 0, ...; each group's text grows
  // to several kilobytes, so group rows outgrow their page and move.
  std::vector<int> ks;
  for (int k = 0; k < 3000; k++) ks.push_back(k);
  Table* a = With_keys("a", 7000100, ks);
  Build(a, true);
  // Built in input order. Because s is a concatenation, comparing it also proves that rows were
  // folded in the order they were read.
  std::map<int64_t, std::pair<int64_t, std::string>> model;
  for (int k : ks) {
    auto& m = model[k % 3];
    m.first++;
    m.second += "a" + std::to_string(k) + "xx";
  }
  for (int pass = 0; pass < 2; pass++) {  // the second pass rebuilds, not adds
    auto r = Rows();
    ASSERT_EQ(r.size(), 3u);
    for (auto& [g, cnt, s] : r) {
      EXPECT_EQ(cnt, model[g].first) << "group " << g;
      EXPECT_EQ(s, model[g].second) << "group " << g;
    }
  }
  // Without GROUP BY: one group of everything, whose text outgrows a page.
  Build(a, false, -9);
  // The three groups above hold about 6,630 characters each; together that is 19,890, too much for
  // one row. Next is called directly because Drain would report the expected error as a failure.
  auto [st, err] = sel_->Next(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_TUPLE_TOO_LARGE);
  EXPECT_EQ(wc_->Table_element_count(gt_->Gtblid), 0u);
  Table* small = With_keys("small", 7000200, {5, 6, 7, 8});
  Build(small, false, -10);
  auto r = Rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(std::get<1>(r[0]), 4);
  EXPECT_EQ(std::get<2>(r[0]), "small5xxsmall6xxsmall7xxsmall8xx");
}

// The upsert first looks for a key in the leaf of the last group and walks
// from the root when it is not there: with many groups over many leaves,
// met in scattered and in cyclic order, while rows grow and move (splits,
// deletes and inserts between lookups), every key still gets one row with
// all of its input folded in.
TEST_F(Grouping_test, ManyGroupsOverManyLeavesInAnyOrder) {
  struct Case {
    const char* name;
    int rows;
    int64_t (*group)(int k);
  };
  // The cases differ in how often the key changes. "scattered" visits 2000 keys three times each,
  // starting 0, 1919, 1838. "cyclic" returns to a key after 700 rows, and "runs" stays on a key
  // for 40 rows, then comes back to it 1200 rows later.
  const Case cases[] = {
      {"scattered", 6000, [](int k) -> int64_t { return (static_cast<int64_t>(k) * 7919) % 2000; }},
      {"cyclic", 6000, [](int k) -> int64_t { return k % 700; }},
      {"few alternating", 3000, [](int k) -> int64_t { return k % 5; }},
      {"runs", 3000, [](int k) -> int64_t { return (k / 40) % 30; }},
  };
  // Each case gets a table and a grouping table with ids of their own.
  int64_t tblid = 7000300, gtblid = -20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table* t = Make_table(std::string("m") + std::to_string(tblid), tblid, false);
    std::map<int64_t, std::pair<int64_t, std::string>> model;
    for (int k = 0; k < c.rows; k++) {
      const std::string v = "v" + std::to_string(k);
      Insert(t, k, v, c.group(k));
      auto& m = model[c.group(k)];
      m.first++;
      m.second += v + "xx";
    }
    End_statement();
    Build(t, true, gtblid--);
    auto r = Rows();
    // Equal sizes together with strictly rising keys mean that no key is missing or doubled. An
    // unknown key would get an empty model entry and fail the count below.
    ASSERT_EQ(r.size(), model.size());
    int64_t last = -1;
    for (auto& [g, cnt, str] : r) {
      EXPECT_GT(g, last) << "one row per key, in key order";
      last = g;
      EXPECT_EQ(cnt, model[g].first) << "group " << g;
      EXPECT_EQ(str, model[g].second) << "group " << g;
    }
    ++tblid;
  }
}

TEST_F(Grouping_test, RestartAfterAbandonedPass) {
  Table* a = With_keys("a", 7000100, {1, 2, 3, 4, 5, 6, 7});
  Build(a, true);
  // TOP 1, then the statement runs the SELECT again (with and without an
  // explicit Reset between).
  ASSERT_EQ(sel_->Next(ctx_).first, csr::CURS_RECORD_AVAILABLE);
  EXPECT_TRUE(sel_->Grouptable_is_created);
  // The pass was left after one row, so its grouping table still exists and Reset has to drop it.
  sel_->Reset();
  EXPECT_FALSE(sel_->Grouptable_is_created);
  EXPECT_EQ(wc_->Table_element_count(gt_->Gtblid), 0u);
  auto r = Rows();
  ASSERT_EQ(r.size(), 3u);
  // The groups have 2, 3 and 2 rows. Anything left over from the abandoned pass would push the sum
  // above 7.
  EXPECT_EQ(std::get<1>(r[0]) + std::get<1>(r[1]) + std::get<1>(r[2]), 7);
  ASSERT_EQ(sel_->Next(ctx_).first, csr::CURS_RECORD_AVAILABLE);
  // Only the state is set back, so the grouping table of the abandoned pass is still there when
  // the next pass begins.
  sel_->state = csr::CURS_RECORD_RESET;  // a consumer that starts over without Reset
  from_.Reset();
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(Grouping_test, FailingPassReturnsErrorAndLeavesNothing) {
  Table* a = With_keys("a", 7000100, {1, 2, 3, 4});
  Build(a, true);
  int rows = 0;
  // Fails on the third input row, after groups have already been written, so there is something to
  // clean up.
  sel_->Grouptable_injection_basicblock = Block([&]() -> Err {
    if (++rows == 3)
      return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT);
    return nullptr;
  });
  auto [st, err] = sel_->Next(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  // The failing call has to clean up by itself; these checks come before the Reset.
  EXPECT_FALSE(sel_->Grouptable_is_created);
  EXPECT_EQ(wc_->Table_element_count(gt_->Gtblid), 0u);
  EXPECT_EQ(wc_->Counts().pin, 0u);
  sel_->Reset();
  // Starts the counter so low that the four rows of the next pass cannot bring it to 3.
  rows = -100;
  EXPECT_EQ(Rows().size(), 3u);
}

// Without GROUP BY the rows after the group's first go through the pass's
// loop for one group: an error of the injection stops it at that row, and
// a cancel of the statement is seen at the row it came in.
TEST_F(Grouping_test, OneGroupPassStopsAtTheRowOfAnErrorOrACancel) {
  std::vector<int> ks;
  for (int k = 0; k < 3000; k++) ks.push_back(k);
  Table* a = With_keys("a", 7000100, ks);
  Build(a, false);
  int rows = 0;
  sel_->Grouptable_injection_basicblock = Block([&]() -> Err {
    if (++rows == 1700)
      return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT);
    return nullptr;
  });
  auto [st, err] = sel_->Next(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  // The counter would be higher if the pass had gone on calling the block after the error.
  EXPECT_EQ(rows, 1700);
  EXPECT_FALSE(sel_->Grouptable_is_created);
  EXPECT_EQ(wc_->Counts().pin, 0u);
  sel_->Reset();

  // A connection that is there, so that the cancel state is read.
  struct Quiet_conn : platform::Conn {
    platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
    std::pair<size_t, platform::Perr> Read(uint8_t*, size_t) override { return {0, platform::Perr_EOF()}; }
    void Close() override {}
    std::string Remote_address() const override { return "quiet:0"; }
  } conn;
  ctx_.Ctx_conn = &conn;
  rows = 0;
  sel_->Grouptable_injection_basicblock = Block([&]() -> Err {
    // Raising the cancel from inside the block fixes the row at which it arrives. The block still
    // returns no error, so the stop must come from the pass checking the cancel state.
    if (++rows == 2100) ctx_.Ctx_cancel.store(quarn::CANCEL_COMMUNICATION);
    IDataslot* cnt = sel_->Grouptable_upsert_row[2];
    Set_int(cnt, Ival(cnt) + 1);
    return nullptr;
  });
  auto [st2, err2] = sel_->Next(ctx_);
  // conn is a local variable and ctx_ outlives it. The pointer and the cancel state are put back
  // before the first ASSERT, which would leave the function on failure.
  ctx_.Ctx_conn = nullptr;
  ctx_.Ctx_cancel.store(quarn::CANCEL_NONE);
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2->Message_id, quarn::ERROR_CANCEL_BY_COMMUNICATION_FAILURE);
  EXPECT_EQ(rows, 2100) << "the cancel is seen at the row it came in";
  EXPECT_EQ(wc_->Counts().pin, 0u);
  sel_->Reset();
  // Keeps the counter from reaching 2100 again, so this pass folds in all 3000 rows.
  rows = -1000000;
  const auto r = Rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(std::get<1>(r[0]), 3000);
}

TEST_F(Composite_test, NaturalOrder) {
  Table* a = With_keys("a", 7000100, {1});
  Table* b = With_keys("b", 7000200, {1});
  auto sa = Scan(a), sb = Scan(b);
  EXPECT_TRUE(csr::Cursor_natural_order(nullptr).empty());
  csr::Cursor_join j;
  j.Left = sa.get();
  j.Right = sb.get();
  csr::Cursor_join jj;
  jj.Jtype = csr::JT_LEFT_JOIN;
  // A join inside a join: the order is found by going left through jj and j down to the scan of a,
  // whose key is k. sb can be the right side of both because this test never advances a cursor.
  jj.Left = &j;
  jj.Right = sb.get();
  csr::Cursor_from f;
  f.Root_curs = &jj;
  EXPECT_EQ(csr::Cursor_natural_order(&f), (Row{sa->Base_fields[1]}));
  // An index access path: its key (n, k); an unbound k stops the list.
  Table* c = Make_table("c", 7000300, true);
  auto ic = csr::New_cursor_table_with_row(c->gtd, Full_row(c));
  ic->Lookup_type = csr::SC_LOOKUP_RANGE;
  ic->Index_to_use = c->index;
  f.Root_curs = ic.get();
  EXPECT_EQ(csr::Cursor_natural_order(&f), (Row{ic->Base_fields[3], ic->Base_fields[1]}));
  // The order is a prefix of the index key. Without a slot for k only n can be named, though the
  // rows still come in (n, k) order.
  ic->Base_fields[1] = nullptr;
  EXPECT_EQ(csr::Cursor_natural_order(&f), (Row{ic->Base_fields[3]}));
  // A SELECT or UNION on the left: no order.
  csr::Cursor_from inner;
  inner.Root_curs = sa.get();
  auto sel = csr::New_cursor_select(&inner, {});
  f.Root_curs = sel.get();
  EXPECT_TRUE(csr::Cursor_natural_order(&f).empty());
  csr::Cursor_union u;
  f.Root_curs = &u;
  EXPECT_TRUE(csr::Cursor_natural_order(&f).empty());
}

}  // namespace
}  // namespace csr_test

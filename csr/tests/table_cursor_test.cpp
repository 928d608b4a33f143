// Table cursors over real trees: scans, equality and range lookups through
// an index or the base tree, the NULL upper-bound rule, 1510, and the NOT
// NULL check.
#include "csr/tests/csr_fixture.h"
#include "quarn/messages.h"

namespace csr_test {
namespace {

class Table_cursor_test : public Csr_test {
 protected:
  // t: k = 0 .. rows-1, v = "v<k>", n = k % 10, or NULL when k % 7 == 3.
  Table* Filled(int rows) {
    Table* t = Make_table("t", 7000100, true);
    // Passing -1 makes Insert store NULL. The NULL rule wins over the modulus: k = 10 gets NULL
    // and not 0, while k = 14 gets 4.
    for (int k = 0; k < rows; k++) Insert(t, k, "v" + std::to_string(k), k % 7 == 3 ? -1 : k % 10);
    End_statement();
    return t;
  }
  // The models use this to predict NULLs, so it must stay the same condition as in Filled.
  static bool n_is_null(int k) { return k % 7 == 3; }

  // A lookup cursor on the index of t over n, not covering (v comes from
  // the base row).  key: the search key's n slot.
  std::unique_ptr<csr::Cursor_table> Index_cursor(Table* t, csr::Sc_lookup_type_t type, IDataslot* key) {
    auto c = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
    c->Lookup_type = type;
    c->Index_to_use = t->index;
    // An index entry is read straight into slots 3 and 1 of the base row. Conditions on n can then
    // be checked before the base row is fetched, and k is the key that fetch needs.
    c->Index_leaf_record = {c->Base_fields[3], c->Base_fields[1]};
    c->Index_is_covering = false;
    // The slot for k stays NULL. As NULL sorts first, the search lands on the first entry with the
    // wanted n.
    c->Index_lookup = {key, Slot(quarn::INT)};
    c->Index_nk_sargs_expressions = {key};
    auto [sp, e1] = btree::New_selpad(*t->index);
    auto [bp, e2] = btree::New_selpad(*t->gtd->Base);
    EXPECT_FALSE(e1);
    EXPECT_FALSE(e2);
    c->Index_selpad = sp.get();
    c->Base_table_selpad = bp.get();
    // The cursor holds raw pointers to both selpads, so the fixture keeps them alive after this
    // function returns.
    selpads_.push_back(std::move(sp));
    selpads_.push_back(std::move(bp));
    return c;
  }
};

TEST_F(Table_cursor_test, ScanOfEmptyTableEndsAtOnceWithSlotsNull) {
  Table* t = Make_table("t", 7000100, false);
  auto c = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
  // Puts a value into the slot first, so that finding NULL afterwards proves the end of the pass
  // cleared it.
  Set_int(c->Base_fields[1], 5);
  EXPECT_EQ(c->Next(ctx_).first, csr::CURS_RECORD_RESET);
  EXPECT_TRUE(Is_null(c->Base_fields[1]));
  EXPECT_EQ(c->current_page_no, cache::BOT);
}

TEST_F(Table_cursor_test, ScanReturnsEveryRowInKeyOrderTwiceAndFiltersByCondition) {
  Table* t = Filled(3000);  // several leaves: the scan follows the chain
  auto c = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
  // The second pass follows without a Reset: the end of a pass must lead back to the first row.
  for (int pass = 0; pass < 2; pass++) {
    int64_t expect = 0;
    EXPECT_EQ(Drain(*c, [&] {
                EXPECT_EQ(Ival(c->Base_fields[1]), expect);
                EXPECT_EQ(Sval(c->Base_fields[2]), "v" + std::to_string(expect));
                expect++;
              }),
              3000);
  }
  EXPECT_TRUE(Is_null(c->Base_fields[1]));
  // Only the bound slot is read; the condition sees it.
  Row partial(4, nullptr);
  partial[1] = Slot(quarn::INT);
  auto f = csr::New_cursor_table_with_row(t->gtd, partial);
  data::BOOLEAN* b = Bool();
  // Lets through 0, 100, ..., 2900, which are 30 of the 3000 rows.
  f->Index_other_conditions_bb = {Cond_block(b, [&] { return Ival(partial[1]) % 100 == 0; })};
  f->Index_other_conditions_result = {b};
  int64_t expect = 0;
  EXPECT_EQ(Drain(*f, [&] {
              EXPECT_EQ(Ival(partial[1]), expect);
              expect += 100;
            }),
            30);
}

// The rows of one leaf are read by a reader bound at the start of a pass:
// a slot bound between two passes (as lookup_name does) is read by the
// next pass; NULL columns come back NULL; a condition's error in the
// middle of a leaf stops the row where it is, and the next call goes on
// with the row after it; a FROM over the table sees the same rows.
TEST_F(Table_cursor_test, ScanRebindsBetweenPassesAndStopsAtAConditionError) {
  Table* t = Filled(2500);
  Row partial(4, nullptr);
  partial[1] = Slot(quarn::INT);
  auto c = csr::New_cursor_table_with_row(t->gtd, partial);
  EXPECT_EQ(Drain(*c), 2500);
  // Binds a slot for n on a cursor that has already run, so the next pass must read a column the
  // first one did not.
  auto [n, err] = csr::lookup_name(*c, "n");
  ASSERT_FALSE(err);
  int64_t k = 0, nulls = 0;
  EXPECT_EQ(Drain(*c, [&] {
              EXPECT_EQ(Ival(c->Base_fields[1]), k);
              if (n_is_null(static_cast<int>(k))) {
                EXPECT_TRUE(Is_null(n));
                nulls++;
              } else {
                EXPECT_EQ(Ival(n), k % 10);
              }
              k++;
            }),
            2500);
  // The NULLs are at k = 3, 10, ..., 2495, that is 3 + 7 * 356, which makes 357.
  EXPECT_EQ(nulls, 357);
  EXPECT_TRUE(Is_null(n));

  data::BOOLEAN* b = Bool();
  c->Index_other_conditions_bb = {Block([&]() -> Err {
    if (Ival(c->Base_fields[1]) == 700)
      b->Set_error_state(
          quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT));
    else {
      // Needed on every row without an error, since the same slot still carries the error state
      // after k = 700.
      b->Set_value_state();
      b->data_val = Ival(c->Base_fields[1]) % 2 == 0;
    }
    return nullptr;
  })};
  c->Index_other_conditions_result = {b};
  int64_t last = -1;
  for (;;) {
    auto [st, e] = c->Next(ctx_);
    if (e) {
      EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
      // The slots still show the row that failed. The last row returned before it is 698, because
      // 699 is odd and was filtered out.
      EXPECT_EQ(Ival(c->Base_fields[1]), 700);
      EXPECT_EQ(last, 698);
      break;
    }
    ASSERT_EQ(st, csr::CURS_RECORD_AVAILABLE);
    last = Ival(c->Base_fields[1]);
  }
  // Continues without a Reset. The row after 700 is 701, which is odd and filtered out, so 702 is
  // returned.
  auto [st, e] = c->Next(ctx_);
  ASSERT_FALSE(e);
  ASSERT_EQ(st, csr::CURS_RECORD_AVAILABLE);
  EXPECT_EQ(Ival(c->Base_fields[1]), 702);
  EXPECT_EQ(wc_->Counts().pin, 0u);
  // Ends the unfinished pass before the conditions are taken away, so the next pass starts at the
  // first row.
  c->Reset();

  // Blocks and result slots correspond by position, so both lists are emptied together.
  c->Index_other_conditions_bb.clear();
  c->Index_other_conditions_result.clear();
  csr::Cursor_from f;
  f.Root_curs = c.get();
  data::BOOLEAN* w = Bool();
  f.Where_basicblock = Cond_block(w, [&] { return Ival(c->Base_fields[1]) >= 2490; });
  f.Where_result = w;
  std::vector<int64_t> got;
  EXPECT_EQ(Drain(f, [&] { got.push_back(Ival(c->Base_fields[1])); }), 10);
  EXPECT_EQ(got.front(), 2490);
  EXPECT_EQ(got.back(), 2499);
  // No row passes, so a single Next has to read the table to its end and leave the slots NULL.
  f.Where_basicblock = Cond_block(w, [&] { return false; });
  EXPECT_EQ(Drain(f), 0);
  EXPECT_TRUE(Is_null(c->Base_fields[1]));
}

TEST_F(Table_cursor_test, ScanSeesThePreviousStatementNotTheRunningOne) {
  Table* t = Filled(10);
  Insert(t, 100, "draft", 1);  // not yet ended
  auto c = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
  EXPECT_EQ(Drain(*c), 10);
  End_statement();
  EXPECT_EQ(Drain(*c), 11);
}

TEST_F(Table_cursor_test, PassOverTableTheStatementWritesSeesOnlyTheOldRows) {
  // INSERT INTO t SELECT ... FROM t: every row read is copied as a new row,
  // splitting the DRAFT pages under the running scan.
  Table* t = Filled(2000);
  auto c = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
  int64_t expect = 0;
  EXPECT_EQ(Drain(*c, [&] {
              EXPECT_EQ(Ival(c->Base_fields[1]), expect++);
              // The new keys run from 100000 down to 98001, away from the old 0 to 1999, so they
              // cannot collide. If the scan met one of them, the comparison with expect would
              // fail.
              Insert(t, 100000 - Ival(c->Base_fields[1]), std::string(15, 'n'), 1);
            }),
            2000);
  End_statement();
  EXPECT_EQ(Drain(*c), 4000);
}

TEST_F(Table_cursor_test, ConditionErrorIsReturnedAndPinsReleased) {
  Table* t = Filled(10);
  auto c = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
  data::BOOLEAN* b = Bool();
  c->Index_other_conditions_bb = {Block([&]() -> Err {
    // The block returns no error; the error is only in the result slot, where the cursor has to
    // look for it.
    b->Set_error_state(quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT));
    return nullptr;
  })};
  c->Index_other_conditions_result = {b};
  auto [st, err] = c->Next(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(st, csr::CURS_ERROR);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

TEST_F(Table_cursor_test, EqualityThroughIndexStopsAtFirstDifferentKeyAndFetchesBaseRows) {
  Table* t = Filled(3000);
  IDataslot* key = Slot(quarn::INT);
  auto c = Index_cursor(t, csr::SC_LOOKUP_EQUALITY, key);
  data::BOOLEAN* eq = Bool();
  // Naming n as nullable makes the result NULL for a NULL n, instead of comparing a value that is
  // not there.
  c->Index_nk_sargs_bb = {Cond_block(eq, [&] { return Ival(c->Base_fields[3]) == Ival(key); }, {c->Base_fields[3]})};
  c->Index_nk_sargs_result = {eq};
  int runs = 0;
  int64_t want = 4;
  // Reads want by reference, so changing it between passes changes the key of the next pass.
  c->Index_nk_sargs_expression_bb = Block([&]() -> Err {
    runs++;
    Set_int(key, want);
    return nullptr;
  });
  // Going from 9 back to 3 shows that each pass searches anew and does not carry on from where the
  // last one ended.
  for (int64_t w : {4, 9, 3}) {
    want = w;
    std::vector<int64_t> ks;
    Drain(*c, [&] {
      EXPECT_EQ(Ival(c->Base_fields[3]), w);
      // v is not in the index, so the right text proves that the base row belonging to this entry
      // was fetched.
      EXPECT_EQ(Sval(c->Base_fields[2]), "v" + std::to_string(Ival(c->Base_fields[1])));
      ks.push_back(Ival(c->Base_fields[1]));
    });
    // Entries with equal n lie in k order, so the model can be built by counting k upwards.
    std::vector<int64_t> model;
    for (int k = 0; k < 3000; k++)
      if (!n_is_null(k) && k % 10 == w) model.push_back(k);
    EXPECT_EQ(ks, model) << "n = " << w;
  }
  EXPECT_EQ(runs, 3) << "each pass computes its key again";
}

TEST_F(Table_cursor_test, FullySargedEqualityOnBaseTreeGivesOneRowWithoutReading) {
  Table* t = Filled(50);
  auto c = csr::New_cursor_table_with_row(t->gtd, Full_row(t));
  IDataslot* key = Slot(quarn::INT);
  Row lookup(4, nullptr);
  lookup[1] = key;
  c->Lookup_type = csr::SC_LOOKUP_EQUALITY;
  c->Index_to_use = t->gtd->Base;
  c->Index_leaf_record = c->Base_fields;
  c->Index_is_covering = true;
  c->Index_lookup = lookup;
  // Says that the whole key is fixed, so at most one row can match and the call after it can end
  // the pass.
  c->Index_nk_fully_sarged = true;
  auto [sp, e] = btree::New_selpad(*t->gtd->Base);
  c->Index_selpad = sp.get();
  data::BOOLEAN* eq = Bool();
  c->Index_nk_sargs_bb = {Cond_block(eq, [&] { return Ival(c->Base_fields[1]) == Ival(key); })};
  c->Index_nk_sargs_result = {eq};
  // There is no key expression block in this test; the cursor uses the value the slot holds.
  Set_int(key, 17);
  ASSERT_EQ(c->Next(ctx_).first, csr::CURS_RECORD_AVAILABLE);
  EXPECT_EQ(Sval(c->Base_fields[2]), "v17");
  // Taken between the row and the end of the pass, to show that no page stays pinned while a
  // caller works on the row.
  const uint64_t pinned_before = wc_->Counts().pin;
  EXPECT_EQ(c->Next(ctx_).first, csr::CURS_RECORD_RESET);
  EXPECT_EQ(pinned_before, 0u);
  // Absent key: equal-or-greater lands on 18, whose comparison ends the pass.
  Table* u = Make_table("u", 7000200, false);
  for (int k = 0; k < 50; k += 2) Insert(u, k, "u", 1);
  End_statement();
  (void)u;
  // 1000 lies beyond the last key, 49, so the search finds nothing. -5 leads to k = 0, where the
  // comparison fails and ends the pass.
  Set_int(key, 1000);
  EXPECT_EQ(Drain(*c), 0);
  Set_int(key, -5);
  EXPECT_EQ(Drain(*c), 0);
}

TEST_F(Table_cursor_test, KeyExpressionErrorIsReturnedBeforeTheSearch) {
  Table* t = Filled(20);
  IDataslot* key = Slot(quarn::INT);
  auto c = Index_cursor(t, csr::SC_LOOKUP_EQUALITY, key);
  data::BOOLEAN* eq = Bool();
  // Always true, so the error cannot come from this comparison, only from the key slot.
  c->Index_nk_sargs_bb = {Cond_block(eq, [] { return true; })};
  c->Index_nk_sargs_result = {eq};
  c->Index_nk_sargs_expression_bb = Block([&]() -> Err {
    data::Head(*key).Set_error_state(
        quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, quarn::ERROR_BATCH_ABORT));
    return nullptr;
  });
  auto [st, err] = c->Next(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  // The cursor stands on no leaf, so the search did not begin with a key in error state.
  EXPECT_EQ(c->current_page_no, cache::BOT);
}

// n is between 0 and 9, which leaves -1 free to mean an absent bound. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct Range_case {
  const char* name;
  int lo;      // -1: none
  bool lo_strict;
  int hi;      // -1: none
  bool hi_strict;
};

class Range_test : public Table_cursor_test, public ::testing::WithParamInterface<Range_case> {};

TEST_P(Range_test, AgreesWithModelAndNullUpperBoundColumnsDoNotStop) {
  const Range_case rc = GetParam();
  Table* t = Filled(3000);
  IDataslot* key = Slot(quarn::INT);
  auto c = Index_cursor(t, csr::SC_LOOKUP_RANGE, key);
  IDataslot* n = c->Base_fields[3];
  if (rc.lo >= 0) {
    data::BOOLEAN* lb = Bool();
    // For gt3 the search key 3 leads to entries with n = 3, which fail this condition. They have
    // to be skipped and must not end the pass, as a failed comparison does in an equality lookup.
    c->Index_nk_sargs_bb = {
        Cond_block(lb, [&, rc] { return rc.lo_strict ? Ival(n) > rc.lo : Ival(n) >= rc.lo; }, {n})};
    c->Index_nk_sargs_result = {lb};
    Set_int(key, rc.lo);
  }  // else the key stays NULL: the search starts at the first row
  if (rc.hi >= 0) {
    data::BOOLEAN* ub = Bool();
    c->Index_nk_high_limit_bb = Cond_block(ub, [&, rc] { return rc.hi_strict ? Ival(n) < rc.hi : Ival(n) <= rc.hi; }, {n});
    // Gives the cursor the column behind the limit, so it can tell a NULL column from a value
    // beyond the limit. For lt2 the NULL entries come first and are returned, then n = 0 and 1;
    // the first n = 2 ends the pass.
    c->Index_nk_high_limit_col_dataslot = n;
    c->Index_nk_high_limit_result = ub;
  }
  std::vector<std::pair<int64_t, int64_t>> got, model;
  Drain(*c, [&] { got.push_back({Is_null(n) ? -1 : Ival(n), Ival(c->Base_fields[1])}); });
  for (int k = 0; k < 3000; k++) {
    if (n_is_null(k)) {
      if (rc.lo < 0) model.push_back({-1, k});  // NULL first; no lower bound rejects it
      continue;
    }
    const int v = k % 10;
    if (rc.lo >= 0 && (rc.lo_strict ? v <= rc.lo : v < rc.lo)) continue;
    if (rc.hi >= 0 && (rc.hi_strict ? v >= rc.hi : v > rc.hi)) continue;
    model.push_back({v, k});
  }
  // Sorting by (n, k) with -1 for NULL gives the order of the index, so the comparison checks the
  // order of the rows as well.
  std::sort(model.begin(), model.end());
  EXPECT_EQ(got, model);
}

// gt9 has to come out empty, since n is at most 9. lt2 and le0 have no lower bound, so their
// results include the NULL rows.
INSTANTIATE_TEST_SUITE_P(Bounds, Range_test,
                         ::testing::Values(Range_case{"ge3_lt5", 3, false, 5, true},
                                           Range_case{"gt3_le5", 3, true, 5, false},
                                           Range_case{"lt2", -1, false, 2, true},
                                           Range_case{"ge8", 8, false, -1, false},
                                           Range_case{"gt9", 9, true, -1, false},
                                           Range_case{"le0", -1, false, 0, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Table_cursor_test, IndexEntryWithoutBaseRowGives1510) {
  Table* t = Filled(10);
  // An index entry (n 5, k 999) whose base row does not exist.
  Row ir = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *t->index).row;
  Set_int(ir[0], 5);
  Set_int(ir[1], 999);
  auto [ip, e] = btree::New_inspad(*t->index, quarn::Object_qname_t{"db", "dbo", "t", "t"});
  // Writes to the index tree alone, going round the helper that keeps the table and its indexes in
  // step.
  ASSERT_FALSE(ip->Insert_row_into_table(*wc_, *t->index, ir));
  End_statement();
  csr::Set_gtable_full_name_for_testing([](const quarn::Tabledef&) { return std::string("db.dbo.t"); });
  IDataslot* key = Slot(quarn::INT);
  Set_int(key, 5);
  auto c = Index_cursor(t, csr::SC_LOOKUP_EQUALITY, key);
  data::BOOLEAN* eq = Bool();
  c->Index_nk_sargs_bb = {Cond_block(eq, [&] { return Ival(c->Base_fields[3]) == 5; }, {c->Base_fields[3]})};
  c->Index_nk_sargs_result = {eq};
  // Index order puts (5, 5) before (5, 999), so the good entry comes out first and the second call
  // meets the entry without a base row.
  ASSERT_EQ(c->Next(ctx_).first, csr::CURS_RECORD_AVAILABLE);  // k 5
  auto [st, err] = c->Next(ctx_);
  // Taken back before the ASSERT, so that a failure here does not leave the function set for later
  // tests.
  csr::Set_gtable_full_name_for_testing(nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_INDEX_CORRUPTED);
  EXPECT_NE(err->Error_short().find("INDEX \"ix_t_n\" OF TABLE \"db.dbo.t\" IS CORRUPTED"), std::string::npos)
      << err->Error_short();
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

TEST_F(Table_cursor_test, NotNullCheck) {
  Table* t = Make_table("t", 7000100, false);
  EXPECT_FALSE(quarn::Check_column_not_null(ctx_, t->gtd, "n")) << "empty table";
  // A single NULL far into the table, at k = 420, so the check cannot stop after the first rows.
  for (int k = 0; k < 500; k++) Insert(t, k, "x", k == 420 ? -1 : 1);
  End_statement();
  EXPECT_FALSE(quarn::Check_column_not_null(ctx_, t->gtd, "v"));
  Err err = quarn::Check_column_not_null(ctx_, t->gtd, "n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_COLUMN_CONTAINS_NULL);
  EXPECT_NE(err->Error_short().find("Column \"n\" contains a NULL value."), std::string::npos);
  err = quarn::Check_column_not_null(ctx_, t->gtd, "nope");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_NOT_FOUND);
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

TEST(Csr_codes, Texts) {
  EXPECT_EQ(csr::String(csr::CURS_RECORD_AVAILABLE), "CURS_RECORD_AVAILABLE");
  EXPECT_EQ(csr::String(csr::SC_LOOKUP_RANGE), "SC_LOOKUP_RANGE");
  EXPECT_EQ(csr::String(csr::JT_LEFT_JOIN), "JT_LEFT_JOIN");
  const char* texts[] = {">", ">=", "=", "<=", "<"};
  // The codes run from 1 to 5 in the order of the texts, hence the index i - 1.
  for (int i = 1; i <= 5; i++) EXPECT_EQ(csr::String(static_cast<csr::Sarg_comp_t>(i)), texts[i - 1]);
  csr::Sarg s;
  s.Table_qname = quarn::Object_qname_t{"db", "dbo", "t", "t"};
  s.Col_no = 3;
  s.Comp = csr::SARG_COMP_LE;
  EXPECT_EQ(s.String(), "db.dbo.t(3) <=");
}

}  // namespace
}  // namespace csr_test

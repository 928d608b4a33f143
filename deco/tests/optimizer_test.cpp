// The access-path optimizer over a table variable with a clustered primary
// key (a, b), a unique index on c and a non-unique index on v: the path and
// range each WHERE gets, and (property) that the rows an optimised cursor
// yields, filtered by the WHERE, are those of a full scan with that WHERE.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "ast/statements_query.h"
#include "deco/tests/query_fixture.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/optimizer.h"
#include "emit/bblock.h"
#include "quarn/messages.h"
#include "vm/vm.h"

namespace {

using ast::Token_primary;
using quarn::Err;
using deco_query_test::Opt_test;
using deco_query_test::text;

// ---- Plans ----

struct Plan_case {
  const char* where;
  csr::Sc_lookup_type_t lookup;
  const char* index;  // "" for a scan
  int nk_sargs;       // key comparison blocks
  bool fully_sarged;
  bool high;
  int early;  // early conditions
};

TEST_F(Opt_test, AccessPathAndRangePerWhere) {
  const Plan_case cases[] = {
      // Equality on the whole clustered key: at most one row per start.
      {"a = 1 AND b = 2", csr::SC_LOOKUP_EQUALITY, "pk", 2, true, false, 0},
      // A key prefix: no shortcut; other conjuncts become early conditions
      // (but the last table of a FROM clause gets them only from its key).
      {"a = 1", csr::SC_LOOKUP_EQUALITY, "pk", 1, false, false, 0},
      {"a = 1 AND d = 4", csr::SC_LOOKUP_EQUALITY, "pk", 1, false, false, 1},
      {"1 = a", csr::SC_LOOKUP_EQUALITY, "pk", 1, false, false, 0},
      // An equality beats any range; range bounds behind it stay conditions.
      {"a = 1 AND b > 2", csr::SC_LOOKUP_EQUALITY, "pk", 1, false, false, 1},
      // Unique single-column index beats half of the clustered key.
      {"a = 1 AND c = 2", csr::SC_LOOKUP_EQUALITY, "uq_c", 1, true, false, 1},
      // Ranges: both low bounds, open ends, only an upper bound.
      {"a >= 1 AND a > 0 AND b >= 2", csr::SC_LOOKUP_RANGE, "pk", 2, false, false, 1},
      {"a > 3", csr::SC_LOOKUP_RANGE, "pk", 1, false, false, 0},
      {"a < 3", csr::SC_LOOKUP_RANGE, "pk", 0, false, true, 0},
      {"a >= 1 AND a <= 5", csr::SC_LOOKUP_RANGE, "pk", 1, false, true, 0},
      {"10 > a", csr::SC_LOOKUP_RANGE, "pk", 0, false, true, 0},
      // Non-unique index: equality on the indexed column.
      {"v = 'x'", csr::SC_LOOKUP_EQUALITY, "ix_v", 1, false, false, 0},
      // No search argument: plain scan, nothing set up.
      {"d = 1", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"a = b + 1", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"a = 1 OR a = 2", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"a <> 1", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"a IN (1, 2)", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"@i = 1", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"1 = 1 AND d = 2", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      // A comparison under another collation, or through a CHAR cast.
      {"v = 'x' COLLATE en_cs_as", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"CAST(v AS CHAR(10)) = 'x'", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      {"CAST(v AS VARCHAR(5)) = 'x'", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
      // Casts that keep the key order are search arguments.
      {"CAST(a AS BIGINT) = 1", csr::SC_LOOKUP_EQUALITY, "pk", 1, false, false, 0},
      {"CAST(v AS VARCHAR(20)) = 'x'", csr::SC_LOOKUP_EQUALITY, "ix_v", 1, false, false, 0},
      // A variable as key expression.
      {"a = @i", csr::SC_LOOKUP_EQUALITY, "pk", 1, false, false, 0},
      // LIKE is only a condition.
      {"v LIKE 'x%'", csr::SC_LOOKUP_BASE_TABLE_SCAN, "", 0, false, false, 0},
  };
  for (const Plan_case& pc : cases) {
    SCOPED_TRACE(pc.where);
    auto [s, err] = Query(std::string("SELECT a FROM @t WHERE ") + pc.where);
    ASSERT_EQ(err, nullptr) << text(err);
    csr::Cursor_table* c = Table_cursor(s, 0);
    EXPECT_EQ(c->Lookup_type, pc.lookup);
    EXPECT_EQ(c->Index_to_use ? c->Index_to_use->Td_index_name : "", pc.index);
    EXPECT_EQ(static_cast<int>(c->Index_nk_sargs_bb.size()), pc.nk_sargs);
    EXPECT_EQ(c->Index_nk_sargs_result.size(), c->Index_nk_sargs_bb.size());
    EXPECT_EQ(c->Index_nk_fully_sarged, pc.fully_sarged);
    EXPECT_EQ(c->Index_nk_high_limit_bb != nullptr, pc.high);
    EXPECT_EQ(static_cast<int>(c->Index_other_conditions_bb.size()), pc.early);
    if (pc.lookup != csr::SC_LOOKUP_BASE_TABLE_SCAN) { EXPECT_NE(c->Index_selpad, nullptr); }
  }
}

TEST_F(Opt_test, LookupRowHoldsTheKeyExpressionSlots) {
  auto [s, err] = Query("SELECT a FROM @t WHERE b = @i AND a = 3");
  ASSERT_EQ(err, nullptr) << text(err);
  csr::Cursor_table* c = Table_cursor(s, 0);
  ASSERT_EQ(c->Lookup_type, csr::SC_LOOKUP_EQUALITY);
  // Base B-tree: key slots at the columns' base positions (a 1, b 2).
  ASSERT_EQ(c->Index_lookup.size(), 6u);
  EXPECT_EQ(c->Index_lookup[2], d_->VARIABLES.Get_symbol_entry("@i").first);
  EXPECT_EQ(c->Index_lookup[1]->Kind(), quarn::KIND_RO_LEAF);
  // Constants and variables need no expression block.
  EXPECT_EQ(c->Index_nk_sargs_expression_bb, nullptr);
  EXPECT_TRUE(c->Index_is_covering);
  EXPECT_EQ(c->Base_table_selpad, nullptr);

  // An index lookup that does not cover: base key slots are added and a
  // second work area is made.
  auto [s2, err2] = Query("SELECT d FROM @t WHERE c = 1 + @i");
  ASSERT_EQ(err2, nullptr) << text(err2);
  c = Table_cursor(s2, 0);
  EXPECT_EQ(c->Index_to_use->Td_index_name, "uq_c");
  EXPECT_FALSE(c->Index_is_covering);
  EXPECT_NE(c->Base_table_selpad, nullptr);
  EXPECT_NE(c->Index_nk_sargs_expression_bb, nullptr);  // 1 + @i is computed once per start
  EXPECT_NE(c->Base_fields[1], nullptr);
  EXPECT_NE(c->Base_fields[2], nullptr);
}

TEST_F(Opt_test, JoinsScopesAndHints) {
  // The inner table's key expression reads the outer table: a lookup.
  {
    auto [s, err] = Query("SELECT x.a FROM @t x JOIN @t y ON y.a = x.d");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(Table_cursor(s, 0)->Lookup_type, csr::SC_LOOKUP_BASE_TABLE_SCAN);
    EXPECT_EQ(Table_cursor(s, 1)->Lookup_type, csr::SC_LOOKUP_EQUALITY);
  }
  // The outer table gets its own conditions as early conditions.
  {
    auto [s, err] = Query("SELECT x.a FROM @t x, @t y WHERE x.d = 1 AND y.a = x.b");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(Table_cursor(s, 0)->Lookup_type, csr::SC_LOOKUP_BASE_TABLE_SCAN);
    EXPECT_EQ(Table_cursor(s, 0)->Index_other_conditions_bb.size(), 1u);
    EXPECT_EQ(Table_cursor(s, 1)->Lookup_type, csr::SC_LOOKUP_EQUALITY);
  }
  // A WHERE conjunct never serves the NULL-extended side of a LEFT JOIN.
  {
    auto [s, err] = Query("SELECT x.a FROM @t x LEFT JOIN @t y ON y.d = x.d WHERE y.a = 1");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(Table_cursor(s, 1)->Lookup_type, csr::SC_LOOKUP_BASE_TABLE_SCAN);
    EXPECT_TRUE(Table_cursor(s, 1)->Index_other_conditions_bb.empty());
  }
  // Hints: INDEX(0) scans; a named B-tree with a search argument is used.
  {
    auto [s, err] = Query("SELECT a FROM @t WITH (INDEX(0)) WHERE a = 1");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(Table_cursor(s, 0)->Lookup_type, csr::SC_LOOKUP_BASE_TABLE_SCAN);
  }
  {
    auto [s, err] = Query("SELECT a FROM @t WITH (INDEX(ix_v)) WHERE a = 1 AND v = 'x'");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(Table_cursor(s, 0)->Index_to_use->Td_index_name, "ix_v");
    EXPECT_EQ(Table_cursor(s, 0)->Index_other_conditions_bb.size(), 1u);
  }
  {
    auto [s, err] = Query("SELECT a FROM @t WITH (INDEX(uq_c)) WHERE a = 1");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(Table_cursor(s, 0)->Index_to_use->Td_index_name, "pk");
  }
}

TEST_F(Opt_test, VolatileFunctionRefusedAtItsPosition) {
  auto [s, err] = Query("SELECT a FROM @t WHERE d = 1");
  ASSERT_EQ(err, nullptr) << text(err);
  // WHERE d = 1 AND <rand()> AND <rand()>: the later one is named.
  auto volatile_call = [&](uint32_t pos) {
    auto* f = d_->Arena.New<Token_primary>();
    f->Prim_type = ast::TOK_PRIM_SYSFUNC;
    f->Prim_name = pos == 7 ? "rand" : "random_int";
    f->Prim_sysfunc_descr = ast::Find_sysfunc(f->Prim_name);
    EXPECT_TRUE(f->Prim_sysfunc_descr != nullptr && f->Prim_sysfunc_descr->Is_volatile());
    f->Tok_batch_line = lex::Coord_t{2, pos};
    f->Prim_dataslot = d_->Own(std::make_unique<data::BOOLEAN>(quarn::KIND_TMP));
    return f;
  };
  auto and_of = [&](Token_primary* l, Token_primary* r) {
    auto* n = d_->Arena.New<Token_primary>();
    n->Prim_type = ast::TOK_PRIM_OPERATOR;
    n->Prim_subtype = ast::TOK_PRIM_OPERATOR_LOGICAL_AND;
    n->Prim_cardinality = ast::CARD_BINARY;
    n->Prim_left = l, n->Prim_right = r;
    n->Prim_dataslot = d_->Own(std::make_unique<data::BOOLEAN>(quarn::KIND_TMP));
    return n;
  };
  s->Sel_from->Fr_where = and_of(and_of(s->Sel_from->Fr_where, volatile_call(7)), volatile_call(18));
  deco::Optimizer opz(d_->Arena);
  Err e = opz.Optimize_all(s);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_VOLATILE_FUNCTION_FORBIDDEN_IN_ON_WHERE);
  EXPECT_EQ(e->Category_id, quarn::ERROR_GENERAL);
  EXPECT_EQ(text(e), "Volatile function \"random_int\" is not allowed in ON, WHERE, or HAVING clause.");
  EXPECT_EQ(e->Batch_line_no, 2u);
  EXPECT_EQ(e->Batch_line_pos, 18u);
  // No cursor was changed.
  EXPECT_TRUE(Table_cursor(s, 0)->Index_other_conditions_bb.empty());
}

TEST(Opt_score, TextOfAScore) {
  deco::Index_score sc;
  sc.Sc_base_table_qname = quarn::Object_qname_t{"db", "dbo", "t", "t"};
  sc.Sc_indexname = "pk";
  sc.Sc_lookup_type = csr::SC_LOOKUP_RANGE;
  sc.Sc_sarginfos_high.assign(1, nullptr);
  sc.Sc_nk_total_colcount = 2;
  EXPECT_EQ(sc.String(),
            "base table name:              db.dbo.t\n"
            "base table alias:             \n"
            "index name:                   pk\n"
            "lookup type:                  SC_LOOKUP_RANGE\n"
            "sort kind:                    SC_SORTKIND_CLUSTERED_KEY\n"
            "nk sargs for equality:        \n"
            "nk sargs for low:             \n"
            "nk sargs for high:             nil     \n"
            "nk leading/total:              0  2\n"
            "significant nk leading/total:  0  0\n"
            "significant weight/max:        0  0\n"
            "nb Condinfos:                  0\n");
}

// ---- Property: an optimised cursor yields the rows of a full scan ----

class Opt_rows_test : public Opt_test {
 protected:
  void SetUp() override {
    Opt_test::SetUp();
    ASSERT_EQ(wc_->Create_flashtables(declared_->Temptable_bag.get()), nullptr);
    bag_.Initialize(quarn::Object_qname_t{"trashdb", "dbo", "@t", "@t"}, *gtd_);
  }

  void Fill(std::mt19937& rng, int n) {
    std::set<std::pair<int, int>> keys;
    std::vector<int> cs(200);
    for (int i = 0; i < 200; i++) cs[i] = i - 20;
    std::shuffle(cs.begin(), cs.end(), rng);
    const char* vs[] = {"x", "X", "y", "ab", "Ab", "b", ""};
    for (int i = 0; i < n; i++) {
      int a = static_cast<int>(rng() % 12) - 1, b = static_cast<int>(rng() % 12) - 1;
      if (!keys.insert({a, b}).second) continue;
      quarn::Row r = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *gtd_->Base).row;
      csr_test::Set_int(r[1], a);
      csr_test::Set_int(r[2], b);
      csr_test::Set_int(r[3], cs[static_cast<size_t>(i)]);  // unique: one NULL at most
      if (rng() % 6 != 0) csr_test::Set_text(r[4], vs[rng() % 7]);
      if (rng() % 4 != 0) csr_test::Set_int(r[5], static_cast<int>(rng() % 10));
      Err err = btree::Insert_row_into_base_table_and_indexes(*wc_, bag_, *gtd_, r, nullptr, false);
      ASSERT_FALSE(err) << err->Error_short();
    }
    End_statement();
  }

  // The rowids the cursor yields that pass the WHERE.
  std::multiset<int64_t> Rows(ast::Xtable_select* s) {
    std::multiset<int64_t> out;
    csr::Cursor_table* c = Table_cursor(s, 0);
    quarn::Basicblock where;
    emit::BBlock(where).Instr_walk_Token_primary(s->Sel_from->Fr_where);
    auto* res = static_cast<data::BOOLEAN*>(s->Sel_from->Fr_where->Prim_dataslot);
    quarn::IDataslot* rowid = c->Base_fields[0];
    EXPECT_NE(rowid, nullptr);
    for (int guard = 0; guard < 100000; guard++) {
      auto [st, err] = c->Next(ctx_);
      EXPECT_EQ(err, nullptr) << text(err);
      if (err || st == csr::CURS_RECORD_RESET) break;
      auto [v, werr] = vm::Execute_basicblock(ctx_, where);
      (void)v;
      EXPECT_EQ(werr, nullptr);
      if (!res->Error() && !res->NULL_flag() && res->data_val) out.insert(csr_test::Ival(rowid));
    }
    return out;
  }

  btree::Inspad_bag bag_;
};

std::string random_atom(std::mt19937& rng, const std::string& q = "") {
  const std::string int_cols[] = {q + "a", q + "b", q + "c", q + "d"};
  const char* ops[] = {"=", "<", ">", "<=", ">=", "<>", "="};
  const std::string op = ops[rng() % 7];
  switch (rng() % 10) {
    case 0: {
      const char* vs[] = {"'x'", "'ab'", "'b'", "''", "NULL"};
      return q + "v " + op + " " + vs[rng() % 5];
    }
    case 1: return int_cols[rng() % 4] + " IS NULL";
    case 2: return "CAST(" + int_cols[rng() % 2] + " AS BIGINT) " + op + " " + std::to_string(rng() % 12);
    case 3: return std::to_string(static_cast<int>(rng() % 12) - 1) + " " + op + " " + int_cols[rng() % 4];
    case 4: return int_cols[rng() % 4] + " " + op + " @i";
    case 5: return int_cols[rng() % 4] + " " + op + " NULL";
    default:
      return int_cols[rng() % 4] + " " + op + " " + std::to_string(static_cast<int>(rng() % 13) - 2);
  }
}

TEST_F(Opt_rows_test, OptimisedCursorYieldsTheRowsOfAFullScan) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  Fill(rng, 150);
  int lookups = 0, nonempty = 0;
  for (int q = 0; q < 150; q++) {
    std::string where = random_atom(rng);
    const int n = static_cast<int>(rng() % 3);
    for (int i = 0; i < n; i++) where += (rng() % 6 == 0 ? " OR " : " AND ") + random_atom(rng);
    SCOPED_TRACE(where);
    auto [full, e1] = Query("SELECT rowid, a FROM @t WITH (INDEX(0)) WHERE " + where);
    ASSERT_EQ(e1, nullptr) << text(e1);
    int64_t ival = static_cast<int64_t>(rng() % 10);
    csr_test::Set_int(d_->VARIABLES.Get_symbol_entry("@i").first, ival);
    std::multiset<int64_t> want = Rows(full);
    if (!want.empty()) nonempty++;
    auto [opt, e2] = Query("SELECT rowid, a FROM @t WHERE " + where);
    ASSERT_EQ(e2, nullptr) << text(e2);
    csr_test::Set_int(d_->VARIABLES.Get_symbol_entry("@i").first, ival);
    if (Table_cursor(opt, 0)->Lookup_type != csr::SC_LOOKUP_BASE_TABLE_SCAN) lookups++;
    EXPECT_EQ(Rows(opt), want);
  }
  EXPECT_GT(lookups, 30);
  EXPECT_GT(nonempty, 30);
}

// Joins: inner lookups whose key reads the outer row, LEFT JOIN scopes.
class Opt_join_test : public Opt_rows_test {
 protected:
  // Every (x.rowid, y.rowid) pair the FROM clause yields; -1 for a
  // NULL-extended y.
  std::multiset<std::pair<int64_t, int64_t>> Pairs(ast::Xtable_select* s) {
    std::multiset<std::pair<int64_t, int64_t>> out;
    auto* j = static_cast<ast::Xtable_join*>(s->Sel_from->Fr_list[0]);
    std::vector<std::unique_ptr<quarn::Basicblock>> keep;
    if (j->Jn_on != nullptr) emit::BBlock(*j->Jn_cursor->On_basicblock).Instr_walk_Token_primary(j->Jn_on);
    if (s->Sel_from->Fr_where != nullptr)
      emit::BBlock(*s->Sel_from->Fr_cursor->Where_basicblock).Instr_walk_Token_primary(s->Sel_from->Fr_where);
    quarn::IDataslot* xr = Table_cursor(s, 0)->Base_fields[0];
    quarn::IDataslot* yr = Table_cursor(s, 1)->Base_fields[0];
    csr::Cursor_from* f = s->Sel_from->Fr_cursor;
    for (int guard = 0; guard < 1000000; guard++) {
      auto [st, err] = f->Next(ctx_);
      EXPECT_EQ(err, nullptr) << text(err);
      if (err || st == csr::CURS_RECORD_RESET) break;
      out.insert({csr_test::Ival(xr), yr->NULL_flag() ? -1 : csr_test::Ival(yr)});
    }
    return out;
  }
};

TEST_F(Opt_join_test, OptimisedJoinYieldsTheRowsOfFullScans) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  Fill(rng, 60);
  const char* ons[] = {"y.a = x.d", "y.c = x.a + 1", "y.a >= x.b AND y.a < x.b + 2", "y.v = x.v",
                       "x.a = y.a AND y.b = x.b", "y.a = x.d AND y.d > 3"};
  int lookups = 0;
  size_t total = 0;
  for (int q = 0; q < 40; q++) {
    const std::string join = rng() % 2 ? " LEFT JOIN " : " JOIN ";
    const std::string on = ons[rng() % 6];
    std::string where = random_atom(rng, rng() % 2 ? "x." : "y.");
    if (rng() % 2) where += " AND " + random_atom(rng, rng() % 2 ? "x." : "y.");
    const std::string tail = on + " WHERE " + where;
    SCOPED_TRACE(join + tail);
    const int64_t ival = static_cast<int64_t>(rng() % 10);
    auto [full, e1] = Query("SELECT x.rowid, y.rowid FROM @t x WITH (INDEX(0))" + join + "@t y WITH (INDEX(0)) ON " + tail);
    ASSERT_EQ(e1, nullptr) << text(e1);
    csr_test::Set_int(d_->VARIABLES.Get_symbol_entry("@i").first, ival);
    auto want = Pairs(full);
    total += want.size();
    auto [opt, e2] = Query("SELECT x.rowid, y.rowid FROM @t x" + join + "@t y ON " + tail);
    ASSERT_EQ(e2, nullptr) << text(e2);
    csr_test::Set_int(d_->VARIABLES.Get_symbol_entry("@i").first, ival);
    if (Table_cursor(opt, 1)->Lookup_type != csr::SC_LOOKUP_BASE_TABLE_SCAN) lookups++;
    EXPECT_EQ(Pairs(opt), want);
  }
  EXPECT_GT(lookups, 10);
  EXPECT_GT(total, 100u);
}

}  // namespace

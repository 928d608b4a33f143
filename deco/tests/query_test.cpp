// Decorated query plans over @t (key (a, b), unique c, index v): cursor
// kinds, work tables, sorts kept or dropped, and the errors of SELECT,
// UNION, grouping and ORDER BY decoration with their texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deco/rewrite.h"
#include "deco/walk_cast.h"
#include "quarn/sprintf.h"
#include "deco/tests/query_fixture.h"
#include "quarn/globals.h"
#include "quarn/messages.h"

namespace {

using deco_query_test::Opt_test;
using deco_query_test::text;

using Query_test = Opt_test;

std::vector<std::string> colnames(const quarn::GTabledef& g) {
  std::vector<std::string> v;
  for (const auto& c : g.Base->Td_coldefs) v.push_back(c->Cd_colname);
  return v;
}

struct Sort_case {
  const char* sql;
  bool sort_kept;
};

TEST_F(Query_test, SortKeptOrDropped) {
  const Sort_case cases[] = {
      // Natural order of the access path: the key (a, b) of the base scan.
      {"SELECT a, b FROM @t ORDER BY a, b", false},
      {"SELECT a, b FROM @t ORDER BY a", false},
      {"SELECT a, b FROM @t ORDER BY b, a", true},
      // a is named by nothing: the natural order ends before it.
      {"SELECT b FROM @t ORDER BY b", true},
      {"SELECT a + 1 AS x FROM @t ORDER BY x", true},
      // Through the index on v: rows come in v order.
      {"SELECT v FROM @t WHERE v = 'x' ORDER BY v", false},
      // A COLLATE other than the key's keeps the sort.
      {"SELECT v FROM @t WHERE v = 'x' ORDER BY v COLLATE en_cs_as", true},
      {"SELECT v FROM @t WHERE v = 'x' ORDER BY v COLLATE en_ci_ai", false},
      // Constants order nothing: the sort goes.
      {"SELECT a FROM @t ORDER BY 1", false},
      // Grouping: the grouping table is read in GROUP BY order.
      {"SELECT a, b, COUNT(*) FROM @t GROUP BY a, b ORDER BY a", false},
      {"SELECT a, b, COUNT(*) FROM @t GROUP BY a, b ORDER BY b", true},
      {"SELECT a, COUNT(*) FROM @t GROUP BY a ORDER BY COUNT(*)", true},
      {"SELECT v, COUNT(*) FROM @t GROUP BY v ORDER BY v COLLATE en_cs_as", true},
  };
  for (const Sort_case& sc : cases) {
    SCOPED_TRACE(sc.sql);
    auto [s, err] = Query(sc.sql);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(s->Sel_cursor_orderby != nullptr, sc.sort_kept);
    EXPECT_EQ(!s->Sel_orderby.empty(), sc.sort_kept);
    if (sc.sort_kept) { EXPECT_EQ(s->Sel_cursor_orderby->Gtabledef->Gtable_name, "$sorttable$"); }
  }
}

// An ORDER BY column is the select-list column bound to the same table
// column, whatever its qualifier; an unqualified name not in the list may
// be an output label.
TEST_F(Query_test, OrderByMatchesBoundColumns) {
  const struct {
    const char* sql;
    uint16_t sort_column;  // select-list position + 1
  } cases[] = {
      {"SELECT x.a, y.a FROM @t x JOIN @t y ON x.a = y.b ORDER BY y.a", 2},
      {"SELECT x.b, y.a, x.a FROM @t x JOIN @t y ON x.a = y.b ORDER BY x.b", 1},
      {"SELECT x.a, y.a, y.b FROM @t x JOIN @t y ON x.a = y.b ORDER BY y.b", 3},
      // The binding wins over a label of the same name.
      {"SELECT c AS b, b AS c FROM @t ORDER BY b", 2},
      {"SELECT b AS a FROM @t ORDER BY a", 1},
      {"SELECT c, a + 1 AS x FROM @t ORDER BY x", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto [s, err] = Query(c.sql);
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_NE(s->Sel_cursor_orderby, nullptr);
    EXPECT_EQ(s->Sel_cursor_orderby->Gtabledef->Base->Td_nk.at(0)->Cd_base_seqno, c.sort_column);
  }
}

// HAVING terms are found under the casts that typing adds, and AVG (a SUM
// divided by a COUNT) is found whole when both aggregates are grouped.
TEST_F(Query_test, HavingThroughTypingCasts) {
  const char* accepted[] = {
      "SELECT a, SUM(d) FROM @t GROUP BY a HAVING SUM(d) > 250.5",
      "SELECT a, COUNT(*) FROM @t GROUP BY a HAVING COUNT(*) > 1.5",
      "SELECT a, AVG(d) FROM @t GROUP BY a HAVING AVG(d) > 2",
      "SELECT a, SUM(d), COUNT(d) FROM @t GROUP BY a HAVING AVG(d) > 2.5 AND a < 1.5",
      "SELECT a, AVG(d) FROM @t GROUP BY a HAVING NOT (AVG(d) <= 2e0)",
  };
  for (const char* sql : accepted) {
    SCOPED_TRACE(sql);
    auto [s, err] = Query(sql);
    EXPECT_EQ(err, nullptr) << text(err);
  }
  // More aggregates than a work table has columns.
  std::string many = "SELECT a";
  for (int col = 0; col < 4; col++) {
    many += ", MIN(d)";
    for (int i = 1; i < 275; i++) many += " + MIN(d)";
  }
  auto [st, err] = Statement(many + " FROM @t GROUP BY a");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_TOO_MANY_COLUMNS_IN_SELECT);
}

TEST_F(Query_test, PlansOfQueries) {
  {
    // A comma list becomes a cross join under the FROM cursor.
    auto [s, err] = Query("SELECT x.a FROM @t x, @t y, @t z WHERE x.b = y.a");
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_EQ(s->Sel_from->Fr_list.size(), 1u);
    ASSERT_EQ(s->Sel_from->Fr_list[0]->Type(), ast::XT_JOIN);
    auto* j = static_cast<ast::Xtable_join*>(s->Sel_from->Fr_list[0]);
    EXPECT_EQ(j->Jn_cursor->On_basicblock, nullptr);
    EXPECT_EQ(j->Jn_left->Type(), ast::XT_JOIN);
    EXPECT_EQ(s->Sel_cursor->From, s->Sel_from->Fr_cursor);
    EXPECT_EQ(Table_cursor(s, 1)->Lookup_type, csr::SC_LOOKUP_EQUALITY);
  }
  {
    // AVG is SUM / COUNT over the grouping table's columns.
    auto [s, err] = Query("SELECT a, AVG(d) FROM @t GROUP BY a HAVING COUNT(d) > 1");
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_TRUE(s->Sel_grouping_flag);
    EXPECT_EQ(colnames(*s->Sel_grouptable_gtabledef), (std::vector<std::string>{"$rowid$", "a", "$sum$0", "$count$1"}));
    EXPECT_EQ(s->Sel_grouptable_gtabledef->Base->Td_nk.size(), 1u);
    EXPECT_EQ(s->Sel_grouptable_gtabledef->Base->Td_durability, quarn::DURABILITY_FLASH);
    EXPECT_EQ(s->Sel_grouptable_aggrfuncs_to_inject.size(), 2u);
    EXPECT_EQ(s->Sel_grouptable_insertion_row.size(), 4u);
    EXPECT_EQ(s->Sel_grouptable_output_row.size(), 4u);
    EXPECT_TRUE(s->Sel_cursor->Grouping_flag);
    EXPECT_TRUE(s->Sel_cursor->Grouping_explicit_GROUP_BY);
    EXPECT_EQ(s->Sel_cursor->Grouptable_feeding_cursor, s->Sel_grouptable_feeding_from->Fr_cursor);
    // The HAVING is the new FROM clause's WHERE.
    EXPECT_NE(s->Sel_from->Fr_cursor->Where_result, nullptr);
    // The feeding FROM was optimised by a nested optimizer: nothing to do
    // here, but the select column a reads the grouping table.
    EXPECT_EQ(s->Sel_columns[0]->Col_expression->Prim_dataslot, s->Sel_grouptable_output_row[1]);
  }
  {
    // HAVING looks through NOT, AND, OR and comparisons to grouped columns,
    // variables and select-list aggregates.
    auto [s, err] = Query("SELECT a, MAX(v) FROM @t GROUP BY a HAVING a > 0 AND NOT (@i = 1) OR MAX(v) = 'x'");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(colnames(*s->Sel_grouptable_gtabledef), (std::vector<std::string>{"$rowid$", "a", "$max$0"}));
    // The MAX column keeps the aggregate's collation as a column's.
    EXPECT_EQ(s->Sel_grouptable_gtabledef->Base->Td_coldefs[2]->Cd_collation, "en_ci_ai");
  }
  {
    // Implicit grouping: one group keyed by the constant 1, COUNT starts at 0.
    auto [s, err] = Query("SELECT COUNT(*) FROM @t");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_FALSE(s->Sel_cursor->Grouping_explicit_GROUP_BY);
    EXPECT_EQ(colnames(*s->Sel_grouptable_gtabledef), (std::vector<std::string>{"$rowid$", "", "$count$0"}));
  }
  {
    // A select column equal to a GROUP BY expression reads its key column.
    auto [s, err] = Query("SELECT a + b FROM @t GROUP BY a + b");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(s->Sel_columns[0]->Col_expression->Prim_name, "$g$0");
    EXPECT_EQ(s->Sel_columns[0]->Col_expression->Prim_col_no, 1);
  }
  {
    // UNION: widest type per column, the first member's collation, a sort
    // that is always kept.
    auto [st, err] = Statement("SELECT a, v FROM @t UNION ALL SELECT c, 'zz' FROM @t ORDER BY a");
    ASSERT_EQ(err, nullptr) << text(err);
    auto* u = static_cast<ast::Xtable_union*>(st->Su_xtable);
    ASSERT_EQ(u->Un_equalized_row.size(), 2u);
    EXPECT_EQ(u->Un_equalized_row[0]->Prim_dataslot->Datatype(), quarn::INT);
    EXPECT_EQ(u->Un_equalized_row[1]->Prim_dataslot->Datatype(), quarn::VARCHAR);
    EXPECT_EQ(u->Un_equalized_row[1]->Prim_collation, "en_ci_ai");
    EXPECT_NE(u->Un_cursor_orderby, nullptr);
    EXPECT_EQ(u->Un_cursor->List_cursors.size(), 2u);
    EXPECT_EQ(u->Un_members[1]->Cast_to_equalized_row.size(), 2u);
  }
  {
    auto [st, err] = Statement("SELECT a FROM @t UNION ALL SELECT CAST(2.5 AS NUMERIC(5,2)) FROM @t");
    ASSERT_EQ(err, nullptr) << text(err);
    auto* u = static_cast<ast::Xtable_union*>(st->Su_xtable);
    EXPECT_EQ(u->Un_equalized_row[0]->Prim_dataslot->Datatype(), quarn::NUMERIC);
  }
  {
    // @variable assignment with the sort dropped reads the SELECT cursor.
    auto [s, err] = Query("SELECT @i = a FROM @t ORDER BY a");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(s->Sel_cursor_orderby, nullptr);
    ASSERT_EQ(s->Sel_list_cast_to_var.size(), 1u);
    EXPECT_EQ(s->Sel_list_cast_to_var[0]->Prim_dataslot, d_->VARIABLES.Get_symbol_entry("@i").first);
    EXPECT_NE(s->Sel_cast_to_var_basicblock, nullptr);
  }
  {
    // Work tables take the batch's temporary ids, the sort before the grouping.
    auto [s, err] = Query("SELECT a, COUNT(*) FROM @t GROUP BY a ORDER BY COUNT(*)");
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(s->Sel_cursor_orderby->Gtabledef->Gtblid, s->Sel_grouptable_gtabledef->Gtblid + 1);
  }
}

struct Union_case {
  const char* sql;
  const char* type;  // of the first output column; "" for error 1206
};

TEST_F(Query_test, UnionColumnTypes) {
  const Union_case cases[] = {
      {"SELECT a FROM @t UNION ALL SELECT v FROM @t", "INT"},
      {"SELECT CAST(1 AS NUMERIC(10,2)) UNION ALL SELECT CAST(1 AS NUMERIC(8,4))", "NUMERIC(12, 4)"},
      {"SELECT a FROM @t UNION ALL SELECT CAST(1 AS NUMERIC(5,2))", "NUMERIC(12, 2)"},
      {"SELECT CAST('2020-01-01' AS DATE) UNION ALL SELECT CAST('2020-01-01' AS DATETIME)", "DATETIME"},
      {"SELECT v FROM @t UNION ALL SELECT 'abcdefghijklmnop'", "VARCHAR(16)"},
      {"SELECT NULL UNION ALL SELECT a FROM @t", "INT"},
      {"SELECT 0x01 UNION ALL SELECT v FROM @t", ""},
  };
  for (const Union_case& uc : cases) {
    SCOPED_TRACE(uc.sql);
    auto [st, err] = Statement(uc.sql);
    if (*uc.type == 0) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_CAST_NOT_ALLOWED) << text(err);
      continue;
    }
    ASSERT_EQ(err, nullptr) << text(err);
    const quarn::IDataslot* s = static_cast<ast::Xtable_union*>(st->Su_xtable)->Un_equalized_row[0]->Prim_dataslot;
    std::string got = quarn::String(s->Datatype());
    if (s->Datatype() == quarn::NUMERIC)
      got = quarn::Sprintf("NUMERIC(%d, %d)", deco::Slot_precision(*s), deco::Slot_scale(*s));
    if (s->Datatype() == quarn::VARCHAR) got = quarn::Sprintf("VARCHAR(%d)", deco::Slot_precision(*s));
    EXPECT_EQ(got, uc.type);
  }
}

TEST_F(Query_test, DebugTraces) {
  quarn::G_DEBUG_FLAG = true;
  testing::internal::CaptureStdout();
  auto [s, err] = Query("SELECT a, b FROM @t x WHERE a = 1 AND c = 2 ORDER BY a");
  const std::string out = testing::internal::GetCapturedStdout();
  quarn::G_DEBUG_FLAG = false;
  ASSERT_EQ(err, nullptr) << text(err);
  EXPECT_NE(out.find("---- opz.Last_table_in_from\n    TABLE trashdb.dbo.@t x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--- LIST OF SCORES FOR FAST LOOKUP ---\nSCORE 0\nbase table name:              trashdb.dbo.@t\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("significant weight/max:        2  2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("------------------ winning score: uq_c\n"), std::string::npos) << out;
  // The unique index gives no a-order: the sort stays, so no discard line.
  EXPECT_EQ(out.find("ORDER BY table is useless"), std::string::npos) << out;
  EXPECT_NE(s->Sel_cursor_orderby, nullptr);
}

struct Error_case {
  const char* sql;
  quarn::Message_id_t id;
  const char* text;
};

TEST_F(Query_test, ErrorsWithTheirTexts) {
  const Error_case cases[] = {
      {"SELECT b FROM @t GROUP BY a", quarn::ERROR_INVALID_SYNTAX_COL_NOT_IN_GROUP_BY,
       "Syntax error. Column \"b\" is not specified in GROUP BY; it cannot be used in expressions."},
      {"SELECT (a + b) * 2 FROM @t GROUP BY a + b", quarn::ERROR_INVALID_SYNTAX_COL_NOT_IN_GROUP_BY,
       "Syntax error. Column \"a\" is not specified in GROUP BY; it cannot be used in expressions."},
      {"SELECT a FROM @t GROUP BY a HAVING COUNT(*) > 1", quarn::ERROR_INVALID_SYNTAX_ILLEGAL_HAVING_TERM,
       "Syntax error. All terms in HAVING clause must exist in GROUP BY, or be an aggregate function existing in "
       "SELECT clause."},
      {"SELECT a FROM @t GROUP BY a HAVING a IS NULL", quarn::ERROR_INVALID_SYNTAX_ILLEGAL_HAVING_TERM, nullptr},
      {"SELECT a, SUM(d) FROM @t GROUP BY a HAVING SUM(d) + 1 > 2", quarn::ERROR_INVALID_SYNTAX_ILLEGAL_HAVING_TERM,
       nullptr},
      {"SELECT a FROM @t GROUP BY a HAVING b > 1", quarn::ERROR_INVALID_SYNTAX_COL_NOT_IN_GROUP_BY, nullptr},
      {"SELECT a FROM @t GROUP BY @i", quarn::ERROR_INVALID_SYNTAX_GROUPBY_CONST_VAR_NOT_ALLOWED, nullptr},
      {"SELECT a FROM @t GROUP BY a, 1", quarn::ERROR_INVALID_SYNTAX_GROUPBY_CONST_VAR_NOT_ALLOWED,
       "Syntax error. GROUP BY does not allow grouping by plain constant or @variable."},
      {"SELECT a FROM @t ORDER BY b", quarn::ERROR_INVALID_SYNTAX_ORDER_BY_COLUMN_NAME_NOT_FOUND,
       "Syntax error. The column \"b\" in ORDER BY clause is not found in the SELECT list."},
      {"SELECT a FROM @t ORDER BY a + 1", quarn::ERROR_INVALID_SYNTAX_ORDER_BY_EXPRESSION_NOT_FOUND,
       "Syntax error. The expression in ORDER BY clause is not found in the SELECT list."},
      {"SELECT a AS z, b AS z FROM @t ORDER BY z", quarn::ERROR_INVALID_SYNTAX_AMBIGUOUS_COLUMN_NAME,
       "Syntax error. Column name \"z\" is ambiguous."},
      {"SELECT x.a, y.b FROM @t x JOIN @t y ON x.a = y.a ORDER BY y.a",
       quarn::ERROR_INVALID_SYNTAX_ORDER_BY_COLUMN_NAME_NOT_FOUND,
       "Syntax error. The column \"a\" in ORDER BY clause is not found in the SELECT list."},
      {"SELECT x.b AS a FROM @t x ORDER BY x.a", quarn::ERROR_INVALID_SYNTAX_ORDER_BY_COLUMN_NAME_NOT_FOUND, nullptr},
      {"SELECT a, SUM(d) FROM @t GROUP BY a HAVING AVG(d) > 2", quarn::ERROR_INVALID_SYNTAX_ILLEGAL_HAVING_TERM,
       nullptr},
      {"SELECT a, AVG(d) FROM @t GROUP BY a HAVING SUM(d) / COUNT(c) > 2",
       quarn::ERROR_INVALID_SYNTAX_ILLEGAL_HAVING_TERM, nullptr},
      {"SELECT a, SUM(d) FROM @t GROUP BY a HAVING CAST(SUM(d) AS FLOAT) > 2",
       quarn::ERROR_INVALID_SYNTAX_ILLEGAL_HAVING_TERM, nullptr},
      {"SELECT a + 1 AS x FROM @t ORDER BY x COLLATE en_cs_as", quarn::ERROR_INVALID_SYNTAX_COLLATE_FORBIDDEN,
       "Syntax error. COLLATE clause not allowed here."},
      {"SELECT a FROM @t UNION ALL SELECT a, b FROM @t", quarn::ERROR_INVALID_SYNTAX_UNION_COL_COUNT_MISMATCH,
       "Syntax error. Column count mismatch in UNION."},
      {"SELECT a FROM @t UNION ALL SELECT TOP (1) a FROM @t", quarn::ERROR_INVALID_SYNTAX_SELECT_TOP_NOT_AT_TOP_LEVEL,
       "Syntax error. TOP directive is only allowed for SELECT at statement level, not in UNION, FROM or JOIN."},
      {"SELECT q.a FROM (SELECT TOP (1) a FROM @t) q", quarn::ERROR_INVALID_SYNTAX_SELECT_TOP_NOT_AT_TOP_LEVEL, nullptr},
      {"SELECT 1 = 1", quarn::ERROR_INVALID_SYNTAX_DATATYPE_ILLEGAL_IN_SELECT,
       "Syntax error. Datatype BOOLEAN is not allowed in SELECT column."},
      {"SELECT a FROM @t WHERE a", quarn::ERROR_INVALID_SYNTAX_BOOLEAN_EXPECTED, "Syntax error. BOOLEAN value expected."},
      {"SELECT @i = a, b FROM @t", quarn::ERROR_INVALID_SYNTAX_SELECT_VARIABLE_COUNT_MISMATCH,
       "Syntax error. In a SELECT clause, each column must be assigned to a @variable."},
      {"SELECT q.a FROM (SELECT @i = a FROM @t) q", quarn::ERROR_INVALID_SYNTAX_SELECT_VARIABLE_NOT_STATEMENT_LEVEL,
       "Syntax error. Assignment to @variable in SELECT clause is only allowed at statement level."},
  };
  for (const Error_case& ec : cases) {
    SCOPED_TRACE(ec.sql);
    auto [st, err] = Statement(ec.sql);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, ec.id) << text(err);
    if (ec.text != nullptr) { EXPECT_EQ(text(err), ec.text); }
  }
}

}  // namespace

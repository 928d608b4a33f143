// INSERT, UPDATE, DELETE and TRUNCATE decoration over @t (key (a, b),
// unique c, index v) and a table variable with an IDENTITY column.
#include <gtest/gtest.h>

#include <string>

#include "deco/tests/query_fixture.h"
#include "quarn/messages.h"

namespace {

using deco_query_test::Opt_test;
using deco_query_test::text;
using quarn::Err;

using Dml_test = Opt_test;

// Prepended to the statements on @w. Positions count the hidden rowid as 0, so id is 1, x is 2 and
// y is 3, and a full base row has 4 slots.
constexpr const char* DECLARE_W = "DECLARE @w TABLE (id INT IDENTITY(1, 1), x VARCHAR(5) NULL, y INT NULL); ";

// Covers an INSERT without a column list, then one that names the IDENTITY column itself.
TEST_F(Dml_test, InsertValues) {
  {
    // The cast relies on the category given to Parse, which yields null when the batch has no
    // statement of that category; the assertion below then shows the parser's error.
    auto* t = static_cast<ast::Token_stmt_INSERT_INTO*>(
        Parse(std::string(DECLARE_W) + "INSERT INTO @w VALUES ('ab', 1), (DEFAULT, 2)", ast::TOK_STMT_INSERT_INTO));
    ASSERT_NE(t, nullptr) << text(parse_err_);
    Err e = d_->wacf_Token_stmt_INSERT_INTO(t);
    ASSERT_EQ(e, nullptr) << text(e);
    // Without a list: every column but rowid and the IDENTITY column.
    EXPECT_EQ(t->Ins_listcol, (std::vector<std::string>{"x", "y"}));
    // Position 0 (rowid) and 1 (id) are skipped, so the first value of each tuple goes to x at 2
    // and the second to y at 3.
    EXPECT_EQ(t->Ins_listcol_base_seqno, (std::vector<uint16_t>{2, 3}));
    EXPECT_FALSE(t->Ins_explicit_IDENTITY_provided);
    // The base row spans the whole table, rowid and id included, not just the two listed columns.
    EXPECT_EQ(t->Ins_base_row.size(), 4u);
    // DEFAULT became a NULL literal.
    ASSERT_NE(t->Ins_values_array[1][0], nullptr);
    // Row 1, column 0 is the DEFAULT of the second tuple, (DEFAULT, 2).
    EXPECT_TRUE(t->Ins_values_array[1][0]->Prim_dataslot->NULL_flag());
  }
  {
    auto* t = static_cast<ast::Token_stmt_INSERT_INTO*>(
        Parse(std::string(DECLARE_W) + "INSERT INTO @w (id, y) VALUES (5, 1)", ast::TOK_STMT_INSERT_INTO));
    ASSERT_NE(t, nullptr) << text(parse_err_);
    ASSERT_EQ(d_->wacf_Token_stmt_INSERT_INTO(t), nullptr);
    // Naming id in the list is what sets the flag; the first block, which leaves it out, expects
    // false.
    EXPECT_TRUE(t->Ins_explicit_IDENTITY_provided);
  }
}

// The list (y, x) reverses the table's order, so matching by list position shows: SELECT column 0
// (a) must land in base position 3 and column 1 (v) in base position 2.
TEST_F(Dml_test, InsertSelectUsesTheOutputSlotsOrFits) {
  auto* t = static_cast<ast::Token_stmt_INSERT_INTO*>(
      Parse(std::string(DECLARE_W) + "INSERT INTO @w (y, x) SELECT a, v FROM @t WHERE a = 1", ast::TOK_STMT_INSERT_INTO));
  ASSERT_NE(t, nullptr) << text(parse_err_);
  Err e = d_->wacf_Token_stmt_INSERT_INTO(t);
  ASSERT_EQ(e, nullptr) << text(e);
  auto* s = static_cast<ast::Xtable_select*>(t->Ins_xtable);
  // INT into INT: the base row reads the SELECT's slot; VARCHAR(10) into
  // VARCHAR(5): one fitting conversion.
  EXPECT_EQ(t->Ins_base_row[3], s->Sel_columns[0]->Col_expression->Prim_dataslot);
  ASSERT_EQ(t->Ins_conversion_tokens.size(), 1u);
  // The conversion writes straight into the slot that the base row holds for x, so running its
  // block fills the row without a further copy.
  EXPECT_EQ(t->Ins_conversion_tokens[0]->Prim_dataslot, t->Ins_base_row[2]);
  EXPECT_NE(t->Ins_conversion_basicblock, nullptr);
  // The optimizer ran over the source.
  EXPECT_EQ(Table_cursor(s, 0)->Lookup_type, csr::SC_LOOKUP_EQUALITY);
}

TEST_F(Dml_test, UpdateReadsWholeRowsAndKeepsTheRowid) {
  auto* t = static_cast<ast::Token_stmt_UPDATE*>(Parse("UPDATE @t SET v = 'q', d = d + 1 WHERE c = 3", ast::TOK_STMT_UPDATE));
  ASSERT_NE(t, nullptr) << text(parse_err_);
  Err e = d_->wacf_Token_stmt_UPDATE(t);
  ASSERT_EQ(e, nullptr) << text(e);
  csr::Cursor_table* c = t->Ud_target_table->Tbl_cursor;
  // An UPDATE builds a complete new row, so even columns the statement never mentions must be
  // read.
  for (size_t i = 0; i < c->Base_fields.size(); i++) EXPECT_NE(c->Base_fields[i], nullptr) << i;
  // One token per base position: rowid 0, a 1, b 2, c 3, v 4, d 5.
  ASSERT_EQ(t->Ud_insertion_base_tokens.size(), 6u);
  // rowid and the untouched columns are copied from the current row.
  EXPECT_EQ(t->Ud_insertion_base_tokens[0]->Prim_dataslot, c->Base_fields[0]);
  EXPECT_EQ(t->Ud_insertion_base_tokens[1]->Prim_dataslot, c->Base_fields[1]);
  // d = d + 1 is computed from the current row's d.
  EXPECT_EQ(t->Ud_insertion_base_tokens[5]->Prim_dataslot->Kind(), quarn::KIND_TMP);
  // v = 'q' needs no work per row; its token reads a read-only constant.
  EXPECT_EQ(t->Ud_insertion_base_tokens[4]->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
  // Only the index on v changes; the unique index on c is still a path.
  EXPECT_EQ(t->Ud_indexes_to_update.size(), 1u);
  EXPECT_EQ(t->Ud_indexes_to_update.count("ix_v"), 1u);
  // WHERE c = 3 fixes the only column of uq_c, and SET leaves c alone, so the lookup can go
  // through that index.
  EXPECT_EQ(c->Lookup_type, csr::SC_LOOKUP_EQUALITY);
  EXPECT_EQ(c->Index_to_use->Td_index_name, "uq_c");
  EXPECT_NE(t->Ud_basicblock, nullptr);
}

// Walking the index on c while changing c could meet a row again: c = 4 becomes 5, which moves
// ahead in the index and still satisfies c > 3. The scan avoids that.
TEST_F(Dml_test, UpdateNeverWalksAnIndexOnAChangedColumn) {
  auto* t = static_cast<ast::Token_stmt_UPDATE*>(Parse("UPDATE @t SET c = c + 1 WHERE c > 3", ast::TOK_STMT_UPDATE));
  ASSERT_NE(t, nullptr) << text(parse_err_);
  ASSERT_EQ(d_->wacf_Token_stmt_UPDATE(t), nullptr);
  csr::Cursor_table* c = t->Ud_target_table->Tbl_cursor;
  EXPECT_EQ(c->Lookup_type, csr::SC_LOOKUP_BASE_TABLE_SCAN);
  EXPECT_EQ(c->Index_to_use, nullptr);
  // The index is barred only as a path; its entries still have to follow the new values of c.
  EXPECT_EQ(t->Ud_indexes_to_update.count("uq_c"), 1u);
}

// The WHERE reads d alone. The other fields must be bound because removing a row from the base
// table and its indexes needs every key.
TEST_F(Dml_test, DeleteReadsEveryKey) {
  auto* t = static_cast<ast::Token_stmt_DELETE*>(Parse("DELETE FROM @t WHERE d = 1", ast::TOK_STMT_DELETE));
  ASSERT_NE(t, nullptr) << text(parse_err_);
  ASSERT_EQ(d_->wacf_Token_stmt_DELETE(t), nullptr);
  csr::Cursor_table* c = t->De_target_table->Tbl_cursor;
  // rowid (key of the index on v), a, b (base key), c (unique), v.
  for (size_t i : {0, 1, 2, 3, 4}) EXPECT_NE(c->Base_fields[i], nullptr) << i;
}

TEST_F(Dml_test, TruncateBindsTheTable) {
  // The parser names catalogue tables only; a table of the batch binds too.
  ASSERT_EQ(Parse("PRINT 1", ast::TOK_STMT_TRUNCATE_TABLE), nullptr);
  ast::Token_stmt_TRUNCATE_TABLE t;
  t.Tok_category = ast::TOK_STMT_TRUNCATE_TABLE;
  t.Tt_table_qname = quarn::Object_qname_t{"trashdb", "dbo", "@t", "@t"};
  ASSERT_EQ(d_->wacf_Token_stmt_TRUNCATE_TABLE(&t), nullptr);
  // Compared by address: the statement refers to the fixture's own table definition, not to a
  // copy.
  EXPECT_EQ(t.Tt_gtabledef, gtd_);
  // The same token is decorated again, now with a name that no table has.
  t.Tt_table_qname = quarn::Object_qname_t{"trashdb", "dbo", "@nope", "@nope"};
  Err e = d_->wacf_Token_stmt_TRUNCATE_TABLE(&t);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, 1513);
}

// One failing statement; cat selects both the statement Parse looks for and the decorator method
// that is run on it.
struct Dml_error {
  const char* sql;
  ast::Tok_category_t cat;
  quarn::Message_id_t id;
  // Null skips the comparison of the message text and checks the id alone.
  const char* text;
};

TEST_F(Dml_test, Errors) {
  const std::string w = DECLARE_W;
  const Dml_error cases[] = {
      {"INSERT INTO @t (a, b) VALUES (1, 2), (3)", ast::TOK_STMT_INSERT_INTO,
       quarn::ERROR_INVALID_SYNTAX_BAD_VALUES_LISTEXPR_COUNT_FOR_INSERT_INTO,
       "Syntax error. INSERT INTO has bad expression count in VALUES clause."},
      {"INSERT INTO @t (a, zz) VALUES (1, 2)", ast::TOK_STMT_INSERT_INTO, quarn::ERROR_MASTER_COLUMN_NAME_NOT_EXISTS,
       "Master db: column name \"zz\" does not exist."},
      {"INSERT INTO @t (a, b) SELECT a, b, c FROM @t", ast::TOK_STMT_INSERT_INTO,
       quarn::ERROR_INVALID_SYNTAX_BAD_SELECT_COL_COUNT_FOR_INSERT_INTO,
       "Syntax error. INSERT INTO has bad column count in SELECT clause."},
      {"UPDATE @t SET zz = 1", ast::TOK_STMT_UPDATE, quarn::ERROR_MASTER_COLUMN_NAME_NOT_EXISTS,
       "Master db: column name \"zz\" does not exist."},
      {"INSERT INTO @t (a, b) VALUES (CAST('2020-01-01' AS DATE), 2)", ast::TOK_STMT_INSERT_INTO, quarn::ERROR_INVALID_SYNTAX_CAST_NOT_ALLOWED,
       nullptr},
  };
  for (const Dml_error& ec : cases) {
    SCOPED_TRACE(ec.sql);
    ast::Token* t = Parse(ec.sql, ec.cat);
    // The parser's error counts only when no statement came back; otherwise the decorator's result
    // replaces it, so a case may fail at either stage.
    Err e = parse_err_;
    // Whatever is not an INSERT is cast to an UPDATE, so a case of another category needs its own
    // branch here.
    if (t != nullptr) e = ec.cat == ast::TOK_STMT_INSERT_INTO ? d_->wacf_Token_stmt_INSERT_INTO(static_cast<ast::Token_stmt_INSERT_INTO*>(t))
                                                : d_->wacf_Token_stmt_UPDATE(static_cast<ast::Token_stmt_UPDATE*>(t));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message_id, ec.id) << text(e);
    if (ec.text) { EXPECT_EQ(text(e), ec.text); }
    // A failed statement must also leave the stack of table expressions empty, or names in the
    // next one would be looked up in a stale scope.
    EXPECT_EQ(d_->Xtable_object_stack.Count(), 0u);
  }
}

}  // namespace

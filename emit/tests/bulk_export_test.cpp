// BULK EXPORT: its query decorated and optimised like a SELECT's, its one
// instruction (766) emitted after the code of its table expression, and,
// through the whole road of a batch, the stand-in executor's clear error
// while the real one is not built.  A stand-in installed here sees the
// operands of the emitted instruction and reads the rows of its cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/statements_admin.h"
#include "csr/csr.h"
#include "deco/tests/deco_test_util.h"
#include "emit/statements.h"
#include "stmt/stmt.h"
#include "stmt/tests/batch_fixture.h"
#include "vm/executors.h"

namespace {

using quarn::Err;
using stmt_test::Batch_result;
using stmt_test::Batch_session;

// What the stand-in saw of one instruction.
struct Seen {
  std::string kind;                // "table", "select" or "union"
  std::vector<std::string> types;  // of the exported row; "-" for an entry without slot
  std::vector<std::string> rows;   // the slots' texts, "|" between them
  std::string file;
  quarn::Bulk_export_params params;
  // The access path of the first table below the row source.
  csr::Sc_lookup_type_t lookup = csr::SC_LOOKUP_BASE_TABLE_SCAN;
};
std::vector<Seen> g_seen;

csr::Cursor_table* first_table(csr::Cursor* c) {
  if (auto* t = dynamic_cast<csr::Cursor_table*>(c)) return t;
  if (auto* s = dynamic_cast<csr::Cursor_select*>(c)) return s->From ? first_table(s->From->Root_curs) : nullptr;
  if (auto* j = dynamic_cast<csr::Cursor_join*>(c)) return first_table(j->Left);
  if (auto* u = dynamic_cast<csr::Cursor_union*>(c)) return first_table(u->List_cursors.at(0));
  return nullptr;
}

Err export_standin(quarn::Context& ctx, csr::Cursor* c, const std::string& file,
                   const quarn::Bulk_export_params& p) {
  Seen s;
  const quarn::Row* row = nullptr;
  if (auto* t = dynamic_cast<csr::Cursor_table*>(c)) {
    s.kind = "table", row = &t->Base_fields;
  } else if (auto* sel = dynamic_cast<csr::Cursor_select*>(c)) {
    s.kind = "select", row = &sel->Cols_dataslots;
  } else if (auto* u = dynamic_cast<csr::Cursor_union*>(c)) {
    s.kind = "union", row = &u->Equalized_dataslots;
  } else {
    return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED,
                            quarn::ERROR_BATCH_ABORT);
  }
  for (const quarn::IDataslot* slot : *row) s.types.push_back(slot ? deco_test::Type_text(slot) : "-");
  c->Reset();
  for (;;) {
    auto [state, err] = c->Next(ctx);
    if (err) return err;
    if (state == csr::CURS_RECORD_RESET) break;
    std::string line;
    for (const quarn::IDataslot* slot : *row) {
      if (slot == nullptr) continue;
      line += (line.empty() ? "" : "|") + (slot->NULL_flag() ? std::string("NULL") : slot->String());
    }
    s.rows.push_back(line);
  }
  s.file = file;
  s.params = p;
  csr::Cursor_table* t = first_table(c);
  if (t == nullptr) return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED,
                                            quarn::ERROR_BATCH_ABORT);
  s.lookup = t->Lookup_type;
  g_seen.push_back(std::move(s));
  return nullptr;
}

// A database with two tables, made once per test program.
void Make_tables() {
  static bool made = false;
  if (made) return;
  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE bedb").Error_text(), "");
  ASSERT_EQ(s.Run("CREATE TABLE bedb..be_t (id INT NOT NULL IDENTITY, a INT, v VARCHAR(5), d DATE, "
                  "n NUMERIC(10, 2));"
                  "CREATE TABLE bedb..be_k (k INT NOT NULL, w INT, CONSTRAINT pk PRIMARY KEY CLUSTERED (k));")
                .Error_text(),
            "");
  ASSERT_EQ(s.Run("INSERT INTO bedb..be_t (a, v, d, n) VALUES (1, 'x', '2024-01-31', 12.5), (2, NULL, NULL, -1),"
                  "(3, '', '2000-02-29', NULL);"
                  "INSERT INTO bedb..be_k VALUES (1, 10), (2, 20), (3, 30);")
                .Error_text(),
            "");
  made = true;
}

// The statement executors of the batch road, for one test; the previous
// ones are put back.
class Bulk_export : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vm::G_STATEMENT_EXECUTORS;
    stmt::Init_stmt();
    Make_tables();
    g_seen.clear();
  }
  void TearDown() override { vm::G_STATEMENT_EXECUTORS = saved_; }
  static void Install_standin() { vm::G_STATEMENT_EXECUTORS.BULK_EXPORT.Set(&export_standin); }
  vm::Statement_executors saved_;
};

TEST_F(Bulk_export, Without_executor_the_batch_ends_by_name_at_its_line) {
  for (const char* text : {"BULK EXPORT bedb..be_t TO 'f.txt'", "BULK EXPORT SELECT a + 1 FROM bedb..be_t TO 'f.txt'",
                           "BULK EXPORT SELECT 1 UNION ALL SELECT 2 TO 'f.txt'"}) {
    Batch_session s;
    Batch_result r = s.Run(std::string("PRINT 'before';\n  ") + text + ";\nPRINT 'after'");
    EXPECT_EQ(r.Prints(), std::vector<std::string>{"before"}) << text;
    ASSERT_NE(r.Error, nullptr) << text;
    EXPECT_EQ(r.Error->Message_id, quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED);
    EXPECT_NE(r.Error_text().find("(statement BULK_EXPORT cannot be executed yet)"), std::string::npos)
        << r.Error_text();
    EXPECT_EQ(r.Error->Batch_line_no, 2u) << text;
    EXPECT_EQ(r.Error->Batch_line_pos, 8u) << text << ": the position of EXPORT";
    EXPECT_FALSE(r.Session_ended) << text;
  }
}

TEST_F(Bulk_export, A_table_is_read_whole_but_its_rowid) {
  Install_standin();
  Batch_session s;
  Batch_result r = s.Run(
      "BULK EXPORT bedb..be_t TO ' out.txt ' WITH (CODEPAGE = 'ACP', FIELDTERMINATOR = '|', "
      "ROWTERMINATOR = '\\r\\n', DATE_FORMAT = 'dd/MM/yyyy')");
  EXPECT_EQ(r.Error_text(), "");
  ASSERT_EQ(g_seen.size(), 1u);
  const Seen& e = g_seen[0];
  EXPECT_EQ(e.kind, "table");
  EXPECT_EQ(e.types, (std::vector<std::string>{"-", "INT", "INT", "VARCHAR(5)", "DATE", "NUMERIC(10, 2)"}));
  ASSERT_EQ(e.rows.size(), 3u);
  EXPECT_EQ(e.rows[0].substr(0, 16), "INT: 1|INT: 1|VA") << e.rows[0] << ": the IDENTITY column is exported";
  EXPECT_NE(e.rows[1].find("|NULL|NULL|"), std::string::npos) << e.rows[1];
  EXPECT_EQ(e.file, "out.txt");
  EXPECT_EQ(e.params.Be_opt_codepage, "acp");
  EXPECT_EQ(e.params.Be_opt_fieldterminator, "|");
  EXPECT_EQ(e.params.Be_opt_rowterminator, "\n") << "a final CR LF arrives as LF";
  EXPECT_EQ(e.params.Be_opt_date_format, "dd/MM/yyyy");
  EXPECT_EQ(e.params.Be_opt_time_format, "HH:mm:ss.FFFFFFFFF");
  EXPECT_EQ(e.params.Be_opt_datetime_format, "yyyyMMdd HH:mm:ss.FFFFFFFFF");
}

TEST_F(Bulk_export, A_select_is_decorated_and_computed_like_a_query) {
  Install_standin();
  Batch_session s;
  Batch_result r = s.Run(
      "BULK EXPORT SELECT a * 2 AS twice, v + '!', CAST(d AS DATETIME), n FROM bedb..be_t WHERE a > 1 TO 'f'");
  EXPECT_EQ(r.Error_text(), "");
  ASSERT_EQ(g_seen.size(), 1u);
  const Seen& e = g_seen[0];
  EXPECT_EQ(e.kind, "select");
  EXPECT_EQ(e.types, (std::vector<std::string>{"INT", "VARCHAR(6)", "DATETIME", "NUMERIC(10, 2)"}));
  ASSERT_EQ(e.rows.size(), 2u);
  EXPECT_EQ(e.rows[0], "INT: 4|NULL|NULL|NUMERIC(10, 2): -1.00");
  EXPECT_EQ(e.rows[1].substr(0, 28), "INT: 6|VARCHAR(6): '!'|DATET") << e.rows[1];
  EXPECT_EQ(e.params.Be_opt_codepage, "utf8");
  EXPECT_EQ(e.params.Be_opt_fieldterminator, "\t");
  EXPECT_EQ(e.params.Be_opt_rowterminator, "\n");
  EXPECT_EQ(e.params.Be_opt_date_format, "yyyyMMdd");
}

TEST_F(Bulk_export, The_optimizer_chooses_the_access_path) {
  Install_standin();
  Batch_session s;
  Batch_result r = s.Run("BULK EXPORT SELECT w FROM bedb..be_k WHERE k = 2 TO 'f'");
  EXPECT_EQ(r.Error_text(), "");
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].rows, std::vector<std::string>{"INT: 20"});
  EXPECT_EQ(g_seen[0].lookup, csr::SC_LOOKUP_EQUALITY);
  // A plain table is scanned.
  Batch_session b;
  EXPECT_EQ(b.Run("BULK EXPORT bedb..be_k TO 'f'").Error_text(), "");
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].types, (std::vector<std::string>{"-", "INT", "INT"}));
  EXPECT_EQ(g_seen[1].rows.size(), 3u);
  EXPECT_EQ(g_seen[1].lookup, csr::SC_LOOKUP_BASE_TABLE_SCAN);
}

TEST_F(Bulk_export, A_union_hands_over_its_equalized_row) {
  Install_standin();
  Batch_session s;
  Batch_result r = s.Run("BULK EXPORT SELECT a FROM bedb..be_t WHERE a < 3 UNION ALL SELECT k FROM bedb..be_k TO 'u'");
  EXPECT_EQ(r.Error_text(), "");
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].kind, "union");
  EXPECT_EQ(g_seen[0].types, std::vector<std::string>{"INT"});
  EXPECT_EQ(g_seen[0].rows.size(), 5u);
}

TEST_F(Bulk_export, Decoration_errors_end_the_batch_at_the_statement) {
  Install_standin();
  struct Case {
    const char* text;
    std::string error;  // a prefix of Error_text()
  } cases[] = {
      {"PRINT 1;\nBULK EXPORT SELECT nosuch FROM bedb..be_t TO 'f'", "1333 "},
      {"PRINT 1;\nBULK EXPORT SELECT a FROM bedb..be_t WHERE a > RAND() TO 'f'", "1511 "},
      {"PRINT 1;\nBULK EXPORT SELECT a FROM bedb..be_t ORDER BY a TO 'f'", "1341 "},
      {"PRINT 1;\nBULK EXPORT bedb..nosuch TO 'f'", "1425 "},
  };
  for (const Case& c : cases) {
    Batch_session s;
    Batch_result r = s.Run(c.text);
    EXPECT_EQ(r.Error_text().substr(0, c.error.size()), c.error) << c.text << ": " << r.Error_text();
    EXPECT_EQ(r.Error ? r.Error->Batch_line_no : 0u, 2u) << c.text;
    EXPECT_TRUE(r.Prints().empty()) << "compile errors come before anything runs";
  }
  EXPECT_TRUE(g_seen.empty());
}

// The statement's block: the SELECT's code goes into its cursor's blocks,
// the block gets the one instruction, whose row source is that cursor.
TEST(Bulk_export_emission, One_instruction_after_the_query_code) {
  deco_test::Deco_fixture f(false);
  f.var("_@current_timestamp", quarn::DATETIME);  // a table variable's DEFAULT reads it
  ASSERT_EQ(f.d->Attach_batch("DECLARE @x TABLE (a INT, b VARCHAR(3)); PRINT 1;\n"
                              " BULK EXPORT SELECT a + 1, b FROM @x TO 'g.txt' WITH (TIME_FORMAT = 'HH')"),
            nullptr);
  Err perr = f.d->Parse_all_AST();
  ASSERT_EQ(perr, nullptr) << perr->Error_short();
  Err derr = f.d->Wacf_all_AST(f.d->Batch_ast_anchor);
  ASSERT_EQ(derr, nullptr) << derr->Error_short();
  Err eerr = emit::Check_statements_emittable(f.d->Batch_ast_anchor);
  ASSERT_EQ(eerr, nullptr) << eerr->Error_short();
  emit::Instr_walk_all_AST(f.d->LABELS, f.d->Batch_ast_anchor, f.d->Basicblock_first);
  ast::Token_stmt_BULK_EXPORT* be = nullptr;
  for (ast::Tokener t = f.d->Batch_ast_anchor; t; t = t->Next())
    if (t->Category() == ast::TOK_STMT_BULK_EXPORT) be = static_cast<ast::Token_stmt_BULK_EXPORT*>(t);
  ASSERT_NE(be, nullptr);
  // PRINT's instruction, then the export's (the batch's own closing code
  // may follow).
  const auto& code = f.d->Basicblock_first->Bb_instr3ac_list;
  ASSERT_GE(code.size(), 2u);
  EXPECT_EQ(code[0].Code, 715);
  const quarn::Instr3ac& i = code[1];
  EXPECT_EQ(i.Code, 766) << "nothing of the query in the statement's block";
  EXPECT_EQ(i.Batch_line_no, 2u);
  EXPECT_EQ(i.Batch_line_pos, 7u);
  auto* cursor = std::get<csr::Cursor*>(i.Arg0);
  EXPECT_EQ(cursor, be->Be_xtable->Cursor());
  auto* sel = dynamic_cast<csr::Cursor_select*>(cursor);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Cols_basicblock->Bb_instr3ac_list.size(), 1u) << "a + 1; b is a plain column";
  ASSERT_EQ(sel->Cols_dataslots.size(), 2u);
  EXPECT_EQ(deco_test::Type_text(sel->Cols_dataslots[0]), "INT");
  EXPECT_EQ(deco_test::Type_text(sel->Cols_dataslots[1]), "VARCHAR(3)");
  EXPECT_EQ(*std::get<quarn::Shared_value<std::string>>(i.Arg1), "g.txt");
  const auto& p = *std::get<quarn::Shared_value<quarn::Bulk_export_params>>(i.Arg2);
  EXPECT_EQ(p.Be_opt_time_format, "HH");
  EXPECT_EQ(p.Be_opt_date_format, "yyyyMMdd");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(i.Arg3));
}

}  // namespace

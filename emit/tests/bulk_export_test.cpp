// BULK EXPORT: its query decorated and optimised like a SELECT's, its one
// instruction (766) emitted after the code of its table expression, and
// its executor writing the file, through the whole road of a batch.  A
// stand-in executor installed by some tests sees the operands of the
// emitted instruction and reads the rows of its cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ast/statements_admin.h"
#include "csr/csr.h"
#include "deco/tests/deco_test_util.h"
#include "emit/statements.h"
#include "emit/tests/idle_conn.h"
#include "platform/files.h"
#include "quarn/sprintf.h"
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
  // Slots that are null are left out of these texts, though they appear as "-" in `types`.
  std::vector<std::string> rows;   // the slots' texts, "|" between them
  std::string file;
  quarn::Bulk_export_params params;
  // The access path of the first table below the row source.
  csr::Sc_lookup_type_t lookup = csr::SC_LOOKUP_BASE_TABLE_SCAN;
};
std::vector<Seen> g_seen;

// The options: code page, field and row terminators, the three patterns.
std::vector<std::string> Options(const quarn::Bulk_export_params& p) {
  return {p.Be_opt_codepage,    p.Be_opt_fieldterminator, p.Be_opt_rowterminator,
          p.Be_opt_date_format, p.Be_opt_time_format,     p.Be_opt_datetime_format};
}

// Follows the leftmost path down: a SELECT's FROM, a join's left side, a union's first member.
// Null for a SELECT without FROM and for any other kind of cursor.
csr::Cursor_table* first_table(csr::Cursor* c) {
  if (auto* t = dynamic_cast<csr::Cursor_table*>(c)) return t;
  if (auto* s = dynamic_cast<csr::Cursor_select*>(c)) return s->From ? first_table(s->From->Root_curs) : nullptr;
  if (auto* j = dynamic_cast<csr::Cursor_join*>(c)) return first_table(j->Left);
  if (auto* u = dynamic_cast<csr::Cursor_union*>(c)) return first_table(u->List_cursors.at(0));
  return nullptr;
}

// Takes the place of the real executor. It finds the exported row by the kind of cursor, notes the
// types of its slots, reads the cursor to its end and records the result. The record is stored as
// the last step, so an export that fails on the way leaves nothing in g_seen.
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
  // A table's row has an entry without a slot for its rowid; it is recorded as "-" so that its
  // place in the row stays visible.
  for (const quarn::IDataslot* slot : *row) s.types.push_back(slot ? deco_test::Type_text(slot) : "-");
  // The cursor is put at its start before the first Next.
  c->Reset();
  for (;;) {
    // The slots in `row` are the same objects for every record: each Next refills them, so their
    // texts must be taken before the next call. The error is looked at before the state.
    auto [state, err] = c->Next(ctx);
    if (err) return err;
    if (state == csr::CURS_RECORD_RESET) break;
    std::string line;
    for (const quarn::IDataslot* slot : *row) {
      if (slot == nullptr) continue;
      // The NULL flag is tested first and String() is called only for a value. The separator goes
      // in front of every text but the first.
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
  // Set only at the very end: a failed ASSERT_EQ returns from this function at once, and the flag
  // then stays false.
  static bool made = false;
  if (made) return;
  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE bedb").Error_text(), "");
  ASSERT_EQ(s.Run("CREATE TABLE bedb..be_t (id INT NOT NULL IDENTITY, a INT, v VARCHAR(5), d DATE, "
                  "n NUMERIC(10, 2));"
                  "CREATE TABLE bedb..be_k (k INT NOT NULL, w INT, CONSTRAINT pk PRIMARY KEY CLUSTERED (k));")
                .Error_text(),
            "");
  // The rows are chosen for their edges: a NULL text beside an empty one, a leap day, a negative
  // number and NULLs in the date and numeric columns. The IDENTITY column numbers them 1 to 3.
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
  // Replaces the BULK EXPORT executor alone; the other statements of a batch keep theirs.
  static void Install_standin() { vm::G_STATEMENT_EXECUTORS.BULK_EXPORT.Set(&export_standin); }
  // One batch run with the stand-in, which must see exactly one export.
  static Seen Seen_by_standin(const std::string& text) {
    Install_standin();
    g_seen.clear();
    Batch_session s;
    EXPECT_EQ(s.Run(text).Error_text(), "") << text;
    EXPECT_EQ(g_seen.size(), 1u) << text;
    // EXPECT_EQ does not stop the test, so an empty list is possible here. An empty Seen then
    // makes the caller's comparisons fail without an index out of range.
    return g_seen.empty() ? Seen{} : g_seen[0];
  }
  vm::Statement_executors saved_;
};

// ---- The executor: the file ----

std::string bulk_file(const std::string& name) {
  // A read error comes back as its text in angle brackets, so a comparison with the expected
  // content fails and shows the reason. An empty file gives the empty string.
  auto [text, err] = platform::Read_whole_file(stmt_test::Batch_instance::Get().Dir + "/bulkdir/" + name);
  return err ? "<" + err.Text() + ">" : text;
}

TEST_F(Bulk_export, Rows_become_lines_in_the_bulk_directory) {
  using namespace std::string_literals;
  struct Case {
    const char* text;
    const char* file;
    // A std::string built from `s` literals where the content holds a 0x00 byte; a plain literal
    // would be cut off at that byte.
    std::string content;
  } cases[] = {
      // The rowid is left out, the IDENTITY column written; NULL is an
      // empty field, the empty text the byte 0x00; the default patterns.
      // A tab in a date pattern (third case) is the user's choice: written.
      {"BULK EXPORT bedb..be_t TO 'all.txt'", "all.txt",
       "1\t1\tx\t20240131\t12.50\n2\t2\t\t\t-1.00\n3\t3\t\0\t20000229\t\n"s},
      {"BULK EXPORT SELECT d, a * 2, v FROM bedb..be_t WHERE a <> 2 TO ' sel.txt ' WITH (FIELDTERMINATOR = '||', "
       "ROWTERMINATOR = '\\r\\n', DATE_FORMAT = 'dd/MM/yyyy')",
       "sel.txt", "31/01/2024||2||x\n29/02/2000||6||\0\n"s},
      {"BULK EXPORT SELECT CAST(d AS DATETIME), CAST('13:05:09.25' AS TIME), 1.5E0, CAST(0x0aff AS VARBINARY(2)), "
       "CAST(1 AS BIT) FROM bedb..be_t WHERE a = 1 TO 'forms.txt' WITH (DATETIME_FORMAT = 'yyyy-MM-dd\tHH')",
       "forms.txt", "2024-01-31\t00\t13:05:09.25\t1.5e+00\t0x0aff\t1\n"},
      {"BULK EXPORT SELECT a FROM bedb..be_t WHERE a > 100 TO 'empty.txt'", "empty.txt", ""},
      {"BULK EXPORT SELECT a FROM bedb..be_t WHERE a = 1 UNION ALL SELECT k FROM bedb..be_k TO 'u.txt'", "u.txt",
       "1\n1\n2\n3\n"},
  };
  // In the second case a <> 2 leaves rows 1 and 3, so a * 2 gives 2 and 6. The blanks around its
  // file name are dropped, and its CR LF terminator is written as a bare LF.
  for (const Case& c : cases) {
    Batch_session s;
    Batch_result r = s.Run(c.text);
    EXPECT_EQ(r.Error_text(), "") << c.text;
    EXPECT_EQ(bulk_file(c.file), c.content) << c.text;
    // The number of rows is taken from the expected content: every row ends in one LF and no field
    // holds one.
    const int64_t lines = static_cast<int64_t>(std::count(c.content.begin(), c.content.end(), '\n'));
    // An export gives two outputs: the closing message, with the count right-aligned in 14 places,
    // and then the row count of the statement.
    ASSERT_EQ(r.Output.size(), 2u) << c.text;
    EXPECT_EQ(r.Output[0], quarn::Sprintf("MESSAGE records exported: %14d   in   : 0 seconds", lines));
    EXPECT_EQ(r.Output[1], quarn::Sprintf("COUNT %d", lines));
  }
}

TEST_F(Bulk_export, Progress_every_hundred_thousand_rows) {
  Batch_session s;
  // Builds one INSERT with the fifty values 0 to 49.
  std::string values = "INSERT INTO bedb..be_n VALUES (0)";
  for (int i = 1; i < 50; i++) values += ", (" + std::to_string(i) + ")";
  ASSERT_EQ(s.Run("CREATE TABLE bedb..be_n (n INT)").Error_text(), "");
  ASSERT_EQ(s.Run(values).Error_text(), "");
  // 50 x 50 x 50 rows.
  Batch_result r =
      s.Run("BULK EXPORT SELECT x.n * 2500 + y.n * 50 + z.n FROM bedb..be_n x, bedb..be_n y, bedb..be_n z TO 'n.txt'");
  // The exported expression takes each value from 0 to 124999 once; the largest is 49 * 2500 + 49
  // * 50 + 49 = 124999.
  EXPECT_EQ(r.Error_text(), "");
  ASSERT_EQ(r.Output.size(), 3u);
  // The first 50 characters end just after "rec/s: ". The rate that follows depends on the machine
  // and is not compared.
  EXPECT_EQ(r.Output[0].substr(0, 50), "MESSAGE records exported:         100000   rec/s: ");
  // The closing message counts all rows, not just the 25000 since the progress message. Its
  // elapsed time is cut off in the same way.
  EXPECT_EQ(r.Output[1].substr(0, 50), "MESSAGE records exported:         125000   in   : ");
  EXPECT_EQ(r.Output[2], "COUNT 125000");
  const std::string file = bulk_file("n.txt");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 125000);
  // The first lines count up by one, so the last table of the FROM list, z, varies fastest.
  EXPECT_EQ(file.substr(0, 6), "0\n1\n2\n");
}

TEST_F(Bulk_export, A_cancelled_session_ends_the_export) {
  Batch_session s;
  emit_test::Idle_conn conn;
  s.Ctx().Ctx_conn = &conn;
  // The cancel is set before the batch starts, so the result does not depend on timing.
  ASSERT_TRUE(s.Ctx().Set_cancel(quarn::CANCEL_EOF));
  Batch_result r = s.Run("BULK EXPORT bedb..be_k TO 'cancel.txt'");
  ASSERT_NE(r.Error, nullptr);
  EXPECT_EQ(r.Error->Message_id, quarn::ERROR_CANCEL_BY_EOF);
  // A cancel by end of connection ends the session as well, unlike the failed exports further
  // down, after which it goes on.
  EXPECT_TRUE(r.Session_ended);
  EXPECT_EQ(platform::Stat_kind(stmt_test::Batch_instance::Get().Dir + "/bulkdir/cancel.txt", false).first,
            platform::File_kind::NOT_FOUND)
      << "a cancelled export leaves no file";
  // `conn` was declared after `s` and is destroyed first; the session must not keep a pointer to
  // it.
  s.Ctx().Ctx_conn = nullptr;
}

TEST_F(Bulk_export, Row_count_and_nocount) {
  Batch_session s;
  Batch_result r = s.Run("SET NOCOUNT ON; BULK EXPORT bedb..be_k TO 'k.txt'; PRINT @@ROWCOUNT;");
  EXPECT_EQ(r.Error_text(), "");
  // NOCOUNT suppresses the COUNT line only. The closing message still appears and @@ROWCOUNT still
  // holds the 3 exported rows.
  EXPECT_EQ(r.Output, (std::vector<std::string>{"MESSAGE records exported:              3   in   : 0 seconds",
                                                "PRINT 3"}));
  EXPECT_EQ(bulk_file("k.txt"), "1\t10\n2\t20\n3\t30\n");
}

// A failed export leaves the file as it was: absent, or with the content
// of the last export that succeeded.
TEST_F(Bulk_export, Failures_leave_the_file_as_it_was) {
  using namespace std::string_literals;
  const std::string dir = stmt_test::Batch_instance::Get().Dir;
  // A marker in the `content` field for a file that must not exist. It differs from the empty
  // string, which would stand for an empty file.
  const std::string absent = "<absent>";
  struct Case {
    std::string text;
    std::string error;  // a prefix of Error_text()
    const char* file;   // nullptr: no file to look at
    // What the file must hold after the case, whether it failed or not. In the fourth case the
    // field 'a!' ends in the first character of the terminator "!\n" but does not contain all of
    // it, so it is accepted and the line becomes "a!!\n".
    std::string content;
  } cases[] = {
      {"BULK EXPORT SELECT 'a\tb' TO 'tab.txt'", "1514 BULK EXPORT failed because a text field contains the field "
                                                  "terminator characters. Row 1, column 1. @1:6", "tab.txt", absent},
      {"BULK EXPORT SELECT 'a\nb' TO 'lf.txt'", "1515 ", "lf.txt", absent},
      {"BULK EXPORT SELECT 'a' TO 'x.txt' WITH (ROWTERMINATOR = '!\\n', FIELDTERMINATOR = ',')", "", "x.txt",
       "a!\n"},
      {"BULK EXPORT SELECT 'a!' TO 'x.txt' WITH (ROWTERMINATOR = '!\\n', FIELDTERMINATOR = ',')", "", "x.txt",
       "a!!\n"},
      // An unknown code page, or a line the code page cannot hold, leaves
      // the file as the last export made it.
      {"BULK EXPORT bedb..be_k TO 'x.txt' WITH (CODEPAGE = 'xyz')", "1464 Encoding \"xyz\" not found.", "x.txt",
       "a!!\n"},
      {"BULK EXPORT SELECT v FROM bedb..be_t WHERE a = 1 UNION ALL SELECT 'é' UNION ALL SELECT 'a\xd0\x96' "
       "TO 'cp.txt' WITH (CODEPAGE = 'windows-1252')",
       "1490 BULK EXPORT error: ", "cp.txt", absent},
      {"BULK EXPORT SELECT 'é€' TO 'acp.txt' WITH (CODEPAGE = 'ACP')", "", "acp.txt", "\xe9\x80\n"},
      {"BULK EXPORT bedb..be_k TO '../data/k.txt'", "1517 ", nullptr, ""},
      {"BULK EXPORT bedb..be_k TO '" + dir + "/journals/k.txt'", "1517 ", nullptr, ""},
      {"BULK EXPORT bedb..be_k TO 'nodir/k.txt'", "1490 BULK EXPORT error: ", nullptr, ""},
  };
  // The cases run in order and share one directory. The fourth leaves "a!!\n" in x.txt, and the
  // fifth, refused for its code page, must find and leave exactly that.
  for (const Case& c : cases) {
    Batch_session s;
    Batch_result r = s.Run(c.text);
    EXPECT_EQ(r.Error_text().substr(0, c.error.size()), c.error) << c.text << ": " << r.Error_text();
    // An empty prefix matches any error text, so a case that should succeed needs this comparison
    // of the whole text.
    if (c.error.empty()) {
      EXPECT_EQ(r.Error_text(), "") << c.text;
    }
    if (c.file && c.content == absent) {
      EXPECT_EQ(platform::Stat_kind(dir + "/bulkdir/" + c.file, false).first, platform::File_kind::NOT_FOUND)
          << c.text;
    } else if (c.file) {
      EXPECT_EQ(bulk_file(c.file), c.content) << c.text;
    }
    // A failed export ends its batch but not the session.
    EXPECT_FALSE(r.Session_ended) << c.text;
  }
  // The place that '../data/k.txt' leads to from the bulk directory; the refusal must come before
  // anything is created there.
  EXPECT_EQ(platform::Stat_kind(dir + "/data/k.txt", false).first, platform::File_kind::NOT_FOUND);
}

// The file is written with the server's rights: only sa may place it
// outside the bulk directory, whatever way the name leads out.
TEST_F(Bulk_export, Only_sa_writes_outside_the_bulk_directory) {
  const std::string dir = stmt_test::Batch_instance::Get().Dir;
  // A sibling of the bulk directory. The link made below has its name inside the bulk directory
  // and its target here, so a look at the text of the path alone would not notice the way out.
  const std::string outside = dir + "/outside";
  ASSERT_FALSE(platform::Make_directory(outside, 0700));
  ASSERT_FALSE(platform::Make_symlink(outside, dir + "/bulkdir/out_link"));
  {
    Batch_session sa;
    ASSERT_EQ(sa.Run("CREATE LOGIN bex WITH PASSWORD = 'Secret-9', DEFAULT_DATABASE = bedb").Error_text(), "");
    // bex gets a user and SELECT on the table, so that the location of the file is the one thing
    // left for which its export can be refused.
    ASSERT_EQ(sa.Run("USE bedb; CREATE USER bex FOR LOGIN bex; GRANT SELECT ON be_k TO bex").Error_text(), "");
  }
  // The place the path ends in decides, not its spelling: "sub/../bex2.txt" and an absolute path
  // into the bulk directory are allowed, while a relative path, an absolute one and one through
  // the link are refused for leading outside.
  struct Case {
    std::string file;
    bool allowed;
  } cases[] = {
      {"bex.txt", true},
      {"sub/../bex2.txt", true},
      {"../outside/bex.txt", false},
      {outside + "/bex.txt", false},
      {"out_link/bex.txt", false},
      {dir + "/bulkdir/bex3.txt", true},
  };
  // Must exist before the loop, as the second case passes through it.
  ASSERT_FALSE(platform::Make_directory(dir + "/bulkdir/sub", 0700));
  for (const Case& c : cases) {
    // Logs in as bex; the sessions made without arguments in this test are those of sa.
    Batch_session s("bex", "Secret-9");
    Batch_result r = s.Run("BULK EXPORT bedb..be_k TO '" + c.file + "'");
    if (c.allowed) {
      EXPECT_EQ(r.Error_text(), "") << c.file;
    } else {
      EXPECT_EQ(r.Error_text().substr(0, 5), "1518 ") << c.file << ": " << r.Error_text();
      EXPECT_NE(r.Error_text().find("Path error: outside the bulk directory, sa only: "), std::string::npos)
          << r.Error_text();
    }
  }
  // The three refused names all lead to this one file, so a single look covers them.
  EXPECT_EQ(platform::Stat_kind(outside + "/bex.txt", false).first, platform::File_kind::NOT_FOUND);
  EXPECT_EQ(platform::Stat_kind(dir + "/bex.txt", false).first, platform::File_kind::NOT_FOUND);
  Batch_session sa;
  // The same directory is open to sa, which shows that the refusals above came from the login and
  // not from the directory.
  EXPECT_EQ(sa.Run("BULK EXPORT bedb..be_k TO '" + outside + "/sa.txt'").Error_text(), "");
  EXPECT_EQ(platform::Read_whole_file(outside + "/sa.txt").first, "1\t10\n2\t20\n3\t30\n");
}

TEST_F(Bulk_export, An_empty_bulk_directory_setting_refuses_relative_names) {
  // A reference to the running server's parameter, not a copy: clearing it changes the setting
  // that the batch below sees.
  std::string& dir = dict::MASTER.dm_SYSPARAMETERS.param_array[dict::PARAM_SERVER_BULK_DIR].Param_value_string;
  const std::string saved = dir;
  dir.clear();
  Batch_session s;
  Batch_result r = s.Run("BULK EXPORT bedb..be_k TO 'k.txt'");
  // Put back before the result is checked, so that the tests that follow find the directory again
  // even if this one fails.
  dir = saved;
  EXPECT_EQ(r.Error_text().substr(0, 5), "1472 ") << r.Error_text();
}

// ---- Decoration and emission, seen by a stand-in executor ----

TEST_F(Bulk_export, A_table_is_read_whole_but_its_rowid) {
  const Seen e = Seen_by_standin(
      "BULK EXPORT bedb..be_t TO ' out.txt ' WITH (CODEPAGE = 'ACP', FIELDTERMINATOR = '|', "
      "ROWTERMINATOR = '\\r\\n', DATE_FORMAT = 'dd/MM/yyyy')");
  EXPECT_EQ(e.kind, "table");
  // The leading "-" is the rowid's entry, which has no slot. The IDENTITY column follows it as an
  // ordinary INT.
  EXPECT_EQ(e.types, (std::vector<std::string>{"-", "INT", "INT", "VARCHAR(5)", "DATE", "NUMERIC(10, 2)"}));
  ASSERT_EQ(e.rows.size(), 3u);
  // The two INT texts are the IDENTITY value and column a, both 1 in the first row; the cut comes
  // just after the start of the VARCHAR's text.
  EXPECT_EQ(e.rows[0].substr(0, 16), "INT: 1|INT: 1|VA") << e.rows[0] << ": the IDENTITY column is exported";
  // In the second row v and d are NULL and stand side by side between a and n.
  EXPECT_NE(e.rows[1].find("|NULL|NULL|"), std::string::npos) << e.rows[1];
  // The name was written with blanks around it. In the options below, 'ACP' arrives in lower case,
  // and the patterns that were not given hold their defaults.
  EXPECT_EQ(e.file, "out.txt");
  // A final CR LF arrives as LF.
  EXPECT_EQ(Options(e.params), (std::vector<std::string>{"acp", "|", "\n", "dd/MM/yyyy", "HH:mm:ss.FFFFFFFFF",
                                                         "yyyyMMdd HH:mm:ss.FFFFFFFFF"}));
}

TEST_F(Bulk_export, A_select_is_decorated_and_computed_like_a_query) {
  const Seen e = Seen_by_standin(
      "BULK EXPORT SELECT a * 2 AS twice, v + '!', CAST(d AS DATETIME), n FROM bedb..be_t WHERE a > 1 TO 'f'");
  EXPECT_EQ(e.kind, "select");
  // The types are those of the computed columns: VARCHAR(5) plus one character gives VARCHAR(6).
  EXPECT_EQ(e.types, (std::vector<std::string>{"INT", "VARCHAR(6)", "DATETIME", "NUMERIC(10, 2)"}));
  ASSERT_EQ(e.rows.size(), 2u);
  // The row with a = 2: its v is NULL, so v + '!' is NULL too, and -1 shows the two decimals of
  // its column.
  EXPECT_EQ(e.rows[0], "INT: 4|NULL|NULL|NUMERIC(10, 2): -1.00");
  // In the row with a = 3, v is the empty text, not NULL, so the concatenation gives '!'.
  EXPECT_EQ(e.rows[1].substr(0, 28), "INT: 6|VARCHAR(6): '!'|DATET") << e.rows[1];
  EXPECT_EQ(Options(e.params), (std::vector<std::string>{"utf8", "\t", "\n", "yyyyMMdd", "HH:mm:ss.FFFFFFFFF",
                                                         "yyyyMMdd HH:mm:ss.FFFFFFFFF"}));
}

TEST_F(Bulk_export, The_optimizer_chooses_the_access_path) {
  // k is the clustered primary key, so the condition k = 2 can be answered by an equality lookup,
  // which reads the one row with w = 20.
  const Seen key = Seen_by_standin("BULK EXPORT SELECT w FROM bedb..be_k WHERE k = 2 TO 'f'");
  EXPECT_EQ(key.rows, std::vector<std::string>{"INT: 20"});
  EXPECT_EQ(key.lookup, csr::SC_LOOKUP_EQUALITY);
  // A plain table is scanned.
  const Seen scan = Seen_by_standin("BULK EXPORT bedb..be_k TO 'f'");
  EXPECT_EQ(scan.types, (std::vector<std::string>{"-", "INT", "INT"}));
  EXPECT_EQ(scan.rows.size(), 3u);
  EXPECT_EQ(scan.lookup, csr::SC_LOOKUP_BASE_TABLE_SCAN);
}

TEST_F(Bulk_export, A_union_hands_over_its_equalized_row) {
  const Seen e =
      Seen_by_standin("BULK EXPORT SELECT a FROM bedb..be_t WHERE a < 3 UNION ALL SELECT k FROM bedb..be_k TO 'u'");
  EXPECT_EQ(e.kind, "union");
  // The row handed over is the union's own, with one INT column, and not that of either member.
  EXPECT_EQ(e.types, std::vector<std::string>{"INT"});
  // Two rows of be_t have a < 3, and all three of be_k follow.
  EXPECT_EQ(e.rows.size(), 5u);
}

TEST_F(Bulk_export, Decoration_errors_end_the_batch_at_the_statement) {
  // Installed only to show that it is never called: g_seen must still be empty at the end.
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
  // This test runs no batch: it parses, decorates and emits directly and then looks at the blocks,
  // so it needs neither the executors nor the tables of the fixture.
  deco_test::Deco_fixture f(false);
  f.var("_@current_timestamp", quarn::DATETIME);  // a table variable's DEFAULT reads it
  ASSERT_EQ(f.d->Attach_batch("DECLARE @x TABLE (a INT, b VARCHAR(3)); PRINT 1;\n"
                              " BULK EXPORT SELECT a + 1, b FROM @x TO 'g.txt' WITH (TIME_FORMAT = 'HH')"),
            nullptr);
  Err perr = f.d->Parse_all_AST();
  ASSERT_EQ(perr, nullptr) << perr->Error_short();
  // The steps depend on each other: decoration makes the cursors and blocks for the parsed nodes,
  // and emission fills them. Each must succeed before the next one starts.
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
  // PRINT's instruction comes first because the DECLARE in front of it emits nothing into the
  // block.
  EXPECT_EQ(code[0].Code, 715);
  const quarn::Instr3ac& i = code[1];
  EXPECT_EQ(i.Code, 766) << "nothing of the query in the statement's block";
  EXPECT_EQ(i.Batch_line_no, 2u);
  // The second line begins with a blank, so BULK starts at 2 and EXPORT at 7: the instruction
  // carries the position of the second word.
  EXPECT_EQ(i.Batch_line_pos, 7u);
  // std::get throws if the operand holds another type, so this also checks the kind of the first
  // operand.
  auto* cursor = std::get<csr::Cursor*>(i.Arg0);
  EXPECT_EQ(cursor, be->Be_xtable->Cursor());
  auto* sel = dynamic_cast<csr::Cursor_select*>(cursor);
  ASSERT_NE(sel, nullptr);
  // The code of the projection lies in the cursor's own block, which is run for each row.
  EXPECT_EQ(sel->Cols_basicblock->Bb_instr3ac_list.size(), 1u) << "a + 1; b is a plain column";
  ASSERT_EQ(sel->Cols_dataslots.size(), 2u);
  EXPECT_EQ(deco_test::Type_text(sel->Cols_dataslots[0]), "INT");
  EXPECT_EQ(deco_test::Type_text(sel->Cols_dataslots[1]), "VARCHAR(3)");
  EXPECT_EQ(*std::get<quarn::Shared_value<std::string>>(i.Arg1), "g.txt");
  EXPECT_EQ(Options(*std::get<quarn::Shared_value<quarn::Bulk_export_params>>(i.Arg2)),
            (std::vector<std::string>{"utf8", "\t", "\n", "yyyyMMdd", "HH", "yyyyMMdd HH:mm:ss.FFFFFFFFF"}));
  // The instruction has three operands, the cursor, the file name and the options; the fourth
  // stays unset.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(i.Arg3));
}

}  // namespace

// SHOW, BULK INSERT, BULK EXPORT, BACKUP, RESTORE and DUMP: each
// statement's node, its lock registrations and its errors with their
// exact texts.
#include <gtest/gtest.h>

#include "ast/statements_admin.h"
#include "ast/tests/ddl_print.h"
#include "ast/tests/query_print.h"
#include "quarn/text_template.h"

namespace ast_test {
namespace {

// Starts with a space so that options can be appended one after another. An option that is off
// leaves no text, so an expected string without the word also checks that the option was not set.
std::string Flag(bool b, const char* name) { return b ? std::string(" ") + name : ""; }

// Escapes the control bytes of a terminator: \t, \n, \r, \xNN.
std::string Esc(const std::string& s) {
  std::string r;
  // The bytes are read as unsigned because a plain char may be signed. 0xc3 would then be
  // negative, pass the test for less than 0x20 and be printed as a negative int instead of c3.
  for (unsigned char c : s) {
    if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else if (c < 0x20 || c >= 0x7f) r += quarn::Sprintf("\\x%02x", static_cast<int>(c));
    else r.push_back(static_cast<char>(c));
  }
  return r;
}

// Turns one node into a text that a case can compare whole. The category picks the cast, so each
// case must name the node type that carries that category. Categories without a case go to
// Print_stmt; the "~" that follows a BACKUP, RESTORE, DUMP or BULK statement in the expected texts
// is such a further node of the chain.
std::string Describe(const Token* t) {
  switch (t->Category()) {
    case TOK_STMT_SHOW_COLLATIONS: return "SHOW COLLATIONS";
    case TOK_STMT_SHOW_LANGUAGES: return "SHOW LANGUAGES";
    case TOK_STMT_SHOW_LOCKS: return "SHOW LOCKS";
    case TOK_STMT_SHOW_WORKERS: return "SHOW WORKERS";
    // Prints the names held by the operands, not values. The expected _@system_user_name and its
    // neighbours show which system variable the parser bound to each place.
    case TOK_STMT_SHOW_INFO: {
      auto* s = static_cast<const Token_stmt_SHOW_INFO*>(t);
      return "SHOW INFO " + s->Shinf_server_default_collation + " " + s->Shinf_login->Prim_name + "," +
             s->Shinf_current_user->Prim_name + "," + s->Shinf_current_database->Prim_name + "," +
             s->Shinf_current_schema->Prim_name + "," + s->Shinf_current_language->Prim_name;
    }
    // The db, sch and obj labels are printed even when their names are empty, so a case can tell
    // "no database" from "current database". The pattern depends on Sh_LIKE and not on its own
    // length, so an empty pattern would still show as " like=".
    case TOK_STMT_SHOW: {
      auto* s = static_cast<const Token_stmt_SHOW*>(t);
      return quarn::Sprintf("SHOW %d %s", static_cast<int>(s->Sh_instruction_code), quarn::String(s->Sh_output_type)) +
             Flag(s->Sh_template != nullptr, "tmpl") + Flag(s->Sh_option_ALL, "all") +
             Flag(s->Sh_option_PERM, "perm") + " db=" + s->Sh_database_name + " sch=" + s->Sh_schema_name +
             " obj=" + s->Sh_object_name + (s->Sh_LIKE ? " like=" + s->Sh_LIKE_pattern : "") +
             Flag(s->Sh_flag_unique, "unique");
    }
    case TOK_STMT_BACKUP: {
      auto* b = static_cast<const Token_stmt_BACKUP*>(t);
      return "BACKUP " + b->Bk_database_name + " '" + b->Bk_filename + "' " + b->Bk_server_default_collation;
    }
    case TOK_STMT_RESTORE: {
      auto* r = static_cast<const Token_stmt_RESTORE*>(t);
      return "RESTORE " + r->Rt_database_name + " '" + r->Rt_filename + "'" + Flag(r->Rt_option_replace, "replace") +
             Flag(r->Rt_option_no_user, "no_user") + Flag(r->Rt_option_verbose, "verbose");
    }
    case TOK_STMT_DUMP: {
      auto* d = static_cast<const Token_stmt_DUMP*>(t);
      return quarn::Sprintf("DUMP %d db=", static_cast<int>(d->Dp_instruction_code)) + d->Dp_database_name + " '" +
             d->Dp_filename + "'" + Flag(d->Dp_option_DDL_ONLY, "ddl_only");
    }
    // The terminators are shown after decoding and then escaped again by Esc, so the text tells
    // which bytes the node holds and not how the statement spelled them. Without FIRSTROW and
    // LASTROW the row range prints as 1-0, so a last row of 0 is what the node holds when no
    // LASTROW was given.
    case TOK_STMT_BULK_INSERT: {
      auto* b = static_cast<const Token_stmt_BULK_INSERT*>(t);
      return "BULK INSERT " + b->Bi_table_qname.String() + " '" + b->Bi_filename + "' cp=" + b->Bi_opt_codepage +
             " ft=" + Esc(b->Bi_opt_fieldterminator) + " rt=" + Esc(b->Bi_opt_rowterminator) +
             quarn::Sprintf(" rows=%d-%d", static_cast<int64_t>(b->Bi_opt_firstrow),
                            static_cast<int64_t>(b->Bi_opt_lastrow)) +
             Flag(b->Bi_opt_keepidentity, "keepid") + Flag(b->Bi_opt_newidentity, "newid") +
             Flag(b->Bi_opt_rtrim, "rtrim");
    }
    case TOK_STMT_BULK_EXPORT: {
      auto* b = static_cast<const Token_stmt_BULK_EXPORT*>(t);
      return "BULK EXPORT " + Print_x(b->Be_xtable) + " '" + b->Be_filename + "' cp=" + b->Be_opt_codepage +
             " ft=" + Esc(b->Be_opt_fieldterminator) + " rt=" + Esc(b->Be_opt_rowterminator) + " fmt=" +
             b->Be_opt_date_format + "|" + b->Be_opt_time_format + "|" + b->Be_opt_datetime_format;
    }
    default: return Print_stmt(t);
  }
}

// Runs a text through the parser of Ddl_batch and reduces the outcome to one string, so that
// success and failure are compared in the same way. The tests use a new Batch for each text; nodes
// and lock registrations then belong to that text alone.
struct Batch : Ddl_batch {
  std::string Run(const std::string& text) {
    if (quarn::Err err = p->Attach_batch(text)) return "attach error";
    // A failure returns at once with number, line, column and message, as in "error 1192 @1:11:
    // ...". Statements parsed before the bad one are not shown in that case.
    if (quarn::Err err = p->Parse_all_AST()) {
      return quarn::Sprintf("error %d @%d:%d: %s", static_cast<uint32_t>(err->Message_id), err->Batch_line_no,
                            err->Batch_line_pos, err->Error_short());
    }
    std::string s;
    // The nodes are walked in batch order and joined by "; ", with the separator placed before
    // every node but the first.
    for (const Token* t = p->Batch_ast_anchor; t != nullptr; t = t->Next()) s += (s.empty() ? "" : "; ") + Describe(t);
    return s;
  }
};

// One statement text with its expected outcome, which is either the Describe texts or an error in
// the format of Batch::Run.
struct Case {
  std::string text;
  std::string want;
  // Null means that the locks are not checked, while "" demands that none were registered. Entries
  // read kind:name/lock/rights, so db:sales/2/16 is a lock request of 2 on sales with the rights
  // value 16.
  const char* locks = nullptr;
};

// Each case gets its own Batch, so neither an error nor a registered lock can leak into the next
// one. The statement text is added to a failed check because the line number is the same for every
// case.
void Run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Batch b;
    b.p->parser_current_default_schema = "dbo";
    EXPECT_EQ(b.Run(c.text), c.want) << c.text;
    if (c.locks != nullptr) {
      EXPECT_EQ(b.Locks(), c.locks) << c.text;
    }
  }
}

// The object word is accepted in several lengths and in either letter case: COLL, collation and
// COLLATIONS give the same node. Statements may follow each other with or without a semicolon.
TEST(Show, FixedForms) {
  const std::string info =
      "SHOW INFO en_cs_as _@system_user_name,_@current_user_name,_@current_db_name,_@current_schema_name,"
      "_@current_language";
  Run_cases({
      {"SHOW INFO", info, ""},
      {"show i", info},
      {"SHOW Info;", info},
      {"SHOW COLL", "SHOW COLLATIONS"},
      {"SHOW collation", "SHOW COLLATIONS"},
      {"SHOW COLLATIONS", "SHOW COLLATIONS"},
      {"SHOW lang; SHOW LANGUAGE; SHOW languages", "SHOW LANGUAGES; SHOW LANGUAGES; SHOW LANGUAGES"},
      {"SHOW LOCK SHOW LOCKS", "SHOW LOCKS; SHOW LOCKS"},
      {"SHOW worker; show WORKERS", "SHOW WORKERS; SHOW WORKERS"},
      // The statement ends after its word; the dispatcher refuses the rest.
      {"SHOW INFO extra", "error 1192 @1:11: Syntax error. Statement expected."},
  });
}

// A table name alone selects SQL output, while a list, a LIKE, PERM or ALL gives NORMAL. ALL also
// leaves database and schema empty. A lone "t" is read as the kind of object, not as a table
// called t. Names and patterns are lowered, so 'AB%' becomes ab%. Of several output words the last
// one counts: SQL ID NORMAL ends as NORMAL.
TEST(Show, GeneralForm) {
  Run_cases({
      {"SHOW TABLES", "SHOW 777 NORMAL db=mydb sch=dbo obj=", ""},
      {"SHOW t", "SHOW 777 NORMAL db=mydb sch=dbo obj="},
      {"SHOW TABLE t", "SHOW 777 SQL db=mydb sch=dbo obj=t"},
      {"SHOW TABLE db2.s.T", "SHOW 777 SQL db=db2 sch=s obj=t"},
      {"SHOW ID TABLE t", "SHOW 777 ID db=mydb sch=dbo obj=t"},
      {"SHOW PERM TABLE t", "SHOW 777 NORMAL perm db=mydb sch=dbo obj=t"},
      {"SHOW ALL TABLE t", "SHOW 777 NORMAL all db= sch= obj=t"},
      {"SHOW ALL TABLES", "SHOW 777 NORMAL all db= sch= obj="},
      {"SHOW TABLE t -", "SHOW 777 SQL db=mydb sch=dbo obj=t unique"},
      {"SHOW TABLE LIKE 'AB%'", "SHOW 777 NORMAL db=mydb sch=dbo obj= like=ab%"},
      {"SHOW TABLE 'AB%'", "SHOW 777 NORMAL db=mydb sch=dbo obj= like=ab%"},
      {"SHOW TABLE LIKE x", "error 1255 @1:17: Syntax error. Literal string expected."},
      {"SHOW DATABASE sales", "SHOW 778 NORMAL db=sales sch= obj="},
      {"SHOW DBS", "SHOW 778 NORMAL db= sch= obj="},
      {"SHOW PERM d", "SHOW 778 NORMAL perm db= sch= obj="},
      {"SHOW LOGINS LIKE 'S%'", "SHOW 779 NORMAL db= sch= obj= like=s%"},
      {"SHOW login sa", "SHOW 779 NORMAL db= sch= obj=sa"},
      {"SHOW params server_workers_max", "SHOW 780 NORMAL db= sch= obj=server_workers_max"},
      {"SHOW USERS", "SHOW 781 NORMAL db=mydb sch= obj="},
      {"SHOW ALL USERS", "SHOW 781 NORMAL all db= sch= obj="},
      {"SHOW ROLE r1", "SHOW 782 NORMAL db=mydb sch= obj=r1"},
      {"SHOW SQL ID NORMAL roles", "SHOW 782 NORMAL db=mydb sch= obj="},
      // A LIKE after a name is not part of the statement.
      {"SHOW LOGIN sa LIKE 'x'", "error 1192 @1:15: Syntax error. Statement expected."},
  });
}

// The column is that of the token where the parser stopped, or one past the end when the text ran
// out: SHOW PERM has 9 characters and fails at column 10. The clash of ALL with SQL is reported at
// the word after both, here column 14, so their order does not matter.
TEST(Show, Errors) {
  Run_cases({
      {"SHOW VIEWS", "error 1217 @1:6: Syntax error. SHOW object type is unknown."},
      {"SHOW PERM", "error 1217 @1:10: Syntax error. SHOW object type is unknown."},
      {"SHOW NORMAL", "error 1217 @1:12: Syntax error. SHOW object type is unknown."},
      {"SHOW SQL ALL TABLES", "error 1219 @1:14: Syntax error. SHOW ALL is not compatible with SQL output mode."},
      {"SHOW ALL SQL TABLES", "error 1219 @1:14: Syntax error. SHOW ALL is not compatible with SQL output mode."},
      {"SHOW TEMPLATE 'x' TABLES", "error 1263 @1:15: Syntax error. Equal '=' symbol expected."},
      {"SHOW TEMPLATE = x TABLES", "error 1255 @1:17: Syntax error. Literal string expected."},
      {"SHOW TABLE a.b.c.d", "error 1229 @1:18: Syntax error. Object name has too many parts."},
  });
}

TEST(Show, Template) {
  Batch b;
  EXPECT_EQ(b.Run("SHOW TEMPLATE = '{{.name}} ({{join .cols \", \"}})' TABLES"),
            "SHOW 777 TEMPLATE tmpl db=mydb sch=dbo obj=");
  auto* s = b.First<Token_stmt_SHOW>();
  ASSERT_NE(s->Sh_template, nullptr);
  // A record maps each key to a string or to a list of strings; join needs the list, and gives "a,
  // b" here.
  quarn::Template_record item{{"name", std::string("t")}, {"cols", std::vector<std::string>{"a", "b"}}};
  EXPECT_EQ(s->Sh_template->Execute(item).first, "t (a, b)");
  // A key the item lacks is an error, not an empty text.
  auto [text, msg] = s->Sh_template->Execute({{"name", std::string("t")}});
  // The name and the opening parenthesis come before the missing key in the template, yet the text
  // is empty: a failed Execute hands back no partial output.
  EXPECT_EQ(text, "");
  EXPECT_EQ(msg, "template: template:1: map has no entry for key \"cols\"");

  // The template is compiled before the kind is read; a later output word
  // keeps it.
  // The form the server's own messages suggest.
  Batch c;
  // This is an ASSERT because the code below dereferences the node and its template, which exist
  // only if the parse succeeded.
  ASSERT_EQ(c.Run("SHOW TEMPLATE = '{{if eq .default_database_name \"d\"}}ALTER LOGIN [{{.login_name}}];{{else}}-"
                  "{{end}}' LOGINS"),
            "SHOW 779 TEMPLATE tmpl db= sch= obj=");
  const auto& tm = *c.First<Token_stmt_SHOW>()->Sh_template;
  // The same compiled template is executed twice with different records. "d" equals the literal in
  // the eq test and takes the first branch; "e" takes the else branch and gives "-".
  EXPECT_EQ(tm.Execute({{"default_database_name", std::string("d")}, {"login_name", std::string("fay")}}).first,
            "ALTER LOGIN [fay];");
  EXPECT_EQ(tm.Execute({{"default_database_name", std::string("e")}, {"login_name", std::string("fay")}}).first,
            "-");
  // Each text breaks one rule: an if without its end, an end without an if, a second else, eq with
  // one operand, a field path ending in a dot, an open string, and a field followed by an
  // argument. Refusal shows as a null first member of the returned pair.
  for (const char* bad : {"{{if .a}}x", "{{end}}", "{{if .a}}{{else}}{{else}}{{end}}", "{{eq .a}}", "{{.a.}}",
                          "{{\"x}}", "{{.a .b}}"}) {
    EXPECT_EQ(quarn::Compile_text_template("template", bad).first, nullptr) << bad;
  }
  // Nesting is bounded: a deep text is refused, not a stack overflow.
  std::string deep, ok;
  // None of these blocks is closed, yet the expected message is about depth and not about a
  // missing end. The limit therefore has to act while the parser is going down, before it reaches
  // the end of the text.
  for (int i = 0; i < 100000; i++) deep += "{{if .a}}";
  EXPECT_EQ(quarn::Compile_text_template("template", deep).second, "template: template:1: {{if}} nested too deeply");
  // Builds the text from the inside out. Each pass wraps the previous text in one more if and puts
  // an x after it, so 50 passes give 50 levels and, when .a is set, exactly 50 x characters. This
  // depth has to stay within the limit.
  for (int i = 0; i < 50; i++) ok = "{{if .a}}" + ok + "x{{end}}";
  auto [tm50, m50] = quarn::Compile_text_template("template", ok);
  ASSERT_NE(tm50, nullptr) << m50;
  EXPECT_EQ(tm50->Execute({{"a", std::string("1")}}).first, std::string(50, 'x'));
  // VIEWS alone would give error 1217, but the broken template is reported first. The column is
  // that of the word after the literal: the literal fills columns 17 to 25 in the first case, and
  // VIEWS starts at 27.
  Run_cases({
      {"SHOW TEMPLATE = '{{.name' VIEWS", "error 1218 @1:27: Syntax error. SHOW template: template:1: unclosed action"},
      {"SHOW TEMPLATE = '{{upper .name}}' t",
       "error 1218 @1:35: Syntax error. SHOW template: template:1: function \"upper\" not defined"},
      {"SHOW TEMPLATE = '{{.name}}' SQL TABLES", "SHOW 777 SQL tmpl db=mydb sch=dbo obj="},
  });
}

// File names are trimmed before the test for empty, and the trimming covers the no-break space (c2
// a0) and the ideographic space (e3 80 80) in UTF-8. Database names are not looked up here, so an
// unknown "sales" parses. Several BACKUP and RESTORE statements may share a batch, but not with an
// earlier CREATE DATABASE. The WITH list of RESTORE takes no parentheses, and a repeated option is
// accepted.
TEST(Backup, BackupAndRestore) {
  Run_cases({
      {"BACKUP DATABASE sales TO DISK = '  sales.bak  '", "BACKUP sales 'sales.bak' en_cs_as; ~", "db:sales/2/16"},
      {"BACKUP DATABASE sales TO DISK = '   '", "error 1516 @1:38: File name cannot be empty string."},
      {"BACKUP DATABASE sales TO DISK = '\xe3\x80\x80x\xc2\xa0'", "BACKUP sales 'x' en_cs_as; ~"},
      {"BACKUP DATABASE sales TO 'x'", "error 1273 @1:26: Syntax error. DISK keyword expected."},
      {"BACKUP sales", "error 1272 @1:8: Syntax error. DATABASE keyword expected."},
      {"BACKUP DATABASE sales DISK", "error 1236 @1:23: Syntax error. TO keyword expected."},
      {"BACKUP DATABASE sales TO DISK 'x'", "error 1263 @1:31: Syntax error. Equal '=' symbol expected."},
      {"BACKUP DATABASE sales TO DISK = 1", "error 1255 @1:33: Syntax error. Literal string expected."},
      {"BACKUP DATABASE a TO DISK = 'a'; BACKUP DATABASE b TO DISK = 'b' RESTORE DATABASE c FROM DISK = 'c'",
       "BACKUP a 'a' en_cs_as; ~; BACKUP b 'b' en_cs_as; ~; RESTORE c 'c'; ~",
       "db:a/2/16 db:b/2/16 db:c/2/16"},
      {"CREATE DATABASE x BACKUP DATABASE a TO DISK = 'a'",
       "error 1504 @1:19: BACKUP DATABASE is not compatible with one or many previous statement(s) in the batch."},
      {"RESTORE DATABASE sales FROM DISK = 'sales.bak' WITH REPLACE, VERBOSE",
       "RESTORE sales 'sales.bak' replace verbose; ~", "db:sales/2/16"},
      {"RESTORE DATABASE s FROM DISK = 'f' WITH no_user, NO_USER", "RESTORE s 'f' no_user; ~"},
      {"RESTORE DATABASE s FROM DISK = 'f' WITH (REPLACE)", "error 1254 @1:41: Syntax error. Identifier expected."},
      {"RESTORE DATABASE s FROM DISK = 'f' WITH FOO", "error 1248 @1:44: Syntax error. Option \"foo\" is unknown."},
      {"RESTORE DATABASE s TO DISK = 'f'", "error 1240 @1:20: Syntax error. FROM keyword expected."},
  });
}

// PARAMETERS and LOGINS concern no database, so the name stays empty and no lock is registered.
// For DATABASE the options stand before TO, and a missing DDL_ONLY is reported as soon as TO is
// met, at column 21. The database name is looked up only after the file name has been read: column
// 48 is the end of that text.
TEST(Backup, Dump) {
  Run_cases({
      {"DUMP PARAMETERS TO 'params.sql'", "DUMP 785 db= 'params.sql'; ~", ""},
      {"DUMP LOGINS TO ' logins.sql'", "DUMP 786 db= 'logins.sql'; ~", ""},
      {"DUMP DATABASE sales TO 'sales.sql'",
       "error 1497 @1:21: DUMP DATABASE must have WITH DDL_ONLY option for the moment. DUMP DATABASE without this "
       "option is not implemented yet."},
      {"DUMP DATABASE sales WITH (DDL_ONLY)", "error 1248 @1:26: Syntax error. Option \"(\" is unknown."},
      {"DUMP DATABASE sales WITH DDL_ONLY, x", "error 1248 @1:36: Syntax error. Option \"x\" is unknown."},
      {"DUMP TABLES", "error 1220 @1:6: Syntax error. DUMP object type is unknown."},
      {"DUMP PARAMETERS", "error 1236 @1:16: Syntax error. TO keyword expected."},
      {"DUMP LOGINS TO ''", "error 1516 @1:18: File name cannot be empty string."},
      {"DUMP DATABASE nosuchdb WITH DDL_ONLY TO 'x.sql'",
       "error 1420 @1:48: Master db: database name \"nosuchdb\" does not exist."},
      // DUMP has no compatibility bit.
      {"PRINT 1; DUMP LOGINS TO 'l.sql'", "PRINT(1); DUMP 786 db= 'l.sql'; ~"},
  });
}

// Extends the catalogue of Query_catalogue with the entries keyed by id, which are needed to go
// from a database to its tables and from a table to its schema. TearDown takes the same entries
// out again, so other tests do not see them.
class Files : public Query_catalogue {
 protected:
  // The base SetUp has to run first, because the loop below walks the name_map and finds the
  // tables that are already there.
  void SetUp() override {
    Query_catalogue::SetUp();
    // The table list of a database comes from the id maps.
    for (int64_t dbid = 901; dbid <= 903; dbid++) {
      auto d = std::make_shared<dict::Sysdatabase>();
      d->Db_dbid = dbid;
      d->Db_name = dbid == 901 ? "mydb" : dbid == 902 ? "db2" : "trashdb";
      dm().dm_SYSDATABASES.dbid_map[dbid] = d;
      // Every database gets a schema "dbo" under id 1. The tables below are given Gschid 1, so the
      // key {901, 1} leads from them to this entry.
      auto sch = std::make_shared<dict::Sysschema>();
      sch->Sch_dbid = dbid;
      sch->Sch_name = "dbo";
      dm().dm_SYSSCHEMAS.schid_map[dict::Sysschema_schidkey_t{dbid, 1}] = sch;
    }
    // Only the tables of database 901 (mydb) get an id. The list grows with each one, so the ids
    // run 5000, 5001, 5002 without duplicates. Tables of other databases stay out of gtblid_map.
    for (auto& [k, g] : dm().dm_SYSTABLES.name_map) {
      if (g->Gdbid == 901) {
        g->Gtblid = 5000 + static_cast<int64_t>(listed_.size());
        g->Gschid = 1;
        dm().dm_SYSTABLES.gtblid_map[g->Gtblid] = g;
        listed_.push_back(g->Gtblid);
      }
    }
  }
  // Undoes SetUp in reverse: the additions go first and the base catalogue last.
  void TearDown() override {
    for (int64_t id : listed_) dm().dm_SYSTABLES.gtblid_map.erase(id);
    for (int64_t dbid = 901; dbid <= 903; dbid++) {
      dm().dm_SYSDATABASES.dbid_map.erase(dbid);
      dm().dm_SYSSCHEMAS.schid_map.erase(dict::Sysschema_schidkey_t{dbid, 1});
    }
    Query_catalogue::TearDown();
  }
  // Ids handed out by SetUp, kept so that TearDown can erase exactly those. GoogleTest builds a
  // new fixture object for each test, so the list starts empty and the numbering restarts at 5000.
  std::vector<int64_t> listed_;
};

// The dump registers each table of the database with lock 1 and right 1, and the database itself
// once, however many tables there are. Writing DDL_ONLY twice is accepted.
TEST_F(Files, DumpDatabaseLocksItsTables) {
  Batch b;
  EXPECT_EQ(b.Run("DUMP DATABASE mydb WITH DDL_ONLY, DDL_ONLY TO 'x.sql'"), "DUMP 787 db=mydb 'x.sql' ddl_only; ~");
  EXPECT_EQ(b.reg.Reg_objreslist.items.size(), 3u);
  ASSERT_EQ(b.reg.Reg_dbreslist.items.size(), 1u);
  EXPECT_EQ(b.reg.Reg_dbreslist.items[0].Db_name, "mydb");
  EXPECT_EQ(static_cast<int>(b.reg.Reg_dbreslist.items[0].lock_requested), 1);
  for (const auto& e : b.reg.Reg_objreslist.items) {
    EXPECT_EQ(static_cast<int>(e.lock_requested), 1);
    EXPECT_EQ(static_cast<int>(e.Permissions_required), 1);
  }
  // No table of db2 is in the id map, so nothing is registered, not even the database.
  Batch none;
  EXPECT_EQ(none.Run("DUMP DATABASE db2 WITH DDL_ONLY TO 'x.sql'"), "DUMP 787 db=db2 'x.sql' ddl_only; ~");
  EXPECT_EQ(none.Locks(), "");
}

// A table in the making is locked without a right by DUMP DATABASE (it may
// be gone once the dump has waited for its batch) and by the SHOW
// statements that would list it; one that selects no such table locks
// nothing.
TEST_F(Files, DumpAndShowLockTheTablesInTheMakingTheyWouldList) {
  // Zero can mark "not found" because the ids of the fixture start at 5000.
  int64_t u = 0;
  for (int64_t id : listed_)
    if (dm().dm_SYSTABLES.gtblid_map[id]->Gtable_name == "u") u = id;
  ASSERT_NE(u, 0);
  quarn::Context maker;
  // Marks u as being created by another context. The map holds the address of a local object, so
  // the entry must not outlive this test body.
  dm().dm_SYSTABLES.in_making[u] = &maker;
  Batch dump;
  dump.Run("DUMP DATABASE mydb WITH DDL_ONLY TO 'x.sql'");
  // The table in the making stays in the list along with the other two; only its required right
  // drops from 1 to 0.
  ASSERT_EQ(dump.reg.Reg_objreslist.items.size(), 3u);
  for (const auto& e : dump.reg.Reg_objreslist.items)
    EXPECT_EQ(static_cast<int>(e.Permissions_required), e.Object_name == "u" ? 0 : 1) << e.Object_name;
  const std::string u_locked = "db:mydb/1/0 obj:mydb.dbo.u/1/0";
  // Hides the outer Case on purpose of a smaller form: these cases compare locks only, and the
  // printed statement is not checked.
  struct Case {
    const char* text;
    std::string locks;
  } const cases[] = {
      {"SHOW TABLES", u_locked},           {"SHOW TABLE u", u_locked},
      {"SHOW TABLE u-", u_locked},         {"SHOW ID PERM TABLES", u_locked},
      {"SHOW TABLES LIKE '_'", u_locked},  {"SHOW ALL TABLES", u_locked},
      {"SHOW PERM USERS", u_locked},       {"SHOW PERM ROLES", u_locked},
      {"SHOW TABLE t-", ""},               {"SHOW TABLE v", ""},
      {"SHOW TABLES LIKE 'x%'", ""},       {"SHOW USERS", ""},
      {"SHOW DATABASES", ""},              {"USE db2 SHOW TABLES", ""},
  };
  // A lock appears when the statement would select u. LIKE '_' matches any name of one character
  // and so includes u, while 'x%' does not. Naming t or v, or moving to db2 with USE, leaves u
  // out. USERS and ROLES reach tables only with PERM. Finished tables are not locked by SHOW.
  for (const Case& c : cases) {
    Batch b;
    b.Run(c.text);
    EXPECT_EQ(b.Locks(), c.locks) << c.text;
  }
  dm().dm_SYSTABLES.in_making.erase(u);
}

// The target table is not looked up, so "nosuch" parses. Terminator and FIRSTROW errors come after
// the closing parenthesis, terminators first: FIRSTROW = 0 together with a bad ROWTERMINATOR
// reports 1467. A text that cannot be decoded gives 1468, one that decodes but does not end in a
// newline gives 1467. The row terminator \r\n is stored as \n alone, while |\n is kept.
TEST_F(Files, BulkInsert) {
  Run_cases({
      {"BULK INSERT t FROM 'data.txt'", "error 1470 @1:30: KEEPNULLS option is mandatory."},
      {"BULK INSERT t FROM 'data.txt' WITH (KEEPNULLS)",
       "BULK INSERT mydb.dbo.t 'data.txt' cp=utf8 ft=\\t rt=\\n rows=1-0; ~",
       "db:mydb/1/4 obj:mydb.dbo.t/2/4"},
      {"BULK INSERT nosuch FROM 'd' WITH (KEEPNULLS)",
       "BULK INSERT mydb.dbo.nosuch 'd' cp=utf8 ft=\\t rt=\\n rows=1-0; ~"},
      {"BULK INSERT db2..t FROM 'd' WITH (KEEPNULLS, CODEPAGE = 'UTF-8', FIRSTROW = 10, LASTROW = 5, RTRIM, "
       "KEEPIDENTITY, NEWIDENTITY, FIELDTERMINATOR = '|;', ROWTERMINATOR = '\\r\\n')",
       "BULK INSERT db2.dbo.t 'd' cp=utf-8 ft=|; rt=\\n rows=10-5 keepid newid rtrim; ~"},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, ROWTERMINATOR = '|\\n', FIELDTERMINATOR = '\\x1f')",
       "BULK INSERT mydb.dbo.t 'd' cp=utf8 ft=\\x1f rt=|\\n rows=1-0; ~"},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIELDTERMINATOR = '\\u00e9\\101\\\\')",
       "BULK INSERT mydb.dbo.t 'd' cp=utf8 ft=\\xc3\\xa9A\\ rt=\\n rows=1-0; ~"},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIRSTROW = 0)", "error 1469 @1:54: FIRSTROW cannot be 0"},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIRSTROW = 0, ROWTERMINATOR = '|')",
       "error 1467 @1:75: Bad ROWTERMINATOR \"|\". Row terminators must always end with \"\\n\"."},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, ROWTERMINATOR = '')",
       "error 1467 @1:60: Bad ROWTERMINATOR \"\". Row terminators must always end with \"\\n\"."},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, ROWTERMINATOR = '\\x4')",
       "error 1468 @1:63: Bad ROWTERMINATOR \"\\x4\""},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIELDTERMINATOR = '')",
       "error 1466 @1:62: Bad FIELDTERMINATOR \"\""},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIELDTERMINATOR = '\\q')",
       "error 1466 @1:64: Bad FIELDTERMINATOR \"\\q\""},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIELDTERMINATOR = '\\ud800')",
       "error 1466 @1:68: Bad FIELDTERMINATOR \"\\ud800\""},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIELDTERMINATOR = 'a\nb')",
       "error 1466 @2:4: Bad FIELDTERMINATOR \"a\nb\""},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FIRSTROW = -1)",
       "error 1258 @1:52: Syntax error. Literal integer >= 0 expected."},
      {"BULK INSERT t FROM 'd' WITH (RTRIM = 1)", "error 1148 @1:36: Syntax error. Closing parenthesis expected."},
      {"BULK INSERT t FROM 'd' WITH KEEPNULLS", "error 1147 @1:29: Syntax error. Opening parenthesis expected."},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, FOO)", "error 1248 @1:44: Syntax error. Option \"foo\" is unknown."},
      {"BULK INSERT t FROM 'd' WITH (KEEPNULLS, DATE_FORMAT = 'x')",
       "error 1248 @1:53: Syntax error. Option \"date_format\" is unknown."},
      {"BULK INSERT t FROM 'd' WITH (1)", "error 1254 @1:30: Syntax error. Identifier expected."},
      {"BULK INSERT t FROM 'd' WITH (CODEPAGE 'x')", "error 1263 @1:39: Syntax error. Equal '=' symbol expected."},
      {"BULK INSERT t FROM '   '", "error 1516 @1:25: File name cannot be empty string."},
      {"BULK INSERT t TO 'x'", "error 1240 @1:15: Syntax error. FROM keyword expected."},
      {"BULK INSERT t FROM x", "error 1255 @1:20: Syntax error. Literal string expected."},
      {"BULK UPDATE t", "error 1192 @1:6: Syntax error. Statement expected."},
      {"CREATE DATABASE x BULK INSERT t FROM 'd' WITH (KEEPNULLS)",
       "error 1504 @1:24: BULK INSERT is not compatible with one or many previous statement(s) in the batch."},
  });
}

// The source is a table name or a bare SELECT; one in parentheses is refused. Unlike BULK INSERT,
// an unknown table fails during the parse, right after its name, and registers no lock. The code
// page is lowered, but the format strings keep their case, since dd/MM must not become dd/mm. Lock
// and right are both 1, against 2 and 4 on the table for an insert.
TEST_F(Files, BulkExport) {
  Run_cases({
      {"BULK EXPORT t TO 'x.txt'",
       "BULK EXPORT mydb.dbo.t 'x.txt' cp=utf8 ft=\\t rt=\\n "
       "fmt=yyyyMMdd|HH:mm:ss.FFFFFFFFF|yyyyMMdd HH:mm:ss.FFFFFFFFF; ~",
       "db:mydb/1/1 obj:mydb.dbo.t/1/1"},
      {"BULK EXPORT t TO 'x.txt' WITH (DATE_FORMAT = 'dd/MM', TIME_FORMAT = 'HH', DATETIME_FORMAT = 'x', "
       "CODEPAGE = 'Windows-1252', FIELDTERMINATOR = ',')",
       "BULK EXPORT mydb.dbo.t 'x.txt' cp=windows-1252 ft=, rt=\\n fmt=dd/MM|HH|x; ~"},
      {"BULK EXPORT SELECT a FROM t WHERE a > 1 TO 'x.txt'",
       "BULK EXPORT SELECT a FROM mydb.dbo.t WHERE COMP_GREATER(a, 1) 'x.txt' cp=utf8 ft=\\t rt=\\n "
       "fmt=yyyyMMdd|HH:mm:ss.FFFFFFFFF|yyyyMMdd HH:mm:ss.FFFFFFFFF; ~",
       "db:mydb/1/1 obj:mydb.dbo.t/1/1"},
      {"BULK EXPORT SELECT TOP (10) a FROM t TO 'x.txt'",
       "error 1342 @1:38: Syntax error. TOP is not allowed for SELECT in BULK EXPORT statement."},
      {"BULK EXPORT SELECT a FROM t ORDER BY a TO 'x.txt'",
       "error 1341 @1:40: Syntax error. ORDER BY is not allowed in BULK EXPORT statement."},
      {"BULK EXPORT (SELECT a FROM t) TO 'x.txt'", "error 1228 @1:13: Syntax error. Object name expected."},
      {"BULK EXPORT nosuch TO 'x.txt'",
       "error 1425 @1:20: Master db: object name \"mydb.dbo.nosuch\" does not exist.", ""},
      {"BULK EXPORT t TO 'x.txt' WITH (KEEPNULLS)",
       "error 1248 @1:41: Syntax error. Option \"keepnulls\" is unknown."},
      {"BULK EXPORT t FROM 'x.txt'", "error 1236 @1:15: Syntax error. TO keyword expected."},
      {"BULK EXPORT t TO 'x' BULK EXPORT u TO 'y'",
       "BULK EXPORT mydb.dbo.t 'x' cp=utf8 ft=\\t rt=\\n "
       "fmt=yyyyMMdd|HH:mm:ss.FFFFFFFFF|yyyyMMdd HH:mm:ss.FFFFFFFFF; ~; BULK EXPORT mydb.dbo.u 'y' cp=utf8 ft=\\t "
       "rt=\\n fmt=yyyyMMdd|HH:mm:ss.FFFFFFFFF|yyyyMMdd HH:mm:ss.FFFFFFFFF; ~"},
  });
}

// Octal escapes need three digits and must fit a byte: \041 is 33, the exclamation mark, \377 is
// 255, and \400 would be 256. \x needs two hex digits. \U values become UTF-8, and surrogates or
// values above 10FFFF are refused. A double quote must be escaped, a single quote must not be. A
// raw tab passes, but a raw newline does not.
TEST(Terminator, Decoding) {
  struct T {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"\\t", "\t"}, {"\\n", "\n"}, {"\\a\\b\\f\\v", "\a\b\f\v"}, {"\\\"", "\""}, {"\\\\", "\\"},
      {"\\041", "!"}, {"\\377", "\xff"}, {"\\400", nullptr}, {"\\04", nullptr}, {"\\x4g", nullptr},
      {"\\U0001F600", "\xf0\x9f\x98\x80"}, {"\\U00110000", nullptr}, {"\\udfff", nullptr}, {"\\'", nullptr},
      {"\"", nullptr}, {"a\nb", nullptr}, {"\\", nullptr}, {"\t", "\t"}, {"abc", "abc"},
  };
  for (const T& c : cases) {
    auto [out, ok] = Decode_terminator(c.in);
    // The null case must be split off before the comparison, because comparing a std::string with
    // a null pointer is undefined. For refused input only the flag is checked, not the text that
    // comes with it.
    if (c.out == nullptr) {
      EXPECT_FALSE(ok) << c.in;
    } else {
      EXPECT_TRUE(ok) << c.in;
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace ast_test

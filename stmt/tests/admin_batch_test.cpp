// From statement to executor: every statement the parser makes has a code
// generator and an executor (the dispatch tables walked), an executor not
// built ends the batch by name, and SHOW, DUMP, BACKUP, RESTORE and BULK
// INSERT reach their executors through the whole road with what the
// emitted instruction hands over (stand-ins installed here check it).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "data/slots.h"
#include "lang/lang.h"
#include "dict/wcache_ops.h"
#include "ast/constants_token_category.h"
#include "emit/statements.h"
#include "stmt/catalogue.h"
#include "stmt/stmt.h"
#include "vm/executors.h"
#include "vm/instr_info.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

// The statement categories that the parser makes no node of (as the
// syntax-tree printer's test lists them), and those whose node emits
// nothing by design: a DECLARE of a variable and the parser options.
const std::set<uint32_t> NO_STATEMENT_NODE = {ast::TOK_PRIMARY, ast::TOK_STMT_SET_LANGUAGE,
                                              ast::TOK_STMT_SET_DATEFIRST, ast::TOK_STMT_SET_DATEFORMAT,
                                              ast::TOK_STMT_DEBUG_TABLE_LOCK};
const std::set<uint32_t> EMITS_NOTHING = {ast::TOK_STMT_DECLARE_VARIABLE, ast::TOK_STMT_SET_LEXER_OR_PARSER_OPTION};

// Walks the dispatch tables from the parser's node kinds to the executors:
// a statement the parser makes without a code generator, an instruction
// whose handler is still to come, or an executor left unset fails here by
// name, before a batch meets it.
TEST(Admin_batch, Every_statement_has_a_code_generator_and_an_executor) {
  std::vector<uint32_t> categories = {ast::TOK_STMT_SET_NOCOUNT};
#define AST_VALUE(name, value) categories.push_back(value);
  AST_TOK_CATEGORIES(AST_VALUE)
#undef AST_VALUE
  for (uint32_t c : categories) {
    if (NO_STATEMENT_NODE.count(c) != 0) continue;
    const auto cat = static_cast<ast::Tok_category_t>(c);
    const std::string name = c == ast::TOK_STMT_SET_NOCOUNT ? "SET NOCOUNT" : ast::String(cat);
    EXPECT_EQ(emit::Get_statement_emitter(cat) != nullptr, EMITS_NOTHING.count(c) == 0) << name;
  }
  for (quarn::Instrcode_t code = 1; code <= 797; ++code)
    EXPECT_NE(vm::Get_instr_info(code).Status, vm::INSTR_STATUS_PENDING)
        << code << " " << vm::Get_instr_info(code).Family;
  EXPECT_EQ(stmt::Executors_not_built(), std::vector<std::string>{});
}

// The walk sees an executor that nobody set.
TEST(Admin_batch, An_unset_executor_is_named) {
  const vm::Statement_executors saved = vm::G_STATEMENT_EXECUTORS;
  vm::G_STATEMENT_EXECUTORS.SHOW_LOCKS = vm::Statement_executors{}.SHOW_LOCKS;
  vm::G_STATEMENT_EXECUTORS.DUMP_LOGINS = vm::Statement_executors{}.DUMP_LOGINS;
  EXPECT_EQ(stmt::Executors_not_built(), (std::vector<std::string>{"SHOW_LOCKS", "DUMP_LOGINS"}));
  vm::G_STATEMENT_EXECUTORS = saved;
  EXPECT_EQ(stmt::Executors_not_built(), std::vector<std::string>{});
}

// What the stand-ins saw.
std::vector<std::string> g_seen;

std::string slot_text(const quarn::IDataslot* s) {
  if (const auto* v = dynamic_cast<const data::VARCHAR*>(s)) return v->Stringval();
  if (const auto* l = dynamic_cast<const data::SYSLANGUAGE*>(s)) {
    return l->data_langinfo ? l->data_langinfo->Lng_locale_name : "?";
  }
  return "?";
}

quarn::Err show_info(quarn::Context&, const quarn::Show_info_params& p) {
  g_seen.push_back(p.Shinf_server_default_collation + " " + slot_text(p.Shinf_login) + " " +
                   slot_text(p.Shinf_current_user) + " " + slot_text(p.Shinf_current_database) + " " +
                   slot_text(p.Shinf_current_schema) + " " + slot_text(p.Shinf_current_language));
  return nullptr;
}

quarn::Err show(quarn::Context&, const quarn::Show_params& p) {
  g_seen.push_back(quarn::String(p.Sh_output_type) + (p.Sh_option_PERM ? " perm" : "") +
                   (p.Sh_option_ALL ? " all" : "") + " db=" + p.Sh_database_name + " sch=" + p.Sh_schema_name +
                   " obj=" + p.Sh_object_name + (p.Sh_LIKE ? " like=" + p.Sh_LIKE_pattern : "") +
                   (p.Sh_flag_unique ? " unique" : "") + (p.Sh_template ? " tmpl" : ""));
  return nullptr;
}

quarn::Err dump(quarn::Context&, const quarn::Dump_params& p) {
  g_seen.push_back("db=" + p.Dp_database_name + (p.Dp_option_DDL_ONLY ? " ddl" : "") + " '" + p.Dp_filename + "' " +
                   p.Dp_server_default_collation);
  return nullptr;
}

quarn::Err backup(quarn::Context&, const std::string& db, const std::string& file, const quarn::Backup_params& p) {
  g_seen.push_back("backup " + db + " '" + file + "' " + p.Bk_server_default_collation);
  return nullptr;
}

quarn::Err restore(quarn::Context&, const std::string& db, const std::string& file, const quarn::Restore_params& p) {
  g_seen.push_back("restore " + db + " '" + file + "'" + (p.Rt_replace ? " replace" : "") +
                   (p.Rt_no_user ? " no_user" : "") + (p.Rt_verbose ? " verbose" : ""));
  return nullptr;
}

quarn::Err bulk_insert(quarn::Context&, const quarn::Object_qname_t& q, const std::string& file,
                       const quarn::Bulk_insert_params& p, const quarn::GTabledef_ref& g, data::SYSLANGUAGE* lang) {
  g_seen.push_back(q.String() + " '" + file + "' " + p.Bi_opt_codepage + " " +
                   std::to_string(p.Bi_opt_fieldterminator.size()) + std::to_string(p.Bi_opt_rowterminator.size()) +
                   " " + std::to_string(p.Bi_opt_firstrow) + "-" + std::to_string(p.Bi_opt_lastrow) +
                   (p.Bi_opt_keepidentity ? " keepid" : "") + (p.Bi_opt_rtrim ? " rtrim" : "") + " " +
                   (g ? g->Gtable_name : "?") + " " + (lang && lang->data_langinfo ? lang->data_langinfo->Lng_locale_name : "?"));
  return nullptr;
}

// Installs the stand-ins for one test and puts the originals back.
class Admin_emission : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vm::G_STATEMENT_EXECUTORS;
    auto& x = vm::G_STATEMENT_EXECUTORS;
    x.SHOW_INFO.Set(&show_info);
    for (auto* f : {&x.SHOW_TABLE, &x.SHOW_DATABASE, &x.SHOW_LOGIN, &x.SHOW_PARAMETER, &x.SHOW_USER, &x.SHOW_ROLE})
      f->Set(&show);
    for (auto* f : {&x.DUMP_PARAMETERS, &x.DUMP_LOGINS, &x.DUMP_DATABASE}) f->Set(&dump);
    x.BACKUP.Set(&backup);
    x.RESTORE.Set(&restore);
    x.BULK_INSERT.Set(&bulk_insert);
    g_seen.clear();
  }
  void TearDown() override { vm::G_STATEMENT_EXECUTORS = saved_; }
  vm::Statement_executors saved_;
};

TEST_F(Admin_emission, Show_info_reads_the_variables_when_it_runs) {
  Batch_session s;
  Batch_result r = s.Run("SHOW INFO; USE trashdb; SET LANGUAGE 'fr-fr'; SHOW I;");
  EXPECT_EQ(r.Error_text(), "");
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].substr(0, 9), "en_ci_as ");
  EXPECT_NE(g_seen[0].find(" en-US"), std::string::npos) << g_seen[0];
  EXPECT_NE(g_seen[1].find(" trashdb dbo fr-FR"), std::string::npos) << g_seen[1];
}

TEST_F(Admin_emission, Records_carry_only_the_fields_of_their_kind) {
  Batch_session s;
  Batch_result r = s.Run(
      "SHOW PERM DATABASE sales; SHOW PERM ALL LOGINS LIKE 'S%'; SHOW TABLE t -; SHOW PERM USER u;"
      "SHOW TEMPLATE = '{{.name}}' params;"
      "DUMP PARAMETERS TO ' p.sql '; DUMP DATABASE trashdb WITH DDL_ONLY TO 'd.sql';");
  EXPECT_EQ(r.Error_text(), "");
  EXPECT_EQ(g_seen, (std::vector<std::string>{
                        "NORMAL db=sales sch= obj=",
                        "NORMAL all db= sch= obj= like=s%",
                        "SQL db=trashdb sch=dbo obj=t unique",
                        "NORMAL perm db=trashdb sch= obj=u",
                        "TEMPLATE db= sch= obj= tmpl",
                        "db= 'p.sql' en_ci_as",
                        "db=trashdb ddl 'd.sql' en_ci_as",
                    }));
  g_seen.clear();
  Batch_session b;
  r = b.Run("BACKUP DATABASE trashdb TO DISK = 'x.bak' RESTORE DATABASE trashdb FROM DISK = 'x.bak' WITH VERBOSE");
  EXPECT_EQ(r.Error_text(), "");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"backup trashdb 'x.bak' en_ci_as", "restore trashdb 'x.bak' verbose"}));
}

// A writable database with three tables, made once per test program.
void Make_bulk_tables() {
  static bool made = false;
  if (made) return;
  // The table files are made through the catalogue's write-cache hooks.
  const dict::Wcache_ops saved = dict::WCACHE_OPS;
  stmt::Install_catalogue_wcache_ops();
  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE bidb").Error_text(), "");
  ASSERT_EQ(s.Run("CREATE TABLE bidb..bi_plain (a INT); CREATE TABLE bidb..bi_emit (a INT);"
                  "CREATE TABLE bidb..bi_ident (id INT NOT NULL IDENTITY, a INT);")
                .Error_text(),
            "");
  dict::WCACHE_OPS = saved;
  made = true;
}

TEST(Admin_batch, Bulk_insert_binds_its_table) {
  Make_bulk_tables();
  struct Case {
    const char* text;
    std::string error;  // a prefix of Error_text()
  } cases[] = {
      // Bound and run: the executor looks for the file.
      {"BULK INSERT bidb..bi_plain FROM 'f' WITH (KEEPNULLS)", "1463 "},
      {"BULK INSERT bidb..bi_plain FROM 'f' WITH (KEEPNULLS, KEEPIDENTITY, NEWIDENTITY)", "1463 "},
      {"BULK INSERT bidb..bi_ident FROM 'f' WITH (KEEPNULLS, NEWIDENTITY)", "1463 "},
      {"BULK INSERT bidb..bi_ident FROM 'f' WITH (KEEPNULLS)",
       "1475 BULK INSERT: the target table has an IDENTITIY column. You must specify either option KEEPIDENTITY or "
       "NEWIDENTITY. @1:6"},
      {"BULK INSERT bidb..bi_ident FROM 'f' WITH (KEEPNULLS, KEEPIDENTITY, NEWIDENTITY)", "1475 "},
      {"BULK INSERT nosuch FROM 'f' WITH (KEEPNULLS)", "1425 "},
  };
  for (const Case& c : cases) {
    Batch_session b;
    Batch_result r = b.Run(c.text);
    EXPECT_EQ(r.Error_text().substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST_F(Admin_emission, Bulk_insert_hands_over_table_and_language) {
  Make_bulk_tables();
  Batch_session s;
  Batch_result r = s.Run(
      "BULK INSERT bidb..bi_emit FROM ' f.txt ' WITH (KEEPNULLS, CODEPAGE = 'Latin1', FIELDTERMINATOR = '||', "
      "ROWTERMINATOR = '\\r\\n', FIRSTROW = 2, LASTROW = 9, RTRIM, KEEPIDENTITY, NEWIDENTITY);"
      "SET LANGUAGE 'fr-fr'; BULK INSERT bidb..bi_emit FROM 'g' WITH (KEEPNULLS)");
  EXPECT_EQ(r.Error_text(), "");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"bidb.dbo.bi_emit 'f.txt' latin1 21 2-9 keepid rtrim bi_emit en-US",
                                              "bidb.dbo.bi_emit 'g' utf8 11 1-0 bi_emit fr-FR"}));
}

}  // namespace

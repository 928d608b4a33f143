// Session, catalogue and random function typing: the @@ values and
// SCOPE_IDENTITY, the catalogue lookups SUSER_NAME to OBJECT_ID, the two
// internal language setters of SET DATEFIRST and SET DATEFORMAT, and the
// RANDOM_* generators.
//
// A lookup relative to the current database gets it as a hidden first
// operand ("_@current_db_id"; OBJECT_ID the database and schema names);
// the catalogue is read when the batch runs, the typing fixes only
// datatypes and operand order.  RANDOM_NUMERIC and RANDOM_VARCHAR take the
// result's shape from their arguments, which must be constants then.
#include "deco/sysfunc_entries.h"
#include "lex/static_tables.h"

namespace deco::sysfunc {

using ast::Token_primary;
using quarn::Err;

namespace {

using namespace quarn;

// Counts are those written, except for OBJECT_ID (22), whose row is of its
// completed operands; ids 16 to 19 get their hidden operand in front
// afterwards, and Expected covers the final operands.
// clang-format off
constexpr Row_entry SESSION_ROWS[] = {
    {.Id = 1, .Min_args = 1, .Max_args = 1, .Expected = {SYSLANGUAGE}, .Result = INT, .Code = 40},  // @@datefirst
    {.Id = 2, .Min_args = 1, .Max_args = 1, .Expected = {SYSLANGUAGE}, .Rule = RULE_SERVER_TEXT, .Param = 3,
     .Code = 41},  // @@dateformat
    {.Id = 3, .Min_args = 1, .Max_args = 1, .Expected = {SYSLANGUAGE}, .Rule = RULE_SERVER_TEXT, .Param = 12,
     .Code = 42},  // @@language
    {.Id = 4, .Rule = RULE_SERVER_TEXT, .Param = 5, .Code = 790},    // @@version
    {.Id = 5, .Rule = RULE_SERVER_TEXT, .Param = 500, .Code = 791},  // @@servername
    {.Id = 6, .Rule = RULE_SERVER_TEXT, .Param = 500, .Code = 792},  // @@servicename
    {.Id = 7, .Result = BIGINT, .Code = 793},                         // @@identity
    {.Id = 8, .Result = BIGINT, .Code = 794},                         // @@rowcount
    {.Id = 9, .Result = INT, .Code = 795},                            // @@error
    {.Id = 10, .Result = INT, .Code = 796},                           // @@trancount
    {.Id = 11, .Result = BIGINT, .Code = 797},                        // scope_identity

    {.Id = 12, .Min_args = 1, .Max_args = 1, .Expected = {BIGINT}, .Rule = RULE_SERVER_TEXT, .Param = 255,
     .Code = 641},  // suser_name
    {.Id = 13, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Result = BIGINT, .Code = 642},  // suser_id
    {.Id = 14, .Min_args = 1, .Max_args = 1, .Expected = {BIGINT}, .Rule = RULE_SERVER_TEXT, .Param = 255,
     .Code = 643},  // db_name
    {.Id = 15, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Result = BIGINT, .Code = 644},  // db_id
    {.Id = 16, .Min_args = 1, .Max_args = 1, .Expected = {BIGINT, BIGINT}, .Rule = RULE_SERVER_TEXT,
     .Param = 255, .Code = 645},  // schema_name
    {.Id = 17, .Min_args = 1, .Max_args = 1, .Expected = {BIGINT, VARCHAR}, .Result = BIGINT,
     .Code = 646},  // schema_id
    {.Id = 18, .Min_args = 1, .Max_args = 1, .Expected = {BIGINT, BIGINT}, .Rule = RULE_SERVER_TEXT,
     .Param = 255, .Code = 649},  // user_name
    {.Id = 19, .Min_args = 1, .Max_args = 1, .Expected = {BIGINT, VARCHAR}, .Result = BIGINT,
     .Code = 650},  // user_id, database_principal_id
    {.Id = 22, .Min_args = 4, .Max_args = 4, .Expected = {VARCHAR}, .Result = BIGINT,
     .Code = 648},  // object_id, once completed

    {.Id = 24, .Min_args = 2, .Max_args = 2, .Expected = {SYSLANGUAGE, INT}, .Result = SYSLANGUAGE,
     .Code = 43},  // firstdayofweek
    {.Id = 25, .Min_args = 2, .Max_args = 2, .Expected = {SYSLANGUAGE, VARCHAR}, .Result = SYSLANGUAGE,
     .Code = 44},  // dmy

    {.Id = 106, .Min_args = 2, .Max_args = 2, .Expected = {INT, INT}, .Rule = RULE_RANDOM_VARCHAR,
     .Code = 635},  // random_varchar
    {.Id = 107, .Min_args = 2, .Max_args = 2, .Expected = {INT, INT}, .Result = INT, .Code = 636},  // random_int
    {.Id = 108, .Min_args = 2, .Max_args = 2, .Expected = {BIGINT, BIGINT}, .Result = BIGINT,
     .Code = 637},  // random_bigint
    {.Id = 109, .Min_args = 2, .Max_args = 2, .Expected = {INT, INT}, .Result = NUMERIC,
     .Rule = RULE_RANDOM_NUMERIC, .Code = 638},  // random_numeric
    {.Id = 110, .Min_args = 2, .Max_args = 2, .Expected = {FLOAT, FLOAT}, .Result = FLOAT,
     .Code = 639},  // random_float
    {.Id = 111, .Min_args = 2, .Max_args = 2, .Expected = {DATE, DATE}, .Result = DATE,
     .Code = 640},  // random_date
};
// clang-format on

}  // namespace

Err Entry_session(Decorator& d, Token_primary* node, ast::Sysfunc_id_t id, call_t& c) {
  auto& args = node->Prim_listexpr;
  const Row_entry* row = Find_row(SESSION_ROWS, id);
  if (row == nullptr) return ast::Syntax_error(ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED, node->Prim_name);
  if (id == 22) {
    // OBJECT_ID(name [, type]) -> (database, schema, name, type); a missing
    // type is "U".
    if (args.empty() || args.size() > 2) return count_error(node, 2);
    if (args.size() == 1) {
      auto [type, err] = New_text_default(d, node, "U");
      if (err) return err;
      args.push_back(type);
    }
    auto [db, err1] = New_sysvar_node(d, node, lex::LEXEME_SYSVAR_CURRENT_DB_NAME, VARCHAR);
    if (err1) return err1;
    auto [schema, err2] = New_sysvar_node(d, node, lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME, VARCHAR);
    if (err2) return err2;
    args.insert(args.begin(), {db, schema});
    return Apply_row(d, node, *row, c);
  }
  if (Err e = Apply_row(d, node, *row, c)) return e;
  if (id >= 16 && id <= 19) {
    // Relative to the current database: its id goes in front.
    auto [db, err] = New_sysvar_node(d, node, lex::LEXEME_SYSVAR_CURRENT_DB_ID, BIGINT);
    if (err) return err;
    args.insert(args.begin(), db);
    c.expected[0] = row->Expected[0];
    c.expected[1] = row->Expected[1];
  }
  return nullptr;
}

}  // namespace deco::sysfunc

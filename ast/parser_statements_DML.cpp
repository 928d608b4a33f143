// INSERT, UPDATE, DELETE, TRUNCATE TABLE and SHRINK TABLE.
//
// Each registers its target in the batch's lock request: exclusive, with
// the statement's permission (TRUNCATE and SHRINK ask for DELETE).  A
// target that is one of the batch's table variables is never registered,
// however it was written (UPDATE x ... FROM @t x reaches @t through its
// alias).  The tables a statement only reads (FROM lists, joins, the
// SELECT of INSERT) are registered shared by the table reader of the
// SELECT grammar.
//
// Everything that needs the target's definition beyond finding it (column
// checks, defaults, conversions) is left to the decorator.
#include <unordered_set>

#include "ast/statements.h"
#include "ast/statements_query.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "lk/registration.h"
#include "quarn/globals.h"

namespace ast {

using quarn::Err;

namespace {

bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// A parser with no Registration still parses; the lock request is simply not recorded. Nothing
// here tests for table variables, so a caller that may hold one has to rule it out first.
void Register(Parser& p, const quarn::Object_qname_t& q, lk::Lock_t lock, quarn::Permission_t perm) {
  if (p.Registration != nullptr) p.Registration->Register_object_qname(q, lock, perm);
}

// The target of an UPDATE or DELETE as written.
struct Target {
  // An empty database or schema means that part was not written. The parts stay that way so the
  // FROM clause is searched with the name as the user gave it; Resolve_target fills in the
  // defaults only when that search finds nothing.
  std::string database, schema, table, original;
};

// A table variable has its own lexeme type and its own reader, so the choice is made on the
// current lexeme before anything is eaten. Nothing is looked up yet, because the name may be an
// alias from a FROM clause that has not been read.
std::pair<Target, Err> Eat_target(Parser& p) {
  if (p.Cur_is(lex::LEX_VARIABLE)) {
    auto [db, schema, name, original, err] = p.Eat_variable_table_qname_parts();
    return {Target{std::move(db), std::move(schema), std::move(name), std::move(original)}, err};
  }
  auto [db, schema, name, original, err] = p.Eat_object_qname_parts();
  return {Target{std::move(db), std::move(schema), std::move(name), std::move(original)}, err};
}

// Finds the target among the FROM clause's tables (by alias or name, then
// by object name), else looks it up and adds it to the clause.
std::pair<Xtable_table*, Err> Resolve_target(Parser& p, const Target& target, Xtable_from* from, bool had_from) {
  // The whole clause is searched in the first mode before the second is tried, so an alias wins
  // over an object name. UPDATE x ... FROM t x is settled by the first pass, UPDATE t ... FROM t x
  // by the second. The node returned is the one already in the clause, not a copy.
  for (Lookup_table_mode_t mode : {LOOKUP_BY_ALIAS_OR_NAME, LOOKUP_BY_OBJECT_NAME}) {
    auto [t, err] = from->Lookup_table(mode, target.database, target.schema, target.table);
    if (err) return {nullptr, err};
    if (t != nullptr) return {t, nullptr};
  }
  quarn::Object_qname_t q;
  q.Database_name = target.database.empty() ? p.parser_current_default_database : target.database;
  q.Schema_name = target.schema.empty() ? p.parser_current_default_schema : target.schema;
  q.Object_name = target.table;
  q.Object_name_original = target.original;
  // Table variables are known only to the batch's Temptable_bag, other tables to the dictionary.
  // An error from either ends the statement during parsing. The lookup has to come before q is
  // moved into the new node below.
  auto [def, err] = q.Is_variable_table() ? p.Temptable_bag->Get(q.Object_name) : dict::MASTER.Get_gtabledef(q);
  if (err) return {nullptr, err};
  auto* t = p.Arena.New<Xtable_table>();
  t->arena = &p.Arena;
  t->Tbl_qname = std::move(q);
  t->Set_gtabledef(std::move(def));
  // After a written FROM, the target becomes one more entry beside the tables listed there.
  // Without one, Eat_xtable_from still returns a clause, holding a single XT_SINGLE entry that the
  // target replaces, so DELETE t ends with a list of just t.
  if (had_from) {
    from->Fr_list.push_back(t);
  } else {
    assert_(from->Fr_list.size() == 1 && from->Fr_list[0]->Type() == XT_SINGLE);
    from->Fr_list[0] = t;
  }
  return {t, nullptr};
}

}  // namespace

// ---- INSERT ----

std::pair<Token_stmt_INSERT_INTO*, Err> Parser::get_statement_INSERT_INTO() {
  if (Err err = Check_compatibility(COMPAT_INSERT)) return {nullptr, err};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  // The count is raised before the test, so exactly G_BATCH_INSERTS_MAX_COUNT statements pass and
  // the next one fails. It lives in the parser and carries over from one INSERT to the next.
  Insert_stmts_count++;
  if (Insert_stmts_count > quarn::G_BATCH_INSERTS_MAX_COUNT) {
    return {nullptr, Syntax_error(quarn::ERROR_TOO_MANY_INSERTS_IN_BATCH, quarn::G_BATCH_INSERTS_MAX_COUNT)};
  }
  auto* t = Arena.New<Token_stmt_INSERT_INTO>();
  token_init(*t, TOK_STMT_INSERT_INTO);
  if (kw(*this, lex::LEXEME_KEYWORD_INTO)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
  }
  const bool variable = Cur_is(lex::LEX_VARIABLE);
  auto [q, qerr] = variable ? Eat_variable_table_qname() : Eat_object_qname();
  if (qerr) return {nullptr, qerr};
  t->Ins_table_qname = std::move(q);

  // Zero can serve as the unknown mark because neither a column list nor a VALUES row can be read
  // successfully with no items.
  size_t row_length = 0;  // 0: not known yet
  if (Cur_is(lex::LEX_LPAREN)) {
    auto [names, err] = Eat_list_of_colnames_for_INSERT();
    if (err) return {nullptr, err};
    t->Ins_listcol = std::move(names);
    row_length = t->Ins_listcol.size();
  }

  if (kw(*this, lex::LEXEME_KEYWORD_SELECT)) {
    auto [x, orderby, err] = Eat_xtable_select_or_union();
    if (err) return {nullptr, err};
    // The query reader accepts a trailing ORDER BY and hands it back separately, so it has to be
    // refused here or it would be silently dropped.
    if (!orderby.empty()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_NOT_ALLOWED_IN_INSERT)};
    t->Ins_xtable = x;
    t->Ins_instruction_code = INSTR_INSERT_SELECT;
  } else if (kw(*this, lex::LEXEME_KEYWORD_VALUES)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    for (;;) {
      if (t->Ins_values_array.size() == MAX_VALUES_ROWS) {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_VALUES_FOR_INSERT_INTO,
                                      static_cast<int64_t>(MAX_VALUES_ROWS))};
      }
      if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {nullptr, err};
      auto [row, err] = Eat_VALUES_list_of_expressions();
      if (err) return {nullptr, err};
      // The column list, or else the first row, fixes the length. INSERT INTO t (a, b) VALUES (1,
      // 2), (3) fails on its second row, since 1 differs from 2; without the column list the first
      // row sets the same 2. The number of columns of a SELECT source is not compared here.
      if (row_length != 0 && row.size() != row_length) {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_VALUES_LISTEXPR_COUNT_FOR_INSERT_INTO)};
      }
      row_length = row.size();
      if (Err e = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, e};
      t->Ins_values_array.push_back(std::move(row));
      if (!Cur_is(lex::LEX_COMMA)) break;
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
    }
    t->Ins_instruction_code = INSTR_INSERT_VALUES;
  } else {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INSERT_INTO_SOURCE_MISSING)};
  }
  // Registering comes last, so an INSERT whose source fails to parse asks for no exclusive lock on
  // its target.
  if (!t->Ins_table_qname.Is_variable_table()) {
    Register(*this, t->Ins_table_qname, lk::LOCK_EXCLUSIVE, quarn::PERM_INSERT);
  }
  return {t, nullptr};
}

std::pair<std::vector<std::string>, Err> Parser::Eat_list_of_colnames_for_INSERT() {
  if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {{}, err};
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (;;) {
    if (!Cur_is(lex::LEX_IDENTPART)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_EXPECTED)};
    if (names.size() == MAX_INSERT_COLUMN_NAMES) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_COLUMNS_IN_LIST)};
    }
    // This refers to the current lexeme's own text, so the name must be tested and copied into the
    // list before the next lexeme is eaten.
    const std::string& name = Current_lexeme.Lex_word;
    if (name == "rowid") return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ROWID_FORBIDDEN_IN_LIST)};
    if (!seen.insert(name).second) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_DUPLICATE_COLUMN_NAME_FOUND, name)};
    }
    names.push_back(name);
    if (Err err = Eat_next_lexeme()) return {{}, err};
    if (!Cur_is(lex::LEX_COMMA)) {
      if (Err err = Eat_punctuation(lex::LEX_RPAREN)) return {{}, err};
      return {std::move(names), nullptr};
    }
    if (Err err = Eat_next_lexeme()) return {{}, err};
  }
}

// Reads the items between the parentheses, which the caller eats. DEFAULT is kept as a null
// pointer so that later items hold their positions: 1, DEFAULT, 3 gives three entries with a null
// in the middle. Whoever walks a row must test for null before using an entry.
std::pair<Prim_list, Err> Parser::Eat_VALUES_list_of_expressions() {
  Prim_list items;
  for (;;) {
    if (items.size() == MAX_VALUES_ITEMS) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_EXPRESSIONS_IN_VALUES)};
    }
    if (kw(*this, lex::LEXEME_KEYWORD_DEFAULT)) {
      if (Err err = Eat_next_lexeme()) return {{}, err};
      items.push_back(nullptr);
    } else {
      auto [e, err] = Eat_expression();
      if (err) return {{}, err};
      items.push_back(e);
    }
    if (!Cur_is(lex::LEX_COMMA)) return {std::move(items), nullptr};
    if (Err err = Eat_next_lexeme()) return {{}, err};
  }
}

// ---- UPDATE ----

std::pair<Token_stmt_UPDATE*, Err> Parser::get_statement_UPDATE() {
  if (Err err = Check_compatibility(COMPAT_UPDATE)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_UPDATE>();
  token_init(*t, TOK_STMT_UPDATE);
  auto [target, terr] = Eat_target(*this);
  if (terr) return {nullptr, terr};
  if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_SET.Lex_subtype)) return {nullptr, err};

  // The set list always starts with this rowid entry, so the user's assignments begin at index 1.
  // It also counts towards MAX_UPDATE_SET_CLAUSES, which leaves room for one assignment fewer than
  // that limit. It is not put in the seen set; the user's own rowid is refused separately below.
  t->Ud_set_list.push_back(Set_clause{"rowid", Create_TOK_PRIM_LITERAL_NULL()});
  std::unordered_set<std::string> seen;
  for (;;) {
    if (t->Ud_set_list.size() == MAX_UPDATE_SET_CLAUSES) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_UPDATE_TOO_MANY_SET_CLAUSES)};
    }
    auto [name, err] = Eat_identpart();
    if (err) return {nullptr, err};
    if (name == "rowid") {
      // The name has already been eaten at this point, so Info_line_put_old is called before the
      // error is built. The INSERT column list tests a name while it is still the current lexeme
      // and has no such call.
      Info_line_put_old();
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_UPDATE_ROWID_FORBIDDEN)};
    }
    // In SET t.a = 1 the name read is t, and the dot gives the qualifier away. The test comes
    // before the duplicate check, so SET a = 1, a.b = 2 is reported as a qualified column and not
    // as a repeated one.
    if (Cur_is(lex::LEX_DOT)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_UPDATE_QUALIFIED_COLUMN_FORBIDDEN)};
    if (!seen.insert(name).second) {
      Info_line_put_old();
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_DUPLICATE_COLUMN_NAME_FOUND, name)};
    }
    auto [value, e2] = eat_UPDATE_ASSIGNMENT_operator_and_expression(name);
    if (e2) return {nullptr, e2};
    t->Ud_set_list.push_back(Set_clause{std::move(name), value});
    if (!Cur_is(lex::LEX_COMMA)) break;
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
  }

  // This must be noted before Eat_xtable_from moves past the keyword; Resolve_target needs it to
  // choose between adding to the list and replacing its only entry.
  const bool had_from = kw(*this, lex::LEXEME_KEYWORD_FROM);
  auto [from, ferr] = Eat_xtable_from();
  if (ferr) return {nullptr, ferr};
  auto [table, rerr] = Resolve_target(*this, target, from, had_from);
  if (rerr) return {nullptr, rerr};
  t->Ud_from = from;
  t->Ud_target_table = table;
  if (!table->Tbl_qname.Is_variable_table()) {
    // The name comes from the resolved table, not from the target as written, which may be just an
    // alias.
    Register(*this, table->Tbl_qname, lk::LOCK_EXCLUSIVE, quarn::PERM_UPDATE);
  }
  return {t, nullptr};
}

// Returns the value to store in the column. A plain assignment gives the expression itself; a
// compound one is rewritten as a binary operation on the column, so a += 5 becomes a + 5. The
// right side is attached as one finished subtree, so a *= b + 1 means a * (b + 1).
Prim_result Parser::eat_UPDATE_ASSIGNMENT_operator_and_expression(const std::string& colname) {
  auto [subtype, op, err] = Eat_compound_assignment_operator();
  if (err) return {nullptr, err};
  // Taken while the operator is still current, so the nodes built below carry the operator's line
  // even when the expression runs on to later lines.
  const lex::Coord_t at = Current_line;
  const lex::Lexeme* plain = op;
  if (Err e = Eat_next_lexeme()) return {nullptr, e};
  auto [value, e2] = Eat_expression();
  if (e2) return {nullptr, e2};
  // A null operator lexeme marks the plain assignment; a compound one supplies the lexeme of its
  // binary operator.
  if (plain == nullptr) return {value, nullptr};
  Token_primary* node = New_token_primary(TOK_PRIM_OPERATOR, subtype, *plain);
  node->Tok_batch_line = at;
  node->Prim_cardinality = CARD_BINARY;
  node->Prim_status = STATUS_COMPLETE;
  Token_primary* column = New_token_primary(TOK_PRIM_IDENTIFIER, TOK_PRIM_IDENTIFIER_SUB, colname);
  column->Tok_batch_line = at;
  column->Prim_status = STATUS_COMPLETE;
  node->Prim_left = column;
  node->Prim_right = value;
  return {node, nullptr};
}

// ---- DELETE ----

std::pair<Token_stmt_DELETE*, Err> Parser::get_statement_DELETE() {
  if (Err err = Check_compatibility(COMPAT_DELETE)) return {nullptr, err};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_DELETE>();
  token_init(*t, TOK_STMT_DELETE);
  // This FROM is optional and belongs to the target. A second one opens the table list, as in
  // DELETE FROM x FROM t x, and is what had_from records below.
  if (kw(*this, lex::LEXEME_KEYWORD_FROM)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
  }
  auto [target, terr] = Eat_target(*this);
  if (terr) return {nullptr, terr};
  const bool had_from = kw(*this, lex::LEXEME_KEYWORD_FROM);
  auto [from, ferr] = Eat_xtable_from();
  if (ferr) return {nullptr, ferr};
  auto [table, rerr] = Resolve_target(*this, target, from, had_from);
  if (rerr) return {nullptr, rerr};
  t->De_from = from;
  t->De_target_table = table;
  // These names are copied from the resolved table, so for a target written as an alias they name
  // the real table.
  t->De_target_database_name = table->Tbl_qname.Database_name;
  t->De_target_schema_name = table->Tbl_qname.Schema_name;
  t->De_target_table_name = table->Tbl_qname.Object_name;
  if (!table->Tbl_qname.Is_variable_table()) {
    Register(*this, table->Tbl_qname, lk::LOCK_EXCLUSIVE, quarn::PERM_DELETE);
  }
  return {t, nullptr};
}

// ---- TRUNCATE TABLE and SHRINK TABLE ----

std::pair<Token_stmt_TRUNCATE_TABLE*, Err> Parser::get_statement_TRUNCATE_TABLE() {
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_TABLE.Lex_subtype)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_TRUNCATE_TABLE>();
  token_init(*t, TOK_STMT_TRUNCATE_TABLE);
  auto [q, err] = Eat_object_qname();
  if (err) return {nullptr, err};
  t->Tt_table_qname = std::move(q);
  if (kw(*this, lex::LEXEME_KEYWORD_WITH)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    if (Err e = Eat_auxword("shrink_file")) return {nullptr, e};
    t->Tt_shrink_file = true;
  }
  // Unlike in the other statements here, this check waits until the WITH clause has been read,
  // because shrink_file decides which compatibility entry applies. It still comes before the lock
  // is registered.
  if (Err e = Check_compatibility(t->Tt_shrink_file ? COMPAT_TRUNCATE_WITH_SHRINK_FILE : COMPAT_TRUNCATE)) {
    return {nullptr, e};
  }
  Register(*this, t->Tt_table_qname, lk::LOCK_EXCLUSIVE, quarn::PERM_DELETE);
  return {t, nullptr};
}

std::pair<Token_stmt_SHRINK_TABLE*, Err> Parser::get_statement_SHRINK_TABLE() {
  if (Err err = Check_compatibility(COMPAT_SHRINK)) return {nullptr, err};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_TABLE.Lex_subtype)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_SHRINK_TABLE>();
  token_init(*t, TOK_STMT_SHRINK_TABLE);
  auto [q, err] = Eat_object_qname();
  if (err) return {nullptr, err};
  t->Sk_table_qname = std::move(q);
  Register(*this, t->Sk_table_qname, lk::LOCK_EXCLUSIVE, quarn::PERM_DELETE);
  return {t, nullptr};
}

}  // namespace ast

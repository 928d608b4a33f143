// DROP TABLE, CREATE / ALTER / DROP INDEX and ALTER TABLE.
//
// Each names its table by a qualified name and, once the whole statement
// has been read, registers the table with LOCK_EXCLUSIVE and MODIFY_OBJECT
// (a failed statement registers nothing).  Nothing is looked up: whether
// the table, index or column exists is the catalogue's business when the
// statement runs.  ALTER TABLE ... ADD yields a CREATE INDEX node and
// ALTER TABLE ... DROP a DROP INDEX node, so they run as those do.
#include "ast/statements.h"
#include "ast/statements_ddl.h"
#include "lex/static_tables.h"
#include "lk/registration.h"

namespace ast {

using quarn::Err;

namespace {

// Limits the columns a user may write. The rowid that CREATE INDEX appends is not counted, so a
// stored list can hold 12 names.
inline constexpr size_t MAX_INDEX_COLUMNS = 11;

bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// Does nothing for a parser that has no Registration. Statements call it as their last step before
// returning, after their remaining clauses have been read, so a syntax error leaves no lock
// request behind.
void register_table(Parser& p, const quarn::Object_qname_t& q) {
  if (p.Registration != nullptr) p.Registration->Register_object_qname(q, lk::LOCK_EXCLUSIVE, quarn::PERM_MODIFY_OBJECT);
}

// An optional ON filegroup (not kept).
Err eat_filegroup(Parser& p) {
  // With no ON the current lexeme is left alone and a null error, meaning success, is returned, so
  // callers can call this unconditionally.
  if (!kw(p, lex::LEXEME_KEYWORD_ON)) return nullptr;
  if (Err err = p.Eat_next_lexeme()) return err;
  if (!p.Cur_is(lex::LEX_IDENTPART)) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_FILE_GROUP_OR_PRIMARY_EXPECTED);
  return p.Eat_next_lexeme();
}

}  // namespace

std::pair<Token_stmt_DROP_TABLE*, Err> Parser::get_statement_DROP_TABLE() {
  // The caller must have eaten DROP and stopped on TABLE. The other functions here likewise expect
  // to start on their INDEX or TABLE keyword and eat it themselves.
  assert_(kw(*this, lex::LEXEME_KEYWORD_TABLE));
  if (Err err = Check_compatibility(COMPAT_DROP_TABLE)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_DROP_TABLE>();
  token_init(*t, TOK_STMT_DROP_TABLE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [q, err] = Eat_object_qname();
  if (err) return {nullptr, err};
  t->Dt_table_qname = std::move(q);
  register_table(*this, t->Dt_table_qname);
  return {t, nullptr};
}

// Reads the column list with both parentheses, for CREATE INDEX and for ALTER TABLE ... ADD. At
// least one name is required, and the order written is kept. The result never contains rowid; a
// caller that wants it as a key adds it afterwards.
std::pair<std::vector<std::string>, Err> Parser::Eat_list_of_colnames_for_index() {
  if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {{}, err};
  std::vector<std::string> names;
  for (;;) {
    if (!Cur_is(lex::LEX_IDENTPART)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_EXPECTED)};
    // Tested before the name is added, so eleven names pass and the twelfth is the one reported.
    if (names.size() == MAX_INDEX_COLUMNS) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_INDEX_COLUMNS)};
    // A reference into the current lexeme: the checks and the copy into the list have to be done
    // before the next lexeme is eaten.
    const std::string& name = Current_lexeme.Lex_word;
    if (name == "rowid") return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INDEX_ROWID_KEY_FORBIDDEN)};
    for (const std::string& n : names) {
      if (n == name) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INDEX_DUPLICATE_KEY, name)};
    }
    names.push_back(name);
    if (Err err = Eat_next_lexeme()) return {{}, err};
    // ASC is eaten and leaves no trace in the result, so (a ASC, b) and (a, b) give the same list.
    // DESC is recognised only to give it an error of its own.
    if (kw(*this, lex::LEXEME_KEYWORD_ASC)) {
      if (Err err = Eat_next_lexeme()) return {{}, err};
    } else if (kw(*this, lex::LEXEME_KEYWORD_DESC)) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_KEY_DESC_NOT_IMPLEMENTED)};
    }
    if (!Cur_is(lex::LEX_COMMA)) break;
    if (Err err = Eat_next_lexeme()) return {{}, err};
  }
  if (Err err = Eat_punctuation(lex::LEX_RPAREN)) return {{}, err};
  return {std::move(names), nullptr};
}

// The words before INDEX have already been read by the caller, which passes on what they meant as
// the two type arguments. Both are stored unchanged; index_type also decides whether rowid joins
// the key.
std::pair<Token_stmt_CREATE_INDEX*, Err> Parser::get_statement_CREATE_INDEX(quarn::Td_index_type_t index_type,
                                                                            quarn::Td_cluster_type_t cluster_type) {
  assert_(kw(*this, lex::LEXEME_KEYWORD_INDEX));
  if (Err err = Check_compatibility(COMPAT_CREATE_INDEX)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_CREATE_INDEX>();
  token_init(*t, TOK_STMT_CREATE_INDEX);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  t->Ci_index_type = index_type;
  t->Ci_cluster_type = cluster_type;
  auto [name, original, err] = Eat_identpart_original();
  if (err) return {nullptr, err};
  t->Ci_index_name = std::move(name);
  t->Ci_index_name_original = std::move(original);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_ON.Lex_subtype)) return {nullptr, e};
  auto [q, qerr] = Eat_object_qname();
  if (qerr) return {nullptr, qerr};
  t->Ci_table_qname = std::move(q);
  auto [cols, cerr] = Eat_list_of_colnames_for_index();
  if (cerr) return {nullptr, cerr};
  // Only a plain TD_INDEX gets rowid as its last key column: an index on (a, b) is stored as a, b,
  // rowid. For the other types the list stays as written. The append must come after the list has
  // been read, since the reader refuses rowid.
  if (index_type == quarn::TD_INDEX) cols.emplace_back("rowid");
  t->Ci_colname_list = std::move(cols);
  // The filegroup has to be eaten although it is dropped, or it would be left over as the start of
  // the next statement.
  if (Err e = eat_filegroup(*this)) return {nullptr, e};
  register_table(*this, t->Ci_table_qname);
  return {t, nullptr};
}

// The ON table part is required, because the node carries the table along with the index name.
// ALTER TABLE ... DROP fills in the same two fields.
std::pair<Token_stmt_DROP_INDEX*, Err> Parser::get_statement_DROP_INDEX() {
  assert_(kw(*this, lex::LEXEME_KEYWORD_INDEX));
  if (Err err = Check_compatibility(COMPAT_DROP_INDEX)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_DROP_INDEX>();
  token_init(*t, TOK_STMT_DROP_INDEX);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Di_index_name = std::move(name);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_ON.Lex_subtype)) return {nullptr, e};
  auto [q, qerr] = Eat_object_qname();
  if (qerr) return {nullptr, qerr};
  t->Di_table_qname = std::move(q);
  register_table(*this, t->Di_table_qname);
  return {t, nullptr};
}

// Renaming is the one change accepted: ALTER INDEX i ON t WITH name = j. The old name is kept in a
// single form, while the new one is kept in both forms that Eat_identpart_original returns.
std::pair<Token_stmt_ALTER_INDEX*, Err> Parser::get_statement_ALTER_INDEX() {
  assert_(kw(*this, lex::LEXEME_KEYWORD_INDEX));
  if (Err err = Check_compatibility(COMPAT_ALTER_INDEX)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_ALTER_INDEX>();
  token_init(*t, TOK_STMT_ALTER_INDEX);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Ai_index_name = std::move(name);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_ON.Lex_subtype)) return {nullptr, e};
  auto [q, qerr] = Eat_object_qname();
  if (qerr) return {nullptr, qerr};
  t->Ai_table_qname = std::move(q);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_WITH.Lex_subtype)) return {nullptr, e};
  if (Err e = Eat_auxword("name")) return {nullptr, e};
  if (Err e = Eat_equal_symbol()) return {nullptr, e};
  auto [n, o, nerr] = Eat_identpart_original();
  if (nerr) return {nullptr, nerr};
  t->Ai_change_index_name = std::move(n);
  t->Ai_change_index_name_original = std::move(o);
  register_table(*this, t->Ai_table_qname);
  return {t, nullptr};
}

// The result is the general Tokener because the node depends on the clause. A rename or ALTER
// COLUMN returns the Token_stmt_ALTER_TABLE itself; ADD and DROP copy its table name and line into
// an index node, and the first node is then left unused in the arena.
std::pair<Tokener, Err> Parser::get_statement_ALTER_TABLE() {
  assert_(kw(*this, lex::LEXEME_KEYWORD_TABLE));
  if (Err err = Check_compatibility(COMPAT_ALTER_TABLE)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_ALTER_TABLE>();
  token_init(*t, TOK_STMT_ALTER_TABLE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [q, qerr] = Eat_object_qname();
  if (qerr) return {nullptr, qerr};
  t->At_table_qname = std::move(q);

  if (kw(*this, lex::LEXEME_KEYWORD_WITH)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    // name is an auxiliary word and not a keyword, hence the different test. This form is complete
    // in itself and returns at once, so it cannot be combined with ADD, ALTER or DROP.
    if (Current_lexeme.Is_auxword("name")) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      if (Err err = Eat_equal_symbol()) return {nullptr, err};
      auto [n, o, err] = Eat_identpart_original();
      if (err) return {nullptr, err};
      t->At_change_table_name = std::move(n);
      t->At_change_table_name_original = std::move(o);
      register_table(*this, t->At_table_qname);
      // The new name is locked as well as the old one, under the same database and schema, since a
      // rename changes only the last part of the name. This call goes round register_table and
      // therefore needs its own null test.
      if (Registration != nullptr) {
        Registration->Register_object(t->At_table_qname.Database_name, t->At_table_qname.Schema_name,
                                      t->At_change_table_name, lk::LOCK_EXCLUSIVE, quarn::PERM_MODIFY_OBJECT);
      }
      return {t, nullptr};
    }
    if (kw(*this, lex::LEXEME_KEYWORD_CHECK)) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_WITH_CHECK_NOT_IMPLEMENTED)};
    }
    if (!kw(*this, lex::LEXEME_KEYWORD_NOCHECK)) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CHECK_OR_NOCHECK_KEYWORD_EXPECTED)};
    }
    // WITH NOCHECK has no effect.
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
  }

  if (kw(*this, lex::LEXEME_KEYWORD_ADD)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    // Both strings stay empty when no CONSTRAINT name is given, and the index node is then
    // returned with an empty index name.
    std::string cname, cname_original;
    if (kw(*this, lex::LEXEME_KEYWORD_CONSTRAINT)) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      auto [n, o, err] = Eat_identpart_original();
      if (err) return {nullptr, err};
      cname = std::move(n), cname_original = std::move(o);
    }
    quarn::Td_index_type_t index_type;
    quarn::Td_cluster_type_t cluster_type;
    if (kw(*this, lex::LEXEME_KEYWORD_CHECK)) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CHECK_CONSTRAINT_NOT_SUPPORTED)};
    } else if (kw(*this, lex::LEXEME_KEYWORD_PRIMARY)) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_KEY.Lex_subtype)) return {nullptr, err};
      // The cluster type set here is a default that CLUSTERED or NONCLUSTERED may replace below.
      // PRIMARY KEY (a) stays TD_CLUSTER_TYPE_UNDEFINEDY, UNIQUE (a) stays TD_NONCLUSTERED, and
      // UNIQUE CLUSTERED (a) becomes TD_CLUSTERED.
      index_type = quarn::TD_PRIMARY_KEY, cluster_type = quarn::TD_CLUSTER_TYPE_UNDEFINEDY;
    } else if (kw(*this, lex::LEXEME_KEYWORD_UNIQUE)) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      index_type = quarn::TD_UNIQUE, cluster_type = quarn::TD_NONCLUSTERED;
    } else {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TBL_UNKNOWN_CONSTRAINT)};
    }
    auto* ci = Arena.New<Token_stmt_CREATE_INDEX>();
    // The line of the ALTER TABLE node is passed on, so the index node is placed at the start of
    // the statement and not at the constraint, which may be lines further down.
    token_init(*ci, TOK_STMT_CREATE_INDEX, t->Tok_batch_line);
    ci->Ci_table_qname = t->At_table_qname;
    ci->Ci_index_name = std::move(cname);
    ci->Ci_index_name_original = std::move(cname_original);
    ci->Ci_index_type = index_type;
    if (kw(*this, lex::LEXEME_KEYWORD_CLUSTERED)) {
      cluster_type = quarn::TD_CLUSTERED;
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    } else if (kw(*this, lex::LEXEME_KEYWORD_NONCLUSTERED)) {
      cluster_type = quarn::TD_NONCLUSTERED;
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    }
    ci->Ci_cluster_type = cluster_type;
    auto [cols, err] = Eat_list_of_colnames_for_index();
    if (err) return {nullptr, err};
    // No rowid is appended, unlike in CREATE INDEX: the type here is either TD_PRIMARY_KEY or
    // TD_UNIQUE, never TD_INDEX.
    ci->Ci_colname_list = std::move(cols);
    if (Err e = eat_filegroup(*this)) return {nullptr, e};
    register_table(*this, ci->Ci_table_qname);
    return {ci, nullptr};
  }

  if (kw(*this, lex::LEXEME_KEYWORD_ALTER)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_COLUMN.Lex_subtype)) return {nullptr, err};
    auto [col, err] = Eat_identpart();
    if (err) return {nullptr, err};
    if (col == "rowid") return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ALTER_COLUMN_ROWID_FORBIDDEN)};
    t->At_column_name = std::move(col);
    if (kw(*this, lex::LEXEME_KEYWORD_NULL)) {
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
      // The value 1 stands for NULL and 2 for NOT NULL. The branches exclude each other, so one
      // statement changes either the nullability or the name of a column, not both.
      t->At_change_column_nullability = 1;
    } else if (Cur_is_operator(lex::LEXEME_OPERATOR_LOGICAL_NOT.Lex_subtype)) {
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
      if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_NULL.Lex_subtype)) return {nullptr, e};
      t->At_change_column_nullability = 2;
    } else if (kw(*this, lex::LEXEME_KEYWORD_WITH)) {
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
      if (Err e = Eat_auxword("name")) return {nullptr, e};
      if (Err e = Eat_equal_symbol()) return {nullptr, e};
      auto [n, o, e] = Eat_identpart_original();
      if (e) return {nullptr, e};
      t->At_change_column_name = std::move(n);
      t->At_change_column_name_original = std::move(o);
    } else {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ALTER_COLUMN_CLAUSE_UNKNOWN)};
    }
    register_table(*this, t->At_table_qname);
    return {t, nullptr};
  }

  if (kw(*this, lex::LEXEME_KEYWORD_DROP)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    // CONSTRAINT is optional and not recorded: ALTER TABLE t DROP CONSTRAINT c and ALTER TABLE t
    // DROP c give the same node as DROP INDEX c ON t.
    if (kw(*this, lex::LEXEME_KEYWORD_CONSTRAINT)) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    }
    auto [name, err] = Eat_identpart();
    if (err) return {nullptr, err};
    auto* di = Arena.New<Token_stmt_DROP_INDEX>();
    token_init(*di, TOK_STMT_DROP_INDEX, t->Tok_batch_line);
    di->Di_table_qname = t->At_table_qname;
    di->Di_index_name = std::move(name);
    register_table(*this, di->Di_table_qname);
    return {di, nullptr};
  }

  // Reached when none of the clauses follows the table name, which includes a statement that ends
  // right after WITH NOCHECK.
  return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ALTER_TABLE_CLAUSE_UNKNOWN)};
}

}  // namespace ast

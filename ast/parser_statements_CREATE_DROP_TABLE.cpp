// CREATE TABLE, the table variable of DECLARE, the stored table script,
// and the two element parsers of a table definition (column definitions
// with their clauses, table-level key and index clauses).
//
// The physical design of a table is decided here:
//  - column 0 is the hidden "rowid" (BIGINT, AUTONUM_ROWID, NOT NULL); the
//    declared columns are numbered 1 to 1023 in the order written;
//  - the clustered key is the index declared CLUSTERED, else a primary key
//    that names neither CLUSTERED nor NONCLUSTERED, else a unique key on
//    "rowid" alone under a generated name; it exists only as the base table
//    and leaves Indexmap;
//  - every remaining index is nonclustered: its payload is the clustered
//    key, and its columns are its own key followed by the clustered key's
//    columns it lacks;
//  - unnamed indexes get the smallest free "sysidx$<n>" in the order their
//    clauses appear;
//  - a statement declares at most ten indexes; a stored script (RESTORE)
//    holds as many as its table had.
// Key columns are the table's own Coldef records (shared, compared by
// identity), never copies.
//
// Nothing is looked up in the catalogue; CREATE TABLE registers the table
// exclusively, a table variable registers nothing and goes into the batch's
// Temptable_bag last, so a failed definition leaves no trace there.
#include <algorithm>

#include "ast/statements.h"
#include "ast/statements_ddl.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "lk/registration.h"
#include "quarn/panic.h"

namespace ast {

using quarn::Coldef;
using quarn::Coldef_ref;
using quarn::Err;
using quarn::GTabledef;
using quarn::Tabledef;
using quarn::Tabledef_ref;

namespace {

// Tested against the next column number before a column is read, so the 1023rd declared column
// passes and the 1024th is refused. The hidden rowid has number 0 and does not count.
inline constexpr uint16_t MAX_DECLARED_COLUMNS = 1023;
// Compared with the size of Indexmap before an insert, so the eleventh clause fails. A generated
// clustered key is added later, by resolve_clustered_index, and is not held to this limit.
inline constexpr size_t MAX_INDEXES_IN_STATEMENT = 10;
// Counts the columns written in a table-level clause. The rowid appended to a plain INDEX comes on
// top, so such a key can reach twelve columns.
inline constexpr size_t MAX_KEY_COLUMNS = 11;
inline constexpr int64_t FLASH_DBID = 100;
inline constexpr int64_t FLASH_SCHID = 0;

bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// Td_coldefs and Td_nk stay empty here; the caller must fill both. The name may be empty too, in
// which case Eat_coldefs_and_constraints gives the index a generated one before it enters
// Indexmap.
Tabledef_ref new_index(quarn::Durability_t durability, std::string name, std::string original,
                       quarn::Td_index_type_t index_type, quarn::Td_cluster_type_t cluster_type) {
  auto t = std::make_shared<Tabledef>();
  t->Td_index_name = std::move(name);
  t->Td_index_name_original = std::move(original);
  t->Td_durability = durability;
  t->Td_type = quarn::TD_TYPE_INDEX_TABLE;
  t->Td_index_type = index_type;
  t->Td_cluster_type = cluster_type;
  t->Td_status = quarn::TD_STATUS_BEING_CREATED;
  return t;
}

// The "rowid" record of the column map (every table has one).
Coldef_ref rowid_of(const quarn::Name_map<Coldef_ref>& colmap) {
  // The statement puts rowid into the map before the first element is parsed, so a miss means a
  // broken call order, not bad input.
  auto it = colmap.find("rowid");
  assert_(it != colmap.end());
  return it->second;
}

// An optional CLUSTERED or NONCLUSTERED after a key clause.
Err eat_cluster_word(Parser& p, Tabledef& index) {
  // Without either word the type preset by new_index stands: nonclustered for UNIQUE and INDEX,
  // undefined for a primary key, which resolve_clustered_index settles once all clauses are known.
  if (kw(p, lex::LEXEME_KEYWORD_CLUSTERED)) {
    index.Td_cluster_type = quarn::TD_CLUSTERED;
    return p.Eat_next_lexeme();
  }
  if (kw(p, lex::LEXEME_KEYWORD_NONCLUSTERED)) {
    index.Td_cluster_type = quarn::TD_NONCLUSTERED;
    return p.Eat_next_lexeme();
  }
  return nullptr;
}

// An optional ON filegroup (not kept).
Err eat_filegroup(Parser& p) {
  if (!kw(p, lex::LEXEME_KEYWORD_ON)) return nullptr;
  if (Err err = p.Eat_next_lexeme()) return err;
  // Only the kind of the lexeme is tested; the name itself is checked against nothing and dropped.
  if (!p.Cur_is(lex::LEX_IDENTPART)) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_FILE_GROUP_OR_PRIMARY_EXPECTED);
  return p.Eat_next_lexeme();
}

// The types that may carry IDENTITY; a column of another type is refused with that clause.
bool is_integer_type(quarn::Datatype_t t) {
  return t == quarn::TINYINT || t == quarn::SMALLINT || t == quarn::INT || t == quarn::BIGINT;
}

}  // namespace

// ---- Column definitions ----

std::pair<Coldef_result, Err> Parser::Eat_coldef_and_column_constraints(
    quarn::Durability_t durability, const quarn::Name_map<Coldef_ref>& colmap) {
  if (!Cur_is(lex::LEX_IDENTPART)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_EXPECTED)};
  // Both spellings are copied because Eat_next_lexeme moves the current lexeme on, while the name
  // is needed until the end of the definition.
  const std::string name = Current_lexeme.Lex_word;
  const std::string original = Current_lexeme_original.Lex_word;
  // The hidden column already sits in Colmap under this name. The test here gives a specific error
  // before the rest of the definition is read, instead of a duplicate-name error after it.
  if (name == "rowid") return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_ROWID_FORBIDDEN)};
  if (Find_sysfunc(name) != nullptr) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLNAME_CANNOT_BE_FUNCNAME, name)};
  if (Err err = Eat_next_lexeme()) return {{}, err};
  auto [dt, derr] = Eat_builtin_datatype(EAT_DATATYPE_OPTION_DECLARE);
  if (derr) return {{}, derr};

  auto col = std::make_shared<Coldef>();
  col->Cd_colname = name;
  col->Cd_colname_original = original;
  col->Cd_datatype = dt.Datatype;
  col->Cd_precision = dt.Precision;
  col->Cd_scale = dt.Scale;
  col->Cd_fixlen_flag = dt.Fixlen_flag;
  const bool text = dt.Datatype == quarn::VARCHAR;
  col->Cd_collation_strength = text ? quarn::COLLSTRENGTH_IMPLICIT : quarn::COLLSTRENGTH_DEFAULT;
  // This default holds unless a COLLATE clause replaces it below.
  if (text) col->Cd_collation = Server_default_collation;
  col->Cd_autonum = quarn::AUTONUM_NONE;
  // The default when no NULL clause is written. With the option on the column is nullable, so "id
  // INT PRIMARY KEY" fails the check after the loop and needs an explicit NOT NULL.
  col->Cd_NOT_NULL_flag = !Option(OPTION_ANSI_NULL_DFLT_ON);

  // COLLATE is accepted only here, straight after the datatype. Written after another clause it
  // reaches the end of the loop and is refused as an unknown constraint.
  if (kw(*this, lex::LEXEME_KEYWORD_COLLATE)) {
    if (!text) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_COLLATE_FORBIDDEN, original)};
    auto [coll, err] = Eat_COLLATE();
    if (err) return {{}, err};
    col->Cd_collation = std::move(coll);
  }

  Coldef_result r;
  bool null_clause = false;
  // Each pass takes one clause with its optional CONSTRAINT name, so the clauses may come in any
  // sequence. The name is local to the pass and cannot carry over to the next clause.
  for (;;) {
    bool constraint = false;
    std::string cname, cname_original;
    if (kw(*this, lex::LEXEME_KEYWORD_CONSTRAINT)) {
      if (Err err = Eat_next_lexeme()) return {{}, err};
      auto [n, o, err] = Eat_identpart_original();
      if (err) return {{}, err};
      constraint = true, cname = std::move(n), cname_original = std::move(o);
    }
    if (kw(*this, lex::LEXEME_KEYWORD_IDENTITY)) {
      if (constraint) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_IDENTITY_CONSTRAINT_NAME_FOBIDDEN, original)};
      // A nonzero increment doubles as the mark that IDENTITY was already seen. This works because
      // a written increment of zero is refused below and the default is 1; the table-wide check in
      // Eat_coldefs_and_constraints relies on the same rule.
      if (r.Identity_increment != 0) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_IDENTITY_IN_EXCESS, original)};
      if (!is_integer_type(dt.Datatype)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_IDENTITY_FORBIDDEN, original)};
      if (Err err = Eat_next_lexeme()) return {{}, err};
      // Plain IDENTITY means (1,1). Once a parenthesis is opened both numbers are required:
      // IDENTITY(5) fails at the missing comma.
      int64_t seed = 1, increment = 1;
      if (Cur_is(lex::LEX_LPAREN)) {
        if (Err err = Eat_next_lexeme()) return {{}, err};
        // A minus sign is a separate operator lexeme, so a negative seed such as IDENTITY(-5,2)
        // does not start with a number. Either start is let through and the literal reader takes
        // it from there.
        const bool integral = Cur_is(lex::LEX_LITERAL_NUMBER) && Current_lexeme.Lex_subtype == lex::LEX_SUB_INTEGRAL;
        if (!integral && !Cur_is_operator(lex::LEXEME_OPERATOR_MINUS.Lex_subtype)) {
          return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_IDENTITY_BAD_SEED, original)};
        }
        auto [s, serr] = Eat_literal_integral_int64();
        if (serr) return {{}, serr};
        if (Err err = Eat_punctuation(lex::LEX_COMMA)) return {{}, err};
        auto [i, ierr] = Eat_literal_integral_int64();
        if (ierr) return {{}, ierr};
        if (i == 0) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_IDENTITY_BAD_INCREMENT_ZERO, original)};
        if (Err err = Eat_punctuation(lex::LEX_RPAREN)) return {{}, err};
        // Stored only after the closing parenthesis, so seed and increment change together.
        seed = s, increment = i;
      }
      col->Cd_autonum = quarn::AUTONUM_IDENTITY;
      r.Identity_seed = seed, r.Identity_increment = increment;
      continue;
    }
    if (kw(*this, lex::LEXEME_KEYWORD_NULL)) {
      if (null_clause) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_NULL_CLAUSE_IN_EXCESS, original)};
      if (Err err = Eat_next_lexeme()) return {{}, err};
      null_clause = true;
      col->Cd_NOT_NULL_flag = false;
      continue;
    }
    // NOT arrives as the logical operator, not as a keyword, so NOT NULL is read as two lexemes.
    if (Cur_is_operator(lex::LEXEME_OPERATOR_LOGICAL_NOT.Lex_subtype)) {
      if (Err err = Eat_next_lexeme()) return {{}, err};
      if (!kw(*this, lex::LEXEME_KEYWORD_NULL)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_NULL_KEYWORD_EXPECTED)};
      // The flag is shared with the NULL branch, so "NULL NOT NULL" is refused just like a clause
      // written twice.
      if (null_clause) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_NULL_CLAUSE_IN_EXCESS, original)};
      if (Err err = Eat_next_lexeme()) return {{}, err};
      null_clause = true;
      col->Cd_NOT_NULL_flag = true;
      continue;
    }
    const bool primary = kw(*this, lex::LEXEME_KEYWORD_PRIMARY);
    const bool unique = kw(*this, lex::LEXEME_KEYWORD_UNIQUE);
    const bool index = kw(*this, lex::LEXEME_KEYWORD_INDEX);
    if (primary || unique || index) {
      if (index && constraint) {
        return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_INDEX_CONSTRAINT_NAME_FOBIDDEN, original)};
      }
      // One column definition carries at most one index of whichever kind: "a INT PRIMARY KEY
      // UNIQUE" is refused. A second index on the column has to be a table-level clause.
      if (r.Index) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_INDEXES_IN_EXCESS, original)};
      if (Err err = Eat_next_lexeme()) return {{}, err};
      if (primary) {
        if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_KEY.Lex_subtype)) return {{}, err};
        // The cluster type stays undefined because a later element may still declare a CLUSTERED
        // index. If cname is empty the index is named later, when it is added to the table.
        r.Index = new_index(durability, cname, cname_original, quarn::TD_PRIMARY_KEY,
                            quarn::TD_CLUSTER_TYPE_UNDEFINEDY);
      } else if (unique) {
        r.Index = new_index(durability, cname, cname_original, quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED);
      } else {
        auto [n, o, err] = Eat_identpart_original();
        if (err) return {{}, err};
        r.Index = new_index(durability, std::move(n), std::move(o), quarn::TD_INDEX, quarn::TD_NONCLUSTERED);
      }
      // Runs after the index exists, since the word overwrites the type that new_index preset.
      if (Err err = eat_cluster_word(*this, *r.Index)) return {{}, err};
      continue;
    }
    if (kw(*this, lex::LEXEME_KEYWORD_CHECK)) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CHECK_CONSTRAINT_NOT_SUPPORTED)};
    }
    if (kw(*this, lex::LEXEME_KEYWORD_DEFAULT)) {
      if (constraint) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_DEFAULT_CONSTRAINT_NAME_FOBIDDEN, original)};
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_DEFAULT_CONSTRAINT_NOT_SUPPORTED)};
    }
    // The clauses end here; a constraint name must have had one.
    if (constraint || (!Cur_is(lex::LEX_COMMA) && !Cur_is(lex::LEX_RPAREN))) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_UNKNOWN_CONSTRAINT, original)};
    }
    break;
  }

  // These checks wait for the end of the loop because NOT NULL may be written after IDENTITY or
  // PRIMARY KEY.
  if (col->Cd_autonum == quarn::AUTONUM_IDENTITY && !col->Cd_NOT_NULL_flag) {
    return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_IDENTITY_NOT_NULL_EXPECTED, name)};
  }
  if (r.Index && r.Index->Td_index_type == quarn::TD_PRIMARY_KEY && !col->Cd_NOT_NULL_flag) {
    return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_PRIMARY_KEY_COLUMNS_MUST_BE_NOT_NULL, name)};
  }
  if (r.Index) {
    r.Index->Td_coldefs.push_back(col);
    // A plain INDEX may hold equal values, so rowid is added to its key to tell the rows apart:
    // INDEX ix on column a gets the key (a, rowid), while UNIQUE on a keeps (a).
    if (r.Index->Td_index_type == quarn::TD_INDEX) r.Index->Td_coldefs.push_back(rowid_of(colmap));
    // Key and column list are equal at this point. Later only Td_coldefs grows, in
    // complete_nonclustered_indexes, so the key must be recorded now.
    r.Index->Td_nk = r.Index->Td_coldefs;
  }
  r.Col = std::move(col);
  return {std::move(r), nullptr};
}

// ---- Table-level key and index clauses ----

std::pair<Tabledef_ref, Err> Parser::Eat_table_constraint_or_index(quarn::Durability_t durability,
                                                                    const quarn::Name_map<Coldef_ref>& colmap) {
  // A key clause can name only columns already in colmap, that is, those written before it:
  // "(INDEX ix (a), a INT)" fails with key not found.
  bool constraint = false;
  std::string cname, cname_original;
  if (kw(*this, lex::LEXEME_KEYWORD_CONSTRAINT)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    auto [n, o, err] = Eat_identpart_original();
    if (err) return {nullptr, err};
    constraint = true, cname = std::move(n), cname_original = std::move(o);
  }
  Tabledef_ref index;
  if (kw(*this, lex::LEXEME_KEYWORD_CHECK)) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CHECK_CONSTRAINT_NOT_SUPPORTED)};
  } else if (kw(*this, lex::LEXEME_KEYWORD_INDEX)) {
    // An INDEX clause carries its own name after the keyword, so a CONSTRAINT name in front of it
    // is refused.
    if (constraint) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TBL_INDEX_CONSTRAINT_NAME_FOBIDDEN)};
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    auto [n, o, err] = Eat_identpart_original();
    if (err) return {nullptr, err};
    index = new_index(durability, std::move(n), std::move(o), quarn::TD_INDEX, quarn::TD_NONCLUSTERED);
  } else if (kw(*this, lex::LEXEME_KEYWORD_PRIMARY)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_KEY.Lex_subtype)) return {nullptr, err};
    index = new_index(durability, cname, cname_original, quarn::TD_PRIMARY_KEY, quarn::TD_CLUSTER_TYPE_UNDEFINEDY);
  } else if (kw(*this, lex::LEXEME_KEYWORD_UNIQUE)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    index = new_index(durability, cname, cname_original, quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED);
  } else {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TBL_UNKNOWN_CONSTRAINT)};
  }
  if (Err err = eat_cluster_word(*this, *index)) return {nullptr, err};
  if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {nullptr, err};

  quarn::Coldef_list keys;
  for (;;) {
    if (!Cur_is(lex::LEX_IDENTPART)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_EXPECTED)};
    // Tested before the column is added, so eleven key columns pass and a twelfth is refused.
    if (keys.size() == MAX_KEY_COLUMNS) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_INDEX_COLUMNS)};
    // A reference into the current lexeme, valid only until Eat_next_lexeme below. Its last use
    // must stay ahead of that call; code added after it would need a copy.
    const std::string& name = Current_lexeme.Lex_word;
    if (name == "rowid") return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INDEX_ROWID_KEY_FORBIDDEN)};
    auto it = colmap.find(name);
    if (it == colmap.end()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INDEX_KEY_NOT_FOUND, name)};
    // Compares records, not names. Since keys holds the same shared records as colmap, naming a
    // column twice finds the same one.
    if (it->second->Exists_in(keys)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INDEX_DUPLICATE_KEY, name)};
    keys.push_back(it->second);
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    // ASC is the only order there is, so the word is read and nothing is stored for it.
    if (kw(*this, lex::LEXEME_KEYWORD_ASC)) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    } else if (kw(*this, lex::LEXEME_KEYWORD_DESC)) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_KEY_DESC_NOT_IMPLEMENTED)};
    }
    if (!Cur_is(lex::LEX_COMMA)) break;
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
  }
  // Added after the loop, so it is neither counted against the column limit nor seen by the
  // duplicate check. As for a column-level INDEX, it comes last in the key.
  if (index->Td_index_type == quarn::TD_INDEX) keys.push_back(rowid_of(colmap));
  // The copy has to come before the move, which leaves keys without its content.
  index->Td_coldefs = keys;
  index->Td_nk = std::move(keys);
  if (Err err = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, err};
  if (Err err = eat_filegroup(*this)) return {nullptr, err};
  return {std::move(index), nullptr};
}

// ---- The element list ----

std::pair<lex::Lexeme, Err> Parser::get_new_index_sysname(const GTabledef* g, int& from) {
  // The search starts at from and returns the name with its number; an empty name means none was
  // free. Moving from past that number lets the next call continue there: after number 3 it starts
  // at 4.
  auto [name, n] = dict::Find_new_index_sysname(*g, from);
  if (name.empty()) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_INDEXES, g->Gtable_name_original)};
  from = n + 1;
  return {lex::Lexeme{lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, std::move(name)}, nullptr};
}

Err Parser::Eat_coldefs_and_constraints(GTabledef* g, Option_kind_table_t mode) {
  Tabledef& base = *g->Base;
  // The caller must have added rowid and nothing else. This makes a column's number equal to its
  // position in Td_coldefs: the first declared column gets number 1 and lands at index 1.
  assert_(base.Td_coldefs.size() == 1);
  // The number for the next column. It advances only when a column is stored; key and index
  // clauses between columns leave no gap.
  uint16_t seqno = 1;
  int sysname_from = 0;
  for (;;) {
    Tabledef_ref index;
    if (Cur_is(lex::LEX_IDENTPART)) {
      if (seqno > MAX_DECLARED_COLUMNS) {
        return Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_COLUMNS_IN_TABLE, g->Gtable_name_original);
      }
      auto [r, err] = Eat_coldef_and_column_constraints(base.Td_durability, g->Colmap);
      if (err) return err;
      r.Col->Cd_base_seqno = seqno;
      if (r.Col->Cd_autonum == quarn::AUTONUM_IDENTITY) {
        // The column parser sees only its own definition, so a second IDENTITY column in the table
        // can be caught only here.
        if (g->Identity_increment != 0) {
          return Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_IDENTITY_IN_EXCESS, r.Col->Cd_colname_original);
        }
        g->Identity_seed = r.Identity_seed;
        g->Identity_increment = r.Identity_increment;
      }
      if (g->Colmap.contains(r.Col->Cd_colname)) {
        return Syntax_error(quarn::ERROR_INVALID_SYNTAX_DUPLICATE_COLUMN_NAME_FOUND, r.Col->Cd_colname_original);
      }
      // From here on later table-level clauses can name the column. Map, base table and the
      // column's own index all share this one record.
      g->Colmap.emplace(r.Col->Cd_colname, r.Col);
      base.Td_coldefs.push_back(r.Col);
      seqno++;
      index = std::move(r.Index);
    } else {
      auto [t, err] = Eat_table_constraint_or_index(base.Td_durability, g->Colmap);
      if (err) return err;
      index = std::move(t);
    }
    if (index) {
      // A stored script holds every index its table had, however many
      // were added to it later by CREATE INDEX.
      if (mode != OPTION_KIND_TABLE_SCRIPT && g->Indexmap.size() >= MAX_INDEXES_IN_STATEMENT) {
        return Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_INDEXES, g->Gtable_name_original);
      }
      // Naming happens as soon as the clause is read, so a generated name is already taken when
      // later clauses come: an explicit name equal to it fails as a duplicate below.
      if (index->Td_index_name.empty()) {
        auto [l, err] = get_new_index_sysname(g, sysname_from);
        if (err) return err;
        // Copied first and moved on the next line; the reverse order would leave the index name
        // empty.
        index->Td_index_name = l.Lex_word;
        index->Td_index_name_original = std::move(l.Lex_word);
      }
      if (g->Indexmap.contains(index->Td_index_name)) {
        return Syntax_error(quarn::ERROR_INVALID_SYNTAX_DUPLICATE_INDEX_NAME_FOUND, index->Td_index_name_original);
      }
      g->Indexmap.emplace(index->Td_index_name, index);
    }
    // Whatever is not a comma ends the list. The closing parenthesis is left for the caller, which
    // also reports anything else standing there.
    if (!Cur_is(lex::LEX_COMMA)) break;
    if (Err err = Eat_next_lexeme()) return err;
    if (Cur_is(lex::LEX_RPAREN)) break;  // a trailing comma is accepted
  }
  if (seqno == 1) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_NO_COLUMN, g->Gtable_name_original);
  return nullptr;
}

namespace {

// Chooses the clustered index and settles the primary key; the clustered
// index becomes the base table's key and leaves Indexmap.
Err resolve_clustered_index(Parser& p, GTabledef& g) {
  Tabledef_ref pk, clustered;
  int pks = 0, clustereds = 0;
  // Indexmap may be walked in any order: pk and clustered are used only when their count is at
  // most one.
  for (auto& [name, t] : g.Indexmap) {
    assert_(t->Td_type == quarn::TD_TYPE_INDEX_TABLE);
    if (t->Td_index_type == quarn::TD_PRIMARY_KEY) pks++, pk = t;
  }
  if (pks > 1) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_WITH_MANY_PRIMARY_KEYS);
  for (auto& [name, t] : g.Indexmap) {
    if (t->Td_cluster_type == quarn::TD_CLUSTERED) clustereds++, clustered = t;
  }
  if (clustereds > 1) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_WITH_MANY_CLUSTERED_INDEXES);
  // An explicit CLUSTERED elsewhere wins over the primary key. PRIMARY KEY NONCLUSTERED does not
  // qualify here either, so without another clustered index that table gets the generated key on
  // rowid.
  if (!clustered && pk && pk->Td_cluster_type == quarn::TD_CLUSTER_TYPE_UNDEFINEDY) {
    pk->Td_cluster_type = quarn::TD_CLUSTERED;
    clustered = pk;
  }
  if (!clustered) {
    // The search starts again from the beginning; the names given out earlier are in Indexmap by
    // now.
    int from = 0;
    auto [l, err] = p.get_new_index_sysname(&g, from);
    if (err) return err;
    clustered = new_index(g.Base->Td_durability, l.Lex_word, l.Lex_word, quarn::TD_UNIQUE, quarn::TD_CLUSTERED);
    clustered->Td_coldefs.push_back(rowid_of(g.Colmap));
    clustered->Td_nk = clustered->Td_coldefs;
    // Entered in the map only so that the steps below treat a generated key like a declared one;
    // it is taken out again at the end.
    g.Indexmap.emplace(clustered->Td_index_name, clustered);
  }
  if (pk) {
    // Reached when another index is clustered: with PRIMARY KEY (a) and UNIQUE CLUSTERED (b), the
    // primary key becomes nonclustered. No index may stay undefined, as
    // complete_nonclustered_indexes asserts.
    if (pk->Td_cluster_type == quarn::TD_CLUSTER_TYPE_UNDEFINEDY) pk->Td_cluster_type = quarn::TD_NONCLUSTERED;
    // Column-level keys were checked while parsing. This covers table-level ones, whose columns
    // may be nullable by default.
    for (const Coldef_ref& c : pk->Td_coldefs) {
      if (!c->Cd_NOT_NULL_flag) {
        return Syntax_error(quarn::ERROR_INVALID_SYNTAX_PRIMARY_KEY_COLUMNS_MUST_BE_NOT_NULL, c->Cd_colname);
      }
    }
  }
  Tabledef& base = *g.Base;
  // The base table takes over name, kind and key but keeps its own full column list. If the
  // clustered index was a plain INDEX, the key taken over ends with rowid.
  base.Td_index_name = clustered->Td_index_name;
  base.Td_index_name_original = clustered->Td_index_name_original;
  base.Td_index_type = clustered->Td_index_type;
  base.Td_nk = clustered->Td_nk;
  // The local pointer keeps the record, and with it the name passed here, alive while the map
  // drops its entry.
  g.Indexmap.erase(clustered->Td_index_name);
  return nullptr;
}

// Every nonclustered index reaches its base row through the clustered key.
void complete_nonclustered_indexes(GTabledef& g) {
  // Needs the base key, so it must run after resolve_clustered_index. With clustered key (a, b),
  // INDEX ix (b) has key (b, rowid), payload (a, b) and columns (b, rowid, a): b is not repeated,
  // and the key in Td_nk stays as it was.
  for (auto& [name, t] : g.Indexmap) {
    assert_(t->Td_cluster_type == quarn::TD_NONCLUSTERED);
    t->Td_payload.emplace();
    for (const Coldef_ref& c : g.Base->Td_nk) {
      t->Td_payload->push_back(c);
      if (!c->Exists_in(t->Td_coldefs)) t->Td_coldefs.push_back(c);
    }
  }
}

}  // namespace

// ---- The statement ----

std::pair<Token_stmt_CREATE_TABLE*, Err> Parser::get_statement_CREATE_TABLE(Option_kind_table_t mode,
                                                                            const std::string& variable_name) {
  // The caller has consumed CREATE, or whatever precedes TABLE in a DECLARE, and leaves TABLE as
  // the current lexeme.
  assert_(kw(*this, lex::LEXEME_KEYWORD_TABLE));
  switch (mode) {
    case OPTION_KIND_TABLE_CREATE:
      if (Err err = Check_compatibility(COMPAT_CREATE_TABLE)) return {nullptr, err};
      break;
    case OPTION_KIND_TABLE_VARIABLE:
      if (Err err = Check_compatibility(COMPAT_CREATE_VARIABLE_TABLE)) return {nullptr, err};
      break;
    // A stored script is parsed without a compatibility check.
    case OPTION_KIND_TABLE_SCRIPT: break;
    default: quarn::Panic("impossible");
  }
  auto* t = Arena.New<Token_stmt_CREATE_TABLE>();
  token_init(*t, TOK_STMT_CREATE_TABLE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};

  auto g = std::make_shared<GTabledef>();
  g->Colmap.reserve(20);
  g->Indexmap.reserve(4);
  g->Base = std::make_shared<Tabledef>();
  Tabledef& base = *g->Base;
  base.Td_coldefs.reserve(20);
  base.Td_nk.reserve(6);

  // A table variable's name comes from the caller; the text goes straight from TABLE to the
  // opening parenthesis.
  if (mode == OPTION_KIND_TABLE_VARIABLE) {
    t->Ct_database_name = "trashdb";
    t->Ct_schema_name = "dbo";
    g->Gtable_name = variable_name;
    g->Gtable_name_original = variable_name;
    base.Td_durability = quarn::DURABILITY_FLASH;
  } else {
    auto [q, err] = Eat_object_qname();
    if (err) return {nullptr, err};
    if (q.Object_name.starts_with('#')) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_TEMPORARY_NOT_IMPLEMENTED, q.Object_name)};
    }
    t->Ct_database_name = std::move(q.Database_name);
    t->Ct_schema_name = std::move(q.Schema_name);
    g->Gtable_name = std::move(q.Object_name);
    g->Gtable_name_original = std::move(q.Object_name_original);
    base.Td_durability = quarn::DURABILITY_PERMANENT;
  }
  base.Td_type = quarn::TD_TYPE_BASE_TABLE;
  base.Td_cluster_type = quarn::TD_CLUSTERED;
  base.Td_status = quarn::TD_STATUS_BEING_CREATED;

  if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {nullptr, err};
  // Caught here because the element parser would take the parenthesis for an unknown constraint.
  if (Cur_is(lex::LEX_RPAREN)) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_NO_COLUMN, g->Gtable_name_original)};
  }

  auto rowid = std::make_shared<Coldef>();
  rowid->Cd_colname = rowid->Cd_colname_original = "rowid";
  rowid->Cd_datatype = quarn::BIGINT;
  rowid->Cd_autonum = quarn::AUTONUM_ROWID;
  rowid->Cd_NOT_NULL_flag = true;
  rowid->Cd_base_seqno = 0;
  // Must precede the element list: rowid_of asserts that the map has this entry, and
  // Eat_coldefs_and_constraints that the base holds exactly this column.
  g->Colmap.emplace("rowid", rowid);
  base.Td_coldefs.push_back(rowid);

  if (Err err = Eat_coldefs_and_constraints(g.get(), mode)) return {nullptr, err};
  // Runs before the closing parenthesis is consumed, so an error about the keys is reported ahead
  // of one about a missing parenthesis.
  if (Err err = resolve_clustered_index(*this, *g)) return {nullptr, err};
  if (Err err = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, err};
  complete_nonclustered_indexes(*g);
  // Only CREATE TABLE takes ON after the list. In the other modes the word stays unread for
  // whoever continues parsing.
  if (mode == OPTION_KIND_TABLE_CREATE) {
    if (Err err = eat_filegroup(*this)) return {nullptr, err};
  }
  t->Ct_gtabledef = g;

  // Registration is optional, so a parser without one still builds the definition.
  if (mode == OPTION_KIND_TABLE_CREATE && Registration != nullptr) {
    quarn::Object_qname_t q{t->Ct_database_name, t->Ct_schema_name, g->Gtable_name, g->Gtable_name_original};
    Registration->Register_object_qname(q, lk::LOCK_EXCLUSIVE, quarn::PERM_MODIFY_OBJECT);
  }
  if (mode == OPTION_KIND_TABLE_VARIABLE) {
    // Tested before any id is drawn, so a repeated name uses up none.
    if (Temptable_bag->Exists(variable_name)) {
      return {nullptr, quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_TEMPORARY_TABLE_ALREADY_EXISTS,
                                        quarn::ERROR_BATCH_ABORT, variable_name)};
    }
    // The table draws its id before its indexes do; each index then points back to it through
    // Td_base_gtblid.
    g->Gtblid = Get_flashtable_new_tblid();
    g->Gdbid = FLASH_DBID;
    g->Gschid = FLASH_SCHID;
    base.Td_tblid = g->Gtblid;
    base.Td_dbid = FLASH_DBID;
    base.Td_schid = FLASH_SCHID;
    base.Td_base_gtblid = g->Gtblid;
    // A table variable is usable at once, whereas the other two modes leave this function with
    // status BEING_CREATED and no ids set.
    base.Td_status = quarn::TD_STATUS_VALID;
    // Indexes take their ids in name order, so a batch always gets the
    // same ones.
    std::vector<Tabledef*> indexes;
    // Plain pointers suffice, because g keeps the indexes alive in Indexmap throughout.
    for (auto& [name, ix] : g->Indexmap) indexes.push_back(ix.get());
    std::sort(indexes.begin(), indexes.end(),
              [](const Tabledef* a, const Tabledef* b) { return a->Td_index_name < b->Td_index_name; });
    for (Tabledef* ix : indexes) {
      ix->Td_tblid = Get_flashtable_new_tblid();
      ix->Td_dbid = FLASH_DBID;
      ix->Td_schid = FLASH_SCHID;
      ix->Td_base_gtblid = g->Gtblid;
      ix->Td_status = quarn::TD_STATUS_VALID;
    }
    if (Err err = Temptable_bag->Put(variable_name, g)) return {nullptr, err};
  }
  return {t, nullptr};
}

// Adapts the result to the general statement type, so DECLARE can handle it like other statements.
std::pair<Tokener, Err> Parser::get_statement_CREATE_TABLE_variable(const std::string& name) {
  auto [t, err] = get_statement_CREATE_TABLE(OPTION_KIND_TABLE_VARIABLE, name);
  if (err) return {nullptr, err};
  return {t, nullptr};
}

// ---- The stored script ----

std::tuple<std::string, quarn::GTabledef_ref, Err> Get_gtabledef_from_create_table_script(std::string_view database,
                                                                                         std::string script,
                                                                                         bool alone) {
  // Quoted identifiers off, columns nullable unless NOT NULL: the form the
  // scripts are written in.
  auto [p, err] = New_parser("en_cs_as", database, OPTION_ANSI_NULL_DFLT_ON, nullptr);
  // Errors from here and from attaching the text are returned without a position; stamp applies to
  // those found while parsing.
  if (err) return {{}, nullptr, err};
  if (Err e = p->Attach_batch(std::move(script))) return {{}, nullptr, e};
  // Writes the parser's current line and position into the error itself, so it must be called
  // before the parser moves on.
  auto stamp = [&](Err e) {
    e->Batch_line_no = p->Info_line.No;
    e->Batch_line_pos = static_cast<uint32_t>(p->Info_line.Pos);
    return e;
  };
  if (Err e = p->Eat_keyword(lex::LEXEME_KEYWORD_CREATE.Lex_subtype)) return {{}, nullptr, stamp(e)};
  // TABLE is only looked at, not consumed, because get_statement_CREATE_TABLE expects it as the
  // current lexeme.
  if (!p->Cur_is_keyword(lex::LEXEME_KEYWORD_TABLE.Lex_subtype)) {
    return {{}, nullptr, stamp(Syntax_error(quarn::ERROR_INVALID_SYNTAX_CREATE_KEYWORD_EXPECTED))};
  }
  auto [t, e] = p->get_statement_CREATE_TABLE(OPTION_KIND_TABLE_SCRIPT, "");
  if (e) return {{}, nullptr, stamp(e)};
  // The schema name is copied and the definition shared, so the result does not depend on the
  // parser, which ends with this call. Without alone, text after the statement is not examined.
  if (!alone) return {t->Ct_schema_name, t->Ct_gtabledef, nullptr};
  // One statement: semicolons may follow it, nothing else.
  while (p->Cur_is(lex::LEX_SEMICOLON))
    if (Err se = p->Eat_next_lexeme()) return {{}, nullptr, stamp(se)};
  if (!p->Cur_is(lex::LEX_END_OF_BATCH))
    return {{}, nullptr, stamp(Syntax_error(quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED))};
  return {t->Ct_schema_name, t->Ct_gtabledef, nullptr};
}

}  // namespace ast

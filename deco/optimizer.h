// The access-path optimizer: for every base table a statement reads, the
// B-tree to walk (the base table's own or one of its indexes), the lookup
// (equality, range or scan) and the conditions the table cursor checks
// before its rows reach the join above.
//
// It changes how a table cursor fetches rows, never which rows the
// statement returns: the join and FROM cursors still evaluate their whole
// ON and WHERE conditions on every row they produce.
//
// One Optimize_all per statement table expression:
//   analysis: every table term is numbered in nested-loop order (left
//     member before right member, a SELECT or UNION after its insides);
//     ON/WHERE are split into AND conjuncts; each conjunct reading a table
//     becomes a condition of the highest-numbered table it reads, and each
//     comparison of a base column with an expression over earlier tables
//     only becomes a search argument of that column.
//   choice and set-up, in number order: optimize scores the candidate
//     B-trees and the winner is written into the term's Cursor_table.
// Scopes: a new pair of maps at every SELECT's FROM clause and at the
// right member (with its ON) of every LEFT JOIN; a WHERE conjunct thus
// never serves a table on the NULL-extended side of an outer join.
//
// Ownership: the optimizer lives for one Optimize_all call; the search
// arguments, conditions, blocks and work areas it hands to cursors live in
// the batch's node arena, as long as the tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast/parser_base.h"
#include "ast/statements_query.h"
#include "csr/csr.h"
#include "quarn/error.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace deco {

using Sarg_comp_t = csr::Sarg_comp_t;

// Number that marks a conjunct holding a node the optimizer cannot
// attribute to a table (a subquery, EXISTS, a user function).
inline constexpr int64_t TSEQNO_UNATTRIBUTABLE = 1000000000;

// A search argument: the storage engine's Sarg with its expression nodes,
// all set when it is made and never changed.
struct Sarginfo : csr::Sarg {
  ast::Token_primary* Tok_a_column = nullptr;  // the column reference
  ast::Token_primary* Tok_a = nullptr;         // the column, or the CAST around it
  ast::Token_primary* Tok_expr = nullptr;      // the key expression
  ast::Token_primary* Tok_comp = nullptr;      // the comparison
};
// A condition: the storage engine's Cond with its conjunct.
struct Condinfo : csr::Cond {
  ast::Token_primary* Tok_cond = nullptr;
};

struct Sargkey {
  ast::Xtable_table* Sarg_xtable = nullptr;
  uint16_t Sarg_col_base_seqno = 0;
  Sarg_comp_t Sarg_comp = csr::SARG_COMP_EQ;
  bool operator==(const Sargkey&) const = default;
};
struct Sargkey_hash {
  size_t operator()(const Sargkey& k) const {
    return std::hash<const void*>()(k.Sarg_xtable) ^ (static_cast<size_t>(k.Sarg_col_base_seqno) << 3) ^
           static_cast<size_t>(k.Sarg_comp);
  }
};

struct Condkey {
  ast::Xtable* Cond_xtable = nullptr;
  int64_t Cond_seqno = 0;
  bool operator<(const Condkey& o) const {
    return Cond_seqno != o.Cond_seqno ? Cond_seqno < o.Cond_seqno : Cond_xtable < o.Cond_xtable;
  }
};

using Sarg_map = std::unordered_map<Sargkey, Sarginfo*, Sargkey_hash>;
using Cond_map = std::map<Condkey, Condinfo*>;

struct Xtbl_entry {
  ast::Xtable* xtbl = nullptr;
  int64_t tseqno = 0;
  ast::Xtable_from* xtbl_from = nullptr;
  Sarg_map* sarginfos = nullptr;  // null for SELECT and UNION terms
  Cond_map* condinfos = nullptr;
};

enum Sc_sortkind_t : uint8_t {
  SC_SORTKIND_CLUSTERED_KEY = 1,
  SC_SORTKIND_NONCLUSTERED_PRIMARY_KEY = 2,
  SC_SORTKIND_NONCLUSTERED_UNIQUE = 3,
  SC_SORTKIND_NONCLUSTERED_INDEX = 4,
};
// "SC_SORTKIND_CLUSTERED_KEY" ...; any other value panics "impossible".
std::string String(Sc_sortkind_t v);

struct Index_score {
  ast::Xtable_table* Sc_xtable = nullptr;
  quarn::Object_qname_t Sc_base_table_qname;
  std::string Sc_base_table_alias;
  std::string Sc_indexname;
  quarn::Tabledef_ref Sc_indexdef;
  Sc_sortkind_t Sc_sortkind = SC_SORTKIND_CLUSTERED_KEY;
  std::vector<Sarginfo*> Sc_sarginfos_equal;  // one per key column
  std::vector<Sarginfo*> Sc_sarginfos_low;    // one per key column
  std::vector<Sarginfo*> Sc_sarginfos_high;   // exactly one
  csr::Sc_lookup_type_t Sc_lookup_type = csr::SC_LOOKUP_BASE_TABLE_SCAN;
  int64_t Sc_nk_leading_colcount = 0;
  int64_t Sc_nk_total_colcount = 0;
  int64_t Sc_significant_nk_leading_colcount = 0;
  int64_t Sc_significant_nk_total_colcount = 0;
  int64_t Sc_significant_weight = 0;
  int64_t Sc_significant_weight_max = 0;
  std::vector<Condinfo*> Sc_condinfos;

  // The multi-line text of the debug trace.
  std::string String() const;
};

// Condition map -> the early conditions of the score, in query order,
// without the comparisons its key already checks.
std::vector<Condinfo*> create_condinfos_list(const Cond_map& conds, const Index_score& score);
void remove_nil_in_list_of_condinfos(std::vector<Condinfo*>* list);

class Optimizer {
 public:
  // The four maps are made here (size hints 10, 6, 20, 20).  Blocks, work
  // areas and records go to the arena, and so do the scopes' maps, the
  // term entries and the index scores (they live as long as the batch).
  explicit Optimizer(ast::Node_arena& arena);

  std::unordered_map<ast::Xtable*, Xtbl_entry*> Map_xtbl;
  std::unordered_map<ast::Xtable_from*, ast::Xtable*> Last_table_in_from;
  // B-trees that are never candidates: an UPDATE leaves out the indexes on
  // the columns it changes, so no row is reached again through its new key.
  std::vector<const quarn::Tabledef*> Excluded_btrees;

  // x is a SELECT, a UNION or a FROM clause.  Nil, the volatile-function
  // error (before any cursor is touched), or the first set-up error.
  quarn::Err Optimize_all(ast::Xtable* x);

  // The chosen access path of a table term, or null for a plain scan.
  Index_score* optimize(ast::Xtable_table* term, Sarg_map* sargs, Cond_map* conds);

  // Exposed for the tests: the highest term number read by node, from (h, term).
  std::pair<int64_t, ast::Xtable*> get_highest_tseqno(int64_t h, ast::Xtable* term, ast::Token_primary* node);

 private:
  ast::Node_arena& arena_;
  ast::Xtable_from* current_xtable_from = nullptr;
  Sarg_map* current_sarginfos = nullptr;
  Cond_map* current_condinfos = nullptr;
  int64_t current_condseqno = 0;
  quarn::Err volatile_function_detected;

  void new_scope();
  void register_term(ast::Xtable* x, bool with_maps);
  void analyze_xtable(ast::Xtable* x);
  void analyze_xtable_join(ast::Xtable_join* j);
  void analyze_xtable_from(ast::Xtable_from* f);
  void analyze_xtable_select(ast::Xtable_select* s);
  void analyze_xtable_union(ast::Xtable_union* u);
  void search_for_sargs_and_conds(ast::Token_primary* node);
  void try_sarg(ast::Token_primary* comp, bool reversed, Sarg_comp_t c);
  void trace_last_table_in_from() const;

  quarn::Err optimize_table_cursor_for_lookup_equality(csr::Cursor_table* c, Index_score* sc);
  quarn::Err optimize_table_cursor_for_lookup_range(csr::Cursor_table* c, Index_score* sc);
  quarn::Err optimize_table_cursor_for_lookup_base_table_scan(csr::Cursor_table* c, Index_score* sc);
  // Shared steps of the two lookups.
  void set_up_leaf_rows(csr::Cursor_table* c, Index_score* sc, const std::vector<Sarginfo*>& keys, int64_t k);
  quarn::Basicblock* comparison_block(const Sarginfo* s);
  void set_up_early_conditions(csr::Cursor_table* c, const Index_score* sc);
  quarn::Err set_up_selpads(csr::Cursor_table* c);
};

}  // namespace deco

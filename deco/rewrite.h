// The grouping rewrite (a grouping SELECT onto "$grouptable$", one row per
// group) and the ORDER BY rewrite (the result onto "$sorttable$", read back
// in key order), with the tests that let a sort be skipped.
//
// Grouping table columns: 0 "$rowid$"; 1..k the GROUP BY expressions (the
// native key, unique per group); then one accumulator per aggregate of the
// select list.  Three rows of slots: the insertion row (a new group: the
// key expressions' own slots and the initial accumulators), the upsert row
// (the stored group, updated in place by the aggregate steps) and the
// output row (what the SELECT reads).  Rewritten nodes become leaf column
// references into the output row.
//
// Sort table: 0 "$rowid$", then one column per select-list column; key =
// the ORDER BY columns, then the row id (stable order of equal values).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ast/statements_query.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace deco {

class Decorator;

// Position of the first KIND_TMP entry of list equal to node (tree
// equality); -1 when node is not computed or nothing matches.
int check_KIND_TMP_tree_is_in_list(const ast::Token_primary* node, const std::vector<ast::Token_primary*>& list);
bool check_KIND_TMP_tree_contains_only_variables_and_constants(const ast::Token_primary* node);
quarn::Coldef_ref New_coldef_from_dataslot(const std::string& name, uint16_t col_no, const std::string& collation,
                                           const quarn::IDataslot& slot);

// Makes node, in place, a leaf reference to column col_no of a work table.
void Rewrite_into_worktable_column(ast::Token_primary* node, const std::string& table_name, const std::string& name,
                                   ast::Xtable* xt, uint16_t col_no, quarn::IDataslot* slot);

struct Gf_entry_t {
  uint16_t col_no = 0;
  quarn::IDataslot* dataslot = nullptr;
};

class Group_splitup {
 public:
  explicit Group_splitup(Decorator& d) : decor(d) {}

  std::pair<ast::Xtable_from*, quarn::Err> Process_GROUPING_SELECT(ast::Xtable_select* s, int64_t tblid);
  std::pair<int, quarn::Err> process_GROUP_BY_clause(const std::vector<ast::Token_primary*>& exprs);
  quarn::Err process_SELECT_clause(const std::vector<ast::Column*>& cols,
                                   const std::vector<ast::Token_primary*>& groupby);
  quarn::Err splitup_expression(std::vector<ast::Token_primary*>& found, ast::Token_primary* node);
  quarn::Err process_HAVING_tree(ast::Token_primary* node);
  // Rewrites a HAVING term equal to a work-table column's expression into
  // a reference to that column; false when there is none.
  bool rewrite_HAVING_term(ast::Token_primary* term);
  std::string generate_colname(const std::string& prefix);

  ast::Xtable_table* grouptable_xtable = nullptr;
  quarn::Coldef_list grouptable_coldefs;
  quarn::GTabledef_ref grouptable_gtabledef;
  quarn::Row grouptable_insertion_row;
  quarn::Row grouptable_upsert_row;
  std::vector<ast::Token_primary*> grouptable_row_expressions;
  std::unordered_map<const quarn::IDataslot*, Gf_entry_t> map_to_output_fields;
  std::vector<ast::Token_primary*> grouptable_aggrfuncs_to_inject;
  quarn::Row grouptable_output_row;
  int colname_generator = 0;
  Decorator& decor;

 private:
  quarn::IDataslot* copy_of(const quarn::IDataslot& s);
  quarn::Err redirect_column(ast::Token_primary* node);
};

struct Orderby_attr {
  int Col_no = 0;
  std::string Force_collation;  // empty: the column's own
};

// The sort row of a SELECT: a row-id slot, then a NULL copy of each column's slot.
quarn::Row create_leaf_row_orderby(Decorator& d, const ast::Xtable_select& s);
quarn::GTabledef_ref create_tabledef_for_SELECT_sort(const ast::Xtable_select& s, const quarn::Row& sort_row,
                                                     int64_t tblid, const std::vector<Orderby_attr>& attrs);
bool Select_ORDER_BY_is_naturally_ordered(const std::vector<quarn::IDataslot*>& orderby,
                                          const quarn::Row& natural);
bool orderby_is_same_as_grouping_order(const quarn::Row& output_row, const quarn::GTabledef& grouptable,
                                       const std::vector<ast::Column*>& cols, const quarn::GTabledef& sorttable);
// Whether the sort table's key columns (without the row id) are ordered
// under the collations of the leading key columns of td: a COLLATE on an
// ORDER BY term that differs keeps the sort.
bool Sort_collations_match_key(const quarn::GTabledef& sorttable, const quarn::Tabledef& td);

}  // namespace deco

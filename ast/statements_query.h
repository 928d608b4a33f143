// Table expressions and the statements that read or change rows: SELECT
// (with UNION ALL), INSERT, UPDATE, DELETE, TRUNCATE TABLE, SHRINK TABLE.
//
// A table expression is a tree of Xtable nodes.  The parser builds it with
// names and expressions only (every field marked "parser" below); the
// decorator later gives each node its row source and fills the fields
// marked "decorator", which are empty after parsing.
//
// Invariants after parsing:
//  - Sel_from of every Xtable_select is set and holds at least one member.
//  - A derived table (an Xtable_select or Xtable_union that is a FROM
//    member) has a non-empty alias.
//  - Sel_columns holds no star placeholder: stars are expanded by the
//    parser, in FROM order, each table's columns in definition order
//    without rowid.
//  - Only the statement's outermost table expression carries an ORDER BY.
//  - All tables of one FROM clause bear distinct names (alias, else the
//    object name alone); a derived table's FROM had a map of its own.
//
// Cursors: the storage engine's cursor types are only named here.  When the
// decorator makes a node's cursor it calls the node's Set_cursor with the
// cursor, the same object seen as a csr::Cursor, and (table and SELECT
// nodes) the cursor's slot row, which name resolution reads and fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ast/parser_base.h"
#include "quarn/dataslot.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace csr {
class Cursor;
class Cursor_table;
class Cursor_join;
class Cursor_single;
class Cursor_from;
class Cursor_select;
class Cursor_union;
}  // namespace csr

namespace ast {

// Join kinds, as the storage engine's join cursor numbers them.
using Join_type_t = uint8_t;
inline constexpr Join_type_t JT_INNER_JOIN = 1;
inline constexpr Join_type_t JT_LEFT_JOIN = 2;

using Orderby_direction_t = uint8_t;
inline constexpr Orderby_direction_t ORDERBY_ASC = 1;

// Limits of the SELECT grammar.
inline constexpr size_t MAX_SELECT_COLUMN_ITEMS = 300;   // the 301st item is refused
inline constexpr size_t MAX_SELECT_OUTPUT_COLUMNS = 300;  // a block reaching it is refused
inline constexpr size_t MAX_GROUP_BY_EXPRESSIONS = 11;
// The sort table's key is the ORDER BY items and then the row id, and a
// key holds at most 12 columns: 11 items (the comma after the 11th is
// refused).
inline constexpr size_t MAX_ORDER_BY_EXPRESSIONS = 11;
// Limits of INSERT and UPDATE.
inline constexpr size_t MAX_INSERT_COLUMN_NAMES = 1024;
inline constexpr size_t MAX_VALUES_ITEMS = 200;
inline constexpr size_t MAX_VALUES_ROWS = 1000;
inline constexpr size_t MAX_UPDATE_SET_CLAUSES = 1024;  // the implicit rowid clause included

// One output column of a SELECT block.
struct Column {
  std::string Col_label;           // lower case; empty when none
  std::string Col_label_original;  // as written: the result column's name
  Token_primary* Col_expression = nullptr;
  int Col_no = 0;  // position in Sel_columns, from 0
};

struct Orderby_part {
  Token_primary* Odr_expression = nullptr;
  Orderby_direction_t Odr_direction = ORDERBY_ASC;  // DESC is refused
};

// One operand of a UNION ALL.
struct Union_member {
  Xtable* Xtbl = nullptr;  // an Xtable_select, or an Xtable_union in parentheses
  bool ALL_flag = true;
  bool No_duplicate = false;
  std::vector<Token_primary*> Cast_to_equalized_row;  // decorator
};

// One base table or table variable.
struct Xtable_table final : Xtable {
  quarn::Object_qname_t Tbl_qname;  // a table variable: trashdb.dbo.@name
  std::string Tbl_alias;            // lower case; empty when none
  std::string Tbl_hint_index;       // "" no hint, "0" no index, else the index name
  quarn::GTabledef_ref Tbl_gtabledef;
  csr::Cursor_table* Tbl_cursor = nullptr;  // decorator

  // Sets the definition and gives the node a row of its own with one empty
  // entry per base column (the rowid included), where name resolution puts
  // the slots it makes until the decorator hands over the cursor's row.
  void Set_gtabledef(quarn::GTabledef_ref g) {
    Tbl_gtabledef = std::move(g);
    own_fields_.assign(Tbl_gtabledef->Base->Td_coldefs.size(), nullptr);
    base_fields_ = &own_fields_;
  }
  // The decorator's hand-over of the cursor: the cursor, the same object as
  // a csr::Cursor, and its base-field row (one entry per base column, empty
  // entries where no slot was made yet).  Slots that references made
  // before move into that row, so every reference keeps sharing one slot.
  void Set_cursor(csr::Cursor_table* c, csr::Cursor* as_cursor, quarn::Row* base_fields);
  // The row name resolution fills: the cursor's once handed over.
  quarn::Row* Base_fields() const { return base_fields_; }

  std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(std::vector<Column*> cols,
                                                                        std::string_view database,
                                                                        std::string_view schema,
                                                                        std::string_view table) override;
  // The base columns, the rowid included.
  int Col_count() const override { return base_fields_ ? static_cast<int>(base_fields_->size()) : 0; }
  csr::Cursor* Cursor() override { return cursor_; }
  std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view database, std::string_view schema,
                                                       std::string_view table, std::string_view column) override;
  std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t mode, std::string_view database,
                                                    std::string_view schema, std::string_view table) override;
  quarn::Err Put_in_map(Tbl_map& map) override;
  Xt_type_t Type() const override { return XT_TABLE; }

  // Set by the parser when it made the node; owns the column slots that
  // name resolution creates (they live as long as the batch's tree).
  Node_arena* arena = nullptr;

 private:
  csr::Cursor* cursor_ = nullptr;
  quarn::Row own_fields_;
  quarn::Row* base_fields_ = nullptr;
};

struct Xtable_join final : Xtable {
  Join_type_t Jn_type = JT_INNER_JOIN;
  Xtable* Jn_left = nullptr;
  Xtable* Jn_right = nullptr;
  Token_primary* Jn_on = nullptr;  // null in the joins folded from a comma list
  csr::Cursor_join* Jn_cursor = nullptr;  // decorator

  void Set_cursor(csr::Cursor_join* c, csr::Cursor* as_cursor) { Jn_cursor = c, cursor_ = as_cursor; }

  std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(std::vector<Column*> cols,
                                                                        std::string_view database,
                                                                        std::string_view schema,
                                                                        std::string_view table) override;
  int Col_count() const override { return Jn_left->Col_count() + Jn_right->Col_count(); }
  csr::Cursor* Cursor() override { return cursor_; }
  std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view database, std::string_view schema,
                                                       std::string_view table, std::string_view column) override;
  std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t mode, std::string_view database,
                                                    std::string_view schema, std::string_view table) override;
  quarn::Err Put_in_map(Tbl_map& map) override;
  Xt_type_t Type() const override { return XT_JOIN; }

 private:
  csr::Cursor* cursor_ = nullptr;
};

// The one-row source of a SELECT without FROM.
struct Xtable_single final : Xtable {
  csr::Cursor_single* Sg_cursor = nullptr;  // decorator

  void Set_cursor(csr::Cursor_single* c, csr::Cursor* as_cursor) { Sg_cursor = c, cursor_ = as_cursor; }

  std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(std::vector<Column*> cols,
                                                                        std::string_view, std::string_view,
                                                                        std::string_view) override {
    return {std::move(cols), false, nullptr};
  }
  int Col_count() const override { return 0; }
  csr::Cursor* Cursor() override { return cursor_; }
  std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view, std::string_view, std::string_view,
                                                       std::string_view) override {
    return {};
  }
  std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t, std::string_view, std::string_view,
                                                    std::string_view) override {
    return {};
  }
  quarn::Err Put_in_map(Tbl_map&) override { return nullptr; }
  Xt_type_t Type() const override { return XT_SINGLE; }

 private:
  csr::Cursor* cursor_ = nullptr;
};

// A FROM clause with its WHERE.
struct Xtable_from final : Xtable {
  std::vector<Xtable*> Fr_list;       // comma-separated members, at least one
  Token_primary* Fr_where = nullptr;  // null when there is none
  csr::Cursor_from* Fr_cursor = nullptr;  // decorator

  void Set_cursor(csr::Cursor_from* c, csr::Cursor* as_cursor) { Fr_cursor = c, cursor_ = as_cursor; }

  std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(std::vector<Column*> cols,
                                                                        std::string_view database,
                                                                        std::string_view schema,
                                                                        std::string_view table) override;
  int Col_count() const override;
  csr::Cursor* Cursor() override { return cursor_; }
  std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view database, std::string_view schema,
                                                       std::string_view table, std::string_view column) override;
  std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t mode, std::string_view database,
                                                    std::string_view schema, std::string_view table) override;
  quarn::Err Put_in_map(Tbl_map& map) override;
  Xt_type_t Type() const override { return XT_FROM; }

 private:
  csr::Cursor* cursor_ = nullptr;
};

// One SELECT block.
struct Xtable_select final : Xtable {
  int64_t Sel_TOP_value = -1;                           // parser; -1: no TOP
  std::vector<Token_primary*> Sel_varlist;              // parser: @v of "@v = expr" items
  std::vector<Token_primary*> Sel_list_cast_to_var;     // decorator
  quarn::Basicblock* Sel_cast_to_var_basicblock = nullptr;  // decorator
  std::vector<Column*> Sel_columns;                     // parser, stars expanded
  // Parser: output name -> column; a null value marks a name shared by two
  // or more columns.
  quarn::Name_map<Column*> Sel_columns_map;
  Xtable_from* Sel_from = nullptr;  // parser; never null
  bool Sel_grouping_flag = false;
  bool Sel_grouping_explicit_GROUP_BY = false;
  Xtable_from* Sel_grouptable_feeding_from = nullptr;            // decorator
  csr::Cursor_from* Sel_grouptable_feeding_cursor_from = nullptr;  // decorator
  std::vector<Token_primary*> Sel_groupby_expressions;  // parser; implicit grouping: the literal 1
  quarn::GTabledef_ref Sel_grouptable_gtabledef;        // decorator
  quarn::Row Sel_grouptable_insertion_row;              // decorator
  quarn::Row Sel_grouptable_upsert_row;                 // decorator
  std::vector<Token_primary*> Sel_grouptable_aggrfuncs_to_inject;  // decorator
  quarn::Row Sel_grouptable_output_row;                 // decorator
  Token_primary* Sel_grouptable_having = nullptr;       // parser
  std::vector<Orderby_part*> Sel_orderby;               // the statement's own SELECT only
  std::vector<quarn::IDataslot*> Sel_orderby_dataslots;  // decorator
  csr::Cursor_table* Sel_cursor_orderby = nullptr;      // decorator
  std::string Sel_alias;                                // parser: a derived table's alias
  csr::Cursor_select* Sel_cursor = nullptr;             // decorator

  // The decorator's hand-over: the cursor, as a csr::Cursor, and its column
  // facade (one slot per output column) that outer levels read.
  void Set_cursor(csr::Cursor_select* c, csr::Cursor* as_cursor, quarn::Row* cols_facade) {
    Sel_cursor = c, cursor_ = as_cursor, cols_facade_ = cols_facade;
  }
  quarn::Row* Cols_facade() const { return cols_facade_; }
  // Set by the parser: where the columns a star makes of this block live.
  Node_arena* arena = nullptr;

  std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(std::vector<Column*> cols,
                                                                        std::string_view database,
                                                                        std::string_view schema,
                                                                        std::string_view table) override;
  int Col_count() const override { return static_cast<int>(Sel_columns.size()); }
  csr::Cursor* Cursor() override { return cursor_; }
  std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view database, std::string_view schema,
                                                       std::string_view table, std::string_view column) override;
  std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t, std::string_view, std::string_view,
                                                    std::string_view) override {
    return {};
  }
  quarn::Err Put_in_map(Tbl_map& map) override;
  Xt_type_t Type() const override { return XT_SELECT; }

 private:
  csr::Cursor* cursor_ = nullptr;
  quarn::Row* cols_facade_ = nullptr;
};

// A UNION ALL.
struct Xtable_union final : Xtable {
  // One "__dummy__" identifier per output column of the first SELECT; the
  // decorator makes them the unified columns (type, collation, slot).
  std::vector<Token_primary*> Un_equalized_row;
  std::vector<Union_member*> Un_members;  // at least two
  std::vector<Orderby_part*> Un_orderby;  // the statement's outermost union only
  csr::Cursor_table* Un_cursor_orderby = nullptr;  // decorator
  std::string Un_alias;                            // a derived union's alias
  csr::Cursor_union* Un_cursor = nullptr;          // decorator

  void Set_cursor(csr::Cursor_union* c, csr::Cursor* as_cursor) { Un_cursor = c, cursor_ = as_cursor; }
  // Set by the parser: where the columns a star makes of this union live.
  Node_arena* arena = nullptr;

  std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(std::vector<Column*> cols,
                                                                        std::string_view database,
                                                                        std::string_view schema,
                                                                        std::string_view table) override;
  int Col_count() const override { return static_cast<int>(Un_equalized_row.size()); }
  csr::Cursor* Cursor() override { return cursor_; }
  std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view database, std::string_view schema,
                                                       std::string_view table, std::string_view column) override;
  std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t, std::string_view, std::string_view,
                                                    std::string_view) override {
    return {};
  }
  quarn::Err Put_in_map(Tbl_map& map) override;
  Xt_type_t Type() const override { return XT_UNION; }

 private:
  csr::Cursor* cursor_ = nullptr;
};

// The first SELECT block of x, following first members through unions
// (x must be a SELECT or a UNION; a union without members is an internal
// error).
Xtable_select* Get_first_SELECT(Xtable* x);
// Whether a SELECT, or any member of a UNION, recursively, has a TOP
// (TOP (0) counts).  Any other kind, or null, is an internal error.
bool TOP_value_exists(Xtable* x);

// The text of a qualified name in messages: the parts joined by dots, from
// the database part when it was written (then all parts, an empty schema
// included), else from the schema part, else from the table part.
std::string Qualified_name_text(std::string_view database, std::string_view schema, std::string_view table,
                                std::string_view column);

// ---- Statement nodes ----

struct Token_stmt_SELECT_or_UNION : Token {
  Xtable* Su_xtable = nullptr;  // an Xtable_select or an Xtable_union, with the ORDER BY
};

struct Token_stmt_INSERT_INTO : Token {
  quarn::Instrcode_t Ins_instruction_code = 0;  // 763 VALUES, 764 SELECT
  quarn::Object_qname_t Ins_table_qname;
  std::vector<std::string> Ins_listcol;  // lower case, as written; empty without a list
  std::vector<uint16_t> Ins_listcol_base_seqno;  // decorator
  bool Ins_explicit_IDENTITY_provided = false;   // decorator
  // VALUES: one row per group; a DEFAULT item is a null entry.
  std::vector<std::vector<Token_primary*>> Ins_values_array;
  Xtable* Ins_xtable = nullptr;  // SELECT source
  std::vector<Token_primary*> Ins_conversion_tokens;         // decorator
  quarn::Basicblock* Ins_conversion_basicblock = nullptr;    // decorator
  quarn::GTabledef_ref Ins_gtabledef;                        // decorator
  quarn::Row Ins_base_row;                                   // decorator
};

inline constexpr quarn::Instrcode_t INSTR_INSERT_VALUES = 763;
inline constexpr quarn::Instrcode_t INSTR_INSERT_SELECT = 764;

struct Set_clause {
  std::string St_colname;  // lower case
  Token_primary* St_expr = nullptr;
};

struct Token_stmt_UPDATE : Token {
  Xtable_from* Ud_from = nullptr;  // with the target among its members
  Xtable_table* Ud_target_table = nullptr;
  std::vector<Set_clause> Ud_set_list;  // first the implicit rowid = NULL
  quarn::Basicblock* Ud_basicblock = nullptr;               // decorator
  std::vector<Token_primary*> Ud_insertion_base_tokens;     // decorator
  quarn::Name_map<quarn::Tabledef_ref> Ud_indexes_to_update;  // decorator
};

struct Token_stmt_DELETE : Token {
  std::string De_target_database_name;
  std::string De_target_schema_name;
  std::string De_target_table_name;
  Xtable_from* De_from = nullptr;
  Xtable_table* De_target_table = nullptr;
};

struct Token_stmt_TRUNCATE_TABLE : Token {
  quarn::Object_qname_t Tt_table_qname;
  bool Tt_shrink_file = false;
  quarn::GTabledef_ref Tt_gtabledef;  // decorator
};

struct Token_stmt_SHRINK_TABLE : Token {
  quarn::Object_qname_t Sk_table_qname;
  quarn::GTabledef_ref Sk_gtabledef;  // decorator
};

}  // namespace ast

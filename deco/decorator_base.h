// The per-batch decorator: the batch's parser, its variables and its
// constants.
//
// Life of one batch: New_decorator (the ten system variables are made,
// five of them from the catalogue; an error ends the batch before it is
// parsed) -> Attach_batch -> VARIABLES.Update_current_timestamp ->
// Parse_all_AST -> locks -> decoration -> code -> Get_current_db_name.
// Nothing here outlives the batch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ast/parser_base.h"
#include "ast/statements_query.h"
#include "deco/dictionary_CONSTANTS.h"
#include "quarn/dataslot.h"

namespace ast {
struct Token_stmt_DECLARE_variable;
}  // namespace ast
namespace lex {
struct Lexeme;
}  // namespace lex

namespace deco {

// The batch's variables.  The ten system variables sit in a small array of
// their own (found by comparing names, no hashing, no map node per batch);
// the batch's declared variables in a hash map.  A name is declared once
// across both.
class Dictionary_VARIABLE {
 public:
  quarn::Err Initialize(std::string_view system_user_name, int64_t login_id, std::string_view language,
                        std::string_view database_name);
  quarn::Err Put_system_variables(std::string_view system_user_name, int64_t login_id, std::string_view language,
                                  std::string_view database_name);
  // 1207 when the name is not declared.
  std::pair<quarn::IDataslot*, quarn::Err> Get_symbol_entry(std::string_view name) const;
  // 1208 when the name is declared already (the table is unchanged).  The
  // slot must be of kind KIND_VAR_LEAF.
  quarn::Err Put(const std::string& name, quarn::IDataslot* slot);
  // Takes a slot into the table's keeping and declares it.
  quarn::Err Put_owned(const std::string& name, std::unique_ptr<quarn::IDataslot> slot);
  void Update_current_timestamp();
  std::string Get_current_db_name() const;

 private:
  static constexpr size_t SYSTEM_VARIABLES = 10;
  struct System_entry {
    std::string_view name;  // a lexeme's word: lives as long as the process
    quarn::IDataslot* slot = nullptr;
  };
  quarn::IDataslot* find(std::string_view name) const;
  quarn::Err put_system(const lex::Lexeme& name, std::unique_ptr<quarn::IDataslot> slot);

  System_entry system_[SYSTEM_VARIABLES];
  size_t system_count_ = 0;
  quarn::Name_map<quarn::IDataslot*> tbl_;
  // Until the batch arena owns value slots, the table keeps those it makes.
  std::vector<std::unique_ptr<quarn::IDataslot>> owned_;
};

class Decorator : public ast::Parser {
 public:
  Dictionary_VARIABLE VARIABLES;
  Dictionary_CONSTANT CONSTANTS;
  quarn::Basicblock* Basicblock_first = nullptr;
  quarn::Basicblock* Basicblock_current = nullptr;
  std::vector<quarn::Basicblock*> Basicblock_list;
  bool Debug_disable_constant_folding_flag = false;
  // Until the batch arena owns value slots, the decorator keeps those it
  // makes for the nodes (results, literals, collators).
  std::vector<std::unique_ptr<quarn::IDataslot>> Slots;

  template <class T>
  T* Own(std::unique_ptr<T> s) {
    T* p = s.get();
    Slots.push_back(std::move(s));
    return p;
  }
  quarn::IDataslot* New_result_slot(quarn::Datatype_t t, uint16_t precision, uint16_t scale, bool fixlen);

  // ---- Expression walk (walk_expressions_and_simplify.cpp) ----
  quarn::Err walk_Token_primary_and_simplify(ast::Token_primary* node);
  quarn::Err Wacf_expression(ast::Token_primary* node);
  ast::Prim_result Wacf_expression_with_promotion(ast::Token_primary* node, quarn::Datatype_t datatype);
  ast::Prim_result Wacf_expression_with_promotion_exact_for_variable_assignment(ast::Token_primary* node,
                                                                                quarn::IDataslot* variable);
  ast::Prim_result Wacf_expression_FITTING_for_INSERT_column(ast::Token_primary* node, quarn::IDataslot* column);
  // Folding (unless disabled), then interning, from root.
  void fold_and_intern(ast::Token_primary* root);

  // ---- Table expressions and queries (walk_xtable.cpp) ----
  // A SELECT or UNION statement: decorated, then optimised.
  quarn::Err wacf_Token_stmt_SELECT_or_UNION(ast::Token_stmt_SELECT_or_UNION* t);
  quarn::Err wacf_Xtable(ast::Xtable* x);
  quarn::Err wacf_Xtable_table(ast::Xtable_table* x);
  quarn::Err wacf_Xtable_join(ast::Xtable_join* x);
  quarn::Err wacf_Xtable_from(ast::Xtable_from* x);
  quarn::Err wacf_Xtable_select(ast::Xtable_select* x);
  quarn::Err wacf_Xtable_union(ast::Xtable_union* x);
  // ---- Data-change statements (walk_dml.cpp) ----
  quarn::Err wacf_Token_stmt_INSERT_INTO(ast::Token_stmt_INSERT_INTO* t);
  quarn::Err wacf_Token_stmt_UPDATE(ast::Token_stmt_UPDATE* t);
  quarn::Err wacf_Token_stmt_DELETE(ast::Token_stmt_DELETE* t);
  quarn::Err wacf_Token_stmt_TRUNCATE_TABLE(ast::Token_stmt_TRUNCATE_TABLE* t);
  quarn::Err wacf_Token_stmt_SHRINK_TABLE(ast::Token_stmt_SHRINK_TABLE* t);
  // Fits a decorated node with its own result slot (a SELECT's output) to
  // target; a new fitting node gets target as its result slot.
  ast::Prim_result Token_primary_FITTING_new_to_target_dataslot_for_INSERT(ast::Token_primary* node,
                                                                          quarn::IDataslot* target);
  // A table variable of the batch, else the catalogue's table.
  std::pair<quarn::GTabledef_ref, quarn::Err> bind_target_table(const quarn::Object_qname_t& q);
  // The instructions a new block has room for before its list grows: the
  // most whose room stays below the allocator's large-request size (1 KB),
  // which would make it sweep its small-block lists at every batch.
  static constexpr size_t BASICBLOCK_FIRST_ROOM = 7;
  // A block in the batch's arena, with room for BASICBLOCK_FIRST_ROOM
  // instructions.
  quarn::Basicblock* new_empty_basicblock();
  // The cursor, kept in the batch's arena.
  template <class C>
  C* keep_cursor(std::unique_ptr<C> c) {
    return Arena.New<std::unique_ptr<C>>(std::move(c))->get();
  }
  // The ORDER BY terms matched against the select list of s (a UNION's
  // first SELECT), rewritten onto the sort table: the sort table and the
  // list of ORDER BY slots.
  std::tuple<quarn::GTabledef_ref, std::vector<quarn::IDataslot*>, quarn::Err> process_ORDER_BY(
      ast::Xtable_select* s, const quarn::Row& sort_row, const std::vector<ast::Orderby_part*>& orderby);
  // Decorates the ORDER BY expressions; a bare name not found (1333) is
  // kept without a slot, to be resolved as a label.
  quarn::Err wacf_orderby_expressions(const std::vector<ast::Orderby_part*>& orderby);
  // ORDER BY of a SELECT: decorated, sort row made, rewritten; sets
  // Sel_orderby_dataslots and Sel_cursor_orderby.
  quarn::Err orderby_rewrite(ast::Xtable_select* x, quarn::Row& sort_row);
  // Drops a SELECT's ORDER BY; @variable assignments then read the SELECT
  // cursor's column copies.
  void discard_orderby(ast::Xtable_select* sel);

  // ---- Casts (walk_cast.cpp) ----
  quarn::Err walk_Token_primary_EXPLICIT_CAST_and_simplify(ast::Token_primary* node);
  quarn::Err transform_DATETIME_CAST_to_SYSFUNC_CONVERT(ast::Token_primary* node);
  ast::Prim_result Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(ast::Token_primary* node,
                                                                          quarn::Datatype_t target);
  ast::Prim_result Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot_no_simplify(ast::Token_primary* node,
                                                                                      quarn::Datatype_t target);
  ast::Prim_result Token_primary_IMPLICIT_CAST_EXACT_new_with_Dataslot(ast::Token_primary* node,
                                                                       quarn::IDataslot* target);
  ast::Prim_result Token_primary_COPY_or_CAST_EXACT_new_to_target_dataslot(ast::Token_primary* node,
                                                                           quarn::IDataslot* target);
  ast::Prim_result Token_primary_CAST_EXACT_new_to_target_dataslot(ast::Token_primary* node,
                                                                   quarn::IDataslot* target);
  ast::Token_primary* Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARBINARY_new_with_Dataslot(ast::Token_primary* node,
                                                                                       uint16_t precision);
  ast::Token_primary* Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARCHAR_new_with_Dataslot(ast::Token_primary* node,
                                                                                     uint16_t precision, bool fixlen);

  // ---- Operators, CASE and system functions (walk_operator.cpp, walk_sysfunc.cpp) ----
  quarn::Err walk_Token_primary_operator(ast::Token_primary* node);
  quarn::Err walk_Token_primary_CASE(ast::Token_primary* node);
  quarn::Err walk_Token_primary_sysfunc(ast::Token_primary* node);
  // Strength and name of the collation a list of VARCHAR nodes meets
  // under; 1209 on a conflict of equal strengths.
  std::tuple<quarn::Collstrength_t, std::string, quarn::Err> compute_varchar_collation_encompassing(
      const std::vector<ast::Token_primary*>& nodes);
  // A collator operand of the collation, at the node's position.
  ast::Token_primary* new_syscollator_node(std::string_view collation, lex::Coord_t at);
  // The "_@current_language" variable node, walked.
  ast::Prim_result new_syslanguage_node(lex::Coord_t at);

  // ---- The statement walk (walk_statements.cpp) ----
  // The batch's entry: opens the first block, decorates every statement in
  // list order and lays out the blocks of its control flow; the first
  // error (stamped with Info_line when it has no position) ends it.
  quarn::Err Wacf_all_AST(ast::Tokener first);
  quarn::Err wacf_sequence_of_Token(ast::Tokener first);
  // Opens a block (in the batch's arena): appended to Basicblock_list,
  // made current.
  quarn::Basicblock* open_basicblock();
  quarn::Err walk_Token_stmt_DECLARE_variable(ast::Token_stmt_DECLARE_variable* t);
  quarn::Err wacf_Token_stmt_ASSIGNMENT(ast::Token_stmt_ASSIGNMENT* t);
  quarn::Err wacf_Token_stmt_IF(ast::Token_stmt_IF* t);
  quarn::Err wacf_Token_stmt_WHILE(ast::Token_stmt_WHILE* t);
  quarn::Err walk_Token_stmt_GOTO(ast::Token_stmt_GOTO* t);
  quarn::Err wacf_Token_stmt_RETURN(ast::Token_stmt_RETURN* t);
  void walk_Token_stmt_LABEL(ast::Token_stmt_LABEL* t);
  // ---- Other statements (walk_statements_other.cpp) ----
  quarn::Err wacf_Token_stmt_ASSERT_(ast::Token_stmt_ASSERT_* t);
  quarn::Err wacf_Token_stmt_ASSERT_NULL_(ast::Token_stmt_ASSERT_NULL_* t);
  quarn::Err wacf_Token_stmt_ASSERT_ERROR_(ast::Token_stmt_ASSERT_ERROR_* t);
  quarn::Err wacf_Token_stmt_USE(ast::Token_stmt_USE* t);
  quarn::Err wacf_Token_stmt_THROW(ast::Token_stmt_THROW* t);
  quarn::Err wacf_Token_stmt_PRINT(ast::Token_stmt_PRINT* t);
  // ---- SHOW INFO and BULK INSERT (walk_statements_admin.cpp) ----
  quarn::Err wacf_Token_stmt_SHOW_INFO(ast::Token_stmt_SHOW_INFO* t);
  quarn::Err wacf_Token_stmt_BULK_INSERT(ast::Token_stmt_BULK_INSERT* t);
  // ---- BULK EXPORT (walk_bulk_export.cpp) ----
  quarn::Err wacf_Token_stmt_BULK_EXPORT(ast::Token_stmt_BULK_EXPORT* t);

  quarn::Err Initialize(std::string_view system_user_name, int64_t login_id, std::string_view language,
                        std::string_view database_name, ast::Options_t options, lk::Registration* reg);
  void Set_disable_constant_folding_flag(bool flag) { Debug_disable_constant_folding_flag = flag; }

  // A decorator's memory is kept for the thread's next one (a session makes
  // one per batch; a request of this size would make the allocator sweep
  // its small-block lists every time).
  static void* operator new(size_t bytes);
  static void operator delete(void* p, size_t bytes);
};

std::pair<std::unique_ptr<Decorator>, quarn::Err> New_decorator(std::string_view system_user_name, int64_t login_id,
                                                                 std::string_view language,
                                                                 std::string_view database_name,
                                                                 ast::Options_t options, lk::Registration* reg);

}  // namespace deco

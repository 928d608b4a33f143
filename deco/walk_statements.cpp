// The statement walk: the decorator's entry for one batch.
//
// It visits the statements in list order (not in the order they run: a
// variable is known from its DECLARE to the end of the batch), decorates
// each, and lays out the skeleton of the batch's control-flow graph.  It
// writes no instruction and sets no jump; the code generator fills the
// blocks recorded here and joins them.
//
// Blocks (each opened by open_basicblock, appended to Basicblock_list and
// made current; Basicblock_current only ever moves to a newer block):
//   batch:  first                      (also Basicblock_first)
//   IF:     pre | then_start .. then_end | else_start .. else_end | post
//   WHILE:  pre | cond_start (condition, then the body) .. while_end | post
//   LABEL:  pre | label block
// A THEN list, an ELSE list or a WHILE body that opens no block of its own
// ends in the block it started in.
#include <memory>

#include "ast/statements.h"
#include "ast/statements_admin.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "quarn/panic.h"

namespace deco {

using ast::Tokener;
using ast::Token_primary;
using quarn::Err;

namespace {

// Casts a generic node to the node type its category stands for. The cast is unchecked at run
// time, so it is right only when the case label that selects it matches T; each walk method whose
// code is in this file asserts the category again on entry.
template <class T>
T* as(Tokener t) {
  return static_cast<T*>(t);
}

Err boolean_expected() { return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BOOLEAN_EXPECTED); }

}  // namespace

// Opening a block also redirects everything that follows, because the statement methods read
// Basicblock_current to learn where a list ended. A caller that needs the block before this one
// must save Basicblock_current first, as IF, WHILE and LABEL do with pre.
quarn::Basicblock* Decorator::open_basicblock() {
  // The batch's arena owns the block, as it owns the nodes that point at it.
  quarn::Basicblock* p = Arena.New<quarn::Basicblock>();
  // This reserves room only; the instruction list stays empty during the statement walk.
  p->Bb_instr3ac_list.reserve(BASICBLOCK_FIRST_ROOM);
  Basicblock_list.push_back(p);
  Basicblock_current = p;
  return p;
}

// Opens the first block before walking, so Basicblock_current is set when the first statement
// reads it. An empty batch (first is null) still gets that one block and returns no error.
Err Decorator::Wacf_all_AST(Tokener first) {
  Basicblock_first = open_basicblock();
  Err err = wacf_sequence_of_Token(first);
  // A line number of 0 means the error has no position yet. It then gets Info_line, the position
  // last set by the walk, while an error that already carries its own position keeps it.
  if (err && err->Batch_line_no == 0) {
    err->Batch_line_no = Info_line.No;
    err->Batch_line_pos = static_cast<uint32_t>(Info_line.Pos);
  }
  return err;
}

// Walks one list of sibling statements: the whole batch, a THEN list, an ELSE list or a WHILE
// body. IF and WHILE call it again for their inner lists, so nesting is plain recursion. A null
// first is an empty list and succeeds. On an error the walk stops at once, and the decorations
// already made stay in place.
Err Decorator::wacf_sequence_of_Token(Tokener first) {
  for (Tokener t = first; t != nullptr; t = t->Next()) {
    // Set anew for each statement, because a nested list or an expression may have left Info_line
    // on another line.
    Info_line = t->Batch_line();
    // LABEL and the cases that only break assign nothing here, so they rely on err being empty
    // from its construction.
    Err err;
    switch (t->Category()) {
      case ast::TOK_STMT_DECLARE_VARIABLE: err = walk_Token_stmt_DECLARE_variable(as<ast::Token_stmt_DECLARE_variable>(t)); break;
      case ast::TOK_STMT_ASSIGNMENT: err = wacf_Token_stmt_ASSIGNMENT(as<ast::Token_stmt_ASSIGNMENT>(t)); break;
      case ast::TOK_STMT_IF: err = wacf_Token_stmt_IF(as<ast::Token_stmt_IF>(t)); break;
      case ast::TOK_STMT_WHILE: err = wacf_Token_stmt_WHILE(as<ast::Token_stmt_WHILE>(t)); break;
      case ast::TOK_STMT_GOTO: err = walk_Token_stmt_GOTO(as<ast::Token_stmt_GOTO>(t)); break;
      case ast::TOK_STMT_THROW: err = wacf_Token_stmt_THROW(as<ast::Token_stmt_THROW>(t)); break;
      case ast::TOK_STMT_PRINT: err = wacf_Token_stmt_PRINT(as<ast::Token_stmt_PRINT>(t)); break;
      case ast::TOK_STMT_ASSERT_: err = wacf_Token_stmt_ASSERT_(as<ast::Token_stmt_ASSERT_>(t)); break;
      case ast::TOK_STMT_ASSERT_NULL_: err = wacf_Token_stmt_ASSERT_NULL_(as<ast::Token_stmt_ASSERT_NULL_>(t)); break;
      case ast::TOK_STMT_ASSERT_ERROR_: err = wacf_Token_stmt_ASSERT_ERROR_(as<ast::Token_stmt_ASSERT_ERROR_>(t)); break;
      case ast::TOK_STMT_USE: err = wacf_Token_stmt_USE(as<ast::Token_stmt_USE>(t)); break;
      case ast::TOK_STMT_RETURN: err = wacf_Token_stmt_RETURN(as<ast::Token_stmt_RETURN>(t)); break;
      case ast::TOK_STMT_LABEL: walk_Token_stmt_LABEL(as<ast::Token_stmt_LABEL>(t)); break;
      case ast::TOK_STMT_SHOW_INFO: err = wacf_Token_stmt_SHOW_INFO(as<ast::Token_stmt_SHOW_INFO>(t)); break;
      case ast::TOK_STMT_BULK_INSERT: err = wacf_Token_stmt_BULK_INSERT(as<ast::Token_stmt_BULK_INSERT>(t)); break;
      // These statements need no decoration by this walk. They are listed one by one so that a
      // category nobody has considered reaches the default branch instead of being skipped
      // silently.
      case ast::TOK_STMT_BREAK:
      case ast::TOK_STMT_CONTINUE:
      case ast::TOK_STMT_SLEEP:
      case ast::TOK_STMT_SHUTDOWN:
      case ast::TOK_STMT_SHOW_COLLATIONS:
      case ast::TOK_STMT_SHOW_LANGUAGES:
      case ast::TOK_STMT_SHOW_LOCKS:
      case ast::TOK_STMT_SHOW_WORKERS:
      case ast::TOK_STMT_SHOW:
      case ast::TOK_STMT_BACKUP:
      case ast::TOK_STMT_RESTORE:
      case ast::TOK_STMT_DUMP:
      case ast::TOK_STMT_SET_NOCOUNT:
        break;
      case ast::TOK_STMT_SELECT_OR_UNION:
        err = wacf_Token_stmt_SELECT_or_UNION(as<ast::Token_stmt_SELECT_or_UNION>(t));
        break;
      case ast::TOK_STMT_INSERT_INTO: err = wacf_Token_stmt_INSERT_INTO(as<ast::Token_stmt_INSERT_INTO>(t)); break;
      case ast::TOK_STMT_UPDATE: err = wacf_Token_stmt_UPDATE(as<ast::Token_stmt_UPDATE>(t)); break;
      case ast::TOK_STMT_DELETE: err = wacf_Token_stmt_DELETE(as<ast::Token_stmt_DELETE>(t)); break;
      case ast::TOK_STMT_TRUNCATE_TABLE:
        err = wacf_Token_stmt_TRUNCATE_TABLE(as<ast::Token_stmt_TRUNCATE_TABLE>(t));
        break;
      case ast::TOK_STMT_SHRINK_TABLE: err = wacf_Token_stmt_SHRINK_TABLE(as<ast::Token_stmt_SHRINK_TABLE>(t)); break;
      case ast::TOK_STMT_BULK_EXPORT: err = wacf_Token_stmt_BULK_EXPORT(as<ast::Token_stmt_BULK_EXPORT>(t)); break;
      default: {
        int c = static_cast<int>(t->Category());
        // Accepts a whole run of categories by numeric value, both ends included. It depends on
        // the order of the enumeration: a category inserted between these two constants passes
        // here undecorated, and one moved out of the run panics below.
        if (c >= ast::TOK_STMT_DEBUG_TABLE_LOCK && c <= ast::TOK_STMT_ROLLBACK_TRANSACTION) break;
        quarn::Panic("ast walk unknown tok_subcategory");
      }
    }
    if (err) return err;
  }
  return nullptr;
}

// Creates the variable's slot and enters it in VARIABLES under its name, which is how a later
// ASSIGNMENT finds it. The node and the table refer to the same slot.
Err Decorator::walk_Token_stmt_DECLARE_variable(ast::Token_stmt_DECLARE_variable* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_DECLARE_VARIABLE);
  Token_primary* v = t->Decl_variable;
  ast::assert_(v != nullptr && v->Is(ast::TOK_PRIM_VARIABLE));
  auto slot = data::Dataslot_XXX_NULL_new(quarn::KIND_VAR_LEAF, v->Prim_sql_datatype, v->Prim_sql_precision,
                                          v->Prim_sql_scale, v->Prim_sql_fixlen_flag);
  // The plain pointer is taken for the table, since the unique owner is moved away by Own below.
  quarn::IDataslot* raw = slot.get();
  // Variables and table variables may not share a name, so the bag is consulted before the name is
  // entered. A null bag means there is nothing to compare with.
  if (Temptable_bag != nullptr && Temptable_bag->Exists(v->Prim_name)) {
    return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARTABLE_WITH_SAME_NAME_EXISTS, v->Prim_name);
  }
  if (Err err = VARIABLES.Put(v->Prim_name, raw)) return err;
  // Ownership passes to the decorator only after the name was accepted; on the error returns above
  // the local owner frees the slot.
  v->Prim_dataslot = Own(std::move(slot));
  // A declared VARCHAR has no expression to take a collation from, so the node gets the server's
  // default one.
  if (v->Prim_sql_datatype == quarn::VARCHAR) {
    v->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
    v->Prim_collation = Server_default_collation;
  }
  return nullptr;
}

// Binds the target to the slot made by its DECLARE, converts the right side to suit that slot, and
// picks the instruction from the target's datatype. The DECLARE must have been walked earlier in
// list order, otherwise the lookup returns the error.
Err Decorator::wacf_Token_stmt_ASSIGNMENT(ast::Token_stmt_ASSIGNMENT* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_ASSIGNMENT);
  Token_primary* lv = t->Set_lvalue;
  ast::assert_(lv != nullptr && lv->Is(ast::TOK_PRIM_VARIABLE));
  auto [slot, err] = VARIABLES.Get_symbol_entry(lv->Prim_name);
  if (err) return err;
  ast::assert_(slot->Kind() == quarn::KIND_VAR_LEAF);
  // The target is bound directly, without going through the expression walk: it is written, not
  // evaluated.
  lv->Prim_dataslot = slot;
  auto [rv, rerr] = Wacf_expression_with_promotion_exact_for_variable_assignment(t->Set_rvalue, slot);
  if (rerr) return rerr;
  // The promotion may hand back a different node from the one passed in, so the result has to be
  // stored or the conversion would be lost.
  t->Set_rvalue = rv;
  quarn::Instrcode_t code = 0;
  // The choice follows the variable's datatype, not that of the expression as written: an INT
  // variable gives 725 whatever stood on the right. A datatype without a case, such as BOOLEAN,
  // panics, so a new variable datatype needs a case here.
  switch (slot->Datatype()) {
    case quarn::SYSLANGUAGE: code = 719; break;
    case quarn::VARBINARY: code = 720; break;
    case quarn::VARCHAR: code = 721; break;
    case quarn::BIT: code = 722; break;
    case quarn::TINYINT: code = 723; break;
    case quarn::SMALLINT: code = 724; break;
    case quarn::INT: code = 725; break;
    case quarn::BIGINT: code = 726; break;
    case quarn::MONEY: code = 727; break;
    case quarn::NUMERIC: code = 728; break;
    case quarn::FLOAT: code = 729; break;
    case quarn::DATE: code = 730; break;
    case quarn::TIME: code = 731; break;
    case quarn::DATETIME: code = 732; break;
    default: quarn::Panic("unknown assignment datatype");
  }
  t->Set_instruction_code = code;
  return nullptr;
}

// Example with B1 current: if THEN opens no block and there is no ELSE, then_start and then_end
// are both B2, the else fields are null and post is B3. If THEN holds one simple WHILE, that loop
// opens B3 and B4, so then_end is B4 and post is B5.
Err Decorator::wacf_Token_stmt_IF(ast::Token_stmt_IF* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_IF);
  Info_line = t->Batch_line();
  if (Err err = Wacf_expression(t->If_cond)) return err;
  // The datatype can be read only after the expression walk has given the condition its slot. No
  // conversion to BOOLEAN is tried.
  if (t->If_cond->Prim_dataslot->Datatype() != quarn::BOOLEAN) return boolean_expected();
  ast::assert_(t->If_then != nullptr);
  quarn::Basicblock* pre = Basicblock_current;
  quarn::Basicblock* then_start = open_basicblock();
  if (Err err = wacf_sequence_of_Token(t->If_then)) return err;
  // Read after the list was walked, because nested statements may have moved the current block on;
  // the end of the list is wherever they left it.
  quarn::Basicblock* then_end = Basicblock_current;
  quarn::Basicblock* else_start = nullptr;
  quarn::Basicblock* else_end = nullptr;
  if (t->If_else != nullptr) {
    else_start = open_basicblock();
    if (Err err = wacf_sequence_of_Token(t->If_else)) return err;
    else_end = Basicblock_current;
  }
  quarn::Basicblock* post = open_basicblock();
  // The node's block fields are filled together at the end, so an error in the condition or a
  // nested list leaves them unset.
  t->If_basicblock_pre = pre;
  t->If_basicblock_then_start = then_start;
  t->If_basicblock_then_end = then_end;
  t->If_basicblock_else_start = else_start;
  t->If_basicblock_else_end = else_end;
  t->If_basicblock_post = post;
  return nullptr;
}

// Unlike IF, the condition is walked after a block is opened for it, since the loop has to come
// back to a block that starts with the condition. With B1 current and a body holding one IF
// without ELSE, cond_start is B2, the IF opens B3 and B4, while_end is B4 and post is B5.
Err Decorator::wacf_Token_stmt_WHILE(ast::Token_stmt_WHILE* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_WHILE);
  Info_line = t->Batch_line();
  quarn::Basicblock* pre = Basicblock_current;
  quarn::Basicblock* cond_start = open_basicblock();
  if (Err err = Wacf_expression(t->While_cond)) return err;
  if (t->While_cond->Prim_dataslot->Datatype() != quarn::BOOLEAN) return boolean_expected();
  if (Err err = wacf_sequence_of_Token(t->While_body)) return err;
  quarn::Basicblock* while_end = Basicblock_current;
  quarn::Basicblock* post = open_basicblock();
  t->While_basicblock_pre = pre;
  t->While_basicblock_cond_start = cond_start;
  t->While_basicblock_while_end = while_end;
  t->While_basicblock_post = post;
  return nullptr;
}

// A label needs a block of its own because a jump can enter only at the start of a block. Nothing
// here can fail, hence no error result.
void Decorator::walk_Token_stmt_LABEL(ast::Token_stmt_LABEL* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_LABEL);
  Info_line = t->Batch_line();
  quarn::Basicblock* pre = Basicblock_current;
  quarn::Basicblock* label = open_basicblock();
  t->Lab_basicblock_pre = pre;
  t->Lab_basicblock_label = label;
}

// Only checks that the target exists. Walking a LABEL adds nothing to LABELS, so the table must be
// filled before this walk; that also lets a GOTO name a label further down.
Err Decorator::walk_Token_stmt_GOTO(ast::Token_stmt_GOTO* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_GOTO);
  Info_line = t->Batch_line();
  return LABELS.Check_exists(t->Gt_label);
}

// The returned value is brought to INT, and the possibly new node replaces the old one. The
// expression must be present, even for a RETURN written without a value.
Err Decorator::wacf_Token_stmt_RETURN(ast::Token_stmt_RETURN* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_RETURN && t->Ret_expression != nullptr);
  Info_line = t->Batch_line();
  auto [e, err] = Wacf_expression_with_promotion(t->Ret_expression, quarn::INT);
  if (err) return err;
  t->Ret_expression = e;
  return nullptr;
}

}  // namespace deco

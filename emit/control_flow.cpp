// Control flow onto the decorator's blocks: the branch (733), the jump
// (734), the loop test (735) and RETURN (736).  No block is made here.
//
// Shapes, with C the condition's code:
//   IF:        pre [.., C, 733(then_start, else_start or post)]
//              then_end [.., 734(post)]   else_end [.., 734(post)]
//   WHILE:     pre [.., 734(cond_start)]  cond_start [C, 735(post), body ..]
//              while_end [.., 734(cond_start)]
//   LABEL:     pre [.., 734(label block)]
//   GOTO, BREAK, CONTINUE: 734 to the label's block, the loop's post, the
//              loop's cond_start.
#include "ast/statements.h"
#include "emit/emitters.h"
#include "quarn/panic.h"

namespace emit {

using ast::Tokener;
using quarn::Basicblock;

namespace {

void append(Basicblock& b, quarn::Instr3ac i) { b.Bb_instr3ac_list.push_back(std::move(i)); }

// The position comes from the statement that causes the jump, not from the target.
void jump(Basicblock& from, const ast::Token& t, Basicblock* to) {
  ast::assert_(to != nullptr);
  append(from, Stmt_instr(t, 734, {to}));
}

// Called after the expression's code is emitted; a missing slot or another type means the tree was
// decorated wrongly, hence a panic and not an error for the client.
void expect_type(const ast::Token_primary* e, quarn::Datatype_t type) {
  if (e->Prim_dataslot == nullptr || e->Prim_dataslot->Datatype() != type) quarn::Panic("assertion failed");
}

}  // namespace

Basicblock* instr_walk_Token_stmt_IF(BBlock& b, Tokener node) {
  ast::assert_(node->Category() == ast::TOK_STMT_IF);
  auto* t = static_cast<ast::Token_stmt_IF*>(node);
  ast::assert_(&b.Block() == t->If_basicblock_pre);
  b.Instr_walk_Token_primary(t->If_cond);
  ast::assert_(t->If_then != nullptr);
  expect_type(t->If_cond, quarn::BOOLEAN);
  // Without an ELSE the false side goes straight to the post block, so there is no empty else
  // block to fill.
  Basicblock* otherwise = t->If_else != nullptr ? t->If_basicblock_else_start : t->If_basicblock_post;
  ast::assert_(t->If_basicblock_then_start != nullptr && otherwise != nullptr);
  append(b.Block(), Stmt_instr(*t, 733, {t->If_cond->Prim_dataslot, t->If_basicblock_then_start, otherwise}));
  // The branch may end in another block than it began in, for example after a nested WHILE. The
  // closing jump therefore goes to the block the walk returns, which must be the one the decorator
  // recorded.
  Basicblock* end = instr_walk_sequence_of_Token(t->If_basicblock_then_start, t->If_then);
  ast::assert_(end == t->If_basicblock_then_end);
  jump(*end, *t, t->If_basicblock_post);
  if (t->If_else != nullptr) {
    end = instr_walk_sequence_of_Token(t->If_basicblock_else_start, t->If_else);
    ast::assert_(end == t->If_basicblock_else_end);
    jump(*end, *t, t->If_basicblock_post);
  }
  return t->If_basicblock_post;
}

Basicblock* instr_walk_Token_stmt_WHILE(BBlock& b, Tokener node) {
  ast::assert_(node->Category() == ast::TOK_STMT_WHILE);
  auto* t = static_cast<ast::Token_stmt_WHILE*>(node);
  ast::assert_(&b.Block() == t->While_basicblock_pre);
  // The condition needs a block of its own because each pass comes back to it; the code before the
  // loop must not run again.
  jump(b.Block(), *t, t->While_basicblock_cond_start);
  BBlock cond(*t->While_basicblock_cond_start);
  cond.Instr_walk_Token_primary(t->While_cond);
  expect_type(t->While_cond, quarn::BOOLEAN);
  ast::assert_(t->While_basicblock_post != nullptr);
  // Only the exit is an operand: when the condition holds, execution runs on into the body, which
  // follows in the same block.
  append(cond.Block(), Stmt_instr(*t, 735, {t->While_cond->Prim_dataslot, t->While_basicblock_post}));
  ast::assert_(t->While_body != nullptr);
  // The body is appended to the condition's block, so this must come after the 735. A body with a
  // plain PRINT ends in that same block, one that ends with an IF ends in the IF's post block.
  Basicblock* end = instr_walk_sequence_of_Token(t->While_basicblock_cond_start, t->While_body);
  ast::assert_(end == t->While_basicblock_while_end);
  // Going back to the start of the condition computes it afresh, and as this is a change of
  // blocks, the chain runner's keepalive check comes between passes.
  jump(*end, *t, t->While_basicblock_cond_start);
  return t->While_basicblock_post;
}

// The current block stays current, so later code lands behind the jump. With IF c BREAK, the then
// block holds a 734 to the loop's post and after it the IF's own 734 to its post.
Basicblock* instr_walk_Token_stmt_BREAK(BBlock& b, Tokener node) {
  ast::assert_(node->Category() == ast::TOK_STMT_BREAK);
  auto* t = static_cast<ast::Token_stmt_BREAK*>(node);
  ast::assert_(t->Br_attached_loop != nullptr);
  jump(b.Block(), *t, t->Br_attached_loop->While_basicblock_post);
  return &b.Block();
}

// The target is the condition and not the body, so the test decides whether another pass starts.
Basicblock* instr_walk_Token_stmt_CONTINUE(BBlock& b, Tokener node) {
  ast::assert_(node->Category() == ast::TOK_STMT_CONTINUE);
  auto* t = static_cast<ast::Token_stmt_CONTINUE*>(node);
  ast::assert_(t->Cont_attached_loop != nullptr);
  jump(b.Block(), *t, t->Cont_attached_loop->While_basicblock_cond_start);
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_GOTO(BBlock& b, Tokener node) {
  ast::assert_(node->Category() == ast::TOK_STMT_GOTO);
  auto* t = static_cast<ast::Token_stmt_GOTO*>(node);
  ast::assert_(t->Gt_all_labels != nullptr);
  // Label blocks exist before emission starts, so a jump forward to a label not yet walked
  // resolves just like a jump back.
  auto [label, err] = t->Gt_all_labels->Get(t->Gt_label);
  if (err || label == nullptr) quarn::Panic("label doesn't exist");
  jump(b.Block(), *t, label->Lab_basicblock_label);
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_LABEL(BBlock& b, Tokener node) {
  ast::assert_(node->Category() == ast::TOK_STMT_LABEL);
  auto* t = static_cast<ast::Token_stmt_LABEL*>(node);
  ast::assert_(&b.Block() == t->Lab_basicblock_pre);
  // Code that simply runs into the label needs this jump too: the chain runner follows jump
  // targets only, and would stop at the end of the block before the label.
  jump(b.Block(), *t, t->Lab_basicblock_label);
  return t->Lab_basicblock_label;
}

Basicblock* instr_walk_Token_stmt_RETURN(BBlock& b, Tokener node) {
  ast::assert_(node->Category() == ast::TOK_STMT_RETURN);
  auto* t = static_cast<ast::Token_stmt_RETURN*>(node);
  ast::assert_(t->Ret_expression != nullptr);
  // The expression's code goes in first, so that the slot is filled by the time 736 reads it.
  b.Instr_walk_Token_primary(t->Ret_expression);
  expect_type(t->Ret_expression, quarn::INT);
  append(b.Block(), Stmt_instr(*t, 736, {t->Ret_expression->Prim_dataslot}));
  return &b.Block();
}

}  // namespace emit

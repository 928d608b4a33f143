// Statement emission and the chain runner: the shapes of the control flow
// on the decorator's blocks, the operands of the session statements, and
// the chain runner's order of running, stopping and asking the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/statements.h"
#include "deco/tests/deco_test_util.h"
#include "emit/chain.h"
#include "emit/statements.h"
#include "emit/tests/idle_conn.h"
#include "vm/executors.h"

namespace {

using deco_test::Deco_fixture;
using deco_test::Text;
using quarn::Basicblock;
using quarn::Err;

// PRINT as these tests see it: each value's String(), joined by " ".
std::vector<std::string>& Printed() {
  // One list for the whole process, emptied by each new Compiled. A test must compare its lines
  // before it builds the next batch.
  static std::vector<std::string> lines;
  return lines;
}
// Stands in for PRINT's executor. String() includes the type, so PRINT 1 is recorded as "INT: 1".
Err Record_print(quarn::Context&, const quarn::Row& slots) {
  std::string line;
  for (const quarn::IDataslot* s : slots) {
    // A slot may carry an error in place of a value. Returning it makes the PRINT fail, and
    // nothing is recorded because the line is stored only after the loop.
    if (s->Error()) return s->Error();
    line += (line.empty() ? "" : " ") + (s->NULL_flag() ? std::string("NULL") : s->String());
  }
  Printed().push_back(line);
  return nullptr;
}

// A batch parsed, decorated and emitted on a fixture decorator.
struct Compiled {
  // Kept as a member because the tokens and blocks that the tests inspect are reached through its
  // decorator.
  Deco_fixture f{false};
  ast::Tokener first = nullptr;

  // Takes a batch through parsing, decoration, the check and emission, in that order, since each
  // stage works on the result of the one before. Failures are reported with EXPECT, as gtest's
  // ASSERT macros cannot be used in a constructor.
  explicit Compiled(const std::string& text) {
    // The executor table is global, so the recorder stays installed after this object is gone.
    vm::G_STATEMENT_EXECUTORS.PRINT.Set(&Record_print);
    Printed().clear();
    EXPECT_EQ(f.d->Attach_batch(text), nullptr);
    Err perr = f.d->Parse_all_AST();
    EXPECT_EQ(perr, nullptr) << text << ": " << Text(perr);
    first = f.d->Batch_ast_anchor;
    Err derr = f.d->Wacf_all_AST(first);
    EXPECT_EQ(derr, nullptr) << text << ": " << Text(derr);
    EXPECT_EQ(emit::Check_statements_emittable(first), nullptr);
    emit::Instr_walk_all_AST(f.d->LABELS, first, f.d->Basicblock_first);
  }
  template <class T>
  T* First(ast::Tok_category_t c) {
    // Follows the top-level chain only. Statements inside a branch or a loop body are reached
    // through If_then or While_body.
    for (ast::Tokener t = first; t; t = t->Next())
      if (t->Category() == c) return static_cast<T*>(t);
    ADD_FAILURE() << "no statement of category " << static_cast<int>(c);
    return nullptr;
  }
  // Gives the batch's RETURN value, 0 without one, and the error that stopped it.
  std::pair<int64_t, Err> Run(quarn::Context* ctx = nullptr) {
    return emit::Execute_basicblocks_all(ctx, f.d->Basicblock_first);
  }
};

// The codes of a block, in order.
std::vector<int> Codes(const Basicblock* b) {
  // Plain ints let a whole block be compared with a literal list, and gtest prints both lists on a
  // mismatch.
  std::vector<int> out;
  for (const auto& i : b->Bb_instr3ac_list) out.push_back(i.Code);
  return out;
}
Basicblock* Target(const quarn::Instr3ac& i, int arg) { return std::get<Basicblock*>(i.Arg(arg)); }

// With an ELSE, both branches end in a jump (734) to the block after the IF. Without one, the
// false target of the test is that block itself.
TEST(Emission, If_shapes) {
  Compiled c("DECLARE @w INT = 1; IF @w = 1 PRINT 'a' ELSE PRINT 'b'; PRINT 'c';");
  auto* s = c.First<ast::Token_stmt_IF>(ast::TOK_STMT_IF);
  const auto& pre = s->If_basicblock_pre->Bb_instr3ac_list;
  // The assignment 725 comes from DECLARE. Then the comparison is computed, and 733 branches on
  // it, with the true target in Arg1 and the false target in Arg2.
  ASSERT_EQ(Codes(s->If_basicblock_pre), (std::vector<int>{725, 249 /* INT = */, 733}));
  EXPECT_EQ(Target(pre.back(), 1), s->If_basicblock_then_start);
  EXPECT_EQ(Target(pre.back(), 2), s->If_basicblock_else_start);
  EXPECT_EQ(Codes(s->If_basicblock_then_end), (std::vector<int>{715, 734}));
  EXPECT_EQ(Target(s->If_basicblock_then_end->Bb_instr3ac_list.back(), 0), s->If_basicblock_post);
  EXPECT_EQ(Codes(s->If_basicblock_else_end), (std::vector<int>{715, 734}));
  EXPECT_EQ(Codes(s->If_basicblock_post), (std::vector<int>{715}));
  EXPECT_EQ(c.Run().second, nullptr);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"VARCHAR(1): 'a'", "VARCHAR(1): 'c'"}));

  Compiled no_else("IF 1 = 2 PRINT 'a'; PRINT 'c';");
  auto* t = no_else.First<ast::Token_stmt_IF>(ast::TOK_STMT_IF);
  EXPECT_EQ(Target(t->If_basicblock_pre->Bb_instr3ac_list.back(), 2), t->If_basicblock_post);
  EXPECT_EQ(no_else.Run().second, nullptr);
  EXPECT_EQ(Printed().size(), 1u);
}

TEST(Emission, While_shape_and_break_continue_targets) {
  Compiled c(
      "DECLARE @w INT = 0;\n"
      "WHILE @w < 4 BEGIN SET @w += 1; IF @w = 2 CONTINUE; IF @w = 3 BREAK; PRINT @w; END\n"
      "PRINT 'end';");
  auto* w = c.First<ast::Token_stmt_WHILE>(ast::TOK_STMT_WHILE);
  EXPECT_EQ(Codes(w->While_basicblock_pre).back(), 734);
  // The condition has a block of its own, because the loop comes back to it and must not repeat
  // what precedes the WHILE.
  EXPECT_EQ(Target(w->While_basicblock_pre->Bb_instr3ac_list.back(), 0), w->While_basicblock_cond_start);
  // The condition, its test, then the body's first statements.
  std::vector<int> cond = Codes(w->While_basicblock_cond_start);
  ASSERT_GE(cond.size(), 3u);
  EXPECT_EQ(cond[1], 735);
  // 735 names only the exit. When the condition holds, execution goes on with the body's
  // instructions in the same block.
  EXPECT_EQ(Target(w->While_basicblock_cond_start->Bb_instr3ac_list[1], 1), w->While_basicblock_post);
  EXPECT_EQ(Codes(w->While_basicblock_while_end).back(), 734);
  EXPECT_EQ(Target(w->While_basicblock_while_end->Bb_instr3ac_list.back(), 0), w->While_basicblock_cond_start);
  // While_body is the SET itself, as BEGIN and END add no statement to the chain. The next two
  // statements are the IF with CONTINUE and the IF with BREAK.
  auto* cont = static_cast<ast::Token_stmt_IF*>(w->While_body->Next());
  EXPECT_EQ(Target(cont->If_basicblock_then_start->Bb_instr3ac_list[0], 0), w->While_basicblock_cond_start);
  auto* brk = static_cast<ast::Token_stmt_IF*>(cont->Next());
  EXPECT_EQ(Target(brk->If_basicblock_then_start->Bb_instr3ac_list[0], 0), w->While_basicblock_post);
  EXPECT_EQ(c.Run().second, nullptr);
  // @w = 1 is printed, 2 goes back to the condition before the PRINT, and 3 leaves the loop. The
  // condition @w < 4 never gets to end it.
  EXPECT_EQ(Printed(), (std::vector<std::string>{"INT: 1", "VARCHAR(3): 'end'"}));
}

TEST(Emission, Goto_label_and_unreachable_statements) {
  Compiled c("PRINT 1; GOTO l; PRINT 2; l: PRINT 3;");
  auto* l = c.First<ast::Token_stmt_LABEL>(ast::TOK_STMT_LABEL);
  // The statement after the GOTO shares its block and never runs.
  EXPECT_EQ(Codes(l->Lab_basicblock_pre), (std::vector<int>{715, 734, 715, 734}));
  EXPECT_EQ(Target(l->Lab_basicblock_pre->Bb_instr3ac_list[1], 0), l->Lab_basicblock_label);
  EXPECT_EQ(c.Run().second, nullptr);
  EXPECT_EQ(Printed(), (std::vector<std::string>{"INT: 1", "INT: 3"}));
}

TEST(Emission, Session_statement_operands) {
  Compiled c("DECLARE @w INT = 2; PRINT @w + 1, 'x'; THROW 50000 + @w, 'm', 3; SET NOCOUNT ON;");
  const auto& bb = c.f.d->Basicblock_first->Bb_instr3ac_list;
  std::vector<int> codes = Codes(c.f.d->Basicblock_first);
  // Assignment, PRINT's one computed value then 715, THROW's computed
  // number then 713, SET NOCOUNT 714.
  EXPECT_EQ(codes, (std::vector<int>{725, 240 /* INT + */, 715, 240, 713, 714}));
  auto print = std::get<quarn::Shared_value<quarn::Row>>(bb[2].Arg0);
  ASSERT_EQ(print->size(), 2u);
  // PRINT's row refers to the slot that the addition before it writes, so the addition must run
  // first. The constant 'x' needs no instruction.
  EXPECT_EQ((*print)[0], std::get<quarn::IDataslot*>(bb[1].Arg0));
  EXPECT_EQ(std::get<bool>(bb[5].Arg0), true);
  auto* assign = c.First<ast::Token_stmt_ASSIGNMENT>(ast::TOK_STMT_ASSIGNMENT);
  // The assignment writes directly into the variable's slot.
  EXPECT_EQ(std::get<quarn::IDataslot*>(bb[0].Arg0), assign->Set_lvalue->Prim_dataslot);
  // Every instruction carries its statement's line and position.
  EXPECT_EQ(bb[4].Batch_line_no, 1u);
  // Positions count from 1: the DECLARE with its semicolon fills 1 to 19, PRINT 21 to 38, and
  // THROW starts at 40.
  EXPECT_EQ(bb[4].Batch_line_pos, 40u);
}

TEST(Chain_runner, Null_block_empty_block_and_return) {
  EXPECT_EQ(emit::Execute_basicblocks_all(nullptr, nullptr), (std::pair<int64_t, Err>{0, nullptr}));
  Compiled empty("");
  EXPECT_EQ(empty.Run(), (std::pair<int64_t, Err>{0, nullptr}));
  Compiled ret("DECLARE @w INT = 0; WHILE 1 = 1 BEGIN SET @w += 1; IF @w = 3 RETURN @w + 2; END PRINT 'no';");
  // The loop returns when @w is 3, so the result is 3 + 2 = 5 and the PRINT after the loop is not
  // reached.
  EXPECT_EQ(ret.Run(), (std::pair<int64_t, Err>{5, nullptr}));
  EXPECT_TRUE(Printed().empty());
  Compiled null_ret("DECLARE @w INT; RETURN @w;");
  // A NULL return value comes out as 0, without an error.
  EXPECT_EQ(null_ret.Run(), (std::pair<int64_t, Err>{0, nullptr}));
}

TEST(Chain_runner, Error_in_a_later_block_stops_the_chain) {
  // The two labels split the batch into three blocks, and the division by zero is in the second
  // one.
  Compiled c("PRINT 'a'; l: PRINT 1/0; m: PRINT 'never';");
  auto [v, err] = c.Run();
  EXPECT_EQ(v, 0);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(Printed(), std::vector<std::string>{"VARCHAR(1): 'a'"});
}

TEST(Chain_runner, Endless_loop_stops_when_the_session_is_cancelled) {
  Compiled c("DECLARE @w INT = 0; WHILE 1 = 1 SET @w += 1;");
  emit_test::Idle_conn conn;
  quarn::Context ctx;
  // The context keeps only a pointer. conn is declared first and so is destroyed after ctx.
  ctx.Ctx_conn = &conn;
  // Cancelled before the run starts, so the outcome does not depend on timing. The condition 1 = 1
  // would never end the loop.
  ASSERT_TRUE(ctx.Set_cancel(quarn::CANCEL_EOF));
  auto [v, err] = c.Run(&ctx);
  EXPECT_EQ(v, 0);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_CANCEL_BY_EOF);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_SESSION_ABORT);
  // The first block ran (the assignment), the loop never turned.
  auto* slot = static_cast<data::INT*>(c.f.var_slot("@w"));
  // Still the value from DECLARE: one turn of the loop would have made it 1.
  EXPECT_EQ(slot->data_val, 0);
}

TEST(Emission, Statements_without_code_are_refused_by_name) {
  Deco_fixture f(false);
  // No parser makes this statement, and it has no code generator.
  ast::Token role;
  role.Tok_category = ast::TOK_STMT_DEBUG_TABLE_LOCK;
  // Two different numbers, so that a swapped line and position would show in the error.
  role.Tok_batch_line = {3, 5};
  Err e = emit::Check_statements_emittable(&role);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->Error_short().find("TOK_STMT_DEBUG_TABLE_LOCK"), std::string::npos) << e->Error_short();
  EXPECT_EQ(e->Batch_line_no, 3u);
  EXPECT_EQ(e->Batch_line_pos, 5u);
  // Also inside a branch.
  EXPECT_EQ(f.d->Attach_batch("IF 1 = 1 PRINT 1;"), nullptr);
  ASSERT_EQ(f.d->Parse_all_AST(), nullptr);
  auto* s = static_cast<ast::Token_stmt_IF*>(f.d->Batch_ast_anchor);
  // Hangs the foreign token behind the PRINT of the THEN branch, where only a check that descends
  // into branches can find it.
  s->If_then->Tok_next = &role;
  EXPECT_NE(emit::Check_statements_emittable(s), nullptr);
  // Taken out again because role lives on the stack and is destroyed before the fixture whose tree
  // would still point to it. The last check shows that the tree is accepted without it.
  s->If_then->Tok_next = nullptr;
  EXPECT_EQ(emit::Check_statements_emittable(s), nullptr);
}

}  // namespace

namespace {

TEST(Emission, Declarations_and_parser_options_emit_only_what_runs) {
  Compiled decl("DECLARE @w1 INT, @w2 VARCHAR(3) = 'ab';");
  // Both variables get an assignment, 725 for the INT and 721 for the VARCHAR, although @w1 has no
  // initial value in the text.
  EXPECT_EQ(Codes(decl.f.d->Basicblock_first), (std::vector<int>{725, 721}));
  Compiled opt("SET QUOTED_IDENTIFIER ON; PRINT 1; SET ANSI_NULL_DFLT_ON OFF;");
  // Only the PRINT is left. The two parser options add no instruction, unlike SET NOCOUNT, which
  // emits 714.
  EXPECT_EQ(Codes(opt.f.d->Basicblock_first), (std::vector<int>{715}));
  // A constant right side appends only the assignment.
  const auto& a = decl.f.d->Basicblock_first->Bb_instr3ac_list[1];
  EXPECT_EQ(std::get<quarn::IDataslot*>(a.Arg1)->Kind(), quarn::KIND_RO_LEAF);
}

}  // namespace

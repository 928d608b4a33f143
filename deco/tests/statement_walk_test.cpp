// The statement walk: the blocks it opens for the control flow, the
// assignment codes it chooses, the statement decoration and its errors.
#include <gtest/gtest.h>

#include <string>

#include "ast/statements.h"
#include "deco/tests/deco_test_util.h"

namespace {

using deco_test::Deco_fixture;
using deco_test::Text;
using quarn::Err;

// A batch parsed and walked on a fixture decorator (no catalogue).
struct Walked {
  Deco_fixture f{false};
  // Holds the error of the walk alone. A parse error fails the test inside the constructor, so the
  // error cases below expect theirs from Wacf_all_AST.
  Err err;
  ast::Tokener first = nullptr;

  explicit Walked(const std::string& text) {
    EXPECT_EQ(f.d->Attach_batch(text), nullptr) << text;
    Err perr = f.d->Parse_all_AST();
    EXPECT_EQ(perr, nullptr) << text << ": " << Text(perr);
    first = f.d->Batch_ast_anchor;
    err = f.d->Wacf_all_AST(first);
  }
  size_t Blocks() const { return f.d->Basicblock_list.size(); }
  // The n-th statement of the top-level list.
  template <class T>
  T* At(int n, ast::Tok_category_t c) {
    // Counts from zero and needs more than n statements in the list, because Next() is followed
    // without a null test.
    ast::Tokener t = first;
    for (int i = 0; i < n; i++) t = t->Next();
    EXPECT_EQ(t->Category(), c);
    return static_cast<T*>(t);
  }
  // The first statement of the given category.
  template <class T>
  T* First(ast::Tok_category_t c) {
    // Looks at the top-level list only; a statement nested in a loop body has to be reached
    // through its parent, as the WHILE test does.
    for (ast::Tokener t = first; t; t = t->Next())
      if (t->Category() == c) return static_cast<T*>(t);
    ADD_FAILURE() << "no statement of category " << static_cast<int>(c);
    return nullptr;
  }
};

TEST(Statement_walk, Empty_and_straight_batches_have_one_block) {
  Walked empty("");
  EXPECT_EQ(empty.err, nullptr);
  // Even a batch without statements gets its first block, which simply stays empty.
  EXPECT_EQ(empty.Blocks(), 1u);
  EXPECT_EQ(empty.f.d->Basicblock_first, empty.f.d->Basicblock_list[0]);
  EXPECT_TRUE(empty.f.d->Basicblock_first->Bb_instr3ac_list.empty());

  Walked straight("DECLARE @w INT = 1; SET @w = @w + 1; PRINT @w; THROW 50000, 'x', 1;");
  EXPECT_EQ(straight.err, nullptr) << Text(straight.err);
  EXPECT_EQ(straight.Blocks(), 1u);
}

TEST(Statement_walk, If_blocks) {
  Walked w("IF 1 = 1 PRINT 'a';");
  ASSERT_EQ(w.err, nullptr) << Text(w.err);
  auto* s = w.First<ast::Token_stmt_IF>(ast::TOK_STMT_IF);
  // The three blocks are the one before the IF, the THEN branch and the one after it. PRINT opens
  // no block of its own, so the branch starts and ends in the same one.
  EXPECT_EQ(w.Blocks(), 3u);
  EXPECT_EQ(s->If_basicblock_pre, w.f.d->Basicblock_first);
  EXPECT_EQ(s->If_basicblock_then_end, s->If_basicblock_then_start);
  EXPECT_EQ(s->If_basicblock_else_start, nullptr);
  EXPECT_EQ(s->If_basicblock_else_end, nullptr);
  EXPECT_EQ(s->If_basicblock_post, w.f.d->Basicblock_current);

  Walked e("IF 1 = 1 PRINT 'a' ELSE PRINT 'b';");
  ASSERT_EQ(e.err, nullptr);
  auto* t = e.First<ast::Token_stmt_IF>(ast::TOK_STMT_IF);
  // ELSE adds exactly one block to the three of the plain IF.
  EXPECT_EQ(e.Blocks(), 4u);
  EXPECT_NE(t->If_basicblock_else_start, nullptr);
  EXPECT_EQ(t->If_basicblock_else_end, t->If_basicblock_else_start);
  // A constant condition keeps all its blocks.
  EXPECT_NE(t->If_basicblock_then_start, t->If_basicblock_else_start);
}

TEST(Statement_walk, If_inside_while_shares_its_blocks) {
  Walked w("DECLARE @w INT = 0; WHILE @w < 3 BEGIN IF @w = 1 PRINT 'x'; SET @w += 1; IF @w = 2 PRINT 'y'; END");
  ASSERT_EQ(w.err, nullptr) << Text(w.err);
  auto* loop = w.First<ast::Token_stmt_WHILE>(ast::TOK_STMT_WHILE);
  // While_body heads a list of the statements between BEGIN and END, here IF, SET, IF, so its
  // first node is already the first IF.
  auto* first_if = static_cast<ast::Token_stmt_IF*>(loop->While_body);
  ASSERT_EQ(first_if->Category(), ast::TOK_STMT_IF);
  EXPECT_EQ(first_if->If_basicblock_pre, loop->While_basicblock_cond_start);
  ast::Tokener last = loop->While_body;
  while (last->Next()) last = last->Next();
  ASSERT_EQ(last->Category(), ast::TOK_STMT_IF);
  // The trailing IF ends in the loop's own end block instead of opening another, just as the
  // leading one starts in the loop's cond_start block.
  EXPECT_EQ(static_cast<ast::Token_stmt_IF*>(last)->If_basicblock_post, loop->While_basicblock_while_end);
  EXPECT_EQ(loop->While_basicblock_pre, w.f.d->Basicblock_first);
  EXPECT_EQ(loop->While_basicblock_post, w.f.d->Basicblock_current);
}

TEST(Statement_walk, Labels_open_blocks_and_goto_forward_is_accepted) {
  Walked w("GOTO b; a: b: PRINT 1;");
  ASSERT_EQ(w.err, nullptr) << Text(w.err);
  // One block at the start and one for each label. GOTO opens none, and PRINT goes on in the block
  // of b.
  EXPECT_EQ(w.Blocks(), 3u);
  auto* a = w.At<ast::Token_stmt_LABEL>(1, ast::TOK_STMT_LABEL);
  auto* b = w.At<ast::Token_stmt_LABEL>(2, ast::TOK_STMT_LABEL);
  EXPECT_EQ(a->Lab_basicblock_pre, w.f.d->Basicblock_first);
  // Adjacent labels chain: control falls from the block of a into that of b, and a keeps its block
  // although it has no instructions.
  EXPECT_EQ(b->Lab_basicblock_pre, a->Lab_basicblock_label);
  EXPECT_TRUE(a->Lab_basicblock_label->Bb_instr3ac_list.empty());
}

TEST(Statement_walk, Assignment_codes_by_variable_type) {
  struct Case {
    const char* type;
    quarn::Instrcode_t code;
  } cases[] = {{"VARBINARY(4)", 720}, {"VARCHAR(5)", 721}, {"BIT", 722},   {"TINYINT", 723},
               {"SMALLINT", 724},     {"INT", 725},        {"BIGINT", 726}, {"MONEY", 727},
               {"NUMERIC(8,2)", 728}, {"FLOAT", 729},      {"DATE", 730},   {"TIME", 731},
               {"DATETIME", 732}};
  for (const Case& c : cases) {
    // No initial value is written, yet DECLARE still yields an assignment statement, which is what
    // the code is read from.
    Walked w(std::string("DECLARE @w ") + c.type + ";");
    ASSERT_EQ(w.err, nullptr) << c.type << ": " << Text(w.err);
    auto* a = w.First<ast::Token_stmt_ASSIGNMENT>(ast::TOK_STMT_ASSIGNMENT);
    EXPECT_EQ(a->Set_instruction_code, c.code) << c.type;
    EXPECT_EQ(a->Set_lvalue->Prim_dataslot->Kind(), quarn::KIND_VAR_LEAF);
  }
}

TEST(Statement_walk, Assignment_casts_exactly_and_resets_collation) {
  Walked w("DECLARE @w VARCHAR(5) = 12; DECLARE @c VARCHAR(5) = 'x' COLLATE fr_cs_as;");
  ASSERT_EQ(w.err, nullptr) << Text(w.err);
  // A DECLARE with a value becomes two list entries, the declaration and its assignment, so the
  // assignments sit at 1 and 3. The INT 12 is cast to the variable's exact VARCHAR(5).
  auto* a = w.At<ast::Token_stmt_ASSIGNMENT>(1, ast::TOK_STMT_ASSIGNMENT);
  EXPECT_EQ(a->Set_rvalue->Prim_dataslot->Datatype(), quarn::VARCHAR);
  EXPECT_EQ(deco_test::Type_text(a->Set_rvalue->Prim_dataslot), "VARCHAR(5)");
  auto* c = w.At<ast::Token_stmt_ASSIGNMENT>(3, ast::TOK_STMT_ASSIGNMENT);
  // The explicit COLLATE does not survive the assignment: the value takes the server's default
  // collation at default strength.
  EXPECT_EQ(c->Set_rvalue->Prim_collation_strength, quarn::COLLSTRENGTH_DEFAULT);
  EXPECT_EQ(c->Set_rvalue->Prim_collation, w.f.d->Server_default_collation);
}

TEST(Statement_walk, Return_is_int) {
  Walked big("DECLARE @w BIGINT = 1; RETURN @w;");
  ASSERT_EQ(big.err, nullptr);
  auto* r = big.First<ast::Token_stmt_RETURN>(ast::TOK_STMT_RETURN);
  // BIGINT is narrowed by a cast node, while the INT variable below is returned as it is, with no
  // cast around it.
  EXPECT_EQ(r->Ret_expression->Prim_type, ast::TOK_PRIM_CAST);
  EXPECT_EQ(r->Ret_expression->Prim_dataslot->Datatype(), quarn::INT);

  Walked plain("DECLARE @w INT = 1; RETURN @w;");
  ASSERT_EQ(plain.err, nullptr);
  auto* p = plain.First<ast::Token_stmt_RETURN>(ast::TOK_STMT_RETURN);
  EXPECT_EQ(p->Ret_expression->Prim_type, ast::TOK_PRIM_VARIABLE);
}

TEST(Statement_walk, Throw_operands_promoted) {
  Walked w("DECLARE @bb BIGINT = 50001; THROW @bb, 123, 1;");
  ASSERT_EQ(w.err, nullptr) << Text(w.err);
  auto* t = w.First<ast::Token_stmt_THROW>(ast::TOK_STMT_THROW);
  EXPECT_EQ(t->Th_error_number->Prim_dataslot->Datatype(), quarn::INT);
  EXPECT_EQ(t->Th_message->Prim_dataslot->Datatype(), quarn::VARCHAR);
  // The statement has three operands, but four fields are typed: the severity has no operand in
  // the text.
  EXPECT_EQ(t->Th_severity->Prim_dataslot->Datatype(), quarn::INT);
  EXPECT_EQ(t->Th_state->Prim_dataslot->Datatype(), quarn::TINYINT);
}

TEST(Statement_walk, Errors_with_their_positions) {
  struct Case {
    const char* text;
    const char* error;
    // Lines and positions count from 1. The position is not always that of the culprit: for 49999
    // it is 19, the last operand, and for the undeclared @w in SET it is 8, the equals sign.
    uint32_t line, pos;
  } cases[] = {
      {"IF 1 PRINT 'x';", "Syntax error. BOOLEAN value expected.", 1, 4},
      {"WHILE 'a' PRINT 'x';", "Syntax error. BOOLEAN value expected.", 1, 7},
      {"PRINT 1;\nGOTO nowhere;", "Syntax error. Label \"nowhere\" not found.", 2, 1},
      {"DECLARE @w INT;\nDECLARE @w INT;", "Syntax error. Variable @w already exists.", 2, 9},
      {"SET @w = 1; DECLARE @w INT;", "Syntax error. Variable @w not declared.", 1, 8},
      {"DECLARE @w INT = 0; PRINT @nope;", "Syntax error. Variable @nope not declared.", 1, 27},
      {"_ASSERT_(1);", "Syntax error. BOOLEAN value expected.", 1, 10},
      {"_ASSERT_ERROR_(1/0, 5);", "Syntax error. VARCHAR expected.", 1, 21},
      {"THROW 49999, 'x', 1;", "THROW() error: error number must be >= 50000", 1, 19},
  };
  for (const Case& c : cases) {
    Walked w(c.text);
    ASSERT_NE(w.err, nullptr) << c.text;
    EXPECT_EQ(w.err->Error_short(), c.error) << c.text;
    EXPECT_EQ(w.err->Batch_line_no, c.line) << c.text;
    EXPECT_EQ(w.err->Batch_line_pos, c.pos) << c.text;
  }
}

TEST(Statement_walk, Throw_number_bounds_at_decoration) {
  // Only a number known at decoration is checked against the lower limit. 50000 just passes, where
  // 49999 is refused in the test above, and @nn passes although it holds 1, because a variable's
  // value is not known yet.
  for (const char* ok : {"THROW 50000, 'x', 1;", "THROW 2147483647, 'x', 1;", "DECLARE @nn INT = 1; THROW @nn, 'x', 1;",
                         // A number that does not fit INT folds to an error, raised when THROW runs.
                         "THROW 2147483648, 'x', 1;"}) {
    Walked w(ok);
    EXPECT_EQ(w.err, nullptr) << ok << ": " << Text(w.err);
  }
}

}  // namespace

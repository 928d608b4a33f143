// Emission of queries and data changes over hand-decorated trees: which
// blocks get code, the one statement instruction and its operands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ast/constants_sysfunc.h"
#include "ast/statements_query.h"
#include "csr/csr.h"
#include "data/slots.h"
#include "emit/queries.h"

namespace emit {
namespace {

using ast::Token_primary;
using quarn::Basicblock;
using quarn::IDataslot;
using quarn::Operand;

// Nothing in these tests runs the emitted code. The number only has to be recognisable when it
// comes back as an instruction's Code.
constexpr quarn::Instrcode_t ADD = 100;   // any value instruction
constexpr quarn::Instrcode_t CAST = 200;  // any cast

// Builds small decorated trees by hand, so a test controls each slot, cursor and block the emitter
// meets. The helpers return raw pointers. What they point to is held by the three members at the
// end of the class and stays valid until the test is over.
class Queries_test : public ::testing::Test {
 protected:
  // The store keeps the slot and the caller gets a plain pointer, so tests can compare operands by
  // identity. Only VARCHAR gets a nonzero first size argument, 10.
  IDataslot* Slot(quarn::Kind_t kind, quarn::Datatype_t t = quarn::INT) {
    slots_.push_back(data::Dataslot_XXX_NULL_new(kind, t, t == quarn::VARCHAR ? 10 : 0, 0, false));
    return slots_.back().get();
  }
  // An operand that needs no code of its own. The kind tells a column from a variable or a
  // constant, and the name serves as the result column's name when the column has no label.
  Token_primary* Leaf(quarn::Kind_t kind = quarn::KIND_COL_LEAF, std::string name = "c") {
    auto* t = arena_.New<Token_primary>();
    t->Prim_type = ast::TOK_PRIM_IDENTIFIER;
    t->Prim_name = std::move(name);
    t->Prim_dataslot = Slot(kind);
    return t;
  }
  // left + right, computed into a fresh temporary.
  Token_primary* Add(Token_primary* l, Token_primary* r, uint32_t line = 1) {
    auto* t = arena_.New<Token_primary>();
    t->Prim_type = ast::TOK_PRIM_OPERATOR;
    t->Prim_cardinality = ast::CARD_BINARY;
    t->Prim_left = l;
    t->Prim_right = r;
    t->Prim_instruction_code = ADD;
    // Each call takes a new slot, so two sums never share a result and a test can tell from the
    // pointer which one an operand refers to.
    t->Prim_dataslot = Slot(quarn::KIND_TMP);
    t->Tok_batch_line.No = line;
    return t;
  }
  // A cast of `src` whose result is `into`.
  Token_primary* Cast(Token_primary* src, IDataslot* into) {
    auto* t = arena_.New<Token_primary>();
    t->Prim_type = ast::TOK_PRIM_CAST;
    t->Prim_left = src;
    t->Prim_instruction_code = CAST;
    // The destination is chosen by the caller, unlike in Add: a variable's own slot in the
    // assignment test, one slot shared by all members in the union test.
    t->Prim_dataslot = into;
    return t;
  }
  // Blocks are held through unique_ptr because cursors, statements and instructions keep their
  // addresses. Growing the vector moves the pointers but not the blocks.
  Basicblock* Block() {
    blocks_.push_back(std::make_unique<Basicblock>());
    return blocks_.back().get();
  }
  ast::Column* Column(Token_primary* e, std::string label = "") {
    // With an empty label the emitter falls back on the identifier's name. An expression such as c
    // + c has neither, and its column name is the empty string.
    auto* c = arena_.New<ast::Column>();
    c->Col_expression = e;
    c->Col_label_original = std::move(label);
    return c;
  }
  // FROM over one table (or the single row), with its cursor.
  ast::Xtable_from* From(ast::Xtable* member) {
    auto* f = arena_.New<ast::Xtable_from>();
    f->Fr_list = {member};
    auto* c = arena_.New<csr::Cursor_from>();
    // The block is made even when no WHERE is set. A test can then see that it stayed empty.
    c->Where_basicblock = Block();
    f->Set_cursor(c, c);
    return f;
  }
  ast::Xtable_table* Table() {
    // The third part of the name, "t", is what the UPDATE test expects back as Object_name.
    auto* t = arena_.New<ast::Xtable_table>();
    auto* c = arena_.New<csr::Cursor_table>();
    t->Tbl_cursor = c;
    t->Tbl_qname = {"db", "dbo", "t", "T"};
    return t;
  }
  ast::Xtable_select* Select(ast::Xtable_from* from, std::vector<ast::Column*> cols) {
    auto* s = arena_.New<ast::Xtable_select>();
    s->Sel_from = from;
    s->Sel_columns = std::move(cols);
    s->arena = &arena_;
    auto* c = arena_.New<csr::Cursor_select>();
    // The projection's code goes into this block and not into the statement's, which is why tests
    // look at the two separately.
    c->Cols_basicblock = Block();
    s->Set_cursor(c, c, &c->Cols_facade);
    return s;
  }
  ast::Token_stmt_SELECT_or_UNION* Stmt(ast::Xtable* x) {
    auto* t = arena_.New<ast::Token_stmt_SELECT_or_UNION>();
    t->Tok_category = ast::TOK_STMT_SELECT_OR_UNION;
    t->Tok_batch_line.No = 7;
    // This is 4294967299, too large for 32 bits. The instruction is expected to carry 3, what
    // remains once the upper half is dropped.
    t->Tok_batch_line.Pos = (int64_t{1} << 32) + 3;
    t->Su_xtable = x;
    return t;
  }
  // Emits the statement into a fresh block; its one instruction.
  const quarn::Instr3ac& Emit(ast::Token* t, Basicblock* (*fn)(BBlock&, ast::Tokener)) {
    // A new block for each call keeps the returned reference valid when a test emits again, since
    // later calls append to other blocks. Blocks that hang on the tree itself, such as those for
    // WHERE or the projection, are not renewed between calls.
    Basicblock* bb = Block();
    BBlock b(*bb);
    // These statements do not branch, so the walker must hand back the block it was given.
    EXPECT_EQ(fn(b, t), bb);
    EXPECT_FALSE(bb->Bb_instr3ac_list.empty());
    return bb->Bb_instr3ac_list.back();
  }

  ast::Node_arena arena_;
  data::Slot_store slots_;
  std::vector<std::unique_ptr<Basicblock>> blocks_;
};

// Even without a FROM clause the tree has a FROM node, here over the single-row member. The one
// sum must land in the projection's block, with the WHERE block left empty.
TEST_F(Queries_test, SelectWithoutFromFillsOnlyTheProjection) {
  auto* single = arena_.New<ast::Xtable_single>();
  auto* sel = Select(From(single), {Column(Add(Leaf(quarn::KIND_RO_LEAF), Leaf(quarn::KIND_RO_LEAF)))});
  const quarn::Instr3ac& i = Emit(Stmt(sel), instr_walk_Token_stmt_SELECT_or_UNION);
  EXPECT_EQ(i.Code, 767);
  EXPECT_EQ(i.Batch_line_no, 7u);
  EXPECT_EQ(i.Batch_line_pos, 3u) << "the low 32 bits of the position";
  // std::get by type matches the exact alternative and throws on another one. Reading the operand
  // as Cursor* therefore also checks that the emitter stored the base pointer, not a
  // Cursor_select*.
  EXPECT_EQ(std::get<csr::Cursor*>(i.Arg0), static_cast<csr::Cursor*>(sel->Sel_cursor));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(i.Arg1)) << "no ORDER BY";
  EXPECT_EQ(*std::get<quarn::Shared_value<quarn::Text_list>>(i.Arg2), quarn::Text_list{""});
  const quarn::Select_params* p = std::get<quarn::Select_params*>(i.Arg3);
  // The value for a SELECT without TOP is -1, which leaves 0 free to be a real limit.
  EXPECT_EQ(p->TOP_value, -1);
  EXPECT_TRUE(p->Set_variables_list.empty());
  EXPECT_EQ(p->Set_variables_bb, nullptr);
  // ASSERT rather than EXPECT, because the next line indexes the block.
  ASSERT_EQ(sel->Sel_cursor->Cols_basicblock->Bb_instr3ac_list.size(), 1u);
  EXPECT_EQ(sel->Sel_cursor->Cols_basicblock->Bb_instr3ac_list[0].Code, ADD);
  EXPECT_TRUE(sel->Sel_from->Fr_cursor->Where_basicblock->Bb_instr3ac_list.empty());
}

// The joins nest to the left: the comma join of a and b is the left side of the join with x. The
// emitter has to descend through both levels to reach every ON condition.
TEST_F(Queries_test, ColumnNamesWhereClauseJoinsAndTop) {
  // SELECT c AS Total, t.price, c + c FROM a, b JOIN x ON ... WHERE ...
  auto* a = Table();
  auto* b = Table();
  auto* x = Table();
  auto* comma = arena_.New<ast::Xtable_join>();  // the comma: no ON
  comma->Jn_left = a;
  comma->Jn_right = b;
  auto* cj = arena_.New<csr::Cursor_join>();
  // The comma join gets an ON block too, so that the test can show nothing was written to it.
  cj->On_basicblock = Block();
  comma->Set_cursor(cj, cj);
  auto* on = arena_.New<ast::Xtable_join>();
  on->Jn_left = comma;
  on->Jn_right = x;
  on->Jn_on = Add(Leaf(), Leaf());
  auto* oj = arena_.New<csr::Cursor_join>();
  oj->On_basicblock = Block();
  on->Set_cursor(oj, oj);
  ast::Xtable_from* from = From(on);
  // Two nested sums give two instructions. The outer one reads the inner one's temporary, so the
  // inner one has to come first.
  from->Fr_where = Add(Add(Leaf(), Leaf()), Leaf());
  Token_primary* c = Leaf(quarn::KIND_COL_LEAF, "c");
  // The leaf c is both a column by itself and twice an operand of the sum. Only the sum needs an
  // instruction, hence the single one expected in the projection's block.
  auto* sel = Select(from, {Column(c, "Total"), Column(Leaf(quarn::KIND_COL_LEAF, "price")), Column(Add(c, c))});
  sel->Sel_TOP_value = 0;
  const quarn::Instr3ac& i = Emit(Stmt(sel), instr_walk_Token_stmt_SELECT_or_UNION);
  // One name per column, in order: the label "Total" wins over the name c, "price" comes from the
  // identifier, and the sum has no name.
  EXPECT_EQ(*std::get<quarn::Shared_value<quarn::Text_list>>(i.Arg2),
            (quarn::Text_list{"Total", "price", ""}));
  EXPECT_EQ(std::get<quarn::Select_params*>(i.Arg3)->TOP_value, 0) << "TOP (0) is not -1";
  EXPECT_TRUE(cj->On_basicblock->Bb_instr3ac_list.empty()) << "a comma join has no ON code";
  EXPECT_EQ(oj->On_basicblock->Bb_instr3ac_list.size(), 1u);
  EXPECT_EQ(from->Fr_cursor->Where_basicblock->Bb_instr3ac_list.size(), 2u) << "post-order, operands first";
  EXPECT_EQ(sel->Sel_cursor->Cols_basicblock->Bb_instr3ac_list.size(), 1u) << "plain columns emit nothing";
}

// The tree of SELECT @a = x, @b = y FROM t, with a sorted cursor added. The casts to the variables
// go into a block of their own, reached through the parameters.
TEST_F(Queries_test, AssignmentFormFillsTheAssignmentBlockOncePerVariable) {
  auto* tbl = Table();
  Token_primary* x = Leaf();
  Token_primary* y = Leaf();
  auto* sel = Select(From(tbl), {Column(x), Column(y)});
  Token_primary* va = Leaf(quarn::KIND_VAR_LEAF, "@a");
  Token_primary* vb = Leaf(quarn::KIND_VAR_LEAF, "@b");
  sel->Sel_varlist = {va, vb};
  // Each cast writes straight into the variable's slot, so no further assignment is needed. The
  // entries run parallel to Sel_varlist.
  sel->Sel_list_cast_to_var = {Cast(x, va->Prim_dataslot), Cast(y, vb->Prim_dataslot)};
  sel->Sel_cast_to_var_basicblock = Block();
  auto* sorted = arena_.New<csr::Cursor_table>();
  sel->Sel_cursor_orderby = sorted;
  const quarn::Instr3ac& i = Emit(Stmt(sel), instr_walk_Token_stmt_SELECT_or_UNION);
  // The sorted cursor travels as the second operand, which is empty for a SELECT that has no ORDER
  // BY.
  EXPECT_EQ(std::get<csr::Cursor_table*>(i.Arg1), sorted);
  const quarn::Select_params* p = std::get<quarn::Select_params*>(i.Arg3);
  EXPECT_EQ(p->Set_variables_list, (std::vector<IDataslot*>{va->Prim_dataslot, vb->Prim_dataslot}));
  ASSERT_EQ(p->Set_variables_bb, sel->Sel_cast_to_var_basicblock);
  const auto& code = p->Set_variables_bb->Bb_instr3ac_list;
  ASSERT_EQ(code.size(), 2u);
  // Arg0 is the destination and Arg1 the source, so the first instruction turns x into @a.
  EXPECT_EQ(std::get<IDataslot*>(code[0].Arg0), va->Prim_dataslot);
  EXPECT_EQ(std::get<IDataslot*>(code[0].Arg1), x->Prim_dataslot);
  EXPECT_EQ(std::get<IDataslot*>(code[1].Arg0), vb->Prim_dataslot);
}

TEST_F(Queries_test, UnionOfThreeFillsOneEqualizingBlockPerMember) {
  auto* u = arena_.New<ast::Xtable_union>();
  u->arena = &arena_;
  auto* uc = arena_.New<csr::Cursor_union>();
  // All three members convert into this one slot, which gives the union's rows the same shape
  // whichever member they come from.
  IDataslot* out = Slot(quarn::KIND_TMP);
  for (const char* name : {"first", "second", "third"}) {
    Token_primary* col = Leaf(quarn::KIND_COL_LEAF, name);
    auto* m = arena_.New<ast::Union_member>();
    m->Xtbl = Select(From(Table()), {Column(col)});
    m->Cast_to_equalized_row = {Cast(col, out)};
    u->Un_members.push_back(m);
    // Adding the block in the same turn as its member keeps the two lists parallel: member 1
    // converts in block 1.
    uc->Equalize_basicblocks.push_back(Block());
  }
  u->Set_cursor(uc, uc);
  const quarn::Instr3ac& i = Emit(Stmt(u), instr_walk_Token_stmt_SELECT_or_UNION);
  EXPECT_EQ(std::get<csr::Cursor*>(i.Arg0), static_cast<csr::Cursor*>(uc));
  // The result takes its column names from the first member. "second" and "third" must not appear.
  EXPECT_EQ(*std::get<quarn::Shared_value<quarn::Text_list>>(i.Arg2), quarn::Text_list{"first"});
  EXPECT_EQ(std::get<quarn::Select_params*>(i.Arg3)->TOP_value, -1);
  // One cast per block. If all casts went into the first block, the sizes would be 3, 0 and 0.
  for (Basicblock* bb : uc->Equalize_basicblocks) EXPECT_EQ(bb->Bb_instr3ac_list.size(), 1u);
}

TEST_F(Queries_test, InsertValuesComputesEveryRowBeforeItsInstruction) {
  auto* t = arena_.New<ast::Token_stmt_INSERT_INTO>();
  t->Tok_category = ast::TOK_STMT_INSERT_INTO;
  t->Ins_instruction_code = ast::INSTR_INSERT_VALUES;
  t->Ins_gtabledef = std::make_shared<quarn::GTabledef>();
  // A full row of the table has three slots, while the statement names only the column at index 2.
  // Each VALUES row therefore holds a single expression.
  t->Ins_base_row = {Slot(quarn::KIND_COL_LEAF, quarn::BIGINT), Slot(quarn::KIND_COL_LEAF), Slot(quarn::KIND_COL_LEAF)};
  t->Ins_listcol_base_seqno = {2};
  for (int r = 0; r < 3; r++) t->Ins_values_array.push_back({Add(Leaf(quarn::KIND_RO_LEAF), Leaf(quarn::KIND_RO_LEAF))});
  // The walker is called directly because this test needs the whole block, and Emit returns just
  // the last instruction.
  Basicblock* bb = Block();
  BBlock b(*bb);
  instr_walk_Token_stmt_INSERT_INTO(b, t);
  // Three sums, one per VALUES row, and then the insert itself.
  ASSERT_EQ(bb->Bb_instr3ac_list.size(), 4u);
  for (int r = 0; r < 3; r++) EXPECT_EQ(bb->Bb_instr3ac_list[static_cast<size_t>(r)].Code, ADD);
  const quarn::Instr3ac& i = bb->Bb_instr3ac_list[3];
  EXPECT_EQ(i.Code, 763);
  const auto& rows = *std::get<quarn::Shared_value<std::vector<quarn::Row>>>(i.Arg2);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t r = 0; r < 3; r++) {
    EXPECT_EQ(rows[r][0], t->Ins_base_row[0]) << "unnamed columns share the base row's slots";
    EXPECT_EQ(rows[r][1], t->Ins_base_row[1]);
    // Only the named column differs from row to row: it points to the temporary of that row's own
    // sum.
    EXPECT_EQ(rows[r][2], t->Ins_values_array[r][0]->Prim_dataslot);
  }
  EXPECT_FALSE(std::get<bool>(i.Arg3));
}

// The new row has one token per entry, changed or not. A plain column stands for an unchanged
// value and costs no code, while the sum for the SET column is computed in Ud_basicblock.
TEST_F(Queries_test, UpdateEmitsOnlyTheSetColumnsCode) {
  auto* target = Table();
  auto* t = arena_.New<ast::Token_stmt_UPDATE>();
  t->Tok_category = ast::TOK_STMT_UPDATE;
  t->Ud_from = From(target);
  t->Ud_target_table = target;
  t->Ud_basicblock = Block();
  Token_primary* c = Leaf();
  Token_primary* other = Leaf();
  Token_primary* set = Add(c, Leaf(quarn::KIND_RO_LEAF));
  t->Ud_insertion_base_tokens = {other, set};
  const quarn::Instr3ac& i = Emit(t, instr_walk_Token_stmt_UPDATE);
  EXPECT_EQ(i.Code, 769);
  EXPECT_EQ(std::get<quarn::Shared_value<quarn::Object_qname_t>>(i.Arg0)->Object_name, "t");
  const auto& p = *std::get<quarn::Shared_value<quarn::Update_params>>(i.Arg1);
  // The row mixes the unchanged column's own slot with the temporary of the sum, in the order of
  // the tokens.
  EXPECT_EQ(p.Ud_insertion_base_row, (quarn::Row{other->Prim_dataslot, set->Prim_dataslot}));
  EXPECT_EQ(p.Ud_cursor, static_cast<csr::Cursor*>(t->Ud_from->Fr_cursor));
  // The target's cursor is passed beside the FROM cursor. They are different objects even when the
  // FROM clause has just this one table.
  EXPECT_EQ(p.Ud_target_cursor, target->Tbl_cursor);
  EXPECT_EQ(t->Ud_basicblock->Bb_instr3ac_list.size(), 1u);
}

// Three statements that compute no values, so their single instruction is checked by its operands
// alone.
TEST_F(Queries_test, DeleteTruncateAndShrinkOperands) {
  auto* target = Table();
  auto* d = arena_.New<ast::Token_stmt_DELETE>();
  d->Tok_category = ast::TOK_STMT_DELETE;
  d->De_from = From(target);
  d->De_target_table = target;
  const quarn::Instr3ac& del = Emit(d, instr_walk_Token_stmt_DELETE);
  EXPECT_EQ(del.Code, 768);
  EXPECT_EQ(std::get<csr::Cursor*>(del.Arg0), static_cast<csr::Cursor*>(d->De_from->Fr_cursor));
  EXPECT_EQ(std::get<csr::Cursor_table*>(del.Arg1), target->Tbl_cursor);

  auto* tt = arena_.New<ast::Token_stmt_TRUNCATE_TABLE>();
  tt->Tok_category = ast::TOK_STMT_TRUNCATE_TABLE;
  tt->Tt_shrink_file = true;
  tt->Tt_gtabledef = std::make_shared<quarn::GTabledef>();
  const quarn::Instr3ac& tr = Emit(tt, instr_walk_Token_stmt_TRUNCATE_TABLE);
  EXPECT_EQ(tr.Code, 770);
  // Pointer equality: the instruction shares the statement's table definition and does not copy
  // it.
  EXPECT_EQ(std::get<quarn::GTabledef_ref>(tr.Arg1), tt->Tt_gtabledef);
  EXPECT_TRUE(std::get<bool>(tr.Arg2));

  auto* sk = arena_.New<ast::Token_stmt_SHRINK_TABLE>();
  sk->Tok_category = ast::TOK_STMT_SHRINK_TABLE;
  const quarn::Instr3ac& s = Emit(sk, instr_walk_Token_stmt_SHRINK_TABLE);
  EXPECT_EQ(s.Code, 771);
  // Unlike TRUNCATE, whose third operand holds the shrink flag, this instruction leaves it empty.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s.Arg2));
}

TEST_F(Queries_test, InsertSelectRefusesAConversionItDoesNotKnow) {
  auto* t = arena_.New<ast::Token_stmt_INSERT_INTO>();
  t->Tok_category = ast::TOK_STMT_INSERT_INTO;
  t->Ins_instruction_code = ast::INSTR_INSERT_SELECT;
  t->Ins_xtable = Select(From(Table()), {Column(Leaf())});
  t->Ins_conversion_basicblock = Block();
  auto* f = arena_.New<Token_primary>();
  f->Prim_type = ast::TOK_PRIM_SYSFUNC;
  // Static, so that the description outlives the token that points to it.
  static const ast::Sysfunc_description fit{};  // no list-taking function
  f->Prim_sysfunc_descr = &fit;
  f->Prim_instruction_code = 129;  // fit a VARCHAR: accepted here
  f->Prim_listexpr = {Leaf()};
  f->Prim_dataslot = Slot(quarn::KIND_TMP);
  t->Ins_conversion_tokens = {f};
  const quarn::Instr3ac& i = Emit(t, instr_walk_Token_stmt_INSERT_INTO);
  EXPECT_EQ(i.Code, 764);
  const auto& p = *std::get<quarn::Shared_value<quarn::Insert_select_params>>(i.Arg2);
  EXPECT_EQ(p.Ins_cursor, t->Ins_xtable->Cursor());
  EXPECT_EQ(p.Ins_TOP_value, -1);
  // Checked after the first emission, because the conversion block belongs to the statement and is
  // not replaced when it is emitted again.
  EXPECT_EQ(t->Ins_conversion_basicblock->Bb_instr3ac_list.size(), 1u);
  // The source SELECT's TOP travels with the parameters.
  static_cast<ast::Xtable_select*>(t->Ins_xtable)->Sel_TOP_value = 3;
  EXPECT_EQ(std::get<quarn::Shared_value<quarn::Insert_select_params>>(Emit(t, instr_walk_Token_stmt_INSERT_INTO).Arg2)
                ->Ins_TOP_value,
            3);
  // Only the code changes. The same tree was accepted a moment ago with 129, so the refusal can
  // only come from this number.
  f->Prim_instruction_code = 130;
  // In the "threadsafe" style set in main, the child process runs this test again from its start
  // up to here, so everything above must also succeed there. The text is matched against what the
  // child writes to stderr.
  EXPECT_DEATH(Emit(t, instr_walk_Token_stmt_INSERT_INTO), "assertion failed");
}

}  // namespace
}  // namespace emit

// Emitted query and data-change instructions run by the virtual machine:
// the operands the code generator stores are the ones the machine checks
// and the executors take, end to end over a real table.
#include "ast/statements_query.h"
#include "emit/queries.h"
#include "msgp/append.h"
#include "quarn/codes.h"
#include "stmt/tests/dml_fixture.h"

namespace stmt_test {
namespace {

// Builds statement trees by hand, has the emitter turn each into a basic block, and runs the block
// against one table, comparing the stored rows, the bytes sent or the error returned. The steps
// share a single table and build on each other: the SELECT reads the two inserted rows, the UPDATE
// changes them and the DELETE removes them. From_t replaces row_ and target_ at each call, so
// Column_leaf and reads of target_ belong after the From_t of the same statement. Nodes hold raw
// pointers to cursors that the fixture owns.
class Emit_run_test : public Dml_test {
 protected:
  void SetUp() override {
    Dml_test::SetUp();
    t_ = Make_rowid_table("t", 7400000, false);
  }
  // A decorated "FROM t" over a fresh scan of t.
  ast::Xtable_from* From_t() {
    // The cursor is built over this very row, and Column_leaf hands out its slots, so a column
    // expression refers to the slots of the latest scan.
    row_ = Full_row_of(t_.gtd);
    scans_.push_back(csr::New_cursor_table_with_row(t_.gtd, row_));
    csr::Cursor_table* c = scans_.back().get();
    auto* tbl = arena_.New<ast::Xtable_table>();
    tbl->Tbl_qname = Qname("t");
    tbl->Tbl_cursor = c;
    target_ = tbl;
    auto* from = arena_.New<ast::Xtable_from>();
    from->Fr_list = {tbl};
    auto* fc = arena_.New<csr::Cursor_from>();
    fc->Root_curs = c;
    // With a single table the FROM cursor has the table scan as its root; there is no join between
    // them.
    from->Set_cursor(fc, fc);
    return from;
  }
  ast::Token_primary* Column_leaf(size_t col, const char* name) {
    auto* e = arena_.New<ast::Token_primary>();
    e->Prim_type = ast::TOK_PRIM_IDENTIFIER;
    e->Prim_name = name;
    e->Prim_dataslot = row_[col];
    return e;
  }
  ast::Token_primary* Literal(quarn::Datatype_t type, const std::string& v) {
    auto* e = arena_.New<ast::Token_primary>();
    e->Prim_type = ast::TOK_PRIM_IDENTIFIER;
    IDataslot* s = Slot(type, type == quarn::VARCHAR ? 20 : 0);
    // The text is the value for both kinds: "five" goes in as it is, "5" is parsed to the integer
    // 5. Any type but VARCHAR needs text that std::stoll accepts, or it throws.
    if (type == quarn::VARCHAR) Set_text(s, v);
    else Set_int(s, std::stoll(v));
    s->Set_kind(quarn::KIND_RO_LEAF);
    e->Prim_dataslot = s;
    return e;
  }
  // Emits with `fn` into a fresh block and runs it in the machine.
  Err Emit_and_run(ast::Token* node, quarn::Basicblock* (*fn)(emit::BBlock&, ast::Tokener)) {
    auto bb = std::make_unique<quarn::Basicblock>();
    emit::BBlock b(*bb);
    fn(b, node);
    // Execution starts at the block passed in, so the block pointer that fn returns is not needed.
    auto [v, err] = vm::Execute_basicblock(ctx_, *bb);
    (void)v;
    ran_.push_back(std::move(bb));
    return err;
  }

  Rtable t_;
  ast::Node_arena arena_;
  Row row_;
  ast::Xtable_table* target_ = nullptr;
  std::vector<std::unique_ptr<csr::Cursor_table>> scans_;
  // Declared after arena_ and scans_, so the blocks are destroyed before the nodes and cursors.
  std::vector<std::unique_ptr<quarn::Basicblock>> ran_;
  quarn::Basicblock cols_bb_;
};

TEST_F(Emit_run_test, InsertSelectDeleteTruncateThroughTheMachine) {
  // INSERT INTO t (n, v) VALUES (5, 'five'), (6, 'six')
  auto* ins = arena_.New<ast::Token_stmt_INSERT_INTO>();
  ins->Tok_category = ast::TOK_STMT_INSERT_INTO;
  ins->Tok_batch_line.No = 1;
  ins->Ins_instruction_code = ast::INSTR_INSERT_VALUES;
  ins->Ins_table_qname = Qname("t");
  ins->Ins_gtabledef = t_.gtd;
  ins->Ins_base_row = data::New_leaf_row(store_, quarn::KIND_TMP, *t_.gtd->Base).row;
  // Values pair with these positions in order: in the first row 5 goes to n and 'five' to v. ROWID
  // is not listed, yet the rows come out numbered 0 and 1.
  ins->Ins_listcol_base_seqno = {static_cast<uint16_t>(t_.n_col), static_cast<uint16_t>(t_.v_col)};
  ins->Ins_values_array = {{Literal(quarn::INT, "5"), Literal(quarn::VARCHAR, "five")},
                           {Literal(quarn::INT, "6"), Literal(quarn::VARCHAR, "six")}};
  ASSERT_FALSE(Emit_and_run(ins, emit::instr_walk_Token_stmt_INSERT_INTO));
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|5|five", "1|6|six"}));
  // Drops the INSERT's output, so that the comparison after the SELECT sees the SELECT's bytes
  // alone.
  Take_sent();

  // SELECT v AS Name, n FROM t
  auto* from = From_t();
  auto* sel = arena_.New<ast::Xtable_select>();
  sel->arena = &arena_;
  sel->Sel_from = from;
  auto* cv = arena_.New<ast::Column>();
  cv->Col_label_original = "Name";
  cv->Col_expression = Column_leaf(static_cast<size_t>(t_.v_col), "v");
  auto* cn = arena_.New<ast::Column>();
  // No label is set here, unlike for v; the layout is expected to carry the column's own name,
  // "n".
  cn->Col_expression = Column_leaf(static_cast<size_t>(t_.n_col), "n");
  sel->Sel_columns = {cv, cn};
  // The same slots as in the column expressions, in select-list order: v before n, the reverse of
  // their order in the table.
  auto csel = csr::New_cursor_select(from->Fr_cursor, {cv->Col_expression->Prim_dataslot, cn->Col_expression->Prim_dataslot});
  csel->Cols_basicblock = &cols_bb_;  // plain columns: it stays empty
  sel->Set_cursor(csel.get(), csel.get(), &csel->Cols_facade);
  auto* q = arena_.New<ast::Token_stmt_SELECT_or_UNION>();
  q->Tok_category = ast::TOK_STMT_SELECT_OR_UNION;
  q->Su_xtable = sel;
  ASSERT_FALSE(Emit_and_run(q, emit::instr_walk_Token_stmt_SELECT_or_UNION));
  std::string want;
  msgp::AppendUint64(want, quarn::RESTYP_RECORD_LAYOUT);
  // The layout message holds two arrays of equal length: the labels, then one type description per
  // column, of three elements for v and one for n.
  msgp::AppendArrayHeader(want, 2);
  msgp::AppendString(want, "Name");
  msgp::AppendString(want, "n");
  msgp::AppendArrayHeader(want, 2);
  msgp::AppendArrayHeader(want, 3);
  msgp::AppendUint64(want, 6);
  msgp::AppendUint64(want, 20);
  msgp::AppendBool(want, false);
  msgp::AppendArrayHeader(want, 1);
  msgp::AppendUint64(want, 12);
  for (auto [v, n] : {std::pair<const char*, int>{"five", 5}, {"six", 6}}) {
    msgp::AppendUint64(want, quarn::RESTYP_RECORD);
    msgp::AppendArrayHeader(want, 2);
    msgp::AppendString(want, v);
    msgp::AppendInt64(want, n);
  }
  msgp::AppendUint64(want, quarn::RESTYP_RECORD_FINISHED);
  // The closing message carries the number of records, 2.
  msgp::AppendInt64(want, 2);
  EXPECT_EQ(Take_sent(), want);
  EXPECT_TRUE(cols_bb_.Bb_instr3ac_list.empty());

  // UPDATE t SET n = 9: the ROWIDs stay, ix_n follows.
  auto* up = arena_.New<ast::Token_stmt_UPDATE>();
  up->Tok_category = ast::TOK_STMT_UPDATE;
  up->Ud_from = From_t();
  // Read after From_t, which has just set it to this statement's table node.
  up->Ud_target_table = target_;
  quarn::Basicblock ud_bb;
  up->Ud_basicblock = &ud_bb;
  auto* implicit_rowid = arena_.New<ast::Token_primary>();
  implicit_rowid->Prim_type = ast::TOK_PRIM_IDENTIFIER;
  // The slot gets no value here; the rows checked below must still have ROWIDs 0 and 1.
  implicit_rowid->Prim_dataslot = Slot(quarn::BIGINT);
  implicit_rowid->Prim_dataslot->Set_kind(quarn::KIND_RO_LEAF);
  // One token per base column, in table order: ROWID, the new n, and v passed through from the row
  // being scanned.
  up->Ud_insertion_base_tokens = {implicit_rowid, Literal(quarn::INT, "9"),
                                  Column_leaf(static_cast<size_t>(t_.v_col), "v")};
  up->Ud_indexes_to_update["ix_n"] = t_.ix_n;
  ASSERT_FALSE(Emit_and_run(up, emit::instr_walk_Token_stmt_UPDATE));
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|9|five", "1|9|six"}));
  // Both rows now share the key 9 and each keeps its entry. A count of 4 would mean that the
  // entries for 5 and 6 had been left behind.
  EXPECT_EQ(Leaf_rows(*t_.ix_n), 2u);
  Take_sent();

  // DELETE FROM t
  auto* del = arena_.New<ast::Token_stmt_DELETE>();
  del->Tok_category = ast::TOK_STMT_DELETE;
  del->De_from = From_t();
  del->De_target_table = target_;
  ASSERT_FALSE(Emit_and_run(del, emit::instr_walk_Token_stmt_DELETE));
  EXPECT_TRUE(Rows(t_.gtd).empty());
  EXPECT_EQ(wc_->Wpc_last_rowcount, 2);

  // TRUNCATE TABLE t WITH SHRINK_FILE inside a transaction: refused, with
  // the instruction's position.
  auto* tr = arena_.New<ast::Token_stmt_TRUNCATE_TABLE>();
  tr->Tok_category = ast::TOK_STMT_TRUNCATE_TABLE;
  tr->Tok_batch_line.No = 4;
  tr->Tok_batch_line.Pos = 9;
  tr->Tt_table_qname = Qname("t");
  tr->Tt_gtabledef = t_.gtd;
  tr->Tt_shrink_file = true;
  // An open transaction together with the shrink option is what brings the refusal expected below.
  ctx_.Ctx_trancount = 1;
  Err err = Emit_and_run(tr, emit::instr_walk_Token_stmt_TRUNCATE_TABLE);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_TRANSACTION_FORBIDDEN_FOR_STMT);
  EXPECT_EQ(err->Batch_line_no, 4u);
  EXPECT_EQ(err->Batch_line_pos, 9u);
}

}  // namespace
}  // namespace stmt_test

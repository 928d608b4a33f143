// The block executor: control-flow chains, the epilogue's stamping of
// batch positions, statement errors and warnings, nested runs, and the
// inline statement, VOID, BOOLEAN and language instructions.
#include <gtest/gtest.h>

#include "data/arith_int.h"
#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarn/globals.h"
#include "vm/executors.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;
using quarn::Basicblock;

class Executor : public ::testing::Test {
 protected:
  Slots s;
  quarn::Context ctx;
};

TEST_F(Executor, empty_block_returns_zero_and_no_jump) {
  Basicblock bb;
  auto [v, err] = vm::Execute_basicblock(ctx, bb);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(bb.Bb_jump_target, nullptr);
}

// DECLARE @i INT = 0, @sum BIGINT = 0; WHILE @i < 10 BEGIN SET @i += 1;
// IF @i % 2 = 0 SET @sum += @i END; RETURN @sum
TEST_F(Executor, while_loop_with_if_sums_even_numbers_and_returns) {
  // One slot per variable, constant and intermediate result, as in a compiled batch. An expression
  // writes its own slot first, and a separate ASSIGN copies it to the variable.
  auto* i = s.Int<data::INT>(0);
  auto* ten = s.Int<data::INT>(10);
  auto* one = s.Int<data::INT>(1);
  auto* two = s.Int<data::INT>(2);
  auto* zero = s.Int<data::INT>(0);
  auto* sum = s.Int<data::INT>(0);
  auto* cond = s.Make<data::BOOLEAN>();
  auto* inc = s.Make<data::INT>();
  auto* mod = s.Make<data::INT>();
  auto* even = s.Make<data::BOOLEAN>();
  auto* add = s.Make<data::INT>();
  // Instructions refer to blocks by address, so the blocks are declared before the first list is
  // built and must stay in place while the chain runs.
  Basicblock pre, cond_start, body, then, post;
  pre.Bb_instr3ac_list = {I(vm::INSTR_JUMP, {&cond_start})};
  // The loop head also holds the first part of the body. A true test falls through to the
  // increment and a false one leaves for post. The increment comes before the modulo, so the
  // parity test sees 1 to 10, and an odd i goes straight back to the head.
  cond_start.Bb_instr3ac_list = {I(vm::INSTR_INT_COMP_LESS, {cond, i, ten}),
                                 I(vm::INSTR_WHILE_TEST, {cond, &post}),
                                 I(vm::INSTR_INT_ADD, {inc, i, one}),
                                 I(vm::INSTR_ASSIGN_INT, {i, inc}),
                                 I(vm::INSTR_INT_MODULO, {mod, i, two}),
                                 I(vm::INSTR_INT_COMP_EQUAL, {even, mod, zero}),
                                 I(vm::INSTR_BRANCH, {even, &then, &cond_start})};
  // Reached for even i; it adds i to the sum and jumps back to the loop test, not to the
  // increment.
  then.Bb_instr3ac_list = {I(vm::INSTR_INT_ADD, {add, sum, i}), I(vm::INSTR_ASSIGN_INT, {sum, add}),
                           I(vm::INSTR_JUMP, {&cond_start})};
  // The addition after RETURN is a trap: if it ran, sum would end as 31.
  post.Bb_instr3ac_list = {I(vm::INSTR_RETURN, {sum}), I(vm::INSTR_INT_ADD, {sum, sum, one})};
  auto [v, err] = Run_chain(ctx, &pre);
  EXPECT_EQ(err, nullptr);
  // The pass that starts with i = 9 raises it to 10 and still adds it; the next test, 10 < 10, is
  // false and ends the loop.
  EXPECT_EQ(v, 2 + 4 + 6 + 8 + 10);
  EXPECT_EQ(i->data_val, 10);
  EXPECT_EQ(sum->data_val, 30) << "nothing after RETURN runs";
  EXPECT_EQ(post.Bb_jump_target, nullptr);
}

// NULL counts as not true in both forms: BRANCH takes its second target and WHILE_TEST jumps out,
// just as for false.
TEST_F(Executor, conditional_forms_on_null_true_false) {
  Basicblock a, b;
  struct Case {
    data::BOOLEAN* cond;
    Basicblock* branch_target;
    Basicblock* while_target;  // null: the WHILE test falls through
  } cases[] = {
      {s.Null<data::BOOLEAN>(), &b, &b},
      {s.Bool(true), &a, nullptr},
      {s.Bool(false), &b, &b},
  };
  for (const Case& c : cases) {
    // Fresh blocks for each case, so that a jump target left by the case before cannot make a
    // check pass.
    Basicblock br;
    br.Bb_instr3ac_list = {I(vm::INSTR_BRANCH, {c.cond, &a, &b})};
    EXPECT_EQ(vm::Execute_basicblock(ctx, br).second, nullptr);
    EXPECT_EQ(br.Bb_jump_target, c.branch_target);
    // A true WHILE test goes on with the block's next instruction.
    auto* marker = s.Int<data::INT>(0);
    Basicblock wh;
    wh.Bb_instr3ac_list = {I(vm::INSTR_WHILE_TEST, {c.cond, &b}),
                           I(vm::INSTR_INT_ADD, {marker, s.Int<data::INT>(1), s.Int<data::INT>(1)})};
    EXPECT_EQ(vm::Execute_basicblock(ctx, wh).second, nullptr);
    EXPECT_EQ(wh.Bb_jump_target, c.while_target);
    // The addition writes 1 + 1 = 2 when the test falls through. A taken jump must skip the rest
    // of the block, which leaves the marker at 0.
    EXPECT_EQ(marker->data_val, c.while_target ? 0 : 2);
  }
}

TEST_F(Executor, return_of_null_is_zero_and_ends_the_chain) {
  Basicblock next, bb;
  // A target is set beforehand to show that RETURN clears it; if it stayed, a caller following the
  // chain would go on to next.
  bb.Bb_jump_target = &next;
  bb.Bb_instr3ac_list = {I(vm::INSTR_RETURN, {s.Null<data::INT>()})};
  auto [v, err] = vm::Execute_basicblock(ctx, bb);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(bb.Bb_jump_target, nullptr);
  bb.Bb_instr3ac_list = {I(vm::INSTR_RETURN, {s.Int<data::INT>(-42)})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).first, -42);
}

// IF 1 / @z = 1 with @z = 0: the division's error keeps its own position
// through the comparison; the branch gives it its own.
TEST_F(Executor, epilogue_stamps_once_and_branch_restamps) {
  auto* q = s.Make<data::INT>();
  auto* eq = s.Make<data::BOOLEAN>();
  Basicblock t, e, bb;
  // 1 / 0 leaves an error in q, the comparison hands it to eq, and the branch finds it in its
  // condition. The three positions differ (7, 12 and 1), so the column in the final error tells
  // which instruction stamped it.
  bb.Bb_instr3ac_list = {I(vm::INSTR_INT_DIVIDE, {q, s.Int<data::INT>(1), s.Int<data::INT>(0)}, 3, 7),
                         I(vm::INSTR_INT_COMP_EQUAL, {eq, q, s.Int<data::INT>(1)}, 3, 12),
                         I(vm::INSTR_BRANCH, {eq, &t, &e}, 3, 1)};
  // Run the first two alone to see the epilogue's stamp.
  Basicblock first_two;
  // The copied instructions point at the same slots, so the later run of the full block computes q
  // and eq anew.
  first_two.Bb_instr3ac_list = {bb.Bb_instr3ac_list[0], bb.Bb_instr3ac_list[1]};
  EXPECT_EQ(vm::Execute_basicblock(ctx, first_two).second, nullptr) << "value instructions never stop a block";
  ASSERT_NE(eq->data_error, nullptr);
  EXPECT_EQ(eq->data_error, q->data_error) << "the comparison passes the same record on";
  EXPECT_EQ(eq->data_error->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(eq->data_error->Batch_line_no, 3u);
  // The comparison sits at column 12, but the record already has a position, and the epilogue
  // leaves it at 7.
  EXPECT_EQ(eq->data_error->Batch_line_pos, 7u);
  auto [v, err] = vm::Execute_basicblock(ctx, bb);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(err->Batch_line_pos, 1u) << "the branch overwrites the position";
  // An erring condition chooses neither side. This differs from a NULL condition, which goes to
  // the else target.
  EXPECT_EQ(bb.Bb_jump_target, nullptr);
}

// SET @v = 1 / @z: the assignment returns the error at the division's
// position, the variable keeps it, and the block stops there.
TEST_F(Executor, assignment_of_an_error_stops_the_block_with_the_divisions_position) {
  auto* v = s.Int<data::INT>(5);
  auto* q = s.Make<data::INT>();
  auto* after = s.Int<data::INT>(0);
  Basicblock bb;
  // The division puts its error in q and the block goes on; the assignment is the instruction that
  // returns it. Unlike a branch, it does not put its own 2:1 over the division's 2:13.
  bb.Bb_instr3ac_list = {I(vm::INSTR_INT_DIVIDE, {q, s.Int<data::INT>(1), s.Int<data::INT>(0)}, 2, 13),
                         I(vm::INSTR_ASSIGN_INT, {v, q}, 2, 1),
                         I(vm::INSTR_ASSIGN_INT, {after, s.Int<data::INT>(9)}, 3, 1)};
  auto [r, err] = vm::Execute_basicblock(ctx, bb);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Batch_line_no, 2u);
  EXPECT_EQ(err->Batch_line_pos, 13u);
  // The old value 5 is not kept: the variable now holds the very record that was returned.
  EXPECT_EQ(v->data_error, err);
  // The third instruction would have stored 9, so 0 shows that it was not reached.
  EXPECT_EQ(after->data_val, 0);
}

class Statements : public Executor {
 protected:
  // The executor table is global. Resetting it after each test keeps a function set by one test
  // from being called in the next.
  void TearDown() override { vm::G_STATEMENT_EXECUTORS = vm::Statement_executors{}; }
};

// A severity-90 statement error is sent as a warning and the block goes
// on; a severity-100 one stops it where it stands.
TEST_F(Statements, warnings_go_on_errors_stop) {
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  ctx.Ctx_mw = &w;
  // Stands in for DROP LOGIN: the name bad gives a batch-aborting error, and any other name gives
  // a warning that carries the name as its argument.
  vm::G_STATEMENT_EXECUTORS.DROP_LOGIN.Set([](quarn::Context&, const std::string& name) -> quarn::Err {
    if (name == "bad") return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
    return quarn::New_Error(quarn::ERROR_DICT, quarn::WARNING_DROP_LOGIN_NOT_FOUND, quarn::ERROR_IS_WARNING, name);
  });
  auto* after = s.Int<data::INT>(0);
  Basicblock bb;
  // The two assignments act as progress marks. After the warning, after becomes 1; the error at
  // 5:2 stops the block before it can become 2.
  bb.Bb_instr3ac_list = {I(vm::INSTR_DROP_LOGIN, {quarn::Op_text("ghost")}, 4, 9),
                         I(vm::INSTR_ASSIGN_INT, {after, s.Int<data::INT>(1)}),
                         I(vm::INSTR_DROP_LOGIN, {quarn::Op_text("bad")}, 5, 2),
                         I(vm::INSTR_ASSIGN_INT, {after, s.Int<data::INT>(2)})};
  auto [v, err] = vm::Execute_basicblock(ctx, bb);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_FOR_TESTING);
  EXPECT_EQ(err->Batch_line_no, 5u);
  EXPECT_EQ(err->Batch_line_pos, 2u);
  EXPECT_EQ(after->data_val, 1) << "the warning let the next statement run, the error did not";
  // The warning goes to the client through the writer and is not returned, so the sink is the
  // place to look for it. It carries the position of its own instruction, 4:9.
  EXPECT_NE(sink.Data().find("WARNING 4:9: DROP LOGIN failed, login \"ghost\" not found."), std::string::npos)
      << sink.Data();
  // A failed send ends the block with the sending error.
  sink.Fail_after(0);
  // With the sink failing from its first byte, the same warning can no longer be sent. The block
  // then returns the connection error in place of the warning, which alone would have let it go
  // on.
  bb.Bb_instr3ac_list = {I(vm::INSTR_DROP_LOGIN, {quarn::Op_text("ghost")})};
  auto [v2, err2] = vm::Execute_basicblock(ctx, bb);
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Message_id, quarn::ERROR_CONNECTION_FAILED);
}

TEST_F(Statements, executors_get_the_context_and_the_operands_in_order) {
  // Statics, so that the lambda can record what it saw without capturing anything.
  static quarn::Context* seen_ctx;
  static std::string seen;
  vm::G_STATEMENT_EXECUTORS.CREATE_USER.Set(
      [](quarn::Context& c, const std::string& db, const std::string& user, const std::string& login) -> quarn::Err {
        seen_ctx = &c;
        // Joined in parameter order, so two swapped operands would change the string.
        seen = db + "|" + user + "|" + login;
        return nullptr;
      });
  Basicblock bb;
  bb.Bb_instr3ac_list = {
      I(vm::INSTR_CREATE_USER, {quarn::Op_text("db1"), quarn::Op_text("u1"), quarn::Op_text("l1")})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(seen_ctx, &ctx);
  EXPECT_EQ(seen, "db1|u1|l1");
}

TEST_F(Statements, nocount_trancount_error_version_servername) {
  auto* tc = s.Make<data::INT>();
  // Starts as NULL to show that the instruction writes a real 0 and does not just leave the slot
  // alone.
  auto* er = s.Null<data::INT>();
  auto* ver = s.Make<data::VARCHAR>(uint16_t{1}, false);  // precision is not checked
  auto* sn = s.Make<data::VARCHAR>(uint16_t{30}, false);
  auto* svc = s.Make<data::VARCHAR>(uint16_t{30}, false);
  ctx.Ctx_trancount = 2;
  // The service name is the part after the slash, here INST1. With nothing after the slash, as in
  // the second run below, a default name is given instead.
  quarn::G_SERVERNAME = "host/INST1";
  Basicblock bb;
  bb.Bb_instr3ac_list = {I(vm::INSTR_SET_NOCOUNT, {true}),       I(vm::INSTR_ATATTRANCOUNT, {tc}),
                         I(vm::INSTR_ATATERROR, {er}),           I(vm::INSTR_ATATVERSION, {ver}),
                         I(vm::INSTR_ATATSERVERNAME, {sn}),      I(vm::INSTR_ATATSERVICENAME, {svc})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_TRUE(ctx.Ctx_nocount);
  EXPECT_EQ(tc->data_val, 2);
  EXPECT_TRUE(er->Has_value());
  EXPECT_EQ(er->data_val, 0);
  EXPECT_EQ(ver->data_val, "0.7.1");
  EXPECT_EQ(sn->data_val, "host/INST1");
  EXPECT_EQ(svc->data_val, "INST1");
  quarn::G_SERVERNAME = "host/";
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(svc->data_val, "QUARNServer");
  // TearDown resets the executor table but not this global, so the test puts it back itself.
  quarn::G_SERVERNAME = "";
}

// A write cache reduced to its counters, so that a test can set them directly.
struct Fake_wcache : quarn::IWcache {
  vm::Wcache_counters c;
  void Set_last_rowcount(int64_t n) override { c.Wpc_last_rowcount = n; }
};

TEST_F(Statements, identity_and_rowcount_read_the_write_cache) {
  auto wc = std::make_shared<Fake_wcache>();
  ctx.Ctx_wcache = wc;
  // The machine sees the cache through IWcache, which does not show the counters; this hook
  // fetches them. The static_cast holds because the context was given a Fake_wcache just above.
  vm::Read_wcache_counters.Set([](quarn::IWcache& w) { return static_cast<Fake_wcache&>(w).c; });
  // Both identity slots start at 7, so the NULL expected from the first run must have been written
  // by the instructions.
  auto* id = s.Int<data::BIGINT>(7);
  auto* sid = s.Int<data::BIGINT>(7);
  auto* rc = s.Make<data::BIGINT>();
  Basicblock bb;
  bb.Bb_instr3ac_list = {I(vm::INSTR_ATATIDENTITY, {id}), I(vm::INSTR_SCOPE_IDENTITY, {sid}),
                         I(vm::INSTR_ATATROWCOUNT, {rc})};
  wc->c.Wpc_last_rowcount = 3;
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_TRUE(id->data_NULL_flag);
  EXPECT_TRUE(sid->data_NULL_flag);
  EXPECT_EQ(rc->data_val, 3);
  // The flag, not the number, decides between NULL and a value: the first run, with the flag
  // unset, gave NULL, and this one gives 41.
  wc->c.Wpc_last_identity_exists = true;
  wc->c.Wpc_last_identity = 41;
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(id->data_val, 41);
  EXPECT_EQ(sid->data_val, 41);
}

// A block whose statement calls back into the machine (as UPDATE runs its
// new-values block per row): the inner runs do not disturb the outer one.
TEST_F(Statements, nested_runs_keep_apart) {
  static Basicblock* inner;
  static vm_test::Slots* slots;
  slots = &s;
  auto* acc = s.Int<data::INT>(0);
  auto* tmp = s.Make<data::INT>();
  static Basicblock inner_bb;
  // Each run raises acc by one and returns it. Its RETURN must end the inner run alone; if it
  // ended the outer block too, the second SHOW_LOCKS would not run.
  inner_bb.Bb_instr3ac_list = {I(vm::INSTR_INT_ADD, {tmp, acc, s.Int<data::INT>(1)}),
                               I(vm::INSTR_ASSIGN_INT, {acc, tmp}), I(vm::INSTR_RETURN, {acc})};
  inner = &inner_bb;
  vm::G_STATEMENT_EXECUTORS.SHOW_LOCKS.Set([](quarn::Context& c) -> quarn::Err {
    // Three inner runs per call, with any error handed back to the outer block. Two SHOW_LOCKS
    // instructions make six runs, hence the 6 returned at the end.
    for (int k = 0; k < 3; k++) {
      auto [v, e] = quarn::Execute_basicblock(c, *inner);
      if (e) return e;
    }
    return nullptr;
  });
  // Copied from acc after both calls, so it also shows that the outer block carries on at the
  // right instruction and with its own slots.
  auto* after = s.Int<data::INT>(0);
  Basicblock outer;
  outer.Bb_instr3ac_list = {I(vm::INSTR_SHOW_LOCKS, {}), I(vm::INSTR_SHOW_LOCKS, {}),
                            I(vm::INSTR_ASSIGN_INT, {after, acc}), I(vm::INSTR_RETURN, {after})};
  auto [v, err] = vm::Execute_basicblock(ctx, outer);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(v, 6);
  (void)slots;
}

TEST_F(Executor, void_instructions_give_null_whatever_the_inputs) {
  auto* v1 = s.Make<data::VOID>();
  auto* b = s.Bool(true);
  auto* bad = s.Make<data::BOOLEAN>();
  bad->Set_error_state(quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT));
  auto* rv = s.Make<data::VOID>();
  // The BOOLEAN and INT results are preset to something other than what is expected, so an
  // instruction that wrote nothing would fail its check.
  auto* rb = s.Bool(true);
  auto* isnull = s.Bool(false);
  auto* isnotnull = s.Bool(true);
  auto* casted = s.Int<data::INT>(5);
  auto* num = s.Int<data::INT>(5);
  auto* ty = s.Make<data::VARCHAR>(uint16_t{2}, false);
  Basicblock bb;
  // rv is written twice, first by the addition and then by IIF, so the checks on it below describe
  // the IIF.
  bb.Bb_instr3ac_list = {I(vm::INSTR_VOID_ADD, {rv, v1, v1}),
                         I(vm::INSTR_VOID_COMP_EQUAL, {rb, v1, v1}),
                         I(vm::INSTR_VOID_IS_NULL, {isnull, v1}),
                         I(vm::INSTR_VOID_IS_NOT_NULL, {isnotnull, v1}),
                         I(vm::INSTR_CAST_VOID_TO_INT, {casted, v1}),
                         I(vm::INSTR_VOID_IIF, {rv, bad, v1, v1}),
                         I(vm::INSTR_VOID_ISNUMERIC, {num, v1}),
                         I(vm::INSTR_VOID_TYPEOF, {ty, v1}),
                         I(vm::INSTR_BOOLEAN_AND, {b, b, b})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_TRUE(rv->data_NULL_flag);
  EXPECT_EQ(rv->data_error, nullptr) << "IIF's erring condition does not reach a VOID result";
  EXPECT_TRUE(rb->data_NULL_flag);
  EXPECT_TRUE(isnull->Has_value() && isnull->data_val);
  // The null tests and ISNUMERIC give real values (true, false and 0) even for a VOID operand,
  // while the comparison and the cast give NULL.
  EXPECT_TRUE(isnotnull->Has_value() && !isnotnull->data_val);
  EXPECT_TRUE(casted->data_NULL_flag);
  EXPECT_TRUE(num->Has_value() && num->data_val == 0);
  EXPECT_EQ(ty->data_val, "VOID");
}

TEST_F(Executor, boolean_not_and_or_typeof) {
  auto err = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
  auto* t = s.Bool(true);
  auto* f = s.Bool(false);
  auto* n = s.Null<data::BOOLEAN>();
  auto* e = s.Make<data::BOOLEAN>();
  e->Set_error_state(err);
  auto* r_not_null = s.Make<data::BOOLEAN>();
  auto* r_not_t = s.Make<data::BOOLEAN>();
  auto* r_false_and_err = s.Make<data::BOOLEAN>();
  auto* r_true_or_err = s.Make<data::BOOLEAN>();
  auto* r_true_and_err = s.Make<data::BOOLEAN>();
  auto* ty = s.Make<data::VARCHAR>(uint16_t{10}, false);
  Basicblock bb;
  // False AND x is false and true OR x is true whatever x is, so the error in e is dropped there.
  // True AND x depends on x, so the same error record must come through.
  bb.Bb_instr3ac_list = {I(vm::INSTR_BOOLEAN_NOT, {r_not_null, n}),
                         I(vm::INSTR_BOOLEAN_NOT, {r_not_t, t}),
                         I(vm::INSTR_BOOLEAN_AND, {r_false_and_err, f, e}),
                         I(vm::INSTR_BOOLEAN_OR, {r_true_or_err, t, e}),
                         I(vm::INSTR_BOOLEAN_AND, {r_true_and_err, t, e}),
                         I(vm::INSTR_BOOLEAN_TYPEOF, {ty, e})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_TRUE(r_not_null->data_NULL_flag && !r_not_null->data_error);
  EXPECT_TRUE(r_not_t->Has_value() && !r_not_t->data_val);
  EXPECT_TRUE(r_false_and_err->Has_value() && !r_false_and_err->data_val);
  EXPECT_TRUE(r_true_or_err->Has_value() && r_true_or_err->data_val);
  EXPECT_EQ(r_true_and_err->data_error, err);
  // The type is known without looking at the value, so an operand in error still gives its type
  // name.
  EXPECT_EQ(ty->data_val, "BOOLEAN");
}

TEST_F(Executor, language_settings) {
  auto [lang, lerr] = data::New_VARIABLE_SYSLANGUAGE_value("us_english");
  ASSERT_EQ(lerr, nullptr);
  auto* first = s.Make<data::INT>();
  auto* fmt = s.Make<data::VARCHAR>(uint16_t{3}, false);
  auto* name = s.Make<data::VARCHAR>(uint16_t{12}, false);
  auto* lang2 = s.Make<data::SYSLANGUAGE>();
  auto* lang3 = s.Make<data::SYSLANGUAGE>();
  auto* ymd = s.Make<data::VARCHAR>(uint16_t{3}, false);
  ymd->Set_value_state();
  ymd->data_val = "ymd";
  Basicblock bb;
  // Each SET builds a new language value from an old one. The first day goes into lang2, is copied
  // to lang3, and comes back to lang2 with the date format added; the readers then look at lang2.
  bb.Bb_instr3ac_list = {I(vm::INSTR_SET_DATEFIRST, {lang2, lang.get(), s.Int<data::INT>(1)}),
                         I(vm::INSTR_ASSIGN_SYSLANGUAGE, {lang3, lang2}),
                         I(vm::INSTR_SET_DATEFORMAT, {lang2, lang3, ymd}),
                         I(vm::INSTR_ATATDATEFIRST, {first, lang2}),
                         I(vm::INSTR_ATATDATEFORMAT, {fmt, lang2}),
                         I(vm::INSTR_ATATLANGUAGE, {name, lang2})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  // Still 1 after SET_DATEFORMAT, so changing one setting keeps the other.
  EXPECT_EQ(first->data_val, 1);
  // The format was given in lower case and is reported in upper case.
  EXPECT_EQ(fmt->data_val, "YMD");
  EXPECT_EQ(name->data_val, "en-US");
  // SET DATEFIRST 8: the new value carries 1008; assigning it ends the block.
  Basicblock bad;
  // SET_DATEFIRST puts its error in lang2 at 2:5 without stopping the block. The assignment at 2:1
  // returns it and keeps that position, as with a failed division.
  bad.Bb_instr3ac_list = {I(vm::INSTR_SET_DATEFIRST, {lang2, lang.get(), s.Int<data::INT>(8)}, 2, 5),
                          I(vm::INSTR_ASSIGN_SYSLANGUAGE, {lang3, lang2}, 2, 1)};
  auto [v, err] = vm::Execute_basicblock(ctx, bad);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_BAD_VALUE);
  EXPECT_EQ(err->Batch_line_pos, 5u);
  EXPECT_EQ(lang3->data_error, err);
  // NULL language: 1006; NULL n: 1007.
  auto* nl = s.Null<data::SYSLANGUAGE>();
  Basicblock nul;
  // No assignment follows here, so both errors stay in their result slots and the block itself
  // ends without one.
  nul.Bb_instr3ac_list = {I(vm::INSTR_ATATDATEFIRST, {first, nl}),
                          I(vm::INSTR_SET_DATEFIRST, {lang2, lang.get(), s.Null<data::INT>()})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, nul).second, nullptr);
  EXPECT_EQ(first->data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL);
  EXPECT_EQ(lang2->data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_FAILURE);
}

}  // namespace

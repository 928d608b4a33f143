// The session executors called directly: the transaction depth and its
// limits, SLEEP and the session's cancel state, the PRINT record as a real
// MessagePack decoder reads it, ASSERT_ERROR_ with other severities, and
// the executors that are not built yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "data/slots.h"
#include "data/text.h"
#include "stmt/catalogue.h"
#include "stmt/session_executors.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using quarn::Err;

// A session context with a real write cache over its own journal.
struct Session_ctx {
  // Declared first and so destroyed last, because the write cache is built on a plain pointer to
  // it.
  cache::Journal_ref journal;
  quarn::Context ctx;
  std::shared_ptr<cache::Wcache> wc;

  Session_ctx() {
    stmt_test::Batch_instance::Get();
    (void)platform::Remove_entry("journals/journal_7.jrnl");
    // A journal 7 left by an earlier run is removed just before this; the result is ignored, as
    // there may be none.
    journal = cache::must_create_new_journal_and_open_it(7);
    wc = std::make_shared<cache::Wcache>(journal.get(), cache::GPAGE_CACHE);
    // The context and the test share one cache, so a test can set Wpc_last_rowcount through wc and
    // see what an executor, given only the context, made of it.
    ctx.Ctx_wcache = wc;
  }
};

// A null Err means success and becomes "ok"; otherwise the text is the message number.
std::string Id(const Err& e) { return e ? std::to_string(e->Message_id) : "ok"; }

TEST(Transactions, Depth_limits_and_row_count) {
  Session_ctx s;
  for (int i = 1; i <= stmt::MAX_NESTED_TRANSACTIONS; i++) {
    // A value other than 0, so that the check below can tell a reset from a count that was 0 all
    // along.
    s.wc->Wpc_last_rowcount = 9;
    ASSERT_EQ(stmt::BEGIN_TRANSACTION(s.ctx), nullptr) << i;
    EXPECT_EQ(s.wc->Wpc_last_rowcount, 0);
  }
  // All 40 levels are taken, so this 41st BEGIN is refused and must leave the depth at 40.
  Err e = stmt::BEGIN_TRANSACTION(s.ctx);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Error_short(), "BEGIN TRANSACTION failed: limit of 40 nested transactions has been reached.");
  EXPECT_EQ(s.ctx.Ctx_trancount, 40);

  // COMMIT above depth 1 only steps down.
  s.ctx.Ctx_trancount = 3;
  EXPECT_EQ(stmt::COMMIT_TRANSACTION(s.ctx), nullptr);
  EXPECT_EQ(s.ctx.Ctx_trancount, 2);
  // ROLLBACK returns to 0 from any depth.
  s.wc->Wpc_last_rowcount = 4;
  EXPECT_EQ(stmt::ROLLBACK_TRANSACTION(s.ctx), nullptr);
  EXPECT_EQ(s.ctx.Ctx_trancount, 0);
  EXPECT_EQ(s.wc->Wpc_last_rowcount, 0);
  // At depth 0 both fail and change nothing.
  EXPECT_EQ(Id(stmt::COMMIT_TRANSACTION(s.ctx)), "1505");
  EXPECT_EQ(Id(stmt::ROLLBACK_TRANSACTION(s.ctx)), "1506");
  EXPECT_EQ(s.ctx.Ctx_trancount, 0);
  // 1 -> 0 commits.
  ASSERT_EQ(stmt::BEGIN_TRANSACTION(s.ctx), nullptr);
  EXPECT_EQ(stmt::COMMIT_TRANSACTION(s.ctx), nullptr);
  EXPECT_EQ(s.ctx.Ctx_trancount, 0);
}

// The least a context needs as its connection: writes succeed and are dropped, and a read reports
// the end of the stream at once.
class Idle_conn : public platform::Conn {
 public:
  platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
  std::pair<size_t, platform::Perr> Read(uint8_t*, size_t) override { return {0, platform::Perr_EOF()}; }
  void Close() override {}
  std::string Remote_address() const override { return "test"; }
};

TEST(Sleep, Short_sleep_returns_and_a_cancelled_session_never_sleeps_on) {
  quarn::Context ctx;
  Idle_conn conn;
  ctx.Ctx_conn = &conn;
  EXPECT_EQ(stmt::SLEEP(ctx, 0.0000001), nullptr);
  EXPECT_EQ(stmt::SLEEP(ctx, 0.001), nullptr);

  // Cancelled before: SLEEP 600 returns at once with the cancel error.
  ASSERT_TRUE(ctx.Set_cancel(quarn::CANCEL_TIMEOUT));
  auto t0 = std::chrono::steady_clock::now();
  Err e = stmt::SLEEP(ctx, 600);
  // Far below the 600 seconds asked for, yet with room for a slow machine, so that only a SLEEP
  // that really waits fails.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_CANCEL_BY_TIMEOUT);
  EXPECT_EQ(e->Severity_id, quarn::ERROR_SESSION_ABORT);
}

TEST(Sleep, Cancel_during_the_wait_ends_it_at_the_next_check) {
  auto saved = stmt::Sleep_check_period;
  // A global, shortened here so that the cancel is noticed within milliseconds.
  stmt::Sleep_check_period = std::chrono::milliseconds(2);
  quarn::Context ctx;
  Idle_conn conn;
  ctx.Ctx_conn = &conn;
  // Whenever the reader sets the state, the wait ends with its error.
  std::thread reader([&] { ctx.Set_cancel(quarn::CANCEL_EOF); });
  // The thread may set the state before SLEEP starts or during its wait; both must end in the same
  // error, so the test does not depend on timing.
  Err e = stmt::SLEEP(ctx, 600);
  reader.join();
  // Put back before the ASSERT below, which on failure would leave the test and keep the short
  // period for later ones.
  stmt::Sleep_check_period = saved;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_CANCEL_BY_EOF);
}

TEST(Print, Record_read_by_a_real_msgpack_decoder) {
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  quarn::Context ctx;
  ctx.Ctx_mw = &w;
  data::INT i(quarn::KIND_TMP);
  i.Set_value_state();
  i.data_val = -5;
  data::VARCHAR v(quarn::KIND_TMP, 7, false);
  ASSERT_EQ(data::Assign_VARCHAR_value(&v, "ab"), nullptr);
  data::INT n(quarn::KIND_TMP);
  n.Set_NULL_state();
  ASSERT_EQ(stmt::PRINT(ctx, {&i, &v, &n}), nullptr);

  const std::string path = "print_record.bin";
  {
    // The inner block closes the file before the decoder opens it. The sink is read without a
    // Flush, so PRINT itself must have passed the whole record on.
    std::ofstream out(path, std::ios::binary);
    out << sink.Data();
  }
  const std::string cmd =
      "/usr/bin/python3 -c \"import msgpack,sys; "
      "print(list(msgpack.Unpacker(open(sys.argv[1],'rb'), raw=False)))\" " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  size_t got = fread(buf, 1, sizeof buf - 1, p);
  // pclose gives the decoder's exit status, so a record it cannot read, or a Python without
  // msgpack, stops the test here.
  ASSERT_EQ(pclose(p), 0);
  // The outer brackets come from list(): the record is three objects in a row, not one array. The
  // NULL operand still sends its type, the same [12] as the other INT, and 7 and False are what v
  // was made with.
  EXPECT_EQ(std::string(buf, got), "[10, [[12], [6, 7, False], [12]], [-5, 'ab', None]]\n");
  std::remove(path.c_str());

  // An operand error is returned and nothing is written.
  sink.Clear();
  i.Set_error_state(quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO,
                                     quarn::ERROR_BATCH_ABORT));
  // The valid v stands before the failing i, so PRINT has to check all its operands before it
  // writes the first.
  EXPECT_EQ(Id(stmt::PRINT(ctx, {&v, &i})), std::to_string(quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO));
  (void)w.Flush();
  EXPECT_TRUE(sink.Data().empty());
}

TEST(Assert_error, Other_severities_pass_through_unchanged) {
  data::INT x(quarn::KIND_TMP);
  data::VARCHAR suffix(quarn::KIND_TMP, 60, false);
  ASSERT_EQ(data::Assign_VARCHAR_value(&suffix, "ZERO"), nullptr);
  Err warning = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO,
                                 quarn::ERROR_IS_WARNING);
  x.Set_error_state(warning);
  // The name does end in ZERO, so it is the warning severity that lets the error through.
  EXPECT_EQ(stmt::ASSERT_ERROR_(&x, &suffix), warning);
  // A suffix longer than the name never matches.
  x.Set_error_state(quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO,
                                     quarn::ERROR_BATCH_ABORT));
  // With 34 characters against the name's 32, a comparison started at 32 - 34 would begin before
  // the name.
  ASSERT_EQ(data::Assign_VARCHAR_value(&suffix, "X_ERROR_SQLDATA_INT_DIVIDE_BY_ZERO"), nullptr);
  EXPECT_EQ(Id(stmt::ASSERT_ERROR_(&x, &suffix)), "1407");
}

// Every statement has its executor now: the last two built refuse a
// session that is not sa before they touch anything.
TEST(Executors, Backup_and_restore_refuse_a_plain_session) {
  stmt_test::Batch_instance::Get();
  quarn::Context ctx;
  // The context has no login set, which is enough to be refused. BACKUP is open to sa or dbo and
  // RESTORE to sa alone, hence the two error numbers.
  Err e = vm::G_STATEMENT_EXECUTORS.BACKUP(ctx, "trashdb", "b.bak", quarn::Backup_params{});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO) << e->Error_short();
  EXPECT_EQ(e->Severity_id, quarn::ERROR_BATCH_ABORT);
  e = vm::G_STATEMENT_EXECUTORS.RESTORE(ctx, "trashdb", "b.bak", quarn::Restore_params{});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA) << e->Error_short();
}

}  // namespace

namespace {

TEST(Alter_server_parameter, Stored_for_restart_with_a_note_or_in_effect_at_once) {
  stmt_test::Batch_instance::Get();
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  quarn::Context ctx;
  ctx.Ctx_login_id = dict::SA_LOGIN_ID;
  ctx.Ctx_login_name_for_info = "sa";
  ctx.Ctx_mw = &w;
  // A reference to the server's live parameters: changes outlast the test unless they are put
  // back.
  auto& p = dict::MASTER.dm_SYSPARAMETERS.param_array;

  const int64_t in_effect = p[dict::PARAM_SERVER_READ_TIMEOUT].Param_value_int;
  ASSERT_EQ(stmt::ALTER_SERVER_PARAMETER(ctx, dict::PARAM_SERVER_READ_TIMEOUT, in_effect + 7, "ignored"), nullptr);
  // EXPECT, not ASSERT, up to the put-back, so that a failed check does not skip it.
  EXPECT_EQ(p[dict::PARAM_SERVER_READ_TIMEOUT].Param_value_int_stored, in_effect + 7);
  EXPECT_EQ(p[dict::PARAM_SERVER_READ_TIMEOUT].Param_value_int, in_effect);
  platform::Memory_source src(sink.Data());
  msgp::Reader rd(src);
  EXPECT_EQ(rd.ReadUint64().first, static_cast<uint64_t>(quarn::RESTYP_MESSAGE));
  EXPECT_EQ(rd.ReadString().first,
            "NOTE: the new value of parameter \"server_read_timeout\" will take effect only after the database "
            "server is restarted.");
  // Put back for the other tests of this executable.
  ASSERT_EQ(stmt::ALTER_SERVER_PARAMETER(ctx, dict::PARAM_SERVER_READ_TIMEOUT, in_effect, ""), nullptr);

  sink.Clear();
  const std::string old_dir = p[dict::PARAM_SERVER_BULK_DIR].Param_value_string;
  // This parameter changes at once, in effect and stored alike, and sends no note. The %s must
  // survive as plain text.
  ASSERT_EQ(stmt::ALTER_SERVER_PARAMETER(ctx, dict::PARAM_SERVER_BULK_DIR, 0, "/tmp/bulk 100%s"), nullptr);
  EXPECT_EQ(p[dict::PARAM_SERVER_BULK_DIR].Param_value_string, "/tmp/bulk 100%s");
  EXPECT_EQ(p[dict::PARAM_SERVER_BULK_DIR].Param_value_string_stored, "/tmp/bulk 100%s");
  (void)w.Flush();
  EXPECT_TRUE(sink.Data().empty());
  ASSERT_EQ(stmt::ALTER_SERVER_PARAMETER(ctx, dict::PARAM_SERVER_BULK_DIR, 0, old_dir), nullptr);
}

}  // namespace

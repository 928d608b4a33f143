// The three shutdown paths over a scripted environment: how many workers
// are in use after each wait, what the client and the log receive, which
// directories are emptied and how the process would end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dict/dict.h"
#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarn/globals.h"
#include "stmt/catalogue.h"
#include "cache/worker.h"
#include "stmt/tests/catalogue_fixture.h"
#include "vm/instrcodes.h"

namespace stmt_test {
namespace {

// Replaces the environment of the shutdown code with lambdas that record instead of act, so that
// an hour of waiting or the end of a process can be tested at once. Each simulated second raises
// sleeps, and the number of workers in use is computed from sleeps, so a test scripts the whole
// course by assigning one function. Client messages are collected in sink, and log lines, emptied
// directories and the exit code in members. The shutdown flag is global to the process and has to
// be reset after each test.
class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::Init_quarn();
    ctx.Ctx_login_id = dict::SA_LOGIN_ID;
    ctx.Ctx_mw = &writer;
    // Reads workers and sleeps through this at the time of the call, so a test may replace workers
    // after SetUp has run.
    env.workers_in_use = [this] { return workers(sleeps); };
    env.sleep_one_second = [this] { sleeps++; };
    // Only notes the code and returns, so control comes back to the test after the supposed end of
    // the process.
    env.exit_process = [this](int code) { exit_code = code; };
    env.log = [this](const std::string& text) { log.push_back(text); };
    env.remove_directory_content = [this](const char* dir) { emptied.push_back(dir); };
  }
  // Without the reset, a flag raised by one test would still be up in the next, and the checks for
  // 0 would fail.
  void TearDown() override { quarn::G_server_shutdown_flag.store(0); }

  platform::Memory_sink sink;
  // Holds a reference to sink, so it must be declared after it.
  msgp::Writer writer{sink};
  quarn::Context ctx;
  stmt::Shutdown_environment env;
  // Workers in use after that many one-second waits.
  std::function<size_t(int)> workers = [](int) { return size_t{1}; };
  int sleeps = 0;
  // -1 means that no exit was requested; the paths under test end with 0 or 1.
  int exit_code = -1;
  std::vector<std::string> log, emptied;
};

// The three fixed texts, expected alike in the client's messages and in the log.
const char* BEING = "server is being shutdown...";
const char* NORMALLY = "server has been shutdown normally.";
const char* IMMEDIATELY = "server has been shutdown immediately.";

// The refusal must come before any effect: no flag, no exit and not one byte to the client.
TEST_F(Shutdown, OnlySa) {
  ctx.Ctx_login_id = 2000;
  EXPECT_EQ(Outcome(stmt::Shutdown_statement(ctx, true, env)),
            "error 1447: Master db: operation only allowed for login \"sa\".");
  EXPECT_EQ(quarn::G_server_shutdown_flag.load(), 0);
  EXPECT_EQ(exit_code, -1);
  EXPECT_TRUE(sink.Data().empty());
}

// One worker in use is the session that issued the statement, so it counts as alone and the end is
// a normal one, with code 0.
TEST_F(Shutdown, NowaitAlone) {
  EXPECT_EQ(stmt::Shutdown_statement(ctx, true, env), nullptr);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(quarn::G_server_shutdown_flag.load(), 1);
  EXPECT_EQ(Decode_messages(sink.Data()), (std::vector<std::string>{BEING, NORMALLY}));
  EXPECT_EQ(log, (std::vector<std::string>{BEING, NORMALLY}));
  EXPECT_TRUE(emptied.empty());
}

// With others still active the end is immediate, with code 1 and no wait. The count of workers
// goes to the log only; the client gets two messages.
TEST_F(Shutdown, NowaitWithOthers) {
  workers = [](int) { return size_t{3}; };
  stmt::Shutdown_statement(ctx, true, env);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(Decode_messages(sink.Data()), (std::vector<std::string>{BEING, IMMEDIATELY}));
  EXPECT_EQ(log, (std::vector<std::string>{BEING, "3 workers are still running.", IMMEDIATELY}));
}

TEST_F(Shutdown, WaitsForAnotherSession) {
  // Two workers for waits 0 to 24 and one from 25 on, hence 25 sleeps. The u suffixes are needed:
  // a brace initialiser rejects the narrowing from a non-constant int to size_t.
  workers = [](int waited) { return size_t{waited < 25 ? 2u : 1u}; };
  stmt::Shutdown_statement(ctx, false, env);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(sleeps, 25);
  const char* two = "2 workers are still running.";
  // Three progress messages in 25 waits, and seven in the 60 of the next test, agree with one at
  // waits 0, 10, 20 and so on.
  EXPECT_EQ(Decode_messages(sink.Data()), (std::vector<std::string>{BEING, two, two, two, NORMALLY}));
}

TEST_F(Shutdown, GivesUpAfterSixtyWaits) {
  workers = [](int) { return size_t{2}; };
  stmt::Shutdown_statement(ctx, false, env);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(sleeps, 60);
  auto msgs = Decode_messages(sink.Data());
  // An ASSERT, because the lines below index up to msgs[7] and call front and back, which need the
  // messages to be there.
  ASSERT_EQ(msgs.size(), 9u);  // the announcement, 7 progress messages, the end
  EXPECT_EQ(msgs.front(), BEING);
  for (size_t i = 1; i <= 7; i++) EXPECT_EQ(msgs[i], "2 workers are still running.");
  EXPECT_EQ(msgs.back(), IMMEDIATELY);
}

TEST_F(Shutdown, LostClientEndsAtOnce) {
  workers = [](int) { return size_t{2}; };
  // Makes the very first write fail, so the statement cannot announce itself and ends without
  // waiting for the second worker.
  sink.Fail_after(0);
  stmt::Shutdown_statement(ctx, false, env);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(quarn::G_server_shutdown_flag.load(), 0);  // the announcement never went out
  EXPECT_EQ(log.back(), IMMEDIATELY);
}

TEST_F(Shutdown, SignalPath) {
  // No session issues this shutdown, so the wait lasts until zero workers are in use, not one:
  // here after three sleeps.
  workers = [](int waited) { return size_t{waited < 3 ? 1u : 0u}; };
  stmt::Shutdown_by_signal(env);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(quarn::G_server_shutdown_flag.load(), 1);
  EXPECT_EQ(emptied, (std::vector<std::string>{"tempdir", "journals"}));
  EXPECT_EQ(log, (std::vector<std::string>{BEING, NORMALLY}));

  // A session that never ends: 3600 waits, then the immediate end.
  workers = [](int) { return size_t{1}; };
  // sleeps is both the script's clock and the counter checked below, so it restarts at 0. The exit
  // code needs no reset, as it has to change from 0 to 1.
  sleeps = 0;
  emptied.clear();
  log.clear();
  stmt::Shutdown_by_signal(env);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(sleeps, 3600);
  // The directories are emptied on the normal end only; with a session still running they are left
  // alone.
  EXPECT_TRUE(emptied.empty());
  EXPECT_EQ(log, (std::vector<std::string>{BEING, "1 workers are still running.", IMMEDIATELY}));
}

// The result tells whether the workers ended within the limit, here 60 waits. Only success empties
// the directories.
TEST_F(Shutdown, ServiceStop) {
  workers = [](int) { return size_t{0}; };
  EXPECT_TRUE(stmt::Shutdown_by_service_stop(env));
  EXPECT_EQ(emptied, (std::vector<std::string>{"tempdir", "journals"}));
  emptied.clear();
  workers = [](int) { return size_t{1}; };
  sleeps = 0;
  EXPECT_FALSE(stmt::Shutdown_by_service_stop(env));
  EXPECT_EQ(sleeps, 60);
  EXPECT_TRUE(emptied.empty());
  EXPECT_EQ(exit_code, -1);  // the service handler reports; the process goes on
}

}  // namespace
}  // namespace stmt_test

namespace stmt_test {
namespace {

// The statement through the machine, in a child process: the only session
// (one worker slot taken) ends the process with code 0.
TEST(ShutdownProcess, StatementEndsTheProcess) {
  // The tables that the instruction needs are set up in the parent, before the death test starts
  // its child.
  quarn::Init_quarn();
  vm::Init_vm();
  stmt::Init_stmt_catalogue();
  // The statement runs in the child, so the queue it changes there does not affect this process.
  // If the instruction returned, _Exit(7) would give the wrong code and fail the test. The text is
  // matched against what the child wrote to stderr.
  EXPECT_EXIT(
      {
        cache::G_WORKER_QUEUE.Initialize(4);
        cache::G_WORKER_QUEUE.Pop();
        quarn::Context ctx;
        ctx.Ctx_login_id = dict::SA_LOGIN_ID;
        quarn::Basicblock bb;
        bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(1, 1, vm::INSTR_SHUTDOWN, {true}));
        vm::Execute_basicblock(ctx, bb);
        std::_Exit(7);  // not reached
      },
      ::testing::ExitedWithCode(0), "server has been shutdown normally");
}

}  // namespace
}  // namespace stmt_test

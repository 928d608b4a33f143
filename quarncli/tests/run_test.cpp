// Script runs against a loopback stand-in of the server: what each record
// prints and where, what stops a script, and the exit of each run mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarncli/config.h"
#include "quarncli/run.h"
#include "quarncli/tests/peer.h"
#include "quarncli/tests/test_util.h"
#include "quarnlib/session.h"

namespace quarncli {
namespace {

using namespace quarncli_test;

// Starts from the program defaults and changes only what a test needs. Expected texts below
// therefore lean on those defaults: the state 127 test, which tunes nothing, expects uncoloured,
// wrapped error entries.
Config Test_config(const Test_server& server) {
  Config cfg = g_cfg_default;
  cfg.Remote_server.Address = server.Address();
  cfg.Login.Login_name = "sa";
  cfg.Login.Password = "pw";
  cfg.Internal.Keepalive_interval = 0;
  return cfg;
}

// What one script run left behind. If the connection fails, every field stays empty, and the
// EXPECT on the connect error is what marks the test as failed.
struct Result {
  std::string failure;  // empty: none
  std::string out;
  std::string err;  // undated
  std::vector<std::string> batches;
};

// Runs one script over one session and returns what it printed.
Result Run_script(const std::string& script, Test_server::Answer answer,
                  const std::function<void(Config&)>& tune = nullptr) {
  // The first argument matches the number of sessions the test opens: 1 here, 3 in the concurrent
  // run with three files.
  Test_server server(1, std::move(answer));
  Config cfg = Test_config(server);
  // Runs after the base settings and before the connection, so a case can override any of them.
  if (tune) tune(cfg);
  Result r;
  {
    // The capture must be in place before the script prints, and its texts must be copied into the
    // result before this block ends.
    Caught_output out;
    auto [s, err] = quarnlib::Connect(cfg.Remote_server.Address, "sa", "pw", "", quarnlib::Options{}, 0);
    EXPECT_EQ(err, nullptr) << platform::Perr_text(err);
    if (!s) return r;
    Failure f = process_script(*s, cfg, "t.sql", script);
    // A null failure turns into an empty text, so tests compare with "" to say that the script ran
    // through.
    r.failure = platform::Perr_text(f);
    (void)s->Close();
    server.Join();
    r.out = out.Out();
    r.err = Undated(out.Err());
  }
  // Read only after the Join above, when the server has finished recording what it received.
  r.batches = server.Batches();
  return r;
}

// The error-stream text of a batch that brings no error entry. The line is where the batch starts
// in the script, so Progress(3) yields "--- executing batch t.sql:3 ---", then "return code: 0"
// and an empty line.
std::string Progress(int line, int64_t rc = 0) {
  return "--- executing batch t.sql:" + std::to_string(line) + " ---\nreturn code: " + std::to_string(rc) +
         "\n\n";
}

TEST(Run, ResultSet) {
  Result r = Run_script("select *\nfrom t\n", [](const std::string&) {
    return Layout({"id", "long_name", "\xC3\xA9t\xC3\xA9"}, {D_int(), D_varchar(5), D_varchar(4)}) +
           Row({V_int(1), V_str("abc"), V_str("x")}) + Row({V_null(), V_null(), V_str("\xC3\xA9")}) +
           End_of_result(2) + Batch_end(0);
  });
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.batches, std::vector<std::string>{"select *\nfrom t\n"});
  // The int column is 11 wide and the varchar columns take their declared lengths. The name
  // "long_name" is cut to 5 characters, without a mark. Padding counts characters, not bytes: the
  // accented name is 5 bytes but 3 characters, so one blank fills its width of 4. NULL is
  // right-aligned under the int and left-aligned under a varchar.
  EXPECT_EQ(r.out,
            "id         |long_|\xC3\xA9t\xC3\xA9 |\n"
            "-----------+-----+----+\n"
            "          1|abc  |x   |\n"
            "       NULL|NULL |\xC3\xA9   |\n"
            "\n(2 row(s) affected)\n\n");
  EXPECT_EQ(r.err, Progress(1));
}

TEST(Run, CountsMessagesAndPrint) {
  struct Case {
    const char* name;
    std::string answer;
    int64_t print_mode;
    std::string out;
  };
  // A negative count prints nothing, while zero still prints its line. Print mode 0 joins the
  // values with blanks and shows a null as <NULL>; mode 1 pads them like result columns; mode 2
  // puts a bar after each value without the blanks, and a null bit shows as N. A result without
  // rows still gets its header and its count.
  const std::vector<Case> cases = {
      {"zero rows affected", Affected(0), 0, "(0 row(s) affected)\n\n"},
      {"three rows affected", Affected(3), 0, "(3 row(s) affected)\n\n"},
      {"negative count", Affected(-1), 0, ""},
      {"message", Message("hello there"), 0, "hello there\n"},
      {"print one null", Print({D_int()}, {V_null()}), 0, "<NULL>\n"},
      {"print one float", Print({D_float()}, {V_float(0.1)}), 0, "0.1\n"},
      {"print none", Print({}, {}), 0, "\n"},
      {"print three, mode 0", Print({D_int(), D_varchar(3), D_int()}, {V_int(1), V_str("ab"), V_null()}), 0,
       "1 ab <NULL>\n"},
      {"print three, mode 1", Print({D_int(), D_varchar(3), D_int()}, {V_int(1), V_str("ab"), V_null()}), 1,
       "          1|ab |       NULL|\n"},
      {"print three, mode 2", Print({D_bit(), D_bit(), D_bit()}, {V_int(1), V_int(0), V_null()}), 2,
       "1|0|N|\n"},
      {"empty result", Layout({"a"}, {D_bit()}) + End_of_result(0), 0, "a|\n-+\n\n(0 row(s) affected)\n\n"},
  };
  for (const auto& c : cases) {
    Result r = Run_script(
        "x", [&](const std::string&) { return c.answer + Batch_end(0); },
        [&](Config& cfg) { cfg.Presentation.Print_mode = c.print_mode; });
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // Counts, messages and prints belong to standard output, so the error stream holds nothing but
    // the progress text.
    EXPECT_EQ(r.err, Progress(1)) << c.name;
  }
}

TEST(Run, PrintLeavesTheCurrentRow) {
  Result r = Run_script("x", [](const std::string&) {
    // The print arrives between the layout and its row and carries a column list of its own. The
    // row must still be laid out by the int column: 7 right-aligned in 11 places, not in the 2 of
    // the printed varchar.
    return Layout({"a"}, {D_int()}) + Print({D_varchar(2)}, {V_str("p")}) + Row({V_int(7)}) +
           End_of_result(1) + Batch_end(0);
  });
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.out, "a          |\n-----------+\np\n          7|\n\n(1 row(s) affected)\n\n");
}

TEST(Run, NullStringAndWidthSettings) {
  Result r = Run_script(
      "x",
      [](const std::string&) {
        return Layout({"name"}, {D_varchar(50)}) + Row({V_str(std::string(12, 'a'))}) + Row({V_null()}) +
               End_of_result(2) + Batch_end(0);
      },
      [](Config& cfg) {
        cfg.Presentation.Width_limit = 6;
        cfg.Presentation.Null_string = "\xE2\x88\x85";
      });
  // The limit of 6 overrides the declared 50. Twelve letters become five plus "~", so the mark
  // counts towards the width. The null string is three bytes but one character, and is followed by
  // five blanks.
  EXPECT_EQ(r.out, "name  |\n------+\naaaaa~|\n\xE2\x88\x85     |\n\n(2 row(s) affected)\n\n");
}

TEST(Run, ErrorEntries) {
  struct Case {
    const char* name;
    bool color;
    bool wrap;
    int64_t level;
    std::string entry;  // undated, line feed included
  };
  const std::vector<Case> cases = {
      {"wrapped", false, true, 0, "1:8 [SQL/ERROR_X/ERROR/1]\n<bad thing>\n"},
      {"one line", false, false, 0, "1:8 [SQL/ERROR_X/ERROR/1] <bad thing>\n"},
      {"coloured", true, false, 0, "\33[0;31m1:8 [SQL/ERROR_X/ERROR/1] <bad thing>\33[0m\n"},
      {"level 1", false, false, 1, "exec.cpp.Run:42 1:8 [SQL/ERROR_X/ERROR/1] <bad thing>\n"},
      {"level 2", false, false, 2, "exec.cpp.Run:42 1:8 [SQL/ERROR_X/ERROR/1] <bad thing>\ntrace\n"},
  };
  for (const auto& c : cases) {
    Result r = Run_script(
        "x\nGO\ny\n", [](const std::string&) { return Error_record(1, "bad thing") + Batch_end(-1); },
        [&](Config& cfg) {
          cfg.Presentation.Color = c.color;
          cfg.Presentation.Error_wrap = c.wrap;
          cfg.Presentation.Error_level = c.level;
        });
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // An error never stops the script: the second batch follows.
    EXPECT_EQ(r.err, "--- executing batch t.sql:1 ---\n" + c.entry + "return code: -1\n\n" +
                         "--- executing batch t.sql:3 ---\n" + c.entry + "return code: -1\n\n")
        << c.name;
    EXPECT_EQ(r.batches.size(), 2u);
  }
}

TEST(Run, ColouredEntryComesAfterTheDate) {
  // Set up by hand because Run_script strips the dates, and the date is what this test looks at.
  Test_server server(1, [](const std::string&) { return Error_record(1, "e") + Batch_end(-1); });
  Config cfg = Test_config(server);
  cfg.Presentation.Color = true;
  Caught_output out;
  auto [s, err] = quarnlib::Connect(server.Address(), "sa", "pw", "", quarnlib::Options{}, 0);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(process_script(*s, cfg, "t.sql", "x"), nullptr);
  (void)s->Close();
  std::string e = out.Err();
  size_t at = e.find("\33[0;31m");
  ASSERT_NE(at, std::string::npos);
  // The date, the time and their two blanks take 20 characters. The indexes below subtract from an
  // unsigned position, which would wrap around if the colour code stood any earlier.
  ASSERT_GE(at, 20u);
  EXPECT_EQ(e[at - 1], ' ');
  EXPECT_EQ(e[at - 20 + 4], '/');  // "YYYY/MM/DD HH:MM:SS " just before
}

TEST(Run, State127StopsTheScriptAfterItsBatch) {
  // The error comes in the middle of the first answer, with a message and the batch end still to
  // follow. Both must be read and printed before the script stops. Later batches would be answered
  // normally, so a script that failed to stop would show up in the batch list.
  Result r = Run_script("a\nGO\nb\nGO\nc\n", [](const std::string& b) {
    if (b == "a\n") return Message("m") + Error_record(127, "gone", 1, 1) + Message("after") + Batch_end(-1);
    return Batch_end(0);
  });
  // Stopping on state 127 is a regular end of the script, not a failure.
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.batches, std::vector<std::string>{"a\n"});
  EXPECT_EQ(r.out, "m\nafter\n");
  EXPECT_EQ(r.err,
            "--- executing batch t.sql:1 ---\n"
            "1:1 [SQL/ERROR_X/ERROR/127]\n<gone>\n"
            "error state 127: stop processing subsequent batches in this file.\n"
            "return code: -1\n\n");
}

TEST(Run, SeparatorsDecideWhatIsSent) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> batches;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"blanks only", " \n\t\n", {}, ""},
      {"go 3", "x\nGO 3\n", {"x\n", "x\n", "x\n"}, Progress(1) + Progress(1) + Progress(1)},
      {"exit on the third line", "a\nb\nEXIT\nc\nGO\nd\n", {"a\nb\nEXIT\n"}, Progress(1)},
      {"quit after go", "a\nGO\nQUIT\nb\n", {"a\n", ""}, Progress(1) + Progress(3)},
  };
  for (const auto& c : cases) {
    // Without an answer function the server ends each batch with return code 0, which is what
    // Progress assumes by default.
    Result r = Run_script(c.script, nullptr);
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(r.batches, c.batches) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  Result bad = Run_script("a\nGO\nb\nGO x\n", nullptr);
  EXPECT_EQ(bad.failure, "GO syntax error for batch t.sql:3");
  EXPECT_EQ(bad.batches, std::vector<std::string>{"a\n"});
}

TEST(Run, FailuresOfTheStream) {
  struct Case {
    const char* name;
    std::string answer;  // then the server hangs up
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"hang up", "", "EOF"},
      {"cut record", Layout({"a"}, {D_int()}) + Row({}).substr(0, 1), "EOF"},
      {"unknown code", Code(99), "Protocol error: unexpected response code 99"},
      {"row before any layout", Row({V_int(1)}), "Protocol error"},
      {"names and columns differ", Layout({"a"}, {D_int(), D_int()}),
       "Protocol error: column layout with 1 names for 2 columns"},
  };
  for (const auto& c : cases) {
    // The hang-up follows the case's bytes, so a bad record must be reported for what it is and
    // not as the EOF behind it. The second batch must never be sent.
    Result r = Run_script("x\nGO\ny\n", [&](const std::string&) { return c.answer + Test_server::HANG_UP; });
    EXPECT_NE(r.failure, "") << c.name;
    // Compares only the beginning, since a failure text may go on with further detail.
    EXPECT_EQ(r.failure.substr(0, c.failure.size()), c.failure) << c.name << ": " << r.failure;
    EXPECT_EQ(r.batches.size(), 1u) << c.name;
  }
}

// ---- run modes ----

TEST(RunModes, QueryMode) {
  Test_server server(1, [](const std::string&) { return Message("hi") + Batch_end(5); });
  Config cfg = Test_config(server);
  Caught_output out;
  // The mode returns 0 even though the batch itself ends with return code 5, which is only
  // printed.
  EXPECT_EQ(Run_query_mode(cfg, quarnlib::Options{}, "select 'x'"), 0);
  server.Join();
  EXPECT_EQ(out.Out(), "hi\n");
  EXPECT_EQ(Undated(out.Err()), "--- executing batch <query string>:1 ---\nreturn code: 5\n\n");
  EXPECT_EQ(server.Batches(), std::vector<std::string>{"select 'x'"});
  // An ASSERT, because the next line indexes the list.
  ASSERT_EQ(server.Logins().size(), 1u);
  EXPECT_NE(server.Logins()[0].find("login_name=sa"), std::string::npos);
}

TEST(RunModes, SequentialRunGoesOnAfterExit) {
  Scratch_dir dir;
  std::string a = dir.Write("a.sql", "a1\nEXIT\nnever\n");
  std::string b = dir.Write("b.sql", "b1\n");
  Test_server server(1);
  Caught_output out;
  EXPECT_EQ(Run_sequential_mode(Test_config(server), quarnlib::Options{}, {a, b}), 0);
  server.Join();
  // EXIT ends only its own file, so the batch of b.sql still follows. The extra parentheses keep
  // the macro from splitting the braces at the comma.
  EXPECT_EQ(server.Batches(), (std::vector<std::string>{"a1\nEXIT\n", "b1\n"}));
  EXPECT_EQ(Undated(out.Err()), "--- executing batch " + a + ":1 ---\nreturn code: 0\n\n--- executing batch " + b +
                                    ":1 ---\nreturn code: 0\n\n");
}

TEST(RunModesDeathTest, SequentialRunStopsAtAMissingFile) {
  Scratch_dir dir;
  std::string a = dir.Write("a.sql", "a1\n");
  std::string c = dir.Write("c.sql", "c1\n");
  // The statement runs in a child process, so the server is created inside it. The pattern ends
  // with $, which proves that nothing is printed after the missing b.sql: c.sql is never started.
  EXPECT_EXIT(
      {
        Test_server server(1);
        Run_sequential_mode(Test_config(server), quarnlib::Options{}, {a, dir.Path() + "/b.sql", c});
      },
      testing::ExitedWithCode(1),
      "executing batch .*a\\.sql:1 ---\n.*return code: 0\n\n.* --- open .*b\\.sql: No such file or directory ---\n$");
}

TEST(RunModesDeathTest, FatalMessages) {
  // Anchored at both ends: one dated line is all that a refused login may print before the exit
  // with 1.
  EXPECT_EXIT(
      {
        Test_server server(1, nullptr, /*refuse_login=*/true);
        Run_query_mode(Test_config(server), quarnlib::Options{}, "x");
      },
      testing::ExitedWithCode(1), "^[0-9/]{10} [0-9:]{8} login failed for \"sa\"\n$");
  // A lost connection, which process_script hands back as a failure, ends the whole program in
  // this mode.
  EXPECT_EXIT(
      {
        Test_server server(1, [](const std::string&) { return Test_server::HANG_UP; });
        Run_query_mode(Test_config(server), quarnlib::Options{}, "x\nGO\ny");
      },
      testing::ExitedWithCode(1), "--- EOF ---\n$");
  EXPECT_EXIT(
      {
        Test_server server(1);
        Config cfg = Test_config(server);
        cfg.Presentation.File_encoding = "klingon";
        Run_query_mode(cfg, quarnlib::Options{}, "x");
      },
      testing::ExitedWithCode(1), "--- htmlindex: invalid encoding name \"klingon\" ---\n$");
}

TEST(RunModes, ConcurrentRun) {
  Scratch_dir dir;
  std::string a = dir.Write("a.sql", "a1\nGO\na2\n");
  std::string c = dir.Write("c.sql", "c1\n");
  Test_server server(3);
  Caught_output out;
  // A file that cannot be opened does not change the result of 0 and does not stop the others,
  // unlike in the sequential mode.
  EXPECT_EQ(Run_concurrent_mode(Test_config(server), quarnlib::Options{}, {a, dir.Path() + "/b.sql", c}), 0);
  server.Join();
  auto batches = server.Batches();
  // The files run side by side, so batches of different files may arrive in any order. Sorting
  // makes the list comparable, and the error text is searched piece by piece for the same reason.
  std::sort(batches.begin(), batches.end());
  EXPECT_EQ(batches, (std::vector<std::string>{"a1\n", "a2\n", "c1\n"}));
  std::string err = Undated(out.Err());
  // Tasks are numbered from 0 in the order of the files, so the second file is task 1.
  EXPECT_NE(err.find("task 1: --- open " + dir.Path() + "/b.sql: No such file or directory ---\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("--- executing batch " + a + ":3 ---\n"), std::string::npos);
  EXPECT_NE(err.find("--- executing batch " + c + ":1 ---\n"), std::string::npos);
  EXPECT_EQ(server.Logins().size(), 3u);  // one session per file, the missing one's too
}

TEST(RunModes, ConcurrentLoginFailure) {
  Scratch_dir dir;
  std::string a = dir.Write("a.sql", "a1\n");
  Test_server server(1, nullptr, /*refuse_login=*/true);
  Caught_output out;
  // A refused login is reported under its task and the run still returns 0, whereas the query mode
  // exits with 1.
  EXPECT_EQ(Run_concurrent_mode(Test_config(server), quarnlib::Options{}, {a}), 0);
  server.Join();
  EXPECT_EQ(Undated(out.Err()), "task 0: login failed for \"sa\"\n");
}

}  // namespace
}  // namespace quarncli

// SHOW ... TEMPLATE against the server process, as an attacker would use
// it: templates that used to end the process (an unbound variable) or
// exhaust its memory end in errors and the server goes on; and while the
// heaviest template the budgets allow runs in one session, other sessions
// log in and are answered, since no template runs under the catalogue
// lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::PASSWORD;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;
using Clock = std::chrono::steady_clock;

// A login and one "print 1", for the second session: its failure text, or
// "" when it printed 1.
std::string login_and_print(const std::string& addr, const std::string& login, const std::string& password) {
  auto [s, f] = quarnlib::Connect(addr, login, password, "", {}, 0);
  if (s == nullptr) return "login: " + platform::Perr_text(f);
  const Result r = Run_batch_text(*s, "print 1");
  if (!r.broken.empty() || !r.errors.empty() || r.prints != std::vector<std::string>{"1"}) return r.Describe();
  return "";
}

class Show_template_server : public quarn_server_test::Sql_server_test {
 protected:
  // The one error of a batch, as "number-name text", or its description.
  static std::string error_of(const Result& r) {
    if (r.errors.size() != 1) return r.Describe();
    return r.errors[0].message + " " + r.errors[0].text;
  }
};

TEST_F(Show_template_server, Hostile_templates_end_in_errors_and_the_server_goes_on) {
  Server_process p;
  Start(p);
  {
    // Assigning a range's variable in its {{else}} stopped the process:
    // now the template does not compile (which ends the session).
    auto s = Login();
    ASSERT_NE(s, nullptr);
    const Result r = Run_batch_text(
        *s, "SHOW TEMPLATE = '{{range $e := 0}}{{else}}{{$e = 1}}{{end}}x' PARAMETER server_workers_max");
    EXPECT_EQ(error_of(r),
              "ERROR_INVALID_SYNTAX_SHOW_BAD_TEMPLATE Syntax error. SHOW template: template:1: undefined variable "
              "\"$e\"");
  }
  {
    // The same through the owner of a database, who may list users.
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE tpl_db");
    Expect_ok(*s, "CREATE LOGIN tpl_owner WITH PASSWORD = 'Owner-pw-62', DEFAULT_DATABASE = tpl_db");
    Expect_ok(*s, "ALTER AUTHORIZATION ON DATABASE::tpl_db TO tpl_owner");
    auto [o, f] = quarnlib::Connect(addr_, "tpl_owner", "Owner-pw-62", "tpl_db", {}, 0);
    ASSERT_NE(o, nullptr) << platform::Perr_text(f);
    const Result r =
        Run_batch_text(*o, "SHOW TEMPLATE = '{{range $e := .member_of}}{{else}}{{$e = 1}}{{end}}' USERS");
    EXPECT_EQ(error_of(r).rfind("ERROR_INVALID_SYNTAX_SHOW_BAD_TEMPLATE Syntax error. SHOW template: template:1: "
                                "undefined variable",
                                0),
              0u)
        << error_of(r);
  }
  {
    // A value doubled until memory ran out: the byte budget stops it, the
    // batch ends in 1496, and the session goes on.
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Result r = Run_batch_text(*s,
                              "SHOW TEMPLATE = '{{$x := \"0123456789abcdef\"}}{{range 40}}{{$x = printf \"%s%s\" $x "
                              "$x}}{{end}}' PARAMETERS");
    EXPECT_EQ(error_of(r).rfind("ERROR_EXECUTE_TEMPLATE template: template:1: byte budget exceeded", 0), 0u)
        << error_of(r);
    r = Run_batch_text(*s, "SHOW TEMPLATE = '{{printf \"%9999999s%9999999s\" \"\" \"\"}}' PARAMETERS");
    EXPECT_EQ(error_of(r).rfind("ERROR_EXECUTE_TEMPLATE template: template:1: byte budget exceeded", 0), 0u)
        << error_of(r);
    // A format of a million flags that prints one byte: walking it is
    // work, so the loop ends in the work budget instead of running on.
    r = Run_batch_text(*s,
                       "SHOW TEMPLATE = '{{$f := printf \"%%%999999s%%\" \"\"}}{{range 3000}}{{$y := printf $f}}"
                       "{{end}}{{.parameter_name}}' PARAMETERS");
    EXPECT_EQ(error_of(r).rfind("ERROR_EXECUTE_TEMPLATE template: template:1: work budget exceeded", 0), 0u)
        << error_of(r);
    r = Run_batch_text(*s, "print 1");
    EXPECT_EQ(r.prints, std::vector<std::string>{"1"}) << r.Describe();
    // A chain of 60 {{else if}} is one level; a non-ASCII character in an
    // action is quoted whole.
    std::string chain = "{{if eq .parameter_name \"x0\"}}0";
    for (int i = 1; i < 60; i++) chain += "{{else if eq .parameter_name \"x" + std::to_string(i) + "\"}}";
    chain += "{{else}}{{.parameter_name}}{{end}}";
    r = Run_batch_text(*s, "SHOW TEMPLATE = '" + chain + "' PARAMETER server_workers_max");
    EXPECT_TRUE(r.errors.empty() && r.broken.empty()) << r.Describe();
    r = Run_batch_text(*s, "SHOW TEMPLATE = '{{\u00e9}}' PARAMETERS");
    EXPECT_EQ(error_of(r),
              "ERROR_INVALID_SYNTAX_SHOW_BAD_TEMPLATE Syntax error. SHOW template: template:1: unexpected "
              "\"\u00e9\" in action");
  }
  EXPECT_EQ(login_and_print(addr_, "sa", PASSWORD), "");
  Stop(p);
}

// The heaviest template: every parameter scans a 1 MB text 200 times,
// just under one object's work budget, and the last one 20000 times; the
// listing's budget ends it after a few parameters.  While it runs, a second
// session logs in and runs "print 1", again and again, each time within
// the bound.  (With the template run under the catalogue lock, a login
// waited for the whole listing: some 24 GB of scanning.)
TEST_F(Show_template_server, A_heavy_template_leaves_other_sessions_answered) {
  Server_process p;
  Start(p);
  auto a = Login();
  ASSERT_NE(a, nullptr);
  const std::string heavy =
      "SHOW TEMPLATE = '{{$x := printf \"%1000000s\" \"\"}}{{$n := 200}}"
      "{{if eq .parameter_name \"server_batch_inserts_max_count\"}}{{$n = 20000}}{{end}}"
      "{{range $n}}{{$y := len $x}}{{end}}{{.parameter_name}}' PARAMETERS";
  // Generous for a loaded machine and the sanitizers: an answer takes a
  // few milliseconds when nothing holds it up.
  const auto bound = 5s;
  std::atomic<bool> a_done{false};
  Result ra;
  const auto a_start = Clock::now();
  Clock::duration a_took{};
  std::thread runner([&] {
    ra = Run_batch_text(*a, heavy);
    a_took = Clock::now() - a_start;
    a_done = true;
  });
  int rounds = 0;
  Clock::duration slowest{};
  std::string failure;
  do {
    const auto start = Clock::now();
    auto answer = std::async(std::launch::async, login_and_print, addr_, "sa", PASSWORD);
    if (answer.wait_for(bound) != std::future_status::ready) {
      failure = "a login and print 1 took longer than the bound while the template ran";
      // The stalled session and the template end with the process.
      p.Signal(SIGKILL);
      answer.wait();
      break;
    }
    failure = answer.get();
    slowest = std::max(slowest, Clock::now() - start);
    rounds++;
  } while (failure.empty() && !a_done);
  runner.join();
  ASSERT_EQ(failure, "") << "after " << rounds << " rounds";
  EXPECT_GE(rounds, 1);
  // The listing sent the parameters it finished, then its budget's error.
  EXPECT_EQ(error_of(ra).rfind("ERROR_EXECUTE_TEMPLATE template: template:1: listing work budget exceeded", 0), 0u)
      << error_of(ra);
  std::cout << "heavy listing " << std::chrono::duration_cast<std::chrono::milliseconds>(a_took).count()
            << " ms; " << rounds << " logins meanwhile, the slowest "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
  a.reset();
  Stop(p);
}

}  // namespace

// A table in the making is its batch's alone, as the other sessions see it
// through the server process:
//  - GRANT, DENY and REVOKE on it wait for its batch, then keep what they
//    did on the table it left, or tell that it is not there: none is
//    answered and then lost, not even by a kill -9 of the server while it
//    waits; ALTER AUTHORIZATION names a database, not a table: it is
//    answered at once and stays;
//  - SHOW of tables, and of users and roles with their permissions, waits
//    for it and lists what it left; a SHOW that selects no table in the
//    making does not wait; a listing of all databases waits for one in a
//    RESTRICTED_USER database its login may not enter, and is not refused;
//  - OBJECT_ID does not find it, nor wait for it;
//  - a login that may not run a statement of a table's definition or
//    permissions, or list tables, is refused before its batch runs, so it
//    holds no table's lock through a SLEEP before the statement;
//  - DUMP DATABASE and SHOW TABLES beside three sessions making tables,
//    most of whose batches fail: every table of every script and listing
//    is there at the end, as the script has it.
// The making batch is held by a SLEEP that loops until the test makes its
// release table; the test waits (bounded) for the lock wait it expects in
// SHOW LOCKS, never by sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/test_wait.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Whether a line names the table (not as the beginning of a longer name),
// the not-found line of SHOW TABLE aside.
bool Names(const std::vector<std::string>& lines, const std::string& table) {
  for (const std::string& l : lines) {
    if (l.find("not found.") != std::string::npos) continue;
    for (size_t at = 0; (at = l.find(table, at)) != std::string::npos; at += table.size()) {
      const size_t end = at + table.size();
      if (end == l.size() || !std::isalnum(static_cast<unsigned char>(l[end]))) return true;
    }
  }
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

class Making : public quarn_server_test::Sql_server_test {
 protected:
  void SetUp() override {
    Sql_server_test::SetUp();
    if (HasFatalFailure()) return;
    Start_server();
    if (HasFatalFailure()) return;
    Expect_ok(*sa_, "CREATE DATABASE ctl");
    Expect_ok(*sa_, "CREATE DATABASE d");
    Expect_ok(*sa_, "CREATE LOGIN l1 WITH PASSWORD = 'L1-secret#1', DEFAULT_DATABASE = d");
    Expect_ok(*sa_, "CREATE LOGIN l2 WITH PASSWORD = 'L2-secret#1', DEFAULT_DATABASE = d");
    Expect_ok(*sa_, "USE d CREATE USER u1 FOR LOGIN l1");
  }
  void TearDown() override {
    sa_.reset();
    if (server_) Stop(*server_);
    Sql_server_test::TearDown();
  }
  void Start_server() {
    server_ = std::make_unique<Server_process>();
    Start(*server_);
    if (HasFatalFailure()) return;
    sa_ = Login();
    ASSERT_NE(sa_, nullptr);
  }

  // A session whose batch has made the tables of `making` and holds them
  // in the making until Release; the batch then fails (THROW 'boom') or
  // runs to its end (PRINT 'made').
  struct Held {
    std::unique_ptr<quarnlib::Session> s;
    std::string release;
    bool fails = false;
  };
  Held Hold(const std::string& making, bool fails) {
    Held h{Login("d"), "go" + std::to_string(++releases_), fails};
    if (h.s == nullptr) return h;
    const std::string batch = "DECLARE @go VARCHAR(60) = 'ctl.dbo." + h.release + "'\n" + making +
                              "\nPRINT 'held'\nWHILE OBJECT_ID(@go) IS NULL SLEEP 0.02\n" +
                              (fails ? "THROW 50000, 'boom', 1" : "PRINT 'made'");
    EXPECT_EQ(h.s->Send_batch(batch), nullptr);
    Expect_print(*h.s, "held");
    return h;
  }
  // Lets the held batch go on; its answers.
  Result Release(Held& h) {
    Expect_ok(*sa_, "CREATE TABLE ctl..[" + h.release + "] (x INT)");
    return quarn_server_test::Read_batch_answers(*h.s);
  }
  // Reads the next record of a running batch: a PRINT of `text`.
  static void Expect_print(quarnlib::Session& s, const std::string& text) {
    auto [code, f] = s.Read_response_type();
    ASSERT_EQ(f, nullptr) << platform::Perr_text(f);
    ASSERT_EQ(code, quarn::RESTYP_PRINT);
    auto [values, ce] = s.Create_row();
    ASSERT_EQ(ce, nullptr);
    ASSERT_EQ(s.Fill_row_with_values(values), nullptr);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0]->String(), text);
  }
  // The held batch's end as it must be: for a failed one, a message for
  // each table it made, the THROW after them.
  static void Expect_end(const Held& h, const Result& r, const std::vector<std::string>& tables) {
    EXPECT_TRUE(r.broken.empty()) << r.Describe();
    if (!h.fails) {
      EXPECT_TRUE(r.errors.empty() && r.messages.empty()) << r.Describe();
      EXPECT_EQ(r.prints, std::vector<std::string>{"made"});
      return;
    }
    std::vector<std::string> told;
    for (const std::string& t : tables)
      told.push_back("Table \"d.dbo." + t + "\" removed, because the batch that created it failed: boom");
    EXPECT_EQ(r.messages, told);
    ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
    EXPECT_EQ(r.errors[0].Text(), "boom");
  }
  // Waits (bounded) until `n` registrations refer to the table.
  bool Table_refcount_reaches(const std::string& table, int n, const std::string& database = "d") {
    return quarn_test::Eventually(
        [&] { return quarn_server_test::Lock_refcount(*sa_, "obj: ", database + ".dbo." + table) == n; }, 30s);
  }
  std::vector<std::string> Messages(const std::string& batch) {
    const Result r = Run_batch_text(*sa_, batch);
    EXPECT_TRUE(r.broken.empty() && r.errors.empty()) << batch << "\n" << r.Describe();
    return r.messages;
  }

  std::unique_ptr<Server_process> server_;
  std::unique_ptr<quarnlib::Session> sa_;
  int releases_ = 0;
};

// The text with each %t replaced by the table's name.
std::string With_table(std::string text, const std::string& table) {
  for (size_t at; (at = text.find("%t")) != std::string::npos;) text.replace(at, 2, table);
  return text;
}

// A CREATE TABLE statement of the table with an index, and `more`.
std::string Make(const std::string& table, const std::string& more = "") {
  return With_table("CREATE TABLE %t (id INT NOT NULL PRIMARY KEY, v VARCHAR(20), INDEX ix_v (v))", table) + more;
}

// GRANT, DENY and REVOKE from another session wait for the batch making
// their table: on a table its batch kept, what they did is there; on one
// its batch took away, they say it does not exist and leave nothing.
TEST_F(Making, Permissions_on_a_table_in_the_making_wait_for_its_batch) {
  struct Case {
    const char* statement;     // %t: the table
    bool fails;                // the making batch
    const char* perm_line;     // in SHOW PERM TABLE, when kept
  } const cases[] = {
      {"GRANT UPDATE ON %t TO u1", false, "GRANT: SUI-    DENY: ----"},
      {"GRANT UPDATE ON %t TO u1", true, ""},
      {"DENY DELETE ON %t TO u1", false, "GRANT: S-I-    DENY: ---D"},
      {"DENY DELETE ON %t TO u1", true, ""},
      {"REVOKE INSERT ON %t FROM u1", false, "GRANT: S---    DENY: ----"},
      {"REVOKE INSERT ON %t FROM u1", true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string t = "g" + std::to_string(++n);
    const std::string statement = With_table(c.statement, t);
    SCOPED_TRACE(statement + (c.fails ? ", its table's batch fails" : ", its table's batch ends"));
    // The making batch grants first, so REVOKE has something to take.
    Held h = Hold(Make(t, " GRANT SELECT, INSERT ON " + t + " TO u1"), c.fails);
    ASSERT_NE(h.s, nullptr);
    auto other = Login("d");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->Send_batch(statement), nullptr);
    ASSERT_TRUE(Table_refcount_reaches(t, 2));  // the statement waits for the table
    Expect_end(h, Release(h), {t});
    const Result r = quarn_server_test::Read_batch_answers(*other);
    const std::vector<std::string> perms = Messages("USE d SHOW PERM TABLE " + t + "-");
    if (c.fails) {
      ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
      EXPECT_EQ(r.errors[0].Message(), "ERROR_MASTER_OBJECT_NAME_NOT_EXISTS") << r.Describe();
      EXPECT_FALSE(Names(perms, t)) << Joined(perms);
      EXPECT_FALSE(Names(Messages("USE d SHOW PERM USERS"), t));
    } else {
      EXPECT_TRUE(r.errors.empty() && r.broken.empty()) << r.Describe();
      EXPECT_TRUE(Has(perms, c.perm_line)) << Joined(perms);
    }
  }
}

// ALTER AUTHORIZATION names a database: it is answered while a table of
// that database is in the making, and what it did outlives the batch
// that fails.
TEST_F(Making, Alter_authorization_beside_a_table_in_the_making_is_answered_and_stays) {
  Held h = Hold(Make("a1"), true);
  ASSERT_NE(h.s, nullptr);
  auto other = Login();
  ASSERT_NE(other, nullptr);
  Expect_ok(*other, "ALTER AUTHORIZATION ON DATABASE::d TO l2");  // before the batch ends
  Expect_end(h, Release(h), {"a1"});
  EXPECT_TRUE(Has(Messages("USE d SHOW SQL USERS"), "ALTER AUTHORIZATION ON DATABASE::[d] TO [l2];"));
  EXPECT_FALSE(Names(Messages("USE d SHOW TABLES"), "a1"));
}

// The server killed while a GRANT waits for a table in the making: the
// GRANT was never answered, and after the restart neither the table nor
// the permission is there.
TEST_F(Making, A_grant_waiting_when_the_server_is_killed_was_never_answered) {
  Held h = Hold(Make("k1"), false);
  ASSERT_NE(h.s, nullptr);
  auto other = Login("d");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->Send_batch("GRANT SELECT ON k1 TO u1"), nullptr);
  ASSERT_TRUE(Table_refcount_reaches("k1", 2));
  server_->Signal(SIGKILL);
  (void)server_->Wait_exit();
  const Result r = quarn_server_test::Read_batch_answers(*other);
  EXPECT_FALSE(r.broken.empty()) << r.Describe();
  EXPECT_TRUE(r.errors.empty() && r.counts.empty()) << r.Describe();
  h.s.reset();
  other.reset();
  sa_.reset();
  Start_server();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Has(Messages("USE d SHOW TABLE k1-"), "SHOW: object [k1] not found."));
  EXPECT_FALSE(Names(Messages("USE d SHOW PERM USERS"), "k1"));
}

// A login that may not change a table's definition or permissions (a user
// of its database that is not the dbo, a login with no user there) is
// refused before its batch runs when it names the table in such a
// statement: it never holds the table's lock through a SLEEP before the
// statement, which kept every writer out (their batches ended at the lock
// time-out).  The dbo of the database still runs them; one on a table that
// is not there runs and says so, as before.  A listing's wait for a table
// in the making, by a login that may list no table, is refused likewise
// once it has waited.
TEST_F(Making, A_statement_the_login_may_not_run_on_a_table_is_refused_before_the_batch_holds_it) {
  Expect_ok(*sa_, "USE d CREATE TABLE w (id INT NOT NULL PRIMARY KEY)");
  Expect_ok(*sa_, "CREATE DATABASE d2");
  Expect_ok(*sa_, "ALTER AUTHORIZATION ON DATABASE::d2 TO l2");
  Expect_ok(*sa_, "USE d2 CREATE TABLE w2 (id INT NOT NULL PRIMARY KEY)");
  Expect_ok(*sa_, "USE d2 CREATE USER u2 FOR LOGIN l1");
  struct Login_case {
    const char* login;
    const char* password;
    const char* database;
  } const l1{"l1", "L1-secret#1", "d"}, l2{"l2", "L2-secret#1", "d2"};
  struct Case {
    Login_case who;
    const char* statement;
    const char* error;  // empty: the batch runs to its end
  } const cases[] = {
      {l1, "GRANT SELECT ON d.dbo.w TO u1", "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO"},
      {l1, "DENY DELETE ON d.dbo.w TO u1", "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO"},
      {l1, "REVOKE SELECT ON d.dbo.w FROM u1", "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO"},
      {l2, "GRANT SELECT ON d.dbo.w TO u1", "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO"},
      {l2, "DROP TABLE d.dbo.w", "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO"},
      {l2, "CREATE INDEX ix ON d.dbo.w (id)", "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO"},
      {l2, "ALTER TABLE d.dbo.w WITH NAME = w3", "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO"},
      // The dbo of d2, in d2.
      {l2, "GRANT SELECT ON d2.dbo.w2 TO u2", ""},
      {l2, "CREATE INDEX ix ON d2.dbo.w2 (id)", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who.login) + ": " + c.statement);
    const std::string release = "gone" + std::to_string(++n);
    auto [s, f] = quarnlib::Connect(addr_, c.who.login, c.who.password, c.who.database, {}, 0);
    ASSERT_NE(s, nullptr) << platform::Perr_text(f);
    ASSERT_EQ(s->Send_batch("DECLARE @go VARCHAR(60) = 'ctl.dbo." + release +
                            "'\nPRINT 'running'\nWHILE OBJECT_ID(@go) IS NULL SLEEP 0.02\n" + c.statement),
              nullptr);
    if (*c.error == '\0') {
      Expect_print(*s, "running");
      Expect_ok(*sa_, "CREATE TABLE ctl..[" + release + "] (x INT)");
      const Result r = quarn_server_test::Read_batch_answers(*s);
      EXPECT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
      continue;
    }
    // The refusal is the first answer: nothing of the batch ran.
    auto [code, rf] = s->Read_response_type();
    ASSERT_EQ(rf, nullptr) << platform::Perr_text(rf);
    if (code != quarn::RESTYP_ERROR) {
      ADD_FAILURE() << "the batch runs, holding the table (answer " << static_cast<int>(code) << ")";
      Expect_ok(*sa_, "CREATE TABLE ctl..[" + release + "] (x INT)");
      (void)quarn_server_test::Read_batch_answers(*s);
      continue;
    }
    auto [info, ie] = s->Read_Error_info();
    ASSERT_EQ(ie, nullptr);
    EXPECT_EQ(info->Message(), c.error);
    const Result rest = quarn_server_test::Read_batch_answers(*s);
    EXPECT_TRUE(rest.broken.empty() && rest.errors.empty() && rest.prints.empty()) << rest.Describe();
    Expect_ok(*sa_, "INSERT INTO d..w VALUES (" + std::to_string(n) + ")");
  }
  // The table as it was, and a permission statement on a table that is not
  // there runs until it says so.
  EXPECT_TRUE(Has(Messages("USE d SHOW TABLE w"), "CREATE TABLE [dbo].[w]"));
  EXPECT_FALSE(Has(Messages("USE d SHOW PERM TABLE w-"), "GRANT:"));
  auto [s, f] = quarnlib::Connect(addr_, "l1", "L1-secret#1", "d", {}, 0);
  ASSERT_NE(s, nullptr) << platform::Perr_text(f);
  const Result missing = Run_batch_text(*s, "PRINT 'running' GRANT SELECT ON d.dbo.nothere TO u1");
  EXPECT_EQ(missing.prints, std::vector<std::string>{"running"}) << missing.Describe();
  ASSERT_EQ(missing.errors.size(), 1u) << missing.Describe();
  EXPECT_EQ(missing.errors[0].Message(), "ERROR_MASTER_OBJECT_NAME_NOT_EXISTS");

  // A listing beside a table in the making, by a login that may list no
  // table: it waits for the making batch, then is refused before it runs,
  // and the table it waited for is not kept from the next writer.
  Held h = Hold(Make("fresh"), false);
  ASSERT_NE(h.s, nullptr);
  ASSERT_EQ(s->Send_batch("DECLARE @go VARCHAR(60) = 'ctl.dbo.gone_listing'\nPRINT 'running'\n"
                          "WHILE OBJECT_ID(@go) IS NULL SLEEP 0.02\nSHOW ALL TABLES"),
            nullptr);
  ASSERT_TRUE(Table_refcount_reaches("fresh", 2));
  Expect_end(h, Release(h), {"fresh"});
  auto [code, rf] = s->Read_response_type();
  ASSERT_EQ(rf, nullptr) << platform::Perr_text(rf);
  if (code != quarn::RESTYP_ERROR) {
    ADD_FAILURE() << "the listing runs, holding the table (answer " << static_cast<int>(code) << ")";
    Expect_ok(*sa_, "CREATE TABLE ctl..gone_listing (x INT)");
    (void)quarn_server_test::Read_batch_answers(*s);
  } else {
    auto [info, ie] = s->Read_Error_info();
    ASSERT_EQ(ie, nullptr);
    EXPECT_EQ(info->Message(), "ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_ANY_DBO");
    const Result rest = quarn_server_test::Read_batch_answers(*s);
    EXPECT_TRUE(rest.broken.empty() && rest.errors.empty() && rest.prints.empty()) << rest.Describe();
  }
  Expect_ok(*sa_, "INSERT INTO d..fresh VALUES (1, 'a')");
}

// SHOW from another session: one that would list a table in the making
// waits for its batch and lists what it left; one that selects no table
// in the making is answered at once.
TEST_F(Making, Show_from_another_session_lists_only_what_the_making_batch_left) {
  struct Case {
    const char* show;  // run in d; %t: the table in the making
    bool waits;
    const char* whole;  // what its listing holds of a table kept
  } const cases[] = {
      {"SHOW TABLES", true, "d.dbo.%t"},
      {"SHOW TABLE %t", true, "CREATE TABLE [dbo].[%t]"},
      {"SHOW TABLE %t-", true, "CREATE TABLE [dbo].[%t]"},
      {"SHOW ID TABLES", true, "ix_v"},
      {"SHOW TABLES LIKE '%t'", true, "d.dbo.%t"},
      {"SHOW ALL TABLES", true, "d.dbo.%t"},
      {"SHOW PERM TABLES", true, "GRANT: S---"},
      {"SHOW SQL PERM TABLES", true, "GRANT SELECT ON [dbo].[%t] TO [u1];"},
      {"SHOW PERM USERS", true, "d.dbo.%t"},
      {"SHOW TEMPLATE = '{{.table_name}}' TABLES", true, "%t"},
      // None of these lists the table.
      {"SHOW TABLE other-", false, ""},
      {"SHOW TABLES LIKE 'zz%'", false, ""},
      {"SHOW USERS", false, ""},
  };
  Expect_ok(*sa_, "USE d CREATE TABLE other (x INT)");
  int n = 0;
  for (const Case& c : cases) {
    for (bool fails : {true, false}) {
      const std::string t = "s" + std::to_string(++n);
      const std::string show = With_table(c.show, t);
      SCOPED_TRACE(show + (fails ? ", the batch fails" : ", the batch ends"));
      Held h = Hold(Make(t, " GRANT SELECT ON " + t + " TO u1"), fails);
      ASSERT_NE(h.s, nullptr);
      auto other = Login("d");
      ASSERT_NE(other, nullptr);
      ASSERT_EQ(other->Send_batch(show), nullptr);
      Result r;
      if (c.waits) {
        ASSERT_TRUE(Table_refcount_reaches(t, 2));
        Expect_end(h, Release(h), {t});
        r = quarn_server_test::Read_batch_answers(*other);
      } else {
        r = quarn_server_test::Read_batch_answers(*other);  // while the table is in the making
        Expect_end(h, Release(h), {t});
      }
      ASSERT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
      if (!c.waits || fails) {
        EXPECT_FALSE(Names(r.messages, t)) << Joined(r.messages);
      } else {
        EXPECT_TRUE(Has(r.messages, With_table(c.whole, t))) << Joined(r.messages);
      }
    }
  }
}

// A listing of every database by a login that is dbo of one of them, not
// of the RESTRICTED_USER database where sa makes a table: it waits for that
// batch as for any, then lists what it left as it lists without a table in
// the making (the wait is no access to that database).
TEST_F(Making, Listings_of_all_databases_wait_for_a_table_in_the_making_of_a_restricted_database) {
  Expect_ok(*sa_, "CREATE DATABASE r");
  Expect_ok(*sa_, "USE r CREATE TABLE kept (x INT)");
  Expect_ok(*sa_, "ALTER DATABASE r SET RESTRICTED_USER");
  Expect_ok(*sa_, "CREATE DATABASE d2");
  Expect_ok(*sa_, "ALTER AUTHORIZATION ON DATABASE::d2 TO l2");
  auto l2 = [&] {
    auto [s, f] = quarnlib::Connect(addr_, "l2", "L2-secret#1", "d2", {}, 0);
    EXPECT_NE(s, nullptr) << platform::Perr_text(f);
    return std::move(s);
  };
  const char* const shows[] = {
      "SHOW TEMPLATE = '{{.database_name}}.{{.table_name}} ' ALL TABLES",
      "SHOW ALL PERM USERS",
  };
  int n = 0;
  for (const char* show : shows) {
    for (bool fails : {true, false}) {
      const std::string t = "ra" + std::to_string(++n);
      SCOPED_TRACE(std::string(show) + (fails ? ", the batch fails" : ", the batch ends"));
      auto other = l2();
      ASSERT_NE(other, nullptr);
      const Result before = Run_batch_text(*other, show);
      ASSERT_TRUE(before.broken.empty() && before.errors.empty()) << before.Describe();
      Held h = Hold("USE r " + Make(t), fails);
      ASSERT_NE(h.s, nullptr);
      ASSERT_EQ(other->Send_batch(show), nullptr);
      ASSERT_TRUE(Table_refcount_reaches(t, 2, "r"));  // the listing waits for the table
      const Result made = Release(h);
      EXPECT_TRUE(made.broken.empty() && made.errors.size() == (fails ? 1u : 0u)) << made.Describe();
      const Result r = quarn_server_test::Read_batch_answers(*other);
      ASSERT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
      if (show == shows[0]) {
        EXPECT_TRUE(Has(r.messages, "r.kept ")) << Joined(r.messages);
        EXPECT_EQ(Has(r.messages, "r." + t + " "), !fails) << Joined(r.messages);
      }
    }
  }
}

// OBJECT_ID from another session does not find a table in the making,
// and does not wait for it: it finds what the batch left once it ended.
TEST_F(Making, Object_id_from_another_session_finds_only_what_the_making_batch_left) {
  const std::string probe = "IF OBJECT_ID('d.dbo.%t') IS NULL PRINT 'absent' ELSE PRINT 'found'";
  int n = 0;
  for (bool fails : {true, false}) {
    const std::string t = "o" + std::to_string(++n);
    SCOPED_TRACE(fails ? "the batch fails" : "the batch ends");
    Held h = Hold(Make(t), fails);
    ASSERT_NE(h.s, nullptr);
    auto other = Login("d");
    ASSERT_NE(other, nullptr);
    const Result during = Run_batch_text(*other, With_table(probe, t));  // answered while it is held
    EXPECT_EQ(during.prints, std::vector<std::string>{"absent"}) << during.Describe();
    Expect_end(h, Release(h), {t});
    const Result after = Run_batch_text(*other, With_table(probe, t));
    EXPECT_EQ(after.prints, std::vector<std::string>{fails ? "absent" : "found"}) << after.Describe();
  }
}

// DUMP DATABASE again and again beside three sessions that make tables,
// each with an index made after a pause, two batches in three failing:
// every table of every script is there at the end, and its script is the
// one the last dump writes.
TEST_F(Making, Dumps_beside_three_making_sessions_name_only_tables_that_stay) {
  constexpr int MAKERS = 3;
  constexpr int DUMPS = 12;
  constexpr int MAX_BATCHES = 300;  // each maker's, should the dumps be slow
  std::atomic<int> dumped{0};
  std::vector<int> whole(MAKERS, 0);
  std::vector<std::string> faults(MAKERS);
  std::vector<std::thread> makers;
  for (int m = 0; m < MAKERS; ++m)
    makers.emplace_back([&, m] {
      auto s = Login("d");
      for (int b = 0; s && dumped < DUMPS && b < MAX_BATCHES; ++b) {
        const std::string t = "m" + std::to_string(m) + "_" + std::to_string(b);
        const bool fails = b % 3 != 0;
        const Result r = Run_batch_text(*s, Make(t, " SLEEP 0.05 CREATE INDEX ix_id ON " + t + " (id, v) SLEEP 0.05") +
                                                (fails ? " THROW 50000, 'boom', 1" : ""));
        if (!r.broken.empty() || r.errors.size() != (fails ? 1u : 0u)) faults[m] += r.Describe() + "\n";
        if (!fails) whole[m]++;
      }
    });
  // A session listing the tables the while: the end of a failed batch
  // removes its tables one by one, and none still to go is listed.
  std::set<std::string> listed;
  std::string list_faults;
  std::thread lister([&] {
    auto s = Login("d");
    for (int b = 0; s && dumped < DUMPS && b < MAX_BATCHES * 10; ++b) {
      const Result r = Run_batch_text(*s, "SHOW TEMPLATE = '{{.table_name}} ' TABLES");
      if (!r.broken.empty() || !r.errors.empty()) list_faults += r.Describe() + "\n";
      for (const std::string& m : r.messages) {
        std::istringstream names(m);
        for (std::string name; names >> name;) listed.insert(name);
      }
    }
  });
  // No way out before the makers are joined: a failed dump ends the loop.
  std::vector<std::string> scripts;
  for (auto dumper = Login(); dumper && dumped < DUMPS; ++dumped) {
    const std::string file = "d" + std::to_string(scripts.size()) + ".sql";
    const Result r = Run_batch_text(*dumper, "DUMP DATABASE d WITH DDL_ONLY TO '" + file + "'");
    auto [text, err] = platform::Read_whole_file(inst_ + "/dumpdir/" + file);
    if (!r.broken.empty() || !r.errors.empty() || err) {
      ADD_FAILURE() << r.Describe() << " " << err.Text();
      break;
    }
    scripts.push_back(text);
  }
  dumped = DUMPS;
  for (auto& t : makers) t.join();
  lister.join();
  ASSERT_EQ(scripts.size(), static_cast<size_t>(DUMPS));
  for (const std::string& f : faults) EXPECT_EQ(f, "");
  EXPECT_EQ(list_faults, "");

  // Each table's batch in a script: from its CREATE TABLE to the GO.
  auto tables_of = [](const std::string& script) {
    std::map<std::string, std::string> out;
    const std::string head = "CREATE TABLE [dbo].[";
    for (size_t at = 0; (at = script.find(head, at)) != std::string::npos;) {
      const size_t name_end = script.find(']', at + head.size());
      const size_t go = script.find("\nGO\n", at);
      out[script.substr(at + head.size(), name_end - at - head.size())] = script.substr(at, go - at);
      at = go;
    }
    return out;
  };
  Expect_ok(*sa_, "DUMP DATABASE d WITH DDL_ONLY TO 'last.sql'");
  auto [last_text, err] = platform::Read_whole_file(inst_ + "/dumpdir/last.sql");
  ASSERT_FALSE(err);
  const std::map<std::string, std::string> last = tables_of(last_text);
  EXPECT_EQ(last.size(), static_cast<size_t>(whole[0] + whole[1] + whole[2]));
  for (size_t k = 0; k < scripts.size(); ++k)
    for (const auto& [name, text] : tables_of(scripts[k])) {
      auto it = last.find(name);
      if (it == last.end()) {
        ADD_FAILURE() << "script " << k << " names " << name << ", which its batch took away";
        continue;
      }
      EXPECT_EQ(text, it->second) << "script " << k;
    }
  EXPECT_FALSE(listed.empty());
  for (const std::string& name : listed)
    if (!last.count(name)) ADD_FAILURE() << "SHOW TABLES listed " << name << ", which its batch took away";
}

}  // namespace

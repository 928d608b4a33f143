// What the catalogue holds, carried to another database or instance by the
// DUMP scripts and SHOW ... SQL listings run back through quarncli, and by
// BACKUP and RESTORE, through the server process and the real client:
//  - a DUMP DATABASE script run where some of its statements fail (a user
//    whose login is missing, a user or a table already there) makes every
//    other role, user, membership, table, index and permission;
//  - a login whose default database is gone runs back with trashdb;
//  - a heap's key keeps the name ALTER INDEX gave it on every path;
//  - RESTORE leaves the defaults of a login that is there alone;
//  - the listings of a database restored onto a fresh instance are its
//    source's, byte for byte;
//  - a script of wide tables stopped anywhere (the server killed, the
//    client killed) leaves each table whole or absent, and run again makes
//    the rest;
//  - a batch that makes tables and sessions inserting a row a batch hold
//    each other up for no longer than their commits take;
//  - a failed batch tells the user of the client each table it took with
//    it, and why;
//  - indexes of names equal under the collation keep their order through a
//    script and RESTORE;
//  - a script keeps every column's collation on an instance of another
//    default collation;
//  - the README's first session and its copy of definitions, run as
//    written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/test_child.h"
#include "platform/test_data_dir.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::PASSWORD;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

// What one run of the client did.
struct Client_run {
  int status = -1;
  std::string out, err;
  // The text of each error the client logged, in order.
  std::vector<std::string> errors;
  std::string Describe() const {
    return "status " + std::to_string(status) + "\n--- out\n" + out + "\n--- err\n" + err;
  }
};

std::string Client_dir() {
  const std::string client = quarn_server_test::Client_binary();
  return client.substr(0, client.rfind('/'));
}

// The environment of a user who runs the client: the client's directory
// on PATH, sa's password in QUARN_PASSWORD.
std::vector<std::string> User_environment() {
  return {"PATH=" + Client_dir() + ":/usr/bin:/bin", std::string("QUARN_PASSWORD=") + PASSWORD,
          "ASAN_OPTIONS=detect_leaks=0"};
}

Client_run Finished(quarn_test::Child& c) {
  Client_run r;
  r.status = c.Wait_exit(120s);
  r.out = c.Out();
  r.err = c.Err();
  for (size_t at = 0; at < r.err.size();) {
    const size_t lf = std::min(r.err.find('\n', at), r.err.size());
    const std::string line = r.err.substr(at, lf - at);
    if (line.size() >= 2 && line.front() == '<' && line.back() == '>')
      r.errors.push_back(line.substr(1, line.size() - 2));
    at = lf + 1;
  }
  return r;
}

// quarncli as sa against the address, with the arguments after -S and -U.
Client_run Client(const std::string& addr, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-noconfig", "-S", addr, "-U", "sa"};
  all.insert(all.end(), args.begin(), args.end());
  quarn_test::Child c;
  if (!c.Start(quarn_server_test::Client_binary(), all, User_environment(), "")) return {};
  return Finished(c);
}

// Lines of shell as a user pastes them, in the directory `cwd`.
Client_run Shell(const std::string& lines, const std::string& cwd) {
  quarn_test::Child c;
  if (!c.Start("/bin/bash", {"-e", "-c", lines}, User_environment(), cwd)) return {};
  return Finished(c);
}

// A second instance, fresh from -install, with its server running.
struct Fresh_instance {
  std::string root, dir, addr;
  uint16_t port = 0;
  std::unique_ptr<Server_process> server;  // while one runs
  ~Fresh_instance() {
    if (server) {
      server->Signal(SIGTERM);
      (void)server->Wait_exit();
    }
    if (!root.empty()) (void)platform::Remove_all(root);
  }
  // Starts the server (again); false, with a failure added, when it does
  // not come up.
  bool Start_server() {
    server = std::make_unique<Server_process>();
    server->Start({"-dir", dir});
    if (server->Wait_for("parameter READ_TIMEOUT = ")) return true;
    ADD_FAILURE() << server->Err();
    return false;
  }
  // kill -9, as a crash ends it.
  void Kill_server() {
    server->Signal(SIGKILL);
    (void)server->Wait_exit();
    server.reset();
  }
};

// The statements of a DUMP DATABASE script: the texts between its GO
// lines, without the comment and blank lines that stand before them.
std::vector<std::string> Statements(const std::string& script) {
  std::vector<std::string> out;
  std::string current;
  for (size_t at = 0; at < script.size();) {
    const size_t lf = std::min(script.find('\n', at), script.size());
    const std::string line = script.substr(at, lf - at);
    at = lf + 1;
    if (line == "GO") {
      out.push_back(current);
      current.clear();
    } else if (!current.empty()) {
      current += "\n" + line;
    } else if (!line.empty() && !line.starts_with("--") && !line.starts_with("/*")) {
      current = line;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

bool Begins_with_any(const std::string& s, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return s.starts_with(p); });
}
// The statements that do not begin with any of the prefixes.
std::vector<std::string> Without(std::vector<std::string> statements, const std::vector<std::string>& prefixes) {
  std::erase_if(statements, [&](const std::string& s) { return Begins_with_any(s, prefixes); });
  return statements;
}
// The statements that begin with one of the prefixes.
std::vector<std::string> Only(std::vector<std::string> statements, const std::vector<std::string>& prefixes) {
  std::erase_if(statements, [&](const std::string& s) { return !Begins_with_any(s, prefixes); });
  return statements;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class Run_back : public quarn_server_test::Sql_server_test {
 protected:
  void SetUp() override {
    Sql_server_test::SetUp();
    if (HasFatalFailure()) return;
    Start(server_);
    if (HasFatalFailure()) return;
    sa_ = Login();
    ASSERT_NE(sa_, nullptr);
  }
  void TearDown() override {
    sa_.reset();
    Stop(server_);
    Sql_server_test::TearDown();
  }

  // Installs (under the default collation given) and starts the
  // instance; sa's session there (null when it could not be had).
  std::unique_ptr<quarnlib::Session> Start_fresh(Fresh_instance& f, const std::string& collation = "en_ci_ai") {
    quarn_server_test::Install_instance(f.root, f.dir, f.addr, f.port, collation);
    if (HasFatalFailure() || !f.Start_server()) return nullptr;
    return Login_to(f.addr);
  }
  // Ends the session, then stops the server: status 0, a clean log.
  static void Stop_fresh(Fresh_instance& f, std::unique_ptr<quarnlib::Session>& s) {
    s.reset();
    f.server->Signal(SIGTERM);
    EXPECT_EQ(f.server->Wait_exit(), 0) << f.server->Err();
    Expect_clean_log(*f.server);
    f.server.reset();
  }
  std::unique_ptr<quarnlib::Session> Login_to(const std::string& addr) {
    auto [s, f] = quarnlib::Connect(addr, "sa", PASSWORD, "", {}, 0);
    EXPECT_NE(s, nullptr) << platform::Perr_text(f);
    return std::move(s);
  }
  // The one value of a query, or the answer described.
  static std::string Value(quarnlib::Session& s, const std::string& query) {
    const Result r = Run_batch_text(s, query);
    if (!r.broken.empty() || !r.errors.empty() || r.sets.size() != 1 || r.sets[0].size() != 1 ||
        r.sets[0][0].size() != 1)
      return "bad answer: " + r.Describe();
    return r.sets[0][0][0];
  }
  // The messages of one batch (an error makes the first entry "error ...").
  static std::vector<std::string> Messages(quarnlib::Session& s, const std::string& batch) {
    const Result r = Run_batch_text(s, batch);
    if (!r.broken.empty() || !r.errors.empty()) return {"error " + r.Describe()};
    return r.messages;
  }
  // A file of a dump directory, or what went wrong.
  static std::string File(const std::string& path) {
    auto [text, err] = platform::Read_whole_file(path);
    return err ? "<" + err.Text() + ">" : text;
  }
  // DUMP DATABASE of the database, as its file reads.
  std::string Dump(quarnlib::Session& s, const std::string& instance_dir, const std::string& database) {
    Expect_ok(s, "DUMP DATABASE " + database + " WITH DDL_ONLY TO 'check_" + database + ".sql'");
    return File(instance_dir + "/dumpdir/check_" + database + ".sql");
  }
  // One value of a SHOW TEMPLATE listing of logins, for one login ("" when
  // there is no such login).
  static std::string Login_value(quarnlib::Session& s, const std::string& login, const std::string& fields) {
    const std::vector<std::string> m =
        Messages(s, "SHOW TEMPLATE = '{{if eq .login_name \"" + login + "\"}}" + fields + "{{end}}' LOGINS");
    for (const std::string& line : m)
      if (!line.empty() && line[0] != '\n') return line;
    return "";
  }

  // SHOW SQL TABLE of one table: its creation script, "" when there is no
  // such table.
  static std::string Table_script(quarnlib::Session& s, const std::string& database, const std::string& table) {
    for (const std::string& m : Messages(s, "SHOW SQL TABLE " + database + ".." + table + "-"))
      if (m.starts_with("CREATE TABLE")) return m;
    return "";
  }
  // The indexes of a table beside its key, each with a file of its own;
  // -1 while the table is not there.
  static int Indexes_seen(quarnlib::Session& s, const std::string& database, const std::string& table) {
    const std::string name = database + ".dbo." + table + " ";
    for (const std::string& m : Messages(s, "SHOW ID TABLE " + database + ".." + table + "-"))
      if (m.starts_with(name)) return static_cast<int>(std::count(m.begin(), m.end(), '\n'));
    return -1;
  }
  // The index files of a database of the instance, while another session's
  // batch makes its indexes (no listing shows a table in the making: it
  // waits for its batch): one for each index begun.
  static int Index_files(quarnlib::Session& s, const std::string& instance_dir, const std::string& database) {
    const std::string dir = instance_dir + "/index/d" + Value(s, "SELECT DB_ID('" + database + "')");
    auto [schemas, err] = platform::List_directory(dir);
    if (err) return 0;
    int n = 0;
    for (const std::string& schema : schemas)
      n += static_cast<int>(platform::List_directory(dir + "/" + schema).first.size());
    return n;
  }
  // Waits (30 s at most) until the server has no session but `s`.
  static bool Alone(quarnlib::Session& s) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      int sessions = 0;
      for (const std::string& m : Messages(s, "SHOW WORKERS"))
        if (!m.empty() && m[0] == ' ') sessions++;
      if (sessions == 1) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  Server_process server_;
  std::unique_ptr<quarnlib::Session> sa_;
};

// The run-back of a DUMP DATABASE script into a database where some of
// its statements fail: each failure is its own statement's error, and
// everything else of the source is made.
TEST_F(Run_back, A_failing_statement_leaves_every_other_definition_made) {
  Expect_ok(*sa_, "CREATE DATABASE src");
  Expect_ok(*sa_,
            "CREATE LOGIN la WITH PASSWORD = 'La-secret#1' CREATE LOGIN lb WITH PASSWORD = 'Lb-secret#1' "
            "CREATE LOGIN lc WITH PASSWORD = 'Lc-secret#1'");
  // A name that holds what opens a comment elsewhere in a script.
  Expect_ok(*sa_, "USE src CREATE ROLE readers CREATE ROLE writers CREATE ROLE [odd/*role] "
                  "CREATE USER ua FOR LOGIN la CREATE USER ub FOR LOGIN lb CREATE USER uc FOR LOGIN lc");
  Expect_ok(*sa_, "USE src ALTER ROLE readers ADD MEMBER writers ALTER ROLE writers ADD MEMBER ua "
                  "ALTER ROLE readers ADD MEMBER ub");
  Expect_ok(*sa_, "USE src CREATE TABLE a (x INT NOT NULL PRIMARY KEY, v VARCHAR(10)) CREATE TABLE b (y INT) "
                  "CREATE TABLE c (z INT) CREATE INDEX ia ON a (v) CREATE INDEX ib ON b (y)");
  Expect_ok(*sa_, "USE src GRANT SELECT ON a TO readers GRANT SELECT ON a TO ua DENY DELETE ON a TO ua "
                  "GRANT INSERT ON a TO ub GRANT SELECT ON b TO uc GRANT SELECT ON b TO [odd/*role] "
                  "GRANT UPDATE ON c TO ua GRANT SELECT ON c TO ub");
  const std::string script = Dump(*sa_, inst_, "src");
  const std::vector<std::string> source = Statements(script);
  ASSERT_EQ(source.size(), 20u) << script;

  Fresh_instance fresh;
  auto target = Start_fresh(fresh);
  ASSERT_NE(target, nullptr);
  Expect_ok(*target, "CREATE LOGIN lb WITH PASSWORD = 'Lb-other#1' CREATE LOGIN lc WITH PASSWORD = 'Lc-other#1' "
                     "CREATE LOGIN lz WITH PASSWORD = 'Lz-other#1'");
  const std::string path = fresh.dir + "/dumpdir/src.sql";
  ASSERT_FALSE(platform::Write_whole_file(path, script));

  struct Case {
    const char* name;
    const char* database;
    std::vector<std::string> before;    // batches on the target, after its CREATE DATABASE
    std::vector<std::string> errors;    // what the client shows, in order
    std::vector<std::string> not_made;  // source statements the target lacks (their beginnings)
    std::vector<std::string> theirs;    // the target's own statements in their place
  } const cases[] = {
      {"a user whose login the target lacks, with its membership and permissions",
       "t1",
       {},
       {"Master db: login name \"la\" does not exist.", "Master db: principal name \"t1.ua\" does not exist.",
        "Master db: principal name \"t1.ua\" does not exist.", "Master db: principal name \"t1.ua\" does not exist.",
        "Master db: principal name \"t1.ua\" does not exist."},
       {"CREATE USER [ua]", "ALTER ROLE [writers] ADD MEMBER [ua]", "GRANT SELECT ON [dbo].[a] TO [ua]",
        "DENY  DELETE ON [dbo].[a] TO [ua]", "GRANT UPDATE ON [dbo].[c] TO [ua]"},
       {}},
      // The login comes now; the user of that name is there already, for
      // another login, and takes the memberships and permissions.
      {"a user the target has already",
       "t2",
       {"CREATE LOGIN la WITH PASSWORD = 'La-other#1'", "USE t2 CREATE USER ua FOR LOGIN lz"},
       {"Master db: principal name \"t2.ua\" already exists."},
       {"CREATE USER [ua] FOR LOGIN [la]"},
       {"CREATE USER [ua] FOR LOGIN [lz]"}},
      // Its index is not made on the table there; its permissions are.
      {"a table the target has already",
       "t3",
       {"USE t3 CREATE TABLE a (x INT, w INT)"},
       {"Master db: object name \"t3.dbo.a\" already exists."},
       {"CREATE TABLE [dbo].[a]"},
       {"CREATE TABLE [dbo].[a]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expect_ok(*target, std::string("CREATE DATABASE ") + c.database);
    for (const std::string& b : c.before) Expect_ok(*target, b);
    const std::string theirs_before = Dump(*target, fresh.dir, c.database);
    const Client_run r = Client(fresh.addr, {"-d", c.database, path});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.errors, c.errors) << r.Describe();
    EXPECT_EQ(r.err.find("state 127"), std::string::npos) << r.Describe();
    const std::vector<std::string> made = Statements(Dump(*target, fresh.dir, c.database));
    EXPECT_EQ(Without(made, c.theirs), Without(source, c.not_made));
    // What stands in place of the statements not made is what the target
    // had before.
    EXPECT_EQ(Only(made, c.theirs), Only(Statements(theirs_before), c.theirs));
  }
  Stop_fresh(fresh, target);
}

// Logins whose default database was dropped or renamed run back onto a
// fresh instance, from the DUMP LOGINS script and from the SQL listing,
// with trashdb and a comment line naming the database they had.
TEST_F(Run_back, Logins_whose_default_database_is_gone_name_trashdb) {
  Expect_ok(*sa_, "CREATE DATABASE keep CREATE DATABASE gone CREATE DATABASE old CREATE DATABASE sagone");
  Expect_ok(*sa_, "CREATE LOGIN lkeep WITH PASSWORD = 'Lk-secret#1', DEFAULT_DATABASE = keep "
                  "CREATE LOGIN lgone WITH PASSWORD = 'Lg-secret#1', DEFAULT_DATABASE = gone "
                  "CREATE LOGIN lold WITH PASSWORD = 'Lo-secret#1', DEFAULT_DATABASE = old "
                  "CREATE LOGIN ldis WITH PASSWORD = 'Ld-secret#1', DEFAULT_DATABASE = gone "
                  "ALTER LOGIN ldis DISABLE ALTER LOGIN sa WITH DEFAULT_DATABASE = sagone");
  Expect_ok(*sa_, "DROP DATABASE gone DROP DATABASE sagone ALTER DATABASE old MODIFY NAME = new");
  struct Case {
    const char* login;
    const char* default_database;  // on the target
    const char* gone;              // the database its comment names, or ""
  } const cases[] = {
      {"sa", "trashdb", "sagone"}, {"lkeep", "keep", ""}, {"lgone", "trashdb", "gone"},
      {"lold", "trashdb", "old"},  {"ldis", "trashdb", "gone"},
  };
  Expect_ok(*sa_, "DUMP LOGINS TO 'logins.sql'");
  std::string listing;
  for (const std::string& m : Messages(*sa_, "SHOW SQL LOGINS")) listing += m + "\n";
  const std::string dumped = File(inst_ + "/dumpdir/logins.sql");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    const std::string comment =
        std::string("-- Login [") + c.login + "]: default database [" + c.gone + "] not found, trashdb set instead.\n";
    for (const std::string* text : std::vector<const std::string*>{&dumped, &listing}) {
      const size_t at = text->find(comment);
      EXPECT_EQ(at != std::string::npos, *c.gone != 0) << *text;
      if (at == std::string::npos) continue;
      // The statement the comment stands before names trashdb.
      const size_t statement = text->find(std::string(c.login) + "] WITH", at + comment.size());
      const size_t end = text->find('\n', statement);
      ASSERT_NE(end, std::string::npos);
      EXPECT_NE(text->substr(statement, end - statement).find("DEFAULT_DATABASE = [trashdb]"), std::string::npos)
          << *text;
    }
  }
  Expect_ok(*sa_, "ALTER LOGIN sa WITH DEFAULT_DATABASE = trashdb");

  Fresh_instance fresh;
  auto target = Start_fresh(fresh);
  ASSERT_NE(target, nullptr);
  Expect_ok(*target, "CREATE DATABASE keep CREATE DATABASE new");
  const struct {
    const char* name;
    std::string text;
  } paths[] = {{"DUMP LOGINS", dumped}, {"SHOW SQL LOGINS", listing}};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    const std::string file = fresh.root + "/logins.sql";
    ASSERT_FALSE(platform::Write_whole_file(file, path.text));
    const Client_run r = Client(fresh.addr, {file});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.errors, std::vector<std::string>{}) << r.Describe();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.login);
      // Every login but sa is made disabled, with the placeholder password.
      const bool sa = std::strcmp(c.login, "sa") == 0;
      EXPECT_EQ(Login_value(*target, c.login, "{{.default_database_name}} {{.disabled}}"),
                std::string(c.default_database) + (sa ? " false" : " true"));
    }
    Expect_ok(*target, "DROP LOGIN lkeep DROP LOGIN lgone DROP LOGIN lold DROP LOGIN ldis");
  }
  Stop_fresh(fresh, target);
}

// A heap's key renamed by ALTER INDEX keeps its name through BACKUP and
// RESTORE (onto itself, onto another name, onto a fresh instance), and
// through the DUMP script and the SHOW ... SQL listing run back: each
// database then dumps as its source did.
TEST_F(Run_back, A_heap_key_keeps_its_name_on_every_path) {
  Expect_ok(*sa_, "CREATE DATABASE hsrc");
  struct Table {
    const char* name;
    const char* make;  // in hsrc
    const char* key;   // the key's name in the listing
  } const tables[] = {
      {"h1", "CREATE TABLE h1 (a INT, b INT) ALTER INDEX sysidx$0 ON h1 WITH NAME = heapkey", "heapkey"},
      // The parser would give the key "sysidx$1": an index bears sysidx$0.
      {"h2",
       "CREATE TABLE h2 (a INT NOT NULL, b INT) ALTER INDEX sysidx$0 ON h2 WITH NAME = [key of h2] "
       "CREATE INDEX [sysidx$0] ON h2 (a) CREATE UNIQUE INDEX u ON h2 (b)",
       "key of h2"},
      // A gap below the key's generated name, which the parser would fill.
      {"h3", "CREATE TABLE h3 (a INT, b INT, UNIQUE (a), UNIQUE (b)) DROP INDEX sysidx$0 ON h3", "sysidx$2"},
      {"h4", "CREATE TABLE h4 (a INT, b INT)", "sysidx$0"},
  };
  for (const Table& t : tables) {
    Expect_ok(*sa_, std::string("USE hsrc ") + t.make);
    Expect_ok(*sa_, std::string("USE hsrc INSERT INTO ") + t.name + " VALUES (1, 10), (2, 20), (3, 30)");
  }
  std::vector<std::string> listings;
  std::string shown;
  for (const Table& t : tables) {
    const std::vector<std::string> m = Messages(*sa_, std::string("SHOW SQL TABLE hsrc..") + t.name + "-");
    ASSERT_GE(m.size(), 1u);
    EXPECT_NE(m[0].find(std::string("\t-- CONSTRAINT [") + t.key + "] UNIQUE CLUSTERED ([rowid])"),
              std::string::npos)
        << m[0];
    listings.push_back(m[0]);
    shown += m[0] + "\nGO\n";
  }
  const std::string source = Dump(*sa_, inst_, "hsrc");
  Expect_ok(*sa_, "BACKUP DATABASE hsrc TO DISK = 'hsrc.bak'");
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/dumped.sql", source));
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/shown.sql", shown));

  Fresh_instance fresh;
  auto there = Start_fresh(fresh);
  ASSERT_NE(there, nullptr);
  ASSERT_FALSE(platform::Write_whole_file(fresh.dir + "/dumpdir/hsrc.bak", File(inst_ + "/dumpdir/hsrc.bak")));

  struct Path {
    const char* name;
    bool fresh;
    const char* database;
    std::vector<std::string> batches;  // through the client library
    std::vector<std::string> client;   // the client's arguments after -d <database>, "" for none
  } const paths[] = {
      {"RESTORE onto itself", false, "hsrc", {"RESTORE DATABASE hsrc FROM DISK = 'hsrc.bak'"}, {}},
      {"RESTORE WITH REPLACE onto another name",
       false,
       "hother",
       {"RESTORE DATABASE hother FROM DISK = 'hsrc.bak' WITH REPLACE"},
       {}},
      {"RESTORE onto a fresh instance", true, "hsrc", {"RESTORE DATABASE hsrc FROM DISK = 'hsrc.bak'"}, {}},
      {"DUMP run back", false, "hdump", {"CREATE DATABASE hdump"}, {root_ + "/dumped.sql"}},
      {"SHOW SQL run back", false, "hshow", {"CREATE DATABASE hshow"}, {root_ + "/shown.sql"}},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    quarnlib::Session& s = p.fresh ? *there : *sa_;
    const std::string& dir = p.fresh ? fresh.dir : inst_;
    for (const std::string& b : p.batches) Expect_ok(s, b);
    if (!p.client.empty()) {
      std::vector<std::string> args{"-d", p.database};
      args.insert(args.end(), p.client.begin(), p.client.end());
      const Client_run r = Client(p.fresh ? fresh.addr : addr_, args);
      EXPECT_EQ(r.status, 0) << r.Describe();
      EXPECT_EQ(r.errors, std::vector<std::string>{}) << r.Describe();
    }
    for (size_t i = 0; i < std::size(tables); ++i) {
      const std::vector<std::string> m =
          Messages(s, std::string("SHOW SQL TABLE ") + p.database + ".." + tables[i].name + "-");
      EXPECT_EQ(m.empty() ? "" : m[0], listings[i]) << tables[i].name;
    }
    EXPECT_EQ(Dump(s, dir, p.database), Replaced(source, "[hsrc]", std::string("[") + p.database + "]"));
    // A restore brings the rows back too, read through the key.
    if (p.client.empty()) {
      for (const Table& t : tables)
        EXPECT_EQ(Value(s, std::string("SELECT SUM(b) FROM ") + p.database + ".." + t.name), "60") << t.name;
    }
  }
  Stop_fresh(fresh, there);
}

// RESTORE onto an instance that has some of the archive's logins: those
// keep their default database (trashdb included), language, password and
// disabled flag, and no message names them; a login it has not is made
// from the archive.
TEST_F(Run_back, Restore_leaves_a_login_that_is_there_as_it_is) {
  Expect_ok(*sa_, "CREATE DATABASE dx");
  Expect_ok(*sa_, "CREATE LOGIN l2 WITH PASSWORD = 'L2-source#1', DEFAULT_DATABASE = dx "
                  "CREATE LOGIN l3 WITH PASSWORD = 'L3-source#1', DEFAULT_DATABASE = dx "
                  "CREATE LOGIN l4 WITH PASSWORD = 'L4-source#1', DEFAULT_DATABASE = dx");
  Expect_ok(*sa_, "USE dx CREATE USER u2 FOR LOGIN l2 CREATE USER u3 FOR LOGIN l3 CREATE USER u4 FOR LOGIN l4");
  Expect_ok(*sa_, "BACKUP DATABASE dx TO DISK = 'dx.bak'");

  Fresh_instance fresh;
  auto there = Start_fresh(fresh);
  ASSERT_NE(there, nullptr);
  ASSERT_FALSE(platform::Write_whole_file(fresh.dir + "/dumpdir/dx.bak", File(inst_ + "/dumpdir/dx.bak")));
  const std::string fields = "{{.default_database_name}} {{.default_language}} {{.disabled}}";

  struct Target {
    const char* name;
    quarnlib::Session* session;
    std::string addr;
    std::vector<std::string> before;  // what the logins there are made into
    std::vector<std::string> kept;    // logins that keep what they have
    std::vector<std::string> made;    // logins the restore makes, in its message order
  } const targets[] = {
      {"a fresh instance",
       there.get(),
       fresh.addr,
       {"CREATE LOGIN l2 WITH PASSWORD = 'L2-target#1', DEFAULT_DATABASE = trashdb, DEFAULT_LANGUAGE = [french]",
        "CREATE DATABASE ox",
        "CREATE LOGIN l3 WITH PASSWORD = 'L3-target#1', DEFAULT_DATABASE = ox, DEFAULT_LANGUAGE = [deutsch]",
        "ALTER LOGIN l3 DISABLE"},
       {"l2", "l3"},
       {"l4"}},
      {"the same instance, the logins changed since the backup",
       sa_.get(),
       addr_,
       {"ALTER LOGIN l2 WITH PASSWORD = 'L2-target#1', DEFAULT_DATABASE = trashdb, DEFAULT_LANGUAGE = [french]",
        "CREATE DATABASE ox",
        "ALTER LOGIN l3 WITH PASSWORD = 'L3-target#1', DEFAULT_DATABASE = ox, DEFAULT_LANGUAGE = [deutsch]",
        "ALTER LOGIN l3 DISABLE"},
       {"l2", "l3", "l4"},
       {}},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    quarnlib::Session& s = *t.session;
    for (const std::string& b : t.before) Expect_ok(s, b);
    std::vector<std::string> before;
    for (const std::string& l : t.kept) before.push_back(Login_value(s, l, fields));
    const Result r = Run_batch_text(s, "RESTORE DATABASE dx FROM DISK = 'dx.bak'");
    ASSERT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
    std::vector<std::string> about_logins;
    for (const std::string& m : r.messages)
      if (m.find("login") != std::string::npos || m.find("Login") != std::string::npos) about_logins.push_back(m);
    std::vector<std::string> expected;
    for (const std::string& l : t.made)
      expected.push_back("Created login [" + l + "] for user [u" + l.substr(1) + "].");
    EXPECT_EQ(about_logins, expected);
    for (size_t i = 0; i < t.kept.size(); ++i) EXPECT_EQ(Login_value(s, t.kept[i], fields), before[i]) << t.kept[i];
    for (const std::string& l : t.made) EXPECT_EQ(Login_value(s, l, fields), "dx en-us false") << l;
    // The passwords are the target's: l2 logs in with its own, into the
    // restored database, where its user is.
    auto [l2, f] = quarnlib::Connect(t.addr, "l2", "L2-target#1", "dx", {}, 0);
    ASSERT_NE(l2, nullptr) << platform::Perr_text(f);
    EXPECT_EQ(Value(*l2, "SELECT DB_NAME()"), "dx");
  }
  Stop_fresh(fresh, there);
}

// The listings of a database restored onto a fresh instance read as its
// source's, whatever order its memberships, tables and permissions were
// made in.
TEST_F(Run_back, Listings_of_a_restored_database_are_its_sources) {
  Expect_ok(*sa_, "CREATE DATABASE ls");
  Expect_ok(*sa_, "CREATE LOGIN l9 WITH PASSWORD = 'L9-secret#1', DEFAULT_DATABASE = ls "
                  "CREATE LOGIN l1 WITH PASSWORD = 'L1-secret#1', DEFAULT_DATABASE = ls");
  Expect_ok(*sa_, "USE ls CREATE ROLE rz CREATE ROLE rm CREATE ROLE ra CREATE USER u9 FOR LOGIN l9 "
                  "CREATE USER u1 FOR LOGIN l1");
  // Memberships made against the order of the names.
  Expect_ok(*sa_, "USE ls ALTER ROLE rz ADD MEMBER u1 ALTER ROLE rm ADD MEMBER u1 ALTER ROLE ra ADD MEMBER u1 "
                  "ALTER ROLE rm ADD MEMBER u9 ALTER ROLE ra ADD MEMBER rz ALTER ROLE rz ADD MEMBER rm");
  Expect_ok(*sa_, "USE ls CREATE TABLE t9 (a INT) CREATE TABLE t1 (a INT NOT NULL PRIMARY KEY, b VARCHAR(5)) "
                  "CREATE INDEX ib ON t1 (b)");
  Expect_ok(*sa_, "USE ls GRANT SELECT ON t9 TO u9 GRANT SELECT, INSERT ON t9 TO rz GRANT SELECT ON t9 TO public "
                  "DENY DELETE ON t1 TO u9 GRANT UPDATE ON t1 TO ra GRANT SELECT ON t1 TO u1");
  Expect_ok(*sa_, "BACKUP DATABASE ls TO DISK = 'ls.bak'");

  Fresh_instance fresh;
  auto there = Start_fresh(fresh);
  ASSERT_NE(there, nullptr);
  ASSERT_FALSE(platform::Write_whole_file(fresh.dir + "/dumpdir/ls.bak", File(inst_ + "/dumpdir/ls.bak")));
  Expect_ok(*there, "RESTORE DATABASE ls FROM DISK = 'ls.bak'");

  const char* listings[] = {
      "USE ls SHOW SQL USERS",
      "USE ls SHOW SQL ROLES",
      "USE ls SHOW USERS",
      "USE ls SHOW ROLES",
      "USE ls SHOW PERMISSIONS USERS",
      "USE ls SHOW PERMISSIONS ROLES",
      "USE ls SHOW SQL PERMISSIONS TABLES",
      "USE ls SHOW PERMISSIONS TABLES",
      "USE ls SHOW TEMPLATE = '{{.user_name}}:{{join .member_of \",\"}}' USERS",
      "USE ls SHOW TEMPLATE = '{{.role_name}}:{{join .member_of \",\"}}' ROLES",
  };
  for (const char* l : listings) {
    SCOPED_TRACE(l);
    const std::vector<std::string> source = Messages(*sa_, l);
    EXPECT_GT(source.size(), 2u);
    EXPECT_EQ(Messages(*there, l), source);
  }
  EXPECT_EQ(Dump(*there, fresh.dir, "ls"), Dump(*sa_, inst_, "ls"));
  // The membership lines come by role name.
  const std::vector<std::string> users = Messages(*sa_, "USE ls SHOW SQL USERS");
  EXPECT_NE(std::find(users.begin(), users.end(),
                      "ALTER ROLE [ra] ADD MEMBER [u1];\nALTER ROLE [rm] ADD MEMBER [u1];\n"
                      "ALTER ROLE [rz] ADD MEMBER [u1];\nALTER ROLE [rm] ADD MEMBER [u9];"),
            users.end());
  Stop_fresh(fresh, there);
}

// A DUMP script of wide tables (twenty keys and indexes each: ten in the
// CREATE TABLE, ten statements after it in the same batch) stopped at
// points along the making of a table, points read from what another
// session sees of it: the server killed (kill -9), or the client.  After
// the restart each table is there whole or not at all, and the script run
// again makes the rest: the copy dumps as its source, byte for byte.
TEST_F(Run_back, A_script_stopped_at_any_point_makes_the_rest_when_run_again) {
  Expect_ok(*sa_, "CREATE DATABASE wsrc");
  std::string w1 = "CREATE TABLE w1 (k INT NOT NULL PRIMARY KEY";
  for (int i = 1; i <= 24; i++) w1 += ", c" + std::to_string(i) + (i % 3 ? " INT" : " VARCHAR(20)");
  for (int i = 1; i <= 9; i++) w1 += ", INDEX i" + std::to_string(i) + " (c" + std::to_string(i) + ")";
  w1 += ")";
  for (int i = 10; i <= 19; i++)
    w1 += " CREATE UNIQUE INDEX u" + std::to_string(i) + " ON w1 (c" + std::to_string(i) + ", c" +
          std::to_string(i + 1) + ")";
  // A heap: its ten unique keys take sysidx$0 to 9, its own key sysidx$10,
  // which is renamed.
  std::string w2 = "CREATE TABLE w2 (a1 INT";
  for (int i = 2; i <= 22; i++) w2 += ", a" + std::to_string(i) + " INT";
  for (int i = 1; i <= 10; i++) w2 += ", UNIQUE (a" + std::to_string(i) + ")";
  w2 += ") ALTER INDEX [sysidx$10] ON w2 WITH NAME = w2key";
  for (int i = 11; i <= 20; i++) w2 += " CREATE INDEX j" + std::to_string(i) + " ON w2 (a" + std::to_string(i) + ")";
  Expect_ok(*sa_, "USE wsrc " + w1);
  Expect_ok(*sa_, "USE wsrc " + w2);
  Expect_ok(*sa_, "USE wsrc CREATE TABLE w3 (x INT NOT NULL PRIMARY KEY, y VARCHAR(5))");
  const std::string source = Dump(*sa_, inst_, "wsrc");
  const std::vector<std::string> statements = Statements(source);
  ASSERT_EQ(statements.size(), 3u) << source;  // a batch per table
  // The keys come first: the last unique one follows the statement, and so
  // do the indexes.
  for (const char* form : {"\nALTER TABLE [dbo].[w1] ADD CONSTRAINT [u19] UNIQUE NONCLUSTERED ([c19], [c20]);",
                           "\nCREATE NONCLUSTERED INDEX [i1] ON [dbo].[w1] ([c1]);",
                           "\nALTER INDEX [sysidx$10] ON [dbo].[w2] WITH NAME = [w2key];"})
    EXPECT_NE(source.find(form), std::string::npos) << form << "\n" << source;
  const char* tables[] = {"w1", "w2", "w3"};
  std::vector<std::string> scripts;
  for (const char* t : tables) scripts.push_back(Table_script(*sa_, "wsrc", t));

  Fresh_instance fresh;
  auto target = Start_fresh(fresh);
  ASSERT_NE(target, nullptr);
  const std::string file = fresh.root + "/wide.sql";
  ASSERT_FALSE(platform::Write_whole_file(file, source));

  // w2 is made once w1 is whole: the files of its indexes follow w1's.
  const int w1_indexes = Indexes_seen(*sa_, "wsrc", "w1");
  ASSERT_GT(w1_indexes, 0);
  struct Point {
    const char* table;
    int indexes;  // made beside the table's key
    bool server;  // the server killed, else the client
  } const points[] = {
      // Right after the CREATE TABLE, in the middle, before the last
      // statement.
      {"w1", 9, true}, {"w1", 15, true}, {"w2", 10, true}, {"w2", 19, true}, {"w1", 12, false}, {"w2", 14, false},
  };
  int halfway_gone = 0;  // tables killed half made and found absent
  for (size_t n = 0; n < std::size(points); ++n) {
    const Point& p = points[n];
    const std::string db = "r" + std::to_string(n);
    SCOPED_TRACE(std::string(p.server ? "server" : "client") + " killed at " + p.table + " with " +
                 std::to_string(p.indexes) + " indexes, into " + db);
    Expect_ok(*target, "CREATE DATABASE " + db);
    quarn_test::Child run;
    ASSERT_TRUE(run.Start(quarn_server_test::Client_binary(),
                          {"-noconfig", "-S", fresh.addr, "-U", "sa", "-d", db, file}, User_environment(), ""));
    bool reached = false;
    {
      auto watcher = Login_to(fresh.addr);
      ASSERT_NE(watcher, nullptr);
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!reached && run.Wait_exit(0s) == -1 && std::chrono::steady_clock::now() < deadline)
        reached =
            Index_files(*watcher, fresh.dir, db) >= p.indexes + (p.table == std::string("w2") ? w1_indexes : 0);
      if (p.server) {
        fresh.Kill_server();
      } else {
        run.Signal(SIGKILL);
      }
    }
    (void)Finished(run);
    if (p.server) {
      target.reset();
      ASSERT_TRUE(fresh.Start_server());
      target = Login_to(fresh.addr);
      ASSERT_NE(target, nullptr);
    } else {
      ASSERT_TRUE(Alone(*target));  // the killed client's batch has ended
    }
    std::vector<std::string> already;
    for (size_t t = 0; t < std::size(tables); ++t) {
      const std::string script = Table_script(*target, db, tables[t]);
      if (script.empty()) {
        if (reached && p.server && tables[t] == std::string(p.table)) halfway_gone++;
        continue;
      }
      EXPECT_EQ(script, scripts[t]) << tables[t];  // whole
      already.push_back("Master db: object name \"" + db + ".dbo." + tables[t] + "\" already exists.");
    }
    const Client_run again = Client(fresh.addr, {"-d", db, file});
    EXPECT_EQ(again.status, 0) << again.Describe();
    EXPECT_EQ(again.errors, already) << again.Describe();
    EXPECT_EQ(Dump(*target, fresh.dir, db), Replaced(source, "[wsrc]", "[" + db + "]"));
  }
  // The points lie well before the end of their table's batch: most kills
  // come before it ends.
  EXPECT_GE(halfway_gone, 1);
  Stop_fresh(fresh, target);
}

// A batch that makes tables commits under the catalogue lock, each commit
// flushed after the commits numbered before it; a batch of one INSERT ends
// before its commit is flushed.  Sessions of both kinds side by side:
// neither waits for the other for good, and every row counted is there.
TEST_F(Run_back, Tables_in_the_making_hold_up_no_other_sessions_commit) {
  Expect_ok(*sa_, "CREATE DATABASE busy");
  Expect_ok(*sa_, "USE busy CREATE TABLE rows (id INT NOT NULL PRIMARY KEY)");
  // A stuck server is killed: the sessions' reads then fail.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, killed = false;
  std::thread watchdog([&] {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, 60s, [&] { return done; })) {
      killed = true;
      server_.Signal(SIGKILL);
    }
  });
  std::atomic<bool> stop{false};
  std::atomic<int> inserted{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      auto s = Login("busy");
      if (s == nullptr) return;
      for (int i = 0; !stop; ++i) {
        const Result r = Run_batch_text(*s, "INSERT INTO rows VALUES (" + std::to_string(w * 1000000 + i) + ")");
        if (!r.broken.empty() || !r.errors.empty()) {
          ADD_FAILURE() << r.Describe();
          return;
        }
        inserted++;
      }
    });
  {
    auto maker = Login("busy");
    ASSERT_NE(maker, nullptr);
    for (int t = 0; t < 6 && !killed; ++t) {
      std::string batch = "CREATE TABLE m" + std::to_string(t) + " (a0 INT";
      for (int c = 1; c < 9; ++c) batch += ", a" + std::to_string(c) + " INT";
      batch += ")";
      for (int c = 0; c < 9; ++c)
        batch += " CREATE INDEX i" + std::to_string(c) + " ON m" + std::to_string(t) + " (a" + std::to_string(c) + ")";
      Expect_ok(*maker, batch);
    }
  }
  stop = true;
  for (auto& w : writers) w.join();
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  ASSERT_FALSE(killed) << "stuck; server log:\n" << server_.Err();
  EXPECT_GT(inserted.load(), 0);
  EXPECT_EQ(Value(*sa_, "SELECT COUNT(*) FROM busy..rows"), std::to_string(inserted.load()));
}

// A batch that fails after its CREATE TABLE statements takes their tables
// with it, and its client is told so: on the terminal of a user who runs a
// script, before the batch's error, one line for each table removed, with
// the error that failed the batch; the next batch is told the table does
// not exist.  A table the batch dropped before it made the name again is
// gone with it.  A batch that ran to its end shows only its own output.
TEST_F(Run_back, A_failed_batch_tells_its_client_each_table_it_took_with_it) {
  Expect_ok(*sa_, "CREATE DATABASE shop");
  Expect_ok(*sa_, "USE shop CREATE TABLE emp2 (id INT)");
  const std::string script =
      "CREATE TABLE customers (id INT NOT NULL PRIMARY KEY, name VARCHAR(40))\n"
      "CREATE TABLE orders (id INT NOT NULL PRIMARY KEY, customer INT, INDEX ix_orders (customer))\n"
      "PRINT 'created customers and orders'\n"
      "CREATE INDEX ix_orders ON orders (id)\n"
      "GO\n"
      "DROP TABLE emp2\n"
      "CREATE TABLE emp2 (id INT, name VARCHAR(20))\n"
      "THROW 50000, 'not now', 1\n"
      "GO\n"
      "CREATE TABLE kept (id INT)\n"
      "CREATE INDEX ix_kept ON kept (id)\n"
      "PRINT 'made kept'\n"
      "GO\n"
      "INSERT INTO customers VALUES (1, 'Ann')\n"
      "GO\n";
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/shop.sql", script));
  const std::string duplicate = "Syntax error. Duplicate index name \"ix_orders\" found.";
  const std::string removed = "\" removed, because the batch that created it failed: ";

  // Results and the client's log apart, as a script's run writes them.
  const Client_run run = Client(addr_, {"-d", "shop", root_ + "/shop.sql"});
  EXPECT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(run.out, "created customers and orders\n"
                     "Table \"shop.dbo.customers" + removed + duplicate + "\n"
                     "Table \"shop.dbo.orders" + removed + duplicate + "\n"
                     "Table \"shop.dbo.emp2" + removed + "not now\n"
                     "made kept\n")
      << run.Describe();
  EXPECT_EQ(run.errors, (std::vector<std::string>{duplicate, "not now",
                                                  "Master db: object name \"shop.dbo.customers\" does not exist."}))
      << run.Describe();

  // On one terminal: each table's line comes before the error that
  // removed it.
  Expect_ok(*sa_, "USE shop DROP TABLE kept CREATE TABLE emp2 (id INT)");
  const Client_run both = Shell("quarncli -noconfig -S " + addr_ + " -U sa -d shop shop.sql 2>&1", root_);
  EXPECT_EQ(both.status, 0) << both.Describe();
  size_t at = 0;
  for (const std::string& next :
       {std::string("--- executing batch shop.sql:1 ---"), std::string("created customers and orders"),
        "Table \"shop.dbo.customers" + removed, "Table \"shop.dbo.orders" + removed, "<" + duplicate + ">",
        std::string("return code: -1"), std::string("--- executing batch shop.sql:6 ---")}) {
    const size_t found = both.out.find(next, at);
    ASSERT_NE(found, std::string::npos) << next << "\n" << both.Describe();
    at = found + next.size();
  }

  for (const char* gone : {"customers", "orders", "emp2"})
    EXPECT_EQ(Table_script(*sa_, "shop", gone), "") << gone;
  EXPECT_NE(Table_script(*sa_, "shop", "kept"), "");
}

// Indexes whose names the collation holds equal ([e], [é] and [ê] under
// en_ci_ai) list by their bytes, whatever order they were made in, so a
// copy made by a script or by RESTORE lists them as its source.
TEST_F(Run_back, Indexes_of_names_equal_under_the_collation_keep_their_order) {
  Expect_ok(*sa_, "CREATE DATABASE isrc");
  // Made against the order of the bytes: [ê] first, [e] last.
  Expect_ok(*sa_, "USE isrc CREATE TABLE t (a INT, b INT, c INT, d INT NOT NULL, f INT NOT NULL) "
                  "CREATE INDEX [ê] ON t (a) CREATE INDEX [é] ON t (b) CREATE INDEX [e] ON t (c) "
                  "CREATE UNIQUE INDEX [ü] ON t (d) CREATE UNIQUE INDEX [u] ON t (f)");
  Expect_ok(*sa_, "USE isrc CREATE TABLE t2 (a INT, b INT, INDEX [é] (a), INDEX [E] (b))");
  const std::string source = Dump(*sa_, inst_, "isrc");
  for (const char* order : {"INDEX [e] NONCLUSTERED ([c]),\n\tINDEX [é] NONCLUSTERED ([b]),\n\tINDEX [ê]",
                            "CONSTRAINT [u] UNIQUE NONCLUSTERED ([f]),\n\tCONSTRAINT [ü]",
                            "INDEX [e] NONCLUSTERED ([b]),\n\tINDEX [é]"})
    EXPECT_NE(source.find(order), std::string::npos) << order << "\n" << source;
  std::string shown;
  for (const char* t : {"t", "t2"}) shown += Table_script(*sa_, "isrc", t) + "\nGO\n";
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/dumped.sql", source));
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/shown.sql", shown));
  Expect_ok(*sa_, "BACKUP DATABASE isrc TO DISK = 'isrc.bak'");

  struct Path {
    const char* name;
    const char* database;
    std::string batch;   // through the client library
    std::string script;  // then the client with this file, or ""
  } const paths[] = {
      {"DUMP run back", "idump", "CREATE DATABASE idump", root_ + "/dumped.sql"},
      {"SHOW SQL run back", "ishow", "CREATE DATABASE ishow", root_ + "/shown.sql"},
      {"RESTORE under another name", "irest", "RESTORE DATABASE irest FROM DISK = 'isrc.bak' WITH REPLACE", ""},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    Expect_ok(*sa_, p.batch);
    if (!p.script.empty()) {
      const Client_run r = Client(addr_, {"-d", p.database, p.script});
      EXPECT_EQ(r.status, 0) << r.Describe();
      EXPECT_EQ(r.errors, std::vector<std::string>{}) << r.Describe();
    }
    EXPECT_EQ(Dump(*sa_, inst_, p.database), Replaced(source, "[isrc]", std::string("[") + p.database + "]"));
  }
}

// A script run back on an instance installed with another default
// collation keeps every column's collation: the source's default is
// written too.  The copy's UNIQUE key refuses 'A' beside 'a' as the
// source's does, and the two instances dump the database alike.
TEST_F(Run_back, A_script_keeps_every_collation_on_an_instance_of_another_default) {
  Expect_ok(*sa_, "CREATE DATABASE csrc");
  Expect_ok(*sa_, "USE csrc CREATE TABLE t (k INT NOT NULL PRIMARY KEY, s VARCHAR(10) NOT NULL UNIQUE, "
                  "c CHAR(4) NULL, f VARCHAR(10) COLLATE fr_cs_as NULL, n INT NULL)");
  const std::string source = Dump(*sa_, inst_, "csrc");
  // The column's line of a script, from its type on.
  auto column = [](const std::string& script, const std::string& name) {
    const size_t at = script.find("\t[" + name + "] ");
    if (at == std::string::npos) return std::string("no column ") + name;
    const size_t from = script.find_first_not_of(' ', at + name.size() + 4);
    return script.substr(from, script.find('\n', at) - from);
  };
  struct Column {
    const char* name;
    const char* dumped;  // from the type on
  } const columns[] = {
      {"s", "VARCHAR(10)          COLLATE en_ci_ai NOT NULL,"},
      {"c", "CHAR(4)              COLLATE en_ci_ai NULL,"},
      {"f", "VARCHAR(10)          COLLATE fr_cs_as NULL,"},
      {"n", "INT                  NULL,"},
  };
  for (const Column& c : columns) EXPECT_EQ(column(source, c.name), c.dumped) << source;
  // SHOW keeps its own form: no COLLATE for the default.
  EXPECT_EQ(column(Table_script(*sa_, "csrc", "t"), "s"), "VARCHAR(10)          NOT NULL,");
  Expect_ok(*sa_, "BACKUP DATABASE csrc TO DISK = 'csrc.bak'");
  auto refuses_A_beside_a = [](quarnlib::Session& s, const std::string& db) {
    Expect_ok(s, "USE " + db + " INSERT INTO t VALUES (1, 'a', 'x', 'f', 1)");
    const Result r = Run_batch_text(s, "USE " + db + " INSERT INTO t VALUES (2, 'A', 'y', 'F', 2)");
    EXPECT_TRUE(r.broken.empty()) << r.Describe();
    EXPECT_EQ(r.errors.size(), 1u) << r.Describe();
    if (!r.errors.empty()) {
      EXPECT_NE(r.errors[0].String().find("Duplicate key"), std::string::npos) << r.Describe();
    }
  };
  refuses_A_beside_a(*sa_, "csrc");

  Fresh_instance fresh;
  auto there = Start_fresh(fresh, "fr_cs_as");
  ASSERT_NE(there, nullptr);
  ASSERT_FALSE(platform::Write_whole_file(fresh.root + "/csrc.sql", source));
  ASSERT_FALSE(platform::Write_whole_file(fresh.dir + "/dumpdir/csrc.bak", File(inst_ + "/dumpdir/csrc.bak")));
  struct Path {
    const char* name;
    const char* database;
    std::string batch;
    bool script;  // then the DUMP script through the client
  } const paths[] = {
      {"DUMP run back", "csrc", "CREATE DATABASE csrc", true},
      {"RESTORE", "crest", "RESTORE DATABASE crest FROM DISK = 'csrc.bak' WITH REPLACE", false},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    Expect_ok(*there, p.batch);
    if (p.script) {
      const Client_run r = Client(fresh.addr, {"-d", p.database, fresh.root + "/csrc.sql"});
      EXPECT_EQ(r.status, 0) << r.Describe();
      EXPECT_EQ(r.errors, std::vector<std::string>{}) << r.Describe();
    }
    EXPECT_EQ(Dump(*there, fresh.dir, p.database), Replaced(source, "[csrc]", std::string("[") + p.database + "]"));
    refuses_A_beside_a(*there, p.database);
  }
  Stop_fresh(fresh, there);
}

// The README's own steps, as written: its first session on the demo
// instance, then its copy of the definitions onto the instance of one's
// own.  Where its commands name the demo instance (127.0.0.1:7777,
// build/demo) and the other one (127.0.0.1:7801), the test's instances
// stand in.
std::string Readme() {
  const std::string tests = Quarn_test_data_dir();  // <source>/quarn_server/tests
  auto [text, err] = platform::Read_whole_file(tests.substr(0, tests.rfind('/', tests.rfind('/') - 1)) + "/README.md");
  return err ? "" : text;
}

// The indented blocks under a "## " heading, each without its indent.
std::vector<std::string> Blocks(const std::string& readme, const std::string& heading, size_t indent = 4) {
  std::vector<std::string> out;
  size_t at = readme.find("\n## " + heading + "\n");
  if (at == std::string::npos) return out;
  at = readme.find('\n', at + 1) + 1;
  const std::string pad(indent, ' ');
  std::string block;
  bool in_block = false;
  while (at < readme.size() && readme.compare(at, 3, "## ") != 0) {
    const size_t lf = std::min(readme.find('\n', at), readme.size());
    const std::string line = readme.substr(at, lf - at);
    at = lf + 1;
    if (line.starts_with(pad) && line.compare(indent, 1, " ") != 0) {
      block += line.substr(indent) + "\n";
      in_block = true;
    } else if (line.empty() && in_block) {
      block += "\n";
    } else if (in_block) {
      while (block.ends_with("\n\n")) block.pop_back();
      out.push_back(block);
      block.clear();
      in_block = false;
    }
  }
  if (in_block) out.push_back(block);
  return out;
}

TEST_F(Run_back, The_readme_steps_work_as_written) {
  const std::string readme = Readme();
  const std::vector<std::string> first = Blocks(readme, "A first session");
  const std::vector<std::string> shown_error = Blocks(readme, "A first session", 6);
  const std::vector<std::string> copy = Blocks(readme, "Copying definitions to another instance");
  ASSERT_GE(first.size(), 1u);
  ASSERT_EQ(shown_error.size(), 1u);
  ASSERT_EQ(copy.size(), 2u);
  Fresh_instance fresh;
  auto there = Start_fresh(fresh);
  ASSERT_NE(there, nullptr);
  // The demo instance keeps sa's password in a file of its own.
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/sa_password", std::string(PASSWORD) + "\n"));
  auto on_old = [&](std::string lines) {
    return Replaced(Replaced(lines, "127.0.0.1:7777", addr_), "build/demo", inst_);
  };
  const std::string cwd = root_;

  // The first session: every batch but the last runs; the last shows the
  // error as the README does.
  const Client_run session = Shell(on_old(first[0]), cwd);
  EXPECT_EQ(session.status, 0) << first[0] << session.Describe();
  EXPECT_EQ(session.errors, std::vector<std::string>{"Arithmetic error. INT division by 0."}) << session.Describe();
  for (const char* row : {"         11|mug                           |         NULL|",
                          "          2|ink                           |        -4.25|"})
    EXPECT_NE(session.out.find(row), std::string::npos) << row << session.Describe();
  size_t at = 0;
  for (size_t from = 0; from < shown_error[0].size();) {
    const size_t lf = shown_error[0].find('\n', from);
    const std::string line = shown_error[0].substr(from, lf - from);
    from = lf + 1;
    at = session.err.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << session.err;
    if (at == std::string::npos) break;
  }

  // The copy: a login and a user of shop with a permission come along.
  Expect_ok(*sa_, "CREATE LOGIN clerk WITH PASSWORD = 'Clerk-secret#1', DEFAULT_DATABASE = shop");
  Expect_ok(*sa_, "USE shop CREATE USER clerk FOR LOGIN clerk CREATE ROLE staff ALTER ROLE staff ADD MEMBER clerk");
  Expect_ok(*sa_, "USE shop GRANT SELECT, INSERT ON items TO staff");
  const Client_run dumped = Shell(on_old(copy[0]), cwd);
  EXPECT_EQ(dumped.status, 0) << copy[0] << dumped.Describe();
  EXPECT_EQ(dumped.errors, std::vector<std::string>{}) << dumped.Describe();
  const Client_run ran = Shell(Replaced(copy[1], "127.0.0.1:7801", fresh.addr), cwd);
  EXPECT_EQ(ran.status, 0) << copy[1] << ran.Describe();
  EXPECT_EQ(ran.errors, std::vector<std::string>{}) << ran.Describe();
  EXPECT_EQ(Dump(*there, fresh.dir, "shop"), Dump(*sa_, inst_, "shop"));
  EXPECT_EQ(Login_value(*there, "clerk", "{{.default_database_name}} {{.disabled}}"), "shop true");
  Stop_fresh(fresh, there);
}

}  // namespace

// The files that statements name, through the real server and client:
// links on the path and at the name, a directory of the path swapped for a
// link while statements run, the messages' texts, exports that read back
// exactly, code pages by their WHATWG labels, a server killed in the middle
// of an export, a DUMP LOGINS script run back by quarncli, names that hold
// no regular file, and what a server run as root may reach.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/anchored_files.h"
#include "platform/files.h"
#include "platform/test_special_files.h"
#include "platform/test_swapper.h"
#include "quarn/sprintf.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

using quarn_test::Swapper;

class Server_files : public quarn_server_test::Sql_server_test {
 protected:
  // The server started, sa logged in, and a database made.
  std::unique_ptr<quarnlib::Session> Start_with_database(Server_process& p, const std::string& db) {
    Start(p);
    auto s = Login();
    if (s != nullptr) Expect_ok(*s, "CREATE DATABASE " + db);
    return s;
  }
  // fdb with fdb..tv (texts, empty) and fdb..t3 (1, 2, 3).
  static void Make_tables(quarnlib::Session& s) {
    Expect_ok(s, "CREATE TABLE fdb..tv (v VARCHAR(200)); CREATE TABLE fdb..t3 (a INT)");
    Expect_ok(s, "INSERT INTO fdb..t3 VALUES (1), (2), (3)");
  }
  std::unique_ptr<quarnlib::Session> Start_with_tables(Server_process& p) {
    auto s = Start_with_database(p, "fdb");
    if (s != nullptr) Make_tables(*s);
    return s;
  }
  std::string P(const std::string& rel) const { return inst_ + "/" + rel; }
  std::string Canonical_inst() const { return platform::Canonical_path(inst_).first; }
  // "" for a batch that succeeded, else "<message name>: <text>".
  static std::string Outcome(const Result& r) {
    if (!r.broken.empty()) return "broken: " + r.broken;
    if (r.errors.empty()) return "";
    return r.errors[0].Message() + ": " + r.errors[0].Text();
  }
  std::string Run(quarnlib::Session& s, const std::string& text) { return Outcome(Run_batch_text(s, text)); }
  // The rows of one query, each row's values joined by "|".
  std::vector<std::string> Rows(quarnlib::Session& s, const std::string& query) {
    const Result r = Run_batch_text(s, query);
    EXPECT_EQ(Outcome(r), "") << query;
    std::vector<std::string> out;
    if (r.sets.size() != 1) return out;
    for (const auto& row : r.sets[0]) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i];
      out.push_back(line);
    }
    return out;
  }
  // A statement that names a file, run again and again while two names of
  // its area's directory are swapped.
  struct Swapped_statement {
    std::string text;
    const char* area;
    int tries;
  };
  // Runs the statement while `a` and `b` (names in its area) are swapped,
  // and prints how often it was done and refused with each of `refusals`
  // (prefixes of the outcome).  Returns the first other outcome, "" when
  // there was none.
  std::string Run_while_swapped(quarnlib::Session& s, const Swapped_statement& st, const std::string& a,
                                const std::string& b, const std::vector<std::string>& refusals) {
    int done = 0, others = 0;
    std::vector<int> refused(refusals.size(), 0);
    std::string other;
    Swapper swap(P(st.area) + "/" + a, P(st.area) + "/" + b);
    for (int i = 0; i < st.tries; ++i) {
      const std::string got = Run(s, st.text);
      size_t k = 0;
      while (k < refusals.size() && got.substr(0, refusals[k].size()) != refusals[k]) ++k;
      if (got.empty()) {
        ++done;
      } else if (k < refusals.size()) {
        ++refused[k];
      } else if (others++ == 0) {
        other = got;
      }
    }
    std::string counts;
    for (size_t k = 0; k < refusals.size(); ++k)
      counts += ", " + std::to_string(refused[k]) + " refused (" + refusals[k].substr(0, 22) + ")";
    std::printf("%s: %d done%s, %d otherwise, %llu swaps\n", st.text.c_str(), done, counts.c_str(), others,
                static_cast<unsigned long long>(swap.Swaps()));
    return other;
  }
  // Entries of the directory named like the files being written.
  std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : platform::List_directory(dir).first)
      if (platform::Is_replacing_temporary_name(n)) out.push_back(n);
    return out;
  }
};

// Links at the name and on the path, and what the messages say; a name as
// long as the file system takes is written.
TEST_F(Server_files, Links_names_and_messages) {
  Server_process p;
  auto s = Start_with_tables(p);
  ASSERT_NE(s, nullptr);
  const std::string outside = root_ + "/outside";
  ASSERT_FALSE(platform::Make_directory(outside, 0700));
  ASSERT_FALSE(platform::Write_whole_file(outside + "/target.txt", "outside\n"));
  ASSERT_FALSE(platform::Make_symlink("/etc/passwd", P("bulkdir/lnk_passwd")));
  ASSERT_FALSE(platform::Make_symlink("../master.db", P("bulkdir/lnk_master")));
  ASSERT_FALSE(platform::Make_symlink("../data", P("bulkdir/lnk_data")));
  ASSERT_FALSE(platform::Make_symlink(outside + "/target.txt", P("bulkdir/exist_sym.txt")));
  ASSERT_FALSE(platform::Make_symlink("../version", P("dumpdir/lnk_version")));
  ASSERT_FALSE(platform::Make_symlink(outside + "/target.txt", P("dumpdir/lnk_out")));
  ASSERT_FALSE(platform::Make_symlink("../version", P("dumpdir/lnk_backup")));
  const std::string inst = Canonical_inst();
  const std::string n250(250, 'n'), n255(255, 'm'), n256(256, 'k');
  struct Case {
    std::string text;
    std::string outcome;  // a prefix of Outcome(); "" for success
  } cases[] = {
      // A file read through a link at its name: refused, and said so.
      {"BULK INSERT fdb..tv FROM 'lnk_passwd' WITH (KEEPNULLS)",
       "ERROR_FILEPATH: Path error: symbolic link, not followed: bulkdir/lnk_passwd"},
      {"RESTORE DATABASE rdb FROM DISK = 'lnk_out'",
       "ERROR_FILEPATH: Path error: symbolic link, not followed: dumpdir/lnk_out"},
      // A link into the server's files names the directory refused.
      {"BULK INSERT fdb..tv FROM 'lnk_master' WITH (KEEPNULLS)",
       "ERROR_SERVER_DIRECTORY: Invalid path: \"" + inst + "\" directory is reserved"},
      {"RESTORE DATABASE rdb FROM DISK = 'lnk_version'",
       "ERROR_SERVER_DIRECTORY: Invalid path: \"" + inst + "\" directory is reserved"},
      {"BULK INSERT fdb..tv FROM 'lnk_data/x' WITH (KEEPNULLS)",
       "ERROR_SERVER_DIRECTORY: Invalid path: \"" + inst + "/data\" directory is reserved"},
      {"BULK EXPORT fdb..t3 TO 'lnk_data/x.txt'",
       "ERROR_SERVER_DIRECTORY: Invalid path: \"" + inst + "/data\" directory is reserved"},
      {"BULK EXPORT fdb..t3 TO 'lnk_data/missing/x.txt'",
       "ERROR_SERVER_DIRECTORY: Invalid path: \"" + inst + "/data\" directory is reserved"},
      // A written file replaces a link at its name, not what it leads to.
      {"BULK EXPORT fdb..t3 TO 'exist_sym.txt'", ""},
      {"DUMP PARAMETERS TO 'lnk_version'", ""},
      {"BACKUP DATABASE fdb TO DISK = 'lnk_backup'", ""},
      // The system's reason comes first: the 50-byte cut keeps it.
      {"BULK INSERT fdb..tv FROM 'nosuch.txt' WITH (KEEPNULLS)",
       "ERROR_FILE_OPEN_FAILED: No such file or directory: open /"},
      {"BULK EXPORT fdb..t3 TO 'nodir/x.txt'", "ERROR_BULK_EXPORT_IO_ERROR: BULK EXPORT error: No such file or directory: "},
      {"DUMP PARAMETERS TO 'nodir/x.sql'", "ERROR_DUMP_IO_ERROR: DUMP error: No such file or directory: "},
      {"BACKUP DATABASE fdb TO DISK = 'nodir/x.bak'", "ERROR_BACKUP_IO_ERROR: BACKUP error: No such file or directory: "},
      {"RESTORE DATABASE rdb FROM DISK = 'nosuch.bak'", "ERROR_RESTORE_IO_ERROR: RESTORE error No such file or directory: open /"},
      // Any name the file system takes.
      {"BULK EXPORT fdb..t3 TO '" + n250 + "'", ""},
      {"DUMP PARAMETERS TO '" + n255 + "'", ""},
      {"BACKUP DATABASE fdb TO DISK = '" + n255 + "'", ""},
            // A name the file system does not take is refused before any row
      // is written.
      {"BULK EXPORT fdb..t3 TO '" + n256 + "'", "ERROR_BULK_EXPORT_IO_ERROR: BULK EXPORT error: File name too long: create "},
  };
  for (const Case& c : cases) {
    const std::string got = Run(*s, c.text);
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.text.substr(0, 80) << "\n" << got;
    if (c.outcome.empty()) {
      EXPECT_EQ(got, "") << c.text.substr(0, 80);
    }
  }
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM fdb..tv"), std::vector<std::string>{"0"});
  EXPECT_EQ(platform::Stat_kind(P("bulkdir/exist_sym.txt"), false).first, platform::File_kind::REGULAR);
  EXPECT_EQ(platform::Read_whole_file(P("bulkdir/exist_sym.txt")).first, "1\n2\n3\n");
  EXPECT_EQ(platform::Read_whole_file(outside + "/target.txt").first, "outside\n");
  EXPECT_EQ(platform::Read_whole_file(P("version")).first.substr(0, 3), "0.7");
  for (const char* replaced : {"dumpdir/lnk_version", "dumpdir/lnk_backup"})
    EXPECT_EQ(platform::Stat_kind(P(replaced), false).first, platform::File_kind::REGULAR) << replaced;
  EXPECT_EQ(platform::Read_whole_file(P("bulkdir/" + n250)).first, "1\n2\n3\n");
  EXPECT_EQ(platform::Stat_kind(P("dumpdir/" + n255), false).first, platform::File_kind::REGULAR);
  EXPECT_EQ(Temporaries(P("bulkdir")), std::vector<std::string>{});
  EXPECT_EQ(Temporaries(P("dumpdir")), std::vector<std::string>{});
  s.reset();
  Stop(p);
}

// The statements that name a file, with "@" for the name.
struct Named_file_statement {
  std::string text;
  const char* area;     // where a relative name lies
  std::string failure;  // the prefix of its failure to open or write
};

std::string With_name(const std::string& text, const std::string& name) {
  return text.substr(0, text.find('@')) + name + text.substr(text.find('@') + 1);
}

// A directory, a device, a FIFO or a socket at the name: a statement that
// writes is refused before it reads a row (the export's first row would
// divide by zero) and leaves the same object there; one that reads says it
// is not a regular file and opens nothing (a FIFO without a writer would
// make it wait).  Each under its own message of a failed write or open.
TEST_F(Server_files, Only_a_regular_file_is_read_or_replaced) {
  Server_process p;
  auto s = Start_with_tables(p);
  ASSERT_NE(s, nullptr);
  const std::string export_text = "BULK EXPORT SELECT 1 / (a - a) FROM fdb..t3 TO '@'";
  // The query does run when the file can be written.
  const std::string divided = Run(*s, With_name(export_text, "plain.txt"));
  ASSERT_NE(divided, "");
  ASSERT_EQ(divided.find("ERROR_BULK_EXPORT_IO_ERROR"), std::string::npos) << divided;
  const std::vector<Named_file_statement> writes = {
      {export_text, "bulkdir", "ERROR_BULK_EXPORT_IO_ERROR: BULK EXPORT error: "},
      {"DUMP PARAMETERS TO '@'", "dumpdir", "ERROR_DUMP_IO_ERROR: DUMP error: "},
      {"DUMP LOGINS TO '@'", "dumpdir", "ERROR_DUMP_IO_ERROR: DUMP error: "},
      {"DUMP DATABASE fdb WITH DDL_ONLY TO '@'", "dumpdir", "ERROR_DUMP_IO_ERROR: DUMP error: "},
      {"BACKUP DATABASE fdb TO DISK = '@'", "dumpdir", "ERROR_BACKUP_IO_ERROR: BACKUP error: "},
  };
  const std::vector<Named_file_statement> reads = {
      {"BULK INSERT fdb..tv FROM '@' WITH (KEEPNULLS)", "bulkdir", "ERROR_FILE_OPEN_FAILED: "},
      {"RESTORE DATABASE rdb FROM DISK = '@'", "dumpdir", "ERROR_RESTORE_IO_ERROR: RESTORE error "},
  };
  quarn_test::Open_watch bulk_opened(P("bulkdir")), dump_opened(P("dumpdir"));
  ASSERT_TRUE(bulk_opened.Ok() && dump_opened.Ok());
  std::vector<std::string> names;
  for (const quarn_test::Special_kind& k : quarn_test::Special_kinds()) {
    if (k.needs_root && ::geteuid() != 0) {
      std::printf("not root: no %s is made\n", k.text);
      continue;
    }
    const std::string name = std::string("k_") + k.text;
    names.push_back(name);
    for (const char* area : {"bulkdir", "dumpdir"})
      ASSERT_TRUE(quarn_test::Make_special(k, P(area) + "/" + name)) << k.text;
    for (const auto& [statements, refusal] :
         {std::pair(&writes, std::string(k.text) + " at the name, not replaced: "),
          std::pair(&reads, "not a regular file (" + std::string(k.text) + "): ")}) {
      for (const Named_file_statement& st : *statements) {
        const std::string text = With_name(st.text, name);
        const std::string at = P(st.area) + "/" + name;
        const quarn_test::Entry before = quarn_test::Entry_at(at);
        const std::string got = Run(*s, text);
        EXPECT_EQ(got.substr(0, st.failure.size() + refusal.size()), st.failure + refusal) << text << "\n" << got;
        EXPECT_EQ(quarn_test::Entry_at(at), before) << text;
      }
    }
  }
  for (quarn_test::Open_watch* w : {&bulk_opened, &dump_opened})
    for (const std::string& opened : w->Opened())
      EXPECT_EQ(std::find(names.begin(), names.end(), opened), names.end()) << opened << " was opened";
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM fdb..tv"), std::vector<std::string>{"0"});
  EXPECT_EQ(Temporaries(P("bulkdir")), std::vector<std::string>{});
  EXPECT_EQ(Temporaries(P("dumpdir")), std::vector<std::string>{});
  s.reset();
  Stop(p);
}

// A server run as root reaches the files of its instance's bulkdir and
// dumpdir alone, by any name and whatever the parameters say; the same
// statements reach the host's files (a stand-in /etc of the test's own)
// when it runs as an unprivileged account.
TEST_F(Server_files, As_root_only_the_instance_bulk_and_dump_directories_are_reached) {
  const bool root = ::geteuid() == 0;
  const std::string etc = root_ + "/etc";
  ASSERT_FALSE(platform::Make_directory(etc, 0755));
  const std::string passwd = "root:x:0:0:root:/root:/bin/bash\n", shadow = "root:*:19000:0:99999:7:::\n";
  ASSERT_FALSE(platform::Write_whole_file(etc + "/passwd", passwd, 0644));
  ASSERT_FALSE(platform::Write_whole_file(etc + "/shadow", shadow, 0640));
  ASSERT_FALSE(platform::Make_symlink(etc, P("bulkdir/etc_link")));
  for (const char* area : {"bulkdir", "dumpdir"}) ASSERT_FALSE(platform::Make_directory(P(area) + "/sub", 0700));
  struct Case {
    std::string text;
    std::string path;  // as the refusal as root names it; "" when it is inside
  };
  const std::string dump_sub = P("dumpdir/sub");
  const Case cases[] = {
      {"BULK EXPORT SELECT a FROM fdb..t3 TO '" + etc + "/passwd'", etc + "/passwd"},
      {"DUMP PARAMETERS TO '" + etc + "/passwd'", etc + "/passwd"},
      {"DUMP LOGINS TO '" + etc + "/passwd'", etc + "/passwd"},
      {"DUMP DATABASE fdb WITH DDL_ONLY TO '" + etc + "/passwd'", etc + "/passwd"},
      {"BACKUP DATABASE fdb TO DISK = '" + etc + "/passwd'", etc + "/passwd"},
      {"RESTORE DATABASE rdb FROM DISK = '" + etc + "/passwd' WITH REPLACE", etc + "/passwd"},
      {"BULK INSERT fdb..tv FROM '" + etc + "/shadow' WITH (KEEPNULLS)", etc + "/shadow"},
      {"BULK INSERT fdb..tv FROM 'etc_link/shadow' WITH (KEEPNULLS)", "bulkdir/etc_link/shadow"},
      {"BACKUP DATABASE fdb TO DISK = '../bulkdir/etc_link/passwd'", "bulkdir/etc_link/passwd"},
      // sa points a parameter at it: relative names lead there, and are
      // refused all the same.
      {"ALTER SERVER PARAMETER SET server_bulk_dir = '" + etc + "'", ""},
      {"BULK INSERT fdb..tv FROM 'shadow' WITH (KEEPNULLS)", etc + "/shadow"},
      {"ALTER SERVER PARAMETER SET server_bulk_dir = 'bulkdir'", ""},
      // The instance's own directories, by any name, and beneath them.
      {"BULK EXPORT SELECT a FROM fdb..t3 TO 'sub/t3.txt'", ""},
      {"BULK INSERT fdb..tv FROM 'sub/t3.txt' WITH (KEEPNULLS)", ""},
      {"BULK EXPORT SELECT a FROM fdb..t3 TO '" + dump_sub + "/t3.txt'", ""},
      {"DUMP PARAMETERS TO '" + dump_sub + "/p.sql'", ""},
      {"BACKUP DATABASE fdb TO DISK = 'sub/f.bak'", ""},
      {"RESTORE DATABASE rdb FROM DISK = 'sub/f.bak' WITH REPLACE", ""},
  };
  const std::string way_out =
      "\". Run the server as an unprivileged account (quarnctl -account, or an instance directory owned by that "
      "account) to reach it.";
  auto run_all = [&](quarnlib::Session& s, bool as_root) {
    for (const Case& c : cases) {
      const std::string want =
          as_root && !c.path.empty()
              ? "ERROR_FILEPATH: Path error: run as root, outside bulkdir and dumpdir. File \"" + c.path + way_out
              : "";
      EXPECT_EQ(Run(s, c.text), want) << (as_root ? "as root: " : "unprivileged: ") << c.text;
    }
  };
  if (root) {
    Server_process p;
    auto s = Start_with_tables(p);
    ASSERT_NE(s, nullptr);
    const quarn_test::Entry passwd_at = quarn_test::Entry_at(etc + "/passwd");
    run_all(*s, true);
    EXPECT_EQ(platform::Read_whole_file(etc + "/passwd").first, passwd);
    EXPECT_EQ(quarn_test::Entry_at(etc + "/passwd"), passwd_at);
    EXPECT_EQ(platform::Read_whole_file(etc + "/shadow").first, shadow);
    EXPECT_EQ(Rows(*s, "SELECT v FROM fdb..tv ORDER BY v"), (std::vector<std::string>{"1", "2", "3"}));
    Expect_ok(*s, "DELETE FROM fdb..tv");
    s.reset();
    Stop(p);
    EXPECT_NE(p.Err().find("the server runs as root: BULK INSERT, BULK EXPORT, DUMP, BACKUP and RESTORE reach only "
                           "the files of bulkdir and dumpdir."),
              std::string::npos)
        << p.Err();
  } else {
    std::printf("not root: the rule for a server run as root is not tried\n");
  }

  // Unprivileged: root hands the instance and the stand-in /etc to nobody.
  Server_process p;
  if (root) {
    if (platform::Stat_kind("/usr/bin/setpriv", true).first != platform::File_kind::REGULAR) GTEST_SKIP() << "no setpriv to run the server as another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    for (const std::string& top : {inst_, etc}) {
      ASSERT_EQ(::chown(top.c_str(), nobody, nobody), 0) << top;
      for (const auto& e : std::filesystem::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();
    }
    // nobody must reach the program where the tree was built.
    const pid_t probe = ::fork();
    if (probe == 0) ::_exit(::setuid(nobody) == 0 && ::access(quarn_server_test::Server_binary().c_str(), X_OK) == 0 ? 0 : 1);
    int st = 0;
    ASSERT_EQ(::waitpid(probe, &st, 0), probe);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) GTEST_SKIP() << "nobody cannot run the server";
    p.Start({"--reuid=65534", "--regid=65534", "--clear-groups", quarn_server_test::Server_binary(), "-dir", inst_}, {},
            "/usr/bin/setpriv");
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  } else {
    Start(p);
  }
  auto s = Login();
  ASSERT_NE(s, nullptr);
  if (!root) {
    Expect_ok(*s, "CREATE DATABASE fdb");
    Make_tables(*s);
  }
  run_all(*s, false);
  // The last write, the archive, replaced the account file; RESTORE read
  // it, BULK INSERT read the shadow file by its three names.
  EXPECT_EQ(platform::Read_whole_file(etc + "/passwd").first.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM fdb..tv WHERE v = 'root:*:19000:0:99999:7:::'"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM rdb..t3"), std::vector<std::string>{"3"});
  s.reset();
  Stop(p);
  EXPECT_EQ(p.Err().find("the server runs as root"), std::string::npos) << p.Err();
}

// bulkdir/realdir and dumpdir/realdir are swapped for links to the
// instance directory while every statement that names a file runs on
// "realdir/version": none reads or replaces the instance's version file,
// and the server starts again afterwards.
TEST_F(Server_files, A_directory_swapped_for_a_link_never_redirects_a_statement) {
  // Tries per statement: the resolver's own test carries 1,000 a kind;
  // through the server, a few hundred batches keep the test short.
  constexpr int FAST_TRIES = 200, BACKUP_TRIES = 40, RESTORE_TRIES = 20;
  Server_process p;
  auto s = Start_with_database(p, "fdb");
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE TABLE fdb..tv (v VARCHAR(200)); CREATE TABLE fdb..k (a INT)");
  Expect_ok(*s, "INSERT INTO fdb..k VALUES (1), (2)");
  const std::string version = platform::Read_whole_file(P("version")).first;
  const platform::File_id version_id = platform::Identity_of_path(P("version")).first;
  for (const char* area : {"bulkdir", "dumpdir"}) {
    ASSERT_FALSE(platform::Make_directory(P(area) + "/realdir", 0700));
    ASSERT_FALSE(platform::Write_whole_file(P(area) + "/realdir/version", "decoy\n"));
    ASSERT_FALSE(platform::Make_symlink("..", P(area) + "/swap"));
  }
  const std::string refused = "ERROR_SERVER_DIRECTORY: Invalid path: \"" + Canonical_inst() + "\" directory";
  // The swapper won the race at the same element again and again.
  const std::string changing = "ERROR_FILEPATH: Path error: kept changing while it was resolved: ";
  const Swapped_statement statements[] = {
      {"BULK INSERT fdb..tv FROM 'realdir/version' WITH (KEEPNULLS)", "bulkdir", FAST_TRIES},
      {"BULK EXPORT SELECT 'PWNED' AS x TO 'realdir/version'", "bulkdir", FAST_TRIES},
      {"DUMP PARAMETERS TO 'realdir/version'", "dumpdir", FAST_TRIES},
      {"BACKUP DATABASE fdb TO DISK = 'realdir/version'", "dumpdir", BACKUP_TRIES},
      // Reads the archive the backups left in the real directory.
      {"RESTORE DATABASE rdb FROM DISK = 'realdir/version' WITH REPLACE", "dumpdir", RESTORE_TRIES},
  };
  for (const Swapped_statement& st : statements) {
    EXPECT_EQ(Run_while_swapped(*s, st, "realdir", "swap", {refused, changing}), "") << st.text;
    ASSERT_EQ(platform::Read_whole_file(P("version")).first, version) << st.text;
    ASSERT_EQ(platform::Identity_of_path(P("version")).first, version_id) << st.text;
    if (st.text.rfind("BULK INSERT", 0) == 0) {
      // Only the decoy was ever loaded.
      EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM fdb..tv WHERE v <> 'decoy'"), std::vector<std::string>{"0"});
    }
  }
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM rdb..k"), std::vector<std::string>{"2"});
  s.reset();
  Stop(p);
  Server_process again;
  Start(again);
  Stop(again);
}

// The name of a file to read swapped between the file and a link to the
// instance's version file while BULK INSERT and RESTORE read it: each reads
// the file or is refused, as a link into the instance directory or as a
// link at the name (one put there between the check and the open too).
TEST_F(Server_files, A_link_swapped_in_at_the_name_is_never_read_through) {
  constexpr int INSERT_TRIES = 300, RESTORE_TRIES = 30;
  Server_process p;
  auto s = Start_with_database(p, "fdb");
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE TABLE fdb..tv (v VARCHAR(200)); CREATE TABLE fdb..k (a INT)");
  Expect_ok(*s, "INSERT INTO fdb..k VALUES (1), (2)");
  Expect_ok(*s, "BACKUP DATABASE fdb TO DISK = 'f'");
  ASSERT_FALSE(platform::Write_whole_file(P("bulkdir/f"), "decoy\n"));
  for (const char* area : {"bulkdir", "dumpdir"}) ASSERT_FALSE(platform::Make_symlink("../version", P(area) + "/lnk"));
  const std::string version = platform::Read_whole_file(P("version")).first;
  const std::string reserved = "ERROR_SERVER_DIRECTORY: Invalid path: \"" + Canonical_inst() + "\" directory";
  const Swapped_statement statements[] = {
      {"BULK INSERT fdb..tv FROM 'f' WITH (KEEPNULLS)", "bulkdir", INSERT_TRIES},
      {"RESTORE DATABASE rdb FROM DISK = 'f' WITH REPLACE", "dumpdir", RESTORE_TRIES},
  };
  for (const Swapped_statement& st : statements) {
    const std::string link = "ERROR_FILEPATH: Path error: symbolic link, not followed: "s + st.area + "/f";
    EXPECT_EQ(Run_while_swapped(*s, st, "f", "lnk", {reserved, link}), "") << st.text;
  }
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM fdb..tv WHERE v <> 'decoy'"), std::vector<std::string>{"0"});
  EXPECT_EQ(platform::Read_whole_file(P("version")).first, version);
  s.reset();
  Stop(p);
}

// Every value either comes back from export and import exactly, or the
// export is refused naming its row and column.
TEST_F(Server_files, Exports_read_back_exactly_or_are_refused) {
  Server_process p;
  auto s = Start_with_database(p, "fdb");
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE TABLE fdb..src (id INT, a VARCHAR(50), b VARCHAR(50));"
                "CREATE TABLE fdb..dst (id INT, a VARCHAR(50), b VARCHAR(50))");
  struct Case {
    std::string a, b;     // SQL expressions
    std::string options;  // the terminators, for both statements
    std::string refusal;  // a prefix of the export's outcome; "" for a round trip
  } cases[] = {
      {"'x'", "'abc' + CHAR(13)", "",
       "ERROR_BULK_EXPORT_FIELD_CONTAINS_ROWTERMINATOR: BULK EXPORT failed because a text field contains the row "
       "terminator characters. Row 2, column \"b\"."},
      {"'x'", "CHAR(13)", "", "ERROR_BULK_EXPORT_FIELD_CONTAINS_ROWTERMINATOR: "},
      {"'x'", "'abc' + CHAR(13)", "ROWTERMINATOR = '\\r\\n'", "ERROR_BULK_EXPORT_FIELD_CONTAINS_ROWTERMINATOR: "},
      {"'x'", "'a|' + CHAR(13) + CHAR(10) + 'b'", "ROWTERMINATOR = '|\\n'",
       "ERROR_BULK_EXPORT_FIELD_CONTAINS_ROWTERMINATOR: BULK EXPORT failed because a text field contains the row "
       "terminator characters. Row 2, column \"b\"."},
      {"'x|'", "'x|'", "FIELDTERMINATOR = '||'",
       "ERROR_BULK_EXPORT_FIELD_CONTAINS_FIELDTERMINATOR: BULK EXPORT failed because a text field contains the field "
       "terminator characters. Row 2, column \"a\"."},
      {"'a,b'", "'x'", "FIELDTERMINATOR = ','", "ERROR_BULK_EXPORT_FIELD_CONTAINS_FIELDTERMINATOR: "},
      {"CHAR(0)", "'x'", "",
       "ERROR_BULK_EXPORT_IO_ERROR: BULK EXPORT error: a text of the one byte 0x00 reads back empty. Row 2, column "
       "\"a\"."},
      {"'x'", "CHAR(8491)", "",  // the angstrom sign, whose NFC is U+00C5
       "ERROR_BULK_EXPORT_IO_ERROR: BULK EXPORT error: a text not in NFC reads back in NFC. Row 2, column \"b\"."},
      {"'x'", "'y'", "FIELDTERMINATOR = '\\n'",
       "ERROR_BULK_EXPORT_IO_ERROR: BULK EXPORT error: the field terminator ends the row when read. Row 1, column "
       "\"id\"."},
      // These come back whole.
      {"'abc' + CHAR(13)", "'x'", "", ""},
      {"'x'", "'a' + CHAR(13) + 'b'", "", ""},
      {"'x'", "'abc' + CHAR(13)", "ROWTERMINATOR = '\\r\\r\\n'", ""},  // its CR LF is the line end
      {"'x'", "'x' + CHAR(10) + 'y'", "ROWTERMINATOR = '|\\n'", ""},
      {"'x'", "'x|'", "ROWTERMINATOR = '|\\n'", ""},
      {"'x'", "'|y'", "FIELDTERMINATOR = '||'", ""},
      {"NULL", "''", "", ""},
      {"' '", "NULL", "", ""},
      {"'été'", "'€' + CHAR(9) + 'x'", "FIELDTERMINATOR = ','", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + ", " + c.b + " " + c.options);
    Expect_ok(*s, "DELETE FROM fdb..src; DELETE FROM fdb..dst");
    Expect_ok(*s, "INSERT INTO fdb..src VALUES (1, 'first', 'row'), (2, " + c.a + ", " + c.b + ")");
    const std::string with = c.options.empty() ? "" : " WITH (" + c.options + ")";
    const std::string exported = Run(*s, "BULK EXPORT fdb..src TO 'rt.txt'" + with);
    if (!c.refusal.empty()) {
      EXPECT_EQ(exported.substr(0, c.refusal.size()), c.refusal) << exported;
      continue;
    }
    ASSERT_EQ(exported, "");
    EXPECT_EQ(Run(*s, "BULK INSERT fdb..dst FROM 'rt.txt' WITH (KEEPNULLS" + (c.options.empty() ? "" : ", " + c.options) +
                          ")"),
              "");
    const std::string q = " ISNULL(a, '<null>'), DATALENGTH(a), ISNULL(b, '<null>'), DATALENGTH(b) FROM fdb..";
    EXPECT_EQ(Rows(*s, "SELECT id," + q + "dst ORDER BY id"), Rows(*s, "SELECT id," + q + "src ORDER BY id"));
  }
  // Byte strings to the longest: the hexadecimal text is twice as long.
  Expect_ok(*s, "CREATE TABLE fdb..bsrc (id INT, v VARBINARY(8000)); CREATE TABLE fdb..bdst (id INT, v VARBINARY(8000))");
  auto hex = [](size_t n) {
    std::string h = "0x";
    for (size_t i = 0; i < n; ++i) h += "0123456789abcdef"[i % 16], h += "fedcba9876543210"[i % 16];
    return h;
  };
  for (size_t n : {3999u, 4000u, 8000u}) Expect_ok(*s, "INSERT INTO fdb..bsrc VALUES (" + std::to_string(n) + ", " + hex(n) + ")");
  Expect_ok(*s, "BULK EXPORT fdb..bsrc TO 'bin.txt'");
  Expect_ok(*s, "BULK INSERT fdb..bdst FROM 'bin.txt' WITH (KEEPNULLS)");
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM fdb..bsrc x JOIN fdb..bdst y ON x.id = y.id WHERE x.v = y.v AND "
                     "DATALENGTH(y.v) = x.id"),
            std::vector<std::string>{"3"});
  s.reset();
  Stop(p);
}

// Code pages are the standard's labels: latin1 is windows-1252, utf-16 is
// UTF-16LE without a byte-order mark, and names outside the table are
// refused on both sides.
TEST_F(Server_files, Code_pages_are_labels_of_the_encoding_standard) {
  Server_process p;
  auto s = Start_with_database(p, "fdb");
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE TABLE fdb..cp (v VARCHAR(20))");
  struct Read {
    const char* label;
    std::string bytes;
    std::string text;  // as read back
  } reads[] = {
      {"latin1", "\x80\xe9\n", "€é"}, {"iso-8859-1", "\x80\n", "€"}, {"l1", "\x80\n", "€"},
      {"ascii", "\x80\n", "€"},       {"acp", "\x80\n", "€"},        {"utf-16", "a\0\xac\x20\n\0"s, "a€"},
      {"dos-874", "\xa1\n", "\xe0\xb8\x81"}, {"x-user-defined", "\x80\n", "\xef\x9e\x80"},
  };
  for (const Read& r : reads) {
    ASSERT_FALSE(platform::Write_whole_file(P("bulkdir/cp.txt"), r.bytes));
    Expect_ok(*s, "DELETE FROM fdb..cp");
    EXPECT_EQ(Run(*s, std::string("BULK INSERT fdb..cp FROM 'cp.txt' WITH (KEEPNULLS, CODEPAGE = '") + r.label + "')"),
              "")
        << r.label;
    EXPECT_EQ(Rows(*s, "SELECT v FROM fdb..cp"), std::vector<std::string>{r.text}) << r.label;
  }
  struct Write {
    const char* label;
    std::string bytes;
  } writes[] = {
      {"latin1", "\x80\xe9\n"},
      {"ascii", "\x80\xe9\n"},
      {"utf-16", "\xac\x20\xe9\0\n\0"s},
      {"x-user-defined", "!"},  // '€é' has no byte there
  };
  for (const Write& w : writes) {
    const std::string got =
        Run(*s, std::string("BULK EXPORT SELECT '€é' TO 'cpw.txt' WITH (CODEPAGE = '") + w.label + "')");
    if (w.bytes == "!") {
      EXPECT_EQ(got, "ERROR_BULK_EXPORT_IO_ERROR: BULK EXPORT error: U+20AC cannot be written in x-user-defined");
      continue;
    }
    EXPECT_EQ(got, "") << w.label;
    EXPECT_EQ(platform::Read_whole_file(P("bulkdir/cpw.txt")).first, w.bytes) << w.label;
  }
  for (const char* bad : {"ibm-37", "utf-7", "utf-32", "scsu", "cesu-8", "latin-1"}) {
    const std::string refusal = std::string("ERROR_ENCODING_NAME_NOT_FOUND: Encoding \"") + bad + "\" not found.";
    EXPECT_EQ(Run(*s, std::string("BULK INSERT fdb..cp FROM 'cp.txt' WITH (KEEPNULLS, CODEPAGE = '") + bad + "')"),
              refusal);
    EXPECT_EQ(Run(*s, std::string("BULK EXPORT SELECT 'a' TO 'cpw.txt' WITH (CODEPAGE = '") + bad + "')"), refusal);
  }
  s.reset();
  Stop(p);
}

// The server killed while it writes an export leaves no file behind; at
// its next start it removes what a kill left of its own temporary files,
// and nothing else.
TEST_F(Server_files, A_server_killed_in_an_export_leaves_no_temporary_file) {
  {
    Server_process p;
    auto s = Start_with_database(p, "fdb");
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE TABLE fdb..n (i INT)");
    std::string values = "INSERT INTO fdb..n VALUES (0)";
    for (int i = 1; i < 200; ++i) values += ", (" + std::to_string(i) + ")";
    Expect_ok(*s, values);
    // Eight million rows: the export runs for seconds, far longer than it
    // takes to see its file open.
    std::thread exporter([&] {
      (void)Run_batch_text(*s, "BULK EXPORT SELECT x.i, y.i, z.i, REPLICATE('x', 40) FROM fdb..n x, fdb..n y, fdb..n z "
                               "TO 'big.txt'");
    });
    // The export's file is open in the server once /proc shows a
    // descriptor into bulkdir.
    const std::string fds = "/proc/" + std::to_string(p.Pid()) + "/fd";
    const std::string bulkdir = platform::Canonical_path(P("bulkdir")).first + "/";
    bool writing = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !writing && std::chrono::steady_clock::now() < until;) {
      for (const std::string& fd : platform::List_directory(fds).first) {
        char target[4096];
        const ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(bulkdir, 0) == 0) writing = true;
      }
      std::this_thread::yield();
    }
    ASSERT_TRUE(writing) << "the export never opened its file";
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait_exit(), 128 + SIGKILL);
    exporter.join();
  }
  EXPECT_EQ(platform::List_directory(P("bulkdir")).first, std::vector<std::string>{}) << "nothing of the export stays";
  // What a kill between naming and renaming leaves, and files that only
  // look alike: one of the older naming is a name anybody may choose.
  const std::vector<std::string> stale = {".quarn-tmp-0123456789abcdef"};
  for (const char* area : {"bulkdir", "dumpdir"}) {
    for (const std::string& n : stale) ASSERT_FALSE(platform::Write_whole_file(P(area) + "/" + n, "left\n", 0600));
    ASSERT_FALSE(platform::Write_whole_file(P(area) + "/.quarn-tmp-0123456789abcdef.txt", "user\n", 0600));
    ASSERT_FALSE(platform::Write_whole_file(P(area) + "/old.tgz.tmp0123456789ab", "user\n", 0600));
    ASSERT_FALSE(platform::Write_whole_file(P(area) + "/shared.tmp0123456789ab", "user\n", 0640));
  }
  Server_process again;
  Start(again);
  for (const char* area : {"bulkdir", "dumpdir"}) {
    EXPECT_EQ(platform::List_directory(P(area)).first,
              (std::vector<std::string>{".quarn-tmp-0123456789abcdef.txt", "old.tgz.tmp0123456789ab",
                                        "shared.tmp0123456789ab"}))
        << area;
    for (const std::string& n : stale)
      EXPECT_NE(again.Err().find("removed the temporary file " + std::string(area) + "/" + n), std::string::npos)
          << again.Err();
  }
  auto s = Login();
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "BULK EXPORT SELECT i FROM fdb..n WHERE i < 2 TO 'big.txt'");
  EXPECT_EQ(platform::Read_whole_file(P("bulkdir/big.txt")).first, "0\n1\n");
  s.reset();
  Stop(again);
}

// A file name is chosen by whoever names the file, any login's BULK
// EXPORT among them.  One named like a temporary file of an older build
// ("<name>.tmp" and 12 hexadecimal digits, such as a date and time) is the
// login's file: the next start keeps it and logs nothing of it, a line end,
// a carriage return or a terminal's escape in it as well.  The name the
// server gives its own temporary files, which the start-up removes, is
// refused to every statement that writes a file.
TEST_F(Server_files, A_file_named_like_a_temporary_outlives_the_next_start) {
  const std::string forged = "quarn:forged: server: login \"sa\" from 10.9.9.9 accepted";
  const std::vector<std::string> names = {
      "a\n" + forged + ".tmp0123456789ab",
      "b\r" + forged + "\x1b[2K.tmp0123456789ac",
      "c\xc2\x9b" + std::string("2K.tmp0123456789ad"),
      "plain.tmp0123456789ae",
      "orders.tmp202612180930",
  };
  const std::string ours = ".quarn-tmp-0123456789abcdef";
  {
    Server_process p;
    auto s = Start_with_tables(p);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE LOGIN fx WITH PASSWORD = 'Fx-secret#1', DEFAULT_DATABASE = fdb");
    Expect_ok(*s, "USE fdb CREATE USER fx");
    Expect_ok(*s, "USE fdb GRANT SELECT ON t3 TO fx");
    auto [fx, f] = quarnlib::Connect(addr_, "fx", "Fx-secret#1", "fdb", {}, 0);
    ASSERT_NE(fx, nullptr) << platform::Perr_text(f);
    for (const std::string& n : names) Expect_ok(*fx, "BULK EXPORT fdb..t3 TO '" + n + "'");
    struct Refused {
      std::string text;
      std::string shown;  // the path the refusal names
    } refused[] = {
        {"BULK EXPORT fdb..t3 TO '" + ours + "'", "bulkdir/" + ours},
        {"BULK EXPORT fdb..t3 TO 'sub/../" + ours + "'", "bulkdir/" + ours},
        {"DUMP LOGINS TO '" + ours + "'", "dumpdir/" + ours},
        {"DUMP DATABASE fdb WITH DDL_ONLY TO '" + ours + "'", "dumpdir/" + ours},
        {"BACKUP DATABASE fdb TO DISK = '" + ours + "'", "dumpdir/" + ours},
    };
    const auto expect_refused = [&](quarnlib::Session& session, const Refused& r) {
      EXPECT_EQ(Run(session, r.text), "ERROR_FILEPATH: Path error: server's temporary name, not written. File \"" +
                                          r.shown + "\". The server gives this name to a file while it writes it, "
                                                    "and removes such a file at its next start: choose another name.")
          << r.text;
    };
    for (const Refused& r : refused) expect_refused(*s, r);
    expect_refused(*fx, refused[0]);
    fx.reset();
    s.reset();
    Stop(p);
  }
  for (const char* area : {"bulkdir", "dumpdir"})
    EXPECT_EQ(platform::Stat_kind(P(area) + "/" + ours, false).first, platform::File_kind::NOT_FOUND) << area;
  Server_process again;
  Start(again);
  const std::string err = again.Err();
  EXPECT_EQ(err.find(forged), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find("\xc2\x9b"), std::string::npos) << err;
  EXPECT_EQ(err.find("removed the temporary file"), std::string::npos) << err;
  for (const std::string& n : names) EXPECT_EQ(platform::Read_whole_file(P("bulkdir/" + n)).first, "1\n2\n3\n");
  Stop(again);
}

// A DUMP LOGINS script run back by the client: a login whose default
// database is gone fails alone, the others (a disabled one too) are made.
TEST_F(Server_files, A_logins_script_runs_back_one_login_at_a_time) {
  Server_process p;
  auto s = Start_with_database(p, "lgdb");
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE LOGIN l_gone WITH PASSWORD = 'Secret-9', DEFAULT_DATABASE = lgdb");
  Expect_ok(*s, "CREATE LOGIN l_ok WITH PASSWORD = 'Secret-9'");
  Expect_ok(*s, "CREATE LOGIN l_off WITH PASSWORD = 'Secret-9'");
  Expect_ok(*s, "ALTER LOGIN l_off DISABLE");
  // sa's own line comes first: its default database missing stops nothing.
  Expect_ok(*s, "ALTER LOGIN sa WITH DEFAULT_DATABASE = lgdb");
  Expect_ok(*s, "DUMP LOGINS TO 'logins.sql'");
  Expect_ok(*s, "ALTER LOGIN sa WITH DEFAULT_DATABASE = trashdb");
  const std::string script = platform::Read_whole_file(P("dumpdir/logins.sql")).first;
  EXPECT_EQ(script.rfind("-- ", 0), 0u) << script;
  EXPECT_NE(script.find("ALTER LOGIN [sa] WITH DEFAULT_DATABASE = [lgdb]"), std::string::npos) << script;
  Expect_ok(*s, "DROP LOGIN l_gone");
  Expect_ok(*s, "DROP LOGIN l_ok");
  Expect_ok(*s, "DROP LOGIN l_off");
  Expect_ok(*s, "DROP DATABASE lgdb");
  Server_process client;
  client.Start({"-noconfig", "-S", addr_, "-U", "sa", P("dumpdir/logins.sql")},
               {std::string("QUARN_PASSWORD=") + quarn_server_test::PASSWORD}, quarn_server_test::Client_binary());
  EXPECT_EQ(client.Wait_exit(60s), 0) << client.Out() << client.Err();
  // Two errors, the missing database's for sa and l_gone; the logins after
  // them were made.
  const std::string err = client.Err();
  size_t missing = 0;
  for (size_t at = err.find("\"lgdb\" does not exist"); at != std::string::npos;
       at = err.find("\"lgdb\" does not exist", at + 1))
    ++missing;
  EXPECT_EQ(missing, 2u) << err;
  const std::string exists = "ERROR_MASTER_LOGIN_NAME_DUPLICATE: ";
  EXPECT_EQ(Run(*s, "CREATE LOGIN l_ok WITH PASSWORD = 'Secret-9'").substr(0, exists.size()), exists);
  EXPECT_EQ(Run(*s, "CREATE LOGIN l_off WITH PASSWORD = 'Secret-9'").substr(0, exists.size()), exists);
  EXPECT_EQ(Run(*s, "CREATE LOGIN l_gone WITH PASSWORD = 'Secret-9'"), "") << "l_gone was not made";
  s.reset();
  Stop(p);
}

}  // namespace

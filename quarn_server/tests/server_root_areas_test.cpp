// A server run as root on an instance directory of its own whose bulkdir
// and dumpdir are shared: bulkdir belongs to a service account (uid 65534
// here), dumpdir is writable by everyone (1777), as people hand files to
// BULK INSERT and pick up dumps.  The instance directory itself is root's,
// so nobody else can replace the areas' entries (the start-up refuses an
// instance another account could change: instance_trust_test.cpp); but
// whoever may write an area can put links in it and make hard links
// there, and none of that may lead the server to a file of the host.
// Stand-ins for the host's files live in a root-owned directory of the
// test's own (mode 0700, files of mode 0640), never the machine's.
//  - bulkdir and dumpdir replaced by links: the start is refused; swapped
//    in while the server runs, every statement that names a file refuses
//    them with what stands there, nothing of the stand-ins opened or
//    changed; the directory put back, every statement works again without
//    a restart;
//  - the directory a parameter names in an area, replaced by a link by the
//    account: refused the same way;
//  - a file of several names (a hard link to a stand-in) is not read;
//  - a login other than sa that names a file outside its area is told its
//    own rule, not the way out meant for sa.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/test_special_files.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

constexpr uid_t ACCOUNT = 65534;

class Root_areas : public quarn_server_test::Sql_server_test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: the rules of a server run as root are not tried";
    Sql_server_test::SetUp();
    host_ = root_ + "/host";
    ASSERT_FALSE(platform::Make_directory(host_, 0700));
    ASSERT_FALSE(platform::Write_whole_file(host_ + "/passwd", PASSWD, 0640));
    ASSERT_FALSE(platform::Write_whole_file(host_ + "/shadow", SHADOW, 0640));
  }
  // The areas shared: bulkdir and what it holds handed to the account,
  // dumpdir writable by everyone, what it holds the account's.
  void Share_areas() {
    for (const char* area : {"bulkdir", "dumpdir"}) {
      ASSERT_EQ(::chown(P(area).c_str(), ACCOUNT, ACCOUNT), 0);
      for (const auto& e : std::filesystem::recursive_directory_iterator(P(area)))
        ASSERT_EQ(::lchown(e.path().c_str(), ACCOUNT, ACCOUNT), 0) << e.path();
    }
    ASSERT_EQ(::chown(P("dumpdir").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(P("dumpdir").c_str(), 01777), 0);
  }
  // The server started, sa logged in, fdb..tv (empty texts) and fdb..t3
  // (1, 2, 3) made.
  std::unique_ptr<quarnlib::Session> Start_with_tables(Server_process& p) {
    Start(p);
    auto s = Login();
    if (s == nullptr) return s;
    Expect_ok(*s, "CREATE DATABASE fdb");
    Expect_ok(*s, "CREATE TABLE fdb..tv (v VARCHAR(200)); CREATE TABLE fdb..t3 (a INT)");
    Expect_ok(*s, "INSERT INTO fdb..t3 VALUES (1), (2), (3)");
    return s;
  }
  std::string P(const std::string& rel) const { return inst_ + "/" + rel; }
  static std::string Outcome(const Result& r) {
    if (!r.broken.empty()) return "broken: " + r.broken;
    if (r.errors.empty()) return "";
    return r.errors[0].Message() + ": " + r.errors[0].Text();
  }
  static std::string Run(quarnlib::Session& s, const std::string& text) { return Outcome(Run_batch_text(s, text)); }
  // The stand-ins as they were: the same contents, the same files, and no
  // other entry beside them.
  void Expect_host_unchanged(const std::string& when) {
    EXPECT_EQ(platform::Read_whole_file(host_ + "/passwd").first, PASSWD) << when;
    EXPECT_EQ(platform::Read_whole_file(host_ + "/shadow").first, SHADOW) << when;
    EXPECT_EQ(quarn_test::Entry_at(host_ + "/passwd"), passwd_at_) << when;
    EXPECT_EQ(quarn_test::Entry_at(host_ + "/shadow"), shadow_at_) << when;
    EXPECT_EQ(platform::List_directory(host_).first, host_names_) << when;
  }
  void Remember_host() {
    passwd_at_ = quarn_test::Entry_at(host_ + "/passwd");
    shadow_at_ = quarn_test::Entry_at(host_ + "/shadow");
    host_names_ = platform::List_directory(host_).first;
  }
  static constexpr const char* PASSWD = "root:x:0:0:root:/root:/bin/bash\n";
  static constexpr const char* SHADOW = "root:*:19000:0:99999:7:::\n";
  std::string host_;
  quarn_test::Entry passwd_at_, shadow_at_;
  std::vector<std::string> host_names_;
};

// A statement that names a file by a relative name in its area.
struct File_statement {
  std::string text;
  const char* area;  // bulkdir or dumpdir
};

TEST_F(Root_areas, Areas_replaced_by_links_are_refused_before_the_start_and_while_it_runs) {
  const std::vector<File_statement> statements = {
      {"BULK INSERT fdb..tv FROM 'passwd' WITH (KEEPNULLS)", "bulkdir"},
      {"BULK EXPORT SELECT a FROM fdb..t3 TO 'shadow'", "bulkdir"},
      {"BULK EXPORT fdb..t3 TO 'made_there'", "bulkdir"},
      {"DUMP PARAMETERS TO 'shadow'", "dumpdir"},
      {"DUMP LOGINS TO 'shadow'", "dumpdir"},
      {"DUMP DATABASE fdb WITH DDL_ONLY TO 'shadow'", "dumpdir"},
      {"BACKUP DATABASE fdb TO DISK = 'f.bak'", "dumpdir"},
      {"RESTORE DATABASE rdb FROM DISK = 'f.bak' WITH REPLACE", "dumpdir"},
  };
  {
    Server_process p;
    auto s = Start_with_tables(p);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "BACKUP DATABASE fdb TO DISK = 'f.bak'");
    s.reset();
    Stop(p);
  }
  // The instance's own file of the name, which BULK INSERT may read.
  ASSERT_FALSE(platform::Write_whole_file(P("bulkdir/passwd"), "the instance's own\n"));
  // A stand-in archive too, which RESTORE must not read.
  ASSERT_FALSE(platform::Write_whole_file(host_ + "/f.bak", platform::Read_whole_file(P("dumpdir/f.bak")).first, 0640));
  Share_areas();
  Remember_host();
  auto refusal = [](const File_statement& st) {
    const std::string area = st.area;
    return "ERROR_FILEPATH: Path error: symbolic link at " + area + ", not followed as root. \"" + area +
           "\" is a symbolic link, not a directory: a server run as root takes bulkdir, dumpdir and the directories "
           "that server_bulk_dir and server_dump_dir name in them only as they stand in the instance directory, and "
           "follows no link there. File \"" + area + "/";
  };
  auto links_in_place = [&] {
    for (const char* area : {"bulkdir", "dumpdir"}) {
      ASSERT_FALSE(platform::Rename(P(area), P(area) + ".real"));
      ASSERT_FALSE(platform::Make_symlink(host_, P(area)));
    }
  };
  auto directories_back = [&] {
    for (const char* area : {"bulkdir", "dumpdir"}) {
      ASSERT_FALSE(platform::Remove_entry(P(area)));
      ASSERT_FALSE(platform::Rename(P(area) + ".real", P(area)));
    }
  };
  auto all_refused = [&](quarnlib::Session& s, const std::string& when) {
    quarn_test::Open_watch opened(host_);
    ASSERT_TRUE(opened.Ok());
    for (const File_statement& st : statements) {
      const std::string got = Run(s, st.text);
      const std::string want = refusal(st);
      EXPECT_EQ(got.substr(0, want.size()), want) << when << ": " << st.text << "\n" << got;
    }
    EXPECT_EQ(opened.Opened(), std::vector<std::string>{}) << when;
    Expect_host_unchanged(when);
  };
  auto all_done = [&](quarnlib::Session& s, const std::string& when) {
    for (const File_statement& st : statements) EXPECT_EQ(Run(s, st.text), "") << when << ": " << st.text;
    EXPECT_EQ(Run(s, "DELETE FROM fdb..tv"), "");
    Expect_host_unchanged(when);
  };

  // Links in place before the server starts: it does not start, and
  // sweeps nothing through them.
  links_in_place();
  ASSERT_FALSE(platform::Write_whole_file(host_ + "/.quarn-tmp-0123456789abcdef", "root's own\n", 0600));
  Remember_host();
  {
    quarn_test::Open_watch opened(host_);
    ASSERT_TRUE(opened.Ok());
    Server_process refused;
    refused.Start({"-dir", inst_});
    EXPECT_EQ(refused.Wait_exit(), 1) << refused.Err();
    EXPECT_NE(refused.Err().find("is not trusted: \"" + P("bulkdir") + "\" is a symbolic link of "), std::string::npos)
        << refused.Err();
    EXPECT_EQ(opened.Opened(), std::vector<std::string>{});
    Expect_host_unchanged("links before the start");
  }
  // The real directories put back: it starts, and everything works.
  directories_back();
  Server_process p;
  Start(p);
  auto s = Login();
  ASSERT_NE(s, nullptr);
  all_done(*s, "the real directories");
  EXPECT_EQ(Run(*s, "SELECT COUNT(*) FROM rdb..t3"), "");
  // Swapped for links while the server runs (root's doing: nobody else
  // may change the instance directory; every statement looks all the
  // same), then put back: everything works at once.
  links_in_place();
  all_refused(*s, "links while it runs");
  directories_back();
  all_done(*s, "put back");

  // Anything else in the area's place is refused the same way.
  ASSERT_FALSE(platform::Rename(P("bulkdir"), P("bulkdir.real")));
  ASSERT_FALSE(platform::Write_whole_file(P("bulkdir"), "a file\n"));
  const std::string file_there =
      "ERROR_FILEPATH: Path error: regular file at bulkdir, not followed as root. \"bulkdir\" is a regular file, not "
      "a directory: ";
  EXPECT_EQ(Run(*s, "BULK INSERT fdb..tv FROM 'passwd' WITH (KEEPNULLS)").substr(0, file_there.size()), file_there);
  ASSERT_FALSE(platform::Remove_entry(P("bulkdir")));
  ASSERT_FALSE(platform::Rename(P("bulkdir.real"), P("bulkdir")));

  // The directory a parameter names in an area, the account's: each
  // element as it stands.
  ASSERT_FALSE(platform::Make_directory(P("bulkdir/sub"), 0770));
  ASSERT_FALSE(platform::Make_directory(P("dumpdir/sub"), 0770));
  for (const char* sub : {"bulkdir/sub", "dumpdir/sub"}) ASSERT_EQ(::chown(P(sub).c_str(), ACCOUNT, ACCOUNT), 0);
  Expect_ok(*s, "ALTER SERVER PARAMETER SET server_bulk_dir = 'bulkdir/sub'");
  Expect_ok(*s, "ALTER SERVER PARAMETER SET server_dump_dir = 'dumpdir/sub'");
  const std::vector<File_statement> in_sub = {
      {"BULK EXPORT SELECT a FROM fdb..t3 TO 'shadow'", "bulkdir/sub"},
      {"BULK INSERT fdb..tv FROM 'shadow' WITH (KEEPNULLS)", "bulkdir/sub"},
      {"DUMP LOGINS TO 'shadow'", "dumpdir/sub"},
      {"BACKUP DATABASE fdb TO DISK = 'f.bak'", "dumpdir/sub"},
      {"RESTORE DATABASE rdb FROM DISK = 'f.bak' WITH REPLACE", "dumpdir/sub"},
  };
  for (const File_statement& st : in_sub) EXPECT_EQ(Run(*s, st.text), "") << st.text;
  // As the account may: it can write both areas.
  for (const char* sub : {"bulkdir/sub", "dumpdir/sub"}) {
    ASSERT_FALSE(platform::Rename(P(sub), P(sub) + ".real"));
    ASSERT_FALSE(platform::Make_symlink(host_, P(sub)));
    ASSERT_EQ(::lchown(P(sub).c_str(), ACCOUNT, ACCOUNT), 0);
  }
  Remember_host();
  for (const File_statement& st : in_sub) {
    const std::string area = std::string(st.area).substr(0, 7);
    const std::string want = "ERROR_FILEPATH: Path error: symbolic link in " + area + ", not followed as root. \"" +
                             st.area + "\" is a symbolic link, not a directory";
    const std::string got = Run(*s, st.text);
    EXPECT_EQ(got.substr(0, want.size()), want) << st.text << "\n" << got;
  }
  Expect_host_unchanged("sub-areas as links");
  for (const char* sub : {"bulkdir/sub", "dumpdir/sub"}) {
    ASSERT_FALSE(platform::Remove_entry(P(sub)));
    ASSERT_FALSE(platform::Rename(P(sub) + ".real", P(sub)));
  }
  for (const File_statement& st : in_sub) EXPECT_EQ(Run(*s, st.text), "") << st.text;
  Expect_ok(*s, "ALTER SERVER PARAMETER SET server_bulk_dir = 'bulkdir'");
  Expect_ok(*s, "ALTER SERVER PARAMETER SET server_dump_dir = 'dumpdir'");
  s.reset();
  Stop(p);
  Expect_host_unchanged("at the end");
}

// A hard link in bulkdir or dumpdir to a stand-in outside: BULK INSERT and
// RESTORE refuse it; a file of one name still loads.
TEST_F(Root_areas, A_file_of_several_names_is_not_read) {
  Server_process p;
  auto s = Start_with_tables(p);
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "BACKUP DATABASE fdb TO DISK = 'f.bak'");
  ASSERT_FALSE(platform::Rename(P("dumpdir/f.bak"), host_ + "/f.bak"));
  ASSERT_EQ(::chmod((host_ + "/f.bak").c_str(), 0640), 0);
  Share_areas();
  // As the account could, with the stand-ins' owner's help.
  ASSERT_EQ(::link((host_ + "/shadow").c_str(), P("bulkdir/hard_shadow").c_str()), 0);
  ASSERT_EQ(::link((host_ + "/f.bak").c_str(), P("dumpdir/hard.bak").c_str()), 0);
  ASSERT_FALSE(platform::Write_whole_file(P("bulkdir/plain"), "one\ntwo\n"));
  Remember_host();
  struct Case {
    std::string text;
    std::string outcome;  // a prefix; "" when done
  } cases[] = {
      {"BULK INSERT fdb..tv FROM 'hard_shadow' WITH (KEEPNULLS)",
       "ERROR_FILEPATH: Path error: hard link (2 names), not read as root: bulkdir/har.... A server run as root "
       "reads no file that has another name: that name may lie anywhere on its file system, outside bulkdir and "
       "dumpdir. File \"bulkdir/hard_shadow\"; copy it to read it."},
      {"RESTORE DATABASE rdb FROM DISK = 'hard.bak'",
       "ERROR_FILEPATH: Path error: hard link (2 names), not read as root: dumpdir/har.... A server"},
      {"BULK INSERT fdb..tv FROM 'plain' WITH (KEEPNULLS)", ""},
      // Replacing such a name replaces the name alone.
      {"BULK EXPORT SELECT a FROM fdb..t3 TO 'hard_shadow'", ""},
  };
  for (const Case& c : cases) {
    const std::string got = Run(*s, c.text);
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.text << "\n" << got;
    if (c.outcome.empty()) {
      EXPECT_EQ(got, "") << c.text;
    }
  }
  EXPECT_EQ(Run(*s, "SELECT v FROM fdb..tv WHERE v LIKE 'root%'"), "");
  const Result r = Run_batch_text(*s, "SELECT v FROM fdb..tv ORDER BY v");
  ASSERT_EQ(r.sets.size(), 1u);
  EXPECT_EQ(r.sets[0], (std::vector<std::vector<std::string>>{{"one"}, {"two"}}));
  EXPECT_EQ(platform::Read_whole_file(P("bulkdir/hard_shadow")).first, "1\n2\n3\n");
  Expect_host_unchanged("after the hard links");
  s.reset();
  Stop(p);
}

// A login other than sa, as root, naming a file outside its area: its own
// rule's refusal, for every statement it may run.
TEST_F(Root_areas, A_plain_login_is_told_its_own_rule) {
  Server_process p;
  auto s = Start_with_tables(p);
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE LOGIN plain WITH PASSWORD = 'Plain-secret#1', DEFAULT_DATABASE = fdb");
  Expect_ok(*s, "ALTER AUTHORIZATION ON DATABASE::fdb TO plain");
  Remember_host();
  auto [l, f] = quarnlib::Connect(addr_, "plain", "Plain-secret#1", "", {}, 0);
  ASSERT_NE(l, nullptr) << platform::Perr_text(f);
  struct Case {
    std::string text;
    std::string outcome;
  } cases[] = {
      {"BULK INSERT fdb..tv FROM '" + host_ + "/passwd' WITH (KEEPNULLS)",
       "ERROR_FILEPATH: Path error: outside the bulk directory, sa only: " + host_ + "/passwd"},
      {"BULK INSERT fdb..tv FROM '../dumpdir/x' WITH (KEEPNULLS)",
       "ERROR_FILEPATH: Path error: outside the bulk directory, sa only: dumpdir/x"},
      {"BULK EXPORT SELECT a FROM fdb..t3 TO '" + host_ + "/shadow'",
       "ERROR_FILEPATH: Path error: outside the bulk directory, sa only: " + host_ + "/shadow"},
      {"DUMP LOGINS TO '" + host_ + "/shadow'",
       "ERROR_FILEPATH: Path error: outside the dump directory, sa only: " + host_ + "/shadow"},
      {"BACKUP DATABASE fdb TO DISK = '../bulkdir/f.bak'",
       "ERROR_FILEPATH: Path error: outside the dump directory, sa only: bulkdir/f.bak"},
      {"BULK EXPORT SELECT a FROM fdb..t3 TO 'mine.txt'", ""},
  };
  for (const Case& c : cases) {
    const std::string got = Run(*l, c.text);
    // The message argument is cut at 50 bytes: the start says which rule.
    const std::string want = c.outcome.substr(0, std::min<size_t>(c.outcome.size(), 28 + 50));
    EXPECT_EQ(got.substr(0, want.size()), want) << c.text << "\n" << got;
    EXPECT_EQ(got.find("Run the server as an unprivileged account"), std::string::npos) << got;
    if (c.outcome.empty()) {
      EXPECT_EQ(got, "") << c.text;
    }
  }
  Expect_host_unchanged("a plain login");
  l.reset();
  s.reset();
  Stop(p);
}

}  // namespace

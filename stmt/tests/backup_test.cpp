// BACKUP DATABASE through the whole road of a batch; the archive read by
// Python's tarfile module.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/test_child.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_session;

// Runs BACKUP DATABASE as SQL batches against the instance the tests share and looks at what
// appears in its directory. make_database() builds the database bkdb once per process and each
// test calls it first, so the tests can run alone or in either order. One test has listing() print
// the finished archive through Python and compares the whole text; the other checks refused
// backups by their error and by the absence of a file.
std::string inst() { return stmt_test::Batch_instance::Get().Dir; }

// A failed ASSERT ends this helper only, so the caller goes on to its next statement. The batch's
// text is added to the failure to show which one it was.
void run_ok(Batch_session& s, const std::string& text) { ASSERT_EQ(s.Run(text).Error_text(), "") << text; }

// Every entry of the archive: its name, and for text entries the text.
std::string listing(const std::string& file) {
  quarn_test::Child c;
  // Page entries print only whether their length is a positive multiple of 16384, as their bytes
  // are no readable text. index2file starts with "index" too but is text, hence the exception. The
  // date changes with each run, so only its first 13 bytes and its length are printed.
  const char* script = R"(
import sys, tarfile
with tarfile.open(sys.argv[1], 'r:gz') as t:
    for m in t.getmembers():
        data = t.extractfile(m).read()
        last = m.name.rsplit('\\', 1)[-1]
        if last == 'base' or (last.startswith('index') and last != 'index2file'):
            print(m.name, len(data) % 16384 == 0 and len(data) > 0)
        elif last == 'date':
            print(m.name, data[:13], len(data))
        else:
            print(m.name, repr(data.decode()))
)";
  EXPECT_TRUE(c.Start("/usr/bin/python3", {"-c", script, file}, {"PATH=/usr/bin:/bin"}, ""));
  EXPECT_EQ(0, c.Wait_exit(std::chrono::seconds(30))) << c.Err();
  return c.Out();
}

void make_database() {
  // The database outlives a single test, so the flag keeps the statements from running a second
  // time in the same process. Their order matters: logins come before their users, users before
  // role members, and tables before their grants.
  static bool made = false;
  if (made) return;
  Batch_session s;
  run_ok(s, "CREATE DATABASE bkdb");
  run_ok(s, "CREATE LOGIN bkuser WITH PASSWORD = 'Secret#1', DEFAULT_DATABASE = bkdb");
  run_ok(s, "CREATE LOGIN bkother WITH PASSWORD = 'Secret#2', DEFAULT_DATABASE = bkdb");
  Batch_session u;
  run_ok(u, "USE bkdb CREATE USER bkuser FOR LOGIN bkuser CREATE USER bkother FOR LOGIN bkother CREATE ROLE readers");
  Batch_session r;
  run_ok(r, "USE bkdb ALTER ROLE readers ADD MEMBER bkuser");
  Batch_session t;
  run_ok(t, "CREATE TABLE bkdb..orders (id INT NOT NULL PRIMARY KEY, v VARCHAR(10))");
  Batch_session ix;
  run_ok(ix, "CREATE INDEX ix_v ON bkdb..orders (v)");
  Batch_session e;
  // Created after orders but archived before it as gtable0: the expected listing has the tables in
  // order of name, not of creation.
  run_ok(e, "CREATE TABLE bkdb..empty (a INT)");
  Batch_session i;
  // The rows come after the index ix_v, so the insert has to maintain the index as well.
  run_ok(i, "INSERT INTO bkdb..orders VALUES (1, 'one'), (2, 'two')");
  Batch_session g;
  run_ok(g, "USE bkdb GRANT SELECT, DELETE ON orders TO readers DENY UPDATE ON orders TO bkother");
  made = true;
}

TEST(Backup, Archive_entries_in_order) {
  make_database();
  Batch_session s;
  run_ok(s, "BACKUP DATABASE bkdb TO DISK = 'bkdb.bak'");
  const std::string file = inst() + "/dumpdir/bkdb.bak";
  auto [mode, merr] = platform::Stat_mode(file);
  ASSERT_FALSE(merr) << merr.Text();
  // Only the file's owner may read or write it, which matters as the archive holds the logins'
  // password hashes.
  EXPECT_EQ(mode, 0600u);
  const std::string out = listing(file);
  // The logins' hashes vary; the rest is fixed.
  std::string masked;
  // Replaces each hash by H: "hash:[ab12];x" becomes "hash:[H];x". The search goes on at the
  // closing bracket, not after it, so the bracket is copied with the text that follows.
  for (size_t i = 0; i < out.size();) {
    const size_t h = out.find("hash:[", i);
    if (h == std::string::npos) {
      masked += out.substr(i);
      break;
    }
    const size_t end = out.find(']', h);
    masked += out.substr(i, h - i) + "hash:[H";
    i = end;
  }
  // The date entry's 34 bytes are 13 for "backup_date:[", 19 for the time and 2 for the bracket
  // and line end. Table empty has no rows and still has a base entry of at least one page. index0
  // holds the pages of ix_v, the name that index2file gives for it.
  EXPECT_EQ(masked,
            "quarnbackup\\database 'database_name:[bkdb]\\n'\n"
            "quarnbackup\\date b'backup_date:[' 34\n"
            "quarnbackup\\logins 'login:[bkother];user_name:[bkother];hash:[H];default_database:[bkdb];"
            "default_language:[en-us];disabled:[f]\\nlogin:[bkuser];user_name:[bkuser];hash:[H];"
            "default_database:[bkdb];default_language:[en-us];disabled:[f]\\n'\n"
            "quarnbackup\\db_owner 'db_owner:[sa]\\n'\n"
            "quarnbackup\\users 'user:[dbo];for_login:[sa]\\nuser:[bkother];for_login:[bkother]\\n"
            "user:[bkuser];for_login:[bkuser]\\n'\n"
            "quarnbackup\\roles 'role:[readers]\\n'\n"
            "quarnbackup\\memberships 'principal:[bkuser];member_of:[readers]\\n'\n"
            "quarnbackup\\info_tables 'count_of_tables:[2]\\n'\n"
            "quarnbackup\\tables\\gtable0\\script 'CREATE TABLE [dbo].[empty] (\\n\\t[a]                   INT"
            "                  NULL,\\n\\t-- CONSTRAINT [sysidx$0] UNIQUE CLUSTERED ([rowid])\\n);\\n'\n"
            "quarnbackup\\tables\\gtable0\\index2file ''\n"
            "quarnbackup\\tables\\gtable0\\base True\n"
            "quarnbackup\\tables\\gtable0\\permissions ''\n"
            "quarnbackup\\tables\\gtable1\\script 'CREATE TABLE [dbo].[orders] (\\n\\t[id]                  INT"
            "                  NOT NULL,\\n\\t[v]                   VARCHAR(10)          COLLATE en_ci_as NULL,\\n"
            "\\tCONSTRAINT [sysidx$0] PRIMARY KEY CLUSTERED ([id]),\\n\\tINDEX [ix_v] NONCLUSTERED ([v])\\n);\\n'\n"
            "quarnbackup\\tables\\gtable1\\index2file 'index0:[ix_v]\\n'\n"
            "quarnbackup\\tables\\gtable1\\base True\n"
            "quarnbackup\\tables\\gtable1\\index0 True\n"
            "quarnbackup\\tables\\gtable1\\permissions 'principal:[bkother];deny:[U]\\nprincipal:[readers];grant:[SD]\\n'\n");
}

TEST(Backup, Refusals_leave_no_file) {
  make_database();
  // The paths with ".." lead out of dumpdir, and the file column says where they would end up:
  // "../data/x.bak" would be data/x.bak under the instance.
  struct Case {
    const char* sql;
    const char* error;  // a part of the error text
    const char* file;   // under the instance; must not exist afterwards
  } cases[] = {
      {"BACKUP DATABASE nosuch TO DISK = 'nosuch.bak'", "does not exist", "dumpdir/nosuch.bak"},
      {"BACKUP DATABASE bkdb TO DISK = '../bkdb.bak'", "", "bkdb.bak"},
      {"BACKUP DATABASE bkdb TO DISK = '../data/x.bak'", "", "data/x.bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Batch_session s;
    const std::string err = s.Run(c.sql).Error_text();
    EXPECT_NE(err, "");
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    auto [kind, kerr] = platform::Stat_kind(inst() + "/" + c.file, false);
    EXPECT_EQ(kind, platform::File_kind::NOT_FOUND);
  }
  // A login that is neither sa nor the owner.
  Batch_session u("bkuser", "Secret#1");
  const std::string err = u.Run("BACKUP DATABASE bkdb TO DISK = 'u.bak'").Error_text();
  EXPECT_NE(err.find("database owner"), std::string::npos) << err;
}

}  // namespace

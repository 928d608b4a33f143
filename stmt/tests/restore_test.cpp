// RESTORE DATABASE through the whole road of a batch: archives written by
// BACKUP brought back, and damaged ones (made with Python's gzip and
// tarfile modules) refused with the live database untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cache/gcache.h"
#include "cache/journal.h"
#include "dict/dict.h"
#include "platform/test_child.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

std::string dump() { return stmt_test::Batch_instance::Get().Dir + "/dumpdir/"; }

void run_ok(Batch_session& s, const std::string& text) { ASSERT_EQ(s.Run(text).Error_text(), "") << text; }

// The one value a query gives, through PRINT.
std::string value(const std::string& query, const std::string& login = "sa", const std::string& pw = "") {
  Batch_session s(login, pw);
  // "SELECT x FROM ..." becomes "SELECT @v = x FROM ...".
  Batch_result r = s.Run("DECLARE @v VARCHAR(200) SELECT @v = " + query.substr(7) + " PRINT ISNULL(@v, 'null')");
  if (r.Error) return "error " + r.Error_text();
  return r.Prints().empty() ? "?" : r.Prints()[0];
}

void make_database() {
  static bool made = false;
  if (made) return;
  Batch_session s;
  run_ok(s, "CREATE DATABASE rsdb");
  run_ok(s, "CREATE LOGIN rsuser WITH PASSWORD = 'Secret#1', DEFAULT_DATABASE = rsdb");
  run_ok(s, "CREATE LOGIN rsother WITH PASSWORD = 'Secret#2', DEFAULT_DATABASE = rsdb");
  Batch_session u;
  run_ok(u, "USE rsdb CREATE USER rsuser FOR LOGIN rsuser CREATE USER rsother FOR LOGIN rsother CREATE ROLE readers");
  Batch_session r;
  run_ok(r, "USE rsdb ALTER ROLE readers ADD MEMBER rsuser");
  Batch_session t;
  run_ok(t, "CREATE TABLE rsdb..orders (id INT NOT NULL PRIMARY KEY, v VARCHAR(10))");
  Batch_session ix;
  run_ok(ix, "CREATE INDEX ix_v ON rsdb..orders (v)");
  Batch_session e;
  run_ok(e, "CREATE TABLE rsdb..plain (a INT)");
  Batch_session i;
  run_ok(i, "INSERT INTO rsdb..orders VALUES (1, 'one'), (2, 'two') INSERT INTO rsdb..plain VALUES (7)");
  Batch_session g;
  run_ok(g, "USE rsdb GRANT SELECT ON orders TO readers DENY SELECT ON orders TO rsother");
  Batch_session b;
  run_ok(b, "BACKUP DATABASE rsdb TO DISK = 'rs.bak'");
  made = true;
}

// The restored database as its users see it.
void expect_restored(const std::string& db) {
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + db + "..orders"), "2");
  EXPECT_EQ(value("SELECT id FROM " + db + "..orders WHERE v = 'two'"), "2");
  EXPECT_EQ(value("SELECT v FROM " + db + "..orders WHERE id = 1"), "one");
  EXPECT_EQ(value("SELECT SUM(a) FROM " + db + "..plain"), "7");
  // The member of readers reads; the denied user does not.
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + db + "..orders", "rsuser", "Secret#1"), "2");
  EXPECT_NE(value("SELECT COUNT(*) FROM " + db + "..orders", "rsother", "Secret#2").find("error"), std::string::npos);
  EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("[restoring " + db + "]").second);
}

TEST(Restore, Round_trip_into_the_same_name_and_a_new_one) {
  make_database();
  Batch_session change;
  run_ok(change, "INSERT INTO rsdb..orders VALUES (3, 'three')");
  ASSERT_EQ(value("SELECT COUNT(*) FROM rsdb..orders"), "3");

  Batch_session s;
  Batch_result r = s.Run("RESTORE DATABASE rsdb FROM DISK = 'rs.bak' WITH VERBOSE");
  ASSERT_EQ(r.Error_text(), "");
  ASSERT_GE(r.Output.size(), 6u);
  EXPECT_EQ(r.Output[0], "MESSAGE Drop and create database [rsdb].");
  const std::string second = "MESSAGE Restore database [rsdb] from backup file (database: [rsdb], date: 20";
  EXPECT_EQ(r.Output[1].substr(0, second.size()), second);
  std::string all;
  for (const std::string& line : r.Output) all += line + "\n";
  EXPECT_NE(all.find("MESSAGE Create user [rsuser] for login [rsuser].\n"), std::string::npos) << all;
  EXPECT_NE(all.find("MESSAGE Principal [rsuser] is member of role [readers].\n"), std::string::npos) << all;
  EXPECT_NE(all.find("MESSAGE Create table [rsdb].[dbo].[orders].\nMESSAGE     create index [ix_v].\n"),
            std::string::npos)
      << all;
  expect_restored("rsdb");
  // The restored table and its index take new rows.
  Batch_session more;
  run_ok(more, "INSERT INTO rsdb..orders VALUES (3, 'three')");
  EXPECT_EQ(value("SELECT id FROM rsdb..orders WHERE v = 'three'"), "3");

  // Another name needs REPLACE.
  Batch_session n;
  EXPECT_EQ(n.Run("RESTORE DATABASE rsnew FROM DISK = 'rs.bak'").Error_text().substr(0, 5), "1519 ");
  EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("rsnew").second);
  Batch_session w;
  run_ok(w, "RESTORE DATABASE rsnew FROM DISK = 'rs.bak' WITH REPLACE");
  expect_restored("rsnew");
  EXPECT_EQ(value("SELECT COUNT(*) FROM rsdb..orders"), "3");  // the source is its own

  // A database without tables.
  Batch_session e;
  run_ok(e, "CREATE DATABASE rsempty");
  Batch_session eb;
  run_ok(eb, "BACKUP DATABASE rsempty TO DISK = 'empty.bak'");
  Batch_session er;
  run_ok(er, "RESTORE DATABASE rsempty FROM DISK = 'empty.bak'");
  EXPECT_TRUE(dict::MASTER.Get_sysdatabase_id("rsempty").second);
}

// What the table files hold, the read cache emptied of every unpinned page
// (the journals checkpointed first).
std::string from_files(const std::string& query) {
  cache::WORKERS_JOURNALS.Checkpoint();
  {
    cache::Gpage_cache& gpc = cache::GPAGE_CACHE;
    auto guard = gpc.Lock_all();
    gpc.For_each_lru_element_locked([&](cache::Page_cache_element* e) { gpc.discard_lru_element(e); });
  }
  return value(query);
}

// Commits that flush after their locks (as the server runs a lone INSERT)
// keep the table files open between their copies: a table dropped and made
// again under its name, and a database restored over itself, get every
// later row in their files, and a dropped table's rows are nowhere.
TEST(Restore, Deferred_commits_follow_a_drop_and_a_restore) {
  make_database();
  auto deferred = [](const std::string& text) {
    Batch_session s;
    s.Defer_commits = true;
    run_ok(s, text);
  };
  Batch_session c;
  run_ok(c, "CREATE TABLE rsdb..again (id INT NOT NULL PRIMARY KEY, v INT)");
  deferred("INSERT INTO rsdb..again VALUES (1, 10)");
  deferred("INSERT INTO rsdb..again VALUES (2, 20)");
  EXPECT_EQ(from_files("SELECT SUM(v) FROM rsdb..again"), "30");
  Batch_session d;
  run_ok(d, "DROP TABLE rsdb..again");
  Batch_session c2;
  run_ok(c2, "CREATE TABLE rsdb..again (id INT NOT NULL PRIMARY KEY, v INT)");
  deferred("INSERT INTO rsdb..again VALUES (3, 300)");
  EXPECT_EQ(value("SELECT SUM(v) FROM rsdb..again"), "300");
  EXPECT_EQ(from_files("SELECT SUM(v) FROM rsdb..again"), "300");
  Batch_session d2;
  run_ok(d2, "DROP TABLE rsdb..again");

  deferred("INSERT INTO rsdb..orders VALUES (5, 'five')");
  Batch_session r;
  ASSERT_EQ(r.Run("RESTORE DATABASE rsdb FROM DISK = 'rs.bak'").Error_text(), "");
  EXPECT_EQ(value("SELECT COUNT(*) FROM rsdb..orders"), "2");
  deferred("INSERT INTO rsdb..orders VALUES (6, 'six')");
  deferred("INSERT INTO rsdb..plain VALUES (8)");
  EXPECT_EQ(from_files("SELECT COUNT(*) FROM rsdb..orders"), "3");
  EXPECT_EQ(value("SELECT v FROM rsdb..orders WHERE id = 6"), "six");
  EXPECT_EQ(value("SELECT id FROM rsdb..orders WHERE v = 'six'"), "6");
  EXPECT_EQ(value("SELECT SUM(a) FROM rsdb..plain"), "15");
  EXPECT_EQ(value("SELECT id FROM rsdb..orders WHERE id = 5"), "null");
}

TEST(Restore, Corrupted_database_comes_back_online) {
  make_database();
  Batch_session s;
  run_ok(s, "RESTORE DATABASE rscor FROM DISK = 'rs.bak' WITH REPLACE");
  Batch_session c;
  run_ok(c, "ALTER DATABASE rscor SET CORRUPTED");
  EXPECT_NE(value("SELECT COUNT(*) FROM rscor..orders").find("error 1498"), std::string::npos);
  Batch_session r;
  run_ok(r, "RESTORE DATABASE rscor FROM DISK = 'rs.bak' WITH REPLACE");
  EXPECT_EQ(value("SELECT COUNT(*) FROM rscor..orders"), "2");
}

TEST(Restore, Only_sa) {
  make_database();
  Batch_session u("rsuser", "Secret#1");
  EXPECT_EQ(u.Run("RESTORE DATABASE rsdb FROM DISK = 'rs.bak'").Error_text().substr(0, 5), "1447 ");
}

// Writes dumpdir/<case>.bak from rs.bak, damaged as the case says.
void damage(const std::string& which) {
  quarn_test::Child c;
  const char* script = R"(
import gzip, io, sys, tarfile
src, dst, which = sys.argv[1], sys.argv[2], sys.argv[3]
raw = open(src, 'rb').read()
def write(data):
    open(dst, 'wb').write(data)
if which == 'not_gzip':
    write(b'database_name:[rsdb]\n' * 10); sys.exit()
if which == 'truncated':
    write(raw[:len(raw) * 2 // 3]); sys.exit()
if which == 'bad_crc':
    b = bytearray(raw); b[-8] ^= 0xff; write(bytes(b)); sys.exit()
members = []
with tarfile.open(fileobj=io.BytesIO(raw), mode='r:gz') as t:
    for m in t.getmembers():
        members.append([m.name, t.extractfile(m).read()])
def find(last):
    for i, (n, d) in enumerate(members):
        if n.endswith(last):
            return i
    raise SystemExit('no ' + last)
if which == 'missing_entry':
    del members[find('\\users')]
elif which == 'out_of_order':
    a, b = find('\\users'), find('\\roles'); members[a], members[b] = members[b], members[a]
elif which == 'wrong_page_number':
    i = find('gtable0\\base'); d = bytearray(members[i][1]); d[16384 + 16352] ^= 5; members[i][1] = bytes(d)
elif which == 'index_page_type':
    i = find('gtable0\\index0'); d = bytearray(members[i][1]); d[16384 + 16316] = 77; members[i][1] = bytes(d)
elif which == 'not_create_table':
    members[find('gtable1\\script')][1] = b'DROP TABLE [dbo].[plain];\n'
elif which == 'two_statements':
    i = find('gtable1\\script'); members[i][1] += b'CREATE TABLE [dbo].[x] (a INT);\n'
elif which == 'table_count':
    members[find('info_tables')][1] = b'count_of_tables:[3]\n'
elif which == 'long_line':
    i = find('\\users'); members[i][1] += b'user:[' + b'u' * 70000 + b'];for_login:[sa]\n'
elif which == 'empty_login':
    i = find('\\users'); members[i][1] += b'user:[x];for_login:[]\n'
elif which == 'extra_entry':
    members.append(['quarnbackup\\junk', b'x'])
out = io.BytesIO()
with tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT) as t:
    for n, d in members:
        info = tarfile.TarInfo(n); info.size = len(d); info.mode = 0o660
        t.addfile(info, io.BytesIO(d))
write(gzip.compress(out.getvalue(), mtime=0))
)";
  ASSERT_TRUE(c.Start("/usr/bin/python3", {"-c", script, dump() + "rs.bak", dump() + which + ".bak", which},
                      {"PATH=/usr/bin:/bin"}, ""));
  ASSERT_EQ(0, c.Wait_exit(std::chrono::seconds(30))) << c.Err();
}

TEST(Restore, Damaged_archives_leave_the_live_database_as_it_was) {
  make_database();
  Batch_session live;
  run_ok(live, "RESTORE DATABASE rslive FROM DISK = 'rs.bak' WITH REPLACE");
  Batch_session add;
  run_ok(add, "INSERT INTO rslive..orders VALUES (5, 'five')");
  struct Case {
    const char* which;
    const char* error;  // the start of the error text
  } cases[] = {
      {"not_gzip", "1493 RESTORE error not a gzip stream"},
      {"truncated", "1494 File copy failed: gzip stream ends early"},
      {"bad_crc", "1494 File copy failed: gzip: incorrect data check"},
      {"missing_entry", "1521 RESTORE: backup file section \"quarnbackup\\users\""},
      {"out_of_order", "1521 RESTORE: backup file section \"quarnbackup\\users\""},
      {"wrong_page_number", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable0\\base\": page 1: "},
      {"index_page_type", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable0\\index0\": page 1"},
      {"not_create_table", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable1\\script\": not a"},
      {"two_statements", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable1\\script\": not a"},
      {"table_count", "1521 RESTORE: backup file section \"quarnbackup\\info_tables\""},
      {"long_line", "1493 RESTORE error section quarnbackup\\users: line 4 is longer"},
      {"empty_login", "1521 RESTORE: backup file section \"quarnbackup\\users\": line 4: for_login"},
      {"extra_entry", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable2\\script\": entry not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    damage(c.which);
    Batch_session s;
    const std::string err =
        s.Run(std::string("RESTORE DATABASE rslive FROM DISK = '") + c.which + ".bak' WITH REPLACE").Error_text();
    EXPECT_EQ(err.substr(0, std::string(c.error).size()), c.error) << err;
    EXPECT_EQ(value("SELECT COUNT(*) FROM rslive..orders"), "3");
    EXPECT_EQ(value("SELECT id FROM rslive..orders WHERE v = 'five'"), "5");
    EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("[restoring rslive]").second);
  }
}

}  // namespace

// RESTORE DATABASE through the whole road of a batch: archives written by
// BACKUP brought back, and damaged ones (made with Python's gzip and
// tarfile modules) refused with the live database untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "cache/gcache.h"
#include "cache/journal.h"
#include "dict/dict.h"
#include "platform/test_child.h"
#include "quarn/globals.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

// The path ends in a slash, so damage() can append bare file names to it. BACKUP and RESTORE in
// these tests name their archives by file name alone ('rs.bak'), and this is the directory where
// damage() finds and leaves them.
std::string dump() { return stmt_test::Batch_instance::Get().Dir + "/dumpdir/"; }

// A failed ASSERT in a void function returns from that function only: the failure is recorded with
// the statement's text, and the caller goes on to its next line.
void run_ok(Batch_session& s, const std::string& text) { ASSERT_EQ(s.Run(text).Error_text(), "") << text; }

// The one value a query gives, through PRINT.
std::string value(const std::string& query, const std::string& login = "sa", const std::string& pw = "") {
  // The rewrite drops the first seven characters, "SELECT ", so a query has to begin with exactly
  // that and give one column. "SELECT v FROM rsdb..orders WHERE id = 1" runs as "DECLARE @v
  // VARCHAR(200) SELECT @v = v FROM rsdb..orders WHERE id = 1 PRINT ISNULL(@v, 'null')". With no
  // row @v stays NULL, and the answer is the text "null".
  Batch_session s(login, pw);
  // "SELECT x FROM ..." becomes "SELECT @v = x FROM ...".
  Batch_result r = s.Run("DECLARE @v VARCHAR(200) SELECT @v = " + query.substr(7) + " PRINT ISNULL(@v, 'null')");
  // The error text starts with the message number, so a caller can look for "error 1498" as well
  // as for "error" alone.
  if (r.Error) return "error " + r.Error_text();
  return r.Prints().empty() ? "?" : r.Prints()[0];
}

// Tests that use rsdb or rs.bak call this first, so they can also run alone under a filter; the
// static flag makes later calls in the process do nothing. Tests then change rsdb as they need,
// but none writes rs.bak again, so the archive keeps its two rows of orders and one of plain.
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
  // SELECT goes to the role and not to rsuser, so rsuser can read a restored orders only if the
  // role, its membership and its permission all came back.
  run_ok(g, "USE rsdb GRANT SELECT ON orders TO readers DENY SELECT ON orders TO rsother");
  Batch_session b;
  // The backup comes last, when rows, index, roles and permissions are all there to be saved. In
  // the archive orders is gtable0, with its index as index0, and plain is gtable1; the damage
  // cases address the entries by these names.
  run_ok(b, "BACKUP DATABASE rsdb TO DISK = 'rs.bak'");
  made = true;
}

// The restored database as its users see it.
void expect_restored(const std::string& db) {
  // Expects the rows of rs.bak, so it fits only a database restored from that archive and not
  // changed since.
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + db + "..orders"), "2");
  EXPECT_EQ(value("SELECT id FROM " + db + "..orders WHERE v = 'two'"), "2");
  EXPECT_EQ(value("SELECT v FROM " + db + "..orders WHERE id = 1"), "one");
  EXPECT_EQ(value("SELECT SUM(a) FROM " + db + "..plain"), "7");
  // The member of readers reads; the denied user does not.
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + db + "..orders", "rsuser", "Secret#1"), "2");
  EXPECT_NE(value("SELECT COUNT(*) FROM " + db + "..orders", "rsother", "Secret#2").find("error"), std::string::npos);
  // RESTORE builds the new database under the name "[restoring <db>]"; finding that name now would
  // mean that a half-built database was left behind.
  EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("[restoring " + db + "]").second);
}

TEST(Restore, Round_trip_into_the_same_name_and_a_new_one) {
  make_database();
  Batch_session change;
  // Row 3 is added after the backup: 3 rows before the restore and 2 in expect_restored() show
  // that the database was really replaced.
  run_ok(change, "INSERT INTO rsdb..orders VALUES (3, 'three')");
  ASSERT_EQ(value("SELECT COUNT(*) FROM rsdb..orders"), "3");

  Batch_session s;
  Batch_result r = s.Run("RESTORE DATABASE rsdb FROM DISK = 'rs.bak' WITH VERBOSE");
  ASSERT_EQ(r.Error_text(), "");
  // Stops the test before Output[0] and Output[1] are read from a shorter output.
  ASSERT_GE(r.Output.size(), 6u);
  EXPECT_EQ(r.Output[0], "MESSAGE Drop and create database [rsdb].");
  // The prefix ends inside the year, so the time of the backup does not matter.
  const std::string second = "MESSAGE Restore database [rsdb] from backup file (database: [rsdb], date: 20";
  EXPECT_EQ(r.Output[1].substr(0, second.size()), second);
  std::string all;
  for (const std::string& line : r.Output) all += line + "\n";
  EXPECT_NE(all.find("MESSAGE Create user [rsuser] for login [rsuser].\n"), std::string::npos) << all;
  EXPECT_NE(all.find("MESSAGE Principal [rsuser] is member of role [readers].\n"), std::string::npos) << all;
  // One search over both lines: the index's message has to follow its table's directly.
  EXPECT_NE(all.find("MESSAGE Create table [rsdb].[dbo].[orders].\nMESSAGE     create index [ix_v].\n"),
            std::string::npos)
      << all;
  expect_restored("rsdb");
  // The restored table and its index take new rows.
  Batch_session more;
  // Id 3 is used again: the primary key would refuse it if the row added before the restore were
  // still there.
  run_ok(more, "INSERT INTO rsdb..orders VALUES (3, 'three')");
  EXPECT_EQ(value("SELECT id FROM rsdb..orders WHERE v = 'three'"), "3");

  // Another name needs REPLACE.
  Batch_session n;
  // The first five characters are the message number and a space, so "1519 " cannot match a longer
  // number.
  EXPECT_EQ(n.Run("RESTORE DATABASE rsnew FROM DISK = 'rs.bak'").Error_text().substr(0, 5), "1519 ");
  EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("rsnew").second);
  Batch_session w;
  run_ok(w, "RESTORE DATABASE rsnew FROM DISK = 'rs.bak' WITH REPLACE");
  expect_restored("rsnew");
  // Two restored rows and the one inserted since make 3.
  EXPECT_EQ(value("SELECT COUNT(*) FROM rsdb..orders"), "3");  // the source is its own

  // A database without tables.
  Batch_session e;
  // With no tables to count rows in, the check at the end is that the catalogue still knows the
  // database.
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
  // The order matters: the checkpoint brings committed changes to the table files before the
  // cached pages are dropped, so the query has to read them back from there. Without it the answer
  // could lack rows that only the journals hold.
  cache::WORKERS_JOURNALS.Checkpoint();
  {
    cache::Gpage_cache& gpc = cache::GPAGE_CACHE;
    // The guard lives in this inner block so that the lock is released before value() runs, since
    // the query has to load pages into the same cache again.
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
  // Defer_commits is set before the statement runs, on a session used for that statement alone, so
  // its own commit is a deferred one.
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
  // Read first as any query would, then from the files. 300 alone is right: 330 would mean that
  // rows of the dropped table were still there, and "null" from the files that the new row had
  // gone elsewhere.
  EXPECT_EQ(value("SELECT SUM(v) FROM rsdb..again"), "300");
  EXPECT_EQ(from_files("SELECT SUM(v) FROM rsdb..again"), "300");
  Batch_session d2;
  run_ok(d2, "DROP TABLE rsdb..again");

  // Row 5 is committed after the backup was made, so the restore has to drop it; the commit also
  // uses the table files of the database that is about to be replaced.
  deferred("INSERT INTO rsdb..orders VALUES (5, 'five')");
  Batch_session r;
  ASSERT_EQ(r.Run("RESTORE DATABASE rsdb FROM DISK = 'rs.bak'").Error_text(), "");
  EXPECT_EQ(value("SELECT COUNT(*) FROM rsdb..orders"), "2");
  deferred("INSERT INTO rsdb..orders VALUES (6, 'six')");
  deferred("INSERT INTO rsdb..plain VALUES (8)");
  // The two rows of the archive and row 6 make 3; in plain, 7 + 8 make 15. Row 5, asked for last,
  // must give no row, hence "null".
  EXPECT_EQ(from_files("SELECT COUNT(*) FROM rsdb..orders"), "3");
  EXPECT_EQ(value("SELECT v FROM rsdb..orders WHERE id = 6"), "six");
  EXPECT_EQ(value("SELECT id FROM rsdb..orders WHERE v = 'six'"), "6");
  EXPECT_EQ(value("SELECT SUM(a) FROM rsdb..plain"), "15");
  EXPECT_EQ(value("SELECT id FROM rsdb..orders WHERE id = 5"), "null");
}

TEST(Restore, Corrupted_database_comes_back_online) {
  make_database();
  Batch_session s;
  // This first restore only makes rscor, a database of this test's own, so that rsdb is never the
  // one marked corrupted.
  run_ok(s, "RESTORE DATABASE rscor FROM DISK = 'rs.bak' WITH REPLACE");
  Batch_session c;
  run_ok(c, "ALTER DATABASE rscor SET CORRUPTED");
  EXPECT_NE(value("SELECT COUNT(*) FROM rscor..orders").find("error 1498"), std::string::npos);
  Batch_session r;
  // The database replaced here can no longer be read (error 1498 above), so the restore must not
  // depend on reading its old tables.
  run_ok(r, "RESTORE DATABASE rscor FROM DISK = 'rs.bak' WITH REPLACE");
  EXPECT_EQ(value("SELECT COUNT(*) FROM rscor..orders"), "2");
}

TEST(Restore, Only_sa) {
  make_database();
  // rsuser may read orders through the role readers, which gives it no right to restore.
  Batch_session u("rsuser", "Secret#1");
  EXPECT_EQ(u.Run("RESTORE DATABASE rsdb FROM DISK = 'rs.bak'").Error_text().substr(0, 5), "1447 ");
}

// Writes dumpdir/<case>.bak from dumpdir/<source>, damaged as the case
// says: the archive taken apart with Python's tarfile module, its entries
// or pages changed, and put together again with tarfile and gzip.
void damage(const std::string& which, const std::string& source = "rs.bak") {
  // The damages not_gzip, truncated and bad_crc work on the raw bytes and leave at once. The
  // others turn the archive into a list of [name, data] pairs, change it, and write a new tar in
  // the list's order; three cases then add bytes to the finished tar itself. A case with no branch
  // of its own, such as "repacked", comes out with its entries unchanged. A name starting with
  // login_ carries its arguments: login_hash=not-a-hash gives the key hash the value not-a-hash in
  // the first login line.
  quarn_test::Child c;
  // What the page helpers rely on: a page is 16384 bytes, its record count is at 16314, and the
  // two-byte slot of record i is at 16310 - 2 * i, so record 1 lies between the offsets held at
  // 16308 and 16306. A record begins with its field offsets, one more than it has fields: three
  // fields take 8 bytes, the first offset is 8, and 8 // 2 - 1 gives 3 again. A field of no bytes
  // reads as NULL. A node's first child is at BOTTOM, the others in the last 8 bytes of its
  // records.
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
# Pages of a page-file entry, and the fields the damages change.
PS = 16384
def pages(last):
    d = members[find(last)][1]
    return [bytearray(d[k:k + PS]) for k in range(0, len(d), PS)]
def put_pages(last, ps):
    members[find(last)][1] = b''.join(bytes(p) for p in ps)
def u16(p, o): return int.from_bytes(p[o:o + 2], 'little')
def u64(p, o): return int.from_bytes(p[o:o + 8], 'little')
def set64(p, o, v): p[o:o + 8] = v.to_bytes(8, 'little')
ROOT, TUPLES, NEXT_ROWID, NEXT, BOTTOM = 5530, 5538, 5514, 16368, 16376
def tuple_at(p, i): return u16(p, 16310 - 2 * i), u16(p, 16310 - 2 * (i + 1))
def field(p, i, f):
    b, e = tuple_at(p, i)
    return b + u16(p, b + 2 * f), b + u16(p, b + 2 * f + 2)
def children(p):
    out = [u64(p, BOTTOM)]
    for i in range(u16(p, 16314)):
        b, e = tuple_at(p, i)
        out.append(u64(p, e - 8))
    return out
base = 'gtable0\\base'
# Records of a leaf, its fields, and the page packed again with them.
def records(p):
    return [bytes(p[u16(p, 16310 - 2 * i):u16(p, 16310 - 2 * (i + 1))]) for i in range(u16(p, 16314))]
def fields(r):
    return [r[u16(r, 2 * j):u16(r, 2 * j + 2)] for j in range(u16(r, 0) // 2 - 1)]
def record(fs):
    offsets, at = [], 2 * (len(fs) + 1)
    for f in fs:
        offsets.append(at); at += len(f)
    offsets.append(at)
    return b''.join(o.to_bytes(2, 'little') for o in offsets) + b''.join(fs)
def put_records(p, recs):
    at = 0
    for i, r in enumerate(recs + [b'']):
        p[16310 - 2 * i:16312 - 2 * i] = at.to_bytes(2, 'little'); p[at:at + len(r)] = r; at += len(r)
    assert at + 2 * len(recs) <= 16310
# Column j of record 0 of the one leaf of the base table of gtable0 (the
# root) becomes value(fields of every record).
def change_field(j, value):
    ps = pages(base); leaf = ps[u64(ps[1], ROOT)]
    recs = records(leaf); fs = fields(recs[0]); fs[j] = value([fields(r) for r in recs]); recs[0] = record(fs)
    put_records(leaf, recs); put_pages(base, ps)
# The columns of rscheck..t: row id 0, id 1, nn 2, idn 3, v 4, c 5, vb 6,
# n 7, m 8, wide 9.
FIELD_CHANGES = {
    'null_not_null': (2, lambda rs: b''),
    'null_identity': (3, lambda rs: b''),
    'long_varchar': (4, lambda rs: b'x' * 500),
    'long_char': (5, lambda rs: 'ü'.encode() * 4),
    'long_varbinary': (6, lambda rs: b'\xff\x01\x02\x03\x04'),
    'numeric_scale': (7, lambda rs: rs[0][9]),
    'numeric_digits': (7, lambda rs: rs[1][9]),
    'money_digits': (8, lambda rs: rs[1][9]),
    'rewritten': (4, lambda rs: rs[0][4]),
}
if which in FIELD_CHANGES:
    change_field(*FIELD_CHANGES[which])
elif which == 'missing_entry':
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
elif which == 'table_twice':
    # The group of gtable0 under gtable1's names: every entry sound, one
    # table twice.
    g0 = {n.rsplit('\\', 1)[1]: d for n, d in members if '\\gtable0\\' in n}
    members = [[n, g0[n.rsplit('\\', 1)[1]]] if '\\gtable1\\' in n else [n, d] for n, d in members]
elif which == 'table_count':
    members[find('info_tables')][1] = b'count_of_tables:[3]\n'
elif which == 'long_line':
    i = find('\\users'); members[i][1] += b'user:[' + b'u' * 70000 + b'];for_login:[sa]\n'
elif which == 'empty_login':
    i = find('\\users'); members[i][1] += b'user:[x];for_login:[]\n'
elif which == 'extra_entry':
    members.append(['quarnbackup\\junk', b'x'])
elif which.startswith('login_'):
    # The first login line with one value replaced: login_<key>=<value>.
    key, value = which[6:].split('=', 1)
    i = find('\\logins'); lines = members[i][1].split(b'\n')
    pairs = lines[0].split(b';')
    pairs = [k + b':[' + value.encode() + b']' if k == key.encode() else k + b':' + v
             for k, v in (q.split(b':', 1) for q in pairs)]
    lines[0] = b';'.join(pairs); members[i][1] = b'\n'.join(lines)
elif which == 'role_twice':
    i = find('\\roles'); members[i][1] += members[i][1]
elif which == 'member_of_nothing':
    i = find('\\memberships'); members[i][1] += b'principal:[rsuser];member_of:[nosuch]\n'
elif which == 'membership_cycle':
    # readers and writers members of each other: the catalogue refuses the
    # second, after the logins are made.
    members[find('\\roles')][1] += b'role:[writers]\n'
    members[find('\\memberships')][1] += (b'principal:[readers];member_of:[writers]\n'
                                           b'principal:[writers];member_of:[readers]\n')
elif which == 'permission_of_nobody':
    i = find('gtable1\\permissions'); members[i][1] += b'principal:[nobody];grant:[S]\n'
elif which == 'permission_grant_first':
    i = find('gtable1\\permissions'); members[i][1] += b'grant:[S];principal:[nobody]\n'
elif which == 'permission_not_a_name':
    i = find('gtable1\\permissions'); members[i][1] += b'principal:[No body];grant:[S]\n'
elif which == 'permission_third_pair':
    i = find('gtable1\\permissions'); members[i][1] += b'principal:[nobody];grant:[S];deny:[U]\n'
# The damages of one tree: the base table of gtable0, a root node over
# leaves.
elif which == 'flip_record':
    ps = pages(base); root = u64(ps[1], ROOT); leaf = children(ps[root])[1]
    b, e = tuple_at(ps[leaf], 2); ps[leaf][b] ^= 0xFF; put_pages(base, ps)
elif which == 'leaf_next_self':
    ps = pages(base); root = u64(ps[1], ROOT); leaf = children(ps[root])[1]
    set64(ps[leaf], NEXT, leaf); put_pages(base, ps)
elif which == 'leaf_next_earlier':
    ps = pages(base); root = u64(ps[1], ROOT); ch = children(ps[root])
    set64(ps[ch[2]], NEXT, ch[0]); put_pages(base, ps)
elif which == 'node_bottom_self':
    ps = pages(base); root = u64(ps[1], ROOT); set64(ps[root], BOTTOM, root); put_pages(base, ps)
elif which == 'root_moved':
    ps = pages(base); root = u64(ps[1], ROOT); set64(ps[1], ROOT, children(ps[root])[1]); put_pages(base, ps)
elif which == 'fewer_rows':
    ps = pages(base); set64(ps[1], TUPLES, u64(ps[1], TUPLES) - 3); put_pages(base, ps)
elif which == 'rowid_counter':
    ps = pages(base); set64(ps[1], NEXT_ROWID, 1); put_pages(base, ps)
elif which == 'page_counted_free':
    ps = pages(base); root = u64(ps[1], ROOT); leaf = children(ps[root])[1]
    ps[0][4 + leaf // 8] &= 0xFF ^ (1 << (leaf % 8)); put_pages(base, ps)
elif which == 'entry_key':
    # Entry 1's key becomes the second key of its leaf: a lookup of the
    # leaf's first row would look elsewhere.
    ps = pages(base); root = u64(ps[1], ROOT); leaf = children(ps[root])[2]
    kb, ke = field(ps[root], 1, 0); lb, le = field(ps[leaf], 1, 1)
    assert ke - kb == le - lb
    ps[root][kb:ke] = ps[leaf][lb:le]; put_pages(base, ps)
elif which in ('index_rowid', 'index_row'):
    # The first record of ix_n (n, row id, id) names another row id, or
    # another row; its keys still ascend.
    ix = 'gtable0\\index0'; ps = pages(ix); root = u64(ps[1], ROOT); leaf = children(ps[root])[0]
    b, e = field(ps[leaf], 0, 1 if which == 'index_rowid' else 2)
    ps[leaf][e - 1] ^= 1; put_pages(ix, ps)
elif which == 'base_rowid':
    # A row takes the row id of the row before it: its records in the
    # indexes name another row id.
    ps = pages(base); root = u64(ps[1], ROOT); leaf = children(ps[root])[1]
    pb, pe = field(ps[leaf], 1, 0); rb, re_ = field(ps[leaf], 2, 0)
    assert pe - pb == re_ - rb
    ps[leaf][rb:re_] = ps[leaf][pb:pe]; put_pages(base, ps)
elif which == 'indexes_swapped':
    a, b = find('gtable0\\index0'), find('gtable0\\index1')
    members[a][1], members[b][1] = members[b][1], members[a][1]
elif which == 'base_of_other_table':
    a, b = find('gtable0\\base'), find('gtable1\\base')
    members[a][1], members[b][1] = members[b][1], members[a][1]
elif which == 'heap_key_not_a_name':
    i = find('gtable1\\script'); members[i][1] = members[i][1].replace(b'[sysidx$0] UNIQUE', b'[a.b] UNIQUE')
elif which == 'script_types':
    i = find('gtable0\\script'); lines = members[i][1].split(b'\n')
    lines = [l.replace(b' INT ', b' BIGINT ') if l.startswith(b'\t[n]') else l for l in lines]
    members[i][1] = b'\n'.join(lines)
out = io.BytesIO()
with tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT) as t:
    for n, d in members:
        info = tarfile.TarInfo(n); info.size = len(d); info.mode = 0o660
        t.addfile(info, io.BytesIO(d))
tar = out.getvalue()
if which == 'zero_block_between':
    # One zero block before the users entry's header.
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        at = [m.offset for m in t.getmembers() if m.name.endswith('\\users')][0]
    tar = tar[:at] + bytes(512) + tar[at:]
elif which == 'data_after_end':
    tar += b'more entries?' + bytes(499)
elif which == 'zeros_after_end':
    tar += bytes(8 << 20)
write(gzip.compress(tar, mtime=0))
)";
  // With -c, Python keeps sys.argv[0] for itself, so source, target and case are arguments 1 to 3.
  // The target is named after the case, which leaves the source archive as it was for the next
  // one.
  ASSERT_TRUE(c.Start("/usr/bin/python3", {"-c", script, dump() + source, dump() + which + ".bak", which},
                      {"PATH=/usr/bin:/bin"}, ""));
  // A script that cannot find an entry or fails an assert ends with a non-zero status, and its
  // error output is shown as the reason; the early sys.exit() calls end with 0.
  ASSERT_EQ(0, c.Wait_exit(std::chrono::seconds(60))) << c.Err();
}

// REPLACE is always given, since the target often has another name than the archive's database.
// The result is empty on success, otherwise it starts with the message number.
std::string restore(const std::string& archive, const std::string& into) {
  Batch_session s;
  return s.Run("RESTORE DATABASE " + into + " FROM DISK = '" + archive + "' WITH REPLACE").Error_text();
}

// One row of a table of damages. The field which serves twice: it selects the branch of the script
// in damage() and names the archive written, <which>.bak, that restore() then reads.
struct Damage_case {
  const char* which;
  std::string error;  // the start of the error text
  // Read only by the loop of Damaged_archives_leave_the_live_database_as_it_was; the other loops
  // choose the archive in their own call of damage().
  const char* source = "rs.bak";
};

// The start of error 1521 for the entry quarnbackup\<entry>.
std::string in(const std::string& entry, const std::string& reason) {
  return "1521 RESTORE: backup file section \"quarnbackup\\" + entry + "\": " + reason;
}

// A table whose columns each bound what a stored row may hold (NOT NULL,
// an identity, lengths, decimal precision and scale): one row of small
// values, one at the bounds (texts of two-byte characters), one of empty
// texts and NULLs.
void make_check_database() {
  static bool made = false;
  if (made) return;
  Batch_session c;
  run_ok(c, "CREATE DATABASE rscheck");
  Batch_session t;
  // The script addresses these columns by position, from the row id as field 0 and id as field 1
  // to wide as field 9. A column added before wide would shift the numbers in FIELD_CHANGES.
  run_ok(t,
         "CREATE TABLE rscheck..t (id INT NOT NULL PRIMARY KEY, nn INT NOT NULL, idn INT NOT NULL IDENTITY, "
         "v VARCHAR(3), c CHAR(3), vb VARBINARY(3), n NUMERIC(5, 2), m MONEY, wide NUMERIC(30, 4))");
  Batch_session i;
  // wide lends its stored bytes to the damages: 1.2345 in row 1 has too many decimals for
  // NUMERIC(5, 2), and 12345678901234567.1234 in row 2 too many digits for both n and MONEY. idn
  // is not in the column list, so the identity fills it with 1, 2 and 3. The rows have to fit in
  // one page, because change_field() treats the root as a leaf.
  run_ok(i,
         "INSERT INTO rscheck..t (id, nn, v, c, vb, n, m, wide) VALUES (1, 1, 'ab', 'c', 0x01, 1.5, 2.5, 1.2345), "
         "(2, 2, 'ééé', 'ßßß', 0x010203, -999.99, 999999999999999.9999, 12345678901234567.1234), "
         "(3, 3, '', '', NULL, NULL, NULL, NULL)");
  Batch_session b;
  run_ok(b, "BACKUP DATABASE rscheck TO DISK = 'check.bak'");
  made = true;
}

TEST(Restore, Damaged_archives_leave_the_live_database_as_it_was) {
  make_database();
  make_check_database();
  Batch_session live;
  run_ok(live, "RESTORE DATABASE rslive FROM DISK = 'rs.bak' WITH REPLACE");
  Batch_session add;
  // This row is not in the archive: the live database has 3 orders with 'five' among them, and a
  // damaged archive that was let through would leave 2.
  run_ok(add, "INSERT INTO rslive..orders VALUES (5, 'five')");
  // Page 2 is the root and single leaf of rscheck..t, and change_field() changes its record 0.
  const std::string checked = in("tables\\gtable0\\base", "page 2: record 0: ");
  const Damage_case cases[] = {
      {"not_gzip", "1493 RESTORE error not a gzip stream"},
      {"truncated", "1494 File copy failed: quarnbackup\\tables\\gtable"},
      {"bad_crc", "1494 File copy failed: quarnbackup\\tables\\gtable1\\base: gzip: incorrect data check"},
      {"missing_entry", "1521 RESTORE: backup file section \"quarnbackup\\users\""},
      {"out_of_order", "1521 RESTORE: backup file section \"quarnbackup\\users\""},
      {"wrong_page_number", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable0\\base\": page 1: "},
      {"index_page_type", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable0\\index0\": page 1"},
      {"not_create_table", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable1\\script\": not a"},
      {"two_statements", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable1\\script\": not a"},
      // The heap's key takes the name of its comment line: one a statement
      // can give.
      {"heap_key_not_a_name", in("tables\\gtable1\\script", "the key's name is not a name")},
      {"table_count", "1521 RESTORE: backup file section \"quarnbackup\\info_tables\""},
      {"table_twice", in("tables\\gtable1\\script", "table orders twice")},
      {"long_line", "1493 RESTORE error section quarnbackup\\users: line 4 is longer"},
      {"empty_login", "1521 RESTORE: backup file section \"quarnbackup\\users\": line 4: for_login"},
      {"extra_entry", "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable2\\script\": entry not found"},
      {"role_twice", "1521 RESTORE: backup file section \"quarnbackup\\roles\": line 2: readers twice"},
      {"member_of_nothing", "1521 RESTORE: backup file section \"quarnbackup\\memberships\": line 2: no role nosuch"},
      {"permission_of_nobody",
       "1521 RESTORE: backup file section \"quarnbackup\\tables\\gtable1\\permissions\": no principal nobody"},
      {"zero_block_between",
       "1521 RESTORE: backup file section \"quarnbackup\\users\": tar: a zero block between entries"},
      {"data_after_end", "1493 RESTORE error non-zero data after the tar end blocks"},
      // Rows no statement could store: record 0 of rscheck..t, each with
      // one value its column does not allow.
      {"null_not_null", checked + "column \"nn\" holds NULL, which it does not allow", "check.bak"},
      {"null_identity", checked + "column \"idn\" holds NULL, which it does not allow", "check.bak"},
      {"long_varchar", checked + "column \"v\" holds 500 characters, more than its type VARCHAR(3) allows",
       "check.bak"},
      {"long_char", checked + "column \"c\" holds 4 characters, more than its type CHAR(3) allows", "check.bak"},
      {"long_varbinary", checked + "column \"vb\" holds 4 bytes, more than its type VARBINARY(3) allows",
       "check.bak"},
      {"numeric_scale", checked + "column \"n\" holds 1.2345, which its type NUMERIC(5, 2) does not allow",
       "check.bak"},
      {"numeric_digits",
       checked + "column \"n\" holds 12345678901234567.1234, which its type NUMERIC(5, 2) does not allow",
       "check.bak"},
      {"money_digits", checked + "column \"m\" holds 12345678901234567.1234, which its type MONEY does not allow",
       "check.bak"},
  };
  // The cases share rslive one after another, so a case that changed it would make the later ones
  // fail too.
  for (const Damage_case& c : cases) {
    SCOPED_TRACE(c.which);
    damage(c.which, c.source);
    const std::string err = restore(std::string(c.which) + ".bak", "rslive");
    // Only the start is compared, and the text may go on with details. A restore that wrongly
    // succeeds gives an empty text, which fails here.
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << err;
    // Two rows of the archive and row 5; the next check finds row 5 itself by its value of v.
    EXPECT_EQ(value("SELECT COUNT(*) FROM rslive..orders"), "3");
    EXPECT_EQ(value("SELECT id FROM rslive..orders WHERE v = 'five'"), "5");
    EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("[restoring rslive]").second);
  }
  // A truncated archive names the entry it was reading and the reason.
  EXPECT_NE(restore("truncated.bak", "rslive").find(": gzip stream ends early"), std::string::npos);
  // Zeros after the end blocks (a tar record's padding, or more) are no
  // fault.
  damage("zeros_after_end");
  // The script adds 8 << 20 bytes, 8 MiB of zeros, far more than the padding of a usual tar
  // record.
  EXPECT_EQ(restore("zeros_after_end.bak", "rszeros"), "");
  expect_restored("rszeros");
  // Its page rewritten the way the cases above were, the archive of
  // values at their limits passes, and they read back.
  damage("rewritten", "check.bak");
  // "rewritten" sends record 0 through the same unpacking and packing as the cases of check.bak
  // above but puts the old value of v back. That it passes shows that those were refused for their
  // values, not for the way the page was rebuilt.
  EXPECT_EQ(restore("rewritten.bak", "rscheck2"), "");
  // This is row 2, at the limits: three characters fill VARCHAR(3) and CHAR(3) even though they
  // take six bytes.
  EXPECT_EQ(value("SELECT COUNT(*) FROM rscheck2..t WHERE v = 'ééé' AND c = 'ßßß' AND vb = 0x010203 AND "
                  "n = -999.99 AND m = 999999999999999.9999 AND wide = 12345678901234567.1234"),
            "1");
  // This is row 3: its empty texts have to come back as empty texts, since a NULL would not
  // satisfy v = '' or c = ''.
  EXPECT_EQ(value("SELECT COUNT(*) FROM rscheck2..t WHERE v = '' AND c = '' AND vb IS NULL AND n IS NULL"), "1");
  // The identity values came back as 1 + 2 + 3 = 6.
  EXPECT_EQ(value("SELECT SUM(idn) FROM rscheck2..t"), "6");
}

// The database of the tree damages: a table of 2,000 rows (a root node over
// some twenty leaves) with two indexes, and a small table.
void make_tree_database() {
  static bool made = false;
  if (made) return;
  Batch_session s;
  run_ok(s, "CREATE DATABASE rstree");
  Batch_session t;
  // v holds 154 characters in each row, four digits and 150 letters, so 2,000 rows need at least
  // 308,000 bytes, or 19 pages of 16,384. The script relies on this size: it takes the root for a
  // node and uses its children 0, 1 and 2.
  run_ok(t, "CREATE TABLE rstree..big (id INT NOT NULL PRIMARY KEY, v VARCHAR(200), n INT)");
  Batch_session i1;
  // The script expects this index as index0: index_rowid and index_row change its first record,
  // and indexes_swapped exchanges its pages with those of ix_v.
  run_ok(i1, "CREATE INDEX ix_n ON rstree..big (n)");
  Batch_session i2;
  run_ok(i2, "CREATE INDEX ix_v ON rstree..big (v)");
  Batch_session t2;
  run_ok(t2, "CREATE TABLE rstree..small (a VARCHAR(5), b INT)");
  // The equal length lets entry_key copy one key over another in place, which its assert checks. n
  // is the remainder of id by 7, so the tests below can work out how many rows hold each value.
  Batch_session fill;
  // Keys 1000 to 2999 are stored in two bytes each.
  run_ok(fill,
         "BEGIN TRAN; DECLARE @i INT = 1000; WHILE @i < 3000 BEGIN INSERT INTO rstree..big VALUES "
         "(@i, CONCAT(@i, REPLICATE('v', 150)), @i % 7); SET @i = @i + 1; END; "
         "INSERT INTO rstree..small VALUES ('x', 1), ('y', 2); COMMIT TRAN;");
  Batch_session b;
  run_ok(b, "BACKUP DATABASE rstree TO DISK = 'tree.bak'");
  made = true;
}

// Each damage that reading the tree would meet later, or never notice, is
// found before anything changes.
TEST(Restore, Damaged_trees_leave_the_live_database_as_it_was) {
  make_tree_database();
  ASSERT_EQ(restore("tree.bak", "rstreelive"), "");
  Batch_session add;
  // Not in the archive: 2,000 rows and this one make the 2001 that marks the live database.
  run_ok(add, "INSERT INTO rstreelive..big VALUES (5, 'five', 5)");
  // Counts through ix_v, where v >= '' matches each row because none has NULL there, so damage to
  // the live index would show as well as damage to the table.
  auto live_rows = [] { return value("SELECT COUNT(*) FROM rstreelive..big WITH (INDEX(ix_v)) WHERE v >= ''"); };
  ASSERT_EQ(live_rows(), "2001");
  // The page number is left open, as it depends on how the tree was filled.
  const std::string base = in("tables\\gtable0\\base", "page ");
  // Page 1 is the table-info page: it holds the root's page number, the row count and the next row
  // id, the fields that root_moved, fewer_rows and rowid_counter change.
  const std::string info = in("tables\\gtable0\\base", "page 1: ");
  const std::string described = "the table-info page does not describe the definition's ";
  // For damages that show only when an index is compared with its table. base_rowid changes the
  // table's pages, yet index0 is named, because its records still carry the row id the row had
  // before.
  const std::string not_its_rows =
      in("tables\\gtable0\\index0", "the index's records are not those of its table's rows");
  // leaf_next_self and leaf_next_earlier turn the chain of leaves into a circle, so simply
  // following the links would never end. fewer_rows takes 3 from the count: 2000 - 3 = 1997.
  // page_counted_free clears the leaf's bit in page 0: for a leaf on page 10 that is byte 4 + 10
  // // 8 = 5, bit 10 % 8 = 2. script_types leaves the pages alone and makes n a BIGINT in the
  // script, so that script and pages disagree.
  const Damage_case cases[] = {
      {"flip_record", base},
      {"leaf_next_self", base},
      {"leaf_next_earlier", base},
      {"node_bottom_self", base},
      {"root_moved", base},
      {"fewer_rows", info + "it counts 1997"},
      {"rowid_counter", info + "its next row id 1 "},
      {"page_counted_free", base},
      {"entry_key", base},
      {"index_rowid", not_its_rows},
      {"index_row", not_its_rows},
      {"base_rowid", not_its_rows},
      {"indexes_swapped", in("tables\\gtable0\\index0", "page 1: " + described)},
      {"base_of_other_table", info + described},
      {"script_types", info + described + "column datatypes"},
  };
  for (const Damage_case& c : cases) {
    SCOPED_TRACE(c.which);
    damage(c.which, "tree.bak");
    const std::string err = restore(std::string(c.which) + ".bak", "rstreelive");
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << err;
    // Still 2001 after the refusal; the archive's own rows would give 2000.
    EXPECT_EQ(live_rows(), "2001");
    EXPECT_EQ(value("SELECT v FROM rstreelive..big WHERE id = 5"), "five");
  }
  // The sound archive, taken apart and put together the same way, passes.
  damage("repacked", "tree.bak");
  // "repacked" matches no branch of the script, so its entries are the same bytes in a new tar.
  // Its success shows that the cases above were refused for their damage and not for the
  // repacking.
  ASSERT_EQ(restore("repacked.bak", "rstreelive"), "");
  EXPECT_EQ(live_rows(), "2000");
  EXPECT_EQ(value("SELECT COUNT(*) FROM rstreelive..big WITH (INDEX(ix_n)) WHERE n >= 0"), "2000");
  // 2345 = 7 * 335, so the remainder stored in n is 0.
  EXPECT_EQ(value("SELECT n FROM rstreelive..big WHERE id = 2345"), "0");
  // A row and its index records go together.
  Batch_session del;
  run_ok(del, "DELETE FROM rstreelive..big WHERE id = 1001");
  // From 1000 to 2999 there are 428 - 142 = 286 multiples of 7. The deleted 1001 = 7 * 143 was one
  // of them, so 285 records are left in ix_n for that value.
  EXPECT_EQ(value("SELECT COUNT(*) FROM rstreelive..big WITH (INDEX(ix_n)) WHERE n = 0"), "285");
}

// Indexes over columns of every type, NULLs among the values, come back
// from their archive: the records each index holds are those its table's
// rows give.
TEST(Restore, Indexes_of_every_type_come_back) {
  Batch_session c;
  run_ok(c, "CREATE DATABASE rstypes");
  Batch_session t;
  run_ok(t,
         "CREATE TABLE rstypes..t (id INT NOT NULL PRIMARY KEY, b BIT, ti TINYINT, si SMALLINT, i INT, bi BIGINT, "
         "m MONEY, n NUMERIC(20, 5), f FLOAT, d DATE, tm TIME, dt DATETIME, v VARCHAR(12), cs VARCHAR(12) COLLATE "
         "en_cs_as, c CHAR(4), vb VARBINARY(6))");
  // Runs in step with where[] below: where[k] tests the first column of indexes[k], through the
  // index named ix<k>. A new index needs an entry in both lists, at the same place.
  const char* indexes[] = {"b, ti, si", "i, bi", "m, n", "f", "d, tm, dt", "v", "cs, c", "vb", "c, v, id"};
  for (size_t k = 0; k < std::size(indexes); ++k) {
    Batch_session ix;
    run_ok(ix, "CREATE INDEX ix" + std::to_string(k) + " ON rstypes..t (" + indexes[k] + ")");
  }
  // The values stay within their types: i ends at 599 * 7919 - 2000000 = 2743481, and tm at 599 *
  // 61 = 36539 seconds, which is 10:08:59. bi reaches 59,900,000,000,000, beyond INT, hence the
  // CAST before the multiplication. v has only 50 different values and cs 9, so the indexes hold
  // many equal keys. The last two rows give an id and nothing else, which leaves their other
  // columns NULL.
  Batch_session fill;
  run_ok(fill,
         "BEGIN TRAN; DECLARE @k INT = 0; WHILE @k < 600 BEGIN INSERT INTO rstypes..t VALUES (@k, @k % 2, @k % 256, "
         "@k - 300, @k * 7919 - 2000000, CAST(@k AS BIGINT) * 100000000000, @k * 1.2345, @k / 7.0 - 40, "
         "@k / 3.0 - 100, DATEADD(day, @k * 37, '1900-01-01'), DATEADD(second, @k * 61, '00:00:00'), "
         "DATEADD(minute, @k * 997, '1990-06-30 12:00:00'), CONCAT('Abc', @k % 50), CONCAT('x', @k % 9), "
         "LEFT(CONCAT('c', @k), 3), CHOOSE(@k % 4 + 1, 0x01, 0x0203, 0xff00, 0x00) + CHOOSE(@k % 3 + 1, 0x10, 0x2021, "
         "0x3f)); SET @k = @k + 1; END; "
         "INSERT INTO rstypes..t (id) VALUES (-1), (-2); COMMIT TRAN;");
  Batch_session b;
  run_ok(b, "BACKUP DATABASE rstypes TO DISK = 'types.bak'");
  ASSERT_EQ(restore("types.bak", "rstypes2"), "");
  // Each bound is no higher than the smallest value stored, so the 600 filled rows all match. NULL
  // satisfies no comparison, which leaves out the rows -1 and -2.
  const std::string where[] = {"b >= 0", "i >= -2000000", "m >= 0", "f >= -100", "d >= '1900-01-01'",
                               "v >= ''", "cs >= ''", "vb >= 0x00", "c >= ''"};
  for (size_t k = 0; k < std::size(where); ++k) {
    SCOPED_TRACE(indexes[k]);
    // The hint makes the count come from the index under test and not from the table.
    EXPECT_EQ(value("SELECT COUNT(*) FROM rstypes2..t WITH (INDEX(ix" + std::to_string(k) + ")) WHERE " + where[k]),
              "600");
  }
  // Counted without a condition on a nullable column, the two rows of NULLs are there as well: 600
  // + 2.
  EXPECT_EQ(value("SELECT COUNT(*) FROM rstypes2..t"), "602");
  Batch_session del;
  // This removes the rows 0 to 299 and the two rows of NULLs, whose ids are negative. The rows 300
  // to 599 are left, 300 of them, and ix3, the index over f, must have lost the same ones.
  run_ok(del, "DELETE FROM rstypes2..t WHERE id < 300");
  EXPECT_EQ(value("SELECT COUNT(*) FROM rstypes2..t WITH (INDEX(ix3)) WHERE f >= -100"), "300");
}

// A RESTORE that fails after it made the logins, then the good one: the
// logins whose default database is the restored one have it from the
// start (each login is made whole at once, as its archive holds it), and
// the failure named the database as the statement did.
TEST(Restore, Failed_then_good_restore_ends_with_the_archive_default_databases) {
  {
    Batch_session s;
    run_ok(s, "CREATE DATABASE rsdef");
    run_ok(s, "CREATE LOGIN rsdefl WITH PASSWORD = 'Secret#3', DEFAULT_DATABASE = rsdef");
    run_ok(s, "CREATE LOGIN rsdefx WITH PASSWORD = 'Secret#4', DEFAULT_DATABASE = rsdef");
    // The second login is disabled before the backup, to see that a restore brings this state back
    // too.
    run_ok(s, "ALTER LOGIN rsdefx DISABLE");
    Batch_session u;
    run_ok(u, "USE rsdef CREATE USER rsdefl FOR LOGIN rsdefl CREATE USER rsdefx FOR LOGIN rsdefx CREATE ROLE readers");
    Batch_session b;
    run_ok(b, "BACKUP DATABASE rsdef TO DISK = 'def.bak'");
    // Neither the database nor its login is left.
    Batch_session d;
    run_ok(d, "DROP DATABASE rsdef");
    // The logins are dropped apart from the database, so the restore has to make both from the
    // archive instead of finding them there.
    run_ok(d, "DROP LOGIN rsdefl DROP LOGIN rsdefx");
  }
  // Asks the catalogue directly, without opening a session, so it can be used while the login's
  // default database does not exist.
  auto default_database = [] {
    auto [info, err] = dict::MASTER.Authenticate_login("rsdefl", "Secret#3");
    return err ? "error " + err->Error_short() : info.default_database;
  };
  // Two roles members of each other: the catalogue refuses the second
  // membership, once the login is made.
  damage("membership_cycle", "def.bak");
  // The archive makes readers a member of writers, then writers a member of readers. The second
  // line closes the circle, so the message below names writers.
  const std::string err = restore("membership_cycle.bak", "rsdef");
  EXPECT_NE(err.find("1436 Master db: role \"rsdef.writers\" cannot be member of itself"), std::string::npos) << err;
  // The database still had its "[restoring" name when the error arose; the message must show the
  // name given in the statement.
  EXPECT_EQ(err.find("[restoring"), std::string::npos) << err;
  EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("rsdef").second);
  // Made with its database, which no database bears until the good one;
  // the disabled one disabled from the start.
  EXPECT_EQ(default_database(), "rsdef");
  auto [disabled, derr] = dict::MASTER.Authenticate_login("rsdefx", "Secret#4");
  // Ends the test on a null error, because the next line reads through the pointer.
  ASSERT_NE(derr, nullptr);
  EXPECT_EQ(derr->Message_id, quarn::ERROR_MASTER_LOGIN_DISABLED) << derr->Error_short();
  // The good archive finds the login there and makes its database.
  ASSERT_EQ(restore("def.bak", "rsdef"), "");
  EXPECT_EQ(default_database(), "rsdef");
  // The session names no database, so it starts in the login's default one, which exists again.
  Batch_session l("rsdefl", "Secret#3");
  EXPECT_EQ(l.Current_database(), "rsdef");
}

// Logins' values as the catalogue stores them: a language by its alias is
// stored under its tag; a value no statement could give is refused with
// its entry and line, and nothing changes.
TEST(Restore, Login_values_are_checked_before_anything_changes) {
  make_database();
  // The script cuts each name at its first equals sign: "login_default_language=" gives the key
  // default_language an empty value. Nosuch and Upper are refused for their capital letter; the
  // same word in small letters passes as a name further down.
  const Damage_case cases[] = {
      {"login_default_language=xx-yy", in("logins", "line 1: no language xx-yy")},
      {"login_default_language=", in("logins", "line 1: no language ")},
      {"login_hash=not-a-hash", in("logins", "line 1: hash is not a password hash")},
      {"login_default_database=Nosuch", in("logins", "line 1: default_database is not a name")},
      {"login_login=Upper", in("logins", "line 1: login is not a name")},
  };
  for (const Damage_case& c : cases) {
    SCOPED_TRACE(c.which);
    damage(c.which);
    const std::string err = restore(std::string(c.which) + ".bak", "rsvalues");
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << err;
    // Nothing made rsvalues before the loop, so a refused archive must leave no database of that
    // name.
    EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("rsvalues").second);
  }
  // A default database that does not exist is no fault: the login there
  // keeps its own.
  damage("login_default_database=nosuch");
  EXPECT_EQ(restore("login_default_database=nosuch.bak", "rsvalues"), "");
  // rsother has had rsdb as its default database since make_database(), and the restore must not
  // have put nosuch in its place.
  auto [info, err] = dict::MASTER.Authenticate_login("rsother", "Secret#2");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(info.default_database, "rsdb");
  expect_restored("rsvalues");
}

// WITH NO_USER the database has dbo and public only: the permissions of
// the archive's other principals are passed over, each named once per
// table, and public's stay.  A damaged permissions section is still
// refused before anything changes.
TEST(Restore, No_user_passes_over_the_permissions_of_principals_left_out) {
  make_database();
  Batch_session pub;
  // public has this permission only for the backup below, which goes to an archive of its own; the
  // REVOKE after it puts rsdb back for the other tests.
  run_ok(pub, "USE rsdb GRANT SELECT ON plain TO public");
  // Other tests change rsdb's rows.
  const std::string plain_sum = value("SELECT SUM(a) FROM rsdb..plain");
  const std::string orders = value("SELECT COUNT(*) FROM rsdb..orders");
  Batch_session b;
  run_ok(b, "BACKUP DATABASE rsdb TO DISK = 'nouser.bak'");
  Batch_session back;
  run_ok(back, "USE rsdb REVOKE SELECT ON plain FROM public");
  auto restore_no_user = [](const std::string& archive) {
    Batch_session s;
    return s.Run("RESTORE DATABASE rsnouser FROM DISK = '" + archive + "' WITH REPLACE, NO_USER");
  };
  const Batch_result r = restore_no_user("nouser.bak");
  ASSERT_EQ(r.Error_text(), "");
  std::vector<std::string> passed_over;
  for (const std::string& line : r.Output)
    if (line.find("passed over") != std::string::npos) passed_over.push_back(line);
  // Sorted, so the order in which the messages come does not matter.
  std::sort(passed_over.begin(), passed_over.end());
  // On orders, readers held the GRANT and rsother the DENY. rsuser had no permission of its own,
  // and that of public on plain is kept, so exactly these two lines are expected.
  EXPECT_EQ(passed_over,
            (std::vector<std::string>{
                "MESSAGE Permissions of [readers] on table [rsnouser].[dbo].[orders] passed over: no user or role "
                "of that name restored.",
                "MESSAGE Permissions of [rsother] on table [rsnouser].[dbo].[orders] passed over: no user or role "
                "of that name restored."}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM rsnouser..orders"), orders);
  // The role itself was left out too, not just its permissions.
  EXPECT_FALSE(dict::MASTER.Get_sysprincipal_id(dict::MASTER.Get_sysdatabase_id("rsnouser").first, "readers").second);
  // public's permission came back: a user made now reads plain, not orders.
  Batch_session u;
  // The login rsuser is still on the server, but NO_USER left its user out of the database, so it
  // can be created here without a clash.
  run_ok(u, "USE rsnouser CREATE USER rsuser FOR LOGIN rsuser");
  EXPECT_EQ(value("SELECT SUM(a) FROM rsnouser..plain", "rsuser", "Secret#1"), plain_sum);
  // Reading orders was granted to readers, a role this database does not have, so the new user is
  // refused.
  EXPECT_NE(value("SELECT COUNT(*) FROM rsnouser..orders", "rsuser", "Secret#1").find("error"), std::string::npos);

  // These add a malformed line to the permissions of plain. NO_USER passes over principals that
  // are left out, but a line still has to have the right form.
  const Damage_case cases[] = {
      {"permission_grant_first", in("tables\\gtable1\\permissions", "principal key not found")},
      {"permission_not_a_name", in("tables\\gtable1\\permissions", "principal is not a name")},
      {"permission_third_pair", in("tables\\gtable1\\permissions", "permission entry not valid")},
  };
  for (const Damage_case& c : cases) {
    SCOPED_TRACE(c.which);
    damage(c.which);
    const std::string err = restore_no_user(std::string(c.which) + ".bak").Error_text();
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << err;
    // This also proves that the database was not replaced: a restore with NO_USER would have
    // removed the user rsuser made above, and the query would give an error.
    EXPECT_EQ(value("SELECT SUM(a) FROM rsnouser..plain", "rsuser", "Secret#1"), plain_sum);
  }
  // A principal that could be one, but is not in the archive, is passed
  // over the same way.
  damage("permission_of_nobody");
  // Without NO_USER the same archive is refused with "no principal nobody", as the test of damaged
  // archives expects.
  const Batch_result n = restore_no_user("permission_of_nobody.bak");
  ASSERT_EQ(n.Error_text(), "");
  EXPECT_NE(std::find(n.Output.begin(), n.Output.end(),
                      "MESSAGE Permissions of [nobody] on table [rsnouser].[dbo].[plain] passed over: no user or "
                      "role of that name restored."),
            n.Output.end());
}

// A shutdown stops a restore while it reads the archive; nothing changes.
TEST(Restore, Shutdown_stops_the_reading) {
  make_database();
  ASSERT_EQ(restore("rs.bak", "rsstop"), "");
  Batch_session add;
  // The extra row tells the live database from the archive, as in the tests above: 3 rows against
  // 2.
  run_ok(add, "INSERT INTO rsstop..orders VALUES (5, 'five')");
  // The flag belongs to the whole process, so it is cleared right after the one restore it is
  // meant for. No ASSERT may stand between the two lines: it would leave the test with the flag
  // still set.
  quarn::Set_server_shutdown_flag();
  const std::string err = restore("rs.bak", "rsstop");
  quarn::G_server_shutdown_flag.store(0);
  // 47 is the length of the expected text with its last space; what follows it is left open.
  EXPECT_EQ(err.substr(0, 47), "1493 RESTORE error the server is shutting down ") << err;
  EXPECT_EQ(value("SELECT COUNT(*) FROM rsstop..orders"), "3");
}

}  // namespace

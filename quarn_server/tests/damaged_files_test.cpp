// Damaged files through the real server: a table file the test damages
// itself (zeroed bytes in a row, a looped leaf chain, a looped node
// pointer, a link past the file's end, a truncated file) answers the
// corrupted-table error for that table only, the server goes on serving
// the others and `print 1`, and a restart does not crash either.  A
// journal slot with an absurd page number is refused at start-up before
// any table file is written; a damaged slot that replay copies in is found
// when its page is read.  A DELETE beyond the write cache's element limit
// answers its error as an INSERT does.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cache/page.h"
#include "platform/files.h"
#include "quarn/tuple.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

constexpr const char* CORRUPTED = "is corrupted at page ";

class Damaged_files : public quarn_server_test::Sql_server_test {
 public:  // the damage of each case reaches the files through these
  // Database `db` with a table tb of 2000 rows (some twenty leaves under a
  // node) and a table ok of 3 rows; the path of tb's file, relative to the
  // instance directory.
  std::string Make_tables(quarnlib::Session& s, const std::string& db) {
    Expect_ok(s, "CREATE DATABASE " + db);
    Expect_ok(s, "USE " + db);
    Expect_ok(s, "CREATE TABLE tb (a INT NOT NULL, b VARCHAR(100) NOT NULL)");
    Expect_ok(s, "CREATE TABLE ok (a INT NOT NULL)");
    // One transaction: one commit for the 2000 rows.
    Expect_ok(s, "BEGIN TRAN; DECLARE @i INT = 0; WHILE @i < 2000 BEGIN INSERT INTO tb VALUES (@i, REPLICATE('r', 90)); "
                 "SET @i = @i + 1; END; INSERT INTO ok VALUES (1), (2), (3); COMMIT");
    const Result r = Run_batch_text(s, "SELECT db_id('" + db + "'), object_id('tb')");
    if (r.sets.size() != 1 || r.sets[0].size() != 1) {
      ADD_FAILURE() << r.Describe();
      return "";
    }
    return "data/d" + r.sets[0][0][0] + "/s0/t" + r.sets[0][0][1];
  }

  // The same in a server run of its own, stopped at the end.
  std::string Make_tables_in_a_server_run(const std::string& db) {
    Server_process p;
    Start(p);
    auto s = Login();
    if (s == nullptr) return "";
    const std::string rel = Make_tables(*s, db);
    s.reset();
    Stop(p);
    return rel;
  }

  std::string Path(const std::string& rel) const { return inst_ + "/" + rel; }
  cache::Page Read_page(const std::string& rel, cache::Page_no_t p) {
    cache::Page page;
    page.Clear();
    auto [f, err] = platform::Open_file(Path(rel), platform::Open_mode::READ_ONLY);
    EXPECT_FALSE(err) << rel;
    auto [n, e2] = f.Read_at(page.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(p * cache::PAGE_SIZE));
    EXPECT_FALSE(e2);
    EXPECT_EQ(n, cache::PAGE_SIZE);
    return page;
  }
  void Write_page(const std::string& rel, const cache::Page& page) {
    auto [f, err] = platform::Open_file(Path(rel), platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err) << rel;
    ASSERT_FALSE(f.Write_at(page.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(page.Pg_no() * cache::PAGE_SIZE)));
  }
  int64_t File_size(const std::string& path) {
    auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
    EXPECT_FALSE(err) << path;
    return f.Size().first;
  }
  // The root page and the leaves in chain order, read from the file.
  std::pair<cache::Page_no_t, std::vector<cache::Page_no_t>> Shape(const std::string& rel) {
    const cache::Page_no_t root = Read_page(rel, cache::INFO_PAGE_NO).Pinf_root_page_no();
    std::vector<cache::Page_no_t> leaves;
    cache::Page p = Read_page(rel, root);
    while (p.Pg_type() == cache::PAGE_TYPE_NODE) p = Read_page(rel, p.Pg_bottom_target_page_no());
    for (;;) {
      leaves.push_back(p.Pg_no());
      if (p.Pg_next_no() == cache::EOT || leaves.size() > 1000) break;
      p = Read_page(rel, p.Pg_next_no());
    }
    return {root, leaves};
  }

  // tb of `db` answers the corrupted-table error (with `why` in its text)
  // for a count, MAX and a plain scan; then the session answers `print 1`,
  // and ok is whole.
  void Expect_only_tb_is_unreadable(const std::string& db, const std::string& what, const std::string& why) {
    SCOPED_TRACE(what + " (" + db + ")");
    auto s = Login(db);
    ASSERT_NE(s, nullptr);
    for (const char* q : {"SELECT COUNT(*) FROM tb", "SELECT MAX(a) FROM tb", "SELECT a, b FROM tb"}) {
      const Result r = Run_batch_text(*s, q);
      ASSERT_TRUE(r.broken.empty()) << q << ": " << r.Describe();
      ASSERT_EQ(r.errors.size(), 1u) << q << ": " << r.Describe();
      EXPECT_NE(r.errors[0].Text().find(CORRUPTED), std::string::npos) << q << ": " << r.Describe();
      EXPECT_NE(r.errors[0].Text().find(why), std::string::npos) << q << ": " << r.Describe();
      EXPECT_EQ(r.rc, -1);
    }
    const Result p = Run_batch_text(*s, "print 1");
    EXPECT_EQ(p.prints, std::vector<std::string>{"1"}) << p.Describe();
    const Result ok = Run_batch_text(*s, "SELECT COUNT(*), MAX(a) FROM ok");
    ASSERT_EQ(ok.sets.size(), 1u) << ok.Describe();
    EXPECT_EQ(ok.sets[0], (std::vector<std::vector<std::string>>{{"3", "3"}}));
  }
};

TEST_F(Damaged_files, EachDamageIsThatTablesErrorAndTheServerGoesOn) {
  struct Case {
    const char* what;
    // Damages the file of tb, given its path (the server is stopped).
    void (*damage)(Damaged_files& t, const std::string& rel);
    const char* why;  // in the error's text
  };
  const Case cases[] = {
      {"64 zeroed bytes in a row",
       [](Damaged_files& t, const std::string& rel) {
         cache::Page p = t.Read_page(rel, t.Shape(rel).second.at(1));
         const size_t at = p.Pg_tuple_offset(2);
         for (size_t i = 0; i < 64; ++i) p.Pg_canvas[at + i] = 0;
         t.Write_page(rel, p);
       },
       "leaf record 2: a record whose header is 0 bytes long"},
      {"a looped leaf chain, linked both ways",
       [](Damaged_files& t, const std::string& rel) {
         const auto leaves = t.Shape(rel).second;
         ASSERT_GE(leaves.size(), 3u);
         cache::Page last = t.Read_page(rel, leaves.back()), first = t.Read_page(rel, leaves.front());
         last.Set_pg_next_no(first.Pg_no());
         first.Set_pg_prev_no(last.Pg_no());
         t.Write_page(rel, last);
         t.Write_page(rel, first);
       },
       "its first key is not above the last key of leaf"},
      {"a next link past the end of the file",
       [](Damaged_files& t, const std::string& rel) {
         cache::Page p = t.Read_page(rel, t.Shape(rel).second.at(2));
         p.Set_pg_next_no(100000);
         t.Write_page(rel, p);
       },
       "at page 100000: the page lies past the end of the file"},
      {"a node pointer that loops to the root",
       [](Damaged_files& t, const std::string& rel) {
         const cache::Page_no_t root = t.Shape(rel).first;
         cache::Page p = t.Read_page(rel, root);
         ASSERT_EQ(p.Pg_type(), cache::PAGE_TYPE_NODE);
         p.Set_pg_bottom_target_page_no(root);
         t.Write_page(rel, p);
       },
       "a node of depth 1 where the tree needs depth 0"},
      {"a truncated table file",
       [](Damaged_files& t, const std::string& rel) {
         auto [f, err] = platform::Open_file(t.Path(rel), platform::Open_mode::READ_WRITE);
         ASSERT_FALSE(err);
         ASSERT_FALSE(f.Truncate(3 * cache::PAGE_SIZE + 1000));
       },
       "the page lies past the end of the file"},
  };
  std::vector<std::string> files;
  {
    Server_process p;
    ASSERT_NO_FATAL_FAILURE(Start(p));
    auto s = Login();
    ASSERT_NE(s, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) files.push_back(Make_tables(*s, "dmg" + std::to_string(i)));
    s.reset();
    Stop(p);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_FALSE(files[i].empty());
    ASSERT_NO_FATAL_FAILURE(cases[i].damage(*this, files[i]));
  }
  // Twice: the damage is found again after a restart, and nothing stops.
  for (int start = 0; start < 2; ++start) {
    Server_process p;
    ASSERT_NO_FATAL_FAILURE(Start(p));
    for (size_t i = 0; i < std::size(cases); ++i)
      Expect_only_tb_is_unreadable("dmg" + std::to_string(i), cases[i].what, cases[i].why);
    Stop(p);
  }
}

// The journal of worker 0 made READY by hand, with these page images in
// slots 1, 2, ...
void Write_ready_journal(const std::string& path, const std::vector<cache::Page>& slots) {
  auto [f, err] = platform::Open_file(path, platform::Open_mode::CREATE_OR_TRUNCATE);
  ASSERT_FALSE(err);
  cache::Page h;
  h.Clear();
  h.put<uint64_t>(0, 1);  // READY_FOR_TRANSFER
  h.put<uint64_t>(8, slots.size() + 1);
  ASSERT_FALSE(f.Write_at(h.Pg_canvas.data(), cache::PAGE_SIZE, 0));
  for (size_t i = 0; i < slots.size(); ++i)
    ASSERT_FALSE(f.Write_at(slots[i].Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>((i + 1) * cache::PAGE_SIZE)));
}

TEST_F(Damaged_files, JournalSlotWithAnAbsurdPageNumberIsRefusedBeforeAnyWrite) {
  const std::string rel = Make_tables_in_a_server_run("jr");
  ASSERT_FALSE(rel.empty());
  const std::string journal = inst_ + "/journals/journal_0.jrnl";
  const int64_t size = File_size(Path(rel));
  cache::Page far = Read_page(rel, Shape(rel).second.at(0));
  far.Set_pg_no(1000000000);
  // A good slot before it: nothing of the journal may reach the file.
  cache::Page good = Read_page(rel, Shape(rel).second.at(1));
  good.Pg_canvas[good.Pg_tuple_offset(0) + 10] ^= 0x20;  // a letter of b changes case
  ASSERT_NO_FATAL_FAILURE(Write_ready_journal(journal, {good, far}));
  const std::string before = platform::Read_whole_file(Path(rel)).first;
  for (int start = 0; start < 2; ++start) {  // refused again: the journal stays
    Server_process p;
    p.Start({"-dir", inst_});
    EXPECT_EQ(p.Wait_exit(), 1) << p.Err();
    EXPECT_NE(p.Err().find("FATAL ERROR, log file journals/journal_0.jrnl is corrupted. Slot 2 holds page 1000000000 "
                           "of table "),
              std::string::npos)
        << p.Err();
    EXPECT_EQ(File_size(Path(rel)), size);
    EXPECT_EQ(platform::Read_whole_file(Path(rel)).first, before);
  }
  // Without the journal the server starts, and the table is as it was.
  ASSERT_FALSE(platform::Remove_entry(journal));
  Server_process p;
  ASSERT_NO_FATAL_FAILURE(Start(p));
  auto s = Login("jr");
  ASSERT_NE(s, nullptr);
  const Result r = Run_batch_text(*s, "SELECT COUNT(*), MAX(a) FROM tb");
  ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
  EXPECT_EQ(r.sets[0], (std::vector<std::vector<std::string>>{{"2000", "1999"}}));
  s.reset();
  Stop(p);
}

TEST_F(Damaged_files, DamagedJournalSlotThatReplayCopiesInIsFoundWhenRead) {
  const std::string rel = Make_tables_in_a_server_run("jz");
  ASSERT_FALSE(rel.empty());
  cache::Page leaf = Read_page(rel, Shape(rel).second.at(3));
  const size_t at = leaf.Pg_tuple_offset(5);
  for (size_t i = 0; i < 64; ++i) leaf.Pg_canvas[at + i] = 0;
  ASSERT_NO_FATAL_FAILURE(Write_ready_journal(inst_ + "/journals/journal_0.jrnl", {leaf}));
  for (int start = 0; start < 2; ++start) {
    Server_process p;
    ASSERT_NO_FATAL_FAILURE(Start(p));
    if (start == 0) {
      EXPECT_NE(p.Err().find("journal_0.jrnl: 1 active pages (success)"), std::string::npos) << p.Err();
    }
    Expect_only_tb_is_unreadable("jz", "a damaged row replayed from a journal",
                                 "leaf record 5: a record whose header is 0 bytes long");
    Stop(p);
  }
}

// An index record that names another row (its row id changed to the next
// row's, the keys still in order, every page check passed): a DELETE or an
// UPDATE of the row that reaches it by the index (it would take the other
// row), by a scan (the row's record is not found when its index records
// go) and a read through the index answer the index's corrupted-table
// error; the failed statement leaves nothing (an open transaction goes
// with it), the server answers the next batch, the rows around it change
// with their index records, and the other table is whole.
TEST_F(Damaged_files, IndexRecordNamingAnotherRowIsThatIndexsError) {
  std::string index_rel;
  {
    Server_process p;
    ASSERT_NO_FATAL_FAILURE(Start(p));
    auto s = Login();
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(Make_tables(*s, "dix").empty());
    Expect_ok(*s, "CREATE INDEX ix_a ON tb (a)");
    const Result r = Run_batch_text(*s, "SELECT db_id('dix')");
    ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
    const std::string dir = "index/d" + r.sets[0][0][0] + "/s0";
    auto [names, err] = platform::List_directory(Path(dir));
    ASSERT_FALSE(err);
    ASSERT_EQ(names.size(), 1u) << "the one index of the database";
    index_rel = dir + "/" + names[0];
    s.reset();
    Stop(p);
  }
  // Record 3 of the index's second leaf: (a, row id), a = row id.
  const cache::Page_no_t leaf_no = Shape(index_rel).second.at(1);
  cache::Page leaf = Read_page(index_rel, leaf_no);
  const std::string_view record = leaf.Pg_tuple(3);
  auto decode = [](std::string_view f) {
    int64_t v = 0;
    for (size_t i = 0; i < f.size(); ++i) v |= static_cast<int64_t>(static_cast<uint8_t>(f[i])) << (8 * i);
    if (f.size() < 8 && (static_cast<uint8_t>(f.back()) & 0x80)) v |= -(int64_t{1} << (8 * f.size()));
    return v;
  };
  const int64_t a = decode(quarn::Tuple_field_part(record, 0));
  const std::string_view rowid = quarn::Tuple_field_part(record, 1);
  ASSERT_EQ(decode(rowid), a);
  ASSERT_EQ(rowid.size(), 2u);
  // Row id n becomes n ^ 1, the row next to it: the same length, and a
  // still orders the record.
  const int64_t other = a ^ 1, lo = std::min(a, other), hi = std::max(a, other);
  leaf.Pg_canvas[static_cast<size_t>(rowid.data() - reinterpret_cast<const char*>(leaf.Pg_canvas.data()))] ^= 1;
  ASSERT_NO_FATAL_FAILURE(Write_page(index_rel, leaf));

  Server_process p;
  ASSERT_NO_FATAL_FAILURE(Start(p));
  auto s = Login("dix");
  ASSERT_NE(s, nullptr);
  const std::string table_file = "Table file \"" + index_rel + "\" (table " +
                                 index_rel.substr(index_rel.rfind("/i") + 2) + ") is corrupted at page " +
                                 std::to_string(leaf_no) + ": ";
  const std::string names_another = table_file + "record 3 names a row of its table that holds other values.";
  const std::string no_record = table_file + "the index holds no record for a row of its table.";
  const std::string n = std::to_string(a), o = std::to_string(other);
  const struct {
    std::string batch, error;
  } cases[] = {
      // By the index: the record gives the other row (the index covers a
      // DELETE; an UPDATE of b reads the row).
      {"DELETE FROM tb WHERE a = " + n, names_another},
      {"UPDATE tb SET b = 'x' WHERE a = " + n, names_another},
      {"SELECT a, b FROM tb WITH (INDEX(ix_a)) WHERE a >= " + std::to_string(lo), names_another},
      // By a scan (an UPDATE of a reads none of the index it changes).
      {"DELETE FROM tb WHERE a + 0 = " + n, no_record},
      {"UPDATE tb SET a = a + 100000 WHERE a = " + n, no_record},
      {"BEGIN TRAN; DELETE FROM tb WHERE a = " + o + "; DELETE FROM tb WHERE a + 0 = " + n + "; COMMIT", no_record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.batch);
    const Result r = Run_batch_text(*s, c.batch);
    ASSERT_TRUE(r.broken.empty()) << r.Describe();
    ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
    EXPECT_EQ(r.errors[0].Text(), c.error) << r.Describe();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(Run_batch_text(*s, "print 1").prints, std::vector<std::string>{"1"});
    // Nothing of the batch stayed: the row, the one its record names, no
    // open transaction.
    const Result left = Run_batch_text(*s, "SELECT COUNT(*), MIN(b), @@TRANCOUNT FROM tb WHERE a + 0 BETWEEN " +
                                               std::to_string(lo) + " AND " + std::to_string(hi));
    ASSERT_EQ(left.sets.size(), 1u) << left.Describe();
    EXPECT_EQ(left.sets[0], (std::vector<std::vector<std::string>>{{"2", std::string(90, 'r'), "0"}}));
  }
  // The rows around it change with their index records.
  Expect_ok(*s, "DELETE FROM tb WHERE a = " + std::to_string(hi + 1));
  Expect_ok(*s, "UPDATE tb SET a = a + 100000 WHERE a = " + std::to_string(lo - 1));
  const Result r =
      Run_batch_text(*s, "SELECT COUNT(*), MAX(a) FROM tb WITH (INDEX(ix_a)) WHERE a > " + std::to_string(hi));
  ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
  EXPECT_EQ(r.sets[0], (std::vector<std::vector<std::string>>{
                           {std::to_string(1999 - hi), std::to_string(lo - 1 + 100000)}}));
  Expect_ok(*s, "DELETE FROM ok WHERE a = 2");
  const Result ok = Run_batch_text(*s, "SELECT COUNT(*), MAX(a) FROM ok");
  ASSERT_EQ(ok.sets.size(), 1u) << ok.Describe();
  EXPECT_EQ(ok.sets[0], (std::vector<std::vector<std::string>>{{"2", "3"}}));
  s.reset();
  Stop(p);
}

// With the element limit at its floor of 1000, a DELETE that leaves a row
// in each of 1200 leaves answers the limit's error, and the table keeps
// every row.
TEST_F(Damaged_files, DeleteChecksTheWriteCacheElementLimit) {
  {
    Server_process p;
    ASSERT_NO_FATAL_FAILURE(Start(p));
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "ALTER SERVER PARAMETER SET server_wcache_modif_max = 1");
    s.reset();
    Stop(p);
  }
  Server_process p;
  ASSERT_NO_FATAL_FAILURE(Start(p));
  auto s = Login();
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE DATABASE lim");
  Expect_ok(*s, "USE lim");
  Expect_ok(*s, "CREATE TABLE big (a INT NOT NULL, b VARCHAR(8000) NOT NULL)");
  // Two rows a leaf; each batch commits 150 leaves, well below the limit.
  for (int b = 0; b < 8; ++b)
    Expect_ok(*s, "BEGIN TRAN; DECLARE @i INT = " + std::to_string(b * 300) + "; WHILE @i < " +
                      std::to_string(b * 300 + 300) +
                      " BEGIN INSERT INTO big VALUES (@i, REPLICATE('d', 7000)); SET @i = @i + 1; END; COMMIT");
  const Result r = Run_batch_text(*s, "DELETE FROM big WHERE a % 2 = 0");
  ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
  EXPECT_NE(r.errors[0].Text().find("page cache elements max limit has been reached"), std::string::npos)
      << r.Describe();
  EXPECT_EQ(Run_batch_text(*s, "print 1").prints, std::vector<std::string>{"1"});
  const Result n = Run_batch_text(*s, "SELECT COUNT(*) FROM big");
  ASSERT_EQ(n.sets.size(), 1u) << n.Describe();
  EXPECT_EQ(n.sets[0], (std::vector<std::vector<std::string>>{{"2400"}}));
  // A DELETE within the limit still works.
  const Result small = Run_batch_text(*s, "DELETE FROM big WHERE a < 100");
  EXPECT_TRUE(small.errors.empty()) << small.Describe();
  s.reset();
  Stop(p);
}

}  // namespace

// Tables with more indexes than one CREATE TABLE may declare (ten), made
// with CREATE INDEX and ALTER TABLE ... ADD CONSTRAINT, through the server
// process and the real client.  Each table of the cases, with its rows:
//  - BACKUP, then RESTORE onto the same name and WITH REPLACE onto another
//    one: the same definition (its SQL listing) and every row, read through
//    the base table and through each index;
//  - its DUMP DATABASE script and its SHOW listing run back by quarncli
//    into empty databases: the same definition again.
// A CREATE TABLE that declares an eleventh index is still refused (1299).
// A table's script entry, which grows with its indexes, restores up to the
// limit that BACKUP holds to and is refused beyond it, naming the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "quarn_server/tests/sql_client.h"
#include "stmt/backup_archive.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

using Rows = std::vector<std::vector<std::string>>;

class Many_indexes : public quarn_server_test::Sql_server_test {
 protected:
  // "" for a batch that succeeded, else what it answered.
  static std::string Outcome(const Result& r) {
    if (!r.broken.empty() || !r.errors.empty() || r.rc != 0) return r.Describe();
    return "";
  }
  // The table's SQL listing: its CREATE TABLE and what follows it.
  static std::string Definition(quarnlib::Session& s, const std::string& table) {
    const Result r = Run_batch_text(s, "SHOW SQL TABLE " + table + "-");
    if (!Outcome(r).empty()) return Outcome(r);
    std::string out;
    for (const std::string& m : r.messages)
      if (m.starts_with("CREATE TABLE")) out += m;
    return out;
  }
  // Every row of the query, sorted.
  static Rows Sorted_rows(quarnlib::Session& s, const std::string& query) {
    const Result r = Run_batch_text(s, query);
    EXPECT_EQ(Outcome(r), "") << query;
    if (r.sets.size() != 1) return {};
    Rows out = r.sets[0];
    std::sort(out.begin(), out.end());
    return out;
  }
  // quarncli runs the script into the database: status 0, no error.
  void Run_back(const std::string& script, const std::string& database) {
    Server_process client;
    client.Start({"-noconfig", "-S", addr_, "-U", "sa", "-d", database, script},
                 {std::string("QUARN_PASSWORD=") + quarn_server_test::PASSWORD}, quarn_server_test::Client_binary());
    EXPECT_EQ(client.Wait_exit(60s), 0) << client.Out() << client.Err();
    EXPECT_EQ(client.Err().find("[ERROR"), std::string::npos) << client.Err();
  }
};

constexpr int ROWS = 60;
constexpr const char* COLUMNS = "a INT NOT NULL, b INT NOT NULL, c INT NOT NULL, d INT NOT NULL, v VARCHAR(20) NOT NULL";

// Row i: a = i, b and d two other orders of 0..59, c = i % 6, v 'v<i>'.
std::string Insert_rows() {
  std::string sql = "INSERT INTO t VALUES ";
  for (int i = 0; i < ROWS; ++i)
    sql += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i * 7 % ROWS) + ", " +
           std::to_string(i % 6) + ", " + std::to_string(i * 13 % ROWS) + ", 'v" + std::to_string(i) + "')";
  return sql;
}

Rows Expected_rows() {
  Rows out;
  for (int i = 0; i < ROWS; ++i)
    out.push_back({std::to_string(i), std::to_string(i * 7 % ROWS), std::to_string(i % 6),
                   std::to_string(i * 13 % ROWS), "v" + std::to_string(i)});
  std::sort(out.begin(), out.end());
  return out;
}

struct Index {
  std::string name;
  std::string first_column;  // every row has it >= 0 (or >= '')
};

struct Table_case {
  std::string name;
  std::vector<std::string> make;  // each a batch of its own in the database
  std::vector<Index> indexes;     // queried through, by name
  int statements_after;           // in the listing, after its CREATE TABLE
};

std::vector<Index> Indexes(std::initializer_list<const char*> names_and_columns) {
  std::vector<Index> out;
  for (auto it = names_and_columns.begin(); it != names_and_columns.end(); it += 2) out.push_back({it[0], it[1]});
  return out;
}

TEST_F(Many_indexes, Back_up_restore_and_run_back_with_every_index) {
  const Table_case cases[] = {
      {"heap with twelve CREATE INDEX",
       {std::string("CREATE TABLE t (") + COLUMNS + ")",
        "CREATE UNIQUE INDEX u_a ON t (a) CREATE INDEX i_b ON t (b) CREATE INDEX i_cd ON t (c, d)"
        " CREATE UNIQUE INDEX u_cb ON t (c, b) CREATE INDEX i_v ON t (v) CREATE INDEX i_dc ON t (d, c)"
        " CREATE UNIQUE INDEX u_v ON t (v) CREATE INDEX i_ca ON t (c, a) CREATE INDEX i_d ON t (d)"
        " CREATE UNIQUE INDEX u_dab ON t (d, a, b) CREATE INDEX i_c ON t (c) CREATE INDEX i_vb ON t (v, b)"},
       Indexes({"u_a", "a", "i_b", "b", "i_cd", "c", "u_cb", "c", "i_v", "v", "i_dc", "d", "u_v", "v", "i_ca", "c",
                "i_d", "d", "u_dab", "d", "i_c", "c", "i_vb", "v"}),
       2},
      {"primary key and ten more",
       {std::string("CREATE TABLE t (") + COLUMNS + ", CONSTRAINT pk PRIMARY KEY (a))",
        "CREATE INDEX i_b ON t (b) CREATE INDEX i_c ON t (c) CREATE INDEX i_d ON t (d) CREATE INDEX i_v ON t (v)"
        " CREATE INDEX i_cb ON t (c, b) ALTER TABLE t ADD CONSTRAINT u_d UNIQUE (d)"
        " ALTER TABLE t ADD CONSTRAINT u_vc UNIQUE NONCLUSTERED (v, c) CREATE UNIQUE INDEX u_b ON t (b)"
        " CREATE INDEX i_dv ON t (d, v) CREATE INDEX i_ca ON t (c, a)"},
       Indexes({"pk", "a", "i_b", "b", "i_c", "c", "i_d", "d", "i_v", "v", "i_cb", "c", "u_d", "d", "u_vc", "v", "u_b",
                "b", "i_dv", "d", "i_ca", "c"}),
       1},
      {"clustered index and eleven more, a nonclustered primary key among them",
       {std::string("CREATE TABLE t (") + COLUMNS + ", INDEX k CLUSTERED (c))",
        "ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY NONCLUSTERED (a) CREATE INDEX i_b ON t (b)"
        " CREATE INDEX i_d ON t (d) CREATE INDEX i_v ON t (v) CREATE UNIQUE INDEX u_b ON t (b)"
        " CREATE UNIQUE INDEX u_d ON t (d) CREATE INDEX i_ab ON t (a, b) CREATE INDEX i_ba ON t (b, a)"
        " ALTER TABLE t ADD CONSTRAINT u_v UNIQUE (v) CREATE INDEX i_dv ON t (d, v) CREATE INDEX i_vd ON t (v, d)"},
       Indexes({"k", "c", "pk", "a", "i_b", "b", "i_d", "d", "i_v", "v", "u_b", "b", "u_d", "d", "i_ab", "a", "i_ba",
                "b", "u_v", "v", "i_dv", "d", "i_vd", "v"}),
       2},
      {"ten unnamed keys declared, two added: the heap key keeps its generated name",
       {std::string("CREATE TABLE t (a INT NOT NULL UNIQUE, b INT NOT NULL UNIQUE, c INT NOT NULL,"
                    " d INT NOT NULL UNIQUE, v VARCHAR(20) NOT NULL UNIQUE, UNIQUE (a, b), UNIQUE (b, c), UNIQUE (c, d),"
                    " UNIQUE (d, v), UNIQUE (v, a), UNIQUE (c, a))"),
        "ALTER TABLE t ADD UNIQUE (c, v) ALTER TABLE t ADD UNIQUE (d, c)"},
       Indexes({"sysidx$0", "a", "sysidx$3", "v", "sysidx$9", "c", "sysidx$11", "c", "sysidx$12", "d"}), 2},
      {"exactly ten clauses: one CREATE TABLE, as typed",
       {std::string("CREATE TABLE t (") + COLUMNS +
        ", CONSTRAINT pk PRIMARY KEY (a), INDEX i_b (b), INDEX i_c (c), INDEX i_d (d), INDEX i_v (v),"
        " CONSTRAINT u_b UNIQUE (b), CONSTRAINT u_d UNIQUE (d), CONSTRAINT u_v UNIQUE (v), INDEX i_cb (c, b),"
        " INDEX i_dc (d, c))"},
       Indexes({"pk", "a", "i_b", "b", "i_cb", "c", "u_v", "v"}), 0},
  };
  Server_process p;
  Start(p);
  auto s = Login();
  ASSERT_NE(s, nullptr);
  const Rows expected = Expected_rows();
  int n = 0;
  for (const Table_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = "src" + std::to_string(n), other = "oth" + std::to_string(n),
                      dumped = "dmp" + std::to_string(n), shown = "shw" + std::to_string(n);
    ++n;
    Expect_ok(*s, "CREATE DATABASE " + src);
    for (const std::string& m : c.make) Expect_ok(*s, "USE " + src + " " + m);
    Expect_ok(*s, "USE " + src + " " + Insert_rows());
    const std::string definition = Definition(*s, src + "..t");
    ASSERT_TRUE(definition.starts_with("CREATE TABLE [dbo].[t] (")) << definition;
    EXPECT_EQ(std::count(definition.begin(), definition.end(), ';'), c.statements_after + 1) << definition;

    // The rows, through the base table and through each index.
    auto expect_rows = [&](const std::string& database) {
      EXPECT_EQ(Sorted_rows(*s, "SELECT a, b, c, d, v FROM " + database + "..t"), expected) << database;
      for (const Index& ix : c.indexes)
        EXPECT_EQ(Sorted_rows(*s, "SELECT a, b, c, d, v FROM " + database + "..t WITH (INDEX(" + ix.name + ")) WHERE " +
                               ix.first_column + (ix.first_column == "v" ? " >= ''" : " >= 0")),
                  expected)
            << database << " through " << ix.name;
    };
    expect_rows(src);

    Expect_ok(*s, "BACKUP DATABASE " + src + " TO DISK = '" + src + ".bak'");
    Expect_ok(*s, "RESTORE DATABASE " + src + " FROM DISK = '" + src + ".bak'");
    Expect_ok(*s, "RESTORE DATABASE " + other + " FROM DISK = '" + src + ".bak' WITH REPLACE");
    for (const std::string& database : {src, other}) {
      EXPECT_EQ(Definition(*s, database + "..t"), definition) << database;
      expect_rows(database);
    }

    Expect_ok(*s, "DUMP DATABASE " + src + " WITH DDL_ONLY TO '" + src + ".sql'");
    Expect_ok(*s, "CREATE DATABASE " + dumped);
    Run_back(inst_ + "/dumpdir/" + src + ".sql", dumped);
    EXPECT_EQ(Definition(*s, dumped + "..t"), definition);

    const std::string listing = root_ + "/" + shown + ".sql";
    ASSERT_FALSE(platform::Write_whole_file(listing, definition + "\n"));
    Expect_ok(*s, "CREATE DATABASE " + shown);
    Run_back(listing, shown);
    EXPECT_EQ(Definition(*s, shown + "..t"), definition);
  }

  // An eleventh index clause typed into one CREATE TABLE is refused.
  std::string ten = "a INT NOT NULL PRIMARY KEY";
  for (int i = 0; i < 9; ++i) ten += ", UNIQUE (a)";
  Expect_ok(*s, "CREATE TABLE src0..ten (" + ten + ")");
  const Result r = Run_batch_text(*s, "CREATE TABLE src0..eleven (" + ten + ", INDEX i (a))");
  ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
  EXPECT_EQ(r.errors[0].Message(), "ERROR_INVALID_SYNTAX_TOO_MANY_INDEXES");
  EXPECT_EQ(r.errors[0].Text(), "Syntax error. Too many indexes in table \"eleven\".");
  s.reset();
  Stop(p);
}

// A table's creation script is one archive entry, which RESTORE reads
// whole up to a limit that BACKUP holds to as well (it refuses, before it
// writes, an entry beyond it).  A real archive with its script padded with
// blanks to exactly the limit restores; one byte more is refused, naming
// the entry and the limit.
TEST_F(Many_indexes, A_script_entry_restores_up_to_the_limit_and_is_refused_beyond_it) {
  Server_process p;
  Start(p);
  auto s = Login();
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE DATABASE lim");
  Expect_ok(*s, "USE lim CREATE TABLE t (a INT NOT NULL PRIMARY KEY, v VARCHAR(20)) CREATE INDEX i_v ON t (v)");
  Expect_ok(*s, "INSERT INTO lim..t VALUES (1, 'one'), (2, 'two')");
  Expect_ok(*s, "BACKUP DATABASE lim TO DISK = 'lim.bak'");
  const std::string script_name = stmt::Backup_entry_name({"tables", "gtable0", "script"});
  // The archive again, its script entry `size` bytes long.
  auto padded = [&](const std::string& to, int64_t size) {
    auto [in, ierr] = platform::Open_file(inst_ + "/dumpdir/lim.bak", platform::Open_mode::READ_ONLY);
    ASSERT_FALSE(ierr);
    auto [out, oerr] = platform::Open_file(inst_ + "/dumpdir/" + to, platform::Open_mode::CREATE_OR_TRUNCATE);
    ASSERT_FALSE(oerr);
    stmt::Tar_reader r(in);
    ASSERT_EQ(r.Open(), "");
    stmt::Tar_writer w(out);
    while (r.Next() == stmt::Tar_reader::Next_t::ENTRY) {
      std::string data;
      char buf[32768];
      for (auto [got, e] = r.Read(buf, sizeof buf); got > 0; std::tie(got, e) = r.Read(buf, sizeof buf))
        data.append(buf, got);
      if (r.Entry_name() == script_name) {
        ASSERT_EQ(data.back(), '\n');
        ASSERT_LT(static_cast<int64_t>(data.size()), size);
        data.insert(data.size() - 1, static_cast<size_t>(size) - data.size(), ' ');
      }
      ASSERT_EQ(w.Begin_entry(r.Entry_name(), data.size()), "");
      ASSERT_EQ(w.Write(data.data(), data.size()), "");
    }
    ASSERT_EQ(r.Failure(), "");
    ASSERT_EQ(w.Close(), "");
  };
  padded("at_limit.bak", stmt::SCRIPT_ENTRY_LIMIT);
  padded("beyond.bak", stmt::SCRIPT_ENTRY_LIMIT + 1);
  Expect_ok(*s, "RESTORE DATABASE lim2 FROM DISK = 'at_limit.bak' WITH REPLACE");
  EXPECT_EQ(Sorted_rows(*s, "SELECT a, v FROM lim2..t WITH (INDEX(i_v)) WHERE v >= ''"),
            (Rows{{"1", "one"}, {"2", "two"}}));
  const Result r = Run_batch_text(*s, "RESTORE DATABASE lim3 FROM DISK = 'beyond.bak' WITH REPLACE");
  ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
  EXPECT_EQ(r.errors[0].Message(), "ERROR_RESTORE_SECTION_ERROR");
  EXPECT_EQ(r.errors[0].Text(), "RESTORE: backup file section \"" + script_name + "\": " +
                                    std::to_string(stmt::SCRIPT_ENTRY_LIMIT + 1) + " bytes, over the entry limit of " +
                                    std::to_string(stmt::SCRIPT_ENTRY_LIMIT));
  EXPECT_NE(Outcome(Run_batch_text(*s, "SELECT COUNT(*) FROM lim3..t")), "");
  s.reset();
  Stop(p);
}

}  // namespace

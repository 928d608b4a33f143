// Random SELECT texts run here, through the whole batch road, and in
// SQLite, over the same random tables: the result sets must match.  Every
// tenth query is preceded by a random UPDATE, DELETE or INSERT run in both
// (with the same row count), so later queries read tables changed through
// their keys and indexes.
//
// The generator keeps to what both systems define alike: INT, BIGINT and
// VARCHAR columns holding small integers and lower-case ASCII words (so the
// default case-insensitive collation orders them as SQLite's binary one
// does), no division, no AVG, sums that cannot overflow, HAVING terms that
// the select list holds, ORDER BY over output labels only.  Rows are
// compared in order where the ORDER BY makes the order total (every output
// column is a key), as a multiset with the same sequence of key values
// where it orders by some columns only, and as a multiset otherwise.  TOP
// comes only with a total order, and becomes LIMIT in SQLite.
//
// A fixed seed; QUARN_TEST_SEED=<n> runs another one.  A failure prints the
// seed and the query text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "csr/csr.h"
#include "quarn/collation_shortcut.h"
#include "quarn/messages.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

enum class Kind { INT, TEXT };

struct Column {
  const char* name;
  Kind kind;
  const char* type;  // as written in both CREATE TABLE texts
  int null_percent;
  int64_t lo, hi;    // integer range
};

struct Table {
  const char* name;
  int rows;
  std::vector<Column> cols;
  const char* key;           // primary key column, or nullptr
  std::vector<std::string> indexes;  // CREATE INDEX texts, in both systems
};

// a and x share a range so that joins on them meet; k and id are keys.
const std::vector<Table>& Tables() {
  static const std::vector<Table> t = {
      {"t1", 250,
       {{"k", Kind::INT, "INT NOT NULL", 0, 0, 0},
        {"a", Kind::INT, "INT", 10, 0, 29},
        {"b", Kind::TEXT, "VARCHAR(6)", 10, 0, 0},
        {"c", Kind::INT, "BIGINT", 15, -4000000000, 4000000000}},
       "k", {}},
      {"t2", 200,
       {{"a", Kind::INT, "INT", 10, 0, 29},
        {"s", Kind::TEXT, "VARCHAR(6)", 10, 0, 0},
        {"c", Kind::INT, "BIGINT", 10, -50, 50}},
       nullptr, {"CREATE INDEX ix_t2_a ON t2 (a)"}},
      {"t3", 150,
       {{"id", Kind::INT, "INT NOT NULL", 0, 0, 0},
        {"x", Kind::INT, "INT", 20, 0, 29},
        {"y", Kind::TEXT, "VARCHAR(6)", 5, 0, 0},
        {"z", Kind::INT, "INT", 0, -1000, 1000}},
       "id", {"CREATE INDEX ix_t3_y ON t3 (y)"}},
      {"t4", 40,
       {{"a", Kind::INT, "INT", 10, 0, 29},
        {"w", Kind::TEXT, "VARCHAR(6)", 20, 0, 0}},
       nullptr, {}},
  };
  return t;
}

class Rng {
 public:
  explicit Rng(unsigned seed) : g_(seed) {}
  int64_t Range(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g_); }
  bool Chance(int percent) { return Range(0, 99) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& v) { return v[static_cast<size_t>(Range(0, static_cast<int64_t>(v.size()) - 1))]; }
  std::string Word() {
    // Short words of few letters, so that equal values, prefixes and
    // groups are common.
    std::string w;
    const int64_t n = Range(0, 3);
    for (int64_t i = 0; i < n; i++) w += static_cast<char>('a' + Range(0, 3));
    return w;
  }

 private:
  std::mt19937_64 g_;
};

// A column reference as written in a query.
struct Ref {
  std::string text;  // "t1.a"
  Kind kind;
  const Column* col;
};

std::string Int_literal(Rng& r, const Column& c) {
  if (c.lo == 0 && c.hi == 0) return std::to_string(r.Range(-5, 310));
  const int64_t span = (c.hi - c.lo) / 10;
  return std::to_string(r.Range(c.lo - span, c.hi + span));
}
std::string Literal(Rng& r, const Ref& ref) {
  return ref.kind == Kind::INT ? Int_literal(r, *ref.col) : "'" + r.Word() + "'";
}

const char* Comparison(Rng& r) {
  static const std::vector<const char*> ops = {"=", "<>", "<", "<=", ">", ">="};
  return r.Pick(ops);
}

// A condition over the columns in reach.
std::string Condition(Rng& r, const std::vector<Ref>& refs, int depth) {
  if (depth > 0 && r.Chance(40)) {
    const char* op = r.Chance(50) ? " AND " : " OR ";
    return "(" + Condition(r, refs, depth - 1) + op + Condition(r, refs, depth - 1) + ")";
  }
  if (depth > 0 && r.Chance(8)) return "NOT (" + Condition(r, refs, depth - 1) + ")";
  const Ref& a = r.Pick(refs);
  const int64_t form = r.Range(0, 9);
  if (form == 0) return a.text + (r.Chance(50) ? " IS NULL" : " IS NOT NULL");
  if (form == 1) {
    std::string list;
    const int64_t n = r.Range(1, 4);
    for (int64_t i = 0; i < n; i++) list += (i ? ", " : "") + Literal(r, a);
    return a.text + (r.Chance(25) ? " NOT IN (" : " IN (") + list + ")";
  }
  if (form == 2) {  // two columns of the same kind
    std::vector<Ref> same;
    for (const Ref& b : refs)
      if (b.kind == a.kind && b.text != a.text) same.push_back(b);
    if (!same.empty()) return a.text + " " + Comparison(r) + " " + r.Pick(same).text;
  }
  if (form == 3) {  // a range, or a pattern
    if (a.kind == Kind::INT) {
      std::string lo = Literal(r, a), hi = Literal(r, a);
      return a.text + (r.Chance(20) ? " NOT BETWEEN " : " BETWEEN ") + lo + " AND " + hi;
    }
    std::string pattern = r.Word();
    if (r.Chance(50)) pattern += "%";
    if (r.Chance(30)) pattern = "_" + pattern;
    return a.text + " LIKE '" + pattern + "'";
  }
  if (form == 4 && a.kind == Kind::INT && a.col->hi - a.col->lo < 100000) {  // small sums only
    std::vector<Ref> small;
    for (const Ref& b : refs)
      if (b.kind == Kind::INT && b.col->hi - b.col->lo < 100000) small.push_back(b);
    return a.text + " + " + r.Pick(small).text + " " + Comparison(r) + " " + Literal(r, a);
  }
  return a.text + " " + Comparison(r) + " " + Literal(r, a);
}

std::vector<Ref> Refs_of(const Table& t) {
  std::vector<Ref> out;
  for (const Column& c : t.cols) out.push_back({std::string(t.name) + "." + c.name, c.kind, &c});
  return out;
}

// One generated query: its two texts and how to compare the results.
struct Query {
  std::string ours, sqlite;
  size_t ncols = 0;
  std::vector<size_t> order_keys;  // output columns ORDER BY names, in order
};

void Finish(Query& q, const std::string& body, Rng& r, bool may_top) {
  std::string order;
  bool total = false;
  if (r.Chance(60)) {
    std::vector<size_t> cols(q.ncols);
    for (size_t i = 0; i < q.ncols; i++) cols[i] = i;
    std::shuffle(cols.begin(), cols.end(), std::mt19937(static_cast<unsigned>(r.Range(0, 1 << 30))));
    const size_t n = r.Chance(50) ? q.ncols : static_cast<size_t>(r.Range(1, static_cast<int64_t>(q.ncols)));
    cols.resize(n);
    total = n == q.ncols;
    q.order_keys = cols;
    for (size_t i = 0; i < n; i++) order += (i ? ", c" : " ORDER BY c") + std::to_string(cols[i]);
  }
  if (may_top && total && r.Chance(40)) {
    const int64_t top = r.Range(0, 25);
    q.ours = "SELECT TOP (" + std::to_string(top) + ") " + body + order + ";";
    q.sqlite = "SELECT " + body + order + " LIMIT " + std::to_string(top);
  } else {
    q.ours = "SELECT " + body + order + ";";
    q.sqlite = "SELECT " + body + order;
  }
}

// A table term: the table itself, or now and then a derived table over it
// (its columns under their own names, some of its rows), named `alias`.
std::string Term(Rng& r, const Table& t, const std::string& alias, std::vector<Ref>& refs) {
  refs.clear();
  if (!r.Chance(15)) {
    refs = Refs_of(t);
    return t.name;
  }
  std::vector<Ref> inner = Refs_of(t);
  std::string cols;
  for (const Column& c : t.cols) {
    cols += (cols.empty() ? "" : ", ") + std::string(t.name) + "." + c.name;
    refs.push_back({alias + "." + c.name, c.kind, &c});
  }
  return "(SELECT " + cols + " FROM " + t.name + " WHERE " + Condition(r, inner, 1) + ") " + alias;
}

// The join condition between the columns in reach and a new table's: two
// integer columns, or now and then two text columns, sometimes with a
// condition on the new table.
std::string Join_on(Rng& r, const std::vector<Ref>& left, const std::vector<Ref>& right) {
  const Kind k = r.Chance(20) ? Kind::TEXT : Kind::INT;
  std::vector<Ref> ka, kb;
  for (const Ref& x : left)
    if (x.kind == k) ka.push_back(x);
  for (const Ref& x : right)
    if (x.kind == k) kb.push_back(x);
  std::string on = r.Pick(ka).text + " = " + r.Pick(kb).text;
  if (r.Chance(30)) on += " AND " + Condition(r, right, 0);
  return on;
}

// From one table, or a join of two or three (inner, left, or the comma
// form with its condition in the WHERE); the columns in reach.  `where`
// gets the comma form's join condition.
std::string From(Rng& r, std::vector<Ref>& refs, std::string& where) {
  const auto& tables = Tables();
  std::vector<const Table*> used{&r.Pick(tables)};
  std::string from = Term(r, *used[0], "d0", refs);
  const int64_t joins = r.Chance(45) ? (r.Chance(25) ? 2 : 1) : 0;
  for (int64_t j = 0; j < joins; j++) {
    const Table* b = &r.Pick(tables);
    while (std::find(used.begin(), used.end(), b) != used.end()) b = &r.Pick(tables);
    used.push_back(b);
    std::vector<Ref> rb;
    const std::string term = Term(r, *b, "d" + std::to_string(j + 1), rb);
    const std::string on = Join_on(r, refs, rb);
    if (j == 0 && joins == 1 && r.Chance(15)) {
      from += ", " + term;
      where = on;
    } else {
      from += std::string(r.Chance(40) ? " LEFT JOIN " : " JOIN ") + term + " ON " + on;
    }
    refs.insert(refs.end(), rb.begin(), rb.end());
  }
  return from;
}

// The WHERE clause: the comma join's condition and a random one.
std::string Where(Rng& r, const std::vector<Ref>& refs, const std::string& join, int percent, int depth) {
  std::string w = join;
  if (r.Chance(percent)) w += (w.empty() ? "" : " AND ") + Condition(r, refs, depth);
  return w.empty() ? "" : " WHERE " + w;
}

Query Plain_select(Rng& r) {
  Query q;
  std::vector<Ref> refs;
  std::string join;
  const std::string from = From(r, refs, join);
  const int64_t n = r.Range(1, 4);
  std::string list;
  for (int64_t i = 0; i < n; i++) {
    const Ref& a = r.Pick(refs);
    std::string e = a.text;
    if (a.kind == Kind::INT && r.Chance(15)) {
      const Ref& b = r.Pick(refs);
      e = b.kind == Kind::INT && b.col->hi - b.col->lo < 100000 && a.col->hi - a.col->lo < 100000
              ? a.text + " + " + b.text
              : a.text + " - 3";
    }
    list += (i ? ", " : "") + e + " AS c" + std::to_string(i);
  }
  q.ncols = static_cast<size_t>(n);
  std::string body = list + " FROM " + from;
  body += Where(r, refs, join, 75, 2);
  Finish(q, body, r, true);
  return q;
}

Query Grouped_select(Rng& r) {
  Query q;
  std::vector<Ref> refs;
  std::string join;
  const std::string from = From(r, refs, join);
  std::vector<Ref> groups;
  const bool implicit = r.Chance(20);  // aggregates alone: one group
  if (!implicit) {
    const int64_t ng = r.Range(1, 2);
    for (int64_t i = 0; i < ng; i++) {
      const Ref& g = r.Pick(refs);
      bool dup = false;
      for (const Ref& h : groups) dup = dup || h.text == g.text;
      if (!dup) groups.push_back(g);
    }
  }
  std::string list, group_by;
  size_t col = 0;
  std::vector<std::string> having_terms;  // whole select-list terms with a literal
  for (const Ref& g : groups) {
    list += (col ? ", " : "") + g.text + " AS c" + std::to_string(col);
    col++;
    group_by += (group_by.empty() ? " GROUP BY " : ", ") + g.text;
    having_terms.push_back(g.text + " " + Comparison(r) + " " + Literal(r, g));
  }
  const int64_t na = r.Range(1, 3);
  for (int64_t i = 0; i < na; i++) {
    std::string agg;
    const int64_t f = r.Range(0, 4);
    if (f == 0) {
      agg = "COUNT(*)";
      having_terms.push_back(agg + " " + Comparison(r) + " " + std::to_string(r.Range(0, 12)));
    } else {
      const Ref& a = r.Pick(refs);
      if (f == 1) {
        agg = "COUNT(" + a.text + ")";
      } else if (f == 2 && a.kind == Kind::INT) {
        agg = "SUM(" + a.text + ")";
      } else {
        agg = std::string(f == 3 ? "MIN(" : "MAX(") + a.text + ")";
      }
      if (f != 1 && r.Chance(50)) having_terms.push_back(agg + " " + Comparison(r) + " " + Literal(r, a));
    }
    list += (col ? ", " : "") + agg + " AS c" + std::to_string(col);
    col++;
  }
  q.ncols = col;
  std::string body = list + " FROM " + from;
  body += Where(r, refs, join, 50, 1);
  body += group_by;
  if (!implicit && r.Chance(40)) {
    body += " HAVING " + r.Pick(having_terms);
    if (r.Chance(30)) body += (r.Chance(50) ? " AND " : " OR ") + r.Pick(having_terms);
  }
  Finish(q, body, r, !implicit);
  return q;
}

Query Union_select(Rng& r) {
  Query q;
  const Kind k = r.Chance(35) ? Kind::TEXT : Kind::INT;
  std::string body;
  const int64_t members = r.Range(2, 3);
  for (int64_t m = 0; m < members; m++) {
    const Table& t = r.Pick(Tables());
    std::vector<Ref> refs = Refs_of(t);
    std::vector<Ref> of_kind;
    for (const Ref& x : refs)
      if (x.kind == k) of_kind.push_back(x);
    std::string member = r.Pick(of_kind).text + (m == 0 ? " AS c0" : "");
    member += std::string(" FROM ") + t.name;
    if (r.Chance(70)) member += " WHERE " + Condition(r, refs, 1);
    body += (m ? " UNION ALL SELECT " : "") + member;
  }
  q.ncols = 1;
  Finish(q, body, r, false);
  return q;
}

// A value for a column: NULL now and then, else within its range.
std::string Value(Rng& r, const Column& c) {
  if (r.Chance(c.null_percent)) return "NULL";
  if (c.kind == Kind::TEXT) return "'" + r.Word() + "'";
  return std::to_string(r.Range(c.lo, c.hi));
}

bool Small(const Column& c) { return c.kind == Kind::INT && c.hi - c.lo < 100000; }

// A data change, as our text and SQLite's: an UPDATE of columns that are
// not keys (indexed ones among them), a DELETE, an INSERT of new rows (new
// keys from `next_key`), or an INSERT ... SELECT of a few rows into a
// table without key.  Tables keep a few hundred rows.
struct Change {
  std::string ours, sqlite;
};
Change Data_change(Rng& r, int64_t& next_key) {
  const auto& tables = Tables();
  const Table& t = r.Pick(tables);
  std::vector<Ref> refs = Refs_of(t);
  const int64_t op = r.Range(0, 9);
  if (op < 4) {
    std::string set;
    for (const Column& c : t.cols) {
      if ((t.key && std::string(t.key) == c.name) || !r.Chance(50)) continue;
      std::string e = Value(r, c);
      if (c.kind == Kind::INT && r.Chance(40)) e = std::string(c.name) + " + " + std::to_string(r.Range(-3, 3));
      set += (set.empty() ? "" : ", ") + std::string(c.name) + " = " + e;
    }
    if (set.empty()) set = std::string(t.cols.back().name) + " = " + Value(r, t.cols.back());
    const std::string text = std::string("UPDATE ") + t.name + " SET " + set + " WHERE " + Condition(r, refs, 1);
    return {text + ";", text};
  }
  if (op < 6) {
    // Narrow: a condition and one on an integer column's value.
    std::vector<Ref> ints;
    for (const Ref& x : refs)
      if (Small(*x.col)) ints.push_back(x);
    const Ref& a = r.Pick(ints);
    const std::string where = " WHERE " + a.text + " = " + Int_literal(r, *a.col) + " OR " + Condition(r, refs, 0) +
                              " AND " + Condition(r, refs, 0);
    return {std::string("DELETE ") + t.name + where + ";", std::string("DELETE FROM ") + t.name + where};
  }
  if (op < 8 || t.key) {
    std::string values;
    const int64_t n = r.Range(1, 6);
    for (int64_t i = 0; i < n; i++) {
      std::string row;
      for (const Column& c : t.cols)
        row += (row.empty() ? "" : ", ") +
               ((t.key && std::string(t.key) == c.name) ? std::to_string(next_key++) : Value(r, c));
      values += (values.empty() ? "(" : ", (") + row + ")";
    }
    const std::string text = std::string("INSERT INTO ") + t.name + " VALUES " + values;
    return {text + ";", text};
  }
  // INSERT ... SELECT into t2 or t4 from a few rows of a keyed table.
  const Table& src = tables[r.Chance(50) ? 0 : 2];
  std::vector<Ref> sr = Refs_of(src);
  std::string cols;
  for (const Column& c : t.cols) {
    std::vector<Ref> fit;
    for (const Ref& x : sr)
      if (x.kind == c.kind && (c.kind == Kind::TEXT || Small(*x.col))) fit.push_back(x);
    cols += (cols.empty() ? "" : ", ") + r.Pick(fit).text;
  }
  const int64_t lo = r.Range(0, 800);
  const std::string text = std::string("INSERT INTO ") + t.name + " SELECT " + cols + " FROM " + src.name + " WHERE " +
                           src.name + "." + src.key + " BETWEEN " + std::to_string(lo) + " AND " +
                           std::to_string(lo + 30) + " AND " + Condition(r, sr, 0);
  return {text + ";", text};
}

std::string Row_text(const std::vector<std::string>& values) {
  std::string s = "ROW";
  for (const std::string& v : values) s += " " + v;
  return s;
}

class Sql_differential : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override { sqlite3_close(db_); }

  void Exec_sqlite(const std::string& sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    ASSERT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << sql;
  }
  // The rows as the batch fixture renders them, or an error text.
  std::vector<std::vector<std::string>> Sqlite_rows(const std::string& sql, std::string* error) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      *error = sqlite3_errmsg(db_);
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        const unsigned char* s = sqlite3_column_text(st, i);
        row.push_back(s ? reinterpret_cast<const char*>(s) : "NULL");
      }
      out.push_back(row);
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(Sql_differential, Random_selects_match_sqlite) {
  const char* env = std::getenv("QUARN_TEST_SEED");
  const unsigned seed = env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261215u;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_TEST_SEED)");
  Rng r(seed);

  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE sqldiff;").Error_text(), "");
  ASSERT_EQ(s.Run("USE sqldiff;").Error_text(), "");

  // The tables, with their keys and indexes, then their rows in batches of
  // INSERT statements of up to 50 rows.
  for (const Table& t : Tables()) {
    std::string cols;
    for (const Column& c : t.cols) {
      cols += (cols.empty() ? "" : ", ") + std::string(c.name) + " " + c.type;
      if (t.key && std::string(t.key) == c.name) cols += " PRIMARY KEY";
    }
    const std::string create = "CREATE TABLE " + std::string(t.name) + " (" + cols + ")";
    ASSERT_EQ(s.Run(create + ";").Error_text(), "") << create;
    Exec_sqlite(create);
    for (const std::string& ix : t.indexes) {
      ASSERT_EQ(s.Run(ix + ";").Error_text(), "") << ix;
      Exec_sqlite(ix);
    }
    std::vector<int64_t> keys(static_cast<size_t>(t.rows));
    for (size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<int64_t>(i) * 3 + 1;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
    std::string batch, values;
    for (int i = 0; i < t.rows; i++) {
      std::string row;
      for (const Column& c : t.cols) {
        std::string v;
        if (t.key && std::string(t.key) == c.name) v = std::to_string(keys[static_cast<size_t>(i)]);
        else if (r.Chance(c.null_percent)) v = "NULL";
        else if (c.kind == Kind::INT) v = std::to_string(r.Range(c.lo, c.hi));
        else v = "'" + r.Word() + "'";
        row += (row.empty() ? "" : ", ") + v;
      }
      values += (values.empty() ? "(" : ", (") + row + ")";
      if (i % 50 == 49 || i == t.rows - 1) {
        const std::string insert = "INSERT INTO " + std::string(t.name) + " VALUES " + values;
        Exec_sqlite(insert);
        batch += insert + ";\n";
        values.clear();
      }
    }
    Batch_result br = s.Run(batch);
    ASSERT_EQ(br.Error_text(), "") << batch;
  }

  int compared = 0, ordered = 0, nonempty = 0, changes = 0;
  int64_t next_key = 5000;
  for (int i = 0; i < 300; i++) {
    if (i % 10 == 5) {  // now and then the tables change, through their indexes
      const Change c = Data_change(r, next_key);
      SCOPED_TRACE("before query " + std::to_string(i) + ": " + c.ours);
      Exec_sqlite(c.sqlite);
      const Batch_result got = s.Run(c.ours);
      ASSERT_EQ(got.Error_text(), "");
      ASSERT_EQ(got.Output, std::vector<std::string>{"COUNT " + std::to_string(sqlite3_changes(db_))});
      changes++;
    }
    const int64_t kind = r.Range(0, 9);
    const Query q = kind < 4 ? Plain_select(r) : kind < 8 ? Grouped_select(r) : Union_select(r);
    SCOPED_TRACE("query " + std::to_string(i) + ": " + q.ours);
    std::string serr;
    const auto want = Sqlite_rows(q.sqlite, &serr);
    ASSERT_EQ(serr, "") << q.sqlite;
    const Batch_result got = s.Run(q.ours);
    ASSERT_EQ(got.Error_text(), "");
    ASSERT_FALSE(got.Output.empty());
    // COLUMNS c0 ... , the rows, ROWS n
    std::string layout = "COLUMNS";
    for (size_t c = 0; c < q.ncols; c++) layout += " c" + std::to_string(c);
    ASSERT_EQ(got.Output.front(), layout);
    ASSERT_EQ(got.Output.back(), "ROWS " + std::to_string(got.Output.size() - 2));
    std::vector<std::string> ours(got.Output.begin() + 1, got.Output.end() - 1);
    std::vector<std::string> theirs;
    for (const auto& row : want) theirs.push_back(Row_text(row));
    if (q.order_keys.size() == q.ncols) {
      ASSERT_EQ(ours, theirs) << "in order";
      ordered++;
    } else {
      if (!q.order_keys.empty()) {
        // The key values come in the same sequence.
        auto keys_of = [&](const std::vector<std::string>& rows) {
          std::vector<std::string> out;
          for (const std::string& row : rows) {
            std::vector<std::string> f;
            size_t p = 4;  // after "ROW "
            while (p <= row.size()) {
              size_t e = row.find(' ', p);
              if (e == std::string::npos) e = row.size();
              f.push_back(row.substr(p, e - p));
              p = e + 1;
            }
            std::string k;
            for (size_t c : q.order_keys) k += "|" + (c < f.size() ? f[c] : "?");
            out.push_back(k);
          }
          return out;
        };
        ASSERT_EQ(keys_of(ours), keys_of(theirs)) << "key sequence";
      }
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      ASSERT_EQ(ours, theirs) << "as a multiset";
    }
    compared++;
    if (!theirs.empty()) nonempty++;
  }
  EXPECT_EQ(compared, 300);
  EXPECT_EQ(changes, 30);
  // The generator must keep meeting rows, and orders.
  EXPECT_GT(nonempty, 150);
  EXPECT_GT(ordered, 40);
}

// Grouping against SQLite over one table built for it: many groups (keys
// up to 2,500 values, so the groups spread over many leaves of the
// grouping table), NULL keys, text keys and text MIN and MAX in mixed case
// under the default case-insensitive collation (SQLite: COLLATE NOCASE),
// sums beyond the INT range, and sums that leave the BIGINT range (an
// error in both).  Every
// query runs with the groups in memory, with every group in the grouping
// table from the first row (budget 0), and with a budget that runs out in
// the middle of the input: the rows are the same each time.
TEST_F(Sql_differential, Grouping_matches_sqlite_in_memory_and_in_the_table) {
  const unsigned seed = 20261216u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  auto range = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); };

  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE sqlgroup;").Error_text(), "");
  ASSERT_EQ(s.Run("USE sqlgroup;").Error_text(), "");
  const std::string create =
      "CREATE TABLE g (k INT NOT NULL PRIMARY KEY, a INT, b BIGINT, t VARCHAR(4), big BIGINT, d DATETIME)";
  ASSERT_EQ(s.Run(create + ";").Error_text(), "");
  Exec_sqlite(create);
  const int rows = 6000;
  std::string values;
  for (int i = 0; i < rows; i++) {
    std::string t;
    for (int64_t n = range(1, 2); n > 0; n--) t += static_cast<char>((range(0, 1) ? 'a' : 'A') + range(0, 2));
    const std::string a = range(0, 99) < 5 ? "NULL" : std::to_string(range(0, 2499));
    const std::string b = range(0, 99) < 5 ? "NULL" : std::to_string(range(-2000000000, 2000000000));
    const std::string tt = range(0, 99) < 5 ? "NULL" : "'" + t + "'";
    // big: the sum of one group leaves the BIGINT range.
    const std::string big = i % 1000 == 7 ? "9223372036854775000" : std::to_string(range(0, 1000));
    const std::string d = "'2024-01-0" + std::to_string(1 + range(0, 3)) + " 1" + std::to_string(range(0, 2)) + ":00:00'";
    values += (values.empty() ? "(" : ", (") + std::to_string((i * 7919) % rows) + ", " + a + ", " + b + ", " + tt +
              ", " + big + ", " + d + ")";
    if (i % 200 == 199) {
      const std::string insert = "INSERT INTO g VALUES " + values;
      Exec_sqlite(insert);
      ASSERT_EQ(s.Run(insert + ";").Error_text(), "");
      values.clear();
    }
  }

  struct Case {
    std::string ours, sqlite;
    bool ordered;  // else compared as a multiset
  };
  const std::vector<Case> cases = {
      {"SELECT a AS c0, COUNT(*) AS c1, SUM(b) AS c2, MIN(b) AS c3, MAX(b) AS c4 FROM g GROUP BY a ORDER BY c0",
       "", true},
      {"SELECT a AS c0, COUNT(b) AS c1, SUM(b) AS c2 FROM g GROUP BY a", "", false},
      {"SELECT a % 50 AS c0, b % 3 AS c1, COUNT(*) AS c2, SUM(a) AS c3 FROM g WHERE k > 100 GROUP BY a % 50, b % 3 "
       "ORDER BY c0, c1",
       "", true},
      {"SELECT k % 2 AS c0, COUNT(*) AS c1, SUM(b) AS c2, MIN(a) AS c3 FROM g GROUP BY k % 2 ORDER BY c0", "", true},
      {"SELECT COUNT(*) AS c0, SUM(b) AS c1, MIN(a) AS c2, MAX(a) AS c3 FROM g WHERE a > 1000", "", true},
      {"SELECT COUNT(*) AS c0, SUM(b) AS c1, MAX(a) AS c2 FROM g WHERE a > 5000", "", true},
      {"SELECT a AS c0, COUNT(*) AS c1 FROM g WHERE a < 0 GROUP BY a", "", true},
      {"SELECT a AS c0, COUNT(*) AS c1, MAX(b) AS c2 FROM g GROUP BY a HAVING COUNT(*) > 3 ORDER BY c0", "", true},
      {"SELECT d AS c0, COUNT(*) AS c1, SUM(a) AS c2 FROM g GROUP BY d ORDER BY c0", "", true},
      {"SELECT UPPER(t) AS c0, COUNT(*) AS c1, SUM(a) AS c2 FROM g GROUP BY t ORDER BY c0",
       "SELECT UPPER(t) AS c0, COUNT(*) AS c1, SUM(a) AS c2 FROM g GROUP BY t COLLATE NOCASE ORDER BY c0", true},
      {"SELECT UPPER(t) AS c0, a % 3 AS c1, COUNT(*) AS c2 FROM g GROUP BY t, a % 3 ORDER BY c0, c1",
       "SELECT UPPER(t) AS c0, a % 3 AS c1, COUNT(*) AS c2 FROM g GROUP BY t COLLATE NOCASE, a % 3 ORDER BY c0, c1",
       true},
      {"SELECT UPPER(MIN(t)) AS c0, UPPER(MAX(t)) AS c1, a % 10 AS c2 FROM g GROUP BY a % 10 ORDER BY c2",
       "SELECT UPPER(MIN(t COLLATE NOCASE)) AS c0, UPPER(MAX(t COLLATE NOCASE)) AS c1, a % 10 AS c2 FROM g "
       "GROUP BY a % 10 ORDER BY c2",
       true},
      // Text MIN and MAX in many groups, and beside a text key.
      {"SELECT a % 20 AS c0, UPPER(MIN(t)) AS c1, UPPER(MAX(t)) AS c2, COUNT(t) AS c3 FROM g GROUP BY a % 20 "
       "ORDER BY c0",
       "SELECT a % 20 AS c0, UPPER(MIN(t COLLATE NOCASE)) AS c1, UPPER(MAX(t COLLATE NOCASE)) AS c2, COUNT(t) AS c3 "
       "FROM g GROUP BY a % 20 ORDER BY c0",
       true},
      {"SELECT k % 2000 AS c0, UPPER(MIN(t)) AS c1, UPPER(MAX(t)) AS c2 FROM g GROUP BY k % 2000 ORDER BY c0",
       "SELECT k % 2000 AS c0, UPPER(MIN(t COLLATE NOCASE)) AS c1, UPPER(MAX(t COLLATE NOCASE)) AS c2 FROM g "
       "GROUP BY k % 2000 ORDER BY c0",
       true},
      {"SELECT UPPER(t) AS c0, a % 4 AS c1, COUNT(*) AS c2, SUM(b) AS c3, MAX(k) AS c4 FROM g GROUP BY a % 4, t "
       "ORDER BY c0, c1",
       "SELECT UPPER(t) AS c0, a % 4 AS c1, COUNT(*) AS c2, SUM(b) AS c3, MAX(k) AS c4 FROM g "
       "GROUP BY a % 4, t COLLATE NOCASE ORDER BY c0, c1",
       true},
      // One group per row, and keys met again long after they were first
      // seen (after the budget ran out, perhaps more than once).
      {"SELECT k AS c0, COUNT(*) AS c1, SUM(b) AS c2, MIN(a) AS c3, MAX(a) AS c4 FROM g GROUP BY k ORDER BY c0", "",
       true},
      {"SELECT k % 3000 AS c0, COUNT(*) AS c1, SUM(a) AS c2, MIN(d) AS c3 FROM g GROUP BY k % 3000 ORDER BY c0", "",
       true},
      {"SELECT a AS c0, b % 2 AS c1, COUNT(*) AS c2, SUM(b) AS c3 FROM g GROUP BY a, b % 2 ORDER BY c0, c1", "",
       true},
      {"SELECT b AS c0, COUNT(*) AS c1 FROM g GROUP BY b HAVING COUNT(*) > 0 ORDER BY c1, c0", "", true},
  };
  struct Budget {
    const char* name;
    int64_t bytes;
  };
  // 100000: the groups go into the table once or twice; 20000 and 3000:
  // many times, until the keys already moved leave no room (the rest of
  // the input is then upserted in the table).
  const Budget budgets[] = {{"in memory", -1},
                            {"in the table", 0},
                            {"budget crossed mid-query", 100000},
                            {"budget crossed many times", 20000},
                            {"tiny budget", 3000}};
  int nonempty = 0;
  for (const Case& c : cases) {
    const std::string sq = c.sqlite.empty() ? c.ours : c.sqlite;
    SCOPED_TRACE(c.ours);
    std::string serr;
    const auto want = Sqlite_rows(sq, &serr);
    ASSERT_EQ(serr, "") << sq;
    std::vector<std::string> theirs;
    for (const auto& row : want) theirs.push_back(Row_text(row));
    if (!c.ordered) std::sort(theirs.begin(), theirs.end());
    if (!theirs.empty()) nonempty++;
    std::vector<std::string> in_memory;  // as the first budget gives them, unsorted
    for (const Budget& b : budgets) {
      SCOPED_TRACE(b.name);
      csr::Set_grouping_memory_budget_for_testing(b.bytes);
      const Batch_result got = s.Run(c.ours + ";");
      csr::Set_grouping_memory_budget_for_testing(-1);
      ASSERT_EQ(got.Error_text(), "");
      ASSERT_GE(got.Output.size(), 2u);
      std::vector<std::string> ours(got.Output.begin() + 1, got.Output.end() - 1);
      // The rows come in the same order wherever the groups were kept.
      if (&b == &budgets[0])
        in_memory = ours;
      else
        EXPECT_EQ(ours, in_memory);
      if (!c.ordered) std::sort(ours.begin(), ours.end());
      EXPECT_EQ(ours, theirs);
    }
  }
  EXPECT_GE(nonempty, 10);

  // A sum beyond the BIGINT range fails in both, wherever the groups are;
  // so does one that meets the error only after the budget ran out.
  const std::string overflow = "SELECT a % 7 AS c0, SUM(big) AS c1 FROM g GROUP BY a % 7";
  std::string serr;
  (void)Sqlite_rows(overflow, &serr);
  EXPECT_NE(serr, "") << "SQLite's sum overflows too";
  for (const Budget& b : budgets) {
    SCOPED_TRACE(b.name);
    for (const char* text : {"SELECT a % 7 AS c0, SUM(big) AS c1 FROM g GROUP BY a % 7;", "SELECT SUM(big) FROM g;",
                             "SELECT k AS c0, SUM(big) AS c1 FROM g GROUP BY k;"}) {
      csr::Set_grouping_memory_budget_for_testing(b.bytes);
      const Batch_result got = s.Run(text);
      csr::Set_grouping_memory_budget_for_testing(-1);
      const bool per_row_group = std::string(text).find("GROUP BY k") != std::string::npos;
      if (per_row_group) {
        EXPECT_EQ(got.Error_text(), "") << text << ": no group holds two large values";
      } else {
        ASSERT_TRUE(got.Error) << text;
        EXPECT_EQ(got.Error->Message_id, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW) << text;
      }
    }
  }

  // An error inside an aggregate, met late in the input (after the budget
  // ran out), or in the group key: the same error wherever the groups are.
  for (const char* text : {"SELECT k % 500 AS c0, SUM(b / (k - 5000)) AS c1 FROM g GROUP BY k % 500;",
                           "SELECT b / (k - 4321) AS c0, COUNT(*) AS c1 FROM g GROUP BY b / (k - 4321);"}) {
    SCOPED_TRACE(text);
    std::string first;
    for (const Budget& b : budgets) {
      SCOPED_TRACE(b.name);
      csr::Set_grouping_memory_budget_for_testing(b.bytes);
      const Batch_result got = s.Run(text);
      csr::Set_grouping_memory_budget_for_testing(-1);
      ASSERT_TRUE(got.Error);
      if (&b == &budgets[0])
        first = got.Error_text();
      else
        EXPECT_EQ(got.Error_text(), first);
    }
  }
}

// Decimal aggregates wherever the groups are: small values, NULL among
// them, and 27-digit ones late in the input; a decimal group key (1.5 and
// 1.50 one group).  Every budget (groups in memory, merged into the table
// once or many times, inserted one by one) gives the rows of the grouping
// table built row by row (budget 0), in its order.
TEST_F(Sql_differential, Grouping_of_decimals_is_the_same_wherever_the_groups_are) {
  const unsigned seed = 20261217u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  auto range = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); };
  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE sqldec;").Error_text(), "");
  ASSERT_EQ(s.Run("USE sqldec;").Error_text(), "");
  ASSERT_EQ(s.Run("CREATE TABLE n (k INT NOT NULL PRIMARY KEY, d NUMERIC(30,4), e NUMERIC(6,2), m MONEY);")
                .Error_text(),
            "");
  const int rows = 5000;
  std::string values;
  for (int i = 0; i < rows; i++) {
    std::string d = range(0, 99) < 4 ? "NULL" : std::to_string(range(-99999999, 99999999)) + ".25";
    if (i > 4000 && i % 97 == 0) d = std::to_string(range(1, 9)) + "2345678901234567890123.5";
    const std::string e = std::to_string(range(0, 30) - 15) + (range(0, 1) ? ".5" : ".50");
    const std::string m = std::to_string(range(-100000, 100000)) + ".0001";
    values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + d + ", " + e + ", " + m + ")";
    if (i % 250 == 249) {
      ASSERT_EQ(s.Run("INSERT INTO n VALUES " + values + ";").Error_text(), "");
      values.clear();
    }
  }
  const char* const queries[] = {
      "SELECT k % 700, COUNT(*), SUM(d), MIN(d), MAX(d), SUM(m) FROM n GROUP BY k % 700 ORDER BY k % 700;",
      "SELECT k, SUM(d), MIN(m), MAX(e) FROM n GROUP BY k;",
      "SELECT (k * 7919) % 3001, SUM(d), AVG(e), MAX(d) FROM n GROUP BY (k * 7919) % 3001;",
      "SELECT e, COUNT(*), SUM(d), MIN(k) FROM n GROUP BY e ORDER BY e;",
  };
  // Each budget gives exactly the rows of the first, 0 (the table).
  auto same_under_budgets = [&](const char* text, std::initializer_list<int64_t> budgets, size_t min_rows) {
    SCOPED_TRACE(text);
    std::vector<std::string> reference;
    for (int64_t budget : budgets) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      csr::Set_grouping_memory_budget_for_testing(budget);
      const Batch_result got = s.Run(text);
      csr::Set_grouping_memory_budget_for_testing(-1);
      ASSERT_EQ(got.Error_text(), "");
      if (budget == *budgets.begin())
        reference = got.Output;
      else
        EXPECT_EQ(got.Output, reference);
    }
    EXPECT_GT(reference.size(), min_rows);
  };
  for (const char* text : queries) same_under_budgets(text, {0, -1, 100000, 20000, 3000}, 10);

  // Sums that outgrow the one-word form of a decimal late in the input:
  // each group's last row is large, so the side array of its 16-byte
  // values grows while the groups stay in memory and carries the store
  // past budgets that the groups' records alone fit.
  ASSERT_EQ(s.Run("CREATE TABLE w (k INT NOT NULL PRIMARY KEY, v NUMERIC(30,2) NOT NULL);").Error_text(), "");
  values.clear();
  for (int i = 0; i < 4000; i++) {
    const std::string v = i < 3000 ? std::to_string(range(-9999, 9999)) + ".75"
                                   : std::to_string(range(1, 9)) + "234567890123456789.05";
    values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + v + ")";
    if (i % 500 == 499) {
      ASSERT_EQ(s.Run("INSERT INTO w VALUES " + values + ";").Error_text(), "");
      values.clear();
    }
  }
  for (const char* text : {"SELECT k % 1000, COUNT(*), SUM(v), MIN(v), MAX(v) FROM w GROUP BY k % 1000;",
                           "SELECT v, COUNT(*) FROM w GROUP BY v ORDER BY v;"})
    same_under_budgets(text, {0, -1, 90000, 75000, 60000}, 900);

  // Enough groups for the store's blocks to be page memory, which a later
  // pass takes again from the pool with the earlier pass's bytes in it.
  ASSERT_EQ(s.Run("CREATE TABLE p (k INT NOT NULL PRIMARY KEY, v NUMERIC(12,2) NOT NULL);").Error_text(), "");
  ASSERT_EQ(s.Run("INSERT INTO p SELECT a.k * 5000 + b.k, CAST(a.k * b.k % 100003 AS NUMERIC(12,2)) / 100 - 400 "
                  "FROM n a, n b WHERE a.k < 14;")
                .Error_text(),
            "");
  for (const char* text : {"SELECT (k * 7919) % 70001, COUNT(*), SUM(v), MIN(v), MAX(v) FROM p "
                           "GROUP BY (k * 7919) % 70001 ORDER BY (k * 7919) % 70001;",
                           "SELECT v, COUNT(*), SUM(k) FROM p GROUP BY v;"})
    same_under_budgets(text, {0, -1, -1, int64_t{2} << 20}, 10000);
}

// Texts wherever the groups are: keys and MIN / MAX under collations of
// each strength (and one that joins "ch" into a letter of its own),
// fixed-length texts, byte strings, and the cases the collations decide:
// case, accents, trailing blanks, combining accents, NULL, the empty text,
// a text of blanks; and under the collations of languages whose letters
// differ from English ones (Turkish dotless i, Danish aa and å, German ß,
// Lithuanian y, Swedish ä and w), with texts that go on beyond Latin-1
// after 26 letters and characters the collations ignore.  Every budget
// (groups in memory, merged into the table once or many times, the table
// from the first row on) gives the rows and errors of the grouping table
// built row by row (budget 0) with every text compared by the collator
// itself (no shortcut), in its order, down to which of a group's equal
// texts it shows: the first one met.
TEST_F(Sql_differential, Text_groups_are_the_same_wherever_the_groups_are) {
  const unsigned seed = 20261218u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  auto range = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); };
  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE sqltext;").Error_text(), "");
  ASSERT_EQ(s.Run("USE sqltext;").Error_text(), "");
  ASSERT_EQ(s.Run("CREATE TABLE tc (k INT NOT NULL PRIMARY KEY, ai VARCHAR(12) COLLATE en_ci_ai, "
                  "cias VARCHAR(12) COLLATE en_ci_as, cs VARCHAR(12) COLLATE en_cs_as, fx CHAR(8) COLLATE en_ci_ai, "
                  "cz VARCHAR(12) COLLATE cs_ci_ai, bin VARBINARY(8), n INT, tr VARCHAR(30) COLLATE tr_ci_as, "
                  "da VARCHAR(30) COLLATE da_ci_ai, de VARCHAR(30) COLLATE de_cs_as, lt VARCHAR(30) COLLATE lt_ci_ai, "
                  "sv VARCHAR(30) COLLATE sv_cs_as);")
                .Error_text(),
            "");
  const std::vector<std::string> texts = {
      "NULL",      "''",        "' '",        "'   '",      "'abc'",      "'ABC'",      "'Abc '",    "'abc   '",
      "'résumé'",  "'RÉSUMÉ'",  "'resume'",   "'Resume '",  "'a'",        "'A'",        "'á'",       "'Á'",
      "'e'",       "'é'",       "'ß'",        "'ss'",       "'SS'",       "'a b'",      "'ab'",      "'a-b'",
      "'ch'",      "'CH'",      "'h'",        "'i'",        "'cote'",     "'côte'",     "'coté'",    "'côté'",
      "'Straße'",  "'strasse'", "'zz'",       "'Zz'",       "'y'",        "'0'",        "'10'",      "'9'",
      "'x' + NCHAR(769)",       "'a' + NCHAR(769)",        "' abc'",     "'abc' + NCHAR(9)",        "'ÿ'",
  };
  const std::vector<std::string> bytes = {"NULL", "0x", "0x00", "0x0000", "0x01", "0x0100", "0xFF", "0x00FF", "0x41"};
  // The language columns' texts (from a generator of their own, so that
  // the other columns keep their rows).
  const std::vector<std::string> language_texts = {
      "NULL",     "''",       "' '",      "'ı'",      "'I'",      "'i'",       "'İ'",       "'ıi'",     "'Iİi '",
      "'å'",      "'Å'",      "'aa'",     "'AA'",     "'Aa'",     "'a'",       "'z'",       "'ä'",      "'Ä'",
      "'ae'",     "'æ'",      "'ø'",      "'ö'",      "'o'",      "'ü'",       "'y'",       "'j'",      "'Y'",
      "'ß'",      "'ss'",     "'SS'",     "'ẞ'",      "'v'",      "'w'",       "'ch'",      "'h'",      "'č'",
      "'c'",      "'zz'",     "'straße'", "'STRASSE'", "'Ålborg'", "'Aalborg'", "'aalborg '", "'Īsā'",   "'isa'",
      "'abcdefghijklmnopqrstuvwxyzα'",   "'abcdefghijklmnopqrstuvwxyzÅ'",   "'ABCDEFGHIJKLMNOPQRSTUVWXYZå'",
      "'abcdefghijklmnopqrstuvwxyz'",    "'a' + NCHAR(778)",                "'o' + NCHAR(776)",
      "'i' + NCHAR(775)",                "'e' + NCHAR(173) + 'f'",          "'ef'",     "NCHAR(305) + 'ss'",
  };
  std::mt19937_64 g2(seed + 1);
  auto language_text = [&] {
    return language_texts[std::uniform_int_distribution<size_t>(0, language_texts.size() - 1)(g2)];
  };
  const int rows = 3000;
  std::string values;
  auto text = [&] { return texts[static_cast<size_t>(range(0, static_cast<int64_t>(texts.size()) - 1))]; };
  for (int i = 0; i < rows; i++) {
    // Later rows repeat earlier texts in other spellings, after the
    // budget ran out.
    values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + text() + ", " + text() + ", " + text() +
              ", " + text() + ", " + text() + ", " +
              bytes[static_cast<size_t>(range(0, static_cast<int64_t>(bytes.size()) - 1))] + ", " +
              std::to_string(range(0, 99));
    for (int c = 0; c < 5; c++) values += ", " + language_text();
    values += ")";
    if (i % 250 == 249) {
      const Batch_result r = s.Run("INSERT INTO tc VALUES " + values + ";");
      ASSERT_EQ(r.Error_text(), "") << values;
      ASSERT_FALSE(r.Session_ended);
      values.clear();
    }
  }
  const char* const queries[] = {
      "SELECT ai, COUNT(*), MIN(cs), MAX(cs), MIN(k) FROM tc GROUP BY ai;",
      "SELECT cias, COUNT(*), MIN(ai), MAX(ai), SUM(n) FROM tc GROUP BY cias;",
      "SELECT cs, COUNT(*), MIN(cias), MAX(cias) FROM tc GROUP BY cs;",
      "SELECT fx, COUNT(*), MIN(fx), MAX(fx), MAX(ai) FROM tc GROUP BY fx;",
      "SELECT cz, COUNT(*), MIN(cz), MAX(cz) FROM tc GROUP BY cz;",
      "SELECT bin, COUNT(*), MIN(ai), MAX(cs) FROM tc GROUP BY bin;",
      "SELECT n % 7, ai, COUNT(*), MIN(cias), MAX(bin) FROM tc GROUP BY n % 7, ai;",
      "SELECT ai, cs, fx, COUNT(*) FROM tc GROUP BY ai, cs, fx;",
      "SELECT k % 700, MIN(ai), MAX(ai), MIN(cs), MAX(cs), MIN(fx), MIN(bin), MAX(bin) FROM tc GROUP BY k % 700;",
      "SELECT k, MIN(ai), MAX(cz) FROM tc GROUP BY k;",
      "SELECT MIN(ai), MAX(ai), MIN(cias), MAX(cs), MIN(fx), MAX(fx), MIN(bin), MAX(bin), COUNT(ai) FROM tc;",
      "SELECT UPPER(ai), COUNT(*), MAX(cs) FROM tc GROUP BY UPPER(ai);",
      "SELECT ai, COUNT(*) FROM tc WHERE ai IS NULL OR ai = '' GROUP BY ai;",
      "SELECT ai, COUNT(*), MAX(cs) FROM tc WHERE k < 0 GROUP BY ai;",
      "SELECT MIN(ai), MAX(cs), COUNT(*) FROM tc WHERE k < 0;",
      "SELECT ai, COUNT(*), MIN(cs) FROM tc GROUP BY ai HAVING COUNT(*) > 60;",
      "SELECT tr, COUNT(*), MIN(da), MAX(da), MIN(k) FROM tc GROUP BY tr;",
      "SELECT da, COUNT(*), MIN(tr), MAX(tr), SUM(n) FROM tc GROUP BY da;",
      "SELECT de, COUNT(*), MIN(lt), MAX(lt) FROM tc GROUP BY de;",
      "SELECT lt, sv, COUNT(*), MIN(de), MAX(de) FROM tc GROUP BY lt, sv;",
      "SELECT sv, COUNT(*), MIN(sv), MAX(sv), MAX(tr) FROM tc GROUP BY sv;",
      "SELECT n % 9, MIN(tr), MAX(tr), MIN(da), MAX(da), MIN(de), MAX(de), MIN(lt), MAX(lt), MIN(sv), MAX(sv) "
      "FROM tc GROUP BY n % 9;",
      "SELECT MIN(tr), MAX(tr), MIN(da), MAX(da), MIN(de), MAX(de), MIN(lt), MAX(lt), MIN(sv), MAX(sv) FROM tc;",
  };
  struct Run {
    int64_t budget;
    bool shortcut;
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string reference;
    for (const Run run : {Run{0, false}, Run{0, true}, Run{-1, true}, Run{100000, true}, Run{20000, true},
                          Run{3000, true}}) {
      SCOPED_TRACE("budget " + std::to_string(run.budget) + (run.shortcut ? "" : ", without the shortcut"));
      csr::Set_grouping_memory_budget_for_testing(run.budget);
      quarn::Set_collation_shortcut_for_testing(run.shortcut);
      const Batch_result got = s.Run(q);
      quarn::Set_collation_shortcut_for_testing(true);
      csr::Set_grouping_memory_budget_for_testing(-1);
      ASSERT_FALSE(got.Session_ended) << got.Error_text();
      std::string all = got.Error_text();
      for (const auto& line : got.Output) all += "\n" + line;
      if (!run.shortcut)
        reference = all;
      else
        EXPECT_EQ(all, reference);
    }
  }
}

// Scans with an expression and an aggregate against SQLite, over a table of
// many leaves whose integer columns take every stored length (1 to 8
// bytes), NULLs in every column, and queries that read the columns in
// another order than the table's, skip columns, filter every row or none,
// and overflow: the fast paths of a scan (the rows of one leaf read by a
// reader bound once per pass, the inline integer steps) give the rows and
// the errors of the general ones.
TEST_F(Sql_differential, Scans_with_expressions_match_sqlite) {
  const unsigned seed = 20261215u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  auto range = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); };
  // A value of about `bytes` stored bytes, of either sign.
  auto sized = [&](int bytes) {
    const int64_t top = bytes >= 8 ? INT64_MAX / 4 : (int64_t{1} << (8 * bytes - 1)) - 1;
    const int64_t v = range(top / 2, top);
    return range(0, 1) ? v : -v - 1;
  };

  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE sqlscan;").Error_text(), "");
  ASSERT_EQ(s.Run("USE sqlscan;").Error_text(), "");
  const std::string create = "CREATE TABLE w (t TINYINT, sm SMALLINT, a INT, v VARCHAR(5), b BIGINT, f BIT, c INT)";
  ASSERT_EQ(s.Run(create + ";").Error_text(), "");
  Exec_sqlite(create);
  const int rows = 5000;
  std::string values;
  auto maybe_null = [&](const std::string& v) { return range(0, 99) < 8 ? std::string("NULL") : v; };
  for (int i = 0; i < rows; i++) {
    const std::string row =
        maybe_null(std::to_string(range(0, 255))) + ", " + maybe_null(std::to_string(sized(static_cast<int>(range(1, 2))))) +
        ", " + maybe_null(std::to_string(sized(static_cast<int>(range(1, 4))))) + ", " +
        maybe_null("'" + std::string(static_cast<size_t>(range(1, 5)), static_cast<char>('a' + range(0, 3))) + "'") +
        ", " + maybe_null(std::to_string(sized(static_cast<int>(range(1, 8))))) + ", " +
        maybe_null(std::to_string(range(0, 1))) + ", " + maybe_null(std::to_string(range(-1000, 1000)));
    values += (values.empty() ? "(" : ", (") + row + ")";
    if (i % 250 == 249) {
      const std::string insert = "INSERT INTO w VALUES " + values;
      Exec_sqlite(insert);
      ASSERT_EQ(s.Run(insert + ";").Error_text(), "");
      values.clear();
    }
  }
  const char* const queries[] = {
      "SELECT SUM(c*2+t) AS s0 FROM w",
      "SELECT SUM(b % 1000) AS s0, COUNT(b) AS s1, COUNT(*) AS s2 FROM w WHERE b > 0",
      "SELECT COUNT(*) AS s0 FROM w WHERE c > 10",
      "SELECT COUNT(*) AS s0, SUM(c) AS s1, MIN(a) AS s2 FROM w WHERE c > 5000",
      "SELECT COUNT(*) AS s0, SUM(a) AS s1 FROM w WHERE c IS NULL",
      "SELECT MIN(sm) AS s0, MAX(b) AS s1, SUM(t) AS s2, MAX(v) AS s3, SUM(f) AS s4 FROM w",
      "SELECT SUM(c - sm) AS s0, MIN(c + t) AS s1, MAX(sm - c) AS s2 FROM w WHERE f = 1 AND t < 200",
      "SELECT COUNT(*) AS s0, SUM(t * c) AS s1 FROM w WHERE a > c AND v IS NOT NULL",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string serr;
    const auto want = Sqlite_rows(q, &serr);
    ASSERT_EQ(serr, "");
    std::vector<std::string> theirs;
    for (const auto& row : want) theirs.push_back(Row_text(row));
    const Batch_result got = s.Run(std::string(q) + ";");
    ASSERT_EQ(got.Error_text(), "");
    ASSERT_GE(got.Output.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(got.Output.begin() + 1, got.Output.end() - 1), theirs);
  }
  // Rows read column by column in another order than the table's.
  {
    const char* q = "SELECT c, v, a, t FROM w WHERE c BETWEEN 0 AND 40";
    std::string serr;
    const auto want = Sqlite_rows(q, &serr);
    ASSERT_EQ(serr, "");
    std::vector<std::string> theirs;
    for (const auto& row : want) theirs.push_back(Row_text(row));
    std::sort(theirs.begin(), theirs.end());
    const Batch_result got = s.Run(std::string(q) + ";");
    ASSERT_EQ(got.Error_text(), "");
    ASSERT_GE(got.Output.size(), 2u);
    std::vector<std::string> ours(got.Output.begin() + 1, got.Output.end() - 1);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(ours.size(), 50u);
  }
  // An INT product that leaves the INT range is an error of the row, and
  // the aggregate's result; a BIGINT sum past 64 bits is one too.
  for (const auto& [q, message] : {std::pair{"SELECT SUM(a * 100000) FROM w;", quarn::ERROR_SQLDATA_INT_OVERFLOW},
                                   std::pair{"SELECT COUNT(*) FROM w WHERE a * 100000 > 0;",
                                             quarn::ERROR_SQLDATA_INT_OVERFLOW},
                                   std::pair{"SELECT SUM(b * 4) FROM w WHERE b > 0;",
                                             quarn::ERROR_SQLDATA_BIGINT_OVERFLOW}}) {
    const Batch_result got = s.Run(q);
    ASSERT_TRUE(got.Error) << q;
    EXPECT_EQ(got.Error->Message_id, message) << q;
  }
}

// Aggregates without GROUP BY over a scan: the groups in memory (the pass's
// loop for one group, the FROM's rows compiled into it) and every group in
// the grouping table (the row-by-row upsert) give the same output and the
// same errors, to the text and the position, and SQLite's values; over
// wide rows (long texts, a few rows per leaf, columns that no query reads
// between the ones it reads), NULLs in every column, WHERE clauses that
// reject every row or none, an empty table, NUMERIC sums, and overflows of
// the summed expression, of a WHERE and of a BIGINT sum.
TEST_F(Sql_differential, One_group_scans_agree_with_the_grouping_table_and_sqlite) {
  const unsigned seed = 20261216u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  auto range = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); };
  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE sqlone;").Error_text(), "");
  ASSERT_EQ(s.Run("USE sqlone;").Error_text(), "");
  const std::string create_z =
      "CREATE TABLE z (a INT, t1 VARCHAR(8000), b INT, n NUMERIC(20, 2), t2 VARCHAR(8000), c BIGINT)";
  const std::string create_e = "CREATE TABLE e (a INT, b INT)";
  for (const std::string& c : {create_z, create_e}) {
    ASSERT_EQ(s.Run(c + ";").Error_text(), "");
    Exec_sqlite(c);
  }
  auto maybe_null = [&](const std::string& v) { return range(0, 99) < 10 ? std::string("NULL") : v; };
  auto text = [&] { return "'" + std::string(static_cast<size_t>(range(0, 3000)), static_cast<char>('a' + range(0, 5))) + "'"; };
  std::string values;
  for (int i = 0; i < 700; i++) {
    // c is large on a few rows only, so that its sum overflows but c % 1000
    // stays comparable.
    const int64_t c = range(0, 9) == 0 ? range(int64_t{1} << 61, int64_t{1} << 62) : range(-100000, 100000);
    values += (values.empty() ? "(" : ", (") + maybe_null(std::to_string(range(-1000, 1000))) + ", " +
              maybe_null(text()) + ", " + maybe_null(std::to_string(range(-1000, 1000))) + ", " +
              maybe_null(std::to_string(range(-99999, 99999)) + "." + std::to_string(range(10, 99))) + ", " +
              maybe_null(text()) + ", " + maybe_null(std::to_string(c)) + ")";
    if (i % 35 == 34) {
      const std::string insert = "INSERT INTO z VALUES " + values;
      Exec_sqlite(insert);
      ASSERT_EQ(s.Run(insert + ";").Error_text(), "");
      values.clear();
    }
  }
  struct Way {
    const char* name;
    int64_t budget;
  };
  const Way ways[] = {{"groups in memory", -1}, {"grouping table", 0}};
  // Each way's full output (or error text) of a query.
  auto run_both = [&](const std::string& q) {
    std::vector<std::vector<std::string>> outs;
    for (const Way& w : ways) {
      csr::Set_grouping_memory_budget_for_testing(w.budget);
      const Batch_result got = s.Run(q + ";");
      csr::Set_grouping_memory_budget_for_testing(-1);
      std::vector<std::string> out = got.Output;
      out.push_back("error: " + got.Error_text());
      outs.push_back(out);
    }
    EXPECT_EQ(outs[0], outs[1]) << q << ": " << ways[0].name << " against " << ways[1].name;
    return outs[0];
  };
  const char* const compared[] = {
      "SELECT SUM(a*2+b) AS s0, COUNT(*) AS s1 FROM z WHERE a > 10",
      "SELECT SUM(a*2+b) AS s0 FROM z",
      "SELECT COUNT(*) AS s0, SUM(b) AS s1, MIN(a) AS s2 FROM z WHERE a > 100000",
      "SELECT COUNT(*) AS s0, SUM(c % 1000) AS s1, MAX(b) AS s2 FROM z WHERE t1 IS NULL OR b IS NULL",
      "SELECT COUNT(t2) AS s0, SUM(b - a) AS s1 FROM z WHERE a <= b",
      "SELECT COUNT(*) AS s0, SUM(a) AS s1, MAX(b) AS s2 FROM e",
      "SELECT SUM(a*2+b) AS s0, COUNT(*) AS s1 FROM e WHERE a > 10",
      // BIGINT steps in the WHERE and the sum, and a WHERE of several steps.
      "SELECT COUNT(*) AS s0, SUM(c % 1000 * 2 - a) AS s1 FROM z WHERE c % 1000 <> b AND c % 1000 >= a",
      "SELECT COUNT(b) AS s0, SUM(b * a - 7) AS s1, COUNT(*) AS s2 FROM z WHERE a < b",
  };
  for (const char* q : compared) {
    SCOPED_TRACE(q);
    std::string serr;
    const auto want = Sqlite_rows(q, &serr);
    ASSERT_EQ(serr, "");
    std::vector<std::string> theirs;
    for (const auto& row : want) theirs.push_back(Row_text(row));
    const std::vector<std::string> ours = run_both(q);
    ASSERT_GE(ours.size(), 3u);
    EXPECT_EQ(ours.back(), "error: ");
    EXPECT_EQ(std::vector<std::string>(ours.begin() + 1, ours.end() - 2), theirs);
  }
  // Sums of NUMERIC (SQLite sums them as floating point: the two ways only).
  for (const char* q : {"SELECT SUM(n) AS s0, COUNT(n) AS s1 FROM z WHERE b < 0", "SELECT SUM(n * 3 + a) FROM z",
                        "SELECT SUM(n * 100000000000000) FROM z WHERE a > 0",
                        "SELECT COUNT_BIG(*), COUNT_BIG(c), SUM(c % 1000 - a) FROM z WHERE c % 7 = 1"}) {
    const std::vector<std::string> ours = run_both(q);
    EXPECT_EQ(ours.back(), "error: ") << q;
  }
  // Errors: the product inside the sum, inside the WHERE, the BIGINT sum;
  // every one at its place.
  for (const auto& [q, message] :
       {std::pair{"SELECT SUM(a * 3000000) FROM z", quarn::ERROR_SQLDATA_INT_OVERFLOW},
        std::pair{"SELECT COUNT(*) FROM z WHERE a * 3000000 > 0", quarn::ERROR_SQLDATA_INT_OVERFLOW},
        std::pair{"SELECT COUNT(*), SUM(c) FROM z WHERE c > 0", quarn::ERROR_SQLDATA_BIGINT_OVERFLOW},
        std::pair{"SELECT COUNT(*) FROM z WHERE c * 4 > 0", quarn::ERROR_SQLDATA_BIGINT_OVERFLOW},
        std::pair{"SELECT COUNT_BIG(*), COUNT_BIG(c), SUM(c - a) FROM z WHERE c % 7 = 1",
                  quarn::ERROR_SQLDATA_BIGINT_OVERFLOW},
        std::pair{"SELECT SUM(a),\n  SUM(b * 3000000) FROM z WHERE b > a", quarn::ERROR_SQLDATA_INT_OVERFLOW}}) {
    const std::vector<std::string> ours = run_both(q);
    EXPECT_EQ(ours.back().substr(0, 11), "error: " + std::to_string(message)) << q << ": " << ours.back();
  }
}

}  // namespace

// Random sequences of INSERT, UPDATE, DELETE and TRUNCATE, with failing
// statements among them, run by the executors and by SQLite on the same
// table: after every statement both hold the same rows, every index holds
// one entry per row, and what was committed survives a new write cache.
#include <sqlite3.h>

#include <cstdlib>
#include <random>

#include "quarn/messages.h"
#include "stmt/tests/dml_fixture.h"

namespace stmt_test {
namespace {

class Dml_differential_test : public Dml_test {
 protected:
  void SetUp() override {
    Dml_test::SetUp();
    t_ = Make_rowid_table("t", 7300000, true);
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("CREATE TABLE t(rid INTEGER PRIMARY KEY, id INT, n INT, v TEXT NOT NULL)");
  }
  void TearDown() override {
    sqlite3_close(db_);
    Dml_test::TearDown();
  }
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "") << " in " << sql;
  }
  std::vector<std::string> Sqlite_rows() {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT rid, id, n, v FROM t ORDER BY rid", -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string r;
      for (int i = 0; i < 4; i++) {
        if (i) r += "|";
        const unsigned char* s = sqlite3_column_text(st, i);
        r += s ? reinterpret_cast<const char*>(s) : "NULL";
      }
      out.push_back(r);
    }
    sqlite3_finalize(st);
    return out;
  }

  // A scan of t with a WHERE block over its row.
  struct Scan {
    Row row;
    std::unique_ptr<csr::Cursor_table> c;
    csr::Cursor_from from;
  };
  std::unique_ptr<Scan> Scan_where(std::function<bool(const Row&)> pred) {
    auto s = std::make_unique<Scan>();
    s->row = Full_row_of(t_.gtd);
    s->c = csr::New_cursor_table_with_row(t_.gtd, s->row);
    s->from.Root_curs = s->c.get();
    s->from.Where_result = Bool();
    Row* r = &s->row;
    s->from.Where_basicblock = Cond_block(s->from.Where_result, [r, pred] { return pred(*r); });
    return s;
  }
  int64_t N(const Row& r) { return Ival(r[static_cast<size_t>(t_.n_col)]); }

  Rtable t_;
  sqlite3* db_ = nullptr;
  int64_t next_rid_ = 0, next_id_ = 100;
};

TEST_F(Dml_differential_test, RandomStatementsMatchSqlite) {
  // A fixed seed; QUARN_TEST_SEED runs another sequence.
  const char* env = std::getenv("QUARN_TEST_SEED");
  const unsigned seed = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261215u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* words[] = {"ash", "birch", "cedar", "elm", "fir", "oak"};

  for (int step = 0; step < 300; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = pick(0, 99);
    Err err;
    bool must_fail = false;
    if (op < 40) {  // INSERT VALUES of 1 to 5 rows, sometimes with a NULL v
      const int count = pick(1, 5);
      const int bad = pick(0, 9) == 0 ? pick(0, count - 1) : -1;
      std::vector<Row> rows;
      std::vector<std::string> sql;
      for (int i = 0; i < count; i++) {
        const int n = pick(0, 30);
        const std::string v = std::string(words[pick(0, 5)]) + std::to_string(pick(0, 9));
        if (i == bad) {
          rows.push_back(Values(t_.gtd, {{t_.n_col, std::to_string(n)}}));
        } else {
          rows.push_back(Values(t_.gtd, {{t_.n_col, std::to_string(n)}, {t_.v_col, v}}));
          sql.push_back(std::to_string(next_rid_ + i) + ", " + std::to_string(next_id_ + 10 * i) + ", " +
                        std::to_string(n) + ", '" + v + "'");
        }
      }
      err = stmt::INSERT_VALUES(ctx_, Qname("t"), t_.gtd, rows, false);
      must_fail = bad >= 0;
      if (!must_fail) {
        for (auto& s : sql) Exec("INSERT INTO t VALUES (" + s + ")");
        next_rid_ += count;
        next_id_ += 10 * count;
      }
    } else if (op < 65) {  // UPDATE t SET n = n + d WHERE n % m = r
      const int d = pick(1, 7), m = pick(2, 4), r = pick(0, m - 1);
      auto s = Scan_where([&, m, r](const Row& row) { return N(row) % m == r; });
      quarn::Update_params p;
      IDataslot* nn = Slot(quarn::INT);
      p.Ud_insertion_base_row = s->row;
      p.Ud_insertion_base_row[0] = Slot(quarn::BIGINT);
      p.Ud_insertion_base_row[static_cast<size_t>(t_.n_col)] = nn;
      p.Ud_cursor = &s->from;
      p.Ud_target_cursor = s->c.get();
      Row* row = &s->row;
      p.Ud_basicblock = Block([&, row, d]() -> Err {
        Set_int(nn, N(*row) + d);
        return nullptr;
      });
      p.Ud_indexes_to_update["ix_n"] = t_.ix_n;
      err = stmt::UPDATE(ctx_, Qname("t"), p);
      Exec("UPDATE t SET n = n + " + std::to_string(d) + " WHERE n % " + std::to_string(m) + " = " +
           std::to_string(r));
    } else if (op < 75) {  // UPDATE t SET v = v || '+' WHERE n < x, failing when x is odd and 25 < x
      const int x = pick(0, 40);
      const bool intend = x > 25 && x % 2 == 1;
      auto s = Scan_where([&, x](const Row& row) { return N(row) < x; });
      quarn::Update_params p;
      IDataslot* nv = Slot(quarn::VARCHAR, 20);
      p.Ud_insertion_base_row = s->row;
      p.Ud_insertion_base_row[static_cast<size_t>(t_.v_col)] = nv;
      p.Ud_cursor = &s->from;
      p.Ud_target_cursor = s->c.get();
      Row* row = &s->row;
      int seen = 0;
      p.Ud_basicblock = Block([&, row]() -> Err {
        if (intend && ++seen == 2) nv->Set_to_NULL();  // NOT NULL, after one row changed
        else Set_text(nv, Sval((*row)[static_cast<size_t>(t_.v_col)]) + "+");
        return nullptr;
      });
      p.Ud_indexes_to_update["ix_v"] = t_.ix_v;
      err = stmt::UPDATE(ctx_, Qname("t"), p);
      if (err) {
        ASSERT_TRUE(intend) << err->Error_short();
        must_fail = true;
      } else {  // fewer than two rows matched
        Exec("UPDATE t SET v = v || '+' WHERE n < " + std::to_string(x));
      }
    } else if (op < 95) {  // DELETE WHERE n >= x
      const int x = pick(10, 45);
      auto s = Scan_where([&, x](const Row& row) { return N(row) >= x; });
      err = stmt::DELETE(ctx_, &s->from, s->c.get());
      Exec("DELETE FROM t WHERE n >= " + std::to_string(x));
    } else {  // TRUNCATE: numbering starts again
      err = stmt::TRUNCATE_TABLE(ctx_, Qname("t"), t_.gtd, pick(0, 1) == 1);
      Exec("DELETE FROM t");
      next_rid_ = 0;
      next_id_ = 100;
    }
    if (must_fail) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Message_id, quarn::ERROR_TABLE_COLUMN_DOESNT_ALLOW_NULL);
      Drop_write_cache();  // as the session does after an error
    } else {
      ASSERT_FALSE(err) << err->Error_short();
    }
    if (step % 10 == 9) Drop_write_cache();  // only what was committed
    const std::vector<std::string> want = Sqlite_rows();
    ASSERT_EQ(Rows(t_.gtd), want);
    ASSERT_EQ(Leaf_rows(*t_.ix_n), want.size());
    ASSERT_EQ(Leaf_rows(*t_.ix_v), want.size());
  }
  // Every index entry still leads to its row: deleting all finds them all.
  auto s = Scan_where([](const Row&) { return true; });
  ASSERT_FALSE(stmt::DELETE(ctx_, &s->from, s->c.get()));
  EXPECT_EQ(Leaf_rows(*t_.ix_n), 0u);
  EXPECT_EQ(Leaf_rows(*t_.ix_v), 0u);
}

}  // namespace
}  // namespace stmt_test

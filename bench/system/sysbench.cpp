// The system benchmark's driver: the same workloads, with the same data and
// as far as the dialects allow the same statement texts, against a running
// quarn_server (through the client library), a running PostgreSQL server
// (through libpq) and an SQLite database file (through its C API).
//
// Workloads, in this order on each engine:
//   1. load: N rows in multi-row INSERT statements of B rows, all in one
//      transaction (rows per second);
//   2. group: COUNT, SUM, MIN, MAX per group of the 10-valued column, and of
//      keys with 100,000 and about 1,000,000 values, then with the MIN and
//      MAX of a text column per group of the 10-valued column, and per
//      group of that text column (700 labels under a case- and
//      accent-insensitive collation, written in some 1,000 ways), over
//      those rows (median wall time of R runs after one warm-up run);
//   3. lookup: primary-key point lookups from C concurrent clients, each on
//      its own connection, for S seconds (queries per second), then from
//      one client for S seconds (microseconds per lookup);
//   4. insert: single-row autocommit INSERTs from one client for S seconds
//      (transactions per second), then from C clients at once, each on its
//      own connection and key range, then from C clients each into a table
//      of its own (insert-own: that last run alone, to profile it);
//   5. bulk: the same N rows from one UTF-8 tab-separated file into an
//      empty table by the engine's own file loader, one statement: BULK
//      INSERT, PostgreSQL's COPY FROM (the server reads the file), SQLite's
//      .import of its command-line shell (rows per second).
// Every statement is sent as text and every received value is read (the
// client library decodes each value, libpq and SQLite hand each cell over
// as text), so each engine pays for parsing its statements and the client
// for reading its answers.
//
// Connection data comes from the command line; the passwords only from the
// environment (QUARN_PASSWORD, PGPASSWORD), never from the command line.
// An engine left out of the command line is skipped.
//
// Before the engines, with --fsync-dir, the disk's own rate of one 16 KB
// overwrite and fdatasync is measured there for 2 s (engine "disk"), the
// floor of a durable commit, and of the 48 KB and 8 KB that each server
// writes for a one-row commit.  Each INSERT run then also reports what that
// directory's block device did per transaction meanwhile (kilobytes
// written, flush requests, the share of the time it was busy): the run
// script keeps every engine's data there.
//
// Output: one line "RESULT <engine> <workload> <value> <unit>" per figure
// (for the script that prints the table), and progress on standard error.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mdat/mdat.h"
#include "quarn/collation.h"
#include "quarn/init.h"
#include "quarnlib/session.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One connection to one engine.  Every call returns "" on success, else
// the engine's error text.
class Client {
 public:
  virtual ~Client() = default;
  // Runs statements whose results (if any) are read and dropped.
  virtual std::string Exec(const std::string& sql) = 0;
  // Runs one query; every value of every row is read.  rows gets the row
  // count, first_rows (when given) the rows as "a|b|c" texts.
  virtual std::string Query(const std::string& sql, int64_t& rows,
                            std::vector<std::string>* first_rows = nullptr) = 0;
};

// The dialect differences, per engine.
struct Dialect {
  std::string datetime_type;  // the type of the DATETIME column
  std::string key_type;       // the type of the BIGINT key column
  // The label column's collation clause: case- and accent-insensitive, as
  // Quarn's instance default (en_ci_ai) is.
  std::string label_collation;
  // Statements that make that collation, run before the tables are made.
  std::vector<std::string> setup;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string Name() const = 0;
  virtual Dialect Sql() const = 0;
  virtual std::pair<std::unique_ptr<Client>, std::string> Connect() = 0;
  // Loads the tab-separated file into the table in one statement.
  virtual std::string Bulk_load(Client& c, const std::string& table, const std::string& file) = 0;
};

// ---- Quarn, through the client library ----

class Quarn_client final : public Client {
 public:
  explicit Quarn_client(std::unique_ptr<quarnlib::Session> s) : s_(std::move(s)) {}
  ~Quarn_client() override { (void)s_->Close(); }

  std::string Exec(const std::string& sql) override {
    int64_t rows = 0;
    return Query(sql, rows);
  }

  std::string Query(const std::string& sql, int64_t& rows,
                    std::vector<std::string>* first_rows = nullptr) override {
    rows = 0;
    if (platform::Perr f = s_->Send_batch(sql)) return f->text;
    std::string error;
    quarnlib::Row current;
    for (;;) {
      auto [code, err] = s_->Read_response_type();
      if (err) return err->text;
      switch (code) {
        case quarn::RESTYP_RECORD_LAYOUT: {
          auto [names, nerr] = s_->Create_colname_list();
          if (nerr) return nerr->text;
          auto [row, rerr] = s_->Create_row();
          if (rerr) return rerr->text;
          current = std::move(row);
          break;
        }
        case quarn::RESTYP_RECORD: {
          if (platform::Perr f = s_->Fill_row_with_values(current)) return f->text;
          ++rows;
          if (first_rows != nullptr) {
            std::string line;
            for (const auto& v : current) {
              if (!line.empty()) line += '|';
              line += v->String();
            }
            first_rows->push_back(line);
          }
          break;
        }
        case quarn::RESTYP_RECORD_FINISHED:
        case quarn::RESTYP_EXECUTION_FINISHED: {
          auto [n, e] = s_->Read_int64();
          if (e) return e->text;
          break;
        }
        case quarn::RESTYP_PRINT: {
          auto [values, e] = s_->Create_row();
          if (e) return e->text;
          if (platform::Perr f = s_->Fill_row_with_values(values)) return f->text;
          break;
        }
        case quarn::RESTYP_MESSAGE: {
          auto [text, e] = s_->Read_string();
          if (e) return e->text;
          break;
        }
        case quarn::RESTYP_ERROR: {
          auto [info, e] = s_->Read_Error_info();
          if (e) return e->text;
          if (error.empty()) error = info->String();
          break;
        }
        case quarn::RESTYP_BATCH_END: {
          auto [rc, e] = s_->Read_batch_end_RC();
          if (e) return e->text;
          if (error.empty() && rc != 0) error = "return code " + std::to_string(rc);
          return error;
        }
        default:
          return "unexpected response code " + std::to_string(static_cast<int>(code));
      }
    }
  }

 private:
  std::unique_ptr<quarnlib::Session> s_;
};

class Quarn_engine final : public Engine {
 public:
  Quarn_engine(std::string address, std::string password, std::string database)
      : address_(std::move(address)), password_(std::move(password)), database_(std::move(database)) {}
  std::string Name() const override { return "quarn"; }
  Dialect Sql() const override { return {"DATETIME", "BIGINT", "", {}}; }
  std::pair<std::unique_ptr<Client>, std::string> Connect() override {
    if (!created_) {
      // The database is made on first use, from the login's default one.
      auto [s, f] = quarnlib::Connect(address_, "sa", password_, "", quarnlib::Options{}, 0);
      if (f) return {nullptr, f->text};
      // An error here (the database is there already) shows at the login
      // below if it matters.
      (void)Quarn_client(std::move(s)).Exec("CREATE DATABASE " + database_);
      created_ = true;
    }
    auto [s, f] = quarnlib::Connect(address_, "sa", password_, database_, quarnlib::Options{}, 0);
    if (f) return {nullptr, f->text};
    return {std::make_unique<Quarn_client>(std::move(s)), ""};
  }
  std::string Bulk_load(Client& c, const std::string& table, const std::string& file) override {
    return c.Exec("BULK INSERT " + table + " FROM '" + file + "' WITH (KEEPNULLS)");
  }

 private:
  std::string address_, password_, database_;
  bool created_ = false;
};

// ---- PostgreSQL, through libpq (simple query protocol: text each time) ----

class Pg_client final : public Client {
 public:
  explicit Pg_client(PGconn* c) : c_(c) {}
  ~Pg_client() override { PQfinish(c_); }

  std::string Exec(const std::string& sql) override {
    int64_t rows = 0;
    return Query(sql, rows);
  }

  std::string Query(const std::string& sql, int64_t& rows,
                    std::vector<std::string>* first_rows = nullptr) override {
    rows = 0;
    PGresult* r = PQexec(c_, sql.c_str());
    std::string error;
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK) {
      const int n = PQntuples(r), cols = PQnfields(r);
      size_t bytes = 0;
      for (int i = 0; i < n; ++i) {
        std::string line;
        for (int j = 0; j < cols; ++j) {
          const char* v = PQgetisnull(r, i, j) ? "<NULL>" : PQgetvalue(r, i, j);
          bytes += std::strlen(v);
          if (first_rows != nullptr) line.append(j == 0 ? "" : "|").append(v);
        }
        if (first_rows != nullptr) first_rows->push_back(line);
      }
      if (bytes == SIZE_MAX) std::abort();  // keeps the reads
      rows = n;
    } else if (st != PGRES_COMMAND_OK) {
      error = PQresultErrorMessage(r);
      if (error.empty()) error = PQresStatus(st);
      while (!error.empty() && error.back() == '\n') error.pop_back();
    }
    PQclear(r);
    return error;
  }

 private:
  PGconn* c_;
};

class Pg_engine final : public Engine {
 public:
  explicit Pg_engine(std::string conninfo) : conninfo_(std::move(conninfo)) {}
  std::string Name() const override { return "postgresql"; }
  // An ICU collation at primary strength, nondeterministic so that texts
  // equal under it are equal (in GROUP BY too).
  Dialect Sql() const override {
    return {"TIMESTAMP", "BIGINT", " COLLATE ci_ai",
            {"CREATE COLLATION IF NOT EXISTS ci_ai (provider = icu, locale = 'und-u-ks-level1', deterministic = false)"}};
  }
  std::pair<std::unique_ptr<Client>, std::string> Connect() override {
    PGconn* c = PQconnectdb(conninfo_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      std::string e = PQerrorMessage(c);
      PQfinish(c);
      return {nullptr, e};
    }
    return {std::make_unique<Pg_client>(c), ""};
  }
  std::string Bulk_load(Client& c, const std::string& table, const std::string& file) override {
    return c.Exec("COPY " + table + " FROM '" + file + "'");
  }

 private:
  std::string conninfo_;
};

// ---- SQLite, through its C API (each statement prepared from its text) ----

// Quarn's en_ci_ai order for SQLite, trailing blanks dropped as Quarn drops
// them.
const quarn::Collator& En_ci_ai() {
  static const quarn::Collator_ref c = quarn::Get_collator("en_ci_ai").first;
  return *c;
}
std::string_view Without_trailing_blanks(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}
int Compare_en_ci_ai(void*, int na, const void* a, int nb, const void* b) {
  return En_ci_ai().Compare(Without_trailing_blanks({static_cast<const char*>(a), static_cast<size_t>(na)}),
                            Without_trailing_blanks({static_cast<const char*>(b), static_cast<size_t>(nb)}));
}

class Sqlite_client final : public Client {
 public:
  explicit Sqlite_client(sqlite3* db) : db_(db) {}
  ~Sqlite_client() override { sqlite3_close(db_); }

  std::string Exec(const std::string& sql) override {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string e = msg != nullptr ? msg : sqlite3_errmsg(db_);
      sqlite3_free(msg);
      return e;
    }
    return "";
  }

  std::string Query(const std::string& sql, int64_t& rows,
                    std::vector<std::string>* first_rows = nullptr) override {
    rows = 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
      return sqlite3_errmsg(db_);
    int rc;
    size_t bytes = 0;
    const int cols = sqlite3_column_count(st);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::string line;
      for (int j = 0; j < cols; ++j) {
        const unsigned char* v = sqlite3_column_text(st, j);
        const char* t = v != nullptr ? reinterpret_cast<const char*>(v) : "<NULL>";
        bytes += std::strlen(t);
        if (first_rows != nullptr) line.append(j == 0 ? "" : "|").append(t);
      }
      if (first_rows != nullptr) first_rows->push_back(line);
      ++rows;
    }
    if (bytes == SIZE_MAX) std::abort();
    std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return error;
  }

 private:
  sqlite3* db_;
};

class Sqlite_engine final : public Engine {
 public:
  Sqlite_engine(std::string path, bool wal) : path_(std::move(path)), wal_(wal) {}
  std::string Name() const override { return "sqlite"; }
  // An INTEGER PRIMARY KEY is SQLite's clustered key (the rowid), as the
  // other two keep the table in key order; BIGINT would add a second index.
  // The collation is Quarn's own en_ci_ai collator, registered on each
  // connection (the shell of the bulk phase does not know it: that table
  // goes without it).
  Dialect Sql() const override { return {"DATETIME", "INTEGER", " COLLATE en_ci_ai", {}}; }
  std::pair<std::unique_ptr<Client>, std::string> Connect() override {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      std::string e = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      return {nullptr, e};
    }
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_create_collation_v2(db, "en_ci_ai", SQLITE_UTF8, nullptr, Compare_en_ci_ai, nullptr) != SQLITE_OK) {
      std::string e = sqlite3_errmsg(db);
      sqlite3_close(db);
      return {nullptr, e};
    }
    auto c = std::make_unique<Sqlite_client>(db);
    if (std::string e = c->Exec(wal_ ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE"); !e.empty())
      return {nullptr, e};
    return {std::move(c), ""};
  }
  // The shell's .import, in a process of its own (it is not part of the
  // library); it loads in one transaction.
  std::string Bulk_load(Client&, const std::string& table, const std::string& file) override {
    const std::string cmd = "sqlite3 -batch '" + path_ + "' '.mode tabs' '.import " + file + " " + table + "'";
    const int rc = std::system(cmd.c_str());
    return rc == 0 ? "" : "sqlite3 .import exited with " + std::to_string(rc);
  }

 private:
  std::string path_;
  bool wal_;
};

// ---- The data: the same rows for every engine ----

struct Settings {
  int64_t rows = 1000000;
  int64_t batch = 1000;
  int group_runs = 5;
  int clients = 8;
  double lookup_seconds = 10;
  double insert_seconds = 5;
  uint64_t seed = 20261215;
  // The workloads to run; without "load" the tables of an earlier run with
  // the same --rows are used as they are (to profile one workload alone).
  std::string phases = "load,group,lookup,insert,bulk";
  std::string bulk_file;  // where the bulk phase's file is written
  std::string fsync_dir;  // where the disk's flush rate is measured
  std::string disk_stat;  // the block device of fsync_dir: its /sys stat file, or ""
  bool Runs(const char* phase) const { return ("," + phases + ",").find(std::string(",") + phase + ",") != std::string::npos; }
};

// The counters of a block device (its /sys stat file) over a timed run:
// what the whole device did meanwhile, whoever asked for it (the runs are
// alone on the machine).  Sectors are 512 bytes; flush requests are counted
// by kernels from 5.5 on.
struct Disk_counters {
  uint64_t sectors_written = 0, busy_ms = 0, flushes = 0;
  bool flushes_counted = false;
};

// "" when the directory's device has no stat file (a device-mapper or
// network file system, an anonymous device).
std::string Disk_stat_file(const std::string& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0) return "";
  const std::string path =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "/stat";
  return std::ifstream(path).good() ? path : "";
}

bool Read_disk_counters(const std::string& path, Disk_counters* out) {
  std::ifstream f(path);
  std::vector<uint64_t> v;
  for (uint64_t x; f >> x;) v.push_back(x);
  if (v.size() < 11) return false;
  out->sectors_written = v[6];
  out->busy_ms = v[9];
  out->flushes_counted = v.size() >= 17;
  out->flushes = out->flushes_counted ? v[15] : 0;
  return true;
}

// What one timed run cost the disk, per statement: the driver prints it
// beside the run's rate.
struct Disk_window {
  explicit Disk_window(std::string stat_file) : path(std::move(stat_file)) {}
  std::string path;
  Disk_counters at_start, at_end;
  double secs = 0;
  bool ok = false;
  void Start() { ok = !path.empty() && Read_disk_counters(path, &at_start); }
  void Stop(double elapsed) {
    ok = ok && Read_disk_counters(path, &at_end);
    secs = elapsed;
  }
};

// The label of row i, from i alone (the other columns' random values stay
// as they were): one of 700 shop names (a place and a kind, some places
// with accents), mostly as written, and for the first 100 names in one row
// of four in upper case, lower case or without their accents, which the
// case- and accent-insensitive collation merges back into the name.
std::string Label(int64_t i) {
  static const char* const places[] = {
      "North",  "South",   "East",      "West",    "Old Town", "Harbor", "Bogotá", "Zürich", "São Paulo", "Montréal",
      "Málaga", "Córdoba", "Genève",    "Münster", "Lyon",     "Oslo",   "Kyoto",  "Lima",   "Quito",     "Porto",
      "Nice",   "Dover",   "Bergen",    "Cádiz",   "Niño",     "Ávila",  "Delft",  "Leeds",  "Turin",     "Perth",
      "Ghent",  "Évora",   "Tromsberg", "Alcalá",  "Bruges"};
  static const char* const kinds[] = {"Bakery", "Books",  "Café",    "Market", "Garage", "Florist", "Hardware",
                                      "Tailor", "Pharma", "Grocer",  "Deli",   "Studio", "Cinema",  "Bistro",
                                      "Salon",  "Optics", "Jeweler", "Crafts", "Tea",    "Toys"};
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  const uint64_t n = x % 700;
  std::string label = std::string(places[n % 35]) + " " + kinds[n / 35];
  const uint64_t way = (x >> 20) % 12;
  if (n >= 100 || way >= 3) return label;
  std::string out;
  for (size_t k = 0; k < label.size(); k++) {
    const auto c = static_cast<unsigned char>(label[k]);
    if (c == 0xC3 && k + 1 < label.size()) {  // a Latin-1 letter with its accent
      const auto d = static_cast<unsigned char>(label[++k]);
      const bool lower = d >= 0xA0;
      if (way == 2) {  // without the accent
        static const char plain[] = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
        out += plain[d - 0x80];
      } else {
        out += static_cast<char>(c);
        out += static_cast<char>(way == 0 && lower ? d - 0x20 : way == 1 && !lower ? d + 0x20 : d);
      }
      continue;
    }
    out += static_cast<char>(way == 0 ? std::toupper(c) : way == 1 ? std::tolower(c) : c);
  }
  return out;
}

// Row i of the table: key i, group i % 10, a name of 8 to 20 letters, an
// amount below 100000.00, a time i seconds after 2024-01-01 and a label;
// as an INSERT's row, or (tsv) as one line of tab-separated fields.
std::string Row_text(int64_t i, std::mt19937_64& rng, bool tsv) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string name;
  const int len = 8 + static_cast<int>(rng() % 13);
  for (int k = 0; k < len; ++k) name.push_back(letters[rng() % 26]);
  const uint64_t cents = rng() % 10000000;
  const int64_t day = i / 86400 % 28 + 1, sec = i % 86400;
  const std::string label = Label(i);
  char buf[192];
  std::snprintf(buf, sizeof buf,
                tsv ? "%" PRId64 "\t%" PRId64 "\t%s\t%" PRIu64 ".%02" PRIu64 "\t2024-01-%02" PRId64 " %02" PRId64
                      ":%02" PRId64 ":%02" PRId64 "\t%s\n"
                    : "(%" PRId64 ", %" PRId64 ", '%s', %" PRIu64 ".%02" PRIu64 ", '2024-01-%02" PRId64 " %02" PRId64
                      ":%02" PRId64 ":%02" PRId64 "', '%s')",
                i, i % 10, name.c_str(), cents / 100, cents % 100, day, sec / 3600, sec / 60 % 60, sec % 60,
                label.c_str());
  return buf;
}
std::string Row_values(int64_t i, std::mt19937_64& rng) { return Row_text(i, rng, false); }

// The bulk phase's file, readable by the other servers' users.
bool Write_bulk_file(const Settings& s) {
  std::FILE* f = std::fopen(s.bulk_file.c_str(), "w");
  if (f == nullptr) return false;
  std::mt19937_64 rng(s.seed + 99);
  for (int64_t i = 1; i <= s.rows; ++i) std::fputs(Row_text(i, rng, true).c_str(), f);
  return std::fclose(f) == 0;
}

std::vector<std::string> Load_statements(const Settings& s) {
  std::mt19937_64 rng(s.seed);
  std::vector<std::string> out;
  for (int64_t first = 1; first <= s.rows; first += s.batch) {
    std::string text = "INSERT INTO t (id, grp, name, amount, created, label) VALUES ";
    const int64_t last = std::min(s.rows, first + s.batch - 1);
    for (int64_t i = first; i <= last; ++i) {
      if (i != first) text += ", ";
      text += Row_values(i, rng);
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The label has the case- and accent-insensitive collation in table t, the
// one the queries read.
std::string Create_table(const Dialect& d, const char* name) {
  return std::string("CREATE TABLE ") + name + " (id " + d.key_type +
         " NOT NULL PRIMARY KEY, grp INT NOT NULL, name VARCHAR(20) NOT NULL, amount NUMERIC(10,2) NOT NULL, "
         "created " + d.datetime_type + " NOT NULL, label VARCHAR(20)" +
         (std::string(name) == "t" ? d.label_collation : std::string()) + " NOT NULL)";
}

// The GROUP BY workloads: 10 groups of the grp column, then 100,000 and
// about 1,000,000 groups of keys computed from id, met in an order that
// keeps changing group from row to row (a scan in id order).
struct Group_query {
  const char* result;  // the workload's name in the RESULT lines
  const char* text;
  int64_t groups;      // for rows rows (1,000,000 by default)
};
std::vector<Group_query> Group_queries(int64_t rows) {
  return {
      {"group_seconds",
       "SELECT grp, COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM t GROUP BY grp ORDER BY grp",
       std::min<int64_t>(rows, 10)},
      {"group_100k_seconds",
       "SELECT id % 100000, COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM t GROUP BY id % 100000 "
       "ORDER BY id % 100000",
       std::min<int64_t>(rows, 100000)},
      // (id % 1000) * 1000 + id / 1000 transposes the ids below 1,000,000;
      // id 1,000,000 falls in with id 1.
      {"group_1m_seconds",
       "SELECT (id % 1000) * 1000 + id / 1000, COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM t "
       "GROUP BY (id % 1000) * 1000 + id / 1000 ORDER BY (id % 1000) * 1000 + id / 1000",
       rows >= 1000000 ? 999999 : -1},
      // Texts in the groups: MIN and MAX of the label (and of a time)
      // per group of grp, and the groups of the label itself.
      {"group_text_minmax_seconds",
       "SELECT grp, COUNT(*), SUM(amount), MIN(label), MAX(label), MAX(created) FROM t GROUP BY grp ORDER BY grp",
       std::min<int64_t>(rows, 10)},
      {"group_text_key_seconds", "SELECT label, COUNT(*), SUM(amount) FROM t GROUP BY label ORDER BY label",
       rows >= 100000 ? 700 : -1},
  };
}

void Result(const Engine& e, const char* workload, double value, const char* unit) {
  std::printf("RESULT %s %s %.6g %s\n", e.Name().c_str(), workload, value, unit);
  std::fflush(stdout);
}

bool Check(const Engine& e, const char* what, const std::string& err) {
  if (err.empty()) return true;
  std::fprintf(stderr, "sysbench: %s: %s failed: %s\n", e.Name().c_str(), what, err.c_str());
  std::printf("FAILED %s %s\n", e.Name().c_str(), what);
  std::fflush(stdout);
  return false;
}

bool Run_group(Engine& e, Client& c, const Settings& s);
bool Run_lookups(Engine& e, const Settings& s);
bool Run_inserts(Engine& e, Client& c, const Settings& s);
bool Timed_inserts(Engine& e, Client& c, const Settings& s, int clients, bool own_tables, double* per_second,
                   Disk_window* disk);
void Insert_results(const Engine& e, const char* name, double tps, const Disk_window& disk);
bool Run_bulk(Engine& e, Client& c, const Settings& s);

// The four workloads on one engine; false when one of them failed (the
// later ones are then skipped, as they need its data).
bool Run_engine(Engine& e, const Settings& s, const std::vector<std::string>& load) {
  std::fprintf(stderr, "sysbench: %s: connecting\n", e.Name().c_str());
  auto [c, err] = e.Connect();
  if (!Check(e, "connect", err)) return false;
  const Dialect d = e.Sql();
  if (s.Runs("load")) {
    // Tables left by an earlier run are dropped first, each on a
    // connection of its own (a failed statement may end a session).
    for (const char* drop : {"DROP TABLE t", "DROP TABLE t2"})
      if (auto [dc, derr] = e.Connect(); derr.empty()) (void)dc->Exec(drop);
    for (const std::string& stmt : d.setup)
      if (!Check(e, "setup", c->Exec(stmt))) return false;
    if (!Check(e, "create table", c->Exec(Create_table(d, "t")))) return false;
    if (!Check(e, "create table", c->Exec(Create_table(d, "t2")))) return false;

    // 1. load
    std::fprintf(stderr, "sysbench: %s: loading %" PRId64 " rows\n", e.Name().c_str(), s.rows);
    const auto t0 = Clock::now();
    if (!Check(e, "load", c->Exec("BEGIN TRANSACTION"))) return false;
    for (const auto& stmt : load)
      if (!Check(e, "load", c->Exec(stmt))) return false;
    if (!Check(e, "load", c->Exec("COMMIT TRANSACTION"))) return false;
    const double secs = Seconds_since(t0);
    Result(e, "load_seconds", secs, "s");
    Result(e, "load_rows_per_second", static_cast<double>(s.rows) / secs, "rows/s");
  }
  if (s.Runs("group") && !Run_group(e, *c, s)) return false;
  if (s.Runs("lookup") && !Run_lookups(e, s)) return false;
  if (s.Runs("insert") && !Run_inserts(e, *c, s)) return false;
  if (s.Runs("insert-own") && !s.Runs("insert")) {
    // The concurrent clients on tables of their own, alone (to profile it).
    double tps = 0;
    Disk_window disk(s.disk_stat);
    if (!Timed_inserts(e, *c, s, s.clients, true, &tps, &disk)) return false;
    Insert_results(e, "insert_tps_own_tables", tps, disk);
  }
  if (s.Runs("bulk") && !s.bulk_file.empty() && !Run_bulk(e, *c, s)) return false;
  return true;
}

// The fields of a "a|b|c" row.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t bar = line.find('|', at);
    out.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) return out;
    at = bar + 1;
  }
}

// Two fields agree: numbers (or what begins as one, such as a time) within
// a cent, texts when equal under en_ci_ai (engines may show different ones
// of a group's equal texts).
bool Fields_agree(const std::string& a, const std::string& b) {
  char *ea = nullptr, *eb = nullptr;
  const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
  if (ea != a.c_str() && eb != b.c_str()) return std::fabs(x - y) < 0.01;
  return En_ci_ai().Compare(Without_trailing_blanks(a), Without_trailing_blanks(b)) == 0;
}

// The first engine's groups are the reference for the others: the same
// counts, and sums, minima and maxima within a cent (SQLite sums its
// NUMERIC values as floating point).
void Compare_groups(const Engine& e, const char* workload, const std::vector<std::string>& groups) {
  static std::map<std::string, std::pair<std::string, std::vector<std::string>>> references;
  auto [it, first] = references.try_emplace(workload, e.Name(), groups);
  if (first) return;
  const auto& [reference_engine, reference] = it->second;
  bool same = groups.size() == reference.size();
  for (size_t i = 0; same && i < groups.size(); ++i) {
    const std::vector<std::string> a = Fields(groups[i]), b = Fields(reference[i]);
    same = a.size() == b.size();
    for (size_t j = 0; same && j < a.size(); ++j) same = Fields_agree(a[j], b[j]);
    if (!same)
      std::fprintf(stderr, "sysbench: %s: %s: row %zu: %s against %s\n", e.Name().c_str(), workload, i,
                   groups[i].c_str(), reference[i].c_str());
  }
  if (same)
    std::fprintf(stderr, "sysbench: %s: %s: the groups agree with %s's\n", e.Name().c_str(), workload,
                 reference_engine.c_str());
  else
    Check(e, "group", std::string(workload) + ": the groups differ from " + reference_engine + "'s");
}

bool Run_group(Engine& e, Client& c, const Settings& s) {
  for (const Group_query& q : Group_queries(s.rows)) {
    std::fprintf(stderr, "sysbench: %s: GROUP BY (%s)\n", e.Name().c_str(), q.result);
    std::vector<std::string> groups;
    int64_t rows = 0;
    if (!Check(e, "group", c.Query(q.text, rows, &groups))) return false;  // the warm-up run
    if (groups.size() <= 10)
      for (const auto& g : groups) std::fprintf(stderr, "sysbench: %s:   %s\n", e.Name().c_str(), g.c_str());
    Compare_groups(e, q.result, groups);
    std::vector<double> times;
    for (int r = 0; r < s.group_runs; ++r) {
      const auto t0 = Clock::now();
      if (!Check(e, "group", c.Query(q.text, rows))) return false;
      times.push_back(Seconds_since(t0));
    }
    std::sort(times.begin(), times.end());
    Result(e, q.result, times[times.size() / 2], "s");
    if (q.groups >= 0 && rows != q.groups)
      Check(e, "group", std::string(q.result) + ": expected " + std::to_string(q.groups) + " groups, got " +
                            std::to_string(rows));
  }
  return true;
}

// `clients` threads, each on its own connection, run `step(client, k, n)`
// (the n-th statement of thread k, an error text or "") for `seconds`;
// *per_second gets the statements done per second.
bool Timed_clients(Engine& e, const char* what, int clients, double seconds,
                   const std::function<std::string(Client&, int, int64_t)>& step, double* per_second,
                   Disk_window* disk = nullptr) {
  std::vector<std::unique_ptr<Client>> conns;
  for (int k = 0; k < clients; ++k) {
    auto [ck, cerr] = e.Connect();
    if (!Check(e, what, cerr)) return false;
    conns.push_back(std::move(ck));
  }
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int64_t> done{0};
  std::vector<std::string> errors(clients);
  std::vector<std::thread> threads;
  for (int k = 0; k < clients; ++k) {
    threads.emplace_back([&, k] {
      int64_t n = 0;
      while (!go.load()) std::this_thread::yield();
      while (!stop.load(std::memory_order_relaxed)) {
        errors[k] = step(*conns[k], k, n);
        if (!errors[k].empty()) break;
        ++n;
      }
      done += n;
    });
  }
  if (disk != nullptr) disk->Start();
  const auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double secs = Seconds_since(t0);
  if (disk != nullptr) disk->Stop(secs);
  conns.clear();
  for (const auto& err : errors)
    if (!Check(e, what, err)) return false;
  *per_second = static_cast<double>(done.load()) / secs;
  return true;
}

// Primary-key lookups from `clients` threads for the lookup phase's
// seconds: lookups per second.
bool Timed_lookups(Engine& e, const Settings& s, int clients, double* per_second) {
  std::fprintf(stderr, "sysbench: %s: point lookups, %d client%s, %.0f s\n", e.Name().c_str(), clients,
               clients == 1 ? "" : "s", s.lookup_seconds);
  std::vector<std::mt19937_64> rngs;
  for (int k = 0; k < clients; ++k) rngs.emplace_back(s.seed + 1 + k);
  auto lookup = [&](Client& c, int k, int64_t) -> std::string {
    const int64_t id = static_cast<int64_t>(rngs[k]() % static_cast<uint64_t>(s.rows)) + 1;
    int64_t got = 0;
    std::string err = c.Query("SELECT id, grp, name, amount, created FROM t WHERE id = " + std::to_string(id), got);
    if (err.empty() && got != 1) err = "key " + std::to_string(id) + ": " + std::to_string(got) + " rows";
    return err;
  };
  return Timed_clients(e, "lookup", clients, s.lookup_seconds, lookup, per_second);
}

bool Run_lookups(Engine& e, const Settings& s) {
  double qps = 0;
  if (!Timed_lookups(e, s, s.clients, &qps)) return false;
  Result(e, "lookup_qps", qps, "queries/s");
  if (!Timed_lookups(e, s, 1, &qps)) return false;
  Result(e, "lookup_1_client_us", qps > 0 ? 1e6 / qps : 0, "us");
  return true;
}

// Autocommit single-row INSERTs from `clients` threads for the insert
// phase's seconds: into t2, client k with keys from k x 100,000,000 + 1 (the
// one client of the first run from 1), or with `own_tables` each client
// into its own table t2_<k>.  Transactions per second; every acknowledged
// row is then counted.
bool Timed_inserts(Engine& e, Client& c, const Settings& s, int clients, bool own_tables, double* per_second,
                   Disk_window* disk) {
  std::fprintf(stderr, "sysbench: %s: autocommit INSERTs, %d client%s%s, %.0f s\n", e.Name().c_str(), clients,
               clients == 1 ? "" : "s", own_tables ? " on tables of their own" : "", s.insert_seconds);
  std::vector<std::string> tables;
  for (int k = 0; k < (own_tables ? clients : 1); ++k)
    tables.push_back(own_tables ? "t2_" + std::to_string(k) : std::string("t2"));
  for (const auto& t : tables) {
    if (own_tables) {
      if (auto [dc, derr] = e.Connect(); derr.empty()) (void)dc->Exec("DROP TABLE " + t);
      if (!Check(e, "insert", c.Exec(Create_table(e.Sql(), t.c_str())))) return false;
    } else if (!Check(e, "insert", c.Exec("DELETE FROM " + t))) {
      return false;
    }
  }
  std::vector<std::mt19937_64> rngs;
  for (int k = 0; k < clients; ++k) rngs.emplace_back(s.seed + 100 + k);
  std::atomic<int64_t> done{0};
  auto insert = [&](Client& conn, int k, int64_t n) -> std::string {
    const int64_t base = clients == 1 || own_tables ? 0 : static_cast<int64_t>(k) * 100000000;
    std::string err = conn.Exec("INSERT INTO " + tables[own_tables ? k : 0] +
                                " (id, grp, name, amount, created, label) VALUES " + Row_values(base + n + 1, rngs[k]));
    if (err.empty()) ++done;
    return err;
  };
  if (!Timed_clients(e, "insert", clients, s.insert_seconds, insert, per_second, disk)) return false;
  int64_t held = 0;
  for (const auto& t : tables) {
    int64_t rows = 0;
    std::vector<std::string> count;
    if (!Check(e, "insert check", c.Query("SELECT COUNT(*) FROM " + t, rows, &count))) return true;
    held += count.empty() ? 0 : std::strtoll(count[0].c_str(), nullptr, 10);
  }
  if (held != done.load())
    Check(e, "insert check", "the tables hold " + std::to_string(held) + " rows, not " + std::to_string(done.load()));
  if (own_tables)
    for (const auto& t : tables) (void)c.Exec("DROP TABLE " + t);
  return true;
}

// The rate, then what the disk did per transaction meanwhile: kilobytes
// written, flush requests, and the share of the time it was busy.
void Insert_results(const Engine& e, const char* name, double tps, const Disk_window& disk) {
  Result(e, name, tps, "tx/s");
  const double tx = tps * disk.secs;
  if (!disk.ok || tx <= 0) return;
  const std::string n(name);
  const Disk_counters &a = disk.at_start, &b = disk.at_end;
  Result(e, (n + "_disk_kb_per_tx").c_str(), static_cast<double>(b.sectors_written - a.sectors_written) / 2 / tx,
         "KB");
  if (b.flushes_counted)
    Result(e, (n + "_disk_flushes_per_tx").c_str(), static_cast<double>(b.flushes - a.flushes) / tx, "flushes");
  Result(e, (n + "_disk_busy").c_str(), static_cast<double>(b.busy_ms - a.busy_ms) / (1000 * disk.secs), "share");
}

bool Run_inserts(Engine& e, Client& c, const Settings& s) {
  double tps = 0;
  Disk_window disk(s.disk_stat);
  if (!Timed_inserts(e, c, s, 1, false, &tps, &disk)) return false;
  Insert_results(e, "insert_tps", tps, disk);
  if (s.clients > 1) {
    if (!Timed_inserts(e, c, s, s.clients, false, &tps, &disk)) return false;
    Insert_results(e, "insert_tps_clients", tps, disk);
    if (!Timed_inserts(e, c, s, s.clients, true, &tps, &disk)) return false;
    Insert_results(e, "insert_tps_own_tables", tps, disk);
  }
  return true;
}

// The disk's rate of overwrites of a few sizes in scratch files of `dir`,
// each overwrite at one of four places in turn and followed by fdatasync.
// The sizes take turns in slices of a quarter second, 2 s each in all, so
// that a disk whose speed drifts meets every size alike.
struct Flush_probe {
  Flush_probe(const char* result, size_t size) : name(result), bytes(size), block(size, 'q') {}
  const char* name;  // the RESULT line's
  size_t bytes;
  std::string path;
  int fd = -1;
  std::vector<char> block;
  int64_t n = 0;
  double secs = 0;
};

bool Flush_slice(Flush_probe& p, double secs) {
  const auto t0 = Clock::now();
  while (Seconds_since(t0) < secs) {
    const auto at = static_cast<off_t>(p.n % 4) * static_cast<off_t>(p.bytes);
    if (::pwrite(p.fd, p.block.data(), p.bytes, at) != static_cast<ssize_t>(p.bytes) || ::fdatasync(p.fd) != 0)
      return false;
    ++p.n;
  }
  p.secs += Seconds_since(t0);
  return true;
}

// The floor of one durable commit (a 16 KB page and a flush), then what the
// disk does with each engine's bytes for one single-row commit: Quarn's
// journal writes its header page, the leaf and the table-info page (48 KB);
// PostgreSQL its WAL page (8 KB).
bool Run_fsync_probe(const std::string& dir) {
  Flush_probe probes[] = {
      {"fsync_per_second", 16384}, {"write_48k_flush_per_second", 49152}, {"write_8k_flush_per_second", 8192}};
  bool ok = true;
  int k = 0;
  for (auto& p : probes) {
    p.path = dir + "/fsync_probe" + std::to_string(k++);
    p.fd = ::open(p.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ok = ok && p.fd >= 0;
    for (int i = 0; i < 4 && ok; ++i)
      ok = ::pwrite(p.fd, p.block.data(), p.bytes, i * static_cast<off_t>(p.bytes)) == static_cast<ssize_t>(p.bytes);
    ok = ok && ::fsync(p.fd) == 0;
  }
  for (int slice = 0; slice < 8 && ok; ++slice)
    for (auto& p : probes) ok = ok && Flush_slice(p, 0.25);
  for (auto& p : probes) {
    if (p.fd >= 0) ::close(p.fd);
    ::unlink(p.path.c_str());
    if (ok) std::printf("RESULT disk %s %.6g flushes/s\n", p.name, static_cast<double>(p.n) / p.secs);
  }
  std::fflush(stdout);
  return ok;
}

bool Run_bulk(Engine& e, Client& c, const Settings& s) {
  std::fprintf(stderr, "sysbench: %s: bulk load of %" PRId64 " rows from a file\n", e.Name().c_str(), s.rows);
  if (auto [dc, derr] = e.Connect(); derr.empty()) (void)dc->Exec("DROP TABLE tb");
  if (!Check(e, "bulk", c.Exec(Create_table(e.Sql(), "tb")))) return false;
  const auto t0 = Clock::now();
  if (!Check(e, "bulk", e.Bulk_load(c, "tb", s.bulk_file))) return false;
  const double secs = Seconds_since(t0);
  Result(e, "bulk_seconds", secs, "s");
  Result(e, "bulk_rows_per_second", static_cast<double>(s.rows) / secs, "rows/s");
  int64_t rows = 0;
  std::vector<std::string> count;
  if (Check(e, "bulk check", c.Query("SELECT COUNT(*) FROM tb", rows, &count)) &&
      (count.size() != 1 || count[0] != std::to_string(s.rows)))
    Check(e, "bulk check", "tb holds " + (count.empty() ? std::string("nothing") : count[0]) + " rows");
  return true;
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "sysbench: %s\n"
               "usage: sysbench [--quarn host:port --quarn-db name] [--pg conninfo] [--sqlite file [--sqlite-journal wal|delete]]\n"
               "                [--rows N] [--batch N] [--group-runs N] [--clients N] [--lookup-seconds S]\n"
               "                [--insert-seconds S] [--phases load,group,lookup,insert,insert-own,bulk] [--bulk-file path]\n"
               "                [--fsync-dir dir]\n"
               "Passwords come from QUARN_PASSWORD and PGPASSWORD.\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  quarn::Init_quarn();
  mdat::Init_mdat();
  Settings s;
  std::string quarn_addr, quarn_db = "bench", pg, sqlite_path, journal = "wal";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage(("missing value of " + a).c_str());
    const char* v = argv[++i];
    auto number = [&](double lo) {
      char* end = nullptr;
      const double x = std::strtod(v, &end);
      if (end == v || *end != '\0' || !(x >= lo)) Usage(("bad value of " + a).c_str());
      return x;
    };
    if (a == "--quarn") quarn_addr = v;
    else if (a == "--quarn-db") quarn_db = v;
    else if (a == "--pg") pg = v;
    else if (a == "--sqlite") sqlite_path = v;
    else if (a == "--sqlite-journal") journal = v;
    else if (a == "--rows") s.rows = static_cast<int64_t>(number(10));
    else if (a == "--batch") s.batch = static_cast<int64_t>(number(1));
    else if (a == "--group-runs") s.group_runs = static_cast<int>(number(1));
    else if (a == "--clients") s.clients = static_cast<int>(number(1));
    else if (a == "--lookup-seconds") s.lookup_seconds = number(0.1);
    else if (a == "--insert-seconds") s.insert_seconds = number(0.1);
    else if (a == "--phases") s.phases = v;
    else if (a == "--bulk-file") s.bulk_file = v;
    else if (a == "--fsync-dir") s.fsync_dir = v;
    else Usage(("unknown option " + a).c_str());
  }
  if (journal != "wal" && journal != "delete") Usage("--sqlite-journal is wal or delete");
  const char* qpw = std::getenv("QUARN_PASSWORD");
  std::vector<std::unique_ptr<Engine>> engines;
  if (!quarn_addr.empty()) engines.push_back(std::make_unique<Quarn_engine>(quarn_addr, qpw ? qpw : "", quarn_db));
  if (!pg.empty()) engines.push_back(std::make_unique<Pg_engine>(pg));
  if (!sqlite_path.empty()) engines.push_back(std::make_unique<Sqlite_engine>(sqlite_path, journal == "wal"));
  if (engines.empty()) Usage("no engine given");

  std::fprintf(stderr, "sysbench: making %" PRId64 " rows in statements of %" PRId64 "\n", s.rows, s.batch);
  const std::vector<std::string> load = s.Runs("load") ? Load_statements(s) : std::vector<std::string>{};
  if (s.Runs("bulk") && !s.bulk_file.empty()) {
    std::fprintf(stderr, "sysbench: writing %s\n", s.bulk_file.c_str());
    if (!Write_bulk_file(s)) Usage("the bulk file cannot be written");
  }
  if (!s.fsync_dir.empty() && !Run_fsync_probe(s.fsync_dir))
    std::fprintf(stderr, "sysbench: the flush rate could not be measured in %s\n", s.fsync_dir.c_str());
  s.disk_stat = Disk_stat_file(s.fsync_dir);
  bool ok = true;
  for (auto& e : engines) ok = Run_engine(*e, s, load) && ok;
  return ok ? 0 : 1;
}

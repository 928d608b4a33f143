// What the catalogue's own files share: the fatal stop, the loaders' query
// reader and the parameter table.  Includes SQLite; never include it from
// a header outside dict/.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dict/dict.h"

namespace dict {

// The database exists and no CREATE or DROP of it is half-way (read under
// the catalogue's lock).
bool Database_settled(const Sysdatabases_collection& dbs, int64_t dbid);

// Logs the text and stops the process.
[[noreturn]] void Fatal(const std::string& text);
// A failure of the store with SQLite's result code `rc`: memory refused
// (SQLITE_NOMEM) stops the server with its one line, "memory ran out while
// <what>" (quarn::Stop_for_memory); any other failure is Fatal(text).
[[noreturn]] void Store_failed(int rc, const char* what, const std::string& text);
// Routes SQLite's allocations through a retrying allocator: inside a
// critical change (every catalogue change) a refused allocation waits for
// memory and is tried again, as operator new does, instead of failing the
// store's statement.  Once per process, before SQLite's first use; false
// when SQLite was in use already (its own allocator stays).
bool Install_store_allocator();
// For tests: the next `n` allocations SQLite asks for are refused, as the
// host would refuse them; how many of them are still to come.
void Refuse_store_allocations_for_testing(int n);
int Store_refusals_left_for_testing();

// One parameter of the creation script.
struct Parameter_default {
  std::string_view name;
  bool is_text;
  int64_t value_int;
  std::string_view value_string;
};
extern const std::array<Parameter_default, SERVER_PARAMETERS_COUNT> PARAMETER_DEFAULTS;

// A loader's SELECT over master.db.  Every failure is fatal: a prepare
// failure with SQLite's text alone, a step failure with "MASTER: ..."; only
// SQLITE_DONE ends the rows, so a failing step can never pass for the end
// of a table and leave a partial catalogue.
class Loader_query {
 public:
  Loader_query(sqlite3* db, std::string_view sql);
  ~Loader_query();
  Loader_query(const Loader_query&) = delete;
  Loader_query& operator=(const Loader_query&) = delete;

  sqlite3_stmt* Stmt() { return st_; }
  // The next row; false at the end of the rows.
  bool Next();
  int64_t Int(int col) { return sqlite3_column_int64(st_, col); }
  bool Is_null(int col) { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  // A NULL text reads as "".
  std::string Text(int col);

 private:
  sqlite3* db_;
  std::string sql_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace dict

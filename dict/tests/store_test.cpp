// The master store: its creation script, the statement cache and the
// exclusive transactions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "dict/tests/fixture.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;
using ::testing::ElementsAre;

using Store = Instance;

// The expected strings are the literal content of a fresh store, so a change to the creation
// script must be repeated here. Tables are compared in creation order through rowid, indexes by
// name.
TEST_F(Store, Creation_script_makes_ten_tables_with_their_keys_and_initial_rows) {
  dict::Create_master_db();
  // The mode is octal 0600: read and write for the owner, nothing for the group or others.
  auto [mode, e] = platform::Stat_mode("master.db");
  ASSERT_FALSE(e);
  EXPECT_EQ(mode, 0600u);
  Raw_db raw;
  EXPECT_THAT(raw.Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
              ElementsAre("sysparameters", "syslogins", "sysdatabases", "sysschemas",
                          "sysprincipals", "sysrolemembers", "syspermissions", "sysgtabledefs",
                          "systabledefs", "syscoldefs"));
  // The NOT LIKE filter leaves out the indexes SQLite makes by itself for key constraints, whose
  // names start with sqlite_; what remains are the named unique indexes.
  EXPECT_THAT(raw.Rows("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                       "'sqlite_%' ORDER BY name"),
              ElementsAre("syscoldefs_unique_colname", "sysdatabases_unique_name",
                          "sysgtabledefs_unique_table_name", "syslogins_unique_name",
                          "sysparameters_unique_name", "sysprincipals_unique_login_id_in_db",
                          "sysprincipals_unique_name_in_db", "sysschemas_unique_dbid_name",
                          "systabledefs_unique_index_name"));
  // The four columns are joined with '|'. A numeric parameter ends in an empty string column, as
  // in 2|server_workers_max|64|, and a text parameter carries 0 in the integer column.
  EXPECT_THAT(
      raw.Rows("SELECT param_id, param_name, param_value_int, param_value_string FROM "
               "sysparameters ORDER BY param_id"),
      ElementsAre("0|server_default_collation|0|en_ci_ai", "1|server_servername|0|QUARN_SERVER",
                  "2|server_workers_max|64|", "3|server_global_page_cache_memory|100|",
                  "4|server_default_database|0|trashdb", "5|server_default_language|0|en-us",
                  "6|server_quoted_identifier|1|", "7|server_bulk_dir|0|bulkdir",
                  "8|server_dump_dir|0|dumpdir", "9|server_read_timeout|30|",
                  "10|server_lock_ticker_interval|1000|", "11|server_lock_timeout_ticks_count|30|",
                  "12|server_logging_max_size|5|", "13|server_logging_max_count|10|",
                  "14|server_logging_localtime|1|", "15|server_wcache_memory_max|40|",
                  "16|server_wcache_modif_max|1000000|", "17|server_batch_text_max_size|1000000|",
                  "18|server_batch_inserts_max_count|1000|"));
  // Of the creation date just the length is compared: 19 characters, as in 2020-01-01 00:00:00, so
  // the result does not hang on the date itself.
  EXPECT_EQ(raw.One("SELECT login_id, login_name, login_password_hash, login_default_database, "
                    "login_default_language, login_disabled_flag, login_system_flag, "
                    "length(login_create_date) FROM syslogins"),
            "1000|sa|-----(qrdtmfu dlwfrupj)------|trashdb|en-us|0|1|19");
  // These eight and the two tables checked above make up the ten; they must start empty.
  for (const char* t : {"sysdatabases", "sysschemas", "sysprincipals", "sysrolemembers",
                        "syspermissions", "sysgtabledefs", "systabledefs", "syscoldefs"})
    EXPECT_EQ(raw.One(std::string("SELECT count(*) FROM ") + t), "0") << t;
  // Roles have no login: any number of NULL login ids in one database.
  raw.Exec("INSERT INTO sysprincipals VALUES(1, 100, 'r1', 1, '2020-01-01 00:00:00', '', NULL, 0);"
           "INSERT INTO sysprincipals VALUES(2, 100, 'r2', 1, '2020-01-01 00:00:00', '', NULL, 0);");
  // The two rows differ in id and name, so what clashes is the pair of database 100 and login
  // 1000. The roles above passed because SQLite treats NULLs in a unique index as distinct.
  EXPECT_NE(sqlite3_exec(raw.Db(),
                         "INSERT INTO sysprincipals VALUES(3, 100, 'u3', 0, '2020-01-01 00:00:00', "
                         "'dbo', 1000, 0); INSERT INTO sysprincipals VALUES(4, 100, 'u4', 0, "
                         "'2020-01-01 00:00:00', 'dbo', 1000, 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << "two users of one login in one database";
}

TEST_F(Store, Every_statement_kind_prepares_against_the_schema) {
  dict::Create_master_db();
  Raw_db raw;
  // Preparing compiles a statement against the real tables without running it, so a wrong table or
  // column name in a statement text shows up here, with its kind in the message.
  for (dict::Stmt_kind_t k = 1; k <= dict::STMT_KIND_LAST; k++) {
    const std::string_view text = dict::Stmt_text(k);
    sqlite3_stmt* st = nullptr;
    // The text is a string_view, which need not end in a NUL, so its length is handed over
    // explicitly.
    EXPECT_EQ(sqlite3_prepare_v2(raw.Db(), text.data(), static_cast<int>(text.size()), &st, nullptr),
              SQLITE_OK)
        << k << ": " << text << ": " << sqlite3_errmsg(raw.Db());
    // Values only ever come in as $parameters.
    if (k > 3) {
      // Kinds 1 to 3 are exempt from having parameters. SQLite numbers parameters from 1, and the
      // name it returns includes the prefix character, so the first character tells $name from
      // :name or @name.
      EXPECT_GT(sqlite3_bind_parameter_count(st), 0) << k;
      for (int i = 1; i <= sqlite3_bind_parameter_count(st); i++)
        EXPECT_EQ(sqlite3_bind_parameter_name(st, i)[0], '$') << k;
    }
    // A statement that failed to prepare is still null here; sqlite3_finalize accepts that and
    // does nothing.
    sqlite3_finalize(st);
  }
}

TEST_F(Store, Unknown_statement_kinds_are_internal_faults) {
  // Both values lie just outside the valid kinds, which start at 1. Adding a kind 46 means raising
  // the second number.
  EXPECT_DEATH(dict::Stmt_text(0), "dict_stmt_kind unknown");
  EXPECT_DEATH(dict::Stmt_text(46), "dict_stmt_kind unknown");
}

TEST_F(Store, Missing_master_db_makes_Open_fail) {
  // Create_store() is left out on purpose: Open() has to stop on a missing file, with SQLite's own
  // error text, and not start an empty store in its place.
  Dictionary_manager dm;
  EXPECT_DEATH(dm.Open(), "unable to open database file");
}

TEST_F(Store, Finalizer_rolls_back_what_did_not_reach_commit) {
  Create_store();
  Dictionary_manager& dm = Load();
  // A connection of its own, so it sees what was committed and not what dm has pending. It is
  // queried after the scopes close, when no exclusive transaction stands in the way.
  Raw_db raw;
  {
    dict::Modify_scope tran(dm);
    // Kind 5 sets param_value_int of one parameter. Row 9 starts at 30 from the creation script,
    // which is the value the rollback must bring back.
    dm.Execute(5, {{"$param_id", int64_t{9}}, {"$param_value_int", int64_t{77}}});
    EXPECT_TRUE(dm.dm_locked);
    EXPECT_EQ(dm.dm_tran_status, dict::DICT_TRAN_EXCLUSIVE);
  }
  EXPECT_FALSE(dm.dm_locked);
  EXPECT_EQ(dm.dm_tran_status, dict::DICT_TRAN_NONE);
  EXPECT_EQ(raw.One("SELECT param_value_int FROM sysparameters WHERE param_id=9"), "30");

  // After COMMIT the finalizer only unlocks.
  {
    dict::Modify_scope tran(dm);
    dm.Execute(5, {{"$param_id", int64_t{9}}, {"$param_value_int", int64_t{78}}});
    dm.COMMIT();
    // COMMIT() ends the store transaction but keeps the catalogue lock; the scope's destructor
    // gives the lock back.
    EXPECT_TRUE(dm.dm_locked);
  }
  EXPECT_EQ(raw.One("SELECT param_value_int FROM sysparameters WHERE param_id=9"), "78");

  // The first phase of a two-phase change is durable; only what follows it
  // is rolled back.
  {
    dict::Modify_scope tran(dm);
    dm.Execute(5, {{"$param_id", int64_t{9}}, {"$param_value_int", int64_t{79}}});
    // This makes 79 durable and opens a second exclusive transaction at once, so the write to row
    // 10 below belongs to a separate unit that can still be lost.
    dm.COMMIT_and_BEGIN_EXCLUSIVE();
    EXPECT_EQ(dm.dm_tran_status, dict::DICT_TRAN_EXCLUSIVE);
    dm.Execute(5, {{"$param_id", int64_t{10}}, {"$param_value_int", int64_t{5}}});
  }
  // Ordering by id with LIMIT 1 picks row 9, from the committed phase. Row 10 was set to 5 in the
  // second phase and must be back at its initial 1000.
  EXPECT_EQ(raw.One("SELECT param_value_int FROM sysparameters WHERE param_id IN (9, 10) ORDER BY "
                    "param_id LIMIT 1"),
            "79");
  EXPECT_EQ(raw.One("SELECT param_value_int FROM sysparameters WHERE param_id=10"), "1000");
}

// Generation() rises once for each operation that committed, by the time
// its lock is given back, and for nothing else: a reader that waited for
// the lock finds it raised.
TEST_F(Store, Generation_rises_once_per_operation_that_committed) {
  Create_store();
  Dictionary_manager& dm = Load();
  auto set_param = [&](int64_t v) { dm.Execute(5, {{"$param_id", int64_t{9}}, {"$param_value_int", v}}); };
  struct Case {
    const char* name;
    std::function<void()> operation;
    // By how much Generation() must grow over the operation.
    uint64_t rise;
  } const cases[] = {
      {"a read", [&] { dict::Read_scope lock(dm); }, 0},
      {"a change rolled back", [&] { dict::Modify_scope tran(dm); set_param(40); }, 0},
      {"a change committed", [&] { dict::Modify_scope tran(dm); set_param(41); dm.COMMIT(); }, 1},
      {"a first phase committed, the rest rolled back",
       [&] {
         // The value 42 is durable although 43 is lost, so the stored catalogue did change and the
         // counter must rise.
         dict::Modify_scope tran(dm);
         set_param(42);
         dm.COMMIT_and_BEGIN_EXCLUSIVE();
         set_param(43);
       },
       1},
      {"two phases committed",
       [&] {
         // Two transactions commit here, yet the expected rise is 1: the count goes by operation
         // and not by commit.
         dict::Modify_scope tran(dm);
         set_param(44);
         dm.COMMIT_and_BEGIN_EXCLUSIVE();
         set_param(45);
         dm.COMMIT();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, because the cases share one manager and earlier ones have already
    // raised the counter.
    const uint64_t before = dm.Generation();
    c.operation();
    EXPECT_EQ(dm.Generation(), before + c.rise);
  }
  // A reader blocked on the lock meanwhile sees the value raised.
  const uint64_t before = dm.Generation();
  uint64_t seen = 0;
  // Declared outside the block so that it can be joined after the scope has released the lock.
  // Joining inside would deadlock, since the thread waits for that very lock.
  std::thread reader;
  {
    dict::Modify_scope tran(dm);
    set_param(46);
    dm.COMMIT();
    // Started while the scope still holds the lock, so Read_scope cannot succeed before the
    // closing brace. If the counter rose after the unlock, this thread could still read the old
    // value.
    reader = std::thread([&] {
      dict::Read_scope lock(dm);
      seen = dm.Generation();
    });
  }
  reader.join();
  EXPECT_EQ(seen, before + 1);
}

TEST_F(Store, Execute_binds_by_name_and_unbound_parameters_are_NULL) {
  Create_store();
  Dictionary_manager& dm = Load();
  {
    dict::Modify_scope tran(dm);
    dm.Execute(40, {{"$p_objid", int64_t{7000000}}, {"$p_palid", int64_t{30000}},
                    {"$p_grant", int64_t{5}}, {"$p_deny", int64_t{0}}});
    // The cached statement for kind 40, kept to compare with the pointer after the second call;
    // dm_stmt_array is indexed by kind.
    sqlite3_stmt* first = dm.dm_stmt_array[40];
    ASSERT_NE(first, nullptr);
    // A text holding quotes and SQL stays a value.
    dm.Execute(9, {{"$db_dbid", int64_t{100}}, {"$db_name", "x'); DROP TABLE syslogins; --"},
                   {"$db_create_date", "2020-01-01 00:00:00"}, {"$db_status", int64_t{2}},
                   {"$db_status_text", "ONLINE"}, {"$db_mode", int64_t{1}},
                   {"$db_mode_text", "READ_WRITE"}, {"$db_access", int64_t{2}},
                   {"$db_access_text", "MULTI_USER"}, {"$db_system_flag", true}});
    // Same kind again: prepared once, and the old bindings are gone.
    dm.Execute(40, {{"$p_objid", int64_t{7000001}}, {"$p_palid", int64_t{30000}},
                    {"$p_grant", int64_t{1}}, {"$p_deny", int64_t{2}}});
    EXPECT_EQ(dm.dm_stmt_array[40], first);
    dm.Execute(18, {{"$pal_palid", int64_t{1}}});  // no row matches; NULLs are fine
    dm.COMMIT();
  }
  Raw_db raw;
  // The second row reads 1|2 and not 5|0, so the bindings of the first call did not leak into the
  // second.
  EXPECT_THAT(raw.Rows("SELECT * FROM syspermissions ORDER BY p_objid"),
              ElementsAre("7000000|30000|5|0", "7000001|30000|1|2"));
  EXPECT_EQ(raw.One("SELECT db_name, db_system_flag FROM sysdatabases"),
            "x'); DROP TABLE syslogins; --|1");
  // The login made by the creation script is still there, so the DROP TABLE inside the database
  // name was stored and not run.
  EXPECT_EQ(raw.One("SELECT count(*) FROM syslogins"), "1");
  {
    dict::Modify_scope tran(dm);
    // pal_login_id left out: stored as NULL.
    dm.Execute(17, {{"$pal_palid", int64_t{30001}}, {"$pal_dbid", int64_t{100}},
                    {"$pal_name", "public"}, {"$pal_type", int64_t{1}},
                    {"$pal_create_date", "2020-01-01 00:00:00"}, {"$pal_default_schema_name", ""},
                    {"$pal_system_flag", int64_t{2}}});
    dm.COMMIT();
  }
  EXPECT_EQ(raw.One("SELECT pal_login_id IS NULL FROM sysprincipals"), "1");
}

TEST_F(Store, Broken_transaction_invariants_are_internal_faults) {
  Create_store();
  Dictionary_manager& dm = Load();
  // Google Test runs a death statement in a child process. The lock and transaction begun inside
  // vanish with it, so dm is unlocked again for the next check.
  EXPECT_DEATH(
      {
        dm.LOCK_and_BEGIN_EXCLUSIVE();
        dm.COMMIT();
        dm.Execute(5, {{"$param_id", int64_t{9}}, {"$param_value_int", int64_t{1}}});
      },
      "assertion failed");
  EXPECT_DEATH(dm.Execute(5), "assertion failed");  // no lock, no transaction
  // The lock and the transaction are in place here, so what fails is the kind 0 itself and not the
  // check before it.
  EXPECT_DEATH(
      {
        dm.LOCK_and_BEGIN_EXCLUSIVE();
        dm.Execute(0);
      },
      "dict_stmt_kind unknown");
  EXPECT_DEATH(
      {
        dm.LOCK_and_BEGIN_EXCLUSIVE();
        dm.get_stmt(5);
        dm.get_stmt(4);  // a second statement out of the cache
      },
      "assertion failed");
}

TEST_F(Store, Busy_store_delays_then_fails_begin_exclusive) {
  Create_store();
  Dictionary_manager dm;
  // A manager of its own with a short time-out, set before Open(), keeps the wait in the failing
  // BEGIN to about 100 ms.
  dm.dm_busy_timeout_ms = 100;
  dm.Open();
  dm.Load_dict_from_master_db();
  Raw_db raw;
  raw.Exec("BEGIN EXCLUSIVE");
  // The death happens in the child process, so this process's dm never took its lock and can make
  // the change below once the ROLLBACK has freed the store.
  EXPECT_DEATH(dm.LOCK_and_BEGIN_EXCLUSIVE(), "BEGIN EXCLUSIVE failed\\. \\[database is locked\\]");
  raw.Exec("ROLLBACK");
  // Once the outsider is gone, changes go through.
  EXPECT_EQ(dm.Update_sysparameter_value_int(Sa_ctx(), dict::PARAM_SERVER_READ_TIMEOUT, 31,
                                             dict::PARAM_UPDATE_IN_EFFECT),
            nullptr);
}

TEST_F(Store, Outside_reader_delays_a_change_instead_of_failing_it) {
  Create_store();
  Dictionary_manager& dm = Load();  // the default busy time-out
  Raw_db reader;
  // A plain BEGIN takes no lock in SQLite; the SELECT acquires the shared lock, and the open
  // transaction keeps it until COMMIT.
  reader.Exec("BEGIN; SELECT count(*) FROM syslogins;");  // holds a shared lock
  std::thread writer([&] {
    EXPECT_EQ(dm.Update_sysparameter_value_int(Sa_ctx(), dict::PARAM_SERVER_READ_TIMEOUT, 33,
                                               dict::PARAM_UPDATE_IN_EFFECT),
              nullptr);
  });
  // Once the writer holds the catalogue lock it is inside its change, and
  // it cannot get the store while the reader's lock stands.
  while (dm.dm_lock.try_lock()) {
    // A successful try_lock means the writer has not entered yet, so the lock must be given back
    // at once for it to get in.
    dm.dm_lock.unlock();
    std::this_thread::yield();
  }
  // Ends the shared lock. The writer's attempt, waiting inside its busy time-out, can now go on
  // and return nullptr.
  reader.Exec("COMMIT");
  writer.join();
  EXPECT_EQ(reader.One("SELECT param_value_int FROM sysparameters WHERE param_id=9"), "33");
}

TEST_F(Store, Injected_store_failure_is_fatal) {
  Create_store();
  Dictionary_manager& dm = Load();
  // The hook is asked with the statement kind. Failing kind 5 alone lets the change begin normally
  // and breaks at its write, which must end the process and not come back as an Err.
  dm.dm_test_fail_execute = [](dict::Stmt_kind_t k) { return k == 5; };
  EXPECT_DEATH(dm.Update_sysparameter_value_int(Sa_ctx(), dict::PARAM_SERVER_READ_TIMEOUT, 31,
                                                dict::PARAM_UPDATE_IN_EFFECT),
               "Exec\\(\\) failed\\. \\[injected failure\\]");
}

}  // namespace
}  // namespace dict_test

// Modifying operations: server parameters, CREATE DATABASE in two phases
// (with a store failure injected between and inside the phases), and the
// table lookups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "dict/internal.h"
#include "dict/tests/fixture.h"
#include "quarn/paths.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;

using Ops = Instance;

// Shows the two ways to update a parameter. STORE_ONLY changes the stored value and leaves the one
// in effect; IN_EFFECT changes both at once. A reload plays the part of the next start.
TEST_F(Ops, Parameter_stored_only_takes_effect_at_the_next_start) {
  Dictionary_manager& dm = Installed();
  ASSERT_EQ(dm.Update_sysparameter_value_int(Sa_ctx(), dict::PARAM_SERVER_READ_TIMEOUT, 45,
                                             dict::PARAM_UPDATE_STORE_ONLY),
            nullptr);
  EXPECT_EQ(dm.Get_sysparameters_int_value(dict::PARAM_SERVER_READ_TIMEOUT), 30);
  // The array is indexed by parameter id, so slot 9 and the row with param_id=9 are the same
  // parameter. Memory keeps the stored value beside the one in effect: 45 here while 30 still
  // applies.
  EXPECT_EQ(dm.dm_SYSPARAMETERS.param_array[9].Param_value_int_stored, 45);
  EXPECT_EQ(Raw_db().One("SELECT param_value_int FROM sysparameters WHERE param_id=9"), "45");
  ASSERT_EQ(dm.Update_sysparameter_value_string(Sa_ctx(), dict::PARAM_SERVER_DUMP_DIR, "/srv/dumps",
                                                dict::PARAM_UPDATE_IN_EFFECT),
            nullptr);
  EXPECT_EQ(dm.Get_sysparameters_string_value(dict::PARAM_SERVER_DUMP_DIR), "/srv/dumps");
  // After the reload the stored 45 is the value in effect, and the directory shows that an
  // IN_EFFECT update had reached the store too.
  Dictionary_manager& back = Load();
  EXPECT_EQ(back.Get_sysparameters_int_value(dict::PARAM_SERVER_READ_TIMEOUT), 45);
  EXPECT_EQ(back.Get_sysparameters_string_value(dict::PARAM_SERVER_DUMP_DIR), "/srv/dumps");
  EXPECT_EQ(back.Must_load_params_from_master_db(dict::PARAM_SERVER_READ_TIMEOUT).first, 45);
}

TEST_F(Ops, Refused_parameter_changes_leave_memory_and_store_unchanged) {
  Dictionary_manager& dm = Installed();
  const std::string before = Snapshot(dm);
  struct Case {
    // Login id of the caller: 1001 is refused for lack of rights, 1000 is sa and gets as far as
    // the check of the value.
    int64_t login;
    dict::Server_parameter_t id;
    int64_t value_int;
    const char* value_string;  // null: the integer form
    quarn::Message_id_t error;
    const char* text;
  };
  // "TrashDB" is refused because database names are matched by exact case. The worker cases sit
  // just outside the range, at 0 and 65, with -1 for a negative value.
  const Case cases[] = {
      {1001, dict::PARAM_SERVER_READ_TIMEOUT, 10, nullptr,
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA,
       "Master db: operation only allowed for login \"sa\"."},
      {1000, dict::PARAM_SERVER_DEFAULT_DATABASE, 0, "TrashDB",
       quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"TrashDB\" does not exist."},
      {1000, dict::PARAM_SERVER_WORKERS_MAX, 0, nullptr, quarn::ERROR_SERVER_WORKERS_MAX_INVALID,
       "Server parameter SERVER_WORKERS_MAX_INVALID must be between 1 and 64."},
      {1000, dict::PARAM_SERVER_WORKERS_MAX, 65, nullptr, quarn::ERROR_SERVER_WORKERS_MAX_INVALID,
       "Server parameter SERVER_WORKERS_MAX_INVALID must be between 1 and 64."},
      {1000, dict::PARAM_SERVER_WORKERS_MAX, -1, nullptr, quarn::ERROR_SERVER_WORKERS_MAX_INVALID,
       "Server parameter SERVER_WORKERS_MAX_INVALID must be between 1 and 64."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A null value_string picks the integer form of the update; otherwise the string form is
    // called.
    quarn::Err e = c.value_string
                       ? dm.Update_sysparameter_value_string(Ctx_of(c.login), c.id, c.value_string,
                                                             dict::PARAM_UPDATE_IN_EFFECT)
                       : dm.Update_sysparameter_value_int(Ctx_of(c.login), c.id, c.value_int,
                                                          dict::PARAM_UPDATE_IN_EFFECT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message_id, c.error);
    EXPECT_EQ(e->Error_short(), c.text);
    // A refusal must also release the lock and end the transaction; left held, they would stand in
    // the way of the next change.
    EXPECT_FALSE(dm.dm_locked);
    EXPECT_EQ(dm.dm_tran_status, dict::DICT_TRAN_NONE);
  }
  EXPECT_EQ(Snapshot(dm), before);
  Expect_memory_matches_store();
  // The limits themselves are accepted.
  for (int64_t v : {int64_t{1}, int64_t{64}})
    EXPECT_EQ(dm.Update_sysparameter_value_int(Sa_ctx(), dict::PARAM_SERVER_WORKERS_MAX, v,
                                               dict::PARAM_UPDATE_STORE_ONLY),
              nullptr);
  // The same parameter that refused "TrashDB" accepts the name in its right case.
  EXPECT_EQ(dm.Update_sysparameter_value_string(Sa_ctx(), dict::PARAM_SERVER_DEFAULT_DATABASE,
                                                "trashdb", dict::PARAM_UPDATE_IN_EFFECT),
            nullptr);
  // An id outside the known parameters is a mistake of the calling code, not of a user, so it
  // stops the process instead of returning an error.
  EXPECT_DEATH(dm.Update_sysparameter_value_int(Sa_ctx(), static_cast<dict::Server_parameter_t>(19),
                                                1, dict::PARAM_UPDATE_IN_EFFECT),
               "server parameter 19 unknown");
}

TEST_F(Ops, Create_database_refusals_change_nothing) {
  Create_store();
  Dictionary_manager& dm = Load();
  // In a fresh store the first database gets dbid 100, which is reserved for trashdb. Any other
  // name at that point stops the process; EXPECT_DEATH runs it in a child, so the test goes on.
  EXPECT_DEATH(dm.Add_sysdatabase(Sa_ctx(), "sales"),
               "MASTER: create database with dbid=100 must be trashdb");
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "trashdb"), nullptr);
  // Taken once trashdb exists, so that the two refusals that follow, a duplicate name and a caller
  // without rights, can be compared with it.
  const std::string before = Snapshot(dm);
  quarn::Err e = dm.Add_sysdatabase(Sa_ctx(), "trashdb");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Error_short(), "Master db: database name \"trashdb\" already exists.");
  e = dm.Add_sysdatabase(Ctx_of(1001), "sales");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA);
  EXPECT_EQ(Snapshot(dm), before);  // the id sequences did not move
  Expect_memory_matches_store();
  // A directory in the way ends the statement with an error; the database
  // committed as BEING_CREATED is taken back at once, the foreign
  // directory stays, and the name stays free.
  ASSERT_FALSE(platform::Make_directory("data/d101", 0700));
  e = dm.Add_sysdatabase(Sa_ctx(), "sales");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Error_short(), "Path error: Directory \"data/d101\" already exists.");
  EXPECT_FALSE(dm.Get_sysdatabase_id("sales").second);
  EXPECT_TRUE(quarn::Directory_exists("data/d101"));
  // No index directory is left over from the attempt, while the data directory, which the
  // statement did not make, is kept.
  EXPECT_FALSE(quarn::Directory_exists("index/d101"));
  {
    // The block ends the life of `raw` before the next change to the store. All three tables are
    // looked at because taking the database back must remove its principals and schemas as well as
    // its own row.
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT count(*) FROM sysdatabases WHERE db_name='sales'"), "0");
    EXPECT_EQ(raw.One("SELECT count(*) FROM sysprincipals WHERE pal_dbid=101"), "0");
    EXPECT_EQ(raw.One("SELECT count(*) FROM sysschemas WHERE sch_dbid=101"), "0");
  }
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);  // next id, 102
  // Unlike the refusals above, the failed attempt had been committed and used up 101, so the
  // second attempt gets 102 and does not meet the foreign directory.
  EXPECT_EQ(dm.Get_sysdatabase_id("sales").first, 102);
}

// SQLite's allocations go through the store's allocator from the start.
const bool g_store_allocator = dict::Install_store_allocator();

// Memory refused to the store inside a catalogue change is waited for as
// the server's own is: a few refusals and the change is made whole;
// refused for good, the process stops with its one line (status 1), and
// a new start loads the store as it was before the change.
TEST_F(Ops, Memory_refused_to_the_store_is_waited_for_or_stops_with_its_line) {
  ASSERT_TRUE(g_store_allocator);
  Dictionary_manager& dm = Installed();
  const std::string installed = Snapshot(dm);
  // The child process is refused more than a thousand million times, which is as good as for ever.
  // The parent's own count of refusals is not affected by it.
  EXPECT_EXIT(
      {
        dict::Refuse_store_allocations_for_testing(1 << 30);
        (void)dm.Add_sysdatabase(Sa_ctx(), "sales");
      },
      ::testing::ExitedWithCode(1), "memory ran out while changing the catalogue: the server stops");
  EXPECT_EQ(Snapshot(Load()), installed);

  // The manager just loaded from the store, not the one the test began with.
  Dictionary_manager& back = *dm_;
  dict::Refuse_store_allocations_for_testing(3);
  ASSERT_EQ(back.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);
  // All three refusals must have been used up; otherwise the change would have succeeded without
  // ever waiting for memory.
  EXPECT_EQ(dict::Store_refusals_left_for_testing(), 0) << "the change asked SQLite for no memory";
  // Still 101: the attempt that ended in the child left no id used in the store.
  EXPECT_EQ(back.Get_sysdatabase_id("sales").first, 101);
  Expect_memory_matches_store();
}

// A store failure cuts an operation off: what was committed stays, the rest
// is rolled back, and a new start loads exactly what the store holds.
TEST_F(Ops, Store_failure_inside_a_two_phase_change_leaves_memory_and_store_agreeing) {
  Dictionary_manager& dm = Installed();
  const std::string installed = Snapshot(dm);

  // Failing in the first phase: nothing of the database is left anywhere.
  dm.dm_test_fail_execute = [](dict::Stmt_kind_t k) { return k == 17; };
  // The expected text is a regular expression, hence the escaped brackets and dots.
  EXPECT_DEATH(dm.Add_sysdatabase(Sa_ctx(), "sales"), "Exec\\(\\) failed\\. \\[injected failure\\]");
  {
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT count(*) FROM sysdatabases WHERE db_name='sales'"), "0");
    EXPECT_EQ(raw.One("SELECT count(*) FROM sysschemas WHERE sch_dbid=101"), "0");
  }
  // The child's change was rolled back, so the reload gives the state before it, with the id
  // sequences unmoved.
  EXPECT_EQ(Snapshot(Load()), installed);

  // Failing in the second phase: the first phase is committed, status
  // BEING_CREATED, and the directories exist.
  dm_->dm_test_fail_execute = [](dict::Stmt_kind_t k) { return k == 11; };
  // Goes through dm_, because the reload above has put a new manager there; the failure hook was
  // set on that one.
  EXPECT_DEATH(dm_->Add_sysdatabase(Sa_ctx(), "sales"), "Exec\\(\\) failed\\. \\[injected failure\\]");
  {
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT db_dbid, db_status, db_status_text FROM sysdatabases WHERE "
                      "db_name='sales'"),
              "101|1|BEING_CREATED");
    EXPECT_THAT(raw.Rows("SELECT pal_palid, pal_name FROM sysprincipals WHERE pal_dbid=101 ORDER "
                         "BY pal_palid"),
                ::testing::ElementsAre("30002|dbo", "30003|public"));
  }
  EXPECT_TRUE(quarn::Directory_exists("index/d101/s0"));
  // A new start keeps the half-made database and shows it as being created. Its ids stay used:
  // dbid 101 makes 102 next, and principals 30002 and 30003 make 30004 next.
  Dictionary_manager& back = Load();
  const auto& sales = back.dm_SYSDATABASES.name_map.at("sales");
  EXPECT_EQ(sales->Db_status, dict::DB_STATUS_BEING_CREATED);
  EXPECT_EQ(sales->Database_info(), "Being created");
  EXPECT_EQ(back.dm_SYSDATABASES.dbid_nextval, 102);
  EXPECT_EQ(back.dm_SYSPRINCIPALS.palid_nextval, 30004);
  // The key is the pair of login id and dbid: sa, 1000, already maps to the dbo of database 101,
  // since the first phase stores the principals.
  EXPECT_EQ(back.dm_map_login_dbid_user.at({1000, 101}), 30002);
  Expect_memory_matches_store();
}

// The database is put into the maps by hand, in memory only, so that the test controls how long
// the lock is held while the reader is under way.
TEST_F(Ops, Reader_waits_for_a_change_and_sees_all_of_it) {
  Dictionary_manager& dm = Installed();
  // The writer holds the lock as a modifying operation does from its first
  // check to its commit; the reader started meanwhile must see the
  // committed change, never a half.
  dm.LOCK_and_BEGIN_EXCLUSIVE();
  std::pair<int64_t, bool> seen{0, false};
  // Started while the lock is held and before "sales" is in either map. A reader that did not wait
  // could come back with {0, false}.
  std::thread reader([&] { seen = dm.Get_sysdatabase_id("sales"); });
  auto db = std::make_shared<dict::Sysdatabase>();
  db->Db_dbid = 555;
  db->Db_name = "sales";
  // Both maps share one record. Between these two inserts the database is known by id but not by
  // name, which is the half a reader must not see.
  dm.dm_SYSDATABASES.dbid_map.emplace(555, db);
  dm.dm_SYSDATABASES.name_map.emplace("sales", db);
  dm.COMMIT();
  // The lock is released only after the commit, so the reader is let in when the change is
  // complete.
  dm.finalize_transaction_and_UNLOCK();
  // `seen` is written by the reader's thread, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(seen, std::make_pair(int64_t{555}, true));
}

TEST_F(Ops, Table_lookups) {
  Dictionary_manager& dm = Installed();
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);
  // The manager is let go before rows are added behind its back; it reads the tables when loaded,
  // so a new one is loaded afterwards.
  dm_.reset();
  // Two tables, orders and lines, each with a rowid column and a base entry. Entry 7000001 is an
  // index that belongs to orders, so there are three entries in systabledefs but only two tables.
  Raw_db().Exec(
      "INSERT INTO sysgtabledefs VALUES(7000000, 101, 0, 'orders', 'Orders', 0, 0, '2020-01-01 "
      "00:00:00');"
      "INSERT INTO syscoldefs VALUES(7000000, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, "
      "NULL, NULL);"
      "INSERT INTO systabledefs VALUES(7000000, 101, 0, 7000000, 'sysidx$0', 'sysidx$0', 'BASE', "
      "'IDX', NULL, '0', NULL, 1, 'TD_STATUS_VALID');"
      "INSERT INTO systabledefs VALUES(7000001, 101, 0, 7000000, 'ix', 'ix', 'INDEX', 'IDX', '0', "
      "'0', NULL, 0, 'TD_STATUS_BEING_CREATED');"
      "INSERT INTO sysgtabledefs VALUES(7000002, 101, 0, 'lines', 'Lines', 0, 0, '2020-01-01 "
      "00:00:00');"
      "INSERT INTO syscoldefs VALUES(7000002, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, "
      "NULL, NULL);"
      "INSERT INTO systabledefs VALUES(7000002, 101, 0, 7000002, 'sysidx$0', 'sysidx$0', 'BASE', "
      "'IDX', NULL, '0', NULL, 1, 'TD_STATUS_VALID');");
  Dictionary_manager& back = Load();
  // The fourth part of the name plays no role in the lookup: "ORDERS" here and "x" below both find
  // the table by its third part, "orders".
  auto [g, err] = back.Get_gtabledef({"sales", "dbo", "orders", "ORDERS"});
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(g, back.dm_SYSTABLES.gtblid_map.at(7000000));  // the catalogue's own record
  EXPECT_EQ(back.Get_gtblid(Sa_ctx(), {"sales", "dbo", "orders", "x"}).first, 7000000);
  struct Case {
    quarn::Object_qname_t q;
    const char* text;
  };
  // Each name is wrong in one part by case alone, which shows that all three parts are matched
  // exactly. The message names the path down to the part that failed.
  const Case cases[] = {
      {{"Sales", "dbo", "orders", ""}, "Master db: database name \"Sales\" does not exist."},
      {{"sales", "DBO", "orders", ""}, "Master db: schema name \"sales.DBO\" does not exist."},
      {{"sales", "dbo", "Orders", ""}, "Master db: object name \"sales.dbo.Orders\" does not exist."},
  };
  for (const Case& c : cases) {
    auto [none, e] = back.Get_gtabledef(c.q);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Error_short(), c.text);
    EXPECT_NE(back.Get_gtblid(Sa_ctx(), c.q).second, nullptr);
  }
  // Given an index, the function returns the name of the table it belongs to, not that of the
  // index.
  EXPECT_EQ(back.Get_gtable_full_name(*g->Indexmap.at("ix")), "sales.dbo.orders");
  auto [names, e1] = back.Retrieve_list_of_table_names("sales");
  ASSERT_EQ(e1, nullptr);
  std::vector<std::string> texts;
  for (const auto& q : names) texts.push_back(q.String() + "/" + q.Object_name_original);
  // Sorted because the test does not rely on the order in which the tables are listed.
  std::sort(texts.begin(), texts.end());
  EXPECT_THAT(texts, ::testing::ElementsAre("sales.dbo.lines/lines", "sales.dbo.orders/orders"));
  // A database without tables gives an empty list, while an unknown database gives an error, so
  // callers can tell the two apart.
  EXPECT_TRUE(back.Retrieve_list_of_table_names("trashdb").first.empty());
  EXPECT_NE(back.Retrieve_list_of_table_names("nope").second, nullptr);
  EXPECT_EQ(back.Retrieve_list_of_gtabledefs("sales").first.size(), 2u);
  // The database part must be filled in by the caller. An empty one breaks a precondition and
  // stops the process, where an unknown one returns an error.
  EXPECT_DEATH(back.Get_gtabledef({"", "dbo", "orders", ""}), "assertion failed");
  // The lookups that ended in errors have released the lock as well as those that succeeded.
  EXPECT_FALSE(back.dm_locked);
}

}  // namespace
}  // namespace dict_test

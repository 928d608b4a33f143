// Loading the catalogue from the store: collections, id sequences, and the
// stops on a store that contradicts itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/tests/fixture.h"
#include "quarn/paths.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;

using Loading = Instance;

// Checks how a catalogue is built from master.db. The store tests create a store, change it with
// plain SQL through Raw_db, then load it and look at the maps, the shared records and the next
// ids, or expect the process to stop with a given message. The SQL has to run before the load,
// since the maps are filled from the rows present at that moment. The last tests need no store:
// they check the status line of a database and the text form of dates.
TEST_F(Loading, Fresh_store_loads_parameters_and_sa_with_floor_sequences) {
  Create_store();
  Dictionary_manager& dm = Load();
  Raw_db raw;
  const auto rows = raw.Rows(
      "SELECT param_id, param_name, param_value_int, param_value_string FROM sysparameters "
      "ORDER BY param_id");
  ASSERT_EQ(rows.size(), 19u);
  // A parameter's id is also its index in param_array and its position in the ordered rows, so one
  // counter serves all three.
  for (uint32_t id = 0; id < 19; id++) {
    const dict::Sysparameter& p = dm.dm_SYSPARAMETERS.param_array[id];
    EXPECT_EQ(quarn::Sprintf("%d|%s|%d|%s", static_cast<int64_t>(p.Param_id), p.Param_name,
                             p.Param_value_int, p.Param_value_string),
              rows[id]);
    // The value in force and the stored one are held separately; right after a load they must be
    // equal.
    EXPECT_EQ(p.Param_value_int_stored, p.Param_value_int);
    EXPECT_EQ(p.Param_value_string_stored, p.Param_value_string);
    // Ties the enum to the store: the name derived from the number must be the name in the row
    // with that id.
    EXPECT_EQ(dict::String(static_cast<dict::Server_parameter_t>(id)), p.Param_name);
  }
  // String() gives the number for an integer parameter and the text for a string one; ids 2 and 4
  // cover both kinds.
  EXPECT_EQ(dm.dm_SYSPARAMETERS.param_array[2].String(), "64");
  EXPECT_EQ(dm.dm_SYSPARAMETERS.param_array[4].String(), "trashdb");
  ASSERT_EQ(dm.dm_SYSLOGINS.login_id_map.size(), 1u);
  const auto& sa = dm.dm_SYSLOGINS.login_id_map.at(1000);
  // Compares pointers: both maps must hold the same login record, or a change made through one
  // would not show in the other.
  EXPECT_EQ(sa, dm.dm_SYSLOGINS.name_map.at("sa"));
  EXPECT_EQ(sa->Lg_system_flag, 1);
  EXPECT_EQ(sa->Lg_default_language, "en-us");
  EXPECT_EQ(dm.dm_SYSLOGINS.login_id_nextval, 1001);
  // No databases, schemas, principals or tables are stored yet, so these sequences stand at their
  // floors. The login sequence is already one past sa's 1000.
  EXPECT_EQ(dm.dm_SYSDATABASES.dbid_nextval, 100);
  EXPECT_EQ(dm.dm_SYSSCHEMAS.schid_nextval, 5000);
  EXPECT_EQ(dm.dm_SYSPRINCIPALS.palid_nextval, 30000);
  EXPECT_EQ(dm.dm_SYSTABLES.objid_nextval, 7000000);
  EXPECT_EQ(dm.dm_stmt_array.size(), 46u);
  EXPECT_FALSE(dm.dm_locked);
}

TEST_F(Loading, Installed_store_loads_back_what_memory_holds) {
  Dictionary_manager& dm = Installed();
  Expect_memory_matches_store();
  Raw_db raw;
  EXPECT_EQ(raw.One("SELECT db_dbid, db_name, db_status, db_status_text, db_mode, db_mode_text, "
                    "db_access, db_access_text, db_system_flag FROM sysdatabases"),
            "100|trashdb|2|ONLINE|2|READ_ONLY|2|MULTI_USER|1");
  // The dbo schema has the fixed id 0 and takes nothing from the schema sequence, which is why
  // that still stands at 5000 after the reload below.
  EXPECT_EQ(raw.One("SELECT * FROM sysschemas"), "100|0|dbo");
  EXPECT_THAT(raw.Rows("SELECT pal_palid, pal_dbid, pal_name, pal_type, pal_default_schema_name, "
                       "pal_login_id, pal_system_flag FROM sysprincipals ORDER BY pal_palid"),
              ::testing::ElementsAre("30000|100|dbo|0|dbo|1000|1", "30001|100|public|1||NULL|2"));
  for (const char* d : {"data/d100/s0", "index/d100/s0"}) EXPECT_TRUE(quarn::Directory_exists(d)) << d;
  // trashdb took 100, and its dbo and public took 30000 and 30001.
  EXPECT_EQ(dm.dm_SYSDATABASES.dbid_nextval, 101);
  EXPECT_EQ(dm.dm_SYSPRINCIPALS.palid_nextval, 30002);

  // Load destroys the previous catalogue, so dm refers to nothing from here on and only back may
  // be used.
  Dictionary_manager& back = Load();
  EXPECT_EQ(back.dm_SYSDATABASES.dbid_nextval, 101);
  EXPECT_EQ(back.dm_SYSSCHEMAS.schid_nextval, 5000);
  EXPECT_EQ(back.dm_SYSPRINCIPALS.palid_nextval, 30002);
  // The key is login id and database id: sa (1000) acts in trashdb (100) as principal 30000, its
  // dbo.
  EXPECT_EQ(back.dm_map_login_dbid_user.at({1000, 100}), 30000);
  EXPECT_EQ(back.dm_SYSDATABASES.name_map.at("trashdb")->Database_info(), "Read only");
  // A second database takes the next ids.
  EXPECT_EQ(back.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);
  EXPECT_EQ(back.dm_SYSDATABASES.name_map.at("sales")->Db_dbid, 101);
  EXPECT_EQ(back.dm_SYSPRINCIPALS.name_map.at({101, "dbo"})->Pal_palid, 30002);
  EXPECT_EQ(back.dm_SYSPRINCIPALS.name_map.at({101, "public"})->Pal_palid, 30003);
  Expect_memory_matches_store();
}

TEST_F(Loading, Sequences_follow_the_largest_ids_with_floors) {
  struct Case {
    // A next id is the largest stored id plus one, but not below the floor. Schema 4999 gives
    // 5000, the floor itself, and 5000 gives 5001; principal 29000 would give 29001 and is raised
    // to 30000, while 30001 gives 30002.
    const char* rows;
    int64_t login_next, dbid_next, schid_next, palid_next;
  };
  const char* db = "INSERT INTO sysdatabases VALUES(%s, 'd%s', '2020-01-01 00:00:00', 2, '', 1, '', "
                   "2, '', 0);";
  const Case cases[] = {
      {"DELETE FROM syslogins;", 1000, 100, 5000, 30000},
      {"INSERT INTO syslogins VALUES(1500, 'x', '', 'trashdb', 'en-us', 0, '2020-01-01 00:00:00', "
       "0);",
       1501, 100, 5000, 30000},
      {"", 1001, 101, 5000, 30000},  // database 100, see below
      {"", 1001, 251, 5000, 30000},  // database 250
      {"INSERT INTO sysschemas VALUES(100, 4999, 's');", 1001, 100, 5000, 30000},
      {"INSERT INTO sysschemas VALUES(100, 5000, 's');", 1001, 100, 5001, 30000},
      {"INSERT INTO sysprincipals VALUES(29000, 100, 'r', 1, '2020-01-01 00:00:00', '', NULL, 0);",
       1001, 100, 5000, 30000},
      {"INSERT INTO sysprincipals VALUES(30001, 100, 'r', 1, '2020-01-01 00:00:00', '', NULL, 0);",
       1001, 100, 5000, 30002},
  };
  // Some of these stores hold principals of databases they lack: only the
  // sequences are looked at.
  Maps_damaged_on_purpose = true;
  // Besides labelling failures, n picks the two cases whose database rows are built from the
  // format above, so the order of the cases matters.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // Also runs on the first pass, when there is no master.db yet; a missing path must not count
    // as an error.
    ASSERT_FALSE(platform::Remove_all("master.db"));
    Create_store();
    // The temporary connection closes at the end of the statement, before Load opens the store.
    // For the cases with empty text this executes nothing.
    Raw_db().Exec(c.rows);
    if (n == 2) Raw_db().Exec(quarn::Sprintf(db, "100", "100"));
    // The larger id goes in first, so a sequence that followed the last row inserted would give
    // 101 instead of 251.
    if (n == 3) Raw_db().Exec(quarn::Sprintf(db, "250", "250") + quarn::Sprintf(db, "100", "100"));
    Dictionary_manager& dm = Load();
    EXPECT_EQ(dm.dm_SYSLOGINS.login_id_nextval, c.login_next);
    EXPECT_EQ(dm.dm_SYSDATABASES.dbid_nextval, c.dbid_next);
    EXPECT_EQ(dm.dm_SYSSCHEMAS.schid_nextval, c.schid_next);
    EXPECT_EQ(dm.dm_SYSPRINCIPALS.palid_nextval, c.palid_next);
    n++;
  }
}

TEST_F(Loading, Stored_values_are_read_back_normalised) {
  Create_store();
  Raw_db raw;
  // Upper case and the underscore are both to be normalised: EN_US becomes en-us and FR_ch becomes
  // fr-ch.
  raw.Exec("UPDATE sysparameters SET param_value_string='EN_US' WHERE param_id=5;"
           "UPDATE syslogins SET login_default_language='FR_ch', login_create_date='2017-03-09 "
           "18:05:33';");
  Dictionary_manager& dm = Load();
  EXPECT_EQ(dm.dm_SYSPARAMETERS.param_array[5].Param_value_string, "en-us");
  const auto& sa = dm.dm_SYSLOGINS.login_id_map.at(1000);
  EXPECT_EQ(sa->Lg_default_language, "fr-ch");
  EXPECT_EQ(dict::format_time(sa->Lg_create_date), "2017-03-09 18:05:33");
  using namespace std::chrono;
  EXPECT_EQ(sa->Lg_create_date.time_since_epoch() % seconds{1}, system_clock::duration{0});
  // sys_days counts in UTC, so this holds only if the stored text is read as UTC, whatever the
  // time zone of the machine.
  EXPECT_EQ(sa->Lg_create_date, sys_days{year{2017} / 3 / 9} + hours{18} + minutes{5} + seconds{33});
  // The result is a pair of number and text; which half matters depends on the parameter.
  EXPECT_EQ(dm.Must_load_params_from_master_db(dict::PARAM_SERVER_DEFAULT_LANGUAGE).second, "en-us");
  EXPECT_EQ(dm.Must_load_params_from_master_db(dict::PARAM_SERVER_LOGGING_MAX_COUNT).first, 10);
}

TEST_F(Loading, Tables_load_with_indexes_sharing_the_base_columns) {
  Maps_damaged_on_purpose = true;  // a table of a database the store lacks
  Create_store();
  Raw_db raw;
  // The index row lists its columns by sequence number: '2, 0' are all its columns, '2' the key
  // and '0' the payload. The base row has NULL for its column list, which stands for all three
  // columns, and NULL for the payload, which leaves it unset.
  raw.Exec(
      "INSERT INTO sysgtabledefs VALUES(7000004, 100, 0, 't', 'T', 0, 0, '2020-01-01 00:00:00');"
      "INSERT INTO syscoldefs VALUES(7000004, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, "
      "NULL, NULL);"
      "INSERT INTO syscoldefs VALUES(7000004, 1, 'a', 'A', 9, 20, 0, 0, 1, 'en_ci_ai', 0, 0, NULL, "
      "NULL);"
      "INSERT INTO syscoldefs VALUES(7000004, 2, 'b', 'B', 18, 0, 0, 0, 0, NULL, 0, 1, NULL, NULL);"
      "INSERT INTO systabledefs VALUES(7000004, 100, 0, 7000004, 'sysidx$0', 'sysidx$0', 'BASE', "
      "'IDX', NULL, '0', NULL, 1, 'TD_STATUS_VALID');"
      "INSERT INTO systabledefs VALUES(7000002, 100, 0, 7000004, 'ix_b', 'IX_B', 'INDEX', 'UNIQ', "
      "'2, 0', '2', '0', 0, 'TD_STATUS_BEING_CREATED');");
  Dictionary_manager& dm = Load();
  // Tables and indexes draw on one id sequence: the largest id here is the table's 7000004, the
  // index having 7000002.
  EXPECT_EQ(dm.dm_SYSTABLES.objid_nextval, 7000005);
  const quarn::GTabledef_ref g = dm.dm_SYSTABLES.gtblid_map.at(7000004);
  EXPECT_EQ(g, (dm.dm_SYSTABLES.name_map.at({100, 0, "t"})));
  ASSERT_TRUE(g->Base);
  // The file name is made from the ids: d100 for the database, s0 for the schema, then t and the
  // table's id. An index goes under index/ with i and its own id.
  EXPECT_EQ(g->Base->Td_file_path, "data/d100/s0/t7000004");
  EXPECT_EQ(g->Base->Td_cluster_type, quarn::TD_CLUSTERED);
  EXPECT_EQ(g->Base->Td_coldefs.size(), 3u);
  EXPECT_FALSE(g->Base->Td_payload.has_value());
  EXPECT_EQ(g->Colmap.at("a")->Cd_collation, "en_ci_ai");
  const quarn::Tabledef_ref ix = g->Indexmap.at("ix_b");
  EXPECT_EQ(ix->Td_file_path, "index/d100/s0/i7000002");
  EXPECT_EQ(ix->Td_index_type, quarn::TD_UNIQUE);
  EXPECT_EQ(ix->Td_status, quarn::TD_STATUS_BEING_CREATED);
  ASSERT_EQ(ix->Td_coldefs.size(), 2u);
  EXPECT_EQ(ix->Td_coldefs[0], g->Base->Td_coldefs[2]);  // the same record, not a copy
  EXPECT_EQ(ix->Td_coldefs[1], g->Base->Td_coldefs[0]);
  EXPECT_EQ(ix->Td_payload->at(0), g->Base->Td_coldefs[0]);
}

// Store contents that stop the start-up, each with its log text.
TEST_F(Loading, Contradictory_store_stops_the_start_up) {
  struct Case {
    const char* sql;
    // A regular expression matched against the error output of the dying process, hence the
    // escaped dots and brackets.
    const char* death;
  };
  // Limits are tried from both sides where there are two: 0 and 65 workers against 1 to 64. The
  // second membership case adds principal 30000 first, so that the member is found and the lookup
  // of the role is what fails.
  const Case cases[] = {
      {"DELETE FROM sysparameters WHERE param_id=18;",
       "MASTER: sysparameters has capacity 19, but 18 records have been read\\."},
      {"INSERT INTO sysparameters VALUES(19, 'x', 0, '');", "param_id 19 out of range"},
      {"UPDATE sysparameters SET param_value_int=65 WHERE param_id=2;",
       "server_workers_max must be between 1 and 64, but 65"},
      {"UPDATE sysparameters SET param_value_int=0 WHERE param_id=2;",
       "server_workers_max must be between 1 and 64, but 0"},
      {"UPDATE sysparameters SET param_value_string='xx-nowhere' WHERE param_id=5;",
       "Bad LANGUAGE locale \\[xx-nowhere\\]"},
      {"UPDATE syslogins SET login_id=999;",
       "MASTER: syslogins.login_id_nextval must be > 1000, but max value found is 999\\."},
      {"UPDATE syslogins SET login_create_date='2017-03-09 18:05';", "2017-03-09 18:05"},
      {"INSERT INTO sysdatabases VALUES(99, 'd', '2020-01-01 00:00:00', 2, 'ONLINE', 1, '', 2, "
       "'', 0);",
       "MASTER: trashdb is not registered with dbid=100\\. Highest dbid found is 99\\."},
      {"INSERT INTO sysprincipals VALUES(30000, 100, 'u', 0, '2020-01-01 00:00:00', 'dbo', 1234, "
       "0);",
       "principal 30000 has unknown Pal_login_id 1234"},
      {"INSERT INTO sysrolemembers VALUES(30005, 30006);",
       "MASTER: member palid 30005 not found for membership\\."},
      {"INSERT INTO sysprincipals VALUES(30000, 100, 'r', 1, '2020-01-01 00:00:00', '', NULL, 0);"
       "INSERT INTO sysrolemembers VALUES(30000, 30006);",
       "MASTER: role palid 30006 not found for membership\\."},
      {"INSERT INTO sysgtabledefs VALUES(7000000, 100, 0, 't', 't', 0, 0, '2020-01-01 00:00:00');"
       "INSERT INTO syscoldefs VALUES(7000000, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, "
       "NULL, NULL);"
       "INSERT INTO systabledefs VALUES(7000000, 100, 0, 7000000, 'k', 'k', 'BASE', 'XX', NULL, "
       "'0', NULL, 1, '');",
       "MASTER: bad index_type \"XX\"\\."},
      {"INSERT INTO sysgtabledefs VALUES(7000000, 100, 0, 't', 't', 0, 0, '2020-01-01 00:00:00');"
       "INSERT INTO syscoldefs VALUES(7000000, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, "
       "NULL, NULL);"
       "INSERT INTO systabledefs VALUES(7000000, 100, 0, 7000000, 'k', 'k', 'BASE', 'IDX', NULL, "
       "'0,,0', NULL, 1, '');",
       "MASTER: bad seqnos string found\\."},
      {"INSERT INTO syscoldefs VALUES(7000001, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, "
       "NULL, NULL);"
       "INSERT INTO systabledefs VALUES(7000001, 100, 0, 7000001, 'k', 'k', 'BASE', 'IDX', NULL, "
       "'0', NULL, 1, '');",
       "MASTER: missing gtabledef 7000001\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_FALSE(platform::Remove_all("master.db"));
    Create_store();
    // Closed again before the load, so no lock or open statement of this connection can be the
    // cause of the stop.
    Raw_db().Exec(c.sql);
    // Load runs in the child process, so dm_ stays empty in the parent and TearDown has no maps to
    // check, although these stores are contradictory.
    EXPECT_DEATH(Load(), c.death);
  }
}

TEST_F(Loading, A_failing_step_stops_the_load_instead_of_ending_it) {
  Create_store();
  Dictionary_manager dm;
  // Keeps the wait on the locked store below short.
  dm.dm_busy_timeout_ms = 100;
  dm.Open();
  dm.Load_dict_from_master_db();  // the connection now knows the schema
  Raw_db raw;
  // The exclusive transaction stays open across the death check and keeps the other connection
  // from reading. Had that connection not read the schema before, preparing the query would
  // already fail and the step would not be reached.
  raw.Exec("BEGIN EXCLUSIVE; UPDATE syslogins SET login_disabled_flag=0;");
  // The statement prepares, its first step fails once the busy time-out
  // has run out: that is an error, not the end of the logins.
  EXPECT_DEATH(dm.Must_load_SYSLOGINS(), "MASTER: reading \"SELECT login_id.*\" failed\\. "
                                         "\\[database is locked\\]");
  // The lock must go before another catalogue can read the store.
  raw.Exec("ROLLBACK");
  // A query the store cannot prepare stops it with the store's text.
  raw.Exec("DROP TABLE syspermissions");
  // A new catalogue reads the schema as it is after the drop. Open runs outside the death check,
  // so the stop has to come from the load.
  Dictionary_manager other;
  other.Open();
  EXPECT_DEATH(other.Load_dict_from_master_db(), "no such table: syspermissions");
}

}  // namespace
}  // namespace dict_test

namespace dict_test {
namespace {

// The line joins status, mode and access in that order with commas, and the usual values 2, 1 and
// 2 add nothing: {3, 2, 1} names all three, {2, 1, 2} gives an empty line.
TEST(Database_info, Status_mode_and_access_in_the_status_line) {
  struct Case {
    int status, mode, access;
    const char* line;
  };
  const Case cases[] = {
      {2, 1, 2, ""},
      {2, 2, 2, "Read only"},
      {3, 2, 1, "Offline, Read only, Restricted user"},
      {1, 1, 2, "Being created"},
      {4, 1, 1, "Corrupted, Restricted user"},
      {5, 1, 2, "Being dropped"},
      {0, 1, 2, "status unknown (0)"},
      {2, 1, 1, "Restricted user"},
  };
  for (const Case& c : cases) {
    dict::Sysdatabase db;
    db.Db_status = static_cast<dict::Db_status_t>(c.status);
    db.Db_mode = static_cast<dict::Db_mode_t>(c.mode);
    db.Db_access = static_cast<dict::Db_access_t>(c.access);
    EXPECT_EQ(db.Database_info(), c.line);
  }
  EXPECT_EQ(dict::String(dict::DB_STATUS_BEING_DROPPED), "BEING_DROPPED");
  EXPECT_EQ(dict::String(dict::DB_MODE_READ_ONLY), "READ_ONLY");
  EXPECT_EQ(dict::String(dict::DB_ACCESS_RESTRICTED_USER), "RESTRICTED_USER");
  // Unlike the status line, which prints an unknown status with its number, String() stops the
  // process on a value outside its enum. Parameter ids run from 0 to 18, so 19 is the first bad
  // one.
  EXPECT_DEATH(dict::String(static_cast<dict::Db_status_t>(0)), "impossible");
  EXPECT_DEATH(dict::String(static_cast<dict::Server_parameter_t>(19)), "impossible");
}

TEST(Dates, Stored_form_round_trips_to_the_second) {
  using namespace std::chrono;
  // The 250 milliseconds are there to be lost: formatting cuts them off, and parsing gives back
  // the time rounded down to the second.
  const dict::Datetime t = sys_days{year{2017} / 3 / 9} + hours{18} + minutes{5} + seconds{33} +
                           milliseconds{250};
  EXPECT_EQ(dict::format_time(t), "2017-03-09 18:05:33");
  EXPECT_EQ(dict::must_parse_time("2017-03-09 18:05:33"), floor<seconds>(t));
  // Times before 1970 are negative counts and must survive the round trip as well.
  EXPECT_EQ(dict::format_time(dict::must_parse_time("1900-01-01 00:00:00")), "1900-01-01 00:00:00");
  EXPECT_EQ(dict::format_time(dict::must_parse_time("2200-12-31 23:59:59")), "2200-12-31 23:59:59");
  // Besides malformed text, a day that does not exist and hour 24, the years 1 and 9999 are
  // refused although they are valid dates: a 64-bit count of nanoseconds from 1970 reaches only
  // from 1677 to 2262.
  for (const char* bad : {"2017-02-30 00:00:00", "2017-03-09T18:05:33", "2017-03-09 24:00:00",
                          " 2017-03-09 18:05:33", "2017-03-09 18:05:33.5", "0000-01-01 00:00:00",
                          "0001-01-01 00:00:00", "9999-12-31 23:59:59"})
    EXPECT_DEATH(dict::must_parse_time(bad), "MASTER: bad date text") << bad;
  // Ten characters of date, a space and eight of time, with no fraction even for the current time.
  EXPECT_EQ(dict::format_time(dict::now()).size(), 19u);
}

}  // namespace
}  // namespace dict_test

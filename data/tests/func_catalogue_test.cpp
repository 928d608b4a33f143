// The catalogue functions over an in-memory catalogue: names and ids both
// ways, the current database only for schemas and principals, OBJECT_ID's
// name forms, NULL for whatever is unknown or half created or dropped.
#include <gtest/gtest.h>

#include <memory>

#include "data/func_catalogue.h"
#include "dict/dict.h"
#include "quarn/globals.h"

namespace {

using data::BIGINT;
using data::VARCHAR;

// The tests share the global dict::MASTER, which is filled before and emptied after each of them.
// The helpers below wrap the slot handling and turn a NULL result into "NULL" or -1, values that
// no entry of this catalogue has as its name or id.
class Catalogue_functions : public ::testing::Test {
 protected:
  void SetUp() override {
    dict::Dictionary_manager& m = dict::MASTER;
    auto login = std::make_shared<dict::Syslogin>();
    login->Lg_login_id = 1000;
    login->Lg_name = "sa";
    m.dm_SYSLOGINS.login_id_map[1000] = login;
    m.dm_SYSLOGINS.name_map["sa"] = login;
    // The four databases get the same schema and principal names. When a lookup in 103 or 104
    // gives NULL, the cause is therefore the status of the database and not an absent entry.
    for (auto [id, name, status] : {std::tuple{101, "sales", dict::DB_STATUS_ONLINE},
                                    std::tuple{102, "hr", dict::DB_STATUS_ONLINE},
                                    std::tuple{103, "going", dict::DB_STATUS_BEING_DROPPED},
                                    std::tuple{104, "coming", dict::DB_STATUS_BEING_CREATED}}) {
      auto db = std::make_shared<dict::Sysdatabase>();
      db->Db_dbid = id;
      db->Db_name = name;
      db->Db_status = status;
      m.dm_SYSDATABASES.dbid_map[id] = db;
      m.dm_SYSDATABASES.name_map[name] = db;
      auto sch = std::make_shared<dict::Sysschema>();
      sch->Sch_dbid = id;
      sch->Sch_schid = 0;
      sch->Sch_name = "dbo";
      m.dm_SYSSCHEMAS.schid_map[{id, 0}] = sch;
      m.dm_SYSSCHEMAS.name_map[{id, "dbo"}] = sch;
      auto pal = std::make_shared<dict::Sysprincipal>();
      // Principal ids are derived from the database id, so 101 gets 30101 and 102 gets 30102. The
      // same name thus leads to a different id in each database.
      pal->Pal_palid = 30000 + id;
      pal->Pal_dbid = id;
      pal->Pal_name = "carol";
      m.dm_SYSPRINCIPALS.palid_map[pal->Pal_palid] = pal;
      m.dm_SYSPRINCIPALS.name_map[{id, "carol"}] = pal;
    }
    Table(7000004, 101, "orders", quarn::TD_STATUS_VALID);
    Table(7000006, 101, "half", quarn::TD_STATUS_BEING_CREATED);
    Table(7000008, 101, "dropping", quarn::TD_STATUS_BEING_DROPPED);
    // This table is itself valid, so the status of its database, which is being dropped, is what
    // must hide it.
    Table(7000010, 103, "old", quarn::TD_STATUS_VALID);
  }
  void TearDown() override {
    dict::Dictionary_manager& m = dict::MASTER;
    // Assigning empty values also clears in_making, whose entries point to Contexts that last no
    // longer than one test.
    m.dm_SYSLOGINS = {};
    m.dm_SYSDATABASES = {};
    m.dm_SYSSCHEMAS = {};
    m.dm_SYSPRINCIPALS = {};
    m.dm_SYSTABLES = {};
  }
  // Enters one object under both its id and its name, as the lookups go both ways. The name key
  // includes the database and schema 0, which is "dbo" here. The status is kept in Base and not in
  // the outer object.
  void Table(int64_t id, int64_t dbid, const char* name, quarn::Td_status_t status) {
    auto g = std::make_shared<quarn::GTabledef>();
    g->Gtblid = id;
    g->Gdbid = dbid;
    g->Gschid = 0;
    g->Gtable_name = name;
    g->Base = std::make_shared<quarn::Tabledef>();
    g->Base->Td_status = status;
    dict::MASTER.dm_SYSTABLES.gtblid_map[id] = g;
    dict::MASTER.dm_SYSTABLES.name_map[{dbid, 0, name}] = g;
  }
  quarn::Context ctx_;  // the batch that looks up
  std::unique_ptr<VARCHAR> Text(const char* t) {
    auto v = std::make_unique<VARCHAR>(quarn::KIND_TMP, uint16_t{100}, false);
    v->Set_value_state();
    v->data_val = t;
    return v;
  }
  std::unique_ptr<BIGINT> Id(int64_t i) {
    auto v = std::make_unique<BIGINT>(quarn::KIND_TMP);
    v->Set_value_state();
    v->data_val = i;
    return v;
  }
  std::string Name(void (*f)(VARCHAR*, const BIGINT*), int64_t id) {
    VARCHAR r(quarn::KIND_TMP, uint16_t{1}, false);  // a name longer than the slot is written whole
    // The temporary slot from Id lives until the end of this statement, so the pointer stays valid
    // during the call.
    f(&r, Id(id).get());
    return r.data_NULL_flag ? "NULL" : r.data_val;
  }
  std::string Name2(void (*f)(VARCHAR*, const BIGINT*, const BIGINT*), int64_t db, int64_t id) {
    VARCHAR r(quarn::KIND_TMP, uint16_t{1}, false);
    f(&r, Id(db).get(), Id(id).get());
    return r.data_NULL_flag ? "NULL" : r.data_val;
  }
  int64_t Number(void (*f)(BIGINT*, const VARCHAR*), const char* name) {
    BIGINT r(quarn::KIND_TMP);
    f(&r, Text(name).get());
    return r.data_NULL_flag ? -1 : r.data_val;
  }
  int64_t Number2(void (*f)(BIGINT*, const BIGINT*, const VARCHAR*), int64_t db, const char* name) {
    BIGINT r(quarn::KIND_TMP);
    f(&r, Id(db).get(), Text(name).get());
    return r.data_NULL_flag ? -1 : r.data_val;
  }
  // The database and the schema "dbo" passed here are the defaults for parts that the name leaves
  // out. An unknown name must give NULL without an error, which is checked on each call.
  int64_t Object_id(const char* name, const char* type = "U", const char* db = "sales") {
    BIGINT r(quarn::KIND_TMP);
    data::Sysfunc_object_id_BIGINT(ctx_, &r, Text(db).get(), Text("dbo").get(), Text(name).get(), Text(type).get());
    EXPECT_FALSE(r.data_error);
    return r.data_NULL_flag ? -1 : r.data_val;
  }
};

TEST_F(Catalogue_functions, names_and_ids_both_ways) {
  EXPECT_EQ(Name(data::Sysfunc_suser_name_VARCHAR, 1000), "sa");
  EXPECT_EQ(Name(data::Sysfunc_suser_name_VARCHAR, 999999), "NULL");
  // Names are stored in lower case and asked for in other forms here, so the lookup has to ignore
  // case.
  EXPECT_EQ(Number(data::Sysfunc_suser_id_BIGINT, "SA"), 1000);
  EXPECT_EQ(Name(data::Sysfunc_db_name_VARCHAR, 102), "hr");
  EXPECT_EQ(Number(data::Sysfunc_db_id_BIGINT, "SaLeS"), 101);
  EXPECT_EQ(Number(data::Sysfunc_db_id_BIGINT, "nope"), -1);
  EXPECT_EQ(Name2(data::Sysfunc_schema_name_VARCHAR, 101, 0), "dbo");
  EXPECT_EQ(Name2(data::Sysfunc_schema_name_VARCHAR, 999, 0), "NULL");
  // 0 is a real schema id, which is why the helpers report NULL as -1 and not as 0.
  EXPECT_EQ(Number2(data::Sysfunc_schema_id_BIGINT, 102, "DBO"), 0);
  EXPECT_EQ(Name2(data::Sysfunc_principal_name_VARCHAR, 101, 30101), "carol");
  EXPECT_EQ(Name2(data::Sysfunc_principal_name_VARCHAR, 102, 30101), "NULL") << "another database's principal";
  EXPECT_EQ(Number2(data::Sysfunc_principal_id_BIGINT, 102, "Carol"), 30102);
}

TEST_F(Catalogue_functions, nothing_of_a_database_half_created_or_dropped) {
  for (int64_t db : {103, 104}) {
    EXPECT_EQ(Name(data::Sysfunc_db_name_VARCHAR, db), "NULL") << db;
    EXPECT_EQ(Name2(data::Sysfunc_schema_name_VARCHAR, db, 0), "NULL") << db;
    EXPECT_EQ(Number2(data::Sysfunc_schema_id_BIGINT, db, "dbo"), -1) << db;
    EXPECT_EQ(Name2(data::Sysfunc_principal_name_VARCHAR, db, 30000 + db), "NULL") << db;
    EXPECT_EQ(Number2(data::Sysfunc_principal_id_BIGINT, db, "carol"), -1) << db;
  }
  EXPECT_EQ(Number(data::Sysfunc_db_id_BIGINT, "going"), -1);
  EXPECT_EQ(Number(data::Sysfunc_db_id_BIGINT, "coming"), -1);
  EXPECT_EQ(Object_id("going.dbo.old"), -1);
  // These two are in the current, online database, so it is their own status that hides them.
  EXPECT_EQ(Object_id("half"), -1);
  EXPECT_EQ(Object_id("dropping"), -1);
}

// A table in the making is found by the batch making it only: another
// batch's may be gone when that batch fails.
TEST_F(Catalogue_functions, object_id_finds_a_table_in_the_making_from_its_own_batch_only) {
  quarn::Context other;
  Table(7000012, 101, "mine", quarn::TD_STATUS_VALID);
  Table(7000014, 101, "theirs", quarn::TD_STATUS_VALID);
  // Both tables have a valid status, so the entry in in_making alone decides: ctx_ is the Context
  // that Object_id passes, and the other table belongs to another one.
  dict::MASTER.dm_SYSTABLES.in_making = {{7000012, &ctx_}, {7000014, &other}};
  EXPECT_EQ(Object_id("mine"), 7000012);
  EXPECT_EQ(Object_id("theirs"), -1);
  dict::MASTER.dm_SYSTABLES.in_making.erase(7000014);  // its batch ran to its end
  EXPECT_EQ(Object_id("theirs"), 7000014);
}

TEST_F(Catalogue_functions, object_id_name_forms) {
  // Empty parts take the defaults, so "..orders" means sales.dbo.orders. Brackets and blanks
  // around a part are dropped, and case is ignored.
  for (const char* name : {"orders", "dbo.orders", "sales.dbo.orders", "sales..orders", "..orders", ".dbo.orders",
                           "[dbo].[orders]", "DBO.ORDERS", " dbo . orders ", "[sales].dbo.[ORDERS]"})
    EXPECT_EQ(Object_id(name), 7000004) << name;
  // Four parts are too many, and a name ending in a dot has no table part. In "[dbo.orders]" the
  // brackets make the dot a part of one single name, and hr holds no table of that name.
  for (const char* name : {"a.b.c.d", "orders.", "nope", "hr.dbo.orders", "[dbo.orders]", ""})
    EXPECT_EQ(Object_id(name), -1) << name;
  // Unlike names, the type is compared exactly: neither a small letter nor a trailing blank is
  // accepted.
  EXPECT_EQ(Object_id("orders", "u"), -1);
  EXPECT_EQ(Object_id("orders", "V"), -1);
  EXPECT_EQ(Object_id("orders", "U "), -1);
}

TEST_F(Catalogue_functions, operands_pass_errors_and_nulls) {
  auto err = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
  auto bad = Id(1);
  bad->Set_error_state(err);
  VARCHAR r(quarn::KIND_TMP, uint16_t{10}, false);
  data::Sysfunc_schema_name_VARCHAR(&r, bad.get(), Id(0).get());
  // The operand's own error must arrive in the result, not a new one made by the function.
  EXPECT_EQ(r.data_error, err);
  BIGINT b(quarn::KIND_TMP);
  auto null_name = Text("x");
  null_name->Set_NULL_state();
  data::Sysfunc_object_id_BIGINT(ctx_, &b, Text("sales").get(), Text("dbo").get(), null_name.get(), Text("U").get());
  EXPECT_TRUE(b.data_NULL_flag && !b.data_error);
}

// This needs no catalogue, so it is a plain TEST under a suite name of its own: googletest does
// not allow TEST and TEST_F to share one suite.
TEST(Catalogue_functions_death, a_fixed_length_name_result_is_a_fault) {
  // In this style the child process starts the test program anew and runs just this test, instead
  // of going on from a fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VARCHAR r(quarn::KIND_TMP, uint16_t{10}, true);
  BIGINT id(quarn::KIND_TMP);
  // The id is given a proper value state, so that the fixed-length flag of the result is left as
  // the reason for the failed assertion.
  id.Set_value_state();
  EXPECT_DEATH(data::Sysfunc_db_name_VARCHAR(&r, &id), "assertion failed");
}

TEST(Servicename, after_the_last_slash) {
  // The server name is a global that other tests may read, so it is put back at the end. The
  // checks in the loop are EXPECTs, which do not leave the function early and skip that.
  const std::string saved = quarn::G_SERVERNAME;
  // The text after the last slash counts, so "a/b/c" gives "c". Without a slash, or with nothing
  // after it, the default name is expected.
  for (auto [server, expected] : {std::pair{"host/inst", "inst"}, std::pair{"a/b/c", "c"},
                                  std::pair{"host", "QUARNServer"}, std::pair{"host/", "QUARNServer"}}) {
    quarn::G_SERVERNAME = server;
    VARCHAR r(quarn::KIND_TMP, uint16_t{500}, false);
    // Starting from NULL shows that the function sets the value state itself and does not just
    // write the text.
    r.Set_NULL_state();
    data::Sysfunc_atatservicename(&r);
    EXPECT_FALSE(r.data_NULL_flag);
    EXPECT_EQ(r.data_val, expected) << server;
  }
  quarn::G_SERVERNAME = saved;
}

}  // namespace

// Tables and indexes: their rows, their files, their two phases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "dict/backup_lists.h"
#include "dict/show.h"
#include "dict/tests/fake_wcache.h"
#include "dict/tests/fixture.h"
#include "quarn/paths.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;
using quarn::Object_qname_t;

// Fixture for tests that create real table and index files. The write cache, the index fill and
// the NOT NULL check are replaced by fakes, so a test can make a chosen step fail and then compare
// memory, store and files.
class Tables : public Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    Install_fake_wcache_ops();
    quarn::Fill_index_with_records.Set(&Fake_fill);
    quarn::Check_column_not_null.Set(&Fake_not_null);
    // Fill_result() is shared by the tests in this process, so a failure left behind by one test
    // must not reach the next.
    Fill_result() = nullptr;
    ASSERT_FALSE(platform::Make_directory("journals", 0700));
  }

  // A session context of the login with a fresh write cache, as each batch
  // gets one.
  quarn::Context& Session(int64_t login_id = dict::SA_LOGIN_ID) {
    // The map's operator[] inserts an empty pointer for a new login, which is filled once. Later
    // calls return the same context, and its address stays valid as the map grows because the map
    // holds pointers.
    auto& c = contexts_[login_id];
    if (!c) {
      c = std::make_unique<quarn::Context>();
      c->Ctx_login_id = login_id;
    }
    // Replaces the cache on each call, also for a context handed out earlier. Set limits and read
    // counters through Wc() before the next Session() call for that login.
    c->Ctx_wcache = std::make_shared<Fake_wcache>();
    return *c;
  }
  // The cast holds for contexts that came from Session(), which puts a Fake_wcache in them; a
  // context built by hand must not be passed.
  Fake_wcache& Wc(quarn::Context& c) { return static_cast<Fake_wcache&>(*c.Ctx_wcache); }

  // trashdb and the database d101 with one table t (7000000).
  Dictionary_manager& With_table() {
    // EXPECT is used and not ASSERT because ASSERT returns without a value, which a function
    // returning a reference cannot do.
    Dictionary_manager& dm = Installed();
    EXPECT_EQ(dm.Add_sysdatabase(Sa_ctx(), "d101"), nullptr);
    EXPECT_EQ(dm.Add_systable(Session(), "d101", "dbo", New_table("t")), nullptr);
    return dm;
  }

  dict::Login_params New_login(const std::string& name) {
    dict::Login_params lp;
    lp.Lgp_name = name;
    lp.Lgp_password_hash = "h";
    lp.Lgp_default_database = "trashdb";
    lp.Lgp_default_language = "en-us";
    return lp;
  }

  std::map<int64_t, std::unique_ptr<quarn::Context>> contexts_;
  // Finds the table as long as it is called t; after a rename a test needs a new qualified name.
  const Object_qname_t T{"d101", "dbo", "t", "t"};
};

// Follows one CREATE TABLE to its four results: the ids and paths filled into g, the files, the
// store rows, and a second manager built from the store alone.
TEST_F(Tables, Create_table_writes_rows_files_and_loads_back) {
  Dictionary_manager& dm = Installed();
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "d101"), nullptr);
  auto g = New_table("t");
  // Two indexes besides the base make three ids: 7000000 for the base, then 7000001 and 7000002.
  Add_unique(*g, "u_a", "a");
  Add_unique(*g, "u_c", "c");
  quarn::Context& s = Session();
  ASSERT_EQ(dm.Add_systable(s, "d101", "dbo", g), nullptr);

  EXPECT_EQ(g->Gtblid, 7000000);
  EXPECT_EQ(g->Base->Td_file_path, "data/d101/s0/t7000000");
  EXPECT_EQ(g->Base->Td_status, quarn::TD_STATUS_VALID);
  std::vector<int64_t> ids;
  for (auto& [n, td] : g->Indexmap) {
    ids.push_back(td->Td_tblid);
    EXPECT_EQ(td->Td_file_path, quarn::Tabledef_path("index", 101, 0, td->Td_tblid));
    EXPECT_EQ(File_bytes(td->Td_file_path), Fresh_file_image(*td));
  }
  // Which index got which id is left open; only the set of the two ids counts.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(7000001, 7000002));
  EXPECT_EQ(File_bytes("data/d101/s0/t7000000"), Fresh_file_image(*g->Base));
  // The base and both index files go through one commit of the write cache, and no page may stay
  // behind in it.
  EXPECT_EQ(Wc(s).commits, 1);
  EXPECT_TRUE(Wc(s).elems.empty());

  {
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT gtbl_dbid, gtbl_schid, gtbl_table_name FROM sysgtabledefs"), "101|0|t");
    // The base row has no column list of its own, since its columns have rows in syscoldefs. Its
    // key is 0, the rowid, as long as no clustered key has been given.
    EXPECT_EQ(raw.One("SELECT tbl_type, tbl_index_type, tbl_coldefs, tbl_nk, tbl_payload, tbl_status, "
                      "tbl_status_text FROM systabledefs WHERE tbl_tblid=7000000"),
              "BASE|UNIQ|NULL|0|NULL|1|TD_STATUS_VALID");
    // Columns are written as their sequence numbers: rowid 0, a 1, b 2, c 3. An index on c
    // therefore has the columns 3,0, the key 3 and the payload 0, with the rowid added though it
    // was not asked for.
    EXPECT_EQ(raw.One("SELECT tbl_coldefs, tbl_nk, tbl_payload FROM systabledefs WHERE tbl_index_name='u_c'"),
              "3,0|3|0");
    // Four rows for three declared columns: rowid has one too.
    EXPECT_EQ(raw.One("SELECT count(*) FROM syscoldefs WHERE c_tblid=7000000"), "4");
    EXPECT_EQ(raw.One("SELECT c_collation FROM syscoldefs WHERE c_colname='a'"), "NULL");
    EXPECT_EQ(raw.One("SELECT c_collation FROM syscoldefs WHERE c_colname='b'"), "en_ci_as");
  }
  Expect_memory_matches_store();
  // This manager shares no memory with dm, so whatever it holds was read back from the store.
  dict::Dictionary_manager fresh;
  fresh.Open();
  fresh.Load_dict_from_master_db();
  auto lg = fresh.dm_SYSTABLES.gtblid_map.at(7000000);
  // One above the highest id in the store, 7000002, so the next object cannot collide with a
  // loaded one.
  EXPECT_EQ(fresh.dm_SYSTABLES.objid_nextval, 7000003);
  ASSERT_EQ(lg->Indexmap.size(), 2u);
  // The indexes share the base's very column records.
  EXPECT_EQ(lg->Indexmap.at("u_c")->Td_nk[0].get(), lg->Base->Td_coldefs[3].get());
  // The position in Td_coldefs equals the sequence number, so b is found at 2, and the name map
  // points to that same record.
  EXPECT_EQ(lg->Colmap.at("b").get(), lg->Base->Td_coldefs[2].get());
}

TEST_F(Tables, Create_table_refusals_change_nothing) {
  Dictionary_manager& dm = With_table();
  // Taken after the setup, so the comparison at the end covers what the refused calls might have
  // touched.
  const std::string before = Snapshot(dm);
  struct Case {
    const char* db;
    const char* schema;
    int64_t login;
    quarn::Message_id_t id;
  } cases[] = {
      {"d101", "dbo", dict::SA_LOGIN_ID, quarn::ERROR_MASTER_OBJECT_NAME_DUPLICATE},
      {"nodb", "dbo", dict::SA_LOGIN_ID, quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS},
      {"d101", "nosch", dict::SA_LOGIN_ID, quarn::ERROR_MASTER_SCHEMA_NAME_NOT_EXISTS},
      {"d101", "dbo", 4242, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO},
  };
  for (const auto& c : cases) {
    // The name t is taken in d101.dbo, so the last case has two things wrong. Its expected error
    // shows that the rights are checked before the duplicate name.
    quarn::Err e = dm.Add_systable(Session(c.login), c.db, c.schema, New_table("t"));
    ASSERT_NE(e, nullptr) << c.db << "." << c.schema;
    EXPECT_EQ(e->Message_id, c.id);
  }
  EXPECT_EQ(Snapshot(dm), before);  // objid_nextval unchanged too
}

TEST_F(Tables, Formatting_failure_leaves_no_row_entry_or_file) {
  Dictionary_manager& dm = Installed();
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "d101"), nullptr);
  auto g = New_table("t");
  Add_unique(*g, "u_a", "a");
  quarn::Context& s = Session();
  // The limit is set on the fake cache of this session, so the failure comes in the middle of
  // formatting, after the base has already put its pages there.
  Wc(s).element_limit = 3;  // the base fits, the index does not
  quarn::Err e = dm.Add_systable(s, "d101", "dbo", g);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED);
  EXPECT_TRUE(dm.dm_SYSTABLES.gtblid_map.empty());
  // The base took 7000000 and the index 7000001 before the failure, so the next id is 7000002 and
  // the gap remains.
  EXPECT_EQ(dm.dm_SYSTABLES.objid_nextval, 7000002);  // ids taken stay taken
  // The base was formatted without trouble, yet its file has to go as well, since the table as a
  // whole was refused.
  EXPECT_FALSE(quarn::File_exists("data/d101/s0/t7000000"));
  EXPECT_FALSE(quarn::File_exists("index/d101/s0/i7000001"));
  EXPECT_TRUE(Wc(s).elems.empty());  // no DRAFT page of a removed file is left to commit
  Raw_db raw;
  // Counts cannot be negative, so a sum of 0 proves that each table is empty.
  EXPECT_EQ(raw.One("SELECT (SELECT count(*) FROM sysgtabledefs) + (SELECT count(*) FROM systabledefs) + "
                    "(SELECT count(*) FROM syscoldefs)"),
            "0");
}

TEST_F(Tables, Drop_table_removes_files_rows_and_permissions) {
  Dictionary_manager& dm = With_table();
  ASSERT_EQ(dm.Add_sysprincipal_role(Sa_ctx(), "d101", "readers"), nullptr);
  ASSERT_EQ(dm.Grant_or_deny_syspermission_for_principals(Sa_ctx(), T, quarn::PERM_SELECT, quarn::PERM_NONE,
                                                          {"readers"}),
            nullptr);
  // Add_sysindex returns a definition and an error. The definition matters for a clustered key
  // only, so this call looks at .second. Role, grant and index are there to give the drop
  // something to remove in each place.
  ASSERT_EQ(dm.Add_sysindex(Session(), T, "i_a", "i_a", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"a"}).second,
            nullptr);
  ASSERT_TRUE(quarn::File_exists("index/d101/s0/i7000001"));

  ASSERT_EQ(dm.Remove_systable(Session(), T), nullptr);
  EXPECT_FALSE(quarn::File_exists("data/d101/s0/t7000000"));
  EXPECT_FALSE(quarn::File_exists("index/d101/s0/i7000001"));
  EXPECT_TRUE(dm.dm_SYSPERMISSIONS.key_map.empty());
  {
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT (SELECT count(*) FROM sysgtabledefs) + (SELECT count(*) FROM systabledefs) + "
                      "(SELECT count(*) FROM syscoldefs) + (SELECT count(*) FROM syspermissions)"),
              "0");
  }
  Expect_store_agrees();

  // Dropping a table that is gone returns an Err and not nullptr, but with warning severity, so a
  // caller has to look at Severity_id before treating it as a failure.
  quarn::Err w = dm.Remove_systable(Session(), T);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Severity_id, quarn::ERROR_IS_WARNING);
  EXPECT_EQ(w->Error_short(), "DROP TABLE failed, table \"d101.dbo.t\" not found.");
  // A missing schema is reported under its own message id, not as a table that was not found.
  w = dm.Remove_systable(Session(), {"d101", "nosch", "t", "t"});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Message_id, quarn::ERROR_MASTER_SCHEMA_NAME_NOT_EXISTS);

  // A table of the same name starts with no permission.
  ASSERT_EQ(dm.Add_systable(Session(), "d101", "dbo", New_table("t")), nullptr);
  EXPECT_TRUE(dm.dm_SYSPERMISSIONS.key_map.empty());
}

TEST_F(Tables, Create_and_drop_index) {
  Dictionary_manager& dm = With_table();
  quarn::Context& s = Session();
  // Empty names ask for a generated one, the first being sysidx$0. A null definition together with
  // a null error means the index was built in place and no re-key is needed.
  auto [def, err] = dm.Add_sysindex(s, T, "", "", quarn::TD_INDEX, quarn::TD_NONCLUSTERED, {"b", "rowid"});
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(def, nullptr);
  // Looked up after the call because CREATE INDEX puts a new definition into the map; a pointer
  // fetched earlier would still show the table without the index.
  auto g = dm.dm_SYSTABLES.gtblid_map.at(7000000);
  ASSERT_TRUE(g->Indexmap.count("sysidx$0"));
  auto idx = g->Indexmap.at("sysidx$0");
  EXPECT_EQ(idx->Td_status, quarn::TD_STATUS_VALID);
  EXPECT_EQ(idx->Td_tblid, 7000001);
  // b is 2 and rowid is 0. Naming rowid explicitly does not add it twice: it appears once in the
  // columns and once as the payload.
  EXPECT_EQ(dict::coldefs_to_seqnos(idx->Td_coldefs), "2,0");
  EXPECT_EQ(dict::coldefs_to_seqnos(*idx->Td_payload), "0");
  EXPECT_EQ(idx->Td_nk[0].get(), g->Colmap.at("b").get());
  EXPECT_EQ(File_bytes("index/d101/s0/i7000001"), Fresh_file_image(*idx));
  Expect_store_agrees();

  // Names: a second unnamed key takes the next free number; duplicates.
  EXPECT_EQ(dm.Add_sysindex(Session(), T, "", "", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"a"}).second, nullptr);
  // Number 0 is taken by the first unnamed index, so this one gets 1.
  EXPECT_TRUE(dm.dm_SYSTABLES.gtblid_map.at(7000000)->Indexmap.count("sysidx$1"));
  // An empty text stands for success. The name pk$t clashes with the base's own key, so duplicates
  // are sought there too and not just in Indexmap; b is refused as a primary key because it allows
  // NULL.
  struct Case {
    std::string name;
    quarn::Td_index_type_t type;
    quarn::Td_cluster_type_t cluster;
    std::vector<std::string> cols;
    std::string text;
  } cases[] = {
      {"sysidx$1", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"a"}, "Syntax error. Duplicate index name \"sysidx$1\" found."},
      {"pk$t", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"a"}, "Syntax error. Duplicate index name \"pk$t\" found."},
      {"x", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"zz"}, "Syntax error. Column name \"zz\" not found."},
      {"x", quarn::TD_PRIMARY_KEY, quarn::TD_NONCLUSTERED, {"b"}, "Syntax error. Primary key column \"b\" must be NOT NULL."},
      {"x", quarn::TD_UNIQUE, quarn::TD_CLUSTERED, {"a"}, ""},  // fine: a copy to re-key with
  };
  for (const auto& c : cases) {
    auto [d, e] = dm.Add_sysindex(Session(), T, c.name, c.name, c.type, c.cluster, c.cols);
    if (c.text.empty()) {
      EXPECT_EQ(e, nullptr);
      // For a clustered key the call hands back a copy of the definition to give to
      // Rekey_systable(). Here it is dropped, so the table stays as it was.
      EXPECT_NE(d, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Error_short(), c.text);
  }
  // Still sysidx$0 and sysidx$1: neither the refused cases nor the unused copy left an index
  // behind.
  EXPECT_EQ(dm.dm_SYSTABLES.gtblid_map.at(7000000)->Indexmap.size(), 2u);

  // A fill that fails takes the index back.
  Fill_result() = quarn::New_Error(quarn::ERROR_STORAGE, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
  auto [d2, e2] = dm.Add_sysindex(Session(), T, "u_c", "u_c", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"c"});
  EXPECT_NE(e2, nullptr);
  EXPECT_FALSE(dm.dm_SYSTABLES.gtblid_map.at(7000000)->Indexmap.count("u_c"));
  EXPECT_FALSE(quarn::File_exists("index/d101/s0/i7000003"));
  // Put back at once, otherwise a later fill through Fake_fill would report the same failure.
  Fill_result() = nullptr;
  Expect_store_agrees();

  // DROP INDEX and its warnings.
  ASSERT_EQ(dm.Remove_sysindex(Session(), T, "sysidx$0"), nullptr);
  EXPECT_FALSE(quarn::File_exists("index/d101/s0/i7000001"));
  // pk$t is the key of the base itself and not an entry of Indexmap, so DROP INDEX answers with a
  // warning and leaves it in place.
  quarn::Err w = dm.Remove_sysindex(Session(), T, "pk$t");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Message_id, quarn::WARNING_DROP_CLUSTERED_INDEX_NOT_ALLOWED);
  w = dm.Remove_sysindex(Session(), T, "nope");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Error_short(), "DROP INDEX failed, index \"d101.dbo.t.nope\" not found.");
  Expect_store_agrees();
  // The freed name is used again.
  EXPECT_EQ(dict::Get_new_index_sysname_string(*dm.dm_SYSTABLES.gtblid_map.at(7000000)), "sysidx$0");
}

// A clustered key takes two calls: Add_sysindex() prepares a copy of the definition with the new
// key, then Rekey_systable() formats the files again and puts the copy in place of the old
// definition under the same ids.
TEST_F(Tables, Rekey_for_a_clustered_key_keeps_ids_and_permissions) {
  Dictionary_manager& dm = With_table();
  ASSERT_EQ(dm.Add_sysindex(Session(), T, "u_c", "u_c", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"c"}).second,
            nullptr);
  ASSERT_EQ(dm.Add_sysprincipal_role(Sa_ctx(), "d101", "readers"), nullptr);
  ASSERT_EQ(dm.Grant_or_deny_syspermission_for_principals(Sa_ctx(), T, quarn::PERM_SELECT, quarn::PERM_DELETE,
                                                          {"readers"}),
            nullptr);
  // No clustering word is given. The base still has its initial key pk$t, so this primary key is
  // taken as clustered and a copy comes back; the same request near the end of the test meets a
  // table that already has a clustered key.
  auto [copy, err] = dm.Add_sysindex(Session(), T, "pk", "PK", quarn::TD_PRIMARY_KEY,
                                     quarn::TD_CLUSTER_TYPE_UNDEFINEDY, {"a"});
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(copy, nullptr);
  // Keeps the old definition alive so that identity can be checked: after the failed attempt the
  // map must hold this very object.
  const auto old = dm.dm_SYSTABLES.gtblid_map.at(7000000);
  EXPECT_EQ(old->Base->Td_index_name, "pk$t");  // nothing changed yet

  // A formatting failure leaves the old table whole.
  quarn::Context& s1 = Session();
  Wc(s1).element_limit = 2;
  // Re-keying keeps the id and with it the path, so old and new content compete for one file. The
  // saved bytes show whether the failed attempt touched it.
  const std::string base_bytes = File_bytes("data/d101/s0/t7000000");
  // The failed call must leave copy usable too, since the same object is passed again below.
  quarn::Err e = dm.Rekey_systable(s1, T, copy);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED);
  EXPECT_EQ(dm.dm_SYSTABLES.gtblid_map.at(7000000), old);
  EXPECT_EQ(File_bytes("data/d101/s0/t7000000"), base_bytes);
  EXPECT_EQ(dm.dm_SYSPERMISSIONS.key_map.size(), 1u);
  Expect_store_agrees();

  // The same context as s1, but with a new fake cache, so the limit of 2 no longer applies.
  quarn::Context& s2 = Session();
  ASSERT_EQ(dm.Rekey_systable(s2, T, copy), nullptr);
  auto now_def = dm.dm_SYSTABLES.gtblid_map.at(7000000);
  // The map now holds the copy itself and not a duplicate of it, so the caller's pointer is the
  // live definition from here on.
  EXPECT_EQ(now_def, copy);
  EXPECT_EQ(now_def->Base->Td_index_name, "pk");
  EXPECT_EQ(now_def->Base->Td_index_type, quarn::TD_PRIMARY_KEY);
  EXPECT_EQ(File_bytes("data/d101/s0/t7000000"), Fresh_file_image(*now_def->Base));
  // The existing index keeps its id 7000001 and its path, and its file is formatted anew together
  // with the base.
  EXPECT_EQ(File_bytes("index/d101/s0/i7000001"), Fresh_file_image(*now_def->Indexmap.at("u_c")));
  EXPECT_EQ(dm.dm_SYSPERMISSIONS.key_map.size(), 1u);
  {
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT count(*) FROM syspermissions WHERE p_objid=7000000"), "1");
    // The key went from 0, the rowid, to 1, column a, while the row is still found under 7000000.
    EXPECT_EQ(raw.One("SELECT tbl_nk, tbl_index_name, tbl_index_type FROM systabledefs WHERE tbl_tblid=7000000"),
              "1|pk|PK");
  }
  Expect_store_agrees();
  // A second clustered key is refused, naming the first.
  auto [c2, e2] = dm.Add_sysindex(Session(), T, "k2", "k2", quarn::TD_UNIQUE, quarn::TD_CLUSTERED, {"c"});
  ASSERT_NE(e2, nullptr);
  // This message gives the key as it was written, PK, while the primary key message below gives
  // the lower-case name pk.
  EXPECT_EQ(e2->Error_short(), "Master db: CLUSTERED INDEX \"PK\" already exists.");
  // A primary key without a clustering word becomes a nonclustered index
  // now, and is refused as a second primary key.
  auto [c3, e3] = dm.Add_sysindex(Session(), T, "pk2", "pk2", quarn::TD_PRIMARY_KEY,
                                  quarn::TD_CLUSTER_TYPE_UNDEFINEDY, {"a"});
  ASSERT_NE(e3, nullptr);
  EXPECT_EQ(e3->Error_short(), "Master db: PRIMARY KEY \"pk\" already exists.");
}

TEST_F(Tables, Alter_table_and_index) {
  Dictionary_manager& dm = With_table();
  quarn::Context& s = Session();
  // The ALTER calls change this object in place, so g shows their effect until CREATE INDEX
  // replaces the definition.
  auto g = dm.dm_SYSTABLES.gtblid_map.at(7000000);
  // Renames to the current name change nothing, not even the written form.
  EXPECT_EQ(dm.Change_systable(s, T, "t", "T", "", "", "", dict::ALTER_COLUMN_NULLABILITY_NONE), nullptr);
  EXPECT_EQ(g->Gtable_name_original, "t");
  // The database does not exist, yet the call succeeds: a rename to the same name returns before
  // anything is looked up.
  EXPECT_EQ(dm.Change_sysindex(s, {"nodb", "dbo", "t", "t"}, "x", "x", "X"), nullptr);

  // One call serves several forms of ALTER TABLE: the new table name, the column, its new name and
  // the nullability. An empty string or ALTER_COLUMN_NULLABILITY_NONE leaves that part alone.
  ASSERT_EQ(dm.Change_systable(s, T, "u", "U", "", "", "", dict::ALTER_COLUMN_NULLABILITY_NONE), nullptr);
  const Object_qname_t U{"d101", "dbo", "u", "u"};
  ASSERT_EQ(dm.Change_systable(s, U, "", "", "b", "bb", "BB", dict::ALTER_COLUMN_NULLABILITY_NONE), nullptr);
  EXPECT_TRUE(g->Colmap.count("bb"));
  // The outcome rests on the fake NOT NULL check, which lets bb pass and reports a NULL in c
  // below.
  ASSERT_EQ(dm.Change_systable(s, U, "", "", "bb", "", "", dict::ALTER_COLUMN_NOT_NULL), nullptr);
  EXPECT_TRUE(g->Colmap.at("bb")->Cd_NOT_NULL_flag);
  quarn::Err e = dm.Change_systable(s, U, "", "", "c", "", "", dict::ALTER_COLUMN_NOT_NULL);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_COLUMN_CONTAINS_NULL);
  e = dm.Change_systable(s, U, "", "", "c", "a", "a", dict::ALTER_COLUMN_NULLABILITY_NONE);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Error_short(), "Master db: column name \"a\" already exists.");
  e = dm.Change_systable(s, U, "", "", "zz", "y", "y", dict::ALTER_COLUMN_NULLABILITY_NONE);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_COLUMN_NAME_NOT_EXISTS);

  ASSERT_EQ(dm.Add_sysindex(s, U, "pk", "pk", quarn::TD_PRIMARY_KEY, quarn::TD_NONCLUSTERED, {"a"}).second, nullptr);
  // CREATE INDEX swapped a new definition in; the old one is unchanged.
  EXPECT_EQ(g->Indexmap.size(), 0u);
  // Fetched again because the old g no longer describes the table; the checks on pk2 and native
  // below need the current one.
  g = dm.dm_SYSTABLES.gtblid_map.at(7000000);
  // Column a now belongs to the primary key pk, which requires NOT NULL, even though that key is a
  // nonclustered index.
  e = dm.Change_systable(s, U, "", "", "a", "", "", dict::ALTER_COLUMN_NULL);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_PK_COLUMN_MUST_BE_NOT_NULL);

  ASSERT_EQ(dm.Change_sysindex(s, U, "pk", "pk2", "PK2"), nullptr);
  EXPECT_TRUE(g->Indexmap.count("pk2"));
  ASSERT_EQ(dm.Change_sysindex(s, U, "pk$t", "native", "Native"), nullptr);  // the base's key
  EXPECT_EQ(g->Base->Td_index_name, "native");
  // Renaming the base's key changed Base alone; pk2 is still the single entry of Indexmap.
  EXPECT_EQ(g->Indexmap.size(), 1u);
  e = dm.Change_sysindex(s, U, "nope", "n2", "n2");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_INDEX_NAME_NOT_EXISTS);
  // The index exists and the name is new, so the missing right is the one reason to refuse.
  // Session(4242) makes a separate context and leaves s as it is.
  e = dm.Change_sysindex(Session(4242), U, "pk2", "n2", "n2");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO);
  Expect_store_agrees();
}

// Gives the database a table, an index and a user besides its schemas, so that the drop has rows
// of each sort to remove.
TEST_F(Tables, Create_database_table_index_then_drop_database) {
  Dictionary_manager& dm = With_table();
  EXPECT_EQ(File_bytes("data/d101/s0/t7000000"), Fresh_file_image(*dm.dm_SYSTABLES.gtblid_map.at(7000000)->Base));
  ASSERT_EQ(dm.Add_sysindex(Session(), T, "i", "i", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"a"}).second, nullptr);
  ASSERT_EQ(dm.Add_syslogin(Sa_ctx(), "ann", New_login("ann")), nullptr);
  ASSERT_EQ(dm.Add_sysprincipal_user(Sa_ctx(), "d101", "ann", "ann"), nullptr);
  ASSERT_EQ(dm.Remove_sysdatabase(Sa_ctx(), "d101"), nullptr);
  EXPECT_FALSE(quarn::Directory_exists("data/d101"));
  EXPECT_FALSE(quarn::Directory_exists("index/d101"));
  {
    Raw_db raw;
    // The three table catalogues are counted whole, as d101 held the one table there was.
    // Principals, schemas and databases are filtered by id 101, because trashdb keeps its own
    // rows.
    EXPECT_EQ(raw.One("SELECT (SELECT count(*) FROM sysgtabledefs) + (SELECT count(*) FROM systabledefs) + "
                      "(SELECT count(*) FROM syscoldefs) + (SELECT count(*) FROM sysprincipals WHERE pal_dbid=101) "
                      "+ (SELECT count(*) FROM sysschemas WHERE sch_dbid=101) + "
                      "(SELECT count(*) FROM sysdatabases WHERE db_dbid=101)"),
              "0");
  }
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "d101"), nullptr);
  // The id is not used again, and directories are named after the id, not the name: the new
  // database d101 has id 102 and lives in data/d102.
  EXPECT_EQ(dm.Get_sysdatabase_id("d101").first, 102);
  EXPECT_TRUE(quarn::Directory_exists("data/d102/s0"));

  // This refusal has nothing to do with rights: the caller is sa, and trashdb itself may not be
  // dropped.
  quarn::Err e = dm.Remove_sysdatabase(Sa_ctx(), "trashdb");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_DATABASE_OPERATION_NOT_ALLOWED);
  e = dm.Remove_sysdatabase(Ctx_of(4242), "d101");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA);
}

TEST_F(Tables, Alter_database) {
  Dictionary_manager& dm = Installed();
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "a"), nullptr);
  ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "b"), nullptr);
  // The cases run in order on shared state. Setting a to corrupted is what makes the later change
  // to online fail, and the rename to a2 shows that a corrupted database can still be renamed.
  struct Case {
    // The fields are the new name, the status, the mode and the access; an empty one is left
    // unchanged.
    dict::Database_params p;
    const char* db;
    std::string text;  // "" for success
  } cases[] = {
      {{"", "offline", "", ""}, "trashdb", "Master db: operation not allowed on database \"trashdb\"."},
      {{"a", "", "", ""}, "a", ""},
      {{"b", "offline", "", ""}, "a", "Master db: database name \"b\" already exists."},
      {{"", "corrupted", "read_only", ""}, "a", ""},
      {{"", "online", "", ""}, "a", "Master db: operation forbidden on database \"a\" because status is CORRUPTED."},
      {{"a2", "", "", ""}, "a", ""},
      {{"", "", "", "restricted_user"}, "b", ""},
  };
  for (const auto& c : cases) {
    quarn::Err e = dm.Change_sysdatabase(Sa_ctx(), c.db, c.p);
    EXPECT_EQ(e ? e->Error_short() : "", c.text) << c.db;
  }
  auto db = dm.dm_SYSDATABASES.name_map.at("a2");
  EXPECT_EQ(db->Db_status, dict::DB_STATUS_CORRUPTED);
  EXPECT_EQ(db->Db_mode, dict::DB_MODE_READ_ONLY);
  EXPECT_EQ(dm.dm_SYSDATABASES.name_map.at("b")->Db_access, dict::DB_ACCESS_RESTRICTED_USER);
  // ALTER DATABASE refused to take the database from corrupted to online in the cases above; this
  // separate call can do it.
  ASSERT_EQ(dm.Change_database_status(Sa_ctx(), "a2", dict::DB_STATUS_ONLINE), nullptr);
  // db was fetched before the call, so the status is changed in the live object and not in a
  // replacement.
  EXPECT_EQ(db->Db_status, dict::DB_STATUS_ONLINE);
  Expect_store_agrees();

  // The owner: to a login with no user in the database.
  ASSERT_EQ(dm.Add_syslogin(Sa_ctx(), "bob", New_login("bob")), nullptr);
  ASSERT_EQ(dm.Change_authorization(Sa_ctx(), "b", "bob"), nullptr);
  const int64_t bob = dm.dm_SYSLOGINS.name_map.at("bob")->Lg_login_id;
  // The map is keyed by login id and database id. Bob had no user in b, so the change of owner
  // must have added this entry.
  EXPECT_TRUE(dm.dm_map_login_dbid_user.count({bob, dm.dm_SYSDATABASES.name_map.at("b")->Db_dbid}));
  EXPECT_EQ(dm.Change_authorization(Ctx_of(bob), "b", "bob"), nullptr);  // no change
  quarn::Err e = dm.Change_authorization(Sa_ctx(), "b", "nobody");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_LOGIN_NAME_NOT_EXISTS);
  Expect_store_agrees();
}

// A table in the making is its batch's alone in the listings: those of
// another context (SHOW, DUMP, BACKUP's lists, a principal's permissions)
// leave it out with its permissions, the parser is given it to wait for,
// and its own batch lists it.  A failed batch names the tables it removed,
// in the order it made them.
TEST_F(Tables, A_table_in_the_making_is_listed_by_its_own_batch_alone) {
  Dictionary_manager& dm = With_table();
  ASSERT_EQ(dm.Add_syslogin(Sa_ctx(), "bob", New_login("bob")), nullptr);
  ASSERT_EQ(dm.Add_sysprincipal_user(Sa_ctx(), "d101", "ub", "bob"), nullptr);
  quarn::Context& maker = Session();
  // Has the same login as maker, so a difference between the two listings comes from the context
  // and not from rights.
  quarn::Context other;
  other.Ctx_login_id = dict::SA_LOGIN_ID;
  // Made as m2 then m1, against the alphabet, so that the sorted listing and the order of creation
  // can be told apart below.
  for (const char* name : {"m2", "m1"})
    ASSERT_EQ(dm.Add_systable(maker, "d101", "dbo", New_table(name), dict::Table_made::AT_BATCH_END), nullptr);
  // One grant on a finished table and one on a table in the making, so the permission listing has
  // something to show and something to hide.
  for (const char* name : {"t", "m1"})
    ASSERT_EQ(dm.Grant_or_deny_syspermission_for_principals(maker, {"d101", "dbo", name, name}, quarn::PERM_SELECT,
                                                            quarn::PERM_NONE, {"ub"}),
              nullptr);

  quarn::Show_params sp;
  sp.Sh_output_type = quarn::SH_OUTPUT_NORMAL;
  sp.Sh_server_default_collation = "en_ci_ai";
  sp.Sh_database_name = "d101";
  using Names = std::vector<std::string>;
  auto listed = [&](const quarn::Context& ctx) {
    Names out;
    for (const auto& it : dm.Retrieve_sorted_list_of_GTabledefs(ctx, sp).Items) out.push_back(it.Table_name);
    return out;
  };
  EXPECT_EQ(listed(other), Names{"t"});
  EXPECT_EQ(listed(maker), (Names{"m1", "m2", "t"}));
  quarn::Show_params perm = sp;
  perm.Sh_option_PERM = true;
  auto user_perms = [&](const quarn::Context& ctx) {
    std::string out;
    for (const auto& it : dm.Retrieve_sorted_list_of_principals(ctx, perm, dict::PAL_TYPE_USER).Items)
      out += it.Output_text;
    return out;
  };
  // The blank after the name makes it match the whole table name, not just the start of a longer
  // one.
  EXPECT_NE(user_perms(other).find("d101.dbo.t "), std::string::npos);
  EXPECT_EQ(user_perms(other).find("m1"), std::string::npos) << user_perms(other);
  EXPECT_NE(user_perms(maker).find("d101.dbo.m1 "), std::string::npos);
  auto [principals, backed, berr] =
      dict::Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(dm, other, "d101", "en_ci_ai");
  ASSERT_EQ(berr, nullptr);
  ASSERT_EQ(backed.size(), 1u);
  EXPECT_EQ(backed[0].Gt_gtabledef->Gtable_name, "t");
  // This call takes no context, so no batch counts as the owner and both tables in the making are
  // left out.
  auto [whole, werr] = dm.Retrieve_list_of_table_names("d101");
  ASSERT_EQ(werr, nullptr);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].Object_name, "t");

  // What the parser registers for a listing.
  struct Selection {
    // An empty database name still finds the tables of d101, whereas a database without any, or
    // one that does not exist, gives an empty result and no error.
    const char* database;
    const char* name;
    // When false, the name m also takes in m1 and m2; when true it must match in full, so m
    // selects nothing and m1 selects itself.
    bool unique;
    const char* pattern;  // "": none
    Names selected;
  } const selections[] = {
      {"d101", "", false, "", {"m1", "m2"}}, {"", "", false, "", {"m1", "m2"}},
      {"trashdb", "", false, "", {}},        {"nodb", "", false, "", {}},
      {"d101", "m", false, "", {"m1", "m2"}}, {"d101", "m", true, "", {}},
      {"d101", "m1", true, "", {"m1"}},      {"d101", "t", false, "", {}},
      {"d101", "", false, "%2", {"m2"}},     {"d101", "", false, "M_", {"m1", "m2"}},
  };
  for (const Selection& c : selections) {
    // Copying sp keeps its collation en_ci_ai, which ignores case; that is why the pattern M_
    // finds m1 and m2.
    quarn::Show_params q = sp;
    q.Sh_database_name = c.database;
    q.Sh_object_name = c.name;
    q.Sh_flag_unique = c.unique;
    q.Sh_LIKE = *c.pattern != 0;
    q.Sh_LIKE_pattern = c.pattern;
    Names got;
    for (const Object_qname_t& n : dm.Retrieve_tables_in_making(q)) {
      EXPECT_EQ(n.Database_name + "." + n.Schema_name, "d101.dbo");
      got.push_back(n.Object_name);
    }
    // The order of the result is not part of what is tested, so it is sorted before the
    // comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.selected) << c.database << " " << c.name << " " << c.pattern;
  }

  // The false says that the batch failed, so its tables are removed and not kept; the names come
  // back in order of creation, m2 first.
  const std::vector<Object_qname_t> removed = dm.End_batch_tables(maker, false);
  Names removed_names;
  for (const Object_qname_t& n : removed) removed_names.push_back(n.String());
  EXPECT_EQ(removed_names, (Names{"d101.dbo.m2", "d101.dbo.m1"}));
  // The first call used up the batch's list, so a repeated call finds nothing to remove.
  EXPECT_TRUE(dm.End_batch_tables(maker, false).empty());
  EXPECT_EQ(listed(maker), Names{"t"});
  EXPECT_TRUE(dm.Retrieve_tables_in_making(sp).empty());
  // Of the two grants the one on t is left; the one on m1 went with its table.
  EXPECT_EQ(dm.dm_SYSPERMISSIONS.key_map.size(), 1u);
  Expect_store_agrees();
}

// A failed batch's tables are removed one catalogue operation each; until
// its own removal takes a table out of the maps, it is still in the making
// for every other context, so that no listing or OBJECT_ID run between two
// removals finds it.  A table the batch dropped itself is simply passed.
TEST_F(Tables, A_failed_batch_keeps_its_tables_in_the_making_until_each_is_removed) {
  Dictionary_manager& dm = With_table();
  quarn::Context& maker = Session();
  quarn::Context other;
  other.Ctx_login_id = dict::SA_LOGIN_ID;
  std::vector<int64_t> ids;
  for (const char* name : {"m1", "m2", "m3", "m4"}) {
    ASSERT_EQ(dm.Add_systable(maker, "d101", "dbo", New_table(name), dict::Table_made::AT_BATCH_END), nullptr);
    // The id is looked up by name right after each creation, so ids follows m1 to m4 and still
    // names a table after it has left the map.
    for (const auto& [id, g] : dm.dm_SYSTABLES.gtblid_map)
      if (g->Gtable_name == name) ids.push_back(id);
  }
  ASSERT_EQ(ids.size(), 4u);
  ASSERT_EQ(dm.Remove_systable(maker, {"d101", "dbo", "m3", "m3"}), nullptr);  // the batch drops one itself

  // At each removal's second phase: the tables before it are gone, the
  // ones after it still in the making, the other context's table untouched.
  std::vector<std::string> seen;
  // Set after the batch dropped m3 itself, so that removal is not recorded. The other points the
  // hook is called at are ignored.
  dm.dm_test_phase_hook = [&](std::string_view point) {
    if (point != "Remove_systable") return;
    std::string state;
    for (int64_t id : ids)
      state += !dm.dm_SYSTABLES.gtblid_map.count(id) ? '-' : dm.in_making_elsewhere(other, id) ? 'm' : 'V';
    seen.push_back(state);
  };
  // Traced over m1 to m4: when m1 is removed, m3 is already gone and m2 and m4 are still hidden,
  // giving -m-m; removing m2 gives ---m, and removing m4 gives four dashes.
  const std::vector<Object_qname_t> removed = dm.End_batch_tables(maker, false);
  // The hook refers to local variables of this test, so it must not outlive them.
  dm.dm_test_phase_hook = nullptr;
  // m1..m4: '-' gone, 'm' in the making (left out of listings), 'V' listed.
  EXPECT_EQ(seen, (std::vector<std::string>{"-m-m", "---m", "----"}));
  // m3 is missing from the names because the batch removed it itself; End_batch_tables() reports
  // what it removed on its own.
  std::vector<std::string> names;
  for (const Object_qname_t& n : removed) names.push_back(n.Object_name);
  EXPECT_EQ(names, (std::vector<std::string>{"m1", "m2", "m4"}));
  // Both the set of tables in the making and the record of their owners must end up empty, also
  // for m3, which was dropped in a different way.
  EXPECT_TRUE(dm.dm_SYSTABLES.in_making.empty());
  EXPECT_TRUE(dm.dm_in_making_owners.empty());
  Expect_store_agrees();
}

}  // namespace
}  // namespace dict_test

// A temporary instance directory with a real master.db, made afresh for
// each test and entered as the working directory (the catalogue's paths
// are relative to it).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dict/dict.h"
#include "hashing/hashing.h"
#include "platform/files.h"
#include "quarn/context.h"
#include "quarn/sprintf.h"

namespace dict_test {

// A second, plain connection to master.db: the store as an outsider sees
// it.  Test statements are constants of the tests.
class Raw_db {
 public:
  Raw_db() {
    EXPECT_EQ(sqlite3_open_v2("master.db", &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~Raw_db() { sqlite3_close(db_); }
  sqlite3* Db() { return db_; }
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
        << (msg ? msg : "") << "\n" << sql;
  }
  // Every row of a query, each column as text ("NULL" for NULL), joined
  // by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    if (st == nullptr) return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        if (i) row += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

 private:
  sqlite3* db_ = nullptr;
};

inline quarn::Context& Ctx_of(int64_t login_id) {
  static std::map<int64_t, std::unique_ptr<quarn::Context>> contexts;
  auto& c = contexts[login_id];
  if (!c) {
    c = std::make_unique<quarn::Context>();
    c->Ctx_login_id = login_id;
  }
  return *c;
}
inline quarn::Context& Sa_ctx() { return Ctx_of(dict::SA_LOGIN_ID); }

// Every collection of a catalogue as sorted lines, so that the memory of a
// running catalogue can be compared with a fresh load of its store.
inline std::string Snapshot(const dict::Dictionary_manager& dm) {
  std::vector<std::string> lines;
  for (const auto& p : dm.dm_SYSPARAMETERS.param_array)
    lines.push_back(quarn::Sprintf("P %02d %s %d %s %d %s", static_cast<int64_t>(p.Param_id),
                                   p.Param_name, p.Param_value_int, p.Param_value_string,
                                   p.Param_value_int_stored, p.Param_value_string_stored));
  for (const auto& [id, l] : dm.dm_SYSLOGINS.login_id_map)
    lines.push_back(quarn::Sprintf("L %d %s %s %s %s %t %s %d", id, l->Lg_name, l->Lg_password_hash,
                                   l->Lg_default_database, l->Lg_default_language,
                                   l->Lg_disabled_flag, dict::format_time(l->Lg_create_date),
                                   l->Lg_system_flag));
  for (const auto& [n, l] : dm.dm_SYSLOGINS.name_map)
    lines.push_back(quarn::Sprintf("LN %s %d", n, l->Lg_login_id));
  for (const auto& [id, d] : dm.dm_SYSDATABASES.dbid_map)
    lines.push_back(quarn::Sprintf("D %d %s %s %d %d %d %d", id, d->Db_name,
                                   dict::format_time(d->Db_create_date),
                                   static_cast<int64_t>(d->Db_status), static_cast<int64_t>(d->Db_mode),
                                   static_cast<int64_t>(d->Db_access), d->Db_system_flag));
  for (const auto& [n, d] : dm.dm_SYSDATABASES.name_map)
    lines.push_back(quarn::Sprintf("DN %s %d", n, d->Db_dbid));
  for (const auto& [k, s] : dm.dm_SYSSCHEMAS.schid_map)
    lines.push_back(quarn::Sprintf("S %d %d %s", k.Sch_dbid, k.Sch_schid, s->Sch_name));
  for (const auto& [k, s] : dm.dm_SYSSCHEMAS.name_map)
    lines.push_back(quarn::Sprintf("SN %d %s %d", k.Sch_dbid, k.Sch_name, s->Sch_schid));
  for (const auto& [id, p] : dm.dm_SYSPRINCIPALS.palid_map) {
    std::vector<int64_t> roles;
    for (auto* r : p->Pal_member_of) roles.push_back(r->Pal_palid);
    std::sort(roles.begin(), roles.end());
    std::string rs;
    for (int64_t r : roles) rs += " " + std::to_string(r);
    lines.push_back(quarn::Sprintf("U %d %d %s %d %s %s %d %d [%s]", id, p->Pal_dbid, p->Pal_name,
                                   static_cast<int64_t>(p->Pal_type),
                                   dict::format_time(p->Pal_create_date), p->Pal_default_schema_name,
                                   p->Pal_login_id, p->Pal_system_flag, rs));
  }
  for (const auto& [k, p] : dm.dm_SYSPRINCIPALS.name_map)
    lines.push_back(quarn::Sprintf("UN %d %s %d", k.Pal_dbid, k.Pal_name, p->Pal_palid));
  for (const auto& [k, v] : dm.dm_map_login_dbid_user)
    lines.push_back(quarn::Sprintf("M %d %d %d", k.login_id, k.dbid, v));
  for (const auto& [k, v] : dm.dm_SYSPERMISSIONS.key_map)
    lines.push_back(quarn::Sprintf("G %d %d %d %d", k.Objid, k.Palid, static_cast<int64_t>(v.Pm_grant),
                                   static_cast<int64_t>(v.Pm_deny)));
  for (const auto& [id, g] : dm.dm_SYSTABLES.gtblid_map)
    lines.push_back(quarn::Sprintf("T %d %d %d %s %d idx=%d", id, g->Gdbid, g->Gschid, g->Gtable_name,
                                   static_cast<int64_t>(g->Base ? g->Base->Td_status : 9),
                                   static_cast<int64_t>(g->Indexmap.size())));
  lines.push_back(quarn::Sprintf("NEXT %d %d %d %d %d", dm.dm_SYSLOGINS.login_id_nextval,
                                 dm.dm_SYSDATABASES.dbid_nextval, dm.dm_SYSSCHEMAS.schid_nextval,
                                 dm.dm_SYSPRINCIPALS.palid_nextval, dm.dm_SYSTABLES.objid_nextval));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

inline const char* SA_PASSWORD = "plumwire";

// The instance directory for one test.
class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [cwd, e] = platform::Working_directory();
    ASSERT_FALSE(e) << e.Text();
    old_cwd_ = cwd;
    auto [dir, te] = platform::Make_temp_directory("/tmp/dict_test_");
    ASSERT_FALSE(te) << te.Text();
    dir_ = dir;
    ASSERT_FALSE(platform::Change_directory(dir_));
    for (const char* d : {"data", "index"}) ASSERT_FALSE(platform::Make_directory(d, 0700));
  }
  void TearDown() override {
    // Whatever a test did to the catalogue, its maps must still agree;
    // a disagreement stops the process here, at the test that made it.
    // (Tests that damage the maps on purpose say so.)
    if (dm_ && !dm_->dm_locked && !Maps_damaged_on_purpose) dm_->Check_dictionary_maps();
    dm_.reset();
    ASSERT_FALSE(platform::Change_directory(old_cwd_));
    ASSERT_FALSE(platform::Remove_all(dir_));
  }

  // A new store with sa's password set, as installation leaves it before
  // trashdb exists.
  void Create_store() {
    // The script commits statement by statement, each a sync to disk: it
    // runs once per test executable, and each test copies its result.
    static const std::string image = [] {
      auto [tmp, e] = platform::Make_temp_directory("/tmp/dict_test_image_");
      EXPECT_FALSE(e);
      auto [cwd, ce] = platform::Working_directory();
      EXPECT_FALSE(platform::Change_directory(tmp));
      dict::Create_master_db();
      auto [bytes, re] = platform::Read_whole_file("master.db");
      EXPECT_FALSE(re);
      EXPECT_FALSE(platform::Change_directory(cwd));
      EXPECT_FALSE(platform::Remove_all(tmp));
      return bytes;
    }();
    ASSERT_FALSE(platform::Write_whole_file("master.db", image, 0600));
    auto [hash, err] = hashing::Generate_hash_from_password(SA_PASSWORD);
    ASSERT_EQ(err, nullptr);
    Raw_db raw;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw.Db(), "UPDATE syslogins SET login_password_hash=$h WHERE login_id=1000",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  // Opens and loads a new catalogue over the store; the previous one is
  // closed first.
  dict::Dictionary_manager& Load() {
    dm_.reset();
    dm_ = std::make_unique<dict::Dictionary_manager>();
    dm_->Open();
    dm_->Load_dict_from_master_db();
    return *dm_;
  }

  // Store with trashdb as installation makes it, loaded.
  dict::Dictionary_manager& Installed() {
    Create_store();
    auto& dm = Load();
    EXPECT_EQ(dm.Add_sysdatabase(Sa_ctx(), "trashdb"), nullptr);
    EXPECT_EQ(dm.Change_trashdb_to_read_only_at_install(Sa_ctx()), nullptr);
    return dm;
  }

  // The catalogue in memory agrees with a fresh load of its store.
  void Expect_memory_matches_store() {
    const std::string mem = Snapshot(*dm_);
    dict::Dictionary_manager fresh;
    fresh.Open();
    fresh.Load_dict_from_master_db();
    EXPECT_EQ(mem, Snapshot(fresh));
  }

  // The same, the id sequences aside: ids taken by objects since removed
  // are not given again while the server runs, but a new start begins
  // after the highest id stored.
  void Expect_store_agrees() {
    auto strip = [](const std::string& snap) {
      std::string out;
      size_t pos = 0;
      while (pos < snap.size()) {
        size_t nl = snap.find('\n', pos);
        std::string line = snap.substr(pos, nl - pos);
        if (line.rfind("NEXT", 0) != 0) out += line + "\n";
        pos = nl + 1;
      }
      return out;
    };
    dict::Dictionary_manager fresh;
    fresh.Open();
    fresh.Load_dict_from_master_db();
    EXPECT_EQ(strip(Snapshot(*dm_)), strip(Snapshot(fresh)));
  }

  std::unique_ptr<dict::Dictionary_manager> dm_;
  bool Maps_damaged_on_purpose = false;
  std::string dir_;
  std::string old_cwd_;
};

}  // namespace dict_test

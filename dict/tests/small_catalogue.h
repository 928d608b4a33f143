// A small instance for the logins, users, roles and permissions tests:
// trashdb 100, sales 101, hr 102; the table sales.dbo.orders (7000004)
// and hr.dbo.staff (7000010); logins alice 1001, bob 1002, carol 1003,
// all made by CREATE LOGIN.  Principal ids: trashdb 30000/30001, sales
// dbo 30002 and public 30003, hr dbo 30004 and public 30005.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dict/tests/fixture.h"

namespace dict_test {

inline constexpr int64_t ORDERS = 7000004;
inline constexpr int64_t STAFF = 7000010;

inline void Expect_err(const quarn::Err& e, quarn::Message_id_t id, const std::string& text,
                       quarn::Severity_id_t sev = quarn::ERROR_BATCH_ABORT) {
  ASSERT_NE(e, nullptr) << "expected " << text;
  EXPECT_EQ(e->Message_id, id) << e->Error_short();
  EXPECT_EQ(e->Category_id, quarn::ERROR_DICT);
  EXPECT_EQ(e->Severity_id, sev) << e->Error_short();
  EXPECT_EQ(e->Error_short(), text);
}

// One refused statement of a check-order table: the operation, then the
// error that must win.
struct Refusal {
  const char* what;
  std::function<quarn::Err()> op;
  quarn::Message_id_t id;
  const char* text;
  quarn::Severity_id_t sev = quarn::ERROR_BATCH_ABORT;
};

class Small_catalogue : public Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    dict::Dictionary_manager& dm = Installed();
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "hr"), nullptr);
    dm_.reset();
    {
      Raw_db raw;
      for (auto [id, dbid, name] : {std::tuple{ORDERS, 101, "orders"}, std::tuple{STAFF, 102, "staff"}})
        raw.Exec(quarn::Sprintf(
            "INSERT INTO sysgtabledefs VALUES(%d, %d, 0, '%s', '%s', 0, 0, '2020-01-01 00:00:00');"
            "INSERT INTO syscoldefs VALUES(%d, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, "
            "NULL, NULL);"
            "INSERT INTO systabledefs VALUES(%d, %d, 0, %d, 'sysidx$0', 'sysidx$0', 'BASE', "
            "'IDX', NULL, '0', NULL, 1, 'TD_STATUS_VALID');",
            id, static_cast<int64_t>(dbid), name, name, id, id, static_cast<int64_t>(dbid), id));
    }
    dict::Dictionary_manager& back = Load();
    for (const char* name : {"alice", "bob", "carol"})
      ASSERT_EQ(back.Add_syslogin(Sa_ctx(), name, Params(name)), nullptr);
  }

  dict::Dictionary_manager& dm() { return *dm_; }

  static dict::Login_params Params(const std::string& name, const std::string& db = "sales") {
    dict::Login_params p;
    p.Lgp_name = name;
    p.Lgp_password_hash = Hash_of(name + "pw");
    p.Lgp_default_database = db;
    p.Lgp_default_language = "fr-fr";
    return p;
  }
  static std::string Hash_of(const std::string& password) {
    auto [h, err] = hashing::Generate_hash_from_password(password);
    EXPECT_EQ(err, nullptr);
    return h;
  }

  // Runs every refusal in turn and checks that none of them changed
  // memory or the store, nor left the lock or a transaction behind.
  void Expect_refusals(const std::vector<Refusal>& cases) {
    const std::string before = Snapshot(dm());
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.what);
      Expect_err(c.op(), c.id, c.text, c.sev);
      EXPECT_FALSE(dm().dm_locked);
      EXPECT_EQ(dm().dm_tran_status, dict::DICT_TRAN_NONE);
    }
    EXPECT_EQ(Snapshot(dm()), before);
    Expect_memory_matches_store();
  }

  // The principal id of a name in a database (asserts it exists).
  int64_t Palid(int64_t dbid, const std::string& name) {
    return dm().dm_SYSPRINCIPALS.name_map.at({dbid, name})->Pal_palid;
  }
};

inline quarn::Object_qname_t Qname(const char* db, const char* schema, const char* table) {
  return quarn::Object_qname_t{db, schema, table, table};
}

}  // namespace dict_test

// Stops between the phases of the two-phase operations, and the next
// start-up: journal replay, then the clean-up of half-done objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "dict/tests/fake_wcache.h"
#include "dict/tests/fixture.h"
#include "quarn/paths.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;
using quarn::Object_qname_t;
using ::testing::ElementsAreArray;

class Startup : public Instance {
 public:
  void SetUp() override {
    Instance::SetUp();
    Install_fake_wcache_ops();
    quarn::Fill_index_with_records.Set(&Fake_fill);
    Fill_result() = nullptr;
    ASSERT_FALSE(platform::Make_directory("journals", 0700));
    session_.Ctx_login_id = dict::SA_LOGIN_ID;
    session_.Ctx_wcache = std::make_shared<Fake_wcache>();
  }
  void TearDown() override {
    quarn::Set_log_output(nullptr);
    Instance::TearDown();
  }
  quarn::Context& Session() {
    session_.Ctx_wcache = std::make_shared<Fake_wcache>();
    return session_;
  }

  Fake_wcache& Wc(quarn::Context& c) { return static_cast<Fake_wcache&>(*c.Ctx_wcache); }

  // trashdb, d101 and d101.dbo.t (7000000) with the index i (7000001).
  Dictionary_manager& Prepared() {
    Dictionary_manager& dm = Installed();
    EXPECT_EQ(dm.Add_sysdatabase(Sa_ctx(), "d101"), nullptr);
    EXPECT_EQ(dm.Add_systable(Session(), "d101", "dbo", New_table("t")), nullptr);
    EXPECT_EQ(dm.Add_sysindex(Session(), T, "i", "i", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"a"}).second,
              nullptr);
    return dm;
  }

  // Starts a new catalogue over the store, replaying the stand-in journal
  // first; returns the lines logged.
  std::vector<std::string> Restart() {
    std::vector<std::string> lines;
    quarn::Set_log_output([&](std::string_view l) {
      std::string s(l);
      while (!s.empty() && s.back() == '\n') s.pop_back();
      // Without the log's prefix and date ("quarn: 2026/01/02 03:04:05 ").
      if (s.rfind("quarn: ", 0) == 0)
        for (int i = 0; i < 3 && s.find(' ') != std::string::npos; i++) s.erase(0, s.find(' ') + 1);
      lines.push_back(s);
    });
    dm_.reset();
    dm_ = std::make_unique<dict::Dictionary_manager>();
    dm_->Open();
    dm_->Start_catalogue(&Replay_fake_journal);
    quarn::Set_log_output(nullptr);
    return lines;
  }

  // The catalogue holds no half-done object and no stray table file.
  void Expect_consistent() {
    for (const auto& [id, db] : dm_->dm_SYSDATABASES.dbid_map)
      EXPECT_TRUE(db->Db_status != dict::DB_STATUS_BEING_CREATED && db->Db_status != dict::DB_STATUS_BEING_DROPPED);
    std::vector<std::string> expected_files;
    for (const auto& [id, g] : dm_->dm_SYSTABLES.gtblid_map) {
      EXPECT_EQ(g->Base->Td_status, quarn::TD_STATUS_VALID);
      expected_files.push_back(g->Base->Td_file_path);
      for (const auto& [n, td] : g->Indexmap) {
        EXPECT_EQ(td->Td_status, quarn::TD_STATUS_VALID);
        expected_files.push_back(td->Td_file_path);
      }
    }
    std::vector<std::string> files;
    for (const char* top : {"data", "index"}) {
      auto [dbs, e1] = platform::List_directory(top);
      for (const auto& d : dbs) {
        auto [schs, e2] = platform::List_directory(std::string(top) + "/" + d);
        for (const auto& s : schs) {
          auto [fs, e3] = platform::List_directory(std::string(top) + "/" + d + "/" + s);
          for (const auto& f : fs) files.push_back(std::string(top) + "/" + d + "/" + s + "/" + f);
        }
      }
    }
    std::sort(files.begin(), files.end());
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files, expected_files);
    EXPECT_FALSE(quarn::File_exists(FAKE_JOURNAL));
  }

  quarn::Context session_;
  const Object_qname_t T{"d101", "dbo", "t", "t"};
};

// The process ends at the hook point (status 7), as a crash would.
void Stop_at(Dictionary_manager& dm, const std::string& point) {
  dm.dm_test_phase_hook = [point](std::string_view p) {
    if (p == point) {
      quarn::Log_flush();
      platform::Exit_now(7);
    }
  };
}

TEST_F(Startup, Stops_between_phases_are_finished_at_the_next_start) {
  struct Case {
    const char* point;
    std::function<void(Startup&, Dictionary_manager&)> run;
    std::vector<std::string> log;
    std::function<void(Dictionary_manager&)> check;
  };
  const std::vector<Case> cases = {
      {"Add_systable",
       [](Startup& t, Dictionary_manager& dm) { (void)dm.Add_systable(t.Session(), "d101", "dbo", New_table("t2")); },
       {"Try to remove gtabledef \"d101.dbo.t2\" having status TD_STATUS_BEING_CREATED.",
        "Successfully removed gtabledef \"d101.dbo.t2\"."},
       [](Dictionary_manager& dm) {
         EXPECT_EQ(dm.dm_SYSTABLES.gtblid_map.size(), 1u);
         EXPECT_EQ(dm.dm_SYSTABLES.objid_nextval, 7000003);  // after the highest id stored
       }},
      {"Remove_systable", [](Startup& t, Dictionary_manager& dm) { (void)dm.Remove_systable(t.Session(), t.T); },
       {"Try to remove gtabledef \"d101.dbo.t\" having status TD_STATUS_BEING_DROPPED.",
        "Successfully removed gtabledef \"d101.dbo.t\"."},
       [](Dictionary_manager& dm) { EXPECT_TRUE(dm.dm_SYSTABLES.gtblid_map.empty()); }},
      {"Add_sysindex",
       [](Startup& t, Dictionary_manager& dm) {
         (void)dm.Add_sysindex(t.Session(), t.T, "j", "j", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"c"});
       },
       {"Try to remove index \"d101.dbo.t.j\" having status TD_STATUS_BEING_CREATED.",
        "Successfully removed index \"d101.dbo.t.j\"."},
       [](Dictionary_manager& dm) {
         auto g = dm.dm_SYSTABLES.gtblid_map.at(7000000);
         EXPECT_EQ(g->Indexmap.size(), 1u);
         EXPECT_TRUE(g->Indexmap.count("i"));
       }},
      {"Remove_sysindex", [](Startup& t, Dictionary_manager& dm) { (void)dm.Remove_sysindex(t.Session(), t.T, "i"); },
       {"Try to remove index \"d101.dbo.t.i\" having status TD_STATUS_BEING_DROPPED.",
        "Successfully removed index \"d101.dbo.t.i\"."},
       [](Dictionary_manager& dm) { EXPECT_TRUE(dm.dm_SYSTABLES.gtblid_map.at(7000000)->Indexmap.empty()); }},
      {"Add_sysdatabase", [](Startup&, Dictionary_manager& dm) { (void)dm.Add_sysdatabase(Sa_ctx(), "d102"); },
       {"Try to remove database \"d102\" having status BEING_CREATED.", "Successfully removed database \"d102\"."},
       [](Dictionary_manager& dm) {
         EXPECT_FALSE(dm.dm_SYSDATABASES.name_map.count("d102"));
         EXPECT_FALSE(quarn::Directory_exists("data/d102"));
         EXPECT_EQ(dm.Add_sysdatabase(Sa_ctx(), "d102"), nullptr);  // the name is free again
       }},
      {"Remove_sysdatabase", [](Startup&, Dictionary_manager& dm) { (void)dm.Remove_sysdatabase(Sa_ctx(), "d101"); },
       {"Try to remove database \"d101\" having status BEING_DROPPED.", "Successfully removed database \"d101\"."},
       [](Dictionary_manager& dm) {
         EXPECT_FALSE(dm.dm_SYSDATABASES.name_map.count("d101"));
         EXPECT_TRUE(dm.dm_SYSTABLES.gtblid_map.empty());
         EXPECT_FALSE(quarn::Directory_exists("data/d101"));
         EXPECT_FALSE(quarn::Directory_exists("index/d101"));
         Raw_db raw;
         EXPECT_EQ(raw.One("SELECT count(*) FROM systabledefs"), "0");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    TearDown();
    SetUp();
    Dictionary_manager& dm = Prepared();
    Stop_at(dm, c.point);
    EXPECT_EXIT(c.run(*this, dm), ::testing::ExitedWithCode(7), "");
    const auto lines = Restart();
    EXPECT_THAT(lines, ElementsAreArray(c.log));
    Expect_consistent();
    c.check(*dm_);
    Expect_store_agrees();
    // A start with nothing left to do logs nothing.
    EXPECT_TRUE(Restart().empty());
  }
}

// A table made by the statement CREATE TABLE stays in the making until its
// batch ends: the store keeps its base row BEING_CREATED under the indexes,
// renames and new key that the batch gives it, so that the table is there
// with all of them or not at all.
TEST_F(Startup, A_table_in_the_making_is_kept_whole_or_removed) {
  const Object_qname_t T2{"d101", "dbo", "t2", "t2"};
  quarn::Context other;  // another session's batch
  other.Ctx_login_id = dict::SA_LOGIN_ID;
  auto end = [](quarn::Context& c, bool whole) {
    return [&c, whole](Dictionary_manager& dm) { dm.End_batch_tables(c, whole); };
  };
  auto rename_then = [&](bool whole) {
    return [&, whole](Dictionary_manager& dm) {
      ASSERT_EQ(dm.Change_systable(Session(), T2, "u2", "u2", "", "", "", dict::ALTER_COLUMN_NULLABILITY_NONE),
                nullptr);
      dm.End_batch_tables(session_, whole);
    };
  };
  struct Case {
    const char* name;
    std::function<void(Dictionary_manager&)> then;  // the rest of the batch; none: the process stopped
    bool in_making;                                 // the table is still in the making then
    const char* kept;                               // the table found after the next start, or ""
  };
  const std::vector<Case> cases = {
      {"the batch ran to its end", end(session_, true), false, "t2"},
      {"the batch failed", end(session_, false), false, ""},
      {"the process stopped before the batch ended", nullptr, true, ""},
      {"another batch ended", end(other, true), true, ""},
      {"another batch ended, then its own",
       [&](Dictionary_manager& dm) {
         dm.End_batch_tables(other, false);
         dm.End_batch_tables(session_, true);
       },
       false, "t2"},
      {"renamed, then the batch ran to its end", rename_then(true), false, "u2"},
      {"renamed, then the batch failed", rename_then(false), false, ""},
      {"dropped by the batch",
       [&](Dictionary_manager& dm) {
         ASSERT_EQ(dm.Remove_systable(Session(), T2), nullptr);
         dm.End_batch_tables(session_, true);
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Dictionary_manager& dm = Prepared();
    auto g = New_table("t2");
    Add_unique(*g, "u1", "c");
    ASSERT_EQ(dm.Add_systable(Session(), "d101", "dbo", g, dict::Table_made::AT_BATCH_END), nullptr);
    ASSERT_EQ(dm.Add_sysindex(Session(), T2, "j", "j", quarn::TD_UNIQUE, quarn::TD_NONCLUSTERED, {"a"}).second,
              nullptr);
    // Whole in memory, in the making in the store: the base row alone.
    EXPECT_EQ(g->Get_any_invalid_Tabledef(), nullptr);
    {
      Raw_db raw;
      EXPECT_THAT(raw.Rows("SELECT tbl_tblid, tbl_status FROM systabledefs WHERE tbl_base_gtblid = 7000002 "
                           "ORDER BY tbl_tblid"),
                  ElementsAreArray({"7000002|0", "7000003|1", "7000004|1"}));
    }
    if (c.then) c.then(*dm_);
    if (HasFatalFailure()) return;
    dm_->Check_dictionary_maps();
    EXPECT_EQ(dm_->dm_SYSTABLES.in_making.size(), c.in_making ? 1u : 0u);
    EXPECT_EQ(dm_->dm_in_making_owners.size(), c.in_making ? 1u : 0u);
    if (!c.in_making) Expect_store_agrees();
    const auto lines = Restart();
    if (c.in_making)
      EXPECT_THAT(lines, ElementsAreArray({"Try to remove gtabledef \"d101.dbo.t2\" having status "
                                           "TD_STATUS_BEING_CREATED.",
                                           "Successfully removed gtabledef \"d101.dbo.t2\"."}));
    else
      EXPECT_TRUE(lines.empty());
    Expect_consistent();
    for (const char* name : {"t2", "u2"}) {
      auto it = dm_->dm_SYSTABLES.name_map.find({101, 0, name});
      const bool found = it != dm_->dm_SYSTABLES.name_map.end();
      EXPECT_EQ(found, std::string_view(c.kept) == name) << name;
      if (found) {
        EXPECT_EQ(it->second->Gtblid, 7000002);
        EXPECT_EQ(it->second->Indexmap.size(), 2u);
      }
    }
    EXPECT_TRUE(dm_->dm_SYSTABLES.name_map.count({101, 0, "t"}));  // what it did not make stays
    EXPECT_TRUE(Restart().empty());
  }
}

// A new clustered key re-writes the table's rows: a table in the making
// stays so, and goes at the next start with its new key.
TEST_F(Startup, A_table_in_the_making_rekeyed_stays_in_the_making) {
  const Object_qname_t T2{"d101", "dbo", "t2", "t2"};
  Dictionary_manager& dm = Prepared();
  ASSERT_EQ(dm.Add_systable(Session(), "d101", "dbo", New_table("t2"), dict::Table_made::AT_BATCH_END), nullptr);
  auto [rekeyed, err] = dm.Add_sysindex(Session(), T2, "ck", "ck", quarn::TD_UNIQUE, quarn::TD_CLUSTERED, {"a"});
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(rekeyed, nullptr);
  ASSERT_EQ(dm.Rekey_systable(Session(), T2, rekeyed), nullptr);
  {
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT tbl_status FROM systabledefs WHERE tbl_tblid = 7000002"), "0");
    EXPECT_EQ(raw.One("SELECT tbl_index_name FROM systabledefs WHERE tbl_tblid = 7000002"), "ck");
  }
  EXPECT_THAT(Restart(), ElementsAreArray({"Try to remove gtabledef \"d101.dbo.t2\" having status "
                                           "TD_STATUS_BEING_CREATED.",
                                           "Successfully removed gtabledef \"d101.dbo.t2\"."}));
  Expect_consistent();
  EXPECT_EQ(dm_->dm_SYSTABLES.gtblid_map.size(), 1u);
}

// A stop inside the first write-cache COMMIT of CREATE TABLE leaves a ready
// journal naming the new files.  The replay runs before the clean-up, so it
// finds them; the clean-up then removes the table, and the server starts.
TEST_F(Startup, Journal_replayed_before_the_clean_up_removes_the_files) {
  Dictionary_manager& dm = Prepared();
  quarn::Context& s = Session();
  Wc(s).stop_inside_commit = true;
  EXPECT_EXIT((void)dm.Add_systable(s, "d101", "dbo", New_table("t2")), ::testing::ExitedWithCode(9), "");
  ASSERT_TRUE(quarn::File_exists(FAKE_JOURNAL));
  ASSERT_TRUE(quarn::File_exists("data/d101/s0/t7000002"));

  const auto lines = Restart();
  EXPECT_THAT(lines, ElementsAreArray({"Try to remove gtabledef \"d101.dbo.t2\" having status TD_STATUS_BEING_CREATED.",
                                       "Successfully removed gtabledef \"d101.dbo.t2\"."}));
  Expect_consistent();
  EXPECT_TRUE(Restart().empty());
}

// The opposite order could never start again: the replay would find the
// file removed, and every later start the same.
TEST_F(Startup, Clean_up_before_the_replay_would_stop_every_start) {
  Dictionary_manager& dm = Prepared();
  quarn::Context& s = Session();
  Wc(s).stop_inside_commit = true;
  EXPECT_EXIT((void)dm.Add_systable(s, "d101", "dbo", New_table("t2")), ::testing::ExitedWithCode(9), "");
  EXPECT_DEATH(
      {
        dict::Dictionary_manager wrong;
        wrong.Open();
        wrong.Load_dict_from_master_db();
        wrong.Remove_leftovers();
        Replay_fake_journal();
      },
      "t7000002");
  EXPECT_TRUE(quarn::File_exists(FAKE_JOURNAL));
  EXPECT_FALSE(quarn::File_exists("data/d101/s0/t7000002"));
}

TEST_F(Startup, Corrupted_objects_are_reported_and_kept) {
  Dictionary_manager& dm = Prepared();
  ASSERT_EQ(dm.Add_systable(Session(), "d101", "dbo", New_table("u")), nullptr);
  ASSERT_EQ(dm.Add_sysindex(Session(), {"d101", "dbo", "u", "u"}, "k", "k", quarn::TD_UNIQUE,
                            quarn::TD_NONCLUSTERED, {"a"})
                .second,
            nullptr);
  {
    Raw_db raw;
    raw.Exec("UPDATE systabledefs SET tbl_status=3 WHERE tbl_tblid IN (7000000, 7000001, 7000003)");
    raw.Exec("UPDATE systabledefs SET tbl_status=0 WHERE tbl_tblid=7000001");  // half-created index of t
  }
  auto lines = Restart();
  std::sort(lines.begin(), lines.end());
  EXPECT_THAT(lines, ElementsAreArray({"Corrupted index found: \"d101.dbo.u.k\"",
                                       "Corrupted table found: \"d101.dbo.t\"",
                                       "Successfully removed index \"d101.dbo.t.i\".",
                                       "Try to remove index \"d101.dbo.t.i\" having status TD_STATUS_BEING_CREATED."}));
  EXPECT_EQ(dm_->dm_SYSTABLES.gtblid_map.size(), 2u);
}

}  // namespace
}  // namespace dict_test

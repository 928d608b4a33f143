// Instance initialisation into an empty directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "dict/tests/fixture.h"
#include "platform/process.h"
#include "quarn/log.h"
#include "quarn/paths.h"

namespace dict_test {
namespace {

// Runs the instance installation in an empty directory and checks what it leaves behind: directory
// entries and modes, the rows of master.db, the log text and sa's password. The fixture supplies
// the directory, and Run captures the log and keeps the installing catalogue in dm_. The tests
// then read the store through Raw_db or reopen it with Load. A refusal ends the process, so
// refusals run in a child process and are judged by exit status and error text.
class Install : public Instance {
 protected:
  // The base fixture has already made data and index in its own directory, and installation
  // accepts only an empty one, so a subdirectory is made and entered. The base TearDown removes it
  // with the rest of the tree.
  void SetUp() override {
    Instance::SetUp();
    ASSERT_FALSE(platform::Make_directory("inst", 0700));
    ASSERT_FALSE(platform::Change_directory("inst"));
  }
  // The log sink and the environment belong to the whole process: left as they are, a later test
  // would run with this one's password.
  void TearDown() override {
    quarn::Set_log_output(nullptr);
    unsetenv(dict::SA_PASSWORD_ENV);
    Instance::TearDown();
  }
  // Runs the installation, returning what it logged.
  std::string Run(const std::string& listener = "") {
    std::string log;
    // The sink refers to the local string, so it has to be taken off again before Run returns.
    quarn::Set_log_output([&](std::string_view l) { log += l; });
    dm_ = std::make_unique<dict::Dictionary_manager>();
    dict::Install_master_db(*dm_, "inst", "en_ci_as", "en_us", listener);
    quarn::Set_log_output(nullptr);
    return log;
  }
};

TEST_F(Install, Fresh_instance_layout_rows_and_password) {
  setenv(dict::SA_PASSWORD_ENV, "Quite-Secret-42", 1);
  const std::string log = Run();
  EXPECT_THAT(log, ::testing::HasSubstr("server_default_collation: en_ci_as"));
  EXPECT_THAT(log, ::testing::HasSubstr("server_default_language : en-us"));
  EXPECT_THAT(log, ::testing::HasSubstr("The instance directory has been successfully initialized."));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Quite-Secret-42")));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("default initial password")));

  auto [entries, err] = platform::List_directory(".");
  ASSERT_FALSE(err);
  // ElementsAre wants exactly these names in this order, so a leftover temporary file fails here
  // too.
  EXPECT_THAT(entries, ::testing::ElementsAre("bulkdir", "data", "dumpdir", "index", "journals", "listener_address.cfg",
                                              "logging", "master.db", "tempdir", "version"));
  EXPECT_EQ(platform::Read_whole_file("version").first, "0.7.1\n");
  EXPECT_EQ(platform::Read_whole_file("listener_address.cfg").first, std::string(dict::DEFAULT_LISTENER_ADDRESS) + "\n");
  EXPECT_TRUE(quarn::Directory_exists("data/d100/s0"));
  EXPECT_TRUE(quarn::Directory_exists("index/d100/s0"));
  // Private to the server; bulkdir and dumpdir may be shared with the group.
  EXPECT_EQ(platform::Stat_mode("master.db").first, 0600u);
  EXPECT_EQ(platform::Stat_mode("data").first, 0700u);
  EXPECT_EQ(platform::Stat_mode("tempdir").first, 0700u);
  // The mask drops the group bits: 0770 & 0707 gives 0700 and passes, while 0775 gives 0705 and
  // fails.
  EXPECT_EQ(platform::Stat_mode("bulkdir").first & 0707u, 0700u);

  {
    Raw_db raw;
    EXPECT_EQ(raw.One("SELECT db_dbid, db_name, db_status_text, db_mode_text, db_access_text, db_system_flag "
                      "FROM sysdatabases"),
              "100|trashdb|ONLINE|READ_ONLY|MULTI_USER|1");
    EXPECT_EQ(raw.Rows("SELECT pal_palid, pal_name, pal_type, pal_login_id, pal_system_flag FROM sysprincipals "
                       "ORDER BY pal_palid"),
              (std::vector<std::string>{"30000|dbo|0|1000|1", "30001|public|1|NULL|2"}));
    EXPECT_EQ(raw.One("SELECT login_name, login_default_language FROM syslogins"), "sa|en-us");
    auto [host, ok] = platform::Host_name();
    EXPECT_EQ(raw.One("SELECT param_value_string FROM sysparameters WHERE param_id=1"),
              (ok ? host : std::string("unknown_hostname")) + "/inst");
    EXPECT_EQ(raw.Rows("SELECT param_value_string FROM sysparameters WHERE param_id IN (0, 5) ORDER BY param_id"),
              (std::vector<std::string>{"en_ci_as", "en-us"}));
  }
  // Load closes the installing catalogue and reads master.db again, so the logins below test the
  // stored hash and not the installer's memory.
  dict::Dictionary_manager& dm = Load();
  EXPECT_EQ(dm.Authenticate_login("sa", "Quite-Secret-42").second, nullptr);
  EXPECT_NE(dm.Authenticate_login("sa", dict::DEFAULT_SA_PASSWORD).second, nullptr);
  EXPECT_EQ(dm.dm_SYSDATABASES.name_map.at("trashdb")->Db_mode, dict::DB_MODE_READ_ONLY);
}

TEST_F(Install, Default_password_warns_and_listener_is_kept) {
  // The variable may be set in the environment the tests were started from.
  unsetenv(dict::SA_PASSWORD_ENV);
  const std::string log = Run("0.0.0.0:9000");
  EXPECT_THAT(log, ::testing::HasSubstr("QUARN_SA_PASSWORD is not set"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(dict::DEFAULT_SA_PASSWORD)));
  EXPECT_EQ(platform::Read_whole_file("listener_address.cfg").first, "0.0.0.0:9000\n");
  dict::Dictionary_manager& dm = Load();
  EXPECT_EQ(dm.Authenticate_login("sa", dict::DEFAULT_SA_PASSWORD).second, nullptr);
}

// EXPECT_EXIT runs its block in a child process, but on the same directory: whatever a child
// created before refusing would still be there for the parent's listing further down.
TEST_F(Install, Refuses_a_directory_that_is_not_empty_or_bad_options) {
  ASSERT_FALSE(platform::Make_directory("x", 0700));  // even an empty subdirectory
  EXPECT_EXIT(
      {
        dict::Dictionary_manager dm;
        dict::Install_master_db(dm, "inst", "en_ci_ai", "en-us", "");
      },
      ::testing::ExitedWithCode(1), "ERROR: Cannot create master\\.db, because directory is not empty\\.");
  // With the directory empty again, only the bad option can cause the next refusals.
  ASSERT_FALSE(platform::Remove_entry("x"));
  EXPECT_EXIT(
      {
        dict::Dictionary_manager dm;
        dict::Install_master_db(dm, "inst", "en_xx", "en-us", "");
      },
      ::testing::ExitedWithCode(1), "server_default_collation en_xx is not supported or invalid");
  EXPECT_EXIT(
      {
        dict::Dictionary_manager dm;
        dict::Install_master_db(dm, "inst", "en_ci_ai", "klingon", "");
      },
      ::testing::ExitedWithCode(1), "server_default_language klingon is not supported or invalid");
  EXPECT_TRUE(platform::List_directory(".").first.empty());  // nothing was created

  // A second installation into the now initialised directory.
  Run();
  // The options are valid here, so the files left by Run are the only ground for refusing.
  EXPECT_EXIT(
      {
        dict::Dictionary_manager dm;
        dict::Install_master_db(dm, "inst", "en_ci_ai", "en-us", "");
      },
      ::testing::ExitedWithCode(1), "ERROR: Cannot create master\\.db, because directory is not empty\\.");
}

}  // namespace
}  // namespace dict_test

// The rule for a server run as root: a file that a statement names must lie
// in the instance's own bulkdir or dumpdir, or beneath them, whatever the
// parameters say; the reserved directories are refused first, the rule for
// logins other than sa after it.  (Through the real server, run as root and
// as another account: quarn_server/tests/server_files_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "dict/dict.h"
#include "platform/files.h"
#include "stmt/file_paths.h"
#include "stmt/tests/batch_fixture.h"

namespace {

constexpr int64_t OTHER_LOGIN = 5000;  // any login but sa

// Confined for the test's length, as a server run as root is.
class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    stmt_test::Batch_session s;  // the instance, loaded
    inst_ = stmt_test::Batch_instance::Get().Dir;
    auto [d, err] = platform::Make_temp_directory("/tmp/quarn_confined_");
    ASSERT_FALSE(err);
    outside_ = d;
    for (const char* dir : {"bulkdir/csub", "dumpdir/csub", "other"}) {
      (void)platform::Remove_all(inst_ + "/" + dir);
      ASSERT_FALSE(platform::Make_directory(inst_ + "/" + dir, 0700));
    }
    (void)platform::Remove_entry(inst_ + "/bulkdir/c_out");
    ASSERT_FALSE(platform::Make_symlink(outside_, inst_ + "/bulkdir/c_out"));
    stmt::Set_files_confined_to_instance(true);
  }
  void TearDown() override {
    stmt::Set_files_confined_to_instance(false);
    bulk_dir() = "bulkdir";
    for (const char* dir : {"bulkdir/csub", "dumpdir/csub", "other", "bulkdir/c_out"})
      (void)platform::Remove_all(inst_ + "/" + dir);
    (void)platform::Remove_all(outside_);
  }
  static std::string& bulk_dir() {
    return dict::MASTER.dm_SYSPARAMETERS.param_array[dict::PARAM_SERVER_BULK_DIR].Param_value_string;
  }
  std::string inst_, outside_;
};

TEST_F(Confined, Only_the_instance_bulk_and_dump_directories_are_reached) {
  const std::string root_text = "1518 Path error: run as root, outside bulkdir and dumpdir. File \"";
  const std::string way_out =
      "\". Run the server as an unprivileged account (quarnctl -account, or an instance directory owned by that "
      "account) to reach it.";
  struct Case {
    std::string bulk_dir;  // the parameter server_bulk_dir
    std::string name;
    stmt::File_area area;
    int64_t login;
    std::string outcome;  // a prefix of "<number> <text>"; "" when resolved
  } cases[] = {
      {"bulkdir", "f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, ""},
      {"bulkdir", "csub/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, ""},
      {"bulkdir", "nodir/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, ""},  // opening says it is missing
      {"bulkdir", inst_ + "/bulkdir/f.txt", stmt::File_area::BULK, OTHER_LOGIN, ""},
      // Either directory, for every statement sa runs.
      {"bulkdir", inst_ + "/dumpdir/csub/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, ""},
      {"bulkdir", "../bulkdir/f.txt", stmt::File_area::DUMP, dict::SA_LOGIN_ID, ""},
      // Anywhere else, however the name gets there.
      {"bulkdir", outside_ + "/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, root_text + outside_},
      {"bulkdir", outside_ + "/nodir/f.txt", stmt::File_area::DUMP, dict::SA_LOGIN_ID, root_text + outside_},
      {"bulkdir", "c_out/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, root_text + "bulkdir/c_out/f.txt"},
      {"bulkdir", "../other/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, root_text + "other/f.txt"},
      {"bulkdir", "/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, root_text + "/f.txt"},
      // The reserved directories first, as before.
      {"bulkdir", "../master.db", stmt::File_area::BULK, dict::SA_LOGIN_ID, "1517 "},
      {"bulkdir", "../data/f", stmt::File_area::DUMP, dict::SA_LOGIN_ID, "1517 "},
      // The rule for other logins after it.
      {"bulkdir", outside_ + "/f.txt", stmt::File_area::BULK, OTHER_LOGIN, root_text},
      {"bulkdir", "../dumpdir/f.txt", stmt::File_area::BULK, OTHER_LOGIN,
       "1518 Path error: outside the bulk directory, sa only: "},
      // A parameter names the directory of relative names, not what is
      // reached: pointed out of the instance, nothing there is.
      {outside_, "f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, root_text + outside_},
      {outside_, inst_ + "/bulkdir/f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, ""},
      {"bulkdir/csub", "f.txt", stmt::File_area::BULK, OTHER_LOGIN, ""},
      {inst_ + "/dumpdir/csub", "f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, ""},
      {"", "f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, "1472 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bulk_dir + " " + c.name);
    bulk_dir() = c.bulk_dir;
    auto [f, err] = stmt::Resolve_user_file(c.name, c.area, c.login, stmt::File_use::WRITE);
    const std::string got = err ? std::to_string(err->Message_id) + " " + err->Error_short() : "";
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
    if (c.outcome.empty()) {
      EXPECT_EQ(got, "");
    }
    if (c.outcome.rfind(root_text, 0) == 0 && got.size() > way_out.size()) {
      // The path whole, then the way out.
      EXPECT_EQ(got.substr(got.size() - way_out.size()), way_out) << got;
    }
  }
}

// At start-up, only temporaries in the instance's directories are swept:
// a parameter pointed elsewhere leads to nothing that was written.
TEST_F(Confined, Start_up_sweeps_only_the_instance_directories) {
  const std::string stale = "/.quarn-tmp-0123456789abcdef";
  for (const std::string& d : {outside_, inst_ + "/bulkdir/csub"})
    ASSERT_FALSE(platform::Write_whole_file(d + stale, "left\n", 0600));
  for (const std::string& dir : {outside_, inst_ + "/bulkdir/csub"}) {
    bulk_dir() = dir;
    stmt::Remove_stale_file_temporaries();
  }
  EXPECT_EQ(platform::Stat_kind(outside_ + stale, false).first, platform::File_kind::REGULAR);
  EXPECT_EQ(platform::Stat_kind(inst_ + "/bulkdir/csub" + stale, false).first, platform::File_kind::NOT_FOUND);
  stmt::Set_files_confined_to_instance(false);
  bulk_dir() = outside_;
  stmt::Remove_stale_file_temporaries();
  EXPECT_EQ(platform::Stat_kind(outside_ + stale, false).first, platform::File_kind::NOT_FOUND);
}

}  // namespace

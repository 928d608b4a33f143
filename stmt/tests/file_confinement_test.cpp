// The rule for a server run as root: a file that a statement names must lie
// in the directories that stand at the instance's own bulkdir or dumpdir,
// or beneath them, whatever the parameters say, and a file read there must
// have no other name; the reserved directories are refused first, then
// the rule for logins other than sa.  (Through the real server, run as root and
// as another account: quarn_server/tests/server_files_test.cpp.)
#include <gtest/gtest.h>

#include <unistd.h>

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
      // Another login is told its own rule: the root text's way out is
      // not one for it.
      // (The argument is cut at 50 bytes: the rule comes first.)
      {"bulkdir", outside_ + "/f.txt", stmt::File_area::BULK, OTHER_LOGIN,
       "1518 Path error: outside the bulk directory, sa only: /tmp/quarn_co..."},
      {"bulkdir", "c_out/f.txt", stmt::File_area::BULK, OTHER_LOGIN,
       "1518 Path error: outside the bulk directory, sa only: bulkdir/c_out..."},
      {"bulkdir", outside_ + "/f.txt", stmt::File_area::DUMP, OTHER_LOGIN,
       "1518 Path error: outside the dump directory, sa only: /tmp/quarn_co..."},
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

// bulkdir, dumpdir and the directory a parameter names in them, replaced
// by a link (to a directory outside or inside the instance) or by another
// file: every statement's resolution is refused with what stands there,
// for a file to read and to write, by any name that leads through it;
// the directory put back, all resolve again.
TEST_F(Confined, An_area_replaced_by_a_link_or_a_file_is_refused) {
  ASSERT_FALSE(platform::Write_whole_file(outside_ + "/f.txt", "stand-in\n", 0640));
  ASSERT_FALSE(platform::Make_directory(inst_ + "/bulkdir/csub/inner", 0700));
  // Absolute names as the instance directory is reached (the working
  // directory's own path).
  const std::string inst = platform::Canonical_path(inst_).first;
  const std::string rule =
      " is a %s, not a directory: a server run as root takes bulkdir, dumpdir and the directories that "
      "server_bulk_dir and server_dump_dir name in them only as they stand in the instance directory, and "
      "follows no link there. File \"";
  auto text = [&](const std::string& kind, const char* at_in, const std::string& area, const std::string& where,
                  const std::string& file) {
    std::string r = rule;
    r.replace(r.find("%s"), 2, kind);
    return "1518 Path error: " + kind + " " + at_in + " " + area + ", not followed as root. \"" + where + "\"" + r +
           file + "\".";
  };
  struct Case {
    std::string moved;       // the directory taken away, relative to the instance
    std::string put;         // what stands there instead: "link:<target>" or "file"
    std::string bulk_dir;    // the parameter server_bulk_dir
    std::string name;        // as the statement names it
    stmt::File_area area;
    std::string outcome;
  } cases[] = {
      {"bulkdir", "link:" + outside_, "bulkdir", "f.txt", stmt::File_area::BULK,
       text("symbolic link", "at", "bulkdir", "bulkdir", "bulkdir/f.txt")},
      {"bulkdir", "link:" + outside_, "bulkdir", inst + "/bulkdir/f.txt", stmt::File_area::BULK,
       text("symbolic link", "at", "bulkdir", "bulkdir", inst + "/bulkdir/f.txt")},
      {"bulkdir", "link:" + outside_, "bulkdir", "../dumpdir/../bulkdir/x/../f.txt", stmt::File_area::DUMP,
       text("symbolic link", "at", "bulkdir", "bulkdir", "bulkdir/f.txt")},
      // A link to the instance's other area is no area either.
      {"dumpdir", "link:bulkdir", "bulkdir", "../dumpdir/f.txt", stmt::File_area::BULK,
       text("symbolic link", "at", "dumpdir", "dumpdir", "dumpdir/f.txt")},
      {"dumpdir", "file", "bulkdir", inst + "/dumpdir/f.txt", stmt::File_area::DUMP,
       text("regular file", "at", "dumpdir", "dumpdir", inst + "/dumpdir/f.txt")},
      // The parameter's directory in an area, at every element.
      {"bulkdir/csub", "link:" + outside_, "bulkdir/csub", "f.txt", stmt::File_area::BULK,
       text("symbolic link", "in", "bulkdir", "bulkdir/csub", "bulkdir/csub/f.txt")},
      {"bulkdir/csub", "link:inner_real", "bulkdir/csub/inner", "f.txt", stmt::File_area::BULK,
       text("symbolic link", "in", "bulkdir", "bulkdir/csub", "bulkdir/csub/inner/f.txt")},
      {"bulkdir/csub/inner", "file", inst + "/bulkdir/csub/inner", "f.txt", stmt::File_area::BULK,
       text("regular file", "in", "bulkdir", "bulkdir/csub/inner", inst + "/bulkdir/csub/inner/f.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moved + " " + c.put + " " + c.name);
    bulk_dir() = c.bulk_dir;
    const std::string at = inst_ + "/" + c.moved, kept = at + ".real";
    ASSERT_FALSE(platform::Rename(at, kept));
    if (c.put == "file") {
      ASSERT_FALSE(platform::Write_whole_file(at, "not a directory\n"));
    } else {
      const std::string target = c.put.substr(5);
      // A link within bulkdir, to a directory of its own.
      if (target == "inner_real") {
        ASSERT_FALSE(platform::Make_directory(inst_ + "/bulkdir/inner_real", 0700));
      }
      ASSERT_FALSE(platform::Make_symlink(target, at));
    }
    for (stmt::File_use use : {stmt::File_use::READ, stmt::File_use::WRITE}) {
      for (int64_t login : {dict::SA_LOGIN_ID, OTHER_LOGIN}) {
        auto [f, err] = stmt::Resolve_user_file(c.name, c.area, login, use);
        const std::string got = err ? std::to_string(err->Message_id) + " " + err->Error_short() : "";
        if (login == dict::SA_LOGIN_ID || c.name[0] != '/') {
          EXPECT_EQ(got, c.outcome) << "login " << login;
        } else {
          EXPECT_NE(got, "") << "login " << login;
        }
      }
    }
    // Put back, the same name resolves at once.
    ASSERT_FALSE(platform::Remove_all(at));
    (void)platform::Remove_all(inst_ + "/bulkdir/inner_real");
    ASSERT_FALSE(platform::Rename(kept, at));
    auto [f, err] = stmt::Resolve_user_file(c.name, c.area, dict::SA_LOGIN_ID, stmt::File_use::WRITE);
    EXPECT_EQ(err, nullptr) << err->Error_short();
  }
  EXPECT_EQ(platform::Read_whole_file(outside_ + "/f.txt").first, "stand-in\n");
  // Not confined, a link there is the account's own affair, and followed.
  stmt::Set_files_confined_to_instance(false);
  bulk_dir() = "bulkdir/csub";
  ASSERT_FALSE(platform::Rename(inst_ + "/bulkdir/csub", inst_ + "/bulkdir/csub.real"));
  ASSERT_FALSE(platform::Make_symlink(outside_, inst_ + "/bulkdir/csub"));
  auto [f, err] = stmt::Resolve_user_file("f.txt", stmt::File_area::BULK, dict::SA_LOGIN_ID, stmt::File_use::READ);
  EXPECT_EQ(err, nullptr) << err->Error_short();
  ASSERT_FALSE(platform::Remove_entry(inst_ + "/bulkdir/csub"));
  ASSERT_FALSE(platform::Rename(inst_ + "/bulkdir/csub.real", inst_ + "/bulkdir/csub"));
}

// Confined, a file to read with another name is refused on the
// descriptor opened, whether the other name lies outside or beside it; a
// file of one name is read; not confined, both are.
TEST_F(Confined, A_file_of_several_names_is_not_read_as_root) {
  ASSERT_FALSE(platform::Write_whole_file(outside_ + "/shadow", "root:*:19000\n", 0640));
  ASSERT_EQ(::link((outside_ + "/shadow").c_str(), (inst_ + "/bulkdir/csub/hard_shadow").c_str()), 0);
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/dumpdir/csub/own", "own\n"));
  ASSERT_EQ(::link((inst_ + "/dumpdir/csub/own").c_str(), (inst_ + "/dumpdir/csub/own_too").c_str()), 0);
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/bulkdir/csub/plain", "plain\n"));
  struct Case {
    std::string name;
    stmt::File_area area;
    std::string refusal;  // "" when read
  } cases[] = {
      {"csub/hard_shadow", stmt::File_area::BULK,
       "1518 Path error: hard link (2 names), not read as root: bulkdir/csu.... A server run as root reads "
       "no file that has another name: that name may lie anywhere on its file system, outside bulkdir and dumpdir. "
       "File \"bulkdir/csub/hard_shadow\"; copy it to read it."},
      {"csub/own_too", stmt::File_area::DUMP,
       "1518 Path error: hard link (2 names), not read as root: dumpdir/csu.... A ser"},
      {"csub/plain", stmt::File_area::BULK, ""},
  };
  for (bool confined : {true, false}) {
    stmt::Set_files_confined_to_instance(confined);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (confined ? " confined" : " not confined"));
      auto [f, err] = stmt::Resolve_user_file(c.name, c.area, dict::SA_LOGIN_ID, stmt::File_use::READ);
      ASSERT_EQ(err, nullptr) << err->Error_short();
      auto [file, oerr] = stmt::Open_user_file_for_reading(f);
      const quarn::Err refused = stmt::Refused_link_at_name(oerr, f);
      if (!confined || c.refusal.empty()) {
        EXPECT_FALSE(oerr) << oerr.Text();
        EXPECT_TRUE(file.Is_open());
        continue;
      }
      ASSERT_NE(refused, nullptr) << oerr.Text();
      const std::string got = std::to_string(refused->Message_id) + " " + refused->Error_short();
      EXPECT_EQ(got.substr(0, c.refusal.size()), c.refusal);
      EXPECT_FALSE(file.Is_open());
    }
  }
  EXPECT_EQ(platform::Read_whole_file(outside_ + "/shadow").first, "root:*:19000\n");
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

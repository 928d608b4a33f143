#include "quarn/paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/stream.h"
#include "quarn/log.h"
#include "quarn/panic.h"

namespace quarn {
namespace {

TEST(Path_builders, Relative_clean_paths) {
  EXPECT_EQ(Db_path("data", 5), "data/d5");
  EXPECT_EQ(Db_path("./index/", -3), "index/d-3");
  EXPECT_EQ(Schema_path("data", 100, 0), "data/d100/s0");
  EXPECT_EQ(Tabledef_path("data", 5, 1, 7000001), "data/d5/s1/t7000001");
  EXPECT_EQ(Tabledef_path("index", 100, 0, 7000000), "index/d100/s0/i7000000");
  EXPECT_EQ(Tabledef_path("data", INT64_MIN, 0, INT64_MAX),
            "data/d-9223372036854775808/s0/t9223372036854775807");
  EXPECT_EQ(Journal_path("journals", 12), "journals/journal_12.jrnl");
}

TEST(Path_buildersDeathTest, Tabledef_path_of_another_directory) {
  EXPECT_DEATH(Tabledef_path("journals", 1, 2, 3), "impossible");
}

// A scratch instance directory laid out as instance initialisation does,
// made the working directory for the test.
class Instance_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [cwd, err] = platform::Working_directory();
    ASSERT_FALSE(err);
    old_cwd_ = cwd;
    auto [d, derr] = platform::Make_temp_directory("/tmp/quarn_instance_");
    ASSERT_FALSE(derr);
    inst_ = platform::Canonical_path(d).first;
    for (const char* sub : {"data", "index", "journals", "logging", "tempdir", "bulkdir", "dumpdir"})
      ASSERT_FALSE(platform::Make_directory(inst_ + "/" + sub, 0700));
    ASSERT_FALSE(platform::Change_directory(inst_));
  }
  void TearDown() override {
    EXPECT_FALSE(platform::Change_directory(old_cwd_));
    EXPECT_FALSE(platform::Remove_all(inst_));
  }

  // The guard's verdict: "" when allowed, else the refused directory.
  std::string Refused(const std::string& path) {
    Err e = Check_forbidden_file_path(path);
    if (!e) return "";
    EXPECT_EQ(e->Message_id, ERROR_SERVER_DIRECTORY) << e->Error_short();
    EXPECT_EQ(e->Category_id, ERROR_GENERAL);
    EXPECT_EQ(e->Severity_id, ERROR_BATCH_ABORT);
    const std::string prefix = "Invalid path: \"";
    const std::string suffix = "\" directory is reserved for server use.";
    std::string t = e->Error_short();
    EXPECT_EQ(t.rfind(prefix, 0), 0u) << t;
    return t.substr(prefix.size(), t.size() - prefix.size() - suffix.size());
  }

  std::string old_cwd_;
  std::string inst_;
};

TEST_F(Instance_test, Guard_refuses_reserved_directories) {
  EXPECT_EQ(Refused("backup.tgz"), inst_);  // a relative path reports the absolute directory
  EXPECT_EQ(Refused(inst_ + "/master.db"), inst_);
  EXPECT_EQ(Refused("tempdir/x"), inst_ + "/tempdir");
  EXPECT_EQ(Refused("data/d100/s0/t7000000"), inst_ + "/data/d100/s0");
  EXPECT_EQ(Refused("index/x"), inst_ + "/index");
  EXPECT_EQ(Refused("journals/journal_1.jrnl"), inst_ + "/journals");
  EXPECT_EQ(Refused("logging/quarn.log"), inst_ + "/logging");
  EXPECT_EQ(Refused("./bulkdir/../data/x"), inst_ + "/data");
}

TEST_F(Instance_test, Guard_allows_user_directories_and_elsewhere) {
  EXPECT_EQ(Refused("bulkdir/in.csv"), "");
  EXPECT_EQ(Refused("dumpdir/db.sql"), "");
  EXPECT_EQ(Refused(inst_ + "/dumpdir/sub/x.tgz"), "");
  EXPECT_EQ(Refused("other/x"), "");  // another subdirectory of the instance
  EXPECT_EQ(Refused("datax/x"), "");  // a name that merely begins like a reserved one
  EXPECT_EQ(Refused("/var/tmp/x.csv"), "");
}

TEST_F(Instance_test, Guard_sees_through_links) {
  // A link inside dumpdir to data: the path reads as dumpdir, leads to data.
  ASSERT_FALSE(platform::Make_symlink("../data", "dumpdir/link"));
  EXPECT_EQ(Refused("dumpdir/link/d5/s0/t7000001"), inst_ + "/dumpdir/link/d5/s0");
  // A link as the file itself, even one that points at nothing yet.
  ASSERT_FALSE(platform::Make_symlink("../data/d5/s0/t7000002", "dumpdir/evil.tgz"));
  EXPECT_EQ(Refused("dumpdir/evil.tgz"), inst_ + "/dumpdir");
  ASSERT_FALSE(platform::Make_symlink(inst_ + "/master.db", "bulkdir/m.csv"));
  EXPECT_EQ(Refused("bulkdir/m.csv"), inst_ + "/bulkdir");
  // ".." taken after a link goes up from the link's target.
  ASSERT_FALSE(platform::Make_symlink(inst_ + "/tempdir", "bulkdir/t"));
  EXPECT_NE(Refused("bulkdir/t/../journals/x"), "");
  // A link from outside the instance into it.
  auto [outside, err] = platform::Make_temp_directory("/tmp/quarn_outside_");
  ASSERT_FALSE(err);
  ASSERT_FALSE(platform::Make_symlink(inst_ + "/index", outside + "/idx"));
  EXPECT_NE(Refused(outside + "/idx/x"), "");
  EXPECT_FALSE(platform::Remove_all(outside));
  // A link between the user directories is fine.
  ASSERT_FALSE(platform::Make_symlink("../bulkdir", "dumpdir/tobulk"));
  EXPECT_EQ(Refused("dumpdir/tobulk/x.csv"), "");
}

TEST_F(Instance_test, Ordinary_files_are_private) {
  Must_create_ordinary_file("version", "0.7.1\n");
  EXPECT_EQ(Must_read_ordinary_file("version"), "0.7.1\n");
  EXPECT_EQ(platform::Stat_mode("version").first, FILE_MODE_PRIVATE);
  Must_create_ordinary_file("version", "0.7");  // an existing file is replaced
  EXPECT_EQ(Must_read_ordinary_file("version"), "0.7");
  EXPECT_EQ(platform::Stat_mode("version").first, FILE_MODE_PRIVATE);
  EXPECT_TRUE(File_exists("version"));
  EXPECT_FALSE(Directory_exists("version"));
}

// The version file is never truncated in place: the new content goes into
// a new file that replaces the old one by a rename, so a crash leaves the
// old file or the whole new one.  A reader that opened the old file keeps
// reading it whole, and nothing but the file itself is left.
TEST_F(Instance_test, Ordinary_files_are_replaced_atomically) {
  Must_create_ordinary_file("version", "0.7.1\n");
  auto [before, err] = platform::Open_file("version", platform::Open_mode::READ_ONLY);
  ASSERT_FALSE(err);
  Must_create_ordinary_file("version", "0.7\n");
  char buf[16] = {};
  EXPECT_EQ(before.Read_at(buf, sizeof buf, 0).first, 6u);
  EXPECT_EQ(std::string(buf, 6), "0.7.1\n");
  EXPECT_EQ(Must_read_ordinary_file("version"), "0.7\n");
  auto [names, lerr] = platform::List_directory(".");
  ASSERT_FALSE(lerr);
  for (const std::string& n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

// Whatever mode a caller passes, the server's directories are 0700; only
// bulkdir and dumpdir of the instance directory keep group bits (0770 at
// most).  The catalogue asks for 0775 and 0777.
TEST_F(Instance_test, Directory_modes_whatever_the_caller_asks) {
  for (const char* sub : {"data", "index", "journals", "logging", "tempdir", "bulkdir", "dumpdir"})
    ASSERT_FALSE(platform::Remove_all(sub));
  struct Case {
    std::string path;
    uint32_t asked;
    uint32_t want;
  };
  const Case cases[] = {
      {"data", 0775, 0700},          {"index", 0775, 0700},
      {"journals", 0775, 0700},      {"logging", 0775, 0700},
      {"tempdir", 0777, 0700},       {"bulkdir", 0777, 0770},
      {"dumpdir", 0775, 0770},       {"data/d5", 0775, 0700},
      {"data/d5/s0", 0700, 0700},    {"data/bulkdir", 0777, 0700},
      {"share", 0777, 0700},         {"private", 0500, 0700},
      {inst_ + "/abs", 0777, 0700},  {"./index/dumpdir", 0777, 0700},
  };
  for (const Case& c : cases) {
    Must_create_directory(c.path, c.asked);
    EXPECT_EQ(platform::Stat_mode(c.path).first, c.want) << c.path << " asked " << std::oct << c.asked;
  }
  // The shared directories named by their absolute path, and a caller that
  // asks for less than 0770.
  ASSERT_FALSE(platform::Remove_all("bulkdir"));
  ASSERT_FALSE(platform::Remove_all("dumpdir"));
  Must_create_directory(inst_ + "/bulkdir", 0777);
  EXPECT_EQ(platform::Stat_mode("bulkdir").first, 0770u);
  Must_create_directory("dumpdir", 0750);
  EXPECT_EQ(platform::Stat_mode("dumpdir").first, 0750u);
  EXPECT_TRUE(Directory_exists("data/d5"));
  EXPECT_FALSE(File_exists("data/d5"));
  EXPECT_FALSE(Directory_exists("data/d6"));
}

TEST_F(Instance_test, Exists_checks) {
  Must_create_ordinary_file("f", "x");
  ASSERT_FALSE(platform::Make_symlink("f", "link_to_f"));
  ASSERT_FALSE(platform::Make_symlink("data", "link_to_data"));
  EXPECT_FALSE(File_exists("link_to_f"));  // a link is not a regular file
  EXPECT_TRUE(Directory_exists("link_to_data"));
  EXPECT_FALSE(File_exists("missing"));
  EXPECT_FALSE(Directory_exists("missing"));
}

TEST_F(Instance_test, Tabledef_files) {
  Must_create_directory("data/d5", DIR_MODE_PRIVATE);
  Must_create_directory("data/d5/s1", DIR_MODE_PRIVATE);
  const std::string path = Tabledef_path("data", 5, 1, 7000001);
  Must_create_tabledef_file(path, 0664);
  EXPECT_TRUE(File_exists(path));
  EXPECT_EQ(platform::Stat_mode(path).first, 0600u);
  EXPECT_EQ(Must_read_ordinary_file(path), "");
  Must_remove_tabledef_file(path);
  EXPECT_FALSE(File_exists(path));
  Must_remove_tabledef_file(path);  // missing: nothing happens
}

TEST_F(Instance_test, Removing_trees_and_contents) {
  Must_create_directory("data/d5", DIR_MODE_PRIVATE);
  Must_create_directory("data/d5/s1", DIR_MODE_PRIVATE);
  Must_create_ordinary_file("data/d5/s1/t7", "page");
  Must_create_ordinary_file("bulkdir/keep.csv", "k");
  ASSERT_FALSE(platform::Make_symlink("../../bulkdir", "data/d5/bulk"));
  Must_remove_directory_all("data/d5");
  EXPECT_FALSE(Directory_exists("data/d5"));
  EXPECT_TRUE(File_exists("bulkdir/keep.csv"));  // the link went, not its target
  Must_remove_directory_all("data/d5");          // missing: nothing happens

  Must_create_ordinary_file("tempdir/a", "a");
  Must_create_directory("tempdir/sub", DIR_MODE_PRIVATE);
  Must_create_ordinary_file("tempdir/sub/b", "b");
  Must_remove_directory_content("tempdir");
  EXPECT_TRUE(Directory_exists("tempdir"));
  EXPECT_TRUE(platform::List_directory("tempdir").first.empty());
}

TEST_F(Instance_test, Flash_files_leave_nothing_in_tempdir) {
  platform::File f = Must_create_and_open_flashfile("flashlog_");
  EXPECT_TRUE(f.Is_open());
  EXPECT_EQ(f.Name().rfind("tempdir/flashlog_", 0), 0u) << f.Name();
  EXPECT_TRUE(platform::List_directory("tempdir").first.empty());
  ASSERT_FALSE(f.Write_at("abc", 3, 0));
  char buf[3];
  EXPECT_EQ(f.Read_at(buf, 3, 0).first, 3u);
  platform::File g = Must_create_and_open_flashfile("flashlog_");
  EXPECT_NE(f.Name(), g.Name());
}

TEST_F(Instance_test, Guard_reports_an_unreadable_path) {
  ASSERT_FALSE(platform::Make_symlink("loop2", "dumpdir/loop1"));
  ASSERT_FALSE(platform::Make_symlink("loop1", "dumpdir/loop2"));
  Err e = Check_forbidden_file_path("dumpdir/loop1/x");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, ERROR_FILEPATH);
  EXPECT_EQ(e->Error_short().rfind("Path error: ", 0), 0u) << e->Error_short();
}

using Instance_testDeathTest = Instance_test;

TEST_F(Instance_testDeathTest, Must_routines_stop_the_process) {
  EXPECT_DEATH(Must_read_ordinary_file("listener_address.cfg"),
               "FATAL ERROR, file \"listener_address.cfg\" not found\\.");
  EXPECT_DEATH(Must_read_ordinary_file("data"), "FATAL ERROR, .*data");
  EXPECT_DEATH(Must_create_directory("data", DIR_MODE_PRIVATE), "Directory \"data\" already exists\\.");
  EXPECT_DEATH(Must_create_directory("no/parent", DIR_MODE_PRIVATE), "FATAL ERROR, mkdir no/parent: ");
  Must_create_ordinary_file("data/t1", "");
  EXPECT_DEATH(Must_create_tabledef_file("data/t1", 0600), "Tabledef file \"data/t1\" already exists\\.");
  EXPECT_DEATH(Must_remove_directory_content("nowhere"), "FATAL ERROR, open nowhere: No such file");
  // A link where a directory to empty stands is refused, and what it leads
  // to keeps its content.
  Must_create_ordinary_file("bulkdir/kept.csv", "k");
  ASSERT_FALSE(platform::Make_symlink("bulkdir", "linked_tempdir"));
  EXPECT_DEATH(Must_remove_directory_content("linked_tempdir"),
               "FATAL ERROR, \"linked_tempdir\" is a symbolic link, not a directory: what it leads to is not emptied");
  EXPECT_TRUE(File_exists("bulkdir/kept.csv"));
  EXPECT_DEATH(Must_create_ordinary_file("no/such/dir/f", "x"), "FATAL ERROR, open no/such/dir/f: ");
  ASSERT_FALSE(platform::Remove_all("tempdir"));
  EXPECT_DEATH(Must_create_and_open_flashfile("flashlog_"), "FATAL ERROR, open tempdir/flashlog_");
}

// "Log and exit": exactly one line ("FATAL ERROR, ..."), then exit status 1
// (no abort, no panic line, no stack).  "Log and raise" still aborts.
TEST_F(Instance_testDeathTest, Log_and_exit_ends_with_status_1) {
  EXPECT_EXIT(Must_read_ordinary_file("listener_address.cfg"), ::testing::ExitedWithCode(1),
              "^[^\n]*FATAL ERROR, file \"listener_address\\.cfg\" not found\\.\n$");
  EXPECT_EXIT(Must_read_ordinary_file("data"), ::testing::ExitedWithCode(1), "^[^\n]*FATAL ERROR, [^\n]*data[^\n]*\n$");
  ASSERT_FALSE(platform::Remove_all("tempdir"));
  EXPECT_EXIT(Must_create_and_open_flashfile("flashlog_"), ::testing::ExitedWithCode(1),
              "^[^\n]*FATAL ERROR, open tempdir/flashlog_[^\n]*\n$");
  EXPECT_EXIT(Must_create_directory("data", DIR_MODE_PRIVATE), ::testing::KilledBySignal(SIGABRT),
              "FATAL ERROR, Directory \"data\" already exists\\.\n[^\n]*panic: ");
}

// A log that buffers its lines is flushed before the exit.
TEST(Log_and_exitDeathTest, Flushes_a_buffered_log_first) {
  auto run = [] {
    static std::string pending;
    Set_log_output([](std::string_view line) { pending += line; },
                   [] {
                     const std::string out = "flushed: " + pending;
                     platform::Fd_stream err(2);
                     (void)err.Write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
                   });
    Log_and_exit("disk gone");
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^flushed: [^\n]*FATAL ERROR, disk gone\n$");
}

}  // namespace
}  // namespace quarn

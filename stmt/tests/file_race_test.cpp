// The resolver against a process that swaps a directory of the path for a
// link to the instance directory as fast as it can: bulkdir/realdir is a
// directory one moment and a link to ".." the next, so
// "realdir/version" names the decoy in the directory or the instance's
// own version file.  Whatever the timing, the file opened for reading is
// the decoy or nothing, and the file written goes into the decoy's
// directory or nowhere: what is checked is what is opened.  The name
// itself swapped for a link is never read through.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dict/dict.h"
#include "platform/anchored_files.h"
#include "platform/files.h"
#include "platform/test_swapper.h"
#include "quarn/messages.h"
#include "stmt/file_paths.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using quarn_test::Swapper;

constexpr int TRIES = 1000;

class File_race : public ::testing::Test {
 protected:
  void SetUp() override {
    stmt_test::Batch_session s;  // the instance, loaded
    inst_ = stmt_test::Batch_instance::Get().Dir;
    (void)platform::Remove_all(inst_ + "/bulkdir/realdir");
    (void)platform::Remove_all(inst_ + "/bulkdir/swap");
    ASSERT_FALSE(platform::Make_directory(inst_ + "/bulkdir/realdir", 0700));
    ASSERT_FALSE(platform::Write_whole_file(inst_ + "/bulkdir/realdir/version", "decoy\n"));
    ASSERT_FALSE(platform::Make_symlink("..", inst_ + "/bulkdir/swap"));
    decoy_dir_ = platform::Identity_of_path(inst_ + "/bulkdir/realdir").first;
    version_ = platform::Read_whole_file(inst_ + "/version").first;
    version_id_ = platform::Identity_of_path(inst_ + "/version").first;
    ASSERT_NE(version_, "decoy\n");
  }
  void TearDown() override {
    EXPECT_EQ(platform::Read_whole_file(inst_ + "/version").first, version_);
    EXPECT_EQ(platform::Identity_of_path(inst_ + "/version").first, version_id_) << "the version file was replaced";
    (void)platform::Remove_all(inst_ + "/bulkdir/realdir");
    (void)platform::Remove_all(inst_ + "/bulkdir/swap");
  }
  // A refusal must be the reserved instance directory, named as it is, or
  // a path that kept changing while it was resolved (the swapper won the
  // race at the element again and again).
  void Expect_refusal(const quarn::Err& e) {
    if (e->Message_id == quarn::ERROR_FILEPATH &&
        e->Error_short().starts_with("Path error: kept changing while it was resolved: "))
      return;
    ASSERT_EQ(e->Message_id, quarn::ERROR_SERVER_DIRECTORY) << e->Error_short();
    EXPECT_EQ(e->Error_short(), "Invalid path: \"" + platform::Canonical_path(inst_).first +
                                    "\" directory is reserved for server use.");
  }
  std::string inst_;
  std::string version_;
  platform::File_id decoy_dir_, version_id_;
};

TEST_F(File_race, A_read_opens_the_checked_file_or_nothing) {
  int opened = 0, refused = 0;
  {
    Swapper swap(inst_ + "/bulkdir/realdir", inst_ + "/bulkdir/swap");
    for (int i = 0; i < TRIES; ++i) {
      auto [f, err] = stmt::Resolve_user_file("realdir/version", stmt::File_area::BULK, dict::SA_LOGIN_ID,
                                              stmt::File_use::READ);
      if (err) {
        Expect_refusal(err);
        ++refused;
        continue;
      }
      auto [file, oerr] = stmt::Open_user_file_for_reading(f);
      ASSERT_FALSE(oerr) << oerr.Text();
      char buf[64];
      auto [n, rerr] = file.Read_at(buf, sizeof buf, 0);
      ASSERT_FALSE(rerr);
      ASSERT_EQ(std::string(buf, n), "decoy\n") << "try " << i << " read another file";
      ++opened;
    }
    std::printf("reads: %d opened the decoy, %d refused, %llu swaps\n", opened, refused,
                static_cast<unsigned long long>(swap.Swaps()));
  }
  EXPECT_EQ(opened + refused, TRIES);
}

// The name itself swapped between the decoy and a link to the instance's
// version file: a read opens the decoy, or is refused as a link into the
// instance directory (seen while resolving, 1517) or as a link at the name
// (put there before the open, 1518); it never reads through the link.
TEST_F(File_race, A_link_swapped_in_at_the_name_is_never_read_through) {
  const std::string bulk = inst_ + "/bulkdir/";
  for (const char* n : {"named", "named_link"}) (void)platform::Remove_entry(bulk + n);
  ASSERT_FALSE(platform::Write_whole_file(bulk + "named", "decoy\n"));
  ASSERT_FALSE(platform::Make_symlink("../version", bulk + "named_link"));
  int opened = 0, reserved = 0, links = 0;
  {
    Swapper swap(bulk + "named", bulk + "named_link");
    for (int i = 0; i < TRIES; ++i) {
      auto [f, err] =
          stmt::Resolve_user_file("named", stmt::File_area::BULK, dict::SA_LOGIN_ID, stmt::File_use::READ);
      // A link seen while the name is resolved may be gone again before
      // its target is looked at: then it is refused as a link too.
      const auto link_refusal = [&](const quarn::Err& e) {
        EXPECT_EQ(e->Message_id, quarn::ERROR_FILEPATH) << e->Error_short();
        EXPECT_EQ(e->Error_short(), "Path error: symbolic link, not followed: bulkdir/named");
        ++links;
      };
      if (err) {
        if (err->Message_id == quarn::ERROR_FILEPATH) {
          link_refusal(err);
        } else {
          Expect_refusal(err);
          ++reserved;
        }
        continue;
      }
      auto [file, oerr] = stmt::Open_user_file_for_reading(f);
      if (oerr) {
        const quarn::Err refusal = stmt::Refused_link_at_name(oerr, f);
        ASSERT_NE(refusal, nullptr) << "try " << i << ": " << oerr.Text();
        link_refusal(refusal);
        continue;
      }
      char buf[64];
      auto [n, rerr] = file.Read_at(buf, sizeof buf, 0);
      ASSERT_FALSE(rerr);
      ASSERT_EQ(std::string(buf, n), "decoy\n") << "try " << i << " read through the link";
      ++opened;
    }
    std::printf("reads at a swapped name: %d opened the decoy, %d refused as reserved, %d as a link, %llu swaps\n",
                opened, reserved, links, static_cast<unsigned long long>(swap.Swaps()));
  }
  EXPECT_EQ(opened + reserved + links, TRIES);
  for (const char* n : {"named", "named_link"}) (void)platform::Remove_entry(bulk + n);
}

TEST_F(File_race, A_write_goes_where_it_was_checked_or_nowhere) {
  int accepted = 0, refused = 0;
  {
    Swapper swap(inst_ + "/bulkdir/realdir", inst_ + "/bulkdir/swap");
    for (int i = 0; i < TRIES; ++i) {
      auto [f, err] = stmt::Resolve_user_file("realdir/version", stmt::File_area::BULK, dict::SA_LOGIN_ID,
                                              stmt::File_use::WRITE);
      if (err) {
        Expect_refusal(err);
        ++refused;
        continue;
      }
      // The file would be made in the decoy's directory, whatever its name
      // is by now; every 50th is written and put in place for real.
      ASSERT_FALSE(f.Walk_error) << f.Walk_error.Text();
      ASSERT_EQ(platform::Identity_of(f.Dir.Directory()).first, decoy_dir_) << "try " << i;
      if (i % 50 == 0) {
        auto [w, cerr] = stmt::Create_user_file(f);
        ASSERT_FALSE(cerr) << cerr.Text();
        ASSERT_FALSE(w.Temp().Write_at("PWNED\n", 6, 0));
        ASSERT_FALSE(w.Commit());
      }
      ++accepted;
    }
    std::printf("writes: %d in the decoy's directory, %d refused, %llu swaps\n", accepted, refused,
                static_cast<unsigned long long>(swap.Swaps()));
  }
  EXPECT_EQ(accepted + refused, TRIES);
}

// Confined, bulkdir itself swapped for a link to a directory outside the
// instance, which holds a stand-in of the same name, as fast as it can: a
// read opens the instance's own file or is refused, a write would go into
// the instance's own bulkdir or is refused; the stand-in is never opened
// nor replaced.
TEST_F(File_race, An_area_swapped_for_a_link_never_leads_a_root_server_out) {
  auto [outside, derr] = platform::Make_temp_directory("/tmp/quarn_race_outside_");
  ASSERT_FALSE(derr);
  ASSERT_FALSE(platform::Write_whole_file(outside + "/named", "stand-in\n", 0640));
  const platform::File_id stand_in = platform::Identity_of_path(outside + "/named").first;
  const std::string bulk = inst_ + "/bulkdir";
  ASSERT_FALSE(platform::Write_whole_file(bulk + "/named", "decoy\n"));
  (void)platform::Remove_entry(inst_ + "/bulk_link");
  ASSERT_FALSE(platform::Make_symlink(outside, inst_ + "/bulk_link"));
  const platform::File_id bulk_id = platform::Identity_of_path(bulk).first;
  stmt::Set_files_confined_to_instance(true);
  int done = 0, refused = 0;
  {
    Swapper swap(bulk, inst_ + "/bulk_link");
    for (int i = 0; i < TRIES; ++i) {
      const stmt::File_use use = i % 2 ? stmt::File_use::READ : stmt::File_use::WRITE;
      auto [f, err] = stmt::Resolve_user_file("named", stmt::File_area::BULK, dict::SA_LOGIN_ID, use);
      if (err) {
        const std::string text = err->Error_short();
        EXPECT_TRUE(text.starts_with("Path error: symbolic link at bulkdir, not followed as root.") ||
                    text.starts_with("Path error: run as root, outside bulkdir and dumpdir.") ||
                    text.starts_with("Path error: kept changing while it was resolved: "))
            << "try " << i << ": " << text;
        ++refused;
        continue;
      }
      ASSERT_FALSE(f.Walk_error) << "try " << i << ": " << f.Walk_error.Text();
      ASSERT_EQ(platform::Identity_of(f.Dir.Directory()).first, bulk_id) << "try " << i;
      if (use == stmt::File_use::READ) {
        auto [file, oerr] = stmt::Open_user_file_for_reading(f);
        ASSERT_FALSE(oerr) << "try " << i << ": " << oerr.Text();
        char buf[64];
        auto [n, rerr] = file.Read_at(buf, sizeof buf, 0);
        ASSERT_FALSE(rerr);
        ASSERT_EQ(std::string(buf, n), "decoy\n") << "try " << i;
      }
      ++done;
    }
    std::printf("an area swapped for a link: %d resolved in it, %d refused, %llu swaps\n", done, refused,
                static_cast<unsigned long long>(swap.Swaps()));
  }
  stmt::Set_files_confined_to_instance(false);
  EXPECT_EQ(done + refused, TRIES);
  EXPECT_EQ(platform::Identity_of_directory_at(bulk).first, bulk_id) << "bulkdir is back";
  EXPECT_EQ(platform::Read_whole_file(outside + "/named").first, "stand-in\n");
  EXPECT_EQ(platform::Identity_of_path(outside + "/named").first, stand_in);
  (void)platform::Remove_entry(bulk + "/named");
  (void)platform::Remove_entry(inst_ + "/bulk_link");
  (void)platform::Remove_all(outside);
}

}  // namespace

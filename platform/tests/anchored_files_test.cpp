#include "platform/anchored_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

class Anchored_files : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, err] = Make_temp_directory("/tmp/quarn_anchored_test_");
    ASSERT_FALSE(err) << err.Text();
    auto [c, cerr] = Canonical_path(d);
    ASSERT_FALSE(cerr);
    dir_ = c;
    ASSERT_FALSE(Make_directory(P("real"), 0700));
    ASSERT_FALSE(Write_whole_file(P("real/f"), "real\n"));
    ASSERT_FALSE(Make_symlink(P("real"), P("link")));
    ASSERT_FALSE(Make_symlink(P("real/f"), P("real/flink")));
  }
  void TearDown() override { EXPECT_FALSE(Remove_all(dir_)); }
  std::string P(std::string_view rel) const { return Join_path({dir_, rel}); }
  std::string dir_;
};

TEST_F(Anchored_files, Links_are_never_followed) {
  auto [d, err] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(err) << err.Text();
  auto [f, ferr] = Open_regular_file_at(d, "f");
  ASSERT_FALSE(ferr);
  char buf[8];
  EXPECT_EQ(f.Read_at(buf, sizeof buf, 0).first, 5u);

  struct Case {
    std::string dir;
    const char* name;  // nullptr: only the directory is opened
    int errnum;
  } cases[] = {
      {P("link"), nullptr, ENOTDIR},         // a link as the last element
      {P("link") + "/x", nullptr, ENOTDIR},  // a link on the way
      {P("real"), "flink", ELOOP},     // the file is a link
      {P("real"), "nothing", ENOENT},
      {P("real"), "..", EINVAL},
      {P("real"), "a/b", EINVAL},
      {"real", nullptr, EINVAL},        // not absolute
      {P("real") + "/../real", nullptr, EINVAL},  // not clean
  };
  for (const Case& c : cases) {
    auto [dd, derr] = Open_directory_nofollow(c.dir);
    if (c.name == nullptr) {
      ASSERT_TRUE(derr) << c.dir;
      // A link refused under O_DIRECTORY | O_NOFOLLOW reports ENOTDIR or
      // ELOOP, depending on the flags.
      if (c.errnum != ENOTDIR) {
        EXPECT_EQ(derr.errnum, c.errnum) << c.dir << ": " << derr.Text();
      } else {
        EXPECT_TRUE(derr.errnum == ENOTDIR || derr.errnum == ELOOP) << derr.Text();
      }
      continue;
    }
    ASSERT_FALSE(derr) << c.dir;
    auto [ff, e] = Open_regular_file_at(dd, c.name);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.errnum, c.errnum) << c.name << ": " << e.Text();
  }
}

TEST_F(Anchored_files, Only_regular_files_are_read) {
  ASSERT_EQ(::mkfifo(P("real/fifo").c_str(), 0600), 0);
  auto [d, err] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(err);
  EXPECT_TRUE(Open_regular_file_at(d, "fifo").second);  // refused at once, not waited for
  ASSERT_FALSE(Make_directory(P("real/sub"), 0700));
  EXPECT_EQ(Open_regular_file_at(d, "sub").second.errnum, EISDIR);
}

TEST_F(Anchored_files, A_replacing_file_appears_whole_or_not_at_all) {
  const mode_t old = ::umask(0);
  {
    auto [d, err] = Open_directory_nofollow(P("real"));
    ASSERT_FALSE(err);
    auto [r, rerr] = Replacing_file::Create(std::move(d), "f");
    ASSERT_FALSE(rerr) << rerr.Text();
    ASSERT_FALSE(r.Temp().Write_at("half", 4, 0));
    // Dropped without commit: the old content stays, no temporary remains.
  }
  EXPECT_EQ(Read_whole_file(P("real/f")).first, "real\n");
  EXPECT_EQ(List_directory(P("real")).first, (std::vector<std::string>{"f", "flink"}));
  {
    auto [d, err] = Open_directory_nofollow(P("real"));
    ASSERT_FALSE(err);
    auto [r, rerr] = Replacing_file::Create(std::move(d), "flink");
    ASSERT_FALSE(rerr);
    ASSERT_FALSE(r.Temp().Write_at("new\n", 4, 0));
    ASSERT_FALSE(r.Commit());
  }
  ::umask(old);
  // The link itself was replaced; its target is untouched.
  EXPECT_EQ(Stat_kind(P("real/flink"), false).first, File_kind::REGULAR);
  EXPECT_EQ(Read_whole_file(P("real/flink")).first, "new\n");
  EXPECT_EQ(Read_whole_file(P("real/f")).first, "real\n");
  EXPECT_EQ(Stat_mode(P("real/flink")).first, 0600u);
}

}  // namespace
}  // namespace platform

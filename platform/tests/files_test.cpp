/*
 * Exercises the path helpers on plain text and the file operations on a real scratch directory.
 * The fixture makes a new directory under /tmp for each of its tests, P() turns a short name into
 * a path inside it, and TearDown removes the whole tree, which makes Remove_all part of what those
 * tests rely on. Errors come back as values that are true on failure, so ASSERT_FALSE(call) reads
 * as "the call succeeded". Several tests end by comparing the complete directory listing, which
 * would also show a leftover file.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

// A fresh scratch directory per test, removed afterwards.
class Files_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, err] = Make_temp_directory("/tmp/quarn_files_test_");
    ASSERT_FALSE(err) << err.Text();
    dir_ = d;
  }
  void TearDown() override { EXPECT_FALSE(Remove_all(dir_)); }
  std::string P(std::string_view rel) const { return Join_path({dir_, rel}); }

  std::string dir_;
};

// Cleaning works on the text alone. A relative path may climb above its start, so "a/../.." loses
// "a" with the first ".." and keeps the second as "..", while at the root there is nothing above
// and "/../x" becomes "/x". An empty path turns into ".".
TEST(Path_text, Clean_path) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b", "a/b"},
      {"a/b/..", "a"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/../x", "/x"},
      {"/a/b/../../..", "/"},
      {"./data/d5", "data/d5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean_path(c.in), c.out) << c.in;
}

TEST(Path_text, Join_dir_base_within) {
  EXPECT_EQ(Join_path({"data", "d5", "s0"}), "data/d5/s0");
  // Empty parts are skipped and the joined text is cleaned, which removes the leading "./" and the
  // doubled slash.
  EXPECT_EQ(Join_path({"./data/", "", "d5"}), "data/d5");
  // With nothing but empty parts the result stays empty; it does not become "." as Clean_path("")
  // does.
  EXPECT_EQ(Join_path({"", ""}), "");
  EXPECT_EQ(Dir_part("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir_part("/c"), "/");
  EXPECT_EQ(Dir_part("c"), ".");
  EXPECT_EQ(Base_name("/a/b/c"), "c");
  EXPECT_TRUE(Path_is_within("/a/b", "/a/b"));
  EXPECT_TRUE(Path_is_within("/a/b/c", "/a/b"));
  // The prefix has to end at a component border: "/a/bc" starts with the text "/a/b" but is a
  // sibling of it.
  EXPECT_FALSE(Path_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(Path_is_within("/a", "/a/b"));
  EXPECT_TRUE(Path_is_within("/x", "/"));
}

TEST_F(Files_test, Positioned_io_size_truncate) {
  auto [f, err] = Open_file(P("t"), Open_mode::CREATE_EXCLUSIVE);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(f.Name(), P("t"));
  // Writing 5 bytes at offset 10 of an empty file gives size 15; bytes 0 to 9 were never written
  // and read as zeros.
  ASSERT_FALSE(f.Write_at("hello", 5, 10));
  auto [size, serr] = f.Size();
  ASSERT_FALSE(serr);
  EXPECT_EQ(size, 15);

  char buf[32] = {};
  // The buffer has room for 32 bytes, but from offset 8 there are 15 - 8 = 7 left: two zeros of
  // the gap, then "hello".
  auto [k, rerr] = f.Read_at(buf, sizeof buf, 8);
  ASSERT_FALSE(rerr);
  ASSERT_EQ(k, 7u);  // short only at the end of the file
  // The length 7 is passed explicitly because the literal begins with NUL bytes, at which a plain
  // C string would end.
  EXPECT_EQ(std::string(buf, k), std::string("\0\0hello", 7));

  ASSERT_FALSE(f.Truncate(12));
  EXPECT_EQ(f.Size().first, 12);
  EXPECT_FALSE(f.Sync());
  EXPECT_FALSE(f.Close());
  EXPECT_FALSE(f.Is_open());
  EXPECT_TRUE(f.Close());  // a second close is reported, never silently repeated
}

// Pieces of a gathered write land one after another, empty ones and more
// than the system takes in one call (IOV_MAX) included.
TEST_F(Files_test, Gathered_write_lands_in_order) {
  auto [f, err] = Open_file(P("g"), Open_mode::CREATE_EXCLUSIVE);
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::string> texts = {"header", "", std::string(16384, 'a'), "b", std::string(5000, 'c')};
  // Together with the 5 texts above this makes 1105 pieces, more than the 1024 that Linux takes in
  // one vectored write, so the write has to be split.
  for (int i = 0; i < 1100; ++i) texts.push_back(std::to_string(i));
  std::vector<File::Piece> pieces;
  std::string want;
  // The pieces hold pointers into the strings of texts, so this loop runs only after texts is
  // complete: a later push_back could reallocate the vector and move short strings, whose
  // characters lie inside the string object.
  for (const auto& t : texts) {
    pieces.push_back({t.data(), t.size()});
    want += t;
  }
  ASSERT_FALSE(f.Write_pieces_at(pieces.data(), pieces.size(), 3));
  // The 3 extra bytes are the gap before offset 3, expected as zeros. The '?' filling makes a byte
  // that the read did not deliver stand out.
  std::string got(want.size() + 3, '?');
  auto [k, rerr] = f.Read_at(got.data(), got.size(), 0);
  ASSERT_FALSE(rerr);
  ASSERT_EQ(k, got.size());
  EXPECT_EQ(got, std::string(3, '\0') + want);
  EXPECT_TRUE(f.Write_pieces_at(pieces.data(), 1, -1));  // a negative offset is refused
  const File::Piece empty[2] = {{"", 0}, {"", 0}};
  EXPECT_FALSE(f.Write_pieces_at(empty, 2, 0));  // nothing to write is no failure
}

TEST_F(Files_test, Exclusive_creation_and_missing_files) {
  ASSERT_FALSE(Open_file(P("t"), Open_mode::CREATE_EXCLUSIVE).second);
  auto again = Open_file(P("t"), Open_mode::CREATE_EXCLUSIVE).second;
  EXPECT_TRUE(again.Is_exist());
  // The error text has to carry the path, so that a message shown on its own tells which file was
  // meant.
  EXPECT_NE(again.Text().find(P("t")), std::string::npos) << again.Text();

  auto missing = Open_file(P("none"), Open_mode::READ_WRITE).second;
  EXPECT_TRUE(missing.Is_not_exist());
  // The form is operation, path, colon, then the system's text for the error number.
  EXPECT_EQ(missing.Text(), "open " + P("none") + ": No such file or directory");
  EXPECT_TRUE(Read_whole_file(P("none")).second.Is_not_exist());
}

TEST_F(Files_test, Whole_file_round_trip_is_private_and_truncates) {
  ASSERT_FALSE(Write_whole_file(P("v"), "0.7.1\nmore text"));
  // The second text is shorter than the first, so a write that did not truncate would leave the
  // tail "more text" in the file.
  ASSERT_FALSE(Write_whole_file(P("v"), "0.7.1\n"));
  auto [content, err] = Read_whole_file(P("v"));
  ASSERT_FALSE(err);
  EXPECT_EQ(content, "0.7.1\n");
  // No mode was given to Write_whole_file, so this is its default: access for the owner alone.
  EXPECT_EQ(Stat_mode(P("v")).first, 0600u);
}

TEST_F(Files_test, Replacing_a_file_is_whole_or_nothing) {
  ASSERT_FALSE(Write_whole_file(P("v"), "old content", 0644));
  ASSERT_FALSE(Replace_whole_file(P("v"), "0.7.1\n"));
  EXPECT_EQ(Read_whole_file(P("v")).first, "0.7.1\n");
  EXPECT_EQ(Stat_mode(P("v")).first, 0600u);  // the new file's own mode
  ASSERT_FALSE(Replace_whole_file(P("new"), "", 0640));
  EXPECT_EQ(Read_whole_file(P("new")).first, "");
  EXPECT_EQ(Stat_mode(P("new")).first, 0640u);
  // A rename that fails (the name is a non-empty directory) leaves the
  // name as it was and no temporary file behind.
  ASSERT_FALSE(Make_directory(P("dir"), 0700));
  ASSERT_FALSE(Write_whole_file(P("dir/inside"), "x"));
  Sys_err e = Replace_whole_file(P("dir"), "y");
  EXPECT_TRUE(e);
  // rfind with position 0 matches only at the start, which makes it a prefix test; what follows
  // "dir.tmp" in the temporary name is left open. The prefix also proves that the failure came
  // from the rename, after the temporary file had been made.
  EXPECT_EQ(e.Text().rfind("rename " + P("dir.tmp"), 0), 0u) << e.Text();
  EXPECT_EQ(Stat_kind(P("dir"), false).first, File_kind::DIRECTORY);
  // A directory that does not exist: the error names the target.
  EXPECT_EQ(Replace_whole_file(P("no/such"), "z").Text(), "open " + P("no/such") + ": No such file or directory");
  auto [names, err] = List_directory(dir_);
  ASSERT_FALSE(err);
  // The comparison is exact, so a temporary file left by either failed replacement would break it.
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "new", "v"}));
}

TEST_F(Files_test, Make_directory_sets_exact_mode) {
  ASSERT_FALSE(Make_directory(P("shared"), 0770));
  EXPECT_EQ(Stat_mode(P("shared")).first, 0770u);  // not reduced by the umask
  ASSERT_FALSE(Make_directory(P("private"), 0700));
  EXPECT_EQ(Stat_mode(P("private")).first, 0700u);
  // An existing directory is an error here, even when its mode is already the one asked for.
  EXPECT_TRUE(Make_directory(P("private"), 0700).Is_exist());
  EXPECT_TRUE(Make_directory(P("no/parent"), 0700).Is_not_exist());
}

TEST_F(Files_test, Kinds_and_listing) {
  ASSERT_FALSE(Write_whole_file(P("b"), "x"));
  ASSERT_FALSE(Make_directory(P("a"), 0700));
  // A relative link target counts from the directory of the link, so "b" means the file next to
  // it, whatever the working directory is.
  ASSERT_FALSE(Make_symlink("b", P("c")));
  ASSERT_FALSE(Make_symlink("nowhere", P("dangling")));

  EXPECT_EQ(Stat_kind(P("a"), false).first, File_kind::DIRECTORY);
  EXPECT_EQ(Stat_kind(P("b"), false).first, File_kind::REGULAR);
  EXPECT_EQ(Stat_kind(P("c"), false).first, File_kind::SYMLINK);
  EXPECT_EQ(Stat_kind(P("c"), true).first, File_kind::REGULAR);
  // Following a link to nowhere gives NOT_FOUND without an error: absence is an answer of
  // Stat_kind, so callers must look at the kind as well as the error.
  auto [kind, err] = Stat_kind(P("dangling"), true);
  EXPECT_EQ(kind, File_kind::NOT_FOUND);
  EXPECT_FALSE(err);

  auto [names, lerr] = List_directory(dir_);
  ASSERT_FALSE(lerr);
  // The entries were created in another order (b before a), so the listing is expected sorted by
  // name, and the dangling link is listed like the rest.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "dangling"}));
  EXPECT_TRUE(List_directory(P("none")).second.Is_not_exist());
}

TEST_F(Files_test, Remove_all_never_follows_links) {
  // outside/keep must survive the removal of tree/, which links to it.
  ASSERT_FALSE(Make_directory(P("outside"), 0700));
  ASSERT_FALSE(Write_whole_file(P("outside/keep"), "k"));
  ASSERT_FALSE(Make_directory(P("tree"), 0700));
  ASSERT_FALSE(Make_directory(P("tree/sub"), 0700));
  ASSERT_FALSE(Write_whole_file(P("tree/sub/f"), "f"));
  // One link lies directly in the tree and one a level down, so both the top level and the
  // recursion are checked.
  ASSERT_FALSE(Make_symlink(P("outside"), P("tree/link")));
  ASSERT_FALSE(Make_symlink(P("outside"), P("tree/sub/link2")));

  ASSERT_FALSE(Remove_all(P("tree")));
  EXPECT_EQ(Stat_kind(P("tree"), false).first, File_kind::NOT_FOUND);
  EXPECT_EQ(Read_whole_file(P("outside/keep")).first, "k");
  EXPECT_FALSE(Remove_all(P("tree")));  // missing: success
  EXPECT_FALSE(Remove_all(P("no/such/path")));

  // A link given as the path itself is removed, not its target.
  ASSERT_FALSE(Make_symlink(P("outside"), P("l")));
  ASSERT_FALSE(Remove_all(P("l")));
  EXPECT_EQ(Read_whole_file(P("outside/keep")).first, "k");
}

TEST_F(Files_test, Remove_directory_content_keeps_the_directory) {
  ASSERT_FALSE(Make_directory(P("t"), 0700));
  ASSERT_FALSE(Make_directory(P("t/d"), 0700));
  ASSERT_FALSE(Write_whole_file(P("t/d/x"), "x"));
  ASSERT_FALSE(Write_whole_file(P("t/y"), "y"));
  ASSERT_FALSE(Remove_directory_content(P("t")));
  EXPECT_EQ(Stat_kind(P("t"), false).first, File_kind::DIRECTORY);
  EXPECT_TRUE(List_directory(P("t")).first.empty());
  // A missing directory is an error here, unlike for Remove_all, which takes it as success.
  EXPECT_TRUE(Remove_directory_content(P("none")).Is_not_exist());
}

TEST_F(Files_test, Remove_entry_and_rename) {
  ASSERT_FALSE(Write_whole_file(P("a"), "1"));
  ASSERT_FALSE(Rename(P("a"), P("b")));
  EXPECT_EQ(Read_whole_file(P("b")).first, "1");
  EXPECT_TRUE(Read_whole_file(P("a")).second.Is_not_exist());
  ASSERT_FALSE(Remove_entry(P("b")));
  EXPECT_TRUE(Remove_entry(P("b")).Is_not_exist());
}

TEST_F(Files_test, Anonymous_file_leaves_nothing_behind) {
  auto [f, err] = Create_anonymous_file(dir_, "flashlog_");
  ASSERT_FALSE(err) << err.Text();
  // The name is the given prefix plus a suffix, although the directory has no such entry; it
  // serves to tell files apart in messages.
  EXPECT_EQ(f.Name().rfind(P("flashlog_"), 0), 0u) << f.Name();
  EXPECT_GT(f.Name().size(), P("flashlog_").size());
  EXPECT_TRUE(List_directory(dir_).first.empty());
  ASSERT_FALSE(f.Write_at("page", 4, 16384));
  char buf[4];
  EXPECT_EQ(f.Read_at(buf, 4, 16384).first, 4u);
  EXPECT_EQ(std::memcmp(buf, "page", 4), 0);
  auto g = Create_anonymous_file(dir_, "flashlog_");
  ASSERT_FALSE(g.second);
  // Both files are still open here, so two anonymous files with the same prefix can be told apart
  // by name.
  EXPECT_NE(g.first.Name(), f.Name());
}

// A file gets its name only once it holds what it must: until the link the
// directory shows nothing; the link refuses a taken name unless asked to
// replace it.
TEST_F(Files_test, Unnamed_file_appears_whole_at_its_link) {
  auto [f, err] = Create_unnamed_file(dir_, 0600);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(f.Write_at("header", 6, 0));
  EXPECT_TRUE(List_directory(dir_).first.empty());
  ASSERT_FALSE(Link_unnamed_file(f, P("a.jrnl"), false));
  EXPECT_EQ(f.Name(), P("a.jrnl"));
  EXPECT_EQ(Read_whole_file(P("a.jrnl")).first, "header");
  auto [g, gerr] = Create_unnamed_file(dir_, 0600);
  ASSERT_FALSE(gerr);
  ASSERT_FALSE(g.Write_at("second", 6, 0));
  // The refused link leaves g open and still without a name, so the same file can be linked again
  // below with replacement allowed.
  EXPECT_TRUE(Link_unnamed_file(g, P("a.jrnl"), false));
  EXPECT_EQ(Read_whole_file(P("a.jrnl")).first, "header");
  ASSERT_FALSE(Link_unnamed_file(g, P("a.jrnl"), true));
  EXPECT_EQ(Read_whole_file(P("a.jrnl")).first, "second");
  // One entry is left: the replacement took over the name and left no helper name behind.
  EXPECT_EQ(List_directory(dir_).first, std::vector<std::string>{"a.jrnl"});
}

TEST_F(Files_test, Canonical_path_resolves_links_and_dots) {
  ASSERT_FALSE(Make_directory(P("real"), 0700));
  ASSERT_FALSE(Make_directory(P("real/inner"), 0700));
  ASSERT_FALSE(Make_symlink("real", P("rel_link")));       // relative target
  ASSERT_FALSE(Make_symlink(P("real/inner"), P("abs_link")));  // absolute target
  // This link leads through another link: chain goes to rel_link/inner, rel_link goes to real, so
  // "chain/y" ends as real/inner/y.
  ASSERT_FALSE(Make_symlink("rel_link/inner", P("chain")));
  ASSERT_FALSE(Make_symlink("real/inner/ghost", P("dangling")));
  ASSERT_FALSE(Make_symlink("loop_b", P("loop_a")));
  ASSERT_FALSE(Make_symlink("loop_a", P("loop_b")));
  // The scratch directory may itself sit behind a link (/tmp).
  const std::string real = Canonical_path(dir_).first;

  // Raw texts: Join_path would clean the ".." away before the test.
  const std::string d = dir_ + "/";
  // Links are resolved before a following ".." is applied: abs_link/../x first becomes
  // real/inner/../x and then real/x, where cleaning the text alone would give x in the scratch
  // directory. Parts that do not exist are kept as text, so missing/a/../b gives missing/b.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {d + "real/inner", real + "/real/inner"},
      {d + "rel_link/inner/file", real + "/real/inner/file"},
      {d + "abs_link/../x", real + "/real/x"},  // ".." after a link goes up from its target
      {d + "chain/y", real + "/real/inner/y"},
      {d + "dangling", real + "/real/inner/ghost"},
      {d + "missing/a/../b", real + "/missing/b"},
      {d + "missing/../rel_link", real + "/real"},  // back on existing ground: links count again
      {dir_ + "//real/./inner/", real + "/real/inner"},
  };
  for (const auto& c : cases) {
    auto [out, err] = Canonical_path(c.in);
    ASSERT_FALSE(err) << c.in << ": " << err.Text();
    EXPECT_EQ(out, c.out) << c.in;
  }
  // loop_a and loop_b point at each other, so resolution has to give up with an error instead of
  // going round for ever.
  EXPECT_EQ(Canonical_path(P("loop_a/x")).second.errnum, ELOOP);

  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end for the tests that run after this one.
  auto [cwd, cerr] = Working_directory();
  ASSERT_FALSE(cerr);
  ASSERT_FALSE(Change_directory(P("real")));
  // An EXPECT, not an ASSERT: a mismatch must not leave the test before the working directory is
  // restored. The relative path counts from real, so inner/../z gives real/z.
  EXPECT_EQ(Canonical_path("inner/../z").first, real + "/real/z");
  ASSERT_FALSE(Change_directory(cwd));
}

}  // namespace
}  // namespace platform

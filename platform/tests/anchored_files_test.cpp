#include "platform/anchored_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/test_special_files.h"
#include "platform/test_swapper.h"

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

// Anything but a regular file is refused before it is opened: a device is
// never acted on, a FIFO never waited for.
TEST_F(Anchored_files, Only_regular_files_are_read_and_nothing_else_is_opened) {
  auto [d, err] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(err);
  quarn_test::Open_watch opened(P("real"));
  ASSERT_TRUE(opened.Ok());
  for (const quarn_test::Special_kind& k : quarn_test::Special_kinds()) {
    if (k.needs_root && ::geteuid() != 0) continue;
    const std::string name = std::string("k_") + k.text;
    ASSERT_TRUE(quarn_test::Make_special(k, P("real/" + name))) << k.text << ": " << std::strerror(errno);
    const Sys_err e = Open_regular_file_at(d, name).second;
    ASSERT_TRUE(e) << k.text;
    EXPECT_EQ(e.Text(), std::string("not a regular file (") + k.text + "): " + P("real/" + name));
    EXPECT_EQ(e.errnum, k.type == S_IFDIR ? EISDIR : EINVAL) << k.text;
  }
  EXPECT_EQ(opened.Opened(), std::vector<std::string>{});
  // The watch sees what is opened.
  EXPECT_FALSE(Open_regular_file_at(d, "f").second);
  EXPECT_EQ(opened.Opened(), std::vector<std::string>{"f"});
}

// A written file replaces a regular file or a link, nothing else: what
// stands at the name is refused when the file is made, and again when it
// is renamed, whenever it came there.
TEST_F(Anchored_files, Nothing_but_a_regular_file_or_a_link_is_replaced) {
  auto [d, err] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(err);
  for (const quarn_test::Special_kind& k : quarn_test::Special_kinds()) {
    if (k.needs_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(k.text);
    const std::string refused = std::string(k.text) + " at the name, not replaced: ";
    const int errnum = k.type == S_IFDIR ? EISDIR : EEXIST;
    // There from the start.
    ASSERT_TRUE(quarn_test::Make_special(k, P("real/at_create")));
    const quarn_test::Entry before = quarn_test::Entry_at(P("real/at_create"));
    const Sys_err e = Replacing_file::Create(d, "at_create").second;
    EXPECT_EQ(e.Text(), refused + P("real/at_create"));
    EXPECT_EQ(e.errnum, errnum);
    EXPECT_EQ(quarn_test::Entry_at(P("real/at_create")), before);
    // Put there while the file is written: over nothing, and over a
    // regular file that was replaced by it.
    for (const bool over_file : {false, true}) {
      if (over_file) {
        ASSERT_FALSE(Write_whole_file(P("real/later"), "old\n"));
      }
      auto [r, rerr] = Replacing_file::Create(d, "later");
      ASSERT_FALSE(rerr) << rerr.Text();
      ASSERT_FALSE(r.Temp().Write_at("new\n", 4, 0));
      if (over_file) {
        ASSERT_FALSE(Remove_entry(P("real/later")));
      }
      ASSERT_TRUE(quarn_test::Make_special(k, P("real/later")));
      const quarn_test::Entry put = quarn_test::Entry_at(P("real/later"));
      const Sys_err c = r.Commit();
      EXPECT_EQ(c.Text(), refused + P("real/later"));
      EXPECT_EQ(quarn_test::Entry_at(P("real/later")), put);
      ASSERT_FALSE(Remove_all(P("real/later")));
    }
    ASSERT_FALSE(Remove_all(P("real/at_create")));
    EXPECT_EQ(List_directory(P("real")).first, (std::vector<std::string>{"f", "flink"})) << "no temporary stays";
  }
}

// The name swapped between a regular file and a FIFO as fast as another
// thread can while files are committed over it: each commit replaces the
// regular file or is refused, and the FIFO is never replaced.
TEST_F(Anchored_files, A_fifo_swapped_in_at_the_name_is_never_replaced) {
  // Commits tried (a Create refused is no try), within a bound on Creates.
  constexpr int COMMITS = 300, CREATES = 20000;
  ASSERT_EQ(::mkfifo(P("real/q").c_str(), 0600), 0);
  const quarn_test::Entry fifo = quarn_test::Entry_at(P("real/q"));
  auto [d, err] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(err);
  int done = 0, refused = 0, refused_at_create = 0;
  {
    quarn_test::Swapper swap(P("real/f"), P("real/q"));
    for (int i = 0; i < CREATES && done + refused < COMMITS; ++i) {
      auto [r, rerr] = Replacing_file::Create(d, "f");
      if (rerr) {
        ASSERT_EQ(rerr.Text(), "FIFO at the name, not replaced: " + P("real/f"));
        ++refused_at_create;
        continue;
      }
      ASSERT_FALSE(r.Temp().Write_at("new\n", 4, 0));
      const Sys_err c = r.Commit();
      if (c) {
        ASSERT_EQ(c.Text(), "FIFO at the name, not replaced: " + P("real/f"));
        ++refused;
      } else {
        ++done;
      }
    }
    std::printf("%d committed, %d refused at the commit, %d at the create, %llu swaps\n", done, refused,
                refused_at_create, static_cast<unsigned long long>(swap.Swaps()));
  }
  const quarn_test::Entry f = quarn_test::Entry_at(P("real/f")), q = quarn_test::Entry_at(P("real/q"));
  EXPECT_TRUE(f == fifo || q == fifo) << "the FIFO is gone";
  EXPECT_EQ((f == fifo ? q : f).type, static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(List_directory(P("real")).first, (std::vector<std::string>{"f", "flink", "q"})) << "no temporary stays";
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

// The walk follows links on the way as the kernel would, but by reading
// them: it ends on a descriptor, with the path and the identities of what
// it went through.
TEST_F(Anchored_files, A_walk_reads_links_and_keeps_the_ancestry) {
  ASSERT_FALSE(Make_directory(P("real/sub"), 0700));
  ASSERT_FALSE(Make_symlink("../real/sub", P("real/up_and_down")));
  ASSERT_FALSE(Make_symlink(P("real/sub"), P("abs_sub")));
  ASSERT_FALSE(Make_symlink("loop_b", P("loop_a")));
  ASSERT_FALSE(Make_symlink("loop_a", P("loop_b")));
  struct Case {
    std::string path;
    std::string walked;  // "" when the walk fails
    int errnum;
  } cases[] = {
      {P("real/sub"), P("real/sub"), 0},
      {P("link/sub"), P("real/sub"), 0},           // a link on the way
      {P("link/up_and_down"), P("real/sub"), 0},   // a relative link with ".."
      {P("abs_sub"), P("real/sub"), 0},            // an absolute link
      {P("link/sub/.."), P("real"), 0},            // ".." after a link goes to the real parent
      {P("loop_a/x"), "", ELOOP},
      {P("real/f/x"), "", ENOTDIR},
      {P("real/nothing/x"), "", ENOENT},
      {P("real/flink/x"), "", ENOTDIR},            // a link to a file is no directory
  };
  auto [sub_id, serr] = Identity_of_path(P("real/sub"));
  ASSERT_FALSE(serr);
  auto [real_id, rerr] = Identity_of_path(P("real"));
  ASSERT_FALSE(rerr);
  for (const Case& c : cases) {
    auto [w, err] = Directory_walk::At_root();
    ASSERT_FALSE(err);
    Sys_err e = w.Descend(c.path);
    if (c.walked.empty()) {
      ASSERT_TRUE(e) << c.path;
      EXPECT_EQ(e.errnum, c.errnum) << c.path << ": " << e.Text();
      continue;
    }
    ASSERT_FALSE(e) << c.path << ": " << e.Text();
    EXPECT_EQ(w.Path(), c.walked) << c.path;
    // The chain runs from the root to the directory, which is the one the
    // descriptor holds.
    EXPECT_EQ(w.Chain().size(), static_cast<size_t>(std::count(c.walked.begin(), c.walked.end(), '/') + 1)) << c.path;
    EXPECT_EQ(w.Chain().back(), Identity_of(w.Directory()).first) << c.path;
    EXPECT_EQ(w.Chain().back(), c.walked == P("real") ? real_id : sub_id) << c.path;
  }
  // A relative descent goes on from where the walk stands.
  auto [w, err] = Directory_walk::At_root();
  ASSERT_FALSE(err);
  ASSERT_FALSE(w.Descend(P("real")));
  ASSERT_FALSE(w.Descend("sub/../sub"));
  EXPECT_EQ(w.Path(), P("real/sub"));
  EXPECT_EQ(w.Kind_of("nothing").first, File_kind::NOT_FOUND);
  auto [c, cerr] = w.Clone();
  ASSERT_FALSE(cerr);
  ASSERT_FALSE(c.Descend(".."));
  EXPECT_EQ(c.Path(), P("real"));
  EXPECT_EQ(c.Kind_of("flink").first, File_kind::SYMLINK);
  EXPECT_EQ(c.Link_target("flink").first, P("real/f"));
  EXPECT_EQ(w.Path(), P("real/sub")) << "the clone walks on its own";
}

// Entering a directory by its entry alone: only a directory that stands
// there itself is entered, anything else is named and left; the identity
// of what stands at a path, and the names of an open file.
TEST_F(Anchored_files, A_directory_is_entered_only_where_it_stands_itself) {
  ASSERT_FALSE(Make_symlink("f", P("real/rel_flink")));
  ASSERT_FALSE(Make_directory(P("real/sub"), 0700));
  struct Case {
    std::string name;  // in real/
    std::string kind;  // what stands there instead; "" when entered
    int errnum;
  } cases[] = {
      {"sub", "", 0},
      {"flink", "symbolic link", 0},
      {"rel_flink", "symbolic link", 0},
      {"f", "regular file", 0},
      {"nothing", "", ENOENT},
      {"..", "", EINVAL},
      {"a/b", "", EINVAL},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  ASSERT_FALSE(Make_symlink(P("real/sub"), P("real/dir_link")));  // a link to a directory is no directory
  all.push_back({"dir_link", "symbolic link", 0});
  for (const quarn_test::Special_kind& k : quarn_test::Special_kinds()) {
    if (k.type == S_IFDIR || (k.needs_root && ::geteuid() != 0)) continue;
    const std::string name = std::string("k_") + k.text;
    ASSERT_TRUE(quarn_test::Make_special(k, P("real/" + name))) << k.text;
    all.push_back({name, k.text, 0});
  }
  auto [sub_id, serr] = Identity_of_path(P("real/sub"));
  ASSERT_FALSE(serr);
  for (const Case& c : all) {
    auto [w, err] = Directory_walk::At_root();
    ASSERT_FALSE(err);
    ASSERT_FALSE(w.Descend(P("real")));
    const size_t depth = w.Chain().size();
    auto [kind, e] = w.Enter_directory(c.name);
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(e.errnum, c.errnum) << c.name << ": " << e.Text();
    if (c.kind.empty() && c.errnum == 0) {
      EXPECT_EQ(w.Path(), P("real/sub"));
      EXPECT_EQ(w.Chain().back(), sub_id);
      EXPECT_EQ(Identity_of(w.Directory()).first, sub_id);
    } else {
      EXPECT_EQ(w.Path(), P("real")) << c.name << ": the walk stays";
      EXPECT_EQ(w.Chain().size(), depth) << c.name;
    }
  }
  EXPECT_EQ(Identity_of_directory_at(P("real/sub")).first, sub_id);
  for (const char* not_dir : {"real/dir_link", "link", "real/f"})
    EXPECT_EQ(Identity_of_directory_at(P(not_dir)).second.errnum, ENOTDIR) << not_dir;
  EXPECT_EQ(Identity_of_directory_at(P("nothing")).second.errnum, ENOENT);

  // The names are those of the file opened, whatever is done at the name
  // after it.
  auto [d, derr] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(derr);
  auto [f, ferr] = Open_regular_file_at(d, "f");
  ASSERT_FALSE(ferr);
  EXPECT_EQ(Link_count(f).first, 1u);
  ASSERT_EQ(::link(P("real/f").c_str(), P("f_again").c_str()), 0);
  EXPECT_EQ(Link_count(f).first, 2u);
  auto [g, gerr] = Open_regular_file_at(d, "f");
  ASSERT_FALSE(gerr);
  EXPECT_EQ(Link_count(g).first, 2u);
}

// The sweep of stale temporaries in a directory held open: the one held,
// whatever its path now leads to.
TEST_F(Anchored_files, Stale_temporaries_are_removed_in_the_directory_held) {
  const std::string ours = ".quarn-tmp-00000000000000aa";
  ASSERT_FALSE(Make_directory(P("other"), 0700));
  for (const char* d : {"real", "other"}) ASSERT_FALSE(Write_whole_file(P(d) + "/" + ours, "left\n", 0600));
  auto [w, err] = Directory_walk::At_root();
  ASSERT_FALSE(err);
  ASSERT_FALSE(w.Descend(P("real")));
  // The path is swapped for a link to another directory.
  ASSERT_FALSE(Rename(P("real"), P("real_moved")));
  ASSERT_FALSE(Make_symlink(P("other"), P("real")));
  auto [removed, rerr] = Remove_stale_temporaries(w.Directory());
  ASSERT_FALSE(rerr) << rerr.Text();
  EXPECT_EQ(removed, std::vector<std::string>{ours});
  EXPECT_EQ(List_directory(P("real_moved")).first, (std::vector<std::string>{"f", "flink"}));
  EXPECT_EQ(List_directory(P("other")).first, std::vector<std::string>{ours});
}

// While it is written the file has no name: a kill leaves nothing.  The
// temporary name it gets at the end is short, so any name is written.
TEST_F(Anchored_files, A_replacing_file_is_unnamed_until_committed) {
  auto [d, err] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(err);
  const std::string long_name(250, 'n');
  auto [r, rerr] = Replacing_file::Create(d, long_name);
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_FALSE(r.Temp().Write_at("whole\n", 6, 0));
  const std::vector<std::string> listed = List_directory(P("real")).first;
  if (Create_unnamed_file(P("real")).second) {
    // A file system without unnamed files: one temporary name of ours.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(Is_replacing_temporary_name(listed[0])) << listed[0];
  } else {
    EXPECT_EQ(listed, (std::vector<std::string>{"f", "flink"}));
  }
  ASSERT_FALSE(r.Commit());
  EXPECT_EQ(Read_whole_file(P("real/" + long_name)).first, "whole\n");
  EXPECT_EQ(List_directory(P("real")).first, (std::vector<std::string>{"f", "flink", long_name}));
  // A name longer than the file system takes is refused before anything
  // is written.
  EXPECT_EQ(Replacing_file::Create(d, std::string(256, 'k')).second.errnum, ENAMETOOLONG);
}

TEST_F(Anchored_files, Stale_temporaries_of_our_naming_are_removed) {
  EXPECT_TRUE(Is_replacing_temporary_name(".quarn-tmp-0123456789abcdef"));
  // The older naming is a name anybody may give a file of their own.
  for (const char* n : {".quarn-tmp-0123456789abcde", ".quarn-tmp-0123456789abcdeF", ".quarn-tmp-0123456789abcdef0",
                        ".tmp0123456789ab", "x.tmp0123456789a", "x.tmp0123456789abc", "report.txt",
                        "x.txt.tmp0123456789ab", "orders.tmp202612180930"})
    EXPECT_FALSE(Is_replacing_temporary_name(n)) << n;
  const std::string ours = ".quarn-tmp-00000000000000aa", old = "big.tgz.tmp00000000abcd";
  for (const std::string& n : {ours, old}) ASSERT_FALSE(Write_whole_file(P("real/" + n), "left\n", 0600));
  // Not ours: another mode, a link, a directory, another name.
  ASSERT_FALSE(Write_whole_file(P("real/.quarn-tmp-00000000000000bb"), "user\n", 0644));
  ASSERT_FALSE(Make_symlink(P("real/f"), P("real/.quarn-tmp-00000000000000cc")));
  ASSERT_FALSE(Make_directory(P("real/.quarn-tmp-00000000000000dd"), 0700));
  auto [removed, err] = Remove_stale_temporaries(P("real"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(removed, (std::vector<std::string>{ours}));
  EXPECT_EQ(List_directory(P("real")).first,
            (std::vector<std::string>{".quarn-tmp-00000000000000bb", ".quarn-tmp-00000000000000cc",
                                      ".quarn-tmp-00000000000000dd", old, "f", "flink"}));
  EXPECT_EQ(Read_whole_file(P("real/f")).first, "real\n");
  EXPECT_FALSE(Remove_stale_temporaries(P("nothing")).second);
}

// A walk begun in the working directory names it as asked and never goes
// above it; the entries made, renamed and removed in a directory held open
// stay there whatever is put at its name meanwhile, and a rename never
// replaces.
TEST_F(Anchored_files, Entries_change_only_in_the_directory_held) {
  auto [cwd, cerr] = Working_directory();
  ASSERT_FALSE(cerr);
  ASSERT_FALSE(Change_directory(P("real")));
  auto [w, err] = Directory_walk::At_working_directory("/shown/as");
  ASSERT_FALSE(Change_directory(cwd));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(w.Path(), "/shown/as");
  EXPECT_EQ(w.Kind_of("f").first, File_kind::REGULAR);
  EXPECT_EQ(w.Descend("..").errnum, EXDEV);

  auto [d, derr] = Open_directory_nofollow(P("real"));
  ASSERT_FALSE(derr);
  ASSERT_FALSE(Rename(P("real"), P("moved")));
  ASSERT_FALSE(Make_directory(P("real"), 0700));
  ASSERT_FALSE(Make_directory_at(d, "sub", 0750));
  EXPECT_TRUE(Make_directory_at(d, "sub", 0700).Is_exist());
  EXPECT_EQ(Stat_mode(P("moved/sub")).first, 0750u);
  ASSERT_FALSE(Write_whole_file(P("moved/g"), "g\n"));
  EXPECT_TRUE(Rename_exclusive_at(d, "f", "g").Is_exist());
  ASSERT_FALSE(Rename_exclusive_at(d, "f", "h"));
  ASSERT_FALSE(Remove_file_at(d, "flink"));
  EXPECT_EQ(Read_whole_file(P("moved/g")).first, "g\n");
  EXPECT_EQ(Read_whole_file(P("moved/h")).first, "real\n");
  EXPECT_EQ(Stat_kind(P("moved/flink"), false).first, File_kind::NOT_FOUND);
  EXPECT_EQ(List_directory(P("real")).first, std::vector<std::string>{});
  EXPECT_EQ(Remove_file_at(d, "sub").errnum, EISDIR);
}

TEST(Cause_first, The_reason_leads) {
  EXPECT_EQ(Cause_first(Make_sys_err("open", "/a/b/nosuch.txt", ENOENT)),
            "No such file or directory: open /a/b/nosuch.txt");
  EXPECT_EQ(Cause_first(Sys_err{Make_perr("plain text"), EIO}), "plain text");
  EXPECT_EQ(Cause_first(Sys_err{Make_perr("plain text"), 0}), "plain text");
  EXPECT_EQ(Cause_first(Sys_err{}), "");
}

}  // namespace
}  // namespace platform

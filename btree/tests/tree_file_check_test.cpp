// The check of a whole tree file: a sound tree passes with its row count;
// each damage that a reader would meet later (or never notice) is named at
// its page, the file is never changed, and the walk can be stopped.
#include <string>

#include "btree/tests/tree_fixture.h"
#include "platform/files.h"
#include "quarn/messages.h"

namespace btree_test {
namespace {

// A file's pages, read as they stand (damages written into it before).
class File_pages final : public btree::Tree_file {
 public:
  // The checks here are EXPECTs because a fatal ASSERT returns from its function in a way that a
  // constructor does not allow.
  explicit File_pages(const std::string& path) {
    auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
    EXPECT_FALSE(err);
    file_ = std::move(f);
    auto [size, serr] = file_.Size();
    EXPECT_FALSE(serr);
    // Whole pages only: the division drops a partial page at the end of the file.
    pages_ = static_cast<uint64_t>(size) / cache::PAGE_SIZE;
  }
  uint64_t Page_count() const override { return pages_; }
  // An empty string means that the page was read whole; otherwise the text says why it was not.
  std::string Read(Page_no_t no, cache::Page& out) override {
    ++reads;
    const auto at = static_cast<int64_t>(no * cache::PAGE_SIZE);
    auto [got, err] = file_.Read_at(out.Pg_canvas.data(), cache::PAGE_SIZE, at);
    if (err) return err.Text();
    return got == cache::PAGE_SIZE ? "" : "short read";
  }
  int reads = 0;

 private:
  platform::File file_;
  uint64_t pages_ = 0;
};

// SetUp leaves the finished file on disk and gives up the write cache. In the tests wc_ is
// therefore null, and inherited helpers that go through it, such as Page_copy, cannot be used; the
// tests read and damage the file by its path.
class Tree_file_check_test : public Tree_test {
 protected:
  static constexpr int ROWS = 3000;
  // A committed tree of two levels in its file.
  void SetUp() override {
    Tree_test::SetUp();
    Make_table(quarn::BIGINT);
    // Rows numbered as a table numbers them, the counter past the last.
    for (int64_t k = 0; k < ROWS; k++) {
      Fill_row(Mkey{k * 10}, std::string(60, 'p'));
      // Fill_row has just set the row id to 0, so the real id must go in after it: 0 for key 0, up
      // to 2999 for key 29990.
      static_cast<data::BIGINT&>(*row_[0]).data_val = k;
      ASSERT_FALSE(ins_->Insert_row_into_table(*wc_, *tree_, row_)) << k;
    }
    {
      // The page stays pinned until its counter is written. 3000 is one above the last row id
      // stored.
      auto [e, err] = wc_->Require_DRAFT_page_info_and_pin_it(*tree_);
      ASSERT_FALSE(err);
      wc_->Ppage_DRAFT_for_write(e)->Set_pinf_next_rowid(ROWS);
      wc_->Unpin(e);
    }
    // The tree must be in the file before the cache goes, since the rest of SetUp reads only the
    // file.
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    wc_->Get_filebag().Close_all();
    wc_.reset();
    path_ = tree_->Td_file_path;
    root_ = Disk_page(path_, cache::INFO_PAGE_NO).Pinf_root_page_no();
    const cache::Page root = Disk_page(path_, root_);
    // The damages count on this shape: depth 1 makes the root's children leaves, and three entries
    // plus the bottom link give the four children kept below.
    ASSERT_EQ(root.Pg_type(), cache::PAGE_TYPE_NODE);
    ASSERT_EQ(root.Pg_page_depth(), 1);
    ASSERT_GE(root.Pg_tuple_count(), 3);
    // Index -1 is the bottom link, so leaf_[0] is its child and leaf_[i + 1] is the child of entry
    // i.
    for (int i = -1; i < 3; ++i) leaf_[i + 1] = btree::Target_page_no_in_node(root, i);
    auto [data, rerr] = platform::Read_whole_file(path_);
    ASSERT_FALSE(rerr);
    sound_ = data;
  }
  btree::Tree_file_check Check(const std::function<quarn::Err()>& poll = nullptr) {
    // A new reader for each call takes the file's present size and bytes, damages included.
    File_pages pages(path_);
    return btree::Check_tree_file(*tree_, pages, poll);
  }
  // Rewrites page p of the file after f changed it.
  template <class F>
  void Spoil(Page_no_t p, F&& f) {
    // f changes a copy in memory; the whole page then goes back to the offset it came from, so the
    // other pages keep their bytes.
    cache::Page page = Disk_page(path_, p);
    f(page);
    auto [file, err] = platform::Open_file(path_, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    ASSERT_FALSE(file.Write_at(page.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(p * cache::PAGE_SIZE)));
  }
  void Restore_sound_file() { ASSERT_FALSE(platform::Write_whole_file(path_, sound_)); }

  std::string path_, sound_;
  Page_no_t root_ = 0;
  Page_no_t leaf_[4] = {};  // the root's first four children
};

TEST_F(Tree_file_check_test, SoundTreePassesWithItsRows) {
  const btree::Tree_file_check c = Check();
  EXPECT_EQ(c.fault, "");
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(c.rows, static_cast<uint64_t>(ROWS));
}

TEST_F(Tree_file_check_test, EachDamageIsNamedAtItsPage) {
  using P = cache::Page;
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string fault;  // the start of the fault
  };
  const Page_no_t l0 = leaf_[0], l1 = leaf_[1], l2 = leaf_[2];
  // The leaves follow each other as l0, l1, l2 in key order, and the expected texts are built from
  // their real page numbers. Where the root is moved to l1, the walk starts at a leaf that still
  // names l0 as its previous page, which a root cannot have.
  const Case cases[] = {
      {"a leaf's next link to itself",
       [&] { Spoil(l1, [&](P& p) { p.Set_pg_next_no(l1); }); },
       "page " + std::to_string(l1) + ": its next page is " + std::to_string(l1) + ", but the tree has page " +
           std::to_string(l2)},
      {"a leaf's next link to an earlier leaf",
       [&] { Spoil(l2, [&](P& p) { p.Set_pg_next_no(l0); }); },
       "page " + std::to_string(l2) + ": its next page is " + std::to_string(l0)},
      {"a leaf's previous link skips one",
       [&] { Spoil(l2, [&](P& p) { p.Set_pg_prev_no(l0); }); },
       "page " + std::to_string(l2) + ": its previous page is " + std::to_string(l0)},
      {"a node's bottom link to itself",
       [&] { Spoil(root_, [&](P& p) { p.Set_pg_bottom_target_page_no(root_); }); },
       "page " + std::to_string(root_) + ": reached twice"},
      {"the root moved to a leaf",
       [&] { Spoil(cache::INFO_PAGE_NO, [&](P& p) { p.Set_pinf_root_page_no(l1); }); },
       "page " + std::to_string(l1) + ": its previous page is " + std::to_string(l0)},
      {"a lowered row count",
       [&] {
         // 3000 - 3 gives the 2997 in the expected fault; the leaves still hold all 3000 rows.
         Spoil(cache::INFO_PAGE_NO, [&](P& p) { p.Set_pinf_total_leaf_tuples_count(ROWS - 3); });
       },
       "page 1: it counts 2997 records in"},
      {"a lowered row id counter",
       [&] { Spoil(cache::INFO_PAGE_NO, [&](P& p) { p.Set_pinf_next_rowid(5); }); },
       "page 1: its next row id 5 is not above the row id 2999 stored"},
      {"a column of another type",
       [&] { Spoil(cache::INFO_PAGE_NO, [&](P& p) { p.Set_pinf_column_datatypes(1, quarn::INT); }); },
       "page 1: the table-info page does not describe the definition's column datatypes"},
      {"a page of the tree counted free",
       [&] { Spoil(0, [&](P& p) { p.Pzone_bitmap()[l1 / 8] &= static_cast<uint8_t>(~(1u << (l1 % 8))); }); },
       "page " + std::to_string(l1) + ": a page of the tree that its zone's allocator counts as free"},
      {"two keys of a leaf swapped",
       [&] {
         Spoil(l1, [&](P& p) {
           // Records 0 and 1 have the same length: swap their bytes.
           const int a = p.Pg_tuple_offset(0), b = p.Pg_tuple_offset(1), c = p.Pg_tuple_offset(2);
           // Equal lengths keep both record offsets right after the swap, so only the key order
           // breaks. The end of record 1 is taken from the start of record 2.
           ASSERT_EQ(b - a, c - b);
           for (int i = 0; i < b - a; ++i) std::swap(p.Pg_canvas[a + i], p.Pg_canvas[b + i]);
         });
       },
       "page " + std::to_string(l1) + ": record 1: its key is not above the key of record 0"},
      {"a node entry above its child's first key",
       [&] {
         // The key of entry 1 (the child leaf_[2]) becomes that of the
         // leaf's second record: a lookup of its first would miss it.
         const P leaf = Disk_page(path_, l2);
         // The key is part 1 of a leaf record, after the row id, but part 0 of a node entry.
         const std::string_view second = quarn::Tuple_field_part(leaf.Pg_tuple(1), 1);
         Spoil(root_, [&](P& p) {
           const std::string_view entry = p.Pg_tuple(1);
           const std::string_view key = quarn::Tuple_field_part(entry, 0);
           // The new key is written over the old one in place, so another length would spill into
           // the bytes beside it or leave some of the old key.
           ASSERT_EQ(key.size(), second.size());
           // key is a view into p's own buffer, so its distance from p.chars() is the offset to
           // write at.
           std::memcpy(p.Pg_canvas.data() + (key.data() - p.chars()), second.data(), key.size());
         });
       },
       "page " + std::to_string(l2) + ": its first key is below the key of the node entry"},
      {"a damaged record",
       [&] {
         Spoil(l1, [&](P& p) {
           // The record's offset is left alone: the check still gets to record 3 and must find the
           // fault in its bytes.
           const size_t at = static_cast<size_t>(p.Pg_tuple_offset(3));
           for (size_t i = 0; i < 8; ++i) p.Pg_canvas[at + i] = 0xEE;
         });
       },
       "page " + std::to_string(l1) + ": leaf record 3: "},
      {"a leaf that names another table",
       [&] { Spoil(l1, [&](P& p) { p.Set_pg_tblid(99); }); },
       "page " + std::to_string(l1) + ": trailer names table 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore_sound_file();
    c.spoil();
    // Read after the damage is done, so that a difference later can come only from the check.
    auto [before, berr] = platform::Read_whole_file(path_);
    ASSERT_FALSE(berr);
    const btree::Tree_file_check r = Check();
    // The cases give only the start of the text; the rest may carry more detail.
    EXPECT_TRUE(r.fault.starts_with(c.fault)) << r.fault;
    auto [after, aerr] = platform::Read_whole_file(path_);
    ASSERT_FALSE(aerr);
    EXPECT_TRUE(before == after) << "the check changed the file";
  }
  // With the sound bytes back the check passes again, so the faults above came from the damages
  // and not from the file.
  Restore_sound_file();
  EXPECT_EQ(Check().fault, "");
}

TEST_F(Tree_file_check_test, PollStopsTheWalk) {
  int calls = 0;
  EXPECT_EQ(Check([&]() -> quarn::Err {
              ++calls;
              return nullptr;
            }).fault,
            "");
  EXPECT_GE(calls, 1);
  // An error from the poll ends the walk. It comes back in stopped while fault stays empty, so a
  // caller can tell a cancelled check from a damaged tree.
  const btree::Tree_file_check c = Check([&]() -> quarn::Err {
    return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_CANCEL_BY_EOF, quarn::ERROR_SESSION_ABORT);
  });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(c.stopped->Message_id, quarn::ERROR_CANCEL_BY_EOF);
  EXPECT_EQ(c.fault, "");
}

}  // namespace
}  // namespace btree_test

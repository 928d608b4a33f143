// Damaged trees: a node pointer that loops or points at a page of the
// wrong kind, a leaf chain whose links disagree, counts below the tree's,
// and damaged records read from the file.  Every walk answers the table's
// corrupted-table error instead of spinning or stopping; the write cache's
// element limit reaches a deletion as it reaches an insertion.
#include <cstdio>
#include <string>
#include <vector>

#include "btree/tests/tree_fixture.h"
#include "platform/files.h"
#include "quarn/tuple.h"
#include "quarn/messages.h"

namespace btree_test {
namespace {

using quarn::Err;

class Damage_test : public Tree_test {
 protected:
  // A tree of two levels: a root node over many leaves, committed to its
  // file, then read through a new write cache.
  void Build(int rows, size_t payload = 60) {
    Make_table(quarn::BIGINT);
    for (int64_t k = 0; k < rows; k++) ASSERT_FALSE(Insert(Mkey{k * 10}, std::string(payload, 'p'))) << k;
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    wc_->Get_filebag().Close_all();
    New_wcache();
    root_ = Root();
    const cache::Page root = Page_copy(root_);
    ASSERT_EQ(root.Pg_type(), cache::PAGE_TYPE_NODE);
    if (root.Pg_page_depth() != 1) return;
    ASSERT_GE(root.Pg_tuple_count(), 3);
    first_leaf_ = btree::Target_page_no_in_node(root, -1);
    second_leaf_ = btree::Target_page_no_in_node(root, 0);
  }
  // Changes a page in the writer's view (a DRAFT of the committed page).
  template <class F>
  void Spoil(Page_no_t p, F&& f) {
    auto [e, err] = wc_->Require_DRAFT_page_and_pin_it(*tree_, p);
    ASSERT_FALSE(err);
    f(*wc_->Ppage_DRAFT_for_write(e));
    wc_->Unpin(e);
  }
  // The error text of a corrupted table at page p (its start).
  static std::string Corrupted_at(Page_no_t p) {
    return "Table file \"data/d100/s0/t7000010\" (table 7000010) is corrupted at page " + std::to_string(p) + ": ";
  }
  static std::string Text(const Err& e) { return e ? e->Error_short() : "<no error>"; }

  Err Walk_error(int64_t key) {
    Fill_row(Mkey{key}, "");
    return sel_->Walk_base_table_for_native_key_and_load_record_for_grouptable(*wc_, *tree_, row_, out_).err;
  }
  Err Delete_error(int64_t key) {
    Fill_row(Mkey{key}, "");
    return del_->Delete_row_from_table(*wc_, *tree_, row_).second;
  }
  Page_no_t root_ = 0, first_leaf_ = 0, second_leaf_ = 0;
};

// A node pointer that leads back to the root, or to a page that is no
// tree page, or to a node where a leaf must be: every walk down stops
// there with the error, and nothing stays pinned.
TEST_F(Damage_test, BadNodePointersStopEveryDescent) {
  struct Case {
    const char* what;
    Page_no_t target;  // the root's bottom target becomes this
    Page_no_t at;      // the page the error names
  };
  Build(3000);
  ASSERT_NE(second_leaf_, 0u) << "a tree of two levels";
  const Case cases[] = {
      {"loop to the root", root_, root_},
      {"the table-info page", cache::INFO_PAGE_NO, cache::INFO_PAGE_NO},
      {"the zone allocator", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    New_wcache();
    Spoil(root_, [&](cache::Page& p) { p.Set_pg_bottom_target_page_no(c.target); });
    const std::string want = Corrupted_at(c.at);
    EXPECT_TRUE(Text(Walk_error(-5)).starts_with(want)) << Text(Walk_error(-5));
    EXPECT_TRUE(Text(Insert(Mkey{-5}, "x")).starts_with(want)) << Text(Insert(Mkey{-5}, "x"));
    EXPECT_TRUE(Text(Delete_error(0)).starts_with(want)) << Text(Delete_error(0));
    // Keys routed by the other entries still work.
    EXPECT_EQ(Find(Mkey{29990}), std::string(60, 'p'));
    EXPECT_EQ(wc_->Counts().pin, 0u);
  }
  // A leaf that claims to be a node (depth 1) under a node of depth 1.
  New_wcache();
  Spoil(first_leaf_, [](cache::Page& p) { p.Set_pg_page_depth(1); });
  EXPECT_TRUE(Text(Walk_error(0)).starts_with(Corrupted_at(first_leaf_) + "a leaf of depth 1")) << Text(Walk_error(0));
}

// The equal-or-greater lookup that steps to the next leaf checks that
// leaf's way back.
TEST_F(Damage_test, NextLeafMustNameItsPrevious) {
  Build(3000);
  ASSERT_NE(second_leaf_, 0u) << "a tree of two levels";
  New_wcache();
  // The first leaf's next link skips to the third leaf.
  const Page_no_t third = btree::Target_page_no_in_node(Page_copy(root_), 1);
  Spoil(first_leaf_, [&](cache::Page& p) { p.Set_pg_next_no(third); });
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  const cache::Page first = Page_copy(first_leaf_);
  // A key just past the first leaf's last row.
  data::Read_row_from_leaf_page(out_, *tree_, data::Page_view(first.Pg_canvas.data()), first.Pg_tuple_count() - 1);
  const int64_t last = static_cast<data::BIGINT&>(*out_[1]).data_val;
  Fill_row(Mkey{last + 1}, "");
  // The node routes the key to the first leaf; the walk then needs its next.
  auto r = sel_->Lookup_nk_starting_row_and_load_record_equal_or_greater(*wc_, *tree_, row_, out_);
  EXPECT_TRUE(Text(r.err).starts_with(Corrupted_at(third) + "leaf " + std::to_string(first_leaf_) +
                                      " names it as its next leaf"))
      << Text(r.err);
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

// Counts of the table-info page below what the tree holds: the deletion
// that would take them below zero answers the error.
TEST_F(Damage_test, CountsBelowTheTreeAreAnError) {
  Build(3000);
  ASSERT_NE(second_leaf_, 0u) << "a tree of two levels";
  New_wcache();
  Spoil(cache::INFO_PAGE_NO, [](cache::Page& p) { p.Set_pinf_total_leaf_tuples_count(0); });
  EXPECT_TRUE(Text(Delete_error(50)).starts_with(Corrupted_at(cache::INFO_PAGE_NO))) << Text(Delete_error(50));
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

// A record damaged in the file (zeroed bytes over its header) is found
// when its page is read: the table's error, for lookups and changes alike.
TEST_F(Damage_test, DamagedRecordInTheFileIsFoundWhenItsPageIsRead) {
  Build(3000);
  ASSERT_NE(second_leaf_, 0u) << "a tree of two levels";
  wc_.reset();
  {
    cache::Page leaf = Disk_page(tree_->Td_file_path, second_leaf_);
    const size_t at = leaf.Pg_tuple_offset(3);
    for (size_t i = 0; i < 64; ++i) leaf.Pg_canvas[at + i] = 0;
    auto [f, err] = platform::Open_file(tree_->Td_file_path, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    ASSERT_FALSE(f.Write_at(leaf.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(second_leaf_ * cache::PAGE_SIZE)));
  }
  gpc_ = std::make_unique<cache::Gpage_cache>();  // nothing cached from before
  gpc_->Init_for_testing(8);
  New_wcache();
  const cache::Page second = Disk_page(tree_->Td_file_path, second_leaf_);
  EXPECT_EQ(btree::Check_page_records(second, *tree_).substr(0, 16), "leaf record 3: a") << btree::Check_page_records(second, *tree_);
  data::Read_row_from_leaf_page(out_, *tree_, data::Page_view(second.Pg_canvas.data()), 0);
  const int64_t in_second = static_cast<data::BIGINT&>(*out_[1]).data_val;
  const std::string want = Corrupted_at(second_leaf_) + "leaf record 3: ";
  EXPECT_TRUE(Text(Walk_error(in_second)).starts_with(want)) << Text(Walk_error(in_second));
  EXPECT_TRUE(Text(Delete_error(in_second)).starts_with(want)) << Text(Delete_error(in_second));
  EXPECT_EQ(Find(Mkey{0}), std::string(60, 'p'));  // the first leaf is whole
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

// A deletion that takes more pages into the write cache than its element
// limit allows answers the limit's error, as an insertion does.
TEST_F(Damage_test, DeletionChecksTheWriteCacheLimit) {
  // Two rows a leaf: 1100 leaves, more than the first 1000 elements.
  Build(2200, 7000);
  New_wcache();
  wc_->Set_limits_for_testing(2560, 10);
  Err err;
  int64_t k = 0;
  // One row of each leaf: every leaf becomes a DRAFT copy.
  for (; k < 2200 && !err; k += 2) err = Delete_error(k * 10);
  ASSERT_TRUE(err) << "no error after " << k << " deletions";
  EXPECT_EQ(err->Message_id, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED);
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

// A table keyed by k with an index on its payload, whose index file loses
// the record of one row in a way no page check sees (the record gone, or
// its key fields changed with the keys still in order): the deletion of
// that row answers the index's corrupted-table error at the leaf where the
// record belongs, with nothing pinned, and the other rows still go with
// their index records.
class Index_damage_test : public Damage_test {
 protected:
  static constexpr int ROWS = 3000;
  // Payloads ascend with their keys and leave room between them.
  static std::string Payload(int64_t k) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "p%06lld", static_cast<long long>(k));
    return buf;
  }
  // The table is tblid, its index tblid + 1.
  void Build_with_index(int64_t tblid) {
    Make_table(quarn::BIGINT, tblid);
    auto ix = std::make_shared<quarn::Tabledef>();
    ix->Td_tblid = tblid + 1;
    ix->Td_base_gtblid = tree_->Td_tblid;
    ix->Td_dbid = 100;
    ix->Td_type = quarn::TD_TYPE_INDEX_TABLE;
    ix->Td_index_name = ix->Td_index_name_original = "ix_payload";
    ix->Td_coldefs = {tree_->Td_coldefs[2], tree_->Td_coldefs[1]};
    ix->Td_nk = ix->Td_coldefs;
    ix->Td_file_path = quarn::Tabledef_path("index", 100, 0, ix->Td_tblid);
    Make_table_file(*ix, 0);
    ix_ = ix;
    gtd_->Indexmap["ix_payload"] = ix;
    btree::Inspad_bag bag;
    bag.Initialize(qname_, *gtd_);
    for (int64_t k = 0; k < ROWS; k++) {
      Fill_row(Mkey{k * 10}, Payload(k * 10));
      ASSERT_FALSE(btree::Insert_row_into_base_table_and_indexes(*wc_, bag, *gtd_, row_, nullptr, false)) << k;
    }
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    wc_->Get_filebag().Close_all();
    wc_.reset();
  }
  // The index's leaves in chain order, from its file.
  std::vector<Page_no_t> Index_leaves() {
    cache::Page p = Disk_page(ix_->Td_file_path, Disk_page(ix_->Td_file_path, 1).Pinf_root_page_no());
    while (p.Pg_type() == cache::PAGE_TYPE_NODE)
      p = Disk_page(ix_->Td_file_path, btree::Target_page_no_in_node(p, -1));
    std::vector<Page_no_t> leaves{p.Pg_no()};
    while (p.Pg_next_no() != cache::EOT) leaves.push_back((p = Disk_page(ix_->Td_file_path, p.Pg_next_no())).Pg_no());
    return leaves;
  }
  // Writes the page to the index file and forgets every cached page.
  void Put_index_page(const cache::Page& page) {
    auto [f, err] = platform::Open_file(ix_->Td_file_path, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    ASSERT_FALSE(f.Write_at(page.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(page.Pg_no() * cache::PAGE_SIZE)));
    gpc_ = std::make_unique<cache::Gpage_cache>();
    gpc_->Init_for_testing(8);
    New_wcache();
  }
  // (1 removed, 0 absent; the error) for the row of key k and that
  // payload (its own by default).
  std::pair<int, Err> Delete_with_index(int64_t k, std::string payload = "") {
    btree::Delpad_bag bag;
    bag.Initialize(*gtd_);
    Fill_row(Mkey{k}, payload.empty() ? Payload(k) : payload);
    return btree::Delete_row(*wc_, bag, *gtd_, row_, nullptr);
  }
  std::string Corrupted_index_at(Page_no_t p) const {
    return "Table file \"" + ix_->Td_file_path + "\" (table " + std::to_string(ix_->Td_tblid) +
           ") is corrupted at page " + std::to_string(p) + ": ";
  }
  quarn::Tabledef_ref ix_;
};

TEST_F(Index_damage_test, IndexRecordMissingForARowIsTheIndexsError) {
  struct Case {
    const char* what;
    // Changes record 3 of the leaf; its key was 10 * (first + 3).
    void (*damage)(cache::Page& leaf);
  };
  // The byte offset in the page of field f of record i.
  static auto field_at = [](const cache::Page& leaf, int i, int f) {
    const std::string_view t = leaf.Pg_tuple(i);
    return static_cast<size_t>(quarn::Tuple_field_part(t, f).data() - reinterpret_cast<const char*>(leaf.Pg_canvas.data()));
  };
  const Case cases[] = {
      {"the record gone", [](cache::Page& leaf) { ASSERT_FALSE(btree::delete_one_tuple_from_leaf_page(leaf, 3)); }},
      // k 10 * n becomes 10 * n + 1: the same length, still between its
      // neighbours.
      {"its row's key changed", [](cache::Page& leaf) { leaf.Pg_canvas[field_at(leaf, 3, 1)] ^= 1; }},
      // "p0000n0" becomes "p0000n1".
      {"its key column changed", [](cache::Page& leaf) {
         const std::string_view v = quarn::Tuple_field_part(leaf.Pg_tuple(3), 0);
         leaf.Pg_canvas[field_at(leaf, 3, 0) + v.size() - 1] ^= 1;
       }},
  };
  int64_t tblid = 7000100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build_with_index(tblid += 2);
    const std::vector<Page_no_t> leaves = Index_leaves();
    ASSERT_GE(leaves.size(), 3u);
    cache::Page leaf = Disk_page(ix_->Td_file_path, leaves[1]);
    const std::string first(quarn::Tuple_field_part(leaf.Pg_tuple(0), 0));
    const int64_t k = std::stoll(first.substr(1)) + 30;
    ASSERT_NO_FATAL_FAILURE(c.damage(leaf));
    ASSERT_NO_FATAL_FAILURE(Put_index_page(leaf));
    auto [n, err] = Delete_with_index(k);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Text(err), Corrupted_index_at(leaves[1]) + "the index holds no record for a row of its table.");
    EXPECT_EQ(wc_->Counts().pin, 0u);
    // The statement fails: its DRAFT pages go with the write cache, and
    // the next one finds the row and the other rows with their records.
    New_wcache();
    EXPECT_EQ(Find(Mkey{k}), Payload(k));
    for (int64_t other : {k - 10, k + 10, int64_t{0}, int64_t{ROWS - 1} * 10}) {
      auto [m, e2] = Delete_with_index(other);
      EXPECT_EQ(m, 1) << other << ": " << Text(e2);
    }
    EXPECT_EQ(wc_->Counts().pin, 0u);
    wc_.reset();
  }
}

// An index record whose key field names the next row, as a covering index
// read would hand it to a DELETE: the base row it names goes, then its
// index record is found to hold other values than that row gives.
TEST_F(Index_damage_test, IndexRecordNamingAnotherRowIsTheIndexsError) {
  Build_with_index(7000200);
  const std::vector<Page_no_t> leaves = Index_leaves();
  ASSERT_GE(leaves.size(), 3u);
  cache::Page leaf = Disk_page(ix_->Td_file_path, leaves[1]);
  const std::string payload(quarn::Tuple_field_part(leaf.Pg_tuple(3), 0));
  const int64_t k = std::stoll(payload.substr(1));
  // k of two bytes, 10 n, becomes 10 (n + 1): 10 more in its low byte,
  // with no carry.
  const std::string_view kf = quarn::Tuple_field_part(leaf.Pg_tuple(3), 1);
  ASSERT_EQ(kf.size(), 2u);
  ASSERT_LE(static_cast<uint8_t>(kf[0]), 245) << "pick another record";
  leaf.Pg_canvas[static_cast<size_t>(kf.data() - reinterpret_cast<const char*>(leaf.Pg_canvas.data()))] += 10;
  ASSERT_NO_FATAL_FAILURE(Put_index_page(leaf));
  auto [n, err] = Delete_with_index(k + 10, payload);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Text(err), Corrupted_index_at(leaves[1]) + "record 3 names a row of its table that holds other values.");
  EXPECT_EQ(wc_->Counts().pin, 0u);
  New_wcache();
  EXPECT_EQ(Find(Mkey{k + 10}), Payload(k + 10));
  // The row itself has no record now: its deletion finds none.
  EXPECT_EQ(Text(Delete_with_index(k).second), Corrupted_index_at(leaves[1]) + "the index holds no record for a row of its table.");
  wc_.reset();
}

}  // namespace
}  // namespace btree_test

// Randomized model test: inserts, deletes and replacements in random key
// order against a std::map, for several key types; after each batch every
// scan, equal-or-greater lookup and range agrees with the model and the
// tree's invariants hold.
#include <algorithm>
#include <random>
#include <set>

#include "btree/tests/tree_fixture.h"
#include "quarn/messages.h"

namespace btree_test {
namespace {

class Model_test : public Tree_test, public ::testing::WithParamInterface<quarn::Datatype_t> {};

TEST_P(Model_test, AgreesWithMapUnderRandomChanges) {
  const quarn::Datatype_t type = GetParam();
  Make_table(type);
  const unsigned seed = 20261215u + static_cast<unsigned>(type);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  auto new_key = [&]() {
    Mkey k;
    switch (type) {
      case quarn::INT: k.n = rnd(-3000, 3000); break;
      case quarn::BIGINT: k.n = rnd(-3000, 3000) * 1000000007LL; break;
      case quarn::NUMERIC: k.n = rnd(-3000, 3000) * 37; break;
      case quarn::DATETIME: k.n = rnd(0, 6000); break;
      default: {
        const int len = static_cast<int>(rnd(1, 6));
        for (int i = 0; i < len; i++) k.s.push_back(static_cast<char>('a' + rnd(0, 4)));
        // Long keys make big node entries, so that nodes split too.
        if (rnd(0, 1) == 0) k.s.append(static_cast<size_t>(rnd(0, 900)), 'a');
      }
    }
    return k;
  };
  Keys_from_payload_text(type);
  auto payload = [&](const Mkey& k) {
    const int64_t r = rnd(0, 99);
    const size_t len = r < 3 ? static_cast<size_t>(rnd(4000, 7000)) : static_cast<size_t>(rnd(0, 150));
    return Key_text(k) + "|" + std::string(len, static_cast<char>('a' + rnd(0, 25)));
  };

  std::map<Mkey, std::string> model;
  int max_depth = 0;
  for (int batch = 0; batch < 12; batch++) {
    for (int op = 0; op < 400; op++) {
      const int64_t what = rnd(0, 99);
      if (what < 65) {
        const Mkey k = new_key();
        const std::string p = payload(k);
        quarn::Err err = Insert(k, p, static_cast<unsigned>(rnd(0, 65535)));
        if (model.count(k)) {
          ASSERT_TRUE(err) << "duplicate accepted: " << Key_text(k);
          EXPECT_EQ(err->Message_id, quarn::ERROR_DUPLICATE_KEY_FOUND);
        } else {
          ASSERT_FALSE(err) << err->Error_short();
          model[k] = p;
        }
      } else if (what < 88 || model.empty()) {
        Mkey k = new_key();
        if (!model.empty() && rnd(0, 2) != 0) {
          auto it = model.lower_bound(k);
          if (it == model.end()) it = model.begin();
          k = it->first;
        }
        ASSERT_EQ(Delete(k), model.erase(k) ? 1 : 0) << Key_text(k);
      } else {
        auto it = model.lower_bound(new_key());
        if (it == model.end()) it = model.begin();
        Fill_row(it->first, "");
        auto r = sel_->Walk_base_table_for_native_key_and_load_record_for_grouptable(*wc_, *tree_, row_, out_);
        ASSERT_EQ(r.found, 1);
        const std::string p = payload(it->first);
        Fill_row(it->first, p);
        auto [n, err] = ins_->Replace_one_row_in_page_in_place(*wc_, *tree_, r.page_no, r.rec_no, row_);
        ASSERT_FALSE(err);
        if (n == 1) it->second = p;
      }
    }
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    Check_tree(model.size());
    if (HasFailure()) return;
    max_depth = std::max(max_depth, Page_copy(Root()).Pg_page_depth());
    std::vector<std::string> want;
    for (auto& [k, p] : model) want.push_back(p);
    ASSERT_EQ(Scan_payloads(), want);
    // Equal-or-greater lookups and short ranges from them.
    for (int q = 0; q < 60; q++) {
      const Mkey k = new_key();
      Fill_row(k, "");
      auto r = sel_->Lookup_nk_starting_row_and_load_record_equal_or_greater(*wc_, *tree_, row_, out_);
      ASSERT_FALSE(r.err);
      auto it = model.lower_bound(k);
      if (it == model.end()) {
        EXPECT_EQ(r.found, 0);
        EXPECT_EQ(r.page_no, 0u);
        continue;
      }
      ASSERT_EQ(r.found, 1) << Key_text(k);
      EXPECT_EQ(static_cast<data::VARCHAR&>(*out_[2]).data_val, it->second);
      // Range: the next rows through the page and its next links.
      cache::Page pg = Page_copy(r.page_no);
      int i = r.rec_no;
      for (int step = 0; step < 40 && it != model.end(); step++, ++it) {
        if (i == pg.Pg_tuple_count()) {
          ASSERT_NE(pg.Pg_next_no(), cache::EOT);
          pg = Page_copy(pg.Pg_next_no());
          i = 0;
        }
        data::Read_row_from_leaf_page(out_, *tree_, data::Page_view(pg.Pg_canvas.data()), i++);
        ASSERT_EQ(static_cast<data::VARCHAR&>(*out_[2]).data_val, it->second);
      }
      // The exact walk finds only an equal key.
      Fill_row(k, "");
      auto w = sel_->Walk_base_table_for_native_key_and_load_record(*wc_, *tree_, row_, out_);
      EXPECT_EQ(w.found, model.count(k) ? 1 : 0);
    }
  }
  if (type == quarn::VARCHAR) { EXPECT_GE(max_depth, 2) << "node splits never ran"; }
  // Everything out again: back to the empty tree, every page freed.
  while (!model.empty()) {
    auto it = model.begin();
    std::advance(it, static_cast<long>(rnd(0, static_cast<int64_t>(model.size()) - 1)));
    ASSERT_EQ(Delete(it->first), 1);
    model.erase(it);
  }
  Check_tree(0);
  EXPECT_EQ(Root(), 0u);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, Model_test,
                         ::testing::Values(quarn::INT, quarn::BIGINT, quarn::NUMERIC, quarn::VARCHAR, quarn::DATETIME),
                         [](const auto& info) { return quarn::String(info.param); });


// Sorted merges in either direction (a grouping pass moving its groups
// from memory into the table) into trees that row-by-row inserts and
// deletes also change: after each merge the tree holds the model's rows in
// order, its invariants hold (full leaves, node levels built above, every
// old page freed), and later inserts, deletes and lookups work on it.  Long
// text keys make node levels split; a small write cache makes the old
// pages go out to the journal and back before they are merged.
class Merge_test : public Tree_test, public ::testing::WithParamInterface<std::tuple<quarn::Datatype_t, bool>> {};

TEST_P(Merge_test, SortedMergesAgreeWithMap) {
  const auto [type, small_cache] = GetParam();
  Make_table(type);
  if (small_cache) wc_->Set_limits_for_testing(40, 64000000);
  const unsigned seed = 20261216u + static_cast<unsigned>(type) + (small_cache ? 100 : 0);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  auto new_key = [&]() {
    Mkey k;
    if (type != quarn::VARCHAR) {
      k.n = rnd(-200000, 200000);
      return k;
    }
    for (int i = 0, len = static_cast<int>(rnd(2, 8)); i < len; i++) k.s.push_back(static_cast<char>('a' + rnd(0, 9)));
    if (rnd(0, 3) == 0) k.s.append(static_cast<size_t>(rnd(0, 600)), 'a');
    return k;
  };
  Keys_from_payload_text(type);
  auto payload = [&](const Mkey& k) { return Key_text(k) + "|" + std::string(static_cast<size_t>(rnd(0, 60)), 'p'); };

  std::map<Mkey, std::string> model;
  int max_depth = 0;
  uint64_t max_slim = 0;  // pages out in the journal at a merge's start
  for (int round = 0; round < 6; round++) {
    max_slim = std::max(max_slim, wc_->Counts().slim);
    // New keys, sorted, none in the tree (the first round: an empty tree).
    std::map<Mkey, std::string> fresh;
    const int64_t n = round == 2 ? 0 : rnd(1, round < 3 ? 3000 : 9000);
    for (int64_t i = 0; i < n; i++) {
      const Mkey k = new_key();
      if (!model.count(k)) fresh.emplace(k, payload(k));
    }
    // Either direction, the rows given in that order.
    const bool descending = rnd(0, 1) == 1;
    std::vector<const std::pair<const Mkey, std::string>*> given;
    for (const auto& kv : fresh) given.push_back(&kv);
    if (descending) std::reverse(given.begin(), given.end());
    size_t at = 0;
    quarn::Err err = ins_->Merge_sorted_rows(*wc_, *tree_, row_, descending, [&](bool& more) -> quarn::Err {
      more = at < given.size();
      if (more) {
        Fill_row(given[at]->first, given[at]->second, static_cast<unsigned>(rnd(0, 65535)));
        ++at;
      }
      return nullptr;
    });
    ASSERT_FALSE(err) << err->Error_short();
    model.insert(fresh.begin(), fresh.end());
    Check_tree(model.size());
    if (HasFailure()) return;
    std::vector<std::string> want;
    for (auto& [k, p] : model) want.push_back(p);
    ASSERT_EQ(Scan_payloads(), want);
    if (Root() != 0) max_depth = std::max(max_depth, Page_copy(Root()).Pg_page_depth());
    // Row-by-row changes on the merged tree.
    for (int op = 0; op < 300; op++) {
      const Mkey k = new_key();
      if (op % 3 == 0 && !model.empty()) {
        auto victim = model.lower_bound(k);
        if (victim == model.end()) victim = model.begin();
        ASSERT_EQ(Delete(victim->first), 1);
        model.erase(victim);
      } else if (!model.count(k)) {
        const std::string p = payload(k);
        ASSERT_FALSE(Insert(k, p));
        model[k] = p;
      }
    }
    Check_tree(model.size());
    for (int q = 0; q < 50 && !model.empty(); q++) {
      auto at = model.lower_bound(new_key());
      if (at == model.end()) at = model.begin();
      EXPECT_EQ(Find(at->first), at->second);
    }
  }
  // A key already in the tree is refused as a duplicate.
  ASSERT_FALSE(model.empty());
  bool once = false;
  quarn::Err dup = ins_->Merge_sorted_rows(*wc_, *tree_, row_, false, [&](bool& more) -> quarn::Err {
    more = !once;
    once = true;
    Fill_row(model.begin()->first, "x");
    return nullptr;
  });
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->Message_id, quarn::ERROR_DUPLICATE_KEY_FOUND);
  if (type == quarn::VARCHAR) { EXPECT_GE(max_depth, 2) << "no node level was built above another"; }
  if (small_cache) { EXPECT_GT(max_slim, 0u) << "no old page was out in the journal"; }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, Merge_test,
                         ::testing::Combine(::testing::Values(quarn::INT, quarn::VARCHAR), ::testing::Bool()),
                         [](const auto& info) {
                           return quarn::String(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_small_cache" : "");
                         });

// A merge takes its leaves' buffers uncleared and writes them whole; a
// DRAFT copy of a page takes its buffer uncleared and copies over it.  Every
// such buffer is here first filled with a pattern (the bytes an earlier
// page, perhaps of another table, left in it), and the same merges, inserts
// and deletes are run again: every page of the tree, in the write cache, in
// the journal when the small cache evicts it, and in the table file after
// COMMIT, must be byte for byte the page of the run whose buffers are all
// cleared.
class Stale_buffer_test : public Tree_test, public ::testing::WithParamInterface<quarn::Datatype_t> {
 protected:
  using Images = std::map<Page_no_t, std::string>;
  static std::string Bytes(const cache::Page& p) { return std::string(p.chars(), cache::PAGE_SIZE); }
  static unsigned Seed(quarn::Datatype_t type) { return 20261217u + static_cast<unsigned>(type); }

  // The tree's pages (and pages 0 and 1) after each step, then on disk
  // after COMMIT.
  std::vector<Images> Run(quarn::Datatype_t type, int fill) {
    // A new read cache: none of the last run's pages.
    wc_.reset();
    gpc_ = std::make_unique<cache::Gpage_cache>();
    gpc_->Init_for_testing(8);
    (void)platform::Remove_all(quarn::Tabledef_path("data", 100, 0, 7000010));
    Make_table(type);
    Keys_from_payload_text(type);
    wc_->Set_limits_for_testing(40, 64000000);
    wc_->Set_blank_fill_for_testing(fill);
    std::mt19937_64 rng(Seed(type));
    auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    auto new_key = [&]() {
      Mkey k;
      if (type != quarn::VARCHAR) {
        k.n = rnd(-100000, 100000);
      } else {
        for (int i = 0, len = static_cast<int>(rnd(2, 8)); i < len; i++) k.s.push_back(static_cast<char>('a' + rnd(0, 9)));
        if (rnd(0, 3) == 0) k.s.append(static_cast<size_t>(rnd(0, 600)), 'a');
      }
      return k;
    };
    std::set<Mkey> keys;
    std::vector<Images> steps;
    auto pages = [&](bool on_disk) {
      Images im;
      std::vector<std::vector<Page_no_t>> levels;
      uint64_t rows = 0, leaves = 0;
      if (Root() != 0) Check_subtree(Root(), levels, rows, leaves);
      std::vector<Page_no_t> all{0, 1};
      for (auto& lv : levels) all.insert(all.end(), lv.begin(), lv.end());
      for (Page_no_t p : all) im[p] = Bytes(on_disk ? Disk_page(tree_->Td_file_path, p) : Page_copy(p));
      return im;
    };
    for (int round = 0; round < 4; round++) {
      std::set<Mkey> fresh;
      for (int64_t i = 0, n = rnd(500, 4000); i < n; i++) {
        const Mkey k = new_key();
        if (!keys.count(k)) fresh.insert(k);
      }
      std::vector<Mkey> given(fresh.begin(), fresh.end());
      const bool descending = round % 2 == 1;
      if (descending) std::reverse(given.begin(), given.end());
      size_t at = 0;
      quarn::Err err = ins_->Merge_sorted_rows(*wc_, *tree_, row_, descending, [&](bool& more) -> quarn::Err {
        more = at < given.size();
        if (more) {
          const Mkey& k = given[at++];
          Fill_row(k, Key_text(k) + "|" + std::string(static_cast<size_t>(rnd(0, 60)), 'p'));
        }
        return nullptr;
      });
      EXPECT_FALSE(err) << err->Error_short();
      keys.insert(fresh.begin(), fresh.end());
      steps.push_back(pages(false));
      for (int op = 0; op < 200; op++) {
        const Mkey k = new_key();
        if (op % 3 == 0 && !keys.empty()) {
          auto victim = keys.lower_bound(k);
          if (victim == keys.end()) victim = keys.begin();
          EXPECT_EQ(Delete(*victim), 1);
          keys.erase(victim);
        } else if (!keys.count(k)) {
          EXPECT_FALSE(Insert(k, Key_text(k) + "|" + std::string(static_cast<size_t>(rnd(0, 60)), 'q')));
          keys.insert(k);
        }
      }
      steps.push_back(pages(false));
    }
    Check_tree(keys.size());
    EXPECT_GT(wc_->Counts().slim, 0u) << "no page was out in the journal";
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    steps.push_back(pages(true));
    wc_->Get_filebag().Close_all();
    return steps;
  }
};

TEST_P(Stale_buffer_test, PagesWrittenWholeCarryNoStaleBytes) {
  const quarn::Datatype_t type = GetParam();
  SCOPED_TRACE("seed " + std::to_string(Seed(type)));
  const std::vector<Images> want = Run(type, cache::Wcache::BLANK_FILL_CLEARED);
  ASSERT_FALSE(HasFailure());
  for (int fill : {0xA5, 0x00, 0xFF}) {
    SCOPED_TRACE("fill " + std::to_string(fill));
    const std::vector<Images> got = Run(type, fill);
    ASSERT_EQ(got.size(), want.size());
    for (size_t step = 0; step < want.size(); step++) {
      ASSERT_EQ(got[step].size(), want[step].size()) << "step " << step;
      for (const auto& [p, bytes] : want[step]) {
        auto it = got[step].find(p);
        ASSERT_TRUE(it != got[step].end()) << "step " << step << ", page " << p;
        if (it->second == bytes) continue;
        size_t i = 0;
        while (bytes[i] == it->second[i]) i++;
        FAIL() << "step " << step << ", page " << p << " differs from byte " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, Stale_buffer_test, ::testing::Values(quarn::INT, quarn::VARCHAR),
                         [](const auto& info) { return quarn::String(info.param); });

}  // namespace
}  // namespace btree_test

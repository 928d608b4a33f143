// Deletion: a leaf that loses its last record is unlinked and freed, the
// removal climbs while nodes lose their last child, and a root left with no
// entry gives way to its bottom target.  Pages are freed only after every
// pin of the deletion is released.
#include "btree/btree.h"
#include "quarn/sprintf.h"

namespace btree {

namespace {

// Joins the neighbours of a page about to leave its level: in a chain 4, 7, 9, taking out 7 sets
// the next link of 4 to 9 and the previous link of 9 to 4. The page's own links stay as they were,
// and a missing neighbour is skipped.
Err fusion_prev_and_next_pages_of(Wcache& wc, const quarn::Tabledef& td, const Page& page) {
  const Page_no_t p = page.Pg_prev_no(), q = page.Pg_next_no();
  if (p != cache::BOT) {
    auto [e, err] = wc.Require_DRAFT_page_and_pin_it(td, p);
    if (err) return err;
    wc.Ppage_DRAFT_for_write(e)->Set_pg_next_no(q);
    wc.Unpin(e);
  }
  if (q != cache::EOT) {
    auto [e, err] = wc.Require_DRAFT_page_and_pin_it(td, q);
    if (err) return err;
    wc.Ppage_DRAFT_for_write(e)->Set_pg_prev_no(p);
    wc.Unpin(e);
  }
  return nullptr;
}

}  // namespace

std::pair<std::unique_ptr<Delpad>, Err> New_delpad(const quarn::Tabledef& td) {
  std::unique_ptr<Delpad> dp(new Delpad());
  if (Err err = dp->build(td)) return {nullptr, err};
  dp->node_list.reserve(6);
  dp->deletion_list.reserve(6);
  return {std::move(dp), nullptr};
}

// Returns the number of rows removed, 0 or 1, with an error. The count can be 1 beside an error,
// so callers test the error first. The leaf position and removed_record outlive the call, because
// Delete_row reads them afterwards.
std::pair<int, Err> Delpad::Delete_row_from_table(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& row) {
  assert_(tblid == td.Td_tblid);
  node_list.clear();
  deletion_list.clear();
  leaf_page_no = 0;
  leaf_record_no = 0;
  removed_record.clear();
  Page_cache_element* info = nullptr;
  Page_cache_element* leaf = nullptr;
  Hoist_guard hoist(*this, td, row);

  // The work sits in a lambda so that its early returns all reach the unpinning and freeing below.
  auto body = [&]() -> std::pair<int, Err> {
    {
      auto [e, err] = wc.Require_DRAFT_page_info_and_pin_it(td);
      if (err) return {0, err};
      info = e;
    }
    Page_no_t pg = wc.Ppage(info)->Pinf_root_page_no();
    if (pg == 0) return {0, nullptr};
    int depth = -1;  // the root's own; each child one less
    for (;;) {
      auto [e, err] = wc.Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, pg);
      if (err) return {0, err};
      const Page* page = wc.Ppage(e);
      if (Err bad = Check_tree_page(td, *page, depth)) {
        // This page is not yet in node_list or leaf, so the common cleanup would miss its pin.
        wc.Unpin(e);
        return {0, bad};
      }
      if (page->Pg_type() == cache::PAGE_TYPE_NODE) {
        auto [i, child] = find_target_page_no_in_node_page_for_row_lookup(*page, td, row);
        // The pin is kept for the climb. Index -1 stands for the bottom target, which has no entry
        // of its own.
        node_list.push_back({e, i});
        // Under a root of depth 2 the next page is checked for depth 1, and the one after it for
        // 0.
        depth = page->Pg_page_depth() - 1;
        pg = child;
        continue;
      }
      leaf = e;
      leaf_page_no = pg;
      break;
    }
    {
      // The pin passes to the returned element, so leaf must follow it. On failure the old element
      // keeps the pin and the cleanup releases it.
      auto [d, err] = wc.DRAFTIFY_pinned_page(td, leaf);
      if (err) return {0, err};
      leaf = d;
    }
    Page* lp = wc.Ppage_DRAFT_for_write(leaf);
    auto [i, found] = lookup_row_in_leaf_page(*lp, td, row);
    if (!found) return {0, nullptr};
    leaf_record_no = i;
    // Copied now, since closing the gap in the leaf overwrites these bytes.
    removed_record.assign(lp->Pg_tuple(i));
    Page* ip = wc.Ppage_DRAFT_for_write(info);
    // Tested before the first change to the tree, so a refusal leaves links and counts alone. The
    // leaf count matters just when this record is the leaf's last.
    if (ip->Pinf_total_leaf_tuples_count() == 0 ||
        (lp->Pg_tuple_count() == 1 && ip->Pinf_total_leaf_pages_count() == 0))
      return {0, cache::Corrupted_table_error(td, cache::INFO_PAGE_NO, "the counts of rows and leaves are below the tree's")};
    ip->Add_pinf_total_leaf_tuples_count(-1);
    // False means that records remain, and the nodes above can keep their entries: a separator
    // lower than the leaf's first key still leads to the right leaf. True leaves the page
    // unchanged, with its links still readable.
    if (!delete_one_tuple_from_leaf_page(*lp, i)) return {1, nullptr};

    // The leaf goes.
    if (Err err = fusion_prev_and_next_pages_of(wc, td, *lp)) return {1, err};
    deletion_list.push_back(leaf->pce_page_no);
    ip = wc.Ppage_DRAFT_for_write(info);
    ip->Add_pinf_total_leaf_pages_count(-1);
    if (node_list.empty()) {
      assert_(ip->Pinf_root_page_no() == leaf->pce_page_no);
      ip->Set_pinf_root_page_no(0);
      return {1, nullptr};
    }
    for (size_t k = node_list.size(); k-- > 0;) {
      Node_item& it = node_list[k];
      auto [d, err] = wc.DRAFTIFY_pinned_page(td, it.elem_node);
      if (err) return {1, err};
      it.elem_node = d;
      Page* np = wc.Ppage_DRAFT_for_write(d);
      // With index -1, the target of entry 0 becomes the bottom target and that entry goes. A node
      // with no entries has just lost its sole child, so it is removed in turn.
      if (!delete_one_tuple_from_node_page(*np, it.node_entry_index)) {
        // A node below the root may stay with a bottom target alone; a root in that state must be
        // replaced.
        if (k != 0) return {1, nullptr};
        break;
      }
      assert_(k != 0);
      if (Err e2 = fusion_prev_and_next_pages_of(wc, td, *np)) return {1, e2};
      deletion_list.push_back(d->pce_page_no);
    }
    // Root collapse: each new root lies one level below the one before.
    for (int root_depth = -1;;) {
      ip = wc.Ppage_DRAFT_for_write(info);
      auto [r, err] = wc.Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, ip->Pinf_root_page_no());
      if (err) return {1, err};
      const Page* rp = wc.Ppage(r);
      if (Err bad = Check_tree_page(td, *rp, root_depth)) {
        wc.Unpin(r);
        return {1, bad};
      }
      // The loop is needed because the new root may itself have no entries.
      if (rp->Pg_type() == cache::PAGE_TYPE_LEAF || rp->Pg_tuple_count() > 0) {
        wc.Unpin(r);
        break;
      }
      root_depth = rp->Pg_page_depth() - 1;
      // Read before the page is drafted, as the pinned element may change there.
      const Page_no_t bottom = rp->Pg_bottom_target_page_no();
      auto [d, e2] = wc.DRAFTIFY_pinned_page(td, r);
      if (e2) {
        wc.Unpin(r);
        return {1, e2};
      }
      deletion_list.push_back(d->pce_page_no);
      // Releases this loop's own pin; the old root may hold another through node_list.
      wc.Unpin(d);
      wc.Ppage_DRAFT_for_write(info)->Set_pinf_root_page_no(bottom);
    }
    return {1, nullptr};
  };

  auto result = body();
  // The pages taken into the write cache count against its limit, as an
  // insert's do (the recorded error does not stop the operation that
  // records it: the statement ends with it).
  if (!result.second)
    if (Err werr = wc.Check_error()) result.second = werr;
  if (leaf) wc.Unpin(leaf);
  for (size_t k = node_list.size(); k-- > 0;) wc.Unpin(node_list[k].elem_node);
  node_list.clear();
  if (info) wc.Unpin(info);
  for (Page_no_t p : deletion_list) {
    Err err = wc.Delete_DRAFT_element_and_page(td, p);
    // The first error is kept, and the remaining pages are still freed.
    if (err && !result.second) result.second = err;
  }
  deletion_list.clear();
  return result;
}

void Delpad_bag::Initialize(const quarn::GTabledef& gtd) {
  list.clear();
  list.reserve(gtd.Indexmap.size() + 1);
}

// The bag owns the pads. Growing the list moves the unique_ptrs but not the pads, so Delete_row
// can keep dp while it adds pads for the indexes.
std::pair<Delpad*, Err> Delpad_bag::Get_delpad(const quarn::Tabledef& td) {
  for (auto& p : list)
    if (p->tblid == td.Td_tblid) return {p.get(), nullptr};
  auto [dp, err] = New_delpad(td);
  if (err) return {nullptr, err};
  list.push_back(std::move(dp));
  return {list.back().get(), nullptr};
}

std::pair<int, Err> Delete_row(Wcache& wc, Delpad_bag& bag, const quarn::GTabledef& gtd, const quarn::Row& row,
                               const Index_map* indexes) {
  auto [dp, err] = bag.Get_delpad(*gtd.Base);
  if (err) return {0, err};
  auto [n, e2] = dp->Delete_row_from_table(wc, *gtd.Base, row);
  if (e2) return {0, e2};
  // A row absent from the base table leaves the indexes untouched.
  if (n == 0) return {0, nullptr};
  const Index_map& map = indexes ? *indexes : gtd.Indexmap;
  for (const auto& [name, itd] : map) {
    auto [ip, e3] = bag.Get_delpad(*itd);
    if (e3) return {0, e3};
    Pooled_index_row irow(*itd, row);
    auto [m, e4] = ip->Delete_row_from_table(wc, *itd, *irow);
    if (e4) return {0, e4};
    if (m == 1) {
      // The key alone found the index record, so its whole content is compared with the one
      // derived from the removed base record.
      Index_record_of_base_record(bag.index_record, *itd, dp->removed_record);
      if (ip->removed_record == bag.index_record) continue;
    }
    // One of the two files lost the record, or holds it changed.
    assert_(itd->Td_tblid >= 0);
    // A leaf number of 0 means the index tree was empty, so the error names the info page.
    if (m == 0)
      return {0, cache::Corrupted_table_error(*itd, ip->leaf_page_no != 0 ? ip->leaf_page_no : cache::INFO_PAGE_NO,
                                              "the index holds no record for a row of its table")};
    return {0, cache::Corrupted_table_error(
                   *itd, ip->leaf_page_no,
                   quarn::Sprintf("record %d names a row of its table that holds other values", ip->leaf_record_no))};
  }
  return {1, nullptr};
}

}  // namespace btree

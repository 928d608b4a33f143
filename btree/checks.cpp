// The checks that keep a damaged table file from stopping the server: the
// records of every leaf and node page read from a file, and the shape of
// every step down a tree and along a level.
#include <vector>

#include "btree/btree.h"
#include "quarn/sprintf.h"

namespace btree {

namespace {

const char* type_name(const Page& p) {
  switch (p.Pg_type()) {
    case cache::PAGE_TYPE_LEAF: return "leaf";
    case cache::PAGE_TYPE_NODE: return "node";
    case cache::PAGE_TYPE_ZONE_ALLOCATOR: return "zone allocator page";
    case cache::PAGE_TYPE_TABLE_INFO: return "table-info page";
  }
  return "page of no known type";
}

}  // namespace

std::string Check_page_records(const Page& page, const quarn::Tabledef& td) {
  // One layout per page and thread, reused: the check allocates nothing
  // once it has seen the widest table.
  thread_local std::vector<quarn::Datatype_t> types;
  const bool node = page.Pg_type() == cache::PAGE_TYPE_NODE;
  types.clear();
  if (node) {
    for (const auto& cd : td.Td_nk) types.push_back(cd->Cd_datatype);
    types.push_back(quarn::BIGINT);
  } else {
    for (const auto& cd : td.Td_coldefs) types.push_back(cd->Cd_datatype);
  }
  const int n = page.Pg_tuple_count();
  for (int i = 0; i < n; i++) {
    const std::string_view t = page.Pg_tuple(i);
    std::string why = data::Record_fault(t, types);
    // The child page number is the plain 8-byte value.
    if (why.empty() && node && quarn::Tuple_field_part(t, static_cast<int>(types.size()) - 1).size() != 8)
      why = "the child page number is not 8 bytes long";
    if (!why.empty()) return quarn::Sprintf("%s record %d: %s", node ? "node" : "leaf", i, why);
  }
  return {};
}

void Init_btree() { cache::Set_page_records_check(&Check_page_records); }

Err Check_tree_page(const quarn::Tabledef& td, const Page& page, int depth) {
  const bool leaf = page.Pg_type() == cache::PAGE_TYPE_LEAF;
  const bool node = page.Pg_type() == cache::PAGE_TYPE_NODE;
  const int d = page.Pg_page_depth();
  std::string why;
  if (!leaf && !node) {
    why = quarn::Sprintf("a %s where the tree needs a %s", type_name(page), depth == 0 ? "leaf" : "tree page");
  } else if (leaf ? d != 0 || page.Pg_tuple_count() == 0 : d == 0) {
    why = quarn::Sprintf("a %s of depth %d with %d records", type_name(page), d, page.Pg_tuple_count());
  } else if (depth >= 0 && d != depth) {
    why = quarn::Sprintf("a %s of depth %d where the tree needs depth %d", type_name(page), d, depth);
  }
  if (why.empty()) return nullptr;
  return cache::Corrupted_table_error(td, page.Pg_no(), why);
}

Err Check_next_leaf(const quarn::Tabledef& td, Page_no_t from, const Page& next) {
  if (Err e = Check_tree_page(td, next, 0)) return e;
  if (next.Pg_prev_no() == from) return nullptr;
  return cache::Corrupted_table_error(
      td, next.Pg_no(),
      quarn::Sprintf("leaf %d names it as its next leaf, but it names %s as its previous one", from,
                     cache::Page_no_string(next.Pg_prev_no())));
}

uint64_t Chain_step_bound(const Page& info) {
  return static_cast<uint64_t>(info.Pinf_zone_bitmaps_count()) * cache::PAGES_PER_ZONE;
}

Err Chain_too_long_error(const quarn::Tabledef& td, Page_no_t page_no, uint64_t steps) {
  return cache::Corrupted_table_error(
      td, page_no, quarn::Sprintf("the chain of leaves runs past %d pages, more than the file's zones hold: a loop", steps));
}

Err Chain_check::Step(Wcache& wc, const quarn::Tabledef& td, const Page& from, const Page& next) {
  if (Err e = Check_next_leaf(td, from.Pg_no(), next)) return e;
  if (steps_ == 0) {
    auto [info, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
    if (err) return err;
    bound_ = Chain_step_bound(*wc.Ppage(info));
    wc.Unpin(info);
  }
  if (++steps_ >= bound_) return Chain_too_long_error(td, next.Pg_no(), steps_);
  if (!pad_ || tblid_ != td.Td_tblid) {
    auto [pad, err] = New_selpad(td);
    if (err) return err;
    pad_ = std::move(pad);
    store_.clear();
    key_ = data::New_leaf_row_for_nk_lookup(store_, quarn::KIND_COL_LEAF, td);
    tblid_ = td.Td_tblid;
  }
  // The key slots only: the other entries of the row are empty.
  data::Read_row_from_leaf_page(key_, td, data::Page_view(from.Pg_canvas.data()), from.Pg_tuple_count() - 1);
  if (pad_->compare_leaf_row_native_key_with_tuple_for_sort(td, key_, next.Pg_tuple(0), TUPLE_KIND_LEAF) < 0)
    return nullptr;
  return cache::Corrupted_table_error(
      td, next.Pg_no(),
      quarn::Sprintf("its first key is not above the last key of leaf %d, which names it as its next leaf: a loop",
                     from.Pg_no()));
}

}  // namespace btree

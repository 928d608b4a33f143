// Insertion with page split, and the page-level tuple moves.
//
// An insertion serializes the row, walks down to its leaf and puts the
// record in key order.  A full leaf is split (or, for an append past the
// last row, a new last leaf opened); the node entries of the new pages climb
// back up and may split the nodes above; a split root gets a new root.
//
// Every limit (record size, node-entry size, duplicate key) is checked
// before the first page is changed, so a refused insert leaves the tree, its
// links and its counters as they were.
#include <algorithm>
#include <bit>
#include <cstring>

#include "btree/btree.h"
#include "quarn/messages.h"

namespace btree {

namespace {

constexpr int ROOM = static_cast<int>(cache::TUPLE_ROOM);

struct Pin_guard {
  Wcache& wc;
  Page_cache_element* e = nullptr;
  ~Pin_guard() {
    if (e) wc.Unpin(e);
  }
  void release() {
    if (e) wc.Unpin(e);
    e = nullptr;
  }
};

void set_last_u64(std::string& t, uint64_t v) {
  assert_(t.size() >= 8);
  for (size_t k = 0; k < 8; k++) t[t.size() - 8 + k] = static_cast<char>(static_cast<uint8_t>(v >> (8 * k)));
}

void put_u16(std::string& t, size_t at, size_t v) {
  assert_(v <= 0xFFFF);
  t[at] = static_cast<char>(v & 0xFF);
  t[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

}  // namespace

// ---- Page-level moves ----

int insert_one_tuple_to_page(Page& page, int p, std::string_view t) {
  const int n = page.Pg_tuple_count();
  assert_(p >= 0 && p <= n);
  const int L = static_cast<int>(t.size());
  if (L + page.Consumed_room() + 2 > ROOM) {
    assert_(n != 0);
    return 0;
  }
  const int start = page.Pg_tuple_offset(p), end = page.Pg_tuple_offset(n);
  uint8_t* c = page.Pg_canvas.data();
  // The room check keeps the new end and the new offset entry n+1 apart.
  assert_(end + L <= ROOM - 2 * (n + 1));
  std::memmove(c + start + L, c + start, static_cast<size_t>(end - start));
  // Offset entries p .. n move one place down (entry i becomes i+1) in one
  // move; those after p then grow by L.  Entry i lies at ROOM - 2i.
  uint8_t* entry_n1 = c + ROOM - 2 * static_cast<size_t>(n + 1);
  std::memmove(entry_n1, entry_n1 + 2, 2 * static_cast<size_t>(n - p + 1));
  static_assert(std::endian::native == std::endian::little, "offset entries are little-endian");
  for (uint8_t* q = entry_n1; q < c + ROOM - 2 * static_cast<size_t>(p); q += 2) {
    uint16_t v;
    std::memcpy(&v, q, 2);
    v = static_cast<uint16_t>(v + L);
    std::memcpy(q, &v, 2);
  }
  std::memcpy(c + start, t.data(), static_cast<size_t>(L));
  page.Add_pg_tuple_count(1);
  assert_(page.Available_room() >= 0);
  return 1;
}

int replace_one_tuple_in_page_in_place(Page& page, int i, std::string_view t) {
  const int n = page.Pg_tuple_count();
  assert_(i >= 0 && i < n);
  const int L = static_cast<int>(t.size());
  const int L0 = page.Pg_tuple_length(i);
  uint8_t* c = page.Pg_canvas.data();
  const int start = page.Pg_tuple_offset(i);
  if (L == L0) {
    std::memcpy(c + start, t.data(), static_cast<size_t>(L));
    return 1;
  }
  if (page.Consumed_room() + L - L0 > ROOM) return 0;
  const int delta = L - L0;
  const int tail = page.Pg_tuple_offset(i + 1), end = page.Pg_tuple_offset(n);
  std::memmove(c + tail + delta, c + tail, static_cast<size_t>(end - tail));
  for (int j = i + 1; j <= n; j++) page.Set_pg_tuple_offset(j, page.Pg_tuple_offset(j) + delta);
  std::memcpy(c + start, t.data(), static_cast<size_t>(L));
  assert_(page.Available_room() >= 0);
  return 1;
}

bool delete_one_tuple_from_leaf_page(Page& page, int i) {
  assert_(page.Pg_type() == cache::PAGE_TYPE_LEAF);
  const int n = page.Pg_tuple_count();
  assert_(i >= 0 && i < n);
  if (n == 1) return true;
  const int L = page.Pg_tuple_length(i);
  const int start = page.Pg_tuple_offset(i), end = page.Pg_tuple_offset(n);
  uint8_t* c = page.Pg_canvas.data();
  std::memmove(c + start, c + start + L, static_cast<size_t>(end - start - L));
  for (int j = i + 1; j <= n - 1; j++) page.Set_pg_tuple_offset(j, page.Pg_tuple_offset(j + 1) - L);
  page.Add_pg_tuple_count(-1);
  return false;
}

bool delete_one_tuple_from_node_page(Page& page, int i) {
  assert_(page.Pg_type() == cache::PAGE_TYPE_NODE);
  const int n = page.Pg_tuple_count();
  assert_(i >= -1 && i < n);
  if (i == -1) {
    if (n == 0) return true;
    page.Set_pg_bottom_target_page_no(quarn::Tuple_last_field_uint64(page.Pg_tuple(0)));
    i = 0;
  }
  const int L = page.Pg_tuple_length(i);
  const int start = page.Pg_tuple_offset(i), end = page.Pg_tuple_offset(n);
  uint8_t* c = page.Pg_canvas.data();
  std::memmove(c + start, c + start + L, static_cast<size_t>(end - start - L));
  for (int j = i + 1; j <= n - 1; j++) page.Set_pg_tuple_offset(j, page.Pg_tuple_offset(j + 1) - L);
  page.Add_pg_tuple_count(-1);
  return false;
}

// ---- Page_buffer ----

int Page_buffer::consumed_room_by_tuples(int start, int end) const {
  if (end == -1) end = count();
  assert_(end >= start && start >= 0 && end <= count());
  const int r = offset_list[end] - offset_list[start] + 2 * (end - start);
  assert_(r >= 0);
  return r;
}

int Page_buffer::append_all_tuples_from_page(const Page& page) {
  assert_(!offset_list.empty());
  const size_t before = offset_list.size();
  const int n = page.Pg_tuple_count();
  const int base = offset_list.back();
  for (int i = 0; i < n; i++) offset_list.push_back(base + page.Pg_tuple_offset(i + 1));
  buff.append(page.chars(), static_cast<size_t>(page.Pg_tuple_offset(n)));
  assert_(offset_list.size() - before == static_cast<size_t>(n));
  assert_(static_cast<size_t>(offset_list.back()) == buff.size());
  return n;
}

void Page_buffer::insert_one_tuple(int pos, std::string_view t) {
  assert_(pos >= 0 && pos <= count());
  assert_(static_cast<size_t>(offset_list.back()) == buff.size());
  const int L = static_cast<int>(t.size());
  if (pos == count()) {  // an append (a sorted merge's every tuple)
    buff.append(t);
    offset_list.push_back(offset_list.back() + L);
    return;
  }
  buff.insert(static_cast<size_t>(offset_list[pos]), t);
  offset_list.insert(offset_list.begin() + pos + 1, offset_list[pos] + L);
  for (size_t j = static_cast<size_t>(pos) + 2; j < offset_list.size(); j++) offset_list[j] += L;
}

void Page_buffer::copy_tuples_to_page(Page& page, int start, int end) const {
  if (end == -1) end = count();
  const int cnt = end - start;
  assert_(cnt >= 1 || (cnt == 0 && page.Pg_type() == cache::PAGE_TYPE_NODE));
  assert_(consumed_room_by_tuples(start, end) <= ROOM);
  const int base = offset_list[start];
  for (int j = 0; j <= cnt; j++) page.Set_pg_tuple_offset(j, offset_list[start + j] - base);
  std::memcpy(page.Pg_canvas.data(), buff.data() + base, static_cast<size_t>(offset_list[end] - base));
  page.Set_pg_tuple_count(cnt);
  assert_(page.Available_room() >= 0);
}

int Page_buffer::try_to_find_half_consumed_room_splitting_index() const {
  const int n = count();
  assert_(n >= 2);
  if (n == 2) return 1;
  const int total = consumed_room_by_tuples(0, n);
  const int half = total / 2;
  int lo = 0, hi = n, mid = n / 2;
  while (mid != lo) {
    if (consumed_room_by_tuples(0, mid) < half)
      lo = mid;
    else
      hi = mid;
    mid = (lo + hi) / 2;
  }
  assert_(lo >= 0 && lo < n);
  int k = lo + 1;
  if (k >= n) k = n - 1;
  if (k < 1) k = 1;
  if (consumed_room_by_tuples(0, k) > ROOM || consumed_room_by_tuples(k, n) > ROOM) return -1;
  return k;
}

std::pair<int, int> Page_buffer::split_leaf(int p) const {
  const int n = count();
  assert_(n >= 2 && p < n);
  const int k = try_to_find_half_consumed_room_splitting_index();
  if (k != -1) return {k, -1};
  if (p == 0) {
    assert_(consumed_room_by_tuples(1, n) <= ROOM);
    return {1, -1};
  }
  if (consumed_room_by_tuples(p, n) <= ROOM) {
    assert_(consumed_room_by_tuples(0, p) <= ROOM);
    return {p, -1};
  }
  assert_(p < n - 1);
  assert_(consumed_room_by_tuples(0, p) <= ROOM && consumed_room_by_tuples(p, p + 1) <= ROOM &&
          consumed_room_by_tuples(p + 1, n) <= ROOM);
  return {p, p + 1};
}

int Page_buffer::split_node() const {
  const int d = try_to_find_half_consumed_room_splitting_index();
  assert_(d != -1);
  return d;
}

// ---- Inspad ----

std::pair<std::unique_ptr<Inspad>, Err> New_inspad(const quarn::Tabledef& td, const quarn::Object_qname_t& qname) {
  std::unique_ptr<Inspad> ip(new Inspad());
  if (Err err = ip->build(td)) return {nullptr, err};
  ip->table_qname = qname;
  ip->layout_ = data::Record_layout::Of_leaf(td);
  ip->child_node_entry_1.reserve(100);
  ip->child_node_entry_2.reserve(100);
  return {std::move(ip), nullptr};
}

std::string Inspad::qualified_name() const {
  const auto& q = table_qname;
  if (!q.Database_name.empty()) return q.Database_name + "." + q.Schema_name + "." + q.Object_name;
  if (!q.Schema_name.empty()) return q.Schema_name + "." + q.Object_name;
  return q.Object_name;
}

namespace {
// The node entry for a page whose first tuple is `t` (child number 0 until
// the page number is known).
void node_entry_from_tuple(const Scratchpad& sp, std::string& buf, const quarn::Tabledef& td, std::string_view t) {
  const size_t nk = td.Td_nk.size();
  const bool is_index = td.Td_type == quarn::TD_TYPE_INDEX_TABLE;
  buf.assign(2 * (nk + 2), '\0');
  for (size_t i = 0; i < nk; i++) {
    put_u16(buf, 2 * i, buf.size());
    buf.append(quarn::Tuple_field_part(t, sp.base_seqno_to_coldefs_pos(is_index, td.Td_nk[i]->Cd_base_seqno)));
  }
  put_u16(buf, 2 * nk, buf.size());
  buf.append(8, '\0');
  put_u16(buf, 2 * (nk + 1), buf.size());
}
}  // namespace

void Inspad::write_leaf_page_node_entry(std::string& buf, const quarn::Tabledef& td, const Page& leaf) {
  assert_(leaf.Pg_type() == cache::PAGE_TYPE_LEAF);
  assert_(buf.empty());
  node_entry_from_tuple(*this, buf, td, leaf.Pg_tuple(0));
  set_last_u64(buf, leaf.Pg_no());
}

Err Inspad::check_node_entry_max_length(const quarn::Tabledef& td) {
  const std::string* bad = nullptr;
  if (child_node_entry_1.size() > NODE_ENTRY_MAX_LENGTH)
    bad = &child_node_entry_1;
  else if (child_node_entry_2.size() > NODE_ENTRY_MAX_LENGTH)
    bad = &child_node_entry_2;
  if (!bad) return nullptr;
  Err err = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_NODE_TUPLE_TOO_LARGE, quarn::ERROR_BATCH_ABORT,
                             td.Td_index_name, qualified_name(), static_cast<int64_t>(bad->size()),
                             static_cast<int64_t>(NODE_ENTRY_MAX_LENGTH));
  child_node_entry_1.clear();
  child_node_entry_2.clear();
  return err;
}

Err Inspad::Insert_row_into_table(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& row) {
  assert_(tblid == td.Td_tblid);
  sql_error.reset();  // a work area reused after a refused row starts clean
  new_leaf_pages_count = 0;
  // The record first: a row that cannot be stored changes nothing.
  tuple_to_insert.clear();
  if (Err err = data::Write_serialized_row(tuple_to_insert, row, layout_)) return err;
  Hoist_guard hoist(*this, td, row);

  Pin_guard info{wc}, root{wc};
  {
    auto [e, err] = wc.Require_DRAFT_page_info_and_pin_it(td);
    if (err) return err;
    info.e = e;
  }
  Page* ip = wc.Ppage_DRAFT_for_write(info.e);
  const Page_no_t root_no = ip->Pinf_root_page_no();
  child_node_entry_1.clear();
  child_node_entry_2.clear();
  page_depth = 0;
  if (root_no == 0) {
    auto [e, err] = wc.Fetch_BLANK_DRAFT_page_and_pin_it(td, cache::PAGE_TYPE_LEAF, 0);
    if (err) return err;
    root.e = e;
    ip = wc.Ppage_DRAFT_for_write(info.e);
    ip->Set_pinf_root_page_no(e->pce_page_no);
    new_leaf_pages_count++;
  } else {
    auto [e, err] = wc.Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, root_no);
    if (err) return err;
    root.e = e;
    if (Err bad = Check_tree_page(td, *wc.Ppage(e), -1)) return bad;
  }
  Err err = insert_below(wc, root.e, td, row);
  if (Err werr = wc.Check_error()) return werr;
  if (err) return err;
  if (sql_error) return sql_error;

  ip = wc.Ppage_DRAFT_for_write(info.e);
  ip->Add_pinf_total_leaf_pages_count(new_leaf_pages_count);
  ip->Add_pinf_total_leaf_tuples_count(1);

  if (!child_node_entry_1.empty()) {
    // The root has split: a new root above it.  Entry lengths were checked
    // at the leaf, before any page changed.
    auto [e, e3] = wc.Fetch_BLANK_DRAFT_page_and_pin_it(td, cache::PAGE_TYPE_NODE, 0);
    if (e3) return e3;
    Pin_guard nr{wc, e};
    page_depth++;
    Page* np = wc.Ppage_DRAFT_for_write(e);
    np->Set_pg_page_depth(page_depth);
    np->Set_pg_bottom_target_page_no(root.e->pce_page_no);
    assert_(insert_one_tuple_to_page(*np, 0, child_node_entry_1) == 1);
    if (!child_node_entry_2.empty()) assert_(insert_one_tuple_to_page(*np, 1, child_node_entry_2) == 1);
    child_node_entry_1.clear();
    child_node_entry_2.clear();
    ip = wc.Ppage_DRAFT_for_write(info.e);
    ip->Set_pinf_root_page_no(e->pce_page_no);
  }
  if (Err werr = wc.Check_error()) return werr;
  return sql_error;
}

Err Inspad::insert_below(Wcache& wc, Page_cache_element*& page, const quarn::Tabledef& td,
                          const quarn::Row& row) {
  const cache::Pg_type_t type = wc.Ppage(page)->Pg_type();
  if (type == cache::PAGE_TYPE_LEAF) {
    auto [d, err] = wc.DRAFTIFY_pinned_page(td, page);
    if (err) return err;
    page = d;
    return split_if_necessary_and_insert_row_in_leaf_page(wc, page, td, row);
  }
  if (type == cache::PAGE_TYPE_NODE) return walk_and_split(wc, page, td, row);
  quarn::Panic("unexpected pg_type");
}

Err Inspad::walk_and_split(Wcache& wc, Page_cache_element*& node, const quarn::Tabledef& td,
                           const quarn::Row& row) {
  auto [i, child_no] = find_target_page_no_in_node_page_for_row_lookup(*wc.Ppage(node), td, row);
  const int child_depth = wc.Ppage(node)->Pg_page_depth() - 1;
  Err err;
  {
    Pin_guard child{wc};
    auto [c, e1] = wc.Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, child_no);
    if (e1) return e1;
    child.e = c;
    if (Err bad = Check_tree_page(td, *wc.Ppage(c), child_depth)) return bad;
    err = insert_below(wc, child.e, td, row);
  }
  if (err) return err;
  page_depth++;
  if (child_node_entry_1.empty()) return nullptr;
  auto [d, e3] = wc.DRAFTIFY_pinned_page(td, node);
  if (e3) return e3;
  node = d;
  return split_if_necessary_and_insert_child_tuples_in_node_page(wc, node, td, i + 1);
}

Err Inspad::split_if_necessary_and_insert_row_in_leaf_page(Wcache& wc, Page_cache_element* leaf,
                                                           const quarn::Tabledef& td, const quarn::Row& row) {
  page_depth = 0;
  auto [i, found] = lookup_row_in_leaf_page(*wc.Ppage(leaf), td, row);
  if (found) {
    child_node_entry_1.clear();
    child_node_entry_2.clear();
    sql_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_DUPLICATE_KEY_FOUND, quarn::ERROR_BATCH_ABORT,
                                 td.Td_index_name_original, qualified_name());
    return nullptr;
  }
  return split_if_necessary_and_insert_tuple_in_leaf_page(wc, leaf, td, i + 1);
}

Err Inspad::split_if_necessary_and_insert_tuple_in_leaf_page(Wcache& wc, Page_cache_element* leaf,
                                                             const quarn::Tabledef& td, int p) {
  Page* page = wc.Ppage_DRAFT_for_write(leaf);
  const Page_no_t a = page->Pg_no();
  if (insert_one_tuple_to_page(*page, p, tuple_to_insert)) return nullptr;
  const int n = page->Pg_tuple_count();
  const Page_no_t b = page->Pg_next_no();

  if (b == cache::EOT && p == n) {
    // Append past the last row: a new last leaf, the full one stays full.
    node_entry_from_tuple(*this, child_node_entry_1, td, tuple_to_insert);
    if ((sql_error = check_node_entry_max_length(td))) return nullptr;
    auto [e, err] = wc.Fetch_BLANK_DRAFT_page_and_pin_it(td, cache::PAGE_TYPE_LEAF, a);
    if (err) return err;
    Pin_guard np{wc, e};
    new_leaf_pages_count++;
    Page* nw = wc.Ppage_DRAFT_for_write(e);
    nw->Set_pg_prev_no(a);
    assert_(insert_one_tuple_to_page(*nw, 0, tuple_to_insert) == 1);
    wc.Ppage_DRAFT_for_write(leaf)->Set_pg_next_no(e->pce_page_no);
    set_last_u64(child_node_entry_1, e->pce_page_no);
    return nullptr;
  }

  pagebuff.reset();
  assert_(pagebuff.append_all_tuples_from_page(*page) == n);
  pagebuff.insert_one_tuple(p, tuple_to_insert);
  const auto [k, k2] = pagebuff.split_leaf(p);
  assert_(k > 0);
  // The entries that go up, checked before any page changes.
  node_entry_from_tuple(*this, child_node_entry_1, td, pagebuff.tuple(k));
  if (k2 != -1)
    node_entry_from_tuple(*this, child_node_entry_2, td, pagebuff.tuple(k2));
  else
    child_node_entry_2.clear();
  if ((sql_error = check_node_entry_max_length(td))) return nullptr;

  // New pages first, so that a failed allocation leaves the old page whole.
  Pin_guard p2{wc}, p3{wc};
  {
    auto [e, err] = wc.Fetch_BLANK_DRAFT_page_and_pin_it(td, cache::PAGE_TYPE_LEAF, a);
    if (err) return err;
    p2.e = e;
  }
  if (k2 != -1) {
    auto [e, err] = wc.Fetch_BLANK_DRAFT_page_and_pin_it(td, cache::PAGE_TYPE_LEAF, p2.e->pce_page_no);
    if (err) return err;
    p3.e = e;
  }
  page = wc.Ppage_DRAFT_for_write(leaf);
  pagebuff.copy_tuples_to_page(*page, 0, k);
  Page* pg2 = wc.Ppage_DRAFT_for_write(p2.e);
  const Page_no_t n2 = p2.e->pce_page_no;
  new_leaf_pages_count++;
  pg2->Set_pg_prev_no(a);
  page->Set_pg_next_no(n2);
  pagebuff.copy_tuples_to_page(*pg2, k, k2);
  Page_no_t last = n2;
  if (k2 != -1) {
    Page* pg3 = wc.Ppage_DRAFT_for_write(p3.e);
    new_leaf_pages_count++;
    pg3->Set_pg_prev_no(n2);
    pg2->Set_pg_next_no(p3.e->pce_page_no);
    pagebuff.copy_tuples_to_page(*pg3, k2, -1);
    last = p3.e->pce_page_no;
    pg3->Set_pg_next_no(b);
  } else {
    pg2->Set_pg_next_no(b);
  }
  if (b != cache::EOT) {
    auto [e, err] = wc.Require_DRAFT_page_and_pin_it(td, b);
    if (err) return err;
    wc.Ppage_DRAFT_for_write(e)->Set_pg_prev_no(last);
    wc.Unpin(e);
  }
  set_last_u64(child_node_entry_1, n2);
  if (k2 != -1) set_last_u64(child_node_entry_2, last);
  return nullptr;
}

Err Inspad::split_if_necessary_and_insert_child_tuples_in_node_page(Wcache& wc, Page_cache_element* node,
                                                                    const quarn::Tabledef& td, int q) {
  assert_(!child_node_entry_1.empty());
  Page* page = wc.Ppage_DRAFT_for_write(node);
  assert_(page->Pg_page_depth() == page_depth);
  const Page_no_t a = page->Pg_no();
  int needed = static_cast<int>(child_node_entry_1.size()) + 2;
  if (!child_node_entry_2.empty()) needed += static_cast<int>(child_node_entry_2.size()) + 2;
  if (needed + page->Consumed_room() <= ROOM) {
    assert_(insert_one_tuple_to_page(*page, q, child_node_entry_1) == 1);
    if (!child_node_entry_2.empty()) assert_(insert_one_tuple_to_page(*page, q + 1, child_node_entry_2) == 1);
    child_node_entry_1.clear();
    child_node_entry_2.clear();
    return nullptr;
  }
  pagebuff.reset();
  assert_(pagebuff.append_all_tuples_from_page(*page) == page->Pg_tuple_count());
  pagebuff.insert_one_tuple(q, child_node_entry_1);
  if (!child_node_entry_2.empty()) pagebuff.insert_one_tuple(q + 1, child_node_entry_2);
  const int d = pagebuff.split_node();

  auto [e, err] = wc.Fetch_BLANK_DRAFT_page_and_pin_it(td, cache::PAGE_TYPE_NODE, a);
  if (err) return err;
  Pin_guard pg{wc, e};
  page = wc.Ppage_DRAFT_for_write(node);
  const Page_no_t old_next = page->Pg_next_no();
  pagebuff.copy_tuples_to_page(*page, 0, d);
  Page* np = wc.Ppage_DRAFT_for_write(e);
  const Page_no_t pno = e->pce_page_no;
  np->Set_pg_page_depth(page_depth);
  np->Set_pg_prev_no(a);
  page->Set_pg_next_no(pno);
  pagebuff.copy_tuples_to_page(*np, d + 1, -1);
  np->Set_pg_next_no(old_next);
  if (old_next != cache::EOT) {
    auto [x, e2] = wc.Require_DRAFT_page_and_pin_it(td, old_next);
    if (e2) return e2;
    wc.Ppage_DRAFT_for_write(x)->Set_pg_prev_no(pno);
    wc.Unpin(x);
  }
  std::string up(pagebuff.tuple(d));
  np = wc.Ppage_DRAFT_for_write(e);
  np->Set_pg_bottom_target_page_no(quarn::Tuple_last_field_uint64(up));
  set_last_u64(up, pno);
  child_node_entry_1 = std::move(up);
  child_node_entry_2.clear();
  return nullptr;
}

std::pair<int, Err> Inspad::Replace_one_row_in_page_in_place(Wcache& wc, const quarn::Tabledef& td,
                                                             Page_no_t page_no, int rec_no, const quarn::Row& row) {
  auto [e, err] = wc.Require_DRAFT_page_and_pin_it(td, page_no);
  if (err) return {0, err};
  Pin_guard g{wc, e};
  tuple_to_insert.clear();
  if (Err e2 = data::Write_serialized_row(tuple_to_insert, row, layout_)) return {0, e2};
  Page* page = wc.Ppage_DRAFT_for_write(e);
  const int done = replace_one_tuple_in_page_in_place(*page, rec_no, tuple_to_insert);
  // The page taken into the write cache counts against its limit.
  if (Err werr = wc.Check_error()) return {0, werr};
  return {done, nullptr};
}

// ---- Sorted merge ----

namespace {

// Page pg of the tree, pinned, checked as a page of that depth (-1: any).
std::pair<Page_cache_element*, Err> fetch_tree_page(Wcache& wc, const quarn::Tabledef& td, Page_no_t pg, int depth) {
  auto [e, err] = wc.Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, pg);
  if (err) return {nullptr, err};
  if (Err bad = Check_tree_page(td, *wc.Ppage(e), depth)) {
    wc.Unpin(e);
    return {nullptr, bad};
  }
  return {e, nullptr};
}

// Zeroes the room between a page's tuples and its offset entries: with its
// tuples, their offsets and the trailer, every byte of the page is then
// written.
void clear_free_room(Page& page) {
  const int n = page.Pg_tuple_count();
  const size_t end = static_cast<size_t>(page.Pg_tuple_offset(n));
  const size_t lowest = cache::TUPLE_ROOM - 2 * static_cast<size_t>(n);
  assert_(end <= lowest);
  std::memset(page.Pg_canvas.data() + end, 0, lowest - end);
}

// Frees the pages of one level of a tree, from its first (or last) page
// along the next (or previous) links, at most `bound` of them.
Err free_level(Wcache& wc, const quarn::Tabledef& td, Page_no_t end, bool backwards, int depth, uint64_t bound) {
  uint64_t steps = 0;
  for (Page_no_t pg = end; pg != cache::EOT && pg != cache::BOT;) {
    if (++steps > bound) return Chain_too_long_error(td, pg, steps);
    auto [e, err] = fetch_tree_page(wc, td, pg, depth);
    if (err) return err;
    const Page* p = wc.Ppage(e);
    const Page_no_t next = backwards ? p->Pg_prev_no() : p->Pg_next_no();
    wc.Unpin(e);
    if (Err e2 = wc.Delete_DRAFT_element_and_page(td, pg)) return e2;
    pg = next;
  }
  return nullptr;
}

}  // namespace

Err Inspad::Merge_sorted_rows(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& row, bool descending,
                              const std::function<Err(bool& more)>& next) {
  assert_(tblid == td.Td_tblid);
  sql_error.reset();
  Page_no_t root_no = 0;
  uint64_t bound = 0;
  {
    auto [e, err] = wc.Require_DRAFT_page_info_and_pin_it(td);
    if (err) return err;
    const Page* ip = wc.Ppage(e);
    root_no = ip->Pinf_root_page_no();
    bound = Chain_step_bound(*ip);
    wc.Unpin(e);
  }
  // The first (last) page of each node level of the old tree, the root's
  // first, and its first (last) leaf.
  std::vector<Page_no_t> old_nodes;
  Page_no_t old_leaf = cache::EOT;
  int depth = -1;  // the root's own; each child one less
  for (Page_no_t pg = root_no; pg != 0;) {
    auto [e, err] = fetch_tree_page(wc, td, pg, depth);
    if (err) return err;
    const Page* p = wc.Ppage(e);
    if (p->Pg_type() == cache::PAGE_TYPE_LEAF) {
      old_leaf = pg;
      pg = 0;
    } else {
      old_nodes.push_back(pg);
      depth = p->Pg_page_depth() - 1;
      pg = Target_page_no_in_node(*p, descending ? p->Pg_tuple_count() - 1 : -1);
    }
    wc.Unpin(e);
  }

  // The old leaf being merged: its tuples, copied out before it is freed,
  // and how many of them remain (old_left), taken from the front (back).
  Page_buffer old;
  old.reset();
  int old_left = 0;
  uint64_t old_steps = 0;
  auto next_old_leaf = [&]() -> Err {
    old.reset();
    old_left = 0;
    while (old.count() == 0 && old_leaf != cache::EOT && old_leaf != cache::BOT) {
      if (++old_steps > bound) return Chain_too_long_error(td, old_leaf, old_steps);
      auto [e, err] = fetch_tree_page(wc, td, old_leaf, 0);
      if (err) return err;
      const Page* p = wc.Ppage(e);
      old_left = old.append_all_tuples_from_page(*p);
      const Page_no_t was = old_leaf;
      old_leaf = descending ? p->Pg_prev_no() : p->Pg_next_no();
      wc.Unpin(e);
      if (Err e2 = wc.Delete_DRAFT_element_and_page(td, was)) return e2;
    }
    return nullptr;
  };
  auto old_tuple = [&]() { return old.tuple(descending ? old_left - 1 : old.count() - old_left); };

  // The tuples of the next leaf, in merge order; the last leaf written
  // (pinned); the node entries of the leaves in the order written.
  Page_buffer pending;
  pending.reset();
  Pin_guard last{wc};
  std::vector<std::string> entries;
  uint64_t leaves = 0, tuples = 0;
  // Opens the next page of a level (a leaf for level 0, else a node whose
  // bottom target is `bottom`), linked after (or, when building backwards,
  // before) the last one.
  // A leaf is written whole while it is pinned (write_leaf), so its buffer
  // comes uncleared.
  auto open_page = [&](int level, Page_no_t bottom, bool backwards) -> Err {
    auto [e, err] = wc.Fetch_BLANK_DRAFT_page_and_pin_it(
        td, level == 0 ? cache::PAGE_TYPE_LEAF : cache::PAGE_TYPE_NODE, last.e ? last.e->pce_page_no : 0,
        level == 0 ? cache::BLANK_WRITTEN_WHOLE : cache::BLANK_CLEARED);
    if (err) return err;
    Page* np = wc.Ppage_DRAFT_for_write(e);
    if (level > 0) {
      np->Set_pg_page_depth(level);
      np->Set_pg_bottom_target_page_no(bottom);
    }
    if (last.e) {
      Page* lp = wc.Ppage_DRAFT_for_write(last.e);
      if (backwards) {
        np->Set_pg_next_no(last.e->pce_page_no);
        lp->Set_pg_prev_no(e->pce_page_no);
      } else {
        np->Set_pg_prev_no(last.e->pce_page_no);
        lp->Set_pg_next_no(e->pce_page_no);
      }
    }
    last.release();
    last.e = e;
    return nullptr;
  };
  auto write_leaf = [&]() -> Err {
    if (Err err = open_page(0, 0, descending)) return err;
    Page* lp = wc.Ppage_DRAFT_for_write(last.e);
    if (descending) {
      for (int i = pending.count(); i-- > 0;)
        assert_(insert_one_tuple_to_page(*lp, lp->Pg_tuple_count(), pending.tuple(i)) == 1);
    } else {
      pending.copy_tuples_to_page(*lp, 0, -1);
    }
    clear_free_room(*lp);
    leaves++;
    std::string entry;
    node_entry_from_tuple(*this, entry, td, lp->Pg_tuple(0));
    set_last_u64(entry, last.e->pce_page_no);
    pending.reset();
    entries.push_back(std::move(entry));
    return nullptr;
  };
  auto put_leaf_tuple = [&](std::string_view t) -> Err {
    tuples++;
    if (pending.count() > 0 && pending.consumed_room_by_tuples(0, -1) + static_cast<int>(t.size()) + 2 > ROOM)
      if (Err err = write_leaf()) return err;
    pending.insert_one_tuple(pending.count(), t);
    return nullptr;
  };
  // Moves the old tuples that come before the row in merge order (all of
  // them when `all`).
  auto copy_old_before = [&](bool all) -> Err {
    while (old_left > 0) {
      if (!all) {
        const int c = compare_leaf_row_native_key_with_tuple_for_sort(td, row, old_tuple(), TUPLE_KIND_LEAF);
        if (c == 0)
          return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_DUPLICATE_KEY_FOUND, quarn::ERROR_BATCH_ABORT,
                                  td.Td_index_name_original, qualified_name());
        if (descending ? c > 0 : c < 0) return nullptr;
      }
      if (Err err = put_leaf_tuple(old_tuple())) return err;
      if (--old_left == 0)
        if (Err err = next_old_leaf()) return err;
    }
    return nullptr;
  };

  if (Err err = next_old_leaf()) return err;
  bool more = false;
  if (Err err = next(more)) return err;
  while (more) {
    tuple_to_insert.clear();
    if (Err err = data::Write_serialized_row(tuple_to_insert, row, layout_)) return err;
    // The key is hoisted for the comparisons with old tuples, if any are
    // left (none in a merge into an empty table).
    if (old_left > 0) {
      Hoist_guard hoist(*this, td, row);
      if (Err err = copy_old_before(false)) return err;
    }
    if (Err err = put_leaf_tuple(tuple_to_insert)) return err;
    if (Err err = next(more)) return err;
  }
  if (Err err = copy_old_before(true)) return err;
  if (pending.count() > 0)
    if (Err err = write_leaf()) return err;
  for (size_t k = 0; k < old_nodes.size(); k++)
    if (Err err = free_level(wc, td, old_nodes[k], descending, static_cast<int>(old_nodes.size() - k), bound))
      return err;

  // The first leaf is the bottom target of the level above, which takes
  // the entries of the others, in key order.
  Page_no_t root = 0;
  if (!entries.empty()) {
    if (descending) std::reverse(entries.begin(), entries.end());
    root = quarn::Tuple_last_field_uint64(entries.front());
    entries.erase(entries.begin());
  }
  for (std::string& entry : entries)
    if (entry.size() > NODE_ENTRY_MAX_LENGTH) {
      child_node_entry_1 = std::move(entry);
      return check_node_entry_max_length(td);
    }
  // The levels above, each from the entries of the one below: a full node
  // passes the entry that does not fit up (its child becomes the bottom
  // target of the next node), as a split would.
  for (depth = 1; !entries.empty(); depth++) {
    last.release();
    if (Err err = open_page(depth, root, false)) return err;
    root = last.e->pce_page_no;
    std::vector<std::string> up;
    for (std::string& entry : entries) {
      if (insert_one_tuple_to_page(*wc.Ppage_DRAFT_for_write(last.e), wc.Ppage(last.e)->Pg_tuple_count(), entry))
        continue;
      if (Err err = open_page(depth, quarn::Tuple_last_field_uint64(entry), false)) return err;
      set_last_u64(entry, last.e->pce_page_no);
      up.push_back(std::move(entry));
    }
    entries = std::move(up);
  }
  last.release();

  auto [e, err] = wc.Require_DRAFT_page_info_and_pin_it(td);
  if (err) return err;
  Page* ip = wc.Ppage_DRAFT_for_write(e);
  ip->Set_pinf_root_page_no(root);
  ip->Set_pinf_total_leaf_pages_count(leaves);
  ip->Set_pinf_total_leaf_tuples_count(tuples);
  wc.Unpin(e);
  return wc.Check_error();
}

// ---- Inspad_bag ----

void Inspad_bag::Initialize(const quarn::Object_qname_t& qname, const quarn::GTabledef& gtd) {
  table_qname = qname;
  list.clear();
  list.reserve(gtd.Indexmap.size() + 1);
}

std::pair<Inspad*, Err> Inspad_bag::Get_inspad(const quarn::Tabledef& td) {
  for (auto& p : list)
    if (p->tblid == td.Td_tblid) return {p.get(), nullptr};
  auto [ip, err] = New_inspad(td, table_qname);
  if (err) return {nullptr, err};
  list.push_back(std::move(ip));
  return {list.back().get(), nullptr};
}

}  // namespace btree

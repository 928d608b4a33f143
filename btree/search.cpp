// Work areas, key comparison, the two page searches and the lookups.
#include <bit>
#include <cstring>
#include <mutex>

#include "btree/btree.h"
#include "data/sort.h"
#include "quarn/datatype.h"
#include "quarn/sprintf.h"
#include "quarn/tuple.h"

namespace btree {

namespace {

// The three tests here name the families within which Comp_for_sort_XXX accepts two different
// types.
bool is_int_type(quarn::Datatype_t t) {
  return t == quarn::TINYINT || t == quarn::SMALLINT || t == quarn::INT || t == quarn::BIGINT;
}
bool Is_int_type(quarn::Datatype_t t) { return is_int_type(t); }
bool is_dec_type(quarn::Datatype_t t) { return t == quarn::MONEY || t == quarn::NUMERIC; }
bool is_date_type(quarn::Datatype_t t) { return t == quarn::DATE || t == quarn::DATETIME; }

// Unpins the element it holds when it goes.
struct Pin_guard {
  Wcache& wc;
  Page_cache_element* e = nullptr;
  ~Pin_guard() {
    if (e) wc.Unpin(e);
  }
  // Clears e after the unpin, so the destructor does not unpin the same element again.
  // Selpad::walk uses this to let one page go before it fetches the next.
  void release() {
    if (e) wc.Unpin(e);
    e = nullptr;
  }
};

}  // namespace

// Guards the general comparison: INT against BIGINT passes, INT against NUMERIC panics. The
// collator matters for texts; build leaves it null for the other key columns.
int Comp_for_sort_XXX(const quarn::IDataslot& a, const quarn::IDataslot& b, const data::SYSCOLLATOR* c) {
  const auto ta = a.Datatype(), tb = b.Datatype();
  if (ta != tb) {
    const bool ok = (is_int_type(ta) && is_int_type(tb)) || (is_dec_type(ta) && is_dec_type(tb)) ||
                    (is_date_type(ta) && is_date_type(tb));
    if (!ok)
      quarn::Panic(quarn::Sprintf("impossible, Comp_for_sort_xxx datatypes illegal: %s %s",
                                  quarn::String(ta), quarn::String(tb)));
  }
  return data::Comp_for_sort_XXX(a, b, c);
}

// ---- Scratchpad ----

Err Scratchpad::build(const quarn::Tabledef& td) {
  // Remembered so that later calls can assert they are given the table this work area was built
  // for.
  tblid = td.Td_tblid;
  // One slot per native key column, overwritten by each slot comparison. A work area therefore
  // serves one comparison at a time.
  node_entry_FLASH = data::New_node_row(store_, quarn::KIND_COL_LEAF, td);
  // This vector and int_key_ are indexed by position in the key, not by column position.
  node_syscollators.assign(td.Td_nk.size(), nullptr);
  int_key_.assign(td.Td_nk.size(), 0);
  for (size_t i = 0; i < td.Td_nk.size(); i++) {
    const auto& cd = *td.Td_nk[i];
    // A TINYINT (0 to 255) is stored as its one byte, which the compressed
    // integer reader would take for a signed one (200 for -56): it is
    // compared as a slot.
    int_key_[i] = is_int_type(cd.Cd_datatype) && cd.Cd_datatype != quarn::TINYINT;
    if (cd.Cd_datatype != quarn::VARCHAR) continue;
    auto [coll, err] = data::New_literal_SYSCOLLATOR_NO_LAZY(cd.Cd_collation);
    if (err) return err;
    // The plain pointer is for quick use in comparisons, and collators_ owns the object. It must
    // be read before the move, which empties coll.
    node_syscollators[i] = coll.get();
    collators_.push_back(std::move(coll));
  }
  if (td.Td_type == quarn::TD_TYPE_INDEX_TABLE) {
    // An index keeps its columns in its own order. If its columns are base columns 3, 1 and 0, the
    // map gives 3 to 0, 1 to 1 and 0 to 2.
    base_seqno_to_coldefs_pos_map.emplace();
    for (size_t i = 0; i < td.Td_coldefs.size(); i++)
      (*base_seqno_to_coldefs_pos_map)[td.Td_coldefs[i]->Cd_base_seqno] = static_cast<int>(i);
  }
  return nullptr;
}

// Turns a base column number into a position in a row or leaf record of this table. In a base
// table they are the same; in an index a column it does not hold is a panic.
int Scratchpad::base_seqno_to_coldefs_pos(bool is_index, uint16_t base_seqno) const {
  if (!is_index) return base_seqno;
  assert_(base_seqno_to_coldefs_pos_map.has_value());
  auto it = base_seqno_to_coldefs_pos_map->find(base_seqno);
  if (it == base_seqno_to_coldefs_pos_map->end()) quarn::Panic("impossible");
  return it->second;
}

// Negative when the row sorts before the tuple, zero when all key columns are equal; the first
// differing column decides. Each column takes the cheapest way open to it: the hoisted value, the
// integer read straight from the field, or a slot decoded for the general comparison.
int Scratchpad::compare_leaf_row_native_key_with_tuple_for_sort(const quarn::Tabledef& td, const quarn::Row& row,
                                                                std::string_view tuple, int tuple_kind) {
  assert_(tblid == td.Td_tblid);
  const bool is_index = td.Td_type == quarn::TD_TYPE_INDEX_TABLE;
  const size_t nk = td.Td_nk.size();
  for (size_t i = 0; i < nk; i++) {
    const int p = base_seqno_to_coldefs_pos(is_index, td.Td_nk[i]->Cd_base_seqno);
    assert_(static_cast<size_t>(p) < row.size() && row[p] != nullptr);
    // A node tuple starts with the key fields in key order, while a leaf tuple holds all columns.
    // For a key on columns 2 and 0, a node is read at fields 0 and 1, a leaf at fields 2 and 0.
    const auto field = static_cast<uint16_t>(tuple_kind == TUPLE_KIND_NODE ? i : p);
    // The match is on the row's address, not its contents, so values hoisted from one row are not
    // used for another.
    if (hoisted_row_ == &row && int_key_[i]) {
      const auto [a_null, x] = hoisted_[i];
      const std::string_view f = quarn::Tuple_field_part(tuple, field);
      int c;
      if (a_null || f.empty()) {
        // Two NULLs are equal, a NULL only in the row gives -1, and a NULL only in the tuple gives
        // 1.
        c = a_null == f.empty() ? 0 : a_null ? -1 : 1;
      } else {
        const int64_t y = data::uncompress_int64(f);
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      if (c != 0) return c;
      continue;
    }
    const quarn::IDataslot& a = *row[p];
    // int_key_ speaks of the column, but the cast below depends on the slot, whose type may
    // differ; such a slot goes to the general comparison, which accepts or refuses the pair.
    if (int_key_[i] && Is_int_type(a.Datatype())) {
      // The same order as the slot comparison: NULL (an empty field) first.
      assert_(!a.Error());
      const std::string_view f = quarn::Tuple_field_part(tuple, field);
      const bool a_null = a.NULL_flag();
      int c;
      if (a_null || f.empty()) {
        c = a_null == f.empty() ? 0 : a_null ? -1 : 1;
      } else {
        const int64_t x = static_cast<const quarn::AnyINT&>(a).Data_val(), y = data::uncompress_int64(f);
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      if (c != 0) return c;
      continue;
    }
    quarn::IDataslot& slot = *node_entry_FLASH[i];
    data::Deserialize_tuple_field(slot, tuple, field);
    const int c = btree::Comp_for_sort_XXX(a, slot, node_syscollators[i]);
    if (c != 0) return c;
  }
  return 0;
}

namespace {
static_assert(std::endian::native == std::endian::little, "stored integers are read as little-endian words");

// The value of a compressed integer field of 1 to 8 bytes at p, read as one
// 8-byte word.  Only for fields inside a page: every record lies below the
// offsets and the trailer, so the 8 bytes from any field start are page bytes.
inline int64_t load_compressed_int64_in_page(const char* p, size_t k) {
  // A length of 0 would make the shift 64 bits wide, which is undefined, and one above 8 would not
  // fit the word.
  if (k == 0 || k > 8) [[unlikely]]
    quarn::Panic("impossible");
  uint64_t u;
  std::memcpy(&u, p, sizeof u);
  // For the two bytes 2C 01, drop is 48: the left shift throws out the six bytes that follow the
  // field, and the signed shift back gives 300.
  const unsigned drop = static_cast<unsigned>(64 - 8 * k);
  // Shift the field's top byte to the word's top, then back with the sign.
  return static_cast<int64_t>(u << drop) >> drop;
}

inline uint16_t load_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// The same checks as the page's and the tuple's own accessors (a record
// that contradicts its offsets is "assertion failed"), with the tuple
// count read once per page instead of once per probe.
int Scratchpad::compare_hoisted_int_keys_with_page_tuple(const Page& page, int t, int tuple_kind) const {
  const uint8_t* cv = page.Pg_canvas.data();
  // The offsets run downwards from TUPLE_ROOM, two bytes each: tuple t starts at the one stored at
  // TUPLE_ROOM - 2t and ends where tuple t + 1 would start. A page of n tuples thus has n + 1
  // offsets.
  const size_t b = load_u16le(cv + cache::TUPLE_ROOM - 2 * static_cast<size_t>(t));
  const size_t e = load_u16le(cv + cache::TUPLE_ROOM - 2 * static_cast<size_t>(t) - 2);
  quarn::Assert(b + 2 <= e && e <= cache::TUPLE_ROOM);
  const uint8_t* tp = cv + b;
  const size_t len = e - b;
  // The first field's offset is also the size of the offset table, which has one entry more than
  // there are fields. A header of 8 means four offsets and so three fields.
  const size_t header = load_u16le(tp);
  quarn::Assert(header >= 2 && header % 2 == 0 && header <= len);
  const size_t nfields = header / 2 - 1;
  const size_t nk = hoisted_.size();
  for (size_t i = 0; i < nk; i++) {
    const size_t field = tuple_kind == TUPLE_KIND_NODE ? i : hoisted_field_[i];
    quarn::Assert(field < nfields);
    const size_t from = load_u16le(tp + 2 * field), to = load_u16le(tp + 2 * field + 2);
    quarn::Assert(from <= to && to <= len);
    const std::string_view f(reinterpret_cast<const char*>(tp) + from, to - from);
    const auto [a_null, x] = hoisted_[i];
    int c;
    if (a_null || f.empty()) [[unlikely]] {
      c = a_null == f.empty() ? 0 : a_null ? -1 : 1;
    } else {
      const int64_t y = load_compressed_int64_in_page(f.data(), f.size());
      // Gives 1, 0 or -1 without a branch; subtracting y from x could overflow.
      c = (x > y) - (x < y);
    }
    if (c != 0) return c;
  }
  return 0;
}

namespace {
// The shared binary search: last tuple <= row, first probe the last tuple.
template <class Cmp>
std::pair<int, bool> page_search(int n, Cmp cmp) {
  if (n == 0) return {-1, false};
  // Throughout the loop, tuple lo is not above the row (or lo is -1) and tuple hi is above it (or
  // hi is n). Starting at the last tuple settles a row that belongs at the end in a single
  // comparison.
  int lo = -1, hi = n, probe = n - 1;
  bool found = false;
  while (probe != lo) {
    const int c = cmp(probe);
    if (c >= 0) {
      lo = probe;
      // Needs no reset: the tuples are sorted, so if lo moves on past an equal tuple, the new one
      // is equal too.
      if (c == 0) found = true;
    } else {
      hi = probe;
    }
    // The shift by 2 and back keeps the division away from negative numbers. With lo -1 and hi 0
    // it gives -1 and the loop ends, whereas (lo + hi) / 2 would round to 0 and probe the same
    // tuple for ever.
    probe = (lo + hi + 2) / 2 - 1;
  }
  return {lo, found && lo >= 0};
}
}  // namespace

// Returns the position of the last tuple not above the row, -1 if there is none, and whether that
// tuple has the same key.
std::pair<int, bool> Scratchpad::lookup_row_in_leaf_page(const Page& leaf, const quarn::Tabledef& td,
                                                        const quarn::Row& row) {
  assert_(leaf.Pg_type() == cache::PAGE_TYPE_LEAF);
  if (hoisted_row_ == &row && all_keys_hoisted_) {
    const int n = leaf.Pg_tuple_count();
    // Keeps the offsets of all n tuples inside the page, since the fast comparison computes their
    // places itself and does not check t.
    quarn::Assert(2 * static_cast<size_t>(n) < cache::TUPLE_ROOM);
    return page_search(n, [&](int i) { return compare_hoisted_int_keys_with_page_tuple(leaf, i, TUPLE_KIND_LEAF); });
  }
  return page_search(leaf.Pg_tuple_count(), [&](int i) {
    return compare_leaf_row_native_key_with_tuple_for_sort(td, row, leaf.Pg_tuple(i), TUPLE_KIND_LEAF);
  });
}

// Picks the child whose range covers the row. With node keys 10, 20 and 30, a row of 25 gives
// position 1, and a row of 5 gives -1, which stands for the bottom child.
std::pair<int, Page_no_t> Scratchpad::find_target_page_no_in_node_page_for_row_lookup(const Page& node,
                                                                                     const quarn::Tabledef& td,
                                                                                     const quarn::Row& row) {
  assert_(node.Pg_type() == cache::PAGE_TYPE_NODE);
  int i;
  if (hoisted_row_ == &row && all_keys_hoisted_) {
    const int n = node.Pg_tuple_count();
    quarn::Assert(2 * static_cast<size_t>(n) < cache::TUPLE_ROOM);
    i = page_search(n, [&](int k) { return compare_hoisted_int_keys_with_page_tuple(node, k, TUPLE_KIND_NODE); }).first;
  } else {
    i = page_search(node.Pg_tuple_count(), [&](int k) {
          return compare_leaf_row_native_key_with_tuple_for_sort(td, row, node.Pg_tuple(k), TUPLE_KIND_NODE);
        }).first;
  }
  return {i, Target_page_no_in_node(node, i)};
}

// Both rows must be in base column order, as they are indexed by base column number without the
// map. Only equality is asked for, so the key columns may be taken from the last to the first.
bool Scratchpad::Equality_leaf_rows_native_key_for_sort(const quarn::Tabledef& td, const quarn::Row& a,
                                                        const quarn::Row& b) {
  assert_(tblid == td.Td_tblid);
  for (size_t i = td.Td_nk.size(); i-- > 0;) {
    const uint16_t s = td.Td_nk[i]->Cd_base_seqno;
    if (btree::Comp_for_sort_XXX(*a[s], *b[s], node_syscollators[i]) != 0) return false;
  }
  return true;
}

Page_no_t Target_page_no_in_node(const Page& node, int i) {
  assert_(node.Pg_type() == cache::PAGE_TYPE_NODE);
  // Rows below the first key of the node have no tuple of their own; their child is kept apart in
  // the page.
  if (i == -1) return node.Pg_bottom_target_page_no();
  return quarn::Tuple_last_field_uint64(node.Pg_tuple(i));
}

// ---- Selpad ----

std::pair<std::unique_ptr<Selpad>, Err> New_selpad(const quarn::Tabledef& td) {
  std::unique_ptr<Selpad> sp(new Selpad());
  // On failure the half-built object is freed here and the caller gets only the error.
  if (Err err = sp->build(td)) return {nullptr, err};
  return {std::move(sp), nullptr};
}

// Copies the integer key values out of the row once, so that the probes of a search need not go
// through its slots. The copy does not follow later changes: the key must keep its values while
// hoisted_row_ points to it.
void Scratchpad::hoist_int_keys(const quarn::Tabledef& td, const quarn::Row& row) {
  const bool is_index = td.Td_type == quarn::TD_TYPE_INDEX_TABLE;
  hoisted_.assign(td.Td_nk.size(), {false, 0});
  hoisted_field_.assign(td.Td_nk.size(), 0);
  all_keys_hoisted_ = true;
  for (size_t i = 0; i < td.Td_nk.size(); i++) {
    if (!int_key_[i]) {
      // One other column is enough to rule out the page-level fast path, but the integer columns
      // are still hoisted and used one by one.
      all_keys_hoisted_ = false;
      continue;
    }
    const int p = base_seqno_to_coldefs_pos(is_index, td.Td_nk[i]->Cd_base_seqno);
    hoisted_field_[i] = static_cast<uint16_t>(p);
    assert_(static_cast<size_t>(p) < row.size() && row[p] != nullptr);
    const quarn::IDataslot& a = *row[p];
    if (!Is_int_type(a.Datatype())) {  // the general comparison decides (and refuses)
      all_keys_hoisted_ = false;
      // Leaves before hoisted_row_ is set, so this call does not offer its half-filled vectors to
      // the comparisons.
      return;
    }
    assert_(!a.Error());
    hoisted_[i] = a.NULL_flag() ? std::pair<bool, int64_t>{true, 0}
                                : std::pair<bool, int64_t>{false, static_cast<const quarn::AnyINT&>(a).Data_val()};
  }
  // Set last, because this pointer is what makes the comparisons use the vectors filled above.
  hoisted_row_ = &row;
}

namespace {

// Whether the base record gives exactly the index record: each field of the
// index's columns as the base record holds it.
bool gives_index_record(std::string_view base_record, const Index_entry& entry) {
  const auto& cols = entry.index->Td_coldefs;
  // Compared first, so the loop asks the index record only for fields it has.
  if (quarn::Tuple_field_count(entry.record) != static_cast<int>(cols.size())) return false;
  // Fields are compared as stored bytes, without decoding; two NULLs match as two empty fields.
  for (size_t c = 0; c < cols.size(); ++c)
    if (quarn::Tuple_field_part(entry.record, static_cast<int>(c)) !=
        quarn::Tuple_field_part(base_record, cols[c]->Cd_base_seqno))
      return false;
  return true;
}

}  // namespace

// Goes from the info page to the root and down to one leaf, holding one page pinned at a time.
// With exact set only an equal key counts; otherwise the first row at or above the key is taken. A
// miss is returned without an error and leaves out and record untouched.
Lookup_t Selpad::walk(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& key, quarn::Row& out,
                      bool draft_view, bool exact, std::string* record, const Index_entry* entry) {
  assert_(tblid == td.Td_tblid);
  // The key row's values may change before the next walk (out may be key,
  // and is written only after the last comparison).
  Hoist_guard hoist(*this, td, key);
  auto fetch = [&](Page_no_t p) {
    return draft_view ? wc.Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, p)
                      : wc.Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(td, p);
  };
  Lookup_t r;
  Pin_guard g{wc};
  {
    auto [info, err] = fetch(cache::INFO_PAGE_NO);
    if (err) return {0, 0, 0, err};
    g.e = info;
  }
  // Copied out before the release, since the page may be read only while it is pinned. A root
  // number of 0 means that there is no tree to search, which is a plain miss.
  Page_no_t pg = wc.Ppage(g.e)->Pinf_root_page_no();
  g.release();
  if (pg == 0) return r;
  int depth = -1;  // the root's depth is its own; each child is one less
  for (;;) {
    auto [e, err] = fetch(pg);
    if (err) return {0, 0, 0, err};
    g.e = e;
    const Page* page = wc.Ppage(e);
    // Comes before any search in the page, so that neither search starts on a page that fails the
    // check.
    if (Err bad = Check_tree_page(td, *page, depth)) return {0, 0, 0, bad};
    if (page->Pg_type() == cache::PAGE_TYPE_NODE) {
      // Each step down expects a depth one lower: under a node of depth 2, the next page is
      // checked against 1.
      depth = page->Pg_page_depth() - 1;
      pg = find_target_page_no_in_node_page_for_row_lookup(*page, td, key).second;
      g.release();
      continue;
    }
    auto [i, found] = lookup_row_in_leaf_page(*page, td, key);
    if (exact) {
      if (!found) return r;
    } else if (!found) {
      // The search stopped at the last smaller tuple, so the next one is the first greater. In a
      // leaf of 10, 20 and 30, key 25 moves from 1 to 2, while key 35 reaches 3, the count, and
      // goes on to the next leaf.
      i = i + 1;
      if (i == page->Pg_tuple_count()) {
        const Page_no_t next = page->Pg_next_no();
        if (next == cache::EOT) return r;
        // From here until it is set again, page must not be used; the number of the next leaf has
        // already been read.
        g.release();
        auto [e2, err2] = fetch(next);
        if (err2) return {0, 0, 0, err2};
        g.e = e2;
        page = wc.Ppage(e2);
        // The check is given the number of the leaf just left, so pg may change only after it.
        if (Err bad = Check_next_leaf(td, pg, *page)) return {0, 0, 0, bad};
        pg = next;
        i = 0;
      }
    }
    // Done before record and out are written, so a mismatch leaves both as they were. The error is
    // raised against the index and the page of its entry, not against the base table.
    if (entry && !gives_index_record(page->Pg_tuple(i), *entry))
      return {0, 0, 0,
              cache::Corrupted_table_error(
                  *entry->index, entry->page_no,
                  quarn::Sprintf("record %d names a row of its table that holds other values", entry->rec_no))};
    // Copies the bytes, because the view into the page ends with the pin when this function
    // returns.
    if (record) record->assign(page->Pg_tuple(i));
    data::Read_row_from_leaf_page(out, td, data::Page_view(page->Pg_canvas.data()), i);
    return {1, pg, i, nullptr};
  }
}

// Finds where a range scan starts: an equal row if there is one, else the next greater, or a miss
// when all rows are smaller.
Lookup_t Selpad::Lookup_nk_starting_row_and_load_record_equal_or_greater(Wcache& wc, const quarn::Tabledef& td,
                                                                        const quarn::Row& key, quarn::Row& out,
                                                                        std::string* record) {
  return walk(wc, td, key, out, false, false, record);
}
Lookup_t Selpad::Walk_base_table_for_native_key_and_load_record(Wcache& wc, const quarn::Tabledef& td,
                                                                const quarn::Row& key, quarn::Row& out) {
  assert_(td.Td_type == quarn::TD_TYPE_BASE_TABLE);
  return walk(wc, td, key, out, false, true);
}
// Besides finding the row, compares it with the index record that led to it, so an entry that
// disagrees with its row comes back as a corruption error.
Lookup_t Selpad::Walk_base_table_for_index_entry_and_load_record(Wcache& wc, const quarn::Tabledef& td,
                                                                 const quarn::Row& key, quarn::Row& out,
                                                                 const Index_entry& entry) {
  assert_(td.Td_type == quarn::TD_TYPE_BASE_TABLE && entry.index != nullptr);
  return walk(wc, td, key, out, false, true, nullptr, &entry);
}
// Differs from the plain native key lookup only in the draft view, which admits DRAFT pages as
// well.
Lookup_t Selpad::Walk_base_table_for_native_key_and_load_record_for_grouptable(Wcache& wc,
                                                                               const quarn::Tabledef& td,
                                                                               const quarn::Row& key,
                                                                               quarn::Row& out) {
  assert_(td.Td_type == quarn::TD_TYPE_BASE_TABLE);
  return walk(wc, td, key, out, true, true);
}

// Tries one leaf without descending the tree. A miss says only that the key is not in this page;
// it may still be elsewhere in the table.
Lookup_t Selpad::Look_in_leaf_for_grouptable(Wcache& wc, const quarn::Tabledef& td, Page_no_t page_no,
                                             const quarn::Row& key, quarn::Row& out) {
  assert_(tblid == td.Td_tblid && td.Td_type == quarn::TD_TYPE_BASE_TABLE);
  Hoist_guard hoist(*this, td, key);
  auto [e, err] = wc.Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, page_no);
  if (err) return {0, 0, 0, err};
  Pin_guard g{wc, e};
  const Page* page = wc.Ppage(e);
  // The type must be tested first, because the leaf search asserts it; another kind of page counts
  // as a miss here.
  if (page->Pg_type() != cache::PAGE_TYPE_LEAF || page->Pg_tuple_count() == 0) return {};
  auto [i, found] = lookup_row_in_leaf_page(*page, td, key);
  if (!found) return {};
  data::Read_row_from_leaf_page(out, td, data::Page_view(page->Pg_canvas.data()), i);
  return {1, page_no, i, nullptr};
}

// ---- Row pool ----

namespace {
// Guards the pool's vector only; a row taken out belongs to one object and is filled without the
// lock.
std::mutex g_pool_mutex;
std::vector<quarn::Row*>& g_pool_of_rows() {
  // Allocated once and not deleted, so the pool is still there for rows given back while static
  // objects are being destroyed.
  static auto* pool = new std::vector<quarn::Row*>();
  return *pool;
}
}  // namespace

// Builds the index's row as pointers to the base row's slots, in index column order. No value is
// copied, so the base row must outlive this object, and a change to its slots shows here too.
Pooled_index_row::Pooled_index_row(const quarn::Tabledef& index, const quarn::Row& base_row) {
  {
    std::lock_guard<std::mutex> lk(g_pool_mutex);
    auto& pool = g_pool_of_rows();
    if (!pool.empty()) {
      row_ = pool.back();
      pool.pop_back();
    }
  }
  // From here the buffer is this object's: the destructor runs for no
  // half-made object, so a throw below gives it back by hand.
  try {
    if (!row_) {
      row_ = new quarn::Row();
      row_->reserve(50);
    }
    const size_t n = index.Td_coldefs.size();
    // Sets the length for this index whatever the buffer held before, and reuses its memory when
    // that is large enough.
    row_->assign(n, nullptr);
    for (size_t i = 0; i < n; i++) {
      const auto& cd = *index.Td_coldefs[i];
      assert_(cd.Cd_base_seqno < base_row.size());
      quarn::IDataslot* s = base_row[cd.Cd_base_seqno];
      assert_(s != nullptr && s->Datatype() == cd.Cd_datatype);
      (*row_)[i] = s;
    }
  } catch (...) {
    delete row_;
    throw;
  }
}

Pooled_index_row::~Pooled_index_row() {
  // Drops only the borrowed pointers, as the slots belong to the base row. This is done before the
  // lock, to keep the locked part short.
  row_->clear();
  std::lock_guard<std::mutex> lk(g_pool_mutex);
  try {
    g_pool_of_rows().push_back(row_);
  } catch (...) {
    delete row_;  // no room in the pool for it: a later row is made anew
  }
}

}  // namespace btree

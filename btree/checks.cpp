// The checks that keep a damaged table file from stopping the server: the
// records of every leaf and node page read from a file, the shape of every
// step down a tree and along a level, a whole tree file before it is taken
// in, and an index file's records against its table's rows.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "btree/btree.h"
#include "platform/thread_exit.h"
#include "quarn/sprintf.h"
#include "quarn/tuple.h"
#include "quarn/util.h"

namespace btree {

namespace {

// Words for the fault messages. A damaged page may carry any type value, so one outside these
// cases gets a general phrase rather than being an error here.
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

// The layout Check_page_records reads records by (platform/thread_exit.h).
static constinit thread_local std::vector<quarn::Datatype_t>* t_record_types = nullptr;

// Returns an empty string when the records can be read, else the first fault found. The field
// types are laid out first: key columns plus a BIGINT child page number for a node, all columns
// for any other page. Callers must therefore pass a leaf or a node.
std::string Check_page_records(const Page& page, const quarn::Tabledef& td) {
  // One layout per page and thread, reused: the check allocates nothing
  // once it has seen the widest table.
  std::vector<quarn::Datatype_t>& types = platform::Thread_own(t_record_types);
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

// Hands the record check to the page cache, which keeps it as a function pointer.
void Init_btree() { cache::Set_page_records_check(&Check_page_records); }

// Returns an empty string for a fitting page. A depth of 0 asks for a leaf, a higher one for a
// node at that level, and a negative one accepts a leaf or node of whatever depth it states.
std::string Tree_page_fault(const Page& page, int depth) {
  const bool leaf = page.Pg_type() == cache::PAGE_TYPE_LEAF;
  const bool node = page.Pg_type() == cache::PAGE_TYPE_NODE;
  const int d = page.Pg_page_depth();
  if (!leaf && !node)
    return quarn::Sprintf("a %s where the tree needs a %s", type_name(page), depth == 0 ? "leaf" : "tree page");
  // The conditional splits the test by type: a leaf must have depth 0 and at least one record, a
  // node a depth other than 0. A node of depth 1 with no records passes, since it still has its
  // bottom target; a leaf with none fails, so callers may read a leaf's first and last record.
  if (leaf ? d != 0 || page.Pg_tuple_count() == 0 : d == 0)
    return quarn::Sprintf("a %s of depth %d with %d records", type_name(page), d, page.Pg_tuple_count());
  if (depth >= 0 && d != depth)
    return quarn::Sprintf("a %s of depth %d where the tree needs depth %d", type_name(page), d, depth);
  return {};
}

// Turns the text of Tree_page_fault into a corrupted-table error that names the page; a null
// result means the page fits.
Err Check_tree_page(const quarn::Tabledef& td, const Page& page, int depth) {
  std::string why = Tree_page_fault(page, depth);
  if (why.empty()) return nullptr;
  return cache::Corrupted_table_error(td, page.Pg_no(), why);
}

// The step must hold in both directions: the page reached has to be a leaf with records, and its
// previous link has to lead back to the leaf the step came from.
std::string Next_leaf_fault(Page_no_t from, const Page& next) {
  if (std::string why = Tree_page_fault(next, 0); !why.empty()) return why;
  if (next.Pg_prev_no() == from) return {};
  return quarn::Sprintf("leaf %d names it as its next leaf, but it names %s as its previous one", from,
                        cache::Page_no_string(next.Pg_prev_no()));
}

Err Check_next_leaf(const quarn::Tabledef& td, Page_no_t from, const Page& next) {
  std::string why = Next_leaf_fault(from, next);
  if (why.empty()) return nullptr;
  return cache::Corrupted_table_error(td, next.Pg_no(), why);
}

// An upper limit on the pages of the file, taken from its zone count. It includes pages that are
// not leaves, so a sound chain stays below it.
uint64_t Chain_step_bound(const Page& info) {
  return static_cast<uint64_t>(info.Pinf_zone_bitmaps_count()) * cache::PAGES_PER_ZONE;
}

Err Chain_too_long_error(const quarn::Tabledef& td, Page_no_t page_no, uint64_t steps) {
  return cache::Corrupted_table_error(
      td, page_no, quarn::Sprintf("the chain of leaves runs past %d pages, more than the file's zones hold: a loop", steps));
}

// Called for a step from one leaf to the next, before the caller goes on to the new one. Two tests
// stop a loop: the keys must rise across the step, and the number of steps must stay below the
// bound, which also ends a loop through leaves whose own records are out of order. The leaf
// stepped from must hold a record, because its last one is read.
Err Chain_check::Step(Wcache& wc, const quarn::Tabledef& td, const Page& from, const Page& next) {
  if (Err e = Check_next_leaf(td, from.Pg_no(), next)) return e;
  // The bound is fetched on the first step, so a scan that stays within one leaf never reads the
  // table-info page. It is computed while that page is still pinned.
  if (steps_ == 0) {
    auto [info, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
    if (err) return err;
    bound_ = Chain_step_bound(*wc.Ppage(info));
    wc.Unpin(info);
  }
  // With a bound of 8 pages, 7 steps join 8 leaves and pass; the eighth step would need a ninth
  // leaf and is refused.
  if (++steps_ >= bound_) return Chain_too_long_error(td, next.Pg_no(), steps_);
  // The comparison pad and the key row depend on the table's definition, so they are kept between
  // steps and rebuilt when the table id changes. The id is stored last: if making the pad fails,
  // the next call tries again.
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
  // The comparison is strict, so an equal key is refused as well as a lower one.
  if (pad_->compare_leaf_row_native_key_with_tuple_for_sort(td, key_, next.Pg_tuple(0), TUPLE_KIND_LEAF) < 0)
    return nullptr;
  return cache::Corrupted_table_error(
      td, next.Pg_no(),
      quarn::Sprintf("its first key is not above the last key of leaf %d, which names it as its next leaf: a loop",
                     from.Pg_no()));
}


// ---- A whole tree file ----

std::string Info_page_fault(const Page& info, const quarn::Tabledef& td) {
  // The counts are tested before the definition is written into a page with arrays of these
  // capacities.
  if (td.Td_coldefs.size() > cache::PINF_COLUMN_ARRAY_CAPACITY || td.Td_nk.size() > cache::PINF_NK_ARRAY_CAPACITY)
    return "the definition has more columns than a table-info page describes";
  // The expected page is built from the definition and compared as bytes, which spares a reader
  // for each field. It is cleared first so that array entries the definition does not use have
  // known contents; they are compared too.
  Page fresh;
  fresh.Clear();
  cache::Format_table_info_page(fresh, td);
  // Everything before the counters: capacities, columns, key.
  struct Part {
    size_t from, to;
    const char* what;
  } const parts[] = {
      {cache::off::PINF_COLUMN_ARRAY_CAPACITY, cache::off::PINF_COLUMN_COUNT, "array capacities"},
      {cache::off::PINF_COLUMN_COUNT, cache::off::PINF_COLUMN_BASE_SEQNO, "column count"},
      {cache::off::PINF_COLUMN_BASE_SEQNO, cache::off::PINF_COLUMN_DATATYPES, "column base seqnos"},
      {cache::off::PINF_COLUMN_DATATYPES, cache::off::PINF_COLUMN_NUMERIC_PRECISION, "column datatypes"},
      {cache::off::PINF_COLUMN_NUMERIC_PRECISION, cache::off::PINF_NK_COUNT, "NUMERIC precisions"},
      {cache::off::PINF_NK_COUNT, cache::off::PINF_NK_BASE_SEQNO, "key column count"},
      {cache::off::PINF_NK_BASE_SEQNO, cache::off::PINF_NK_COLLATIONS, "key columns"},
      {cache::off::PINF_NK_COLLATIONS, cache::off::PINF_NEXT_ROWID, "key collations"},
  };
  // The parts adjoin one another from the capacities up to the next row id, so no byte between is
  // left out. The first part that differs gives the message. What follows changes as rows are
  // stored and is checked by the tree walk instead.
  for (const Part& p : parts)
    if (std::memcmp(info.Pg_canvas.data() + p.from, fresh.Pg_canvas.data() + p.from, p.to - p.from) != 0)
      return quarn::Sprintf("the table-info page does not describe the definition's %s", p.what);
  return {};
}

namespace {

// Deeper trees cannot be made within a file's pages.
constexpr int TREE_DEPTH_MAX = 64;
// Pages read between two calls of the poll function, allocator pages included.
constexpr uint64_t POLL_PAGES = 16;

// Walks a tree depth first, from the root down and from left to right, and ends at the first
// fault. The links, key order and counters are checked against state gathered on the way, which is
// not reset, so an object serves for one Run.
class Tree_walk {
 public:
  Tree_walk(const quarn::Tabledef& td, Tree_file& file, const std::function<Err()>& poll,
            const std::function<void(std::string_view)>& each_record)
      : td_(td), file_(file), poll_(poll), each_record_(each_record), seen_(file.Page_count(), false) {}

  // A stop by the poll function travels up through the walk as if it were a fault. It is cleared
  // here, so the caller sees either the stop or a fault, never both. The row count covers the
  // leaves finished by then.
  Tree_file_check Run() {
    Tree_file_check out;
    out.fault = walk();
    out.stopped = std::move(stopped_);
    out.rows = rows_;
    if (out.stopped) out.fault.clear();
    return out;
  }

 private:
  static std::string at(Page_no_t no, const std::string& why) { return quarn::Sprintf("page %d: %s", no, why); }

  // The page as the read cache takes it in.
  std::string read(Page_no_t no, Page& out) {
    // The order matters: the page number is tested before the file is read, and the page image
    // before its records are.
    if (no >= file_.Page_count())
      return at(no, quarn::Sprintf("beyond the end of the file (%d pages)", file_.Page_count()));
    if (std::string why = file_.Read(no, out); !why.empty()) return at(no, why);
    if (std::string why = cache::Check_page_image(out, td_.Td_tblid, no); !why.empty()) return at(no, why);
    const cache::Pg_type_t type = out.Pg_type();
    if (type == cache::PAGE_TYPE_LEAF || type == cache::PAGE_TYPE_NODE)
      if (std::string why = Check_page_records(out, td_); !why.empty()) return at(no, why);
    // Counts pages that passed, so the poll comes at the 16th, the 32nd and so on. The text
    // returned on a stop merely unwinds the recursion; Run drops it.
    if (++read_ % POLL_PAGES == 0 && poll_)
      if ((stopped_ = poll_())) return "stopped";
    return {};
  }

  // The page is marked in use by the allocator of its zone.
  std::string in_use(Page_no_t no) {
    const uint64_t zone = no / cache::PAGES_PER_ZONE;
    if (zone >= zones_) return at(no, quarn::Sprintf("in zone %d, beyond the file's %d zones", zone, zones_));
    // An allocator is read and checked when the first tree page of its zone is met, then kept for
    // the rest of the walk. It enters the map after its type is verified, so the bitmap below is
    // always that of an allocator page.
    auto it = allocators_.find(zone);
    if (it == allocators_.end()) {
      auto page = std::make_unique<Page>();
      const Page_no_t ano = zone * cache::PAGES_PER_ZONE;
      if (std::string why = read(ano, *page); !why.empty()) return why;
      if (page->Pg_type() != cache::PAGE_TYPE_ZONE_ALLOCATOR) return at(ano, "not the allocator of its zone");
      it = allocators_.emplace(zone, std::move(page)).first;
    }
    // One bit per page, lowest bit first: page 13 of a zone is bit 5 of byte 1, mask 0x20.
    const uint64_t bit = no % cache::PAGES_PER_ZONE;
    if ((it->second->Pzone_bitmap()[bit / 8] & (1u << (bit % 8))) == 0)
      return at(no, "a page of the tree that its zone's allocator counts as free");
    return {};
  }

  // <0, 0, >0: the key of the row against the key of a leaf or node record.
  int compare(const quarn::Row& row, std::string_view record, int kind) {
    return pad_->compare_leaf_row_native_key_with_tuple_for_sort(td_, row, record, kind);
  }
  void load_leaf_key(std::string_view record) { data::Read_row_from_record(key_, td_, record); }

  // The page and the tree below it; its keys lie in [lower, upper) (null:
  // unbounded), bounds that are node records.
  std::string visit(Page_no_t no, int depth, std::string_view* lower, std::string_view* upper) {
    // Without this a child link back to an ancestor or to a shared subtree would be walked again.
    // A number past the end of the file is let through to read, which reports it.
    if (no < seen_.size() && seen_[no]) return at(no, "reached twice in the tree");
    const size_t level = depth < 0 ? 0 : static_cast<size_t>(depth);
    // Only the root comes with a negative depth: a node has depth 1 or more, so its children are
    // asked for at 0 or above.
    Page& page = *pages_[depth < 0 ? root_level_ : level];
    if (std::string why = read(no, page); !why.empty()) return why;
    seen_[no] = true;
    // Must come before the page's depth is used as an index below; for a child it also proves that
    // the stated depth is the expected one.
    if (std::string why = Tree_page_fault(page, depth); !why.empty()) return at(no, why);
    const int d = page.Pg_page_depth();
    if (std::string why = in_use(no); !why.empty()) return why;
    // The pages of a level are one chain, in the order of the descent.
    Page_no_t& last = last_[static_cast<size_t>(d)];
    Page_no_t& last_next = last_next_[static_cast<size_t>(d)];
    if (last != cache::BOT && last_next != no)
      return at(last, quarn::Sprintf("its next page is %s, but the tree has page %d after it",
                                     cache::Page_no_string(last_next), no));
    if (page.Pg_prev_no() != last)
      return at(no, quarn::Sprintf("its previous page is %s, but the tree has %s before it",
                                   cache::Page_no_string(page.Pg_prev_no()), cache::Page_no_string(last)));
    last = no;
    last_next = page.Pg_next_no();

    const int n = page.Pg_tuple_count();
    if (d == 0) {
      for (int i = 0; i < n; ++i) {
        const std::string_view t = page.Pg_tuple(i);
        load_leaf_key(t);
        if (i > 0) {
          if (compare(key_, page.Pg_tuple(i - 1), TUPLE_KIND_LEAF) <= 0)
            return at(no, quarn::Sprintf("record %d: its key is not above the key of record %d", i, i - 1));
        } else {
          // Compares across the leaf border, even when the two leaves hang under different nodes.
          // An empty string means no leaf has been finished yet.
          if (!last_leaf_key_.empty() && compare(key_, last_leaf_key_, TUPLE_KIND_LEAF) <= 0)
            return at(no, quarn::Sprintf("its first key is not above the last key of leaf %d", last_leaf_));
          // Keys rise within the leaf, so testing the first record against the lower bound and the
          // last against the upper one covers those between. Between node entries 10 and 20 a leaf
          // may hold 10 but not 20.
          if (lower && compare(key_, *lower, TUPLE_KIND_NODE) < 0)
            return at(no, "its first key is below the key of the node entry that leads to it");
        }
        if (i == n - 1 && upper && compare(key_, *upper, TUPLE_KIND_NODE) >= 0)
          return at(no, "its last key is not below the key of the next node entry");
        // Field 0 of a base table's record is the row id. The highest one is kept for the
        // comparison with the next row id at the end of the walk.
        if (base_) {
          const std::string_view f = quarn::Tuple_field_part(t, 0);
          if (f.empty()) return at(no, quarn::Sprintf("record %d: no row id", i));
          max_rowid_ = std::max(max_rowid_, data::uncompress_int64(f));
          if (std::string why = Row_constraint_fault(td_, t); !why.empty())
            return at(no, quarn::Sprintf("record %d: %s", i, why));
        }
      }
      // Runs after the whole leaf has passed, so records arrive in key order. A fault may still
      // turn up in a later leaf, so the receiver must not treat them as final before the result is
      // known. The views point into a buffer that the next leaf overwrites.
      if (each_record_)
        for (int i = 0; i < n; ++i) each_record_(page.Pg_tuple(i));
      rows_ += static_cast<uint64_t>(n);
      ++leaves_;
      last_leaf_ = no;
      // A copy, because the next leaf is read into the same page buffer.
      last_leaf_key_.assign(page.Pg_tuple(n - 1));
      return {};
    }
    // A node: the bottom target below entry 0, entry i's child from its key
    // up to entry i + 1's.
    std::string_view keys[2];
    // With entries 10 and 20 in a node bounded by [5, 30), the children get [5, 10), [10, 20) and
    // [20, 30). The entries are not compared with each other: leaves are never empty, so entries
    // out of order leave a child whose keys cannot fit its bounds.
    for (int i = -1; i < n; ++i) {
      std::string_view* lo = lower;
      std::string_view* hi = upper;
      if (i >= 0) {
        keys[0] = page.Pg_tuple(i);
        lo = &keys[0];
      }
      if (i + 1 < n) {
        keys[1] = page.Pg_tuple(i + 1);
        hi = &keys[1];
      }
      // The bounds' pages stay: each level has its own buffer.
      std::string_view lo_copy = lo ? *lo : std::string_view();
      std::string_view hi_copy = hi ? *hi : std::string_view();
      // Asking for depth d - 1 makes every path reach its leaf at the same depth, and ends the
      // recursion.
      if (std::string why = visit(Target_page_no_in_node(page, i), d - 1, lo ? &lo_copy : nullptr,
                                  hi ? &hi_copy : nullptr);
          !why.empty())
        return why;
    }
    return {};
  }

  // The fixed pages come first, since the rest relies on them: the zone count for in_use, the root
  // for the descent. The totals can be compared only once the tree has been walked.
  std::string walk() {
    Page& info = info_;
    if (file_.Page_count() < 2) return "the file holds no table-info page";
    auto scratch = std::make_unique<Page>();
    if (std::string why = read(0, *scratch); !why.empty()) return why;
    if (scratch->Pg_type() != cache::PAGE_TYPE_ZONE_ALLOCATOR) return at(0, "not the first zone's allocator");
    if (std::string why = read(cache::INFO_PAGE_NO, info); !why.empty()) return why;
    if (info.Pg_type() != cache::PAGE_TYPE_TABLE_INFO) return at(cache::INFO_PAGE_NO, "not the table-info page");
    if (std::string why = Info_page_fault(info, td_); !why.empty()) return at(cache::INFO_PAGE_NO, why);
    zones_ = info.Pinf_zone_bitmaps_count();
    // Marked as visited, so a tree link that leads to either page is reported.
    seen_[0] = seen_[cache::INFO_PAGE_NO] = true;
    base_ = td_.Td_type == quarn::TD_TYPE_BASE_TABLE;
    const Page_no_t root = info.Pinf_root_page_no();
    // A root of 0 is a tree without pages. The walk is skipped, and the counters below must then
    // be zero.
    if (root != 0) {
      auto [pad, err] = New_selpad(td_);
      if (err) return err->Error_short();
      pad_ = std::move(pad);
      key_ = data::New_leaf_row_for_nk_lookup(store_, quarn::KIND_COL_LEAF, td_);
      // The root is read here to learn its depth, which sets the number of page buffers and chain
      // entries; visit reads it again into its own buffer. The depth is limited before anything is
      // sized by it.
      if (std::string why = read(root, *scratch); !why.empty()) return why;
      if (std::string why = Tree_page_fault(*scratch, -1); !why.empty()) return at(root, why);
      const int depth = scratch->Pg_page_depth();
      if (depth > TREE_DEPTH_MAX) return at(root, quarn::Sprintf("a root of depth %d", depth));
      root_level_ = static_cast<size_t>(depth);
      for (int l = 0; l <= depth; ++l) pages_.push_back(std::make_unique<Page>());
      last_.assign(static_cast<size_t>(depth) + 1, cache::BOT);
      last_next_.assign(static_cast<size_t>(depth) + 1, cache::BOT);
      if (std::string why = visit(root, -1, nullptr, nullptr); !why.empty()) return why;
      // During the descent a next link is checked when a following page turns up. The last page of
      // a level has none, so its link is checked here.
      for (size_t l = 0; l < last_.size(); ++l)
        if (last_next_[l] != cache::EOT)
          return at(last_[l], quarn::Sprintf("the last page of its level names %s as its next",
                                             cache::Page_no_string(last_next_[l])));
    }
    if (rows_ != info.Pinf_total_leaf_tuples_count() || leaves_ != info.Pinf_total_leaf_pages_count())
      return at(cache::INFO_PAGE_NO, quarn::Sprintf("it counts %d records in %d leaves, the tree holds %d in %d",
                                                    info.Pinf_total_leaf_tuples_count(),
                                                    info.Pinf_total_leaf_pages_count(), rows_, leaves_));
    // Row ids are expected to lie below the next one to be given out; equal is already a fault.
    // With no rows there is no stored id to compare.
    if (base_ && rows_ > 0 && info.Pinf_next_rowid() <= max_rowid_)
      return at(cache::INFO_PAGE_NO, quarn::Sprintf("its next row id %d is not above the row id %d stored",
                                                    info.Pinf_next_rowid(), max_rowid_));
    return {};
  }

  const quarn::Tabledef& td_;
  Tree_file& file_;
  const std::function<Err()>& poll_;
  const std::function<void(std::string_view)>& each_record_;
  Err stopped_;
  std::vector<bool> seen_;
  Page info_;
  uint64_t zones_ = 0;
  std::unordered_map<uint64_t, std::unique_ptr<Page>> allocators_;
  // One page buffer per level (index = depth): a node stays while the
  // levels below it are walked.
  std::vector<std::unique_ptr<Page>> pages_;
  size_t root_level_ = 0;
  std::vector<Page_no_t> last_, last_next_;  // per depth: the page last met, and its next link
  std::unique_ptr<Selpad> pad_;
  data::Slot_store store_;
  quarn::Row key_;
  std::string last_leaf_key_;
  Page_no_t last_leaf_ = 0;
  bool base_ = false;
  int64_t max_rowid_ = INT64_MIN;
  uint64_t rows_ = 0, leaves_ = 0, read_ = 0;
};

}  // namespace

// Either function may be empty: without poll the walk cannot be stopped early, and without
// each_record the records are checked but not passed on.
Tree_file_check Check_tree_file(const quarn::Tabledef& td, Tree_file& file, const std::function<Err()>& poll,
                                const std::function<void(std::string_view)>& each_record) {
  // Its pages are too large for a session's stack.
  return std::make_unique<Tree_walk>(td, file, poll, each_record)->Run();
}

// ---- An index against its table ----

void Index_record_of_base_record(std::string& out, const quarn::Tabledef& index, std::string_view base_record) {
  const size_t n = index.Td_coldefs.size();
  out.assign(2 * (n + 1), '\0');
  auto put_offset = [&out](size_t i, size_t at) {
    // An offset has 16 bits; a larger one would be cut off and point into the wrong field.
    quarn::Assert(at <= UINT16_MAX);
    out[2 * i] = static_cast<char>(at & 0xFF);
    out[2 * i + 1] = static_cast<char>(at >> 8);
  };
  for (size_t i = 0; i < n; ++i) {
    put_offset(i, out.size());
    out.append(quarn::Tuple_field_part(base_record, index.Td_coldefs[i]->Cd_base_seqno));
  }
  // The end of the last field, so that a field's length is the difference of two neighbouring
  // offsets, 0 for an empty one.
  put_offset(n, out.size());
}

// The hash keys are drawn anew for each object, so sums from two objects cannot be compared. The
// definition is kept by pointer and must outlive the check.
Index_rows_check::Index_rows_check(const quarn::Tabledef& index) : index_(&index) {
  std::random_device random;
  k0_ = static_cast<uint64_t>(random()) << 32 | random();
  k1_ = static_cast<uint64_t>(random()) << 32 | random();
}

// Hashes the index record this row should have and adds it to a sum. Addition ignores order, so
// the rows need not come in the order of the index, and equal records count twice instead of
// cancelling out as they would with XOR.
void Index_rows_check::Add_base_record(std::string_view base_record) {
  Index_record_of_base_record(record_, *index_, base_record);
  made_ += quarn::Siphash24(k0_, k1_, record_);
}

// The stored bytes are hashed as they are, so an index record matches when it is byte for byte
// what Index_record_of_base_record builds.
void Index_rows_check::Add_index_record(std::string_view index_record) {
  held_ += quarn::Siphash24(k0_, k1_, index_record);
}

}  // namespace btree

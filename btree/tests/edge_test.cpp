// Splits at the edges (the 1000-byte node entry, 16308-byte records,
// append-only growth, root split and collapse), ROWID and IDENTITY
// numbering, truncation and shrinking.
#include <algorithm>
#include <cstdint>

#include "btree/tests/tree_fixture.h"
#include "quarn/messages.h"

namespace btree_test {
namespace {

using quarn::Err;

// Fixture that gives each inserted row a payload of its own and remembers which key it belongs to.
// A payload read back from a leaf, a lookup or a scan can then be turned into the key it must sit
// under.
class Edge_test : public Tree_test {
 protected:
  void SetUp() override {
    Tree_test::SetUp();
    // Set after the base SetUp. The lookup uses at(), so a payload that no successful Put stored
    // throws instead of passing as a default key.
    key_of_payload_ = [this](const std::string& p) { return payload_key_.at(p); };
  }
  // Inserts a row whose payload names its key for the tree checker.
  Err Put(const Mkey& k, size_t payload_len) {
    // At most 12 characters of the key go in, so a 986-byte key does not swell the payload. The
    // serial number keeps payloads apart when keys share those 12 characters or when a second
    // table reuses a key.
    std::string p = Key_text(k).substr(0, 12) + "|" + std::to_string(serial_++) + "|";
    // Padding never cuts the prefix: a payload_len shorter than the prefix yields a longer payload
    // than asked for.
    p.resize(std::max(p.size(), payload_len), 'p');
    Err err = Insert(k, p);
    // Recorded after success only, so a refused row leaves no entry behind.
    if (!err) payload_key_[p] = k;
    return err;
  }
  // The serialised length of a row with this payload.
  size_t Record_length(const Mkey& k, size_t payload_len) {
    // Overwrites the shared row_ but inserts nothing; callers use it to work out sizes before they
    // call Put.
    Fill_row(k, std::string(payload_len, 'p'));
    std::string buf;
    EXPECT_FALSE(data::Write_serialized_row(buf, row_));
    return buf.size();
  }
  // Entries outlive deletions and a second Make_table in the same test; the map is a lookup aid,
  // not a list of the rows now stored.
  std::map<std::string, Mkey> payload_key_;
  int serial_ = 0;
};

Mkey Text_key(size_t len, char c) { return Mkey{0, std::string(len, c)}; }

TEST_F(Edge_test, NodeEntryOf1000BytesIsTheLimit) {
  // One VARCHAR key column: an entry is 6 + K + 8 bytes.
  Make_table(quarn::VARCHAR);
  // One more key byte must add exactly one record byte here, otherwise the key's overhead would
  // shift near the limit and the entry arithmetic would not hold.
  ASSERT_EQ(Record_length(Text_key(986, 'a'), 0) - Record_length(Text_key(985, 'a'), 0), 1u);
  // 6 + 986 + 8 = 1000, just allowed. With nearly 5000 bytes a row a leaf takes at most three, so
  // twelve rows force splits and put such entries into a node.
  for (char c = 'a'; c <= 'l'; c++) ASSERT_FALSE(Put(Text_key(986, c), 4000)) << c;
  Check_tree(12);
  EXPECT_EQ(Page_copy(Root()).Pg_type(), cache::PAGE_TYPE_NODE);

  Make_table(quarn::VARCHAR, 7000020);
  int stored = 0;
  Err err;
  // Stops at the first refusal. A leaf stores the 987-byte keys without trouble; the limit applies
  // once a split needs a node entry of 6 + 987 + 8 = 1001 bytes.
  for (char c = 'a'; c <= 'l' && !err; c++) {
    err = Put(Text_key(987, c), 4000);
    if (!err) stored++;
  }
  ASSERT_TRUE(err) << "a 1001-byte node entry was accepted";
  EXPECT_EQ(err->Message_id, quarn::ERROR_NODE_TUPLE_TOO_LARGE);
  EXPECT_NE(err->Error_short().find("1001 bytes long > 1000 max length"), std::string::npos) << err->Error_short();
  EXPECT_GE(stored, 2) << "refused only when the leaf must split";
  Check_tree(static_cast<uint64_t>(stored));  // the refused insert changed nothing
  // The root is still the single leaf: the refused split left no half-built node above it.
  EXPECT_EQ(Page_copy(Root()).Pg_type(), cache::PAGE_TYPE_LEAF);
}

TEST_F(Edge_test, RecordsAtThePageLimit) {
  Make_table(quarn::INT);
  const size_t overhead = Record_length(Mkey{1}, 1) - 1;  // an empty text is stored as one byte
  const size_t fit = 16308 - overhead;
  // The overhead was measured on a one-byte text; this proves it is the same for a text that fills
  // the page.
  ASSERT_EQ(Record_length(Mkey{1}, fit), 16308u);
  // The order places a page-filling record before (1), after (9) and between (3) leaves that
  // already exist.
  for (int64_t k : {5, 1, 9, 3}) ASSERT_FALSE(Put(Mkey{k}, fit)) << k;  // one leaf each
  // One byte more than fits on a page: refused for its own size, whatever room the tree has.
  Err err = Put(Mkey{7}, fit + 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_TUPLE_TOO_LARGE);
  Check_tree(4);
  EXPECT_EQ(Page_copy(1).Pinf_total_leaf_pages_count(), 4u);
  // Small rows squeeze between the big ones.
  for (int64_t k : {2, 4, 6, 8, 10}) ASSERT_FALSE(Put(Mkey{k}, 10)) << k;
  // Four big rows and five small ones; the refused key 7 is not among them.
  Check_tree(9);
}

TEST_F(Edge_test, AppendOnlyGrowthFillsLeavesAndRootSplitsThenCollapses) {
  Make_table(quarn::BIGINT);
  const int n = 20000;
  for (int64_t k = 0; k < n; k++) ASSERT_FALSE(Put(Mkey{k}, 60)) << k;
  Check_tree(n);
  const cache::Page info = Page_copy(1);
  const size_t rec = Record_length(Mkey{0}, 60 + 6);  // payload plus its key text
  const double per_leaf = 16300.0 / static_cast<double>(rec + 2);
  // Allows 8% and one page above dense packing. Splitting a full leaf in halves under ascending
  // keys would leave the halves unfilled and need about twice the pages, which fails here.
  EXPECT_LE(static_cast<double>(info.Pinf_total_leaf_pages_count()), n / per_leaf * 1.08 + 1)
      << "appending leaves the old leaf full";
  cache::Page root = Page_copy(Root());
  ASSERT_EQ(root.Pg_type(), cache::PAGE_TYPE_NODE);
  EXPECT_GE(root.Pg_page_depth(), 1);
  // Delete all but one, in an order that empties pages from both ends.
  for (int64_t k = 0; k < n; k++) {
    // Even k takes keys from the low end, odd k from the high end: 0, 19999, 1, 19998 and so on,
    // meeting at 9999 and 10000. Each key comes up once.
    const int64_t key = k % 2 ? n - 1 - k / 2 : k / 2;
    if (key == 7777) continue;
    ASSERT_EQ(Delete(Mkey{key}), 1) << key;
  }
  Check_tree(1);
  EXPECT_EQ(Page_copy(Root()).Pg_type(), cache::PAGE_TYPE_LEAF) << "root collapsed back to one leaf";
  ASSERT_EQ(Delete(Mkey{7777}), 1);
  // Root page number 0 means the tree has no pages. Page 0 is the zone allocator, so it can never
  // be a real root.
  EXPECT_EQ(Root(), 0u);
  Check_tree(0);
}

// Integer keys are read from their compressed stored form of 1 to 8 bytes:
// every length boundary, both signs and the extremes, in leaves and node
// entries, found by the exact walks and by equal-or-greater.
TEST_F(Edge_test, IntegerKeysAtEveryStoredLengthBoundary) {
  Make_table(quarn::BIGINT);
  std::vector<int64_t> keys = {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1, 0};
  // Stops at 7 because a shift by 63 would not fit a signed 64-bit value; the extremes above cover
  // the eight-byte form.
  for (int k = 1; k < 8; k++) {
    const int64_t top = int64_t{1} << (8 * k - 1);  // the first value that needs k+1 bytes
    // For k = 1 this gives 127 and -128, which fit one byte, and 128 and -129, which need two.
    for (int64_t v : {top - 1, top, -top, -top - 1}) keys.push_back(v);
  }
  std::sort(keys.begin(), keys.end());
  // 7 and the 33 keys share no factor, so the stride visits each key once, out of order.
  for (size_t i = 0; i < keys.size(); i++) ASSERT_FALSE(Put(Mkey{keys[(i * 7) % keys.size()]}, 1200));
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  Check_tree(keys.size());
  ASSERT_EQ(Page_copy(Root()).Pg_type(), cache::PAGE_TYPE_NODE) << "the keys must fill several leaves";
  for (size_t i = 0; i < keys.size(); i++) {
    const int64_t v = keys[i];
    SCOPED_TRACE(std::to_string(v));
    const std::string found = Find(Mkey{v});
    ASSERT_NE(found, "<none>");
    // Comparing keys, not just finding something, catches a walk that lands on a neighbour's row.
    EXPECT_EQ(payload_key_.at(found), Mkey{v});
    Fill_row(Mkey{v}, "");
    EXPECT_EQ(sel_->Walk_base_table_for_native_key_and_load_record(*wc_, *tree_, row_, out_).found, 1);
    // INT64_MAX is the last key: testing it first keeps v + 1 from overflowing and keys[i + 1] in
    // range. Keys whose successor is stored, such as 127 before 128, have no gap to probe.
    if (v == INT64_MAX || keys[i + 1] == v + 1) continue;
    // A missing neighbour: no exact match; equal-or-greater gives the next key.
    EXPECT_EQ(Find(Mkey{v + 1}), "<none>");
    Fill_row(Mkey{v + 1}, "");
    // For v = 128 the probe is 129 and the answer must be 32767, the next stored key.
    auto r = sel_->Lookup_nk_starting_row_and_load_record_equal_or_greater(*wc_, *tree_, row_, out_);
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(payload_key_.at(static_cast<data::VARCHAR&>(*out_[2]).data_val), Mkey{keys[i + 1]});
  }
}

// A TINYINT key runs from 0 to 255 and is stored as its one byte: the keys
// from 128 on sort above 127 and are found and deleted like the others (a
// comparison that took the byte for a signed one found none of them).
TEST_F(Edge_test, TinyintKeysAbove127) {
  Make_table(quarn::TINYINT);
  std::vector<int64_t> keys;
  for (int64_t v = 0; v < 256; ++v) keys.push_back(v);
  // 37 is odd, so the stride runs through all 256 keys once: 0, 37, 74 and so on.
  for (size_t i = 0; i < keys.size(); i++) ASSERT_FALSE(Put(Mkey{keys[(i * 37) % keys.size()]}, 300));
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  Check_tree(keys.size());
  ASSERT_EQ(Page_copy(Root()).Pg_type(), cache::PAGE_TYPE_NODE) << "the keys must fill several leaves";
  std::vector<int64_t> scanned;
  for (const std::string& p : Scan_payloads()) scanned.push_back(payload_key_.at(p).n);
  // Compares the whole order, not just the set of keys: a signed comparison would sort 128 as
  // -128, ahead of 0.
  EXPECT_EQ(scanned, keys);
  for (int64_t v : {0, 127, 128, 200, 255}) {
    SCOPED_TRACE(std::to_string(v));
    const std::string found = Find(Mkey{v});
    ASSERT_NE(found, "<none>");
    EXPECT_EQ(payload_key_.at(found), Mkey{v});
  }
  for (int64_t v = 128; v < 256; ++v) ASSERT_EQ(Delete(Mkey{v}), 1) << v;
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  // Keys 0 to 127 remain; the two lookups below check both sides of the cut.
  Check_tree(128);
  EXPECT_EQ(Find(Mkey{200}), "<none>");
  EXPECT_NE(Find(Mkey{127}), "<none>");
}

// ---- ROWID and IDENTITY ----

class Numbering_test : public Tree_test {
 protected:
  // t(rowid, id <type> IDENTITY(seed, inc)), keyed by rowid.
  void Make(quarn::Datatype_t type, int64_t seed, int64_t inc) {
    auto td = std::make_shared<quarn::Tabledef>();
    td->Td_tblid = td->Td_base_gtblid = 7000030;
    td->Td_dbid = 100;
    td->Td_type = quarn::TD_TYPE_BASE_TABLE;
    td->Td_index_name = td->Td_index_name_original = "pk_t";
    auto rowid = Col("rowid", quarn::BIGINT, 0);
    rowid->Cd_autonum = quarn::AUTONUM_ROWID;
    auto id = Col("id", type, 1);
    id->Cd_autonum = quarn::AUTONUM_IDENTITY;
    // ROWID is column 0 and IDENTITY column 1; Add reads and writes row_ by these positions.
    td->Td_coldefs = {rowid, id};
    td->Td_nk = {rowid};
    td->Td_file_path = quarn::Tabledef_path("data", 100, 0, 7000030);
    tree_ = td;
    gtd_ = std::make_shared<quarn::GTabledef>();
    gtd_->Gtblid = 7000030;
    gtd_->Base = td;
    gtd_->Identity_seed = seed;
    gtd_->Identity_increment = inc;
    Make_table_file(*td, 0);
    New_wcache();
    // The bag is initialised from gtd_, so the base table, seed and increment must be set before
    // this.
    bag_.Initialize(qname_, *gtd_);
    row_ = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *td).row;
  }
  // Inserts with a given identity (or none); (rowid, id) stored, or the error.
  std::pair<std::pair<int64_t, int64_t>, Err> Add(std::optional<int64_t> explicit_id = std::nullopt) {
    // row_ is reused and still holds the identity of the previous insert; without NULL here that
    // number would be carried into the next row.
    row_[1]->Set_to_NULL();
    if (explicit_id) { EXPECT_FALSE(data::Set_value_to_xxxINT(*row_[1], *explicit_id)); }
    Err err = btree::Insert_row_into_base_table_and_indexes(*wc_, bag_, *gtd_, row_, nullptr, explicit_id.has_value());
    if (err) return {{0, 0}, err};
    // The insert writes the numbers it assigned into row_, so they are read back from there. On an
    // error the pair is 0, 0 and means nothing.
    return {{data::Get_value_from_xxxINT(*row_[0]), data::Get_value_from_xxxINT(*row_[1])}, nullptr};
  }
  int64_t Added_id(std::optional<int64_t> explicit_id = std::nullopt) {
    auto [r, err] = Add(explicit_id);
    EXPECT_FALSE(err) << err->Error_short();
    return r.second;
  }
  btree::Inspad_bag bag_;
};

TEST_F(Numbering_test, IdentitySeedIncrementAndExplicitValues) {
  Make(quarn::INT, 10, 5);
  EXPECT_EQ(Added_id(), 10);
  EXPECT_EQ(Added_id(), 15);
  EXPECT_EQ(Added_id(), 20);
  EXPECT_EQ(Added_id(100), 100);
  // 100 + 5: numbering goes on from the explicit value, not from the next step of the old series,
  // 25.
  EXPECT_EQ(Added_id(), 105) << "an explicit value above moves the next one";
  EXPECT_EQ(Added_id(12), 12);
  EXPECT_EQ(Added_id(), 110) << "an explicit value below leaves it";
  // ROWIDs start at 0 and count rows, explicit identities included: seven inserts, next 7.
  EXPECT_EQ(Page_copy(1).Pinf_next_rowid(), 7);
}

TEST_F(Numbering_test, TinyintIdentityOverflow) {
  Make(quarn::TINYINT, 250, 5);
  EXPECT_EQ(Added_id(), 250);
  EXPECT_EQ(Added_id(), 255);
  // 255 is the largest TINYINT and was still handed out; the next value, 260, does not fit.
  auto [r, err] = Add();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_IDENTITY_xxxINT_COLUMN_OVERFLOW);
}

TEST_F(Numbering_test, RowidAtInt64Max) {
  Make(quarn::INT, 1, 1);
  {
    auto [e, err] = wc_->Require_DRAFT_page_info_and_pin_it(*tree_);
    ASSERT_FALSE(err);
    // Sets the counter directly, as no test could insert that many rows. The page must stay pinned
    // until the write is done.
    wc_->Ppage_DRAFT_for_write(e)->Set_pinf_next_rowid(INT64_MAX - 1);
    wc_->Unpin(e);
  }
  auto [r, err] = Add();
  ASSERT_FALSE(err);
  EXPECT_EQ(r.first, INT64_MAX - 1);
  // INT64_MAX - 1 is the last ROWID given; INT64_MAX itself is refused.
  auto [r2, err2] = Add();
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2->Message_id, quarn::ERROR_SQLDATA_ROWID_COLUMN_OVERFLOW);
}

// ---- Truncation and shrinking ----

TEST_F(Numbering_test, TruncateEmptiesTableAndIndexesAndRestartsNumbering) {
  Make(quarn::INT, 10, 5);
  EXPECT_EQ(btree::Truncate_base_table_and_indexes(*wc_, *gtd_), 0) << "empty table";
  EXPECT_EQ(Root(), 0u);
  // An index on id.
  auto ix = std::make_shared<quarn::Tabledef>();
  ix->Td_tblid = 7000031;
  ix->Td_base_gtblid = 7000030;
  ix->Td_dbid = 100;
  ix->Td_type = quarn::TD_TYPE_INDEX_TABLE;
  ix->Td_index_name = "ix_id";
  ix->Td_coldefs = {tree_->Td_coldefs[1], tree_->Td_coldefs[0]};
  // With ROWID as second key column, index keys stay distinct even if identities repeat.
  ix->Td_nk = ix->Td_coldefs;
  ix->Td_payload = quarn::Coldef_list{tree_->Td_coldefs[0]};
  ix->Td_file_path = quarn::Tabledef_path("index", 100, 0, 7000031);
  Make_table_file(*ix, 0);
  gtd_->Indexmap["ix_id"] = ix;
  // The old bag was initialised before the index was in Indexmap; a new one is needed for the
  // inserts to reach the index too.
  bag_ = btree::Inspad_bag();
  bag_.Initialize(qname_, *gtd_);
  for (int i = 0; i < 3000; i++) ASSERT_FALSE(Add().second);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  auto pages_of = [&](const quarn::Tabledef& td) {
    auto [e, err] = wc_->Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, 0);
    EXPECT_FALSE(err);
    // Page 0 holds the free count of the first zone's 65536 pages; the rest are in use. The count
    // is taken before the unpin.
    const uint32_t used = 65536 - wc_->Ppage(e)->Pzone_free_page_count();
    wc_->Unpin(e);
    return used;
  };
  ASSERT_GT(pages_of(*ix), 4u);
  // The result counts the table's rows, not the index records removed with them.
  EXPECT_EQ(btree::Truncate_base_table_and_indexes(*wc_, *gtd_), 3000);
  for (const quarn::Tabledef* td : {tree_.get(), ix.get()}) {
    auto [e, err] = wc_->Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(*td, 1);
    const cache::Page& ip = *wc_->Ppage(e);
    EXPECT_EQ(ip.Pinf_root_page_no(), 0u);
    EXPECT_EQ(ip.Pinf_total_leaf_tuples_count(), 0u);
    EXPECT_EQ(ip.Pinf_total_leaf_pages_count(), 0u);
    EXPECT_EQ(ip.Pinf_zone_bitmaps_count(), 1u);
    // Bit 0 alone is clear in this byte. A clear bit marks a zone that can still give pages, so
    // zone 0 is the one on offer.
    EXPECT_EQ(ip.Pinf_zone_rootbitmap_array()[0], 0xFE);
    EXPECT_EQ(ip.Pinf_zone_rootbitmap_array()[1], 0xFF);
    wc_->Unpin(e);
    // What remains is page 0, the zone allocator, and page 1, the table-info page.
    EXPECT_EQ(pages_of(*td), 2u);
  }
  EXPECT_EQ(Page_copy(1).Pinf_next_rowid(), 0);
  auto [r, err] = Add();
  ASSERT_FALSE(err);
  EXPECT_EQ(r.first, 0) << "ROWID starts again";
  EXPECT_EQ(r.second, 10) << "IDENTITY starts from its seed";
  const cache::Page root = Page_copy(Root());
  EXPECT_EQ(root.Pg_type(), cache::PAGE_TYPE_LEAF);
  EXPECT_EQ(root.Pg_tuple_count(), 1);
  EXPECT_EQ(Page_copy(1).Pinf_total_leaf_tuples_count(), 1u);
  EXPECT_EQ(wc_->Counts().pin, 0u);
}

// Builds files of several zones by writing allocator pages straight to disk, then checks how many
// zones a shrink keeps and which page it reports as the highest in use.
class Shrink_test : public Tree_test {
 protected:
  // A file with zones 0 .. zones-1; zone z's extra used pages are given.
  void Make_zoned(int zones, const std::map<int, std::vector<uint64_t>>& used, bool lying_free_count = false) {
    Make_table(quarn::INT);
    // The write cache goes before the file is edited underneath it; a new one is made at the end
    // to read the edited pages.
    wc_.reset();
    cache::Page info = Disk_page(tree_->Td_file_path, 1);
    info.Set_pinf_zone_bitmaps_count(static_cast<uint32_t>(zones));
    // Cleared bits offer the added zones for allocation, so a shrink has to set them again when it
    // drops those zones.
    for (int z = 1; z < zones; z++) cache::Zone_bitmap_set_bit(info.Pinf_zone_rootbitmap_array(), z, false);
    auto [f, err] = platform::Open_file(tree_->Td_file_path, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    ASSERT_FALSE(f.Write_at(info.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(cache::PAGE_SIZE)));
    for (int z = 1; z < zones; z++) {
      const uint64_t first = static_cast<uint64_t>(z) * cache::PAGES_PER_ZONE;
      cache::Page zp;
      zp.Clear();
      zp.Init_trailer(cache::PAGE_TYPE_ZONE_ALLOCATOR, *tree_, first);
      // The allocator page occupies the first page of its own zone, which leaves 65535 free.
      zp.Pzone_bitmap()[0] = 1;
      uint32_t free_count = 65535;
      if (auto it = used.find(z); it != used.end())
        for (uint64_t d : it->second) {
          cache::Zone_bitmap_set_bit(zp.Pzone_bitmap(), d, true);
          // When lying, the bitmap shows used pages while the count still claims that nothing but
          // the allocator is there.
          if (!lying_free_count) free_count--;
        }
      zp.Set_pzone_free_page_count(free_count);
      ASSERT_FALSE(f.Write_at(zp.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(first * cache::PAGE_SIZE)));
    }
    New_wcache();
  }
  std::pair<uint32_t, cache::Page_no_t> Shrink() {
    auto items = btree::Shrink_base_table_and_indexes(*wc_, *gtd_);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Sh_tabledef, tree_);
    EXPECT_EQ(wc_->Counts().pin, 0u);
    // Read before the commit, from the write cache's view. Committing afterwards lets a second
    // Shrink start from the result of the first.
    const uint32_t zones = Page_copy(1).Pinf_zone_bitmaps_count();
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    return {zones, items[0].Sh_highest_used_page_no};
  }
};

TEST_F(Shrink_test, EmptyUpperZonesAreForgotten) {
  Make_zoned(3, {});
  EXPECT_EQ(Shrink(), (std::pair<uint32_t, cache::Page_no_t>{1, 1}));
  cache::Page info = Page_copy(1);
  EXPECT_EQ(info.Pinf_zone_rootbitmap_array()[0], 0xFE) << "zones 1 and 2 no longer offer pages";
  EXPECT_EQ(Shrink(), (std::pair<uint32_t, cache::Page_no_t>{1, 1})) << "a second shrink changes nothing";
}

TEST_F(Shrink_test, LastZoneWithOnePageKeepsIt) {
  Make_zoned(4, {{2, {5}}});
  const cache::Page_no_t want = 2 * cache::PAGES_PER_ZONE + 5;
  // Zone 3 is empty and goes. Zone 1 is empty too but lies below a zone in use, so zones 0 to 2
  // stay.
  EXPECT_EQ(Shrink(), (std::pair<uint32_t, cache::Page_no_t>{3, want}));
  EXPECT_EQ(Shrink(), (std::pair<uint32_t, cache::Page_no_t>{3, want}));
}

TEST_F(Shrink_test, ZoneWhoseFreeCountSaysEmptyButBitmapDoesNotIsKept) {
  Make_zoned(3, {{2, {9}}}, true);
  // Going by the count alone would drop zone 2 and lose its page 9; the bitmap decides.
  EXPECT_EQ(Shrink(), (std::pair<uint32_t, cache::Page_no_t>{3, 2 * cache::PAGES_PER_ZONE + 9}));
}

}  // namespace
}  // namespace btree_test

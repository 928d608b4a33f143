// A table file in a scratch instance, a write cache over it, row builders
// for a few key types and a checker of every structural invariant of a tree.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "cache/tests/wc_fixtures.h"
#include "data/record.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "quad/quad.h"

namespace btree_test {

using cache::Page_no_t;

// Both name fields get the same text. The precision, scale and collation defaults suit types that
// have none, such as BIGINT.
inline quarn::Coldef_ref Col(std::string name, quarn::Datatype_t type, uint16_t seqno, uint16_t precision = 0,
                             uint16_t scale = 0, std::string collation = "") {
  auto c = std::make_shared<quarn::Coldef>();
  c->Cd_colname = c->Cd_colname_original = std::move(name);
  c->Cd_datatype = type;
  c->Cd_base_seqno = seqno;
  c->Cd_precision = precision;
  c->Cd_scale = scale;
  c->Cd_collation = std::move(collation);
  return c;
}

// A model key: a number (INT, BIGINT, NUMERIC in hundredths, DATETIME in
// steps) or a lower-case text (VARCHAR under a case-insensitive collation).
struct Mkey {
  int64_t n = 0;
  std::string s;
  Mkey() = default;
  Mkey(int64_t n_, std::string s_ = {}) : n(n_), s(std::move(s_)) {}
  // A key uses either the number or the text and leaves the other at its default, so this one
  // comparison serves every key type. Texts compare by byte, and the tests expect the tree to keep
  // lower-case texts in that same order.
  friend bool operator<(const Mkey& a, const Mkey& b) { return a.n != b.n ? a.n < b.n : a.s < b.s; }
  friend bool operator==(const Mkey& a, const Mkey& b) { return a.n == b.n && a.s == b.s; }
};

// An empty text marks a number key, so a text key needs at least one character.
inline std::string Key_text(const Mkey& k) { return k.s.empty() ? std::to_string(k.n) : k.s; }

// Sets a slot of the key type to the model key (texts get a random-looking
// case, which the collation ignores).
inline void Set_key_slot(quarn::IDataslot& s, const Mkey& k, unsigned salt = 0) {
  data::Head(s).Set_value_state();
  switch (s.Datatype()) {
    case quarn::TINYINT: static_cast<data::TINYINT&>(s).data_val = k.n; break;
    case quarn::INT: static_cast<data::INT&>(s).data_val = k.n; break;
    case quarn::BIGINT: static_cast<data::BIGINT&>(s).data_val = k.n; break;
    case quarn::NUMERIC: {
      auto& d = static_cast<data::NUMERIC&>(s);
      // The sign is kept apart because the division would lose it for small values: -5 gives a = 5
      // and the text "-0.05", and -1234 gives "-12.34".
      const int64_t a = k.n < 0 ? -k.n : k.n;
      std::string t = (k.n < 0 ? "-" : "") + std::to_string(a / 100) + "." + std::to_string(a % 100 / 10) +
                      std::to_string(a % 10);
      ASSERT_FALSE(quad::From_string(d.data_val, d.Data_precision, d.Data_scale, t));
      break;
    }
    case quarn::DATETIME: {
      auto& d = static_cast<data::DATETIME&>(s);
      // One step is 7919 seconds, so key 1 is 02:11:59 after the start of 1900. Different numbers
      // give different times in the same order.
      d.data_val.seconds = mdat::TIME_1900_01_01.seconds + k.n * 7919;
      d.data_val.nanoseconds = 0;
      break;
    }
    case quarn::VARCHAR: {
      auto& v = static_cast<data::VARCHAR&>(s);
      v.data_val = k.s;
      // Bit i % 16 of the salt turns letter i to upper case: salt 5 makes "abcabc" into "AbCabc",
      // and salt 0 changes nothing. The model keeps the lower-case key, so the tree must treat
      // both spellings as equal.
      for (size_t i = 0; i < v.data_val.size(); i++)
        if (((salt >> (i % 16)) & 1) && v.data_val[i] >= 'a' && v.data_val[i] <= 'z') v.data_val[i] -= 32;
      break;
    }
    default: FAIL() << "key type";
  }
}

// A test calls Make_table first, since the other helpers need the table, cache and pads it
// creates. The helpers share two rows: row_ carries the key or row given to the tree, and out_
// receives what is read. A call to almost any helper may overwrite them, so keep results as
// strings or page copies.
class Tree_test : public cache_test::Wc_instance {
 protected:
  void SetUp() override { Wc_instance::SetUp(); }

  // A base table: rowid BIGINT, key of `type`, payload VARCHAR(8000);
  // the key column is the native key.
  void Make_table(quarn::Datatype_t type, int64_t tblid = 7000010) {
    auto td = std::make_shared<quarn::Tabledef>();
    td->Td_tblid = td->Td_base_gtblid = tblid;
    td->Td_dbid = 100;
    td->Td_schid = 0;
    td->Td_type = quarn::TD_TYPE_BASE_TABLE;
    td->Td_index_name = td->Td_index_name_original = "pk_t";
    auto rowid = Col("rowid", quarn::BIGINT, 0);
    rowid->Cd_autonum = quarn::AUTONUM_ROWID;
    quarn::Coldef_ref key;
    switch (type) {
      // Scale 2 matches model keys counted in hundredths.
      case quarn::NUMERIC: key = Col("k", type, 1, 10, 2); break;
      case quarn::VARCHAR: key = Col("k", type, 1, 1000, 0, "en_ci_ai"); break;
      default: key = Col("k", type, 1);
    }
    // The order fixes the slot numbers used throughout: 0 is the row id, 1 the key, 2 the payload.
    td->Td_coldefs = {rowid, key, Col("payload", quarn::VARCHAR, 2, 8000, 0, "en_ci_ai")};
    td->Td_nk = {key};
    td->Td_file_path = quarn::Tabledef_path("data", 100, 0, tblid);
    tree_ = td;
    gtd_ = std::make_shared<quarn::GTabledef>();
    gtd_->Gtblid = tblid;
    gtd_->Base = td;
    Make_table_file(*td, 0);
    New_wcache();
    row_ = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *td).row;
    out_ = data::New_leaf_row(store_, quarn::KIND_COL_LEAF, *td).row;
    auto [ip, err] = btree::New_inspad(*td, qname_);
    ASSERT_FALSE(err);
    ins_ = std::move(ip);
    auto [dp, e2] = btree::New_delpad(*td);
    ASSERT_FALSE(e2);
    del_ = std::move(dp);
    auto [sp, e3] = btree::New_selpad(*td);
    ASSERT_FALSE(e3);
    sel_ = std::move(sp);
  }

  // Sets all three slots, so nothing is left from the row before. The row id is 0 here; a caller
  // that needs another one sets it afterwards.
  void Fill_row(const Mkey& k, const std::string& payload, unsigned salt = 0) {
    data::Head(*row_[0]).Set_value_state();
    static_cast<data::BIGINT&>(*row_[0]).data_val = 0;
    Set_key_slot(*row_[1], k, salt);
    data::Head(*row_[2]).Set_value_state();
    static_cast<data::VARCHAR&>(*row_[2]).data_val = payload;
  }
  quarn::Err Insert(const Mkey& k, const std::string& payload, unsigned salt = 0) {
    Fill_row(k, payload, salt);
    return ins_->Insert_row_into_table(*wc_, *tree_, row_);
  }
  // Returns the number of rows deleted, which the tests compare with 1 or 0. The check is an
  // EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  int Delete(const Mkey& k) {
    Fill_row(k, "");
    auto [n, err] = del_->Delete_row_from_table(*wc_, *tree_, row_);
    EXPECT_FALSE(err);
    return n;
  }
  // The payload found by an exact walk in the writer's view, or "<none>".
  std::string Find(const Mkey& k) {
    Fill_row(k, "");
    auto r = sel_->Walk_base_table_for_native_key_and_load_record_for_grouptable(*wc_, *tree_, row_, out_);
    EXPECT_FALSE(r.err);
    if (!r.found) return "<none>";
    return static_cast<data::VARCHAR&>(*out_[2]).data_val;
  }
  cache::Page Page_copy(Page_no_t p) {
    // The pin is held only while the page is copied. The copy can be kept across later fetches,
    // but it does not follow later changes to the page.
    auto [e, err] = wc_->Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(*tree_, p);
    EXPECT_FALSE(err);
    cache::Page copy = *wc_->Ppage(e);
    wc_->Unpin(e);
    return copy;
  }
  // Page 1 is the table-info page; a root of 0 means that the tree is empty.
  Page_no_t Root() { return Page_copy(1).Pinf_root_page_no(); }

  // Payloads of a full leaf scan, in order.
  std::vector<std::string> Scan_payloads() {
    std::vector<std::string> r;
    Page_no_t p = Root();
    if (p == 0) return r;
    // Goes down the bottom links to the leftmost leaf, then follows the next links to EOT. Only
    // the leaf chain gives the order, so a broken link shows up as missing or misplaced rows.
    cache::Page pg = Page_copy(p);
    while (pg.Pg_type() == cache::PAGE_TYPE_NODE) pg = Page_copy(btree::Target_page_no_in_node(pg, -1));
    for (;;) {
      for (int i = 0; i < pg.Pg_tuple_count(); i++) {
        data::Read_row_from_leaf_page(out_, *tree_, data::Page_view(pg.Pg_canvas.data()), i);
        r.push_back(static_cast<data::VARCHAR&>(*out_[2]).data_val);
      }
      if (pg.Pg_next_no() == cache::EOT) break;
      pg = Page_copy(pg.Pg_next_no());
    }
    return r;
  }

  struct Sub_t {
    int depth;
    std::string first_payload, last_payload;
  };
  // Checks the subtree and returns its depth and the payloads of its first
  // and last rows; appends its pages to levels[depth].
  Sub_t Check_subtree(Page_no_t p, std::vector<std::vector<Page_no_t>>& levels, uint64_t& leaf_rows,
                      uint64_t& leaf_pages) {
    cache::Page pg = Page_copy(p);
    EXPECT_EQ(pg.Pg_no(), p);
    Sub_t s{};
    if (pg.Pg_type() == cache::PAGE_TYPE_LEAF) {
      EXPECT_EQ(pg.Pg_page_depth(), 0);
      EXPECT_GT(pg.Pg_tuple_count(), 0) << "empty leaf " << p;
      leaf_rows += static_cast<uint64_t>(pg.Pg_tuple_count());
      leaf_pages++;
      for (int i = 0; i < pg.Pg_tuple_count(); i++) {
        // out_ still holds record i - 1, read at the end of the last pass, so the comparison must
        // come before the read below. The result must be below 0: equal keys fail as well as keys
        // out of order.
        if (i > 0) {
          EXPECT_LT(sel_->compare_leaf_row_native_key_with_tuple_for_sort(*tree_, out_, pg.Pg_tuple(i), 1), 0)
              << "order in page " << p;
        }
        data::Read_row_from_leaf_page(out_, *tree_, data::Page_view(pg.Pg_canvas.data()), i);
      }
      // The loop left the last record in out_, so the first one is read again for its payload.
      data::Read_row_from_leaf_page(out_, *tree_, data::Page_view(pg.Pg_canvas.data()), 0);
      s.first_payload = static_cast<data::VARCHAR&>(*out_[2]).data_val;
      data::Read_row_from_leaf_page(out_, *tree_, data::Page_view(pg.Pg_canvas.data()), pg.Pg_tuple_count() - 1);
      s.last_payload = static_cast<data::VARCHAR&>(*out_[2]).data_val;
      s.depth = 0;
    } else {
      EXPECT_EQ(pg.Pg_type(), cache::PAGE_TYPE_NODE);
      const int n = pg.Pg_tuple_count();
      Sub_t prev{};
      // A node with n entries has n + 1 children: the bottom link at -1, which has no key, and one
      // for each entry.
      for (int j = -1; j < n; j++) {
        // The recursion overwrites row_ and out_, which is why a subtree hands back payload
        // strings from which its boundary keys can be rebuilt.
        Sub_t c = Check_subtree(btree::Target_page_no_in_node(pg, j), levels, leaf_rows, leaf_pages);
        if (j == -1) {
          // The first child gives the depth that its siblings must match and the first payload of
          // the whole subtree.
          s = c;
        } else {
          EXPECT_EQ(c.depth, s.depth) << "unbalanced under " << p;
          s.last_payload = c.last_payload;
        }
        // The entry's key is a lower bound of its child and above the
        // previous child.
        if (j >= 0) {
          // If the previous child ends at key 20 and this one starts at 30, the entry's key may be
          // anything from 21 to 30. It need not equal the child's first key, because a delete can
          // remove that row and leave the entry.
          Load_payload_row(c.first_payload);
          EXPECT_GE(sel_->compare_leaf_row_native_key_with_tuple_for_sort(*tree_, row_, pg.Pg_tuple(j), 2), 0);
          Load_payload_row(prev.last_payload);
          EXPECT_LT(sel_->compare_leaf_row_native_key_with_tuple_for_sort(*tree_, row_, pg.Pg_tuple(j), 2), 0);
        }
        prev = c;
      }
      // Leaves have depth 0, so a node is one above its children, and the depth stored in the page
      // must say the same.
      s.depth++;
      EXPECT_EQ(pg.Pg_page_depth(), s.depth);
    }
    // The depth is known only after the children are done, so the list grows here. Children are
    // visited from left to right, which leaves each level's pages in key order; levels[0] holds
    // the leaves.
    if (levels.size() <= static_cast<size_t>(s.depth)) levels.resize(static_cast<size_t>(s.depth) + 1);
    levels[static_cast<size_t>(s.depth)].push_back(p);
    return s;
  }
  // row_ set from a payload "key|..." of the model.
  void Load_payload_row(const std::string& payload) { Fill_row(key_of_payload_(payload), payload); }
  // Must be set, by Keys_from_payload_text, before a tree with nodes is checked; calling an empty
  // std::function throws.
  std::function<Mkey(const std::string&)> key_of_payload_;
  // The key is the payload's text before its '|': a number, or the text
  // itself for a VARCHAR key.
  void Keys_from_payload_text(quarn::Datatype_t type) {
    key_of_payload_ = [type](const std::string& p) {
      Mkey k;
      // "120|ppp" gives the key 120. Without a '|' the whole text is taken.
      const std::string t = p.substr(0, p.find('|'));
      if (type == quarn::VARCHAR)
        k.s = t;
      else
        k.n = std::stoll(t);
      return k;
    };
  }

  // Every invariant of the tree, and that exactly its pages (and 0, 1) are
  // used in zone 0.
  void Check_tree(uint64_t expected_rows) {
    cache::Page info = Page_copy(1);
    const Page_no_t root = info.Pinf_root_page_no();
    std::vector<std::vector<Page_no_t>> levels;
    uint64_t rows = 0, leaves = 0;
    // For an empty tree the counts stay 0 and no level is added, so the checks below expect only
    // pages 0 and 1 in use.
    if (root != 0) Check_subtree(root, levels, rows, leaves);
    EXPECT_EQ(rows, expected_rows);
    EXPECT_EQ(info.Pinf_total_leaf_tuples_count(), rows);
    EXPECT_EQ(info.Pinf_total_leaf_pages_count(), leaves);
    size_t pages = 0;
    for (auto& lv : levels) {
      // In-order pages of a level are its chain.
      for (size_t i = 0; i < lv.size(); i++) {
        // The links are compared with the order found by walking down from the root, so a page
        // that was split, merged or freed without mending its neighbours is caught on node levels
        // as well as among the leaves.
        cache::Page pg = Page_copy(lv[i]);
        EXPECT_EQ(pg.Pg_prev_no(), i == 0 ? cache::BOT : lv[i - 1]) << "prev of " << lv[i];
        EXPECT_EQ(pg.Pg_next_no(), i + 1 == lv.size() ? cache::EOT : lv[i + 1]) << "next of " << lv[i];
      }
      pages += lv.size();
    }
    if (!levels.empty()) {
      // The top level is the root alone. When the root is a node it needs an entry, and so at
      // least two children.
      EXPECT_EQ(levels.back().size(), 1u);
      if (levels.size() > 1) { EXPECT_GT(Page_copy(root).Pg_tuple_count(), 0) << "root without entries"; }
    }
    cache::Page zone = Page_copy(0);
    size_t used = 0;
    // Page p is bit p % 8 of byte p / 8: page 19 is bit 3 of byte 2.
    for (Page_no_t p = 0; p < 65536; p++)
      if (zone.Pzone_bitmap()[p / 8] & (1u << (p % 8))) used++;
    // The 2 stands for pages 0 and 1. A page dropped from the tree but not freed makes the used
    // count too high.
    EXPECT_EQ(used, pages + 2) << "pages used in the zone bitmap vs pages of the tree";
    // Equal totals could still hide one leaked page and one tree page marked free, so each page's
    // own bit is checked too.
    for (auto& lv : levels)
      for (Page_no_t p : lv) EXPECT_TRUE(zone.Pzone_bitmap()[p / 8] & (1u << (p % 8))) << "page " << p << " free";
    EXPECT_EQ(zone.Pzone_free_page_count(), 65536 - used);
  }

  quarn::Object_qname_t qname_{"db1", "dbo", "t", "t"};
  quarn::Tabledef_ref tree_;
  quarn::GTabledef_ref gtd_;
  // Declared before the rows made from it, so it is destroyed after them.
  data::Slot_store store_;
  quarn::Row row_, out_;
  std::unique_ptr<btree::Inspad> ins_;
  std::unique_ptr<btree::Delpad> del_;
  std::unique_ptr<btree::Selpad> sel_;
};

}  // namespace btree_test

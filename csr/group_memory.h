// Groups of a grouping pass held in memory (internal to the package).
//
// While the groups fit a memory budget, the grouping pass keeps each
// group's row here instead of in the grouping table: one record of 64-bit
// words per group (a word of NULL flags, then every column's value in its
// native form: 64-bit integers, doubles, instants, and decimals in one word
// when their encoding allows it, else in a side array), in
// the order the groups were met, side by side in one block that grows by
// doubling (no allocation per group; only the part in use counts against
// the budget; blocks of 2 MB and more are page memory of huge pages, kept
// in a process-wide pool for later passes),
// with an open-addressing index by a hash of the key.  The running values
// still live in the upsert row's slots while rows of one group follow
// each other; a change of group saves them into the record of the old
// group and loads the new group's record.
//
// When the budget is reached the grouping pass merges every record into the
// grouping table in the order of the keys (the tree is built anew with full
// leaves; Spilled then forgets the records but keeps their hashes in a
// filter) and goes on in memory; a key the filter may hold is looked up in
// the table first, so each group lives in exactly one place.  At the end of
// the pass the records left go into the table the same way: the table holds
// the rows the row-by-row upsert leaves, and everything that reads it sees
// them as before (only the row ids, which nothing reads, follow the key
// order instead of the order in which the groups were met, and the leaves
// are fuller).
//
// Texts and byte strings live in an arena of the pass, the record's word
// holding their place and length (a text's place is reused when a shorter
// value replaces it: a MIN or MAX changes a few times per group).  They
// are kept as the table keeps them: a fixed-length text without its
// trailing blanks, given back padded to its length, as a row read from
// the table is.  Rows of at most 63 columns whose texts and byte strings
// are short enough by their declared lengths that no row and no key can
// outgrow the table's limits (so no length error is put off to the spill)
// are kept in memory; a wider one is built in the table from the first row.
//
// Keys are equal here exactly when the B-tree's sort comparison calls them
// equal: integers and instants by value, NULL with NULL, FLOAT with -0 as
// +0, decimals by value (1.5 with 1.50), texts by the key column's
// collation without their trailing blanks (so the group shows the first
// of its equal texts met, as in the table), byte strings byte for byte.
// A text key hashes by the collation's own hash, alike for equal texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "data/slots.h"
#include "quarn/collation.h"
#include "quarn/collation_shortcut.h"
#include "quarn/dataslot.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace csr {

class Group_memory {
 public:
  // Binds the rows (one slot per column of td, same datatypes in both);
  // false when the table's columns do not all have a fixed-size form.
  bool Bind(const quarn::Tabledef& td, const quarn::Row& insertion_row, const quarn::Row& upsert_row);

  // The budget the store will be held to: the records block is mapped for
  // it at once when it reaches page memory.
  void Plan_for(uint64_t budget) { ahead_words_ = static_cast<size_t>(std::min<uint64_t>(budget, SIZE_MAX) / 8); }
  int64_t Count() const { return count_; }
  // Bytes the store holds now (records, index and the filter of groups
  // moved to the table), and would hold with one group more.
  uint64_t Bytes() const;
  uint64_t Bytes_with_one_more() const;

  // The hash of the insertion row's key (its slots hold no error).
  uint32_t Key_hash() const {
    if (one_int_key_) return finish(mix(kSeed, ins_key_head_->data_NULL_flag ? kNullKeyWord : *ins_key_val_));
    return key_hash_any();
  }
  // Whether group g has the insertion row's key.
  bool Key_equals(int64_t g) const {
    if (one_int_key_) {
      const uint64_t* r = record(g);
      const bool rec_null = (r[0] >> one_int_key_bit_) & 1;
      if (ins_key_head_->data_NULL_flag) return rec_null;
      return !rec_null && r[one_int_key_word_] == *ins_key_val_;
    }
    return key_equals_any(g);
  }
  // The group with the insertion row's key and that hash, or -1.
  int64_t Find(uint32_t hash) const;
  // A new group from the insertion row as it stands; its number.  A text
  // the table refuses to store (the lone byte FF, which reads back as the
  // empty text) gives the table's error instead, and no group.
  std::pair<int64_t, quarn::Err> Add(uint32_t hash);
  // The upsert row's slots from group g's record, and back.  Saving may
  // take room in the side array (a decimal that no longer fits one word)
  // or the arena (a longer text): Over_budget tells when that has carried
  // the store past the budget.  Saving refuses what Add refuses.
  void Load(int64_t g) const;
  quarn::Err Save(int64_t g);
  // A hint that group g's record is read soon (the spill reads them in key
  // order, all over the block).
  void Prefetch(int64_t g) const { __builtin_prefetch(record(g)); }
  bool Over_budget(uint64_t budget) const { return Bytes() > budget; }
  // The group numbers in the B-tree's order of their keys (NULL first),
  // so that moving them into the table walks its leaves once.
  // (Valid until the next call or the store's end.)
  std::span<const uint32_t> In_key_order();
  // The groups now in memory have gone into the table: forgets them,
  // keeping their hashes for Spilled_may_hold, and keeps the blocks that
  // held them for the next groups.
  void Spilled();
  // Gives the blocks back (no group is held).
  void Release_blocks();
  // Whether a group of that key hash may have gone into the table (never
  // false for one that has).
  bool Spilled_may_hold(uint32_t hash) const {
    if (filter_.empty()) return false;
    const uint64_t mask = filter_.size() * 64 - 1;
    const uint64_t a = hash & mask, b = (static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ULL >> 40) & mask;
    return (filter_[a >> 6] >> (a & 63) & 1) && (filter_[b >> 6] >> (b & 63) & 1);
  }
  // Forgets everything, the filter too.
  void Clear();

 private:
  static constexpr uint64_t kSeed = 0x243F6A8885A308D3ULL;
  static constexpr uint64_t kNullKeyWord = 0x6e756c6c6b657921ULL;
  static uint64_t mix(uint64_t h, uint64_t x) { return h ^ (x + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2)); }
  static uint32_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
  }
  uint32_t key_hash_any() const;
  bool key_equals_any(int64_t g) const;

  enum class Form : uint8_t { I64, F64, QUAD, TIME, BOOL, TEXT, BYTES };
  // A decimal in one word: the 16-byte encoding's top 18 bits (sign,
  // combination field, exponent continuation) and its low 46 bits, when
  // the 64 bits between are clear (up to 13 digits or so); otherwise the
  // word is kQuadEscapeTop's bits (a signalling NaN pattern no such value
  // keeps, as it is refused the one-word form too) over the value's place
  // in side_.  Lossless either way: the slot gets back its exact bytes.
  static constexpr unsigned kQuadLowBits = 46;
  static constexpr uint64_t kQuadLowMask = (uint64_t{1} << kQuadLowBits) - 1;
  static constexpr uint64_t kQuadEscapeTop = (uint64_t{1} << (64 - kQuadLowBits)) - 1;
  static bool quad_fits(uint64_t lo, uint64_t hi) {
    return (hi & kQuadLowMask) == 0 && (lo >> kQuadLowBits) == 0 && (hi >> kQuadLowBits) != kQuadEscapeTop;
  }
  static bool quad_escaped(uint64_t w) { return (w >> kQuadLowBits) == kQuadEscapeTop; }
  // The 16 bytes of the decimal in record word w (byte 0 of the encoding
  // is the least significant).
  void quad_get(uint64_t w, void* out) const {
    if (quad_escaped(w)) [[unlikely]] {
      quad_get_side(w, out);
      return;
    }
    const uint64_t lo = w & kQuadLowMask, hi = w & ~kQuadLowMask;
    std::memcpy(out, &lo, 8);
    std::memcpy(static_cast<char*>(out) + 8, &hi, 8);
  }
  // The decimal at val into record word *w; reuse: *w holds an older value
  // of the same column, whose side place may be taken again.
  void quad_put(const void* val, uint64_t* w, bool reuse) {
    uint64_t lo, hi;
    std::memcpy(&lo, val, 8);
    std::memcpy(&hi, static_cast<const char*>(val) + 8, 8);
    if (quad_fits(lo, hi)) [[likely]]
      *w = hi | lo;
    else
      quad_put_side(val, w, reuse);
  }
  void quad_get_side(uint64_t w, void* out) const;
  void quad_put_side(const void* val, uint64_t* w, bool reuse);
  struct Column {
    Form form;
    uint16_t word;  // first value word in the record
    data::Header* ins_head;
    void* ins_val;
    data::Header* ups_head;
    void* ups_val;
    // Texts: stored without trailing blanks and given back padded to
    // `precision` (a fixed-length text), compared by `collator` (a key).
    bool fixlen = false;
    uint16_t precision = 0;
    const quarn::Collator* collator = nullptr;
    const quarn::Collation_shortcut* shortcut = nullptr;
  };
  // A text or byte string in its record word: its place in the arena and
  // its length.
  static constexpr unsigned kLengthBits = 24;
  static uint64_t bytes_word(uint64_t at, size_t len) { return at << kLengthBits | len; }
  std::string_view bytes_at(uint64_t w) const {
    return {arena_.data() + (w >> kLengthBits), static_cast<size_t>(w & ((uint64_t{1} << kLengthBits) - 1))};
  }
  // The bytes of a text or byte-string slot as the record keeps them.
  static std::string_view stored_bytes(const Column& c, const void* val);
  // The table's refusal of a text, or null.
  static quarn::Err refused(const Column& c, const data::Header* head, const void* val);
  // The value of text column c into record word *w (old: *w holds an older
  // value of the same column, whose room may be taken again).
  void bytes_put(const Column& c, const void* val, uint64_t* w, bool old);
  static int compare_bytes(const Column& c, std::string_view a, std::string_view b);
  // A column whose value is 8 bytes copied as they are (integers, FLOAT)
  // or a decimal: the value goes with the record whether NULL or not, so
  // that a slot gets back exactly what it held.
  struct Copy {
    data::Header* head;
    void* val;
    uint16_t word;
    uint8_t bit;
    bool quad;
  };
  static bool form_of(quarn::IDataslot* s, Form* form, void** val);
  // A value into its record words.
  static void put(Form form, const void* val, uint64_t* w);
  // An array of 64-bit words: from the C allocator, or page memory when
  // large (kept in a pool for the next pass when given back).
  class Words {
   public:
    Words() = default;
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    ~Words() { Release(); }
    uint64_t* Data() const { return p_; }
    size_t Size() const { return size_; }
    // Room for at least n words, the old ones kept (by doubling; at least
    // `ahead` words once in page memory).
    void Reserve(size_t n, size_t ahead = 0);
    // n zeroed words, the old ones gone.
    void Assign_zeroed(size_t n);
    void Swap(Words& o) {
      std::swap(p_, o.p_);
      std::swap(size_, o.size_);
      std::swap(mapped_, o.mapped_);
    }
    void Release();

   private:
    uint64_t* p_ = nullptr;
    size_t size_ = 0;    // words usable
    size_t mapped_ = 0;  // words of the page block, 0 for the C allocator's
  };

  // A group and its integer key, as an unsigned number in the key's order.
  struct Key_group {
    uint64_t key;
    uint32_t group;
  };
  // Sorts the n pairs by key with other as scratch; the array that holds
  // them sorted (one of the two).
  static Key_group* sort_by_key(Key_group* pairs, Key_group* other, size_t n);

  const uint64_t* record(int64_t g) const { return records_.Data() + static_cast<size_t>(g) * width_; }
  uint64_t* record(int64_t g) { return records_.Data() + static_cast<size_t>(g) * width_; }
  // The NULL flags and values of one row's slots into record r.
  // reuse: r holds an older state of the same group.
  void store(const std::vector<Copy>& copies, data::Header* Column::*head, void* Column::*val, uint64_t* r,
             bool reuse);
  void place(uint64_t entry);
  void grow_index();
  void filter_add(uint32_t hash);
  void forget_groups();

  std::vector<Column> cols_;
  std::vector<Copy> ins_copies_, ups_copies_;
  std::vector<uint16_t> others_;  // positions in cols_ of the rest (TIME, BOOL, TEXT, BYTES)
  std::vector<uint16_t> texts_;   // positions in cols_ of the texts and byte strings
  std::vector<uint16_t> key_;  // positions in cols_ of the native-key columns
  // The key is one integer column: its slot in the insertion row, its NULL
  // bit and word in the record.
  bool one_int_key_ = false;
  const data::Header* ins_key_head_ = nullptr;
  const uint64_t* ins_key_val_ = nullptr;
  unsigned one_int_key_bit_ = 0;
  uint16_t one_int_key_word_ = 0;
  size_t width_ = 0;           // words per record
  int64_t count_ = 0;
  size_t quads_ = 0;  // decimal columns
  size_t ahead_words_ = 0;
  Words records_;
  // The decimals of the groups in memory that need their 16 bytes.
  std::vector<quad::MyQuad> side_;  // width_ words per group, from group 0
  // The texts and byte strings of the groups in memory.
  std::vector<char> arena_;
  std::vector<quarn::Collator_ref> collators_;  // those of the text keys
  // The key's hash in the high half, group number + 1 in the low half; 0
  // for a free entry.  Keeping the hash here spares a lookup of the
  // group's own record for most entries that do not match.
  Words index_;  // a power of two of entries (or none)
  // The spill's order of the groups (32-bit numbers) and its sort's pairs.
  Words order_, sort_a_, sort_b_;
  // The key hashes of the groups moved into the table, and a filter of
  // them with two bits per hash (at least 16 bits per hash).
  std::vector<uint32_t> spilled_;
  std::vector<uint64_t> filter_;
};

}  // namespace csr

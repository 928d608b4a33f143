// Groups of a grouping pass held in memory (internal to the package).
//
// While the groups fit a memory budget, the grouping pass keeps each
// group's row here instead of in the grouping table: one record of 64-bit
// words per group (a word of NULL flags, then every column's value in its
// native form: 64-bit integers, doubles, 16-byte decimals, instants), in
// the order the groups were met, with an open-addressing index by a hash of
// the key.  The running values still live in the upsert row's slots while
// rows of one group follow each other; a change of group saves them into
// the record of the old group and loads the new group's record.  At the end
// of the pass (or when the budget is reached) every record goes into the
// grouping table in the order of the keys, so the table and everything
// that reads it are as the row-by-row upsert leaves them (only the row
// ids, which nothing reads, follow the key order instead of the order in
// which the groups were met).
//
// Only rows of fixed-size columns are kept in memory (integers, BIT,
// FLOAT, MONEY, NUMERIC, DATE, TIME, DATETIME, at most 63 of them); a
// grouping table with a text or byte-string column is built in the table
// from the first row, so collations and row lengths stay the B-tree's
// business.
//
// Keys are equal here exactly when the B-tree's sort comparison calls them
// equal: integers and instants by value, NULL with NULL, FLOAT with -0 as
// +0, decimals by value (1.5 with 1.50).
#pragma once

#include <cstdint>
#include <vector>

#include "data/slots.h"
#include "quarn/dataslot.h"
#include "quarn/tabledef.h"

namespace csr {

class Group_memory {
 public:
  // Binds the rows (one slot per column of td, same datatypes in both);
  // false when the table's columns do not all have a fixed-size form.
  bool Bind(const quarn::Tabledef& td, const quarn::Row& insertion_row, const quarn::Row& upsert_row);

  int64_t Count() const { return count_; }
  // Bytes the store holds now, and would hold with one group more.
  uint64_t Bytes() const;
  uint64_t Bytes_with_one_more() const;

  // The hash of the insertion row's key (its slots hold no error).
  uint32_t Key_hash() const;
  // Whether group g has the insertion row's key.
  bool Key_equals(int64_t g) const;
  // The group with the insertion row's key and that hash, or -1.
  int64_t Find(uint32_t hash) const;
  // A new group from the insertion row as it stands; its number.
  int64_t Add(uint32_t hash);
  // The upsert row's slots from group g's record, and back.
  void Load(int64_t g) const;
  void Save(int64_t g);
  void Clear();
  // The group numbers in the B-tree's order of their keys (NULL first),
  // so that moving them into the table appends to its last leaf.
  std::vector<uint32_t> In_key_order() const;

 private:
  enum class Form : uint8_t { I64, F64, QUAD, TIME, BOOL };
  struct Column {
    Form form;
    uint16_t word;  // first value word in the record
    data::Header* ins_head;
    void* ins_val;
    data::Header* ups_head;
    void* ups_val;
  };
  static bool form_of(quarn::IDataslot* s, Form* form, void** val);
  // A value into its record words.
  static void put(Form form, const void* val, uint64_t* w);
  const uint64_t* record(int64_t g) const { return words_.data() + static_cast<size_t>(g) * width_; }
  uint64_t* record(int64_t g) { return words_.data() + static_cast<size_t>(g) * width_; }
  void place(uint64_t entry);
  void grow_index();

  std::vector<Column> cols_;
  std::vector<uint16_t> key_;  // positions in cols_ of the native-key columns
  size_t width_ = 0;           // words per record
  int64_t count_ = 0;
  std::vector<uint64_t> words_;
  // The key's hash in the high half, group number + 1 in the low half; 0
  // for a free entry.  Keeping the hash here spares a lookup of the
  // group's own record for most entries that do not match.
  std::vector<uint64_t> index_;
};

}  // namespace csr

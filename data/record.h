// The stored record format: rows of value slots to the records of table and
// index pages, and back.
//
// A record is n+1 little-endian 16-bit offsets followed by the n fields,
// end to end (quarn/tuple.h reads the header).  It carries no datatypes:
// the reader supplies slots of the column types, so a record is read with
// the types it was written with.
//
// Invariants of every record written here:
//  1. Offset 0 is 2(n+1); offset i+1 >= offset i; offset n is the record's
//     length, at most RECORD_MAX_BYTES (16308) bytes.
//  2. A field of length 0 is NULL, and only NULL: every value encodes into
//     at least one byte (an empty text is the byte FF, a byte string is FF
//     followed by its bytes).
//  3. Field bytes, all little-endian:
//       BIT, TINYINT       the value's low byte
//       SMALLINT/INT/BIGINT, TIME (nanoseconds of the day)
//                          compressed signed integer: the k lowest bytes of
//                          the two's complement, k the fewest (1..8) that
//                          keep the sign when extended back
//       NUMERIC, MONEY     the decimal's stored form (quad), scale included
//       FLOAT              the 8 bytes of the bit pattern
//       DATE               the day number since 0001-01-01, 4 bytes
//       DATETIME           midnight: the DATE form; else the seconds since
//                          1970-01-01 as 8 bytes, then, when not 0, the
//                          nanoseconds as 4 bytes
//       VARCHAR            the UTF-8 bytes (a CHAR value without its
//                          trailing blanks); no bytes left: FF.  A text
//                          whose bytes would be FF alone (never valid
//                          UTF-8) is refused: it would read back empty
//       VARBINARY          FF, then the bytes
//     An 8-byte compressed integer equals the plain 64-bit value, so the
//     child page number at the end of a node entry decodes as a BIGINT.
//  4. Decoding never fails on a value: any bytes of a possible length give
//     some value of the type, copied into the slot (the slot never refers
//     to the record afterwards).  A record that contradicts its own header
//     or a slot of a type that cannot be stored is a damaged record or a
//     misuse, and panics.
//
// The row builders make the slots of leaf, node, key-lookup and index rows;
// the slots they make are owned by the Slot_store the caller passes, which
// must live as long as any row that points into it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/slots.h"
#include "quarn/dataslot.h"
#include "quarn/error.h"
#include "quarn/panic.h"
#include "quarn/tabledef.h"
#include "quarn/tuple.h"

namespace data {

// The largest record, header included, that fits a page.
inline constexpr size_t RECORD_MAX_BYTES = 16308;

// The page bytes the record reader looks at.
inline constexpr size_t PAGE_SIZE = 16384;
inline constexpr size_t PAGE_TUPLE_COUNT_AT = 16314;  // unsigned 16-bit
inline constexpr size_t PAGE_TYPE_AT = 16316;         // unsigned 16-bit
inline constexpr size_t PAGE_OFFSETS_TOP = 16310;     // offset entry 0; entry i at 16310 - 2i
inline constexpr uint16_t PAGE_TYPE_LEAF = 1;

// A read-only view of one 16384-byte table or index page, as much of it as
// the record reader needs: the trailer's page type and tuple count, and the
// records.  Record i spans [entry i, entry i+1) of the offset entries that
// grow down from the trailer.  The bytes belong to whoever holds the page
// (a cache element, a work buffer) and must outlive the view.
class Page_view {
 public:
  explicit Page_view(std::span<const uint8_t, PAGE_SIZE> canvas) : p_(canvas.data()) {}
  explicit Page_view(const uint8_t* canvas) : p_(canvas) {}

  uint16_t Pg_type() const { return load_u16(PAGE_TYPE_AT); }
  int64_t Pg_tuple_count() const { return load_u16(PAGE_TUPLE_COUNT_AT); }
  // Record i as a view into the page; asserts i below the tuple count and
  // the record's bounds inside the room of the records.
  std::string_view Pg_tuple(int64_t i) const {
    const int64_t n = Pg_tuple_count();
    quarn::Assert(i >= 0 && i < n);
    // Entries 0..n lie at PAGE_OFFSETS_TOP - 2j; the records end below the
    // lowest entry.
    const auto room_end = static_cast<int64_t>(PAGE_OFFSETS_TOP) - 2 * n;
    quarn::Assert(room_end >= 0);
    const uint16_t from = load_u16(PAGE_OFFSETS_TOP - 2 * static_cast<size_t>(i));
    const uint16_t to = load_u16(PAGE_OFFSETS_TOP - 2 * static_cast<size_t>(i + 1));
    quarn::Assert(from <= to && to <= room_end);
    return {reinterpret_cast<const char*>(p_) + from, static_cast<size_t>(to - from)};
  }

 private:
  uint16_t load_u16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, p_ + at, 2);
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap16(v);
    return v;
  }
  const uint8_t* p_;
};

// --- Compressed signed integers -------------------------------------------

// The byte count of v's compressed form, 1 to 8.
inline size_t Compressed_int64_length(int64_t v) {
  const uint64_t m = v >= 0 ? static_cast<uint64_t>(v) : ~static_cast<uint64_t>(v);
  const int bits = m == 0 ? 0 : 64 - __builtin_clzll(m);
  return static_cast<size_t>((bits + 8) / 8);  // fewest k with m < 2^(8k-1), at most 8
}

// Appends the compressed form of v; returns its byte count.
inline size_t append_compressed_int64(std::string& b, int64_t v) {
  const size_t k = Compressed_int64_length(v);
  uint64_t u = static_cast<uint64_t>(v);
  char bytes[8];
  for (size_t i = 0; i < k; i++) {
    bytes[i] = static_cast<char>(static_cast<uint8_t>(u & 0xFF));
    u >>= 8;
  }
  b.append(bytes, k);
  return k;
}

// The value of a compressed form of 1 to 8 bytes (sign-extended from the
// top bit of its last byte).  Any other length is a damaged record.
inline int64_t uncompress_int64(std::string_view f) {
  const size_t k = f.size();
  if (k == 0 || k > 8) [[unlikely]]
    quarn::Panic("impossible");
  uint64_t u = 0;
  for (size_t i = k; i-- > 0;) u = (u << 8) | static_cast<uint8_t>(f[i]);
  if (k < 8 && (static_cast<uint8_t>(f[k - 1]) & 0x80) != 0) u |= ~uint64_t{0} << (8 * k);
  return static_cast<int64_t>(u);
}

// --- Field encoders --------------------------------------------------------
// Each appends the field of the slot (nothing for NULL) and returns the
// field's byte count; a slot carrying an error is a misuse ("assertion
// failed").  The count is a size_t, so that no value, however long, can
// wrap it; the record writer then refuses what does not fit.  A value the
// format cannot tell apart from another (a text of the one byte FF, which
// would read back as the empty text) appends nothing and returns
// FIELD_REFUSED; the record writer turns it into message 1529.
inline constexpr size_t FIELD_REFUSED = SIZE_MAX;
size_t append_serialized_VARBINARY(std::string& b, const VARBINARY& s);
size_t append_serialized_VARCHAR(std::string& b, const VARCHAR& s);
size_t append_serialized_BIT(std::string& b, const BIT& s);
size_t append_serialized_TINYINT(std::string& b, const TINYINT& s);
size_t append_serialized_SMALLINT(std::string& b, const SMALLINT& s);
size_t append_serialized_INT(std::string& b, const INT& s);
size_t append_serialized_BIGINT(std::string& b, const BIGINT& s);
size_t append_serialized_NUMERIC(std::string& b, const NUMERIC& s);
size_t append_serialized_NUMERIC(std::string& b, const MONEY& s);
size_t append_serialized_FLOAT(std::string& b, const FLOAT& s);
size_t append_serialized_DATE(std::string& b, const DATE& s);
size_t append_serialized_TIME(std::string& b, const TIME& s);
size_t append_serialized_DATETIME(std::string& b, const DATETIME& s);

// --- Field decoders --------------------------------------------------------
// Each sets the slot to the value state and decodes a non-empty field into
// it (VARBINARY, BIT, TINYINT and DATE are decoded by Deserialize_tuple_field
// itself).
void deserialize_to_VARCHAR(VARCHAR& s, std::string_view f);
void deserialize_to_SMALLINT(SMALLINT& s, std::string_view f);
void deserialize_to_INT(INT& s, std::string_view f);
void deserialize_to_BIGINT(BIGINT& s, std::string_view f);
void deserialize_to_NUMERIC(NUMERIC& s, std::string_view f);
void deserialize_to_NUMERIC(MONEY& s, std::string_view f);
void deserialize_to_FLOAT(FLOAT& s, std::string_view f);
void deserialize_to_TIME(TIME& s, std::string_view f);
void deserialize_to_DATETIME(DATETIME& s, std::string_view f);

// --- Records ---------------------------------------------------------------

// Encodes the row (every entry a slot of a storable type, no error) into
// buf, which must be empty; its capacity is reused.  A record longer than
// RECORD_MAX_BYTES gives message 1460 and leaves buf empty (it may have
// grown); the fields after the one that crossed the limit are not looked
// at.  A VARCHAR whose stored bytes would be FF alone gives message 1529
// (conversion error, invalid UTF-8 text) and leaves buf empty as well.
// This form picks each field's encoder from the slot's datatype.
quarn::Err Write_serialized_row(std::string& buf, const quarn::Row& row);

// The encoders of a record's columns, picked once from their datatypes, so
// that a B-tree that writes row after row with the same layout makes no
// virtual call and no datatype switch per field.  A type that cannot be
// stored is "unexpected datatype" when the layout is built.
class Record_layout {
 public:
  using Field_encoder = size_t (*)(std::string& b, const quarn::IDataslot& s);

  Record_layout() = default;
  explicit Record_layout(std::span<const Datatype_t> types);
  // The columns of td.Td_coldefs (a leaf record).
  static Record_layout Of_leaf(const quarn::Tabledef& td);
  // The native-key columns of td, then the BIGINT child page number (a
  // node entry).
  static Record_layout Of_node(const quarn::Tabledef& td);
  // The datatypes of the row's slots.
  static Record_layout Of_row(const quarn::Row& row);

  size_t Size() const { return encoders_.size(); }
  Datatype_t Type(size_t i) const { return types_[i]; }
  Field_encoder Encoder(size_t i) const { return encoders_[i]; }

 private:
  std::vector<Datatype_t> types_;
  std::vector<Field_encoder> encoders_;
};

// Write_serialized_row with the encoders of the layout; the row must have
// the layout's length and its slots the layout's datatypes (checked in
// debug builds only: the check is the virtual call the layout saves).
quarn::Err Write_serialized_row(std::string& buf, const quarn::Row& row, const Record_layout& layout);

// Why the bytes are no record that the writer could have made with fields
// of these datatypes, or an empty text when they are one: a header of n+1
// offsets, the first 2(n+1), each at least the one before, the last the
// record's length; every non-empty field of a length and a value its type
// can have (BIT and TINYINT one byte, an INT at most 4, a FLOAT 8, a DATE a
// day of the years 1 to 9999, a decimal's stored form whole, ...).  Such a
// record decodes into slots of those types without a fault.  Records read
// from a file are checked with it (once per page read), since a file is
// outside input; records the server has just written need no check.
std::string Record_fault(std::string_view record, std::span<const Datatype_t> types);

// Field i of the record into the slot: its value, or NULL for an empty
// field.
void Deserialize_tuple_field(quarn::IDataslot& slot, std::string_view record, uint16_t i);
inline void Deserialize_tuple_field(quarn::IDataslot& slot, const quarn::Tuple& record, uint16_t i) {
  Deserialize_tuple_field(slot, record.Bytes(), i);
}

// Decodes a whole leaf record into the row (one entry per column of
// td.Td_coldefs; empty entries are skipped and cost nothing).  The record's
// field count must equal the column count.
void Read_row_from_record(quarn::Row& row, const quarn::Tabledef& td, std::string_view record);
// The same for record i of a leaf page.
void Read_row_from_leaf_page(quarn::Row& row, const quarn::Tabledef& td, const Page_view& page,
                             int64_t i);

// The reader of one row's leaf records, for a scan that decodes record
// after record into the same slots: the bound entries of the row and the
// way each is decoded are taken once (Bind), so reading a record makes no
// virtual call and no datatype switch, touches only the bound fields, and
// decodes integer fields straight into their 64-bit values.  What it
// leaves in the slots is what Read_row_from_record leaves.  The row's slots
// must outlive the binding; a changed row needs a new Bind (Bound_to tells).
class Row_reader {
 public:
  // The row has one entry per column of td.Td_coldefs (entries may be
  // empty); the columns' types must be those of the slots.
  void Bind(const quarn::Row& row, const quarn::Tabledef& td);
  // Whether the binding was made for this row holding these slots.
  bool Bound_to(const quarn::Row& row) const { return bound_ && row == seen_; }
  // The record into the bound slots.  Its header must hold the row's field
  // count; a field that contradicts the header is a damaged record (panic).
  // When `readable` bytes from the record's start may be read (a record in
  // a page may be read up to the page's end), integer fields are loaded in
  // one word; otherwise byte by byte.
  inline void Read(std::string_view record, size_t readable) const;
  void Read(std::string_view record) const { Read(record, record.size()); }

 private:
  enum class Way : uint8_t { INTEGER, BIT, TINYINT, OTHER };
  struct Field {
    uint16_t no;
    Way way;
    Header* head;
    int64_t* val;             // the integer ways
    quarn::IDataslot* slot;  // OTHER
  };
  // The field bytes (not empty) into a slot of a type without an integer
  // way: what Deserialize_tuple_field does.
  static void read_other(quarn::IDataslot& slot, std::string_view field);
  // The compressed integer of n (1..8) bytes at p; `wide` when 8 bytes may
  // be loaded from p.
  static int64_t load_compressed(const uint8_t* p, size_t n, bool wide) {
    uint64_t u = 0;
    if (wide) [[likely]] {
      std::memcpy(&u, p, 8);
      if constexpr (std::endian::native != std::endian::little) u = __builtin_bswap64(u);
    } else {
      for (size_t i = n; i-- > 0;) u = (u << 8) | p[i];
    }
    // The n bytes sign-extended from the top bit of the last one (for
    // n = 8 the shift is 0 and the word is the value).
    const unsigned shift = static_cast<unsigned>(64 - 8 * n);
    return static_cast<int64_t>(u << shift) >> shift;
  }
  static size_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap16(v);
    return v;
  }
  std::vector<Field> fields_;
  quarn::Row seen_;
  size_t header_bytes_ = 0;  // 2 (n + 1) for the n columns
  bool bound_ = false;
  bool all_integer_ = false;  // every bound field of the INTEGER way
};

inline void Row_reader::Read(std::string_view record, size_t readable) const {
  quarn::Assert(bound_);
  const auto* p = reinterpret_cast<const uint8_t*>(record.data());
  const size_t size = record.size();
  // The record's field count is the row's (offset 0 is 2 (n + 1)).
  quarn::Assert(size >= 2 && readable >= size && load_u16(p) == header_bytes_ && header_bytes_ <= size);
  // Only integer fields, and a word may be loaded at any of them: the same
  // steps without the choice of way and of load per field.
  if (all_integer_ && size + 8 <= readable) [[likely]] {
    for (const Field& f : fields_) {
      const uint8_t* at = p + 2 * static_cast<size_t>(f.no);
      const size_t from = load_u16(at), to = load_u16(at + 2);
      if (from > to || to > size) [[unlikely]]
        quarn::Panic("assertion failed");
      const size_t n = to - from;
      Header& h = *f.head;
      if (h.data_error) [[unlikely]]
        h.data_error.reset();
      h.data_NULL_flag = n == 0;
      if (n == 0) continue;
      if (n > 8) [[unlikely]]
        quarn::Panic("impossible");
      *f.val = load_compressed(p + from, n, true);
    }
    return;
  }
  for (const Field& f : fields_) {
    const uint8_t* at = p + 2 * static_cast<size_t>(f.no);
    const size_t from = load_u16(at), to = load_u16(at + 2);
    if (from > to || to > size) [[unlikely]]
      quarn::Panic("assertion failed");
    const size_t n = to - from;
    Header& h = *f.head;
    // A scan's slots hold no error: the error is dropped only when there
    // is one.
    if (h.data_error) [[unlikely]]
      h.data_error.reset();
    h.data_NULL_flag = n == 0;
    if (n == 0) continue;
    if (f.way == Way::INTEGER) [[likely]] {
      if (n > 8) [[unlikely]]
        quarn::Panic("impossible");
      *f.val = load_compressed(p + from, n, from + 8 <= readable);
      continue;
    }
    switch (f.way) {
      case Way::INTEGER: break;
      case Way::BIT: *f.val = p[from] != 0 ? 1 : 0; break;
      case Way::TINYINT: *f.val = p[from]; break;
      case Way::OTHER: read_other(*f.slot, record.substr(from, n)); break;
    }
  }
}

// --- Rows ------------------------------------------------------------------

struct Leaf_row_t {
  quarn::Row row;
  int rowid_pos = -1;     // the AUTONUM_ROWID column, or -1
  int identity_pos = -1;  // the AUTONUM_IDENTITY column, or -1
};

// One NULL slot per column of td.Td_coldefs.
Leaf_row_t New_leaf_row(Slot_store& store, quarn::Kind_t k, const quarn::Tabledef& td);
// One NULL slot per native-key column, then a NULL BIGINT for the child
// page number.
quarn::Row New_node_row(Slot_store& store, quarn::Kind_t k, const quarn::Tabledef& td);
// As long as td.Td_coldefs; slots only for the native-key columns (at key
// position k in an index, at the column's Cd_base_seqno in a base table).
quarn::Row New_leaf_row_for_nk_lookup(Slot_store& store, quarn::Kind_t k, const quarn::Tabledef& td);
// The row of the chosen B-tree that shares the base row's slots, and
// whether it covers every slot of the base row.  When it does not, the base
// row gains NULL slots for its missing native-key columns, shared by both
// rows, so that the caller can find the base records.
std::pair<quarn::Row, bool> New_index_leaf_row_from_base_fields(Slot_store& store, quarn::Kind_t k,
                                                                const quarn::Tabledef& chosen,
                                                                const quarn::Tabledef& base,
                                                                quarn::Row& base_row);

}  // namespace data

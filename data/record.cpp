// Record format: the field encoders and decoders, the record writer and
// reader, and the row builders.  See record.h for the format's invariants.
#include "data/record.h"

#include <algorithm>
#include <bit>

#include "mdat/mdat.h"
#include "mstr/mstr.h"
#include "quad/quad.h"
#include "quarn/sprintf.h"

namespace data {

using quarn::Assert;
using quarn::IDataslot;
using quarn::Panic;

namespace {

// Days 0 (0001-01-01) to 3652058 (9999-12-31).
constexpr int64_t DAY_NUMBER_END = 3652059;

// Low byte first, so 0x0102 is written as 02 01. Bits above the low 16 are dropped, so
// Write_fields stores only offsets it has already checked against RECORD_MAX_BYTES or, for the
// last one, the checked total.
void Put_u16le(char* p, size_t v) {
  p[0] = static_cast<char>(static_cast<uint8_t>(v & 0xFF));
  p[1] = static_cast<char>(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Appends the low n bytes of v, lowest first: v = 0x0102 with n = 4 gives 02 01 00 00. n must not
// exceed 8, the size of the local buffer.
void Append_le(std::string& b, uint64_t v, size_t n) {
  char bytes[8];
  for (size_t i = 0; i < n; i++) {
    bytes[i] = static_cast<char>(static_cast<uint8_t>(v & 0xFF));
    v >>= 8;
  }
  b.append(bytes, n);
}

// The inverse of Append_le: it starts at the highest byte and shifts down, so 10 27 00 00 gives
// 0x2710 = 10000. The field must hold at least n bytes, because the indexing is unchecked; callers
// test the length first.
uint64_t Load_le(std::string_view f, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(f[i]);
  return v;
}

// The day number of a value at or after 0001-01-01, asserted to be a day of
// years 1 to 9999.
uint32_t Day_number_of(const mdat::MyDatetime& v) {
  Assert(v.seconds >= 0);
  // The division drops the time of day, so each moment of one day gives the same number.
  const int64_t day = v.seconds / mdat::SECONDS_PER_DAY;
  Assert(day < DAY_NUMBER_END);
  return static_cast<uint32_t>(day);
}

void Append_day_number(std::string& b, const mdat::MyDatetime& v) { Append_le(b, Day_number_of(v), 4); }

// The product is taken in 64 bits, where even the largest uint32_t day cannot overflow.
mdat::MyDatetime Midnight_of_day(uint32_t day) {
  return mdat::MyDatetime{static_cast<int64_t>(day) * mdat::SECONDS_PER_DAY, 0};
}

// seconds + nanoseconds carried into 0..999999999.  Stored records come
// from our own writer, so the sums stay in range; they are done modulo 2^64
// so that a damaged record can never make them undefined.
mdat::MyDatetime Carry(int64_t seconds, int64_t nanoseconds) {
  int64_t carry = nanoseconds / mdat::NANOS_PER_SECOND;
  int64_t ns = nanoseconds % mdat::NANOS_PER_SECOND;
  // C++ division truncates toward zero, so a negative remainder has to borrow a second: -1 ns
  // gives carry 0 and ns -1, which become carry -1 and ns 999999999.
  if (ns < 0) {
    ns += mdat::NANOS_PER_SECOND;
    carry -= 1;
  }
  const auto s = static_cast<int64_t>(static_cast<uint64_t>(seconds) + static_cast<uint64_t>(carry));
  return mdat::MyDatetime{s, static_cast<int32_t>(ns)};
}

// Signed overflow is undefined in C++ while unsigned arithmetic wraps, hence the detour through
// uint64_t when a stored count of seconds is moved to another epoch.
int64_t Wrapping_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// A slot in the error state has no value to write, and the format has no field form for an error,
// so callers must deal with errors before they serialize.
template <class S>
void Assert_storable(const S& s) {
  Assert(!s.data_error);
}

}  // namespace

// --- Page view -------------------------------------------------------------


// --- Encoders --------------------------------------------------------------

size_t append_serialized_VARBINARY(std::string& b, const VARBINARY& s) {
  // Each encoder appends to b and returns the number of bytes added. NULL adds nothing, and a
  // zero-length field is what the reader takes for NULL, so no other value may encode to zero
  // bytes.
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  // The marker byte keeps an empty value apart from NULL: an empty VARBINARY is the one byte FF,
  // and a value of 2 bytes takes 3. Decode_field drops this byte again.
  b += '\xFF';
  b += s.data_val;
  return s.data_val.size() + 1;
}

size_t append_serialized_VARCHAR(std::string& b, const VARCHAR& s) {
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  std::string_view text = s.data_val;
  // Fixed-length text is stored without its padding, which deserialize_to_VARCHAR restores from
  // the slot's precision: "ab" in a slot of precision 5 takes 2 bytes. Variable-length text keeps
  // its trailing spaces.
  if (s.Data_fixlen_flag) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  }
  // An empty text, or a fixed-length one of spaces only, must not look like NULL, so it is stored
  // as a lone FF. That byte cannot occur in valid UTF-8.
  if (text.empty()) {
    b += '\xFF';
    return 1;
  }
  // FF alone is the empty text's field: storing it would read back as ''.
  if (text.size() == 1 && static_cast<uint8_t>(text[0]) == 0xFF) return FIELD_REFUSED;
  b += text;
  return text.size();
}

size_t append_serialized_BIT(std::string& b, const BIT& s) {
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  b += static_cast<char>(static_cast<uint8_t>(static_cast<uint64_t>(s.data_val) & 0xFF));
  return 1;
}

size_t append_serialized_TINYINT(std::string& b, const TINYINT& s) {
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  // Just the low byte is kept, and the decoder reads it back as unsigned: 200 is stored as C8 and
  // returns as 200, not -56.
  b += static_cast<char>(static_cast<uint8_t>(static_cast<uint64_t>(s.data_val) & 0xFF));
  return 1;
}

size_t append_serialized_SMALLINT(std::string& b, const SMALLINT& s) {
  Assert_storable(s);
  // SMALLINT, INT and BIGINT share this encoding and the field carries no type tag, so what tells
  // them apart on reading is the type of the target slot.
  return s.data_NULL_flag ? 0 : append_compressed_int64(b, s.data_val);
}

size_t append_serialized_INT(std::string& b, const INT& s) {
  Assert_storable(s);
  return s.data_NULL_flag ? 0 : append_compressed_int64(b, s.data_val);
}

size_t append_serialized_BIGINT(std::string& b, const BIGINT& s) {
  Assert_storable(s);
  return s.data_NULL_flag ? 0 : append_compressed_int64(b, s.data_val);
}

size_t append_serialized_NUMERIC(std::string& b, const NUMERIC& s) {
  Assert_storable(s);
  return s.data_NULL_flag ? 0 : quad::Append_compressed_bytes(b, s.data_val);
}

// MONEY uses the same stored form as NUMERIC. Neither precision nor scale is written; they belong
// to the slot that the field is read into.
size_t append_serialized_NUMERIC(std::string& b, const MONEY& s) {
  Assert_storable(s);
  return s.data_NULL_flag ? 0 : quad::Append_compressed_bytes(b, s.data_val);
}

size_t append_serialized_FLOAT(std::string& b, const FLOAT& s) {
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  // The bit pattern is copied, not the number converted, so the double comes back exactly,
  // including the sign of a zero. 1.0 is stored as six 00 bytes, then F0 3F.
  Append_le(b, std::bit_cast<uint64_t>(s.data_val), 8);
  return 8;
}

size_t append_serialized_DATE(std::string& b, const DATE& s) {
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  Append_day_number(b, s.data_val);
  return 4;
}

size_t append_serialized_TIME(std::string& b, const TIME& s) {
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  // A TIME lies on 1900-01-01, so its count is 0 .. 86399999999999 and the
  // product below cannot overflow.
  const int64_t sec = s.data_val.seconds - mdat::TIME_1900_01_01.seconds;
  Assert(sec >= 0 && sec < mdat::SECONDS_PER_DAY);
  // The field is the count of nanoseconds since midnight: 00:00:01.5 gives 1 * 1000000000 +
  // 500000000 = 1500000000.
  return append_compressed_int64(b, sec * mdat::NANOS_PER_SECOND + s.data_val.nanoseconds);
}

size_t append_serialized_DATETIME(std::string& b, const DATETIME& s) {
  Assert_storable(s);
  if (s.data_NULL_flag) return 0;
  const mdat::MyDatetime& v = s.data_val;
  const int64_t unix_s = v.Unix_seconds();
  // The length of the field selects its form: 4 bytes for a midnight, 8 for whole seconds, 12 with
  // nanoseconds. The remainder test also holds before 1970, where unix_s is negative, since an
  // exact multiple leaves 0 whatever its sign.
  if (v.nanoseconds == 0 && unix_s % mdat::SECONDS_PER_DAY == 0) {
    // The short form counts days from 0001-01-01 while the longer ones count seconds from 1970:
    // midnight of 1970-01-01 is stored as day 719162, one second later as the 8-byte value 1.
    Append_day_number(b, v);
    return 4;
  }
  Append_le(b, static_cast<uint64_t>(unix_s), 8);
  if (v.nanoseconds == 0) return 8;
  Append_le(b, static_cast<uint32_t>(v.nanoseconds), 4);
  return 12;
}

// --- Decoders --------------------------------------------------------------

void deserialize_to_VARCHAR(VARCHAR& s, std::string_view f) {
  s.Set_value_state();
  // The lone FF is the encoder's mark for an empty text. A field of zero length does not reach
  // this function through Deserialize_tuple_field, which turns it into NULL first.
  if (f.size() == 1 && static_cast<uint8_t>(f[0]) == 0xFF) {
    s.data_val.clear();
  } else {
    s.data_val.assign(f);
  }
  // This runs after both branches, so an empty fixed-length text is brought to its full width too.
  if (s.Data_fixlen_flag) mstr::Pad_or_truncate_to_precision(s.data_val, s.Data_precision);
}

void deserialize_to_SMALLINT(SMALLINT& s, std::string_view f) {
  s.Set_value_state();
  s.data_val = uncompress_int64(f);
}

void deserialize_to_INT(INT& s, std::string_view f) {
  s.Set_value_state();
  s.data_val = uncompress_int64(f);
}

void deserialize_to_BIGINT(BIGINT& s, std::string_view f) {
  s.Set_value_state();
  s.data_val = uncompress_int64(f);
}

void deserialize_to_NUMERIC(NUMERIC& s, std::string_view f) {
  s.Set_value_state();
  s.data_val = quad::Uncompress_bytes(f);
}

void deserialize_to_NUMERIC(MONEY& s, std::string_view f) {
  s.Set_value_state();
  s.data_val = quad::Uncompress_bytes(f);
}

void deserialize_to_FLOAT(FLOAT& s, std::string_view f) {
  // The length is tested before Load_le, which reads 8 bytes unchecked, and before the slot's
  // state is changed.
  if (f.size() < 8) Panic("impossible");
  s.Set_value_state();
  s.data_val = std::bit_cast<double>(Load_le(f, 8));
}

void deserialize_to_TIME(TIME& s, std::string_view f) {
  s.Set_value_state();
  const int64_t t = uncompress_int64(f);
  // The whole count goes in as nanoseconds and Carry splits it: 1500000000 becomes one second
  // after midnight of 1900-01-01 and 500000000 ns.
  s.data_val = Carry(mdat::TIME_1900_01_01.seconds, t);
}

void deserialize_to_DATETIME(DATETIME& s, std::string_view f) {
  const size_t n = f.size();
  if (n == 4) {
    s.Set_value_state();
    s.data_val = Midnight_of_day(static_cast<uint32_t>(Load_le(f, 4)));
    return;
  }
  if (n < 8) Panic("impossible");
  s.Set_value_state();
  const auto unix_s = static_cast<int64_t>(Load_le(f, 8));
  int64_t ns = 0;
  // The cast to int32_t makes a damaged count such as FFFFFFFF come out as -1; Carry then borrows
  // a second, so the nanoseconds end up in range even so.
  if (n == 12) ns = static_cast<int32_t>(static_cast<uint32_t>(Load_le(f.substr(8), 4)));
  s.data_val = Carry(Wrapping_add(unix_s, mdat::UNIX_EPOCH_SECONDS), ns);
}

// --- Records ---------------------------------------------------------------

namespace {

// Wraps a typed encoder so that all of them share one signature and fit in one table. S also picks
// the overload of append_serialized_NUMERIC, which exists for NUMERIC and for MONEY. The
// static_cast is unchecked: the slot must really be an S.
template <class S, size_t (*Encode)(std::string&, const S&)>
size_t Encode_as(std::string& b, const IDataslot& s) {
  return Encode(b, static_cast<const S&>(s));
}

// Resolves the datatype once per column, for Record_layout; Append_field makes the same choice
// anew for each field. A new datatype has to be added to both switches, and to Decode_field and
// Field_fault.
Record_layout::Field_encoder Encoder_for(Datatype_t t) {
  switch (t) {
    case quarn::VARBINARY: return Encode_as<VARBINARY, append_serialized_VARBINARY>;
    case quarn::VARCHAR: return Encode_as<VARCHAR, append_serialized_VARCHAR>;
    case quarn::BIT: return Encode_as<BIT, append_serialized_BIT>;
    case quarn::TINYINT: return Encode_as<TINYINT, append_serialized_TINYINT>;
    case quarn::SMALLINT: return Encode_as<SMALLINT, append_serialized_SMALLINT>;
    case quarn::INT: return Encode_as<INT, append_serialized_INT>;
    case quarn::BIGINT: return Encode_as<BIGINT, append_serialized_BIGINT>;
    case quarn::MONEY: return Encode_as<MONEY, append_serialized_NUMERIC>;
    case quarn::NUMERIC: return Encode_as<NUMERIC, append_serialized_NUMERIC>;
    case quarn::FLOAT: return Encode_as<FLOAT, append_serialized_FLOAT>;
    case quarn::DATE: return Encode_as<DATE, append_serialized_DATE>;
    case quarn::TIME: return Encode_as<TIME, append_serialized_TIME>;
    case quarn::DATETIME: return Encode_as<DATETIME, append_serialized_DATETIME>;
    default: Panic("unexpected datatype");
  }
}

size_t Append_field(std::string& b, const IDataslot& s) {
  switch (s.Datatype()) {
    case quarn::VARBINARY: return append_serialized_VARBINARY(b, static_cast<const VARBINARY&>(s));
    case quarn::VARCHAR: return append_serialized_VARCHAR(b, static_cast<const VARCHAR&>(s));
    case quarn::BIT: return append_serialized_BIT(b, static_cast<const BIT&>(s));
    case quarn::TINYINT: return append_serialized_TINYINT(b, static_cast<const TINYINT&>(s));
    case quarn::SMALLINT: return append_serialized_SMALLINT(b, static_cast<const SMALLINT&>(s));
    case quarn::INT: return append_serialized_INT(b, static_cast<const INT&>(s));
    case quarn::BIGINT: return append_serialized_BIGINT(b, static_cast<const BIGINT&>(s));
    case quarn::MONEY: return append_serialized_NUMERIC(b, static_cast<const MONEY&>(s));
    case quarn::NUMERIC: return append_serialized_NUMERIC(b, static_cast<const NUMERIC&>(s));
    case quarn::FLOAT: return append_serialized_FLOAT(b, static_cast<const FLOAT&>(s));
    case quarn::DATE: return append_serialized_DATE(b, static_cast<const DATE&>(s));
    case quarn::TIME: return append_serialized_TIME(b, static_cast<const TIME&>(s));
    case quarn::DATETIME: return append_serialized_DATETIME(b, static_cast<const DATETIME&>(s));
    default: Panic("unexpected datatype");
  }
}

// The slot's own datatype decides how the bytes are read. f must not be empty: several cases read
// f[0] or cut off the first byte without a test, relying on the caller to have handled NULL.
void Decode_field(IDataslot& slot, std::string_view f) {
  switch (slot.Datatype()) {
    case quarn::VARBINARY: {
      auto& s = static_cast<VARBINARY&>(slot);
      s.Set_value_state();
      s.data_val.assign(f.substr(1));
      return;
    }
    case quarn::VARCHAR: return deserialize_to_VARCHAR(static_cast<VARCHAR&>(slot), f);
    case quarn::BIT: {
      auto& s = static_cast<BIT&>(slot);
      s.Set_value_state();
      // Any nonzero byte reads as 1, so a BIT slot holds 0 or 1 whatever was stored.
      s.data_val = f[0] != 0 ? 1 : 0;
      return;
    }
    case quarn::TINYINT: {
      auto& s = static_cast<TINYINT&>(slot);
      s.Set_value_state();
      s.data_val = static_cast<uint8_t>(f[0]);
      return;
    }
    case quarn::SMALLINT: return deserialize_to_SMALLINT(static_cast<SMALLINT&>(slot), f);
    case quarn::INT: return deserialize_to_INT(static_cast<INT&>(slot), f);
    case quarn::BIGINT: return deserialize_to_BIGINT(static_cast<BIGINT&>(slot), f);
    case quarn::MONEY: return deserialize_to_NUMERIC(static_cast<MONEY&>(slot), f);
    case quarn::NUMERIC: return deserialize_to_NUMERIC(static_cast<NUMERIC&>(slot), f);
    case quarn::FLOAT: return deserialize_to_FLOAT(static_cast<FLOAT&>(slot), f);
    case quarn::DATE: {
      if (f.size() < 4) Panic("impossible");
      auto& s = static_cast<DATE&>(slot);
      s.Set_value_state();
      s.data_val = Midnight_of_day(static_cast<uint32_t>(Load_le(f, 4)));
      return;
    }
    case quarn::TIME: return deserialize_to_TIME(static_cast<TIME&>(slot), f);
    case quarn::DATETIME: return deserialize_to_DATETIME(static_cast<DATETIME&>(slot), f);
    default: Panic("unexpected datatype");
  }
}

}  // namespace

namespace {

// The record writer over any way of encoding field i.
template <class Encode_field>
quarn::Err Write_fields(std::string& buf, const quarn::Row& row, Encode_field&& encode) {
  // Offsets are positions within the record as well as within buf, so anything already in the
  // buffer would shift them all.
  Assert(buf.empty());
  const size_t n = row.size();
  // One 16-bit offset per field plus one for the end of the last. With two fields, 4 bytes long
  // and NULL, the header takes 6 bytes and holds 6, 10, 10.
  const size_t header = 2 * (n + 1);
  if (buf.capacity() < 8 * (n + 1)) buf.reserve(8 * (n + 1));
  // The header's space is taken first so that the encoders can append right behind it; its entries
  // are filled in as each field's start is settled.
  buf.resize(header);
  size_t offset = header;
  for (size_t i = 0; i < n; i++) {
    const IDataslot* s = row[i];
    Assert(s != nullptr);
    // The check follows every field, the first one included, so an offset
    // is stored only once it is known to lie within the limit (a header too
    // large for a page fails at field 0).
    const size_t start = offset;
    const size_t length = encode(i, *s);
    if (length == FIELD_REFUSED) [[unlikely]] {
      // On either error the partial record is discarded, so a caller gets a whole record or an
      // empty buffer, which it can pass in again.
      buf.clear();
      return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_INVALID_UTF8, quarn::ERROR_BATCH_ABORT,
                              std::string_view("\xFF"));
    }
    offset += length;
    if (offset > RECORD_MAX_BYTES) {
      buf.clear();
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TUPLE_TOO_LARGE, quarn::ERROR_BATCH_ABORT);
    }
    // buf.data() is fetched anew for each field because the encoder's append may have moved the
    // buffer.
    Put_u16le(buf.data() + 2 * i, start);
  }
  // The end offset gives the last field its length. For a row without fields it is the whole
  // record: 2 bytes holding the value 2.
  Put_u16le(buf.data() + 2 * n, offset);
  // Catches an encoder whose returned length differs from the bytes it appended; such a mismatch
  // would misplace every later field.
  Assert(offset == buf.size());
  return nullptr;
}

}  // namespace

quarn::Err Write_serialized_row(std::string& buf, const quarn::Row& row) {
  return Write_fields(buf, row, [&buf](size_t, const IDataslot& s) { return Append_field(buf, s); });
}

quarn::Err Write_serialized_row(std::string& buf, const quarn::Row& row, const Record_layout& layout) {
  Assert(row.size() == layout.Size());
  // The encoders were chosen from the layout, not from the slots, so each slot must have the
  // layout's type at its position. That is asserted in debug builds, since the casts behind the
  // encoders do not check it.
  return Write_fields(buf, row, [&buf, &layout](size_t i, const IDataslot& s) {
#ifndef NDEBUG
    Assert(s.Datatype() == layout.Type(i));
#endif
    return layout.Encoder(i)(buf, s);
  });
}

Record_layout::Record_layout(std::span<const Datatype_t> types) : types_(types.begin(), types.end()) {
  encoders_.reserve(types_.size());
  // encoders_ stays parallel to types_: entry i of both describes field i.
  for (Datatype_t t : types_) encoders_.push_back(Encoder_for(t));
}

Record_layout Record_layout::Of_leaf(const quarn::Tabledef& td) {
  std::vector<Datatype_t> types;
  types.reserve(td.Td_coldefs.size());
  for (const auto& cd : td.Td_coldefs) types.push_back(cd->Cd_datatype);
  return Record_layout(types);
}

// The field order must match New_node_row: the td.Td_nk columns, then one BIGINT. A key of two
// columns gives three fields.
Record_layout Record_layout::Of_node(const quarn::Tabledef& td) {
  std::vector<Datatype_t> types;
  types.reserve(td.Td_nk.size() + 1);
  for (const auto& cd : td.Td_nk) types.push_back(cd->Cd_datatype);
  types.push_back(quarn::BIGINT);
  return Record_layout(types);
}

// Takes the types from the slots themselves, so no entry may be null, unlike in rows built for
// reading some of the columns.
Record_layout Record_layout::Of_row(const quarn::Row& row) {
  std::vector<Datatype_t> types;
  types.reserve(row.size());
  for (const IDataslot* s : row) {
    Assert(s != nullptr);
    types.push_back(s->Datatype());
  }
  return Record_layout(types);
}

namespace {

// Why the field bytes (not empty) are no value of the type, or null.
const char* Field_fault(Datatype_t t, std::string_view f) {
  const size_t n = f.size();
  switch (t) {
    case quarn::VARBINARY:
    case quarn::VARCHAR: return nullptr;
    case quarn::BIT:
    case quarn::TINYINT: return n == 1 ? nullptr : "a one-byte field of another length";
    // A compressed integer may be shorter than its type but not longer, so an upper bound on the
    // length is the whole test.
    case quarn::SMALLINT: return n <= 2 ? nullptr : "a SMALLINT longer than 2 bytes";
    case quarn::INT: return n <= 4 ? nullptr : "an INT longer than 4 bytes";
    case quarn::BIGINT: return n <= 8 ? nullptr : "a BIGINT longer than 8 bytes";
    case quarn::MONEY:
    case quarn::NUMERIC: {
      const auto header = static_cast<uint8_t>(f[0]);
      // The high four bits hold run_len, the low four run_start. The run must lie within 16 bytes,
      // and the field is the header byte plus the 16 - run_len bytes outside it: a header of D0
      // means run_len 13, run_start 0 and a field of 4 bytes.
      const size_t run_len = header >> 4, run_start = header & 0x0F;
      if (run_start + run_len > 16 || n != 17 - run_len) return "a decimal whose stored form is not whole";
      return nullptr;
    }
    case quarn::FLOAT: return n == 8 ? nullptr : "a FLOAT that is not 8 bytes long";
    case quarn::DATE:
      if (n != 4) return "a DATE that is not 4 bytes long";
      return Load_le(f, 4) < DAY_NUMBER_END ? nullptr : "a DATE beyond the year 9999";
    case quarn::TIME: {
      // The largest count, 86399999999999, is below 2^47, so a signed value of 6 bytes holds every
      // time of day.
      if (n > 6) return "a TIME longer than 6 bytes";
      const int64_t t = uncompress_int64(f);
      return t >= 0 && t < mdat::SECONDS_PER_DAY * mdat::NANOS_PER_SECOND ? nullptr : "a TIME outside one day";
    }
    case quarn::DATETIME: {
      if (n == 4) return Load_le(f, 4) < DAY_NUMBER_END ? nullptr : "a DATETIME beyond the year 9999";
      if (n != 8 && n != 12) return "a DATETIME of neither 4, 8 nor 12 bytes";
      const auto s = static_cast<int64_t>(Load_le(f, 8));
      // Both limits are in seconds from 1970: the lower is midnight of 0001-01-01, the upper,
      // itself excluded, the midnight that follows 9999-12-31.
      if (s < -mdat::UNIX_EPOCH_SECONDS || s >= DAY_NUMBER_END * mdat::SECONDS_PER_DAY - mdat::UNIX_EPOCH_SECONDS)
        return "a DATETIME outside the years 1 to 9999";
      // Compared as unsigned, so a count with its top bit set is reported here, although
      // deserialize_to_DATETIME would read it as negative.
      if (n == 12 && Load_le(f.substr(8), 4) >= static_cast<uint64_t>(mdat::NANOS_PER_SECOND))
        return "a DATETIME with more than a second of nanoseconds";
      return nullptr;
    }
    default: Panic("unexpected datatype");
  }
}

uint16_t Load_u16(std::string_view r, size_t at) {
  // Each byte goes through uint8_t first: where char is signed, a byte such as 80 would otherwise
  // widen to a negative number and spoil the other half.
  return static_cast<uint16_t>(static_cast<uint8_t>(r[at]) | (static_cast<uint8_t>(r[at + 1]) << 8));
}

}  // namespace

// Describes the first fault found, or returns an empty string if there is none. It reports damage
// as text where the readers assert or panic, so it can be run on a record before they see it.
std::string Record_fault(std::string_view record, std::span<const Datatype_t> types) {
  const size_t n = types.size();
  const size_t header = 2 * (n + 1);
  // This must come first, because Load_u16 does not check its bounds and the offsets below are
  // read from the header.
  if (record.size() < header) return quarn::Sprintf("a record of %d bytes, too short for %d fields", record.size(), n);
  if (Load_u16(record, 0) != header)
    return quarn::Sprintf("a record whose header is %d bytes long, not %d", Load_u16(record, 0), header);
  size_t from = header;
  for (size_t i = 0; i < n; i++) {
    // Entry i + 1 of the header is the end of field i and the start of the next.
    const size_t to = Load_u16(record, 2 * i + 2);
    // Offsets may repeat but not go back; with from <= to <= record.size(), the substr below stays
    // inside the record.
    if (to < from || to > record.size())
      return quarn::Sprintf("field %d of a record of %d bytes ends at byte %d", i, record.size(), to);
    // An empty field is NULL, which suits each type, so there are no bytes to judge.
    if (to > from) {
      if (const char* why = Field_fault(types[i], record.substr(from, to - from)))
        return quarn::Sprintf("field %d is %s", i, why);
    }
    from = to;
  }
  // Bytes left over after the last field are a fault too: the final offset must equal the record's
  // size.
  if (from != record.size()) return quarn::Sprintf("a record of %d bytes whose fields end at byte %d", record.size(), from);
  return {};
}

void Deserialize_tuple_field(IDataslot& slot, std::string_view record, uint16_t i) {
  // Asserts offsets i and i+1 within the header, in order and inside the
  // record.
  const std::string_view f = quarn::Tuple_field_part(record, i);
  // The test for NULL is made here, once for all types, and it gives Decode_field the nonempty
  // field it needs.
  if (f.empty()) {
    slot.Set_to_NULL();
    return;
  }
  Decode_field(slot, f);
}

void Read_row_from_record(quarn::Row& row, const quarn::Tabledef& td, std::string_view record) {
  Assert(row.size() == td.Td_coldefs.size());
  Assert(record.size() >= 2);
  Assert(static_cast<size_t>(quarn::Tuple_field_count(record)) == row.size());
  for (size_t j = 0; j < row.size(); j++) {
    // A null entry marks a column the caller does not want; its field is skipped without being
    // decoded.
    if (row[j] != nullptr) Deserialize_tuple_field(*row[j], record, static_cast<uint16_t>(j));
  }
}

void Read_row_from_leaf_page(quarn::Row& row, const quarn::Tabledef& td, const Page_view& page, int64_t i) {
  Assert(page.Pg_type() == PAGE_TYPE_LEAF);
  Assert(i >= 0 && i < page.Pg_tuple_count());
  Read_row_from_record(row, td, page.Pg_tuple(i));
}

// --- Row reader ------------------------------------------------------------

namespace {

// The address of the slot's integer, so that a reader can store a value without a switch on the
// type. It stays usable only as long as the slot itself lives.
template <class S>
int64_t* Integer_value(quarn::IDataslot& s) {
  return &static_cast<S&>(s).data_val;
}

}  // namespace

// Settles once per row how each wanted field is to be read, so the work need not be repeated for
// each record. The entries point into the slots, so the slots must outlive the binding, and a row
// with other slots needs a new Bind.
void Row_reader::Bind(const quarn::Row& row, const quarn::Tabledef& td) {
  Assert(row.size() == td.Td_coldefs.size());
  fields_.clear();
  for (size_t j = 0; j < row.size(); j++) {
    IDataslot* s = row[j];
    if (s == nullptr) continue;
    // Starts out as the general way with no integer address; the switch below refines it for the
    // integer types and leaves the others to read_other.
    Field f{static_cast<uint16_t>(j), Way::OTHER, &Head(*s), nullptr, s};
    switch (s->Datatype()) {
      case quarn::BIT: f.way = Way::BIT, f.val = Integer_value<BIT>(*s); break;
      case quarn::TINYINT: f.way = Way::TINYINT, f.val = Integer_value<TINYINT>(*s); break;
      case quarn::SMALLINT: f.way = Way::INTEGER, f.val = Integer_value<SMALLINT>(*s); break;
      case quarn::INT: f.way = Way::INTEGER, f.val = Integer_value<INT>(*s); break;
      case quarn::BIGINT: f.way = Way::INTEGER, f.val = Integer_value<BIGINT>(*s); break;
      default: break;
    }
    fields_.push_back(f);
  }
  seen_ = row;
  header_bytes_ = 2 * (row.size() + 1);
  // True also when there are no fields at all, since all_of holds for an empty range.
  all_integer_ = std::all_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.way == Way::INTEGER; });
  bound_ = true;
}

// Goes straight to Decode_field, without the NULL test of Deserialize_tuple_field, so the caller
// must have dealt with an empty field.
void Row_reader::read_other(IDataslot& slot, std::string_view field) { Decode_field(slot, field); }

// --- Rows ------------------------------------------------------------------

namespace {

// The store owns the slot and the row gets a plain pointer, so the store must outlive each row
// built from it.
IDataslot* New_column_slot(Slot_store& store, quarn::Kind_t k, const quarn::Coldef& cd) {
  store.push_back(Dataslot_XXX_NULL_new(k, cd.Cd_datatype, cd.Cd_precision, cd.Cd_scale, cd.Cd_fixlen_flag));
  return store.back().get();
}

// Entry j of the index row: the base row's slot of index column j, if any.
void Fill_index_row(quarn::Row& index_row, const quarn::Tabledef& chosen, const quarn::Row& base_row) {
  for (size_t j = 0; j < chosen.Td_coldefs.size(); j++) {
    const size_t at = chosen.Td_coldefs[j]->Cd_base_seqno;
    Assert(at < base_row.size());
    index_row[j] = base_row[at];
  }
}

}  // namespace

// One slot per column, in column order. It also notes the positions of the rowid and identity
// columns; a position is left as Leaf_row_t initializes it when the table has no such column.
Leaf_row_t New_leaf_row(Slot_store& store, quarn::Kind_t k, const quarn::Tabledef& td) {
  Leaf_row_t out;
  out.row.reserve(td.Td_coldefs.size());
  for (size_t j = 0; j < td.Td_coldefs.size(); j++) {
    const quarn::Coldef& cd = *td.Td_coldefs[j];
    switch (cd.Cd_autonum) {
      case quarn::AUTONUM_NONE: break;
      case quarn::AUTONUM_ROWID: out.rowid_pos = static_cast<int>(j); break;
      case quarn::AUTONUM_IDENTITY: out.identity_pos = static_cast<int>(j); break;
      default: Panic("impossible");
    }
    out.row.push_back(New_column_slot(store, k, cd));
  }
  return out;
}

quarn::Row New_node_row(Slot_store& store, quarn::Kind_t k, const quarn::Tabledef& td) {
  quarn::Row row;
  row.reserve(td.Td_nk.size() + 1);
  for (const auto& cd : td.Td_nk) row.push_back(New_column_slot(store, k, *cd));
  store.push_back(Dataslot_XXX_NULL_new(k, quarn::BIGINT, 0, 0, false));
  row.push_back(store.back().get());
  return row;
}

// Creates slots for the key columns alone and leaves the other entries null, so that reading a
// record into the row decodes just the key.
quarn::Row New_leaf_row_for_nk_lookup(Slot_store& store, quarn::Kind_t k, const quarn::Tabledef& td) {
  quarn::Row row(td.Td_coldefs.size(), nullptr);
  const bool index = td.Td_type == quarn::TD_TYPE_INDEX_TABLE;
  for (size_t key = 0; key < td.Td_nk.size(); key++) {
    const quarn::Coldef& cd = *td.Td_nk[key];
    // In an index table the key columns come first, in key order; in a base table each sits at its
    // own column position. A base table of four columns keyed on column 2 gives {null, null, slot,
    // null}.
    const size_t at = index ? key : cd.Cd_base_seqno;
    Assert(at < row.size());
    row[at] = New_column_slot(store, k, cd);
  }
  return row;
}

std::pair<quarn::Row, bool> New_index_leaf_row_from_base_fields(Slot_store& store, quarn::Kind_t k,
                                                                const quarn::Tabledef& chosen,
                                                                const quarn::Tabledef& base,
                                                                quarn::Row& base_row) {
  // Reading the base table itself needs no second row: the result shares the slots of base_row and
  // is covering.
  if (chosen.Td_type == quarn::TD_TYPE_BASE_TABLE) {
    Assert(base_row.size() == chosen.Td_coldefs.size());
    return {base_row, true};
  }
  quarn::Row index_row(chosen.Td_coldefs.size(), nullptr);
  Fill_index_row(index_row, chosen, base_row);

  bool covering = true;
  for (const IDataslot* s : base_row) {
    if (s == nullptr) continue;
    bool found = false;
    // Slots are compared by address, not by value: a wanted column is covered when the index row
    // holds the very same slot. A base_row without wanted columns therefore counts as covering.
    for (const IDataslot* t : index_row) found |= t == s;
    if (!found) {
      covering = false;
      break;
    }
  }
  if (!covering) {
    for (const auto& cd : base.Td_nk) {
      const size_t at = cd->Cd_base_seqno;
      Assert(at < base_row.size());
      // Without cover, the base row must be fetched by its key, so the key columns get slots here
      // and base_row changes for the caller too. Slots already present are kept, since others may
      // point to them.
      if (base_row[at] == nullptr) base_row[at] = New_column_slot(store, k, *cd);
    }
    // Filled again so that the index row picks up the new key slots. With base columns a to d, key
    // a, index columns (c, a) and c and d wanted, the index row goes from {c, null} to {c, a}, and
    // reading the index then supplies the key.
    Fill_index_row(index_row, chosen, base_row);
  }
  return {std::move(index_row), covering};
}

}  // namespace data

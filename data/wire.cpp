// Wire forms of values and column descriptors; see wire.h for the forms.
#include "data/wire.h"

#include "mdat/mdat.h"
#include "quad/quad.h"
#include "quarn/panic.h"

namespace data {

using quarn::Assert;
using quarn::IDataslot;
using quarn::Panic;

Buffer_pool g_pool_for_append_msgp;

// Gives out the buffer returned last, or makes a new one. The inner block releases the lock before
// the new buffer is allocated, so other tasks do not wait for the allocator.
std::string Buffer_pool::Get() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      std::string b = std::move(free_.back());
      free_.pop_back();
      // Put stores a buffer with its old bytes still in it, so they are dropped here; without this
      // a caller would append behind stale data.
      b.clear();
      return b;
    }
  }
  std::string b;
  b.reserve(NEW_BUFFER_CAPACITY);
  return b;
}

// Takes the buffer as it is, contents included. The idle list grows by one with each call and has
// no upper limit.
void Buffer_pool::Put(std::string&& b) {
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(std::move(b));
}

size_t Buffer_pool::Idle_count() {
  std::lock_guard<std::mutex> lock(mu_);
  return free_.size();
}

namespace {

// Days 0 (0001-01-01) to 3652058 (9999-12-31).
constexpr int64_t DAY_NUMBER_END = 3652059;

// The day number of a date value, asserted within years 1 to 9999.
int64_t Day_number_of(const mdat::MyDatetime& v) {
  // The sign must be checked before the division: it truncates toward zero, so -1 second would
  // otherwise pass as day 0.
  Assert(v.seconds >= 0);
  const int64_t day = v.seconds / mdat::SECONDS_PER_DAY;
  // The bound is exclusive: day 3652058 passes, 3652059 fails. It also means callers can narrow
  // the day to 32 bits without loss.
  Assert(day < DAY_NUMBER_END);
  return day;
}

// True means that the nil is already appended and the caller must add nothing more. The error
// check comes first, so a slot with an error fails even when it is also flagged NULL.
template <class S>
bool Writes_nil(std::string& b, const S& s) {
  Assert(!s.data_error);
  if (!s.data_NULL_flag) return false;
  msgp::AppendNil(b);
  return true;
}

// The text is built on the stack: no lock and no allocation per value.
std::string& Append_decimal(std::string& b, const quad::MyQuad& q) {
  // The formatted length n bounds the view, so no terminator is needed. The array lives only until
  // the return, so nothing may keep a view of it.
  char text[quad::QUAD_TEXT_CAPACITY];
  const size_t n = quad::Format_text(q, text);
  return msgp::AppendStringFromBytes(b, std::string_view(text, n));
}

}  // namespace

// Does not look at the NULL flag, since a VOID is nil either way; only the error check remains.
std::string& append_msgp(std::string& b, const VOID& s) {
  Assert(!s.data_error);
  return msgp::AppendNil(b);
}

std::string& append_msgp(std::string& b, const BOOLEAN& s) {
  // Writes_nil appends as it tests, so exactly one of nil and the value reaches b. The other typed
  // overloads follow the same pattern.
  return Writes_nil(b, s) ? b : msgp::AppendBool(b, s.data_val);
}

std::string& append_msgp(std::string& b, const VARBINARY& s) {
  return Writes_nil(b, s) ? b : msgp::AppendBytes(b, s.data_val);
}

std::string& append_msgp(std::string& b, const VARCHAR& s) {
  return Writes_nil(b, s) ? b : msgp::AppendStringFromBytes(b, s.data_val);
}

std::string& append_msgp(std::string& b, const BIT& s) {
  return Writes_nil(b, s) ? b : msgp::AppendUint8(b, static_cast<uint8_t>(static_cast<uint64_t>(s.data_val) & 0xFF));
}

std::string& append_msgp(std::string& b, const TINYINT& s) {
  // Only the low eight bits are sent, with no range check: 200 goes out as 200, but 300 would go
  // out as 44.
  return Writes_nil(b, s) ? b : msgp::AppendUint8(b, static_cast<uint8_t>(static_cast<uint64_t>(s.data_val) & 0xFF));
}

std::string& append_msgp(std::string& b, const SMALLINT& s) {
  return Writes_nil(b, s) ? b : msgp::AppendInt64(b, s.data_val);
}

std::string& append_msgp(std::string& b, const INT& s) {
  return Writes_nil(b, s) ? b : msgp::AppendInt64(b, s.data_val);
}

std::string& append_msgp(std::string& b, const BIGINT& s) {
  return Writes_nil(b, s) ? b : msgp::AppendInt64(b, s.data_val);
}

std::string& append_msgp(std::string& b, const MONEY& s) {
  return Writes_nil(b, s) ? b : Append_decimal(b, s.data_val);
}

std::string& append_msgp(std::string& b, const NUMERIC& s) {
  return Writes_nil(b, s) ? b : Append_decimal(b, s.data_val);
}

std::string& append_msgp(std::string& b, const FLOAT& s) {
  return Writes_nil(b, s) ? b : msgp::AppendFloat64(b, s.data_val);
}

// The division in Day_number_of discards any time of day, so only whole days are sent: 0001-01-02
// is 1.
std::string& append_msgp(std::string& b, const DATE& s) {
  if (Writes_nil(b, s)) return b;
  return msgp::AppendUint32(b, static_cast<uint32_t>(Day_number_of(s.data_val)));
}

std::string& append_msgp(std::string& b, const TIME& s) {
  if (Writes_nil(b, s)) return b;
  // A time is held as a moment on 1900-01-01, so that day's start is taken off: 01:02:03 becomes
  // 3723. A value on another day fails the next check.
  const int64_t sec = s.data_val.seconds - mdat::TIME_1900_01_01.seconds;
  Assert(sec >= 0 && sec < mdat::SECONDS_PER_DAY);
  Assert(s.data_val.nanoseconds >= 0 && s.data_val.nanoseconds < mdat::NANOS_PER_SECOND);
  // The header count must match the number of appends that follow, or the reader would take the
  // next value as part of this one.
  msgp::AppendArrayHeader(b, 2);
  msgp::AppendUint32(b, static_cast<uint32_t>(sec));
  return msgp::AppendUint32(b, static_cast<uint32_t>(s.data_val.nanoseconds));
}

std::string& append_msgp(std::string& b, const DATETIME& s) {
  if (Writes_nil(b, s)) return b;
  const int64_t day = Day_number_of(s.data_val);
  Assert(s.data_val.nanoseconds >= 0 && s.data_val.nanoseconds < mdat::NANOS_PER_SECOND);
  msgp::AppendArrayHeader(b, 3);
  msgp::AppendUint32(b, static_cast<uint32_t>(day));
  // What remains after the whole days is the second of the day: 90061 seconds give day 1 and
  // second 3661, which is 01:01:01.
  msgp::AppendUint32(b, static_cast<uint32_t>(s.data_val.seconds - mdat::SECONDS_PER_DAY * day));
  return msgp::AppendUint32(b, static_cast<uint32_t>(s.data_val.nanoseconds));
}

// In each case the quarn name is the datatype code and the unqualified name is the slot class in
// this namespace. The cast is unchecked, so a slot's Datatype() must agree with its real class.
std::string& Append_dataslot_msgp(std::string& b, const IDataslot& s) {
  switch (s.Datatype()) {
    case quarn::VOID: return append_msgp(b, static_cast<const VOID&>(s));
    case quarn::BOOLEAN: return append_msgp(b, static_cast<const BOOLEAN&>(s));
    case quarn::VARBINARY: return append_msgp(b, static_cast<const VARBINARY&>(s));
    case quarn::VARCHAR: return append_msgp(b, static_cast<const VARCHAR&>(s));
    case quarn::BIT: return append_msgp(b, static_cast<const BIT&>(s));
    case quarn::TINYINT: return append_msgp(b, static_cast<const TINYINT&>(s));
    case quarn::SMALLINT: return append_msgp(b, static_cast<const SMALLINT&>(s));
    case quarn::INT: return append_msgp(b, static_cast<const INT&>(s));
    case quarn::BIGINT: return append_msgp(b, static_cast<const BIGINT&>(s));
    case quarn::MONEY: return append_msgp(b, static_cast<const MONEY&>(s));
    case quarn::NUMERIC: return append_msgp(b, static_cast<const NUMERIC&>(s));
    case quarn::FLOAT: return append_msgp(b, static_cast<const FLOAT&>(s));
    case quarn::DATE: return append_msgp(b, static_cast<const DATE&>(s));
    case quarn::TIME: return append_msgp(b, static_cast<const TIME&>(s));
    case quarn::DATETIME: return append_msgp(b, static_cast<const DATETIME&>(s));
    default: Panic("impossible");
  }
}

// Reads neither the value, the NULL flag nor the error state, so a NULL slot describes its type as
// well as any other.
std::string& Append_datatype_msgp(std::string& b, const IDataslot& s) {
  // Types without parameters still go out as an array of one, so a reader can expect an array
  // header and then a code for every type.
  auto plain = [&b](uint8_t code) -> std::string& {
    msgp::AppendArrayHeader(b, 1);
    return msgp::AppendUint8(b, code);
  };
  switch (s.Datatype()) {
    case quarn::VOID: return plain(1);
    case quarn::BOOLEAN: return plain(2);
    case quarn::VARBINARY: {
      const auto& v = static_cast<const VARBINARY&>(s);
      msgp::AppendArrayHeader(b, 2);
      msgp::AppendUint8(b, 4);
      return msgp::AppendUint16(b, v.Data_precision);
    }
    // The count of 3 covers the code, the length and the flag: a variable-length slot of precision
    // 20 gives [6, 20, false].
    case quarn::VARCHAR: {
      const auto& v = static_cast<const VARCHAR&>(s);
      msgp::AppendArrayHeader(b, 3);
      msgp::AppendUint8(b, 6);
      msgp::AppendUint16(b, v.Data_precision);
      return msgp::AppendBool(b, v.Data_fixlen_flag);
    }
    case quarn::BIT: return plain(9);
    case quarn::TINYINT: return plain(10);
    case quarn::SMALLINT: return plain(11);
    case quarn::INT: return plain(12);
    case quarn::BIGINT: return plain(13);
    case quarn::MONEY: {
      const auto& v = static_cast<const MONEY&>(s);
      msgp::AppendArrayHeader(b, 3);
      msgp::AppendUint8(b, 15);
      msgp::AppendUint16(b, v.Data_precision);
      return msgp::AppendUint16(b, v.Data_scale);
    }
    // Precision 12 with scale 2 gives [16, 12, 2].
    case quarn::NUMERIC: {
      const auto& v = static_cast<const NUMERIC&>(s);
      msgp::AppendArrayHeader(b, 3);
      msgp::AppendUint8(b, 16);
      msgp::AppendUint16(b, v.Data_precision);
      return msgp::AppendUint16(b, v.Data_scale);
    }
    case quarn::FLOAT: return plain(17);
    case quarn::DATE: return plain(19);
    case quarn::TIME: return plain(20);
    case quarn::DATETIME: return plain(21);
    default: Panic("impossible");
  }
}

namespace {

// Gives each typed overload the one signature that Value_encoder needs, so that they can sit in
// the same vector. The cast is valid only for slots of the datatype the encoder was chosen for.
template <class S>
std::string& Append_as(std::string& b, const IDataslot& s) {
  return append_msgp(b, static_cast<const S&>(s));
}

// Must cover the same datatypes as Append_dataslot_msgp; one added only there would still panic
// when a layout is built.
Wire_layout::Value_encoder Value_encoder_for(Datatype_t t) {
  switch (t) {
    case quarn::VOID: return Append_as<VOID>;
    case quarn::BOOLEAN: return Append_as<BOOLEAN>;
    case quarn::VARBINARY: return Append_as<VARBINARY>;
    case quarn::VARCHAR: return Append_as<VARCHAR>;
    case quarn::BIT: return Append_as<BIT>;
    case quarn::TINYINT: return Append_as<TINYINT>;
    case quarn::SMALLINT: return Append_as<SMALLINT>;
    case quarn::INT: return Append_as<INT>;
    case quarn::BIGINT: return Append_as<BIGINT>;
    case quarn::MONEY: return Append_as<MONEY>;
    case quarn::NUMERIC: return Append_as<NUMERIC>;
    case quarn::FLOAT: return Append_as<FLOAT>;
    case quarn::DATE: return Append_as<DATE>;
    case quarn::TIME: return Append_as<TIME>;
    case quarn::DATETIME: return Append_as<DATETIME>;
    default: Panic("impossible");
  }
}

}  // namespace

// Encoder i belongs to type i, and Append_values relies on this shared index.
Wire_layout::Wire_layout(std::span<const Datatype_t> types) : types_(types.begin(), types.end()) {
  encoders_.reserve(types_.size());
  for (Datatype_t t : types_) encoders_.push_back(Value_encoder_for(t));
}

// Only the datatypes are read, so the slots need not hold values yet, but none may be null.
Wire_layout Wire_layout::Of_row(const quarn::Row& row) {
  std::vector<Datatype_t> types;
  types.reserve(row.size());
  for (const IDataslot* s : row) {
    Assert(s != nullptr);
    types.push_back(s->Datatype());
  }
  return Wire_layout(types);
}

std::string& Wire_layout::Append_values(std::string& b, const quarn::Row& row) const {
  // A longer row would index past the encoders. This check stands outside the NDEBUG guard, unlike
  // the null and datatype checks below.
  Assert(row.size() == encoders_.size());
  for (size_t i = 0; i < row.size(); i++) {
#ifndef NDEBUG
    Assert(row[i] != nullptr && row[i]->Datatype() == types_[i]);
#endif
    encoders_[i](b, *row[i]);
  }
  return b;
}

// The array is built whole in the staging buffer before it is written. A row of INT 5 and a NULL
// becomes the bytes 92 05 C0; an empty row becomes an empty array.
void Wire_layout::Write_values(msgp::Writer& w, const quarn::Row& row) const {
  std::string& b = w.TruncatedStaging();
  msgp::AppendArrayHeader(b, static_cast<uint32_t>(row.size()));
  Append_values(b, row);
  // The buffer is moved from here, so b must not be read afterwards.
  w.SetStaging(std::move(b));
  w.WriteStaging();
}

// The value is encoded before WriteStaging is called, so a slot that panics writes no partial
// value.
void Write_dataslot_msgp(msgp::Writer& w, const IDataslot& s) {
  std::string& b = w.TruncatedStaging();
  Append_dataslot_msgp(b, s);
  w.SetStaging(std::move(b));
  w.WriteStaging();
}

void Write_datatype_msgp(msgp::Writer& w, const IDataslot& s) {
  std::string& b = w.TruncatedStaging();
  Append_datatype_msgp(b, s);
  w.SetStaging(std::move(b));
  w.WriteStaging();
}

}  // namespace data

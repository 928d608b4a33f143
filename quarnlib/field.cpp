// Received values; see field.h for the wire forms.
#include "quarnlib/field.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "quarn/utf8.h"

namespace quarnlib {

using platform::Perr;

namespace {

// Bytes grown into a buffer per read of a str or bin body.
constexpr size_t BODY_CHUNK = 64 * 1024;

// Takes the body in steps of at most BODY_CHUNK, so the buffer never runs more than one step ahead
// of the bytes received. A length of 150000 is read as 65536, 65536 and 18928 bytes; a length of 0
// leaves buf empty without a read.
Perr Read_body(msgp::Reader& r, std::string& buf, uint32_t n) {
  buf.clear();
  while (buf.size() < n) {
    const size_t old = buf.size();
    const size_t k = std::min<size_t>(BODY_CHUNK, n - old);
    buf.resize(old + k);
    auto [got, err] = r.ReadFull(buf.data() + old, k);
    if (err) {
      // The resize above has already counted the whole step, so the part that did not arrive is
      // cut off again.
      buf.resize(old + got);
      // The header has promised more bytes, so an end of stream here is always a cut value, even
      // when it falls exactly between two steps. Other errors pass unchanged.
      return err == platform::Perr_EOF() ? platform::Perr_unexpected_EOF() : err;
    }
  }
  return nullptr;
}

// True when the next value is nil, which has then been consumed.
std::pair<bool, Perr> Take_nil(msgp::Reader& r) {
  auto [t, err] = r.NextType();
  if (err) return {false, err};
  // Any other type stays in the reader for the caller's own typed read.
  if (t != msgp::TYPE_NIL) return {false, nullptr};
  return {true, r.ReadNil()};
}

// The longest int64_t text, that of the lowest value, has 20 characters, so the buffer suffices
// and the conversion's error code needs no look.
std::string Decimal(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Pads with zeros to at least width digits; the sign is not counted and a longer number is not
// cut. With width 4, 7 gives "0007", -5 gives "-0005" and 12345 stays "12345".
void Append_digits(std::string& out, int64_t v, int width) {
  char buf[24];
  // Negated as unsigned because the lowest int64_t has no positive counterpart; a signed negation
  // would overflow.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
  if (v < 0) out += '-';
  for (int pad = width - static_cast<int>(res.ptr - buf); pad > 0; pad--) out += '0';
  out.append(buf, res.ptr);
}

// The instant of a day number, a second of the day and nanoseconds, with
// whole seconds of the nanoseconds carried.  Every input is at most 32 bits,
// so nothing overflows.
mdat::MyDatetime Instant(int64_t base_seconds, int64_t seconds, int64_t nanos) {
  // The carry keeps the nanoseconds below one second: 4294967295, the largest a 32-bit item can
  // hold, adds 4 seconds and leaves 294967295.
  return {base_seconds + seconds + nanos / mdat::NANOS_PER_SECOND,
          static_cast<int32_t>(nanos % mdat::NANOS_PER_SECOND)};
}

// Reads the array header of a TIME or DATETIME and checks its count.
Perr Read_parts_header(msgp::Reader& r, uint32_t want, const char* type) {
  auto [n, err] = r.ReadArrayHeader();
  if (err) return err;
  // Checked before any item is read: with another count, the callers' fixed sequence of reads
  // would run into the next value or stop short of it.
  if (n != want) {
    return Protocol_error(std::string(type) + " value is an array of " + Decimal(n) + " items, " +
                          Decimal(want) + " expected");
  }
  return nullptr;
}

// A value longer than its column's declared length.
Perr Too_long(uint64_t n, const char* unit, const char* type, uint16_t precision) {
  return Protocol_error("a value of " + Decimal(static_cast<int64_t>(n)) + " " + unit + " received for a " + type +
                        "(" + Decimal(precision) + ") column");
}

// A descriptor that no server sends: "TYPE(P[,S]) column received".
Perr Beyond_limits(const char* type, uint16_t precision, int scale = -1) {
  // The default scale of -1 leaves the scale out, giving "VARCHAR(9000)" as against
  // "NUMERIC(40,2)"; a scale of 0 is still shown.
  std::string t = std::string(type) + "(" + Decimal(precision);
  if (scale >= 0) t += "," + Decimal(scale);
  return Protocol_error("a " + t + ") column received, beyond what a column of the dialect can be");
}

// The read_value skeleton of every type but VOID: nil makes the value NULL
// and clears it, anything else is read by `read`.
template <class F, class Clear>
Perr Read_nullable(IField& f, msgp::Reader& r, Clear&& clear, F&& read) {
  auto [is_nil, err] = Take_nil(r);
  if (err) return err;
  if (is_nil) {
    f.Is_Null = true;
    // The object is reused row after row, so the previous row's contents must go when a NULL
    // arrives.
    clear();
    return nullptr;
  }
  // Is_Null changes only after a complete read. The contents carry no such promise: a body that
  // fails halfway has already replaced the old bytes, so after a failure they mean nothing.
  if (Perr e = read()) return e;
  f.Is_Null = false;
  return nullptr;
}

}  // namespace

// Adds both the prefix and the final full stop, so callers pass a bare phrase without one.
Perr Protocol_error(std::string_view what) {
  return platform::Make_perr("Protocol error: " + std::string(what) + ".");
}

// Sets no limit on the announced length. Varbinary and Varchar have a declared length to enforce
// before the body is read, so they read the header themselves and call Read_body directly.
Perr Read_str_into(msgp::Reader& r, std::string& buf) {
  auto [n, err] = r.ReadStringHeader();
  if (err) return err;
  return Read_body(r, buf, n);
}

std::pair<std::string, Perr> Read_str(msgp::Reader& r) {
  std::string s;
  // The bytes of a partly read text are dropped here, whereas Read_str_into leaves them in the
  // caller's buffer.
  if (Perr e = Read_str_into(r, s)) return {std::string(), e};
  return {std::move(s), nullptr};
}

void Append_date_text(std::string& out, const mdat::MyDatetime& v) {
  const mdat::Ymd d = v.Date();
  Append_digits(out, d.year, 4);
  out += '-';
  Append_digits(out, d.month, 2);
  out += '-';
  Append_digits(out, d.day, 2);
}

// Leaves any fraction of a second out; callers that show one append it themselves.
void Append_clock_text(std::string& out, const mdat::MyDatetime& v) {
  const mdat::Hms c = v.Clock();
  Append_digits(out, c.hour, 2);
  out += ':';
  Append_digits(out, c.minute, 2);
  out += ':';
  Append_digits(out, c.second, 2);
}

// Lets to_chars find the shortest digits, then lays them out anew around the decimal exponent x.
// 1234.5 comes as "1.2345e+03", is split into digits "12345" and x = 3, and leaves as "1234.5".
std::string Float_text(double v) {
  char buf[64];
  // Shortest round trip, as d.ddde±x: digits and exponent taken apart.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  const size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf, nan
  std::string out;
  std::string_view mant = sci.substr(0, e);
  // The sign is written at once, so that digits holds digits alone and its size can be compared
  // with the exponent below.
  if (!mant.empty() && mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int x = 0;
  std::string_view exp = sci.substr(e + 1);
  // std::from_chars accepts a minus but no plus; with the plus left in, it would fail and x would
  // stay 0.
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), x);
  // The bounds in numbers: 0.0001 and 999999 are written plainly, 0.00001 becomes "1e-05" and
  // 1000000 becomes "1e+06".
  if (x < -4 || x >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += x < 0 ? '-' : '+';
    // The sign is already out, so the magnitude is passed; two digits are the minimum, and 1e100
    // keeps all three.
    Append_digits(out, x < 0 ? -x : x, 2);
  } else if (x < 0) {
    out += "0.";
    // The first digit stands at place -x after the point, so -x - 1 zeros precede it: 0.0025 has
    // digits "25" and x = -3, which gives two zeros.
    out.append(static_cast<size_t>(-x - 1), '0');
    out += digits;
  } else {
    const size_t int_digits = static_cast<size_t>(x) + 1;
    // Shortest digits drop trailing zeros, which a whole number needs back: 1500 has digits "15"
    // and x = 3, so int_digits is 4 and two zeros follow. Zero itself has digits "0" and x = 0 and
    // gives "0".
    if (digits.size() <= int_digits) {
      out += digits;
      out.append(int_digits - digits.size(), '0');
    } else {
      out.append(digits, 0, int_digits);
      out += '.';
      // With a std::string as first argument, the number is a start position, not a count: this
      // appends everything from int_digits on.
      out.append(digits, int_digits);
    }
  }
  return out;
}

// ---- Void ----

std::string Void::String() const { return NULL_TEXT; }

// Does not use Read_nullable, since nil is the only form a VOID has and anything else is a
// failure.
Perr Void::read_value(msgp::Reader& r) {
  auto [t, err] = r.NextType();
  if (err) return err;
  if (t != msgp::TYPE_NIL) return Protocol_error("VOID value is not nil");
  if (Perr e = r.ReadNil()) return e;
  Is_Null = true;
  return nullptr;
}

// ---- Boolean, integers, Float ----

std::string Boolean::String() const { return Is_Null ? NULL_TEXT : Val ? "true" : "false"; }

Perr Boolean::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val = false; }, [&]() -> Perr {
    auto [v, e] = r.ReadBool();
    if (!e) Val = v;
    return e;
  });
}

std::string Bit::String() const { return Is_Null ? NULL_TEXT : Val ? "1" : "0"; }

Perr Bit::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val = 0; }, [&]() -> Perr {
    auto [v, e] = r.ReadUint8();
    if (e) return e;
    // The wire carries a BIT as an unsigned integer, so 2 to 255 can be read and must be refused
    // here; Val then keeps its former content.
    if (v > 1) return Protocol_error("BIT value " + Decimal(v) + " received");
    Val = v;
    return nullptr;
  });
}

// Defines String and read_value for one integer type. READ must deliver the very type of Val, or
// the assignment could narrow without notice. Decimal takes an int64_t, so the 8-bit Val of
// Tinyint prints as a number and not as a character.
#define QUARNLIB_INTEGER_FIELD(TYPE, READ)                                    \
  std::string TYPE::String() const { return Is_Null ? NULL_TEXT : Decimal(Val); } \
  Perr TYPE::read_value(msgp::Reader& r) {                                    \
    return Read_nullable(*this, r, [this] { Val = 0; }, [&]() -> Perr {       \
      auto [v, e] = r.READ();                                                 \
      if (!e) Val = v;                                                        \
      return e;                                                               \
    });                                                                       \
  }

QUARNLIB_INTEGER_FIELD(Tinyint, ReadUint8)
QUARNLIB_INTEGER_FIELD(Smallint, ReadInt16)
QUARNLIB_INTEGER_FIELD(Int, ReadInt32)
QUARNLIB_INTEGER_FIELD(Bigint, ReadInt64)
#undef QUARNLIB_INTEGER_FIELD

std::string Float::String() const { return Is_Null ? NULL_TEXT : Float_text(Val); }

Perr Float::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val = 0; }, [&]() -> Perr {
    auto [v, e] = r.ReadFloat64();
    if (!e) Val = v;
    return e;
  });
}

// ---- byte values ----

std::string Varbinary::String() const {
  if (Is_Null) return NULL_TEXT;
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + 2 * Val.size());
  // The unsigned char matters: where plain char is signed, a byte of 0x80 or more would shift to a
  // negative index. Bytes 0a ff give "0x0aff", and an empty value that is not NULL gives "0x".
  for (unsigned char c : Val) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

Perr Varbinary::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val.clear(); }, [&]() -> Perr {
    auto [n, err] = r.ReadBytesHeader();
    if (err) return err;
    // Compared before Read_body, so a refused value leaves Val untouched and its body unread.
    if (n > Precision) return Too_long(n, "bytes", "VARBINARY", Precision);
    return Read_body(r, Val, n);
  });
}

std::string Varchar::String() const {
  if (Is_Null) return NULL_TEXT;
  std::string out = Val;
  out.append(Blanks, ' ');
  return out;
}

Perr Varchar::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val.clear(); Blanks = 0; }, [&]() -> Perr {
    const char* type = Fixlen ? "CHAR" : "VARCHAR";
    auto [n, err] = r.ReadStringHeader();
    if (err) return err;
    // No character takes more than 4 bytes.
    if (n > 4 * uint32_t{Precision}) return Too_long(n, "bytes", type, Precision);
    if (Perr e = Read_body(r, Val, n)) return e;
    // Characters can be counted only once the body is here, so this is the second, exact check.
    // For a VARCHAR(10), 41 bytes fail on the header alone, while 30 ASCII bytes pass it and are
    // refused here as 30 characters.
    const size_t chars = quarn::Utf8_count(Val);
    if (chars > Precision) return Too_long(chars, "characters", type, Precision);
    // The check above keeps the difference from going below zero. "ab" in a CHAR(5) gives 3
    // blanks.
    Blanks = Fixlen ? static_cast<uint16_t>(Precision - chars) : 0;
    return nullptr;
  });
}

std::string Money::String() const { return Is_Null ? NULL_TEXT : Val; }

Perr Money::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val.clear(); }, [&] { return Read_str_into(r, Val); });
}

std::string Numeric::String() const { return Is_Null ? NULL_TEXT : Val; }

Perr Numeric::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val.clear(); }, [&] { return Read_str_into(r, Val); });
}

// ---- points in time ----

std::string Date::String() const {
  if (Is_Null) return NULL_TEXT;
  std::string out;
  Append_date_text(out, Val);
  return out;
}

Perr Date::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val = mdat::TIME_LOWEST; }, [&]() -> Perr {
    auto [days, e] = r.ReadUint32();
    if (e) return e;
    // Widened before the multiplication: the largest day number times the seconds of a day is
    // about 3.7e14, far beyond 32 bits.
    Val = Instant(int64_t{days} * mdat::SECONDS_PER_DAY, 0, 0);
    return nullptr;
  });
}

namespace {
void Append_time_of_day(std::string& out, const mdat::MyDatetime& v) {
  Append_clock_text(out, v);
  // A zero fraction is left out; any other shows all nine digits. The zero padding carries the
  // value: 5000 nanoseconds must read ".000005000", not ".5000".
  if (v.nanoseconds != 0) {
    out += '.';
    Append_digits(out, v.nanoseconds, 9);
  }
}
}  // namespace

std::string Time::String() const {
  if (Is_Null) return NULL_TEXT;
  std::string out;
  Append_time_of_day(out, Val);
  return out;
}

Perr Time::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val = mdat::TIME_LOWEST; }, [&]() -> Perr {
    if (Perr e = Read_parts_header(r, 2, "TIME")) return e;
    auto [sec, e1] = r.ReadUint32();
    if (e1) return e1;
    auto [ns, e2] = r.ReadUint32();
    if (e2) return e2;
    // The second of the day is counted from midnight of 1900-01-01, so 3661 shows as 01:01:01.
    Val = Instant(mdat::TIME_1900_01_01.seconds, sec, ns);
    return nullptr;
  });
}

std::string Datetime::String() const {
  if (Is_Null) return NULL_TEXT;
  std::string out;
  Append_date_text(out, Val);
  out += ' ';
  Append_time_of_day(out, Val);
  return out;
}

Perr Datetime::read_value(msgp::Reader& r) {
  return Read_nullable(*this, r, [this] { Val = mdat::TIME_LOWEST; }, [&]() -> Perr {
    if (Perr e = Read_parts_header(r, 3, "DATETIME")) return e;
    auto [days, e1] = r.ReadUint32();
    if (e1) return e1;
    auto [sec, e2] = r.ReadUint32();
    if (e2) return e2;
    auto [ns, e3] = r.ReadUint32();
    if (e3) return e3;
    // Day 1, second 3600 and 1500000000 nanoseconds make 86400 + 3600 + 1 = 90001 seconds and
    // 500000000 nanoseconds, shown as "0001-01-02 01:00:01.500000000".
    Val = Instant(int64_t{days} * mdat::SECONDS_PER_DAY, sec, ns);
    return nullptr;
  });
}

// ---- descriptors ----

std::pair<std::unique_ptr<IField>, Perr> new_field(msgp::Reader& r) {
  // The item count can be judged only once the code is known, so it is kept in k until then.
  auto [k, err] = r.ReadArrayHeader();
  if (err) return {nullptr, err};
  auto [code, err2] = r.ReadUint8();
  if (err2) return {nullptr, err2};
  // The expected count includes the code itself: 1 for a bare code, 2 with a length, 3 with a
  // length and a CHAR flag or with a precision and a scale.
  uint32_t want;
  switch (code) {
    case DTYPE_VOID: case DTYPE_BOOLEAN: case DTYPE_BIT: case DTYPE_TINYINT:
    case DTYPE_SMALLINT: case DTYPE_INT: case DTYPE_BIGINT: case DTYPE_FLOAT:
    case DTYPE_DATE: case DTYPE_TIME: case DTYPE_DATETIME:
      want = 1;
      break;
    case DTYPE_VARBINARY:
      want = 2;
      break;
    case DTYPE_VARCHAR: case DTYPE_MONEY: case DTYPE_NUMERIC:
      want = 3;
      break;
    default:
      return {nullptr, platform::Make_perr("Unknown datatype received")};
  }
  // Must come before the remaining items are read; in a descriptor that is too short, those reads
  // would consume the start of the next one.
  if (k != want) {
    return {nullptr, Protocol_error("datatype descriptor of code " + Decimal(code) + " has " +
                                    Decimal(k) + " items, " + Decimal(want) + " expected")};
  }
  // The types without parameters are finished here; VARBINARY, VARCHAR, MONEY and NUMERIC fall
  // through to the reads below.
  switch (code) {
    case DTYPE_VOID: return {std::make_unique<Void>(), nullptr};
    case DTYPE_BOOLEAN: return {std::make_unique<Boolean>(), nullptr};
    case DTYPE_BIT: return {std::make_unique<Bit>(), nullptr};
    case DTYPE_TINYINT: return {std::make_unique<Tinyint>(), nullptr};
    case DTYPE_SMALLINT: return {std::make_unique<Smallint>(), nullptr};
    case DTYPE_INT: return {std::make_unique<Int>(), nullptr};
    case DTYPE_BIGINT: return {std::make_unique<Bigint>(), nullptr};
    case DTYPE_FLOAT: return {std::make_unique<Float>(), nullptr};
    case DTYPE_DATE: return {std::make_unique<Date>(), nullptr};
    case DTYPE_TIME: return {std::make_unique<Time>(), nullptr};
    case DTYPE_DATETIME: return {std::make_unique<Datetime>(), nullptr};
    default: break;
  }
  auto [precision, e3] = r.ReadUint16();
  if (e3) return {nullptr, e3};
  if (code == DTYPE_VARBINARY) {
    if (precision > MAX_TEXT_LENGTH) return {nullptr, Beyond_limits("VARBINARY", precision)};
    return {std::make_unique<Varbinary>(precision), nullptr};
  }
  if (code == DTYPE_VARCHAR) {
    auto [fixlen, e4] = r.ReadBool();
    if (e4) return {nullptr, e4};
    // The flag has to be read first, as it selects the limit: a VARCHAR of 8002 is accepted, a
    // CHAR of 8001 is not.
    if (precision > (fixlen ? MAX_TEXT_LENGTH : MAX_VARCHAR_RESULT_LENGTH))
      return {nullptr, Beyond_limits(fixlen ? "CHAR" : "VARCHAR", precision)};
    return {std::make_unique<Varchar>(precision, fixlen), nullptr};
  }
  // Only MONEY and NUMERIC get this far, and both carry a scale as their third item.
  auto [scale, e4] = r.ReadUint16();
  if (e4) return {nullptr, e4};
  if (code == DTYPE_MONEY) {
    if (precision != MONEY_PRECISION || scale != MONEY_SCALE) {
      return {nullptr, Beyond_limits("MONEY", precision, scale)};
    }
    return {std::make_unique<Money>(precision, scale), nullptr};
  }
  // A scale equal to the precision is allowed, so NUMERIC(34,34) passes while NUMERIC(10,11) and
  // NUMERIC(35,0) are refused.
  if (precision > MAX_NUMERIC_PRECISION || scale > precision) {
    return {nullptr, Beyond_limits("NUMERIC", precision, scale)};
  }
  return {std::make_unique<Numeric>(precision, scale), nullptr};
}

}  // namespace quarnlib

// Reader: prefix dispatch, range checks and error texts; see reader.h.
#include "msgp/reader.h"

#include <bit>
#include <charconv>

namespace msgp {

using platform::Perr;

namespace {

// "msgp <words>: bad prefix byte <eight bits, highest first>".
Perr error_bad_prefix(std::string_view words, uint8_t prefix) {
  std::string t = "msgp ";
  t += words;
  t += ": bad prefix byte ";
  // Leading zeros are kept, so there are eight digits for any prefix: 0xc1 gives 11000001.
  for (int bit = 7; bit >= 0; bit--) t += ((prefix >> bit) & 1) ? '1' : '0';
  return platform::Make_perr(std::move(t));
}

template <class T>
std::string Decimal(T v) {
  // The longest 64-bit values take 20 characters, sign included. to_chars writes no terminator, so
  // the end of the text is r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <class T>
Perr error_overflow(std::string_view op, T v) {
  std::string t = "msgp: ";
  t += op;
  t += " overflow, read ";
  t += Decimal(v);
  return platform::Make_perr(std::move(t));
}

Perr error_too_long(std::string_view words, uint32_t n, uint32_t max_len) {
  std::string t = "msgp ";
  t += words;
  t += ": length ";
  t += Decimal(n);
  t += " above limit ";
  t += Decimal(max_len);
  return platform::Make_perr(std::move(t));
}

// Past the first byte of a value, the end of the stream is a cut value.
inline Perr Inside_value(Perr e) {
  // Only the clean end is replaced; null and other errors pass through, so a call can be wrapped
  // without testing its result first.
  return e == platform::Perr_EOF() ? platform::Perr_unexpected_EOF() : e;
}

// char may be signed. Without the cast a byte such as 0xff would widen to -1 and spoil the bits it
// is combined with.
inline uint8_t Byte(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

// Reads a value of the unsigned family and checks that it fits T.
template <class T>
std::pair<T, Perr> Narrow_uint(std::pair<uint64_t, Perr> r, std::string_view op) {
  if (r.second) return {0, r.second};
  // ~T{0} is computed as int for the narrow types, hence the cast back to T: for uint8_t it yields
  // 255, so 255 passes and 256 is an overflow. The comparison is made in 64 bits, before anything
  // is cut off.
  if (r.first > static_cast<uint64_t>(static_cast<T>(~T{0}))) return {0, error_overflow(op, r.first)};
  return {static_cast<T>(r.first), nullptr};
}

template <class T>
std::pair<T, Perr> Narrow_int(std::pair<int64_t, Perr> r, std::string_view op, int64_t lo,
                              int64_t hi) {
  if (r.second) return {0, r.second};
  // Checked on the 64-bit value, because the cast below would wrap silently: 200 read as int8_t
  // would become -56.
  if (r.first < lo || r.first > hi) return {0, error_overflow(op, r.first)};
  return {static_cast<T>(r.first), nullptr};
}

}  // namespace

// The source is held by reference inside br and must outlive the Reader. The reserve lets prefixes
// and fixed-size numbers pass through scratch without allocating.
Reader::Reader(platform::Byte_source& source) : br(source) {
  scratch.reserve(SCRATCH_INITIAL_CAPACITY);
}

// ---- internal steps ----

std::pair<uint8_t, Perr> Reader::peek_byte() { return br.Peek_byte(); }

// Overwrites scratch, so whatever the caller still needs from it, such as the prefix, must have
// been copied out before.
Perr Reader::read_N(size_t n) { return Inside_value(ReadNBytes(scratch, n)); }

std::pair<uint8_t, Perr> Reader::read_prefix() {
  // Calls ReadNBytes directly and not read_N, which would turn a clean end between two values into
  // an unexpected one.
  if (Perr e = ReadNBytes(scratch, 1)) return {0, e};
  return {Byte(scratch, 0), nullptr};
}

std::pair<uint8_t, Perr> Reader::read_raw_uint8() {
  if (Perr e = read_N(1)) return {0, e};
  return {Byte(scratch, 0), nullptr};
}

std::pair<uint16_t, Perr> Reader::read_raw_uint16() {
  if (Perr e = read_N(2)) return {0, e};
  // Big-endian, first byte highest: 01 00 gives 256. The shift binds tighter than the or.
  return {static_cast<uint16_t>(Byte(scratch, 0) << 8 | Byte(scratch, 1)), nullptr};
}

std::pair<uint32_t, Perr> Reader::read_raw_uint32() {
  if (Perr e = read_N(4)) return {0, e};
  uint32_t v = 0;
  // Each step moves the earlier bytes up by eight bits, so the first byte read ends up on top: 00
  // 01 00 00 gives 65536.
  for (size_t i = 0; i < 4; i++) v = v << 8 | Byte(scratch, i);
  return {v, nullptr};
}

std::pair<uint64_t, Perr> Reader::read_raw_uint64() {
  if (Perr e = read_N(8)) return {0, e};
  uint64_t v = 0;
  for (size_t i = 0; i < 8; i++) v = v << 8 | Byte(scratch, i);
  return {v, nullptr};
}

// Two's complement: the unsigned-to-signed conversions are modular.
std::pair<int8_t, Perr> Reader::read_raw_int8() {
  // On failure u is 0 and the error travels along with it, so no separate test is needed here or
  // in the wider versions below.
  auto [u, e] = read_raw_uint8();
  return {static_cast<int8_t>(u), e};
}

std::pair<int16_t, Perr> Reader::read_raw_int16() {
  auto [u, e] = read_raw_uint16();
  return {static_cast<int16_t>(u), e};
}

std::pair<int32_t, Perr> Reader::read_raw_int32() {
  auto [u, e] = read_raw_uint32();
  return {static_cast<int32_t>(u), e};
}

std::pair<int64_t, Perr> Reader::read_raw_int64() {
  auto [u, e] = read_raw_uint64();
  return {static_cast<int64_t>(u), e};
}

// The header has already been consumed, so an end of stream here is a cut value even if no body
// byte arrived. A length of 0 succeeds without touching the stream.
Perr Reader::read_body(std::string& buf, uint32_t n) { return Inside_value(ReadNBytes(buf, n)); }

// ---- looking ahead ----

std::pair<Type, Perr> Reader::NextType() {
  auto [b, err] = peek_byte();
  if (err) return {TYPE_INVALID, err};
  // Both fixint ranges count as signed, so a small number written by an unsigned encoder is also
  // reported as TYPE_INT, not TYPE_UINT.
  if (b <= 0x7f || b >= 0xe0) return {TYPE_INT, nullptr};
  // The fix forms keep a length or count in their low bits, so only the high bits are compared:
  // 0xa5 & 0xe0 is 0xa0, a str of five bytes.
  if ((b & 0xe0) == 0xa0) return {TYPE_STR, nullptr};
  if ((b & 0xf0) == 0x90) return {TYPE_ARRAY, nullptr};
  if ((b & 0xf0) == 0x80) return {TYPE_MAP, nullptr};
  switch (b) {
    case 0xc4: case 0xc5: case 0xc6: return {TYPE_BIN, nullptr};
    case 0xd9: case 0xda: case 0xdb: return {TYPE_STR, nullptr};
    case 0xc0: return {TYPE_NIL, nullptr};
    case 0xc2: case 0xc3: return {TYPE_BOOL, nullptr};
    case 0xcc: case 0xcd: case 0xce: case 0xcf: return {TYPE_UINT, nullptr};
    case 0xd0: case 0xd1: case 0xd2: case 0xd3: return {TYPE_INT, nullptr};
    case 0xca: return {TYPE_FLOAT32, nullptr};
    case 0xcb: return {TYPE_FLOAT64, nullptr};
    case 0xdc: case 0xdd: return {TYPE_ARRAY, nullptr};
    case 0xde: case 0xdf: return {TYPE_MAP, nullptr};
    // A prefix outside the subset is no stream error: the error is null and the type alone tells
    // the caller.
    default: return {TYPE_INVALID, nullptr};
  }
}

// ---- scalars ----

Perr Reader::ReadNil() {
  auto [p, err] = read_prefix();
  if (err) return err;
  if (p != 0xc0) return error_bad_prefix("read nil", p);
  return nullptr;
}

std::pair<bool, Perr> Reader::ReadBool() {
  auto [p, err] = read_prefix();
  if (err) return {false, err};
  if (p == 0xc2) return {false, nullptr};
  if (p == 0xc3) return {true, nullptr};
  return {false, error_bad_prefix("read bool", p)};
}

std::pair<uint64_t, Perr> Reader::ReadUint64() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  // A positive fixint is its own value, with no payload to read.
  if (p <= 0x7f) return {p, nullptr};
  switch (p) {
    // The narrower pairs widen to 64 bits on return, error included.
    case 0xcc: return read_raw_uint8();
    case 0xcd: return read_raw_uint16();
    case 0xce: return read_raw_uint32();
    case 0xcf: return read_raw_uint64();
    default: return {0, error_bad_prefix("read uint", p)};
  }
}

// The value is read at full width first, so any unsigned form is accepted if the number fits: cd
// 00 05 gives 5 here, while cd 01 00 is 256 and overflows.
std::pair<uint8_t, Perr> Reader::ReadUint8() { return Narrow_uint<uint8_t>(ReadUint64(), "ReadUint8"); }
std::pair<uint16_t, Perr> Reader::ReadUint16() {
  return Narrow_uint<uint16_t>(ReadUint64(), "ReadUint16");
}
std::pair<uint32_t, Perr> Reader::ReadUint32() {
  return Narrow_uint<uint32_t>(ReadUint64(), "ReadUint32");
}

std::pair<int64_t, Perr> Reader::ReadInt64() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  if (p <= 0x7f) return {p, nullptr};
  // Through int8_t the byte becomes negative before it widens: 0xff gives -1 and 0xe0 gives -32.
  if (p >= 0xe0) return {static_cast<int8_t>(p), nullptr};  // negative fixint
  switch (p) {
    // The signed raw reads matter here, since widening then extends the sign: d0 80 gives -128,
    // where an unsigned read would give 128.
    case 0xd0: return read_raw_int8();
    case 0xd1: return read_raw_int16();
    case 0xd2: return read_raw_int32();
    case 0xd3: return read_raw_int64();
    default: return {0, error_bad_prefix("read int", p)};
  }
}

std::pair<int8_t, Perr> Reader::ReadInt8() {
  return Narrow_int<int8_t>(ReadInt64(), "ReadInt8", INT8_MIN, INT8_MAX);
}
std::pair<int16_t, Perr> Reader::ReadInt16() {
  return Narrow_int<int16_t>(ReadInt64(), "ReadInt16", INT16_MIN, INT16_MAX);
}
std::pair<int32_t, Perr> Reader::ReadInt32() {
  return Narrow_int<int32_t>(ReadInt64(), "ReadInt32", INT32_MIN, INT32_MAX);
}

std::pair<float, Perr> Reader::ReadFloat32() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  if (p != 0xca) return {0, error_bad_prefix("read float32", p)};
  auto [u, e] = read_raw_uint32();
  if (e) return {0, e};
  // Reinterprets the bits with no numeric conversion: 3f 80 00 00 becomes 1.0.
  return {std::bit_cast<float>(u), nullptr};
}

std::pair<double, Perr> Reader::ReadFloat64() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  if (p != 0xcb) return {0, error_bad_prefix("read float64", p)};
  auto [u, e] = read_raw_uint64();
  if (e) return {0, e};
  return {std::bit_cast<double>(u), nullptr};
}

// ---- headers ----

std::pair<uint32_t, Perr> Reader::ReadStringHeader() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  // The low five bits are the length, 0 to 31, so no further byte is read.
  if ((p & 0xe0) == 0xa0) return {p & 0x1fu, nullptr};
  switch (p) {
    case 0xd9: return read_raw_uint8();
    case 0xda: return read_raw_uint16();
    case 0xdb: return read_raw_uint32();
    default: return {0, error_bad_prefix("read string", p)};
  }
}

std::pair<uint32_t, Perr> Reader::ReadBytesHeader() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  // bin has no fix form, so even an empty byte string carries a length byte after its prefix.
  switch (p) {
    case 0xc4: return read_raw_uint8();
    case 0xc5: return read_raw_uint16();
    case 0xc6: return read_raw_uint32();
    default: return {0, error_bad_prefix("read bin", p)};
  }
}

std::pair<uint32_t, Perr> Reader::ReadArrayHeader() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  // The low four bits are the count, 0 to 15: 0x93 announces three elements.
  if ((p & 0xf0) == 0x90) return {p & 0x0fu, nullptr};
  switch (p) {
    case 0xdc: return read_raw_uint16();
    case 0xdd: return read_raw_uint32();
    default: return {0, error_bad_prefix("read array", p)};
  }
}

std::pair<uint32_t, Perr> Reader::ReadMapHeader() {
  auto [p, err] = read_prefix();
  if (err) return {0, err};
  // The count is of key/value pairs, so 0x82 is followed by four values.
  if ((p & 0xf0) == 0x80) return {p & 0x0fu, nullptr};
  switch (p) {
    case 0xde: return read_raw_uint16();
    case 0xdf: return read_raw_uint32();
    default: return {0, error_bad_prefix("read map", p)};
  }
}

// ---- texts and byte strings ----

std::pair<std::string, Perr> Reader::ReadString(uint32_t max_len) {
  auto [n, err] = ReadStringHeader();
  if (err) return {std::string(), err};
  // Must come before read_body, which sizes its buffer to n before a single body byte has arrived.
  if (n > max_len) return {std::string(), error_too_long("read string", n, max_len)};
  // The old content is of no use, and dropping it spares copying it if scratch has to grow.
  scratch.clear();
  if (Perr e = read_body(scratch, n)) return {std::string(), e};
  // A copy, not a move: moving would give away the storage that scratch keeps for later reads.
  return {std::string(scratch), nullptr};
}

Perr Reader::ReadStringAsBytes(std::string& buf, uint32_t max_len) {
  auto [n, err] = ReadStringHeader();
  if (err) {
    buf.clear();
    return err;
  }
  if (n > max_len) {
    buf.clear();
    return error_too_long("read string", n, max_len);
  }
  // No clearing on this path: ReadNBytes resizes buf itself and handles a failed read.
  return read_body(buf, n);
}

Perr Reader::ReadBytes(std::string& buf, uint32_t max_len) {
  auto [n, err] = ReadBytesHeader();
  if (err) {
    buf.clear();
    return err;
  }
  if (n > max_len) {
    buf.clear();
    return error_too_long("read bin", n, max_len);
  }
  return read_body(buf, n);
}

// ---- raw bytes ----

Perr Reader::ReadNBytes(std::string& buf, size_t n) {
  if (n == 0) {
    buf.clear();
    return nullptr;
  }
  // The bytes beyond n (when buf is longer) stay until the read succeeds,
  // so a failed read leaves buf as long as it came.
  size_t old_len = buf.size();
  // Read_full writes through data(), so the string must already be n bytes long; reserved capacity
  // alone would not do.
  if (old_len < n) buf.resize(n);
  auto [got, err] = br.Read_full(reinterpret_cast<uint8_t*>(buf.data()), n);
  if (err) {
    // Takes back the growth only. Bytes that arrived before the failure may already have
    // overwritten the start of buf.
    if (old_len < n) buf.resize(old_len);
    return err;
  }
  // Cuts a buffer that came in longer: with 10 bytes in buf and n = 4, it ends with 4.
  buf.resize(n);
  return nullptr;
}

std::pair<size_t, Perr> Reader::ReadFull(void* p, size_t n) {
  // Bypasses scratch and Inside_value; Read_full itself tells a clean end from a cut one.
  return br.Read_full(static_cast<uint8_t*>(p), n);
}

// ---- any scalar ----

std::pair<Simple_value, Perr> Reader::ReadSimpleType(uint32_t max_len) {
  // Peeking leaves the prefix in place, so the read chosen below finds it again, and an
  // unsupported value is not consumed.
  auto [t, err] = NextType();
  if (err) return {Simple_value(), err};
  // Turns the result of a typed read into a Simple_value that holds exactly that type. Integers
  // therefore come back as int64_t or uint64_t, never narrower, and a 5 written by AppendUint8
  // comes back as int64_t because it is a fixint.
  auto done = [](auto r) -> std::pair<Simple_value, Perr> {
    if (r.second) return {Simple_value(), r.second};
    return {Simple_value(std::move(r.first)), nullptr};
  };
  switch (t) {
    // ReadBytes fills a buffer and returns only an error, so done does not fit. The Bin wrapper
    // keeps the result apart from a text.
    case TYPE_BIN: {
      Bin b;
      if (Perr e = ReadBytes(b.bytes, max_len)) return {Simple_value(), e};
      return {Simple_value(std::move(b)), nullptr};
    }
    case TYPE_STR: return done(ReadString(max_len));
    case TYPE_NIL: {
      if (Perr e = ReadNil()) return {Simple_value(), e};
      return {Simple_value(), nullptr};
    }
    case TYPE_BOOL: return done(ReadBool());
    case TYPE_UINT: return done(ReadUint64());
    case TYPE_INT: return done(ReadInt64());
    case TYPE_FLOAT32: return done(ReadFloat32());
    case TYPE_FLOAT64: return done(ReadFloat64());
    // These kinds leave the switch for the shared error below.
    case TYPE_ARRAY:
    case TYPE_MAP:
    case TYPE_INVALID:
      break;
  }
  return {Simple_value(), platform::Make_perr("msgp: ReadSimpleType: type not supported")};
}

}  // namespace msgp

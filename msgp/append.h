// Append encoders: each appends the wire encoding of one value to the end of
// a byte buffer (a std::string used as bytes) and returns that buffer.
//
// What they guarantee:
//   1. Only the wire subset is ever produced: nil, bool, the integer, float,
//      str, bin, array and map forms; never an ext form and never 0xc1.
//   2. Integers take the smallest form of the family the caller picked: the
//      AppendInt* encoders use only positive/negative fixint and 0xd0..0xd3,
//      the AppendUint* encoders only positive fixint and 0xcc..0xcf, whatever
//      the value (a signed 200 is d1 00 c8, an unsigned 200 is cc c8).
//   3. Texts are written as their bytes, unchecked; up to 31 bytes always
//      fixstr.  A byte string always has an explicit length (empty: c4 00).
//   4. Multi-byte integers, lengths and counts are big-endian.
//   5. A length or count that the wire cannot carry (above 4294967295) and an
//      odd key/value list are fatal misuse: the process stops before that
//      value's header is appended.
// The buffer only grows (std::string's own growth); nothing else is touched,
// so the encoders may run in any number of threads on different buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "msgp/panic.h"
#include "msgp/simple.h"

namespace msgp {

std::string& AppendNil(std::string& b);
std::string& AppendBool(std::string& b, bool v);

std::string& AppendUint64(std::string& b, uint64_t v);
inline std::string& AppendUint8(std::string& b, uint8_t v) { return AppendUint64(b, v); }
inline std::string& AppendUint16(std::string& b, uint16_t v) { return AppendUint64(b, v); }
inline std::string& AppendUint32(std::string& b, uint32_t v) { return AppendUint64(b, v); }

std::string& AppendInt64(std::string& b, int64_t v);
inline std::string& AppendInt8(std::string& b, int8_t v) { return AppendInt64(b, v); }
inline std::string& AppendInt16(std::string& b, int16_t v) { return AppendInt64(b, v); }
inline std::string& AppendInt32(std::string& b, int32_t v) { return AppendInt64(b, v); }

// 0xca / 0xcb with the IEEE 754 bit pattern; a float is never narrowed or
// widened on the way.
std::string& AppendFloat32(std::string& b, float v);
std::string& AppendFloat64(std::string& b, double v);

// Headers alone; the caller appends the body or the elements.
std::string& AppendStringHeader(std::string& b, uint32_t n);
std::string& AppendBytesHeader(std::string& b, uint32_t n);
std::string& AppendArrayHeader(std::string& b, uint32_t n);
std::string& AppendMapHeader(std::string& b, uint32_t n);

// str; fatal above 4294967295 bytes ("msgp: string too long").
std::string& AppendString(std::string& b, std::string_view s);
// The same str form, for a byte string that is sent as text.
std::string& AppendStringFromBytes(std::string& b, std::string_view s);
// bin; fatal above 4294967295 bytes ("msgp: byte slice too long").
std::string& AppendBytes(std::string& b, std::string_view s);

// The form of the value's kind (see simple.h).
std::string& AppendSimpleType(std::string& b, const Simple_value& v);

namespace detail {
// The entry count of a map as the wire carries it; fatal when it cannot.
inline uint32_t Map_count(size_t n) {
  if (n > UINT32_MAX) Panic("msgp: map has too many elements");
  return static_cast<uint32_t>(n);
}
}  // namespace detail

// Map from text to text: header, then key and value as str for each entry in
// the map's own iteration order (receivers accept any order).  Works for any
// map-like container of (text, text) pairs.
template <class Map>
std::string& AppendMapStrStr(std::string& b, const Map& m) {
  AppendMapHeader(b, detail::Map_count(std::size(m)));
  for (const auto& [k, v] : m) {
    AppendString(b, k);
    AppendString(b, v);
  }
  return b;
}

// Map from text to simple value.
template <class Map>
std::string& AppendMapStrSimpleType(std::string& b, const Map& m) {
  AppendMapHeader(b, detail::Map_count(std::size(m)));
  for (const auto& [k, v] : m) {
    AppendString(b, k);
    AppendSimpleType(b, v);
  }
  return b;
}

// A list key, value, key, value, ... as a map, in list order.  An odd count
// is fatal ("msgp: args count must be even") before anything is appended.
template <class List>
std::string& AppendMapStrStrFromList(std::string& b, const List& list) {
  size_t n = std::size(list);
  if (n % 2 != 0) detail::Panic("msgp: args count must be even");
  AppendMapHeader(b, detail::Map_count(n / 2));
  for (const auto& s : list) AppendString(b, s);
  return b;
}

inline std::string& AppendMapStrStrFromList(std::string& b,
                                            std::initializer_list<std::string_view> list) {
  return AppendMapStrStrFromList<std::initializer_list<std::string_view>>(b, list);
}

}  // namespace msgp

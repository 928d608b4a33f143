// The accessors of a stored record (tuple).
//
// Layout read here (the field encodings belong to the value package):
//   bytes 0 .. 2n+1   n+1 offsets, unsigned 16-bit little-endian, counted
//                     from the first byte of the tuple
//   offset 0 ..       field 0, field 1, ..., field n-1; offset n is the end
// So offset 0 is the header size 2(n+1) and gives the field count.  Node
// entries of B-trees end with an 8-byte field, the child page number
// (unsigned 64-bit little-endian), which the last-field accessors serve.
//
// Tuples come only from the record writer and the page store, never from
// outside input; a tuple that contradicts its own header is a fatal internal
// error ("assertion failed"), checked before any byte outside it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarn/panic.h"

namespace quarn {

namespace detail {
inline uint16_t Load_u16le(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}
}  // namespace detail

// Read accessors over the bytes of a tuple (a page's bytes, a buffer).
inline int Tuple_field_count(std::string_view t) {
  Assert(t.size() >= 2);
  const uint16_t h = detail::Load_u16le(t.data());
  Assert(h >= 2 && h % 2 == 0 && h <= t.size());
  return h / 2 - 1;
}

// The bytes of field i, as a view into the tuple.
inline std::string_view Tuple_field_part(std::string_view t, int i) {
  const int n = Tuple_field_count(t);
  Assert(i >= 0 && i < n);
  const size_t at = static_cast<size_t>(i) * 2;
  const uint16_t from = detail::Load_u16le(t.data() + at);
  const uint16_t to = detail::Load_u16le(t.data() + at + 2);
  Assert(from <= to && to <= t.size());
  return t.substr(from, to - from);
}

// The last field, which must be exactly 8 bytes, little-endian.
inline uint64_t Tuple_last_field_uint64(std::string_view t) {
  const int n = Tuple_field_count(t);
  Assert(n >= 1);
  const uint16_t from = detail::Load_u16le(t.data() + 2 * static_cast<size_t>(n - 1));
  Assert(from <= t.size() && t.size() - from == 8);
  uint64_t v = 0;
  for (int k = 7; k >= 0; k--) v = (v << 8) | static_cast<uint8_t>(t[from + static_cast<size_t>(k)]);
  return v;
}

// A stored record: a view of bytes owned by a page or a buffer, which must
// outlive it.  The last field may be rewritten in place.
class Tuple {
 public:
  Tuple() = default;
  Tuple(char* p, size_t n) : p_(p), n_(n) {}
  Tuple(uint8_t* p, size_t n) : p_(reinterpret_cast<char*>(p)), n_(n) {}
  explicit Tuple(std::string& s) : p_(s.data()), n_(s.size()) {}
  explicit Tuple(std::span<uint8_t> s) : Tuple(s.data(), s.size()) {}

  std::string_view Bytes() const { return {p_, n_}; }
  size_t Size() const { return n_; }

  int Field_count() const { return Tuple_field_count(Bytes()); }
  std::string_view Get_field_part(int i) const { return Tuple_field_part(Bytes(), i); }
  uint64_t Get_last_field_uint64() const { return Tuple_last_field_uint64(Bytes()); }

  // Overwrites the 8-byte last field with v, little-endian.
  void Set_last_field_uint64(uint64_t v) {
    const int n = Field_count();
    Assert(n >= 1);
    const uint16_t from = detail::Load_u16le(p_ + 2 * static_cast<size_t>(n - 1));
    Assert(from <= n_ && n_ - from == 8);
    for (size_t k = 0; k < 8; k++) {
      p_[from + k] = static_cast<char>(static_cast<uint8_t>(v & 0xFF));
      v >>= 8;
    }
  }

 private:
  char* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace quarn

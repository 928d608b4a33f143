// Small utilities shared by several packages: the reader of the catalogue's
// stored number lists, the one-at-a-time hash, SipHash, hash-table sizes,
// trimming of listing lines and the instance-version check.  All are pure
// functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "platform/perr.h"

namespace quarn {

// Reads one number of a list such as "0,1,5" (no sign, blanks around it
// allowed) and returns it with the rest of the text after the separator.
// A separator at the very end leaves a rest of U+FFFD alone, so that the
// next call fails instead of the list ending early.  Errors are plain:
// "string parse error: no digit found." and "string parse error: bad
// separator." (the value read so far and the rest from the offending byte
// come with the latter).  More than 18 digits is a fatal internal error.
// The rest is a view into `text` (or into a constant).
std::tuple<int64_t, std::string_view, platform::Perr> Read_int64(std::string_view text, char separator);

// Jenkins' one-at-a-time hash, 32-bit with wrap-around.
constexpr uint32_t Joaat_hash(std::string_view bytes) {
  uint32_t h = 0;
  for (char c : bytes) {
    h += static_cast<uint8_t>(c);
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}
// The same hash over the bytes of a text.
constexpr uint32_t Joaat_hash_str(std::string_view text) { return Joaat_hash(text); }

// SipHash-2-4 of the bytes under the 128-bit key (k0, k1): a keyed 64-bit
// hash that cannot be steered to given values, nor made to collide, by
// whoever does not know the key.
uint64_t Siphash24(uint64_t k0, uint64_t k1, std::string_view bytes);

// The first of 26 primes (53 .. 1610612741) that is at least n + n/2; the
// largest when none is.
uint32_t Prime_for_hashtable(uint32_t n);

// The text without its trailing blanks (0x20 only); a view into `text`.
std::string_view Rtrim(std::string_view text);

// Whether the content of an instance's version file names a storage
// version this server accepts ("0.7" or "0.7.1", white space around it
// ignored).
bool Check_version(std::string_view text);

}  // namespace quarn

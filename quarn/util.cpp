/*
 * Parses separated integers, sizes hash tables, computes a keyed hash, trims blanks and checks a
 * version text. The functions do not call one another and keep no state between calls. Returned
 * views point into the caller's text or at a constant, so that text must outlive them.
 */
#include "quarn/util.h"

#include <array>

#include "quarn/panic.h"

namespace quarn {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

constexpr std::array<uint32_t, 26> PRIMES_SAMPLES = {
    53,       97,       193,       389,       769,       1543,      3079,      6151,      12289,
    24593,    49157,    98317,     196613,    393241,    786433,    1572869,   3145739,   6291469,
    12582917, 25165843, 50331653,  100663319, 201326611, 402653189, 805306457, 1610612741,
};

size_t Skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && s[i] == ' ') i++;
  return i;
}

}  // namespace

// Reads one unsigned number and returns the text after its separator for the next call: "12 ,7"
// with ',' gives 12 and "7". Blanks before the separator are skipped first, so a blank cannot
// itself be the separator.
std::tuple<int64_t, std::string_view, platform::Perr> Read_int64(std::string_view text, char separator) {
  size_t i = Skip_blanks(text, 0);
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
  const size_t digits = i - first;
  if (digits == 0)
    return {0, text.substr(first), platform::Make_perr("string parse error: no digit found.")};
  // Leading zeros count towards the 18 too.
  if (digits > 18) Panic("integer has > 18 digits");
  int64_t v = 0;
  for (size_t k = first; k < i; k++) v = v * 10 + (text[k] - '0');  // 18 digits fit in 63 bits

  i = Skip_blanks(text, i);
  if (i == text.size()) return {v, std::string_view(), nullptr};
  if (text[i] == separator) {
    // A trailing separator leaves a non-empty rest, so "12," differs from "12" and the next read
    // fails with no digit.
    if (i + 1 == text.size()) return {v, REPLACEMENT_CHARACTER, nullptr};
    return {v, text.substr(i + 1), nullptr};
  }
  return {v, text.substr(i), platform::Make_perr("string parse error: bad separator.")};
}

// Picks the first listed prime of at least 1.5 n: 100 gives target 150 and so 193.
uint32_t Prime_for_hashtable(uint32_t n) {
  // In 64 bits: a count near the top of the range must not wrap around to a
  // small table.
  const uint64_t target = static_cast<uint64_t>(n) + n / 2;
  for (uint32_t p : PRIMES_SAMPLES) {
    if (p >= target) return p;
  }
  // Beyond the largest prime the result may be smaller than n.
  return PRIMES_SAMPLES.back();
}

namespace {

// n must stay within 1 to 63, since a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t v, int n) { return v << n | v >> (64 - n); }

struct Sip_state {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t Siphash24(uint64_t k0, uint64_t k1, std::string_view bytes) {
  Sip_state s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
              k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    // Built byte by byte as little-endian, so the hash is the same on every host and needs no
    // alignment.
    for (int k = 7; k >= 0; --k) m = m << 8 | p[i + static_cast<size_t>(k)];
    s.compress(m);
  }
  // The last 0 to 7 bytes, with the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
  // For 10 bytes, p[8] and p[9] fill the low two bytes below the length 10.
  for (size_t k = 0; i + k < n; ++k) last |= static_cast<uint64_t>(p[i + k]) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int r = 0; r < 4; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string_view Rtrim(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') n--;
  return text.substr(0, n);
}

bool Check_version(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // Exact match after trimming: "0.7.0" is refused.
  return text == "0.7" || text == "0.7.1";
}

}  // namespace quarn

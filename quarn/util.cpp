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

std::tuple<int64_t, std::string_view, platform::Perr> Read_int64(std::string_view text, char separator) {
  size_t i = Skip_blanks(text, 0);
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
  const size_t digits = i - first;
  if (digits == 0)
    return {0, text.substr(first), platform::Make_perr("string parse error: no digit found.")};
  if (digits > 18) Panic("integer has > 18 digits");
  int64_t v = 0;
  for (size_t k = first; k < i; k++) v = v * 10 + (text[k] - '0');  // 18 digits fit in 63 bits

  i = Skip_blanks(text, i);
  if (i == text.size()) return {v, std::string_view(), nullptr};
  if (text[i] == separator) {
    if (i + 1 == text.size()) return {v, REPLACEMENT_CHARACTER, nullptr};
    return {v, text.substr(i + 1), nullptr};
  }
  return {v, text.substr(i), platform::Make_perr("string parse error: bad separator.")};
}

uint32_t Prime_for_hashtable(uint32_t n) {
  // In 64 bits: a count near the top of the range must not wrap around to a
  // small table.
  const uint64_t target = static_cast<uint64_t>(n) + n / 2;
  for (uint32_t p : PRIMES_SAMPLES) {
    if (p >= target) return p;
  }
  return PRIMES_SAMPLES.back();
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
  return text == "0.7" || text == "0.7.1";
}

}  // namespace quarn

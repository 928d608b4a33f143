/*
 * Pins down the results of small helpers: number-list parsing, two hashes, hash table sizes, blank
 * trimming and the storage version check. Several tests run a table of inputs and print the input
 * on failure. The Read_int64 tests belong together: a call returns a value, the unread rest and an
 * error, and the rest goes into the next call until it is empty or an error comes.
 */
#include "quarn/util.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(Read_int64, Reads_one_number_of_a_list) {
  // U+FFFD in UTF-8. Read_int64 returns it as the rest when a separator ends the input, so "12,"
  // can be told from "12", whose rest is empty.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    int64_t value;
    std::string rest;
    std::string error;
  } cases[] = {
      {"  12 ,3", 12, "3", ""},
      {"12", 12, "", ""},
      {"12  ", 12, "", ""},
      {"12,", 12, fffd, ""},
      {"12, 3", 12, " 3", ""},  // the rest is not trimmed
      {"12;3", 12, ";3", "string parse error: bad separator."},
      {"", 0, "", "string parse error: no digit found."},
      {" ", 0, "", "string parse error: no digit found."},
      {"  x,1", 0, "x,1", "string parse error: no digit found."},
      {"-1", 0, "-1", "string parse error: no digit found."},  // no sign
      {fffd, 0, fffd, "string parse error: no digit found."},
      {"999999999999999999", 999999999999999999, "", ""},
      {"000000000000000007,8", 7, "8", ""},
  };
  for (const auto& c : cases) {
    auto [v, rest, err] = Read_int64(c.in, ',');
    EXPECT_EQ(v, c.value) << c.in;
    EXPECT_EQ(rest, c.rest) << c.in;
    EXPECT_EQ(platform::Perr_text(err), c.error) << c.in;
  }
}

TEST(Read_int64, A_list_ending_in_a_separator_fails_on_the_next_call) {
  std::string_view rest = "0,1,5,";
  std::vector<int64_t> got;
  platform::Perr err;
  // After 5 the rest is U+FFFD, not empty, so the loop runs a fourth time. That call finds no
  // digit and sets err, and nothing more is pushed.
  while (!rest.empty() && !err) {
    int64_t v;
    std::tie(v, rest, err) = Read_int64(rest, ',');
    if (!err) got.push_back(v);
  }
  EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 5}));
  EXPECT_EQ(platform::Perr_text(err), "string parse error: no digit found.");
}

TEST(Read_int64DeathTest, More_than_18_digits_is_fatal) {
  // This has 19 digits and ends the process instead of returning an error; 18 nines still parse.
  EXPECT_DEATH(Read_int64("1234567890123456789", ','), "integer has > 18 digits");
}

// The values `openssl mac -macopt hexkey:000102...0f -macopt size:8 SIPHASH`
// gives for the bytes 0, 1, ..., n-1 (its output is the hash's bytes, low
// byte first).
TEST(Siphash24, Values_of_a_second_implementation) {
  // The key bytes 00 to 0f, read as two little-endian 64-bit words.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const struct {
    size_t n;
    uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
      {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},  {15, 0xa129ca6149be45e5ULL},
      {16, 0x3f2acc7f57c29bdbULL}, {63, 0x958a324ceb064572ULL},
  };
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i);
  // SipHash takes its input in 8-byte words, so the lengths lie below, on and just short of word
  // boundaries.
  for (const auto& c : cases) EXPECT_EQ(Siphash24(k0, k1, std::string_view(bytes).substr(0, c.n)), c.hash) << c.n;
  // Another key, another hash.
  EXPECT_NE(Siphash24(k0 + 1, k1, bytes), Siphash24(k0, k1, bytes));
}

TEST(Joaat_hash, Known_values) {
  EXPECT_EQ(Joaat_hash("a"), 0xca2e9442u);
  EXPECT_EQ(Joaat_hash(""), 0u);
  EXPECT_EQ(Joaat_hash("The quick brown fox jumps over the lazy dog"), 0x519e91f5u);
  // Bytes above 0x7F count as unsigned.
  const std::string text = "norwegian_bokm\xC3\xA5l";
  EXPECT_EQ(Joaat_hash_str(text), Joaat_hash(text));
  // 0xC3 and C (0x43) differ only in the top bit, which must not be lost.
  EXPECT_NE(Joaat_hash("\xC3"), Joaat_hash("C"));
  static_assert(Joaat_hash("a") == 0xca2e9442u);
}

// The target is n * 3 / 2 rounded down, and the answers step through a sparse list of primes: 35
// gives 52 and so 53, 65 gives 97 and so 97, 66 gives 99 and so 193. Targets above 1610612741
// still get that prime.
TEST(Prime_for_hashtable, First_prime_at_least_one_and_a_half_times) {
  struct Case {
    uint32_t n;
    uint32_t prime;
  } cases[] = {
      {0, 53},           {35, 53},
      {36, 97},          {64, 97},
      {65, 97},          {66, 193},
      {1073741824, 1610612741},
      {1073741828, 1610612741},
      {3000000000u, 1610612741},  // the target is taken in 64 bits: no wrap to a small table
      {UINT32_MAX, 1610612741},
  };
  for (const auto& c : cases) EXPECT_EQ(Prime_for_hashtable(c.n), c.prime) << c.n;
}

TEST(Rtrim, Only_trailing_blanks) {
  EXPECT_EQ(Rtrim("ab  "), "ab");
  EXPECT_EQ(Rtrim("ab\t"), "ab\t");
  EXPECT_EQ(Rtrim("   "), "");
  EXPECT_EQ(Rtrim(""), "");
  EXPECT_EQ(Rtrim("  a b "), "  a b");
}

TEST(Check_version, Accepted_storage_versions) {
  for (const char* ok : {"0.7.1\n", " 0.7", "0.7", "0.7.1", "\t0.7.1\r\n"})
    EXPECT_TRUE(Check_version(ok)) << ok;
  // Whitespace is accepted around the version but not inside it, and a third part of 0 or a fourth
  // part is refused.
  for (const char* bad : {"0.7.0", "0.7.1.1", "0.8", "", "0.7 .1", "v0.7"})
    EXPECT_FALSE(Check_version(bad)) << bad;
}

}  // namespace
}  // namespace quarn

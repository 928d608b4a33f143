// The integer fast path against the decNumber path: the declet tables over
// every declet, then a seeded differential run over random operand pairs in
// which every result, every code and every byte must agree.
//
// QUARN_DECIMAL_DIFF_PAIRS sets the number of pairs (default 40000 under the
// sanitizers, two or three seconds, and 2000000 in an optimised build), and
// QUARN_DECIMAL_DIFF_SEED the seed (default fixed; printed on failure).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "quad/fastdec.h"
#include "quad/mydecquad.h"
#include "quad/quad.h"

namespace quad {
namespace {

using fastdec::u128;

// A refused text only records a failure, because EXPECT does not return, and the value is still
// handed back. The call takes no target precision or scale, so no rescaling is asked for here.
decQuad Parse(const char* text) {
  const Ret_decQuad r = mdq_parse(text);
  EXPECT_EQ(r.mdqerr, 0u) << text;
  return r.val;
}

// Byte 0 is the least significant, so the loop runs from byte 15 down and the string reads as one
// 128-bit number with the sign and exponent bits first.
std::string Hex(const decQuad& q) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 15; i >= 0; i--) {
    s += digits[q.bytes[i] >> 4];
    s += digits[q.bytes[i] & 15];
  }
  return s;
}

// The length comes from the call's return value, so the text needs no terminating zero. The string
// is built only after its arguments are evaluated, by which time buf is filled.
std::string Sci(const decQuad& q) {
  char buf[DECQUAD_String];
  return std::string(buf, mdq_decnumber_to_string(q, buf));
}

// Exponent 0 (biased 6176: high exponent bits 01, continuation 0x820) and
// the given declet in the lowest place.
decQuad With_low_declet(uint16_t declet) {
  const uint64_t lo = declet;
  // 0x08 sits in the five bits below the sign: 01 for the top of the exponent, 000 for the leading
  // digit. With the twelve bits of 0x820 behind it the biased exponent is 0x1820 = 6176, which
  // stands for 0.
  const uint64_t hi = uint64_t{0x08} << 58 | uint64_t{0x820} << 46;
  decQuad q;
  std::memcpy(q.bytes, &lo, 8);
  std::memcpy(q.bytes + 8, &hi, 8);
  return q;
}

TEST(Declets, EveryDecletDecodesLikeDecNumber) {
  for (uint16_t d = 0; d < 1024; d++) {
    const decQuad q = With_low_declet(d);
    fastdec::Dec x;
    ASSERT_TRUE(fastdec::Decode(q, x));
    // With exponent 0 the scientific form is just the digits, so it can be compared directly with
    // the printed coefficient.
    EXPECT_EQ(Sci(q), std::to_string(static_cast<unsigned>(x.coef))) << "declet " << d;
    EXPECT_EQ(x.exp, 0);
    // Canonical declets hash over their own bytes; the others like their
    // canonical twin, as decNumber's canonical form does.
    uint32_t h;
    // Only the return value of Try_hash counts here: it must accept canonical declets and decline
    // the rest. The hash itself is compared two lines down, through mdq_hash, for both kinds.
    const bool own = fastdec::Try_hash(h, q);
    EXPECT_EQ(own, !fastdec::Declet_is_noncanonical(d)) << "declet " << d;
    EXPECT_EQ(mdq_hash(q), mdq_decnumber_hash(q)) << "declet " << d;
  }
}

TEST(Declets, EncodingIsDecNumbersCanonicalForm) {
  int noncanonical = 0;
  for (uint16_t d = 0; d < 1024; d++) noncanonical += fastdec::Declet_is_noncanonical(d) ? 1 : 0;
  // Ten bits give 1024 patterns for the 1000 values 0 to 999, which leaves 24 spare ones.
  EXPECT_EQ(noncanonical, 24);
  for (uint16_t n = 0; n < 1000; n++) {
    // The round trip through both tables shows that they are inverse on 0 to 999. The hex
    // comparison below then ties the chosen declet to the one decNumber writes, so a consistent
    // but different numbering would still fail.
    EXPECT_EQ(fastdec::TABLES.value[fastdec::TABLES.declet[n]], n);
    const Ret_decQuad slow = mdq_decnumber_from_int64(34, 0, n);
    ASSERT_EQ(slow.mdqerr, 0u);
    EXPECT_EQ(Hex(fastdec::Encode(n, 0, false)), Hex(slow.val)) << n;
  }
}

// ---- Random operands -------------------------------------------------------

class Gen {
 public:
  // Every random choice of a run is drawn from this one generator, so adding, removing or
  // reordering a draw changes all the operands that follow for a given seed.
  explicit Gen(uint64_t seed) : rng_(seed) {}

  uint64_t Bits() { return rng_(); }
  // Both ends are included, and lo must not exceed hi. The span hi - lo is computed in int, so it
  // has to fit there.
  int Int(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<uint64_t>(hi - lo + 1)); }
  bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }

  // A coefficient of n digits (1..34), often a boundary: all nines, a
  // power of ten, a tie (5 followed by zeros), or near 2^64.
  u128 Coefficient() {
    const int n = Int(1, 34);
    switch (Int(0, 9)) {
      case 0: return 0;
      // The n nines are the largest n-digit coefficient. At n = 34 this is 10^34 - 1, the largest
      // the format holds, so a carry past it must be rounded or refused.
      case 1: return fastdec::POW10.v[n] - 1;
      case 2: return fastdec::POW10.v[n - 1];
      case 3: return fastdec::POW10.v[n - 1] * 5;
      // Int(-3, 3) + 3 is 0 to 6, so the values run from 2^64 - 6 to 2^64 itself, on both sides of
      // the point where a coefficient stops fitting one 64-bit word.
      case 4: return (u128{1} << 64) - static_cast<u128>(Int(-3, 3) + 3);
      // One below a tie, the tie, or one above it: for n = 3 these are 499, 500 and 501. The
      // offset is shifted to 0..2 before the cast, so no negative number is converted to the
      // unsigned type.
      case 5: return fastdec::POW10.v[n - 1] * 5 + static_cast<u128>(Int(-1, 1) + 1) - 1;
      default: {
        u128 c = 0;
        // The first digit is drawn from 1 to 9, so the coefficient has exactly n digits.
        for (int i = 0; i < n; i++) c = c * 10 + static_cast<unsigned>(Int(i == 0 ? 1 : 0, 9));
        return c;
      }
    }
  }

  // Mostly the scales of NUMERIC columns; sometimes beyond, rarely far out
  // (subnormal and clamped territory, which the fast path leaves alone).
  int32_t Exponent() {
    // 80 in 100 draws fall in -34..0, 15 in -90..90, and 5 anywhere in the exponent range of
    // decimal128.
    const int pick = Int(0, 99);
    if (pick < 80) return -Int(0, 34);
    if (pick < 95) return Int(-90, 90);
    return Int(-6176, 6111);
  }

  decQuad Operand() {
    // Of 200 draws, four give the special values and the next four (4 to 7) an operand with a
    // non-canonical declet, so each group makes up about 2 percent.
    const int pick = Int(0, 199);
    if (pick == 0) return Parse("Infinity");
    if (pick == 1) return Parse("-Infinity");
    if (pick == 2) return Parse("NaN");
    if (pick == 3) return Parse("-sNaN");
    decQuad q = fastdec::Encode(Coefficient(), Exponent(), Chance(50));
    // Now and then a non-canonical declet in a random place.
    if (pick < 8) {
      // The eleven declets of the coefficient fill bits 0 to 109, ten bits each, so the place is a
      // multiple of 10 up to 100.
      const int place = Int(0, 10) * 10;
      // A declet is non-canonical when the bits of 0x6E are all set and its top two bits are not
      // both zero. Three choices for the top bits times two for each of the three free bits (7, 4
      // and 0) give the 24 patterns counted in the table test.
      const uint16_t bad = static_cast<uint16_t>(0x6E | (Int(1, 3) << 8) | (Int(0, 1) << 7) | (Int(0, 1) << 4) |
                                                 Int(0, 1));
      u128 bits;
      std::memcpy(&bits, q.bytes, 16);
      // The ten bits are cleared before the new declet is put in; or-ing alone would mix it with
      // the old one and could give some other pattern.
      bits = (bits & ~(static_cast<u128>(0x3FF) << place)) | static_cast<u128>(bad) << place;
      std::memcpy(q.bytes, &bits, 16);
    }
    return q;
  }

  // A target precision and scale: often an operand's scale, the usual
  // precisions of columns, and now and then odd ones (precision below the
  // scale, precision 0).
  void Target(uint16_t& p, uint16_t& s) {
    s = static_cast<uint16_t>(Int(0, 34));
    const int pick = Int(0, 19);
    if (pick == 0) {
      p = static_cast<uint16_t>(Int(0, 34));
    } else {
      // Precision is at least the scale, and at least 1, so this branch yields a well-formed
      // NUMERIC type; the other branch may not.
      p = static_cast<uint16_t>(Int(s == 0 ? 1 : s, 34));
    }
  }

  int64_t Integer() {
    switch (Int(0, 5)) {
      case 0: return std::numeric_limits<int64_t>::min();
      case 1: return std::numeric_limits<int64_t>::max() - Int(0, 2);
      case 2: return Int(-1000, 1000);
      // The arithmetic shift keeps the sign and drops 0 to 63 low bits, so the numbers come in
      // every magnitude instead of nearly all having 18 or 19 digits.
      default: return static_cast<int64_t>(Bits()) >> Int(0, 63);
    }
  }

 private:
  std::mt19937_64 rng_;
};

// An unset or empty variable gives the fallback. Text that does not start with a number reads as
// 0.
uint64_t Env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 10);
}

::testing::AssertionResult Same(const char* what, const Ret_decQuad& fast, const Ret_decQuad& slow) {
  // The bytes must match even when both sides report an error, so a fast path has to return the
  // same value as decNumber along with the code. Comparing bytes is also stricter than comparing
  // by value: 1.0 and 1.00 differ here.
  if (fast.mdqerr == slow.mdqerr && std::memcmp(fast.val.bytes, slow.val.bytes, 16) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": fast code " << fast.mdqerr << " " << Hex(fast.val)
                                       << " (" << Sci(fast.val) << "), decNumber code " << slow.mdqerr << " "
                                       << Hex(slow.val) << " (" << Sci(slow.val) << ")";
}

// For the integer conversions: R is any result with an mdqerr code and a printable val, and both
// must agree, on failure too.
template <class R>
::testing::AssertionResult Same_number(const char* what, const R& fast, const R& slow) {
  if (fast.mdqerr == slow.mdqerr && fast.val == slow.val) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": fast " << fast.mdqerr << "/" << fast.val << ", decNumber "
                                       << slow.mdqerr << "/" << slow.val;
}

// The text form as it was built from decNumber's digits.
std::string Reference_text(const decQuad& q) {
  uint8_t digits[DECQUAD_Pmax];
  int32_t exp = 0;
  uint32_t sign = 0;
  std::string buf;
  // Values that yield no digits, or whose exponent lies outside -34..0, fall through to the
  // scientific text.
  if (mdq_decnumber_to_BCD(q, digits, exp, sign) == MDQ_OK && exp >= -DECQUAD_Pmax && exp <= 0) {
    if (sign != 0) buf += '-';
    // The 34 digits are padded with leading zeros, so the point falls after 34 + exp of them. For
    // 12.50 the coefficient is 1250 and exp is -2: 32 integer digits, thirty skipped as zeros,
    // "12" written, then the point and "50".
    const int int_digits = DECQUAD_Pmax + exp;
    int i = 0;
    while (i < int_digits && digits[i] == 0) i++;
    // No integer digit but zeros: one is written, so 0.7 does not come out as ".7".
    if (i == int_digits) buf += '0';
    for (; i < int_digits; i++) buf += static_cast<char>('0' + digits[i]);
    if (exp < 0) {
      buf += '.';
      for (int k = int_digits; k < DECQUAD_Pmax; k++) buf += static_cast<char>('0' + digits[k]);
    }
    return buf;
  }
  return Sci(q);
}

// Both parsing paths on one text (each frees its own copy).
::testing::AssertionResult Same_parse(const std::string& text, uint16_t p, uint16_t s) {
  // The parser releases the text it is given, so each call needs a fresh copy; sharing one would
  // free it twice.
  const Ret_decQuad fast = mdq_from_bytes_and_free(p, s, Byteslice2Cstring(text));
  const Ret_decQuad slow = mdq_decnumber_from_bytes_and_free(p, s, Byteslice2Cstring(text));
  MyQuad via_quad{};
  const quarn::Err err = From_string(via_quad, p, s, text);
  // From_string must succeed exactly when decNumber does, and then with the same bytes. On failure
  // only the fact of an error is compared here; the codes are compared by Same below.
  if (err == nullptr ? slow.mdqerr != 0 || std::memcmp(via_quad.mq_val.bytes, slow.val.bytes, 16) != 0
                     : slow.mdqerr == 0)
    return ::testing::AssertionFailure() << "From_string of \"" << text << "\" disagrees with decNumber";
  return Same(("text \"" + text + "\"").c_str(), fast, slow);
}

// Runs every operation on one pair against a random target. An ASSERT leaves only this function,
// so the caller has to look for a fatal failure itself.
void Check_pair(Gen& g, const decQuad& a, const decQuad& b) {
  uint16_t p, s;
  g.Target(p, s);
  SCOPED_TRACE("a = " + Sci(a) + " [" + Hex(a) + "], b = " + Sci(b) + " [" + Hex(b) + "], target (" +
               std::to_string(p) + ", " + std::to_string(s) + ")");
  ASSERT_TRUE(Same("add", mdq_add(p, s, a, b), mdq_decnumber_add(p, s, a, b)));
  ASSERT_TRUE(Same("subtract", mdq_subtract(p, s, a, b), mdq_decnumber_subtract(p, s, a, b)));
  ASSERT_TRUE(Same("multiply", mdq_multiply(p, s, a, b), mdq_decnumber_multiply(p, s, a, b)));
  ASSERT_TRUE(Same("copy", mdq_copy(p, s, a), mdq_decnumber_copy(p, s, a)));
  ASSERT_TRUE(Same("minus", mdq_unary_minus(p, s, a), mdq_decnumber_unary_minus(p, s, a)));
  ASSERT_TRUE(Same("abs", mdq_abs(p, s, b), mdq_decnumber_abs(p, s, b)));
  {
    // The declared scale is drawn up to the declared precision just chosen, so the source type is
    // well formed.
    const uint16_t ap = static_cast<uint16_t>(g.Int(1, 34)), as = static_cast<uint16_t>(g.Int(0, ap));
    // Lengths up to 40 either way go a little past the 34 digits; the rare huge ones check that a
    // length far beyond any digit is handled alike.
    const int32_t length = g.Chance(5) ? g.Int(-100000, 100000) : g.Int(-40, 40);
    const uint8_t truncate = g.Chance(30) ? 1 : 0;
    ASSERT_TRUE(Same("round", mdq_round(p, s, a, ap, as, length, truncate),
                     mdq_decnumber_round(p, s, a, ap, as, length, truncate)))
        << "ROUND at " << length << " of (" << ap << ", " << as << "), truncate " << int(truncate);
  }
  ASSERT_EQ(mdq_compare(a, b), mdq_decnumber_compare(a, b)) << "compare";
  ASSERT_EQ(mdq_compare(b, a), mdq_decnumber_compare(b, a)) << "compare";
  // Two independent operands are seldom equal, so a is compared with itself to reach that result,
  // for NaN and infinity too.
  ASSERT_EQ(mdq_compare(a, a), mdq_decnumber_compare(a, a)) << "compare";
  ASSERT_EQ(mdq_hash(a), mdq_decnumber_hash(a)) << "hash";
  ASSERT_EQ(mdq_decQuadIsZero(a), mdq_decnumber_decQuadIsZero(a)) << "is zero";
  ASSERT_TRUE(Same_number("to int64 truncate", mdq_to_int64_truncate(a), mdq_decnumber_to_int64_truncate(a)));
  ASSERT_TRUE(Same_number("to int64 round", mdq_to_int64_round(a), mdq_decnumber_to_int64_round(a)));
  ASSERT_TRUE(Same_number("to int32 truncate", mdq_to_int32_truncate(b), mdq_decnumber_to_int32_truncate(b)));
  ASSERT_TRUE(Same_number("to int32 round", mdq_to_int32_round(b), mdq_decnumber_to_int32_round(b)));
  const std::string text = MyQuad{a}.String();
  ASSERT_EQ(text, Reference_text(a)) << "text";
  // The text back, as it stands and in the shapes a user writes.
  ASSERT_TRUE(Same_parse(text, p, s));
  if (g.Chance(20)) {
    std::string t = text;
    // The sign goes first, so that the prefixes below do not produce a doubled sign.
    if (t[0] == '-') t.erase(0, 1);
    // "12.50" becomes "+12.50", "00012.50", "12.500" and "-12.50"; "12" gets a bare point, "12.";
    // "0.5" loses its zero, ".5". Texts such as "1E+3" turn into malformed ones, which both
    // parsers must refuse with the same code.
    const std::string variants[] = {"+" + t, "000" + t, t + (t.find('.') == std::string::npos ? "." : "0"),
                                    t[0] == '0' && t.size() > 1 ? t.substr(1) : "-" + t};
    for (const auto& v : variants) ASSERT_TRUE(Same_parse(v, p, s));
  }
  const int64_t v = g.Integer();
  ASSERT_TRUE(Same("from int64", mdq_from_int64(p, s, v), mdq_decnumber_from_int64(p, s, v))) << v;
  // Keeps the low 32 bits, so the 64-bit limits turn into other edges: the minimum becomes 0 and
  // the maximum -1.
  const int32_t v32 = static_cast<int32_t>(v);
  ASSERT_TRUE(Same("from int32", mdq_from_int32(p, s, v32), mdq_decnumber_from_int32(p, s, v32))) << v32;
}

TEST(Differential, RandomPairsAgreeWithDecNumber) {
  const uint64_t seed = Env_number("QUARN_DECIMAL_DIFF_SEED", 20261215);
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t DEFAULT_PAIRS = 40000;
#else
  constexpr uint64_t DEFAULT_PAIRS = 2000000;
#endif
  const uint64_t pairs = Env_number("QUARN_DECIMAL_DIFF_PAIRS", DEFAULT_PAIRS);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_DECIMAL_DIFF_SEED)");
  Gen g(seed);
  for (uint64_t i = 0; i < pairs; i++) {
    decQuad a = g.Operand();
    decQuad b = g.Operand();
    // Half the pairs share one exponent, as the values of one column do.
    if (g.Chance(50)) {
      fastdec::Dec x, y;
      // b keeps its coefficient and sign but takes a's exponent, so its value changes: with a =
      // 1.25, 7E+3 becomes 0.07. Infinities and NaNs do not decode, and such pairs stay as they
      // were.
      if (fastdec::Decode(a, x) && fastdec::Decode(b, y)) b = fastdec::Encode(y.coef, x.exp, y.neg);
    }
    Check_pair(g, a, b);
    // Stops at the first bad pair and names its index, which together with the seed is enough to
    // find it again.
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "pair " << i << " of seed " << seed;
      return;
    }
  }
}

// Running sums: Add_to along chains on two accumulators at once, with
// rows of the accumulator's scale and others, overflows that must leave
// the accumulator as it was, and an accumulator changed behind its back.
TEST(Differential, RunningSumsAgreeWithDecNumber) {
  const uint64_t seed = Env_number("QUARN_DECIMAL_DIFF_SEED", 20261215);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_DECIMAL_DIFF_SEED)");
  Gen g(seed);
  for (int chain = 0; chain < 200; chain++) {
    const uint16_t s = static_cast<uint16_t>(g.Int(0, 6));
    // One chain in five leaves only 1 to 8 integer digits while rows have up to 12 digits, so
    // overflows are frequent there.
    const uint16_t p = static_cast<uint16_t>(g.Chance(20) ? g.Int(s + 1, s + 8) : 34);
    // Both accumulators share this thread's single memo in Add_to. Switching between them makes
    // the memo hold the other one's sum, which must be noticed from the bytes.
    MyQuad acc[2];
    decQuad want[2];
    for (int k = 0; k < 2; k++) {
      // Copying at scale s gives the zero the exponent -s, which Add_to's short path requires of
      // the accumulator, so the path is open from the first row.
      const Ret_decQuad z = mdq_decnumber_copy(34, s, fastdec::Encode(0, 0, false));
      acc[k].mq_val = want[k] = z.val;
    }
    for (int row = 0; row < 300; row++) {
      const int k = g.Chance(80) ? 0 : 1;
      const int digits = g.Int(1, 12);
      const u128 c = static_cast<u128>(g.Bits() % static_cast<uint64_t>(fastdec::POW10.v[digits]));
      // Rows of another scale fail the equal-exponent test in Add_to and take the general Add, in
      // the middle of a chain.
      const int32_t exp = g.Chance(90) ? -static_cast<int32_t>(s) : -g.Int(0, 8);
      const MyQuad in{fastdec::Encode(c, exp, g.Chance(45))};
      // Replaces the accumulator and the expected value together, without going through Add_to, so
      // the memo is left describing the old sum.
      if (g.Chance(2)) acc[k].mq_val = want[k] = fastdec::Encode(c, -static_cast<int32_t>(s), true);
      const Ret_decQuad r = mdq_decnumber_add(p, s, want[k], in.mq_val);
      const quarn::Err err = Add_to(acc[k], p, s, in);
      ASSERT_EQ(err == nullptr, r.mdqerr == 0) << "chain " << chain << " row " << row;
      // The expected value moves only on success, so the comparison below also proves that an
      // overflow left the accumulator untouched.
      if (r.mdqerr == 0) want[k] = r.val;
      ASSERT_EQ(Hex(acc[k].mq_val), Hex(want[k])) << "chain " << chain << " row " << row;
    }
  }
}

// Hand-picked edges of the fast path: exact results at 34 digits, sums and
// products just past it, ties, signs of zeros, the integer limits.
TEST(Differential, Edges) {
  struct Case {
    const char* a;
    const char* b;
    uint16_t p, s;
  };
  // For example, 999.995 at (5, 2) rounds to 1000.00, six digits and so an overflow, while 999.994
  // still fits as 999.99. Rounded to int64, 9223372036854775806.5 just reaches the maximum and
  // 9223372036854775807.5 passes it.
  const Case cases[] = {
      {"9999999999999999999999999999999999", "1", 34, 0},
      {"9999999999999999999999999999999998", "1", 34, 0},
      {"999999999999999999999999999999999.9", "0.1", 34, 0},
      {"0.5", "0", 1, 0},
      {"-0.5", "0", 1, 0},
      {"2.5", "-0.0", 5, 0},
      {"-0", "-0.00", 5, 2},
      {"0", "-0", 5, 2},
      {"-0", "0", 5, 2},
      {"1.00", "-1", 3, 2},
      {"999.995", "0", 5, 2},
      {"999.994", "0", 5, 2},
      {"99999.99", "0.00", 7, 2},
      {"18446744073709551615", "18446744073709551616", 34, 0},
      {"100000000000000000", "100000000000000000", 34, 0},
      {"1E+20", "1E+14", 34, 0},
      {"1E+20", "1E+13", 34, 0},
      {"9223372036854775807.5", "-9223372036854775808.4", 34, 1},
      {"9223372036854775806.5", "-9223372036854775808.5", 34, 1},
      {"2147483647.5", "-2147483648.5", 34, 1},
      {"2147483646.5", "-2147483647.9", 34, 1},
      {"1E+3", "1E-3", 10, 3},
      {"1E+18", "1E+19", 34, 0},
      {"0.00000000000000000000000000000000005", "1", 34, 34},
      {"0.0000000000000000000000000000000000049", "1", 34, 34},
      {"1E+80", "1E-80", 34, 0},
      {"1E+81", "1E-81", 34, 0},
  };
  for (const auto& c : cases) {
    const decQuad a = Parse(c.a), b = Parse(c.b);
    // Each row also runs at scales 0 and 34 with its precision unchanged, so a row such as (5, 2)
    // is also tried with a scale above its precision.
    for (uint16_t s : {c.s, uint16_t{0}, uint16_t{34}}) {
      SCOPED_TRACE(std::string(c.a) + " and " + c.b + " at (" + std::to_string(c.p) + ", " + std::to_string(s) + ")");
      EXPECT_TRUE(Same("add", mdq_add(c.p, s, a, b), mdq_decnumber_add(c.p, s, a, b)));
      EXPECT_TRUE(Same("subtract", mdq_subtract(c.p, s, a, b), mdq_decnumber_subtract(c.p, s, a, b)));
      EXPECT_TRUE(Same("multiply", mdq_multiply(c.p, s, a, b), mdq_decnumber_multiply(c.p, s, a, b)));
      EXPECT_TRUE(Same("copy", mdq_copy(c.p, s, a), mdq_decnumber_copy(c.p, s, a)));
      // Negation and abs take b while copy takes a, so both columns of the table reach a
      // one-operand operation.
      EXPECT_TRUE(Same("minus", mdq_unary_minus(c.p, s, b), mdq_decnumber_unary_minus(c.p, s, b)));
      EXPECT_TRUE(Same("abs", mdq_abs(c.p, s, b), mdq_decnumber_abs(c.p, s, b)));
    }
    EXPECT_EQ(mdq_compare(a, b), mdq_decnumber_compare(a, b)) << c.a << " " << c.b;
    EXPECT_EQ(mdq_compare(b, a), mdq_decnumber_compare(b, a)) << c.a << " " << c.b;
    for (const decQuad& q : {a, b}) {
      EXPECT_TRUE(Same_number("to int64 round", mdq_to_int64_round(q), mdq_decnumber_to_int64_round(q))) << Sci(q);
      EXPECT_TRUE(Same_number("to int64 truncate", mdq_to_int64_truncate(q), mdq_decnumber_to_int64_truncate(q)))
          << Sci(q);
      EXPECT_TRUE(Same_number("to int32 round", mdq_to_int32_round(q), mdq_decnumber_to_int32_round(q))) << Sci(q);
      EXPECT_TRUE(Same_number("to int32 truncate", mdq_to_int32_truncate(q), mdq_decnumber_to_int32_truncate(q)))
          << Sci(q);
      EXPECT_EQ(MyQuad{q}.String(), Reference_text(q));
    }
  }
}

TEST(Differential, TextShapes) {
  // Good and malformed texts are mixed on purpose: the test asks only that the parsers agree, not
  // which texts are valid. The digit strings lie on both sides of the 34-digit limit.
  const char* texts[] = {"0",  "-0", "+0", ".5", "5.", "-.5", "+5.", ".", "", "-", "+", "1.2.3", "1e3", "1E-3",
                         "12a", "0000000000000000000000000000000000000000000012.50",
                         "1234567890123456789012345678901234", "12345678901234567890123456789012345",
                         "0.1234567890123456789012345678901234", "0.12345678901234567890123456789012345",
                         "-99999999999999999999999999999999.99", "Infinity", "nan"};
  for (const char* t : texts) {
    // At precision 34, scale 34 leaves no integer digits and scale 2 leaves 32, so the same text
    // can be accepted at one scale and overflow at another.
    for (uint16_t s : {0, 2, 34}) EXPECT_TRUE(Same_parse(t, 34, s));
  }
}

}  // namespace
}  // namespace quad

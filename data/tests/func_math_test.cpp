/*
 * Checks arithmetic functions on integer, decimal, money and floating-point slots, along with
 * number formatting and random numbers. Most tests walk a table: fixtures build the operands, the
 * function fills a result slot, and Msg turns its error into an id, with 0 for none, before the
 * value is compared. The rows cluster around the limits where a result stops fitting its type.
 * Separate tests pin down which operand wins when several are NULL or in error, since this differs
 * between functions.
 */
#include "data/func_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "data/tests/compare_helpers.h"

namespace data {
namespace {

using namespace data::compare_fixtures;

// The INT limits are held in 64 bits, so that -INT_MIN_V in the BIGINT table is 2147483648 and
// does not overflow.
constexpr int64_t INT_MIN_V = std::numeric_limits<int32_t>::min();
constexpr int64_t INT_MAX_V = std::numeric_limits<int32_t>::max();
constexpr int64_t BIG_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t BIG_MAX = std::numeric_limits<int64_t>::max();

constexpr uint32_t INT_OVF = quarn::ERROR_SQLDATA_INT_OVERFLOW;
constexpr uint32_t BIG_OVF = quarn::ERROR_SQLDATA_BIGINT_OVERFLOW;
constexpr uint32_t F_INF = quarn::ERROR_SQLDATA_FLOAT_INFINITE;
constexpr uint32_t F_NAN = quarn::ERROR_SQLDATA_FLOAT_NAN;
constexpr uint32_t NUM_OVF = quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW;
constexpr uint32_t NUM_INVALID = quarn::ERROR_SQLDATA_NUMERIC_DEC_INVALID_OPERATION;

// The message id a result carries, 0 when none; every error of this family
// is of category ERROR_ARITH and severity 100.
uint32_t Msg(const Header& h) {
  if (!h.data_error) return 0;
  // EXPECT is used because the fatal ASSERT form works only in functions returning void. The id is
  // still returned after a mismatch.
  EXPECT_EQ(h.data_error->Category_id, quarn::ERROR_ARITH);
  EXPECT_EQ(h.data_error->Severity_id, quarn::ERROR_BATCH_ABORT);
  return h.data_error->Message_id;
}

// An INT operand that is a value, or NULL when empty.
std::unique_ptr<INT> Opt_int(std::optional<int64_t> v) {
  return v ? Int<INT>(*v) : Null_of(Int<INT>(0));
}

// ---- ABS, SIGN ----

TEST(SysfuncAbsSign, IntegersAndTheirMinimum) {
  struct Case {
    int64_t x;
    int64_t abs;  // ignored when abs_error
    uint32_t abs_error;
    int64_t sign;
  };
  // The minimum has no positive counterpart: 2147483648 is one more than the largest INT. ABS
  // therefore reports an overflow there, while SIGN still answers -1.
  const Case int_cases[] = {
      {5, 5, 0, 1}, {-5, 5, 0, -1}, {0, 0, 0, 0}, {INT_MAX_V, INT_MAX_V, 0, 1}, {INT_MIN_V, 0, INT_OVF, -1}};
  for (const Case& c : int_cases) {
    auto x = Int<INT>(c.x);
    INT a(KIND_TMP), s(KIND_TMP);
    Sysfunc_abs_INT(&a, x.get());
    Sysfunc_sign_INT(&s, x.get());
    EXPECT_EQ(Msg(a), c.abs_error) << c.x;
    // After an error the abs column is just a filler, so the value is compared in the other rows
    // only.
    if (!c.abs_error) {
      EXPECT_EQ(a.data_val, c.abs) << c.x;
    }
    EXPECT_EQ(s.data_val, c.sign) << c.x;
  }
  // The INT minimum is an ordinary value here. BIG_MIN + 1 is the lowest operand whose absolute
  // value fits, giving exactly BIG_MAX; one step lower overflows.
  const Case big_cases[] = {
      {INT_MIN_V, -INT_MIN_V, 0, -1}, {BIG_MAX, BIG_MAX, 0, 1}, {BIG_MIN + 1, BIG_MAX, 0, -1}, {BIG_MIN, 0, BIG_OVF, -1}};
  for (const Case& c : big_cases) {
    auto x = Int<BIGINT>(c.x);
    BIGINT a(KIND_TMP), s(KIND_TMP);
    Sysfunc_abs_BIGINT(&a, x.get());
    Sysfunc_sign_BIGINT(&s, x.get());
    EXPECT_EQ(Msg(a), c.abs_error) << c.x;
    if (!c.abs_error) {
      EXPECT_EQ(a.data_val, c.abs) << c.x;
    }
    EXPECT_EQ(s.data_val, c.sign) << c.x;
  }
}

// The operands carry -7 beneath their NULL or error state, and that state, not 7, must come out.
// The second call also reuses the slot that the first one set to NULL.
TEST(SysfuncAbsSign, NullAndErrorPropagate) {
  auto null_x = Null_of(Int<INT>(-7));
  auto bad_x = Failed(Int<INT>(-7));
  INT r(KIND_TMP);
  Sysfunc_abs_INT(&r, null_x.get());
  EXPECT_TRUE(r.data_NULL_flag);
  EXPECT_FALSE(r.data_error);
  Sysfunc_abs_INT(&r, bad_x.get());
  EXPECT_EQ(r.data_error, bad_x->data_error);
}

TEST(SysfuncAbsSign, Floats) {
  auto neg_zero = Float(-0.0);
  FLOAT r(KIND_TMP);
  Sysfunc_abs_FLOAT(&r, neg_zero.get());
  EXPECT_EQ(r.data_val, 0.0);
  // -0.0 compares equal to 0.0, so the check above cannot tell them apart; the sign bit can.
  EXPECT_FALSE(std::signbit(r.data_val));
  Sysfunc_sign_FLOAT(&r, neg_zero.get());
  EXPECT_EQ(r.data_val, 0.0);
  EXPECT_FALSE(std::signbit(r.data_val));

  auto neg = Float(-3.5);
  Sysfunc_abs_FLOAT(&r, neg.get());
  EXPECT_EQ(r.data_val, 3.5);
  Sysfunc_sign_FLOAT(&r, neg.get());
  EXPECT_EQ(r.data_val, -1.0);
  // The smallest positive double. SIGN has to compare with zero exactly, as any tolerance would
  // turn this into 0.
  auto tiny = Float(5e-324);
  Sysfunc_sign_FLOAT(&r, tiny.get());
  EXPECT_EQ(r.data_val, 1.0);
}

// ---- decimal ABS, SIGN, CEILING, FLOOR ----

struct Decimal_case {
  // One row for any of the four functions, which share a signature. The result's shape is given
  // apart from the argument's, because whether a result fits depends on it.
  const char* name;
  void (*fn)(NUMERIC*, const NUMERIC*);
  const char* x;
  uint16_t xp, xs;  // the argument's shape
  uint16_t rp, rs;  // the result's shape
  const char* want;  // nullptr: want_error
  uint32_t want_error = 0;
};

TEST(SysfuncDecimal, AbsSignCeilingFloorFitTheResult) {
  // Ceiling moves toward plus infinity and floor toward minus infinity, so -1.5 gives -1 and -2.
  // Rounding up can add a digit: 9.5 becomes 10, which precision 2 holds, but 99.01 becomes 100
  // and overflows. A result of zero carries no minus sign, as the rows for -0.25 and -0.00 show.
  const Decimal_case cases[] = {
      {"ceiling", Sysfunc_ceiling_NUMERIC, "-1.5", 2, 1, 2, 0, "-1"},
      {"floor", Sysfunc_floor_NUMERIC, "-1.5", 2, 1, 2, 0, "-2"},
      {"ceiling", Sysfunc_ceiling_NUMERIC, "9.5", 2, 1, 2, 0, "10"},
      {"floor", Sysfunc_floor_NUMERIC, "9.5", 2, 1, 2, 0, "9"},
      {"ceiling", Sysfunc_ceiling_NUMERIC, "-0.25", 3, 2, 2, 0, "0"},
      {"floor", Sysfunc_floor_NUMERIC, "7", 3, 0, 4, 0, "7"},
      {"ceiling", Sysfunc_ceiling_NUMERIC, "99.01", 4, 2, 2, 0, nullptr, NUM_OVF},
      {"sign", Sysfunc_sign_NUMERIC, "-0.50", 3, 2, 1, 0, "-1"},
      {"sign", Sysfunc_sign_NUMERIC, "0.00", 3, 2, 1, 0, "0"},
      {"sign", Sysfunc_sign_NUMERIC, "123.4", 4, 1, 1, 0, "1"},
      {"abs", Sysfunc_abs_NUMERIC, "-3.25", 3, 2, 3, 2, "3.25"},
      {"abs", Sysfunc_abs_NUMERIC, "-0.00", 3, 2, 3, 2, "0.00"},
  };
  for (const Decimal_case& c : cases) {
    auto x = Numeric(c.x, c.xp, c.xs);
    NUMERIC r(KIND_TMP, c.rp, c.rs);
    c.fn(&r, x.get());
    if (c.want) {
      ASSERT_EQ(Msg(r), 0u) << c.name << "(" << c.x << ")";
      EXPECT_EQ(r.data_val.String(), c.want) << c.name << "(" << c.x << ")";
    } else {
      EXPECT_EQ(Msg(r), c.want_error) << c.name << "(" << c.x << ")";
    }
  }
}

// MONEY slots are passed to the NUMERIC functions through base class pointers. The results are
// written with the four decimals of MONEY, so a ceiling of 13 reads 13.0000.
TEST(SysfuncDecimal, MoneyKeepsFourDecimals) {
  auto x = Money("12.3400");
  MONEY r(KIND_TMP);
  Sysfunc_ceiling_NUMERIC(&r, x.get());
  EXPECT_EQ(r.data_val.String(), "13.0000");
  Sysfunc_floor_NUMERIC(&r, x.get());
  EXPECT_EQ(r.data_val.String(), "12.0000");
  Sysfunc_sign_NUMERIC(&r, x.get());
  EXPECT_EQ(r.data_val.String(), "1.0000");
  auto neg = Money("-0.0100");
  Sysfunc_abs_NUMERIC(&r, neg.get());
  EXPECT_EQ(r.data_val.String(), "0.0100");
}

// ---- POWER ----

TEST(SysfuncPower, IntegersComputeInDoublesAndTruncate) {
  // An integer base is raised to a double exponent and the fraction is dropped: 2^-1 is 0.5 and
  // gives 0. An infinite power counts as an integer overflow, not as an infinite float, whereas a
  // power that is not a number has the float error id.
  struct Case {
    int64_t x;
    double y;
    int64_t want;
    uint32_t error;
  };
  // 2^31 is 2147483648, one above the largest INT, while 2^30 still fits.
  const Case int_cases[] = {
      {2, 31, 0, INT_OVF},
      {-2, 31, INT_MIN_V, 0},  // -2^31 itself fits
      {2, 30, 1073741824, 0},
      {2, -1, 0, 0},
      {-8, 0.5, 0, F_NAN},
      {10, 2, 100, 0},
      {0, 0, 1, 0},
      {0, -1, 0, INT_OVF},  // infinite
      {3, 2.5, 15, 0},      // 15.588...
      {-3, 3, -27, 0},
  };
  for (const Case& c : int_cases) {
    auto x = Int<INT>(c.x);
    auto y = Float(c.y);
    INT r(KIND_TMP);
    Sysfunc_power_INT(&r, x.get(), y.get());
    EXPECT_EQ(Msg(r), c.error) << c.x << "^" << c.y;
    if (!c.error) {
      EXPECT_EQ(r.data_val, c.want) << c.x << "^" << c.y;
    }
  }
  // 2^62 is the largest power of two a BIGINT can hold. 10^400 is beyond even a double and so
  // reaches the range check as infinity. The INT function accepts its own minimum; this one does
  // not.
  const Case big_cases[] = {
      {-2, 63, 0, BIG_OVF},  // -2^63 is refused although it fits
      {2, 63, 0, BIG_OVF},
      {2, 62, 4611686018427387904LL, 0},
      {-2, 61, -2305843009213693952LL, 0},
      {2, 0.5, 1, 0},
      {-1, 0.5, 0, F_NAN},
      {10, 400, 0, BIG_OVF},
  };
  for (const Case& c : big_cases) {
    auto x = Int<BIGINT>(c.x);
    auto y = Float(c.y);
    BIGINT r(KIND_TMP);
    Sysfunc_power_BIGINT(&r, x.get(), y.get());
    EXPECT_EQ(Msg(r), c.error) << c.x << "^" << c.y;
    if (!c.error) {
      EXPECT_EQ(r.data_val, c.want) << c.x << "^" << c.y;
    }
  }
}

TEST(SysfuncPower, Decimals) {
  struct Case {
    const char* x;
    double y;
    const char* want;
    uint32_t error;
  };
  // The result has 34 digits with 6 decimals, which leaves 28 integral digits, too few for the 41
  // of 10^40. The root of 2 is 1.4142135..., so the expected 1.414214 shows rounding where
  // truncation would end in 3. A root of a negative number has a decimal error id here, not the
  // float one.
  const Case cases[] = {
      {"2.0", 0.5, "1.414214", 0},
      {"0", 0, "1.000000", 0},
      {"-8", 0.5, nullptr, NUM_INVALID},
      {"10", 40, nullptr, NUM_OVF},
      {"1.1", 2, "1.210000", 0},
      {"2", -2, "0.250000", 0},
  };
  for (const Case& c : cases) {
    auto x = Numeric(c.x, 10, 1);
    auto y = Float(c.y);
    NUMERIC r(KIND_TMP, 34, 6);
    Sysfunc_power_NUMERIC(&r, x.get(), y.get());
    EXPECT_EQ(Msg(r), c.error) << c.x << "^" << c.y;
    if (c.want) {
      EXPECT_EQ(r.data_val.String(), c.want) << c.x << "^" << c.y;
    }
  }
  // MONEY uses the same function, and 1.5 squared comes out with four decimals.
  auto m = Money("1.5000");
  auto two = Float(2);
  MONEY r(KIND_TMP);
  Sysfunc_power_NUMERIC(&r, m.get(), two.get());
  EXPECT_EQ(r.data_val.String(), "2.2500");
}

TEST(SysfuncPower, Floats) {
  struct Case {
    double x, y;
    uint32_t error;
  };
  // 1.0 / 3 is not an integer, so a negative base gives NaN and not the cube root -2. With the
  // integral exponent 3 a negative base is fine. 10^400 exceeds the range of a double, and 0^-1 is
  // infinite as well.
  const Case cases[] = {{2, 0.5, 0}, {-8, 1.0 / 3, F_NAN}, {10, 400, F_INF}, {0, -1, F_INF}, {-2, 3, 0}};
  for (const Case& c : cases) {
    auto x = Float(c.x);
    auto y = Float(c.y);
    FLOAT r(KIND_TMP);
    Sysfunc_power_FLOAT(&r, x.get(), y.get());
    EXPECT_EQ(Msg(r), c.error) << c.x << "^" << c.y;
    if (!c.error) {
      EXPECT_EQ(r.data_val, std::pow(c.x, c.y));
    }
  }
}

// ---- ROUND ----

// function: a value, or std::nullopt for NULL.
struct Round_case {
  int64_t x;
  // A length of -k rounds to multiples of 10^k. Zero or a positive length leaves an integer as it
  // is.
  int64_t length;
  std::optional<int64_t> function;
  int64_t want;
  uint32_t error;
};

TEST(SysfuncRound, Int) {
  // Halves go away from zero: 15 becomes 20 and -15 becomes -20. With length -4 the unit is 10000,
  // so 1234 lies below the half of 5000 and gives 0. Rounding 2147483647 to tens would need
  // 2147483650 and overflows, while truncating to 2147483640 fits. For length -10 the half is
  // 5000000000, above any INT, so the result is 0. The lowest length has no positive INT
  // counterpart and must still give 0.
  const Round_case cases[] = {
      {15, -1, 0, 20, 0},
      {-15, -1, 0, -20, 0},
      {14, -1, 0, 10, 0},
      {19, -1, 1, 10, 0},
      {-19, -1, 1, -10, 0},
      {19, -1, std::nullopt, 20, 0},  // a NULL function rounds
      {19, -1, -3, 10, 0},            // any nonzero function truncates
      {123, 2, 0, 123, 0},
      {123, 0, 0, 123, 0},
      {1234, -4, 0, 0, 0},
      {5000, -4, 0, 10000, 0},
      {-5000, -4, 0, -10000, 0},
      {2147483647, -1, 0, 0, INT_OVF},
      {2147483647, -1, 1, 2147483640, 0},
      {-2147483648, -1, 0, 0, INT_OVF},
      {-2147483648, -1, 1, -2147483640, 0},
      {2147483647, -9, 0, 2000000000, 0},
      {-2147483648, -9, 0, -2000000000, 0},
      {2147483647, -10, 0, 0, 0},
      {-2147483648, -10, 0, 0, 0},
      {7, -2147483648, 0, 0, 0},
  };
  for (const Round_case& c : cases) {
    auto x = Int<INT>(c.x);
    auto len = Int<INT>(c.length);
    auto fn = Opt_int(c.function);
    INT r(KIND_TMP);
    // A marker that must survive a failing call: on overflow the function may set the error but
    // not touch data_val.
    r.data_val = 777;
    Sysfunc_round_INT(&r, x.get(), len.get(), fn.get());
    EXPECT_EQ(Msg(r), c.error) << "ROUND(" << c.x << ", " << c.length << ")";
    EXPECT_EQ(r.data_val, c.error ? 777 : c.want) << "ROUND(" << c.x << ", " << c.length << ")";
  }
}

TEST(SysfuncRound, Bigint) {
  // With length -19 the unit 10^19 does not fit 64 bits but its half, 5 * 10^18, does. From that
  // half on a value rounds to 10^19 and overflows; one below it gives 0. For -20 even the half is
  // out of reach, so the result is 0. With length -18, adding the half of 5 * 10^17 to BIG_MAX
  // would itself leave the 64-bit range, although the rounded 9 * 10^18 fits.
  const Round_case cases[] = {
      {5000000000000000000LL, -19, 0, 0, BIG_OVF},
      {-5000000000000000000LL, -19, 0, 0, BIG_OVF},
      {4999999999999999999LL, -19, 0, 0, 0},
      {-4999999999999999999LL, -19, 0, 0, 0},
      {5000000000000000000LL, -19, 1, 0, 0},
      {BIG_MAX, -19, 1, 0, 0},
      {5000000000000000000LL, -20, 0, 0, 0},
      {BIG_MIN, -20, 0, 0, 0},
      {BIG_MAX, -1, 0, 0, BIG_OVF},
      {BIG_MIN, -1, 0, 0, BIG_OVF},
      {BIG_MAX, -1, 1, 9223372036854775800LL, 0},
      {BIG_MAX, -18, 0, 9000000000000000000LL, 0},
      {BIG_MIN, -18, 0, -9000000000000000000LL, 0},
      {8500000000000000000LL, -18, 0, 9000000000000000000LL, 0},
      {-8500000000000000000LL, -18, 0, -9000000000000000000LL, 0},
      {15, -1, 0, 20, 0},
      {BIG_MAX, 5, 0, BIG_MAX, 0},
  };
  for (const Round_case& c : cases) {
    auto x = Int<BIGINT>(c.x);
    // The length and the function are INT slots even when the value is a BIGINT.
    auto len = Int<INT>(c.length);
    auto fn = Opt_int(c.function);
    BIGINT r(KIND_TMP);
    Sysfunc_round_BIGINT(&r, x.get(), len.get(), fn.get());
    EXPECT_EQ(Msg(r), c.error) << "ROUND(" << c.x << ", " << c.length << ")";
    if (!c.error) {
      EXPECT_EQ(r.data_val, c.want) << "ROUND(" << c.x << ", " << c.length << ")";
    }
  }
  // Rounding away from zero past the 64-bit range, at other units too.
  for (int64_t x_v : {BIG_MAX, BIG_MIN}) {
    // BIG_MAX ends in 807 and BIG_MIN in 808, so at a unit of 1000 both round outward to a
    // magnitude ending in 776000, which is past the range.
    auto x = Int<BIGINT>(x_v);
    auto len = Int<INT>(-3);
    auto fn = Int<INT>(0);
    BIGINT r(KIND_TMP);
    Sysfunc_round_BIGINT(&r, x.get(), len.get(), fn.get());
    EXPECT_EQ(Msg(r), BIG_OVF) << x_v;
  }
}

// Value and length are settled first, and a NULL in either ends the call before the function
// operand is looked at. After that an error in the function operand is passed on, but a NULL there
// means rounding.
TEST(SysfuncRound, OnlyValueAndLengthPropagate) {
  auto five = Int<INT>(5);
  auto one = Int<INT>(1);
  auto null_int = Null_of(Int<INT>(0));
  auto bad = Failed(Int<INT>(0));
  INT r(KIND_TMP);

  Sysfunc_round_INT(&r, five.get(), null_int.get(), one.get());
  EXPECT_TRUE(r.data_NULL_flag);
  Sysfunc_round_INT(&r, null_int.get(), one.get(), one.get());
  EXPECT_TRUE(r.data_NULL_flag);
  Sysfunc_round_INT(&r, null_int.get(), one.get(), bad.get());  // NULL wins over a later error
  EXPECT_FALSE(r.data_error);
  EXPECT_TRUE(r.data_NULL_flag);
  Sysfunc_round_INT(&r, five.get(), one.get(), bad.get());
  EXPECT_EQ(r.data_error, bad->data_error);
  // The preceding call left an error in r, so this one must also clear it before giving 5.
  Sysfunc_round_INT(&r, five.get(), one.get(), null_int.get());
  EXPECT_EQ(Msg(r), 0u);
  EXPECT_EQ(r.data_val, 5);

  auto x = Float(2.5);
  auto zero = Int<INT>(0);
  FLOAT f(KIND_TMP);
  // The FLOAT and NUMERIC variants follow the same order of operands as the INT one.
  Sysfunc_round_FLOAT(&f, x.get(), zero.get(), bad.get());
  EXPECT_EQ(f.data_error, bad->data_error);
  auto n = Numeric("2.5", 2, 1);
  NUMERIC nr(KIND_TMP, 3, 1);
  Sysfunc_round_NUMERIC(&nr, n.get(), zero.get(), bad.get());
  EXPECT_EQ(nr.data_error, bad->data_error);
  Sysfunc_round_NUMERIC(&nr, n.get(), null_int.get(), bad.get());
  EXPECT_TRUE(nr.data_NULL_flag);
  EXPECT_FALSE(nr.data_error);
}

TEST(SysfuncRound, Numeric) {
  struct Case {
    const char* x;
    uint16_t xp, xs;
    int64_t length;
    int64_t function;
    // The result's own precision and scale, mostly one digit wider than the argument to take a
    // carry.
    uint16_t rp, rs;
    const char* want;
    uint32_t error;
  };
  // The scale of the result stays, so rounded places show as zeros: 123.456 to one decimal is
  // 123.500. 999.9 carries into a fourth integral digit, which precision 5 with scale 1 can hold,
  // but precision 4 leaves three and overflows. Length -3 still rounds 553.456 up to 1000, whereas
  // -5 is past its three integral digits and gives zero.
  const Case cases[] = {
      {"-2.5", 2, 1, 0, 0, 3, 1, "-3.0", 0},
      {"2.5", 2, 1, 0, 1, 3, 1, "2.0", 0},
      {"123.456", 6, 3, 1, 0, 7, 3, "123.500", 0},
      {"123.456", 6, 3, 1, 1, 7, 3, "123.400", 0},
      {"123.456", 6, 3, 2, 0, 7, 3, "123.460", 0},
      {"123.456", 6, 3, 5, 0, 7, 3, "123.456", 0},  // at or above the scale: unchanged
      {"123.456", 6, 3, -1, 0, 7, 3, "120.000", 0},
      {"153.456", 6, 3, -2, 0, 7, 3, "200.000", 0},
      {"153.456", 6, 3, -2, 1, 7, 3, "100.000", 0},
      {"553.456", 6, 3, -3, 0, 7, 3, "1000.000", 0},
      {"953.456", 6, 3, -5, 0, 7, 3, "0.000", 0},  // beyond the integral digits
      {"999.9", 4, 1, 0, 0, 5, 1, "1000.0", 0},
      {"999.9", 4, 1, 0, 0, 4, 1, nullptr, NUM_OVF},
      {"-0.05", 3, 2, 1, 0, 4, 2, "-0.10", 0},
  };
  for (const Case& c : cases) {
    auto x = Numeric(c.x, c.xp, c.xs);
    auto len = Int<INT>(c.length);
    auto fn = Int<INT>(c.function);
    NUMERIC r(KIND_TMP, c.rp, c.rs);
    Sysfunc_round_NUMERIC(&r, x.get(), len.get(), fn.get());
    const std::string label = std::string("ROUND(") + c.x + ", " + std::to_string(c.length) + ")";
    EXPECT_EQ(Msg(r), c.error) << label;
    if (c.want) {
      EXPECT_EQ(r.data_val.String(), c.want) << label;
    }
  }
  // Rounding to two decimals gives 12.35, which MONEY then shows with four.
  auto m = Money("12.3456");
  auto two = Int<INT>(2);
  auto zero = Int<INT>(0);
  MONEY r(KIND_TMP);
  Sysfunc_round_NUMERIC(&r, m.get(), two.get(), zero.get());
  EXPECT_EQ(r.data_val.String(), "12.3500");
}

TEST(SysfuncRound, Float) {
  struct Case {
    double x;
    int64_t length;
    int64_t function;
    double want;
    uint32_t error;
  };
  // 10^309 is infinite in a double, and scaling up and back with it ends in NaN, even for an
  // operand of 0 or when truncating. At length 308 the power is still finite, but 5 * 10^308 is
  // not. The largest double at length -308 rounds from about 1.8 to 2 units, and 2 * 10^308 is
  // again infinite.
  const Case cases[] = {
      {2.5, 0, 0, 3, 0},
      {-2.5, 0, 0, -3, 0},
      {2.7, 0, 1, 2, 0},
      {-2.7, 0, 1, -2, 0},
      {1234.5678, -2, 0, 1200, 0},
      {1250.0, -2, 0, 1300, 0},
      {0.49999999999999994, 0, 0, 1, 0},  // x + 0.5 rounds up to 1 in doubles
      {1.005, 2, 0, 1, 0},                // the double is below 1.005
      {123.0, -1, 0, 120, 0},
      {5.0, 309, 0, 0, F_NAN},
      {5.0, -309, 0, 0, F_NAN},
      {0.0, 309, 0, 0, F_NAN},
      {5.0, 400, 1, 0, F_NAN},
      {5.0, 308, 0, 0, F_INF},
      {1.7976931348623157e308, -308, 0, 0, F_INF},
  };
  for (const Case& c : cases) {
    auto x = Float(c.x);
    auto len = Int<INT>(c.length);
    auto fn = Int<INT>(c.function);
    FLOAT r(KIND_TMP);
    Sysfunc_round_FLOAT(&r, x.get(), len.get(), fn.get());
    EXPECT_EQ(Msg(r), c.error) << "ROUND(" << c.x << ", " << c.length << ")";
    if (!c.error) {
      EXPECT_EQ(r.data_val, c.want) << "ROUND(" << c.x << ", " << c.length << ")";
    }
  }
  auto x = Float(1.23456);
  auto three = Int<INT>(3);
  auto zero = Int<INT>(0);
  FLOAT r(KIND_TMP);
  Sysfunc_round_FLOAT(&r, x.get(), three.get(), zero.get());
  // Scaling by 1000 and back can be off in the last bits, so this check allows a few units of
  // difference where the table demands equality.
  EXPECT_DOUBLE_EQ(r.data_val, 1.235);
}

// ---- float functions ----

TEST(SysfuncFloatFunctions, NanAndInfinityAreErrors) {
  using Fn = void (*)(FLOAT*, const FLOAT*);
  struct Case {
    const char* name;
    Fn fn;
    double x;
    uint32_t error;
    double want;
  };
  // The double nearest to pi. Arguments and expected values both use it, so they agree to the last
  // bit.
  const double pi = 3.141592653589793;
  // Several rows stand on either side of a limit: exp(709) is about 8.2e307 and fits, exp(710) is
  // about 2.2e308 and does not; 1.35e154 squared is about 1.82e308, just above the largest double
  // of about 1.80e308. The expected degrees and radians use one multiplication by a ready factor,
  // because multiplying by 180 and dividing by pi could differ in the last bit from this exact
  // comparison.
  const Case cases[] = {
      {"cot", Sysfunc_cot_FLOAT, 0.0, F_INF, 0},
      {"cot", Sysfunc_cot_FLOAT, pi / 4, 0, 1.0 / std::tan(pi / 4)},
      {"log", Sysfunc_log_FLOAT, 0.0, F_INF, 0},
      {"log10", Sysfunc_log10_FLOAT, 0.0, F_INF, 0},
      {"log", Sysfunc_log_FLOAT, -1.0, F_NAN, 0},
      {"log10", Sysfunc_log10_FLOAT, 1000.0, 0, 3.0},
      {"sqrt", Sysfunc_sqrt_FLOAT, -1.0, F_NAN, 0},
      {"sqrt", Sysfunc_sqrt_FLOAT, 2.25, 0, 1.5},
      {"acos", Sysfunc_acos_FLOAT, 2.0, F_NAN, 0},
      {"asin", Sysfunc_asin_FLOAT, -1.5, F_NAN, 0},
      {"acos", Sysfunc_acos_FLOAT, -1.0, 0, pi},
      {"atan", Sysfunc_atan_FLOAT, 1.0, 0, std::atan(1.0)},
      {"exp", Sysfunc_exp_FLOAT, 709.0, 0, std::exp(709.0)},
      {"exp", Sysfunc_exp_FLOAT, 710.0, F_INF, 0},
      {"square", Sysfunc_square_FLOAT, 1.35e154, F_INF, 0},
      {"square", Sysfunc_square_FLOAT, -3.0, 0, 9.0},
      {"sin", Sysfunc_sin_FLOAT, 0.0, 0, 0.0},
      {"cos", Sysfunc_cos_FLOAT, 0.0, 0, 1.0},
      {"tan", Sysfunc_tan_FLOAT, 0.0, 0, 0.0},
      {"degrees", Sysfunc_degrees_FLOAT, pi, 0, pi * 57.29577951308232},
      {"degrees", Sysfunc_degrees_FLOAT, 1e308, F_INF, 0},
      {"radians", Sysfunc_radians_FLOAT, 180.0, 0, 180.0 * 0.017453292519943295},
      {"ceiling", Sysfunc_ceiling_FLOAT, -1.5, 0, -1.0},
      {"floor", Sysfunc_floor_FLOAT, -1.5, 0, -2.0},
      {"ceiling", Sysfunc_ceiling_FLOAT, 1e300, 0, 1e300},
  };
  for (const Case& c : cases) {
    auto x = Float(c.x);
    FLOAT r(KIND_TMP);
    // As in the INT rounding test, a failing call must leave the old value in place, which the
    // last check of the loop confirms.
    r.data_val = 42;
    c.fn(&r, x.get());
    EXPECT_EQ(Msg(r), c.error) << c.name << "(" << c.x << ")";
    EXPECT_EQ(r.data_val, c.error ? 42 : c.want) << c.name << "(" << c.x << ")";
  }
}

TEST(SysfuncFloatFunctions, Atn2ChoosesTheQuadrant) {
  auto y = Float(1.0);
  auto x = Float(-1.0);
  FLOAT r(KIND_TMP);
  // The first operand is y and the second x. The point (-1, 1) lies in the second quadrant, at
  // three quarters of pi; the quotient -1 alone would lead to minus a quarter of pi.
  Sysfunc_atn2_FLOAT(&r, y.get(), x.get());
  EXPECT_DOUBLE_EQ(r.data_val, 3 * 3.141592653589793 / 4);
  auto zero = Float(0.0);
  // Both operands zero is no error and gives 0, although the quotient would not be a number.
  Sysfunc_atn2_FLOAT(&r, zero.get(), zero.get());
  EXPECT_EQ(Msg(r), 0u);
  EXPECT_EQ(r.data_val, 0.0);
  auto bad = Failed(Float(1));
  auto null_f = Null_of(Float(1));
  // This differs from ROUND, where a NULL value hides an error in a later operand.
  Sysfunc_atn2_FLOAT(&r, null_f.get(), bad.get());  // the error wins wherever it stands
  EXPECT_EQ(r.data_error, bad->data_error);
}

// ---- STR ----

struct Str_case {
  double x;
  // The full width of the text, counting sign, decimal point and leading blanks. Zero or less
  // gives NULL.
  int64_t length;
  std::optional<int64_t> decimals;
  const char* want;  // nullptr: NULL
};

TEST(SysfuncStr, RightAlignedFixedPointOrAsterisks) {
  // A text that is too long is formatted once more with the excess taken off its decimals: -123.46
  // is one character over 6, so one decimal remains and -123.5 fits. If that is still too long,
  // asterisks fill the width. Ties go to the even digit, unlike ROUND: 0.125 becomes 0.12. With 16
  // decimals 0.1 takes 18 characters, so 12 blanks fill the width of 30. A small negative number
  // keeps its sign even when it rounds to -0.
  const Str_case cases[] = {
      {123.456, 10, 0, "       123"},
      {123.456, 6, 2, "123.46"},
      {12345.678, 5, 2, "12346"},  // one retry without decimals
      {123456, 5, 0, "*****"},
      {9.99, 3, 2, "***"},  // the retry gives 10.0, still too long
      {2.5, 3, 0, "  2"},   // a tie goes to the even digit
      {3.5, 3, 0, "  4"},
      {0.125, 5, 2, " 0.12"},
      {-0.4, 3, 0, " -0"},
      {-123.456, 6, 2, "-123.5"},
      {12345.678, 4, 2, "****"},  // two decimals too many and more
      {1e300, 10, 0, "**********"},
      {0.1, 30, 20, "            0.1000000000000000"},  // at most 16 decimals
      {123.456, 5, std::nullopt, "  123"},             // NULL decimals: none
      {-5, 2, 0, "-5"},
      {0, 1, 0, "0"},
      {123.456, 0, 0, nullptr},
      {123.456, -3, 0, nullptr},
      {123.456, 5, -1, nullptr},
  };
  for (const Str_case& c : cases) {
    auto x = Float(c.x);
    auto len = Int<INT>(c.length);
    auto dec = Opt_int(c.decimals);
    // Wide enough for any length in the table, so the overflow tested separately below cannot
    // interfere.
    VARCHAR r(KIND_TMP, 8000, false);
    Sysfunc_str_FLOAT(&r, x.get(), len.get(), dec.get());
    ASSERT_EQ(Msg(r), 0u) << c.x;
    if (!c.want) {
      EXPECT_TRUE(r.data_NULL_flag) << c.x << ", " << c.length;
      // A NULL result has no text to compare, so the loop moves on.
      continue;
    }
    ASSERT_FALSE(r.data_NULL_flag) << c.x;
    EXPECT_EQ(r.data_val, c.want) << "STR(" << c.x << ", " << c.length << ")";
  }
}

// It is the requested length that is held against the result's precision, not the digits needed:
// the number 1 takes one character, yet a width of 9000 fails in a slot of 8000.
TEST(SysfuncStr, LengthBeyondTheResultPrecision) {
  auto x = Float(1);
  auto dec = Int<INT>(0);
  auto len = Int<INT>(9000);
  VARCHAR r(KIND_TMP, 8000, false);
  Sysfunc_str_FLOAT(&r, x.get(), len.get(), dec.get());
  ASSERT_EQ(Msg(r), quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW);
  EXPECT_EQ(r.data_error->Error_short(),
            "Arithmetic error. VARCHAR overflow: string of length 9000 exceeds precision 8000.");

  // The limit is inclusive: width 5 fits a precision of 5, and width 6 is the first to fail.
  VARCHAR small(KIND_TMP, 5, false);
  auto five = Int<INT>(5);
  auto six = Int<INT>(6);
  Sysfunc_str_FLOAT(&small, x.get(), five.get(), dec.get());
  EXPECT_EQ(small.data_val, "    1");
  Sysfunc_str_FLOAT(&small, x.get(), six.get(), dec.get());
  EXPECT_EQ(Msg(small), quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW);
}

// The number and the length are settled before the decimals, so a NULL number hides an error in
// the decimals. With both of them present, that error is passed on.
TEST(SysfuncStr, PropagationOfTheThreeOperands) {
  auto x = Float(1.5);
  auto len = Int<INT>(5);
  auto dec = Int<INT>(1);
  auto null_f = Null_of(Float(0));
  auto null_i = Null_of(Int<INT>(0));
  auto bad_f = Failed(Float(0));
  auto bad_i = Failed(Int<INT>(0));
  VARCHAR r(KIND_TMP, 100, false);

  Sysfunc_str_FLOAT(&r, null_f.get(), len.get(), dec.get());
  EXPECT_TRUE(r.data_NULL_flag);
  Sysfunc_str_FLOAT(&r, x.get(), null_i.get(), dec.get());
  EXPECT_TRUE(r.data_NULL_flag);
  Sysfunc_str_FLOAT(&r, bad_f.get(), len.get(), dec.get());
  EXPECT_EQ(r.data_error, bad_f->data_error);
  Sysfunc_str_FLOAT(&r, null_f.get(), len.get(), bad_i.get());  // NULL settles before decimals
  EXPECT_FALSE(r.data_error);
  EXPECT_TRUE(r.data_NULL_flag);
  Sysfunc_str_FLOAT(&r, x.get(), len.get(), bad_i.get());
  EXPECT_EQ(r.data_error, bad_i->data_error);
  // The same slot has held a NULL and an error by now; an ordinary call must clear both and write
  // its text.
  Sysfunc_str_FLOAT(&r, x.get(), len.get(), dec.get());
  EXPECT_EQ(Msg(r), 0u);
  EXPECT_FALSE(r.data_NULL_flag);
  EXPECT_EQ(r.data_val, "  1.5");
}

TEST(SysfuncRand, UniformInUnitInterval) {
  FLOAT r(KIND_TMP);
  // The slot starts with an error, which the first call has to remove.
  r.data_error = Some_error();
  // Lies outside the interval and is replaced by the first draw. That draw never differs from
  // itself, so differs can turn true from the second round on.
  double first = -1;
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    Sysfunc_rand_FLOAT(&r);
    ASSERT_EQ(Msg(r), 0u);
    ASSERT_FALSE(r.data_NULL_flag);
    ASSERT_GE(r.data_val, 0.0);
    // The interval is half open: 0 may occur, 1 may not.
    ASSERT_LT(r.data_val, 1.0);
    if (i == 0) first = r.data_val;
    differs |= r.data_val != first;
  }
  EXPECT_TRUE(differs);
}

TEST(SysfuncRound, PowersOfTenTable) {
  int64_t p = 1;
  for (size_t k = 0; k < G_POWER_OF_10.size(); ++k) {
    EXPECT_EQ(G_POWER_OF_10[k], p);
    // The step after the last entry is skipped, since the next power may not fit: 10^18 is the
    // last that int64_t holds, and signed overflow is undefined.
    if (k + 1 < G_POWER_OF_10.size()) p *= 10;
  }
}

}  // namespace
}  // namespace data

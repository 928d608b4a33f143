// Float and decimal values: literal typing, FLOAT arithmetic at the edges
// of the double range, NUMERIC and MONEY arithmetic at the result's
// precision and scale (checked against Python's decimal module through
// arith_dec_cases.tsv), and the NUMERIC assignment.
#include "data/arith_dec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/literals.h"
#include "data/tests/num_test_util.h"
#include "quarn/panic.h"

namespace data {
namespace {

using numtest::Failed;
using numtest::Float;
using numtest::Money;
using numtest::Null_of;
using numtest::Num;
using numtest::Outcome;
using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

constexpr double DBL_MAX_ = std::numeric_limits<double>::max();

// --- Literals ---------------------------------------------------------------

// The type and value of a literal slot: "INT 5", "NUMERIC(4,2) 12.50",
// or "E" and the message number.
std::string Describe(const quarn::IDataslot* s, const Err& err) {
  // The error branch returns before s is read, since a failed literal has no slot. Each failure
  // described here must also have the same category and severity, whatever its number.
  if (err) {
    EXPECT_EQ(s, nullptr) << "a slot or an error, never both";
    EXPECT_EQ(err->Category_id, quarn::ERROR_ARITH);
    EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
    return "E" + std::to_string(err->Message_id);
  }
  EXPECT_NE(s, nullptr);
  // These checks hold for every literal type: the slot is of KIND_RO_LEAF, without an error and
  // not NULL.
  EXPECT_EQ(s->Kind(), KIND_RO_LEAF);
  EXPECT_FALSE(s->Error());
  EXPECT_FALSE(s->NULL_flag());
  switch (s->Datatype()) {
    case quarn::INT: return "INT " + std::to_string(static_cast<const INT*>(s)->data_val);
    case quarn::BIGINT: return "BIGINT " + std::to_string(static_cast<const BIGINT*>(s)->data_val);
    case quarn::NUMERIC: {
      auto n = static_cast<const NUMERIC*>(s);
      // Precision and scale are part of the text, so one string comparison covers both typing and
      // value.
      return "NUMERIC(" + std::to_string(n->Data_precision) + "," + std::to_string(n->Data_scale) + ") " +
             n->data_val.String();
    }
    case quarn::MONEY: {
      auto m = static_cast<const MONEY*>(s);
      // MONEY's shape is fixed, 15 integer digits and 4 decimals making 19, so it is checked here
      // and left out of the text.
      EXPECT_EQ(m->Data_precision, 19);
      EXPECT_EQ(m->Data_scale, 4);
      return "MONEY " + m->data_val.String();
    }
    // The shortest form that reads back to the same double is printed, which is why 4.9e-324
    // appears as 5e-324.
    case quarn::FLOAT: return "FLOAT " + quarn::Format_float_shortest(static_cast<const FLOAT*>(s)->data_val);
    // Matches no expected string, so an unforeseen type fails the test that asked.
    default: return "unexpected datatype";
  }
}

TEST(DecLiterals, IntegerLiteralTyping) {
  struct L {
    const char* text;
    const char* want;
  };
  // The type is chosen by value: INT up to 2147483647, BIGINT up to 9223372036854775807, then
  // NUMERIC with one digit of precision per digit written. The rows sit on both sides of each
  // limit. 34 digits still fit and 35 fail.
  for (const L& c : std::vector<L>{
           {"0", "INT 0"},
           {"2147483647", "INT 2147483647"},
           {"2147483648", "BIGINT 2147483648"},
           {"9223372036854775807", "BIGINT 9223372036854775807"},
           {"9223372036854775808", "NUMERIC(19,0) 9223372036854775808"},
           {"99999999999999999999", "NUMERIC(20,0) 99999999999999999999"},
           {"9999999999999999999999999999999999", "NUMERIC(34,0) 9999999999999999999999999999999999"},
           {"12345678901234567890123456789012345", "E1072"},  // 35 digits
           {"", "E1081"},
       }) {
    auto [s, err] = New_literal_INT_BIGINT_or_NUMERIC(c.text);
    EXPECT_EQ(Describe(s.get(), err), c.want) << "'" << c.text << "'";
  }
}

TEST(DecLiterals, DecimalLiteralTyping) {
  struct L {
    std::string text;
    std::string want;
  };
  // Precision counts the digits that matter: trailing zeros after the point stay (12.50 is (4,2)),
  // while a zero before the point isn't counted (0.005 is (3,3)). An exponent is worked out first,
  // so 1.5e3 becomes 1500 with precision 4 and 1.5e-3 becomes 0.0015 with scale 4. 1e34 would take
  // 35 digits and fails.
  for (const L& c : std::vector<L>{
           {"123.45", "NUMERIC(5,2) 123.45"},
           {"12.50", "NUMERIC(4,2) 12.50"},
           {"0.005", "NUMERIC(3,3) 0.005"},
           {"0.0", "NUMERIC(1,1) 0.0"},
           {".5", "NUMERIC(1,1) 0.5"},
           {"100", "NUMERIC(3,0) 100"},
           {"1.5e3", "NUMERIC(4,0) 1500"},
           {"1.5e-3", "NUMERIC(4,4) 0.0015"},
           {"  7.25  ", "NUMERIC(3,2) 7.25"},
           // More than 34 digits after the point are rounded half up to 34.
           {"0." + std::string(33, '0') + "15", "NUMERIC(34,34) 0." + std::string(33, '0') + "2"},
           {"1e34", "E1072"},
           {"12a", "E1081"},
           {"1.2.3", "E1081"},
           {std::string(101, '1'), "E1069"},
       }) {
    auto [s, err] = New_literal_NUMERIC(c.text);
    EXPECT_EQ(Describe(s.get(), err), c.want) << "'" << c.text << "'";
  }
  auto [s, err] = New_literal_NUMERIC(std::string(101, '1'));
  // ASSERT ends the test here, because the next line reads through err.
  ASSERT_TRUE(err);
  // The message quotes the first 50 characters of a text that is too long, then three dots.
  EXPECT_EQ(err->Error_short(), "Arithmetic error. NUMERIC conversion failed, string \"" + std::string(50, '1') +
                                    "...\" too long.");
  auto [t, err2] = New_literal_NUMERIC("x");
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2->Error_short(), "Arithmetic error. NUMERIC conversion failure.");
}

TEST(DecLiterals, DecimalLiteralTypingAgreesWithPeer) {
  int n = 0;
  for (const auto& c : numtest::Peer_cases()) {
    // The case table also holds the arithmetic cases; only the "lit" ones apply here.
    if (c.kind != "lit") continue;
    n++;
    auto [s, err] = New_literal_NUMERIC(c.a);
    std::string got;
    if (err) {
      got = "E" + std::to_string(err->Message_id);
    } else {
      // Written as precision, scale and value with commas, the form the case table uses, so
      // Describe isn't called.
      got = std::to_string(s->Data_precision) + "," + std::to_string(s->Data_scale) + "," + s->data_val.String();
    }
    EXPECT_EQ(got, c.want) << c.a;
  }
  // Without this floor the loop would pass on a table that is empty or has no "lit" cases.
  EXPECT_GT(n, 100);
}

TEST(DecLiterals, MoneyLiterals) {
  struct L {
    std::string text;
    const char* want;
  };
  // Digits past the fourth decimal are rounded and the range is checked on the rounded value:
  // 999999999999999.99995 becomes 1000000000000000.0000 and fails, while ...99994 still fits.
  // -0.00004 rounds to zero and loses its minus sign.
  for (const L& c : std::vector<L>{
           {"12.34567", "MONEY 12.3457"},
           {"12.34565", "MONEY 12.3457"},  // ties away from zero
           {"-12.34565", "MONEY -12.3457"},
           {"0", "MONEY 0.0000"},
           {"-0.00004", "MONEY 0.0000"},
           {"999999999999999.99994", "MONEY 999999999999999.9999"},
           {"999999999999999.99995", "E1072"},  // rounds up to 16 integer digits
           {"1234567890123456", "E1072"},       // 16 digits before the point
           {"12,5", "E1081"},
           {std::string(101, '2'), "E1069"},
       }) {
    auto [s, err] = New_literal_MONEY(c.text);
    EXPECT_EQ(Describe(s.get(), err), c.want) << "'" << c.text << "'";
  }
}

TEST(DecLiterals, FloatLiterals) {
  struct L {
    std::string text;
    const char* want;
  };
  // The two ends of the range differ: a number too large for a double is an error, one too small
  // becomes zero and keeps its sign. A huge exponent is fine when the digits are all zero. A point
  // may lack digits on one side ("5.", ".5e1"), but an exponent can't lack its digits ("1e") nor
  // stand without a number before it ("e5").
  for (const L& c : std::vector<L>{
           {"1e308", "FLOAT 1e+308"},
           {"1.7976931348623157e308", "FLOAT 1.7976931348623157e+308"},
           {"1e309", "E1399"},
           {"2.5", "FLOAT 2.5"},
           {"0e0", "FLOAT 0"},
           {".5e1", "FLOAT 5"},
           {"5.", "FLOAT 5"},
           {"1E-5", "FLOAT 1e-05"},
           {"4.9e-324", "FLOAT 5e-324"},
           {"1e-400", "FLOAT 0"},  // below every subnormal: rounds to zero
           {"1e99999999999999999999", "E1399"},
           {"1e-99999999999999999999", "FLOAT 0"},
           {"0.000000e99999", "FLOAT 0"},
           {"inf", "E1399"},
           {"nan", "E1399"},
           {"1e", "E1399"},
           {"e5", "E1399"},
           {"", "E1399"},
           {"1.5x", "E1399"},
           // A folded unary minus: one leading minus and nothing else.
           {"-1.5e0", "FLOAT -1.5"},
           {"-2.5", "FLOAT -2.5"},
           {"-4.9e-324", "FLOAT -5e-324"},
           {"-1e-400", "FLOAT -0"},
           {"-1e309", "E1399"},
           {"--1e0", "E1399"},
           {"+1e0", "E1399"},
           {"-", "E1399"},
           {"-e5", "E1399"},
       }) {
    auto [s, err] = New_literal_FLOAT(c.text);
    EXPECT_EQ(Describe(s.get(), err), c.want) << "'" << c.text << "'";
  }
  auto [s, err] = New_literal_FLOAT("1e309");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error_short(), "Conversion string '1e309' to FLOAT failed.");

  // This entry takes a double and not a text, and its failures have numbers of their own: E1094
  // for NaN and E1093 for infinity, where the text form gives E1399.
  auto [nan, e1] = New_literal_FLOAT_value(std::nan(""));
  EXPECT_EQ(Describe(nan.get(), e1), "E1094");
  auto [inf, e2] = New_literal_FLOAT_value(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(Describe(inf.get(), e2), "E1093");
  EXPECT_EQ(e2->Error_short(), "Arithmetic error. FLOAT is Infinite.");
  auto [neg, e3] = New_literal_FLOAT_value(-0.0);
  ASSERT_FALSE(e3);
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(neg->data_val));
}

// --- FLOAT arithmetic ---------------------------------------------------------

TEST(FloatArith, Edges) {
  using Fn = void (*)(FLOAT*, const FLOAT*, const FLOAT*);
  struct F {
    Fn fn;
    double a, b;
    const char* want;
  };
  // A result past the double range fails with E1093, but one that is too small doesn't: 1e-300 *
  // 1e-300 is silently 0 and 1e-160 squared is the subnormal 1e-320. Any zero divisor gives E1092,
  // be it -0.0 or the one in 0 / 0, so no NaN or infinity comes out of a division by zero.
  for (const F& c : std::vector<F>{
           {Multiply_FLOAT, DBL_MAX_, 2, "E1093"},
           {Add_FLOAT, DBL_MAX_, DBL_MAX_, "E1093"},
           {Subtract_FLOAT, -DBL_MAX_, DBL_MAX_, "E1093"},
           {Divide_FLOAT, DBL_MAX_, 0.5, "E1093"},
           {Multiply_FLOAT, 1e-300, 1e-300, "0"},
           {Divide_FLOAT, 1e-300, 1e300, "0"},
           {Multiply_FLOAT, 1e-160, 1e-160, "1e-320"},  // subnormal, no error
           {Divide_FLOAT, 0, 0, "E1092"},
           {Divide_FLOAT, 1, 0, "E1092"},
           {Divide_FLOAT, 1, -0.0, "E1092"},
           {Divide_FLOAT, 7, 2, "3.5"},
           {Add_FLOAT, 0.1, 0.2, "0.30000000000000004"},
           {Subtract_FLOAT, 1, 3, "-2"},
       }) {
    // The result starts at 42, which no case produces, so the check below can tell an untouched
    // value from a computed one.
    auto a = Float(c.a), b = Float(c.b), r = Float(42, KIND_TMP);
    c.fn(r.get(), a.get(), b.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a << " " << c.b;
    if (r->data_error) {
      EXPECT_EQ(r->data_val, 42) << "a failure leaves the value alone";
    }
  }
  // r is used again by the division below, which puts an error into a slot that held a value.
  auto z = Float(0.0), r = Float(1, KIND_TMP);
  Unary_minus_FLOAT(r.get(), z.get());
  ASSERT_TRUE(r->Has_value());
  EXPECT_TRUE(std::signbit(r->data_val)) << "-(0E0) is negative zero";

  auto one = Float(1), zero = Float(0);
  Divide_FLOAT(r.get(), one.get(), zero.get());
  EXPECT_EQ(numtest::Message(*r), "Arithmetic error. FLOAT division by zero.");
}

TEST(FloatArith, Propagation) {
  auto null = Null_of(Float(1)), zero = Float(0), bad = Failed(Float(0));
  auto r = Float(0, KIND_TMP);
  // The operands' state is settled before the divisor is looked at: NULL / 0 is NULL and not a
  // division by zero.
  Divide_FLOAT(r.get(), null.get(), zero.get());
  EXPECT_EQ(Outcome(*r), "NULL");
  Divide_FLOAT(r.get(), bad.get(), zero.get());
  // The failed operand's error is passed on as it is, again ahead of the zero check.
  EXPECT_EQ(r->data_error, bad->data_error);
  // r still holds the error of the previous step; the NULL result has to replace it.
  Unary_minus_FLOAT(r.get(), null.get());
  EXPECT_EQ(Outcome(*r), "NULL");
}

// --- NUMERIC and MONEY arithmetic ---------------------------------------------

TEST(NumericArith, AtResultPrecisionAndScale) {
  using Fn = void (*)(NUMERIC*, const NUMERIC*, const NUMERIC*);
  struct N {
    Fn fn;
    const char* a;
    const char* b;
    // The shape of the result slot. The operation rounds and checks its range against it, not
    // against the shapes of the operands.
    uint16_t p, s;
    const char* want;
  };
  // The sum is formed before it is rounded: 1.234 + 0.001 = 1.235 gives 1.24, while rounding the
  // operands first would give 1.23. Halves go away from zero on both sides, so 5 / 2 is 3 and -5 /
  // 2 is -3. 999.99 + 0.01 = 1000.00 needs six digits where (5,2) has five. The square of 17 nines
  // has exactly 34 digits and fits; that of 18 nines has 36 and fails. 1 / 0 and 0 / 0 have
  // different numbers.
  for (const N& c : std::vector<N>{
           {Add_NUMERIC, "999.99", "0.01", 5, 2, "E1072"},
           {Add_NUMERIC, "999.98", "0.01", 5, 2, "999.99"},
           {Add_NUMERIC, "1.234", "0.001", 5, 2, "1.24"},  // 1.235 rounded away from zero
           {Add_NUMERIC, "-1.234", "-0.001", 5, 2, "-1.24"},
           {Divide_NUMERIC, "5", "2", 3, 0, "3"},
           {Divide_NUMERIC, "-5", "2", 3, 0, "-3"},
           {Divide_NUMERIC, "1", "3", 34, 34, "0.3333333333333333333333333333333333"},
           {Divide_NUMERIC, "2", "3", 10, 4, "0.6667"},
           {Divide_NUMERIC, "1", "0", 10, 2, "E1076"},
           {Divide_NUMERIC, "0", "0", 10, 2, "E1080"},
           {Multiply_NUMERIC, "99999999999999999", "99999999999999999", 34, 0, "9999999999999999800000000000000001"},
           {Multiply_NUMERIC, "999999999999999999", "999999999999999999", 34, 0, "E1072"},
           {Subtract_NUMERIC, "0.50", "0.50", 3, 2, "0.00"},
       }) {
    // Operands get the full 34 digits and the scale of their own text, so they enter the operation
    // unrounded.
    auto a = Num(c.a, 34, numtest::Scale_of(c.a)), b = Num(c.b, 34, numtest::Scale_of(c.b));
    // The starting value must fit the result's shape: (34,34) has no digit before the point, so 1
    // can't be stored there and 0 is used.
    const char* before = c.p > c.s ? "1" : "0";
    auto r = Num(before, c.p, c.s, KIND_TMP);
    c.fn(r.get(), a.get(), b.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a << " " << c.b << " into (" << c.p << "," << c.s << ")";
    if (r->data_error) {
      // Compares by value, so a starting 1 kept as 1.00 still counts as left alone.
      EXPECT_EQ(quad::Compare(r->data_val, Num(before, 1, 0)->data_val), 0) << "value left alone";
    }
  }
  auto a = Num("-12.5", 3, 1), r = Num("0", 3, 1, KIND_TMP);
  Unary_minus_NUMERIC(r.get(), a.get());
  EXPECT_EQ(Outcome(*r), "12.5");
  auto one = Num("1", 1, 0), zero = Num("0", 1, 0);
  Divide_NUMERIC(r.get(), one.get(), zero.get());
  EXPECT_EQ(numtest::Message(*r), "Arithmetic error. NUMERIC division by zero.");
  Divide_NUMERIC(r.get(), zero.get(), zero.get());
  EXPECT_EQ(numtest::Message(*r), "Arithmetic error. NUMERIC division undefined 0/0.");
  auto big = Num("99.9", 3, 1);
  // 99.9 + 99.9 = 199.8 takes four digits and r has only three, so the sum doesn't fit.
  Add_NUMERIC(r.get(), big.get(), big.get());
  EXPECT_EQ(numtest::Message(*r), "Arithmetic error. NUMERIC result doesn't fit in target precision.");
}

TEST(NumericArith, Money) {
  using Fn = void (*)(MONEY*, const MONEY*, const MONEY*);
  // No precision and scale here, unlike in the NUMERIC cases: the shape of a MONEY result is
  // fixed.
  struct M {
    Fn fn;
    const char* a;
    const char* b;
    const char* want;
  };
  // 1.0005 * 0.5 = 0.50025 is rounded to 0.5003, and 100000000 squared is a 1 with 16 zeros, two
  // digits more than the 15 allowed. The range is the same on both sides of zero, so 0 minus the
  // largest amount is valid.
  for (const M& c : std::vector<M>{
           {Divide_NUMERIC, "10.0000", "3", "3.3333"},
           {Divide_NUMERIC, "2", "3", "0.6667"},
           {Multiply_NUMERIC, "1.0005", "0.5", "0.5003"},
           {Multiply_NUMERIC, "100000000", "100000000", "E1072"},  // 17 integer digits
           {Add_NUMERIC, "999999999999999.9999", "0.0001", "E1072"},
           {Subtract_NUMERIC, "0", "999999999999999.9999", "-999999999999999.9999"},
           {Divide_NUMERIC, "1", "0", "E1076"},
       }) {
    auto a = Money(c.a), b = Money(c.b), r = Money("0", KIND_TMP);
    c.fn(r.get(), a.get(), b.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a << " " << c.b;
  }
  auto a = Money("5.5"), r = Money("0", KIND_TMP);
  Unary_minus_NUMERIC(r.get(), a.get());
  EXPECT_EQ(Outcome(*r), "-5.5000");
}

TEST(NumericArith, AgreesWithPeer) {
  using Fn = void (*)(NUMERIC*, const NUMERIC*, const NUMERIC*);
  using Mfn = void (*)(MONEY*, const MONEY*, const MONEY*);
  // The function names are overloaded; the pointer type of each table selects the NUMERIC versions
  // here and the MONEY versions in the next one.
  const std::vector<std::pair<std::string, Fn>> num_ops = {
      {"add", Add_NUMERIC}, {"sub", Subtract_NUMERIC}, {"mul", Multiply_NUMERIC}, {"div", Divide_NUMERIC}};
  const std::vector<std::pair<std::string, Mfn>> money_ops = {
      {"madd", Add_NUMERIC}, {"msub", Subtract_NUMERIC}, {"mmul", Multiply_NUMERIC}, {"mdiv", Divide_NUMERIC}};
  int n = 0;
  for (const auto& c : numtest::Peer_cases()) {
    for (const auto& [kind, fn] : num_ops) {
      // At most one of the eight kinds matches a case, so it runs once; "lit" cases match none and
      // fall through both loops.
      if (c.kind != kind) continue;
      n++;
      auto a = Num(c.a, 34, numtest::Scale_of(c.a)), b = Num(c.b, 34, numtest::Scale_of(c.b));
      // The result takes its shape from the case, since the expected text is already rounded to
      // that precision and scale.
      auto r = numtest::Num("0", c.precision, c.scale, KIND_TMP);
      fn(r.get(), a.get(), b.get());
      EXPECT_EQ(Outcome(*r), c.want) << c.a << " " << kind << " " << c.b << " into (" << c.precision << ","
                                     << c.scale << ")";
    }
    for (const auto& [kind, fn] : money_ops) {
      if (c.kind != kind) continue;
      n++;
      // MONEY operands and results need no shape, so the precision and scale of the case aren't
      // read.
      auto a = Money(c.a), b = Money(c.b), r = Money("0", KIND_TMP);
      fn(r.get(), a.get(), b.get());
      EXPECT_EQ(Outcome(*r), c.want) << c.a << " " << kind << " " << c.b;
    }
  }
  // Counts NUMERIC and MONEY cases together and guards against a table that was read only in part.
  EXPECT_GT(n, 900);
}

TEST(NumericArith, Propagation) {
  auto null = Null_of(Num("1", 1, 0)), zero = Num("0", 1, 0);
  // An overflow error is used so that it can't be confused with the one a division by zero would
  // raise.
  auto bad = Failed(Num("1", 1, 0), numtest::An_error(quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW));
  auto r = Num("0", 5, 2, KIND_TMP);
  Divide_NUMERIC(r.get(), null.get(), zero.get());
  EXPECT_EQ(Outcome(*r), "NULL") << "NULL / 0 is NULL";
  Divide_NUMERIC(r.get(), bad.get(), zero.get());
  EXPECT_EQ(r->data_error, bad->data_error) << "the operand's error before any division check";
  // Now the second operand is the failed one: its error must come through just as the first one's
  // did.
  Divide_NUMERIC(r.get(), zero.get(), bad.get());
  EXPECT_EQ(r->data_error, bad->data_error);
  // r holds an error from the division above. A later success has to clear it, because a result
  // slot is used again from row to row.
  Add_NUMERIC(r.get(), zero.get(), zero.get());
  EXPECT_EQ(Outcome(*r), "0.00") << "the reused result holds a value again";
}

TEST(NumericAssign, CopiesStateAndReturnsError) {
  auto var = Num("1.50", 5, 2, quarn::KIND_VAR_LEAF);
  auto src = Num("3.25", 5, 2, KIND_TMP);
  // A null return means that no error was passed on; the value itself is read from the variable.
  EXPECT_EQ(Assign_NUMERIC(var.get(), src.get()), nullptr);
  EXPECT_EQ(Outcome(*var), "3.25");

  auto bad = Failed(Num("0", 5, 2, KIND_TMP));
  Err e = Assign_NUMERIC(var.get(), bad.get());
  // The error is both returned and stored in the variable, which held 3.25 until now.
  EXPECT_EQ(e, bad->data_error);
  EXPECT_EQ(var->data_error, bad->data_error);

  auto null = Null_of(Num("9", 5, 2, KIND_TMP));
  // NULL isn't an error, so the call returns null, and the assignment also clears the error left
  // in the variable.
  EXPECT_EQ(Assign_NUMERIC(var.get(), null.get()), nullptr);
  EXPECT_EQ(Outcome(*var), "NULL");
}

TEST(NumericAssignDeathTest, ShapeMismatchIsInternal) {
  auto var = Num("1.50", 5, 2, quarn::KIND_VAR_LEAF);
  // Only the scale differs, 1 against 2, with equal precision: that alone must stop the process,
  // since the assignment doesn't convert between shapes.
  auto src = Num("1.5", 5, 1, KIND_TMP);
  // EXPECT_DEATH runs the call in a child process and looks for the text in its error output, so
  // the test program itself goes on.
  EXPECT_DEATH(Assign_NUMERIC(var.get(), src.get()), "assertion failed");
}

}  // namespace
}  // namespace data

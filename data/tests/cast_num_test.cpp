// Numeric and date casts: one table per source type with the exact result
// or message text, FLOAT to and from decimals against Python's decimal
// module and float texts (arith_dec_cases.tsv), and propagation.
#include "data/cast_num.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "data/tests/num_test_util.h"

namespace data {
namespace {

using numtest::Failed;
using numtest::Float;
using numtest::Int;
using numtest::Money;
using numtest::Null_of;
using numtest::Num;
using numtest::Outcome;
using quarn::KIND_TMP;

constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();

// The outcome, and for a failure also the message text: "E1056 Conversion
// error. INT 256 cannot be cast into TINYINT.".
template <class S>
std::string Full(const S& r) {
  // A success gives just the value, a failure the number followed by the text, so one expected
  // string can cover both kinds of case.
  std::string o = Outcome(r);
  if (r.data_error) o += " " + r.data_error->Error_short();
  return o;
}

template <class R, class S>
struct Cast_case {
  // The function is stored with its exact parameter types, so a table cannot mix casts of
  // different source or result types. The source value is an int64_t, which is wide enough for
  // every integer source.
  void (*fn)(R*, const S*);
  int64_t v;
  std::string want;
};

template <class R, class S>
void Run_int_casts(const std::vector<Cast_case<R, S>>& cases) {
  for (const auto& c : cases) {
    auto a = Int<S>(c.v);
    // 77 fits every result type used here and appears in no table, so it shows whether a failed
    // cast wrote to the slot.
    auto r = Int<R>(77, KIND_TMP);
    c.fn(r.get(), a.get());
    EXPECT_EQ(Full(*r), c.want) << c.v;
    if (r->data_error) {
      EXPECT_EQ(r->data_val, 77) << "a failed cast leaves the value alone";
      EXPECT_FALSE(r->data_NULL_flag);
      EXPECT_EQ(r->data_error->Category_id, quarn::ERROR_ARITH);
      EXPECT_EQ(r->data_error->Severity_id, quarn::ERROR_BATCH_ABORT);
    }
  }
}

// Each pair of source and target has its own error number, and the text quotes the source value.
// The refused values include some that would look valid after plain narrowing: the low byte of
// SMALLINT -1 is 255, and that of INT 256 is 0.
TEST(NumCastFromInteger, Narrowing) {
  Run_int_casts<TINYINT, SMALLINT>({
      {Cast_SMALLINT_to_TINYINT, -1, "E1051 Conversion error. SMALLINT -1 cannot be cast into TINYINT."},
      {Cast_SMALLINT_to_TINYINT, 256, "E1051 Conversion error. SMALLINT 256 cannot be cast into TINYINT."},
      {Cast_SMALLINT_to_TINYINT, 255, "255"},
      {Cast_SMALLINT_to_TINYINT, 0, "0"},
  });
  Run_int_casts<TINYINT, INT>({
      {Cast_INT_to_TINYINT, 256, "E1056 Conversion error. INT 256 cannot be cast into TINYINT."},
      {Cast_INT_to_TINYINT, -2147483648, "E1056 Conversion error. INT -2147483648 cannot be cast into TINYINT."},
      {Cast_INT_to_TINYINT, 200, "200"},
  });
  Run_int_casts<SMALLINT, INT>({
      {Cast_INT_to_SMALLINT, 32768, "E1057 Conversion error. INT 32768 cannot be cast into SMALLINT."},
      {Cast_INT_to_SMALLINT, -32769, "E1057 Conversion error. INT -32769 cannot be cast into SMALLINT."},
      {Cast_INT_to_SMALLINT, -32768, "-32768"},
  });
  Run_int_casts<TINYINT, BIGINT>({
      {Cast_BIGINT_to_TINYINT, MIN64,
       "E1064 Conversion error. BIGINT -9223372036854775808 cannot be cast into TINYINT."},
      {Cast_BIGINT_to_TINYINT, 1, "1"},
  });
  Run_int_casts<SMALLINT, BIGINT>({
      {Cast_BIGINT_to_SMALLINT, 40000, "E1065 Conversion error. BIGINT 40000 cannot be cast into SMALLINT."},
      {Cast_BIGINT_to_SMALLINT, 32767, "32767"},
  });
  // Cut to 32 bits, 2147483648 would become the lowest INT, so the range must be checked on the
  // 64-bit value.
  Run_int_casts<INT, BIGINT>({
      {Cast_BIGINT_to_INT, 2147483648, "E1066 Conversion error. BIGINT 2147483648 cannot be cast into INT."},
      {Cast_BIGINT_to_INT, MAX64, "E1066 Conversion error. BIGINT 9223372036854775807 cannot be cast into INT."},
      {Cast_BIGINT_to_INT, -2147483648, "-2147483648"},
  });
}

TEST(NumCastFromInteger, ToDecimal) {
  struct D {
    // The cases use different source types, so each one wraps its call in a closure that takes
    // only the result slot.
    std::function<void(NUMERIC*)> run;
    uint16_t p, s;
    const char* want;
  };
  auto bit = Int<BIT>(1);
  auto ti = Int<TINYINT>(255);
  auto si = Int<SMALLINT>(-32768);
  auto i = Int<INT>(100000);
  auto bmin = Int<BIGINT>(MIN64);
  // A target (p,s) has p - s digits before the point. 100000 needs six: (7,2) leaves five and
  // fails, (8,2) leaves six. BIT 1 does not fit (1,1), which has no digit before the point. The
  // lowest BIGINT has 19 digits, so (19,0) and (34,15) just hold it and (18,0) does not.
  for (const D& c : std::vector<D>{
           {[&](NUMERIC* r) { Cast_INT_to_NUMERIC(r, i.get()); }, 7, 2, "E1072"},
           {[&](NUMERIC* r) { Cast_INT_to_NUMERIC(r, i.get()); }, 8, 2, "100000.00"},
           {[&](NUMERIC* r) { Cast_BIT_to_NUMERIC(r, bit.get()); }, 1, 0, "1"},
           {[&](NUMERIC* r) { Cast_BIT_to_NUMERIC(r, bit.get()); }, 1, 1, "E1072"},
           {[&](NUMERIC* r) { Cast_TINYINT_to_NUMERIC(r, ti.get()); }, 5, 2, "255.00"},
           {[&](NUMERIC* r) { Cast_SMALLINT_to_NUMERIC(r, si.get()); }, 5, 0, "-32768"},
           {[&](NUMERIC* r) { Cast_BIGINT_to_NUMERIC(r, bmin.get()); }, 19, 0, "-9223372036854775808"},
           {[&](NUMERIC* r) { Cast_BIGINT_to_NUMERIC(r, bmin.get()); }, 34, 15,
            "-9223372036854775808.000000000000000"},
           {[&](NUMERIC* r) { Cast_BIGINT_to_NUMERIC(r, bmin.get()); }, 18, 0, "E1072"},
       }) {
    auto r = Num("0", c.p, c.s, KIND_TMP);
    c.run(r.get());
    EXPECT_EQ(Outcome(*r), c.want) << "(" << c.p << "," << c.s << ")";
  }
  auto m = Money("0", KIND_TMP);
  // MONEY keeps four decimals and has room for 15 digits before the point, so 10^15 with its 16
  // digits is the first power of ten to fail.
  auto quadrillion = Int<BIGINT>(1000000000000000);
  Cast_BIGINT_to_NUMERIC(m.get(), quadrillion.get());
  EXPECT_EQ(Full(*m), "E1072 Arithmetic error. NUMERIC result doesn't fit in target precision.");
  auto just_fits = Int<BIGINT>(999999999999999);
  Cast_BIGINT_to_NUMERIC(m.get(), just_fits.get());
  EXPECT_EQ(Outcome(*m), "999999999999999.0000");
  Cast_TINYINT_to_NUMERIC(m.get(), ti.get());
  EXPECT_EQ(Outcome(*m), "255.0000");
  auto int_max = Int<INT>(2147483647);
  Cast_INT_to_NUMERIC(m.get(), int_max.get());
  EXPECT_EQ(Outcome(*m), "2147483647.0000");
}

TEST(NumCastFromInteger, DayNumberToDatetime) {
  struct T {
    std::function<void(DATETIME*)> run;
    const char* want;
  };
  auto i = [](int64_t v) { return Int<INT>(v); };
  // Day 0 is 1900-01-01 and negative numbers count backwards. The accepted range runs from
  // -693595, the first day of year 1, to 2958463, the last day of 9999; the neighbours on either
  // side must fail.
  auto first = i(-693595), before_first = i(-693596), last = i(2958463), after_last = i(2958464), zero = i(0);
  auto t255 = Int<TINYINT>(255);
  auto s_min = Int<SMALLINT>(-32768);
  // The extreme BIGINT values must give the same overflow error as the near misses. Scaling such a
  // day count to a smaller unit would itself overflow, so these cases would expose a range check
  // that comes too late.
  auto b_max = Int<BIGINT>(MAX64), b_min = Int<BIGINT>(MIN64), b_last = Int<BIGINT>(2958463);
  for (const T& c : std::vector<T>{
           {[&](DATETIME* r) { Cast_INT_to_DATETIME(r, first.get()); }, "0001-01-01 00:00:00"},
           {[&](DATETIME* r) { Cast_INT_to_DATETIME(r, before_first.get()); }, "E1109"},
           {[&](DATETIME* r) { Cast_INT_to_DATETIME(r, last.get()); }, "9999-12-31 00:00:00"},
           {[&](DATETIME* r) { Cast_INT_to_DATETIME(r, after_last.get()); }, "E1109"},
           {[&](DATETIME* r) { Cast_INT_to_DATETIME(r, zero.get()); }, "1900-01-01 00:00:00"},
           {[&](DATETIME* r) { Cast_TINYINT_to_DATETIME(r, t255.get()); }, "1900-09-13 00:00:00"},
           {[&](DATETIME* r) { Cast_SMALLINT_to_DATETIME(r, s_min.get()); }, "1810-04-15 00:00:00"},
           {[&](DATETIME* r) { Cast_BIGINT_to_DATETIME(r, b_last.get()); }, "9999-12-31 00:00:00"},
           {[&](DATETIME* r) { Cast_BIGINT_to_DATETIME(r, b_max.get()); }, "E1109"},
           {[&](DATETIME* r) { Cast_BIGINT_to_DATETIME(r, b_min.get()); }, "E1109"},
       }) {
    DATETIME r(KIND_TMP);
    c.run(&r);
    EXPECT_EQ(Outcome(r), c.want);
    // The value is read only after a success, since a failed cast makes no promise about it here.
    if (!r.data_error) {
      EXPECT_EQ(r.data_val.nanoseconds, 0);
    }
  }
  DATETIME r(KIND_TMP);
  Cast_INT_to_DATETIME(&r, after_last.get());
  EXPECT_EQ(numtest::Message(r), "Arithmetic error. DATETIME overflow.");
}

TEST(NumCastFromFloat, ToInteger) {
  struct F {
    double x;
    std::string want;
  };
  // A generic lambda, because the cast function and the result type differ from call to call.
  // make_result builds a fresh slot for each case, so no case sees the state left by another.
  auto run = [](auto fn, auto make_result, const std::vector<F>& cases) {
    for (const F& c : cases) {
      auto a = Float(c.x);
      auto r = make_result();
      fn(r.get(), a.get());
      EXPECT_EQ(Full(*r), c.want) << c.x;
    }
  };
  run(Cast_FLOAT_to_TINYINT, [] { return Int<TINYINT>(0, KIND_TMP); },
      {{255.0, "255"},
       {255.9, "E1096 Conversion error. FLOAT 255.9 cannot be cast into TINYINT."},
       {255.5, "E1096 Conversion error. FLOAT 255.5 cannot be cast into TINYINT."},
       {-0.5, "E1096 Conversion error. FLOAT -0.5 cannot be cast into TINYINT."},
       {-0.0, "0"},
       {0.999, "0"}});
  run(Cast_FLOAT_to_SMALLINT, [] { return Int<SMALLINT>(0, KIND_TMP); },
      {{-1.9, "-1"},
       {32767.0, "32767"},
       {32767.5, "E1097 Conversion error. FLOAT 32767.5 cannot be cast into SMALLINT."},
       {-32768.0, "-32768"},
       {-32768.5, "E1097 Conversion error. FLOAT -32768.5 cannot be cast into SMALLINT."}});
  // 2147483647.9 lies above the largest INT and is refused even though its whole part would fit.
  run(Cast_FLOAT_to_INT, [] { return Int<INT>(0, KIND_TMP); },
      {{2147483648.0, "E1098 Conversion error. FLOAT 2.147483648e+09 cannot be cast into INT."},
       {2147483647.9, "E1098 Conversion error. FLOAT 2.1474836479e+09 cannot be cast into INT."},
       {-2147483648.0, "-2147483648"},
       {1e-5, "0"},
       {-123456.789, "-123456"}});
  // Both ends are open: -2^63 is refused just like 2^63. Doubles just below 2^63 are 1024 apart,
  // so the nearest accepted values are plus and minus 9223372036854774784.
  run(Cast_FLOAT_to_BIGINT, [] { return Int<BIGINT>(0, KIND_TMP); },
      {{-9223372036854775808.0,
        "E1099 Conversion error. FLOAT -9.223372036854776e+18 cannot be cast into BIGINT."},
       {9223372036854775808.0, "E1099 Conversion error. FLOAT 9.223372036854776e+18 cannot be cast into BIGINT."},
       {9223372036854774784.0, "9223372036854774784"},  // the largest double below 2^63
       {-9223372036854774784.0, "-9223372036854774784"},
       {1.7976931348623157e308, "E1099 Conversion error. FLOAT 1.7976931348623157e+308 cannot be cast into BIGINT."},
       {-2.5, "-2"}});
}

// The 17-digit text, read at the target's scale: rounded twice.
TEST(NumCastFromFloat, ToDecimal) {
  struct F {
    double x;
    uint16_t p, s;
    const char* want;
  };
  // At 17 digits 0.1 reads 0.10000000000000001, and the last 1 is still visible at scale 18. 1.005
  // reads 1.0049999999999999 and so rounds down to 1.00. Ties go away from zero: 2.5 gives 3 and
  // -2.5 gives -3. 1e20 has 21 digits and does not fit a precision of 18. Negative zero loses its
  // sign, and the smallest double rounds to zero even at scale 34.
  for (const F& c : std::vector<F>{
           {0.1, 20, 18, "0.100000000000000010"},
           {0.1, 5, 2, "0.10"},
           {1.005, 5, 2, "1.00"},
           {2.5, 1, 0, "3"},
           {-2.5, 1, 0, "-3"},
           {1e20, 18, 0, "E1072"},
           {1e20, 21, 0, "100000000000000000000"},
           {-0.0, 3, 1, "0.0"},
           {5e-324, 34, 34, "0.0000000000000000000000000000000000"},
           {1.7976931348623157e308, 34, 0, "E1072"},
       }) {
    auto a = Float(c.x);
    auto r = Num("0", c.p, c.s, KIND_TMP);
    Cast_FLOAT_to_NUMERIC(r.get(), a.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.x << " to (" << c.p << "," << c.s << ")";
  }
  // 1.03125 is exact in binary: the tie at the fourth decimal goes up.
  auto a = Float(1.03125);
  auto m = Money("0", KIND_TMP);
  Cast_FLOAT_to_NUMERIC(m.get(), a.get());
  EXPECT_EQ(Outcome(*m), "1.0313");
}

// from_chars does not depend on the locale and gives the nearest double. The whole text has to be
// consumed, so a malformed number in the case file is reported and not silently read up to its
// first bad character.
double Parse_double(const std::string& text) {
  double x = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
  return x;
}

TEST(NumCastFromFloat, AgreesWithPeer) {
  int n = 0;
  // The case file is shared, so rows of any other kind are skipped here.
  for (const auto& c : numtest::Peer_cases()) {
    if (c.kind == "f2n") {
      n++;
      auto a = Float(Parse_double(c.a));
      auto r = Num("0", c.precision, c.scale, KIND_TMP);
      Cast_FLOAT_to_NUMERIC(r.get(), a.get());
      EXPECT_EQ(Outcome(*r), c.want) << c.a << " to (" << c.precision << "," << c.scale << ")";
    } else if (c.kind == "n2f") {
      n++;
      // The scale is taken from the text itself, so the decimal is held exactly and the cast to
      // FLOAT is the only step that can round.
      auto a = Num(c.a, 34, numtest::Scale_of(c.a));
      auto r = Float(1, KIND_TMP);
      Cast_NUMERIC_to_FLOAT(r.get(), a.get());
      ASSERT_TRUE(r->Has_value()) << c.a;
      const double want = Parse_double(c.want);
      EXPECT_EQ(r->data_val, want) << c.a;
      // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(r->data_val), std::signbit(want)) << c.a;
    }
  }
  // Guards against passing with nothing checked, for instance if the file were empty or the kinds
  // were renamed.
  EXPECT_GT(n, 300);
}

TEST(NumCastFromDecimal, ToInteger) {
  struct M {
    const char* text;
    std::string want;
  };
  // MONEY rounds half away from zero.
  for (const M& c : std::vector<M>{{"2.5", "3"}, {"-2.5", "-3"}, {"2.4999", "2"}, {"-0.4", "0"}}) {
    auto a = Money(c.text);
    auto r = Int<INT>(0, KIND_TMP);
    Cast_MONEY_to_INT(r.get(), a.get());
    EXPECT_EQ(Full(*r), c.want) << c.text;
  }
  // MONEY is rounded first and checked afterwards. 255.5 becomes 256 and -0.5 becomes -1, both
  // outside TINYINT, while 255.4999 becomes 255 and passes. The error text shows the source with
  // all four decimals, not the rounded number.
  for (const M& c : std::vector<M>{
           {"255.5", "E1085 Conversion error. NUMERIC 255.5000 cannot be cast into TINYINT."},
           {"255.4999", "255"},
           {"-0.4", "0"},
           {"-0.5", "E1085 Conversion error. NUMERIC -0.5000 cannot be cast into TINYINT."},
       }) {
    auto a = Money(c.text);
    auto r = Int<TINYINT>(0, KIND_TMP);
    Cast_MONEY_to_TINYINT(r.get(), a.get());
    EXPECT_EQ(Full(*r), c.want) << c.text;
  }
  {
    // The same rule at both ends: 32767.5 rounds to 32768 and fails, while -32768.4999 rounds to
    // -32768 and fits.
    auto a = Money("32767.5"), b = Money("-32768.4999");
    auto r = Int<SMALLINT>(0, KIND_TMP);
    Cast_MONEY_to_SMALLINT(r.get(), a.get());
    EXPECT_EQ(Full(*r), "E1086 Conversion error. NUMERIC 32767.5000 cannot be cast into SMALLINT.");
    Cast_MONEY_to_SMALLINT(r.get(), b.get());
    EXPECT_EQ(Full(*r), "-32768");
    // The lowest MONEY value rounds away from zero to -10^15, one digit longer than its own whole
    // part but still well inside BIGINT.
    auto c = Money("2147483647.5"), d = Money("-999999999999999.9999");
    auto i = Int<INT>(0, KIND_TMP);
    Cast_MONEY_to_INT(i.get(), c.get());
    EXPECT_EQ(Full(*i), "E1087 Conversion error. NUMERIC 2147483647.5000 cannot be cast into INT.");
    auto big = Int<BIGINT>(0, KIND_TMP);
    Cast_MONEY_to_BIGINT(big.get(), d.get());
    EXPECT_EQ(Full(*big), "-1000000000000000");
  }
  // NUMERIC truncates toward zero.
  struct N {
    const char* text;
    std::string want;
  };
  // The fraction is cut before the range check, so -2147483648.99 becomes the lowest INT and
  // passes. FLOAT differs here, as it is checked before the cut.
  for (const N& c : std::vector<N>{{"2.9", "2"}, {"-2.9", "-2"}, {"-2147483648.99", "-2147483648"},
                                   {"2147483648.0", "E1087 Conversion error. NUMERIC 2147483648.0 cannot be cast into INT."}}) {
    // Scale_of keeps the decimals as written, so the error text repeats "2147483648.0" with its
    // zero.
    auto a = Num(c.text, 34, numtest::Scale_of(c.text));
    auto r = Int<INT>(0, KIND_TMP);
    Cast_NUMERIC_to_INT(r.get(), a.get());
    EXPECT_EQ(Full(*r), c.want) << c.text;
  }
  // 255.9 gives 255 and -0.9 gives 0, two values that lie outside TINYINT's range until their
  // fractions are cut.
  for (const N& c : std::vector<N>{{"255.9", "255"},
                                   {"-0.9", "0"},
                                   {"-1.0", "E1085 Conversion error. NUMERIC -1.0 cannot be cast into TINYINT."},
                                   {"256", "E1085 Conversion error. NUMERIC 256 cannot be cast into TINYINT."}}) {
    auto a = Num(c.text, 34, numtest::Scale_of(c.text));
    auto r = Int<TINYINT>(0, KIND_TMP);
    Cast_NUMERIC_to_TINYINT(r.get(), a.get());
    EXPECT_EQ(Full(*r), c.want) << c.text;
  }
  for (const N& c : std::vector<N>{{"32767.99", "32767"},
                                   {"-32769", "E1086 Conversion error. NUMERIC -32769 cannot be cast into SMALLINT."}}) {
    auto a = Num(c.text, 34, numtest::Scale_of(c.text));
    auto r = Int<SMALLINT>(0, KIND_TMP);
    Cast_NUMERIC_to_SMALLINT(r.get(), a.get());
    EXPECT_EQ(Full(*r), c.want) << c.text;
  }
  // The limits hold up to the next whole number: 9223372036854775807.9 still passes. The 34-digit
  // value tests a whole part that no 64-bit integer could hold.
  for (const N& c : std::vector<N>{
           {"9223372036854775807.9", "9223372036854775807"},
           {"-9223372036854775808.9", "-9223372036854775808"},
           {"9223372036854775808", "E1088 Conversion error. NUMERIC 9223372036854775808 cannot be cast into BIGINT."},
           {"99999999999999999999999999999999.99",
            "E1088 Conversion error. NUMERIC 99999999999999999999999999999999.99 cannot be cast into BIGINT."},
       }) {
    auto a = Num(c.text, 34, numtest::Scale_of(c.text));
    auto r = Int<BIGINT>(0, KIND_TMP);
    Cast_NUMERIC_to_BIGINT(r.get(), a.get());
    EXPECT_EQ(Full(*r), c.want) << c.text;
  }
}

TEST(NumCastFromDecimal, ToBitDecimalAndFloat) {
  struct B {
    const char* text;
    int64_t want;
  };
  // A value other than zero becomes 1, even when it is negative or smaller than one: -0.01 gives
  // 1, so the cast must not go through truncation to an integer. The sign of a zero does not
  // count.
  for (const B& c : std::vector<B>{{"0.00", 0}, {"-0.00", 0}, {"-0.01", 1}, {"5", 1}}) {
    auto a = Num(c.text, 34, numtest::Scale_of(c.text));
    auto r = Int<BIT>(7, KIND_TMP);
    Cast_NUMERIC_to_BIT(r.get(), a.get());
    ASSERT_TRUE(r->Has_value());
    EXPECT_EQ(r->data_val, c.want) << c.text;
  }
  // The NUMERIC casts are also called with MONEY slots, here and below, so they must work for
  // either form of decimal.
  auto zero_money = Money("0");
  auto bit = Int<BIT>(7, KIND_TMP);
  Cast_NUMERIC_to_BIT(bit.get(), zero_money.get());
  EXPECT_EQ(Outcome(*bit), "0");

  struct N {
    const char* text;
    uint16_t p, s;
    const char* want;
  };
  // Rounding comes before the precision check and can add a digit: 9.99 at scale 1 becomes 10.0,
  // which needs three digits, so (3,1) holds it and (2,1) does not. 123.46 needs five digits and
  // fails at (4,2). Ties go away from zero for negative values too.
  for (const N& c : std::vector<N>{{"123.456", 5, 2, "123.46"},
                                   {"123.456", 4, 2, "E1072"},
                                   {"-123.455", 5, 2, "-123.46"},
                                   {"0.5", 1, 0, "1"},
                                   {"9.99", 3, 1, "10.0"},
                                   {"9.99", 2, 1, "E1072"}}) {
    auto a = Num(c.text, 34, numtest::Scale_of(c.text));
    auto r = Num("0", c.p, c.s, KIND_TMP);
    Cast_NUMERIC_to_NUMERIC(r.get(), a.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.text << " to (" << c.p << "," << c.s << ")";
  }
  auto src = Num("1.23455", 6, 5);
  auto m = Money("0", KIND_TMP);
  Cast_NUMERIC_to_NUMERIC(m.get(), src.get());
  EXPECT_EQ(Outcome(*m), "1.2346");
  // Sixteen digits before the point are one too many for MONEY, even though the value has no
  // fraction.
  auto wide = Num("1234567890123456", 16, 0);
  Cast_NUMERIC_to_NUMERIC(m.get(), wide.get());
  EXPECT_EQ(Outcome(*m), "E1072");
  auto money = Money("300");
  auto n = Num("0", 5, 2, KIND_TMP);
  Cast_NUMERIC_to_NUMERIC(n.get(), money.get());
  EXPECT_EQ(Outcome(*n), "300.00");
  auto m2 = Money("0", KIND_TMP);
  Cast_NUMERIC_to_NUMERIC(m2.get(), money.get());
  EXPECT_EQ(Outcome(*m2), "300.0000");

  auto f = Float(0, KIND_TMP);
  Cast_NUMERIC_to_FLOAT(f.get(), money.get());
  EXPECT_EQ(Outcome(*f), "300");
  auto tenth = Num("0.1", 1, 1);
  Cast_NUMERIC_to_FLOAT(f.get(), tenth.get());
  // Exact equality is intended: the cast must give the double nearest to 0.1, the same one the
  // compiler gives for the literal.
  EXPECT_EQ(f->data_val, 0.1);
  // A double carries about 17 significant digits, so the nearest one to 34 nines is 1e34. The
  // result lies above the source, and this is not an error.
  auto max34 = Num("9999999999999999999999999999999999", 34, 0);
  Cast_NUMERIC_to_FLOAT(f.get(), max34.get());
  EXPECT_EQ(f->data_val, 1e34);
}

TEST(NumCastDatetime, PartsAndJoin) {
  DATETIME dt(quarn::KIND_RO_LEAF);
  // The last argument is in nanoseconds, so 500000000 is the half second that appears as .5 below.
  dt.data_val = mdat::MyDatetime::From_parts(2020, 5, 17, 13, 45, 10, 500000000);
  DATE d(KIND_TMP);
  TIME t(KIND_TMP);
  // DATE and TIME both hold a full date and time. A DATE has its clock at midnight and a TIME has
  // its day at 1900-01-01, which is why the expected texts show both parts.
  Cast_DATETIME_to_DATE(&d, &dt);
  EXPECT_EQ(Outcome(d), "2020-05-17 00:00:00");
  Cast_DATETIME_to_TIME(&t, &dt);
  EXPECT_EQ(Outcome(t), "1900-01-01 13:45:10.5");

  DATETIME r(KIND_TMP);
  // Joining the two halves must give back the value they were split from, with the placeholder day
  // of the TIME left out.
  Add_date_time_DATETIME(&r, &d, &t);
  EXPECT_EQ(Outcome(r), "2020-05-17 13:45:10.5");

  DATE last(quarn::KIND_RO_LEAF);
  last.data_val = mdat::MyDatetime::From_parts(9999, 12, 31, 0, 0, 0, 0);
  TIME late(quarn::KIND_RO_LEAF);
  late.data_val = mdat::MyDatetime::From_parts(1900, 1, 1, 23, 59, 59, 999999999);
  // The latest day joined with the latest time of day is the top of the range, and it must not be
  // taken for an overflow.
  Add_date_time_DATETIME(&r, &last, &late);
  EXPECT_EQ(Outcome(r), "9999-12-31 23:59:59.999999999");

  DATETIME first(quarn::KIND_RO_LEAF);
  // This lies long before 1900, the day that a TIME is placed on; the time of day must still come
  // out as midnight and not as a negative offset.
  first.data_val = mdat::TIME_LOWEST;
  Cast_DATETIME_to_DATE(&d, &first);
  EXPECT_EQ(Outcome(d), "0001-01-01 00:00:00");
  Cast_DATETIME_to_TIME(&t, &first);
  EXPECT_EQ(Outcome(t), "1900-01-01 00:00:00");

  DATETIME end(quarn::KIND_RO_LEAF);
  // One nanosecond before the end of the day, the date must not be rounded up to a day that does
  // not exist.
  end.data_val = mdat::MyDatetime::From_parts(9999, 12, 31, 23, 59, 59, 999999999);
  Cast_DATETIME_to_DATE(&d, &end);
  EXPECT_EQ(Outcome(d), "9999-12-31 00:00:00");
  Cast_DATETIME_to_TIME(&t, &end);
  EXPECT_EQ(Outcome(t), "1900-01-01 23:59:59.999999999");

  // Propagation: the DATE's error first, then any NULL.
  DATE bad_d(quarn::KIND_RO_LEAF);
  bad_d.data_error = numtest::An_error();
  TIME null_t(quarn::KIND_RO_LEAF);
  null_t.Set_NULL_state();
  Add_date_time_DATETIME(&r, &bad_d, &null_t);
  EXPECT_EQ(r.data_error, bad_d.data_error);
  // A valid DATE does not help: one NULL half makes the whole result NULL.
  Add_date_time_DATETIME(&r, &last, &null_t);
  EXPECT_EQ(Outcome(r), "NULL");
}

// A NULL source gives NULL; a failing source passes its own error on, with
// no cast error of its own.
TEST(NumCastPropagation, NullAndErrorSources) {
  Err e = numtest::An_error(quarn::ERROR_SQLDATA_INT_OVERFLOW);
  // The sources hold values that do not fit their targets, 999999 for TINYINT here and 1e300 for a
  // NUMERIC(5,2) below. A cast that looked at the value before the flags would report its own
  // range error instead of passing on NULL or the source's error.
  auto bad_int = Failed(Int<INT>(999999), e);
  auto null_int = Null_of(Int<INT>(999999));
  auto t = Int<TINYINT>(0, KIND_TMP);
  // The check on the next line compares the error objects, so the cast has to share the source's
  // error and not build a new one.
  Cast_INT_to_TINYINT(t.get(), bad_int.get());
  EXPECT_EQ(t->data_error, e);
  Cast_INT_to_TINYINT(t.get(), null_int.get());
  EXPECT_EQ(Outcome(*t), "NULL");

  auto bad_float = Failed(Float(1e300), e), null_float = Null_of(Float(1e300));
  auto n = Num("0", 5, 2, KIND_TMP);
  Cast_FLOAT_to_NUMERIC(n.get(), bad_float.get());
  EXPECT_EQ(n->data_error, e);
  Cast_FLOAT_to_NUMERIC(n.get(), null_float.get());
  EXPECT_EQ(Outcome(*n), "NULL");

  auto null_money = Null_of(Money("1000"));
  auto bad_num = Failed(Num("1000", 4, 0), e);
  Cast_MONEY_to_TINYINT(t.get(), null_money.get());
  EXPECT_EQ(Outcome(*t), "NULL");
  Cast_NUMERIC_to_TINYINT(t.get(), bad_num.get());
  EXPECT_EQ(t->data_error, e);

  DATETIME dt(KIND_TMP);
  // MAX64 as a day number would give a DATETIME overflow if the NULL flag were not tested first.
  auto null_big = Null_of(Int<BIGINT>(MAX64));
  Cast_BIGINT_to_DATETIME(&dt, null_big.get());
  EXPECT_EQ(Outcome(dt), "NULL");

  // The reused result holds a value again after a NULL row.
  auto ok = Int<INT>(12);
  // The slot last received the error of bad_num, so this call also shows that a plain value clears
  // an error.
  Cast_INT_to_TINYINT(t.get(), ok.get());
  EXPECT_EQ(Outcome(*t), "12");
}

}  // namespace
}  // namespace data

// Decimal values: the behaviours at the edges (rounding ties, precision
// limits, division failures, powers, ROUND, text limits, integer and double
// boundaries, NaN ordering, hashing) as one table; the text form; the
// stored form byte for byte and by random round trips; fatal misuse.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quad/quad.h"
#include "quarn/util.h"

namespace quad {
namespace {

// The text is parsed without a target precision or scale, so the operand keeps its own exponent.
// Rows that tell 1.0 from 1.00, or use 1E+400, depend on that.
MyQuad Q(const std::string& text) {
  const Ret_decQuad r = mdq_parse(text.c_str());
  EXPECT_EQ(r.mdqerr, 0u) << "operand " << text;
  return MyQuad{r.val};
}

// Builds a value straight from its sixteen bytes in memory order, without regard to which number
// they encode. The list must have exactly that length, as the copy size is fixed.
MyQuad Raw(std::initializer_list<uint8_t> bytes) {
  MyQuad q{};
  EXPECT_EQ(bytes.size(), 16u);
  std::memcpy(q.mq_val.bytes, bytes.begin(), 16);
  return q;
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // The unsigned type matters: a plain char of 0x80 or more could be negative, and the shift would
  // then give a negative index.
  for (unsigned char b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// ---------------------------------------------------------------------------
// The edge table.

struct Outcome {
  // Null on success; otherwise the text stays empty.
  quarn::Err err;
  std::string text;
};

using Bin_fn = quarn::Err (*)(MyQuad&, uint16_t, uint16_t, MyQuad, MyQuad);
using Un_fn = quarn::Err (*)(MyQuad&, uint16_t, uint16_t, MyQuad);

// The value is taken by reference on purpose. Rows write Value(From_int64(o, ...), o), and the
// reference makes the text come from o after the call has filled it, whatever order the arguments
// are evaluated in.
Outcome Value(quarn::Err err, const MyQuad& q) { return {err, err ? "" : q.String()}; }

// Taking the operation as a function pointer lets one helper serve Add, Subtract, Multiply and
// Divide, which share a signature.
Outcome Bin(Bin_fn fn, uint16_t p, uint16_t s, const char* a, const char* b) {
  MyQuad out{};
  quarn::Err err = fn(out, p, s, Q(a), Q(b));
  return Value(err, out);
}

Outcome Un(Un_fn fn, uint16_t p, uint16_t s, const char* a) {
  MyQuad out{};
  quarn::Err err = fn(out, p, s, Q(a));
  return Value(err, out);
}

// The exponent is a double rather than a decimal, so Power does not fit Bin_fn and needs its own
// helper.
Outcome Pow(uint16_t p, uint16_t s, const char* a, double b) {
  MyQuad out{};
  quarn::Err err = Power(out, p, s, Q(a), b);
  return Value(err, out);
}

// p and s describe the result, ap and as the operand. They are separate because rounding can need
// another digit: 5000 declared (4,0) and rounded to -4 gives 10000, which fits a (5,0) result.
Outcome Rnd(uint16_t p, uint16_t s, const char* a, uint16_t ap, uint16_t as, int32_t len, bool trunc) {
  MyQuad out{};
  quarn::Err err = Round(out, p, s, Q(a), ap, as, len, trunc);
  return Value(err, out);
}

// Formatting takes no target precision or scale, only the digit count.
Outcome Fmt(const char* a, int32_t n) {
  MyQuad out{};
  quarn::Err err = Round_for_formatting(out, Q(a), n);
  return Value(err, out);
}

Outcome Text(uint16_t p, uint16_t s, std::string_view text) {
  MyQuad out{};
  quarn::Err err = From_string(out, p, s, text);
  return Value(err, out);
}

Outcome Bytes(uint16_t p, uint16_t s, std::string_view text) {
  MyQuad out{};
  quarn::Err err = From_bytes(out, p, s, text);
  return Value(err, out);
}

// Packs the value with the deduced precision and scale into one text, so 12.50 is expected as
// "12.50 4 2". Zeros after the point count towards precision, which is why 0.001 gives 3 and 3.
Outcome Implied(std::string_view text) {
  MyQuad out{};
  auto [p, s, err] = From_string_with_implied_p_s(out, text);
  if (err) {
    // A failed conversion must report 0 for both, not a partly deduced type.
    EXPECT_EQ(p, 0) << text;
    EXPECT_EQ(s, 0) << text;
    return {err, ""};
  }
  return {nullptr, out.String() + " " + std::to_string(p) + " " + std::to_string(s)};
}

template <class T>
Outcome Num(std::pair<T, quarn::Err> r) {
  if (r.second) {
    // The number paired with an error must be zero, so leftover digits cannot pass for a result.
    EXPECT_EQ(r.first, T{0});
    return {r.second, ""};
  }
  char buf[40];
  // For doubles to_chars writes the shortest text that reads back to the same value, so 0.1
  // appears as "0.1" and not with seventeen digits.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r.first);
  return {nullptr, std::string(buf, end)};
}

// For functions that cannot fail, such as Compare and Hash; the number becomes the expected text.
Outcome Int(int64_t v) { return {nullptr, std::to_string(v)}; }

// Leading zeros change the length but not the value. The total must be at least the core's length,
// since the subtraction is unsigned.
std::string Padded(std::string_view core, size_t total) {
  return std::string(total - core.size(), '0') + std::string(core);
}

struct Edge {
  const char* name;
  // A std::function rather than a plain pointer, because some rows capture the limits or the
  // padded texts.
  std::function<Outcome()> run;
  int message;       // 0: success with `text`
  std::string text;  // the value's text on success
};

MyQuad NaN_q() { return Q("NaN"); }

TEST(Edges, Table) {
  // The conversion rows probe both sides of these limits. Rounding 2147483647.4 still gives the
  // int32 maximum, while 2147483647.5 rounds to 2147483648 and must fail with 1073. Truncating
  // 2147483647.9 succeeds, because the fraction is dropped before the range matters.
  const int64_t i64min = std::numeric_limits<int64_t>::min();
  const int64_t i64max = std::numeric_limits<int64_t>::max();
  const int32_t i32min = std::numeric_limits<int32_t>::min();
  // Exactly the longest text accepted. One more zero gives 1069 although the value is the same
  // 12.5. The rows capture both strings by reference, so they must outlive the loop below.
  const std::string text100 = Padded("12.5", 100);
  const std::string text101 = Padded("12.5", 101);
  // The precision test counts digits after rounding to the scale. At (5,2), 999.994 becomes 999.99
  // and fits, while 999.995 becomes 1000.00, six digits, and gives 1072. Likewise 1.25 + 1.25 is
  // 2.5, which needs two digits and so fails at (1,1). Ties move away from zero on both sides: 2.5
  // gives 3 and -2.5 gives -3. A result that rounds to zero has no sign, as -0.4 shows.
  const Edge edges[] = {
      // rescaling: ties away from zero, the precision test after rounding
      {"1.25+1.25 at (3,1)", [] { return Bin(Add, 3, 1, "1.25", "1.25"); }, 0, "2.5"},
      {"1.25+1.25 at (1,1)", [] { return Bin(Add, 1, 1, "1.25", "1.25"); }, 1072, ""},
      {"2.5 to scale 0", [] { return Un(Copy, 1, 0, "2.5"); }, 0, "3"},
      {"-2.5 to scale 0", [] { return Un(Copy, 1, 0, "-2.5"); }, 0, "-3"},
      {"-0.4 to scale 0 has no sign", [] { return Un(Copy, 1, 0, "-0.4"); }, 0, "0"},
      {"999.994 at (5,2)", [] { return Un(Copy, 5, 2, "999.994"); }, 0, "999.99"},
      {"999.995 at (5,2)", [] { return Un(Copy, 5, 2, "999.995"); }, 1072, ""},
      {"99999.99 at (7,2)", [] { return Un(Copy, 7, 2, "99999.99"); }, 0, "99999.99"},
      {"1E+40 at (34,0)", [] { return Un(Copy, 34, 0, "1E+40"); }, 1072, ""},
      {"0.5*0.5 at (3,1)", [] { return Bin(Multiply, 3, 1, "0.5", "0.5"); }, 0, "0.3"},
      {"10-2.5", [] { return Bin(Subtract, 5, 1, "10", "2.5"); }, 0, "7.5"},
      // division
      {"1/0", [] { return Bin(Divide, 5, 2, "1", "0"); }, 1076, ""},
      {"0/0", [] { return Bin(Divide, 5, 2, "0", "0.00"); }, 1080, ""},
      {"1/3 at (10,4)", [] { return Bin(Divide, 10, 4, "1", "3"); }, 0, "0.3333"},
      {"2/3 at (10,4)", [] { return Bin(Divide, 10, 4, "2", "3"); }, 0, "0.6667"},
      {"1/3 at (34,34)", [] { return Bin(Divide, 34, 34, "1", "3"); }, 0, "0." + std::string(34, '3')},
      // unary operations
      {"-(0.00)", [] { return Un(Unary_minus, 3, 2, "0.00"); }, 0, "0.00"},
      {"-(1.5)", [] { return Un(Unary_minus, 3, 1, "1.5"); }, 0, "-1.5"},
      {"abs -2.50", [] { return Un(Abs, 3, 2, "-2.50"); }, 0, "2.50"},
      {"ceiling 1.1", [] { return Un(Ceiling, 3, 0, "1.1"); }, 0, "2"},
      {"ceiling -1.9", [] { return Un(Ceiling, 3, 0, "-1.9"); }, 0, "-1"},
      {"ceiling 2.0 at scale 1", [] { return Un(Ceiling, 3, 1, "2.0"); }, 0, "2.0"},
      {"floor -1.1", [] { return Un(Floor, 3, 0, "-1.1"); }, 0, "-2"},
      {"floor 1.9", [] { return Un(Floor, 3, 0, "1.9"); }, 0, "1"},
      {"sign -0.5", [] { return Un(Sign, 1, 0, "-0.5"); }, 0, "-1"},
      {"sign 0.00", [] { return Un(Sign, 1, 0, "0.00"); }, 0, "0"},
      {"sign 7 at scale 2", [] { return Un(Sign, 3, 2, "7"); }, 0, "1.00"},
      {"sign NaN", [] { return Un(Sign, 1, 0, "NaN"); }, 1071, ""},
      {"sign -Inf", [] { return Un(Sign, 1, 0, "-Inf"); }, 1070, ""},
      // powers: the exponent goes through its 17-digit text
      {"0^0", [] { return Pow(1, 0, "0", 0.0); }, 0, "1"},
      {"0.00^0", [] { return Pow(3, 2, "0.00", 0.0); }, 0, "1.00"},
      {"0^-1", [] { return Pow(5, 0, "0", -1.0); }, 1070, ""},
      {"(-8)^0.5", [] { return Pow(5, 0, "-8", 0.5); }, 1075, ""},
      {"2^0.5", [] { return Pow(34, 20, "2", 0.5); }, 0, "1.41421356237309504880"},
      {"2^0.1 is 2^0.10000000000000001", [] { return Pow(34, 33, "2", 0.1); }, 0,
       "1.071773462536293171641973862583360"},
      {"1.5^3", [] { return Pow(5, 3, "1.5", 3.0); }, 0, "3.375"},
      {"2^inf", [] { return Pow(5, 0, "2", std::numeric_limits<double>::infinity()); }, 1070, ""},
      {"2^nan", [] { return Pow(5, 0, "2", std::numeric_limits<double>::quiet_NaN()); }, 1071, ""},
      // ROUND
      {"round 2.59 to 1, truncate", [] { return Rnd(3, 1, "2.59", 3, 2, 1, true); }, 0, "2.5"},
      {"round -2.59 to 1, truncate", [] { return Rnd(3, 1, "-2.59", 3, 2, 1, true); }, 0, "-2.5"},
      {"round -2.55 to 1", [] { return Rnd(3, 1, "-2.55", 3, 2, 1, false); }, 0, "-2.6"},
      {"round 123.45 to -5", [] { return Rnd(5, 2, "123.45", 5, 2, -5, false); }, 0, "0.00"},
      {"round 123.45 to -2", [] { return Rnd(5, 2, "123.45", 5, 2, -2, false); }, 0, "100.00"},
      {"round 123.45 to 5", [] { return Rnd(5, 2, "123.45", 5, 2, 5, false); }, 0, "123.45"},
      {"round 1250 to -2 at scale 2", [] { return Rnd(6, 2, "1250", 4, 0, -2, false); }, 0, "1300.00"},
      {"round 5000 to -4", [] { return Rnd(5, 0, "5000", 4, 0, -4, false); }, 0, "10000"},
      {"round 9999 to -4 at (4,0)", [] { return Rnd(4, 0, "9999", 4, 0, -4, false); }, 1072, ""},
      {"round to the lowest length", [] { return Rnd(5, 2, "123.45", 5, 2, std::numeric_limits<int32_t>::min(), false); },
       0, "0.00"},
      {"round with scale above precision", [] { return Rnd(5, 3, "0.005", 1, 3, -1, false); }, 0, "0.000"},
      // rounding for formatting
      {"format 1.5 to 2", [] { return Fmt("1.5", 2); }, 0, "1.5"},
      {"format 1.005 to 2", [] { return Fmt("1.005", 2); }, 0, "1.01"},
      {"format 2.5 to -3", [] { return Fmt("2.5", -3); }, 0, "3"},
      {"format to 99 digits", [] { return Fmt("1.23456", 99); }, 0, "1.23456"},
      // text
      {"text ' 12.5 '", [] { return Text(5, 2, " 12.5 "); }, 0, "12.50"},
      {"text with Unicode blanks", [] { return Text(1, 0, "\u00A0\u3000 7 \t\n\u2028"); }, 0, "7"},
      {"text of 100 bytes", [&] { return Text(5, 2, text100); }, 0, "12.50"},
      {"text of 101 bytes", [&] { return Text(5, 2, text101); }, 1069, ""},
      {"text of 101 bytes before trimming", [&] { return Text(5, 2, " " + text100); }, 0, "12.50"},
      {"text with an inner blank", [] { return Text(5, 2, "1 2"); }, 1081, ""},
      {"text with a group separator", [] { return Text(7, 2, "1,000"); }, 1081, ""},
      {"empty text", [] { return Text(5, 2, ""); }, 1081, ""},
      {"blank text", [] { return Text(5, 2, " \t "); }, 1081, ""},
      {"text with a zero byte", [] { return Text(5, 2, std::string_view("1\0" "5", 3)); }, 1081, ""},
      {"text Infinity", [] { return Text(5, 2, "Infinity"); }, 1070, ""},
      {"text NaN", [] { return Text(5, 2, "nan"); }, 1071, ""},
      {"text of 36 significant digits", [] { return Text(34, 33, "1.23456789012345678901234567890123456"); }, 0,
       "1.234567890123456789012345678901235"},
      {"bytes ' 3.5'", [] { return Bytes(2, 1, "  3.5"); }, 0, "3.5"},
      {"bytes 'x'", [] { return Bytes(2, 1, "x"); }, 1081, ""},
      // NUMERIC literals
      {"literal 123", [] { return Implied("123"); }, 0, "123 3 0"},
      {"literal 12.50", [] { return Implied("12.50"); }, 0, "12.50 4 2"},
      {"literal 0.001", [] { return Implied("0.001"); }, 0, "0.001 3 3"},
      {"literal 1E+3", [] { return Implied("1E+3"); }, 0, "1000 4 0"},
      {"literal -0.0", [] { return Implied(" -0.0 "); }, 0, "0.0 1 1"},
      {"literal 1E+40", [] { return Implied("1E+40"); }, 1072, ""},
      {"literal 1E-40", [] { return Implied("1E-40"); }, 0, "0." + std::string(34, '0') + " 34 34"},
      {"literal Infinity", [] { return Implied("Infinity"); }, 1070, ""},
      {"literal abc", [] { return Implied("abc"); }, 1081, ""},
      {"literal of 35 significant digits", [] { return Implied("1.2345678901234567890123456789012345"); }, 0,
       "1.234567890123456789012345678901235 34 33"},
      {"literal of 101 bytes", [&] { return Implied(text101); }, 1069, ""},
      // from integers
      {"int64 min at (19,0)", [=] { MyQuad o{}; return Value(From_int64(o, 19, 0, i64min), o); }, 0,
       "-9223372036854775808"},
      {"int64 min at (19,1)", [=] { MyQuad o{}; return Value(From_int64(o, 19, 1, i64min), o); }, 1072, ""},
      {"int64 max at (19,0)", [=] { MyQuad o{}; return Value(From_int64(o, 19, 0, i64max), o); }, 0,
       "9223372036854775807"},
      {"int32 min at (10,0)", [=] { MyQuad o{}; return Value(From_int32(o, 10, 0, i32min), o); }, 0, "-2147483648"},
      {"int32 5 at (3,2)", [] { MyQuad o{}; return Value(From_int32(o, 3, 2, 5), o); }, 0, "5.00"},
      {"int32 100 at (2,0)", [] { MyQuad o{}; return Value(From_int32(o, 2, 0, 100), o); }, 1072, ""},
      // to integers
      {"int32 truncate -2147483648.9", [] { return Num(To_int32_truncate(Q("-2147483648.9"))); }, 0, "-2147483648"},
      {"int32 truncate 2147483647.9", [] { return Num(To_int32_truncate(Q("2147483647.9"))); }, 0, "2147483647"},
      {"int32 round 2147483647.5", [] { return Num(To_int32_round(Q("2147483647.5"))); }, 1073, ""},
      {"int32 round 2147483647.4", [] { return Num(To_int32_round(Q("2147483647.4"))); }, 0, "2147483647"},
      {"int32 round -2147483648.5", [] { return Num(To_int32_round(Q("-2147483648.5"))); }, 1073, ""},
      {"int32 round -2.5", [] { return Num(To_int32_round(Q("-2.5"))); }, 0, "-3"},
      {"int32 truncate -2.5", [] { return Num(To_int32_truncate(Q("-2.5"))); }, 0, "-2"},
      {"int32 round 1E+3", [] { return Num(To_int32_round(Q("1E+3"))); }, 0, "1000"},
      {"int32 round 1E+40", [] { return Num(To_int32_round(Q("1E+40"))); }, 1073, ""},
      {"int32 of Infinity", [] { return Num(To_int32_truncate(Q("Inf"))); }, 1070, ""},
      {"int32 of NaN", [] { return Num(To_int32_round(Q("NaN"))); }, 1071, ""},
      {"int64 round 9223372036854775807.5", [] { return Num(To_int64_round(Q("9223372036854775807.5"))); }, 1073, ""},
      {"int64 truncate 9223372036854775807.9", [] { return Num(To_int64_truncate(Q("9223372036854775807.9"))); }, 0,
       "9223372036854775807"},
      {"int64 truncate -9223372036854775808.9", [] { return Num(To_int64_truncate(Q("-9223372036854775808.9"))); },
       0, "-9223372036854775808"},
      {"int64 round -9223372036854775808.5", [] { return Num(To_int64_round(Q("-9223372036854775808.5"))); }, 1073,
       ""},
      {"int64 round 2.5", [] { return Num(To_int64_round(Q("2.5"))); }, 0, "3"},
      {"int64 round -2.5", [] { return Num(To_int64_round(Q("-2.5"))); }, 0, "-3"},
      {"int64 truncate -0.9", [] { return Num(To_int64_truncate(Q("-0.9"))); }, 0, "0"},
      {"int64 truncate 1E+3", [] { return Num(To_int64_truncate(Q("1E+3"))); }, 0, "1000"},
      {"int64 truncate 1E+19", [] { return Num(To_int64_truncate(Q("1E+19"))); }, 1073, ""},
      {"int64 of Infinity", [] { return Num(To_int64_round(Q("-Inf"))); }, 1070, ""},
      {"int64 of NaN", [] { return Num(To_int64_truncate(Q("NaN"))); }, 1071, ""},
      // to double
      {"double 0.1", [] { return Num(To_float64(Q("0.1"))); }, 0, "0.1"},
      {"double -2.50", [] { return Num(To_float64(Q("-2.50"))); }, 0, "-2.5"},
      {"double 1E+400", [] { return Num(To_float64(Q("1E+400"))); }, 1073, ""},
      {"double 1E-400", [] { return Num(To_float64(Q("1E-400"))); }, 0, "0"},
      {"double 1E-310", [] { return Num(To_float64(Q("1E-310"))); }, 0, "1e-310"},
      {"double NaN", [] { return Num(To_float64(Q("NaN"))); }, 1071, ""},
      // ordering and hashing
      {"compare NaN, 1", [] { return Int(Compare(NaN_q(), Q("1"))); }, 0, "-1"},
      {"compare 1, NaN", [] { return Int(Compare(Q("1"), NaN_q())); }, 0, "1"},
      {"compare NaN, NaN", [] { return Int(Compare(NaN_q(), Q("-NaN"))); }, 0, "0"},
      {"compare -Inf, NaN", [] { return Int(Compare(Q("-Inf"), NaN_q())); }, 0, "1"},
      {"compare 1.0, 1.00", [] { return Int(Compare(Q("1.0"), Q("1.00"))); }, 0, "0"},
      {"compare -0, 0.00", [] { return Int(Compare(Q("-0"), Q("0.00"))); }, 0, "0"},
      {"compare 2, 10", [] { return Int(Compare(Q("2"), Q("10"))); }, 0, "-1"},
      {"hash 1.0 vs 1.00 differ", [] { return Int(Hash(Q("1.0")) != Hash(Q("1.00"))); }, 0, "1"},
      {"is_zero -0.00", [] { return Int(Is_zero(Q("-0.00"))); }, 0, "1"},
      {"is_zero 1E-30", [] { return Int(Is_zero(Q("1E-30"))); }, 0, "0"},
  };
  // Rows are independent and build their own operands, so a new one can go anywhere in the table.
  for (const auto& e : edges) {
    const Outcome o = e.run();
    if (e.message == 0) {
      EXPECT_EQ(o.err, nullptr) << e.name << ": message " << (o.err ? static_cast<int>(o.err->Message_id) : 0);
      EXPECT_EQ(o.text, e.text) << e.name;
    } else {
      // Fatal because the next checks dereference the error; the rows after it are then not run.
      ASSERT_NE(o.err, nullptr) << e.name << " gave " << o.text;
      EXPECT_EQ(o.err->Message_id, e.message) << e.name;
      EXPECT_EQ(o.err->Category_id, quarn::ERROR_ARITH) << e.name;
      EXPECT_EQ(o.err->Severity_id, quarn::ERROR_BATCH_ABORT) << e.name;
    }
  }
}

// Codes 1 to 14 map without gaps to messages 1070 to 1083. Message 1069 has no layer code: it is
// the one for text that is too long.
TEST(Errors, EveryCodeMapsToItsMessage) {
  for (uint32_t code = 1; code <= 14; code++) {
    EXPECT_EQ(get_quarn_error_message_id(code), static_cast<quarn::Message_id_t>(1069 + code));
  }
  // The loop only pins the arithmetic. These two lines tie named codes to named messages, so
  // renumbering either side alone is noticed.
  EXPECT_EQ(get_quarn_error_message_id(MDQ_INVALID_CONTEXT), quarn::ERROR_SQLDATA_NUMERIC_DEC_INVALID_CONTEXT);
  EXPECT_EQ(get_quarn_error_message_id(MDQ_OVERFLOW), quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW);
}

// The surrounding blanks must be trimmed before the length is measured and before the text is put
// into the error.
TEST(Errors, TooLongTextCarriesTheTrimmedText) {
  MyQuad out{};
  const std::string text = std::string(101, '7');
  quarn::Err err = From_string(out, 5, 2, "  " + text + "\n");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_NUMERIC_INVALID_TEXT_TOO_LONG);
  // Fatal, so that the element access below cannot run on an empty list.
  ASSERT_EQ(err->Message_args.size(), 1u);
  // The record may shorten a long argument, but it starts with the digits,
  // not with the blanks that were trimmed.
  EXPECT_EQ(err->Message_args[0].text().substr(0, 10), std::string(10, '7'));
}

// One out value goes through a division by zero, a precision failure and a syntax error in turn.
// It is compared by bytes because Compare would accept an equal number with another scale.
TEST(Errors, FailureLeavesOutUnchanged) {
  const MyQuad before = Q("-42.125");
  MyQuad out = before;
  EXPECT_NE(Divide(out, 10, 3, Q("1"), Q("0")), nullptr);
  EXPECT_NE(Add(out, 1, 1, Q("1.25"), Q("1.25")), nullptr);
  EXPECT_NE(From_string(out, 5, 2, "x"), nullptr);
  EXPECT_EQ(std::memcmp(out.mq_val.bytes, before.mq_val.bytes, 16), 0);
}

// The operands are passed by value, so writing the result cannot disturb them. The second step
// starts from the first one's stored result: 2.50 times 3 is 7.50.
TEST(Errors, OutMayBeAnOperand) {
  MyQuad x = Q("1.25");
  ASSERT_EQ(Add(x, 4, 2, x, x), nullptr);
  EXPECT_EQ(x.String(), "2.50");
  ASSERT_EQ(Multiply(x, 5, 2, x, Q("3")), nullptr);
  EXPECT_EQ(x.String(), "7.50");
}

TEST(TextForm, AppendQuad) {
  // Ordinary values are written out in full, with no exponent, down to 1E-34. A positive exponent
  // (1E+3) or one beyond 34 decimals (1.5E-40) falls back to scientific text. Zero drops its minus
  // sign but keeps its decimals.
  const std::pair<const char*, std::string> cases[] = {
      {"12.50", "12.50"},
      {"5E-3", "0.005"},
      {"0", "0"},
      {"-7E-1", "-0.7"},
      {"-0.00", "0.00"},
      {"1E-34", "0." + std::string(33, '0') + "1"},
      {"-9999999999999999999999999999999999", "-9999999999999999999999999999999999"},
      {"-9.999999999999999999999999999999999", "-9.999999999999999999999999999999999"},
      {"-0.9999999999999999999999999999999999", "-0.9999999999999999999999999999999999"},
      {"Inf", "Infinity"},
      {"-Inf", "-Infinity"},
      {"NaN", "NaN"},
      {"1E+3", "1E+3"},
      {"1.5E-40", "1.5E-40"},
  };
  for (const auto& [in, want] : cases) {
    // The existing prefix must survive, which shows that the function appends rather than
    // overwrites.
    std::string buf = "x=";
    AppendQuad(buf, Q(in));
    EXPECT_EQ(buf, "x=" + want) << in;
    EXPECT_EQ(Q(in).String(), want) << in;
  }
}

// Unlike String, the raw form exposes the stored exponent: 1.50 is 150 with exponent -2, not 15
// with -1.
TEST(TextForm, RawForm) {
  EXPECT_EQ(Q("1.50").String_raw(), "150e-2");
  EXPECT_EQ(Q("12E+3").String_raw(), "12e3");
}

// The one-at-a-time hash, written out independently.
uint32_t Reference_joaat(const uint8_t* p, size_t n) {
  // Unsigned 32-bit arithmetic wraps on overflow, and the algorithm relies on it.
  uint32_t h = 0;
  for (size_t i = 0; i < n; i++) {
    h += p[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

TEST(Hashing, OneAtATimeOverTheCanonicalBytes) {
  const uint8_t a = 'a';
  // The reference is checked first against a known result; if it were wrong, agreement with Hash
  // would prove nothing.
  ASSERT_EQ(Reference_joaat(&a, 1), 0xca2e9442u);  // the published value
  for (const char* v : {"0", "1", "-1.50", "9999999999999999999999999999999999", "NaN", "1E-6176"}) {
    const MyQuad q = Q(v);
    // The hash runs over all sixteen bytes, exponent included, so equal numbers with different
    // scales may hash differently.
    EXPECT_EQ(Hash(q), Reference_joaat(q.mq_val.bytes, 16)) << v;
    // the root package's hash of names and literals, over the same bytes
    EXPECT_EQ(Hash(q), quarn::Joaat_hash(std::string_view(reinterpret_cast<const char*>(q.mq_val.bytes), 16))) << v;
  }
  // A redundant declet (0x3FF also reads as 999) hashes like the canonical 999.
  MyQuad canonical = Q("999");
  MyQuad redundant = canonical;
  // Fixes the layout the edit below depends on: the lowest declet fills byte 0 and the two low
  // bits of byte 1. Setting those two bits turns 0x0FF into 0x3FF and leaves the rest of the value
  // alone.
  ASSERT_EQ(canonical.mq_val.bytes[0], 0xFF);
  ASSERT_EQ(canonical.mq_val.bytes[1], 0x00);
  redundant.mq_val.bytes[1] = 0x03;  // 0x3FF instead of 0x0FF
  EXPECT_EQ(Compare(canonical, redundant), 0);
  // The stored bytes differ, so this holds only if Hash brings its argument to canonical form
  // before mixing. Hashing the bytes directly would separate two encodings of one number with the
  // same exponent.
  EXPECT_EQ(Hash(canonical), Hash(redundant));
}

TEST(StartUp, MacrosText) {
  EXPECT_EQ(G_DECQUAD_MACROS,
            "decQuad module: DECDPUN 3, DECSUBSET 0, DECEXTFLAG 1. Constants DECQUAD_Pmax 34, DECQUAD_String 43 "
            "DECQUAD_Bytes 16.");
  // A copy, so that a second start-up that appended to the text or rebuilt it differently would be
  // noticed.
  const std::string before = G_DECQUAD_MACROS;
  Init_quad();  // idempotent
  EXPECT_EQ(G_DECQUAD_MACROS, before);
}

// The scale is part of a zero: it decides how many decimals are printed, up to the limit of 34.
TEST(StartUp, ZeroHasTheScale) {
  MyQuad z{};
  Zero(z, 5, 2);
  EXPECT_EQ(z.String(), "0.00");
  EXPECT_TRUE(Is_zero(z));
  Zero(z, 34, 34);
  EXPECT_EQ(z.String(), "0." + std::string(34, '0'));
}

// ---------------------------------------------------------------------------
// Stored form.

struct Stored_case {
  const char* name;
  MyQuad value;
  // The whole stored form, header byte first, as Hex writes it.
  const char* hex;
};

TEST(StoredForm, BytesExactly) {
  MyQuad zero0{}, zero2{};
  Zero(zero0, 1, 0);
  Zero(zero2, 3, 2);
  // The header's high four bits give the length of the dropped zero run and the low four its first
  // byte; the other bytes follow in order. For 1.50, C1 means twelve zeros dropped from byte 1 on,
  // leaving D0 80 07 22. An all-zero value has a run of sixteen, which four bits cannot hold, so
  // fifteen are dropped and one 00 is kept. With no zero byte the header is 00 and the form takes
  // seventeen bytes.
  const Stored_case cases[] = {
      {"zero, scale 0", zero0, "E0 08 22"},
      {"zero, scale 2", zero2, "D0 80 07 22"},
      {"one", Q("1"), "D1 01 08 22"},
      {"1.50", Q("1.50"), "C1 D0 80 07 22"},
      {"all bytes zero", MyQuad{}, "F0 00"},
      {"no zero byte", Q("9999999999999999999999999999999999"),
       "00 FF FC F3 CF 3F FF FC F3 CF 3F FF FC F3 0F 08 6E"},
      {"equal runs: the first wins",
       Raw({1, 0, 0, 0, 2, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10}), "31 01 02 00 00 00 03 04 05 06 07 08 09 0A"},
      {"the longer run wins", Raw({1, 0, 2, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       "33 01 00 02 03 04 05 06 07 08 09 0A 0B 0C"},
      {"run at the end", Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 0, 0}),
       "3D 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D"},
      {"fifteen zeros then a byte", Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22}), "F0 22"},
  };
  for (const auto& c : cases) {
    std::string buf = "\x55";  // appended after what is there
    const uint16_t n = Append_compressed_bytes(buf, c.value);
    EXPECT_EQ(Hex(buf.substr(1)), c.hex) << c.name;
    // The returned count covers the header and the kept bytes, not what the buffer held before.
    EXPECT_EQ(n, buf.size() - 1) << c.name;
    EXPECT_EQ(buf[0], '\x55') << c.name;
    // Uncompress_bytes needs exactly one stored value, so the leading marker byte is cut off.
    const MyQuad back = Uncompress_bytes(std::string_view(buf).substr(1));
    EXPECT_EQ(std::memcmp(back.mq_val.bytes, c.value.mq_val.bytes, 16), 0) << c.name;
  }
}

TEST(StoredForm, RandomRoundTrips) {
  // The fixed seed makes every run test the same values, so a failing index can be reproduced.
  std::mt19937_64 rng(7);
  std::vector<MyQuad> values;
  for (int i = 0; i < 3000; i++) {
    MyQuad q{};
    // With bias 0 no byte is forced to zero; with 3 about three in four are. Short, long and
    // competing runs all turn up that way.
    const int zero_bias = static_cast<int>(rng() % 4);  // 0: dense .. 3: mostly zeros
    // The bytes need not form a canonical decimal: the stored form has to return them bit for bit,
    // whatever they encode.
    for (auto& b : q.mq_val.bytes) b = (rng() % 4) < static_cast<unsigned>(zero_bias) ? 0 : static_cast<uint8_t>(rng());
    values.push_back(q);
  }
  // and real values of every scale
  for (int s = 0; s <= 34; s++) {
    MyQuad q{};
    // -1/7 does not terminate, so it fills the digits each scale allows, while Zero gives the long
    // runs at the same scale.
    ASSERT_EQ(Divide(q, 34, static_cast<uint16_t>(s), Q("-1"), Q("7")), nullptr);
    values.push_back(q);
    Zero(q, 34, static_cast<uint16_t>(s));
    values.push_back(q);
  }
  std::string buf;
  std::vector<uint16_t> counts;
  // The values are packed back to back with no separators, so the loop below can find the next one
  // only through the headers.
  for (const auto& q : values) counts.push_back(Append_compressed_bytes(buf, q));
  size_t pos = 0;
  for (size_t i = 0; i < values.size(); i++) {
    ASSERT_LT(pos, buf.size());
    // The header alone gives the length: one header byte plus sixteen minus the run. For example,
    // D0 has a run of 13, so the form takes 4 bytes.
    const size_t len = 17 - (static_cast<uint8_t>(buf[pos]) >> 4);
    ASSERT_EQ(len, counts[i]) << i;
    // The run is at most 15, so at least one byte follows the header; with no run, all sixteen do.
    ASSERT_GE(len, 2u);
    ASSERT_LE(len, 17u);
    const MyQuad back = Uncompress_bytes(std::string_view(buf).substr(pos, len));
    ASSERT_EQ(std::memcmp(back.mq_val.bytes, values[i].mq_val.bytes, 16), 0) << i;
    // The run dropped is the first of the longest (fifteen of sixteen zeros).
    const uint8_t* b = values[i].mq_val.bytes;
    size_t best = 0, best_start = 0;
    for (size_t at = 0; at < 16;) {
      size_t end = at;
      while (end < 16 && b[end] == 0) end++;
      // Strictly greater, so an earlier run wins over a later one of equal length. The comma keeps
      // both assignments under the if.
      if (end - at > best) best = end - at, best_start = at;
      // Jumps past a run just measured, or steps over a single nonzero byte; without the second
      // case the scan would never advance.
      at = end > at ? end : at + 1;
    }
    if (best == 16) best = 15;
    // With no zero byte at all, both numbers are still 0 and the expected header is 00.
    ASSERT_EQ(static_cast<uint8_t>(buf[pos]), best * 16 + best_start) << i;
    pos += len;
  }
  // The lengths must add up to the whole buffer, with no bytes left over.
  EXPECT_EQ(pos, buf.size());
}

// ---------------------------------------------------------------------------
// Fatal misuse.

TEST(FatalDeathTest, StoredFormOfTheWrongLength) {
  // In this style the child process starts the test program afresh, so it passes through main and
  // Init_quad again before reaching the statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Header D0 calls for four bytes in total, so three are too few and the five below too many. The
  // lengths are given explicitly because the second text ends in a zero byte.
  EXPECT_DEATH(Uncompress_bytes(std::string_view("\xD0\x80\x07", 3)), "assertion failed");
  EXPECT_DEATH(Uncompress_bytes(std::string_view("\xD0\x80\x07\x22\x00", 5)), "assertion failed");
}

// With no bytes there is no header to read a length from, so this case has its own message instead
// of the length assertion.
TEST(FatalDeathTest, EmptyStoredForm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Uncompress_bytes(std::string_view()), "stored decimal");
}

// The length is consistent here, since a run of 15 calls for 17 - 15 = 2 bytes. Only the position
// is wrong: 5 + 15 = 20 goes past the sixteen bytes, so a length check alone would let it through.
TEST(FatalDeathTest, HeaderRunOutsideTheValue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // run of 15 starting at byte 5
  EXPECT_DEATH(Uncompress_bytes(std::string_view("\xF5\x01", 2)), "stored decimal");
}

// 0 means success and has no message, and 15 is the first number past the known codes. Both count
// as caller errors and end the process.
TEST(FatalDeathTest, UnknownLayerCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(get_quarn_error_message_id(0), "never get here");
  EXPECT_DEATH(get_quarn_error_message_id(15), "never get here");
}

// A scale beyond 34 is a programming error, not a data error, so it ends the process instead of
// returning an Err.
TEST(FatalDeathTest, ScaleAbove34) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MyQuad out{};
  EXPECT_DEATH((void)Copy(out, 34, 35, Q("1")), "assertion failed");
}

}  // namespace
}  // namespace quad

// Casts to and from text and binary: one table per source type with the
// exact texts of results and messages.
#include "data/cast_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data/slot_services.h"
#include "lang/lang.h"

namespace data {
namespace {

using quarn::KIND_TMP;

// The text goes straight into data_val, so precision is not enforced here: the 40000-character
// cases below sit in a slot of precision 8000. The same helper builds sources and targets; for a
// target, v is the old content that the cast has to replace.
std::unique_ptr<VARCHAR> Text(std::string_view v, uint16_t precision = 8000, bool fixlen = false) {
  auto s = std::make_unique<VARCHAR>(KIND_TMP, precision, fixlen);
  s->data_val.assign(v);
  return s;
}

// A plain literal converts to string_view up to its first zero byte, so "\x01\x00" would arrive as
// one byte. Values that contain zero bytes must be passed as std::string with an explicit length,
// as the tables further down do.
std::unique_ptr<VARBINARY> Bytes(std::string_view v, uint16_t precision = 8000) {
  auto s = std::make_unique<VARBINARY>(KIND_TMP, precision);
  s->data_val.assign(v);
  return s;
}

// The int64_t is converted to the type of data_val, so v must lie in the range of T. Otherwise the
// test would cast a different number from the one its table row names.
template <class T>
std::unique_ptr<T> Int(int64_t v) {
  auto s = std::make_unique<T>(KIND_TMP);
  s->data_val = v;
  return s;
}

// Reads the text at precision p and scale s, so "3.5" with (6, 2) becomes a value that later
// prints as 3.50. A text that cannot be read is a non-fatal failure: it is reported with the text,
// and q is still returned.
quad::MyQuad Dec(std::string_view text, uint16_t p, uint16_t s) {
  quad::MyQuad q;
  Err e = quad::From_string(q, p, s, text);
  EXPECT_FALSE(e) << text;
  return q;
}

// The outcome of a cast, as one comparable text: the value's text, or the
// message id and text of the error.
struct Outcome {
  std::string text;
  // Zero stands for "no error", the same value as OK, so a success and a failure can be compared
  // by the same two checks in Expect.
  quarn::Message_id_t message = quarn::Message_id_t(0);
};

// The error is looked at first, so whatever a failed cast leaves in data_val is not reported as
// its result. A NULL result is a test failure, as no caller expects one. It also serves VARBINARY
// results, whose data_val holds raw bytes.
template <class S>
Outcome Text_outcome(const S& r) {
  if (r.data_error) return {r.data_error->Error_short(), r.data_error->Message_id};
  EXPECT_FALSE(r.data_NULL_flag);
  return {r.data_val, quarn::Message_id_t(0)};
}

// The integer counterpart of Text_outcome. The value becomes decimal text so that one table column
// can hold either an expected number or an expected message, whatever the width of the result
// type.
template <class S>
Outcome Int_outcome(const S& r) {
  if (r.data_error) return {r.data_error->Error_short(), r.data_error->Message_id};
  EXPECT_FALSE(r.data_NULL_flag);
  return {std::to_string(r.data_val), quarn::Message_id_t(0)};
}

// Checks the id before the text and prints the text with it, so an unexpected error shows its full
// message. Both checks are non-fatal, which lets the remaining rows of a table run after one has
// failed.
void Expect(const Outcome& got, const std::string& want_text, quarn::Message_id_t want_msg, const std::string& what) {
  EXPECT_EQ(got.message, want_msg) << what << ": " << got.text;
  EXPECT_EQ(got.text, want_text) << what;
}

constexpr quarn::Message_id_t OK = quarn::Message_id_t(0);

// ---- numbers to text ----

TEST(CastNumberToText, Integers) {
  struct Case {
    quarn::Datatype_t type;
    int64_t v;
    uint16_t precision;
    // Chooses CHAR behaviour: INT -5 at precision 4 gives "-5" followed by two blanks when set,
    // and plain "-5" when not. It does not change the overflow rule, since a number that is too
    // long is refused either way.
    bool fixlen;
    std::string want;
    quarn::Message_id_t msg;
  };
  // A number is never cut to fit, because a shortened number would be a wrong one. The sign counts
  // as a character: -32768 takes 6, so precision 6 passes and 5 is an error. The smallest BIGINT
  // takes 20 in the same way and fails at 19.
  const Case cases[] = {
      {quarn::BIT, 0, 1, false, "0", OK},
      {quarn::BIT, 1, 3, true, "1  ", OK},
      {quarn::TINYINT, 255, 3, false, "255", OK},
      {quarn::TINYINT, 255, 2, false, "Conversion error. TINYINT 255 cannot be cast into CHAR or VARCHAR(2).",
       quarn::ERROR_SQLDATA_TINYINT_CAST_VARCHAR_OVERFLOW},
      {quarn::SMALLINT, -32768, 6, false, "-32768", OK},
      {quarn::SMALLINT, -32768, 5, true, "Conversion error. SMALLINT -32768 cannot be cast into CHAR or VARCHAR(5).",
       quarn::ERROR_SQLDATA_SMALLINT_CAST_VARCHAR_OVERFLOW},
      {quarn::INT, -5, 4, true, "-5  ", OK},
      {quarn::INT, -5, 4, false, "-5", OK},
      {quarn::INT, 0, 1, false, "0", OK},
      {quarn::INT, 2147483647, 9, false, "Conversion error. INT 2147483647 cannot be cast into CHAR or VARCHAR(9).",
       quarn::ERROR_SQLDATA_INT_CAST_VARCHAR_OVERFLOW},
      {quarn::BIGINT, std::numeric_limits<int64_t>::min(), 20, false, "-9223372036854775808", OK},
      {quarn::BIGINT, std::numeric_limits<int64_t>::min(), 19, false,
       "Conversion error. BIGINT -9223372036854775808 cannot be cast into CHAR or VARCHAR(19).",
       quarn::ERROR_SQLDATA_BIGINT_CAST_VARCHAR_OVERFLOW},
  };
  for (const Case& c : cases) {
    // The target starts with old content, so a cast that appends to it, or returns without
    // writing, shows up as a wrong text.
    auto r = Text("stale", c.precision, c.fixlen);
    switch (c.type) {
      case quarn::BIT: Cast_BIT_to_VARCHAR(r.get(), Int<BIT>(c.v).get()); break;
      case quarn::TINYINT: Cast_TINYINT_to_VARCHAR(r.get(), Int<TINYINT>(c.v).get()); break;
      case quarn::SMALLINT: Cast_SMALLINT_to_VARCHAR(r.get(), Int<SMALLINT>(c.v).get()); break;
      case quarn::INT: Cast_INT_to_VARCHAR(r.get(), Int<INT>(c.v).get()); break;
      // BIGINT is the default branch. A row with a further type would silently run through the
      // BIGINT cast unless it gets a case of its own.
      default: Cast_BIGINT_to_VARCHAR(r.get(), Int<BIGINT>(c.v).get()); break;
    }
    Expect(Text_outcome(*r), c.want, c.msg, std::to_string(c.v));
  }
}

TEST(CastNumberToText, Decimals) {
  struct Case {
    bool money;
    std::string value;
    // Read only for NUMERIC rows. MONEY rows put 0, 0 here, because their value is always built at
    // precision 19 and scale 4.
    uint16_t p, s;  // of the NUMERIC source
    uint16_t precision;
    std::string want;
    quarn::Message_id_t msg;
  };
  // NUMERIC prints all digits of its scale: 0.05 at scale 3 gives "0.050". MONEY is rounded to two
  // decimals, halves away from zero: 2.0050 gives 2.01, -2.0050 gives -2.01, 2.0049 gives 2.00.
  // The length is checked after rounding: 922337203685477.58 has exactly 18 characters and fits,
  // while the negative limit needs 19. That error says NUMERIC for a MONEY source too, and quotes
  // the rounded text.
  const Case cases[] = {
      {false, "-0.50", 10, 2, 10, "-0.50", OK},
      {false, "3.5", 6, 2, 10, "3.50", OK},
      {false, "12", 5, 0, 10, "12", OK},
      {false, "0.05", 4, 3, 10, "0.050", OK},
      {false, "12345.67", 10, 2, 8, "12345.67", OK},
      {false, "12345.67", 10, 2, 7,
       "Conversion error. NUMERIC 12345.67 cannot be cast into CHAR or VARCHAR(7).",
       quarn::ERROR_SQLDATA_NUMERIC_CAST_VARCHAR_OVERFLOW},
      {true, "2.0050", 0, 0, 10, "2.01", OK},
      {true, "2.0049", 0, 0, 10, "2.00", OK},
      {true, "-2.0050", 0, 0, 10, "-2.01", OK},
      {true, "12.3", 0, 0, 10, "12.30", OK},
      {true, "-0.5", 0, 0, 10, "-0.50", OK},
      {true, "0", 0, 0, 10, "0.00", OK},
      {true, "922337203685477.5807", 0, 0, 18, "922337203685477.58", OK},
      {true, "-922337203685477.5808", 0, 0, 18,
       "Conversion error. NUMERIC -922337203685477.58 cannot be cast into CHAR or VARCHAR(18).",
       quarn::ERROR_SQLDATA_NUMERIC_CAST_VARCHAR_OVERFLOW},
  };
  for (const Case& c : cases) {
    auto r = Text("", c.precision);
    if (c.money) {
      MONEY m(KIND_TMP);
      m.data_val = Dec(c.value, 19, 4);
      Cast_MONEY_to_VARCHAR(r.get(), &m);
    } else {
      NUMERIC n(KIND_TMP, c.p, c.s);
      n.data_val = Dec(c.value, c.p, c.s);
      Cast_NUMERIC_to_VARCHAR(r.get(), &n);
    }
    Expect(Text_outcome(*r), c.want, c.msg, c.value);
  }
  // CHAR padding.
  auto fixed = Text("", 6, true);
  // 1.5 at scale 2 prints as the four characters "1.50", so two blanks fill the CHAR(6) target.
  NUMERIC n(KIND_TMP, 4, 2);
  n.data_val = Dec("1.5", 4, 2);
  Cast_NUMERIC_to_VARCHAR(fixed.get(), &n);
  EXPECT_EQ(fixed->data_val, "1.50  ");
}

// Returns the message text when the cast fails, so callers can compare a success or a failure as
// one string. The message id is dropped here; a test that cares about the id has to call the cast
// itself.
std::string Float_text(double v, uint16_t precision = 8000) {
  auto r = Text("", precision);
  FLOAT f(KIND_TMP);
  f.data_val = v;
  Cast_FLOAT_to_VARCHAR(r.get(), &f);
  return Text_outcome(*r).text;
}

TEST(CastNumberToText, FloatSixSignificantDigits) {
  struct Case {
    double v;
    const char* want;
  };
  // The rows sit on both sides of each switch of notation. 0.0001 stays fixed and 0.00001 becomes
  // 1e-05; 123456 stays fixed and 1234567 becomes 1.23457e+06. Trailing zeros go, and rounding
  // comes before the choice of notation: 999999.5 rounds up to 1000000, which needs seven digits
  // and so prints as 1e+06. The sign of negative zero is kept.
  const Case cases[] = {
      {1234567.0, "1.23457e+06"},
      {0.00001, "1e-05"},
      {0.00001234, "1.234e-05"},
      {1e100, "1e+100"},
      {123456.0, "123456"},
      {0.1, "0.1"},
      {3.14159265, "3.14159"},
      {0.0001, "0.0001"},
      {100.0, "100"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1234565.0, "1.23456e+06"},  // an exact tie goes to the even digit
      {1234575.0, "1.23458e+06"},
      {999999.5, "1e+06"},
      {1.7976931348623157e308, "1.79769e+308"},
      {4.9406564584124654e-324, "4.94066e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(Float_text(c.v), c.want) << c.v;

  // The rounded text has 11 characters and the target takes 5. The message quotes that six-digit
  // text, not the full value 1234567.
  EXPECT_EQ(Float_text(1234567.0, 5), "Conversion error. FLOAT 1.23457e+06 cannot be cast into CHAR or VARCHAR(5).");
  auto fixed = Text("", 5, true);
  FLOAT f(KIND_TMP);
  f.data_val = 2.5;
  Cast_FLOAT_to_VARCHAR(fixed.get(), &f);
  EXPECT_EQ(fixed->data_val, "2.5  ");
}

TEST(CastNumberToText, FloatAgreesWithCPrintf) {
  // The fixed seed makes the generator produce the same sequence on each run, so a failure can be
  // reproduced.
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  // Powers below about -308 give subnormal doubles, so the low end of the range is exercised as
  // well. At the high end a mantissa near 10 can overflow to infinity; the loop skips those
  // values.
  std::uniform_int_distribution<int> exponent(-320, 308);
  for (int i = 0; i < 20000; i++) {
    double v;
    // Even rounds reinterpret 64 random bits as a double, which spreads the values over all binary
    // exponents. Odd rounds build mantissa times a power of ten, which spreads them over decimal
    // magnitudes. Infinities and NaNs are skipped in both, since this test covers finite values
    // only.
    if (i % 2 == 0) {
      uint64_t bits = gen();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      v = mantissa(gen) * std::pow(10.0, exponent(gen));
      if (!std::isfinite(v)) continue;
    }
    char want[64];
    // Without a precision, %g means six significant digits with trailing zeros removed, which is
    // the format the cast has to match. The longest such text, like -1.23457e+308, has 13
    // characters, well inside the buffer.
    std::snprintf(want, sizeof want, "%g", v);
    // A fatal check, so a systematic difference stops at the first value instead of reporting
    // thousands. The hexfloat form identifies the exact double, which the six digits being
    // compared cannot do.
    ASSERT_EQ(Float_text(v), want) << std::hexfloat << v;
  }
}

// ---- text to text ----

// Both sides of a text that is longer than its target: an explicit CAST or
// CONVERT is the user's own request to cut, so it keeps the first
// characters (CHAR padded); a BULK INSERT field fills a column, so it loses
// nothing: only trailing blanks may go, anything else is 1016.
TEST(CastTextToText, ExplicitCastsCutColumnFillsRefuse) {
  // The lengths in these messages count the characters of the whole source, including any trailing
  // blanks, and not the excess over the target.
  const std::string over6_3 = "Arithmetic error. VARCHAR overflow: string of length 6 exceeds precision 3.";
  const std::string over6_4 = "Arithmetic error. VARCHAR overflow: string of length 6 exceeds precision 4.";
  struct Case {
    std::string src;
    uint16_t precision;
    bool fixlen;
    std::string cast_want;  // CAST / CONVERT: never an error
    std::string fill_want;  // BULK INSERT into the column
    quarn::Message_id_t fill_msg;
  };
  // "abc" with three trailing blanks fits a fill of precision 3 because only blanks are lost. "a
  // b" at precision 2 is refused by the fill, as the b would go, while the cast keeps "a" and one
  // blank. The 40000-character rows show that a source far longer than the slot's usual limit
  // follows the same two rules.
  const Case cases[] = {
      {"abcdef", 3, false, "abc", over6_3, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW},
      {"abcdef", 4, true, "abcd", over6_4, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW},
      {"abc   ", 3, false, "abc", "abc", OK},
      {"abc", 3, false, "abc", "abc", OK},
      {"ab", 4, true, "ab  ", "ab  ", OK},
      {"ab  ", 6, false, "ab  ", "ab  ", OK},  // trailing blanks that fit stay
      {"a  b", 2, false, "a ", "Arithmetic error. VARCHAR overflow: string of length 4 exceeds precision 2.",
       quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW},
      // Characters, not bytes: é is two bytes, a combining accent its own character.
      {"\xC3\xA9t\xC3\xA9", 3, true, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", OK},
      {"\xC3\xA9t\xC3\xA9s", 2, false, "\xC3\xA9t",
       "Arithmetic error. VARCHAR overflow: string of length 4 exceeds precision 2.",
       quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW},
      {"e\xCC\x81x", 1, true, "e", "Arithmetic error. VARCHAR overflow: string of length 3 exceeds precision 1.",
       quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW},
      // An invalid byte is one character, cut whole.
      {"\xFF\xFEz", 2, false, "\xFF\xFE", "Arithmetic error. VARCHAR overflow: string of length 3 exceeds precision 2.",
       quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW},
      {"", 2, true, "  ", "  ", OK},
      {"", 2, false, "", "", OK},
      {"x" + std::string(40000 - 1, ' '), 1, false, "x", "x", OK},
      {std::string(40000, 'y'), 5, true, "yyyyy",
       "Arithmetic error. VARCHAR overflow: string of length 40000 exceeds precision 5.",
       quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW},
  };
  for (const Case& c : cases) {
    // One source slot feeds both casts, and each has its own stale target, so the result of the
    // first cannot pass for that of the second.
    auto a = Text(c.src);
    auto cast = Text("stale", c.precision, c.fixlen);
    Cast_VARCHAR_to_VARCHAR(cast.get(), a.get());
    Expect(Text_outcome(*cast), c.cast_want, OK, "cast " + c.src.substr(0, 20));
    auto column = Text("stale", c.precision, c.fixlen);
    Convert_VARCHAR_to_XXX(column.get(), a.get(), nullptr, nullptr);
    Expect(Text_outcome(*column), c.fill_want, c.fill_msg, "fill " + c.src.substr(0, 20));
  }
  // A cast into its own operand slot.
  auto same = Text("abcdef", 2, false);
  // Source and target are the same object, so the cast must not clear its result before it has
  // read the operand. If it did, this would give an empty text instead of "ab".
  Cast_VARCHAR_to_VARCHAR(same.get(), same.get());
  EXPECT_EQ(same->data_val, "ab");
}

// ---- text to BIT and the integers ----

TEST(CastTextToBit, TrailingWhiteSpaceOnly) {
  struct Case {
    std::string src;
    std::string want;
    quarn::Message_id_t msg;
  };
  // Builds the expected message around the text as the cast quotes it: leading white space stays
  // and trailing white space is gone. The caller passes that quoted form, which may differ from
  // the source.
  auto bad = [](std::string_view shown) {
    return "Conversion error. VARCHAR '" + std::string(shown) + "' cannot be cast into BIT, invalid string.";
  };
  const quarn::Message_id_t BAD = quarn::ERROR_SQLDATA_VARCHAR_CAST_BIT_BAD_STRING;
  // An empty or blank text is 0. TRUE and FALSE match in any case, and a run of digits is 1 as
  // soon as one digit is not zero: "0010" gives 1, "00" gives 0. Signs, a decimal point and
  // leading white space are refused. The last literal is split in two because a hex escape would
  // otherwise swallow the digit 1 that follows it.
  const Case cases[] = {
      {"", "0", OK},
      {"   ", "0", OK},
      {"TRUE", "1", OK},
      {"tRuE", "1", OK},
      {"False", "0", OK},
      {"00", "0", OK},
      {"0010", "1", OK},
      {"1 ", "1", OK},
      {"1\t\r\n\xC2\xA0", "1", OK},  // tab, CR, LF, no-break space
      {" 1", bad(" 1"), BAD},
      {"-1", bad("-1"), BAD},
      {"+1", bad("+1"), BAD},
      {"1.0", bad("1.0"), BAD},
      {"yes", bad("yes"), BAD},
      {"true1", bad("true1"), BAD},
      {"\xE3\x80\x80" "1  ", bad("\xE3\x80\x80" "1"), BAD},  // ideographic space leads
  };
  for (const Case& c : cases) {
    BIT r(KIND_TMP);
    // The temporary source slot lives until the end of this full expression, which is long enough
    // for the call. Its pointer must not be kept beyond that.
    Cast_VARCHAR_to_BIT(&r, Text(c.src).get());
    Expect(Int_outcome(r), c.want, c.msg, c.src);
  }
}

TEST(CastTextToInteger, GrammarAndRanges) {
  struct Case {
    quarn::Datatype_t type;
    std::string src;
    std::string want;
    quarn::Message_id_t msg;
  };
  // Twenty digits exceed even 64 bits, so this is reported as an invalid string and not as an
  // overflow of INT.
  const std::string twenty_nines(20, '9');
  // There are two ways to fail. A text that breaks the grammar or does not fit 64 bits is
  // BAD_STRING; a number that fits 64 bits but not the target is OVERFLOW, as with 3000000000 for
  // INT. BIGINT has no room between the two, so 9223372036854775808 is BAD_STRING. The first
  // message quotes the trimmed text (" - " shows '-'), the second the number read (" +0300 " shows
  // '300'). Unlike BIT, white space is allowed on both sides.
  const Case cases[] = {
      {quarn::INT, "", "0", OK},
      {quarn::INT, "   ", "0", OK},
      {quarn::INT, " 42 ", "42", OK},
      {quarn::INT, "\t+0042\n", "42", OK},
      {quarn::INT, "-2147483648", "-2147483648", OK},
      {quarn::INT, "4 2", "Conversion error. VARCHAR '4 2' cannot be cast into INT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING},
      {quarn::INT, "42.0", "Conversion error. VARCHAR '42.0' cannot be cast into INT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING},
      {quarn::INT, "0x2A", "Conversion error. VARCHAR '0x2A' cannot be cast into INT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING},
      {quarn::INT, "+-5", "Conversion error. VARCHAR '+-5' cannot be cast into INT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING},
      {quarn::INT, " - ", "Conversion error. VARCHAR '-' cannot be cast into INT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING},
      {quarn::INT, "1e3", "Conversion error. VARCHAR '1e3' cannot be cast into INT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING},
      {quarn::INT, twenty_nines,
       "Conversion error. VARCHAR '" + twenty_nines + "' cannot be cast into INT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING},
      {quarn::INT, "3000000000", "Conversion error. VARCHAR '3000000000' cannot be cast into INT.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_OVERFLOW},
      {quarn::TINYINT, "255", "255", OK},
      {quarn::TINYINT, " +0300 ", "Conversion error. VARCHAR '300' cannot be cast into TINYINT.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_TINYINT_OVERFLOW},
      {quarn::TINYINT, "-1", "Conversion error. VARCHAR '-1' cannot be cast into TINYINT.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_TINYINT_OVERFLOW},
      {quarn::TINYINT, "x", "Conversion error. VARCHAR 'x' cannot be cast into TINYINT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_TINYINT_BAD_STRING},
      {quarn::SMALLINT, "-32768", "-32768", OK},
      {quarn::SMALLINT, "32768", "Conversion error. VARCHAR '32768' cannot be cast into SMALLINT.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_SMALLINT_OVERFLOW},
      {quarn::SMALLINT, "1,000", "Conversion error. VARCHAR '1,000' cannot be cast into SMALLINT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_SMALLINT_BAD_STRING},
      {quarn::BIGINT, "-9223372036854775808", "-9223372036854775808", OK},
      {quarn::BIGINT, "9223372036854775807", "9223372036854775807", OK},
      {quarn::BIGINT, "9223372036854775808",
       "Conversion error. VARCHAR '9223372036854775808' cannot be cast into BIGINT, invalid string.",
       quarn::ERROR_SQLDATA_VARCHAR_CAST_BIGINT_BAD_STRING},
      {quarn::BIGINT, "\xE3\x80\x80" "7\xC2\xA0", "7", OK},  // Unicode white space trimmed
  };
  for (const Case& c : cases) {
    auto a = Text(c.src);
    Outcome got;
    // Each result type needs its own slot, so every branch reduces its slot to an Outcome that is
    // then checked in one place. As before, BIGINT is the default branch.
    switch (c.type) {
      case quarn::TINYINT: {
        TINYINT r(KIND_TMP);
        Cast_VARCHAR_to_TINYINT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
      case quarn::SMALLINT: {
        SMALLINT r(KIND_TMP);
        Cast_VARCHAR_to_SMALLINT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
      case quarn::INT: {
        INT r(KIND_TMP);
        Cast_VARCHAR_to_INT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
      default: {
        BIGINT r(KIND_TMP);
        Cast_VARCHAR_to_BIGINT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
    }
    Expect(got, c.want, c.msg, c.src);
  }
}

// ---- text to decimals and FLOAT ----

TEST(CastTextToDecimal, ReadAtTheResultScale) {
  struct Case {
    bool money;
    // Used only to build a NUMERIC result. The 19, 4 in the MONEY rows is informative: changing it
    // would not change the test.
    uint16_t p, s;
    std::string src;
    std::string want;
    quarn::Message_id_t msg;
  };
  // Rounding is to the result's scale with halves away from zero: 1.005 at scale 2 gives 1.01.
  // 123.4 needs four digits and cannot fit precision 3. The row of 101 ones would not fit (5, 2)
  // either, so it also fixes that the length error is the one reported. An empty text gives zero,
  // printed at full scale.
  const Case cases[] = {
      {false, 5, 2, "1.005", "1.01", OK},
      {false, 5, 2, "", "0.00", OK},
      {false, 5, 2, "  ", "0.00", OK},
      {false, 5, 0, " 1e2 ", "100", OK},
      {false, 5, 2, "-1.004", "-1.00", OK},
      {false, 3, 1, "123.4", "Arithmetic error. NUMERIC result doesn't fit in target precision.",
       quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW},
      {false, 5, 2, "abc", "", quarn::ERROR_SQLDATA_NUMERIC_DEC_CONVERSION_SYNTAX},
      {false, 5, 2, "Infinity", "", quarn::ERROR_SQLDATA_NUMERIC_INFINITE},
      {false, 5, 2, "NaN", "", quarn::ERROR_SQLDATA_NUMERIC_NAN},
      {false, 5, 2, std::string(101, '1'), "", quarn::ERROR_SQLDATA_NUMERIC_INVALID_TEXT_TOO_LONG},
      {true, 19, 4, "12.5", "12.5000", OK},
      {true, 19, 4, "", "0.0000", OK},
  };
  for (const Case& c : cases) {
    auto a = Text(c.src);
    Outcome got;
    if (c.money) {
      MONEY r(KIND_TMP);
      // The cast called for a MONEY result is the same name as for NUMERIC; only the type of the
      // target slot differs.
      Cast_VARCHAR_to_NUMERIC(&r, a.get());
      got = r.data_error ? Outcome{r.data_error->Error_short(), r.data_error->Message_id}
                         : Outcome{r.data_val.String(), OK};
    } else {
      NUMERIC r(KIND_TMP, c.p, c.s);
      Cast_VARCHAR_to_NUMERIC(&r, a.get());
      got = r.data_error ? Outcome{r.data_error->Error_short(), r.data_error->Message_id}
                         : Outcome{r.data_val.String(), OK};
    }
    EXPECT_EQ(got.message, c.msg) << c.src << ": " << got.text;
    // An empty want means that the message text is not compared, only its id. No successful row
    // may therefore leave want empty, or its value would go unchecked.
    if (!c.want.empty()) {
      EXPECT_EQ(got.text, c.want) << c.src;
    }
  }
}

TEST(CastTextToFloat, GrammarAndSpecialValues) {
  struct Case {
    std::string src;
    double want;
    quarn::Message_id_t msg;
  };
  const quarn::Message_id_t BAD = quarn::ERROR_SQLDATA_VARCHAR_CAST_FLOAT_BAD_STRING;
  // The two ends of the range differ. 1e-400 is too small and is accepted as 0, while 1e400 and
  // 1.8e308 are too large and count as bad strings, not as infinite. Only the spelled-out words
  // give the INFINITE and NAN errors. Infinity may carry a sign, but "-nan" is a bad string.
  const Case cases[] = {
      {"", 0.0, OK},
      {" \t", 0.0, OK},
      {"1e3", 1000.0, OK},
      {".5", 0.5, OK},
      {"5.", 5.0, OK},
      {"+2.5E-1", 0.25, OK},
      {" -7 ", -7.0, OK},
      {"1.7976931348623157e308", 1.7976931348623157e308, OK},
      {"4.9e-324", 4.9406564584124654e-324, OK},
      {"1e-400", 0.0, OK},
      {"1e400", 0, BAD},
      {"1.8e308", 0, BAD},
      {"1e", 0, BAD},
      {"e5", 0, BAD},
      {".", 0, BAD},
      {"1.2.3", 0, BAD},
      {"0x10", 0, BAD},
      {"1,5", 0, BAD},
      {"1 000", 0, BAD},
      {"-nan", 0, BAD},
      {"infinit", 0, BAD},
      {"inf", 0, quarn::ERROR_SQLDATA_FLOAT_INFINITE},
      {"-Infinity", 0, quarn::ERROR_SQLDATA_FLOAT_INFINITE},
      {"+INF", 0, quarn::ERROR_SQLDATA_FLOAT_INFINITE},
      {"NaN", 0, quarn::ERROR_SQLDATA_FLOAT_NAN},
  };
  for (const Case& c : cases) {
    FLOAT r(KIND_TMP);
    // A value that no row expects, so the rows wanting 0.0 cannot pass on an untouched result.
    r.data_val = 99;
    Cast_VARCHAR_to_FLOAT(&r, Text(c.src).get());
    if (c.msg == OK) {
      ASSERT_FALSE(r.data_error) << c.src << ": " << r.data_error->Error_short();
      EXPECT_EQ(r.data_val, c.want) << c.src;
    } else {
      ASSERT_TRUE(r.data_error) << c.src;
      EXPECT_EQ(r.data_error->Message_id, c.msg) << c.src;
    }
  }
  // One slot is reused for all four casts below. Each must replace the error left by the previous
  // one, and the last, a success, must remove it.
  FLOAT r(KIND_TMP);
  // The quoted text in the message has lost its surrounding blanks.
  Cast_VARCHAR_to_FLOAT(&r, Text(" 1e400 ").get());
  EXPECT_EQ(r.data_error->Error_short(),
            "Conversion error. VARCHAR '1e400' cannot be cast into FLOAT, invalid string.");
  Cast_VARCHAR_to_FLOAT(&r, Text("inf").get());
  EXPECT_EQ(r.data_error->Error_short(), "Arithmetic error. FLOAT is Infinite.");
  Cast_VARCHAR_to_FLOAT(&r, Text("nan").get());
  EXPECT_EQ(r.data_error->Error_short(), "Arithmetic error. FLOAT is NaN.");
  Cast_VARCHAR_to_FLOAT(&r, Text("-1e-400").get());
  ASSERT_FALSE(r.data_error);
  // The underflow keeps its sign and gives -0.0. An equality check could not show this, because
  // -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(r.data_val));
}

TEST(CastTextToFloat, NearestLikeStrtod) {
  // strtod of the C locale rounds to nearest too: the two must agree on
  // every text of the grammar.
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> len(1, 25);
  // With up to 25 digits in front, exponents to 330 either way reach past both ends of the double
  // range, so overflow, underflow and subnormal results can all turn up.
  std::uniform_int_distribution<int> exp(-330, 330);
  for (int i = 0; i < 5000; i++) {
    std::string s;
    if (i % 3 == 0) s += '-';
    const int n = len(gen);
    // The position runs from 0 to n inclusive. 0 gives a text such as ".123"; n is never reached
    // by the loop below, so the text then has no point at all.
    const int point = std::uniform_int_distribution<int>(0, n)(gen);
    for (int k = 0; k < n; k++) {
      if (k == point) s += '.';
      s += static_cast<char>('0' + digit(gen));
    }
    if (i % 2 == 0) s += "e" + std::to_string(exp(gen));
    const double want = std::strtod(s.c_str(), nullptr);
    double got = 0;
    // Calls the parser directly, without slots, so that its status can be compared apart from any
    // error message.
    const Float_text_t status = Parse_float_text(s, got);
    // strtod answers an overflow with infinity, where the parser has to refuse the text. An
    // underflow is not an error for either: both must give the same tiny value or zero.
    if (std::isinf(want)) {
      EXPECT_EQ(status, Float_text_t::BAD_STRING) << s;
    } else {
      ASSERT_EQ(status, Float_text_t::OK) << s;
      EXPECT_EQ(got, want) << s;
      // Texts such as "-0" make this check necessary, since the equality above accepts a zero of
      // the wrong sign.
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << s;
    }
  }
}

// ---- text to language and binary ----

TEST(CastTextToLanguage, AliasesAndTagsButNoUnderscore) {
  // The entry found by tag is the reference: each accepted spelling has to lead to this same one.
  auto fr = lang::Find_langinfo("fr-fr");
  ASSERT_TRUE(fr);
  // Names and tags match in any case, also outside ASCII: \xC3\x87 is the capital C with cedilla.
  // The literal is split because the A after it is a hex digit and would be read as part of the
  // escape.
  for (const char* name : {"French", "FR-fr", "fr-FR", "FRAN\xC3\x87" "AIS"}) {
    SYSLANGUAGE r(KIND_TMP);
    Cast_VARCHAR_to_SYSLANGUAGE(&r, Text(name).get());
    ASSERT_FALSE(r.data_error) << name;
    EXPECT_EQ(r.data_langinfo, fr) << name;
    // The cast also fills the slot's own first day of week and date order from the language found,
    // so both are checked along with the language itself.
    EXPECT_EQ(r.data_firstdayofweek, fr->Lng_firstdayofweek);
    EXPECT_EQ(r.data_DMY, fr->Lng_DMY);
  }
  // Leading white space is not trimmed here, unlike in the number casts. The message shows the
  // name exactly as it was given, including that blank.
  for (const char* name : {"fr_FR", " fr-FR", "klingon"}) {
    SYSLANGUAGE r(KIND_TMP);
    Cast_VARCHAR_to_SYSLANGUAGE(&r, Text(name).get());
    ASSERT_TRUE(r.data_error) << name;
    EXPECT_EQ(r.data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_INVALID_LOCALE);
    EXPECT_EQ(r.data_error->Error_short(), std::string("Bad LANGUAGE locale [") + name + "].");
  }
}

TEST(CastTextToBinary, BulkFieldTexts) {
  struct Case {
    std::string src;
    uint16_t precision;
    std::string want;  // bytes, or the message text
    quarn::Message_id_t msg;
  };
  // The prefix must be a lower-case 0x, while the digits may be of either case. "0x" alone is a
  // valid empty value, but an empty text is an error. Three bytes for precision 2 are refused and
  // not cut, in contrast to the cast from VARBINARY to VARBINARY tested below.
  const Case cases[] = {
      {"0x0A0b", 2, "\x0a\x0b", OK},
      {"0x", 2, "", OK},
      {"0X0A", 2, "", quarn::ERROR_HEXASTRING_MUST_START_WITH_0x},
      {"", 2, "", quarn::ERROR_HEXASTRING_MUST_START_WITH_0x},
      {"0x0A0", 2, "", quarn::ERROR_HEXASTRING_LENGTH_MUST_BE_EVEN},
      {"0x0G", 2, "Conversion error. The character \"G\" is not a hexa digit.", quarn::ERROR_BAD_HEXA_DIGIT},
      {"0x010203", 2,
       "Arithmetic error. VARBINARY overflow: binary string of length 3 exceeds precision 2.",
       quarn::ERROR_SQLDATA_VARBINARY_OVERFLOW},
  };
  for (const Case& c : cases) {
    auto r = Bytes("stale", c.precision);
    Cast_VARCHAR_to_VARBINARY_intern(r.get(), Text(c.src).get());
    Outcome got = Text_outcome(*r);
    EXPECT_EQ(got.message, c.msg) << c.src;
    // An empty want has two meanings. In an OK row, as for "0x", it is the expected empty value
    // and is compared; in an error row it only says that the message text is not checked.
    if (!c.want.empty() || c.msg == OK) {
      EXPECT_EQ(got.text, c.want) << c.src;
    }
    if (c.msg == quarn::ERROR_SQLDATA_VARBINARY_OVERFLOW) {
      EXPECT_EQ(r->data_error->Category_id, quarn::ERROR_SQL_SYNTAX);
    }
  }
}

// ---- binary to other types ----

TEST(CastBinary, ToBinaryAndBit) {
  auto r = Bytes("", 1);
  // Two bytes into precision 1: the cast keeps the first byte and reports no error.
  Cast_VARBINARY_to_VARBINARY(r.get(), Bytes("\x01\x02").get());
  ASSERT_TRUE(r->Has_value());
  EXPECT_EQ(r->data_val, "\x01");

  struct Case {
    std::string bytes;
    int64_t want;
  };
  // The result is 1 as soon as one byte is not zero, wherever it stands. The last row puts it
  // after 20 zero bytes, a length that the integer casts would refuse.
  const Case cases[] = {
      {"", 0},
      {std::string("\x00\x01", 2), 1},
      {std::string("\x00\x00", 2), 0},
      {std::string(20, '\0') + "\x80", 1},  // no length limit
  };
  for (const Case& c : cases) {
    BIT b(KIND_TMP);
    Cast_VARBINARY_to_BIT(&b, Bytes(c.bytes).get());
    ASSERT_TRUE(b.Has_value());
    EXPECT_EQ(b.data_val, c.want);
  }
}

TEST(CastBinary, ToIntegersKeepTheLowBits) {
  struct Case {
    quarn::Datatype_t type;
    std::string bytes;
    std::string want;
    quarn::Message_id_t msg;
  };
  // The bytes are read with the most significant first, as an unsigned number that must fit the
  // bits of the target, then taken as signed. 0xFFFF is -1 for SMALLINT, while 0x010000 overflows.
  // TINYINT stays unsigned: 0x00FF is 255. More than 8 bytes is an error even when all are zero,
  // so the length counts before the value does.
  const Case cases[] = {
      {quarn::TINYINT, "", "0", OK},
      {quarn::TINYINT, std::string("\x00\xff", 2), "255", OK},
      {quarn::TINYINT, std::string("\x01\x00", 2), "Conversion error. VARBINARY 0x0100 cannot be cast into TINYINT.",
       quarn::ERROR_SQLDATA_VARBINARY_CAST_TINYINT_OVERFLOW},
      {quarn::SMALLINT, "\x7f\xff", "32767", OK},
      {quarn::SMALLINT, std::string("\x80\x00", 2), "-32768", OK},
      {quarn::SMALLINT, "\xff\xff", "-1", OK},
      {quarn::SMALLINT, std::string("\x01\x00\x00", 3),
       "Conversion error. VARBINARY 0x010000 cannot be cast into SMALLINT.",
       quarn::ERROR_SQLDATA_VARBINARY_CAST_SMALLINT_OVERFLOW},
      {quarn::INT, std::string("\x80\x00\x00\x00", 4), "-2147483648", OK},
      {quarn::INT, "\xff\xff\xff\xff", "-1", OK},
      {quarn::INT, std::string("\x01\x00\x00\x00\x00", 5),
       "Conversion error. VARBINARY 0x0100000000 cannot be cast into INT.",
       quarn::ERROR_SQLDATA_VARBINARY_CAST_INT_OVERFLOW},
      {quarn::BIGINT, std::string(8, '\xff'), "-1", OK},
      {quarn::BIGINT, std::string("\x80\0\0\0\0\0\0\0", 8), "-9223372036854775808", OK},
      {quarn::BIGINT, std::string(9, '\0'), "Hexa string is too long and cannot be converted to integer value.",
       quarn::ERROR_HEXASTRING_LENGTH_EXCEEDS_UINT64_SIZE},
      {quarn::TINYINT, std::string(9, '\0'), "Hexa string is too long and cannot be converted to integer value.",
       quarn::ERROR_HEXASTRING_LENGTH_EXCEEDS_UINT64_SIZE},
  };
  for (const Case& c : cases) {
    auto a = Bytes(c.bytes);
    Outcome got;
    switch (c.type) {
      case quarn::TINYINT: {
        TINYINT r(KIND_TMP);
        Cast_VARBINARY_to_TINYINT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
      case quarn::SMALLINT: {
        SMALLINT r(KIND_TMP);
        Cast_VARBINARY_to_SMALLINT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
      case quarn::INT: {
        INT r(KIND_TMP);
        Cast_VARBINARY_to_INT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
      default: {
        BIGINT r(KIND_TMP);
        Cast_VARBINARY_to_BIGINT(&r, a.get());
        got = Int_outcome(r);
        break;
      }
    }
    Expect(got, c.want, c.msg, quarn::Sprintf("%x", c.bytes));
  }
}

// ---- every member: NULL and errors pass through ----

// Runs member on a NULL operand, then on one carrying an error, and checks
// that each settles the result.
template <class R, class A>
void Expect_propagates(const char* name, R r, A a, void (*member)(R*, const A*)) {
  // The error concerns something other than a text or binary cast. Finding it in the result shows
  // that it came from the operand and was not raised by the cast itself.
  const Err boom = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_OVERFLOW, quarn::ERROR_BATCH_ABORT);
  a.data_NULL_flag = true;
  member(&r, &a);
  EXPECT_TRUE(r.data_NULL_flag) << name;
  EXPECT_FALSE(r.data_error) << name;
  a.data_NULL_flag = false;
  a.data_error = boom;
  // The result slot is reused with its NULL flag still set from the first call, so the error must
  // get through in a slot that has already been settled as NULL.
  member(&r, &a);
  EXPECT_EQ(r.data_error, boom) << name;
}

TEST(CastPropagation, NullAndErrorSettleEveryMember) {
  // The texts and bytes in these two slots are never set, as the operand's NULL flag or error has
  // to decide the result before its value matters.
  const VARCHAR text(KIND_TMP, 30, false);
  const VARBINARY bytes(KIND_TMP, 30);
  Expect_propagates("BIT", text, BIT(KIND_TMP), Cast_BIT_to_VARCHAR);
  Expect_propagates("TINYINT", text, TINYINT(KIND_TMP), Cast_TINYINT_to_VARCHAR);
  Expect_propagates("SMALLINT", text, SMALLINT(KIND_TMP), Cast_SMALLINT_to_VARCHAR);
  Expect_propagates("INT", text, INT(KIND_TMP), Cast_INT_to_VARCHAR);
  Expect_propagates("BIGINT", text, BIGINT(KIND_TMP), Cast_BIGINT_to_VARCHAR);
  Expect_propagates("MONEY", text, MONEY(KIND_TMP), Cast_MONEY_to_VARCHAR);
  Expect_propagates("NUMERIC", text, NUMERIC(KIND_TMP, 10, 2), Cast_NUMERIC_to_VARCHAR);
  Expect_propagates("FLOAT", text, FLOAT(KIND_TMP), Cast_FLOAT_to_VARCHAR);
  Expect_propagates("to SYSLANGUAGE", SYSLANGUAGE(KIND_TMP), text, Cast_VARCHAR_to_SYSLANGUAGE);
  Expect_propagates("to VARCHAR", text, text, Cast_VARCHAR_to_VARCHAR);
  Expect_propagates("to BIT", BIT(KIND_TMP), text, Cast_VARCHAR_to_BIT);
  Expect_propagates("to TINYINT", TINYINT(KIND_TMP), text, Cast_VARCHAR_to_TINYINT);
  Expect_propagates("to SMALLINT", SMALLINT(KIND_TMP), text, Cast_VARCHAR_to_SMALLINT);
  Expect_propagates("to INT", INT(KIND_TMP), text, Cast_VARCHAR_to_INT);
  Expect_propagates("to BIGINT", BIGINT(KIND_TMP), text, Cast_VARCHAR_to_BIGINT);
  // Cast_VARCHAR_to_NUMERIC is used with NUMERIC and with MONEY results, so the types are written
  // out here and on the next line to select the function pointer that matches each. A newly added
  // cast is not covered by this test until it gets a line of its own.
  Expect_propagates<NUMERIC, VARCHAR>("to NUMERIC", NUMERIC(KIND_TMP, 10, 2), text, Cast_VARCHAR_to_NUMERIC);
  Expect_propagates<MONEY, VARCHAR>("to MONEY", MONEY(KIND_TMP), text, Cast_VARCHAR_to_NUMERIC);
  Expect_propagates("to FLOAT", FLOAT(KIND_TMP), text, Cast_VARCHAR_to_FLOAT);
  Expect_propagates("to VARBINARY", bytes, text, Cast_VARCHAR_to_VARBINARY_intern);
  Expect_propagates("bin to VARBINARY", bytes, bytes, Cast_VARBINARY_to_VARBINARY);
  Expect_propagates("bin to BIT", BIT(KIND_TMP), bytes, Cast_VARBINARY_to_BIT);
  Expect_propagates("bin to TINYINT", TINYINT(KIND_TMP), bytes, Cast_VARBINARY_to_TINYINT);
  Expect_propagates("bin to SMALLINT", SMALLINT(KIND_TMP), bytes, Cast_VARBINARY_to_SMALLINT);
  Expect_propagates("bin to INT", INT(KIND_TMP), bytes, Cast_VARBINARY_to_INT);
  Expect_propagates("bin to BIGINT", BIGINT(KIND_TMP), bytes, Cast_VARBINARY_to_BIGINT);
}

}  // namespace
}  // namespace data

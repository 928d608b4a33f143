// Console display of values: widths and exact cell texts under the width
// limit, the fractional-second digits and the NULL text.
#include "quarnlib/display.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "quarn/utf8.h"

namespace quarnlib {
namespace {

using quarn::Utf8_count;

// The caller names T, and so a lambda can convert to std::function without deduction. Is_Null is
// cleared before set runs, since a new value starts as NULL and would otherwise show the NULL
// text.
template <class T, class... A>
std::unique_ptr<IField> Value(std::function<void(T&)> set, A... args) {
  auto f = std::make_unique<T>(args...);
  f->Is_Null = false;
  set(*f);
  return f;
}

// The arguments matter even without a value: they declare the precision from which the column
// width follows. Null<Varchar>(2, false) shows "NU", for instance.
template <class T, class... A>
std::unique_ptr<IField> Null(A... args) {
  return std::make_unique<T>(args...);  // a new value is NULL
}

// Any blanks must be in v itself, since Blanks is left as constructed. With fixlen set this makes
// a CHAR.
std::unique_ptr<IField> Vc(uint16_t p, std::string v, bool fixlen = false) {
  return Value<Varchar>([&](Varchar& f) { f.Val = v; }, p, fixlen);
}
// A CHAR as received: its text and the blanks counted after it.
std::unique_ptr<IField> Ch(uint16_t p, std::string v) {
  return Value<Varchar>([&](Varchar& f) {
    f.Val = v;
    // Counts characters, not bytes: Ch(5, "ab") gets 3 blanks. v must not hold more than p
    // characters, or the cast would wrap to a large count.
    f.Blanks = static_cast<uint16_t>(p - Utf8_count(v));
  }, p, true);
}
std::unique_ptr<IField> Vb(uint16_t p, std::string v) {
  return Value<Varbinary>([&](Varbinary& f) { f.Val = v; }, p);
}
std::unique_ptr<IField> Tm(int h, int m, int s, int32_t ns) {
  // The date part is only a filler, as the expected TIME texts show none of it.
  return Value<Time>([&](Time& f) { f.Val = mdat::MyDatetime::From_parts(1900, 1, 1, h, m, s, ns); });
}
std::unique_ptr<IField> Dt(int y, int mo, int d, int h, int mi, int s, int32_t ns) {
  return Value<Datetime>([&](Datetime& f) { f.Val = mdat::MyDatetime::From_parts(y, mo, d, h, mi, s, ns); });
}
std::unique_ptr<IField> Fl(double v) {
  return Value<Float>([&](Float& f) { f.Val = v; });
}

// One middle dot is two bytes in UTF-8, which is why widths here are compared by Utf8_count and
// not by size().
const std::string DOT = "\xC2\xB7";
std::string Dots(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += DOT;
  return s;
}
std::string Sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The unique_ptr makes a case move-only, so the table is built with push_back of temporaries and
// read by reference.
struct Cell_case {
  std::string name;
  std::unique_ptr<IField> value;
  std::string null_string;
  int width_limit;
  int fraction;
  int width;
  std::string text;
};

std::vector<Cell_case> Cases() {
  std::vector<Cell_case> v;
  // Width and text come before the limit so that most cases can leave out the trailing arguments
  // and use limit 30, three fractional digits and "NULL".
  auto add = [&](std::string name, std::unique_ptr<IField> f, int width, std::string text,
                 int limit = 30, int frac = 3, std::string null_string = "NULL") {
    v.push_back({std::move(name), std::move(f), std::move(null_string), limit, frac, width, std::move(text)});
  };
  // VOID and BOOLEAN, left-aligned.
  add("void", Null<Void>(), 4, "NULL");
  add("boolean true", Value<Boolean>([](Boolean& f) { f.Val = true; }), 5, "true ");
  add("boolean null", Null<Boolean>(), 5, "NULL ");
  // Integers, right-aligned in the widths of their longest values.
  add("bit", Value<Bit>([](Bit& f) { f.Val = 1; }), 1, "1");
  // The type alone sets the width, so the NULL text is cut to fit, with no "~" to mark the cut.
  add("bit null shows one letter", Null<Bit>(), 1, "N");
  add("tinyint null shows three", Null<Tinyint>(), 3, "NUL");
  add("tinyint", Value<Tinyint>([](Tinyint& f) { f.Val = 255; }), 3, "255");
  add("smallint", Value<Smallint>([](Smallint& f) { f.Val = -32768; }), 6, "-32768");
  // Eleven is the length of "-2147483648"; "42" takes two of it and leaves nine blanks.
  add("int", Value<Int>([](Int& f) { f.Val = 42; }), 11, Sp(9) + "42");
  add("int null", Null<Int>(), 11, Sp(7) + "NULL");
  add("bigint min", Value<Bigint>([](Bigint& f) { f.Val = INT64_MIN; }), 20, "-9223372036854775808");
  // MONEY and NUMERIC: the text as received, right-aligned; too long stays whole.
  add("money", Value<Money>([](Money& f) { f.Val = "-3.5000"; }, 19, 4), 21, Sp(14) + "-3.5000");
  // NUMERIC is three wider than its precision, room for a sign, a point and a leading zero: 10 + 3
  // = 13, and the eight-character text gets five blanks.
  add("numeric scale 6", Value<Numeric>([](Numeric& f) { f.Val = "0.000001"; }, 10, 6), 13, Sp(5) + "0.000001");
  add("numeric scale 0", Value<Numeric>([](Numeric& f) { f.Val = "-7"; }, 1, 0), 4, "  -7");
  // The column is 3 + 3 = 6 wide but the ten characters come back uncut, as a shortened number
  // would read as another value. The test below exempts this case by its name, so the two strings
  // must stay the same.
  add("numeric longer than its column", Value<Numeric>([](Numeric& f) { f.Val = "123456.789"; }, 3, 2), 6, "123456.789");
  add("numeric null", Null<Numeric>(10, 2), 13, Sp(9) + "NULL");
  // FLOAT: 15 significant digits in 23.
  add("float tenth", Fl(0.1), 23, Sp(20) + "0.1");
  // 1e15 has 16 digits before the point, one more than the 15 shown, so it turns to exponent form;
  // the 15-digit number in the next case stays plain.
  add("float 1e15", Fl(1e15), 23, Sp(18) + "1e+15");
  add("float below 1e15", Fl(123456789012345.0), 23, Sp(8) + "123456789012345");
  add("float 17 digits", Fl(0.12345678901234567), 23, Sp(6) + "0.123456789012346");
  add("float small", Fl(-1.5e-5), 23, Sp(15) + "-1.5e-05");
  add("float 2/3 rounds", Fl(2.0 / 3.0), 23, Sp(6) + "0.666666666666667");
  // DATE, TIME, DATETIME.
  add("date year 1", Value<Date>([](Date& f) { f.Val = mdat::TIME_LOWEST; }), 10, "0001-01-01");
  add("date null", Null<Date>(), 10, Sp(6) + "NULL");
  // The fraction is cut, not rounded: rounding 23:59:59.999999999 would carry into the next day.
  add("time f=0", Tm(23, 59, 59, 999999999), 8, "23:59:59", 30, 0);
  add("time f=3 cuts", Tm(1, 2, 3, 456789000), 12, "01:02:03.456", 30, 3);
  add("time f=8", Tm(1, 2, 3, 123456789), 17, "01:02:03.12345678", 30, 8);
  add("time f=9", Tm(1, 2, 3, 5), 18, "01:02:03.000000005", 30, 9);
  // More than nine digits counts as nine, so the width is 8 + 1 + 9 = 18.
  add("time f=12", Tm(1, 2, 3, 5), 18, "01:02:03.000000005", 30, 12);
  add("time negative f is 0", Tm(1, 2, 3, 5), 8, "01:02:03", 30, -2);
  add("time null f=0", Null<Time>(), 8, "    NULL", 30, 0);
  add("datetime year 1 whole second", Dt(1, 2, 3, 4, 5, 6, 0), 23, "0001-02-03 04:05:06.000");
  add("datetime f=0", Dt(2024, 2, 29, 12, 0, 0, 500000000), 19, "2024-02-29 12:00:00", 30, 0);
  // Cutting .99 to one digit gives .9; rounding would have carried into the seconds.
  add("datetime f=1", Dt(2024, 2, 29, 12, 0, 0, 990000000), 21, "2024-02-29 12:00:00.9", 30, 1);
  add("datetime f=20", Dt(9999, 12, 31, 23, 59, 59, 999999999), 29, "9999-12-31 23:59:59.999999999", 30, 20);
  add("datetime negative f", Dt(9999, 12, 31, 23, 59, 59, 1), 19, "9999-12-31 23:59:59", 30, -1);
  // VARCHAR.
  add("varchar(10) abc", Vc(10, "abc"), 10, "abc" + Sp(7));
  add("varchar trailing blanks", Vc(10, "abc   "), 10, "abc" + Dots(3) + Sp(4));
  // Blanks held in the text and blanks only counted, as in the next case, must give the same cell.
  add("char from the wire", Vc(5, "ab   ", true), 5, "ab" + Dots(3));
  add("char of counted blanks", Ch(5, "ab"), 5, "ab" + Dots(3));
  // The stored text has two characters, so four blanks are counted; with the stored one that makes
  // five dots.
  add("char blanks after a stored blank", Ch(6, "a "), 6, "a" + Dots(5));
  // The 65534 blanks are cut to the limit: one letter, 28 dots and the "~" fill 30.
  add("char(65535) of one letter", Ch(65535, "a"), 30, "a" + Dots(28) + "~");
  add("char(65535) of 40 letters", Ch(65535, std::string(40, 'q')), 30, std::string(29, 'q') + "~");
  add("char of blanks alone", Ch(4, ""), 4, Dots(4));
  add("char blanks cut at width 1", Ch(20, ""), 1, "~", 1);
  add("char(3) of one letter, limit 2", Ch(3, "x"), 2, "x~", 2);
  add("varchar(50) cut at 30", Vc(50, std::string(40, 'q')), 30, std::string(29, 'q') + "~");
  // The text has 40 characters, so 29 are kept before the "~": three letters and 26 dots.
  add("varchar cut inside the dots", Vc(50, "abc" + Sp(37)), 30, "abc" + Dots(26) + "~");
  add("varchar empty", Vc(8, ""), 8, Sp(8));
  add("varchar only blanks", Vc(8, "  "), 8, Dots(2) + Sp(6));
  add("varchar width 1 cut", Vc(20, "ab"), 1, "~", 1);
  // A limit below 1 counts as 1. The single letter still fits, so there is no "~".
  add("varchar limit 0 is 1", Vc(20, "a"), 1, "a", 0);
  add("varchar limit -5 is 1", Vc(20, "ab"), 1, "~", -5);
  add("varchar limit above precision", Vc(4, "ab"), 4, "ab  ", 100);
  // Only trailing white space turns into dots; the tab between the letters stays and counts as one
  // character.
  add("varchar trailing tab and newline", Vc(10, "a\tb\n\t"), 10, "a\tb" + Dots(2) + Sp(5));
  add("varchar no-break space stays", Vc(6, "a\xC2\xA0"), 6, "a\xC2\xA0" + Sp(4));
  // The width counts code points, not screen columns: these three take ten bytes and leave three
  // blanks.
  add("varchar multi-byte width", Vc(6, "\xE2\x82\xAC\xE6\x97\xA5\xF0\x9F\x98\x80"), 6,
      "\xE2\x82\xAC\xE6\x97\xA5\xF0\x9F\x98\x80" + Sp(3));
  add("varchar multi-byte cut", Vc(10, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 3, "\xC3\xA9\xC3\xA9~", 3);
  // The bad byte is shown as U+FFFD, which counts as one character, so two blanks follow.
  add("varchar invalid byte counts one", Vc(4, "a\xFF"), 4, "a\xEF\xBF\xBD  ");
  add("varchar zero-width space is a dot", Vc(4, "a\xE2\x80\x8B"), 4, "a" + DOT + "  ");
  add("varchar null", Null<Varchar>(10, false), 10, "NULL" + Sp(6));
  add("varchar null cut", Null<Varchar>(2, false), 2, "NU");
  // The NULL text is cut between characters, not bytes: three of the five two-byte letters remain.
  add("varchar null string non-ASCII", Null<Varchar>(3, false), 3, "\xC3\xB8\xC3\xB8\xC3\xB8", 30, 3,
      "\xC3\xB8\xC3\xB8\xC3\xB8\xC3\xB8\xC3\xB8");
  add("int null string non-ASCII", Null<Int>(), 11, Sp(9) + "\xE2\x80\x94\xE2\x80\x94", 30, 3,
      "\xE2\x80\x94\xE2\x80\x94");
  // VARBINARY.
  add("varbinary(3) fits", Vb(3, "\x01\xAB\xFF"), 8, "0x01abff");
  // Bytes are shown whole: "0x" and "~" leave 27 of 30 places, enough for 13 bytes, and the odd
  // place becomes a blank.
  add("varbinary(100) 20 bytes cut", Vb(100, std::string(20, '\x5a')), 30, "0x" + [] {
        std::string h;
        for (int i = 0; i < 13; i++) h += "5a";
        return h;
      }() + "~ ");
  add("varbinary empty", Vb(10, ""), 22, "0x" + Sp(20));
  add("varbinary odd width", Vb(100, "\x01\x02\x03"), 7, "0x0102~", 7);
  // Three bytes would fill all eight places and leave none for the "~", so two are shown and a
  // blank pads the rest.
  add("varbinary even width", Vb(100, "\x01\x02\x03\x04"), 8, "0x0102~ ", 8);
  // The width does not go below 4, the room for "0x" and one byte. Two bytes do not fit, so none
  // is shown.
  add("varbinary limit 0 is 4", Vb(100, "\x01\x02"), 4, "0x~ ", 0);
  add("varbinary limit 0 fits one byte", Vb(1, "\x01"), 4, "0x01", 0);
  add("varbinary null", Null<Varbinary>(2), 6, "NULL  ");
  return v;
}

TEST(Display, CellTextsAndWidths) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    const int w = stringval_col_width(c.value.get(), c.width_limit, c.fraction);
    EXPECT_EQ(w, c.width);
    const std::string text = stringval_formatted(c.value.get(), c.null_string, c.width_limit, c.fraction);
    EXPECT_EQ(text, c.text);
    // Header and cells line up: every text is exactly the column's width,
    // save an overlong decimal text.
    if (c.name != "numeric longer than its column") {
      EXPECT_EQ(Utf8_count(text), static_cast<size_t>(w));
    }
  }
}

TEST(Display, WidthsFollowTheDeclaredPrecision) {
  EXPECT_EQ(stringval_col_width(Null<Varchar>(5, false).get(), 30, 3), 5);
  EXPECT_EQ(stringval_col_width(Null<Varchar>(500, false).get(), 30, 3), 30);
  // Two places per byte after "0x": 13 bytes give 28, and 14 give exactly the limit of 30.
  EXPECT_EQ(stringval_col_width(Null<Varbinary>(13).get(), 30, 3), 28);
  EXPECT_EQ(stringval_col_width(Null<Varbinary>(14).get(), 30, 3), 30);
  EXPECT_EQ(stringval_col_width(Null<Money>(19, 4).get(), 30, 3), 21);
  // 34 + 3 = 37: the width limit does not hold for decimals.
  EXPECT_EQ(stringval_col_width(Null<Numeric>(34, 10).get(), 30, 3), 37);
  // Runs past both ends of 0 to 9 to check the clamping. The point takes a place only when digits
  // follow it: f = 3 gives 9 + 3 = 12 for TIME, f = 0 gives 8.
  for (int f = -3; f <= 12; f++) {
    const int d = std::clamp(f, 0, 9);
    EXPECT_EQ(stringval_col_width(Null<Time>().get(), 30, f), d == 0 ? 8 : 9 + d) << f;
    EXPECT_EQ(stringval_col_width(Null<Datetime>().get(), 30, f), d == 0 ? 19 : 20 + d) << f;
    // Header width and text agree for every setting.
    auto t = Tm(10, 20, 30, 123456789);
    EXPECT_EQ(Utf8_count(stringval_formatted(t.get(), "NULL", 30, f)),
              static_cast<size_t>(stringval_col_width(t.get(), 30, f)))
        << f;
  }
}

TEST(DisplayDeathTest, MissingOrImpossibleValues) {
  // The threadsafe style runs the test binary afresh for each death check instead of only forking
  // it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(stringval_col_width(nullptr, 30, 3), "unknown datatype");
  EXPECT_DEATH(stringval_formatted(nullptr, "NULL", 30, 3), "unknown datatype");
  Void v;
  // VOID has no value to show, so one that claims not to be NULL must stop the program.
  v.Is_Null = false;
  EXPECT_DEATH(stringval_formatted(&v, "NULL", 30, 3), "assertion failed");
}

}  // namespace
}  // namespace quarnlib

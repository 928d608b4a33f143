// The date formatter against the culture table: standard letters, custom
// fields and their run lengths, the 12-hour clock, fractions and their
// trimming, quotes and backslashes, separators, and the caller's buffer.
#include "format/date_format.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/lang.h"
#include "mdat/mdat.h"

namespace {

using format::Append_formatted_date;
using mdat::MyDatetime;

// The lookup may find nothing. ADD_FAILURE records that without leaving the function, which a
// fatal assertion could not do here because the function returns a value. The test then goes on
// with en-us, a key that must exist because its result is dereferenced unchecked.
const lang::Langinfo& Culture(const char* key) {
  auto li = lang::Find_langinfo(key);
  if (!li) {
    ADD_FAILURE() << "no culture " << key;
    li = lang::Find_langinfo("en-us");
  }
  return *li;
}

// The last argument is in nanoseconds, not milliseconds: 120000000 is .12 s and 7000000 would be
// .007 s.
MyDatetime At(int y, int mo, int d, int h, int mi, int s, int64_t ns) {
  return MyDatetime::From_parts(y, mo, d, h, mi, s, ns);
}

// 2024-03-05 14:07:09.120, a Tuesday.
const MyDatetime kTuesday = At(2024, 3, 5, 14, 7, 9, 120000000);

// Each call starts from an empty string, so the result is the formatter's own output and nothing
// else. Tests about text already in the buffer call Append_formatted_date directly.
std::string Fmt(const MyDatetime& t, std::string_view pattern, const lang::Langinfo& li) {
  std::string out;
  Append_formatted_date(out, t, pattern, li);
  return out;
}

// The pattern reaches Fmt as a C string and ends at its first NUL, so a pattern with an embedded
// NUL byte cannot be tested through this table.
struct Case {
  const char* pattern;
  const char* want;
};

// EXPECT_EQ does not stop at a mismatch, so one bad row does not hide the rows after it. Every row
// fails at the same source line, hence the culture and the pattern in the message.
void Expect_all(const char* key, const MyDatetime& t, std::initializer_list<Case> cases) {
  const lang::Langinfo& li = Culture(key);
  for (const Case& c : cases) {
    EXPECT_EQ(Fmt(t, c.pattern, li), c.want) << key << " pattern [" << c.pattern << "]";
  }
}

TEST(DateFormat, EnglishFieldsAndRuns) {
  // A year run keeps that many low digits: 2024 gives 4, 24, 024 and 2024 for one to four letters,
  // and five pad it to 02024. A single d is the standard short date, so the bare day needs "%d".
  // The T between date and time is copied, because it has a meaning only as a whole one-byte
  // pattern.
  Expect_all("en-us", kTuesday,
             {
                 {"d", "3/5/2024"},  // the short date
                 {"%d", "5"},        // the percent form: the day alone
                 {"dd", "05"},
                 {"ddd", "Tue"},
                 {"dddd", "Tuesday"},
                 {"ddddd", "Tuesday"},  // capped at four
                 {"y", "4"},
                 {"%y", "4"},
                 {"yy", "24"},
                 {"yyy", "024"},
                 {"yyyy", "2024"},
                 {"yyyyy", "02024"},
                 {"yyyyyyy", "02024"},
                 {"M", "3"},
                 {"%M", "3"},
                 {"MM", "03"},
                 {"MMM", "Mar"},
                 {"MMMM", "March"},
                 {"MMMMMM", "March"},
                 {"h", "2"},
                 {"hh", "02"},
                 {"hhh", "02"},
                 {"H", "14"},
                 {"%H", "14"},
                 {"HH", "14"},
                 {"m", "7"},
                 {"mm", "07"},
                 {"s", "9"},
                 {"ss", "09"},
                 {"%t", "PM"},
                 {"tt", "PM"},
                 {"ttt", "PM"},
                 {"ss.fff", "09.120"},
                 {"ss.FFF", "09.12"},
                 {"fffffffff", "120000000"},
                 {"fffffffffff", "120000000"},  // capped at nine
                 {"FFFFFFFFF", "12"},
                 {"yyyy-MM-ddTHH:mm:ss", "2024-03-05T14:07:09"},
                 {"yyyyMMdd", "20240305"},
                 {"dMy", "534"},  // adjacent different letters are separate fields
             });
}

TEST(DateFormat, StandardPatternsPerCulture) {
  Expect_all("en-us", kTuesday,
             {
                 {"D", "Tuesday, March 05, 2024"},
                 {"f", "Tuesday, March 05, 2024 2:07 PM"},
                 {"F", "Tuesday, March 05, 2024 2:07:09 PM"},
                 {"t", "2:07 PM"},
                 {"T", "2:07:09 PM"},
             });
  // "f" joins the long date, a space and the short time, so its row must equal the "D" row, a
  // space and the "t" row. "ddd MMM" is longer than one byte and therefore custom; the point in
  // "mar." belongs to the abbreviated name.
  Expect_all("fr-fr", kTuesday,
             {
                 {"d", "05/03/2024"},
                 {"D", "mardi 5 mars 2024"},
                 {"f", "mardi 5 mars 2024 14:07"},
                 {"F", "mardi 5 mars 2024 14:07:09"},
                 {"t", "14:07"},
                 {"T", "14:07:09"},
                 {"ddd MMM", "mar. mars"},
             });
  Expect_all("de-de", kTuesday,
             {
                 {"d", "05.03.2024"},
                 {"D", "Dienstag, 5. März 2024"},
                 {"f", "Dienstag, 5. März 2024 14:07"},
                 {"F", "Dienstag, 5. März 2024 14:07:09"},
                 {"t", "14:07"},
                 {"T", "14:07:09"},
                 {"ddd MMM", "Di Mrz"},
             });
  // Names and literal text here are multi-byte UTF-8 and must come through whole. The last row
  // shows that the 12-hour field works in a culture whose own time patterns use the 24-hour clock:
  // 14:07 becomes 2:07 with the afternoon designator in front.
  Expect_all("ja-jp", kTuesday,
             {
                 {"d", "2024/03/05"},
                 {"D", "2024年3月5日"},
                 {"f", "2024年3月5日 14:07"},
                 {"F", "2024年3月5日 14:07:09"},
                 {"t", "14:07"},
                 {"T", "14:07:09"},
                 {"ddd", "火"},
                 {"dddd", "火曜日"},
                 {"MMMM", "3月"},
                 {"tt h:mm", "午後 2:07"},
             });
}

TEST(DateFormat, OneByteThatIsNoStandardLetterIsCustom) {
  // The percent form needs exactly two bytes. "%" alone is too short and is copied, while "%%"
  // loses its first byte and leaves the custom pattern "%". After "%D" is stripped, the D is no
  // longer looked up as a standard pattern, and since it is no field letter either, it is copied.
  Expect_all("en-us", kTuesday,
             {
                 {"M", "3"},
                 {"y", "4"},
                 {"g", "g"},
                 {"z", "z"},
                 {"zzz", "zzz"},
                 {"DD", "DD"},  // two bytes: not the long date
                 {"%D", "D"},
                 {"%%", "%"},
                 {"%", "%"},
                 {"a%d", "a%5"},  // '%' elsewhere is an ordinary character
                 {"", ""},
             });
}

TEST(DateFormat, TwelveHourClockAndDesignators) {
  const lang::Langinfo& en = Culture("en-us");
  // The hours sit on the edges of the clock: 0 and 12 both print as 12 and differ only in the
  // designator, 11 is the last AM hour, and 13 is the first that wraps, to 1.
  struct Hour_case {
    int hour;
    const char* h;
    const char* hh;
    const char* H;
    const char* tt;
  } cases[] = {
      {0, "12", "12", "0", "AM"},  {1, "1", "01", "1", "AM"},    {9, "9", "09", "9", "AM"},
      {11, "11", "11", "11", "AM"}, {12, "12", "12", "12", "PM"}, {13, "1", "01", "13", "PM"},
      {23, "11", "11", "23", "PM"},
  };
  for (const Hour_case& c : cases) {
    const MyDatetime t = At(2024, 3, 5, c.hour, 30, 0, 0);
    EXPECT_EQ(Fmt(t, "%h", en), c.h) << c.hour;
    EXPECT_EQ(Fmt(t, "hh", en), c.hh) << c.hour;
    EXPECT_EQ(Fmt(t, "%H", en), c.H) << c.hour;
    EXPECT_EQ(Fmt(t, "tt", en), c.tt) << c.hour;
    // The percent sign matters here, since "t" alone is the short time. One t gives the whole
    // designator, the same as two.
    EXPECT_EQ(Fmt(t, "%t", en), c.tt) << c.hour;
  }
}

TEST(DateFormat, EmptyDesignatorsPrintAmAndPm) {
  // de-de and fr-fr have no designators: the English letters stand in.
  EXPECT_EQ(Fmt(kTuesday, "h:mm tt", Culture("de-de")), "2:07 PM");
  EXPECT_EQ(Fmt(At(2024, 3, 5, 9, 0, 0, 0), "tt", Culture("fr-fr")), "AM");
  // This is a copy of the culture record, so clearing the symbol leaves the shared one as it was
  // for the other tests. Only the PM symbol is emptied, which shows that a single missing
  // designator is enough for the English letters to stand in.
  lang::Langinfo li = Culture("en-us");
  li.Lng_PM_symbol.clear();
  EXPECT_EQ(Fmt(kTuesday, "tt", li), "PM");
  EXPECT_EQ(Fmt(kTuesday, "%t", li), "PM");
}

TEST(DateFormat, FractionsTruncateAndTrim) {
  const lang::Langinfo& en = Culture("en-us");
  const MyDatetime whole = At(2024, 3, 5, 14, 7, 9, 0);
  // Nine digits, 999999900: four places cut to 9999 with no carry into the seconds, and the
  // trimmed form drops the two final zeros and leaves seven nines.
  const MyDatetime nines = At(2024, 3, 5, 14, 7, 9, 999999900);
  const MyDatetime tiny = At(2024, 3, 5, 14, 7, 9, 1);
  EXPECT_EQ(Fmt(whole, "ss.FFF", en), "09");  // no dangling point
  EXPECT_EQ(Fmt(whole, "HH:mm:ss.FFFFFFFFF", en), "14:07:09");
  EXPECT_EQ(Fmt(whole, "ss.fff", en), "09.000");
  EXPECT_EQ(Fmt(nines, "ss.ffff", en), "09.9999");  // truncated, not rounded
  EXPECT_EQ(Fmt(nines, "ss.FFFFFFFFF", en), "09.9999999");
  EXPECT_EQ(Fmt(tiny, "ss.FFFFFFFFF", en), "09.000000001");
  // Trimming looks at the digits left after the cut. Eight places of 000000001 are all zero, so
  // the fraction counts as zero and its point goes too, although the value itself has a nonzero
  // fraction.
  EXPECT_EQ(Fmt(tiny, "ss.FFFFFFFF", en), "09");  // the one nanosecond is cut off
  EXPECT_EQ(Fmt(At(2024, 3, 5, 0, 0, 0, 500000000), "s.F", en), "0.5");
  // Only a '.' is removed, whatever the decimal point of the culture.
  EXPECT_EQ(Fmt(whole, "ss,FFF", Culture("fr-fr")), "09,");
  // Trimming never reaches into the text before the fraction.
  EXPECT_EQ(Fmt(At(2024, 3, 5, 14, 7, 10, 200000000), "ss.FFF", en), "10.2");
  EXPECT_EQ(Fmt(whole, "'x.'FFF", en), "x");  // a quoted point is output too
}

TEST(DateFormat, FractionNeverTouchesTheCallersText) {
  const lang::Langinfo& en = Culture("en-us");
  const MyDatetime whole = At(2024, 3, 5, 14, 7, 9, 0);
  // The buffer is kept through the three calls on purpose. In the first, the '.' at index 1 lies
  // before the start of the new text, index 2, and stays. The second writes its own '.' at index
  // 2, giving "a..", and takes back only that one. The third shows that appending still works
  // afterwards.
  std::string out = "a.";
  Append_formatted_date(out, whole, "FFF", en);
  EXPECT_EQ(out, "a.");
  Append_formatted_date(out, whole, ".FFF", en);
  EXPECT_EQ(out, "a.");
  Append_formatted_date(out, kTuesday, "yyyy", en);
  EXPECT_EQ(out, "a.2024");
}

TEST(DateFormat, QuotesAndBackslashes) {
  // The C++ literals double each backslash, so "\\d" is the two-byte pattern of a backslash and d.
  // Inside quotes a backslash only sets the escape flag and is never copied, not even after
  // another backslash; outside quotes the second of two is copied. The number formatter's
  // Walk_pattern follows the same rule.
  Expect_all("en-us", kTuesday,
             {
                 {"HH \"h\" mm", "14 h 07"},
                 {"HH 'h' mm", "14 h 07"},
                 {"\"abc", "abc"},  // unclosed: ends quietly
                 {"'dd", "dd"},
                 {"\\d", "d"},
                 {"\\\\", "\\"},  // outside quotes a backslash escapes a backslash
                 {"dd\\", "05"},  // a final backslash is dropped
                 {"'a\\'b'", "a'b"},     // an escaped closing quote is copied, text stays open
                 {"\"a\\\"b\" d", "a\"b 5"},
                 {"'\\\\d'", "d"},  // two backslashes copy nothing, the flag stays set
                 {"'a\"b'", "a\"b"},  // the other quote character is plain text inside
                 {"'h:mm/'", "h:mm/"},  // no fields or separators inside quotes
                 {"d'd'd", "5d5"},     // quoted text splits a run
                 {"'yyyy'yyyy", "yyyy2024"},
                 {"\\yyyy", "y024"},  // only the first y is escaped
             });
}

TEST(DateFormat, Separators) {
  const MyDatetime t = kTuesday;
  // de-de and ru-ru write '.' between date parts.
  EXPECT_EQ(Fmt(t, "yyyy/MM/dd", Culture("de-de")), "2024.03.05");
  EXPECT_EQ(Fmt(t, "yyyy/MM/dd", Culture("en-us")), "2024/03/05");
  // An escaped or quoted '/' is plain text, so the slash survives in a culture whose date
  // separator is a point.
  EXPECT_EQ(Fmt(t, "MM\\/dd\\/yyyy", Culture("de-de")), "03/05/2024");
  EXPECT_EQ(Fmt(t, "MM'/'dd", Culture("de-de")), "03/05");
  EXPECT_EQ(Fmt(t, "//", Culture("de-de")), "..");  // each '/' its own separator
  EXPECT_EQ(Fmt(t, "HH:mm", Culture("de-de")), "14:07");
  lang::Langinfo li = Culture("en-us");
  li.Lng_date_separator = U'\u2215';
  li.Lng_time_separator = U'\uFF1A';
  EXPECT_EQ(Fmt(t, "M/d H:m", li), "3\u22155 14\uFF1A7");
  // A surrogate cannot be encoded in UTF-8; append_rune documents U+FFFD as the replacement for
  // such values.
  li.Lng_time_separator = 0xD800;  // no scalar value
  EXPECT_EQ(Fmt(t, "H:m", li), "14\uFFFD7");
}

TEST(DateFormat, MonthNamesAreGenitive) {
  // The genitive form, even with no day in the pattern.
  EXPECT_EQ(Fmt(kTuesday, "MMMM", Culture("ru-ru")), "марта");
  EXPECT_EQ(Fmt(kTuesday, "MMMM", Culture("pl-pl")), "marca");
  EXPECT_EQ(Fmt(kTuesday, "D", Culture("ru-ru")), "5 марта 2024 г.");
  // The month arrays count from 0, so index 2 is March. Four different marker texts make the
  // output tell which array was read, which cultures with equal nominative and genitive names
  // could not show.
  lang::Langinfo li = Culture("en-us");
  li.Lng_monthnames[2] = "NOMINATIVE";
  li.Lng_monthnames_abbr[2] = "NOM";
  li.Lng_monthnames_genitive[2] = "GENITIVE";
  li.Lng_monthnames_genitive_abbr[2] = "GEN";
  EXPECT_EQ(Fmt(kTuesday, "MMM MMMM", li), "GEN GENITIVE");
}

TEST(DateFormat, DateAndTimeValues) {
  const lang::Langinfo& en = Culture("en-us");
  const MyDatetime date = At(2024, 3, 5, 0, 0, 0, 0);
  EXPECT_EQ(Fmt(date, "HH:mm", en), "00:00");
  EXPECT_EQ(Fmt(date, "t", en), "12:00 AM");
  // A time of day is carried on the date 1900-01-01. Adding 13 * 3600 + 5 * 60 + 6 = 47106 seconds
  // to its midnight gives 13:05:06, and the date fields still read 1 January 1900.
  MyDatetime time = mdat::TIME_1900_01_01;
  time.seconds += 13 * 3600 + 5 * 60 + 6;
  time.nanoseconds = 7000000;
  EXPECT_EQ(Fmt(time, "yyyy", en), "1900");
  EXPECT_EQ(Fmt(time, "HH:mm:ss.fff", en), "13:05:06.007");
  EXPECT_EQ(Fmt(time, "d", en), "1/1/1900");
  EXPECT_EQ(Fmt(time, "dddd", en), "Monday");
}

TEST(DateFormat, RangeEnds) {
  const lang::Langinfo& en = Culture("en-us");
  const MyDatetime first = mdat::TIME_LOWEST;
  // Year 1 shows the padding at each run length: 00001, 0001, 01 and 1. The '|' has no meaning in
  // a pattern and only keeps the fields apart.
  EXPECT_EQ(Fmt(first, "yyyyy|yyyy|yy|y|MM|dd|dddd", en), "00001|0001|01|1|01|01|Monday");
  // With every field at its maximum, any rounding of the fraction would carry into the year 10000.
  const MyDatetime last = At(9999, 12, 31, 23, 59, 59, 999999999);
  EXPECT_EQ(Fmt(last, "yyyyy-MM-dd HH:mm:ss.fffffffff tt dddd", en),
            "09999-12-31 23:59:59.999999999 PM Friday");
}

TEST(DateFormat, OtherBytesAreCopied) {
  const lang::Langinfo& en = Culture("en-us");
  EXPECT_EQ(Fmt(kTuesday, "yyyy年M月d日", en), "2024年3月5日");
  // A stray byte that is no UTF-8 goes through as it is.
  EXPECT_EQ(Fmt(kTuesday, "d\xFFy", en), "5\xFF" "4");
  EXPECT_EQ(Fmt(kTuesday, "[yyyy] (E) #;%", en), "[2024] (E) #;%");
}

TEST(DatePart, WritesOneField) {
  const lang::Langinfo& en = Culture("en-us");
  std::string out;
  // The calls share one buffer, so the final comparison also proves that the none and quoted-text
  // kinds added nothing between "Tuesday" and the separator.
  format::append_date_part(out, kTuesday, format::DTOK_DAY, 4, en);
  format::append_date_part(out, kTuesday, format::DTOK_NONE, 0, en);
  format::append_date_part(out, kTuesday, format::DTOK_QUOTED_TEXT, 1, en);
  format::append_date_part(out, kTuesday, format::DTOK_DATE_SEPARATOR, 1, en);
  format::append_date_part(out, kTuesday, format::DTOK_YEAR, 2, en);
  EXPECT_EQ(out, "Tuesday/24");
  // A zero trimmed fraction takes away a '.' from the text it was told is
  // its own.
  std::string point = "09.";
  // The '.' is at index 2. With own_from 2 it belongs to the current formatting and is removed;
  // with own_from 3, below, it counts as earlier text and stays.
  format::append_date_part(point, At(2024, 3, 5, 0, 0, 9, 0), format::DTOK_FRACTION_TRIMMED, 3,
                           en, 2);
  EXPECT_EQ(point, "09");
  point = "09.";
  format::append_date_part(point, At(2024, 3, 5, 0, 0, 9, 0), format::DTOK_FRACTION_TRIMMED, 3,
                           en, 3);
  EXPECT_EQ(point, "09.");
}

TEST(DatePartDeathTest, KindOrCountOutsideTheTableIsImpossible) {
  const lang::Langinfo& en = Culture("en-us");
  std::string out;
  // Six is one above the year's limit. Append_formatted_date cannot get here with it, since the
  // scanner caps longer runs: "yyyyyyy" formats like "yyyyy". EXPECT_DEATH runs the call in a
  // child process and looks for the word in its error output.
  EXPECT_DEATH(format::append_date_part(out, kTuesday, format::DTOK_YEAR, 6, en), "impossible");
  EXPECT_DEATH(format::append_date_part(out, kTuesday, format::DTOK_MONTH, 0, en), "impossible");
  EXPECT_DEATH(format::append_date_part(out, kTuesday, format::DTOK_FRACTION, 10, en),
               "impossible");
  // Separators do not form runs, as "//" writing two of them shows, so 1 is the only count allowed
  // for this kind.
  EXPECT_DEATH(format::append_date_part(out, kTuesday, format::DTOK_TIME_SEPARATOR, 2, en),
               "impossible");
  // The enum has uint8_t as its fixed underlying type, so 99 is a valid value of it and the cast
  // is well defined; the call tests the kind check and not undefined behaviour.
  EXPECT_DEATH(
      format::append_date_part(out, kTuesday, static_cast<format::Date_token_kind_t>(99), 1, en),
      "impossible");
}

}  // namespace

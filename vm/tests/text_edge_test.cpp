// VARBINARY and VARCHAR instructions over edge values: multi-byte and
// combining characters, trailing blanks, collations that ignore case and
// accents, a collation that does not resolve, binary strings with zero
// bytes; every code against the value operation it must call, the inline
// ones against their rule, then what the blocks promise.
#include <gtest/gtest.h>

#include "data/binary.h"
#include "data/cast_text.h"
#include "data/compare.h"
#include "data/convert.h"
#include "data/func_generic.h"
#include "data/func_string.h"
#include "data/in_case.h"
#include "data/text.h"
#include "data/wire.h"
#include "vm/instrcodes.h"
#include "vm/tests/family_util.h"

namespace {

using namespace vm_test;
using data::BIGINT;
using data::BIT;
using data::BOOLEAN;
using data::DATE;
using data::DATETIME;
using data::FLOAT;
using data::INT;
using data::MONEY;
using data::NUMERIC;
using data::REGEXPLIKE;
using data::SMALLINT;
using data::SYSCOLLATOR;
using data::SYSLANGUAGE;
using data::TIME;
using data::TINYINT;
using data::VARBINARY;
using data::VARCHAR;

// A collator resolved before the run (resolving is the one write a
// collator operand takes, on first use).
Make_fn Coll_of(const char* name) {
  // The maker keeps only the pointer, so name must outlive it, as the string literals passed here
  // do. Each call builds a new slot in the Slots it is given.
  return [name](Slots& s) -> quarn::IDataslot* {
    auto* c = s.Make<SYSCOLLATOR>(std::string(name));
    // The outcome is not tested here: en_ci_xx does not resolve, and the instructions that use it
    // are expected to report that as error 1003.
    c->Resolve();
    return c;
  };
}
// Only for names that exist, since an unknown one fails the test from inside the maker. Unknown
// names are covered by the cast from VARCHAR to SYSLANGUAGE, which takes them as plain text.
Make_fn Lang_of(const char* name) {
  return [name](Slots& s) -> quarn::IDataslot* {
    auto [l, err] = data::New_VARIABLE_SYSLANGUAGE_value(name);
    EXPECT_EQ(err, nullptr) << name;
    // The new value arrives as an owned object; Adopt takes it over, so the returned pointer stays
    // usable as long as s.
    return s.Adopt(std::move(l));
  };
}
// Builds a compiled LIKE pattern. A null escape stands for LIKE without ESCAPE and becomes a NULL
// slot. A pattern that does not compile is no failure here: the error stays in the returned slot,
// so "a%" with the escape "!!" serves as an operand that carries a compile error.
Make_fn Pattern_of(const char* pattern, const char* escape) {
  return [=](Slots& s) -> quarn::IDataslot* {
    auto* r = s.Make<REGEXPLIKE>();
    auto* p = s.Make<VARCHAR>(uint16_t{100}, false);
    p->Set_value_state();
    p->data_val = pattern;
    // Wider than the one character an escape may have, so that "!!" reaches the compiler whole and
    // is refused there.
    auto* e = s.Make<VARCHAR>(uint16_t{10}, false);
    if (escape) {
      e->Set_value_state();
      e->data_val = escape;
    } else {
      e->Set_NULL_state();
    }
    data::Sysfunc_compile_VARCHAR_to_REGEXPLIKE(r, p, e);
    return r;
  };
}

// Tests pick entries by index (2 is "ABC  ", 3 the precomposed word, 8 the NULL), so new texts
// belong at the end. The two spellings of the accented word look alike but differ in length: 3
// characters in 5 bytes against 4 in 6. CHAR(5) brings a fixed-length operand.
std::vector<Make_fn> Texts() {
  return {Str_of(""),
          Str_of("abc"),
          Str_of("ABC  "),
          Str_of("\xc3\xa9t\xc3\xa9"),    // été, precomposed
          Str_of("e\xcc\x81t\xc3\xa9"),   // the same with a combining accent
          Str_of("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"),  // three CJK characters
          Str_of("a%b_c"),
          Str_of("ab", 5, true),         // CHAR(5)
          Null_of<VARCHAR>(uint16_t{100}, false),
          Errored(Str_of("x"))};
}
// A shorter list for codes with several operands, where the combinations multiply: STUFF has 5 * 7
// * 7 * 5 = 1225 of them with this list and would have 4900 with Texts(). It still holds an empty,
// an accented, a NULL and an errored text.
std::vector<Make_fn> Few_texts() {
  return {Str_of(""), Str_of("ab\xc3\xa9"), Str_of("AB"), Null_of<VARCHAR>(uint16_t{100}, false),
          Errored(Str_of("x"))};
}
// 255 and 256 lie on either side of the TINYINT maximum, and the twenty nines are beyond BIGINT.
// The others vary the notation: blanks around the number, an exponent, a fraction, a hexadecimal
// prefix, no digits and no text.
std::vector<Make_fn> Number_texts() {
  return {Str_of("12"),    Str_of(" -3 "),  Str_of("1e3"),     Str_of("2.5"),  Str_of("255"),
          Str_of("256"),   Str_of("0x1F"),  Str_of("99999999999999999999"), Str_of("abc"),
          Str_of("1"),     Str_of(""),      Null_of<VARCHAR>(uint16_t{100}, false), Errored(Str_of("1"))};
}
// Used as lengths, start positions and list indexes. 9 is longer than any text in Texts(), so
// LEFT, RIGHT and SUBSTRING also get a count past the end.
std::vector<Make_fn> Counts() {
  return {Int_of<INT>(-1), Int_of<INT>(0), Int_of<INT>(1), Int_of<INT>(2), Int_of<INT>(9), Null_of<INT>(),
          Errored(Int_of<INT>(1))};
}
// Start positions for the searches, which already combine texts and collators: one before the
// first character, one inside most texts and one far behind the end.
std::vector<Make_fn> Few_counts() { return {Int_of<INT>(0), Int_of<INT>(2), Int_of<INT>(50), Null_of<INT>()}; }
// The first ignores case and accents, the second respects both, and the third does not resolve, so
// each code that takes a collator is also run with one that carries an error.
std::vector<Make_fn> Collators() { return {Coll_of("en_ci_ai"), Coll_of("en_cs_as"), Coll_of("en_ci_xx")}; }
// Strings with a zero byte are given with their length, because a plain literal would end at that
// byte. 0x0001 and 0x01 are the same number in different lengths, and the value starting with 0x7f
// has nine bytes, one more than a BIGINT holds. The list test below picks entries 1, 3 and 7 by
// index, so new values belong at the end.
std::vector<Make_fn> Bins() {
  return {Bin_of(""),
          Bin_of(std::string("\x00", 1)),
          Bin_of(std::string("\x00\x01", 2)),
          Bin_of("\x01"),
          Bin_of("\xff\xfe\xfd\xfc"),
          Bin_of("\x7f\xff\xff\xff\xff\xff\xff\xff\xff"),
          Bin_of("ab", 2),
          Null_of<VARBINARY>(uint16_t{100}),
          Errored(Bin_of("x"))};
}

// Each instruction runs over its operand candidates and must leave the same result as the value
// operation called directly. Codes with fixed operands are in the table; those that take a list or
// CASE branches follow in their own loops, because they need another operand shape.
TEST(Text_edges, varbinary_block_against_the_value_operations) {
  const auto b = Bins();
  // A row holds the code, a maker for the result slot, the candidates for each operand and the
  // reference. ADD comes twice: 200 bytes hold any sum, the longest being 9 + 9 = 18 bytes, while
  // 3 bytes are too few for 0x01 with 0xfffefdfc, which makes five.
  std::vector<Diff_row> rows = {
      {vm::INSTR_VARBINARY_ADD, Fresh<VARBINARY>(uint16_t{200}), {b, b}, REF(data::Add_VARBINARY, VARBINARY, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_ADD, Fresh<VARBINARY>(uint16_t{3}), {b, b}, REF(data::Add_VARBINARY, VARBINARY, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_COMP_EQUAL, Fresh<BOOLEAN>(), {b, b}, REF(data::Comp_equal_VARBINARY, BOOLEAN, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_COMP_GREATER, Fresh<BOOLEAN>(), {b, b}, REF(data::Comp_greater_VARBINARY, BOOLEAN, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_COMP_LESS, Fresh<BOOLEAN>(), {b, b}, REF(data::Comp_less_VARBINARY, BOOLEAN, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_COMP_GREATER_EQUAL, Fresh<BOOLEAN>(), {b, b}, REF(data::Comp_greater_equal_VARBINARY, BOOLEAN, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_COMP_LESS_EQUAL, Fresh<BOOLEAN>(), {b, b}, REF(data::Comp_less_equal_VARBINARY, BOOLEAN, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_COMP_NOT_EQUAL, Fresh<BOOLEAN>(), {b, b}, REF(data::Comp_not_equal_VARBINARY, BOOLEAN, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_IS_NULL, Fresh<BOOLEAN>(), {b}, Is_null_rule<VARBINARY, true>()},
      {vm::INSTR_VARBINARY_IS_NOT_NULL, Fresh<BOOLEAN>(), {b}, Is_null_rule<VARBINARY, false>()},
      {vm::INSTR_VARBINARY_CAST_TO_VARBINARY, Fresh<VARBINARY>(uint16_t{2}), {b}, REF(data::Cast_VARBINARY_to_VARBINARY, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_CAST_TO_BIT, Fresh<BIT>(), {b}, REF(data::Cast_VARBINARY_to_BIT, BIT, VARBINARY)},
      {vm::INSTR_VARBINARY_CAST_TO_TINYINT, Fresh<TINYINT>(), {b}, REF(data::Cast_VARBINARY_to_TINYINT, TINYINT, VARBINARY)},
      {vm::INSTR_VARBINARY_CAST_TO_SMALLINT, Fresh<SMALLINT>(), {b}, REF(data::Cast_VARBINARY_to_SMALLINT, SMALLINT, VARBINARY)},
      {vm::INSTR_VARBINARY_CAST_TO_INT, Fresh<INT>(), {b}, REF(data::Cast_VARBINARY_to_INT, INT, VARBINARY)},
      {vm::INSTR_VARBINARY_CAST_TO_BIGINT, Fresh<BIGINT>(), {b}, REF(data::Cast_VARBINARY_to_BIGINT, BIGINT, VARBINARY)},
      {vm::INSTR_VARBINARY_LEN, Fresh<INT>(), {b}, REF(data::Sysfunc_len_VARBINARY, INT, VARBINARY)},
      {vm::INSTR_VARBINARY_ZERO, Fresh<INT>(), {b},
       [](const std::vector<quarn::IDataslot*>& v) {
         // v[0] is the result and the operands follow. Only the error is taken over from the
         // operand: a NULL operand gives 0, not NULL, so copying its NULL flag as well would be
         // wrong.
         auto* r = static_cast<INT*>(v[0]);
         r->data_error = static_cast<VARBINARY*>(v[1])->data_error;
         r->data_NULL_flag = false;
         r->data_val = 0;
       }},
      {vm::INSTR_VARBINARY_FIT_NO_TRUNCATE, Fresh<VARBINARY>(uint16_t{2}), {b}, REF(data::Sysfunc_fit_no_truncate_VARBINARY, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_ISNULL, Fresh<VARBINARY>(uint16_t{100}), {b, b}, REF(data::Sysfunc_isnull_VARBINARY, VARBINARY, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_IIF, Fresh<VARBINARY>(uint16_t{100}), {Bool_candidates(), b, b}, REF(data::Sysfunc_iif_VARBINARY, VARBINARY, BOOLEAN, VARBINARY, VARBINARY)},
      {vm::INSTR_VARBINARY_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {b}, REF(data::Sysfunc_typeof_VARBINARY, VARCHAR, VARBINARY)},
  };
  for (const Diff_row& row : rows) Run_diff_row(row);
  // Four lists: an empty one, all candidates including the errored one, a value beside NULL with
  // no error to hide the NULL, and a single value.
  for (auto& l : std::vector<std::vector<Make_fn>>{{}, b, {b[1], b[7]}, {b[3]}}) {
    for (auto& x : b) {
      // The callback is the reference: r is its result slot, p the operands outside the list and s
      // the list's slots. The template arguments name the element type and the result type, which
      // differ for IN and agree for CHOOSE and COALESCE.
      Check_list_code<VARBINARY, BOOLEAN>(vm::INSTR_VARBINARY_IN, Fresh<BOOLEAN>(), {x}, l, [](BOOLEAN* r, auto& p, auto s) {
        data::In_list_VARBINARY(r, static_cast<const VARBINARY*>(p[0]), s);
      });
      Check_list_code<VARBINARY, BOOLEAN>(vm::INSTR_VARBINARY_NOT_IN, Fresh<BOOLEAN>(), {x}, l, [](BOOLEAN* r, auto& p, auto s) {
        data::Not_in_list_VARBINARY(r, static_cast<const VARBINARY*>(p[0]), s);
      });
    }
    // CHOOSE counts from 1, so 9 picks the last entry of b, the errored one, and lies past the end
    // of the other three lists. -1 and 0 lie before the first entry of each.
    for (auto& i : Counts())
      Check_list_code<VARBINARY, VARBINARY>(vm::INSTR_VARBINARY_CHOOSE, Fresh<VARBINARY>(uint16_t{100}), {i}, l,
                                            [](VARBINARY* r, auto& p, auto s) {
                                              data::Sysfunc_choose_VARBINARY(r, static_cast<const INT*>(p[0]), s);
                                            });
    // COALESCE has no operand besides its list, so the operand vector is empty and the callback
    // ignores it.
    Check_list_code<VARBINARY, VARBINARY>(vm::INSTR_VARBINARY_COALESCE, Fresh<VARBINARY>(uint16_t{100}), {}, l,
                                          [](VARBINARY* r, auto&, auto s) { data::Sysfunc_coalesce_VARBINARY(r, s); });
  }
  // CASE takes pairs of a condition and a value, so it has a check of its own; b supplies the
  // values.
  Check_case<VARBINARY>(vm::INSTR_VARBINARY_CASE, Fresh<VARBINARY>(uint16_t{100}), b, &data::Case_VARBINARY);
}

// Built like the VARBINARY test, with the collator as a further operand: codes that compare or
// search text run once more for each collator, the unresolved one included.
TEST(Text_edges, varchar_block_against_the_value_operations) {
  const auto t = Texts();
  const auto few = Few_texts();
  const auto c = Collators();
  const auto n = Counts();
  const auto nums = Number_texts();
  // Wide enough for each pair of texts joined, at most 5 + 5 characters, so results in it show the
  // operation itself and no cut.
  const auto res = Fresh<VARCHAR>(uint16_t{200}, false);
  // Three characters: "abc" just fits and "a%b_c" does not, which brings out how each code treats
  // a result that is too long.
  const auto small = Fresh<VARCHAR>(uint16_t{3}, false);
  // CHAR(6) is longer than each of the texts, so it brings in the padding of a fixed-length
  // result.
  const auto fixed = Fresh<VARCHAR>(uint16_t{6}, true);
  // "a!%b%" with the escape "!" asks for a literal percent sign and so fits "a%b_c" but not "abc".
  // "a%" with "!!" is the one that does not compile. The last two are a NULL pattern and a pattern
  // slot set to an error after compiling.
  const std::vector<Make_fn> patterns = {Pattern_of("a%", nullptr),      Pattern_of("%\xc3\xa9", nullptr),
                                         Pattern_of("_b_", nullptr),     Pattern_of("a!%b%", "!"),
                                         Pattern_of("[a-c]%", nullptr),  Pattern_of("a%", "!!"),
                                         Null_of<REGEXPLIKE>(),          Errored(Pattern_of("%", nullptr))};
  // The accented letter is one character in two bytes, which tells a limit of one character from a
  // limit of one byte; "!!" is two characters.
  const std::vector<Make_fn> escapes = {Null_of<VARCHAR>(uint16_t{10}, false), Str_of("!"), Str_of("!!"),
                                        Str_of("\xc3\xa9"), Errored(Str_of("!"))};
  // The two languages write day and month in a different order, which matters for the slashed
  // dates below.
  const std::vector<Make_fn> langs = {Lang_of("us_english"), Lang_of("british"), Null_of<SYSLANGUAGE>()};
  // 31/01/2020 and 01/31/2020 are each a date in one order of day and month only, so the style or
  // the language decides. 10000-01-01 is the day after the last four-digit year ends, 12:30:15.5
  // has no date part, and "bad" has neither date nor time.
  const std::vector<Make_fn> date_texts = {
      Str_of("2020-01-31"),  Str_of("31/01/2020"),          Str_of("01/31/2020"),  Str_of("0001-01-01"),
      Str_of("9999-12-31 23:59:59.999"), Str_of("10000-01-01"), Str_of("12:30:15.5"), Str_of("bad"),
      Null_of<VARCHAR>(uint16_t{100}, false), Errored(Str_of("2020-01-01"))};
  const std::vector<Make_fn> styles = {Int_of<INT>(0), Int_of<INT>(103), Int_of<INT>(121), Int_of<INT>(999),
                                       Null_of<INT>()};
  // 255 and 256 are the last code that fits one byte and the first that does not. 0x1F600 needs
  // four bytes in UTF-8, and 0x110000 is one past the last Unicode code point.
  const std::vector<Make_fn> codepoints = {Int_of<INT>(65),  Int_of<INT>(0),       Int_of<INT>(255),
                                           Int_of<INT>(256), Int_of<INT>(0x1F600), Int_of<INT>(-1),
                                           Int_of<INT>(0x110000), Null_of<INT>()};
  // Operands stand in the order the instruction takes them, with the collator last. The cast to
  // MONEY is held against the NUMERIC cast, called on a MONEY result slot. Codes with several text
  // operands use the short list to keep the number of combinations down.
  std::vector<Diff_row> rows = {
      {vm::INSTR_VARCHAR_ADD, res, {t, t}, REF(data::Add_VARCHAR, VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_ADD, small, {t, t}, REF(data::Add_VARCHAR, VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_COMP_EQUAL, Fresh<BOOLEAN>(), {t, t, c}, REF(data::Comp_equal_VARCHAR, BOOLEAN, VARCHAR, VARCHAR, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_COMP_GREATER, Fresh<BOOLEAN>(), {t, t, c}, REF(data::Comp_greater_VARCHAR, BOOLEAN, VARCHAR, VARCHAR, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_COMP_LESS, Fresh<BOOLEAN>(), {t, t, c}, REF(data::Comp_less_VARCHAR, BOOLEAN, VARCHAR, VARCHAR, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_COMP_GREATER_EQUAL, Fresh<BOOLEAN>(), {t, t, c}, REF(data::Comp_greater_equal_VARCHAR, BOOLEAN, VARCHAR, VARCHAR, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_COMP_LESS_EQUAL, Fresh<BOOLEAN>(), {t, t, c}, REF(data::Comp_less_equal_VARCHAR, BOOLEAN, VARCHAR, VARCHAR, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_COMP_NOT_EQUAL, Fresh<BOOLEAN>(), {t, t, c}, REF(data::Comp_not_equal_VARCHAR, BOOLEAN, VARCHAR, VARCHAR, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_LIKE, Fresh<BOOLEAN>(), {t, patterns, c}, REF(data::Comp_like_VARCHAR, BOOLEAN, VARCHAR, REGEXPLIKE, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_NOT_LIKE, Fresh<BOOLEAN>(), {t, patterns, c}, REF(data::Comp_not_like_VARCHAR, BOOLEAN, VARCHAR, REGEXPLIKE, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_IS_NULL, Fresh<BOOLEAN>(), {t}, Is_null_rule<VARCHAR, true>()},
      {vm::INSTR_VARCHAR_IS_NOT_NULL, Fresh<BOOLEAN>(), {t}, Is_null_rule<VARCHAR, false>()},
      {vm::INSTR_VARCHAR_CAST_TO_SYSLANGUAGE, Fresh<SYSLANGUAGE>(),
       {{Str_of("us_english"), Str_of("Deutsch"), Str_of("nonsense"), Null_of<VARCHAR>(uint16_t{100}, false)}},
       REF(data::Cast_VARCHAR_to_SYSLANGUAGE, SYSLANGUAGE, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_VARCHAR, small, {t}, REF(data::Cast_VARCHAR_to_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_VARCHAR, fixed, {t}, REF(data::Cast_VARCHAR_to_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_BIT, Fresh<BIT>(), {nums}, REF(data::Cast_VARCHAR_to_BIT, BIT, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_TINYINT, Fresh<TINYINT>(), {nums}, REF(data::Cast_VARCHAR_to_TINYINT, TINYINT, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_SMALLINT, Fresh<SMALLINT>(), {nums}, REF(data::Cast_VARCHAR_to_SMALLINT, SMALLINT, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_INT, Fresh<INT>(), {nums}, REF(data::Cast_VARCHAR_to_INT, INT, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_BIGINT, Fresh<BIGINT>(), {nums}, REF(data::Cast_VARCHAR_to_BIGINT, BIGINT, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_MONEY, Fresh<MONEY>(), {nums}, REF(data::Cast_VARCHAR_to_NUMERIC, MONEY, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_NUMERIC, Fresh<NUMERIC>(uint16_t{5}, uint16_t{1}), {nums}, REF(data::Cast_VARCHAR_to_NUMERIC, NUMERIC, VARCHAR)},
      {vm::INSTR_VARCHAR_CAST_TO_FLOAT, Fresh<FLOAT>(), {nums}, REF(data::Cast_VARCHAR_to_FLOAT, FLOAT, VARCHAR)},
      {vm::INSTR_COMPILE_VARCHAR_TO_REGEXPLIKE, Fresh<REGEXPLIKE>(), {t, escapes},
       [](const std::vector<quarn::IDataslot*>& v) {
         // The texts serve as patterns here, so "a%b_c" brings wildcards and the errored text must
         // be handled as the value operation does. v[1] is the pattern and v[2] its escape.
         data::Sysfunc_compile_VARCHAR_to_REGEXPLIKE(static_cast<REGEXPLIKE*>(v[0]), static_cast<VARCHAR*>(v[1]),
                                                     static_cast<VARCHAR*>(v[2]));
       }},
      {vm::INSTR_VARCHAR_CHARLEN, Fresh<INT>(), {t}, REF(data::Sysfunc_charlen_VARCHAR, INT, VARCHAR)},
      {vm::INSTR_VARCHAR_LEN, Fresh<INT>(), {t}, REF(data::Sysfunc_len_VARCHAR, INT, VARCHAR)},
      {vm::INSTR_VARCHAR_ASCII, Fresh<INT>(), {t}, REF(data::Sysfunc_ascii_VARCHAR, INT, VARCHAR)},
      {vm::INSTR_VARCHAR_UNICODE, Fresh<INT>(), {t}, REF(data::Sysfunc_unicode_VARCHAR, INT, VARCHAR)},
      {vm::INSTR_VARCHAR_CHAR, Fresh<VARCHAR>(uint16_t{1}, false), {codepoints}, REF(data::Sysfunc_char_VARCHAR, VARCHAR, INT)},
      {vm::INSTR_VARCHAR_NCHAR, Fresh<VARCHAR>(uint16_t{1}, false), {codepoints}, REF(data::Sysfunc_nchar_VARCHAR, VARCHAR, INT)},
      {vm::INSTR_VARCHAR_LTRIM, res, {t}, REF(data::Sysfunc_ltrim_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_RTRIM, res, {t}, REF(data::Sysfunc_rtrim_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_TRIM, res, {t}, REF(data::Sysfunc_trim_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_LOWER, res, {t}, REF(data::Sysfunc_lower_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_UPPER, res, {t}, REF(data::Sysfunc_upper_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_SPACE, Fresh<VARCHAR>(uint16_t{5}, false), {n}, REF(data::Sysfunc_space_VARCHAR, VARCHAR, INT)},
      {vm::INSTR_VARCHAR_REPLICATE, Fresh<VARCHAR>(uint16_t{12}, false), {t, n}, REF(data::Sysfunc_replicate_VARCHAR, VARCHAR, VARCHAR, INT)},
      {vm::INSTR_VARCHAR_LEFT, res, {t, n}, REF(data::Sysfunc_left_VARCHAR, VARCHAR, VARCHAR, INT)},
      {vm::INSTR_VARCHAR_RIGHT, res, {t, n}, REF(data::Sysfunc_right_VARCHAR, VARCHAR, VARCHAR, INT)},
      {vm::INSTR_VARCHAR_STUFF, res, {few, n, n, few}, REF(data::Sysfunc_stuff_VARCHAR, VARCHAR, VARCHAR, INT, INT, VARCHAR)},
      {vm::INSTR_VARCHAR_SUBSTRING, res, {t, n, n}, REF(data::Sysfunc_substring_VARCHAR, VARCHAR, VARCHAR, INT, INT)},
      {vm::INSTR_VARCHAR_CHARINDEX, Fresh<INT>(), {few, t, Few_counts(), c},
       REF(data::Sysfunc_charindex_VARCHAR, INT, VARCHAR, VARCHAR, INT, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_REPLACE, res, {t, few, few, c}, REF(data::Sysfunc_replace_VARCHAR, VARCHAR, VARCHAR, VARCHAR, VARCHAR, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_STARTS_WITH, Fresh<BOOLEAN>(), {t, few, Few_counts(), c},
       REF(data::Sysfunc_starts_with_VARCHAR, BOOLEAN, VARCHAR, VARCHAR, INT, SYSCOLLATOR)},
      {vm::INSTR_VARCHAR_CONVERT_TO_DATE, Fresh<DATE>(), {date_texts, styles, langs},
       REF(data::Sysfunc_convert_VARCHAR_to_DATE, DATE, VARCHAR, INT, SYSLANGUAGE)},
      {vm::INSTR_VARCHAR_CONVERT_TO_TIME, Fresh<TIME>(), {date_texts, styles, langs},
       REF(data::Sysfunc_convert_VARCHAR_to_TIME, TIME, VARCHAR, INT, SYSLANGUAGE)},
      {vm::INSTR_VARCHAR_CONVERT_TO_DATETIME, Fresh<DATETIME>(), {date_texts, styles, langs},
       REF(data::Sysfunc_convert_VARCHAR_to_DATETIME, DATETIME, VARCHAR, INT, SYSLANGUAGE)},
      {vm::INSTR_VARCHAR_ISDATE, Fresh<INT>(), {date_texts, langs}, REF(data::Sysfunc_isdate_VARCHAR, INT, VARCHAR, SYSLANGUAGE)},
      {vm::INSTR_VARCHAR_ISNUMERIC, Fresh<INT>(), {nums}, REF(data::Sysfunc_isnumeric_VARCHAR, INT, VARCHAR)},
      {vm::INSTR_VARCHAR_FIT_NO_TRUNCATE, small, {t}, REF(data::Sysfunc_fit_no_truncate_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_FIT_NO_TRUNCATE, fixed, {t}, REF(data::Sysfunc_fit_no_truncate_VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_ISNULL, res, {t, t}, REF(data::Sysfunc_isnull_VARCHAR, VARCHAR, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_IIF, res, {Bool_candidates(), few, few}, REF(data::Sysfunc_iif_VARCHAR, VARCHAR, BOOLEAN, VARCHAR, VARCHAR)},
      {vm::INSTR_VARCHAR_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {t}, REF(data::Sysfunc_typeof_VARCHAR, VARCHAR, VARCHAR)},
  };
  // The runs are counted because candidate lists that shrank or came out empty would test little
  // and still pass. The six comparisons alone have 6 * 10 * 10 * 3 = 1800 combinations.
  int runs = 0;
  for (const Diff_row& row : rows) runs += Run_diff_row(row);
  EXPECT_GT(runs, 5000);

  // The third list holds the precomposed word and NULL, the fourth only "ABC  ", which differs
  // from "abc" by case and trailing blanks, so there the collator decides whether IN finds it.
  for (auto& l : std::vector<std::vector<Make_fn>>{{}, t, {t[3], t[8]}, {t[2]}}) {
    for (auto& x : t)
      for (auto& coll : c) {
        // The collator comes after the list in the instruction, so it is passed as a trailing
        // operand and reaches the callback as p[1], behind the searched text in p[0].
        Check_list_code<VARCHAR, BOOLEAN>(
            vm::INSTR_VARCHAR_IN, Fresh<BOOLEAN>(), {x}, l,
            [](BOOLEAN* r, auto& p, auto s) {
              data::In_list_VARCHAR(r, static_cast<const VARCHAR*>(p[0]), s, static_cast<SYSCOLLATOR*>(p[1]));
            },
            {coll});
        Check_list_code<VARCHAR, BOOLEAN>(
            vm::INSTR_VARCHAR_NOT_IN, Fresh<BOOLEAN>(), {x}, l,
            [](BOOLEAN* r, auto& p, auto s) {
              data::Not_in_list_VARCHAR(r, static_cast<const VARCHAR*>(p[0]), s, static_cast<SYSCOLLATOR*>(p[1]));
            },
            {coll});
      }
    // Index 9 picks the NULL text of the full list; in the shorter lists it is past the end.
    for (auto& i : n)
      Check_list_code<VARCHAR, VARCHAR>(vm::INSTR_VARCHAR_CHOOSE, res, {i}, l, [](VARCHAR* r, auto& p, auto s) {
        data::Sysfunc_choose_VARCHAR(r, static_cast<const INT*>(p[0]), s);
      });
    // CONCAT runs into both widths. "ABC  " alone has 5 characters and is already too long for the
    // narrow slot, while the list of the accented word and NULL has only 3 characters to store.
    for (auto r : {res, small})
      Check_list_code<VARCHAR, VARCHAR>(vm::INSTR_VARCHAR_CONCAT, r, {}, l,
                                        [](VARCHAR* r, auto&, auto s) { data::Sysfunc_concat_VARCHAR(r, s); });
    // The result slot is the wide one, so no text of the list is cut when it is taken over.
    Check_list_code<VARCHAR, VARCHAR>(vm::INSTR_VARCHAR_COALESCE, res, {}, l,
                                      [](VARCHAR* r, auto&, auto s) { data::Sysfunc_coalesce_VARCHAR(r, s); });
  }
  Check_case<VARCHAR>(vm::INSTR_VARCHAR_CASE, res, t, &data::Case_VARCHAR);
}

// ---- what the blocks promise ----

class Text_promises : public ::testing::TestWithParam<Promise> {};

// The tests above compare an instruction with the value operation, so a mistake in that operation
// would go unnoticed there. Here the expected text is written out, which pins the behaviour
// itself.
TEST_P(Text_promises, hold) {
  Check_promise(GetParam(), 4, 5);
}

// Two copies make 10000 characters. They would fit a slot declared as 10002, so the error expected
// for them comes from the limit of 8000 on the text.
const std::string LONG(5000, 'x');
// Joins n copies of piece; n of 0 or less gives an empty string. n counts pieces, not bytes, so a
// multi-byte character can be repeated whole.
std::string Repeat(const char* piece, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += piece;
  return out;
}
// Two halves are exactly 8000 characters but 24000 bytes, so a limit that counted bytes would
// refuse them.
const std::string HALF = Repeat("\xe6\x97\xa5", 4000);  // 4000 characters of 3 bytes

// gtest builds these parameters in InitGoogleTest, which main calls before Init_data and Init_vm.
// A Promise therefore holds makers, and its slots come into being only when the test runs. Some
// expected values tell characters from bytes: CHARINDEX gives 2 although the match starts at byte
// 3, and the accented two-letter text fits VARCHAR(2) with its 3 bytes. LEN gives 2 where CHARLEN
// gives 4, because LEN leaves out the two trailing blanks. Error 1052 is the one an Errored
// operand carries.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Text_promises,
    ::testing::Values(
        Promise{vm::INSTR_VARCHAR_IS_NULL, Fresh<BOOLEAN>(), {Errored(Str_of("a"))}, "error 1052"},
        Promise{vm::INSTR_VARCHAR_IS_NULL, Fresh<BOOLEAN>(), {Str_of("")}, "BOOLEAN: false"},
        Promise{vm::INSTR_VARCHAR_IS_NOT_NULL, Fresh<BOOLEAN>(), {Null_of<VARCHAR>(uint16_t{5}, false)},
                "BOOLEAN: false"},
        Promise{vm::INSTR_VARBINARY_IS_NULL, Fresh<BOOLEAN>(), {Bin_of("")}, "BOOLEAN: false"},
        Promise{vm::INSTR_VARBINARY_IS_NOT_NULL, Fresh<BOOLEAN>(), {Bin_of("")}, "BOOLEAN: true"},
        Promise{vm::INSTR_VARBINARY_ZERO, Fresh<INT>(), {Null_of<VARBINARY>(uint16_t{5})}, "INT: 0"},
        Promise{vm::INSTR_VARBINARY_ZERO, Fresh<INT>(), {Bin_of("abc")}, "INT: 0"},
        // Collations: case, accents and the combining form.
        Promise{vm::INSTR_VARCHAR_COMP_EQUAL, Fresh<BOOLEAN>(), {Str_of("ETE"), Str_of("\xc3\xa9t\xc3\xa9"), Coll_of("en_ci_ai")},
                "BOOLEAN: true"},
        Promise{vm::INSTR_VARCHAR_COMP_EQUAL, Fresh<BOOLEAN>(), {Str_of("ETE"), Str_of("\xc3\xa9t\xc3\xa9"), Coll_of("en_ci_as")},
                "BOOLEAN: false"},
        Promise{vm::INSTR_VARCHAR_COMP_EQUAL, Fresh<BOOLEAN>(),
                {Str_of("e\xcc\x81t\xc3\xa9"), Str_of("\xc3\xa9t\xc3\xa9"), Coll_of("en_cs_as")}, "BOOLEAN: true"},
        Promise{vm::INSTR_VARCHAR_COMP_EQUAL, Fresh<BOOLEAN>(), {Str_of("abc"), Str_of("abc   "), Coll_of("en_cs_as")},
                "BOOLEAN: true"},
        Promise{vm::INSTR_VARCHAR_COMP_LESS, Fresh<BOOLEAN>(), {Str_of("a"), Str_of("B"), Coll_of("en_ci_as")},
                "BOOLEAN: true"},
        Promise{vm::INSTR_VARCHAR_COMP_EQUAL, Fresh<BOOLEAN>(), {Str_of("a"), Str_of("a"), Coll_of("en_ci_xx")},
                "error 1003"},
        // LIKE: a compile error in the pattern reaches the result unless the
        // text brings its own first.
        Promise{vm::INSTR_VARCHAR_LIKE, Fresh<BOOLEAN>(), {Str_of("abc"), Pattern_of("a%", "!!"), Coll_of("en_ci_as")},
                "error 1020"},
        Promise{vm::INSTR_VARCHAR_LIKE, Fresh<BOOLEAN>(),
                {Errored(Str_of("abc")), Pattern_of("a%", "!!"), Coll_of("en_ci_as")}, "error 1052"},
        Promise{vm::INSTR_VARCHAR_NOT_LIKE, Fresh<BOOLEAN>(), {Str_of("ABC"), Pattern_of("a%", nullptr), Coll_of("en_ci_as")},
                "BOOLEAN: false"},
        Promise{vm::INSTR_VARCHAR_LIKE, Fresh<BOOLEAN>(), {Str_of("\xc3\xa9t\xc3\xa9"), Pattern_of("_t_", nullptr), Coll_of("en_cs_as")},
                "BOOLEAN: true"},
        Promise{vm::INSTR_VARCHAR_NOT_LIKE, Fresh<BOOLEAN>(), {Null_of<VARCHAR>(uint16_t{5}, false), Pattern_of("%", nullptr), Coll_of("en_cs_as")},
                "BOOLEAN: null"},
        // Multi-byte characters count as characters.
        Promise{vm::INSTR_VARCHAR_LEN, Fresh<INT>(), {Str_of("\xe6\x97\xa5\xe6\x9c\xac  ")}, "INT: 2"},
        Promise{vm::INSTR_VARCHAR_CHARLEN, Fresh<INT>(), {Str_of("\xe6\x97\xa5\xe6\x9c\xac  ")}, "INT: 4"},
        Promise{vm::INSTR_VARCHAR_LEFT, Fresh<VARCHAR>(uint16_t{10}, false), {Str_of("\xc3\xa9t\xc3\xa9"), Int_of<INT>(2)},
                "VARCHAR: '\xc3\xa9t'"},
        Promise{vm::INSTR_VARCHAR_UPPER, Fresh<VARCHAR>(uint16_t{10}, false), {Str_of("\xc3\xa9t\xc3\xa9")},
                "VARCHAR: '\xc3\x89T\xc3\x89'"},
        Promise{vm::INSTR_VARCHAR_UNICODE, Fresh<INT>(), {Str_of("\xf0\x9f\x98\x80")}, "INT: 128512"},
        Promise{vm::INSTR_VARCHAR_SUBSTRING, Fresh<VARCHAR>(uint16_t{10}, false),
                {Str_of("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), Int_of<INT>(2), Int_of<INT>(1)}, "VARCHAR: '\xe6\x9c\xac'"},
        Promise{vm::INSTR_VARCHAR_CHARINDEX, Fresh<INT>(),
                {Str_of("T\xc3\x89"), Str_of("\xc3\xa9t\xc3\xa9"), Int_of<INT>(1), Coll_of("en_ci_as")}, "INT: 2"},
        Promise{vm::INSTR_VARCHAR_STARTS_WITH, Fresh<BOOLEAN>(),
                {Str_of("Hello"), Str_of("HE"), Int_of<INT>(2), Coll_of("en_ci_as")}, "BOOLEAN: true"},
        Promise{vm::INSTR_VARCHAR_STARTS_WITH, Fresh<BOOLEAN>(),
                {Str_of("Hello"), Str_of("HE"), Int_of<INT>(2), Coll_of("en_cs_as")}, "BOOLEAN: false"},
        // A result slot may be declared over 8000 (STUFF and CONCAT are typed
        // so); the text itself still stops at 8000 characters.
        Promise{vm::INSTR_VARCHAR_STUFF, Fresh<VARCHAR>(uint16_t{8002}, false),
                {Str_of(HALF, 4000), Int_of<INT>(1), Int_of<INT>(0), Str_of(HALF, 4000)},
                "VARCHAR: '" + HALF + HALF + "'"},
        Promise{vm::INSTR_VARCHAR_STUFF, Fresh<VARCHAR>(uint16_t{10002}, false),
                {Str_of(LONG, 5000), Int_of<INT>(1), Int_of<INT>(0), Str_of(LONG, 5000)}, "error 1016"},
        // TYPEOF gives the declared type, never NULL.
        Promise{vm::INSTR_VARCHAR_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {Null_of<VARCHAR>(uint16_t{12}, true)},
                "VARCHAR: 'CHAR(12)'"},
        Promise{vm::INSTR_VARBINARY_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {Null_of<VARBINARY>(uint16_t{7})},
                "VARCHAR: 'VARBINARY(7)'"},
        // Fitting into a column: no cut, an error instead.
        Promise{vm::INSTR_VARCHAR_FIT_NO_TRUNCATE, Fresh<VARCHAR>(uint16_t{2}, false), {Str_of("\xc3\xa9t")},
                "VARCHAR: '\xc3\xa9t'"},
        Promise{vm::INSTR_VARCHAR_FIT_NO_TRUNCATE, Fresh<VARCHAR>(uint16_t{2}, false), {Str_of("abc")}, "error 1016"},
        Promise{vm::INSTR_VARBINARY_FIT_NO_TRUNCATE, Fresh<VARBINARY>(uint16_t{2}), {Bin_of("abc")}, "error 1011"},
        Promise{vm::INSTR_VARBINARY_CAST_TO_VARBINARY, Fresh<VARBINARY>(uint16_t{2}), {Bin_of("abc")},
                "VARBINARY: 0x6162"},
        Promise{vm::INSTR_VARBINARY_COMP_LESS, Fresh<BOOLEAN>(), {Bin_of(std::string("\x00", 1)), Bin_of("\x01")},
                "BOOLEAN: true"},
        Promise{vm::INSTR_VARBINARY_ADD, Fresh<VARBINARY>(uint16_t{4}), {Bin_of(std::string("\x00", 1)), Bin_of("\xff")},
                "VARBINARY: 0x00FF"}));

// Results longer than their slot's declared precision (TYPEOF, names) and
// slots declared over 8000 (CONCAT, STUFF) go to the client as they are:
// the encoders take the text's own length and the declared precision as a
// 16-bit number.
TEST(Text_edges, long_results_and_wide_slots_reach_the_wire) {
  // Runs TYPEOF and CONCAT in one block, then encodes their result slots and looks at the bytes.
  // The first text is longer than its slot declares, the second slot is declared wider than a text
  // may be.
  Slots s;
  auto* ty = s.Make<VARCHAR>(uint16_t{1}, false);
  auto* wide = s.Make<VARCHAR>(uint16_t{8002}, false);
  // The makers are called with s directly, so the list elements live as long as the result slots.
  quarn::Row parts{Str_of(HALF, 4000)(s), Str_of(HALF, 4000)(s)};
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list = {quarn::New_instr3ac(1, 1, vm::INSTR_VARCHAR_TYPEOF, {ty, Null_of<VARCHAR>(uint16_t{12}, true)(s)}),
                         quarn::New_instr3ac(1, 1, vm::INSTR_VARCHAR_CONCAT, {wide, quarn::Op_value(parts)})};
  quarn::Context ctx;
  ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  // The values are settled before encoding, so a failure further down points to the encoder and
  // not to the instruction.
  ASSERT_EQ(ty->data_val, "CHAR(12)");
  ASSERT_TRUE(wide->Has_value());
  EXPECT_EQ(wide->data_val, HALF + HALF);
  std::string b;
  data::Append_dataslot_msgp(b, *ty);
  // 0xa8 is the MessagePack head of a short string, 0xa0 plus the length 8, so the length comes
  // from the text and not from the declared 1. The literal is split because the C after \xa8 would
  // otherwise be read as another hex digit.
  EXPECT_EQ(b, std::string("\xa8" "CHAR(12)"));
  std::string d;
  data::Append_datatype_msgp(d, *wide);
  // 0xcd announces a 16-bit unsigned number and 0x1f42 is 8002. The bytes are searched for, not
  // compared as a whole, so the test does not depend on the other fields of the type.
  EXPECT_NE(d.find("\xcd\x1f\x42"), std::string::npos) << "precision 8002 as a 16-bit number";
  std::string v;
  data::Append_dataslot_msgp(v, *wide);
  // The head is one type byte and a two-byte length, which can hold 24000 since it reaches 65535.
  EXPECT_EQ(v.size(), 3 + HALF.size() * 2) << "str 16 head and the 24000 bytes";
}

}  // namespace

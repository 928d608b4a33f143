// DATE, TIME and DATETIME instructions over edge values: the first and
// last days of years 1 and 9999, a leap day, the last nanosecond of a day,
// counts that overflow, languages whose weeks start on other days; every
// code against the routine it must call (with the operands in the order
// the block gives), the inline ones against their rule, then what the
// blocks promise.
#include <gtest/gtest.h>

#include "data/cast_num.h"
#include "data/compare.h"
#include "data/convert.h"
#include "data/func_date.h"
#include "data/func_generic.h"
#include "data/in_case.h"
#include "vm/instrcodes.h"
#include "data/func_format.h"
#include "vm/tests/family_util.h"

namespace {

using namespace vm_test;
using data::BOOLEAN;
using data::DATE;
using data::DATETIME;
using data::INT;
using data::SYSLANGUAGE;
using data::TIME;
using data::VARCHAR;

// Returns a maker and not a slot: the language is looked up when the maker runs, and a failed
// lookup is reported then. The lambda keeps only the pointer to the name, so pass a string that
// lives as long as the maker, such as a literal.
Make_fn Lang_of(const char* name) {
  return [name](Slots& s) -> quarn::IDataslot* {
    auto [l, err] = data::New_VARIABLE_SYSLANGUAGE_value(name);
    EXPECT_EQ(err, nullptr) << name;
    // The new value is handed over to the Slots object, which keeps it alive for the block that
    // uses it; the caller gets a plain pointer.
    return s.Adopt(std::move(l));
  };
}

// Operand candidates for the DATE rows. 2020-02-29 makes the month and year arithmetic clamp: one
// year later is 2021-02-28, as a promise below states. The last two entries are a NULL and an
// errored slot, so pairing the list with itself also sets NULL against error in both orders.
std::vector<Make_fn> Dates() {
  return {Date_of<DATE>(1, 1, 1),     Date_of<DATE>(1, 12, 31),  Date_of<DATE>(1900, 1, 1),
          Date_of<DATE>(2020, 2, 29), Date_of<DATE>(2023, 1, 1), Date_of<DATE>(9999, 12, 31),
          Null_of<DATE>(),            Errored(Date_of<DATE>(2000, 1, 1))};
}
// A TIME is built here as a moment on 1900-01-01, the same base day that shows when a TIME is cast
// to DATETIME. The entries reach from midnight to the last nanosecond of the day, where adding to
// or subtracting from a TIME has to wrap.
std::vector<Make_fn> Times() {
  return {Date_of<TIME>(1900, 1, 1),
          Date_of<TIME>(1900, 1, 1, 23, 59, 59, 999999999),
          Date_of<TIME>(1900, 1, 1, 12, 30, 15, 500000000),
          Date_of<TIME>(1900, 1, 1, 0, 0, 0, 1),
          Null_of<TIME>(),
          Errored(Date_of<TIME>(1900, 1, 1, 1))};
}
// The first and last values leave no room on one side: a negative count on year 1 or a positive
// one on the end of 9999 runs out of range, so the overflow paths are compared as well as the
// ordinary ones.
std::vector<Make_fn> Datetimes() {
  return {Date_of<DATETIME>(1, 1, 1),
          Date_of<DATETIME>(9999, 12, 31, 23, 59, 59, 999999999),
          Date_of<DATETIME>(2020, 2, 29, 12, 0, 0),
          Date_of<DATETIME>(1900, 1, 1),
          Date_of<DATETIME>(2023, 12, 31, 23, 59, 59, 1),
          Null_of<DATETIME>(),
          Errored(Date_of<DATETIME>(2000, 1, 1))};
}
// The list serves both as the amount for the date arithmetic and as the index for CHOOSE. As an
// index, 0, -1 and 13 miss, since the longest list tried has 8 elements; the two INT limits push
// the arithmetic past the range of years.
std::vector<Make_fn> Counts() {
  return {Int_of<INT>(1),          Int_of<INT>(-1),         Int_of<INT>(0), Int_of<INT>(13),
          Int_of<INT>(2147483647), Int_of<INT>(-2147483648), Null_of<INT>(), Errored(Int_of<INT>(1))};
}
// The two languages differ in the first day of the week. 2023-01-01 is a Sunday, which is weekday
// 1 for us_english and 7 for deutsch. The NULL language checks what a code does when it has a date
// but no language.
std::vector<Make_fn> Langs() { return {Lang_of("us_english"), Lang_of("deutsch"), Null_of<SYSLANGUAGE>()}; }

template <class R, class A>
Ref_fn Copy_rule() {
  // The expected result of a cast that needs no conversion. DATE, TIME and DATETIME share one
  // value representation, so a DATE becomes midnight of its day and a TIME becomes that time on
  // 1900-01-01. As in the other rules, v[0] is the result slot and the operands follow.
  return [](const std::vector<quarn::IDataslot*>& v) {
    // The casts are unchecked, so R and A must name the same types as the result maker and the
    // candidates of the row that uses this rule.
    auto* r = static_cast<R*>(v[0]);
    auto* a = static_cast<A*>(v[1]);
    // Error, NULL flag and value are copied without a branch, so an errored or NULL operand passes
    // its state on to the result.
    r->data_error = a->data_error;
    r->data_NULL_flag = a->data_NULL_flag;
    r->data_val = a->data_val;
  };
}

// The rows every one of the three blocks has, at its own codes.
template <class T>
void Common_rows(std::vector<Diff_row>& rows, int cmp, std::vector<Make_fn> e, int isnull, const char* name) {
  using vm_test::Ref_of;
  // The six comparison codes are consecutive, in the order equal, greater, less, greater or equal,
  // less or equal, not equal. With cmp 459 for DATE, greater is 460 and not equal is 464. All
  // three types are held against the DATETIME routines, since they share its value representation.
  // Giving e twice makes both operands range over the same candidates.
  rows.push_back({quarn::Instrcode_t(cmp), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_equal_DATETIME, BOOLEAN, T, T)});
  rows.push_back({quarn::Instrcode_t(cmp + 1), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_greater_DATETIME, BOOLEAN, T, T)});
  rows.push_back({quarn::Instrcode_t(cmp + 2), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_less_DATETIME, BOOLEAN, T, T)});
  rows.push_back({quarn::Instrcode_t(cmp + 3), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_greater_equal_DATETIME, BOOLEAN, T, T)});
  rows.push_back({quarn::Instrcode_t(cmp + 4), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_less_equal_DATETIME, BOOLEAN, T, T)});
  rows.push_back({quarn::Instrcode_t(cmp + 5), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_not_equal_DATETIME, BOOLEAN, T, T)});
  // IS NULL is cmp + 6 and IS NOT NULL is cmp + 7: 465 and 466 for DATE, 516 and 517 for TIME, 565
  // and 566 for DATETIME. The template flag picks which of the two the rule expects. An errored
  // operand gives an error and not a truth value, as the promise for 565 shows.
  rows.push_back({quarn::Instrcode_t(cmp + 6), Fresh<BOOLEAN>(), {e}, Is_null_rule<T, true>()});
  rows.push_back({quarn::Instrcode_t(cmp + 7), Fresh<BOOLEAN>(), {e}, Is_null_rule<T, false>()});
  // The second operand replaces a NULL first one, whatever its own state: NULL with an errored
  // second gives the error. An errored first operand is not replaced.
  rows.push_back({quarn::Instrcode_t(isnull), Fresh<T>(), {e, e}, Isnull_rule<T>()});
  // The condition is the first operand. A NULL condition selects the second value, while an
  // errored condition makes the whole result an error.
  rows.push_back({quarn::Instrcode_t(isnull + 1), Fresh<T>(), {Bool_candidates(), e, e}, Iif_rule<T>()});
  // The jump from + 1 to + 4 is deliberate: isnull + 2 and + 3 are CHOOSE and COALESCE, which take
  // lists and are checked in lists_case_and_fromparts. The result is declared with length 1
  // although the type name is longer, so the row also shows that the name is not cut to that
  // length.
  rows.push_back({quarn::Instrcode_t(isnull + 4), Fresh<VARCHAR>(uint16_t{1}, false), {e}, Typeof_rule(name)});
}

// A row holds an instruction code, a maker for the result slot, one candidate list per operand,
// and the reference that fills an expected result. REF names the routine, then the result type,
// then the operand types in the block's order. When a code moves in the instruction table, its
// number here has to move with it.
TEST(Date_edges, date_block_against_the_routines) {
  const auto d = Dates();
  const auto n = Counts();
  const auto l = Langs();
  // The result maker for the text codes. DATENAME, FORMAT and CONVERT rows share it, so their
  // result slots are declared alike.
  const auto vc = Fresh<VARCHAR>(uint16_t{30}, false);
  std::vector<Diff_row> rows;
  // Base 459 covers 459 to 466, and base 505 covers 505, 506 and 509. The codes 467 to 469 and 507
  // to 508 belong to the list and CASE test further down.
  Common_rows<DATE>(rows, 459, d, 505, "DATE");
  std::vector<Diff_row> more = {
      {vm::INSTR_DATE_CAST_TO_DATE, Fresh<DATE>(), {d}, Copy_rule<DATE, DATE>()},
      {vm::INSTR_DATE_CAST_TO_DATETIME, Fresh<DATETIME>(), {d}, Copy_rule<DATETIME, DATE>()},
      {473, Fresh<DATE>(), {n, d}, REF(data::Sysfunc_dateadd_year_DATETIME, DATE, INT, DATE)},
      {474, Fresh<DATE>(), {n, d}, REF(data::Sysfunc_dateadd_quarter_DATETIME, DATE, INT, DATE)},
      {475, Fresh<DATE>(), {n, d}, REF(data::Sysfunc_dateadd_month_DATETIME, DATE, INT, DATE)},
      {476, Fresh<DATE>(), {n, d}, REF(data::Sysfunc_dateadd_day_DATETIME, DATE, INT, DATE)},
      {477, Fresh<DATE>(), {n, d}, REF(data::Sysfunc_dateadd_week_DATETIME, DATE, INT, DATE)},
      {478, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_year_DATETIME, INT, DATE, DATE)},
      {479, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_quarter_DATETIME, INT, DATE, DATE)},
      {480, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_month_DATETIME, INT, DATE, DATE)},
      {481, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_day_DATETIME, INT, DATE, DATE)},
      {482, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_week_DATETIME, INT, DATE, DATE)},
      {483, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_hour_DATETIME, INT, DATE, DATE)},
      {484, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_minute_DATETIME, INT, DATE, DATE)},
      {485, Fresh<INT>(), {d, d}, REF(data::Sysfunc_datediff_second_DATETIME, INT, DATE, DATE)},
      {486, Fresh<INT>(), {d}, REF(data::Sysfunc_datepart_year_DATETIME, INT, DATE)},
      {487, Fresh<INT>(), {d}, REF(data::Sysfunc_datepart_quarter_DATETIME, INT, DATE)},
      {488, Fresh<INT>(), {d}, REF(data::Sysfunc_datepart_month_DATETIME, INT, DATE)},
      {489, Fresh<INT>(), {d}, REF(data::Sysfunc_datepart_dayofyear_DATETIME, INT, DATE)},
      {490, Fresh<INT>(), {d}, REF(data::Sysfunc_datepart_day_DATETIME, INT, DATE)},
      {491, Fresh<INT>(), {d, l}, REF(data::Sysfunc_datepart_week_DATETIME, INT, DATE, SYSLANGUAGE)},
      {492, Fresh<INT>(), {d, l}, REF(data::Sysfunc_datepart_weekday_DATETIME, INT, DATE, SYSLANGUAGE)},
      {493, vc, {d}, REF(data::Sysfunc_datename_year_DATETIME, VARCHAR, DATE)},
      {494, vc, {d}, REF(data::Sysfunc_datename_quarter_DATETIME, VARCHAR, DATE)},
      {495, vc, {d, l}, REF(data::Sysfunc_datename_month_DATETIME, VARCHAR, DATE, SYSLANGUAGE)},
      {496, vc, {d}, REF(data::Sysfunc_datename_dayofyear_DATETIME, VARCHAR, DATE)},
      {497, vc, {d}, REF(data::Sysfunc_datename_day_DATETIME, VARCHAR, DATE)},
      {498, vc, {d, l}, REF(data::Sysfunc_datename_week_DATETIME, VARCHAR, DATE, SYSLANGUAGE)},
      {499, vc, {d, l}, REF(data::Sysfunc_datename_weekday_DATETIME, VARCHAR, DATE, SYSLANGUAGE)},
      {500, Fresh<DATE>(), {d, n}, REF(data::Sysfunc_eomonth_DATE, DATE, DATE, INT)},
      {501, Fresh<DATE>(), {d, n}, REF(data::Sysfunc_bomonth_DATE, DATE, DATE, INT)},
      {502, vc, {d, {Str_of("yyyy-MM-dd"), Str_of("dddd d MMMM"), Str_of("D"), Null_of<VARCHAR>(uint16_t{5}, false)}, l},
       REF(data::Sysfunc_format_DATETIME, VARCHAR, DATE, VARCHAR, SYSLANGUAGE)},
      {503, vc, {d, {Int_of<INT>(0), Int_of<INT>(103), Int_of<INT>(121), Int_of<INT>(8), Null_of<INT>()}, l},
       REF(data::Sysfunc_convert_DATE_to_VARCHAR, VARCHAR, DATE, INT, SYSLANGUAGE)},
      {504, Fresh<DATE>(),
       {{Int_of<INT>(1), Int_of<INT>(9999), Int_of<INT>(10000), Int_of<INT>(0)},
        {Int_of<INT>(2), Int_of<INT>(12), Int_of<INT>(13)},
        {Int_of<INT>(29), Int_of<INT>(31), Null_of<INT>()}},
       REF(data::Sysfunc_datefromparts_DATE, DATE, INT, INT, INT)},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  int runs = 0;
  // Run_diff_row does the comparing and returns a count, which is added up here.
  for (const Diff_row& row : rows) runs += Run_diff_row(row);
  // A row with an empty candidate list would compare nothing and still pass. The floor of 500
  // makes the test fail if the candidates shrink that far.
  EXPECT_GT(runs, 500);
}

// The DATEADD rows use routines of their own for TIME, because a TIME wraps at midnight where a
// DATETIME would move to the next day: 23:30 plus one hour is 00:30. DATEDIFF, DATEPART and
// DATENAME only read the value, so the DATETIME routines serve as their reference.
TEST(Date_edges, time_block_against_the_routines) {
  const auto t = Times();
  const auto n = Counts();
  const auto vc = Fresh<VARCHAR>(uint16_t{30}, false);
  std::vector<Diff_row> rows;
  // Base 510 covers 510 to 517 and base 551 covers 551, 552 and 555; the gaps are again the list
  // and CASE codes.
  Common_rows<TIME>(rows, 510, t, 551, "TIME");
  std::vector<Diff_row> more = {
      {522, Fresh<TIME>(), {t}, Copy_rule<TIME, TIME>()},
      {523, Fresh<DATETIME>(), {t}, Copy_rule<DATETIME, TIME>()},
      {524, Fresh<TIME>(), {n, t}, REF(data::Sysfunc_dateadd_hour_TIME, TIME, INT, TIME)},
      {525, Fresh<TIME>(), {n, t}, REF(data::Sysfunc_dateadd_minute_TIME, TIME, INT, TIME)},
      {526, Fresh<TIME>(), {n, t}, REF(data::Sysfunc_dateadd_second_TIME, TIME, INT, TIME)},
      {527, Fresh<TIME>(), {n, t}, REF(data::Sysfunc_dateadd_millisecond_TIME, TIME, INT, TIME)},
      {528, Fresh<TIME>(), {n, t}, REF(data::Sysfunc_dateadd_microsecond_TIME, TIME, INT, TIME)},
      {529, Fresh<TIME>(), {n, t}, REF(data::Sysfunc_dateadd_nanosecond_TIME, TIME, INT, TIME)},
      {530, Fresh<INT>(), {t, t}, REF(data::Sysfunc_datediff_hour_DATETIME, INT, TIME, TIME)},
      {531, Fresh<INT>(), {t, t}, REF(data::Sysfunc_datediff_minute_DATETIME, INT, TIME, TIME)},
      {532, Fresh<INT>(), {t, t}, REF(data::Sysfunc_datediff_second_DATETIME, INT, TIME, TIME)},
      {533, Fresh<INT>(), {t, t}, REF(data::Sysfunc_datediff_millisecond_DATETIME, INT, TIME, TIME)},
      {534, Fresh<INT>(), {t, t}, REF(data::Sysfunc_datediff_microsecond_DATETIME, INT, TIME, TIME)},
      {535, Fresh<INT>(), {t, t}, REF(data::Sysfunc_datediff_nanosecond_DATETIME, INT, TIME, TIME)},
      {536, Fresh<INT>(), {t}, REF(data::Sysfunc_datepart_hour_DATETIME, INT, TIME)},
      {537, Fresh<INT>(), {t}, REF(data::Sysfunc_datepart_minute_DATETIME, INT, TIME)},
      {538, Fresh<INT>(), {t}, REF(data::Sysfunc_datepart_second_DATETIME, INT, TIME)},
      {539, Fresh<INT>(), {t}, REF(data::Sysfunc_datepart_millisecond_DATETIME, INT, TIME)},
      {540, Fresh<INT>(), {t}, REF(data::Sysfunc_datepart_microsecond_DATETIME, INT, TIME)},
      {541, Fresh<INT>(), {t}, REF(data::Sysfunc_datepart_nanosecond_DATETIME, INT, TIME)},
      {542, vc, {t}, REF(data::Sysfunc_datename_hour_DATETIME, VARCHAR, TIME)},
      {543, vc, {t}, REF(data::Sysfunc_datename_minute_DATETIME, VARCHAR, TIME)},
      {544, vc, {t}, REF(data::Sysfunc_datename_second_DATETIME, VARCHAR, TIME)},
      {545, vc, {t}, REF(data::Sysfunc_datename_millisecond_DATETIME, VARCHAR, TIME)},
      {546, vc, {t}, REF(data::Sysfunc_datename_microsecond_DATETIME, VARCHAR, TIME)},
      {547, vc, {t}, REF(data::Sysfunc_datename_nanosecond_DATETIME, VARCHAR, TIME)},
      {548, vc, {t, {Str_of("HH:mm:ss.fff"), Str_of("T"), Null_of<VARCHAR>(uint16_t{5}, false)}, Langs()},
       REF(data::Sysfunc_format_DATETIME, VARCHAR, TIME, VARCHAR, SYSLANGUAGE)},
      {549, vc, {t, {Int_of<INT>(0), Int_of<INT>(108), Int_of<INT>(121), Int_of<INT>(1), Null_of<INT>()}, Langs()},
       REF(data::Sysfunc_convert_TIME_to_VARCHAR, VARCHAR, TIME, INT, SYSLANGUAGE)},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  // The count is dropped here; mismatches are reported inside Run_diff_row, not through its return
  // value.
  for (const Diff_row& row : rows) Run_diff_row(row);
}

// DATETIME has both the calendar units of DATE and the clock units of TIME, so this block is the
// longest. Only the week, weekday and month name rows, with FORMAT and CONVERT, take a language;
// the other parts do not depend on one.
TEST(Date_edges, datetime_block_against_the_routines) {
  const auto dt = Datetimes();
  const auto n = Counts();
  const auto l = Langs();
  // Wider than the 30 used for DATE and TIME, as the texts here can hold a date and a time
  // together.
  const auto vc = Fresh<VARCHAR>(uint16_t{40}, false);
  // Shared maker for the rows whose result is itself a DATETIME.
  const auto R = Fresh<DATETIME>();
  std::vector<Diff_row> rows;
  // Base 559 covers 559 to 566, and base 630 covers 630, 631 and 634.
  Common_rows<DATETIME>(rows, 559, dt, 630, "DATETIME");
  std::vector<Diff_row> more = {
      {556, R, {Dates(), Times()}, REF(data::Add_date_time_DATETIME, DATETIME, DATE, TIME)},
      // DATETIME + n and - n hand the count over first.
      {557, R, {dt, n},
       [](const std::vector<quarn::IDataslot*>& v) {
         // REF would pass v[1] before v[2], but the routine wants the count before the date, so
         // the call is written out. The casts are unchecked: mixing up the indexes would compile
         // and read an INT slot as a DATETIME.
         data::Sysfunc_dateadd_day_DATETIME(static_cast<DATETIME*>(v[0]), static_cast<INT*>(v[2]),
                                            static_cast<DATETIME*>(v[1]));
       }},
      {558, R, {dt, n},
       [](const std::vector<quarn::IDataslot*>& v) {
         // Subtraction has its own routine and cannot be replaced by the add routine with a
         // negated count: Counts() holds -2147483648, whose negation does not fit an INT.
         data::Sysfunc_datetime_subtract_day_DATETIME(static_cast<DATETIME*>(v[0]), static_cast<INT*>(v[2]),
                                                      static_cast<DATETIME*>(v[1]));
       }},
      {571, Fresh<DATE>(), {dt}, REF(data::Cast_DATETIME_to_DATE, DATE, DATETIME)},
      {572, Fresh<TIME>(), {dt}, REF(data::Cast_DATETIME_to_TIME, TIME, DATETIME)},
      {573, R, {dt}, Copy_rule<DATETIME, DATETIME>()},
      {574, R, {n, dt}, REF(data::Sysfunc_dateadd_year_DATETIME, DATETIME, INT, DATETIME)},
      {575, R, {n, dt}, REF(data::Sysfunc_dateadd_quarter_DATETIME, DATETIME, INT, DATETIME)},
      {576, R, {n, dt}, REF(data::Sysfunc_dateadd_month_DATETIME, DATETIME, INT, DATETIME)},
      {577, R, {n, dt}, REF(data::Sysfunc_dateadd_day_DATETIME, DATETIME, INT, DATETIME)},
      {578, R, {n, dt}, REF(data::Sysfunc_dateadd_week_DATETIME, DATETIME, INT, DATETIME)},
      {579, R, {n, dt}, REF(data::Sysfunc_dateadd_hour_DATETIME, DATETIME, INT, DATETIME)},
      {580, R, {n, dt}, REF(data::Sysfunc_dateadd_minute_DATETIME, DATETIME, INT, DATETIME)},
      {581, R, {n, dt}, REF(data::Sysfunc_dateadd_second_DATETIME, DATETIME, INT, DATETIME)},
      {582, R, {n, dt}, REF(data::Sysfunc_dateadd_millisecond_DATETIME, DATETIME, INT, DATETIME)},
      {583, R, {n, dt}, REF(data::Sysfunc_dateadd_microsecond_DATETIME, DATETIME, INT, DATETIME)},
      {584, R, {n, dt}, REF(data::Sysfunc_dateadd_nanosecond_DATETIME, DATETIME, INT, DATETIME)},
      {585, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_year_DATETIME, INT, DATETIME, DATETIME)},
      {586, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_quarter_DATETIME, INT, DATETIME, DATETIME)},
      {587, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_month_DATETIME, INT, DATETIME, DATETIME)},
      {588, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_day_DATETIME, INT, DATETIME, DATETIME)},
      {589, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_week_DATETIME, INT, DATETIME, DATETIME)},
      {590, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_hour_DATETIME, INT, DATETIME, DATETIME)},
      {591, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_minute_DATETIME, INT, DATETIME, DATETIME)},
      {592, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_second_DATETIME, INT, DATETIME, DATETIME)},
      {593, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_millisecond_DATETIME, INT, DATETIME, DATETIME)},
      {594, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_microsecond_DATETIME, INT, DATETIME, DATETIME)},
      {595, Fresh<INT>(), {dt, dt}, REF(data::Sysfunc_datediff_nanosecond_DATETIME, INT, DATETIME, DATETIME)},
      {596, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_year_DATETIME, INT, DATETIME)},
      {597, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_quarter_DATETIME, INT, DATETIME)},
      {598, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_month_DATETIME, INT, DATETIME)},
      {599, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_dayofyear_DATETIME, INT, DATETIME)},
      {600, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_day_DATETIME, INT, DATETIME)},
      {601, Fresh<INT>(), {dt, l}, REF(data::Sysfunc_datepart_week_DATETIME, INT, DATETIME, SYSLANGUAGE)},
      {602, Fresh<INT>(), {dt, l}, REF(data::Sysfunc_datepart_weekday_DATETIME, INT, DATETIME, SYSLANGUAGE)},
      {603, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_hour_DATETIME, INT, DATETIME)},
      {604, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_minute_DATETIME, INT, DATETIME)},
      {605, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_second_DATETIME, INT, DATETIME)},
      {606, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_millisecond_DATETIME, INT, DATETIME)},
      {607, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_microsecond_DATETIME, INT, DATETIME)},
      {608, Fresh<INT>(), {dt}, REF(data::Sysfunc_datepart_nanosecond_DATETIME, INT, DATETIME)},
      {609, vc, {dt}, REF(data::Sysfunc_datename_year_DATETIME, VARCHAR, DATETIME)},
      {610, vc, {dt}, REF(data::Sysfunc_datename_quarter_DATETIME, VARCHAR, DATETIME)},
      {611, vc, {dt, l}, REF(data::Sysfunc_datename_month_DATETIME, VARCHAR, DATETIME, SYSLANGUAGE)},
      {612, vc, {dt}, REF(data::Sysfunc_datename_dayofyear_DATETIME, VARCHAR, DATETIME)},
      {613, vc, {dt}, REF(data::Sysfunc_datename_day_DATETIME, VARCHAR, DATETIME)},
      {614, vc, {dt, l}, REF(data::Sysfunc_datename_week_DATETIME, VARCHAR, DATETIME, SYSLANGUAGE)},
      {615, vc, {dt, l}, REF(data::Sysfunc_datename_weekday_DATETIME, VARCHAR, DATETIME, SYSLANGUAGE)},
      {616, vc, {dt}, REF(data::Sysfunc_datename_hour_DATETIME, VARCHAR, DATETIME)},
      {617, vc, {dt}, REF(data::Sysfunc_datename_minute_DATETIME, VARCHAR, DATETIME)},
      {618, vc, {dt}, REF(data::Sysfunc_datename_second_DATETIME, VARCHAR, DATETIME)},
      {619, vc, {dt}, REF(data::Sysfunc_datename_millisecond_DATETIME, VARCHAR, DATETIME)},
      {620, vc, {dt}, REF(data::Sysfunc_datename_microsecond_DATETIME, VARCHAR, DATETIME)},
      {621, vc, {dt}, REF(data::Sysfunc_datename_nanosecond_DATETIME, VARCHAR, DATETIME)},
      {622, R, {dt, n}, REF(data::Sysfunc_eomonth_DATETIME, DATETIME, DATETIME, INT)},
      {623, R, {dt, n}, REF(data::Sysfunc_bomonth_DATETIME, DATETIME, DATETIME, INT)},
      {624, vc, {dt, {Str_of("yyyy-MM-dd HH:mm:ss.fffffff"), Str_of("F"), Null_of<VARCHAR>(uint16_t{5}, false)}, l},
       REF(data::Sysfunc_format_DATETIME, VARCHAR, DATETIME, VARCHAR, SYSLANGUAGE)},
      {625, vc, {dt, {Int_of<INT>(0), Int_of<INT>(113), Int_of<INT>(121), Int_of<INT>(126), Int_of<INT>(15), Null_of<INT>()}, l},
       REF(data::Sysfunc_convert_DATETIME_to_VARCHAR, VARCHAR, DATETIME, INT, SYSLANGUAGE)},
      {629, R, {dt}, REF(data::Sysfunc_utc_to_local_DATETIME, DATETIME, DATETIME)},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  for (const Diff_row& row : rows) Run_diff_row(row);
}

// Covers the codes with a variable number of operands, which a Diff_row with its fixed operand
// lists does not describe: IN, CHOOSE, COALESCE, CASE and the FROMPARTS functions on TIME and
// DATETIME.
TEST(Date_edges, lists_case_and_fromparts) {
  // The first code of each group for one type. NOT IN is in + 1 and COALESCE is choose + 1, so
  // only the first of each pair is stored.
  struct Fam {
    int in, choose, cse;
  };
  // Builds the lists to try: the empty one, all candidates, the same reversed, and each candidate
  // alone. Eight dates give 3 + 8 = 11 lists. Reversing puts the error and the NULL in front,
  // which matters where the first fitting element decides, as in COALESCE.
  auto lists = [](std::vector<Make_fn> e) {
    std::vector<std::vector<Make_fn>> out = {{}, e, std::vector<Make_fn>(e.rbegin(), e.rend())};
    for (auto& x : e) out.push_back({x});
    return out;
  };
  // The unnamed T* parameter carries no value; it only lets the compiler deduce T, which is why
  // the calls below pass a cast nullptr. The routines come in as separate parameters because each
  // type has its own set.
  auto family = [&]<class T>(T*, Fam f, std::vector<Make_fn> e, auto in_fn, auto not_in_fn, auto choose_fn,
                             auto coalesce_fn, auto case_fn) {
    for (auto& l : lists(e)) {
      for (auto& v : e) {
        // Each candidate is looked up in each list, so NULL and errored probes meet the empty list
        // too. In the reference, p holds the fixed operands, here just the probe, and s is the
        // list.
        Check_list_code<T, BOOLEAN>(f.in, Fresh<BOOLEAN>(), {v}, l,
                                    [&](BOOLEAN* r, auto& p, auto s) { in_fn(r, static_cast<const T*>(p[0]), s); });
        Check_list_code<T, BOOLEAN>(f.in + 1, Fresh<BOOLEAN>(), {v}, l, [&](BOOLEAN* r, auto& p, auto s) {
          not_in_fn(r, static_cast<const T*>(p[0]), s);
        });
      }
      // The index is the fixed operand and is an INT for every family, while the list elements are
      // T. For DATE this makes 8 indexes times 11 lists, 88 checks.
      for (auto& i : Counts())
        Check_list_code<T, T>(f.choose, Fresh<T>(), {i}, l,
                              [&](T* r, auto& p, auto s) { choose_fn(r, static_cast<const INT*>(p[0]), s); });
      // COALESCE has no fixed operand, so the braces are empty and the reference ignores p.
      Check_list_code<T, T>(f.choose + 1, Fresh<T>(), {}, l, [&](T* r, auto&, auto s) { coalesce_fn(r, s); });
    }
    // CASE stands outside the list loop because Check_case takes the plain candidates and does not
    // use these lists.
    Check_case<T>(f.cse, Fresh<T>(), e, case_fn);
  };
  // The three numbers are the codes for IN, CHOOSE and CASE. They fit the bases in the DATE test:
  // 459 + 8 = 467, 505 + 2 = 507, 459 + 10 = 469. TIME and DATETIME keep the same distances from
  // their own bases.
  family((DATE*)nullptr, Fam{467, 507, 469}, Dates(), &data::In_list_DATE, &data::Not_in_list_DATE,
         &data::Sysfunc_choose_DATE, &data::Sysfunc_coalesce_DATE, &data::Case_DATE);
  family((TIME*)nullptr, Fam{518, 553, 520}, Times(), &data::In_list_TIME, &data::Not_in_list_TIME,
         &data::Sysfunc_choose_TIME, &data::Sysfunc_coalesce_TIME, &data::Case_TIME);
  family((DATETIME*)nullptr, Fam{567, 632, 569}, Datetimes(), &data::In_list_DATETIME, &data::Not_in_list_DATETIME,
         &data::Sysfunc_choose_DATETIME, &data::Sysfunc_coalesce_DATETIME, &data::Case_DATETIME);

  // FROMPARTS: the list's first elements, in list order; extra ones unused.
  const std::vector<std::vector<int64_t>> parts = {
      {23, 59, 59, 9999999, 7, 1, 2, 3},   {24, 0, 0, 0, 0, 0, 0, 0},   {1, 12, 31, 23, 59, 59, 999, 3},
      {9999, 12, 31, 23, 59, 59, 999, 9}, {2020, 2, 30, 0, 0, 0, 0, 0}, {2023, 1, 1, 12, 0, 0, 5, 1}};
  // The same eight numbers go to all three codes, so a row can be good for one and bad for
  // another: 24 in front is an hour past the day for a TIME, but a year, followed by month 0, for
  // the two DATETIME codes.
  for (auto& p : parts) {
    // -1 matches no position and leaves the list free of NULLs; 0 to 7 then put a NULL at one
    // place at a time. Six rows with nine variants each give 54 lists per code.
    for (int null_at = -1; null_at < 8; null_at++) {
      std::vector<Make_fn> e;
      for (int i = 0; i < 8; i++) e.push_back(i == null_at ? Null_of<INT>() : Int_of<INT>(p[i]));
      // Only s[0] to s[4] are used, so a NULL at position 5, 6 or 7 must not turn the TIME into
      // NULL.
      Check_list_code<INT, TIME>(550, Fresh<TIME>(), {}, e, [](TIME* r, auto&, auto s) {
        data::Sysfunc_timefromparts_TIME(r, s[0], s[1], s[2], s[3], s[4]);
      });
      // Seven elements are used here, so only a NULL at position 7 goes unnoticed.
      Check_list_code<INT, DATETIME>(626, Fresh<DATETIME>(), {}, e, [](DATETIME* r, auto&, auto s) {
        data::Sysfunc_datetimefromparts_DATETIME(r, s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
      });
      // This one uses all eight, so there is no position where a NULL falls on an unused element.
      Check_list_code<INT, DATETIME>(627, Fresh<DATETIME>(), {}, e, [](DATETIME* r, auto&, auto s) {
        data::Sysfunc_datetime2fromparts_DATETIME(r, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
      });
    }
  }
}

// ---- what the blocks promise ----

class Date_promises : public ::testing::TestWithParam<Promise> {};

// The tests above compare an instruction with the routine behind it, so an error in the routine
// itself would show on both sides and pass. A promise instead spells out the expected text, such
// as "DATE: 2021-02-28" or "error 1109", and fails when the routine's behaviour changes. Its
// fields are the code, the result maker, the operand makers and that text.
TEST_P(Date_promises, hold) {
  Check_promise(GetParam(), 3, 8);
}

// Shorthand for the table below. It returns a maker, not a slot, so the value can be wrapped in
// Errored before it is built.
const auto D = [](int64_t y, int64_t m, int64_t d) { return Date_of<DATE>(y, m, d); };
// The time of day defaults to midnight, so DT(2000, 1, 1) is the start of that day. The last
// argument counts nanoseconds: 997000000 stands for .997 of a second.
const auto DT = [](int64_t y, int64_t m, int64_t d, int64_t hh = 0, int64_t mi = 0, int64_t ss = 0,
                   int32_t ns = 0) { return Date_of<DATETIME>(y, m, d, hh, mi, ss, ns); };

// The DATEDIFF rows sit on both sides of the INT limit, 2147483647. From 0001-01-01 to 9999-12-31
// there are 3652058 days, which fit, but times 86400 that is 315537811200 seconds, hence error
// 1111. In nanoseconds one second is 1000000000 and fits, while three seconds are 3000000000 and
// do not. The week rows turn on 2023-01-02 being a Monday: with weeks starting on Sunday it is
// still in week 1, with weeks starting on Monday it opens week 2.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Date_promises,
    ::testing::Values(
        Promise{565, Fresh<BOOLEAN>(), {Errored(DT(2000, 1, 1))}, "error 1052"},
        Promise{465, Fresh<BOOLEAN>(), {Null_of<DATE>()}, "BOOLEAN: true"},
        Promise{517, Fresh<BOOLEAN>(), {Null_of<TIME>()}, "BOOLEAN: false"},
        Promise{505, Fresh<DATE>(), {Null_of<DATE>(), Errored(D(2000, 1, 1))}, "error 1052"},
        Promise{505, Fresh<DATE>(), {Null_of<DATE>(), D(2000, 1, 2)}, "DATE: 2000-01-02"},
        Promise{630, Fresh<DATETIME>(), {Errored(DT(2000, 1, 1)), DT(2001, 1, 1)}, "error 1052"},
        Promise{506, Fresh<DATE>(), {Null_of<BOOLEAN>(), D(2000, 1, 1), D(2000, 1, 2)}, "DATE: 2000-01-02"},
        Promise{631, Fresh<DATETIME>(), {Errored(Bool_of(true)), DT(2000, 1, 1), DT(2000, 1, 2)}, "error 1052"},
        Promise{509, Fresh<VARCHAR>(uint16_t{1}, false), {Null_of<DATE>()}, "VARCHAR: 'DATE'"},
        Promise{634, Fresh<VARCHAR>(uint16_t{1}, false), {Null_of<DATETIME>()}, "VARCHAR: 'DATETIME'"},
        Promise{472, Fresh<DATETIME>(), {Null_of<DATE>()}, "DATETIME: null"},
        Promise{523, Fresh<DATETIME>(), {Date_of<TIME>(1900, 1, 1, 13, 14, 15)}, "DATETIME: 1900-01-01 13:14:15"},
        // DATETIME + 1 and - 1: whole days; beyond 9999 or before year 1, 1109.
        Promise{557, Fresh<DATETIME>(), {DT(2020, 2, 28, 10, 0, 0), Int_of<INT>(1)}, "DATETIME: 2020-02-29 10:00:00"},
        Promise{558, Fresh<DATETIME>(), {DT(2020, 3, 1, 10, 0, 0), Int_of<INT>(1)}, "DATETIME: 2020-02-29 10:00:00"},
        Promise{557, Fresh<DATETIME>(), {DT(9999, 12, 31, 23, 0, 0), Int_of<INT>(1)}, "error 1109"},
        Promise{558, Fresh<DATETIME>(), {DT(1, 1, 1), Int_of<INT>(1)}, "error 1109"},
        Promise{476, Fresh<DATE>(), {Int_of<INT>(-1), D(1, 1, 1)}, "error 1109"},
        Promise{476, Fresh<DATE>(), {Int_of<INT>(1), D(9999, 12, 30)}, "DATE: 9999-12-31"},
        Promise{473, Fresh<DATE>(), {Int_of<INT>(1), D(2020, 2, 29)}, "DATE: 2021-02-28"},
        // DATEDIFF(hour) of two dates: 24 a day; end minus start.
        Promise{483, Fresh<INT>(), {D(2020, 1, 1), D(2020, 1, 3)}, "INT: 48"},
        Promise{481, Fresh<INT>(), {D(2020, 1, 3), D(2020, 1, 1)}, "INT: -2"},
        Promise{481, Fresh<INT>(), {D(1, 1, 1), D(9999, 12, 31)}, "INT: 3652058"},
        Promise{592, Fresh<INT>(), {DT(1, 1, 1), DT(9999, 12, 31)}, "error 1111"},
        Promise{535, Fresh<INT>(), {Date_of<TIME>(1900, 1, 1), Date_of<TIME>(1900, 1, 1, 0, 0, 3)}, "error 1111"},
        Promise{535, Fresh<INT>(), {Date_of<TIME>(1900, 1, 1), Date_of<TIME>(1900, 1, 1, 0, 0, 1)}, "INT: 1000000000"},
        // A TIME wraps around midnight.
        Promise{524, Fresh<TIME>(), {Int_of<INT>(1), Date_of<TIME>(1900, 1, 1, 23, 30, 0)}, "TIME: 00:30:00"},
        Promise{529, Fresh<TIME>(), {Int_of<INT>(-1), Date_of<TIME>(1900, 1, 1)}, "TIME: 23:59:59.999999999"},
        // Weeks follow the session's first day of week; names its language.
        Promise{492, Fresh<INT>(), {D(2023, 1, 1), Lang_of("us_english")}, "INT: 1"},
        Promise{492, Fresh<INT>(), {D(2023, 1, 1), Lang_of("deutsch")}, "INT: 7"},
        Promise{491, Fresh<INT>(), {D(2023, 1, 2), Lang_of("us_english")}, "INT: 1"},
        Promise{491, Fresh<INT>(), {D(2023, 1, 2), Lang_of("deutsch")}, "INT: 2"},
        Promise{482, Fresh<INT>(), {D(2023, 1, 1), D(2023, 1, 8)}, "INT: 1"},
        Promise{495, Fresh<VARCHAR>(uint16_t{30}, false), {D(2023, 3, 1), Lang_of("deutsch")}, "VARCHAR: 'M\xc3\xa4rz'"},
        // Names are written whatever the result's declared length.
        Promise{611, Fresh<VARCHAR>(uint16_t{1}, false), {DT(2023, 9, 1), Lang_of("us_english")}, "VARCHAR: 'September'"},
        Promise{615, Fresh<VARCHAR>(uint16_t{1}, false), {DT(2023, 1, 4), Lang_of("us_english")}, "VARCHAR: 'Wednesday'"},
        Promise{609, Fresh<VARCHAR>(uint16_t{1}, false), {DT(9999, 1, 1)}, "VARCHAR: '9999'"},
        Promise{500, Fresh<DATE>(), {D(2024, 1, 31), Int_of<INT>(1)}, "DATE: 2024-02-29"},
        Promise{623, Fresh<DATETIME>(), {DT(2023, 5, 17, 8, 0, 0), Int_of<INT>(0)}, "DATETIME: 2023-05-01 00:00:00"},
        Promise{622, Fresh<DATETIME>(), {DT(9999, 12, 1), Int_of<INT>(1)}, "error 1109"},
        Promise{504, Fresh<DATE>(), {Int_of<INT>(2023), Int_of<INT>(2), Int_of<INT>(29)}, "error 1104"},
        // CONVERT style 121 is what a cast to text gives.
        Promise{503, Fresh<VARCHAR>(uint16_t{30}, false), {D(1, 1, 1), Int_of<INT>(121), Lang_of("us_english")},
                "VARCHAR: '0001-01-01'"},
        Promise{625, Fresh<VARCHAR>(uint16_t{30}, false),
                {DT(9999, 12, 31, 23, 59, 59, 997000000), Int_of<INT>(121), Lang_of("us_english")},
                "VARCHAR: '9999-12-31 23:59:59.997'"},
        Promise{625, Fresh<VARCHAR>(uint16_t{30}, false), {DT(2020, 1, 1), Int_of<INT>(99), Lang_of("us_english")},
                "error 1112"},
        Promise{571, Fresh<DATE>(), {DT(2020, 2, 29, 23, 59, 59, 999999999)}, "DATE: 2020-02-29"},
        Promise{572, Fresh<TIME>(), {DT(2020, 2, 29, 23, 59, 59, 5)}, "TIME: 23:59:59.000000005"}));

// The clock gives no fixed value to compare with, so this code has neither a row nor a promise;
// the result is checked against a time window.
TEST(Date_edges, getutcdate_reads_the_clock) {
  Slots s;
  auto* r = s.Make<DATETIME>();
  // Starting from NULL makes the check below meaningful: a block that left the slot alone would
  // fail at Has_value.
  r->Set_NULL_state();
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(1, 1, 628, {r}));
  quarn::Context ctx;
  ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  ASSERT_TRUE(r->Has_value());
  // The clock is read after the block has run, so the block's time cannot be the later one as long
  // as the clock is not set back in between. Reading it first would turn the upper bound around.
  auto [now, err] = mdat::Get_time_UTC();
  ASSERT_EQ(err, nullptr);
  // Whole seconds are compared, so a result from the same second passes whatever its nanoseconds.
  EXPECT_LE(r->data_val.seconds, now.seconds);
  // A minute of slack lets a slow or paused run pass, yet a result in local time of a zone an hour
  // or more behind UTC would still fail here; one ahead of UTC fails the upper bound.
  EXPECT_GE(r->data_val.seconds, now.seconds - 60);
}

}  // namespace

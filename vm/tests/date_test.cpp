// Date and time instructions: operand orders that differ from the SQL
// text, the FROMPARTS lists, the DATE and TIME members of DATETIME
// routines, inline copies, FORMAT.
#include <gtest/gtest.h>

#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;

// Each test makes its operands as slots in s, hands a list of instructions to Run, then reads the
// results through the slot pointers it kept. The first operand receives the result, so a later
// instruction in the same list can use an earlier one's output.
class Dates : public ::testing::Test {
 protected:
  Slots s;
  quarn::Context ctx;

  template <class T>
  T* At(int64_t seconds, int32_t nanos = 0) {
    T* d = s.Make<T>();
    d->Set_value_state();
    d->data_val = mdat::MyDatetime{seconds, nanos};
    return d;
  }
  // The assert leaves only this helper when the block returns an error, so the calling test still
  // goes on to its own expectations. An error stored in a result slot does not show up here; a
  // test has to look at data_error itself.
  void Run(std::vector<Instr3ac> code) {
    Basicblock bb;
    bb.Bb_instr3ac_list = std::move(code);
    ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  }
};

constexpr int64_t DAY = 86400;

TEST_F(Dates, datetime_plus_and_minus_days_take_the_count_second) {
  // The extra 5 seconds put the value off midnight, so the expectations also show that the time of
  // day survives the shift.
  auto* d = At<data::DATETIME>(mdat::TIME_1900_01_01.seconds + 10 * DAY + 5);
  auto* plus = s.Make<data::DATETIME>();
  auto* minus = s.Make<data::DATETIME>();
  Run({I(vm::INSTR_DATETIME_ADD_DAYS, {plus, d, s.Int<data::INT>(3)}),
       I(vm::INSTR_DATETIME_SUBTRACT_DAYS, {minus, d, s.Int<data::INT>(3)})});
  EXPECT_EQ(plus->data_val.seconds, d->data_val.seconds + 3 * DAY);
  EXPECT_EQ(minus->data_val.seconds, d->data_val.seconds - 3 * DAY);
}

TEST_F(Dates, date_members_compare_and_add) {
  auto* a = At<data::DATE>(mdat::TIME_1900_01_01.seconds);
  auto* b = At<data::DATE>(mdat::TIME_1900_01_01.seconds + DAY);
  auto* lt = s.Make<data::BOOLEAN>();
  auto* next_month = s.Make<data::DATE>();
  auto* diff = s.Make<data::INT>();
  auto* as_dt = s.Make<data::DATETIME>();
  auto* ty = s.Make<data::VARCHAR>(uint16_t{1}, false);
  // DATEADD takes the count before the date. One month after 1900-01-01 is 1900-02-01, which
  // DATEDIFF then reports as 31 days, so it has to run after DATEADD.
  Run({I(vm::INSTR_DATE_COMP_LESS, {lt, a, b}),
       I(vm::INSTR_DATE_DATEADD_MONTH, {next_month, s.Int<data::INT>(1), a}),
       I(vm::INSTR_DATE_DATEDIFF_DAY, {diff, a, next_month}), I(vm::INSTR_DATE_CAST_TO_DATETIME, {as_dt, b}),
       I(vm::INSTR_TIME_TYPEOF, {ty, s.Make<data::TIME>()})});
  EXPECT_TRUE(lt->Has_value() && lt->data_val);
  EXPECT_EQ(diff->data_val, 31);
  EXPECT_EQ(as_dt->data_val, b->data_val);
  // Four characters come back through a VARCHAR(1) slot: TYPEOF does not hold its text to the
  // declared length.
  EXPECT_EQ(ty->data_val, "TIME");
}

TEST_F(Dates, fromparts_lists_and_datetime_parts) {
  auto* t = s.Make<data::TIME>();
  auto* dt = s.Make<data::DATETIME>();
  auto* date_only = s.Make<data::DATE>();
  auto* hour = s.Make<data::INT>();
  // Hour, minute, second, fraction, precision: a fraction of 5 at precision 1 is five tenths,
  // hence the .5 expected below.
  quarn::Row tparts{s.Int<data::INT>(10), s.Int<data::INT>(30), s.Int<data::INT>(5), s.Int<data::INT>(5),
                    s.Int<data::INT>(1)};
  quarn::Row dtparts{s.Int<data::INT>(2020), s.Int<data::INT>(1), s.Int<data::INT>(5), s.Int<data::INT>(15),
                     s.Int<data::INT>(7),    s.Int<data::INT>(9), s.Int<data::INT>(123)};
  Run({I(vm::INSTR_TIME_TIMEFROMPARTS, {t, quarn::Op_value(tparts)}),
       I(vm::INSTR_DATETIME_DATETIMEFROMPARTS, {dt, quarn::Op_value(dtparts)}),
       I(vm::INSTR_DATETIME_CAST_TO_DATE, {date_only, dt}), I(vm::INSTR_TIME_DATEPART_HOUR, {hour, t})});
  EXPECT_EQ(t->data_val.String(), "1900-01-01 10:30:05.5");
  EXPECT_EQ(dt->data_val.String(), "2020-01-05 15:07:09.123");
  EXPECT_EQ(date_only->data_val.String(), "2020-01-05 00:00:00");
  EXPECT_EQ(hour->data_val, 10);
}

TEST_F(Dates, format_of_a_time_uses_its_1900_date) {
  auto [lang, lerr] = data::New_VARIABLE_SYSLANGUAGE_value("us_english");
  ASSERT_EQ(lerr, nullptr);
  auto* pat = s.Make<data::VARCHAR>(uint16_t{20}, false);
  pat->Set_value_state();
  pat->data_val = "yyyy HH:mm";
  auto* r = s.Make<data::VARCHAR>(uint16_t{8000}, false);
  // The formatted text has ten characters and cannot fit in four. The overflow belongs to this
  // slot alone; the block itself still succeeds.
  auto* small = s.Make<data::VARCHAR>(uint16_t{4}, false);
  auto* t = At<data::TIME>(mdat::TIME_1900_01_01.seconds + 3600 * 13 + 60 * 4);
  Run({I(vm::INSTR_TIME_FORMAT, {r, t, pat, lang.get()}), I(vm::INSTR_TIME_FORMAT, {small, t, pat, lang.get()})});
  EXPECT_EQ(r->data_val, "1900 13:04");
  ASSERT_NE(small->data_error, nullptr);
  EXPECT_EQ(small->data_error->Message_id, quarn::ERROR_SQLDATA_DATETIME_FORMAT_OVERFLOW);
}

TEST(Dates_death, a_short_fromparts_list_stops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Slots s;
  quarn::Context ctx;
  // One part, where the full list above has five.
  quarn::Row parts{s.Int<data::INT>(1)};
  Basicblock bb;
  bb.Bb_instr3ac_list = {I(vm::INSTR_TIME_TIMEFROMPARTS, {s.Make<data::TIME>(), quarn::Op_value(parts)})};
  EXPECT_DEATH(vm::Execute_basicblock(ctx, bb), "TIMEFROMPARTS");
}

}  // namespace

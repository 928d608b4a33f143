// Date and time function typing: the three families and their date parts,
// the language operand, the constructors and clocks, the errors, and
// values computed by the machine.
#include "sysfunc_test_util.h"

namespace {

using namespace deco_test;

// The text of 1166 for a function, a date part and a family.
#define UNSUPPORTED(f, part, type) \
  "Syntax error. Function \"" f "\": specifier \"" part "\" is not supported for type \"" type "\"."

// The operand's datatype picks the family, DATE, TIME or DATETIME, and the date part picks the
// code inside it. DATEPART on a DATE runs from 486 for year to 492 for weekday. Text and numbers
// are taken as DATETIME, so DATEPART(dayofyear, 5) gets 599, three above year at 596.
TEST(DateFunctionTyping, TypesCodesAndErrors) {
  // Parts that mean the same step share a code: on a DATE, DATEADD uses 476 for day, dayofyear and
  // weekday. DATEDIFF of a DATE and a TIME takes the DATETIME code, 588 for day. Messages name a
  // part in its long form, so dw is reported as weekday. The date part is not counted as an
  // argument, which is why DATEPART must have 1 and DATEADD 2.
  const Typing_case cases[] = {
      {"DATEPART(year, @d)", "INT", 486},
      {"DATEPART(yy, @d)", "INT", 486},
      {"DATEPART(q, @d)", "INT", 487},
      {"DATEPART(month, @d)", "INT", 488},
      {"DATEPART(dy, @d)", "INT", 489},
      {"DATEPART(day, @d)", "INT", 490},
      {"DATEPART(week, @d)", "INT", 491},
      {"DATEPART(weekday, @d)", "INT", 492},
      {"DATEPART(hour, @tm)", "INT", 536},
      {"DATEPART(nanosecond, @tm)", "INT", 541},
      {"DATEPART(year, @dt)", "INT", 596},
      {"DATEPART(hour, '2020-01-01')", "INT", 603},
      {"DATEPART(dayofyear, 5)", "INT", 599},
      {"DATEPART(ns, c_dt)", "INT", 608},
      {"DATENAME(year, @d)", "VARCHAR(60)", 493},
      {"DATENAME(month, @d)", "VARCHAR(60)", 495},
      {"DATENAME(weekday, @d)", "VARCHAR(60)", 499},
      {"DATENAME(minute, @tm)", "VARCHAR(60)", 543},
      {"DATENAME(month, @dt)", "VARCHAR(60)", 611},
      {"DATENAME(mcs, @dt)", "VARCHAR(60)", 620},
      {"DATEDIFF(year, @d, @d)", "INT", 478},
      {"DATEDIFF(dayofyear, @d, @d)", "INT", 481},
      {"DATEDIFF(day, @d, @d)", "INT", 481},
      {"DATEDIFF(hour, @d, @d)", "INT", 483},
      {"DATEDIFF(second, @d, @d)", "INT", 485},
      {"DATEDIFF(hour, @tm, @tm)", "INT", 530},
      {"DATEDIFF(nanosecond, @tm, @tm)", "INT", 535},
      {"DATEDIFF(day, @d, @dt)", "INT", 588},
      {"DATEDIFF(day, @d, @tm)", "INT", 588},
      {"DATEDIFF(week, @dt, '2020-01-01')", "INT", 589},
      {"DATEDIFF(millisecond, @dt, @dt)", "INT", 593},
      {"DATEADD(day, 1, @d)", "DATE", 476},
      {"DATEADD(dayofyear, 1, @d)", "DATE", 476},
      {"DATEADD(weekday, 1, @d)", "DATE", 476},
      {"DATEADD(week, 1, @d)", "DATE", 477},
      {"DATEADD(year, @t, @d)", "DATE", 473},
      {"DATEADD(minute, 5, @tm)", "TIME", 525},
      {"DATEADD(ns, 5, @tm)", "TIME", 529},
      {"DATEADD(hour, 1, '10:00')", "DATETIME", 579},
      {"DATEADD(weekday, 1, @dt)", "DATETIME", 577},
      {"DATEADD(month, '3', @dt)", "DATETIME", 576},
      {"DATEADD(ms, 1, @dt)", "DATETIME", 582},
      {"EOMONTH(@d)", "DATE", 500},
      {"EOMONTH(@d, 1)", "DATE", 500},
      {"EOMONTH(@tm)", "DATETIME", 622},
      {"EOMONTH('2020-01-15')", "DATETIME", 622},
      {"BOMONTH(@dt)", "DATETIME", 623},
      {"BOMONTH(@d, '2')", "DATE", 501},
      {"DATEFROMPARTS(2020, 1, 1)", "DATE", 504},
      {"DATEFROMPARTS('2020', @t, @bi)", "DATE", 504},
      {"TIMEFROMPARTS(10, 20, 30, 0, 0)", "TIME", 550},
      {"DATETIMEFROMPARTS(2020, 1, 2, 3, 4, 5, 6)", "DATETIME", 626},
      {"DATETIME2FROMPARTS(2020, 1, 2, 3, 4, 5, 6, 7)", "DATETIME", 627},
      {"GETDATE()", "DATETIME", 629},
      {"SYSDATETIME()", "DATETIME", 629},
      {"CURRENT_TIMESTAMP", "DATETIME", 629},
      // Date parts a family lacks: checked before any conversion.
      {"DATEPART(hour, @d)", "", 0, UNSUPPORTED("datepart", "hour", "DATE")},
      {"DATEPART(year, @tm)", "", 0, UNSUPPORTED("datepart", "year", "TIME")},
      {"DATEPART(hour, DATEFROMPARTS(2020, 1, 1))", "", 0, UNSUPPORTED("datepart", "hour", "DATE")},
      {"DATEPART(iso_week, @dt)", "", 0, UNSUPPORTED("datepart", "iso_week", "DATETIME")},
      {"DATENAME(weekday, @tm)", "", 0, UNSUPPORTED("datename", "weekday", "TIME")},
      {"DATEDIFF(millisecond, @d, @d)", "", 0, UNSUPPORTED("datediff", "millisecond", "DATE")},
      {"DATEDIFF(weekday, @d, @d)", "", 0, UNSUPPORTED("datediff", "weekday", "DATE")},
      {"DATEDIFF(weekday, @tm, @tm)", "", 0, UNSUPPORTED("datediff", "weekday", "TIME")},
      {"DATEDIFF(dw, @dt, @dt)", "", 0, UNSUPPORTED("datediff", "weekday", "DATETIME")},
      {"DATEDIFF(year, @tm, @tm)", "", 0, UNSUPPORTED("datediff", "year", "TIME")},
      {"DATEADD(hour, 1, @d)", "", 0, UNSUPPORTED("dateadd", "hour", "DATE")},
      {"DATEADD(weekday, 1, @tm)", "", 0, UNSUPPORTED("dateadd", "weekday", "TIME")},
      {"DATEADD(dayofyear, 1, @tm)", "", 0, UNSUPPORTED("dateadd", "dayofyear", "TIME")},
      {"DATEADD(iso_wk, 1, @dt)", "", 0, UNSUPPORTED("dateadd", "iso_week", "DATETIME")},
      // Refused conversions.
      {"DATEPART(year, @f)", "", 0, "Syntax error. Illegal CAST from FLOAT to DATETIME."},
      {"DATEADD(day, 1, @vb)", "", 0, "Syntax error. Illegal CAST from VARBINARY to DATETIME."},
      {"DATEADD(day, @d, @d)", "", 0, "Syntax error. Illegal CAST from DATE to INT."},
      {"TIMEFROMPARTS(@d, 1, 1, 1, 1)", "", 0, "Syntax error. Illegal CAST from DATE to INT."},
      {"EOMONTH(@m)", "", 0, "Syntax error. Illegal CAST from MONEY to DATETIME."},
      // Counts.
      {"DATEPART(year, @d, @d)", "", 0, "Syntax error. Function \"datepart\" must have 1 arguments."},
      {"DATEDIFF(day, @d)", "", 0, "Syntax error. Function \"datediff\" must have 2 arguments."},
      {"DATEADD(day, 1)", "", 0, "Syntax error. Function \"dateadd\" must have 2 arguments."},
      {"EOMONTH()", "", 0, "Syntax error. Function \"eomonth\" must have 1 to 2 arguments."},
      {"BOMONTH(@d, 1, 2)", "", 0, "Syntax error. Function \"bomonth\" must have 1 to 2 arguments."},
      {"DATEFROMPARTS(2020, 1)", "", 0, "Syntax error. Function \"datefromparts\" must have 3 arguments."},
      {"TIMEFROMPARTS(1, 2, 3, 4)", "", 0, "Syntax error. Function \"timefromparts\" must have 5 arguments."},
      {"DATETIMEFROMPARTS(1)", "", 0, "Syntax error. Function \"datetimefromparts\" must have 7 arguments."},
      {"DATETIME2FROMPARTS(1)", "", 0, "Syntax error. Function \"datetime2fromparts\" must have 8 arguments."},
      {"GETDATE(1)", "", 0, "Syntax error. Function \"utc_to_local\" must have 1 arguments."},
      {"SWITCHOFFSET(@dt, 1)", "", 0, "Syntax error. Function \"switchoffset\" is not implemented."},
      {"SYSDATETIMEOFFSET()", "", 0, "Syntax error. Function \"sysdatetimeoffset\" is not implemented."},
  };
  // GETDATE(1) fails under the name utc_to_local because GETDATE is turned into that function,
  // which takes the batch timestamp as its one argument.
  Run_typing_table(cases);
}

// The starred codes read the session language; the others do not.
TEST(DateFunctionTyping, LanguageOperand) {
  struct {
    const char* text;
    // Says whether the call must carry a language operand. Week matters for DATEPART and DATENAME,
    // but not for DATEDIFF or DATEADD, so neither the part nor the function decides alone.
    bool language;
  } cases[] = {
      {"DATEPART(week, @d)", true},     {"DATEPART(weekday, @dt)", true}, {"DATEPART(month, @dt)", false},
      {"DATENAME(month, @d)", true},    {"DATENAME(week, @dt)", true},    {"DATENAME(dw, @dt)", true},
      {"DATENAME(day, @dt)", false},    {"DATENAME(hour, @tm)", false},   {"DATEDIFF(week, @d, @d)", false},
      {"DATEADD(week, 1, @dt)", false}, {"EOMONTH(@d)", false},           {"GETDATE()", false},
  };
  for (auto& c : cases) {
    // A new fixture for each case, because the slot compared below belongs to the decorator that
    // typed the call.
    Sysfunc_fixture f;
    auto [t, err] = f.decorate(c.text, false);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    // Checked in both directions: a language operand where none is needed fails as much as a
    // missing one.
    EXPECT_EQ(t->Prim_syslanguage != nullptr, c.language) << c.text;
    if (c.language) {
      // Compares slot addresses, so the operand has to be the session variable itself and not a
      // copy or a constant with the same value.
      EXPECT_EQ(t->Prim_syslanguage->Prim_dataslot, f.var_slot("_@current_language")) << c.text;
    }
    // No collation operand either, not even for DATENAME, whose result is text.
    EXPECT_EQ(t->Prim_syscollator, nullptr) << c.text;
  }
}

// A date part the parser does not know is its own error (1165); the typing
// never sees the call.
TEST(DateFunctionTyping, UnknownDatePartIsTheParsers) {
  Sysfunc_fixture f;
  ASSERT_EQ(f.d->Attach_batch("DATEPART(hours, @d)"), nullptr);
  // Stops after parsing, with no Wacf_expression call, so the error can come from the parser
  // alone. The part fails on its plural: hour is known, hours is not.
  auto [t, err] = f.d->Eat_expression();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error_short(), "Syntax error. Function \"datepart\": bad specifier \"hours\".");
}

// The clock of id 41 only comes from the parser's refresh of the batch
// timestamp; it is volatile, never folded.
TEST(DateFunctionTyping, UtcClock) {
  Sysfunc_fixture f;
  // Built through the decorator's own factory and not from a text, then typed like any parsed
  // call.
  Token_primary* t = f.d->Create_TOK_PRIM_SYSFUNC_GETUTCDATE();
  ASSERT_EQ(f.d->Wacf_expression(t), nullptr);
  EXPECT_EQ(t->Prim_instruction_code, 628);
  EXPECT_EQ(Type_text(t->Prim_dataslot), "DATETIME");
  // A temporary slot shows that the result is left for the run. A folded call would have a
  // constant's slot instead.
  EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_TMP);
  Expect_runnable(t, "getutcdate");
  f.run(t);
  EXPECT_FALSE(t->Prim_dataslot->NULL_flag());
  // GETDATE() reads the batch's timestamp variable: never a constant.
  auto [g, err] = f.decorate("GETDATE()");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(g->Prim_dataslot->Kind(), quarn::KIND_TMP);
  // Has to stop the test when it fails, because the next line reads the first argument. That
  // argument is the one GETDATE gets without its being written in the text.
  ASSERT_EQ(g->Prim_listexpr.size(), 1u);
  EXPECT_EQ(g->Prim_listexpr[0]->Prim_dataslot, f.var_slot("_@current_timestamp"));
  f.run(g);
  EXPECT_FALSE(g->Prim_dataslot->NULL_flag());
}

// Most dates are built with the FROMPARTS functions, whose integer arguments let the whole call
// fold. The text '2020-01-31' has to be converted with the session's language, so that row is
// computed at run time.
TEST(DateFunctionTyping, RunByTheMachine) {
  struct {
    const char* text;
    const char* value;
    // Also false where the function itself needs the session's language: DATEPART(weekday) and
    // DATENAME(month) stay unfolded on the same constant date for which year folds.
    bool folded;
  } cases[] = {
      {"DATEPART(year, DATEFROMPARTS(2020, 5, 17))", "INT: 2020", true},
      {"DATEPART(quarter, DATETIMEFROMPARTS(2020, 5, 17, 1, 2, 3, 4))", "INT: 2", true},
      {"DATEPART(minute, TIMEFROMPARTS(10, 42, 0, 0, 0))", "INT: 42", true},
      {"DATEPART(weekday, DATEFROMPARTS(2020, 5, 17))", "INT: 1", false},
      {"DATENAME(month, DATEFROMPARTS(2020, 5, 17))", "VARCHAR(60): 'May'", false},
      {"DATENAME(year, DATEFROMPARTS(2020, 5, 17))", "VARCHAR(60): '2020'", true},
      {"DATEDIFF(day, DATEFROMPARTS(2020, 1, 1), DATEFROMPARTS(2020, 3, 1))", "INT: 60", true},
      {"DATEDIFF(hour, DATEFROMPARTS(2020, 1, 1), DATEFROMPARTS(2020, 1, 2))", "INT: 24", true},
      {"DATEDIFF(day, DATEFROMPARTS(2020, 1, 1), DATETIMEFROMPARTS(2020, 1, 3, 0, 0, 0, 0))", "INT: 2", true},
      {"DATEADD(day, 1, DATEFROMPARTS(2020, 2, 28))", "DATE: 2020-02-29", true},
      {"DATEADD(weekday, 2, DATEFROMPARTS(2020, 2, 28))", "DATE: 2020-03-01", true},
      {"DATEADD(hour, 25, TIMEFROMPARTS(23, 0, 0, 0, 0))", "TIME: 00:00:00", true},
      {"DATEADD(month, 1, '2020-01-31')", "DATETIME: 2020-02-29 00:00:00", false},
      {"EOMONTH(DATEFROMPARTS(2020, 2, 10))", "DATE: 2020-02-29", true},
      {"BOMONTH(DATETIMEFROMPARTS(2020, 2, 10, 1, 2, 3, 4), 1)", "DATETIME: 2020-03-01 00:00:00", true},
      {"TYPEOF(EOMONTH(DATEFROMPARTS(2020, 1, 1)))", "VARCHAR(30): 'DATE'", true},
      {"TYPEOF(DATEADD(hour, 1, TIMEFROMPARTS(1, 0, 0, 0, 0)))", "VARCHAR(30): 'TIME'", true},
  };
  // Several rows sit on edges. January 1 to March 1, 2020 is 31 + 29 = 60 days. Adding 2 weekdays
  // to Friday, February 28 gives Sunday, March 1, so weekday counts plain days. 23:00 plus 25
  // hours is 48 hours, which wraps to 00:00. January 31 plus one month is cut to February 29. May
  // 17, 2020 is a Sunday and gives weekday 1. BOMONTH applies its month offset too: February 10
  // with 1 becomes March 1.
  for (auto& c : cases) EXPECT_EQ(Value_of(c.text, c.folded), c.value) << c.text;
}

}  // namespace

// FORMAT, ISDATE, ISNUMERIC, the NULL-handling functions and TYPEOF over
// every datatype block: the code of each datatype is runnable with the
// operands the typing gives it, and the values agree with the machine.
#include "sysfunc_test_util.h"

namespace {

using namespace deco_test;

// The result type selects the block of codes, and the function selects the place within it. From
// the ISNULL code of a block, IIF is one higher, CHOOSE two, COALESCE three and TYPEOF four: for
// DATE, ISNULL is 505, CHOOSE 507 and TYPEOF 509. ISNUMERIC is one below ISNULL, as 159 and 160
// for BIT show.
TEST(ConversionFunctionTyping, EveryDatatypeBlock) {
  // ISNULL keeps the datatype of its first argument, so @tm with @dt stays TIME, while IIF and
  // COALESCE find a common one, so @d with @dt gives DATETIME. In CHOOSE(@i, 1.5, 2) the INT needs
  // ten whole digits and 1.5 one decimal, hence NUMERIC(11, 1). Calls with nothing but NULL to
  // choose from are VOID.
  const Typing_case cases[] = {
      {"ISNULL(@vb, c_vb)", "VARBINARY(10)", 70},
      {"ISNULL(@v, @v20)", "VARCHAR(20)", 130},
      {"ISNULL(@b, 1)", "BIT", 160},
      {"ISNULL(@t, 1)", "TINYINT", 197},
      {"ISNULL(@s, 1)", "SMALLINT", 234},
      {"ISNULL(@bi, 1)", "BIGINT", 322},
      {"ISNULL(@m, 1)", "MONEY", 360},
      {"ISNULL(@n, 1)", "NUMERIC(12, 2)", 398},
      {"ISNULL(@f, 1)", "FLOAT", 454},
      {"ISNULL(@d, '2020-01-01')", "DATE", 505},
      {"ISNULL(@tm, @dt)", "TIME", 551},
      {"ISNULL(@dt, @d)", "DATETIME", 630},
      {"IIF(@i = 1, NULL, NULL)", "VOID", 35},
      {"IIF(@i = 1, @d, @dt)", "DATETIME", 631},
      {"IIF(@i = 1, @t, @s)", "SMALLINT", 235},
      {"CHOOSE(@i, @d, NULL)", "DATE", 507},
      {"CHOOSE(@i, 1.5, 2)", "NUMERIC(11, 1)", 400},
      {"CHOOSE('2', @tm, @tm)", "TIME", 553},
      {"CHOOSE(@i, NULL)", "VOID", 36},
      {"COALESCE(NULL, NULL)", "VOID", 37},
      {"COALESCE(@vb, NULL, 0x0102)", "VARBINARY(10)", 73},
      {"COALESCE(@dt, @d, '2020-01-01')", "DATETIME", 633},
      {"COALESCE(@f, @m, @i)", "FLOAT", 457},
      {"TYPEOF(NULL)", "VARCHAR(30)", 38},
      {"TYPEOF(@vb)", "VARCHAR(30)", 74},
      {"TYPEOF(@c10)", "VARCHAR(30)", 134},
      {"TYPEOF(@b)", "VARCHAR(30)", 164},
      {"TYPEOF(@m)", "VARCHAR(30)", 364},
      {"TYPEOF(@d)", "VARCHAR(30)", 509},
      {"TYPEOF(@tm)", "VARCHAR(30)", 555},
      {"ISNUMERIC(@b)", "INT", 159},
      {"ISNUMERIC(@t)", "INT", 196},
      {"ISNUMERIC(@bi)", "INT", 321},
      {"ISNUMERIC(@m)", "INT", 359},
      {"ISNUMERIC(@n)", "INT", 397},
      {"FORMAT(NULL, 'N2')", "VARCHAR(8000)", 276},
      {"FORMAT(@v, 'N2')", "VARCHAR(8000)", 276},
      {"FORMAT(@t, 'N2')", "VARCHAR(8000)", 276},
      {"FORMAT(@bi, 'N2')", "VARCHAR(8000)", 320},
      {"FORMAT(@m, 'N2')", "VARCHAR(8000)", 358},
      {"FORMAT(@n, 'N2')", "VARCHAR(8000)", 396},
      {"FORMAT(@f, 'N2')", "VARCHAR(8000)", 452},
      {"FORMAT(@d, 'yyyy', 'de-de')", "VARCHAR(8000)", 502},
      {"FORMAT(@tm, 'hh')", "VARCHAR(8000)", 548},
      {"FORMAT(@i, 1)", "VARCHAR(8000)", 276},
      // Datatypes without a code, and refused conversions.
      {"ISNUMERIC(NULL)", "", 0, "Syntax error. Function \"isnumeric\" has illegal argument."},
      {"ISNUMERIC(@vb)", "", 0, "Syntax error. Function \"isnumeric\" has illegal argument."},
      {"ISNUMERIC(@i = 1)", "", 0, "Syntax error. Function \"isnumeric\" has illegal argument."},
      {"ISNULL(@i = 1, @i = 2)", "", 0, "Syntax error. Function \"isnull\" has illegal argument."},
      {"COALESCE(@i = 1, NULL)", "", 0, "Syntax error. Function \"coalesce\" has illegal argument."},
      {"ISDATE(@i)", "", 0, "Syntax error. Function \"isdate\" has illegal argument."},
      {"FORMAT(@vb, 'x')", "", 0, "Syntax error. Function \"format\" has illegal argument."},
      {"FORMAT(@i, 'N2', @d)", "", 0, "Syntax error. Illegal CAST from DATE to SYSLANGUAGE."},
      {"CHOOSE(@d, 1, 2)", "", 0, "Syntax error. Illegal CAST from DATE to INT."},
      {"COALESCE(@d, @tm)", "", 0, "Syntax error. Illegal CAST from DATE to TIME."},
      {"ISNULL(@i, @d)", "", 0, "Syntax error. Illegal CAST from DATE to INT."},
      {"COALESCE()", "", 0, "Syntax error. Function \"coalesce\" must have at least 1 arguments."},
      {"IIF(@i = 1, 2)", "", 0, "Syntax error. Function \"iif\" must have 3 arguments."},
      {"ISNUMERIC()", "", 0, "Syntax error. Function \"isnumeric\" must have 1 arguments."},
      {"ISDATE(@v, 1)", "", 0, "Syntax error. Function \"isdate\" must have 1 arguments."},
      {"FORMAT(@i, 'N2', 'de-de', 1)", "", 0, "Syntax error. Function \"format\" must have 2 to 3 arguments."},
  };
  // Rows that must fail carry an empty type, code 0 and the full error text, so a change in the
  // wording of a message breaks this table too.
  Run_typing_table(cases);
}

// Checks results rather than codes. The NUMERIC(19, 4) row shows how types merge: MONEY brings 15
// whole digits and 4 decimals, NUMERIC(10,2) only 8 and 2, so the larger of each add up to 19
// digits with 4 decimals.
TEST(ConversionFunctionTyping, RunByTheMachine) {
  struct {
    const char* text;
    const char* value;
    // True when the call is already a constant after decoration. One unfolded argument is enough
    // to prevent that: TYPEOF of a text cast to DATE is not folded, although its answer depends on
    // the type alone.
    bool folded;
  } cases[] = {
      // Text read as a date goes through CONVERT with the session's
      // language: computed when the batch runs.
      {"ISNULL(CAST(NULL AS DATE), '2020-02-03')", "DATE: 2020-02-03", false},
      {"COALESCE(NULL, CAST('2020-01-01 10:00:00' AS DATETIME))", "DATETIME: 2020-01-01 10:00:00", false},
      {"CHOOSE(2, CAST('10:00' AS TIME), CAST('11:30' AS TIME))", "TIME: 11:30:00", false},
      {"IIF(1 = 2, 0x01, 0x0203)", "VARBINARY(2): 0203", true},
      {"TYPEOF(CAST(1 AS MONEY))", "VARCHAR(30): 'MONEY'", true},
      {"TYPEOF(CAST('2020-01-01' AS DATE))", "VARCHAR(30): 'DATE'", false},
      {"TYPEOF(COALESCE(CAST(1 AS NUMERIC(10,2)), CAST(1 AS MONEY)))", "VARCHAR(30): 'NUMERIC(19, 4)'", true},
      {"ISNUMERIC(CAST(1 AS BIT))", "INT: 1", true},
      {"FORMAT(1234.5, '#,##0.00', 'en-us')", "VARCHAR(8000): '1,234.50'", true},
      {"FORMAT(1234, '#,##0.0', 'de-de')", "VARCHAR(8000): '1.234,0'", true},
      {"FORMAT(CAST(2.5 AS FLOAT), '0.00')", "VARCHAR(8000): '2.50'", false},
      {"FORMAT(CAST('2020-03-04' AS DATE), 'yyyy/MM/dd', 'en-us')", "VARCHAR(8000): '2020/03/04'", false},
      {"ISDATE('2020-01-31')", "INT: 1", false},
      {"ISDATE('2020-02-31')", "INT: 0", false},
  };
  // The value strings start with the type, so a wrong length or precision fails as well: IIF(1 =
  // 2, 0x01, 0x0203) must be VARBINARY(2), sized for the longer branch. CHOOSE counts from one, so
  // index 2 picks 11:30.
  for (auto& c : cases) EXPECT_EQ(Value_of(c.text, c.folded), c.value) << c.text;
}

}  // namespace

/*
 * Checks functions that hand one of several operands to a result slot, and others that write a
 * slot's type as text. The table tests turn short element codes into operand slots through
 * Int_list, call the function, and reduce the result with State to error, NULL or value. Depending
 * on that state they then compare the value or the error record itself. Several tests reuse one
 * result slot across calls, so a flag or error that a call failed to reset would show in the next
 * check.
 */
#include "data/func_generic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/tests/compare_helpers.h"

namespace data {
namespace {

using namespace data::compare_fixtures;

// 'E' carries an error, 'N' NULL, 'V' holds a value.
char State(const Header& h) {
  // The error is tested before the NULL flag, so a slot that has both reads as 'E'. data_val plays
  // no part and may hold a leftover.
  if (h.data_error) return 'E';
  return h.data_NULL_flag ? 'N' : 'V';
}

// One list element by its state; each erring element gets its own error so
// that a test can tell which one reached the result.
struct Elem {
  char state;  // 'V', 'N', 'E'
  int64_t v = 0;
};
Elem V(int64_t v) { return {'V', v}; }
const Elem NUL{'N'};
const Elem ERR{'E'};

// Builds operand slots from element codes and keeps them alive. slots[i] points at the object
// owned by owned[i], so the pointers are good only while the Int_list exists. Growth of owned
// moves the unique_ptrs, not the INT objects, and leaves the pointers intact.
struct Int_list {
  std::vector<std::unique_ptr<INT>> owned;
  std::vector<const INT*> slots;
  explicit Int_list(const std::vector<Elem>& elems) {
    for (const Elem& e : elems) {
      auto s = Int<INT>(e.v);
      if (e.state == 'N') s->Set_NULL_state();
      if (e.state == 'E') s->data_error = Some_error();
      // The raw pointer has to be taken before the move below, which leaves s empty.
      slots.push_back(s.get());
      owned.push_back(std::move(s));
    }
  }
};

// What a result should show: its state, the value when 'V', and for 'E'
// the position of the list element whose error it must carry (-1: the
// index's own error).
struct Expect {
  char state;
  int64_t v = 0;
  // Read only when state is 'E'; the default 0 has no meaning in the other rows.
  int from = 0;
};

struct Choose_case {
  Elem index;
  std::vector<Elem> list;
  Expect want;
};

// The index counts from 1: index 2 on {10, 20} yields 20. Zero, negative and too large indexes
// give NULL, not an error.
TEST(SysfuncChoose, IndexPropagatesAndOnlyTheChosenElementCounts) {
  const Choose_case cases[] = {
      {V(1), {V(10), V(20)}, {'V', 10}},
      {V(2), {V(10), V(20)}, {'V', 20}},
      {V(0), {V(10), V(20)}, {'N'}},
      {V(3), {V(10), V(20)}, {'N'}},
      {V(-1), {V(10), V(20)}, {'N'}},
      {V(-2147483648), {V(10)}, {'N'}},
      {NUL, {V(10)}, {'N'}},
      {V(2), {ERR, V(5)}, {'V', 5}},     // the unchosen error is ignored
      {V(1), {ERR, V(5)}, {'E', 0, 0}},  // the chosen one is taken whole
      {V(2), {V(5), NUL}, {'N'}},
      {V(3), {ERR, ERR}, {'N'}},  // out of range: no element is looked at
      {ERR, {V(5)}, {'E', 0, -1}},
  };
  for (const Choose_case& c : cases) {
    Int_list list(c.list);
    // The index goes through the same helper as a one-element list, so its slot outlives the call
    // and its error can still be compared afterwards.
    Int_list index({c.index});
    INT r(KIND_TMP);
    // A value that no row expects: a function that set the state but forgot to write data_val
    // would leave 999 behind.
    r.data_val = 999;
    Sysfunc_choose_INT(&r, index.slots[0], list.slots);
    // A wrong state ends the test here, since the value and error checks below depend on it.
    ASSERT_EQ(State(r), c.want.state) << "index " << c.index.v;
    if (c.want.state == 'V') {
      EXPECT_EQ(r.data_val, c.want.v);
    }
    if (c.want.state == 'E') {
      // The test for a negative position must come first, because -1 is no valid subscript of
      // slots.
      const Err& want = c.want.from < 0 ? index.slots[0]->data_error : list.slots[c.want.from]->data_error;
      EXPECT_EQ(r.data_error, want);  // the same record, passed on
    }
  }
}

struct Coalesce_case {
  std::vector<Elem> list;
  Expect want;
};

// The list is read from the left. NULLs are passed over and the first other element ends the
// search, so {NULL, error, 3} gives the error while {NULL, 3, error} gives 3. A list of NULLs
// gives NULL.
TEST(SysfuncCoalesce, FirstErrorOrValueDecides) {
  const Coalesce_case cases[] = {
      {{NUL, NUL}, {'N'}},
      {{NUL}, {'N'}},
      {{V(7)}, {'V', 7}},
      {{NUL, ERR, V(3)}, {'E', 0, 1}},
      {{NUL, V(3), ERR}, {'V', 3}},
      {{ERR, ERR}, {'E', 0, 0}},
      {{NUL, NUL, V(-4)}, {'V', -4}},
  };
  for (const Coalesce_case& c : cases) {
    Int_list list(c.list);
    INT r(KIND_TMP);
    Sysfunc_coalesce_INT(&r, list.slots);
    ASSERT_EQ(State(r), c.want.state);
    if (c.want.state == 'V') {
      EXPECT_EQ(r.data_val, c.want.v);
    }
    if (c.want.state == 'E') {
      EXPECT_EQ(r.data_error, list.slots[c.want.from]->data_error);
    }
  }
}

// One result slot goes through NULL, value, error and value again. State reports 'V' only if both
// the error and the NULL flag are clear, so each call has to reset whatever the one before it set.
TEST(SysfuncCoalesce, ReusedResultLeavesTheStateOfThePreviousRowBehind) {
  INT r(KIND_TMP);
  Int_list nulls({NUL, NUL});
  Sysfunc_coalesce_INT(&r, nulls.slots);
  EXPECT_EQ(State(r), 'N');
  Int_list values({NUL, V(8)});
  Sysfunc_coalesce_INT(&r, values.slots);
  EXPECT_EQ(State(r), 'V');
  EXPECT_EQ(r.data_val, 8);
  Int_list failing({ERR});
  Sysfunc_coalesce_INT(&r, failing.slots);
  EXPECT_EQ(State(r), 'E');
  Sysfunc_coalesce_INT(&r, values.slots);
  EXPECT_EQ(State(r), 'V');
}

// Every family member moves its own type's value.
TEST(SysfuncChoose, EveryTypeTakesItsValue) {
  auto one = Int<INT>(1);
  {
    auto a = Float(2.5);
    const FLOAT* list[] = {a.get()};
    FLOAT r(KIND_TMP);
    Sysfunc_choose_FLOAT(&r, one.get(), list);
    EXPECT_EQ(r.data_val, 2.5);
  }
  {
    auto a = Money("12.3400");
    const MONEY* list[] = {a.get()};
    MONEY r(KIND_TMP);
    Sysfunc_choose_MONEY(&r, one.get(), list);
    EXPECT_EQ(r.data_val.String(), "12.3400");
  }
  {
    auto a = Time_point<DATETIME>(2024, 2, 29, 13, 14, 15, 500);
    const DATETIME* list[] = {a.get()};
    DATETIME r(KIND_TMP);
    Sysfunc_coalesce_DATETIME(&r, list);
    // Both parts of the time are compared, since copying the seconds alone would lose the 500
    // nanoseconds.
    EXPECT_EQ(r.data_val.seconds, a->data_val.seconds);
    EXPECT_EQ(r.data_val.nanoseconds, 500);
  }
  {
    // The length is passed because the first byte is zero; without it the string constructor would
    // stop there and produce an empty string.
    auto a = Bytes(std::string("\x00\xff", 2));
    const VARBINARY* list[] = {a.get()};
    VARBINARY r(KIND_TMP, 10);
    Sysfunc_choose_VARBINARY(&r, one.get(), list);
    EXPECT_EQ(r.data_val, std::string("\x00\xff", 2));
  }
  {
    auto a = Int<BIT>(1);
    const BIT* list[] = {a.get()};
    BIT r(KIND_TMP);
    Sysfunc_coalesce_BIT(&r, list);
    EXPECT_EQ(r.data_val, 1);
  }
}

// A NUMERIC value is converted to the precision and scale of the result slot, which can fail even
// though the operand itself is fine.
TEST(SysfuncChoose, NumericIsFittedToTheResultShape) {
  auto one = Int<INT>(1);
  auto v = Numeric("123.45", 5, 2);
  const NUMERIC* list[] = {v.get()};

  // Precision 6 with scale 3 leaves three integral digits, enough for 123, and the added decimal
  // is filled with a zero.
  NUMERIC wide(KIND_TMP, 6, 3);
  Sysfunc_choose_NUMERIC(&wide, one.get(), list);
  ASSERT_EQ(State(wide), 'V');
  EXPECT_EQ(wide.data_val.String(), "123.450");

  // Precision 3 with scale 1 leaves two integral digits, so 123 does not fit and the result is an
  // overflow error, not a cut value.
  NUMERIC narrow(KIND_TMP, 3, 1);
  Sysfunc_choose_NUMERIC(&narrow, one.get(), list);
  ASSERT_EQ(State(narrow), 'E');
  EXPECT_EQ(narrow.data_error->Message_id, quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW);
  EXPECT_EQ(narrow.data_error->Category_id, quarn::ERROR_ARITH);

  NUMERIC c(KIND_TMP, 6, 3);
  Sysfunc_coalesce_NUMERIC(&c, list);
  EXPECT_EQ(c.data_val.String(), "123.450");
}

TEST(SysfuncChoose, TextsKeepTheirBytesExactly) {
  auto one = Int<INT>(1);
  auto two = Int<INT>(2);
  auto padded = Text("ab  ", 4, true);
  auto longer = Text(std::string(100, 'x'));
  // The long text is chosen first and the short one second, so the reused result must shrink from
  // 100 bytes to 4 without keeping a tail.
  const VARCHAR* list[] = {padded.get(), longer.get()};
  VARCHAR r(KIND_TMP, 100, false);
  Sysfunc_choose_VARCHAR(&r, two.get(), list);
  EXPECT_EQ(r.data_val.size(), 100u);
  Sysfunc_choose_VARCHAR(&r, one.get(), list);
  EXPECT_EQ(r.data_val, "ab  ");  // no blank added, none cut
  // The result keeps its own shape; the chosen operand's precision of 4 and its fixed-length flag
  // are not taken over.
  EXPECT_EQ(r.Data_precision, 100);
  EXPECT_FALSE(r.Data_fixlen_flag);
}

// The first operand decides unless it is NULL, and its error counts as a decision. The second
// operand matters only after a NULL. Values are fitted to the result, so 5 with scale 0 becomes
// 5.00 in a slot of scale 2.
TEST(SysfuncIsnull, CheckWholeUnlessNull) {
  auto five = Numeric("5", 10, 0);
  auto null_num = Null_of(Numeric("0", 10, 0));
  auto failed = Failed(Numeric("1", 10, 0));
  auto failed_repl = Failed(Numeric("1", 10, 0));
  NUMERIC r(KIND_TMP, 10, 2);

  Sysfunc_isnull_NUMERIC(&r, null_num.get(), five.get());
  ASSERT_EQ(State(r), 'V');
  EXPECT_EQ(r.data_val.String(), "5.00");
  Sysfunc_isnull_NUMERIC(&r, failed.get(), five.get());
  EXPECT_EQ(r.data_error, failed->data_error);
  // The second operand's error is not looked at here, and the error left in r by the preceding
  // call must be gone.
  Sysfunc_isnull_NUMERIC(&r, five.get(), failed_repl.get());
  ASSERT_EQ(State(r), 'V');
  Sysfunc_isnull_NUMERIC(&r, null_num.get(), null_num.get());
  EXPECT_EQ(State(r), 'N');
  Sysfunc_isnull_NUMERIC(&r, null_num.get(), failed_repl.get());
  EXPECT_EQ(r.data_error, failed_repl->data_error);

  auto t = Text("abc");
  auto null_t = Null_of(Text("left over"));
  VARCHAR rt(KIND_TMP, 20, false);
  Sysfunc_isnull_VARCHAR(&rt, null_t.get(), t.get());
  EXPECT_EQ(rt.data_val, "abc");
  Sysfunc_isnull_VARCHAR(&rt, null_t.get(), null_t.get());
  EXPECT_EQ(State(rt), 'N');

  auto b = Bytes("\x01\x02");
  auto null_b = Null_of(Bytes("zz"));
  VARBINARY rb(KIND_TMP, 20);
  Sysfunc_isnull_VARBINARY(&rb, b.get(), null_b.get());
  EXPECT_EQ(rb.data_val, "\x01\x02");
}

TEST(SysfuncIif, NullConditionTakesTheElseBranch) {
  auto yes = std::make_unique<BOOLEAN>(KIND_TMP);
  yes->data_val = true;
  // No value is assigned, so the cases below rely on a new BOOLEAN slot reading as false.
  auto no = std::make_unique<BOOLEAN>(KIND_TMP);
  auto unknown = Null_of(std::make_unique<BOOLEAN>(KIND_TMP));
  unknown->data_val = true;  // a leftover: NULL is not true
  auto failing = Failed(std::make_unique<BOOLEAN>(KIND_TMP));
  // The value is true as well, so code that looked at it before the error would wrongly choose the
  // first branch.
  failing->data_val = true;

  auto one = Text("one");
  auto two = Text("two");
  auto null_t = Null_of(Text("x"));
  auto bad = Failed(Text("x"));
  VARCHAR r(KIND_TMP, 10, false);

  // The failing operand stands in the branch not taken and must not reach the result.
  Sysfunc_iif_VARCHAR(&r, yes.get(), one.get(), bad.get());
  EXPECT_EQ(State(r), 'V');
  EXPECT_EQ(r.data_val, "one");
  Sysfunc_iif_VARCHAR(&r, no.get(), one.get(), two.get());
  EXPECT_EQ(r.data_val, "two");
  Sysfunc_iif_VARCHAR(&r, unknown.get(), one.get(), two.get());
  EXPECT_EQ(r.data_val, "two");
  // A NULL in the chosen branch is the result; it does not fall through to the other branch as a
  // NULL condition does.
  Sysfunc_iif_VARCHAR(&r, yes.get(), null_t.get(), two.get());
  EXPECT_EQ(State(r), 'N');
  Sysfunc_iif_VARCHAR(&r, no.get(), one.get(), bad.get());
  EXPECT_EQ(r.data_error, bad->data_error);
  Sysfunc_iif_VARCHAR(&r, failing.get(), one.get(), two.get());
  EXPECT_EQ(r.data_error, failing->data_error);

  // The branches differ in shape from each other. The result slot's scale of 2 decides the form,
  // which turns 1.5 into 1.50.
  auto n1 = Numeric("1.5", 2, 1);
  auto n2 = Numeric("22.25", 4, 2);
  NUMERIC rn(KIND_TMP, 4, 2);
  Sysfunc_iif_NUMERIC(&rn, yes.get(), n1.get(), n2.get());
  EXPECT_EQ(rn.data_val.String(), "1.50");
  Sysfunc_iif_NUMERIC(&rn, failing.get(), n1.get(), n2.get());
  EXPECT_EQ(rn.data_error, failing->data_error);

  auto b1 = Bytes("a");
  auto b2 = Bytes("bb");
  VARBINARY rb(KIND_TMP, 10);
  Sysfunc_iif_VARBINARY(&rb, no.get(), b1.get(), b2.get());
  EXPECT_EQ(rb.data_val, "bb");
}

// The text is built from the operand's type and shape, not from its state, so NULL and failed
// operands still give an ordinary value.
TEST(SysfuncTypeof, TheTypeAloneDecides) {
  VARCHAR r(KIND_TMP, 30, false);
  r.data_error = Some_error();  // a previous row's state is overwritten

  auto null_num = Null_of(Numeric("0", 10, 2));
  Sysfunc_typeof_NUMERIC(&r, null_num.get());
  EXPECT_EQ(State(r), 'V');
  EXPECT_EQ(r.data_val, "NUMERIC(10, 2)");

  auto failed_num = Failed(Numeric("0", 34, 34));
  Sysfunc_typeof_NUMERIC(&r, failed_num.get());
  EXPECT_EQ(State(r), 'V');
  EXPECT_EQ(r.data_val, "NUMERIC(34, 34)");

  // The fixed-length flag alone makes the difference between CHAR and VARCHAR, as both use the
  // same slot class.
  auto fixed = Text("a    ", 5, true);
  Sysfunc_typeof_VARCHAR(&r, fixed.get());
  EXPECT_EQ(r.data_val, "CHAR(5)");
  auto var = Null_of(Text("", 8000));
  Sysfunc_typeof_VARCHAR(&r, var.get());
  EXPECT_EQ(r.data_val, "VARCHAR(8000)");
  VARBINARY b(quarn::KIND_COL_LEAF, 16);
  Sysfunc_typeof_VARBINARY(&r, &b);
  EXPECT_EQ(r.data_val, "VARBINARY(16)");
}

TEST(SysfuncTypeof, TextOfEverySlotType) {
  struct Case {
    std::unique_ptr<quarn::IDataslot> slot;
    const char* text;
  };
  // A plain array works here because its elements are built in place; a std::vector would have to
  // copy the unique_ptrs out of an initializer list, which does not compile.
  Case cases[] = {
      {std::make_unique<VOID>(KIND_RO_LEAF), "VOID"},
      {std::make_unique<BOOLEAN>(KIND_TMP), "BOOLEAN"},
      {std::make_unique<BIT>(KIND_TMP), "BIT"},
      {std::make_unique<TINYINT>(KIND_TMP), "TINYINT"},
      {std::make_unique<SMALLINT>(KIND_TMP), "SMALLINT"},
      {std::make_unique<INT>(KIND_TMP), "INT"},
      {std::make_unique<BIGINT>(KIND_TMP), "BIGINT"},
      {std::make_unique<MONEY>(KIND_TMP), "MONEY"},
      {std::make_unique<NUMERIC>(KIND_TMP, 18, 0), "NUMERIC(18, 0)"},
      {std::make_unique<FLOAT>(KIND_TMP), "FLOAT"},
      {std::make_unique<DATE>(KIND_TMP), "DATE"},
      {std::make_unique<TIME>(KIND_TMP), "TIME"},
      {std::make_unique<DATETIME>(KIND_TMP), "DATETIME"},
      {std::make_unique<VARCHAR>(KIND_TMP, 1, true), "CHAR(1)"},
      {std::make_unique<VARCHAR>(KIND_TMP, 12, false), "VARCHAR(12)"},
      {std::make_unique<VARBINARY>(KIND_TMP, 8000), "VARBINARY(8000)"},
  };
  // The buffer is shared by the whole table and starts longer than any expected text, so
  // Typeof_text must replace its contents and not append or overwrite just the front.
  std::string buf = "previous text that is longer";
  for (const Case& c : cases) {
    Typeof_text(buf, *c.slot);
    EXPECT_EQ(buf, c.text);
  }
}

// A slot class without a type text ends the process. EXPECT_DEATH runs the call in a child process
// and matches its error output, so the other tests go on.
TEST(SysfuncTypeofDeathTest, ContextSlotsHaveNoType) {
  SYSCOLLATOR c(KIND_RO_LEAF, "en_ci_as");
  std::string buf;
  EXPECT_DEATH(Typeof_text(buf, c), "unexpected datatype");
}

}  // namespace
}  // namespace data

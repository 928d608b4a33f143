/*
 * Checks the list membership operators (IN, NOT IN) and the CASE operator on slots, each of which
 * carries a value, a NULL flag and an error. The tests build operand slots, pass raw pointers to
 * them, let the operator write into a caller-owned result slot, and then read that slot's state,
 * often as one letter: T, F, N or E. Result slots are often filled beforehand or reused between
 * calls, so anything left over from an earlier row would be noticed. The operand slots must
 * outlive the call, which is why the tables keep owning vectors beside the pointer lists.
 */
#include "data/in_case.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "data/tests/compare_helpers.h"

namespace data {
namespace {

using namespace data::compare_fixtures;

// One list element by its state: a value, NULL, or a failed computation
// carrying its own error.
struct Elem {
  // For NUL and ERROR the value stays 0, so such a slot still holds a plausible number and only
  // its flag or error tells it apart from a real 0.
  enum { VALUE, NUL, ERROR } state;
  int64_t v = 0;
};
Elem V(int64_t v) { return {Elem::VALUE, v}; }
const Elem NUL{Elem::NUL};
const Elem ERR{Elem::ERROR};

// One row of the table: the operands, then the letters expected from IN and NOT IN. The two
// letters swap only between T and F; N and E are the same on both sides, since negation leaves
// unknown and failed results as they are.
struct In_case {
  Elem tested;
  std::vector<Elem> list;
  char in;
  char not_in;
};

TEST(InList, ThreeValuedOutcomeInWrittenOrder) {
  const In_case cases[] = {
      {V(1), {V(1), NUL}, 'T', 'F'},
      {V(2), {V(1), NUL}, 'N', 'N'},
      {V(2), {V(1), V(3)}, 'F', 'T'},
      {V(2), {}, 'F', 'T'},
      {NUL, {V(1), V(2)}, 'N', 'N'},
      {NUL, {ERR}, 'N', 'N'},  // the list is not looked at
      {ERR, {V(1)}, 'E', 'E'},
      {V(5), {ERR, V(5)}, 'T', 'F'},  // an equal element hides earlier failures
      {V(5), {NUL, ERR, V(5)}, 'T', 'F'},
      {V(5), {ERR, NUL}, 'E', 'E'},  // an error wins over NULL
      {V(5), {NUL, ERR}, 'E', 'E'},
      {V(5), {V(5), V(5)}, 'T', 'F'},
  };
  for (const In_case& c : cases) {
    // Owns the elements while the list holds their addresses. Growth of this vector moves the
    // pointers but not the slots, so addresses taken earlier stay valid.
    std::vector<std::unique_ptr<BIGINT>> owned;
    std::vector<const BIGINT*> list;
    std::vector<Err> errors;
    // Builds a slot from its description and logs each error in the order of the calls. That order
    // is what gives the log's front entry its meaning below.
    auto make = [&](const Elem& e) {
      auto s = Int<BIGINT>(e.v);
      if (e.state == Elem::NUL) s->Set_NULL_state();
      if (e.state == Elem::ERROR) {
        s->data_error = Some_error();
        errors.push_back(s->data_error);
      }
      return s;
    };
    // Has to be built before the elements: a failed tested value then comes first in the log,
    // ahead of a failure in the list.
    auto tested = make(c.tested);
    for (const Elem& e : c.list) {
      owned.push_back(make(e));
      list.push_back(owned.back().get());
    }
    // A leftover of an earlier row must not show through.
    BOOLEAN r(KIND_TMP);
    r.data_val = true;
    In_list_BIGINT(&r, tested.get(), list);
    EXPECT_EQ(Outcome(r), c.in);
    // The error is the first one met: the tested value's, else the first
    // failed element's.
    if (c.in == 'E') {
      EXPECT_EQ(r.data_error, errors.front());
    }
    // Reuses the result as IN left it, so NOT IN must also overwrite an earlier outcome, such as
    // the T of the first row, which has to become F.
    Not_in_list_BIGINT(&r, tested.get(), list);
    EXPECT_EQ(Outcome(r), c.not_in);
    if (c.not_in == 'E') {
      EXPECT_EQ(r.data_error, errors.front());
    }
  }
}

// The list is 1, divide by zero, NULL, overflow, and 7 is not in it. The result must carry the
// divide by zero error: neither the NULL nor the later overflow replaces it.
TEST(InList, FirstFailedElementGivesTheError) {
  auto tested = Int<INT>(7);
  auto one = Int<INT>(1);
  auto first = Failed(Int<INT>(0), Some_error(quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO));
  auto null = Null_of(Int<INT>(0));
  auto second = Failed(Int<INT>(0), Some_error(quarn::ERROR_SQLDATA_INT_OVERFLOW));
  std::vector<const INT*> list = {one.get(), first.get(), null.get(), second.get()};
  BOOLEAN r(KIND_TMP);
  In_list_INT(&r, tested.get(), list);
  EXPECT_EQ(r.data_error, first->data_error);
  // The same slot for the next row, now with an equal element.
  auto seven = Int<INT>(7);
  // The match now stands behind both failures and the NULL, and the result still holds the
  // previous error. T therefore requires that the search goes on past failures and that the old
  // error is cleared.
  list.push_back(seven.get());
  In_list_INT(&r, tested.get(), list);
  EXPECT_EQ(Outcome(r), 'T');
}

TEST(InList, EveryTypeUsesItsEquality) {
  BOOLEAN r(KIND_TMP);
  // Runs one typed IN function twice: first with the misses alone, expecting F, then with the hits
  // appended, expecting T. The hit comes last, so the search has to get past the unequal elements.
  // The vector types follow from the tested pointer, which lets callers pass plain braced lists.
  auto check = [&](auto member, auto* tested, std::vector<decltype(tested)> hits,
                   std::vector<decltype(tested)> misses) {
    using S = std::remove_const_t<std::remove_pointer_t<decltype(tested)>>;
    std::vector<const S*> list(misses.begin(), misses.end());
    member(&r, tested, list);
    EXPECT_EQ(Outcome(r), 'F') << tested->String();
    list.insert(list.end(), hits.begin(), hits.end());
    member(&r, tested, list);
    EXPECT_EQ(Outcome(r), 'T') << tested->String();
  };
  auto bit0 = Int<BIT>(0), bit1 = Int<BIT>(1);
  check(In_list_BIT, bit1.get(), {bit1.get()}, {bit0.get()});
  auto ti = Int<TINYINT>(255), ti2 = Int<TINYINT>(254);
  check(In_list_TINYINT, ti.get(), {ti.get()}, {ti2.get()});
  auto si = Int<SMALLINT>(-32768), si2 = Int<SMALLINT>(32767);
  check(In_list_SMALLINT, si.get(), {si.get()}, {si2.get()});
  // List equality for FLOAT differs from the C++ operator for NaN: here NaN equals NaN, yet not
  // 0.0. Negative and positive zero count as equal, as they do in C++.
  auto nan = Float(std::numeric_limits<double>::quiet_NaN());
  auto zero = Float(0.0), minus_zero = Float(-0.0);
  check(In_list_FLOAT, nan.get(), {nan.get()}, {zero.get()});
  check(In_list_FLOAT, minus_zero.get(), {zero.get()}, {nan.get()});
  auto m = Money("1.5000"), m_same = Money("1.5"), m_other = Money("1.5001");
  check(In_list_MONEY, m.get(), {m_same.get()}, {m_other.get()});
  // Equality goes by value and not by stored digits: 2.5 at scale 1 matches 2.50 at scale 2, while
  // 2.51 does not.
  auto n = Numeric("2.5", 5, 1), n_same = Numeric("2.50", 5, 2), n_other = Numeric("2.51", 5, 2);
  check(In_list_NUMERIC, n.get(), {n_same.get()}, {n_other.get()});
  auto d = Time_point<DATE>(2024, 2, 29), d_other = Time_point<DATE>(2024, 3, 1);
  auto d_same = Time_point<DATE>(2024, 2, 29);
  check(In_list_DATE, d.get(), {d_same.get()}, {d_other.get()});
  auto t = Time_point<TIME>(1900, 1, 1, 10, 0, 0, 1), t_other = Time_point<TIME>(1900, 1, 1, 10);
  auto t_same = Time_point<TIME>(1900, 1, 1, 10, 0, 0, 1);
  check(In_list_TIME, t.get(), {t_same.get()}, {t_other.get()});
  auto dt = Time_point<DATETIME>(2000, 1, 1, 1, 2, 3), dt_other = Time_point<DATETIME>(2000, 1, 1, 1, 2, 4);
  auto dt_same = Time_point<DATETIME>(2000, 1, 1, 1, 2, 3);
  check(In_list_DATETIME, dt.get(), {dt_same.get()}, {dt_other.get()});
  // The length is given explicitly because a plain literal would end at the zero byte. Bytes are
  // compared without padding, so a trailing zero makes a different value, unlike trailing blanks
  // in the text test.
  auto b = Bytes("A"), b_other = Bytes(std::string("A\0", 2)), b_same = Bytes("A");
  check(In_list_VARBINARY, b.get(), {b_same.get()}, {b_other.get()});
}

// The same pair of texts can match or not depending on the collation: "a" finds "A" only without
// case sensitivity, and "resume" finds its accented form (written as UTF-8 bytes) only under the
// accent-insensitive one. Trailing blanks do not count even when case does: "abc" equals "abc  ".
TEST(InList, TextsUnderTheCollation) {
  struct Case {
    const char* collation;
    const char* tested;
    std::vector<const char*> list;
    char in;
  } cases[] = {
      {"en_ci_as", "a", {"A"}, 'T'},
      {"en_cs_as", "a", {"A"}, 'F'},
      {"en_cs_as", "abc", {"x", "abc  "}, 'T'},
      {"en_ci_ai", "resume", {"r\xC3\xA9sum\xC3\xA9"}, 'T'},
      {"en_ci_as", "resume", {"r\xC3\xA9sum\xC3\xA9"}, 'F'},
  };
  for (const Case& c : cases) {
    auto coll = Lazy_collator(c.collation);
    auto tested = Text(c.tested);
    std::vector<std::unique_ptr<VARCHAR>> owned;
    std::vector<const VARCHAR*> list;
    for (const char* e : c.list) {
      owned.push_back(Text(e));
      list.push_back(owned.back().get());
    }
    BOOLEAN r(KIND_TMP);
    In_list_VARCHAR(&r, tested.get(), list, coll.get());
    EXPECT_EQ(Outcome(r), c.in) << c.collation << " " << c.tested;
    Not_in_list_VARCHAR(&r, tested.get(), list, coll.get());
    // No row has a NULL or a failure, so NOT IN must be the exact opposite.
    EXPECT_EQ(Outcome(r), c.in == 'T' ? 'F' : 'T');
  }
}

// An unusable collation becomes an error only when a comparison needs it. A NULL tested value
// settles the result as NULL before that point, for IN and NOT IN alike.
TEST(InList, RejectedCollationOnlyReachesANonNullTest) {
  auto coll = Lazy_collator("xx_ci_as");
  auto null = Null_of(Text(""));
  auto x = Text("x");
  std::vector<const VARCHAR*> list = {x.get()};
  BOOLEAN r(KIND_TMP);
  In_list_VARCHAR(&r, null.get(), list, coll.get());
  EXPECT_EQ(Outcome(r), 'N');
  Not_in_list_VARCHAR(&r, null.get(), list, coll.get());
  EXPECT_EQ(Outcome(r), 'N');
  In_list_VARCHAR(&r, x.get(), list, coll.get());
  ASSERT_EQ(Outcome(r), 'E');
  EXPECT_EQ(r.data_error->Message_id, quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE);
  // An element's own error is met before the collator's.
  auto bad = Failed(Text("x"));
  list = {bad.get(), x.get()};
  In_list_VARCHAR(&r, x.get(), list, coll.get());
  EXPECT_EQ(r.data_error, bad->data_error);
  // An empty list never uses the collator.
  In_list_VARCHAR(&r, x.get(), {}, coll.get());
  EXPECT_EQ(Outcome(r), 'F');
}

// CASE over BIGINT: each element a condition state and a value state.
struct When {
  char cond;  // 'T', 'F', 'N', 'E'
  Elem val;
};

TEST(CaseOperator, FirstTrueConditionChoosesInWrittenOrder) {
  struct Row {
    std::vector<When> elements;
    char outcome;  // 'V' value, 'N', 'E'
    int64_t value;
    // The letter picks the condition or the value, the digit its position in the row, so "v1"
    // means the error of the second element's value. One digit limits rows to ten elements.
    std::string error_from;  // "c0", "v1": which slot's error the result carries
  } rows[] = {
      {{{'N', V(1)}, {'T', V(2)}}, 'V', 2, ""},  // WHEN NULL THEN 1 ELSE 2
      {{{'F', V(1)}}, 'N', 0, ""},               // no ELSE element at all
      {{{'F', V(1)}, {'T', NUL}}, 'N', 0, ""},   // CASE WHEN 1 = 0 THEN 1 END
      {{{'T', V(0)}, {'T', ERR}}, 'V', 0, ""},   // the failed ELSE is never chosen
      {{{'F', V(1)}, {'E', V(2)}, {'T', V(3)}}, 'E', 0, "c1"},
      {{{'E', V(1)}, {'E', V(2)}}, 'E', 0, "c0"},
      {{{'T', V(1)}, {'E', V(2)}}, 'V', 1, ""},  // a later failing condition is not looked at
      {{{'F', ERR}, {'T', ERR}}, 'E', 0, "v1"},
      {{}, 'N', 0, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::unique_ptr<BOOLEAN>> conds;
    std::vector<std::unique_ptr<BIGINT>> vals;
    std::vector<Case_element_t> elements;
    for (const When& w : row.elements) {
      auto c = std::make_unique<BOOLEAN>(KIND_TMP);
      // F needs no branch: it relies on a new BOOLEAN slot being false, not NULL and free of
      // errors.
      if (w.cond == 'T') c->data_val = true;
      if (w.cond == 'N') c->Set_NULL_state();
      if (w.cond == 'E') c->data_error = Some_error();
      auto v = Int<BIGINT>(w.val.v);
      if (w.val.state == Elem::NUL) v->Set_NULL_state();
      if (w.val.state == Elem::ERROR) v->data_error = Some_error();
      // The raw addresses must be taken before the moves below, which leave c and v empty. The
      // slots themselves stay where they are.
      elements.push_back({c.get(), v.get()});
      conds.push_back(std::move(c));
      vals.push_back(std::move(v));
    }
    BIGINT r(KIND_TMP);
    // A stale value that no row expects. The row choosing 0 would otherwise pass even if nothing
    // had been written.
    r.data_val = 99;
    Case_BIGINT(&r, elements);
    if (row.outcome == 'V') {
      ASSERT_TRUE(r.Has_value());
      EXPECT_EQ(r.data_val, row.value);
    } else if (row.outcome == 'N') {
      EXPECT_FALSE(r.data_error);
      EXPECT_TRUE(r.data_NULL_flag);
    } else {
      const size_t i = static_cast<size_t>(row.error_from[1] - '0');
      const Err& expected = row.error_from[0] == 'c' ? conds[i]->data_error : vals[i]->data_error;
      EXPECT_EQ(r.data_error, expected);
    }
  }
}

TEST(CaseOperator, FailedConditionChangesOnlyTheError) {
  BOOLEAN cond(KIND_TMP);
  cond.data_error = Some_error();
  auto v = Int<INT>(5);
  // Holds pointers, not copies, so the later change to cond is seen through this same array.
  const Case_element_t elements[] = {{&cond, v.get()}};
  // Both starting flags are tried, because one alone could not tell an untouched flag from one the
  // operator had set to that value.
  for (bool was_null : {true, false}) {
    INT r(KIND_TMP);
    r.data_val = 42;
    r.data_NULL_flag = was_null;
    Case_INT(&r, elements);
    EXPECT_EQ(r.data_error, cond.data_error);
    EXPECT_EQ(r.data_NULL_flag, was_null);
    EXPECT_EQ(r.data_val, 42);
  }
  INT r(KIND_TMP);
  // The next row, where the condition holds, resets the result completely.
  cond.data_error.reset();
  cond.data_val = true;
  Case_INT(&r, elements);
  EXPECT_TRUE(r.Has_value());
  EXPECT_EQ(r.data_val, 5);
}

// The chosen decimal is rounded to the result's scale, halves away from zero: 2.345 gives 2.35 and
// -2.345 gives -2.35. The range is checked after rounding: 999.994 becomes 999.99 and fits
// precision 5, while 999.995 becomes 1000.00, which needs six digits and fails.
TEST(CaseOperator, NumericIsRescaledToTheResult) {
  BOOLEAN yes(KIND_TMP);
  yes.data_val = true;
  struct Row {
    const char* value;
    const char* expected;  // nullptr: message 1072
  } rows[] = {
      {"2.345", "2.35"},     {"-2.345", "-2.35"},  {"2.344", "2.34"}, {"7", "7.00"},
      {"999.994", "999.99"}, {"999.995", nullptr}, {"1000", nullptr},
  };
  for (const Row& row : rows) {
    auto v = Numeric(row.value);
    const Case_element_t elements[] = {{&yes, v.get()}};
    NUMERIC r(KIND_TMP, 5, 2);
    r.data_val = Quad("1.23");
    Case_NUMERIC(&r, elements);
    if (row.expected) {
      ASSERT_TRUE(r.Has_value()) << row.value;
      EXPECT_EQ(r.data_val.String(), row.expected);
      EXPECT_EQ(r.Data_precision, 5);
      EXPECT_EQ(r.Data_scale, 2);
    } else {
      ASSERT_TRUE(r.data_error) << row.value;
      EXPECT_EQ(r.data_error->Message_id, quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW);
      EXPECT_EQ(r.data_error->Category_id, quarn::ERROR_ARITH);
      EXPECT_EQ(r.data_val.String(), "1.23");  // the previous decimal stays
    }
  }
  // A NULL choice is NULL, whatever its leftover decimal would give.
  auto null_wide = Null_of(Numeric("123456"));
  // Rescaling 123456 to precision 5 and scale 2 would overflow, as 1000 does above, so the absence
  // of an error shows that NULL is settled first.
  const Case_element_t null_choice[] = {{&yes, null_wide.get()}};
  NUMERIC rn(KIND_TMP, 5, 2);
  Case_NUMERIC(&rn, null_choice);
  EXPECT_FALSE(rn.data_error);
  EXPECT_TRUE(rn.data_NULL_flag);

  // MONEY takes the decimal unchanged.
  auto m = Money("12.3456");
  const Case_element_t elements[] = {{&yes, m.get()}};
  MONEY r(KIND_TMP);
  Case_MONEY(&r, elements);
  EXPECT_EQ(r.data_val.String(), "12.3456");
}

TEST(CaseOperator, TextsAndBytesArriveWhole) {
  BOOLEAN yes(KIND_TMP), no(KIND_TMP);
  yes.data_val = true;
  auto long_text = Text("a rather long text, longer than what comes next");
  auto short_text = Text("xyz  ");
  VARCHAR r(KIND_TMP, 10, true);
  const Case_element_t first[] = {{&no, short_text.get()}, {&yes, long_text.get()}};
  Case_VARCHAR(&r, first);
  EXPECT_EQ(r.data_val, long_text->data_val);  // neither cut to 10 nor shared
  EXPECT_NE(r.data_val.data(), long_text->data_val.data());
  const Case_element_t second[] = {{&yes, short_text.get()}};
  Case_VARCHAR(&r, second);
  EXPECT_EQ(r.data_val, "xyz  ");
  // Length and fixed-length flag belong to the result slot and survive the assignment, even though
  // the text chosen first was longer than 10.
  EXPECT_EQ(r.Data_precision, 10);
  EXPECT_TRUE(r.Data_fixlen_flag);

  // A NULL choice leaves the bytes alone but is NULL.
  auto null_text = Null_of(Text("ignored"));
  const Case_element_t third[] = {{&yes, null_text.get()}};
  Case_VARCHAR(&r, third);
  EXPECT_TRUE(r.data_NULL_flag);
  EXPECT_FALSE(r.data_error);
  EXPECT_EQ(r.data_val, "xyz  ");

  // The explicit length keeps the leading zero byte, so a copy that stopped at the first zero
  // would arrive empty and fail.
  auto bytes = Bytes(std::string("\0\x01\xff", 3));
  VARBINARY rb(KIND_TMP, 3);
  const Case_element_t fourth[] = {{&yes, bytes.get()}};
  Case_VARBINARY(&rb, fourth);
  EXPECT_TRUE(rb.Has_value());
  EXPECT_EQ(rb.data_val, bytes->data_val);
}

TEST(CaseOperator, FixedSizeTypesCopyAllThree) {
  BOOLEAN yes(KIND_TMP);
  yes.data_val = true;
  auto f = Float(-0.5);
  FLOAT rf(KIND_TMP);
  const Case_element_t ef[] = {{&yes, f.get()}};
  Case_FLOAT(&rf, ef);
  EXPECT_TRUE(rf.Has_value());
  EXPECT_EQ(rf.data_val, -0.5);

  // No range check: the value arrives as it is.
  auto big = Int<TINYINT>(300);
  TINYINT rt(KIND_TMP);
  const Case_element_t et[] = {{&yes, big.get()}};
  Case_TINYINT(&rt, et);
  EXPECT_EQ(rt.data_val, 300);

  auto d = Time_point<DATETIME>(2020, 5, 6, 7, 8, 9, 10);
  DATETIME rd(KIND_TMP);
  // Starts as NULL, so the check below also proves that choosing a real value clears the flag.
  rd.Set_NULL_state();
  const Case_element_t ed[] = {{&yes, d.get()}};
  Case_DATETIME(&rd, ed);
  EXPECT_TRUE(rd.Has_value());
  EXPECT_EQ(rd.data_val, d->data_val);

  // The condition holds but the chosen value itself has failed, so its error becomes the result's.
  auto failed = Failed(Time_point<DATE>(2020, 1, 1));
  DATE rdate(KIND_TMP);
  const Case_element_t edate[] = {{&yes, failed.get()}};
  Case_DATE(&rdate, edate);
  EXPECT_EQ(rdate.data_error, failed->data_error);
}

// INT and BIGINT slots are filled alike from a 64-bit number, so a mix-up could pass unnoticed by
// value. The operator checks the datatype of the chosen slot and ends the process. The death
// assertion runs the call in a child process and matches its error output.
TEST(CaseOperatorDeathTest, ValueOfAnotherTypeStops) {
  BOOLEAN yes(KIND_TMP);
  yes.data_val = true;
  auto wrong = Int<INT>(1);
  const Case_element_t elements[] = {{&yes, wrong.get()}};
  BIGINT r(KIND_TMP);
  EXPECT_DEATH(Case_BIGINT(&r, elements), "unexpected datatype");
}

}  // namespace
}  // namespace data

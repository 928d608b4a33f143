/*
 * Drives the COUNT, SUM, MIN and MAX step functions by hand, one input row at a time, the way a
 * grouping would. Each test makes an accumulator slot, either NULL or zero, passes input slots to
 * a step function and then reads the accumulator's value, NULL flag and error. The accumulator
 * carries the group's state from row to row, so the order of rows matters for ties, for overflow
 * and for which error is kept. The text aggregates also share a collator slot, which the first
 * step resolves for the later ones.
 */
#include "data/aggregates.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/tests/compare_helpers.h"

namespace data {
namespace {

using namespace data::compare_fixtures;

// Held as int64_t so that INT_MAX_V + 1 in the SUM test is 2147483648 and not an int overflow.
constexpr int64_t INT_MAX_V = std::numeric_limits<int32_t>::max();
constexpr int64_t BIG_MAX = std::numeric_limits<int64_t>::max();

// A group's accumulator as the grouping work table starts it.
template <class S, class... A>
std::unique_ptr<S> Null_acc(A... shape) {
  // The shape arguments follow the kind in the slot's constructor: 34, 2 makes a NUMERIC(34,2),
  // while BIGINT takes none.
  auto s = std::make_unique<S>(quarn::KIND_COL_LEAF, shape...);
  s->Set_NULL_state();
  return s;
}

// COUNT starts here rather than at NULL because a group without counted rows has to give 0.
template <class S>
std::unique_ptr<S> Zero_acc() {
  return std::make_unique<S>(quarn::KIND_COL_LEAF);  // value 0
}

// Returns 0 for no error, so one EXPECT_EQ covers both success and a given message number.
uint32_t Msg(const Header& h) { return h.data_error ? static_cast<uint32_t>(h.data_error->Message_id) : 0u; }

// Input rows of one group for the integer families: a value or NULL.
struct Row {
  bool null;
  int64_t v;
};
Row V(int64_t v) { return {false, v}; }
// Fold builds a slot from v before marking it NULL, so v is a number that fits every integer type.
const Row NUL{true, 0};

template <class I, class A>
void Fold(A* acc, void (*step)(A*, const I*), const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    auto in = Int<I>(row.v);
    if (row.null) in->Set_NULL_state();
    step(acc, in.get());
  }
}

TEST(AggrCount, SkipsNullsAndStartsAtZero) {
  auto c = Zero_acc<INT>();
  Fold<BIGINT>(c.get(), Sysfunc_aggr_count_BIGINT, {V(5), NUL, V(7)});
  EXPECT_EQ(c->data_val, 2);
  EXPECT_FALSE(c->data_NULL_flag);

  // COUNT over nothing but NULLs is 0 and not NULL, whereas SUM over the same rows stays NULL.
  auto only_nulls = Zero_acc<INT>();
  Fold<INT>(only_nulls.get(), Sysfunc_aggr_count_INT, {NUL, NUL});
  EXPECT_EQ(only_nulls->data_val, 0);
  EXPECT_FALSE(only_nulls->data_NULL_flag);

  auto big = Zero_acc<BIGINT>();
  Fold<TINYINT>(big.get(), Sysfunc_aggr_count_big_TINYINT, {V(1), V(2), NUL, V(3)});
  EXPECT_EQ(big->data_val, 3);

  // A NULL accumulator starts at the first counted row.
  auto from_null = Null_acc<INT>();
  // The leading NULL row changes nothing, the first 4 makes the count 1 and the second makes it 2:
  // equal values are counted separately.
  Fold<SMALLINT>(from_null.get(), Sysfunc_aggr_count_SMALLINT, {NUL, V(4), V(4)});
  EXPECT_EQ(from_null->data_val, 2);
  EXPECT_FALSE(from_null->data_NULL_flag);
}

TEST(AggrCount, EveryInputTypeCountsByStateAlone) {
  auto c = Zero_acc<INT>();
  auto text = Text("x");
  auto bytes = Bytes("y");
  auto num = Numeric("1.5", 2, 1);
  auto money = Money("3.0000");
  auto fl = Float(0.5);
  auto dt = Time_point<DATETIME>(2000, 1, 1);
  auto d = Time_point<DATE>(2000, 1, 1);
  auto t = Time_point<TIME>(1900, 1, 1, 12);
  // The one NULL among nine inputs. The eight others hold values, so the count must end at 8.
  auto bit = Null_of(Int<BIT>(1));
  Sysfunc_aggr_count_VARCHAR(c.get(), text.get());
  Sysfunc_aggr_count_VARBINARY(c.get(), bytes.get());
  Sysfunc_aggr_count_NUMERIC(c.get(), num.get());
  // MONEY goes through the NUMERIC step by overload, just as DATE and TIME go through the DATETIME
  // step below.
  Sysfunc_aggr_count_NUMERIC(c.get(), money.get());
  Sysfunc_aggr_count_FLOAT(c.get(), fl.get());
  Sysfunc_aggr_count_DATETIME(c.get(), dt.get());
  Sysfunc_aggr_count_DATETIME(c.get(), d.get());
  Sysfunc_aggr_count_DATETIME(c.get(), t.get());
  Sysfunc_aggr_count_BIT(c.get(), bit.get());
  EXPECT_EQ(c->data_val, 8);

  auto cb = Zero_acc<BIGINT>();
  Sysfunc_aggr_count_big_VARCHAR(cb.get(), text.get());
  Sysfunc_aggr_count_big_DATETIME(cb.get(), t.get());
  Sysfunc_aggr_count_big_NUMERIC(cb.get(), money.get());
  EXPECT_EQ(cb->data_val, 3);
}

TEST(AggrCount, OverflowAtTheTypeLimit) {
  auto c = Zero_acc<INT>();
  // Starting one below the limit reaches the overflow in two steps: the first gives 2147483647,
  // the second fails.
  c->data_val = INT_MAX_V - 1;
  auto one = Int<INT>(1);
  Sysfunc_aggr_count_INT(c.get(), one.get());
  EXPECT_EQ(Msg(*c), 0u);
  EXPECT_EQ(c->data_val, INT_MAX_V);
  Sysfunc_aggr_count_INT(c.get(), one.get());
  EXPECT_EQ(Msg(*c), quarn::ERROR_SQLDATA_INT_OVERFLOW);
  EXPECT_EQ(c->data_val, INT_MAX_V);  // the value is left as it was

  auto cb = Zero_acc<BIGINT>();
  cb->data_val = BIG_MAX - 1;
  // The limit is that of the accumulator: INT inputs overflow a BIGINT count only at
  // 9223372036854775807.
  Sysfunc_aggr_count_big_INT(cb.get(), one.get());
  EXPECT_EQ(Msg(*cb), 0u);
  EXPECT_EQ(cb->data_val, BIG_MAX);
  Sysfunc_aggr_count_big_INT(cb.get(), one.get());
  EXPECT_EQ(Msg(*cb), quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
  EXPECT_EQ(cb->data_val, BIG_MAX);
}

TEST(AggrFrame, FirstErrorStaysAndInputErrorsReachTheAccumulator) {
  auto c = Zero_acc<INT>();
  auto one = Int<INT>(1);
  auto bad1 = Failed(Int<INT>(1));
  auto bad2 = Failed(Int<INT>(1));
  auto null_in = Null_of(Int<INT>(1));
  Sysfunc_aggr_count_INT(c.get(), one.get());
  Sysfunc_aggr_count_INT(c.get(), bad1.get());
  // Compares the error itself and not its message number: the accumulator takes over the error of
  // the input.
  EXPECT_EQ(c->data_error, bad1->data_error);
  // Neither a second error, nor a value, nor a NULL row may replace or clear the first error.
  Sysfunc_aggr_count_INT(c.get(), bad2.get());
  Sysfunc_aggr_count_INT(c.get(), one.get());
  Sysfunc_aggr_count_INT(c.get(), null_in.get());
  EXPECT_EQ(c->data_error, bad1->data_error);

  // The same frame for SUM and MIN / MAX: an error on a NULL accumulator.
  auto s = Null_acc<BIGINT>();
  // The accumulator is still NULL here, so the error must arrive without any value having been
  // summed first.
  Sysfunc_aggr_sum_INT(s.get(), bad1.get());
  EXPECT_EQ(s->data_error, bad1->data_error);
  // A good row after the error must not start the sum afresh.
  Sysfunc_aggr_sum_INT(s.get(), one.get());
  EXPECT_EQ(s->data_error, bad1->data_error);

  auto m = Null_acc<NUMERIC>(10, 2);
  auto bad_num = Failed(Numeric("1", 10, 2));
  Sysfunc_aggr_max_NUMERIC(m.get(), bad_num.get());
  EXPECT_EQ(m->data_error, bad_num->data_error);
}

TEST(AggrSum, Integers) {
  struct Case {
    std::vector<Row> rows;
    bool null;
    int64_t want;
    uint32_t error;
  };
  // Overflow is judged at each row and not on the final total. BIG_MAX, -1, 1 stays in range all
  // the way and ends at BIG_MAX. BIG_MAX, 1, -5 would total BIG_MAX - 4, but it fails at the
  // second row and keeps both the error and the last good value. The lower limit is -BIG_MAX - 1,
  // so that sum is still valid. No rows at all leave the sum NULL.
  const Case cases[] = {
      {{NUL, NUL}, true, 0, 0},
      {{}, true, 0, 0},
      {{NUL, V(5)}, false, 5, 0},
      {{V(BIG_MAX), V(1)}, false, BIG_MAX, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW},
      {{V(BIG_MAX), V(-1), V(1)}, false, BIG_MAX, 0},
      {{V(-BIG_MAX), V(-1)}, false, -BIG_MAX - 1, 0},
      {{V(-BIG_MAX), V(-1), V(-1)}, false, -BIG_MAX - 1, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW},
      {{V(BIG_MAX), V(1), V(-5)}, false, BIG_MAX, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW},  // the error stays
  };
  for (const Case& c : cases) {
    auto acc = Null_acc<BIGINT>();
    Fold<BIGINT>(acc.get(), Sysfunc_aggr_sum_BIGINT, c.rows);
    EXPECT_EQ(Msg(*acc), c.error);
    // With an error set, the NULL flag isn't part of what is checked.
    if (!c.error) {
      EXPECT_EQ(acc->data_NULL_flag, c.null);
    }
    if (!c.null) {
      EXPECT_EQ(acc->data_val, c.want);
    }
  }

  // INT values summed into BIGINT: no INT overflow.
  auto acc = Null_acc<BIGINT>();
  Fold<INT>(acc.get(), Sysfunc_aggr_sum_INT, {V(INT_MAX_V), V(1)});
  EXPECT_EQ(Msg(*acc), 0u);
  EXPECT_EQ(acc->data_val, INT_MAX_V + 1);

  auto bits = Null_acc<BIGINT>();
  Fold<BIT>(bits.get(), Sysfunc_aggr_sum_BIT, {V(1), V(0), NUL, V(1), V(1)});
  EXPECT_EQ(bits->data_val, 3);

  auto small = Null_acc<BIGINT>();
  // Two rows of -32768 give -65536, which no SMALLINT holds: the sum runs in the accumulator's
  // type and not the input's. The same goes for 255 + 255 = 510 with TINYINT.
  Fold<SMALLINT>(small.get(), Sysfunc_aggr_sum_SMALLINT, {V(-32768), V(-32768)});
  EXPECT_EQ(small->data_val, -65536);
  auto tiny = Null_acc<BIGINT>();
  Fold<TINYINT>(tiny.get(), Sysfunc_aggr_sum_TINYINT, {V(255), V(255)});
  EXPECT_EQ(tiny->data_val, 510);
}

TEST(AggrSum, Floats) {
  auto acc = Null_acc<FLOAT>();
  auto a = Float(1.5);
  auto b = Float(2.25);
  auto null_in = Null_of(Float(9));
  // A NULL row must leave the accumulator NULL, not turn it into 0.
  Sysfunc_aggr_sum_FLOAT(acc.get(), null_in.get());
  EXPECT_TRUE(acc->data_NULL_flag);
  Sysfunc_aggr_sum_FLOAT(acc.get(), a.get());
  Sysfunc_aggr_sum_FLOAT(acc.get(), b.get());
  // 1.5, 2.25 and 3.75 are exact in binary, so plain equality is enough.
  EXPECT_EQ(acc->data_val, 3.75);

  auto huge_acc = Null_acc<FLOAT>();
  // The largest finite double: a single row fits, the second makes the sum infinite, and the
  // accumulator keeps the first value beside the error.
  auto huge = Float(1.7976931348623157e308);
  Sysfunc_aggr_sum_FLOAT(huge_acc.get(), huge.get());
  Sysfunc_aggr_sum_FLOAT(huge_acc.get(), huge.get());
  EXPECT_EQ(Msg(*huge_acc), quarn::ERROR_SQLDATA_FLOAT_INFINITE);
  EXPECT_EQ(huge_acc->data_val, 1.7976931348623157e308);
}

TEST(AggrSum, DecimalsAtTheAccumulatorsShape) {
  // The sum has its own shape, wider than the NUMERIC(10,2) inputs, so it isn't bound by their ten
  // digits.
  auto acc = Null_acc<NUMERIC>(34, 2);
  auto a = Numeric("1.25", 10, 2);
  auto b = Numeric("2.50", 10, 2);
  auto null_in = Null_of(Numeric("7.00", 10, 2));
  Sysfunc_aggr_sum_NUMERIC(acc.get(), a.get());
  Sysfunc_aggr_sum_NUMERIC(acc.get(), null_in.get());
  Sysfunc_aggr_sum_NUMERIC(acc.get(), b.get());
  ASSERT_EQ(Msg(*acc), 0u);
  EXPECT_EQ(acc->data_val.String(), "3.75");

  // MONEY keeps 15 integer digits.
  auto m = Null_acc<MONEY>();
  auto big = Money("999999999999999.0000");
  auto one = Money("1.0000");
  Sysfunc_aggr_sum_NUMERIC(m.get(), big.get());
  ASSERT_EQ(Msg(*m), 0u);
  // 999999999999999 + 1 needs 16 integer digits, so the step fails and leaves the earlier sum in
  // place.
  Sysfunc_aggr_sum_NUMERIC(m.get(), one.get());
  EXPECT_EQ(Msg(*m), quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW);
  EXPECT_EQ(m->data_val.String(), "999999999999999.0000");
}

TEST(AggrMinMax, DecimalsKeepTheFirstOfEqualValues) {
  auto mn = Null_acc<NUMERIC>(10, 2);
  auto mx = Null_acc<NUMERIC>(10, 2);
  // The minimum goes 2.50, 2.50, 2.50, 1.5, 1.5 and the maximum 2.50, 2.50, 7, 7, 7. Equal numbers
  // are written differently, so the text of the result shows which row was kept.
  const char* rows[] = {"2.50", "2.5", "7", "1.5", "7.0"};
  for (const char* v : rows) {
    auto in = Numeric(v, 10, 2);
    Sysfunc_aggr_min_NUMERIC(mn.get(), in.get());
    Sysfunc_aggr_max_NUMERIC(mx.get(), in.get());
    if (std::string(v) == "2.5") {
      EXPECT_EQ(mn->data_val.String(), "2.50") << "a tie keeps the first";
    }
  }
  EXPECT_EQ(mn->data_val.String(), "1.5");
  EXPECT_EQ(mx->data_val.String(), "7");

  auto money = Null_acc<MONEY>();
  auto a = Money("-1.0000");
  auto b = Money("-2.0000");
  auto null_in = Null_of(Money("-9.0000"));
  Sysfunc_aggr_min_NUMERIC(money.get(), a.get());
  // The NULL row carries -9.0000, which would win the minimum if its value were read.
  Sysfunc_aggr_min_NUMERIC(money.get(), null_in.get());
  Sysfunc_aggr_min_NUMERIC(money.get(), b.get());
  EXPECT_EQ(money->data_val.String(), "-2.0000");

  auto only_nulls = Null_acc<NUMERIC>(10, 2);
  auto null_num = Null_of(Numeric("1", 10, 2));
  Sysfunc_aggr_max_NUMERIC(only_nulls.get(), null_num.get());
  Sysfunc_aggr_max_NUMERIC(only_nulls.get(), null_num.get());
  EXPECT_TRUE(only_nulls->data_NULL_flag);
}

TEST(AggrMinMax, BytesAreUnsignedAndAPrefixIsLess) {
  struct Case {
    std::vector<std::string> rows;
    std::string min, max;
  };
  // "A\0" is built with a length because a plain C string would end at the zero byte. It comes
  // both before and after "A", so the result can't depend on row order. Compared as signed chars,
  // \x80 would be -128 and sort before \x7f.
  const Case cases[] = {
      {{"A", std::string("A\0", 2)}, "A", std::string("A\0", 2)},
      {{std::string("A\0", 2), "A"}, "A", std::string("A\0", 2)},
      {{"\x7f", "\x80"}, "\x7f", "\x80"},
      {{"", "a"}, "", "a"},
      {{"bb", "bb", "ab"}, "ab", "bb"},
  };
  for (const Case& c : cases) {
    auto mn = Null_acc<VARBINARY>(8000);
    auto mx = Null_acc<VARBINARY>(8000);
    for (const std::string& v : c.rows) {
      auto in = Bytes(v);
      Sysfunc_aggr_min_VARBINARY(mn.get(), in.get());
      Sysfunc_aggr_max_VARBINARY(mx.get(), in.get());
    }
    EXPECT_EQ(mn->data_val, c.min);
    EXPECT_EQ(mx->data_val, c.max);
    // The minimum "" is a value: an empty string must not be taken for NULL.
    EXPECT_FALSE(mn->data_NULL_flag);
  }
}

struct Text_case {
  const char* collation;
  std::vector<std::string> rows;
  std::string min, max;
};

TEST(AggrMinMax, TextsCompareUnderTheCollation) {
  // Where two texts are equal under the collation, the expected minimum and maximum are both the
  // first spelling seen. The é is two bytes starting with 0xC3, which would sort after f by bytes;
  // the collation places it with or just after e.
  const Text_case cases[] = {
      {"en_ci_as", {"b", "B"}, "b", "b"},  // equal: the first stays
      {"en_ci_as", {"B", "b"}, "B", "B"},
      {"en_cs_as", {"B", "b"}, "b", "B"},
      {"en_ci_as", {"a ", "a"}, "a ", "a "},  // trailing blanks ignored
      {"en_cs_as", {"a", "a  "}, "a", "a"},
      {"en_ci_ai", {"\xc3\xa9", "e", "f"}, "\xc3\xa9", "f"},  // é = e without accents
      {"en_ci_as", {"\xc3\xa9", "e", "f"}, "e", "f"},
      {"en_ci_as", {"pear", "Apple", "zoo", "Mango"}, "Apple", "zoo"},
  };
  for (const Text_case& c : cases) {
    // A new collator for each case, shared by MIN and MAX, so its first use in the case has to
    // resolve it.
    auto coll = Lazy_collator(c.collation);
    auto mn = Null_acc<VARCHAR>(20, false);
    auto mx = Null_acc<VARCHAR>(20, false);
    for (const std::string& v : c.rows) {
      auto in = Text(v, 20);
      Sysfunc_aggr_min_VARCHAR(mn.get(), in.get(), coll.get());
      Sysfunc_aggr_max_VARCHAR(mx.get(), in.get(), coll.get());
    }
    EXPECT_EQ(mn->data_val, c.min) << c.collation;
    EXPECT_EQ(mx->data_val, c.max) << c.collation;
    EXPECT_TRUE(coll->data_cached_collator) << "resolved for every later row";
  }
}

TEST(AggrMinMax, TextsSkipNullsAndReuseTheBuffer) {
  auto coll = Lazy_collator("en_ci_as");
  auto mx = Null_acc<VARCHAR>(100, false);
  auto null_in = Null_of(Text("zzz"));
  Sysfunc_aggr_max_VARCHAR(mx.get(), null_in.get(), coll.get());
  EXPECT_TRUE(mx->data_NULL_flag);
  // Sixty characters are more than common std::string implementations store in the object itself,
  // so the accumulator gets a heap buffer.
  auto a = Text(std::string(60, 'a'));
  auto b = Text("b");
  Sysfunc_aggr_max_VARCHAR(mx.get(), a.get(), coll.get());
  const size_t capacity = mx->data_val.capacity();
  Sysfunc_aggr_max_VARCHAR(mx.get(), b.get(), coll.get());
  EXPECT_EQ(mx->data_val, "b");
  // The shorter text must be copied into the existing buffer; replacing the string object would
  // change its capacity.
  EXPECT_EQ(mx->data_val.capacity(), capacity);
}

TEST(AggrMinMax, RejectedCollationBecomesTheAccumulatorsError) {
  auto coll = Lazy_collator("xx_ci_as");
  auto mn = Null_acc<VARCHAR>(20, false);
  auto null_in = Null_of(Text("a"));
  // The collator is resolved before the NULL test, so a bad collation shows even when the group
  // has only NULL rows.
  Sysfunc_aggr_min_VARCHAR(mn.get(), null_in.get(), coll.get());  // even for a NULL row
  ASSERT_TRUE(coll->data_error);
  EXPECT_EQ(coll->data_error->Message_id, quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE);
  EXPECT_EQ(mn->data_error, coll->data_error);

  // An input error comes before the collator's.
  auto coll2 = Lazy_collator("xx_ci_as");
  auto mn2 = Null_acc<VARCHAR>(20, false);
  auto bad = Failed(Text("a"));
  Sysfunc_aggr_min_VARCHAR(mn2.get(), bad.get(), coll2.get());
  // The accumulator must hold the row's own error, although the collation is one that can't be
  // resolved either.
  EXPECT_EQ(mn2->data_error, bad->data_error);
}

}  // namespace
}  // namespace data

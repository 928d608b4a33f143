/*
 * Checks the three-way sort comparisons of data slots, which answer -1, 0 or 1. The first tests
 * compare hand-picked pairs through the functions for particular types, through Comp_for_sort_XXX,
 * which dispatches on the types of both slots, and through the function pointers that
 * Comp_for_sort_member looks up. The property tests then fill a Pool with random slots, some of
 * them NULL, and hand it to Check_total_and_consistent. That function compares the slots pairwise,
 * checks that the answers form a total order, and holds them against the SQL operators wherever
 * the pool's sql_order gives an answer. The generators have fixed seeds, so a failing pool comes
 * back on the next run.
 */
#include "data/sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "data/compare.h"
#include "data/tests/compare_helpers.h"

namespace data {
namespace {

using namespace data::compare_fixtures;
using quarn::IDataslot;

// Plain < and == are false for NaN even against itself, so its place in the sort order has to be
// spelled out in the expectations below.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Several values are the lowest their type can hold, such as -32768 for SMALLINT. A comparison
// that treated NULL as that lowest number would answer 0 here instead of -1.
TEST(SortComparison, NullSortsFirstForEveryType) {
  auto coll = Resolved_collator("en_ci_as");
  std::vector<std::pair<std::unique_ptr<IDataslot>, std::unique_ptr<IDataslot>>> pairs;
  // Takes over both slots and passes the second through Null_of, so the number written for it must
  // not influence the result: NaN against a NULL made from NaN still has to give 1.
  auto add = [&](auto value, auto null) { pairs.emplace_back(std::move(value), Null_of(std::move(null))); };
  add(Int<BIT>(0), Int<BIT>(0));
  add(Int<TINYINT>(0), Int<TINYINT>(0));
  add(Int<SMALLINT>(-32768), Int<SMALLINT>(-32768));
  add(Int<INT>(-1), Int<INT>(-1));
  add(Int<BIGINT>(std::numeric_limits<int64_t>::min()), Int<BIGINT>(std::numeric_limits<int64_t>::min()));
  add(Float(NaN), Float(NaN));
  add(Float(-INF), Float(0));
  add(Numeric("NaN"), Numeric("0"));
  add(Numeric("-1E+30"), Numeric("0"));
  add(Money("-922337203685477.5808"), Money("0"));
  add(Time_point<DATE>(1, 1, 1), Time_point<DATE>(1, 1, 1));
  add(Time_point<TIME>(1900, 1, 1), Time_point<TIME>(1900, 1, 1));
  add(Time_point<DATETIME>(1, 1, 1), Time_point<DATETIME>(1, 1, 1));
  add(Bytes(""), Bytes(""));
  add(Text(""), Text(""));
  for (auto& [value, null] : pairs) {
    SCOPED_TRACE(value->String());
    // The clone of a slot with a value comes back as a NULL, which the assertion confirms. It
    // supplies a second, separately made NULL for the case where both sides are NULL and must tie.
    auto other_null = Dataslot_XXX_clone(quarn::KIND_TMP, *value);
    ASSERT_TRUE(other_null->NULL_flag());
    EXPECT_EQ(Comp_for_sort_XXX(*null, *other_null, coll.get()), 0);
    EXPECT_EQ(Comp_for_sort_XXX(*null, *value, coll.get()), -1);
    EXPECT_EQ(Comp_for_sort_XXX(*value, *null, coll.get()), 1);
  }
  // Across the types that sort together.
  auto tiny_null = Null_of(Int<TINYINT>(0));
  // The smallest 64-bit number still has to sort after a NULL TINYINT, so the NULL flag decides
  // before the numbers are looked at.
  auto big = Int<BIGINT>(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Comp_for_sort_xxxINT_yyyINT(tiny_null.get(), big.get()), -1);
  EXPECT_EQ(Comp_for_sort_xxxINT_yyyINT(big.get(), tiny_null.get()), 1);
  // Two NULLs tie even when one is MONEY and the other NUMERIC.
  auto money_null = Null_of(Money("0"));
  auto numeric_null = Null_of(Numeric("0"));
  EXPECT_EQ(Comp_for_sort_NUMERIC(money_null.get(), numeric_null.get()), 0);
  auto date_null = Null_of(Time_point<DATE>(2000, 1, 1));
  auto datetime = Time_point<DATETIME>(1, 1, 1);
  EXPECT_EQ(Comp_for_sort_DATETIME(date_null.get(), datetime.get()), -1);
}

// Every pair of different integer types, through the member a B-tree
// picks for its exact pair and through the AnyINT entry: the same order,
// NULL first, values compared whatever their widths.
TEST(SortComparison, MixedIntegerPairsAgreeOnBothEntries) {
  // BIT is left out because it has no sort comparison with INT, as the member table test shows.
  // Four types give 12 ordered pairs, and with 8 cases each that makes 96 comparisons per entry.
  const Datatype_t types[] = {quarn::TINYINT, quarn::SMALLINT, quarn::INT, quarn::BIGINT};
  // Builds a slot whose type is known only at run time. For a NULL it returns the slot as created
  // and ignores v. Otherwise it switches the slot to the value state and stores v through the cast
  // that matches t, so v must fit that type.
  auto make = [](Datatype_t t, int64_t v, bool null) {
    auto s = Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, t, 0, 0, false);
    Header& h = Head(*s);
    if (!null) {
      h.Set_value_state();
      switch (t) {
        case quarn::TINYINT: static_cast<TINYINT&>(*s).data_val = v; break;
        case quarn::SMALLINT: static_cast<SMALLINT&>(*s).data_val = v; break;
        case quarn::INT: static_cast<INT&>(*s).data_val = v; break;
        default: static_cast<BIGINT&>(*s).data_val = v; break;
      }
    }
    return s;
  };
  struct Case {
    int64_t a;
    bool a_null;
    int64_t b;
    bool b_null;
    int order;
  };
  // The numbers stay within 0 to 255 because each one is stored in a TINYINT too. In {7, false, 7,
  // true, 1} the numbers are equal, so the answer 1 can come from the NULL flag alone.
  const Case cases[] = {
      {0, true, 0, true, 0},       {0, true, 0, false, -1},    {5, false, 0, true, 1},
      {200, false, 200, false, 0}, {0, false, 255, false, -1}, {255, false, 0, false, 1},
      {7, false, 7, true, 1},      {100, false, 101, false, -1},
  };
  for (Datatype_t ta : types) {
    for (Datatype_t tb : types) {
      if (ta == tb) continue;
      const Comp_for_sort_fn member = Comp_for_sort_member(ta, tb);
      // A pair without a comparison yields a null pointer, so the test has to stop here before the
      // pointer is called.
      ASSERT_NE(member, nullptr);
      for (const Case& c : cases) {
        auto a = make(ta, c.a, c.a_null);
        auto b = make(tb, c.b, c.b_null);
        SCOPED_TRACE(a->String() + " vs " + b->String());
        // Integers need no collator, hence the nullptr.
        EXPECT_EQ(member(*a, *b, nullptr), c.order);
        EXPECT_EQ(Comp_for_sort_xxxINT_yyyINT(static_cast<const quarn::AnyINT*>(a.get()),
                                              static_cast<const quarn::AnyINT*>(b.get())),
                  c.order);
      }
    }
  }
  // Values beyond the narrow types' ranges, as wide slots hold them.
  auto big = make(quarn::BIGINT, std::numeric_limits<int64_t>::min(), false);
  // Guards against narrowing the wide side: the low 16 bits of the smallest 64-bit number are
  // zero, so cut to a SMALLINT it would be 0 and sort after -32768 instead of before it.
  auto small = make(quarn::SMALLINT, -32768, false);
  EXPECT_EQ(Comp_for_sort_member(quarn::BIGINT, quarn::SMALLINT)(*big, *small, nullptr), -1);
  EXPECT_EQ(Comp_for_sort_member(quarn::SMALLINT, quarn::BIGINT)(*small, *big, nullptr), 1);
}

// The expected order is NULL, NaN, -INF, finite numbers, INF. NaN ties with itself, and -0.0 ties
// with 0.0. A comparison built on < and > alone would answer 0 for NaN against any number, and
// ties would then no longer be transitive.
TEST(SortComparison, FloatPlacesNaNBetweenNullAndNumbers) {
  auto null = Null_of(Float(0));
  struct Case {
    double a, b;
    int order;
  } cases[] = {
      {NaN, NaN, 0},  {NaN, -INF, -1},    {-INF, NaN, 1},  {-0.0, 0.0, 0},
      {NaN, 0.0, -1}, {-INF, -1e308, -1}, {INF, 1e308, 1}, {1.0, 2.0, -1},
  };
  for (const Case& c : cases) {
    auto a = Float(c.a);
    auto b = Float(c.b);
    EXPECT_EQ(Comp_for_sort_FLOAT(a.get(), b.get()), c.order) << c.a << " vs " << c.b;
  }
  auto nan = Float(NaN);
  EXPECT_EQ(Comp_for_sort_FLOAT(null.get(), nan.get()), -1);
  EXPECT_EQ(Comp_for_sort_FLOAT(nan.get(), null.get()), 1);
}

TEST(SortComparison, PairsAcrossTypes) {
  // 200 read as a signed byte would be -56 and sort before -1, so the expected 1 requires TINYINT
  // to be taken as unsigned.
  auto tiny = Int<TINYINT>(200);
  auto minus_one = Int<BIGINT>(-1);
  EXPECT_EQ(Comp_for_sort_xxxINT_yyyINT(tiny.get(), minus_one.get()), 1);
  EXPECT_EQ(Comp_for_sort_XXX(*tiny, *minus_one, nullptr), 1);
  auto small = Int<SMALLINT>(200);
  EXPECT_EQ(Comp_for_sort_XXX(*tiny, *small, nullptr), 0);

  // The two sides are written with different numbers of fraction digits, yet have the same value
  // and must tie in both argument orders.
  auto n = Numeric("1.50", 3, 2);
  auto m = Money("1.5");
  EXPECT_EQ(Comp_for_sort_NUMERIC(n.get(), m.get()), 0);
  EXPECT_EQ(Comp_for_sort_NUMERIC(m.get(), n.get()), 0);
  // Differs from 1.50 only in the fourth fraction digit, so a comparison that rounded MONEY to two
  // digits would wrongly answer 0.
  auto m2 = Money("1.5001");
  EXPECT_EQ(Comp_for_sort_XXX(*n, *m2, nullptr), -1);

  // A DATE counts as midnight of its day: it ties with the DATETIME 2000-01-01 00:00:00 and comes
  // before one that is the smallest step later.
  auto date = Time_point<DATE>(2000, 1, 1);
  auto midnight = Time_point<DATETIME>(2000, 1, 1);
  auto later = Time_point<DATETIME>(2000, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(Comp_for_sort_DATETIME(date.get(), midnight.get()), 0);
  EXPECT_EQ(Comp_for_sort_DATETIME(date.get(), later.get()), -1);
  EXPECT_EQ(Comp_for_sort_DATETIME(later.get(), date.get()), 1);
  EXPECT_EQ(Comp_for_sort_XXX(*midnight, *date, nullptr), 0);
}

TEST(SortComparison, BytesAndTexts) {
  auto b01 = Bytes("\x01");
  // The length is passed explicitly because a string built from the bare literal would end at the
  // zero byte. A proper prefix sorts first, so 01 comes before 01 00, with no padding as there is
  // for texts.
  auto b0100 = Bytes(std::string("\x01\0", 2));
  auto bff = Bytes("\xff");
  // The first byte decides, not the length: ff beats 00 although the other string is longer. As
  // signed chars the result would flip, since ff would be -1.
  auto b00ff = Bytes(std::string("\0\xff", 2));
  EXPECT_EQ(Comp_for_sort_VARBINARY(b01.get(), b0100.get()), -1);
  EXPECT_EQ(Comp_for_sort_VARBINARY(bff.get(), b00ff.get()), 1);
  EXPECT_EQ(Comp_for_sort_VARBINARY(b01.get(), b01.get()), 0);

  // Trailing blanks do not count, so "ab" ties with "ab  ". The letter ä follows z in Swedish but
  // precedes it in German, and É ties with e only when accents are ignored. The bytes of É stand
  // in their own literal because a hex escape takes in as many hex digits as follow, and the c of
  // "cole" is one.
  struct Case {
    const char* collation;
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"en_cs_as", "ab", "ab  ", 0},
      {"en_ci_as", "AB", "ab", 0},
      {"en_cs_as", "ab", "AB", -1},
      {"en_cs_as", " ab", "ab", -1},  // a leading blank stays
      {"en_cs_as", "a b", "ab", -1},  // and so does an inner one
      {"sv_cs_as", "\xC3\xA4", "z", 1},
      {"de_cs_as", "\xC3\xA4", "z", -1},
      {"en_ci_ai",
       "\xC3\x89"
       "cole",
       "ecole", 0},
      {"en_ci_as",
       "\xC3\x89"
       "cole",
       "ecole", 1},
  };
  for (const Case& c : cases) {
    auto coll = Resolved_collator(c.collation);
    auto a = Text(c.a);
    auto b = Text(c.b);
    EXPECT_EQ(Comp_for_sort_VARCHAR(a.get(), b.get(), coll.get()), c.order) << c.collation << " " << c.a;
    // Swapping the arguments must flip the sign; a tie stays 0.
    EXPECT_EQ(Comp_for_sort_VARCHAR(b.get(), a.get(), coll.get()), -c.order) << c.collation << " " << c.a;
  }
}

TEST(SortComparison, MemberTableCoversExactlyTheComparedPairs) {
  namespace q = quarn;
  // The pairs are ordered, so MONEY with NUMERIC and NUMERIC with MONEY are looked up separately.
  const Datatype_t compared[][2] = {
      {q::BIT, q::BIT},
      {q::TINYINT, q::TINYINT},
      {q::SMALLINT, q::SMALLINT},
      {q::INT, q::INT},
      {q::BIGINT, q::BIGINT},
      {q::FLOAT, q::FLOAT},
      {q::VARBINARY, q::VARBINARY},
      {q::VARCHAR, q::VARCHAR},
      {q::MONEY, q::MONEY},
      {q::NUMERIC, q::NUMERIC},
      {q::MONEY, q::NUMERIC},
      {q::NUMERIC, q::MONEY},
      {q::DATE, q::DATE},
      {q::TIME, q::TIME},
      {q::DATETIME, q::DATETIME},
      {q::DATE, q::DATETIME},
      {q::DATETIME, q::DATE},
      {q::TINYINT, q::BIGINT},
      {q::BIGINT, q::SMALLINT},
      {q::INT, q::TINYINT},
  };
  for (const auto& p : compared) EXPECT_NE(Comp_for_sort_member(p[0], p[1]), nullptr) << p[0] << "," << p[1];
  // Pairs that must have no comparison. Being compared with itself is not a given for a type:
  // BOOLEAN and CHAR, for instance, yield a null pointer here.
  const Datatype_t never[][2] = {
      {q::BIT, q::INT},
      {q::INT, q::BIT},
      {q::TIME, q::DATETIME},
      {q::DATETIME, q::TIME},
      {q::DATE, q::TIME},
      {q::FLOAT, q::NUMERIC},
      {q::NUMERIC, q::FLOAT},
      {q::MONEY, q::INT},
      {q::VARCHAR, q::VARBINARY},
      {q::BOOLEAN, q::BOOLEAN},
      {q::VOID, q::VOID},
      {q::SYSCOLLATOR, q::SYSCOLLATOR},
      {q::REGEXPLIKE, q::REGEXPLIKE},
      {q::CHAR, q::CHAR},
  };
  for (const auto& p : never) EXPECT_EQ(Comp_for_sort_member(p[0], p[1]), nullptr) << p[0] << "," << p[1];
}

// A slot in the error state has no place in the order, unlike a NULL, so comparing it must end the
// process whichever side it is on. EXPECT_DEATH runs each statement in a child process and matches
// the text against its error output.
TEST(SortComparisonDeathTest, MisuseStops) {
  auto ok = Int<INT>(1);
  auto bad = Failed(Int<INT>(1));
  EXPECT_DEATH(Comp_for_sort_INT(ok.get(), bad.get()), "assertion failed");
  EXPECT_DEATH(Comp_for_sort_INT(bad.get(), ok.get()), "assertion failed");
  auto bad_tiny = Failed(Int<TINYINT>(1));
  EXPECT_DEATH(Comp_for_sort_xxxINT_yyyINT(bad_tiny.get(), ok.get()), "assertion failed");
  auto text = Text("a");
  // The sort comparison insists on a resolved collator, whereas the SQL comparisons further down
  // are given a lazy one.
  auto lazy = Lazy_collator("en_ci_as");
  EXPECT_DEATH(Comp_for_sort_VARCHAR(text.get(), text.get(), lazy.get()), "assertion failed");
  // The dispatcher stops on a pair of types the member table has no entry for, here BIT with INT.
  auto bit = Int<BIT>(1);
  EXPECT_DEATH(Comp_for_sort_XXX(*bit, *ok, nullptr), "unexpected datatype");
}

// A pool of values of one family, in random order, with NULLs and values
// that are equal in different forms.
struct Pool {
  // The pool owns its slots; the checks only borrow references to them.
  std::vector<std::unique_ptr<IDataslot>> slots;
  // Borrowed, so the collator must outlive the pool's use. It stays null for families other than
  // text.
  const SYSCOLLATOR* collator = nullptr;
  // The SQL order of two slots as the comparison operators see it (from
  // =, < and >, which must agree), or nothing for a NULL or a pair of
  // different types.
  std::function<std::optional<int>(const IDataslot&, const IDataslot&)> sql_order;
};

// Runs the three SQL operators on x and y and reads their outcomes as one string in the order
// less, equal, greater. For 1 and 2 that is "TFF", which gives -1. Exactly one T is accepted.
template <class S>
std::optional<int> Sql_order(void (*eq)(BOOLEAN*, const S*, const S*),
                             void (*less)(BOOLEAN*, const S*, const S*),
                             void (*greater)(BOOLEAN*, const S*, const S*), const IDataslot& x,
                             const IDataslot& y) {
  // The cast gives null for a slot of another type, and the function then returns nothing. This
  // lets a caller try one type after another until one fits.
  auto* a = dynamic_cast<const S*>(&x);
  auto* b = dynamic_cast<const S*>(&y);
  if (!a || !b) return std::nullopt;
  BOOLEAN r_eq(KIND_TMP), r_less(KIND_TMP), r_greater(KIND_TMP);
  eq(&r_eq, a, b);
  less(&r_less, a, b);
  greater(&r_greater, a, b);
  if (Outcome(r_eq) == 'N') return std::nullopt;
  const std::string got = {Outcome(r_less), Outcome(r_eq), Outcome(r_greater)};
  if (got == "TFF") return -1;
  if (got == "FTF") return 0;
  if (got == "FFT") return 1;
  // Records the failure without leaving the test. The empty result makes the caller skip its own
  // comparison with this pair.
  ADD_FAILURE() << "inconsistent comparisons " << got << " for " << x.String() << " / " << y.String();
  return std::nullopt;
}

// Needs pool.sql_order to be set, as calling an empty std::function throws. A failed ASSERT
// returns from this function only, which is why it has to return void.
void Check_total_and_consistent(const Pool& pool) {
  const size_t n = pool.slots.size();
  // A square matrix stored row by row: entry i * n + j holds the order of slot i against slot j.
  // With 36 slots, the pair (1, 2) is at index 38.
  std::vector<int> order(n * n);
  for (size_t i = 0; i < n; i++) {
    for (size_t j = 0; j < n; j++) {
      const int s = Comp_for_sort_XXX(*pool.slots[i], *pool.slots[j], pool.collator);
      ASSERT_TRUE(s == -1 || s == 0 || s == 1);
      order[i * n + j] = s;
    }
  }
  auto at = [&](size_t i, size_t j) { return order[i * n + j]; };
  auto name = [&](size_t i) { return pool.slots[i]->String(); };
  for (size_t i = 0; i < n; i++) {
    ASSERT_EQ(at(i, i), 0) << name(i);
    for (size_t j = 0; j < n; j++) {
      ASSERT_EQ(at(i, j), -at(j, i)) << name(i) << " / " << name(j);
      // The condition tests whether there is an SQL answer, not its value, so a tie of 0 is
      // compared as well.
      if (auto sql = pool.sql_order(*pool.slots[i], *pool.slots[j])) {
        ASSERT_EQ(at(i, j), *sql) << name(i) << " / " << name(j);
      }
    }
  }
  for (size_t i = 0; i < n; i++) {
    for (size_t j = 0; j < n; j++) {
      // Triples that do not ascend can be skipped, because the loops also reach the same slots in
      // ascending order.
      if (at(i, j) > 0) continue;
      for (size_t k = 0; k < n; k++) {
        if (at(j, k) > 0) continue;
        // i <= j <= k: i <= k, and strictly when either step was strict.
        const int expected_max = (at(i, j) == 0 && at(j, k) == 0) ? 0 : -1;
        // If i is before j (-1) and j ties with k (0), the limit is -1 and i must be strictly
        // before k.
        ASSERT_LE(at(i, k), expected_max) << name(i) << " / " << name(j) << " / " << name(k);
        // With two ties the limit is 0, which would still let -1 through, so equality is asserted
        // separately.
        if (expected_max == 0) {
          ASSERT_EQ(at(i, k), 0) << name(i) << " / " << name(k);
        }
      }
    }
  }
}

// The transitivity check grows with the cube of this number: 36 slots make up to 46656 triples.
constexpr int POOL_SIZE = 36;

TEST(SortComparisonProperty, IntegersOfMixedWidths) {
  std::mt19937_64 rng(11);
  Pool pool;
  const int64_t edges[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1, 255, 32767,
                           std::numeric_limits<int64_t>::max()};
  for (int i = 0; i < POOL_SIZE; i++) {
    // The first seven slots start from the edge values, the others from -300 to 299. In that small
    // range, equal numbers are likely to turn up in different widths.
    int64_t v = i < 7 ? edges[i] : static_cast<int64_t>(rng() % 600) - 300;
    switch (rng() % 5) {
      case 0:
        pool.slots.push_back(Int<TINYINT>(v < 0 ? -v % 256 : v % 256));
        break;
      case 1:
        // The remainder keeps the sign and lies between -32767 and 32767, so the value fits the
        // type: 32767 stays as it is, while the smallest 64-bit number becomes 0.
        pool.slots.push_back(Int<SMALLINT>(v % 32768));
        break;
      case 2:
        pool.slots.push_back(Int<INT>(v % 2147483648LL));
        break;
      case 3:
        pool.slots.push_back(Int<BIGINT>(v));
        break;
      default:
        pool.slots.push_back(Null_of(Int<BIGINT>(v)));
        break;
    }
  }
  // Tries one width after another. A pair of mixed widths matches none of them and gets no SQL
  // answer, so it is held only to the symmetry and transitivity checks.
  pool.sql_order = [](const IDataslot& a, const IDataslot& b) -> std::optional<int> {
    if (auto r = Sql_order<BIGINT>(Comp_equal_BIGINT, Comp_less_BIGINT, Comp_greater_BIGINT, a, b)) return r;
    if (auto r = Sql_order<INT>(Comp_equal_INT, Comp_less_INT, Comp_greater_INT, a, b)) return r;
    if (auto r = Sql_order<SMALLINT>(Comp_equal_SMALLINT, Comp_less_SMALLINT, Comp_greater_SMALLINT, a, b))
      return r;
    return Sql_order<TINYINT>(Comp_equal_TINYINT, Comp_less_TINYINT, Comp_greater_TINYINT, a, b);
  };
  Check_total_and_consistent(pool);
}

TEST(SortComparisonProperty, FloatsWithSpecialValues) {
  std::mt19937_64 rng(12);
  // The eight entries must match the rng() % 8 below. The smallest denormal is there because it
  // must not tie with zero.
  const double specials[] = {NaN,   -INF,   INF, -0.0, 0.0, std::numeric_limits<double>::denorm_min(),
                             1e308, -1e-308};
  Pool pool;
  for (int i = 0; i < POOL_SIZE; i++) {
    // About a third are special values. The others are quarters from -2.5 to 2.5, which a double
    // holds exactly, so repeated draws tie exactly.
    const double v =
        (rng() % 3 == 0) ? specials[rng() % 8] : static_cast<double>(static_cast<int>(rng() % 21) - 10) / 4;
    pool.slots.push_back(rng() % 9 == 0 ? Null_of(Float(v)) : Float(v));
  }
  pool.sql_order = [](const IDataslot& a, const IDataslot& b) {
    return Sql_order<FLOAT>(Comp_equal_FLOAT, Comp_less_FLOAT, Comp_greater_FLOAT, a, b);
  };
  Check_total_and_consistent(pool);
}

// A decimal text k / 10^scale written with exactly `scale` fraction digits.
std::string Decimal_text(int64_t k, int scale) {
  // The sign is taken off first so that the zeros go between it and the digits.
  std::string digits = std::to_string(k < 0 ? -k : k);
  // Zeros are added until there is one digit more than the scale, so a digit always stands before
  // the point. For k = -5 and scale 2, "5" grows to "005", becomes "0.05" and ends as "-0.05".
  if (scale > 0) {
    while (static_cast<int>(digits.size()) <= scale) digits.insert(0, "0");
    digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  }
  return (k < 0 ? "-" : "") + digits;
}

TEST(SortComparisonProperty, DecimalsOfMixedScalesAndMoney) {
  std::mt19937_64 rng(13);
  Pool pool;
  for (int i = 0; i < POOL_SIZE; i++) {
    const int64_t units = static_cast<int64_t>(rng() % 9) - 4;  // the value in tenths
    const int scale = 1 + static_cast<int>(rng() % 4);
    int64_t k = units;
    // Scales k so that the value stays the same while the written form changes: units 3 with scale
    // 3 gives k = 300 and the text "0.300". Nine values in up to four forms produce many ties
    // between unlike representations.
    for (int s = 1; s < scale; s++) k *= 10;
    const std::string text = Decimal_text(k, scale);
    switch (rng() % 6) {
      case 0:
        pool.slots.push_back(Money(text.c_str()));
        break;
      case 1:
        pool.slots.push_back(Numeric("NaN"));
        break;
      case 2:
        pool.slots.push_back(Null_of(Numeric(text.c_str())));
        break;
      default:
        pool.slots.push_back(Numeric(text.c_str()));
        break;
    }
  }
  // The same operator names serve both types, and the template argument selects the overload for
  // two slots of that type. A NUMERIC with a MONEY gets no SQL answer.
  pool.sql_order = [](const IDataslot& a, const IDataslot& b) -> std::optional<int> {
    if (auto r = Sql_order<NUMERIC>(Comp_equal_NUMERIC, Comp_less_NUMERIC, Comp_greater_NUMERIC, a, b))
      return r;
    return Sql_order<MONEY>(Comp_equal_NUMERIC, Comp_less_NUMERIC, Comp_greater_NUMERIC, a, b);
  };
  Check_total_and_consistent(pool);
}

TEST(SortComparisonProperty, DatesWithDatetimes) {
  std::mt19937_64 rng(14);
  Pool pool;
  for (int i = 0; i < POOL_SIZE; i++) {
    const int day = 1 + static_cast<int>(rng() % 3);
    switch (rng() % 4) {
      case 0:
        pool.slots.push_back(Time_point<DATE>(2000, 1, day));
        break;
      case 1:
        pool.slots.push_back(Null_of(Time_point<DATE>(2000, 1, day)));
        break;
      default:
        // Both small parts are 0 or 1, so about one DATETIME in four falls on midnight and has to
        // tie with the DATE of the same day.
        pool.slots.push_back(Time_point<DATETIME>(2000, 1, day, 0, 0, static_cast<int>(rng() % 2),
                                                  static_cast<int64_t>(rng() % 2)));
        break;
    }
  }
  pool.sql_order = [](const IDataslot& a, const IDataslot& b) -> std::optional<int> {
    if (auto r = Sql_order<DATETIME>(Comp_equal_DATETIME, Comp_less_DATETIME, Comp_greater_DATETIME, a, b))
      return r;
    return Sql_order<DATE>(Comp_equal_DATETIME, Comp_less_DATETIME, Comp_greater_DATETIME, a, b);
  };
  Check_total_and_consistent(pool);
}

TEST(SortComparisonProperty, ByteStrings) {
  std::mt19937_64 rng(15);
  // Includes the zero byte, and 7f next to 80, where signed and unsigned byte order part ways.
  const char alphabet[] = {'\0', '\x01', '\x7f', '\x80', '\xff'};
  Pool pool;
  for (int i = 0; i < POOL_SIZE; i++) {
    std::string v;
    // The length, 0 to 3, is drawn once in the initialiser. Such short strings make empty values,
    // duplicates and prefixes likely.
    for (size_t n = rng() % 4; n > 0; n--) v += alphabet[rng() % 5];
    pool.slots.push_back(rng() % 9 == 0 ? Null_of(Bytes(v)) : Bytes(v));
  }
  pool.sql_order = [](const IDataslot& a, const IDataslot& b) {
    return Sql_order<VARBINARY>(Comp_equal_VARBINARY, Comp_less_VARBINARY, Comp_greater_VARBINARY, a, b);
  };
  Check_total_and_consistent(pool);
}

TEST(SortComparisonProperty, TextsUnderEachStrength) {
  // The blank can end up last in a text, which brings in pairs that differ only in trailing
  // blanks.
  const char* pieces[] = {"a", "A", "\xC3\xA1", "b", " ", "z", "\xC3\xA4"};  // á ä
  for (const char* collation : {"en_ci_ai", "en_ci_as", "en_cs_as", "sv_cs_as"}) {
    SCOPED_TRACE(collation);
    // Seeded anew for each collation, so the same texts are compared under each of them.
    std::mt19937_64 rng(16);
    auto coll = Resolved_collator(collation);
    Pool pool;
    pool.collator = coll.get();
    for (int i = 0; i < POOL_SIZE; i++) {
      std::string v;
      for (size_t n = rng() % 4; n > 0; n--) v += pieces[rng() % 7];
      pool.slots.push_back(rng() % 9 == 0 ? Null_of(Text(v)) : Text(v));
    }
    // The SQL comparisons get a lazy slot of the same name, as the
    // decorator would make it.
    auto lazy = Lazy_collator(collation);
    // std::function requires a copyable callable, so the lambda captures a plain pointer instead
    // of the unique_ptr. The slot stays alive until after the check at the end of the loop body.
    SYSCOLLATOR* c = lazy.get();
    // Does the work of Sql_order by hand, because the VARCHAR operators take a collator as a
    // fourth argument. The static casts rely on the pool holding nothing but texts.
    pool.sql_order = [c](const IDataslot& x, const IDataslot& y) -> std::optional<int> {
      auto* a = static_cast<const VARCHAR*>(&x);
      auto* b = static_cast<const VARCHAR*>(&y);
      BOOLEAN r_eq(KIND_TMP), r_less(KIND_TMP), r_greater(KIND_TMP);
      Comp_equal_VARCHAR(&r_eq, a, b, c);
      Comp_less_VARCHAR(&r_less, a, b, c);
      Comp_greater_VARCHAR(&r_greater, a, b, c);
      if (Outcome(r_eq) == 'N') return std::nullopt;
      const std::string got = {Outcome(r_less), Outcome(r_eq), Outcome(r_greater)};
      if (got == "TFF") return -1;
      if (got == "FTF") return 0;
      if (got == "FFT") return 1;
      ADD_FAILURE() << got;
      return std::nullopt;
    };
    Check_total_and_consistent(pool);
  }
}

}  // namespace
}  // namespace data

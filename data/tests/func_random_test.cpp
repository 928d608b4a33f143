// RANDOM_* over many draws of a seeded generator (the seed is printed on
// failure): bounds in either order, both ends reached, the refused BIGINT
// span, the shape of the words, decimals below 10^(p - s).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "data/func_random.h"
#include "quarn/globals.h"

namespace {

using namespace data;

// Each test seeds the generator afresh with this value, so its draws do not depend on which tests
// ran before it.
constexpr uint64_t SEED = 4103;

// Builds a non-NULL operand from an integer. Flt and Day do the same for the types whose data_val
// is a double or a datetime.
template <class T>
T Value(int64_t v) {
  T s(quarn::KIND_TMP);
  s.Set_value_state();
  s.data_val = v;
  return s;
}
FLOAT Flt(double v) {
  FLOAT s(quarn::KIND_TMP);
  s.Set_value_state();
  s.data_val = v;
  return s;
}
// Midnight of the day, as a count of seconds; floats_and_dates relies on this when it checks that
// a drawn date is a whole multiple of a day.
DATE Day(int64_t y, int64_t m, int64_t d) {
  DATE s(quarn::KIND_TMP);
  s.Set_value_state();
  s.data_val = mdat::MyDatetime{mdat::Days_from_civil(y, m, d) * mdat::SECONDS_PER_DAY, 0};
  return s;
}

TEST(Random_values, integers_reach_both_bounds_in_either_order) {
  quarn::Seed_random(SEED);
  SCOPED_TRACE(SEED);
  INT r(quarn::KIND_TMP);
  auto five = Value<INT>(5);
  Sysfunc_random_INT(&r, &five, &five);
  EXPECT_EQ(r.data_val, 5);
  auto ten = Value<INT>(10), one = Value<INT>(1);
  std::set<int64_t> seen;
  // With ten equally likely values, the chance that a given one is missing after 2000 draws is
  // 0.9^2000, about 10^-91, so a missing value points at a bound left out.
  for (int i = 0; i < 2000; i++) {
    Sysfunc_random_INT(&r, &ten, &one);
    ASSERT_TRUE(r.Has_value());
    ASSERT_GE(r.data_val, 1);
    ASSERT_LE(r.data_val, 10);
    seen.insert(r.data_val);
  }
  EXPECT_EQ(seen.size(), 10u);
  INT n(quarn::KIND_TMP);
  n.Set_NULL_state();
  Sysfunc_random_INT(&r, &n, &one);
  EXPECT_TRUE(r.data_NULL_flag);
  // The two ends lie 2^32 - 1 apart, more than a signed 32-bit difference can hold.
  auto lo = Value<INT>(-2147483648), hi = Value<INT>(2147483647);
  Sysfunc_random_INT(&r, &hi, &lo);
  EXPECT_TRUE(r.Has_value());
}

TEST(Random_values, bigint_refuses_a_span_of_2_to_63_or_more) {
  quarn::Seed_random(SEED);
  BIGINT r(quarn::KIND_TMP);
  const int64_t MIN = std::numeric_limits<int64_t>::min(), MAX = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t a, b;
    bool refused;
  };
  // The difference of the bounds decides, in either order: 0 to 2^63 - 2 is still drawn from,
  // while -1 to 2^63 - 2 differs by 2^63 - 1, that is 2^63 possible values, and is refused. From
  // MIN, -2 is the last upper bound accepted.
  for (Case c : {Case{0, 9223372036854775806, false}, Case{-1, 9223372036854775806, true}, Case{MIN, MAX, true},
                 Case{MAX, MIN, true}, Case{MIN, -1, true}, Case{MIN, -2, false}, Case{MAX - 1, MAX, false}, Case{7, 7, false}}) {
    auto a = Value<BIGINT>(c.a), b = Value<BIGINT>(c.b);
    Sysfunc_random_BIGINT(&r, &a, &b);
    if (c.refused) {
      ASSERT_TRUE(r.data_error) << c.a << " " << c.b;
      EXPECT_EQ(r.data_error->Message_id, quarn::ERROR_SQLDATA_RANDOM_BIGINT_DELTA_TOO_LARGE);
      EXPECT_NE(r.data_error->Error_short().find("9223372036854775806"), std::string::npos) << r.data_error->Error_short();
    } else {
      // r is shared by the cases, so an accepted one after a refused one must hold a value again.
      ASSERT_TRUE(r.Has_value()) << c.a << " " << c.b;
      EXPECT_GE(r.data_val, std::min(c.a, c.b));
      EXPECT_LE(r.data_val, std::max(c.a, c.b));
    }
  }
}

TEST(Random_values, words_alternate_and_never_run_three_of_a_class) {
  quarn::Seed_random(SEED);
  SCOPED_TRACE(SEED);
  // Y is in neither class, so a word containing it fails the letter checks below.
  const std::string upper_v = "AEIOU", upper_c = "BCDFGHJKLMNPQRSTVWXZ", lower_v = "aeiou",
                    lower_c = "bcdfghjklmnpqrstvwxz";
  int repeats = 0;
  for (auto [lo, hi] : {std::pair{3, 3}, std::pair{1, 12}, std::pair{1, 8000}}) {
    for (int i = 0; i < (hi == 8000 ? 3 : 500); i++) {
      VARCHAR r(quarn::KIND_TMP, static_cast<uint16_t>(hi), false);
      auto a = Value<INT>(lo), b = Value<INT>(hi);
      Sysfunc_random_VARCHAR(&r, &a, &b);
      ASSERT_TRUE(r.Has_value());
      const std::string& w = r.data_val;
      ASSERT_GE(w.size(), static_cast<size_t>(lo));
      ASSERT_LE(w.size(), static_cast<size_t>(hi));
      if (lo == hi) { ASSERT_EQ(w.size(), 3u); }
      ASSERT_NE((upper_v + upper_c).find(w[0]), std::string::npos) << w;
      int run = 1;
      auto vowel = [&](char c) { return (upper_v + lower_v).find(c) != std::string::npos; };
      for (size_t k = 1; k < w.size(); k++) {
        ASSERT_NE((lower_v + lower_c).find(w[k]), std::string::npos) << w;
        // Case does not matter to the class: in "Aeb" the run goes 1, 2, 1. Runs of 2 are counted
        // in repeats, which must end above zero, so strict alternation would fail too.
        run = vowel(w[k]) == vowel(w[k - 1]) ? run + 1 : 1;
        ASSERT_LT(run, 3) << w;
        repeats += run == 2;
      }
    }
  }
  EXPECT_GT(repeats, 0) << "a class sometimes repeats";
}

TEST(Random_values, numerics_have_their_precision_and_scale) {
  quarn::Seed_random(SEED);
  SCOPED_TRACE(SEED);
  for (auto [p, s] : {std::pair{3, 3}, std::pair{5, 0}, std::pair{5, 5}, std::pair{34, 10}, std::pair{34, 0},
                      std::pair{2, 1}, std::pair{1, 0}}) {
    const double bound = std::pow(10.0, p - s);
    for (int i = 0; i < 300; i++) {
      NUMERIC r(quarn::KIND_TMP, static_cast<uint16_t>(p), static_cast<uint16_t>(s));
      auto pp = Value<INT>(p), ss = Value<INT>(s);
      Sysfunc_random_NUMERIC(&r, &pp, &ss);
      ASSERT_TRUE(r.Has_value()) << p << "," << s;
      const std::string t = r.data_val.String();
      ASSERT_NE(t[0], '-') << t;
      const double v = std::stod(t);
      ASSERT_LT(v, bound) << t;
      // Digits after the point: "0.125" has 5 - 1 - 1 = 3. A text without a point counts as scale
      // 0.
      const size_t dot = t.find('.');
      ASSERT_EQ(dot == std::string::npos ? 0 : t.size() - dot - 1, static_cast<size_t>(s)) << t;
    }
  }
}

TEST(Random_values, floats_and_dates) {
  quarn::Seed_random(SEED);
  SCOPED_TRACE(SEED);
  FLOAT r(quarn::KIND_TMP);
  auto one = Flt(1.0);
  Sysfunc_random_FLOAT(&r, &one, &one);
  EXPECT_EQ(r.data_val, 1.0);
  auto two = Flt(2.0);
  for (int i = 0; i < 500; i++) {
    Sysfunc_random_FLOAT(&r, &two, &one);
    ASSERT_GE(r.data_val, 1.0);
    ASSERT_LT(r.data_val, 2.0);
  }
  // The distance between these bounds overflows a double to infinity. The draw is then expected to
  // give the lower bound each time, not an infinity or a NaN.
  auto huge_lo = Flt(-1.7976931348623157e308), huge_hi = Flt(1.7976931348623157e308);
  for (int i = 0; i < 50; i++) {
    Sysfunc_random_FLOAT(&r, &huge_hi, &huge_lo);
    ASSERT_EQ(r.data_val, -1.7976931348623157e308);
  }
  DATE d(quarn::KIND_TMP);
  auto end = Day(2020, 1, 31), start = Day(2020, 1, 1);
  Sysfunc_random_DATE(&d, &end, &end);
  EXPECT_EQ(d.data_val, end.data_val);
  std::set<int64_t> days;
  // The chance that a given one of 31 equally likely days is missing after 3000 draws is about
  // 10^-43.
  for (int i = 0; i < 3000; i++) {
    Sysfunc_random_DATE(&d, &end, &start);
    ASSERT_TRUE(d.Has_value());
    ASSERT_GE(d.data_val, start.data_val);
    ASSERT_LE(d.data_val, end.data_val);
    ASSERT_EQ(d.data_val.seconds % mdat::SECONDS_PER_DAY, 0);
    days.insert(d.data_val.seconds);
  }
  EXPECT_EQ(days.size(), 31u) << "both the 1st and the 31st are reached";
  auto first = Day(1, 1, 1), last = Day(9999, 12, 31);
  Sysfunc_random_DATE(&d, &last, &first);
  EXPECT_TRUE(d.Has_value());
}

}  // namespace

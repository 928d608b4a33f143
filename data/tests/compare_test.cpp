/*
 * Checks the comparison and LIKE operators by calling them directly on hand-built slots. For the
 * value tests, the six relations of a type sit in an array, Run_all or Run_text calls them in turn
 * on one reused BOOLEAN, and the six outcome letters form a string that is compared with what
 * Expected gives for the order of the operands. The later tests fix the rules around the values:
 * errors come before NULL, the result slot is overwritten on each call, and a collator slot keeps
 * what its first use resolved. Text comparisons take that collator as a fourth argument, so they
 * have their own array and runner.
 */
#include "data/compare.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "data/tests/compare_helpers.h"

namespace data {
namespace {

using namespace data::compare_fixtures;

// The six members of a type in the order = > < >= <= <>.
template <class S>
using Member = void (*)(BOOLEAN*, const S*, const S*);
// The position in the array carries the meaning: Expected returns its letters in this same order,
// so swapping two entries in a table below makes correct operators fail.
template <class S>
using Members = std::array<Member<S>, 6>;

const Members<BIT> BIT_MEMBERS = {Comp_equal_BIT,         Comp_greater_BIT,    Comp_less_BIT,
                                  Comp_greater_equal_BIT, Comp_less_equal_BIT, Comp_not_equal_BIT};
const Members<TINYINT> TINYINT_MEMBERS = {Comp_equal_TINYINT,      Comp_greater_TINYINT,
                                          Comp_less_TINYINT,       Comp_greater_equal_TINYINT,
                                          Comp_less_equal_TINYINT, Comp_not_equal_TINYINT};
const Members<SMALLINT> SMALLINT_MEMBERS = {Comp_equal_SMALLINT,      Comp_greater_SMALLINT,
                                            Comp_less_SMALLINT,       Comp_greater_equal_SMALLINT,
                                            Comp_less_equal_SMALLINT, Comp_not_equal_SMALLINT};
const Members<INT> INT_MEMBERS = {Comp_equal_INT,         Comp_greater_INT,    Comp_less_INT,
                                  Comp_greater_equal_INT, Comp_less_equal_INT, Comp_not_equal_INT};
const Members<BIGINT> BIGINT_MEMBERS = {Comp_equal_BIGINT,      Comp_greater_BIGINT,
                                        Comp_less_BIGINT,       Comp_greater_equal_BIGINT,
                                        Comp_less_equal_BIGINT, Comp_not_equal_BIGINT};
const Members<FLOAT> FLOAT_MEMBERS = {Comp_equal_FLOAT,         Comp_greater_FLOAT,    Comp_less_FLOAT,
                                      Comp_greater_equal_FLOAT, Comp_less_equal_FLOAT, Comp_not_equal_FLOAT};
const Members<NUMERIC> NUMERIC_MEMBERS = {Comp_equal_NUMERIC,      Comp_greater_NUMERIC,
                                          Comp_less_NUMERIC,       Comp_greater_equal_NUMERIC,
                                          Comp_less_equal_NUMERIC, Comp_not_equal_NUMERIC};
// MONEY goes through the functions named for NUMERIC. Pointers to functions do not convert between
// parameter types, so this table compiles only while those names can be taken with const MONEY*
// operands.
const Members<MONEY> MONEY_MEMBERS = {Comp_equal_NUMERIC,      Comp_greater_NUMERIC,
                                      Comp_less_NUMERIC,       Comp_greater_equal_NUMERIC,
                                      Comp_less_equal_NUMERIC, Comp_not_equal_NUMERIC};
const Members<DATETIME> DATETIME_MEMBERS = {Comp_equal_DATETIME,      Comp_greater_DATETIME,
                                            Comp_less_DATETIME,       Comp_greater_equal_DATETIME,
                                            Comp_less_equal_DATETIME, Comp_not_equal_DATETIME};
// DATE and TIME below share the functions named for DATETIME in the same way, so a change to those
// functions shows up in three tables.
const Members<DATE> DATE_MEMBERS = {Comp_equal_DATETIME,      Comp_greater_DATETIME,
                                    Comp_less_DATETIME,       Comp_greater_equal_DATETIME,
                                    Comp_less_equal_DATETIME, Comp_not_equal_DATETIME};
const Members<TIME> TIME_MEMBERS = {Comp_equal_DATETIME,      Comp_greater_DATETIME,
                                    Comp_less_DATETIME,       Comp_greater_equal_DATETIME,
                                    Comp_less_equal_DATETIME, Comp_not_equal_DATETIME};
const Members<VARBINARY> VARBINARY_MEMBERS = {Comp_equal_VARBINARY,      Comp_greater_VARBINARY,
                                              Comp_less_VARBINARY,       Comp_greater_equal_VARBINARY,
                                              Comp_less_equal_VARBINARY, Comp_not_equal_VARBINARY};

using Text_member = void (*)(BOOLEAN*, const VARCHAR*, const VARCHAR*, SYSCOLLATOR*);
// The collator parameter is not const because the comparison stores the resolved collator in the
// slot. That differs from the Member signature, so these functions cannot go through Run_all.
const std::array<Text_member, 6> VARCHAR_MEMBERS = {Comp_equal_VARCHAR,      Comp_greater_VARCHAR,
                                                    Comp_less_VARCHAR,       Comp_greater_equal_VARCHAR,
                                                    Comp_less_equal_VARCHAR, Comp_not_equal_VARCHAR};

// What = > < >= <= <> give for a left operand below (-1), equal to (0) or
// above (1) the right one.
std::string Expected(int order) {
  // Read by position for 1 against 2: = F, > F, < T, >= F, <= T, <> T. Only the sign of order
  // counts.
  if (order < 0) return "FFTFTT";
  if (order == 0) return "TFFTTF";
  return "FTFTFT";
}

// Runs the six members into one result slot, as an instruction reuses it.
template <class S>
std::string Run_all(const Members<S>& members, const S* a, const S* b) {
  // A NULL or an error in any result puts 'N' or 'E' into the string, which no string from
  // Expected contains, so an unexpected state fails the check as surely as a wrong truth value.
  BOOLEAN r(KIND_TMP);
  std::string out;
  for (auto m : members) {
    m(&r, a, b);
    out += Outcome(r);
  }
  return out;
}

// All six calls get the same collator slot, so with a lazy one the first call resolves it and the
// other five run on the resolved state.
std::string Run_text(const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c) {
  BOOLEAN r(KIND_TMP);
  std::string out;
  for (auto m : VARCHAR_MEMBERS) {
    m(&r, a, b, c);
    out += Outcome(r);
  }
  return out;
}

// order is -1, 0 or 1 for a below, equal to or above b.
struct Int_case {
  int64_t a, b;
  int order;
};

// S is deduced from the members table, and Int<S> assigns the int64_t without a range check, so
// the case values must fit the type under test.
template <class S>
void Check_integers(const Members<S>& members, const std::vector<Int_case>& cases) {
  for (const Int_case& c : cases) {
    auto a = Int<S>(c.a);
    auto b = Int<S>(c.b);
    EXPECT_EQ(Run_all(members, a.get(), b.get()), Expected(c.order)) << c.a << " vs " << c.b;
  }
}

// The cases sit at the ends of each range, where a comparison done by subtraction or with the
// wrong signedness goes wrong.
TEST(ComparisonOperators, IntegersOfEveryWidth) {
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  Check_integers(BIT_MEMBERS, {{0, 0, 0}, {0, 1, -1}, {1, 0, 1}, {1, 1, 0}});
  // Read as signed bytes, 255 would be -1 and fall below 0, and 200 would be -56 and fall below
  // 100; both cases would then turn round.
  Check_integers(TINYINT_MEMBERS, {{0, 255, -1}, {255, 255, 0}, {200, 100, 1}});
  Check_integers(SMALLINT_MEMBERS, {{-32768, 32767, -1}, {-1, 0, -1}, {32767, -32768, 1}, {7, 7, 0}});
  Check_integers(INT_MEMBERS, {{-2147483648LL, 2147483647LL, -1}, {5, 5, 0}, {0, -1, 1}});
  // MIN - MAX wraps to 1 in 64 bits, so a comparison by the sign of the difference would call MIN
  // the greater one.
  Check_integers(BIGINT_MEMBERS,
                 {{MIN, MAX, -1}, {MAX, MIN, 1}, {-1, 0, -1}, {MIN, MIN, 0}, {MAX, MAX - 1, 1}});
}

// The operators must give a total order, which the plain C++ ones do not: there nan against nan
// gives "FFFFFT". Here NaN equals NaN whatever its sign and lies below all other values, -inf
// included. The two zeros are equal, while the smallest denormal still differs from zero, so
// neither a tolerance nor flushing to zero would pass.
TEST(ComparisonOperators, FloatWithNaNAndSignedZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    double a, b;
    int order;
  } cases[] = {
      {1.5, 2.5, -1},  {2.5, 1.5, 1}, {-0.0, 0.0, 0}, {0.0, -0.0, 0},  {-inf, -1e308, -1},
      {inf, 1e308, 1}, {inf, inf, 0}, {nan, nan, 0},  {nan, -inf, -1}, {-inf, nan, 1},
      {nan, 0.0, -1},  {0.0, nan, 1}, {-nan, nan, 0}, {tiny, 0.0, 1},  {-tiny, 0.0, -1},
  };
  for (const Case& c : cases) {
    auto a = Float(c.a);
    auto b = Float(c.b);
    EXPECT_EQ(Run_all(FLOAT_MEMBERS, a.get(), b.get()), Expected(c.order)) << c.a << " vs " << c.b;
  }
}

// Quad keeps the scale as written, so 2.5 and 2.50 reach the operators with different digits and
// exponents and must still be equal. NaN equals itself and lies below all numbers, as for FLOAT.
// The last pair has 34 digits and differs only in the final one, which a detour through double
// would lose.
TEST(ComparisonOperators, DecimalsByValueWhateverTheScale) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"2.5", "2.50", 0},
      {"2.50", "2.49", 1},
      {"-0.01", "0", -1},
      {"0", "-0.000", 0},
      {"1E+3", "1000", 0},
      {"NaN", "NaN", 0},
      {"NaN", "-999999999999999999", -1},
      {"-1", "NaN", 1},
      {"12345678901234567890123456789012.34", "12345678901234567890123456789012.35", -1},
  };
  for (const Case& c : cases) {
    auto a = Numeric(c.a);
    auto b = Numeric(c.b);
    EXPECT_EQ(Run_all(NUMERIC_MEMBERS, a.get(), b.get()), Expected(c.order)) << c.a << " vs " << c.b;
  }
  // 1.4999 against 1.5000 differs only in the fourth decimal place, so rounding to fewer places
  // before comparing would make the two equal.
  struct Money_case {
    const char* a;
    const char* b;
    int order;
  } money[] = {
      {"1.5000", "1.5", 0}, {"1.4999", "1.5000", -1}, {"-922337203685477.5808", "922337203685477.5807", -1}};
  for (const Money_case& c : money) {
    auto a = Money(c.a);
    auto b = Money(c.b);
    EXPECT_EQ(Run_all(MONEY_MEMBERS, a.get(), b.get()), Expected(c.order)) << c.a << " vs " << c.b;
  }
}

TEST(ComparisonOperators, TimePointsSecondsThenNanoseconds) {
  // The date is fixed, so in the cases built with this helper only the time of day and the
  // fraction can decide.
  auto dt = [](int h, int mi, int s, int64_t ns) { return Time_point<DATETIME>(2000, 1, 1, h, mi, s, ns); };
  struct Case {
    std::unique_ptr<DATETIME> a, b;
    int order;
  };
  Case cases[] = {
      {dt(0, 0, 0, 1), dt(0, 0, 0, 0), 1},
      // A later second wins over a larger fraction.
      {dt(0, 0, 1, 0), dt(0, 0, 0, 999999999), 1},
      {dt(12, 30, 0, 5), dt(12, 30, 0, 5), 0},
      {Time_point<DATETIME>(1, 1, 1), Time_point<DATETIME>(9999, 12, 31, 23, 59, 59, 999999999), -1},
  };
  // The cases own their slots through unique_ptr and cannot be copied, hence the loop by
  // reference.
  for (const Case& c : cases) EXPECT_EQ(Run_all(DATETIME_MEMBERS, c.a.get(), c.b.get()), Expected(c.order));

  // Day 31 and month 12 are both larger than 1 and 1, so the earlier date wins only if the year
  // counts first.
  auto d1 = Time_point<DATE>(1999, 12, 31);
  auto d2 = Time_point<DATE>(2000, 1, 1);
  EXPECT_EQ(Run_all(DATE_MEMBERS, d1.get(), d2.get()), Expected(-1));
  // The same slot is passed as both operands, which the operators must accept.
  EXPECT_EQ(Run_all(DATE_MEMBERS, d2.get(), d2.get()), Expected(0));

  // Both times carry the same date, so it has no influence. t1 has the later second but the
  // smaller fraction, 0 against 1 nanosecond, and must still be the greater.
  auto t1 = Time_point<TIME>(1900, 1, 1, 23, 59, 59);
  auto t2 = Time_point<TIME>(1900, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(Run_all(TIME_MEMBERS, t1.get(), t2.get()), Expected(1));
}

// Bytes compare as unsigned from the left, and length matters only when one string is a prefix of
// the other. So "\x80" is above "\x7f", although a signed char would make it -128, and the single
// byte "\xff" is above the two bytes "\0\xff".
TEST(ComparisonOperators, ByteStringsAsUnsignedBytesPrefixFirst) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes: "A\0"s has two bytes, while the same literal without
  // it would end at the zero and equal "A".
  struct Case {
    std::string a, b;
    int order;
  } cases[] = {
      {"A", "A\0"s, -1},      {"", "\0"s, -1},        {"", "", 0},     {"\x80", "\x7f", 1},
      {"\xff", "\0\xff"s, 1}, {"\x01\0"s, "\x01", 1}, {"ab", "ab", 0}, {"ab\0"s, "ab\0"s, 0},
  };
  for (const Case& c : cases) {
    auto a = Bytes(c.a);
    auto b = Bytes(c.b);
    // The message gives the sizes because the contents may hold zero or unprintable bytes.
    EXPECT_EQ(Run_all(VARBINARY_MEMBERS, a.get(), b.get()), Expected(c.order))
        << c.a.size() << "/" << c.b.size();
  }
}

// The same pair is listed under different collations to show that the collator decides: e against
// é is -1 under en_ci_as but 0 under en_ci_ai. Accented letters are written as their UTF-8 bytes.
TEST(ComparisonOperators, TextsByCollationWithoutTrailingBlanks) {
  struct Case {
    const char* collation;
    std::string a, b;
    int order;
  } cases[] = {
      {"en_cs_as", "abc", "abc   ", 0},
      {"en_cs_as", "abc", "abd", -1},
      {"en_cs_as", "a", "A", -1},  // lower case first at the tertiary level
      {"en_ci_as", "a", "A", 0},
      {"en_ci_as", "e", "\xC3\xA9", -1},  // é
      {"en_ci_ai", "e", "\xC3\xA9", 0},
      {"en_ci_ai", "E", "\xC3\xA9", 0},
      // Only 0x20 is dropped: a tab or a leading blank still counts.
      {"en_cs_as", "abc\t", "abc", 1},
      {"en_cs_as", " abc", "abc", -1},
      // The collation's language decides: ä follows z in Swedish only.
      {"sv_ci_as", "\xC3\xA4", "z", 1},
      {"de_ci_as", "\xC3\xA4", "z", -1},
  };
  for (const Case& c : cases) {
    auto coll = Lazy_collator(c.collation);
    auto a = Text(c.a);
    auto b = Text(c.b);
    EXPECT_EQ(Run_text(a.get(), b.get(), coll.get()), Expected(c.order))
        << c.collation << ": '" << c.a << "' vs '" << c.b << "'";
    // Swapping the operands must mirror the result: an order of -1 becomes 1, and 0 stays 0. By
    // now the collator is already resolved, so this also covers the cached path.
    EXPECT_EQ(Run_text(b.get(), a.get(), coll.get()), Expected(-c.order)) << c.collation;
  }
  // CHAR(10) against VARCHAR: the padding is trailing blanks.
  auto coll = Lazy_collator("en_cs_as");
  // Three letters and seven blanks fill the declared ten characters.
  auto fixed = Text("abc       ", 10, true);
  auto var = Text("abc", 3, false);
  EXPECT_EQ(Run_text(fixed.get(), var.get(), coll.get()), Expected(0));
}

// Left / right operand state: value, NULL, or one of two errors.
enum class State { V, N, E1, E2 };

// error is read only when outcome is 'E'; the NULL rows put State::V there as a filler.
struct Propagation_case {
  State left, right;
  char outcome;  // of every relation
  State error;   // which error reaches the result, when outcome is 'E'
};

// An error wins over NULL on either side, and of two errors the left operand's is reported.
const Propagation_case PROPAGATION[] = {
    {State::N, State::N, 'N', State::V},   {State::N, State::V, 'N', State::V},
    {State::V, State::N, 'N', State::V},   {State::E1, State::N, 'E', State::E1},
    {State::N, State::E2, 'E', State::E2}, {State::E1, State::E2, 'E', State::E1},
    {State::V, State::E2, 'E', State::E2},
};

// The errors are copied into the slot, so the caller can still compare its own e1 and e2 with what
// comes out. State::V leaves the slot as built.
template <class S>
void Apply(S& s, State st, const Err& e1, const Err& e2) {
  switch (st) {
    case State::V:
      break;
    case State::N:
      s.Set_NULL_state();
      break;
    case State::E1:
      s.data_error = e1;
      break;
    case State::E2:
      s.data_error = e2;
      break;
  }
}

// The two errors carry different messages, so the test can tell which operand's error arrived.
// Both operands hold the same value, so nothing but their states can explain the outcome.
TEST(ComparisonOperators, ErrorBeforeNullInArgumentOrder) {
  const Err e1 = Some_error();
  const Err e2 = Some_error(quarn::ERROR_SQLDATA_INT_OVERFLOW);
  for (const Propagation_case& c : PROPAGATION) {
    auto a = Int<BIGINT>(1);
    auto b = Int<BIGINT>(1);
    Apply(*a, c.left, e1, e2);
    Apply(*b, c.right, e1, e2);
    BOOLEAN r(KIND_TMP);
    for (auto m : BIGINT_MEMBERS) {
      // The slot is put back to true before each call; otherwise a NULL or error left by the
      // previous operator could pass for the result of this one.
      r.Set_value_state();
      r.data_val = true;
      m(&r, a.get(), b.get());
      // The assertion ends the test on a wrong outcome, before the error is looked at.
      ASSERT_EQ(Outcome(r), c.outcome);
      if (c.outcome == 'E') {
        EXPECT_EQ(r.data_error, c.error == State::E1 ? e1 : e2);
      }
    }

    auto ta = Text("x");
    auto tb = Text("x");
    Apply(*ta, c.left, e1, e2);
    Apply(*tb, c.right, e1, e2);
    // This collation resolves, so the collator adds no error of its own and the outcome comes from
    // the operands alone.
    auto coll = Lazy_collator("en_ci_as");
    for (auto m : VARCHAR_MEMBERS) {
      m(&r, ta.get(), tb.get(), coll.get());
      ASSERT_EQ(Outcome(r), c.outcome);
      if (c.outcome == 'E') {
        EXPECT_EQ(r.data_error, c.error == State::E1 ? e1 : e2);
      }
    }
  }
}

// The calls alternate so that a plain value follows first a NULL and then an error. Outcome looks
// at the error first and the NULL flag next, so 'T' after 'N' and 'F' after 'E' appear only if the
// operator cleared the old state.
TEST(ComparisonOperators, ResultSlotIsResetForTheNextRow) {
  auto one = Int<INT>(1);
  auto two = Int<INT>(2);
  auto null = Null_of(Int<INT>(0));
  auto bad = Failed(Int<INT>(0));
  BOOLEAN r(KIND_TMP);
  Comp_less_INT(&r, one.get(), null.get());
  EXPECT_EQ(Outcome(r), 'N');
  Comp_less_INT(&r, one.get(), two.get());
  EXPECT_EQ(Outcome(r), 'T');
  Comp_less_INT(&r, bad.get(), two.get());
  EXPECT_EQ(Outcome(r), 'E');
  Comp_less_INT(&r, two.get(), one.get());
  EXPECT_EQ(Outcome(r), 'F');
}

// The first comparison fills the cache inside the collator slot, and the second must find the same
// object there.
TEST(ComparisonOperators, CollatorIsResolvedOnceAndKept) {
  auto coll = Lazy_collator("en_ci_as");
  auto a = Text("a");
  auto b = Text("A");
  BOOLEAN r(KIND_TMP);
  Comp_equal_VARCHAR(&r, a.get(), b.get(), coll.get());
  EXPECT_EQ(Outcome(r), 'T');
  ASSERT_TRUE(coll->data_cached_collator);
  // Only the address is kept for the check below; the slot goes on owning the collator.
  const quarn::Collator* first = coll->data_cached_collator.get();
  Comp_not_equal_VARCHAR(&r, a.get(), b.get(), coll.get());
  EXPECT_EQ(Outcome(r), 'F');
  EXPECT_EQ(coll->data_cached_collator.get(), first);
}

// The order of precedence for texts is an operand's own error, then the collator's error, then
// NULL. A bad collation is therefore reported even where the NULL operand alone would have given
// NULL. One name has an unknown locale and the other an unknown suffix, each with its own message.
TEST(ComparisonOperators, RejectedCollationFailsEveryRowEvenForNull) {
  struct Case {
    const char* name;
    quarn::Message_id_t message;
  } cases[] = {
      {"xx_ci_as", quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE},
      {"en_ci_zz", quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_SUFFIX},
  };
  for (const Case& c : cases) {
    auto coll = Lazy_collator(c.name);
    auto null = Null_of(Text(""));
    auto x = Text("x");
    BOOLEAN r(KIND_TMP);
    Comp_equal_VARCHAR(&r, null.get(), x.get(), coll.get());
    ASSERT_EQ(Outcome(r), 'E') << c.name;
    EXPECT_EQ(r.data_error->Message_id, c.message);
    EXPECT_EQ(r.data_error->Category_id, quarn::ERROR_GENERAL);
    EXPECT_EQ(r.data_error->Severity_id, quarn::ERROR_BATCH_ABORT);
    // Copied because the next comparison overwrites r.
    const Err first = r.data_error;
    // The next row: the same record, no second attempt.
    Comp_less_VARCHAR(&r, x.get(), x.get(), coll.get());
    EXPECT_EQ(r.data_error, first);
    // The cache stays empty after a failure, so a filled cache means a usable collator.
    EXPECT_FALSE(coll->data_cached_collator);

    // An operand's own error still comes first.
    auto bad = Failed(Text("x"));
    Comp_equal_VARCHAR(&r, bad.get(), x.get(), coll.get());
    EXPECT_EQ(r.data_error, bad->data_error);
  }
}

// The pattern is parsed in place inside the slot, and a parse error fails the calling test. A
// malformed pattern such as "abc[" is expected to parse without an error here; it shows up later
// as a pattern that matches nothing.
std::unique_ptr<REGEXPLIKE> Pattern(std::string_view text, int32_t escape = -1) {
  auto p = std::make_unique<REGEXPLIKE>(KIND_TMP);
  EXPECT_FALSE(p->data_val.Parse_likexp(text, escape)) << text;
  return p;
}

// In "e_ole" against "école", the collation decides whether e matches é, and _ then stands for the
// c. The malformed "abc[" does not even match the same text, so it is not taken literally. An
// empty pattern matches only the empty text here.
TEST(LikeOperators, MatchUnderTheCollation) {
  // The literals with é are split because a hex escape takes in all hex digits that follow: the c
  // of "cole" would otherwise become part of \xA9.
  struct Case {
    const char* collation;
    const char* text;
    const char* pattern;
    char like;
  } cases[] = {
      {"en_cs_as", "abc  ", "abc", 'T'},  // the text's trailing blanks are ignored
      {"en_cs_as", "abc", "abc  ", 'T'},  // and so are the pattern's
      {"en_cs_as", "abcd", "abc", 'F'},
      {"en_ci_as", "ABC", "a%", 'T'},
      {"en_cs_as", "ABC", "a%", 'F'},
      {"en_ci_ai",
       "\xC3\xA9"
       "cole",
       "e_ole", 'T'},
      {"en_ci_as",
       "\xC3\xA9"
       "cole",
       "e_ole", 'F'},
      {"en_cs_as", "", "", 'T'},
      {"en_cs_as", "x", "", 'F'},
      {"en_cs_as", "abc", "abc[", 'F'},  // failed pattern matches nothing
      {"en_cs_as", "abc[", "abc[", 'F'},
  };
  for (const Case& c : cases) {
    auto coll = Lazy_collator(c.collation);
    auto text = Text(c.text);
    auto pattern = Pattern(c.pattern);
    BOOLEAN r(KIND_TMP);
    Comp_like_VARCHAR(&r, text.get(), pattern.get(), coll.get());
    EXPECT_EQ(Outcome(r), c.like) << c.collation << ": '" << c.text << "' LIKE '" << c.pattern << "'";
    Comp_not_like_VARCHAR(&r, text.get(), pattern.get(), coll.get());
    // For operands without NULL or error, NOT LIKE is the exact opposite, so the malformed pattern
    // gives 'T' here.
    EXPECT_EQ(Outcome(r), c.like == 'T' ? 'F' : 'T') << "NOT LIKE '" << c.pattern << "'";
  }
}

// NOT LIKE turns round only true and false; NULL and errors come out the same from both operators.
// An error in the pattern or the collator again comes before a NULL text.
TEST(LikeOperators, NullAndErrorsStayAsTheyAre) {
  auto coll = Lazy_collator("en_ci_as");
  auto text = Text("abc");
  auto null_text = Null_of(Text(""));
  auto pattern = Pattern("a%");
  auto null_pattern = Null_of(Pattern("a%"));
  auto bad_pattern = Failed(Pattern("a%"), Some_error(quarn::ERROR_FOR_TESTING));
  auto bad_coll = Lazy_collator("xx_ci_as");
  // The cases only borrow their pointers, so the slots above must outlive the loop.
  struct Case {
    const VARCHAR* text;
    const REGEXPLIKE* pattern;
    SYSCOLLATOR* coll;
    char outcome;
  } cases[] = {
      {null_text.get(), pattern.get(), coll.get(), 'N'},
      {text.get(), null_pattern.get(), coll.get(), 'N'},
      {text.get(), bad_pattern.get(), coll.get(), 'E'},
      {null_text.get(), bad_pattern.get(), coll.get(), 'E'},
      {null_text.get(), pattern.get(), bad_coll.get(), 'E'},
  };
  for (const Case& c : cases) {
    BOOLEAN r(KIND_TMP);
    Comp_like_VARCHAR(&r, c.text, c.pattern, c.coll);
    EXPECT_EQ(Outcome(r), c.outcome);
    Comp_not_like_VARCHAR(&r, c.text, c.pattern, c.coll);
    EXPECT_EQ(Outcome(r), c.outcome);
  }
  // The loop saw only the letter 'E'. These calls check which error it was: the pattern's own one
  // first, then the collator's, although the text is NULL.
  BOOLEAN r(KIND_TMP);
  Comp_not_like_VARCHAR(&r, text.get(), bad_pattern.get(), coll.get());
  EXPECT_EQ(r.data_error, bad_pattern->data_error);
  Comp_like_VARCHAR(&r, null_text.get(), pattern.get(), bad_coll.get());
  // Must hold before the message is read through the error below.
  ASSERT_TRUE(r.data_error);
  EXPECT_EQ(r.data_error->Message_id, quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE);
}

}  // namespace
}  // namespace data

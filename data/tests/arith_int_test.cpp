// Integer arithmetic: the edges of every width as tables, a randomized
// check of every operator against exact 128-bit arithmetic, the ordering
// of propagation before the operator's own checks, and the stores.
#include "data/arith_int.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "data/tests/num_test_util.h"

namespace data {
namespace {

using numtest::Failed;
using numtest::Int;
using numtest::Null_of;
using numtest::Outcome;
using quarn::KIND_TMP;

// MIN64 comes from numeric_limits because C++ has no negative literals: 9223372036854775808 on its
// own does not fit int64_t, so it cannot be written and then negated.
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();

// The order matters in four places: OP_TEXT and every Ops<T>::table are indexed by these values,
// the random check casts i % 8 to an Op, and it takes op >= AND to mean a bit operator. A new
// operator has to be added at the same position in all of them.
enum Op { ADD, SUB, MUL, DIV, MOD, AND, OR, XOR };
const char* const OP_TEXT[] = {"+", "-", "*", "/", "%", "&", "|", "^"};

template <class S>
using Binop = void (*)(S*, const S*, const S*);

// Left without a definition, so that asking for the table of a type that has no QUARN_OPS line
// below is a compile error.
template <class S>
struct Ops;
// Pastes the type name onto the function names, so Ops<INT>::table[DIV] is Divide_INT. The entries
// must stay in the order of Op, because nothing but the index ties a function to its operator.
#define QUARN_OPS(T)                                                                                  \
  template <>                                                                                         \
  struct Ops<T> {                                                                                     \
    static constexpr Binop<T> table[] = {Add_##T,         Subtract_##T,   Multiply_##T, Divide_##T,   \
                                         Modulo_##T,      Bitwise_and_##T, Bitwise_or_##T,            \
                                         Bitwise_xor_##T};                                            \
  };
// BIT has no table, as only its three bit operators are tested; BitOperators calls them directly.
QUARN_OPS(TINYINT)
QUARN_OPS(SMALLINT)
QUARN_OPS(INT)
QUARN_OPS(BIGINT)
#undef QUARN_OPS

struct Case {
  // Selects both the function to call and the sign printed when the case fails.
  Op op;
  int64_t a, b;
  std::string want;  // the value, or "E" and the message number
};

template <class S>
void Run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto a = Int<S>(c.a), b = Int<S>(c.b);
    // The result starts at -7, a value that a failing operator must leave in place. This is how
    // the checks below can tell an untouched slot from one that was written before the error was
    // found.
    auto r = Int<S>(-7, KIND_TMP);
    Ops<S>::table[c.op](r.get(), a.get(), b.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a << " " << OP_TEXT[c.op] << " " << c.b;
    EXPECT_EQ(a->data_val, c.a);  // operands are never changed
    EXPECT_EQ(b->data_val, c.b);
    // These checks run only for the failing cases. An error must not also set the NULL flag, and
    // it must carry the arithmetic category and the severity that aborts the batch.
    if (r->data_error) {
      EXPECT_EQ(r->data_val, -7) << "a failure leaves the value alone";
      EXPECT_FALSE(r->data_NULL_flag);
      EXPECT_EQ(r->data_error->Category_id, quarn::ERROR_ARITH);
      EXPECT_EQ(r->data_error->Severity_id, quarn::ERROR_BATCH_ABORT);
    }
  }
}

// The range is 0 to 255, so a difference below zero fails just like a sum above the top: 3 - 5 and
// 200 + 100 both give E1043. The products sit on both sides of the limit: 15 * 17 is 255 and fits,
// 16 * 16 is 256 and does not. Division and modulo by zero have separate numbers, E1044 and E1045,
// also for 0 / 0.
TEST(IntArith, TinyintEdges) {
  Run_table<TINYINT>({
      {ADD, 200, 100, "E1043"}, {ADD, 200, 55, "255"},  {ADD, 0, 0, "0"},
      {SUB, 3, 5, "E1043"},     {SUB, 5, 5, "0"},       {SUB, 255, 0, "255"},
      {MUL, 255, 1, "255"},     {MUL, 16, 16, "E1043"}, {MUL, 15, 17, "255"},
      {MUL, 0, 255, "0"},       {DIV, 7, 2, "3"},       {DIV, 255, 0, "E1044"},
      {DIV, 0, 0, "E1044"},     {DIV, 0, 5, "0"},       {MOD, 7, 3, "1"},
      {MOD, 255, 0, "E1045"},   {MOD, 0, 0, "E1045"},   {AND, 240, 15, "0"},
      {OR, 240, 15, "255"},     {XOR, 255, 15, "240"},  {AND, 255, 255, "255"},
  });
}

// The range is lopsided: -256 * 128 is -32768 and fits, while 256 * 128 is 32768 and does not. For
// the same reason -32768 / -1 overflows, yet the remainder of that pair is 0 and is a valid
// result. Division truncates toward zero (-7 / 2 is -3) and a remainder takes the sign of the left
// operand (7 % -3 is 1, -7 % 2 is -1).
TEST(IntArith, SmallintEdges) {
  Run_table<SMALLINT>({
      {ADD, 32767, 1, "E1047"},     {ADD, -32768, -1, "E1047"}, {ADD, 32767, -32768, "-1"},
      {SUB, -32768, 1, "E1047"},    {SUB, 0, -32768, "E1047"},  {SUB, -1, 32767, "-32768"},
      {MUL, 256, 128, "E1047"},     {MUL, -256, 128, "-32768"}, {MUL, -32768, -1, "E1047"},
      {DIV, -32768, -1, "E1047"},   {DIV, -7, 2, "-3"},         {DIV, 7, -2, "-3"},
      {DIV, -32768, 1, "-32768"},   {DIV, 1, 0, "E1048"},       {DIV, 0, 0, "E1048"},
      {MOD, -32768, -1, "0"},       {MOD, -7, 2, "-1"},         {MOD, 7, -3, "1"},
      {MOD, -7, -3, "-1"},          {MOD, 5, 0, "E1049"},       {XOR, -1, 1, "-2"},
      {AND, -1, 255, "255"},        {OR, -32768, 1, "-32767"},  {XOR, 32767, -1, "-32768"},
  });
}

// 65536 * 65536 is 2^32, whose low 32 bits are all zero, so a check made after cutting the product
// to 32 bits would see a harmless 0. 65536 * -32768 is exactly -2^31 and must pass.
TEST(IntArith, IntEdges) {
  Run_table<INT>({
      {ADD, 2147483647, 1, "E1052"},          {ADD, -2147483648, -1, "E1052"},
      {SUB, -2147483648, 1, "E1052"},         {SUB, 2147483647, -1, "E1052"},
      {MUL, 65536, 65536, "E1052"},           {MUL, 65536, -32768, "-2147483648"},
      {MUL, -2147483648, -1, "E1052"},        {MUL, -2147483648, -2147483648, "E1052"},
      {DIV, -2147483648, -1, "E1052"},        {DIV, -2147483648, 1, "-2147483648"},
      {DIV, -7, 2, "-3"},                     {DIV, 2147483647, -1, "-2147483647"},
      {DIV, 9, 0, "E1053"},                   {MOD, -2147483648, -1, "0"},
      {MOD, -7, 2, "-1"},                     {MOD, 9, 0, "E1054"},
      {AND, -1, 255, "255"},                  {OR, -2147483648, 2147483647, "-1"},
      {XOR, -2147483648, -1, "2147483647"},
  });
}

// No wider standard integer is there to hold the exact result, so the limits are probed closely.
// 3037000499 is the largest number whose square fits; the square of 3037000500 is
// 9223372037000250000, above MAX64. Unlike the narrower types, MIN64 % -1 is an overflow here and
// not 0, while other left operands with the divisor -1 still give 0.
TEST(IntArith, BigintEdges) {
  Run_table<BIGINT>({
      {ADD, MAX64, 1, "E1060"},
      {ADD, MIN64, -1, "E1060"},
      {ADD, MAX64, MIN64, "-1"},
      {SUB, MIN64, 1, "E1060"},
      {SUB, MAX64, -1, "E1060"},
      {SUB, 0, MIN64, "E1060"},
      {SUB, -1, MIN64, "9223372036854775807"},
      {MUL, 4294967296, 2147483648, "E1060"},
      {MUL, -1, MIN64, "E1060"},
      {MUL, MIN64, -1, "E1060"},
      {MUL, MIN64, 1, "-9223372036854775808"},
      {MUL, -4294967296, 2147483648, "-9223372036854775808"},
      {MUL, 3037000500, 3037000500, "E1060"},
      {MUL, 3037000499, 3037000499, "9223372030926249001"},
      {MUL, -1, MAX64, "-9223372036854775807"},
      {MUL, 0, MIN64, "0"},
      {DIV, MIN64, -1, "E1060"},
      {DIV, MIN64, 1, "-9223372036854775808"},
      {DIV, MAX64, -1, "-9223372036854775807"},
      {DIV, -7, 2, "-3"},
      {DIV, 0, 0, "E1061"},
      {MOD, MIN64, -1, "E1060"},
      {MOD, MAX64, -1, "0"},
      {MOD, -5, -1, "0"},
      {MOD, MIN64, 3, "-2"},
      {MOD, -7, 2, "-1"},
      {MOD, 1, 0, "E1062"},
      {AND, MIN64, -1, "-9223372036854775808"},
      {XOR, MIN64, -1, "9223372036854775807"},
      {OR, 1, 2, "3"},
  });
}

// In a two's complement type only the lowest value has no negation, and it fails with the same
// number as a binary overflow of that type. Each type needs its own loop because the functions
// differ in their parameter types.
TEST(IntArith, UnaryMinus) {
  struct U {
    int64_t a;
    std::string want;
  };
  for (const U& c : std::vector<U>{{5, "-5"}, {0, "0"}, {255, "-255"}}) {
    auto a = Int<TINYINT>(c.a);
    // The wider result holds the whole range of negated values, 0 down to -255, so this loop has
    // no failing case.
    auto r = Int<SMALLINT>(1, KIND_TMP);  // TINYINT negates into SMALLINT
    Unary_minus_TINYINT(r.get(), a.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a;
  }
  // Negating -32768 would need 32768, one more than SMALLINT can hold.
  for (const U& c : std::vector<U>{{-32768, "E1047"}, {32767, "-32767"}, {-1, "1"}}) {
    auto a = Int<SMALLINT>(c.a), r = Int<SMALLINT>(0, KIND_TMP);
    Unary_minus_SMALLINT(r.get(), a.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a;
  }
  for (const U& c : std::vector<U>{{-2147483648, "E1052"}, {2147483647, "-2147483647"}}) {
    auto a = Int<INT>(c.a), r = Int<INT>(0, KIND_TMP);
    Unary_minus_INT(r.get(), a.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a;
  }
  // For MIN64 the negation does not exist even in int64_t, so the failure cannot be found by
  // computing first and comparing afterwards.
  for (const U& c : std::vector<U>{{MIN64, "E1060"}, {MAX64, "-9223372036854775807"}, {0, "0"}}) {
    auto a = Int<BIGINT>(c.a), r = Int<BIGINT>(0, KIND_TMP);
    Unary_minus_BIGINT(r.get(), a.get());
    EXPECT_EQ(Outcome(*r), c.want) << c.a;
  }
}

TEST(IntArith, BitOperators) {
  struct B {
    void (*fn)(BIT*, const BIT*, const BIT*);
    int64_t a, b, want;
  };
  for (const B& c : std::vector<B>{{Bitwise_and_BIT, 1, 1, 1},
                                   {Bitwise_and_BIT, 1, 0, 0},
                                   {Bitwise_or_BIT, 0, 0, 0},
                                   {Bitwise_or_BIT, 0, 1, 1},
                                   {Bitwise_xor_BIT, 1, 1, 0},
                                   {Bitwise_xor_BIT, 1, 0, 1}}) {
    // The result starts at 9, which is no bit value, so a function that wrote nothing would fail
    // even in the cases that expect 0 or 1.
    auto a = Int<BIT>(c.a), b = Int<BIT>(c.b), r = Int<BIT>(9, KIND_TMP);
    c.fn(r.get(), a.get(), b.get());
    EXPECT_TRUE(r->Has_value());
    EXPECT_EQ(r->data_val, c.want) << c.a << " " << c.b;
  }
}

// The edge tables compare error numbers only; here the wording is pinned, including the type name
// inside it.
TEST(IntArith, MessageTexts) {
  struct M {
    void (*fn)(INT*, const INT*, const INT*);
    int64_t a, b;
    const char* text;
  };
  for (const M& c : std::vector<M>{
           {Add_INT, 2147483647, 1, "Arithmetic error. INT overflow."},
           {Divide_INT, 1, 0, "Arithmetic error. INT division by 0."},
           {Modulo_INT, 1, 0, "Arithmetic error. INT modulo by 0."},
       }) {
    auto a = Int<INT>(c.a), b = Int<INT>(c.b), r = Int<INT>(0, KIND_TMP);
    c.fn(r.get(), a.get(), b.get());
    EXPECT_EQ(numtest::Message(*r), c.text);
  }
  auto a = Int<TINYINT>(3), b = Int<TINYINT>(0), r = Int<TINYINT>(0, KIND_TMP);
  Divide_TINYINT(r.get(), a.get(), b.get());
  EXPECT_EQ(numtest::Message(*r), "Arithmetic error. TINYINT division by 0.");
  // The remainder of MIN64 and -1 must be reported with the overflow text, not with the one for
  // modulo by 0.
  auto c = Int<BIGINT>(MIN64), d = Int<BIGINT>(-1), q = Int<BIGINT>(0, KIND_TMP);
  Modulo_BIGINT(q.get(), c.get(), d.get());
  EXPECT_EQ(numtest::Message(*q), "Arithmetic error. BIGINT overflow.");
}

// NULL and errors of the operands settle the result before any check of
// the operator's own.
TEST(IntArith, PropagationComesFirst) {
  // Every operand that is NULL or in error holds the value 0, so an operator that tested the
  // divisor too early would report a division by zero. The two failed operands carry different
  // errors, which shows whose error reached the result.
  auto zero = Int<INT>(0), seven = Int<INT>(7);
  auto null = Null_of(Int<INT>(0));
  auto bad_left = Failed(Int<INT>(0), numtest::An_error(quarn::ERROR_SQLDATA_INT_OVERFLOW));
  auto bad_right = Failed(Int<INT>(0), numtest::An_error(quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO));
  auto r = Int<INT>(0, KIND_TMP);

  Divide_INT(r.get(), null.get(), zero.get());
  EXPECT_EQ(Outcome(*r), "NULL") << "NULL / 0 is NULL";
  Modulo_INT(r.get(), seven.get(), null.get());
  EXPECT_EQ(Outcome(*r), "NULL");
  // Comparing data_error compares pointers: the result must refer to the operand's own error
  // object, not to a new one with the same number.
  Divide_INT(r.get(), bad_left.get(), bad_right.get());
  EXPECT_EQ(r->data_error, bad_left->data_error) << "the left error wins, shared";
  // Here the NULL is on the left and the error on the right, so the rule that an error wins cannot
  // come from simply looking at the left operand first.
  Add_INT(r.get(), null.get(), bad_right.get());
  EXPECT_EQ(r->data_error, bad_right->data_error) << "an error wins over NULL";

  // The slot is reused row after row: a value resets an earlier error.
  Add_INT(r.get(), seven.get(), seven.get());
  EXPECT_EQ(Outcome(*r), "14");
  Divide_INT(r.get(), seven.get(), zero.get());
  EXPECT_EQ(Outcome(*r), "E1053");
  // 14 is the sum stored two calls earlier. The failed division sets the error and leaves that
  // value where it was.
  EXPECT_EQ(r->data_val, 14);
  Subtract_INT(r.get(), seven.get(), zero.get());
  EXPECT_EQ(Outcome(*r), "7");

  // Negating a TINYINT has a result type different from its operand type, so NULL propagation is
  // checked for this mixed form as well.
  auto tnull = Null_of(Int<TINYINT>(5));
  auto sr = Int<SMALLINT>(0, KIND_TMP);
  Unary_minus_TINYINT(sr.get(), tnull.get());
  EXPECT_EQ(Outcome(*sr), "NULL");
}

// Every operator on random operands (edges drawn often) against the exact
// result in 128 bits.
template <class S>
void Check_against_exact(int64_t lo, int64_t hi, int bits, bool unsigned8) {
  // A fixed seed makes a failure repeatable, and adding the width gives each type a sequence of
  // its own.
  std::mt19937_64 rng(20240611 + bits);
  // The list is shared by all the widths, so some entries lie outside a type's range, such as -1
  // for TINYINT; draw() filters those out.
  const int64_t edges[] = {lo, lo + 1, hi, hi - 1, 0, 1, -1, 2, -2, 7, -7};
  auto draw = [&]() -> int64_t {
    // About one draw in three picks an edge. If the edge does not fit the type, control falls
    // through to the uniform draw below, so the function always returns a value from lo to hi.
    if (rng() % 3 == 0) {
      int64_t e = edges[rng() % std::size(edges)];
      if (e >= lo && e <= hi) return e;
    }
    // For BIGINT the span is 2^64, which no 64-bit integer can hold, hence the 128-bit type. For
    // SMALLINT it is 32767 + 32768 + 1 = 65536.
    const __int128 span = static_cast<__int128>(hi) - lo + 1;
    return static_cast<int64_t>(lo + static_cast<__int128>(rng() % static_cast<unsigned __int128>(span)));
  };
  using T = Ops<S>;
  // The operator follows from i % 8, so each one gets 1250 of the 10000 rounds.
  for (int i = 0; i < 10000; i++) {
    const int64_t x = draw(), y = draw();
    const Op op = static_cast<Op>(i % 8);
    auto a = Int<S>(x), b = Int<S>(y), r = Int<S>(0, KIND_TMP);
    T::table[op](r.get(), a.get(), b.get());
    // The operands are widened before the arithmetic. The largest magnitude possible, MIN64 *
    // MIN64 = 2^126, still fits in 128 bits, so the expected value itself never overflows.
    const __int128 X = x, Y = y;
    bool fails = false;
    __int128 want = 0;
    switch (op) {
      case ADD: want = X + Y; break;
      case SUB: want = X - Y; break;
      case MUL: want = X * Y; break;
      case DIV:
        // Zero has to be sorted out before dividing, since dividing a 128-bit integer by zero is
        // undefined as well.
        if (y == 0) fails = true;
        else want = X / Y;
        break;
      case MOD:
        // The exact remainder of MIN64 and -1 is 0, which the range check below would accept, so
        // BIGINT's refusal of this pair has to be stated here. The narrower widths expect the 0.
        if (y == 0) fails = true;
        else if (bits == 64 && x == MIN64 && y == -1) fails = true;
        else want = X % Y;
        break;
      case AND: want = X & Y; break;
      case OR: want = X | Y; break;
      case XOR: want = X ^ Y; break;
    }
    if (op >= AND && unsigned8) want &= 0xFF;
    // Overflow is judged on the exact value. This also covers the lowest value divided by -1: for
    // SMALLINT it gives 32768, above hi.
    if (!fails && (want < lo || want > hi)) fails = true;
    if (fails) {
      EXPECT_TRUE(r->data_error != nullptr) << x << OP_TEXT[op] << y;
    } else {
      // The streamed text is evaluated only when the assertion fails, which is exactly when
      // data_error is set, so reading Error_short() there never goes through a null pointer.
      ASSERT_FALSE(r->data_error) << x << OP_TEXT[op] << y << " " << r->data_error->Error_short();
      EXPECT_EQ(r->data_val, static_cast<int64_t>(want)) << x << OP_TEXT[op] << y;
    }
  }
}

TEST(IntArith, AgreesWithExactArithmetic) {
  Check_against_exact<TINYINT>(0, 255, 8, true);
  Check_against_exact<SMALLINT>(-32768, 32767, 16, false);
  Check_against_exact<INT>(-2147483648LL, 2147483647LL, 32, false);
  Check_against_exact<BIGINT>(MIN64, MAX64, 64, false);
}

// Each store checks the range of an int64_t before it narrows it. A store that succeeds clears an
// earlier error or NULL; one that fails sets the error and keeps the old value.
TEST(IntArith, RangeCheckedStores) {
  auto s = Failed(Int<INT>(5));
  Set_INT_value_from_int64(s.get(), -2147483648LL);
  EXPECT_EQ(Outcome(*s), "-2147483648") << "a previous error is cleared";
  Set_INT_value_from_int64(s.get(), 2147483648LL);
  EXPECT_EQ(Outcome(*s), "E1052");
  EXPECT_FALSE(s->data_NULL_flag);
  EXPECT_EQ(s->data_val, -2147483648LL) << "the value stays";

  auto n = Null_of(Int<SMALLINT>(0));
  Set_SMALLINT_value_from_int64(n.get(), 32767);
  EXPECT_EQ(Outcome(*n), "32767") << "a previous NULL is cleared";
  Set_SMALLINT_value_from_int64(n.get(), -32769);
  EXPECT_EQ(Outcome(*n), "E1047");

  auto t = Int<TINYINT>(0);
  Set_TINYINT_value_from_int64(t.get(), 255);
  EXPECT_EQ(Outcome(*t), "255");
  Set_TINYINT_value_from_int64(t.get(), -1);
  EXPECT_EQ(Outcome(*t), "E1043");
  // The low eight bits of MAX64 are 255, so a store that cut the number before checking it would
  // accept this one.
  Set_TINYINT_value_from_int64(t.get(), MAX64);
  EXPECT_EQ(Outcome(*t), "E1043");
}


// The per-row steps take a fast form in their common case (no error, no
// NULL, no overflow) and the general form otherwise: over random states of
// the result and the operands (an error, NULL, a value at or near the
// type's edges) both leave exactly the same state (error shared, NULL flag,
// value).
namespace fast_forms {

// Error (an operand's, shared, or a new one's message), NULL flag and
// value: what a later reader may see.
template <class S>
std::tuple<const quarn::Error*, int, bool, int64_t> State(const S& s, const Err (&inputs)[2]) {
  // An error passed on from an operand is compared by its address, since both forms must share the
  // same object. An error raised by the step itself is a new object in each form, so only its
  // message number can be compared. With no error the first two parts are null and 0.
  const quarn::Error* e = s.data_error.get();
  const bool shared = e == inputs[0].get() || e == inputs[1].get();
  return {shared ? e : nullptr, e && !shared ? static_cast<int>(e->Message_id) : 0, s.data_NULL_flag,
          static_cast<int64_t>(s.data_val)};
}

template <class S>
struct Pick {
  // A reference, so that all the picks draw from one sequence; a copy would make two picks produce
  // the same values.
  std::mt19937_64& g;
  // Two separate error objects, so that a form passing on the wrong operand's error is noticed.
  Err errors[2] = {numtest::An_error(quarn::ERROR_SQLDATA_INT_OVERFLOW),
                   numtest::An_error(quarn::ERROR_SQLDATA_BIGINT_OVERFLOW)};
  int64_t value() {
    // BOOLEAN is drawn as 0 or 1 only. With if constexpr the other branch is not instantiated for
    // it, so Int_traits<BOOLEAN> is not needed.
    if constexpr (std::is_same_v<S, BOOLEAN>) {
      return static_cast<int64_t>(g() % 2);
    } else {
      return edge_value();
    }
  }
  int64_t edge_value() {
    const int64_t lo = int_steps::Int_traits<S>::MIN, hi = int_steps::Int_traits<S>::MAX;
    // Four of the six branches stay within two of an edge, to reach overflow often. The fifth
    // draws from -1000 to 1000, where the wider types add without overflow, and the last draws
    // from the whole range, both ends included.
    switch (g() % 6) {
      case 0: return lo;
      case 1: return hi;
      case 2: return lo + static_cast<int64_t>(g() % 3);
      case 3: return hi - static_cast<int64_t>(g() % 3);
      case 4: return static_cast<int64_t>(g() % 2001) - 1000;
      default: return std::uniform_int_distribution<int64_t>(lo, hi)(g);
    }
  }
  // A slot in a random state: mostly clean values, sometimes NULL, an
  // error, or both flags at once.
  void into(S& s) {
    s.data_val = static_cast<decltype(s.data_val)>(value());
    s.data_error.reset();
    s.data_NULL_flag = false;
    // Of ten draws, one gives NULL, one an error, one both together, and seven leave a plain
    // value. The value is set in every case, so a step that wrongly reads it in spite of a flag
    // can show a difference.
    const unsigned k = static_cast<unsigned>(g() % 10);
    if (k == 0 || k == 2) s.data_NULL_flag = true;
    if (k == 1 || k == 2) s.data_error = errors[g() % 2];
  }
};

template <class S, class R, class F1, class F2>
void Agree(std::mt19937_64& g, F1 fast, F2 general, const char* what) {
  Pick<S> pick{g};
  Pick<R> pick_r{g};
  // The result slot must draw from the operands' errors, because State() recognizes an error as
  // shared only if it is one of these two objects.
  pick_r.errors[0] = pick.errors[0];
  pick_r.errors[1] = pick.errors[1];
  for (int i = 0; i < 20000; i++) {
    S a(KIND_TMP), b(KIND_TMP);
    R r1(KIND_TMP), r2(KIND_TMP);
    pick.into(a);
    pick.into(b);
    pick_r.into(r1);
    // Both results start from the same state. The aggregates read the old result as their running
    // value, and a failing step may leave parts of it in place, so different starts would differ
    // for no reason.
    r2.data_val = r1.data_val;
    r2.data_NULL_flag = r1.data_NULL_flag;
    r2.data_error = r1.data_error;
    fast(&r1, &a, &b);
    general(&r2, &a, &b);
    // Stops at the first difference. The case number, together with the seed in the trace, is
    // enough to reach the same state again.
    ASSERT_EQ(State(r1, pick.errors), State(r2, pick.errors)) << what << " case " << i << ": " << a.data_val << ", " << b.data_val;
  }
}

template <class S>
void All_steps(std::mt19937_64& g) {
  using namespace int_steps;
  Agree<S, S>(g, Add<S>, Arith_general<Arith::add, S>, "+");
  Agree<S, S>(g, Subtract<S>, Arith_general<Arith::subtract, S>, "-");
  Agree<S, S>(g, Multiply<S>, Arith_general<Arith::multiply, S>, "*");
  Agree<S, BOOLEAN>(g, Compare<Relation::greater, S>, Compare_general<Relation::greater, S>, ">");
  Agree<S, BOOLEAN>(g, Compare<Relation::less_equal, S>, Compare_general<Relation::less_equal, S>, "<=");
  Agree<S, BOOLEAN>(g, Compare<Relation::not_equal, S>, Compare_general<Relation::not_equal, S>, "<>");
  // The aggregates: the accumulator as the result, the first operand as
  // the row's input.
  Agree<S, INT>(g, [](INT* acc, const S* in, const S*) { Count(acc, in); },
                [](INT* acc, const S* in, const S*) { Count_general(acc, in); }, "COUNT");
  // The lambdas fit the two-argument aggregate steps to the three arguments that Agree() passes.
  // The second operand is drawn but ignored.
  Agree<S, BIGINT>(g, [](BIGINT* acc, const S* in, const S*) { Count_big(acc, in); },
                   [](BIGINT* acc, const S* in, const S*) { Count_big_general(acc, in); }, "COUNT_BIG");
  // The accumulator is BIGINT for every input width and often starts near its edges, so the sum
  // can overflow even when the inputs are TINYINT.
  Agree<S, BIGINT>(g, [](BIGINT* acc, const S* in, const S*) { Sum_integer(acc, in); },
                   [](BIGINT* acc, const S* in, const S*) { Sum_integer_general(acc, in); }, "SUM");
}

}  // namespace fast_forms

TEST(IntArith, FastFormsLeaveWhatTheGeneralFormsLeave) {
  // One generator runs through all four types in turn, so changing the number of draws for one
  // type also changes the cases of the types after it.
  const uint64_t seed = 20261216u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 g(seed);
  fast_forms::All_steps<TINYINT>(g);
  fast_forms::All_steps<SMALLINT>(g);
  fast_forms::All_steps<INT>(g);
  fast_forms::All_steps<BIGINT>(g);
}

}  // namespace
}  // namespace data

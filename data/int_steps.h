// The integer steps that run once per row of a scan: + - * on the integer
// types, the integer comparisons, COUNT, COUNT_BIG and the integer SUM.
// They are defined here, inline, so that the machine's handlers compile
// them in instead of calling them; arith_int.h, compare.h and
// aggregates.h give them their public names, and their contracts are
// those headers'.  Only the failures (the making of an error) are out of
// line.
#pragma once

#include <cstdint>
#include <limits>

#include "data/slots.h"

namespace data::int_steps {

using quarn::Message_id_t;

inline constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
inline constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();

template <class S>
struct Int_traits;

template <>
struct Int_traits<TINYINT> {
  static constexpr int64_t MIN = 0, MAX = 255;
  static constexpr Message_id_t OVERFLOW = quarn::ERROR_SQLDATA_TINYINT_OVERFLOW;
  static constexpr Message_id_t DIVIDE = quarn::ERROR_SQLDATA_TINYINT_DIVIDE_BY_ZERO;
  static constexpr Message_id_t MODULO = quarn::ERROR_SQLDATA_TINYINT_MODULO_BY_ZERO;
  static int64_t Width(uint64_t bits) { return static_cast<int64_t>(bits & 0xFF); }
};
template <>
struct Int_traits<SMALLINT> {
  static constexpr int64_t MIN = -32768, MAX = 32767;
  static constexpr Message_id_t OVERFLOW = quarn::ERROR_SQLDATA_SMALLINT_OVERFLOW;
  static constexpr Message_id_t DIVIDE = quarn::ERROR_SQLDATA_SMALLINT_DIVIDE_BY_ZERO;
  static constexpr Message_id_t MODULO = quarn::ERROR_SQLDATA_SMALLINT_MODULO_BY_ZERO;
  static int64_t Width(uint64_t bits) { return static_cast<int16_t>(static_cast<uint16_t>(bits)); }
};
template <>
struct Int_traits<INT> {
  static constexpr int64_t MIN = -2147483648LL, MAX = 2147483647LL;
  static constexpr Message_id_t OVERFLOW = quarn::ERROR_SQLDATA_INT_OVERFLOW;
  static constexpr Message_id_t DIVIDE = quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO;
  static constexpr Message_id_t MODULO = quarn::ERROR_SQLDATA_INT_MODULO_BY_ZERO;
  static int64_t Width(uint64_t bits) { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
};
template <>
struct Int_traits<BIGINT> {
  static constexpr int64_t MIN = I64_MIN, MAX = I64_MAX;
  static constexpr Message_id_t OVERFLOW = quarn::ERROR_SQLDATA_BIGINT_OVERFLOW;
  static constexpr Message_id_t DIVIDE = quarn::ERROR_SQLDATA_BIGINT_DIVIDE_BY_ZERO;
  static constexpr Message_id_t MODULO = quarn::ERROR_SQLDATA_BIGINT_MODULO_BY_ZERO;
  static int64_t Width(uint64_t bits) { return static_cast<int64_t>(bits); }
};
// BIT has only bitwise operators: the low 8 bits, like TINYINT.
template <>
struct Int_traits<BIT> {
  static int64_t Width(uint64_t bits) { return static_cast<int64_t>(bits & 0xFF); }
};

// Stores the arithmetic error of message m (severity 100) into r.  Errors
// are rare: they are made off the per-row path.
[[gnu::cold, gnu::noinline]] void Fail(Header* r, Message_id_t m);

// The propagation rule over two operands (Header::process_error_and_NULL),
// written out for the fixed pair.
inline bool Settled(Header* r, const Header* a, const Header* b) {
  if (a->data_error) [[unlikely]] {
    r->data_error = a->data_error;
    return true;
  }
  if (b->data_error) [[unlikely]] {
    r->data_error = b->data_error;
    return true;
  }
  if (r->data_error) [[unlikely]]
    r->data_error.reset();
  r->data_NULL_flag = a->data_NULL_flag || b->data_NULL_flag;
  return r->data_NULL_flag;
}

// Stores v when the type holds it, else the type's overflow error.
template <class S>
inline void Store(S* r, int64_t v) {
  using T = Int_traits<S>;
  if (v < T::MIN || v > T::MAX) [[unlikely]] {
    Fail(r, T::OVERFLOW);
    return;
  }
  r->data_val = v;
}

// Whether a step over two operands is in its common case: no error in the
// operands or the result, no NULL operand.  The fast forms below then do
// what the general ones do (the result's error is already clear, its NULL
// flag goes off, the value is stored) and touch nothing otherwise, so the
// general form may start over from the same state.
inline bool Clean(const Header* r, const Header* a, const Header* b) {
  const auto errors = reinterpret_cast<uintptr_t>(a->data_error.get()) |
                      reinterpret_cast<uintptr_t>(b->data_error.get()) |
                      reinterpret_cast<uintptr_t>(r->data_error.get());
  return (errors | static_cast<uintptr_t>(a->data_NULL_flag | b->data_NULL_flag)) == 0;
}

template <class S>
inline bool In_range(int64_t v) {
  return v >= Int_traits<S>::MIN && v <= Int_traits<S>::MAX;
}

// The 64-bit builtins report an overflow of the exact result; for the
// narrow types the range test of Store then does the rest.  (Operands in
// range never overflow 64 bits there, but a broken slot must not reach
// undefined behaviour either.)  The general forms are out of line: the
// per-row path is the fast form in front of each.
enum class Arith { add, subtract, multiply };

template <Arith OP>
inline bool Exact(int64_t a, int64_t b, int64_t* v) {
  if constexpr (OP == Arith::add) return !__builtin_add_overflow(a, b, v);
  else if constexpr (OP == Arith::subtract) return !__builtin_sub_overflow(a, b, v);
  else return !__builtin_mul_overflow(a, b, v);
}

template <Arith OP, class S>
[[gnu::noinline, gnu::cold]] void Arith_general(S* r, const S* a, const S* b) {
  if (Settled(r, a, b)) return;
  int64_t v;
  if (!Exact<OP>(a->data_val, b->data_val, &v)) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  Store(r, v);
}

// The fast forms: true when the common case held and was done; false when
// nothing was touched (the general form is then due).
template <Arith OP, class S>
inline bool Arith_fast(S* r, const S* a, const S* b) {
  int64_t v;
  if (Clean(r, a, b) && Exact<OP>(a->data_val, b->data_val, &v) && In_range<S>(v)) [[likely]] {
    r->data_NULL_flag = false;
    r->data_val = v;
    return true;
  }
  return false;
}

template <Arith OP, class S>
inline void Arith_step(S* r, const S* a, const S* b) {
  if (!Arith_fast<OP>(r, a, b)) [[unlikely]]
    Arith_general<OP>(r, a, b);
}

template <class S>
inline void Add(S* r, const S* a, const S* b) {
  Arith_step<Arith::add>(r, a, b);
}

template <class S>
inline void Subtract(S* r, const S* a, const S* b) {
  Arith_step<Arith::subtract>(r, a, b);
}

template <class S>
inline void Multiply(S* r, const S* a, const S* b) {
  Arith_step<Arith::multiply>(r, a, b);
}

// Comparisons of the stored 64-bit values.
enum class Relation { equal, greater, less, greater_equal, less_equal, not_equal };

template <Relation R>
constexpr bool Holds(int64_t a, int64_t b) {
  switch (R) {
    case Relation::equal: return a == b;
    case Relation::greater: return a > b;
    case Relation::less: return a < b;
    case Relation::greater_equal: return a >= b;
    case Relation::less_equal: return a <= b;
    case Relation::not_equal: break;
  }
  return a != b;
}

template <Relation R, class S>
[[gnu::noinline, gnu::cold]] void Compare_general(BOOLEAN* r, const S* a, const S* b) {
  if (Settled(r, a, b)) return;
  r->data_val = Holds<R>(a->data_val, b->data_val);
}

template <Relation R, class S>
inline bool Compare_fast(BOOLEAN* r, const S* a, const S* b) {
  if (Clean(r, a, b)) [[likely]] {
    r->data_NULL_flag = false;
    r->data_val = Holds<R>(a->data_val, b->data_val);
    return true;
  }
  return false;
}

template <Relation R, class S>
inline void Compare(BOOLEAN* r, const S* a, const S* b) {
  if (!Compare_fast<R>(r, a, b)) [[unlikely]]
    Compare_general<R>(r, a, b);
}

// Aggregate steps: the first error stays, an input's error reaches the
// accumulator, NULL inputs are skipped, a NULL accumulator starts.
// True when this row changes nothing more.
inline bool Row_settled(Header* acc, const Header* in) {
  if (acc->data_error) [[unlikely]]
    return true;
  if (in->data_error) [[unlikely]] {
    acc->data_error = in->data_error;
    return true;
  }
  return in->data_NULL_flag;
}

// A NULL accumulator takes the row as its start.  True when it did.
inline bool Started(Header* acc) {
  if (!acc->data_NULL_flag) [[likely]]
    return false;
  acc->data_NULL_flag = false;
  return true;
}

// The common case of an aggregate step: no error in the accumulator or the
// input, neither of them NULL.  The fast forms do what the general ones do
// then and touch nothing otherwise.
inline bool Clean_step(const Header* acc, const Header* in) {
  const auto errors =
      reinterpret_cast<uintptr_t>(acc->data_error.get()) | reinterpret_cast<uintptr_t>(in->data_error.get());
  return (errors | static_cast<uintptr_t>(acc->data_NULL_flag | in->data_NULL_flag)) == 0;
}

template <class I>
[[gnu::noinline, gnu::cold]] void Count_general(INT* acc, const I* in) {
  if (Row_settled(acc, in)) return;
  if (Started(acc)) {
    acc->data_val = 1;
    return;
  }
  if (acc->data_val < std::numeric_limits<int32_t>::max()) [[likely]]
    ++acc->data_val;
  else
    Fail(acc, quarn::ERROR_SQLDATA_INT_OVERFLOW);
}

template <class I>
inline bool Count_fast(INT* acc, const I* in) {
  if (Clean_step(acc, in) && acc->data_val < std::numeric_limits<int32_t>::max()) [[likely]] {
    ++acc->data_val;
    return true;
  }
  return false;
}

template <class I>
inline void Count(INT* acc, const I* in) {
  if (!Count_fast(acc, in)) [[unlikely]]
    Count_general(acc, in);
}

template <class I>
[[gnu::noinline, gnu::cold]] void Count_big_general(BIGINT* acc, const I* in) {
  if (Row_settled(acc, in)) return;
  if (Started(acc)) {
    acc->data_val = 1;
    return;
  }
  if (acc->data_val == I64_MAX) [[unlikely]]
    Fail(acc, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
  else
    ++acc->data_val;
}

template <class I>
inline bool Count_big_fast(BIGINT* acc, const I* in) {
  if (Clean_step(acc, in) && acc->data_val != I64_MAX) [[likely]] {
    ++acc->data_val;
    return true;
  }
  return false;
}

template <class I>
inline void Count_big(BIGINT* acc, const I* in) {
  if (!Count_big_fast(acc, in)) [[unlikely]]
    Count_big_general(acc, in);
}

template <class I>
[[gnu::noinline, gnu::cold]] void Sum_integer_general(BIGINT* acc, const I* in) {
  if (Row_settled(acc, in)) return;
  if (Started(acc)) {
    acc->data_val = in->data_val;
    return;
  }
  int64_t sum;
  if (__builtin_add_overflow(acc->data_val, in->data_val, &sum)) [[unlikely]] {
    Fail(acc, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
    return;
  }
  acc->data_val = sum;
}

template <class I>
inline bool Sum_integer_fast(BIGINT* acc, const I* in) {
  int64_t sum;
  if (Clean_step(acc, in) && !__builtin_add_overflow(acc->data_val, in->data_val, &sum)) [[likely]] {
    acc->data_val = sum;
    return true;
  }
  return false;
}

template <class I>
inline void Sum_integer(BIGINT* acc, const I* in) {
  if (!Sum_integer_fast(acc, in)) [[unlikely]]
    Sum_integer_general(acc, in);
}

}  // namespace data::int_steps

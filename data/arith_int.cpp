// Integer arithmetic on the 64-bit integer slots; see arith_int.h for the
// contract.  Every member is one instantiation of a small template over the
// type's range and messages, so the checks are written once.
#include "data/arith_int.h"

#include <limits>
#include <type_traits>

namespace data {

namespace {

using quarn::Message_id_t;

constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();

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

// Errors are rare; keep building them off the per-row path.
[[gnu::cold, gnu::noinline]] void Fail(Header* r, Message_id_t m) {
  r->data_error = quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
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

// The 64-bit builtins report an overflow of the exact result; for the
// narrow types the range test of Store then does the rest.  (Operands in
// range never overflow 64 bits there, but a broken slot must not reach
// undefined behaviour either.)
template <class S>
void Add(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  int64_t v;
  if (__builtin_add_overflow(a->data_val, b->data_val, &v)) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  Store(r, v);
}

template <class S>
void Subtract(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  int64_t v;
  if (__builtin_sub_overflow(a->data_val, b->data_val, &v)) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  Store(r, v);
}

template <class S>
void Multiply(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  int64_t v;
  if (__builtin_mul_overflow(a->data_val, b->data_val, &v)) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  Store(r, v);
}

template <class S>
void Divide(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const int64_t x = a->data_val, y = b->data_val;
  if (y == 0) [[unlikely]]
    return Fail(r, Int_traits<S>::DIVIDE);
  // The one quotient that does not fit 64 bits.
  if (x == I64_MIN && y == -1) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  Store(r, x / y);
}

template <class S>
void Modulo(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const int64_t x = a->data_val, y = b->data_val;
  if (y == 0) [[unlikely]]
    return Fail(r, Int_traits<S>::MODULO);
  if (y == -1) {
    // BIGINT MIN % -1 is refused like MIN / -1; everything else is 0.  The
    // machine's % is never run with -1, where MIN % -1 traps.
    if constexpr (std::is_same_v<S, BIGINT>) {
      if (x == I64_MIN) [[unlikely]]
        return Fail(r, Int_traits<S>::OVERFLOW);
    }
    return Store(r, 0);
  }
  Store(r, x % y);
}

template <class S>
void Unary_minus(S* r, const S* a) {
  if (r->process_error_and_NULL(a)) return;
  int64_t v;
  if (__builtin_sub_overflow(int64_t{0}, a->data_val, &v)) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  Store(r, v);
}

// The bit patterns are combined as unsigned 64-bit words and the result is
// read back at the type's width.
template <class S>
void Bitwise_and(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  r->data_val = Int_traits<S>::Width(static_cast<uint64_t>(a->data_val) & static_cast<uint64_t>(b->data_val));
}
template <class S>
void Bitwise_or(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  r->data_val = Int_traits<S>::Width(static_cast<uint64_t>(a->data_val) | static_cast<uint64_t>(b->data_val));
}
template <class S>
void Bitwise_xor(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  r->data_val = Int_traits<S>::Width(static_cast<uint64_t>(a->data_val) ^ static_cast<uint64_t>(b->data_val));
}

template <class S>
void Set_from_int64(S* s, int64_t v) {
  s->Set_value_state();
  Store(s, v);
}

}  // namespace

void Unary_minus_TINYINT(SMALLINT* r, const TINYINT* a) {
  if (r->process_error_and_NULL(a)) return;
  int64_t v;
  // 0..255 negated always fits SMALLINT; the test only guards a broken slot.
  if (__builtin_sub_overflow(int64_t{0}, a->data_val, &v)) [[unlikely]]
    return Fail(r, Int_traits<SMALLINT>::OVERFLOW);
  Store(r, v);
}
void Unary_minus_SMALLINT(SMALLINT* r, const SMALLINT* a) { Unary_minus(r, a); }
void Unary_minus_INT(INT* r, const INT* a) { Unary_minus(r, a); }
void Unary_minus_BIGINT(BIGINT* r, const BIGINT* a) { Unary_minus(r, a); }

void Add_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Add(r, a, b); }
void Add_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Add(r, a, b); }
void Add_INT(INT* r, const INT* a, const INT* b) { Add(r, a, b); }
void Add_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Add(r, a, b); }

void Subtract_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Subtract(r, a, b); }
void Subtract_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Subtract(r, a, b); }
void Subtract_INT(INT* r, const INT* a, const INT* b) { Subtract(r, a, b); }
void Subtract_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Subtract(r, a, b); }

void Multiply_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Multiply(r, a, b); }
void Multiply_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Multiply(r, a, b); }
void Multiply_INT(INT* r, const INT* a, const INT* b) { Multiply(r, a, b); }
void Multiply_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Multiply(r, a, b); }

void Divide_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Divide(r, a, b); }
void Divide_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Divide(r, a, b); }
void Divide_INT(INT* r, const INT* a, const INT* b) { Divide(r, a, b); }
void Divide_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Divide(r, a, b); }

void Modulo_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Modulo(r, a, b); }
void Modulo_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Modulo(r, a, b); }
void Modulo_INT(INT* r, const INT* a, const INT* b) { Modulo(r, a, b); }
void Modulo_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Modulo(r, a, b); }

void Bitwise_and_BIT(BIT* r, const BIT* a, const BIT* b) { Bitwise_and(r, a, b); }
void Bitwise_and_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Bitwise_and(r, a, b); }
void Bitwise_and_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Bitwise_and(r, a, b); }
void Bitwise_and_INT(INT* r, const INT* a, const INT* b) { Bitwise_and(r, a, b); }
void Bitwise_and_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Bitwise_and(r, a, b); }

void Bitwise_or_BIT(BIT* r, const BIT* a, const BIT* b) { Bitwise_or(r, a, b); }
void Bitwise_or_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Bitwise_or(r, a, b); }
void Bitwise_or_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Bitwise_or(r, a, b); }
void Bitwise_or_INT(INT* r, const INT* a, const INT* b) { Bitwise_or(r, a, b); }
void Bitwise_or_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Bitwise_or(r, a, b); }

void Bitwise_xor_BIT(BIT* r, const BIT* a, const BIT* b) { Bitwise_xor(r, a, b); }
void Bitwise_xor_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Bitwise_xor(r, a, b); }
void Bitwise_xor_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Bitwise_xor(r, a, b); }
void Bitwise_xor_INT(INT* r, const INT* a, const INT* b) { Bitwise_xor(r, a, b); }
void Bitwise_xor_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Bitwise_xor(r, a, b); }

void Set_TINYINT_value_from_int64(TINYINT* s, int64_t v) { Set_from_int64(s, v); }
void Set_SMALLINT_value_from_int64(SMALLINT* s, int64_t v) { Set_from_int64(s, v); }
void Set_INT_value_from_int64(INT* s, int64_t v) { Set_from_int64(s, v); }

}  // namespace data

// Integer arithmetic on the 64-bit integer slots; see arith_int.h for the
// contract.  Every member is one instantiation of a small template over the
// type's range and messages, so the checks are written once.
#include "data/arith_int.h"

#include <type_traits>

namespace data {

// Shared by the templates below and declared in the int_steps namespace, hence defined outside the
// anonymous one. It sets the error and leaves r's value alone; being void, it can be used as
// "return Fail(...)" to leave an operator in one step.
void int_steps::Fail(Header* r, quarn::Message_id_t m) {
  r->data_error = quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
}

namespace {

using int_steps::Fail;
using int_steps::I64_MIN;
using int_steps::Int_traits;
using int_steps::Store;

// Both tests must precede x / y, since a zero divisor and I64_MIN / -1 are undefined behaviour in
// C++. Narrower types pass the second test: INT -2147483648 / -1 is 2147483648 in 64 bits, and it
// is left to Store to judge it against INT's range.
template <class S>
void Divide(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const int64_t x = a->data_val, y = b->data_val;
  if (y == 0) [[unlikely]]
    return Fail(r, Int_traits<S>::DIVIDE);
  // The one quotient that does not fit 64 bits.
  if (x == I64_MIN && y == -1) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  // C++ division truncates toward zero, so -7 / 2 stores -3, not -4.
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
    // For SMALLINT, -32768 % -1 ends here as 0, although -32768 / -1 gives 32768, which SMALLINT
    // cannot hold.
    return Store(r, 0);
  }
  // The remainder takes the sign of the dividend: -7 % 3 is -1 and 7 % -3 is 1.
  Store(r, x % y);
}

template <class S>
void Unary_minus(S* r, const S* a) {
  if (r->process_error_and_NULL(a)) return;
  int64_t v;
  // The builtin returns true when 0 - a does not fit int64_t, which happens only for I64_MIN; a
  // plain minus would be undefined there. SMALLINT -32768 passes this test as 32768 and is left to
  // Store.
  if (__builtin_sub_overflow(int64_t{0}, a->data_val, &v)) [[unlikely]]
    return Fail(r, Int_traits<S>::OVERFLOW);
  Store(r, v);
}

// The bit patterns are combined as unsigned 64-bit words and the result is
// read back at the type's width.
template <class S>
void Bitwise_and(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  // A negative value converts to uint64_t with its sign bits extended, so -2 & 7 is 6. Two
  // operands within the type's range give a result within it too, which is why the bitwise
  // operators have no failure of their own.
  r->data_val = Int_traits<S>::Width(static_cast<uint64_t>(a->data_val) & static_cast<uint64_t>(b->data_val));
}
template <class S>
void Bitwise_or(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  // The extended sign bits survive the combination: -8 | 3 is -5.
  r->data_val = Int_traits<S>::Width(static_cast<uint64_t>(a->data_val) | static_cast<uint64_t>(b->data_val));
}
template <class S>
void Bitwise_xor(S* r, const S* a, const S* b) {
  if (r->process_error_and_NULL(a, b)) return;
  // Equal operands give 0, and -1 ^ 5 is -6, the complement of 5.
  r->data_val = Int_traits<S>::Width(static_cast<uint64_t>(a->data_val) ^ static_cast<uint64_t>(b->data_val));
}

// With no operand slots there is nothing to propagate, so Set_value_state settles the slot's state
// instead of process_error_and_NULL. It runs before Store so that it cannot disturb an error Store
// records.
template <class S>
void Set_from_int64(S* s, int64_t v) {
  s->Set_value_state();
  Store(s, v);
}

}  // namespace

// Written out because the result type differs from the operand's, while the template takes one
// type for both. -200 lies outside TINYINT's 0..255, so the result and the overflow message are
// SMALLINT's.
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

// Two values in 0..255 give a quotient in 0..255, so for TINYINT only the zero divisor can fail.
void Divide_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Divide(r, a, b); }
void Divide_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Divide(r, a, b); }
void Divide_INT(INT* r, const INT* a, const INT* b) { Divide(r, a, b); }
void Divide_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Divide(r, a, b); }

void Modulo_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { Modulo(r, a, b); }
void Modulo_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { Modulo(r, a, b); }
void Modulo_INT(INT* r, const INT* a, const INT* b) { Modulo(r, a, b); }
void Modulo_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { Modulo(r, a, b); }

// Operands of 0 and 1 give 0 or 1 under all three bitwise operators, so a BIT result stays a BIT.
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

// v may be any 64-bit value; 300, for example, does not fit TINYINT, and the range is left to
// Store.
void Set_TINYINT_value_from_int64(TINYINT* s, int64_t v) { Set_from_int64(s, v); }
void Set_SMALLINT_value_from_int64(SMALLINT* s, int64_t v) { Set_from_int64(s, v); }
void Set_INT_value_from_int64(INT* s, int64_t v) { Set_from_int64(s, v); }

}  // namespace data

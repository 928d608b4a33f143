// Integer arithmetic: unary minus, + - * / % and the bitwise & | ^ on
// TINYINT, SMALLINT, INT and BIGINT, the bitwise operators on BIT, and the
// range-checked stores of a 64-bit number into the narrow integer types.
//
// Contract of every operator:
//  1. The propagation rule runs first over the operands, left before right;
//     a NULL or failing operand settles the result before any check of its
//     own (NULL / 0 is NULL).
//  2. Then the exact result is computed and checked against the type's
//     range (BIT 0..1, TINYINT 0..255, SMALLINT and INT their signed
//     ranges, BIGINT the full 64 bits).  A result outside it, a division or
//     modulo by zero, and BIGINT MIN / -1 and MIN % -1 store the type's
//     error (category ERROR_ARITH, severity 100, no arguments) and leave
//     the result's value as it was.
//  3. No step ever executes a signed operation that could overflow: the
//     64-bit sums and products are checked by the compiler's overflow
//     builtins, and -1 divisors are handled before the division.
//
// Both operands and the result are of the member's type; the one exception
// is Unary_minus_TINYINT, whose result is a SMALLINT (TINYINT has no
// negative values).  The decorator guarantees the types; these members do
// not look at them.  Nothing here allocates except the error of a failure.
// + - and * are defined inline (data/int_steps.h): they run once per row.
#pragma once

#include <cstdint>

#include "data/int_steps.h"
#include "data/slots.h"

namespace data {

// Unary minus.
void Unary_minus_TINYINT(SMALLINT* r, const TINYINT* a);
void Unary_minus_SMALLINT(SMALLINT* r, const SMALLINT* a);
void Unary_minus_INT(INT* r, const INT* a);
void Unary_minus_BIGINT(BIGINT* r, const BIGINT* a);

// a + b
inline void Add_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { int_steps::Add(r, a, b); }
inline void Add_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { int_steps::Add(r, a, b); }
inline void Add_INT(INT* r, const INT* a, const INT* b) { int_steps::Add(r, a, b); }
inline void Add_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { int_steps::Add(r, a, b); }

// a - b
inline void Subtract_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { int_steps::Subtract(r, a, b); }
inline void Subtract_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { int_steps::Subtract(r, a, b); }
inline void Subtract_INT(INT* r, const INT* a, const INT* b) { int_steps::Subtract(r, a, b); }
inline void Subtract_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { int_steps::Subtract(r, a, b); }

// a * b
inline void Multiply_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b) { int_steps::Multiply(r, a, b); }
inline void Multiply_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b) { int_steps::Multiply(r, a, b); }
inline void Multiply_INT(INT* r, const INT* a, const INT* b) { int_steps::Multiply(r, a, b); }
inline void Multiply_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b) { int_steps::Multiply(r, a, b); }

// a / b, truncated toward zero.
void Divide_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b);
void Divide_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b);
void Divide_INT(INT* r, const INT* a, const INT* b);
void Divide_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b);

// a % b: the remainder of the truncated division (sign of a).
void Modulo_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b);
void Modulo_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b);
void Modulo_INT(INT* r, const INT* a, const INT* b);
void Modulo_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b);

// Bitwise operators on the type's width: 8 bits read unsigned for BIT and
// TINYINT, 16 and 32 bits sign-extended for SMALLINT and INT, 64 for
// BIGINT.  They raise no error.
void Bitwise_and_BIT(BIT* r, const BIT* a, const BIT* b);
void Bitwise_and_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b);
void Bitwise_and_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b);
void Bitwise_and_INT(INT* r, const INT* a, const INT* b);
void Bitwise_and_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b);

void Bitwise_or_BIT(BIT* r, const BIT* a, const BIT* b);
void Bitwise_or_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b);
void Bitwise_or_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b);
void Bitwise_or_INT(INT* r, const INT* a, const INT* b);
void Bitwise_or_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b);

void Bitwise_xor_BIT(BIT* r, const BIT* a, const BIT* b);
void Bitwise_xor_TINYINT(TINYINT* r, const TINYINT* a, const TINYINT* b);
void Bitwise_xor_SMALLINT(SMALLINT* r, const SMALLINT* a, const SMALLINT* b);
void Bitwise_xor_INT(INT* r, const INT* a, const INT* b);
void Bitwise_xor_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b);

// Range-checked stores: the slot's error and NULL state are cleared; a
// value within the type's range is stored, any other leaves the value
// alone and stores the type's overflow error (1043, 1047, 1052).  Every
// 64-bit value fits a BIGINT, so it has no member.
void Set_TINYINT_value_from_int64(TINYINT* s, int64_t v);
void Set_SMALLINT_value_from_int64(SMALLINT* s, int64_t v);
void Set_INT_value_from_int64(INT* s, int64_t v);

}  // namespace data

// Arithmetic on the non-integer types: unary minus, + - * / on FLOAT, and
// on NUMERIC and MONEY at the result slot's precision and scale; the
// assignment of a NUMERIC value to a NUMERIC variable.
//
// Contract of every operator:
//  1. The propagation rule runs first over the operands, left before right.
//  2. FLOAT: a zero divisor (either sign) stores 1092, also for 0 / 0; an
//     IEEE result that is NaN stores 1094 and one beyond the largest finite
//     magnitude 1093, so no FLOAT slot ever holds a NaN or an infinity.
//     Underflow to a subnormal or to zero is no error; -(0.0) is -0.0.
//  3. NUMERIC and MONEY: the decimal layer computes the exact result at 34
//     significant digits (half away from zero), rounds it to exactly the
//     result's scale (again half away from zero) and refuses it with 1072
//     when it then needs more digits than the result's precision; nonzero
//     / 0 is 1076, 0 / 0 is 1080.  A MONEY result is thus always at scale 4
//     and within 19 digits.
//  4. On failure the error is stored and the result's value is left as it
//     was; nothing but the error of a failure is allocated.
//
// MONEY has no operators of its own: the NUMERIC members are overloaded on
// the shared layout, and all slots of one call are of one type.
#pragma once

#include "data/slots.h"

namespace data {

void Unary_minus_FLOAT(FLOAT* r, const FLOAT* a);
void Add_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b);
void Subtract_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b);
void Multiply_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b);
void Divide_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b);

void Unary_minus_NUMERIC(NUMERIC* r, const NUMERIC* a);
void Add_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b);
void Subtract_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b);
void Multiply_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b);
void Divide_NUMERIC(NUMERIC* r, const NUMERIC* a, const NUMERIC* b);

void Unary_minus_NUMERIC(MONEY* r, const MONEY* a);
void Add_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b);
void Subtract_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b);
void Multiply_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b);
void Divide_NUMERIC(MONEY* r, const MONEY* a, const MONEY* b);

// Copies the source's error, NULL flag and value into the variable and
// returns the copied error (null when none): a non-null return fails the
// assignment statement.  Both slots must have the same precision and scale
// (the decorator casts the source first); a mismatch is an internal failure.
Err Assign_NUMERIC(NUMERIC* dst, const NUMERIC* src);

}  // namespace data

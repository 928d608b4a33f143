// Numeric and mathematical built-ins: ABS, SIGN, CEILING, FLOOR, POWER and
// ROUND of the integer, decimal and float types; the float functions (ACOS
// to RADIANS); STR, a FLOAT as right-aligned fixed-point text; RAND.
//
// Contract of every member (the shape of data/func_generic.h):
//  1. The propagation rule runs first over the operands, in argument order.
//     ROUND and STR are the exceptions: only their first two operands
//     propagate; an error in the third (ROUND's function, STR's decimals)
//     is passed on after them, and its NULL means "the default" (rounding,
//     no decimals).
//  2. Then the value is computed and checked.  A failure stores an error of
//     category ERROR_ARITH, severity 100, in the result and leaves its value
//     as it was: 1052 (INT) or 1060 (BIGINT) for a result outside the
//     type, 1093 for an infinite and 1094 for a NaN float result, the
//     decimal layer's own errors (1070..1083, chiefly 1072 "doesn't fit")
//     for NUMERIC and MONEY, and 1016 for a STR length above the result's
//     precision.  A FLOAT result is never NaN nor infinite.
//  3. No signed operation that could overflow is ever executed, and no
//     double is converted to an integer before its range is checked.
//
// The decorator has cast the arguments (TINYINT, SMALLINT and text to INT;
// POWER's exponent to FLOAT; ROUND's length and function, STR's length and
// decimals to INT) and sized the result slot; NUMERIC results are fitted to
// that slot's precision and scale.  MONEY is served by the NUMERIC members
// (overloads over the shared layout).  CEILING and FLOOR of INT and BIGINT,
// and PI(), have no member: the virtual machine copies the argument, or
// writes M_PI, itself.
#pragma once

#include <array>
#include <cstdint>

#include "data/slots.h"

namespace data {

// 10^k for k = 0..18: the rounding units of integer ROUND.
inline constexpr std::array<int64_t, 19> G_POWER_OF_10 = {
    1LL,
    10LL,
    100LL,
    1000LL,
    10000LL,
    100000LL,
    1000000LL,
    10000000LL,
    100000000LL,
    1000000000LL,
    10000000000LL,
    100000000000LL,
    1000000000000LL,
    10000000000000LL,
    100000000000000LL,
    1000000000000000LL,
    10000000000000000LL,
    100000000000000000LL,
    1000000000000000000LL,
};

// ABS: INT MIN gives 1052, BIGINT MIN 1060; a float zero of either sign
// gives +0.0.
void Sysfunc_abs_INT(INT* r, const INT* x);
void Sysfunc_abs_BIGINT(BIGINT* r, const BIGINT* x);
void Sysfunc_abs_NUMERIC(NUMERIC* r, const NUMERIC* x);
void Sysfunc_abs_NUMERIC(MONEY* r, const MONEY* x);
void Sysfunc_abs_FLOAT(FLOAT* r, const FLOAT* x);

// SIGN: -1, 0 or 1 in the result's type (1.0000 for MONEY).
void Sysfunc_sign_INT(INT* r, const INT* x);
void Sysfunc_sign_BIGINT(BIGINT* r, const BIGINT* x);
void Sysfunc_sign_NUMERIC(NUMERIC* r, const NUMERIC* x);
void Sysfunc_sign_NUMERIC(MONEY* r, const MONEY* x);
void Sysfunc_sign_FLOAT(FLOAT* r, const FLOAT* x);

// CEILING and FLOOR: the nearest integral value above, or below.
void Sysfunc_ceiling_NUMERIC(NUMERIC* r, const NUMERIC* x);
void Sysfunc_ceiling_NUMERIC(MONEY* r, const MONEY* x);
void Sysfunc_ceiling_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_floor_NUMERIC(NUMERIC* r, const NUMERIC* x);
void Sysfunc_floor_NUMERIC(MONEY* r, const MONEY* x);
void Sysfunc_floor_FLOAT(FLOAT* r, const FLOAT* x);

// POWER(x, y).  INT and BIGINT compute in doubles and truncate the result
// toward zero (so a BIGINT beyond 2^53 loses its low digits); a NaN power
// gives 1094.  NUMERIC and MONEY compute in 34-digit decimals (0^0 = 1, a
// negative base with a fractional exponent 1075).
void Sysfunc_power_INT(INT* r, const INT* x, const FLOAT* y);
void Sysfunc_power_BIGINT(BIGINT* r, const BIGINT* x, const FLOAT* y);
void Sysfunc_power_NUMERIC(NUMERIC* r, const NUMERIC* x, const FLOAT* y);
void Sysfunc_power_NUMERIC(MONEY* r, const MONEY* x, const FLOAT* y);
void Sysfunc_power_FLOAT(FLOAT* r, const FLOAT* x, const FLOAT* y);

// ROUND(x, length, function): half away from zero, or toward zero when
// function is neither 0 nor NULL.  A negative length rounds to a multiple
// of 10^-length; a length beyond the value's digits gives 0.  Integers keep
// their value for a length >= 0; decimals keep their scale, with trailing
// zeros.
void Sysfunc_round_INT(INT* r, const INT* x, const INT* length, const INT* function);
void Sysfunc_round_BIGINT(BIGINT* r, const BIGINT* x, const INT* length, const INT* function);
void Sysfunc_round_NUMERIC(NUMERIC* r, const NUMERIC* x, const INT* length, const INT* function);
void Sysfunc_round_NUMERIC(MONEY* r, const MONEY* x, const INT* length, const INT* function);
void Sysfunc_round_FLOAT(FLOAT* r, const FLOAT* x, const INT* length, const INT* function);

// The float functions, in radians.  A NaN outcome (ACOS(2), SQRT(-1),
// LOG(-1)) gives 1094, an infinite one (LOG(0), EXP(710)) 1093; COT of a
// zero tangent gives 1093.
void Sysfunc_acos_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_asin_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_atan_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_atn2_FLOAT(FLOAT* r, const FLOAT* y, const FLOAT* x);
void Sysfunc_cos_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_sin_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_tan_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_cot_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_exp_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_log_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_log10_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_sqrt_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_square_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_degrees_FLOAT(FLOAT* r, const FLOAT* x);
void Sysfunc_radians_FLOAT(FLOAT* r, const FLOAT* x);

// STR(x, length, decimals): x rounded to decimals digits (at most 16; ties
// to even on the double's exact value), right-aligned in exactly length
// characters.  A text too long first gives up decimals; when it still does
// not fit, the result is length asterisks.  A length below 1 or negative
// decimals give NULL; a length above the result's precision gives 1016.
void Sysfunc_str_FLOAT(VARCHAR* r, const FLOAT* x, const INT* length, const INT* decimals);

// RAND(): uniform in [0, 1), from the process-wide generator.
void Sysfunc_rand_FLOAT(FLOAT* r);

}  // namespace data

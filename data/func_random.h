// RANDOM_VARCHAR, RANDOM_INT, RANDOM_BIGINT, RANDOM_NUMERIC, RANDOM_FLOAT
// and RANDOM_DATE: test data from the process-wide generator (the one RAND
// draws from).  Each applies the propagation rule to its two bounds first;
// bounds may come in either order.
#pragma once

#include "data/slots.h"

namespace data {

// A word of min to max letters, vowels and consonants alternating (now
// and then one class twice, never three times), the first a capital.  The
// result's precision is max and 1 <= min <= max (asserted).
void Sysfunc_random_VARCHAR(VARCHAR* r, const INT* min, const INT* max);
// Uniform between the bounds, both included.
void Sysfunc_random_INT(INT* r, const INT* a, const INT* b);
// The same; a span max - min of 9223372036854775807 or more is 1120.
void Sysfunc_random_BIGINT(BIGINT* r, const BIGINT* a, const BIGINT* b);
// Random digits at the result's precision p and scale s (asserted equal to
// the operands): never negative, below 10^(p - s).
void Sysfunc_random_NUMERIC(NUMERIC* r, const INT* p, const INT* s);
// Uniform in [min, max); a width that overflows gives min.
void Sysfunc_random_FLOAT(FLOAT* r, const FLOAT* a, const FLOAT* b);
// The earlier date plus a uniform whole number of days, both bounds
// included.
void Sysfunc_random_DATE(DATE* r, const DATE* a, const DATE* b);

}  // namespace data

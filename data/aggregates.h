// Aggregate steps: COUNT, COUNT_BIG, SUM, MIN and MAX.  Each member folds
// one input row into an accumulator slot (the result slot, which lives in
// the group's row of the grouping work table between rows); the steps keep
// no state of their own.
//
// A new group starts COUNT and COUNT_BIG at 0 and the others at NULL.  Every
// step then runs, in this order:
//  1. MIN and MAX of VARCHAR resolve their collator slot (once; a rejected
//     collation stays that slot's error).
//  2. An accumulator that carries an error keeps it: the first error stays,
//     whatever comes later.
//  3. An input that carries an error puts it into the accumulator.
//  4. MIN and MAX of VARCHAR: a collator error goes into the accumulator.
//  5. A NULL input is skipped.
//  6. A NULL accumulator starts: 1 for the counts, the input's value for
//     the others.
//  7. Otherwise the input is combined in.  COUNT stops at 2147483647 (1052),
//     COUNT_BIG at 2^63 - 1 (1060); integer SUMs are exact in 64 bits (1060
//     beyond); FLOAT SUM refuses a NaN (1094) or an infinite sum (1093);
//     decimal SUM adds at the accumulator's precision and scale (1072 when
//     it no longer fits).  An overflow leaves the value as it was.  MIN and
//     MAX replace the accumulator only on a strict difference, so among
//     equal values (texts equal under the collation, 2.5 and 2.50) the first
//     one met stays.
//
// Accumulator types: COUNT INT, COUNT_BIG BIGINT, SUM of integers BIGINT,
// of MONEY MONEY, of NUMERIC(p, s) NUMERIC(34, s), of FLOAT FLOAT; MIN and
// MAX the input's type and shape (VARCHAR never fixed-length).  Texts
// compare by the collation with trailing blanks dropped, byte strings as
// unsigned bytes with a proper prefix first.  MONEY is served by the
// NUMERIC members and DATE and TIME by the DATETIME members (overloads over
// the shared layouts).  MIN and MAX of the other fixed-size types are done
// by the virtual machine itself.
//
// Nothing here allocates: text and byte copies reuse the accumulator's
// buffer, growing it only for a longer value.  COUNT, COUNT_BIG and the
// integer SUMs are defined inline (data/int_steps.h): they run once per
// row.
#pragma once

#include "data/int_steps.h"
#include "data/slots.h"

namespace data {

// COUNT: the input's value is never read.
inline void Sysfunc_aggr_count_VARBINARY(INT* acc, const VARBINARY* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_VARCHAR(INT* acc, const VARCHAR* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_BIT(INT* acc, const BIT* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_TINYINT(INT* acc, const TINYINT* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_SMALLINT(INT* acc, const SMALLINT* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_INT(INT* acc, const INT* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_BIGINT(INT* acc, const BIGINT* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_NUMERIC(INT* acc, const NUMERIC* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_NUMERIC(INT* acc, const MONEY* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_FLOAT(INT* acc, const FLOAT* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_DATETIME(INT* acc, const DATETIME* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_DATETIME(INT* acc, const DATE* in) { int_steps::Count(acc, in); }
inline void Sysfunc_aggr_count_DATETIME(INT* acc, const TIME* in) { int_steps::Count(acc, in); }

// COUNT_BIG
inline void Sysfunc_aggr_count_big_VARBINARY(BIGINT* acc, const VARBINARY* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_VARCHAR(BIGINT* acc, const VARCHAR* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_BIT(BIGINT* acc, const BIT* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_TINYINT(BIGINT* acc, const TINYINT* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_SMALLINT(BIGINT* acc, const SMALLINT* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_INT(BIGINT* acc, const INT* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_BIGINT(BIGINT* acc, const BIGINT* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_NUMERIC(BIGINT* acc, const NUMERIC* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_NUMERIC(BIGINT* acc, const MONEY* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_FLOAT(BIGINT* acc, const FLOAT* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_DATETIME(BIGINT* acc, const DATETIME* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_DATETIME(BIGINT* acc, const DATE* in) { int_steps::Count_big(acc, in); }
inline void Sysfunc_aggr_count_big_DATETIME(BIGINT* acc, const TIME* in) { int_steps::Count_big(acc, in); }

// SUM
inline void Sysfunc_aggr_sum_BIT(BIGINT* acc, const BIT* in) { int_steps::Sum_integer(acc, in); }
inline void Sysfunc_aggr_sum_TINYINT(BIGINT* acc, const TINYINT* in) { int_steps::Sum_integer(acc, in); }
inline void Sysfunc_aggr_sum_SMALLINT(BIGINT* acc, const SMALLINT* in) { int_steps::Sum_integer(acc, in); }
inline void Sysfunc_aggr_sum_INT(BIGINT* acc, const INT* in) { int_steps::Sum_integer(acc, in); }
inline void Sysfunc_aggr_sum_BIGINT(BIGINT* acc, const BIGINT* in) { int_steps::Sum_integer(acc, in); }
void Sysfunc_aggr_sum_NUMERIC(NUMERIC* acc, const NUMERIC* in);
void Sysfunc_aggr_sum_NUMERIC(MONEY* acc, const MONEY* in);
void Sysfunc_aggr_sum_FLOAT(FLOAT* acc, const FLOAT* in);

// MIN, MAX
void Sysfunc_aggr_min_NUMERIC(NUMERIC* acc, const NUMERIC* in);
void Sysfunc_aggr_min_NUMERIC(MONEY* acc, const MONEY* in);
void Sysfunc_aggr_max_NUMERIC(NUMERIC* acc, const NUMERIC* in);
void Sysfunc_aggr_max_NUMERIC(MONEY* acc, const MONEY* in);
void Sysfunc_aggr_min_VARBINARY(VARBINARY* acc, const VARBINARY* in);
void Sysfunc_aggr_max_VARBINARY(VARBINARY* acc, const VARBINARY* in);
// The collator slot is the one operand that changes: it caches its
// collator, or keeps the resolution error.
void Sysfunc_aggr_min_VARCHAR(VARCHAR* acc, const VARCHAR* in, SYSCOLLATOR* c);
void Sysfunc_aggr_max_VARCHAR(VARCHAR* acc, const VARCHAR* in, SYSCOLLATOR* c);

}  // namespace data

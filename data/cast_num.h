// Casts between the numeric types, from the integer types to DATETIME, and
// from DATETIME to DATE and TIME; and the join of a DATE and a TIME.
//
// Contract of every member:
//  1. The propagation rule runs first over the source (DATE, then TIME for
//     the join): a NULL source gives NULL, a failing one passes its error
//     on with no cast error added.
//  2. Then the value is converted; a value the target cannot take stores
//     the (source, target) error of category ERROR_ARITH, severity 100, and
//     leaves the result's value as it was.  Integer sources print in the
//     message as decimal integers, decimal sources as their plain text
//     (a MONEY 300 as 300.0000), floats in their shortest form with an
//     exponent below 1e-4 and from 1e6 on (2.147483648e+09).
//  3. A NUMERIC or MONEY target is filled at its own precision and scale,
//     rounded half away from zero, and refuses a value that then needs more
//     digits than its precision (1072).
//
// Conversions:
//  - narrowing integer casts keep a value within the target's range;
//  - integers to decimals are exact before the target's rounding test;
//  - an integer n to DATETIME is midnight UTC n days after 1900-01-01,
//    for n from -693595 (0001-01-01) to 2958463 (9999-12-31), else 1109;
//  - a float to an integer is range-tested on the float itself, then
//    truncated toward zero: TINYINT refuses 255.5 and -0.5, BIGINT needs a
//    magnitude below 2^63;
//  - a float to a decimal goes through its 17-significant-digit text, so it
//    is rounded twice (FLOAT 1.005 to NUMERIC(5, 2) is 1.00);
//  - MONEY to an integer rounds (2.5 gives 3), NUMERIC truncates (2.9
//    gives 2); an integer out of the target's range gives 1085 to 1088,
//    which name NUMERIC for MONEY sources too;
//  - a decimal to BIT is 0 for any zero, 1 otherwise;
//  - a decimal to FLOAT is the nearest double;
//  - DATETIME to DATE keeps midnight of the day, to TIME the time of day
//    on 1900-01-01.
//
// MONEY shares the NUMERIC members through overloads, except for the
// integer targets, where MONEY has members of its own.  Casts the virtual
// machine does itself (widening, identity, to BIT from integers and FLOAT,
// to FLOAT from integers, DATE or TIME to DATETIME) have no member here.
#pragma once

#include "data/slots.h"

namespace data {

// Narrowing integer casts.
void Cast_SMALLINT_to_TINYINT(TINYINT* r, const SMALLINT* a);
void Cast_INT_to_TINYINT(TINYINT* r, const INT* a);
void Cast_INT_to_SMALLINT(SMALLINT* r, const INT* a);
void Cast_BIGINT_to_TINYINT(TINYINT* r, const BIGINT* a);
void Cast_BIGINT_to_SMALLINT(SMALLINT* r, const BIGINT* a);
void Cast_BIGINT_to_INT(INT* r, const BIGINT* a);

// Integers to decimals.
void Cast_BIT_to_NUMERIC(NUMERIC* r, const BIT* a);
void Cast_TINYINT_to_NUMERIC(NUMERIC* r, const TINYINT* a);
void Cast_SMALLINT_to_NUMERIC(NUMERIC* r, const SMALLINT* a);
void Cast_INT_to_NUMERIC(NUMERIC* r, const INT* a);
void Cast_BIGINT_to_NUMERIC(NUMERIC* r, const BIGINT* a);
void Cast_BIT_to_NUMERIC(MONEY* r, const BIT* a);
void Cast_TINYINT_to_NUMERIC(MONEY* r, const TINYINT* a);
void Cast_SMALLINT_to_NUMERIC(MONEY* r, const SMALLINT* a);
void Cast_INT_to_NUMERIC(MONEY* r, const INT* a);
void Cast_BIGINT_to_NUMERIC(MONEY* r, const BIGINT* a);

// Day numbers (days from 1900-01-01) to DATETIME.
void Cast_TINYINT_to_DATETIME(DATETIME* r, const TINYINT* a);
void Cast_SMALLINT_to_DATETIME(DATETIME* r, const SMALLINT* a);
void Cast_INT_to_DATETIME(DATETIME* r, const INT* a);
void Cast_BIGINT_to_DATETIME(DATETIME* r, const BIGINT* a);

// FLOAT to integers and decimals.
void Cast_FLOAT_to_TINYINT(TINYINT* r, const FLOAT* a);
void Cast_FLOAT_to_SMALLINT(SMALLINT* r, const FLOAT* a);
void Cast_FLOAT_to_INT(INT* r, const FLOAT* a);
void Cast_FLOAT_to_BIGINT(BIGINT* r, const FLOAT* a);
void Cast_FLOAT_to_NUMERIC(NUMERIC* r, const FLOAT* a);
void Cast_FLOAT_to_NUMERIC(MONEY* r, const FLOAT* a);

// MONEY to integers, rounding half away from zero.
void Cast_MONEY_to_TINYINT(TINYINT* r, const MONEY* a);
void Cast_MONEY_to_SMALLINT(SMALLINT* r, const MONEY* a);
void Cast_MONEY_to_INT(INT* r, const MONEY* a);
void Cast_MONEY_to_BIGINT(BIGINT* r, const MONEY* a);

// NUMERIC to integers, truncating toward zero.
void Cast_NUMERIC_to_TINYINT(TINYINT* r, const NUMERIC* a);
void Cast_NUMERIC_to_SMALLINT(SMALLINT* r, const NUMERIC* a);
void Cast_NUMERIC_to_INT(INT* r, const NUMERIC* a);
void Cast_NUMERIC_to_BIGINT(BIGINT* r, const NUMERIC* a);

// Decimals to BIT, to decimals and to FLOAT.
void Cast_NUMERIC_to_BIT(BIT* r, const NUMERIC* a);
void Cast_NUMERIC_to_BIT(BIT* r, const MONEY* a);
void Cast_NUMERIC_to_NUMERIC(NUMERIC* r, const NUMERIC* a);
void Cast_NUMERIC_to_NUMERIC(NUMERIC* r, const MONEY* a);
void Cast_NUMERIC_to_NUMERIC(MONEY* r, const NUMERIC* a);
void Cast_NUMERIC_to_NUMERIC(MONEY* r, const MONEY* a);
void Cast_NUMERIC_to_FLOAT(FLOAT* r, const NUMERIC* a);
void Cast_NUMERIC_to_FLOAT(FLOAT* r, const MONEY* a);

// Parts of a DATETIME.
void Cast_DATETIME_to_DATE(DATE* r, const DATETIME* a);
void Cast_DATETIME_to_TIME(TIME* r, const DATETIME* a);

// date + time: the DATE moved by the TIME's time of day; 1109 at or beyond
// 10000-01-01.
void Add_date_time_DATETIME(DATETIME* r, const DATE* d, const TIME* t);

}  // namespace data

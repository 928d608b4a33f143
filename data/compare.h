// Comparison operators (=, >, <, >=, <=, <>) and LIKE / NOT LIKE: the SQL
// truth of comparing two values of one type, left in a BOOLEAN result slot
// (TRUE, FALSE, NULL, or carrying an error).
//
// Contract of every member:
//  1. Text members first resolve their collator slot (once per slot; a
//     failed name stays an error of that slot for good).  This happens
//     before anything else, so a rejected collation reaches the result even
//     when the other operands are NULL.
//  2. The propagation rule runs over left, right (then the collator): the
//     first error wins, else any NULL makes the result NULL.
//  3. Otherwise the result holds TRUE or FALSE.  Nothing raises an error of
//     its own, and nothing allocates (building a collator aside).
//
// Values compare as their type orders them: integers as signed 64-bit
// numbers; doubles by IEEE order except that NaN equals NaN and is below
// every number; decimals numerically whatever their scale (2.5 = 2.50);
// time points by seconds, then nanoseconds; byte strings as unsigned bytes,
// a proper prefix first; texts by the collator with trailing blanks (0x20)
// dropped.  Declared precision, scale and the fixed-length flag play no
// part, so CHAR and VARCHAR values compare alike.
//
// The operators never mix types: the decorator casts both sides first.
// MONEY is served by the NUMERIC members and DATE and TIME by the DATETIME
// members (overloads over the shared layouts); no member is named after
// them.  The three-way orders at the end are shared with the sort
// comparison (data/sort.h), so both agree on which values are equal.  The
// integer members are defined inline (data/int_steps.h): scans run them
// once per row.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "data/int_steps.h"
#include "data/slots.h"

namespace data {

// BIT
inline void Comp_equal_BIT(BOOLEAN* r, const BIT* a, const BIT* b) {
  int_steps::Compare<int_steps::Relation::equal>(r, a, b);
}
inline void Comp_greater_BIT(BOOLEAN* r, const BIT* a, const BIT* b) {
  int_steps::Compare<int_steps::Relation::greater>(r, a, b);
}
inline void Comp_less_BIT(BOOLEAN* r, const BIT* a, const BIT* b) {
  int_steps::Compare<int_steps::Relation::less>(r, a, b);
}
inline void Comp_greater_equal_BIT(BOOLEAN* r, const BIT* a, const BIT* b) {
  int_steps::Compare<int_steps::Relation::greater_equal>(r, a, b);
}
inline void Comp_less_equal_BIT(BOOLEAN* r, const BIT* a, const BIT* b) {
  int_steps::Compare<int_steps::Relation::less_equal>(r, a, b);
}
inline void Comp_not_equal_BIT(BOOLEAN* r, const BIT* a, const BIT* b) {
  int_steps::Compare<int_steps::Relation::not_equal>(r, a, b);
}

// TINYINT
inline void Comp_equal_TINYINT(BOOLEAN* r, const TINYINT* a, const TINYINT* b) {
  int_steps::Compare<int_steps::Relation::equal>(r, a, b);
}
inline void Comp_greater_TINYINT(BOOLEAN* r, const TINYINT* a, const TINYINT* b) {
  int_steps::Compare<int_steps::Relation::greater>(r, a, b);
}
inline void Comp_less_TINYINT(BOOLEAN* r, const TINYINT* a, const TINYINT* b) {
  int_steps::Compare<int_steps::Relation::less>(r, a, b);
}
inline void Comp_greater_equal_TINYINT(BOOLEAN* r, const TINYINT* a, const TINYINT* b) {
  int_steps::Compare<int_steps::Relation::greater_equal>(r, a, b);
}
inline void Comp_less_equal_TINYINT(BOOLEAN* r, const TINYINT* a, const TINYINT* b) {
  int_steps::Compare<int_steps::Relation::less_equal>(r, a, b);
}
inline void Comp_not_equal_TINYINT(BOOLEAN* r, const TINYINT* a, const TINYINT* b) {
  int_steps::Compare<int_steps::Relation::not_equal>(r, a, b);
}

// SMALLINT
inline void Comp_equal_SMALLINT(BOOLEAN* r, const SMALLINT* a, const SMALLINT* b) {
  int_steps::Compare<int_steps::Relation::equal>(r, a, b);
}
inline void Comp_greater_SMALLINT(BOOLEAN* r, const SMALLINT* a, const SMALLINT* b) {
  int_steps::Compare<int_steps::Relation::greater>(r, a, b);
}
inline void Comp_less_SMALLINT(BOOLEAN* r, const SMALLINT* a, const SMALLINT* b) {
  int_steps::Compare<int_steps::Relation::less>(r, a, b);
}
inline void Comp_greater_equal_SMALLINT(BOOLEAN* r, const SMALLINT* a, const SMALLINT* b) {
  int_steps::Compare<int_steps::Relation::greater_equal>(r, a, b);
}
inline void Comp_less_equal_SMALLINT(BOOLEAN* r, const SMALLINT* a, const SMALLINT* b) {
  int_steps::Compare<int_steps::Relation::less_equal>(r, a, b);
}
inline void Comp_not_equal_SMALLINT(BOOLEAN* r, const SMALLINT* a, const SMALLINT* b) {
  int_steps::Compare<int_steps::Relation::not_equal>(r, a, b);
}

// INT
inline void Comp_equal_INT(BOOLEAN* r, const INT* a, const INT* b) {
  int_steps::Compare<int_steps::Relation::equal>(r, a, b);
}
inline void Comp_greater_INT(BOOLEAN* r, const INT* a, const INT* b) {
  int_steps::Compare<int_steps::Relation::greater>(r, a, b);
}
inline void Comp_less_INT(BOOLEAN* r, const INT* a, const INT* b) {
  int_steps::Compare<int_steps::Relation::less>(r, a, b);
}
inline void Comp_greater_equal_INT(BOOLEAN* r, const INT* a, const INT* b) {
  int_steps::Compare<int_steps::Relation::greater_equal>(r, a, b);
}
inline void Comp_less_equal_INT(BOOLEAN* r, const INT* a, const INT* b) {
  int_steps::Compare<int_steps::Relation::less_equal>(r, a, b);
}
inline void Comp_not_equal_INT(BOOLEAN* r, const INT* a, const INT* b) {
  int_steps::Compare<int_steps::Relation::not_equal>(r, a, b);
}

// BIGINT
inline void Comp_equal_BIGINT(BOOLEAN* r, const BIGINT* a, const BIGINT* b) {
  int_steps::Compare<int_steps::Relation::equal>(r, a, b);
}
inline void Comp_greater_BIGINT(BOOLEAN* r, const BIGINT* a, const BIGINT* b) {
  int_steps::Compare<int_steps::Relation::greater>(r, a, b);
}
inline void Comp_less_BIGINT(BOOLEAN* r, const BIGINT* a, const BIGINT* b) {
  int_steps::Compare<int_steps::Relation::less>(r, a, b);
}
inline void Comp_greater_equal_BIGINT(BOOLEAN* r, const BIGINT* a, const BIGINT* b) {
  int_steps::Compare<int_steps::Relation::greater_equal>(r, a, b);
}
inline void Comp_less_equal_BIGINT(BOOLEAN* r, const BIGINT* a, const BIGINT* b) {
  int_steps::Compare<int_steps::Relation::less_equal>(r, a, b);
}
inline void Comp_not_equal_BIGINT(BOOLEAN* r, const BIGINT* a, const BIGINT* b) {
  int_steps::Compare<int_steps::Relation::not_equal>(r, a, b);
}

// FLOAT
void Comp_equal_FLOAT(BOOLEAN* r, const FLOAT* a, const FLOAT* b);
void Comp_greater_FLOAT(BOOLEAN* r, const FLOAT* a, const FLOAT* b);
void Comp_less_FLOAT(BOOLEAN* r, const FLOAT* a, const FLOAT* b);
void Comp_greater_equal_FLOAT(BOOLEAN* r, const FLOAT* a, const FLOAT* b);
void Comp_less_equal_FLOAT(BOOLEAN* r, const FLOAT* a, const FLOAT* b);
void Comp_not_equal_FLOAT(BOOLEAN* r, const FLOAT* a, const FLOAT* b);

// NUMERIC, and MONEY through the same members
void Comp_equal_NUMERIC(BOOLEAN* r, const NUMERIC* a, const NUMERIC* b);
void Comp_greater_NUMERIC(BOOLEAN* r, const NUMERIC* a, const NUMERIC* b);
void Comp_less_NUMERIC(BOOLEAN* r, const NUMERIC* a, const NUMERIC* b);
void Comp_greater_equal_NUMERIC(BOOLEAN* r, const NUMERIC* a, const NUMERIC* b);
void Comp_less_equal_NUMERIC(BOOLEAN* r, const NUMERIC* a, const NUMERIC* b);
void Comp_not_equal_NUMERIC(BOOLEAN* r, const NUMERIC* a, const NUMERIC* b);
void Comp_equal_NUMERIC(BOOLEAN* r, const MONEY* a, const MONEY* b);
void Comp_greater_NUMERIC(BOOLEAN* r, const MONEY* a, const MONEY* b);
void Comp_less_NUMERIC(BOOLEAN* r, const MONEY* a, const MONEY* b);
void Comp_greater_equal_NUMERIC(BOOLEAN* r, const MONEY* a, const MONEY* b);
void Comp_less_equal_NUMERIC(BOOLEAN* r, const MONEY* a, const MONEY* b);
void Comp_not_equal_NUMERIC(BOOLEAN* r, const MONEY* a, const MONEY* b);

// DATETIME, and DATE and TIME through the same members
void Comp_equal_DATETIME(BOOLEAN* r, const DATETIME* a, const DATETIME* b);
void Comp_greater_DATETIME(BOOLEAN* r, const DATETIME* a, const DATETIME* b);
void Comp_less_DATETIME(BOOLEAN* r, const DATETIME* a, const DATETIME* b);
void Comp_greater_equal_DATETIME(BOOLEAN* r, const DATETIME* a, const DATETIME* b);
void Comp_less_equal_DATETIME(BOOLEAN* r, const DATETIME* a, const DATETIME* b);
void Comp_not_equal_DATETIME(BOOLEAN* r, const DATETIME* a, const DATETIME* b);
void Comp_equal_DATETIME(BOOLEAN* r, const DATE* a, const DATE* b);
void Comp_greater_DATETIME(BOOLEAN* r, const DATE* a, const DATE* b);
void Comp_less_DATETIME(BOOLEAN* r, const DATE* a, const DATE* b);
void Comp_greater_equal_DATETIME(BOOLEAN* r, const DATE* a, const DATE* b);
void Comp_less_equal_DATETIME(BOOLEAN* r, const DATE* a, const DATE* b);
void Comp_not_equal_DATETIME(BOOLEAN* r, const DATE* a, const DATE* b);
void Comp_equal_DATETIME(BOOLEAN* r, const TIME* a, const TIME* b);
void Comp_greater_DATETIME(BOOLEAN* r, const TIME* a, const TIME* b);
void Comp_less_DATETIME(BOOLEAN* r, const TIME* a, const TIME* b);
void Comp_greater_equal_DATETIME(BOOLEAN* r, const TIME* a, const TIME* b);
void Comp_less_equal_DATETIME(BOOLEAN* r, const TIME* a, const TIME* b);
void Comp_not_equal_DATETIME(BOOLEAN* r, const TIME* a, const TIME* b);

// VARBINARY
void Comp_equal_VARBINARY(BOOLEAN* r, const VARBINARY* a, const VARBINARY* b);
void Comp_greater_VARBINARY(BOOLEAN* r, const VARBINARY* a, const VARBINARY* b);
void Comp_less_VARBINARY(BOOLEAN* r, const VARBINARY* a, const VARBINARY* b);
void Comp_greater_equal_VARBINARY(BOOLEAN* r, const VARBINARY* a, const VARBINARY* b);
void Comp_less_equal_VARBINARY(BOOLEAN* r, const VARBINARY* a, const VARBINARY* b);
void Comp_not_equal_VARBINARY(BOOLEAN* r, const VARBINARY* a, const VARBINARY* b);

// VARCHAR and CHAR.  The collator slot is the one operand that changes: it
// caches its collator, or keeps the resolution error.
void Comp_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c);
void Comp_greater_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c);
void Comp_less_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c);
void Comp_greater_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c);
void Comp_less_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c);
void Comp_not_equal_VARCHAR(BOOLEAN* r, const VARCHAR* a, const VARCHAR* b, SYSCOLLATOR* c);

// text LIKE pattern: the compiled pattern matched under the collator, the
// text's trailing blanks ignored; a pattern that failed to compile matches
// nothing.  NOT LIKE inverts a TRUE or FALSE outcome and leaves NULL and
// errors as they are.
void Comp_like_VARCHAR(BOOLEAN* r, const VARCHAR* text, const REGEXPLIKE* pattern, SYSCOLLATOR* c);
void Comp_not_like_VARCHAR(BOOLEAN* r, const VARCHAR* text, const REGEXPLIKE* pattern, SYSCOLLATOR* c);

// Three-way orders (-1, 0, 1) of the value fields.

inline int Three_way_integer(int64_t a, int64_t b) { return (a > b) - (a < b); }

// IEEE order (so -0 equals +0), with NaN equal to NaN and below every
// number, minus infinity included.
inline int Three_way_float(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) [[unlikely]]
    return static_cast<int>(b_nan) - static_cast<int>(a_nan);
  return (a > b) - (a < b);
}

// Unsigned bytes; a proper prefix sorts first, so trailing zero bytes count.
inline int Three_way_bytes(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return (a.size() > b.size()) - (a.size() < b.size());
}

// Chronological: seconds since 0001-01-01, then nanoseconds.
inline int Three_way_time(const mdat::MyDatetime& a, const mdat::MyDatetime& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  return (a.nanoseconds > b.nanoseconds) - (a.nanoseconds < b.nanoseconds);
}

}  // namespace data

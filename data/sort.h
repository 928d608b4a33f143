// Sort comparison: the total order of key values behind every B-tree
// (native keys of tables, index keys, the work tables of GROUP BY and
// ORDER BY).
//
// Unlike the SQL comparisons of data/compare.h the order is total:
//  1. NULL sorts before every value and together with NULL.
//  2. A FLOAT NaN sorts after NULL, before every number (minus infinity
//     included), and together with NaN; -0 and +0 sort together.
//  3. Values of a type sort as the SQL comparisons order them, so a pair
//     sorts together exactly when `=` holds for it: decimals numerically
//     whatever their scale (1.5 with 1.50), time points chronologically,
//     byte strings by unsigned bytes with a proper prefix first, texts by the
//     key column's collator with trailing blanks (0x20) dropped.
//
// Every member returns -1 (the first value sorts before the second), 0 or
// 1, allocates nothing and keeps no state.  A slot carrying an error never
// reaches it (the storage engine refuses such values first), and a text
// comparison needs a collator slot that is already resolved
// (New_literal_SYSCOLLATOR_NO_LAZY); either fault stops the process
// ("assertion failed").
//
// Which pairs of datatypes are compared, and by which member:
//   the same BIT, TINYINT, SMALLINT, INT, BIGINT, FLOAT, VARBINARY or
//     VARCHAR type            -> the member named after the type
//   MONEY and/or NUMERIC      -> Comp_for_sort_NUMERIC
//   DATE/DATE, TIME/TIME, DATETIME/DATETIME, DATE with DATETIME
//                             -> Comp_for_sort_DATETIME
//   two different types among TINYINT, SMALLINT, INT, BIGINT
//                             -> Comp_for_sort_xxxINT_yyyINT
// No other pair is ever compared: BIT only with BIT, TIME only with TIME.
#pragma once

#include "data/slots.h"

namespace data {

using Compsort_t = int;

Compsort_t Comp_for_sort_BIT(const BIT* a, const BIT* b);
Compsort_t Comp_for_sort_TINYINT(const TINYINT* a, const TINYINT* b);
Compsort_t Comp_for_sort_SMALLINT(const SMALLINT* a, const SMALLINT* b);
Compsort_t Comp_for_sort_INT(const INT* a, const INT* b);
Compsort_t Comp_for_sort_BIGINT(const BIGINT* a, const BIGINT* b);
// Integer slots of different types: heads and values read directly (no
// virtual call).  A B-tree gets a member for its exact pair of types from
// Comp_for_sort_member instead.
Compsort_t Comp_for_sort_xxxINT_yyyINT(const quarn::AnyINT* a, const quarn::AnyINT* b);

Compsort_t Comp_for_sort_NUMERIC(const NUMERIC* a, const NUMERIC* b);
Compsort_t Comp_for_sort_NUMERIC(const MONEY* a, const MONEY* b);
Compsort_t Comp_for_sort_NUMERIC(const MONEY* a, const NUMERIC* b);
Compsort_t Comp_for_sort_NUMERIC(const NUMERIC* a, const MONEY* b);

Compsort_t Comp_for_sort_FLOAT(const FLOAT* a, const FLOAT* b);

Compsort_t Comp_for_sort_DATETIME(const DATETIME* a, const DATETIME* b);
Compsort_t Comp_for_sort_DATETIME(const DATE* a, const DATE* b);
Compsort_t Comp_for_sort_DATETIME(const TIME* a, const TIME* b);
Compsort_t Comp_for_sort_DATETIME(const DATE* a, const DATETIME* b);
Compsort_t Comp_for_sort_DATETIME(const DATETIME* a, const DATE* b);

Compsort_t Comp_for_sort_VARBINARY(const VARBINARY* a, const VARBINARY* b);
Compsort_t Comp_for_sort_VARCHAR(const VARCHAR* a, const VARCHAR* b, const SYSCOLLATOR* c);

// The member for a pair of datatypes, behind one signature, so that a
// B-tree picks it once per key column instead of once per comparison.  The
// collator is read by text members only (others take nullptr).  Returns
// nullptr for a pair that is never compared.  The returned function trusts
// its operands to be of the datatypes it was chosen for.
using Comp_for_sort_fn = Compsort_t (*)(const quarn::IDataslot& a, const quarn::IDataslot& b,
                                        const SYSCOLLATOR* c);
Comp_for_sort_fn Comp_for_sort_member(Datatype_t a, Datatype_t b);

// The same choice made from the slots themselves, for one comparison; a
// pair that is never compared stops the process ("unexpected datatype").
Compsort_t Comp_for_sort_XXX(const quarn::IDataslot& a, const quarn::IDataslot& b, const SYSCOLLATOR* c);

}  // namespace data

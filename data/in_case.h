// IN and NOT IN lists, and CASE.
//
// Every operand arrives computed (the code generator emits the tested
// value, the list elements, the conditions and the values before these
// instructions); the members only inspect the finished slots and stop as
// soon as the outcome is known.
//
// IN (x IN (e1, e2, ...)):
//  1. An error or NULL in x alone settles the result (the list and the
//     collator are not looked at, so NULL IN (...) is NULL even under a
//     rejected collation).
//  2. The elements are compared with x in written order by the type's
//     equality (data/compare.h), into the result slot.  The first TRUE
//     settles the result as TRUE, whatever errors or NULLs came before.
//  3. Otherwise the result carries the first error met, else is NULL when a
//     NULL was met, else FALSE.  An empty list gives FALSE.
// NOT IN is IN with a TRUE or FALSE outcome inverted; NULL and errors stay.
//
// CASE (a list of condition / value pairs, ELSE last with a TRUE literal as
// its condition):
//  1. A condition carrying an error before any TRUE one puts that error into
//     the result and changes nothing else there.
//  2. The first TRUE condition chooses its value: the result takes the
//     value's error, NULL flag and value (NUMERIC rescaled to the result's
//     precision and scale; texts and byte strings copied into the result's
//     own buffer, neither padded nor cut).
//  3. No TRUE condition gives NULL.
//
// None of them allocates, except that a text or byte-string CASE result
// grows its buffer for a longer value and a text comparison builds its
// collator once.
#pragma once

#include <span>

#include "data/slots.h"

namespace data {

// One WHEN ... THEN pair.  Val must be a slot of the CASE result's type; a
// value of another type is a fault of the caller and stops the process
// ("unexpected datatype").
struct Case_element_t {
  const BOOLEAN* Cond;
  const quarn::IDataslot* Val;
};

void In_list_BIT(BOOLEAN* r, const BIT* v, std::span<const BIT* const> list);
void In_list_TINYINT(BOOLEAN* r, const TINYINT* v, std::span<const TINYINT* const> list);
void In_list_SMALLINT(BOOLEAN* r, const SMALLINT* v, std::span<const SMALLINT* const> list);
void In_list_INT(BOOLEAN* r, const INT* v, std::span<const INT* const> list);
void In_list_BIGINT(BOOLEAN* r, const BIGINT* v, std::span<const BIGINT* const> list);
void In_list_FLOAT(BOOLEAN* r, const FLOAT* v, std::span<const FLOAT* const> list);
void In_list_MONEY(BOOLEAN* r, const MONEY* v, std::span<const MONEY* const> list);
void In_list_NUMERIC(BOOLEAN* r, const NUMERIC* v, std::span<const NUMERIC* const> list);
void In_list_DATE(BOOLEAN* r, const DATE* v, std::span<const DATE* const> list);
void In_list_TIME(BOOLEAN* r, const TIME* v, std::span<const TIME* const> list);
void In_list_DATETIME(BOOLEAN* r, const DATETIME* v, std::span<const DATETIME* const> list);
void In_list_VARBINARY(BOOLEAN* r, const VARBINARY* v, std::span<const VARBINARY* const> list);
void In_list_VARCHAR(BOOLEAN* r, const VARCHAR* v, std::span<const VARCHAR* const> list, SYSCOLLATOR* c);

void Not_in_list_BIT(BOOLEAN* r, const BIT* v, std::span<const BIT* const> list);
void Not_in_list_TINYINT(BOOLEAN* r, const TINYINT* v, std::span<const TINYINT* const> list);
void Not_in_list_SMALLINT(BOOLEAN* r, const SMALLINT* v, std::span<const SMALLINT* const> list);
void Not_in_list_INT(BOOLEAN* r, const INT* v, std::span<const INT* const> list);
void Not_in_list_BIGINT(BOOLEAN* r, const BIGINT* v, std::span<const BIGINT* const> list);
void Not_in_list_FLOAT(BOOLEAN* r, const FLOAT* v, std::span<const FLOAT* const> list);
void Not_in_list_MONEY(BOOLEAN* r, const MONEY* v, std::span<const MONEY* const> list);
void Not_in_list_NUMERIC(BOOLEAN* r, const NUMERIC* v, std::span<const NUMERIC* const> list);
void Not_in_list_DATE(BOOLEAN* r, const DATE* v, std::span<const DATE* const> list);
void Not_in_list_TIME(BOOLEAN* r, const TIME* v, std::span<const TIME* const> list);
void Not_in_list_DATETIME(BOOLEAN* r, const DATETIME* v, std::span<const DATETIME* const> list);
void Not_in_list_VARBINARY(BOOLEAN* r, const VARBINARY* v, std::span<const VARBINARY* const> list);
void Not_in_list_VARCHAR(BOOLEAN* r, const VARCHAR* v, std::span<const VARCHAR* const> list, SYSCOLLATOR* c);

void Case_BIT(BIT* r, std::span<const Case_element_t> elements);
void Case_TINYINT(TINYINT* r, std::span<const Case_element_t> elements);
void Case_SMALLINT(SMALLINT* r, std::span<const Case_element_t> elements);
void Case_INT(INT* r, std::span<const Case_element_t> elements);
void Case_BIGINT(BIGINT* r, std::span<const Case_element_t> elements);
void Case_FLOAT(FLOAT* r, std::span<const Case_element_t> elements);
// The decimal as it is: MONEY values are always (19, 4) already.
void Case_MONEY(MONEY* r, std::span<const Case_element_t> elements);
// The decimal rounded half away from zero to the result's scale; a value
// too wide for the result's precision gives message 1072 and leaves the
// result's previous decimal in place.
void Case_NUMERIC(NUMERIC* r, std::span<const Case_element_t> elements);
void Case_DATE(DATE* r, std::span<const Case_element_t> elements);
void Case_TIME(TIME* r, std::span<const Case_element_t> elements);
void Case_DATETIME(DATETIME* r, std::span<const Case_element_t> elements);
void Case_VARBINARY(VARBINARY* r, std::span<const Case_element_t> elements);
void Case_VARCHAR(VARCHAR* r, std::span<const Case_element_t> elements);

}  // namespace data

// The generic built-ins CHOOSE, COALESCE, ISNULL, IIF and TYPEOF: they
// pass one of their operands through, and so exist for almost every
// datatype.
//
// Shape shared by every built-in of the package (Sysfunc_<name>_<TYPE>):
// result slot first, then the operand slots, nothing returned.  A built-in
// writes only the result's error, NULL flag and value; it never changes an
// operand nor the result's datatype, precision, scale or fixed-length flag,
// which the decorator set and which bind the member.  Text and byte results
// are written into the result's own buffer, which grows only for a longer
// value.
//
// How these five treat NULLs and errors (no propagation rule over all
// operands):
//  - CHOOSE(index, e1..ek): only the index propagates.  An index of 1..k
//    takes that element whole (its error, its NULL flag, its value); any
//    other index gives NULL.  Errors of the elements not chosen are ignored.
//  - COALESCE(e1..ek): the first element that carries an error or is not
//    NULL decides; every element NULL gives NULL.  So an error after the
//    first value is ignored.
//  - ISNULL(check, replacement): check whole when it carries an error or
//    holds a value, else replacement whole.
//  - IIF(cond, then, else): the condition's error, else then whole when the
//    condition is true, else (false or NULL) else whole.
//  - TYPEOF(v): the text of v's type; v's state is never looked at, so it is
//    never NULL and never fails.
//
// Taking a value "whole" copies the error reference, the NULL flag and,
// when the source holds one, the value: integers, floats, MONEY and dates
// unchanged; NUMERIC fitted to the result's precision and scale (1072 when
// it does not fit); texts and byte strings byte for byte, neither cut nor
// padded (the decorator sizes the result so every argument fits).
//
// ISNULL, IIF and TYPEOF of the types not listed here are done by the
// virtual machine itself by the same rules; Typeof_text gives it the text.
// An operand of another type than the member expects is the caller's fault
// and is not tested again here.
#pragma once

#include <span>
#include <string>

#include "data/slots.h"

namespace data {

// CHOOSE: the index is 1-based; list holds at least one slot.
void Sysfunc_choose_BIT(BIT* r, const INT* index, std::span<const BIT* const> list);
void Sysfunc_choose_TINYINT(TINYINT* r, const INT* index, std::span<const TINYINT* const> list);
void Sysfunc_choose_SMALLINT(SMALLINT* r, const INT* index, std::span<const SMALLINT* const> list);
void Sysfunc_choose_INT(INT* r, const INT* index, std::span<const INT* const> list);
void Sysfunc_choose_BIGINT(BIGINT* r, const INT* index, std::span<const BIGINT* const> list);
void Sysfunc_choose_MONEY(MONEY* r, const INT* index, std::span<const MONEY* const> list);
void Sysfunc_choose_NUMERIC(NUMERIC* r, const INT* index, std::span<const NUMERIC* const> list);
void Sysfunc_choose_FLOAT(FLOAT* r, const INT* index, std::span<const FLOAT* const> list);
void Sysfunc_choose_DATE(DATE* r, const INT* index, std::span<const DATE* const> list);
void Sysfunc_choose_TIME(TIME* r, const INT* index, std::span<const TIME* const> list);
void Sysfunc_choose_DATETIME(DATETIME* r, const INT* index, std::span<const DATETIME* const> list);
void Sysfunc_choose_VARCHAR(VARCHAR* r, const INT* index, std::span<const VARCHAR* const> list);
void Sysfunc_choose_VARBINARY(VARBINARY* r, const INT* index, std::span<const VARBINARY* const> list);

// COALESCE: list holds at least one slot (an empty one gives NULL).
void Sysfunc_coalesce_BIT(BIT* r, std::span<const BIT* const> list);
void Sysfunc_coalesce_TINYINT(TINYINT* r, std::span<const TINYINT* const> list);
void Sysfunc_coalesce_SMALLINT(SMALLINT* r, std::span<const SMALLINT* const> list);
void Sysfunc_coalesce_INT(INT* r, std::span<const INT* const> list);
void Sysfunc_coalesce_BIGINT(BIGINT* r, std::span<const BIGINT* const> list);
void Sysfunc_coalesce_MONEY(MONEY* r, std::span<const MONEY* const> list);
void Sysfunc_coalesce_NUMERIC(NUMERIC* r, std::span<const NUMERIC* const> list);
void Sysfunc_coalesce_FLOAT(FLOAT* r, std::span<const FLOAT* const> list);
void Sysfunc_coalesce_DATE(DATE* r, std::span<const DATE* const> list);
void Sysfunc_coalesce_TIME(TIME* r, std::span<const TIME* const> list);
void Sysfunc_coalesce_DATETIME(DATETIME* r, std::span<const DATETIME* const> list);
void Sysfunc_coalesce_VARCHAR(VARCHAR* r, std::span<const VARCHAR* const> list);
void Sysfunc_coalesce_VARBINARY(VARBINARY* r, std::span<const VARBINARY* const> list);

// ISNULL
void Sysfunc_isnull_NUMERIC(NUMERIC* r, const NUMERIC* check, const NUMERIC* replacement);
void Sysfunc_isnull_VARCHAR(VARCHAR* r, const VARCHAR* check, const VARCHAR* replacement);
void Sysfunc_isnull_VARBINARY(VARBINARY* r, const VARBINARY* check, const VARBINARY* replacement);

// IIF
void Sysfunc_iif_NUMERIC(NUMERIC* r, const BOOLEAN* cond, const NUMERIC* then, const NUMERIC* otherwise);
void Sysfunc_iif_VARCHAR(VARCHAR* r, const BOOLEAN* cond, const VARCHAR* then, const VARCHAR* otherwise);
void Sysfunc_iif_VARBINARY(VARBINARY* r, const BOOLEAN* cond, const VARBINARY* then,
                           const VARBINARY* otherwise);

// TYPEOF: "NUMERIC(p, s)", "VARCHAR(n)" or "CHAR(n)", "VARBINARY(n)".
void Sysfunc_typeof_NUMERIC(VARCHAR* r, const NUMERIC* v);
void Sysfunc_typeof_VARCHAR(VARCHAR* r, const VARCHAR* v);
void Sysfunc_typeof_VARBINARY(VARCHAR* r, const VARBINARY* v);

// The TYPEOF text of any slot type TYPEOF accepts ("VOID", "BOOLEAN", "BIT",
// ..., "MONEY", "NUMERIC(10, 2)", "CHAR(5)"), replacing buf's bytes.  The
// context types (collation, language, pattern) have none: a fatal internal
// error ("unexpected datatype").
void Typeof_text(std::string& buf, const quarn::IDataslot& v);

}  // namespace data

// Services on slots whose datatype the caller knows only at run time: the
// integer accessors, reading a text, converting a text into a slot of any
// type (BULK INSERT fields), the export text of a value (BULK EXPORT
// fields) and the work-table row of a UNION's ORDER BY.
//
// Each dispatches on the slot's datatype and hands the work to the per-type
// operations; none raises an SQL error of its own.  A datatype a service
// does not handle, or a slot in a state it asserts against (an error, a
// NULL), is the caller's fault and panics ("impossible", "assertion
// failed"): callers pass only the handled types and test the state first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/slots.h"
#include "quarn/dataslot.h"

namespace lang {
struct Langinfo;
}

namespace data {

// --- Integer accessors (TINYINT, SMALLINT, INT, BIGINT; not BIT) -----------

// The value of a literal integer slot, and true; (0, false) unless the slot
// is KIND_RO_LEAF, carries no error, is not NULL and has an integer type
// (tested in that order).
std::pair<int64_t, bool> Get_value_from_literal_xxxINT(const quarn::IDataslot& s);

// The value of an integer slot that holds one (asserted).
int64_t Get_value_from_xxxINT(const quarn::IDataslot& s);

// Stores v into an integer slot, range-checked for the narrow types (1043,
// 1047, 1052 stored in the slot); returns the slot's error after the store.
quarn::Err Set_value_to_xxxINT(quarn::IDataslot& s, int64_t v);

// Stores v into an integer, MONEY, NUMERIC (at the slot's precision and
// scale) or FLOAT slot; returns the slot's error after the store.
quarn::Err Set_int32_value(quarn::IDataslot& s, int32_t v);

// --- Text ------------------------------------------------------------------

// A copy of the bytes of a VARCHAR slot that holds a value (asserted).
std::string Get_value_from_VARCHAR(const quarn::IDataslot& s);

// Converts the text into the target by the target's datatype, with the
// casts from text, and for the date types the CONVERT readers with the
// style and language.  A text target is fitted, not cast: a text longer
// than the column is 1016 unless only trailing blanks are over.  The target ends holding the value, NULL (a NULL
// text) or the conversion's error.
void Convert_VARCHAR_to_XXX(quarn::IDataslot* target, const VARCHAR* text, const INT* style,
                            const SYSLANGUAGE* lang);

// Appends the export text of a slot that carries no error (asserted); a
// NULL appends nothing, an empty text the single byte 0x00, so the two stay
// apart in the file.  Integers in decimal, BIT 0/1, FLOAT the shortest
// digits always in exponent form (1e+02), decimals their plain text with
// the scale's digits, dates by the given FORMAT pattern of their type and
// the culture, texts as they are, byte strings as 0x and hex digits.
std::string& Append_export(std::string& buf, const quarn::IDataslot& s, std::string_view date_pattern,
                           std::string_view time_pattern, std::string_view datetime_pattern,
                           const lang::Langinfo& culture);

// --- Rows ------------------------------------------------------------------

// A NULL BIGINT of kind k, then a NULL clone of kind k of each slot of row,
// in order; the new slots go into store.
quarn::Row Clone_row_for_orderby(Slot_store& store, Kind_t k, const quarn::Row& row);

}  // namespace data

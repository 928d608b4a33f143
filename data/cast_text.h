// Casts whose source or target is a text (VARCHAR or CHAR) or a binary
// value (VARBINARY), and the cast of a language name into a SYSLANGUAGE
// slot.
//
// Contract of every cast:
//  1. The propagation rule runs first over the one operand; an operand
//     error or NULL settles the result.
//  2. Otherwise the result (already shaped by the decorator: datatype,
//     precision, scale, fixed-length flag) receives the value or an error
//     of category 11, severity 100 (1011 from text to binary: category 12).
//  3. Text and byte results are written into the result's own buffer.
//
// Text forms of numbers (what CAST to VARCHAR gives):
//   BIT '0'/'1'; integers plain base-10 with a leading '-' only; NUMERIC its
//   digits with exactly scale fraction digits ('3.50', '-0.50', '12');
//   MONEY rounded half-up to two decimals ('2.01'); FLOAT six significant
//   digits, ties to even, as C's "%g" ('1.23457e+06', '0.3', '1e-05').
//   A number text longer than the target's precision is refused, never
//   cut; a CHAR target is padded with blanks.
//
// Texts accepted (white space = Unicode White_Space; an empty or blank text
// casts to zero, never to NULL):
//   BIT      trailing white space dropped; '' -> 0; 'true'/'false' in any
//            case; else ASCII digits only, 1 when any digit is not 0.
//   integers trimmed; optional sign and ASCII digits, nothing else.
//   NUMERIC  trimmed; the decimal library's numeric-string syntax.
//   FLOAT    trimmed; sign, digits with one optional point, optional
//            exponent; 'inf', 'infinity' (signed or not) and 'nan' are
//            read and then refused as infinite / not a number.
//   VARCHAR  cut after the target's length in characters (CAST and CONVERT
//            are the user's own request to cut); a CHAR target is padded.
//            Never an error.  BULK INSERT, which fills columns, fits its
//            fields instead (Convert_VARCHAR_to_XXX): only trailing blanks
//            may go, another character that does not fit is refused (1016).
//
// Binary values read as unsigned big-endian numbers of at most 8 bytes and
// keep the low bits of the target's width as a two's-complement value.
#pragma once

#include <cstdint>
#include <string_view>

#include "data/slots.h"

namespace data {

// Numbers to text.
void Cast_BIT_to_VARCHAR(VARCHAR* r, const BIT* a);
void Cast_TINYINT_to_VARCHAR(VARCHAR* r, const TINYINT* a);
void Cast_SMALLINT_to_VARCHAR(VARCHAR* r, const SMALLINT* a);
void Cast_INT_to_VARCHAR(VARCHAR* r, const INT* a);
void Cast_BIGINT_to_VARCHAR(VARCHAR* r, const BIGINT* a);
void Cast_MONEY_to_VARCHAR(VARCHAR* r, const MONEY* a);
void Cast_NUMERIC_to_VARCHAR(VARCHAR* r, const NUMERIC* a);
void Cast_FLOAT_to_VARCHAR(VARCHAR* r, const FLOAT* a);

// Text to the other types.
void Cast_VARCHAR_to_SYSLANGUAGE(SYSLANGUAGE* r, const VARCHAR* a);
void Cast_VARCHAR_to_VARCHAR(VARCHAR* r, const VARCHAR* a);
void Cast_VARCHAR_to_BIT(BIT* r, const VARCHAR* a);
void Cast_VARCHAR_to_TINYINT(TINYINT* r, const VARCHAR* a);
void Cast_VARCHAR_to_SMALLINT(SMALLINT* r, const VARCHAR* a);
void Cast_VARCHAR_to_INT(INT* r, const VARCHAR* a);
void Cast_VARCHAR_to_BIGINT(BIGINT* r, const VARCHAR* a);
// One member for both decimal targets, read at the result's precision and
// scale (MONEY is always 19, 4).
void Cast_VARCHAR_to_NUMERIC(NUMERIC* r, const VARCHAR* a);
void Cast_VARCHAR_to_NUMERIC(MONEY* r, const VARCHAR* a);
void Cast_VARCHAR_to_FLOAT(FLOAT* r, const VARCHAR* a);
// BULK INSERT fields for a VARBINARY column: "0x" and hexadecimal digits.
void Cast_VARCHAR_to_VARBINARY_intern(VARBINARY* r, const VARCHAR* a);

// Binary to the other types.
void Cast_VARBINARY_to_VARBINARY(VARBINARY* r, const VARBINARY* a);
void Cast_VARBINARY_to_BIT(BIT* r, const VARBINARY* a);
void Cast_VARBINARY_to_TINYINT(TINYINT* r, const VARBINARY* a);
void Cast_VARBINARY_to_SMALLINT(SMALLINT* r, const VARBINARY* a);
void Cast_VARBINARY_to_INT(INT* r, const VARBINARY* a);
void Cast_VARBINARY_to_BIGINT(BIGINT* r, const VARBINARY* a);

// Shared with the built-ins that read numbers from text (ISNUMERIC).

// s without its leading and trailing Unicode white space.
std::string_view Trim_white_space(std::string_view s);
// s without its trailing Unicode white space.
std::string_view Trim_trailing_white_space(std::string_view s);

enum class Float_text_t { OK, BAD_STRING, INFINITE, NOT_A_NUMBER };
// Reads a trimmed, non-empty text by the FLOAT grammar above, rounded to
// nearest (ties to even); a number below the smallest subnormal reads as a
// zero of its sign, one above the largest double is BAD_STRING.  v is set
// only for OK.
Float_text_t Parse_float_text(std::string_view s, double& v);

}  // namespace data

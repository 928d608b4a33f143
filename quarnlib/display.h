// Console display of received values: the width of a column and the text
// of one value in exactly that width.
//
// Both follow one table of rules per datatype, so a header printed at
// stringval_col_width lines up with the cells of stringval_formatted.
// Widths count characters (code points), never bytes.  Settings:
//   width_limit        bounds VARCHAR columns (raised to 1 when below) and
//                      VARBINARY columns (raised to 4 when below);
//   fractional_second  digits of TIME and DATETIME fractions, 0 to 9 (a
//                      negative setting is taken as 0, one above 9 as 9);
//   null_string        the text of a NULL, cut to the column's width.
// The declared precision, never the longest value received, fixes a width.
// A text wider than its column (only a MONEY or NUMERIC text longer than its
// precision allows) is printed whole.  Both are pure functions.
#pragma once

#include <string>
#include <string_view>

#include "quarnlib/field.h"

namespace quarnlib {

// The column width of value's datatype and precision.  A missing value or
// one of no known type is the fault "unknown datatype".
int stringval_col_width(const IField* value, int width_limit, int fractional_second);

// The display text of value, exactly as wide as its column (wider only for
// an overlong MONEY or NUMERIC text).
std::string stringval_formatted(const IField* value, std::string_view null_string,
                                int width_limit, int fractional_second);

}  // namespace quarnlib

// Small text builders shared by the date and the number formatter.
//
// Both append to a byte buffer owned by the caller and return it, so that a
// result slot's buffer is reused from row to row.  Numbers are composed in a
// fixed 20-byte scratch area: nothing here allocates beyond the growth of
// the destination.
#pragma once

#include <cstdint>
#include <string>

namespace format {

// The largest width append_int64 pads to (the width of INT64_MIN).
inline constexpr int64_t APPEND_INT64_MAX_WIDTH = 20;

// Appends the decimal digits of value, padded on the left with '0' up to
// width characters (width capped at 20, a negative width counts as 0).  A
// negative value gets '-' as its leftmost character and the sign counts in
// the width (-5 at width 3 is "-05").  Digits are never cut: a value wider
// than width prints in full.  The value 0 at width 0 appends nothing.
std::string& append_int64(std::string& dst, int64_t value, int64_t width);

// Appends one code point in UTF-8 (one byte below 128, else 2 to 4 bytes);
// a value that is no Unicode scalar value is written as U+FFFD.
std::string& append_rune(std::string& dst, char32_t cp);

}  // namespace format

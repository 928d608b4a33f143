// The token readers and the style table behind mdat::Parse.
//
// Exposed for the package's own tests; other packages call Parse.  Each
// reader takes the text still to be read and returns what remains after
// its token, without copying: the views point into the caller's bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/perr.h"

namespace mdat {

// The text without its leading blanks (0x20 only).
std::string_view skip_blanks(std::string_view text);

// After leading blanks, at most max_digits digits as a decimal number.
// value is -1 when not one digit was found.  A max_digits above 18 is a
// bug of the caller and panics (19 digits could overflow).
struct Unsigned_token {
  std::string_view rest;
  int64_t value = -1;
  int digits = 0;
};
Unsigned_token read_unsigned_int64(std::string_view text, int max_digits);

// After leading blanks, one of the separators '-', '.', '/', ':'.  sep is
// the byte read, or -1 when the text is empty or holds something else
// there (then rest starts at that byte: only the blanks were consumed).
struct Separator_token {
  std::string_view rest;
  int sep = -1;
};
Separator_token read_separator(std::string_view text);

// The date-part order ("MDY", "YMD" or "DMY") of a CONVERT style, or
// Error_style_not_supported.  Style 0 means "no style" and never comes
// here: passing it panics.
std::pair<std::string_view, platform::Perr> DMY_from_style(int64_t style);

}  // namespace mdat

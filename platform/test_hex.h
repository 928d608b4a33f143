// Hex texts of byte strings for the tests that state bytes: "cd 01 00".
#pragma once

#include <string>
#include <string_view>

namespace quarn_test {

// Pairs of hex digits (upper or lower case), separated by `sep`.
inline std::string Hex(std::string_view bytes, bool upper = false, std::string_view sep = " ") {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += sep;
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The bytes of a hex text; anything that is not a hex digit is skipped, so
// "cd 01 00" and "CD0100" give the same bytes.
inline std::string Unhex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out += static_cast<char>(hi << 4 | v);
      hi = -1;
    }
  }
  return out;
}

}  // namespace quarn_test

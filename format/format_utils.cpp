// The shared text builders of the formatters.
#include "format/format_utils.h"

#include "quarn/utf8.h"

namespace format {

std::string& append_int64(std::string& dst, int64_t value, int64_t width) {
  if (width > APPEND_INT64_MAX_WIDTH) width = APPEND_INT64_MAX_WIDTH;
  if (width < 0) width = 0;
  // The magnitude in unsigned arithmetic, so that INT64_MIN needs no
  // negation of a signed value.
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);

  char scratch[APPEND_INT64_MAX_WIDTH];
  int64_t n = 0;  // digits in the scratch area, lowest first
  while (magnitude != 0) {
    scratch[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  if (negative) dst += '-';
  for (int64_t pad = width - n - (negative ? 1 : 0); pad > 0; pad--) dst += '0';
  while (n > 0) dst += scratch[--n];
  return dst;
}

std::string& append_rune(std::string& dst, char32_t cp) {
  if (cp < 0x80) {
    dst += static_cast<char>(cp);
  } else {
    quarn::Utf8_append(dst, cp);
  }
  return dst;
}

}  // namespace format

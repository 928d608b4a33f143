// Hexadecimal text and big-endian numbers from byte strings.
#include "mbin/mbin.h"

#include "quarn/init.h"

namespace mbin {

void Init_mbin() { quarn::Init_quarn(); }

// The code point is signed and wide, so negative and non-ASCII input simply falls through the
// three ranges to the error. Letters start at ten: 'C' - 'A' + 10 = 12.
std::pair<uint8_t, quarn::Err> Uc_hexa_digit_value(int32_t cp) {
  if (cp >= '0' && cp <= '9') return {static_cast<uint8_t>(cp - '0'), nullptr};
  if (cp >= 'A' && cp <= 'F') return {static_cast<uint8_t>(cp - 'A' + 10), nullptr};
  if (cp >= 'a' && cp <= 'f') return {static_cast<uint8_t>(cp - 'a' + 10), nullptr};
  return {0, quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_BAD_HEXA_DIGIT, quarn::ERROR_BATCH_ABORT, cp)};
}

// Prefix and length are checked before out is touched, so those two errors leave its old content.
// The text must not be a view into out, which is overwritten while the digits are still being
// read.
quarn::Err Hexa2bin(Mybin& out, std::string_view text) {
  if (text.size() < 2 || text[0] != '0' || text[1] != 'x') {
    return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_HEXASTRING_MUST_START_WITH_0x,
                            quarn::ERROR_BATCH_ABORT);
  }
  std::string_view digits = text.substr(2);
  if (digits.size() % 2 != 0) {
    return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_HEXASTRING_LENGTH_MUST_BE_EVEN,
                            quarn::ERROR_BATCH_ABORT);
  }
  const size_t n = digits.size() / 2;
  out.assign(n, '\0');
  for (size_t i = 0; i < n; i++) {
    // Single bytes, so a non-ASCII character is named by its first byte.
    auto [hi, err_hi] = Uc_hexa_digit_value(static_cast<unsigned char>(digits[2 * i]));
    if (err_hi) return err_hi;
    auto [lo, err_lo] = Uc_hexa_digit_value(static_cast<unsigned char>(digits[2 * i + 1]));
    if (err_lo) return err_lo;
    // For the digits "aF", hi is 10 and lo is 15, giving 0xA0 | 0x0F = 0xAF.
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return nullptr;
}

std::pair<uint64_t, quarn::Err> Bin2uint64(std::string_view bytes) {
  // The limit counts bytes, not magnitude: leading zero bytes count as well.
  if (bytes.size() > 8) {
    return {0, quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_HEXASTRING_LENGTH_EXCEEDS_UINT64_SIZE,
                                quarn::ERROR_BATCH_ABORT)};
  }
  uint64_t v = 0;
  // Bytes 01 00 take v from 0 to 1 to 256. The unsigned loop variable keeps bytes from 0x80 up
  // from being sign-extended into v.
  for (unsigned char b : bytes) v = (v << 8) | b;
  return {v, nullptr};
}

std::string& Append_hexastring(std::string& buf, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  buf.reserve(buf.size() + 2 * bytes.size());
  // Bytes must be unsigned here, since a negative char shifted right would index before the table.
  // 0xab gives digits[10] and digits[11], "ab".
  for (unsigned char b : bytes) {
    buf += digits[b >> 4];
    buf += digits[b & 0x0F];
  }
  return buf;
}

}  // namespace mbin

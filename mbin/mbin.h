// Byte-string routines behind the VARBINARY values.
//
// A byte string (Mybin) is any sequence of bytes.  This package reads the
// hexadecimal text form "0x..." into bytes, reads up to eight bytes as an
// unsigned big-endian number, and writes bytes as lower-case hexadecimal.
// Its failures are server errors of category ERROR_ARITH (messages 1389 to
// 1392); it keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/error.h"

namespace mbin {

using Mybin = std::string;

// Sets up the packages this one builds on.  Idempotent.
void Init_mbin();

// The value (0 to 15) of a hexadecimal digit '0'-'9', 'A'-'F', 'a'-'f';
// any other code point gives message 1389 naming it.  The lexer reads its
// hexadecimal literals with the same routine.
std::pair<uint8_t, quarn::Err> Uc_hexa_digit_value(int32_t cp);

// Fills out with the bytes of text, which must be "0x" (lower-case x)
// followed by an even number of hexadecimal digits, the high digit of each
// byte first.  "0x" alone gives no bytes.  On a bad digit, out keeps its
// full length, filled up to the digit.
quarn::Err Hexa2bin(Mybin& out, std::string_view text);

// The bytes as an unsigned big-endian number (no bytes: 0); more than eight
// bytes give message 1392.
std::pair<uint64_t, quarn::Err> Bin2uint64(std::string_view bytes);

// Appends two lower-case hexadecimal digits per byte, without prefix or
// separator; returns buf.
std::string& Append_hexastring(std::string& buf, std::string_view bytes);

}  // namespace mbin

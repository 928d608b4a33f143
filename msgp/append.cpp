// Append encoders of the wire subset; the contract is in append.h.
#include "msgp/append.h"

#include <bit>
#include <type_traits>
#include <variant>

namespace msgp {

namespace {

// Appends values in MessagePack form to the end of a caller's string. Each public function picks a
// prefix by the size of the value or length, and the Put helpers write it with the number in
// big-endian order. The functions return the same buffer, so calls can be chained. Headers write
// only a length or count, and the caller must then append exactly that much content.
// AppendSimpleType sends a variant to the matching function.
inline void Put8(std::string& b, uint8_t v) { b.push_back(static_cast<char>(v)); }

// Shifts give big-endian bytes on any host: 0x1234 becomes the prefix, 0x12, 0x34. One append of
// the whole array keeps prefix and number together.
inline void Put16(std::string& b, uint8_t prefix, uint16_t v) {
  const char bytes[3] = {static_cast<char>(prefix), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  b.append(bytes, sizeof bytes);
}

inline void Put32(std::string& b, uint8_t prefix, uint32_t v) {
  const char bytes[5] = {static_cast<char>(prefix), static_cast<char>(v >> 24),
                         static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  b.append(bytes, sizeof bytes);
}

inline void Put64(std::string& b, uint8_t prefix, uint64_t v) {
  char bytes[9];
  bytes[0] = static_cast<char>(prefix);
  // The shift runs from 56 down to 0, so the highest byte comes first.
  for (int i = 0; i < 8; i++) bytes[1 + i] = static_cast<char>(v >> (56 - 8 * i));
  b.append(bytes, sizeof bytes);
}

// The length of a text or byte string as the wire carries it.
inline uint32_t Wire_length(size_t n, const char* too_long) {
  // Checked before the cast, which would turn 4294967296 into 0 and make a reader take the content
  // for further values.
  if (n > UINT32_MAX) detail::Panic(too_long);
  return static_cast<uint32_t>(n);
}

}  // namespace

std::string& AppendNil(std::string& b) {
  Put8(b, 0xc0);
  return b;
}

std::string& AppendBool(std::string& b, bool v) {
  Put8(b, v ? 0xc3 : 0xc2);
  return b;
}

// Chooses the shortest unsigned form: 127 is the single byte 7f, 128 becomes cc 80 and 256 becomes
// cd 01 00.
std::string& AppendUint64(std::string& b, uint64_t v) {
  if (v <= 127) {
    Put8(b, static_cast<uint8_t>(v));
  } else if (v <= 255) {
    Put8(b, 0xcc);
    Put8(b, static_cast<uint8_t>(v));
  } else if (v <= 65535) {
    Put16(b, 0xcd, static_cast<uint16_t>(v));
  } else if (v <= 4294967295u) {
    Put32(b, 0xce, static_cast<uint32_t>(v));
  } else {
    Put64(b, 0xcf, v);
  }
  return b;
}

// Uses the signed prefixes only, so 128 becomes d1 00 80; as int 8 the byte 80 would read back as
// -128.
std::string& AppendInt64(std::string& b, int64_t v) {
  // Two's complement bit patterns: the conversions to unsigned are modular.
  if (v >= 0) {
    // int 8 is never used for a non-negative value: 128..255 need int 16.
    if (v <= 127) {
      Put8(b, static_cast<uint8_t>(v));
    } else if (v <= 32767) {
      Put16(b, 0xd1, static_cast<uint16_t>(v));
    } else if (v <= 2147483647) {
      Put32(b, 0xd2, static_cast<uint32_t>(v));
    } else {
      Put64(b, 0xd3, static_cast<uint64_t>(v));
    }
  } else if (v >= -32) {
    Put8(b, static_cast<uint8_t>(v));  // negative fixint 0xe0..0xff
  } else if (v >= -128) {
    // Starts at -33, encoded as d0 df; a bare df would be read as a prefix, not as a number.
    Put8(b, 0xd0);
    Put8(b, static_cast<uint8_t>(v));
  } else if (v >= -32768) {
    Put16(b, 0xd1, static_cast<uint16_t>(v));
  } else if (v >= -2147483648LL) {
    Put32(b, 0xd2, static_cast<uint32_t>(v));
  } else {
    Put64(b, 0xd3, static_cast<uint64_t>(v));
  }
  return b;
}

std::string& AppendFloat32(std::string& b, float v) {
  // Copies the bit pattern, so negative zero and NaN bits are kept.
  Put32(b, 0xca, std::bit_cast<uint32_t>(v));
  return b;
}

std::string& AppendFloat64(std::string& b, double v) {
  Put64(b, 0xcb, std::bit_cast<uint64_t>(v));
  return b;
}

std::string& AppendStringHeader(std::string& b, uint32_t n) {
  // The length shares the byte with the prefix and has five bits, hence the limit of 31.
  if (n <= 31) {
    Put8(b, static_cast<uint8_t>(0xa0 | n));
  } else if (n <= 255) {
    Put8(b, 0xd9);
    Put8(b, static_cast<uint8_t>(n));
  } else if (n <= 65535) {
    Put16(b, 0xda, static_cast<uint16_t>(n));
  } else {
    Put32(b, 0xdb, n);
  }
  return b;
}

std::string& AppendBytesHeader(std::string& b, uint32_t n) {
  // Byte strings have no one-byte header, so even an empty one takes c4 00.
  if (n <= 255) {
    Put8(b, 0xc4);
    Put8(b, static_cast<uint8_t>(n));
  } else if (n <= 65535) {
    Put16(b, 0xc5, static_cast<uint16_t>(n));
  } else {
    Put32(b, 0xc6, n);
  }
  return b;
}

std::string& AppendArrayHeader(std::string& b, uint32_t n) {
  if (n <= 15) {
    Put8(b, static_cast<uint8_t>(0x90 | n));
  } else if (n <= 65535) {
    Put16(b, 0xdc, static_cast<uint16_t>(n));
  } else {
    Put32(b, 0xdd, n);
  }
  return b;
}

// The count is in key-value pairs: after a header for 2, byte 82, four values must follow.
std::string& AppendMapHeader(std::string& b, uint32_t n) {
  if (n <= 15) {
    Put8(b, static_cast<uint8_t>(0x80 | n));
  } else if (n <= 65535) {
    Put16(b, 0xde, static_cast<uint16_t>(n));
  } else {
    Put32(b, 0xdf, n);
  }
  return b;
}

std::string& AppendString(std::string& b, std::string_view s) {
  // The length is checked before anything is written, so a panic leaves no partial header. The
  // view must not point into b, because writing the header may move the buffer.
  AppendStringHeader(b, Wire_length(s.size(), "msgp: string too long"));
  b.append(s);
  return b;
}

std::string& AppendStringFromBytes(std::string& b, std::string_view s) {
  // Gives the text form, not the binary form that AppendBytes writes.
  return AppendString(b, s);
}

std::string& AppendBytes(std::string& b, std::string_view s) {
  AppendBytesHeader(b, Wire_length(s.size(), "msgp: byte slice too long"));
  b.append(s);
  return b;
}

std::string& AppendSimpleType(std::string& b, const Simple_value& v) {
  // The kinds are closed at compile time; only a variant left empty by an
  // exception during assignment has none of them.
  if (v.valueless_by_exception()) detail::Panic("msgp: AppendIntf: type not supported");
  std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The order of the tests matters: bool counts as unsigned and the floating types as signed
        // in the type traits, so they must be caught before the integer branches.
        if constexpr (std::is_same_v<T, std::monostate>) {
          AppendNil(b);
        } else if constexpr (std::is_same_v<T, bool>) {
          AppendBool(b, x);
        } else if constexpr (std::is_same_v<T, float>) {
          AppendFloat32(b, x);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendFloat64(b, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendString(b, x);
        } else if constexpr (std::is_same_v<T, Bin>) {
          AppendBytes(b, x.bytes);
        } else if constexpr (std::is_signed_v<T>) {
          // Narrow integers widen without loss, and the encoding then depends on the value, not on
          // the stored type.
          AppendInt64(b, x);
        } else {
          // A new kind without its own branch stops the build here, unless it is an unsigned type.
          static_assert(std::is_unsigned_v<T>);
          AppendUint64(b, x);
        }
      },
      v);
  return b;
}

}  // namespace msgp

// Simple values: the scalar kinds that travel on the wire as one value.
//
// A simple value is absent (nil), a boolean, a signed or unsigned integer of
// 8, 16, 32 or 64 bits, a 32- or 64-bit float, a text or a byte string.  The
// set is closed at compile time, so a value of any other kind cannot reach
// the encoder.  Text and byte strings are both held as std::string; a byte
// string is wrapped in Bin so that the two stay apart (str versus bin on the
// wire).  The native signed and unsigned integers are 64 bits here, so they
// are int64_t and uint64_t.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace msgp {

// A byte string as a simple value (written as bin, not str).
struct Bin {
  std::string bytes;
  bool operator==(const Bin&) const = default;
};

// std::monostate is the absent value; it comes first so that a
// default-constructed Simple_value is absent.
using Simple_value =
    std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t,
                 uint32_t, uint64_t, float, double, std::string, Bin>;

}  // namespace msgp

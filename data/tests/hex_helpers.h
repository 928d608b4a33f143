// Hex texts of byte strings for the record and wire tests: "04 00 1A".
#pragma once

#include <string>
#include <string_view>

#include "platform/test_hex.h"

namespace data::hex_fixtures {

// Upper-case pairs separated by blanks.
inline std::string Hex(std::string_view bytes) { return quarn_test::Hex(bytes, true); }

using quarn_test::Unhex;

}  // namespace data::hex_fixtures

// Fatal misuse of the encoder.
//
// msgp sits below the root package, so it cannot use quarn::Panic; a caller
// that passes what the wire cannot carry (a text over 4 GiB, an odd key/value
// list) is a bug of the server, and the process stops the same way: the text
// and a stack trace on standard error, then abort.
#pragma once

#include <string_view>

namespace msgp::detail {

[[noreturn]] void Panic(std::string_view text);

}  // namespace msgp::detail

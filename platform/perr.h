// Plain error values of the low-level packages.
//
// The wire reader, the date-time parser, the LIKE compiler and the integer
// readers report failures as a text only, never as a server error record;
// their callers turn them into messages.  A null Perr means success.  The two
// end-of-stream errors are shared singletons so that callers can tell them
// apart by identity: a stream that ends cleanly before a value and one that
// ends inside a value are different failures.
#pragma once

#include <memory>
#include <string>

namespace platform {

struct Plain_error {
  std::string text;
};

using Perr = std::shared_ptr<const Plain_error>;

// A new plain error with the given text.
Perr Make_perr(std::string text);

// The stream ended before the first byte of a value ("EOF").
const Perr& Perr_EOF();
// The stream ended inside a value ("unexpected EOF").
const Perr& Perr_unexpected_EOF();
// Memory ran out ("out of memory"): made by the first call, so that a later
// one (when memory has run out) allocates nothing; the server's start-up
// makes the first.
const Perr& Perr_out_of_memory();

// The text of an error, "" for success.
inline const std::string& Perr_text(const Perr& e) {
  static const std::string empty;
  return e ? e->text : empty;
}

}  // namespace platform

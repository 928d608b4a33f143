/*
 * Wraps texts as immutable shared errors; the three fixed ones are built once, on first use.
 */
#include "platform/perr.h"

namespace platform {

Perr Make_perr(std::string text) {
  return std::make_shared<const Plain_error>(Plain_error{std::move(text)});
}

const Perr& Perr_EOF() {
  // A second Make_perr("EOF") would compare unequal to this pointer.
  static const Perr e = Make_perr("EOF");
  return e;
}

const Perr& Perr_out_of_memory() {
  static const Perr e = Make_perr("out of memory");
  return e;
}

const Perr& Perr_unexpected_EOF() {
  static const Perr e = Make_perr("unexpected EOF");
  return e;
}

}  // namespace platform

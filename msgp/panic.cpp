// Fatal misuse of the encoder: text and stack trace, then abort.
#include "msgp/panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/backtrace.h"

namespace msgp::detail {

void Panic(std::string_view text) {
  std::string out(text);
  out += '\n';
  out += platform::Backtrace(1);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace msgp::detail

#include "quarn/panic.h"

#include <cstdlib>

#include "platform/backtrace.h"
#include "quarn/log.h"

namespace quarn {

void Panic(std::string_view text) {
  Log_line(std::string("panic: ") + std::string(text) + "\n" + platform::Backtrace(1));
  std::abort();
}

}  // namespace quarn

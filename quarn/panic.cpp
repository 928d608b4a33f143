/*
 * Ends the process after logging why: Panic adds a stack trace and aborts, while Log_and_exit
 * flushes the log and exits with status 1.
 */
#include "quarn/panic.h"

#include <cstdlib>

#include "platform/backtrace.h"
#include "platform/process.h"
#include "quarn/log.h"

namespace quarn {

void Panic(std::string_view text) {
  Log_line(std::string("panic: ") + std::string(text) + "\n" + platform::Backtrace(1));
  std::abort();
}

void Log_and_exit(std::string_view text) {
  Log_line(std::string("FATAL ERROR, ") + std::string(text));
  Log_flush();
  platform::Exit_now(1);
}

}  // namespace quarn

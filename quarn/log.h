// The process log.
//
// Every line goes to standard error with the prefix set by the server
// program ("quarn:<instance>: ") and, unless switched off, the local date
// and time.  The server may send the lines to a rotating log file instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quarn/sprintf.h"

namespace quarn {

void Log_line(std::string_view text);

template <class... A>
void Log(std::string_view format, A&&... args) {
  Log_line(Sprintf(format, std::forward<A>(args)...));
}

// Settings of the log, made by the server program at start-up.
void Set_log_prefix(std::string prefix);
void Set_log_with_date(bool with_date);
// Where lines go instead of standard error (null: back to standard error).
// The function receives each whole line, newline included; `flush`, when
// given, pushes what it has buffered to its file.
void Set_log_output(std::function<void(std::string_view)> out, std::function<void()> flush = nullptr);
// Makes every line logged so far reach its file (standard error is not
// buffered).  Called before the process ends on a fatal failure.
void Log_flush();

}  // namespace quarn

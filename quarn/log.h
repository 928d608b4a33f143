// The process log.
//
// Every line goes to standard error with the prefix set by the server
// program ("quarn:<instance>: ") and, unless switched off, the local date
// and time.  The server may send the lines to a rotating log file instead.
#pragma once

#include <concepts>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "quarn/sprintf.h"

namespace quarn {

void Log_line(std::string_view text);
// The same with the position of the logging call, shown when asked for.
void Log_line_at(std::string_view text, const std::source_location& where);

// A format text with the position of the call that passes it.
struct Log_format {
  std::string_view text;
  std::source_location where;
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Log_format(const S& s, std::source_location w = std::source_location::current()) : text(s), where(w) {}
};

template <class... A>
void Log(Log_format format, A&&... args) {
  Log_line_at(Sprintf(format.text, std::forward<A>(args)...), format.where);
}

// Settings of the log, made by the server program at start-up.
void Set_log_prefix(std::string prefix);
void Set_log_with_date(bool with_date);
// Each line logged through Log also shows "<source file>:<line>: " (-debug).
void Set_log_with_source(bool with_source);
// Where lines go instead of standard error (null: back to standard error).
// The function receives each whole line, newline included; `flush`, when
// given, pushes what it has buffered to its file.
void Set_log_output(std::function<void(std::string_view)> out, std::function<void()> flush = nullptr);
// Makes every line logged so far reach its file (standard error is not
// buffered).  Called before the process ends on a fatal failure.
void Log_flush();

}  // namespace quarn

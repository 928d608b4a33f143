/*
 * Builds each log line from shared settings and hands it to the installed output function, or to
 * standard error when there is none. One mutex is held for the whole of each setter, flush and
 * line, so lines from different threads do not mix. The output and flush functions run under that
 * mutex too, so they must not log or change a setting themselves.
 */
#include "quarn/log.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/stream.h"

namespace quarn {

namespace {

struct Log_state {
  std::mutex mu;
  std::string prefix = "quarn: ";
  bool with_date = true;
  bool with_source = false;
  std::function<void(std::string_view)> out;
  std::function<void()> flush;
};

Log_state& State() {
  static Log_state s;
  return s;
}

}  // namespace

void Set_log_prefix(std::string prefix) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  s.prefix = std::move(prefix);
}

void Set_log_with_date(bool with_date) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  s.with_date = with_date;
}

void Set_log_output(std::function<void(std::string_view)> out, std::function<void()> flush) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  s.out = std::move(out);
  // Tests s.out because out has just been moved from; without an output function the flush
  // function is dropped too.
  s.flush = s.out ? std::move(flush) : nullptr;
}

void Set_log_with_source(bool with_source) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  s.with_source = with_source;
}

void Log_flush() {
  auto& s = State();
  std::lock_guard lk(s.mu);
  if (s.out && s.flush) s.flush();
}

void Log_line(std::string_view text) { Log_line_at(text, std::source_location()); }

void Log_line_at(std::string_view text, const std::source_location& where) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  std::string line = s.prefix;
  if (s.with_date) {
    line += platform::Log_timestamp();
    line += ' ';
  }
  if (s.with_source && where.line() != 0) {
    std::string_view file = where.file_name();
    // Keeps what follows the last slash: "quarn/log.cpp" shows as "log.cpp".
    if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    line += file;
    line += ':';
    line += std::to_string(where.line());
    line += ": ";
  }
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  if (s.out) {
    s.out(line);
  } else {
    platform::Fd_stream err(2);
    (void)err.Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  }
}

}  // namespace quarn

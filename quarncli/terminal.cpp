// The password prompt (see terminal.h).
#include "quarncli/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "quarncli/output.h"

namespace quarncli {

// Reads one password line from descriptor 0 while the terminal's echo is suspended, and tells
// whether that descriptor is a terminal at all.
bool Stdin_is_terminal() { return ::isatty(0) == 1; }

std::optional<std::string> Read_password_no_echo(std::string_view prompt) {
  Err_write(prompt);
  termios saved{};
  const bool have_tty = ::tcgetattr(0, &saved) == 0;
  if (have_tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    (void)::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool got = false;
  for (;;) {
    char c;
    // One byte per call, so nothing after the newline is taken from the input.
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Set before the newline test, so an empty line returns an empty string, not nullopt.
    got = true;
    if (c == '\n') break;
    line += c;
  }
  if (have_tty) (void)::tcsetattr(0, TCSAFLUSH, &saved);
  if (!got) {
    Err_write("\n");
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace quarncli

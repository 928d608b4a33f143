// The terminal, for the password prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarncli {

// True when standard input is a terminal.
bool Stdin_is_terminal();

// Writes the prompt to standard error, reads one line from standard input
// with echo switched off (and restored, also when the read fails), and
// returns it without its line end; nothing at the end of input.
std::optional<std::string> Read_password_no_echo(std::string_view prompt);

}  // namespace quarncli

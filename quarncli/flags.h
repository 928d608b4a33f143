// The command-line option parser of the client.
//
// Syntax: options come first, each with one or two leading dashes; a text
// or integer option takes its value after "=" or as the next argument; a
// switch alone means true and takes a value only after "=".  The first
// argument that is not an option, or a lone "--", ends the options; the
// rest are the positional arguments.  An option written twice keeps its
// last value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarncli {

class Flag_set {
 public:
  enum class Kind { TEXT, INTEGER, SWITCH };

  struct Flag {
    std::string name;
    Kind kind;
    std::string listed_default;  // shown by the usage text only
    std::string help;
    std::string value;           // the text written, or the listed default
    bool written = false;
  };

  explicit Flag_set(std::string program) : program_(std::move(program)) {}

  // Defines an option; definitions keep their order for the usage text.
  void Define(std::string name, Kind kind, std::string listed_default, std::string help);

  // Parses the arguments (without the program name).  Returns the error
  // message for an undefined or malformed option ("flag provided but not
  // defined: -x"), or "help requested" for -h / -help; nothing on success.
  std::optional<std::string> Parse(const std::vector<std::string>& args);

  // The usage text: one entry per option, in definition order, then the
  // tail (the program's forms and arguments).
  std::string Usage() const;
  void Set_usage_tail(std::string tail) { tail_ = std::move(tail); }

  const Flag& Get(std::string_view name) const;
  bool Written(std::string_view name) const { return Get(name).written; }
  const std::string& Text(std::string_view name) const { return Get(name).value; }
  int64_t Integer(std::string_view name) const;  // checked by Parse
  bool Switch(std::string_view name) const;      // checked by Parse

  // Names of the options written on the command line, in ascending byte
  // order.
  std::vector<std::string> Written_names() const;
  const std::vector<std::string>& Args() const { return args_; }

 private:
  Flag* Find(std::string_view name);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> args_;
  std::string tail_;
};

// The switch value texts: 1 t T TRUE true True, 0 f F FALSE false False.
std::optional<bool> Parse_switch_value(std::string_view s);
// A signed decimal integer, the whole text.
std::optional<int64_t> Parse_integer_value(std::string_view s);

}  // namespace quarncli

// Text templates for listings: a user's text with actions in double
// braces, compiled once and applied to each listed item.
//
// The language (a small subset of the usual double-brace templates): text
// outside "{{" and "}}" is copied; an action prints an expression, or
// opens "{{if expr}}" ... ["{{else}}" ...] "{{end}}".  An expression is
// ".key" (the item's value of that key), a double-quoted text with
// backslash escapes, or a call of a function on arguments: "join list
// sep" (the list's texts joined with the separator), "eq a b" and "ne a b"
// (texts compared), "not a".  A condition holds for a non-empty text or
// list and for true.  A key the item lacks is an error, never an empty
// value, as is a list where a text is expected.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarn {

// One listed item: key to a text or a list of texts.
using Template_value = std::variant<std::string, std::vector<std::string>>;
using Template_record = std::map<std::string, Template_value, std::less<>>;

class Text_template {
 public:
  struct Node;
  const std::string& Name() const { return name_; }
  // The text for one item; an empty text and a message on failure.
  std::pair<std::string, std::string> Execute(const Template_record& item) const;

  // Internal: the compiled form.
  std::string name_;
  std::vector<std::shared_ptr<const Node>> body_;
};

// The compiled template, or null and a readable message naming the
// template and the line.
std::pair<std::shared_ptr<const Text_template>, std::string> Compile_text_template(std::string_view name,
                                                                                 std::string_view text);

}  // namespace quarn

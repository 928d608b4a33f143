// Text templates for listings: a user's text with actions in double
// braces, compiled once (by the statement parser) and applied to each
// listed object (by the catalogue's listings).  Users write them to
// generate SQL, so the language has what such texts need and no way out:
// no calls into the server beyond the functions below, no template
// definitions, bounded nesting, bounded work and output per object.
//
// Text outside "{{" and "}}" is copied.  "{{- " trims the white space
// before the action, " -}}" the white space after it.  Actions:
//
//   {{/* comment */}}
//   {{pipeline}}                       prints the value
//   {{$x := pipeline}} {{$x = pipeline}}  declares / assigns a variable
//   {{if p}} .. {{else if p}} .. {{else}} .. {{end}}
//   {{range p}} .. {{else}} .. {{end}}  over a list (dot: each element),
//                                       a map (its values, keys in order)
//                                       or a count n (0 .. n-1); also
//                                       {{range $e := p}}, {{range $i, $e := p}}
//   {{with p}} .. {{else}} .. {{end}}   dot becomes p when p is true
//
// A pipeline is commands joined by "|": each command's result is the last
// argument of the next.  A command is an operand or a function applied to
// operands.  Operands: "." (the dot: at first the object's map), ".key"
// (the dot's value of that key), "$" (the object's map) and "$x", each
// optionally followed by ".key"s; a text in double quotes (backslash
// escapes) or back quotes (raw); an integer; true, false; a parenthesised
// pipeline.
//
// Functions: join list sep; eq a b.. (a equals any of b..), ne, lt, le,
// gt, ge (integers or texts); and, or (first false / first true argument,
// or the last; arguments evaluated only as far as needed); not; len
// (characters of a text, elements of a list or map); index x k.. (element
// of a list by number, of a map by key); print (operands side by side,
// blanks between two that are not texts); println (blanks between all,
// then a line feed); printf format args.. (verbs %d %s %v %q %x %t with
// flags and widths counted in characters).
//
// Values print in their text form: texts as they are, integers in
// decimal, true / false, a list as "[a b]", a coded value (such as a
// server parameter's id) as its name, while printf "%d" prints its number.
// A condition is false for false, 0, the empty text, an empty list or map.
//
// Errors, all with "template: NAME:LINE: ": a key the map lacks is an
// error, never an empty value; so is a list where a text is wanted, a
// comparison of unlike kinds, an index out of range.  Limits: control
// structures and parentheses nest at most 50 deep; one object's output
// stops at 1 MiB and its run at one million steps, each an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarn {

// A coded value: prints as its name, and as its number through a numeric
// format.
struct Template_coded {
  std::string name;
  int64_t number = 0;
};
// One listed object: key to a text, a list of texts, an integer, a truth
// value or a coded value.
using Template_value = std::variant<std::string, std::vector<std::string>, int64_t, bool, Template_coded>;
using Template_record = std::map<std::string, Template_value, std::less<>>;

inline constexpr int TEMPLATE_MAX_NESTING = 50;
inline constexpr size_t TEMPLATE_MAX_OUTPUT = 1 << 20;
inline constexpr int64_t TEMPLATE_MAX_STEPS = 1000000;

class Text_template {
 public:
  struct Node;
  const std::string& Name() const { return name_; }
  // The text for one object; an empty text and a message on failure.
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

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
// Scope: a variable is seen from the end of the action that declares it to
// the {{end}} of the structure around it.  The variables of {{if}} and
// {{with}} are seen in every branch; those of {{range}} only in its body,
// since its {{else}} runs when there was no element to bind (using one
// there is a compile error).  Variables are resolved to slots when the
// template is compiled, and reading a slot that holds no value is an
// error, never a read of nothing.
//
// Errors, all with "template: NAME:LINE: ": a key the map lacks is an
// error, never an empty value; so is a list where a text is wanted, a
// comparison of unlike kinds, an index out of range.
//
// Limits, so that no template can stop or starve the server (each an
// error naming what ran out; the listing carries it to the client):
// control structures and parentheses nest at most 50 deep (a chain of
// {{else if}} is one level); one object's output stops at 1 MiB and its
// run at one million steps; every text an execution builds counts against
// its byte budget, before it is built (a printf's widths and precisions
// included); every byte copied, scanned or made, and every step, counts
// against its work budget, and against the work budget of the whole
// listing (Template_budget).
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
// Bytes one execution may build, all its values together (a value
// dropped again still counts), checked before each is made: 16 times what
// one object may print, room for texts assembled from pieces and padded or
// quoted a few times over, while one session's template never holds more
// than that (64 sessions at once stay near 1 GiB).  It admits one 10 MB
// value; the work budget bounds what is done with it.
inline constexpr int64_t TEMPLATE_MAX_BYTES = int64_t{16} << 20;
// Work is counted in units of about one byte copied or scanned (measured
// at 0.2 to 1 ns a unit on one core of a loaded machine, whatever the
// template does); a step counts this many units besides the bytes it
// touches, a byte made counts several (fresh memory), and so does a byte
// of a text walked a character at a time (a format, a count of
// characters, a quoted or hexadecimal text).
inline constexpr int64_t TEMPLATE_STEP_WORK = 64;
// The work of one object: about a tenth of a second, some 250 times what
// printing the largest output takes, so that no listing line a user wants
// comes near it.
inline constexpr int64_t TEMPLATE_MAX_WORK = int64_t{256} << 20;
// The work of a whole listing, all its objects together: about half a
// second to a second of one core, so that the heaviest template keeps its
// session busy that long and no longer, whatever the number of objects.
inline constexpr int64_t TEMPLATE_MAX_LISTING_WORK = int64_t{1} << 30;

// The work a listing may still spend on its executions; one per listing,
// shared by the executions over its objects.
class Template_budget {
 public:
  explicit Template_budget(int64_t work = TEMPLATE_MAX_LISTING_WORK) : work_left_(work) {}
  int64_t Work_left() const { return work_left_; }
  // Internal: spends n units; false once the budget is overdrawn.
  bool Spend(int64_t n) {
    work_left_ -= n;
    return work_left_ >= 0;
  }

 private:
  int64_t work_left_;
};

class Text_template {
 public:
  struct Node;
  const std::string& Name() const { return name_; }
  // The text for one object; an empty text and a message on failure.
  // The work it does is also spent from the listing's budget.
  std::pair<std::string, std::string> Execute(const Template_record& item, Template_budget& listing) const;
  // The same with a budget of its own.
  std::pair<std::string, std::string> Execute(const Template_record& item) const;

  // Internal: the compiled form.
  std::string name_;
  std::vector<std::shared_ptr<const Node>> body_;
  int slots_ = 1;  // variable slots; slot 0 is "$"
};

// The compiled template, or null and a readable message naming the
// template and the line.
std::pair<std::shared_ptr<const Text_template>, std::string> Compile_text_template(std::string_view name,
                                                                                 std::string_view text);

}  // namespace quarn

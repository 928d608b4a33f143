/*
 * Builds error records and renders them as text. New_Error_list fills a record from the caller's
 * position, the stack, the message table and the arguments; Error_short later formats the stored
 * text with the stored arguments, and Error_full puts the position and the symbolic codes in
 * front. More_info_list extends text and arguments together, so placeholders in the added text
 * must match the added arguments. The code-to-name functions give "" for an unknown code, which
 * leaves an empty field in the rendered line.
 */
#include "quarn/error.h"

#include "platform/backtrace.h"
#include "quarn/messages_table.h"

namespace quarn {

namespace {

constexpr size_t ARG_CUT = 50;

// The compiler names every source file the same way (absolute, or relative
// to the build directory when the compiler cache rewrites paths); this
// file's own name tells the prefix to strip.
std::string_view Source_relative(std::string_view file) {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "quarn/error.cpp";
  // Stops the build if this file is moved or renamed without changing tail, since the root
  // computed next would then be wrong.
  static_assert(self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail);
  // With this file named "/b/quarn/error.cpp" the root is "/b/", and "/b/quarn/init.cpp" comes
  // back as "quarn/init.cpp".
  constexpr std::string_view root = self.substr(0, self.size() - tail.size());
  if (file.substr(0, root.size()) == root) return file.substr(root.size());
  // A file compiled apart from this one may still name itself relative to
  // the build directory.
  while (file.substr(0, 3) == "../") file.remove_prefix(3);
  return file;
}

}  // namespace

std::string String(Category_id_t c) {
  switch (c) {
    case ERROR_GENERAL: return "ERROR_GENERAL";
    case ERROR_ARITH: return "ERROR_ARITH";
    case ERROR_SQL_SYNTAX: return "ERROR_SQL_SYNTAX";
    case ERROR_RESOURCE: return "ERROR_RESOURCE";
    case ERROR_DICT: return "ERROR_DICT";
    case ERROR_STORAGE: return "ERROR_STORAGE";
    case ERROR_PERMISSION: return "ERROR_PERMISSION";
    case ERROR_DICT_FATAL: return "ERROR_DICT_FATAL";
    case ERROR_UNEXPECTED: return "ERROR_UNEXPECTED";
  }
  // Reached only by a value that is no enumerator. Leaving out a default label lets the compiler
  // warn when a new category has no case.
  return "";
}

std::string String(Severity_id_t s) {
  switch (s) {
    case ERROR_IS_WARNING: return "ERROR_IS_WARNING";
    case ERROR_BATCH_ABORT: return "ERROR_BATCH_ABORT";
    case ERROR_SESSION_ABORT: return "ERROR_SESSION_ABORT";
    case ERROR_SERVER_ABORT: return "ERROR_SERVER_ABORT";
  }
  return "";
}

std::string String(Message_id_t m) {
  // The table is indexed by the distance from MESSAGE_ID_FIRST, so it needs a row for every number
  // of the range, in order. Without this test another number would read outside it.
  if (m < MESSAGE_ID_FIRST || m > MESSAGE_ID_LAST) return "";
  return MESSAGE_TABLE[m - MESSAGE_ID_FIRST].name;
}

std::string_view Message_format_text(Message_id_t m) {
  if (m < MESSAGE_ID_FIRST || m > MESSAGE_ID_LAST) return "";
  return MESSAGE_TABLE[m - MESSAGE_ID_FIRST].text;
}

// Works in two passes: the first finds the parenthesis that opens the parameters, the second drops
// everything up to the last space before the name. "int ns::f(long) [with T = int]" becomes "int
// ns::f(long)", then "int ns::f", then "ns::f" and finally "ns::f()".
std::string Qualified_function_name(std::string_view sig) {
  // GCC writes "ret ns::f(params) [with T = ...]"; keep "ns::f".
  size_t with = sig.find(" [with ");
  if (with != std::string_view::npos) sig = sig.substr(0, with);
  int angle = 0;
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < sig.size(); i++) {
    char c = sig[i];
    // Counts template nesting, so that the parenthesis in "std::function<void(int)> ns::f()" is
    // not taken for the start of the parameters.
    if (c == '<') angle++;
    else if (c == '>' && angle > 0) angle--;
    else if (c == '(' && angle == 0) {
      // "operator()" keeps its own parentheses.
      if (i >= 8 && sig.substr(i - 8, 8) == "operator" && sig.substr(i, 2) == "()") {
        // Steps over the ')' as well, so the search goes on to the real parameter list: "bool
        // ns::Less::operator()(int)" gives "ns::Less::operator()()".
        i++;
        continue;
      }
      open = i;
      break;
    }
  }
  std::string_view name = open == std::string_view::npos ? sig : sig.substr(0, open);
  angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (c == '<') angle++;
    else if (c == '>' && angle > 0) angle--;
    else if (c == ' ' && angle == 0) start = i + 1;
  }
  // A sign written against the name, as in "int *ns::f", is still in front here and is stripped
  // next.
  name = name.substr(start);
  while (!name.empty() && (name.front() == '*' || name.front() == '&')) name.remove_prefix(1);
  if (name.empty()) return "#anonymous()";
  return std::string(name) + "()";
}

Err New_Error_list(Category_id_t category, Message_id_t message, Severity_id_t severity,
                   std::vector<Arg> args, const std::source_location& loc) {
  auto e = std::make_shared<Error>();
  e->backtrace = platform::Stack_trace::Capture(1);
  std::string_view file = loc.file_name() ? loc.file_name() : "";
  if (file.empty() || loc.line() == 0) {
    e->Source_filename = "???";
    e->Source_line_no = 0;
    e->Source_funcname.clear();
  } else {
    e->Source_filename = Source_relative(file);
    e->Source_line_no = loc.line();
    e->Source_funcname = Qualified_function_name(loc.function_name() ? loc.function_name() : "");
  }
  // The template engine's texts stay whole: they name the key or the
  // construct that failed, which a cut text would lose.
  if (message != ERROR_SQLITE_GENERAL && message != ERROR_EXECUTE_TEMPLATE &&
      message != ERROR_INVALID_SYNTAX_SHOW_BAD_TEMPLATE) {
    for (auto& a : args) {
      // Sizes are in bytes: a text of 50 stays whole, one of 60 becomes 53 with the dots.
      if (a.kind() == Arg::Kind::Text && a.text().size() > ARG_CUT) {
        a.text().resize(ARG_CUT);
        a.text() += "...";
      }
    }
  }
  e->Category_id = category;
  e->Message_id = message;
  e->Severity_id = severity;
  // The record gets its own copy of the text, which More_info_list can extend without touching the
  // message table.
  e->Message_fmt_string = Message_format_text(message);
  e->Message_args = std::move(args);
  return e;
}

std::string Error::Error_short() const { return Sprintf_list(Message_fmt_string, Message_args); }

std::string Error::Error_full() const {
  return Sprintf("[%s:%d] [%s] [%s/%s/%s] [%s]", Source_filename, Source_line_no, Source_funcname,
                 String(Category_id), String(Message_id), String(Severity_id), Error_short());
}

void Error::More_info_list(std::string_view text, std::vector<Arg> args) {
  // "Bad row" continues as "Bad row. " and "Bad row." as "Bad row. " too, so the full stop is not
  // doubled. An empty text gets just the space.
  if (!Message_fmt_string.empty() && Message_fmt_string.back() != '.') {
    Message_fmt_string += ". ";
  } else {
    Message_fmt_string += ' ';
  }
  Message_fmt_string += text;
  for (auto& a : args) Message_args.push_back(std::move(a));
}

}  // namespace quarn

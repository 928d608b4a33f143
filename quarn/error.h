// The server's one error record.
//
// Errors and warnings travel as shared references (Err; null is success).
// A record is made by New_Error, which captures the caller's position and
// the whole stack (as raw frame addresses: naming them waits until the
// error is shown, since most errors made per row are dropped unread), cuts long text arguments to 50 bytes and "..." (except
// for message 1412, whose argument stays whole) and copies the format text
// from the message table.  Its holders change it in place only by stamping
// the batch position, the state, the severity, the message number and text
// (THROW) and by More_info.  Message texts are made afresh from the format
// text and the arguments each time they are needed.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backtrace.h"
#include "quarn/messages.h"
#include "quarn/sprintf.h"

namespace msgp {
class Writer;
}

namespace quarn {

enum Category_id_t : uint32_t {
  ERROR_GENERAL = 10,
  ERROR_ARITH = 11,
  ERROR_SQL_SYNTAX = 12,
  ERROR_RESOURCE = 13,
  ERROR_DICT = 14,
  ERROR_STORAGE = 15,
  ERROR_PERMISSION = 16,
  ERROR_DICT_FATAL = 17,
  ERROR_UNEXPECTED = 18,
};

enum Severity_id_t : uint32_t {
  ERROR_IS_WARNING = 90,
  ERROR_BATCH_ABORT = 100,
  ERROR_SESSION_ABORT = 101,
  ERROR_SERVER_ABORT = 102,
};

using State_t = uint32_t;

// Symbolic names of the codes (CATEGORY_MAP, SEVERITY_MAP, MESSAGE_MAP);
// "" for a code without an entry.
std::string String(Category_id_t c);
std::string String(Severity_id_t s);
std::string String(Message_id_t m);
// The format text of a message (MESSAGE_MAP_TEXT_LOCALE_ROOT); "" when the
// number has no entry.
std::string_view Message_format_text(Message_id_t m);

class Error {
 public:
  std::string Source_filename = "???";
  int64_t Source_line_no = 0;
  std::string Source_funcname;
  // The making thread's stack, captured as raw frames; its text (the
  // symbols) is made only when the error is shown or sent.
  platform::Stack_trace backtrace;
  Category_id_t Category_id = ERROR_GENERAL;
  Message_id_t Message_id = ERROR_FOR_TESTING;
  std::string Message_fmt_string;
  std::vector<Arg> Message_args;
  Severity_id_t Severity_id = ERROR_BATCH_ABORT;
  State_t State = 1;
  uint32_t Batch_line_no = 0;
  uint32_t Batch_line_pos = 0;

  // "[file:line] [func] [category/message/severity] [text]".
  std::string Error_full() const;
  // The message text alone.
  std::string Error_short() const;

  // Extends the message: ". " and text after a format text that does not
  // end in '.', else " " and text; the arguments follow the old ones.
  void More_info_list(std::string_view text, std::vector<Arg> args);
  template <class... A>
  void More_info(std::string_view text, A&&... args) {
    More_info_list(text, std::vector<Arg>{Arg(std::forward<A>(args))...});
  }
};

// The category of a new error, with the position of the code that names it.
// Converting a category into it records the caller, so New_Error(ERROR_ARITH,
// ...) knows who called it without a macro.
struct Category_at {
  Category_id_t id;
  std::source_location loc;
  Category_at(Category_id_t c, std::source_location l = std::source_location::current())
      : id(c), loc(l) {}
};

Err New_Error_list(Category_id_t category, Message_id_t message, Severity_id_t severity,
                   std::vector<Arg> args, const std::source_location& loc);

template <class... A>
Err New_Error(Category_at category, Message_id_t message, Severity_id_t severity, A&&... args) {
  return New_Error_list(category.id, message, severity,
                        std::vector<Arg>{Arg(std::forward<A>(args))...}, category.loc);
}

// Writes the 11-entry error map.  The writer's failure, if any, stays in the
// writer (it is sticky); the caller asks it afterwards.  Without
// `with_backtrace` the backtrace is sent as an empty string: it shows the
// program's addresses, which only sa's sessions are given.
void Write_error_msgp(msgp::Writer& w, const Error& e, bool with_backtrace = true);

// "ns::func()" from a compiler's function signature; "#anonymous()" when no
// name can be found in it.
std::string Qualified_function_name(std::string_view signature);

}  // namespace quarn

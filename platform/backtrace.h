// Stack traces of the calling thread, for error records and fatal failures.
//
// Capturing a stack and naming its frames are two steps: Stack_trace keeps
// only the raw return addresses, which costs well under a microsecond, and
// looks up the symbols when its text is asked for.  Errors are made on
// every row of a query and most are dropped unread, so they capture only.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Stack_trace {
 public:
  // No frames: an empty text.
  Stack_trace() = default;
  // The calling thread's whole stack, innermost first, without this call's
  // own frame and the `skip` innermost frames above it.
  static Stack_trace Capture(int skip = 0);
  // A trace that is a given text (records built by hand, tests).
  static Stack_trace From_text(std::string text);

  bool empty() const { return frames_.empty() && text_.empty(); }
  size_t Frame_count() const { return frames_.size(); }
  // One frame a line, "binary(function+0x12) [0xaddr]" with the function
  // demangled; the symbols are looked up now.
  std::string Text() const;

 private:
  std::vector<void*> frames_;
  std::string text_;
};

// A text dump of the calling thread's whole call stack, one frame a line,
// innermost first, with `skip` innermost frames left out.
std::string Backtrace(int skip = 0);

}  // namespace platform

// Where the client's lines go: results to standard output, the client log
// (each entry led by the local date and time) and verbose lines to
// standard error.
//
// Every line or entry is written in one piece under one lock per stream,
// so the tasks of the concurrent mode never cut each other's lines, and
// nothing is held back: a line reaches its stream when it is written.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/sprintf.h"

namespace quarncli {

// Switched on by the option v while the command line is parsed; only read
// afterwards.
extern std::atomic<bool> verbose;

// Results: writes text as it stands.
void Out_write(std::string_view text);
// Standard error as it stands (usage texts, verbose lines).
void Err_write(std::string_view text);
// One client-log entry: "YYYY/MM/DD HH:MM:SS " and text, then a line feed
// when text does not end in one.
void Log_entry(std::string_view text);
// A client-log entry, then the end of the process with status 1.
[[noreturn]] void Fatal(std::string_view text);

// What ends the run when the host refuses the client memory (or a thread:
// THREAD_REFUSED_TEXT and the host's reason).
inline constexpr std::string_view MEMORY_RAN_OUT_TEXT = "--- Memory ran out in the client: the run stops. ---";
inline constexpr std::string_view THREAD_REFUSED_TEXT = "--- The host refused the client a thread: ";
// For std::set_terminate (the program's main): an exception that nothing
// caught (a thread's, or one thrown where none may pass) ends the process
// with status 1 after its line on standard error when it is memory or a
// thread that the host refused, written without allocating; any other
// aborts as the default handler does.
[[noreturn]] void On_terminate() noexcept;

// Tests catch the two streams; null functions restore the real ones.
void Set_output_for_test(std::function<void(std::string_view)> out,
                         std::function<void(std::string_view)> err);

// "VERBOSE: " and the values in their default text form joined by blanks,
// then two line feeds; nothing unless verbose is set.
template <class... A>
void Verboseln(const A&... values) {
  if (!verbose.load(std::memory_order_relaxed)) return;
  std::string text;
  ((text += (text.empty() ? "" : " "), text += quarn::Sprintf("%v", values)), ...);
  Err_write("VERBOSE: " + text + "\n\n");
}

// "VERBOSE: " and the filled format, then a line feed.
template <class... A>
void Verbosef(std::string_view format, A&&... args) {
  if (!verbose.load(std::memory_order_relaxed)) return;
  Err_write("VERBOSE: " + quarn::Sprintf(format, std::forward<A>(args)...) + "\n");
}

}  // namespace quarncli

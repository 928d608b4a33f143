#include "platform/backtrace.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

// "binary(mangled+0x12) [0xaddr]" -> "binary(demangled+0x12) [0xaddr]"
std::string Demangle_frame(const char* line) {
  std::string s(line);
  size_t open = s.find('(');
  size_t plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || d == nullptr) return s;
  std::string out = s.substr(0, open + 1) + d + s.substr(plus);
  std::free(d);
  return out;
}

constexpr size_t FIRST_CAPACITY = 64;

// The calling thread's stack: [low, high).  Found once per thread; both 0
// when the system cannot tell.
struct Stack_bounds {
  uintptr_t low = 0, high = 0;
};

Stack_bounds Find_stack_bounds() {
  Stack_bounds b;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    b.low = reinterpret_cast<uintptr_t>(addr);
    b.high = b.low + size;
  }
  pthread_attr_destroy(&attr);
  return b;
}

const Stack_bounds& This_thread_stack() {
  thread_local const Stack_bounds bounds = Find_stack_bounds();
  return bounds;
}

// Walks the chain of frame records (saved frame pointer, then return
// address) that the build keeps in every function of the server
// (-fno-omit-frame-pointer): a few nanoseconds a frame, where the table-
// driven unwinder takes a few hundred.  Every record is checked to lie in
// this thread's stack above the previous one before it is read, so a frame
// of code built without frame pointers ends the walk early (or adds a stray
// address) but can never make it read outside the stack.  Returns the
// number of addresses stored, innermost first: the first is the return
// into this function's caller.
__attribute__((noinline, no_sanitize_address)) size_t Walk_frame_records(std::vector<void*>& out) {
  const Stack_bounds& b = This_thread_stack();
  auto* fp = static_cast<uintptr_t*>(__builtin_frame_address(0));
  uintptr_t at = reinterpret_cast<uintptr_t>(fp);
  if (b.high == 0 || at < b.low || at >= b.high) return 0;
  size_t n = 0;
  while (at % alignof(uintptr_t) == 0 && at + 2 * sizeof(uintptr_t) <= b.high) {
    const uintptr_t next = fp[0];
    const uintptr_t ret = fp[1];
    if (ret == 0) break;
    if (n == out.size()) out.resize(out.size() * 2);
    out[n++] = reinterpret_cast<void*>(ret);
    if (next <= at || next >= b.high) break;
    at = next;
    fp = reinterpret_cast<uintptr_t*>(next);
  }
  return n;
}

}  // namespace

// Not inlined, so that its own frame is always the first one either walk
// meets (the walk's first record returns into it, the unwinder's frame 0 is
// it), and that frame is left out with the `skip` after it.
__attribute__((noinline)) Stack_trace Stack_trace::Capture(int skip) {
  Stack_trace t;
  t.frames_.resize(FIRST_CAPACITY);
  const size_t drop = static_cast<size_t>(skip) + 1;
  size_t n = Walk_frame_records(t.frames_);
  if (n <= drop) {
    // No usable frame records (code built without frame pointers): the
    // system's unwinder.
    int m;
    for (;;) {
      m = ::backtrace(t.frames_.data(), static_cast<int>(t.frames_.size()));
      if (m < static_cast<int>(t.frames_.size())) break;
      t.frames_.resize(t.frames_.size() * 2);
    }
    n = static_cast<size_t>(m);
  }
  t.frames_.resize(n);
  t.frames_.erase(t.frames_.begin(), t.frames_.begin() + static_cast<std::ptrdiff_t>(drop < n ? drop : n));
  return t;
}

Stack_trace Stack_trace::From_text(std::string text) {
  Stack_trace t;
  t.text_ = std::move(text);
  return t;
}

std::string Stack_trace::Text() const {
  std::string out = text_;
  if (frames_.empty()) return out;
  const int n = static_cast<int>(frames_.size());
  char** syms = ::backtrace_symbols(frames_.data(), n);
  for (int i = 0; i < n; i++) {
    out += syms ? Demangle_frame(syms[i]) : std::string("?");
    out += '\n';
  }
  std::free(syms);
  return out;
}

__attribute__((noinline)) std::string Backtrace(int skip) { return Stack_trace::Capture(skip + 1).Text(); }

}  // namespace platform

#include "platform/backtrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <vector>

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

}  // namespace

std::string Backtrace(int skip) {
  std::vector<void*> frames(64);
  int n;
  for (;;) {
    n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    if (n < static_cast<int>(frames.size())) break;
    frames.resize(frames.size() * 2);
  }
  char** syms = ::backtrace_symbols(frames.data(), n);
  std::string out;
  for (int i = skip + 1; i < n; i++) {  // frame 0 is this function
    out += syms ? Demangle_frame(syms[i]) : std::string("?");
    out += '\n';
  }
  std::free(syms);
  return out;
}

}  // namespace platform

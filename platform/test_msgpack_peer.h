// Python's msgpack as the peer that reads our wire bytes, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/test_hex.h"

namespace quarn_test {

// Runs `loop` (Python, one statement, `x` each decoded item) over the items
// of `bytes` and returns what it printed.
inline std::string Python_msgpack_run(std::string_view bytes, std::string_view loop) {
  const std::string cmd = "/usr/bin/python3 -c 'import msgpack,sys\n"
                          "u=msgpack.Unpacker(raw=False)\nu.feed(bytes.fromhex(sys.argv[1]))\n" +
                          std::string(loop) + "' " + Hex(bytes, false, "");
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return "<cannot run python3>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(f), 0) << "python3 with msgpack is needed";
  return out;
}

// The items as one Python list: "[1, {'a': 2}]".
inline std::string Python_msgpack_list(std::string_view bytes) {
  std::string out = Python_msgpack_run(bytes, "print([x for x in u])");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The repr of each item, one by line.
inline std::string Python_msgpack_items(std::string_view bytes) {
  return Python_msgpack_run(bytes, "for x in u: print(repr(x))");
}

}  // namespace quarn_test

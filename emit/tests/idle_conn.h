// A connection that is never read or written: in tests of cancelled
// sessions, the context's cancel state is what counts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/stream.h"

namespace emit_test {

class Idle_conn : public platform::Conn {
 public:
  platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
  std::pair<size_t, platform::Perr> Read(uint8_t*, size_t) override { return {0, platform::Perr_EOF()}; }
  void Close() override {}
  std::string Remote_address() const override { return "test"; }
};

}  // namespace emit_test

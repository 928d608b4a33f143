// The client's TCP connection: plain POSIX stream sockets.
//
// Dial opens one connection to "host:port" ("[v6-address]:port" for an
// IPv6 literal), trying every address the name resolves to in turn.  The
// connection implements platform::Conn: Write sends every byte or fails
// (never raising SIGPIPE), Read returns at least one byte or an error, and
// Perr_EOF() when the peer has closed its end.
//
// Close may be called from any thread while another is blocked in Read or
// Write on the same connection: it shuts the socket down in both directions,
// which wakes them with an error or end of stream.  The descriptor itself is
// released only by the destructor, so no other thread can ever find it
// reused under its feet.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"
#include "platform/stream.h"

namespace quarnlib {

class Tcp_conn : public platform::Conn {
 public:
  // Takes ownership of a connected socket.
  Tcp_conn(int fd, std::string remote);
  ~Tcp_conn() override;
  Tcp_conn(const Tcp_conn&) = delete;
  Tcp_conn& operator=(const Tcp_conn&) = delete;

  platform::Perr Write(const uint8_t* p, size_t n) override;
  std::pair<size_t, platform::Perr> Read(uint8_t* p, size_t n) override;
  // Shuts the connection down; later reads see the end of the stream and
  // later writes fail.  Idempotent.
  void Close() override;
  std::string Remote_address() const override { return remote_; }
  bool Closed() const { return closed_.load(); }

 private:
  int fd_;
  std::string remote_;
  std::atomic<bool> closed_{false};
};

// Opens a TCP connection to address (platform/host_port.h: a port from 1
// to 65535).  Failures read "dial tcp <address>: <reason>".
std::pair<std::unique_ptr<Tcp_conn>, platform::Perr> Dial(std::string_view address);

}  // namespace quarnlib

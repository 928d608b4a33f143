// A listening TCP socket on a free loopback port, for tests that play the
// other side of a connection. Only 127.0.0.1 is ever bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quarn_test {

struct Loopback_listener {
  int fd = -1;
  uint16_t port = 0;
};

// The descriptor is -1 when the socket could not be made.
inline Loopback_listener Listen_on_free_loopback_port(int backlog) {
  Loopback_listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd < 0) return l;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, backlog) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(l.fd);
    l.fd = -1;
    return l;
  }
  l.port = ntohs(a.sin_port);
  return l;
}

}  // namespace quarn_test

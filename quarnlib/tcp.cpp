// The client's TCP connection; see tcp.h.
#include "quarnlib/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host_port.h"

namespace quarnlib {

using platform::Perr;

Tcp_conn::Tcp_conn(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}

Tcp_conn::~Tcp_conn() {
  Close();
  ::close(fd_);
}

// send may take only part of the bytes: with n at 10 and 4 taken, p moves on by 4 and the loop
// sends the other 6. After a failure part of the data may already be out, and how much is not
// reported.
Perr Tcp_conn::Write(const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      return platform::Errno_perr("write tcp " + remote_, errno);
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return nullptr;
}

std::pair<size_t, Perr> Tcp_conn::Read(uint8_t* p, size_t n) {
  for (;;) {
    // n must be above 0: a recv of zero bytes returns 0, which the code below would report as the
    // end of the stream.
    ssize_t k = ::recv(fd_, p, n, 0);
    if (k > 0) return {static_cast<size_t>(k), nullptr};
    if (k == 0) return {0, platform::Perr_EOF()};
    if (errno == EINTR) continue;
    // A connection reset by the peer is its end, as far as a reader cares;
    // the reason still goes up with it.
    return {0, platform::Errno_perr("read tcp " + remote_, errno)};
  }
}

void Tcp_conn::Close() {
  // exchange lets only the first caller through, so two threads closing at once still shut the
  // socket down once.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

std::pair<std::unique_ptr<Tcp_conn>, Perr> Dial(std::string_view address) {
  const std::string what = "dial tcp " + std::string(address);
  const std::string prefix = what + ": ";
  auto [hp, perr] = platform::Parse_host_port(address);
  if (perr) return {nullptr, platform::Make_perr(prefix + platform::Perr_text(perr))};
  const std::string port = std::to_string(hp.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // With an empty host the node is null and, as AI_PASSIVE is not set, the lookup yields the
  // loopback address.
  int rc = ::getaddrinfo(hp.host.empty() ? nullptr : hp.host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return {nullptr, platform::Make_perr(prefix + ::gai_strerror(rc))};
  // Holds the failure of the latest address tried, so when they all fail the caller sees the last
  // reason; this first text stands only for an empty list.
  Perr last = platform::Make_perr(prefix + "no address");
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = platform::Errno_perr(what, errno);
      continue;
    }
    int r;
    do {
      r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      // Requests are flushed whole: send them at once.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::freeaddrinfo(list);
      return {std::make_unique<Tcp_conn>(fd, std::string(address)), nullptr};
    }
    // errno is read before ::close, which may overwrite it.
    last = platform::Errno_perr(what, errno);
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return {nullptr, last};
}

}  // namespace quarnlib

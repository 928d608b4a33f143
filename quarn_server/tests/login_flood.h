// A flood of connections against the server's listener, on a thread of its
// own, for the admission tests and bench/admission: raw sockets only (no
// package of the tree, no test framework), so that the benchmark's driver
// runs the same floods.
//
// Kinds:
//   ADDRESSES: `parallel` login requests (the bytes given: a wrong password)
//              under way at once, from `addresses` source addresses taken
//              in turn: 127.0.0.2 and the next ones, up to 250 of them,
//              else 127.2.0.1 on;
//   FRESH:     the same, from a fresh source address for every attempt
//              (127.16.0.1 on, some 15 million of them);
//   SILENT:    `parallel` connections from 127.0.0.3 that send nothing;
//   STALLED:   as SILENT, and a tenth as many that send half the request,
//              a fortieth that send one byte of it a second (never the
//              last).
// Every connection is opened again as soon as the server answers or closes
// it, and every socket is bound to its source address before its connect.
// Stop closes every socket at once, the attempts under way with them, as
// an attacker that goes leaves them in the listen backlog.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarn_server_test {

// 127.b.c.d, in host order.
inline uint32_t Loopback(uint32_t b, uint32_t c, uint32_t d) { return 127u << 24 | b << 16 | c << 8 | d; }

// A non-blocking socket bound to `source` (host order) with its connect to
// the loopback port under way; -1 when none can be made.  The local port
// is chosen at the connect, for the whole four-tuple, so that one source
// address may hold many connections.
inline int Connect_from(uint16_t port, uint32_t source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Login_flood {
 public:
  using Clock = std::chrono::steady_clock;
  enum Kind { ADDRESSES, FRESH, SILENT, STALLED };

  // `request`: the login request the connections send (whole, or part of
  // it for STALLED).
  Login_flood(uint16_t port, Kind kind, std::string request, int parallel, int addresses = 1)
      : port_(port), kind_(kind), addresses_(std::max(addresses, 1)), req_(std::move(request)) {
    const size_t n = static_cast<size_t>(std::max(parallel, 0));
    peers_.resize(kind == STALLED ? n + n / 10 + n / 40 : n);
    for (size_t i = n; i < peers_.size(); ++i) peers_[i].idle = i < n + n / 10 ? HALF : SLOW;
    task_ = std::thread([this] { run(); });
  }
  ~Login_flood() { Stop(); }
  Login_flood(const Login_flood&) = delete;
  Login_flood& operator=(const Login_flood&) = delete;

  void Stop() {
    stop_ = true;
    if (task_.joinable()) task_.join();
    for (Peer& p : peers_)
      if (p.fd >= 0) ::close(p.fd);
    peers_.clear();
  }
  // Connections that sent what they send; answered with response 0, with
  // response 1; closed by the server without a byte; not connected.
  uint64_t Attempts() const { return attempts_; }
  uint64_t Refused() const { return refused_; }
  uint64_t Let_in() const { return let_in_; }
  uint64_t Closed() const { return closed_; }
  uint64_t Unconnected() const { return unconnected_; }

 private:
  // What a connection sends: the request, nothing, half of it, or a byte
  // of it a second.
  enum Idle { NOTHING, HALF, SLOW };
  struct Peer {
    int fd = -1;
    bool sent = false;
    Idle idle = NOTHING;
    size_t bytes = 0;
    Clock::time_point next_byte{};
  };

  uint32_t next_source() {
    const uint64_t i = next_++;
    switch (kind_) {
      case SILENT:
      case STALLED:
        return Loopback(0, 0, 3);
      case ADDRESSES: {
        const uint32_t k = static_cast<uint32_t>(i % static_cast<uint64_t>(addresses_));
        return addresses_ <= 250 ? Loopback(0, 0, 2 + k) : Loopback(2, k / 250, 1 + k % 250);
      }
      case FRESH:
        break;
    }
    // 250 hosts in each of 250 x 240 nets.
    return Loopback(static_cast<uint32_t>(16 + i / 62500 % 240), static_cast<uint32_t>(i / 250 % 250),
                    static_cast<uint32_t>(1 + i % 250));
  }

  // How much of the request a peer sends once connected.
  size_t first_send(const Peer& p) const {
    if (kind_ == ADDRESSES || kind_ == FRESH) return req_.size();
    return p.idle == HALF ? req_.size() / 2 : 0;
  }

  void run() {
    using namespace std::chrono_literals;
    std::vector<pollfd> fds;
    while (!stop_) {
      const auto now = Clock::now();
      fds.clear();
      for (Peer& p : peers_) {
        if (p.fd < 0) {
          p.fd = Connect_from(port_, next_source());
          p.sent = false;
          p.bytes = 0;
          if (p.fd < 0) ++unconnected_;
        }
        if (p.fd >= 0 && p.sent && p.idle == SLOW && now >= p.next_byte && p.bytes + 1 < req_.size()) {
          if (::send(p.fd, req_.data() + p.bytes, 1, MSG_NOSIGNAL) == 1) ++p.bytes;
          p.next_byte = now + 1s;
        }
        fds.push_back(pollfd{p.fd, static_cast<short>(p.sent ? POLLIN : POLLOUT), 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        Peer& p = peers_[i];
        if (fds[i].revents == 0 || p.fd < 0) continue;
        if (!p.sent) {
          int err = 0;
          socklen_t len = sizeof err;
          const size_t n = first_send(p);
          if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
              (n == 0 || ::send(p.fd, req_.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n))) {
            p.sent = true;
            p.bytes = n;
            p.next_byte = Clock::now();
            ++attempts_;
            continue;
          }
          ++unconnected_;
        } else {
          uint8_t c;
          const ssize_t n = ::recv(p.fd, &c, 1, MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          if (n == 1 && c == 0) ++refused_;
          if (n == 1 && c == 1) ++let_in_;
          if (n != 1) ++closed_;
        }
        ::close(p.fd);
        p.fd = -1;
      }
    }
  }

  const uint16_t port_;
  const Kind kind_;
  const int addresses_;
  const std::string req_;
  std::vector<Peer> peers_;
  uint64_t next_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> attempts_{0}, refused_{0}, let_in_{0}, closed_{0}, unconnected_{0};
  std::thread task_;
};

}  // namespace quarn_server_test

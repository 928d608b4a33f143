#include "quarn_server/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "cache/journal.h"
#include "platform/host_port.h"
#include "quarn/context.h"
#include "quarn/sprintf.h"

namespace quarn_server {

namespace {

const platform::Perr& timeout_perr() {
  static const platform::Perr e = platform::Make_perr("read tcp: i/o timeout");
  return e;
}

const platform::Perr& write_timeout_perr() {
  static const platform::Perr e = platform::Make_perr("write tcp: i/o timeout");
  return e;
}

// Dead peers are found by the kernel too: probes after a minute of
// silence, every 15 s, four unanswered ones end the connection.
void set_keepalive(int fd) {
  const int one = 1;
  const int idle = 60;
  const int interval = 15;
  const int count = 4;
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

platform::Perr closed_perr(const std::string& remote) {
  return platform::Make_perr(quarn::Sprintf("read tcp %s: use of closed network connection", remote));
}

std::string address_text(const sockaddr* sa) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(sa, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "<unknown>";
  if (sa->sa_family == AF_INET6) return quarn::Sprintf("[%s]:%s", host, port);
  return quarn::Sprintf("%s:%s", host, port);
}

bool is_loopback(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr) >> 24) == 127;
  if (ss.ss_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

}  // namespace

Server_conn::Server_conn(int fd, std::string remote)
    : fd_(fd),
      remote_(std::move(remote)),
      connected_at_(std::chrono::steady_clock::now()),
      write_timeout_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::seconds(std::max<int64_t>(quarn::Param_read_timeout, 1)))
                            .count()) {}

Server_conn::~Server_conn() {
  Close();
  ::close(fd_);
  Leave_before_session();
}

bool Server_conn::Peer_hung_up() const {
  if (closed_.load()) return true;
  if (ahead_pos_ < ahead_.size()) return false;
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  if ((p.revents & POLLRDHUP) == 0) return false;
  // Its end came: gone unless requests it sent before are still to read.
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void Server_conn::Keep_alive() { set_keepalive(fd_); }

bool Server_conn::Peer_ended() const {
  if (closed_.load()) return true;
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Server_conn::Peer_reset() const {
  if (closed_.load()) return true;
  // A reset (or a fatal error) hangs both directions up; a peer that has
  // only ended its stream can still read an answer.
  pollfd p{fd_, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Server_conn::Wait_for_end(std::chrono::steady_clock::time_point until) const {
  for (;;) {
    if (Peer_ended()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLRDHUP, 0};
    (void)::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
  }
}

std::pair<size_t, bool> Server_conn::Read_now(uint8_t* p, size_t n) {
  for (;;) {
    if (closed_.load()) return {0, true};
    const ssize_t got = ::recv(fd_, p, n, MSG_DONTWAIT);
    if (got > 0) return {static_cast<size_t>(got), false};
    if (got == 0) return {0, true};
    if (errno == EINTR) continue;
    return {0, errno != EAGAIN && errno != EWOULDBLOCK};
  }
}

void Server_conn::Close() {
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

void Server_conn::Close_write() {
  if (!closed_.load()) ::shutdown(fd_, SHUT_WR);
}

Server_conn::Unread Server_conn::Look() const {
  if (closed_.load()) return Unread::END;
  char c;
  const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Unread::BYTES;
  if (n == 0) return Unread::END;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Unread::NOTHING : Unread::END;
}

void Server_conn::Close_with_answer(uint8_t answer) {
  if (closed_.load()) return;
  (void)::send(fd_, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  Close();
}

bool Server_conn::Is_timeout(const platform::Perr& e) { return e == timeout_perr() || e == write_timeout_perr(); }

platform::Perr Server_conn::Write(const uint8_t* p, size_t n) {
  using Clock = std::chrono::steady_clock;
  // A peer that stops reading fills the socket's buffers; past the
  // deadline the write fails, so that the session ends instead of holding
  // its locks for ever.
  const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(write_timeout_ns_.load());
  // Nothing leaves before every commit whose pages a session may have read
  // is durable (a commit's readers may run before its journal flush ends).
  if (n > 0 && commit_order_) cache::WORKERS_JOURNALS.Order().Wait_replies(reply_commits_.load());
  while (n > 0) {
    if (closed_.load())
      return platform::Make_perr(quarn::Sprintf("write tcp %s: use of closed network connection", remote_));
    const ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return platform::Errno_perr(quarn::Sprintf("write tcp %s", remote_), errno);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return write_timeout_perr();
      pollfd pfd{fd_, POLLOUT, 0};
      // Close shuts the socket down, which wakes the poll.
      const int r = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
      if (r < 0 && errno != EINTR) return platform::Errno_perr(quarn::Sprintf("write tcp %s", remote_), errno);
      continue;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return nullptr;
}

std::pair<size_t, platform::Perr> Server_conn::Read(uint8_t* p, size_t n) {
  using Clock = std::chrono::steady_clock;
  if (ahead_pos_ < ahead_.size() && n > 0 && !closed_.load()) {
    const size_t k = std::min(n, ahead_.size() - ahead_pos_);
    std::memcpy(p, ahead_.data() + ahead_pos_, k);
    ahead_pos_ += k;
    if (ahead_pos_ == ahead_.size()) {
      ahead_.clear();
      ahead_.shrink_to_fit();
      ahead_pos_ = 0;
    }
    return {k, nullptr};
  }
  for (;;) {
    if (closed_.load()) return {0, closed_perr(remote_)};
    const Clock::rep d = read_deadline_ns_.load();
    // The receive itself waits (one system call a request): the socket's
    // receive time-out is at most a second, so that a deadline moved
    // meanwhile counts, and is cut to what is left in the last second.
    int64_t wait_ms = 0;  // no time-out
    if (d != 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point(Clock::duration(d)) - Clock::now());
      if (left.count() <= 0) return {0, timeout_perr()};
      wait_ms = std::min<int64_t>(left.count() + 1, 1000);
    }
    if (wait_ms != rcvtimeo_ms_) {
      const timeval tv{static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>(wait_ms % 1000 * 1000)};
      (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      rcvtimeo_ms_ = wait_ms;
    }
    const ssize_t got = ::recv(fd_, p, n, 0);
    if (got > 0) return {static_cast<size_t>(got), nullptr};
    // Closed by this side while the read waited: a failure, not the peer's
    // end of stream.
    if (closed_.load()) return {0, closed_perr(remote_)};
    if (got == 0) return {0, platform::Perr_EOF()};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;  // the loop checks the deadline
    return {0, platform::Errno_perr(quarn::Sprintf("read tcp %s", remote_), errno)};
  }
}

Accept_failure Classify_accept_failure(int errnum) {
  switch (errnum) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
    case EOPNOTSUPP:
      return Accept_failure::BROKEN;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return Accept_failure::BACK_OFF;
    default:
      return Accept_failure::TRANSIENT;
  }
}

Tcp_listener::~Tcp_listener() { Close(); }

platform::Perr Tcp_listener::Listen(std::string_view address) {
  const std::string what = quarn::Sprintf("listen tcp %s", address);
  auto [hp, perr] = platform::Parse_host_port(address, platform::Port_zero::ALLOWED);
  if (perr) return platform::Make_perr(what + ": " + platform::Perr_text(perr));
  const std::string& host = hp.host;
  const std::string port = std::to_string(hp.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const int gai = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) return platform::Make_perr(what + ": " + ::gai_strerror(gai));
  // Without a host, prefer the dual-stack IPv6 socket, as one listener
  // then takes both families.
  addrinfo* pick = res;
  if (host.empty())
    for (addrinfo* a = res; a != nullptr; a = a->ai_next)
      if (a->ai_family == AF_INET6) pick = a;
  platform::Perr err;
  int fd = ::socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC, pick->ai_protocol);
  if (fd < 0) {
    err = platform::Errno_perr(what + ": socket", errno);
  } else {
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (pick->ai_family == AF_INET6 && host.empty()) {
      const int zero = 0;
      (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0) {
      err = platform::Errno_perr(what + ": bind", errno);
    } else if (::listen(fd, SOMAXCONN) != 0) {
      err = platform::Errno_perr(what + ": listen", errno);
    }
  }
  ::freeaddrinfo(res);
  if (err) {
    if (fd >= 0) ::close(fd);
    return err;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    local_ = address_text(reinterpret_cast<sockaddr*>(&ss));
    loopback_ = is_loopback(ss);
  }
  fd_ = fd;
  return nullptr;
}

Accept_result Tcp_listener::Accept() {
  Accept_result r;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    r.errnum = errno;
    r.err = platform::Errno_perr("accept tcp", r.errnum);
    return r;
  }
  const auto now = std::chrono::steady_clock::now();
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  try {
    r.conn = std::make_unique<Server_conn>(fd, address_text(reinterpret_cast<sockaddr*>(&ss)));
  } catch (const std::bad_alloc&) {
    // Without memory for the connection its descriptor goes at once.
    ::close(fd);
    throw;
  }
  // The kernel's time since it last sent data on the socket: nothing but
  // the handshake's answer yet, so the time since the client connected.
  tcp_info info{};
  socklen_t info_len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0 &&
      info_len >= offsetof(tcp_info, tcpi_last_data_sent) + sizeof info.tcpi_last_data_sent)
    r.conn->Set_connected_at(now - std::chrono::milliseconds(info.tcpi_last_data_sent));
  return r;
}

void Tcp_listener::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace quarn_server

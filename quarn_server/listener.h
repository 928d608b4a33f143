// The server's TCP side: the listener and the accepted connections.
//
// A listening address is "host:port" ("[v6-address]:port" for an IPv6
// literal); an empty host listens on every interface.  Failures read like
// "listen tcp 127.0.0.1:7777: bind: Address already in use".
//
// A connection implements platform::Conn: Write sends every byte or fails
// (never raising SIGPIPE), and fails with a time-out once one call has
// waited the write time-out for a peer that does not read (the read
// time-out, server parameter 9, unless set otherwise); Read returns at least one byte, the end of the
// stream (Perr_EOF) or an error, and a time-out error once the read
// deadline passes.  Close may be called from any thread while another is
// blocked on the connection: it shuts the socket down, which wakes them
// (a read then fails with "use of closed network connection", never the
// end of stream); the descriptor is released only by the destructor.
//
// A connection knows when its client connected: the accept takes it from
// the kernel (the time since the handshake, which the server's own first
// send would reset), so that the time a connection waited in the listen
// backlog counts as time its client had to speak.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"
#include "platform/stream.h"

namespace quarn_server {

class Server_conn : public platform::Conn {
 public:
  Server_conn(int fd, std::string remote);
  ~Server_conn() override;
  Server_conn(const Server_conn&) = delete;
  Server_conn& operator=(const Server_conn&) = delete;

  platform::Perr Write(const uint8_t* p, size_t n) override;
  std::pair<size_t, platform::Perr> Read(uint8_t* p, size_t n) override;
  void Close() override;
  std::string Remote_address() const override { return remote_; }
  // For waiting on the socket (poll); the connection keeps it.
  int Fd() const { return fd_; }

  // When the client's connect completed (at most the time the connection
  // was made here; see above).
  std::chrono::steady_clock::time_point Connected_at() const { return connected_at_; }
  void Set_connected_at(std::chrono::steady_clock::time_point t) { connected_at_ = t; }
  // What the socket holds that nobody has read, by a look that takes
  // nothing: bytes, the peer's end with nothing before it, or nothing yet.
  enum class Unread { NOTHING, BYTES, END };
  Unread Look() const;
  // Takes what the socket holds now, up to n bytes, without waiting: how
  // many (0 when nothing has come), and whether the peer's stream has
  // ended (or failed, or this side closed it) with nothing more to take.
  std::pair<size_t, bool> Read_now(uint8_t* p, size_t n);
  // Bytes taken from the socket before anyone read the connection (the
  // login waiter's): Read returns them first.  Before the first Read.
  void Give_back(std::string bytes) { ahead_ = std::move(bytes); }
  // Those bytes not read yet (the reading thread's).
  size_t Given_back() const { return ahead_.size() - ahead_pos_; }
  // TCP keepalive probes, for a connection that is kept (the accept loop
  // sets them once it has placed one: the many it closes at once need
  // none).
  void Keep_alive();
  // Whether the peer has ended its stream (or reset it), whatever it sent
  // before that is still unread; a look, without reading.  Wait_for_end
  // looks until `until`.
  bool Peer_ended() const;
  bool Wait_for_end(std::chrono::steady_clock::time_point until) const;
  // Whether the peer has reset the connection (or it has failed, or this
  // side closed it): nothing written can reach the peer any more, whatever
  // it sent before that is still unread; a look, without reading.
  bool Peer_reset() const;
  // Writes `answer` (one byte, without waiting: the socket has sent
  // nothing before) and shuts the connection down, as Close does.
  void Close_with_answer(uint8_t answer);

  // Reads fail with Is_timeout once the deadline has passed (a read already
  // waiting too); the time_point's zero value means no deadline.
  void Set_read_deadline(std::chrono::steady_clock::time_point t) {
    read_deadline_ns_.store(t.time_since_epoch().count());
  }
  std::chrono::steady_clock::time_point Read_deadline() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(read_deadline_ns_.load()));
  }
  // How long one Write may wait for the peer to take its bytes.
  void Set_write_timeout(std::chrono::nanoseconds t) { write_timeout_ns_.store(t.count()); }
  // Writes then wait for no commit: for answers that read no table (the
  // profiler's, a refused login's).  Set by the thread that writes, before
  // it writes; Write_with_commit_order goes back to the default.
  void Write_without_commit_order() { commit_order_ = false; }
  void Write_with_commit_order() { commit_order_ = true; }
  // Ends this side's stream once the bytes written are sent (the peer reads
  // its end); reading goes on.
  void Close_write();
  // A read or write that failed on its deadline.
  static bool Is_timeout(const platform::Perr& e);
  // The commits the next writes may depend on: every write waits until the
  // commits up to this number are durable; 0 (the default, and after
  // Clear_reply_commits) means every commit published so far.  The session
  // sets it to the number published when its batch ended, which bounds
  // what that batch can have read.
  void Set_reply_commits(uint64_t seq) { reply_commits_.store(seq); }
  void Clear_reply_commits() { reply_commits_.store(0); }

  // The connection counts among those not yet in a session until `leave`
  // runs: once, by Leave_before_session or, after the descriptor is
  // closed, by the destructor.  Not shared between threads.
  void Count_before_session(std::function<void()> leave) { leave_ = std::move(leave); }
  void Leave_before_session() {
    if (leave_) std::exchange(leave_, nullptr)();
  }
  // Whether the peer's stream has ended with nothing of it left in the
  // socket (nor given back), or the connection has failed: a look, without
  // reading.  (Bytes a reader has buffered are the caller's to count.)
  bool Peer_hung_up() const;

 private:
  int fd_;
  std::string remote_;
  std::atomic<bool> closed_{false};
  std::chrono::steady_clock::time_point connected_at_;
  std::atomic<std::chrono::steady_clock::rep> read_deadline_ns_{0};
  std::atomic<int64_t> write_timeout_ns_;
  std::atomic<uint64_t> reply_commits_{0};
  int64_t rcvtimeo_ms_ = 0;  // the socket's receive time-out; only the reading thread sets it
  bool commit_order_ = true;
  std::string ahead_;        // given back; the reading thread's alone
  size_t ahead_pos_ = 0;
  std::function<void()> leave_;
};

// What one Accept gives: a connection, or the failure with its errno.
struct Accept_result {
  std::unique_ptr<Server_conn> conn;
  int errnum = 0;
  platform::Perr err;
};

// How the accept loop treats a failed Accept.
enum class Accept_failure { TRANSIENT, BACK_OFF, BROKEN };
// EBADF, EINVAL, ENOTSOCK, EFAULT, EOPNOTSUPP: the listener is unusable;
// EMFILE, ENFILE, ENOBUFS, ENOMEM: out of resources, retry after a pause;
// everything else (ECONNABORTED, EINTR, EPROTO, a network error reported
// on the new socket, ...): retry at once.
Accept_failure Classify_accept_failure(int errnum);

class Tcp_listener {
 public:
  Tcp_listener() = default;
  ~Tcp_listener();
  Tcp_listener(const Tcp_listener&) = delete;
  Tcp_listener& operator=(const Tcp_listener&) = delete;

  // Binds and listens (the address as platform/host_port.h reads it, port
  // 0 allowed); the failure text as described above.
  platform::Perr Listen(std::string_view address);
  // The next connection; std::bad_alloc when there is no memory for it,
  // its descriptor closed.
  Accept_result Accept();
  // Stops listening: new connection attempts are refused.  Idempotent.
  void Close();
  // The port actually bound (useful with port 0).
  int Port() const { return port_; }
  // The address actually bound, as "127.0.0.1:6060" or "[::]:6060".
  const std::string& Local_address() const { return local_; }
  // Whether that address is a loopback one (127.0.0.0/8, ::1 or ::1's
  // IPv4-mapped form of 127.0.0.0/8): only this host can connect.
  bool Loopback_only() const { return loopback_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string local_;
  bool loopback_ = false;
};

}  // namespace quarn_server

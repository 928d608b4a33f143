// The profiler endpoint: a small HTTP/1.1 server, off unless
// -profiler_address is given, that shows the process's run-time counters.
// It only reads: nothing it serves changes the server, and nothing asks
// for a login, so anyone who can reach its address reads the counters.
//
// Pages: "/debug/pprof/" (an index in plain text) and "/debug/vars" (the
// same counters as JSON), for GET and HEAD.  An address without a host
// (":6060") listens on the loopback interface; only an explicit host
// reaches further, and the log says so when it listens.
//
// What it holds against a hostile peer:
//  1. One request per connection, answered with "Connection: close".
//  2. A request's head is read as it comes and never kept beyond its
//     bounds: the request line (414 beyond it), each header line, all of
//     them together and their number (431); a request that announces a
//     body gets 413.  The answer is decided as soon as a bound is passed,
//     without waiting for the line's end.
//  3. A request must arrive whole within PROFILER_REQUEST_DEADLINE of
//     its connection's accept, or the connection is closed without an
//     answer.
//  4. At most PROFILER_MAX_CONNECTIONS connections are open; a new one
//     closes the oldest (a slow or silent peer), so a fresh request is
//     always read.
//  5. The answer's write waits at most a second for the peer.
// The HTTP library the tree has (cpp-httplib 0.11, a compiled library)
// reads a header line whole before it looks at its length, and bounds
// neither the time a request takes to arrive (its time-out is per read)
// nor the connections it holds (its task queue cannot refuse one), so the
// endpoint is this small server of its own over the server's listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quarn_server {

inline constexpr std::chrono::seconds PROFILER_REQUEST_DEADLINE{3};
inline constexpr size_t PROFILER_MAX_CONNECTIONS = 16;
// Handler tasks at most: the open connections, and as many closed for room
// whose handler has not ended yet (each still holds its descriptor).
inline constexpr size_t PROFILER_MAX_HANDLERS = 2 * PROFILER_MAX_CONNECTIONS;
// The descriptors the endpoint may hold at once: its listener and a
// connection per handler.  The start-up keeps them out of the shares of
// the sessions and the connections before their session.
inline constexpr uint64_t PROFILER_DESCRIPTORS = 1 + PROFILER_MAX_HANDLERS;

// "127.0.0.1:6060" for ":6060"; other addresses unchanged.
std::string Profiler_listen_address(const std::string& address);

// Starts the profiler task.  Once it listens it logs the address (and,
// when that is not a loopback one, that anyone who reaches it reads the
// counters without a login); when it cannot listen (or its listener
// breaks), it logs the reason as one line and ends; the server goes on.
void Start_profiler(const std::string& address);

// The log line (without "profiler: ") of an endpoint listening on
// `address`: where, and, unless `loopback`, that anyone who can reach it
// reads the counters without a login.
std::string Profiler_listening_text(const std::string& address, bool loopback);

// The counters as "name value" lines.
std::string Profiler_counters_text();

// The head of one request (request line and header lines), taken as its
// bytes arrive.  Lines end with LF, a CR before it dropped; empty lines
// before the request line are skipped.
class Http_request_head {
 public:
  // The request line, or one header line, without its line end (414 or
  // 431 beyond it).
  static constexpr size_t LINE_BYTES_MAX = 4096;
  // Every byte of the head, line ends included (431 beyond it).
  static constexpr size_t HEAD_BYTES_MAX = 16384;
  static constexpr size_t HEADERS_MAX = 64;

  // Takes the bytes that follow those already fed; true once the answer is
  // decided, after which nothing more is looked at.
  bool Feed(std::string_view bytes);
  // The status of the answer (200, 400, 404, 405, 413, 414, 431, 505);
  // 0 while undecided.
  int Status() const { return status_; }
  bool Is_head_method() const { return method_ == "HEAD"; }
  // The request's path, without its query.
  const std::string& Path() const { return path_; }

 private:
  bool take_line();
  bool take_request_line();
  bool take_header_line();
  bool decide(int status) {
    status_ = status;
    return true;
  }

  int status_ = 0;
  bool request_line_seen_ = false;
  bool body_announced_ = false;
  size_t head_bytes_ = 0;
  size_t headers_ = 0;
  std::string line_;  // the line being read
  std::string method_;
  std::string path_;
};

// The whole answer to a decided request: status line, headers, and the
// page (or the status's text) unless the method was HEAD.
std::string Profiler_answer(const Http_request_head& head);

}  // namespace quarn_server

// The profiler endpoint; see profiler.h for what it holds against a peer.
//
// One task accepts; each connection gets a handler task of its own, which
// reads one request head under its deadline, writes the answer, and closes.
// The accept task keeps the open connections, oldest first: a new one
// past PROFILER_MAX_CONNECTIONS closes the oldest, whose handler then ends
// at once.
#include "quarn_server/profiler.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cache/gcache.h"
#include "cache/worker.h"
#include "platform/host_port.h"
#include "platform/perr.h"
#include "platform/thread.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/out_of_memory.h"
#include "quarn/sprintf.h"
#include "quarn_server/listener.h"
#include "quarn_server/log_run.h"
#include "quarn_server/login_gate.h"

namespace quarn_server {

namespace {

using Clock = std::chrono::steady_clock;

const auto START = Clock::now();

// How long the answer's write may wait for the peer.
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(1);
// After the answer, what the peer still sends is read and dropped (so that
// closing does not reset the connection before the peer has read the
// answer), for so long and so many bytes at most.
constexpr auto LINGER = std::chrono::milliseconds(500);
constexpr size_t LINGER_BYTES = 64 * 1024;

std::vector<std::pair<std::string, uint64_t>> counters() {
  auto [pinned, lru, free] = cache::GPAGE_CACHE.Lists_count();
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - START);
  return {
      {"uptime_seconds", static_cast<uint64_t>(up.count())},
      {"workers_in_use", cache::G_WORKER_QUEUE.Workers_in_use()},
      {"logins_waiting_for_a_worker", G_SLOT_WAITERS.Count()},
      {"connections_before_session", G_BEFORE_SESSION.Count()},
      {"read_cache_pages_total", cache::GPC_TOTAL_NUMBER_OF_PAGES},
      {"read_cache_pages_pinned", pinned},
      {"read_cache_pages_lru", lru},
      {"read_cache_pages_free", free},
      {"shutdown_flag", static_cast<uint64_t>(quarn::G_server_shutdown_flag.load())},
  };
}

std::string counters_json() {
  std::string j = "{";
  bool first = true;
  for (const auto& [name, v] : counters()) {
    j += quarn::Sprintf("%s\"%s\": %d", first ? "" : ", ", name, v);
    first = false;
  }
  return j + "}\n";
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
  }
  return "Internal Server Error";
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The characters of a method or header name (RFC 9110's token).
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// ---- connections ----

// The open connections of the endpoint, oldest first, and the handler
// tasks still running (a closed connection's handler ends at once).
struct Endpoint {
  std::mutex mu;
  std::condition_variable handler_ended;
  std::list<std::shared_ptr<Server_conn>> open;
  size_t handlers = 0;
};

// Reads one request head under the connection's deadline and answers it.
// A peer that leaves, or one too slow, gets no answer.
void serve_request(Server_conn& c) {
  c.Set_read_deadline(Clock::now() + PROFILER_REQUEST_DEADLINE);
  c.Set_write_timeout(WRITE_TIMEOUT);
  c.Write_without_commit_order();
  Http_request_head head;
  uint8_t buf[4096];
  for (;;) {
    auto [n, err] = c.Read(buf, sizeof buf);
    if (err) return;
    if (head.Feed(std::string_view(reinterpret_cast<const char*>(buf), n))) break;
  }
  const std::string answer = Profiler_answer(head);
  if (c.Write(reinterpret_cast<const uint8_t*>(answer.data()), answer.size())) return;
  c.Close_write();
  c.Set_read_deadline(Clock::now() + LINGER);
  for (size_t drained = 0; drained < LINGER_BYTES;) {
    auto [n, err] = c.Read(buf, sizeof buf);
    if (err) break;
    drained += n;
  }
}

void handle(const std::shared_ptr<Endpoint>& ep, const std::shared_ptr<Server_conn>& c) {
  try {
    serve_request(*c);
  } catch (const std::bad_alloc&) {
    // Memory ran out for its answer: the request goes unanswered.
  }
  std::lock_guard lk(ep->mu);
  ep->open.remove(c);
  ep->handlers--;
  ep->handler_ended.notify_all();
}

// The connections refused a task (no thread, no memory for it): a run of
// log lines, so that a flood of connections while threads or memory are
// short writes a handful of lines, not one each.
Log_run g_taskless_connections([](uint64_t n) {
  return quarn::Sprintf("profiler: %d connections had no task, in a run now over", n);
});

// Takes a new connection in: closes the oldest one past the bound and
// starts the new one's handler.  Waits while the handlers of connections
// closed for room have not ended yet, so that their number stays bounded
// too.  Memory that runs out on the way costs this connection alone: the
// task is made before the connection counts, and nothing that may throw
// comes between its count and its handler's start or the count's return.
void admit(const std::shared_ptr<Endpoint>& ep, std::shared_ptr<Server_conn> c) {
  std::function<void()> task = [ep, c] { handle(ep, c); };
  {
    std::unique_lock lk(ep->mu);
    ep->handler_ended.wait(lk, [&] { return ep->handlers < PROFILER_MAX_HANDLERS; });
    if (ep->open.size() >= PROFILER_MAX_CONNECTIONS) {
      ep->open.front()->Close();
      ep->open.pop_front();
    }
    ep->open.push_back(c);
    ep->handlers++;
  }
  // A thread the host refuses costs this connection alone.
  if (platform::Perr e = platform::Start_detached_thread(std::move(task))) {
    {
      std::lock_guard lk(ep->mu);
      ep->open.remove(c);
      ep->handlers--;
    }
    try {
      const uint64_t n = g_taskless_connections.Count();
      if (n == 1)
        quarn::Log("profiler: no task for a connection: %s", platform::Perr_text(e));
      else if (Log_run::Logged(n))
        quarn::Log("profiler: %d connections with no task so far in this run, the last: %s", n, platform::Perr_text(e));
    } catch (const std::bad_alloc&) {
    }
  }
}

void accept_loop(Tcp_listener& listener) {
  auto ep = std::make_shared<Endpoint>();
  std::chrono::milliseconds back_off(5);
  for (;;) try {
    // Its allocations are the connection's (a test may have one fail).
    quarn::Counted_allocations counted(quarn::Alloc_scope::PROFILER);
    Accept_result r = listener.Accept();
    if (r.conn) {
      back_off = std::chrono::milliseconds(5);
      admit(ep, std::move(r.conn));
      continue;
    }
    switch (Classify_accept_failure(r.errnum)) {
      case Accept_failure::BROKEN:
        quarn::Log("profiler: %s; the endpoint ends", platform::Perr_text(r.err));
        return;
      case Accept_failure::BACK_OFF:
        std::this_thread::sleep_for(back_off);
        back_off = std::min<std::chrono::milliseconds>(back_off * 2, std::chrono::seconds(1));
        break;
      case Accept_failure::TRANSIENT:
        break;
    }
  } catch (const std::bad_alloc&) {
    // The connection in hand has gone unanswered; memory is waited for.
    std::this_thread::sleep_for(back_off);
    back_off = std::min<std::chrono::milliseconds>(back_off * 2, std::chrono::seconds(1));
  }
}

}  // namespace

// ---- the request head ----

bool Http_request_head::Feed(std::string_view in) {
  while (status_ == 0 && !in.empty()) {
    const size_t nl = in.find('\n');
    const std::string_view piece = in.substr(0, nl);
    const size_t limit = LINE_BYTES_MAX + 1;  // the CR before the LF
    if (line_.size() + piece.size() > limit) return decide(request_line_seen_ ? 431 : 414);
    if (head_bytes_ + piece.size() + 1 > HEAD_BYTES_MAX) return decide(431);
    line_.append(piece);
    head_bytes_ += piece.size();
    if (nl == std::string_view::npos) return false;
    head_bytes_++;
    in.remove_prefix(nl + 1);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.size() > LINE_BYTES_MAX) return decide(request_line_seen_ ? 431 : 414);
    if (take_line()) return true;
    line_.clear();
  }
  return status_ != 0;
}

bool Http_request_head::take_line() {
  if (!request_line_seen_) return line_.empty() ? false : take_request_line();
  if (!line_.empty()) return take_header_line();
  // The end of the head.
  if (method_ != "GET" && method_ != "HEAD") return decide(405);
  if (body_announced_) return decide(413);
  return decide(path_ == "/debug/pprof/" || path_ == "/debug/vars" ? 200 : 404);
}

bool Http_request_head::take_request_line() {
  request_line_seen_ = true;
  const std::string_view line = line_;
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return decide(400);
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return decide(400);
  const bool version_form = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
                            version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
  if (!version_form) return decide(400);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return decide(505);
  method_.assign(method);
  path_.assign(target.substr(0, target.find('?')));
  return false;
}

bool Http_request_head::take_header_line() {
  if (++headers_ > HEADERS_MAX) return decide(431);
  const std::string_view line = line_;
  const size_t colon = line.find(':');
  // A line that continues the previous one (obsolete folding) is refused.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return decide(400);
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (equal_ignoring_case(name, "content-length")) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return decide(400);
    if (value.find_first_not_of('0') != std::string_view::npos) body_announced_ = true;
  } else if (equal_ignoring_case(name, "transfer-encoding")) {
    body_announced_ = true;
  }
  return false;
}

std::string Profiler_answer(const Http_request_head& head) {
  const int status = head.Status();
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  if (status == 200 && head.Path() == "/debug/vars") {
    type = "application/json";
    body = counters_json();
  } else if (status == 200) {
    body = "quarn server counters\n\n" + Profiler_counters_text();
  } else {
    body = std::string(reason(status)) + "\n";
  }
  std::string out = quarn::Sprintf("HTTP/1.1 %d %s\r\n", status, reason(status));
  out += "Content-Type: " + type + "\r\n";
  out += quarn::Sprintf("Content-Length: %d\r\n", static_cast<uint64_t>(body.size()));
  if (status == 405) out += "Allow: GET, HEAD\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (!head.Is_head_method()) out += body;
  return out;
}

// ---- the task ----

std::string Profiler_listen_address(const std::string& address) {
  auto [hp, e] = platform::Parse_host_port(address, platform::Port_zero::ALLOWED);
  if (!e && hp.host.empty()) return "127.0.0.1:" + std::to_string(hp.port);
  return address;
}

std::string Profiler_listening_text(const std::string& address, bool loopback) {
  if (loopback) return "listening on " + address;
  return "listening on " + address +
         ", which is not a loopback address: anyone who can reach it reads the server's counters "
         "without a login";
}

std::string Profiler_counters_text() {
  std::string s;
  for (const auto& [name, v] : counters()) s += quarn::Sprintf("%s %d\n", name, v);
  return s;
}

void Start_profiler(const std::string& address) {
  const std::string where = Profiler_listen_address(address);
  const platform::Perr e = platform::Start_detached_thread([where] {
    Tcp_listener listener;
    try {
      if (platform::Perr err = listener.Listen(where)) {
        quarn::Log("profiler: %s", platform::Perr_text(err));
        return;
      }
      quarn::Log("profiler: %s", Profiler_listening_text(listener.Local_address(), listener.Loopback_only()));
    } catch (const std::bad_alloc&) {
      quarn::Stop_for_memory("starting the profiler");
    }
    accept_loop(listener);
  });
  if (e) quarn::Log("profiler: %s; the endpoint does not run", platform::Perr_text(e));
}

}  // namespace quarn_server

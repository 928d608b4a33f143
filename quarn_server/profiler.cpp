#include "quarn_server/profiler.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "cache/gcache.h"
#include "cache/worker.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/sprintf.h"
#include "quarn_server/listener.h"
#include "quarn_server/login_gate.h"

namespace quarn_server {

namespace {

const auto START = std::chrono::steady_clock::now();

std::vector<std::pair<std::string, uint64_t>> counters() {
  auto [pinned, lru, free] = cache::GPAGE_CACHE.Lists_count();
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - START);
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

}  // namespace

std::string Profiler_listen_address(const std::string& address) {
  std::string host, port;
  if (Split_host_port(address, host, port) && host.empty()) return "127.0.0.1:" + port;
  return address;
}

std::string Profiler_counters_text() {
  std::string s;
  for (const auto& [name, v] : counters()) s += quarn::Sprintf("%s %d\n", name, v);
  return s;
}

void Start_profiler(const std::string& address) {
  const std::string where = Profiler_listen_address(address);
  std::thread([where] {
    std::string host, port;
    int port_no = -1;
    if (Split_host_port(where, host, port)) {
      port_no = 0;
      for (char c : port) {
        if (c < '0' || c > '9' || port_no > 65535) {
          port_no = -1;
          break;
        }
        port_no = port_no * 10 + (c - '0');
      }
      if (port_no > 65535) port_no = -1;
    }
    if (port_no < 0) {
      quarn::Log("profiler: listen tcp %s: bad address", where);
      return;
    }
    httplib::Server srv;
    srv.Get("/debug/pprof/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("quarn server counters\n\n" + Profiler_counters_text(), "text/plain");
    });
    srv.Get("/debug/vars", [](const httplib::Request&, httplib::Response& res) {
      std::string j = "{";
      bool first = true;
      for (const auto& [name, v] : counters()) {
        j += quarn::Sprintf("%s\"%s\": %d", first ? "" : ", ", name, v);
        first = false;
      }
      res.set_content(j + "}\n", "application/json");
    });
    errno = 0;
    if (!srv.bind_to_port(host.c_str(), port_no)) {
      const int e = errno;
      quarn::Log("profiler: listen tcp %s: %s", where, e != 0 ? std::strerror(e) : "cannot bind");
      return;
    }
    if (!srv.listen_after_bind()) quarn::Log("profiler: HTTP server on %s ended", where);
  }).detach();
}

}  // namespace quarn_server

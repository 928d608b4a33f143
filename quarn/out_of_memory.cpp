/*
 * Decides what a refused allocation costs, whether the host refused it or a test armed it to fail.
 * Allocating code asks Take_armed_allocation_failure before it tries and Retry_refused_allocation
 * after a refusal. The latter goes by tl_critical: outside a critical change the caller gives up,
 * inside one it waits, until Stop_for_memory ends the process. Counts and the critical change
 * belong to the thread, while the armed lists and the begun counters are shared; the lists are
 * read without a lock, so arming must come before other threads count.
 */
#include "quarn/out_of_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/stream.h"
#include "quarn/log.h"
#include "quarn/messages.h"

namespace quarn {

namespace {

// The armed failures of each scope: the k-th scope begun fails its
// allocation number lists[scope][k - 1] (0: none).  Written before any
// thread counts, read only afterwards.
constexpr size_t ARMED_MAX = 4096;
struct Armed {
  std::array<uint64_t, ARMED_MAX> at{};
  size_t count = 0;
};
constinit std::array<Armed, ALLOC_SCOPES> g_armed{};
constinit std::array<std::atomic<uint64_t>, ALLOC_SCOPES> g_begun{};
constinit std::atomic<uint64_t> g_taken{0};

// The calling thread's count; trivially destructible, so a thread's first
// allocation registers nothing for its end.
struct Thread_count {
  Alloc_scope scope = Alloc_scope::NONE;
  uint64_t count = 0;
  uint64_t fail_at = 0;     // 0: nothing more fails
  bool persistent = false;  // fail_at's "n!"
};
constinit thread_local Thread_count tl_count{};
constinit thread_local const char* tl_critical = nullptr;
// Set by a persistent failure inside a critical change: its retries fail.
constinit thread_local bool tl_refusing = false;
constinit thread_local std::chrono::steady_clock::time_point tl_refused_since{};

// Each armed number, with the persistent mark in its top bit.
constexpr uint64_t PERSISTENT = uint64_t{1} << 63;

void* g_reserve = nullptr;

}  // namespace

bool g_allocation_failures_armed = false;

// Starts a count of its own from zero, so allocations made here do not advance the outer scope's
// count. With "login=3,17" armed, the second login has k = 2, reads at[1] and fails its 17th
// allocation; the third has k above the list's count and fails none.
Counted_allocations::Counted_allocations(Alloc_scope scope) noexcept
    : scope_(tl_count.scope), count_(tl_count.count), fail_at_(tl_count.fail_at) {
  tl_count.scope = scope;
  tl_count.count = 0;
  tl_count.fail_at = 0;
  tl_count.persistent = false;
  if (!g_allocation_failures_armed || scope == Alloc_scope::NONE) return;
  const Armed& a = g_armed[static_cast<size_t>(scope)];
  const uint64_t k = g_begun[static_cast<size_t>(scope)].fetch_add(1) + 1;
  if (k > a.count) return;
  tl_count.fail_at = a.at[k - 1] & ~PERSISTENT;
  tl_count.persistent = (a.at[k - 1] & PERSISTENT) != 0;
}

Counted_allocations::~Counted_allocations() {
  tl_count.scope = scope_;
  tl_count.count = count_;
  tl_count.fail_at = fail_at_;
  tl_count.persistent = false;
}

// Counts only while fail_at is set and clears it on a hit, so a plain number fails one allocation.
// A persistent one hit inside a critical change sets tl_refusing, which then refuses the retries
// before they reach the count or g_taken.
bool Take_armed_allocation_failure() noexcept {
  if (tl_refusing) return true;
  Thread_count& t = tl_count;
  if (t.fail_at == 0) return false;
  if (++t.count != t.fail_at) return false;
  t.fail_at = 0;
  tl_refusing = t.persistent && tl_critical != nullptr;
  g_taken.fetch_add(1);
  return true;
}

// Parses into a local copy and replaces the shared lists only once the whole text is good, so a
// bad text leaves the earlier arming as it was. A name given twice extends its list:
// "login=3;login=17" equals "login=3,17".
bool Arm_allocation_failures(std::string_view failures) {
  std::array<Armed, ALLOC_SCOPES> armed{};
  bool any = false;
  while (!failures.empty()) {
    const size_t semi = failures.find(';');
    std::string_view part = failures.substr(0, semi);
    failures = semi == std::string_view::npos ? std::string_view() : failures.substr(semi + 1);
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = part.substr(0, eq);
    Alloc_scope scope;
    if (name == "login")
      scope = Alloc_scope::LOGIN;
    else if (name == "session")
      scope = Alloc_scope::SESSION;
    else if (name == "catalogue")
      scope = Alloc_scope::CATALOGUE;
    else if (name == "profiler")
      scope = Alloc_scope::PROFILER;
    else
      return false;
    Armed& a = armed[static_cast<size_t>(scope)];
    std::string_view list = part.substr(eq + 1);
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      const bool persistent = !item.empty() && item.back() == '!';
      const std::string_view digits = persistent ? item.substr(0, item.size() - 1) : item;
      uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // The top bit holds the persistent mark, so numbers from 2^63 up are refused. An empty item,
      // as in "3,,17", fails as well because from_chars finds no digit.
      if (ec != std::errc() || ptr != digits.data() + digits.size() || n >= PERSISTENT || a.count == ARMED_MAX)
        return false;
      a.at[a.count++] = persistent && n != 0 ? n | PERSISTENT : n;
      any = any || n != 0;
    }
  }
  g_armed = armed;
  for (auto& b : g_begun) b.store(0);
  g_taken.store(0);
  // Zeros alone, as in "login=0", parse well but leave this false, so allocations skip the
  // counting.
  g_allocation_failures_armed = any;
  return true;
}

uint64_t Armed_allocation_failures_taken() { return g_taken.load(); }

Critical_change::Critical_change(const char* what) noexcept : outer_(Begin_critical_change(what)) {}
Critical_change::~Critical_change() { End_critical_change(outer_); }

// Hands back the outer change's text, or null when there is none; nested changes must end in
// reverse order to restore it rightly.
const char* Begin_critical_change(const char* what) noexcept { return std::exchange(tl_critical, what); }
void End_critical_change(const char* outer) noexcept {
  tl_critical = outer;
  if (outer == nullptr) tl_refusing = false;  // memory that did not come back was the change's
}

bool Retry_refused_allocation(unsigned attempt) noexcept {
  const char* what = tl_critical;
  if (what == nullptr) return false;
  const auto now = std::chrono::steady_clock::now();
  // The first refusal restarts the clock, so each allocation gets the full wait.
  if (attempt == 0) tl_refused_since = now;
  if (now - tl_refused_since >= CRITICAL_MEMORY_WAIT) Stop_for_memory(what);
  Pause_for_memory(attempt);
  return true;
}

void* Malloc_or_throw(size_t bytes) {
  // malloc(0) may return null, which would pass for a refusal, so one byte is asked for instead.
  void* p = Allocate_retrying(
      [&] { return Allocation_fails_for_testing() ? nullptr : std::malloc(bytes == 0 ? 1 : bytes); });
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Pause_for_memory(unsigned attempt) noexcept {
  // Attempts 0 to 6 wait 1, 2, 4 and so on to 64 ms; from 7 on, 128 is cut to 100. Capping the
  // shift also keeps it within the width of unsigned.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1u << std::min(attempt, 7u), 100u)));
}

void Stop_for_memory(std::string_view what) noexcept {
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true))
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the first one ends the process
  // The line's own allocations must throw, not wait or stop again.
  tl_critical = nullptr;
  tl_refusing = false;
  std::free(std::exchange(g_reserve, nullptr));
  const std::string_view tail =
      ": the server stops; its next start replays the journals, and nothing committed is lost";
  try {
    Log_line(std::string("memory ran out while ").append(what).append(tail));
    Log_flush();
  } catch (...) {
    // Not even the line: its text, as it stands, on standard error.
    platform::Fd_stream err(2);
    // Written piece by piece, since joining the texts would need memory again.
    for (std::string_view s : {std::string_view("memory ran out while "), what, tail, std::string_view("\n")})
      (void)err.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  platform::Exit_now(1);
}

void Keep_memory_reserve(size_t bytes) {
  // A later call keeps the block already held. If malloc refuses, the pointer stays null, which
  // free accepts.
  if (g_reserve == nullptr) g_reserve = std::malloc(bytes);
}

Err Out_of_memory_error(std::string_view what, Severity_id_t severity) {
  return New_Error(ERROR_RESOURCE, ERROR_OUT_OF_MEMORY, severity, std::string(what));
}

}  // namespace quarn

/*
 * Holds the process-wide function variables, the server settings and one random generator behind a
 * lock. The Root_function objects panic when called before Set, while the two plain pointers start
 * null and are tested by the inline helpers that use them. Every random function goes through
 * Draw, which locks for one draw at a time.
 */
#include "quarn/globals.h"

#include <chrono>
#include <mutex>
#include <random>

#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace quarn {

void Panic_unset_root_function(const char* name) {
  Panic(Sprintf("function variable %s called before it was set", name));
}

// constinit demands initialisation at compile time, so a Set made during another file's static
// initialisation cannot be overwritten by a later constructor.
constinit Root_function<std::pair<int64_t, Err>(Context&, Basicblock&)> Execute_basicblock{
    "Execute_basicblock"};
std::pair<int64_t, Err> (*G_executor_with_idle_empty_blocks)(Context&, Basicblock&) = nullptr;
std::unique_ptr<Prepared_block> (*G_prepare_block)(Basicblock&) = nullptr;
constinit Root_function<Err(Context&, const Object_qname_t&, const GTabledef_ref&, const Tabledef_ref&)>
    Fill_index_with_records{"Fill_index_with_records"};
constinit Root_function<Err(Context&, const GTabledef_ref&, std::string_view)> Check_column_not_null{
    "Check_column_not_null"};

std::atomic<int32_t> G_server_shutdown_flag{0};
std::string G_SERVERNAME;
std::string G_SERVER_DEFAULT_COLLATION;
std::string G_LISTENER_ADDRESS;
// The installation values of the two server parameters, until start-up reads
// the stored ones.
int64_t G_BATCH_TEXT_MAX_SIZE = 1000000;
int64_t G_BATCH_INSERTS_MAX_COUNT = 1000;
bool G_DEBUG_FLAG = false;

namespace {

struct Random_state {
  std::mutex mu;
  std::mt19937_64 gen;
};

Random_state& Rng() {
  // Built on first use, under the language's own guard, so a draw or a seed works even during
  // static initialisation.
  static Random_state s;
  return s;
}

uint64_t Draw() {
  auto& r = Rng();
  std::lock_guard lk(r.mu);
  return r.gen();
}

// Uniform in [0, n) for n > 0, without the bias of a plain modulo.
uint64_t Draw_below(uint64_t n) {
  // For n = 10 the remainder is 5, so the six highest values are drawn again and each digit stays
  // equally likely. A zero n would divide by zero; callers assert n > 0 first.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;  // a multiple of n
  for (;;) {
    uint64_t x = Draw();
    if (x < limit) return x % n;
  }
}

}  // namespace

void Init_random() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    Seed_random(static_cast<uint64_t>(ns));
  });
}

void Seed_random(uint64_t seed) {
  auto& r = Rng();
  std::lock_guard lk(r.mu);
  r.gen.seed(seed);
}

// Keeps 53 bits, what a double holds exactly, so the largest result is 1 - 2^-53 and rounding
// cannot reach 1.
double Random_float64() { return static_cast<double>(Draw() >> 11) * 0x1.0p-53; }

// Keeps 24 bits for the same reason: a float made from more could round up to 1.
float Random_float32() { return static_cast<float>(Draw() >> 40) * 0x1.0p-24f; }

int32_t Random_int31n(int32_t n) {
  Assert(n > 0);
  return static_cast<int32_t>(Draw_below(static_cast<uint64_t>(n)));
}

int64_t Random_int63n(int64_t n) {
  Assert(n > 0);
  return static_cast<int64_t>(Draw_below(static_cast<uint64_t>(n)));
}

}  // namespace quarn

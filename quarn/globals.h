// Process-wide state of the root package: the three function variables
// through which low packages reach high ones, the settings the server
// program makes at start-up, the shutdown flag and the random generator.
//
// Rules:
//  1. The function variables and settings are written during start-up
//     (package initialisation, then the server program) before any session
//     task starts, and only read afterwards: no lock.
//  2. G_server_shutdown_flag goes from 0 to 1 once, by an atomic exchange
//     from any of the three shutdown paths, and never back.
//  3. Every draw of random values comes from one generator, seeded once by
//     Init_random (part of Init_quarn) with the time in nanoseconds; draws
//     are serialised by a lock, so sessions may draw concurrently.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/error.h"
#include "quarn/instr.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace quarn {

class Context;

[[noreturn]] void Panic_unset_root_function(const char* name);

// A function variable: set once at start-up, called afterwards.  Calling it
// unset is a fatal internal error.  A plain function pointer: the cursors
// call Execute_basicblock once per row.
template <class Sig>
class Root_function;

template <class R, class... A>
class Root_function<R(A...)> {
 public:
  using Fn = R (*)(A...);
  constexpr explicit Root_function(const char* name) : name_(name) {}

  void Set(Fn f) { fn_ = f; }
  bool Is_set() const { return fn_ != nullptr; }
  Fn Get() const { return fn_; }
  R operator()(A... args) const {
    if (fn_ == nullptr) [[unlikely]]
      Panic_unset_root_function(name_);
    return fn_(std::forward<A>(args)...);
  }

 private:
  Fn fn_ = nullptr;
  const char* name_;
};

// Runs one block (the virtual machine's executor, set by the server
// program): the value of a RETURN in the block (0 when none) and the error
// that stopped it.
extern Root_function<std::pair<int64_t, Err>(Context&, Basicblock&)> Execute_basicblock;
// The executor for which running an empty block does nothing (the
// machine's, registered beside it).  While it is the one set, a caller that
// runs a block once per row may pass over an empty one; any other executor
// (a test's stand-in, which gives empty blocks a meaning) runs every block.
extern std::pair<int64_t, Err> (*G_executor_with_idle_empty_blocks)(Context&, Basicblock&);
inline bool Block_is_idle(const Basicblock* bb) {
  return bb == nullptr ||
         (bb->Bb_instr3ac_list.empty() && Execute_basicblock.Get() == G_executor_with_idle_empty_blocks &&
          G_executor_with_idle_empty_blocks != nullptr);
}
// A block made ready to run many times in a row, for a caller that runs
// the same block once per row (the machine's form, registered beside its
// executor).  Run does what the executor does on the block and gives the
// error that stopped it; it holds while the block's instructions and
// operands stay as they were when it was made.
class Prepared_block {
 public:
  virtual ~Prepared_block() = default;
  virtual Err Run(Context& ctx) = 0;
};
extern std::unique_ptr<Prepared_block> (*G_prepare_block)(Basicblock&);
// The prepared form of bb while the machine's executor is the one set;
// null otherwise (and for no block): the caller runs the block through
// Execute_basicblock then.
inline std::unique_ptr<Prepared_block> Prepare_block(Basicblock* bb) {
  if (bb == nullptr || G_prepare_block == nullptr || G_executor_with_idle_empty_blocks == nullptr ||
      Execute_basicblock.Get() != G_executor_with_idle_empty_blocks)
    return nullptr;
  return G_prepare_block(*bb);
}
// Fills a new index of an existing table from the table's rows, in the
// session's write cache (set by the statement executors).
extern Root_function<Err(Context&, const Object_qname_t&, const GTabledef_ref&, const Tabledef_ref&)>
    Fill_index_with_records;
// 1509 for the first row whose column is NULL, 1333 for a column the table
// lacks (set by the cursors).
extern Root_function<Err(Context&, const GTabledef_ref&, std::string_view)> Check_column_not_null;

// ---- Settings made by the server program at start-up ----

extern std::atomic<int32_t> G_server_shutdown_flag;
extern std::string G_SERVERNAME;                // server parameter 1
extern std::string G_SERVER_DEFAULT_COLLATION;  // server parameter 0
extern std::string G_LISTENER_ADDRESS;          // command line or listener_address.cfg
extern int64_t G_BATCH_TEXT_MAX_SIZE;           // server parameter 17, bytes
extern int64_t G_BATCH_INSERTS_MAX_COUNT;       // server parameter 18
extern bool G_DEBUG_FLAG;                       // -debug

inline void Set_server_shutdown_flag() { G_server_shutdown_flag.exchange(1); }
inline bool Server_shutdown_flag_is_set() { return G_server_shutdown_flag.load() == 1; }

// ---- The process random generator ----

// Seeds the generator with the current time in nanoseconds since
// 1970-01-01 00:00:00 UTC; idempotent.  Part of Init_quarn, after the tables.
void Init_random();
// Restarts the sequence from a seed (tests).
void Seed_random(uint64_t seed);
// Uniform in [0, 1).
double Random_float64();
float Random_float32();
// Uniform in [0, n); n must be positive.
int32_t Random_int31n(int32_t n);
int64_t Random_int63n(int64_t n);

}  // namespace quarn

// The dispatch table and the loop of the block executor.
#include <array>
#include <memory>
#include <tuple>
#include <vector>

#include "data/aggregates.h"
#include "data/arith_int.h"
#include "data/cast_num.h"
#include "data/cast_text.h"
#include "data/compare.h"
#include "data/arith_dec.h"
#include "data/cast_num.h"
#include "data/binary.h"
#include "data/convert.h"
#include "data/func_date.h"
#include "data/func_generic.h"
#include "data/func_math.h"
#include "data/func_string.h"
#include "data/in_case.h"
#include "data/text.h"
#include "quarn/globals.h"
#include "data/func_catalogue.h"
#include "data/func_format.h"
#include "data/func_language.h"
#include "data/func_random.h"
#include "quarn/panic.h"
#include "vm/handler.h"
#include "vm/handlers_stmt.h"
#include "vm/handlers_value.h"
#include "vm/instr_info.h"
#include "vm/instrcodes.h"
#include "vm/vm.h"

namespace vm {

namespace {

bool Run_hole(Exec&, const Instr3ac&) { quarn::Panic("unknown instr code"); }

[[maybe_unused]] bool Run_pending(Exec&, const Instr3ac& in) {
  quarn::Panic(quarn::Sprintf("instr code %d: no handler for the %s family yet", static_cast<int64_t>(in.Code),
                              Get_instr_info(in.Code).Family));
}

constexpr std::array<Runner, INSTR_CODE_LIMIT> Make_runners() {
  std::array<Runner, INSTR_CODE_LIMIT> a{};
  for (auto& r : a) r = &Run_hole;
#define INSTR(code, name, sig, ...) a[code] = &__VA_ARGS__::template Run<((code) < STAMPED_CODE_LIMIT)>;
#define HOLE(code)
#define PENDING(code, family) a[code] = &Run_pending;
#include "vm/instr_table.def"
#undef INSTR
#undef HOLE
#undef PENDING
  return a;
}

constexpr std::array<Opsig, INSTR_CODE_LIMIT> Make_handler_signatures() {
  std::array<Opsig, INSTR_CODE_LIMIT> a{};
#define INSTR(code, name, sig, ...) a[code] = __VA_ARGS__::Signature;
#define HOLE(code)
#define PENDING(code, family)
#include "vm/instr_table.def"
#undef INSTR
#undef HOLE
#undef PENDING
  return a;
}

constexpr std::array<Runner, INSTR_CODE_LIMIT> RUNNERS = Make_runners();
constexpr std::array<Opsig, INSTR_CODE_LIMIT> HANDLER_SIGNATURES = Make_handler_signatures();

// ---- Prepared blocks ----
//
// A block that a scan runs once per row is taken apart once: its
// instructions in order with their slots resolved.  The integer steps such
// blocks are mostly made of (arithmetic, comparisons, COUNT and SUM on INT
// and BIGINT) then run in the loop itself: the same function the handler
// calls, then the same stamping of the result's error, without the call
// through the table and the operand reads per row.  An instruction gets
// such a step only when its operands passed the handler's check on an
// earlier run; every other one runs through its handler as in the executor.

// The fast forms of the steps, named for the table below: true when the
// common case held and was done, false when nothing was touched.
namespace is = data::int_steps;
#define VM_FAST_ARITH(name, op, T)                                                 \
  VM_INLINE bool Fast_##name(data::T* r, const data::T* a, const data::T* b) {     \
    return is::Arith_fast<is::Arith::op>(r, a, b);                                 \
  }
#define VM_FAST_COMPARE(name, rel, T)                                              \
  VM_INLINE bool Fast_##name(data::BOOLEAN* r, const data::T* a, const data::T* b) { \
    return is::Compare_fast<is::Relation::rel>(r, a, b);                           \
  }
VM_FAST_ARITH(add_INT, add, INT)
VM_FAST_ARITH(subtract_INT, subtract, INT)
VM_FAST_ARITH(multiply_INT, multiply, INT)
VM_FAST_ARITH(add_BIGINT, add, BIGINT)
VM_FAST_ARITH(subtract_BIGINT, subtract, BIGINT)
VM_FAST_ARITH(multiply_BIGINT, multiply, BIGINT)
VM_FAST_COMPARE(equal_INT, equal, INT)
VM_FAST_COMPARE(greater_INT, greater, INT)
VM_FAST_COMPARE(less_INT, less, INT)
VM_FAST_COMPARE(greater_equal_INT, greater_equal, INT)
VM_FAST_COMPARE(less_equal_INT, less_equal, INT)
VM_FAST_COMPARE(not_equal_INT, not_equal, INT)
VM_FAST_COMPARE(equal_BIGINT, equal, BIGINT)
VM_FAST_COMPARE(greater_BIGINT, greater, BIGINT)
VM_FAST_COMPARE(less_BIGINT, less, BIGINT)
VM_FAST_COMPARE(greater_equal_BIGINT, greater_equal, BIGINT)
VM_FAST_COMPARE(less_equal_BIGINT, less_equal, BIGINT)
VM_FAST_COMPARE(not_equal_BIGINT, not_equal, BIGINT)
#undef VM_FAST_ARITH
#undef VM_FAST_COMPARE
VM_INLINE bool Fast_count_INT(data::INT* acc, const data::INT* in) { return is::Count_fast(acc, in); }
VM_INLINE bool Fast_count_BIGINT(data::INT* acc, const data::BIGINT* in) { return is::Count_fast(acc, in); }
VM_INLINE bool Fast_count_big_INT(data::BIGINT* acc, const data::INT* in) { return is::Count_big_fast(acc, in); }
VM_INLINE bool Fast_count_big_BIGINT(data::BIGINT* acc, const data::BIGINT* in) { return is::Count_big_fast(acc, in); }
VM_INLINE bool Fast_sum_INT(data::BIGINT* acc, const data::INT* in) { return is::Sum_integer_fast(acc, in); }
VM_INLINE bool Fast_sum_BIGINT(data::BIGINT* acc, const data::BIGINT* in) { return is::Sum_integer_fast(acc, in); }

// The handler's function of each step, and its fast form.
#define VM_PREPARED_STEPS(X)                                                                                       \
  X(ADD_INT, data::Add_INT, Fast_add_INT)                                                                          \
  X(SUBTRACT_INT, data::Subtract_INT, Fast_subtract_INT)                                                           \
  X(MULTIPLY_INT, data::Multiply_INT, Fast_multiply_INT)                                                           \
  X(ADD_BIGINT, data::Add_BIGINT, Fast_add_BIGINT)                                                                 \
  X(SUBTRACT_BIGINT, data::Subtract_BIGINT, Fast_subtract_BIGINT)                                                  \
  X(MULTIPLY_BIGINT, data::Multiply_BIGINT, Fast_multiply_BIGINT)                                                  \
  X(EQUAL_INT, data::Comp_equal_INT, Fast_equal_INT)                                                               \
  X(GREATER_INT, data::Comp_greater_INT, Fast_greater_INT)                                                         \
  X(LESS_INT, data::Comp_less_INT, Fast_less_INT)                                                                  \
  X(GREATER_EQUAL_INT, data::Comp_greater_equal_INT, Fast_greater_equal_INT)                                       \
  X(LESS_EQUAL_INT, data::Comp_less_equal_INT, Fast_less_equal_INT)                                                \
  X(NOT_EQUAL_INT, data::Comp_not_equal_INT, Fast_not_equal_INT)                                                   \
  X(EQUAL_BIGINT, data::Comp_equal_BIGINT, Fast_equal_BIGINT)                                                      \
  X(GREATER_BIGINT, data::Comp_greater_BIGINT, Fast_greater_BIGINT)                                                \
  X(LESS_BIGINT, data::Comp_less_BIGINT, Fast_less_BIGINT)                                                         \
  X(GREATER_EQUAL_BIGINT, data::Comp_greater_equal_BIGINT, Fast_greater_equal_BIGINT)                              \
  X(LESS_EQUAL_BIGINT, data::Comp_less_equal_BIGINT, Fast_less_equal_BIGINT)                                       \
  X(NOT_EQUAL_BIGINT, data::Comp_not_equal_BIGINT, Fast_not_equal_BIGINT)                                          \
  X(COUNT_INT, data::Sysfunc_aggr_count_INT, Fast_count_INT)                                                       \
  X(COUNT_BIGINT, data::Sysfunc_aggr_count_BIGINT, Fast_count_BIGINT)                                              \
  X(COUNT_BIG_INT, data::Sysfunc_aggr_count_big_INT, Fast_count_big_INT)                                           \
  X(COUNT_BIG_BIGINT, data::Sysfunc_aggr_count_big_BIGINT, Fast_count_big_BIGINT)                                  \
  X(SUM_INT, data::Sysfunc_aggr_sum_INT, Fast_sum_INT)                                                             \
  X(SUM_BIGINT, data::Sysfunc_aggr_sum_BIGINT, Fast_sum_BIGINT)

enum class Step_op : uint8_t {
  GENERAL,  // through the handler
#define VM_STEP_OP(op, fn, fast) op,
  VM_PREPARED_STEPS(VM_STEP_OP)
#undef VM_STEP_OP
};

template <class Handler>
struct Prepared_op {
  static constexpr Step_op value = Step_op::GENERAL;
};
#define VM_STEP_OP(op, fn, fast)     \
  template <>                        \
  struct Prepared_op<H<&fn>> {       \
    static constexpr Step_op value = Step_op::op; \
  };
VM_PREPARED_STEPS(VM_STEP_OP)
#undef VM_STEP_OP

constexpr std::array<Step_op, INSTR_CODE_LIMIT> Make_prepared_ops() {
  std::array<Step_op, INSTR_CODE_LIMIT> a{};
#define INSTR(code, name, sig, ...) a[code] = (code) < STAMPED_CODE_LIMIT ? Prepared_op<__VA_ARGS__>::value : Step_op::GENERAL;
#define HOLE(code)
#define PENDING(code, family)
#include "vm/instr_table.def"
#undef INSTR
#undef HOLE
#undef PENDING
  return a;
}

constexpr std::array<Step_op, INSTR_CODE_LIMIT> PREPARED_OPS = Make_prepared_ops();

struct Prepared_step {
  Step_op op = Step_op::GENERAL;
  quarn::IDataslot* slot[3] = {};  // Arg0 to Arg2 (the integer steps)
  const Instr3ac* in = nullptr;
};

// The handler's work on checked slots: the value function, then the value
// instruction's epilogue.
template <auto F>
struct Bare;
template <class... P, void (*F)(P...)>
struct Bare<F> {
  VM_INLINE static void Run(const Prepared_step& s) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      // The slots were checked when the step was made: none is null.
      ((s.slot[I] == nullptr ? __builtin_unreachable() : void()), ...);
      F(static_cast<P>(s.slot[I])...);
    }(std::index_sequence_for<P...>{});
    using R = std::tuple_element_t<0, std::tuple<P...>>;
    Stamp_if_unplaced(static_cast<R>(s.slot[0])->data_error, *s.in);
  }
};

// The fast form on checked slots; when it did the step, the result holds
// no error (the fast forms leave none), so the epilogue has nothing to do.
template <auto F>
struct Try;
template <class... P, bool (*F)(P...)>
struct Try<F> {
  VM_INLINE static bool Run(const Prepared_step& s) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      ((s.slot[I] == nullptr ? __builtin_unreachable() : void()), ...);
      return F(static_cast<P>(s.slot[I])...);
    }(std::index_sequence_for<P...>{});
  }
};

// One instruction through its handler, as the executor runs it: true when
// the run stops there (with its error in *err).
[[gnu::noinline]] bool Run_general_step(quarn::Context& ctx, quarn::Basicblock& bb, const Instr3ac& in, Err* err) {
  const quarn::Instrcode_t code = in.Code;
  if (code >= INSTR_CODE_LIMIT) [[unlikely]]
    quarn::Panic("unknown instr code");
  Exec ex{ctx, bb, 0, nullptr};
  if (!RUNNERS[code](ex, in)) return false;
  *err = std::move(ex.err);
  return true;
}

class Machine_prepared_block final : public quarn::Prepared_block {
 public:
  explicit Machine_prepared_block(quarn::Basicblock& bb) : bb_(bb) {
    for (const Instr3ac& in : bb.Bb_instr3ac_list) {
      Prepared_step s;
      s.in = &in;
      if (in.Code < INSTR_CODE_LIMIT && PREPARED_OPS[in.Code] != Step_op::GENERAL && Operands_checked(in)) {
        s.op = PREPARED_OPS[in.Code];
        const Operand* args[3] = {&in.Arg0, &in.Arg1, &in.Arg2};
        for (int i = 0; i < 3; i++)
          if (auto* p = std::get_if<quarn::IDataslot*>(args[i])) s.slot[i] = *p;
      }
      steps_.push_back(s);
    }
  }

  // The steps in order while each one's fast form does it; from the first
  // that it does not, the rest of the block in full (Run_from).  The loop
  // makes no call, so it keeps no registers of its caller.
  Err Run(quarn::Context& ctx) override {
    const Prepared_step* s = steps_.data();
    const Prepared_step* const end = s + steps_.size();
    for (; s != end; ++s) {
      bool done;
      switch (s->op) {
#define VM_STEP_CASE(op, fn, fast) \
  case Step_op::op:                \
    done = Try<&fast>::Run(*s);    \
    break;
        VM_PREPARED_STEPS(VM_STEP_CASE)
#undef VM_STEP_CASE
        case Step_op::GENERAL: done = false; break;
        default: __builtin_unreachable();  // every step has one of the ops above
      }
      if (!done) [[unlikely]]
        return Run_from(ctx, s);
    }
    return nullptr;
  }

 private:
  // The steps from s to the end, each as its handler does it.
  [[gnu::noinline]] Err Run_from(quarn::Context& ctx, const Prepared_step* s) {
    const Prepared_step* const end = steps_.data() + steps_.size();
    for (; s != end; ++s) {
      switch (s->op) {
#define VM_STEP_CASE(op, fn, fast) \
  case Step_op::op:                \
    Bare<&fn>::Run(*s);            \
    break;
        VM_PREPARED_STEPS(VM_STEP_CASE)
#undef VM_STEP_CASE
        case Step_op::GENERAL: {
          Err err;
          if (Run_general_step(ctx, bb_, *s->in, &err)) return err;
          break;
        }
        default: __builtin_unreachable();
      }
    }
    return nullptr;
  }

  quarn::Basicblock& bb_;
  std::vector<Prepared_step> steps_;
};

std::unique_ptr<quarn::Prepared_block> Prepare_basicblock(quarn::Basicblock& bb) {
  return std::make_unique<Machine_prepared_block>(bb);
}

}  // namespace

Opsig Handler_signature(quarn::Instrcode_t code) {
  return code < INSTR_CODE_LIMIT ? HANDLER_SIGNATURES[code] : Opsig{};
}

std::pair<int64_t, Err> Execute_basicblock(quarn::Context& ctx, quarn::Basicblock& bb) {
  // An empty block (the key block of a grouping without GROUP BY, run for
  // every row) returns at once.
  if (bb.Bb_instr3ac_list.empty()) return {0, nullptr};
  Exec ex{ctx, bb, 0, nullptr};
  // The list is taken once; nothing changes it while the block runs.
  const Instr3ac* it = bb.Bb_instr3ac_list.data();
  const Instr3ac* end = it + bb.Bb_instr3ac_list.size();
  for (; it != end; ++it) {
    const quarn::Instrcode_t code = it->Code;
    if (code >= INSTR_CODE_LIMIT) [[unlikely]]
      quarn::Panic("unknown instr code");
    if (RUNNERS[code](ex, *it)) [[unlikely]]
      return {ex.ret, std::move(ex.err)};
  }
  return {0, nullptr};
}

void Operand_mismatch(const Instr3ac& in, int arg, const char* expected) {
  quarn::Panic(quarn::Sprintf("instr code %d (%s): Arg%d holds %s, expected %s", static_cast<int64_t>(in.Code),
                              Get_instr_info(in.Code).Name, static_cast<int64_t>(arg),
                              quarn::Operand_type_name(in.Arg(arg)), expected));
}

bool Statement_epilogue(Exec& ex, const Instr3ac& in, Err e) {
  if (!e) return false;
  Stamp_if_unplaced(e, in);
  if (e->Severity_id == quarn::ERROR_IS_WARNING) {
    if (Err sent = ex.ctx.Send_warning(e)) {
      ex.ret = 0;
      ex.err = std::move(sent);
      return true;
    }
    return false;
  }
  ex.ret = 0;
  ex.err = std::move(e);
  return true;
}

void Init_vm() {
  quarn::Execute_basicblock.Set(&Execute_basicblock);
  quarn::G_executor_with_idle_empty_blocks = &Execute_basicblock;
  quarn::G_prepare_block = &Prepare_basicblock;
}

}  // namespace vm

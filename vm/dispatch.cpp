// The dispatch table and the loop of the block executor.
#include <array>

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
#define INSTR(code, name, sig, ...) a[code] = &__VA_ARGS__::template Run<(code < 711)>;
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
}

}  // namespace vm

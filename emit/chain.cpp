/*
 * Drives a batch block by block: the jump target that a run leaves behind selects the next block,
 * and a null target or an error ends the chain.
 */
#include "emit/chain.h"

#include "vm/vm.h"

namespace emit {

std::pair<int64_t, quarn::Err> Execute_basicblocks_all(quarn::Context* ctx, quarn::Basicblock* first) {
  quarn::Context fresh;
  quarn::Context& c = ctx != nullptr ? *ctx : fresh;
  int64_t value = 0;
  for (quarn::Basicblock* current = first; current != nullptr;) {
    // Loops run a block again, so the target of an earlier pass must not linger.
    current->Bb_jump_target = nullptr;
    auto [v, err] = vm::Execute_basicblock(c, *current);
    value = v;
    if (err) return {0, err};
    quarn::Basicblock* next = current->Bb_jump_target;
    if (next != nullptr) {
      if (quarn::Err e = c.Check_keepalive()) return {0, e};
    }
    current = next;
  }
  return {value, nullptr};
}

}  // namespace emit

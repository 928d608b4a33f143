#include "quarn_server/batch_road.h"

#include "deco/decorator_base.h"
#include "quarn/messages.h"

namespace quarn_server {

std::function<quarn::Err(deco::Decorator&, ast::Tokener)> Wacf_all_AST;
std::function<void(const ast::Dictionary_LABEL&, ast::Tokener, quarn::Basicblock*)> Instr_walk_all_AST;
std::function<std::pair<int64_t, quarn::Err>(quarn::Context*, quarn::Basicblock*)> Execute_basicblocks_all;
std::function<quarn::Err(quarn::Context&, ast::Tokener)> Debug_print_AST;

namespace {

// Interim stages, replaced by the decorator's, the code generator's and
// the chain runner's entry points (deco::Decorator::Wacf_all_AST,
// emit::Instr_walk_all_AST, emit::Execute_basicblocks_all).
quarn::Err interim_walk(deco::Decorator&, ast::Tokener) { return nullptr; }
void interim_emit(const ast::Dictionary_LABEL&, ast::Tokener, quarn::Basicblock*) {}
std::pair<int64_t, quarn::Err> interim_run(quarn::Context*, quarn::Basicblock*) {
  return {0, quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET,
                              quarn::ERROR_BATCH_ABORT)};
}

}  // namespace

void Install_batch_road() {
  Wacf_all_AST = interim_walk;
  Instr_walk_all_AST = interim_emit;
  Execute_basicblocks_all = interim_run;
  Debug_print_AST = nullptr;
}

}  // namespace quarn_server

#include "quarn_server/batch_road.h"

#include "ast/printer.h"
#include "deco/decorator_base.h"
#include "emit/chain.h"
#include "emit/statements.h"

namespace quarn_server {

std::function<quarn::Err(deco::Decorator&, ast::Tokener)> Wacf_all_AST;
std::function<void(const ast::Dictionary_LABEL&, ast::Tokener, quarn::Basicblock*)> Instr_walk_all_AST;
std::function<std::pair<int64_t, quarn::Err>(quarn::Context*, quarn::Basicblock*)> Execute_basicblocks_all;
std::function<quarn::Err(quarn::Context&, ast::Tokener)> Debug_print_AST;


void Install_batch_road() {
  // A statement the code generator cannot emit yet is refused here, as a
  // compile-stage error, before emission would stop the process.
  Wacf_all_AST = [](deco::Decorator& d, ast::Tokener first) -> quarn::Err {
    if (quarn::Err e = d.Wacf_all_AST(first)) return e;
    return emit::Check_statements_emittable(first);
  };
  Instr_walk_all_AST = emit::Instr_walk_all_AST;
  Execute_basicblocks_all = emit::Execute_basicblocks_all;
  Debug_print_AST = ast::Debug_print_AST;
}

}  // namespace quarn_server

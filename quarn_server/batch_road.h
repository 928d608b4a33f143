// The stages of the batch road that the session reaches through function
// variables: the decorator's statement walk, the code generator's
// statement-list emission, the block chain runner and the syntax-tree
// printer.  Install_batch_road fills them, once, at start-up (and in the
// tests' main); tests replace them with stand-ins that emit and run blocks
// of their own.  Everything else on the road (parser, locks, catalogue
// checks, write cache) the session calls directly.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "ast/parser_base.h"
#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/instr.h"

namespace deco {
class Decorator;
}

namespace quarn_server {

// Binds, types and rewrites every statement from `first`; opens the first
// basic block as the decorator's Basicblock_first.  The first error.
extern std::function<quarn::Err(deco::Decorator&, ast::Tokener first)> Wacf_all_AST;

// Emits the statement chain from `first` into the blocks from `block`.
extern std::function<void(const ast::Dictionary_LABEL&, ast::Tokener first, quarn::Basicblock* block)>
    Instr_walk_all_AST;

// Runs the blocks from `first`, polling the context's keepalive between
// blocks: the value of the last block, or 0 and the error that stopped it.
extern std::function<std::pair<int64_t, quarn::Err>(quarn::Context*, quarn::Basicblock* first)>
    Execute_basicblocks_all;

// Prints the decorated statement list to the client (opt_showtree), after
// the batch's database-status and permission checks have passed: null, or
// the error that stopped the print (the connection failed).
extern std::function<quarn::Err(quarn::Context&, ast::Tokener first)> Debug_print_AST;

// Points the variables above at the real stages.
void Install_batch_road();

}  // namespace quarn_server

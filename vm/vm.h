// The virtual machine: the block executor.
//
// Execute_basicblock runs one basic block of three-address instructions for
// one session and returns (the value of a RETURN, 0 otherwise; the error
// that stopped the block, null otherwise).  The server program stores it in
// the root function variable quarn::Execute_basicblock at start-up
// (Init_vm); cursors and statement executors call it only through that
// variable, on the session's own thread, possibly nested.
//
// Contract with the callers:
//  1. The caller clears Bb_jump_target before the run; only the control
//     instructions (733 to 736) set it.  Non-empty after a run without
//     error, it names the next block of the chain; empty, the chain ends.
//  2. An error result ends the chain; the caller reports it.
//  3. The executor never makes a Context: it passes the one it is given to
//     the statement executors and to Send_warning.
//  4. No state outlives a call: nested runs on other blocks keep apart.
//
// Per instruction: the handler chosen by the code (one indirect call),
// then the epilogue.  Value instructions (below 711) leave their result,
// NULL or error in the Arg0 slot; an error there that has no batch position
// gets the instruction's.  Statement instructions produce a statement
// error: it takes the instruction's position if it has none; severity 90 is
// sent as a warning and the block goes on, any other severity stops it.
// Codes without a handler, and an operand of another kind than the
// instruction table gives, are faults of the code generator: the process
// stops ("unknown instr code", or the operand's fault).
#pragma once

#include <cstdint>
#include <utility>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/instr.h"

namespace vm {

std::pair<int64_t, quarn::Err> Execute_basicblock(quarn::Context& ctx, quarn::Basicblock& bb);

// Stores Execute_basicblock in the root function variable.  Idempotent.
void Init_vm();

}  // namespace vm

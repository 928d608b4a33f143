// The block chain runner: a batch's blocks, one after the other along the
// jumps, through the virtual machine's block executor.
//
// Execute_basicblocks_all(ctx, first) clears each block's jump target
// before it runs, runs it, stops at the first error (value 0), and goes on
// with the target the run left behind; between two blocks (never before
// the first, never after the last) it asks the context whether the
// session may go on (Check_keepalive), so a looping batch ends when its
// client goes away.  The value is the last block's: the RETURN value, or 0.
// A null context runs with a fresh, empty one (constant folding); a null
// first block runs nothing.
#pragma once

#include <cstdint>
#include <utility>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/instr.h"

namespace emit {

std::pair<int64_t, quarn::Err> Execute_basicblocks_all(quarn::Context* ctx, quarn::Basicblock* first);

}  // namespace emit

// The instruction codes, INSTR_<NAME> = code, from the instruction table.
// Light enough for any package to include: no handler or value header.
#pragma once

#include "quarn/instr.h"

namespace vm {

enum Instrcode_name_t : quarn::Instrcode_t {
#define INSTR(code, name, sig, ...) INSTR_##name = code,
#define HOLE(code)
#define PENDING(code, family)
#include "vm/instr_table.def"
#undef INSTR
#undef HOLE
#undef PENDING
};

// One past the last code; codes from here up have no handler.
inline constexpr quarn::Instrcode_t INSTR_CODE_LIMIT = 798;

}  // namespace vm

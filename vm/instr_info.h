// What the instruction table says of each code: its name, operand
// signature and whether the machine has a handler for it.
#pragma once

#include <string_view>

#include "quarn/instr.h"
#include "vm/opsig.h"

namespace vm {

enum Instr_status_t : uint8_t {
  INSTR_STATUS_HOLE = 0,     // no handler: "unknown instr code"
  INSTR_STATUS_HANDLED = 1,  // a handler with the signature below
  INSTR_STATUS_PENDING = 2,  // a family whose handlers are still to come
};

struct Instr_info {
  quarn::Instrcode_t Code = 0;
  Instr_status_t Status = INSTR_STATUS_HOLE;
  std::string_view Name;    // "ADD_INT"; "" for a hole
  std::string_view Family;  // PENDING codes only
  Opsig Signature;          // HANDLED codes only
};

// The entry of any code; codes 0 and from 798 up are holes.
const Instr_info& Get_instr_info(quarn::Instrcode_t code);

// The signature that the machine's handler of a HANDLED code checks (its
// parameter list); the empty signature for any other code.
Opsig Handler_signature(quarn::Instrcode_t code);

}  // namespace vm

// The code generator's view of a basic block: the append operations that
// turn decorated expression nodes into three-address instructions.
//
// An expression node is never stored in an instruction: each operand is
// the value slot the decorator gave the node, so the node computing a
// value and every node reading it share one slot.  A node whose slot is a
// leaf (constant, variable, column; a folded subtree included) appends
// nothing.
#pragma once

#include <vector>

#include "ast/parser_base.h"
#include "quarn/instr.h"

namespace emit {

class BBlock {
 public:
  explicit BBlock(quarn::Basicblock& bb) : bb_(bb) {}
  quarn::Basicblock& Block() { return bb_; }

  // Appends the instructions computing node's slot, operands first.
  void Instr_walk_Token_primary(const ast::Token_primary* node);
  // Appends the one instruction of a computed node (its operands' slots
  // must hold their values by then).
  void Append_node_instr(const ast::Token_primary* node);

 private:
  quarn::Basicblock& bb_;
};

// The typed list of the nodes' slots (every slot of datatype t, asserted).
quarn::Operand listexpr_to_list_dataslots(quarn::Datatype_t t, const std::vector<ast::Token_primary*>& nodes);
// The (WHEN, THEN) pairs of a CASE list.
quarn::Operand listexpr_to_list_Case_element(const std::vector<ast::Token_primary*>& nodes);

}  // namespace emit

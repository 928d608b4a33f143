/*
 * Flattens an expression tree into instructions by a post-order walk: Instr_walk_Token_primary
 * visits the children, then has Append_node_instr add the node's own instruction at the end of the
 * block. Results pass from one instruction to the next only through slots, which is why the order
 * of appending matters. The list helpers pack a varying number of slots into a single operand. All
 * nodes must already carry their slots, datatypes and instruction codes, since nothing here
 * creates them.
 */
#include "emit/bblock.h"

#include "data/in_case.h"
#include "data/slots.h"
#include "quarn/panic.h"

namespace emit {

using ast::Token_primary;
using quarn::Operand;

namespace {

// A single bit shared with the mask is enough to make the slot a leaf. The node must have a slot.
bool is_leaf(const Token_primary* t) { return (t->Prim_dataslot->Kind() & quarn::KIND_LEAF_MASK) != 0; }

// A node may need a collation or a language, but not both. Testing this in the collator branch is
// enough, as the other branch is reached only without a collator. The result is null when the node
// has neither.
const Token_primary* extra_operand(const Token_primary* t) {
  if (t->Prim_syscollator != nullptr) {
    ast::assert_(t->Prim_syslanguage == nullptr);
    return t->Prim_syscollator;
  }
  return t->Prim_syslanguage;
}

}  // namespace

// An empty node list gives an empty row, and t is then compared with nothing.
Operand listexpr_to_list_dataslots(quarn::Datatype_t t, const std::vector<Token_primary*>& nodes) {
  quarn::Row row;
  row.reserve(nodes.size());
  for (const Token_primary* n : nodes) {
    ast::assert_(n->Prim_dataslot->Datatype() == t);
    row.push_back(n->Prim_dataslot);
  }
  return quarn::Op_value(std::move(row));
}

Operand listexpr_to_list_Case_element(const std::vector<Token_primary*>& nodes) {
  // Nodes alternate condition, result, so six nodes give three pairs. An odd count would make
  // nodes[i + 1] read past the end in the last round.
  ast::assert_(nodes.size() % 2 == 0);
  quarn::Case_list list;
  list.reserve(nodes.size() / 2);
  for (size_t i = 0; i < nodes.size(); i += 2) {
    // This check is what makes the downcast to data::BOOLEAN valid. The second node of a pair may
    // have any datatype.
    ast::assert_(nodes[i]->Prim_dataslot->Datatype() == quarn::BOOLEAN);
    list.push_back({static_cast<const data::BOOLEAN*>(nodes[i]->Prim_dataslot), nodes[i + 1]->Prim_dataslot});
  }
  return quarn::Op_value(std::move(list));
}

void BBlock::Append_node_instr(const Token_primary* t) {
  std::vector<Operand> ops;
  // The result slot is operand 0 of every instruction built here; the inputs follow it.
  ops.push_back(t->Prim_dataslot);
  switch (t->Prim_type) {
    case ast::TOK_PRIM_OPERATOR:
      switch (t->Prim_cardinality) {
        case ast::CARD_UNARY:
        case ast::CARD_LEFT_ONLY: ops.push_back(t->Prim_left->Prim_dataslot); break;
        case ast::CARD_BINARY:
        case ast::CARD_LIKE:
          ops.push_back(t->Prim_left->Prim_dataslot);
          ops.push_back(t->Prim_right->Prim_dataslot);
          break;
        case ast::CARD_LEFT_LIST:
          ops.push_back(t->Prim_left->Prim_dataslot);
          // For a left side a and a list x, y the operands are the result, a, and one row {x, y}.
          // The list elements must have the datatype of the left side.
          ops.push_back(listexpr_to_list_dataslots(t->Prim_left->Prim_dataslot->Datatype(), t->Prim_listexpr));
          break;
        default: quarn::Panic("cardinality unknown");
      }
      break;
    case ast::TOK_PRIM_SYSFUNC: {
      const auto& args = t->Prim_listexpr;
      // The functions with a case here take some or all arguments as one typed list; the default
      // gives each argument its own operand. With four arguments, id 102 yields the result,
      // args[0] and a list of the other three, which must share the datatype of args[1].
      switch (t->Prim_sysfunc_descr->Sd_id) {
        case 38:
        case 39:
        case 40: ops.push_back(listexpr_to_list_dataslots(quarn::INT, args)); break;
        case 95: ops.push_back(listexpr_to_list_dataslots(quarn::VARCHAR, args)); break;
        case 102: {
          ast::assert_(args.size() >= 2);
          ops.push_back(args[0]->Prim_dataslot);
          std::vector<Token_primary*> choices(args.begin() + 1, args.end());
          ops.push_back(listexpr_to_list_dataslots(args[1]->Prim_dataslot->Datatype(), choices));
          break;
        }
        case 103:
          // The list's datatype is taken from the first argument, so there must be one.
          ast::assert_(!args.empty());
          ops.push_back(listexpr_to_list_dataslots(args[0]->Prim_dataslot->Datatype(), args));
          break;
        default:
          for (const Token_primary* a : args) ops.push_back(a->Prim_dataslot);
      }
      break;
    }
    case ast::TOK_PRIM_CAST: ops.push_back(t->Prim_left->Prim_dataslot); break;
    case ast::TOK_PRIM_CASE: ops.push_back(listexpr_to_list_Case_element(t->Prim_listexpr)); break;
    default: quarn::Panic("impossible");
  }
  // The collation or language, when there is one, is always the last operand, after a number of
  // inputs that varies by node.
  if (const Token_primary* x = extra_operand(t)) ops.push_back(x->Prim_dataslot);
  bb_.Bb_instr3ac_list.push_back(
      quarn::New_instr3ac(t->Tok_batch_line.No, static_cast<uint32_t>(t->Tok_batch_line.Pos), t->Prim_instruction_code, ops));
}

void BBlock::Instr_walk_Token_primary(const Token_primary* t) {
  // This must come before the switch, which panics on any node type other than the four it
  // handles.
  if (is_leaf(t)) return;
  switch (t->Prim_type) {
    case ast::TOK_PRIM_OPERATOR:
      Instr_walk_Token_primary(t->Prim_left);
      // The right side is null for operators without one, and the list loop does nothing when the
      // list is empty.
      if (t->Prim_right) Instr_walk_Token_primary(t->Prim_right);
      for (const Token_primary* e : t->Prim_listexpr) Instr_walk_Token_primary(e);
      break;
    case ast::TOK_PRIM_SYSFUNC:
    case ast::TOK_PRIM_CASE:
      for (const Token_primary* e : t->Prim_listexpr) Instr_walk_Token_primary(e);
      break;
    case ast::TOK_PRIM_CAST: Instr_walk_Token_primary(t->Prim_left); break;
    default: quarn::Panic("impossible");
  }
  // For a + b * c over columns, the product is appended first and the sum second, so the sum finds
  // the product's slot filled. The three columns append nothing.
  Append_node_instr(t);
}

}  // namespace emit

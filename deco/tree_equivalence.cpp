/*
 * Compares two expression trees pair by pair. Compare_tok_trees first runs the shallow test, which
 * settles leaves outright and shows that two inner nodes have the same children present and lists
 * of equal length. Only then does it descend, so it can follow the left tree's pointers and list
 * size without checking the right's. Both trees must already carry slots, as a null one fails the
 * assertion.
 */
#include "deco/tree_equivalence.h"

#include "data/slots.h"
#include "quarn/dataslot.h"

namespace deco {

using ast::Token_primary;

namespace {

bool is_leaf(const quarn::IDataslot* s) { return (s->Kind() & quarn::KIND_LEAF_MASK) != 0; }

bool both_or_neither(const Token_primary* a, const Token_primary* b) { return (a == nullptr) == (b == nullptr); }

}  // namespace

bool compare_Token_primaries_shallow(const Token_primary* lhs, const Token_primary* rhs) {
  const quarn::IDataslot* a = lhs->Prim_dataslot;
  const quarn::IDataslot* b = rhs->Prim_dataslot;
  ast::assert_(a != nullptr && b != nullptr);
  if (a->Kind() != b->Kind()) return false;
  // Two leaves with equal values in separate slots count as different.
  if (is_leaf(a)) return a == b;
  return lhs->Prim_instruction_code == rhs->Prim_instruction_code &&
         lhs->Prim_listexpr.size() == rhs->Prim_listexpr.size() && both_or_neither(lhs->Prim_left, rhs->Prim_left) &&
         both_or_neither(lhs->Prim_right, rhs->Prim_right) &&
         both_or_neither(lhs->Prim_syscollator, rhs->Prim_syscollator) &&
         both_or_neither(lhs->Prim_syslanguage, rhs->Prim_syslanguage) && data::Data_XXX_result_properties_equal(*a, *b);
}

bool Compare_tok_trees(const Token_primary* lhs, const Token_primary* rhs) {
  if (!compare_Token_primaries_shallow(lhs, rhs)) return false;
  // The shallow test did not compare a leaf's children, so the walk must stop before touching
  // them.
  if (is_leaf(lhs->Prim_dataslot)) return true;
  if (lhs->Prim_left && !Compare_tok_trees(lhs->Prim_left, rhs->Prim_left)) return false;
  if (lhs->Prim_right && !Compare_tok_trees(lhs->Prim_right, rhs->Prim_right)) return false;
  if (lhs->Prim_syscollator && !Compare_tok_trees(lhs->Prim_syscollator, rhs->Prim_syscollator)) return false;
  if (lhs->Prim_syslanguage && !Compare_tok_trees(lhs->Prim_syslanguage, rhs->Prim_syslanguage)) return false;
  for (size_t i = 0; i < lhs->Prim_listexpr.size(); i++) {
    if (!Compare_tok_trees(lhs->Prim_listexpr[i], rhs->Prim_listexpr[i])) return false;
  }
  return true;
}

}  // namespace deco

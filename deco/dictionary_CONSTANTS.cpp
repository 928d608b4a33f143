/*
 * Walks a decorated expression and replaces each constant's slot pointer by the one Tbl keeps for
 * that value. Const_walk_Token_primary recurses through the operands and hands every constant slot
 * to Get_RO_LEAF_Data_XXX, which looks it up by hash and then by equality. Tbl holds bare
 * pointers, so the slots must outlive it.
 */
#include "deco/dictionary_CONSTANTS.h"

#include "data/slots.h"
#include "quarn/panic.h"

namespace deco {

void Dictionary_CONSTANT::Initialize() {
  Tbl.clear();
  Tbl.reserve(50);
}

std::pair<quarn::IDataslot*, uint32_t> Dictionary_CONSTANT::Get_RO_LEAF_Data_XXX(quarn::IDataslot* slot) {
  const uint32_t h = slot->RO_LEAF_hashval();
  std::vector<quarn::IDataslot*>& list = Tbl[h];
  for (quarn::IDataslot* s : list) {
    // Different constants can share a hash, so equality decides; a hash match alone would merge
    // unequal values.
    if (data::RO_LEAF_Data_XXX_equal(*s, *slot)) return {s, h};
  }
  list.push_back(slot);
  return {slot, h};
}

size_t Dictionary_CONSTANT::Count() const {
  size_t n = 0;
  for (const auto& [h, list] : Tbl) n += list.size();
  return n;
}

void Dictionary_CONSTANT::Const_walk_Token_primary(ast::Token_primary* node) {
  if (node == nullptr) return;
  quarn::IDataslot* slot = node->Prim_dataslot;
  if (slot == nullptr) quarn::Panic("impossible");
  // The slot's kind is tested before the node's type: an operator whose own slot is constant is
  // interned whole and its operands are skipped.
  switch (slot->Kind()) {
    case quarn::KIND_RO_LEAF: node->Prim_dataslot = Get_RO_LEAF_Data_XXX(slot).first; return;
    case quarn::KIND_VAR_LEAF:
    case quarn::KIND_COL_LEAF: return;
    default: break;
  }
  // Collation and language hang beside the ordinary operands, so the switch below would not reach
  // them.
  if (node->Prim_syscollator) Const_walk_Token_primary(node->Prim_syscollator);
  if (node->Prim_syslanguage) Const_walk_Token_primary(node->Prim_syslanguage);
  switch (node->Prim_type) {
    case ast::TOK_PRIM_OPERATOR:
      switch (node->Prim_cardinality) {
        case ast::CARD_UNARY:
        case ast::CARD_LEFT_ONLY: Const_walk_Token_primary(node->Prim_left); break;
        case ast::CARD_BINARY:
        case ast::CARD_LIKE:
          Const_walk_Token_primary(node->Prim_left);
          Const_walk_Token_primary(node->Prim_right);
          break;
        case ast::CARD_LEFT_LIST:
          Const_walk_Token_primary(node->Prim_left);
          for (ast::Token_primary* e : node->Prim_listexpr) Const_walk_Token_primary(e);
          break;
        default: quarn::Panic("cardinality unknown");
      }
      break;
    case ast::TOK_PRIM_SYSFUNC:
    case ast::TOK_PRIM_CASE:
      for (ast::Token_primary* e : node->Prim_listexpr) Const_walk_Token_primary(e);
      break;
    case ast::TOK_PRIM_CAST: Const_walk_Token_primary(node->Prim_left); break;
    default: quarn::Panic("impossible");
  }
}

}  // namespace deco

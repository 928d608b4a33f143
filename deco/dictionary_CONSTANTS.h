// The batch's constant table: equal constants share one value slot.
//
// Invariants: each list holds pairwise distinct constants (by the value
// layer's equality) that share the hash, in the order first met; slots
// enter and are never removed; the table lives as long as the batch.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ast/parser_base.h"
#include "quarn/dataslot.h"

namespace deco {

class Dictionary_CONSTANT {
 public:
  void Initialize();
  // The table's slot for the value of slot (of kind KIND_RO_LEAF), and the
  // slot's hash; a value met for the first time enters with slot itself.
  std::pair<quarn::IDataslot*, uint32_t> Get_RO_LEAF_Data_XXX(quarn::IDataslot* slot);
  // Interns every constant of the decorated expression at node, in place.
  // Variables, columns and whatever lies below a constant are untouched.
  void Const_walk_Token_primary(ast::Token_primary* node);
  size_t Count() const;

  std::unordered_map<uint32_t, std::vector<quarn::IDataslot*>> Tbl;
};

}  // namespace deco

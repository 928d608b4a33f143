// The per-batch decorator: the batch's parser, its variables and its
// constants.
//
// Life of one batch: New_decorator (the ten system variables are made,
// five of them from the catalogue; an error ends the batch before it is
// parsed) -> Attach_batch -> VARIABLES.Update_current_timestamp ->
// Parse_all_AST -> locks -> decoration -> code -> Get_current_db_name.
// Nothing here outlives the batch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/parser_base.h"
#include "deco/dictionary_CONSTANTS.h"
#include "quarn/dataslot.h"

namespace deco {

class Dictionary_VARIABLE {
 public:
  quarn::Err Initialize(std::string_view system_user_name, int64_t login_id, std::string_view language,
                        std::string_view database_name);
  quarn::Err Put_system_variables(std::string_view system_user_name, int64_t login_id, std::string_view language,
                                  std::string_view database_name);
  // 1207 when the name is not declared.
  std::pair<quarn::IDataslot*, quarn::Err> Get_symbol_entry(std::string_view name) const;
  // 1208 when the name is declared already (the table is unchanged).  The
  // slot must be of kind KIND_VAR_LEAF.
  quarn::Err Put(const std::string& name, quarn::IDataslot* slot);
  // Takes a slot into the table's keeping and declares it.
  quarn::Err Put_owned(const std::string& name, std::unique_ptr<quarn::IDataslot> slot);
  void Update_current_timestamp();
  std::string Get_current_db_name() const;

  quarn::Name_map<quarn::IDataslot*> Tbl;

 private:
  // Until the batch arena owns value slots, the table keeps those it makes.
  std::vector<std::unique_ptr<quarn::IDataslot>> owned_;
};

class Decorator : public ast::Parser {
 public:
  Dictionary_VARIABLE VARIABLES;
  Dictionary_CONSTANT CONSTANTS;
  quarn::Basicblock* Basicblock_first = nullptr;
  quarn::Basicblock* Basicblock_current = nullptr;
  std::vector<quarn::Basicblock*> Basicblock_list;
  bool Debug_disable_constant_folding_flag = false;

  quarn::Err Initialize(std::string_view system_user_name, int64_t login_id, std::string_view language,
                        std::string_view database_name, ast::Options_t options, lk::Registration* reg);
  void Set_disable_constant_folding_flag(bool flag) { Debug_disable_constant_folding_flag = flag; }
};

std::pair<std::unique_ptr<Decorator>, quarn::Err> New_decorator(std::string_view system_user_name, int64_t login_id,
                                                                 std::string_view language,
                                                                 std::string_view database_name,
                                                                 ast::Options_t options, lk::Registration* reg);

}  // namespace deco

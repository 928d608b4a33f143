#include "deco/decorator_base.h"

#include "ast/parser_base.h"
#include "data/func_date.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "data/text.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace deco {

using quarn::Err;

namespace {

std::unique_ptr<quarn::IDataslot> bigint_var(int64_t v) {
  auto s = std::make_unique<data::BIGINT>(quarn::KIND_VAR_LEAF);
  s->Set_value_state();
  s->data_val = v;
  return s;
}

std::pair<std::unique_ptr<quarn::IDataslot>, Err> varchar_var(std::string_view text) {
  auto [s, err] = data::New_VARIABLE_VARCHAR_value(text);
  return {std::move(s), err};
}

}  // namespace

Err Dictionary_VARIABLE::Initialize(std::string_view system_user_name, int64_t login_id, std::string_view language,
                                    std::string_view database_name) {
  Tbl.clear();
  Tbl.reserve(10);
  return Put_system_variables(system_user_name, login_id, language, database_name);
}

Err Dictionary_VARIABLE::Put_system_variables(std::string_view system_user_name, int64_t login_id,
                                              std::string_view language, std::string_view database_name) {
  {
    auto [s, err] = data::New_VARIABLE_SYSLANGUAGE_value(language);
    if (err) return err;
    if (Err e = Put_owned(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE.Lex_word, std::move(s))) return e;
  }
  {
    auto [s, err] = varchar_var(system_user_name);
    if (err) return err;
    if (Err e = Put_owned(lex::LEXEME_SYSVAR_SYSTEM_USER_NAME.Lex_word, std::move(s))) return e;
  }
  if (Err e = Put_owned(lex::LEXEME_SYSVAR_SYSTEM_USER_ID.Lex_word, bigint_var(login_id))) return e;
  auto [info, err] = dict::MASTER.Use_sysdatabase(login_id, system_user_name, database_name);
  if (err) return err;
  {
    auto [s, e] = varchar_var(database_name);
    if (e) return e;
    if (Err e2 = Put_owned(lex::LEXEME_SYSVAR_CURRENT_DB_NAME.Lex_word, std::move(s))) return e2;
  }
  if (Err e = Put_owned(lex::LEXEME_SYSVAR_CURRENT_DB_ID.Lex_word, bigint_var(info.dbid))) return e;
  {
    auto [s, e] = varchar_var(info.schema_name);
    if (e) return e;
    if (Err e2 = Put_owned(lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME.Lex_word, std::move(s))) return e2;
  }
  if (Err e = Put_owned(lex::LEXEME_SYSVAR_CURRENT_SCHEMA_ID.Lex_word, bigint_var(info.schid))) return e;
  {
    auto [s, e] = varchar_var(info.user_name);
    if (e) return e;
    if (Err e2 = Put_owned(lex::LEXEME_SYSVAR_CURRENT_USER_NAME.Lex_word, std::move(s))) return e2;
  }
  if (Err e = Put_owned(lex::LEXEME_SYSVAR_CURRENT_USER_ID.Lex_word, bigint_var(info.user_palid))) return e;
  auto ts = std::make_unique<data::DATETIME>(quarn::KIND_VAR_LEAF);
  ts->Set_to_NULL();
  return Put_owned(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP.Lex_word, std::move(ts));
}

Err Dictionary_VARIABLE::Put(const std::string& name, quarn::IDataslot* slot) {
  if (slot->Kind() != quarn::KIND_VAR_LEAF) quarn::Panic("assertion failed");
  if (Tbl.find(name) != Tbl.end()) {
    return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARIABLE_ALREADY_DECLARED, name);
  }
  Tbl.emplace(name, slot);
  return nullptr;
}

Err Dictionary_VARIABLE::Put_owned(const std::string& name, std::unique_ptr<quarn::IDataslot> slot) {
  if (Err err = Put(name, slot.get())) return err;
  owned_.push_back(std::move(slot));
  return nullptr;
}

std::pair<quarn::IDataslot*, Err> Dictionary_VARIABLE::Get_symbol_entry(std::string_view name) const {
  auto it = Tbl.find(name);
  if (it == Tbl.end()) {
    return {nullptr, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARIABLE_NOT_DECLARED, std::string(name))};
  }
  return {it->second, nullptr};
}

void Dictionary_VARIABLE::Update_current_timestamp() {
  auto it = Tbl.find(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP.Lex_word);
  if (it == Tbl.end() || it->second->Datatype() != quarn::DATETIME) quarn::Panic("impossible");
  auto* ts = static_cast<data::DATETIME*>(it->second);
  ts->Set_value_state();
  data::Sysfunc_getutcdate_DATETIME(ts);
}

std::string Dictionary_VARIABLE::Get_current_db_name() const {
  auto it = Tbl.find(lex::LEXEME_SYSVAR_CURRENT_DB_NAME.Lex_word);
  if (it == Tbl.end()) return "";
  if (it->second->Error() || it->second->NULL_flag()) quarn::Panic("assertion failed");
  return data::Get_value_from_VARCHAR(*it->second);
}

Err Decorator::Initialize(std::string_view system_user_name, int64_t login_id, std::string_view language,
                          std::string_view database_name, ast::Options_t options, lk::Registration* reg) {
  if (Err err = Parser::Initialize(quarn::G_SERVER_DEFAULT_COLLATION, database_name, options, reg)) return err;
  if (Err err = VARIABLES.Initialize(system_user_name, login_id, language, database_name)) return err;
  CONSTANTS.Initialize();
  return nullptr;
}

std::pair<std::unique_ptr<Decorator>, Err> New_decorator(std::string_view system_user_name, int64_t login_id,
                                                         std::string_view language, std::string_view database_name,
                                                         ast::Options_t options, lk::Registration* reg) {
  auto d = std::make_unique<Decorator>();
  if (Err err = d->Initialize(system_user_name, login_id, language, database_name, options, reg)) {
    return {nullptr, err};
  }
  return {std::move(d), nullptr};
}

}  // namespace deco

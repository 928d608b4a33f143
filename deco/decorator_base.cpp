/*
 * Prepares what a batch needs before it is parsed: the parser, the table of variables and the
 * constants. New_decorator makes a Decorator and runs its Initialize, which stops at the first
 * error. System variables sit in an array that is searched before the map of declared ones; both
 * hold plain pointers, while owned_ keeps alive the slots handed to the table. The timestamp
 * variable starts as NULL and needs a later Update_current_timestamp to get its value. The memory
 * of a dead decorator is kept for the next one on the same thread.
 */
#include "deco/decorator_base.h"

#include "ast/parser_base.h"
#include "data/func_date.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "data/text.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "platform/thread_exit.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace deco {

using quarn::Err;

namespace {

// The kind must be KIND_VAR_LEAF, or put_system panics.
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
  // Both indexes are emptied before the slots are destroyed, so neither leads to a dead slot. Old
  // entries in system_ may remain but are out of reach once the count is zero.
  tbl_.clear();
  system_count_ = 0;
  owned_.clear();
  owned_.reserve(SYSTEM_VARIABLES);
  return Put_system_variables(system_user_name, login_id, language, database_name);
}

// Puts exactly ten variables, the capacity of system_. An error returns at once and leaves those
// already put in place, so the table is then only partly filled.
Err Dictionary_VARIABLE::Put_system_variables(std::string_view system_user_name, int64_t login_id,
                                              std::string_view language, std::string_view database_name) {
  {
    auto [s, err] = data::New_VARIABLE_SYSLANGUAGE_value(language);
    if (err) return err;
    if (Err e = put_system(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE, std::move(s))) return e;
  }
  {
    auto [s, err] = varchar_var(system_user_name);
    if (err) return err;
    if (Err e = put_system(lex::LEXEME_SYSVAR_SYSTEM_USER_NAME, std::move(s))) return e;
  }
  if (Err e = put_system(lex::LEXEME_SYSVAR_SYSTEM_USER_ID, bigint_var(login_id))) return e;
  // One catalogue lookup supplies the ids of the database, schema and user and the names of the
  // last two. The database name variable takes the caller's argument instead.
  auto [info, err] = dict::MASTER.Use_sysdatabase(login_id, system_user_name, database_name);
  if (err) return err;
  {
    auto [s, e] = varchar_var(database_name);
    if (e) return e;
    if (Err e2 = put_system(lex::LEXEME_SYSVAR_CURRENT_DB_NAME, std::move(s))) return e2;
  }
  if (Err e = put_system(lex::LEXEME_SYSVAR_CURRENT_DB_ID, bigint_var(info.dbid))) return e;
  {
    auto [s, e] = varchar_var(info.schema_name);
    if (e) return e;
    if (Err e2 = put_system(lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME, std::move(s))) return e2;
  }
  if (Err e = put_system(lex::LEXEME_SYSVAR_CURRENT_SCHEMA_ID, bigint_var(info.schid))) return e;
  {
    auto [s, e] = varchar_var(info.user_name);
    if (e) return e;
    if (Err e2 = put_system(lex::LEXEME_SYSVAR_CURRENT_USER_NAME, std::move(s))) return e2;
  }
  if (Err e = put_system(lex::LEXEME_SYSVAR_CURRENT_USER_ID, bigint_var(info.user_palid))) return e;
  auto ts = std::make_unique<data::DATETIME>(quarn::KIND_VAR_LEAF);
  ts->Set_to_NULL();
  return put_system(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP, std::move(ts));
}

// Returns null for an unknown name and leaves the error to the caller, since Put needs an absent
// name and Get_symbol_entry a present one.
quarn::IDataslot* Dictionary_VARIABLE::find(std::string_view name) const {
  for (size_t i = 0; i < system_count_; ++i) {
    if (system_[i].name == name) return system_[i].slot;
  }
  if (tbl_.empty()) return nullptr;
  auto it = tbl_.find(name);
  return it == tbl_.end() ? nullptr : it->second;
}

Err Dictionary_VARIABLE::put_system(const lex::Lexeme& name, std::unique_ptr<quarn::IDataslot> slot) {
  // The count check keeps the store below within the array.
  if (slot->Kind() != quarn::KIND_VAR_LEAF || system_count_ == SYSTEM_VARIABLES) quarn::Panic("assertion failed");
  // The system names are distinct lexemes: one is put twice only as the
  // same lexeme (its word at the same address), or as a declared name.
  bool taken = !tbl_.empty() && tbl_.find(name.Lex_word) != tbl_.end();
  for (size_t i = 0; i < system_count_ && !taken; ++i) {
    taken = system_[i].name.data() == name.Lex_word.data() && system_[i].name.size() == name.Lex_word.size();
  }
  if (taken) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARIABLE_ALREADY_DECLARED, name.Lex_word);
  // The plain pointer is taken before the move; moving a unique_ptr does not move the slot, so the
  // entry stays valid.
  system_[system_count_++] = System_entry{name.Lex_word, slot.get()};
  owned_.push_back(std::move(slot));
  return nullptr;
}

// Stores the pointer without taking ownership: the caller must keep the slot alive for as long as
// the table may be searched. System names are refused too, because find covers both places.
Err Dictionary_VARIABLE::Put(const std::string& name, quarn::IDataslot* slot) {
  if (slot->Kind() != quarn::KIND_VAR_LEAF) quarn::Panic("assertion failed");
  if (find(name) != nullptr) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARIABLE_ALREADY_DECLARED, name);
  tbl_.emplace(name, slot);
  return nullptr;
}

// Ownership passes to the table only after Put succeeds. On a duplicate name the slot is destroyed
// on return, and no entry refers to it.
Err Dictionary_VARIABLE::Put_owned(const std::string& name, std::unique_ptr<quarn::IDataslot> slot) {
  if (Err err = Put(name, slot.get())) return err;
  owned_.push_back(std::move(slot));
  return nullptr;
}

std::pair<quarn::IDataslot*, Err> Dictionary_VARIABLE::Get_symbol_entry(std::string_view name) const {
  quarn::IDataslot* slot = find(name);
  if (slot == nullptr) {
    return {nullptr, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARIABLE_NOT_DECLARED, std::string(name))};
  }
  return {slot, nullptr};
}

// The slot is changed in place, so pointers already obtained from Get_symbol_entry see the new
// time.
void Dictionary_VARIABLE::Update_current_timestamp() {
  quarn::IDataslot* slot = find(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP.Lex_word);
  if (slot == nullptr || slot->Datatype() != quarn::DATETIME) quarn::Panic("impossible");
  auto* ts = static_cast<data::DATETIME*>(slot);
  ts->Set_value_state();
  data::Sysfunc_getutcdate_DATETIME(ts);
}

std::string Dictionary_VARIABLE::Get_current_db_name() const {
  quarn::IDataslot* slot = find(lex::LEXEME_SYSVAR_CURRENT_DB_NAME.Lex_word);
  // Empty if set-up has not run, or failed before the database name was put.
  if (slot == nullptr) return "";
  if (slot->Error() || slot->NULL_flag()) quarn::Panic("assertion failed");
  return data::Get_value_from_VARCHAR(*slot);
}

// After an error the later parts are not set up, so the decorator must be discarded, as
// New_decorator does.
Err Decorator::Initialize(std::string_view system_user_name, int64_t login_id, std::string_view language,
                          std::string_view database_name, ast::Options_t options, lk::Registration* reg) {
  if (Err err = Parser::Initialize(quarn::G_SERVER_DEFAULT_COLLATION, database_name, options, reg)) return err;
  if (Err err = VARIABLES.Initialize(system_user_name, login_id, language, database_name)) return err;
  CONSTANTS.Initialize();
  return nullptr;
}

namespace {

// The memory of the thread's last dead decorator, given back at thread end
// by a clean-up registered without allocating (platform/thread_exit.h).
constinit thread_local void* t_spare_decorator = nullptr;
constinit thread_local bool t_spare_given_back = false;  // its clean-up is registered

// Registers the clean-up once per thread. False means it could not be registered, and the caller
// must then free the memory itself.
bool spare_given_back_at_end() noexcept {
  if (t_spare_given_back) return true;
  t_spare_given_back = platform::At_thread_exit(
      [](void*) {
        // Resetting the flag lets a decorator deleted later in the thread's end register again.
        // The exchange leaves null behind, so the freed block cannot be handed out.
        t_spare_given_back = false;
        ::operator delete(std::exchange(t_spare_decorator, nullptr));
      },
      nullptr);
  return t_spare_given_back;
}

}  // namespace

// The exchange empties the spare as it is taken, so one block never serves two live decorators. A
// derived class of another size goes to the general allocator.
void* Decorator::operator new(size_t bytes) {
  if (bytes == sizeof(Decorator) && t_spare_decorator != nullptr) return std::exchange(t_spare_decorator, nullptr);
  return ::operator new(bytes);
}

// Keeps at most one block per thread: with two live decorators, the first to die becomes the spare
// and the second is freed. The spare belongs to the thread that deletes, whichever one allocated.
void Decorator::operator delete(void* p, size_t bytes) {
  if (bytes == sizeof(Decorator) && t_spare_decorator == nullptr && spare_given_back_at_end()) {
    t_spare_decorator = p;
    return;
  }
  ::operator delete(p);
}

std::pair<std::unique_ptr<Decorator>, Err> New_decorator(std::string_view system_user_name, int64_t login_id,
                                                         std::string_view language, std::string_view database_name,
                                                         ast::Options_t options, lk::Registration* reg) {
  auto d = std::make_unique<Decorator>();
  if (Err err = d->Initialize(system_user_name, login_id, language, database_name, options, reg)) {
    // The failed decorator is destroyed here through the class's operator delete, so its memory
    // can still serve the next batch.
    return {nullptr, err};
  }
  return {std::move(d), nullptr};
}

}  // namespace deco

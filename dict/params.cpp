// Server parameters: the in-effect values the running server uses and the
// stored values of master.db, which take effect at the next start.
#include "dict/dict.h"
#include "dict/internal.h"
#include "quarn/panic.h"

namespace dict {

using quarn::Err;

// Reads and changes the server parameters kept in dm_SYSPARAMETERS. The getters hold the read
// scope and return the in-effect field. The update methods open a modify scope, check the caller's
// rights before the id and the value, then record the new value in memory and in the store and
// commit. A refusal returns an Err before anything is changed, while an unknown id ends in Panic
// or Fatal.
int64_t Dictionary_manager::Get_sysparameters_int_value(Server_parameter_t id) {
  Read_scope lock(*this);
  if (id >= SERVER_PARAMETERS_COUNT) quarn::Panic("index out of range");
  return dm_SYSPARAMETERS.param_array[id].Param_value_int;
}

// Returns a copy, so the text stays valid after the read lock is released.
std::string Dictionary_manager::Get_sysparameters_string_value(Server_parameter_t id) {
  Read_scope lock(*this);
  if (id >= SERVER_PARAMETERS_COUNT) quarn::Panic("index out of range");
  return dm_SYSPARAMETERS.param_array[id].Param_value_string;
}

// Only PARAM_SERVER_WORKERS_MAX has its range checked here; for other ids the number is taken as
// given.
Err Dictionary_manager::Update_sysparameter_value_int(const quarn::Context& ctx,
                                                      Server_parameter_t id, int64_t value,
                                                      Param_update_option_t option) {
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  if (id >= SERVER_PARAMETERS_COUNT) Fatal(quarn::Sprintf("server parameter %d unknown", static_cast<int64_t>(id)));
  // Every worker owns one bit of a 64-bit lock mask: a larger pool would
  // shift past the mask.
  if (id == PARAM_SERVER_WORKERS_MAX && (value < 1 || value > WORKERS_MAX_LIMIT))
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_SERVER_WORKERS_MAX_INVALID,
                            quarn::ERROR_BATCH_ABORT, WORKERS_MAX_LIMIT);
  Sysparameter& p = dm_SYSPARAMETERS.param_array[id];
  p.Param_value_int_stored = value;
  // Without this option only the stored value moves: with 8 in effect and 16 given, the getter
  // goes on returning 8.
  if (option == PARAM_UPDATE_IN_EFFECT) p.Param_value_int = value;
  Execute(5, {{"$param_id", static_cast<int64_t>(id)}, {"$param_value_int", value}});
  COMMIT();
  return nullptr;
}

Err Dictionary_manager::Update_sysparameter_value_string(const quarn::Context& ctx,
                                                         Server_parameter_t id,
                                                         const std::string& value,
                                                         Param_update_option_t option) {
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  if (id >= SERVER_PARAMETERS_COUNT) Fatal(quarn::Sprintf("server parameter %d unknown", static_cast<int64_t>(id)));
  // The default database has to exist when it is set; the record found is not used, only the
  // error.
  if (id == PARAM_SERVER_DEFAULT_DATABASE) {
    if (auto [db, err] = get_database(value); err) return err;
  }
  Sysparameter& p = dm_SYSPARAMETERS.param_array[id];
  p.Param_value_string_stored = value;
  if (option == PARAM_UPDATE_IN_EFFECT) p.Param_value_string = value;
  Execute(4, {{"$param_id", static_cast<int64_t>(id)}, {"$param_value_string", value}});
  COMMIT();
  return nullptr;
}

}  // namespace dict

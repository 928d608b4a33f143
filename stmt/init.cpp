/*
 * Connects the vm to the code that runs each statement, by filling the slots of
 * vm::G_STATEMENT_EXECUTORS. One macro list of slot names is expanded several times: into name
 * strings, into a compile-time count, into the filling of empty slots and into the report of slots
 * without a real executor. Init_stmt installs the real executors first and then gives each slot
 * still empty a placeholder that returns an error. Executors_not_built recognises those
 * placeholders by their address.
 */
#include "stmt/stmt.h"

#include "cache/wcache.h"
#include "quarn/error.h"
#include "stmt/backup.h"
#include "stmt/bulk.h"
#include "stmt/catalogue.h"
#include "stmt/dml.h"
#include "stmt/dump.h"
#include "stmt/session_executors.h"
#include "stmt/show.h"
#include "vm/executors.h"

namespace stmt {

namespace {

// An executor not built yet ends the batch with an error naming it.
template <const char* Name, class... A>
quarn::Err not_built(A...) {
  quarn::Err e = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED,
                                  quarn::ERROR_BATCH_ABORT);
  e->More_info("(statement %s cannot be executed yet)", Name);
  return e;
}

// The parameter types are deduced from the slot, references included, so the placeholder has
// exactly the slot's signature whatever the statement takes.
template <const char* Name, class... A>
void fill(quarn::Root_function<quarn::Err(A...)>& f) {
  if (!f.Is_set()) f.Set(&not_built<Name, A...>);
}

#define QUARN_STMT_EXECUTORS(X)                                                                                 \
  X(USE) X(THROW) X(PRINT) X(BEGIN_TRANSACTION) X(COMMIT_TRANSACTION) X(ROLLBACK_TRANSACTION) X(ASSERT_)         \
  X(ASSERT_NULL_) X(ASSERT_ERROR_) X(ALTER_SERVER_PARAMETER) X(CREATE_LOGIN) X(ALTER_LOGIN) X(DROP_LOGIN)       \
  X(CREATE_USER) X(ALTER_USER) X(DROP_USER) X(CREATE_ROLE) X(ALTER_ROLE) X(DROP_ROLE) X(GRANT) X(DENY)          \
  X(REVOKE) X(CREATE_DATABASE) X(ALTER_DATABASE) X(DROP_DATABASE) X(CREATE_TABLE) X(ALTER_TABLE) X(DROP_TABLE) \
  X(CREATE_INDEX) X(ALTER_INDEX) X(DROP_INDEX) X(ALTER_AUTHORIZATION) X(INSERT_VALUES) X(INSERT_SELECT)         \
  X(BULK_INSERT) X(BULK_EXPORT) X(SELECT_OR_UNION) X(DELETE) X(UPDATE) X(TRUNCATE_TABLE) X(SHRINK_TABLE)        \
  X(SHOW_COLLATIONS) X(SHOW_LANGUAGES) X(SHOW_LOCKS) X(SHOW_WORKERS) X(SHOW_INFO) X(SHOW_TABLE)                 \
  X(SHOW_DATABASE) X(SHOW_LOGIN) X(SHOW_PARAMETER) X(SHOW_USER) X(SHOW_ROLE) X(BACKUP) X(RESTORE)               \
  X(DUMP_PARAMETERS) X(DUMP_LOGINS) X(DUMP_DATABASE) X(SLEEP) X(SHUTDOWN)

// A string literal cannot be a template argument, an array with static storage can. SLEEP gives
// NAME_SLEEP holding "SLEEP", and its placeholder then says "(statement SLEEP cannot be executed
// yet)".
#define QUARN_STMT_NAME(m) constexpr char NAME_##m[] = #m;
QUARN_STMT_EXECUTORS(QUARN_STMT_NAME)
#undef QUARN_STMT_NAME

// The list above names every executor: a new one must be added there.
#define QUARN_STMT_COUNT(m) +1
static_assert(sizeof(vm::Statement_executors) ==
              (0 QUARN_STMT_EXECUTORS(QUARN_STMT_COUNT)) * sizeof(quarn::Root_function<quarn::Err()>));
#undef QUARN_STMT_COUNT

// Each name and signature has its own instance of not_built, so the comparison holds only if Name
// is the same array that fill was given. An empty slot counts as not built too, which makes the
// answer right even before Init_stmt has run.
template <const char* Name, class... A>
bool not_built_yet(const quarn::Root_function<quarn::Err(A...)>& f) {
  return !f.Is_set() || f.Get() == &not_built<Name, A...>;
}

}  // namespace

void Init_stmt() {
  // What @@IDENTITY, @@ROWCOUNT and SCOPE_IDENTITY() read: the session's
  // write cache.
  if (!vm::Read_wcache_counters.Is_set()) {
    vm::Read_wcache_counters.Set([](quarn::IWcache& w) {
      // The vm passes only the interface; a write cache of another class would make this cast
      // throw std::bad_cast.
      auto& wc = dynamic_cast<cache::Wcache&>(w);
      return vm::Wcache_counters{wc.Wpc_last_identity_exists, wc.Wpc_last_identity, wc.Wpc_last_rowcount};
    });
  }
  Init_session_executors();
  Init_stmt_catalogue();
  Init_dml_executors();
  Init_show_executors();
  vm::G_STATEMENT_EXECUTORS.BULK_EXPORT.Set(&BULK_EXPORT);
  vm::G_STATEMENT_EXECUTORS.BULK_INSERT.Set(&BULK_INSERT);
  vm::G_STATEMENT_EXECUTORS.BACKUP.Set(&BACKUP);
  vm::G_STATEMENT_EXECUTORS.RESTORE.Set(&RESTORE);
  vm::G_STATEMENT_EXECUTORS.DUMP_PARAMETERS.Set(&DUMP_PARAMETERS);
  vm::G_STATEMENT_EXECUTORS.DUMP_LOGINS.Set(&DUMP_LOGINS);
  vm::G_STATEMENT_EXECUTORS.DUMP_DATABASE.Set(&DUMP_DATABASE);
  // The executors of the other statement families are set above this
  // line; whatever is still unset answers "cannot be executed yet".
  vm::Statement_executors& x = vm::G_STATEMENT_EXECUTORS;
#define QUARN_STMT_FILL(m) fill<NAME_##m>(x.m);
  // Has to stay last: fill skips the slots that are already set, so the executors installed above
  // are kept.
  QUARN_STMT_EXECUTORS(QUARN_STMT_FILL)
#undef QUARN_STMT_FILL
}

// Names come in the order of the list, spelled as the slots are (ASSERT_ with its underscore); the
// result is empty once every slot holds a real executor.
std::vector<std::string> Executors_not_built() {
  std::vector<std::string> names;
  const vm::Statement_executors& x = vm::G_STATEMENT_EXECUTORS;
#define QUARN_STMT_CHECK(m) \
  if (not_built_yet<NAME_##m>(x.m)) names.push_back(#m);
  QUARN_STMT_EXECUTORS(QUARN_STMT_CHECK)
#undef QUARN_STMT_CHECK
  return names;
}

}  // namespace stmt

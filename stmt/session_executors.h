// The session statement executors, as the machine calls them through
// vm::G_STATEMENT_EXECUTORS (Init_session_executors sets them).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "quarn/context.h"
#include "quarn/dataslot.h"
#include "quarn/error.h"

namespace data {
class BOOLEAN;
class INT;
class TINYINT;
class VARCHAR;
}  // namespace data
namespace dict {
enum Server_parameter_t : uint32_t;
}

namespace stmt {

inline constexpr int64_t MAX_NESTED_TRANSACTIONS = 40;

// How often SLEEP asks whether the session may go on (5 s; tests shorten it).
extern std::chrono::nanoseconds Sleep_check_period;

// 1403 unless the condition holds no error, is not NULL and is true.
quarn::Err ASSERT_(const data::BOOLEAN* cond);
// 1404 unless the value holds no error and is NULL.
quarn::Err ASSERT_NULL_(const quarn::IDataslot* value);
// 1405 for an error or NULL suffix, 1406 when the value has no error, the
// value's own error when its severity is not 100, 1407 when its message
// name does not end with the suffix; null when it does.
quarn::Err ASSERT_ERROR_(const quarn::IDataslot* value, const data::VARCHAR* suffix);
// The first operand's error, else response 10 with the descriptors and the
// values, flushed.
quarn::Err PRINT(quarn::Context& ctx, const quarn::Row& values);
// Waits, asking the session every Sleep_check_period (and before it
// starts) whether it may go on; the cancel error ends the wait.
quarn::Err SLEEP(quarn::Context& ctx, double seconds);
// The user's error (number 50000 to 2147483647, the message shown as it
// stands), or 1409; the operands' own errors first.
quarn::Err THROW(const data::INT* number, const data::VARCHAR* message, const data::INT* severity,
                 const data::TINYINT* state);
// Resolves the database for the session's login and stores name, id,
// schema and user into the six session variables.
quarn::Err USE(quarn::Context& ctx, const std::string& database_name, const quarn::Row& outputs);
quarn::Err BEGIN_TRANSACTION(quarn::Context& ctx);
quarn::Err COMMIT_TRANSACTION(quarn::Context& ctx);
quarn::Err ROLLBACK_TRANSACTION(quarn::Context& ctx);
void Init_session_executors();

}  // namespace stmt

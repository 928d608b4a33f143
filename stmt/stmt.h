// Statement execution: start-up.
#pragma once

#include <string>
#include <vector>

namespace stmt {

// Sets every statement executor of vm::G_STATEMENT_EXECUTORS that this
// package has; an executor not built yet answers with an error naming its
// statement instead of stopping the process.  Idempotent.
void Init_stmt();

// The executors of vm::G_STATEMENT_EXECUTORS that are unset or still the
// stand-in that answers "cannot be executed yet", by name.
std::vector<std::string> Executors_not_built();

}  // namespace stmt

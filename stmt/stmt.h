// Statement execution: start-up.
#pragma once

namespace stmt {

// Sets every statement executor of vm::G_STATEMENT_EXECUTORS that this
// package has; an executor not built yet answers with an error naming its
// statement instead of stopping the process.  Idempotent.
void Init_stmt();

}  // namespace stmt

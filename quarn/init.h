// Start-up of the root package: called once by every program's main and by
// the test executables before anything else of the system runs.
#pragma once

namespace quarn {

// Builds the root package's tables and listings and seeds the process
// random generator.  Idempotent.
void Init_quarn();

}  // namespace quarn

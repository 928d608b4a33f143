#include "quarn/init.h"

#include <unicode/uclean.h>

#include <cstdlib>
#include <mutex>

#include "quarn/collation.h"
#include "quarn/datatype.h"
#include "quarn/globals.h"
#include "quarn/out_of_memory.h"

namespace quarn {

namespace {

// ICU's blocks, refused as operator new's are (quarn/out_of_memory.h): a
// refusal inside a critical change waits for memory and is tried again;
// outside one ICU reports U_MEMORY_ALLOCATION_ERROR, which the NFC joins
// and the collations' comparisons and hashes turn into std::bad_alloc (a
// wrong answer or a stop would follow otherwise).  A test's armed failures
// reach these blocks too.
void* Icu_malloc(const void*, size_t bytes) {
  return Allocate_retrying([&] { return Allocation_fails_for_testing() ? nullptr : std::malloc(bytes); });
}
void* Icu_realloc(const void*, void* block, size_t bytes) {
  return Allocate_retrying([&] { return Allocation_fails_for_testing() ? nullptr : std::realloc(block, bytes); });
}
void Icu_free(const void*, void* block) { std::free(block); }

}  // namespace

void Init_quarn() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before ICU's first use; blocks it took before (if any) are malloc's
    // too, so either free takes them.
    UErrorCode st = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, Icu_malloc, Icu_realloc, Icu_free, &st);
    Init_datatypes();
    Init_collations();
    Init_random();
  });
}

}  // namespace quarn

// The tests' injected allocation failures (which allocation of which
// login, session or catalogue change fails), and what a refused
// allocation does inside and outside a critical change.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/out_of_memory.h"

namespace quarn {
namespace {

// The allocation numbers of one scope that fail, among the first `n`.
std::vector<uint64_t> Failing(Alloc_scope scope, uint64_t n) {
  Counted_allocations counted(scope);
  std::vector<uint64_t> at;
  for (uint64_t i = 1; i <= n; ++i)
    if (Allocation_fails_for_testing()) at.push_back(i);
  return at;
}

TEST(Allocation_failures, TheKthScopeFailsItsNthAllocationOnce) {
  ASSERT_TRUE(Arm_allocation_failures("session=3,0,2;login=1"));
  EXPECT_EQ(Failing(Alloc_scope::SESSION, 10), std::vector<uint64_t>{3});
  EXPECT_EQ(Failing(Alloc_scope::SESSION, 10), std::vector<uint64_t>{});
  // A login begun meanwhile counts apart, and the session counts on after.
  {
    Counted_allocations session(Alloc_scope::SESSION);
    EXPECT_FALSE(Allocation_fails_for_testing());
    EXPECT_EQ(Failing(Alloc_scope::LOGIN, 5), std::vector<uint64_t>{1});
    EXPECT_TRUE(Allocation_fails_for_testing());  // the session's second
  }
  EXPECT_EQ(Failing(Alloc_scope::SESSION, 10), std::vector<uint64_t>{});  // beyond its list
  EXPECT_EQ(Failing(Alloc_scope::CATALOGUE, 10), std::vector<uint64_t>{});
  EXPECT_FALSE(Allocation_fails_for_testing());  // outside any scope
  EXPECT_EQ(Armed_allocation_failures_taken(), 3u);
  ASSERT_TRUE(Arm_allocation_failures(""));
  EXPECT_FALSE(g_allocation_failures_armed);
}

TEST(Allocation_failures, TheSpecificationIsReadWholeOrNotAtAll) {
  for (const char* bad : {"session", "session=x", "sessions=1", "login=1,,2x", "catalogue=-1", "login=1!!"})
    EXPECT_FALSE(Arm_allocation_failures(bad)) << bad;
  EXPECT_FALSE(g_allocation_failures_armed);
  EXPECT_TRUE(Arm_allocation_failures("catalogue=5!;;login=0"));
  EXPECT_TRUE(g_allocation_failures_armed);
  ASSERT_TRUE(Arm_allocation_failures("login=0"));
  EXPECT_FALSE(g_allocation_failures_armed);
}

TEST(Allocation_failures, APersistentFailureInsideACriticalChangeGoesOnFailing) {
  ASSERT_TRUE(Arm_allocation_failures("catalogue=2!,2!"));
  {
    Counted_allocations counted(Alloc_scope::CATALOGUE);
    Critical_change critical("changing the catalogue");
    EXPECT_FALSE(Allocation_fails_for_testing());
    EXPECT_TRUE(Allocation_fails_for_testing());
    EXPECT_TRUE(Allocation_fails_for_testing());  // memory does not come back
    EXPECT_TRUE(Retry_refused_allocation(0));     // inside: a pause, then again
  }
  // It was the change's: the next scope fails only its own.
  EXPECT_EQ(Failing(Alloc_scope::CATALOGUE, 5), std::vector<uint64_t>{2});
  ASSERT_TRUE(Arm_allocation_failures(""));
}

TEST(Allocation_failures, OutsideACriticalChangeARefusalThrows) {
  EXPECT_FALSE(Retry_refused_allocation(0));
  {
    Critical_change outer("committing a transaction");
    {
      Critical_change inner("changing the catalogue");
      EXPECT_TRUE(Retry_refused_allocation(0));
    }
    EXPECT_TRUE(Retry_refused_allocation(0));
  }
  EXPECT_FALSE(Retry_refused_allocation(3));
}

TEST(Allocation_failures, TheBatchsErrorSaysMemoryRanOut) {
  const Err e = Out_of_memory_error("running the batch");
  EXPECT_EQ(e->Error_short(), "Memory ran out while running the batch.");
  EXPECT_EQ(e->Category_id, ERROR_RESOURCE);
  EXPECT_EQ(e->Severity_id, ERROR_BATCH_ABORT);
}

}  // namespace
}  // namespace quarn

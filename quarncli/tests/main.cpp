/*
 * Prepares process-wide state, then runs the linked tests.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "mdat/mdat.h"
#include "quarn/init.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A write to a closed peer then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  quarn::Init_quarn();
  mdat::Init_mdat();
  return RUN_ALL_TESTS();
}

/*
 * Runs the registered GoogleTest tests once mstr is initialised.
 */
#include <gtest/gtest.h>

#include "mstr/mstr.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Missing NFC data panics here, before any test runs.
  mstr::Init_mstr();
  return RUN_ALL_TESTS();
}

/*
 * Initialises the server packages, then runs the GoogleTest tests.
 */
#include <gtest/gtest.h>

#include "quarn_server/server.h"

int main(int argc, char** argv) {
  quarn_server::Init_server_packages();
  ::testing::InitGoogleTest(&argc, argv);
  // Nonzero if any test fails.
  return RUN_ALL_TESTS();
}

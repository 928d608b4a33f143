/*
 * Starts GoogleTest, initializes quarn and then mstr, and runs the tests.
 */
#include <gtest/gtest.h>

#include "mstr/mstr.h"
#include "quarn/init.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quarn::Init_quarn();
  mstr::Init_mstr();
  return RUN_ALL_TESTS();
}

/*
 * Runs the mbin tests once Init_mbin has set things up.
 */
#include <gtest/gtest.h>

#include "mbin/mbin.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  mbin::Init_mbin();
  return RUN_ALL_TESTS();
}

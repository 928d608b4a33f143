/*
 * Initialises the library after GoogleTest strips its own flags, before tests run.
 */
#include <gtest/gtest.h>

#include "quarn/init.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quarn::Init_quarn();
  return RUN_ALL_TESTS();
}

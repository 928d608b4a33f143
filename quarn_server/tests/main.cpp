#include <gtest/gtest.h>

#include "quarn/init.h"

int main(int argc, char** argv) {
  quarn::Init_quarn();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

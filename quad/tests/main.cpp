// Test start-up: the decimal layer's tables must exist before any case runs.
#include <gtest/gtest.h>

#include "quad/quad.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  quad::Init_quad();
  return RUN_ALL_TESTS();
}

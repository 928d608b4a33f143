// Test start-up: the culture table and the alias map exist before any test.
#include <gtest/gtest.h>

#include "lang/lang.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  lang::Init_lang();
  return RUN_ALL_TESTS();
}

// Test start-up: the culture table, the date constants and the decimal
// layer exist before any test.
#include <gtest/gtest.h>

#include "lang/lang.h"
#include "mdat/mdat.h"
#include "quad/quad.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  lang::Init_lang();
  mdat::Init_mdat();
  quad::Init_quad();
  return RUN_ALL_TESTS();
}

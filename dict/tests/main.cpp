/*
 * Runs the linked tests after setting up lang and mstr once.
 */
#include <gtest/gtest.h>

#include "lang/lang.h"
#include "mstr/mstr.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lang::Init_lang();
  mstr::Init_mstr();
  return RUN_ALL_TESTS();
}

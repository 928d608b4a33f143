/*
 * Runs all linked GoogleTest cases after one ast::Init_ast call.
 */
#include <gtest/gtest.h>

#include "ast/constants_sysfunc.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ast::Init_ast();
  return RUN_ALL_TESTS();
}

/*
 * Calls Init_lex once, then runs the registered tests and returns their result.
 */
#include <gtest/gtest.h>

#include "lex/static_tables.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lex::Init_lex();
  return RUN_ALL_TESTS();
}

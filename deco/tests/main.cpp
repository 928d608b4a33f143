/*
 * Sets up quarn, lang and ast, in that order, before running all tests.
 */
#include <gtest/gtest.h>

#include "ast/constants_sysfunc.h"
#include "lang/lang.h"
#include "quarn/init.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quarn::Init_quarn();
  lang::Init_lang();
  ast::Init_ast();
  return RUN_ALL_TESTS();
}

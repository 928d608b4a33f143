/*
 * Hands the command line to GoogleTest, which takes its own flags first, then runs the modules'
 * start-up functions once, before the tests use them.
 */
#include <gtest/gtest.h>

#include "ast/constants_sysfunc.h"
#include "btree/btree.h"
#include "data/slots.h"
#include "lang/lang.h"
#include "lex/static_tables.h"
#include "mstr/mstr.h"
#include "quarn/init.h"
#include "stmt/stmt.h"
#include "vm/vm.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quarn::Init_quarn();
  lang::Init_lang();
  mstr::Init_mstr();
  data::Init_data();
  btree::Init_btree();
  lex::Init_lex();
  ast::Init_ast();
  vm::Init_vm();
  stmt::Init_stmt();
  return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include "ast/constants_sysfunc.h"
#include "data/slots.h"
#include "lang/lang.h"
#include "quarn/init.h"
#include "vm/vm.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quarn::Init_quarn();
  lang::Init_lang();
  data::Init_data();
  ast::Init_ast();
  vm::Init_vm();
  return RUN_ALL_TESTS();
}

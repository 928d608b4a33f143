#include <gtest/gtest.h>

#include "ast/constants_sysfunc.h"
#include "data/slots.h"
#include "lang/lang.h"
#include "quarn/init.h"
#include "vm/vm.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The batch tests start the lock manager's thread: a death test must not
  // fork a process with threads in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  quarn::Init_quarn();
  lang::Init_lang();
  data::Init_data();
  ast::Init_ast();
  vm::Init_vm();
  return RUN_ALL_TESTS();
}

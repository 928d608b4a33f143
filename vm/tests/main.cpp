/*
 * Runs the whole gtest suite, once the data and vm layers have been initialised.
 */
#include <gtest/gtest.h>

#include "data/slots.h"
#include "vm/vm.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  data::Init_data();
  vm::Init_vm();
  return RUN_ALL_TESTS();
}

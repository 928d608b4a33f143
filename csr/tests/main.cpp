/*
 * Initializes the data, tree and cursor layers and installs the block executor before running the
 * tests.
 */
#include <gtest/gtest.h>

#include "btree/btree.h"
#include "csr/csr.h"
#include "csr/tests/csr_fixture.h"
#include "data/slots.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  data::Init_data();
  btree::Init_btree();
  csr::Init_csr();
  csr_test::Install_block_runner();
  return RUN_ALL_TESTS();
}

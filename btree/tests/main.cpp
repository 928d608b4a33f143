/*
 * Sets up the data and btree modules, then runs the tests.
 */
#include <gtest/gtest.h>

#include "btree/btree.h"
#include "data/slots.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  data::Init_data();
  btree::Init_btree();
  return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include "data/slots.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  data::Init_data();
  return RUN_ALL_TESTS();
}

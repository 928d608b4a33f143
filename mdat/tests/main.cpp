// Test start-up: the packages' Init calls, and a fixed time zone so that
// local-time results do not depend on the machine.
#include <gtest/gtest.h>

#include "mdat/mdat.h"
#include "platform/localtime.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  platform::Set_time_zone("UTC0");
  mdat::Init_mdat();
  return RUN_ALL_TESTS();
}

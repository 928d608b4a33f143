/*
 * Sets up the library's modules, then runs the tests; SIGPIPE is ignored so that writing to a
 * closed socket returns an error.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "data/slots.h"
#include "mdat/mdat.h"
#include "quarn/init.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  quarn::Init_quarn();
  mdat::Init_mdat();
  data::Init_data();
  return RUN_ALL_TESTS();
}

// quarncli: runs SQL scripts against a Quarn server.
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "mdat/mdat.h"
#include "quarn/init.h"
#include "quarncli/cli.h"
#include "quarncli/output.h"

int main(int argc, char** argv) {
  // Writing to a closed pipe or connection now fails with an error the caller can report, where
  // the signal would silently kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(quarncli::On_terminate);
  quarn::Init_quarn();
  mdat::Init_mdat();
  std::vector<std::string> args(argv + 1, argv + argc);
  return quarncli::Main(args);
}

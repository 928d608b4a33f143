// The client program's entry: the command line, the settings and the
// choice of run mode.
#pragma once

#include <string>
#include <vector>

#include "quarncli/config.h"
#include "quarncli/flags.h"
#include "quarnlib/session.h"

namespace quarncli {

// The options of the command line, defined in their listed order.
Flag_set Define_options();

// What the command line and the configuration settle before a run.
struct Plan {
  Config cfg;
  quarnlib::Options options;
  std::vector<std::string> files;
  std::string query;
  bool concurrent = false;
};

// Steps 3 to 10 of the start-up over a parsed command line: argument
// checks, the Config (file, QUARN_PASSWORD, then the options written),
// the address port, lower-casing, the sa-only switches and the query
// text check.  Fatal messages end the process with status 1.
Plan Make_plan(const Flag_set& flags);

// The whole program: returns the exit status of a run that ends normally
// (0, or 2 for a command-line error); fatal messages end the process with
// status 1 themselves.
int Main(const std::vector<std::string>& args);

}  // namespace quarncli

// quarnctl: installs the server as a service and manages the service.
#include <string>
#include <vector>

#include "quarn/init.h"
#include "quarnctl/ctl.h"

int main(int argc, char** argv) {
  quarn::Init_quarn();
  std::vector<std::string> args(argv + 1, argv + argc);
  return quarnctl::Main(args);
}

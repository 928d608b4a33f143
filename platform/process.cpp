#include "platform/process.h"

#include <cstdlib>

namespace platform {

void Exit_now(int status) { std::_Exit(status); }

}  // namespace platform

// Wall-clock readings for the process log.
#pragma once

#include <string>

namespace platform {

// "YYYY/MM/DD HH:MM:SS" in local time.
std::string Log_timestamp();

}  // namespace platform

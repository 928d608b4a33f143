/*
 * Wraps process-wide system calls; only the host name lookup can report failure.
 */
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

void Exit_now(int status) { std::_Exit(status); }

bool Effective_user_is_root() { return ::geteuid() == 0; }

void Use_private_creation_mask() { ::umask(077); }

}  // namespace platform

#include <unistd.h>

#include <climits>

namespace platform {

std::pair<std::string, bool> Host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The zeroed last byte is kept out of the call's reach, so even a truncated name ends there.
  if (gethostname(buf, sizeof buf - 1) != 0) return {"", false};
  return {std::string(buf), true};
}

}  // namespace platform

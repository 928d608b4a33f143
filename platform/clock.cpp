/*
 * Turns one clock reading into local calendar fields, then into zero-padded text.
 */
#include "platform/clock.h"

#include <cstdio>

#include "platform/localtime.h"

namespace platform {

std::string Log_timestamp() {
  auto [now, err] = Realtime_now();
  Civil_time t;
  // When the clock read fails, t stays as constructed and is still formatted.
  if (!err) t = Local_civil_time(now.unix_seconds).first;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld/%02d/%02d %02d:%02d:%02d", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second);
  return buf;
}

}  // namespace platform

// Local time through localtime_r, the clock through clock_gettime.
#include "platform/localtime.h"

#include <cstdlib>
#include <ctime>
#include <limits>

namespace platform {

std::pair<Civil_time, Perr> Local_civil_time(int64_t unix_seconds) {
  // Where time_t is narrower than 64 bits the cast below would change the value, so the range is
  // checked first.
  if (unix_seconds < std::numeric_limits<time_t>::min() ||
      unix_seconds > std::numeric_limits<time_t>::max()) {
    return {{}, Make_perr("local time: instant out of range")};
  }
  const time_t t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    return {{}, Make_perr("local time: instant out of range")};
  }
  Civil_time c;
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2; widening
  // before the addition keeps a year near the int limit from overflowing.
  c.year = static_cast<int64_t>(tm.tm_year) + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  return {c, nullptr};
}

std::pair<Realtime, Perr> Realtime_now() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    return {{}, Make_perr("clock_gettime(CLOCK_REALTIME) failed")};
  }
  Realtime r;
  r.unix_seconds = static_cast<int64_t>(ts.tv_sec);
  r.nanoseconds = static_cast<int32_t>(ts.tv_nsec);
  return {r, nullptr};
}

void Set_time_zone(const std::string& tz) {
  setenv("TZ", tz.c_str(), 1);
  // localtime_r need not reread TZ by itself, so tzset applies the new value.
  tzset();
}

}  // namespace platform

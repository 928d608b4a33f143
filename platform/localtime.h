// Local time and the real-time clock, as the operating system reports them.
//
// The date-time values of the server are UTC and compute their own
// calendar; only two things come from the system: the current instant and
// the wall-clock reading of an instant in the server process's time zone.
// Both are safe to call from any thread.  The time zone is the process's
// (TZ, else the system's) as the C library read it at the first call or at
// the last Set_time_zone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/perr.h"

namespace platform {

// A broken-down wall-clock reading: year (astronomical, so 0 is the year
// before 1), month 1..12, day 1..31, hour 0..23, minute 0..59, second
// 0..60 (a leap second only where the zone's data has one).
struct Civil_time {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The date and clock that the Unix instant shows in the local time zone.
// Fails when the system cannot represent the instant.
std::pair<Civil_time, Perr> Local_civil_time(int64_t unix_seconds);

// The current real time: seconds since 1970-01-01 00:00:00 UTC and the
// nanoseconds within that second (0..999999999).
struct Realtime {
  int64_t unix_seconds = 0;
  int32_t nanoseconds = 0;
};
std::pair<Realtime, Perr> Realtime_now();

// Makes tz (a zone name or a POSIX TZ rule such as "UTC0" or
// "CET-1CEST,M3.5.0,M10.5.0/3") the process's time zone.  It changes the
// environment, so call it only while no other thread reads the time zone:
// at start-up or from a test.
void Set_time_zone(const std::string& tz);

}  // namespace platform

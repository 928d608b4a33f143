// The current time and the server's local wall clock as date-time values.
//
// Both read the system through the platform layer; the conversion to the
// value's calendar is this package's own, so a reading outside years
// 1..9999 is refused with the overflow error rather than wrapped.
#include "mdat/mdat.h"
#include "platform/localtime.h"

namespace mdat {

namespace {

quarn::Err Overflow() {
  return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_DATETIME_OVERFLOW,
                          quarn::ERROR_BATCH_ABORT);
}

}  // namespace

std::pair<MyDatetime, quarn::Err> Get_time_UTC() {
  auto [now, perr] = platform::Realtime_now();
  if (perr) return {{}, Overflow()};
  const std::optional<MyDatetime> v = MyDatetime::From_unix(now.unix_seconds, now.nanoseconds);
  if (!v) return {{}, Overflow()};
  return {*v, nullptr};
}

std::pair<MyDatetime, quarn::Err> UTC_to_local(const MyDatetime& value) {
  auto [c, perr] = platform::Local_civil_time(value.Unix_seconds());
  if (perr || c.year < 1 || c.year > 9999) return {{}, Overflow()};
  // A leap second of the zone's data (second 60) reads as the next second.
  const int64_t days = Days_from_civil(c.year, c.month, c.day);
  const MyDatetime r{days * SECONDS_PER_DAY + c.hour * 3600 + c.minute * 60 + c.second,
                     value.nanoseconds};
  if (!r.In_range()) return {{}, Overflow()};
  return {r, nullptr};
}

}  // namespace mdat

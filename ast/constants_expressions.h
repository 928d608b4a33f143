// Date parts of system-function nodes (DATEPART, DATEADD, ...): 0 for a
// function without one.  The words SQL text may use for them are the
// date-part map of constants_sysfunc.h.
#pragma once

#include <cstdint>
#include <string>

namespace ast {

enum Datepartfield_t : int16_t {
  DATEPARTFIELD_NONE = 0,
  DATEPARTFIELD_YEAR = 1,
  DATEPARTFIELD_QUARTER = 2,
  DATEPARTFIELD_MONTH = 3,
  DATEPARTFIELD_DAYOFYEAR = 4,
  DATEPARTFIELD_DAY = 5,
  DATEPARTFIELD_WEEK = 6,
  DATEPARTFIELD_WEEKDAY = 7,
  DATEPARTFIELD_HOUR = 8,
  DATEPARTFIELD_MINUTE = 9,
  DATEPARTFIELD_SECOND = 10,
  DATEPARTFIELD_MILLISECOND = 11,
  DATEPARTFIELD_MICROSECOND = 12,
  DATEPARTFIELD_NANOSECOND = 13,
  DATEPARTFIELD_ISO_WEEK = 14,
};

// "year" ... "iso_week", and "" for DATEPARTFIELD_NONE (the printer shows
// empty parentheses then); a negative value or 15 and above is a fatal
// internal error ("unknown DATEPARTFIELD").
std::string String(Datepartfield_t d);

}  // namespace ast

// The compiled-in form of one culture, as tools/gen_cultures writes it into
// cultures_data.inc.  Only langinfo.cpp reads these rows: it turns each one
// into a shared Langinfo record at start-up.  Plain constant data, so the
// table costs no static initialisation and is the same on every machine.
#pragma once

#include <cstdint>

namespace lang::detail {

struct Culture_row {
  const char* key;  // the locale name in lower case
  const char* locale_name;
  const char* description;
  const char* daynames[7];
  const char* daynames_abbr[7];
  const char* monthnames[12];
  const char* monthnames_abbr[12];
  const char* monthnames_genitive[12];
  const char* monthnames_genitive_abbr[12];
  const char* am_symbol;
  const char* pm_symbol;
  int64_t firstdayofweek;
  char32_t date_separator;
  char32_t time_separator;
  const char* datetime_pattern_full;
  const char* date_pattern_long;
  const char* date_pattern_short;
  const char* time_pattern_long;
  const char* time_pattern_short;
  const char* dmy;
  char32_t number_decimal_point;
  char32_t number_group_separator;
  int64_t number_grouping[2];
  int number_grouping_len;
};

}  // namespace lang::detail

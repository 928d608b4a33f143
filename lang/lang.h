// The culture table and the resolution of language names.
//
// LANGINFO_MAP holds one Langinfo record for each of the server's 209
// cultures, keyed by the lower-case culture tag ("en-us", "az-cyrl-az",
// "en-029").  LANGUAGE_TO_TAG_MAP maps the 64 language aliases ("us_english",
// "deutsch", "日本語") to keys of that table.  Normalize_language turns what
// a user wrote (a tag in any case, with '-' or '_', or an alias) into a key.
// G_LIST_OF_QUARN_LANGUAGES_FOR_DISPLAY is the text of SHOW LANGUAGES.
//
// Init_lang builds all of it once at start-up; afterwards nothing changes,
// so every task reads the maps and the records without a lock.  Records are
// handed out as shared references and never copied or changed: a language
// value keeps the reference and its own copies of the first day of the week
// and the date-part order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/sprintf.h"

namespace lang {

// One culture's names and date and number settings.  All texts are UTF-8;
// the five patterns are custom patterns of the FORMAT engine, where '/' and
// ':' stand for the two separators below.
struct Langinfo {
  std::string Lng_locale_name;         // canonical case: "en-US", "az-Cyrl-AZ"
  std::string Lng_locale_description;  // English, unique in the table
  std::array<std::string, 7> Lng_daynames;       // Sunday first
  std::array<std::string, 7> Lng_daynames_abbr;  // Sunday first
  std::array<std::string, 12> Lng_monthnames;     // nominative, January first
  std::array<std::string, 12> Lng_monthnames_abbr;
  std::array<std::string, 12> Lng_monthnames_genitive;  // inside a written date
  std::array<std::string, 12> Lng_monthnames_genitive_abbr;
  std::string Lng_AM_symbol;  // empty exactly when Lng_PM_symbol is
  std::string Lng_PM_symbol;
  int64_t Lng_firstdayofweek = 0;  // 0 Sunday .. 6 Saturday
  char32_t Lng_date_separator = U'/';
  char32_t Lng_time_separator = U':';
  std::string Lng_datetime_pattern_full;  // long date, a blank, long time
  std::string Lng_date_pattern_long;
  std::string Lng_date_pattern_short;
  std::string Lng_time_pattern_long;
  std::string Lng_time_pattern_short;
  std::string Lng_DMY;  // "DMY", "MDY" or "YMD": field order of the short date
  char32_t Lng_number_decimal_point = U'.';
  char32_t Lng_number_group_separator = U',';  // never the decimal point
  // Digit group sizes from the decimal point leftwards; the last repeats,
  // and 0 ends the grouping.
  std::vector<int64_t> Lng_number_grouping;
};

// Heterogeneous hashing, so lookups take a string_view without a copy.
struct Text_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using Langinfo_map =
    std::unordered_map<std::string, std::shared_ptr<const Langinfo>, Text_hash, std::equal_to<>>;
using Alias_map = std::unordered_map<std::string, std::string, Text_hash, std::equal_to<>>;

// Culture key -> record.  The match is exact: no case folding, no aliases,
// no '_' rule (Normalize_language does those).  Empty before Init_lang.
extern const Langinfo_map& LANGINFO_MAP;

// Lower-case alias -> culture key (64 entries).
extern const Alias_map& LANGUAGE_TO_TAG_MAP;

// The SHOW LANGUAGES text: a heading, a rule and one line per culture,
// ordered by description.
extern const std::string& G_LIST_OF_QUARN_LANGUAGES_FOR_DISPLAY;

// The record of a key, or null when the key is not in the table.
std::shared_ptr<const Langinfo> Find_langinfo(std::string_view key);

// The culture key that a language name designates: the name is lower-cased
// code point by code point; an alias gives its tag, otherwise every '_'
// becomes '-'; the result must be a key.  Otherwise an empty key and error
// 1004 (category 11, severity 100) with the name exactly as given.
std::pair<std::string, quarn::Err> Normalize_language(std::string_view name);

// Builds the alias map, the culture table and the listing, in that order.
// Calls quarn::Init_quarn first.  Idempotent and safe to call from several
// threads.
void Init_lang();

}  // namespace lang

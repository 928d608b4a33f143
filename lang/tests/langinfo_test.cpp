// The culture table: the rules that hold for every one of the 209 cultures,
// the columns that steer behaviour culture by culture, and the seven
// cultures whose every field is fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "lang/lang.h"

namespace {

using lang::Langinfo;
using lang::LANGINFO_MAP;

// Keys of each behaviour column, as the table must have them.
const std::vector<std::string> YMD_KEYS = {
    "af-za", "bo-cn", "en-za", "eu-es", "fr-ca", "hu-hu", "ii-cn", "ja-jp", "km-kh", "ko-kr",
    "lt-lt", "lv-lv", "mn-mn", "mn-mong-cn", "nso-za", "pl-pl", "prs-af", "ps-af", "se-se",
    "si-lk", "sma-se", "smj-se", "sq-al", "sv-se", "tn-za", "ug-cn", "xh-za", "zh-cn", "zh-tw",
    "zu-za",
};

// First_day and field-order checks work by elimination: a key listed neither here nor in YMD_KEYS
// is expected to be "DMY", so with 30 keys there and 13 here, 166 of the 209 cultures fall to that
// default.
const std::vector<std::string> MDY_KEYS = {
    "en-029", "en-ph", "en-us", "en-zw", "es-pa", "es-us", "fa-ir", "fil-ph", "moh-ca", "ne-np",
    "rw-rw", "sah-ru", "sw-ke",
};

// Expected first day 0. This list is asked before SATURDAY_KEYS; a culture in neither is expected
// to start on Monday, 1, apart from prs-af, which First_day_of_week names itself.
const std::vector<std::string> SUNDAY_KEYS = {
    "af-za", "am-et", "arn-cl", "dv-mv", "en-bz", "en-ca", "en-jm", "en-my", "en-ph", "en-sg",
    "en-tt", "en-us", "en-za", "en-zw", "es-ar", "es-bo", "es-cl", "es-co", "es-cr", "es-do",
    "es-ec", "es-gt", "es-hn", "es-mx", "es-ni", "es-pa", "es-pe", "es-pr", "es-sv", "es-us",
    "es-ve", "fil-ph", "fr-ca", "ha-latn-ng", "he-il", "ig-ng", "iu-cans-ca", "iu-latn-ca",
    "ja-jp", "km-kh", "ko-kr", "lo-la", "moh-ca", "ne-np", "nso-za", "or-in", "pt-br", "qut-gt",
    "quz-bo", "quz-ec", "quz-pe", "rw-rw", "sa-in", "sw-ke", "tg-cyrl-tj", "tn-za", "ug-cn",
    "xh-za", "yo-ng", "zh-cn", "zh-hk", "zh-mo", "zh-sg", "zh-tw", "zu-za",
};

// Expected first day 6. Sharing a language does not decide this column: ar-lb, ar-ma and ar-tn are
// left out and so are expected to start on Monday.
const std::vector<std::string> SATURDAY_KEYS = {
    "ar-ae", "ar-bh", "ar-dz", "ar-eg", "ar-iq", "ar-jo", "ar-kw", "ar-ly", "ar-om", "ar-qa",
    "ar-sa", "ar-sy", "ar-ye", "fa-ir", "ps-af", "syr-sy", "tzm-latn-dz",
};

// Expected date separator '.'. Separators go by region as well as language: se-fi and se-no stand
// here, while se-se is in DASH_DATE_KEYS. A key in neither list is expected to have '/'.
const std::vector<std::string> DOT_DATE_KEYS = {
    "az-cyrl-az", "az-latn-az", "ba-ru", "be-by", "bg-bg", "bs-cyrl-ba", "bs-latn-ba", "cs-cz",
    "de-at", "de-ch", "de-de", "de-li", "de-lu", "dsb-de", "et-ee", "fi-fi", "fr-ch", "hr-ba",
    "hr-hr", "hsb-de", "hu-hu", "hy-am", "is-is", "it-ch", "ka-ge", "kk-kz", "ky-kg", "lt-lt",
    "lv-lv", "mk-mk", "mn-mn", "nb-no", "nn-no", "ro-ro", "ru-ru", "sah-ru", "se-fi", "se-no",
    "sk-sk", "sl-si", "sma-no", "smj-no", "smn-fi", "sms-fi", "sr-cyrl-ba", "sr-cyrl-cs",
    "sr-cyrl-me", "sr-cyrl-rs", "sr-latn-ba", "sr-latn-cs", "sr-latn-me", "sr-latn-rs", "sv-fi",
    "tg-cyrl-tj", "tk-tm", "tr-tr", "tt-ru", "uk-ua", "uz-cyrl-uz",
};

// Expected date separator '-'. It is compared with the separator field alone; the order of day,
// month and year is checked apart from it, so ko-kr stands both here and in YMD_KEYS.
const std::vector<std::string> DASH_DATE_KEYS = {
    "ar-dz", "ar-ma", "ar-tn", "arn-cl", "as-in", "bn-bd", "bn-in", "da-dk", "en-in", "es-cl",
    "fo-fo", "fr-ca", "fy-nl", "gu-in", "hi-in", "kl-gl", "km-kh", "kn-in", "ko-kr", "kok-in",
    "ml-in", "mr-in", "nl-nl", "or-in", "pa-in", "pl-pl", "pt-pt", "sa-in", "se-se", "si-lk",
    "sma-se", "smj-se", "sq-al", "sv-se", "ta-in", "te-in", "tzm-latn-dz", "ug-cn",
};

// Expected decimal point ','. A culture added here also needs a place in one of the three group
// separator lists below, or a case of its own as ps-af has: the default group separator is a comma
// too, and the two must differ.
const std::vector<std::string> COMMA_DECIMAL_KEYS = {
    "arn-cl", "az-cyrl-az", "az-latn-az", "ba-ru", "be-by", "bg-bg", "br-fr", "bs-cyrl-ba",
    "bs-latn-ba", "ca-es", "co-fr", "cs-cz", "da-dk", "de-at", "de-de", "de-lu", "dsb-de",
    "el-gr", "es-ar", "es-bo", "es-cl", "es-co", "es-cr", "es-ec", "es-es", "es-py", "es-uy",
    "es-ve", "et-ee", "eu-es", "fi-fi", "fo-fo", "fr-be", "fr-ca", "fr-fr", "fr-lu", "fr-mc",
    "fy-nl", "gl-es", "hr-ba", "hr-hr", "hsb-de", "hu-hu", "id-id", "is-is", "it-it", "ka-ge",
    "kk-kz", "kl-gl", "ky-kg", "lb-lu", "lt-lt", "lv-lv", "mk-mk", "mn-mn", "ms-bn", "nb-no",
    "nl-be", "nl-nl", "nn-no", "oc-fr", "pl-pl", "prs-af", "ps-af", "pt-br", "pt-pt", "quz-bo",
    "quz-ec", "ro-ro", "ru-ru", "rw-rw", "sah-ru", "se-fi", "se-no", "se-se", "sk-sk", "sl-si",
    "sma-no", "sma-se", "smj-no", "smj-se", "smn-fi", "sms-fi", "sq-al", "sr-cyrl-ba",
    "sr-cyrl-cs", "sr-cyrl-me", "sr-cyrl-rs", "sr-latn-ba", "sr-latn-cs", "sr-latn-me",
    "sr-latn-rs", "sv-fi", "sv-se", "tg-cyrl-tj", "tk-tm", "tr-tr", "tt-ru", "tzm-latn-dz",
    "uk-ua", "uz-cyrl-uz", "uz-latn-uz", "vi-vn", "wo-sn",
};

// Expected group separator '.'. The default decimal point is '.' as well, so a key added here has
// to be in COMMA_DECIMAL_KEYS too. With both, as for de-de, 1234567.5 is written 1.234.567,5.
const std::vector<std::string> DOT_GROUP_KEYS = {
    "arn-cl", "bs-cyrl-ba", "bs-latn-ba", "ca-es", "da-dk", "de-at", "de-de", "de-lu", "dsb-de",
    "el-gr", "es-ar", "es-bo", "es-cl", "es-co", "es-cr", "es-ec", "es-es", "es-py", "es-uy",
    "es-ve", "eu-es", "fo-fo", "fr-be", "fy-nl", "gl-es", "hr-ba", "hr-hr", "hsb-de", "id-id",
    "is-is", "it-it", "kl-gl", "lt-lt", "mk-mk", "ms-bn", "nl-be", "nl-nl", "prs-af", "pt-br",
    "pt-pt", "quz-bo", "quz-ec", "ro-ro", "sl-si", "sq-al", "sr-cyrl-ba", "sr-cyrl-cs",
    "sr-cyrl-me", "sr-cyrl-rs", "sr-latn-ba", "sr-latn-cs", "sr-latn-me", "sr-latn-rs", "tr-tr",
    "tzm-latn-dz", "vi-vn",
};

// Expected group separator U+00A0, the no-break space, which is a different character from the
// blank of the keyboard. en-za is the one key here that is not in COMMA_DECIMAL_KEYS, so it pairs
// this separator with a '.' decimal point.
const std::vector<std::string> NBSP_GROUP_KEYS = {
    "az-cyrl-az", "az-latn-az", "ba-ru", "be-by", "bg-bg", "br-fr", "co-fr", "cs-cz", "en-za",
    "et-ee", "fi-fi", "fr-ca", "fr-fr", "fr-lu", "fr-mc", "hu-hu", "ka-ge", "kk-kz", "ky-kg",
    "lb-lu", "lv-lv", "mn-mn", "nb-no", "nn-no", "oc-fr", "pl-pl", "ru-ru", "rw-rw", "sah-ru",
    "se-fi", "se-no", "se-se", "sk-sk", "sma-no", "sma-se", "smj-no", "smj-se", "smn-fi",
    "sms-fi", "sv-fi", "sv-se", "tg-cyrl-tj", "tk-tm", "tt-ru", "uk-ua", "uz-cyrl-uz",
    "uz-latn-uz", "wo-sn",
};

// Expected group separator U+0027, the plain ASCII apostrophe and not a typographic one. None of
// these keys is in COMMA_DECIMAL_KEYS, so their decimal point is '.'.
const std::vector<std::string> APOSTROPHE_GROUP_KEYS = {
    "de-ch", "de-li", "fr-ch", "it-ch", "rm-ch",
};

// Grouping {3, 2}: three digits next to the decimal point, then twos without end, because the last
// size repeats. 1234567 becomes 12,34,567.
const std::vector<std::string> GROUPING_3_2_KEYS = {
    "as-in", "bn-bd", "bn-in", "en-in", "gu-in", "hi-in", "kn-in", "kok-in", "ml-in", "mr-in",
    "ne-np", "or-in", "pa-in", "sa-in", "si-lk", "ta-in", "te-in",
};

// Grouping {3, 0}: one group of three, then the 0 ends the grouping. 1234567 becomes 1234,567,
// whereas the plain {3} of the unlisted cultures gives 1,234,567.
const std::vector<std::string> GROUPING_3_0_KEYS = {
    "am-et", "ba-ru", "bo-cn", "es-us", "ii-cn", "iu-cans-ca", "iu-latn-ca", "kl-gl", "km-kh",
    "lo-la", "mn-mong-cn", "moh-ca", "tg-cyrl-tj",
};

// Cultures whose AM and PM symbols are both empty. The list is checked in both directions, so
// giving a culture its symbols means taking its key out here, and a key that stays here must have
// no 't' in its unquoted pattern text.
const std::vector<std::string> NO_DESIGNATOR_KEYS = {
    "arn-cl", "az-cyrl-az", "az-latn-az", "ba-ru", "be-by", "bg-bg", "br-fr", "bs-cyrl-ba",
    "bs-latn-ba", "ca-es", "co-fr", "da-dk", "de-at", "de-ch", "de-de", "de-li", "de-lu",
    "dsb-de", "en-ie", "es-cl", "es-ec", "es-es", "eu-es", "fi-fi", "fo-fo", "fr-be", "fr-ca",
    "fr-ch", "fr-fr", "fr-lu", "fr-mc", "fy-nl", "hr-ba", "hr-hr", "hsb-de", "hy-am", "id-id",
    "is-is", "it-ch", "it-it", "ka-ge", "kk-kz", "kl-gl", "ky-kg", "lb-lu", "lt-lt", "lv-lv",
    "mk-mk", "mn-mn", "mn-mong-cn", "ms-bn", "ms-my", "nb-no", "nl-be", "nl-nl", "nn-no",
    "oc-fr", "pl-pl", "pt-br", "pt-pt", "quz-ec", "rm-ch", "ro-ro", "ru-ru", "sah-ru", "se-fi",
    "se-no", "se-se", "sk-sk", "sl-si", "sma-no", "sma-se", "smj-no", "smj-se", "smn-fi",
    "sms-fi", "sr-cyrl-ba", "sr-cyrl-cs", "sr-cyrl-me", "sr-cyrl-rs", "sr-latn-ba",
    "sr-latn-cs", "sr-latn-me", "sr-latn-rs", "sv-fi", "sv-se", "tg-cyrl-tj", "tk-tm", "tr-tr",
    "tt-ru", "tzm-latn-dz", "uk-ua", "uz-cyrl-uz", "uz-latn-uz", "wo-sn",
};

// Cultures where at least one of the twelve full month names changes inside a written date, as
// "Январь" becomes "января" for ru-ru. The others must repeat the plain names in the genitive
// columns, since an empty name is refused.
const std::vector<std::string> GENITIVE_KEYS = {
    "az-cyrl-az", "az-latn-az", "be-by", "cs-cz", "dsb-de", "el-gr", "hr-ba", "hr-hr", "hsb-de",
    "lt-lt", "lv-lv", "mn-mn", "oc-fr", "pl-pl", "ru-ru", "sah-ru", "se-fi", "se-no", "se-se",
    "sk-sk", "sma-no", "sma-se", "smj-no", "smj-se", "sms-fi", "tg-cyrl-tj", "tt-ru", "uk-ua",
    "uz-cyrl-uz",
};

// The same for the abbreviated names. Each key here is also in GENITIVE_KEYS, but not the reverse:
// ru-ru changes its full names and keeps "янв" in both abbreviated columns.
const std::vector<std::string> GENITIVE_ABBR_KEYS = {
    "az-cyrl-az", "tt-ru", "uk-ua", "uz-cyrl-uz",
};

// The complete key set, each key once. Adding or removing a culture means changing this list, the
// count of 209 and, for a key with a script part, the count of 20, besides whichever behaviour
// lists above apply to it.
const std::vector<std::string> ALL_KEYS = {
    "af-za", "am-et", "ar-ae", "ar-bh", "ar-dz", "ar-eg", "ar-iq", "ar-jo", "ar-kw", "ar-lb",
    "ar-ly", "ar-ma", "ar-om", "ar-qa", "ar-sa", "ar-sy", "ar-tn", "ar-ye", "arn-cl", "as-in",
    "az-cyrl-az", "az-latn-az", "ba-ru", "be-by", "bg-bg", "bn-bd", "bn-in", "bo-cn", "br-fr",
    "bs-cyrl-ba", "bs-latn-ba", "ca-es", "co-fr", "cs-cz", "cy-gb", "da-dk", "de-at", "de-ch",
    "de-de", "de-li", "de-lu", "dsb-de", "dv-mv", "el-gr", "en-029", "en-au", "en-bz", "en-ca",
    "en-gb", "en-ie", "en-in", "en-jm", "en-my", "en-nz", "en-ph", "en-sg", "en-tt", "en-us",
    "en-za", "en-zw", "es-ar", "es-bo", "es-cl", "es-co", "es-cr", "es-do", "es-ec", "es-es",
    "es-gt", "es-hn", "es-mx", "es-ni", "es-pa", "es-pe", "es-pr", "es-py", "es-sv", "es-us",
    "es-uy", "es-ve", "et-ee", "eu-es", "fa-ir", "fi-fi", "fil-ph", "fo-fo", "fr-be", "fr-ca",
    "fr-ch", "fr-fr", "fr-lu", "fr-mc", "fy-nl", "ga-ie", "gd-gb", "gl-es", "gu-in",
    "ha-latn-ng", "he-il", "hi-in", "hr-ba", "hr-hr", "hsb-de", "hu-hu", "hy-am", "id-id",
    "ig-ng", "ii-cn", "is-is", "it-ch", "it-it", "iu-cans-ca", "iu-latn-ca", "ja-jp", "ka-ge",
    "kk-kz", "kl-gl", "km-kh", "kn-in", "ko-kr", "kok-in", "ky-kg", "lb-lu", "lo-la", "lt-lt",
    "lv-lv", "mi-nz", "mk-mk", "ml-in", "mn-mn", "mn-mong-cn", "moh-ca", "mr-in", "ms-bn",
    "ms-my", "mt-mt", "nb-no", "ne-np", "nl-be", "nl-nl", "nn-no", "nso-za", "oc-fr", "or-in",
    "pa-in", "pl-pl", "prs-af", "ps-af", "pt-br", "pt-pt", "qut-gt", "quz-bo", "quz-ec",
    "quz-pe", "rm-ch", "ro-ro", "ru-ru", "rw-rw", "sa-in", "sah-ru", "se-fi", "se-no", "se-se",
    "si-lk", "sk-sk", "sl-si", "sma-no", "sma-se", "smj-no", "smj-se", "smn-fi", "sms-fi",
    "sq-al", "sr-cyrl-ba", "sr-cyrl-cs", "sr-cyrl-me", "sr-cyrl-rs", "sr-latn-ba", "sr-latn-cs",
    "sr-latn-me", "sr-latn-rs", "sv-fi", "sv-se", "sw-ke", "syr-sy", "ta-in", "te-in",
    "tg-cyrl-tj", "th-th", "tk-tm", "tn-za", "tr-tr", "tt-ru", "tzm-latn-dz", "ug-cn", "uk-ua",
    "ur-pk", "uz-cyrl-uz", "uz-latn-uz", "vi-vn", "wo-sn", "xh-za", "yo-ng", "zh-cn", "zh-hk",
    "zh-mo", "zh-sg", "zh-tw", "zu-za",
};

// Exact, case-sensitive and linear, so the lists need not stay sorted. An unlisted key just gives
// false, which is how the checks below reach their default value.
bool In(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The unquoted characters of a FORMAT pattern, scanned the way the FORMAT
// engine scans it: single or double quotes open a text that only the same
// quote closes, a backslash escapes the next character (inside quotes it
// is never copied).  `closed` is false when a quoted text runs to the end.
std::string Unquoted(const std::string& p, bool* closed = nullptr) {
  std::string out;
  // Holds the quote character that opened the current text, or 0 outside quotes. Keeping the
  // character itself lets a double quote stand inside single quotes, and the reverse, without
  // closing them.
  char quote = 0;
  bool escape = false;
  // Works byte by byte, which suits UTF-8: no byte of a multi-byte character can equal a quote or
  // a backslash. Outside quotes such bytes are copied one at a time.
  for (char ch : p) {
    if (quote) {
      // With the input 'a\'b' the backslash sets the flag, the second quote finds it set and stays
      // inside the text, b changes nothing, and the last quote closes. Nothing is copied.
      if (ch == quote && !escape) {
        quote = 0;
      } else {
        // Set by a backslash and cleared by any other character, so the escape reaches no further
        // than the character right after it.
        escape = ch == '\\';
      }
      continue;
    }
    // An escaped character outside quotes is literal text, not a field letter, so it is dropped
    // like quoted text: d\d yields a single "d".
    if (escape) {
      escape = false;
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '\\') {
      escape = true;
    } else {
      out += ch;
    }
  }
  // A backslash as the very last character also counts as open, since it has nothing left to
  // escape.
  if (closed) *closed = quote == 0 && !escape;
  return out;
}

// "DMY", "MDY" or "YMD" as the day, month and year fields come in a pattern.
std::string Field_order(const std::string& pattern) {
  // Meant for short dates. A weekday name is written with the letter d as well, so the long
  // pattern "dddd, MMMM dd, yyyy" would give "DMY" although its day number follows the month.
  std::string order;
  for (char ch : Unquoted(pattern)) {
    // Case matters: 'M' is the month and 'm' the minutes. Separators, blanks and time letters map
    // to 0 and are passed over.
    char f = ch == 'd' ? 'D' : ch == 'M' ? 'M' : ch == 'y' ? 'Y' : 0;
    // Each field counts at its first letter and repeats are ignored: "M/d/yyyy" gives M, then D,
    // then one Y for the four letters, hence "MDY".
    if (f && order.find(f) == std::string::npos) order += f;
  }
  return order;
}

// Gathers copies of the five patterns so that one loop can put the same rule to each. The callers'
// range-for keeps the returned vector alive until the loop ends, so references to its strings hold
// that long.
std::vector<std::string> Patterns(const Langinfo& li) {
  return {li.Lng_datetime_pattern_full, li.Lng_date_pattern_long, li.Lng_date_pattern_short,
          li.Lng_time_pattern_long, li.Lng_time_pattern_short};
}

TEST(Culture_table, Holds_exactly_the_209_keys) {
  // Init_lang must have run before these tests, as the map is empty until then. A loop over an
  // empty map checks nothing and passes, so this count is what shows that the table was built.
  ASSERT_EQ(LANGINFO_MAP.size(), 209u);
  // Equal size plus the presence of each distinct listed key proves that the two sets are the
  // same, so an extra key in the table needs no search of its own.
  for (const std::string& key : ALL_KEYS) EXPECT_TRUE(LANGINFO_MAP.count(key)) << key;
  int three_subtags = 0;
  for (const auto& [key, li] : LANGINFO_MAP)
    if (std::count(key.begin(), key.end(), '-') == 2) three_subtags++;
  // Two hyphens mean language, script and region, as in "sr-latn-rs".
  EXPECT_EQ(three_subtags, 20);
}

TEST(Culture_table, Key_is_the_lower_cased_name_in_canonical_case) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    const std::string& name = li->Lng_locale_name;
    // The key is stored in the row beside the name and is not computed from it, so the two could
    // drift apart. Folding A to Z is enough here, because the subtag rules below admit ASCII
    // letters and digits alone.
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(lower, key);
    // language lower case, script Title case, region upper case or digits
    size_t start = 0;
    int subtag = 0;
    // With <= rather than <, a name ending in a hyphen still yields a last, empty part, which
    // fails: for "en-" the second round starts at 3, equal to the size. An empty name fails the
    // same way in its first round.
    while (start <= name.size()) {
      size_t end = name.find('-', start);
      if (end == std::string::npos) end = name.size();
      std::string part = name.substr(start, end - start);
      bool ok = !part.empty();
      for (size_t i = 0; i < part.size() && ok; i++) {
        char c = part[i];
        // The first part is the language and may have any length above zero, such as "en" or
        // "fil". For later parts the length decides the form: four letters are a script, two a
        // region, three must be digits. "az-Cyrl-AZ" passes through the first three cases,
        // "en-029" ends in the last.
        if (subtag == 0) {
          ok = c >= 'a' && c <= 'z';
        } else if (part.size() == 4) {
          ok = i == 0 ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z');
        } else if (part.size() == 2) {
          ok = c >= 'A' && c <= 'Z';
        } else {
          // The size test also rejects the lengths that no branch above has claimed, such as a
          // part of one or five characters.
          ok = part.size() == 3 && c >= '0' && c <= '9';
        }
      }
      EXPECT_TRUE(ok) << name << " subtag " << subtag;
      subtag++;
      // Steps over the hyphen. After the last part, end is the size of the name, so start becomes
      // size + 1 and the loop stops.
      start = end + 1;
    }
  }
}

TEST(Culture_table, Descriptions_are_unique) {
  // Build_listing sorts by description alone, with a sort that is not stable and from a hash map's
  // unspecified order. Two equal descriptions would leave the order of their lines in SHOW
  // LANGUAGES undefined.
  std::set<std::string> seen;
  for (const auto& [key, li] : LANGINFO_MAP) EXPECT_TRUE(seen.insert(li->Lng_locale_description).second) << key;
}

TEST(Culture_table, No_text_is_empty_but_both_designators) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    // Generic because it is given arrays of 7 and of 12 names as well as the vector from Patterns.
    auto all_set = [&](const auto& list, const char* what) {
      for (const std::string& s : list) EXPECT_FALSE(s.empty()) << key << " " << what;
    };
    all_set(li->Lng_daynames, "daynames");
    all_set(li->Lng_daynames_abbr, "daynames_abbr");
    all_set(li->Lng_monthnames, "monthnames");
    all_set(li->Lng_monthnames_abbr, "monthnames_abbr");
    all_set(li->Lng_monthnames_genitive, "monthnames_genitive");
    all_set(li->Lng_monthnames_genitive_abbr, "monthnames_genitive_abbr");
    all_set(Patterns(*li), "pattern");
    EXPECT_FALSE(li->Lng_locale_description.empty()) << key;
    // One symbol without the other is refused first; with that settled, the next line can look at
    // the AM symbol alone to compare the pair with NO_DESIGNATOR_KEYS.
    EXPECT_EQ(li->Lng_AM_symbol.empty(), li->Lng_PM_symbol.empty()) << key;
    EXPECT_EQ(li->Lng_AM_symbol.empty(), In(NO_DESIGNATOR_KEYS, key)) << key;
  }
}

TEST(Culture_table, Time_patterns_with_a_designator_have_both_symbols) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    for (const std::string& p : Patterns(*li)) {
      // Any 't' left after quoted text is removed is a designator field, whether "t" or "tt". A
      // letter t within a quoted word does not count.
      if (Unquoted(p).find('t') != std::string::npos) {
        EXPECT_FALSE(li->Lng_AM_symbol.empty()) << key << " " << p;
      }
    }
  }
}

TEST(Culture_table, Short_date_agrees_with_DMY) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    // The expected order comes from the lists, and both the stored Lng_DMY and the order read out
    // of the short pattern must match it. Changing a culture's short date may thus mean changing
    // its row's dmy and its list together.
    std::string expected = In(YMD_KEYS, key) ? "YMD" : In(MDY_KEYS, key) ? "MDY" : "DMY";
    EXPECT_EQ(li->Lng_DMY, expected) << key;
    EXPECT_EQ(Field_order(li->Lng_date_pattern_short), li->Lng_DMY)
        << key << " " << li->Lng_date_pattern_short;
  }
}

TEST(Culture_table, Full_pattern_is_long_date_blank_long_time) {
  // The full pattern is a text of its own in each row, which Build_langinfo_map copies and does
  // not compose. A change to a long date or long time therefore has to be repeated in it, with
  // exactly one blank between the halves.
  for (const auto& [key, li] : LANGINFO_MAP)
    EXPECT_EQ(li->Lng_datetime_pattern_full, li->Lng_date_pattern_long + " " + li->Lng_time_pattern_long)
        << key;
}

TEST(Culture_table, Patterns_use_only_the_letters_and_signs_of_the_table) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    for (const std::string& p : Patterns(*li)) {
      bool closed = false;
      // Unquoted runs once, before the first round, and sets closed even when it returns an empty
      // text. Literal words and signs outside the permitted set, such as 年, have to be quoted in
      // the row; left bare, each of their bytes would fail here.
      for (char ch : Unquoted(p, &closed))
        EXPECT_NE(std::string("dMyHhmst ,.-/:").find(ch), std::string::npos)
            << key << " '" << p << "' has '" << ch << "'";
      EXPECT_TRUE(closed) << key << " leaves a quoted text open: " << p;
    }
  }
}

TEST(Culture_table, First_day_of_week) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    // prs-af alone is expected to start on Friday, 5. The final 1 is Monday and covers whatever
    // the lists leave over.
    int64_t expected = In(SUNDAY_KEYS, key) ? 0 : In(SATURDAY_KEYS, key) ? 6 : key == "prs-af" ? 5 : 1;
    EXPECT_EQ(li->Lng_firstdayofweek, expected) << key;
  }
}

TEST(Culture_table, Separators_and_number_symbols) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    char32_t date = In(DOT_DATE_KEYS, key) ? U'.' : In(DASH_DATE_KEYS, key) ? U'-' : U'/';
    // A ':' in a pattern stands for this separator, so these three cultures show a '.' between
    // hours and minutes even where the pattern is written with ':'.
    char32_t time = (key == "bn-bd" || key == "bn-in" || key == "ml-in") ? U'.' : U':';
    char32_t point = In(COMMA_DECIMAL_KEYS, key) ? U',' : U'.';
    // The first match wins, so a key belongs in at most one of the group lists. U+060C, expected
    // for ps-af, is the Arabic comma, a different character from the ASCII comma that serves as
    // its decimal point.
    char32_t group = In(DOT_GROUP_KEYS, key)          ? U'.'
                     : In(NBSP_GROUP_KEYS, key)       ? char32_t{0x00A0}
                     : In(APOSTROPHE_GROUP_KEYS, key) ? char32_t{0x0027}
                     : key == "ps-af"                 ? char32_t{0x060C}
                                                      : U',';
    EXPECT_EQ(li->Lng_date_separator, date) << key;
    EXPECT_EQ(li->Lng_time_separator, time) << key;
    EXPECT_EQ(li->Lng_number_decimal_point, point) << key;
    EXPECT_EQ(li->Lng_number_group_separator, group) << key;
    // Were the two equal, a text such as 1,234 could be read as a whole number or as a fraction.
    EXPECT_NE(li->Lng_number_decimal_point, li->Lng_number_group_separator) << key;
  }
}

TEST(Culture_table, Digit_grouping) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    // The braces list elements: {3} is one group size of 3, not three zeros. In a row, {3} and {3,
    // 0} may hold the same two array slots and differ just in number_grouping_len, so that length
    // is what this comparison really guards.
    std::vector<int64_t> expected = In(GROUPING_3_2_KEYS, key)   ? std::vector<int64_t>{3, 2}
                                    : In(GROUPING_3_0_KEYS, key) ? std::vector<int64_t>{3, 0}
                                                                 : std::vector<int64_t>{3};
    EXPECT_EQ(li->Lng_number_grouping, expected) << key;
  }
}

TEST(Culture_table, Genitive_month_names_differ_only_where_the_language_has_them) {
  for (const auto& [key, li] : LANGINFO_MAP) {
    // Comparing arrays with != is true as soon as one of the twelve names differs. Matching that
    // against the list catches both a listed culture with no difference and an unlisted one that
    // has some.
    EXPECT_EQ(li->Lng_monthnames_genitive != li->Lng_monthnames, In(GENITIVE_KEYS, key)) << key;
    EXPECT_EQ(li->Lng_monthnames_genitive_abbr != li->Lng_monthnames_abbr, In(GENITIVE_ABBR_KEYS, key))
        << key;
  }
}

TEST(Culture_table, Lookup_is_exact) {
  // Find_langinfo asserts that the table is built, so even the lookups that expect null need
  // Init_lang first. Case, '_' and aliases are the business of Normalize_language; here "en-US",
  // "en_us" and "english" are simply absent keys.
  EXPECT_NE(lang::Find_langinfo("en-us"), nullptr);
  EXPECT_EQ(lang::Find_langinfo("en-US"), nullptr);
  EXPECT_EQ(lang::Find_langinfo("en_us"), nullptr);
  EXPECT_EQ(lang::Find_langinfo(" en-us"), nullptr);
  EXPECT_EQ(lang::Find_langinfo("english"), nullptr);
  EXPECT_EQ(lang::Find_langinfo(""), nullptr);
  // The map hands out the one shared record, never a copy.
  EXPECT_EQ(lang::Find_langinfo("en-us").get(), LANGINFO_MAP.at("en-us").get());
  // The canonical case comes from the stored record and cannot be derived by upper-casing the key:
  // a script has one capital, a region two, and "029" has no case.
  EXPECT_EQ(lang::Find_langinfo("en-029")->Lng_locale_name, "en-029");
  EXPECT_EQ(lang::Find_langinfo("sr-latn-rs")->Lng_locale_name, "sr-Latn-RS");
  EXPECT_EQ(lang::Find_langinfo("mn-mong-cn")->Lng_locale_name, "mn-Mong-CN");
  EXPECT_EQ(lang::Find_langinfo("tzm-latn-dz")->Lng_locale_name, "tzm-Latn-DZ");
}

TEST(Culture_table, Descriptions_worth_a_look) {
  // Descriptions do not follow one scheme: this one has no country in brackets. at() throws on an
  // absent key, which ends the test as a failure instead of reading through a null record.
  EXPECT_EQ(LANGINFO_MAP.at("fa-ir")->Lng_locale_description, "Persian");
  EXPECT_EQ(LANGINFO_MAP.at("xh-za")->Lng_locale_description, "isiXhosa (South Africa)");
  EXPECT_EQ(LANGINFO_MAP.at("zu-za")->Lng_locale_description, "isiZulu (South Africa)");
  EXPECT_EQ(LANGINFO_MAP.at("qut-gt")->Lng_locale_description, "K'iche (Guatemala)");
  EXPECT_EQ(LANGINFO_MAP.at("nb-no")->Lng_locale_description, "Norwegian, Bokmål (Norway)");
}

TEST(Culture_table, Quoted_texts_that_must_survive) {
  // A short date that ends in a quoted text.
  const std::string& bg = LANGINFO_MAP.at("bg-bg")->Lng_date_pattern_short;
  // back() on an empty string is undefined, so an empty pattern has to stop the test here.
  ASSERT_FALSE(bg.empty());
  EXPECT_EQ(bg.back(), '\'') << bg;
  // Holds only if the quoted ending is skipped, so that its letters are not taken for fields.
  EXPECT_EQ(Field_order(bg), "DMY");
  // A quote escaped by a backslash inside a quoted text: the escaped quote
  // neither closes the text nor leaves it open at the end.
  const std::string& mt = LANGINFO_MAP.at("mt-mt")->Lng_date_pattern_long;
  // In the source "\\'" is two characters, a backslash and a quote. This makes sure the pattern
  // still contains the case that the rest of the test is about.
  EXPECT_NE(mt.find("\\'"), std::string::npos) << mt;
  bool closed = false;
  std::string bare = Unquoted(mt, &closed);
  EXPECT_TRUE(closed) << mt;
  // Had the escaped quote closed the text, the real closing quote would open a new one and hide
  // what follows it. Finding the month and year fields outside quotes shows that the scan stayed
  // in step.
  EXPECT_NE(bare.find("MMMM"), std::string::npos) << mt;
  EXPECT_NE(bare.find("yyyy"), std::string::npos) << mt;
}

TEST(Culture_table, Genitive_names_where_it_matters) {
  const auto& pl = *LANGINFO_MAP.at("pl-pl");
  // Looks at January itself, which is stricter than the comparison of whole arrays: there a
  // difference in any month would do.
  EXPECT_NE(pl.Lng_monthnames_genitive[0], pl.Lng_monthnames[0]);
  const auto& uk = *LANGINFO_MAP.at("uk-ua");
  EXPECT_NE(uk.Lng_monthnames_genitive, uk.Lng_monthnames);
  EXPECT_NE(uk.Lng_monthnames_genitive_abbr, uk.Lng_monthnames_abbr);
}

// Every field of the seven cultures that are fixed in full.
struct Full_culture {
  // FULL_CULTURES fills this struct by position, so the order of the members is part of the
  // table's format. Swapping two members of the same type still compiles and silently moves the
  // expected values.
  const char* key;
  const char* name;
  const char* description;
  std::array<const char*, 7> days, days_abbr;
  std::array<const char*, 12> months, months_abbr, months_gen, months_gen_abbr;
  const char* am;
  const char* pm;
  int64_t firstday;
  char32_t date_separator, time_separator;
  const char* full;
  const char* date_long;
  const char* date_short;
  const char* time_long;
  const char* time_short;
  const char* dmy;
  char32_t decimal_point, group_separator;
  // A vector carries its own length, so {3} and {3, 2} need no separate count as they do in
  // Culture_row.
  std::vector<int64_t> grouping;
};

// The cultures differ in what they exercise: ja-jp has quoted signs in its dates and the order
// YMD, ar-sa starts on Saturday, ru-ru has genitive months, hi-in groups by 3 and 2. Their values
// must also agree with the key lists above. Each name list needs its full 7 or 12 entries, because
// omitted ones become null pointers, which cannot be compared with a string.
const Full_culture FULL_CULTURES[] = {
    {"en-us", "en-US", "English (United States)",
     {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
     {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"},
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"},
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
     "AM", "PM", 0, U'/', U':',
     "dddd, MMMM dd, yyyy h:mm:ss tt", "dddd, MMMM dd, yyyy", "M/d/yyyy",
     "h:mm:ss tt", "h:mm tt", "MDY", U'.', U',', {3}},
    {"de-de", "de-DE", "German (Germany)",
     {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
     {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
     {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"},
     {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
     {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"},
     {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
     "", "", 1, U'.', U':',
     "dddd, d. MMMM yyyy HH:mm:ss", "dddd, d. MMMM yyyy", "dd.MM.yyyy",
     "HH:mm:ss", "HH:mm", "DMY", U',', U'.', {3}},
    {"fr-fr", "fr-FR", "French (France)",
     {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
     {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
     {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"},
     {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
     {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"},
     {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
     "", "", 1, U'/', U':',
     "dddd d MMMM yyyy HH:mm:ss", "dddd d MMMM yyyy", "dd/MM/yyyy",
     "HH:mm:ss", "HH:mm", "DMY", U',', U'\u00A0', {3}},
    {"ja-jp", "ja-JP", "Japanese (Japan)",
     {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"},
     {"日", "月", "火", "水", "木", "金", "土"},
     {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
     {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
     "午前", "午後", 0, U'/', U':',
     "yyyy'年'M'月'd'日' H:mm:ss", "yyyy'年'M'月'd'日'", "yyyy/MM/dd",
     "H:mm:ss", "H:mm", "YMD", U'.', U',', {3}},
    {"ar-sa", "ar-SA", "Arabic (Saudi Arabia)",
     {"الأحد", "الإثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت"},
     {"الأحد", "الإثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت"},
     {"يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"},
     {"يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"},
     {"يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"},
     {"يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"},
     "ص", "م", 6, U'/', U':',
     "dd MMMM, yyyy hh:mm:ss tt", "dd MMMM, yyyy", "dd/MM/yyyy",
     "hh:mm:ss tt", "hh:mm tt", "DMY", U'.', U',', {3}},
    {"ru-ru", "ru-RU", "Russian (Russia)",
     {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"},
     {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"},
     {"Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"},
     {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"},
     {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря"},
     {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"},
     "", "", 1, U'.', U':',
     "d MMMM yyyy 'г.' H:mm:ss", "d MMMM yyyy 'г.'", "dd.MM.yyyy",
     "H:mm:ss", "H:mm", "DMY", U',', U'\u00A0', {3}},
    {"hi-in", "hi-IN", "Hindi (India)",
     {"रविवार", "सोमवार", "मंगलवार", "बुधवार", "गुरुवार", "शुक्रवार", "शनिवार"},
     {"रवि.", "सोम.", "मंगल.", "बुध.", "गुरु.", "शुक्र.", "शनि."},
     {"जनवरी", "फरवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितम्बर", "अक्तूबर", "नवम्बर", "दिसम्बर"},
     {"जनवरी", "फरवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितम्बर", "अक्तूबर", "नवम्बर", "दिसम्बर"},
     {"जनवरी", "फरवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितम्बर", "अक्तूबर", "नवम्बर", "दिसम्बर"},
     {"जनवरी", "फरवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितम्बर", "अक्तूबर", "नवम्बर", "दिसम्बर"},
     "पूर्वाह्न", "अपराह्न", 1, U'-', U':',
     "dd MMMM yyyy HH:mm:ss", "dd MMMM yyyy", "dd-MM-yyyy",
     "HH:mm:ss", "HH:mm", "DMY", U'.', U',', {3, 2}},
};

// N is deduced from both arrays, so comparing a list of 7 names with one of 12 does not compile.
template <size_t N>
void Expect_names(const std::array<std::string, N>& got, const std::array<const char*, N>& want,
                  const char* key, const char* what) {
  // Compares contents, not pointers, because the left side is a std::string. The match is by
  // bytes, so an accented letter must be encoded the same way on both sides. A mismatch does not
  // stop the loop, and the message gives the index of each wrong name.
  for (size_t i = 0; i < N; i++) EXPECT_EQ(got[i], want[i]) << key << " " << what << "[" << i << "]";
}

TEST(Culture_table, Seven_cultures_field_by_field) {
  for (const Full_culture& f : FULL_CULTURES) {
    auto li = lang::Find_langinfo(f.key);
    // The following lines read through li, so a null record has to end the test here; the cultures
    // after it are then not checked.
    ASSERT_NE(li, nullptr) << f.key;
    EXPECT_EQ(li->Lng_locale_name, f.name);
    EXPECT_EQ(li->Lng_locale_description, f.description);
    Expect_names(li->Lng_daynames, f.days, f.key, "daynames");
    Expect_names(li->Lng_daynames_abbr, f.days_abbr, f.key, "daynames_abbr");
    Expect_names(li->Lng_monthnames, f.months, f.key, "monthnames");
    Expect_names(li->Lng_monthnames_abbr, f.months_abbr, f.key, "monthnames_abbr");
    Expect_names(li->Lng_monthnames_genitive, f.months_gen, f.key, "monthnames_genitive");
    Expect_names(li->Lng_monthnames_genitive_abbr, f.months_gen_abbr, f.key, "monthnames_genitive_abbr");
    // An expected "" matches an empty symbol, which is how de-de, fr-fr and ru-ru state that they
    // have no designators.
    EXPECT_EQ(li->Lng_AM_symbol, f.am) << f.key;
    EXPECT_EQ(li->Lng_PM_symbol, f.pm) << f.key;
    EXPECT_EQ(li->Lng_firstdayofweek, f.firstday) << f.key;
    EXPECT_EQ(li->Lng_date_separator, f.date_separator) << f.key;
    EXPECT_EQ(li->Lng_time_separator, f.time_separator) << f.key;
    EXPECT_EQ(li->Lng_datetime_pattern_full, f.full) << f.key;
    EXPECT_EQ(li->Lng_date_pattern_long, f.date_long) << f.key;
    EXPECT_EQ(li->Lng_date_pattern_short, f.date_short) << f.key;
    EXPECT_EQ(li->Lng_time_pattern_long, f.time_long) << f.key;
    EXPECT_EQ(li->Lng_time_pattern_short, f.time_short) << f.key;
    EXPECT_EQ(li->Lng_DMY, f.dmy) << f.key;
    EXPECT_EQ(li->Lng_number_decimal_point, f.decimal_point) << f.key;
    EXPECT_EQ(li->Lng_number_group_separator, f.group_separator) << f.key;
    EXPECT_EQ(li->Lng_number_grouping, f.grouping) << f.key;
  }
}

}  // namespace

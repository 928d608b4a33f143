// Language names: the alias map, Normalize_language and the SHOW LANGUAGES
// listing, and Init_lang, which builds the whole package.
//
// A name resolves in this order: lower-case it code point by code point
// (Unicode's simple mapping, nothing trimmed); an alias gives its tag;
// otherwise every '_' becomes '-'; the result must be a key of
// LANGINFO_MAP.  The alias lookup comes first, so "us_english" is never
// turned into "us-english".

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "lang/internal.h"
#include "lang/lang.h"
#include "quarn/error.h"
#include "quarn/init.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace lang {

namespace {

struct Alias {
  const char* alias;
  const char* tag;
};

// A native and an English name for each of 32 languages.
constexpr Alias ALIASES[] = {
    {"us_english", "en-us"},          {"english", "en-us"},
    {"deutsch", "de-de"},             {"german", "de-de"},
    {"français", "fr-fr"},            {"french", "fr-fr"},
    {"日本語", "ja-jp"},              {"japanese", "ja-jp"},
    {"dansk", "da-dk"},               {"danish", "da-dk"},
    {"español", "es-es"},             {"spanish", "es-es"},
    {"italiano", "it-it"},            {"italian", "it-it"},
    {"nederlands", "nl-nl"},          {"dutch", "nl-nl"},
    {"norsk", "nb-no"},               {"norwegian", "nb-no"},
    {"português", "pt-pt"},           {"portuguese", "pt-pt"},
    {"suomi", "fi-fi"},               {"finnish", "fi-fi"},
    {"svenska", "sv-se"},             {"swedish", "sv-se"},
    {"čeština", "cs-cz"},             {"czech", "cs-cz"},
    {"magyar", "hu-hu"},              {"hungarian", "hu-hu"},
    {"polski", "pl-pl"},              {"polish", "pl-pl"},
    {"română", "ro-ro"},              {"romanian", "ro-ro"},
    {"hrvatski", "hr-hr"},            {"croatian", "hr-hr"},
    {"slovenčina", "sk-sk"},          {"slovak", "sk-sk"},
    {"slovenski", "sl-si"},           {"slovenian", "sl-si"},
    {"ελληνικά", "el-gr"},            {"greek", "el-gr"},
    {"български", "bg-bg"},           {"bulgarian", "bg-bg"},
    {"русский", "ru-ru"},             {"russian", "ru-ru"},
    {"türkçe", "tr-tr"},              {"turkish", "tr-tr"},
    {"british", "en-gb"},             {"british english", "en-gb"},
    {"eesti", "et-ee"},               {"estonian", "et-ee"},
    {"latviešu", "lv-lv"},            {"latvian", "lv-lv"},
    {"lietuvių", "lt-lt"},            {"lithuanian", "lt-lt"},
    {"português (brasil)", "pt-br"},  {"brazilian", "pt-br"},
    {"繁體中文", "zh-tw"},            {"traditional chinese", "zh-tw"},
    {"한국어", "ko-kr"},              {"korean", "ko-kr"},
    {"简体中文", "zh-cn"},            {"simplified chinese", "zh-cn"},
    {"ไทย", "th-th"},                 {"thai", "th-th"},
};

Alias_map g_alias_map;
std::string g_listing;
std::atomic<bool> g_aliases_built{false};

// One line of the listing.
struct lang_item_t {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Description;
};

// Lower-cases by Unicode's simple mapping.  A byte that is not valid UTF-8
// is kept as it is: such a name can match no alias and no key anyway.
std::string Lower_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    quarn::Utf8_char c = quarn::Utf8_decode(s.substr(i));
    if (c.valid) {
      quarn::Utf8_append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.cp))));
    } else {
      out += s[i];
    }
    i += c.len;
  }
  return out;
}

}  // namespace

const Alias_map& LANGUAGE_TO_TAG_MAP = g_alias_map;
const std::string& G_LIST_OF_QUARN_LANGUAGES_FOR_DISPLAY = g_listing;

namespace detail {

void Build_alias_map() {
  g_alias_map.reserve(std::size(ALIASES));
  for (const Alias& a : ALIASES) {
    bool inserted = g_alias_map.emplace(a.alias, a.tag).second;
    quarn::Assert(inserted);
  }
  g_aliases_built.store(true, std::memory_order_release);
}

void Build_listing() {
  std::map<std::string, std::vector<std::string>> aliases_of;
  for (const auto& [alias, tag] : g_alias_map) aliases_of[tag].push_back(alias);
  // Byte order: std::string compares as unsigned bytes.
  for (auto& [tag, list] : aliases_of) std::sort(list.begin(), list.end());

  std::vector<lang_item_t> byName;
  byName.reserve(LANGINFO_MAP.size());
  for (const auto& [key, li] : LANGINFO_MAP) {
    lang_item_t item;
    item.Name = li->Lng_locale_name;
    if (auto it = aliases_of.find(key); it != aliases_of.end()) item.Aliases = it->second;
    item.Description = li->Lng_locale_description;
    byName.push_back(std::move(item));
  }
  // Ordered by description, byte by byte (descriptions are unique).
  std::sort(byName.begin(), byName.end(),
            [](const lang_item_t& a, const lang_item_t& b) { return a.Description < b.Description; });

  static constexpr std::string_view LINE = "%-52s %-16s %s\n";
  std::string out = quarn::Sprintf(LINE, "Description", "Language", "Aliases");
  out += quarn::Sprintf(LINE, "-----------", "--------", "-------");
  for (const lang_item_t& item : byName) {
    std::string joined;
    for (const std::string& a : item.Aliases) {
      if (!joined.empty()) joined += ", ";
      joined += a;
    }
    out += quarn::Sprintf(LINE, item.Description, item.Name, joined);
  }
  g_listing = std::move(out);
}

}  // namespace detail

std::pair<std::string, quarn::Err> Normalize_language(std::string_view name) {
  quarn::Assert(g_aliases_built.load(std::memory_order_acquire));
  std::string candidate = Lower_case(name);
  if (auto it = g_alias_map.find(candidate); it != g_alias_map.end()) {
    candidate = it->second;
  } else {
    std::replace(candidate.begin(), candidate.end(), '_', '-');
  }
  if (Find_langinfo(candidate) != nullptr) return {std::move(candidate), nullptr};
  return {std::string(), quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_INVALID_LOCALE,
                                          quarn::ERROR_BATCH_ABORT, std::string(name))};
}

void Init_lang() {
  static std::once_flag once;
  std::call_once(once, [] {
    quarn::Init_quarn();
    detail::Build_alias_map();
    detail::Build_langinfo_map();
    detail::Build_listing();
  });
}

}  // namespace lang

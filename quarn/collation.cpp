// Collation names and collators over ICU.
//
// The maps are constant tables (constant-initialised, so no start-up order
// can see them half built); the listing is built by Init_collations.  The
// descriptions of the listing are this system's own English names, fixed
// here rather than asked from ICU, so the listing reads the same whatever
// ICU version the server links.
#include "quarn/collation.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace quarn {

constexpr std::array<Collation_map_entry, 86> G_COLLATION_MAP = {{
    {"aa", "aa"},
    {"af", "af"},
    {"ar", "ar"},
    {"as", "as"},
    {"az", "az"},
    {"be", "be"},
    {"bg", "bg"},
    {"bn", "bn"},
    {"bs", "bs"},
    {"bs_cyrl", "bs-Cyrl"},
    {"ca", "ca"},
    {"cs", "cs"},
    {"cy", "cy"},
    {"da", "da"},
    {"de", "de"},
    {"dz", "dz"},
    {"ee", "ee"},
    {"el", "el"},
    {"en", "en"},
    {"eo", "eo"},
    {"es", "es"},
    {"et", "et"},
    {"fa", "fa"},
    {"fa_af", "fa-AF"},
    {"fi", "fi"},
    {"fil", "fil"},
    {"fo", "fo"},
    {"fr", "fr"},
    {"fr_ca", "fr-CA"},
    {"gu", "gu"},
    {"ha", "ha"},
    {"haw", "haw"},
    {"he", "he"},
    {"hi", "hi"},
    {"hr", "hr"},
    {"hu", "hu"},
    {"hy", "hy"},
    {"ig", "ig"},
    {"is", "is"},
    {"ja", "ja"},
    {"kk", "kk"},
    {"kl", "kl"},
    {"km", "km"},
    {"kn", "kn"},
    {"ko", "ko"},
    {"kok", "kok"},
    {"ln", "ln"},
    {"lt", "lt"},
    {"lv", "lv"},
    {"mk", "mk"},
    {"ml", "ml"},
    {"mr", "mr"},
    {"mt", "mt"},
    {"my", "my"},
    {"nb", "nb"},
    {"nn", "nn"},
    {"nso", "nso"},
    {"om", "om"},
    {"or", "or"},
    {"pa", "pa"},
    {"pl", "pl"},
    {"ps", "ps"},
    {"ro", "ro"},
    {"ru", "ru"},
    {"se", "se"},
    {"si", "si"},
    {"sk", "sk"},
    {"sl", "sl"},
    {"sq", "sq"},
    {"sr", "sr"},
    {"sr_latn", "sr-Latn"},
    {"ssy", "ssy"},
    {"sv", "sv"},
    {"ta", "ta"},
    {"te", "te"},
    {"th", "th"},
    {"tn", "tn"},
    {"to", "to"},
    {"tr", "tr"},
    {"uk", "uk"},
    {"ur", "ur"},
    {"vi", "vi"},
    {"wae", "wae"},
    {"yo", "yo"},
    {"zh", "zh"},
    {"zh_hant", "zh-Hant"},
}};

constexpr std::array<Collation_map_entry, 90> WINDOWS_TO_COLLATION_MAP = {{
    {"latin1_general", "en"},
    {"latin1_general_100", "en"},
    {"cyrillic_general", "ru"},
    {"cyrillic_general_100", "ru"},
    {"afar", "aa"},
    {"afrikaans", "af"},
    {"arabic", "ar"},
    {"assamese", "as"},
    {"azeri", "az"},
    {"belarusian", "be"},
    {"bulgarian", "bg"},
    {"bengali", "bn"},
    {"bosnian_latin", "bs"},
    {"bosnian_cyrillic", "bs_cyrl"},
    {"catalan", "ca"},
    {"czech", "cs"},
    {"welsh", "cy"},
    {"danish", "da"},
    {"german", "de"},
    {"dzongkha", "dz"},
    {"ewe", "ee"},
    {"greek", "el"},
    {"english", "en"},
    {"esperanto", "eo"},
    {"spanish", "es"},
    {"estonian", "et"},
    {"persian", "fa"},
    {"dari", "fa_af"},
    {"finnish", "fi"},
    {"filipino", "fil"},
    {"faroese", "fo"},
    {"french", "fr"},
    {"french_ca", "fr_ca"},
    {"gujarati", "gu"},
    {"hausa", "ha"},
    {"hawaiian", "haw"},
    {"hebrew", "he"},
    {"hindi", "hi"},
    {"croatian", "hr"},
    {"hungarian", "hu"},
    {"armenian", "hy"},
    {"igbo", "ig"},
    {"icelandic", "is"},
    {"japanese", "ja"},
    {"kazakh", "kk"},
    {"kalaallisut", "kl"},
    {"khmer", "km"},
    {"kannada", "kn"},
    {"korean", "ko"},
    {"konkani", "kok"},
    {"lingala", "ln"},
    {"lithuanian", "lt"},
    {"latvian", "lv"},
    {"macedonian", "mk"},
    {"malayalam", "ml"},
    {"marathi", "mr"},
    {"maltese", "mt"},
    {"burmese", "my"},
    {"norwegian_bokmål", "nb"},
    {"norwegian_nynorsk", "nn"},
    {"northern_sotho", "nso"},
    {"oromo", "om"},
    {"oriya", "or"},
    {"punjabi", "pa"},
    {"polish", "pl"},
    {"pashto", "ps"},
    {"romanian", "ro"},
    {"russian", "ru"},
    {"northern_sami", "se"},
    {"sinhala", "si"},
    {"slovak", "sk"},
    {"slovenian", "sl"},
    {"albanian", "sq"},
    {"serbian_cyrillic", "sr"},
    {"serbian_latin", "sr_latn"},
    {"saho", "ssy"},
    {"swedish", "sv"},
    {"tamil", "ta"},
    {"telugu", "te"},
    {"thai", "th"},
    {"tswana", "tn"},
    {"tongan", "to"},
    {"turkish", "tr"},
    {"ukrainian", "uk"},
    {"urdu", "ur"},
    {"vietnamese", "vi"},
    {"walser", "wae"},
    {"yoruba", "yo"},
    {"chinese_prc", "zh"},
    {"chinese_traditional", "zh_hant"},
}};

namespace {

// The English description of each base, in the order of G_COLLATION_MAP.
constexpr std::array<Collation_map_entry, 86> DESCRIPTIONS = {{
    {"aa", "Afar"},
    {"af", "Afrikaans"},
    {"ar", "Arabic"},
    {"as", "Assamese"},
    {"az", "Azerbaijani"},
    {"be", "Belarusian"},
    {"bg", "Bulgarian"},
    {"bn", "Bangla"},
    {"bs", "Bosnian"},
    {"bs_cyrl", "Bosnian (Cyrillic)"},
    {"ca", "Catalan"},
    {"cs", "Czech"},
    {"cy", "Welsh"},
    {"da", "Danish"},
    {"de", "German"},
    {"dz", "Dzongkha"},
    {"ee", "Ewe"},
    {"el", "Greek"},
    {"en", "English"},
    {"eo", "Esperanto"},
    {"es", "Spanish"},
    {"et", "Estonian"},
    {"fa", "Persian"},
    {"fa_af", "Dari"},
    {"fi", "Finnish"},
    {"fil", "Filipino"},
    {"fo", "Faroese"},
    {"fr", "French"},
    {"fr_ca", "Canadian French"},
    {"gu", "Gujarati"},
    {"ha", "Hausa"},
    {"haw", "Hawaiian"},
    {"he", "Hebrew"},
    {"hi", "Hindi"},
    {"hr", "Croatian"},
    {"hu", "Hungarian"},
    {"hy", "Armenian"},
    {"ig", "Igbo"},
    {"is", "Icelandic"},
    {"ja", "Japanese"},
    {"kk", "Kazakh"},
    {"kl", "Kalaallisut"},
    {"km", "Khmer"},
    {"kn", "Kannada"},
    {"ko", "Korean"},
    {"kok", "Konkani"},
    {"ln", "Lingala"},
    {"lt", "Lithuanian"},
    {"lv", "Latvian"},
    {"mk", "Macedonian"},
    {"ml", "Malayalam"},
    {"mr", "Marathi"},
    {"mt", "Maltese"},
    {"my", "Burmese"},
    {"nb", "Norwegian Bokmål"},
    {"nn", "Norwegian Nynorsk"},
    {"nso", "Northern Sotho"},
    {"om", "Oromo"},
    {"or", "Odia"},
    {"pa", "Punjabi"},
    {"pl", "Polish"},
    {"ps", "Pashto"},
    {"ro", "Romanian"},
    {"ru", "Russian"},
    {"se", "Northern Sami"},
    {"si", "Sinhala"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"sq", "Albanian"},
    {"sr", "Serbian"},
    {"sr_latn", "Serbo-Croatian"},
    {"ssy", "Saho"},
    {"sv", "Swedish"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"th", "Thai"},
    {"tn", "Tswana"},
    {"to", "Tongan"},
    {"tr", "Turkish"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"vi", "Vietnamese"},
    {"wae", "Walser"},
    {"yo", "Yoruba"},
    {"zh", "Chinese"},
    {"zh_hant", "Traditional Chinese"},
}};

constexpr std::string_view SUFFIX_CI_AI = "_ci_ai";
constexpr std::string_view SUFFIX_CI_AS = "_ci_as";
constexpr std::string_view SUFFIX_CS_AS = "_cs_as";
constexpr size_t SUFFIX_LEN = 6;

std::string g_listing;

}  // namespace

const std::string& G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY = g_listing;

std::optional<std::string_view> Collation_base_tag(std::string_view base) {
  auto it = std::lower_bound(G_COLLATION_MAP.begin(), G_COLLATION_MAP.end(), base,
                             [](const Collation_map_entry& e, std::string_view k) { return e.key < k; });
  if (it == G_COLLATION_MAP.end() || it->key != base) return std::nullopt;
  return it->value;
}

std::optional<std::string_view> Collation_alias_base(std::string_view alias) {
  for (const auto& e : WINDOWS_TO_COLLATION_MAP) {
    if (e.key == alias) return e.value;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Collators

struct Collator::Impl {
  std::unique_ptr<icu::Collator> coll;
  std::string name;
};

Collator::Collator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Collator::~Collator() = default;

int Collator::Compare(std::string_view a, std::string_view b) const {
  constexpr size_t icu_max = static_cast<size_t>(INT32_MAX);
  UErrorCode st = U_ZERO_ERROR;
  UCollationResult r = UCOL_EQUAL;
  if (a.size() <= icu_max && b.size() <= icu_max) {
    r = impl_->coll->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), st);
  } else {
    st = U_ILLEGAL_ARGUMENT_ERROR;
  }
  if (U_FAILURE(st)) [[unlikely]] {
    // Only a text ICU cannot take (beyond 2 GB) gets here; bytes still give
    // a total order.
    int c = a.compare(b);
    return (c > 0) - (c < 0);
  }
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

const std::string& Collator::Name() const { return impl_->name; }

namespace {

// Reads a language tag written with '-' or '_' between its parts, in any
// letter case ("bs_cyrl" reads as bs-Cyrl).
bool Read_language_tag(std::string_view text, icu::Locale& out, std::string& why) {
  std::string tag(text);
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), st);
  if (U_FAILURE(st) || loc.isBogus() || tag.empty()) {
    why = Sprintf("language tag: ill-formed tag [%s] (%s)", text, u_errorName(st));
    return false;
  }
  out = loc;
  return true;
}

bool Is_plain_name(std::string_view s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

std::string Unicode_lower(std::string_view s) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode st = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, st);
  if (U_FAILURE(st)) return std::string(s);  // cannot name a collation anyway
  return out;
}

}  // namespace

std::pair<std::string, Err> Normalize_collation(std::string_view name) {
  auto bad_locale = [&] {
    return std::pair<std::string, Err>{
        "", New_Error(ERROR_SQL_SYNTAX, ERROR_BAD_COLLATION_LOCALE, ERROR_BATCH_ABORT, name)};
  };
  auto bad_attributes = [&] {
    return std::pair<std::string, Err>{
        "", New_Error(ERROR_SQL_SYNTAX, ERROR_BAD_COLLATION_LOCALE_ATTRIBUTES, ERROR_BATCH_ABORT, name)};
  };

  std::string n = Is_plain_name(name) ? std::string(name) : Unicode_lower(name);
  if (n.size() <= 1 || n[0] == '_') return bad_locale();
  if (n.size() < SUFFIX_LEN) return bad_attributes();
  std::string_view suffix = std::string_view(n).substr(n.size() - SUFFIX_LEN);
  if (suffix != SUFFIX_CI_AI && suffix != SUFFIX_CI_AS && suffix != SUFFIX_CS_AS) return bad_attributes();
  std::string base = n.substr(0, n.size() - SUFFIX_LEN);
  if (auto alias_base = Collation_alias_base(base)) {
    base = std::string(*alias_base);
    n = base + std::string(suffix);
  }
  if (!Collation_base_tag(base)) return bad_locale();
  return {std::move(n), nullptr};
}

std::pair<Collator_ref, Err> Get_collator(std::string_view name) {
  auto bad_locale = [&] {
    return std::pair<Collator_ref, Err>{
        nullptr, New_Error(ERROR_GENERAL, ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE, ERROR_BATCH_ABORT, name)};
  };
  if (name.size() < SUFFIX_LEN + 1) return bad_locale();
  std::string_view base = name.substr(0, name.size() - SUFFIX_LEN);
  if (!Collation_base_tag(base)) return bad_locale();
  icu::Locale loc;
  std::string why;
  if (!Read_language_tag(base, loc, why)) return bad_locale();

  std::string_view suffix = name.substr(name.size() - SUFFIX_LEN);
  icu::Collator::ECollationStrength strength;
  if (suffix == SUFFIX_CI_AI) {
    strength = icu::Collator::PRIMARY;
  } else if (suffix == SUFFIX_CI_AS) {
    strength = icu::Collator::SECONDARY;
  } else if (suffix == SUFFIX_CS_AS) {
    strength = icu::Collator::TERTIARY;
  } else {
    return {nullptr,
            New_Error(ERROR_GENERAL, ERROR_SQLDATA_SYSCOLLATOR_INVALID_SUFFIX, ERROR_BATCH_ABORT, name)};
  }

  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(loc, st));
  if (U_FAILURE(st) || !coll) return bad_locale();
  coll->setStrength(strength);
  auto impl = std::make_unique<Collator::Impl>();
  impl->coll = std::move(coll);
  impl->name = std::string(name);
  return {std::make_shared<const Collator>(std::move(impl)), nullptr};
}

// ---------------------------------------------------------------------------
// The SHOW COLLATIONS listing

namespace {

struct collinfo_t {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Description;
};

std::string Build_listing() {
  std::vector<collinfo_t> byName(G_COLLATION_MAP.size());
  for (size_t i = 0; i < G_COLLATION_MAP.size(); i++) {
    byName[i].Name = std::string(G_COLLATION_MAP[i].key);
  }
  for (const auto& alias : WINDOWS_TO_COLLATION_MAP) {
    auto it = std::lower_bound(G_COLLATION_MAP.begin(), G_COLLATION_MAP.end(), alias.value,
                               [](const Collation_map_entry& e, std::string_view k) { return e.key < k; });
    if (it == G_COLLATION_MAP.end() || it->key != alias.value) Panic("collation alias without base");
    byName[static_cast<size_t>(it - G_COLLATION_MAP.begin())].Aliases.emplace_back(alias.key);
  }
  for (size_t i = 0; i < G_COLLATION_MAP.size(); i++) {
    auto& row = byName[i];
    std::sort(row.Aliases.begin(), row.Aliases.end());
    icu::Locale loc;
    std::string why;
    if (!Read_language_tag(G_COLLATION_MAP[i].value, loc, why)) Panic(why);  // logs, then stops
    Assert(DESCRIPTIONS[i].key == G_COLLATION_MAP[i].key);
    row.Description = std::string(DESCRIPTIONS[i].value);
  }
  std::stable_sort(byName.begin(), byName.end(),
                   [](const collinfo_t& a, const collinfo_t& b) { return a.Description < b.Description; });

  constexpr std::string_view format = "%-25s %-14s %s\n";
  std::string text = Sprintf(format, "Description", "Collation", "Aliases");
  text += Sprintf(format, "-----------", "---------", "-------");
  for (const auto& row : byName) {
    std::string aliases;
    for (size_t k = 0; k < row.Aliases.size(); k++) {
      if (k > 0) aliases += ", ";
      aliases += row.Aliases[k];
    }
    text += Sprintf(format, row.Description, row.Name, aliases);
  }
  return text;
}

}  // namespace

void Init_collations() {
  static std::once_flag once;
  std::call_once(once, [] { g_listing = Build_listing(); });
}

}  // namespace quarn

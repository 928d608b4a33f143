// Collation names and collators over ICU.
//
// The maps are constant tables (constant-initialised, so no start-up order
// can see them half built); the listing is built by Init_collations.  The
// descriptions of the listing are this system's own English names, fixed
// here rather than asked from ICU, so the listing reads the same whatever
// ICU version the server links.
#include "quarn/collation.h"
#include "quarn/collation_shortcut.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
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

// What a collation makes of the printable characters of Latin-1 (ASCII
// and the letters with accents of U+00A0 to U+00FF), for texts made of
// them alone (the alphabet).  It holds when, for each character of the
// alphabet, the collator gives one primary weight (one collation element
// with a primary, or one with its continuation, and perhaps elements of
// accents or case without one) that no neighbour can change: no
// contraction or context of the collation is spelt with the alphabet's
// characters only, the character is not ignorable at the primary level,
// and digits do not compare as numbers.  Two such texts then compare
// first by their sequences of primary weights, character by character, a
// proper prefix first; with equal sequences they differ at most in case or
// accents, which only the collator itself weighs, unless every pair of
// characters of equal weight compares equal under the collator's own
// strength (the "_ci_ai" collations).  Every claim is checked against the
// collator when the table is made, pair by pair; a character the checks
// refuse stays out of the alphabet, and a text holding one goes to the
// collator.
//
// The first difference of primary weights decides before the rest of the
// texts is read when no character up to it may begin a contraction or a
// context of the collation (with what follows it, or, through its
// canonical decomposition, with accents that follow): what comes later
// then cannot change the weights up to there, nor the order of primary
// weights, which every level after the first only breaks ties of.
struct Collation_shortcut {
  uint8_t rank[256] = {};  // by code point: 0 not in the alphabet, else the primary order
  // By code point: the character (or the first of its canonical
  // decomposition) begins a contraction or context of the collation.
  bool starter[256] = {};
  // Characters of one class compare equal under the collator's own
  // strength (of one rank, they differ at most in what it ignores); with
  // ties_equal, every rank is one class.
  uint8_t cls[256] = {};
  bool ties_equal = false;
  bool all_printable_ascii = false;  // 0x20 to 0x7E are all of the alphabet
  // The primary weight parts the element iterator gives each character (a
  // text's hash goes by them), or hash_by_parts clear when they cannot
  // serve (primaries that differ within a rank, variable characters that
  // the collation ignores).
  uint16_t part[256][2] = {};
  uint8_t parts[256] = {};
  bool hash_by_parts = false;
  // The collator itself, and at primary strength (its sort key hashes a
  // text when the parts cannot).
  std::unique_ptr<icu::Collator> full, primary;
};

namespace {

// The next character of t at i when it is of the alphabet (its code point
// below 256, in well-formed UTF-8): its code point, i moved past it; else
// -1.
inline int Next_latin1(std::string_view t, size_t& i) {
  const auto b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) {
    i++;
    return b;
  }
  if ((b == 0xC2 || b == 0xC3) && i + 1 < t.size()) {
    const auto c = static_cast<unsigned char>(t[i + 1]);
    if ((c & 0xC0) != 0x80) return -1;
    i += 2;
    return ((b & 0x1F) << 6) | (c & 0x3F);
  }
  return -1;
}

// The bytes of x outside 0x20..0x7E, as their high bits (0: none).  The
// lowest byte so marked is always one outside (a borrow or carry can mark
// a byte wrongly only above one truly outside).
inline uint64_t Not_printable_ascii_8(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const uint64_t below_blank = (x - 0x20 * ones) & ~x & highs;  // a byte below 0x20
  const uint64_t from_del = ((x + ones) | x) & highs;         // a byte of 0x7F or more
  return below_blank | from_del;
}
static_assert(std::endian::native == std::endian::little, "the lowest byte of a word loaded is the first");

// Whether every character of t is of the alphabet.  Where the alphabet
// holds all printable ASCII, runs of it pass eight bytes at a time (the
// last eight bytes of a text read again for its tail), and each character
// beyond it is looked up on its own.
inline bool In_alphabet(const Collation_shortcut& sc, std::string_view t) {
  const char* p = t.data();
  const char* const end = p + t.size();
  while (p < end) {
    if (sc.all_printable_ascii && t.size() >= 8) {
      uint64_t x, bad = 0;
      while (end - p >= 8) {
        std::memcpy(&x, p, 8);
        if ((bad = Not_printable_ascii_8(x)) != 0) break;
        p += 8;
      }
      if (bad != 0) {
        p += std::countr_zero(bad) / 8;
      } else {
        if (p == end) return true;
        // The last 8 bytes, of which the first 8 - n are behind p.
        const auto n = static_cast<unsigned>(end - p);
        std::memcpy(&x, end - 8, 8);
        bad = Not_printable_ascii_8(x) & (~uint64_t{0} << (8 * (8 - n)));
        if (bad == 0) return true;
        p = end - 8 + std::countr_zero(bad) / 8;
      }
    }
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (sc.rank[b] == 0) return false;
      p++;
      continue;
    }
    size_t i = static_cast<size_t>(p - t.data());
    const int cp = Next_latin1(t, i);
    if (cp < 0 || sc.rank[cp] == 0) return false;
    p = t.data() + i;
  }
  return true;
}

// The primary parts of the legacy collation elements of a text: the high
// half of each element and of each continuation, zero parts skipped.
template <class F>
bool Each_primary_part(const icu::Collator& coll, const icu::UnicodeString& text, F&& f) {
  const auto* rbc = dynamic_cast<const icu::RuleBasedCollator*>(&coll);
  if (rbc == nullptr) return false;
  // Memory that ran out throws: another way of hashing this text alone
  // would part it from the texts it equals.
  std::unique_ptr<icu::CollationElementIterator> it(rbc->createCollationElementIterator(text));
  if (!it) throw std::bad_alloc();
  for (;;) {
    UErrorCode st = U_ZERO_ERROR;
    const int32_t ce = it->next(st);
    if (st == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(st)) return false;
    if (ce == icu::CollationElementIterator::NULLORDER) return true;
    const auto p = static_cast<uint16_t>(static_cast<uint32_t>(ce) >> 16);
    if (p != 0) f(p);
  }
}

std::unique_ptr<icu::Collator> Make_icu_collator(std::string_view name, Err* err);

std::unique_ptr<Collation_shortcut> Build_shortcut(const std::string& name) {
  auto sc = std::make_unique<Collation_shortcut>();
  Err err;
  sc->full = Make_icu_collator(name, &err);
  Assert(sc->full != nullptr);  // a Collator of that name exists
  const icu::Collator& coll = *sc->full;
  UErrorCode st = U_ZERO_ERROR;
  sc->primary.reset(coll.clone());
  if (!sc->primary) return sc;
  sc->primary->setStrength(icu::Collator::PRIMARY);
  const auto* rbc = dynamic_cast<const icu::RuleBasedCollator*>(&coll);
  if (rbc == nullptr) return sc;
  const bool numeric = coll.getAttribute(UCOL_NUMERIC_COLLATION, st) == UCOL_ON;
  const bool shifted = coll.getAttribute(UCOL_ALTERNATE_HANDLING, st) == UCOL_SHIFTED;
  if (U_FAILURE(st)) return sc;
  auto one = [](int cp) { return icu::UnicodeString(static_cast<UChar>(cp)); };
  const icu::UnicodeString empty;

  bool candidate[256] = {};
  for (int cp = 0x20; cp < 0x100; cp++) {
    if (cp >= 0x7F && cp < 0xA0) continue;  // controls
    if (numeric && cp >= '0' && cp <= '9') continue;
    st = U_ZERO_ERROR;
    if (sc->primary->compare(one(cp), empty, st) == UCOL_EQUAL || U_FAILURE(st)) continue;
    // One primary: one element with a primary part, perhaps its
    // continuation right after it, and elements without one.
    int with_primary = 0;
    uint16_t parts[2] = {0, 0};
    int n = 0;
    bool after_primary = false, ok = true;
    std::unique_ptr<icu::CollationElementIterator> it(rbc->createCollationElementIterator(one(cp)));
    ok = it != nullptr;
    while (ok) {
      st = U_ZERO_ERROR;
      const int32_t ce = it->next(st);
      if (U_FAILURE(st)) ok = false;
      if (!ok || ce == icu::CollationElementIterator::NULLORDER) break;
      const bool cont = (static_cast<uint32_t>(ce) & 0xC0) == 0xC0;
      const auto p = static_cast<uint16_t>(static_cast<uint32_t>(ce) >> 16);
      if (cont) {
        if (p != 0 && !(after_primary && n == 1)) ok = false;
        if (p != 0) parts[n++] = p;
        after_primary = false;
        continue;
      }
      after_primary = p != 0;
      if (p != 0) {
        with_primary++;
        if (n == 0) parts[n++] = p;
      }
    }
    if (!ok || with_primary != 1) continue;
    candidate[cp] = true;
    sc->part[cp][0] = parts[0];
    sc->part[cp][1] = parts[1];
    sc->parts[cp] = static_cast<uint8_t>(n);
  }
  // A contraction or context spelt with candidates only takes one of its
  // characters out: a text that holds the contraction holds that one too
  // and goes to the collator.  The one taken is the one texts hold least:
  // a sign before a letter beyond ASCII, that before an ASCII letter or
  // digit (the root collation's "L·" takes out the middle dot, not "L"),
  // the last among equals.
  auto commonness = [](UChar c) { return c < 0x80 && u_isalnum(c) ? 2 : u_isalpha(c) ? 1 : 0; };
  icu::UnicodeSet contractions;
  st = U_ZERO_ERROR;
  ucol_getContractionsAndExpansions(rbc->toUCollator(), contractions.toUSet(), nullptr, true, &st);
  if (U_FAILURE(st)) return sc;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
  if (U_FAILURE(st)) return sc;
  bool starter[256] = {};
  for (icu::UnicodeSetIterator it(contractions); it.next();) {
    const icu::UnicodeString& str = it.getString();
    if (str.length() > 0 && str[0] < 256) starter[str[0]] = true;
  }
  for (UChar32 cp = 0; cp < 256; cp++) {
    icu::UnicodeString d;
    if (nfd->getDecomposition(cp, d) && d.length() > 0 && d[0] < 256 && starter[d[0]]) starter[cp] = true;
  }
  for (icu::UnicodeSetIterator it(contractions); it.next();) {
    const icu::UnicodeString& str = it.getString();
    bool all = str.length() > 0;
    for (int32_t i = 0; i < str.length() && all; i++) all = str[i] < 256 && candidate[str[i]];
    if (!all) continue;
    UChar out = str[0];
    for (int32_t i = 1; i < str.length(); i++)
      if (commonness(str[i]) <= commonness(out)) out = str[i];
    candidate[out] = false;
  }

  std::vector<int> alphabet;
  for (int cp = 0; cp < 256; cp++)
    if (candidate[cp]) alphabet.push_back(cp);
  auto prim = [&](int x, int y) {
    UErrorCode e = U_ZERO_ERROR;
    const UCollationResult r = sc->primary->compare(one(x), one(y), e);
    return U_FAILURE(e) ? 2 : (r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0);
  };
  std::stable_sort(alphabet.begin(), alphabet.end(), [&](int x, int y) { return prim(x, y) < 0; });
  uint8_t rank[256] = {};
  uint8_t r = 0;
  for (size_t i = 0; i < alphabet.size(); i++)
    rank[alphabet[i]] = (i == 0 || prim(alphabet[i - 1], alphabet[i]) != 0) ? ++r : r;
  auto full = [&](int x, int y) {
    UErrorCode e = U_ZERO_ERROR;
    return coll.compare(one(x), one(y), e) == UCOL_EQUAL && U_SUCCESS(e);
  };
  // The classes: within a rank, the characters equal under the collator.
  uint8_t cls[256] = {};
  uint8_t classes = 0;
  for (size_t i = 0; i < alphabet.size(); i++) {
    const int x = alphabet[i];
    for (size_t k = i; k-- > 0 && rank[alphabet[k]] == rank[x];)
      if (full(alphabet[k], x)) cls[x] = cls[alphabet[k]];
    if (cls[x] == 0) cls[x] = ++classes;
  }
  // Every pair, against the collator: the ranks order the characters as
  // its primary level does, and the classes say which ties its own
  // strength keeps.
  bool ties_equal = true, parts_agree = true;
  for (int x : alphabet)
    for (int y : alphabet) {
      const int want = rank[x] < rank[y] ? -1 : rank[x] > rank[y] ? 1 : 0;
      if (prim(x, y) != want) return sc;  // not a consistent order: no shortcut
      if (want != 0) continue;
      const bool equal = full(x, y);
      if (equal != (cls[x] == cls[y])) return sc;
      if (!equal) ties_equal = false;
      if (sc->parts[x] != sc->parts[y] || sc->part[x][0] != sc->part[y][0] || sc->part[x][1] != sc->part[y][1])
        parts_agree = false;
    }
  for (int cp = 0; cp < 256; cp++) {
    sc->rank[cp] = rank[cp];
    sc->cls[cp] = cls[cp];
    sc->starter[cp] = starter[cp];
  }
  sc->ties_equal = ties_equal;
  sc->all_printable_ascii = std::all_of(rank + 0x20, rank + 0x7F, [](uint8_t x) { return x != 0; });
  // Under "shifted" the collator ignores variable characters (blanks,
  // punctuation) at the primary level, which the element iterator does
  // not: the parts cannot hash other texts then.
  sc->hash_by_parts = parts_agree && !shifted;
  return sc;
}

// One shortcut per collation name for the process (built on first use,
// never freed: there are 258 names at most).
const Collation_shortcut& Shortcut_for(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<Collation_shortcut>>* shortcuts =
      new std::map<std::string, std::unique_ptr<Collation_shortcut>>();
  std::lock_guard<std::mutex> lock(mu);
  auto& sc = (*shortcuts)[name];
  if (!sc) sc = Build_shortcut(name);
  return *sc;
}

uint64_t Mix_part(uint64_t h, uint64_t part) { return (h ^ part) * 0x100000001B3ULL; }
constexpr uint64_t kHashSeed = 0xCBF29CE484222325ULL;

}  // namespace

struct Collator::Impl {
  std::unique_ptr<icu::Collator> coll;
  std::string name;
  // Set on first use (several threads may look it up at once: they find
  // the same one).
  mutable std::atomic<const Collation_shortcut*> shortcut{nullptr};
  const Collation_shortcut& Shortcut() const {
    const Collation_shortcut* sc = shortcut.load(std::memory_order_acquire);
    if (sc == nullptr) [[unlikely]] {
      sc = &Shortcut_for(name);
      shortcut.store(sc, std::memory_order_release);
    }
    return *sc;
  }
};

Collator::Collator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Collator::~Collator() = default;

namespace {
std::atomic<bool> g_shortcut_on{true};
}  // namespace

void Set_collation_shortcut_for_testing(bool on) { g_shortcut_on.store(on, std::memory_order_relaxed); }

int Collator::Compare(std::string_view a, std::string_view b) const {
  const Collation_shortcut& sc = impl_->Shortcut();
  if (!g_shortcut_on.load(std::memory_order_relaxed)) [[unlikely]]
    return Compare_by_the_collation_only(sc, a, b);
  // One walk over both texts: the first difference of weights decides, at
  // once when no character up to it may begin a contraction, else once the
  // rest of both is of the alphabet too.
  size_t i = 0, j = 0;
  int result = 0;
  bool starters = false;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    int pa = ca, pb = cb;
    if ((ca | cb) < 0x80) {
      i++;
      j++;
    } else {
      pa = Next_latin1(a, i);
      pb = Next_latin1(b, j);
      if (pa < 0 || pb < 0) return Compare_by_the_collation_only(sc, a, b);
    }
    const uint8_t ra = sc.rank[pa], rb = sc.rank[pb];
    if (ra == 0 || rb == 0) return Compare_by_the_collation_only(sc, a, b);
    starters |= sc.starter[pa] | sc.starter[pb];
    if (ra != rb) {
      result = ra < rb ? -1 : 1;
      break;
    }
  }
  if (result != 0 && !starters) return result;
  if (!In_alphabet(sc, a.substr(i)) || !In_alphabet(sc, b.substr(j))) return Compare_by_the_collation_only(sc, a, b);
  if (result != 0) return result;
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;  // a proper prefix first
  if (sc.ties_equal || a == b) return 0;
  // Equal weights throughout: equal when the characters are of one class
  // place by place; otherwise only the collator orders them.
  for (i = 0, j = 0; i < a.size();)
    if (sc.cls[Next_latin1(a, i)] != sc.cls[Next_latin1(b, j)]) return Compare_by_the_collation_only(sc, a, b);
  return 0;
}

const Collation_shortcut& Shortcut_of(const Collator& collator) { return Shortcut_for(collator.Name()); }

uint64_t Collation_hash(const Collation_shortcut& sc, std::string_view text) {
  uint64_t h = kHashSeed;
  if (sc.hash_by_parts && In_alphabet(sc, text)) {
    for (size_t i = 0; i < text.size();) {
      const int cp = Next_latin1(text, i);
      h = Mix_part(h, sc.part[cp][0]);
      if (sc.parts[cp] > 1) h = Mix_part(h, sc.part[cp][1]);
    }
    return h;
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) return h;  // as Compare: beyond what the collator takes
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // A text ICU had no memory for, or a sort key it could not make (0
  // bytes: a key has at least its terminator), is memory that ran out for
  // the caller, never a hash of its own.
  if (u.isBogus()) throw std::bad_alloc();
  if (sc.hash_by_parts && Each_primary_part(*sc.full, u, [&](uint16_t p) { h = Mix_part(h, p); }))
    return h;
  h = kHashSeed;
  if (!sc.primary) return h;
  uint8_t small[256];
  int32_t len = sc.primary->getSortKey(u, small, sizeof small);
  if (len <= 0) throw std::bad_alloc();
  if (len <= static_cast<int32_t>(sizeof small)) {
    for (int32_t i = 0; i < len; i++) h = Mix_part(h, small[i]);
    return h;
  }
  std::vector<uint8_t> key(static_cast<size_t>(len));
  len = sc.primary->getSortKey(u, key.data(), len);
  if (len <= 0) throw std::bad_alloc();
  for (int32_t i = 0; i < len; i++) h = Mix_part(h, key[i]);
  return h;
}

int Compare_by_the_collation_only(const Collation_shortcut& sc, std::string_view a, std::string_view b) {
  constexpr size_t icu_max = static_cast<size_t>(INT32_MAX);
  UErrorCode st = U_ZERO_ERROR;
  UCollationResult r = UCOL_EQUAL;
  if (a.size() <= icu_max && b.size() <= icu_max) {
    r = sc.full->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), st);
  } else {
    st = U_ILLEGAL_ARGUMENT_ERROR;
  }
  // Memory that ran out is the caller's (a byte order here would be a
  // wrong answer).
  if (st == U_MEMORY_ALLOCATION_ERROR) [[unlikely]]
    throw std::bad_alloc();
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
  if (st == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();  // memory, not the tag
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

namespace {

// The ICU collator of a normalised collation name, or the error
// Get_collator gives (the shortcut makes its own from the same name).
std::unique_ptr<icu::Collator> Make_icu_collator(std::string_view name, Err* err) {
  auto bad_locale = [&] {
    *err = New_Error(ERROR_GENERAL, ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE, ERROR_BATCH_ABORT, name);
    return nullptr;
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
    *err = New_Error(ERROR_GENERAL, ERROR_SQLDATA_SYSCOLLATOR_INVALID_SUFFIX, ERROR_BATCH_ABORT, name);
    return nullptr;
  }

  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(loc, st));
  // Memory that ran out is the caller's, not a bad locale.
  if (st == U_MEMORY_ALLOCATION_ERROR || (U_SUCCESS(st) && !coll)) throw std::bad_alloc();
  if (U_FAILURE(st) || !coll) return bad_locale();
  coll->setStrength(strength);
  return coll;
}

}  // namespace

std::pair<Collator_ref, Err> Get_collator(std::string_view name) {
  Err err;
  std::unique_ptr<icu::Collator> coll = Make_icu_collator(name, &err);
  if (!coll) return {nullptr, err};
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

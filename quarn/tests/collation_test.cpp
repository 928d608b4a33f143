// Collation names, aliases, collators and the SHOW COLLATIONS listing.
#include "quarn/collation.h"
#include "quarn/collation_shortcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "quarn/utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quarn {
namespace {

// The listing as SHOW COLLATIONS sends it, byte for byte.
constexpr std::string_view EXPECTED_LISTING =
    "Description               Collation      Aliases\n"
    "-----------               ---------      -------\n"
    "Afar                      aa             afar\n"
    "Afrikaans                 af             afrikaans\n"
    "Albanian                  sq             albanian\n"
    "Arabic                    ar             arabic\n"
    "Armenian                  hy             armenian\n"
    "Assamese                  as             assamese\n"
    "Azerbaijani               az             azeri\n"
    "Bangla                    bn             bengali\n"
    "Belarusian                be             belarusian\n"
    "Bosnian                   bs             bosnian_latin\n"
    "Bosnian (Cyrillic)        bs_cyrl        bosnian_cyrillic\n"
    "Bulgarian                 bg             bulgarian\n"
    "Burmese                   my             burmese\n"
    "Canadian French           fr_ca          french_ca\n"
    "Catalan                   ca             catalan\n"
    "Chinese                   zh             chinese_prc\n"
    "Croatian                  hr             croatian\n"
    "Czech                     cs             czech\n"
    "Danish                    da             danish\n"
    "Dari                      fa_af          dari\n"
    "Dzongkha                  dz             dzongkha\n"
    "English                   en             english, latin1_general, latin1_general_100\n"
    "Esperanto                 eo             esperanto\n"
    "Estonian                  et             estonian\n"
    "Ewe                       ee             ewe\n"
    "Faroese                   fo             faroese\n"
    "Filipino                  fil            filipino\n"
    "Finnish                   fi             finnish\n"
    "French                    fr             french\n"
    "German                    de             german\n"
    "Greek                     el             greek\n"
    "Gujarati                  gu             gujarati\n"
    "Hausa                     ha             hausa\n"
    "Hawaiian                  haw            hawaiian\n"
    "Hebrew                    he             hebrew\n"
    "Hindi                     hi             hindi\n"
    "Hungarian                 hu             hungarian\n"
    "Icelandic                 is             icelandic\n"
    "Igbo                      ig             igbo\n"
    "Japanese                  ja             japanese\n"
    "Kalaallisut               kl             kalaallisut\n"
    "Kannada                   kn             kannada\n"
    "Kazakh                    kk             kazakh\n"
    "Khmer                     km             khmer\n"
    "Konkani                   kok            konkani\n"
    "Korean                    ko             korean\n"
    "Latvian                   lv             latvian\n"
    "Lingala                   ln             lingala\n"
    "Lithuanian                lt             lithuanian\n"
    "Macedonian                mk             macedonian\n"
    "Malayalam                 ml             malayalam\n"
    "Maltese                   mt             maltese\n"
    "Marathi                   mr             marathi\n"
    "Northern Sami             se             northern_sami\n"
    "Northern Sotho            nso            northern_sotho\n"
    "Norwegian Bokmål          nb             norwegian_bokmål\n"
    "Norwegian Nynorsk         nn             norwegian_nynorsk\n"
    "Odia                      or             oriya\n"
    "Oromo                     om             oromo\n"
    "Pashto                    ps             pashto\n"
    "Persian                   fa             persian\n"
    "Polish                    pl             polish\n"
    "Punjabi                   pa             punjabi\n"
    "Romanian                  ro             romanian\n"
    "Russian                   ru             cyrillic_general, cyrillic_general_100, russian\n"
    "Saho                      ssy            saho\n"
    "Serbian                   sr             serbian_cyrillic\n"
    "Serbo-Croatian            sr_latn        serbian_latin\n"
    "Sinhala                   si             sinhala\n"
    "Slovak                    sk             slovak\n"
    "Slovenian                 sl             slovenian\n"
    "Spanish                   es             spanish\n"
    "Swedish                   sv             swedish\n"
    "Tamil                     ta             tamil\n"
    "Telugu                    te             telugu\n"
    "Thai                      th             thai\n"
    "Tongan                    to             tongan\n"
    "Traditional Chinese       zh_hant        chinese_traditional\n"
    "Tswana                    tn             tswana\n"
    "Turkish                   tr             turkish\n"
    "Ukrainian                 uk             ukrainian\n"
    "Urdu                      ur             urdu\n"
    "Vietnamese                vi             vietnamese\n"
    "Walser                    wae            walser\n"
    "Welsh                     cy             welsh\n"
    "Yoruba                    yo             yoruba\n";

// Case-sensitive with accent-insensitive is not offered: BadNamesQuoteTheNameAsReceived expects
// en_cs_ai to be refused.
constexpr std::string_view SUFFIXES[] = {"_ci_ai", "_ci_as", "_cs_as"};

// A failure is recorded but does not stop the caller, because gtest's ASSERT macros work only in
// functions returning void. The result can therefore be null after a failure.
Collator_ref Must_collator(std::string_view name) {
  auto [c, err] = Get_collator(name);
  EXPECT_EQ(err, nullptr) << name << ": " << (err ? err->Error_short() : "");
  return c;
}

// Every collation name: each base with each suffix.
std::vector<std::string> All_collation_names() {
  // With 86 bases and three suffixes this gives 258 names; both randomised tests below run through
  // all of them.
  std::vector<std::string> names;
  for (const auto& e : G_COLLATION_MAP)
    for (auto suffix : SUFFIXES) names.push_back(std::string(e.key) + std::string(suffix));
  return names;
}

// Compare gives the collator's own answer for a and b both ways, and texts
// it calls equal hash alike (counted in *equal).
void Expect_the_collators_answer(const Collator& c, const std::string& a, const std::string& b, int* equal) {
  const Collation_shortcut& sc = Shortcut_of(c);
  // The reference answer comes from the collation alone, while Compare may take the shortcut. The
  // exact value is checked and not just its sign, and swapping the texts must negate it.
  const int want = Compare_by_the_collation_only(sc, a, b);
  ASSERT_EQ(c.Compare(a, b), want) << "[" << a << "] [" << b << "]";
  ASSERT_EQ(c.Compare(b, a), -want) << "[" << b << "] [" << a << "]";
  // Different texts may share a hash, so nothing is asked of the hashes here.
  if (want != 0) return;
  // Equal texts with different hashes would end up apart in anything grouped or looked up by hash.
  ASSERT_EQ(Collation_hash(sc, a), Collation_hash(sc, b)) << "[" << a << "] [" << b << "]";
  // Counts the pairs found equal and checked, so that a caller can prove the hash check ran often
  // enough to mean something.
  ++*equal;
}

TEST(CollationMaps, BasesAndAliasesAreConsistent) {
  std::set<std::string_view> bases;
  for (size_t i = 0; i < G_COLLATION_MAP.size(); i++) {
    const auto& e = G_COLLATION_MAP[i];
    bases.insert(e.key);
    // Strictly ascending also rules out a repeated base, so the set's size checked below equals
    // the number of rows.
    if (i > 0) {
      EXPECT_LT(G_COLLATION_MAP[i - 1].key, e.key) << "lookup needs ascending bases";
    }
    // Fatal on failure, since the next line dereferences the optional.
    ASSERT_TRUE(Collation_base_tag(e.key).has_value()) << e.key;
    EXPECT_EQ(*Collation_base_tag(e.key), e.value);
  }
  EXPECT_EQ(bases.size(), 86u);
  // A base is lower case with an underscore, while its tag has a hyphen and the script or region
  // in its usual case.
  EXPECT_EQ(*Collation_base_tag("bs_cyrl"), "bs-Cyrl");
  EXPECT_EQ(*Collation_base_tag("zh_hant"), "zh-Hant");
  EXPECT_EQ(*Collation_base_tag("fr_ca"), "fr-CA");
  // The lookup takes exact bases only: neither an alias nor an upper-case spelling is resolved
  // here.
  EXPECT_FALSE(Collation_base_tag("english").has_value());
  EXPECT_FALSE(Collation_base_tag("EN").has_value());

  std::map<std::string_view, int> aliases_per_base;
  std::set<std::string_view> aliases;
  for (const auto& e : WINDOWS_TO_COLLATION_MAP) {
    aliases.insert(e.key);
    EXPECT_TRUE(bases.count(e.value)) << e.key << " -> " << e.value;
    EXPECT_FALSE(bases.count(e.key)) << "alias is also a base: " << e.key;
    aliases_per_base[e.value]++;
  }
  // 84 bases with one alias each, plus three each for en and ru, make 84 + 6 = 90.
  EXPECT_EQ(aliases.size(), 90u);
  // As many bases as in the first map, and each was found there above, so no base lacks an alias.
  EXPECT_EQ(aliases_per_base.size(), 86u);
  for (auto [base, n] : aliases_per_base) EXPECT_EQ(n, (base == "en" || base == "ru") ? 3 : 1) << base;
  EXPECT_EQ(*Collation_alias_base("norwegian_bokmål"), "nb");
  // The name has 16 characters, and å takes two bytes in its composed form. A literal saved in
  // decomposed form would be 18 bytes long and would miss the map.
  EXPECT_EQ(std::string_view("norwegian_bokmål").size(), 17u);
}

TEST(NormalizeCollation, EveryBaseAndAliasWithEverySuffix) {
  for (const auto& e : G_COLLATION_MAP) {
    for (auto suffix : SUFFIXES) {
      std::string name = std::string(e.key) + std::string(suffix);
      auto [n, err] = Normalize_collation(name);
      EXPECT_EQ(err, nullptr) << name;
      // A name already in normal form comes back unchanged, so normalising twice does no harm.
      EXPECT_EQ(n, name);
    }
  }
  for (const auto& e : WINDOWS_TO_COLLATION_MAP) {
    auto [n, err] = Normalize_collation(std::string(e.key) + "_ci_as");
    EXPECT_EQ(err, nullptr) << e.key;
    // Only the alias part is replaced and the suffix is kept: english_ci_as becomes en_ci_as.
    EXPECT_EQ(n, std::string(e.value) + "_ci_as");
  }
}

TEST(NormalizeCollation, GoodNames) {
  // Bases and aliases may contain underscores themselves, so a name cannot be split at its first
  // one: fr_ca_cs_as must keep fr_ca as its base.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"EN_CI_AS", "en_ci_as"},
      {"Latin1_General_CI_AS", "en_ci_as"},
      {"latin1_general_100_ci_as", "en_ci_as"},
      {"Cyrillic_General_CS_AS", "ru_cs_as"},
      {"Norwegian_Bokmål_CI_AI", "nb_ci_ai"},
      {"NORWEGIAN_BOKMÅL_CI_AI", "nb_ci_ai"},  // full Unicode lower-casing
      {"fr_ca_cs_as", "fr_ca_cs_as"},
      {"Chinese_Traditional_Cs_As", "zh_hant_cs_as"},
  };
  for (auto [in, want] : cases) {
    auto [n, err] = Normalize_collation(in);
    EXPECT_EQ(err, nullptr) << in;
    EXPECT_EQ(n, want) << in;
  }
}

TEST(NormalizeCollation, BadNamesQuoteTheNameAsReceived) {
  struct Case {
    std::string_view in;
    Message_id_t id;
    std::string_view text;
  };
  // These cases fix which error applies. An unknown locale is reported as such even when the
  // suffix is good (xx_ci_as), and the attribute error needs a known base (en, EN_XX). In
  // English_Ci_As_ci_as, what stands before the last suffix is no known name, so it counts as a
  // bad locale.
  const Case cases[] = {
      {"e", ERROR_BAD_COLLATION_LOCALE, "Bad collation locale [e]."},
      {"", ERROR_BAD_COLLATION_LOCALE, "Bad collation locale []."},
      {"_ci_as", ERROR_BAD_COLLATION_LOCALE, "Bad collation locale [_ci_as]."},
      {"xx_ci_as", ERROR_BAD_COLLATION_LOCALE, "Bad collation locale [xx_ci_as]."},
      {"English_Ci_As_ci_as", ERROR_BAD_COLLATION_LOCALE, "Bad collation locale [English_Ci_As_ci_as]."},
      {"en", ERROR_BAD_COLLATION_LOCALE_ATTRIBUTES,
       "Bad collation locale [en], attributes must be CI_AI, CI_AS, or CS_AS."},
      {"en_ci_xx", ERROR_BAD_COLLATION_LOCALE_ATTRIBUTES,
       "Bad collation locale [en_ci_xx], attributes must be CI_AI, CI_AS, or CS_AS."},
      {"EN_XX", ERROR_BAD_COLLATION_LOCALE_ATTRIBUTES,
       "Bad collation locale [EN_XX], attributes must be CI_AI, CI_AS, or CS_AS."},
      {"en_cs_ai", ERROR_BAD_COLLATION_LOCALE_ATTRIBUTES,
       "Bad collation locale [en_cs_ai], attributes must be CI_AI, CI_AS, or CS_AS."},
  };
  for (const auto& c : cases) {
    auto [n, err] = Normalize_collation(c.in);
    // Fatal on failure because err is dereferenced below.
    ASSERT_NE(err, nullptr) << c.in;
    EXPECT_EQ(n, "");
    EXPECT_EQ(err->Message_id, c.id) << c.in;
    EXPECT_EQ(err->Category_id, ERROR_SQL_SYNTAX);
    EXPECT_EQ(err->Severity_id, ERROR_BATCH_ABORT);
    EXPECT_EQ(err->Error_short(), c.text);
  }
}

TEST(GetCollator, EveryBaseWithEverySuffix) {
  for (const auto& e : G_COLLATION_MAP) {
    for (auto suffix : SUFFIXES) {
      std::string name = std::string(e.key) + std::string(suffix);
      Collator_ref c = Must_collator(name);
      // Must_collator only records its failure, so the null check has to be fatal before c is
      // used.
      ASSERT_NE(c, nullptr);
      // The collator reports the normalised collation name, with its suffix, and not the language
      // tag.
      EXPECT_EQ(c->Name(), name);
      EXPECT_EQ(c->Compare("a", "a"), 0);
    }
  }
}

TEST(GetCollator, AcceptsOnlyNormalisedNames) {
  // Get_collator does no normalising of its own: english_ci_as, which Normalize_collation turns
  // into en_ci_as, is refused here. Names from users must go through Normalize_collation first.
  const std::pair<std::string_view, Message_id_t> cases[] = {
      {"EN_CI_AS", ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE},
      {"english_ci_as", ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE},
      {"en_cias", ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE},
      {"", ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE},
      {"_ci_as", ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE},
      {"en_ci_xx", ERROR_SQLDATA_SYSCOLLATOR_INVALID_SUFFIX},
  };
  for (auto [in, id] : cases) {
    auto [c, err] = Get_collator(in);
    EXPECT_EQ(c, nullptr) << in;
    ASSERT_NE(err, nullptr) << in;
    EXPECT_EQ(err->Message_id, id) << in;
    // Normalize_collation reports its refusals as ERROR_SQL_SYNTAX, so the category tells the two
    // apart even where the text is the same.
    EXPECT_EQ(err->Category_id, ERROR_GENERAL);
    EXPECT_EQ(err->Severity_id, ERROR_BATCH_ABORT);
  }
  auto [c1, e1] = Get_collator("EN_CI_AS");
  EXPECT_EQ(e1->Error_short(), "Bad collation locale [EN_CI_AS].");
  auto [c2, e2] = Get_collator("en_ci_xx");
  EXPECT_EQ(e2->Error_short(), "Bad collation suffix for [en_ci_xx]. It must be _ci_ai, _ci_as, _cs_as.");
}

TEST(GetCollator, StrengthsFollowTheSuffix) {
  Collator_ref ai = Must_collator("en_ci_ai");
  Collator_ref as = Must_collator("en_ci_as");
  Collator_ref cs = Must_collator("en_cs_as");
  // Accent-insensitive: base letters alone count.
  EXPECT_EQ(ai->Compare("Résumé", "resume"), 0);
  EXPECT_EQ(ai->Compare("RESUME", "résumé"), 0);
  // The base letters differ at the end, e before f, and that counts at every strength.
  EXPECT_EQ(ai->Compare("resume", "resumf"), -1);
  // Accent-sensitive, case-insensitive.
  EXPECT_NE(as->Compare("Résumé", "resume"), 0);
  EXPECT_EQ(as->Compare("RESUME", "resume"), 0);
  // Both texts have the same accents in the same places and differ only in case, which _ci_as
  // ignores.
  EXPECT_EQ(as->Compare("Résumé", "rÉsumÉ"), 0);
  // Everything counts.
  EXPECT_NE(cs->Compare("Résumé", "resume"), 0);
  // Case alone is enough to make texts differ under _cs_as.
  EXPECT_NE(cs->Compare("RESUME", "resume"), 0);
  EXPECT_NE(cs->Compare("Résumé", "RESUME"), 0);
  EXPECT_EQ(cs->Compare("resume", "resume"), 0);
  // Three-way, by the collation's order, not the bytes' order.
  EXPECT_EQ(cs->Compare("a", "B"), -1);
  // By bytes B (0x42) would come before a (0x61); the collation puts a first.
  EXPECT_EQ(cs->Compare("B", "a"), 1);
  // In UTF-8 é begins with 0xC3, above f (0x66), yet it sorts as a kind of e and so before f.
  EXPECT_EQ(cs->Compare("é", "f"), -1);
  // The collator itself does not drop trailing blanks (the text routines do).
  EXPECT_NE(cs->Compare("a ", "a"), 0);
}

TEST(GetCollator, TheTagReachesTheCollator) {
  // Swedish sorts 'ä' after 'z', German with 'a'.
  EXPECT_EQ(Must_collator("sv_cs_as")->Compare("ä", "z"), 1);
  EXPECT_EQ(Must_collator("de_cs_as")->Compare("ä", "z"), -1);
  // A base with a script part reads as its tag.
  EXPECT_EQ(Must_collator("bs_cyrl_ci_as")->Compare("б", "Б"), 0);
}

TEST(GetCollator, InvalidUtf8ComparesWithoutFailing) {
  Collator_ref cs = Must_collator("en_cs_as");
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, \xffb would be read as a single escape.
  const std::string bad = "a\xff" "b";
  EXPECT_EQ(cs->Compare(bad, bad), 0);
  // The broken byte counts as content; skipping it would make the two texts equal.
  EXPECT_NE(cs->Compare(bad, "ab"), 0);
}

// The shortcut for texts of Latin-1 characters against the collator itself,
// for every collation: texts of printable ASCII and accented letters
// (where the shortcut decides), with letters that some collations join
// into one (ch, aa, ll, dz, ij, l·l), blanks and punctuation, letters
// beyond Latin-1, combining accents and broken UTF-8 (which send the text
// to the collator).  Equal texts hash alike.  QUARN_TEST_SEED=<n> runs
// another seed.
TEST(GetCollator, Latin1ShortcutGivesTheCollatorsAnswers) {
  const char* env = std::getenv("QUARN_TEST_SEED");
  // The fixed default makes ordinary runs repeatable. A value that is not a number is read by
  // strtoul as seed 0.
  const unsigned seed = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261216u;
  // The trace prints the seed with any failure, so the failing run can be repeated by setting the
  // variable.
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_TEST_SEED)");
  std::mt19937 g(seed);
  // Letters appear both alone and joined, so a sequence such as ch also arises where two pieces
  // meet. The last three pieces are broken UTF-8, and \xcc\x81 is a combining accent that attaches
  // to whatever precedes it.
  const std::vector<std::string> pieces = {"a", "A", "b", "c", "C", "h", "H", "ch", "CH", "aa", "Aa", "ll", "dz", "ij",
                                           "y", "i", "I", "o", "z", "Z", "s", "e", "E", "0", "9", "1", " ", "-", "_",
                                           ".", "'", "&", "@", "~", "é", "É", "ı", "İ", "ß", "ø", "\xcc\x81", "x",
                                           "à", "Ç", "ñ", "Ñ", "ü", "Ü", "æ", "å", "Å", "ð", "þ", "ÿ", "\xc2\xa0",
                                           "¿", "·", "l", "L", "ö", "ä", "õ", "\xc3", "\xc3(", "\xff"};
  // Well-formed UTF-8 of code points below 256.
  auto Latin1 = [](const std::string& p) {
    for (size_t i = 0; i < p.size(); i++) {
      const auto b = static_cast<unsigned char>(p[i]);
      if (b < 0x80) continue;
      // Lead bytes 0xC2 and 0xC3 cover exactly U+0080 to U+00FF. é is C3 A9, which gives 0x03 << 6
      // | 0x29 = 0xE9 and passes; ı starts with 0xC4 and is refused, as is a lead byte with no
      // continuation byte after it.
      if ((b != 0xC2 && b != 0xC3) || i + 1 >= p.size() || (static_cast<unsigned char>(p[i + 1]) & 0xC0) != 0x80)
        return false;
      // Steps over the continuation byte, which the next round would otherwise take for a bad lead
      // byte.
      i++;
    }
    return true;
  };
  auto word = [&](bool latin1_only) {
    std::string w;
    // Lengths run from 0 to 5 pieces, or up to 15 in about a third of the words. Empty texts are
    // thus covered too.
    const int n = static_cast<int>(g() % (g() % 3 == 0 ? 16 : 6));
    for (int i = 0; i < n; i++) {
      const std::string& p = pieces[g() % pieces.size()];
      // A refused piece is not drawn again, so a Latin-1 word may come out shorter than n.
      if (latin1_only && !Latin1(p)) continue;
      w += p;
    }
    return w;
  };
  // A variant of w: one piece's case flipped, or one letter accented.
  auto variant = [&](std::string w) {
    // An empty text has no position to pick, and the remainder by its size would divide by zero.
    if (w.empty()) return w;
    const size_t at = g() % w.size();
    const char c = w[at];
    // Upper and lower case are 32 apart in ASCII ('a' is 97, 'A' is 65). If the position falls
    // inside a multi-byte character, no range matches and the text is returned unchanged.
    if (c >= 'a' && c <= 'z') w[at] = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') w[at] = static_cast<char>(c + 32);
    else if (c == 'e') w.replace(at, 1, "é");
    return w;
  };
  int decided = 0;
  for (const std::string& name : All_collation_names()) {
    SCOPED_TRACE(name);
    Collator_ref c = Must_collator(name);
    for (int i = 0; i < 400; i++) {
      // Three rounds in four use Latin-1 pieces only, to stay where the shortcut can decide; each
      // fourth round may mix in the others.
      const bool latin1 = i % 4 != 0;
      const std::string a = word(latin1);
      // Odd rounds compare a text with a near copy of itself, which yields many equal pairs, and
      // even rounds compare two independent words.
      ASSERT_NO_FATAL_FAILURE(Expect_the_collators_answer(*c, a, i % 2 ? variant(a) : word(latin1), &decided));
    }
  }
  // 258 collations with 400 rounds each make 103200 pairs. Requiring more than 20000 equal ones
  // keeps the hash check from passing merely because equal texts hardly ever turned up.
  EXPECT_GT(decided, 20000);
  // Texts the collation joins or splits in ways ASCII bytes do not show.
  struct Case {
    const char* collation;
    const char* a;
    const char* b;
  };
  // No expected results are listed: the loop below asks the collation itself, so a new case needs
  // only a name and two texts.
  const Case cases[] = {
      {"cs_ci_ai", "ch", "h"},   {"cs_ci_ai", "ch", "i"},    {"cs_cs_as", "Ch", "ch"},  {"da_ci_ai", "aa", "z"},
      {"da_ci_as", "Aa", "AA"},  {"tr_ci_ai", "I", "i"},     {"tr_ci_as", "I", "ı"},    {"lt_ci_ai", "y", "j"},
      {"en_ci_ai", "Résumé", "resume"}, {"en_ci_as", "a-b", "ab"}, {"th_ci_ai", "a b", "ab"}, {"en_cs_as", "ab", "Ab"},
      {"en_ci_ai", "a", "a\xcc\x81"},   {"es_ci_ai", "ll", "lz"},  {"hu_ci_ai", "dz", "dzs"}, {"en_ci_ai", "10", "9"},
      {"ca_ci_ai", "l·l", "ll"},    {"ca_ci_as", "l·la", "lla"},  {"sv_ci_ai", "å", "a"},   {"de_ci_ai", "ä", "a"},
      {"en_ci_ai", "æ", "ae"},      {"en_ci_ai", "ß", "ss"},      {"da_ci_as", "Å", "aa"},  {"fr_ca_ci_as", "côté", "coté"},
      {"en_ci_ai", "Zürich Toys", "ZURICH TOYS"},                 {"is_ci_ai", "ð", "d"},   {"et_ci_ai", "z", "t"},
      // A first difference that a contraction beginning there or before
      // undoes: ä written with a combining diaeresis sorts after z in
      // Swedish, ch after h in Czech, cs after c in Hungarian.
      {"sv_ci_ai", "a\xcc\x88", "b"}, {"sv_ci_as", "xa\xcc\x88", "xz"}, {"cs_ci_ai", "ch", "d"},
      {"cs_ci_as", "ach", "adz"},    {"hu_ci_ai", "cs", "d"},       {"lt_ci_ai", "i\xcc\x87", "j"},
      {"en_ci_ai", "L\xc2\xb7", "M"},
  };
  for (const Case& k : cases) {
    Collator_ref c = Must_collator(k.collation);
    const int want = Compare_by_the_collation_only(Shortcut_of(*c), k.a, k.b);
    EXPECT_EQ(c->Compare(k.a, k.b), want) << k.collation << " " << k.a << " " << k.b;
    // Hashes are compared only for texts the collation calls equal, as in
    // Expect_the_collators_answer.
    if (want == 0) {
      EXPECT_EQ(Collation_hash(Shortcut_of(*c), k.a), Collation_hash(Shortcut_of(*c), k.b))
          << k.collation << " " << k.a << " " << k.b;
    }
  }
  EXPECT_EQ(Collation_hash(Shortcut_of(*Must_collator("en_ci_ai")), "Résumé"), Collation_hash(Shortcut_of(*Must_collator("en_ci_ai")), "RESUME"));
  // A hash that was the same for all texts would pass the equality checks above; this line rules
  // that out.
  EXPECT_NE(Collation_hash(Shortcut_of(*Must_collator("en_ci_ai")), "resume"), Collation_hash(Shortcut_of(*Must_collator("en_ci_ai")), "resumes"));
}

// The shortcut where texts leave it: for every collation, texts that begin
// in Latin-1 and go on in other scripts, with combining accents, with
// characters the collations ignore, or with broken UTF-8, after a common
// part of up to 200 characters (so that the walk leaves the table
// mid-way); their decomposed and unaccented forms.  Then texts made
// independently of a few letters that collations join, split or merge
// (ß and ss, æ and ae, å and aa, ı and i, a and a with a combining accent,
// a soft hyphen, broken bytes): in the collator's own order, neighbours
// compare as it says and equal ones hash alike, wherever each is decided.
// QUARN_TEST_SEED=<n> runs another seed.
TEST(GetCollator, ShortcutAgreesWhereTextsLeaveIt) {
  const char* env = std::getenv("QUARN_TEST_SEED");
  const unsigned seed = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20270101u;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_TEST_SEED)");
  std::mt19937 g(seed);
  // Encodes a single code point, so that the lists below can be written as code points.
  auto utf8 = [](char32_t cp) {
    std::string t;
    Utf8_append(t, cp);
    return t;
  };
  std::vector<std::string> latin1, others;
  // Takes 0x20 to 0x7E and 0xA0 to 0xFF, which is 95 + 96 = 191 characters. The control characters
  // between them are left out; a few of them are in the other list.
  for (char32_t cp = 0x20; cp <= 0xFF; cp++)
    if (cp < 0x7F || cp >= 0xA0) latin1.push_back(utf8(cp));
  for (char32_t cp : {U'\t', U'\x01', U'\x7f', U'\x85', U'\u0300', U'\u0301', U'\u0308', U'\u030a', U'\u0327', U'\u0307',
                      U'\u0131', U'\u0130', U'\u0142', U'\u0140', U'\u0133', U'\u0153', U'\u017f', U'\u01c6', U'\u03c3',
                      U'\u03c2', U'\u0451', U'\u4e2d', U'\uac00', U'\u30fc', U'\u0e40', U'\u0e01', U'\u094d', U'\U0001f600',
                      U'\ufffd', U'\u200b', U'\ufeff', U'\u1e9e', U'\u212b', U'\u0105', U'\u010d', U'\u0161', U'\u0117',
                      U'\u012f', U'\u016b', U'\u011f', U'\u015f', U'\u0151', U'\u0111'})
    others.push_back(utf8(cp));
  // Letter groups that some collations treat as a unit come first, then broken UTF-8 of several
  // kinds: a lone continuation byte, lead bytes with nothing after them, an overlong form (C0 80),
  // a surrogate (ED A0 80), a value above U+10FFFF (F4 90 80 80) and a sequence cut short (E2 82).
  for (const char* p : {"ch", "CH", "aa", "Aa", "ll", "l\xc2\xb7l", "dzs", "cs", "gy", "lj", "nj", "ij", "ng", "th",
                        "ss", "ae", "i\xcc\x87", "a\xcc\x8a", "e\xcc\x81", "\x80", "\xc3", "\xc0\x80", "\xed\xa0\x80",
                        "\xf4\x90\x80\x80", "\xff", "\xe2\x82"})
    others.push_back(p);
  // Built by count because a C string would end at the zero byte and give an empty piece.
  others.push_back(std::string(1, '\0'));
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[g() % v.size()]; };
  // The percentage is the chance that each piece comes from others: 0 gives pure Latin-1 and 30
  // gives about three such pieces in ten. A count of 0 gives an empty text.
  auto text = [&](int n, int other_percent) {
    std::string t;
    for (int i = 0; i < n; i++) t += static_cast<int>(g() % 100) < other_percent ? pick(others) : pick(latin1);
    return t;
  };
  UErrorCode st = U_ZERO_ERROR;
  // The instance belongs to ICU and must not be deleted.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
  ASSERT_TRUE(U_SUCCESS(st));
  // The text decomposed, or without its accents.
  auto decomposed = [&](const std::string& t, bool drop_marks) {
    icu::UnicodeString out, kept;
    UErrorCode e = U_ZERO_ERROR;
    // é becomes e followed by U+0301. Broken bytes have already turned into U+FFFD in fromUTF8, so
    // for such texts the result differs from the input by more than its accents.
    nfd->normalize(icu::UnicodeString::fromUTF8(t), out, e);
    // The loop goes by UTF-16 units. The marks dropped, U+0300 to U+036F, are single units outside
    // the surrogate range, so a character stored as a pair is never cut in half.
    for (int32_t i = 0; i < out.length(); i++)
      if (!drop_marks || out[i] < 0x300 || out[i] > 0x36F) kept.append(out[i]);
    std::string s;
    kept.toUTF8String(s);
    return s;
  };
  const std::vector<std::string> letters = {"a", "A", "á", "Á", "ä", "e", "É", "ß", "ss", "SS", "æ", "ae", "å", "Å",
                                            "aa", "ı", "i", "İ", "I", "a\xcc\x81", "\xc2\xad", "\x01", " ", "-", "ö",
                                            "ø", "ü", "y", "c", "h", "ch", "ł", "l", "ð", "d", "þ", "th", "\xff", "\xc3"};
  int decided = 0;
  for (const std::string& name : All_collation_names()) {
    SCOPED_TRACE(name);
    Collator_ref c = Must_collator(name);
    // A fatal failure inside the lambda leaves only the lambda, so the remaining pairs of this
    // collation are still checked.
    auto check = [&](const std::string& a, const std::string& b) {
      ASSERT_NO_FATAL_FAILURE(Expect_the_collators_answer(*c, a, b, &decided));
    };
    for (int i = 0; i < 40; i++) {
      // The common part has 0 to 199 characters in one round of three and 0 to 7 in the others. It
      // is pure Latin-1, so foreign characters can come only after it.
      const std::string common = text(static_cast<int>(g() % (i % 3 == 0 ? 200 : 8)), 0);
      const std::string a = common + text(static_cast<int>(g() % 6), 30);
      check(a, common + text(static_cast<int>(g() % 6), 30));
      // The composed and decomposed forms of a text take different bytes, so the shortcut may
      // handle one side and have to give up on the other.
      check(a, decomposed(a, false));
      check(a, decomposed(a, true));
      std::string b = a;
      // Inserts a soft hyphen (U+00AD, still Latin-1) or a zero width space (U+200B, beyond it).
      // The position is a byte offset up to and including the end, so it may split a character and
      // produce broken UTF-8; the + 1 also keeps the remainder valid for an empty text.
      b.insert(g() % (b.size() + 1), g() % 2 ? "\xc2\xad" : "\xe2\x80\x8b");
      check(a, b);
    }
    std::vector<std::string> texts(200);
    // Each text is one to three pieces long, short enough that 200 of them hold many that are
    // equal or nearly so.
    for (std::string& t : texts)
      for (int n = 1 + static_cast<int>(g() % 3); n > 0; n--) t += pick(letters);
    // Sorted by the reference comparison and not by Compare, which is what is being tested: an
    // inconsistent answer there would break the ordering std::sort requires.
    std::sort(texts.begin(), texts.end(), [&](const std::string& x, const std::string& y) {
      return Compare_by_the_collation_only(Shortcut_of(*c), x, y) < 0;
    });
    // After the sort equal texts stand side by side, so comparing neighbours reaches the closest
    // pairs without trying all combinations.
    for (size_t i = 1; i < texts.size(); i++) check(texts[i - 1], texts[i]);
  }
  // Each collation makes 40 * 4 + 199 = 359 comparisons, 92622 over all 258 names; more than 25000
  // of them must have found equal texts.
  EXPECT_GT(decided, 25000);
  // One character at every place of texts of 1 to 25 bytes, the rest
  // plain ASCII: where the scan by words of eight bytes, or its last,
  // overlapping word, meets what is not printable ASCII.
  for (const char* name : {"en_ci_ai", "en_cs_as", "da_ci_as", "th_ci_ai"}) {
    SCOPED_TRACE(name);
    Collator_ref c = Must_collator(name);
    // Lengths 1 to 25 with each position in them make 325 placements, tried with ten odd pieces
    // and three counterparts each. A collation thus gets 9750 comparisons.
    for (size_t len = 1; len <= 25; len++)
      for (size_t at = 0; at < len; at++)
        for (std::string_view odd : {"\x01", "\x7f", "\xff", "\xc3", "\xc2\xad", "é", "É", "ß", "\xc3\xa9\xcc\x81", "~"}) {
          // with is copied from plain before either is changed, so the two differ only at position
          // at.
          std::string plain = std::string("Abcdefghij klmnopqrstuvwxyz").substr(0, len), with = plain;
          with.replace(at, 1, odd);
          // An e stands opposite the odd piece, so é and É meet their own base letter there and
          // en_ci_ai finds the texts equal.
          plain[at] = 'e';
          // The three counterparts put the difference at the odd piece, after it (one a more at
          // the end) and at the end of a text that stops just before it. For at = 0 the last one
          // is empty.
          for (const std::string& other : {plain, std::string(with).append("a"), with.substr(0, at)})
            ASSERT_NO_FATAL_FAILURE(Expect_the_collators_answer(*c, with, other, &decided));
        }
  }
}

TEST(CollationListing, ByteExact) {
  EXPECT_EQ(G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY, EXPECTED_LISTING);
  size_t lines = 0;
  for (char c : G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY) lines += c == '\n';
  // 86 collations plus the two heading lines.
  EXPECT_EQ(lines, 88u);
  // Widths count characters: "Norwegian Bokmål" is padded to 25 characters.
  EXPECT_NE(G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY.find("Norwegian Bokmål          nb             norwegian_bokmål\n"),
            std::string::npos);
}

TEST(CollationListing, InitIsIdempotent) {
  // Must be a copy: a reference to the global would compare the listing with itself after
  // Init_collations.
  std::string before = G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY;
  Init_collations();
  EXPECT_EQ(G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY, before);
}

}  // namespace
}  // namespace quarn

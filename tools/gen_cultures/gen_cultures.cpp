// gen_cultures: writes lang/cultures_data.inc, the server's table of cultures.
//
// The table is built here once, from three sources, and checked in; the
// server never reads ICU's locale data for it, so every machine has the same
// table whatever ICU it has.
//   - cultures.tsv: the columns this system fixes for every culture (key,
//     description, date-part order, first day of the week, separators,
//     number symbols and grouping, whether it has AM/PM designators and
//     separate genitive month names).  These always win over ICU.
//   - overrides.tsv: names and patterns fixed by hand for a few cultures;
//     a field given there is taken as it stands.
//   - ICU (Gregorian calendar): day and month names, genitive forms, the
//     AM/PM designators and the date and time patterns of every other
//     field, the patterns converted to the FORMAT engine's syntax.
// Every row is then checked against the rules of the table (see
// lang/README.md); a row that breaks one stops the generator with a message
// instead of being written.
//
// Usage: gen_cultures <directory of cultures.tsv and overrides.tsv> <output>

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using icu::UnicodeString;

[[noreturn]] void Fail(const std::string& text) {
  std::cerr << "gen_cultures: " << text << "\n";
  std::exit(1);
}

std::string Utf8(const UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = line.find(sep, start);
    if (p == std::string::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, p - start));
    start = p + 1;
  }
}

// Lines of a tab-separated file, without comments and empty lines.
std::vector<std::vector<std::string>> Read_tsv(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(Split(line, '\t'));
  }
  return rows;
}

int64_t Parse_int(const std::string& s, const std::string& what) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) Fail("bad number '" + s + "' in " + what);
  return v;
}

// "U+00A0" or one ASCII character.
char32_t Parse_codepoint(const std::string& s, const std::string& what) {
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) return static_cast<unsigned char>(s[0]);
  if (s.size() > 2 && s[0] == 'U' && s[1] == '+') {
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    if (ec == std::errc() && p == s.data() + s.size() && v <= 0x10FFFF) return v;
  }
  Fail("bad character '" + s + "' in " + what);
}

// The canonical case of a tag: language lower case, a four-letter script in
// title case, a two-letter region upper case, a numeric region as digits.
std::string Locale_name(const std::string& key) {
  std::string out;
  auto parts = Split(key, '-');
  for (size_t i = 0; i < parts.size(); i++) {
    std::string p = parts[i];
    for (size_t j = 0; j < p.size(); j++) {
      char c = p[j];
      bool upper = i > 0 && (p.size() == 2 || (p.size() == 4 && j == 0));
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      p[j] = c;
    }
    if (i > 0) out += '-';
    out += p;
  }
  return out;
}

// ---------------------------------------------------------------------------
// ICU patterns to FORMAT patterns.

struct Tok {
  bool field = false;
  char16_t letter = 0;
  int count = 0;
  UnicodeString text;  // a literal's characters, quotes removed
};

void Add_literal(std::vector<Tok>& toks, const UnicodeString& s) {
  if (s.isEmpty()) return;
  if (!toks.empty() && !toks.back().field) {
    toks.back().text += s;
  } else {
    Tok t;
    t.text = s;
    toks.push_back(t);
  }
}

// Splits an ICU pattern into field runs and literal texts.  The literal
// characters are normalised: the various blanks become one ordinary blank,
// direction marks are dropped, and a typographic apostrophe becomes an
// ASCII one, which the FORMAT syntax can escape.
std::vector<Tok> Tokenize(const UnicodeString& p) {
  std::vector<Tok> toks;
  auto norm = [](char16_t c) -> UnicodeString {
    switch (c) {
      case 0x00A0: case 0x2007: case 0x2009: case 0x202F:
        return UnicodeString(u' ');
      case 0x200E: case 0x200F: case 0x061C:
        return UnicodeString();
      case 0x2019:
        return UnicodeString(u'\'');
      default:
        return UnicodeString(c);
    }
  };
  int32_t i = 0;
  const int32_t n = p.length();
  while (i < n) {
    char16_t c = p[i];
    if (c == u'\'') {
      if (i + 1 < n && p[i + 1] == u'\'') {
        Add_literal(toks, UnicodeString(u'\''));
        i += 2;
        continue;
      }
      i++;
      UnicodeString q;
      while (i < n) {
        if (p[i] == u'\'') {
          if (i + 1 < n && p[i + 1] == u'\'') {
            q += u'\'';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        q += norm(p[i]);
        i++;
      }
      Add_literal(toks, q);
      continue;
    }
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      int32_t j = i;
      while (j < n && p[j] == c) j++;
      Tok t;
      t.field = true;
      t.letter = c;
      t.count = j - i;
      toks.push_back(t);
      i = j;
      continue;
    }
    Add_literal(toks, norm(c));
    i++;
  }
  return toks;
}

bool Is_time_field(const Tok& t) {
  return t.field && (t.letter == u'H' || t.letter == u'h' || t.letter == u'k' || t.letter == u'K' ||
                     t.letter == u'm' || t.letter == u's');
}

// Writes a literal text in the FORMAT syntax: blanks, ',', '.' and '-'
// stand as they are, every run of other characters goes between single
// quotes (a quote inside as \'), and a period right after such a run joins
// it, so that an abbreviation such as "г." stays one quoted text.
std::string Emit_literal(const UnicodeString& text, const std::string& where) {
  std::string out;
  bool open = false;
  for (int32_t i = 0; i < text.length();) {
    UChar32 cp = text.char32At(i);
    i += U16_LENGTH(cp);
    bool safe = cp == ' ' || cp == ',' || cp == '.' || cp == '-';
    if (safe && !(cp == '.' && open)) {
      if (open) {
        out += '\'';
        open = false;
      }
      out += static_cast<char>(cp);
      continue;
    }
    if (cp == '\\') Fail("a backslash cannot be written in a quoted pattern text: " + where);
    if (!open) {
      out += '\'';
      open = true;
    }
    if (cp == '\'') {
      out += "\\'";
    } else {
      out += Utf8(UnicodeString(cp));
    }
  }
  if (open) out += '\'';
  return out;
}

std::string Emit_field(const Tok& t, const std::string& where) {
  const int n = t.count;
  switch (t.letter) {
    case u'y': case u'u':
      return n == 2 ? "yy" : "yyyy";
    case u'M': case u'L':
      return n <= 4 ? std::string(n, 'M') : "MMM";
    case u'd':
      if (n <= 2) return std::string(n, 'd');
      break;
    case u'E':
      return n == 4 ? "dddd" : "ddd";
    case u'c': case u'e':
      if (n == 4) return "dddd";
      if (n == 3 || n >= 5) return "ddd";
      break;
    case u'H': case u'k':
      if (n <= 2) return std::string(n, 'H');
      break;
    case u'h': case u'K':
      if (n <= 2) return std::string(n, 'h');
      break;
    case u'm':
      if (n <= 2) return std::string(n, 'm');
      break;
    case u's':
      if (n <= 2) return std::string(n, 's');
      break;
    case u'a': case u'b': case u'B':
      return "tt";
    default:
      break;
  }
  Fail("pattern field " + Utf8(UnicodeString(t.letter)) + " x" + std::to_string(n) +
       " has no FORMAT equivalent: " + where);
}

// Drops what the FORMAT engine cannot write (era, time zone) and, for a
// culture without designators, the AM/PM field, turning a 12-hour clock into
// a 24-hour one; then merges the literals left side by side, makes every run
// of blanks one blank and trims the pattern's ends.
std::vector<Tok> Simplify(std::vector<Tok> toks, bool has_ampm) {
  std::vector<Tok> kept;
  for (Tok& t : toks) {
    if (t.field) {
      char16_t l = t.letter;
      if (l == u'G' || l == u'z' || l == u'Z' || l == u'v' || l == u'V' || l == u'O' || l == u'X' ||
          l == u'x')
        continue;
      if (!has_ampm && (l == u'a' || l == u'b' || l == u'B')) continue;
      if (!has_ampm && (l == u'h' || l == u'K')) t.letter = u'H';
      kept.push_back(t);
    } else {
      Add_literal(kept, t.text);
    }
  }
  for (Tok& t : kept) {
    if (t.field) continue;
    UnicodeString s;
    for (int32_t i = 0; i < t.text.length(); i++) {
      if (t.text[i] == u' ' && !s.isEmpty() && s[s.length() - 1] == u' ') continue;
      s += t.text[i];
    }
    t.text = s;
  }
  if (!kept.empty() && !kept.front().field) {
    UnicodeString& s = kept.front().text;
    while (!s.isEmpty() && s[0] == u' ') s.remove(0, 1);
  }
  if (!kept.empty() && !kept.back().field) {
    UnicodeString& s = kept.back().text;
    while (!s.isEmpty() && s[s.length() - 1] == u' ') s.truncate(s.length() - 1);
  }
  std::vector<Tok> out;
  for (Tok& t : kept)
    if (t.field || !t.text.isEmpty()) out.push_back(t);
  return out;
}

// A long date or a time pattern.  In a time pattern a lone ':' or '.'
// between two time fields is the culture's time separator.
std::string Convert_pattern(const UnicodeString& icu_pattern, bool time, bool has_ampm,
                            const std::string& where) {
  std::vector<Tok> toks = Simplify(Tokenize(icu_pattern), has_ampm);
  std::string out;
  for (size_t i = 0; i < toks.size(); i++) {
    const Tok& t = toks[i];
    if (t.field) {
      out += Emit_field(t, where);
      continue;
    }
    bool between_time_fields = time && i > 0 && i + 1 < toks.size() && Is_time_field(toks[i - 1]) &&
                               Is_time_field(toks[i + 1]);
    if (between_time_fields && (t.text == UnicodeString(u":") || t.text == UnicodeString(u"."))) {
      out += ':';
    } else {
      out += Emit_literal(t.text, where);
    }
  }
  return out;
}

// The short date: ICU's day and month widths, always a four-digit year, the
// fields in the culture's fixed order joined by the date separator, and a
// closing text kept when it holds more than punctuation.
std::string Convert_short_date(const UnicodeString& icu_pattern, const std::string& dmy,
                               const std::string& where) {
  std::vector<Tok> toks = Tokenize(icu_pattern);
  std::string day, month;
  bool year = false;
  UnicodeString trailing;
  for (const Tok& t : toks) {
    if (!t.field) {
      trailing = t.text;
      continue;
    }
    trailing.remove();
    if (t.letter == u'd' && t.count <= 2) {
      day = std::string(t.count, 'd');
    } else if ((t.letter == u'M' || t.letter == u'L') && t.count <= 2) {
      month = std::string(t.count, 'M');
    } else if (t.letter == u'y' || t.letter == u'u') {
      year = true;
    } else if (t.letter != u'G') {
      Fail("unexpected field in a short date: " + where);
    }
  }
  if (day.empty() || month.empty() || !year) Fail("short date without day, month or year: " + where);
  std::string out;
  for (char c : dmy) {
    if (!out.empty()) out += '/';
    out += c == 'D' ? day : c == 'M' ? month : std::string("yyyy");
  }
  bool wordy = false;
  for (int32_t i = 0; i < trailing.length(); i++) {
    char16_t c = trailing[i];
    if (c != u' ' && c != u'.' && c != u',' && c != u'-' && c != u'/') wordy = true;
  }
  if (wordy) {
    UnicodeString t = trailing;
    while (!t.isEmpty() && t[0] != u' ' && !u_isalpha(t[0])) t.remove(0, 1);
    out += Emit_literal(t, where);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Cultures.

constexpr size_t DAYS = 7;
constexpr size_t MONTHS = 12;

struct Culture {
  std::string key, name, description, icu_id, icu_actual;
  std::string dmy;
  int64_t firstday = 0;
  char32_t date_sep = 0, time_sep = 0, decimal_point = 0, group_sep = 0;
  std::vector<int64_t> grouping;
  bool has_ampm = false, gen = false, gen_abbr = false;

  std::array<std::string, DAYS> days, days_abbr;
  std::array<std::string, MONTHS> months, months_abbr, months_gen, months_gen_abbr;
  std::string am, pm;
  std::string full, date_long, date_short, time_long, time_short;
  std::set<std::string> overridden;
};

using Overrides = std::map<std::string, std::map<std::string, std::string>>;

template <size_t N>
std::array<UnicodeString, N> Names(const UnicodeString* list, int32_t count, int32_t first,
                                   const std::string& where) {
  if (count < first + static_cast<int32_t>(N)) Fail("ICU gives too few names: " + where);
  std::array<UnicodeString, N> out;
  for (size_t i = 0; i < N; i++) out[i] = list[first + i];
  return out;
}

template <size_t N>
std::array<std::string, N> To_utf8(const std::array<UnicodeString, N>& a) {
  std::array<std::string, N> out;
  for (size_t i = 0; i < N; i++) out[i] = Utf8(a[i]);
  return out;
}

UnicodeString First_letter(UnicodeString s, bool title) {
  if (s.isEmpty()) return s;
  UChar32 c = s.char32At(0);
  UChar32 m = title ? u_totitle(c) : u_tolower(c);
  s.replace(0, U16_LENGTH(c), UnicodeString(m));
  return s;
}

// The nominative and the genitive forms of one width.  A culture without a
// genitive uses the nominative (ICU's stand-alone names) for both.  A
// culture with one takes ICU's format names as the genitive; where ICU has
// the same text for both, the stand-alone name is written with a capital,
// as a name that stands alone, and the genitive with a small letter, as
// inside a written date.
void Month_forms(const std::array<UnicodeString, MONTHS>& standalone,
                 const std::array<UnicodeString, MONTHS>& format, bool genitive,
                 std::array<std::string, MONTHS>& nominative_out,
                 std::array<std::string, MONTHS>& genitive_out, const std::string& where) {
  if (!genitive) {
    nominative_out = To_utf8(standalone);
    genitive_out = nominative_out;
    return;
  }
  std::array<UnicodeString, MONTHS> nom = standalone, gen = format;
  if (nom == gen) {
    for (size_t i = 0; i < MONTHS; i++) {
      nom[i] = First_letter(nom[i], true);
      gen[i] = First_letter(gen[i], false);
    }
  }
  if (nom == gen) Fail("no separate genitive month names: " + where);
  nominative_out = To_utf8(nom);
  genitive_out = To_utf8(gen);
}

UnicodeString Icu_pattern(icu::DateFormat* f) {
  auto* s = dynamic_cast<icu::SimpleDateFormat*>(f);
  if (s == nullptr) Fail("ICU gave no pattern formatter");
  UnicodeString p;
  s->toPattern(p);
  return p;
}

void Fill_from_icu(Culture& c) {
  const std::string where = c.key + " (ICU " + c.icu_id + ")";
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::createFromName((c.icu_id + "@calendar=gregorian").c_str());
  icu::DateFormatSymbols sym(loc, st);
  if (U_FAILURE(st)) Fail("no date symbols for " + where);
  c.icu_actual = sym.getLocale(ULOC_ACTUAL_LOCALE, st).getName();
  if (U_FAILURE(st) || c.icu_actual.empty() || c.icu_actual == "root")
    Fail("ICU has no data for " + where);

  using DFS = icu::DateFormatSymbols;
  int32_t n = 0;
  // Day names as they stand alone (DATENAME); the same texts serve inside
  // a date, as the month names of a culture without a genitive do.
  const UnicodeString* l = sym.getWeekdays(n, DFS::STANDALONE, DFS::WIDE);
  c.days = To_utf8(Names<DAYS>(l, n, 1, where));
  l = sym.getWeekdays(n, DFS::STANDALONE, DFS::ABBREVIATED);
  c.days_abbr = To_utf8(Names<DAYS>(l, n, 1, where));

  auto months = [&](DFS::DtContextType ctx, DFS::DtWidthType w) {
    const UnicodeString* m = sym.getMonths(n, ctx, w);
    return Names<MONTHS>(m, n, 0, where);
  };
  Month_forms(months(DFS::STANDALONE, DFS::WIDE), months(DFS::FORMAT, DFS::WIDE), c.gen, c.months,
              c.months_gen, where);
  Month_forms(months(DFS::STANDALONE, DFS::ABBREVIATED), months(DFS::FORMAT, DFS::ABBREVIATED),
              c.gen_abbr, c.months_abbr, c.months_gen_abbr, where + " abbreviated");

  if (c.has_ampm) {
    l = sym.getAmPmStrings(n);
    if (n < 2) Fail("no AM/PM designators: " + where);
    c.am = Utf8(l[0]);
    c.pm = Utf8(l[1]);
  }

  std::unique_ptr<icu::DateFormat> date_short(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, loc));
  std::unique_ptr<icu::DateFormat> date_full(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, loc));
  std::unique_ptr<icu::DateFormat> time_medium(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, loc));
  std::unique_ptr<icu::DateFormat> time_short(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, loc));
  if (!date_short || !date_full || !time_medium || !time_short) Fail("no date formats for " + where);
  c.date_short = Convert_short_date(Icu_pattern(date_short.get()), c.dmy, where + " short date");
  c.date_long = Convert_pattern(Icu_pattern(date_full.get()), false, c.has_ampm, where + " long date");
  c.time_long = Convert_pattern(Icu_pattern(time_medium.get()), true, c.has_ampm, where + " long time");
  c.time_short = Convert_pattern(Icu_pattern(time_short.get()), true, c.has_ampm, where + " short time");
}

template <size_t N>
void Set_list(std::array<std::string, N>& field, const std::string& value, const std::string& where) {
  auto parts = Split(value, '|');
  if (parts.size() != N) Fail("wrong number of names in " + where);
  for (size_t i = 0; i < N; i++) field[i] = parts[i];
}

void Apply_overrides(Culture& c, const std::map<std::string, std::string>& fields) {
  for (const auto& [f, v] : fields) {
    const std::string where = c.key + " " + f;
    if (f == "daynames") Set_list(c.days, v, where);
    else if (f == "daynames_abbr") Set_list(c.days_abbr, v, where);
    else if (f == "monthnames") Set_list(c.months, v, where);
    else if (f == "monthnames_abbr") Set_list(c.months_abbr, v, where);
    else if (f == "monthnames_genitive") Set_list(c.months_gen, v, where);
    else if (f == "monthnames_genitive_abbr") Set_list(c.months_gen_abbr, v, where);
    else if (f == "am_symbol") c.am = v;
    else if (f == "pm_symbol") c.pm = v;
    else if (f == "datetime_pattern_full") c.full = v;
    else if (f == "date_pattern_long") c.date_long = v;
    else if (f == "date_pattern_short") c.date_short = v;
    else if (f == "time_pattern_long") c.time_long = v;
    else if (f == "time_pattern_short") c.time_short = v;
    else Fail("unknown field in overrides: " + where);
    c.overridden.insert(f);
  }
}

// The unquoted characters of a pattern, in order, with quoted text and
// escaped characters left out.
std::string Unquoted(const std::string& p) {
  std::string out;
  char quote = 0;
  bool escape = false;
  for (char ch : p) {
    if (quote) {
      if (ch == quote && !escape) quote = 0;
      else escape = ch == '\\';
      continue;
    }
    if (escape) {
      escape = false;
      continue;
    }
    if (ch == '\'' || ch == '"') quote = ch;
    else if (ch == '\\') escape = true;
    else out += ch;
  }
  return out;
}

void Check(const Culture& c) {
  auto fail = [&](const std::string& what) { Fail(c.key + ": " + what); };
  if (c.name != Locale_name(c.key)) fail("name not in canonical case");
  std::string lower;
  for (char ch : c.name) lower += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  if (lower != c.key) fail("key is not the lower-cased name");
  auto nonempty = [&](const auto& list, const char* what) {
    for (const auto& s : list)
      if (s.empty()) fail(std::string("empty name in ") + what);
  };
  nonempty(c.days, "daynames");
  nonempty(c.days_abbr, "daynames_abbr");
  nonempty(c.months, "monthnames");
  nonempty(c.months_abbr, "monthnames_abbr");
  nonempty(c.months_gen, "monthnames_genitive");
  nonempty(c.months_gen_abbr, "monthnames_genitive_abbr");
  for (const std::string* p : {&c.full, &c.date_long, &c.date_short, &c.time_long, &c.time_short, &c.description})
    if (p->empty()) fail("empty pattern or description");
  if (c.am.empty() != c.pm.empty()) fail("only one of AM and PM is set");
  if (c.am.empty() == c.has_ampm) fail("AM/PM designators disagree with the ampm column");
  if ((c.months != c.months_gen) != c.gen) fail("genitive month names disagree with the gen column");
  if ((c.months_abbr != c.months_gen_abbr) != c.gen_abbr)
    fail("genitive abbreviated names disagree with the gen_abbr column");
  if (c.full != c.date_long + " " + c.time_long) fail("full pattern is not long date, blank, long time");
  if (c.decimal_point == c.group_sep) fail("decimal point equals group separator");
  std::string order;
  for (char ch : Unquoted(c.date_short)) {
    char f = ch == 'd' ? 'D' : ch == 'M' ? 'M' : ch == 'y' ? 'Y' : 0;
    if (f && order.find(f) == std::string::npos) order += f;
  }
  if (order != c.dmy) fail("short date order " + order + " is not " + c.dmy);
  for (const std::string* p : {&c.full, &c.date_long, &c.date_short, &c.time_long, &c.time_short}) {
    for (char ch : Unquoted(*p)) {
      if (std::string("dMyHhmst ,.-/:").find(ch) == std::string::npos)
        fail("pattern '" + *p + "' has the unquoted character '" + std::string(1, ch) + "'");
    }
  }
  for (const std::string* p : {&c.time_long, &c.time_short})
    if (Unquoted(*p).find('t') != std::string::npos && c.am.empty())
      fail("time pattern uses t without designators");
}

std::string Cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

template <size_t N>
std::string Cpp_list(const std::array<std::string, N>& a) {
  std::string out = "{";
  for (size_t i = 0; i < N; i++) {
    if (i) out += ", ";
    out += Cpp_string(a[i]);
  }
  return out + "}";
}

std::string Cpp_char(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(c));
  return buf;
}

void Write(const std::vector<Culture>& cultures, const std::string& path) {
  std::ostringstream o;
  o << "// The culture table, written by tools/gen_cultures from cultures.tsv,\n"
       "// overrides.tsv and the locale data of ICU " U_ICU_VERSION
       ".  Do not edit: change the\n"
       "// generator's input and run it again (see lang/README.md).\n"
       "// Fields in the order of lang::detail::Culture_row.\n";
  for (const Culture& c : cultures) {
    o << "{  // " << c.key;
    if (c.overridden.size() >= 13) {
      o << ": fixed in overrides.tsv";
    } else {
      o << ": ICU " << c.icu_actual;
      if (!c.overridden.empty()) o << ", partly fixed in overrides.tsv";
    }
    o << "\n";
    o << "  " << Cpp_string(c.key) << ", " << Cpp_string(c.name) << ", " << Cpp_string(c.description) << ",\n";
    o << "  " << Cpp_list(c.days) << ",\n";
    o << "  " << Cpp_list(c.days_abbr) << ",\n";
    o << "  " << Cpp_list(c.months) << ",\n";
    o << "  " << Cpp_list(c.months_abbr) << ",\n";
    o << "  " << Cpp_list(c.months_gen) << ",\n";
    o << "  " << Cpp_list(c.months_gen_abbr) << ",\n";
    o << "  " << Cpp_string(c.am) << ", " << Cpp_string(c.pm) << ", " << c.firstday << ", "
      << Cpp_char(c.date_sep) << ", " << Cpp_char(c.time_sep) << ",\n";
    o << "  " << Cpp_string(c.full) << ",\n";
    o << "  " << Cpp_string(c.date_long) << ", " << Cpp_string(c.date_short) << ",\n";
    o << "  " << Cpp_string(c.time_long) << ", " << Cpp_string(c.time_short) << ",\n";
    o << "  " << Cpp_string(c.dmy) << ", " << Cpp_char(c.decimal_point) << ", " << Cpp_char(c.group_sep)
      << ", {";
    for (size_t i = 0; i < c.grouping.size(); i++) o << (i ? ", " : "") << c.grouping[i];
    o << "}, " << c.grouping.size() << "},\n";
  }
  std::ofstream out(path, std::ios::binary);
  out << o.str();
  out.close();
  if (!out) Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_cultures <directory of cultures.tsv and overrides.tsv> <output file>\n";
    return 2;
  }
  const std::string dir = argv[1];

  Overrides overrides;
  for (const auto& r : Read_tsv(dir + "/overrides.tsv")) {
    if (r.size() != 3) Fail("overrides.tsv: a line needs key, field and value");
    if (!overrides[r[0]].emplace(r[1], r[2]).second) Fail("overrides.tsv: " + r[0] + " " + r[1] + " twice");
  }

  auto rows = Read_tsv(dir + "/cultures.tsv");
  if (rows.empty() || rows[0][0] != "key") Fail("cultures.tsv: header line missing");
  std::vector<Culture> cultures;
  std::set<std::string> keys, descriptions;
  for (size_t i = 1; i < rows.size(); i++) {
    const auto& r = rows[i];
    if (r.size() != 13) Fail("cultures.tsv: line " + std::to_string(i) + " needs 13 columns");
    Culture c;
    c.key = r[0];
    const std::string where = "cultures.tsv " + c.key;
    c.name = Locale_name(c.key);
    c.description = r[1];
    c.icu_id = r[2];
    c.dmy = r[3];
    if (c.dmy != "DMY" && c.dmy != "MDY" && c.dmy != "YMD") Fail(where + ": bad dmy");
    c.firstday = Parse_int(r[4], where);
    if (c.firstday < 0 || c.firstday > 6) Fail(where + ": bad first day");
    c.date_sep = Parse_codepoint(r[5], where);
    c.time_sep = Parse_codepoint(r[6], where);
    c.decimal_point = Parse_codepoint(r[7], where);
    c.group_sep = Parse_codepoint(r[8], where);
    for (const auto& g : Split(r[9], ',')) c.grouping.push_back(Parse_int(g, where));
    if (c.grouping.empty() || c.grouping.size() > 2) Fail(where + ": grouping needs one or two sizes");
    c.has_ampm = r[10] == "1";
    c.gen = r[11] == "1";
    c.gen_abbr = r[12] == "1";
    if (!keys.insert(c.key).second) Fail(where + ": key twice");
    if (!descriptions.insert(c.description).second) Fail(where + ": description twice");
    if (!cultures.empty() && cultures.back().key >= c.key) Fail(where + ": keys out of order");

    auto ov = overrides.find(c.key);
    const bool all_fixed = ov != overrides.end() && ov->second.size() == 13;
    if (!all_fixed) Fill_from_icu(c);
    if (ov != overrides.end()) {
      Apply_overrides(c, ov->second);
      overrides.erase(ov);
    }
    if (!c.overridden.count("datetime_pattern_full")) c.full = c.date_long + " " + c.time_long;
    Check(c);
    cultures.push_back(std::move(c));
  }
  if (!overrides.empty()) Fail("overrides.tsv names the unknown culture " + overrides.begin()->first);
  Write(cultures, argv[2]);
  std::cerr << "gen_cultures: wrote " << cultures.size() << " cultures to " << argv[2] << "\n";
  return 0;
}

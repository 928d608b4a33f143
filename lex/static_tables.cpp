// The keyword and operator table: built once at start-up, read-only after.
#include "lex/static_tables.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "mstr/mstr.h"
#include "quarn/datatype.h"
#include "quarn/init.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace lex {

#define LEX_DEFINE_CONSTANT(name, kind, subtype, word) Lexeme LEXEME_##name;
LEX_TABLE_ROWS(LEX_DEFINE_CONSTANT)
#undef LEX_DEFINE_CONSTANT

const Lexeme LEXEME_INVALID;

namespace {

quarn::Name_map<Lexeme> G_KEYWORDS_OPERATORS;

// The lexer looks every word it scans up, so the map has a faster twin for
// lookups: open addressing over the same entries, FNV-1a hash, and words
// longer than the longest key refused without hashing.
constexpr size_t FAST_SLOTS = 1024;  // a power of two, well above 185
const Lexeme* g_fast[FAST_SLOTS];
size_t g_longest_key = 0;

inline uint32_t Fnv1a(std::string_view w) {
  uint32_t h = KEYWORD_HASH_SEED;
  for (char c : w) h = Keyword_hash_step(h, static_cast<unsigned char>(c));
  return h;
}

void Build_fast_lookup() {
  for (auto& slot : g_fast) slot = nullptr;
  g_longest_key = 0;
  for (const auto& [word, lexeme] : G_KEYWORDS_OPERATORS) {
    size_t i = Fnv1a(word) & (FAST_SLOTS - 1);
    while (g_fast[i] != nullptr) i = (i + 1) & (FAST_SLOTS - 1);
    g_fast[i] = &lexeme;
    g_longest_key = std::max(g_longest_key, word.size());
  }
}

struct Row {
  Lexeme* constant;
  Lex_type_t kind;
  Lex_subtype_t subtype;
  std::string_view word;
};

const Row ROWS[] = {
#define LEX_ROW(name, kind, subtype, word) {&LEXEME_##name, kind, subtype, word},
    LEX_TABLE_ROWS(LEX_ROW)
#undef LEX_ROW
};

// The word with every character passed through the simple lower-case
// mapping, one character to one character.
std::string Lower_each(std::string_view word) {
  std::string out;
  size_t i = 0;
  while (i < word.size()) {
    quarn::Utf8_char c = quarn::Utf8_decode(word.substr(i));
    quarn::Utf8_append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.cp))));
    i += c.len;
  }
  return out;
}

// The sizes and numbering the rest of the server relies on: 247 rows plus
// LEXEME_INVALID, 185 map entries, and subtypes that run 2, 3, ... 238
// without a gap over every row but the internal variables.
void Check_table() {
  if (std::size(ROWS) + 1 != LEX_TABLE_CONSTANTS) {
    quarn::Panic(quarn::Sprintf("lex.init(): %d lexeme constants, want %d", std::size(ROWS) + 1,
                                LEX_TABLE_CONSTANTS));
  }
  if (G_KEYWORDS_OPERATORS.size() != LEX_KEYWORD_MAP_SIZE) {
    quarn::Panic(quarn::Sprintf("lex.init(): keyword map holds %d entries, want %d",
                                G_KEYWORDS_OPERATORS.size(), LEX_KEYWORD_MAP_SIZE));
  }
  Lex_subtype_t next = 2;
  for (const Row& r : ROWS) {
    if (r.kind == LEX_VARIABLE) {
      if (r.subtype != LEX_SUB_VARIABLE || r.word.substr(0, 2) != "_@") {
        quarn::Panic(quarn::Sprintf("lex.init(): internal variable \"%s\" malformed", r.word));
      }
      continue;
    }
    if (r.subtype != next) {
      quarn::Panic(quarn::Sprintf("lex.init(): lexeme \"%s\" has subtype %d, want %d", r.word,
                                  r.subtype, next));
    }
    next++;
  }
  if (next != LEX_SUB_HEXASTRING) {
    quarn::Panic(quarn::Sprintf("lex.init(): table subtypes end at %d", next - 1));
  }
}

}  // namespace

bool init_contains_only_lowercase_a_z_letters(std::string_view word) {
  for (char c : word) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

Lexeme init_create_Lexeme(Lex_type_t kind, Lex_subtype_t subtype, std::string_view word) {
  if (Lower_each(word) != word) {
    quarn::Panic(quarn::Sprintf("lex.init(): lexeme \"%s\" is not in lowercase", word));
  }
  Lexeme l{kind, subtype, std::string(word)};
  if (kind == LEX_KEYWORD || (kind == LEX_OPERATOR && init_contains_only_lowercase_a_z_letters(word))) {
    G_KEYWORDS_OPERATORS.insert_or_assign(std::string(word), l);
  }
  return l;
}

const Lexeme* Find_keyword_or_operator(std::string_view w) {
  if (w.size() > g_longest_key) return nullptr;
  return Find_keyword_or_operator_hashed(w, Fnv1a(w));
}

const Lexeme* Find_keyword_or_operator_hashed(std::string_view w, uint32_t hash) {
  if (w.size() > g_longest_key) return nullptr;
  for (size_t i = hash & (FAST_SLOTS - 1);; i = (i + 1) & (FAST_SLOTS - 1)) {
    const Lexeme* l = g_fast[i];
    if (l == nullptr) return nullptr;
    if (l->Lex_word == w) return l;
  }
}

size_t Keyword_map_size() { return G_KEYWORDS_OPERATORS.size(); }

void Init_lex() {
  static std::once_flag once;
  std::call_once(once, [] {
    quarn::Init_quarn();
    mstr::Init_mstr();
    G_KEYWORDS_OPERATORS.clear();
    G_KEYWORDS_OPERATORS.reserve(LEX_TABLE_CONSTANTS);
    for (const Row& r : ROWS) *r.constant = init_create_Lexeme(r.kind, r.subtype, r.word);
    Check_table();
    Build_fast_lookup();
  });
}

}  // namespace lex

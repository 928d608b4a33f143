// Helpers of the lexer tests: scan a whole batch and render its lexemes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lex/lexer.h"
#include "quarn/error.h"

namespace lex_test {

struct Scan_result {
  std::vector<lex::Lexeme> lexemes;      // without the end-of-batch lexeme
  std::vector<lex::Lexeme> originals;    // Current_lexeme_original of each
  std::vector<lex::Coord_t> coords;      // Info_line of each
  lex::Coord_t end_coord;                // of the end of batch (or of the failure)
  quarn::Err err;
};

// Attaches text and eats lexemes until the end of the batch or an error.
inline Scan_result Scan(std::string_view text, bool quoted_identifier = false) {
  Scan_result res;
  lex::Lexer lx;
  lx.Set_option_quoted_identifier(quoted_identifier);
  res.err = lx.Attach_batch(std::string(text));
  if (res.err) {
    res.end_coord = lx.Info_line;
    return res;
  }
  for (;;) {
    res.err = lx.Eat_next_lexeme();
    if (res.err) {
      res.end_coord = lx.Info_line;
      return res;
    }
    if (lx.Current_lexeme.Lex_type == lex::LEX_END_OF_BATCH) {
      res.end_coord = lx.Info_line;
      return res;
    }
    res.lexemes.push_back(lx.Current_lexeme);
    res.originals.push_back(lx.Current_lexeme_original);
    res.coords.push_back(lx.Info_line);
  }
}

// "kw137:select", "op196:=", "pu210:(", "num241:12", "id:foo", "str:it's",
// "hex:0x01", "var:@x", "at:@@version": the kind, the subtype where the
// kind has several, and the word.
inline std::string Render(const lex::Lexeme& l) {
  switch (l.Lex_type) {
    case lex::LEX_KEYWORD: return "kw" + std::to_string(l.Lex_subtype) + ":" + l.Lex_word;
    case lex::LEX_OPERATOR: return "op" + std::to_string(l.Lex_subtype) + ":" + l.Lex_word;
    case lex::LEX_LITERAL_NUMBER: return "num" + std::to_string(l.Lex_subtype) + ":" + l.Lex_word;
    case lex::LEX_LITERAL_HEXASTRING: return "hex:" + l.Lex_word;
    case lex::LEX_LITERAL_STRING: return "str:" + l.Lex_word;
    case lex::LEX_VARIABLE: return "var:" + l.Lex_word;
    case lex::LEX_ATFUNC: return "at:" + l.Lex_word;
    case lex::LEX_IDENTPART: return "id:" + l.Lex_word;
    case lex::LEX_DISPLAYWORD: return "dw:" + l.Lex_word;
    default: return "pu" + std::to_string(l.Lex_subtype) + ":" + l.Lex_word;
  }
}

inline std::string Render(const std::vector<lex::Lexeme>& ls) {
  std::string out;
  for (const auto& l : ls) {
    if (!out.empty()) out += ' ';
    out += Render(l);
  }
  return out;
}

}  // namespace lex_test

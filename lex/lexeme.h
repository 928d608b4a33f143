// The lexeme: the unit the lexer hands to the parsers.
//
// A lexeme is a small value (kind, subtype, word), always copied, never
// shared.  The kind is one bit of Lex_type_t, so a set of kinds tests with
// one mask; the subtype numbers one identity over all lexemes (the keyword
// and operator table holds 2..238, the scanned literals and names 239..247).
// The word is lower case for keywords, operators, identifiers, variables
// and @@names, and the literal's text for numbers, hexadecimal strings and
// strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/error.h"

namespace lex {

// A byte offset or byte length inside a batch text.
using Txtdim_t = int64_t;

enum Lex_type_t : uint32_t {
  LEX_INVALID = 0,
  LEX_KEYWORD = 2,
  LEX_OPERATOR = 4,
  LEX_LPAREN = 8,
  LEX_RPAREN = 16,
  LEX_LCURLY = 32,
  LEX_RCURLY = 64,
  LEX_COMMA = 128,
  LEX_DOT = 256,
  LEX_SEMICOLON = 512,
  LEX_COLON = 1024,
  LEX_QUESTIONMARK = 2048,
  LEX_EXCLAMATIONMARK = 4096,
  LEX_START_OF_BATCH = 8192,
  LEX_END_OF_BATCH = 16384,
  LEX_DISPLAYWORD = 32768,
  LEX_LITERAL_NUMBER = 65536,
  LEX_LITERAL_HEXASTRING = 131072,
  LEX_LITERAL_STRING = 262144,
  LEX_VARIABLE = 524288,
  LEX_ATFUNC = 1048576,
  LEX_IDENTPART = 2097152,
};

// The literal kinds together: their words are never lower-cased.
inline constexpr uint32_t LEX_LITERAL_MASK = 0x70000;

using Lex_subtype_t = uint32_t;

// Subtypes of the scanned literals and names (the table's own are 2..238).
inline constexpr Lex_subtype_t LEX_SUB_HEXASTRING = 239;
inline constexpr Lex_subtype_t LEX_SUB_STRING = 240;
inline constexpr Lex_subtype_t LEX_SUB_INTEGRAL = 241;
inline constexpr Lex_subtype_t LEX_SUB_MONEY = 242;
inline constexpr Lex_subtype_t LEX_SUB_NUMERIC = 243;
inline constexpr Lex_subtype_t LEX_SUB_FLOAT = 244;
inline constexpr Lex_subtype_t LEX_SUB_VARIABLE = 245;
inline constexpr Lex_subtype_t LEX_SUB_ATFUNC = 246;
inline constexpr Lex_subtype_t LEX_SUB_IDENTPART = 247;

// A non-reserved word the parser expects at some place (lower case).
using Auxword_t = std::string_view;

struct Lexeme {
  Lex_type_t Lex_type = LEX_INVALID;
  Lex_subtype_t Lex_subtype = 0;
  std::string Lex_word;

  bool operator==(const Lexeme&) const = default;

  // The kind's name ("LEX_KEYWORD"; numbers with their subtype,
  // "LEX_LITERAL_NUMBER/_FLOAT"), for debug output.  A value that is no
  // kind, or a number with another subtype, is a fatal internal error.
  std::string Type_string() const;
  // The word of a number lexeme as a value 0..65535 (an optional sign, then
  // decimal digits); anything else is 0 with message 1379.
  std::pair<uint16_t, quarn::Err> To_uint16() const;
  // The identifier "max" (in any case, delimited or not).
  bool Is_identpart_max() const { return Lex_type == LEX_IDENTPART && Lex_word == "max"; }
  // An identifier whose word is exactly w (w is lower case).
  bool Is_auxword(Auxword_t w) const { return Lex_type == LEX_IDENTPART && Lex_word == w; }
  // The lexeme as it would be written back: strings between apostrophes
  // (inner apostrophes not doubled), everything else its word.
  std::string String() const;
};

// String of a lexeme that may be missing: "" for none.
inline std::string String(const Lexeme* l) { return l == nullptr ? std::string() : l->String(); }

// (kind, subtype, word), the word lower-cased by the simple per-code-point
// mapping unless the kind is a literal kind.  Keyword lexemes come only from
// the keyword table: kind LEX_KEYWORD is a fatal internal error.
Lexeme Create_lexeme(Lex_type_t kind, Lex_subtype_t subtype, std::string_view word);
// An identifier's written form: the word unchanged; kind must be
// LEX_IDENTPART.
Lexeme Create_lexeme_original(Lex_type_t kind, Lex_subtype_t subtype, std::string_view word);

// Appends word lower-cased code point by code point (u_tolower); bytes that
// are not valid UTF-8 are copied unchanged.
void Append_lower(std::string& out, std::string_view word);

}  // namespace lex

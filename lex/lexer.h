// The lexer: turns one batch text into lexemes, one at a time, on demand of
// the parser.
//
// Invariants (between two calls of Eat_next_lexeme):
//  1. The scanner stands on the first character after the current lexeme
//     and after the blanks and comments that follow it: Rune0 is the first
//     character of the next lexeme (0 at the end of the text), Rune1 and
//     Rune2 the two after it.  Every character is decoded exactly once, by
//     the system's own decoder (an invalid byte is U+FFFD of width 1).
//  2. Past the end of the text a window character is 0 and its offset is
//     batch_length; EOS is the only end marker (a NUL inside the text is an
//     ordinary, invalid character).
//  3. line_no and line_offset describe the line of Rune0.  Lines are counted
//     by LF alone (CR LF once, a lone CR never); positions are 1-based byte
//     offsets in the line of the NFC text.
//  4. The text is shared and never written, so copying a Lexer (or a Parser
//     holding one) snapshots the scan completely.
//  5. No scanner recurses, and every length limit (names 128 bytes, numbers
//     128, hexadecimal texts 18000, string values 32000) is checked before
//     the lexeme's text is copied.
//
// States, as the parser sees them:
//
//   (zero) --Attach_batch--> attached --Eat_next_lexeme--> scanning
//                           (START_OF_BATCH, {0,0})        |   ^ (next lexeme)
//                                                          |---'
//                                          end of text     v
//                                                        at end (END_OF_BATCH;
//                                                        asking again is fatal)
//   any Eat_next_lexeme error --> failed: the batch is abandoned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "lex/lexeme.h"
#include "quarn/error.h"

namespace lex {

// A place in a batch: line from 1, byte position in the line from 1; {0, 0}
// before the first lexeme.
struct Coord_t {
  uint32_t No = 0;
  Txtdim_t Pos = 0;
  bool operator==(const Coord_t&) const = default;
};

// Length limits, in bytes of the NFC text (of the value for strings).
inline constexpr Txtdim_t LEX_MAX_NAME_BYTES = 128;
inline constexpr Txtdim_t LEX_MAX_NUMBER_BYTES = 128;
inline constexpr Txtdim_t LEX_MAX_HEXASTRING_BYTES = 18000;
inline constexpr Txtdim_t LEX_MAX_STRING_BYTES = 32000;

// A snapshot of the scanning state (the fields of Lexer from
// Current_line_old to rune3_offset).
struct Lexer_bak {
  Coord_t Current_line_old;
  Coord_t Current_line;
  Lexeme Current_lexeme;
  Lexeme Current_lexeme_original;
  Coord_t Info_line;
  uint32_t line_no = 0;
  Txtdim_t line_offset = 0;
  bool EOS = false;
  Txtdim_t rune0_offset = 0;
  int32_t Rune0 = 0;
  Txtdim_t rune1_offset = 0;
  int32_t Rune1 = 0;
  Txtdim_t rune2_offset = 0;
  int32_t Rune2 = 0;
  Txtdim_t rune3_offset = 0;
};

class Lexer {
 public:
  // Set: a text in double quotes is a delimited identifier; clear: it is a
  // string literal.
  bool option_quoted_identifier = false;

  Coord_t Current_line_old;   // start of the previous lexeme
  Coord_t Current_line;       // start of the current lexeme
  Lexeme Current_lexeme;
  // For an identifier the same lexeme with its word as written; the empty
  // lexeme for every other kind.
  Lexeme Current_lexeme_original;
  // The coordinate the parser gives to new nodes and to errors.
  Coord_t Info_line;

  // The character under the scanner and the two after it.
  int32_t Rune0 = 0;
  int32_t Rune1 = 0;
  int32_t Rune2 = 0;

  // Takes the batch (normalised to NFC when it is not already; an NFC text
  // is used without a copy), resets the coordinates and lexemes, primes the
  // window and skips leading blanks and comments.  The error is an
  // unclosed comment (1121).  Called once, on a fresh lexer.
  quarn::Err Attach_batch(std::shared_ptr<const std::string> text);
  quarn::Err Attach_batch(std::string text) {
    return Attach_batch(std::make_shared<const std::string>(std::move(text)));
  }

  // Scans the next lexeme into Current_lexeme (and Current_lexeme_original).
  // On failure both keep the previous lexeme and the error (category 12,
  // severity 100, no coordinate) is the result; Info_line then points at
  // the start of the lexeme that failed.
  quarn::Err Eat_next_lexeme();

  void Set_option_quoted_identifier(bool on) { option_quoted_identifier = on; }
  void Info_line_put_old() { Info_line = Current_line_old; }
  void Info_line_update() { Info_line = Current_line; }
  void Memorize_to(Lexer_bak& bak) const;
  void Restore_from(const Lexer_bak& bak);
  // Writes "Info_line: <line>:<pos>\n" to standard output (debug aid).
  void Print_Info_line() const;

  // The NFC text being scanned and its length.
  std::string_view Batch_text() const { return text_; }
  Txtdim_t Batch_length() const { return batch_length; }
  bool At_EOS() const { return EOS; }

 private:
  std::shared_ptr<const std::string> batch_text;
  std::string_view text_;
  Txtdim_t batch_length = 0;
  uint32_t line_no = 0;
  Txtdim_t line_offset = 0;
  bool EOS = false;
  Txtdim_t rune0_offset = 0;
  Txtdim_t rune1_offset = 0;
  Txtdim_t rune2_offset = 0;
  Txtdim_t rune3_offset = 0;

  // A buffer for words that are not slices of the text (lower-cased names,
  // number and hexadecimal texts, assembled strings).  Its content lives
  // only during one scan, so copies of the lexer start with an empty one.
  struct Scratch {
    std::string buf;
    char name[LEX_MAX_NAME_BYTES];  // a lower-cased ASCII name
    Scratch() = default;
    Scratch(const Scratch&) {}
    Scratch& operator=(const Scratch&) { return *this; }
  };

  // What a successful scanner leaves for Eat_next_lexeme to take: the kind,
  // the subtype, the word (a view into the text, into scratch_ or into a
  // table lexeme) and, for identifiers, the word as written.
  Lex_type_t scan_type_ = LEX_INVALID;
  Lex_subtype_t scan_subtype_ = 0;
  std::string_view scan_word_;
  std::string_view scan_original_;
  bool scan_has_original_ = false;
  Scratch scratch_;

  void next_rune();
  void next_rune_multibyte();
  // Moves the window so that Rune0 is the character at offset.
  void reposition(Txtdim_t offset);
  void reposition_general(Txtdim_t offset);
  void next_runes(int n) {
    for (int i = 0; i < n; i++) next_rune();
  }
  quarn::Err skip_whitespace();
  // Sets a ready-made lexeme as the scan's result.
  void scanned(const Lexeme& l);
  void scanned(Lex_type_t type, Lex_subtype_t subtype, std::string_view word);
  quarn::Err eat_arith_operator();
  quarn::Err eat_punctuation();
  quarn::Err eat_variable();
  quarn::Err eat_atfunc();
  quarn::Err eat_literal_number();
  quarn::Err eat_literal_hexastring();
  quarn::Err eat_delimited_identpart();
  quarn::Err eat_keyword_or_operator_or_identpart();
  quarn::Err eat_literal_string(bool quoted_identifier);
  std::tuple<int32_t, bool, quarn::Err> eat_escape_sequence0();
  std::pair<int32_t, quarn::Err> eat_hexa0(int n);
  quarn::Err invalid_character();
  std::string_view slice(Txtdim_t from, Txtdim_t to) const {
    return text_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  }
};

// The text in NFC: nullptr when text already is (the caller keeps it),
// else a normalised copy.  Bytes that are not valid UTF-8 are kept as they
// are and never combine with their neighbours.
std::shared_ptr<const std::string> Normalize_batch(std::string_view text);

}  // namespace lex

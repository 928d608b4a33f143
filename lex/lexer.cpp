// The lexer: the window, the dispatch and the scanners of every lexeme.
//
// Each scanner starts on the first character of its lexeme and, when it
// succeeds, records the lexeme (scanned) and ends after it and after the
// blanks and comments that follow (skip_whitespace, whose error it returns).
// Eat_next_lexeme copies the record into Current_lexeme only when the scan
// succeeded.  A failed scan returns its error and leaves the window inside
// or just after the failing lexeme; nobody scans on after an error.
#include "lex/lexer.h"

#include <algorithm>
#include <cstring>

#include "lex/lexcharprop.h"
#include "lex/static_tables.h"
#include "mstr/mstr.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace lex {

using quarn::Err;

namespace {

// Every lexical error takes the same category and the batch-abort severity here, so a scanner
// chooses only the message id and, in the overload below, its argument. No coordinate is attached;
// Info_line already holds the start of the lexeme.
Err Syntax_error(quarn::Message_id_t id) {
  return quarn::New_Error(quarn::ERROR_SQL_SYNTAX, id, quarn::ERROR_BATCH_ABORT);
}

template <class A>
Err Syntax_error(quarn::Message_id_t id, A&& arg) {
  return quarn::New_Error(quarn::ERROR_SQL_SYNTAX, id, quarn::ERROR_BATCH_ABORT,
                          std::forward<A>(arg));
}

inline bool Is_digit(int32_t r) { return r >= '0' && r <= '9'; }

// Returns -1 for anything that is not a hexadecimal digit, including the 0 the window holds past
// the end of the text, so eat_hexa0 needs no end test of its own.
inline int Hex_value(int32_t r) {
  if (r >= '0' && r <= '9') return r - '0';
  if (r >= 'a' && r <= 'f') return r - 'a' + 10;
  if (r >= 'A' && r <= 'F') return r - 'A' + 10;
  return -1;
}

// An empty word would also give true; both callers pass at least one character.
bool Hash_signs_only(std::string_view w) {
  for (char c : w) {
    if (c != '#') return false;
  }
  return true;
}

// Appends to value, in NFC, unless that would take it past the string
// limit.  A join can shrink the text at the joint by a few bytes at most
// (compositions at its head), so a piece that exceeds the limit by more than
// that fails before it is copied; the exact test follows the join.
constexpr size_t JOIN_SHRINK_MAX = 64;

// With 31990 bytes in value, a piece of 80 makes 32070, above 32064, and fails uncopied; a piece
// of 70 makes 32060, is joined, and passes only if the join shrank the result to 32000 or less.
// After a late failure value already contains the piece, so the caller must give up the lexeme.
bool Append_checked(std::string& value, std::string_view piece) {
  if (value.size() + piece.size() > static_cast<size_t>(LEX_MAX_STRING_BYTES) + JOIN_SHRINK_MAX) {
    return false;
  }
  mstr::Append_nfc(value, piece);
  return value.size() <= static_cast<size_t>(LEX_MAX_STRING_BYTES);
}

}  // namespace

std::shared_ptr<const std::string> Normalize_batch(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  // Eight bytes are tested at once: the mask picks the top bit of each, which is set only in
  // non-ASCII bytes. memcpy allows the read at any alignment. The byte loop below handles the tail
  // and the block that stopped this loop.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && static_cast<unsigned char>(text[i]) < 0x80) i++;
  if (i == n) return nullptr;  // ASCII is its own NFC
  // Valid stretches are checked one by one; an invalid byte is a boundary
  // and is never normalised.
  bool normalized = true;
  // run is the start of the valid stretch being walked. For the bytes 'a', 0xFF, 'b' the stretch
  // [0,1) is checked at the invalid byte, run becomes 2, and [2,3) is checked after the loop.
  size_t run = 0;
  size_t j = 0;
  while (j < n && normalized) {
    const unsigned char b = static_cast<unsigned char>(text[j]);
    if (b < 0x80) {
      j++;
      continue;
    }
    quarn::Utf8_char c = quarn::Utf8_decode(text.substr(j));
    if (!c.valid) {
      // Two invalid bytes in a row, or one at the start, leave an empty stretch, which is not
      // checked.
      if (j > run) normalized = mstr::Is_nfc(text.substr(run, j - run));
      run = j + 1;
    }
    j += c.len;
  }
  // The last stretch has no invalid byte behind it to trigger its check. When the text ends in an
  // invalid byte, run equals n and nothing is left.
  if (normalized && n > run) normalized = mstr::Is_nfc(text.substr(run));
  if (normalized) return nullptr;
  auto out = std::make_shared<std::string>();
  out->reserve(n);
  mstr::Append_nfc(*out, text);
  return out;
}

// --- the window -------------------------------------------------------------

inline void Lexer::next_rune() {
  // The window shifts by one character and only the new Rune2 is decoded, so rune3_offset is
  // always the place of the next undecoded byte.
  Rune0 = Rune1;
  rune0_offset = rune1_offset;
  Rune1 = Rune2;
  rune1_offset = rune2_offset;
  rune2_offset = rune3_offset;
  if (rune3_offset >= batch_length) [[unlikely]] {
    rune2_offset = batch_length;
    rune3_offset = batch_length;
    Rune2 = 0;
    // The end is recognised by offset, not by a 0 in Rune0, since the text may hold a NUL. For
    // "ab" with the window on 'a', Rune2 is already 0, but EOS is set only two steps later, when
    // rune0_offset reaches 2.
    if (rune0_offset == batch_length) EOS = true;
    return;
  }
  const unsigned char b = static_cast<unsigned char>(text_[static_cast<size_t>(rune3_offset)]);
  if (b < 0x80) [[likely]] {
    Rune2 = b;
    rune3_offset++;
    return;
  }
  next_rune_multibyte();
}

// Does not touch line_no or line_offset, so a jump across a line feed would leave the coordinates
// wrong; the one caller moves within a name.
inline void Lexer::reposition(Txtdim_t offset) {
  if (offset + 3 <= batch_length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + offset;
    // One comparison covers all three bytes: the OR has its top bit set if any of them has. Only
    // then does each character take exactly one byte, as the offsets below assume.
    if ((p[0] | p[1] | p[2]) < 0x80) {
      Rune0 = p[0];
      Rune1 = p[1];
      Rune2 = p[2];
      rune0_offset = offset;
      rune1_offset = offset + 1;
      rune2_offset = offset + 2;
      rune3_offset = offset + 3;
      EOS = false;
      return;
    }
  }
  reposition_general(offset);
}

void Lexer::reposition_general(Txtdim_t offset) {
  // The window's three characters from offset on, as next_rune would have
  // left them.
  Txtdim_t at = offset;
  // The pointer arrays let one loop fill the three places of the window, whatever the widths of
  // the characters.
  int32_t* runes[3] = {&Rune0, &Rune1, &Rune2};
  Txtdim_t* offsets[3] = {&rune0_offset, &rune1_offset, &rune2_offset};
  for (int i = 0; i < 3; i++) {
    *offsets[i] = at;
    // Once at reaches the end it stays there, so the remaining places get the character 0 and the
    // offset batch_length, the same state next_rune leaves past the end.
    if (at >= batch_length) {
      *runes[i] = 0;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text_[static_cast<size_t>(at)]);
    if (b < 0x80) {
      *runes[i] = b;
      at++;
    } else {
      quarn::Utf8_char c = quarn::Utf8_decode(text_.substr(static_cast<size_t>(at)));
      *runes[i] = static_cast<int32_t>(c.cp);
      at += c.len;
    }
  }
  rune3_offset = at;
  EOS = rune0_offset >= batch_length;
}

// Called by next_rune after the shift, with rune3_offset inside the text and on a byte of 0x80 or
// more. It completes only Rune2; rune2_offset is already set.
void Lexer::next_rune_multibyte() {
  quarn::Utf8_char c = quarn::Utf8_decode(text_.substr(static_cast<size_t>(rune3_offset)));
  Rune2 = static_cast<int32_t>(c.cp);
  rune3_offset += c.len;
}

quarn::Err Lexer::Attach_batch(std::shared_ptr<const std::string> text) {
  // A null pointer counts as an empty batch, so batch_text is never null after this call.
  if (!text) text = std::make_shared<const std::string>();
  if (auto normalized = Normalize_batch(*text)) text = std::move(normalized);
  batch_text = std::move(text);
  // text_ is only a view, so it must be taken after batch_text has its final value; the shared
  // pointer keeps the viewed bytes alive, also for copies of the lexer.
  text_ = *batch_text;
  batch_length = static_cast<Txtdim_t>(text_.size());
  Current_line_old = Coord_t{};
  Current_line = Coord_t{};
  Info_line = Coord_t{};
  Current_lexeme = LEXEME_START_OF_BATCH;
  Current_lexeme_original = LEXEME_INVALID;
  line_no = 1;
  line_offset = 0;
  EOS = false;
  Rune0 = Rune1 = Rune2 = 0;
  rune0_offset = rune1_offset = rune2_offset = rune3_offset = 0;
  // Each step decodes into Rune2, so it takes three to bring the first character to Rune0. With an
  // empty text the first step already sets EOS.
  next_runes(3);
  return skip_whitespace();
}

// --- blanks and comments ----------------------------------------------------

quarn::Err Lexer::skip_whitespace() {
  // Most lexemes are followed by a visible character, or by one blank and
  // then one.
  if (Ascii_has(Rune0, ASCII_PROP_VISIBLE)) return nullptr;
  // A single blank is no line feed, so this shortcut can return without touching the line
  // counters.
  if (Rune0 == ' ' && Ascii_has(Rune1, ASCII_PROP_VISIBLE)) {
    next_rune();
    return nullptr;
  }
  // The counters are worked on as locals and stored once at the end; if a comment is unclosed,
  // line_no and line_offset keep their values from before the blanks.
  uint32_t ln = line_no;
  Txtdim_t lo = line_offset;
  while (!EOS) {
    const int32_t r = Rune0;
    // Characters from 128 up must be sorted out first, because the property table is indexed with
    // r directly.
    if (r >= 128) {
      if (!Uc_is_white_space(r)) break;
      next_rune();
      continue;
    }
    const uint8_t p = G_ASCII_PROPERTIES[r];
    if (p & ASCII_PROP_BLANK) {
      next_rune();
      continue;
    }
    if (p & ASCII_PROP_VISIBLE) break;
    // A lone slash or minus is an operator and ends the blanks. This line and the comment branches
    // below are reached only because the table does not mark these two characters as visible; if
    // it did, comments would be taken for operators.
    if ((r == '/' && Rune1 != '*') || (r == '-' && Rune1 != '-')) break;
    if (r == '\n') {
      ln++;
      next_rune();
      // The offset is read after the step, when Rune0 is the first character of the new line, so
      // that character gets position 1.
      lo = rune0_offset;
      continue;
    }
    // A carriage return is skipped without counting, so CR LF adds one line, at the LF.
    if (r == '\r') {
      next_rune();
      continue;
    }
    if (r == '/') {  // block comment; comments nest
      next_runes(2);
      int64_t depth = 1;
      while (depth > 0) {
        if (EOS) return Syntax_error(quarn::ERROR_MISSING_END_COMMENT_MARK);
        if (Rune0 == '*' && Rune1 == '/') {
          next_runes(2);
          depth--;
        } else if (Rune0 == '/' && Rune1 == '*') {
          next_runes(2);
          depth++;
        } else if (Rune0 == '\n') {
          ln++;
          next_rune();
          lo = rune0_offset;
        } else {
          next_rune();
        }
      }
      continue;
    }
    if (r == '-') {  // line comment, up to and including the LF
      next_runes(2);
      // A line comment that runs to the end of the text without a line feed is complete; unlike an
      // open block comment it is no error.
      while (!EOS) {
        if (Rune0 == '\n') {
          ln++;
          next_rune();
          lo = rune0_offset;
          break;
        }
        next_rune();
      }
      continue;
    }
    break;  // other control characters, DEL, the backquote
  }
  line_no = ln;
  line_offset = lo;
  return nullptr;
}

void Lexer::scanned(const Lexeme& l) { scanned(l.Lex_type, l.Lex_subtype, l.Lex_word); }

// Clears scan_has_original_, so the scanners of names must set scan_original_ and the flag after
// this call, not before. The word is kept as a view, and its storage must stay unchanged until
// Eat_next_lexeme has copied it.
void Lexer::scanned(Lex_type_t type, Lex_subtype_t subtype, std::string_view word) {
  scan_type_ = type;
  scan_subtype_ = subtype;
  scan_word_ = word;
  scan_has_original_ = false;
}

// --- dispatch ---------------------------------------------------------------

quarn::Err Lexer::Eat_next_lexeme() {
  // Positions count bytes from 1: with line_offset 10 and rune0_offset 14 the lexeme is at
  // position 5.
  const Coord_t here{line_no, rune0_offset - line_offset + 1};
  // The coordinates move on before the scan, so they already name the new lexeme when the scan
  // fails, while Current_lexeme still holds the previous one.
  Current_line_old = Current_line;
  Current_line = here;
  Info_line = here;

  const int32_t r = Rune0;
  Err err;
  // The order of the tests matters, because the first match decides and several lexemes share a
  // first character.
  if (r == '[') {
    err = eat_delimited_identpart();
  } else if (Ascii_has(r, ASCII_PROP_OPERATOR)) {
    err = eat_arith_operator();
  } else if (r == '@') {
    err = Rune1 == '@' ? eat_atfunc() : eat_variable();
  } else if (r == '\'' || ((r == 'e' || r == 'N') && Rune1 == '\'')) {
    // The prefixes must be tested before names, since e and N are letters too. Only a lower-case e
    // and an upper-case N directly before the quote count as prefixes.
    err = eat_literal_string(option_quoted_identifier);
  } else if (r == '"' && option_quoted_identifier) {
    err = eat_delimited_identpart();
  } else if (!option_quoted_identifier && (r == '"' || ((r == 'e' || r == 'N') && Rune1 == '"'))) {
    err = eat_literal_string(option_quoted_identifier);
  } else if (uc_is_identpart_start(r)) {
    err = eat_keyword_or_operator_or_identpart();
  } else if (r == '$') {
    err = eat_literal_number();
  } else if (r == '0' && (Rune1 == 'x' || Rune1 == 'X')) {
    // Must come before the digit test, which would take 0x1F for the number 0 with an x stuck to
    // it.
    err = eat_literal_hexastring();
  } else if (Is_digit(r) || (r == '.' && Is_digit(Rune1))) {
    // A point followed by a digit starts a number, so ".5" is one lexeme; any other point reaches
    // the punctuation test below.
    err = eat_literal_number();
  } else if (r == '(' || r == ')' || r == '{' || r == '}' || r == ',' || r == '.' || r == ';' ||
             r == ':' || r == '?') {
    // EOS is tested only here because the window's 0 matches none of the tests above. A NUL inside
    // the text gets this far as well, but with EOS clear, and ends in invalid_character.
    err = eat_punctuation();
  } else if (EOS) {
    if (Current_lexeme.Lex_type == LEX_END_OF_BATCH) {
      quarn::Panic("You have already got end-of-batch lexeme.");
    }
    scanned(LEXEME_END_OF_BATCH);
  } else {
    err = invalid_character();
  }
  // Returning before the copy leaves both lexeme fields as they were.
  if (err) return err;
  // Assigning (rather than moving) keeps the words' storage from lexeme to
  // lexeme.
  Current_lexeme.Lex_type = scan_type_;
  Current_lexeme.Lex_subtype = scan_subtype_;
  // The word may be a view into scratch_, which the next scan overwrites, so it has to be copied
  // now.
  Current_lexeme.Lex_word.assign(scan_word_);
  if (scan_has_original_) {
    Current_lexeme_original.Lex_type = LEX_IDENTPART;
    Current_lexeme_original.Lex_subtype = LEX_SUB_IDENTPART;
    Current_lexeme_original.Lex_word.assign(scan_original_);
  } else {
    Current_lexeme_original.Lex_type = LEX_INVALID;
    Current_lexeme_original.Lex_subtype = 0;
    Current_lexeme_original.Lex_word.clear();
  }
  return nullptr;
}

quarn::Err Lexer::invalid_character() {
  // A printable character is shown as itself in the message, any other by its code point number.
  if (Uc_is_printable(Rune0)) {
    return Syntax_error(quarn::ERROR_INVALID_CHARACTER_IN_BATCH, static_cast<char32_t>(Rune0));
  }
  return Syntax_error(quarn::ERROR_INVALID_CHARACTER_IN_BATCH_CODEPOINT, Rune0);
}

quarn::Err Lexer::eat_punctuation() {
  switch (Rune0) {
    case '(': scanned(LEXEME_LPAREN); break;
    case ')': scanned(LEXEME_RPAREN); break;
    case '{': scanned(LEXEME_LCURLY); break;
    case '}': scanned(LEXEME_RCURLY); break;
    case ',': scanned(LEXEME_COMMA); break;
    case '.': scanned(LEXEME_DOT); break;
    case ';': scanned(LEXEME_SEMICOLON); break;
    case ':': scanned(LEXEME_COLON); break;
    case '?': scanned(LEXEME_QUESTIONMARK); break;
    // Reached only if the list of characters in Eat_next_lexeme and this switch no longer agree.
    default: quarn::Panic("assertion failed");
  }
  next_rune();
  return skip_whitespace();
}

// --- operators --------------------------------------------------------------

quarn::Err Lexer::eat_arith_operator() {
  const int32_t first = Rune0;
  next_rune();
  // Blanks and comments may stand between the two characters of an
  // operator: "<" and "=" apart still make "<=".
  if (Err err = skip_whitespace()) return err;
  // The window now stands on the next visible character. If that is not part of the operator, it
  // starts the next lexeme and the blanks are already skipped, so the one-character cases return
  // without a further skip.
  const Lexeme* l = nullptr;
  // Set only for operators with an assigning form; the shared test after the switch then chooses
  // between, say, "+" and "+=".
  const Lexeme* with_equal = nullptr;
  switch (first) {
    case '!':
      switch (Rune0) {
        case '<': l = &LEXEME_OPERATOR_COMP_GREATER_EQUAL; break;  // not less
        case '=': l = &LEXEME_OPERATOR_COMP_NOT_EQUAL; break;
        case '>': l = &LEXEME_OPERATOR_COMP_LESS_EQUAL; break;  // not greater
        default: scanned(LEXEME_EXCLAMATIONMARK); return nullptr;
      }
      break;
    case '<':
      switch (Rune0) {
        case '=': l = &LEXEME_OPERATOR_COMP_LESS_EQUAL; break;
        case '>': l = &LEXEME_OPERATOR_COMP_NOT_EQUAL; break;
        default: scanned(LEXEME_OPERATOR_COMP_LESS); return nullptr;
      }
      break;
    case '>':
      if (Rune0 != '=') {
        scanned(LEXEME_OPERATOR_COMP_GREATER);
        return nullptr;
      }
      l = &LEXEME_OPERATOR_COMP_GREATER_EQUAL;
      break;
    // Equality never takes a second character, so "==" gives two lexemes.
    case '=': scanned(LEXEME_OPERATOR_COMP_EQUAL); return nullptr;
    case '~': scanned(LEXEME_OPERATOR_BIT_NOT); return nullptr;
    case '%': l = &LEXEME_OPERATOR_MOD; with_equal = &LEXEME_OPERATOR_ASSIGN_MOD; break;
    case '&': l = &LEXEME_OPERATOR_BIT_AND; with_equal = &LEXEME_OPERATOR_ASSIGN_BIT_AND; break;
    case '*': l = &LEXEME_OPERATOR_MULT; with_equal = &LEXEME_OPERATOR_ASSIGN_MULT; break;
    case '+': l = &LEXEME_OPERATOR_PLUS; with_equal = &LEXEME_OPERATOR_ASSIGN_PLUS; break;
    case '-': l = &LEXEME_OPERATOR_MINUS; with_equal = &LEXEME_OPERATOR_ASSIGN_MINUS; break;
    case '/': l = &LEXEME_OPERATOR_DIV; with_equal = &LEXEME_OPERATOR_ASSIGN_DIV; break;
    case '^': l = &LEXEME_OPERATOR_BIT_XOR; with_equal = &LEXEME_OPERATOR_ASSIGN_BIT_XOR; break;
    case '|': l = &LEXEME_OPERATOR_BIT_OR; with_equal = &LEXEME_OPERATOR_ASSIGN_BIT_OR; break;
    default: quarn::Panic("operator unknown");
  }
  if (with_equal != nullptr) {
    if (Rune0 != '=') {
      scanned(*l);
      return nullptr;
    }
    l = with_equal;
  }
  scanned(*l);
  next_rune();  // the second character
  return skip_whitespace();
}

// --- names ------------------------------------------------------------------

quarn::Err Lexer::eat_variable() {
  const Txtdim_t start = rune0_offset;
  next_rune();  // "@"
  if (!uc_is_variable_start(Rune0)) return Syntax_error(quarn::ERROR_VARIABLE_INVALID_START_CHAR);
  while (uc_is_variable_continue(Rune0)) next_rune();
  // start is the place of the "@", so the sign counts towards the 128 bytes and leaves 127 for the
  // rest of the name.
  if (rune0_offset - start > LEX_MAX_NAME_BYTES) return Syntax_error(quarn::ERROR_VARIABLE_INVALID_TOO_LONG);
  std::string& word = scratch_.buf;
  word.clear();
  Append_lower(word, slice(start, rune0_offset));
  scanned(LEX_VARIABLE, LEX_SUB_VARIABLE, word);
  return skip_whitespace();
}

quarn::Err Lexer::eat_atfunc() {
  const Txtdim_t start = rune0_offset;
  next_runes(2);  // "@@"
  if (!uc_is_atfunc_start(Rune0)) return Syntax_error(quarn::ERROR_ATFUNC_INVALID_START_CHAR);
  while (uc_is_atfunc_continue(Rune0)) next_rune();
  // Both signs count towards the limit, which leaves 126 bytes for the name itself.
  if (rune0_offset - start > LEX_MAX_NAME_BYTES) return Syntax_error(quarn::ERROR_ATFUNC_INVALID_TOO_LONG);
  std::string& word = scratch_.buf;
  word.clear();
  Append_lower(word, slice(start, rune0_offset));
  scanned(LEX_ATFUNC, LEX_SUB_ATFUNC, word);
  return skip_whitespace();
}

quarn::Err Lexer::eat_keyword_or_operator_or_identpart() {
  const Txtdim_t start = rune0_offset;
  if (!uc_is_identpart_start(Rune0)) return Syntax_error(quarn::ERROR_IDENTPART_INVALID_START_CHAR);
  if (Rune0 < 128) {
    // Most names are ASCII: run over the bytes, lower-casing and hashing on
    // the way, and put the window back where the run stops.
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    // The bound keeps out inside scratch_.name, which has exactly LEX_MAX_NAME_BYTES places.
    const Txtdim_t limit = std::min(batch_length, start + LEX_MAX_NAME_BYTES);
    char* out = scratch_.name;
    uint32_t hash = KEYWORD_HASH_SEED;
    bool hashes_only = true;
    Txtdim_t j = start;
    for (; j < limit; j++) {
      const unsigned char c = p[j];
      if (c >= 0x80 ||
          !(G_ASCII_PROPERTIES[c] & (ASCII_PROP_SIGN | ASCII_PROP_LETTER | ASCII_PROP_DIGIT))) {
        break;
      }
      const unsigned char l = (c >= 'A' && c <= 'Z') ? c + 32 : c;
      *out++ = static_cast<char>(l);
      // The hash is fed the lower-cased byte, so keywords are found in any mixture of cases and
      // the lookup needs no second pass over the name.
      hash = Keyword_hash_step(hash, l);
      hashes_only = hashes_only && c == '#';
    }
    // The run ends the name unless a character above 127, or a 129th
    // byte, continues it: then the general path below takes over.
    const bool ends = j == batch_length || (p[j] < 0x80 && j < start + LEX_MAX_NAME_BYTES);
    // The window did not move during the run, so it must catch up before anything reads Rune0
    // again. A name of exactly 128 bytes followed by a blank has ends false: the general path
    // starts at the blank, adds nothing, finds the length within the limit and accepts it.
    reposition(j);
    if (ends) {
      if (hashes_only) return Syntax_error(quarn::ERROR_IDENTPART_INVALID_HASHSIGN_ONLY);
      const std::string_view lower(scratch_.name, static_cast<size_t>(j - start));
      if (const Lexeme* found = Find_keyword_or_operator_hashed(lower, hash)) {
        scanned(*found);
      } else {
        scanned(LEX_IDENTPART, LEX_SUB_IDENTPART, lower);
        scan_original_ = slice(start, j);
        scan_has_original_ = true;
      }
      return skip_whitespace();
    }
  } else {
    // The first character was checked as a start character and need not qualify as a continuing
    // one, so it is passed before the loop.
    next_rune();
  }
  while (uc_is_identpart_continue(Rune0)) next_rune();
  if (rune0_offset - start > LEX_MAX_NAME_BYTES) return Syntax_error(quarn::ERROR_IDENTPART_INVALID_TOO_LONG);
  // Taken from start, so it also covers the ASCII part the fast run has already passed.
  const std::string_view word = slice(start, rune0_offset);
  if (Hash_signs_only(word)) return Syntax_error(quarn::ERROR_IDENTPART_INVALID_HASHSIGN_ONLY);
  std::string& lower = scratch_.buf;
  lower.clear();
  Append_lower(lower, word);
  if (const Lexeme* found = Find_keyword_or_operator(lower)) {
    scanned(*found);
  } else {
    scanned(LEX_IDENTPART, LEX_SUB_IDENTPART, lower);
    scan_original_ = word;
    scan_has_original_ = true;
  }
  return skip_whitespace();
}

quarn::Err Lexer::eat_delimited_identpart() {
  const int32_t close = Rune0 == '"' ? '"' : ']';
  next_rune();  // the opening delimiter
  const Txtdim_t start = rune0_offset;
  // Must precede the other tests: at the end Rune0 is 0, which would be reported as a bad start
  // character instead of a missing delimiter.
  if (EOS) return Syntax_error(quarn::ERROR_IDENTPART_DELIMITED_INVALID_DELIMITER_MISSING);
  if (Rune0 == close) return Syntax_error(quarn::ERROR_IDENTPART_DELIMITED_EMPTY);
  if (!uc_is_identpart_start_extended(Rune0)) {
    return Syntax_error(quarn::ERROR_IDENTPART_DELIMITED_INVALID_START_CHAR);
  }
  next_rune();
  // The first closing delimiter ends the name; a doubled one is not read as an escaped delimiter.
  while (!EOS && Rune0 != close) {
    if (!uc_is_identpart_continue_extended(Rune0)) {
      return Syntax_error(quarn::ERROR_IDENTPART_DELIMITED_INVALID_CONTINUE_CHAR);
    }
    next_rune();
  }
  if (EOS) return Syntax_error(quarn::ERROR_IDENTPART_DELIMITED_INVALID_DELIMITER_MISSING);
  // start lies after the opening delimiter, so the delimiters do not count towards the limit.
  if (rune0_offset - start > LEX_MAX_NAME_BYTES) return Syntax_error(quarn::ERROR_IDENTPART_INVALID_TOO_LONG);
  const std::string_view name = slice(start, rune0_offset);
  if (Hash_signs_only(name)) return Syntax_error(quarn::ERROR_IDENTPART_INVALID_HASHSIGN_ONLY);
  next_rune();  // the closing delimiter
  std::string& lower = scratch_.buf;
  lower.clear();
  Append_lower(lower, name);
  // There is no keyword lookup here, so [select] is an identifier.
  scanned(LEX_IDENTPART, LEX_SUB_IDENTPART, lower);
  scan_original_ = name;
  scan_has_original_ = true;
  return skip_whitespace();
}

// --- numbers ----------------------------------------------------------------

quarn::Err Lexer::eat_literal_number() {
  bool money = false;
  bool negative = false;
  if (Rune0 == '$') {
    money = true;
    next_rune();
    while (Rune0 == ' ') next_rune();
    // A sign belongs to the number only after "$"; elsewhere the dispatch has already taken it as
    // an operator. Blanks may stand before it but not after it.
    if (Rune0 == '-' || Rune0 == '+') {
      negative = Rune0 == '-';
      next_rune();
    }
    if (!(Is_digit(Rune0) || (Rune0 == '.' && Is_digit(Rune1)))) {
      return Syntax_error(quarn::ERROR_LITERAL_NUMBER_MONEY_INVALID);
    }
  }
  quarn::Assert(Is_digit(Rune0) || (Rune0 == '.' && Is_digit(Rune1)));
  // Integer part without its leading zeros (a single 0 stays).
  while (Rune0 == '0' && Is_digit(Rune1)) next_rune();
  // The loop above stops before the last digit, so "007" leaves "7" and "000" leaves "0". For ".5"
  // the integer part is empty and gets a 0 when the text is built.
  const Txtdim_t int_b = rune0_offset;
  while (Is_digit(Rune0)) next_rune();
  const Txtdim_t int_e = rune0_offset;
  bool point = false;
  Txtdim_t frac_b = 0, frac_e = 0;
  // No digit is required after the point: "5." is a number with an empty fraction.
  if (Rune0 == '.') {
    point = true;
    next_rune();
    frac_b = rune0_offset;
    while (Is_digit(Rune0)) next_rune();
    frac_e = rune0_offset;
  }
  bool exponent = false;
  bool exp_negative = false;
  Txtdim_t exp_b = 0, exp_e = 0;
  if (Rune0 == 'e' || Rune0 == 'E') {
    exponent = true;
    next_rune();
    if (Rune0 == '-' || Rune0 == '+') {
      exp_negative = Rune0 == '-';
      next_rune();
    }
    // Once the e is read there is no way back: "1e" fails rather than giving 1 and a name.
    if (!Is_digit(Rune0)) return Syntax_error(quarn::ERROR_LITERAL_NUMBER_EXPONENT_PART_MISSING);
    while (Rune0 == '0' && Is_digit(Rune1)) next_rune();
    exp_b = rune0_offset;
    while (Is_digit(Rune0)) next_rune();
    exp_e = rune0_offset;
  }
  int32_t suffix = 0;
  // Only the lower-case letters are suffixes; an upper-case D or F is left for the identifier test
  // below.
  if (Rune0 == 'd' || Rune0 == 'f') {
    suffix = Rune0;
    next_rune();
  }
  if (money && suffix != 0) return Syntax_error(quarn::ERROR_LITERAL_NUMBER_MONEY_SUFFIX_FORBIDDEN);

  Lex_subtype_t subtype;
  // Money wins over everything, then the suffix, then the shape: "1e3d" is NUMERIC, "1e3" FLOAT,
  // "1.5" NUMERIC and "12" INTEGRAL.
  if (money) {
    subtype = LEX_SUB_MONEY;
  } else if (suffix == 'd') {
    subtype = LEX_SUB_NUMERIC;
  } else if (suffix == 'f') {
    subtype = LEX_SUB_FLOAT;
  } else if (suffix != 0) {
    quarn::Panic("literal numeric suffix unknown");
  } else if (exponent) {
    subtype = LEX_SUB_FLOAT;
  } else if (point) {
    subtype = LEX_SUB_NUMERIC;
  } else {
    subtype = LEX_SUB_INTEGRAL;
  }

  const Txtdim_t int_len = int_e - int_b;
  // This is the length of the text as it will be recorded, computed from offsets alone.
  // "$-.50e+03" gives 1 + 1 + 1 + 2 + 2 = 7, which is "-0.50e3": a 0 is added, while the plus and
  // the exponent's leading zero are dropped.
  const Txtdim_t len = (negative ? 1 : 0) + (int_len > 0 ? int_len : 1) + (point ? 1 : 0) +
                       (frac_e - frac_b) + (exponent ? 1 + (exp_negative ? 1 : 0) + (exp_e - exp_b) : 0);
  if (len > LEX_MAX_NUMBER_BYTES) return Syntax_error(quarn::ERROR_LITERAL_NUMBER_INVALID_TOO_LONG);
  if (uc_is_identpart_continue(Rune0)) return Syntax_error(quarn::ERROR_LITERAL_NUMBER_FOLLOWED_BY_IDENTCHAR);

  std::string_view text;
  // An exponent forces a copy because its sign, zeros and letter case may differ from the batch; a
  // minus does because blanks after "$" and leading zeros may separate it from the digits. A
  // suffix lies after the slice and needs none.
  if (!negative && int_len > 0 && !exponent) {
    // Digits, point and fraction stand together in the batch.
    text = slice(int_b, point ? frac_e : int_e);
  } else {
    std::string& buf = scratch_.buf;
    buf.clear();
    if (negative) buf += '-';
    if (int_len > 0) {
      buf += slice(int_b, int_e);
    } else {
      buf += '0';
    }
    if (point) {
      buf += '.';
      buf += slice(frac_b, frac_e);
    }
    if (exponent) {
      buf += 'e';
      if (exp_negative) buf += '-';
      buf += slice(exp_b, exp_e);
    }
    text = buf;
  }
  quarn::Assert(static_cast<Txtdim_t>(text.size()) == len);
  scanned(LEX_LITERAL_NUMBER, subtype, text);
  return skip_whitespace();
}

quarn::Err Lexer::eat_literal_hexastring() {
  quarn::Assert(Rune0 == '0' && (Rune1 == 'x' || Rune1 == 'X'));
  next_runes(2);
  const Txtdim_t b = rune0_offset;
  while (Ascii_has(Rune0, ASCII_PROP_HEXDIGIT)) next_rune();
  const Txtdim_t digits = rune0_offset - b;
  // An odd number of digits gets a leading 0 so that the digits form whole bytes: 0xABC has length
  // 2 + 1 + 3 = 6 and becomes "0x0abc". A bare "0x" is accepted with no digits. The limit applies
  // to this padded length.
  const Txtdim_t len = 2 + (digits % 2) + digits;
  if (len > LEX_MAX_HEXASTRING_BYTES) return Syntax_error(quarn::ERROR_LITERAL_HEXASTRING_INVALID_TOO_LONG);
  if (uc_is_identpart_continue(Rune0)) {
    return Syntax_error(quarn::ERROR_LITERAL_HEXASTRING_FOLLOWED_BY_IDENTCHAR);
  }
  std::string& text = scratch_.buf;
  text.clear();
  text.reserve(static_cast<size_t>(len));
  text += "0x";
  if (digits % 2 != 0) text += '0';
  for (char c : slice(b, b + digits)) text += (c >= 'A' && c <= 'F') ? static_cast<char>(c + 32) : c;
  quarn::Assert(static_cast<Txtdim_t>(text.size()) == len);
  scanned(LEX_LITERAL_HEXASTRING, LEX_SUB_HEXASTRING, text);
  return skip_whitespace();
}

// --- strings ----------------------------------------------------------------

quarn::Err Lexer::eat_literal_string(bool quoted_identifier) {
  bool escapes = false;
  // The N is dropped and changes nothing in the value; the e switches on the backslash escapes.
  if (Rune0 == 'N') {
    next_rune();
  } else if (Rune0 == 'e') {
    escapes = true;
    next_rune();
  }
  const int32_t quote = Rune0;
  if (!(quote == '\'' || (quote == '"' && !quoted_identifier))) {
    quarn::Panic("pointer doesn't point at start of a string literal.");
  }
  next_rune();
  // Line feeds inside the string are counted in locals, so a failed scan leaves line_no and
  // line_offset at the opening quote.
  uint32_t ln = line_no;
  Txtdim_t lo = line_offset;
  Txtdim_t piece = rune0_offset;  // start of the piece not yet appended
  bool assembled = false;         // value holds pieces already
  std::string& value = scratch_.buf;
  value.clear();
  // Appends the text from piece up to end but does not move piece; each caller that goes on must
  // set it after stepping over the characters to be left out.
  auto append = [&](Txtdim_t end) {
    if (!assembled) {
      assembled = true;
      value.reserve(100);
    }
    return Append_checked(value, slice(piece, end));
  };
  auto too_long = [] { return Syntax_error(quarn::ERROR_LITERAL_STRING_INVALID_TOO_LONG); };
  for (;;) {
    if (EOS) return Syntax_error(quarn::ERROR_LITERAL_STRING_ENDING_QUOTE_MISSING);
    const int32_t r = Rune0;
    if (r == quote) {
      if (Rune1 != quote) break;  // the closing quote
      // A doubled quote: the piece keeps the first one.
      if (!append(rune0_offset + 1)) return too_long();
      next_runes(2);
      piece = rune0_offset;
      continue;
    }
    if (r == '\\') {
      // A backslash before a line end joins the lines in every string, with or without the e
      // prefix. It is handled before the escapes, which never see a line feed.
      if (Rune1 == '\n' || (Rune1 == '\r' && Rune2 == '\n')) {  // continuation
        if (!append(rune0_offset)) return too_long();
        next_runes(Rune1 == '\n' ? 2 : 3);
        ln++;
        lo = rune0_offset;
        piece = rune0_offset;
        continue;
      }
      // Without the prefix a backslash is ordinary text. Only one character is passed, so a quote
      // right after it still closes the string or starts a doubled quote.
      if (!escapes) {
        next_rune();
        continue;
      }
      // The text before the backslash has to be in value before the escape's character is added,
      // or the order would be reversed.
      if (!append(rune0_offset)) return too_long();
      auto [cp, produced, err] = eat_escape_sequence0();
      if (err) return err;
      if (produced) {
        std::string one;
        quarn::Utf8_append(one, static_cast<char32_t>(cp));  // U+FFFD for a non-scalar value
        if (!Append_checked(value, one)) return too_long();
      }
      // After an unknown escape the window stands on the character behind the backslash, so the
      // new piece keeps it and only the backslash is lost: e'\q' gives "q".
      piece = rune0_offset;
      continue;
    }
    if (r == '\n') {
      ln++;
      next_rune();
      lo = rune0_offset;
      continue;
    }
    next_rune();
  }
  if (assembled) {
    if (!append(rune0_offset)) return too_long();
    scanned(LEX_LITERAL_STRING, LEX_SUB_STRING, value);
  } else {
    // A string with nothing to leave out is a slice of the batch and is not copied. It needs no
    // normalising, because the batch is already in NFC and only joins can form new compositions.
    if (rune0_offset - piece > LEX_MAX_STRING_BYTES) return too_long();
    scanned(LEX_LITERAL_STRING, LEX_SUB_STRING, slice(piece, rune0_offset));
  }
  next_rune();  // the closing quote
  // Must be stored before skip_whitespace, which counts on from these members.
  line_no = ln;
  line_offset = lo;
  return skip_whitespace();
}

// Returns the code point, whether one was produced, and an error. Nothing produced and no error
// means that the caller goes on with the character now in Rune0.
std::tuple<int32_t, bool, quarn::Err> Lexer::eat_escape_sequence0() {
  quarn::Assert(Rune0 == '\\');
  next_rune();
  // The end of the text is not reported here; the caller's loop sees EOS next and reports the
  // missing quote.
  if (EOS) return {0, false, nullptr};
  int32_t cp;
  switch (Rune0) {
    case 'n': cp = '\n'; break;
    case 'r': cp = '\r'; break;
    case 't': cp = '\t'; break;
    case '\\': cp = '\\'; break;
    case '\'': cp = '\''; break;
    case '"': cp = '"'; break;
    case 'u':
    case 'U': {
      const int n = Rune0 == 'u' ? 4 : 8;
      next_rune();
      auto [v, err] = eat_hexa0(n);
      if (err) return {0, false, std::move(err)};
      return {v, true, nullptr};
    }
    // The caller treats a backslash before a line feed as a continuation and does not call this
    // method for it.
    case '\n': quarn::Panic("forbidden");
    default: return {0, false, nullptr};  // the character stays as it is
  }
  next_rune();
  return {cp, true, nullptr};
}

std::pair<int32_t, quarn::Err> Lexer::eat_hexa0(int n) {
  quarn::Assert(n > 0 && n <= 8);
  const Txtdim_t first = rune0_offset;
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    const int d = Hex_value(Rune0);
    if (d < 0) {
      std::string shown;
      for (int k = 0; k < n; k++) {
        const Txtdim_t at = first + k;
        const int32_t b = at < batch_length ? static_cast<unsigned char>(text_[static_cast<size_t>(at)]) : -1;
        if (b >= 0 && Uc_is_printable(b)) {
          quarn::Utf8_append(shown, static_cast<char32_t>(b));
        } else {
          shown += '?';
        }
      }
      return {0, Syntax_error(quarn::ERROR_LITERAL_STRING_UHEXACODE_INVALID, shown)};
    }
    // The first digit is the most significant: for 20AC the shifts are 12, 8, 4 and 0, giving 8192
    // + 0 + 160 + 12 = 8364. Eight digits fill the 32 bits exactly, so the sum cannot overflow.
    v += static_cast<uint32_t>(d) << (4 * (n - 1 - i));
    next_rune();
  }
  // Eight digits from 80000000 up come out negative; the caller casts the value back to unsigned
  // before encoding it.
  return {static_cast<int32_t>(v), nullptr};
}

// --- snapshots --------------------------------------------------------------

void Lexer::Memorize_to(Lexer_bak& bak) const {
  // The text, option_quoted_identifier and the scan_ fields are not saved. The scan_ fields matter
  // only inside Eat_next_lexeme, so a snapshot belongs between two calls of it.
  bak.Current_line_old = Current_line_old;
  bak.Current_line = Current_line;
  bak.Current_lexeme = Current_lexeme;
  bak.Current_lexeme_original = Current_lexeme_original;
  bak.Info_line = Info_line;
  bak.line_no = line_no;
  bak.line_offset = line_offset;
  bak.EOS = EOS;
  bak.rune0_offset = rune0_offset;
  bak.Rune0 = Rune0;
  bak.rune1_offset = rune1_offset;
  bak.Rune1 = Rune1;
  bak.rune2_offset = rune2_offset;
  bak.Rune2 = Rune2;
  bak.rune3_offset = rune3_offset;
}

// The offsets have meaning only in the text they were taken from, so the snapshot must come from a
// lexer on the same batch. The quoting option keeps its present value and governs how the lexemes
// after this point are scanned again.
void Lexer::Restore_from(const Lexer_bak& bak) {
  Current_line_old = bak.Current_line_old;
  Current_line = bak.Current_line;
  Current_lexeme = bak.Current_lexeme;
  Current_lexeme_original = bak.Current_lexeme_original;
  Info_line = bak.Info_line;
  line_no = bak.line_no;
  line_offset = bak.line_offset;
  EOS = bak.EOS;
  rune0_offset = bak.rune0_offset;
  Rune0 = bak.Rune0;
  rune1_offset = bak.rune1_offset;
  Rune1 = bak.Rune1;
  rune2_offset = bak.rune2_offset;
  Rune2 = bak.Rune2;
  rune3_offset = bak.rune3_offset;
}

void Lexer::Print_Info_line() const { quarn::Printf("Info_line: %d:%d\n", Info_line.No, Info_line.Pos); }

}  // namespace lex

// Text routines behind the VARCHAR and CHAR values.
//
// A text (Mystr) is a byte string holding UTF-8.  Every count, position and
// length here is in characters: one code point from our own decoder
// (quarn/utf8.h), where a byte that does not begin a valid sequence is one
// character U+FFFD one byte long.  Positions given and returned are 1-based
// characters, offsets 0-based bytes.  A blank is the byte 0x20 only.
//
// Guarantees:
// - Routines that build a text write it from the start of the destination
//   the caller gives (in practice its result slot), reusing its storage, so
//   a function evaluated row after row allocates only when a result
//   outgrows the last.  A source may even be a view into the destination.
// - Left, Right, Substring and Map copy bytes as they are; only Stuff and
//   Replace normalise, at the joints, to NFC (Append_nfc).
// - Nothing here keeps state; only Fit_to_precision_no_truncate can fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/collation.h"
#include "quarn/error.h"
#include "quarn/utf8.h"

namespace mstr {

using Mystr = std::string;

// Replace stops building once its result passes this many bytes; such a
// result always exceeds the 8,000-character limit its callers report.
inline constexpr size_t REPLACE_STOP_BYTES = 32000;

// Sets up the normalisation service (and the root package first).
// Idempotent.
void Init_mstr();

// Collator comparison (-1, 0, +1) of a and b with their trailing blanks
// dropped; leading blanks and other white space count.
int Compare(std::string_view a, std::string_view b, const quarn::Collator& collator);

// A mapping of one code point to another; a negative result drops the
// character.  u_tolower and u_toupper fit.
using Rune_mapping = int32_t (*)(int32_t);

// dest = every character of source passed through mapping, in UTF-8 (an
// invalid byte is passed as U+FFFD).
void Map(std::string& dest, std::string_view source, Rune_mapping mapping);

// dest = the first / last n characters of text (all of it when it has
// fewer; empty for n <= 0).
void Left(std::string& dest, std::string_view text, int64_t n);
void Right(std::string& dest, std::string_view text, int64_t n);

// dest = length characters from the 1-based start; characters before the
// first one (start < 1) still count against the length.
void Substring(std::string& dest, std::string_view text, int64_t start, int64_t length);

// dest = text with length characters from start replaced by replacement.
// Returns true, with dest empty, for a NULL result: empty text, start <= 0,
// length < 0, or start beyond the last character.
bool Stuff(std::string& dest, std::string_view text, int64_t start, int64_t length,
           std::string_view replacement);

struct Charindex_result {
  int64_t begin;     // byte offset of the match, -1 when none
  int64_t end;       // byte offset just after it, -1 when none
  int64_t position;  // 1-based character position, 0 when none
  bool operator==(const Charindex_result&) const = default;
};

// The first window of exactly pattern_len characters, at or after the
// 1-based start, that the collator finds equal to pattern.  A negative
// pattern_len is replaced by the pattern's character count.
Charindex_result Charindex(std::string_view text, int64_t start, std::string_view pattern,
                           int64_t pattern_len, const quarn::Collator& collator);

// dest = text with every match of pattern (found as Charindex finds it)
// replaced, the pieces joined with NFC.  Stops just after the piece that
// takes the result past REPLACE_STOP_BYTES.  An empty pattern never matches.
void Replace(std::string& dest, std::string_view text, std::string_view pattern,
             std::string_view replacement, const quarn::Collator& collator);

// True when the collator finds the first prefix_len characters of text
// equal to prefix (prefix_len < 0: the prefix's character count).
bool Starts_with(std::string_view text, std::string_view prefix, int64_t prefix_len,
                 const quarn::Collator& collator);

// Cuts s after n characters when it has more; never pads.
void Truncate_to_precision(Mystr& s, uint16_t n);
// Makes s exactly n characters long: cut, or padded with blanks.
void Pad_or_truncate_to_precision(Mystr& s, uint16_t n);
// Makes s at most n characters long by dropping trailing blanks only; when
// other characters would be lost, s stays and the result is message 1016.
quarn::Err Fit_to_precision_no_truncate(Mystr& s, uint16_t n);

// Appends piece to dest, dest being in NFC already, so that dest ends in
// the NFC form of the joined text: a combining mark at the start of piece
// composes with the character before the joint.  Bytes that are not valid
// UTF-8 are copied unchanged and never compose with anything.
void Append_nfc(std::string& dest, std::string_view piece);

// Whether a run of valid UTF-8 is in NFC already (ICU's quick check).
bool Is_nfc(std::string_view valid_run);

// Byte length of the last character of s (s not empty), by the same rules
// as the forward decoder: the last byte alone when it does not end a valid
// sequence.
size_t Last_char_len(std::string_view s);

// Byte length of the first character of s (s not empty).
inline size_t First_char_len(std::string_view s) {
  return static_cast<unsigned char>(s[0]) < 0x80 ? 1 : quarn::Utf8_decode(s).len;
}

}  // namespace mstr

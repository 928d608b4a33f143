// Text values: string literals, the text system variables, concatenation
// and the assignments into VARCHAR and CHAR slots.
//
// Rules every text operation here keeps:
//  1. Lengths and precisions count characters (code points of our own
//     UTF-8 decoder; an invalid byte is one character).  A character takes
//     at most 4 bytes, so n characters never need more than 4 n bytes.
//  2. A CHAR(n) value (Data_fixlen_flag set) always holds exactly n
//     characters, padded with blanks (0x20).
//  3. No text value exceeds 8000 characters.
//  4. Texts are joined with an NFC append (mstr::Append_nfc): the seam is
//     renormalised, so two NFC texts join into an NFC text.
//  5. A result or target slot keeps its byte buffer from row to row; the
//     operations write into it and grow it only when it is too small.
//  6. A character that is not a blank is never cut silently: when a text
//     does not fit, only trailing blanks may go, otherwise the operation
//     fails with message 1016 (string of length c exceeds precision n).
//
// Errors are values: the constructors return theirs to the decorator (which
// ends the compilation); Add_VARCHAR leaves its error in the result; the
// assignments leave theirs in the target and also return it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "data/slots.h"

namespace data {

// The bound on every text value, in characters.
inline constexpr uint16_t VARCHAR_MAX_CHARS = 8000;
// The declared length of the text system variables.
inline constexpr uint16_t VARCHAR_VARIABLE_PRECISION = 255;

// A string literal (already NFC, from the batch text): a KIND_RO_LEAF
// VARCHAR slot whose precision is the character count (1 for '').  More
// than 8000 characters gives message 1016 in category 12 and no slot.
std::pair<std::unique_ptr<VARCHAR>, Err> New_literal_VARCHAR(std::string_view text);

// A text system variable (user, database, schema names): a KIND_VAR_LEAF
// VARCHAR(255) slot holding text.  More than 255 characters gives 1016 in
// category 12 and no slot.
std::pair<std::unique_ptr<VARCHAR>, Err> New_VARIABLE_VARCHAR_value(std::string_view text);

// r = a + b, joined with NFC at the seam (b is copied unchanged when a is
// empty).  The bound is 8000 characters whatever r declares; a CHAR result
// is not padded.  Over the bound: 1016 (count, 8000), category 11.
void Add_VARCHAR(VARCHAR* r, const VARCHAR* a, const VARCHAR* b);

// target := source, same precision and fixed-length flag (asserted: the
// decorator fits the source first).  Copies error, NULL state and text;
// returns the target's error afterwards.
Err Assign_VARCHAR(VARCHAR* target, const VARCHAR* source);

// target := text for a VARCHAR (never CHAR, asserted) target.  More
// characters than the precision: 1016 stored in the target and returned.
Err Assign_VARCHAR_value(VARCHAR* target, std::string_view text);

// target := the bytes of a BULK INSERT field.  Refuses more than 4 n bytes
// before any other work; with normalise set stores their NFC form; then
// refuses more than n characters (1016, stored and returned) and pads a
// CHAR target.
Err Assign_VARCHAR_bytes(VARCHAR* target, std::string_view bytes, bool normalise);

// target := the empty text ('' for VARCHAR, n blanks for CHAR(n)).
void Assign_VARCHAR_empty_string(VARCHAR* target);

// dest := src fitted into n characters: unchanged when it has at most n,
// else cut after n characters when everything after them is blanks, else
// error 1016 (category 11; character count of src, n) with dest unchanged.
// With fixlen the fitted text is then padded with blanks to n characters.
// Reads at most 4 n bytes of src plus its blank tail; dest may be src.
Err Fit_text_no_truncate(std::string& dest, std::string_view src, uint16_t n, bool fixlen);

}  // namespace data

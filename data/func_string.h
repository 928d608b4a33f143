// The built-in functions on text (LEN, LEFT, SUBSTRING, CHARINDEX, REPLACE,
// CONCAT, ISNUMERIC, ...), the compilation of a LIKE pattern, and the
// fitting of a text into a column that INSERT and UPDATE store into.
//
// Rules every member here keeps:
//  1. Result slot first, then the operands; nothing is returned.  Unless
//     its comment says otherwise a member applies the propagation rule to
//     all its operands first (the collator slot included, after resolving
//     it), so an erring or NULL operand settles the result before any work.
//  2. Lengths and positions count characters (code points of our own
//     decoder, an invalid byte being one U+FFFD); positions start at 1.
//     White space, where a text is trimmed, is the Unicode White_Space set;
//     a blank is U+0020 only.
//  3. A text result is written into the result's own buffer and its
//     precision is never changed.  No member but the fitting writes a CHAR
//     result: a CHAR result anywhere else is the caller's fault and stops
//     the process.
//  4. Texts that are joined (STUFF, REPLACE, REPLICATE, CONCAT) come out in
//     NFC; the cuts (LEFT, RIGHT, SUBSTRING, the trims) copy bytes as they
//     are.
//  5. A character that is not a blank is never lost without an error: a
//     result over 8000 characters, or a text that does not fit its column
//     for any reason but trailing blanks, fails with message 1016.
//  6. Errors are values stored in the result (category 11, or 12 for the
//     bad arguments of LEFT, RIGHT, SUBSTRING, CHAR and NCHAR; severity
//     100); a member never stops the batch itself.
#pragma once

#include <span>

#include "data/slots.h"

namespace data {

// LIKE pattern with its escape text.  Only the pattern propagates; an
// erring escape passes its error on, a NULL escape means no escape.  The
// escape must be exactly one valid character (1020).  A pattern too complex
// to compile gives 1021; a pattern that cannot be read is no error but a
// failed bundle, which matches nothing.
void Sysfunc_compile_VARCHAR_to_REGEXPLIKE(REGEXPLIKE* r, const VARCHAR* pattern, const VARCHAR* escape);

// CHARLEN and DATALENGTH: characters, trailing blanks included.
void Sysfunc_charlen_VARCHAR(INT* r, const VARCHAR* t);
// LEN: characters once the trailing blanks are dropped (only U+0020).
void Sysfunc_len_VARCHAR(INT* r, const VARCHAR* t);
// ASCII and UNICODE: the code point of the first character (65533 for an
// invalid byte); NULL for the empty text.
void Sysfunc_ascii_VARCHAR(INT* r, const VARCHAR* t);
void Sysfunc_unicode_VARCHAR(INT* r, const VARCHAR* t);
// CHAR and NCHAR: the one character of code point n, 0..1114111 (a
// surrogate gives U+FFFD); any other n is 1040.
void Sysfunc_char_VARCHAR(VARCHAR* r, const INT* n);
void Sysfunc_nchar_VARCHAR(VARCHAR* r, const INT* n);

// Leading, trailing, or both, white space removed.
void Sysfunc_ltrim_VARCHAR(VARCHAR* r, const VARCHAR* t);
void Sysfunc_rtrim_VARCHAR(VARCHAR* r, const VARCHAR* t);
void Sysfunc_trim_VARCHAR(VARCHAR* r, const VARCHAR* t);
// Simple (one code point to one) case mapping; the count never changes.
void Sysfunc_lower_VARCHAR(VARCHAR* r, const VARCHAR* t);
void Sysfunc_upper_VARCHAR(VARCHAR* r, const VARCHAR* t);

// SPACE: NULL for n < 0, else min(n, result precision) blanks.
void Sysfunc_space_VARCHAR(VARCHAR* r, const INT* n);
// REPLICATE: NULL for n < 0; t repeated n times in NFC, cut to the
// result's precision; never a length error.
void Sysfunc_replicate_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* n);
// LEFT and RIGHT: the first / last n characters; n < 0 is 1018.
void Sysfunc_left_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* n);
void Sysfunc_right_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* n);
// STUFF: t with l characters from s replaced by repl.  Only t, s and l
// propagate; an erring repl passes its error on, a NULL repl is ''.  NULL
// for an empty t, s < 1, l < 0 or s past the end.
void Sysfunc_stuff_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* s, const INT* l, const VARCHAR* repl);
// SUBSTRING: l characters from s, the characters before position 1
// counting against l; l < 0 is 1019.
void Sysfunc_substring_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* s, const INT* l);

// CHARINDEX(f, t, s): the position of the first window of t, from s on,
// that the collator finds equal to f; 0 when none.
void Sysfunc_charindex_VARCHAR(INT* r, const VARCHAR* f, const VARCHAR* t, const INT* s, SYSCOLLATOR* c);
// REPLACE(t, p, repl): every window equal to p by the collator replaced.
void Sysfunc_replace_VARCHAR(VARCHAR* r, const VARCHAR* t, const VARCHAR* p, const VARCHAR* repl,
                             SYSCOLLATOR* c);
// Whether the first n characters of t (n < 0: as many as p has) equal p by
// the collator; true for an empty p.
void Sysfunc_starts_with_VARCHAR(BOOLEAN* r, const VARCHAR* t, const VARCHAR* p, const INT* n,
                                 SYSCOLLATOR* c);

// CONCAT: no propagation rule.  The first erring element passes its error
// on; otherwise the elements are joined skipping NULLs, so the result is
// never NULL ('' when every element is NULL).
void Sysfunc_concat_VARCHAR(VARCHAR* r, std::span<const VARCHAR* const> list);

// ISNUMERIC: no propagation rule.  1 when the trimmed text reads as a
// finite FLOAT, else 0; never NULL; an erring t passes its error on.
void Sysfunc_isnumeric_VARCHAR(INT* r, const VARCHAR* t);

// The text fitted into the result's column (its precision P and CHAR
// flag): trailing blanks beyond P characters are dropped, a CHAR result is
// padded to P, and any other character beyond P fails with 1016 (the
// text's character count, P), wherever in the text it stands.
void Sysfunc_fit_no_truncate_VARCHAR(VARCHAR* r, const VARCHAR* t);

}  // namespace data

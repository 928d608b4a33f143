// Binary values: hexadecimal literals, concatenation, assignment, length
// and the fitting of a binary value into a column's declared length.
//
// Rules:
//  1. Lengths and precisions count bytes.  A binary value is never padded
//     and never cut by these operations: a value that does not fit is
//     refused with message 1011 (binary string of length l exceeds
//     precision n).
//  2. No binary literal exceeds 8000 bytes.
//  3. A result or target slot keeps its byte buffer from row to row.
//
// The constructor returns its error to the decorator; the operators leave
// theirs in the result slot; the assignment leaves it in the target and
// returns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "data/slots.h"

namespace data {

// The bound on a binary literal, in bytes.
inline constexpr uint16_t VARBINARY_LITERAL_MAX_BYTES = 8000;

// A hexadecimal literal in the lexer's canonical form: "0x" and an even
// number of hexadecimal digits.  A KIND_RO_LEAF VARBINARY slot whose
// precision is the byte count (1 for "0x" alone).  More than 8000 bytes
// gives 1011 in category 12; a text that is not canonical gives the
// error of mbin::Hexa2bin; no slot in either case.
std::pair<std::unique_ptr<VARBINARY>, Err> New_literal_VARBINARY(std::string_view text);

// r = a followed by b.  More bytes than r's precision: 1011 (sum,
// precision), category 11.
void Add_VARBINARY(VARBINARY* r, const VARBINARY* a, const VARBINARY* b);

// target := source, same precision (asserted).  Copies error, NULL state
// and bytes; returns the target's error afterwards.
Err Assign_VARBINARY(VARBINARY* target, const VARBINARY* source);

// LEN and DATALENGTH of a binary value: its length in bytes.
void Sysfunc_len_VARBINARY(INT* r, const VARBINARY* a);

// r := a when it fits r's precision, else 1011 (length, precision),
// category 11.  Nothing is ever cut.
void Sysfunc_fit_no_truncate_VARBINARY(VARBINARY* r, const VARBINARY* a);

}  // namespace data

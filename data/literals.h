// Numeric literals: the slots the decorator makes for the numbers written
// in a batch.  Each constructor takes the literal's text as the lexer left
// it (digits, an optional point and digits, an optional exponent; no sign,
// except a leading "-" on a negative money literal) and returns either a
// new KIND_RO_LEAF slot holding the value or an error, never both.
//
// Typing:
//  - an integer literal that fits INT is an INT, one that fits 64 bits a
//    BIGINT, a larger one a NUMERIC: 2147483648 is a BIGINT and
//    9223372036854775808 a NUMERIC(19, 0);
//  - a decimal literal is a NUMERIC whose precision and scale its digits
//    imply: the scale counts the digits after the point, trailing zeros
//    included; the precision the significant digits, at least the scale
//    (12.50 is NUMERIC(4, 2), 0.0 NUMERIC(1, 1), 1.5e3 NUMERIC(4, 0));
//  - a money literal is a MONEY rounded to 4 decimals;
//  - a float literal is a FLOAT, rounded to the nearest double.
//
// Errors (category ERROR_ARITH, severity 100): 1069 for a decimal or money
// text of more than 100 bytes, 1081 for one that is not a number, 1072 for
// a value that needs more than 34 digits (money: 19); 1399 for a float text
// that is not a number or whose value lies beyond the largest double.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "data/slots.h"

namespace data {

// An integer literal (digits only): INT, BIGINT, or NUMERIC above 64 bits.
std::pair<std::unique_ptr<quarn::IDataslot>, Err> New_literal_INT_BIGINT_or_NUMERIC(std::string_view text);

// A decimal literal, with its implied precision and scale.
std::pair<std::unique_ptr<NUMERIC>, Err> New_literal_NUMERIC(std::string_view text);

// A money literal: precision 19, scale 4.
std::pair<std::unique_ptr<MONEY>, Err> New_literal_MONEY(std::string_view text);

// A float literal.
std::pair<std::unique_ptr<FLOAT>, Err> New_literal_FLOAT(std::string_view text);

// A FLOAT literal slot of a value: NaN gives 1094, an infinity 1093.
std::pair<std::unique_ptr<FLOAT>, Err> New_literal_FLOAT_value(double x);

}  // namespace data

// The datatype parser: every spelling of a built-in type, with its length,
// precision and scale, mapped onto one of the thirteen value types.
//
// Grammar: [NATIONAL] type-keyword [PRECISION, after "double" only]
//          [VARYING] [ "(" ( n [ "," scale ] | MAX ) ")" ]
// The parse-time codes of G_DATATYPES (binary, char, nvarchar, real, ...)
// never leave this file: they are mapped or refused here.
#include "ast/parser_base.h"
#include "lex/static_tables.h"

namespace ast {

using quarn::Datatype_t;
using quarn::Err;

namespace {

// For errors without arguments. The limit errors further down call New_Error directly because they
// also carry the value found and the value allowed.
Err datatype_error(quarn::Message_id_t id) {
  return quarn::New_Error(quarn::ERROR_SQL_SYNTAX, id, quarn::ERROR_BATCH_ABORT);
}

}  // namespace

// Each step rewrites code until step 8 turns it into a value type. "national char varying(20)"
// goes CHAR, NCHAR, NVARCHAR and ends as VARCHAR with length 20 and no fixed length. On an error,
// lexemes already eaten are not given back.
std::pair<Datatype_result, Err> Parser::Eat_builtin_datatype(eat_datatype_option_t option) {
  using namespace quarn;
  // 1. NATIONAL
  bool national = false;
  if (Cur_is_keyword(lex::LEXEME_KEYWORD_NATIONAL.Lex_subtype)) {
    national = true;
    if (Err err = Eat_next_lexeme()) return {{}, err};
  }
  // 2. The type keyword.
  if (!Cur_is(lex::LEX_IDENTPART)) return {{}, datatype_error(ERROR_SQL_DATATYPE_UNKNOWN)};
  auto it = G_DATATYPES.find(Current_lexeme.Lex_word);
  if (it == G_DATATYPES.end()) return {{}, datatype_error(ERROR_SQL_DATATYPE_UNKNOWN)};
  Datatype_t code = it->second;
  // 3. Allowances.
  bool precision_allowed = false;
  bool scale_allowed = false;
  // Decided on the keyword as written, before NATIONAL and VARYING change code. That is sound
  // because those steps map a type that takes a length to another one that does, and TEXT to
  // NTEXT, which both take none.
  switch (code) {
    case BINARY: case VARBINARY: case CHAR: case VARCHAR: case NCHAR: case NVARCHAR:
    case FLOAT: case TIME: case DATETIME2:
      precision_allowed = true;
      break;
    case DECIMAL: case NUMERIC:
      precision_allowed = scale_allowed = true;
      break;
    case DOUBLE:
      // Eats "double" itself, leaving PRECISION current, so that step 5 can eat one lexeme in
      // either case.
      if (Err err = Eat_next_lexeme()) return {{}, err};
      if (!Cur_is_keyword(lex::LEXEME_KEYWORD_PRECISION.Lex_subtype)) {
        return {{}, datatype_error(ERROR_SQL_DATATYPE_UNKNOWN)};
      }
      break;
    default: break;
  }
  // 4. NATIONAL applies to the character types only.
  if (national) {
    // Runs before VARYING is looked at, which is why step 6 has to know NCHAR as well as CHAR.
    switch (code) {
      case CHAR: code = NCHAR; break;
      case VARCHAR: code = NVARCHAR; break;
      case TEXT: code = NTEXT; break;
      default: return {{}, datatype_error(ERROR_SQL_DATATYPE_BAD_SPECIFIER_NATIONAL)};
    }
  }
  // 5. The type keyword (or PRECISION after DOUBLE).
  if (Err err = Eat_next_lexeme()) return {{}, err};
  // 6. VARYING
  if (Cur_is_keyword(lex::LEXEME_KEYWORD_VARYING.Lex_subtype)) {
    // Types that are already varying are not listed, so "varchar varying" is refused.
    switch (code) {
      case BINARY: code = VARBINARY; break;
      case CHAR: code = VARCHAR; break;
      case NCHAR: code = NVARCHAR; break;
      default: return {{}, datatype_error(ERROR_SQL_DATATYPE_BAD_SPECIFIER_VARYING)};
    }
    if (Err err = Eat_next_lexeme()) return {{}, err};
  }
  // 7. The parenthesised part.
  const bool paren = Cur_is(lex::LEX_LPAREN);
  uint16_t n = 0;
  uint16_t scale = 0;
  if (paren) {
    if (!precision_allowed) return {{}, datatype_error(ERROR_SQL_DATATYPE_PRECISION_FORBIDDEN)};
    if (Err err = Eat_next_lexeme()) return {{}, err};
    bool max = false;
    if (Cur_is(lex::LEX_LITERAL_NUMBER) && Current_lexeme.Lex_subtype == lex::LEX_SUB_INTEGRAL) {
      auto [v, err] = Current_lexeme.To_uint16();
      if (err) return {{}, err};
      n = v;
    } else if (Current_lexeme.Is_identpart_max()) {
      // MAX is expressed by switching to the matching large type. Step 8 refuses those types, so
      // varchar(max) ends in the "not implemented" error for TEXT, while char(max) is already
      // refused here.
      switch (code) {
        case VARBINARY: code = IMAGE; break;
        case VARCHAR: code = TEXT; break;
        case NVARCHAR: code = NTEXT; break;
        default: return {{}, datatype_error(ERROR_SQL_DATATYPE_MAX_PRECISION_FORBIDDEN)};
      }
      max = true;
      scale_allowed = false;
    } else {
      return {{}, datatype_error(ERROR_SQL_DATATYPE_BAD_PRECISION)};
    }
    if (Err err = Eat_next_lexeme()) return {{}, err};
    if (Cur_is(lex::LEX_COMMA)) {
      if (!scale_allowed) return {{}, datatype_error(ERROR_SQL_DATATYPE_SCALE_FORBIDDEN)};
      if (Err err = Eat_next_lexeme()) return {{}, err};
      if (!Cur_is(lex::LEX_LITERAL_NUMBER) || Current_lexeme.Lex_subtype != lex::LEX_SUB_INTEGRAL) {
        return {{}, datatype_error(ERROR_SQL_DATATYPE_BAD_SCALE)};
      }
      auto [v, err] = Current_lexeme.To_uint16();
      if (err) return {{}, err};
      scale = v;
      if (Err e = Eat_next_lexeme()) return {{}, e};
    }
    // MAX leaves n at 0, so it has to be exempted. decimal(5,5) passes; decimal(5,6) and
    // varchar(0) do not.
    if (!max && (n == 0 || scale > n)) {
      return {{}, datatype_error(ERROR_SQL_DATATYPE_BAD_VALUE_FOR_PRECISION_OR_SCALE)};
    }
  }
  // 8. Type rules.
  const uint16_t default_length = option == EAT_DATATYPE_OPTION_DECLARE ? 1 : 30;
  // Checks n against the limit and builds the result. Without parentheses n is 0, so the check
  // passes and the default length is used. varchar(8001) fails with the arguments 8001 and 8000.
  auto length = [&](uint16_t limit, Datatype_t type, bool fixlen) -> std::pair<Datatype_result, Err> {
    if (n > limit) {
      return {{}, New_Error(ERROR_SQL_SYNTAX, ERROR_SQL_DATATYPE_BAD_VALUE_FOR_PRECISION, ERROR_BATCH_ABORT,
                            static_cast<int64_t>(n), static_cast<int64_t>(limit))};
    }
    return {Datatype_result{type, paren ? n : default_length, 0, fixlen}, nullptr};
  };
  std::pair<Datatype_result, Err> r;
  switch (code) {
    // Only plain "binary" ends here; "binary varying" has become VARBINARY in step 6.
    case BINARY: return {{}, datatype_error(ERROR_SQL_DATATYPE_BINARY_NOT_IMPLEMENTED)};
    case VARBINARY: r = length(8000, VARBINARY, false); break;
    case IMAGE: return {{}, datatype_error(ERROR_SQL_DATATYPE_IMAGE_NOT_IMPLEMENTED)};
    // CHAR shares the value type of VARCHAR and differs by the fixed-length flag.
    case CHAR: r = length(8000, VARCHAR, true); break;
    case VARCHAR: r = length(8000, VARCHAR, false); break;
    case TEXT: case NTEXT: return {{}, datatype_error(ERROR_SQL_DATATYPE_TEXT_NOT_IMPLEMENTED)};
    // The national types also become VARCHAR; what remains of the difference is the lower limit of
    // 4000.
    case NCHAR: r = length(4000, VARCHAR, true); break;
    case NVARCHAR: r = length(4000, VARCHAR, false); break;
    case BIT: case TINYINT: case SMALLINT: case INT: case BIGINT:
      r = {Datatype_result{code, 0, 0, false}, nullptr};
      break;
    case SMALLMONEY: case MONEY: r = {Datatype_result{MONEY, 0, 0, false}, nullptr}; break;
    case DECIMAL: case NUMERIC: {
      // Plain "decimal" is decimal(18, 0). The scale needs no further check, as step 7 has already
      // kept it at or below the precision.
      const uint16_t p = paren ? n : 18;
      if (p > 34) {
        return {{}, New_Error(ERROR_SQL_SYNTAX, ERROR_SQL_DATATYPE_BAD_VALUE_FOR_PRECISION, ERROR_BATCH_ABORT,
                              static_cast<int64_t>(p), int64_t{34})};
      }
      r = {Datatype_result{NUMERIC, p, scale, false}, nullptr};
      break;
    }
    case REAL: case DOUBLE: r = {Datatype_result{FLOAT, 0, 0, false}, nullptr}; break;
    case FLOAT:
      // The number in float(n) is checked and then dropped: float(24) and float(53) give the same
      // type with precision 0.
      if (n > 53) {
        return {{}, New_Error(ERROR_SQL_SYNTAX, ERROR_SQL_DATATYPE_BAD_VALUE_FOR_PRECISION, ERROR_BATCH_ABORT,
                              static_cast<int64_t>(n), int64_t{53})};
      }
      r = {Datatype_result{FLOAT, 0, 0, false}, nullptr};
      break;
    case DATE: r = {Datatype_result{DATE, 0, 0, false}, nullptr}; break;
    case TIME: r = {Datatype_result{TIME, 0, 0, false}, nullptr}; break;
    // All three share one value type, so the precision in datetime2(7) is accepted but not kept.
    case SMALLDATETIME: case DATETIME: case DATETIME2:
      r = {Datatype_result{DATETIME, 0, 0, false}, nullptr};
      break;
    default: return {{}, datatype_error(ERROR_SQL_DATATYPE_UNKNOWN)};
  }
  if (r.second) return r;
  // 10. The closing parenthesis, after every check above.
  if (paren) {
    // Checked last, so "varchar(9000" reports the length and not the missing parenthesis. It also
    // catches extra text such as "varchar(10 20)".
    if (!Cur_is(lex::LEX_RPAREN)) return {{}, datatype_error(ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
    if (Err err = Eat_next_lexeme()) return {{}, err};
  }
  return r;
}

}  // namespace ast

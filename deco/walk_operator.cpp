// Operator and CASE typing: instruction code, implicit casts, result
// slot, collator operand.
//
// An operator works on the encompassing datatype T of its operands (the
// highest Datatype_t code); the tables below map (operator, T) to the
// machine's code.  A pair missing from them is error 1202.  A text
// comparison, LIKE and a text IN get a collator operand chosen here, so the
// machine never looks at collations of its own.
#include <algorithm>

#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/typing.h"
#include "deco/walk_cast.h"
#include "quarn/panic.h"

namespace deco {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace {

Err illegal_operands() { return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_OPERATOR_OPERANDS); }

Datatype_t type_of(const Token_primary* t) { return t->Prim_dataslot->Datatype(); }

// Unary minus, +, -, *, /, % by T; 0 where the table has a dash.
Instrcode_t arith_code(Datatype_t t, int op) {
  using namespace quarn;
  // The codes of one type are consecutive in the order of op, so INT multiplication, op 3, is 239
  // + 3 = 242. MONEY, NUMERIC and FLOAT stop before op 5 because they have no %: 327 + 5 = 332 is
  // already MONEY's code for =.
  switch (t) {
    case VOID: return static_cast<Instrcode_t>(1 + op);
    case VARBINARY: return op == 1 ? 49 : 0;
    case VARCHAR: return op == 1 ? 75 : 0;
    case TINYINT: return static_cast<Instrcode_t>(165 + op);
    case SMALLINT: return static_cast<Instrcode_t>(202 + op);
    case INT: return static_cast<Instrcode_t>(239 + op);
    case BIGINT: return static_cast<Instrcode_t>(283 + op);
    case MONEY: return op < 5 ? static_cast<Instrcode_t>(327 + op) : 0;
    case NUMERIC: return op < 5 ? static_cast<Instrcode_t>(365 + op) : 0;
    case FLOAT: return op < 5 ? static_cast<Instrcode_t>(403 + op) : 0;
    default: return 0;
  }
}

// &, |, ^, ~ by T.
Instrcode_t bitwise_code(Datatype_t t, int op) {
  using namespace quarn;
  // For the integer types these follow directly after the six arithmetic codes: ~ on INT is 245 +
  // 3 = 248, and 249 begins its comparisons.
  switch (t) {
    case BIT: return static_cast<Instrcode_t>(135 + op);
    case TINYINT: return static_cast<Instrcode_t>(171 + op);
    case SMALLINT: return static_cast<Instrcode_t>(208 + op);
    case INT: return static_cast<Instrcode_t>(245 + op);
    case BIGINT: return static_cast<Instrcode_t>(289 + op);
    default: return 0;
  }
}

}  // namespace

// = > < >= <= <>, IS NULL, IS NOT NULL, IN, NOT IN, CASE (0 to 10) by T.
Instrcode_t Comparison_code(Datatype_t t, int op) {
  using namespace quarn;
  Instrcode_t base = 0;
  switch (t) {
    case VOID: base = 7; break;
    case VARBINARY: base = 50; break;
    // The text codes come in two runs because 82 and 83 are LIKE and NOT LIKE: <> is 76 + 5 = 81,
    // while IS NULL starts again at 84 and CASE is 84 + 4 = 88.
    case VARCHAR: return static_cast<Instrcode_t>(op < 6 ? 76 + op : 84 + (op - 6));
    case BIT: base = 139; break;
    case TINYINT: base = 175; break;
    case SMALLINT: base = 212; break;
    case INT: base = 249; break;
    case BIGINT: base = 293; break;
    case MONEY: base = 332; break;
    case NUMERIC: base = 370; break;
    case FLOAT: base = 408; break;
    case DATE: base = 459; break;
    case TIME: base = 510; break;
    case DATETIME: base = 559; break;
    // BOOLEAN has no entry, so a CASE that yields a condition gets 0 here and ends as an error in
    // the caller.
    default: return 0;
  }
  return static_cast<Instrcode_t>(base + op);
}

// Derives the result shape of a NUMERIC operator from its machine code. Both operands must already
// be NUMERIC, otherwise it panics, and right is null for negation. i1 and i2 count the digits
// before the decimal point.
std::pair<uint16_t, uint16_t> compute_numeric_precision_scale(Instrcode_t code, const Token_primary* left,
                                                              const Token_primary* right) {
  if (type_of(left) != quarn::NUMERIC || (right != nullptr && type_of(right) != quarn::NUMERIC)) {
    quarn::Panic("assertion failed");
  }
  const int p1 = Slot_precision(*left->Prim_dataslot), s1 = Slot_scale(*left->Prim_dataslot);
  const int p2 = right ? Slot_precision(*right->Prim_dataslot) : 0, s2 = right ? Slot_scale(*right->Prim_dataslot) : 0;
  const int i1 = p1 - s1, i2 = p2 - s2;
  int digits = 0, scale = 0;
  switch (code) {
    case 365:
      // Negation: the operand's own type holds every result, so the
      // precision and scale are kept as they are (no 28-digit or 6-decimal
      // cut, which would refuse or round values of the operand's type).
      ast::assert_(right == nullptr);
      return {static_cast<uint16_t>(p1), static_cast<uint16_t>(s1)};
    case 366:
    // A sum can carry into one more digit before the point, as 99.5 + 0.55 does. NUMERIC(10,2) +
    // NUMERIC(8,3) has 8 and 5 such digits, so digits is 9 and scale 3, which gives (12,3).
    case 367: ast::assert_(right != nullptr), digits = std::max(i1, i2) + 1, scale = std::max(s1, s2); break;
    case 368: ast::assert_(right != nullptr), digits = i1 + i2 + 1, scale = s1 + s2; break;
    // Dividing by the smallest step of the divisor, such as 0.001, lengthens the quotient by s2
    // digits. NUMERIC(10,2) / NUMERIC(8,3) gets 8 + 3 = 11 digits before the point and the fixed
    // scale 6, so (17,6).
    case 369: ast::assert_(right != nullptr), digits = i1 + s2, scale = 6; break;
    default: quarn::Panic("numeric operator unknown");
  }
  // Scale is capped at 6 and digits at 28, so the precision from here is at most 34. NUMERIC(20,4)
  // * NUMERIC(20,4) asks for 33 digits and scale 8 and gets (34,6).
  scale = std::min(scale, 6);
  return {static_cast<uint16_t>(std::min(digits, 28) + scale), static_cast<uint16_t>(scale)};
}

// Finds one shape for all nodes by taking the largest digit count before the point and the largest
// scale separately. (5,2) and (8,0) need 8 digits and scale 2, so (10,2); the larger precision
// alone, 8, would be two digits short.
std::pair<uint16_t, uint16_t> compute_numeric_precision_scale_encompassing(const std::vector<Token_primary*>& nodes) {
  int digits = 1, scale = 0;
  for (const Token_primary* n : nodes) {
    if (type_of(n) != quarn::NUMERIC) quarn::Panic("assertion failed");
    const int p = Slot_precision(*n->Prim_dataslot), s = Slot_scale(*n->Prim_dataslot);
    digits = std::max(digits, p - s);
    scale = std::max(scale, s);
  }
  scale = std::min(scale, 6);
  return {static_cast<uint16_t>(std::min(digits, 28) + scale), static_cast<uint16_t>(scale)};
}

namespace {

// The result lies between 1 and 8000, so an empty list or nodes of precision 0 still give a length
// of 1.
uint16_t precision_largest(const std::vector<Token_primary*>& nodes, Datatype_t t) {
  int p = 1;
  for (const Token_primary* n : nodes) {
    if (type_of(n) != t) quarn::Panic("assertion failed");
    p = std::max<int>(p, Slot_precision(*n->Prim_dataslot));
  }
  return static_cast<uint16_t>(std::min(p, 8000));
}

// Adds up in int and caps afterwards: lengths 5000 and 4000 give 8000, not 9000. A sum of 0 is
// raised to 1.
uint16_t precision_sum(const std::vector<Token_primary*>& nodes, Datatype_t t) {
  int p = 0;
  for (const Token_primary* n : nodes) {
    if (type_of(n) != t) quarn::Panic("assertion failed");
    p += Slot_precision(*n->Prim_dataslot);
  }
  if (p == 0) p = 1;
  return static_cast<uint16_t>(std::min(p, 8000));
}

}  // namespace

uint16_t compute_varchar_precision_largest(const std::vector<Token_primary*>& n) { return precision_largest(n, quarn::VARCHAR); }
uint16_t compute_varchar_precision_sum(const std::vector<Token_primary*>& n) { return precision_sum(n, quarn::VARCHAR); }
uint16_t compute_varbinary_precision_largest(const std::vector<Token_primary*>& n) { return precision_largest(n, quarn::VARBINARY); }
uint16_t compute_varbinary_precision_sum(const std::vector<Token_primary*>& n) { return precision_sum(n, quarn::VARBINARY); }

// One node of variable length makes the whole result variable. An empty list yields true.
bool compute_varchar_fixlen_flag(const std::vector<Token_primary*>& nodes) {
  for (const Token_primary* n : nodes) {
    if (type_of(n) != quarn::VARCHAR) quarn::Panic("assertion failed");
    if (!Slot_fixlen(*n->Prim_dataslot)) return false;
  }
  return true;
}

// Chooses one collation for a group of text values. A stronger node replaces the choice so far, a
// weaker one is skipped, and two of equal strength must name the same collation. The scan starts
// from the server default at default strength, so plain literals end there; a column of collation
// A beside a literal gives A, while two columns of A and B are a conflict.
std::tuple<quarn::Collstrength_t, std::string, Err> Decorator::compute_varchar_collation_encompassing(
    const std::vector<Token_primary*>& nodes) {
  quarn::Collstrength_t strength = quarn::COLLSTRENGTH_DEFAULT;
  std::string name = Server_default_collation;
  for (const Token_primary* n : nodes) {
    if (n->Prim_collation_strength < strength) continue;
    if (n->Prim_collation_strength > strength) {
      strength = n->Prim_collation_strength;
      name = n->Prim_collation;
      continue;
    }
    if (n->Prim_collation != name) {
      return {strength, "", ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLLATIONS_CONFLICT, n->Prim_collation, name)};
    }
  }
  return {strength, name, nullptr};
}

// Builds the operand complete with its constant slot, because it is attached after the operands
// have been walked. walk_Token_primary_and_simplify asserts the kind and datatype set here once
// the operator returns.
Token_primary* Decorator::new_syscollator_node(std::string_view collation, lex::Coord_t at) {
  Token_primary* c = Create_TOK_PRIM_LITERAL_SYSCOLLATOR(collation);
  c->Tok_batch_line = at;
  auto slot = std::make_unique<data::SYSCOLLATOR>(quarn::KIND_RO_LEAF, std::string(collation));
  slot->Set_value_state();
  c->Prim_dataslot = Own(std::move(slot));
  return c;
}

namespace {

// The mode decides which operands are checked or cast, and to what type; the transform decides
// which length, scale or collation work follows. Each operator gets one of both.
enum mode_t { MODE_UNARY, MODE_BINARY, MODE_LIST, MODE_PATTERN, MODE_DATE_ARITH, MODE_DATE_PLUS_TIME };
enum transform_t { PS_NONE, PS_NUMERIC, PS_VARBINARY_SUM, PS_VARCHAR_SUM, PS_VARCHAR_COMPARE, PS_LIKE, PS_IN_VARCHAR };

}  // namespace

// The order of the steps matters: the operands are walked to learn their types, then the subtype
// and T select code, mode and ps, then the operands are cast. Shape and collation come last,
// because the precision helpers panic on an operand that does not yet have the expected type.
Err Decorator::walk_Token_primary_operator(Token_primary* node) {
  Datatype_t L{}, R{}, T{};
  switch (node->Prim_cardinality) {
    case ast::CARD_UNARY:
    case ast::CARD_LEFT_ONLY:
      if (Err e = walk_Token_primary_and_simplify(node->Prim_left)) return e;
      L = T = type_of(node->Prim_left);
      break;
    case ast::CARD_BINARY:
    case ast::CARD_LIKE:
      if (Err e = walk_Token_primary_and_simplify(node->Prim_left)) return e;
      if (Err e = walk_Token_primary_and_simplify(node->Prim_right)) return e;
      L = type_of(node->Prim_left), R = type_of(node->Prim_right);
      T = std::max(L, R);
      break;
    case ast::CARD_LEFT_LIST:
      if (Err e = walk_Token_primary_and_simplify(node->Prim_left)) return e;
      L = T = type_of(node->Prim_left);
      for (Token_primary* el : node->Prim_listexpr) {
        if (Err e = walk_Token_primary_and_simplify(el)) return e;
        T = std::max(T, type_of(el));
      }
      break;
    case ast::CARD_LEFT_SUBQUERY: return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET);
    default: quarn::Panic("Unknown prim_cardinality");
  }
  Info_line = node->Tok_batch_line;

  Instrcode_t code = 0;
  Datatype_t result = quarn::BOOLEAN;
  mode_t mode = MODE_UNARY;
  transform_t ps = PS_NONE;
  auto arith = [&](int op) {
    code = arith_code(T, op);
    result = T;
    mode = op == 0 ? MODE_UNARY : MODE_BINARY;
    // A T-SQL TINYINT is unsigned, so the negation of 5 does not fit it and the result is widened
    // to SMALLINT.
    if (T == quarn::TINYINT && op == 0) result = quarn::SMALLINT;
    if (T == quarn::NUMERIC) ps = PS_NUMERIC;
    if (T == quarn::VARBINARY) ps = PS_VARBINARY_SUM;
    if (T == quarn::VARCHAR) ps = PS_VARCHAR_SUM;
    // arith_code has no entry for DATETIME; its 0 is replaced for + and - alone, so the other
    // arithmetic operators stay illegal.
    if (T == quarn::DATETIME && (op == 1 || op == 2)) {
      code = op == 1 ? 557 : 558;
      mode = MODE_DATE_ARITH;
    }
    // DATE + TIME makes a DATETIME, a type that neither operand has, so the result is set by hand.
    // The order counts: with TIME on the left the code stays 0 and the operator is refused.
    if (T == quarn::TIME && op == 1 && L == quarn::DATE && R == quarn::TIME) {
      code = 556;
      result = quarn::DATETIME;
      mode = MODE_DATE_PLUS_TIME;
    }
  };
  auto bitwise = [&](int op) {
    code = bitwise_code(T, op);
    result = T;
    mode = op == 3 ? MODE_UNARY : MODE_BINARY;
  };
  auto compare = [&](int op) {
    code = Comparison_code(T, op);
    mode = op < 6 ? MODE_BINARY : (op < 8 ? MODE_UNARY : MODE_LIST);
    // IS NULL and IS NOT NULL look at no characters, so they need no collator even on text.
    if (T == quarn::VARCHAR) ps = op < 6 ? PS_VARCHAR_COMPARE : (op < 8 ? PS_NONE : PS_IN_VARCHAR);
  };
  auto logical = [&](Instrcode_t c, mode_t m) {
    code = T == quarn::BOOLEAN ? c : 0;
    mode = m;
  };
  switch (node->Prim_subtype) {
    case ast::TOK_PRIM_OPERATOR_UNARY_PLUS: quarn::Panic("unary plus should not exist any more in the ast tree");
    case ast::TOK_PRIM_OPERATOR_UNARY_MINUS: arith(0); break;
    case ast::TOK_PRIM_OPERATOR_PLUS: arith(1); break;
    case ast::TOK_PRIM_OPERATOR_MINUS: arith(2); break;
    case ast::TOK_PRIM_OPERATOR_MULT: arith(3); break;
    case ast::TOK_PRIM_OPERATOR_DIV: arith(4); break;
    case ast::TOK_PRIM_OPERATOR_MOD: arith(5); break;
    case ast::TOK_PRIM_OPERATOR_BIT_AND: bitwise(0); break;
    case ast::TOK_PRIM_OPERATOR_BIT_OR: bitwise(1); break;
    case ast::TOK_PRIM_OPERATOR_BIT_XOR: bitwise(2); break;
    case ast::TOK_PRIM_OPERATOR_BIT_UNARY_NOT: bitwise(3); break;
    case ast::TOK_PRIM_OPERATOR_COMP_EQUAL: compare(0); break;
    case ast::TOK_PRIM_OPERATOR_COMP_GREATER: compare(1); break;
    case ast::TOK_PRIM_OPERATOR_COMP_LESS: compare(2); break;
    case ast::TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL: compare(3); break;
    case ast::TOK_PRIM_OPERATOR_COMP_LESS_EQUAL: compare(4); break;
    case ast::TOK_PRIM_OPERATOR_COMP_NOT_EQUAL: compare(5); break;
    case ast::TOK_PRIM_OPERATOR_IS_NULL: compare(6); break;
    case ast::TOK_PRIM_OPERATOR_IS_NOT_NULL: compare(7); break;
    case ast::TOK_PRIM_OPERATOR_IN_LIST: compare(8); break;
    case ast::TOK_PRIM_OPERATOR_NOT_IN_LIST: compare(9); break;
    case ast::TOK_PRIM_OPERATOR_LOGICAL_UNARY_NOT: logical(45, MODE_UNARY); break;
    case ast::TOK_PRIM_OPERATOR_LOGICAL_AND: logical(46, MODE_BINARY); break;
    case ast::TOK_PRIM_OPERATOR_LOGICAL_OR: logical(47, MODE_BINARY); break;
    case ast::TOK_PRIM_OPERATOR_LIKE:
    case ast::TOK_PRIM_OPERATOR_NOT_LIKE:
      code = T == quarn::REGEXPLIKE ? (node->Prim_subtype == ast::TOK_PRIM_OPERATOR_LIKE ? 82 : 83) : 0;
      mode = MODE_PATTERN;
      ps = PS_LIKE;
      break;
    default: quarn::Panic("operator or datatype unknown");
  }
  // This test must stay ahead of the casts and the ps step. Unary minus on text, for example, has
  // already set PS_VARCHAR_SUM, which would go on to read a right operand.
  if (code == 0) return illegal_operands();

  auto cast_to = [&](Token_primary*& operand, Datatype_t to) -> Err {
    if (type_of(operand) == to) return nullptr;
    auto [c, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(operand, to);
    if (err) return err;
    operand = c;
    return nullptr;
  };
  switch (mode) {
    case MODE_UNARY:
    case MODE_DATE_PLUS_TIME: break;
    case MODE_BINARY:
      // T is the higher of the two types, so at least one side already has it and a single cast is
      // enough.
      if (type_of(node->Prim_left) == T) {
        if (Err e = cast_to(node->Prim_right, T)) return e;
      } else if (Err e = cast_to(node->Prim_left, T)) {
        return e;
      }
      break;
    case MODE_LIST:
      if (Err e = cast_to(node->Prim_left, T)) return e;
      for (Token_primary*& el : node->Prim_listexpr) {
        if (Err e = cast_to(el, T)) return e;
      }
      break;
    case MODE_PATTERN:
      if (Err e = cast_to(node->Prim_left, quarn::VARCHAR)) return e;
      if (type_of(node->Prim_right) != quarn::REGEXPLIKE) return illegal_operands();
      break;
    case MODE_DATE_ARITH:
      // The DATETIME must stand on the left, so 1 + d is refused. The right side has to be one of
      // the listed integer types and is brought to INT; a second DATETIME or a FLOAT falls through
      // to the bad-type error.
      if (L != quarn::DATETIME) return illegal_operands();
      switch (R) {
        case quarn::TINYINT:
        case quarn::SMALLINT:
        case quarn::BIGINT:
          if (Err e = cast_to(node->Prim_right, quarn::INT)) return e;
          break;
        case quarn::INT: break;
        default: return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_DATETIME_ADD_BAD_TYPE);
      }
      break;
  }

  uint16_t precision = 0, scale = 0;
  quarn::Collstrength_t strength = quarn::COLLSTRENGTH_DEFAULT;
  std::string collation, collator;
  switch (ps) {
    case PS_NONE: break;
    case PS_NUMERIC: {
      // Negation passes a null right operand, which compute_numeric_precision_scale asserts for
      // code 365.
      Token_primary* right = node->Prim_cardinality == ast::CARD_BINARY ? node->Prim_right : nullptr;
      std::tie(precision, scale) = compute_numeric_precision_scale(code, node->Prim_left, right);
      break;
    }
    case PS_VARBINARY_SUM: precision = compute_varbinary_precision_sum({node->Prim_left, node->Prim_right}); break;
    case PS_VARCHAR_SUM: {
      precision = compute_varchar_precision_sum({node->Prim_left, node->Prim_right});
      auto [s, name, err] = compute_varchar_collation_encompassing({node->Prim_left, node->Prim_right});
      if (err) return err;
      strength = s, collation = name;
      break;
    }
    case PS_VARCHAR_COMPARE:
    case PS_LIKE: {
      auto [s, name, err] = compute_varchar_collation_encompassing({node->Prim_left, node->Prim_right});
      if (err) return err;
      collator = name;
      break;
    }
    // IN compares under the collation of its left operand; the collations of the list elements are
    // not consulted.
    case PS_IN_VARCHAR: collator = node->Prim_left->Prim_collation; break;
  }
  if (!collator.empty()) {
    ast::assert_(result == quarn::BOOLEAN);
    node->Prim_syscollator = new_syscollator_node(collator, node->Tok_batch_line);
  }
  // A VARCHAR result must carry a collation and no other result may. A new rule that yields
  // VARCHAR has to fill collation, as PS_VARCHAR_SUM does.
  ast::assert_((result == quarn::VARCHAR) == !collation.empty());
  node->Prim_dataslot = New_result_slot(result, precision, scale, false);
  node->Prim_collation_strength = strength;
  node->Prim_collation = collation;
  node->Prim_instruction_code = code;
  return nullptr;
}

Err Decorator::walk_Token_primary_CASE(Token_primary* node) {
  auto& list = node->Prim_listexpr;
  // The list holds pairs, the condition at the even index and its result at the odd one, so an
  // ELSE has to arrive as a pair as well.
  ast::assert_(list.size() % 2 == 0 && !list.empty());
  for (size_t i = 0; i < list.size(); i += 2) {
    if (Err e = walk_Token_primary_and_simplify(list[i])) return e;
    if (Err e = walk_Token_primary_and_simplify(list[i + 1])) return e;
  }
  Info_line = node->Tok_batch_line;
  // The highest type among the results becomes the type of the CASE. INT and BIGINT results give
  // BIGINT, and the code is 293 + 10 = 303.
  Datatype_t C = quarn::VOID;
  for (size_t i = 1; i < list.size(); i += 2) C = std::max(C, type_of(list[i]));
  const Instrcode_t code = Comparison_code(C, 10);
  if (code == 0) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_SYSFUNC_OPERAND, node->Prim_name);
  for (size_t i = 0; i < list.size(); i += 2) {
    if (type_of(list[i]) == quarn::BOOLEAN) continue;
    auto [c, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(list[i], quarn::BOOLEAN);
    if (err) return err;
    list[i] = c;
  }
  std::vector<Token_primary*> thens;
  for (size_t i = 1; i < list.size(); i += 2) {
    // Results are cast to C before their shape is computed, since the helpers below panic on mixed
    // types. thens collects the nodes after casting, so their lengths and collations are the ones
    // that count.
    if (type_of(list[i]) != C) {
      auto [c, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(list[i], C);
      if (err) return err;
      list[i] = c;
    }
    thens.push_back(list[i]);
  }
  uint16_t precision = 0, scale = 0;
  quarn::Collstrength_t strength = quarn::COLLSTRENGTH_DEFAULT;
  std::string collation;
  switch (C) {
    case quarn::NUMERIC: std::tie(precision, scale) = compute_numeric_precision_scale_encompassing(thens); break;
    case quarn::VARBINARY: precision = compute_varbinary_precision_largest(thens); break;
    case quarn::VARCHAR: {
      // A CASE delivers one of its results, so the longest length is enough: VARCHAR(5) and
      // VARCHAR(12) give 12, where + would give 17.
      precision = compute_varchar_precision_largest(thens);
      auto [s, name, err] = compute_varchar_collation_encompassing(thens);
      if (err) return err;
      strength = s, collation = name;
      break;
    }
    default: break;
  }
  node->Prim_dataslot = New_result_slot(C, precision, scale, false);
  node->Prim_collation_strength = strength;
  node->Prim_collation = collation;
  node->Prim_instruction_code = code;
  return nullptr;
}

}  // namespace deco

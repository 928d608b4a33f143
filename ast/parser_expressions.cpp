// The expression parser.
//
// Eat_expression reads an alternation of terms and operators into a ring of
// nodes closed by an anchor, files every operator in the list of its
// precedence level (0 binds tightest, 7 loosest), then reduces the ring
// level by level: each operator takes its operands out of the ring and
// stays in their place, complete.  Precedence costs no recursion; only
// bracketed constructs (parentheses, argument lists, CASE, CAST) nest calls,
// bounded by MAX_EXPRESSION_DEPTH, and one outermost expression holds at
// most MAX_OPERATORS_PER_EXPRESSION operators, so the height of every tree
// made here is bounded (see README.md).
//
// Invariants of one Eat_expression call:
//  1. Terms enter the ring complete; operators enter it uncomplete and
//     become complete when the reduction gives them their operands.
//  2. Left-associative operators are appended to their level's list and
//     right-associative ones (the unary operators) put in front, so a level
//     reduces left to right and unary chains innermost first.
//  3. An operator only takes complete neighbours: a neighbour still waiting
//     for its own operands (a looser operator) is error 1176.
//  4. After success the ring is gone, the result's links are null and the
//     depth counter is back where it was.
#include <utility>

#include "ast/parser_base.h"
#include "lex/static_tables.h"
#include "quarn/panic.h"

namespace ast {

using lex::LEX_IDENTPART;
using lex::LEX_OPERATOR;
using quarn::Err;

namespace {

// Lexeme subtypes of the operators (the keyword and operator table's).
enum : lex::Lex_subtype_t {
  // These numbers are compared with Current_lexeme.Lex_subtype, so a change in the lexer's table
  // must be repeated here.
  OP_AND = 176, OP_OR = 177, OP_NOT = 178, OP_IS = 179, OP_LIKE = 180, OP_ESCAPE = 181,
  OP_BETWEEN = 182, OP_IN = 183, OP_SOME = 184, OP_ANY = 185, OP_ALL = 186,
  OP_PLUS = 187, OP_MINUS = 188, OP_MULT = 189, OP_DIV = 190, OP_MOD = 191,
  OP_BIT_AND = 192, OP_BIT_OR = 193, OP_BIT_XOR = 194, OP_BIT_NOT = 195,
  OP_EQUAL = 196, OP_GREATER = 197, OP_LESS = 198, OP_GREATER_EQUAL = 199, OP_LESS_EQUAL = 200,
  OP_NOT_EQUAL = 201,
};

enum : lex::Lex_subtype_t {
  KW_AS = 7, KW_CASE = 17, KW_CAST = 18, KW_COLLATE = 23, KW_CONVERT = 31, KW_CURRENT_TIMESTAMP = 35,
  KW_CURRENT_USER = 36, KW_DEFAULT = 43, KW_ELSE = 52, KW_END = 53, KW_EXISTS = 58, KW_LEFT = 89,
  KW_NULL = 95, KW_RIGHT = 128, KW_SELECT = 137, KW_SESSION_USER = 138, KW_SYSTEM_USER = 146,
  KW_THEN = 150, KW_USER = 166, KW_WHEN = 171,
};

// The properties that make a node a particular operator. They are written together by set_op, both
// when an operator is first read and when the reduction turns it into another one.
struct Op_row {
  Prim_subtype_t subtype;
  std::string_view name;
  Prim_precedence_t level;
  Prim_associativity_t assoc;
  Prim_cardinality_t card;
};

// Changes what operator a node is and leaves its operands, ring links and status alone, so a node
// can be rewritten while it stays in its place. The ANY/ALL comparison is cleared here, so a
// caller that needs one has to set it after this call.
void set_op(Token_primary* t, const Op_row& r) {
  t->Prim_subtype = r.subtype;
  t->Prim_name = r.name;
  t->prim_precedence = r.level;
  t->prim_associativity = r.assoc;
  t->Prim_cardinality = r.card;
  t->Prim_any_all_comp_operator_subtype = static_cast<Prim_subtype_t>(0);
}

// Relies on the comparison subtypes being numbered without a gap from EQUAL to NOT_EQUAL; another
// subtype put between them would count as a comparison too.
bool is_comparison(Prim_subtype_t s) {
  return s >= TOK_PRIM_OPERATOR_COMP_EQUAL && s <= TOK_PRIM_OPERATOR_COMP_NOT_EQUAL;
}

// Restores a flag or counter on every way out of a scope.
template <class T>
struct Restore {
  // Initialised as {x, x}: the first binds the reference, the second copies the value to go back
  // to. The copy has to be taken before the scope changes x.
  T& ref;
  T value;
  ~Restore() { ref = value; }
};

}  // namespace

// ---- oplist_t ----

void oplist_t::init_slice(int level) {
  // Prepares one level's list. put_operator calls it the first time a level gets an operator, so
  // an expression sets up just the levels it uses.
  if (level < 0 || level >= LEVELS) quarn::Panic("unknown precedence");
  lists[level].clear();
  // Levels 1 and 2 hold the multiplicative, additive and bitwise operators and get room for four
  // entries, the others for two.
  lists[level].set_inline_capacity(level == 1 || level == 2 ? 4 : 2);
  lists[level].mark_set_up();
}

// Files an operator by its own level and associativity, so both must be set before the call. For
// "- ~ x" the minus is filed first and the tilde then goes in front of it: the list reads ~, -,
// and the tilde takes x before the minus takes the tilde.
void oplist_t::put_operator(Token_primary* op) {
  assert_(op->Prim_type == TOK_PRIM_OPERATOR);
  const int level = op->prim_precedence;
  if (level >= LEVELS) quarn::Panic("unknown precedence");
  auto& l = lists[level];
  if (!l.set_up()) init_slice(level);
  if (op->prim_associativity == ASSOC_LEFT) {
    l.push_back(op);
  } else {
    assert_(op->prim_associativity == ASSOC_RIGHT);
    l.push_front(op);
  }
}

// Finds the operator by address in the list of its present level, so that level must still be the
// one it was filed under. An operator that is not in the list is a programming error and panics.
// Callers also unchain the node, as the list and the ring are separate.
void oplist_t::remove(Token_primary* op) {
  const int level = op->prim_precedence;
  if (level >= LEVELS) quarn::Panic("unknown precedence");
  auto& l = lists[level];
  for (size_t i = 0; i < l.size(); i++) {
    if (l[i] == op) {
      l.erase(i);
      return;
    }
  }
  quarn::Panic("token to remove not found");
}

// ---- Eat_expression ----

Prim_result Parser::Eat_expression() {
  // The anchor lives only for this call.
  Token_primary anchor_node;
  Token_primary* anchor = &anchor_node;
  anchor->Prim_type = TOK_PRIMARY_ANCHOR;
  anchor->Prim_subtype = TOK_PRIMARY_ANCHOR_SUB;
  // Being uncomplete is what keeps the anchor from being taken as an operand: take() refuses it
  // like an operator that still waits for its own operands.
  anchor->Prim_status = STATUS_UNCOMPLETE;
  oplist_t ops;
  Info_line_update();

  // Declared before the increment so that the old depth is what comes back, on the error returns
  // as well. A call at depth MAX_EXPRESSION_DEPTH is still accepted, the next deeper one fails.
  Restore<int> depth{expression_recursivity_depth, expression_recursivity_depth};
  if (++expression_recursivity_depth > MAX_EXPRESSION_DEPTH) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_EXPRESSION_DEPTH_EXCEEDED)};
  }
  // Reset by the outermost call alone, so nested expressions share one budget: "(a + b) * (c + d)"
  // counts three operators, two of them read by nested calls.
  if (expression_recursivity_depth == 1) expression_operator_count = 0;
  // Counts operators as they are read, including those that leave no node in the tree, such as a
  // unary plus or a minus folded into a number.
  auto count_operator = [&]() -> Err {
    if (++expression_operator_count > MAX_OPERATORS_PER_EXPRESSION) {
      return Syntax_error(quarn::ERROR_INVALID_SYNTAX_EXPRESSION_TOO_MANY_OPERATORS);
    }
    return nullptr;
  };

  // P is the node after which the next unary operator or term is chained; last is the node after
  // which the next binary or postfix operator goes.
  Token_primary* P = anchor;
  Token_primary* last = nullptr;
  for (;;) {
    // Term position: unary operators, then the term.
    while (Cur_is(LEX_OPERATOR)) {
      // Where a term is due just the unary operators are accepted, so "a + * b" fails here at the
      // star.
      auto [op, err] = Eat_operator(true);
      if (err) return {nullptr, err};
      if (Err e = count_operator()) return {nullptr, e};
      // A unary plus changes nothing, so it enters neither the ring nor the lists. P stays where
      // it was, and in "- + 5" the minus still meets the number directly.
      if (op->Prim_subtype == TOK_PRIM_OPERATOR_UNARY_PLUS) continue;
      ops.put_operator(op);
      token_chain(P, op);
      P = op;
    }
    auto [term, err] = Eat_term();
    if (err) return {nullptr, err};
    // A minus directly before a number becomes part of the literal: "- 5" leaves one literal and
    // no operator. In "a - 5" P is the binary minus, so nothing is folded. At most one sign is
    // folded per term: in "- - 5" the inner minus goes into the literal and the outer one stays an
    // operator. Money literals keep their minus as an operator.
    if (term->Prim_type == TOK_PRIM_LITERAL_NUMBER && term->Prim_subtype != TOK_PRIM_LITERAL_NUMBER_MONEY &&
        !term->Prim_name.starts_with('-') && P->Is_operator(TOK_PRIM_OPERATOR_UNARY_MINUS)) {
      // Read while P is still linked; afterwards the literal is chained in the place the minus
      // had.
      Token_primary* before = static_cast<Token_primary*>(P->Prev());
      token_unchain(P);
      // The minus must leave its level's list as well as the ring, or reduce would later give
      // operands to a node that is no longer in the ring.
      ops.remove(P);
      transform_token_primary_to_negative_literal_number(term);
      P = before;
    }
    token_chain(P, term);
    last = term;
    // Operator position.
    bool more = false;
    // Runs more than once when an operator needs nothing on its right. In "a is null and b" the IS
    // NULL goes round again, then AND leaves the loop and asks for another term.
    while (Cur_is(LEX_OPERATOR)) {
      auto [op, e] = Eat_operator(false);
      if (e) return {nullptr, e};
      if (Err ec = count_operator()) return {nullptr, ec};
      // ESCAPE goes into the ring but into no list: it is not reduced by itself but picked up by
      // the LIKE to its left.
      if (op->Prim_subtype != TOK_PRIM_OPERATOR_ESCAPE) ops.put_operator(op);
      token_chain(last, op);
      last = op;
      const Prim_subtype_t s = op->Prim_subtype;
      if (s == TOK_PRIM_OPERATOR_IS_NULL || s == TOK_PRIM_OPERATOR_IS_NOT_NULL || s == TOK_PRIM_OPERATOR_IN_LIST ||
          s == TOK_PRIM_OPERATOR_NOT_IN_LIST || s == TOK_PRIM_OPERATOR_ANY || s == TOK_PRIM_OPERATOR_ALL) {
        continue;  // complete on its right side: it stands where a term stood
      }
      P = op;
      more = true;
      break;
    }
    // The expression ends at the first lexeme that is not an operator. That lexeme stays current,
    // and the caller decides whether a parenthesis, comma, AS, THEN or the like is right there.
    if (!more) break;
  }
  token_chain(last, anchor);
  // reduce_operator moves Info_line to the line of the operator at work, for its error messages.
  // After success it goes back to where reading stopped; after an error it stays at the operator
  // that failed.
  const lex::Coord_t end_line = Info_line;
  if (Err err = reduce(anchor, ops)) return {nullptr, err};
  Info_line = end_line;
  Token_primary* result = static_cast<Token_primary*>(anchor->Next());
  // One node must be left between the anchor and itself. In "a escape b" no LIKE picks up the
  // ESCAPE, so three nodes remain and the expression is refused here.
  if (result == anchor || result->Next() != anchor) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPERATOR_MISMATCH_RESULT_NOT_UNIQUE)};
  }
  // The result must be cut loose before returning, as the anchor is a local variable and links to
  // it would dangle.
  token_unchain(result);
  return {result, nullptr};
}

// Works through the levels from tightest to loosest. For "a or b = c * 2" level 1 gives the star c
// and 2, level 3 gives the equals sign b and the finished product, and level 7 gives OR a and the
// finished comparison.
quarn::Err Parser::reduce(Token_primary* anchor, oplist_t& ops) {
  (void)anchor;
  for (int level = 0; level < oplist_t::LEVELS; level++) {
    // The list of a looser level may lose an AND to BETWEEN meanwhile, never
    // the one being reduced.
    auto& l = ops.lists[level];
    // An operator that is rewritten into AND or OR during its reduction is not filed again under
    // its new level: it is complete by then and must not look for operands a second time.
    for (size_t i = 0; i < l.size(); i++) {
      if (Err err = reduce_operator(l[i], ops)) return err;
    }
  }
  return nullptr;
}

namespace {

// The neighbour of op on one side, taken out of the ring; 1176 when it is
// not complete (the anchor never is).
std::pair<Token_primary*, Err> take(Token* side) {
  // Unchaining closes the gap, so the operator's Prev or Next then gives the node beyond. Callers
  // count on this and read op->Next() afresh for a second operand.
  auto* n = static_cast<Token_primary*>(side);
  if (n == nullptr || !n->Is_complete()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPERATOR_MISMATCH)};
  token_unchain(n);
  return {n, nullptr};
}

}  // namespace

quarn::Err Parser::reduce_operator(Token_primary* op, oplist_t& ops) {
  // Errors met while this operator is reduced are to name its own line, not the line where reading
  // the expression ended.
  Info_line = op->Tok_batch_line;
  switch (op->Prim_cardinality) {
    case CARD_UNARY: {
      // The single operand comes from the right but is stored in Prim_left. In "a * not b" the
      // star is reduced first and finds the NOT still without its operand, which gives error 1176.
      auto [n, err] = take(op->Next());
      if (err) return err;
      op->Prim_left = n;
      break;
    }
    case CARD_BINARY: {
      // For "1 - 2 - 3" the first minus takes 1 and 2 and stays as a complete node, which the
      // second minus then takes as its left operand: (1 - 2) - 3.
      auto [l, err] = take(op->Prev());
      if (err) return err;
      auto [r, err2] = take(op->Next());
      if (err2) return err2;
      op->Prim_left = l;
      op->Prim_right = r;
      break;
    }
    case CARD_LEFT_ONLY:
    case CARD_LEFT_LIST:
    case CARD_LEFT_SUBQUERY: {
      // Whatever stands to the right, such as the list of IN, was already stored in the node by
      // Eat_operator, so just the left neighbour is taken from the ring.
      auto [l, err] = take(op->Prev());
      if (err) return err;
      op->Prim_left = l;
      break;
    }
    case CARD_LIKE: {
      auto [x, err] = take(op->Prev());
      if (err) return err;
      auto [pattern, err2] = take(op->Next());
      if (err2) return err2;
      Token_primary* escape = nullptr;
      auto* after = static_cast<Token_primary*>(op->Next());
      // With the pattern out of the ring, the next node is what followed it: an ESCAPE, another
      // operator or the anchor.
      const bool escape_written = after->Is_operator(TOK_PRIM_OPERATOR_ESCAPE);
      if (escape_written) {
        // Unchaining is enough for ESCAPE because it was not filed in a list, unlike the AND of a
        // BETWEEN.
        token_unchain(after);
        auto [e, err3] = take(op->Next());
        if (err3) return err3;
        escape = e;
      } else {
        // Without ESCAPE a NULL literal takes its place, so the compile function gets two
        // arguments in either case.
        escape = Create_TOK_PRIM_LITERAL_NULL();
      }
      op->Prim_left = x;
      // The right operand of the LIKE is the call that compiles the pattern, not the pattern
      // itself.
      op->Prim_right = Create_TOK_PRIM_SYSFUNC_COMPILE_VARCHAR_TO_REGEXPLIKE(pattern, escape);
      // A range can be derived just for a pattern known now: a plain string literal without ESCAPE
      // and without a collation of its own. NOT LIKE is left out because its rows are not confined
      // to the stretch that holds the matches.
      if (op->Prim_subtype == TOK_PRIM_OPERATOR_LIKE && !escape_written &&
          pattern->Prim_type == TOK_PRIM_LITERAL_STRING && pattern->Prim_sql_collate.empty()) {
        auto [prefix, is_range] = LIKE_is_range(pattern->Prim_name);
        // x is wanted three times, by the LIKE and by both bounds, so two clones are made. With
        // prefix ab the outcome is (x like pattern) and (x >= 'ab' and x <= 'ab' plus a fixed
        // suffix).
        if (is_range) {
          // The LIKE stays and decides every row; the range beside it only
          // tells the optimizer which stretch of an index can hold matches.
          auto [x2, e2] = Clone(x);
          if (e2) return e2;
          auto [x3, e3] = Clone(x);
          if (e3) return e3;
          // op itself has to become the outer AND, because it holds the place in the ring. So the
          // LIKE moves to a copy, made after both operands were set and before set_op changes what
          // op is.
          Token_primary* like = Arena.New<Token_primary>(*op);
          like->Prim_status = STATUS_COMPLETE;
          Token_primary* low =
              Create_TOK_PRIM_OPERATOR_COMP(TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL, x2, Create_TOK_PRIM_LITERAL_STRING(prefix));
          Token_primary* high = Create_TOK_PRIM_OPERATOR_COMP(
              TOK_PRIM_OPERATOR_COMP_LESS_EQUAL, x3, Create_TOK_PRIM_LITERAL_STRING(prefix + "\xF4\x8F\xBF\xBD"));
          // This inner AND is built complete by hand and goes into neither the ring nor a list, so
          // the reduction does not see it as an operator of its own.
          Token_primary* range = New_token_primary(TOK_PRIM_OPERATOR, TOK_PRIM_OPERATOR_LOGICAL_AND, lex::LEXEME_OPERATOR_LOGICAL_AND);
          set_op(range, {TOK_PRIM_OPERATOR_LOGICAL_AND, "and", 6, ASSOC_LEFT, CARD_BINARY});
          range->Prim_left = low;
          range->Prim_right = high;
          range->Prim_status = STATUS_COMPLETE;
          // The copy took over op's ring links too. They are cleared, since the copy is an operand
          // now and not a member of the ring.
          like->Tok_prev = like->Tok_next = nullptr;
          set_op(op, {TOK_PRIM_OPERATOR_LOGICAL_AND, "and", 6, ASSOC_LEFT, CARD_BINARY});
          op->Prim_left = like;
          op->Prim_right = range;
        }
      }
      break;
    }
    case CARD_BETWEEN: {
      // BETWEEN becomes two comparisons joined by AND. In "x between 1 and 5 and y" level 4 comes
      // before level 6, so the first AND still stands after the 1 and is used up here. The second
      // AND is left for level 6, with the finished range as its left operand.
      auto [x, err] = take(op->Prev());
      if (err) return err;
      auto [low, err2] = take(op->Next());
      if (err2) return err2;
      auto* and_op = static_cast<Token_primary*>(op->Next());
      // Low has just been taken out, so the next node must be the AND between the bounds. Any
      // operator tighter than BETWEEN has already been reduced into low.
      if (!and_op->Is_operator(TOK_PRIM_OPERATOR_LOGICAL_AND)) {
        return Syntax_error(quarn::ERROR_INVALID_SYNTAX_BETWEEN_MISSING_AND);
      }
      token_unchain(and_op);
      // Without this, level 6 would try to reduce an AND that has left the ring.
      ops.remove(and_op);
      auto [high, err3] = take(op->Next());
      if (err3) return err3;
      // Both comparisons need x as their left operand. The second gets a clone, so that the two do
      // not share nodes.
      auto [x2, err4] = Clone(x);
      if (err4) return err4;
      Token_primary* lo = Create_TOK_PRIM_OPERATOR_COMP(TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL, x, low);
      Token_primary* hi = Create_TOK_PRIM_OPERATOR_COMP(TOK_PRIM_OPERATOR_COMP_LESS_EQUAL, x2, high);
      if (op->Prim_subtype == TOK_PRIM_OPERATOR_BETWEEN) {
        set_op(op, {TOK_PRIM_OPERATOR_LOGICAL_AND, "and", 6, ASSOC_LEFT, CARD_BINARY});
      } else {
        // The negated form is turned around: "x not between 1 and 5" becomes x < 1 or x > 5.
        set_op(op, {TOK_PRIM_OPERATOR_LOGICAL_OR, "or", 7, ASSOC_LEFT, CARD_BINARY});
        // Subtype and name are enough to change here, because the comparisons share level,
        // associativity and cardinality.
        lo->Prim_subtype = TOK_PRIM_OPERATOR_COMP_LESS;
        lo->Prim_name = "<";
        hi->Prim_subtype = TOK_PRIM_OPERATOR_COMP_GREATER;
        hi->Prim_name = ">";
      }
      op->Prim_left = lo;
      op->Prim_right = hi;
      break;
    }
    default: quarn::Panic("other cardinality");
  }
  // From here on the operator counts as an operand for its neighbours. On the error returns above
  // it stays uncomplete, and the whole expression is given up.
  op->Prim_status = STATUS_COMPLETE;
  return nullptr;
}

// ---- Eat_operator ----

Prim_result Parser::Eat_operator(bool unary) {
  // Reads one operator and makes its node. The flag says which position the parser is in, as plus
  // and minus are signs before a term and arithmetic operators after one. What belongs to the
  // operator alone, like the NULL of IS NULL or the list of IN, is read here too.
  assert_(Cur_is(LEX_OPERATOR));
  lex::Lex_subtype_t s = Current_lexeme.Lex_subtype;
  bool negated = false;
  if (unary) {
    if (s != OP_NOT && s != OP_PLUS && s != OP_MINUS && s != OP_BIT_NOT) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_UNARY_OP_EXPECTED)};
    }
  } else if (s == OP_NOT) {
    // After a term NOT can just introduce LIKE, BETWEEN or IN and is merged into that operator: "a
    // not like b" makes one node, not a NOT above a LIKE. "a not = b" is an error.
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    s = Current_lexeme.Lex_subtype;
    if (!Cur_is(LEX_OPERATOR) || (s != OP_LIKE && s != OP_BETWEEN && s != OP_IN)) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_BINARY_OP_EXPECTED)};
    }
    negated = true;
  } else if (s == OP_BIT_NOT) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_BINARY_OP_EXPECTED)};
  }

  Op_row row;
  if (unary) {
    switch (s) {
      case OP_PLUS: row = {TOK_PRIM_OPERATOR_UNARY_PLUS, "+", 0, ASSOC_RIGHT, CARD_UNARY}; break;
      case OP_MINUS: row = {TOK_PRIM_OPERATOR_UNARY_MINUS, "-", 0, ASSOC_RIGHT, CARD_UNARY}; break;
      case OP_BIT_NOT: row = {TOK_PRIM_OPERATOR_BIT_UNARY_NOT, "~", 0, ASSOC_RIGHT, CARD_UNARY}; break;
      // NOT is at level 5, looser than the comparisons, so "not a = b" negates the whole
      // comparison, while the signs at level 0 bind to the nearest operand.
      default: row = {TOK_PRIM_OPERATOR_LOGICAL_UNARY_NOT, "not", 5, ASSOC_RIGHT, CARD_UNARY}; break;
    }
  } else {
    // Within a level operators group by position alone. The bitwise operators share level 2 with
    // plus and minus, so "a + b & c" is (a + b) & c and "a & b + c" is (a & b) + c.
    switch (s) {
      case OP_MULT: row = {TOK_PRIM_OPERATOR_MULT, "*", 1, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_DIV: row = {TOK_PRIM_OPERATOR_DIV, "/", 1, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_MOD: row = {TOK_PRIM_OPERATOR_MOD, "%", 1, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_PLUS: row = {TOK_PRIM_OPERATOR_PLUS, "+", 2, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_MINUS: row = {TOK_PRIM_OPERATOR_MINUS, "-", 2, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_BIT_AND: row = {TOK_PRIM_OPERATOR_BIT_AND, "&", 2, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_BIT_OR: row = {TOK_PRIM_OPERATOR_BIT_OR, "|", 2, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_BIT_XOR: row = {TOK_PRIM_OPERATOR_BIT_XOR, "^", 2, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_EQUAL: row = {TOK_PRIM_OPERATOR_COMP_EQUAL, "=", 3, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_GREATER: row = {TOK_PRIM_OPERATOR_COMP_GREATER, ">", 3, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_LESS: row = {TOK_PRIM_OPERATOR_COMP_LESS, "<", 3, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_GREATER_EQUAL: row = {TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL, ">=", 3, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_LESS_EQUAL: row = {TOK_PRIM_OPERATOR_COMP_LESS_EQUAL, "<=", 3, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_NOT_EQUAL: row = {TOK_PRIM_OPERATOR_COMP_NOT_EQUAL, "<>", 3, ASSOC_LEFT, CARD_BINARY}; break;
      // Entered as IS NULL for the moment; the row is replaced below if NOT follows.
      case OP_IS: row = {TOK_PRIM_OPERATOR_IS_NULL, "is_null", 4, ASSOC_LEFT, CARD_LEFT_ONLY}; break;
      case OP_LIKE:
        row = negated ? Op_row{TOK_PRIM_OPERATOR_NOT_LIKE, "not_like", 4, ASSOC_LEFT, CARD_LIKE}
                      : Op_row{TOK_PRIM_OPERATOR_LIKE, "like", 4, ASSOC_LEFT, CARD_LIKE};
        break;
      case OP_BETWEEN:
        row = negated ? Op_row{TOK_PRIM_OPERATOR_NOT_BETWEEN, "not_between", 4, ASSOC_LEFT, CARD_BETWEEN}
                      : Op_row{TOK_PRIM_OPERATOR_BETWEEN, "between", 4, ASSOC_LEFT, CARD_BETWEEN};
        break;
      case OP_IN:
        row = negated ? Op_row{TOK_PRIM_OPERATOR_NOT_IN_LIST, "not_in_list", 4, ASSOC_LEFT, CARD_LEFT_LIST}
                      : Op_row{TOK_PRIM_OPERATOR_IN_LIST, "in_list", 4, ASSOC_LEFT, CARD_LEFT_LIST};
        break;
      case OP_AND: row = {TOK_PRIM_OPERATOR_LOGICAL_AND, "and", 6, ASSOC_LEFT, CARD_BINARY}; break;
      case OP_OR: row = {TOK_PRIM_OPERATOR_LOGICAL_OR, "or", 7, ASSOC_LEFT, CARD_BINARY}; break;
      // ESCAPE has no level of its own, which is why Eat_expression must not hand it to
      // put_operator.
      case OP_ESCAPE: row = {TOK_PRIM_OPERATOR_ESCAPE, "escape", PRECEDENCE_UNSET, ASSOC_LEFT, CARD_BINARY}; break;
      default:  // SOME, ANY or ALL on their own, compound assignments
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPERATOR_EXPECTED)};
    }
  }
  Token_primary* op = New_token_primary(TOK_PRIM_OPERATOR, row.subtype, lex::LEXEME_INVALID);
  set_op(op, row);

  // The branches for IS and IN stop with their last lexeme, NULL or the closing parenthesis, still
  // current. The Eat_next_lexeme after them steps over it, just as it steps over a simple operator
  // such as plus.
  if (!unary && s == OP_IS) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (Cur_is_operator(OP_NOT)) {
      set_op(op, {TOK_PRIM_OPERATOR_IS_NOT_NULL, "is_not_null", 4, ASSOC_LEFT, CARD_LEFT_ONLY});
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    }
    if (!Cur_is_keyword(KW_NULL)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_IS_NULL)};
  } else if (!unary && s == OP_IN) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (!Cur_is(lex::LEX_LPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN)};
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (Cur_is_keyword(KW_SELECT)) {
      if (negated) {
        set_op(op, {TOK_PRIM_OPERATOR_ALL, "all", 4, ASSOC_LEFT, CARD_LEFT_SUBQUERY});
        op->Prim_any_all_comp_operator_subtype = TOK_PRIM_OPERATOR_COMP_NOT_EQUAL;
      } else {
        set_op(op, {TOK_PRIM_OPERATOR_ANY, "any", 4, ASSOC_LEFT, CARD_LEFT_SUBQUERY});
        op->Prim_any_all_comp_operator_subtype = TOK_PRIM_OPERATOR_COMP_EQUAL;
      }
      auto [sq, err] = Eat_subquery_many();
      if (err) return {nullptr, err};
      op->Prim_right = sq;
    } else {
      // The list needs at least one expression: for "a in ()" the term parser meets the closing
      // parenthesis and reports an error.
      auto [list, err] = Eat_list_of_expressions();
      if (err) return {nullptr, err};
      op->Prim_listexpr = std::move(list);
    }
    if (!Cur_is(lex::LEX_RPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
  }
  if (Err err = Eat_next_lexeme()) return {nullptr, err};

  if (!unary && is_comparison(op->Prim_subtype) &&
      (Cur_is_operator(OP_SOME) || Cur_is_operator(OP_ANY) || Cur_is_operator(OP_ALL))) {
    // Saved first because set_op overwrites the subtype and clears the ANY/ALL field. The rewrite
    // also moves the node from level 3 to level 4. It has to happen before Eat_expression files
    // the operator, or the node would sit in the wrong list.
    const Prim_subtype_t comp = op->Prim_subtype;
    if (Cur_is_operator(OP_ALL)) {
      set_op(op, {TOK_PRIM_OPERATOR_ALL, "all", 4, ASSOC_LEFT, CARD_LEFT_SUBQUERY});
    } else {
      set_op(op, {TOK_PRIM_OPERATOR_ANY, "any", 4, ASSOC_LEFT, CARD_LEFT_SUBQUERY});
    }
    op->Prim_any_all_comp_operator_subtype = comp;
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (!Cur_is(lex::LEX_LPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN)};
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    auto [sq, err] = Eat_subquery_many();
    if (err) return {nullptr, err};
    op->Prim_right = sq;
  }
  return {op, nullptr};
}

// ---- Eat_term ----

Prim_result Parser::Eat_term() {
  // Chooses by the current lexeme and leaves the lexeme after the term current. c refers to
  // Current_lexeme itself and changes as soon as something is eaten, so it is read just for the
  // choice.
  Prim_result r;
  bool no_paren_after = false;
  const lex::Lexeme& c = Current_lexeme;
  switch (c.Lex_type) {
    case lex::LEX_LITERAL_NUMBER: r = Eat_literal_number(); break;
    case lex::LEX_LITERAL_HEXASTRING: r = Eat_literal_hexastring(); break;
    case lex::LEX_LITERAL_STRING: r = Eat_literal_string(); break;
    case lex::LEX_VARIABLE: r = Eat_variable(); break;
    case lex::LEX_ATFUNC: r = Eat_atfunc(); break;
    case lex::LEX_IDENTPART:
    case lex::LEX_DOT: r = eat_name_term(); break;
    case lex::LEX_QUESTIONMARK: r = Eat_placeholder_QUESTIONMARK(); break;
    case lex::LEX_LPAREN: {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      if (Cur_is_keyword(KW_SELECT)) {
        r = Eat_subquery_one();
        break;
      }
      // Parentheses leave no node behind. In "(a + b) * c" the nested call returns the sum already
      // complete, so the tighter star can take it as an operand.
      r = Eat_expression();
      if (r.second) return r;
      if (!Cur_is(lex::LEX_RPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      break;
    }
    case lex::LEX_KEYWORD:
      switch (c.Lex_subtype) {
        case KW_NULL: r = Eat_literal_NULL(); break;
        case KW_CURRENT_USER:
        case KW_SESSION_USER:
        case KW_USER:
          // The three spellings give the same variable. They are written without parentheses, and
          // the flag makes "current_user()" an error below.
          r = Eat_sysvar(lex::LEXEME_SYSVAR_CURRENT_USER_NAME);
          no_paren_after = true;
          break;
        case KW_SYSTEM_USER:
          r = Eat_sysvar(lex::LEXEME_SYSVAR_SYSTEM_USER_NAME);
          no_paren_after = true;
          break;
        case KW_CURRENT_TIMESTAMP:
          r = Eat_sysfunc(SYSFUNC_DESCR_CURRENT_TIMESTAMP);
          no_paren_after = true;
          break;
        // LEFT and RIGHT reach the parser as keywords, but where a term is expected they can just
        // be the string functions.
        case KW_LEFT: r = Eat_sysfunc(SYSFUNC_DESCR_LEFT); break;
        case KW_RIGHT: r = Eat_sysfunc(SYSFUNC_DESCR_RIGHT); break;
        case KW_CAST: r = Eat_CAST(); break;
        case KW_CONVERT: r = Eat_CONVERT(); break;
        case KW_CASE: r = Eat_CASE(); break;
        case KW_EXISTS: r = Eat_EXISTS(); break;
        default: return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MALFORMED_EXPRESSION)};
      }
      break;
    default: return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MALFORMED_EXPRESSION)};
  }
  if (r.second) return r;
  if (no_paren_after && Cur_is(lex::LEX_LPAREN)) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LPAREN_NOT_EXPECTED)};
  }
  // A collation belongs to the single term before it, not to the expression so far: in "a + b
  // collate c" it is set on b. A parenthesised term is the node itself, so a collation written
  // after the parentheses replaces one set inside.
  if (Cur_is_keyword(KW_COLLATE)) {
    auto [coll, err] = Eat_COLLATE();
    if (err) return {nullptr, err};
    r.first->Prim_sql_collate = std::move(coll);
  }
  return r;
}

Prim_result Parser::eat_name_term() {
  // Reads the dotted parts before the last name and leaves that name current. The number of parts
  // and the character after the name then decide between a user function, a column and a builtin
  // function.
  auto [db, schema, table, n, err] = Eat_prefix();
  if (err) return {nullptr, err};
  if (Cur_is_operator(OP_MULT)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_QUALIFIED_STAR)};
  if (n >= 1 && Rune0 == '(') {
    if (n == 3) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_UFUNC_TOO_MANY_PARTS)};
    // The parts shift by one for functions, because a function has no table: in "d.s.f(1)" the
    // slots named schema and table hold d and s, which are the database and the schema of f. This
    // is also why three parts are too many.
    return Eat_ufunc(schema, table);
  }
  if (n >= 1) {
    if (table.empty()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_PREFIX_WITHOUT_TABLE_NAME)};
    return Eat_qualified_identifier(db, schema, table);
  }
  // A name without prefix is looked up among the builtin functions first, whether or not a
  // parenthesis follows, so a column of that name needs a prefix to be read as a column.
  if (const Sysfunc_description* d = Find_sysfunc(Current_lexeme.Lex_word)) return Eat_sysfunc(d);
  auto r = Eat_qualified_identifier({}, {}, {});
  if (r.second) return r;
  // The name was neither prefixed nor builtin, so a parenthesis after it means a call to an
  // unknown function. The name has been eaten by now and is quoted from the node.
  if (Cur_is(lex::LEX_LPAREN)) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_NOT_BUILTIN_FUNCTION, r.first->Prim_name)};
  }
  return r;
}

// ---- Functions ----

Prim_result Parser::Eat_sysfunc(const Sysfunc_description* d) {
  // Keywords are allowed because LEFT, RIGHT and CURRENT_TIMESTAMP come here as well.
  assert_(Cur_is(LEX_IDENTPART) || Cur_is(lex::LEX_KEYWORD));
  Token_primary* t = New_token_primary(TOK_PRIM_SYSFUNC, TOK_PRIM_SYSFUNC_SUB, Current_lexeme);
  t->Prim_sysfunc_descr = d;
  t->Prim_status = STATUS_COMPLETE;
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (!d->Is_not_parenthesized()) {
    // While the arguments of an aggregate are read the flag is off, so "sum(sum(x))" is refused at
    // the inner call. The old value returns at the end of this block or on an error. Other
    // functions leave the flag as it is, so an aggregate inside their arguments is judged by the
    // surrounding rule.
    Restore<bool> allowed{aggregate_func_allowed_flag, aggregate_func_allowed_flag};
    if (d->Is_aggregate()) {
      if (!aggregate_func_allowed_flag) {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_AGGREGATE_FUNCTION_NOT_ALLOWED, t->Prim_name)};
      }
      aggregate_func_allowed_flag = false;
      aggregate_func_detected = true;
      allowed.value = true;
    }
    if (!Cur_is(lex::LEX_LPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN)};
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    // The first argument of these functions is a bare word such as a year or month field, not an
    // expression. It is kept in its own field, so Prim_listexpr starts with the argument after the
    // comma.
    if (d->First_arg_is_datepartfield()) {
      if (!Cur_is(LEX_IDENTPART)) {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_DATEPARTFIELD, t->Prim_name, Current_lexeme.Lex_word)};
      }
      auto [part, found] = Find_datepartfield(Current_lexeme.Lex_word);
      if (!found) {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_DATEPARTFIELD, t->Prim_name, Current_lexeme.Lex_word)};
      }
      t->Prim_sql_datepartfield = part;
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      if (!Cur_is(lex::LEX_COMMA)) {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SYSFUNC_ARGUMENT_EXPECTED, t->Prim_name)};
      }
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      // Checked here because the code below accepts an empty argument list, and would let a comma
      // with nothing after it pass.
      if (Cur_is(lex::LEX_RPAREN)) {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SYSFUNC_ARGUMENT_EXPECTED, t->Prim_name)};
      }
    }
    // For these two functions a star stands for the literal 1, so later steps see an ordinary call
    // with one argument.
    if ((d->Sd_id == 112 || d->Sd_id == 113) && Cur_is_operator(OP_MULT)) {
      t->Prim_listexpr = {Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(1)};
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      if (!Cur_is(lex::LEX_RPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
    } else if (!Cur_is(lex::LEX_RPAREN)) {
      auto [args, err] = Eat_list_of_function_arguments();
      if (err) return {nullptr, err};
      if (!Cur_is(lex::LEX_RPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
      t->Prim_listexpr = std::move(args);
    }
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
  }
  // Some functions are replaced by a simpler or more general form once their arguments are known.
  // The switch goes by d and not by the node, because several rewrites clear the node's
  // description.
  switch (d->Sd_id) {
    case 30:
    case 31:
    case 32: transform_YEAR_MONTH_DAY_to_DATEPART(t); break;
    case 41:
      // The node itself is turned into the variable, so the caller keeps its pointer; without a
      // description it no longer counts as a function.
      t->Prim_type = TOK_PRIM_VARIABLE;
      t->Prim_subtype = TOK_PRIM_VARIABLE_SUB;
      t->Prim_name = lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP.Lex_word;
      t->Prim_sysfunc_descr = nullptr;
      break;
    case 42:
      // The variable is added as an argument, and the name changes to that of the conversion
      // function.
      t->Prim_listexpr.push_back(Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP));
      t->Prim_name = lex::LEXEME_DISPLAYWORD_UTC_TO_LOCAL.Lex_word;
      break;
    case 105:
      if (Err err = transform_NULLIF_to_IIF(t)) return {nullptr, err};
      break;
    default:
      // Called without arguments, whether written with empty parentheses or with none, such a
      // function is just a system variable. A description with this property must have an entry in
      // Sysfunc_sysvar, otherwise the parser panics.
      if (d->Is_sysvar_if_no_arg() && t->Prim_listexpr.empty()) {
        const lex::Lexeme* var = Sysfunc_sysvar(d->Sd_id);
        if (var == nullptr) quarn::Panic("impossible");
        t->Prim_type = TOK_PRIM_VARIABLE;
        t->Prim_subtype = TOK_PRIM_VARIABLE_SUB;
        t->Prim_name = var->Lex_word;
        t->Prim_sysfunc_descr = nullptr;
      } else if (d->Sd_id == 117) {
        if (Err err = transform_AVG_to_SUM_div_COUNT(t)) return {nullptr, err};
      }
      break;
  }
  return {t, nullptr};
}

Prim_result Parser::Eat_ufunc(const std::string& database, const std::string& schema) {
  assert_(Cur_is(LEX_IDENTPART));
  // A user function must be written with its schema; the database may stay empty.
  if (schema.empty()) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_USER_FUNCTION_MISSING_SCHEMA, Current_lexeme.Lex_word)};
  }
  Token_primary* t = New_token_primary(TOK_PRIM_UFUNC, TOK_PRIM_UFUNC_SUB, Current_lexeme);
  t->Prim_database_name = database;
  t->Prim_schema_name = schema;
  t->Prim_status = STATUS_COMPLETE;
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (!Cur_is(lex::LEX_LPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN)};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  // An empty argument list is tested for here, because eat_list demands at least one expression.
  if (!Cur_is(lex::LEX_RPAREN)) {
    auto [args, err] = Eat_list_of_function_arguments();
    if (err) return {nullptr, err};
    t->Prim_listexpr = std::move(args);
  }
  if (!Cur_is(lex::LEX_RPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  return {t, nullptr};
}

Prim_result Parser::Eat_atfunc() {
  assert_(Cur_is(lex::LEX_ATFUNC));
  const Sysfunc_description* d = Find_sysfunc(Current_lexeme.Lex_word);
  if (d == nullptr) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ATFUNC_NOT_FOUND, Current_lexeme.Lex_word)};
  Token_primary* t = New_token_primary(TOK_PRIM_SYSFUNC, TOK_PRIM_SYSFUNC_SUB, Current_lexeme);
  t->Prim_sysfunc_descr = d;
  t->Prim_status = STATUS_COMPLETE;
  // These functions depend on the session's language, which is passed as an argument that the
  // statement does not show.
  if (d->Sd_id >= 1 && d->Sd_id <= 3) {
    t->Prim_listexpr = {Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE)};
  }
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  return {t, nullptr};
}

Prim_result Parser::Eat_sysvar(const lex::Lexeme& l) {
  // The node is built from l and not from the current lexeme, which is the keyword as written and
  // is just stepped over.
  assert_(l.Lex_type == lex::LEX_VARIABLE);
  Token_primary* t = New_token_primary(TOK_PRIM_VARIABLE, TOK_PRIM_VARIABLE_SUB, l);
  t->Prim_status = STATUS_COMPLETE;
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  return {t, nullptr};
}

// ---- Literals, variables, names, placeholders ----

namespace {

// Common end of the one-lexeme terms. The node must be built from Current_lexeme before this call,
// because the lexeme is replaced here.
Prim_result finish(Parser& p, Token_primary* t) {
  t->Prim_status = STATUS_COMPLETE;
  if (Err err = p.Eat_next_lexeme()) return {nullptr, err};
  return {t, nullptr};
}

}  // namespace

Prim_result Parser::Eat_variable() {
  assert_(Cur_is(lex::LEX_VARIABLE));
  return finish(*this, New_token_primary(TOK_PRIM_VARIABLE, TOK_PRIM_VARIABLE_SUB, Current_lexeme));
}

Prim_result Parser::Eat_literal_string() {
  assert_(Cur_is(lex::LEX_LITERAL_STRING));
  return finish(*this, New_token_primary(TOK_PRIM_LITERAL_STRING, TOK_PRIM_LITERAL_STRING_SUB, Current_lexeme));
}

Prim_result Parser::Eat_literal_hexastring() {
  assert_(Cur_is(lex::LEX_LITERAL_HEXASTRING));
  return finish(*this,
                New_token_primary(TOK_PRIM_LITERAL_HEXASTRING, TOK_PRIM_LITERAL_HEXASTRING_SUB, Current_lexeme));
}

Prim_result Parser::Eat_literal_number() {
  assert_(Cur_is(lex::LEX_LITERAL_NUMBER));
  Prim_subtype_t s;
  // The subtype is kept because later code depends on it: Eat_expression, for one, does not fold a
  // minus into a money literal.
  switch (Current_lexeme.Lex_subtype) {
    case lex::LEX_SUB_INTEGRAL: s = TOK_PRIM_LITERAL_NUMBER_INTEGRAL; break;
    case lex::LEX_SUB_MONEY: s = TOK_PRIM_LITERAL_NUMBER_MONEY; break;
    case lex::LEX_SUB_NUMERIC: s = TOK_PRIM_LITERAL_NUMBER_NUMERIC; break;
    case lex::LEX_SUB_FLOAT: s = TOK_PRIM_LITERAL_NUMBER_FLOAT; break;
    default: quarn::Panic("lex subtype unknown");
  }
  return finish(*this, New_token_primary(TOK_PRIM_LITERAL_NUMBER, s, Current_lexeme));
}

Prim_result Parser::Eat_literal_NULL() {
  assert_(Cur_is_keyword(KW_NULL));
  return finish(*this, New_token_primary(TOK_PRIM_LITERAL_NULL, TOK_PRIM_LITERAL_NULL_SUB, Current_lexeme));
}

Prim_result Parser::Eat_qualified_identifier(const std::string& database, const std::string& schema,
                                             const std::string& table) {
  assert_(Cur_is(LEX_IDENTPART));
  Token_primary* t = New_token_primary(TOK_PRIM_IDENTIFIER, TOK_PRIM_IDENTIFIER_SUB, Current_lexeme);
  // Parts that were not written are empty strings; eat_name_term passes three of them for a bare
  // column name.
  t->Prim_database_name = database;
  t->Prim_schema_name = schema;
  t->Prim_table_name = table;
  return finish(*this, t);
}

Prim_result Parser::Eat_placeholder_UNQUALIFIED_STAR() {
  // Eat_term does not accept a star, so a caller that allows one must test for it and call this
  // instead of Eat_expression.
  assert_(Cur_is_operator(OP_MULT));
  return finish(*this, New_token_primary(TOK_PRIM_PLACEHOLDER, TOK_PRIM_PLACEHOLDER_UNQUALIFIED_STAR, Current_lexeme));
}

Prim_result Parser::Eat_placeholder_QUALIFIED_STAR() {
  assert_(Cur_is(LEX_IDENTPART) || Cur_is(lex::LEX_DOT));
  auto [db, schema, table, n, err] = Eat_prefix();
  if (err) return {nullptr, err};
  // The table part is required, while database and schema may be empty.
  if (table.empty()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_PREFIX_WITHOUT_TABLE_NAME)};
  if (!Cur_is_operator(OP_MULT)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_STAR_EXPECTED)};
  Token_primary* t = New_token_primary(TOK_PRIM_PLACEHOLDER, TOK_PRIM_PLACEHOLDER_QUALIFIED_STAR, Current_lexeme);
  t->Prim_database_name = std::move(db);
  t->Prim_schema_name = std::move(schema);
  t->Prim_table_name = std::move(table);
  return finish(*this, t);
}

Prim_result Parser::Eat_placeholder_QUESTIONMARK() {
  assert_(Cur_is(lex::LEX_QUESTIONMARK));
  // Question marks are accepted just where the flag permits them; elsewhere they are a syntax
  // error even though the lexeme itself is known.
  if (!questionmark_allowed) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_QUESTIONMARK)};
  return finish(*this, New_token_primary(TOK_PRIM_PLACEHOLDER, TOK_PRIM_PLACEHOLDER_QUESTIONMARK, Current_lexeme));
}

Prim_result Parser::Eat_placeholder_DEFAULT() {
  // Like the star, DEFAULT is refused by Eat_term, so it can stand just where a caller asks for it
  // explicitly and not inside an expression.
  assert_(Cur_is_keyword(KW_DEFAULT));
  return finish(*this, New_token_primary(TOK_PRIM_PLACEHOLDER, TOK_PRIM_PLACEHOLDER_DEFAULT, Current_lexeme));
}

// ---- CAST, CONVERT, COLLATE, EXISTS, CASE ----

Prim_result Parser::Eat_CAST() {
  assert_(Cur_is_keyword(KW_CAST));
  Token_primary* t = New_token_primary(TOK_PRIM_CAST, TOK_PRIM_CAST_UNDEFINED, lex::LEXEME_KEYWORD_CAST);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (!Cur_is(lex::LEX_LPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN)};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  // The nested call stops at AS by itself, since AS is not an operator.
  auto [operand, err] = Eat_expression();
  if (err) return {nullptr, err};
  if (!Cur_is_keyword(KW_AS)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_AS)};
  if (Err e = Eat_next_lexeme()) return {nullptr, e};
  auto [dt, e2] = Eat_builtin_datatype(EAT_DATATYPE_OPTION_CAST);
  if (e2) return {nullptr, e2};
  t->Prim_sql_datatype = dt.Datatype;
  t->Prim_sql_precision = dt.Precision;
  t->Prim_sql_scale = dt.Scale;
  t->Prim_sql_fixlen_flag = dt.Fixlen_flag;
  if (!Cur_is(lex::LEX_RPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
  if (Err e = Eat_next_lexeme()) return {nullptr, e};
  t->Prim_left = operand;
  t->Prim_status = STATUS_COMPLETE;
  return {t, nullptr};
}

Prim_result Parser::Eat_CONVERT() {
  assert_(Cur_is_keyword(KW_CONVERT));
  // CONVERT makes the same kind of node as CAST with the type read first, so "convert(int, x)"
  // gives the tree of "cast(x as int)".
  Token_primary* t = New_token_primary(TOK_PRIM_CAST, TOK_PRIM_CAST_UNDEFINED, lex::LEXEME_KEYWORD_CAST);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (!Cur_is(lex::LEX_LPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN)};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [dt, err] = Eat_builtin_datatype(EAT_DATATYPE_OPTION_CAST);
  if (err) return {nullptr, err};
  t->Prim_sql_datatype = dt.Datatype;
  t->Prim_sql_precision = dt.Precision;
  t->Prim_sql_scale = dt.Scale;
  t->Prim_sql_fixlen_flag = dt.Fixlen_flag;
  if (!Cur_is(lex::LEX_COMMA)) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SYSFUNC_ARGUMENT_EXPECTED, std::string("convert"))};
  }
  if (Err e = Eat_next_lexeme()) return {nullptr, e};
  auto [operand, e2] = Eat_expression();
  if (e2) return {nullptr, e2};
  // The style is optional and stays null when it was not written.
  Token_primary* style = nullptr;
  if (Cur_is(lex::LEX_COMMA)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    auto [s, e3] = Eat_expression();
    if (e3) return {nullptr, e3};
    style = s;
  }
  if (!Cur_is(lex::LEX_RPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN)};
  if (Err e = Eat_next_lexeme()) return {nullptr, e};
  t->Prim_left = operand;
  t->Prim_right = style;
  t->Prim_status = STATUS_COMPLETE;
  return {t, nullptr};
}

std::pair<std::string, Err> Parser::Eat_COLLATE() {
  assert_(Cur_is_keyword(KW_COLLATE));
  if (Err err = Eat_next_lexeme()) return {{}, err};
  return Eat_identpart_collation_normalized();
}

Prim_result Parser::Eat_EXISTS() {
  assert_(Cur_is_keyword(KW_EXISTS));
  Token_primary* t = New_token_primary(TOK_PRIM_EXISTS, TOK_PRIM_EXISTS_SUB, Current_lexeme);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (!Cur_is(lex::LEX_LPAREN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN)};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [sq, err] = Eat_subquery_many();
  if (err) return {nullptr, err};
  t->Prim_left = sq;
  t->Prim_status = STATUS_COMPLETE;
  return {t, nullptr};
}

Prim_result Parser::Eat_subquery_many() {
  return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SUBQUERIES_NOT_IMPLEMENTED)};
}

Prim_result Parser::Eat_subquery_one() {
  return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SUBQUERIES_NOT_IMPLEMENTED)};
}

Prim_result Parser::Eat_CASE() {
  // Both forms of CASE end up as one flat list of condition and result pairs, closed by a pair for
  // ELSE. "case x when 1 then 'a' end" becomes x = 1, 'a', true, null.
  assert_(Cur_is_keyword(KW_CASE));
  Token_primary* t = New_token_primary(TOK_PRIM_CASE, TOK_PRIM_CASE_SUB, Current_lexeme);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  Token_primary* input = nullptr;
  if (!Cur_is_keyword(KW_WHEN)) {
    auto [in, err] = Eat_expression();
    if (err) return {nullptr, err};
    input = in;
    if (!Cur_is_keyword(KW_WHEN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CASE_WITHOUT_WHEN)};
  }
  Prim_list list;
  list.reserve(8);
  size_t whens = 0;
  while (Cur_is_keyword(KW_WHEN)) {
    // Tested before a further WHEN is read, so exactly MAX_CASE_WHEN of them are accepted.
    if (whens == MAX_CASE_WHEN) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CASE_WHEN_COUNT_EXCEEDED)};
    whens++;
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    auto [cond, err] = Eat_expression();
    if (err) return {nullptr, err};
    if (!Cur_is_keyword(KW_THEN)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CASE_WHEN_WITHOUT_THEN)};
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    auto [result, e2] = Eat_expression();
    if (e2) return {nullptr, e2};
    list.push_back(cond);
    list.push_back(result);
  }
  Token_primary* else_result = nullptr;
  if (Cur_is_keyword(KW_ELSE)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    auto [e, err] = Eat_expression();
    if (err) return {nullptr, err};
    else_result = e;
  } else {
    // A CASE without ELSE yields NULL when no condition holds, as SQL demands.
    else_result = Create_TOK_PRIM_LITERAL_NULL();
  }
  // With true as its condition the last pair catches whatever the others left, so whoever walks
  // the list needs no special case for ELSE.
  list.push_back(Create_TOK_PRIM_LITERAL_BOOLEAN(true));
  list.push_back(else_result);
  if (!Cur_is_keyword(KW_END)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CASE_WITHOUT_END)};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (input != nullptr) {
    // Just the written conditions are replaced. With two WHENs i is 0 and 2; the results at 1 and
    // 3 and the closing pair at 4 and 5 stay as they are. The first comparison uses the input
    // itself and later ones a clone, so no two share it.
    for (size_t i = 0; i < 2 * whens; i += 2) {
      Token_primary* in = input;
      if (i > 0) {
        auto [c, err] = Clone(input);
        if (err) return {nullptr, err};
        in = c;
      }
      Token_primary* value = list[i];
      Token_primary* eq = Create_TOK_PRIM_OPERATOR_COMP(TOK_PRIM_OPERATOR_COMP_EQUAL, in, value);
      // The comparisons are made after END has been read, so they are given the line of their WHEN
      // value for later messages.
      eq->Tok_batch_line = value->Tok_batch_line;
      list[i] = eq;
    }
  }
  t->Prim_listexpr = std::move(list);
  t->Prim_status = STATUS_COMPLETE;
  return {t, nullptr};
}

// ---- Lists ----

std::pair<Prim_list, Err> Parser::eat_list(quarn::Message_id_t too_many, size_t reserve) {
  Prim_list list;
  list.reserve(reserve);
  for (;;) {
    // Tested before the next expression is read, so a list of exactly MAX_EXPRESSIONS_IN_LIST
    // passes and a comma after it is what fails. A comma with nothing behind it is an error too,
    // reported by Eat_expression.
    if (list.size() == MAX_EXPRESSIONS_IN_LIST) return {{}, Syntax_error(too_many)};
    auto [e, err] = Eat_expression();
    if (err) return {{}, err};
    list.push_back(e);
    // Stops at the first lexeme that is not a comma and leaves it current; checking for the
    // closing parenthesis is up to the caller.
    if (!Cur_is(lex::LEX_COMMA)) return {std::move(list), nullptr};
    if (Err e2 = Eat_next_lexeme()) return {{}, e2};
  }
}

std::pair<Prim_list, Err> Parser::Eat_list_of_expressions() {
  return eat_list(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_EXPRESSIONS_IN_LIST, 8);
}

std::pair<Prim_list, Err> Parser::Eat_list_of_function_arguments() {
  // Shares the limit of the IN list and differs in the message and the number of places reserved.
  return eat_list(quarn::ERROR_INVALID_SYNTAX_FUNCTION_ARGUMENTS_COUNT_EXCEEDED, 6);
}

}  // namespace ast

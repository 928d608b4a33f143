// Node factories, the deep copy of a tree and the parse-time rewrites.
//
// Every factory makes a complete node from New_token_primary (so it takes
// the lexer's Info_line as its batch line unless stated) and leaves every
// other field at zero.
#include <utility>
#include <vector>

#include "ast/parser_base.h"
#include "lex/static_tables.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace ast {

using quarn::Err;

// ---- Factories ----

Token_primary* Parser::Create_TOK_PRIM_LITERAL_SYSCOLLATOR(std::string_view collation) {
  // The collation text goes into an identifier lexeme first, so the node is built from a lexeme
  // like the other word-based nodes, not from a plain string.
  const lex::Lexeme l = lex::Create_lexeme(lex::LEX_IDENTPART, lex::LEX_SUB_IDENTPART, collation);
  Token_primary* t = New_token_primary(TOK_PRIM_LITERAL_SYSCOLLATOR, TOK_PRIM_LITERAL_SYSCOLLATOR_SUB, l);
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

Token_primary* Parser::Create_TOK_PRIM_LITERAL_NULL() {
  Token_primary* t = New_token_primary(TOK_PRIM_LITERAL_NULL, TOK_PRIM_LITERAL_NULL_SUB, lex::LEXEME_KEYWORD_NULL);
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

Token_primary* Parser::Create_TOK_PRIM_LITERAL_BOOLEAN(bool b) {
  Token_primary* t = New_token_primary(TOK_PRIM_LITERAL_BOOLEAN, TOK_PRIM_LITERAL_BOOLEAN_SUB,
                                       b ? lex::LEXEME_DISPLAYWORD_TRUE : lex::LEXEME_DISPLAYWORD_FALSE);
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

Token_primary* Parser::Create_TOK_PRIM_LITERAL_STRING(std::string_view text) {
  Token_primary* t = New_token_primary(TOK_PRIM_LITERAL_STRING, TOK_PRIM_LITERAL_STRING_SUB, text);
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

// A negative value keeps its sign inside the text: -5 gives one literal named "-5", not a minus
// operator over "5". Such a node must not be passed to
// transform_token_primary_to_negative_literal_number, which asserts that no sign is present yet.
Token_primary* Parser::Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(int32_t v) {
  Token_primary* t =
      New_token_primary(TOK_PRIM_LITERAL_NUMBER, TOK_PRIM_LITERAL_NUMBER_INTEGRAL, std::to_string(v));
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

Token_primary* Parser::Create_TOK_PRIM_VARIABLE(const lex::Lexeme& l) {
  assert_(l.Lex_type == lex::LEX_VARIABLE);
  Token_primary* t = New_token_primary(TOK_PRIM_VARIABLE, TOK_PRIM_VARIABLE_SUB, l);
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

namespace {

// Common body of the two-argument system function factories. The arguments are linked in the order
// a, b and are not copied, so the caller hands over nodes that have no other parent.
Token_primary* sysfunc2(Parser& p, const lex::Lexeme& word, const Sysfunc_description* d, Token_primary* a,
                        Token_primary* b) {
  Token_primary* t = p.New_token_primary(TOK_PRIM_SYSFUNC, TOK_PRIM_SYSFUNC_SUB, word);
  t->Prim_sysfunc_descr = d;
  t->Prim_listexpr = {a, b};
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

}  // namespace

Token_primary* Parser::Create_TOK_PRIM_SYSFUNC_COMPILE_VARCHAR_TO_REGEXPLIKE(Token_primary* a, Token_primary* b) {
  return sysfunc2(*this, lex::LEXEME_DISPLAYWORD_COMPILE_VARCHAR_TO_REGEXPLIKE,
                  SYSFUNC_DESCR_COMPILE_VARCHAR_TO_REGEXPLIKE, a, b);
}

Token_primary* Parser::Create_TOK_PRIM_SYSFUNC_FIRSTDAYOFWEEK_SYSLANGUAGE(Token_primary* a, Token_primary* b) {
  return sysfunc2(*this, lex::LEXEME_DISPLAYWORD_FIRSTDAYOFWEEK, SYSFUNC_DESCR_FIRSTDAYOFWEEK_SYSLANGUAGE, a, b);
}

Token_primary* Parser::Create_TOK_PRIM_SYSFUNC_DMY_SYSLANGUAGE(Token_primary* a, Token_primary* b) {
  return sysfunc2(*this, lex::LEXEME_DISPLAYWORD_DMY, SYSFUNC_DESCR_DMY_SYSLANGUAGE, a, b);
}

// Takes no arguments, so Prim_listexpr stays empty. The descriptor, not the name, is what the
// rewrites in this file test to recognise a function.
Token_primary* Parser::Create_TOK_PRIM_SYSFUNC_GETUTCDATE() {
  Token_primary* t = New_token_primary(TOK_PRIM_SYSFUNC, TOK_PRIM_SYSFUNC_SUB, std::string_view("getutcdate"));
  t->Prim_sysfunc_descr = SYSFUNC_DESCR_GETUTCDATE;
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

// Builds "left op right" around two finished operands. left must not be null, because its batch
// line is read; neither operand is copied.
Token_primary* Parser::Create_TOK_PRIM_OPERATOR_COMP(Prim_subtype_t subtype, Token_primary* left,
                                                     Token_primary* right) {
  const lex::Lexeme* l;
  switch (subtype) {
    case TOK_PRIM_OPERATOR_COMP_EQUAL: l = &lex::LEXEME_OPERATOR_COMP_EQUAL; break;
    case TOK_PRIM_OPERATOR_COMP_GREATER: l = &lex::LEXEME_OPERATOR_COMP_GREATER; break;
    case TOK_PRIM_OPERATOR_COMP_LESS: l = &lex::LEXEME_OPERATOR_COMP_LESS; break;
    case TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL: l = &lex::LEXEME_OPERATOR_COMP_GREATER_EQUAL; break;
    case TOK_PRIM_OPERATOR_COMP_LESS_EQUAL: l = &lex::LEXEME_OPERATOR_COMP_LESS_EQUAL; break;
    case TOK_PRIM_OPERATOR_COMP_NOT_EQUAL: l = &lex::LEXEME_OPERATOR_COMP_NOT_EQUAL; break;
    // A subtype outside the six comparisons is a programming error, not bad input, so it panics
    // instead of returning an Err.
    default: quarn::Panic("impossible");
  }
  Token_primary* t = New_token_primary(TOK_PRIM_OPERATOR, subtype, *l);
  // Replaces the lexer's line, which may already be past the expression, with the line of the left
  // operand.
  t->Tok_batch_line = left->Tok_batch_line;
  // The division made by transform_AVG_to_SUM_div_COUNT has precedence 1, so a comparison binds
  // looser than a division.
  t->prim_precedence = 3;
  t->prim_associativity = ASSOC_LEFT;
  t->Prim_cardinality = CARD_BINARY;
  t->Prim_left = left;
  t->Prim_right = right;
  t->Prim_status = STATUS_COMPLETE;
  return t;
}

// ---- Deep copy ----

std::pair<Token_primary*, Err> Clone(Node_arena& arena, const Token_primary* src, int64_t* budget) {
  // A null tree is a valid source and copies to null without an error, so callers can pass an
  // optional child as it is.
  if (src == nullptr) return {nullptr, nullptr};
  Token_primary* root = nullptr;
  // Each item copies one node into *slot.  The stack grows with the width
  // of the tree, never with its height as recursion would.
  struct Item {
    // Must not be null: the loop reads it at once.
    const Token_primary* src;
    // Address of the pointer to fill in: root for the first item, otherwise a link inside the
    // parent's copy. It stays valid because a copied node's Prim_listexpr is never resized during
    // the loop.
    Token_primary** slot;
  };
  std::vector<Item> work{{src, &root}};
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const Token_primary* s = it.src;
    // One node with a subquery anywhere in the tree refuses the whole copy. Nodes copied before
    // that stay in the arena, but the caller gets null, not a partial tree.
    if (s->Prim_xtable_subquery != nullptr) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SUBQUERY_NOT_ALLOWED)};
    }
    // A tree can be copied only before data slots are attached to its nodes; the plain field copy
    // below would otherwise make two nodes share one slot.
    assert_(s->Prim_dataslot == nullptr && s->Prim_xtable_ds == nullptr);
    // The budget is charged one per node and lives with the caller, so several copies can draw on
    // the same allowance. With a budget of 2, copying "a + b" leaves 1, then 0, and fails on the
    // third node at -1. A null budget means no limit.
    if (budget != nullptr && --*budget < 0) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_EXPRESSION_TOO_LARGE)};
    }
    // A shallow copy: the child links of c still point into the source until their own items are
    // handled. That is why the pushes below can take the source child from *p and use p as the
    // slot to overwrite.
    Token_primary* c = arena.New<Token_primary>(*s);
    *it.slot = c;
    // Pushed in reverse, so the copies are made in the order of the source.
    for (Token_primary** p : {&c->Prim_syslanguage, &c->Prim_syscollator}) {
      if (*p != nullptr) work.push_back({*p, p});
    }
    // Counts down with an unsigned index; the test comes before the decrement, so an empty list
    // runs zero times. Elements are pushed without a null test, unlike the single links, so the
    // list must hold no nulls.
    for (size_t i = c->Prim_listexpr.size(); i-- > 0;) {
      work.push_back({c->Prim_listexpr[i], &c->Prim_listexpr[i]});
    }
    // Pushed last and therefore copied first: the left subtree, then the right, then the list, the
    // collator and the language. This order decides which error is returned when a tree has more
    // than one reason to fail.
    for (Token_primary** p : {&c->Prim_right, &c->Prim_left}) {
      if (*p != nullptr) work.push_back({*p, p});
    }
  }
  return {root, nullptr};
}

// ---- LIKE prefix ----

std::pair<std::string, bool> LIKE_is_range(std::string_view pattern) {
  // Accepts a literal prefix followed by one closing '%', and returns that prefix with its
  // brackets resolved. "abc%" gives "abc" and "10[%]%" gives "10%", while "abc", "a_c%" and "%a%"
  // are refused. A lone "%" is refused because its prefix would be empty and bound nothing.
  if (pattern.empty() || pattern == "%" || pattern.back() != '%') return {{}, false};
  const std::string_view body = pattern.substr(0, pattern.size() - 1);
  // PLAIN is outside brackets, OPEN is just after '[', and ESCAPED has seen the one wildcard
  // allowed inside and waits for ']'.
  enum { PLAIN, OPEN, ESCAPED } state = PLAIN;
  size_t i = 0;
  while (i < body.size()) {
    const quarn::Utf8_char ch = quarn::Utf8_decode(body.substr(i));
    const char32_t r = ch.cp;
    i += ch.len;
    switch (state) {
      case PLAIN:
        if (r == '%' || r == '_' || r == ']') return {{}, false};
        if (r == '[') state = OPEN;
        break;
      case OPEN:
        // Real character sets such as "[a-z]%" or "[^x]%" match more than one character at that
        // place, so they have no single prefix.
        if (r != '%' && r != '_') return {{}, false};
        state = ESCAPED;
        break;
      case ESCAPED:
        if (r != ']') return {{}, false};
        state = PLAIN;
        break;
    }
  }
  // Catches a bracket left open at the end: "ab[%" has the body "ab[", so its last '%' was not a
  // free wildcard.
  if (state != PLAIN) return {{}, false};
  std::string prefix;
  prefix.reserve(body.size());
  // "[_]" and "[%]" are the only bracket forms left: each stands for its
  // middle character.
  for (size_t j = 0; j < body.size(); j++) {
    // Working on bytes is enough here, since '[' and ']' never occur inside a multi-byte UTF-8
    // sequence. For "a[_]b" the '[' at index 1 finds ']' at 3, '_' is appended, j jumps to 3, and
    // the result is "a_b".
    if (body[j] == '[' && j + 2 < body.size() && body[j + 2] == ']') {
      prefix += body[j + 1];
      j += 2;
    } else {
      prefix += body[j];
    }
  }
  return {std::move(prefix), true};
}

// Recognises the tree (x LIKE compiled pattern) AND (x >= low AND x <= high), where both bounds
// are derived from the pattern. It recomputes the prefix and compares it with the literals, so a
// hand-written range with other bounds is not taken for one.
bool Is_LIKE_prefix_range(const Token_primary* t) {
  if (t == nullptr || !t->Is_operator(TOK_PRIM_OPERATOR_LOGICAL_AND)) return false;
  const Token_primary* like = t->Prim_left;
  const Token_primary* range = t->Prim_right;
  if (like == nullptr || !like->Is_operator(TOK_PRIM_OPERATOR_LIKE) || range == nullptr ||
      !range->Is_operator(TOK_PRIM_OPERATOR_LOGICAL_AND)) {
    return false;
  }
  const Token_primary* compiled = like->Prim_right;
  if (compiled == nullptr || compiled->Prim_type != TOK_PRIM_SYSFUNC ||
      compiled->Prim_sysfunc_descr != SYSFUNC_DESCR_COMPILE_VARCHAR_TO_REGEXPLIKE ||
      compiled->Prim_listexpr.size() != 2) {
    return false;
  }
  const Token_primary* pattern = compiled->Prim_listexpr[0];
  // The pattern must be a plain string literal without its own collation, and the second argument
  // of the compile call must be the NULL literal. Otherwise the prefix cannot be worked out from
  // Prim_name alone.
  if (pattern->Prim_type != TOK_PRIM_LITERAL_STRING || !pattern->Prim_sql_collate.empty() ||
      compiled->Prim_listexpr[1]->Prim_type != TOK_PRIM_LITERAL_NULL) {
    return false;
  }
  // The prefix comes back unbracketed, so for 'a[_]%' both bounds must start with "a_", not
  // "a[_]".
  auto [prefix, is_range] = LIKE_is_range(pattern->Prim_name);
  const Token_primary* low = range->Prim_left;
  const Token_primary* high = range->Prim_right;
  // The order of the tests matters: each pointer is checked before it is followed. The upper bound
  // must be the prefix with exactly these four bytes appended, so this check and the code that
  // builds the range have to change together.
  return is_range && low != nullptr && high != nullptr && low->Is_operator(TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL) &&
         high->Is_operator(TOK_PRIM_OPERATOR_COMP_LESS_EQUAL) && low->Prim_right != nullptr &&
         high->Prim_right != nullptr && low->Prim_right->Prim_type == TOK_PRIM_LITERAL_STRING &&
         high->Prim_right->Prim_type == TOK_PRIM_LITERAL_STRING && low->Prim_right->Prim_name == prefix &&
         high->Prim_right->Prim_name == prefix + "\xF4\x8F\xBF\xBD";
}

// ---- Rewrites ----

void Parser::transform_YEAR_MONTH_DAY_to_DATEPART(Token_primary* t) {
  assert_(t->Prim_sysfunc_descr != nullptr);
  // Reads the descriptor that is replaced below, so the date field has to be chosen first. The
  // argument list is left as it is: DAY(d) becomes DATEPART with the day field set and d still its
  // argument.
  switch (t->Prim_sysfunc_descr->Sd_id) {
    case 30: t->Prim_sql_datepartfield = DATEPARTFIELD_DAY; break;
    case 31: t->Prim_sql_datepartfield = DATEPARTFIELD_MONTH; break;
    case 32: t->Prim_sql_datepartfield = DATEPARTFIELD_YEAR; break;
    default: quarn::Panic("impossible");
  }
  t->Prim_name = "datepart";
  t->Prim_sysfunc_descr = SYSFUNC_DESCR_DATEPART;
}

// Turns NULLIF(a, b) into IIF(a = b, NULL, a) inside the same node, so links from the parent stay
// valid.
Err Parser::transform_NULLIF_to_IIF(Token_primary* t) {
  assert_(t->Prim_sysfunc_descr != nullptr && t->Prim_sysfunc_descr->Sd_id == SYSFUNC_DESCR_NULLIF->Sd_id);
  // The count is checked here because the two arguments are indexed next; the message still uses
  // the name the user wrote, as Prim_name changes later.
  if (t->Prim_listexpr.size() != 2) {
    return Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT, t->Prim_name, int64_t{2});
  }
  Token_primary* a = t->Prim_listexpr[0];
  Token_primary* b = t->Prim_listexpr[1];
  Token_primary* c = Create_TOK_PRIM_OPERATOR_COMP(TOK_PRIM_OPERATOR_COMP_EQUAL, a, b);
  // a is needed twice, and a node may have only one place in the tree, so the comparison takes the
  // original and the last argument a deep copy. A failure here, for example a subquery in a,
  // returns before t is changed.
  auto [a2, err] = Clone(a);
  if (err) return err;
  Token_primary* n = Create_TOK_PRIM_LITERAL_NULL();
  // The NULL does not occur in the source text, so it borrows the line of b instead of the lexer's
  // present line.
  n->Tok_batch_line = b->Tok_batch_line;
  t->Prim_name = "iif";
  t->Prim_status = STATUS_COMPLETE;
  t->Prim_sysfunc_descr = SYSFUNC_DESCR_IIF;
  t->Prim_listexpr.assign({c, n, a2});
  return nullptr;
}

// Turns AVG(x) into SUM(x) / COUNT(x). The node t itself becomes the division, which keeps the
// parent's link to it valid.
Err Parser::transform_AVG_to_SUM_div_COUNT(Token_primary* t) {
  assert_(t->Prim_sysfunc_descr != nullptr && t->Prim_sysfunc_descr->Sd_id == 117);
  if (t->Prim_listexpr.size() != 1) {
    return Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT, t->Prim_name, int64_t{1});
  }
  // Both copies must be taken while t is still the function call, so they inherit its type,
  // subtype and remaining fields. s also keeps the original argument x.
  Token_primary* s = Arena.New<Token_primary>(*t);
  s->Prim_name = "sum";
  s->Prim_status = STATUS_COMPLETE;
  s->Prim_sysfunc_descr = SYSFUNC_DESCR_AGGR_SUM;
  // A collation given on the AVG call stays on t, that is on the whole division, and is not
  // repeated on its operands.
  s->Prim_sql_collate.clear();
  Token_primary* c = Arena.New<Token_primary>(*t);
  c->Prim_name = "count";
  c->Prim_status = STATUS_COMPLETE;
  c->Prim_sysfunc_descr = SYSFUNC_DESCR_AGGR_COUNT;
  c->Prim_sql_collate.clear();
  // COUNT needs its own x; until the list is replaced below, c still shares the argument with s.
  // If the copy fails, t has not been touched yet.
  auto [x2, err] = Clone(t->Prim_listexpr[0]);
  if (err) return err;
  c->Prim_listexpr = {x2};
  t->Prim_type = TOK_PRIM_OPERATOR;
  t->Prim_subtype = TOK_PRIM_OPERATOR_DIV;
  t->Prim_name.assign(1, '/');
  t->prim_precedence = 1;
  t->prim_associativity = ASSOC_LEFT;
  t->Prim_cardinality = CARD_BINARY;
  // An operator has no function descriptor; leaving the old one would make the node look like
  // both.
  t->Prim_sysfunc_descr = nullptr;
  t->Prim_left = s;
  t->Prim_right = c;
  // Safe to empty now, since s and c hold their own lists.
  t->Prim_listexpr.clear();
  t->Prim_status = STATUS_COMPLETE;
  return nullptr;
}

// Folds a unary minus into the literal: "12.5" becomes "-12.5" with type and subtype unchanged.
// The assertion refuses empty text and a sign already there, so it cannot be applied twice to one
// node.
void Parser::transform_token_primary_to_negative_literal_number(Token_primary* t) {
  assert_(t->Prim_type == TOK_PRIM_LITERAL_NUMBER &&
          (t->Prim_subtype == TOK_PRIM_LITERAL_NUMBER_INTEGRAL || t->Prim_subtype == TOK_PRIM_LITERAL_NUMBER_NUMERIC ||
           t->Prim_subtype == TOK_PRIM_LITERAL_NUMBER_FLOAT) &&
          !t->Prim_name.empty() && t->Prim_name[0] != '-');
  t->Prim_name.insert(0, 1, '-');
}

}  // namespace ast

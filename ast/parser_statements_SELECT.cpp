// The SELECT statement and every table expression: UNION ALL, SELECT
// blocks, column lists with stars and labels, FROM lists with inner and
// left joins and derived tables, WHERE, GROUP BY, HAVING, ORDER BY.
//
// While it parses it already looks every table up (catalogue or the
// batch's table variables), registers a shared lock with SELECT permission
// for every catalogue table read, puts the batch in the SELECT group,
// expands stars and gives each block its output-name map.
//
// Invariants:
//  - Each level returns with the current lexeme on the first lexeme after
//    its construct; after an error the batch's parse ends.
//  - A SELECT block leaves aggregate_func_allowed_flag cleared on every way
//    out, so a derived table cannot re-enable aggregates in the enclosing
//    WHERE; aggregates are accepted only in the column list, HAVING and the
//    ORDER BY of a grouping block.
//  - Parenthesised queries and table terms nest at most MAX_QUERY_NESTING
//    levels (1175 beyond), and one outermost FROM clause holds at most
//    MAX_TABLE_TERMS_IN_FROM table terms, nested ones included (1535
//    beyond), so no batch can exhaust the stack: the tree of a FROM list
//    or a chain of joins is as high as it is long.
#include <algorithm>

#include "ast/statements.h"
#include "ast/statements_query.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "lk/registration.h"
#include "quarn/panic.h"

namespace ast {

using quarn::Err;

namespace {

constexpr int MAX_QUERY_NESTING = 50;

// Clears the aggregate flag on every way out of a SELECT block.
struct Aggregates_off {
  // The flag is cleared, not put back to its earlier value, so code that wants aggregates after a
  // nested block has to set it again itself.
  Parser& p;
  ~Aggregates_off() { p.aggregate_func_allowed_flag = false; }
};

// Counts one level for as long as the object lives, so each return path, errors included, gives
// the level back. The count is raised before Exceeded() looks at it: with the limit of 50, level
// 50 passes and level 51 fails. Eat_xtable_from uses it on a second counter without calling
// Exceeded(), just to know whether it runs inside an outer FROM.
struct Query_depth {
  int& d;
  explicit Query_depth(int& depth) : d(depth) { d++; }
  ~Query_depth() { d--; }
  bool Exceeded() const { return d > MAX_QUERY_NESTING; }
};

// Compares with keyword subtypes alone; a word the lexer classes as an operator, such as ALL,
// needs Cur_is_operator instead.
bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// Lists the lexemes that Eat_xtable_term has a branch for. Keep the two in step: that method takes
// whatever is not a name part, a variable or a dot for an opening parenthesis.
bool Is_term_start(const Parser& p) {
  return p.Cur_is(lex::LEX_IDENTPART) || p.Cur_is(lex::LEX_VARIABLE) || p.Cur_is(lex::LEX_DOT) ||
         p.Cur_is(lex::LEX_LPAREN);
}

bool Is_star(const Token_primary* t) {
  return t->Prim_type == TOK_PRIM_PLACEHOLDER && (t->Prim_subtype == TOK_PRIM_PLACEHOLDER_UNQUALIFIED_STAR ||
                                                  t->Prim_subtype == TOK_PRIM_PLACEHOLDER_QUALIFIED_STAR);
}

using Query_result = std::tuple<Xtable*, std::vector<Orderby_part*>, Err>;

}  // namespace

// ---- The statement ----

std::pair<Token_stmt_SELECT_or_UNION*, Err> Parser::get_statement_SELECT_or_UNION() {
  assert_(Cur_is_keyword(lex::LEXEME_KEYWORD_SELECT.Lex_subtype) || Cur_is(lex::LEX_LPAREN));
  auto* t = Arena.New<Token_stmt_SELECT_or_UNION>();
  token_init(*t, TOK_STMT_SELECT_OR_UNION);
  // ORDER BY travels back beside the table expression instead of inside it, because the query
  // parser cannot tell whether its caller permits one. A statement stores the list in its root
  // node here, whereas Eat_xtable_term refuses a non-empty list for a derived table.
  auto [x, orderby, err] = Eat_xtable_select_or_union();
  if (err) return {nullptr, err};
  switch (x->Type()) {
    case XT_SELECT: static_cast<Xtable_select*>(x)->Sel_orderby = std::move(orderby); break;
    case XT_UNION: static_cast<Xtable_union*>(x)->Un_orderby = std::move(orderby); break;
    // Eat_xtable_select_or_union hands back either a SELECT block or a UNION, so another type
    // means the parser itself has gone wrong.
    default: quarn::Panic("impossible");
  }
  t->Su_xtable = x;
  return {t, nullptr};
}

// ---- Queries ----

Query_result Parser::Eat_xtable_select_or_union() {
  // Reads one operand, returns it as it is if no UNION follows, and otherwise gathers the operands
  // into one Xtable_union. Parentheses recurse into this method, so "(A UNION ALL B) UNION ALL C"
  // gives a UNION whose first member is itself a UNION.
  Query_depth depth(query_nesting_depth);
  if (depth.Exceeded()) return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_EXPRESSION_DEPTH_EXCEEDED)};

  // One operand: a SELECT block, or a query in parentheses.
  auto operand = [&](bool* parenthesised) -> Query_result {
    if (Cur_is(lex::LEX_LPAREN)) {
      *parenthesised = true;
      if (Err err = Eat_next_lexeme()) return {nullptr, {}, err};
      auto [q, orderby, err] = Eat_xtable_select_or_union();
      if (err) return {nullptr, {}, err};
      if (Err e = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, {}, e};
      return {q, std::move(orderby), nullptr};
    }
    *parenthesised = false;
    if (!kw(*this, lex::LEXEME_KEYWORD_SELECT)) {
      return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SELECT_OR_LPAREN_EXPECTED)};
    }
    auto [b, orderby, err] = Eat_xtable_select();
    return {b, std::move(orderby), err};
  };

  // The members of a UNION stand side by side: each counts its table terms
  // from where the UNION began, and the UNION keeps the most of them.
  const int terms_before = from_table_terms;
  // With 2 terms counted before a derived UNION whose members hold 3 and 5 terms, the counter
  // reaches 5, goes back to 2, reaches 7 and is finally left at 7, not 10.
  int terms_most = terms_before;
  auto member_counted = [&]() {
    terms_most = std::max(terms_most, from_table_terms);
    from_table_terms = terms_before;
  };

  bool paren = false;
  auto [first, first_orderby, err] = operand(&paren);
  if (err) return {nullptr, {}, err};
  // Without a UNION the counter stays as the operand raised it, so the terms of a derived table
  // add to those of the FROM list around it. The operand's ORDER BY passes to the caller, even
  // when it was written inside parentheses.
  if (!kw(*this, lex::LEXEME_KEYWORD_UNION)) return {first, std::move(first_orderby), nullptr};
  member_counted();

  auto* u = Arena.New<Xtable_union>();
  u->arena = &Arena;
  auto add_member = [&](Xtable* x) {
    auto* m = Arena.New<Union_member>();
    m->Xtbl = x;
    u->Un_members.push_back(m);
  };
  add_member(first);
  // A UNION is known to follow at this point, so ORDER BY on the first member fails with or
  // without parentheses.
  if (!first_orderby.empty()) return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_NOT_ALLOWED_IN_UNION_MEMBER)};

  std::vector<Orderby_part*> last_orderby;
  while (kw(*this, lex::LEXEME_KEYWORD_UNION)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, {}, e};
    // ALL is matched as an operator, not as a keyword. A UNION without it ends in an error here,
    // so the members added below all come from UNION ALL.
    if (!Cur_is_operator(lex::LEXEME_OPERATOR_ALL.Lex_subtype)) {
      return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_UNION_NOT_IMPLEMENTED_YET)};
    }
    if (Err e = Eat_next_lexeme()) return {nullptr, {}, e};
    auto [x, orderby, e2] = operand(&paren);
    if (e2) return {nullptr, {}, e2};
    member_counted();
    // An unparenthesised last SELECT eats a trailing ORDER BY as if it were its own, and
    // last_orderby then passes that list on as the order of the whole UNION. Inside parentheses
    // the list would belong to the one member, so it is refused.
    if (paren && !orderby.empty()) {
      return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_NOT_ALLOWED_IN_UNION_MEMBER)};
    }
    add_member(x);
    // Catches ORDER BY on a middle member, as in "A UNION ALL B ORDER BY x UNION ALL C".
    if (kw(*this, lex::LEXEME_KEYWORD_UNION) && !orderby.empty()) {
      return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_NOT_ALLOWED_IN_UNION_MEMBER)};
    }
    last_orderby = std::move(orderby);
  }
  from_table_terms = terms_most;
  // A member is marked when it or a later one is not ALL; with UNION ALL
  // alone nothing is.
  bool later_distinct = false;
  for (auto it = u->Un_members.rbegin(); it != u->Un_members.rend(); ++it) {
    later_distinct = later_distinct || !(*it)->ALL_flag;
    (*it)->No_duplicate = later_distinct;
  }
  // ORDER can still be the current lexeme if the last member was parenthesised, as in "A UNION ALL
  // (B) ORDER BY x", because that member's parse stopped at its parenthesis. If an unparenthesised
  // member has already supplied a list, a second ORDER BY is an error.
  if (kw(*this, lex::LEXEME_KEYWORD_ORDER)) {
    if (!last_orderby.empty()) {
      return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_NOT_ALLOWED_IN_UNION_MEMBER)};
    }
    if (Err e = Eat_next_lexeme()) return {nullptr, {}, e};
    if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_BY.Lex_subtype)) return {nullptr, {}, e};
    auto [list, e3] = Eat_order_by_clause();
    if (e3) return {nullptr, {}, e3};
    last_orderby = std::move(list);
  }
  // Get_first_SELECT is needed because the first member may itself be a UNION. If that SELECT has
  // 3 output columns, the row gets 3 dummy nodes; their position is empty, as no batch text stands
  // behind them.
  const size_t width = Get_first_SELECT(u)->Sel_columns.size();
  u->Un_equalized_row.reserve(width);
  for (size_t i = 0; i < width; i++) {
    Token_primary* d = New_token_primary(TOK_PRIM_IDENTIFIER, TOK_PRIM_IDENTIFIER_SUB, "__dummy__");
    d->Tok_batch_line = lex::Coord_t{};
    d->Prim_status = STATUS_COMPLETE;
    u->Un_equalized_row.push_back(d);
  }
  return {u, std::move(last_orderby), nullptr};
}

// Eats one block in written order. The column list comes before FROM, so stars wait until the
// tables are known, and the grouping flag has to be settled before HAVING and ORDER BY consult it.
// The current lexeme must be SELECT, which is eaten without a check.
std::tuple<Xtable_select*, std::vector<Orderby_part*>, Err> Parser::Eat_xtable_select() {
  Aggregates_off off{*this};
  aggregate_func_allowed_flag = false;
  if (Err err = Eat_next_lexeme()) return {nullptr, {}, err};
  auto* s = Arena.New<Xtable_select>();
  s->arena = &Arena;

  if (kw(*this, lex::LEXEME_KEYWORD_TOP)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, {}, err};
    if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {nullptr, {}, err};
    auto [v, err] = Eat_literal_integral_positive_int64();
    if (err) return {nullptr, {}, err};
    if (Err e = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, {}, e};
    s->Sel_TOP_value = v;
  }

  aggregate_func_allowed_flag = true;
  aggregate_func_detected = false;
  auto [columns, varlist, cerr] = Eat_column_list();
  if (cerr) return {nullptr, {}, cerr};
  s->Sel_varlist = std::move(varlist);
  // Saved before FROM is parsed, because a derived table there runs this same method and
  // overwrites aggregate_func_detected.
  s->Sel_grouping_flag = aggregate_func_detected;
  aggregate_func_allowed_flag = false;
  aggregate_func_detected = false;

  // Noted now because Eat_xtable_from eats the keyword and returns a node even without one, so its
  // result could not tell the two cases apart.
  const bool had_from = kw(*this, lex::LEXEME_KEYWORD_FROM);
  auto [from, ferr] = Eat_xtable_from();
  if (ferr) return {nullptr, {}, ferr};
  s->Sel_from = from;

  // Star expansion, each column's errors at that column's position.
  std::vector<Column*> out;
  out.reserve(40);
  for (Column* c : columns) {
    // Parsing has moved past the column list by now, so the error position is set by hand;
    // Info_line_update() after the loop brings it back to the current lexeme.
    Info_line = c->Col_expression->Tok_batch_line;
    const Token_primary* e = c->Col_expression;
    if (!Is_star(e)) {
      out.push_back(c);
      // Tested with >= after the push, so a block that reaches MAX_SELECT_OUTPUT_COLUMNS is
      // refused and the widest one accepted has one column fewer.
      if (out.size() >= MAX_SELECT_OUTPUT_COLUMNS) {
        return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_COLUMNS_IN_SELECT)};
      }
      continue;
    }
    // One variable assignment anywhere in the list rules out stars, since the columns of a star
    // have no variables to go into. "SELECT @v = *" also ends here.
    if (!s->Sel_varlist.empty()) return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SELECT_VARIABLE_STAR_FOUND)};
    if (!had_from) return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_PLACEHOLDER_WITHOUT_FROM)};
    // The list is handed over and comes back with the star's columns appended, which keeps the
    // written order: "a, t.*, b" with t holding x and y gives a, x, y, b. The moved-from list is
    // not read again until it is refilled below.
    auto [more, matched, serr] =
        from->Append_star_columns(std::move(out), e->Prim_database_name, e->Prim_schema_name, e->Prim_table_name);
    if (serr) return {nullptr, {}, serr};
    if (!matched) {
      return {nullptr, {},
              Syntax_error(quarn::ERROR_INVALID_SYNTAX_PLACEHOLDER_TABLE_NOT_FOUND,
                           Qualified_name_text("", e->Prim_database_name, e->Prim_schema_name, e->Prim_table_name))};
    }
    out = std::move(more);
    if (out.size() >= MAX_SELECT_OUTPUT_COLUMNS) {
      return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_COLUMNS_IN_SELECT)};
    }
  }
  Info_line_update();
  s->Sel_columns = std::move(out);

  // Output names: the first column bearing a name gets the entry, a later
  // namesake turns it into null (ambiguous).
  for (size_t k = 0; k < s->Sel_columns.size(); k++) {
    Column* c = s->Sel_columns[k];
    c->Col_no = static_cast<int>(k);
    const std::string* name = nullptr;
    if (!c->Col_label.empty()) {
      name = &c->Col_label;
    } else if (c->Col_expression->Prim_type == TOK_PRIM_IDENTIFIER) {
      name = &c->Col_expression->Prim_name;
    }
    if (name == nullptr) continue;
    // For "a, a, a" the first emplace stores column 0, the second finds that entry and nulls it,
    // and the third leaves it null. A label hides the identifier, so "a AS b" is entered as b, and
    // an unlabelled "a + 1" gets no entry.
    auto [it, fresh] = s->Sel_columns_map.emplace(*name, c);
    if (!fresh) it->second = nullptr;
  }

  if (kw(*this, lex::LEXEME_KEYWORD_GROUP)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, {}, err};
    if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_BY.Lex_subtype)) return {nullptr, {}, err};
    auto [list, err] = Eat_list_of_expressions();
    if (err) return {nullptr, {}, err};
    if (list.size() > MAX_GROUP_BY_EXPRESSIONS) {
      return {nullptr, {},
              Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_GROUP_BY_IN_SELECT,
                           static_cast<int64_t>(MAX_GROUP_BY_EXPRESSIONS))};
    }
    s->Sel_groupby_expressions = std::move(list);
    s->Sel_grouping_flag = true;
    s->Sel_grouping_explicit_GROUP_BY = true;
  }
  // An aggregate without GROUP BY, as in "SELECT COUNT(*) FROM t", groups by the constant 1, which
  // is the same for each row and so forms a single group. Sel_grouping_explicit_GROUP_BY is not
  // set on this path, which keeps the two cases distinguishable.
  if (s->Sel_grouping_flag && s->Sel_groupby_expressions.empty()) {
    s->Sel_groupby_expressions.push_back(Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(1));
  }

  if (kw(*this, lex::LEXEME_KEYWORD_HAVING)) {
    // The flag comes from the column list and GROUP BY; an aggregate that appears just in HAVING
    // does not turn the block into a grouping one.
    if (!s->Sel_grouping_flag) return {nullptr, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_HAVING_WITHOUT_GROUPING)};
    if (Err err = Eat_next_lexeme()) return {nullptr, {}, err};
    aggregate_func_allowed_flag = true;
    aggregate_func_detected = false;
    auto [cond, err] = Eat_expression();
    if (err) return {nullptr, {}, err};
    s->Sel_grouptable_having = cond;
    aggregate_func_allowed_flag = false;
    aggregate_func_detected = false;
  }

  std::vector<Orderby_part*> orderby;
  if (kw(*this, lex::LEXEME_KEYWORD_ORDER)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, {}, err};
    if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_BY.Lex_subtype)) return {nullptr, {}, err};
    if (s->Sel_grouping_flag) {
      aggregate_func_allowed_flag = true;
      aggregate_func_detected = false;
    }
    auto [list, err] = Eat_order_by_clause();
    if (err) return {nullptr, {}, err};
    orderby = std::move(list);
    aggregate_func_allowed_flag = false;
    aggregate_func_detected = false;
  }
  return {s, std::move(orderby), nullptr};
}

// Returns the columns with stars still unexpanded and, separately, the target variables of the "@v
// = expr" items. Each turn of the loop eats one item, and a comma leads to the next turn.
std::tuple<std::vector<Column*>, Prim_list, Err> Parser::Eat_column_list() {
  std::vector<Column*> cols;
  Prim_list vars;
  for (;;) {
    if (cols.size() == MAX_SELECT_COLUMN_ITEMS) {
      return {{}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_COLUMNS_IN_SELECT)};
    }
    auto* c = Arena.New<Column>();
    bool leading = false;
    // Rune0 shows the '=' that follows while the name is still the current lexeme. That is how "x
    // = a" is recognised as a label before its expression without eating anything first.
    if (Cur_is(lex::LEX_IDENTPART) && Rune0 == '=') {
      c->Col_label = Current_lexeme.Lex_word;
      c->Col_label_original = Current_lexeme_original.Lex_word;
      leading = true;
      if (Err err = Eat_next_lexeme()) return {{}, {}, err};
      if (Err err = Eat_equal_symbol()) return {{}, {}, err};
    } else if (Cur_is(lex::LEX_VARIABLE) && Rune0 == '=') {
      auto [v, err] = Eat_variable();
      if (err) return {{}, {}, err};
      if (Err e = Eat_equal_symbol()) return {{}, {}, e};
      vars.push_back(v);
    }
    Prim_result item;
    bool star = false;
    if (Cur_is_operator(lex::LEXEME_OPERATOR_MULT.Lex_subtype)) {
      item = Eat_placeholder_UNQUALIFIED_STAR();
      star = true;
    } else {
      // A name can open either "t.*" or an ordinary expression, so the probe decides which of the
      // two parsers gets it.
      auto [qualified, perr] = probe_for_qualified_star();
      if (perr) return {{}, {}, perr};
      star = qualified;
      item = qualified ? Eat_placeholder_QUALIFIED_STAR() : Eat_expression();
    }
    if (item.second) return {{}, {}, item.second};
    c->Col_expression = item.first;
    // A label names one column while a star can expand to several, so "x = *" fails here and "* AS
    // x" fails below.
    if (star && leading) return {{}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INVALID_COL_LABEL)};

    bool trailing = false;
    std::string label, original;
    if (kw(*this, lex::LEXEME_KEYWORD_AS)) {
      if (Err err = Eat_next_lexeme()) return {{}, {}, err};
      if (!Cur_is(lex::LEX_IDENTPART)) return {{}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_COL_LABEL)};
    }
    if (Cur_is(lex::LEX_IDENTPART)) {
      // Also refuses a second label, as in "x = a AS y".
      if (leading || star) return {{}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_INVALID_COL_LABEL)};
      label = Current_lexeme.Lex_word;
      original = Current_lexeme_original.Lex_word;
      trailing = true;
      if (Err err = Eat_next_lexeme()) return {{}, {}, err};
    }
    if (trailing) c->Col_label = std::move(label), c->Col_label_original = std::move(original);
    cols.push_back(c);
    if (!Cur_is(lex::LEX_COMMA)) return {std::move(cols), std::move(vars), nullptr};
    if (Err err = Eat_next_lexeme()) return {{}, {}, err};
  }
}

std::pair<std::vector<Orderby_part*>, Err> Parser::Eat_order_by_clause() {
  std::vector<Orderby_part*> list;
  for (;;) {
    auto [e, err] = Eat_expression();
    if (err) return {{}, err};
    // ASC is eaten and leaves no mark in the node, as it is the one direction accepted.
    if (kw(*this, lex::LEXEME_KEYWORD_ASC)) {
      if (Err e2 = Eat_next_lexeme()) return {{}, e2};
    } else if (kw(*this, lex::LEXEME_KEYWORD_DESC)) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_DESC_NOT_IMPLEMENTED)};
    }
    auto* o = Arena.New<Orderby_part>();
    o->Odr_expression = e;
    list.push_back(o);
    if (!Cur_is(lex::LEX_COMMA)) return {std::move(list), nullptr};
    // Checked when a comma announces another expression, so a list of exactly
    // MAX_ORDER_BY_EXPRESSIONS passes.
    if (list.size() == MAX_ORDER_BY_EXPRESSIONS) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_ORDER_BY_IN_SELECT)};
    }
    if (Err e2 = Eat_next_lexeme()) return {{}, e2};
  }
}

// ---- FROM ----

std::pair<Xtable_from*, Err> Parser::Eat_xtable_from() {
  // Depth 0 means an outermost FROM, which starts its own count. A nested FROM must not reset the
  // counter, or its terms would escape the limit. The guard lives until the method returns, so the
  // WHERE condition is parsed as inside this FROM too.
  if (from_nesting_depth == 0) from_table_terms = 0;
  Query_depth from_depth(from_nesting_depth);
  auto* f = Arena.New<Xtable_from>();
  if (kw(*this, lex::LEXEME_KEYWORD_FROM)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    for (;;) {
      auto [x, err] = Eat_xtable_join_expression();
      if (err) return {nullptr, err};
      f->Fr_list.push_back(x);
      if (!Cur_is(lex::LEX_COMMA)) break;
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
    }
  } else {
    // A block without FROM still gets one entry, so Fr_list is not empty in either case, and WHERE
    // may follow directly, as in "SELECT 1 WHERE ...".
    f->Fr_list.push_back(Arena.New<Xtable_single>());
  }
  if (kw(*this, lex::LEXEME_KEYWORD_WHERE)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    auto [cond, err] = Eat_expression();
    if (err) return {nullptr, err};
    f->Fr_where = cond;
  }
  // The map is local and dropped on return; the call is made for the error it can report once the
  // whole list is known.
  Tbl_map names;
  if (Err err = f->Put_in_map(names)) return {nullptr, err};
  return {f, nullptr};
}

// Joins lean to the left, each new node taking the tree so far as its left side: "a JOIN b ON p
// LEFT JOIN c ON q" becomes (a JOIN b) LEFT JOIN c. The right side is a single term, so a join
// there needs parentheses.
std::pair<Xtable*, Err> Parser::Eat_xtable_join_expression() {
  if (!Is_term_start(*this)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_TERM_EXPECTED)};
  auto [left, err] = Eat_xtable_term();
  if (err) return {nullptr, err};
  for (;;) {
    Join_type_t jt;
    if (kw(*this, lex::LEXEME_KEYWORD_INNER)) {
      jt = JT_INNER_JOIN;
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
    } else if (kw(*this, lex::LEXEME_KEYWORD_JOIN)) {
      // JOIN is not eaten in this branch because the Eat_keyword after the branches eats it for
      // every spelling.
      jt = JT_INNER_JOIN;
    } else if (kw(*this, lex::LEXEME_KEYWORD_LEFT)) {
      jt = JT_LEFT_JOIN;
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
      if (kw(*this, lex::LEXEME_KEYWORD_OUTER)) {
        if (Err e = Eat_next_lexeme()) return {nullptr, e};
      }
    } else {
      return {left, nullptr};
    }
    if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_JOIN.Lex_subtype)) return {nullptr, e};
    if (!Is_term_start(*this)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_TERM_EXPECTED)};
    auto [right, e2] = Eat_xtable_term();
    if (e2) return {nullptr, e2};
    if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_ON.Lex_subtype)) return {nullptr, e};
    auto [cond, e3] = Eat_expression();
    if (e3) return {nullptr, e3};
    auto* j = Arena.New<Xtable_join>();
    j->Jn_type = jt;
    j->Jn_left = left;
    j->Jn_right = right;
    j->Jn_on = cond;
    left = j;
  }
}

std::pair<Xtable*, Err> Parser::Eat_xtable_term() {
  // Parentheses count as a term besides what they hold, so "(a JOIN b ON p)" adds 3.
  if (++from_table_terms > MAX_TABLE_TERMS_IN_FROM) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_TABLES_IN_FROM, int64_t{MAX_TABLE_TERMS_IN_FROM})};
  }
  if (Cur_is(lex::LEX_IDENTPART) || Cur_is(lex::LEX_VARIABLE) || Cur_is(lex::LEX_DOT)) {
    auto [t, err] = Eat_table();
    return {t, err};
  }
  // A derived table raises this counter twice, here and again in Eat_xtable_select_or_union.
  // Counting just these raises, the outermost query is level 1 and the n-th nested derived table
  // reaches level 2n + 1, so 24 of them end at 49 and the 25th fails at 51.
  Query_depth depth(query_nesting_depth);
  if (depth.Exceeded()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_EXPRESSION_DEPTH_EXCEEDED)};
  if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {nullptr, err};
  // A derived table is recognised by SELECT directly after the parenthesis; a second parenthesis
  // there is read as the start of a table term.
  if (kw(*this, lex::LEXEME_KEYWORD_SELECT)) {
    auto [q, orderby, err] = Eat_xtable_select_or_union();
    if (err) return {nullptr, err};
    // Refused whether or not the query has TOP.
    if (!orderby.empty()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_NOT_ALLOWED)};
    if (Err e = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, e};
    if (kw(*this, lex::LEXEME_KEYWORD_AS)) {
      if (Err e = Eat_next_lexeme()) return {nullptr, e};
    }
    if (!Cur_is(lex::LEX_IDENTPART)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_TABLEALIAS)};
    if (q->Type() == XT_SELECT) {
      static_cast<Xtable_select*>(q)->Sel_alias = Current_lexeme.Lex_word;
    } else {
      static_cast<Xtable_union*>(q)->Un_alias = Current_lexeme.Lex_word;
    }
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    return {q, nullptr};
  }
  auto [x, err] = Eat_xtable_join_expression();
  if (err) return {nullptr, err};
  // Applies when a plain table is all the parentheses hold: "(t)" fails, while "((SELECT ...) x)"
  // passes.
  if (x->Type() == XT_TABLE) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TABLE_PAREN_NOT_ALLOWED)};
  if (Err e = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, e};
  return {x, nullptr};
}

std::pair<Xtable_table*, Err> Parser::Eat_table() {
  if (Err err = Check_compatibility(COMPAT_SELECT)) return {nullptr, err};
  quarn::Object_qname_t q;
  // Remembered before the name is eaten, because the current lexeme has moved on when the lock is
  // registered.
  const bool variable = Cur_is(lex::LEX_VARIABLE);
  if (variable) {
    auto [name, err] = Eat_variable_table_qname();
    if (err) return {nullptr, err};
    q = std::move(name);
  } else {
    auto [name, err] = Eat_object_qname();
    if (err) return {nullptr, err};
    q = std::move(name);
  }

  std::string alias;
  if (kw(*this, lex::LEXEME_KEYWORD_AS)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (!Cur_is(lex::LEX_IDENTPART) || Rune0 == ':') {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_MISSING_TABLEALIAS)};
    }
  }
  // A word followed by ':' is not taken as an alias but left for the caller, so a label on the
  // next statement is not swallowed. After AS an alias is required, so the same word is an error
  // above.
  if (Cur_is(lex::LEX_IDENTPART) && Rune0 != ':') {
    alias = Current_lexeme.Lex_word;
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
  }

  std::string hint;
  if (kw(*this, lex::LEXEME_KEYWORD_WITH)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {nullptr, err};
    if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_INDEX.Lex_subtype)) return {nullptr, err};
    // The '=' is optional but the inner parentheses are not: "INDEX(i)" and "INDEX = (i)" are both
    // accepted.
    if (Cur_is_operator(lex::LEXEME_OPERATOR_COMP_EQUAL.Lex_subtype)) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    }
    if (Err err = Eat_punctuation(lex::LEX_LPAREN)) return {nullptr, err};
    if (Cur_is(lex::LEX_LITERAL_NUMBER) && Current_lexeme.Lex_subtype == lex::LEX_SUB_INTEGRAL) {
      auto [v, err] = Eat_literal_integral_positive_int64();
      if (err) return {nullptr, err};
      // Zero is kept as the text "0"; another number leaves the hint empty, the same as writing no
      // hint.
      if (v == 0) hint = "0";
    } else if (Cur_is(lex::LEX_IDENTPART)) {
      hint = Current_lexeme.Lex_word;
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    } else {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_HINT_INDEX_EXPECTED)};
    }
    if (Err err = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, err};
    if (Err err = Eat_punctuation(lex::LEX_RPAREN)) return {nullptr, err};
  }

  auto [def, derr] = q.Is_variable_table() ? Temptable_bag->Get(q.Object_name) : dict::MASTER.Get_gtabledef(q);
  if (derr) return {nullptr, derr};

  auto* t = Arena.New<Xtable_table>();
  t->arena = &Arena;
  t->Tbl_alias = std::move(alias);
  t->Tbl_hint_index = std::move(hint);
  t->Set_gtabledef(std::move(def));
  // Table variables belong to the batch: nothing to lock.
  if (!variable && Registration != nullptr) {
    // Uses the name before it is moved into the node below, so these two steps cannot be swapped.
    // With a null Registration no lock is recorded and parsing goes on.
    Registration->Register_object_qname(q, lk::LOCK_SHARED, quarn::PERM_SELECT);
  }
  t->Tbl_qname = std::move(q);
  return {t, nullptr};
}

}  // namespace ast

// The batch loop, the statement dispatcher, blocks and control flow, and
// DECLARE.
//
// Invariants:
//  - get_statement is entered on a statement's first lexeme and leaves the
//    current lexeme on the first lexeme after it and after at most one
//    semicolon; it yields the (first, last) nodes the statement adds, linked
//    to each other, with a null Tok_prev on first and a null Tok_next on
//    last.
//  - Statements nest by recursion through get_statement; its depth is
//    capped by MAX_STATEMENT_NESTING, so no batch can exhaust the stack.
//  - while_stack holds the WHILE statements whose body is being parsed;
//    it is empty again after every successful WHILE.
//  - The first error ends the parse; partial chains stay in the arena.
#include <initializer_list>

#include "ast/statements.h"
#include "ast/statements_admin.h"
#include "ast/statements_ddl.h"
#include "ast/statements_query.h"
#include "lex/static_tables.h"

namespace ast {

using quarn::Err;

namespace {

bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// For words that arrive as identifiers and not as keywords, such as login and server. The
// comparison is exact and the callers pass lower case, so it relies on Lex_word being in lower
// case.
bool word_is(const Parser& p, std::string_view w) {
  return p.Cur_is(lex::LEX_IDENTPART) && p.Current_lexeme.Lex_word == w;
}

// get_statement takes at most one semicolon after a statement. The sequence loops call this for
// the rest, and before their first statement, so empty statements add no nodes.
Err skip_semicolons(Parser& p) {
  while (p.Cur_is(lex::LEX_SEMICOLON)) {
    if (Err err = p.Eat_next_lexeme()) return err;
  }
  return nullptr;
}

// Cuts the bare head off a finished chain; null when the chain is empty.
Tokener cut_head(Token& head) {
  // The head is a local of the caller, so the first node's back link has to be cleared before the
  // chain is returned, or it would point into a dead stack frame.
  Tokener first = head.Tok_next;
  if (first != nullptr) first->Tok_prev = nullptr;
  head.Tok_next = nullptr;
  return first;
}

// Gives the level back on every way out of get_statement, error returns included.
struct Depth_guard {
  int& d;
  explicit Depth_guard(int& depth) : d(depth) { d++; }
  ~Depth_guard() { d--; }
};

}  // namespace

// ---- The batch ----

Err Parser::Parse_all_AST() {
  Stmt_result r = Eat_sequence_of_statements_up_to_LEX_END_OF_BATCH();
  if (r.Error) {
    // The one place where an error gets its batch position. Code that raises an error must
    // therefore leave Info_line on the spot to be reported, which is why Info_line_update and
    // Info_line_put_old are called around the checks in this file.
    r.Error->Batch_line_no = Info_line.No;
    r.Error->Batch_line_pos = static_cast<uint32_t>(Info_line.Pos);
    return r.Error;
  }
  // Null for a batch that holds nothing but semicolons; that is not an error.
  Batch_ast_anchor = r.First;
  // After a successful parse each nested scope must have been closed again: no table stack is
  // left, only the outermost entry of the outer stack remains, and no WHILE is open.
  assert_(Xtable_object_stack.Count() == 0);
  assert_(xtable_outer_object_stack.Count() == 1);
  assert_(while_stack.count() == 0);
  return nullptr;
}

// Builds one chain for the batch. The tail moves to r.Last and not to r.First, because one
// statement can add several nodes: a DECLARE, a BEGIN block, or a statement followed by its
// timestamp assignment.
Stmt_result Parser::Eat_sequence_of_statements_up_to_LEX_END_OF_BATCH() {
  Token head;
  Tokener prev = &head;
  if (Err err = skip_semicolons(*this)) return {nullptr, nullptr, err};
  while (!Cur_is(lex::LEX_END_OF_BATCH)) {
    Stmt_result r = get_statement();
    if (r.Error) return {nullptr, nullptr, r.Error};
    token_chain(prev, r.First);
    if (Err err = skip_semicolons(*this)) return {nullptr, nullptr, err};
    prev = r.Last;
  }
  Tokener first = cut_head(head);
  // With no statement read, prev still points at the local head and must not be returned.
  if (first == nullptr) return {nullptr, nullptr, nullptr};
  return {first, prev, nullptr};
}

// An ordinary assignment node with the timestamp variable as its target. get_statement chains it
// behind a statement, so the value is renewed in the normal course of the chain.
Token_stmt_ASSIGNMENT* Parser::create_ASSIGNMENT_for_GETUTCDATE() {
  auto* a = Arena.New<Token_stmt_ASSIGNMENT>();
  token_init(*a, TOK_STMT_ASSIGNMENT);
  a->Set_lvalue = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP);
  a->Set_rvalue = Create_TOK_PRIM_SYSFUNC_GETUTCDATE();
  return a;
}

// DECLARE uses this for a variable without an initializer. The NULL node is built by hand and not
// by Eat_expression, so its status is set here as well.
Token_stmt_ASSIGNMENT* Parser::create_ASSIGNMENT_NULL(Token_primary* lvalue) {
  auto* a = Arena.New<Token_stmt_ASSIGNMENT>();
  token_init(*a, TOK_STMT_ASSIGNMENT);
  Token_primary* null = New_token_primary(TOK_PRIM_LITERAL_NULL, TOK_PRIM_LITERAL_NULL_SUB, lex::LEXEME_KEYWORD_NULL);
  null->Prim_status = STATUS_COMPLETE;
  a->Set_lvalue = lvalue;
  a->Set_rvalue = null;
  return a;
}

// ---- The dispatcher ----

Stmt_result Parser::get_statement() {
  // Moves the reported position to this statement's first lexeme before anything below can fail.
  // get_statement_EXIT also depends on it for its column test.
  Info_line_update();
  // Tested before the level is taken, so levels 0 to MAX_STATEMENT_NESTING - 1 are allowed. A
  // block, an IF branch and a WHILE body each cost one: in BEGIN IF @a = 1 PRINT 'x' END, the
  // PRINT is parsed at level 2.
  if (statement_nesting_depth >= MAX_STATEMENT_NESTING) {
    return {nullptr, nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_STATEMENT_NESTING_TOO_DEEP)};
  }
  Depth_guard guard(statement_nesting_depth);

  Tokener first = nullptr;
  Tokener last = nullptr;
  Err err;
  // Set by the branches whose statement is to be followed by a new value for the current
  // timestamp; acted on at the end, once the statement has parsed without error.
  bool refresh = false;
  // For methods that yield a single node, which is then both first and last. An error is only
  // stored here; the common test after the dispatch returns it.
  auto one = [&](auto result) {
    first = last = result.first;
    err = result.second;
  };
  auto next = [&]() { return Eat_next_lexeme(); };
  auto fail = [&](quarn::Message_id_t id) -> Stmt_result { return {nullptr, nullptr, Syntax_error(id)}; };
  const auto STATEMENT_EXPECTED = quarn::ERROR_INVALID_SYNTAX_STATEMENT_EXPECTED;
  // The refused definitions after CREATE and DROP.
  auto refused_definition = [&]() {
    // These get the error for a statement not implemented, while an unknown word after CREATE or
    // DROP gets the one for a statement expected.
    return kw(*this, lex::LEXEME_KEYWORD_DEFAULT) || kw(*this, lex::LEXEME_KEYWORD_PROCEDURE) ||
           kw(*this, lex::LEXEME_KEYWORD_RULE) || kw(*this, lex::LEXEME_KEYWORD_TRIGGER) ||
           kw(*this, lex::LEXEME_KEYWORD_VIEW);
  };

  if (kw(*this, lex::LEXEME_KEYWORD_ASSERT_)) {
    one(get_statement_ASSERT_());
  } else if (kw(*this, lex::LEXEME_KEYWORD_ASSERT_NULL_)) {
    one(get_statement_ASSERT_NULL_());
  } else if (kw(*this, lex::LEXEME_KEYWORD_ASSERT_ERROR_)) {
    one(get_statement_ASSERT_ERROR_());
  } else if (kw(*this, lex::LEXEME_KEYWORD_ALTER)) {
    if ((err = next())) return {nullptr, nullptr, err};
    refresh = true;
    if (kw(*this, lex::LEXEME_KEYWORD_AUTHORIZATION)) {
      one(get_statement_ALTER_AUTHORIZATION());
    } else if (kw(*this, lex::LEXEME_KEYWORD_DATABASE)) {
      one(get_statement_ALTER_DATABASE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_INDEX)) {
      one(get_statement_ALTER_INDEX());
    } else if (kw(*this, lex::LEXEME_KEYWORD_ROLE)) {
      one(get_statement_ALTER_ROLE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_TABLE)) {
      one(get_statement_ALTER_TABLE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_USER)) {
      one(get_statement_ALTER_USER());
    } else if (word_is(*this, "login")) {
      one(get_statement_ALTER_LOGIN());
    } else if (word_is(*this, "server")) {
      // SERVER is passed here, so the method is entered on PARAMETER, just as the other ALTER
      // methods are entered on the word for their kind.
      if ((err = next())) return {nullptr, nullptr, err};
      if (!word_is(*this, "parameter")) return fail(STATEMENT_EXPECTED);
      one(get_statement_ALTER_SERVER_PARAMETER());
    } else {
      return fail(STATEMENT_EXPECTED);
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_SELECT)) {
    refresh = true;
    one(get_statement_SELECT_or_UNION());
  } else if (kw(*this, lex::LEXEME_KEYWORD_INSERT)) {
    refresh = true;
    one(get_statement_INSERT_INTO());
  } else if (kw(*this, lex::LEXEME_KEYWORD_DELETE)) {
    refresh = true;
    one(get_statement_DELETE());
  } else if (kw(*this, lex::LEXEME_KEYWORD_TRUNCATE)) {
    refresh = true;
    one(get_statement_TRUNCATE_TABLE());
  } else if (kw(*this, lex::LEXEME_KEYWORD_SHRINK)) {
    refresh = true;
    one(get_statement_SHRINK_TABLE());
  } else if (kw(*this, lex::LEXEME_KEYWORD_BACKUP) || kw(*this, lex::LEXEME_KEYWORD_DUMP) ||
             kw(*this, lex::LEXEME_KEYWORD_RESTORE)) {
    refresh = true;
    if (kw(*this, lex::LEXEME_KEYWORD_BACKUP)) {
      one(get_statement_BACKUP());
    } else if (kw(*this, lex::LEXEME_KEYWORD_DUMP)) {
      one(get_statement_DUMP());
    } else {
      one(get_statement_RESTORE());
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_DENY)) {
    one(get_statement_DENY());
  } else if (kw(*this, lex::LEXEME_KEYWORD_GRANT)) {
    one(get_statement_GRANT());
  } else if (kw(*this, lex::LEXEME_KEYWORD_REVOKE)) {
    one(get_statement_REVOKE());
  } else if (kw(*this, lex::LEXEME_KEYWORD_BEGIN)) {
    if ((err = next())) return {nullptr, nullptr, err};
    if (kw(*this, lex::LEXEME_KEYWORD_TRAN) || kw(*this, lex::LEXEME_KEYWORD_TRANSACTION)) {
      one(get_statement_BEGIN_TRANSACTION());
    } else {
      // A block has no node of its own. Its statements come back as a bare chain, so first and
      // last may differ, and an IF or WHILE can hold a block in the same way as a single
      // statement.
      Stmt_result r = Eat_sequence_of_statements_up_to_END();
      first = r.First, last = r.Last, err = r.Error;
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_BREAK)) {
    one(get_statement_BREAK());
  } else if (kw(*this, lex::LEXEME_KEYWORD_BULK)) {
    if ((err = next())) return {nullptr, nullptr, err};
    // Checked before either method is called, so the else branch below can only mean EXPORT.
    if (!kw(*this, lex::LEXEME_KEYWORD_INSERT) && !word_is(*this, "export")) return fail(STATEMENT_EXPECTED);
    refresh = true;
    if (kw(*this, lex::LEXEME_KEYWORD_INSERT)) {
      one(get_statement_BULK_INSERT());
    } else {
      one(get_statement_BULK_EXPORT());
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_CHECKPOINT)) {
    err = get_statement_not_implemented();
  } else if (kw(*this, lex::LEXEME_KEYWORD_COMMIT)) {
    refresh = true;
    one(get_statement_COMMIT_TRANSACTION());
  } else if (kw(*this, lex::LEXEME_KEYWORD_CONTINUE)) {
    one(get_statement_CONTINUE());
  } else if (kw(*this, lex::LEXEME_KEYWORD_CREATE)) {
    if ((err = next())) return {nullptr, nullptr, err};
    refresh = true;
    // [UNIQUE] [CLUSTERED | NONCLUSTERED] INDEX
    const bool unique = kw(*this, lex::LEXEME_KEYWORD_UNIQUE);
    if (unique) {
      if ((err = next())) return {nullptr, nullptr, err};
    }
    quarn::Td_cluster_type_t cluster = quarn::TD_NONCLUSTERED;
    const bool cluster_word = kw(*this, lex::LEXEME_KEYWORD_CLUSTERED) || kw(*this, lex::LEXEME_KEYWORD_NONCLUSTERED);
    if (cluster_word) {
      if (kw(*this, lex::LEXEME_KEYWORD_CLUSTERED)) cluster = quarn::TD_CLUSTERED;
      if ((err = next())) return {nullptr, nullptr, err};
    }
    // Either prefix commits the statement to INDEX, so CREATE UNIQUE TABLE is refused. CREATE
    // UNIQUE INDEX gives TD_UNIQUE with TD_NONCLUSTERED, and CREATE CLUSTERED INDEX gives TD_INDEX
    // with TD_CLUSTERED. UNIQUE has to come first: after CLUSTERED only INDEX is accepted.
    if (unique || cluster_word) {
      if (!kw(*this, lex::LEXEME_KEYWORD_INDEX)) return fail(STATEMENT_EXPECTED);
      one(get_statement_CREATE_INDEX(unique ? quarn::TD_UNIQUE : quarn::TD_INDEX, cluster));
    } else if (kw(*this, lex::LEXEME_KEYWORD_INDEX)) {
      one(get_statement_CREATE_INDEX(quarn::TD_INDEX, quarn::TD_NONCLUSTERED));
    } else if (kw(*this, lex::LEXEME_KEYWORD_DATABASE)) {
      one(get_statement_CREATE_DATABASE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_ROLE)) {
      one(get_statement_CREATE_ROLE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_TABLE)) {
      one(get_statement_CREATE_TABLE(OPTION_KIND_TABLE_CREATE, ""));
    } else if (kw(*this, lex::LEXEME_KEYWORD_USER)) {
      one(get_statement_CREATE_USER());
    } else if (word_is(*this, "login")) {
      one(get_statement_CREATE_LOGIN());
    } else if (refused_definition()) {
      err = get_statement_not_implemented();
    } else {
      return fail(STATEMENT_EXPECTED);
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_DECLARE)) {
    Stmt_result r = get_statement_DECLARE_and_initializers();
    first = r.First, last = r.Last, err = r.Error;
  } else if (kw(*this, lex::LEXEME_KEYWORD_DROP)) {
    if ((err = next())) return {nullptr, nullptr, err};
    refresh = true;
    if (kw(*this, lex::LEXEME_KEYWORD_DATABASE)) {
      one(get_statement_DROP_DATABASE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_INDEX)) {
      one(get_statement_DROP_INDEX());
    } else if (kw(*this, lex::LEXEME_KEYWORD_ROLE)) {
      one(get_statement_DROP_ROLE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_TABLE)) {
      one(get_statement_DROP_TABLE());
    } else if (kw(*this, lex::LEXEME_KEYWORD_USER)) {
      one(get_statement_DROP_USER());
    } else if (word_is(*this, "login")) {
      one(get_statement_DROP_LOGIN());
    } else if (refused_definition()) {
      err = get_statement_not_implemented();
    } else {
      return fail(STATEMENT_EXPECTED);
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_ELSE)) {
    // get_statement_IF takes an ELSE that directly follows its first branch, so one that arrives
    // here belongs to no IF. Two semicolons are enough to part them: in IF @a = 1 PRINT 'x';;
    // ELSE, the branch takes the first and the IF itself the second.
    return fail(quarn::ERROR_INVALID_SYNTAX_ELSE_WITHOUT_IF);
  } else if (kw(*this, lex::LEXEME_KEYWORD_END)) {
    // Eat_sequence_of_statements_up_to_END stops on its own END before calling get_statement, so
    // an END seen here closes nothing, or stands where a branch or loop body should begin.
    return fail(quarn::ERROR_INVALID_SYNTAX_END_WITHOUT_BEGIN);
  } else if (kw(*this, lex::LEXEME_KEYWORD_EXIT)) {
    one(get_statement_EXIT());
  } else if (kw(*this, lex::LEXEME_KEYWORD_GOTO)) {
    one(get_statement_GOTO());
  } else if (kw(*this, lex::LEXEME_KEYWORD_IF)) {
    one(get_statement_IF());
  } else if (kw(*this, lex::LEXEME_KEYWORD_PRINT)) {
    one(get_statement_PRINT());
  } else if (kw(*this, lex::LEXEME_KEYWORD_RETURN)) {
    one(get_statement_RETURN());
  } else if (kw(*this, lex::LEXEME_KEYWORD_ROLLBACK)) {
    refresh = true;
    one(get_statement_ROLLBACK_TRANSACTION());
  } else if (kw(*this, lex::LEXEME_KEYWORD_SET)) {
    if ((err = next())) return {nullptr, nullptr, err};
    // A reference into the current lexeme: good for the tests below, but not to be used after the
    // next advance.
    const std::string& w = Current_lexeme.Lex_word;
    if (Cur_is(lex::LEX_VARIABLE)) {
      one(get_statement_SET());
    } else if (!Cur_is(lex::LEX_IDENTPART)) {
      return fail(STATEMENT_EXPECTED);
    } else if (w == "language") {
      one(get_statement_SET_FULL_SYSLANGUAGE());
    } else if (w == "datefirst") {
      one(get_statement_SET_FIRSTDAYOFWEEK_SYSLANGUAGE());
    } else if (w == "dateformat") {
      one(get_statement_SET_DMY_SYSLANGUAGE());
    } else if (w == "nocount") {
      one(get_statement_SET_NOCOUNT());
    } else if (w == "noexec" || w == "parseonly" || w == "ansi_null_dflt_on" || w == "quoted_identifier") {
      // The method takes a view and moves to the next lexeme, so it is given a copy of the word.
      one(get_statement_SET_LEXER_OR_PARSER_OPTION(std::string(w)));
    } else {
      return fail(quarn::ERROR_INVALID_SYNTAX_OPTION_EXPECTED);
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_SHOW)) {
    if ((err = next())) return {nullptr, nullptr, err};
    auto show_word = [&](std::initializer_list<std::string_view> words) {
      for (std::string_view w : words) {
        if (word_is(*this, w)) return true;
      }
      return false;
    };
    // Only the five fixed listings are picked out here. Any other word goes to get_statement_SHOW,
    // which has short forms of its own: SHOW i is the INFO listing, while SHOW l falls through and
    // is read there as logins.
    if (show_word({"i", "info"})) {
      one(get_statement_SHOW_INFO());
    } else if (show_word({"coll", "collation", "collations"})) {
      one(get_statement_SHOW_COLLATIONS());
    } else if (show_word({"lang", "language", "languages"})) {
      one(get_statement_SHOW_LANGUAGES());
    } else if (show_word({"lock", "locks"})) {
      one(get_statement_SHOW_LOCKS());
    } else if (show_word({"worker", "workers"})) {
      one(get_statement_SHOW_WORKERS());
    } else {
      one(get_statement_SHOW());
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_SLEEP)) {
    // Time passes while the statement runs, so the timestamp is renewed after it.
    refresh = true;
    one(get_statement_SLEEP());
  } else if (kw(*this, lex::LEXEME_KEYWORD_SHUTDOWN)) {
    one(get_statement_SHUTDOWN());
  } else if (kw(*this, lex::LEXEME_KEYWORD_THROW)) {
    one(get_statement_THROW());
  } else if (kw(*this, lex::LEXEME_KEYWORD_UPDATE)) {
    // UPDATE is passed here to look for STATISTICS, so get_statement_UPDATE starts on the lexeme
    // after UPDATE, whereas the INSERT and DELETE methods start on their keyword.
    if ((err = next())) return {nullptr, nullptr, err};
    if (kw(*this, lex::LEXEME_KEYWORD_STATISTICS)) {
      err = get_statement_not_implemented();
    } else {
      refresh = true;
      one(get_statement_UPDATE());
    }
  } else if (kw(*this, lex::LEXEME_KEYWORD_USE)) {
    one(get_statement_USE());
  } else if (kw(*this, lex::LEXEME_KEYWORD_WHILE)) {
    one(get_statement_WHILE());
  } else if (Cur_is(lex::LEX_LPAREN)) {
    // Rune0 looks ahead in the text behind the parenthesis. An s, as in SELECT, or a further
    // parenthesis lets it through; the look is a coarse one, and get_statement_SELECT_or_UNION
    // judges the rest.
    if (Rune0 != 's' && Rune0 != 'S' && Rune0 != '(') return fail(STATEMENT_EXPECTED);
    refresh = true;
    one(get_statement_SELECT_or_UNION());
  } else if (Cur_is(lex::LEX_IDENTPART)) {
    // An identifier can begin a statement only as a label. get_statement_LABEL asserts the colon
    // on the strength of this test.
    if (Rune0 != ':') return fail(STATEMENT_EXPECTED);
    one(get_statement_LABEL());
  } else {
    return fail(STATEMENT_EXPECTED);
  }
  if (err) return {nullptr, nullptr, err};
  // A branch that sets neither an error nor both nodes breaks the contract the callers chain by.
  assert_(first != nullptr && last != nullptr);

  // Taking the semicolon here lets get_statement_IF see the ELSE in IF @a = 1 PRINT 'x'; ELSE
  // PRINT 'y'.
  if (Cur_is(lex::LEX_SEMICOLON)) {
    if ((err = next())) return {nullptr, nullptr, err};
  }
  // The assignment joins the statement's own chain, so inside an IF branch it belongs to that
  // branch and is skipped along with it. The flag turns this off for the whole parser.
  if (refresh && !disable_current_timestamp_update) {
    Token_stmt_ASSIGNMENT* a = create_ASSIGNMENT_for_GETUTCDATE();
    token_chain(last, a);
    last = a;
  }
  return {first, last, nullptr};
}

// ---- Blocks and control flow ----

Stmt_result Parser::Eat_sequence_of_statements_up_to_END() {
  Token head;
  Tokener prev = &head;
  if (Err err = skip_semicolons(*this)) return {nullptr, nullptr, err};
  // Entered on the lexeme after BEGIN. An END that closes an inner block is eaten by the inner
  // call, so the one seen here is this block's own.
  while (!kw(*this, lex::LEXEME_KEYWORD_END)) {
    // Without this test get_statement would meet the end of the batch and report that a statement
    // is expected, not that the END is missing.
    if (Cur_is(lex::LEX_END_OF_BATCH)) {
      Info_line_update();
      return {nullptr, nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_END_MISSING)};
    }
    Stmt_result r = get_statement();
    if (r.Error) return r;
    token_chain(prev, r.First);
    if (Err err = skip_semicolons(*this)) return {nullptr, nullptr, err};
    prev = r.Last;
  }
  if (Err err = Eat_next_lexeme()) return {nullptr, nullptr, err};
  Info_line_put_old();
  // prev has not moved when no statement was read, so BEGIN END and BEGIN ; END are both refused.
  // END has been passed by then, which is why the old position is put back first.
  if (prev == &head) return {nullptr, nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_EMPTY_BEGIN_END)};
  Tokener first = cut_head(head);
  Info_line_update();
  return {first, prev, nullptr};
}

std::pair<Token_stmt_IF*, Err> Parser::get_statement_IF() {
  auto* t = Arena.New<Token_stmt_IF>();
  token_init(*t, TOK_STMT_IF);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [cond, err] = Eat_expression();
  if (err) return {nullptr, err};
  // The branch is one call of get_statement: a single statement or a whole BEGIN block. Keeping
  // First is enough, since the nodes after it hang on its links.
  Stmt_result then_part = get_statement();
  if (then_part.Error) return {nullptr, then_part.Error};
  t->If_cond = cond;
  t->If_then = then_part.First;
  // An ELSE goes to the nearest IF, because the inner call returns last and looks for it first. In
  // IF @a = 1 IF @b = 1 PRINT 'x' ELSE PRINT 'y', the ELSE belongs to the test of @b.
  if (kw(*this, lex::LEXEME_KEYWORD_ELSE)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    Stmt_result else_part = get_statement();
    if (else_part.Error) return {nullptr, else_part.Error};
    t->If_else = else_part.First;
  }
  return {t, nullptr};
}

std::pair<Token_stmt_WHILE*, Err> Parser::get_statement_WHILE() {
  auto* t = Arena.New<Token_stmt_WHILE>();
  token_init(*t, TOK_STMT_WHILE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [cond, err] = Eat_expression();
  if (err) return {nullptr, err};
  Info_line_update();
  // Pushed before the body is parsed, so that a BREAK or CONTINUE inside can attach to this node,
  // although its condition and body are filled in only afterwards. When the body fails the entry
  // stays on the stack; the error ends the parse anyway.
  if (Err e = while_stack.push(t)) return {nullptr, e};
  Stmt_result body = get_statement();
  if (body.Error) return {nullptr, body.Error};
  t->While_cond = cond;
  t->While_body = body.First;
  while_stack.unpush();
  return {t, nullptr};
}

std::pair<Token_stmt_BREAK*, Err> Parser::get_statement_BREAK() {
  auto* t = Arena.New<Token_stmt_BREAK>();
  token_init(*t, TOK_STMT_BREAK);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  Info_line_put_old();
  // The top of the stack is the innermost open WHILE, so a BREAK in a nested loop attaches to the
  // inner one. The check is made on the text, whether or not the BREAK would ever run.
  if (while_stack.count() == 0) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_BREAK_WITHOUT_LOOP)};
  t->Br_attached_loop = while_stack.Last();
  Info_line_update();
  return {t, nullptr};
}

std::pair<Token_stmt_CONTINUE*, Err> Parser::get_statement_CONTINUE() {
  auto* t = Arena.New<Token_stmt_CONTINUE>();
  token_init(*t, TOK_STMT_CONTINUE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  // BREAK's order of steps: the keyword is passed, the old position put back for a possible error,
  // and then moved on again after the check.
  Info_line_put_old();
  if (while_stack.count() == 0) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_CONTINUE_WITHOUT_LOOP)};
  t->Cont_attached_loop = while_stack.Last();
  Info_line_update();
  return {t, nullptr};
}

std::pair<Token_stmt_RETURN*, Err> Parser::get_statement_RETURN() {
  auto* t = Arena.New<Token_stmt_RETURN>();
  token_init(*t, TOK_STMT_RETURN);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  Info_line_put_old();
  const lex::Lexeme& l = Current_lexeme;
  // Where an expression may begin; a statement keyword (END, ELSE, the
  // next statement's first word) is left alone.  Besides the built-in
  // function names, the expression keywords CASE, CAST, CONVERT and NULL
  // and the @@ functions begin a value too.
  bool value = l.Lex_type == lex::LEX_OPERATOR || l.Lex_type == lex::LEX_LPAREN ||
               l.Lex_type == lex::LEX_LITERAL_NUMBER || l.Lex_type == lex::LEX_LITERAL_HEXASTRING ||
               l.Lex_type == lex::LEX_LITERAL_STRING || l.Lex_type == lex::LEX_VARIABLE ||
               l.Lex_type == lex::LEX_ATFUNC || kw(*this, lex::LEXEME_KEYWORD_CASE) ||
               kw(*this, lex::LEXEME_KEYWORD_CAST) || kw(*this, lex::LEXEME_KEYWORD_CONVERT) ||
               kw(*this, lex::LEXEME_KEYWORD_NULL) ||
               ((l.Lex_type == lex::LEX_KEYWORD || l.Lex_type == lex::LEX_IDENTPART) &&
                Find_sysfunc(l.Lex_word) != nullptr);
  // RETURN PRINT 'x' is therefore two statements, a RETURN of 0 and a PRINT, while RETURN -1 reads
  // an expression because the minus is an operator.
  if (value) {
    auto [e, err] = Eat_expression();
    if (err) return {nullptr, err};
    t->Ret_expression = e;
  } else {
    // A missing value becomes the literal 0, so a finished node has an expression in either case.
    t->Ret_expression = Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(0);
  }
  Info_line_update();
  return {t, nullptr};
}

// Yields the same node as RETURN. It differs in the syntax: the value must stand in parentheses,
// and the word must be the first thing on its line.
std::pair<Token_stmt_RETURN*, Err> Parser::get_statement_EXIT() {
  // Columns count from 1. The test reads the position that get_statement has just set, so it has
  // to come before any advance; an EXIT behind IF @a = 1 on the same line is refused.
  if (Info_line.Pos != 1) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_EXIT_NOT_START_OF_LINE)};
  auto* t = Arena.New<Token_stmt_RETURN>();
  token_init(*t, TOK_STMT_RETURN);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  Info_line_put_old();
  if (Cur_is(lex::LEX_LPAREN)) {
    // EXIT() has no expression to parse, so its two parentheses are passed one by one and the
    // value becomes 0 below. Otherwise the opening parenthesis is left to Eat_expression as part
    // of the value.
    if (Rune0 == ')') {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
    } else {
      auto [e, err] = Eat_expression();
      if (err) return {nullptr, err};
      t->Ret_expression = e;
    }
  }
  if (t->Ret_expression == nullptr) t->Ret_expression = Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(0);
  Info_line_update();
  return {t, nullptr};
}

std::pair<Token_stmt_GOTO*, Err> Parser::get_statement_GOTO() {
  auto* t = Arena.New<Token_stmt_GOTO>();
  token_init(*t, TOK_STMT_GOTO);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (!Cur_is(lex::LEX_IDENTPART)) {
    Info_line_update();
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_GOTO_LABEL_EXPECTED)};
  }
  // Copied before the advance, which replaces the current lexeme.
  std::string word = Current_lexeme.Lex_word;
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  t->Gt_label = std::move(word);
  // The node points to the parser's label table and not to a label, which allows a GOTO to name a
  // label further down that is not in the table yet. Whether the label exists is not checked here.
  t->Gt_all_labels = &LABELS;
  return {t, nullptr};
}

std::pair<Token_stmt_LABEL*, Err> Parser::get_statement_LABEL() {
  auto* t = Arena.New<Token_stmt_LABEL>();
  token_init(*t, TOK_STMT_LABEL, Current_line);
  std::string word = Current_lexeme.Lex_word;
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  // The dispatcher saw the colon as the next character before it called this.
  assert_(Cur_is(lex::LEX_COLON));
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  Info_line_update();
  t->Lab_label = word;
  // The label is entered as soon as it is parsed, with its own node as the target; an error from
  // the table ends the parse.
  if (Err err = LABELS.Put(word, t)) return {nullptr, err};
  return {t, nullptr};
}

// ---- DECLARE ----

Stmt_result Parser::get_statement_DECLARE_and_initializers() {
  // Each scalar variable adds two nodes, its declaration and an assignment. DECLARE @a INT = 5, @b
  // INT yields four: declare @a, set @a to 5, declare @b, set @b to NULL.
  Token head;
  Tokener prev = &head;
  for (;;) {
    // Passes DECLARE in the first round and the comma in the later ones.
    if (Err err = Eat_next_lexeme()) return {nullptr, nullptr, err};
    Info_line_update();
    if (!Cur_is(lex::LEX_VARIABLE)) return {nullptr, nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARIABLE_EXPECTED)};
    // Kept for the node's line, since Eat_variable moves past the name.
    const lex::Coord_t at = Current_line;
    auto [var, err] = Eat_variable();
    if (err) return {nullptr, nullptr, err};
    if (kw(*this, lex::LEXEME_KEYWORD_AS)) {
      if (Err e = Eat_next_lexeme()) return {nullptr, nullptr, e};
    }
    if (kw(*this, lex::LEXEME_KEYWORD_CURSOR)) {
      Info_line_update();
      return {nullptr, nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET)};
    }
    if (kw(*this, lex::LEXEME_KEYWORD_TABLE)) {
      // The table variable ends the DECLARE; the scalar variables read
      // before it stay in the chain, in front of its node.
      auto [table, e] = get_statement_CREATE_TABLE_variable(var->Prim_name);
      if (e) return {nullptr, nullptr, e};
      token_chain(prev, table);
      // Returns without looking for a comma, so nothing can be declared after a table variable.
      // When the table comes first, it is both ends of the chain.
      return {cut_head(head), table, nullptr};
    }
    auto* decl = Arena.New<Token_stmt_DECLARE_variable>();
    token_init(*decl, TOK_STMT_DECLARE_VARIABLE, at);
    auto [dt, e] = Eat_builtin_datatype(EAT_DATATYPE_OPTION_DECLARE);
    if (e) return {nullptr, nullptr, e};
    var->Prim_sql_datatype = dt.Datatype;
    var->Prim_sql_precision = dt.Precision;
    var->Prim_sql_scale = dt.Scale;
    var->Prim_sql_fixlen_flag = dt.Fixlen_flag;
    decl->Decl_variable = var;
    token_chain(prev, decl);
    // Tested by itself so that the message names the clause; otherwise the word would be left over
    // and fail as the start of a statement.
    if (kw(*this, lex::LEXEME_KEYWORD_COLLATE)) {
      Info_line_update();
      return {nullptr, nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLLATE_FORBIDDEN)};
    }
    // The assignment's target carries no type: the declaration does.
    Token_primary* target = Arena.New<Token_primary>(*var);
    // The copy brings along the links of var, and the new node must not start out tied to a chain.
    target->Tok_prev = target->Tok_next = nullptr;
    target->Prim_sql_datatype = static_cast<quarn::Datatype_t>(0);
    target->Prim_sql_precision = 0;
    target->Prim_sql_scale = 0;
    target->Prim_sql_fixlen_flag = false;
    target->Prim_sql_collate.clear();
    Token_stmt_ASSIGNMENT* assign;
    // The lexer has one lexeme for the equal sign, so the initializer is recognised by the
    // comparison operator.
    if (Cur_is_operator(lex::LEXEME_OPERATOR_COMP_EQUAL.Lex_subtype)) {
      auto [a, ea] = Eat_ASSIGNMENT_operator_and_expression(target);
      if (ea) return {nullptr, nullptr, ea};
      assign = a;
    } else {
      Info_line_update();
      // Without an initializer the variable is still set, to NULL. As the assignment is a node in
      // the chain, a DECLARE in a WHILE body clears the variable on each pass.
      assign = create_ASSIGNMENT_NULL(target);
    }
    token_chain(decl, assign);
    // The next declaration goes behind the assignment, so an initializer can use the variables set
    // before it: DECLARE @a INT = 5, @b INT = @a.
    prev = assign;
    if (!Cur_is(lex::LEX_COMMA)) break;
  }
  return {cut_head(head), prev, nullptr};
}

}  // namespace ast

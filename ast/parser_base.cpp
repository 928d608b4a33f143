// The parser base: node links, labels, the WHILE stack, per-batch set-up.
#include "ast/parser_base.h"

#include "dict/dict.h"
#include "lex/static_tables.h"
#include "platform/thread_exit.h"
#include "quarn/collation.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace ast {

namespace {
// The last default collation a thread's parser was given, and its normal
// form.
constinit thread_local std::pair<std::string, std::string>* t_last_collation = nullptr;
}  // namespace

void assert_(bool cond) {
  if (!cond) [[unlikely]]
    quarn::Panic("assertion failed");
}

// ---- Links ----

void token_chain(Tokener a, Tokener b) {
  // Both ends are checked before either link is written, so a node still in another list cannot be
  // spliced in and cut that list apart.
  assert_(b->Prev() == nullptr);
  assert_(a->Next() == nullptr);
  b->Set_prev(a);
  a->Set_next(b);
}

// Works at either end of a list and on a lone node. Whoever holds a pointer to the list's first or
// last node must update it, as only the neighbours are changed here.
void token_unchain(Tokener t) {
  Tokener prev = t->Prev();
  Tokener next = t->Next();
  if (prev != nullptr) prev->Set_next(next);
  if (next != nullptr) next->Set_prev(prev);
  t->Set_prev(nullptr);
  t->Set_next(nullptr);
}

// ---- Table expressions ----

const char* Xt_type_String(Xt_type_t t) {
  switch (t) {
    case XT_TABLE: return "XT_TABLE";
    case XT_JOIN: return "XT_JOIN";
    case XT_SINGLE: return "XT_SINGLE";
    case XT_FROM: return "XT_FROM";
    case XT_SELECT: return "XT_SELECT";
    case XT_UNION: return "XT_UNION";
  }
  quarn::Panic("impossible");
}

Xtable* Xtable_stack_t::Pop() {
  if (v_.empty()) quarn::Panic("Cannot Pop(). Xtable_stack is empty.");
  Xtable* x = v_.back();
  v_.pop_back();
  return x;
}

// Null has two meanings: an empty stack, or a null that was pushed, as Initialize does for
// xtable_outer_object_stack. Count tells them apart.
Xtable* Xtable_stack_t::Top() const {
  return v_.empty() ? nullptr : v_.back();
}

// ---- Labels ----

void Dictionary_LABEL::Initialize() {
  tbl = {};
  // Room for ten labels up front, not a limit.
  tbl.reserve(10);
}

quarn::Err Dictionary_LABEL::Put(const std::string& name, Token_stmt_LABEL* label) {
  if (tbl.contains(name)) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_LABEL_DUPLICATE, name);
  tbl.emplace(name, label);
  return nullptr;
}

quarn::Err Dictionary_LABEL::Check_exists(std::string_view name) const {
  if (tbl.find(name) == tbl.end()) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_LABEL_NOT_FOUND, name);
  return nullptr;
}

std::pair<Token_stmt_LABEL*, quarn::Err> Dictionary_LABEL::Get(std::string_view name) const {
  auto it = tbl.find(name);
  if (it == tbl.end()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LABEL_NOT_FOUND, name)};
  return {it->second, nullptr};
}

// ---- WHILE stack ----

quarn::Err while_stack_t::push(Token_stmt_WHILE* w) {
  // Tested before the push: with 10 loops open the eleventh is refused. The caller must not unpush
  // after such an error, or it would close the enclosing loop's entry.
  if (v_.size() >= MAX_NESTED_LOOPS) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_NESTED_LOOPS);
  v_.push_back(w);
  return nullptr;
}

void while_stack_t::unpush() {
  assert_(!v_.empty());
  v_.back() = nullptr;
  v_.pop_back();
}

// ---- Parser set-up ----

Options_t Get_default_options() {
  if (dict::MASTER.Get_sysparameters_int_value(dict::PARAM_SERVER_QUOTED_IDENTIFIER) != 0) {
    return OPTION_QUOTED_IDENTIFIER | OPTION_ANSI_NULL_DFLT_ON;
  }
  return OPTION_ANSI_NULL_DFLT_ON;
}

std::pair<std::unique_ptr<Parser>, quarn::Err> New_parser(std::string_view collation,
                                                          std::string_view database,
                                                          Options_t options, lk::Registration* reg) {
  auto p = std::make_unique<Parser>();
  if (quarn::Err err = p->Initialize(collation, database, options, reg)) return {nullptr, err};
  return {std::move(p), nullptr};
}

// Prepares the session state but reads no text; Attach_batch follows for that. Meant to run once
// per parser, since each call pushes another null on the outer stack.
quarn::Err Parser::Initialize(std::string_view collation, std::string_view database, Options_t options,
                              lk::Registration* reg) {
  LABELS.Initialize();
  Servername = quarn::G_SERVERNAME;
  Options = options;
  option_quoted_identifier = (options & OPTION_QUOTED_IDENTIFIER) != 0;
  // The name is the server's default collation, batch after batch: its
  // normal form is worked out once per thread and kept.
  auto& [last_name, last_normal] = platform::Thread_own(t_last_collation);
  // The cache is keyed by the name as given, before lower-casing, so another spelling of the same
  // collation is normalised again. An empty last_name means nothing is cached yet.
  if (last_name.empty() || collation != last_name) {
    auto [coll, err] = quarn::Normalize_collation(dict::Lower(collation));
    // On an error the cached pair is left as it was, so a refused name is not remembered.
    if (err) return err;
    last_name = collation;
    last_normal = std::move(coll);
  }
  Server_default_collation = last_normal;
  parser_current_default_database = dict::Lower(database);
  parser_current_default_schema = "dbo";
  // Get_flashtable_new_tblid counts down from here: -100, then -101, so these ids stay negative.
  flashtable_tblid_generator = -100;
  // The null at the bottom stands for "no outer query", so Top can be asked at the outermost
  // level.
  xtable_outer_object_stack.Push(nullptr);
  Registration = reg;
  Temptable_bag = std::make_unique<quarn::Temptable_bag>();
  return nullptr;
}

quarn::Err Parser::Attach_batch(std::shared_ptr<const std::string> text) {
  if (quarn::Err err = lex::Lexer::Attach_batch(std::move(text))) return err;
  // Needs the text attached above for its length. A batch of 4000 bytes gets 100000 + 4000 / 4 =
  // 101000 copied nodes.
  clone_budget = CLONE_BUDGET_BASE + Batch_length() / CLONE_BUDGET_BYTES_PER_NODE;
  return Eat_next_lexeme();
}

// The node's line is Info_line at the moment of the call, so the call's place among the reads of
// lexemes matters.
Token_primary* Parser::New_token_primary(Prim_type_t type, Prim_subtype_t subtype, std::string_view word) {
  Token_primary* t = Arena.New<Token_primary>();
  token_init(*t, TOK_PRIMARY);
  t->Prim_type = type;
  t->Prim_subtype = subtype;
  // Copied into the node's own string, so the node does not depend on the caller's buffer.
  t->Prim_name = word;
  // Replaces the struct's default 0, which is a real level; 255 lies outside levels 0 to 7 of
  // oplist_t.
  t->prim_precedence = PRECEDENCE_UNSET;
  t->prim_associativity = ASSOC_UNSET;
  t->Prim_cardinality = CARD_UNSET;
  t->Prim_status = STATUS_UNCOMPLETE;
  return t;
}

Token_primary* Parser::New_token_primary(Prim_type_t type, Prim_subtype_t subtype, const lex::Lexeme& l) {
  return New_token_primary(type, subtype, std::string_view(l.Lex_word));
}

}  // namespace ast

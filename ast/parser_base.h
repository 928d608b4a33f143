// The syntax tree's node model and the parser object of one batch.
//
// A node is a Token head followed by its own fields; Token is the first
// (base) member of every node type, so a Tokener (a Token*) refers to any
// node, and walkers tell what it is by Category() and then use it as that
// concrete type.  Statements form doubly linked lists through the heads; an
// expression tree is linked by Prim_left, Prim_right and Prim_listexpr alone
// (its heads' links are used only while the expression parser reduces).
//
// One Parser per batch (or per stored CREATE TABLE script).  It is a Lexer
// (its first member) and owns the batch's node arena: every node made
// through it lives until the parser is dropped, so a failed parse frees
// everything at once and no node is ever freed alone.
//
// Expression depth (see README.md): one outermost expression may hold at
// most MAX_OPERATORS_PER_EXPRESSION operators, its nested parts included,
// and nest at most MAX_EXPRESSION_DEPTH levels; together these bound the
// height of every tree the parser hands on, so the recursive walks of the
// later stages cannot exhaust a stack, whatever the batch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ast/arena.h"
#include "ast/constants_expressions.h"
#include "ast/constants_sysfunc.h"
#include "ast/constants_token_category.h"
#include "ast/constants_token_primary_type_subtype.h"
#include "lex/lexer.h"
#include "quarn/datatype.h"
#include "quarn/error.h"
#include "quarn/instr.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace lk {
class Registration;
}
namespace csr {
class Cursor;
}
namespace quarn {
class IDataslot;
}

namespace ast {

// ---- Token and Tokener ----

struct Token {
  Tok_category_t Tok_category = static_cast<Tok_category_t>(0);
  lex::Coord_t Tok_batch_line;
  Token* Tok_prev = nullptr;
  Token* Tok_next = nullptr;

  lex::Coord_t Batch_line() const { return Tok_batch_line; }
  Tok_category_t Category() const { return Tok_category; }
  Token* Next() const { return Tok_next; }
  Token* Prev() const { return Tok_prev; }
  void Set_batch_line(lex::Coord_t c) { Tok_batch_line = c; }
  void Set_next(Token* t) { Tok_next = t; }
  void Set_prev(Token* t) { Tok_prev = t; }
};

// A reference to any node.
using Tokener = Token*;

// Links a before b; a fatal internal error when b already has a previous
// node or a a next one (lists only grow at their ends, with free nodes).
void token_chain(Tokener a, Tokener b);
// Takes t out of its list, joining its neighbours; t's links become null.
void token_unchain(Tokener t);

// ---- Table expressions (the statement parser's) ----

// The table-expression tree of every statement that reads rows.  The six
// kinds (table, join, single row, FROM, SELECT, UNION) are records of the
// statement parser; the decorator fills their cursors and slots.
class Xtable;
struct Xtable_table;
struct Column;  // one column a node delivers (the statement parser's)

enum Xt_type_t : uint8_t {
  XT_TABLE = 1,
  XT_JOIN = 2,
  XT_SINGLE = 3,
  XT_FROM = 4,
  XT_SELECT = 5,
  XT_UNION = 6,
};
// "XT_TABLE" ... "XT_UNION"; any other value is an internal panic.
const char* Xt_type_String(Xt_type_t t);

using Lookup_table_mode_t = uint8_t;
inline constexpr Lookup_table_mode_t LOOKUP_BY_ALIAS_OR_NAME = 1;
inline constexpr Lookup_table_mode_t LOOKUP_BY_OBJECT_NAME = 2;

// Table name or alias -> the node that bears it, while one FROM clause's
// names are collected.
using Tbl_map = std::map<std::string, Xtable*, std::less<>>;

// What a column reference resolves to: the node owning the column, its
// number there, its value slot (shared by every reference) and its
// collation.  No slot: the name was not found.
struct Lookup_name_result {
  Xtable* Owner = nullptr;
  uint16_t Col_no = 0;
  quarn::IDataslot* Slot = nullptr;
  std::string Collation;
};

class Xtable {
 public:
  virtual ~Xtable() = default;
  // Appends the columns `*` (all names empty) or a qualified star stands
  // for; the bool tells whether this node matched the qualifier.
  virtual std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(
      std::vector<Column*> cols, std::string_view database, std::string_view schema, std::string_view table) = 0;
  virtual int Col_count() const = 0;
  // The node's row source (null until the decorator has set it up).
  virtual csr::Cursor* Cursor() = 0;
  virtual std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view database, std::string_view schema,
                                                               std::string_view table, std::string_view column) = 0;
  virtual std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t mode, std::string_view database,
                                                            std::string_view schema, std::string_view table) = 0;
  virtual quarn::Err Put_in_map(Tbl_map& map) = 0;
  virtual Xt_type_t Type() const = 0;
};

class Xtable_stack_t {
 public:
  void Push(Xtable* x) { v_.push_back(x); }
  // The stack must not be empty (fatal internal error otherwise).
  Xtable* Pop();
  // Null when the stack is empty.
  Xtable* Top() const;
  size_t Count() const { return v_.size(); }
  // The stack is not empty and its top is a SELECT block.
  bool Is_SELECT_level() const { return !v_.empty() && v_.back() != nullptr && v_.back()->Type() == XT_SELECT; }

 private:
  std::vector<Xtable*> v_;
};

// Statement groups met in a batch (the statement parser's).
using Compatibility = uint64_t;

// ---- The expression node ----

using Prim_precedence_t = uint8_t;
using Prim_associativity_t = uint8_t;
using Prim_cardinality_t = uint8_t;

inline constexpr Prim_precedence_t PRECEDENCE_UNSET = 255;
inline constexpr Prim_associativity_t ASSOC_LEFT = 1;
inline constexpr Prim_associativity_t ASSOC_RIGHT = 2;
inline constexpr Prim_associativity_t ASSOC_UNSET = 255;

enum : Prim_cardinality_t {
  CARD_UNARY = 1,
  CARD_BINARY = 2,
  CARD_LEFT_ONLY = 4,
  CARD_LEFT_LIST = 8,
  CARD_LEFT_SUBQUERY = 16,
  CARD_LIKE = 32,
  CARD_BETWEEN = 64,
  CARD_UNSET = 255,
};

struct Token_primary : Token {
  Prim_type_t Prim_type = static_cast<Prim_type_t>(0);
  Prim_subtype_t Prim_subtype = static_cast<Prim_subtype_t>(0);
  std::string Prim_database_name;
  std::string Prim_schema_name;
  std::string Prim_table_name;
  std::string Prim_name;
  quarn::Datatype_t Prim_sql_datatype = static_cast<quarn::Datatype_t>(0);
  uint16_t Prim_sql_precision = 0;
  uint16_t Prim_sql_scale = 0;
  bool Prim_sql_fixlen_flag = false;
  std::string Prim_sql_collate;
  Datepartfield_t Prim_sql_datepartfield = DATEPARTFIELD_NONE;
  Prim_precedence_t prim_precedence = 0;
  Prim_associativity_t prim_associativity = 0;
  Prim_cardinality_t Prim_cardinality = 0;
  Prim_subtype_t Prim_any_all_comp_operator_subtype = static_cast<Prim_subtype_t>(0);
  Prim_status_t Prim_status = static_cast<Prim_status_t>(0);
  quarn::Collstrength_t Prim_collation_strength = static_cast<quarn::Collstrength_t>(0);
  std::string Prim_collation;
  const Sysfunc_description* Prim_sysfunc_descr = nullptr;
  Token_primary* Prim_left = nullptr;
  Token_primary* Prim_right = nullptr;
  std::vector<Token_primary*> Prim_listexpr;
  Token_primary* Prim_syscollator = nullptr;
  Token_primary* Prim_syslanguage = nullptr;
  quarn::Instrcode_t Prim_instruction_code = 0;
  Xtable* Prim_xtable_subquery = nullptr;
  Xtable* Prim_xtable_ds = nullptr;
  uint16_t Prim_col_no = 0;
  quarn::IDataslot* Prim_dataslot = nullptr;

  bool Is(Prim_type_t t) const { return Prim_type == t; }
  bool Is_operator(Prim_subtype_t s) const { return Prim_type == TOK_PRIM_OPERATOR && Prim_subtype == s; }
  bool Is_complete() const { return Prim_status == STATUS_COMPLETE; }
};

// ---- Statement nodes the parser base knows ----

struct Token_stmt_LABEL : Token {
  std::string Lab_label;
  quarn::Basicblock* Lab_basicblock_pre = nullptr;
  quarn::Basicblock* Lab_basicblock_label = nullptr;
};

class Dictionary_LABEL;

struct Token_stmt_GOTO : Token {
  std::string Gt_label;
  Dictionary_LABEL* Gt_all_labels = nullptr;
};

// Statement nodes, defined in ast/statements.h.
struct Token_stmt_WHILE;
struct Token_stmt_IF;
struct Token_stmt_BREAK;
struct Token_stmt_CONTINUE;
struct Token_stmt_RETURN;
struct Token_stmt_ASSIGNMENT;
struct Token_stmt_SET_NOCOUNT;
struct Token_stmt_USE;
struct Token_stmt_THROW;
struct Token_stmt_BEGIN_TRANSACTION;
struct Token_stmt_COMMIT_TRANSACTION;
struct Token_stmt_ROLLBACK_TRANSACTION;
struct Token_stmt_ASSERT_;
struct Token_stmt_ASSERT_NULL_;
struct Token_stmt_ASSERT_ERROR_;
struct Token_stmt_SLEEP;
struct Token_stmt_SHUTDOWN;
// Table, index and administration nodes, defined in ast/statements_ddl.h.
struct Token_stmt_CREATE_TABLE;
struct Token_stmt_DROP_TABLE;
struct Token_stmt_CREATE_INDEX;
struct Token_stmt_ALTER_INDEX;
struct Token_stmt_DROP_INDEX;
struct Token_stmt_ALTER_SERVER_PARAMETER;
struct Token_stmt_CREATE_LOGIN;
struct Token_stmt_ALTER_LOGIN;
struct Token_stmt_DROP_LOGIN;
struct Token_stmt_CREATE_USER;
struct Token_stmt_ALTER_USER;
struct Token_stmt_DROP_USER;
struct Token_stmt_CREATE_ROLE;
struct Token_stmt_ALTER_ROLE;
struct Token_stmt_DROP_ROLE;
struct Token_stmt_GRANT;
struct Token_stmt_DENY;
struct Token_stmt_REVOKE;
struct Token_stmt_CREATE_DATABASE;
struct Token_stmt_ALTER_DATABASE;
struct Token_stmt_DROP_DATABASE;
struct Token_stmt_ALTER_AUTHORIZATION;

// Where the table-definition parser is called from.
using Option_kind_table_t = uint8_t;
inline constexpr Option_kind_table_t OPTION_KIND_TABLE_CREATE = 1;    // CREATE TABLE
inline constexpr Option_kind_table_t OPTION_KIND_TABLE_VARIABLE = 2;  // DECLARE @t TABLE
inline constexpr Option_kind_table_t OPTION_KIND_TABLE_SCRIPT = 3;    // a stored script, for RESTORE

// What a column definition yields.
struct Coldef_result {
  quarn::Coldef_ref Col;
  quarn::Tabledef_ref Index;  // its column-level index clause, or null
  int64_t Identity_seed = 0;
  int64_t Identity_increment = 0;  // 0: no IDENTITY
};
// Queries and data changes, defined in ast/statements_query.h.
struct Xtable_from;
struct Xtable_select;
struct Orderby_part;
struct Token_stmt_SELECT_or_UNION;
struct Token_stmt_INSERT_INTO;
struct Token_stmt_UPDATE;
struct Token_stmt_DELETE;
struct Token_stmt_TRUNCATE_TABLE;
struct Token_stmt_SHRINK_TABLE;
// SHOW, BULK, BACKUP, RESTORE and DUMP, defined in ast/statements_admin.h.
struct Token_stmt_SHOW;
struct Token_stmt_SHOW_INFO;
struct Token_stmt_SHOW_COLLATIONS;
struct Token_stmt_SHOW_LANGUAGES;
struct Token_stmt_SHOW_LOCKS;
struct Token_stmt_SHOW_WORKERS;
struct Token_stmt_BULK_INSERT;
struct Token_stmt_BULK_EXPORT;
struct Token_stmt_BACKUP;
struct Token_stmt_RESTORE;
struct Token_stmt_DUMP;

// A parsed statement: the first and last node it adds to a chain.
struct Stmt_result {
  Tokener First = nullptr;
  Tokener Last = nullptr;
  quarn::Err Error;
};

struct Token_stmt_PRINT : Token {
  std::vector<Token_primary*> Pr_listexpr;
};

// SET QUOTED_IDENTIFIER, ANSI_NULL_DFLT_ON, PARSEONLY or NOEXEC: the head
// only (the position of the option word); it acts while the batch parses.
struct Token_stmt_SET_LEXER_OR_PARSER_OPTION : Token {};

// ---- Options, labels, the WHILE stack ----

using Options_t = uint32_t;
inline constexpr Options_t OPTION_QUOTED_IDENTIFIER = 1;
inline constexpr Options_t OPTION_ANSI_NULL_DFLT_ON = 2;
inline constexpr Options_t OPTION_PARSEONLY = 4;
inline constexpr Options_t OPTION_NOEXEC = 8;

// The GOTO labels of one batch, by lower-case name.
class Dictionary_LABEL {
 public:
  void Initialize();
  // 1215 when the name is already present (the map is unchanged).
  quarn::Err Put(const std::string& name, Token_stmt_LABEL* label);
  // 1214 when the name is absent.
  quarn::Err Check_exists(std::string_view name) const;
  std::pair<Token_stmt_LABEL*, quarn::Err> Get(std::string_view name) const;
  size_t Count() const { return tbl.size(); }

 private:
  quarn::Name_map<Token_stmt_LABEL*> tbl;
};

inline constexpr size_t MAX_NESTED_LOOPS = 10;

class while_stack_t {
 public:
  // 1188 when MAX_NESTED_LOOPS loops are already open (nothing is pushed).
  quarn::Err push(Token_stmt_WHILE* w);
  // The stack must not be empty (fatal internal error otherwise).
  void unpush();
  size_t count() const { return v_.size(); }
  Token_stmt_WHILE* Last() const { return v_.empty() ? nullptr : v_.back(); }

 private:
  std::vector<Token_stmt_WHILE*> v_;
};

// ---- Limits of the expression parser ----

inline constexpr int MAX_EXPRESSION_DEPTH = 50;
inline constexpr size_t MAX_EXPRESSIONS_IN_LIST = 100;
inline constexpr size_t MAX_CASE_WHEN = 100;
// Operators in one outermost expression, its nested parts included.
inline constexpr int MAX_OPERATORS_PER_EXPRESSION = 1000;
// Table terms of one outermost FROM clause, those of the derived tables and
// parenthesised joins within it included (a UNION counts its largest
// member): a FROM list or a chain of joins is a left-deep tree as high as
// it is long, walked by recursion.
inline constexpr int MAX_TABLE_TERMS_IN_FROM = 256;
// Nodes the rewrites may copy in one batch: CLONE_BUDGET_BASE plus one per
// CLONE_BUDGET_BYTES_PER_NODE bytes of text.  Copies of copies (BETWEEN over
// a BETWEEN, NULLIF over NULLIF, a simple CASE as the input of another)
// grow exponentially with the text; the budget turns that into error 1531.
inline constexpr int64_t CLONE_BUDGET_BASE = 100000;
inline constexpr int64_t CLONE_BUDGET_BYTES_PER_NODE = 4;

// Where a datatype stands: it chooses the default length of string types.
using eat_datatype_option_t = int;
inline constexpr eat_datatype_option_t EAT_DATATYPE_OPTION_CAST = 10;
inline constexpr eat_datatype_option_t EAT_DATATYPE_OPTION_DECLARE = 20;

// What the datatype parser returns.
struct Datatype_result {
  quarn::Datatype_t Datatype = static_cast<quarn::Datatype_t>(0);
  uint16_t Precision = 0;
  uint16_t Scale = 0;
  bool Fixlen_flag = false;
};

using Prim_result = std::pair<Token_primary*, quarn::Err>;
using Prim_list = std::vector<Token_primary*>;

// The operators of one precedence level, in reduction order.  The first
// few live in the record itself, so an ordinary expression allocates
// nothing for its lists.
class Op_slice {
 public:
  static constexpr size_t INLINE = 4;
  size_t size() const { return n_; }
  Token_primary* operator[](size_t i) const { return data()[i]; }
  void clear() { n_ = 0, heap_.clear(), cap_ = INLINE; }
  void set_inline_capacity(size_t c) { cap_ = heap_.empty() ? c : cap_; }
  bool set_up() const { return set_up_; }
  void mark_set_up() { set_up_ = true; }
  void push_back(Token_primary* t) { insert(n_, t); }
  void push_front(Token_primary* t) { insert(0, t); }
  void erase(size_t i) {
    Token_primary** d = data();
    for (size_t j = i + 1; j < n_; j++) d[j - 1] = d[j];
    n_--;
    if (!heap_.empty()) heap_.pop_back();
  }

 private:
  Token_primary** data() { return heap_.empty() ? inl_ : heap_.data(); }
  Token_primary* const* data() const { return heap_.empty() ? inl_ : heap_.data(); }
  void insert(size_t at, Token_primary* t) {
    if (heap_.empty() && n_ == cap_) heap_.assign(inl_, inl_ + n_);
    if (!heap_.empty()) {
      heap_.insert(heap_.begin() + static_cast<std::ptrdiff_t>(at), t);
    } else {
      for (size_t j = n_; j > at; j--) inl_[j] = inl_[j - 1];
      inl_[at] = t;
    }
    n_++;
  }
  Token_primary* inl_[INLINE] = {};
  std::vector<Token_primary*> heap_;
  size_t n_ = 0;
  size_t cap_ = INLINE;
  bool set_up_ = false;
};

// The precedence lists of one Eat_expression call.
struct oplist_t {
  static constexpr int LEVELS = 8;
  Op_slice lists[LEVELS];

  // Sets up level's list, empty; a level above 7 is "unknown precedence".
  void init_slice(int level);
  // Files an operator in the list of its level: appended when left
  // associative, in front when right associative.
  void put_operator(Token_primary* op);
  // Removes op (by identity) from its level's list, keeping the order.
  void remove(Token_primary* op);
};

// ---- The parser ----

// 3 (quoted identifiers and ANSI NULL default) when server parameter 6 is
// not zero, else 2.
Options_t Get_default_options();

class Parser;
// A new parser, Initialize already run; a null parser and the error when
// the collation is refused.
std::pair<std::unique_ptr<Parser>, quarn::Err> New_parser(std::string_view collation,
                                                          std::string_view database,
                                                          Options_t options, lk::Registration* reg);

// Deep copy of a parsed (not yet decorated) tree into the arena: 1224 when a
// node holds a subquery.  Iterative: its stack use does not grow with the
// tree.  With a budget, each copied node takes one from it, and 1531 ends
// the copy when none is left.
std::pair<Token_primary*, quarn::Err> Clone(Node_arena& arena, const Token_primary* src,
                                            int64_t* budget = nullptr);

// Whether a LIKE pattern is a plain prefix followed by one final "%"; the
// prefix with "[_]" and "[%]" turned into "_" and "%".
std::pair<std::string, bool> LIKE_is_range(std::string_view pattern);

// True for the AND that the parser makes of x LIKE 'p%' (a plain prefix
// pattern): its left side is the LIKE itself, which decides every row; its
// right side is the range (x >= 'p' AND x <= 'p' U+10FFFD) that only an
// index lookup may use to narrow the rows it reads.  A stage that does not
// use the range for that (or whose operand is not text) replaces the AND by
// its left side.
bool Is_LIKE_prefix_range(const Token_primary* t);

// The package's invariant check: "assertion failed" when cond is false.
void assert_(bool cond);

class Parser : public lex::Lexer {
 public:
  Options_t Options = 0;
  std::string Servername;
  std::string Server_default_collation;
  std::string parser_current_default_database;
  std::string parser_current_default_schema;
  bool questionmark_allowed = false;
  bool disable_current_timestamp_update = false;
  int expression_recursivity_depth = 0;
  bool aggregate_func_allowed_flag = false;
  bool aggregate_func_detected = false;
  int64_t flashtable_tblid_generator = 0;
  while_stack_t while_stack;
  Dictionary_LABEL LABELS;
  Xtable_stack_t Xtable_object_stack;
  Xtable_stack_t xtable_outer_object_stack;
  Tokener Batch_ast_anchor = nullptr;
  Compatibility Compatibilities = 0;
  lk::Registration* Registration = nullptr;
  std::unique_ptr<quarn::Temptable_bag> Temptable_bag;
  int64_t Insert_stmts_count = 0;
  // Operators read so far in the outermost expression being parsed.
  int expression_operator_count = 0;
  // Nodes Clone may still make in this batch (set by Attach_batch).
  int64_t clone_budget = CLONE_BUDGET_BASE;

  // The batch's node arena.
  Node_arena Arena;

  Parser() = default;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // ---- Base ----
  quarn::Err Initialize(std::string_view collation, std::string_view database, Options_t options,
                        lk::Registration* reg);
  // Attaches the text and reads its first lexeme.
  quarn::Err Attach_batch(std::shared_ptr<const std::string> text);
  quarn::Err Attach_batch(std::string text) {
    return Attach_batch(std::make_shared<const std::string>(std::move(text)));
  }
  bool Option(Options_t bits) const { return (Options & bits) != 0; }
  int64_t Get_flashtable_new_tblid() { return flashtable_tblid_generator--; }
  // Sets the category and the batch line (the given one, else Info_line).
  void token_init(Token& t, Tok_category_t c) { t.Tok_category = c, t.Tok_batch_line = Info_line; }
  void token_init(Token& t, Tok_category_t c, lex::Coord_t at) { t.Tok_category = c, t.Tok_batch_line = at; }
  Token_primary* New_token_primary(Prim_type_t type, Prim_subtype_t subtype, const lex::Lexeme& l);
  Token_primary* New_token_primary(Prim_type_t type, Prim_subtype_t subtype, std::string_view word);

  // Statements nested in blocks, IF branches and WHILE bodies right now.
  int statement_nesting_depth = 0;
  // Parenthesised queries and table terms open right now.
  int query_nesting_depth = 0;
  // FROM clauses open right now, and the table terms counted against
  // MAX_TABLE_TERMS_IN_FROM since the outermost of them began.
  int from_nesting_depth = 0;
  int from_table_terms = 0;

  // ---- Statements ----
  // Parses every statement into the list starting at Batch_ast_anchor
  // (null for an empty batch); an error carries Info_line as its batch
  // line and position, and leaves Batch_ast_anchor untouched.
  quarn::Err Parse_all_AST();
  Stmt_result Eat_sequence_of_statements_up_to_LEX_END_OF_BATCH();
  // One statement, its optional semicolon and its clock refresh.
  Stmt_result get_statement();
  Token_stmt_ASSIGNMENT* create_ASSIGNMENT_for_GETUTCDATE();
  Token_stmt_ASSIGNMENT* create_ASSIGNMENT_NULL(Token_primary* lvalue);
  // 1504 when the bit's group differs from the batch's so far.
  quarn::Err Check_compatibility(Compatibility bit);

  // Blocks and control flow.
  Stmt_result Eat_sequence_of_statements_up_to_END();
  std::pair<Token_stmt_IF*, quarn::Err> get_statement_IF();
  std::pair<Token_stmt_WHILE*, quarn::Err> get_statement_WHILE();
  std::pair<Token_stmt_BREAK*, quarn::Err> get_statement_BREAK();
  std::pair<Token_stmt_CONTINUE*, quarn::Err> get_statement_CONTINUE();
  std::pair<Token_stmt_RETURN*, quarn::Err> get_statement_RETURN();
  std::pair<Token_stmt_RETURN*, quarn::Err> get_statement_EXIT();
  std::pair<Token_stmt_GOTO*, quarn::Err> get_statement_GOTO();
  std::pair<Token_stmt_LABEL*, quarn::Err> get_statement_LABEL();
  Stmt_result get_statement_DECLARE_and_initializers();
  // The table variable of a DECLARE: CREATE TABLE in its variable mode.
  std::pair<Tokener, quarn::Err> get_statement_CREATE_TABLE_variable(const std::string& name);

  // SET.
  std::pair<Token_stmt_ASSIGNMENT*, quarn::Err> get_statement_SET();
  std::tuple<Prim_subtype_t, const lex::Lexeme*, quarn::Err> Eat_compound_assignment_operator();
  std::pair<Token_stmt_ASSIGNMENT*, quarn::Err> Eat_ASSIGNMENT_operator_and_expression(Token_primary* lvalue);
  std::pair<Token_stmt_ASSIGNMENT*, quarn::Err> get_statement_SET_FULL_SYSLANGUAGE();
  std::pair<Token_stmt_ASSIGNMENT*, quarn::Err> get_statement_SET_FIRSTDAYOFWEEK_SYSLANGUAGE();
  std::pair<Token_stmt_ASSIGNMENT*, quarn::Err> get_statement_SET_DMY_SYSLANGUAGE();
  std::pair<Token_stmt_SET_NOCOUNT*, quarn::Err> get_statement_SET_NOCOUNT();
  std::pair<Token_stmt_SET_LEXER_OR_PARSER_OPTION*, quarn::Err> get_statement_SET_LEXER_OR_PARSER_OPTION(
      std::string_view word);

  // Session and utility statements.
  std::pair<Token_stmt_USE*, quarn::Err> get_statement_USE();
  std::pair<Token_stmt_THROW*, quarn::Err> get_statement_THROW();
  std::pair<Token_stmt_PRINT*, quarn::Err> get_statement_PRINT();
  std::pair<Token_stmt_BEGIN_TRANSACTION*, quarn::Err> get_statement_BEGIN_TRANSACTION();
  std::pair<Token_stmt_COMMIT_TRANSACTION*, quarn::Err> get_statement_COMMIT_TRANSACTION();
  std::pair<Token_stmt_ROLLBACK_TRANSACTION*, quarn::Err> get_statement_ROLLBACK_TRANSACTION();
  std::pair<Token_stmt_ASSERT_*, quarn::Err> get_statement_ASSERT_();
  std::pair<Token_stmt_ASSERT_NULL_*, quarn::Err> get_statement_ASSERT_NULL_();
  std::pair<Token_stmt_ASSERT_ERROR_*, quarn::Err> get_statement_ASSERT_ERROR_();
  std::pair<Token_stmt_SLEEP*, quarn::Err> get_statement_SLEEP();
  std::pair<Token_stmt_SHUTDOWN*, quarn::Err> get_statement_SHUTDOWN();
  // Queries and data changes (ast/statements_query.h).
  std::pair<Token_stmt_SELECT_or_UNION*, quarn::Err> get_statement_SELECT_or_UNION();
  std::tuple<Xtable*, std::vector<Orderby_part*>, quarn::Err> Eat_xtable_select_or_union();
  std::tuple<Xtable_select*, std::vector<Orderby_part*>, quarn::Err> Eat_xtable_select();
  std::tuple<std::vector<Column*>, Prim_list, quarn::Err> Eat_column_list();
  std::pair<std::vector<Orderby_part*>, quarn::Err> Eat_order_by_clause();
  std::pair<Xtable_from*, quarn::Err> Eat_xtable_from();
  std::pair<Xtable*, quarn::Err> Eat_xtable_join_expression();
  std::pair<Xtable*, quarn::Err> Eat_xtable_term();
  std::pair<Xtable_table*, quarn::Err> Eat_table();
  std::pair<Token_stmt_INSERT_INTO*, quarn::Err> get_statement_INSERT_INTO();
  std::pair<std::vector<std::string>, quarn::Err> Eat_list_of_colnames_for_INSERT();
  std::pair<Prim_list, quarn::Err> Eat_VALUES_list_of_expressions();
  std::pair<Token_stmt_UPDATE*, quarn::Err> get_statement_UPDATE();
  Prim_result eat_UPDATE_ASSIGNMENT_operator_and_expression(const std::string& colname);
  std::pair<Token_stmt_DELETE*, quarn::Err> get_statement_DELETE();
  std::pair<Token_stmt_TRUNCATE_TABLE*, quarn::Err> get_statement_TRUNCATE_TABLE();
  std::pair<Token_stmt_SHRINK_TABLE*, quarn::Err> get_statement_SHRINK_TABLE();

  // The statements recognised and refused (1195), and those whose parsers
  // are not part of this layer yet (1195 as well).
  quarn::Err get_statement_not_implemented();

  // Table and index definition.
  std::pair<Token_stmt_CREATE_TABLE*, quarn::Err> get_statement_CREATE_TABLE(Option_kind_table_t mode,
                                                                            const std::string& variable_name);
  // The elements up to the closing parenthesis; at most ten index clauses
  // (1299), except in a stored script.
  quarn::Err Eat_coldefs_and_constraints(quarn::GTabledef* g, Option_kind_table_t mode);
  std::pair<Coldef_result, quarn::Err> Eat_coldef_and_column_constraints(
      quarn::Durability_t durability, const quarn::Name_map<quarn::Coldef_ref>& colmap);
  std::pair<quarn::Tabledef_ref, quarn::Err> Eat_table_constraint_or_index(
      quarn::Durability_t durability, const quarn::Name_map<quarn::Coldef_ref>& colmap);
  // An identifier lexeme naming the first free "sysidx$<n>" of the table
  // with n from `from` on, and `from` moved past it (a definition being
  // read only gains names); 1299 when every one is taken.
  std::pair<lex::Lexeme, quarn::Err> get_new_index_sysname(const quarn::GTabledef* g, int& from);
  std::pair<Token_stmt_DROP_TABLE*, quarn::Err> get_statement_DROP_TABLE();
  std::pair<Token_stmt_CREATE_INDEX*, quarn::Err> get_statement_CREATE_INDEX(quarn::Td_index_type_t index_type,
                                                                            quarn::Td_cluster_type_t cluster_type);
  std::pair<std::vector<std::string>, quarn::Err> Eat_list_of_colnames_for_index();
  std::pair<Token_stmt_DROP_INDEX*, quarn::Err> get_statement_DROP_INDEX();
  std::pair<Token_stmt_ALTER_INDEX*, quarn::Err> get_statement_ALTER_INDEX();
  // A Token_stmt_ALTER_TABLE, or the CREATE INDEX / DROP INDEX node of ADD
  // and DROP.
  std::pair<Tokener, quarn::Err> get_statement_ALTER_TABLE();

  // Administration.
  std::pair<Token_stmt_ALTER_SERVER_PARAMETER*, quarn::Err> get_statement_ALTER_SERVER_PARAMETER();
  std::pair<Token_stmt_CREATE_LOGIN*, quarn::Err> get_statement_CREATE_LOGIN();
  std::pair<Token_stmt_ALTER_LOGIN*, quarn::Err> get_statement_ALTER_LOGIN();
  std::pair<Token_stmt_DROP_LOGIN*, quarn::Err> get_statement_DROP_LOGIN();
  std::pair<Token_stmt_CREATE_USER*, quarn::Err> get_statement_CREATE_USER();
  std::pair<Token_stmt_ALTER_USER*, quarn::Err> get_statement_ALTER_USER();
  std::pair<Token_stmt_DROP_USER*, quarn::Err> get_statement_DROP_USER();
  std::pair<Token_stmt_CREATE_ROLE*, quarn::Err> get_statement_CREATE_ROLE();
  std::pair<Token_stmt_ALTER_ROLE*, quarn::Err> get_statement_ALTER_ROLE();
  std::pair<Token_stmt_DROP_ROLE*, quarn::Err> get_statement_DROP_ROLE();
  std::pair<Token_stmt_GRANT*, quarn::Err> get_statement_GRANT();
  std::pair<Token_stmt_DENY*, quarn::Err> get_statement_DENY();
  std::pair<Token_stmt_REVOKE*, quarn::Err> get_statement_REVOKE();
  std::pair<Token_stmt_CREATE_DATABASE*, quarn::Err> get_statement_CREATE_DATABASE();
  std::pair<Token_stmt_ALTER_DATABASE*, quarn::Err> get_statement_ALTER_DATABASE();
  std::pair<Token_stmt_DROP_DATABASE*, quarn::Err> get_statement_DROP_DATABASE();
  std::pair<Token_stmt_ALTER_AUTHORIZATION*, quarn::Err> get_statement_ALTER_AUTHORIZATION();

  // Listings, files and archives (ast/statements_admin.h).  The SHOW
  // parsers are entered on the lexeme after SHOW, the BULK ones on INSERT
  // or "export", the others on their keyword.
  std::pair<Token_stmt_SHOW*, quarn::Err> get_statement_SHOW();
  std::pair<Token_stmt_SHOW_INFO*, quarn::Err> get_statement_SHOW_INFO();
  std::pair<Token_stmt_SHOW_COLLATIONS*, quarn::Err> get_statement_SHOW_COLLATIONS();
  std::pair<Token_stmt_SHOW_LANGUAGES*, quarn::Err> get_statement_SHOW_LANGUAGES();
  std::pair<Token_stmt_SHOW_LOCKS*, quarn::Err> get_statement_SHOW_LOCKS();
  std::pair<Token_stmt_SHOW_WORKERS*, quarn::Err> get_statement_SHOW_WORKERS();
  // [LIKE] 'pattern', lower-cased (1255 without the literal).
  std::pair<std::string, quarn::Err> eat_LIKE_pattern();
  std::pair<Token_stmt_BULK_INSERT*, quarn::Err> get_statement_BULK_INSERT();
  std::pair<Token_stmt_BULK_EXPORT*, quarn::Err> get_statement_BULK_EXPORT();
  std::pair<Token_stmt_BACKUP*, quarn::Err> get_statement_BACKUP();
  std::pair<Token_stmt_RESTORE*, quarn::Err> get_statement_RESTORE();
  std::pair<Token_stmt_DUMP*, quarn::Err> get_statement_DUMP();

  // ---- Expressions ----
  Prim_result Eat_expression();
  Prim_result Eat_term();
  Prim_result Eat_operator(bool unary);
  std::pair<Prim_list, quarn::Err> Eat_list_of_expressions();
  std::pair<Prim_list, quarn::Err> Eat_list_of_function_arguments();
  Prim_result Eat_sysfunc(const Sysfunc_description* d);
  Prim_result Eat_ufunc(const std::string& database, const std::string& schema);
  Prim_result Eat_atfunc();
  Prim_result Eat_sysvar(const lex::Lexeme& l);
  Prim_result Eat_variable();
  Prim_result Eat_literal_string();
  Prim_result Eat_literal_hexastring();
  Prim_result Eat_literal_number();
  Prim_result Eat_literal_NULL();
  Prim_result Eat_qualified_identifier(const std::string& database, const std::string& schema,
                                       const std::string& table);
  Prim_result Eat_placeholder_UNQUALIFIED_STAR();
  Prim_result Eat_placeholder_QUALIFIED_STAR();
  Prim_result Eat_placeholder_QUESTIONMARK();
  Prim_result Eat_placeholder_DEFAULT();
  Prim_result Eat_CAST();
  Prim_result Eat_CONVERT();
  Prim_result Eat_CASE();
  Prim_result Eat_EXISTS();
  std::pair<std::string, quarn::Err> Eat_COLLATE();
  Prim_result Eat_subquery_many();
  Prim_result Eat_subquery_one();

  // ---- Node factories and rewrites ----
  Token_primary* Create_TOK_PRIM_LITERAL_SYSCOLLATOR(std::string_view collation);
  Token_primary* Create_TOK_PRIM_LITERAL_NULL();
  Token_primary* Create_TOK_PRIM_LITERAL_BOOLEAN(bool b);
  Token_primary* Create_TOK_PRIM_LITERAL_STRING(std::string_view text);
  Token_primary* Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(int32_t v);
  Token_primary* Create_TOK_PRIM_VARIABLE(const lex::Lexeme& l);
  Token_primary* Create_TOK_PRIM_SYSFUNC_COMPILE_VARCHAR_TO_REGEXPLIKE(Token_primary* a, Token_primary* b);
  Token_primary* Create_TOK_PRIM_SYSFUNC_FIRSTDAYOFWEEK_SYSLANGUAGE(Token_primary* a, Token_primary* b);
  Token_primary* Create_TOK_PRIM_SYSFUNC_DMY_SYSLANGUAGE(Token_primary* a, Token_primary* b);
  Token_primary* Create_TOK_PRIM_SYSFUNC_GETUTCDATE();
  Token_primary* Create_TOK_PRIM_OPERATOR_COMP(Prim_subtype_t subtype, Token_primary* left,
                                               Token_primary* right);
  std::pair<Token_primary*, quarn::Err> Clone(const Token_primary* src) {
    return ast::Clone(Arena, src, &clone_budget);
  }
  void transform_YEAR_MONTH_DAY_to_DATEPART(Token_primary* t);
  quarn::Err transform_NULLIF_to_IIF(Token_primary* t);
  quarn::Err transform_AVG_to_SUM_div_COUNT(Token_primary* t);
  void transform_token_primary_to_negative_literal_number(Token_primary* t);

  // ---- Names, keywords and literals ----
  quarn::Err Eat_keyword(lex::Lex_subtype_t keyword);
  quarn::Err Eat_punctuation(lex::Lex_type_t kind);
  quarn::Err Eat_equal_symbol();
  std::pair<bool, quarn::Err> Eat_keyword_ON_OFF();
  std::pair<bool, quarn::Err> Eat_keyword_TRUE_FALSE();
  quarn::Err Eat_auxword(lex::Auxword_t word);
  std::pair<std::string, quarn::Err> Eat_identpart();
  std::tuple<std::string, std::string, quarn::Err> Eat_identpart_original();
  std::pair<std::string, quarn::Err> Eat_identpart_collation_normalized();
  std::pair<std::string, quarn::Err> Eat_identpart_language_normalized();
  std::pair<std::string, quarn::Err> Eat_literal_stringval();
  std::pair<std::string, quarn::Err> Eat_literal_stringval_lowercase();
  std::pair<std::string, quarn::Err> Eat_literal_stringval_or_identpart_lowercase();
  std::pair<int64_t, quarn::Err> Eat_literal_integral_positive_int64();
  std::pair<int64_t, quarn::Err> Eat_literal_integral_positive_int64_with_limits(int64_t min, int64_t max);
  std::pair<int64_t, quarn::Err> Eat_literal_integral_int64();
  std::pair<double, quarn::Err> Eat_literal_positive_float64();
  // Database, schema and table parts (right-aligned), their count, error.
  std::tuple<std::string, std::string, std::string, int, quarn::Err> Eat_prefix();
  // Database, schema, object, object as written, error.
  std::tuple<std::string, std::string, std::string, std::string, quarn::Err> Eat_object_qname_parts();
  std::pair<quarn::Object_qname_t, quarn::Err> Eat_object_qname();
  std::tuple<std::string, std::string, std::string, std::string, quarn::Err>
  Eat_variable_table_qname_parts();
  std::pair<quarn::Object_qname_t, quarn::Err> Eat_variable_table_qname();
  std::pair<bool, quarn::Err> probe_for_qualified_star();

  // ---- Datatypes ----
  std::pair<Datatype_result, quarn::Err> Eat_builtin_datatype(eat_datatype_option_t option);

  // Lexeme tests.
  bool Cur_is(lex::Lex_type_t kind) const { return Current_lexeme.Lex_type == kind; }
  bool Cur_is_keyword(lex::Lex_subtype_t kw) const {
    return Current_lexeme.Lex_type == lex::LEX_KEYWORD && Current_lexeme.Lex_subtype == kw;
  }
  bool Cur_is_operator(lex::Lex_subtype_t op) const {
    return Current_lexeme.Lex_type == lex::LEX_OPERATOR && Current_lexeme.Lex_subtype == op;
  }

 private:
  Prim_result eat_expression_ring();
  quarn::Err reduce(Token_primary* anchor, oplist_t& ops);
  quarn::Err reduce_operator(Token_primary* op, oplist_t& ops);
  Prim_result eat_name_term();
  std::pair<Prim_list, quarn::Err> eat_list(quarn::Message_id_t too_many, size_t reserve);
};

// A syntax error (category 12, severity 100).
template <class... A>
quarn::Err Syntax_error(quarn::Message_id_t id, A&&... args) {
  return quarn::New_Error(quarn::ERROR_SQL_SYNTAX, id, quarn::ERROR_BATCH_ABORT, std::forward<A>(args)...);
}

}  // namespace ast

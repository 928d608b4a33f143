// The syntax-tree printer on hand-made nodes: the margin buffer, the
// printer tables, kinds without a printer, the IF/WHILE margins, the
// expression blocks, and a connection that fails while the tree is sent.
// Whole decorated batches are printed by stmt/tests/showtree_test.cpp.
#include "ast/printer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ast/tests/printer_capture.h"
#include "ast/statements.h"
#include "ast/statements_admin.h"
#include "ast/statements_query.h"
#include "quarn/messages.h"

namespace {

using namespace ast;
using printer_test::Capture;
using printer_test::Plain;
using printer_test::Visible;

TEST(MarginBuffer, SetStringKeepsTheLeftAndBlanksTheGap) {
  struct Step {
    int pos;
    const char* text;
    const char* margin;
  };
  // Each step depends on the margin left by the one before. Position 3 on ".  |  +" drops what
  // stood from there on and gives ".  |"; position 5 on "i" fills the gap with four blanks, "i
  // xy"; position 2 with an empty text only cuts, leaving "i" and one blank.
  const Step steps[] = {
      {0, ".", "."},       {3, "+", ".  +"},     {3, "|", ".  |"},  {6, "+", ".  |  +"},
      {3, "|", ".  |"},    {0, "i", "i"},        {5, "xy", "i    xy"}, {2, "", "i "},
      {0, ".", "."},
  };
  Margin_buffer_t m;
  // The storage starts as 100 blanks, while the margin is the shorter part in front that is in
  // use.
  EXPECT_EQ(m.storage(), std::string(100, ' '));
  for (const Step& s : steps) {
    m.set_string(s.pos, s.text);
    EXPECT_EQ(m.margin(), s.margin) << s.pos << " " << s.text;
    // Beyond the margin the storage is blank.
    EXPECT_EQ(m.storage().find_first_not_of(' ', m.margin().size()), std::string::npos);
  }
}

TEST(MarginBuffer, GrowsBeyondItsReserveWithBlanksOnly) {
  Margin_buffer_t m;
  m.set_string(0, ".");
  // 150 lies beyond the 100 reserved characters, so the storage has to grow; the new margin is 150
  // characters plus the plus sign, 151 in all.
  m.set_string(150, "+");
  ASSERT_EQ(m.margin().size(), 151u);
  EXPECT_EQ(m.margin(), "." + std::string(149, ' ') + "+");
  EXPECT_GE(m.storage().size(), 151u);
  EXPECT_EQ(m.storage().find_first_not_of(' ', 151), std::string::npos);
  // Shrinks from 151 to 2 characters, which checks that the part gained by growing is blanked too.
  m.set_string(1, "|");
  EXPECT_EQ(m.margin(), ".|");
  EXPECT_EQ(m.storage().find_first_not_of(' ', 2), std::string::npos);
}

TEST(Printer, ConcatNameWithDots) {
  // Empty parts are dropped only in front of the first filled one; after that they keep their
  // dots. So an empty database gives dbo.t, an empty schema gives db..t, and an empty last part
  // leaves "s." with its dot.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"", "dbo", "t"}, "dbo.t"}, {{"db", "", "t"}, "db..t"}, {{"", "s", ""}, "s."},
      {{"", "", ""}, ""},          {{"db", "dbo", "t"}, "db.dbo.t"}, {{}, ""},
  };
  for (const auto& [parts, want] : cases) EXPECT_EQ(debug_concat_name_with_dots(parts), want);
}

// The statement categories that the parser makes no node of.  Adding a
// category to AST_TOK_CATEGORIES without a printer fails below unless it
// is listed here too.
const std::set<uint32_t> NO_STATEMENT_NODE = {TOK_PRIMARY, TOK_STMT_SET_LANGUAGE, TOK_STMT_SET_DATEFIRST,
                                              TOK_STMT_SET_DATEFORMAT, TOK_STMT_DEBUG_TABLE_LOCK};

TEST(Printer, EveryNodeKindTheParserMakesHasAPrinter) {
  // TOK_STMT_SET_NOCOUNT is put in by hand, next to the values taken from the category list.
  std::vector<uint32_t> categories = {TOK_STMT_SET_NOCOUNT};
// The list macro calls AST_VALUE once per entry, so new categories are tested without touching
// this code. The macro is undefined afterwards because the expression kinds below need it with
// another body.
#define AST_VALUE(name, value) categories.push_back(value);
  AST_TOK_CATEGORIES(AST_VALUE)
#undef AST_VALUE
  for (uint32_t c : categories) {
    // Compares two truth values, so it fails in both directions: when a printer is missing, and
    // when a category has gained one but is still in the exception set.
    EXPECT_EQ(Has_statement_printer(c), NO_STATEMENT_NODE.count(c) == 0) << Category_name(c);
  }
  EXPECT_FALSE(Has_statement_printer(0));
  EXPECT_FALSE(Has_statement_printer(68));
  // Expressions: every kind but the parser's ring anchor and the
  // placeholders, which no finished tree holds.
  std::vector<uint32_t> kinds;
#define AST_VALUE(name, value) kinds.push_back(value);
  AST_PRIM_TYPES(AST_VALUE)
#undef AST_VALUE
  for (uint32_t k : kinds) {
    EXPECT_EQ(Has_expression_printer(k), k != TOK_PRIMARY_ANCHOR && k != TOK_PRIM_PLACEHOLDER)
        << String(static_cast<Prim_type_t>(k));
  }
}

// A chain of hand-made statement heads.
struct Chain {
  // The chain links are raw pointers into these objects, so a Chain has to stay alive until the
  // print that walks it is done.
  std::vector<std::shared_ptr<Token>> owned;  // each deleted as its own type
  Token* first = nullptr;
  template <class T = Token>
  T* add(uint32_t category) {
    // make_shared<T> remembers how to destroy a T, and this survives the conversion to a pointer
    // to Token when the node is stored.
    auto t = std::make_shared<T>();
    // The cast lets tests pass numbers that are no category at all, such as 99.
    t->Tok_category = static_cast<Tok_category_t>(category);
    T* raw = t.get();
    if (!owned.empty()) {
      // The last stored node is the end of the chain, so both links must be set before the new
      // node is moved into the vector.
      owned.back()->Tok_next = raw;
      raw->Tok_prev = owned.back().get();
    } else {
      first = raw;
    }
    owned.push_back(std::move(t));
    return raw;
  }
};

TEST(Printer, AKindWithoutPrinterIsALineNamingIt) {
  Chain c;
  c.add(TOK_STMT_DEBUG_TABLE_LOCK);
  // 99 and 0 are plain Token heads. The printer may therefore not treat them as a derived
  // statement; it names them by number, goes on, and still reaches the BREAK behind them.
  c.add(99);
  c.add(0);
  c.add<Token_stmt_BREAK>(TOK_STMT_BREAK);
  Capture cap;
  ASSERT_EQ(Debug_print_AST(cap.ctx, c.first), nullptr);
  // Each statement gives two lines, its own and a closing dot.
  const std::vector<std::string> want = {
      "+\\e[1;33;45mTOK_STMT_DEBUG_TABLE_LOCK\\e[0m (no printer)", ".",
      "+\\e[1;33;45mcategory 99\\e[0m (no printer)",             ".",
      "+\\e[1;33;45mcategory 0\\e[0m (no printer)",              ".",
      "+\\e[1;33;45mTOK_STMT_BREAK\\e[0m",                       ".",
  };
  std::vector<std::string> got;
  for (const auto& l : cap.Lines()) got.push_back(Visible(l));
  EXPECT_EQ(got, want);
}

TEST(Printer, NothingToPrint) {
  Capture cap;
  EXPECT_EQ(Debug_print_AST(cap.ctx, nullptr), nullptr);
  Chain c;
  // This statement leaves no trace in the output, not even the closing dot, so the sink stays
  // empty as it does for a null chain.
  c.add<Token_stmt_SET_LEXER_OR_PARSER_OPTION>(TOK_STMT_SET_LEXER_OR_PARSER_OPTION);
  EXPECT_EQ(Debug_print_AST(cap.ctx, c.first), nullptr);
  EXPECT_EQ(cap.sink.Data(), "");
}

// Makes a finished expression node owned by the pool. The returned pointer stays valid while the
// pool grows, as only the owning pointers move. The fixed position is the 2:7 seen in all expected
// blocks.
Token_primary* literal(std::vector<std::unique_ptr<Token_primary>>& pool, Prim_type_t type, Prim_subtype_t sub,
                       std::string name) {
  auto t = std::make_unique<Token_primary>();
  t->Tok_category = TOK_PRIMARY;
  t->Prim_type = type;
  t->Prim_subtype = sub;
  t->Prim_name = std::move(name);
  t->Prim_status = STATUS_COMPLETE;
  t->Tok_batch_line = {2, 7};
  pool.push_back(std::move(t));
  return pool.back().get();
}

TEST(Printer, IfWithBreakAndContinueMarksItsColumn) {
  std::vector<std::unique_ptr<Token_primary>> pool;
  // The pool outlives both rounds, while the chains and the capture are new in each, so the second
  // print starts its node numbers at #1 again.
  for (bool with_else : {true, false}) {
    // The branches are chains of their own, reached only through the IF node, so they must not be
    // linked into the top chain.
    Chain then_chain, else_chain, top;
    then_chain.add<Token_stmt_BREAK>(TOK_STMT_BREAK);
    else_chain.add<Token_stmt_CONTINUE>(TOK_STMT_CONTINUE);
    auto* s = top.add<Token_stmt_IF>(TOK_STMT_IF);
    s->If_cond = literal(pool, TOK_PRIM_LITERAL_BOOLEAN, TOK_PRIM_LITERAL_BOOLEAN_SUB, "true");
    s->If_then = then_chain.first;
    // A null else branch must leave out the whole ELSE part, including its column.
    s->If_else = with_else ? else_chain.first : nullptr;
    Capture cap;
    ASSERT_EQ(Debug_print_AST(cap.ctx, top.first), nullptr);
    // The condition comes before the line of the statement itself. The first column tells the
    // part: i for the condition, t for THEN, e for ELSE.
    std::vector<std::string> want = {
        "i  +---------  true   ",
        "i  | subtype : TOK_PRIM_LITERAL_BOOLEAN_SUB",
        "i  | address : #1",
        "i  |",
        "i  | line/pos: 2:7",
        "+TOK_STMT_IF",
        "t  +TOK_STMT_BREAK",
        "t  .",
    };
    if (with_else) {
      for (const char* l : {"+ELSE", "e  +TOK_STMT_CONTINUE", "e  .", "e"}) want.push_back(l);
    } else {
      // Without ELSE the closing line still carries the t of the last printed branch.
      want.push_back("t");
    }
    EXPECT_EQ(Plain(cap.Lines()), want) << with_else;
  }
}

TEST(Printer, WhileAndAStatementAfterIt) {
  std::vector<std::unique_ptr<Token_primary>> pool;
  Chain body, top;
  body.add<Token_stmt_BREAK>(TOK_STMT_BREAK);
  auto* w = top.add<Token_stmt_WHILE>(TOK_STMT_WHILE);
  w->While_cond = literal(pool, TOK_PRIM_LITERAL_BOOLEAN, TOK_PRIM_LITERAL_BOOLEAN_SUB, "true");
  w->While_body = body.first;
  auto* b = top.add<Token_stmt_BACKUP>(TOK_STMT_BACKUP);  // shows the column as WHILE left it
  b->Bk_database_name = "d";
  b->Bk_filename = "f.bak";
  Capture cap;
  ASSERT_EQ(Debug_print_AST(cap.ctx, top.first), nullptr);
  // The first column is w for the condition and l for the body. The l is still there when the next
  // statement starts, so the BACKUP line begins with it; the closing dot then replaces it.
  const std::vector<std::string> want = {
      "w  +---------  true   ", "w  | subtype : TOK_PRIM_LITERAL_BOOLEAN_SUB", "w  | address : #1", "w  |",
      "w  | line/pos: 2:7",    "+TOK_STMT_WHILE",  "l  +TOK_STMT_BREAK", "l  .", "l",
      "lTOK_STMT_BACKUP d TO 'f.bak'", ".",
  };
  EXPECT_EQ(Plain(cap.Lines()), want);
}

TEST(Printer, AssignmentPrintsValueThenTargetThenItself) {
  std::vector<std::unique_ptr<Token_primary>> pool;
  Token_primary* var = literal(pool, TOK_PRIM_VARIABLE, TOK_PRIM_VARIABLE_SUB, "@a");
  Token_primary* one = literal(pool, TOK_PRIM_LITERAL_NUMBER, TOK_PRIM_LITERAL_NUMBER_INTEGRAL, "1");
  Token_primary* plus = literal(pool, TOK_PRIM_OPERATOR, TOK_PRIM_OPERATOR_PLUS, "+");
  // Set by hand, since a node made outside the parser's factories still has the default of 255.
  plus->Prim_cardinality = CARD_BINARY;
  plus->Prim_left = var;
  plus->Prim_right = one;
  Token_primary* target = literal(pool, TOK_PRIM_VARIABLE, TOK_PRIM_VARIABLE_SUB, "@b");
  // Only the target gets a collation, so its heading ends in en_cs_as<2>, name and strength, while
  // the other headings show nothing there.
  target->Prim_collation = "en_cs_as";
  target->Prim_collation_strength = static_cast<quarn::Collstrength_t>(2);
  Chain top;
  auto* s = top.add<Token_stmt_ASSIGNMENT>(TOK_STMT_ASSIGNMENT);
  s->Set_rvalue = plus;
  s->Set_lvalue = target;
  Capture cap;
  ASSERT_EQ(Debug_print_AST(cap.ctx, top.first), nullptr);
  const std::vector<std::string> lines = cap.Lines();
  // Operands come before their operator and two columns further right: @a, then 1, then the plus,
  // and after the whole value the target. The numbers #1 to #4 follow this printing order.
  const std::vector<std::string> want = {
      ".    +---------  \\e[33m@a\\e[0m   ",
      ".    | subtype : TOK_PRIM_VARIABLE_SUB",
      ".    | address : #1",
      ".    |",
      ".    | line/pos: 2:7",
      ".    +---------  \\e[32m1\\e[0m   ",
      ".    | subtype : TOK_PRIM_LITERAL_NUMBER_INTEGRAL",
      ".    | address : #2",
      ".    |",
      ".    | line/pos: 2:7",
      ".  +---------  \\e[1;31m+\\e[0m   ",
      ".  | subtype : TOK_PRIM_OPERATOR_PLUS",
      ".  | address : #3",
      ".  |",
      ".  | line/pos: 2:7",
      ".  +---------  \\e[33m@b\\e[0m   en_cs_as<2>",
      ".  | subtype : TOK_PRIM_VARIABLE_SUB",
      ".  | address : #4",
      ".  |",
      ".  | line/pos: 2:7",
      "+\\e[1;33;45mTOK_STMT_ASSIGNMENT\\e[0m",
      ".",
  };
  // Compares with the escape bytes made visible, so the colours themselves are part of the
  // expectation: here variables, numbers, operators and statement names each have their own.
  std::vector<std::string> got;
  for (const auto& l : lines) got.push_back(Visible(l));
  EXPECT_EQ(got, want);
}

TEST(Printer, ExpressionTexts) {
  struct Case {
    Prim_type_t type;
    Prim_subtype_t sub;
    const char* name;
    const char* want;  // the expression line, colours removed
  };
  // Strings are quoted, so an empty one still shows as ''. A function without arguments keeps its
  // parentheses, and a user function keeps the dot of its empty database part, .dbo.f(). The
  // placeholder has no printer and gets the line saying so.
  const Case cases[] = {
      {TOK_PRIM_LITERAL_STRING, TOK_PRIM_LITERAL_STRING_SUB, "abc", "+---------  'abc'   "},
      {TOK_PRIM_LITERAL_STRING, TOK_PRIM_LITERAL_STRING_SUB, "", "+---------  ''   "},
      {TOK_PRIM_LITERAL_NUMBER, TOK_PRIM_LITERAL_NUMBER_FLOAT, "1e3", "+---------  1e3   "},
      {TOK_PRIM_LITERAL_NULL, TOK_PRIM_LITERAL_NULL_SUB, "null", "+---------  null   "},
      {TOK_PRIM_SYSFUNC, TOK_PRIM_SYSFUNC_SUB, "getutcdate", "+---------  getutcdate()   "},
      {TOK_PRIM_UFUNC, TOK_PRIM_UFUNC_SUB, "f", "+---------  .dbo.f()   "},
      {TOK_PRIM_PLACEHOLDER, TOK_PRIM_PLACEHOLDER_DEFAULT, "default", "+---------  TOK_PRIM_PLACEHOLDER (no printer)"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Token_primary>> pool;
    Token_primary* t = literal(pool, c.type, c.sub, c.name);
    if (c.type == TOK_PRIM_UFUNC) t->Prim_schema_name = "dbo";
    Capture cap;
    Margin_buffer_t m;
    // Calls the expression printer directly, without a statement around it, so the lines start at
    // column 0 with no statement margin.
    m.debug_print_Token_primary(cap.ctx, 0, t);
    const auto lines = Plain(cap.Lines());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.want) << c.name;
    EXPECT_EQ(lines.back(), "| line/pos: 2:7") << c.name;  // no slot: no data-slot line
  }
  // A date part shows between the parentheses; a cast to type 0 shows an
  // empty target.
  std::vector<std::unique_ptr<Token_primary>> pool;
  Token_primary* f = literal(pool, TOK_PRIM_SYSFUNC, TOK_PRIM_SYSFUNC_SUB, "dateadd");
  f->Prim_sql_datepartfield = DATEPARTFIELD_DAY;
  Token_primary* cast = literal(pool, TOK_PRIM_CAST, TOK_PRIM_CAST_COPY, "cast");
  // The function becomes the operand of the cast, so one print covers both the date part and the
  // cast line.
  cast->Prim_left = f;
  Capture cap;
  Margin_buffer_t m;
  m.debug_print_Token_primary(cap.ctx, 0, cast);
  const auto lines = Plain(cap.Lines());
  // Five lines for the function and six for the cast, which has the extra "cast to" line. The cast
  // block therefore starts at index 5 and that line is at 5 + 3 = 8.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "  +---------  dateadd(day)   ");
  EXPECT_EQ(lines[5], "+---------  cast   ");
  EXPECT_EQ(lines[8], "| cast to : ");
}

// EXISTS over a subquery, and a comparison with ANY over a subquery: the
// decorator refuses both so far, the printer shows them.
TEST(Printer, SubqueriesAndExists) {
  std::vector<std::unique_ptr<Token_primary>> pool;
  // The subquery is built from the inside out: table, FROM, column, SELECT. The objects are linked
  // by raw pointers and sit on the stack, so they must outlive both prints of this test.
  Xtable_single single;
  Xtable_from from;
  from.Fr_list = {&single};
  Column col;
  col.Col_expression = literal(pool, TOK_PRIM_LITERAL_NUMBER, TOK_PRIM_LITERAL_NUMBER_INTEGRAL, "1");
  Xtable_select sel;
  sel.Sel_from = &from;
  sel.Sel_columns = {&col};
  Token_primary* sub = literal(pool, TOK_PRIM_SUBQUERY, TOK_PRIM_SUBQUERY_MANY, "subquery");
  sub->Prim_xtable_subquery = &sel;
  Token_primary* exists = literal(pool, TOK_PRIM_EXISTS, TOK_PRIM_EXISTS_SUB, "exists");
  exists->Prim_left = sub;
  Capture cap;
  Margin_buffer_t m;
  m.debug_print_Token_primary(cap.ctx, 0, exists);
  // The innermost object comes first and furthest right: table at column 10, FROM and the columns
  // at 7, SELECT at 4, the subquery node at 2 and EXISTS at 0. Table objects get no number; the
  // literal inside is #1 and the root, printed last, is #3.
  const std::vector<std::string> want = {
      "",
      "          +XTABLE_SINGLE",
      "          |",
      "       +XTABLE_FROM",
      "       |",
      "       |------------------ SELECT COLUMNS ------------------",
      "       +---------  1   ",
      "       | subtype : TOK_PRIM_LITERAL_NUMBER_INTEGRAL",
      "       | address : #1",
      "       |",
      "       | line/pos: 2:7",
      "       | col_name:  --> []",
      "       |",
      "    +XTABLE_SELECT           ",
      "    |",
      "  +---------  subquery   ",
      "  | subtype : TOK_PRIM_SUBQUERY_MANY",
      "  | address : #2",
      "  |",
      "  | line/pos: 2:7",
      "+---------  exists   ",
      "| subtype : TOK_PRIM_EXISTS_SUB",
      "| address : #3",
      "|",
      "| line/pos: 2:7",
  };
  EXPECT_EQ(Plain(cap.Lines()), want);

  // x >= ANY (subquery): the operator names the comparison.
  Token_primary* x = literal(pool, TOK_PRIM_VARIABLE, TOK_PRIM_VARIABLE_SUB, "@x");
  Token_primary* any = literal(pool, TOK_PRIM_OPERATOR, TOK_PRIM_OPERATOR_ANY, "any");
  any->Prim_cardinality = CARD_LEFT_SUBQUERY;
  // The comparison is stored apart from the ANY subtype, and the printer joins the two into "any
  // >=".
  any->Prim_any_all_comp_operator_subtype = TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL;
  any->Prim_left = x;
  any->Prim_right = sub;
  Capture cap2;
  Margin_buffer_t m2;
  m2.debug_print_Token_primary(cap2.ctx, 0, any);
  const auto lines = cap2.Lines();
  // Guards the index below: with fewer than five lines the unsigned subtraction would wrap around.
  ASSERT_GE(lines.size(), 5u);
  // The root is printed last and its block is five lines long, so its heading is the fifth line
  // from the end, however long the subquery's part is.
  EXPECT_EQ(Visible(lines[lines.size() - 5]), "+---------  \\e[1;31many >=\\e[0m   ");
}

TEST(Printer, IdentitiesAreNumbersNeverAddresses) {
  Margin_buffer_t m;
  int a = 0, b = 0;
  // Numbers are handed out at first sight and then kept for the same object, so printed trees are
  // equal from run to run, which real addresses would not allow. Null gets an empty text instead
  // of a number.
  const std::string ia = m.address_string(&a), ib = m.address_string(&b);
  EXPECT_EQ(ia, "#1");
  EXPECT_EQ(ib, "#2");
  EXPECT_EQ(m.address_string(&a), "#1");
  EXPECT_EQ(m.address_string(nullptr), "");
}

TEST(Printer, ABrokenConnectionStopsThePrintWithItsError) {
  Chain top;
  for (int i = 0; i < 50; i++) top.add<Token_stmt_BEGIN_TRANSACTION>(TOK_STMT_BEGIN_TRANSACTION);
  Capture whole;
  // The undisturbed print gives the full byte sequence against which the broken one is measured:
  // 50 statements with two lines each make 100 lines.
  ASSERT_EQ(Debug_print_AST(whole.ctx, top.first), nullptr);
  ASSERT_EQ(whole.Lines().size(), 100u);
  // Each line is flushed at once: the failure shows at the first line that
  // no longer fits, and nothing after it is sent.
  Capture cap;
  // Half of the full output puts the failure in the middle of the tree, so there are statements
  // both before and after it.
  cap.sink.Fail_after(whole.sink.Data().size() / 2);
  // The printer has to hand the connection error up to its caller rather than finish the walk and
  // report success.
  quarn::Err e = Debug_print_AST(cap.ctx, top.first);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_CONNECTION_FAILED);
  const size_t sent = cap.Lines().size();
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, 100u);
  // What did get through must be byte for byte the beginning of the full output: nothing skipped,
  // reordered or added after the failure.
  EXPECT_EQ(whole.sink.Data().substr(0, cap.sink.Data().size()), cap.sink.Data());
}

}  // namespace

// The parser object, node links, labels, the WHILE stack, the factories and
// the LIKE prefix test.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ast/tests/parse_util.h"

namespace ast_test {
namespace {

TEST(ParserBase, NewParserSetsUpTheBatch) {
  // The collation and the database are given in mixed case on purpose: the parser must store both
  // folded to lower case.
  auto [p, err] = New_parser("EN_CI_AS", "MyDb", OPTION_QUOTED_IDENTIFIER | OPTION_ANSI_NULL_DFLT_ON, nullptr);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(p->Server_default_collation, "en_ci_as");
  EXPECT_EQ(p->parser_current_default_database, "mydb");
  EXPECT_EQ(p->parser_current_default_schema, "dbo");
  EXPECT_TRUE(p->option_quoted_identifier);
  // A mask with several bits asks whether at least one is set: ANSI_NULL_DFLT_ON is on and NOEXEC
  // is off, which is enough for true. The next line has neither bit set.
  EXPECT_TRUE(p->Option(OPTION_ANSI_NULL_DFLT_ON | OPTION_NOEXEC));
  EXPECT_FALSE(p->Option(OPTION_NOEXEC | OPTION_PARSEONLY));
  // The stack starts with one null entry, so its top can be read before a query has pushed
  // anything: no outer object yet.
  EXPECT_EQ(p->xtable_outer_object_stack.Count(), 1u);
  EXPECT_EQ(p->xtable_outer_object_stack.Top(), nullptr);
  // The holder exists from the start even when there is no bag in it, so code may reach through it
  // without testing the holder itself.
  ASSERT_NE(p->Temptable_bag, nullptr);
  EXPECT_EQ(p->Temptable_bag->Bag(), nullptr);
  // New table ids count downwards from -100, one lower per call.
  EXPECT_EQ(p->Get_flashtable_new_tblid(), -100);
  EXPECT_EQ(p->Get_flashtable_new_tblid(), -101);
  EXPECT_EQ(p->Get_flashtable_new_tblid(), -102);
}

// The collation's normal form is kept per thread for the next batch: a
// parser on another name, or after a refused one, still gets its own.
TEST(ParserBase, EachParserGetsItsOwnCollationsNormalForm) {
  // The order of the rows is the test: a repeated name, a changed one, a refused one, the first
  // name straight after the refusal, and the refused one again. A kept result used for the next
  // name regardless would show up in one of these steps.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"EN_CI_AS", "en_ci_as"}, {"EN_CI_AS", "en_ci_as"}, {"de_CS_AS", "de_cs_as"},
      {"en_xx_yy", ""},         {"EN_CI_AS", "en_ci_as"}, {"en_xx_yy", ""},
  };
  for (const auto& [name, normal] : names) {
    SCOPED_TRACE(name);
    auto [p, err] = New_parser(name, "db", 0, nullptr);
    if (normal.empty()) {
      EXPECT_EQ(p, nullptr);
      EXPECT_NE(err, nullptr);
    } else {
      ASSERT_EQ(err, nullptr);
      EXPECT_EQ(p->Server_default_collation, normal);
    }
  }
}

// Arenas one after another on a thread reuse the chunks the dead ones left;
// objects stay intact and every destructor runs once.
TEST(NodeArena, ChunksLeftByADeadArenaServeTheNextOne) {
  // Counts its destructor runs through a pointer to a counter outside the arena. With its padding
  // an object takes over 200 bytes, so a thousand of them fill more than 200,000 bytes.
  struct Counted {
    Counted(int* d, int64_t v) : dtors(d), value(v) {}
    ~Counted() { ++*dtors; }
    int* dtors;
    int64_t value;
    char pad[200] = {};
  };
  // One object of 40,000 bytes, far larger than the others, checks that the arena also serves
  // large requests among many small ones.
  struct Big {
    char bytes[40000];
  };
  // The first round leaves chunks behind, the later two can reuse them. Values differ by round,
  // for example 70, 71 and 72 for object 10, so data left from an earlier round would not match.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int dtors = 0;
    {
      Node_arena a;
      std::vector<Counted*> made;
      for (int i = 0; i < 1000; ++i) made.push_back(a.New<Counted>(&dtors, i * 7 + round));
      Big* big = a.New<Big>();
      // Touches the last byte of the block, so an allocation that is too short or overlaps a
      // neighbour has a chance to show.
      big->bytes[39999] = 'z';
      for (int i = 0; i < 1000; ++i) ASSERT_EQ(made[i]->value, i * 7 + round);
      EXPECT_EQ(big->bytes[39999], 'z');
      // The arena counts all its objects, the 1000 small ones and the big one; the destructor
      // counter below sees only the small ones.
      EXPECT_EQ(a.Count(), 1001u);
    }
    // Checked after the inner scope has closed, since it is the arena's own destruction that runs
    // the destructors.
    EXPECT_EQ(dtors, 1000);
  }
}

TEST(ParserBase, BadCollationGivesNoParser) {
  // The two names fail at different parts: en_xx_yy has a known language with an unknown rest and
  // gives 1387, zz_ci_ai already fails on the language and gives 1386. Both return a null parser
  // beside the error.
  auto [p, err] = New_parser("en_xx_yy", "db", 2, nullptr);
  EXPECT_EQ(p, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, 1387u);
  auto [p2, err2] = New_parser("zz_ci_ai", "db", 2, nullptr);
  EXPECT_EQ(p2, nullptr);
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Message_id, 1386u);
}

TEST(ParserBase, NewTokenPrimaryDefaults) {
  Text_parser tp("  x");
  Token_primary* t = tp->New_token_primary(TOK_PRIM_IDENTIFIER, TOK_PRIM_IDENTIFIER_SUB, tp->Current_lexeme);
  EXPECT_EQ(t->Tok_category, TOK_PRIMARY);
  EXPECT_EQ(t->Tok_batch_line, (lex::Coord_t{1, 3}));
  EXPECT_EQ(t->Prim_name, "x");
  // 255 stands for "not set yet" in precedence, associativity and cardinality. Operators get real
  // values later, as the comparison factory below does with precedence 3.
  EXPECT_EQ(t->prim_precedence, 255);
  EXPECT_EQ(t->prim_associativity, 255);
  EXPECT_EQ(t->Prim_cardinality, 255);
  EXPECT_EQ(t->Prim_status, STATUS_UNCOMPLETE);
  EXPECT_EQ(t->Prim_left, nullptr);
  EXPECT_TRUE(t->Prim_listexpr.empty());
}

TEST(ParserBase, ChainAndUnchain) {
  // The nodes live on the stack: chaining only sets the neighbour pointers and takes no ownership.
  Token a, b, c;
  token_chain(&a, &b);
  token_chain(&b, &c);
  EXPECT_EQ(a.Next(), &b);
  EXPECT_EQ(c.Prev(), &b);
  // Unchaining clears the links of the removed node as well as those of its neighbours. That
  // matters because chaining refuses a node whose link is still in use.
  token_unchain(&a);  // the first: b becomes the first
  EXPECT_EQ(b.Prev(), nullptr);
  EXPECT_EQ(a.Next(), nullptr);
  token_unchain(&c);  // the last: b is alone
  EXPECT_EQ(b.Next(), nullptr);
  EXPECT_EQ(c.Prev(), nullptr);
  // The chain a, b, c can be built again only because the two removals above left all three nodes
  // free.
  token_chain(&a, &b);
  token_chain(&b, &c);
  // Removing the middle node joins its neighbours directly, so the chain becomes a, c.
  token_unchain(&b);  // the middle
  EXPECT_EQ(a.Next(), &c);
  EXPECT_EQ(c.Prev(), &a);
}

TEST(ParserBaseDeathTest, ChainingALinkedNodeIsFatal) {
  Token a, b, c;
  token_chain(&a, &b);
  // b already has a before it, and in the next line a already has b after it, so both ends of a
  // new link are checked. EXPECT_DEATH runs the call in a child process, which leaves this chain
  // as it was.
  EXPECT_DEATH(token_chain(&c, &b), "assertion failed");
  EXPECT_DEATH(token_chain(&a, &c), "assertion failed");
}

TEST(ParserBase, Labels) {
  Dictionary_LABEL d;
  d.Initialize();
  Token_stmt_LABEL l1, l2;
  EXPECT_EQ(d.Put("l1", &l1), nullptr);
  // A second label of the same name is refused and the first stays: the count remains 1, and Get
  // below still returns l1.
  quarn::Err err = d.Put("l1", &l2);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, 1215u);
  EXPECT_EQ(err->Error_short(), "Syntax error. Label \"l1\" already exists.");
  EXPECT_EQ(d.Count(), 1u);
  // Returns an error rather than a truth value: null means that the label exists.
  EXPECT_EQ(d.Check_exists("l1"), nullptr);
  auto [l, e] = d.Get("l1");
  EXPECT_EQ(l, &l1);
  EXPECT_EQ(e, nullptr);
  auto [none, e2] = d.Get("l2");
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(e2->Error_short(), "Syntax error. Label \"l2\" not found.");
  EXPECT_NE(d.Check_exists("L1"), nullptr);  // names are entered lower case by the parser
}

TEST(ParserBase, WhileStackHoldsTenLoops) {
  while_stack_t s;
  // A made-up non-null pointer is enough, as the test only pushes it and never reads through it.
  auto* w = reinterpret_cast<Token_stmt_WHILE*>(uintptr_t{8});
  for (int i = 0; i < 10; i++) EXPECT_EQ(s.push(w), nullptr) << i;
  // The eleventh push is refused and changes nothing: the count is still ten, and a single unpush
  // makes room for one more loop.
  quarn::Err err = s.push(w);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, 1188u);
  EXPECT_EQ(err->Error_short(), "Syntax error. Too many nested loops.");
  EXPECT_EQ(s.count(), 10u);
  s.unpush();
  EXPECT_EQ(s.count(), 9u);
  EXPECT_EQ(s.push(w), nullptr);
}

TEST(ParserBaseDeathTest, UnpushingAnEmptyStackIsFatal) {
  while_stack_t s;
  // Removing from an empty stack ends the process, so a parser must pair each unpush with an
  // earlier push that succeeded.
  EXPECT_DEATH(s.unpush(), "assertion failed");
}

TEST(ParserBase, BatchesAndOptions) {
  {
    // A batch of comments and blanks is valid: no error, and a null anchor instead of a first
    // statement.
    Text_parser tp("  -- nothing\n /* at all */ ");
    EXPECT_EQ(tp->Parse_all_AST(), nullptr);
    EXPECT_EQ(tp->Batch_ast_anchor, nullptr);
  }
  {
    // Without quoted identifiers a text in double quotes is a string; SET
    // switches it for what follows.
    Text_parser tp("PRINT \"a\"; SET QUOTED_IDENTIFIER ON PRINT \"a\", 1; SET noexec on");
    ASSERT_EQ(tp->Parse_all_AST(), nullptr);
    auto* p1 = static_cast<Token_stmt_PRINT*>(tp->Batch_ast_anchor);
    ASSERT_EQ(p1->Category(), TOK_STMT_PRINT);
    EXPECT_EQ(p1->Prev(), nullptr);
    EXPECT_EQ(Print(p1->Pr_listexpr[0]), "'a'");
    Token* set = p1->Next();
    EXPECT_EQ(set->Category(), TOK_STMT_SET_LEXER_OR_PARSER_OPTION);
    auto* p2 = static_cast<Token_stmt_PRINT*>(set->Next());
    ASSERT_EQ(p2->Pr_listexpr.size(), 2u);
    EXPECT_EQ(Print(p2->Pr_listexpr[0]), "a");
    // The options end up as the constructor's default plus the two switched on in the text; the
    // lower-case noexec counts as well.
    EXPECT_EQ(tp->Options, OPTION_ANSI_NULL_DFLT_ON | OPTION_QUOTED_IDENTIFIER | OPTION_NOEXEC);
  }
  {
    Text_parser tp("PRINT 1\nPRINT (2");
    quarn::Err err = tp->Parse_all_AST();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, 1148u);
    EXPECT_EQ(err->Batch_line_no, 2u);
    EXPECT_EQ(err->Batch_line_pos, 9u);
  }
  {
    Text_parser tp("SET ansi_null_dflt_on maybe");
    quarn::Err err = tp->Parse_all_AST();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, 1261u);
  }
}

TEST(Factories, NodesTheParserDidNotRead) {
  Text_parser tp("x");
  // The factory puts the sign into the literal itself: one integral node with the text -1, with no
  // operator node above it.
  EXPECT_EQ(Print(tp->Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(-1)), "-1");
  EXPECT_EQ(tp->Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(-1)->Prim_subtype, TOK_PRIM_LITERAL_NUMBER_INTEGRAL);
  EXPECT_EQ(Print(tp->Create_TOK_PRIM_LITERAL_BOOLEAN(false)), "false");
  // Collation names are folded to lower case, while the string literal in the next line keeps its
  // case.
  EXPECT_EQ(tp->Create_TOK_PRIM_LITERAL_SYSCOLLATOR("EN_CI_AI")->Prim_name, "en_ci_ai");
  EXPECT_EQ(tp->Create_TOK_PRIM_LITERAL_STRING("AbC")->Prim_name, "AbC");
  Token_primary* g = tp->Create_TOK_PRIM_SYSFUNC_GETUTCDATE();
  EXPECT_EQ(g->Prim_sysfunc_descr, SYSFUNC_DESCR_GETUTCDATE);
  EXPECT_EQ(g->Prim_status, STATUS_COMPLETE);
  Token_primary* a = tp->Create_TOK_PRIM_LITERAL_NULL();
  Token_primary* b = tp->Create_TOK_PRIM_LITERAL_NULL();
  // Gives the left operand a position of its own, so that the check below can tell that the
  // comparison takes its position from the left side and not from b.
  a->Tok_batch_line = {3, 4};
  Token_primary* c = tp->Create_TOK_PRIM_OPERATOR_COMP(TOK_PRIM_OPERATOR_COMP_NOT_EQUAL, a, b);
  EXPECT_EQ(c->Prim_name, "<>");
  EXPECT_EQ(c->Tok_batch_line, (lex::Coord_t{3, 4}));
  EXPECT_EQ(c->prim_precedence, 3);
  EXPECT_EQ(c->Prim_cardinality, CARD_BINARY);
  Token_primary* d = tp->Create_TOK_PRIM_SYSFUNC_DMY_SYSLANGUAGE(a, b);
  EXPECT_EQ(Print(d), "dmy(null, null)");
  EXPECT_EQ(Print(tp->Create_TOK_PRIM_SYSFUNC_FIRSTDAYOFWEEK_SYSLANGUAGE(a, b)), "firstdayofweek(null, null)");
}

TEST(FactoriesDeathTest, ComparisonOfAnotherSubtypeIsFatal) {
  Text_parser tp("x");
  Token_primary* a = tp->Create_TOK_PRIM_LITERAL_NULL();
  // The factory accepts comparison subtypes only; a logical AND stops the process. The next line
  // does the same with a keyword lexeme where a variable is required.
  EXPECT_DEATH(tp->Create_TOK_PRIM_OPERATOR_COMP(TOK_PRIM_OPERATOR_LOGICAL_AND, a, a), "impossible");
  EXPECT_DEATH(tp->Create_TOK_PRIM_VARIABLE(lex::LEXEME_KEYWORD_NULL), "assertion failed");
}

TEST(Factories, CloneIsDeepAndRefusesSubqueries) {
  // The text is chosen to reach the different links of a node: list operands from CASE, IN and the
  // function call, left operands, qualified names and a collate clause.
  Text_parser tp("case when a.b in (1, f.g) then left(x, 2) end collate en_ci_ai");
  auto [t, err] = tp->Eat_expression();
  ASSERT_EQ(err, nullptr);
  auto [c, err2] = tp->Clone(t);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(Print(c), Print(t));
  // No node is shared.
  std::vector<const Token_primary*> a{t}, b{c};
  // Walks both trees in step with two stacks, so x and y are always the nodes at the same place.
  // It relies on equal shape, which the comparison of the printed forms has just checked.
  while (!a.empty()) {
    const Token_primary* x = a.back();
    const Token_primary* y = b.back();
    a.pop_back();
    b.pop_back();
    EXPECT_NE(x, y);
    // Must stop the test on a mismatch, because the loop below indexes the list of y by the length
    // of x's.
    ASSERT_EQ(x->Prim_listexpr.size(), y->Prim_listexpr.size());
    // The comma operator keeps the two pushes in one statement, so both stacks grow together.
    for (size_t i = 0; i < x->Prim_listexpr.size(); i++) a.push_back(x->Prim_listexpr[i]), b.push_back(y->Prim_listexpr[i]);
    if (x->Prim_left) a.push_back(x->Prim_left), b.push_back(y->Prim_left);
    if (x->Prim_right) a.push_back(x->Prim_right), b.push_back(y->Prim_right);
  }
  struct Any_subquery : Xtable {
    std::tuple<std::vector<Column*>, bool, quarn::Err> Append_star_columns(std::vector<Column*> c, std::string_view,
                                                                           std::string_view, std::string_view) override {
      return {std::move(c), false, nullptr};
    }
    int Col_count() const override { return 0; }
    csr::Cursor* Cursor() override { return nullptr; }
    std::pair<Lookup_name_result, quarn::Err> Lookup_name(std::string_view, std::string_view, std::string_view,
                                                          std::string_view) override {
      return {};
    }
    std::pair<Xtable_table*, quarn::Err> Lookup_table(Lookup_table_mode_t, std::string_view, std::string_view,
                                                      std::string_view) override {
      return {};
    }
    quarn::Err Put_in_map(Tbl_map&) override { return nullptr; }
    Xt_type_t Type() const override { return XT_SELECT; }
  } sub;
  // Hangs the subquery below the root, on the left operand of the first list entry. Clone must
  // find it on its way down and then give no tree at all rather than a partial copy.
  t->Prim_listexpr[0]->Prim_left->Prim_xtable_subquery = &sub;
  auto [none, err3] = tp->Clone(t);
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(err3, nullptr);
  EXPECT_EQ(err3->Message_id, 1224u);
  EXPECT_EQ(err3->Error_short(), "Syntax error. Subquery is not allowed here.");
}

TEST(Factories, LikePrefixes) {
  // A pattern is a plain range when it is a non-empty run of fixed characters followed by one % at
  // the very end. A % or _ alone in brackets counts as a fixed character, so a[%]b% gives the
  // prefix a%b; [x], [__], an unclosed bracket or a second % rule the range out.
  const struct {
    const char* pattern;
    bool yes;
    const char* prefix;
  } cases[] = {
      {"abc%", true, "abc"},  {"%", false, ""},     {"", false, ""},        {"abc", false, ""},
      {"a_c%", false, ""},    {"a%c%", false, ""},  {"a[%]b%", true, "a%b"}, {"a[_]%", true, "a_"},
      {"[%]%", true, "%"},    {"a[x]%", false, ""}, {"a]%", false, ""},     {"a[%", false, ""},
      {"a[%]%%", false, ""},  {"\xC3\xA9%", true, "\xC3\xA9"}, {"a[_]b[%]c%", true, "a_b%c"},
      {"a[__]%", false, ""},
  };
  for (const auto& c : cases) {
    auto [prefix, yes] = LIKE_is_range(c.pattern);
    EXPECT_EQ(yes, c.yes) << c.pattern;
    // The prefix is compared only for a yes; after a no the test leaves open what it holds.
    if (c.yes) { EXPECT_EQ(prefix, c.prefix) << c.pattern; }
  }
}

}  // namespace
}  // namespace ast_test

// The cast table, cast analysis, the cast builders, CONVERT rewrites and
// the simplification of cast chains (the unsound collapses stay chains).
#include "deco/walk_cast.h"
#include "deco_test_util.h"

namespace {

using namespace deco_test;
using deco::cast_analysis;
using deco::G_SQL_DATATYPE_CAST_INSTRUCTION_CODE;

// Walks the whole matrix, indexed as [source][target], where 0 marks a pair with no cast. BOOLEAN
// may have no entry in either direction, while SYSCOLLATOR and REGEXPLIKE are barred only as
// targets.
TEST(CastTable, ShapeOfTheTable) {
  int nonzero = 0;
  for (int a = 0; a < deco::CAST_TABLE_SIZE; a++) {
    for (int b = 0; b < deco::CAST_TABLE_SIZE; b++) {
      quarn::Instrcode_t code = G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[a][b];
      if (code == 0) continue;
      nonzero++;
      EXPECT_NE(a, quarn::BOOLEAN);
      EXPECT_NE(b, quarn::BOOLEAN);
      EXPECT_NE(b, quarn::SYSCOLLATOR);
      EXPECT_NE(b, quarn::REGEXPLIKE);
      // A diagonal entry counts as a same-type code except for VARBINARY, VARCHAR and NUMERIC.
      // Those three carry a length, precision or scale, so a cast to the same datatype can still
      // have work to do: code 90 is a COPY from VARCHAR(10) to VARCHAR(10) but an ADJUST from
      // VARCHAR(10) to VARCHAR(20).
      EXPECT_EQ(deco::Is_same_type_cast_code(code), a == b && a != quarn::VARBINARY && a != quarn::VARCHAR &&
                                                        a != quarn::NUMERIC)
          << a << " " << b;
    }
  }
  // The exact total catches an entry that appears or vanishes without breaking the rules above, so
  // a change that adds or removes a cast has to change this number too.
  EXPECT_EQ(nonzero, 121);
  // A NULL converts to every run-time datatype but BOOLEAN, SYSCOLLATOR and
  // REGEXPLIKE, codes 18 to 32 in target order.
  const quarn::Datatype_t targets[] = {quarn::VOID,   quarn::SYSLANGUAGE, quarn::VARBINARY, quarn::VARCHAR,
                                       quarn::BIT,    quarn::TINYINT,     quarn::SMALLINT,  quarn::INT,
                                       quarn::BIGINT, quarn::MONEY,       quarn::NUMERIC,   quarn::FLOAT,
                                       quarn::DATE,   quarn::TIME,        quarn::DATETIME};
  // The position in targets supplies the code, so the list must stay in code order: VARBINARY at
  // index 2 gives 18 + 2 = 20, the code the Analysis test also expects for a NULL cast to
  // VARBINARY.
  for (int i = 0; i < 15; i++) EXPECT_EQ(G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[quarn::VOID][targets[i]], 18 + i);
  EXPECT_EQ(G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[quarn::BIGINT][quarn::DATETIME], 313);
  EXPECT_EQ(G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[quarn::FLOAT][quarn::NUMERIC], 426);
  EXPECT_EQ(G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[quarn::DATETIME][quarn::TIME], 572);
  // Zero means that no cast exists for the pair, which cast_analysis reports as
  // TOK_PRIM_CAST_ILLEGAL.
  EXPECT_EQ(G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[quarn::VARBINARY][quarn::VARCHAR], 0);
  EXPECT_EQ(G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[quarn::MONEY][quarn::DATETIME], 0);
}

// Every cast of the table that a batch can write, run by the machine on a
// NULL of the source type: the code's operands are the ones it expects.
TEST(CastTable, EveryWritableCastRuns) {
  using namespace quarn;
  // Each operand must have the datatype it is paired with. The variables come from Deco_fixture,
  // which declares them as NULL slots; VOID has no variable and is written as the NULL literal.
  const std::pair<Datatype_t, const char*> sources[] = {
      {VOID, "NULL"}, {VARBINARY, "@vb"}, {VARCHAR, "@v"},  {BIT, "@b"},   {TINYINT, "@t"},
      {SMALLINT, "@s"}, {INT, "@i"},    {BIGINT, "@bi"},    {MONEY, "@m"}, {NUMERIC, "@n"},
      {FLOAT, "@f"},   {DATE, "@d"},    {TIME, "@tm"},      {DATETIME, "@dt"},
  };
  // VOID and SYSLANGUAGE are table targets as well, but are left out here, so this test covers 14
  // sources by 13 targets and not every nonzero entry.
  const std::pair<Datatype_t, const char*> targets[] = {
      {VARBINARY, "VARBINARY(5)"}, {VARCHAR, "VARCHAR(12)"}, {BIT, "BIT"},     {TINYINT, "TINYINT"},
      {SMALLINT, "SMALLINT"},      {INT, "INT"},             {BIGINT, "BIGINT"}, {MONEY, "MONEY"},
      {NUMERIC, "NUMERIC(12,3)"},  {FLOAT, "FLOAT"},         {DATE, "DATE"},     {TIME, "TIME"},
      {DATETIME, "DATETIME"},
  };
  int ran = 0;
  for (auto [from, operand] : sources) {
    for (auto [to, type] : targets) {
      // The table itself is the oracle: decoration must fail exactly where the entry is 0, so the
      // test needs no second list of legal pairs.
      const bool allowed = G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[from][to] != 0;
      std::string text = std::string("CAST(") + operand + " AS " + type + ")";
      Deco_fixture f;
      // Folding is off so that a cast of the NULL literal is left for the machine to run instead
      // of being computed during decoration.
      auto [t, err] = f.decorate(text, false);
      ASSERT_EQ(err == nullptr, allowed) << text << ": " << Text(err);
      if (!allowed) continue;
      EXPECT_EQ(t->Prim_dataslot->Datatype(), to) << text;
      // The ASSERT inside run leaves only that helper, so after a failed cast the loop goes on and
      // ran still counts it.
      f.run(t);
      ran++;
    }
  }
  // Guards against a pass in which nearly every pair was skipped as not allowed.
  EXPECT_GT(ran, 90);
}

// One row is a source shape (fp, fs, ff: precision, scale, fixed-length flag), a target shape (tp,
// ts, tf) and the expected analysis: kind, code and the resulting precision, scale and flag.
struct Analysis_case {
  quarn::Datatype_t from;
  uint16_t fp, fs;
  bool ff;
  quarn::Datatype_t to;
  uint16_t tp, ts;
  bool tf;
  ast::Prim_subtype_t kind;
  int code;
  uint16_t p, s;
  bool f;
};

// COPY needs equal shapes; the same datatype with another length, scale or fixed-length flag is an
// ADJUST. Between different datatypes, ENLARGE and RESTRICT follow the order of the datatypes and
// not the room for the value: INT to VARCHAR(11) is a RESTRICT although every INT fits, and
// VARCHAR(20) to INT is an ENLARGE although most texts are no number.
TEST(CastTable, Analysis) {
  using namespace quarn;
  const Analysis_case cases[] = {
      {INT, 0, 0, false, INT, 0, 0, false, ast::TOK_PRIM_CAST_COPY, 264, 0, 0, false},
      {VARCHAR, 10, 0, false, VARCHAR, 10, 0, false, ast::TOK_PRIM_CAST_COPY, 90, 10, 0, false},
      {VARCHAR, 10, 0, false, VARCHAR, 10, 0, true, ast::TOK_PRIM_CAST_ADJUST, 90, 10, 0, true},
      {VARCHAR, 10, 0, false, VARCHAR, 20, 0, false, ast::TOK_PRIM_CAST_ADJUST, 90, 20, 0, false},
      {NUMERIC, 10, 2, false, NUMERIC, 10, 3, false, ast::TOK_PRIM_CAST_ADJUST, 388, 10, 3, false},
      {NUMERIC, 10, 2, false, NUMERIC, 10, 2, false, ast::TOK_PRIM_CAST_COPY, 388, 10, 2, false},
      {INT, 0, 0, false, VARCHAR, 11, 0, false, ast::TOK_PRIM_CAST_RESTRICT, 260, 11, 0, false},
      {VARCHAR, 20, 0, false, INT, 0, 0, false, ast::TOK_PRIM_CAST_ENLARGE, 94, 0, 0, false},
      {INT, 0, 0, false, BIGINT, 0, 0, false, ast::TOK_PRIM_CAST_ENLARGE, 265, 0, 0, false},
      {DATETIME, 0, 0, false, DATE, 0, 0, false, ast::TOK_PRIM_CAST_RESTRICT, 571, 0, 0, false},
      {INT, 0, 0, false, DATETIME, 0, 0, false, ast::TOK_PRIM_CAST_ENLARGE, 269, 0, 0, false},
      {MONEY, 0, 0, false, DATETIME, 0, 0, false, ast::TOK_PRIM_CAST_ILLEGAL, 0, 0, 0, false},
      {FLOAT, 0, 0, false, DATETIME, 0, 0, false, ast::TOK_PRIM_CAST_ILLEGAL, 0, 0, 0, false},
      {BIT, 0, 0, false, DATETIME, 0, 0, false, ast::TOK_PRIM_CAST_ILLEGAL, 0, 0, 0, false},
      {VARBINARY, 5, 0, false, VARCHAR, 5, 0, false, ast::TOK_PRIM_CAST_ILLEGAL, 0, 0, 0, false},
      {DATE, 0, 0, false, TIME, 0, 0, false, ast::TOK_PRIM_CAST_ILLEGAL, 0, 0, 0, false},
      {TIME, 0, 0, false, DATE, 0, 0, false, ast::TOK_PRIM_CAST_ILLEGAL, 0, 0, 0, false},
      {BOOLEAN, 0, 0, false, INT, 0, 0, false, ast::TOK_PRIM_CAST_ILLEGAL, 0, 0, 0, false},
      {VOID, 0, 0, false, VARBINARY, 7, 0, false, ast::TOK_PRIM_CAST_ENLARGE, 20, 7, 0, false},
  };
  for (const Analysis_case& c : cases) {
    // Both slots are NULL temporaries, so the outcome can depend only on datatype and shape, not
    // on a value.
    auto a = data::Dataslot_XXX_NULL_new(KIND_TMP, c.from, c.fp, c.fs, c.ff);
    auto b = data::Dataslot_XXX_NULL_new(KIND_TMP, c.to, c.tp, c.ts, c.tf);
    deco::Cast_analysis r = cast_analysis(*a, *b);
    std::string what = String(c.from) + " -> " + String(c.to);
    EXPECT_EQ(r.Kind, c.kind) << what;
    EXPECT_EQ(r.Code, c.code) << what;
    // For an illegal cast only the kind and the zero code are fixed; the remaining fields are not
    // checked.
    if (r.Kind == ast::TOK_PRIM_CAST_ILLEGAL) continue;
    EXPECT_EQ(r.Datatype, c.to) << what;
    EXPECT_EQ(r.Precision, c.p) << what;
    EXPECT_EQ(r.Scale, c.s) << what;
    EXPECT_EQ(r.Fixlen_flag, c.f) << what;
  }
}

// The mode belongs to the pair, not to one side. MONEY gives 1 towards NUMERIC and INT but 0
// towards FLOAT; NUMERIC and FLOAT give 2 towards the integer types tested but 1 towards MONEY and
// NUMERIC; the integer sources tested give 0.
TEST(CastTable, RoundingModes) {
  using namespace quarn;
  EXPECT_EQ(deco::get_cast_rounding_mode(MONEY, NUMERIC), 1);
  EXPECT_EQ(deco::get_cast_rounding_mode(MONEY, INT), 1);
  EXPECT_EQ(deco::get_cast_rounding_mode(MONEY, FLOAT), 0);
  EXPECT_EQ(deco::get_cast_rounding_mode(NUMERIC, MONEY), 1);
  EXPECT_EQ(deco::get_cast_rounding_mode(NUMERIC, BIGINT), 2);
  EXPECT_EQ(deco::get_cast_rounding_mode(FLOAT, TINYINT), 2);
  EXPECT_EQ(deco::get_cast_rounding_mode(FLOAT, NUMERIC), 1);
  EXPECT_EQ(deco::get_cast_rounding_mode(INT, MONEY), 0);
  EXPECT_EQ(deco::get_cast_rounding_mode(SMALLINT, FLOAT), 0);
}

// Every implicit equalizing conversion: which source types each target
// accepts, and the shape the conversion gives.
TEST(CastBuilders, ImplicitEqualizingConversions) {
  using namespace quarn;
  // The resulting shapes have room for the widest value of the source: INT becomes VARCHAR(11)
  // because -2147483648 has 11 characters, and NUMERIC(10, 0) because it has 10 digits. BIGINT
  // needs 20 characters and 19 digits in the same way, and MONEY keeps its four decimals as
  // NUMERIC(19, 4).
  struct {
    const char* var;
    Datatype_t to;
    const char* result;  // "" for 1206
  } cases[] = {
      {"@b", VARCHAR, "VARCHAR(1)"},   {"@t", VARCHAR, "VARCHAR(4)"},     {"@s", VARCHAR, "VARCHAR(6)"},
      {"@i", VARCHAR, "VARCHAR(11)"},  {"@bi", VARCHAR, "VARCHAR(20)"},   {"@f", VARCHAR, ""},
      {"@m", VARCHAR, ""},             {"@n", VARCHAR, ""},               {"@d", VARCHAR, ""},
      {"@b", NUMERIC, "NUMERIC(1, 0)"}, {"@t", NUMERIC, "NUMERIC(3, 0)"}, {"@s", NUMERIC, "NUMERIC(5, 0)"},
      {"@i", NUMERIC, "NUMERIC(10, 0)"}, {"@bi", NUMERIC, "NUMERIC(19, 0)"}, {"@m", NUMERIC, "NUMERIC(19, 4)"},
      {"@f", NUMERIC, ""},             {"@v", NUMERIC, ""},               {"@v", VARBINARY, ""},
      {"@i", VARBINARY, ""},           {"@v", INT, "INT"},                {"@vb", BIGINT, "BIGINT"},
      {"@f", BIT, "BIT"},              {"@n", MONEY, "MONEY"},            {"@v", FLOAT, "FLOAT"},
      {"@dt", DATE, "DATE"},           {"@dt", TIME, "TIME"},             {"@t", DATETIME, "DATETIME"},
      {"@d", DATETIME, "DATETIME"},    {"@m", DATETIME, ""},              {"@vb", VARCHAR, ""},
      {"@i", BOOLEAN, ""},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    Token_primary* t = f.parse(c.var);
    // Parsing alone does not type the tree. The operand is walked first because the builder and
    // the checks below work from its dataslot.
    ASSERT_EQ(f.d->walk_Token_primary_and_simplify(t), nullptr);
    auto [cast, err] = f.d->Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(t, c.to);
    std::string what = std::string(c.var) + " -> " + String(c.to);
    // Tests for the empty string, the mark of a refused conversion. The expected message names the
    // operand's own datatype, then the target.
    if (*c.result == 0) {
      ASSERT_NE(err, nullptr) << what;
      EXPECT_EQ(err->Error_short(), "Syntax error. Illegal CAST from " + String(t->Prim_dataslot->Datatype()) +
                                        " to " + String(c.to) + ".")
          << what;
      continue;
    }
    ASSERT_EQ(err, nullptr) << what << ": " << Text(err);
    EXPECT_EQ(Type_text(cast->Prim_dataslot), c.result) << what;
    // The builder wraps the operand node itself, so the caller's tree stays reachable below the
    // new cast.
    EXPECT_EQ(cast->Prim_left, t) << what;
    // Compares the enumerators, so the expectation rests on the order of Datatype_t: DATETIME to
    // DATE goes down and is a RESTRICT, DATE to DATETIME goes up and is an ENLARGE. No row has
    // equal datatypes, a case this expression does not cover.
    EXPECT_EQ(cast->Prim_subtype, t->Prim_dataslot->Datatype() > c.to ? ast::TOK_PRIM_CAST_RESTRICT
                                                                       : ast::TOK_PRIM_CAST_ENLARGE)
        << what;
    // A cast to text takes the server collation, the one Deco_fixture hands to Initialize; any
    // other target must leave the collation empty.
    if (c.to == VARCHAR) {
      EXPECT_EQ(cast->Prim_collation, "en_cs_as");
    } else {
      EXPECT_EQ(cast->Prim_collation, "");
    }
  }
  // An explicit CAST of a FLOAT to text is allowed all the same.
  Deco_fixture f;
  // The table holds a code for FLOAT to VARCHAR, so the refusal of @f above comes from the
  // implicit builder and not from the table.
  auto [t, err] = f.decorate("CAST(@f AS VARCHAR(30))", false);
  ASSERT_EQ(err, nullptr) << Text(err);
  EXPECT_EQ(t->Prim_instruction_code, 419);
}

// Which cast chains collapse: the node left at the root and its code.
TEST(CastSimplification, Chains) {
  // An inner cast may go only if it keeps every value of its operand. VARCHAR(10) through
  // VARCHAR(30) loses nothing, while through VARCHAR(5) it is cut. INT passes through FLOAT
  // exactly, BIGINT may not. NUMERIC(10,2) fits whole in NUMERIC(12,3), but NUMERIC(10,1) rounds
  // it. Through MONEY to INT, only the column of scale 0 collapses, as it has no fraction left to
  // round. DATETIME through DATE loses the time of day.
  struct {
    const char* text;
    const char* root;  // "column", "cast", "chain" (two casts stay)
    int code;          // the root's code (0 when a column)
  } cases[] = {
      {"CAST(c_int AS INT)", "column", 0},
      {"CAST(CAST(c_int AS BIGINT) AS INT)", "column", 0},
      {"CAST(CAST(c_n2 AS MONEY) AS INT)", "chain", 347},
      {"CAST(CAST(c_n0 AS MONEY) AS INT)", "cast", 385},
      {"CAST(CAST(c_vc10 AS VARCHAR(5)) AS VARCHAR(20))", "chain", 90},
      {"CAST(CAST(c_vc10 AS VARCHAR(30)) AS VARCHAR(20))", "cast", 90},
      {"CAST(CAST(c_vc10 AS VARCHAR(20)) AS INT)", "cast", 94},
      {"CAST(CAST(c_vc10 AS VARCHAR(5)) AS INT)", "chain", 94},
      {"CAST(CAST(c_int AS FLOAT) AS BIGINT)", "cast", 265},
      {"CAST(CAST(@bi AS FLOAT) AS BIGINT)", "chain", 424},
      {"CAST(CAST(c_n2 AS FLOAT) AS NUMERIC(10,2))", "chain", 426},
      {"CAST(CAST(c_n2 AS NUMERIC(10,1)) AS NUMERIC(10,0))", "chain", 388},
      {"CAST(CAST(c_n2 AS NUMERIC(10,1)) AS NUMERIC(10,3))", "chain", 388},
      {"CAST(CAST(c_n2 AS NUMERIC(12,3)) AS NUMERIC(10,1))", "cast", 388},
      {"CAST(CAST(c_dt AS DATE) AS DATETIME)", "chain", 472},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    // Without folding, the tree shows the work of the simplification alone.
    auto [t, err] = f.decorate(c.text, false);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    // Classifies the root by the node directly below it: a cast over a cast is a chain, a cast
    // over a name is a single cast. Any other shape gives "?", which matches no row and so fails.
    std::string root = t->Is(ast::TOK_PRIM_IDENTIFIER) ? "column"
                       : t->Is(ast::TOK_PRIM_CAST) && t->Prim_left->Is(ast::TOK_PRIM_CAST) ? "chain"
                       : t->Is(ast::TOK_PRIM_CAST) && t->Prim_left->Is(ast::TOK_PRIM_IDENTIFIER) ? "cast"
                                                                                                  : "?";
    EXPECT_EQ(root, c.root) << c.text;
    // A collapsed chain must get the code of the direct cast, not keep that of the outer one: INT
    // through FLOAT to BIGINT ends with 265, INT to BIGINT, whereas the chain kept for @bi has
    // 424, FLOAT to BIGINT.
    EXPECT_EQ(t->Prim_instruction_code, c.code) << c.text;
  }
}

// The two chains that would change a value if collapsed.
TEST(CastSimplification, UnsoundCollapsesStayChains) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes back as ...992. 1.245
  // rounds to 1.25 and then to 1.3, where one step to a single decimal would give 1.2. 1.99
  // becomes 2.0 before it reaches INT. 123456789012345 is below 2^53 and survives, showing that
  // the trip through FLOAT changes only values it cannot represent.
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"CAST(CAST(9007199254740993 AS FLOAT) AS BIGINT)", "9007199254740992"},
      {"CAST(CAST(1.245 AS NUMERIC(10,2)) AS NUMERIC(10,1))", "1.3"},
      {"CAST(CAST(1.99 AS NUMERIC(10,1)) AS INT)", "2"},
      {"CAST(CAST(123456789012345 AS FLOAT) AS BIGINT)", "123456789012345"},
  };
  for (auto& c : cases) {
    // Folding and the machine must agree on the value: with fold the result is there after
    // decoration, without it the tree has to be run first.
    for (bool fold : {true, false}) {
      Deco_fixture f;
      // The outer cast to text lets values of several datatypes be compared in one printed form.
      auto [t, err] = f.decorate(std::string("CAST(") + c.text + " AS VARCHAR(40))", fold);
      ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
      if (!fold) f.run(t);
      // The quotes on both sides make the match exact, so an expected 2 does not accept 2.0 or 25.
      EXPECT_NE(t->Prim_dataslot->String().find(std::string(": '") + c.value + "'"), std::string::npos)
          << c.text << " fold=" << fold << ": " << t->Prim_dataslot->String();
    }
  }
}

// Between text and dates, CONVERT becomes a system function whose list holds the source and the
// style, because the result depends on the style; other conversions turn into plain casts.
TEST(CastBuilders, ConvertOfDatesAndText) {
  Deco_fixture f;
  auto [a, e1] = f.decorate("CONVERT(DATETIME, @v)", false);
  ASSERT_EQ(e1, nullptr) << Text(e1);
  EXPECT_TRUE(a->Is(ast::TOK_PRIM_SYSFUNC));
  EXPECT_EQ(a->Prim_instruction_code, 126);
  ASSERT_EQ(a->Prim_listexpr.size(), 2u);
  // No style was written, so 0 is supplied as a second argument.
  EXPECT_EQ(a->Prim_listexpr[1]->Prim_dataslot->String(), "INT: 0");
  ASSERT_NE(a->Prim_syslanguage, nullptr);
  // The node refers to the variable's own slot and not to a copy, so the language is the one the
  // variable holds when the code runs.
  EXPECT_EQ(a->Prim_syslanguage->Prim_dataslot, f.var_slot("_@current_language"));
  EXPECT_EQ(a->Prim_left, nullptr);

  auto [b, e2] = f.decorate("CONVERT(VARCHAR(30), @d)", false);
  ASSERT_EQ(e2, nullptr) << Text(e2);
  EXPECT_EQ(b->Prim_instruction_code, 503);
  // The default style depends on the direction: 121 for this date to text, 0 for the text to
  // DATETIME above.
  EXPECT_EQ(b->Prim_listexpr[1]->Prim_dataslot->String(), "INT: 121");
  EXPECT_EQ(b->Prim_collation, "en_cs_as");
  EXPECT_EQ(b->Prim_collation_strength, quarn::COLLSTRENGTH_DEFAULT);

  auto [c, e3] = f.decorate("CONVERT(INT, 12, 5)", false);
  ASSERT_EQ(e3, nullptr) << Text(e3);
  EXPECT_TRUE(c->Is(ast::TOK_PRIM_LITERAL_NUMBER));  // a COPY: the cast took over the literal

  auto [d, e4] = f.decorate("CONVERT(DATE, @v, '103')", false);
  ASSERT_EQ(e4, nullptr) << Text(e4);
  EXPECT_EQ(d->Prim_instruction_code, 124);
  // A style written as text is converted to INT, as the function takes it in that type.
  EXPECT_EQ(d->Prim_listexpr[1]->Prim_dataslot->Datatype(), quarn::INT);

  auto [x, e5] = f.decorate("CONVERT(DATE, @v, @d)", false);
  // The source is fine here; it is the style argument, a DATE, that cannot become an INT.
  ASSERT_NE(e5, nullptr);
  EXPECT_EQ(e5->Error_short(), "Syntax error. Illegal CAST from DATE to INT.");

  // Depending on the session language, a CONVERT is never folded.
  auto [y, e6] = f.decorate("CONVERT(DATETIME, '2020-01-02')", true);
  ASSERT_EQ(e6, nullptr);
  // A temporary slot shows that the value is left to run time, although the argument is a literal
  // and folding is on.
  EXPECT_EQ(y->Prim_dataslot->Kind(), quarn::KIND_TMP);
}

// The parts share one fixture, so the folding switch matters: it is on by default for the
// promotions and off from the assignment checks onward.
TEST(CastBuilders, EntryPoints) {
  Deco_fixture f;
  // Promotion: RETURN of a text gets a cast to INT whatever the text is.
  Token_primary* r = f.parse("'abc'");
  auto [root, err] = f.d->Wacf_expression_with_promotion(r, quarn::INT);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(root->Prim_dataslot->Datatype(), quarn::INT);
  EXPECT_NE(root->Prim_dataslot->Error(), nullptr);  // folded: the conversion error waits in the constant
  // A number promoted to VARCHAR (a THROW message).
  auto [m, err2] = f.d->Wacf_expression_with_promotion(f.parse("50001"), quarn::VARCHAR);
  ASSERT_EQ(err2, nullptr);
  // The literal is an INT, so the length is that of the widest INT and not the five characters of
  // 50001.
  EXPECT_EQ(Type_text(m->Prim_dataslot), "VARCHAR(11)");

  // Variable assignment: an equal shape adds nothing; another shape adds a
  // cast whose text has strength 0 and the server collation.
  f.d->Debug_disable_constant_folding_flag = true;
  Token_primary* v10 = f.parse("c_vc10");
  auto [same, e3] = f.d->Wacf_expression_with_promotion_exact_for_variable_assignment(v10, f.table.Slot("c_vc10"));
  ASSERT_EQ(e3, nullptr);
  // Node identity proves that no cast was added, which equal types alone would not show.
  EXPECT_EQ(same, v10);
  // Assignment wants the exact shape, so even a widening from 10 to 20 gets a cast. The column's
  // own collation, en_ci_as, gives way to the server's.
  auto [wider, e4] =
      f.d->Wacf_expression_with_promotion_exact_for_variable_assignment(f.parse("c_vc10"), f.var_slot("@v20"));
  ASSERT_EQ(e4, nullptr);
  EXPECT_TRUE(wider->Is(ast::TOK_PRIM_CAST));
  EXPECT_EQ(Type_text(wider->Prim_dataslot), "VARCHAR(20)");
  EXPECT_EQ(wider->Prim_collation_strength, quarn::COLLSTRENGTH_DEFAULT);
  EXPECT_EQ(wider->Prim_collation, "en_cs_as");
  auto [bad, e5] = f.d->Wacf_expression_with_promotion_exact_for_variable_assignment(f.parse("@d"), f.var_slot("@i"));
  ASSERT_NE(e5, nullptr);
  EXPECT_EQ(e5->Error_short(), "Syntax error. Illegal CAST from DATE to INT.");

  // Fitting into columns.
  struct {
    const char* text;
    quarn::Datatype_t t;
    uint16_t p;
    bool fixlen;
    const char* root;  // "same", "fit", "cast"
  } fits[] = {
      {"c_vc10", quarn::VARCHAR, 20, false, "same"}, {"c_vc10", quarn::VARCHAR, 10, false, "same"},
      {"c_vc10", quarn::VARCHAR, 5, false, "fit"},   {"c_vc10", quarn::VARCHAR, 20, true, "fit"},
      {"c_vc10", quarn::VARCHAR, 10, true, "fit"},   {"c_vb", quarn::VARBINARY, 10, false, "same"},
      {"c_vb", quarn::VARBINARY, 4, false, "fit"},   {"c_int", quarn::BIGINT, 0, false, "cast"},
  };
  // A varying-length column that is long enough takes the expression as it is. One that is too
  // short, or of fixed length even when the lengths are equal, needs the fitting function; another
  // datatype needs a cast.
  for (auto& c : fits) {
    Token_primary* n = f.parse(c.text);
    auto col = data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, c.t, c.p, 0, c.fixlen);
    auto [out, e] = f.d->Wacf_expression_FITTING_for_INSERT_column(n, col.get());
    ASSERT_EQ(e, nullptr) << c.text;
    // Identity is tested first, so "same" means that the very node passed in came back.
    std::string got = out == n ? "same" : out->Is(ast::TOK_PRIM_SYSFUNC) ? "fit" : "cast";
    EXPECT_EQ(got, c.root) << c.text << " into " << Type_text(col.get());
    // The fitting function depends on the column's datatype: 129 for text and 69 for byte strings.
    if (got == "fit") { EXPECT_EQ(out->Prim_instruction_code, c.t == quarn::VARCHAR ? 129 : 69); }
  }
}

}  // namespace

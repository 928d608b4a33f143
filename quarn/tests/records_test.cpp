/*
 * Checks how qualified names, permission bits and output types turn into text, then how
 * instruction operands, function variables, process-wide settings and the random generator behave.
 * A small fake slot takes the place of real values wherever an operand or a slot interface needs
 * one. The tests share the globals of one process, so those that set a function variable or the
 * shutdown flag put it back before they end. Broken preconditions, such as a sixth operand or a
 * bound of zero, must stop the process, and the death tests match the message.
 */
#include "quarn/records.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/instr.h"

namespace quarn {
namespace {

// Leading empty parts vanish together with their dots, but an empty schema after a database keeps
// its place: "db1" and "t" give "db1..t". The text uses the third field, not the original spelling
// in the fourth, hence "t" and not "T".
TEST(Object_qname, Texts) {
  struct Case {
    Object_qname_t q;
    const char* text;
  } cases[] = {
      {{"db1", "dbo", "t", "T"}, "db1.dbo.t"},
      {{"", "dbo", "t", "T"}, "dbo.t"},
      {{"", "", "t", "T"}, "t"},
      {{"db1", "", "t", "T"}, "db1..t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.q.String(), c.text);
    EXPECT_EQ(Sprintf("\"%s\"", c.q), std::string("\"") + c.text + "\"");
  }
}

// A table variable needs all three: database trashdb, schema dbo and a name starting with "@".
// Each refused case breaks just one of them; the empty name has no first character to look at.
TEST(Object_qname, Table_variables) {
  EXPECT_TRUE((Object_qname_t{"trashdb", "dbo", "@t", "@T"}).Is_variable_table());
  EXPECT_FALSE((Object_qname_t{"trashdb", "sys", "@t", "@t"}).Is_variable_table());
  EXPECT_FALSE((Object_qname_t{"master", "dbo", "@t", "@t"}).Is_variable_table());
  EXPECT_FALSE((Object_qname_t{"trashdb", "dbo", "t", "t"}).Is_variable_table());
  EXPECT_FALSE((Object_qname_t{"trashdb", "dbo", "", ""}).Is_variable_table());
  Object_qname_t v = Variable_table_qname("@tv");
  EXPECT_TRUE(v.Is_variable_table());
  EXPECT_EQ(v.String(), "trashdb.dbo.@tv");
  EXPECT_EQ(v.Object_name_original, "@tv");
}

// Bits are listed from the lowest up: 9 is 1 + 8, so "SD". Bits above the low eight add nothing:
// 256 gives an empty text, and 0x81C0 shows only its 0x40 and 0x80.
TEST(Permission, Short_and_long_texts) {
  struct Case {
    uint16_t bits;
    const char* short_text;
    const char* long_text;
  } cases[] = {
      {0, "", ""},
      {3, "SU", "SELECT, UPDATE"},
      {9, "SD", "SELECT, DELETE"},
      {255, "SUIDMdbMprMobjMperm",
       "SELECT, UPDATE, INSERT, DELETE, MODIFY_DATABASE, MODIFY_PRINCIPAL, MODIFY_OBJECT, "
       "MODIFY_PERMISSIONS"},
      {256, "", ""},
      {0x81C0, "MobjMperm", "MODIFY_OBJECT, MODIFY_PERMISSIONS"},
  };
  for (const auto& c : cases) {
    auto p = static_cast<Permission_t>(c.bits);
    EXPECT_EQ(String(p), c.short_text) << c.bits;
    EXPECT_EQ(String_long(p), c.long_text) << c.bits;
  }
  // The operators yield Permission_t again, so no cast is needed; clearing bit 1 from 9 leaves 8.
  Permission_t p = PERM_SELECT | PERM_DELETE;
  EXPECT_EQ(p, 9);
  p &= ~PERM_SELECT;
  EXPECT_EQ(p, PERM_DELETE);
}

TEST(Sh_output_type, Texts) {
  EXPECT_EQ(String(SH_OUTPUT_NORMAL), "NORMAL");
  EXPECT_EQ(String(SH_OUTPUT_ID), "ID");
  EXPECT_EQ(String(SH_OUTPUT_SQL), "SQL");
  EXPECT_EQ(String(SH_OUTPUT_TEMPLATE), "TEMPLATE");
  // Values that match no enumerator, below, between and above the valid ones, must still give a
  // text.
  for (int v : {0, 3, 16, 255})
    EXPECT_EQ(String(static_cast<Sh_output_type_t>(v)), "unknown Sh_output_type_t") << v;
}

// A stand-in for a value slot of the value package.
class Fake_slot final : public AnyINT {
 public:
  Datatype_t Datatype() const override { return BIGINT; }
  const Err& Error() const override { return err_; }
  Kind_t Kind() const override { return kind_; }
  bool NULL_flag() const override { return null_; }
  uint32_t RO_LEAF_hashval() const override { return 7; }
  void Set_Error(Err e) override { err_ = std::move(e); }
  void Set_kind(Kind_t k) override { kind_ = k; }
  // Going to NULL also drops a stored error. The value is fixed, so String and Data_val still
  // report 42 afterwards.
  void Set_to_NULL() override {
    err_ = nullptr;
    null_ = true;
  }
  std::string String() const override { return "BIGINT: 42"; }
  int64_t Data_val() const override { return 42; }

 private:
  Err err_;
  Kind_t kind_ = KIND_TMP;
  bool null_ = false;
};

TEST(Operand, Holds_the_alternative_it_was_given) {
  Fake_slot slot;
  Basicblock bb;
  Select_params sel;
  auto g = std::make_shared<GTabledef>();

  Operand s = &slot;  // a derived slot pointer becomes IDataslot*, never bool
  ASSERT_NE(std::get_if<IDataslot*>(&s), nullptr);
  EXPECT_EQ(std::get<IDataslot*>(s), &slot);
  EXPECT_STREQ(Operand_type_name(s), "IDataslot*");

  EXPECT_TRUE(std::holds_alternative<int64_t>(Operand(int64_t{5})));
  // A plain int must widen to int64_t and not turn into bool or double.
  EXPECT_TRUE(std::holds_alternative<int64_t>(Operand(5)));
  EXPECT_TRUE(std::holds_alternative<bool>(Operand(true)));
  EXPECT_TRUE(std::holds_alternative<double>(Operand(2.5)));
  // Combined permissions keep their own alternative and do not decay to an integer.
  EXPECT_TRUE(std::holds_alternative<Permission_t>(Operand(PERM_SELECT | PERM_INSERT)));
  EXPECT_TRUE(std::holds_alternative<Basicblock*>(Operand(&bb)));
  EXPECT_TRUE(std::holds_alternative<Select_params*>(Operand(&sel)));
  EXPECT_TRUE(std::holds_alternative<GTabledef_ref>(Operand(g)));
  EXPECT_STREQ(Operand_type_name(Operand()), "empty");

  Operand t = Op_text("db1");
  EXPECT_EQ(*std::get<Shared_value<std::string>>(t), "db1");
  EXPECT_STREQ(Operand_type_name(t), "text");

  Show_params sp;
  sp.Sh_output_type = SH_OUTPUT_SQL;
  sp.Sh_object_name = "t";
  Operand r = Op_value(sp);
  sp.Sh_object_name = "changed";  // the operand holds its own copy
  EXPECT_EQ(std::get<Shared_value<Show_params>>(r)->Sh_object_name, "t");
  EXPECT_STREQ(Operand_type_name(r), "Show_params");

  Operand row = Op_value(Row{&slot, &slot});
  EXPECT_EQ(std::get<Shared_value<Row>>(row)->size(), 2u);
  EXPECT_LE(sizeof(Operand), 24u);  // small enough to keep five inline
}

// Operands fill Arg0 upwards and the rest stay std::monostate; Arg(2) reaches the third by index.
TEST(Instr3ac, Operands_in_order) {
  Fake_slot a, b;
  Instr3ac in = New_instr3ac(3, 14, 42, {&a, &b, Op_text("x")});
  EXPECT_EQ(in.Batch_line_no, 3u);
  EXPECT_EQ(in.Batch_line_pos, 14u);
  EXPECT_EQ(in.Code, 42);
  EXPECT_EQ(std::get<IDataslot*>(in.Arg0), &a);
  EXPECT_EQ(std::get<IDataslot*>(in.Arg1), &b);
  EXPECT_EQ(*std::get<Shared_value<std::string>>(in.Arg(2)), "x");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(in.Arg3));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(in.Arg4));

  // Five operands are the limit: the last lands in Arg4.
  Instr3ac five = New_instr3ac(1, 1, 7, std::vector<Operand>{1, 2, 3, 4, 5});
  EXPECT_EQ(std::get<int64_t>(five.Arg4), 5);

  Basicblock bb;
  bb.Bb_instr3ac_list.push_back(std::move(in));
  EXPECT_EQ(bb.Bb_jump_target, nullptr);
  EXPECT_EQ(bb.Bb_return_value, 0);
}

TEST(Instr3acDeathTest, Six_operands_are_fatal) {
  EXPECT_DEATH(New_instr3ac(1, 1, 7, {1, 2, 3, 4, 5, 6}), "too many arguments in instr");
}

TEST(Dataslot, Interfaces_through_a_stand_in) {
  Fake_slot s;
  IDataslot& i = s;
  EXPECT_EQ(Sprintf("%s", i), "BIGINT: 42");
  EXPECT_TRUE(Is_anyint_datatype(i.Datatype()));
  EXPECT_FALSE(Is_anyint_datatype(BIT));
  // The cast is unchecked, so the datatype has to be tested first, as above.
  EXPECT_EQ(static_cast<AnyINT&>(i).Data_val(), 42);
}

// ---- Function variables and settings ----

std::pair<int64_t, Err> Fake_executor(Context&, Basicblock& bb) { return {bb.Bb_return_value + 1, nullptr}; }

TEST(Root_functions, Called_through_the_variable) {
  Context ctx;
  Basicblock bb;
  // The fake returns this value plus one, so 42 proves that the call reached it with this very
  // block.
  bb.Bb_return_value = 41;
  Execute_basicblock.Set(&Fake_executor);
  EXPECT_TRUE(Execute_basicblock.Is_set());
  auto [v, err] = Execute_basicblock(ctx, bb);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(err, nullptr);
  // Left set, the fake would answer calls made by later tests.
  Execute_basicblock.Set(nullptr);
}

// Relies on nothing in the test process having set this variable.
TEST(Root_functionsDeathTest, Calling_an_unset_variable_is_fatal) {
  Context ctx;
  auto g = std::make_shared<GTabledef>();
  EXPECT_DEATH(Check_column_not_null(ctx, g, "a"), "Check_column_not_null called before it was set");
}

TEST(Settings, Shutdown_flag_goes_to_one_once) {
  EXPECT_FALSE(Server_shutdown_flag_is_set());
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) ts.emplace_back([] { Set_server_shutdown_flag(); });
  // All setters must be done before the flag is read and cleared, or a late one would raise it
  // again.
  for (auto& t : ts) t.join();
  EXPECT_TRUE(Server_shutdown_flag_is_set());
  // Four calls leave 1, not 4: the flag is set, not counted.
  EXPECT_EQ(G_server_shutdown_flag.load(), 1);
  G_server_shutdown_flag.store(0);  // other tests expect a running server
  EXPECT_EQ(G_BATCH_INSERTS_MAX_COUNT, 1000);
  EXPECT_EQ(G_BATCH_TEXT_MAX_SIZE, 1000000);
}

TEST(Random, One_seeded_sequence) {
  Seed_random(12345);
  std::vector<double> first;
  for (int i = 0; i < 5; i++) first.push_back(Random_float64());
  Seed_random(12345);
  // Exact comparison of doubles is right here, since the same seed must repeat the same bits.
  for (int i = 0; i < 5; i++) EXPECT_EQ(Random_float64(), first[i]);

  std::set<int64_t> seen;
  for (int i = 0; i < 2000; i++) {
    double d = Random_float64();
    float f = Random_float32();
    EXPECT_TRUE(d >= 0.0 && d < 1.0);
    // Rounding a double just below 1 to float can give 1.0f, which the range excludes.
    EXPECT_TRUE(f >= 0.0f && f < 1.0f);
    int32_t k = Random_int31n(7);
    EXPECT_TRUE(k >= 0 && k < 7);
    // The largest possible bound, where a careless computation would overflow into negative
    // numbers.
    int64_t m = Random_int63n(INT64_MAX);
    EXPECT_GE(m, 0);
    seen.insert(Random_int63n(3));
  }
  // With 2000 draws, missing one of three values is practically impossible, so a gap means a
  // skewed range.
  EXPECT_EQ(seen, (std::set<int64_t>{0, 1, 2}));
  EXPECT_EQ(Random_int31n(1), 0);
}

TEST(RandomDeathTest, Bound_must_be_positive) {
  EXPECT_DEATH(Random_int31n(0), "assertion failed");
  EXPECT_DEATH(Random_int63n(-5), "assertion failed");
}

}  // namespace
}  // namespace quarn

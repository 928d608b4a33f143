/*
 * Checks the slot types themselves: how errors and NULL pass from operands to results, and how
 * slots are hashed, printed, created, copied and compared. A slot is in a value, NULL or error
 * state, and an error outranks a NULL flag that may still be set beneath it. Many tests write
 * data_NULL_flag or data_error directly to reach a state without going through the setters.
 * Language and collation slots add name lookup, where a bad name must produce an error rather than
 * a usable slot. Broken preconditions must abort, which the death tests check.
 */
#include "data/slots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace data {
namespace {

using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

// The parameter lets a test give two operands errors with different messages.
Err Some_error(quarn::Message_id_t m = quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO) {
  return quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
}

// The default kind is the literal one because RO_LEAF_Data_XXX_equal asserts on it. The value is
// stored without a range check.
template <class T>
std::unique_ptr<T> Int(int64_t v, Kind_t k = KIND_RO_LEAF) {
  auto s = std::make_unique<T>(k);
  s->data_val = v;
  return s;
}

TEST(Propagation, ErrorWinsBeforeNullInArgumentOrder) {
  auto r = Int<INT>(0, KIND_TMP);
  auto one = Int<INT>(1);
  auto null = Int<INT>(0);
  null->data_NULL_flag = true;
  auto bad1 = Int<INT>(0);
  bad1->data_error = Some_error();
  auto bad2 = Int<INT>(0);
  bad2->data_error = Some_error(quarn::ERROR_SQLDATA_INT_OVERFLOW);

  // True means that the result is already settled as NULL or error, so an operator must not go on
  // to compute a value.
  EXPECT_TRUE(r->process_error_and_NULL(one.get(), null.get()));
  EXPECT_TRUE(r->data_NULL_flag);
  EXPECT_FALSE(r->data_error);

  // NULL comes first in the arguments, yet the later error wins: NULL counts only when no operand
  // has an error.
  EXPECT_TRUE(r->process_error_and_NULL(null.get(), bad1.get()));
  EXPECT_EQ(r->data_error, bad1->data_error);  // shared, not copied

  // Between two errors, the one from the earlier argument is kept.
  EXPECT_TRUE(r->process_error_and_NULL(bad1.get(), bad2.get()));
  EXPECT_EQ(r->data_error, bad1->data_error);

  // Operands holding values reset a result that was NULL for the last row.
  r->Set_NULL_state();
  EXPECT_FALSE(r->process_error_and_NULL(one.get(), one.get()));
  EXPECT_TRUE(r->Has_value());
  // The array form follows the same rules: it passes over the operand with a value and takes the
  // error of the second.
  const Header* list[] = {one.get(), bad2.get()};
  EXPECT_TRUE(r->process_error_and_NULL_span(list, 2));
  EXPECT_EQ(r->data_error, bad2->data_error);
}

// Two error members let the tests tell which operand's error reached the result.
enum class T3 { F, T, N, E1, E2 };

// F and T set only data_val, which relies on a new BOOLEAN starting in the value state.
std::unique_ptr<BOOLEAN> Make(T3 v, const Err& e1, const Err& e2) {
  auto b = std::make_unique<BOOLEAN>(KIND_TMP);
  switch (v) {
    case T3::F: b->data_val = false; break;
    case T3::T: b->data_val = true; break;
    case T3::N: b->data_NULL_flag = true; break;
    case T3::E1: b->data_error = e1; break;
    case T3::E2: b->data_error = e2; break;
  }
  return b;
}

// Errors are matched by identity and before the flag, since a slot with an error may also have its
// NULL flag set. The EXPECT catches an error that is neither operand's, such as a newly made one.
T3 Read(const BOOLEAN& b, const Err& e1, const Err& e2) {
  if (b.data_error == e1) return T3::E1;
  if (b.data_error == e2) return T3::E2;
  EXPECT_FALSE(b.data_error);
  if (b.data_NULL_flag) return T3::N;
  return b.data_val ? T3::T : T3::F;
}

TEST(ThreeValuedLogic, AndOrTables) {
  // Both have the same message; only their being separate objects tells them apart.
  Err e1 = Some_error(), e2 = Some_error();
  struct Case {
    T3 a, b, and_, or_;
  };
  using enum T3;
  // The columns are a, b, a AND b, a OR b. False settles AND and true settles OR even against an
  // error, unlike process_error_and_NULL. Otherwise an error beats NULL, and of two errors the
  // first operand's is kept: {E1, F} gives F for AND but E1 for OR.
  const Case cases[] = {
      {F, F, F, F},   {F, T, F, T},   {F, N, F, N},   {F, E1, F, E1},
      {T, F, F, T},   {T, T, T, T},   {T, N, N, T},   {T, E1, E1, T},
      {N, F, F, N},   {N, T, N, T},   {N, N, N, N},   {N, E1, E1, E1},
      {E1, F, F, E1}, {E1, T, E1, T}, {E1, N, E1, E1}, {E1, E2, E1, E1},
  };
  for (const auto& c : cases) {
    auto a = Make(c.a, e1, e2), b = Make(c.b, e1, e2);
    BOOLEAN r(KIND_TMP);
    Logical_and_BOOLEAN(&r, a.get(), b.get());
    EXPECT_EQ(Read(r, e1, e2), c.and_) << int(c.a) << " AND " << int(c.b);
    BOOLEAN r2(KIND_TMP);
    Logical_or_BOOLEAN(&r2, a.get(), b.get());
    EXPECT_EQ(Read(r2, e1, e2), c.or_) << int(c.a) << " OR " << int(c.b);
  }
  auto n = Make(N, e1, e2), f = Make(F, e1, e2), e = Make(E1, e1, e2);
  // Is_true folds the states into two: NULL and error simply count as not true, without aborting.
  EXPECT_FALSE(n->Is_true());
  EXPECT_FALSE(f->Is_true());
  EXPECT_FALSE(e->Is_true());
  EXPECT_TRUE(Make(T, e1, e2)->Is_true());
}

TEST(Header, StatesAndInvariants) {
  INT s(KIND_TMP);
  // Setting the flag before the error produces a slot with both. The flag is then stale, which is
  // why NULL_flag() refuses to answer.
  s.data_NULL_flag = true;
  s.Set_Error(Some_error());
  EXPECT_TRUE(s.Error());
  EXPECT_DEATH(s.NULL_flag(), "NULL_flag\\(\\) cannot be called if error exists in dataslot");
  EXPECT_TRUE(s.data_NULL_flag);  // Set_Error leaves the flag
  // Going to NULL drops the error, so NULL_flag() may be called again.
  s.Set_to_NULL();
  EXPECT_FALSE(s.Error());
  EXPECT_TRUE(s.NULL_flag());
  EXPECT_EQ(s.Data_val(), 0);
  // An error cannot be cleared by passing a null one; the state setters do that.
  EXPECT_DEATH(s.Set_Error(nullptr), "assertion failed");
}

TEST(LiteralHash, ShapeStateAndValueWords) {
  // Both slots hold 0 in data_val, so the difference must come from the NULL state.
  auto null_big = Int<BIGINT>(0);
  null_big->data_NULL_flag = true;
  EXPECT_NE(null_big->RO_LEAF_hashval(), Int<BIGINT>(0)->RO_LEAF_hashval());
  EXPECT_NE(Int<INT>(1)->RO_LEAF_hashval(), Int<BIGINT>(1)->RO_LEAF_hashval());
  // For slots in error the value is left out of the hash, so 5 and 9 hash alike, and so do two
  // separate error objects.
  auto e1 = Int<INT>(5), e2 = Int<INT>(9);
  e1->data_error = Some_error();
  e2->data_error = Some_error();
  EXPECT_EQ(e1->RO_LEAF_hashval(), e2->RO_LEAF_hashval());
  // Even for NULL slots the declared shape counts: precision here, scale in the next check.
  EXPECT_NE(New_VARCHAR_NULL(KIND_RO_LEAF, 10, false)->RO_LEAF_hashval(),
            New_VARCHAR_NULL(KIND_RO_LEAF, 20, false)->RO_LEAF_hashval());
  EXPECT_NE(New_NUMERIC_NULL(KIND_RO_LEAF, 10, 2)->RO_LEAF_hashval(),
            New_NUMERIC_NULL(KIND_RO_LEAF, 10, 3)->RO_LEAF_hashval());
  FLOAT z(KIND_RO_LEAF), nz(KIND_RO_LEAF);
  // Negative zero equals zero as a double but differs in the sign bit, which the hash takes in.
  nz.data_val = -0.0;
  EXPECT_NE(z.RO_LEAF_hashval(), nz.RO_LEAF_hashval());

  // The hash of the INT 1 by hand: datatype 18, then the value word 1.
  auto mix = [](uint32_t h, uint32_t w) {
    // These are the steps of the well-known one-at-a-time hash, fed 32-bit words instead of bytes.
    // Unsigned arithmetic wraps, so overflow is well defined.
    h += w;
    h += h << 10;
    h ^= h >> 6;
    return h;
  };
  // The first round turns 0 into 18, then 18450 after the shifted add, then 18738 after the xor;
  // the second round starts by adding 1. A slot holding a value contributes no extra word for its
  // state.
  uint32_t h = mix(mix(0, 18), 1);
  // The closing steps run once, after the last word. Any change to the word order or mixing makes
  // this check fail.
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  EXPECT_EQ(Int<INT>(1)->RO_LEAF_hashval(), h);

  MONEY m1(KIND_RO_LEAF), m2(KIND_RO_LEAF);
  EXPECT_EQ(m1.RO_LEAF_hashval(), m2.RO_LEAF_hashval());
}

TEST(SlotText, ByTypeAndState) {
  EXPECT_EQ(Int<BIGINT>(-7)->String(), "BIGINT: -7");
  auto n = Int<TINYINT>(0);
  n->data_NULL_flag = true;
  EXPECT_EQ(n->String(), "TINYINT: null");
  auto e = Int<BIT>(0);
  e->data_error = Some_error();
  EXPECT_EQ(e->String(), "BIT: error");
  VOID v(KIND_RO_LEAF);
  // VOID prints as null even when it has an error, unlike the BIT above.
  v.data_error = Some_error();
  EXPECT_EQ(v.String(), "VOID: null");
  auto vc = New_VARCHAR_NULL(KIND_RO_LEAF, 40, false);
  vc->data_NULL_flag = false;
  // One character over the limit: 30 are kept and the dots go inside the quotes.
  vc->data_val = std::string(31, 'x');
  EXPECT_EQ(vc->String(), "VARCHAR(40): '" + std::string(30, 'x') + "...'");
  // The two-byte UTF-8 character is printed as it is, not escaped.
  vc->data_val = "h\xc3\xa9";
  EXPECT_EQ(vc->String(), "VARCHAR(40): 'h\xc3\xa9'");
  // A fixed-length VARCHAR calls itself CHAR.
  auto ch = New_VARCHAR_NULL(KIND_RO_LEAF, 3, true);
  EXPECT_EQ(ch->String(), "CHAR(3): null");
  auto vb = New_VARBINARY_NULL(KIND_RO_LEAF, 20);
  vb->data_NULL_flag = false;
  // Long binaries are shortened as well; the digits have no 0x prefix, unlike in the export text.
  vb->data_val = std::string(15, '\x01');
  EXPECT_EQ(vb->String(), "VARBINARY(20): 0101010101010101010101010101...");
  FLOAT f(KIND_TMP);
  f.data_val = 1234567.0;
  EXPECT_EQ(f.String(), "FLOAT: 1.234567e+06");
  auto num = New_NUMERIC_NULL(KIND_RO_LEAF, 10, 2);
  EXPECT_EQ(num->String(), "NUMERIC(10, 2): null");
  // A new NULL slot already holds a zero at its scale, so clearing the flag is enough to show
  // 0.00.
  num->data_NULL_flag = false;
  EXPECT_EQ(num->String(), "NUMERIC(10, 2): 0.00");
  DATETIME dt(KIND_TMP);
  // Trailing zeros of the fraction are dropped, so half a second prints as .5, and a zero fraction
  // prints nothing.
  dt.data_val.nanoseconds = 500000000;
  EXPECT_EQ(dt.String(), "DATETIME: 1900-01-01 00:00:00.5");
  // TIME and DATE start from the same 1900-01-01 midnight, and each prints only its own half.
  TIME t(KIND_TMP);
  EXPECT_EQ(t.String(), "TIME: 00:00:00");
  DATE d(KIND_TMP);
  EXPECT_EQ(d.String(), "DATE: 1900-01-01");
  REGEXPLIKE rx(KIND_TMP);
  EXPECT_EQ(rx.String(), "REGEXPLIKE: ...");
}

TEST(Factories, NullSlotsCloneAndCopy) {
  auto dt = Dataslot_XXX_NULL_new(KIND_TMP, quarn::DATETIME, 0, 0, false);
  EXPECT_TRUE(dt->NULL_flag());
  EXPECT_EQ(static_cast<DATETIME&>(*dt).data_val, mdat::TIME_1900_01_01);
  // The scale may be as large as the precision.
  auto n34 = Dataslot_XXX_NULL_new(KIND_TMP, quarn::NUMERIC, 34, 34, false);
  EXPECT_EQ(static_cast<NUMERIC&>(*n34).Data_scale, 34);
  EXPECT_DEATH(Dataslot_XXX_NULL_new(KIND_TMP, quarn::SYSCOLLATOR, 0, 0, false), "unknown datatype");
  // CHAR is not accepted as a datatype of its own; it is made as VARCHAR with the fixed-length
  // argument set.
  EXPECT_DEATH(Dataslot_XXX_NULL_new(KIND_TMP, quarn::CHAR, 1, 0, false), "unknown datatype");
  // A type without a precision must be given 0, while VARCHAR must not be.
  EXPECT_DEATH(Dataslot_XXX_NULL_new(KIND_TMP, quarn::INT, 1, 0, false), "assertion failed");
  EXPECT_DEATH(Dataslot_XXX_NULL_new(KIND_TMP, quarn::VARCHAR, 0, 0, false), "assertion failed");

  NUMERIC src(KIND_RO_LEAF, 12, 3);
  // The clone takes precision and scale but not the state: src holds a value, yet the clone is
  // NULL.
  auto cl = Dataslot_XXX_clone(KIND_TMP, src);
  auto& c = static_cast<NUMERIC&>(*cl);
  EXPECT_TRUE(c.NULL_flag());
  EXPECT_EQ(c.Data_precision, 12);
  EXPECT_EQ(c.Data_scale, 3);
  EXPECT_EQ(c.data_val.String(), "0.000");
  EXPECT_DEATH(Dataslot_XXX_clone(KIND_TMP, SYSLANGUAGE(KIND_TMP)), "unknown datatype");

  auto dst = New_VARCHAR_NULL(KIND_TMP, 10, false);
  dst->Set_value_state();
  dst->data_val = "xyz";
  auto nul = New_VARCHAR_NULL(KIND_TMP, 10, false);
  // Copying a NULL sets only the flag, so the old bytes remain and must not be read as a value.
  Dataslot_XXX_copy(*dst, *nul);
  EXPECT_TRUE(dst->NULL_flag());
  EXPECT_EQ(dst->data_val, "xyz");  // bytes untouched
  nul->Set_value_state();
  nul->data_val = "abcd";
  Dataslot_XXX_copy(*dst, *nul);
  EXPECT_FALSE(dst->NULL_flag());
  EXPECT_EQ(dst->data_val, "abcd");

  NUMERIC a(KIND_TMP, 5, 1), b(KIND_TMP, 10, 4);
  // The copy transfers the number but not the declared shape: b stays at precision 10, and its
  // zero arrives with the source's scale of 1, without rescaling.
  Dataslot_XXX_copy(b, a);
  EXPECT_EQ(b.Data_precision, 10);
  EXPECT_EQ(b.data_val.String(), "0.0");
  EXPECT_DEATH(Dataslot_XXX_copy(a, *Int<INT>(1)), "assertion failed");
  // The address changes from run to run, so only its prefix can be checked.
  EXPECT_EQ(Dataslot_address(a).substr(0, 2), "0x");
}

// The last language found is kept per thread: names in turn (the same one,
// another, a refused one, the first again) get what each gets alone on a
// fresh thread.
TEST(ContextSlots, LanguagesNamedInTurnEachGetTheirOwn) {
  const std::vector<std::string> names = {"French", "French", "us_english", "fr_FR", "French", "FR-FR", "fr_FR",
                                          "german", "us_english"};
  // Turns either outcome, error or language settings, into one string, so two lookups can be
  // compared directly.
  auto describe = [](const std::string& name) {
    auto [s, err] = New_literal_SYSLANGUAGE_value(name);
    if (err) return "error " + err->Error_short();
    return s->Values().locale_name + " " + std::to_string(s->data_firstdayofweek) + " " + s->data_DMY;
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string alone;
    // A new thread has no remembered language. Joining at once ensures that alone is written
    // before it is read.
    std::thread([&] { alone = describe(name); }).join();
    EXPECT_EQ(describe(name), alone);
  }
}

TEST(ContextSlots, LanguageAndCollation) {
  auto [fr, err] = New_literal_SYSLANGUAGE_value("French");
  ASSERT_FALSE(err) << err->Error_full();
  auto [tag, err2] = New_literal_SYSLANGUAGE_value("FR-FR");
  ASSERT_FALSE(err2);
  // An alias and a language tag in a different case lead to equal slots.
  EXPECT_TRUE(RO_LEAF_Data_XXX_equal(*fr, *tag));
  EXPECT_EQ(fr->data_firstdayofweek, 1);
  // The underscore form is refused: the slot is null and only the error is set.
  auto [none, err3] = New_literal_SYSLANGUAGE_value("fr_FR");
  EXPECT_FALSE(none);
  ASSERT_TRUE(err3);
  EXPECT_EQ(err3->Error_short(), "Bad LANGUAGE locale [fr_FR].");
  auto [var, err4] = New_VARIABLE_SYSLANGUAGE_value("us_english");
  ASSERT_FALSE(err4);
  EXPECT_EQ(var->Kind(), quarn::KIND_VAR_LEAF);
  SYSLANGUAGE nl(KIND_TMP);
  // A NULL language still answers Values(), with "null" as its locale name.
  nl.data_NULL_flag = true;
  EXPECT_EQ(nl.Values().locale_name, "null");
  // For the first day of the week 7 is already out of range, and the date order must be in upper
  // case.
  EXPECT_DEATH(var->Set_firstdayofweek(7), "assertion failed");
  EXPECT_DEATH(var->Set_DMY("dmy"), "assertion failed");

  SYSCOLLATOR bad(KIND_RO_LEAF, "xx_yy_ci_ai");
  // The constructor takes only the name; Resolve does the lookup and records a failure in the slot
  // itself.
  bad.Resolve();
  ASSERT_TRUE(bad.data_error);
  EXPECT_EQ(bad.data_error->Message_id, quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE);
  SYSCOLLATOR suffix(KIND_RO_LEAF, "latin1_general_xx_yy");
  suffix.Resolve();
  ASSERT_TRUE(suffix.data_error);
  SYSCOLLATOR good(KIND_RO_LEAF, "en_ci_ai");
  good.Resolve();
  EXPECT_FALSE(good.data_error);
  EXPECT_TRUE(good.data_cached_collator);
  // This factory resolves at once, so a bad name returns an error and no slot.
  auto [lit, err5] = New_literal_SYSCOLLATOR_NO_LAZY("nope_ci_as");
  EXPECT_FALSE(lit);
  EXPECT_TRUE(err5);
}

TEST(ConstantEquivalence, Table) {
  auto i42 = Int<INT>(42), j42 = Int<INT>(42);
  auto b42 = Int<BIGINT>(42);
  EXPECT_TRUE(RO_LEAF_Data_XXX_equal(*i42, *j42));
  // The datatypes must match; 42 is not widened to compare INT with BIGINT.
  EXPECT_FALSE(RO_LEAF_Data_XXX_equal(*i42, *b42));
  auto text = [](std::string v, uint16_t p = 10) {
    auto s = New_VARCHAR_NULL(KIND_RO_LEAF, p, false);
    s->Set_value_state();
    s->data_val = std::move(v);
    return s;
  };
  EXPECT_TRUE(RO_LEAF_Data_XXX_equal(*text("abc"), *text("abc")));
  // Text is compared byte by byte, so case and trailing blanks both count.
  EXPECT_FALSE(RO_LEAF_Data_XXX_equal(*text("abc"), *text("ABC")));
  EXPECT_FALSE(RO_LEAF_Data_XXX_equal(*text("abc"), *text("abc ")));
  MONEY m1(KIND_RO_LEAF), m2(KIND_RO_LEAF);
  // MONEY is compared by number, so a zero stored at another scale is still equal.
  quad::Zero(m2.data_val, 19, 0);
  EXPECT_TRUE(RO_LEAF_Data_XXX_equal(m1, m2));
  // Both are zero, but for NUMERIC precision and scale are part of the comparison.
  NUMERIC n1(KIND_RO_LEAF, 2, 1), n2(KIND_RO_LEAF, 3, 2);
  EXPECT_FALSE(RO_LEAF_Data_XXX_equal(n1, n2));
  auto e1 = Int<INT>(1);
  e1->data_error = Some_error();
  // A slot in error is not equal even to itself.
  EXPECT_FALSE(RO_LEAF_Data_XXX_equal(*e1, *e1));
  FLOAT z(KIND_RO_LEAF), nz(KIND_RO_LEAF);
  nz.data_val = -0.0;
  EXPECT_TRUE(RO_LEAF_Data_XXX_equal(z, nz));
  auto tmp = Int<INT>(1, KIND_TMP);
  EXPECT_DEATH(RO_LEAF_Data_XXX_equal(*tmp, *tmp), "assertion failed");

  // This comparison looks at the shape only: the fixed-length flag matters, while the values 1 and
  // 2 do not.
  EXPECT_FALSE(Data_XXX_result_properties_equal(*New_VARCHAR_NULL(KIND_TMP, 10, false),
                                                *New_VARCHAR_NULL(KIND_TMP, 10, true)));
  EXPECT_TRUE(Data_XXX_result_properties_equal(*Int<INT>(1), *Int<INT>(2)));
  EXPECT_TRUE(Data_XXX_result_properties_equal(m1, m2));
}

}  // namespace
}  // namespace data

/*
 * Pins down the behaviour of the free functions that read, set, convert, export and clone typed
 * data slots. Each test builds its slots with small helpers, brings them into one of three states
 * (value, NULL or error), calls a service and inspects the slot or the result. Setters return a
 * range error and also store it in the target, conversions are judged by the state of the target
 * slot, and misuse must end the process, which the death tests check. Conversions need a style
 * slot and a language slot, while the export tests share one culture loaded before each test.
 */
#include "data/slot_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "data/cast_text.h"
#include "lang/lang.h"
#include "mdat/mdat.h"
#include "quad/quad.h"

namespace data {
namespace {

using quarn::KIND_COL_LEAF;
using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;
using quarn::KIND_VAR_LEAF;

// The message is arbitrary: callers only need a non-null error in a slot.
Err Some_error() {
  return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
}

// The value goes straight into data_val without the range check of Set_value_to_xxxINT, so callers
// must pass one that fits S. Also used for BIT.
template <class S>
std::unique_ptr<S> Int_slot(int64_t v, Kind_t k = KIND_RO_LEAF) {
  auto s = std::make_unique<S>(k);
  s->data_val = v;
  return s;
}

// The bytes are stored as given, with no padding or cutting, so a fixed-length value that should
// look like a real CHAR must arrive already padded, such as "ab   " for length 5.
std::unique_ptr<VARCHAR> Text(std::string_view v, uint16_t precision = 8000, bool fixlen = false) {
  auto s = std::make_unique<VARCHAR>(KIND_COL_LEAF, precision, fixlen);
  s->data_val = v;
  return s;
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a function
// returning void; after a failed parse the slot is still returned.
std::unique_ptr<NUMERIC> Numeric(uint16_t p, uint16_t s, std::string_view v) {
  auto n = std::make_unique<NUMERIC>(KIND_TMP, p, s);
  EXPECT_EQ(quad::From_string(n->data_val, p, s, v), nullptr);
  return n;
}

// The text keeps the scale, so comparing it checks trailing zeros as well as the value: zero at
// scale 2 reads 0.00.
std::string Decimal_text(quad::MyQuad q) {
  std::string s;
  quad::AppendQuad(s, q);
  return s;
}

// The explicit move is needed because s is a structured binding, which a return statement does not
// move from by itself, and a unique_ptr cannot be copied.
std::unique_ptr<SYSLANGUAGE> Language(std::string_view name) {
  auto [s, err] = New_literal_SYSLANGUAGE_value(name);
  EXPECT_EQ(err, nullptr);
  return std::move(s);
}

// --- Integer accessors ---------------------------------------------------------

TEST(SlotServicesIntTest, LiteralValueOnlyFromIntegerLiterals) {
  // The result pairs the value with a found flag. INT64_MIN comes back like any other number, so
  // no value is reserved to mean "none".
  auto lit = Int_slot<INT>(7);
  EXPECT_EQ(Get_value_from_literal_xxxINT(*lit), std::make_pair(int64_t{7}, true));
  auto tiny = Int_slot<TINYINT>(200);
  EXPECT_EQ(Get_value_from_literal_xxxINT(*tiny), std::make_pair(int64_t{200}, true));
  auto big = Int_slot<BIGINT>(INT64_MIN);
  EXPECT_EQ(Get_value_from_literal_xxxINT(*big), std::make_pair(INT64_MIN, true));

  // Refusals all give 0 with false, so a caller must look at the flag and not at the number.
  const std::pair<int64_t, bool> none{0, false};
  auto var = Int_slot<INT>(7, KIND_VAR_LEAF);
  EXPECT_EQ(Get_value_from_literal_xxxINT(*var), none);
  auto null_lit = Int_slot<INT>(7);
  null_lit->Set_NULL_state();
  EXPECT_EQ(Get_value_from_literal_xxxINT(*null_lit), none);
  // BIT is a literal here too, yet it does not count as an integer type.
  auto bit = Int_slot<BIT>(1);
  EXPECT_EQ(Get_value_from_literal_xxxINT(*bit), none);
  // An erring literal is not asked for its NULL flag (that would panic).
  auto bad = Int_slot<INT>(7);
  bad->data_error = Some_error();
  EXPECT_EQ(Get_value_from_literal_xxxINT(*bad), none);
  auto text = Text("7");
  // Text builds a column slot; making it a literal ensures that the datatype, not the kind, causes
  // the refusal.
  text->Data_kind = KIND_RO_LEAF;
  EXPECT_EQ(Get_value_from_literal_xxxINT(*text), none);
}

TEST(SlotServicesIntTest, ValueOfAnIntegerSlot) {
  // Unlike the literal accessor, this one accepts column slots and returns a bare number.
  auto small = Int_slot<SMALLINT>(-5, KIND_COL_LEAF);
  EXPECT_EQ(Get_value_from_xxxINT(*small), -5);
  auto big = Int_slot<BIGINT>(INT64_MAX, KIND_COL_LEAF);
  EXPECT_EQ(Get_value_from_xxxINT(*big), INT64_MAX);
}

TEST(SlotServicesIntDeathTest, ValueOfAnythingElsePanics) {
  // With no flag in the result, NULL cannot be reported, so a value is a precondition. A wrong
  // state dies with "assertion failed", a wrong datatype with "impossible".
  auto null_int = Int_slot<INT>(1);
  null_int->Set_NULL_state();
  EXPECT_DEATH(Get_value_from_xxxINT(*null_int), "assertion failed");
  auto bit = Int_slot<BIT>(1);
  EXPECT_DEATH(Get_value_from_xxxINT(*bit), "impossible");
  FLOAT f(KIND_TMP);
  // FLOAT is refused here although Set_int32_value accepts it; this setter takes integer types
  // only.
  EXPECT_DEATH(Set_value_to_xxxINT(f, 1), "impossible");
  EXPECT_DEATH(Set_int32_value(*Text("x"), 1), "impossible");
}

TEST(SlotServicesIntTest, SetValueChecksTheRange) {
  TINYINT t(KIND_COL_LEAF);
  // TINYINT holds 0 to 255, so 300 fails, and the same error is both returned and left in the
  // slot.
  Err e = Set_value_to_xxxINT(t, 300);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_TINYINT_OVERFLOW);
  EXPECT_EQ(t.data_error, e);
  // A successful set clears the error of the failed one, so a slot can be reused without a reset.
  // 255 is the inclusive upper bound.
  EXPECT_EQ(Set_value_to_xxxINT(t, 255), nullptr);
  EXPECT_TRUE(t.Has_value());
  EXPECT_EQ(t.data_val, 255);

  SMALLINT s(KIND_COL_LEAF);
  // The largest SMALLINT is 32767.
  e = Set_value_to_xxxINT(s, 40000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_SMALLINT_OVERFLOW);

  INT i(KIND_COL_LEAF);
  // Starting from NULL shows that a set restores the value state. The two numbers that follow are
  // the lowest INT and one past the highest.
  i.Set_NULL_state();
  EXPECT_EQ(Set_value_to_xxxINT(i, -2147483648LL), nullptr);
  EXPECT_TRUE(i.Has_value());
  e = Set_value_to_xxxINT(i, 2147483648LL);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_INT_OVERFLOW);

  BIGINT b(KIND_COL_LEAF);
  // An int64_t cannot overflow a BIGINT, so the check here is that the old error goes away.
  b.data_error = Some_error();
  EXPECT_EQ(Set_value_to_xxxINT(b, 300), nullptr);
  EXPECT_TRUE(b.Has_value());
  EXPECT_EQ(b.data_val, 300);
}

TEST(SlotServicesIntTest, SetInt32IntoEveryNumberType) {
  // Zero is written at the target's own scale, giving 0.00, and replaces both the NULL state and
  // the old 5.55.
  auto n = Numeric(10, 2, "5.55");
  n->Set_NULL_state();
  EXPECT_EQ(Set_int32_value(*n, 0), nullptr);
  EXPECT_TRUE(n->Has_value());
  EXPECT_EQ(Decimal_text(n->data_val), "0.00");

  MONEY m(KIND_TMP);
  EXPECT_EQ(Set_int32_value(m, -7), nullptr);
  EXPECT_EQ(Decimal_text(m.data_val), "-7.0000");

  // Precision 2 with scale 0 allows at most 99, so 1000 overflows.
  NUMERIC narrow(KIND_TMP, 2, 0);
  Err e = Set_int32_value(narrow, 1000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_NUMERIC_OVERFLOW);
  EXPECT_EQ(narrow.data_error, e);

  FLOAT f(KIND_TMP);
  // The leftover 3.5 proves that the zero is really stored, not just the NULL flag cleared.
  f.data_val = 3.5;
  f.Set_NULL_state();
  EXPECT_EQ(Set_int32_value(f, 0), nullptr);
  EXPECT_TRUE(f.Has_value());
  EXPECT_EQ(f.data_val, 0.0);

  INT i(KIND_TMP);
  EXPECT_EQ(Set_int32_value(i, INT32_MIN), nullptr);
  EXPECT_EQ(i.data_val, INT32_MIN);
  TINYINT t(KIND_TMP);
  // Below the lower bound of 0 gives the same overflow message as above the upper one.
  e = Set_int32_value(t, -1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_TINYINT_OVERFLOW);
}

// --- Text ------------------------------------------------------------------

TEST(SlotServicesTextTest, GetValueFromVarchar) {
  // Trailing blanks belong to the value and must come back untouched.
  auto t = Text("master  ");
  EXPECT_EQ(Get_value_from_VARCHAR(*t), "master  ");
}

TEST(SlotServicesTextDeathTest, GetValueFromVarcharAsserts) {
  auto t = Text("x");
  t->Set_NULL_state();
  EXPECT_DEATH(Get_value_from_VARCHAR(*t), "assertion failed");
  auto i = Int_slot<INT>(1);
  EXPECT_DEATH(Get_value_from_VARCHAR(*i), "impossible");
}

TEST(SlotServicesConvertTest, EachTypeGoesToItsCast) {
  auto lang = Language("en-us");
  // The order is fixed explicitly, so the ambiguous date further down does not depend on the
  // language's default.
  lang->Set_DMY("DMY");
  INT style(KIND_RO_LEAF);
  style.data_val = 0;

  MONEY m(KIND_COL_LEAF);
  Convert_VARCHAR_to_XXX(&m, Text("12.5").get(), &style, lang.get());
  ASSERT_TRUE(m.Has_value());
  EXPECT_EQ(Decimal_text(m.data_val), "12.5000");

  NUMERIC n(KIND_COL_LEAF, 5, 2);
  // Surrounding blanks are ignored, and 3.14159 is brought to the target's scale of 2.
  Convert_VARCHAR_to_XXX(&n, Text(" 3.14159 ").get(), &style, lang.get());
  ASSERT_TRUE(n.Has_value());
  EXPECT_EQ(Decimal_text(n.data_val), "3.14");

  // An empty text into an INT does what the cast does.
  for (std::string_view text : {"", "42", "x", "99999999999"}) {
    // The direct cast serves as the reference, so this loop checks only that the service agrees
    // with it, for a good number, a non-number and one beyond the INT range among others.
    INT via_service(KIND_COL_LEAF), via_cast(KIND_COL_LEAF);
    auto t = Text(text);
    Convert_VARCHAR_to_XXX(&via_service, t.get(), &style, lang.get());
    Cast_VARCHAR_to_INT(&via_cast, t.get());
    EXPECT_EQ(via_service.Has_value(), via_cast.Has_value()) << text;
    // Each call may create its own error object, so presence and Message_id are compared instead
    // of the pointers.
    EXPECT_EQ(!!via_service.data_error, !!via_cast.data_error) << text;
    if (via_service.data_error) {
      EXPECT_EQ(via_service.data_error->Message_id, via_cast.data_error->Message_id);
    }
    if (via_service.Has_value()) {
      EXPECT_EQ(via_service.data_val, via_cast.data_val) << text;
    }
  }

  BIGINT big(KIND_COL_LEAF);
  // The magnitude 9223372036854775808 does not fit in an int64_t, so parsing the digits first and
  // negating afterwards would fail here.
  Convert_VARCHAR_to_XXX(&big, Text("-9223372036854775808").get(), &style, lang.get());
  EXPECT_EQ(big.data_val, INT64_MIN);

  BIT bit(KIND_COL_LEAF);
  Convert_VARCHAR_to_XXX(&bit, Text("true").get(), &style, lang.get());
  EXPECT_EQ(bit.data_val, 1);

  FLOAT f(KIND_COL_LEAF);
  Convert_VARCHAR_to_XXX(&f, Text("1.5e3").get(), &style, lang.get());
  EXPECT_EQ(f.data_val, 1500.0);

  VARBINARY vb(KIND_COL_LEAF, 10);
  Convert_VARCHAR_to_XXX(&vb, Text("0x0aff").get(), &style, lang.get());
  ASSERT_TRUE(vb.Has_value());
  EXPECT_EQ(vb.data_val, std::string("\x0a\xff", 2));

  // A fixed-length target of 5 pads the two characters with three blanks.
  VARCHAR c(KIND_COL_LEAF, 5, true);
  Convert_VARCHAR_to_XXX(&c, Text("ab").get(), &style, lang.get());
  EXPECT_EQ(c.data_val, "ab   ");

  // Dates read ambiguous texts by the language's order.
  DATE d(KIND_COL_LEAF);
  // Day first makes this 5 January; month first would give 1 May.
  Convert_VARCHAR_to_XXX(&d, Text("05/01/2020").get(), &style, lang.get());
  ASSERT_TRUE(d.Has_value());
  EXPECT_EQ(d.data_val.String(), "2020-01-05 00:00:00");
  // A TIME is held as a full datetime on the day 1900-01-01.
  TIME t(KIND_COL_LEAF);
  Convert_VARCHAR_to_XXX(&t, Text("10:30:01").get(), &style, lang.get());
  EXPECT_EQ(t.data_val.String(), "1900-01-01 10:30:01");
  DATETIME dt(KIND_COL_LEAF);
  // There is no month 13, and DMY does not turn the year-first text into 13 January. The failure
  // is read from the target slot.
  Convert_VARCHAR_to_XXX(&dt, Text("2020-13-01").get(), &style, lang.get());
  ASSERT_NE(dt.data_error, nullptr);
  EXPECT_EQ(dt.data_error->Message_id, quarn::ERROR_SQLDATA_VARCHAR_CONVERT_DATETIME_FAILED);
}

TEST(SlotServicesConvertTest, NullTextGivesNullTarget) {
  auto lang = Language("en-us");
  INT style(KIND_RO_LEAF);
  // The text would convert to INT, so the NULL result can only come from the flag.
  auto null_text = Text("123");
  null_text->Set_NULL_state();
  INT i(KIND_COL_LEAF);
  DATETIME dt(KIND_COL_LEAF);
  VARCHAR v(KIND_COL_LEAF, 10, false);
  NUMERIC n(KIND_COL_LEAF, 5, 2);
  Convert_VARCHAR_to_XXX(&i, null_text.get(), &style, lang.get());
  Convert_VARCHAR_to_XXX(&dt, null_text.get(), &style, lang.get());
  Convert_VARCHAR_to_XXX(&v, null_text.get(), &style, lang.get());
  Convert_VARCHAR_to_XXX(&n, null_text.get(), &style, lang.get());
  // The casts give the list one common pointer type, which the compiler could not deduce from four
  // different slot types.
  for (const Header* h : {static_cast<const Header*>(&i), static_cast<const Header*>(&dt),
                          static_cast<const Header*>(&v), static_cast<const Header*>(&n)}) {
    EXPECT_EQ(h->data_error, nullptr);
    EXPECT_TRUE(h->data_NULL_flag);
  }
}

TEST(SlotServicesConvertDeathTest, UnhandledTargetPanics) {
  auto lang = Language("en-us");
  INT style(KIND_RO_LEAF);
  // BIT has a conversion from text, but BOOLEAN, the result type of logic, has none.
  BOOLEAN b(KIND_COL_LEAF);
  EXPECT_DEATH(Convert_VARCHAR_to_XXX(&b, Text("1").get(), &style, lang.get()), "impossible");
}

// --- Export text --------------------------------------------------------------

class SlotServicesExportTest : public ::testing::Test {
 protected:
  // The culture supplies names such as the "Jan" expected for DATETIME below.
  void SetUp() override { culture_ = lang::Find_langinfo("en-us"); }

  // The export text of s appended after a prefix that must survive.
  std::string Export(const quarn::IDataslot& s) {
    // If the export replaced the buffer instead of appending, substr would cut off its first
    // character, turning "-42" into "42", or throw on an emptied buffer.
    std::string buf = "<";
    // The three formats apply to DATE, TIME and DATETIME, in that order.
    Append_export(buf, s, "yyyy-MM-dd", "HH:mm:ss.fff", "dd MMM yyyy HH:mm:ss", *culture_);
    return buf.substr(1);
  }

  std::shared_ptr<const lang::Langinfo> culture_;
};

TEST_F(SlotServicesExportTest, TextOfEveryType) {
  EXPECT_EQ(Export(*Int_slot<INT>(-42)), "-42");
  EXPECT_EQ(Export(*Int_slot<TINYINT>(0)), "0");
  EXPECT_EQ(Export(*Int_slot<BIGINT>(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(Export(*Int_slot<BIT>(1)), "1");
  EXPECT_EQ(Export(*Int_slot<BIT>(0)), "0");

  struct Float_case {
    double v;
    const char* want;
  };
  // Floats use the fewest digits that read back to the same double, with an exponent of at least
  // two digits. The cases include the smallest subnormal and the largest finite double.
  for (const Float_case& c : {Float_case{100, "1e+02"}, Float_case{1.5, "1.5e+00"}, Float_case{0, "0e+00"},
                              Float_case{-0.000125, "-1.25e-04"}, Float_case{0.1, "1e-01"},
                              Float_case{1.0 / 3, "3.333333333333333e-01"}, Float_case{5e-324, "5e-324"},
                              Float_case{1.7976931348623157e308, "1.7976931348623157e+308"}}) {
    FLOAT f(KIND_TMP);
    f.data_val = c.v;
    EXPECT_EQ(Export(f), c.want) << c.v;
  }

  // The declared scale sets the number of decimals, so 3.1 becomes 3.10.
  EXPECT_EQ(Export(*Numeric(5, 2, "3.1")), "3.10");
  EXPECT_EQ(Export(*Numeric(5, 0, "3")), "3");
  EXPECT_EQ(Export(*Numeric(5, 2, "-0.5")), "-0.50");
  MONEY m(KIND_TMP);
  ASSERT_EQ(quad::From_string(m.data_val, 19, 4, "12.34"), nullptr);
  EXPECT_EQ(Export(m), "12.3400");

  DATE d(KIND_TMP);
  d.data_val = mdat::MyDatetime::From_parts(2020, 1, 5, 0, 0, 0, 0);
  EXPECT_EQ(Export(d), "2020-01-05");
  TIME t(KIND_TMP);
  // Of the 123456789 nanoseconds, fff shows three digits, and the 1900-01-01 part does not appear.
  t.data_val = mdat::MyDatetime::From_parts(1900, 1, 1, 15, 7, 9, 123456789);
  EXPECT_EQ(Export(t), "15:07:09.123");
  DATETIME dt(KIND_TMP);
  dt.data_val = mdat::MyDatetime::From_parts(2020, 1, 5, 15, 7, 9, 0);
  EXPECT_EQ(Export(dt), "05 Jan 2020 15:07:09");

  EXPECT_EQ(Export(*Text("a;b")), "a;b");
  EXPECT_EQ(Export(*Text("ab   ", 5, true)), "ab   ");
  EXPECT_EQ(Export(*Text("")), std::string(1, '\0'));  // not the same as NULL

  VARBINARY vb(KIND_TMP, 10);
  vb.data_val = std::string("\x0a\xff", 2);
  EXPECT_EQ(Export(vb), "0x0aff");
  // An empty binary keeps its 0x prefix, unlike the NULL slots in the next test, which add
  // nothing.
  vb.data_val.clear();
  EXPECT_EQ(Export(vb), "0x");

  // VOID yields no text even without being set to NULL.
  EXPECT_EQ(Export(VOID(KIND_TMP)), "");
}

TEST_F(SlotServicesExportTest, NullAppendsNothing) {
  // NULL is handled before the datatype matters: a BOOLEAN holding a value has no export text and
  // dies in MisuseDies.
  BOOLEAN b(KIND_TMP);
  b.Set_NULL_state();
  EXPECT_EQ(Export(b), "");
  auto i = Int_slot<INT>(5);
  i->Set_NULL_state();
  EXPECT_EQ(Export(*i), "");
  auto t = Text("");
  t->Set_NULL_state();
  EXPECT_EQ(Export(*t), "");
  DATETIME dt(KIND_TMP);
  dt.Set_NULL_state();
  EXPECT_EQ(Export(dt), "");
}

TEST_F(SlotServicesExportTest, MisuseDies) {
  auto bad = Int_slot<INT>(5);
  // Errors have no text form, so a caller must deal with them before exporting.
  bad->data_error = Some_error();
  EXPECT_DEATH(Export(*bad), "assertion failed");
  BOOLEAN b(KIND_TMP);
  EXPECT_DEATH(Export(b), "impossible");
  auto lang = Language("en-us");
  EXPECT_DEATH(Export(*lang), "impossible");
}

// --- Rows ------------------------------------------------------------------

TEST(SlotServicesRowTest, CloneRowForOrderby) {
  auto n = Numeric(12, 3, "5");
  auto c = Text("abc", 5, true);
  DATE d(KIND_TMP);
  d.data_val = mdat::MyDatetime::From_parts(2020, 1, 5, 0, 0, 0, 0);
  const quarn::Row row = {n.get(), c.get(), &d};

  // The clones are kept in store while the row holds plain pointers, so store must outlive out.
  Slot_store store;
  const quarn::Row out = Clone_row_for_orderby(store, KIND_COL_LEAF, row);
  // Three columns plus one leading slot that has no counterpart in the source row.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(store.size(), 4u);
  for (const quarn::IDataslot* s : out) {
    EXPECT_EQ(s->Kind(), KIND_COL_LEAF);
    // The error is checked first because NULL_flag() dies on a slot that has one.
    EXPECT_EQ(s->Error(), nullptr);
    EXPECT_TRUE(s->NULL_flag());
  }
  ASSERT_EQ(out[0]->Datatype(), quarn::BIGINT);
  EXPECT_EQ(static_cast<const BIGINT*>(out[0])->data_val, 0);

  ASSERT_EQ(out[1]->Datatype(), quarn::NUMERIC);
  // Only the shape is cloned: precision 12 and scale 3 carry over, but the value 5 becomes a zero
  // at that scale.
  const auto* num = static_cast<const NUMERIC*>(out[1]);
  EXPECT_EQ(num->Data_precision, 12);
  EXPECT_EQ(num->Data_scale, 3);
  EXPECT_EQ(Decimal_text(num->data_val), "0.000");

  ASSERT_EQ(out[2]->Datatype(), quarn::VARCHAR);
  const auto* chr = static_cast<const VARCHAR*>(out[2]);
  EXPECT_EQ(chr->Data_precision, 5);
  EXPECT_TRUE(chr->Data_fixlen_flag);
  EXPECT_EQ(out[3]->Datatype(), quarn::DATE);

  // New slots, not the row's own.
  for (size_t i = 0; i < row.size(); i++) EXPECT_NE(out[i + 1], row[i]);

  // An empty row still yields the leading slot. The store is appended to, so its size goes from 4
  // to 5.
  const quarn::Row empty = Clone_row_for_orderby(store, KIND_COL_LEAF, {});
  EXPECT_EQ(empty.size(), 1u);
  EXPECT_EQ(store.size(), 5u);
}

}  // namespace
}  // namespace data

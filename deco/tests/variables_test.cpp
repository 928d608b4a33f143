// The variable table and the decorator's set-up failures.
#include <gtest/gtest.h>

#include <thread>

#include "data/slot_services.h"
#include "data/slots.h"
#include "data/text.h"
#include "deco/decorator_base.h"
#include "quarn/globals.h"

namespace {

using deco::Dictionary_VARIABLE;

// A structured binding is not moved implicitly on return, so handing the unique_ptr to the caller
// needs the explicit move. The check is an EXPECT because ASSERT macros only work in functions
// that return void.
std::unique_ptr<quarn::IDataslot> var_text(const char* t) {
  auto [s, err] = data::New_VARIABLE_VARCHAR_value(t);
  EXPECT_EQ(err, nullptr);
  return std::move(s);
}

TEST(Variables, PutAndGet) {
  Dictionary_VARIABLE v;
  ASSERT_EQ(v.Put_owned("@a", var_text("x")), nullptr);
  auto [s, err] = v.Get_symbol_entry("@a");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(data::Get_value_from_VARCHAR(*s), "x");
  quarn::Err dup = v.Put_owned("@a", var_text("y"));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->Message_id, 1208u);
  EXPECT_EQ(dup->Error_short(), "Syntax error. Variable @a already exists.");
  // The refused second Put_owned must leave the first value "x" in place.
  EXPECT_EQ(data::Get_value_from_VARCHAR(*v.Get_symbol_entry("@a").first), "x");
  auto [none, nerr] = v.Get_symbol_entry("@b");
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(nerr, nullptr);
  EXPECT_EQ(nerr->Error_short(), "Syntax error. Variable @b not declared.");
  // With no "_@current_db_name" entry the name reads as empty text, not as an error.
  EXPECT_EQ(v.Get_current_db_name(), "");
  ASSERT_EQ(v.Put_owned("_@current_db_name", var_text("Sales")), nullptr);
  EXPECT_EQ(v.Get_current_db_name(), "Sales");
}

TEST(Variables, TimestampIsRefreshedInPlace) {
  Dictionary_VARIABLE v;
  auto ts = std::make_unique<data::DATETIME>(quarn::KIND_VAR_LEAF);
  ts->Set_to_NULL();
  // The table takes ownership of the slot, so a plain pointer is kept to show that the refresh
  // changes this same object and does not put a new one in its place.
  data::DATETIME* raw = ts.get();
  ASSERT_EQ(v.Put_owned("_@current_timestamp", std::move(ts)), nullptr);
  v.Update_current_timestamp();
  EXPECT_EQ(raw->Error(), nullptr);
  EXPECT_FALSE(raw->NULL_flag());
  EXPECT_EQ(v.Get_symbol_entry("_@current_timestamp").first, raw);
}

TEST(VariablesDeathTest, OnlyVariableSlots) {
  Dictionary_VARIABLE v;
  auto s = var_text("x");
  // Only the kind is changed, so the assertion can fire for no other reason.
  s->Set_kind(quarn::KIND_TMP);
  EXPECT_DEATH(v.Put("@a", s.get()), "assertion failed");
}

TEST(Decorator, SetUpFailuresGiveNoDecorator) {
  quarn::G_SERVER_DEFAULT_COLLATION = "zz_ci_ai";
  auto [d0, err0] = deco::New_decorator("sa", 1000, "english", "master", 0, nullptr);
  EXPECT_EQ(d0, nullptr);
  ASSERT_NE(err0, nullptr);
  EXPECT_EQ(err0->Message_id, 1386u);
  // A valid collation lets the second call get past the first failure and reach the unknown
  // language. The global keeps this value after the test.
  quarn::G_SERVER_DEFAULT_COLLATION = "en_cs_as";
  auto [d, err] = deco::New_decorator("sa", 1000, "klingon", "master", 0, nullptr);
  EXPECT_EQ(d, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, 1004u);
}

// A dead decorator's memory serves the thread's next one; one that dies on
// another thread is given to that thread, or back to the allocator.
TEST(Decorator, MemoryOfADeadDecoratorServesTheNext) {
  auto a = std::make_unique<deco::Decorator>();
  auto b = std::make_unique<deco::Decorator>();
  // Both are alive, so they cannot share memory.
  EXPECT_NE(a.get(), b.get());
  void* was_a = a.get();
  a.reset();
  auto c = std::make_unique<deco::Decorator>();
  EXPECT_EQ(static_cast<void*>(c.get()), was_a);
  std::thread([&] {
    // Both objects were built on the main thread and die on this one.
    b.reset();
    c.reset();
    auto d = std::make_unique<deco::Decorator>();
    EXPECT_EQ(d->VARIABLES.Get_current_db_name(), "");
  }).join();
  auto e = std::make_unique<deco::Decorator>();
  // Whichever memory serves it, a new decorator must start with its fields reset.
  EXPECT_EQ(e->Basicblock_first, nullptr);
}

}  // namespace

// Tree equivalence of decorated expressions.
#include "deco/tree_equivalence.h"
#include "deco_test_util.h"

namespace {

using namespace deco_test;

// Operand order, types and collation all count. Folding can make different texts equal: 1 + 2 and
// 2 + 1 both become the constant 3, but stay different trees when it is off.
TEST(TreeEquivalence, Table) {
  struct {
    const char* a;
    const char* b;
    bool fold;
    bool equal;
  } cases[] = {
      {"c_int", "c_int", true, true},
      {"c_int", "c_int2", true, false},
      {"c_int + 1", "c_int + 1", true, true},
      {"c_int + 1", "1 + c_int", true, false},
      {"c_int + 1", "c_int + 1.0", true, false},
      {"CAST(c_vc AS VARCHAR(10))", "CAST(c_vc AS VARCHAR(20))", true, false},
      {"CAST(c_vc AS VARCHAR(10))", "CAST(c_vc AS VARCHAR(10))", true, true},
      {"c_int", "c_int + 0", true, false},
      {"count(c_int)", "count(c_int)", true, true},
      {"c_vc = 'a'", "c_vc = 'a'", true, true},
      {"c_vc = 'a'", "c_vc = 'a' COLLATE fr_cs_as", true, false},
      {"1 + 2", "2 + 1", true, true},
      {"1 + 2", "2 + 1", false, false},
      {"@i * 2", "@i * 2", true, true},
  };
  for (auto& c : cases) {
    // Both trees come from one fixture, so equal leaves can refer to the same column and variable
    // slots.
    Deco_fixture f;
    auto [a, e1] = f.decorate(c.a, c.fold);
    ASSERT_EQ(e1, nullptr) << c.a;
    auto [b, e2] = f.decorate(c.b, c.fold);
    ASSERT_EQ(e2, nullptr) << c.b;
    EXPECT_EQ(deco::Compare_tok_trees(a, b), c.equal) << c.a << " vs " << c.b;
    // The swapped call checks that the answer does not depend on argument order.
    EXPECT_EQ(deco::Compare_tok_trees(b, a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace

// Batch compatibility groups.
#include <gtest/gtest.h>

#include "ast/tests/statement_print.h"

namespace ast_test {
namespace {

struct Compat_case {
  // Checked in this order against one parser. Only the last one may be refused.
  std::vector<Compatibility> bits;
  const char* refused;  // the 1504 argument of the last bit, or "" when all pass
};

// Feeds each list to Check_compatibility one bit at a time, as the statements of a batch would be.
// A bit is judged against those accepted before it, so the same bit can pass in one list and fail
// in another: SELECT passes after a table variable and INSERT, but is refused after CREATE TABLE.
TEST(Compatibility, Groups) {
  const Compat_case cases[] = {
      {{COMPAT_CREATE_TABLE, COMPAT_INSERT}, "INSERT"},
      {{COMPAT_CREATE_TABLE, COMPAT_SELECT}, "SELECT"},
      {{COMPAT_SELECT, COMPAT_TRUNCATE_WITH_SHRINK_FILE}, ""},
      {{COMPAT_TRUNCATE, COMPAT_CREATE_INDEX}, "CREATE INDEX"},
      {{COMPAT_CREATE_VARIABLE_TABLE, COMPAT_INSERT, COMPAT_SELECT}, ""},
      {{COMPAT_CREATE_TABLE, COMPAT_CREATE_VARIABLE_TABLE}, "DECLARE @mytable TABLE"},
      {{COMPAT_ALTER_SERVER_PARAMETER, COMPAT_ALTER_SERVER_PARAMETER, COMPAT_ALTER_SERVER_PARAMETER}, ""},
      {{COMPAT_CREATE_LOGIN, COMPAT_ALTER_SERVER_PARAMETER}, "ALTER SERVER PARAMETER"},
      {{COMPAT_BACKUP, COMPAT_RESTORE}, ""},
      {{COMPAT_BACKUP, COMPAT_SELECT}, "SELECT"},
      {{COMPAT_CREATE_LOGIN, COMPAT_CREATE_USER, COMPAT_CREATE_ROLE, COMPAT_DROP_ROLE}, ""},
      {{COMPAT_CREATE_DATABASE, COMPAT_ALTER_AUTHORIZATION, COMPAT_CREATE_LOGIN}, "CREATE LOGIN"},
      {{COMPAT_CREATE_TABLE, COMPAT_CREATE_TABLE, COMPAT_CREATE_INDEX, COMPAT_DROP_INDEX}, ""},
      {{COMPAT_SHRINK, COMPAT_DROP_DATABASE}, "DROP DATABASE"},
  };
  for (const Compat_case& c : cases) {
    // A new parser per case, because Compatibilities builds up over the calls and would carry one
    // list into the next.
    auto [p, err] = New_parser("en_cs_as", "db", 0, nullptr);
    ASSERT_EQ(err, nullptr);
    quarn::Err last;
    for (size_t i = 0; i < c.bits.size(); i++) {
      Compatibility before = p->Compatibilities;
      last = p->Check_compatibility(c.bits[i]);
      if (i + 1 < c.bits.size()) { ASSERT_EQ(last, nullptr) << c.refused; }
      // A refusal must leave the collected bits as they were, so that the refused statement does
      // not count as part of the batch.
      if (last) { EXPECT_EQ(p->Compatibilities, before); }
    }
    if (*c.refused == 0) {
      EXPECT_EQ(last, nullptr);
    } else {
      ASSERT_NE(last, nullptr) << c.refused;
      EXPECT_EQ(last->Message_id, 1504u);
      EXPECT_EQ(last->Error_short(),
                std::string(c.refused) + " is not compatible with one or many previous statement(s) in the batch.");
    }
  }
}

// Names come out in the function's own order, SELECT before INSERT. For an unknown bit the number
// printed is the whole mask, not just the unknown part: 2 to the power 40 is 1099511627776, and
// the known bit adds 1.
TEST(Compatibility, String) {
  EXPECT_EQ(Compatibility_String(0), "");
  EXPECT_EQ(Compatibility_String(COMPAT_INSERT | COMPAT_SELECT), "COMPAT_SELECT, COMPAT_INSERT");
  EXPECT_EQ(Compatibility_String(COMPAT_ALTER_SERVER_PARAMETER | (Compatibility{1} << 40)),
            "COMPAT_ALTER_SERVER_PARAMETER, unknown Compatibility 1099511627777");
}

// Check_compatibility takes exactly one bit, and both two bits and none end the process.
// EXPECT_DEATH runs the call in a child process, so the parser here is not changed by the first
// call.
TEST(CompatibilityDeathTest, NotOneBitIsAFault) {
  auto [p, err] = New_parser("en_cs_as", "db", 0, nullptr);
  ASSERT_EQ(err, nullptr);
  EXPECT_DEATH(p->Check_compatibility(COMPAT_SELECT | COMPAT_INSERT), "impossible");
  EXPECT_DEATH(p->Check_compatibility(0), "impossible");
}

}  // namespace
}  // namespace ast_test

// Batches of session statements run through the whole road: parse, lock,
// decorate, emit, check, run.
#include <gtest/gtest.h>

#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

TEST(Batch, First_batch_declare_set_if_while_print) {
  Batch_session s;
  Batch_result r = s.Run(
      "DECLARE @i INT = 0, @acc VARCHAR(20) = '';\n"
      "WHILE @i < 3\n"
      "BEGIN\n"
      "  SET @i = @i + 1;\n"
      "  IF @i = 2 PRINT 'two' ELSE PRINT @i;\n"
      "END\n"
      "PRINT 'done', @i;\n");
  EXPECT_EQ(r.Error_text(), "");
  EXPECT_EQ(r.Prints(), (std::vector<std::string>{"1", "two", "3", "done 3"}));
  EXPECT_EQ(r.Return_code, 0);
}

}  // namespace

// The options of a session's first batch follow server parameter 6.
#include <gtest/gtest.h>

#include "ast/parser_base.h"
#include "dict/dict.h"
#include "platform/files.h"
#include "quarn/context.h"

namespace {

// Shows that Get_default_options follows the current parameter value: a newly created master
// database gives both flags, and setting the parameter to 0 leaves just OPTION_ANSI_NULL_DFLT_ON.
// It works in a temporary directory.
TEST(DefaultOptions, FollowTheQuotedIdentifierParameter) {
  auto [cwd, ce] = platform::Working_directory();
  ASSERT_FALSE(ce);
  auto [dir, de] = platform::Make_temp_directory("/tmp/ast_test_");
  ASSERT_FALSE(de);
  ASSERT_FALSE(platform::Change_directory(dir));
  dict::Create_master_db();
  dict::MASTER.Open();
  dict::MASTER.Load_dict_from_master_db();
  EXPECT_EQ(ast::Get_default_options(), ast::OPTION_QUOTED_IDENTIFIER | ast::OPTION_ANSI_NULL_DFLT_ON);
  quarn::Context sa;
  sa.Ctx_login_id = dict::SA_LOGIN_ID;
  EXPECT_EQ(dict::MASTER.Update_sysparameter_value_int(sa, dict::PARAM_SERVER_QUOTED_IDENTIFIER, 0,
                                                       dict::PARAM_UPDATE_IN_EFFECT),
            nullptr);
  EXPECT_EQ(ast::Get_default_options(), ast::OPTION_ANSI_NULL_DFLT_ON);
  // Goes back before the removal, so the process is not left with a deleted working directory.
  EXPECT_FALSE(platform::Change_directory(cwd));
  EXPECT_FALSE(platform::Remove_all(dir));
}

}  // namespace

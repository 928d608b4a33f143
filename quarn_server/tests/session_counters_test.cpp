// What @@IDENTITY and @@ROWCOUNT report beside the server's own work
// tables, through real SQL against the server process: grouping and
// sorting fill tables of their own, and those rows are no rows of the
// user's, so the values stay as the user's last statements left them:
// in the same batch, from batch to batch inside a transaction, and when
// read inside an aggregate while the groups are built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_server/tests/sql_client.h"

namespace {

using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using Rows = std::vector<std::vector<std::string>>;

class Session_counters : public quarn_server_test::Suite_server_test {};

struct Counter_case {
  const char* name;
  // Batches run in turn on one session, in a database of the case's own
  // with the table c (id IDENTITY from 10 by 5, v) and the table plain (v,
  // no IDENTITY); the last one's last result set is checked.
  std::vector<const char*> batches;
  Rows want;
};

TEST_F(Session_counters, WorkTablesLeaveIdentityAndRowcountAsTheUsersStatementsLeftThem) {
  const std::vector<Counter_case> cases = {
      {"MAX beside @@IDENTITY in the inserting batch",
       {"INSERT INTO c (v) VALUES (1), (2), (2); SELECT MAX(id), @@IDENTITY FROM c"},
       {{"20", "20"}}},
      {"COUNT(*) beside @@IDENTITY in the inserting batch",
       {"INSERT INTO c (v) VALUES (6); SELECT COUNT(*), @@IDENTITY FROM c"},
       {{"1", "10"}}},
      {"every group of a GROUP BY, sorted",
       {"INSERT INTO c (v) VALUES (1), (2), (2), (3); "
        "SELECT v, COUNT(*), @@IDENTITY FROM c GROUP BY v ORDER BY COUNT(*), v"},
       {{"1", "1", "25"}, {"3", "1", "25"}, {"2", "2", "25"}}},
      {"@@IDENTITY read inside the aggregates while the groups are built",
       {"INSERT INTO c (v) VALUES (1), (2), (2), (3); "
        "SELECT v, MAX(@@IDENTITY), MIN(@@IDENTITY + id) FROM c GROUP BY v ORDER BY v"},
       {{"1", "25", "35"}, {"2", "25", "40"}, {"3", "25", "50"}}},
      {"a sort without grouping",
       {"INSERT INTO c (v) VALUES (5), (4); SELECT TOP (1) v, id, @@IDENTITY FROM c ORDER BY v"},
       {{"4", "15", "15"}}},
      {"from batch to batch inside a transaction",
       {"BEGIN TRANSACTION; INSERT INTO c (v) VALUES (7), (8)", "SELECT MAX(id), COUNT(*), @@IDENTITY FROM c",
        "SELECT v, @@IDENTITY FROM c GROUP BY v ORDER BY v"},
       {{"7", "15"}, {"8", "15"}}},
      {"the user's insert into a table without IDENTITY still clears it",
       {"INSERT INTO c (v) VALUES (1); INSERT INTO plain (v) VALUES (1); SELECT MAX(id), @@IDENTITY FROM c"},
       {{"10", "<NULL>"}}},
      {"@@ROWCOUNT of the user's insert beside an aggregate",
       {"INSERT INTO c (v) VALUES (1), (1), (2); SELECT COUNT(*), @@ROWCOUNT FROM c"},
       {{"3", "3"}}},
      {"@@ROWCOUNT of the user's insert inside a grouped sort",
       {"INSERT INTO c (v) VALUES (1), (1), (2); SELECT COUNT(*), v, @@ROWCOUNT FROM c GROUP BY v ORDER BY COUNT(*)"},
       {{"1", "2", "3"}, {"2", "1", "3"}}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Counter_case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A database of its own for each case, and a session of its own.
    const std::string db = "counters" + std::to_string(i);
    {
      auto admin = Login();
      ASSERT_NE(admin, nullptr);
      Expect_ok(*admin, "CREATE DATABASE " + db);
    }
    auto s = Login(db);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE TABLE c (id INT IDENTITY(10, 5) NOT NULL, v INT NULL); CREATE TABLE plain (v INT NULL)");
    Result last;
    for (const char* b : c.batches) {
      last = Run_batch_text(*s, b);
      ASSERT_TRUE(last.broken.empty() && last.errors.empty() && last.rc == 0) << b << "\n" << last.Describe();
    }
    ASSERT_FALSE(last.sets.empty()) << last.Describe();
    EXPECT_EQ(last.sets.back(), c.want) << last.Describe();
  }
}

}  // namespace

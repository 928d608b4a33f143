/*
 * Exercises Registration as a collector of lock and permission requests, held in one list for
 * databases and one for objects. The tests feed it through Register_object, Register_db and
 * Register_object_qname, then read both lists directly. Has_requests is checked around a grant
 * that the test plays out itself by editing the entries, and Debug_text against fixed fragments of
 * its layout.
 */
#include "lk/registration.h"

#include <gtest/gtest.h>

#include <string>

namespace lk {
namespace {

using quarn::Permission_t;
// The three values are distinct bits, so a merged set can be checked as a plain sum: 1 and 4 give
// 5.
constexpr auto SELECT = static_cast<Permission_t>(1);
constexpr auto INSERT = static_cast<Permission_t>(4);
constexpr auto MODIFY_DATABASE = static_cast<Permission_t>(0x10);

TEST(Registration, MergesByNameAndNeverLowers) {
  Registration r(3);
  r.Register_object("db1", "dbo", "t", LOCK_SHARED, SELECT);
  r.Register_object("db1", "dbo", "t", LOCK_EXCLUSIVE, INSERT);
  // Fatal checks, because items[0] of both lists is read next and an empty list would be read out
  // of bounds.
  ASSERT_EQ(r.Reg_objreslist.items.size(), 1u);
  ASSERT_EQ(r.Reg_dbreslist.items.size(), 1u);
  const auto& o = r.Reg_objreslist.items[0];
  EXPECT_EQ(o.lock_requested, LOCK_EXCLUSIVE);
  EXPECT_EQ(o.lock_acquired, LOCK_NONE);
  EXPECT_EQ(o.Permissions_required, static_cast<Permission_t>(5));
  const auto& d = r.Reg_dbreslist.items[0];
  // The exclusive request on the table leaves its database at shared, while the table's
  // permissions gather on the database entry too: 1 | 4 = 5.
  EXPECT_EQ(d.lock_requested, LOCK_SHARED);
  EXPECT_EQ(d.Permissions_required, static_cast<Permission_t>(5));

  // Shared after exclusive only adds permissions.
  r.Register_object("db1", "dbo", "t", LOCK_SHARED, static_cast<Permission_t>(8));
  EXPECT_EQ(r.Reg_objreslist.items[0].lock_requested, LOCK_EXCLUSIVE);
  EXPECT_EQ(r.Reg_objreslist.items[0].Permissions_required, static_cast<Permission_t>(13));

  // The database raised to exclusive after one of its tables.
  r.Register_db("db1", LOCK_EXCLUSIVE, MODIFY_DATABASE);
  EXPECT_EQ(r.Reg_dbreslist.items[0].lock_requested, LOCK_EXCLUSIVE);
  // The three table registrations left 1 | 4 | 8 = 0x0D on the database; adding 0x10 gives 0x1D.
  EXPECT_EQ(r.Reg_dbreslist.items[0].Permissions_required, static_cast<Permission_t>(0x1D));

  // Entries keep the order of their first registration.
  r.Register_object_qname(quarn::Object_qname_t{"db2", "s", "u", "U"}, LOCK_SHARED, SELECT);
  // Registering an object of a database not seen before also adds an entry for that database.
  ASSERT_EQ(r.Reg_dbreslist.items.size(), 2u);
  EXPECT_EQ(r.Reg_dbreslist.items[1].Db_name, "db2");
  EXPECT_EQ(r.Reg_objreslist.items[1].Object_name, "u");
}

TEST(Registration, LaterBatchOfTransactionRequestsOnlyUpgrades) {
  Registration r(0);
  r.Register_object("db1", "dbo", "t", LOCK_SHARED, SELECT);
  EXPECT_TRUE(r.Has_requests());
  // As the lock manager leaves a granted entry.
  for (auto& e : r.Reg_dbreslist.items) e.lock_acquired = e.lock_requested, e.lock_requested = LOCK_NONE;
  // The request must be copied before it is cleared; in the other order lock_acquired would end up
  // as LOCK_NONE.
  for (auto& e : r.Reg_objreslist.items) e.lock_acquired = e.lock_requested, e.lock_requested = LOCK_NONE;

  // What is held asks for nothing: a batch registered again under its
  // granted locks (parsed anew) needs no second grant.
  EXPECT_FALSE(r.Has_requests());
  r.Register_object("db1", "dbo", "t", LOCK_SHARED, INSERT);
  // The shared lock already held covers a new shared request, so no lock is asked for, yet the
  // permissions still grow to 1 | 4 = 5.
  EXPECT_EQ(r.Reg_objreslist.items[0].lock_requested, LOCK_NONE);
  EXPECT_EQ(r.Reg_objreslist.items[0].Permissions_required, static_cast<Permission_t>(5));
  EXPECT_FALSE(r.Has_requests());
  r.Register_object("db1", "dbo", "t", LOCK_EXCLUSIVE, INSERT);
  EXPECT_TRUE(r.Has_requests());
  // An upgrade shows as exclusive requested beside shared acquired. The database needs only the
  // shared lock it already holds, so its request stays empty.
  EXPECT_EQ(r.Reg_objreslist.items[0].lock_requested, LOCK_EXCLUSIVE);
  EXPECT_EQ(r.Reg_objreslist.items[0].lock_acquired, LOCK_SHARED);
  EXPECT_EQ(r.Reg_dbreslist.items[0].lock_requested, LOCK_NONE);
}

// Two spellings of one name are one entry: names are compared in the
// canonical form (lower case, NFC), not byte for byte.
TEST(Registration, SpellingsOfOneNameAreOneEntry) {
  Registration r(0);
  r.Register_object("Sales", "DBO", "Orders", LOCK_SHARED, SELECT);
  r.Register_object("SALES", "dbo", "ORDERS", LOCK_EXCLUSIVE, INSERT);
  // One spelling has the accented letter as a single code point, the other as E followed by a
  // combining accent; lowering and composing the second yields the first.
  r.Register_object("sales", "dbo", "caf\u00e9", LOCK_SHARED, SELECT);
  r.Register_object("sales", "dbo", "CAFE\u0301", LOCK_SHARED, SELECT);
  ASSERT_EQ(r.Reg_dbreslist.items.size(), 1u);
  EXPECT_EQ(r.Reg_dbreslist.items[0].Db_name, "sales");
  ASSERT_EQ(r.Reg_objreslist.items.size(), 2u);
  EXPECT_EQ(r.Reg_objreslist.items[0].Object_name, "orders");
  EXPECT_EQ(r.Reg_objreslist.items[0].lock_requested, LOCK_EXCLUSIVE);
  EXPECT_EQ(r.Reg_objreslist.items[1].Object_name, "caf\u00e9");
  // Different names stay apart.
  r.Register_object("sales", "dbo", "orders2", LOCK_SHARED, SELECT);
  EXPECT_EQ(r.Reg_objreslist.items.size(), 3u);
  EXPECT_EQ(Default_lock_name_canonical_form("\u00c9T\u00c9"), "\u00e9t\u00e9");
}

TEST(Registration, DebugListing) {
  Registration r(4);
  r.Register_object("db1", "dbo", "t", LOCK_EXCLUSIVE, INSERT);
  const std::string text = r.Debug_text();
  // The + 1 takes in the newline itself. If there were no newline, npos + 1 would wrap to 0 and
  // the empty result would fail the comparison.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "--- Registration content for worker id 4 ---\n");
  // The column padding is part of the expected text, so a change of widths fails here. A lock not
  // yet acquired prints as dashes.
  EXPECT_NE(text.find("db:  db1                             req:LOCK_SHARED       acq:---             "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("obj: db1.dbo.t                       req:LOCK_EXCLUSIVE    acq:---             "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  EXPECT_EQ(String(static_cast<Lock_t>(5)), "---");
}

}  // namespace
}  // namespace lk

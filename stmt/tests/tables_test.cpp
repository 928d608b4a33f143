// CREATE, ALTER and DROP TABLE and INDEX over a real instance and a real
// write cache: nonclustered indexes filled from the table's rows, unique
// violations undone, clustered indexes re-keying an empty table with its
// permissions kept.
#include <gtest/gtest.h>

#include <functional>

#include "btree/btree.h"
#include "data/record.h"
#include "platform/files.h"
#include "stmt/tests/catalogue_fixture.h"

namespace stmt_test {
namespace {

// Test fixture that starts with an empty database "shop". Its helpers write rows through the write
// cache and walk the stored B-tree pages, so a test can compare what an index holds as well as the
// message a statement returns.
class Tables : public Catalogue_test {
 protected:
  // The base fixture is set up first because Run depends on it. A fatal failure here makes gtest
  // skip the test body, so the tests can take "shop" for granted.
  void SetUp() override {
    Catalogue_test::SetUp();
    ASSERT_EQ(Run("CREATE DATABASE shop"), "ok");
  }

  quarn::Object_qname_t Q(const std::string& table) { return {"shop", "dbo", table, table}; }

  // Inserts n rows as a committed data change would: `fill` sets the
  // columns of row i (the ROWID is numbered by the insertion).
  void Insert_rows(const std::string& table, int n, const std::function<void(quarn::Row&, int)>& fill) {
    // ASSERT_* leaves only this helper, not the calling test. After a failure here the test goes
    // on without the rows, and its later checks fail too.
    auto g = Table("shop", table);
    ASSERT_TRUE(g);
    New_batch();
    data::Slot_store store;
    // One row buffer serves all n insertions, so `fill` must set the state of every nullable
    // column each time, or the value of the previous row stays in it. Slot 0 is the ROWID; the
    // declared columns start at slot 1.
    auto lr = data::New_leaf_row(store, quarn::KIND_COL_LEAF, *g->Base);
    btree::Inspad_bag bag;
    bag.Initialize(Q(table), *g);
    for (int i = 0; i < n; i++) {
      fill(lr.row, i);
      // A null result means success. The ASSERT stops at the first failed row, before the commit
      // below, so a partial set of rows is not committed by this helper.
      ASSERT_EQ(btree::Insert_row_into_base_table_and_indexes(Wc(), bag, *g, lr.row, nullptr, false), nullptr);
    }
    // The draft pages must become TRANSITORY before COMMIT. Both steps come after the loop, so the
    // n rows are committed together.
    Wc().Transform_all_DRAFT_elements_to_TRANSITORY();
    Wc().COMMIT();
  }
  // The slot is marked as holding a value first, since the reused row may still have it as NULL.
  // The cast is unchecked: the column must be an INT and v must fit in 32 bits.
  static void Set_int(quarn::IDataslot* s, int64_t v) {
    data::Head(*s).Set_value_state();
    static_cast<data::INT&>(*s).data_val = static_cast<int32_t>(v);
  }
  // Same order as Set_int; the unchecked cast needs a VARCHAR column.
  static void Set_text(quarn::IDataslot* s, std::string v) {
    data::Head(*s).Set_value_state();
    static_cast<data::VARCHAR&>(*s).data_val = std::move(v);
  }

  // Column `col` of every record of the B-tree, in key order, as read from
  // the files by a new write cache (INT columns; "NULL" for NULL).
  std::vector<std::string> Column_in_key_order(const quarn::Tabledef& td, size_t col) {
    // A new batch comes first, so the pages are not taken from the write cache that made the
    // changes.
    New_batch();
    std::vector<std::string> out;
    data::Slot_store store;
    auto lr = data::New_leaf_row(store, quarn::KIND_COL_LEAF, td);
    auto [info, err] = Wc().Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
    EXPECT_FALSE(err);
    // The EXPECT above has already failed the test, so the empty result cannot make a caller that
    // expects an empty index pass.
    if (err) return out;
    cache::Page_no_t p = Wc().Ppage(info)->Pinf_root_page_no();
    Wc().Unpin(info);
    // One loop does both the descent from the root and the scan along the leaves; page number 0
    // ends it.
    while (p != 0) {
      auto [e, ferr] = Wc().Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(td, p);
      EXPECT_FALSE(ferr);
      cache::Page page = *Wc().Ppage(e);
      // The pin is released before moving on, so the walk holds at most one page pinned at a time.
      Wc().Unpin(e);
      // Depth above 0 means an inner page. Following its bottom target leads to the leaf with the
      // lowest keys, from which the next links give key order.
      if (page.Pg_page_depth() > 0) {
        p = page.Pg_bottom_target_page_no();
        continue;
      }
      for (int i = 0; i < page.Pg_tuple_count(); i++) {
        // Every record is decoded into the same row, so its value is turned into text before the
        // next record overwrites it.
        data::Read_row_from_record(lr.row, td, page.Pg_tuple(i));
        const auto& h = data::Head(*lr.row[col]);
        out.push_back(h.Has_value() ? std::to_string(static_cast<data::INT&>(*lr.row[col]).data_val) : "NULL");
      }
      p = page.Has_no_next() ? 0 : page.Pg_next_no();
    }
    return out;
  }
  // An error from Stat_kind also gives false, so true is the stronger answer: the path was
  // examined and something is there.
  bool File_exists(const std::string& path) {
    auto [kind, err] = platform::Stat_kind(path, false);
    return !err && kind != platform::File_kind::NOT_FOUND;
  }
};

// The steps build on each other: t is renamed to u, so the later CREATE TABLE u must collide with
// the renamed table, and the DROP must remove that same one.
TEST_F(Tables, CreateAlterDropTable) {
  EXPECT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b VARCHAR(10) NULL)", "shop"), "ok");
  auto g = Table("shop", "t");
  ASSERT_TRUE(g);
  EXPECT_GE(g->Gtblid, 7000000);
  EXPECT_TRUE(File_exists(g->Base->Td_file_path));
  EXPECT_EQ(Run("ALTER TABLE t WITH NAME = u", "shop"), "ok");
  EXPECT_FALSE(Table("shop", "t"));
  EXPECT_EQ(Run("ALTER TABLE u ALTER COLUMN b WITH NAME = c", "shop"), "ok");
  EXPECT_TRUE(Table("shop", "u")->Colmap.count("c"));
  EXPECT_EQ(Run("CREATE TABLE u (x INT)", "shop"), "error 1424: Master db: object name \"shop.dbo.u\" already exists.");
  // The path is copied before the DROP, because afterwards the table can no longer be looked up.
  const std::string path = Table("shop", "u")->Base->Td_file_path;
  EXPECT_EQ(Run("DROP TABLE u", "shop"), "ok");
  EXPECT_FALSE(Table("shop", "u"));
  EXPECT_FALSE(File_exists(path));
  // A missing table is a warning, and the batch goes on.
  EXPECT_EQ(Run("DROP TABLE u;\nCREATE TABLE v (a INT)", "shop").substr(0, 11), "ok\nWARNING ");
  EXPECT_TRUE(Table("shop", "v"));
}

TEST_F(Tables, NonclusteredIndexIsFilledFromTheRows) {
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT NULL, pad VARCHAR(200) NULL)", "shop"), "ok");
  // Enough rows for several leaves; b runs backwards, with NULLs.
  const int n = 600;
  // Rows 0, 7, ..., 595 get NULL, which makes 86 NULLs and 514 numbers. For the others b = 600 -
  // i, so row 1 has 599 and row 599 has 1: index order is the reverse of insertion order.
  Insert_rows("t", n, [](quarn::Row& r, int i) {
    Set_int(r[1], i);
    if (i % 7 == 0) {
      // NULL has to be set explicitly: at i = 7 the slot still holds 594 from row 6.
      data::Head(*r[2]).Set_NULL_state();
    } else {
      Set_int(r[2], n - i);
    }
    Set_text(r[3], std::string(150, static_cast<char>('a' + i % 26)));
  });
  EXPECT_EQ(Run("CREATE INDEX ix_b ON t (b)", "shop"), "ok");
  auto g = Table("shop", "t");
  ASSERT_TRUE(g && g->Indexmap.count("ix_b"));
  const quarn::Tabledef& ix = *g->Indexmap.at("ix_b");
  // The fill is part of the statement, so the index must already be VALID when Run returns.
  EXPECT_EQ(ix.Td_status, quarn::TD_STATUS_VALID);
  // Every row is in the index, committed to its file, in key order (NULLs
  // first, then b ascending).
  Forget_read_cache();  // read from the file itself
  auto keys = Column_in_key_order(ix, 0);
  ASSERT_EQ(keys.size(), static_cast<size_t>(n));
  std::vector<std::string> want;
  for (int i = 0; i < n; i += 7) want.push_back("NULL");
  // This inverts b = n - i: the value b belongs to row n - b, which is NULL when that is a
  // multiple of 7. So b = 5 (row 595) and b = 600 (row 0) are left out, while b = 1 (row 599) is
  // kept.
  for (int b = 1; b <= n; b++)
    if ((n - b) % 7 != 0) want.push_back(std::to_string(b));
  EXPECT_EQ(keys, want);

  // A unique index over the same rows (a is unique).
  EXPECT_EQ(Run("CREATE UNIQUE INDEX ux_a ON t (a)", "shop"), "ok");
  EXPECT_EQ(Column_in_key_order(*Table("shop", "t")->Indexmap.at("ux_a"), 0).size(), static_cast<size_t>(n));
}

TEST_F(Tables, UniqueIndexOnDuplicatesLeavesNothing) {
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT NULL)", "shop"), "ok");
  // Rows 5 and 33 both get b = 5, and 33 itself never occurs, so there is exactly one duplicate
  // pair.
  Insert_rows("t", 40, [](quarn::Row& r, int i) {
    Set_int(r[1], i);
    Set_int(r[2], i == 33 ? 5 : i);  // 5 twice
  });
  std::vector<std::string> before;
  // The swap takes the listing out of the temporary pair. It is made after the table exists and
  // before the failing statement, so an index file left behind would raise the later count.
  platform::List_directory("index").first.swap(before);
  const std::string out = Run("CREATE UNIQUE INDEX ux ON t (b)", "shop");
  // The first 11 characters are "error 1462:", so the test does not depend on the rest of the
  // message; the full text is printed on failure.
  EXPECT_EQ(out.substr(0, 11), "error 1462:") << out;
  auto g = Table("shop", "t");
  EXPECT_EQ(g->Indexmap.count("ux"), 0u);
  EXPECT_EQ(g->Base->Td_status, quarn::TD_STATUS_VALID);
  // The index file is gone; the table can still be indexed.
  auto [after, lerr] = platform::List_directory("index");
  EXPECT_FALSE(lerr);
  EXPECT_EQ(after.size(), before.size());
  // Without UNIQUE the same rows are accepted, and both entries for 5 count towards the 40.
  EXPECT_EQ(Run("CREATE INDEX ix ON t (b)", "shop"), "ok");
  EXPECT_EQ(Column_in_key_order(*Table("shop", "t")->Indexmap.at("ix"), 0).size(), 40u);
}

TEST_F(Tables, IndexOnEmptyTableAndDropAndRename) {
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT NULL)", "shop"), "ok");
  EXPECT_EQ(Run("CREATE INDEX ix ON t (b)", "shop"), "ok");
  auto ix = Table("shop", "t")->Indexmap.at("ix");
  // An index made on an empty table must still have a readable page info and root, or the EXPECTs
  // inside the walk fail.
  EXPECT_TRUE(Column_in_key_order(*ix, 0).empty());
  EXPECT_EQ(Run("ALTER INDEX ix ON t WITH NAME = iy", "shop"), "ok");
  EXPECT_TRUE(Table("shop", "t")->Indexmap.count("iy"));
  // The path is read under the new name and before the drop, while the index can still be found.
  const std::string path = Table("shop", "t")->Indexmap.at("iy")->Td_file_path;
  EXPECT_EQ(Run("DROP INDEX iy ON t", "shop"), "ok");
  EXPECT_FALSE(File_exists(path));
  EXPECT_EQ(Run("DROP INDEX iy ON t", "shop").substr(0, 11), "ok\nWARNING ");
}

TEST_F(Tables, CancelDuringFillRemovesTheIndex) {
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT NULL)", "shop"), "ok");
  Insert_rows("t", 10, [](quarn::Row& r, int i) {
    Set_int(r[1], i);
    Set_int(r[2], i);
  });
  Null_conn conn;
  ctx.Ctx_conn = &conn;
  // The flag is raised after the rows are committed and before the statement starts, so the result
  // does not depend on timing between threads.
  ctx.Ctx_cancel.store(quarn::CANCEL_COMMUNICATION);
  EXPECT_EQ(Run("CREATE INDEX ix ON t (b)", "shop"), "error 1485: Communication failure. Session is terminated.");
  // ctx belongs to the fixture and outlives conn, so the pointer is cleared before conn goes out
  // of scope. The cancel flag is reset with it, so nothing later in the test sees it.
  ctx.Ctx_conn = nullptr;
  ctx.Ctx_cancel.store(quarn::CANCEL_NONE);
  EXPECT_EQ(Table("shop", "t")->Indexmap.count("ix"), 0u);
}

TEST_F(Tables, ClusteredIndexRekeysAnEmptyTableAndKeepsItsGrants) {
  ASSERT_EQ(Run("CREATE LOGIN ann WITH PASSWORD = 'Secret-1'"), "ok");
  ASSERT_EQ(Run("CREATE USER ann FOR LOGIN ann", "shop"), "ok");
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT NULL)", "shop"), "ok");
  ASSERT_EQ(Run("CREATE INDEX ix ON t (b)", "shop"), "ok");
  ASSERT_EQ(Run("GRANT SELECT, UPDATE ON t TO ann", "shop"), "ok");
  // The id is noted before the re-keying, so the check below can show that the re-made table keeps
  // it.
  const int64_t id = Table("shop", "t")->Gtblid;

  EXPECT_EQ(Run("CREATE CLUSTERED INDEX ck ON t (a)", "shop"), "ok");
  auto g = Table("shop", "t");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Base->Td_index_name, "ck");
  ASSERT_EQ(g->Base->Td_nk.size(), 2u);  // a plain index key ends with the row id
  EXPECT_EQ(g->Base->Td_nk[0]->Cd_colname, "a");
  EXPECT_EQ(g->Base->Td_nk[1]->Cd_colname, "rowid");
  EXPECT_EQ(g->Gtblid, id);
  EXPECT_TRUE(g->Indexmap.count("ix"));
  // The permissions are bits in a mask: SELECT is 1 and UPDATE is 2, which gives 3.
  EXPECT_EQ(Permissions("shop", "ann", "t"), "grant 3 deny 0");
  // The re-made table takes rows under its new key.
  Insert_rows("t", 5, [](quarn::Row& r, int i) {
    // a falls from 10 to 6 while the ROWID rises, so reading 6 to 10 below proves that the table
    // is ordered by a and not by insertion.
    Set_int(r[1], 10 - i);
    Set_int(r[2], i);
  });
  EXPECT_EQ(Column_in_key_order(*Table("shop", "t")->Base, 1), (std::vector<std::string>{"6", "7", "8", "9", "10"}));
  // ix was created before the re-keying; five entries show that it still follows insertions into
  // the re-made table.
  EXPECT_EQ(Column_in_key_order(*Table("shop", "t")->Indexmap.at("ix"), 0).size(), 5u);
  // A second clustered key is the catalogue's error.
  EXPECT_EQ(Run("CREATE CLUSTERED INDEX ck2 ON t (b)", "shop").substr(0, 11), "error 1441:");
}

TEST_F(Tables, ClusteredIndexOnATableWithRowsIsRefused) {
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT NULL)", "shop"), "ok");
  Insert_rows("t", 1, [](quarn::Row& r, int) {
    Set_int(r[1], 1);
    Set_int(r[2], 2);
  });
  // Comparing the whole dictionary before and after catches any change the refused statement
  // leaves, not just one to t.
  const std::string before = dict_snapshot();
  EXPECT_EQ(Run("CREATE CLUSTERED INDEX ck ON t (a)", "shop"),
            "error 1503: Cannot create CLUSTERED index on table \"shop.dbo.t\", because it is not empty.");
  EXPECT_EQ(dict_snapshot(), before);
  EXPECT_EQ(Column_in_key_order(*Table("shop", "t")->Base, 1), (std::vector<std::string>{"1"}));
  // A primary key without a cluster type on a table keyed by its row id is
  // clustered too.
  EXPECT_EQ(Run("ALTER TABLE t ADD PRIMARY KEY (a)", "shop").substr(0, 11), "error 1503:");
}

// The re-keying formats the new files before it changes anything: when
// that fails, the old table, its index, its files and its grants stay.
TEST_F(Tables, FailedClusteredIndexLeavesTheOldTableWhole) {
  ASSERT_EQ(Run("CREATE LOGIN ann WITH PASSWORD = 'Secret-1'"), "ok");
  ASSERT_EQ(Run("CREATE USER ann FOR LOGIN ann", "shop"), "ok");
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT NULL)", "shop"), "ok");
  ASSERT_EQ(Run("CREATE INDEX ix ON t (b)", "shop"), "ok");
  ASSERT_EQ(Run("GRANT SELECT ON t TO ann", "shop"), "ok");
  const std::string before = dict_snapshot();
  auto g = Table("shop", "t");
  // Paths are copied while the old table is current, so the check afterwards looks for the
  // original files.
  const std::vector<std::string> paths = {g->Base->Td_file_path, g->Indexmap.at("ix")->Td_file_path};

  batch_setup = [](cache::Wcache& wc) { wc.Set_limits_for_testing(2560, 0); };  // no page can be formatted
  const std::string out = Run("CREATE CLUSTERED INDEX ck ON t (a)", "shop");
  // The hook stays set until cleared, and the insertions below need a write cache that can format
  // pages.
  batch_setup = nullptr;
  EXPECT_EQ(out.substr(0, 11), "error 1458:") << out;
  EXPECT_EQ(dict_snapshot(), before);
  EXPECT_EQ(Permissions("shop", "ann", "t"), "grant 1 deny 0");
  for (const auto& p : paths) EXPECT_TRUE(File_exists(p)) << p;
  // b runs 3, 2, 1, so "1", "2", "3" from ix shows that the old table and its index still take
  // rows and keep them sorted.
  Insert_rows("t", 3, [](quarn::Row& r, int i) {
    Set_int(r[1], i);
    Set_int(r[2], 3 - i);
  });
  EXPECT_EQ(Column_in_key_order(*Table("shop", "t")->Indexmap.at("ix"), 0),
            (std::vector<std::string>{"1", "2", "3"}));
}

// The emitted operands of every catalogue statement, in order.
TEST_F(Catalogue_test, EmittedInstructions) {
  ASSERT_EQ(Run("CREATE DATABASE shop"), "ok");
  ASSERT_EQ(Run("CREATE TABLE t (a INT NOT NULL)", "shop"), "ok");
  // `operands` is the five operands of the instruction as rendered by `text` below, joined by
  // single spaces.
  struct Case {
    std::string text;
    quarn::Instrcode_t code;
    std::string operands;
  };
  // Renders an operand so that its type shows as well as its value: an unused operand is "-" while
  // an empty string is ''. The return type is spelled out because the branches return both
  // literals and strings.
  auto text = [](const quarn::Operand& o) -> std::string {
    if (std::holds_alternative<std::monostate>(o)) return "-";
    if (auto* s = std::get_if<quarn::Shared_value<std::string>>(&o)) return "'" + **s + "'";
    if (auto* q = std::get_if<quarn::Shared_value<quarn::Object_qname_t>>(&o)) return (*q)->String();
    if (auto* l = std::get_if<quarn::Shared_value<quarn::Text_list>>(&o)) {
      std::string r = "[";
      for (const auto& n : **l) r += n + ";";
      return r + "]";
    }
    // Permissions print as their combined mask: UPDATE (2) with DELETE (8) gives "perm10".
    if (auto* p = std::get_if<quarn::Permission_t>(&o)) return "perm" + std::to_string(*p);
    if (auto* b = std::get_if<bool>(&o)) return *b ? "true" : "false";
    if (auto* i = std::get_if<int64_t>(&o)) return std::to_string(*i);
    if (auto* id = std::get_if<dict::Server_parameter_t>(&o)) return "param" + std::to_string(*id);
    // Of the password hash only its presence is shown, so the expected text does not depend on the
    // hash value.
    if (auto* lp = std::get_if<quarn::Shared_value<dict::Login_params>>(&o))
      return "login{" + (*lp)->Lgp_name + "|" + ((*lp)->Lgp_password_hash.empty() ? "" : "hash") + "|" +
             (*lp)->Lgp_default_database + "|" + (*lp)->Lgp_default_language + "|" + (*lp)->Lgp_disable_option + "}";
    if (auto* dp = std::get_if<quarn::Shared_value<dict::Database_params>>(&o))
      return "db{" + (*dp)->Dbp_name + "|" + (*dp)->Dbp_status + "|" + (*dp)->Dbp_mode + "|" + (*dp)->Dbp_access + "}";
    if (auto* tp = std::get_if<quarn::Shared_value<dict::Table_params>>(&o))
      return "table{" + (*tp)->Table_qname.String() + "|" + (*tp)->Change_table_name + "|" +
             (*tp)->Change_table_name_original + "|" + (*tp)->Column_name + "|" + (*tp)->Change_column_name + "|" +
             std::to_string((*tp)->Change_column_nullability) + "}";
    if (auto* ip = std::get_if<quarn::Shared_value<dict::Index_params>>(&o)) {
      std::string r = "index{" + (*ip)->Table_qname.String() + "|" + (*ip)->Index_name + "|" +
                      (*ip)->Index_name_original + "|" + std::to_string((*ip)->Index_type) + "|" +
                      std::to_string((*ip)->Cluster_type) + "|";
      for (const auto& c : (*ip)->Colname_list) r += c + ";";
      return r + "}";
    }
    if (std::holds_alternative<quarn::GTabledef_ref>(o)) return "gtabledef";
    // An operand of any other type prints its type name, so a mismatch can be read in the failure
    // message.
    return quarn::Operand_type_name(o);
  };
  // The statements are parsed and emitted but not run, so DROP TABLE t does not affect the cases
  // after it. Several cases fix how names are folded: NAME = U yields "u" as the name and keeps
  // "U" as the original spelling.
  const std::vector<Case> cases = {
      {"ALTER SERVER PARAMETER SET server_read_timeout = 60", 740, "param9 60 '' - -"},
      {"CREATE LOGIN ann WITH PASSWORD = 'Secret-1', DEFAULT_DATABASE = shop", 741,
       "'ann' login{ann|hash|shop|en-us|} - - -"},
      {"ALTER LOGIN ann WITH DEFAULT_LANGUAGE = english", 742, "'ann' login{|||en-us|} - - -"},
      {"ALTER LOGIN ann DISABLE", 742, "'ann' login{||||disable} - - -"},
      {"DROP LOGIN ann", 743, "'ann' - - - -"},
      {"CREATE USER u FOR LOGIN ann", 744, "'shop' 'u' 'ann' - -"},
      {"ALTER USER u WITH NAME = v, LOGIN = bob", 745, "'shop' 'u' 'v' 'bob' -"},
      {"DROP USER u", 746, "'shop' 'u' - - -"},
      {"CREATE ROLE r", 747, "'shop' 'r' - - -"},
      {"ALTER ROLE r ADD MEMBER m", 748, "'shop' 'r' '' 'm' ''"},
      {"ALTER ROLE r DROP MEMBER m", 748, "'shop' 'r' '' '' 'm'"},
      {"ALTER ROLE r WITH NAME = s", 748, "'shop' 'r' 's' '' ''"},
      {"DROP ROLE r", 749, "'shop' 'r' - - -"},
      {"GRANT SELECT ON t TO u, r", 750, "shop.dbo.t perm1 [u;r;] - -"},
      {"DENY SELECT ON t TO u", 751, "shop.dbo.t perm1 [u;] - -"},
      {"REVOKE UPDATE, DELETE ON t FROM u", 752, "shop.dbo.t perm10 [u;] false -"},
      {"REVOKE SELECT ON t FROM ALL", 752, "shop.dbo.t perm1 [] true -"},
      {"CREATE DATABASE d", 753, "'d' - - - -"},
      {"ALTER DATABASE d SET OFFLINE", 754, "'d' db{|offline||} - - -"},
      {"ALTER DATABASE d MODIFY NAME = e", 754, "'d' db{e|||} - - -"},
      {"DROP DATABASE d", 755, "'d' - - - -"},
      {"CREATE TABLE t2 (a INT)", 756, "'shop' 'dbo' gtabledef - -"},
      {"ALTER TABLE t WITH NAME = U", 757, "table{shop.dbo.t|u|U|||0} - - - -"},
      {"ALTER TABLE t ALTER COLUMN a NULL", 757, "table{shop.dbo.t|||a||1} - - - -"},
      {"DROP TABLE t", 758, "shop.dbo.t - - - -"},
      {"CREATE INDEX Ix ON t (a)", 759, "index{shop.dbo.t|ix|Ix|4|3|a;rowid;} - - - -"},
      {"ALTER INDEX ix ON t WITH NAME = Iy", 760, "shop.dbo.t 'ix' 'iy' 'Iy' -"},
      {"DROP INDEX ix ON t", 761, "shop.dbo.t 'ix' - - -"},
      {"ALTER AUTHORIZATION ON DATABASE::d TO ann", 762, "'d' 'ann' - - -"},
  };
  for (const Case& c : cases) {
    lk::Registration reg(1);
    auto [p, perr] = ast::New_parser("en_ci_ai", "shop", ast::OPTION_ANSI_NULL_DFLT_ON, &reg);
    ASSERT_FALSE(perr);
    ASSERT_FALSE(p->Attach_batch("\n  " + c.text));
    ASSERT_FALSE(p->Parse_all_AST()) << c.text;
    quarn::Basicblock bb;
    emit::BBlock b(bb);
    // Stays null if the batch has no catalogue statement. The size check after the loop then ends
    // the test before node is dereferenced.
    const ast::Token* node = nullptr;
    for (ast::Token* t = p->Batch_ast_anchor; t != nullptr; t = t->Next())
      if (t->Tok_category != ast::TOK_STMT_ASSIGNMENT) {
        ASSERT_TRUE(emit::Instr_walk_catalogue_statement(b, t));
        node = t;
      }
    // Must be an ASSERT, since the next step takes element 0 of the list.
    ASSERT_EQ(bb.Bb_instr3ac_list.size(), 1u) << c.text;
    const quarn::Instr3ac& in = bb.Bb_instr3ac_list[0];
    EXPECT_EQ(in.Code, c.code) << c.text;
    EXPECT_EQ(in.Batch_line_no, 2u) << c.text;
    EXPECT_EQ(in.Batch_line_pos, static_cast<uint32_t>(node->Tok_batch_line.Pos)) << c.text;
    std::string ops;
    for (int i = 0; i < 5; i++) ops += (i ? " " : "") + text(in.Arg(i));
    EXPECT_EQ(ops, c.operands) << c.text;
  }
}

// A table variable's definition emits nothing; N catalogue statements add
// N instructions to one block.
TEST_F(Catalogue_test, TableVariablesEmitNothing) {
  lk::Registration reg(1);
  auto [p, perr] = ast::New_parser("en_ci_ai", "trashdb", ast::OPTION_ANSI_NULL_DFLT_ON, &reg);
  ASSERT_FALSE(perr);
  ASSERT_FALSE(p->Attach_batch("DECLARE @t TABLE (a INT)"));
  ASSERT_FALSE(p->Parse_all_AST());
  quarn::Basicblock bb;
  emit::BBlock b(bb);
  int creates = 0;
  // The DECLARE is parsed into a CREATE TABLE token, which the emitter must accept with true while
  // adding no instruction.
  for (ast::Token* t = p->Batch_ast_anchor; t != nullptr; t = t->Next())
    if (t->Tok_category == ast::TOK_STMT_CREATE_TABLE) {
      creates++;
      EXPECT_TRUE(emit::Instr_walk_catalogue_statement(b, t));
    }
  // Without this count the empty list below would also pass if the parser had produced no such
  // token at all.
  EXPECT_EQ(creates, 1);
  EXPECT_TRUE(bb.Bb_instr3ac_list.empty());
}

}  // namespace
}  // namespace stmt_test

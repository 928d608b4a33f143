// INSERT, UPDATE, DELETE, TRUNCATE and SHRINK over real tables: autocommit,
// transactions, the row-count record, failures that change nothing, and
// UPDATE keeping each row's ROWID.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cache/journal.h"
#include "msgp/append.h"
#include "quarn/codes.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "stmt/tests/dml_fixture.h"

namespace stmt_test {
namespace {

// The exact bytes sent for a finished statement: the response type, then the signed row count.
// Tests compare the whole captured stream with it, so an extra record would fail them as well.
std::string Count_record(int64_t n) {
  std::string b;
  msgp::AppendUint64(b, quarn::RESTYP_EXECUTION_FINISHED);
  msgp::AppendInt64(b, n);
  return b;
}

// Gives each test an empty table t with the columns ROWID, IDENTITY, n and v and the indexes ix_n
// and ix_v. Rows reads it back as "ROWID|IDENTITY|n|v" lines; ROWIDs count from 0 and identities
// go 100, 110, 120.
class Data_change_test : public Dml_test {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the base one has to be called explicitly, and
    // before the table is made.
    Dml_test::SetUp();
    t_ = Make_rowid_table("t", 7100000, true);
  }
  // Returns the error and does not assert, so that tests of failing statements can inspect it.
  Err Insert_values(std::vector<Row> rows, bool explicit_identity = false) {
    return stmt::INSERT_VALUES(ctx_, Qname("t"), t_.gtd, rows, explicit_identity);
  }
  // Rows (n, v) in one statement.
  void Insert_nv(const std::vector<std::pair<int, std::string>>& nv) {
    // Both columns are given as text, the INT n too: {3, "c"} becomes the values "3" and "c".
    std::vector<Row> rows;
    for (auto& [n, v] : nv) rows.push_back(Values(t_.gtd, {{t_.n_col, std::to_string(n)}, {t_.v_col, v}}));
    Err err = Insert_values(rows);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_FALSE(err) << err->Error_short();
  }
  Rtable t_;
};

TEST_F(Data_change_test, InsertValuesCommitsInOrderAndSendsTheCountAfterTheCommit) {
  // The n values are out of order on purpose, so that numbering by VALUES order can be told from
  // numbering by key.
  Insert_nv({{3, "c"}, {1, "a"}, {2, "b"}});
  EXPECT_EQ(Take_sent(), Count_record(3));
  EXPECT_EQ(wc_->Wpc_last_rowcount, 3);
  EXPECT_TRUE(wc_->Wpc_last_identity_exists);
  // The identity of the last row of the statement: 100 for the first, then two steps of 10.
  EXPECT_EQ(wc_->Wpc_last_identity, 120);
  // Committed: a new write cache (as another session) reads them from the
  // files, numbered in VALUES order.
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|3|c", "1|110|1|a", "2|120|2|b"}));
  EXPECT_EQ(Leaf_rows(*t_.ix_n), 3u);
  EXPECT_EQ(Leaf_rows(*t_.ix_v), 3u);
}

TEST_F(Data_change_test, NocountSendsNothingButSetsTheRowCount) {
  // NOCOUNT suppresses only the record to the client; the count kept in the write cache is still
  // set.
  ctx_.Ctx_nocount = true;
  Insert_nv({{1, "a"}, {2, "b"}, {3, "c"}});
  EXPECT_EQ(Take_sent(), "");
  EXPECT_EQ(wc_->Wpc_last_rowcount, 3);
}

// A statement that fails after changing rows changes nothing: no row of it
// is visible, none reaches the files, and the earlier statement stands.
TEST_F(Data_change_test, FailingStatementLeavesNothingBehind) {
  Insert_nv({{1, "a"}});
  // Take_sent empties the captured stream, so the checks below see only what the failing
  // statements send.
  Take_sent();
  struct Case {
    const char* name;
    uint32_t message;
    std::function<std::vector<Row>()> rows;
  };
  // In both cases the first row is good and the second fails, so the statement has already changed
  // the table when the error comes and has something to undo.
  const Case cases[] = {
      {"NOT NULL in the second row", quarn::ERROR_TABLE_COLUMN_DOESNT_ALLOW_NULL,
       [&] {
         return std::vector<Row>{Values(t_.gtd, {{t_.n_col, "2"}, {t_.v_col, "b"}}), Values(t_.gtd, {{t_.n_col, "3"}})};
       }},
      {"value error in the second row", 1016,
       [&] {
         Row bad = Values(t_.gtd, {{t_.n_col, "3"}, {t_.v_col, "x"}});
         // The slot itself carries the error, and the statement reports it when it gets to this
         // row.
         data::Head(*bad[static_cast<size_t>(t_.v_col)])
             .Set_error_state(quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW, quarn::ERROR_BATCH_ABORT, int64_t{30}, int64_t{20}));
         return std::vector<Row>{Values(t_.gtd, {{t_.n_col, "2"}, {t_.v_col, "b"}}), bad};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Err err = Insert_values(c.rows());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message_id, c.message);
    EXPECT_EQ(Take_sent(), "") << "no count for a failed statement";
    // Without the write cache, Rows can see only what reached the files. Both cases expect the
    // same single row, so nothing of the first failure may linger into the second.
    Drop_write_cache();
    EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|a"}));
    EXPECT_EQ(Leaf_rows(*t_.ix_n), 1u);
  }
}

TEST_F(Data_change_test, DuplicateKeyKeepsTheRowThatWasThere) {
  // A unique index on v.
  t_.ix_v->Td_index_type = quarn::TD_UNIQUE;
  // The index is redefined while the table is still empty, so no entry exists in the old layout.
  // Entries hold v and the ROWID (column 0), but the key in Td_nk is v alone; with the ROWID in
  // the key, no two rows would ever collide.
  t_.ix_v->Td_coldefs = {t_.gtd->Base->Td_coldefs[static_cast<size_t>(t_.v_col)], t_.gtd->Base->Td_coldefs[0]};
  t_.ix_v->Td_nk = {t_.gtd->Base->Td_coldefs[static_cast<size_t>(t_.v_col)]};
  Insert_nv({{1, "a"}});
  // "A" collides with the "a" already there because the comparison ignores case. The row with "b"
  // goes in before the failure and has to vanish with it.
  Err err = Insert_values({Values(t_.gtd, {{t_.n_col, "2"}, {t_.v_col, "b"}}),
                           Values(t_.gtd, {{t_.n_col, "3"}, {t_.v_col, "A"}})});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_DUPLICATE_KEY_FOUND);
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|a"}));
}

TEST_F(Data_change_test, InsideATransactionNothingReachesTheFilesUntilCommit) {
  // With a count above zero the statement leaves its changes in the write cache and does not
  // commit by itself.
  ctx_.Ctx_trancount = 1;
  Insert_nv({{1, "a"}, {2, "b"}});
  EXPECT_EQ(Take_sent(), Count_record(2)) << "the count is sent all the same";
  EXPECT_EQ(Rows(t_.gtd).size(), 2u) << "the session sees its own rows";
  // The files still hold the empty table.
  cache::Wcache other(journal_.get(), *gpc_);
  // A second write cache over the same journal and page cache knows nothing of the changes held in
  // wc_, so it reads the committed page info. The page comes back pinned and has to be unpinned
  // after use.
  auto [e, err] = other.Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(*t_.gtd->Base);
  ASSERT_FALSE(err);
  EXPECT_EQ(other.Ppage(e)->Pinf_total_leaf_tuples_count(), 0u);
  other.Unpin(e);
  // COMMIT TRANSACTION publishes both.
  wc_->COMMIT();
  ctx_.Ctx_trancount = 0;
  // This has to follow the COMMIT: changes still held only in the write cache would be lost with
  // it.
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd).size(), 2u);
}

TEST_F(Data_change_test, InsertSelectReadsOnlyTheRowsThatWereThere) {
  Insert_nv({{1, "a"}, {2, "b"}});
  Take_sent();
  // INSERT INTO t (n, v) SELECT n + 10, v FROM t
  Row src = Full_row_of(t_.gtd);
  // The cursor puts each fetched row into the slots of src, and the conversion block below reads
  // those same slots. Source and target are one table, so the scan is open while rows are added to
  // it.
  auto scan = csr::New_cursor_table_with_row(t_.gtd, src);
  csr::Cursor_from from;
  from.Root_curs = scan.get();
  quarn::Insert_select_params p;
  p.Ins_cursor = &from;
  // The block fills only n and v of this row; ROWID and IDENTITY are left to the INSERT, which
  // numbers the new rows.
  p.Ins_base_row = data::New_leaf_row(store_, quarn::KIND_TMP, *t_.gtd->Base).row;
  p.Ins_conversion_basicblock = Block([&]() -> Err {
    Set_int(p.Ins_base_row[static_cast<size_t>(t_.n_col)], Ival(src[static_cast<size_t>(t_.n_col)]) + 10);
    Set_text(p.Ins_base_row[static_cast<size_t>(t_.v_col)], Sval(src[static_cast<size_t>(t_.v_col)]));
    return nullptr;
  });
  ASSERT_FALSE(stmt::INSERT_SELECT(ctx_, Qname("t"), t_.gtd, p));
  EXPECT_EQ(Take_sent(), Count_record(2));
  Drop_write_cache();
  // The sources 1 and 2 give 11 and 12. Had the scan met its own new rows, 21 and 22 would follow,
  // and so on without end.
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|a", "1|110|2|b", "2|120|11|a", "3|130|12|b"}));

  // From an empty source: count 0, and still a commit.
  Table* empty = Make_table("e", 7100100, false);
  auto escan = csr::New_cursor_table_with_row(empty->gtd, Full_row(empty));
  csr::Cursor_from efrom;
  efrom.Root_curs = escan.get();
  // The parameters are used again with another source. The conversion block still reads src, which
  // does no harm as there is no source row to convert.
  p.Ins_cursor = &efrom;
  ASSERT_FALSE(stmt::INSERT_SELECT(ctx_, Qname("t"), t_.gtd, p));
  EXPECT_EQ(Take_sent(), Count_record(0));
  EXPECT_EQ(wc_->Wpc_last_rowcount, 0);
}

TEST_F(Data_change_test, DeleteCountsEachTargetRowOnceAndEmptiesEveryIndex) {
  Insert_nv({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
  Take_sent();
  // DELETE t FROM t, two WHERE t.n >= 2: each target row met twice.
  Row tr = Full_row_of(t_.gtd);
  auto target = csr::New_cursor_table_with_row(t_.gtd, tr);
  Table* two = Make_table("two", 7100200, false);
  Insert(two, 1, "x", 0);
  Insert(two, 2, "y", 0);
  // These rows were not added by a statement function, so the statement is ended and committed by
  // hand before the DELETE.
  End_statement();
  wc_->COMMIT();
  auto other = csr::New_cursor_table_with_row(two->gtd, Full_row(two));
  // The join has no condition, so it yields 4 x 2 = 8 pairs. The WHERE keeps the 6 with n of 2, 3
  // or 4, which are only 3 different target rows.
  csr::Cursor_join j;
  j.Left = target.get();
  j.Right = other.get();
  csr::Cursor_from from;
  from.Root_curs = &j;
  // The WHERE block writes its verdict into this slot and the FROM cursor reads it there, so both
  // must be given the same slot.
  from.Where_result = Bool();
  from.Where_basicblock = Cond_block(from.Where_result, [&] { return Ival(tr[static_cast<size_t>(t_.n_col)]) >= 2; });
  // The first cursor yields the joined rows; the second tells which table of the join loses its
  // row.
  ASSERT_FALSE(stmt::DELETE(ctx_, &from, target.get()));
  EXPECT_EQ(Take_sent(), Count_record(3));
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|a"}));
  EXPECT_EQ(Leaf_rows(*t_.ix_n), 1u);
  EXPECT_EQ(Leaf_rows(*t_.ix_v), 1u);

  // Matching nothing: count 0.
  from.Where_basicblock = Cond_block(from.Where_result, [] { return false; });
  ASSERT_FALSE(stmt::DELETE(ctx_, &from, target.get()));
  EXPECT_EQ(Take_sent(), Count_record(0));
}

// UPDATE t SET n = n + 100: every row once, although it is re-inserted
// while the scan is open; each row keeps its ROWID and IDENTITY, so the
// index the UPDATE leaves alone (ix_v) still leads to every row, and a
// later DELETE finds all its entries.
TEST_F(Data_change_test, UpdateKeepsRowidAndIdentitySoUntouchedIndexesStayRight) {
  Insert_nv({{1, "a"}, {2, "b"}, {3, "c"}});
  Take_sent();
  Row tr = Full_row_of(t_.gtd);
  auto target = csr::New_cursor_table_with_row(t_.gtd, tr);
  csr::Cursor_from from;
  from.Root_curs = target.get();
  quarn::Update_params p;
  // The new value needs a slot of its own: the SET block reads the old n from tr, and the old
  // value is still needed to find the entry in ix_n.
  IDataslot* new_n = Slot(quarn::INT);
  IDataslot* implicit_rowid = Slot(quarn::BIGINT);  // the implicit "rowid = NULL" of the SET list
  // The row to insert starts with the same slots as the scanned row, so columns not replaced
  // below, here IDENTITY and v, carry their old values over.
  p.Ud_insertion_base_row = tr;
  p.Ud_insertion_base_row[0] = implicit_rowid;
  p.Ud_insertion_base_row[static_cast<size_t>(t_.n_col)] = new_n;
  p.Ud_cursor = &from;
  p.Ud_target_cursor = target.get();
  p.Ud_basicblock = Block([&]() -> Err {
    Set_int(new_n, Ival(tr[static_cast<size_t>(t_.n_col)]) + 100);
    return nullptr;
  });
  // Only the index over the changed column is listed. The entries of ix_v stay as they are and
  // lead to the rows by ROWID, so a new ROWID would leave them pointing nowhere.
  p.Ud_indexes_to_update["ix_n"] = t_.ix_n;
  ASSERT_FALSE(stmt::UPDATE(ctx_, Qname("t"), p));
  EXPECT_EQ(Take_sent(), Count_record(3));
  EXPECT_EQ(wc_->Wpc_last_rowcount, 3);
  Drop_write_cache();
  // Each n grew by 100 once; a row met again after its re-insertion would show 201 or more.
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|101|a", "1|110|102|b", "2|120|103|c"}));
  // The next insert continues the numbering where it was.
  Insert_nv({{4, "d"}});
  EXPECT_EQ(Rows(t_.gtd).back(), "3|130|4|d");
  // DELETE everything: every entry of both indexes is found and removed.
  Row dr = Full_row_of(t_.gtd);
  auto dt = csr::New_cursor_table_with_row(t_.gtd, dr);
  csr::Cursor_from dfrom;
  // No WHERE block is set, so every row qualifies.
  dfrom.Root_curs = dt.get();
  ASSERT_FALSE(stmt::DELETE(ctx_, &dfrom, dt.get()));
  EXPECT_EQ(Leaf_rows(*t_.ix_n), 0u);
  EXPECT_EQ(Leaf_rows(*t_.ix_v), 0u);
}

TEST_F(Data_change_test, UpdateMeetingTheSameRowTwiceChangesItOnce) {
  Insert_nv({{1, "a"}, {2, "b"}});
  Take_sent();
  Table* two = Make_table("two", 7100200, false);
  Insert(two, 1, "x", 0);
  Insert(two, 2, "y", 0);
  End_statement();
  wc_->COMMIT();
  Row tr = Full_row_of(t_.gtd);
  auto target = csr::New_cursor_table_with_row(t_.gtd, tr);
  auto other = csr::New_cursor_table_with_row(two->gtd, Full_row(two));
  // Two rows on each side make four pairs, so the scan meets each target row twice.
  csr::Cursor_join j;
  j.Left = target.get();
  j.Right = other.get();
  csr::Cursor_from from;
  from.Root_curs = &j;
  quarn::Update_params p;
  IDataslot* new_v = Slot(quarn::VARCHAR, 20);
  p.Ud_insertion_base_row = tr;
  p.Ud_insertion_base_row[static_cast<size_t>(t_.v_col)] = new_v;
  p.Ud_cursor = &from;
  p.Ud_target_cursor = target.get();
  p.Ud_basicblock = Block([&]() -> Err {
    Set_text(new_v, Sval(tr[static_cast<size_t>(t_.v_col)]) + "!");
    return nullptr;
  });
  p.Ud_indexes_to_update["ix_v"] = t_.ix_v;
  ASSERT_FALSE(stmt::UPDATE(ctx_, Qname("t"), p));
  // Two rows changed, not four pairs; a second pass over a row would also have left "a!!".
  EXPECT_EQ(Take_sent(), Count_record(2));
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|a!", "1|110|2|b!"}));

  // A SET value that fails stops the statement, and nothing of it stays.
  p.Ud_basicblock = Block([&]() -> Err {
    new_v->Set_to_NULL();  // v is NOT NULL
    return nullptr;
  });
  Err err = stmt::UPDATE(ctx_, Qname("t"), p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_TABLE_COLUMN_DOESNT_ALLOW_NULL);
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|a!", "1|110|2|b!"}));
}

TEST_F(Data_change_test, CancelledSessionStopsADeleteAndNothingIsCommitted) {
  Insert_nv({{1, "a"}, {2, "b"}});
  Take_sent();
  // The context needs a connection for the cancel; this one discards writes and reads only end of
  // file.
  Null_conn conn;
  ctx_.Ctx_conn = &conn;
  // The cancel is already pending when the DELETE starts, so the statement has to notice it by
  // itself during its work.
  ctx_.Set_cancel(quarn::CANCEL_EOF);
  Row tr = Full_row_of(t_.gtd);
  auto target = csr::New_cursor_table_with_row(t_.gtd, tr);
  csr::Cursor_from from;
  from.Root_curs = target.get();
  Err err = stmt::DELETE(ctx_, &from, target.get());
  // Reset before the first ASSERT, which may leave the test early: conn is a local, and the
  // context must not keep a pointer to it.
  ctx_.Ctx_conn = nullptr;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_CANCEL_BY_EOF);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_SESSION_ABORT);
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd).size(), 2u);
}

TEST_F(Data_change_test, TruncateRestartsNumberingAndIsAllowedInATransaction) {
  Insert_nv({{1, "a"}, {2, "b"}, {3, "c"}});
  Take_sent();
  ctx_.Ctx_trancount = 1;
  // The last argument asks for SHRINK_FILE. Without it TRUNCATE may run in a transaction, and it
  // still reports the number of rows removed.
  ASSERT_FALSE(stmt::TRUNCATE_TABLE(ctx_, Qname("t"), t_.gtd, false));
  EXPECT_EQ(Take_sent(), Count_record(3));
  EXPECT_EQ(Rows(t_.gtd).size(), 0u);
  wc_->COMMIT();
  ctx_.Ctx_trancount = 0;
  Insert_nv({{9, "z"}});
  Drop_write_cache();
  // Numbering starts again at ROWID 0 and identity 100; after three rows, a table that was not
  // truncated would go on with 3 and 130.
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|9|z"}));
  EXPECT_EQ(Leaf_rows(*t_.ix_n), 1u);
}

TEST_F(Data_change_test, ShrinkingStatementsAreRefusedInATransaction) {
  ctx_.Ctx_trancount = 2;
  // The same function as in the test above, but the flag makes it a refused statement and adds
  // WITH SHRINK_FILE to the name in the message.
  Err e1 = stmt::TRUNCATE_TABLE(ctx_, Qname("t"), t_.gtd, true);
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1->Message_id, quarn::ERROR_TRANSACTION_FORBIDDEN_FOR_STMT);
  EXPECT_EQ(e1->Error_short(), "Statement TRUNCATE TABLE WITH SHRINK_FILE is not allowed to run inside a transaction.");
  Err e2 = stmt::SHRINK_TABLE(ctx_, Qname("t"), t_.gtd);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->Error_short(), "Statement SHRINK TABLE is not allowed to run inside a transaction.");
  EXPECT_EQ(Take_sent(), "");
}

TEST_F(Data_change_test, TruncateWithShrinkFileCutsEveryFileToTwoPages) {
  std::vector<std::pair<int, std::string>> many;
  // 3000 strings of 19 characters are 57,000 bytes of text alone, more than the two pages of 16384
  // bytes that the files are later cut to.
  for (int i = 0; i < 3000; i++) many.push_back({i, std::string(19, static_cast<char>('a' + i % 26))});
  Insert_nv(many);
  Take_sent();
  EXPECT_GT(File_size(t_.gtd->Base->Td_file_path), 2 * 16384);
  EXPECT_GT(File_size(t_.ix_v->Td_file_path), 2 * 16384);
  ASSERT_FALSE(stmt::TRUNCATE_TABLE(ctx_, Qname("t"), t_.gtd, true));
  EXPECT_EQ(Take_sent(), Count_record(3000));
  for (const std::string& path : {t_.gtd->Base->Td_file_path, t_.ix_n->Td_file_path, t_.ix_v->Td_file_path})
    EXPECT_EQ(File_size(path), 32768) << path;
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd).size(), 0u);
  Insert_nv({{1, "a"}});
  // The cut files are still usable: a new row goes in and is numbered from the start.
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|a"}));
}

TEST_F(Data_change_test, ShrinkCutsAfterTheLastUsedPageAndSendsNothing) {
  std::vector<std::pair<int, std::string>> many;
  for (int i = 0; i < 3000; i++) many.push_back({i, std::string(19, 'q')});
  Insert_nv(many);
  Take_sent();
  const int64_t before = File_size(t_.gtd->Base->Td_file_path);
  // A marker value: SHRINK must leave the row count of the previous statement alone, so 77 has to
  // be there afterwards.
  wc_->Wpc_last_rowcount = 77;
  ASSERT_FALSE(stmt::SHRINK_TABLE(ctx_, Qname("t"), t_.gtd));
  EXPECT_EQ(Take_sent(), "");
  EXPECT_EQ(wc_->Wpc_last_rowcount, 77);
  const int64_t after = File_size(t_.gtd->Base->Td_file_path);
  // Equality is allowed, since a file with no unused pages at its end has nothing to cut. It must
  // stay above two pages because the 3000 rows are still in it.
  EXPECT_LE(after, before);
  EXPECT_GT(after, 2 * 16384);
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd).size(), 3000u) << "no row lost to the cut";
}

}  // namespace
}  // namespace stmt_test

namespace stmt_test {
namespace {

// A child process commits one statement, starts a transaction, changes
// more rows and is killed; after the start-up replay the committed rows are
// there and the others are not.
TEST_F(Data_change_test, KilledSessionKeepsWhatItCommittedOnly) {
  // The pipe tells the parent when the child has reached its open transaction, so that the kill
  // cannot come too soon.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  // The child works on its own copy of the caches but on the same files. It leaves through _exit,
  // so that neither the test framework nor the fixture's clean-up runs a second time in it.
  if (pid == 0) {
    close(fds[0]);
    std::vector<Row> committed{Values(t_.gtd, {{t_.n_col, "1"}, {t_.v_col, "kept"}}),
                               Values(t_.gtd, {{t_.n_col, "2"}, {t_.v_col, "kept too"}})};
    if (stmt::INSERT_VALUES(ctx_, Qname("t"), t_.gtd, committed, false)) _exit(3);
    ctx_.Ctx_trancount = 1;  // BEGIN TRANSACTION
    std::vector<Row> open{Values(t_.gtd, {{t_.n_col, "3"}, {t_.v_col, "lost"}})};
    if (stmt::INSERT_VALUES(ctx_, Qname("t"), t_.gtd, open, false)) _exit(4);
    Row tr = Full_row_of(t_.gtd);
    auto target = csr::New_cursor_table_with_row(t_.gtd, tr);
    csr::Cursor_from from;
    from.Root_curs = target.get();
    // The open transaction also deletes the two committed rows, so the replay has to bring back
    // neither the new row nor the deletions.
    if (stmt::DELETE(ctx_, &from, target.get())) _exit(5);
    const char ready = 'R';
    if (write(fds[1], &ready, 1) != 1) _exit(6);
    for (;;) pause();  // killed here, the transaction still open
  }
  // While the parent held this end open, the read below would wait forever if the child died; with
  // it closed, the read returns 0.
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1) << "the child ended early";
  // SIGKILL cannot be caught, so the child gets no chance to commit, roll back or tidy up.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  // Confirms that the child died from the kill in its open transaction and did not exit by itself
  // on a failed step.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  quarn::Set_log_output([](std::string_view) {});
  // Runs after waitpid, when the child can no longer write to the files, and before the rows are
  // read.
  cache::rollforward_logfile_at_startup(3);
  quarn::Set_log_output(nullptr);
  Drop_write_cache();
  EXPECT_EQ(Rows(t_.gtd), (std::vector<std::string>{"0|100|1|kept", "1|110|2|kept too"}));
  EXPECT_EQ(Leaf_rows(*t_.ix_n), 2u);
  EXPECT_EQ(Leaf_rows(*t_.ix_v), 2u);
}

}  // namespace
}  // namespace stmt_test

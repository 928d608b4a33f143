// Table definitions and instance directories for the storage tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/filebag.h"
#include "cache/page.h"
#include "platform/files.h"
#include "quarn/paths.h"
#include "quarn/tabledef.h"

namespace cache_test {

inline quarn::Coldef_ref Col(std::string name, quarn::Datatype_t type, uint16_t seqno,
                             std::string collation = "", uint16_t precision = 0) {
  auto c = std::make_shared<quarn::Coldef>();
  c->Cd_colname = name;
  c->Cd_colname_original = name;
  c->Cd_datatype = type;
  c->Cd_base_seqno = seqno;
  c->Cd_collation = std::move(collation);
  c->Cd_precision = precision;
  return c;
}

// A base table (rowid INT key, a VARCHAR and a NUMERIC column) in database
// 100, schema 0.
inline quarn::Tabledef_ref Base_table(int64_t tblid) {
  auto td = std::make_shared<quarn::Tabledef>();
  td->Td_tblid = tblid;
  td->Td_dbid = 100;
  td->Td_schid = 0;
  td->Td_base_gtblid = tblid;
  td->Td_type = quarn::TD_TYPE_BASE_TABLE;
  td->Td_coldefs = {Col("rowid", quarn::BIGINT, 0), Col("name", quarn::VARCHAR, 1, "en_ci_ai", 30),
                    Col("amount", quarn::NUMERIC, 2, "", 18)};
  td->Td_nk = {td->Td_coldefs[0]};
  td->Td_file_path = quarn::Tabledef_path("data", 100, 0, tblid);
  return td;
}

// An index of Base_table(base) keyed by (name, rowid).
inline quarn::Tabledef_ref Index_table(int64_t tblid, const quarn::Tabledef& base) {
  auto td = std::make_shared<quarn::Tabledef>();
  td->Td_tblid = tblid;
  td->Td_dbid = base.Td_dbid;
  td->Td_schid = base.Td_schid;
  td->Td_base_gtblid = base.Td_tblid;
  td->Td_type = quarn::TD_TYPE_INDEX_TABLE;
  td->Td_index_name = "ix_name";
  td->Td_coldefs = {base.Td_coldefs[1], base.Td_coldefs[0]};
  td->Td_nk = td->Td_coldefs;
  td->Td_file_path = quarn::Tabledef_path("index", base.Td_dbid, base.Td_schid, tblid);
  return td;
}

// A scratch instance directory (data/d100/s0, index/d100/s0) made the
// working directory for the test's life.
class Instance_dir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [old, err0] = platform::Working_directory();
    ASSERT_FALSE(err0);
    old_ = old;
    auto [dir, err] = platform::Make_temp_directory("/tmp/quarn_cache_test_");
    ASSERT_FALSE(err) << err.Text();
    dir_ = dir;
    ASSERT_FALSE(platform::Change_directory(dir_));
    // The table files' names now name this test's files.
    cache::COPY_FILES.Close_all();
    for (const char* d : {"data", "data/d100", "data/d100/s0", "index", "index/d100", "index/d100/s0"})
      ASSERT_FALSE(platform::Make_directory(d, 0700));
  }
  void TearDown() override {
    (void)platform::Change_directory(old_);
    (void)platform::Remove_all(dir_);
  }
  // Creates an empty table file for td.
  void Create_file(const quarn::Tabledef& td) {
    auto [f, err] = platform::Open_file(td.Td_file_path, platform::Open_mode::CREATE_EXCLUSIVE);
    ASSERT_FALSE(err) << err.Text();
  }
  std::string File_bytes(const std::string& path) {
    auto [s, err] = platform::Read_whole_file(path);
    EXPECT_FALSE(err);
    return s;
  }

  std::string old_, dir_;
};

}  // namespace cache_test

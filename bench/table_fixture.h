// Benchmarks that work below the catalogue: a scratch storage directory
// with its read cache and one worker journal, and table definitions made
// by hand, with their empty files, in database 100, schema 0.
//
// Storage_dir makes the directory under /tmp (data/ and index/ for
// database 100, journals/, tempdir/), enters it, sizes the read cache and
// the write cache's page limit to the same number of bytes and opens
// journal 1; its destructor goes back and removes the directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/page.h"
#include "cache/wcache.h"
#include "platform/files.h"
#include "quarn/log.h"
#include "quarn/paths.h"
#include "quarn/tabledef.h"

namespace quarn_bench {

// QUARN_BENCH_ROWS when set (at least 1,000), else `rows`.
inline int64_t Bench_rows(int64_t rows) {
  if (const char* r = std::getenv("QUARN_BENCH_ROWS")) return std::max<int64_t>(1000, std::atoll(r));
  return rows;
}

inline quarn::Coldef_ref Col(const char* name, quarn::Datatype_t t, uint16_t seq, uint16_t prec = 0,
                             uint16_t scale = 0, const char* coll = "") {
  auto c = std::make_shared<quarn::Coldef>();
  c->Cd_colname = c->Cd_colname_original = name;
  c->Cd_datatype = t;
  c->Cd_base_seqno = seq;
  c->Cd_precision = prec;
  c->Cd_scale = scale;
  c->Cd_collation = coll;
  return c;
}

// The empty file of a table or index: its zone page and table-info page.
inline void Make_table_file(const quarn::Tabledef& td) {
  auto [zone, info] = cache::New_table_file_images(td);
  auto [f, err] = platform::Open_file(td.Td_file_path, platform::Open_mode::CREATE_EXCLUSIVE);
  if (err) std::abort();
  (void)f.Write_at(zone.Pg_canvas.data(), cache::PAGE_SIZE, 0);
  (void)f.Write_at(info.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(cache::PAGE_SIZE));
  (void)f.Sync();
}

// Base table "t" number `tblid`, clustered on `nk`, with its file; the
// first of `cols` is the rowid.
inline quarn::GTabledef_ref New_base_table(int64_t tblid, quarn::Td_index_type_t index_type, const char* index_name,
                                           quarn::Coldef_list cols, quarn::Coldef_list nk) {
  auto td = std::make_shared<quarn::Tabledef>();
  td->Td_tblid = td->Td_base_gtblid = tblid;
  td->Td_dbid = 100;
  td->Td_type = quarn::TD_TYPE_BASE_TABLE;
  td->Td_index_type = index_type;
  td->Td_cluster_type = quarn::TD_CLUSTERED;
  td->Td_index_name = index_name;
  td->Td_coldefs = std::move(cols);
  td->Td_nk = std::move(nk);
  td->Td_file_path = quarn::Tabledef_path("data", 100, 0, tblid);
  td->Td_status = quarn::TD_STATUS_VALID;
  auto g = std::make_shared<quarn::GTabledef>();
  g->Gtblid = tblid;
  g->Gdbid = 100;
  g->Gtable_name = "t";
  g->Base = td;
  Make_table_file(*td);
  return g;
}

class Storage_dir {
 public:
  Storage_dir(const char* prefix, uint64_t cache_bytes) {
    quarn::Set_log_output([](std::string_view) {});
    old_ = platform::Working_directory().first;
    auto [dir, err] = platform::Make_temp_directory(prefix);
    if (err || platform::Change_directory(dir)) std::abort();
    dir_ = dir;
    for (const char* d : {"data", "data/d100", "data/d100/s0", "index", "index/d100", "index/d100/s0", "journals",
                          "tempdir"})
      (void)platform::Make_directory(d, 0700);
    cache::GPAGE_CACHE.Init(cache_bytes);
    cache::WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT = cache_bytes / cache::PAGE_SIZE;
    journal_ = cache::must_create_new_journal_and_open_it(1).release();  // lives to the end of the process
  }
  ~Storage_dir() {
    (void)platform::Change_directory(old_);
    (void)platform::Remove_all(dir_);
  }
  Storage_dir(const Storage_dir&) = delete;
  Storage_dir& operator=(const Storage_dir&) = delete;

  cache::Journal* Journal() const { return journal_; }

 private:
  std::string old_, dir_;
  cache::Journal* journal_ = nullptr;
};

}  // namespace quarn_bench

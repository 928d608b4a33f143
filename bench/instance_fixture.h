// A scratch instance directory for benchmarks that need the catalogue: made
// under /tmp, entered, given data/ and index/ and a fresh master.db; the
// catalogue is opened and loaded with trashdb and the database "sales"
// (dbid 101) added. Removed again when the program ends.
#pragma once

#include <cstdlib>
#include <string>

#include "dict/dict.h"
#include "lang/lang.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "quarn/context.h"

namespace quarn_bench {

class Instance {
 public:
  // `before_open` runs after master.db exists and before the catalogue
  // loads it (to change stored rows directly).
  template <class Before_open>
  explicit Instance(const char* prefix, Before_open before_open) {
    lang::Init_lang();
    mstr::Init_mstr();
    cwd_ = platform::Working_directory().first;
    auto [dir, e] = platform::Make_temp_directory(prefix);
    if (e || platform::Change_directory(dir)) std::abort();
    dir_ = dir;
    for (const char* d : {"data", "index"}) platform::Make_directory(d, 0700);
    dict::Create_master_db();
    before_open();
    dm_ = new dict::Dictionary_manager();
    dm_->Open();
    dm_->Load_dict_from_master_db();
    sa_.Ctx_login_id = dict::SA_LOGIN_ID;
    if (dm_->Add_sysdatabase(sa_, "trashdb") || dm_->Add_sysdatabase(sa_, "sales")) std::abort();
  }
  explicit Instance(const char* prefix) : Instance(prefix, [] {}) {}
  ~Instance() {
    platform::Change_directory(cwd_);
    platform::Remove_all(dir_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  dict::Dictionary_manager* Dm() const { return dm_; }
  const quarn::Context& Sa() const { return sa_; }

 private:
  std::string cwd_, dir_;
  dict::Dictionary_manager* dm_ = nullptr;  // lives to the end of the process
  quarn::Context sa_;
};

}  // namespace quarn_bench

// Test support: batches run for real, without the server.
//
// Batch_instance (one per test executable, made on first use) installs a
// temporary instance directory, enters it, opens and loads the catalogue
// MASTER, starts the lock manager and builds the read cache; the
// directory is removed at exit.  A Batch_session is one logged-in session
// (login sa by default) with a capturing result writer.  Files that
// statements name follow the rules of a server that is not root
// (stmt::Set_files_confined_to_instance(false)), whoever runs the tests.
// Run(text) takes the batch through the road the server takes:
//
//   new decorator -> attach text -> advance the clock -> parse (A)
//   -> lock (A) -> decorate (A) -> emit (A: a statement without code is
//   refused here) -> write cache -> database and permission checks (B)
//   -> run (B) -> end of batch, or the error path
//
// Errors of class A (compile and lock) get state 127 and end the session,
// like errors of severity 101; class B errors end only the batch.  An
// error abandons any open transaction.  What the batch sent (PRINT lines,
// messages) and its error with line and position come back in a
// Batch_result.
//
// Include it from any package's tests ("stmt/tests/batch_fixture.h") and
// link the test with quarn_stmt; call stmt::Init_stmt() and the usual
// Init_ functions from the test's main.
#pragma once


#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/wcache.h"
#include "deco/decorator_base.h"
#include "dict/dict.h"
#include "emit/chain.h"
#include "emit/statements.h"
#include "lk/lock_manager.h"
#include "lk/registration.h"
#include "mdat/mdat.h"
#include "msgp/reader.h"
#include "msgp/writer.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "quarn/codes.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/sprintf.h"
#include "stmt/catalogue.h"
#include "stmt/file_paths.h"
#include "vm/executors.h"

namespace stmt_test {

using quarn::Err;

// One instance directory per test executable.
class Batch_instance {
 public:
  // Other fixtures of the same executable may have run their own
  // instance meanwhile: the catalogue is opened again here when they have
  // closed it, and the working directory is this instance's.
  static Batch_instance& Get() {
    static Batch_instance* inst = new Batch_instance();  // lives until exit
    if (platform::Change_directory(inst->Dir)) quarn::Panic("cannot enter the instance directory");
    if (dict::MASTER.dm_master == nullptr) {
      dict::MASTER.Open();
      dict::MASTER.Load_dict_from_master_db();
    }
    // Other fixtures may have put their own write-cache operations in.
    stmt::Install_catalogue_wcache_ops();
    return *inst;
  }
  // Before the first Get(): the instance is `dir` instead of a temporary
  // directory, and stays when the process ends.  An instance made there
  // before is started as the server starts it after a crash: catalogue
  // loaded, journals replayed, half-made objects removed.  A process that
  // runs the fixture on a directory and is killed can so be followed by
  // one that starts again on it.
  static void Use_directory(const std::string& dir) { preset_dir() = dir; }
  std::string Dir;

 private:
  static std::string& preset_dir() {
    static std::string d;
    return d;
  }
  Batch_instance() {
    bool existing = false;
    if (preset_dir().empty()) {
      auto [dir, err] = platform::Make_temp_directory("/tmp/quarn_batch_");
      if (err) quarn::Panic("cannot make the instance directory");
      Dir = dir;
      std::atexit([] { (void)platform::Remove_all(Get().Dir); });
    } else {
      Dir = preset_dir();
      existing = !platform::Open_file(Dir + "/master.db", platform::Open_mode::READ_ONLY).second;
    }
    if (platform::Change_directory(Dir)) quarn::Panic("cannot enter the instance directory");
    quarn::Set_log_output([](std::string_view) {});
    if (existing) {
      quarn::Must_remove_directory_content("tempdir");
      dict::MASTER.Open();
      stmt::Install_catalogue_wcache_ops();
      dict::MASTER.Start_catalogue([] {
        if (cache::GPAGE_CACHE.Total_pages() == 0) cache::GPAGE_CACHE.Init_for_testing(64);
        cache::WORKERS_JOURNALS.Initialize();
      });
    } else {
      dict::Install_master_db(dict::MASTER, "inst", "en_ci_as", "en-us", "");
      dict::MASTER.Open();
      dict::MASTER.Load_dict_from_master_db();
    }
    quarn::Set_log_output(nullptr);
    quarn::G_SERVER_DEFAULT_COLLATION =
        dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_DEFAULT_COLLATION);
    quarn::G_SERVERNAME = dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_SERVERNAME);
    stmt::Install_catalogue_wcache_ops();  // as the server's start-up does
    lk::G_LOCK_MANAGER.Initialize(std::chrono::nanoseconds(0), 100);
    if (cache::GPAGE_CACHE.Total_pages() == 0) cache::GPAGE_CACHE.Init_for_testing(64);  // other fixtures may have
    // The statements name files as for a server that is not root, whoever
    // runs the tests; the tests of the rule for root set it themselves.
    stmt::Set_files_confined_to_instance(false);
  }
};

// What one batch did.
struct Batch_result {
  // In the order sent: "PRINT v1 v2 ..." (NULL for a NULL value) and
  // "MESSAGE text".
  std::vector<std::string> Output;
  int64_t Return_code = 0;
  Err Error;                  // null on success
  bool Session_ended = false;  // state 127: the server closes the session

  // "1505 COMMIT TRANSACTION failed: ... @1:1", or "" without error.  User
  // errors of THROW show their number.
  std::string Error_text() const {
    if (!Error) return "";
    return quarn::Sprintf("%d %s @%d:%d", static_cast<int64_t>(Error->Message_id), Error->Error_short(),
                          static_cast<int64_t>(Error->Batch_line_no), static_cast<int64_t>(Error->Batch_line_pos));
  }
  // The PRINT lines alone, without their "PRINT " prefix.
  std::vector<std::string> Prints() const {
    std::vector<std::string> out;
    for (const auto& l : Output)
      if (l.rfind("PRINT ", 0) == 0) out.push_back(l.substr(6));
    return out;
  }
};

class Batch_session {
 public:
  static constexpr uint32_t WORKER_ID = 0;

  explicit Batch_session(const std::string& login = "sa", const std::string& password = "") {
    Batch_instance::Get();
    const char* env = std::getenv(dict::SA_PASSWORD_ENV);
    std::string pw = !password.empty() ? password : (env && *env ? env : dict::DEFAULT_SA_PASSWORD);
    auto [info, err] = dict::MASTER.Authenticate_login(login, pw);
    if (err) quarn::Panic("test login failed");
    login_ = info;
    database_ = info.default_database;
    options_ = ast::Get_default_options();
    mw_ = std::make_unique<msgp::Writer>(sink_);
    ctx_.Ctx_login_id = info.login_id;
    ctx_.Ctx_login_name_for_info = info.name;
    ctx_.Ctx_worker_id = WORKER_ID;
    ctx_.Ctx_mw = mw_.get();
    (void)platform::Remove_entry(quarn::Sprintf("journals/journal_%d.jrnl", static_cast<int64_t>(WORKER_ID)));
    journal_ = cache::must_create_new_journal_and_open_it(WORKER_ID);
  }
  ~Batch_session() {
    if (wcache_) wcache_->Get_filebag().Close_all();
    if (reg_) lk::G_LOCK_MANAGER.Release(*reg_);
  }

  // The login request's opt_no_cf: every expression is computed when the
  // batch runs (the server allows it to sa only).
  bool No_constant_folding = false;
  // Batches of one INSERT, UPDATE or DELETE only: each commit leaves its
  // flush for after the locks, as the server does for such a batch.
  bool Defer_commits = false;

  quarn::Context& Ctx() { return ctx_; }
  const std::string& Current_database() const { return database_; }
  bool Ended() const { return ended_; }

  Batch_result Run(const std::string& text) {
    Batch_result r;
    if (ended_) quarn::Panic("batch on an ended session");
    sink_.Clear();
    if (ctx_.Ctx_trancount == 0) ctx_.Clear_for_new_batch();
    Err err;
    bool class_a = true;
    int64_t value = 0;
    std::unique_ptr<deco::Decorator> d;
    [&] {
      if (!reg_) reg_ = std::make_unique<lk::Registration>(WORKER_ID);
      auto [dec, derr] = deco::New_decorator(login_.name, login_.login_id, login_.default_language, database_,
                                             options_, reg_.get());
      if ((err = derr)) return;
      d = std::move(dec);
      d->Debug_disable_constant_folding_flag = No_constant_folding;
      if ((err = d->Attach_batch(text))) return;
      d->VARIABLES.Update_current_timestamp();
      if ((err = d->Parse_all_AST())) return;
      if ((err = lk::G_LOCK_MANAGER.Acquire(*reg_))) return;
      if ((err = d->Wacf_all_AST(d->Batch_ast_anchor))) return;
      if ((err = emit::Check_statements_emittable(d->Batch_ast_anchor))) return;
      emit::Instr_walk_all_AST(d->LABELS, d->Batch_ast_anchor, d->Basicblock_first);
      if (!wcache_) {
        wcache_ = std::make_shared<cache::Wcache>(journal_.get(), cache::GPAGE_CACHE);
        ctx_.Ctx_wcache = wcache_;
      }
      class_a = false;
      if ((err = dict::MASTER.Check_all_databases_status_mode_access(ctx_, *reg_))) return;
      if ((err = dict::MASTER.Check_objects_permissions(ctx_, *reg_))) return;
      if (d->Option(ast::OPTION_PARSEONLY) || d->Option(ast::OPTION_NOEXEC)) return;
      // As the server runs a batch of one statement: its commit flushes
      // after the locks are given back (end_transaction_state).
      ctx_.Ctx_result_flushed_by_batch_end = Defer_commits;
      auto [v, rerr] = emit::Execute_basicblocks_all(&ctx_, d->Basicblock_first);
      ctx_.Ctx_result_flushed_by_batch_end = false;
      dict::MASTER.End_batch_tables(ctx_, rerr == nullptr);
      value = v;
      err = rerr;
    }();
    (void)mw_->Flush();
    decode_output(r);
    if (d) {
      options_ = d->Options;
      database_ = d->VARIABLES.Get_current_db_name();
    }
    if (!err) {
      if (ctx_.Ctx_trancount == 0) end_transaction_state();
      r.Return_code = value;
      return r;
    }
    end_transaction_state();
    if (class_a || err->Severity_id == quarn::ERROR_SESSION_ABORT) err->State = 127;
    r.Error = err;
    r.Return_code = value != 0 ? value : -1;
    if (err->State == 127) ended_ = r.Session_ended = true;
    return r;
  }

 private:
  // The write cache is dropped without commit, the journal reset, the
  // locks released; the context is ready for a new batch.
  void end_transaction_state() {
    if (wcache_) wcache_->Get_filebag().Close_all();
    wcache_.reset();
    ctx_.Clear_for_new_batch();
    if (reg_) {
      lk::G_LOCK_MANAGER.Release(*reg_);
      reg_.reset();
    }
    // A deferred commit flushes here, its locks given back.
    cache::Reset_journal_for_resuse_in_same_session(*journal_);
  }

  static std::string render(msgp::Reader& rd) {
    auto [type, err] = rd.NextType();
    if (err) return "<bad>";
    switch (type) {
      case msgp::TYPE_NIL: (void)rd.ReadNil(); return "NULL";
      case msgp::TYPE_BOOL: return rd.ReadBool().first ? "true" : "false";
      case msgp::TYPE_UINT: return std::to_string(rd.ReadUint64().first);
      case msgp::TYPE_INT: return std::to_string(rd.ReadInt64().first);
      case msgp::TYPE_FLOAT32:
      case msgp::TYPE_FLOAT64: {
        double v = type == msgp::TYPE_FLOAT32 ? rd.ReadFloat32().first : rd.ReadFloat64().first;
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
      }
      case msgp::TYPE_STR: return rd.ReadString().first;
      case msgp::TYPE_BIN: {
        std::string b;
        (void)rd.ReadBytes(b);
        std::string out = "0x";
        for (unsigned char c : b) out += quarn::Sprintf("%02X", static_cast<int64_t>(c));
        return out;
      }
      case msgp::TYPE_ARRAY: {
        uint32_t n = rd.ReadArrayHeader().first;
        std::string out = "[";
        for (uint32_t i = 0; i < n; i++) out += (i ? "," : "") + render(rd);
        return out + "]";
      }
      default: return "<unexpected>";
    }
  }

  // The wire datatype code of a column descriptor ([code, params...]).
  static uint64_t descriptor_code(msgp::Reader& rd) {
    uint32_t n = rd.ReadArrayHeader().first;
    uint64_t code = 0;
    for (uint32_t i = 0; i < n; i++) {
      std::string v = render(rd);
      if (i == 0) code = std::strtoull(v.c_str(), nullptr, 10);
    }
    return code;
  }

  // A value in its readable form: dates and times as text.
  static std::string render_value(msgp::Reader& rd, uint64_t code) {
    constexpr uint64_t WIRE_DATE = 19, WIRE_TIME = 20, WIRE_DATETIME = 21;
    if (rd.NextType().first == msgp::TYPE_NIL || (code != WIRE_DATE && code != WIRE_TIME && code != WIRE_DATETIME))
      return render(rd);
    if (code == WIRE_DATE) {
      auto day = static_cast<int64_t>(rd.ReadUint64().first);
      return mdat::MyDatetime{day * mdat::SECONDS_PER_DAY, 0}.String().substr(0, 10);
    }
    uint32_t n = rd.ReadArrayHeader().first;
    int64_t parts[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n && i < 3; i++) parts[i] = static_cast<int64_t>(rd.ReadUint64().first);
    if (code == WIRE_TIME)
      return mdat::MyDatetime{parts[0], static_cast<int32_t>(parts[1])}.String().substr(11);
    return mdat::MyDatetime{parts[0] * mdat::SECONDS_PER_DAY + parts[1], static_cast<int32_t>(parts[2])}.String();
  }

  void decode_output(Batch_result& r) {
    platform::Memory_source src(sink_.Data());
    msgp::Reader rd(src);
    for (;;) {
      auto [code, err] = rd.ReadUint64();
      if (err) break;
      if (code == quarn::RESTYP_PRINT) {
        uint32_t n = rd.ReadArrayHeader().first;
        std::vector<uint64_t> types;
        for (uint32_t i = 0; i < n; i++) types.push_back(descriptor_code(rd));
        n = rd.ReadArrayHeader().first;
        std::string line = "PRINT";
        for (uint32_t i = 0; i < n; i++) line += " " + render_value(rd, i < types.size() ? types[i] : 0);
        r.Output.push_back(line);
      } else if (code == quarn::RESTYP_MESSAGE) {
        r.Output.push_back("MESSAGE " + rd.ReadString().first);
      } else if (code == quarn::RESTYP_RECORD_LAYOUT) {
        uint32_t n = rd.ReadArrayHeader().first;
        std::string line = "COLUMNS";
        for (uint32_t i = 0; i < n; i++) line += " " + rd.ReadString().first;
        n = rd.ReadArrayHeader().first;
        row_types_.clear();
        for (uint32_t i = 0; i < n; i++) row_types_.push_back(descriptor_code(rd));
        r.Output.push_back(line);
      } else if (code == quarn::RESTYP_RECORD) {
        uint32_t n = rd.ReadArrayHeader().first;
        std::string line = "ROW";
        for (uint32_t i = 0; i < n; i++) line += " " + render_value(rd, i < row_types_.size() ? row_types_[i] : 0);
        r.Output.push_back(line);
      } else if (code == quarn::RESTYP_RECORD_FINISHED) {
        r.Output.push_back("ROWS " + render(rd));
      } else if (code == quarn::RESTYP_EXECUTION_FINISHED) {
        r.Output.push_back("COUNT " + render(rd));
      } else {
        r.Output.push_back(quarn::Sprintf("RECORD %d", static_cast<int64_t>(code)));
        break;
      }
    }
  }

  dict::Login_info login_;
  std::vector<uint64_t> row_types_;  // of the last column layout
  std::string database_;
  ast::Options_t options_ = 0;
  platform::Memory_sink sink_;
  std::unique_ptr<msgp::Writer> mw_;
  quarn::Context ctx_;
  cache::Journal_ref journal_;
  std::unique_ptr<lk::Registration> reg_;
  std::shared_ptr<cache::Wcache> wcache_;
  bool ended_ = false;
};

}  // namespace stmt_test

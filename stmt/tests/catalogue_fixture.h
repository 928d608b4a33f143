// A fresh instance directory per test with the real catalogue (MASTER)
// loaded over it, the real write cache behind the catalogue's table DDL, a
// session context whose responses are captured, and a runner that parses
// catalogue statements, emits each one into a block and runs the block in
// the machine, as a batch would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ast/constants_sysfunc.h"
#include "ast/constants_token_category.h"
#include "ast/parser_base.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/wcache.h"
#include "data/slots.h"
#include "dict/dict.h"
#include "dict/wcache_ops.h"
#include "emit/catalogue.h"
#include "lang/lang.h"
#include "lk/registration.h"
#include "msgp/writer.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "quarn/init.h"
#include "quarn/sprintf.h"
#include "stmt/catalogue.h"
#include "vm/vm.h"

namespace stmt_test {

// The texts of the response-11 records in a captured stream.
inline std::vector<std::string> Decode_messages(const std::string& bytes) {
  std::vector<std::string> out;
  size_t i = 0;
  auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes.at(at)); };
  while (i < bytes.size()) {
    const uint8_t code = u8(i++);
    if (code != 11) {
      out.push_back(quarn::Sprintf("<response %d>", static_cast<int64_t>(code)));
      return out;
    }
    const uint8_t tag = u8(i++);
    size_t n = 0;
    if ((tag & 0xe0) == 0xa0) {
      n = tag & 0x1f;
    } else if (tag == 0xd9) {
      n = u8(i++);
    } else if (tag == 0xda) {
      n = (size_t{u8(i)} << 8) | u8(i + 1);
      i += 2;
    } else {
      out.push_back("<not a string>");
      return out;
    }
    out.push_back(bytes.substr(i, n));
    i += n;
  }
  return out;
}

// "error <id>: <text>", or "ok".
inline std::string Outcome(const quarn::Err& e) {
  if (!e) return "ok";
  return quarn::Sprintf("error %d: %s", static_cast<int64_t>(e->Message_id), e->Error_short());
}

class Null_conn : public platform::Conn {
 public:
  platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
  std::pair<size_t, platform::Perr> Read(uint8_t*, size_t) override { return {0, platform::Perr_EOF()}; }
  void Close() override {}
  std::string Remote_address() const override { return "127.0.0.1:1"; }
};

class Catalogue_test : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::Init_quarn();
    lang::Init_lang();
    mstr::Init_mstr();
    data::Init_data();
    ast::Init_ast();
    vm::Init_vm();
    stmt::Init_stmt_catalogue();
    saved_ops_ = dict::WCACHE_OPS;  // other tests of the executable may use a stand-in
    stmt::Install_catalogue_wcache_ops();
    if (cache::GPAGE_CACHE.Total_pages() == 0) cache::GPAGE_CACHE.Init_for_testing(64);
    Forget_read_cache();  // table ids start again at 7000000 in every instance

    auto [cwd, e] = platform::Working_directory();
    ASSERT_FALSE(e) << e.Text();
    old_cwd_ = cwd;
    auto [dir, te] = platform::Make_temp_directory("/tmp/stmt_test_");
    ASSERT_FALSE(te) << te.Text();
    dir_ = dir;
    ASSERT_FALSE(platform::Change_directory(dir_));
    if (dict::MASTER.dm_master != nullptr) dict::MASTER.Close();  // another fixture's instance
    dict::Install_master_db(dict::MASTER, "catstmt", "en_ci_ai", "en-us", "");
    dict::MASTER.Open();
    dict::MASTER.Load_dict_from_master_db();

    ctx.Ctx_login_id = dict::SA_LOGIN_ID;
    ctx.Ctx_login_name_for_info = "sa";
    ctx.Ctx_worker_id = 1;
    ctx.Ctx_mw = &writer;
    journal = cache::must_create_new_journal_and_open_it(1);
    New_batch();
  }
  void TearDown() override {
    ctx.Ctx_wcache.reset();
    journal.reset();
    dict::MASTER.Close();
    Forget_read_cache();
    dict::WCACHE_OPS = saved_ops_;
    ASSERT_FALSE(platform::Change_directory(old_cwd_));
    ASSERT_FALSE(platform::Remove_all(dir_));
  }

  static void Forget_read_cache() {
    auto& g = cache::GPAGE_CACHE;
    if (g.Total_pages() == 0) return;
    auto guard = g.Lock_all();
    g.For_each_lru_element_locked([&g](cache::Page_cache_element* e) { g.discard_lru_element(e); });
  }

  // A new write cache, as the session makes one for each batch outside a
  // transaction.
  void New_batch() {
    ctx.Ctx_wcache.reset();
    ctx.Ctx_wcache = std::make_shared<cache::Wcache>(journal.get());
    if (batch_setup) batch_setup(Wc());
  }
  // Run on each new write cache (limits for a test).
  std::function<void(cache::Wcache&)> batch_setup;
  cache::Wcache& Wc() { return static_cast<cache::Wcache&>(*ctx.Ctx_wcache); }

  // Parses the text with `database` as the current database, emits every
  // statement into one block and runs it: the outcome, then every message
  // sent, one per line.
  std::string Run(const std::string& text, const std::string& database = "trashdb") {
    sink.Clear();
    lk::Registration reg(1);
    auto [p, perr] = ast::New_parser("en_ci_ai", database, ast::OPTION_ANSI_NULL_DFLT_ON, &reg);
    if (perr) return "parser: " + Outcome(perr);
    if (quarn::Err e = p->Attach_batch(text)) return "attach: " + Outcome(e);
    if (quarn::Err e = p->Parse_all_AST()) return "parse: " + Outcome(e);
    quarn::Basicblock bb;
    emit::BBlock b(bb);
    for (ast::Token* t = p->Batch_ast_anchor; t != nullptr; t = t->Next()) {
      if (t->Tok_category == ast::TOK_STMT_ASSIGNMENT) continue;  // the parser's clock refresh
      if (!emit::Instr_walk_catalogue_statement(b, t)) return "not a catalogue statement";
    }
    New_batch();
    auto [rc, err] = vm::Execute_basicblock(ctx, bb);
    dict::MASTER.End_batch_tables(ctx, err == nullptr);  // as the session ends a batch
    std::string out = Outcome(err);
    for (const auto& m : Messages()) out += "\n" + m;
    return out;
  }
  std::vector<std::string> Messages() { return Decode_messages(sink.Data()); }

  quarn::GTabledef_ref Table(const std::string& db, const std::string& name) {
    quarn::Object_qname_t q{db, "dbo", name, name};
    auto [g, err] = dict::MASTER.Get_gtabledef(q);
    return err ? nullptr : g;
  }
  // "grant G deny D" ("none" without an entry): the bits that a principal of the database holds on a table.
  std::string Permissions(const std::string& db, const std::string& principal, const std::string& table) {
    auto [dbid, ok] = dict::MASTER.Get_sysdatabase_id(db);
    if (!ok) return "no database";
    auto [palid, pok] = dict::MASTER.Get_sysprincipal_id(dbid, principal);
    auto g = Table(db, table);
    if (!pok || !g) return "no principal or table";
    auto it = dict::MASTER.dm_SYSPERMISSIONS.key_map.find(dict::Perm_key_t{g->Gtblid, palid});
    if (it == dict::MASTER.dm_SYSPERMISSIONS.key_map.end()) return "none";
    return quarn::Sprintf("grant %d deny %d", static_cast<int64_t>(it->second.Pm_grant),
                          static_cast<int64_t>(it->second.Pm_deny));
  }

  // Databases, tables with their keys, columns and indexes, and principals,
  // as sorted lines.
  static std::string dict_snapshot() {
    std::vector<std::string> lines;
    for (const auto& [id, d] : dict::MASTER.dm_SYSDATABASES.dbid_map)
      lines.push_back(quarn::Sprintf("D %s %d %d %d", d->Db_name, static_cast<int64_t>(d->Db_status),
                                     static_cast<int64_t>(d->Db_mode), static_cast<int64_t>(d->Db_access)));
    for (const auto& [id, g] : dict::MASTER.dm_SYSTABLES.gtblid_map) {
      std::string l = quarn::Sprintf("T %d %s key=%s", id, g->Gtable_name, g->Base->Td_index_name);
      for (const auto& c : g->Base->Td_coldefs) l += " " + c->Cd_colname + (c->Cd_NOT_NULL_flag ? "!" : "");
      for (const auto& [n, td] : g->Indexmap) l += " ix:" + n;
      lines.push_back(l);
    }
    for (const auto& [id, pal] : dict::MASTER.dm_SYSPRINCIPALS.palid_map)
      lines.push_back(quarn::Sprintf("P %d %s %d", pal->Pal_dbid, pal->Pal_name, pal->Pal_login_id));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  platform::Memory_sink sink;
  msgp::Writer writer{sink};
  quarn::Context ctx;
  cache::Journal_ref journal;
  std::string dir_, old_cwd_;
  dict::Wcache_ops saved_ops_;
};

}  // namespace stmt_test

// Crash start-up: a process killed inside COMMIT, after the journal was
// made ready and before any page reached its table file, leaves a ready
// journal; the next start of the server replays it (and says so in the
// log), so the committed change is in the table file afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/page.h"
#include "cache/wcache.h"
#include "dict/dict.h"
#include "dict/wcache_ops.h"
#include "platform/files.h"
#include "quarn/log.h"
#include "quarn/paths.h"
#include "quarn/tabledef.h"
#include "stmt/catalogue.h"
#include "quarn_server/tests/server_process.h"

namespace {

using quarn_server_test::Connect_and_see_close;
using quarn_server_test::Free_port;
using quarn_server_test::Server_process;

constexpr int64_t TBLID = 7000001;
constexpr int64_t COMMITTED_MARK = 4242;
constexpr int STOP_BEFORE_STEP = 8;  // the copy into the table files

int g_pipe = -1;

void Stop_hook(int step) {
  if (step != STOP_BEFORE_STEP) return;
  const char s = 'S';
  if (::write(g_pipe, &s, 1) != 1) _exit(3);
  for (;;) ::pause();  // killed here
}

quarn::Tabledef Table() {
  quarn::Tabledef td;
  td.Td_tblid = TBLID;
  td.Td_dbid = 100;
  td.Td_schid = 0;
  td.Td_base_gtblid = TBLID;
  td.Td_type = quarn::TD_TYPE_BASE_TABLE;
  td.Td_file_path = quarn::Tabledef_path("data", 100, 0, TBLID);
  return td;
}

cache::Page Disk_page(const std::string& path, cache::Page_no_t p) {
  cache::Page page;
  page.Clear();
  auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
  EXPECT_FALSE(err);
  auto [n, e2] = f.Read_at(page.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(p * cache::PAGE_SIZE));
  EXPECT_FALSE(e2);
  EXPECT_EQ(n, cache::PAGE_SIZE);
  return page;
}

// The child: one transaction changes the table-info page and commits; the
// hook stops it inside COMMIT until the parent kills it.
[[noreturn]] void Child(const std::string& inst) {
  if (::chdir(inst.c_str()) != 0) _exit(4);
  quarn::Set_log_output([](std::string_view) {});
  cache::Set_commit_step_hook(&Stop_hook);
  auto* gpc = new cache::Gpage_cache;
  gpc->Init_for_testing(8);
  cache::WORKERS_JOURNALS.Initialize();
  cache::Journal_ref j = cache::WORKERS_JOURNALS.Get_journal(0);
  const quarn::Tabledef td = Table();
  cache::Wcache wc(j.get(), *gpc);
  auto [info, err] = wc.Require_DRAFT_page_info_and_pin_it(td);
  if (err) _exit(5);
  wc.Ppage_DRAFT_for_write(info)->Set_pinf_next_rowid(COMMITTED_MARK);
  wc.Unpin(info);
  wc.Transform_all_DRAFT_elements_to_TRANSITORY();
  wc.COMMIT();
  _exit(6);  // the hook never lets COMMIT finish
}

// Runs `child` in a forked process until it reports, through g_pipe, that
// it stopped just before COMMIT's copy into the table file, then kills it
// with SIGKILL; `status` is what waitpid saw.
void Kill_child_before_commit_copy(void (*child)(const std::string&), const std::string& inst, int* status) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_pipe = fds[1];
    child(inst);
  }
  ::close(fds[1]);
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the child ended before COMMIT's copy";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, status, 0);
  ::close(fds[0]);
}

TEST(Crash_startup, AJournalLeftByACommitCutShortIsReplayedAtStart) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  auto [root, e] = platform::Make_temp_directory("/tmp/quarn_server_crash_");
  ASSERT_FALSE(e);
  const std::string inst = root + "/inst";
  ASSERT_FALSE(platform::Make_directory(inst, 0700));
  const uint16_t port = Free_port();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  {
    Server_process p;
    p.Start({"-install", "-dir", inst, "-server_default_collation", "en_ci_ai", "-server_default_language", "en-us",
             "-listener_address", addr});
    ASSERT_EQ(p.Wait_exit(), 0) << p.Err();
  }

  // A table file with its two first pages, as a committed CREATE leaves it.
  const quarn::Tabledef td = Table();
  const std::string file = inst + "/" + td.Td_file_path;
  for (const char* d : {"/data/d100", "/data/d100/s0"}) {
    platform::Sys_err me = platform::Make_directory(inst + d, 0700);
    ASSERT_TRUE(!me || me.Is_exist()) << me.Text();
  }
  {
    auto [zone, info] = cache::New_table_file_images(td);
    std::string bytes(zone.chars(), cache::PAGE_SIZE);
    bytes.append(info.chars(), cache::PAGE_SIZE);
    ASSERT_FALSE(platform::Write_whole_file(file, bytes));
  }
  const int64_t before = Disk_page(file, cache::INFO_PAGE_NO).Pinf_next_rowid();
  ASSERT_NE(before, COMMITTED_MARK);

  int status = 0;
  ASSERT_NO_FATAL_FAILURE(Kill_child_before_commit_copy(Child, inst, &status));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(Disk_page(file, cache::INFO_PAGE_NO).Pinf_next_rowid(), before) << "nothing reached the file yet";

  Server_process p;
  p.Start({"-dir", inst});
  ASSERT_TRUE(p.Wait_for("journals initialized.")) << p.Err();
  const std::string log = p.Err();
  const size_t recovering = log.find("recovering from log file journals/journal_0.jrnl");
  const size_t recovered = log.find("recovered  from log file journals/journal_0.jrnl: ");
  EXPECT_NE(recovering, std::string::npos) << log;
  EXPECT_NE(recovered, std::string::npos) << log;
  EXPECT_NE(log.find("active pages (success)"), std::string::npos) << log;
  EXPECT_LT(recovered, log.find("journals initialized."));
  ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  EXPECT_LT(p.Err().find("journals initialized."), p.Err().find("dictionary successfully loaded into memory."));
  ASSERT_TRUE(Connect_and_see_close(port));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait_exit(), 0) << p.Err();

  EXPECT_EQ(Disk_page(file, cache::INFO_PAGE_NO).Pinf_next_rowid(), COMMITTED_MARK);
  auto [journals, le] = platform::List_directory(inst + "/journals");
  EXPECT_TRUE(journals.empty());
  (void)platform::Remove_all(root);
}

}  // namespace

namespace {

bool g_armed = false;

void Armed_stop_hook(int step) {
  if (g_armed) Stop_hook(step);
}

// d101.dbo.t2 (rowid, a): what a CREATE TABLE hands to the catalogue.
quarn::GTabledef_ref New_table(const std::string& name) {
  auto g = std::make_shared<quarn::GTabledef>();
  g->Gtable_name = g->Gtable_name_original = name;
  auto b = std::make_shared<quarn::Tabledef>();
  b->Td_index_name = b->Td_index_name_original = "pk$" + name;
  b->Td_type = quarn::TD_TYPE_BASE_TABLE;
  b->Td_index_type = quarn::TD_UNIQUE;
  b->Td_cluster_type = quarn::TD_CLUSTERED;
  auto col = [&](const char* n, uint16_t seq) {
    auto c = std::make_shared<quarn::Coldef>();
    c->Cd_colname = c->Cd_colname_original = n;
    c->Cd_base_seqno = seq;
    c->Cd_datatype = seq == 0 ? quarn::BIGINT : quarn::INT;
    c->Cd_NOT_NULL_flag = true;
    b->Td_coldefs.push_back(c);
    g->Colmap.emplace(n, c);
    return c;
  };
  auto rowid = col("rowid", 0);
  rowid->Cd_autonum = quarn::AUTONUM_ROWID;
  col("a", 1);
  b->Td_nk = {rowid};
  g->Base = b;
  return g;
}

// The child: the catalogue of the instance on the real write cache; a
// database is made, then a CREATE TABLE stops inside its COMMIT.
[[noreturn]] void Catalogue_child(const std::string& inst) {
  if (::chdir(inst.c_str()) != 0) _exit(4);
  quarn::Set_log_output([](std::string_view) {});
  cache::Set_commit_step_hook(&Armed_stop_hook);
  cache::GPAGE_CACHE.Init(0);
  stmt::Install_catalogue_wcache_ops();
  dict::MASTER.Open();
  dict::MASTER.Start_catalogue([] { cache::WORKERS_JOURNALS.Initialize(); });
  quarn::Context ctx;
  ctx.Ctx_login_id = dict::SA_LOGIN_ID;
  ctx.Ctx_login_name_for_info = "sa";
  // The session's write cache, on worker 1's journal (held to the end:
  // the child never returns).
  static cache::Journal_ref journal = cache::WORKERS_JOURNALS.Get_journal(1);
  ctx.Ctx_wcache = std::make_shared<cache::Wcache>(journal.get());
  if (dict::MASTER.Add_sysdatabase(ctx, "d101")) _exit(5);
  g_armed = true;
  (void)dict::MASTER.Add_systable(ctx, "d101", "dbo", New_table("t2"));
  _exit(6);
}

TEST(Crash_startup, ACreateTableCutShortIsReplayedThenRemoved) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  auto [root, e] = platform::Make_temp_directory("/tmp/quarn_server_crash_");
  ASSERT_FALSE(e);
  const std::string inst = root + "/inst";
  ASSERT_FALSE(platform::Make_directory(inst, 0700));
  const uint16_t port = Free_port();
  {
    Server_process p;
    p.Start({"-install", "-dir", inst, "-server_default_collation", "en_ci_ai", "-server_default_language", "en-us",
             "-listener_address", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(p.Wait_exit(), 0) << p.Err();
  }
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(Kill_child_before_commit_copy(Catalogue_child, inst, &status));

  for (int start = 0; start < 2; ++start) {
    Server_process p;
    p.Start({"-dir", inst});
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    const std::string log = p.Err();
    const size_t replayed = log.find("recovered  from log file journals/journal_1.jrnl: ");
    const size_t removed = log.find("Successfully removed gtabledef \"d101.dbo.t2\".");
    if (start == 0) {
      EXPECT_NE(replayed, std::string::npos) << log;
      EXPECT_NE(log.find("Try to remove gtabledef \"d101.dbo.t2\" having status TD_STATUS_BEING_CREATED."),
                std::string::npos)
          << log;
      ASSERT_NE(removed, std::string::npos) << log;
      EXPECT_LT(replayed, removed);
      EXPECT_LT(removed, log.find("dictionary successfully loaded into memory."));
    } else {  // nothing left to do
      EXPECT_EQ(replayed, std::string::npos) << log;
      EXPECT_EQ(removed, std::string::npos) << log;
    }
    ASSERT_TRUE(Connect_and_see_close(port));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
  }
  auto [files, le] = platform::List_directory(inst + "/data");
  for (const auto& f : files) {
    auto [inner, ie] = platform::List_directory(inst + "/data/" + f + "/s0");
    for (const auto& t : inner) ADD_FAILURE() << "left behind: data/" << f << "/s0/" << t;
  }
  (void)platform::Remove_all(root);
}

}  // namespace

// The three ways the server stops: the SHUTDOWN statement of sa, the
// termination signal and the service stop.  One pattern: announce, set the
// shutdown flag (the accept loop takes no new connection, a session no new
// batch), then look once a second at the number of workers in use until
// the other sessions have ended, and end normally, or immediately when the
// wait runs out.
//
//   flag set --(workers in use reach the target)--> normal end
//            --(limit reached / NOWAIT / client lost)--> immediate end
//
// Ending is immediate: nothing is flushed or committed first; what a
// remaining session had not committed is lost and its journal is replayed
// at the next start.
#include <chrono>
#include <string_view>
#include <thread>

#include "cache/journal.h"
#include "cache/worker.h"
#include "platform/process.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "stmt/catalogue.h"

namespace stmt {

namespace {

constexpr const char* BEING_SHUTDOWN = "server is being shutdown...";
constexpr const char* STILL_RUNNING = "%d workers are still running.";
constexpr const char* SHUTDOWN_NORMALLY = "server has been shutdown normally.";
constexpr const char* SHUTDOWN_IMMEDIATELY = "server has been shutdown immediately.";

constexpr int STATEMENT_WAIT_LIMIT = 60;
constexpr int SIGNAL_WAIT_LIMIT = 3600;
constexpr int SERVICE_WAIT_LIMIT = 60;

int64_t in_use(const Shutdown_environment& env) { return static_cast<int64_t>(env.workers_in_use()); }

// Waits until no worker is in use, at most `limit` waits; then empties
// tempdir and journals.  True for the normal end.
bool wait_for_all_sessions(const Shutdown_environment& env, int limit) {
  env.log(BEING_SHUTDOWN);
  quarn::Set_server_shutdown_flag();
  for (int i = 0;; i++) {
    if (env.workers_in_use() == 0) {
      env.remove_directory_content("tempdir");
      env.remove_directory_content("journals");
      env.log(SHUTDOWN_NORMALLY);
      return true;
    }
    if (i == limit) break;
    env.sleep_one_second();
  }
  env.log(quarn::Sprintf(STILL_RUNNING, in_use(env)));
  env.log(SHUTDOWN_IMMEDIATELY);
  return false;
}

}  // namespace

Shutdown_environment Process_shutdown_environment() {
  Shutdown_environment env;
  env.workers_in_use = [] { return cache::G_WORKER_QUEUE.Workers_in_use(); };
  env.sleep_one_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  env.exit_process = [](int code) {
    quarn::Log_flush();
    platform::Exit_now(code);
  };
  env.log = [](const std::string& text) { quarn::Log("%s", text); };
  env.remove_directory_content = [](const char* dir) {
    // Journals waiting for a checkpoint go only once their pages are
    // flushed to the table files.
    if (std::string_view(dir) == cache::JOURNALS_DIR) cache::WORKERS_JOURNALS.Checkpoint();
    quarn::Must_remove_directory_content(dir);
  };
  return env;
}

Err Shutdown_statement(Context& ctx, bool nowait, const Shutdown_environment& env) {
  if (ctx.Ctx_login_id != dict::SA_LOGIN_ID)
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA,
                            quarn::ERROR_BATCH_ABORT);
  env.log(BEING_SHUTDOWN);
  if (!ctx.Send_MESSAGE("%s", BEING_SHUTDOWN)) {
    quarn::Set_server_shutdown_flag();
    for (int k = 0;; k++) {
      const int64_t n = in_use(env);
      if (n == 1) {  // only this session is left
        if (ctx.Send_MESSAGE("%s", SHUTDOWN_NORMALLY)) break;
        env.log(SHUTDOWN_NORMALLY);
        env.exit_process(0);
        return nullptr;
      }
      if (nowait) break;
      if (k % 10 == 0 && ctx.Send_MESSAGE(STILL_RUNNING, n)) break;
      if (k == STATEMENT_WAIT_LIMIT) break;
      env.sleep_one_second();
    }
  }
  (void)ctx.Send_MESSAGE("%s", SHUTDOWN_IMMEDIATELY);  // the client may be gone
  env.log(quarn::Sprintf(STILL_RUNNING, in_use(env)));
  env.log(SHUTDOWN_IMMEDIATELY);
  env.exit_process(1);
  return nullptr;
}

void Shutdown_by_signal(const Shutdown_environment& env) {
  env.exit_process(wait_for_all_sessions(env, SIGNAL_WAIT_LIMIT) ? 0 : 1);
}

bool Shutdown_by_service_stop(const Shutdown_environment& env) {
  return wait_for_all_sessions(env, SERVICE_WAIT_LIMIT);
}

Err SHUTDOWN(Context& ctx, bool nowait) {
  // The process ends inside this statement, so its batch never ends: the
  // tables the batch made so far are kept as they are (dict::Table_made).
  if (ctx.Ctx_login_id == dict::SA_LOGIN_ID) dict::MASTER.End_batch_tables(ctx, true);
  return Shutdown_statement(ctx, nowait, Process_shutdown_environment());
}

void SIGTERM_handler() {
  Shutdown_by_signal(Process_shutdown_environment());
  quarn::Panic("impossible");  // the environment's exit does not return
}

bool Windows_service_stop() { return Shutdown_by_service_stop(Process_shutdown_environment()); }

}  // namespace stmt

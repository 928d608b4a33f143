/*
 * Ties the server's start-up, which runs in one task, to the service manager's requests, handled
 * in another. The two share a mutex-guarded flag that goes from false to true and is not set back
 * here. Service_run hands the manager a callback into Execute, which supplies the real wait and
 * stop steps to Run_handler_loop. That loop takes requests until a stop or shutdown, and the flag
 * then decides which stop step runs.
 */
#include "quarn_server/service.h"

#include <condition_variable>
#include <mutex>

#include "platform/process.h"
#include "platform/service.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "stmt/catalogue.h"

namespace quarn_server {

namespace {

std::mutex settle_mu;
std::condition_variable settle_cv;
bool settled = false;

// The predicate is tested before sleeping and again at the time-out, so a mark made earlier
// returns true at once.
bool wait_settled(std::chrono::milliseconds limit) {
  std::unique_lock lk(settle_mu);
  return settle_cv.wait_for(lk, limit, [] { return settled; });
}

}  // namespace

void Mark_startup_settled() {
  {
    // Without the mutex, a waiter that had just read false could miss the notification and sleep
    // on to its limit.
    std::lock_guard lk(settle_mu);
    settled = true;
    settle_cv.notify_all();
  }
  // The listener is open and the accept loop comes next: `quarnctl start`
  // waits for this (nothing happens when no service manager started us).
  platform::Report_service_ready();
}

bool Is_Windows_service_session() {
  auto [interactive, err] = platform::Is_interactive_session();
  if (err) {
    quarn::Log("failed to determine if we are running in an interactive session: %s", platform::Perr_text(err));
    quarn::Log_flush();
    platform::Exit_now(1);
  }
  return !interactive;
}

bool Run_handler_loop(platform::Change_request_queue& requests, platform::Status_queue& status,
                      const Handler_steps& steps) {
  using platform::Service_status;
  status.Report(Service_status{platform::SERVICE_START_PENDING, 0, 0, 0});
  status.Report(Service_status{platform::SERVICE_RUNNING,
                               platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN, 0, 0});
  for (bool stopping = false; !stopping;) {
    const platform::Change_request c = requests.Receive();
    switch (c.cmd) {
      case platform::SERVICE_CONTROL_INTERROGATE:
        status.Report(c.current_status);
        break;
      case platform::SERVICE_CONTROL_STOP:
      case platform::SERVICE_CONTROL_SHUTDOWN:
        // A break alone would leave only the switch, so this flag ends the loop; later requests
        // are not received.
        stopping = true;
        break;
      default:
        break;
    }
  }
  // Nothing is reported during this wait or the stop step: stop pending follows only once the
  // chosen step returns.
  const bool ran = steps.wait_settled(steps.settle_limit);
  if (ran)
    steps.stop();
  else
    steps.stop_unsettled();
  status.Report(Service_status{platform::SERVICE_STOP_PENDING, 0, 0, 0});
  return ran;
}

std::pair<bool, uint32_t> Windows_service::Execute(const std::vector<std::string>& args,
                                                   platform::Change_request_queue& requests,
                                                   platform::Status_queue& status) {
  (void)args;
  Handler_steps steps;
  steps.wait_settled = wait_settled;
  steps.stop = [] { (void)stmt::Windows_service_stop(); };
  // The journals may not have been replayed yet: keep them, and end the
  // process as a cut-off start-up would; the next start replays them.
  steps.stop_unsettled = [limit = steps.settle_limit] {
    quarn::Log("server is being shutdown...");
    quarn::Set_server_shutdown_flag();
    // The limit was copied in milliseconds when the lambda was made: 60000 / 1000 logs 60, any
    // fraction cut off.
    quarn::Log("the start-up has not finished within %d seconds: journals and tempdir are kept.",
               static_cast<int64_t>(limit.count() / 1000));
    quarn::Log("server has been shutdown immediately.");
  };
  (void)Run_handler_loop(requests, status, steps);
  return {false, 0};
}

// The callback holds the handler by reference, so the handler must outlive the service run.
platform::Perr Service_run(const std::string& name, Windows_service& handler) {
  return platform::Run_service(name, [&handler](const std::vector<std::string>& args,
                                                platform::Change_request_queue& requests,
                                                platform::Status_queue& status) {
    return handler.Execute(args, requests, status);
  });
}

}  // namespace quarn_server

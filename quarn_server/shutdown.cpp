#include "quarn_server/shutdown.h"

#include <signal.h>

#include <thread>

#include "cache/worker.h"
#include "platform/process.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/paths.h"

namespace quarn_server {

void Prepare_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Start_signal_task() {
  std::thread([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    while (sigwait(&set, &sig) != 0 || sig != SIGTERM) {
    }
    SIGTERM_handler();
  }).detach();
}

void SIGTERM_handler(std::chrono::seconds patience) {
  quarn::Log("server is being shutdown...");
  quarn::Set_server_shutdown_flag();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  size_t in_use = cache::G_WORKER_QUEUE.Workers_in_use();
  while (in_use > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    in_use = cache::G_WORKER_QUEUE.Workers_in_use();
  }
  if (in_use == 0) {
    quarn::Must_remove_directory_content("tempdir");
    quarn::Must_remove_directory_content("journals");
    quarn::Log("server has been shutdown normally.");
    quarn::Log_flush();
    platform::Exit_now(0);
  }
  quarn::Log("%d workers are still running.", in_use);
  quarn::Log("server has been shutdown immediately.");
  quarn::Log_flush();
  platform::Exit_now(1);
}

}  // namespace quarn_server

#include "quarn_server/shutdown.h"

#include <signal.h>

#include <thread>

#include "quarn/out_of_memory.h"
#include "stmt/catalogue.h"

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
    // Never returns; should memory run out on the way, the stop is the
    // same as for any other task that cannot go on (a line, status 1: the
    // next start replays the journals).
    try {
      stmt::SIGTERM_handler();
    } catch (const std::bad_alloc&) {
      quarn::Stop_for_memory("stopping the server on SIGTERM");
    }
  }).detach();
}

}  // namespace quarn_server

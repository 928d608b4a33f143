#include "quarn_server/shutdown.h"

#include <signal.h>

#include <thread>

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
    stmt::SIGTERM_handler();  // never returns
  }).detach();
}

}  // namespace quarn_server

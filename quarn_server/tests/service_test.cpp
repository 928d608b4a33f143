// The service handler's loop over in-memory queues: what it reports, which
// requests end it, and that the stop path never runs before the start-up
// has settled.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/service.h"
#include "quarn_server/service.h"

namespace {

using platform::Change_request;
using platform::Service_status;
using quarn_server::Handler_steps;
using quarn_server::Run_handler_loop;

// Each test runs the handler loop on a second thread and plays the sender itself. Requests go in
// through one queue, status reports come back through a callback into a list, and counters tell
// which stop step ran. A gate stands in for the start-up: until a test opens it, the loop's wait
// for settling goes on up to its limit. Results are read for good only after the thread is joined.
constexpr uint32_t STOP_AND_SHUTDOWN = platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN;

// A test must join task before this object goes, since destroying a joinable std::thread ends the
// process.
struct Handler_run {
  platform::Change_request_queue requests;
  std::mutex mu;
  std::vector<Service_status> reports;
  platform::Status_queue status{[this](const Service_status& s) {
    std::lock_guard lk(mu);
    reports.push_back(s);
  }};
  // Atomic because a test may read them while the loop still runs.
  std::atomic<int> stops{0}, unsettled_stops{0};
  std::promise<bool> gate;
  // Shared, so get() can be called again if the loop asks more than once.
  std::shared_future<bool> opened = gate.get_future().share();
  Handler_steps steps;
  std::thread task;
  bool ran = false;

  explicit Handler_run(std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    steps.settle_limit = limit;
    steps.wait_settled = [this](std::chrono::milliseconds l) {
      // False both when the limit passes and when the gate is opened with false.
      return opened.wait_for(l) == std::future_status::ready && opened.get();
    };
    steps.stop = [this] { ++stops; };
    steps.stop_unsettled = [this] { ++unsettled_stops; };
    // Started in the constructor body, when ran, declared after task, is already initialised.
    task = std::thread([this] { ran = Run_handler_loop(requests, status, steps); });
  }
  void Send(uint32_t code, Service_status current = {}) {
    ASSERT_TRUE(requests.Send(Change_request{code, 0, 0, current}, 30000));
  }
  std::vector<Service_status> Reports() {
    std::lock_guard lk(mu);
    return reports;
  }
};

TEST(Service_handler, ReportsRunningAnswersInterrogateAndStopsOnStopOrShutdown) {
  for (uint32_t ending : {platform::SERVICE_CONTROL_STOP, platform::SERVICE_CONTROL_SHUTDOWN}) {
    Handler_run h;
    h.gate.set_value(true);
    const Service_status running{platform::SERVICE_RUNNING, STOP_AND_SHUTDOWN, 0, 0};
    h.Send(platform::SERVICE_CONTROL_INTERROGATE, running);
    h.Send(platform::SERVICE_CONTROL_PAUSE, running);
    h.Send(platform::SERVICE_CONTROL_CONTINUE, running);
    h.Send(ending, running);
    h.task.join();
    EXPECT_TRUE(h.ran);
    EXPECT_EQ(h.stops, 1);
    EXPECT_EQ(h.unsettled_stops, 0);
    // Five reports would mean that PAUSE or CONTINUE was answered; both must add nothing.
    const std::vector<Service_status> expected{{platform::SERVICE_START_PENDING, 0, 0, 0},
                                               running,
                                               running,  // the interrogate answer
                                               {platform::SERVICE_STOP_PENDING, 0, 0, 0}};
    EXPECT_EQ(h.Reports(), expected) << "ending control " << ending;
  }
}

TEST(Service_handler, AStopDuringStartUpWaitsUntilItHasSettled) {
  Handler_run h;
  h.Send(platform::SERVICE_CONTROL_STOP);
  // The handler holds the stop until the start-up settles.
  EXPECT_EQ(h.stops, 0);
  EXPECT_EQ(h.Reports().size(), 2u);
  // Must come before the join, or the wait would run its full 60000 ms and report an unsettled
  // start-up.
  h.gate.set_value(true);
  h.task.join();
  EXPECT_EQ(h.stops, 1);
  EXPECT_EQ(h.Reports().back().state, platform::SERVICE_STOP_PENDING);
}

TEST(Service_handler, AStartUpThatNeverSettlesKeepsTheJournals) {
  // The gate stays shut past the 10 ms limit, so wait_settled returns false.
  Handler_run h(std::chrono::milliseconds(10));
  h.Send(platform::SERVICE_CONTROL_SHUTDOWN);
  h.task.join();
  EXPECT_FALSE(h.ran);
  EXPECT_EQ(h.stops, 0);  // the stop path, which empties journals/, did not run
  EXPECT_EQ(h.unsettled_stops, 1);
  EXPECT_EQ(h.Reports().back().state, platform::SERVICE_STOP_PENDING);
  h.gate.set_value(true);
}

}  // namespace

/*
 * Lends out a fixed set of worker slots in order of arrival and lists those in use. Pop and timed
 * waits go through a Slot_wait, whose ticket in waiting_ fixes its turn, and meet in pop_until;
 * Try_pop bypasses the tickets. Both routes end in take_locked, which moves a slot from the free
 * heap to the in-use map, and Push moves it back. All of this state is guarded by mu_. Wake-ups go
 * to every waiter, since waking just one could reach a place whose turn has not come.
 */
#include "cache/worker.h"

#include <algorithm>

#include "platform/localtime.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace cache {

Worker_queue& G_WORKER_QUEUE = *new Worker_queue;  // never freed

quarn::Err Check_server_workers_max(int64_t n) {
  if (n >= 1 && n <= static_cast<int64_t>(MAX_WORKERS)) return nullptr;
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_SERVER_WORKERS_MAX_INVALID, quarn::ERROR_BATCH_ABORT,
                          MAX_WORKERS);
}

namespace {
// Days from 1970-01-01 to the proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day is the last day of its year: 2024-02-29 becomes
  // year 2023, day 365, and the result is 19782.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down and
  // keep yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
}  // namespace

std::string Format_rfc3339(const Wk_time_t& t) {
  if (!t) return "0001-01-01T00:00:00Z";
  // floor, unlike a cast, also rounds instants before 1970 down to the whole second.
  const int64_t secs = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
  auto [c, err] = platform::Local_civil_time(secs);
  if (err) return "0001-01-01T00:00:00Z";
  const int64_t local = days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  // Reading the local clock as if it were universal time and subtracting the true instant leaves
  // the zone offset: 3600 gives "+01:00", -12600 gives "-03:30".
  const int64_t offset = local - secs;
  std::string s = quarn::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                                 std::min(c.second, 59));
  if (offset == 0) return s + "Z";
  const int64_t a = offset < 0 ? -offset : offset;
  return s + quarn::Sprintf("%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
}

void Worker::Set_login(std::string remote_address, std::chrono::system_clock::time_point start, int64_t login_id,
                       std::string login_name) {
  std::lock_guard lk(mu);
  Wk_remote_address = std::move(remote_address);
  Wk_start_time = start;
  Wk_login_id = login_id;
  Wk_login_name = std::move(login_name);
}

namespace {
// std::make_heap keeps the largest first: order by descending id for a
// min-heap.
bool heap_less(const Worker* a, const Worker* b) { return a->Wk_id > b->Wk_id; }
}  // namespace

void Worker_queue::Initialize(uint32_t n) {
  std::lock_guard lk(mu_);
  quarn::Assert(!initialized_);
  if (n < 1 || n > MAX_WORKERS)
    quarn::Panic(quarn::Sprintf("worker slot count %d outside 1..%d", n, MAX_WORKERS));
  initialized_ = true;
  for (uint32_t i = 0; i < n; ++i) {
    // Each slot is its own allocation, so the raw pointers in the heap and the map stay valid
    // while slots_ grows.
    slots_.push_back(std::make_unique<Worker>());
    slots_.back()->Wk_id = i;
    worker_heap_.push_back(slots_.back().get());
  }
  std::make_heap(worker_heap_.begin(), worker_heap_.end(), heap_less);
  workers_in_use_.reserve(64);
}

// The caller holds mu_ and has checked that the heap is not empty; pop_heap moves the lowest id to
// the back, where it can be removed.
Worker* Worker_queue::take_locked() {
  std::pop_heap(worker_heap_.begin(), worker_heap_.end(), heap_less);
  Worker* w = worker_heap_.back();
  worker_heap_.pop_back();
  workers_in_use_[w->Wk_id] = w;
  return w;
}

Worker* Worker_queue::Pop() {
  Slot_wait place(*this);
  return place.Pop_until(std::chrono::steady_clock::time_point::max());
}

Worker* Worker_queue::Try_pop() {
  std::lock_guard lk(mu_);
  quarn::Assert(initialized_);
  if (!waiting_.empty() || worker_heap_.empty()) return nullptr;
  return take_locked();
}

Worker* Worker_queue::pop_until(std::unique_lock<std::mutex>& lk, uint64_t ticket,
                                std::chrono::steady_clock::time_point deadline) {
  const auto turn = [&] { return !worker_heap_.empty() && !waiting_.empty() && *waiting_.begin() == ticket; };
  // The largest time point means no deadline. At a real deadline wait_until tests the turn once
  // more, so a slot freed just in time is still taken.
  if (deadline == std::chrono::steady_clock::time_point::max())
    not_empty_.wait(lk, turn);
  else if (!not_empty_.wait_until(lk, deadline, turn))
    return nullptr;
  // Leaving the queue before the check below makes the next ticket the oldest. If slots were freed
  // for 5 and 6 and 6 woke first, it went back to sleep and needs this second wake-up.
  waiting_.erase(ticket);
  Worker* w = take_locked();
  // The next place may have its turn now.
  if (!waiting_.empty() && !worker_heap_.empty()) not_empty_.notify_all();
  return w;
}

void Worker_queue::Push(Worker* w) {
  std::lock_guard lk(mu_);
  auto it = workers_in_use_.find(w->Wk_id);
  quarn::Assert(it != workers_in_use_.end() && it->second == w);  // a slot is given back once
  w->Wk_remote_address = "<unknown>";
  w->Wk_login_name = "<unknown>";
  w->Wk_start_time.reset();
  w->Wk_login_id = -1;
  worker_heap_.push_back(w);
  std::push_heap(worker_heap_.begin(), worker_heap_.end(), heap_less);
  workers_in_use_.erase(it);
  // Each waiter looks whether its turn has come (only the oldest's has).
  if (!waiting_.empty()) not_empty_.notify_all();
}

Slot_wait::Slot_wait(Worker_queue& q) : q_(q) {
  std::lock_guard lk(q_.mu_);
  quarn::Assert(q_.initialized_);
  // Tickets are drawn and inserted under one lock, so their numeric order in waiting_ is the order
  // of arrival.
  ticket_ = q_.next_ticket_++;
  q_.waiting_.insert(ticket_);
}

Slot_wait::~Slot_wait() {
  // After a successful Pop_until the ticket is already gone, erase returns 0 and nobody is woken.
  std::lock_guard lk(q_.mu_);
  // A place that leaves without a slot may pass the turn on.
  if (q_.waiting_.erase(ticket_) != 0 && !q_.waiting_.empty() && !q_.worker_heap_.empty())
    q_.not_empty_.notify_all();
}

Worker* Slot_wait::Pop_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(q_.mu_);
  return q_.pop_until(lk, ticket_, deadline);
}

std::vector<std::string> Worker_queue::List_workers() {
  std::lock_guard lk(mu_);
  std::vector<Worker*> ws;
  ws.reserve(workers_in_use_.size());
  for (auto& [id, w] : workers_in_use_) ws.push_back(w);
  // The map has no useful order, so the listing sorts by id.
  std::sort(ws.begin(), ws.end(), [](const Worker* a, const Worker* b) { return a->Wk_id < b->Wk_id; });
  std::vector<std::string> lines;
  for (Worker* w : ws) {
    std::lock_guard wl(w->mu);
    lines.push_back(quarn::Sprintf("%4d  %30s  %-26s  %10d  %-s", w->Wk_id, w->Wk_remote_address,
                                   Format_rfc3339(w->Wk_start_time), w->Wk_login_id, w->Wk_login_name));
  }
  return lines;
}

size_t Worker_queue::Workers_in_use() {
  std::lock_guard lk(mu_);
  return workers_in_use_.size();
}

}  // namespace cache

#include "quarn_server/batch_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/thread.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/out_of_memory.h"
#include "quarn/panic.h"
#include "quarn_server/listener.h"
#include "quarn_server/protocol.h"

namespace quarn_server {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watchdog looks at the sessions: a batch is watched once it
// has run through two of its ticks (2 to 4 ms).
constexpr auto WATCHDOG_PERIOD = std::chrono::milliseconds(2);

// One task for the process wakes the reader task of every session whose
// batch has been running since its previous tick.  It sleeps while no
// session exists.
class Watchdog {
 public:
  // Fails (r not added) while the host refuses the watchdog its thread, or
  // memory for r's place.
  platform::Perr Add(Batch_reader* r) {
    std::lock_guard lk(mu_);
    if (!started_) {
      if (platform::Perr e = platform::Start_detached_thread([this] { run(); })) return e;
      started_ = true;
    }
    try {
      readers_.push_back(r);
    } catch (const std::bad_alloc&) {
      return platform::Perr_out_of_memory();
    }
    cv_.notify_one();
    return nullptr;
  }
  // No tick touches r once this returns.
  void Remove(Batch_reader* r) {
    std::lock_guard lk(mu_);
    auto it = std::find(readers_.begin(), readers_.end(), r);
    if (it != readers_.end()) {
      *it = readers_.back();
      readers_.pop_back();
    }
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock lk(mu_);
    // A tick allocates nothing.
    for (;;) {
      if (readers_.empty())
        cv_.wait(lk);
      else
        cv_.wait_for(lk, WATCHDOG_PERIOD);
      for (Batch_reader* r : readers_) r->Tick();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Batch_reader*> readers_;
  bool started_ = false;
};

Watchdog& watchdog() {
  static Watchdog* w = new Watchdog;  // its task outlives every static
  return *w;
}

void arm_deadline(Server_conn* c) {
  if (c != nullptr) c->Set_read_deadline(Clock::now() + std::chrono::seconds(quarn::Param_read_timeout));
}

std::optional<Ch_message> read_request(quarn::Context& ctx, Server_conn* conn, msgp::Reader& reader);

// One request: the message to hand over, or nothing (a keepalive).  Memory
// that runs out while it is read leaves the rest of it unread: the session
// ends with the error (state 127), or, should not even that be made, as
// after a failed read.
std::optional<Ch_message> read_one(quarn::Context& ctx, Server_conn* conn, msgp::Reader& reader) {
  try {
    return read_request(ctx, conn, reader);
  } catch (const std::bad_alloc&) {
  }
  ctx.Set_cancel(quarn::CANCEL_COMMUNICATION);
  Ch_message m;
  try {
    m.M_quarn_err = quarn::Out_of_memory_error("reading the next request", quarn::ERROR_SESSION_ABORT);
    m.M_type = CH_MSG_ERROR;
  } catch (const std::bad_alloc&) {
    m.M_type = CH_MSG_FAILURE;
  }
  return m;
}

std::optional<Ch_message> read_request(quarn::Context& ctx, Server_conn* conn, msgp::Reader& reader) {
  Ch_message m;
  auto [code, err] = read_request_type(reader);
  if (err) {
    if (err == platform::Perr_EOF()) {
      if (quarn::G_DEBUG_FLAG) quarn::Log("DEBUG: EOF, client closed the connection");
      ctx.Set_cancel(quarn::CANCEL_EOF);
      m.M_type = CH_MSG_EOF;
      return m;
    }
    ctx.Set_cancel(Server_conn::Is_timeout(err) ? quarn::CANCEL_TIMEOUT : quarn::CANCEL_COMMUNICATION);
    quarn::Log("server: read_request_type() failed: %s", platform::Perr_text(err));
    m.M_type = CH_MSG_FAILURE;
    return m;
  }
  switch (code) {
    case quarn::REQTYP_BATCH: {
      arm_deadline(conn);
      Batch_text_result b = read_batch_text(reader);
      if (b.too_large) {
        m.M_type = CH_MSG_ERROR;
        m.M_quarn_err = b.too_large;
      } else if (b.out_of_memory) {
        m.M_type = CH_MSG_BATCH;
        m.M_text_out_of_memory = true;
      } else if (b.failure) {
        quarn::Log("server: read_batch_text() failed: %s", platform::Perr_text(b.failure));
        ctx.Set_cancel(quarn::CANCEL_COMMUNICATION);
        m.M_type = CH_MSG_FAILURE;
      } else {
        m.M_type = CH_MSG_BATCH;
        m.M_batch_text = std::move(b.text);
      }
      return m;
    }
    case quarn::REQTYP_KEEPALIVE:
      return std::nullopt;
    case quarn::REQTYP_CANCEL:
      ctx.Set_cancel(quarn::CANCEL_COMMUNICATION);
      m.M_type = CH_MSG_FAILURE;
      return m;
    default:
      quarn::Log("server: REQTYP_BATCH expected, got %s", quarn::String(code));
      ctx.Set_cancel(quarn::CANCEL_COMMUNICATION);
      m.M_type = CH_MSG_FAILURE;
      return m;
  }
}

}  // namespace

Wake_descriptor::Wake_descriptor() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) error_ = std::string("eventfd: ") + std::strerror(errno);
}

Wake_descriptor::~Wake_descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Batch_reader::Batch_reader(quarn::Context& ctx, msgp::Reader& reader) : Batch_reader(ctx, reader, Wake_descriptor()) {}

Batch_reader::Batch_reader(quarn::Context& ctx, msgp::Reader& reader, Wake_descriptor wake)
    : ctx_(ctx), reader_(reader), conn_(dynamic_cast<Server_conn*>(ctx.Ctx_conn)) {
  wake_fd_ = wake.Release();
  if (wake_fd_ < 0) quarn::Panic("batch reader: eventfd failed");
  arm_deadline(conn_);
  // Made before the task: nothing throws once the task runs.
  Watchdog& dog = watchdog();
  auto [t, err] = platform::Start_thread([this] { task(); });
  if (err) {
    failure_ = err;
    return;
  }
  task_ = std::move(t);
  failure_ = dog.Add(this);
}

Batch_reader::~Batch_reader() {
  Close();
  Join();
  ::close(wake_fd_);
}

void Batch_reader::Join() {
  if (task_.joinable()) task_.join();
}

void Batch_reader::Close() {
  watchdog().Remove(this);
  std::lock_guard lk(mu_);
  if (closed_) return;
  closed_ = true;
  // Nobody reads while a finished batch's session ends: the read a waiting
  // reader would have been making fails on the closed connection.
  final_read_ = !done_ && phase_.load() == RUNNING;
  held_.reset();
  cv_.notify_all();
}

void Batch_reader::Tick() {
  const uint64_t b = batches_.load(std::memory_order_relaxed);
  if (phase_.load(std::memory_order_relaxed) == RUNNING && b == seen_batches_) {
    std::lock_guard lk(mu_);
    if (!closed_ && !engage_) {
      engage_ = true;
      cv_.notify_all();
    }
  }
  seen_batches_ = b;
}

Ch_message Batch_reader::hand_over(Ch_message m) {
  if (m.M_type == CH_MSG_BATCH) {
    arm_deadline(conn_);
    batches_.fetch_add(1, std::memory_order_relaxed);
    phase_.store(RUNNING, std::memory_order_release);
  } else {
    done_ = true;
    phase_.store(OWNED, std::memory_order_release);
  }
  return m;
}

Ch_message Batch_reader::Next() {
  int p = RUNNING;
  if (!phase_.compare_exchange_strong(p, OWNED, std::memory_order_acq_rel) && p != OWNED) {
    // The task watches, or holds what it read: take the reading back.
    std::unique_lock lk(mu_);
    while (phase_.load() == WATCHED) {
      if (!give_back_) {
        give_back_ = true;
        const uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
      }
      cv_.wait(lk);
    }
    if (phase_.load() == HELD) {
      Ch_message m = std::move(*held_);
      held_.reset();
      return hand_over(std::move(m));
    }
    quarn::Assert(phase_.load() == OWNED);  // the task gave the reading back
  }
  for (;;) {
    std::optional<Ch_message> m = read_one(ctx_, conn_, reader_);
    if (m) {
      std::lock_guard lk(mu_);
      return hand_over(std::move(*m));
    }
    arm_deadline(conn_);  // a keepalive only renews the deadline
  }
}

void Batch_reader::task() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return engage_ || closed_; });
    if (closed_) break;
    engage_ = false;
    int p = RUNNING;
    if (!phase_.compare_exchange_strong(p, WATCHED, std::memory_order_acq_rel)) continue;
    lk.unlock();
    watch();
    lk.lock();
  }
  const bool final_read = final_read_;
  lk.unlock();
  if (final_read) (void)read_one(ctx_, conn_, reader_);
  if (quarn::G_DEBUG_FLAG) quarn::Retry_until_memory([] { quarn::Log("DEBUG: BATCH READER TERMINATED"); });
}

void Batch_reader::watch() {
  for (;;) {
    // A request begun in the reader's buffer, or in the bytes the login
    // waiter took with the login, needs no wait for the socket.
    if (reader_.Buffered() == 0 && conn_ != nullptr && conn_->Given_back() == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(conn_->Read_deadline() - Clock::now()).count();
      pollfd fds[2] = {{conn_->Fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // At least once a second, so that a deadline moved meanwhile counts;
      // past the deadline the read below fails at once with the time-out.
      const int r = left <= 0 ? 0 : ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left + 1, 1000)));
      if (r > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t n = 0;
        (void)!::read(wake_fd_, &n, sizeof n);
        std::lock_guard lk(mu_);
        give_back_ = false;
        phase_.store(OWNED, std::memory_order_release);
        cv_.notify_all();
        return;
      }
      if (left > 0 && (r <= 0 || fds[0].revents == 0)) continue;
    }
    std::optional<Ch_message> m = read_one(ctx_, conn_, reader_);
    if (!m) {
      arm_deadline(conn_);  // a keepalive only renews the deadline
      continue;
    }
    std::lock_guard lk(mu_);
    if (!closed_) held_ = std::move(*m);
    // A message that ends the reading leaves the task nothing to watch; the
    // session learns of it when it asks for its next message.
    phase_.store(HELD, std::memory_order_release);
    if (give_back_) {
      give_back_ = false;
      uint64_t n = 0;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
    cv_.notify_all();
    return;
  }
}

}  // namespace quarn_server

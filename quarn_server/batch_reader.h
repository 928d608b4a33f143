// The batch reader: what reads every request of a logged-in session.
//
// Two threads share the reading, never at once.  While the session waits
// for its next message it reads the connection itself, on its own thread
// (Next): a request that arrives wakes the session directly, with no
// hand-over between threads.  While a batch runs nobody reads; once the
// batch has run for a few milliseconds the watchdog (one task for the
// process) wakes the session's reader task, which then reads what the
// client sends meanwhile: keepalives (the deadline re-armed), a cancel, the
// end of the stream, a time-out (each marking Ctx_cancel, so the running
// batch stops at its next keepalive check), or the next batch, which it
// holds for the session.  When the batch ends the session takes the
// reading back.
//
// Phases (phase_), and who moves between them:
//   OWNED    the session reads, or is about to (inside Next)
//     --Next read a batch--> RUNNING
//     --Next read a message that ends the reading--> OWNED (done_)
//   RUNNING  a batch runs, nobody reads
//     --Next (the session, at the batch's end)--> OWNED
//     --the watchdog, after two ticks without a new batch; the task--> WATCHED
//   WATCHED  the reader task reads
//     --keepalive--> WATCHED (deadline re-armed)
//     --a request or a failure read--> HELD (the message waits)
//     --Next asks for the reading back (wake_fd_)--> OWNED
//   HELD     a message waits for the session; nobody reads
//     --Next takes it--> RUNNING (a batch) or OWNED (done_)
//
// Invariants:
//  1. Whoever reads owns the msgp reader and the connection's deadline;
//     ownership passes only through phase_ (acquire and release).  Nobody
//     writes to the connection here.
//  2. Ctx_cancel is written only by read_one, by compare-and-swap from 0:
//     the first cause stays.  A batch refused by its size leaves it at 0.
//  3. At most one message waits (HELD), and nothing is read meanwhile;
//     requests are taken in the order the client sent them.
//  4. The deadline is armed at the start, after every keepalive and when a
//     batch is handed to the session: a batch that runs longer than the
//     read time-out without keepalives fails at its next check (1484).
//  5. When the session ends while nobody reads (RUNNING), the reader task
//     makes the read that a waiting reader would have made: it fails on the
//     closed connection (mark 3, one log line).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "msgp/reader.h"
#include "quarn/context.h"
#include "quarn/error.h"

namespace quarn_server {

class Server_conn;

enum Ch_msg_type_t : uint8_t {
  CH_MSG_BATCH = 1,    // a batch text, read whole
  CH_MSG_ERROR = 2,    // a batch refused by its size, with its Error
  CH_MSG_FAILURE = 4,  // read time-out, read failure, cancel, unexpected code
  CH_MSG_EOF = 8,      // the client closed the connection between requests
};

struct Ch_message {
  Ch_msg_type_t M_type = CH_MSG_FAILURE;
  std::string M_batch_text;
  quarn::Err M_quarn_err;
  // A batch read past, without its text, for want of memory: its answer
  // is the error of a batch that memory ran out for.
  bool M_text_out_of_memory = false;
};

// The descriptor a session wakes its reader's task with (an eventfd).
// Made before the login is answered: when none can be had, the login is
// refused and the server goes on.
class Wake_descriptor {
 public:
  Wake_descriptor();
  ~Wake_descriptor();
  Wake_descriptor(Wake_descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)), error_(std::move(o.error_)) {}
  Wake_descriptor& operator=(Wake_descriptor&&) = delete;
  // Whether it was made; why not, otherwise.
  bool Ok() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }
  // The descriptor, now the caller's.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  std::string error_;
};

class Batch_reader {
 public:
  // ctx.Ctx_conn is the connection; when it is a Server_conn its read
  // deadline is armed (now, for the first request).  The reader task
  // starts here, unless the host refuses it a thread (Failure).  It takes
  // the descriptor of `wake` over, made before the login was answered (the
  // two-argument form makes its own, and stops the server without one).
  Batch_reader(quarn::Context& ctx, msgp::Reader& reader, Wake_descriptor wake);
  Batch_reader(quarn::Context& ctx, msgp::Reader& reader);
  // Ends (Close) and joins the task.
  ~Batch_reader();
  Batch_reader(const Batch_reader&) = delete;
  Batch_reader& operator=(const Batch_reader&) = delete;

  // The session's side: the next message, read on the calling thread unless
  // the task holds one.  A batch runs from its return until the next call.
  // After a message other than CH_MSG_BATCH nothing more is read: the
  // session ends and does not call it again.
  Ch_message Next();
  // The session has ended (the done queue closes): a held message is
  // dropped.  The caller then closes the connection, which ends a read the
  // task is making, and joins (Join).
  void Close();
  void Join();

  // The watchdog's tick (under its mutex).
  void Tick();

  // Why the reader task, or the watchdog that wakes it, has no thread
  // (null when both run): the session cannot be watched and must end.
  const platform::Perr& Failure() const { return failure_; }

  enum Phase : int { OWNED, RUNNING, WATCHED, HELD };
  // For tests: who reads right now.
  Phase Phase_now() const { return static_cast<Phase>(phase_.load()); }

 private:

  void task();
  // The task reads until a message is held, the session asks for the
  // reading back, or the connection fails.
  void watch();
  // A message for the session: a batch starts running, any other ends the
  // reading.
  Ch_message hand_over(Ch_message m);

  quarn::Context& ctx_;
  msgp::Reader& reader_;
  Server_conn* conn_;  // null when ctx_.Ctx_conn is another kind of connection
  int wake_fd_ = -1;   // eventfd: the session asks the watching task to stop

  std::atomic<int> phase_{OWNED};
  std::atomic<uint64_t> batches_{0};  // batches handed over, for the watchdog
  uint64_t seen_batches_ = ~uint64_t{0};  // the watchdog's: batches_ at its last tick

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Ch_message> held_;
  bool engage_ = false;     // the watchdog asks the task to watch
  bool give_back_ = false;  // the session asks the task for the reading
  bool done_ = false;       // a message that ends the reading was read
  bool closed_ = false;     // the session has ended
  bool final_read_ = false;
  platform::Perr failure_;
  std::thread task_;
};

}  // namespace quarn_server

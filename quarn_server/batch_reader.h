// The batch reader: the task that reads every request of a logged-in
// session while the session task runs batches.
//
// States (the step of batch_reader that moves between them):
//   WAITING   deadline armed, reading a request code
//     --30 keepalive--> WAITING (deadline re-armed)
//     --21 batch--> READING_TEXT (deadline re-armed)
//     --end of stream / failure / time-out / 100 / other code--> HANDING_OVER
//   READING_TEXT --text read, refused by size, or failed--> HANDING_OVER
//   HANDING_OVER --session took a CH_MSG_BATCH--> WAITING
//   HANDING_OVER --session took any other kind, or the session ended--> ENDED
//
// Invariants:
//  1. After the login the reader alone reads the connection; it never
//     writes to it.
//  2. Ctx_cancel is written only here, by compare-and-swap from 0: the
//     first cause stays.  A batch refused by its size leaves it at 0.
//  3. At most one message waits, inside the reader: a hand-over completes
//     only when the session asks for its next message (Handover).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "msgp/reader.h"
#include "quarn/context.h"
#include "quarn/error.h"

namespace quarn_server {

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
};

// The unbuffered message queue and the done queue of one session in one
// object: Offer waits until the session takes the value or ends.
class Handover {
 public:
  // The reader's side: true when the session took the message; false when
  // the session ended first (the message is dropped).
  bool Offer(Ch_message m);
  // The session's side: the next message, waiting for it; nothing once
  // Close was called.
  std::optional<Ch_message> Take();
  // The session has ended (closes the done queue): wakes both sides.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Ch_message> slot_;
  bool taken_ = false;
  bool closed_ = false;
};

// Runs the reader until it ends (see the states above).  The connection is
// ctx.Ctx_conn; when it is a Server_conn, its read deadline is armed.
void batch_reader(quarn::Context& ctx, Handover& queue, msgp::Reader& reader);

}  // namespace quarn_server

// The session context: one per session, the only way in which the value,
// execution and printer layers talk to the client.
//
// Invariants:
//  1. Two tasks touch a context.  The session task owns and writes every
//     field except Ctx_cancel; the session's reader task only sets
//     Ctx_cancel, once, by a compare-and-swap from 0 (Set_cancel).  So the
//     first cause of a cancel wins and the state never returns to 0.
//  2. Every response goes through Ctx_mw, whose first failure is sticky:
//     from then on Writer_error and Writer_flush report 1481.
//  3. A context without a connection (internal work: catalogue loading,
//     constant folding) never reports a cancel and never sends anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "quarn/error.h"

namespace msgp {
class Writer;
}
namespace platform {
class Conn;
}

namespace quarn {

// The session's private write cache as this layer sees it.
class IWcache {
 public:
  virtual ~IWcache() = default;
  // Records the row count that @@ROWCOUNT returns.
  virtual void Set_last_rowcount(int64_t n) = 0;
};

// Read time-out of every session in seconds, set once at start-up.
inline int64_t Param_read_timeout = 60;

// Cancel states of Ctx_cancel.
enum : int32_t {
  CANCEL_NONE = 0,
  CANCEL_EOF = 1,            // the client closed the connection
  CANCEL_TIMEOUT = 2,        // the read time-out expired
  CANCEL_COMMUNICATION = 3,  // read failure, cancel request, protocol violation
};

// Thrown by Send_MESSAGE_or_panic when the response stream has failed; only
// the syntax-tree printer catches it, and returns the error it carries.
struct Send_failure {
  Err err;
};

class Context {
 public:
  int64_t Ctx_login_id = 0;
  std::string Ctx_login_name_for_info;
  uint32_t Ctx_worker_id = 0;
  platform::Conn* Ctx_conn = nullptr;  // absent for internal work
  msgp::Writer* Ctx_mw = nullptr;
  std::atomic<int32_t> Ctx_cancel{CANCEL_NONE};
  std::string Ctx_scratch;
  std::shared_ptr<IWcache> Ctx_wcache;
  int64_t Ctx_trancount = 0;
  bool Ctx_nocount = false;
  // Set by the session for a batch that is one query and nothing else: the
  // end-of-batch record follows the query's end of rows at once, and its
  // flush sends both.
  bool Ctx_result_flushed_by_batch_end = false;

  // Empties the scratch buffer, drops the write cache, resets the
  // transaction count and NOCOUNT; the other fields stay.
  void Clear_for_new_batch();
  void Set_last_rowcount(int64_t n);

  // Sets the cancel state from 0 to `state`; false when it was already set.
  bool Set_cancel(int32_t state);

  // 1481 once the response writer has failed, else null.
  Err Writer_error() const;
  // Flushes the response writer; 1481 when that fails.
  Err Writer_flush();

  // Response 11 with the formatted text, then a flush.
  template <class... A>
  Err Send_MESSAGE(std::string_view format, A&&... args) {
    return Send_message_text(Sprintf(format, std::forward<A>(args)...), true);
  }
  // Response 11 without a flush; reports the writer's state.
  template <class... A>
  Err Send_MESSAGE_no_flush(std::string_view format, A&&... args) {
    return Send_message_text(Sprintf(format, std::forward<A>(args)...), false);
  }
  // As Send_MESSAGE; a failed flush throws Send_failure.
  template <class... A>
  void Send_MESSAGE_or_panic(std::string_view format, A&&... args) {
    if (Err e = Send_MESSAGE(format, std::forward<A>(args)...)) throw Send_failure{e};
  }

  // Sends a severity-90 error as "WARNING line:pos: text".
  Err Send_warning(const Err& e);

  // Turns the cancel state into the error that ends the session.
  Err Check_keepalive();

 private:
  Err Send_message_text(const std::string& text, bool flush);
};

}  // namespace quarn

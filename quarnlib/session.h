// Session: one logged-in connection to the server.
//
// Protocol, client side.  Every record is a run of MessagePack values that
// starts with its code (quarn/codes.h):
//   login   -> 20 {login_name, password, database[, opt_showtree, opt_no_cf,
//              opt_no_exec]}
//           <- 1 {server_version_string, server_batch_text_max_size,
//                 server_read_timeout}        (or 0 alone, then the close)
//   batch   -> 21 "text"
//           <- (3 names types | 4 values | 5 n | 7 n | 10 types values |
//               11 "text" | 12 {error map})*  14 return-code
//   idle    -> 30 (keepalive, from the keepalive task)
//
// States of a session:
//
//   Connect --> IDLE --Send_batch--> READING --Read_batch_end_RC--> IDLE
//                 |                     |
//                 |            any read failure or malformed frame
//                 |                     v
//                 +-- Close -------> BROKEN --Close--> CLOSED
//
// The library does not track where it stands in a batch's answers: the
// caller reads each code (Read_response_type) and then calls the reader of
// that record's body.
//
// Invariants:
//   1. Whoever writes a request holds mw_lock from its code to its flush, so
//      a keepalive never falls inside a batch request.
//   2. Only the caller's thread reads; reads take no lock.
//   3. The writer keeps its first failure: every later flush returns it.
//      Likewise the first read failure is kept, and every later read
//      returns it without touching the stream (after a failed read the
//      reader may stand inside a record).  That first read failure also
//      shuts the connection down: the session is over, only Close remains.
//   4. The server settings are stored before the keepalive task starts and
//      only read afterwards.
//   5. The keepalive task lives from the end of Connect until Close or its
//      first failed request; Close ends it before releasing the
//      connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "msgp/reader.h"
#include "msgp/writer.h"
#include "platform/perr.h"
#include "platform/stream.h"
#include "quarn/codes.h"
#include "quarnlib/field.h"

namespace quarnlib {

using quarn::Request_t;
using quarn::Response_t;
using Failure = platform::Perr;

// Login flags; each set flag becomes the login entry of the same name.
struct Options {
  bool Showtree = false;  // "opt_showtree"
  bool No_cf = false;     // "opt_no_cf"
  bool No_exec = false;   // "opt_no_exec"
};

// One error received from the server (the error map's eleven entries).
class Error_info {
 public:
  std::string Src_file() const { return src_file; }
  int64_t Src_line_no() const { return src_line_no; }
  std::string Src_funcname() const { return src_funcname; }
  std::string Src_backtrace() const { return src_backtrace; }
  std::string Category() const { return category; }
  std::string Message() const { return message; }
  std::string Severity() const { return severity; }
  int64_t State() const { return state; }
  std::string Text() const { return text; }
  int64_t Line_no() const { return line_no; }
  int64_t Line_pos() const { return line_pos; }

  // "line:pos [category/message/severity/state] text".
  std::string String() const;
  // Level 0: position and names, then the text in <...>; level 1: the
  // server's source place first; any other level: also the backtrace.  The
  // text follows a line feed when wrap is set, one blank otherwise.
  std::string String_format(int level, bool wrap) const;

  std::string src_file;
  int64_t src_line_no = 0;
  std::string src_funcname;
  std::string src_backtrace;
  std::string category;
  std::string message;
  std::string severity;
  int64_t state = 0;  // 127: the server has ended the session
  std::string text;
  int64_t line_no = 0;
  int64_t line_pos = 0;
};

class Session;

// Dials remote_server exactly as given ("host:port"), logs in and starts
// the keepalive task, one request every keepalive_interval seconds (none
// when the interval is 0 or less).  On failure the connection is closed and
// no session is returned: the dial failure, the login write or read
// failure, "Login failed" for a refused login, or the failure of
// Read_server_info.
std::pair<std::unique_ptr<Session>, Failure> Connect(std::string_view remote_server,
                                                     std::string_view login_name,
                                                     std::string_view password,
                                                     std::string_view database,
                                                     const Options& options,
                                                     int64_t keepalive_interval);

// The same login over a connection already open (Connect's steps 2 to 7);
// the session owns conn from then on, and closes it on failure.  A period
// of zero or less starts no keepalive task.
std::pair<std::unique_ptr<Session>, Failure> Connect_conn(std::unique_ptr<platform::Conn> conn,
                                                          std::string_view remote_server,
                                                          std::string_view login_name,
                                                          std::string_view password,
                                                          std::string_view database,
                                                          const Options& options,
                                                          std::chrono::milliseconds keepalive_period);

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& Login_name() const { return login_name; }
  const std::string& Remote_server() const { return remote_server; }
  const std::string& Server_version_string() const { return server_version_string; }
  int64_t Server_batch_text_max_size() const { return server_batch_text_max_size; }
  int64_t Server_read_timeout() const { return server_read_timeout; }

  // Ends the keepalive task and closes the connection.  A second call
  // returns "use of closed network connection".
  Failure Close();

  // Sends one batch text (bytes, unchecked).  A failed flush of a text
  // longer than the server's limit reads "Connection closed by server.
  // Batch size too large, must be < N bytes."; a text too long for the wire
  // itself (over 4294967295 bytes) is refused before anything is written.
  Failure Send_batch(std::string_view text);
  // Only REQTYP_KEEPALIVE; any other code is the fault "bad request type".
  Failure Send_special_request(Request_t code);

  std::pair<Response_t, Failure> Read_response_type();
  Failure Read_server_info();
  std::pair<std::unique_ptr<Error_info>, Failure> Read_Error_info();
  std::pair<int64_t, Failure> Read_batch_end_RC();

  // Bodies of layouts, rows, counts and messages.
  std::pair<std::vector<std::string>, Failure> Create_colname_list();
  std::pair<Row, Failure> Create_row();
  Failure Fill_row_with_values(Row& row);
  std::pair<std::string, Failure> Read_string();
  std::pair<int64_t, Failure> Read_int64();

 private:
  friend std::pair<std::unique_ptr<Session>, Failure> Connect_conn(
      std::unique_ptr<platform::Conn>, std::string_view, std::string_view, std::string_view,
      std::string_view, const Options&, std::chrono::milliseconds);

  Session(std::unique_ptr<platform::Conn> conn, std::string_view remote_server,
          std::string_view login_name);

  // Keeps the first read failure (invariant 3) and returns e.
  Failure read_failed(Failure e);
  void start_keepalive(std::chrono::milliseconds period);
  void keepalive_loop(std::chrono::milliseconds period);

  std::string login_name;
  std::string remote_server;
  std::unique_ptr<platform::Conn> conn;
  std::mutex mw_lock;
  msgp::Writer mw;
  msgp::Reader mr;
  Failure read_doomed;

  // The ticker and its stop signal: the task waits on ticker_cv until its
  // next tick or until ticker_done is set.
  std::mutex ticker_mu;
  std::condition_variable ticker_cv;
  bool ticker_done = false;
  std::thread ticker;
  bool closed = false;

  std::string server_version_string;
  int64_t server_batch_text_max_size = 0;
  int64_t server_read_timeout = 0;
};

}  // namespace quarnlib

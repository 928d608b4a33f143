// The server side of the wire protocol outside a running batch's results:
// request codes, the login request and its two answers, the batch request,
// the error record and the end-of-batch record.
//
// A conversation, as the server sees it:
//   client: 20 login map        server: 0 (then closes)  |  1 info map
//   client: 21 text | 30 | 100  server, per 21: results, [12 error map], 14 rc
// Records carry no length: a reader consumes exactly the items its code
// announces.  Every operation passes the reader's or writer's failure up
// unchanged; the callers log and end the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "msgp/reader.h"
#include "msgp/writer.h"
#include "platform/perr.h"
#include "quarn/codes.h"
#include "quarn/error.h"

namespace quarn_server {

// The contents of a login request.
struct Msg_auth {
  std::string login_name;  // lower-cased; never empty once read
  std::string password;    // as sent; never empty once read
  std::string database;    // lower-cased; empty: the login's default
  bool opt_showtree = false;
  bool opt_no_cf = false;
  bool opt_no_exec = false;
};

// The main package's own invariant check ("assertion failed").
void assert_(bool cond);

// How far `bytes`, the first a new connection sent, hold its login request,
// by the framing alone (nothing decoded, nothing allocated: a look costs a
// few steps, however the bytes trickle in).  `whole` when read_request_type
// and read_auth_message, run on these bytes, would end without asking for
// more, whether they succeed or fail; `length` is then at most how many
// they take (the rest came after the request).
struct Login_framing {
  bool whole = false;
  size_t length = 0;
};
Login_framing Login_request_framing(std::string_view bytes);

// A request code (a MessagePack unsigned integer below 256); 0 on failure.
std::pair<quarn::Request_t, platform::Perr> read_request_type(msgp::Reader& r);

// Bounds of a login request, checked before anything is allocated for it:
// the client is not known yet.
inline constexpr uint32_t AUTH_MAX_ENTRIES = 32;
inline constexpr uint32_t AUTH_MAX_KEY_BYTES = 64;
inline constexpr uint32_t AUTH_MAX_VALUE_BYTES = 4096;

// The login map: keys among the six field names, exactly spelled; a
// missing login name or password is refused.  A map or a text over the
// bounds above is refused too, and sets *oversized when given.
std::pair<std::unique_ptr<Msg_auth>, platform::Perr> read_auth_message(msgp::Reader& r, bool* oversized = nullptr);

// The body of a batch request.  A text longer than G_BATCH_TEXT_MAX_SIZE is
// refused without reading it: the second result is then error 1479
// (severity 101), and the first failure stays null; any read failure is
// the first.  The text's room grows with what has come of it (from
// BATCH_TEXT_FIRST_PIECE, doubled as it fills), never to its announced
// length ahead of its bytes.
inline constexpr size_t BATCH_TEXT_FIRST_PIECE = 64 * 1024;
struct Batch_text_result {
  std::string text;
  platform::Perr failure;
  quarn::Err too_large;
  bool out_of_memory = false;  // read past: no memory for its text
};
Batch_text_result read_batch_text(msgp::Reader& r);

// Code 0 alone, flushed.
platform::Perr write_login_response_type_and_flush(msgp::Writer& w, quarn::Response_t code);
// Code 1 and the three-entry server information map, flushed.
platform::Perr write_login_response_type_and_info_and_flush(msgp::Writer& w, quarn::Response_t code);
// Code 12 and the error map, not flushed: the end-of-batch record follows.
// The backtrace (absolute addresses of the server's code and libraries,
// its path) goes to sa's sessions only: `login_id` is the session's.
platform::Perr write_quarn_err(msgp::Writer& w, const quarn::Error& e, int64_t login_id);
// Code 14 and the return code, flushed.
platform::Perr write_batch_RC_and_flush(msgp::Writer& w, int64_t rc);

}  // namespace quarn_server

/*
 * Writes the session's replies to its client and turns a broken stream or a cancelled session into
 * an error value the caller must pass up. Message senders write a response code and its text to
 * Ctx_mw, then either flush or just ask whether the writer has failed. Cancels travel separately:
 * Set_cancel records a cause, and nothing happens until the session's own code polls
 * Check_keepalive. Write_error_msgp stands apart from the context and serialises one error record
 * into whichever writer it is given.
 */
#include "quarn/context.h"

#include "msgp/writer.h"
#include "quarn/codes.h"
#include "quarn/log.h"
#include "quarn/panic.h"

namespace quarn {

std::string String(Request_t r) {
  switch (r) {
    case REQTYP_AUTH: return "REQTYP_AUTH";
    case REQTYP_BATCH: return "REQTYP_BATCH";
    case REQTYP_KEEPALIVE: return "REQTYP_KEEPALIVE";
    case REQTYP_CANCEL: return "REQTYP_CANCEL";
  }
  // Reached only by a value outside the cases above, such as a raw number cast to the enum.
  return Sprintf("REQTYP unknown(%d)", static_cast<int>(r));
}

std::string String(Response_t r) {
  switch (r) {
    case RESTYP_LOGIN_FAILED: return "RESTYP_LOGIN_FAILED";
    case RESTYP_LOGIN_SUCCESS: return "RESTYP_LOGIN_SUCCESS:";
    case RESTYP_RECORD_LAYOUT: return "RESTYP_RECORD_LAYOUT";
    case RESTYP_RECORD: return "RESTYP_RECORD";
    case RESTYP_RECORD_FINISHED: return "RESTYP_RECORD_FINISHED";
    case RESTYP_EXECUTION_FINISHED: return "RESTYP_EXECUTION_FINISHED";
    case RESTYP_PRINT: return "RESTYP_PRINT";
    case RESTYP_MESSAGE: return "RESTYP_MESSAGE";
    case RESTYP_ERROR: return "RESTYP_ERROR";
    case RESTYP_BATCH_END: return "RESTYP_BATCH_END";
  }
  return Sprintf("RESTYP unknown(%d)", static_cast<int>(r));
}

void Context::Clear_for_new_batch() {
  Ctx_scratch.clear();
  // From here until a new cache is attached, Set_last_rowcount fails its assertion.
  Ctx_wcache.reset();
  Ctx_trancount = 0;
  Ctx_nocount = false;
}

void Context::Set_last_rowcount(int64_t n) {
  Assert(Ctx_wcache != nullptr);
  Ctx_wcache->Set_last_rowcount(n);
}

bool Context::Set_cancel(int32_t state) {
  int32_t expected = CANCEL_NONE;
  // If a state is already stored, the exchange fails and leaves it alone: with CANCEL_EOF (1) set,
  // a later CANCEL_TIMEOUT (2) returns false.
  return Ctx_cancel.compare_exchange_strong(expected, state);
}

Err Context::Writer_error() const {
  if (Ctx_mw == nullptr || !Ctx_mw->Error()) return nullptr;
  return New_Error(ERROR_GENERAL, ERROR_CONNECTION_FAILED, ERROR_SESSION_ABORT);
}

Err Context::Writer_flush() {
  if (Ctx_mw == nullptr) return nullptr;
  // Flush returns true on failure, not on success.
  if (Ctx_mw->Flush()) return New_Error(ERROR_GENERAL, ERROR_CONNECTION_FAILED, ERROR_SESSION_ABORT);
  return nullptr;
}

Err Context::Send_message_text(const std::string& text, bool flush) {
  if (Ctx_mw == nullptr) return nullptr;  // internal work: nobody to tell
  // The results of these two writes need no check, because the writer remembers a failure and the
  // last line reports it.
  Ctx_mw->WriteUint8(RESTYP_MESSAGE);
  Ctx_mw->WriteString(text);
  return flush ? Writer_flush() : Writer_error();
}

Err Context::Send_warning(const Err& e) {
  Assert(e != nullptr && e->Severity_id == ERROR_IS_WARNING);
  return Send_MESSAGE("WARNING %d:%d: %s", e->Batch_line_no, e->Batch_line_pos, e->Error_short());
}

Err Context::Check_keepalive() {
  if (Ctx_conn == nullptr) return nullptr;
  // The state is read but not cleared, so a cancelled session gets an error on every later call
  // too.
  switch (Ctx_cancel.load()) {
    case CANCEL_NONE:
      return nullptr;
    case CANCEL_EOF:
      return New_Error(ERROR_GENERAL, ERROR_CANCEL_BY_EOF, ERROR_SESSION_ABORT);
    case CANCEL_TIMEOUT:
      Log("Keepalive timeout expired. Session for %q terminated.", Ctx_login_name_for_info);
      return New_Error(ERROR_GENERAL, ERROR_CANCEL_BY_TIMEOUT, ERROR_SESSION_ABORT, Param_read_timeout);
    case CANCEL_COMMUNICATION:
      return New_Error(ERROR_GENERAL, ERROR_CANCEL_BY_COMMUNICATION_FAILURE, ERROR_SESSION_ABORT);
    default:
      Panic("impossible");
  }
}

void Write_error_msgp(msgp::Writer& w, const Error& e, bool with_backtrace) {
  // The count must equal the key/value pairs written below; a twelfth pair under a header of 11
  // would be read as whatever follows the map.
  w.WriteMapHeader(11);
  w.WriteString("src_file");
  w.WriteString(e.Source_filename);
  w.WriteString("src_line_no");
  w.WriteInt64(e.Source_line_no);
  w.WriteString("src_funcname");
  w.WriteString(e.Source_funcname);
  w.WriteString("src_backtrace");
  if (!with_backtrace) {
    w.WriteString("");  // a string still: the client reads this entry as one
  } else if (e.backtrace.empty()) {
    w.WriteNil();
  } else {
    w.WriteString(e.backtrace.Text());
  }
  w.WriteString("category");
  w.WriteString(String(e.Category_id));
  w.WriteString("message");
  // The client gets a string either way: 50000 and above go out as digits, so 50000 becomes
  // "50000", while 49999 goes through String.
  w.WriteString(e.Message_id >= 50000 ? std::to_string(e.Message_id) : String(e.Message_id));
  w.WriteString("severity");
  w.WriteString(String(e.Severity_id));
  w.WriteString("state");
  w.WriteInt64(e.State);
  w.WriteString("text");
  w.WriteString(e.Error_short());
  w.WriteString("line_no");
  w.WriteInt64(e.Batch_line_no);
  w.WriteString("line_pos");
  w.WriteInt64(e.Batch_line_pos);
}

}  // namespace quarn

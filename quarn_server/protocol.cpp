#include "quarn_server/protocol.h"

#include <unicode/uchar.h>

#include "dict/dict.h"
#include "mstr/mstr.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn_server/server.h"

namespace quarn_server {

namespace {

std::string lower(std::string_view s) {
  std::string out;
  mstr::Map(out, s, u_tolower);
  return out;
}

}  // namespace

void assert_(bool cond) {
  if (!cond) [[unlikely]]
    quarn::Panic("assertion failed");
}

std::pair<quarn::Request_t, platform::Perr> read_request_type(msgp::Reader& r) {
  auto [code, err] = r.ReadUint8();
  if (err) return {static_cast<quarn::Request_t>(0), err};
  return {static_cast<quarn::Request_t>(code), nullptr};
}

std::pair<std::unique_ptr<Msg_auth>, platform::Perr> read_auth_message(msgp::Reader& r, bool* oversized) {
  auto too_large = [&](platform::Perr e) -> std::pair<std::unique_ptr<Msg_auth>, platform::Perr> {
    if (oversized != nullptr) *oversized = true;
    return {nullptr, std::move(e)};
  };
  // A string header over its bound fails before its body is read; the
  // failure text then says so.
  auto bounded = [&](const platform::Perr& e) { return platform::Perr_text(e).find("above limit") != std::string::npos; };
  auto [n, err] = r.ReadMapHeader();
  if (err) return {nullptr, err};
  if (n > AUTH_MAX_ENTRIES)
    return too_large(platform::Make_perr(
        quarn::Sprintf("msg_auth: %d entries, above limit %d", static_cast<int64_t>(n), int64_t{AUTH_MAX_ENTRIES})));
  auto m = std::make_unique<Msg_auth>();
  for (uint32_t i = 0; i < n; ++i) {
    auto [key, ke] = r.ReadString(AUTH_MAX_KEY_BYTES);
    if (ke) {
      if (bounded(ke)) return too_large(ke);
      return {nullptr, ke};
    }
    platform::Perr ve;
    if (key == "login_name" || key == "password" || key == "database") {
      auto [v, e] = r.ReadString(AUTH_MAX_VALUE_BYTES);
      if (e && bounded(e)) return too_large(e);
      ve = e;
      if (!e) {
        if (key == "login_name") m->login_name = lower(v);
        if (key == "password") m->password = std::move(v);
        if (key == "database") m->database = lower(v);
      }
    } else if (key == "opt_showtree" || key == "opt_no_cf" || key == "opt_no_exec") {
      auto [v, e] = r.ReadBool();
      ve = e;
      if (!e) (key == "opt_showtree" ? m->opt_showtree : key == "opt_no_cf" ? m->opt_no_cf : m->opt_no_exec) = v;
    } else {
      return {nullptr, platform::Make_perr(quarn::Sprintf("msg_auth: unknown auth key %q received", key))};
    }
    if (ve) return {nullptr, ve};
  }
  if (m->login_name.empty()) return {nullptr, platform::Make_perr("msg_auth: no login name found")};
  if (m->password.empty()) return {nullptr, platform::Make_perr("msg_auth: no password found")};
  return {std::move(m), nullptr};
}

Batch_text_result read_batch_text(msgp::Reader& r) {
  Batch_text_result res;
  auto [n, err] = r.ReadStringHeader();
  if (err) {
    res.failure = err;
    return res;
  }
  if (static_cast<int64_t>(n) > quarn::G_BATCH_TEXT_MAX_SIZE) {
    res.too_large = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_BATCH_TOO_LARGE, quarn::ERROR_SESSION_ABORT,
                                     static_cast<int64_t>(n), quarn::G_BATCH_TEXT_MAX_SIZE);
    return res;
  }
  res.text.resize(n);
  auto [got, fe] = r.ReadFull(res.text);
  if (fe) {
    res.text.clear();
    res.failure = fe;
    return res;
  }
  assert_(got == n);
  return res;
}

platform::Perr write_login_response_type_and_flush(msgp::Writer& w, quarn::Response_t code) {
  w.WriteUint8(code);
  return w.Flush();
}

platform::Perr write_login_response_type_and_info_and_flush(msgp::Writer& w, quarn::Response_t code) {
  w.WriteUint8(code);
  w.WriteMapHeader(3);
  w.WriteString("server_version_string");
  w.WriteString(SERVER_VERSION);
  w.WriteString("server_batch_text_max_size");
  w.WriteInt64(quarn::G_BATCH_TEXT_MAX_SIZE);
  w.WriteString("server_read_timeout");
  w.WriteInt64(quarn::Param_read_timeout);
  return w.Flush();
}

platform::Perr write_quarn_err(msgp::Writer& w, const quarn::Error& e, int64_t login_id) {
  w.WriteUint8(quarn::RESTYP_ERROR);
  quarn::Write_error_msgp(w, e, login_id == dict::SA_LOGIN_ID);
  return w.Error();
}

platform::Perr write_batch_RC_and_flush(msgp::Writer& w, int64_t rc) {
  w.WriteUint8(quarn::RESTYP_BATCH_END);
  w.WriteInt64(rc);
  return w.Flush();
}

}  // namespace quarn_server

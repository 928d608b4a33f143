/*
 * Reads the client's login and batch text from MessagePack and writes the server's short replies.
 * A login is read by read_request_type and then read_auth_message; Login_request_framing walks the
 * same layout over raw bytes to tell whether those reads could finish without waiting for more.
 * The two descriptions of the login must therefore change together: keys, bounds and order. Of the
 * writers, write_quarn_err alone leaves its bytes unflushed.
 */
#include "quarn_server/protocol.h"

#include <algorithm>
#include <new>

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

// Maps code point by code point with no locale, so login and database names compare without regard
// to case.
std::string lower(std::string_view s) {
  std::string out;
  mstr::Map(out, s, u_tolower);
  return out;
}

}  // namespace

// Keeps no state: each call starts again at the request code. The answer is {false, 0} while a
// read would still wait, else {true, bytes consumed}, whether the reads would succeed or fail.
// With a one-byte login code, then 0x81, 0xa1, 'x', the unknown key "x" ends it at 4.
Login_framing Login_request_framing(std::string_view bytes) {
  // Steps as the reads take them: each needs some bytes, then may end the
  // reads (a failure, or the request's end).
  size_t at = 0;
  // at never passes the end, so the subtraction cannot wrap, and no sum with a large n can
  // overflow.
  auto have = [&](size_t n) { return bytes.size() - at >= n; };
  // Call only after have(n) has said yes; it reads without a check of its own.
  auto big_endian = [&](size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    at += n;
    return v;
  };
  const Login_framing more{false, 0};
  auto ends = [&] { return Login_framing{true, at}; };
  // The request code: ReadUint8.
  if (!have(1)) return more;
  const uint8_t p = static_cast<uint8_t>(bytes[at++]);
  uint64_t code;
  if (p <= 0x7f) {
    code = p;
  } else if (p >= 0xcc && p <= 0xcf) {
    // The prefix gives the width: 0xcc is 1 byte, 0xcd 2, 0xce 4 and 0xcf 8.
    const size_t n = size_t{1} << (p - 0xcc);
    if (!have(n)) return more;
    code = big_endian(n);
  } else {
    return ends();  // bad prefix
  }
  // Compared at full width, so a larger code is not cut down to one that looks like a login.
  if (code != quarn::REQTYP_AUTH) return ends();  // overflow, or another request
  // The map header.
  if (!have(1)) return more;
  const uint8_t m = static_cast<uint8_t>(bytes[at++]);
  uint64_t entries;
  // A small map holds its count in the low four bits: 0x83 means 3 entries.
  if ((m & 0xf0) == 0x80) {
    entries = m & 0x0fu;
  } else if (m == 0xde || m == 0xdf) {
    const size_t n = m == 0xde ? 2 : 4;
    if (!have(n)) return more;
    entries = big_endian(n);
  } else {
    return ends();
  }
  if (entries > AUTH_MAX_ENTRIES) return ends();
  // A string: its header, bounded, then its body; the body's view in *out.
  enum class Str { MORE, ENDS, READ };
  auto string = [&](uint32_t max_len, std::string_view* out) {
    if (!have(1)) return Str::MORE;
    const uint8_t h = static_cast<uint8_t>(bytes[at++]);
    uint64_t len;
    // A short string holds its length in the low five bits: 0xa5 means 5 bytes. The longer forms
    // carry it in 1, 2 or 4 bytes.
    if ((h & 0xe0) == 0xa0) {
      len = h & 0x1fu;
    } else if (h >= 0xd9 && h <= 0xdb) {
      const size_t n = size_t{1} << (h - 0xd9);
      if (!have(n)) return Str::MORE;
      len = big_endian(n);
    } else {
      return Str::ENDS;
    }
    // The bound comes before the wait for the body, so an oversized length ends the reads at once.
    if (len > max_len) return Str::ENDS;
    if (!have(len)) return Str::MORE;
    if (out != nullptr) *out = bytes.substr(at, len);
    at += len;
    return Str::READ;
  };
  for (uint64_t i = 0; i < entries; ++i) {
    std::string_view key;
    switch (string(AUTH_MAX_KEY_BYTES, &key)) {
      case Str::MORE: return more;
      case Str::ENDS: return ends();
      case Str::READ: break;
    }
    if (key == "login_name" || key == "password" || key == "database") {
      switch (string(AUTH_MAX_VALUE_BYTES, nullptr)) {
        case Str::MORE: return more;
        case Str::ENDS: return ends();
        case Str::READ: break;
      }
    } else if (key == "opt_showtree" || key == "opt_no_cf" || key == "opt_no_exec") {
      if (!have(1)) return more;
      const uint8_t b = static_cast<uint8_t>(bytes[at++]);
      if (b != 0xc2 && b != 0xc3) return ends();
    } else {
      return ends();  // an unknown key
    }
  }
  // A missing login name or password needs no test here: read_auth_message refuses it without
  // reading further. Bytes after the last entry are not counted.
  return ends();
}

void assert_(bool cond) {
  if (!cond) [[unlikely]]
    quarn::Panic("assertion failed");
}

// On failure the type is a placeholder 0, so look at the error first. The code is not checked
// against the known requests.
std::pair<quarn::Request_t, platform::Perr> read_request_type(msgp::Reader& r) {
  auto [code, err] = r.ReadUint8();
  if (err) return {static_cast<quarn::Request_t>(0), err};
  return {static_cast<quarn::Request_t>(code), nullptr};
}

// Returns either a message, owned by the caller, or an error. oversized may be null; it is only
// ever set to true, so the caller must clear it beforehand.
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
      // bounded goes by the words "above limit" in the reader's error text, so a change to that
      // wording would lose the oversized mark.
      if (bounded(ke)) return too_large(ke);
      return {nullptr, ke};
    }
    platform::Perr ve;
    if (key == "login_name" || key == "password" || key == "database") {
      auto [v, e] = r.ReadString(AUTH_MAX_VALUE_BYTES);
      if (e && bounded(e)) return too_large(e);
      ve = e;
      if (!e) {
        // The password keeps its case, unlike the two names. A repeated key overwrites the earlier
        // value.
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
  // A name or password sent as an empty string is treated as absent. The database may stay empty.
  if (m->login_name.empty()) return {nullptr, platform::Make_perr("msg_auth: no login name found")};
  if (m->password.empty()) return {nullptr, platform::Make_perr("msg_auth: no password found")};
  return {std::move(m), nullptr};
}

// At most one of failure, too_large and out_of_memory is set; with none, text holds the whole
// batch, which may be empty.
Batch_text_result read_batch_text(msgp::Reader& r) {
  Batch_text_result res;
  auto [n, err] = r.ReadStringHeader();
  if (err) {
    res.failure = err;
    return res;
  }
  if (static_cast<int64_t>(n) > quarn::G_BATCH_TEXT_MAX_SIZE) {
    // The body is left unread, so the stream no longer stands at the start of a request; the error
    // carries the session-abort severity.
    res.too_large = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_BATCH_TOO_LARGE, quarn::ERROR_SESSION_ABORT,
                                     static_cast<int64_t>(n), quarn::G_BATCH_TEXT_MAX_SIZE);
    return res;
  }
  // The text grows as its bytes come, never far ahead of them: a client
  // that announces a long batch and sends little of it is given room for
  // what it sent, not for what it announced.
  size_t have = 0;
  try {
    while (have < n) {
      // Grows only once the room is full, doubling up to n: for a batch of five first pieces the
      // sizes are 1, 2, 4 and then 5 pieces.
      if (have == res.text.size())
        res.text.resize(std::min<size_t>(n, std::max(BATCH_TEXT_FIRST_PIECE, 2 * res.text.size())));
      auto [got, fe] = r.ReadFull(res.text.data() + have, res.text.size() - have);
      if (fe) {
        res.text.clear();
        res.failure = fe;
        return res;
      }
      have += got;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the text: the rest is read past, so the next request
    // is read where it begins, and the batch gets its error.
    std::string().swap(res.text);
    // A fixed stack buffer, so skipping needs no room for the text. With 10000 bytes left the
    // reads take 4096, 4096 and 1808.
    char sink[4096];
    for (size_t left = n - have; left > 0;) {
      const size_t k = std::min<size_t>(left, sizeof sink);
      if (auto [got, fe] = r.ReadFull(sink, k); fe) {
        // A failed read outranks the shortage: out_of_memory stays unset, since the stream did not
        // reach the next request.
        res.failure = fe;
        return res;
      }
      left -= k;
    }
    res.out_of_memory = true;
  }
  return res;
}

platform::Perr write_login_response_type_and_flush(msgp::Writer& w, quarn::Response_t code) {
  w.WriteUint8(code);
  return w.Flush();
}

platform::Perr write_login_response_type_and_info_and_flush(msgp::Writer& w, quarn::Response_t code) {
  w.WriteUint8(code);
  // The count must equal the key and value pairs written below, or the client misreads what
  // follows.
  w.WriteMapHeader(3);
  w.WriteString("server_version_string");
  w.WriteString(SERVER_VERSION);
  w.WriteString("server_batch_text_max_size");
  w.WriteInt64(quarn::G_BATCH_TEXT_MAX_SIZE);
  w.WriteString("server_read_timeout");
  w.WriteInt64(quarn::Param_read_timeout);
  return w.Flush();
}

// Does not flush: the error goes out with a later flush of the same writer, such as the one in
// write_batch_RC_and_flush. The last argument to Write_error_msgp is true only for the SA_LOGIN_ID
// login.
platform::Perr write_quarn_err(msgp::Writer& w, const quarn::Error& e, int64_t login_id) {
  w.WriteUint8(quarn::RESTYP_ERROR);
  quarn::Write_error_msgp(w, e, login_id == dict::SA_LOGIN_ID);
  return w.Error();
}

// Its flush also sends whatever is still buffered in w, so write the batch's errors before it.
platform::Perr write_batch_RC_and_flush(msgp::Writer& w, int64_t rc) {
  w.WriteUint8(quarn::RESTYP_BATCH_END);
  w.WriteInt64(rc);
  return w.Flush();
}

}  // namespace quarn_server

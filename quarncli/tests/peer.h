// A server stand-in for the script-run tests: listens on a free loopback
// port, logs every client in, and answers each batch with a recorded
// response stream chosen by the batch's text.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "msgp/append.h"
#include "msgp/reader.h"
#include "platform/stream.h"
#include "quarn/codes.h"
#include "platform/test_loopback.h"

namespace quarncli_test {

// ---- recorded response records ----

inline std::string Code(uint8_t c) {
  std::string b;
  msgp::AppendUint8(b, c);
  return b;
}

// Datatype descriptors.
inline std::string D_int() { return "\x91\x0c"; }
inline std::string D_bit() { return "\x91\x09"; }
inline std::string D_float() { return "\x91\x11"; }
inline std::string D_varchar(uint16_t precision) {
  std::string b = "\x93\x06";
  msgp::AppendUint16(b, precision);
  return b + "\xc2";
}

// MONEY (15) or NUMERIC (16) with a precision and a scale.
inline std::string D_decimal(uint8_t code, uint16_t precision, uint16_t scale) {
  std::string b = "\x93";
  msgp::AppendUint8(b, code);
  msgp::AppendUint16(b, precision);
  return msgp::AppendUint16(b, scale);
}

inline std::string Layout(const std::vector<std::string>& names, const std::vector<std::string>& types) {
  std::string b = Code(quarn::RESTYP_RECORD_LAYOUT);
  msgp::AppendArrayHeader(b, static_cast<uint32_t>(names.size()));
  for (const auto& n : names) msgp::AppendString(b, n);
  msgp::AppendArrayHeader(b, static_cast<uint32_t>(types.size()));
  for (const auto& t : types) b += t;
  return b;
}

// Values: already encoded (nil "\xc0", msgp::AppendInt64, AppendString...).
inline std::string Row(const std::vector<std::string>& values) {
  std::string b = Code(quarn::RESTYP_RECORD);
  msgp::AppendArrayHeader(b, static_cast<uint32_t>(values.size()));
  for (const auto& v : values) b += v;
  return b;
}

inline std::string V_int(int64_t v) {
  std::string b;
  return msgp::AppendInt64(b, v);
}
inline std::string V_str(std::string_view s) {
  std::string b;
  return msgp::AppendString(b, s);
}
inline std::string V_float(double d) {
  std::string b;
  return msgp::AppendFloat64(b, d);
}
inline std::string V_null() { return "\xc0"; }

inline std::string Count(uint8_t code, int64_t n) {
  std::string b = Code(code);
  return msgp::AppendInt64(b, n);
}
inline std::string End_of_result(int64_t n) { return Count(quarn::RESTYP_RECORD_FINISHED, n); }
inline std::string Affected(int64_t n) { return Count(quarn::RESTYP_EXECUTION_FINISHED, n); }
inline std::string Batch_end(int64_t rc) { return Count(quarn::RESTYP_BATCH_END, rc); }

inline std::string Print(const std::vector<std::string>& types, const std::vector<std::string>& values) {
  std::string b = Code(quarn::RESTYP_PRINT);
  msgp::AppendArrayHeader(b, static_cast<uint32_t>(types.size()));
  for (const auto& t : types) b += t;
  msgp::AppendArrayHeader(b, static_cast<uint32_t>(values.size()));
  for (const auto& v : values) b += v;
  return b;
}

inline std::string Message(std::string_view text) {
  std::string b = Code(quarn::RESTYP_MESSAGE);
  return msgp::AppendString(b, text);
}

inline std::string Error_record(int64_t state, std::string_view text, int64_t line = 1, int64_t pos = 8) {
  std::string b = Code(quarn::RESTYP_ERROR);
  msgp::AppendMapHeader(b, 11);
  auto s = [&](const char* k, std::string_view v) {
    msgp::AppendString(b, k);
    msgp::AppendString(b, v);
  };
  auto i = [&](const char* k, int64_t v) {
    msgp::AppendString(b, k);
    msgp::AppendInt64(b, v);
  };
  s("src_file", "exec.cpp");
  i("src_line_no", 42);
  s("src_funcname", "Run");
  s("src_backtrace", "trace");
  s("category", "SQL");
  s("message", "ERROR_X");
  s("severity", "ERROR");
  i("state", state);
  s("text", text);
  i("line_no", line);
  i("line_pos", pos);
  return b;
}

// ---- the peer ----

class Test_server {
 public:
  // answer(batch text) gives the bytes sent back; by default the end of
  // the batch with return code 0.
  // An answer that ends with HANG_UP is sent without it, then the
  // connection is closed.
  using Answer = std::function<std::string(const std::string& batch)>;
  static inline const std::string HANG_UP = "<hang up>";

  explicit Test_server(int connections = 1, Answer answer = nullptr, bool refuse_login = false)
      : answer_(std::move(answer)), refuse_(refuse_login) {
    const auto l = quarn_test::Listen_on_free_loopback_port(16);
    EXPECT_GE(l.fd, 0) << "no loopback listener";
    fd_ = l.fd;
    port_ = l.port;
    acceptor_ = std::thread([this, connections] {
      for (int i = 0; i < connections; i++) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;  // the client never came
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        sessions_.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~Test_server() {
    Join();
    ::close(fd_);
  }
  void Join() {
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : sessions_) {
      if (t.joinable()) t.join();
    }
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // After each answer, `chunk` is sent over and over, `total` bytes at
  // most, until a send fails (the client has gone); then the connection
  // is closed.  For answers too big to build whole.  Call before the
  // client connects.
  void Stream_after_answer(std::string chunk, size_t total) {
    tail_chunk_ = std::move(chunk);
    tail_total_ = total;
  }
  // The bytes of those tails that were sent.
  size_t Streamed() const { return streamed_.load(); }

  // Batches are counted, not kept (for long runs).  Call before the
  // client connects.
  void Count_batches_only() { keep_batches_ = false; }
  size_t Batch_count() const { return batch_count_.load(); }

  // Every batch text received, in the order of arrival.
  std::vector<std::string> Batches() {
    std::lock_guard lk(mu_);
    return batches_;
  }
  std::vector<std::string> Logins() {
    std::lock_guard lk(mu_);
    return logins_;
  }

 private:
  void Serve(int c) {
    timeval tv{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    platform::Fd_stream stream(c);
    msgp::Reader r(stream);
    auto send = [&](const std::string& b) {
      (void)stream.Write(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    };
    // The login map: key -> text (flags as "true"/"false").
    auto [code, e] = r.ReadUint8();
    if (e || code != quarn::REQTYP_AUTH) {
      ::close(c);
      return;
    }
    auto [n, e2] = r.ReadMapHeader();
    std::string login;
    for (uint32_t i = 0; i < n && !e2; i++) {
      auto [k, e3] = r.ReadString();
      auto [t, e4] = r.NextType();
      std::string v = t == msgp::TYPE_BOOL ? (r.ReadBool().first ? "true" : "false") : r.ReadString().first;
      login += (login.empty() ? "" : " ") + k + "=" + v;
    }
    {
      std::lock_guard lk(mu_);
      logins_.push_back(login);
    }
    if (refuse_) {
      send(Code(quarn::RESTYP_LOGIN_FAILED));
      ::close(c);
      return;
    }
    std::string ok = Code(quarn::RESTYP_LOGIN_SUCCESS);
    msgp::AppendMapHeader(ok, 3);
    msgp::AppendString(ok, "server_version_string");
    msgp::AppendString(ok, "0.7.1");
    msgp::AppendString(ok, "server_batch_text_max_size");
    msgp::AppendInt64(ok, 1 << 20);
    msgp::AppendString(ok, "server_read_timeout");
    msgp::AppendInt64(ok, 60);
    send(ok);
    for (;;) {
      auto [req, re] = r.ReadUint8();
      if (re) break;  // the client has gone
      if (req == quarn::REQTYP_KEEPALIVE) continue;
      if (req != quarn::REQTYP_BATCH) break;
      auto [text, te] = r.ReadString();
      if (te) break;
      if (keep_batches_) {
        std::lock_guard lk(mu_);
        batches_.push_back(text);
      }
      batch_count_++;
      std::string reply = answer_ ? answer_(text) : Batch_end(0);
      const bool hang_up = reply.size() >= HANG_UP.size() &&
                           reply.compare(reply.size() - HANG_UP.size(), HANG_UP.size(), HANG_UP) == 0;
      if (hang_up) reply.resize(reply.size() - HANG_UP.size());
      send(reply);
      if (hang_up) break;
      if (!tail_chunk_.empty()) {
        for (size_t sent = 0; sent < tail_total_; sent += tail_chunk_.size()) {
          if (stream.Write(reinterpret_cast<const uint8_t*>(tail_chunk_.data()), tail_chunk_.size())) break;
          streamed_ += tail_chunk_.size();
        }
        break;
      }
    }
    ::close(c);
  }

  Answer answer_;
  bool refuse_;
  std::string tail_chunk_;
  size_t tail_total_ = 0;
  std::atomic<size_t> streamed_{0};
  bool keep_batches_ = true;
  std::atomic<size_t> batch_count_{0};
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::mutex mu_;
  std::vector<std::string> batches_;
  std::vector<std::string> logins_;
};

}  // namespace quarncli_test

// Helpers of the client library tests: hex texts, recorded response
// streams built with our own encoder, an in-memory connection and the
// Python msgpack peer.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "msgp/append.h"
#include "platform/stream.h"
#include "platform/test_data_dir.h"
#include "platform/test_hex.h"
#include "quarnlib/session.h"

namespace quarnlib_test {

using quarn_test::Hex;
using quarn_test::Unhex;

// What the server sends at a successful login.
inline std::string Login_success(int64_t max_size = 1000, int64_t timeout = 60) {
  std::string b;
  msgp::AppendUint8(b, 1);
  msgp::AppendMapHeader(b, 3);
  msgp::AppendString(b, "server_version_string");
  msgp::AppendString(b, "0.7.1");
  msgp::AppendString(b, "server_batch_text_max_size");
  msgp::AppendInt64(b, max_size);
  msgp::AppendString(b, "server_read_timeout");
  msgp::AppendInt64(b, timeout);
  return b;
}

// A connection over a recorded stream; what the client writes is kept in
// `written` (shared, so a test can read it after the session has gone).
// Writes fail once fail_after bytes have been taken.
class Memory_conn : public platform::Conn {
 public:
  struct Record {
    std::mutex mu;
    std::condition_variable cv;
    std::string written;
    int write_calls = 0;
    bool closed = false;
  };

  Memory_conn(std::string input, std::shared_ptr<Record> rec, size_t fail_after = SIZE_MAX,
              size_t chunk = SIZE_MAX)
      : source_(std::move(input), chunk), rec_(std::move(rec)), fail_after_(fail_after) {}

  platform::Perr Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> lk(rec_->mu);
    rec_->write_calls++;
    rec_->cv.notify_all();
    if (rec_->closed) return platform::Make_perr("write on closed connection");
    if (rec_->written.size() + n > fail_after_) return platform::Make_perr("broken pipe");
    rec_->written.append(reinterpret_cast<const char*>(p), n);
    return nullptr;
  }
  std::pair<size_t, platform::Perr> Read(uint8_t* p, size_t n) override {
    return source_.Read(p, n);
  }
  void Close() override {
    std::lock_guard<std::mutex> lk(rec_->mu);
    rec_->closed = true;
    rec_->cv.notify_all();
  }
  std::string Remote_address() const override { return "memory:0"; }

 private:
  platform::Memory_source source_;
  std::shared_ptr<Record> rec_;
  size_t fail_after_;
};

// A session logged in over a recorded stream: Login_success() then body.
inline std::unique_ptr<quarnlib::Session> Open(const std::string& body,
                                               std::shared_ptr<Memory_conn::Record> rec = nullptr,
                                               size_t chunk = SIZE_MAX) {
  if (!rec) rec = std::make_shared<Memory_conn::Record>();
  auto conn = std::make_unique<Memory_conn>(Login_success() + body, rec, SIZE_MAX, chunk);
  auto [s, err] = quarnlib::Connect_conn(std::move(conn), "memory:0", "sa", "pw", "",
                                         quarnlib::Options{}, std::chrono::milliseconds(0));
  EXPECT_EQ(err, nullptr) << platform::Perr_text(err);
  return std::move(s);
}

inline std::string Text(const platform::Perr& e) { return e ? e->text : "<ok>"; }

// Runs tests/peer.py with the arguments and returns its standard output
// (hex); fails the test when it cannot run.
inline std::string Run_peer(const std::string& args) {
  std::string cmd = std::string("/usr/bin/python3 '") + Quarn_test_data_dir() + "/peer.py' " + args;
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = ::pclose(f);
  EXPECT_EQ(rc, 0) << "peer failed (is python3-msgpack installed?): " << cmd;
  return out;
}

}  // namespace quarnlib_test

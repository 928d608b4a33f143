// A real client's view of one batch, for the tests that run SQL against
// the server process: the client library sends the text and reads every
// answer until the end-of-batch record.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgp/writer.h"
#include "platform/files.h"
#include "platform/perr.h"
#include "platform/stream.h"
#include "quarn/codes.h"
#include "quarn_server/tests/server_process.h"
#include "quarnlib/session.h"

namespace quarn_server_test {

// One batch's answers, values as the client library prints them.
struct Result {
  std::vector<std::vector<std::vector<std::string>>> sets;  // each result set's rows
  std::vector<int64_t> counts;                              // rows affected, per statement
  std::vector<quarnlib::Error_info> errors;
  std::vector<std::string> prints;  // each PRINT's values, joined by blanks
  std::vector<std::string> messages;
  int64_t rc = 0;
  std::string broken;  // the communication failure, if any

  std::string Describe() const {
    std::string d = "rc " + std::to_string(rc);
    if (!broken.empty()) d += " broken: " + broken;
    for (const auto& p : prints) d += "\n  print " + p;
    for (const auto& e : errors) d += "\n  error " + e.String();
    for (const auto& s : sets) {
      d += "\n  set:";
      for (const auto& r : s) {
        d += " [";
        for (const auto& v : r) d += v + ",";
        d += "]";
      }
    }
    return d;
  }
};

// The answers to a batch already sent, up to its end-of-batch record.
inline Result Read_batch_answers(quarnlib::Session& s) {
  Result r;
  quarnlib::Row current;
  for (;;) {
    auto [code, f] = s.Read_response_type();
    if (f) {
      r.broken = platform::Perr_text(f);
      return r;
    }
    quarnlib::Failure e;
    switch (code) {
      case quarn::RESTYP_RECORD_LAYOUT: {
        auto [names, ne] = s.Create_colname_list();
        e = ne;
        if (e) break;
        auto [row, re] = s.Create_row();
        e = re;
        current = std::move(row);
        r.sets.emplace_back();
        break;
      }
      case quarn::RESTYP_RECORD: {
        e = s.Fill_row_with_values(current);
        if (e || r.sets.empty()) break;
        std::vector<std::string> values;
        for (const auto& field : current) values.push_back(field->String());
        r.sets.back().push_back(std::move(values));
        break;
      }
      case quarn::RESTYP_RECORD_FINISHED:
        e = s.Read_int64().second;
        break;
      case quarn::RESTYP_EXECUTION_FINISHED: {
        auto [n, ie] = s.Read_int64();
        e = ie;
        if (n >= 0) r.counts.push_back(n);
        break;
      }
      case quarn::RESTYP_PRINT: {
        auto [values, ce] = s.Create_row();
        e = ce ? ce : s.Fill_row_with_values(values);
        if (e) break;
        std::string line;
        for (const auto& field : values) line += (line.empty() ? "" : " ") + field->String();
        r.prints.push_back(std::move(line));
        break;
      }
      case quarn::RESTYP_MESSAGE: {
        auto [text, me] = s.Read_string();
        e = me;
        if (!e) r.messages.push_back(std::move(text));
        break;
      }
      case quarn::RESTYP_ERROR: {
        auto [info, ee] = s.Read_Error_info();
        e = ee;
        if (!e) r.errors.push_back(*info);
        break;
      }
      case quarn::RESTYP_BATCH_END: {
        auto [rc, be] = s.Read_batch_end_RC();
        if (be) r.broken = platform::Perr_text(be);
        r.rc = rc;
        return r;
      }
      default:
        r.broken = "unexpected response code " + std::to_string(code);
        return r;
    }
    if (e) {
      r.broken = platform::Perr_text(e);
      return r;
    }
  }
}

inline Result Run_batch_text(quarnlib::Session& s, const std::string& text) {
  if (quarnlib::Failure f = s.Send_batch(text)) {
    Result r;
    r.broken = platform::Perr_text(f);
    return r;
  }
  return Read_batch_answers(s);
}

// The registrations that refer to one element of the lock table (holding,
// reserving or waiting for a lock on it), by sa's SHOW LOCKS; 0 when none.
// `kind` is "db: " for a database, "obj: " for a table
// (database.schema.table).
inline int Lock_refcount(quarnlib::Session& sa, const std::string& kind, const std::string& name) {
  const Result r = Run_batch_text(sa, "SHOW LOCKS");
  for (const std::string& line : r.messages) {
    if (line.compare(0, kind.size(), kind) != 0) continue;
    const size_t name_at = line.find_first_not_of(' ', kind.size());
    if (name_at == std::string::npos || line.compare(name_at, name.size() + 1, name + " ") != 0) continue;
    const size_t at = line.rfind("refcount:");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 9));
  }
  return 0;
}

inline constexpr const char* PASSWORD = "sql-test-sa-password";

// A login request as its bytes, for clients that speak raw.
inline std::string Login_request_bytes(const std::string& name, const std::string& password) {
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  w.WriteUint8(quarn::REQTYP_AUTH);
  w.WriteMapHeader(2);
  w.WriteString("login_name");
  w.WriteString(name);
  w.WriteString("password");
  w.WriteString(password);
  (void)w.Flush();
  return sink.Data();
}

// A fresh instance directory (root + "/inst") with the server installed
// on a free loopback port, under the default collation given.
inline void Install_instance(std::string& root, std::string& inst, std::string& addr, uint16_t& port,
                             const std::string& collation = "en_ci_ai") {
  auto [d, e] = platform::Make_temp_directory("/tmp/quarn_sql_test_");
  ASSERT_FALSE(e);
  root = d;
  inst = root + "/inst";
  ASSERT_FALSE(platform::Make_directory(inst, 0700));
  port = Free_port();
  addr = "127.0.0.1:" + std::to_string(port);
  Server_process p;
  p.Start({"-install", "-dir=" + inst, "-server_default_collation=" + collation, "-server_default_language=en-us",
           "-listener_address=" + addr},
          {std::string("QUARN_SA_PASSWORD=") + PASSWORD});
  ASSERT_EQ(p.Wait_exit(), 0) << p.Err();
}

// Each test on an instance of its own; the tests start and stop the
// process themselves.
class Sql_server_test : public ::testing::Test {
 protected:
  void SetUp() override { Install_instance(root_, inst_, addr_, port_); }
  void TearDown() override { (void)platform::Remove_all(root_); }

  void Start(Server_process& p, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-dir", inst_};
    args.insert(args.end(), extra.begin(), extra.end());
    p.Start(args);
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  }
  // SIGTERM, status 0, and nothing in the log that a sanitizer, an
  // assertion or a panic writes.
  void Stop(Server_process& p) {
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
    Expect_clean_log(p);
  }
  static void Expect_clean_log(Server_process& p) {
    const std::string err = p.Err();
    for (const char* bad : {"Sanitizer", "runtime error", "PANIC", "panic", "assert"})
      EXPECT_EQ(err.find(bad), std::string::npos) << bad << "\n" << err;
  }

  std::unique_ptr<quarnlib::Session> Login(const std::string& database = "") {
    auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, database, {}, 0);
    EXPECT_NE(s, nullptr) << platform::Perr_text(f);
    return std::move(s);
  }
  static void Expect_ok(quarnlib::Session& s, const std::string& text) {
    const Result r = Run_batch_text(s, text);
    EXPECT_TRUE(r.broken.empty() && r.errors.empty() && r.rc == 0) << text << "\n" << r.Describe();
  }

  std::string root_, inst_, addr_;
  uint16_t port_ = 0;
};

// One instance and one server process for a whole suite (each test on a
// database of its own): the process is started once, and stopped, with a
// clean log, when the suite ends.  A suite that prepares its instance
// first installs it (Install_suite_instance) and starts the server
// (Start_suite_server) in a SetUpTestSuite of its own.
class Suite_server_test : public Sql_server_test {
 protected:
  static void SetUpTestSuite() {
    Install_suite_instance();
    Start_suite_server();
  }
  static void Install_suite_instance() { Install_instance(s_root, s_inst, s_addr, s_port); }
  // Started once its log holds `ready`, with the options `extra` besides
  // the instance directory.
  static void Start_suite_server(const std::string& ready = "parameter READ_TIMEOUT = ",
                                 const std::vector<std::string>& extra = {}) {
    s_server = new Server_process;
    std::vector<std::string> args{"-dir", s_inst};
    args.insert(args.end(), extra.begin(), extra.end());
    s_server->Start(args);
    ASSERT_TRUE(s_server->Wait_for(ready)) << s_server->Err();
  }
  static void TearDownTestSuite() {
    if (s_server) {
      s_server->Signal(SIGTERM);
      EXPECT_EQ(s_server->Wait_exit(), 0) << s_server->Err();
      Expect_clean_log(*s_server);
      delete s_server;
      s_server = nullptr;
    }
    (void)platform::Remove_all(s_root);
  }
  void SetUp() override {
    ASSERT_NE(s_server, nullptr);
    root_ = s_root;
    inst_ = s_inst;
    addr_ = s_addr;
    port_ = s_port;
  }
  void TearDown() override {}

  static inline std::string s_root, s_inst, s_addr;
  static inline uint16_t s_port = 0;
  static inline Server_process* s_server = nullptr;
};

}  // namespace quarn_server_test

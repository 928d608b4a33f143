/*
 * Checks how a session context turns errors, warnings and messages into MessagePack bytes, and how
 * it reacts to cancellation and to a dead connection. Output runs from the context or a bare call
 * through a writer into a memory sink, whose bytes are compared with strings built by hand. The
 * writer buffers, so a flush has to come before the sink is read. The session tests share a
 * fixture that wires a context to that writer and to a stub connection.
 */
#include "quarn/context.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarn/codes.h"
#include "quarn/log.h"

namespace quarn {
namespace {

// fixstr / str8 of a short text, as the writer must choose them.
std::string Str(std::string_view s) {
  // The length prefix is worked out here separately from the writer, so a wrong choice of string
  // form shows up as a byte difference. At 31 bytes the one-byte prefix is at its limit:
  // "Arithmetic error. BIT overflow." has exactly 31 and starts with 0xa0 + 31 = 0xbf.
  std::string out;
  if (s.size() <= 31) {
    out += static_cast<char>(0xa0 + s.size());
  } else {
    // The length after the 0xd9 marker is a single byte, so this branch holds for texts of 32 to
    // 255 bytes.
    out += '\xd9';
    out += static_cast<char>(s.size());
  }
  out += s;
  return out;
}

// Stands in for a client: writes succeed with a null error and reads report end of stream at once.
// The bytes under test go to the fixture's sink, not through this object.
class Null_conn : public platform::Conn {
 public:
  platform::Perr Write(const uint8_t*, size_t) override { return nullptr; }
  std::pair<size_t, platform::Perr> Read(uint8_t*, size_t) override { return {0, platform::Perr_EOF()}; }
  void Close() override {}
  std::string Remote_address() const override { return "127.0.0.1:1"; }
};

class Counting_wcache : public IWcache {
 public:
  void Set_last_rowcount(int64_t n) override { last = n; }
  // Starting at -1 tells "never called" apart from a reported count of 0.
  int64_t last = -1;
};

// gtest builds a new fixture for each test, so every session test starts with an empty sink. The
// sink is declared before the writer that is built on it, and the context comes last because it
// holds plain pointers to the connection and the writer; being destroyed first, it never outlives
// them.
struct Session : ::testing::Test {
  platform::Memory_sink sink;
  msgp::Writer w{sink};
  Null_conn conn;
  Context ctx;
  void SetUp() override {
    ctx.Ctx_login_id = 1000;
    ctx.Ctx_login_name_for_info = "sa";
    ctx.Ctx_worker_id = 3;
    ctx.Ctx_conn = &conn;
    ctx.Ctx_mw = &w;
  }
};

TEST(Codes, Names) {
  EXPECT_EQ(String(RESTYP_LOGIN_SUCCESS), "RESTYP_LOGIN_SUCCESS:");
  EXPECT_EQ(String(RESTYP_BATCH_END), "RESTYP_BATCH_END");
  // Unknown request and response codes give a text with their number instead of ending the
  // process.
  EXPECT_EQ(String(static_cast<Response_t>(2)), "RESTYP unknown(2)");
  EXPECT_EQ(String(REQTYP_CANCEL), "REQTYP_CANCEL");
  EXPECT_EQ(String(static_cast<Request_t>(22)), "REQTYP unknown(22)");
}

TEST(ErrorMap, FreshRecordByteForByte) {
  // The record is filled in by hand, not by New_Error, so that file, line and function are fixed
  // values and the whole output can be compared.
  Error e;
  e.Source_filename = "a.cpp";
  e.Source_line_no = 300;
  e.Source_funcname = "f()";
  e.backtrace = platform::Stack_trace();
  e.Category_id = ERROR_ARITH;
  e.Message_id = ERROR_SQLDATA_BIT_OVERFLOW;
  e.Message_fmt_string = std::string(Message_format_text(ERROR_SQLDATA_BIT_OVERFLOW));
  e.Severity_id = ERROR_BATCH_ABORT;
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  Write_error_msgp(w, e);
  ASSERT_FALSE(w.Flush());
  // A map of up to 15 entries takes one byte, 0x80 plus the count: 0x80 + 11 = 0x8b.
  std::string want = "\x8b";
  want += Str("src_file") + Str("a.cpp");
  // 300 does not fit in one byte, so it is written as the marker 0xd1 and two big-endian bytes:
  // 0x01 * 256 + 0x2c = 300.
  want += Str("src_line_no") + std::string("\xd1\x01\x2c", 3);
  want += Str("src_funcname") + Str("f()");
  // An empty stack trace becomes nil (0xc0), not an empty string.
  want += Str("src_backtrace") + "\xc0";
  want += Str("category") + Str("ERROR_ARITH");
  want += Str("message") + Str("ERROR_SQLDATA_BIT_OVERFLOW");
  want += Str("severity") + Str("ERROR_BATCH_ABORT");
  // State is not set above, so the 1 is the default of a new record.
  want += Str("state") + "\x01";
  want += Str("text") + Str("Arithmetic error. BIT overflow.");
  // The zero byte needs the count constructor; appending the literal "\0" would add nothing, since
  // it reads as an empty C string.
  want += Str("line_no") + std::string(1, '\0');
  want += Str("line_pos") + std::string(1, '\0');
  EXPECT_EQ(sink.Data(), want);
}

TEST(ErrorMap, ThrowNumberedRecord) {
  Err e = New_Error(ERROR_GENERAL, ERROR_THROW, ERROR_BATCH_ABORT);
  // 50000 has no name in the message table, so the "message" value falls back to the number
  // written as text.
  e->Message_id = static_cast<Message_id_t>(50000);
  e->Message_fmt_string = "boom";
  e->State = 7;
  e->Batch_line_no = 2;
  e->Batch_line_pos = 5;
  e->backtrace = platform::Stack_trace::From_text("bt");
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  Write_error_msgp(w, *e);
  ASSERT_FALSE(w.Flush());
  // Only the end of the record is compared, because the first three entries hold the source
  // position of this test and change when the file is edited.
  std::string tail;
  tail += Str("src_backtrace") + Str("bt");
  tail += Str("category") + Str("ERROR_GENERAL");
  tail += Str("message") + Str("50000");
  tail += Str("severity") + Str("ERROR_BATCH_ABORT");
  tail += Str("state") + "\x07";
  tail += Str("text") + Str("boom");
  tail += Str("line_no") + "\x02";
  tail += Str("line_pos") + "\x05";
  ASSERT_GE(sink.Data().size(), tail.size());
  EXPECT_EQ(sink.Data().substr(sink.Data().size() - tail.size()), tail);
  EXPECT_EQ(sink.Data()[0], '\x8b');
}

// A real MessagePack decoder reads the map with its keys in order.
TEST(ErrorMap, PeerDecodesIt) {
  Err e = New_Error(ERROR_ARITH, ERROR_SQLDATA_VARCHAR_OVERFLOW, ERROR_BATCH_ABORT, 12, 10);
  // 70000 is above 65535, so the line number needs a 32-bit integer form, which the other records
  // do not reach.
  e->Batch_line_no = 70000;
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  Write_error_msgp(w, *e);
  ASSERT_FALSE(w.Flush());
  std::string path = ::testing::TempDir() + "error_map.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(sink.Data().data(), 1, sink.Data().size(), f);
  // Closing writes out what stdio still buffers; the decoder opens the file by name and would
  // otherwise see it incomplete.
  std::fclose(f);
  std::string cmd = "/usr/bin/python3 -c \"import msgpack,sys; m=msgpack.unpackb(open(sys.argv[1],'rb').read()); "
                    "print(','.join(m.keys())); print(m['message'], m['state'], m['line_no'], m['text'])\" " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (size_t k = std::fread(buf, 1, sizeof buf, p)) out.append(buf, k);
  // A non-zero status means that Python, its msgpack module or the decoding failed.
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out,
            "src_file,src_line_no,src_funcname,src_backtrace,category,message,severity,state,text,line_no,line_pos\n"
            "ERROR_SQLDATA_VARCHAR_OVERFLOW 1 70000 " + e->Error_short() + "\n");
}

TEST_F(Session, WarningRecord) {
  Err e = New_Error(ERROR_GENERAL, WARNING_DROP_TABLE_NOT_FOUND, ERROR_IS_WARNING, "t1");
  e->Batch_line_no = 3;
  e->Batch_line_pos = 7;
  ASSERT_FALSE(ctx.Send_warning(e));
  // The position is put into the text itself, as line:position, and the data is in the sink
  // without a separate flush call.
  EXPECT_EQ(sink.Data(), "\x0b" + Str("WARNING 3:7: " + e->Error_short()));
}

TEST_F(Session, WarningOfAnotherSeverityIsAnInvariantFailure) {
  Err e = New_Error(ERROR_GENERAL, ERROR_FOR_TESTING, ERROR_BATCH_ABORT);
  EXPECT_DEATH(ctx.Send_warning(e), "assertion failed");
}

TEST_F(Session, SendMessageFormats) {
  ASSERT_FALSE(ctx.Send_MESSAGE("%s has %d rows", "t", 4));
  EXPECT_EQ(sink.Data(), "\x0b" + Str("t has 4 rows"));
}

TEST_F(Session, FailedWriterStaysFailed) {
  // The sink fails from its first write. Once a flush has seen that, the error sticks: later sends
  // and flushes return it again, even a send that would only have buffered.
  sink.Fail_after(0);
  Err e = ctx.Send_MESSAGE_no_flush("x");  // buffered: the failure shows at the flush
  EXPECT_FALSE(e);
  e = ctx.Writer_flush();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message_id, ERROR_CONNECTION_FAILED);
  EXPECT_EQ(e->Severity_id, ERROR_SESSION_ABORT);
  e = ctx.Send_MESSAGE_no_flush("y");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message_id, ERROR_CONNECTION_FAILED);
  EXPECT_TRUE(ctx.Writer_flush());
  EXPECT_TRUE(ctx.Writer_error());
  // The panic variant reports the same stored error by throwing it inside Send_failure.
  try {
    ctx.Send_MESSAGE_or_panic("z");
    FAIL() << "no Send_failure";
  } catch (const Send_failure& f) {
    ASSERT_TRUE(f.err);
    EXPECT_EQ(f.err->Message_id, ERROR_CONNECTION_FAILED);
  }
}

TEST_F(Session, KeepaliveStates) {
  struct Case {
    int32_t state;
    uint32_t message;  // 0: none
  };
  const Case cases[] = {
      {CANCEL_NONE, 0},
      {CANCEL_EOF, ERROR_CANCEL_BY_EOF},
      {CANCEL_TIMEOUT, ERROR_CANCEL_BY_TIMEOUT},
      {CANCEL_COMMUNICATION, ERROR_CANCEL_BY_COMMUNICATION_FAILURE},
  };
  std::string log;
  // The callback holds a reference to the local string, so it is removed again before the test
  // ends.
  Set_log_output([&](std::string_view l) { log += l; });
  Param_read_timeout = 30;
  for (const auto& c : cases) {
    ctx.Ctx_cancel = c.state;
    Err e = ctx.Check_keepalive();
    if (c.message == 0) {
      EXPECT_FALSE(e);
      // No cancellation gives a null error, which the checks below would dereference.
      continue;
    }
    ASSERT_TRUE(e) << c.state;
    EXPECT_EQ(e->Message_id, c.message);
    EXPECT_EQ(e->Severity_id, ERROR_SESSION_ABORT);
    EXPECT_EQ(e->Category_id, ERROR_GENERAL);
  }
  Set_log_output(nullptr);
  EXPECT_NE(log.find("Keepalive timeout expired. Session for \"sa\" terminated."), std::string::npos);
  ctx.Ctx_cancel = CANCEL_TIMEOUT;
  EXPECT_EQ(ctx.Check_keepalive()->Error_short(),
            "No message received during 30 seconds, read timeout has expired. Session is terminated.");
  // A value outside the known states ends the process instead of passing for a live session.
  ctx.Ctx_cancel = 9;
  EXPECT_DEATH(ctx.Check_keepalive(), "impossible");
}

TEST_F(Session, InternalContextNeverCancels) {
  // This context has none of the values SetUp assigns, and for such a context a set cancel state
  // is ignored.
  Context internal;
  internal.Ctx_cancel = CANCEL_EOF;
  EXPECT_FALSE(internal.Check_keepalive());
}

TEST_F(Session, FirstCancelWins) {
  // Set_cancel returns true only to the call that set the state, so the first cause is the one
  // reported later.
  EXPECT_TRUE(ctx.Set_cancel(CANCEL_TIMEOUT));
  EXPECT_FALSE(ctx.Set_cancel(CANCEL_EOF));
  EXPECT_EQ(ctx.Ctx_cancel.load(), CANCEL_TIMEOUT);
}

TEST_F(Session, ClearForNewBatchKeepsIdentity) {
  auto wc = std::make_shared<Counting_wcache>();
  ctx.Ctx_wcache = wc;
  ctx.Set_last_rowcount(42);
  EXPECT_EQ(wc->last, 42);
  ctx.Ctx_trancount = 2;
  ctx.Ctx_nocount = true;
  ctx.Ctx_scratch = "abc";
  ctx.Set_cancel(CANCEL_EOF);
  // Clearing drops what belongs to one batch, such as the transaction count and the scratch text,
  // but keeps login, worker, connection and writer. The cancel state has to survive too, or an end
  // of stream noticed before the clearing would be lost.
  ctx.Clear_for_new_batch();
  EXPECT_EQ(ctx.Ctx_login_id, 1000);
  EXPECT_EQ(ctx.Ctx_worker_id, 3u);
  EXPECT_EQ(ctx.Ctx_conn, &conn);
  EXPECT_EQ(ctx.Ctx_mw, &w);
  EXPECT_EQ(ctx.Ctx_cancel.load(), CANCEL_EOF);
  EXPECT_EQ(ctx.Ctx_trancount, 0);
  EXPECT_FALSE(ctx.Ctx_nocount);
  EXPECT_TRUE(ctx.Ctx_scratch.empty());
  EXPECT_EQ(ctx.Ctx_wcache, nullptr);
}

}  // namespace
}  // namespace quarn

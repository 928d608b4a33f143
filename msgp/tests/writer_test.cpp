// Writer: buffering, the sticky first failure, the staging buffer, and the
// fatal misuse of the encoders.
#include <gtest/gtest.h>

#include <vector>

#include "msgp/append.h"
#include "msgp/writer.h"
#include "msgp/tests/test_util.h"

namespace {

using namespace msgp;
using namespace msgp_test;
using platform::Perr;

// Records every write handed to it; can fail from the n-th write on.
class Recording_sink : public platform::Byte_sink {
 public:
  // The call is counted before the failure check, so refused writes show up in calls too. With
  // fail_from at 1 the first write fails, and at 0 none does.
  Perr Write(const uint8_t* p, size_t n) override {
    calls++;
    if (fail_from > 0 && calls >= fail_from) return failure;
    data.append(reinterpret_cast<const char*>(p), n);
    return nullptr;
  }
  int calls = 0;
  int fail_from = 0;
  Perr failure = platform::Make_perr("broken pipe");
  std::string data;
};

TEST(Writer, NothingReachesTheConnectionBeforeFlush) {
  Recording_sink sink;
  Writer w(sink);
  w.WriteUint8(1);
  w.WriteMapHeader(1);
  w.WriteString("user");
  w.WriteString("sa");
  EXPECT_EQ(sink.calls, 0);
  ASSERT_EQ(w.Flush(), nullptr);
  EXPECT_EQ(sink.calls, 1);
  // The four values sit back to back with no framing: 01 is the integer, 81 a map of one entry, a4
  // plus four bytes is "user", and a2 plus two bytes is "sa".
  EXPECT_EQ(Hex(sink.data), "0181a475736572a27361");
  // An empty flush writes nothing.
  ASSERT_EQ(w.Flush(), nullptr);
  EXPECT_EQ(sink.calls, 1);
}

TEST(Writer, FullBufferGoesOutInOrder) {
  Recording_sink sink;
  Writer w(sink);
  std::string expected;
  // Lengths run from 0 to 39, so both the one-byte string header (up to 31 bytes) and the two-byte
  // one occur. Together the 300 strings encode to 6006 bytes, more than the 4096-byte buffer
  // holds.
  for (int i = 0; i < 300; i++) {
    std::string s(i % 40, static_cast<char>('a' + i % 26));
    w.WriteString(s);
    AppendString(expected, s);
  }
  std::string big(10000, 'x');  // larger than the whole buffer
  w.WriteBytes(big);
  AppendBytes(expected, big);
  w.WriteInt64(-1);
  AppendInt64(expected, -1);
  EXPECT_GT(sink.calls, 0);
  // The single byte for -1 was written last and is still buffered, so the sink stays short of the
  // expected text until Flush.
  EXPECT_LT(sink.data.size(), expected.size());
  ASSERT_EQ(w.Flush(), nullptr);
  EXPECT_TRUE(sink.data == expected);
}

TEST(Writer, FirstFailureIsStickyAndReportedByFlush) {
  Recording_sink sink;
  sink.fail_from = 1;
  Writer w(sink);
  w.WriteString("lost");
  EXPECT_EQ(w.Error(), nullptr);  // still only buffered
  Perr e = w.Flush();
  ASSERT_EQ(e, sink.failure);
  EXPECT_EQ(w.Error(), e);
  int calls = sink.calls;
  w.WriteNil();
  // At 9000 bytes this could not fit in the buffer, so it would reach the sink at once if the
  // stored error did not stop it first.
  w.WriteBytes(std::string(9000, 'y'));
  // TruncatedStaging and SetStaging do not look at the stored error, so a caller's own encoding
  // steps still run. WriteStaging is where the bytes are dropped.
  std::string& b = w.TruncatedStaging();
  AppendUint8(b, 7);
  w.SetStaging(std::move(b));
  w.WriteStaging();
  EXPECT_EQ(w.Flush(), e);  // the same error, without flushing
  EXPECT_EQ(w.Error(), e);
  EXPECT_EQ(sink.calls, calls);
  EXPECT_TRUE(sink.data.empty());
}

TEST(Writer, FailureDuringALargeWriteIsKept) {
  platform::Memory_sink sink;
  sink.Fail_after(5000, "disk full");
  Writer w(sink);
  w.WriteString("ok");
  // The value is far larger than the buffer, so the sink fails inside WriteBytes and Error is
  // already set before any Flush.
  w.WriteBytes(std::string(20000, 'z'));
  ASSERT_NE(w.Error(), nullptr);
  EXPECT_EQ(w.Error()->text, "disk full");
  size_t written = sink.Data().size();
  w.WriteString("after");
  EXPECT_EQ(w.Flush(), w.Error());
  EXPECT_EQ(sink.Data().size(), written);
}

TEST(Writer, StagingRoundTrip) {
  platform::Memory_sink sink;
  Writer w(sink);
  std::string text(2000, 't');
  std::string& b = w.TruncatedStaging();
  EXPECT_TRUE(b.empty());
  AppendString(b, text);
  // b refers to the staging buffer itself. SetStaging compares addresses and moves nothing in that
  // case.
  w.SetStaging(std::move(b));
  w.WriteStaging();
  ASSERT_EQ(w.Flush(), nullptr);
  std::string expected;
  AppendString(expected, text);
  EXPECT_TRUE(sink.Data() == expected);
  // 2000 is 0x07d0, so the header is da for a 16-bit length followed by 07 d0. Header and text
  // make 2003 bytes, the capacity expected below.
  EXPECT_EQ(Hex(sink.Data().substr(0, 3)), "da07d0");
  EXPECT_GE(w.TruncatedStaging().capacity(), 2003u);
}

TEST(Writer, StagingKeepsItsStorage) {
  platform::Memory_sink sink;
  Writer w(sink);
  EXPECT_GE(w.TruncatedStaging().capacity(), STAGING_INITIAL_CAPACITY);
  w.WriteString(std::string(3000, 's'));
  std::string& b = w.TruncatedStaging();
  // The pointer is taken after the 3003-byte value has made the buffer grow. The small integers
  // that follow must reuse that same block.
  const char* storage = b.data();
  size_t cap = b.capacity();
  EXPECT_GE(cap, 3003u);
  for (int i = 0; i < 100; i++) w.WriteInt64(i * 1000);
  EXPECT_EQ(w.TruncatedStaging().data(), storage);
  EXPECT_EQ(w.TruncatedStaging().capacity(), cap);

  // A buffer of the caller's own becomes the staging buffer.
  std::string mine;
  AppendBool(mine, true);
  // This string has a different address, so SetStaging really moves it in and the earlier storage
  // is no longer the staging buffer.
  w.SetStaging(std::move(mine));
  w.WriteStaging();
  w.WriteStaging();  // as it is, again
  ASSERT_EQ(w.Flush(), nullptr);
  EXPECT_EQ(Hex(sink.Data().substr(sink.Data().size() - 2)), "c3c3");
}

// Misuse that the wire cannot carry stops the process.
TEST(WriterDeathTest, OddKeyValueList) {
  // In this style the child process runs the test afresh from its start, and the dying statement
  // takes effect only there, so b and w remain usable here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string b;
  // The braced list and the vector select different overloads, so both are checked.
  EXPECT_DEATH(AppendMapStrStrFromList(b, {"a", "b", "c"}), "msgp: args count must be even");
  std::vector<std::string> three{"a", "b", "c"};
  EXPECT_DEATH(AppendMapStrStrFromList(b, three), "msgp: args count must be even");
  platform::Memory_sink sink;
  Writer w(sink);
  EXPECT_DEATH(w.WriteMapStrStrFromList(three), "msgp: args count must be even");
}

TEST(WriterDeathTest, TooLongForTheWire) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The length is refused before a single byte is read, so a view that only
  // claims to be that long is enough.
  static const char one[1] = {'x'};
  // The length is 4294967296, one more than a 32-bit length field can hold. The sum needs a 64-bit
  // size_t, or it would wrap to 0.
  std::string_view huge(one, size_t{UINT32_MAX} + 1);
  std::string b;
  EXPECT_DEATH(AppendString(b, huge), "msgp: string too long");
  EXPECT_DEATH(AppendStringFromBytes(b, huge), "msgp: string too long");
  EXPECT_DEATH(AppendBytes(b, huge), "msgp: byte slice too long");
  platform::Memory_sink sink;
  Writer w(sink);
  EXPECT_DEATH(w.WriteBytes(huge), "msgp: byte slice too long");
  EXPECT_DEATH(w.WriteString(huge), "msgp: string too long");
}

}  // namespace

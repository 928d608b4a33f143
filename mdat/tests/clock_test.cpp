// The system clock and the server's local wall clock.  The test main pins
// the zone to UTC; the fixture switches to fixed POSIX rules (no zone files
// needed) and back.
#include <gtest/gtest.h>

#include <chrono>

#include "mdat/mdat.h"
#include "platform/localtime.h"

namespace mdat {
namespace {

MyDatetime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  return MyDatetime::From_parts(y, mo, d, h, mi, s, ns);
}

const MyDatetime LAST = {TIME_UPPER_SENTINEL.seconds - 1, 999999999};

class LocalTime : public testing::Test {
 protected:
  void TearDown() override { platform::Set_time_zone("UTC0"); }
};

TEST_F(LocalTime, UtcZoneLeavesTheValueUnchanged) {
  for (const MyDatetime& v : {TIME_LOWEST, TIME_1900_01_01, At(2024, 7, 1, 12, 30, 5, 42), LAST}) {
    auto [r, err] = UTC_to_local(v);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(r, v) << v.String();
  }
}

TEST_F(LocalTime, EastOfUtcWithSummerTime) {
  platform::Set_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    MyDatetime utc;
    const char* local;
  } cases[] = {
      {At(2024, 1, 15, 12, 0, 0, 250000000), "2024-01-15 13:00:00.25"},
      {At(2024, 7, 15, 12, 0, 0), "2024-07-15 14:00:00"},
      {At(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59"},  // before the spring change
      {At(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00"},    // after it
      {At(2024, 12, 31, 23, 30, 0), "2025-01-01 00:30:00"},
      {TIME_LOWEST, "0001-01-01 01:00:00"},
  };
  for (const auto& c : cases) {
    auto [r, err] = UTC_to_local(c.utc);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(r.String(), c.local) << c.utc.String();
  }
  // The last hour of year 9999 would read as year 10000 there.
  auto [r, err] = UTC_to_local(At(9999, 12, 31, 23, 30));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_DATETIME_OVERFLOW);
  EXPECT_EQ(r, MyDatetime{});
}

TEST_F(LocalTime, WestOfUtcBeforeTheFirstDay) {
  platform::Set_time_zone("EST5EDT,M3.2.0,M11.1.0");
  auto [a, e1] = UTC_to_local(At(2024, 1, 1, 3, 0, 0));
  EXPECT_EQ(e1, nullptr);
  EXPECT_EQ(a.String(), "2023-12-31 22:00:00");
  auto [b, e2] = UTC_to_local(LAST);
  EXPECT_EQ(e2, nullptr);
  EXPECT_EQ(b.String(), "9999-12-31 18:59:59.999999999");
  // Midnight of 0001-01-01 UTC is still in year 0 there.
  auto [c, e3] = UTC_to_local(At(1, 1, 1, 2, 0, 0));
  ASSERT_NE(e3, nullptr);
  EXPECT_EQ(e3->Error_short(), "Arithmetic error. DATETIME overflow.");
  EXPECT_EQ(c, MyDatetime{});
}

TEST(Clock, CurrentTimeIsTheSystemTimeInUtc) {
  const auto before = std::chrono::system_clock::now();
  auto [now, err] = Get_time_UTC();
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(err, nullptr);
  EXPECT_TRUE(now.In_range());
  const auto to_unix = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(now.Unix_seconds(), to_unix(before));
  EXPECT_LE(now.Unix_seconds(), to_unix(after));
  EXPECT_GE(now.Year(), 2024);
}

}  // namespace
}  // namespace mdat

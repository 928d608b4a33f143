// Row records refill a layout's values in place: once a layout's values
// have their room, a long result set allocates nothing per row.  The
// global allocation functions are replaced here (all of them that share
// malloc, so the sanitizer sees matching pairs) to count allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "msgp/append.h"
#include "quarnlib/session.h"
#include "quarnlib/tests/test_util.h"

namespace {
std::atomic<size_t> g_allocations{0};
}  // namespace

void* operator new(size_t n) {
  g_allocations++;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  g_allocations++;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  g_allocations++;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  g_allocations++;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace quarnlib {
namespace {

TEST(Allocation, RowRecordsAllocateNothingOnceValuesHaveRoom) {
  std::string body;
  msgp::AppendUint8(body, 3);
  msgp::AppendArrayHeader(body, 0);  // no names
  msgp::AppendArrayHeader(body, 7);
  for (uint8_t code : {12, 13, 17, 21, 9}) {
    msgp::AppendArrayHeader(body, 1);
    msgp::AppendUint8(body, code);
  }
  msgp::AppendArrayHeader(body, 3);
  msgp::AppendUint8(body, 6);
  msgp::AppendUint16(body, 50);
  msgp::AppendBool(body, true);
  msgp::AppendArrayHeader(body, 3);
  msgp::AppendUint8(body, 16);
  msgp::AppendUint16(body, 20);
  msgp::AppendUint16(body, 2);
  const int rows = 200;
  for (int i = 0; i < rows; i++) {
    msgp::AppendUint8(body, 4);
    msgp::AppendArrayHeader(body, 7);
    msgp::AppendInt64(body, i * 1000003LL);
    if (i % 3 == 0) msgp::AppendNil(body); else msgp::AppendInt64(body, -i);
    msgp::AppendFloat64(body, i / 7.0);
    msgp::AppendArrayHeader(body, 3);
    msgp::AppendUint32(body, 700000 + i);
    msgp::AppendUint32(body, i);
    msgp::AppendUint32(body, 1000u * i);
    msgp::AppendUint8(body, i % 2);
    msgp::AppendString(body, std::string(static_cast<size_t>((i + 39) % 40), 'x'));
    msgp::AppendString(body, std::to_string(i) + ".25");
  }
  auto s = quarnlib_test::Open(body);
  s->Read_response_type();
  s->Create_colname_list();
  auto [row, err] = s->Create_row();
  ASSERT_EQ(err, nullptr);
  // The first row gives the text values their room (its CHAR(50) text is
  // the longest; a CHAR's blanks are counted, not stored).
  s->Read_response_type();
  ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
  const size_t before = g_allocations.load();
  for (int i = 1; i < rows; i++) {
    s->Read_response_type();
    ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
  }
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_EQ(row[6]->String(), std::to_string(rows - 1) + ".25");
}

}  // namespace
}  // namespace quarnlib

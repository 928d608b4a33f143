/*
 * Checks reading and writing of records whose header is a run of 16-bit little-endian offsets. The
 * first offset is both the size of the header and the start of field 0, and each further one ends
 * a field, so the field count is first / 2 - 1. Node_entry builds the record that several tests
 * share, as a fresh string per call. The death tests pass records or indexes that do not fit the
 * header and expect an assertion.
 */
#include "quarn/tuple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {
namespace {

// Header 6, 8, 16; field 0 = "ab"; field 1 = the 8 bytes of 1.
std::string Node_entry() {
  // The length 16 is given because the bytes hold zeros, at which a plain literal would end. The
  // literal is split before ab because a and b are hex digits that the escape would take in.
  return std::string("\x06\x00\x08\x00\x10\x00" "ab" "\x01\x00\x00\x00\x00\x00\x00\x00", 16);
}

TEST(Tuple, Reads_fields_and_the_last_field) {
  std::string bytes = Node_entry();
  Tuple t(bytes);
  EXPECT_EQ(t.Field_count(), 2);
  std::string_view f0 = t.Get_field_part(0);
  EXPECT_EQ(f0, "ab");
  EXPECT_EQ(f0.data(), bytes.data() + 6);  // a view, not a copy
  EXPECT_EQ(t.Get_field_part(1).size(), 8u);
  EXPECT_EQ(t.Get_last_field_uint64(), 1u);
}

TEST(Tuple, Writes_the_last_field_in_place_little_endian) {
  std::string bytes = Node_entry();
  Tuple t(bytes);
  // 258 is 0x0102, so the low byte 02 comes first.
  t.Set_last_field_uint64(258);
  EXPECT_EQ(bytes, std::string("\x06\x00\x08\x00\x10\x00" "ab" "\x02\x01\x00\x00\x00\x00\x00\x00", 16));
  t.Set_last_field_uint64(0x0102030405060708ULL);
  EXPECT_EQ(bytes.substr(8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(t.Get_last_field_uint64(), 0x0102030405060708ULL);
  t.Set_last_field_uint64(UINT64_MAX);
  EXPECT_EQ(Tuple_last_field_uint64(bytes), UINT64_MAX);
}

TEST(Tuple, Over_page_bytes) {
  std::vector<uint8_t> page = {4, 0, 7, 0, 'x', 'y', 'z', 0xFF};
  Tuple t(std::span<uint8_t>(page.data(), 7));  // the record is the first 7 bytes
  EXPECT_EQ(t.Field_count(), 1);
  EXPECT_EQ(t.Get_field_part(0), "xyz");
}

TEST(Tuple, No_fields_and_empty_fields) {
  EXPECT_EQ(Tuple_field_count(std::string_view("\x02\x00", 2)), 0);
  // Three fields, the middle one empty (a NULL).
  std::string t("\x08\x00\x09\x00\x09\x00\x0b\x00" "a" "bc", 11);
  // Offsets 8, 9, 9, 11: 8 / 2 - 1 = 3 fields, and the equal neighbours make the empty one.
  EXPECT_EQ(Tuple_field_count(t), 3);
  EXPECT_EQ(Tuple_field_part(t, 0), "a");
  EXPECT_EQ(Tuple_field_part(t, 1), "");
  EXPECT_EQ(Tuple_field_part(t, 2), "bc");
}

TEST(TupleDeathTest, Records_that_contradict_their_header) {
  std::string bytes = Node_entry();
  EXPECT_DEATH(Tuple_field_part(bytes, 2), "assertion failed");
  EXPECT_DEATH(Tuple_field_part(bytes, -1), "assertion failed");
  // Cut short: the header claims more bytes than there are.
  EXPECT_DEATH(Tuple_field_part(std::string_view(bytes).substr(0, 12), 1), "assertion failed");
  EXPECT_DEATH(Tuple_field_count(std::string_view("\x10\x00", 2)), "assertion failed");
  EXPECT_DEATH(Tuple_field_count(std::string_view("\x02", 1)), "assertion failed");
  // A last field of 7 bytes.
  std::string seven("\x04\x00" "1234567", 9);
  EXPECT_DEATH(Tuple_last_field_uint64(seven), "assertion failed");
  EXPECT_DEATH(Tuple(seven).Set_last_field_uint64(1), "assertion failed");
  EXPECT_DEATH(Tuple_last_field_uint64(std::string_view("\x02\x00", 2)), "assertion failed");
}

}  // namespace
}  // namespace quarn

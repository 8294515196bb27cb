#include "store/base/checksum.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace lintel::store {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc32cTest, KnownValuesAndChaining) {
  EXPECT_EQ(Crc32c(Bytes("")), 0u);
  EXPECT_EQ(Crc32c(Bytes("123456789")), 0xE3069283u);
  EXPECT_EQ(Crc32c(Bytes("6789"), Crc32c(Bytes("12345"))), 0xE3069283u);
  EXPECT_EQ(internal::Crc32cSoftware(Bytes("123456789")), 0xE3069283u);
}

TEST(Crc32cTest, InstructionAgreesWithTablesAtEveryLengthAndAlignment) {
  // From 256 bytes on, the blocks of 64 are folded.
  std::vector<uint8_t> data(8300);
  uint32_t x = 12345;
  for (auto& b : data)
    b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  for (size_t start = 0; start < 9; ++start) {
    for (size_t len = 0; start + len <= data.size();
         len += len < 4000 ? 7 : 61) {
      std::span<const uint8_t> part(data.data() + start, len);
      ASSERT_EQ(Crc32c(part, 77), internal::Crc32cSoftware(part, 77))
          << start << " " << len;
    }
  }
}

}  // namespace
}  // namespace lintel::store

/*
 * Pins Crc32c to fixed results, feeding it text viewed as raw bytes.
 */
#include "store/checksum.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lintel::store {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc32cTest, KnownValuesAndChaining) {
  EXPECT_EQ(Crc32c(Bytes("")), 0u);
  EXPECT_EQ(Crc32c(Bytes("123456789")), 0xE3069283u);
  // The checksum of the first five bytes seeds the last four, and must equal one pass over all
  // nine.
  EXPECT_EQ(Crc32c(Bytes("6789"), Crc32c(Bytes("12345"))), 0xE3069283u);
}

}  // namespace
}  // namespace lintel::store

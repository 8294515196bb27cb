#include "store/base/checksum.h"

#include <gtest/gtest.h>

#include <random>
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

// Each way this processor has against the tables, on random bytes of
// random lengths and places: across the 256 bytes where folding starts,
// and across each round of the folds (64 and 256 bytes).
TEST(Crc32cTest, EveryWayAgreesWithTheTables) {
  const std::vector<internal::Crc32cWay> ways = internal::Crc32cWays();
  ASSERT_FALSE(ways.empty());
  EXPECT_STREQ(ways.front().name, "tables");
  std::mt19937 rng(7);
  std::vector<uint8_t> data(9000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths = {0,   1,   63,  64,  255, 256,  257,  319, 320,
                                 511, 512, 513, 767, 768, 4092, 4096, 8191};
  for (int i = 0; i < 400; ++i) lengths.push_back(rng() % 8900);
  for (const internal::Crc32cWay& way : ways) {
    SCOPED_TRACE(way.name);
    for (size_t len : lengths) {
      const size_t start = rng() % (data.size() - len);
      const uint32_t seed = static_cast<uint32_t>(rng());
      std::span<const uint8_t> part(data.data() + start, len);
      ASSERT_EQ(way.crc(part, seed), internal::Crc32cSoftware(part, seed))
          << start << " " << len;
    }
  }
  // The chosen one is the last.
  const std::span<const uint8_t> page(data.data() + 3, 4092);
  EXPECT_EQ(Crc32c(page, 5), ways.back().crc(page, 5));
}

}  // namespace
}  // namespace lintel::store

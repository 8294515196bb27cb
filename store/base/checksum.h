// CRC-32C (Castagnoli) over on-disk blocks, headers and records.
#ifndef LINTEL_STORE_BASE_CHECKSUM_H_
#define LINTEL_STORE_BASE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace lintel::store {

// Continues `crc` (0 to start) over `data`. Uses the processor's CRC-32C
// and carry-less multiply instructions where it has them.
uint32_t Crc32c(std::span<const uint8_t> data, uint32_t crc = 0);

namespace internal {
// The table-driven form, for checking the instruction against it.
uint32_t Crc32cSoftware(std::span<const uint8_t> data, uint32_t crc = 0);

// Every way this processor can compute the CRC, the tables first; Crc32c
// takes the last one, chosen at its first call.
struct Crc32cWay {
  const char* name;
  std::function<uint32_t(std::span<const uint8_t> data, uint32_t crc)> crc;
};
std::vector<Crc32cWay> Crc32cWays();
}  // namespace internal

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_CHECKSUM_H_

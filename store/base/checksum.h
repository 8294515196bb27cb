// CRC-32C (Castagnoli) over on-disk blocks, headers and records.
#ifndef LINTEL_STORE_BASE_CHECKSUM_H_
#define LINTEL_STORE_BASE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace lintel::store {

// Continues `crc` (0 to start) over `data`. Uses the processor's CRC-32C
// instruction where there is one.
uint32_t Crc32c(std::span<const uint8_t> data, uint32_t crc = 0);

namespace internal {
// The table-driven form, for checking the instruction against it.
uint32_t Crc32cSoftware(std::span<const uint8_t> data, uint32_t crc = 0);
}  // namespace internal

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_CHECKSUM_H_

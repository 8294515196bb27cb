// On-disk layout of the memo file LN.MEM: a header, then one fixed memo
// block per record position. Every integer is little-endian and goes through
// endian.h. store/FORMAT.md has the same layout as tables.
#ifndef LINTEL_STORE_RECORD_MEMO_FORMAT_H_
#define LINTEL_STORE_RECORD_MEMO_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace lintel::store::memo_format {

inline constexpr uint32_t kVersion = 1;
inline constexpr char kMagic[8] = {'L', 'I', 'N', 'T', 'E', 'L', 'M', 'F'};
inline constexpr size_t kFileSetIdSize = 16;
inline constexpr uint32_t kMemoSize = 320;

// Header, at offset 0; bytes 64..511 are zero.
inline constexpr size_t kHdrMagic = 0;        // 8 bytes
inline constexpr size_t kHdrVersion = 8;      // u32
inline constexpr size_t kHdrMemoSize = 12;    // u32, kMemoSize
inline constexpr size_t kHdrBlockSize = 16;   // u32, kMemoBlockSize
inline constexpr size_t kHdrFirstBlock = 20;  // u32, kFirstBlockOffset
inline constexpr size_t kHdrFileSetId = 24;   // 16 bytes, as LN.DAT's
inline constexpr size_t kHdrReserved = 40;    // 20 bytes, zero
inline constexpr size_t kHdrCrc = 60;         // u32, CRC-32C of 0..59
inline constexpr size_t kHeaderSize = 64;

// Memo blocks: the memo of record position p (p = 1, 2, ...) at
// kFirstBlockOffset + (p - 1) * kMemoBlockSize. A block is meaningful only
// while slot p of LN.DAT holds a record.
inline constexpr uint64_t kFirstBlockOffset = 512;
inline constexpr size_t kMemoText = 0;   // kMemoSize bytes
inline constexpr size_t kMemoCrc = 320;  // u32, CRC-32C of the position
                                         // (u32) and bytes 0..319
inline constexpr size_t kMemoBlockSize = 324;

constexpr uint64_t BlockOffset(uint32_t position) {
  return kFirstBlockOffset + uint64_t{position - 1} * kMemoBlockSize;
}

static_assert(kHdrFileSetId + kFileSetIdSize == kHdrReserved);
static_assert(kHdrReserved + 20 == kHdrCrc && kHdrCrc + 4 == kHeaderSize);
static_assert(kHeaderSize <= kFirstBlockOffset);
static_assert(kMemoText + kMemoSize == kMemoCrc);
static_assert(kMemoCrc + 4 == kMemoBlockSize);

}  // namespace lintel::store::memo_format

#endif  // LINTEL_STORE_RECORD_MEMO_FORMAT_H_

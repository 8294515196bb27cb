// On-disk layout of the memo file LN.MEM. Version 2: a header, a root of
// directory pointers, then a heap of memo records and directory pages.
// Version 1 (still read, converted at open when writable): a header, then
// one fixed memo block per record position. Every integer is little-endian
// and goes through endian.h. store/FORMAT.md has the same layout as tables.
#ifndef LINTEL_STORE_RECORD_MEMO_FORMAT_H_
#define LINTEL_STORE_RECORD_MEMO_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace lintel::store::memo_format {

inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kVersionHeap = 2;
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

// --- version 2 ---

// Header, at offset 0, 128 bytes.
inline constexpr size_t kH2PageSize = 16;        // u32, kPageSize
inline constexpr size_t kH2HeapStart = 20;       // u32, kHeapStart
inline constexpr size_t kH2FileSetId = 24;       // 16 bytes
inline constexpr size_t kH2BaseGeneration = 40;  // u64
inline constexpr size_t kH2BaseHeapEnd = 48;     // u64
inline constexpr size_t kH2Reserved = 56;        // 68 bytes, zero
inline constexpr size_t kH2Crc = 124;            // u32, CRC-32C of 0..123
inline constexpr size_t kH2HeaderSize = 128;

// After the header, rewritten at close: the heap bytes no live memo uses
// (u64, a hint for compaction), then the CRC-32C of those 8 bytes; one that
// fails it reads as 0.
inline constexpr uint64_t kGarbageOffset = 128;
inline constexpr size_t kGarbageSize = 12;

// Items: page offsets in the root and the pointer pages, entries in the
// directory pages; u48 each, 0 for none. An entry is offset * 512 + n, the
// memo's record at that heap offset, n its length without closing blanks.
inline constexpr size_t kItemSize = 6;
inline constexpr uint64_t kRootOffset = 512;
inline constexpr size_t kRootItems = 32;
inline constexpr size_t kPageItems = 512;
inline constexpr uint64_t kPageSize = kPageItems * kItemSize;
inline constexpr uint64_t kHeapStart = 4096;
inline constexpr uint64_t kEntryLengthBits = 9;
// The heap ends before 2^39 bytes, so that an entry fits in 48 bits.
inline constexpr uint64_t kHeapLimit = uint64_t{1} << 39;
// Below the root: level 1 and level 2 pointer pages, then directory pages.
inline constexpr int kLevels = 3;
// A memo record: the memo's first n bytes, then the CRC-32C of the position
// (u32), n (u16) and those bytes.
inline constexpr size_t kRecordCrcSize = 4;

// The item of position p's path at `level` (0: the root) and the key of
// the page at `level` (1 to 3) that holds position p.
constexpr size_t ItemIndex(uint32_t position, int level) {
  const uint32_t i = position - 1;
  return level == 0 ? i >> 27 : (i >> (27 - 9 * level)) & (kPageItems - 1);
}
constexpr uint32_t PageKey(uint32_t position, int level) {
  return (position - 1) >> (36 - 9 * level);
}
constexpr uint64_t RecordSize(size_t n) { return n + kRecordCrcSize; }

static_assert(kH2FileSetId + kFileSetIdSize == kH2BaseGeneration);
static_assert(kH2Crc + 4 == kH2HeaderSize);
static_assert(kH2HeaderSize <= kGarbageOffset);
static_assert(kGarbageOffset + kGarbageSize <= kRootOffset);
static_assert(kRootOffset + kRootItems * kItemSize <= kHeapStart);
static_assert(ItemIndex(UINT32_MAX, 0) < kRootItems);
static_assert((kHeapLimit << kEntryLengthBits) <= (uint64_t{1} << 48));
static_assert(kMemoSize < (1u << kEntryLengthBits));

static_assert(kHdrFileSetId + kFileSetIdSize == kHdrReserved);
static_assert(kHdrReserved + 20 == kHdrCrc && kHdrCrc + 4 == kHeaderSize);
static_assert(kHeaderSize <= kFirstBlockOffset);
static_assert(kMemoText + kMemoSize == kMemoCrc);
static_assert(kMemoCrc + 4 == kMemoBlockSize);

}  // namespace lintel::store::memo_format

#endif  // LINTEL_STORE_RECORD_MEMO_FORMAT_H_

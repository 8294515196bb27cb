// On-disk layout of the data file LN.DAT: a static header block, two redo
// slots, then the record slots, packed. Every integer is little-endian and
// goes through endian.h. store/FORMAT.md has the same layout as tables.
#ifndef LINTEL_STORE_RECORD_DATA_FORMAT_H_
#define LINTEL_STORE_RECORD_DATA_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "store/record/door_record.h"

namespace lintel::store::data_format {

inline constexpr uint32_t kBlockSize = 4096;
inline constexpr uint32_t kVersion = 1;
inline constexpr char kMagic[8] = {'L', 'I', 'N', 'T', 'E', 'L', 'D', 'F'};
inline constexpr size_t kFileSetIdSize = 16;
// The record as door_record.h describes it.
using ::lintel::store::kRecordSize;

// Header, at the start of block 0. It is written once, when the file is
// made, and never again; the rest of block 0 is zero.
inline constexpr size_t kHdrMagic = 0;        // 8 bytes
inline constexpr size_t kHdrVersion = 8;      // u32
inline constexpr size_t kHdrBlockSize = 12;   // u32, kBlockSize
inline constexpr size_t kHdrRecordSize = 16;  // u32, kRecordSize
inline constexpr size_t kHdrSlotSize = 20;    // u32, kSlotSize
inline constexpr size_t kHdrFirstSlot = 24;   // u32, kFirstSlotOffset
inline constexpr size_t kHdrMemoSize = 28;    // u32, 320
inline constexpr size_t kHdrFileSetId = 32;   // 16 bytes
inline constexpr size_t kHdrReserved = 48;    // 12 bytes, zero
inline constexpr size_t kHdrCrc = 60;         // u32, CRC-32C of bytes 0..59
inline constexpr size_t kHeaderSize = 64;

// Redo slots: blocks 1 and 2. The slot of generation g is block 1 + g % 2.
inline constexpr uint64_t kRedoOffset[2] = {kBlockSize, 2 * kBlockSize};
inline constexpr char kRedoMagic[8] = {'L', 'I', 'N', 'T', 'E', 'L', 'R', 'S'};

enum RedoOp : uint8_t {
  kOpCreate = 0,
  kOpAdd = 1,
  kOpRewrite = 2,
  kOpDelete = 3
};
// Flags: which images the slot carries.
inline constexpr uint8_t kHasRecordImage = 1;
inline constexpr uint8_t kHasMemoImage = 2;
// Bits 2 and 3: the directory pages the change's memo took from the heap.
inline constexpr int kPagesShift = 2;
inline constexpr uint8_t kPagesMask = 3 << kPagesShift;

inline constexpr size_t kRsMagic = 0;         // 8 bytes
inline constexpr size_t kRsGeneration = 8;    // u64, 1 for a new file
inline constexpr size_t kRsOp = 16;           // u8, RedoOp
inline constexpr size_t kRsFlags = 17;        // u8
inline constexpr size_t kRsHeapEndHigh = 18;  // u16, bits 32..47 of the
                                              // heap end (0: version-1 memo
                                              // file, where it was reserved)
inline constexpr size_t kRsPosition = 20;     // u32, 0 for create
inline constexpr size_t kRsRecordCount = 24;  // u32, after the operation
inline constexpr size_t kRsFreeHead = 28;     // u32, after; 0 = none
inline constexpr size_t kRsHighWater = 32;    // u32, slots in use or free
inline constexpr size_t kRsHeapEndLow = 36;   // u32, bits 0..31
inline constexpr size_t kRsFileSetId = 40;    // 16 bytes, as the header's
inline constexpr size_t kRsRecordImage = 56;  // kSlotSize bytes
inline constexpr size_t kRsMemoImage = 198;   // memo block, 324 bytes
inline constexpr size_t kRsCarried = 522;     // u16, memos carried after
inline constexpr size_t kRsCrc = 524;         // u32, CRC-32C of 0..523
inline constexpr size_t kRedoSlotSize = 528;

// After the slot, in the rest of its block: the memo images of earlier
// changes that LN.MEM may not hold durably yet, oldest first, packed. Each
// is a u64 generation, a u32 position, a u16 length n and the first n bytes
// of the memo text (the rest of it blanks; its block CRC is computed again
// when it is read). Present only when the count at kRsCarried is above 0;
// a slot that carries none is written without the rest of its block.
inline constexpr size_t kRcFirst = kRedoSlotSize;
inline constexpr size_t kRcGeneration = 0;  // u64, within a carried memo
inline constexpr size_t kRcPosition = 8;    // u32
inline constexpr size_t kRcLength = 12;     // u16, at most 320
inline constexpr size_t kRcText = 14;       // the memo text's first bytes
// The length's bits 14 and 15: in a slot with a heap end (a version-2 memo
// file), the directory pages the change took. The places follow from the
// slot's heap end: the memos since LN.MEM's last sync lie one after
// another in the heap, the slot's own memo last.
inline constexpr int kRcPagesShift = 14;
inline constexpr uint16_t kRcLengthMask = (1u << kRcPagesShift) - 1;
// u8, outside the CRC: kCarriedLive as the commit writes it; kCarriedVoid
// once LN.MEM holds every memo carried durably (a single byte, which no
// power cut can tear).
inline constexpr size_t kRcVoid = kBlockSize - 5;
inline constexpr uint8_t kCarriedLive = 0;
inline constexpr uint8_t kCarriedVoid = 0xA5;
// u32, CRC-32C of bytes kRcFirst to kRcVoid, seeded with the slot's CRC so
// that the carried memos belong to this slot alone.
inline constexpr size_t kRcCrc = kBlockSize - 4;
inline constexpr size_t kCarriedRoom = kRcVoid - kRcFirst;

// Record slots, from block 3, packed: slot p (p = 1, 2, ...) starts at
// kFirstSlotOffset + (p - 1) * kSlotSize, so some cross a block boundary.
inline constexpr uint64_t kFirstSlotOffset = 3 * kBlockSize;
enum SlotStatus : uint8_t { kSlotUsed = 1, kSlotFree = 2 };
inline constexpr size_t kSlotStatus = 0;    // u8, SlotStatus
inline constexpr size_t kSlotRecord = 1;    // kRecordSize bytes
inline constexpr size_t kSlotNextFree = 1;  // u32 in a free slot, 0 = none;
                                            // the other record bytes zero
inline constexpr size_t kSlotCrc = 138;     // u32, CRC-32C of the position
                                            // (u32) and bytes 0..137
inline constexpr size_t kSlotSize = 142;

// An add past the file's end grows it to a multiple of this many bytes,
// zeros after its slot: slots past the high water that nothing wrote.
inline constexpr uint64_t kGrowChunk = 64 * 1024;

constexpr uint64_t SlotOffset(uint32_t position) {
  return kFirstSlotOffset + uint64_t{position - 1} * kSlotSize;
}

static_assert(kHdrFileSetId + kFileSetIdSize == kHdrReserved);
static_assert(kHdrReserved + 12 == kHdrCrc && kHdrCrc + 4 == kHeaderSize);
static_assert(kRsGeneration % 8 == 0);
static_assert(kRsFileSetId + kFileSetIdSize == kRsRecordImage);
static_assert(kRsRecordImage + kSlotSize == kRsMemoImage);
static_assert(kRsMemoImage + 324 == kRsCarried);
static_assert(kRsCarried + 2 == kRsCrc && kRsCrc + 4 == kRedoSlotSize);
static_assert(kRedoSlotSize <= kBlockSize);
static_assert(kRcLength + 2 == kRcText && kRcVoid + 1 == kRcCrc);
// Room for ten whole memos, more when they end in blanks.
static_assert(10 * (kRcText + 320) <= kCarriedRoom);
static_assert(kSlotRecord + kRecordSize == kSlotCrc);
static_assert(kSlotCrc + 4 == kSlotSize);
static_assert(SlotOffset(1) == kFirstSlotOffset);
// Slot 29 is the first to cross from block 3 into block 4.
static_assert(SlotOffset(29) < 4 * kBlockSize &&
              SlotOffset(29) + kSlotSize > 4 * kBlockSize);

}  // namespace lintel::store::data_format

#endif  // LINTEL_STORE_RECORD_DATA_FORMAT_H_

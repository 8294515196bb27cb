// On-disk layout of a key file (LN.K01, LN.K02): one B+tree in pages of
// kPageSize bytes, page 0 the header. Every integer is little-endian and goes
// through endian.h. store/FORMAT.md has the same layout as tables.
#ifndef LINTEL_STORE_KEY_KEY_FORMAT_H_
#define LINTEL_STORE_KEY_KEY_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace lintel::store::key_format {

inline constexpr uint32_t kPageSize = 4096;
// 3: leaf entries of their own length, the key's closing blanks left out.
// A file of an older version is rebuilt, never read.
inline constexpr uint32_t kVersion = 3;
inline constexpr char kMagic[8] = {'L', 'I', 'N', 'T', 'E', 'L', 'K', 'F'};
inline constexpr size_t kFileSetIdSize = 16;

// Header, at the start of page 0. The rest of page 0 is zero.
inline constexpr size_t kHdrMagic = 0;       // 8 bytes
inline constexpr size_t kHdrVersion = 8;     // u32
inline constexpr size_t kHdrPageSize = 12;   // u32
inline constexpr size_t kHdrKeyNumber = 16;  // u32, 1 or 2
inline constexpr size_t kHdrKeyLength = 20;  // u32
inline constexpr size_t kHdrUnique = 24;     // u8, 0 or 1
inline constexpr size_t kHdrClean = 25;      // u8, 0 or 1
inline constexpr size_t kHdrPayload = 26;    // u16, most bytes an entry carries
inline constexpr size_t kHdrHeight = 28;     // u32, 1 = the root is a leaf
inline constexpr size_t kHdrGeneration = 32;  // u64
inline constexpr size_t kHdrFileSetId = 40;   // 16 bytes
inline constexpr size_t kHdrRoot = 56;        // u32
inline constexpr size_t kHdrPageCount = 60;   // u32, page 0 included
inline constexpr size_t kHdrEntryCount = 64;  // u64
inline constexpr size_t kHdrFreeHead = 72;    // u32, 0 = none
inline constexpr size_t kHdrFreeCount = 76;   // u32
inline constexpr size_t kHdrReserved2 = 80;   // 44 bytes, zero
inline constexpr size_t kHdrCrc = 124;        // u32, CRC-32C of bytes 0..123
inline constexpr size_t kHeaderSize = 128;

// Page header, at the start of every page but page 0.
inline constexpr size_t kPgCrc = 0;     // u32, CRC-32C of bytes 4..end
inline constexpr size_t kPgNumber = 4;  // u32, the page's own number
inline constexpr size_t kPgKind = 8;    // u8, PageKind
inline constexpr size_t kPgLevel = 9;   // u8, 0 for a leaf
inline constexpr size_t kPgCount = 10;  // u16, entries on the page
inline constexpr size_t kPgPrev = 12;   // u32, leaf: previous leaf, 0 = none
inline constexpr size_t kPgNext = 16;   // u32, leaf: next leaf; free: next free
inline constexpr size_t kPgChild0 = 20;  // u32, interior: leftmost child
inline constexpr size_t kPageHeaderSize = 24;

enum PageKind : uint8_t { kLeaf = 1, kInterior = 2, kFree = 3 };

// Leaf: after the page header, one u16 slot per entry in ascending (key,
// position) order, each the offset of its entry in the page; the entries are
// packed from the end of the page down, entry 0 last, so entry i ends where
// entry i - 1 starts (entry 0 at the page's end). A leaf entry: u8 stored key
// length s, the first s key bytes (the key with its closing blanks left
// out), u32 position, then the payload, bytes the tree's owner stores with
// the entry, up to the header's payload length (the rest of the entry).
// Bytes between the last slot and the lowest entry are zero.
//
// Interior: entries follow the page header, packed, in ascending order: key
// bytes, u32 position, u32 child; the child holds the entries not below (key,
// position) and below the next entry's (key, position).
inline constexpr uint32_t kMaxKeyLength = 255;
inline constexpr uint32_t kMaxPayload = 512;
inline constexpr size_t kMaxHeight = 32;
inline constexpr uint8_t kKeyPad = ' ';  // the closing byte left out of keys
inline constexpr size_t kSlotSize = 2;
inline constexpr size_t kLeafSpace = kPageSize - kPageHeaderSize;
// A bulk build fills each leaf to this many bytes, leaving room for a few
// adds before the first split.
inline constexpr size_t kBuildLeafFill = kLeafSpace * 19 / 20;

// Bytes a leaf entry takes, its slot included, for a key whose stored part
// is `stored` bytes long.
constexpr size_t LeafEntrySize(size_t stored, size_t payload) {
  return kSlotSize + 1 + stored + 4 + payload;
}
constexpr size_t MaxLeafEntrySize(uint32_t key_length, uint32_t payload = 0) {
  return LeafEntrySize(key_length, payload);
}
constexpr size_t InteriorEntrySize(uint32_t key_length) {
  return key_length + 8;
}
constexpr size_t InteriorCapacity(uint32_t key_length) {
  return (kPageSize - kPageHeaderSize) / InteriorEntrySize(key_length);
}

static_assert(sizeof(kMagic) == 8);
static_assert(kHdrGeneration % 8 == 0 && kHdrEntryCount % 8 == 0);
static_assert(kHdrFileSetId + kFileSetIdSize == kHdrRoot);
static_assert(kHdrReserved2 + 44 == kHdrCrc);
static_assert(kHdrCrc + 4 == kHeaderSize);
static_assert(kHeaderSize <= 512, "the header stays within one sector");
static_assert(kPgChild0 + 4 == kPageHeaderSize);
// Splits need at least three entries per page; the count fits in u16.
static_assert(InteriorCapacity(kMaxKeyLength) >= 3);
static_assert(kLeafSpace / MaxLeafEntrySize(kMaxKeyLength, kMaxPayload) >= 3);
static_assert(kLeafSpace / LeafEntrySize(0, 0) <= 0xFFFF);
static_assert(InteriorCapacity(30) == 107 && InteriorCapacity(25) == 123);

}  // namespace lintel::store::key_format

#endif  // LINTEL_STORE_KEY_KEY_FORMAT_H_

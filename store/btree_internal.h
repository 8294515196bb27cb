// Internals of the key file shared by the tree (btree.cc) and its bulk
// builder (btree_builder.cc): the header as stored, the page layout and the
// page field accessors.
#ifndef LINTEL_STORE_BTREE_INTERNAL_H_
#define LINTEL_STORE_BTREE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "store/btree.h"
#include "store/checksum.h"
#include "store/endian.h"
#include "store/key_format.h"

namespace lintel::store {

namespace kf = key_format;

namespace btree_internal {

// Turns the key file's stored bytes into values and back, for the file header and for tree pages.
// Header fields pass through a plain struct that is encoded or decoded as a whole, while page
// fields are read and written in place on the raw page buffer. A new page is first initialised,
// then filled through the setters, and sealed last, because its checksum covers what the setters
// write. Entries are ordered by key bytes and then by position.
constexpr uint32_t kPageSize = kf::kPageSize;
constexpr size_t kMinCachePages = 8;
constexpr size_t kDefaultCacheBytes = 256 * 1024;
// Build and MarkClean write runs of pages in chunks of this many.
constexpr size_t kWriteChunkPages = 64;

inline Status Damaged() { return Status(kKeyFileMustBeRebuilt); }

// Evaluates the expression once and leaves the enclosing function on failure, so that function
// must itself return Status. The do/while wrapper makes the macro a single statement, usable in an
// if without braces.
#define LINTEL_RETURN_IF_ERROR(expr)   \
  do {                                 \
    Status status_ = (expr);           \
    if (!status_.ok()) return status_; \
  } while (0)

// Sizes that follow from the key and payload lengths.
struct Layout {
  // The initialisers read the parameters, which hide the members of the same name, so the order of
  // the members does not matter.
  Layout(uint32_t key_length, uint32_t payload_length)
      : key_length(key_length),
        payload_length(payload_length),
        leaf_entry(kf::LeafEntrySize(key_length, payload_length)),
        interior_entry(kf::InteriorEntrySize(key_length)),
        leaf_cap(kf::LeafCapacity(key_length, payload_length)),
        interior_cap(kf::InteriorCapacity(key_length)) {}
  uint32_t key_length;
  uint32_t payload_length;
  size_t leaf_entry;
  size_t interior_entry;
  size_t leaf_cap;
  size_t interior_cap;
};

// The header fields as stored.
struct DiskHeader {
  uint32_t version = kf::kVersion;
  uint32_t page_size = kPageSize;
  uint32_t key_number = 0;
  uint32_t key_length = 0;
  uint8_t unique = 0;
  // Zero by default, so a header is not taken for a finished tree until this is set on purpose;
  // opening a file with it clear asks for a rebuild.
  uint8_t clean = 0;
  uint16_t payload_length = 0;
  uint32_t height = 1;
  uint64_t generation = 0;
  FileSetId file_set_id{};
  uint32_t root = 0;
  // Counts the header, which is page 0: a tree with leaves 1 to 3 and root 4 has a count of 5.
  uint32_t page_count = 1;
  uint64_t entry_count = 0;
  uint32_t free_head = 0;
  uint32_t free_count = 0;
};

inline void EncodeHeader(const DiskHeader& h, uint8_t* p) {
  // Clears any bytes between fields too, so the same header always gives the same bytes and
  // checksum.
  std::memset(p, 0, kf::kHeaderSize);
  std::memcpy(p + kf::kHdrMagic, kf::kMagic, sizeof(kf::kMagic));
  Put32(p + kf::kHdrVersion, h.version);
  Put32(p + kf::kHdrPageSize, h.page_size);
  Put32(p + kf::kHdrKeyNumber, h.key_number);
  Put32(p + kf::kHdrKeyLength, h.key_length);
  p[kf::kHdrUnique] = h.unique;
  p[kf::kHdrClean] = h.clean;
  Put16(p + kf::kHdrPayload, h.payload_length);
  Put32(p + kf::kHdrHeight, h.height);
  Put64(p + kf::kHdrGeneration, h.generation);
  std::memcpy(p + kf::kHdrFileSetId, h.file_set_id.data(), kf::kFileSetIdSize);
  Put32(p + kf::kHdrRoot, h.root);
  Put32(p + kf::kHdrPageCount, h.page_count);
  Put64(p + kf::kHdrEntryCount, h.entry_count);
  Put32(p + kf::kHdrFreeHead, h.free_head);
  Put32(p + kf::kHdrFreeCount, h.free_count);
  // Must stay last: the checksum covers every byte before its own offset, so a field stored later
  // would not match it.
  Put32(p + kf::kHdrCrc, Crc32c({p, kf::kHdrCrc}));
}

// Copies the fields without looking at the magic or the checksum; a successful decode says nothing
// about whether the bytes are valid.
inline void DecodeHeader(const uint8_t* p, DiskHeader* h) {
  h->version = Get32(p + kf::kHdrVersion);
  h->page_size = Get32(p + kf::kHdrPageSize);
  h->key_number = Get32(p + kf::kHdrKeyNumber);
  h->key_length = Get32(p + kf::kHdrKeyLength);
  h->unique = p[kf::kHdrUnique];
  h->clean = p[kf::kHdrClean];
  h->payload_length = Get16(p + kf::kHdrPayload);
  h->height = Get32(p + kf::kHdrHeight);
  h->generation = Get64(p + kf::kHdrGeneration);
  std::memcpy(h->file_set_id.data(), p + kf::kHdrFileSetId, kf::kFileSetIdSize);
  h->root = Get32(p + kf::kHdrRoot);
  h->page_count = Get32(p + kf::kHdrPageCount);
  h->entry_count = Get64(p + kf::kHdrEntryCount);
  h->free_head = Get32(p + kf::kHdrFreeHead);
  h->free_count = Get32(p + kf::kHdrFreeCount);
}

// Page field access on raw page bytes.
inline uint8_t Kind(const uint8_t* d) { return d[kf::kPgKind]; }
inline uint8_t Level(const uint8_t* d) { return d[kf::kPgLevel]; }
inline size_t Count(const uint8_t* d) { return Get16(d + kf::kPgCount); }
inline uint32_t PrevOf(const uint8_t* d) { return Get32(d + kf::kPgPrev); }
inline uint32_t NextOf(const uint8_t* d) { return Get32(d + kf::kPgNext); }
inline uint32_t Child0(const uint8_t* d) { return Get32(d + kf::kPgChild0); }
// The count is stored in 16 bits, so n must not exceed 65535 or its high bits are lost.
inline void SetCount(uint8_t* d, size_t n) {
  Put16(d + kf::kPgCount, static_cast<uint16_t>(n));
}
inline void SetPrev(uint8_t* d, uint32_t v) { Put32(d + kf::kPgPrev, v); }
inline void SetNext(uint8_t* d, uint32_t v) { Put32(d + kf::kPgNext, v); }
inline void SetChild0(uint8_t* d, uint32_t v) { Put32(d + kf::kPgChild0, v); }

// Zeroing the whole page drops old entries when a buffer is reused and leaves the count and links
// at 0. The checksum is also 0 until SealPage runs.
inline void InitPage(uint8_t* d, uint32_t no, uint8_t kind, uint8_t level) {
  std::memset(d, 0, kPageSize);
  Put32(d + kf::kPgNumber, no);
  d[kf::kPgKind] = kind;
  d[kf::kPgLevel] = level;
}

// Leaves out the first four bytes, where the checksum itself lives. Any later change to the page
// needs another call.
inline void SealPage(uint8_t* d) {
  Put32(d + kf::kPgCrc, Crc32c({d + 4, kPageSize - 4}));
}

// (key, position) order. `a` points at an entry (key then position).
inline int Compare(const uint8_t* a, const uint8_t* key, uint32_t pos,
                   uint32_t key_length) {
  // Bytes compare as unsigned, so 0xff sorts after every letter. Only the sign of the result has
  // meaning.
  int c = std::memcmp(a, key, key_length);
  if (c != 0) return c;
  // Equal keys are ordered by position as a number: with the same key, 5 against 7 gives -1.
  uint32_t ap = Get32(a + key_length);
  return ap < pos ? -1 : (ap > pos ? 1 : 0);
}

// A key needs at least one byte, while a payload length of 0 is accepted and means entries carry
// only key and position.
inline bool LengthsOk(uint32_t key_length, uint32_t payload_length) {
  return key_length >= 1 && key_length <= kf::kMaxKeyLength &&
         payload_length <= kf::kMaxPayload;
}

}  // namespace btree_internal
}  // namespace lintel::store

#endif  // LINTEL_STORE_BTREE_INTERNAL_H_

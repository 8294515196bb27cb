// Internals of the record file shared by its opening (record_file_open.cc),
// its reads (record_file_read.cc) and its changes (record_file.cc): the slot
// and memo checksums, the redo slot encoding, and whole reads.
#ifndef LINTEL_STORE_RECORD_RECORD_FILE_INTERNAL_H_
#define LINTEL_STORE_RECORD_RECORD_FILE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/record/record_file.h"

namespace lintel::store {
namespace record_internal {

namespace df = data_format;
namespace mf = memo_format;

inline Status DamagedData() { return Status(kDamagedData); }
inline Status DamagedMemo() { return Status(kDamagedMemo); }

inline uint32_t PositionedCrc(uint32_t position, const uint8_t* data,
                              size_t n) {
  uint8_t p[4];
  Put32(p, position);
  return Crc32c({data, n}, Crc32c({p, 4}));
}

inline bool SlotCrcOk(uint32_t position, const uint8_t* slot) {
  return Get32(slot + df::kSlotCrc) ==
         PositionedCrc(position, slot, df::kSlotCrc);
}

inline bool MemoCrcOk(uint32_t position, const uint8_t* block) {
  return Get32(block + mf::kMemoCrc) ==
         PositionedCrc(position, block, mf::kMemoCrc);
}

inline void SealSlot(uint32_t position, uint8_t* slot) {
  Put32(slot + df::kSlotCrc, PositionedCrc(position, slot, df::kSlotCrc));
}

inline void SealMemo(uint32_t position, uint8_t* block) {
  Put32(block + mf::kMemoCrc, PositionedCrc(position, block, mf::kMemoCrc));
}

inline Status ReadExactly(File& f, uint64_t offset, uint8_t* out, size_t n,
                          bool* whole) {
  size_t got = 0;
  Status s = f.Read(offset, {out, n}, &got);
  *whole = s.ok() && got == n;
  return s;
}

// The CRC of a redo block's carried memo images, bound to its slot.
inline uint32_t CarriedCrc(const uint8_t* block) {
  return Crc32c({block + df::kRcFirst, df::kRcCrc - df::kRcFirst},
                Get32(block + df::kRsCrc));
}

// The bytes a memo block takes among the carried memos: its text without
// the blanks that end it.
inline size_t CarriedText(const uint8_t* block) {
  size_t n = mf::kMemoSize;
  while (n > 0 && block[mf::kMemoText + n - 1] == ' ') --n;
  return n;
}
inline size_t CarriedSize(const uint8_t* block) {
  return df::kRcText + CarriedText(block);
}

// A redo slot as stored: by Commit, and by a new file for its first
// generation. `carried` memo images (each a generation, a position and a
// memo block, together within the block) follow it in the block; `out`
// then needs the whole block, and only then is written past the slot.
template <typename Carried>
inline void EncodeRedo(uint64_t generation, uint8_t op, uint8_t flags,
                       uint32_t position, const RecordFile::State& after,
                       const FileSetId& id, const uint8_t* slot,
                       const uint8_t* memo, const Carried& carried,
                       uint8_t* out) {
  std::memset(out, 0, carried.empty() ? df::kRedoSlotSize : df::kBlockSize);
  std::memcpy(out + df::kRsMagic, df::kRedoMagic, sizeof(df::kRedoMagic));
  Put64(out + df::kRsGeneration, generation);
  out[df::kRsOp] = op;
  out[df::kRsFlags] = flags;
  Put32(out + df::kRsPosition, position);
  Put32(out + df::kRsRecordCount, after.record_count);
  Put32(out + df::kRsFreeHead, after.free_head);
  Put32(out + df::kRsHighWater, after.high_water);
  std::memcpy(out + df::kRsFileSetId, id.data(), id.size());
  if (flags & df::kHasRecordImage) {
    std::memcpy(out + df::kRsRecordImage, slot, df::kSlotSize);
  }
  if (flags & df::kHasMemoImage) {
    std::memcpy(out + df::kRsMemoImage, memo, mf::kMemoBlockSize);
  }
  Put16(out + df::kRsCarried, static_cast<uint16_t>(carried.size()));
  Put32(out + df::kRsCrc, Crc32c({out, df::kRsCrc}));
  if (carried.empty()) return;
  uint8_t* at = out + df::kRcFirst;
  for (const auto& c : carried) {
    const size_t n = CarriedText(c.memo.data());
    Put64(at + df::kRcGeneration, c.generation);
    Put32(at + df::kRcPosition, c.position);
    Put16(at + df::kRcLength, static_cast<uint16_t>(n));
    std::memcpy(at + df::kRcText, c.memo.data() + mf::kMemoText, n);
    at += df::kRcText + n;
  }
  Put32(out + df::kRcCrc, CarriedCrc(out));
}

}  // namespace record_internal
}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_RECORD_FILE_INTERNAL_H_

// What the record and memo files hold, decoded and checked: the slot and
// memo checksums, the file headers, the redo slot encoding, and whole
// reads. The record file is built on these; a reader that goes around its
// open's checks (repair, reading a damaged set) uses them too.
#ifndef LINTEL_STORE_RECORD_RECORD_DECODE_H_
#define LINTEL_STORE_RECORD_RECORD_DECODE_H_

#include <array>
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
namespace record_decode {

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

// A data file header: true with its file-set id in *id when it is one of
// ours with the sizes of this program.
inline bool DecodeDataHeader(const uint8_t* h, FileSetId* id) {
  if (std::memcmp(h + df::kHdrMagic, df::kMagic, sizeof(df::kMagic)) != 0 ||
      Get32(h + df::kHdrCrc) != Crc32c({h, df::kHdrCrc}) ||
      Get32(h + df::kHdrVersion) != df::kVersion ||
      Get32(h + df::kHdrBlockSize) != df::kBlockSize ||
      Get32(h + df::kHdrRecordSize) != df::kRecordSize ||
      Get32(h + df::kHdrSlotSize) != df::kSlotSize ||
      Get32(h + df::kHdrFirstSlot) != df::kFirstSlotOffset ||
      Get32(h + df::kHdrMemoSize) != mf::kMemoSize) {
    return false;
  }
  std::memcpy(id->data(), h + df::kHdrFileSetId, id->size());
  return true;
}

// A memo file header of ours, of the file set `id`.
inline bool DecodeMemoHeader(const uint8_t* h, const FileSetId& id) {
  return std::memcmp(h + mf::kHdrMagic, mf::kMagic, sizeof(mf::kMagic)) == 0 &&
         Get32(h + mf::kHdrCrc) == Crc32c({h, mf::kHdrCrc}) &&
         Get32(h + mf::kHdrVersion) == mf::kVersion &&
         Get32(h + mf::kHdrMemoSize) == mf::kMemoSize &&
         Get32(h + mf::kHdrBlockSize) == mf::kMemoBlockSize &&
         Get32(h + mf::kHdrFirstBlock) == mf::kFirstBlockOffset &&
         std::memcmp(h + mf::kHdrFileSetId, id.data(), id.size()) == 0;
}

inline Status ReadExactly(File& f, uint64_t offset, uint8_t* out, size_t n,
                          bool* whole) {
  size_t got = 0;
  Status s = f.Read(offset, {out, n}, &got);
  *whole = s.ok() && got == n;
  return s;
}

// A redo slot as stored: by Commit, and by a new file for its first
// generation.
inline void EncodeRedo(uint64_t generation, uint8_t op, uint8_t flags,
                       uint32_t position, const RecordFile::State& after,
                       const FileSetId& id, const uint8_t* slot,
                       const uint8_t* memo, uint8_t* out) {
  std::memset(out, 0, df::kRedoSlotSize);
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
  Put32(out + df::kRsCrc, Crc32c({out, df::kRsCrc}));
}

// A redo block as read: what it is, and for a valid slot the change and
// state it holds and its file-set id.
struct DecodedRedo {
  RecordFile::RedoBlock block = RecordFile::RedoBlock::kEmpty;
  RecordFile::Redo redo;
  RecordFile::State state;
  FileSetId id{};
};

// `n` bytes of a redo block (fewer than a slot: unreadable). With `id` a
// slot of another file set is unreadable too.
inline DecodedRedo DecodeRedo(const uint8_t* b, size_t n, const FileSetId* id) {
  DecodedRedo d;
  bool zero = n >= df::kRedoSlotSize;
  for (size_t i = 0; zero && i < df::kRedoSlotSize; ++i) zero = b[i] == 0;
  if (zero) return d;
  d.block = RecordFile::RedoBlock::kUnreadable;
  if (n < df::kRedoSlotSize ||
      std::memcmp(b + df::kRsMagic, df::kRedoMagic, sizeof(df::kRedoMagic)) !=
          0 ||
      Get32(b + df::kRsCrc) != Crc32c({b, df::kRsCrc})) {
    return d;
  }
  std::memcpy(d.id.data(), b + df::kRsFileSetId, d.id.size());
  if (id != nullptr && d.id != *id) return d;
  d.block = RecordFile::RedoBlock::kValid;
  d.redo.generation = Get64(b + df::kRsGeneration);
  d.redo.op = b[df::kRsOp];
  d.redo.flags = b[df::kRsFlags];
  d.redo.position = Get32(b + df::kRsPosition);
  std::memcpy(d.redo.slot.data(), b + df::kRsRecordImage, df::kSlotSize);
  std::memcpy(d.redo.memo.data(), b + df::kRsMemoImage, mf::kMemoBlockSize);
  d.state.generation = d.redo.generation;
  d.state.record_count = Get32(b + df::kRsRecordCount);
  d.state.free_head = Get32(b + df::kRsFreeHead);
  d.state.high_water = Get32(b + df::kRsHighWater);
  return d;
}

// Reads redo block i (0 or 1) of `data`, decoded as DecodeRedo does.
inline Status ReadRedoBlock(File& data, int i, const FileSetId* id,
                            DecodedRedo* out) {
  uint8_t b[df::kRedoSlotSize];
  bool whole = false;
  Status s = ReadExactly(data, df::kRedoOffset[i], b, sizeof(b), &whole);
  if (s.ok()) *out = DecodeRedo(b, whole ? sizeof(b) : 0, id);
  return s;
}

// Of the two blocks (block i at index i), the newest valid one gives the
// state, and the other is held too when it holds the change just before:
// what open replays. False when neither is valid.
inline bool PickHeld(const std::array<DecodedRedo, 2>& slots,
                     RecordFile::State* state,
                     std::array<RecordFile::Redo, 2>* held) {
  const bool v0 = slots[0].block == RecordFile::RedoBlock::kValid;
  const bool v1 = slots[1].block == RecordFile::RedoBlock::kValid;
  if (!v0 && !v1) return false;
  int top = v1 ? 1 : 0;
  if (v0 && v1) {
    top = slots[1].redo.generation > slots[0].redo.generation ? 1 : 0;
  }
  const DecodedRedo& other = slots[1 - top];
  *state = slots[top].state;
  (*held)[0] = slots[top].redo;
  (*held)[1] = RecordFile::Redo();
  if (other.block == RecordFile::RedoBlock::kValid &&
      other.redo.generation + 1 == slots[top].redo.generation) {
    (*held)[1] = other.redo;
  }
  return true;
}

// Whether a held change is one that a change of its kind writes, within
// the high water, with sound images.
inline bool HeldChangeOk(const RecordFile::Redo& r, uint32_t high_water) {
  const bool record = r.flags & df::kHasRecordImage;
  const bool memo = r.flags & df::kHasMemoImage;
  bool ok = false;
  switch (r.op) {
    case df::kOpCreate:
      return r.position == 0 && r.flags == 0;
    case df::kOpAdd:
      ok = record && memo;
      break;
    case df::kOpRewrite:
      ok = record || memo;
      break;
    case df::kOpDelete:
      ok = record && !memo;
      break;
    default:
      return false;
  }
  ok = ok && r.position >= 1 && r.position <= high_water;
  if (ok && record) {
    const uint8_t status = r.slot[df::kSlotStatus];
    ok = SlotCrcOk(r.position, r.slot.data()) &&
         status == (r.op == df::kOpDelete ? df::kSlotFree : df::kSlotUsed);
  }
  if (ok && memo) ok = MemoCrcOk(r.position, r.memo.data());
  return ok;
}

}  // namespace record_decode
}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_RECORD_DECODE_H_

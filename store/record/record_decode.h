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
#include <span>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/record/memo_heap.h"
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

// A version-1 memo file header of ours, of the file set `id`.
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

// The bytes of a memo block's text that a carried memo keeps: up to its
// last byte that is not a blank.
inline size_t CarriedText(const uint8_t* block) {
  size_t n = mf::kMemoSize;
  while (n > 0 && block[mf::kMemoText + n - 1] == ' ') --n;
  return n;
}
// The room a memo block takes among the carried memos.
inline size_t CarriedSize(const uint8_t* block) {
  return df::kRcText + CarriedText(block);
}

inline uint64_t GetHeapEnd(const uint8_t* slot) {
  return uint64_t{Get32(slot + df::kRsHeapEndLow)} |
         uint64_t{Get16(slot + df::kRsHeapEndHigh)} << 32;
}
inline void PutHeapEnd(uint8_t* slot, uint64_t end) {
  Put32(slot + df::kRsHeapEndLow, static_cast<uint32_t>(end));
  Put16(slot + df::kRsHeapEndHigh, static_cast<uint16_t>(end >> 32));
}

// The CRC of a redo block's carried memos, bound to its slot (the void
// byte outside it).
inline uint32_t CarriedCrc(const uint8_t* block) {
  return Crc32c({block + df::kRcFirst, df::kCarriedRoom},
                Get32(block + df::kRsCrc));
}

// A redo slot as stored: by Commit, and by a new file for its first
// generation. The `carried` memos (together within kCarriedRoom, as
// CarriedSize counts them) follow it in its block; `out` then needs the
// whole block. Returns the bytes to write: the slot alone when it carries
// none, else the block.
inline size_t EncodeRedo(uint64_t generation, uint8_t op, uint8_t flags,
                         uint32_t position, const RecordFile::State& after,
                         const FileSetId& id, const uint8_t* slot,
                         const uint8_t* memo,
                         std::span<const RecordFile::CarriedMemo> carried,
                         uint8_t* out) {
  const size_t size = carried.empty() ? df::kRedoSlotSize : df::kBlockSize;
  std::memset(out, 0, size);
  std::memcpy(out + df::kRsMagic, df::kRedoMagic, sizeof(df::kRedoMagic));
  Put64(out + df::kRsGeneration, generation);
  out[df::kRsOp] = op;
  out[df::kRsFlags] = flags;
  PutHeapEnd(out, after.heap_end);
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
  if (carried.empty()) return size;
  uint8_t* at = out + df::kRcFirst;
  for (const RecordFile::CarriedMemo& c : carried) {
    const size_t n = CarriedText(c.memo.data());
    Put64(at + df::kRcGeneration, c.generation);
    Put32(at + df::kRcPosition, c.position);
    Put16(at + df::kRcLength,
          static_cast<uint16_t>(n | c.place.pages << df::kRcPagesShift));
    std::memcpy(at + df::kRcText, c.memo.data() + mf::kMemoText, n);
    at += df::kRcText + n;
  }
  Put32(out + df::kRcCrc, CarriedCrc(out));
  return size;
}

// A redo block as read: what it is, and for a valid slot the change and
// state it holds, its file-set id and the memos it carries.
// `carried_damaged`: the slot itself passes its checksum but what it
// carries does not (a commit torn by a power cut, or damage since); the
// block is then unreadable. Carried memos made void read as none.
struct DecodedRedo {
  RecordFile::RedoBlock block = RecordFile::RedoBlock::kEmpty;
  RecordFile::Redo redo;
  RecordFile::State state;
  FileSetId id{};
  std::vector<RecordFile::CarriedMemo> carried;
  bool carried_damaged = false;
};

// The memos a sound slot carries, decoded from its block's `n` bytes (none
// when they are void); false when they do not fit in it or fail their
// checksum.
inline bool DecodeCarried(const uint8_t* b, size_t n,
                          std::vector<RecordFile::CarriedMemo>* carried) {
  const size_t count = Get16(b + df::kRsCarried);
  if (count == 0) return true;
  // The CRC is checked even when they are void: a commit torn after the
  // slot leaves the carried memos and void byte of an older slot behind.
  if (n < df::kBlockSize || Get32(b + df::kRcCrc) != CarriedCrc(b)) {
    return false;
  }
  if (b[df::kRcVoid] == df::kCarriedVoid) return true;
  if (b[df::kRcVoid] != df::kCarriedLive) return false;
  const bool placed = GetHeapEnd(b) != 0;
  const size_t head = df::kRcText;
  const uint8_t* at = b + df::kRcFirst;
  const uint8_t* end = b + df::kRcVoid;
  for (size_t j = 0; j < count; ++j) {
    const size_t left = static_cast<size_t>(end - at);
    if (left < head) return false;
    const uint16_t field = Get16(at + df::kRcLength);
    const size_t len = field & df::kRcLengthMask;
    const uint8_t pages = static_cast<uint8_t>(field >> df::kRcPagesShift);
    if (len > mf::kMemoSize || left - head < len) return false;
    if (pages != 0 && !placed) return false;
    RecordFile::CarriedMemo& m = carried->emplace_back();
    m.generation = Get64(at + df::kRcGeneration);
    m.position = Get32(at + df::kRcPosition);
    m.place.pages = pages;
    std::memset(m.memo.data() + mf::kMemoText, ' ', mf::kMemoSize);
    std::memcpy(m.memo.data() + mf::kMemoText, at + head, len);
    SealMemo(m.position, m.memo.data());
    at += head + len;
  }
  return true;
}

// The places of a version-2 slot's memos, from its heap end back: its own
// memo ends the heap, each carried one ends where the next begins (its
// pages before it). A place that would lie before the heap is left 0,
// which no check passes.
inline void PlaceCarried(DecodedRedo* d) {
  uint64_t end = d->state.heap_end;
  auto place = [&end](const uint8_t* memo, uint8_t pages, MemoPlace* out) {
    const uint64_t size = mf::RecordSize(CarriedText(memo));
    if (end < size + pages * mf::kPageSize + mf::kHeapStart) {
      end = 0;
      return;
    }
    *out = MemoHeap::PlaceBefore(end, CarriedText(memo), pages);
    end = out->offset - pages * mf::kPageSize;
  };
  if (d->redo.flags & df::kHasMemoImage) {
    place(d->redo.memo.data(),
          static_cast<uint8_t>((d->redo.flags & df::kPagesMask) >>
                               df::kPagesShift),
          &d->redo.place);
  }
  for (auto m = d->carried.rbegin(); m != d->carried.rend() && end != 0; ++m) {
    place(m->memo.data(), m->place.pages, &m->place);
  }
}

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
  if (!DecodeCarried(b, n, &d.carried)) {
    d.carried.clear();
    d.carried_damaged = true;
    return d;
  }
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
  d.state.heap_end = GetHeapEnd(b);
  if (d.state.heap_end != 0) PlaceCarried(&d);
  return d;
}

// Reads redo block i (0 or 1) of `data`, decoded as DecodeRedo does.
inline Status ReadRedoBlock(File& data, int i, const FileSetId* id,
                            DecodedRedo* out) {
  uint8_t b[df::kBlockSize];
  size_t got = 0;
  Status s = data.Read(df::kRedoOffset[i], {b, sizeof(b)}, &got);
  if (s.ok()) *out = DecodeRedo(b, got, id);
  return s;
}

// Of the two blocks (block i at index i), the newest valid one gives the
// state and the memos carried, and the other is held too when it holds the
// change just before: what open replays. False when neither is valid.
inline bool PickHeld(const std::array<DecodedRedo, 2>& slots,
                     RecordFile::State* state,
                     std::array<RecordFile::Redo, 2>* held,
                     std::vector<RecordFile::CarriedMemo>* carried) {
  const bool v0 = slots[0].block == RecordFile::RedoBlock::kValid;
  const bool v1 = slots[1].block == RecordFile::RedoBlock::kValid;
  if (!v0 && !v1) return false;
  int top = v1 ? 1 : 0;
  if (v0 && v1) {
    top = slots[1].redo.generation > slots[0].redo.generation ? 1 : 0;
  }
  const DecodedRedo& other = slots[1 - top];
  *state = slots[top].state;
  *carried = slots[top].carried;
  (*held)[0] = slots[top].redo;
  (*held)[1] = RecordFile::Redo();
  if (other.block == RecordFile::RedoBlock::kValid &&
      other.redo.generation + 1 == slots[top].redo.generation) {
    (*held)[1] = other.redo;
  }
  return true;
}

// Whether a memo of a version-2 heap that ends at `heap_end` can lie at
// `place`: its pages and record within the heap.
inline bool PlaceOk(const MemoPlace& place, const uint8_t* memo,
                    uint64_t heap_end) {
  const uint64_t first = place.offset - place.pages * mf::kPageSize;
  return place.pages <= mf::kLevels &&
         place.offset >= mf::kHeapStart + place.pages * mf::kPageSize &&
         first >= mf::kHeapStart && place.offset <= heap_end &&
         heap_end - place.offset >= mf::RecordSize(CarriedText(memo));
}

// Whether the memos a slot of `generation` carries are ones its changes
// wrote: of earlier generations, oldest first, within the high water (and
// within the heap, when it has one).
inline bool CarriedOk(std::span<const RecordFile::CarriedMemo> carried,
                      uint64_t generation, uint32_t high_water,
                      uint64_t heap_end) {
  uint64_t before = 0;
  for (const RecordFile::CarriedMemo& m : carried) {
    if (m.generation <= before || m.generation >= generation ||
        m.position < 1 || m.position > high_water ||
        (heap_end != 0 && !PlaceOk(m.place, m.memo.data(), heap_end))) {
      return false;
    }
    before = m.generation;
  }
  return true;
}

// Whether a held change is one that a change of its kind writes, within
// the high water, with sound images; its memo within the heap that ends at
// `heap_end` (0: a version-1 memo file, where no pages are taken).
inline bool HeldChangeOk(const RecordFile::Redo& r, uint32_t high_water,
                         uint64_t heap_end) {
  const bool record = r.flags & df::kHasRecordImage;
  const bool memo = r.flags & df::kHasMemoImage;
  const uint8_t known =
      df::kHasRecordImage | df::kHasMemoImage | df::kPagesMask;
  if ((r.flags & ~known) != 0 ||
      ((r.flags & df::kPagesMask) != 0 && (!memo || heap_end == 0))) {
    return false;
  }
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
  if (ok && memo && heap_end != 0) {
    ok = PlaceOk(r.place, r.memo.data(), heap_end);
  }
  return ok;
}

}  // namespace record_decode
}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_RECORD_DECODE_H_

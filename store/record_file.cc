// Crash safety of the door file set.
//
// Invariants (FORMAT.md gives the same list):
//  1. A change (add, rewrite, delete) that returned success survives a crash
//     at any later moment: its redo slot is written and LN.DAT synced before
//     it returns.
//  2. A change cut short by a crash is, after reopening, wholly done or not
//     at all, record and memo together: the redo slot, one CRC-checked
//     write holding the new record image and memo image, is the commit
//     point. Nothing of a change is written in place before its slot is
//     durable, but above the high water (invariant 7), where nothing reads;
//     afterwards open replays the images (replay is idempotent).
//  3. Before the slot of generation g is written, every in-place write of
//     generations up to g - 2 is durable. Slot g overwrites the slot of
//     g - 2; the slot of g - 1 stays, and open replays g - 1 and g. So no
//     in-place write is ever lost that no slot still holds.
//  4. The key files are derived data and never silently out of step with
//     LN.DAT: no key page changes before the change's slot is durable, so
//     from then on LN.DAT's generation is newer than the one in the key
//     files' headers, and they are marked clean at LN.DAT's generation only
//     at close, after Flush. Open compares each key file's clean flag,
//     generation and file-set id with LN.DAT's and asks for a rebuild (46)
//     on any difference. (The key headers are also written dirty after the
//     first commit of a session, unsynced; nothing relies on it.)
//  5. No sync is retried (a failed fdatasync may have dropped the pages it
//     could not write). After a failed write or sync, Recover does what
//     open does: writes every held image again and syncs both files, then
//     zeroes (and syncs) the redo slot of a change that did not commit, and
//     gives back the space that change took. A failure before the commit
//     point that is not a device fault (a full disk) is recovered from at
//     once and changes go on; a device fault, or a failure after the
//     commit point, stops changes (47) until the owner calls Recover.
//  6. LN.DAT exists only as a complete file: create writes the key files and
//     LN.MEM first, synced, then LN.DAT under a temporary name, synced, and
//     renames it into place, the directory synced before and after. A crash
//     during create leaves no LN.DAT, and the next start creates again.
//  7. A change that makes the files longer writes its record slot and memo
//     block in place before its redo slot: above the high water nothing
//     reads them, and a full disk shows before the commit point.
//
// What is synced before what, for a change of generation g:
//  a. (nothing of the key files comes before the commit);
//  b. LN.MEM synced when it holds in-place memo writes of generation g - 2
//     or older (so every other change in a run of changes);
//  b'. an add that makes the files longer: its slot and memo block in
//     place, above the high water (invariant 7);
//  c. redo slot g written to block 1 + g % 2, LN.DAT synced: the commit;
//  d. the record slot and the memo block written in place, not synced
//     (LN.DAT's in-place write is made durable by step c of change g + 1);
//  e. first change of the session: each key file's header written dirty,
//     not synced; then the key entries changed in the key files' page
//     caches, not synced.
// Close: LN.MEM synced, LN.DAT synced, then each key file's pages written
// and synced and its header marked clean at the generation and synced.
#include "store/record_file.h"

#include <algorithm>
#include <cstring>

#include "store/checksum.h"
#include "store/endian.h"

namespace lintel::store {
namespace {

namespace df = data_format;
namespace mf = memo_format;

// About 150 KiB and 330 KiB: some sixty list pages.
constexpr size_t kCachedSlots = 1024;
constexpr size_t kCachedMemos = 1024;
// Scan reads this many record slots at a time (about 1 MiB).
constexpr uint32_t kScanSlots = 7384;

Status DamagedData() { return Status(kDamagedData); }
Status DamagedMemo() { return Status(kDamagedMemo); }

uint32_t PositionedCrc(uint32_t position, const uint8_t* data, size_t n) {
  uint8_t p[4];
  Put32(p, position);
  return Crc32c({data, n}, Crc32c({p, 4}));
}

bool SlotCrcOk(uint32_t position, const uint8_t* slot) {
  return Get32(slot + df::kSlotCrc) ==
         PositionedCrc(position, slot, df::kSlotCrc);
}

bool MemoCrcOk(uint32_t position, const uint8_t* block) {
  return Get32(block + mf::kMemoCrc) ==
         PositionedCrc(position, block, mf::kMemoCrc);
}

void SealSlot(uint32_t position, uint8_t* slot) {
  Put32(slot + df::kSlotCrc, PositionedCrc(position, slot, df::kSlotCrc));
}

void SealMemo(uint32_t position, uint8_t* block) {
  Put32(block + mf::kMemoCrc, PositionedCrc(position, block, mf::kMemoCrc));
}

void EncodeDataHeader(const FileSetId& id, uint8_t* h) {
  std::memset(h, 0, df::kHeaderSize);
  std::memcpy(h + df::kHdrMagic, df::kMagic, sizeof(df::kMagic));
  Put32(h + df::kHdrVersion, df::kVersion);
  Put32(h + df::kHdrBlockSize, df::kBlockSize);
  Put32(h + df::kHdrRecordSize, df::kRecordSize);
  Put32(h + df::kHdrSlotSize, df::kSlotSize);
  Put32(h + df::kHdrFirstSlot, static_cast<uint32_t>(df::kFirstSlotOffset));
  Put32(h + df::kHdrMemoSize, mf::kMemoSize);
  std::memcpy(h + df::kHdrFileSetId, id.data(), id.size());
  Put32(h + df::kHdrCrc, Crc32c({h, df::kHdrCrc}));
}

bool DecodeDataHeader(const uint8_t* h, FileSetId* id) {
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

void EncodeMemoHeader(const FileSetId& id, uint8_t* h) {
  std::memset(h, 0, mf::kHeaderSize);
  std::memcpy(h + mf::kHdrMagic, mf::kMagic, sizeof(mf::kMagic));
  Put32(h + mf::kHdrVersion, mf::kVersion);
  Put32(h + mf::kHdrMemoSize, mf::kMemoSize);
  Put32(h + mf::kHdrBlockSize, mf::kMemoBlockSize);
  Put32(h + mf::kHdrFirstBlock, static_cast<uint32_t>(mf::kFirstBlockOffset));
  std::memcpy(h + mf::kHdrFileSetId, id.data(), id.size());
  Put32(h + mf::kHdrCrc, Crc32c({h, mf::kHdrCrc}));
}

bool DecodeMemoHeader(const uint8_t* h, const FileSetId& id) {
  return std::memcmp(h + mf::kHdrMagic, mf::kMagic, sizeof(mf::kMagic)) == 0 &&
         Get32(h + mf::kHdrCrc) == Crc32c({h, mf::kHdrCrc}) &&
         Get32(h + mf::kHdrVersion) == mf::kVersion &&
         Get32(h + mf::kHdrMemoSize) == mf::kMemoSize &&
         Get32(h + mf::kHdrBlockSize) == mf::kMemoBlockSize &&
         Get32(h + mf::kHdrFirstBlock) == mf::kFirstBlockOffset &&
         std::memcmp(h + mf::kHdrFileSetId, id.data(), id.size()) == 0;
}

Status ReadExactly(File& f, uint64_t offset, uint8_t* out, size_t n,
                   bool* whole) {
  size_t got = 0;
  Status s = f.Read(offset, {out, n}, &got);
  *whole = s.ok() && got == n;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// SlotCache

SlotCache::SlotCache(size_t entries, size_t item_size) : item_size_(item_size) {
  sets_ = 1;
  while (sets_ * kWays < entries) sets_ *= 2;
  positions_.assign(sets_ * kWays, 0);
  last_use_.assign(sets_ * kWays, 0);
  items_.assign(sets_ * kWays * item_size, 0);
}

size_t SlotCache::SetOf(uint32_t position) const {
  return static_cast<size_t>((uint64_t{position} * 0x9E3779B97F4A7C15ull) >>
                             32) &
         (sets_ - 1);
}

const uint8_t* SlotCache::Find(uint32_t position) {
  const size_t first = SetOf(position) * kWays;
  for (size_t i = first; i < first + kWays; ++i) {
    if (positions_[i] == position) {
      last_use_[i] = ++clock_;
      return items_.data() + i * item_size_;
    }
  }
  return nullptr;
}

void SlotCache::Put(uint32_t position, const uint8_t* item) {
  const size_t first = SetOf(position) * kWays;
  size_t victim = first;
  for (size_t i = first; i < first + kWays; ++i) {
    if (positions_[i] == position) {
      victim = i;
      break;
    }
    if (positions_[i] == 0 ||
        (positions_[victim] != 0 && last_use_[i] < last_use_[victim])) {
      victim = i;
    }
  }
  positions_[victim] = position;
  last_use_[victim] = ++clock_;
  std::memcpy(items_.data() + victim * item_size_, item, item_size_);
}

void SlotCache::Erase(uint32_t position) {
  const size_t first = SetOf(position) * kWays;
  for (size_t i = first; i < first + kWays; ++i) {
    if (positions_[i] == position) positions_[i] = 0;
  }
}

void SlotCache::Clear() { std::fill(positions_.begin(), positions_.end(), 0); }

// ---------------------------------------------------------------------------
// Redo slots

namespace {

void EncodeRedo(uint64_t generation, uint8_t op, uint8_t flags,
                uint32_t position, const RecordFile::State& after,
                const FileSetId& id, const uint8_t* slot, const uint8_t* memo,
                uint8_t* out) {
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

}  // namespace

// ---------------------------------------------------------------------------
// RecordFile

RecordFile::RecordFile(std::unique_ptr<File> data, std::unique_ptr<File> memo,
                       bool read_only)
    : data_(std::move(data)),
      memo_(std::move(memo)),
      slot_cache_(kCachedSlots, df::kSlotSize),
      memo_cache_(kCachedMemos, mf::kMemoBlockSize),
      read_only_(read_only) {}

RecordFile::~RecordFile() = default;

Status RecordFile::Open(FileSystem& fs, bool read_only,
                        std::unique_ptr<RecordFile>* out) {
  if (!fs.Exists(kDataName)) return Status(kFileNotFound);
  const OpenMode mode = read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite;
  std::unique_ptr<File> data;
  Status s = fs.Open(kDataName, mode, &data);
  if (!s.ok()) return s;
  s = fs.Lock(*data);
  if (!s.ok()) return s;
  if (!fs.Exists(kMemoName)) return Status(kMemoNotFound);
  std::unique_ptr<File> memo;
  s = fs.Open(kMemoName, mode, &memo);
  if (s.code() == kFileNotFound) return Status(kMemoNotFound);
  if (!s.ok()) return s;
  return Attach(std::move(data), std::move(memo), read_only, out);
}

Status RecordFile::Attach(std::unique_ptr<File> data,
                          std::unique_ptr<File> memo, bool read_only,
                          std::unique_ptr<RecordFile>* out) {
  std::unique_ptr<RecordFile> f(
      new RecordFile(std::move(data), std::move(memo), read_only));
  Status s = f->Load();
  if (!s.ok()) return s;
  if (!read_only) {
    s = f->Replay();
    if (!s.ok()) return s;
  }
  *out = std::move(f);
  return Status::Ok();
}

Status RecordFile::Load() {
  uint64_t size = 0;
  Status s = data_->Size(&size);
  if (!s.ok()) return s;
  if (size < df::kFirstSlotOffset) return DamagedData();
  bool whole = false;
  uint8_t header[df::kHeaderSize];
  s = ReadExactly(*data_, 0, header, sizeof(header), &whole);
  if (!s.ok()) return s;
  if (!whole || !DecodeDataHeader(header, &id_)) return DamagedData();

  // The newest valid slot gives the state; the other is replayed too when it
  // holds the change just before.
  struct Candidate {
    bool valid = false;
    Redo redo;
    State state;
  } slots[2];
  for (int i = 0; i < 2; ++i) {
    uint8_t b[df::kRedoSlotSize];
    s = ReadExactly(*data_, df::kRedoOffset[i], b, sizeof(b), &whole);
    if (!s.ok()) return s;
    if (!whole ||
        std::memcmp(b + df::kRsMagic, df::kRedoMagic, sizeof(df::kRedoMagic)) !=
            0 ||
        Get32(b + df::kRsCrc) != Crc32c({b, df::kRsCrc}) ||
        std::memcmp(b + df::kRsFileSetId, id_.data(), id_.size()) != 0) {
      continue;  // never written, or torn by a crash
    }
    Candidate& c = slots[i];
    c.redo.generation = Get64(b + df::kRsGeneration);
    c.redo.op = b[df::kRsOp];
    c.redo.flags = b[df::kRsFlags];
    c.redo.position = Get32(b + df::kRsPosition);
    std::memcpy(c.redo.slot.data(), b + df::kRsRecordImage, df::kSlotSize);
    std::memcpy(c.redo.memo.data(), b + df::kRsMemoImage, mf::kMemoBlockSize);
    c.state.generation = c.redo.generation;
    c.state.record_count = Get32(b + df::kRsRecordCount);
    c.state.free_head = Get32(b + df::kRsFreeHead);
    c.state.high_water = Get32(b + df::kRsHighWater);
    // A slot with a good CRC in the wrong block was not written by us.
    if (c.redo.generation == 0 ||
        c.redo.generation % 2 != static_cast<uint64_t>(i)) {
      return DamagedData();
    }
    c.valid = true;
  }
  if (!slots[0].valid && !slots[1].valid) return DamagedData();
  int newest = 0;
  if (slots[0].valid && slots[1].valid) {
    newest = slots[1].redo.generation > slots[0].redo.generation ? 1 : 0;
  } else {
    newest = slots[1].valid ? 1 : 0;
  }
  const Candidate& top = slots[newest];
  const Candidate& other = slots[1 - newest];
  state_ = top.state;
  held_[0] = top.redo;
  held_[1] = Redo();
  if (other.valid && other.redo.generation + 1 == top.redo.generation) {
    held_[1] = other.redo;
  }

  // The state must describe a file that can exist.
  const State& st = state_;
  if (st.record_count > st.high_water || st.free_head > st.high_water ||
      (st.record_count == st.high_water) != (st.free_head == 0)) {
    return DamagedData();
  }
  for (const Redo& r : held_) {
    if (r.generation == 0) continue;
    const bool record = r.flags & df::kHasRecordImage;
    const bool memo = r.flags & df::kHasMemoImage;
    bool ok = false;
    switch (r.op) {
      case df::kOpCreate:
        ok = r.position == 0 && r.flags == 0;
        break;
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
        break;
    }
    if (r.op != df::kOpCreate) {
      ok = ok && r.position >= 1 && r.position <= st.high_water;
    }
    if (ok && record) {
      const uint8_t status = r.slot[df::kSlotStatus];
      ok = SlotCrcOk(r.position, r.slot.data()) &&
           status == (r.op == df::kOpDelete ? df::kSlotFree : df::kSlotUsed);
    }
    if (ok && memo) ok = MemoCrcOk(r.position, r.memo.data());
    if (!ok) return DamagedData();
  }

  // Every slot up to the high water is on disk, but for one whose image a
  // redo slot holds (its in-place write may have been lost).
  uint32_t need = st.high_water;
  while (need > 0 && Held(need, df::kHasRecordImage) != nullptr) --need;
  if (need > 0 && size < df::SlotOffset(need) + df::kSlotSize) {
    return DamagedData();
  }

  uint64_t memo_size = 0;
  s = memo_->Size(&memo_size);
  if (!s.ok()) return s;
  uint8_t mh[mf::kHeaderSize];
  if (memo_size < mf::kFirstBlockOffset) return DamagedMemo();
  s = ReadExactly(*memo_, 0, mh, sizeof(mh), &whole);
  if (!s.ok()) return s;
  if (!whole || !DecodeMemoHeader(mh, id_)) return DamagedMemo();
  // Every position up to the high water was added once, with its memo.
  need = st.high_water;
  while (need > 0 && Held(need, df::kHasMemoImage) != nullptr) --need;
  if (need > 0 && memo_size < mf::BlockOffset(need) + mf::kMemoBlockSize) {
    return DamagedMemo();
  }
  return Status::Ok();
}

// The held images are written in place whether or not the file seems to
// hold them already, and both files synced: what a read returns may be only
// in the kernel's cache (the process that wrote it died before a sync) or,
// after a failed sync, in pages the kernel no longer means to write. So
// after a replay everything the redo slots describe is on disk, before any
// new change can overwrite a slot.
Status RecordFile::Replay() {
  bool data = false;
  bool memo = false;
  for (int i = 1; i >= 0; --i) {
    const Redo& r = held_[i];
    if (r.generation == 0 || r.op == df::kOpCreate) continue;
    if (r.flags & df::kHasRecordImage) {
      Status s = WriteSlot(r.position, r.slot);
      if (!s.ok()) return Stop(s);
      data = true;
    }
    if (r.flags & df::kHasMemoImage) {
      Status s = WriteMemo(r.position, r.memo);
      if (!s.ok()) return Stop(s);
      memo = true;
    }
  }
  if (memo && memo_unsynced_ == 0) memo_unsynced_ = state_.generation;
  if (data && data_unsynced_ == 0) data_unsynced_ = state_.generation;
  return SyncAll();
}

Status RecordFile::WriteNewMemoFile(File& memo, const FileSetId& id) {
  uint8_t b[mf::kFirstBlockOffset] = {};
  EncodeMemoHeader(id, b);
  Status s = memo.Truncate(0);
  if (s.ok()) s = memo.Write(0, {b, sizeof(b)});
  if (s.ok()) s = memo.Sync();
  return s;
}

Status RecordFile::WriteNewDataFile(File& data, const FileSetId& id) {
  std::vector<uint8_t> b(df::kFirstSlotOffset, 0);
  EncodeDataHeader(id, b.data());
  constexpr uint64_t kFirstGeneration = 1;
  EncodeRedo(kFirstGeneration, df::kOpCreate, 0, 0, State(), id, nullptr,
             nullptr, b.data() + df::kRedoOffset[kFirstGeneration % 2]);
  Status s = data.Truncate(0);
  if (s.ok()) s = data.Write(0, b);
  if (s.ok()) s = data.Sync();
  return s;
}

const RecordFile::Redo* RecordFile::Held(uint32_t position,
                                         uint8_t flag) const {
  for (const Redo& r : held_) {
    if (r.generation != 0 && r.position == position && (r.flags & flag)) {
      return &r;
    }
  }
  return nullptr;
}

Status RecordFile::ReadSlot(uint32_t position, SlotImage* slot) {
  if (const Redo* r = Held(position, df::kHasRecordImage)) {
    *slot = r->slot;
    return Status::Ok();
  }
  if (const uint8_t* cached = slot_cache_.Find(position)) {
    std::memcpy(slot->data(), cached, slot->size());
    return Status::Ok();
  }
  bool whole = false;
  Status s = ReadExactly(*data_, df::SlotOffset(position), slot->data(),
                         slot->size(), &whole);
  if (!s.ok()) return s;
  if (!whole || !SlotCrcOk(position, slot->data())) return DamagedData();
  slot_cache_.Put(position, slot->data());
  return Status::Ok();
}

Status RecordFile::WriteSlot(uint32_t position, const SlotImage& slot) {
  Status s = data_->Write(df::SlotOffset(position), slot);
  if (s.ok()) {
    slot_cache_.Put(position, slot.data());
  } else {
    slot_cache_.Erase(position);  // what the file holds there is unknown
  }
  return s;
}

Status RecordFile::WriteMemo(uint32_t position, const MemoImage& memo) {
  Status s = memo_->Write(mf::BlockOffset(position), memo);
  if (s.ok()) {
    memo_cache_.Put(position, memo.data());
  } else {
    memo_cache_.Erase(position);
  }
  return s;
}

Status RecordFile::Read(uint32_t position, uint8_t* record, uint8_t* memo) {
  if (position == 0 || position > state_.high_water) {
    return Status(kBadPosition);
  }
  SlotImage slot;
  Status s = ReadSlot(position, &slot);
  if (!s.ok()) return s;
  if (slot[df::kSlotStatus] == df::kSlotFree) return Status(kBadPosition);
  if (slot[df::kSlotStatus] != df::kSlotUsed) return DamagedData();
  std::memcpy(record, slot.data() + df::kSlotRecord, df::kRecordSize);
  return memo == nullptr ? Status::Ok() : ReadMemo(position, memo);
}

Status RecordFile::ReadMemo(uint32_t position, uint8_t* memo) {
  if (const Redo* r = Held(position, df::kHasMemoImage)) {
    std::memcpy(memo, r->memo.data() + mf::kMemoText, mf::kMemoSize);
    return Status::Ok();
  }
  if (const uint8_t* cached = memo_cache_.Find(position)) {
    std::memcpy(memo, cached + mf::kMemoText, mf::kMemoSize);
    return Status::Ok();
  }
  MemoImage block;
  bool whole = false;
  Status s = ReadExactly(*memo_, mf::BlockOffset(position), block.data(),
                         block.size(), &whole);
  if (!s.ok()) return s;
  if (!whole || !MemoCrcOk(position, block.data())) return DamagedMemo();
  memo_cache_.Put(position, block.data());
  std::memcpy(memo, block.data() + mf::kMemoText, mf::kMemoSize);
  return Status::Ok();
}

Status RecordFile::Scan(
    const std::function<Status(uint32_t, const uint8_t*)>& fn) {
  std::vector<uint8_t> buf;
  const uint32_t high = state_.high_water;
  for (uint64_t first = 1; first <= high; first += kScanSlots) {
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(kScanSlots, high - first + 1));
    buf.resize(size_t{count} * df::kSlotSize);
    size_t got = 0;
    Status s =
        data_->Read(df::SlotOffset(static_cast<uint32_t>(first)), buf, &got);
    if (!s.ok()) return s;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t position = static_cast<uint32_t>(first) + i;
      const uint8_t* slot = buf.data() + size_t{i} * df::kSlotSize;
      if (const Redo* r = Held(position, df::kHasRecordImage)) {
        slot = r->slot.data();
      } else if (size_t{i + 1} * df::kSlotSize > got) {
        return DamagedData();
      }
      if (!SlotCrcOk(position, slot)) return DamagedData();
      if (slot[df::kSlotStatus] == df::kSlotFree) continue;
      if (slot[df::kSlotStatus] != df::kSlotUsed) return DamagedData();
      s = fn(position, slot + df::kSlotRecord);
      if (!s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status RecordFile::Commit(Redo redo, const State& after, bool* committed) {
  *committed = false;
  const uint64_t g = state_.generation + 1;
  redo.generation = g;
  // Invariant 3: slot g replaces slot g - 2, so what generation g - 2 wrote
  // in place must be durable first.
  if (memo_unsynced_ != 0 && memo_unsynced_ + 2 <= g) {
    Status s = memo_->Sync();
    if (!s.ok()) return Uncommitted(s);
    memo_unsynced_ = 0;
  }
  if (data_unsynced_ != 0 && data_unsynced_ + 2 <= g) {
    Status s = data_->Sync();
    if (!s.ok()) return Uncommitted(s);
    data_unsynced_ = 0;
  }
  // Invariant 7: a change that makes the files longer writes its new slot
  // and memo block before its redo slot. They lie above the high water, so
  // nothing reads them until the commit, and a full disk shows here.
  const bool grows = redo.position > state_.high_water;
  if (grows) {
    grown_ = true;
    Status s = WriteSlot(redo.position, redo.slot);
    if (s.ok()) s = WriteMemo(redo.position, redo.memo);
    if (!s.ok()) return Uncommitted(s);
  }
  uint8_t b[df::kRedoSlotSize];
  State next = after;
  next.generation = g;
  EncodeRedo(g, redo.op, redo.flags, redo.position, next, id_, redo.slot.data(),
             redo.memo.data(), b);
  in_doubt_ = g;
  Status s = data_->Write(df::kRedoOffset[g % 2], {b, sizeof(b)});
  if (s.ok()) s = data_->Sync();
  if (!s.ok()) return Uncommitted(s);
  in_doubt_ = 0;
  grown_ = false;
  data_unsynced_ = 0;

  *committed = true;
  state_ = next;
  held_[1] = held_[0];
  held_[0] = redo;
  Status first;
  if (redo.flags & df::kHasRecordImage) {
    if (!grows) s = WriteSlot(redo.position, redo.slot);
    if (!s.ok() && first.ok()) first = s;
    if (data_unsynced_ == 0) data_unsynced_ = g;
  }
  if (redo.flags & df::kHasMemoImage) {
    if (!grows) s = WriteMemo(redo.position, redo.memo);
    if (!s.ok() && first.ok()) first = s;
    if (memo_unsynced_ == 0) memo_unsynced_ = g;
  }
  if (!first.ok()) return Stop(first);
  return Status::Ok();
}

Status RecordFile::Uncommitted(Status s) {
  stopped_ = true;
  // A device fault waits for the owner's Recover (after the operator has
  // seen it); anything else, a full disk above all, is undone at once.
  if (!s.device_fault()) (void)Recover();
  return s;
}

Status RecordFile::Recover() {
  stopped_ = false;
  Status s = Replay();
  if (s.ok() && in_doubt_ != 0) {
    // The redo slot of a change that did not commit may have reached the
    // disk whole; it must not be found by the next open. Its block held
    // the slot of in_doubt_ - 2, whose images Replay has just made durable.
    const uint8_t zero[df::kRedoSlotSize] = {};
    s = data_->Write(df::kRedoOffset[in_doubt_ % 2], {zero, sizeof(zero)});
    if (s.ok()) s = data_->Sync();
    if (s.ok()) {
      if (held_[1].generation % 2 == in_doubt_ % 2) held_[1] = Redo();
      in_doubt_ = 0;
    }
  }
  if (s.ok() && grown_) {
    // Nothing above the high water is read; the space goes back.
    const uint32_t next = state_.high_water + 1;
    slot_cache_.Erase(next);
    memo_cache_.Erase(next);
    (void)data_->Truncate(df::SlotOffset(next));
    (void)memo_->Truncate(mf::BlockOffset(next));
    grown_ = false;
  }
  if (!s.ok()) return Stop(s);
  return Status::Ok();
}

Status RecordFile::Add(const uint8_t* record, const uint8_t* memo,
                       uint32_t* position, bool* committed) {
  *committed = false;
  if (stopped_) return Status(kWritesStopped);
  if (read_only_) return Status(kReadOnly);
  State after = state_;
  uint32_t p;
  if (state_.free_head != 0) {
    p = state_.free_head;
    SlotImage slot;
    Status s = ReadSlot(p, &slot);
    if (!s.ok()) return s;
    if (slot[df::kSlotStatus] != df::kSlotFree) return DamagedData();
    after.free_head = Get32(slot.data() + df::kSlotNextFree);
    if (after.free_head > state_.high_water || after.free_head == p) {
      return DamagedData();
    }
  } else {
    if (state_.high_water == UINT32_MAX) return Status(kDiskFull);
    p = state_.high_water + 1;
    after.high_water = p;
  }
  ++after.record_count;

  Redo r;
  r.op = df::kOpAdd;
  r.flags = df::kHasRecordImage | df::kHasMemoImage;
  r.position = p;
  r.slot[df::kSlotStatus] = df::kSlotUsed;
  std::memcpy(r.slot.data() + df::kSlotRecord, record, df::kRecordSize);
  SealSlot(p, r.slot.data());
  std::memcpy(r.memo.data() + mf::kMemoText, memo, mf::kMemoSize);
  SealMemo(p, r.memo.data());
  *position = p;
  return Commit(r, after, committed);
}

Status RecordFile::Rewrite(uint32_t position, const uint8_t* record,
                           const uint8_t* memo, bool* committed) {
  *committed = false;
  if (stopped_) return Status(kWritesStopped);
  if (read_only_) return Status(kReadOnly);
  if (position == 0 || position > state_.high_water) {
    return Status(kBadPosition);
  }
  Redo r;
  r.op = df::kOpRewrite;
  r.position = position;
  if (record != nullptr) {
    r.flags |= df::kHasRecordImage;
    r.slot[df::kSlotStatus] = df::kSlotUsed;
    std::memcpy(r.slot.data() + df::kSlotRecord, record, df::kRecordSize);
    SealSlot(position, r.slot.data());
  }
  if (memo != nullptr) {
    r.flags |= df::kHasMemoImage;
    std::memcpy(r.memo.data() + mf::kMemoText, memo, mf::kMemoSize);
    SealMemo(position, r.memo.data());
  }
  if (r.flags == 0) {
    *committed = true;
    return Status::Ok();
  }
  return Commit(r, state_, committed);
}

Status RecordFile::Delete(uint32_t position, bool* committed) {
  *committed = false;
  if (stopped_) return Status(kWritesStopped);
  if (read_only_) return Status(kReadOnly);
  if (position == 0 || position > state_.high_water ||
      state_.record_count == 0) {
    return Status(kBadPosition);
  }
  State after = state_;
  --after.record_count;
  after.free_head = position;
  Redo r;
  r.op = df::kOpDelete;
  r.flags = df::kHasRecordImage;
  r.position = position;
  r.slot[df::kSlotStatus] = df::kSlotFree;
  Put32(r.slot.data() + df::kSlotNextFree, state_.free_head);
  SealSlot(position, r.slot.data());
  return Commit(r, after, committed);
}

Status RecordFile::Flush() {
  if (stopped_) return Status(kWritesStopped);
  return SyncAll();
}

Status RecordFile::SyncAll() {
  if (memo_unsynced_ != 0) {
    Status s = memo_->Sync();
    if (!s.ok()) return Stop(s);
    memo_unsynced_ = 0;
  }
  if (data_unsynced_ != 0) {
    Status s = data_->Sync();
    if (!s.ok()) return Stop(s);
    data_unsynced_ = 0;
  }
  return Status::Ok();
}

}  // namespace lintel::store

// Opening the record file: the file headers, loading and checking the state
// the redo slots give, replaying their images, and writing new files.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "store/record/record_file.h"
#include "store/record/record_file_internal.h"

namespace lintel::store {

using namespace record_internal;

namespace {

// About 150 KiB and 330 KiB: some sixty list pages.
constexpr size_t kCachedSlots = 1024;
constexpr size_t kCachedMemos = 1024;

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
  *out = std::move(f);
  return Status::Ok();
}

Status RecordFile::Load() {
  uint64_t size = 0;
  Status s = data_->Size(&size);
  if (!s.ok()) return s;
  if (size < df::kFirstSlotOffset) return DamagedData();
  // The header and both redo blocks, in one read.
  bool whole = false;
  std::vector<uint8_t> head(df::kFirstSlotOffset);
  s = ReadExactly(*data_, 0, head.data(), head.size(), &whole);
  if (!s.ok()) return s;
  if (!whole || !DecodeDataHeader(head.data(), &id_)) return DamagedData();

  // The newest valid slot gives the state; the other is replayed too when it
  // holds the change just before.
  struct Candidate {
    bool valid = false;
    Redo redo;
    State state;
    std::vector<CarriedMemo> carried;
  } slots[2];
  for (int i = 0; i < 2; ++i) {
    const uint8_t* b = head.data() + df::kRedoOffset[i];
    const size_t carried = Get16(b + df::kRsCarried);
    if (std::memcmp(b + df::kRsMagic, df::kRedoMagic, sizeof(df::kRedoMagic)) !=
            0 ||
        Get32(b + df::kRsCrc) != Crc32c({b, df::kRsCrc}) ||
        std::memcmp(b + df::kRsFileSetId, id_.data(), id_.size()) != 0 ||
        (carried > 0 && Get32(b + df::kRcCrc) != CarriedCrc(b))) {
      continue;  // never written, or torn by a crash
    }
    Candidate& c = slots[i];
    const uint8_t* at = b + df::kRcFirst;
    for (size_t j = 0; j < carried; ++j) {
      if (at + df::kRcText > b + df::kRcCrc) return DamagedData();
      const size_t n = Get16(at + df::kRcLength);
      if (n > mf::kMemoSize || at + df::kRcText + n > b + df::kRcCrc) {
        return DamagedData();
      }
      CarriedMemo& m = c.carried.emplace_back();
      m.generation = Get64(at + df::kRcGeneration);
      m.position = Get32(at + df::kRcPosition);
      std::memset(m.memo.data() + mf::kMemoText, ' ', mf::kMemoSize);
      std::memcpy(m.memo.data() + mf::kMemoText, at + df::kRcText, n);
      SealMemo(m.position, m.memo.data());
      at += df::kRcText + n;
    }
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
  // The newest slot carries every memo image since LN.MEM was last synced;
  // its own comes after them.
  pending_memos_ = top.carried;
  top_carries_ = !top.carried.empty();
  pending_bytes_ = 0;
  for (const CarriedMemo& m : pending_memos_) {
    pending_bytes_ += CarriedSize(m.memo.data());
  }
  if (top.redo.flags & df::kHasMemoImage) {
    pending_memos_.push_back(
        {top.redo.generation, top.redo.position, top.redo.memo});
    pending_bytes_ += CarriedSize(top.redo.memo.data());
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
  uint64_t before = 0;
  for (const CarriedMemo& m : pending_memos_) {
    if (m.generation <= before || m.generation > st.generation ||
        m.position < 1 || m.position > st.high_water) {
      return DamagedData();
    }
    before = m.generation;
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
  while (need > 0 && HeldMemo(need) != nullptr) --need;
  if (need > 0 && memo_size < mf::BlockOffset(need) + mf::kMemoBlockSize) {
    return DamagedMemo();
  }
  return Status::Ok();
}

// The held images are written in place whether or not the file seems to
// hold them already: what a read returns may be only in the kernel's cache
// (the process that wrote it died before a sync) or, after a failed sync,
// in pages the kernel no longer means to write. Each file counts as
// unsynced from the oldest generation written, for SyncAll and Commit.
Status RecordFile::Replay() {
  if (read_only_) return Status::Ok();
  auto note = [](uint64_t* unsynced, uint64_t generation) {
    if (*unsynced == 0 || generation < *unsynced) *unsynced = generation;
  };
  // The redo slots themselves may be in the kernel's cache only (written by
  // a process that died): LN.DAT counts as unsynced whatever they hold.
  note(&data_unsynced_, held_[0].generation);
  // The carried memos first, oldest first: the held slots' own images,
  // newer than all but the newest of them, are written after.
  for (const CarriedMemo& m : pending_memos_) {
    Status s = WriteMemo(m.position, m.memo);
    if (!s.ok()) return Stop(s);
    note(&memo_unsynced_, m.generation);
  }
  for (int i = 1; i >= 0; --i) {
    const Redo& r = held_[i];
    if (r.generation == 0 || r.op == df::kOpCreate) continue;
    if (r.flags & df::kHasRecordImage) {
      Status s = WriteSlot(r.position, r.slot);
      if (!s.ok()) return Stop(s);
      note(&data_unsynced_, r.generation);
    }
    if (r.flags & df::kHasMemoImage) {
      Status s = WriteMemo(r.position, r.memo);
      if (!s.ok()) return Stop(s);
      note(&memo_unsynced_, r.generation);
    }
  }
  return Status::Ok();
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
             nullptr, std::vector<CarriedMemo>(),
             b.data() + df::kRedoOffset[kFirstGeneration % 2]);
  Status s = data.Truncate(0);
  if (s.ok()) s = data.Write(0, b);
  if (s.ok()) s = data.Sync();
  return s;
}

}  // namespace lintel::store

// Opening the record file: the file headers, loading and checking the state
// the redo slots give, replaying their images, and writing new files.
#include <algorithm>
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

}  // namespace

// ---------------------------------------------------------------------------
// RecordFile

RecordFile::RecordFile(std::unique_ptr<File> data, std::unique_ptr<File> memo,
                       bool read_only)
    : data_(std::move(data)),
      memo_(std::move(memo)),
      slot_cache_(kCachedSlots, df::kSlotSize),
      memo_cache_(kCachedMemos, mf::kMemoBlockSize),
      read_only_(read_only),
      heap_(memo_.get(), 0) {}

RecordFile::~RecordFile() = default;

Status RecordFile::Open(FileSystem& fs, bool read_only,
                        std::unique_ptr<RecordFile>* out) {
  const OpenMode mode = read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite;
  std::unique_ptr<File> data;
  Status s = fs.Open(kDataName, mode, &data);
  if (!s.ok()) return s;
  s = fs.Lock(*data);
  if (!s.ok()) return s;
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

// Opening checks, in order: the data file's header, the redo slots and the
// state the newest gives, the state itself, then the files' sizes and the
// memo file's header. Nothing is written.
Status RecordFile::Load() {
  uint64_t size = 0;
  Status s = LoadHeader(&size);
  if (s.ok()) s = LoadRedoSlots();
  if (s.ok()) s = CheckState();
  if (s.ok()) s = CheckSizes(size);
  data_size_ = opened_size_ = size;
  return s;
}

Status RecordFile::LoadHeader(uint64_t* size) {
  Status s = data_->Size(size);
  if (!s.ok()) return s;
  if (*size < df::kFirstSlotOffset) return DamagedData();
  bool whole = false;
  uint8_t header[df::kHeaderSize];
  s = ReadExactly(*data_, 0, header, sizeof(header), &whole);
  if (!s.ok()) return s;
  if (!whole || !DecodeDataHeader(header, &id_)) return DamagedData();
  return Status::Ok();
}

// The newest valid slot gives the state and the memos carried since
// LN.MEM's last sync; the other is replayed too when it holds the change
// just before.
Status RecordFile::LoadRedoSlots() {
  std::array<DecodedRedo, 2> slots;
  for (int i = 0; i < 2; ++i) {
    Status s = ReadRedoBlock(*data_, i, &id_, &slots[i]);
    if (!s.ok()) return s;
    redo_blocks_[i] = slots[i].block;
    carried_damaged_[i] = slots[i].carried_damaged;
    if (slots[i].block != RedoBlock::kValid) continue;  // never written, torn
    // A slot with a good CRC in the wrong block was not written by us.
    if (slots[i].redo.generation == 0 ||
        slots[i].redo.generation % 2 != static_cast<uint64_t>(i)) {
      return DamagedData();
    }
  }
  std::vector<CarriedMemo> carried;
  if (!PickHeld(slots, &state_, &held_, &carried)) return DamagedData();
  // The memos since LN.MEM's last sync: what the newest slot carries, then
  // its own.
  top_carries_ = !carried.empty();
  pending_memos_ = std::move(carried);
  if (held_[0].flags & df::kHasMemoImage) {
    pending_memos_.push_back(
        {held_[0].generation, held_[0].position, held_[0].memo});
  }
  if (held_[0].flags & df::kHasMemoImage) {
    pending_memos_.back().place = held_[0].place;
  }
  pending_bytes_ = 0;
  for (const CarriedMemo& m : pending_memos_) {
    pending_bytes_ += CarriedSize(m.memo.data());
  }
  return Status::Ok();
}

// The state must describe a file that can exist, and each held change must
// be one that a change of that kind writes.
Status RecordFile::CheckState() const {
  const State& st = state_;
  if (st.record_count > st.high_water || st.free_head > st.high_water ||
      (st.record_count == st.high_water) != (st.free_head == 0)) {
    return DamagedData();
  }
  // Places are checked against the heap once LN.MEM's header is read.
  const uint64_t heap = st.heap_end == 0 ? 0 : mf::kHeapLimit;
  for (const Redo& r : held_) {
    if (r.generation != 0 && !HeldChangeOk(r, st.high_water, heap)) {
      return DamagedData();
    }
  }
  if (!CarriedOk(pending_memos_, st.generation + 1, st.high_water, heap)) {
    return DamagedData();
  }
  return Status::Ok();
}

Status RecordFile::CheckSizes(uint64_t data_size) {
  const State& st = state_;
  // Every slot up to the high water is on disk, but for one whose image a
  // redo slot holds (its in-place write may have been lost).
  uint32_t need = st.high_water;
  while (need > 0 && Held(need, df::kHasRecordImage) != nullptr) --need;
  if (need > 0 && data_size < df::SlotOffset(need) + df::kSlotSize) {
    return DamagedData();
  }

  uint64_t memo_size = 0;
  Status s = memo_->Size(&memo_size);
  if (!s.ok()) return s;
  s = LoadMemoHeader(memo_size);
  if (!s.ok() || heap()) return s;
  // Every position up to the high water was added once, with its memo.
  need = st.high_water;
  while (need > 0 && HeldMemo(need) != nullptr) --need;
  if (need > 0 && memo_size < mf::BlockOffset(need) + mf::kMemoBlockSize) {
    return DamagedMemo();
  }
  return Status::Ok();
}

// The memo file's header, of either version. With version 2 the heap ends
// where the newest slot says, or where the file was written whole when no
// slot is newer; every place a held or carried memo names lies within it,
// and the file holds the heap up to the first of them.
Status RecordFile::LoadMemoHeader(uint64_t memo_size) {
  uint8_t mh[mf::kGarbageOffset + mf::kGarbageSize];
  if (memo_size < mf::kFirstBlockOffset) return DamagedMemo();
  bool whole = false;
  Status s = ReadExactly(*memo_, 0, mh, sizeof(mh), &whole);
  if (!s.ok()) return s;
  if (!whole) return DamagedMemo();
  if (Get32(mh + mf::kHdrVersion) != mf::kVersionHeap) {
    memo_version_ = mf::kVersion;
    // A slot with a heap end names places in a version-2 file.
    if (!DecodeMemoHeader(mh, id_) || state_.heap_end != 0) {
      return DamagedMemo();
    }
    return Status::Ok();
  }
  memo_version_ = mf::kVersionHeap;
  if (!DecodeMemoHeapHeader(mh, &memo_header_) || memo_header_.id != id_) {
    return DamagedMemo();
  }
  memo_header_.garbage = garbage_ = DecodeGarbage(mh + mf::kGarbageOffset);
  State& st = state_;
  if (st.generation <= memo_header_.base_generation) {
    st.heap_end = memo_header_.base_heap_end;
  } else if (st.heap_end < memo_header_.base_heap_end) {
    return DamagedMemo();
  }
  uint64_t need = st.heap_end;
  auto within = [&](uint64_t generation, const MemoImage& memo,
                    const MemoPlace& place) {
    if (generation <= memo_header_.base_generation) return true;
    if (!PlaceOk(place, memo.data(), st.heap_end)) return false;
    need = std::min(need, place.offset - place.pages * mf::kPageSize);
    return true;
  };
  for (const Redo& r : held_) {
    if (r.generation != 0 && (r.flags & df::kHasMemoImage) &&
        !within(r.generation, r.memo, r.place)) {
      return DamagedData();
    }
  }
  for (const CarriedMemo& m : pending_memos_) {
    if (!within(m.generation, m.memo, m.place)) return DamagedData();
  }
  if (memo_size < need) return DamagedMemo();
  heap_.set_heap_end(st.heap_end);
  memo_size_ = memo_size;
  memo_opened_size_ = memo_size;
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
  // a process that died before its sync): LN.DAT counts as unsynced
  // whatever they hold.
  note(&data_unsynced_, held_[0].generation);
  // The carried memos first, oldest first: the held slots' own images,
  // newer than all of them, are written after.
  for (const CarriedMemo& m : pending_memos_) {
    Status s = ReplayMemo(m.generation, m.position, m.memo, m.place);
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
      Status s = ReplayMemo(r.generation, r.position, r.memo, r.place);
      if (!s.ok()) return Stop(s);
      note(&memo_unsynced_, r.generation);
    }
  }
  return Status::Ok();
}

Status RecordFile::WriteNewMemoFile(File& memo, const FileSetId& id) {
  uint8_t b[mf::kHeapStart] = {};
  MemoHeapHeader h;
  h.id = id;
  h.base_generation = 1;
  h.base_heap_end = mf::kHeapStart;
  EncodeMemoHeapHeader(h, b);
  EncodeGarbage(0, b + mf::kGarbageOffset);
  Status s = memo.Truncate(0);
  if (s.ok()) s = memo.Write(0, {b, sizeof(b)});
  if (s.ok()) s = memo.Sync();
  return s;
}

Status RecordFile::WriteNewDataFile(File& data, const FileSetId& id) {
  std::vector<uint8_t> b(df::kFirstSlotOffset, 0);
  EncodeDataHeader(id, b.data());
  constexpr uint64_t kFirstGeneration = 1;
  State first;
  first.heap_end = mf::kHeapStart;
  (void)EncodeRedo(kFirstGeneration, df::kOpCreate, 0, 0, first, id, nullptr,
                   nullptr, {},
                   b.data() + df::kRedoOffset[kFirstGeneration % 2]);
  Status s = data.Truncate(0);
  if (s.ok()) s = data.Write(0, b);
  if (s.ok()) s = data.Sync();
  return s;
}

}  // namespace lintel::store

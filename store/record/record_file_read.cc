// Reading the record file: the slot caches, records and memos by position
// (the held redo images first, then the caches, then the files), the
// in-place writes that keep the caches right, and the scan.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "store/record/record_file.h"
#include "store/record/record_file_internal.h"

namespace lintel::store {

using namespace record_internal;

namespace {

// Scan reads this many record slots at a time (about 1 MiB).
constexpr uint32_t kScanSlots = 7384;

}  // namespace

// ---------------------------------------------------------------------------
// SlotCache

SlotCache::SlotCache(size_t entries, size_t item_size) : item_size_(item_size) {
  // The set count is rounded up to a power of two because SetOf picks a set by masking with sets_
  // - 1. The cache may so hold more items than asked for.
  sets_ = 1;
  while (sets_ * kWays < entries) sets_ *= 2;
  // Position 0 marks an empty way, which is free for that use because record positions start at 1.
  positions_.assign(sets_ * kWays, 0);
  last_use_.assign(sets_ * kWays, 0);
  // An item's bytes are read only once Put has written them: left as they
  // come, so that opening a file costs no clearing of the caches.
  items_ = std::make_unique_for_overwrite<uint8_t[]>(sets_ * kWays * item_size);
}

// The product wraps at 64 bits. Taking its bits from 32 up spreads neighbouring positions over the
// sets, and the mask keeps the result below sets_.
size_t SlotCache::SetOf(uint32_t position) const {
  return static_cast<size_t>((uint64_t{position} * 0x9E3779B97F4A7C15ull) >>
                             32) &
         (sets_ - 1);
}

// A hit counts as a use, so it also delays the item's eviction. The pointer leads into the cache's
// own memory, and a later Put may overwrite it: copy the bytes before the next Put.
const uint8_t* SlotCache::Find(uint32_t position) {
  const size_t first = SetOf(position) * kWays;
  for (size_t i = first; i < first + kWays; ++i) {
    if (positions_[i] == position) {
      last_use_[i] = ++clock_;
      return items_.get() + i * item_size_;
    }
  }
  return nullptr;
}

void SlotCache::Put(uint32_t position, const uint8_t* item) {
  const size_t first = SetOf(position) * kWays;
  size_t victim = first;
  // The search goes on past an empty way, since Erase can leave a hole in front of the way that
  // holds this position. Stopping at the hole would store the position twice.
  for (size_t i = first; i < first + kWays; ++i) {
    if (positions_[i] == position) {
      victim = i;
      break;
    }
    // An empty way is preferred to any used one, and among used ways the one with the oldest use
    // loses. With last uses 5, 3 and 9 the second is replaced; with positions 12, 0 and 7 the hole
    // is taken and 7 stays.
    if (positions_[i] == 0 ||
        (positions_[victim] != 0 && last_use_[i] < last_use_[victim])) {
      victim = i;
    }
  }
  positions_[victim] = position;
  last_use_[victim] = ++clock_;
  std::memcpy(items_.get() + victim * item_size_, item, item_size_);
}

void SlotCache::Erase(uint32_t position) {
  const size_t first = SetOf(position) * kWays;
  for (size_t i = first; i < first + kWays; ++i) {
    if (positions_[i] == position) positions_[i] = 0;
  }
}

// Clearing the positions is enough: without a matching position the old bytes and use counts
// cannot be reached, and Put prefers empty ways whatever their count.
void SlotCache::Clear() { std::fill(positions_.begin(), positions_.end(), 0); }

// ---------------------------------------------------------------------------
// RecordFile reads

const RecordFile::Redo* RecordFile::Held(uint32_t position,
                                         uint8_t flag) const {
  // The first match wins, so held_ must keep newer changes in front of older ones. Generation 0
  // marks an unused entry. The flag is part of the match so that a newer change holding only a
  // memo does not hide an older record image.
  for (const Redo& r : held_) {
    if (r.generation != 0 && r.position == position && (r.flags & flag)) {
      return &r;
    }
  }
  return nullptr;
}

const RecordFile::MemoImage* RecordFile::HeldMemo(uint32_t position) const {
  if (const Redo* r = Held(position, df::kHasMemoImage)) return &r->memo;
  // Walked from the back, so that the memo appended last wins when a position is pending more than
  // once.
  for (auto m = pending_memos_.rbegin(); m != pending_memos_.rend(); ++m) {
    if (m->position == position) return &m->memo;
  }
  return nullptr;
}

Status RecordFile::ReadSlot(uint32_t position, SlotImage* slot) {
  // A held image comes before cache and file because its in-place write may not have happened yet,
  // or may have been lost.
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
  // A slot cut off by the file's end and one with a bad checksum are both damage. Neither reaches
  // the cache, so a cache hit needs no second check.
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

Status RecordFile::WriteGrowingSlot(uint32_t position, const SlotImage& slot) {
  const uint64_t at = df::SlotOffset(position);
  // The slot fits within the known file length, so the ordinary write does and the length stays as
  // it is.
  if (at + slot.size() <= data_size_) return WriteSlot(position, slot);
  // Past the file's end: the slot and zeros after it up to the next
  // kGrowChunk boundary, in one write, so that the adds after it write
  // within the file, whose syncs then change no size.
  uint64_t end =
      (at + slot.size() + df::kGrowChunk - 1) / df::kGrowChunk * df::kGrowChunk;
  // The buffer runs from the slot's start to the boundary. If the chunk were 100 bytes, a slot
  // ending at 230 would be padded to 300, and one ending at exactly 200 would get no zeros.
  std::vector<uint8_t> b(static_cast<size_t>(end - at), 0);
  std::memcpy(b.data(), slot.data(), slot.size());
  Status s = data_->Write(at, b);
  if (s.code() == kDiskFull) {
    // No room for the zeros: the slot alone may still fit, and the disk's
    // last blocks take adds as they always did.
    s = data_->Write(at, slot);
    // The failed first write may have lengthened the file by some unknown amount, so the length is
    // asked for and not computed.
    if (s.ok()) s = data_->Size(&end);
  }
  if (s.ok()) {
    slot_cache_.Put(position, slot.data());
    data_size_ = end;
  } else {
    slot_cache_.Erase(position);
    // With the length unknown, 0 makes the next call take the growing path again and not rely on
    // an outdated value.
    if (!data_->Size(&data_size_).ok()) data_size_ = 0;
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

Status RecordFile::WriteMemoHeap(uint32_t position, const MemoImage& memo,
                                 const MemoPlace& place, bool grows) {
  // The cached memo goes before the heap is touched, and this method does not put the new one in.
  // WriteMemoInPlace does that once its own write has succeeded.
  memo_cache_.Erase(position);
  const uint64_t end = MemoHeap::EndAfter(CarriedText(memo.data()), place);
  size_t zeros = 0;
  if (grows && end > memo_size_) {
    zeros = static_cast<size_t>(
        (end + df::kGrowChunk - 1) / df::kGrowChunk * df::kGrowChunk - end);
  }
  Status s = heap_.WriteHeap(position, memo, place, zeros);
  if (s.code() == kDiskFull && zeros > 0) {
    // No room for the zeros: the memo alone may still fit, as it always
    // did.
    zeros = 0;
    s = heap_.WriteHeap(position, memo, place);
  }
  // Failed, the write may still have made the file longer: the recovery
  // cuts it back to no less than the heap end.
  memo_size_ = std::max(memo_size_, end + (s.ok() ? zeros : 0));
  return s;
}

// The second half of storing a heap memo, after WriteMemoHeap. Only here does the cache take the
// new memo, and a failed write drops the entry because the stored state is then unknown.
Status RecordFile::WriteMemoInPlace(uint32_t position, const MemoImage& memo,
                                    const MemoPlace& place) {
  Status s = heap_.WriteInPlace(position, memo, place);
  if (s.ok()) {
    memo_cache_.Put(position, memo.data());
  } else {
    memo_cache_.Erase(position);
  }
  return s;
}

Status RecordFile::ReplayMemo(uint64_t generation, uint32_t position,
                              const MemoImage& memo, const MemoPlace& place) {
  if (!heap()) return WriteMemo(position, memo);
  // The memo file already covers generations up to its base, so those are skipped as done. With a
  // base of 40, generation 40 returns at once and 41 is written.
  if (generation <= memo_header_.base_generation) return Status::Ok();
  Status s = WriteMemoHeap(position, memo, place);
  // The in-place part follows only when the heap write succeeded.
  if (s.ok()) s = WriteMemoInPlace(position, memo, place);
  return s;
}

Status RecordFile::FindGrowingMemo(uint32_t position, MemoImage* memo,
                                   bool* found) {
  return heap_.FindAppended(position, memo, found);
}

Status RecordFile::SurveyMemoHeap(MemoHeap::Survey* out) {
  // The callback tells the survey which positions are in use. A position above the high water, a
  // free slot and a slot that cannot be read all count as not in use.
  return heap_.SurveyHeap(
      [this](uint32_t position) {
        if (position > state_.high_water) return false;
        SlotImage slot;
        return ReadSlot(position, &slot).ok() &&
               slot[df::kSlotStatus] == df::kSlotUsed;
      },
      out);
}

// Reads what the file itself holds, passing by held images and the cache. The status reports the
// read; sound reports the content, so a short or corrupt block can come back with an ok status and
// sound false.
Status RecordFile::ReadStoredMemo(uint32_t position, MemoImage* memo,
                                  bool* sound) {
  if (heap()) return heap_.Read(position, memo, sound);
  bool whole = false;
  Status s = ReadExactly(*memo_, mf::BlockOffset(position), memo->data(),
                         memo->size(), &whole);
  *sound = s.ok() && whole && MemoCrcOk(position, memo->data());
  return s;
}

Status RecordFile::Read(uint32_t position, uint8_t* record, uint8_t* memo) {
  if (position == 0 || position > state_.high_water) {
    return Status(kBadPosition);
  }
  SlotImage slot;
  Status s = ReadSlot(position, &slot);
  if (!s.ok()) return s;
  // A deleted record looks to the caller like a position that never existed; a status that is
  // neither free nor used means damage.
  if (slot[df::kSlotStatus] == df::kSlotFree) return Status(kBadPosition);
  if (slot[df::kSlotStatus] != df::kSlotUsed) return DamagedData();
  std::memcpy(record, slot.data() + df::kSlotRecord, df::kRecordSize);
  // The record has been copied out by now, so when the memo fails the caller gets an error with
  // record already filled. A null memo skips the memo file altogether.
  return memo == nullptr ? Status::Ok() : ReadMemo(position, memo);
}

// Checks neither the range nor the slot's status, so the caller must pass the position of a used
// record, as Read and Scan's callback in WriteMemoCopy do.
Status RecordFile::ReadMemo(uint32_t position, uint8_t* memo) {
  if (const MemoImage* held = HeldMemo(position)) {
    std::memcpy(memo, held->data() + mf::kMemoText, mf::kMemoSize);
    return Status::Ok();
  }
  if (const uint8_t* cached = memo_cache_.Find(position)) {
    std::memcpy(memo, cached + mf::kMemoText, mf::kMemoSize);
    return Status::Ok();
  }
  MemoImage block;
  bool sound = false;
  Status s = ReadStoredMemo(position, &block, &sound);
  if (!s.ok()) return s;
  if (!sound) return DamagedMemo();
  // The whole block is cached, not just its text, because the held and stored forms share that
  // layout and the hit above takes the text at the same offset.
  memo_cache_.Put(position, block.data());
  std::memcpy(memo, block.data() + mf::kMemoText, mf::kMemoSize);
  return Status::Ok();
}

// Unlike ReadSlot this neither looks at held images or the cache nor fills the cache, so it shows
// what the file holds. Damage is reported through sound, not the status.
Status RecordFile::ReadStoredSlot(uint32_t position, SlotImage* slot,
                                  bool* sound) {
  bool whole = false;
  Status s = ReadExactly(*data_, df::SlotOffset(position), slot->data(),
                         slot->size(), &whole);
  *sound = s.ok() && whole && SlotCrcOk(position, slot->data());
  return s;
}

Status RecordFile::SoundSlotsAboveEnd(std::vector<uint32_t>* positions) {
  positions->clear();
  uint64_t size = 0;
  Status s = data_->Size(&size);
  if (!s.ok()) return s;
  // Counting in 64 bits keeps a high water of UINT32_MAX from wrapping to position 0; the loop
  // then does not run. Only slots lying wholly within the file are read.
  for (uint64_t p = uint64_t{state_.high_water} + 1;
       p <= UINT32_MAX &&
       df::SlotOffset(static_cast<uint32_t>(p)) + df::kSlotSize <= size;
       ++p) {
    const uint32_t position = static_cast<uint32_t>(p);
    SlotImage slot;
    bool sound = false;
    s = ReadStoredSlot(position, &slot, &sound);
    if (!s.ok()) return s;
    if (sound && slot[df::kSlotStatus] == df::kSlotUsed) {
      positions->push_back(position);
    }
  }
  return Status::Ok();
}

// Calls differs once for each newest held or pending image that the files do not hold, with true
// for a memo and false for a record. Only failed reads end the comparison early; a difference does
// not.
Status RecordFile::CompareHeldWithStored(
    const std::function<void(uint32_t, bool)>& differs) {
  auto compare_memo = [&](uint32_t position, const MemoImage& memo) {
    MemoImage stored;
    bool sound = false;
    Status s = ReadStoredMemo(position, &stored, &sound);
    if (s.code() == kDamagedMemo) s = Status::Ok();  // a pointer outside
    // An unsound stored memo counts as different without regard to its bytes.
    if (s.ok() && !(sound && stored == memo)) differs(position, true);
    return s;
  };
  for (size_t i = 0; i < held_.size(); ++i) {
    // This must stay a reference: the tests below compare addresses with what Held and HeldMemo
    // return, and a copy would never match.
    const Redo& r = held_[i];
    if (r.generation == 0 || r.op == df::kOpCreate) continue;
    // Only the newest image of a position is what the file must hold.
    if ((r.flags & df::kHasRecordImage) &&
        Held(r.position, df::kHasRecordImage) == &r) {
      SlotImage stored;
      bool sound = false;
      Status s = ReadStoredSlot(r.position, &stored, &sound);
      if (!s.ok()) return s;
      if (!(sound && stored == r.slot)) differs(r.position, false);
    }
    if ((r.flags & df::kHasMemoImage) && HeldMemo(r.position) == &r.memo) {
      Status s = compare_memo(r.position, r.memo);
      if (!s.ok()) return s;
    }
  }
  for (const CarriedMemo& m : pending_memos_) {
    // Skips a pending memo when a redo image or a later pending memo has replaced it.
    if (HeldMemo(m.position) != &m.memo) continue;
    Status s = compare_memo(m.position, m.memo);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

// Visits used records in position order, reading the file in large pieces without filling the slot
// cache. The pointer given to fn is good only during that call, since the buffer is reused.
Status RecordFile::Scan(
    const std::function<Status(uint32_t, const uint8_t*)>& fn) {
  std::vector<uint8_t> buf;
  const uint32_t high = state_.high_water;
  // With a high water of 10000 the first round reads 7384 slots and the second, from 7385, the
  // remaining 2616. The 64-bit counter cannot wrap near the largest position.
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
      // Tested before the length check, because a slot whose in-place write was lost may lie
      // beyond what the file returned while its held image is still good.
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

}  // namespace lintel::store

namespace lintel::store {

using namespace record_internal;

Status RecordFile::WriteMemoCopy(File& out) {
  MemoHeapWriter w(&out, id_, state_.generation);
  std::array<uint8_t, mf::kMemoSize> memo;
  // Scan supplies only positions in use, so memos of deleted records are left out. ReadMemo brings
  // in held and pending memos that the old file may lack.
  Status s = Scan([&](uint32_t position, const uint8_t*) {
    Status r = ReadMemo(position, memo.data());
    if (r.ok()) r = w.Add(position, memo.data());
    return r;
  });
  if (s.ok()) s = w.Finish();
  return s;
}

Status RecordFile::AdoptMemoFile(std::unique_ptr<File> memo) {
  uint64_t size = 0;
  // Asked before anything is replaced, so a failure here leaves the old memo file in use. After
  // the swap below, an error leaves the new file in place.
  Status s = memo->Size(&size);
  if (!s.ok()) return s;
  memo_ = std::move(memo);
  // heap_ keeps a plain pointer, and the assignment above has just destroyed the old File, so it
  // must be redirected before any heap access.
  heap_.set_file(memo_.get());
  memo_cache_.Clear();
  s = LoadMemoHeader(size);
  if (s.ok() && !heap()) s = DamagedMemo();
  // Every memo is in the new file; none is carried or pending any more.
  if (s.ok()) {
    ForgetCarried();
    // With 0 here SyncAll will not sync the memo file, so the new file's content has to be durable
    // before it is handed over.
    memo_unsynced_ = 0;
  }
  return s;
}

}  // namespace lintel::store

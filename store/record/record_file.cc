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
//     afterwards a crash is followed by a replay of the images (the rebuild of
//     the keys that a crash calls for does it; replay is idempotent).
//  3. Before the slot of generation g is written, every in-place write of
//     generations up to g - 2 is durable or held by slot g: record writes
//     by the LN.DAT sync of g - 1's commit, memo writes by an LN.MEM sync
//     or as memos slot g carries. Slot g overwrites the slot of g - 2 and
//     carries every memo image written since LN.MEM was last synced (only
//     when they would not fit in its block is LN.MEM synced first); the
//     slot of g - 1 stays. A replay writes the memos the newest slot
//     carries, then g - 1 and g. So no in-place write is ever lost that no
//     slot still holds.
//  4. The key files are derived data and never silently out of step with
//     LN.DAT: no key page changes before the change's slot is durable, so
//     from then on LN.DAT's generation is newer than the one in the key
//     files' headers, and they are marked clean at LN.DAT's generation only
//     at close, after Flush. Open compares each key file's clean flag,
//     generation and file-set id with LN.DAT's and asks for a rebuild (46)
//     on any difference. (The key headers are also written dirty after the
//     first commit of a session, unsynced; nothing relies on it.)
//  5. No sync is retried (a failed fdatasync may have dropped the pages it
//     could not write). After a failed write or sync, Recover does what a
//     rebuild of the keys does first, writes every held image again and
//     syncs both files, then zeroes (and syncs) the redo slot of a change
//     that did not commit, and gives back the space that change took. A failure
//     before the commit point that is not a device fault (a full disk) is
//     recovered from at once and changes go on; a device fault, or a failure
//     after the commit point, stops changes (47) until the owner calls Recover.
//  6. LN.DAT exists only as a complete file: create writes the key files and
//     LN.MEM first, synced, then LN.DAT under a temporary name, synced, and
//     renames it into place, the directory synced before and after. A crash
//     during create leaves no LN.DAT, and the next start creates again.
//  7. A change that makes the files longer writes its record slot and memo
//     block in place before its redo slot: above the high water nothing
//     reads them, and a full disk shows before the commit point. Past
//     LN.DAT's end the slot's write carries zeros up to a 64 KiB boundary
//     (the slot alone when the disk has no room for them), so that the
//     commits of the adds after it change no file size (a sync after an
//     in-place write costs less than after an append); TrimGrowth
//     gives the zeros back at close, and Recover puts LN.DAT back at its size
//     before the change that did not commit. A memo past LN.MEM's end
//     carries zeros likewise (WriteMemoHeap); Flush gives them back before
//     LN.MEM's sync.
//  8. A redo block that fails its checksum (a commit torn by a power cut,
//     or damage since) never silently costs a door: when the slot just
//     past the high water holds a sound record and memo that the block's
//     add would have written (invariant 7), the rebuild commits that add
//     again; otherwise it zeroes the block, as Recover does for a change
//     that did not commit. A key file clean at a newer generation than
//     LN.DAT's beside such a block is damage (36), not a rebuild.
//
// What is synced before what, for a change of generation g:
//  a. (nothing of the key files comes before the commit);
//  b. LN.MEM synced when the memos written since its last sync are more
//     than slot g can carry (so once in eleven changes with memos, or
//     fewer);
//  b'. an add that makes the files longer: its slot and memo block in
//     place, above the high water (invariant 7);
//  c. redo slot g, with the memos it carries, written to block 1 + g % 2,
//     LN.DAT synced: the commit;
//  d. the record slot and the memo block written in place, not synced
//     (LN.DAT's in-place write is made durable by step c of change g + 1);
//  e. first change of the session: each key file's header written dirty,
//     not synced; then the key entries changed in the key files' page
//     caches, not synced.
// Close: LN.MEM synced; the memos the newest slot carries made void (one
// byte written); LN.DAT synced; then each key file's pages written and
// synced and its header marked clean at the generation and synced; then
// LN.DAT's growth past its last slot truncated away, not synced.
//
// Here: the changes (add, rewrite, delete), their commit, and recovery.
// Opening is in record_file_open.cc, reads in record_file_read.cc.
#include "store/record/record_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/record/record_file_internal.h"

namespace lintel::store {

using namespace record_internal;

Status RecordFile::Commit(Redo redo, const State& after, bool* committed) {
  *committed = false;
  const uint64_t g = state_.generation + 1;
  redo.generation = g;
  // Invariant 3: slot g replaces slot g - 2, so what generation g - 2 wrote
  // in place must be durable first, or held by slot g. Slot g carries the
  // memo images of every change since LN.MEM was last synced; when they
  // would not fit, LN.MEM is synced instead.
  const bool quiet = carry_room_ == 0;
  if (quiet ? pending_memos_.size() >= kQuietPending
            : pending_bytes_ > carry_room_) {
    Status s = SyncMemoFile();
    if (!s.ok()) return Uncommitted(s);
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
  State next = after;
  next.generation = g;
  next.heap_end = state_.heap_end;
  // A version-2 memo goes at the heap end, after the directory pages its
  // position lacks; it is written there before the commit, where nothing
  // reads it, so a full disk shows before the commit point. What it
  // replaces becomes garbage.
  const bool memo = redo.flags & df::kHasMemoImage;
  uint64_t freed = 0;
  if (heap() && memo) {
    const size_t n = CarriedText(redo.memo.data());
    // An add takes a new position or a free one, whose memo the delete
    // counted: only a rewrite reads the entry it replaces.
    uint64_t old_entry = 0;
    const bool rewrite = redo.op != df::kOpAdd;
    Status s = heap_.Plan(redo.position, n, &redo.place,
                          rewrite ? &old_entry : nullptr);
    if (!s.ok()) return s.code() == kDiskFull ? s : Uncommitted(s);
    if (rewrite) freed = StoredSizeNow(redo.position, old_entry);
    redo.flags = static_cast<uint8_t>((redo.flags & ~df::kPagesMask) |
                                      redo.place.pages << df::kPagesShift);
    next.heap_end = MemoHeap::EndAfter(n, redo.place);
  } else if (heap() && redo.op == df::kOpDelete) {
    // Only counted: a damaged directory does not stop the delete.
    uint64_t old_entry = 0;
    if (heap_.Entry(redo.position, &old_entry).ok()) {
      freed = StoredSizeNow(redo.position, old_entry);
    }
  }
  if (grows) {
    grown_ = true;
    grown_from_ = data_size_;
    Status s = WriteGrowingSlot(redo.position, redo.slot);
    if (s.ok() && !heap()) s = WriteMemo(redo.position, redo.memo);
    if (!s.ok()) return Uncommitted(s);
  }
  if (heap() && memo) {
    if (!heap_grown_) memo_grown_from_ = memo_size_;
    heap_grown_ = true;
    Status s = WriteMemoHeap(redo.position, redo.memo, redo.place, true);
    if (!s.ok()) return Uncommitted(s);
  }
  uint8_t b[df::kBlockSize];
  const size_t size =
      EncodeRedo(g, redo.op, redo.flags, redo.position, next, id_,
                 redo.slot.data(), redo.memo.data(),
                 quiet ? std::span<const CarriedMemo>() : pending_memos_, b);
  in_doubt_ = g;
  Status s = data_->Write(df::kRedoOffset[g % 2], {b, size});
  if (s.ok()) s = data_->Sync();
  if (!s.ok()) return Uncommitted(s);
  in_doubt_ = 0;
  grown_ = false;
  heap_grown_ = false;
  data_unsynced_ = 0;
  heap_.set_heap_end(next.heap_end);
  garbage_ += freed;
  redo_blocks_[g % 2] = RedoBlock::kValid;
  carried_damaged_[g % 2] = false;
  top_carries_ = !quiet && !pending_memos_.empty();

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
  if (memo) {
    pending_memos_.push_back({g, redo.position, redo.memo, redo.place});
    pending_bytes_ += CarriedSize(redo.memo.data());
    if (heap()) {
      // The entry is written with the others before LN.MEM's next sync;
      // until then reads take the memo from the pending ones.
      heap_.NotePages(redo.position, redo.place);
      memo_cache_.Put(redo.position, redo.memo.data());
    } else if (!grows) {
      s = WriteMemo(redo.position, redo.memo);
    }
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
  if (s.ok()) s = SyncAll();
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
    // Nothing above the high water is read; LN.DAT goes back to its size
    // before the change (zeros again over the slot when it lay within it),
    // and so does the space LN.MEM took.
    const uint32_t next = state_.high_water + 1;
    slot_cache_.Erase(next);
    memo_cache_.Erase(next);
    if (df::SlotOffset(next) + df::kSlotSize <= grown_from_) {
      const SlotImage zero{};
      (void)data_->Write(df::SlotOffset(next), zero);
    }
    (void)data_->Truncate(std::max(grown_from_, df::SlotOffset(next)));
    if (!heap()) (void)memo_->Truncate(mf::BlockOffset(next));
    if (!data_->Size(&data_size_).ok()) data_size_ = 0;
    grown_ = false;
  }
  if (s.ok() && heap_grown_) {
    // What a change that did not commit wrote past the heap end goes.
    memo_size_ = std::max(state_.heap_end, memo_grown_from_);
    (void)memo_->Truncate(memo_size_);
    heap_grown_ = false;
  }
  if (!s.ok()) return Stop(s);
  return Status::Ok();
}

Status RecordFile::SettleDamagedRedo(bool* adopted) {
  *adopted = false;
  if (read_only_ || stopped_ || !redo_damaged()) return Status::Ok();
  // An add that made the file longer wrote its slot and memo block before
  // its redo slot (invariant 7), so they are there, sound, when the slot
  // was torn or damaged; without a free slot the add took the next one.
  const uint32_t next = state_.high_water + 1;
  if (state_.free_head == 0 && next != 0) {
    Redo r;
    bool sound = false;
    Status s = ReadStoredSlot(next, &r.slot, &sound);
    if (!s.ok()) return Stop(s);
    bool whole = false;
    if (sound && r.slot[df::kSlotStatus] == df::kSlotUsed) {
      s = heap() ? FindGrowingMemo(next, &r.memo, &whole)
                 : ReadExactly(*memo_, mf::BlockOffset(next), r.memo.data(),
                               r.memo.size(), &whole);
      if (!s.ok()) return Stop(s);
    }
    if (whole && MemoCrcOk(next, r.memo.data())) {
      r.op = df::kOpAdd;
      r.flags = df::kHasRecordImage | df::kHasMemoImage;
      r.position = next;
      State after = state_;
      after.high_water = next;
      ++after.record_count;
      bool committed = false;
      s = Commit(r, after, &committed);
      *adopted = committed;
      return s;
    }
  }
  const uint8_t zero[df::kRedoSlotSize] = {};
  for (int i = 0; i < 2; ++i) {
    if (redo_blocks_[i] != RedoBlock::kUnreadable) continue;
    Status s = data_->Write(df::kRedoOffset[i], {zero, sizeof(zero)});
    if (s.ok()) s = data_->Sync();
    if (!s.ok()) return Stop(s);
    redo_blocks_[i] = RedoBlock::kEmpty;
    carried_damaged_[i] = false;
  }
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
  // The zeros changes grew LN.MEM by past its heap end (WriteMemoHeap) go
  // before its sync, so that a flushed LN.MEM ends at its heap end, or
  // where it ended at open, even after a power cut.
  const uint64_t memo_end = std::max(state_.heap_end, memo_opened_size_);
  if (heap() && !read_only_ && memo_size_ > memo_end) {
    Status s = memo_->Truncate(memo_end);
    if (!s.ok()) return Stop(s);
    memo_size_ = memo_end;
    if (memo_unsynced_ == 0) memo_unsynced_ = state_.generation;
  }
  if (heap() && !read_only_ && garbage_ != memo_header_.garbage) {
    // The garbage counted for compaction, in its own 12 bytes beside the
    // header (torn, it reads as none), synced with the memos.
    uint8_t b[mf::kGarbageSize];
    EncodeGarbage(garbage_, b);
    Status s = memo_->Write(mf::kGarbageOffset, {b, sizeof(b)});
    if (!s.ok()) return Stop(s);
    memo_header_.garbage = garbage_;
    if (memo_unsynced_ == 0) memo_unsynced_ = state_.generation;
  }
  if (!top_carries_ || read_only_) return SyncAll();
  // The newest redo slot carries memos, which LN.MEM holds durably once
  // synced; then they are made void, one byte that no power cut can tear,
  // so that the next open holds none of them. LN.DAT's sync follows.
  if (memo_unsynced_ != 0) {
    Status s = SyncMemoFile();
    if (!s.ok()) return Stop(s);
  }
  ForgetCarried();
  const uint8_t void_byte = df::kCarriedVoid;
  Status s = data_->Write(df::kRedoOffset[state_.generation % 2] + df::kRcVoid,
                          {&void_byte, 1});
  if (!s.ok()) return Stop(s);
  top_carries_ = false;
  if (data_unsynced_ == 0) data_unsynced_ = state_.generation;
  return SyncAll();
}

Status RecordFile::TrimGrowth() {
  if (stopped_) return Status(kWritesStopped);
  if (read_only_) return Status::Ok();
  // The zeros adds grew LN.DAT by, past its last slot, go: a set closed
  // cleanly ends at its high water. What lay past it at open stays unless
  // it is zeros alone (an add cut short by a crash may have left its slot
  // there, for the rebuild to take in or for repair to keep).
  const uint64_t last = df::SlotOffset(state_.high_water + 1);
  uint64_t end = std::max(last, opened_size_);
  if (end > last && data_size_ > last &&
      data_size_ - last <= 2 * df::kGrowChunk) {
    std::vector<uint8_t> tail(static_cast<size_t>(data_size_ - last));
    size_t got = 0;
    if (data_->Read(last, tail, &got).ok() && got == tail.size() &&
        std::all_of(tail.begin(), tail.end(),
                    [](uint8_t b) { return b == 0; })) {
      end = last;
    }
  }
  if (data_size_ <= end) return Status::Ok();
  // Not synced: zeros a crash leaves past the end are read as nothing.
  Status s = data_->Truncate(end);
  if (!s.ok()) return Stop(s);
  data_size_ = end;
  return s;
}

Status RecordFile::SyncMemoFile() {
  Status s = WritePendingEntries();
  if (s.ok()) s = memo_->Sync();
  if (!s.ok()) return s;
  memo_unsynced_ = 0;
  ForgetCarried();
  return Status::Ok();
}

Status RecordFile::WritePendingEntries() {
  if (!heap() || read_only_) return Status::Ok();
  // Entries of consecutive positions in one directory page (adds at the
  // end, above all) go in one write; a later memo of a position is written
  // after an earlier one.
  std::vector<uint64_t> run;
  uint32_t first = 0;
  auto flush = [&] {
    Status s = run.empty() ? Status::Ok() : heap_.WriteEntries(first, run);
    for (uint32_t p = first; p < first + run.size(); ++p) {
      if (!s.ok()) memo_cache_.Erase(p);
    }
    run.clear();
    return s;
  };
  for (const CarriedMemo& m : pending_memos_) {
    if (m.generation <= memo_header_.base_generation) continue;
    if (m.place.pages != 0) {
      Status s = flush();
      if (s.ok()) s = WriteMemoInPlace(m.position, m.memo, m.place);
      if (!s.ok()) return s;
      continue;
    }
    const uint32_t next = first + static_cast<uint32_t>(run.size());
    if (run.empty() || m.position != next ||
        mf::PageKey(m.position, mf::kLevels) !=
            mf::PageKey(first, mf::kLevels)) {
      Status s = flush();
      if (!s.ok()) return s;
      first = m.position;
    }
    run.push_back(
        MemoHeap::EncodeEntry(m.place.offset, CarriedText(m.memo.data())));
    memo_cache_.Put(m.position, m.memo.data());
  }
  return flush();
}

uint64_t RecordFile::StoredSizeNow(uint32_t position, uint64_t entry) const {
  for (auto m = pending_memos_.rbegin(); m != pending_memos_.rend(); ++m) {
    if (m->position == position) {
      return mf::RecordSize(CarriedText(m->memo.data()));
    }
  }
  return StoredSize(entry);
}

Status RecordFile::SyncAll() {
  if (memo_unsynced_ != 0) {
    Status s = SyncMemoFile();
    if (!s.ok()) return Stop(s);
  }
  if (data_unsynced_ != 0) {
    Status s = data_->Sync();
    if (!s.ok()) return Stop(s);
    data_unsynced_ = 0;
  }
  return Status::Ok();
}

}  // namespace lintel::store

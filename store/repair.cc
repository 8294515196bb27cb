#include "store/repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/base/file_system_wrapper.h"
#include "store/door_file.h"
#include "store/door_file_impl.h"
#include "store/file_set_swap.h"
#include "store/quiet_syncs_internal.h"
#include "store/record/record_decode.h"
#include "store/record/record_file.h"

namespace lintel::store {
namespace {

using namespace record_decode;
using door_internal::DecodeCopy;
using door_internal::kKeyLength;
using door_internal::kKeyNames;
using door_internal::kKeyPayload;
using door_internal::kKeyUnique;

constexpr uint64_t kProgressEvery = 65536;
// Slots read at a time from LN.DAT (about 1 MiB).
constexpr uint32_t kReadSlots = 7384;

using Record = std::array<uint8_t, kRecordSize>;
using Memo = std::array<uint8_t, kMemoSize>;

// "door 'NAME' (position P)", the name from the record.
std::string DoorAt(uint32_t position, const uint8_t* record) {
  const DoorField& name = kDoorFields[kDoorKeys[0].field];
  return "door '" +
         std::string(
             TrimmedText({reinterpret_cast<const char*>(record) + name.offset,
                          name.width})) +
         "' (position " + std::to_string(position) + ")";
}

// What can still be read of a damaged file set, read without open's
// checks: every slot of LN.DAT that passes its checksum, the images the
// redo slots hold, every memo block that passes its checksum, and the
// record copies of the key files that are in step with LN.DAT. A header or
// redo slot that fails its checks only costs what it alone holds: the
// header's fields are constants and the file-set id is in all four files;
// the record slots, read one by one, say which doors there are.
class Salvage {
 public:
  Salvage(FileSystem& fs, const SayFn& say) : fs_(fs), say_(say) {}

  // Fails only when LN.DAT cannot be read at all (missing, in use, not a
  // file, a disk error).
  Status Open() {
    if (!fs_.Exists(RecordFile::kDataName)) return Status(kFileNotFound);
    Status s = fs_.Open(RecordFile::kDataName, OpenMode::kReadOnly, &data_);
    if (s.ok()) s = data_->Lock();
    if (s.ok()) s = data_->Size(&data_size_);
    if (s.ok()) s = ReadHeader();
    if (s.ok()) s = ReadRedoSlots();
    if (s.ok()) s = TrimZeroTail();
    if (s.ok()) s = OpenMemo();
    for (int k = 0; k < 2 && s.ok(); ++k) s = OpenKey(k);
    return s;
  }

  // Slots wholly in LN.DAT, but for the zeros an add grew it by.
  uint32_t stored_slots() const { return stored_slots_; }
  // The state of the newest valid redo slot, when there is one.
  const std::optional<RecordFile::State>& state() const { return state_; }

  // Every position of LN.DAT in order, the held image before the slot in
  // the file: door(position, record) for each that holds a door, free(p)
  // for a free slot, damaged(p) for a slot that cannot be read.
  template <typename Door, typename Free, typename Damaged>
  Status ScanData(const SayFn& progress, Door door, Free free,
                  Damaged damaged) {
    uint32_t last = stored_slots();
    if (state_.has_value()) last = std::max(last, state_->high_water);
    for (const RecordFile::Redo& r : held_) {
      if (r.generation != 0) last = std::max(last, r.position);
    }
    std::vector<uint8_t> buf;
    for (uint64_t first = 1; first <= last; first += kReadSlots) {
      const uint32_t count = static_cast<uint32_t>(
          std::min<uint64_t>(kReadSlots, last - first + 1));
      buf.resize(size_t{count} * df::kSlotSize);
      size_t got = 0;
      Status s =
          data_->Read(df::SlotOffset(static_cast<uint32_t>(first)), buf, &got);
      if (!s.ok()) return s;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t p = static_cast<uint32_t>(first) + i;
        if (p % kProgressEvery == 0) {
          progress("repairing: " + std::to_string(p) + " of " +
                   std::to_string(last));
        }
        const uint8_t* slot = buf.data() + size_t{i} * df::kSlotSize;
        if (const RecordFile::Redo* r = HeldImage(p, df::kHasRecordImage)) {
          slot = r->slot.data();
        } else if (size_t{i + 1} * df::kSlotSize > got || !SlotCrcOk(p, slot) ||
                   (slot[df::kSlotStatus] != df::kSlotUsed &&
                    slot[df::kSlotStatus] != df::kSlotFree)) {
          damaged(p);
          continue;
        }
        if (slot[df::kSlotStatus] != df::kSlotUsed) {
          free(p);
          continue;
        }
        s = door(p, slot + df::kSlotRecord);
        if (!s.ok()) return s;
      }
    }
    return Status::Ok();
  }

  // fn(key name, position, record) for every entry of each key file that
  // can be trusted, in key order, until the first damaged page.
  template <typename Copy>
  Status ScanKeys(Copy copy) {
    for (int k = 0; k < 2; ++k) {
      if (keys_[k] == nullptr) continue;
      KeyFile::Cursor c = keys_[k]->NewCursor();
      uint64_t entries = 0;
      Status s;
      for (s = c.SeekFirst(); s.ok() && c.Valid(); s = c.Next()) {
        ++entries;
        Record record;
        if (!DecodeCopy(static_cast<size_t>(k), c.key().data(), c.payload(),
                        record.data()))
          continue;
        uint8_t folded[kMaxKeyWidth];
        KeyOfPacked(static_cast<size_t>(k), record.data(), folded);
        if (std::memcmp(folded, c.key().data(), kKeyLength[k]) != 0) continue;
        Status r = copy(kKeyNames[k], c.position(), record);
        if (!r.ok()) return r;
      }
      if (s.code() == kKeyFileMustBeRebuilt) {
        say_(std::string(kKeyNames[k]) + " is damaged after " +
             std::to_string(entries) + " entries; the rest of it is not used");
      } else if (!s.ok()) {
        return s;
      }
      keys_[k].reset();
    }
    return Status::Ok();
  }

  // The memo of the door at `position`: the held image, else the newest
  // memo the redo slot carries for it, else the block in LN.MEM; false when
  // none can be read.
  bool ReadMemo(uint32_t position, Memo* memo) {
    if (const RecordFile::Redo* r = HeldImage(position, df::kHasMemoImage)) {
      std::memcpy(memo->data(), r->memo.data() + mf::kMemoText, kMemoSize);
      return true;
    }
    for (auto m = carried_.rbegin(); m != carried_.rend(); ++m) {
      if (m->position == position) {
        std::memcpy(memo->data(), m->memo.data() + mf::kMemoText, kMemoSize);
        return true;
      }
    }
    if (memo_ == nullptr) return false;
    RecordFile::MemoImage block;
    if (heap_ != nullptr) {
      bool sound = false;
      Status s = heap_->Read(position, &block, &sound);
      // The add just past the recorded end wrote its memo at the heap end
      // before its commit, which did not reach the disk whole.
      if ((!s.ok() || !sound) && state_.has_value() && state_->heap_end != 0 &&
          position == state_->high_water + 1) {
        MemoHeap at_end(memo_.get(), state_->heap_end);
        s = at_end.FindAppended(position, &block, &sound);
      }
      if (!s.ok() || !sound) return false;
    } else {
      bool whole = false;
      Status s = ReadExactly(*memo_, mf::BlockOffset(position), block.data(),
                             block.size(), &whole);
      if (!s.ok() || !whole || !MemoCrcOk(position, block.data())) {
        return false;
      }
    }
    std::memcpy(memo->data(), block.data() + mf::kMemoText, kMemoSize);
    return true;
  }

 private:
  Status ReadHeader() {
    uint8_t h[df::kHeaderSize];
    bool whole = false;
    Status s = ReadExactly(*data_, 0, h, sizeof(h), &whole);
    if (!s.ok()) return s;
    FileSetId id;
    if (whole && DecodeDataHeader(h, &id)) {
      id_ = id;
    } else {
      say_("LN.DAT: its header is damaged; the records are read without it");
    }
    return Status::Ok();
  }

  // The places a slot names are only checked for their shape: the memos
  // are taken from the slot itself.
  static uint64_t HeapBound(const RecordFile::State& st) {
    return st.heap_end == 0 ? 0 : mf::kHeapLimit;
  }

  // As open picks them: the newest valid slot with the memos it carries,
  // and the one before it when it holds the change just before; a slot of
  // another file set, in the wrong block or holding a change (or carried
  // memos) that cannot be is not used.
  Status ReadRedoSlots() {
    std::array<DecodedRedo, 2> slots;
    for (int i = 0; i < 2; ++i) {
      Status s = ReadRedoBlock(*data_, i, id_.has_value() ? &*id_ : nullptr,
                               &slots[i]);
      if (!s.ok()) return s;
      DecodedRedo& d = slots[i];
      if (d.block == RecordFile::RedoBlock::kValid &&
          (d.redo.generation % 2 != static_cast<uint64_t>(i) ||
           !HeldChangeOk(d.redo, d.state.high_water, HeapBound(d.state)) ||
           !CarriedOk(d.carried, d.redo.generation, d.state.high_water,
                      HeapBound(d.state)))) {
        d.block = RecordFile::RedoBlock::kUnreadable;
      }
      if (d.block == RecordFile::RedoBlock::kUnreadable) {
        say_("LN.DAT: redo slot " + std::to_string(i + 1) +
             (d.carried_damaged ? ": the memos it carries are damaged"
                                : " is damaged") +
             "; the doors are found by reading every slot");
      }
    }
    RecordFile::State state;
    if (!PickHeld(slots, &state, &held_, &carried_)) return Status::Ok();
    state_ = state;
    const int top = state.generation % 2 == 0 ? 0 : 1;
    if (!id_.has_value()) id_ = slots[top].id;
    return Status::Ok();
  }

  // An add past LN.DAT's end grows it by a chunk of zeros, which a session
  // that ends cleanly gives back: all-zero slots past the high water at the
  // end of a file whose writer died are no slots, nor damage.
  Status TrimZeroTail() {
    stored_slots_ = 0;
    if (data_size_ >= df::kFirstSlotOffset) {
      stored_slots_ = static_cast<uint32_t>(std::min<uint64_t>(
          (data_size_ - df::kFirstSlotOffset) / df::kSlotSize, UINT32_MAX));
    }
    const uint32_t floor = state_.has_value() ? state_->high_water : 0;
    if (stored_slots_ <= floor) return Status::Ok();
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(
        stored_slots_ - floor, df::kGrowChunk / df::kSlotSize + 1));
    const uint32_t first = stored_slots_ - count + 1;
    std::vector<uint8_t> buf(size_t{count} * df::kSlotSize);
    size_t got = 0;
    Status s = data_->Read(df::SlotOffset(first), buf, &got);
    if (!s.ok()) return s;
    if (got != buf.size()) return Status::Ok();
    while (stored_slots_ >= first) {
      const uint8_t* slot =
          buf.data() + size_t{stored_slots_ - first} * df::kSlotSize;
      if (std::any_of(slot, slot + df::kSlotSize,
                      [](uint8_t b) { return b != 0; })) {
        break;
      }
      --stored_slots_;
    }
    return Status::Ok();
  }

  Status OpenMemo() {
    if (!fs_.Exists(RecordFile::kMemoName)) {
      say_("LN.MEM is missing: every door is kept with a blank memo");
      return Status::Ok();
    }
    Status s = fs_.Open(RecordFile::kMemoName, OpenMode::kReadOnly, &memo_);
    if (!s.ok()) return s;
    uint8_t h[mf::kH2HeaderSize];
    bool whole = false;
    s = ReadExactly(*memo_, 0, h, sizeof(h), &whole);
    if (!s.ok()) return s;
    uint64_t size = 0;
    s = memo_->Size(&size);
    if (!s.ok()) return s;
    FileSetId id{};
    if (whole) std::memcpy(id.data(), h + mf::kHdrFileSetId, id.size());
    // The layout is the header's; without a sound header, a redo slot
    // that names a heap end says it is version 2. The heap is read as far
    // as the file goes.
    MemoHeapHeader heap_header;
    const bool heap_ok = whole && DecodeMemoHeapHeader(h, &heap_header);
    const bool v1_ok = whole && DecodeMemoHeader(h, id);
    if (heap_ok || (!v1_ok && state_.has_value() && state_->heap_end != 0)) {
      heap_ = std::make_unique<MemoHeap>(memo_.get(), size);
    }
    if (!heap_ok && !v1_ok) {
      say_("LN.MEM: its header is damaged; the memos are read without it");
    } else if (!id_.has_value()) {
      id_ = id;
    } else if (id != *id_) {
      say_(
          "LN.MEM belongs to another file set: every door is kept with a "
          "blank memo");
      memo_.reset();
      heap_.reset();
    }
    return Status::Ok();
  }

  // A key file's copies are used only when it is clean, of this file set,
  // and not older than LN.DAT's newest state: an older one may hold doors
  // since changed or deleted.
  Status OpenKey(int k) {
    const char* name = kKeyNames[k];
    if (!fs_.Exists(name)) return Status::Ok();
    std::unique_ptr<File> file;
    Status s = fs_.Open(name, OpenMode::kReadOnly, &file);
    if (!s.ok()) return s;
    std::unique_ptr<KeyFile> key;
    s = KeyFile::Open(std::move(file), k + 1, kKeyLength[k], kKeyUnique[k],
                      kKeyPayload[k], &key);
    if (s.code() == kInvalidKeyFile || s.code() == kKeyFileMustBeRebuilt) {
      return Status::Ok();
    }
    if (!s.ok()) return s;
    const KeyFile::Header& h = key->header();
    if (!id_.has_value()) id_ = h.file_set_id;
    if (h.file_set_id != *id_ ||
        (state_.has_value() && h.generation < state_->generation)) {
      return Status::Ok();
    }
    key->SetCacheLimit(1024 * 1024);
    keys_[k] = std::move(key);
    return Status::Ok();
  }

  const RecordFile::Redo* HeldImage(uint32_t position, uint8_t flag) const {
    for (const RecordFile::Redo& r : held_) {
      if (r.generation != 0 && r.op != df::kOpCreate &&
          r.position == position && (r.flags & flag)) {
        return &r;
      }
    }
    return nullptr;
  }

  FileSystem& fs_;
  const SayFn& say_;
  std::unique_ptr<File> data_;  // holds LN.DAT's lock
  std::unique_ptr<File> memo_;
  std::unique_ptr<MemoHeap> heap_;  // LN.MEM of version 2
  uint64_t data_size_ = 0;
  uint32_t stored_slots_ = 0;
  std::optional<FileSetId> id_;
  std::optional<RecordFile::State> state_;
  std::array<RecordFile::Redo, 2> held_{};
  std::vector<RecordFile::CarriedMemo> carried_;  // oldest first
  std::array<std::unique_ptr<KeyFile>, 2> keys_;
};

// The new set, written under the staged names: every door added once.
class NewSet {
 public:
  explicit NewSet(FileSystem& fs)
      : staged_(fs), quiet_(staged_), door_(quiet_) {
    door_.SetFatalHandler([](std::string_view, int16_t, std::string_view) {});
  }

  Status Create() {
    quiet_.quiet = false;
    door_.Create();
    const Status s(door_.ErrorCode());
    quiet_.quiet = true;
    door_.CacheHint(Key::kByName, 1.0);
    door_.CacheHint(Key::kByAuthor, 1.0);
    return s;
  }

  // Ok, 40 for a name already kept, or the failure that stops the repair.
  Status Add(const uint8_t* record, const Memo& memo) {
    UnpackRecord(record, door_);
    std::memcpy(door_.D_COMMTS.data(), memo.data(), kMemoSize);
    door_.Add();
    return Status(door_.ErrorCode());
  }

  Status Close() {
    quiet_.quiet = false;
    door_.Close();
    return Status(door_.ErrorCode());
  }

 private:
  StagedFileSystem staged_;
  QuietSyncs quiet_;
  DoorFile door_;
};

class Repair {
 public:
  Repair(FileSystem& fs, const SayFn& say, const SayFn& progress)
      : fs_(fs), say_(say), progress_(progress), old_(fs, say), new_(fs) {}

  Status Run(std::string_view stamp, std::string* culprit) {
    bool finished = false;
    Status s = FinishFileSetSwap(fs_, &finished, culprit);
    if (!s.ok()) return s;
    if (finished) say_("An interrupted repair or import was finished first.");
    s = old_.Open();
    if (!s.ok()) return s;
    s = ClearStagedFiles(fs_, culprit);
    if (s.ok()) s = new_.Create();
    if (s.ok()) s = CopyDoors();
    if (s.ok()) s = new_.Close();
    if (!s.ok()) return Undo(s);
    KeptFiles kept;
    bool committed = false;
    s = PutFileSetInPlace(fs_, stamp, &kept, &committed, culprit);
    if (!s.ok() && !committed) return Undo(s);
    for (const auto& [live, name] : kept) say_(live + " kept as " + name);
    if (!s.ok()) {
      say_(
          "The new file set is in place only in part; the next start "
          "finishes putting it in place.");
      return s;
    }
    say_("The new file set holds " + std::to_string(kept_) + " doors; " +
         std::to_string(dropped_) +
         (dropped_ == 1 ? " door was" : " doors were") + " not kept.");
    return Status::Ok();
  }

 private:
  // Nothing under the live names changed: the staged files go.
  Status Undo(Status s) {
    std::string ignored;
    (void)ClearStagedFiles(fs_, &ignored);
    say_(
        "The repair did not finish; the catalogue's files are as they "
        "were.");
    return s;
  }

  Status CopyDoors() {
    std::vector<uint32_t> damaged;
    Status s = old_.ScanData(
        progress_,
        [&](uint32_t p, const uint8_t* record) {
          Mark(p);
          if (state_end() != 0 && p > state_end()) {
            say_("kept: " + DoorAt(p, record) +
                 ": it lies past the end LN.DAT records (an add whose redo "
                 "slot was damaged or cut short)");
          }
          return Keep(p, record, "");
        },
        [&](uint32_t p) { Mark(p); },
        [&](uint32_t p) { damaged.push_back(p); });
    if (!s.ok()) return s;
    // Doors LN.DAT has lost: the key files carry a copy of each record.
    // Only where LN.DAT holds or records slots: beyond them it never had a
    // door (newer keys beside an older LN.DAT put back).
    const uint32_t limit = old_.state().has_value()
                               ? std::max(state_end(), old_.stored_slots())
                               : UINT32_MAX;
    s = old_.ScanKeys([&](const char* key, uint32_t p, const Record& record) {
      if (Marked(p) || p > limit) return Status::Ok();
      Mark(p);
      return Keep(p, record.data(),
                  std::string(" from ") + key +
                      "'s copy: its record in LN.DAT is damaged or missing");
    });
    if (!s.ok()) return s;
    // Slots past the end of a short LN.DAT are counted below, not here.
    uint64_t unread = 0;
    for (uint32_t p : damaged) {
      if (Marked(p) || p > old_.stored_slots()) continue;
      ++unread;
      say_("not kept: the slot at position " + std::to_string(p) +
           " of LN.DAT is damaged, and no key file holds a copy of a door "
           "there");
    }
    const uint64_t end = state_end();
    uint64_t missing = 0;
    for (uint64_t p = uint64_t{old_.stored_slots()} + 1; p <= end; ++p) {
      if (Marked(static_cast<uint32_t>(p))) continue;
      ++missing;
    }
    if (missing > 0) {
      say_("not kept: " + std::to_string(missing) +
           " slots past the end of LN.DAT, which is shorter than it records, "
           "of which no key file holds a copy");
    }
    // Slots that cannot be read may have held free slots; the count LN.DAT
    // records tells how many held doors, when it can be read.
    uint64_t lost = unread + missing;
    if (old_.state().has_value()) {
      const uint64_t recorded = old_.state()->record_count;
      lost = std::min(lost, recorded > found_within_end_
                                ? recorded - found_within_end_
                                : uint64_t{0});
    }
    dropped_ += lost;
    return Status::Ok();
  }

  // The high water LN.DAT's newest redo slot records, 0 when none can be
  // read.
  uint32_t state_end() const {
    return old_.state().has_value() ? old_.state()->high_water : 0;
  }

  Status Keep(uint32_t p, const uint8_t* record, const std::string& from) {
    Memo memo;
    const std::string door = DoorAt(p, record);
    if (!from.empty()) say_("kept: " + door + from);
    if (!old_.ReadMemo(p, &memo)) {
      say_("kept with a blank memo: " + door +
           ": its memo is damaged or missing");
      memo.fill(' ');
    }
    Status s = new_.Add(record, memo);
    if (s.code() == kDuplicateKey) {
      ++dropped_;
      say_("not kept: " + door + ": another door kept has the same name");
      return Status::Ok();
    }
    if (!s.ok()) return s;
    ++kept_;
    if (p <= state_end()) ++found_within_end_;
    return Status::Ok();
  }

  void Mark(uint32_t p) {
    if (p >= seen_.size()) seen_.resize(size_t{p} + 1);
    seen_[p] = true;
  }
  bool Marked(uint32_t p) const { return p < seen_.size() && seen_[p]; }

  FileSystem& fs_;
  const SayFn& say_;
  const SayFn& progress_;
  Salvage old_;
  NewSet new_;
  std::vector<bool> seen_;  // positions whose door is settled
  uint64_t kept_ = 0;
  uint64_t dropped_ = 0;
  uint64_t found_within_end_ = 0;
};

}  // namespace

Status RepairFileSet(FileSystem& fs, std::string_view stamp, const SayFn& say,
                     const SayFn& progress, std::string* culprit) {
  return Repair(fs, say, progress).Run(stamp, culprit);
}

}  // namespace lintel::store

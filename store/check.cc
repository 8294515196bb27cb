/*
 * Reads a file set and reports its state line by line through a callback, ending in one verdict,
 * sound or not. Run opens LN.DAT and LN.MEM read-only, then both key files, and passes over redo
 * slots, records with their memos, and key entries in that order. The later passes lean on the
 * earlier ones: the redo pass compares the key headers with LN.DAT's, and the key pass needs the
 * counts of readable and damaged records. A finding goes to the callback and is counted while the
 * pass goes on where it can; a failed Status is kept for a check that could not be carried
 * through.
 */
#include "store/check.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/door_file_impl.h"
#include "store/file_set_swap.h"
#include "store/key/btree.h"
#include "store/record/record_file.h"

namespace lintel::store {
namespace {

using door_internal::DecodeCopy;
using door_internal::kKeyLength;
using door_internal::kKeyNames;
using door_internal::kKeyPayload;
using door_internal::kKeyUnique;

// Counted in positions or entries, not in time: with 200,000 positions, progress is told three
// times, at 65,536, 131,072 and 196,608.
constexpr uint64_t kProgressEvery = 65536;

// "door 'NAME' at position P", the name from the record.
std::string Door(uint32_t position, const uint8_t* record) {
  // The first key's field is the door's name; its offset and width cut it out of the packed
  // record, which has no terminator to stop at.
  const DoorField& name = kDoorFields[kDoorKeys[0].field];
  return "door '" +
         std::string(
             TrimmedText({reinterpret_cast<const char*>(record) + name.offset,
                          name.width})) +
         "' at position " + std::to_string(position);
}

// Good for one Run: the counters start at zero with the object and are not reset.
class Checker {
 public:
  Checker(FileSystem& fs, const SayFn& say, const SayFn& progress)
      : fs_(fs), say_(say), progress_(progress) {}

  // `*sound` is written only where Ok is returned, so a caller must set it beforehand for the
  // failure paths.
  Status Run(bool* sound) {
    // A swap cut short after its commit point is finished first, as the
    // program's start would; that is the only thing a check writes.
    bool finished = false;
    std::string culprit;
    // Must come before LN.DAT is opened, or the check could read the old set while the new one
    // still waits to be put in place.
    Status s = FinishFileSetSwap(fs_, &finished, &culprit);
    if (!s.ok()) {
      if (!culprit.empty()) say_(culprit + ": " + std::string(s.text()));
      return s;
    }
    if (finished) say_("An interrupted repair or import was finished first.");
    // Read-only: a check writes nothing, not even a replay (the redo images
    // are served from memory).
    s = RecordFile::Open(fs_, /*read_only=*/true, &records_);
    if (!s.ok()) {
      // Damage that stops LN.DAT or LN.MEM from opening is an answer, not a failed check: it is
      // reported with an Ok status and `*sound` false. The other passes are left out, as they all
      // read through `records_`.
      if (s.code() == kDamagedData || s.code() == kDamagedMemo) {
        Damage(std::string(s.code() == kDamagedData ? "LN.DAT" : "LN.MEM") +
               " cannot be opened: " + std::string(s.text()));
        *sound = false;
        return Status::Ok();
      }
      return s;
    }
    // Both headers are needed before CheckRedo, which treats a bad redo slot differently when the
    // two keys are in step.
    for (int k = 0; k < 2 && s.ok(); ++k) s = OpenKey(k);
    if (s.ok()) s = CheckRedo();
    if (s.ok()) s = CheckRecords();
    for (int k = 0; k < 2 && s.ok(); ++k) s = CheckKey(k);
    if (!s.ok()) return s;
    say_(damaged_ == 0
             ? "The file set is sound."
             : "The file set is damaged: " + std::to_string(damaged_) +
                   " finding" + (damaged_ == 1 ? "." : "s."));
    *sound = damaged_ == 0;
    return Status::Ok();
  }

 private:
  // The one place `damaged_` grows, and the verdict rests on it. Remarks that must not make the
  // set unsound go to `say_` directly.
  void Damage(const std::string& line) {
    ++damaged_;
    say_(line);
  }

  Status CheckRecords() {
    const RecordFile::State& st = records_->state();
    std::array<uint8_t, kRecordSize> record;
    std::array<uint8_t, kMemoSize> memo;
    // Positions count from 1 and the high-water mark is itself included. A position that holds no
    // door answers kBadPosition and is in neither count.
    for (uint32_t p = 1; p <= st.high_water; ++p) {
      if (p % kProgressEvery == 0) {
        progress_("checking LN.DAT: " + std::to_string(p) + " of " +
                  std::to_string(st.high_water));
      }
      // No memo is asked for here, so a damaged memo cannot hide a good record: the door still
      // counts as readable, and its name is there for the memo's message.
      Status s = records_->Read(p, record.data(), nullptr);
      if (s.code() == kBadPosition) continue;
      if (s.code() == kDamagedData) {
        ++unreadable_;
        Damage("LN.DAT: the record at position " + std::to_string(p) +
               " is damaged");
        continue;
      }
      if (!s.ok()) return s;
      ++readable_;
      s = records_->ReadMemo(p, memo.data());
      if (s.code() == kDamagedMemo) {
        Damage("LN.MEM: the memo of " + Door(p, record.data()) + " is damaged");
      } else if (!s.ok()) {
        return s;
      }
    }
    // Damaged records count too, since they still take up a place: 4 read and 1 damaged agree with
    // a count of 5, while a count of 6 is a finding.
    if (readable_ + unreadable_ != st.record_count) {
      Damage("LN.DAT holds " + std::to_string(readable_ + unreadable_) +
             " records but counts " + std::to_string(st.record_count));
    }
    if (records_->memo_version() == memo_format::kVersionHeap) {
      Status s = CheckMemoHeap();
      if (!s.ok()) return s;
    }
    say_("LN.DAT: " + std::to_string(readable_) +
         (readable_ == 1 ? " door read" : " doors read") +
         (unreadable_ ? ", " + std::to_string(unreadable_) + " damaged" : ""));
    return Status::Ok();
  }

  // The memo heap beyond each memo's own checksum: every live entry within
  // the heap, no two live records and no directory pages sharing a byte,
  // and the rest of the heap told as garbage.
  Status CheckMemoHeap() {
    MemoHeap::Survey survey;
    Status s = records_->SurveyMemoHeap(&survey);
    if (!s.ok()) return s;
    // Lists ten positions at most, so that a badly damaged heap still gives one short line: twelve
    // positions print as the first ten and then ", ...".
    auto positions = [](const std::vector<uint32_t>& ps) {
      std::string text;
      for (size_t i = 0; i < ps.size() && i < 10; ++i) {
        text += (i == 0 ? " " : ", ") + std::to_string(ps[i]);
      }
      return text + (ps.size() > 10 ? ", ..." : "");
    };
    if (!survey.outside.empty()) {
      Damage("LN.MEM: the memo entries of positions" +
             positions(survey.outside) + " lie outside the heap");
    }
    if (!survey.overlapping.empty()) {
      Damage("LN.MEM: the memos of positions" + positions(survey.overlapping) +
             " share bytes");
    }
    if (survey.pages_damaged) {
      Damage("LN.MEM: its directory pages lie outside the heap or overlap");
    }
    const uint64_t heap = records_->state().heap_end - memo_format::kHeapStart;
    const uint64_t used =
        survey.pages * memo_format::kPageSize + survey.live_bytes;
    // Tested before the subtraction below, which is unsigned and would wrap. With a heap of 1,000
    // bytes and 900 used, 100 are told as garbage; with 1,100 used it is damage.
    if (used > heap) {
      Damage("LN.MEM: its memos and directory take more than its heap");
    } else {
      say_("LN.MEM: " + std::to_string(heap) + " bytes of heap, " +
           std::to_string(heap - used) + " of them garbage");
    }
    return Status::Ok();
  }

  // The key file's header, kept for CheckRedo and CheckKey.
  Status OpenKey(int k) {
    const char* name = kKeyNames[k];
    // Stands if the file is missing. A missing key file is no failure here; CheckKey reads this
    // status later and says that it will be rebuilt.
    key_open_[k] = Status(kFileNotFound);
    std::unique_ptr<File> file;
    Status s = fs_.Open(name, OpenMode::kReadOnly, &file);
    if (s.code() == kFileNotFound) return Status::Ok();
    if (!s.ok()) return s;
    // Key files are numbered from 1, the arrays from 0, hence `k + 1`.
    key_open_[k] = KeyFile::Open(std::move(file), k + 1, kKeyLength[k],
                                 kKeyUnique[k], kKeyPayload[k], &keys_[k]);
    const Status& ks = key_open_[k];
    // These two codes describe the key file itself and are kept for CheckKey to report; any other
    // failure ends the check.
    if (!ks.ok() && ks.code() != kInvalidKeyFile &&
        ks.code() != kKeyFileMustBeRebuilt) {
      return ks;
    }
    return Status::Ok();
  }

  // Whether key file k is clean at LN.DAT's generation, of its file set:
  // the next start then replays nothing.
  bool KeyInStep(int k) const {
    // The pointer is tested first because a key file that is missing leaves it null. A generation
    // means something only within one file set, so the set's id must match as well.
    return keys_[k] != nullptr &&
           keys_[k]->header().file_set_id == records_->file_set_id() &&
           keys_[k]->header().generation == records_->state().generation;
  }

  // What open does not look at: redo slots that fail their checksum, doors
  // past the recorded end, and records or memos damaged on disk behind the
  // images the redo slots still hold.
  Status CheckRedo() {
    // Both keys must be in step; one that lags is enough to make a bad redo slot count as a
    // possible loss.
    const bool in_step = KeyInStep(0) && KeyInStep(1);
    const auto& blocks = records_->redo_blocks();
    for (int i = 0; i < 2; ++i) {
      if (blocks[i] != RecordFile::RedoBlock::kUnreadable) continue;
      // A slot that passes its checksum while the memos it carries do not
      // is as unreadable as a torn one, and named for what failed.
      const std::string slot =
          "LN.DAT: redo slot " + std::to_string(i + 1) +
          (records_->carried_damaged(i)
               ? ": the memos it carries fail their checksum"
               : " fails its checksum");
      if (in_step) {
        // The last session closed at the newest valid slot, so this one
        // held an older change, which is on disk.
        say_(slot +
             "; it held an earlier change, which is on disk, and the next "
             "change writes it anew");
      } else {
        Damage(slot +
               ": the change it held may be lost (a save cut short by a "
               "power cut also leaves this); --repair keeps every door that "
               "can be read");
      }
    }
    std::vector<uint32_t> above;
    Status s = records_->SoundSlotsAboveEnd(&above);
    if (!s.ok()) return s;
    for (uint32_t p : above) {
      RecordFile::SlotImage slot;
      bool ok = false;
      s = records_->ReadStoredSlot(p, &slot, &ok);
      if (!s.ok()) return s;
      const std::string door = Door(p, slot.data() + data_format::kSlotRecord);
      // The same stray door is damage or a remark depending on the redo slots: with one damaged,
      // the change that recorded the door may have been lost with it; with both sound, the add was
      // never completed.
      if (records_->redo_damaged()) {
        Damage("LN.DAT: " + door +
               " lies past the recorded end, its change's redo slot "
               "damaged; --repair keeps it");
      } else {
        say_("LN.DAT: " + door +
             " past the recorded end was never saved (an add cut short); "
             "the program leaves it out, --repair keeps it");
      }
    }
    // With a key out of step, the images in the redo slots may not have reached their places on
    // disk yet, so a difference there would prove no damage.
    if (!in_step) return Status::Ok();
    return records_->CompareHeldWithStored([&](uint32_t p, bool memo) {
      Damage(std::string(memo ? "LN.MEM: the memo" : "LN.DAT: the record") +
             " at position " + std::to_string(p) +
             " is damaged on disk; a redo slot still holds it, so reads do "
             "not show it yet, and --repair writes it again");
    });
  }

  Status CheckKey(int k) {
    const std::string name = kKeyNames[k];
    const Status& s0 = key_open_[k];
    if (s0.code() == kFileNotFound) {
      say_(name + " is missing; it is rebuilt at the next start");
      return Status::Ok();
    }
    if (s0.code() == kInvalidKeyFile) {
      Damage(name + " is not a key file of this kind");
      return Status::Ok();
    }
    std::unique_ptr<KeyFile>& key = keys_[k];
    // The status is tested first, so the header is read only from a key file that opened. Against
    // LN.DAT at generation 7, a key file at 6 is merely rebuilt; one at 8 is judged below.
    if (s0.code() == kKeyFileMustBeRebuilt ||
        key->header().file_set_id != records_->file_set_id() ||
        key->header().generation < records_->state().generation) {
      say_(name +
           " is out of step with LN.DAT; it is rebuilt at the next "
           "start");
      return Status::Ok();
    }
    if (key->header().generation > records_->state().generation) {
      if (!records_->redo_damaged()) {
        // Both redo slots are sound: LN.DAT is whole but older, a copy put
        // back. As the master it gets new keys.
        say_(name +
             " is newer than LN.DAT (an older LN.DAT put back?); it is "
             "rebuilt from LN.DAT at the next start");
        return Status::Ok();
      }
      // No return here: the entries are still read and compared with the records LN.DAT does hold.
      Damage(name + " is newer than LN.DAT: LN.DAT's last change is lost");
    }
    // Keeps the walk's memory bounded however large the key file is.
    key->SetCacheLimit(1024 * 1024);
    KeyFile::Cursor c = key->NewCursor();
    uint64_t entries = 0, bad = 0;
    std::array<uint8_t, kRecordSize> record, copy;
    uint8_t folded[kMaxKeyWidth];
    Status s;
    // `s` belongs to the cursor and `r` to the record read, so a bad record skips one entry
    // without ending the walk. At the end of the keys `s` is still ok and the cursor is no longer
    // valid.
    for (s = c.SeekFirst(); s.ok() && c.Valid(); s = c.Next()) {
      if (++entries % kProgressEvery == 0) {
        progress_("checking " + name + ": " + std::to_string(entries) + " of " +
                  std::to_string(readable_));
      }
      const uint32_t p = c.position();
      Status r = records_->Read(p, record.data(), nullptr);
      if (r.code() == kDamagedData) continue;  // reported with LN.DAT
      if (r.code() == kBadPosition) {
        ++bad;
        Damage(name + ": an entry points at position " + std::to_string(p) +
               ", which holds no door");
        continue;
      }
      if (!r.ok()) return r;
      // The key is worked out afresh from the record and compared with the stored one over the
      // key's full length.
      KeyOfPacked(static_cast<size_t>(k), record.data(), folded);
      if (std::memcmp(folded, c.key().data(), kKeyLength[k]) != 0) {
        ++bad;
        // Only for a key that carries a payload: key value and payload together must decode to the
        // whole record, byte for byte. A copy that does not decode counts as different.
        Damage(name + ": the entry of " + Door(p, record.data()) +
               " has another key value");
      } else if (kKeyPayload[k] > 0 &&
                 (!DecodeCopy(static_cast<size_t>(k), c.key().data(),
                              c.payload(), copy.data()) ||
                  copy != record)) {
        ++bad;
        Damage(name + ": the copy of " + Door(p, record.data()) +
               " differs from the record in LN.DAT");
      }
    }
    // A page failing in mid-walk is a finding, and the count tells how far the walk got. The
    // totals are not compared then, as the rest was not read.
    if (s.code() == kKeyFileMustBeRebuilt) {
      Damage(name + " is damaged after " + std::to_string(entries) +
             " entries (a page fails its checks)");
      return Status::Ok();
    }
    if (!s.ok()) return s;
    // Compared only when nothing else explains a difference. With 5 doors of which 1 is damaged,
    // the key rightly has 5 entries against 4 readable doors, which would be a false alarm.
    if (bad == 0 && unreadable_ == 0 && entries != readable_) {
      Damage(name + " holds " + std::to_string(entries) + " entries for " +
             std::to_string(readable_) + " doors");
    }
    say_(name + ": " + std::to_string(entries) + " entries read");
    return Status::Ok();
  }

  FileSystem& fs_;
  // References to the caller's functions, which must outlive the Checker.
  const SayFn& say_;
  const SayFn& progress_;
  std::unique_ptr<RecordFile> records_;
  // How each key file opened, set by OpenKey and read by CheckKey; `keys_` may be used only where
  // this is ok.
  std::array<Status, 2> key_open_;
  std::array<std::unique_ptr<KeyFile>, 2> keys_;
  // Filled by CheckRecords and used by CheckKey for its progress line and its comparison of
  // totals.
  uint64_t readable_ = 0;
  uint64_t unreadable_ = 0;
  uint64_t damaged_ = 0;
};

}  // namespace

// `*sound` starts false, so a check that fails midway never leaves it true.
Status CheckFileSet(FileSystem& fs, const SayFn& say, const SayFn& progress,
                    bool* sound) {
  *sound = false;
  return Checker(fs, say, progress).Run(sound);
}

}  // namespace lintel::store

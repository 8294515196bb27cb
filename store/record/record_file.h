// RecordFile: the records of LN.DAT and their memos in LN.MEM, with the redo
// slots that make every add, rewrite and delete all-or-nothing. It knows
// nothing of keys; DoorFile keeps the key files in step with it.
//
// Positions are 1-based record numbers. The file is the state recorded in
// the newest valid redo slot (generation, record count, free-list head,
// high water) plus the record and memo slots up to the high water.
//
// Errors: 35 no record at a position, 36 a damaged data file, 37 a damaged
// memo file, 47 after an earlier failed write or sync, 67 writing to a file
// opened read-only, and the system codes of Status::FromErrno.
#ifndef LINTEL_STORE_RECORD_RECORD_FILE_H_
#define LINTEL_STORE_RECORD_RECORD_FILE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "store/base/file_set_id.h"
#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/record/memo_heap.h"

namespace lintel::store {

// Recently used record slots (or memo blocks) by position, each checked when
// it was read or sealed when it was written: painting a list page again
// costs no system call and no checksum. Four ways per set, least recently
// used out; fixed memory, nothing allocated after construction.
class SlotCache {
 public:
  SlotCache(size_t entries, size_t item_size);
  // The cached item at `position`, or null.
  const uint8_t* Find(uint32_t position);
  void Put(uint32_t position, const uint8_t* item);
  void Erase(uint32_t position);
  void Clear();

 private:
  static constexpr size_t kWays = 4;
  size_t SetOf(uint32_t position) const;

  size_t item_size_;
  size_t sets_;
  std::vector<uint32_t> positions_;  // 0: empty
  std::vector<uint32_t> last_use_;
  std::unique_ptr<uint8_t[]> items_;
  uint32_t clock_ = 0;
};

class RecordFile {
 public:
  static constexpr char kDataName[] = "LN.DAT";
  static constexpr char kMemoName[] = "LN.MEM";
  using SlotImage = std::array<uint8_t, data_format::kSlotSize>;
  using MemoImage = std::array<uint8_t, memo_format::kMemoBlockSize>;

  struct State {
    uint64_t generation = 0;
    uint32_t record_count = 0;
    uint32_t free_head = 0;
    uint32_t high_water = 0;  // highest position ever used
    uint64_t heap_end = 0;    // LN.MEM's heap end; 0 with a version-1 file
  };
  // A committed change as its redo slot holds it: what a replay writes.
  struct Redo {
    uint64_t generation = 0;
    uint8_t op = 0;
    uint8_t flags = 0;
    uint32_t position = 0;
    SlotImage slot{};
    MemoImage memo{};
    MemoPlace place{};  // where the memo lies in a version-2 heap
  };
  // The memo image of a committed change, as the redo slots after it carry
  // it until LN.MEM is synced.
  struct CarriedMemo {
    uint64_t generation = 0;
    uint32_t position = 0;
    MemoImage memo{};
    MemoPlace place{};
  };
  // What a redo slot's block held at open: never written (or zeroed after a
  // change that did not commit), a valid slot, or bytes that are neither (a
  // write torn by a power cut, or damage).
  enum class RedoBlock : uint8_t { kEmpty, kValid, kUnreadable };

  // Opens LN.DAT and LN.MEM (both read-only when `read_only`), locks
  // LN.DAT, checks both headers and the sizes, and loads what the redo slots
  // hold; reads see their images at once. Writes nothing: the owner calls
  // Replay unless it knows the last session synced everything. Codes: 2
  // LN.DAT missing, 32 locked by another opener, 36 LN.DAT damaged, 73
  // LN.MEM missing, 37 LN.MEM damaged or of another file set.
  static Status Open(FileSystem& fs, bool read_only,
                     std::unique_ptr<RecordFile>* out);
  // Takes files already open and locked (Create's, or the door file's
  // open, which opens the whole set at once).
  static Status Attach(std::unique_ptr<File> data, std::unique_ptr<File> memo,
                       bool read_only, std::unique_ptr<RecordFile>* out);

  // Empty files of a new file set, each written whole and synced.
  static Status WriteNewMemoFile(File& memo, const FileSetId& id);
  static Status WriteNewDataFile(File& data, const FileSetId& id);

  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // For a file whose syncs cost nothing until it is synced whole (a new
  // set written under the staged names): no memo is carried in the redo
  // slots, LN.MEM being synced instead (its quieted sync costing nothing)
  // once kQuietPending memos wait for their directory entries, which are
  // then written together.
  void set_carry_memos(bool carry) {
    carry_room_ = carry ? data_format::kCarriedRoom : 0;
  }

  const State& state() const { return state_; }
  // LN.MEM's layout: memo_format::kVersion or kVersionHeap.
  uint32_t memo_version() const { return memo_version_; }
  // Heap bytes no live memo uses (version 2), as counted since the last
  // compaction: at the last close, plus this session's rewrites and
  // deletes.
  uint64_t memo_garbage() const { return garbage_; }
  // Garbage passes a quarter of the heap and kCompactAt: a close compacts.
  static constexpr uint64_t kCompactAt = 256 * 1024;
  bool memo_compaction_due() const {
    const uint64_t heap = state_.heap_end - memo_format::kHeapStart;
    return memo_version_ == memo_format::kVersionHeap && !read_only_ &&
           garbage_ >= kCompactAt && garbage_ > heap / 4;
  }
  // Writes every live memo into `out`, a new empty file, as a version-2
  // memo file based at the current generation, and syncs it. Only when
  // nothing is left to replay (after Flush).
  Status WriteMemoCopy(File& out);
  // Takes `memo` (written by WriteMemoCopy and put in place under the live
  // name) as LN.MEM.
  Status AdoptMemoFile(std::unique_ptr<File> memo);
  const FileSetId& file_set_id() const { return id_; }
  bool read_only() const { return read_only_; }
  bool writes_stopped() const { return stopped_; }

  // The record at `position` (and its memo unless `memo` is null). 35 when
  // the position holds no record.
  Status Read(uint32_t position, uint8_t* record, uint8_t* memo);
  // The memo of the record at `position`, which the caller has read.
  Status ReadMemo(uint32_t position, uint8_t* memo);
  // For a scan about to read the memos of `positions`: their directory
  // entries read ahead at once (MemoHeap::ReadAhead). Nothing for a
  // version-1 LN.MEM, where a memo is one read already.
  void ReadMemosAhead(std::vector<uint32_t> positions) {
    if (heap()) heap_.ReadAhead(std::move(positions));
  }
  // Whether reading ahead would spare the memo read of `position` a read.
  bool MemoWantsReadAhead(uint32_t position) {
    return heap() && !heap_.ReadAheadHolds(position);
  }
  // Every record in position order, read in large sequential reads.
  Status Scan(const std::function<Status(uint32_t, const uint8_t*)>& fn);

  // The changes. Each returns once the change is durable; *committed tells
  // whether it is, also when a later step failed (the caller must then
  // treat the change as made). A failure before the commit point leaves
  // the change undone: anything but a device fault (a full disk above all)
  // is undone at once and changes go on. A device fault, or any failure
  // after the commit point, stops the file: every later change gives 47
  // until Recover succeeds.
  Status Add(const uint8_t* record, const uint8_t* memo, uint32_t* position,
             bool* committed);
  // `record` or `memo` null: that part stays as it is.
  Status Rewrite(uint32_t position, const uint8_t* record, const uint8_t* memo,
                 bool* committed);
  Status Delete(uint32_t position, bool* committed);
  // Makes every in-place write durable (before the key files are marked
  // clean at close). The memos the newest redo slot carries are made void
  // once LN.MEM holds them durably, so that the next open holds none.
  Status Flush();
  // Gives back the zeros adds grew LN.DAT by past its last slot (an add
  // past the file's end grows it by a chunk, so that the commits after it
  // change no file size): at close, once the key files are clean, so that
  // a full disk is met where it was. (Flush gives back LN.MEM's.)
  Status TrimGrowth();
  // Writes every image the redo slots hold, the memos the newest carries
  // first, in place again, not synced (Flush syncs them; the next change
  // carries the memos, and its commit syncs LN.DAT). Idempotent; nothing on
  // a read-only file.
  Status Replay();
  // After a failure: writes every image the redo slots hold and syncs both
  // files (as a rebuild of the keys does first), makes sure the redo slot of a
  // change that did not commit is not valid on disk, and gives back the space a
  // change that did not commit took. Changes go on afterwards; on failure the
  // file stays stopped.
  Status Recover();

  // --- what a check and a rebuild look at beyond open's checks ---

  const std::array<RedoBlock, 2>& redo_blocks() const { return redo_blocks_; }
  // A redo block is unreadable: the change it held may be lost (or was cut
  // short by a power cut before it committed).
  bool redo_damaged() const {
    return redo_blocks_[0] == RedoBlock::kUnreadable ||
           redo_blocks_[1] == RedoBlock::kUnreadable;
  }
  // Redo block i is unreadable only for the memos it carries: its slot
  // passes its checksum, they do not.
  bool carried_damaged(int i) const { return carried_damaged_[i]; }
  // The memo at `position` as the file holds it (version 1 or 2), not the
  // held image: *sound tells whether it is there and passes its checksum.
  Status ReadStoredMemo(uint32_t position, MemoImage* memo, bool* sound);
  // Version 2: the heap as --check surveys it (MemoHeap::SurveyHeap), the
  // positions that hold a record live.
  Status SurveyMemoHeap(MemoHeap::Survey* out);
  // The slot at `position` as the file holds it, not the held image: *sound
  // tells whether it passes its checksum.
  Status ReadStoredSlot(uint32_t position, SlotImage* slot, bool* sound);
  // The positions past the high water whose slot holds a sound record: an
  // add whose commit was cut short, or whose redo slot was damaged since.
  Status SoundSlotsAboveEnd(std::vector<uint32_t>* positions);
  // Calls `differs(position, memo)` for each newest held image (a carried
  // memo included) whose copy in place fails its checksum or is not the
  // image: after a clean close the two are the same, so a difference is
  // damage on disk that the held image hides from every read (and that
  // shows once the image leaves its slot).
  Status CompareHeldWithStored(
      const std::function<void(uint32_t position, bool memo)>& differs);
  // For the rebuild of the keys, after Replay and Flush, when a redo block
  // is unreadable: an add the damaged slot held (a sound record and memo
  // just past the high water, with no free slot it would have taken
  // instead) is made again, committed as any add is, so its door is kept;
  // otherwise the block is zeroed and synced, as Recover does for a change
  // that did not commit. *adopted tells which.
  Status SettleDamagedRedo(bool* adopted);

 private:
  RecordFile(std::unique_ptr<File> data, std::unique_ptr<File> memo,
             bool read_only);
  // Open's checks, in order (Load runs them).
  Status Load();
  Status LoadHeader(uint64_t* size);
  Status LoadRedoSlots();
  Status CheckState() const;
  Status CheckSizes(uint64_t data_size);
  Status LoadMemoHeader(uint64_t memo_size);

  Status Commit(Redo redo, const State& after, bool* committed);
  // The newest held change with this position and image, or null.
  const Redo* Held(uint32_t position, uint8_t flag) const;
  // The newest memo image held for `position`, in a redo slot or carried,
  // or null.
  const MemoImage* HeldMemo(uint32_t position) const;
  void ForgetCarried() {
    pending_memos_.clear();
    pending_bytes_ = 0;
  }
  // The slot at `position`, checked (36 when it fails its CRC).
  Status ReadSlot(uint32_t position, SlotImage* slot);
  // In-place writes, through the caches.
  Status WriteSlot(uint32_t position, const SlotImage& slot);
  Status WriteMemo(uint32_t position, const MemoImage& memo);
  // A memo in a version-2 heap: the part past the heap end, and the part
  // in place (after the commit; a replay writes both). A change's memo
  // past LN.MEM's end (`grows`) carries zeros after it up to the next
  // kGrowChunk boundary, in the same write, so that the memos after it are
  // written within the file and LN.MEM's syncs change no size, as LN.DAT's
  // do (WriteGrowingSlot); Flush gives them back.
  Status WriteMemoHeap(uint32_t position, const MemoImage& memo,
                       const MemoPlace& place, bool grows = false);
  Status WriteMemoInPlace(uint32_t position, const MemoImage& memo,
                          const MemoPlace& place);
  // Writes a committed memo again as a replay does: nothing when the memo
  // file was written whole after it (base generation).
  Status ReplayMemo(uint64_t generation, uint32_t position,
                    const MemoImage& memo, const MemoPlace& place);
  bool heap() const { return memo_version_ == memo_format::kVersionHeap; }
  // The memo an add of `position` past the high water wrote at the heap
  // end before its commit, if it is there whole (*found).
  Status FindGrowingMemo(uint32_t position, MemoImage* memo, bool* found);
  // Version 2: the entries of the pending memos (committed, not yet in
  // place), written before LN.MEM is synced.
  Status WritePendingEntries();
  // Those entries written and LN.MEM synced: nothing carried is needed.
  Status SyncMemoFile();
  // The stored size of what a change at `position` replaces: the newest
  // pending memo there, else the entry.
  uint64_t StoredSizeNow(uint32_t position, uint64_t entry) const;
  // The stored size of a version-2 entry, 0 for none.
  static uint64_t StoredSize(uint64_t entry) {
    return entry == 0 ? 0
                      : memo_format::RecordSize(MemoHeap::EntryLength(entry));
  }
  // The slot of an add that makes the files longer; past LN.DAT's end it
  // grows the file by a chunk of zeros too.
  Status WriteGrowingSlot(uint32_t position, const SlotImage& slot);
  Status Stop(Status s) {
    stopped_ = true;
    return s;
  }
  // A failure before the commit point: stops, and undoes at once unless it
  // is a device fault.
  Status Uncommitted(Status s);
  // Syncs what is unsynced, stopped or not.
  Status SyncAll();

  std::unique_ptr<File> data_;
  std::unique_ptr<File> memo_;
  SlotCache slot_cache_;
  SlotCache memo_cache_;
  bool read_only_;
  bool stopped_ = false;
  uint32_t memo_version_ = memo_format::kVersion;
  // Version 2: the header as last written, the heap, the garbage.
  MemoHeapHeader memo_header_;
  MemoHeap heap_;
  uint64_t garbage_ = 0;
  // A change that did not commit wrote past the heap end.
  bool heap_grown_ = false;
  // LN.MEM's size as last written or read (version 2), and before the
  // change that did not commit: it may run past the heap end, where
  // nothing is read.
  uint64_t memo_size_ = 0;
  uint64_t memo_grown_from_ = 0;
  // LN.MEM's size at open (version 2): Flush cuts no lower.
  uint64_t memo_opened_size_ = 0;
  FileSetId id_{};
  State state_;
  // held_[0] is the newest; held_[1] the one before it, when its slot still
  // holds it.
  std::array<Redo, 2> held_{};
  std::array<RedoBlock, 2> redo_blocks_{};
  std::array<bool, 2> carried_damaged_{};
  // The memo images of the committed changes since LN.MEM was last synced,
  // oldest first, and the room they take as carried memos: the next redo
  // slot carries them all, so that LN.MEM needs a sync only when they would
  // not fit in its block.
  std::vector<CarriedMemo> pending_memos_;
  size_t pending_bytes_ = 0;
  size_t carry_room_ = data_format::kCarriedRoom;
  static constexpr size_t kQuietPending = 512;
  // The newest redo slot on disk carries memos.
  bool top_carries_ = false;
  // Oldest generation whose in-place writes to the file are not yet synced;
  // 0 for none.
  uint64_t data_unsynced_ = 0;
  uint64_t memo_unsynced_ = 0;
  // The generation whose redo slot was written (or its write begun) but not
  // committed; 0 for none.
  uint64_t in_doubt_ = 0;
  // A change that did not commit wrote above the high water, LN.DAT then
  // being grown_from_ bytes long.
  bool grown_ = false;
  uint64_t grown_from_ = 0;
  // LN.DAT's size as last written or read, and at open; it may run past
  // the high water by zeros (WriteGrowingSlot) until TrimGrowth.
  uint64_t data_size_ = 0;
  uint64_t opened_size_ = 0;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_RECORD_FILE_H_

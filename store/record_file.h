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
#ifndef LINTEL_STORE_RECORD_FILE_H_
#define LINTEL_STORE_RECORD_FILE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "store/btree.h"
#include "store/data_format.h"
#include "store/file_system.h"
#include "store/memo_format.h"
#include "store/status.h"

namespace lintel::store {

// A few recently used 4 KiB blocks of one file, written through. Reads of
// records and memos go through it so that painting the same list page again
// costs no system call.
class BlockCache {
 public:
  explicit BlockCache(size_t blocks);
  // Bytes [offset, offset + n) into `out`; *got is less than n only at the
  // end of the file.
  Status Read(File& file, uint64_t offset, uint8_t* out, size_t n, size_t* got);
  // Writes to the file, then into the cached blocks it covers.
  Status Write(File& file, uint64_t offset, const uint8_t* data, size_t n);
  void Clear();

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};
  struct Frame {
    uint64_t block = kNone;
    uint32_t valid = 0;  // bytes of the block the file holds
    uint64_t last_use = 0;
  };
  Frame* Find(uint64_t block);
  Frame* Victim();
  uint8_t* DataOf(const Frame* f) {
    return storage_.data() + (f - frames_.data()) * data_format::kBlockSize;
  }

  std::vector<Frame> frames_;
  std::vector<uint8_t> storage_;
  uint64_t clock_ = 0;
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
  };

  // Opens LN.DAT (read-only when it has no write bit) and LN.MEM, locks
  // LN.DAT, checks both headers and the sizes, and replays the redo slots.
  // Codes: 2 LN.DAT missing, 32 locked by another opener, 36 LN.DAT damaged,
  // 73 LN.MEM missing, 37 LN.MEM damaged or of another file set.
  static Status Open(FileSystem& fs, std::unique_ptr<RecordFile>* out);
  // Takes files already open and locked (Create's).
  static Status Attach(std::unique_ptr<File> data, std::unique_ptr<File> memo,
                       bool read_only, std::unique_ptr<RecordFile>* out);

  // Empty files of a new file set, each written whole and synced.
  static Status WriteNewMemoFile(File& memo, const FileSetId& id);
  static Status WriteNewDataFile(File& data, const FileSetId& id);

  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  const State& state() const { return state_; }
  const FileSetId& file_set_id() const { return id_; }
  bool read_only() const { return read_only_; }
  bool writes_stopped() const { return stopped_; }

  // The record at `position` (and its memo unless `memo` is null). 35 when
  // the position holds no record.
  Status Read(uint32_t position, uint8_t* record, uint8_t* memo);
  // Every record in position order, read in large sequential reads.
  Status Scan(const std::function<Status(uint32_t, const uint8_t*)>& fn);

  // The changes. Each returns once the change is durable; *committed tells
  // whether it is, also when a later step failed (the caller must then
  // treat the change as made). After any failed write or sync every later
  // change gives 47.
  Status Add(const uint8_t* record, const uint8_t* memo, uint32_t* position,
             bool* committed);
  // `record` or `memo` null: that part stays as it is.
  Status Rewrite(uint32_t position, const uint8_t* record, const uint8_t* memo,
                 bool* committed);
  Status Delete(uint32_t position, bool* committed);
  // Makes every in-place write durable (before the key files are marked
  // clean at close).
  Status Flush();

 private:
  // A committed change still held in a redo slot: what a replay writes.
  struct Redo {
    uint64_t generation = 0;
    uint8_t op = 0;
    uint8_t flags = 0;
    uint32_t position = 0;
    SlotImage slot{};
    MemoImage memo{};
  };

  RecordFile(std::unique_ptr<File> data, std::unique_ptr<File> memo,
             bool read_only);
  Status Load();
  Status Replay();
  Status Commit(Redo redo, const State& after, bool* committed);
  // The newest held change with this position and image, or null.
  const Redo* Held(uint32_t position, uint8_t flag) const;
  Status ReadSlot(uint32_t position, SlotImage* slot);
  Status Stop(Status s) {
    stopped_ = true;
    return s;
  }

  std::unique_ptr<File> data_;
  std::unique_ptr<File> memo_;
  BlockCache data_cache_;
  BlockCache memo_cache_;
  bool read_only_;
  bool stopped_ = false;
  FileSetId id_{};
  State state_;
  // held_[0] is the newest; held_[1] the one before it, when its slot still
  // holds it.
  std::array<Redo, 2> held_{};
  // Oldest generation whose in-place writes to the file are not yet synced;
  // 0 for none.
  uint64_t data_unsynced_ = 0;
  uint64_t memo_unsynced_ = 0;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_FILE_H_

// The version-2 memo file's heap and directory (memo_format.h): finding,
// reading and placing the memo of a position. The record file keeps one
// over its LN.MEM; repair reads a damaged one through another, and a new
// file (conversion, compaction) is written through MemoHeapWriter.
#ifndef LINTEL_STORE_RECORD_MEMO_HEAP_H_
#define LINTEL_STORE_RECORD_MEMO_HEAP_H_

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "store/base/file_set_id.h"
#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/record/memo_format.h"

namespace lintel::store {

// Where a change's memo goes: its record at `offset`, after the `pages` new
// directory pages it takes (the upper level first).
struct MemoPlace {
  uint64_t offset = 0;
  uint8_t pages = 0;
};

// The memo text as a memo block holds it: 320 bytes, then a CRC over the
// position and them (as the redo slots and the caches keep it).
using MemoText = std::array<uint8_t, memo_format::kMemoBlockSize>;

// A version-2 header and what it says.
struct MemoHeapHeader {
  FileSetId id{};
  uint64_t base_generation = 0;
  uint64_t base_heap_end = memo_format::kHeapStart;
  uint64_t garbage = 0;  // beside the header: see EncodeGarbage
};
void EncodeMemoHeapHeader(const MemoHeapHeader& h, uint8_t* out);
// False unless `in` is a sound version-2 header of the sizes of this
// program, with a base heap end within the heap's limits.
bool DecodeMemoHeapHeader(const uint8_t* in, MemoHeapHeader* h);
// The garbage hint beside the header (kGarbageSize bytes); 0 when torn.
void EncodeGarbage(uint64_t garbage, uint8_t* out);
uint64_t DecodeGarbage(const uint8_t* in);

class MemoHeap {
 public:
  // `file` is not owned. Nothing at or past `heap_end` is read.
  MemoHeap(File* file, uint64_t heap_end) : file_(file), heap_end_(heap_end) {}

  uint64_t heap_end() const { return heap_end_; }
  void set_file(File* file) {
    file_ = file;
    ForgetPages();
  }
  void set_heap_end(uint64_t end) { heap_end_ = end; }
  // The pages found so far are forgotten (the file was replaced).
  void ForgetPages();

  // For a scan about to read the memos of `positions` in that order (at
  // most kReadAheadLimit of them kept): their directory entries, read now
  // with each directory page they need read once, in the file's order, and
  // kept in place of those read ahead before, so that each memo then costs
  // one read of the file. Only a hint: a position whose entry cannot be
  // read here is left to Read, which meets the fault when it comes to it.
  static constexpr size_t kReadAheadLimit = 65536;
  void ReadAhead(std::vector<uint32_t> positions);
  // Whether the last ReadAhead holds the entry of `position`, as the next
  // of the scan it was read for.
  bool ReadAheadHolds(uint32_t position) { return AheadEntry(position); }

  // The directory entry of `position`: 0 when none was written. 37 for a
  // pointer that leads outside the heap.
  Status Entry(uint32_t position, uint64_t* entry);
  // The memo of `position` as stored, sealed as a memo block; *sound false
  // when there is none, it lies outside the heap or fails its CRC. 37 for a
  // pointer outside the heap.
  Status Read(uint32_t position, MemoText* memo, bool* sound);
  // Where a memo of n bytes for `position` goes when the heap ends at
  // heap_end(); *old_entry, when not null, the entry it replaces (0 for
  // none). 28 when the heap would pass its limit.
  Status Plan(uint32_t position, size_t n, MemoPlace* place,
              uint64_t* old_entry);
  // What --check reads beyond each memo: the directory pages reached from
  // the root and the records of the positions `live` names, laid side by
  // side. Pages or records that leave the heap or overlap are damage.
  struct Survey {
    uint64_t pages = 0;                 // directory pages reached
    uint64_t live_bytes = 0;            // the live positions' records
    std::vector<uint32_t> outside;      // live entries leaving the heap
    std::vector<uint32_t> overlapping;  // live records sharing bytes
    bool pages_damaged = false;  // a page outside the heap or overlapping
  };
  Status SurveyHeap(const std::function<bool(uint32_t)>& live, Survey* out);
  // The memo an add of `position` wrote at the heap end before a commit
  // that did not reach the disk whole (its pages, then its record), when
  // it is there whole (*found).
  Status FindAppended(uint32_t position, MemoText* memo, bool* found);
  // The part of a change that lies at or past the heap end: its new pages
  // and its record, then `zeros` zero bytes, in one write. Nothing reads
  // them before WriteInPlace.
  Status WriteHeap(uint32_t position, const MemoText& memo,
                   const MemoPlace& place, size_t zeros = 0);
  // The part written in place after the commit: the entry, or the pointer
  // to the first new page (whose pages already hold the entry).
  Status WriteInPlace(uint32_t position, const MemoText& memo,
                      const MemoPlace& place);
  // The new pages a committed change at `place` took, known from now on
  // (their pointer is written with the entry, later).
  void NotePages(uint32_t position, const MemoPlace& place);
  // The entries of positions first, first + 1, ..., all in one directory
  // page that exists, in one write.
  Status WriteEntries(uint32_t first, std::span<const uint64_t> entries);
  // Heap end after a change of n bytes at `place`.
  static uint64_t EndAfter(size_t n, const MemoPlace& place) {
    return place.offset + memo_format::RecordSize(n);
  }
  // The place of a memo of n bytes whose change ended the heap at `end`.
  static MemoPlace PlaceBefore(uint64_t end, size_t n, uint8_t pages) {
    return {end - memo_format::RecordSize(n), pages};
  }
  static uint64_t EncodeEntry(uint64_t offset, size_t n) {
    return offset << memo_format::kEntryLengthBits | n;
  }
  static size_t EntryLength(uint64_t entry) {
    return static_cast<size_t>(entry &
                               ((1u << memo_format::kEntryLengthBits) - 1));
  }
  static uint64_t EntryOffset(uint64_t entry) {
    return entry >> memo_format::kEntryLengthBits;
  }
  // The record's CRC: the position, n and the memo's first n bytes.
  static uint32_t RecordCrc(uint32_t position, const uint8_t* text, size_t n);

 private:
  // Finds the pages of `position`'s path down to `depth` (1 to 3); *found
  // the levels found (the pages past it do not exist yet), *page the offset
  // of the deepest found (the root's offset when none).
  Status Walk(uint32_t position, int depth, int* found, uint64_t* page);
  Status ReadItem(uint64_t at, uint64_t* item);
  // The entry at `index` of the directory page at `page`, through a small
  // cache of blocks of directory pages (a memo read costs one read of the
  // file when its block is held, and a miss reads one block).
  Status ReadEntry(uint64_t page, size_t index, uint64_t* entry);
  // The cached blocks of the page at `page` take the `count` items written
  // from `index` on; with `items` null they are forgotten (what the file
  // holds there is unknown).
  void NoteWritten(uint64_t page, size_t index, const uint8_t* items,
                   size_t count);
  size_t CacheSlot(uint64_t block) const;

  // The entries read ahead are forgotten (a write may have changed them).
  void ForgetReadAhead() {
    ahead_positions_.clear();
    ahead_entries_.clear();
    ahead_next_ = 0;
  }
  // The read-ahead entry of `position` when it is the one the scan has come
  // to or the one after it (then the scan moves on to it); else null.
  const uint64_t* AheadEntry(uint32_t position);
  // A read-ahead entry of `position`, when held, takes the one written.
  void NoteAhead(uint32_t position, uint64_t entry);

  File* file_;
  uint64_t heap_end_;
  // The entries of the last ReadAhead, in the order given (the order the
  // scan reads them in; kUnread for one not read), and the one the scan has
  // come to.
  static constexpr uint64_t kUnread = ~uint64_t{0};
  std::vector<uint32_t> ahead_positions_;
  std::vector<uint64_t> ahead_entries_;
  size_t ahead_next_ = 0;
  std::array<std::unordered_map<uint32_t, uint64_t>, memo_format::kLevels>
      pages_;
  // Blocks of directory pages read, direct-mapped by offset: 1,024 blocks
  // of 64 entries (384 KiB), allocated at the first read.
  static constexpr size_t kBlockItems = 64;
  static constexpr size_t kBlockBytes = kBlockItems * memo_format::kItemSize;
  static_assert(memo_format::kPageItems % kBlockItems == 0);
  static constexpr size_t kCachedBlocks = 1024;
  std::vector<uint64_t> cached_at_;
  std::vector<uint8_t> cached_;
};

// Writes a new version-2 memo file from position 1 up, one memo per
// position in rising order, in large sequential writes; the directory pages
// lie among the records, each written once it is whole. Finish writes the
// header and syncs.
class MemoHeapWriter {
 public:
  MemoHeapWriter(File* file, const FileSetId& id, uint64_t base_generation);
  // `position` above the one before; `memo` its 320 bytes.
  Status Add(uint32_t position, const uint8_t* memo);
  Status Finish();
  uint64_t heap_end() const { return end_; }

 private:
  Status FlushBuffer();
  Status ClosePage(int level);

  File* file_;
  FileSetId id_;
  uint64_t base_generation_;
  uint64_t end_ = memo_format::kHeapStart;
  // Bytes from buffer_at_ on, not yet written.
  std::vector<uint8_t> buffer_;
  uint64_t buffer_at_ = memo_format::kHeapStart;
  // The open page of each level (1 to 3): its key, offset and items.
  struct OpenPage {
    bool open = false;
    uint32_t key = 0;
    uint64_t offset = 0;
    std::array<uint8_t, memo_format::kPageSize> items{};
  };
  std::array<OpenPage, memo_format::kLevels> open_;
  std::array<uint8_t, memo_format::kRootItems * memo_format::kItemSize> root_{};
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_RECORD_MEMO_HEAP_H_

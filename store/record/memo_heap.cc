/*
 * Finds, writes and checks memos in the version-2 memo file, where three levels of pages below a
 * fixed root lead from a record position to its memo in the heap. A lookup tries the read-ahead
 * entries, then the cached page offsets, then the cached directory blocks, so a write has to bring
 * each of these up to date. A change takes its place from Plan, puts its new bytes there with
 * WriteHeap and links them in through one six-byte item in WriteInPlace. MemoHeapWriter instead
 * builds a whole file in one pass, with the header and root last.
 */
#include "store/record/memo_heap.h"

#include <algorithm>
#include <cstring>

#include "store/base/checksum.h"
#include "store/base/endian.h"

namespace lintel::store {

namespace mf = memo_format;

namespace {

uint64_t Get48(const uint8_t* p) {
  return uint64_t{Get32(p)} | uint64_t{Get16(p + 4)} << 32;
}

// Bits above 47 are dropped. An offset below kHeapLimit fits even as an entry, where it is shifted
// up by 9 bits.
void Put48(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put16(p + 4, static_cast<uint16_t>(v >> 32));
}

// The memo's length without its closing blanks.
size_t TextLength(const uint8_t* text) {
  size_t n = mf::kMemoSize;
  while (n > 0 && text[n - 1] == ' ') --n;
  // An all-blank memo has length 0, yet its entry differs from 0 (none), because its offset is at
  // least kHeapStart.
  return n;
}

// Appends the CRC of a version-1 memo block: the position's CRC seeds that of all 320 text bytes.
// A heap record's own CRC covers other bytes, so it cannot be copied here.
void SealText(uint32_t position, MemoText* memo) {
  uint8_t p[4];
  Put32(p, position);
  Put32(memo->data() + mf::kMemoCrc,
        Crc32c({memo->data(), mf::kMemoCrc}, Crc32c({p, 4})));
}

}  // namespace

void EncodeMemoHeapHeader(const MemoHeapHeader& h, uint8_t* out) {
  std::memset(out, 0, mf::kH2HeaderSize);
  std::memcpy(out + mf::kHdrMagic, mf::kMagic, sizeof(mf::kMagic));
  Put32(out + mf::kHdrVersion, mf::kVersionHeap);
  Put32(out + mf::kHdrMemoSize, mf::kMemoSize);
  Put32(out + mf::kH2PageSize, static_cast<uint32_t>(mf::kPageSize));
  Put32(out + mf::kH2HeapStart, static_cast<uint32_t>(mf::kHeapStart));
  std::memcpy(out + mf::kH2FileSetId, h.id.data(), h.id.size());
  Put64(out + mf::kH2BaseGeneration, h.base_generation);
  Put64(out + mf::kH2BaseHeapEnd, h.base_heap_end);
  // Computed last, as it covers all bytes before it, the zeroed reserved ones included.
  Put32(out + mf::kH2Crc, Crc32c({out, mf::kH2Crc}));
}

bool DecodeMemoHeapHeader(const uint8_t* in, MemoHeapHeader* h) {
  if (std::memcmp(in + mf::kHdrMagic, mf::kMagic, sizeof(mf::kMagic)) != 0 ||
      Get32(in + mf::kH2Crc) != Crc32c({in, mf::kH2Crc}) ||
      Get32(in + mf::kHdrVersion) != mf::kVersionHeap ||
      Get32(in + mf::kHdrMemoSize) != mf::kMemoSize ||
      Get32(in + mf::kH2PageSize) != mf::kPageSize ||
      Get32(in + mf::kH2HeapStart) != mf::kHeapStart) {
    return false;
  }
  std::memcpy(h->id.data(), in + mf::kH2FileSetId, h->id.size());
  h->base_generation = Get64(in + mf::kH2BaseGeneration);
  h->base_heap_end = Get64(in + mf::kH2BaseHeapEnd);
  // A base heap end of 4096 is an empty heap and passes. When this check fails, *h has already
  // been overwritten, so it means nothing after a false return.
  return h->base_generation != 0 && h->base_heap_end >= mf::kHeapStart &&
         h->base_heap_end <= mf::kHeapLimit;
}

void EncodeGarbage(uint64_t garbage, uint8_t* out) {
  Put64(out, garbage);
  Put32(out + 8, Crc32c({out, 8}));
}

uint64_t DecodeGarbage(const uint8_t* in) {
  return Get32(in + 8) == Crc32c({in, 8}) ? Get64(in) : 0;
}

// Position and length go in ahead of the text, so an intact record reached through another
// position's entry, or read with another length, does not match.
uint32_t MemoHeap::RecordCrc(uint32_t position, const uint8_t* text, size_t n) {
  uint8_t p[6];
  Put32(p, position);
  Put16(p + 4, static_cast<uint16_t>(n));
  return Crc32c({text, n}, Crc32c({p, sizeof(p)}));
}

void MemoHeap::ForgetPages() {
  for (auto& level : pages_) level.clear();
  // 0 marks an empty slot; it cannot be mistaken for a block, since directory pages start at
  // kHeapStart or later.
  std::fill(cached_at_.begin(), cached_at_.end(), 0);
  ForgetReadAhead();
}

// Answers while the scan keeps to the announced order. With positions 7, 3, 9 and the cursor on 7,
// asking for 7 again stays put and asking for 3 moves on by one, but asking for 9 straight after 7
// gives null, and Entry then goes to the directory.
const uint64_t* MemoHeap::AheadEntry(uint32_t position) {
  const size_t n = ahead_positions_.size();
  size_t i = ahead_next_;
  if (i + 1 < n && ahead_positions_[i] != position &&
      ahead_positions_[i + 1] == position) {
    ahead_next_ = ++i;
  }
  if (i >= n || ahead_positions_[i] != position ||
      ahead_entries_[i] == kUnread) {
    return nullptr;
  }
  return &ahead_entries_[i];
}

// Fetches the entries of a coming scan with one read per run of positions on the same directory
// page, and files them in the scan's order. It only saves reads: positions past the limit are cut
// off, and errors are left for the ordinary lookup to report.
void MemoHeap::ReadAhead(std::vector<uint32_t> positions) {
  ForgetReadAhead();
  if (positions.size() > kReadAheadLimit) positions.resize(kReadAheadLimit);
  // The entries in the scan's order, kUnread (an entry is 48 bits) for
  // those not read here.
  ahead_entries_.assign(positions.size(), kUnread);
  // Each position with its place in the scan, by rising position; the
  // directory pages are then met in order of their keys.
  struct Wanted {
    uint32_t position;
    uint32_t order;
  };
  std::vector<Wanted> wanted(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    wanted[i] = {positions[i], static_cast<uint32_t>(i)};
  }
  std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
    return a.position < b.position;
  });
  // Runs of wanted positions that share one directory page, [first, last).
  struct Run {
    uint64_t page;
    size_t first, last;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < wanted.size(); ++i) {
    int found = 0;
    uint64_t page = 0;
    // Position 0 would wrap round in position - 1. Like a position whose walk fails, it keeps
    // kUnread and gets no answer from the read-ahead.
    if (wanted[i].position == 0 ||
        !Walk(wanted[i].position, mf::kLevels, &found, &page).ok()) {
      continue;
    }
    if (found < mf::kLevels) {
      ahead_entries_[wanted[i].order] = 0;  // no directory page, no memo
    } else if (!runs.empty() && runs.back().page == page &&
               runs.back().last == i) {
      // Positions 1 to 512 share a directory page and 513 begins another. A position named twice
      // joins the run twice, and both its places are filled.
      runs.back().last = i + 1;
    } else {
      runs.push_back({page, i, i + 1});
    }
  }
  // Pages need not lie in the file in the order of their keys; this makes the reads go forward
  // through it.
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.page < b.page; });
  uint8_t items[mf::kPageSize];
  for (const Run& r : runs) {
    // The items from the run's first position to its last.
    const size_t lo = mf::ItemIndex(wanted[r.first].position, mf::kLevels);
    const size_t hi = mf::ItemIndex(wanted[r.last - 1].position, mf::kLevels);
    // For positions 5 to 9, lo is 4 and hi is 8, so 30 bytes are read from byte 24 of the page. A
    // run stays within one page, so it fits in `items`.
    const size_t size = (hi - lo + 1) * mf::kItemSize;
    size_t got = 0;
    if (!file_->Read(r.page + lo * mf::kItemSize, {items, size}, &got).ok()) {
      ForgetReadAhead();
      return;  // Read meets the fault again in its turn
    }
    if (got < size) std::memset(items + got, 0, size - got);
    for (size_t i = r.first; i < r.last; ++i) {
      const size_t at = mf::ItemIndex(wanted[i].position, mf::kLevels) - lo;
      ahead_entries_[wanted[i].order] = Get48(items + at * mf::kItemSize);
    }
  }
  // Set only after all runs are read, because AheadEntry matches against these positions.
  ahead_positions_ = std::move(positions);
}

// Keeps the read-ahead in step with a write. The loop goes on after a match, since the scan may
// name a position more than once.
void MemoHeap::NoteAhead(uint32_t position, uint64_t entry) {
  for (size_t i = 0; i < ahead_positions_.size(); ++i) {
    if (ahead_positions_[i] == position) ahead_entries_[i] = entry;
  }
}

// A block can be cached in one slot only; when two blocks share a slot, reading one drives out the
// other.
size_t MemoHeap::CacheSlot(uint64_t block) const {
  return static_cast<size_t>((block * 0x9E3779B97F4A7C15ull) >> 40) %
         kCachedBlocks;
}

// Reads one directory item through the block cache, whose memory is taken on the first call.
// `page` has to be a directory page found by Walk.
Status MemoHeap::ReadEntry(uint64_t page, size_t index, uint64_t* entry) {
  if (cached_at_.empty()) {
    cached_at_.assign(kCachedBlocks, 0);
    cached_.resize(kCachedBlocks * kBlockBytes);
  }
  const uint64_t block = page + index / kBlockItems * kBlockBytes;
  const size_t at = index % kBlockItems * mf::kItemSize;
  const size_t slot = CacheSlot(block);
  uint8_t* copy = cached_.data() + slot * kBlockBytes;
  if (cached_at_[slot] != block) {
    size_t got = 0;
    // Emptied before the read overwrites the copy; after a failed read the slot would otherwise
    // still pass for the old block.
    cached_at_[slot] = 0;
    Status s = file_->Read(block, {copy, kBlockBytes}, &got);
    if (!s.ok()) return s;
    // A block the file does not hold wholly is not kept (what is missing
    // reads as zeros).
    if (got < kBlockBytes) {
      std::memset(copy + got, 0, kBlockBytes - got);
      *entry = Get48(copy + at);
      return Status::Ok();
    }
    cached_at_[slot] = block;
  }
  *entry = Get48(copy + at);
  return Status::Ok();
}

// Carries a write of `count` items into the blocks that are cached, or, when `items` is null,
// drops those blocks because the file's content is in doubt. Blocks not cached need nothing, as
// ReadEntry will fetch them from the file.
void MemoHeap::NoteWritten(uint64_t page, size_t index, const uint8_t* items,
                           size_t count) {
  if (cached_at_.empty()) return;
  for (size_t i = 0; i < count;) {
    const size_t item = index + i;
    // The items left in this block, so that a write across a boundary is handled block by block.
    const size_t n = std::min(count - i, kBlockItems - item % kBlockItems);
    const uint64_t block = page + item / kBlockItems * kBlockBytes;
    const size_t slot = CacheSlot(block);
    if (cached_at_[slot] == block) {
      if (items == nullptr) {
        cached_at_[slot] = 0;
      } else {
        std::memcpy(cached_.data() + slot * kBlockBytes +
                        item % kBlockItems * mf::kItemSize,
                    items + i * mf::kItemSize, n * mf::kItemSize);
      }
    }
    i += n;
  }
}

// Sets the entries of consecutive positions with one write into the directory page of `first`. The
// span has to end within that page: from position 510, which is item 509, at most three entries
// fit.
Status MemoHeap::WriteEntries(uint32_t first,
                              std::span<const uint64_t> entries) {
  int found = 0;
  uint64_t page = 0;
  Status s = Walk(first, mf::kLevels, &found, &page);
  if (!s.ok()) return s;
  // No pages are made here, so a missing one is an error, whereas Entry takes it to mean no memo.
  if (found < mf::kLevels) return Status(kDamagedMemo);
  std::vector<uint8_t> b(entries.size() * mf::kItemSize);
  for (size_t i = 0; i < entries.size(); ++i) {
    Put48(b.data() + i * mf::kItemSize, entries[i]);
  }
  const size_t index = mf::ItemIndex(first, mf::kLevels);
  s = file_->Write(page + index * mf::kItemSize, b);
  if (s.ok()) {
    NoteWritten(page, index, b.data(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      NoteAhead(first + static_cast<uint32_t>(i), entries[i]);
    }
  } else {
    // What the file holds there is unknown.
    NoteWritten(page, index, nullptr, entries.size());
    ForgetReadAhead();
  }
  return s;
}

Status MemoHeap::ReadItem(uint64_t at, uint64_t* item) {
  uint8_t b[mf::kItemSize];
  size_t got = 0;
  Status s = file_->Read(at, b, &got);
  if (!s.ok()) return s;
  // A page the file does not hold wholly reads as zeros past its end (a
  // page written in the same change, not yet synced, is replayed before).
  if (got < sizeof(b)) std::memset(b + got, 0, sizeof(b) - got);
  *item = Get48(b);
  return Status::Ok();
}

// Goes down at most `depth` levels towards `position` and gives the number of pages met and the
// offset of the last, or the root's if none. A zero item ends the walk with Ok, so callers have to
// look at `found`. Position 513 follows item 0 of the root, item 0 of level 1 and item 1 of level
// 2, and is item 0 of the directory page reached.
Status MemoHeap::Walk(uint32_t position, int depth, int* found,
                      uint64_t* page) {
  uint64_t at = mf::kRootOffset;
  *found = 0;
  *page = at;
  for (int level = 1; level <= depth; ++level) {
    auto& cache = pages_[level - 1];
    const uint32_t key = mf::PageKey(position, level);
    auto it = cache.find(key);
    uint64_t next = 0;
    if (it != cache.end()) {
      next = it->second;
    } else {
      Status s = ReadItem(
          at + mf::ItemIndex(position, level - 1) * mf::kItemSize, &next);
      if (!s.ok()) return s;
      if (next == 0) return Status::Ok();
      // The page has to lie wholly inside the heap. Comparing with heap_end_ first keeps the
      // unsigned subtraction from wrapping.
      if (next < mf::kHeapStart || next > heap_end_ ||
          heap_end_ - next < mf::kPageSize) {
        return Status(kDamagedMemo);
      }
      // Later walks use this offset without checking it again, so ForgetPages has to run if the
      // directory may have changed underneath. A missing page is not cached and is looked for
      // again.
      cache.emplace(key, next);
    }
    at = next;
    *found = level;
    *page = at;
  }
  return Status::Ok();
}

Status MemoHeap::Entry(uint32_t position, uint64_t* entry) {
  if (const uint64_t* ahead = AheadEntry(position)) {
    *entry = *ahead;
    return Status::Ok();
  }
  *entry = 0;
  int found = 0;
  uint64_t page = 0;
  Status s = Walk(position, mf::kLevels, &found, &page);
  // A path that ends early means the position has no memo: the status is Ok and the entry stays 0.
  if (!s.ok() || found < mf::kLevels) return s;
  return ReadEntry(page, mf::ItemIndex(position, mf::kLevels), entry);
}

// Only a failed lookup or file read gives an error. No memo, an entry outside the heap, a record
// cut short and a wrong CRC all return Ok with *sound false and *memo untouched.
Status MemoHeap::Read(uint32_t position, MemoText* memo, bool* sound) {
  *sound = false;
  uint64_t entry = 0;
  Status s = Entry(position, &entry);
  if (!s.ok() || entry == 0) return s;
  const size_t n = EntryLength(entry);
  const uint64_t at = EntryOffset(entry);
  // The length has 9 bits and could say up to 511, so it is checked before it sizes the read into
  // `b`.
  if (n > mf::kMemoSize || at < mf::kHeapStart || at > heap_end_ ||
      heap_end_ - at < mf::RecordSize(n)) {
    return Status::Ok();
  }
  uint8_t b[mf::kMemoSize + mf::kRecordCrcSize];
  size_t got = 0;
  s = file_->Read(at, {b, mf::RecordSize(n)}, &got);
  if (!s.ok() || got != mf::RecordSize(n)) return s;
  if (Get32(b + n) != RecordCrc(position, b, n)) return Status::Ok();
  std::memset(memo->data(), ' ', mf::kMemoSize);
  std::memcpy(memo->data(), b, n);
  SealText(position, memo);
  *sound = true;
  return Status::Ok();
}

// Works out where a new memo of n bytes would go, without writing or moving the heap's end: the
// missing pages first, then the record. For position 1 in an empty heap all three pages are
// missing, so the offset is 4096 + 3 * 3072 = 13312. `old_entry`, if given, gets the entry now in
// force, or 0.
Status MemoHeap::Plan(uint32_t position, size_t n, MemoPlace* place,
                      uint64_t* old_entry) {
  if (old_entry != nullptr) *old_entry = 0;
  int found = 0;
  uint64_t page = 0;
  Status s = Walk(position, mf::kLevels, &found, &page);
  if (!s.ok()) return s;
  if (found == mf::kLevels && old_entry != nullptr) {
    s = ReadEntry(page, mf::ItemIndex(position, mf::kLevels), old_entry);
    if (!s.ok()) return s;
  }
  place->pages = static_cast<uint8_t>(mf::kLevels - found);
  place->offset = heap_end_ + place->pages * mf::kPageSize;
  if (EndAfter(n, *place) > mf::kHeapLimit) return Status(kDiskFull);
  return Status::Ok();
}

// Looks for a record of `position` lying where Plan would put its next memo, though no entry leads
// there yet. A heap too full for one counts as not found.
Status MemoHeap::FindAppended(uint32_t position, MemoText* memo, bool* found) {
  *found = false;
  MemoPlace place;
  Status s = Plan(position, 0, &place, nullptr);
  if (s.code() == kDiskFull) return Status::Ok();
  if (!s.ok()) return s;
  // The record's length is not known: the one whose CRC holds, of those
  // the file has room for, the longest first.
  uint8_t b[mf::kMemoSize + mf::kRecordCrcSize];
  size_t got = 0;
  s = file_->Read(place.offset, b, &got);
  if (!s.ok() || got < mf::kRecordCrcSize) return s;
  // With 30 bytes read, the trial starts at n = 26, leaving 4 for the CRC. A match that ends in a
  // blank is refused, because TextLength never leaves one.
  for (size_t n = std::min(got - mf::kRecordCrcSize, size_t{mf::kMemoSize});;
       --n) {
    if (Get32(b + n) == RecordCrc(position, b, n) &&
        (n == 0 || b[n - 1] != ' ')) {
      std::memset(memo->data(), ' ', mf::kMemoSize);
      std::memcpy(memo->data(), b, n);
      SealText(position, memo);
      *found = true;
      return Status::Ok();
    }
    if (n == 0) return Status::Ok();
  }
}

// Gathers the extent of each page reached and of each live position's memo, then looks for
// overlaps. It reads pages only, so a memo's CRC is not checked here. Entries of positions that
// `live` turns down count for nothing.
Status MemoHeap::SurveyHeap(const std::function<bool(uint32_t)>& live,
                            Survey* out) {
  *out = Survey();
  struct Extent {
    uint64_t at, size;
    uint32_t position;  // 0 for a page
  };
  std::vector<Extent> extents;
  std::vector<uint8_t> page(mf::kPageSize);
  auto in_heap = [&](uint64_t at, uint64_t size) {
    return at >= mf::kHeapStart && at <= heap_end_ && heap_end_ - at >= size;
  };
  // Depth first from the root: (page offset, level, first position - 1).
  struct Item {
    uint64_t at;
    int level;
    uint64_t first;
  };
  std::vector<Item> todo;
  {
    uint8_t root[mf::kRootItems * mf::kItemSize];
    size_t got = 0;
    Status s = file_->Read(mf::kRootOffset, root, &got);
    if (!s.ok()) return s;
    if (got < sizeof(root)) std::memset(root + got, 0, sizeof(root) - got);
    // Pushed from the last item to the first, so that the stack hands them back by rising
    // position.
    for (size_t i = mf::kRootItems; i-- > 0;) {
      const uint64_t at = Get48(root + i * mf::kItemSize);
      if (at != 0) todo.push_back({at, 1, uint64_t{i} << 27});
    }
  }
  while (!todo.empty()) {
    const Item it = todo.back();
    todo.pop_back();
    // The damaged page's whole subtree is skipped, so the positions below it are not listed in
    // `outside`.
    if (!in_heap(it.at, mf::kPageSize)) {
      out->pages_damaged = true;
      continue;
    }
    ++out->pages;
    extents.push_back({it.at, mf::kPageSize, 0});
    size_t got = 0;
    Status s = file_->Read(it.at, page, &got);
    if (!s.ok()) return s;
    if (got < page.size()) std::memset(page.data() + got, 0, page.size() - got);
    // An item covers 2^18 positions at level 1, 512 at level 2 and one at level 3, hence shifts of
    // 18, 9 and 0.
    const int shift = 27 - 9 * it.level;
    for (size_t i = mf::kPageItems; i-- > 0;) {
      const uint64_t item = Get48(page.data() + i * mf::kItemSize);
      if (item == 0) continue;
      const uint64_t index = it.first + (uint64_t{i} << shift);
      if (it.level < mf::kLevels) {
        todo.push_back({item, it.level + 1, index});
        continue;
      }
      // The last index would wrap to position 0 when 1 is added.
      if (index >= UINT32_MAX) continue;
      const uint32_t position = static_cast<uint32_t>(index + 1);
      if (!live(position)) continue;
      const size_t n = EntryLength(item);
      const uint64_t size = mf::RecordSize(n);
      if (n > mf::kMemoSize || !in_heap(EntryOffset(item), size)) {
        out->outside.push_back(position);
        continue;
      }
      out->live_bytes += size;
      extents.push_back({EntryOffset(item), size, position});
    }
  }
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.at < b.at; });
  for (size_t i = 1; i < extents.size(); ++i) {
    const Extent& a = extents[i - 1];
    const Extent& b = extents[i];
    if (a.at + a.size <= b.at) continue;
    // A memo of 14 bytes at 5000 ends at 5014, so one starting at 5010 overlaps it and both are
    // reported. A memo that clashes on both sides is listed twice until the duplicates go below.
    for (const Extent* e : {&a, &b}) {
      if (e->position == 0) {
        out->pages_damaged = true;
      } else {
        out->overlapping.push_back(e->position);
      }
    }
  }
  std::sort(out->overlapping.begin(), out->overlapping.end());
  out->overlapping.erase(
      std::unique(out->overlapping.begin(), out->overlapping.end()),
      out->overlapping.end());
  return Status::Ok();
}

// Writes the new pages and the record as one stretch, followed by `zeros` zero bytes. The
// directory does not lead to any of it until WriteInPlace sets the linking item. `place` has to
// come from Plan for the same position and text length.
Status MemoHeap::WriteHeap(uint32_t position, const MemoText& memo,
                           const MemoPlace& place, size_t zeros) {
  const size_t n = TextLength(memo.data());
  const uint64_t first = place.offset - place.pages * mf::kPageSize;
  if (place.pages == 0 && zeros == 0) {
    // The record alone, the common case: no allocation.
    uint8_t record[mf::kMemoSize + mf::kRecordCrcSize];
    std::memcpy(record, memo.data(), n);
    Put32(record + n, RecordCrc(position, memo.data(), n));
    return file_->Write(first, {record, mf::RecordSize(n)});
  }
  std::vector<uint8_t> b(
      static_cast<size_t>(place.pages * mf::kPageSize + mf::RecordSize(n)) +
          zeros,
      0);
  for (int j = 0; j < place.pages; ++j) {
    const int level = mf::kLevels - place.pages + 1 + j;
    uint8_t* page = b.data() + j * mf::kPageSize;
    // Each new page holds a single item: the next page's offset or, at the last level, the memo's
    // entry. With three pages from 4096, they lie at 4096, 7168 and 10240, and the entry names
    // 13312.
    const uint64_t item = level < mf::kLevels ? first + (j + 1) * mf::kPageSize
                                              : EncodeEntry(place.offset, n);
    Put48(page + mf::ItemIndex(position, level) * mf::kItemSize, item);
  }
  uint8_t* record = b.data() + place.pages * mf::kPageSize;
  std::memcpy(record, memo.data(), n);
  Put32(record + n, RecordCrc(position, memo.data(), n));
  return file_->Write(first, b);
}

// Makes the memo reachable by writing one item in the deepest page that existed before the change,
// which is the root when all three pages are new. The bytes it points to are WriteHeap's.
Status MemoHeap::WriteInPlace(uint32_t position, const MemoText& memo,
                              const MemoPlace& place) {
  const size_t n = TextLength(memo.data());
  const int depth = mf::kLevels - place.pages;
  int found = 0;
  uint64_t page = 0;
  Status s = Walk(position, depth, &found, &page);
  if (!s.ok()) return s;
  // Fewer levels than Plan counted means the directory no longer matches `place`.
  if (found < depth) return Status(kDamagedMemo);
  uint8_t b[mf::kItemSize];
  const uint64_t first = place.offset - place.pages * mf::kPageSize;
  // With no new pages the item is the memo's entry itself; otherwise it points to the first new
  // page, and the entry is already in the last one.
  Put48(b, place.pages == 0 ? EncodeEntry(place.offset, n) : first);
  const size_t index = mf::ItemIndex(position, depth);
  s = file_->Write(page + index * mf::kItemSize, b);
  if (!s.ok()) {
    // The item may be half written. Only directory pages go through the block cache, so a failure
    // higher up has no block to drop.
    if (depth == mf::kLevels) NoteWritten(page, index, nullptr, 1);
    ForgetReadAhead();
    return s;
  }
  if (depth == mf::kLevels) NoteWritten(page, index, b, 1);
  NoteAhead(position, EncodeEntry(place.offset, n));
  NotePages(position, place);
  return Status::Ok();
}

// Records where the new pages lie, so that later walks need not read the items leading to them.
// With one new page that is level 3 alone, under key (position - 1) >> 9.
void MemoHeap::NotePages(uint32_t position, const MemoPlace& place) {
  const uint64_t first = place.offset - place.pages * mf::kPageSize;
  const int depth = mf::kLevels - place.pages;
  for (int j = 0; j < place.pages; ++j) {
    const int level = depth + 1 + j;
    pages_[level - 1][mf::PageKey(position, level)] = first + j * mf::kPageSize;
  }
}

// ---------------------------------------------------------------------------
// MemoHeapWriter

namespace {
// The writer collects at least this much before it writes, which joins many small memos into one
// write.
constexpr size_t kWriteChunk = size_t{1} << 20;
}  // namespace

// Add has to be called with rising positions, then Finish. A page once closed is not reopened:
// going back to its positions would start a fresh page and replace the parent's item, losing the
// entries made before.
MemoHeapWriter::MemoHeapWriter(File* file, const FileSetId& id,
                               uint64_t base_generation)
    : file_(file), id_(id), base_generation_(base_generation) {}

Status MemoHeapWriter::FlushBuffer() {
  if (buffer_.empty()) return Status::Ok();
  Status s = file_->Write(buffer_at_, buffer_);
  // Moves on even when the write fails, and the bytes are dropped, so an error cannot be retried
  // and ends the build.
  buffer_at_ += buffer_.size();
  buffer_.clear();
  return s;
}

// Writes the open page of `level` where it was placed: into the buffer when
// it is still there, else into the file.
Status MemoHeapWriter::ClosePage(int level) {
  OpenPage& p = open_[level - 1];
  if (!p.open) return Status::Ok();
  p.open = false;
  // A flush takes the whole buffer, so a page is either entirely in it or already in the file as
  // zeros, to be overwritten there.
  if (p.offset >= buffer_at_) {
    std::memcpy(buffer_.data() + (p.offset - buffer_at_), p.items.data(),
                p.items.size());
    return Status::Ok();
  }
  return file_->Write(p.offset, p.items);
}

Status MemoHeapWriter::Add(uint32_t position, const uint8_t* memo) {
  // New pages for every level whose page changes with this position, the
  // upper level first; a closed page is written as it stands.
  for (int level = 1; level <= mf::kLevels; ++level) {
    OpenPage& p = open_[level - 1];
    const uint32_t key = mf::PageKey(position, level);
    if (p.open && p.key == key) continue;
    // Pages under a page that changes belong to the old one, so they are closed too, lowest first.
    // Position 513 changes level 3 alone; position 262145 changes levels 2 and 3.
    for (int below = mf::kLevels; below >= level; --below) {
      Status s = ClosePage(below);
      if (!s.ok()) return s;
    }
    p.open = true;
    p.key = key;
    p.offset = end_;
    p.items.fill(0);
    // Reserves the page's place with zeros, since its items are known only once later positions
    // have come. The buffer and end_ grow by equal amounts, on which ClosePage's offsets rest.
    buffer_.resize(buffer_.size() + mf::kPageSize, 0);
    end_ += mf::kPageSize;
    // The parent is still open here, so its item is set in memory and reaches the file when the
    // parent is written.
    uint8_t* parent = level == 1 ? root_.data() : open_[level - 2].items.data();
    Put48(parent + mf::ItemIndex(position, level - 1) * mf::kItemSize,
          p.offset);
  }
  const size_t n = TextLength(memo);
  // Taken after the page loop, because new pages move end_ and the record follows them.
  Put48(open_[mf::kLevels - 1].items.data() +
            mf::ItemIndex(position, mf::kLevels) * mf::kItemSize,
        MemoHeap::EncodeEntry(end_, n));
  const size_t at = buffer_.size();
  buffer_.resize(at + mf::RecordSize(n));
  std::memcpy(buffer_.data() + at, memo, n);
  Put32(buffer_.data() + at + n, MemoHeap::RecordCrc(position, memo, n));
  end_ += mf::RecordSize(n);
  if (end_ > mf::kHeapLimit) return Status(kDiskFull);
  // An open page that leaves the buffer here is written in place when it
  // closes.
  if (buffer_.size() >= kWriteChunk) return FlushBuffer();
  return Status::Ok();
}

Status MemoHeapWriter::Finish() {
  Status s;
  // Closed before the flush, as pages still in the buffer get their items there.
  for (int level = mf::kLevels; level >= 1 && s.ok(); --level) {
    s = ClosePage(level);
  }
  if (s.ok()) s = FlushBuffer();
  uint8_t b[mf::kHeapStart] = {};
  MemoHeapHeader h;
  h.id = id_;
  h.base_generation = base_generation_;
  h.base_heap_end = end_;
  EncodeMemoHeapHeader(h, b);
  EncodeGarbage(0, b + mf::kGarbageOffset);
  std::memcpy(b + mf::kRootOffset, root_.data(), root_.size());
  // The first 4096 bytes go in only after the heap was written without error, so a failed build
  // does not get a new header. With no memos added, the root is all zeros.
  if (s.ok()) s = file_->Write(0, {b, sizeof(b)});
  // Cuts off whatever an earlier, longer file left past the heap's end. The sync comes last, so
  // that it covers the new length as well.
  if (s.ok()) s = file_->Truncate(end_);
  if (s.ok()) s = file_->Sync();
  return s;
}

}  // namespace lintel::store

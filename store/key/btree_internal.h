// Internals of the key file shared by the tree (btree.cc, btree_cache.cc,
// btree_read.cc, btree_write.cc) and its bulk builder (btree_builder.cc): the
// header as stored, the page layout, the page field accessors, and the Impl
// class.
#ifndef LINTEL_STORE_KEY_BTREE_INTERNAL_H_
#define LINTEL_STORE_KEY_BTREE_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/key/btree.h"
#include "store/key/key_format.h"
#include "store/key/leaf_reader_internal.h"
#include "store/key/page_table_internal.h"

namespace lintel::store {

namespace kf = key_format;

namespace btree_internal {

constexpr uint32_t kPageSize = kf::kPageSize;
constexpr size_t kMinCachePages = 8;
constexpr size_t kDefaultCacheBytes = 256 * 1024;
// Build and MarkClean write runs of pages in chunks of this many.
constexpr size_t kWriteChunkPages = 64;
// A walk to the next leaf that misses the cache, where the leaves lie in
// key order (a built tree lays them out so), reads this many pages in one
// read.
constexpr uint32_t kReadAhead = 16;

inline Status Damaged() { return Status(kKeyFileMustBeRebuilt); }

#define LINTEL_RETURN_IF_ERROR(expr)   \
  do {                                 \
    Status status_ = (expr);           \
    if (!status_.ok()) return status_; \
  } while (0)

// Sizes that follow from the key and payload lengths.
struct Layout {
  Layout(uint32_t key_length, uint32_t payload_length)
      : key_length(key_length),
        payload_length(payload_length),
        max_leaf_entry(kf::MaxLeafEntrySize(key_length, payload_length)),
        interior_entry(kf::InteriorEntrySize(key_length)),
        interior_cap(kf::InteriorCapacity(key_length)) {}
  uint32_t key_length;
  uint32_t payload_length;  // the most an entry carries
  size_t max_leaf_entry;    // slot included
  size_t interior_entry;
  size_t interior_cap;
};

// The header fields as stored.
struct DiskHeader {
  uint32_t version = kf::kVersion;
  uint32_t page_size = kPageSize;
  uint32_t key_number = 0;
  uint32_t key_length = 0;
  uint8_t unique = 0;
  uint8_t clean = 0;
  uint16_t payload_length = 0;
  uint32_t height = 1;
  uint64_t generation = 0;
  FileSetId file_set_id{};
  uint32_t root = 0;
  uint32_t page_count = 1;
  uint64_t entry_count = 0;
  uint32_t free_head = 0;
  uint32_t free_count = 0;
};

inline void EncodeHeader(const DiskHeader& h, uint8_t* p) {
  std::memset(p, 0, kf::kHeaderSize);
  std::memcpy(p + kf::kHdrMagic, kf::kMagic, sizeof(kf::kMagic));
  Put32(p + kf::kHdrVersion, h.version);
  Put32(p + kf::kHdrPageSize, h.page_size);
  Put32(p + kf::kHdrKeyNumber, h.key_number);
  Put32(p + kf::kHdrKeyLength, h.key_length);
  p[kf::kHdrUnique] = h.unique;
  p[kf::kHdrClean] = h.clean;
  Put16(p + kf::kHdrPayload, h.payload_length);
  Put32(p + kf::kHdrHeight, h.height);
  Put64(p + kf::kHdrGeneration, h.generation);
  std::memcpy(p + kf::kHdrFileSetId, h.file_set_id.data(), kf::kFileSetIdSize);
  Put32(p + kf::kHdrRoot, h.root);
  Put32(p + kf::kHdrPageCount, h.page_count);
  Put64(p + kf::kHdrEntryCount, h.entry_count);
  Put32(p + kf::kHdrFreeHead, h.free_head);
  Put32(p + kf::kHdrFreeCount, h.free_count);
  Put32(p + kf::kHdrCrc, Crc32c({p, kf::kHdrCrc}));
}

inline void DecodeHeader(const uint8_t* p, DiskHeader* h) {
  h->version = Get32(p + kf::kHdrVersion);
  h->page_size = Get32(p + kf::kHdrPageSize);
  h->key_number = Get32(p + kf::kHdrKeyNumber);
  h->key_length = Get32(p + kf::kHdrKeyLength);
  h->unique = p[kf::kHdrUnique];
  h->clean = p[kf::kHdrClean];
  h->payload_length = Get16(p + kf::kHdrPayload);
  h->height = Get32(p + kf::kHdrHeight);
  h->generation = Get64(p + kf::kHdrGeneration);
  std::memcpy(h->file_set_id.data(), p + kf::kHdrFileSetId, kf::kFileSetIdSize);
  h->root = Get32(p + kf::kHdrRoot);
  h->page_count = Get32(p + kf::kHdrPageCount);
  h->entry_count = Get64(p + kf::kHdrEntryCount);
  h->free_head = Get32(p + kf::kHdrFreeHead);
  h->free_count = Get32(p + kf::kHdrFreeCount);
}

// Page field access on raw page bytes.
inline uint8_t Kind(const uint8_t* d) { return d[kf::kPgKind]; }
inline uint8_t Level(const uint8_t* d) { return d[kf::kPgLevel]; }
inline size_t Count(const uint8_t* d) { return Get16(d + kf::kPgCount); }
inline uint32_t PrevOf(const uint8_t* d) { return Get32(d + kf::kPgPrev); }
inline uint32_t NextOf(const uint8_t* d) { return Get32(d + kf::kPgNext); }
inline uint32_t Child0(const uint8_t* d) { return Get32(d + kf::kPgChild0); }
inline void SetCount(uint8_t* d, size_t n) {
  Put16(d + kf::kPgCount, static_cast<uint16_t>(n));
}
inline void SetPrev(uint8_t* d, uint32_t v) { Put32(d + kf::kPgPrev, v); }
inline void SetNext(uint8_t* d, uint32_t v) { Put32(d + kf::kPgNext, v); }
inline void SetChild0(uint8_t* d, uint32_t v) { Put32(d + kf::kPgChild0, v); }

inline void InitPage(uint8_t* d, uint32_t no, uint8_t kind, uint8_t level) {
  std::memset(d, 0, kPageSize);
  Put32(d + kf::kPgNumber, no);
  d[kf::kPgKind] = kind;
  d[kf::kPgLevel] = level;
}

inline void SealPage(uint8_t* d) {
  Put32(d + kf::kPgCrc, Crc32c({d + 4, kPageSize - 4}));
}

// Eight bytes as a number in their memcmp order (the compiler makes this
// one load and a byte swap).
inline uint64_t Get64BigEndian(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// memcmp's sign for n bytes, the first eight compared inline as one word:
// most keys a search or an order check compares differ in them.
inline int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n >= 8) {
    const uint64_t x = Get64BigEndian(a), y = Get64BigEndian(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return std::memcmp(a, b, n);
}

// (key, position) order. `a` points at an interior entry (key then
// position).
inline int Compare(const uint8_t* a, const uint8_t* key, uint32_t pos,
                   uint32_t key_length) {
  int c = CompareBytes(a, key, key_length);
  if (c != 0) return c;
  uint32_t ap = Get32(a + key_length);
  return ap < pos ? -1 : (ap > pos ? 1 : 0);
}

// A binary search over a page of `n` entries waits on the memory at every
// probe; the entries its first probes may take (the middle, the quarters,
// the eighths) are asked for at once. `at(i)` is where entry i starts.
template <typename At>
inline void PrefetchProbes(size_t n, At at) {
  for (size_t step = 2; step <= 8 && step <= n; step *= 2) {
    for (size_t j = 1; j < step; j += 2) __builtin_prefetch(at(n * j / step));
  }
}

// --- leaf entries (layout in key_format.h) ---

inline size_t SlotOf(const uint8_t* d, size_t i) {
  return Get16(d + kf::kPageHeaderSize + i * kf::kSlotSize);
}
inline size_t EntryEnd(const uint8_t* d, size_t i) {
  return i == 0 ? kPageSize : SlotOf(d, i - 1);
}
// Bytes the entries and their slots take.
inline size_t LeafUsed(const uint8_t* d) {
  size_t n = Count(d);
  return n == 0 ? 0 : n * kf::kSlotSize + (kPageSize - SlotOf(d, n - 1));
}
// The entry at `e`: its stored key part, position and payload.
inline size_t StoredLength(const uint8_t* e) { return e[0]; }
inline uint32_t PositionOf(const uint8_t* e) { return Get32(e + 1 + e[0]); }

// Leaf entry `e` against the whole key `key` of key_length bytes: the stored
// part, then the left-out blanks, then the position.
inline int CompareLeaf(const uint8_t* e, const uint8_t* key, uint32_t pos,
                       uint32_t key_length) {
  const size_t s = e[0];
  int c = CompareBytes(e + 1, key, s);
  if (c != 0) return c;
  for (size_t j = s; j < key_length; ++j) {
    if (key[j] != kf::kKeyPad) return kf::kKeyPad < key[j] ? -1 : 1;
  }
  uint32_t ap = PositionOf(e);
  return ap < pos ? -1 : (ap > pos ? 1 : 0);
}

// Two leaf entries in (key, position) order.
inline int CompareLeafEntries(const uint8_t* a, const uint8_t* b) {
  const size_t sa = a[0], sb = b[0], m = sa < sb ? sa : sb;
  int c = CompareBytes(a + 1, b + 1, m);
  if (c != 0) return c;
  for (size_t j = m; j < sa; ++j) {
    if (a[1 + j] != kf::kKeyPad) return a[1 + j] < kf::kKeyPad ? -1 : 1;
  }
  for (size_t j = m; j < sb; ++j) {
    if (b[1 + j] != kf::kKeyPad) return kf::kKeyPad < b[1 + j] ? -1 : 1;
  }
  uint32_t ap = PositionOf(a), bp = PositionOf(b);
  return ap < bp ? -1 : (ap > bp ? 1 : 0);
}

// The whole key and position of leaf entry `e`, as an interior entry's
// first key_length + 4 bytes.
inline void ExpandEntry(const uint8_t* e, uint32_t key_length, uint8_t* out) {
  const size_t s = e[0];
  std::memcpy(out, e + 1, s);
  std::memset(out + s, kf::kKeyPad, key_length - s);
  Put32(out + key_length, PositionOf(e));
}

// The stored length of `key`: its closing blanks left out.
inline size_t StoredKeyLength(std::span<const uint8_t> key) {
  size_t s = key.size();
  while (s > 0 && key[s - 1] == kf::kKeyPad) --s;
  return s;
}

// Writes the leaf entry for (key, pos, payload) at `out`; returns its size
// (without the slot).
inline size_t EncodeLeafEntry(uint8_t* out, std::span<const uint8_t> key,
                              uint32_t pos, std::span<const uint8_t> payload) {
  const size_t s = StoredKeyLength(key);
  out[0] = static_cast<uint8_t>(s);
  std::memcpy(out + 1, key.data(), s);
  Put32(out + 1 + s, pos);
  if (!payload.empty())
    std::memcpy(out + 5 + s, payload.data(), payload.size());
  return 5 + s + payload.size();
}

// An entry's bytes, wherever they are held while a leaf is rewritten.
using EntryBytes = std::span<const uint8_t>;

// Lays `entries` out on leaf `d` in this order, replacing what its entries
// were; the page header but for the count is kept. They must fit.
inline void WriteLeaf(uint8_t* d, std::span<const EntryBytes> entries) {
  std::memset(d + kf::kPageHeaderSize, 0, kPageSize - kf::kPageHeaderSize);
  size_t end = kPageSize;
  for (size_t i = 0; i < entries.size(); ++i) {
    end -= entries[i].size();
    std::memcpy(d + end, entries[i].data(), entries[i].size());
    Put16(d + kf::kPageHeaderSize + i * kf::kSlotSize,
          static_cast<uint16_t>(end));
  }
  SetCount(d, entries.size());
}

inline bool LengthsOk(uint32_t key_length, uint32_t payload_length) {
  return key_length >= 1 && key_length <= kf::kMaxKeyLength &&
         payload_length <= kf::kMaxPayload;
}

struct Page {
  uint32_t no = 0;
  bool dirty = false;
  uint8_t data[kPageSize];
};
using PageRef = std::shared_ptr<Page>;

struct CursorState {
  std::vector<uint8_t> key;
  uint32_t position = 0;
  bool valid = false;
  PageRef leaf;  // pinned while the cursor stands on it
  size_t index = 0;
  uint64_t epoch = 0;
};

// One step of a root-to-leaf path: the page and the child taken from it (for
// a leaf, unused).
struct PathStep {
  PageRef page;
  size_t child = 0;
};
using Path = std::vector<PathStep>;

}  // namespace btree_internal

// The tree behind KeyFile. Its members are defined by subject: opening, the
// header and durability in btree.cc, the page cache in btree_cache.cc,
// reading and cursors in btree_read.cc, changes in btree_write.cc. The small
// ones every descent and cursor step runs are defined here, so that they stay
// inline in the files that use them.
class KeyFile::Impl {
 public:
  using CursorState = btree_internal::CursorState;
  using DiskHeader = btree_internal::DiskHeader;
  using Layout = btree_internal::Layout;
  using Page = btree_internal::Page;
  using PageRef = btree_internal::PageRef;
  using Path = btree_internal::Path;

  Impl(std::unique_ptr<File> file, const DiskHeader& h);

  const Header& header() const { return hdr_; }
  bool failed() const { return !failed_.ok(); }
  const Layout& layout() const { return layout_; }

  // --- header and durability (btree.cc) ---

  Status WriteHeader(bool clean, uint64_t generation);
  // hdr_.clean follows what the header on disk says once synced, so that a
  // stopped tree can still tell that its file is marked for a rebuild.
  Status MarkDirty();
  // The owner has made durable a generation newer than the header's, so a
  // crash from now on already sends this file to a rebuild: changes may
  // start without the synced dirty mark. The dirty header is still written,
  // unsynced, for whoever reads the file before the owner's generation.
  Status MarkStale();

  Status BeforeChange() { return stale_ ? Status::Ok() : MarkDirty(); }

  Status MarkClean(uint64_t generation);

  // --- the page cache (btree_cache.cc) ---

  void SetCacheLimit(size_t bytes);

  size_t CachedPages() const { return map_.size(); }

  // Page `no` from the cache or the file, checked when read from the file.
  // A miss reads up to `ahead` pages from `no` on in one read and keeps
  // those after it that are sound and not held yet.
  Status Load(uint32_t no, PageRef* out, uint32_t ahead = 1);
  // Reads the leaves after `leaf` on a worker, ahead of the walk `owner`
  // that stands on it, where the file allows reads from any thread and the
  // cache holds no changed page (so the file has every page as the cache
  // would). Load takes them while the tree is unchanged; a change, or a
  // load of another page than the next leaf, drops the reader.
  void StartReader(const Page& leaf, const void* owner);
  // Drops the reader when `owner` started it.
  void StopReader(const void* owner);
  bool reading_ahead() const { return reader_ != nullptr; }
  // A node at `level` (0 = leaf) of the tree.
  Status LoadNode(uint32_t no, uint32_t level, PageRef* out,
                  uint32_t ahead = 1) {
    LINTEL_RETURN_IF_ERROR(Load(no, out, ahead));
    const uint8_t* d = (*out)->data;
    uint8_t want = level == 0 ? kf::kLeaf : kf::kInterior;
    if (btree_internal::Kind(d) != want || btree_internal::Level(d) != level)
      return btree_internal::Damaged();
    // Only the root may be an empty leaf, and every interior node leads on.
    if (level == 0 && btree_internal::Count(d) == 0 && no != root_)
      return btree_internal::Damaged();
    if (level > 0 && btree_internal::Child0(d) == 0)
      return btree_internal::Damaged();
    return Status::Ok();
  }

  // --- reading (btree_read.cc) ---

  // The first entry of leaf `d` not below (key, pos).
  size_t LowerBound(const uint8_t* d, std::span<const uint8_t> key,
                    uint32_t pos) const {
    size_t lo = 0, hi = btree_internal::Count(d);
    btree_internal::PrefetchProbes(
        hi, [d](size_t mid) { return d + btree_internal::SlotOf(d, mid); });
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (btree_internal::CompareLeaf(LeafEntry(d, mid), key.data(), pos,
                                      layout_.key_length) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  // Number of separators of interior page `d` not above (key, pos): the child
  // that holds (key, pos).
  size_t ChildIndex(const uint8_t* d, std::span<const uint8_t> key,
                    uint32_t pos) const {
    size_t lo = 0, hi = btree_internal::Count(d);
    const uint8_t* base = d + kf::kPageHeaderSize;
    const size_t size = layout_.interior_entry;
    btree_internal::PrefetchProbes(
        hi, [base, size](size_t mid) { return base + mid * size; });
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (btree_internal::Compare(base + mid * layout_.interior_entry,
                                  key.data(), pos, layout_.key_length) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  const uint8_t* LeafEntry(const uint8_t* d, size_t i) const {
    return d + btree_internal::SlotOf(d, i);
  }
  btree_internal::EntryBytes LeafBytes(const uint8_t* d, size_t i) const {
    size_t at = btree_internal::SlotOf(d, i);
    return {d + at, btree_internal::EntryEnd(d, i) - at};
  }
  uint8_t* InteriorEntry(uint8_t* d, size_t i) const {
    return d + kf::kPageHeaderSize + i * layout_.interior_entry;
  }
  uint32_t ChildAt(uint8_t* d, size_t i) const {
    return i == 0 ? btree_internal::Child0(d)
                  : Get32(InteriorEntry(d, i - 1) + layout_.key_length + 4);
  }

  // Root-to-leaf path to the leaf that holds (key, pos) if it is present.
  Status Descend(std::span<const uint8_t> key, uint32_t pos, Path* path);
  // The leaf after `leaf` in key order, checked against it: linked back, and
  // its first entry above the last of `leaf`.
  Status NextLeaf(const PageRef& leaf, PageRef* out);
  Status PrevLeaf(const PageRef& leaf, PageRef* out);
  // The first entry not below (key, pos): its leaf and index, or no leaf.
  Status LowerBoundEntry(std::span<const uint8_t> key, uint32_t pos,
                         PageRef* leaf, size_t* index);
  Status Find(std::span<const uint8_t> key, uint32_t* position);
  Status Find(std::span<const uint8_t> key, bool* found, uint32_t* position);

  // --- cursors (btree_read.cc) ---

  void SetCursor(CursorState& c, PageRef leaf, size_t index) {
    const uint8_t* e = LeafEntry(leaf->data, index);
    const size_t s = btree_internal::StoredLength(e);
    std::memcpy(c.key.data(), e + 1, s);
    std::memset(c.key.data() + s, kf::kKeyPad, layout_.key_length - s);
    c.position = btree_internal::PositionOf(e);
    c.leaf = std::move(leaf);
    c.index = index;
    c.valid = true;
  }
  void Invalidate(CursorState& c);
  Status Seek(CursorState& c, std::span<const uint8_t> key, uint32_t pos);
  Status SeekFirst(CursorState& c);
  Status SeekLast(CursorState& c);
  // After a change the cursor's pages may be gone: find its place again.
  // Returns true in *done when the re-seek itself was the step.
  Status Resync(CursorState& c, bool forward, bool* done);
  Status Next(CursorState& c);
  Status Prev(CursorState& c);

  uint64_t epoch() const { return epoch_; }

  std::span<const uint8_t> PayloadAt(const CursorState& c) const {
    if (!c.valid) return {};
    btree_internal::EntryBytes e = LeafBytes(c.leaf->data, c.index);
    const size_t head = 5 + btree_internal::StoredLength(e.data());
    return e.subspan(head);
  }

  // --- changes (btree_write.cc) ---

  Status Insert(std::span<const uint8_t> key, uint32_t pos,
                std::span<const uint8_t> payload);
  Status SetPayload(std::span<const uint8_t> key, uint32_t pos,
                    std::span<const uint8_t> payload);
  Status Erase(std::span<const uint8_t> key, uint32_t pos);

 private:
  Status Fail(Status s) {
    if (failed_.ok()) failed_ = s;
    ++epoch_;
    return s;
  }

  // --- the page cache (btree_cache.cc) ---

  bool PageIsSound(const uint8_t* d, uint32_t no) const {
    return PageIsSound(d, no, hdr_.page_count, layout_);
  }
  // The checks of a page read from the file: its checksum, number, kind,
  // links within the file's `page_count` pages, and the entries' bounds
  // and order. Uses nothing else of the tree, so the reader's worker may
  // run it.
  static bool PageIsSound(const uint8_t* d, uint32_t no, uint32_t page_count,
                          const Layout& layout);
  // Page `no` from the reader when it is the reader's next: *taken says
  // whether *out holds it. Drops a reader that cannot give it.
  Status TakeFromReader(uint32_t no, PageRef* out, bool* taken);
  // Puts the sound page `d`, page `no`, in the cache; *out holds it when
  // given.
  Status Keep(uint32_t no, const uint8_t* d, PageRef* out);
  // Puts `page`, read from the file as page `no`, at the front of the cache.
  PageRef Admit(PageRef page, uint32_t no);
  // A free slot in the cache: evicts the least recently used page that
  // nothing holds, writing it first when changed. Reuses its memory.
  Status MakeRoom(PageRef* out);
  Status WritePage(Page& p);
  // Writes every changed page, runs of neighbours in one write each.
  Status FlushDirty();
  Status Allocate(uint8_t kind, uint32_t level, PageRef* out);
  void Free(Page& p);

  // --- changes (btree_write.cc) ---

  // The entries of leaf `d` copied to leaf_copy_, in order, as views into
  // it in leaf_entries_.
  void CopyLeaf(const uint8_t* d);
  // Lays leaf_entries_ out on `path`'s leaf, splitting it in two by bytes
  // when they do not fit; the split's separator goes to the parent.
  Status PlaceLeafEntries(Path& path);
  Status InsertIntoLeaf(Path& path, size_t i, std::span<const uint8_t> key,
                        uint32_t pos, std::span<const uint8_t> payload);
  // Puts the separator in sep_ (key, position) with `child` to its right
  // into the parent of path[below]; splits upwards as needed.
  Status InsertIntoParent(Path& path, size_t below, uint32_t child);
  // Drops child `c` (and the separator that bounds it) from interior page
  // `p`. Dropping the only child leaves child 0 as 0: the node is empty.
  void RemoveChild(Page& p, size_t c);
  Status UnlinkLeaf(Page& leaf);
  // Merges `right` into its left neighbour `left` when both fit in one page;
  // *merged tells whether it did. `sep` is the parent's separator between
  // them.
  Status TryMerge(Page& left, Page& right, const uint8_t* sep, bool* merged);
  // After an entry left the leaf at the end of `path`: drops empty nodes,
  // merges thin ones into a neighbour, and shortens the tree from the top.
  Status Rebalance(Path& path);

  std::unique_ptr<File> file_;
  Layout layout_;
  Header hdr_;
  uint32_t root_;
  uint32_t free_head_;
  uint32_t free_count_;
  // A write, sync or damage in the middle of a change stops the tree.
  Status failed_;
  bool stale_ = false;  // MarkStale called since the last clean mark
  // Bumped by every change; cursors compare it with theirs.
  uint64_t epoch_ = 1;

  size_t limit_pages_;
  std::list<PageRef> lru_;  // most recently used first
  btree_internal::PageTable<std::list<PageRef>::iterator> map_;

  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> run_;  // a read-ahead's pages
  std::vector<uint8_t> leaf_copy_;
  std::vector<btree_internal::EntryBytes> leaf_entries_;
  std::array<uint8_t, kf::MaxLeafEntrySize(kf::kMaxKeyLength, kf::kMaxPayload)>
      new_entry_{};
  std::vector<uint8_t> seek_key_;
  Path lookup_path_;  // LowerBoundEntry's, empty between calls
  std::array<uint8_t, kf::kMaxKeyLength + 4> sep_{};

  // The walk's read-ahead (StartReader), valid while epoch_ is
  // reader_epoch_. Last, so that it stops before the file closes.
  const void* reader_owner_ = nullptr;
  uint64_t reader_epoch_ = 0;
  std::unique_ptr<btree_internal::LeafReader> reader_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_KEY_BTREE_INTERNAL_H_

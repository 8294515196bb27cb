/*
 * Keeps a B+ tree of fixed-length entries, ordered by key and then position, in the pages of one
 * file. KeyFile and its Cursor only pass calls on to Impl, which walks from the root to a leaf,
 * changes pages in an LRU cache and writes them when they are evicted or when the tree is marked
 * clean. Before the first change the header is marked dirty, unless MarkStale has been called, and
 * MarkClean ends the run of changes, so Open can refuse a file left in between. A failure in the
 * middle of a change is kept in failed_ and stops later work on the tree. Each insert or erase
 * raises epoch_, which tells cursors to look up their place again.
 */
#include "store/btree.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>
#include <utility>

#include "store/btree_internal.h"

namespace lintel::store {

namespace btree_internal {

// One page in memory; its place in the file is no * kPageSize. While dirty is set the file holds
// older bytes, so the page must be written before it is dropped.
struct Page {
  uint32_t no = 0;
  bool dirty = false;
  uint8_t data[kPageSize];
};
using PageRef = std::shared_ptr<Page>;

// Where a cursor stands. The key and position are copies, so the place can be looked up again
// after the leaf has been split, merged or freed.
struct CursorState {
  std::vector<uint8_t> key;
  uint32_t position = 0;
  bool valid = false;
  PageRef leaf;  // pinned while the cursor stands on it
  size_t index = 0;
  // The tree's epoch at the last seek; when it differs from the tree's, leaf and index may no
  // longer match the key.
  uint64_t epoch = 0;
};

// One step of a root-to-leaf path: the page and the child taken from it (for
// a leaf, unused).
struct PathStep {
  PageRef page;
  // An index, not a page number: 0 is the page's Child0, i the child stored in entry i - 1.
  size_t child = 0;
};
using Path = std::vector<PathStep>;

}  // namespace btree_internal

using namespace btree_internal;

// Adds nothing to CursorState, so Impl can work on the plain struct.
struct KeyFile::Cursor::State : CursorState {};

// The tree itself. Public changes follow one order: check failed_ and the arguments, find the
// leaf, call BeforeChange, and only then touch a page.
class KeyFile::Impl {
 public:
  // Takes the header's values as they are; Open checks them before it comes here. No page is read
  // until the first look-up.
  Impl(std::unique_ptr<File> file, const DiskHeader& h)
      : file_(std::move(file)),
        layout_(h.key_length, h.payload_length),
        root_(h.root),
        free_head_(h.free_head),
        free_count_(h.free_count),
        limit_pages_(kDefaultCacheBytes / kPageSize) {
    hdr_.key_number = h.key_number;
    hdr_.key_length = h.key_length;
    hdr_.unique = h.unique != 0;
    hdr_.payload_length = h.payload_length;
    hdr_.clean = h.clean != 0;
    hdr_.generation = h.generation;
    hdr_.file_set_id = h.file_set_id;
    hdr_.page_size = h.page_size;
    hdr_.height = h.height;
    hdr_.page_count = h.page_count;
    hdr_.entry_count = h.entry_count;
  }

  const Header& header() const { return hdr_; }
  const Layout& layout() const { return layout_; }

  // --- header and durability ---

  Status WriteHeader(bool clean, uint64_t generation) {
    // Built from hdr_ and the members beside it. Neither hdr_.clean nor hdr_.generation is set
    // here: the callers do that once the header is as durable as they need. The write is not
    // synced.
    DiskHeader h;
    h.key_number = hdr_.key_number;
    h.key_length = hdr_.key_length;
    h.unique = hdr_.unique ? 1 : 0;
    h.payload_length = static_cast<uint16_t>(hdr_.payload_length);
    h.clean = clean ? 1 : 0;
    h.height = hdr_.height;
    h.generation = generation;
    h.file_set_id = hdr_.file_set_id;
    h.root = root_;
    h.page_count = hdr_.page_count;
    h.entry_count = hdr_.entry_count;
    h.free_head = free_head_;
    h.free_count = free_count_;
    uint8_t buf[kf::kHeaderSize];
    EncodeHeader(h, buf);
    return file_->Write(0, {buf, sizeof(buf)});
  }

  // hdr_.clean follows what the header on disk says once synced, so that a
  // stopped tree can still tell that its file is marked for a rebuild.
  Status MarkDirty() {
    // Asked before failed_, so a tree whose file is already marked dirty answers Ok even after it
    // has stopped.
    if (!hdr_.clean) return Status::Ok();
    LINTEL_RETURN_IF_ERROR(failed_);
    Status s = WriteHeader(false, hdr_.generation);
    // The mark must be durable before any page changes: MakeRoom may write a changed page at any
    // time, and a crash would then leave it under a header that still says clean.
    if (s.ok()) s = file_->Sync();
    if (!s.ok()) return Fail(s);
    hdr_.clean = false;
    return s;
  }

  // The owner has made durable a generation newer than the header's, so a
  // crash from now on already sends this file to a rebuild: changes may
  // start without the synced dirty mark. The dirty header is still written,
  // unsynced, for whoever reads the file before the owner's generation.
  Status MarkStale() {
    LINTEL_RETURN_IF_ERROR(failed_);
    // With the dirty mark already on disk there is no header to write.
    if (stale_ || !hdr_.clean) {
      stale_ = true;
      return Status::Ok();
    }
    // Because this write is not synced, hdr_.clean stays true; MarkClean therefore has to look at
    // stale_ as well.
    Status s = WriteHeader(false, hdr_.generation);
    if (!s.ok()) return Fail(s);
    stale_ = true;
    return s;
  }

  // Insert, SetPayload and Erase call this once the change is certain to go ahead, so a refused
  // call leaves the file clean.
  Status BeforeChange() { return stale_ ? Status::Ok() : MarkDirty(); }

  Status MarkClean(uint64_t generation) {
    LINTEL_RETURN_IF_ERROR(failed_);
    // Nothing changed since the file was last clean: write nothing, so a
    // file opened only for reading can be closed the same way.
    if (hdr_.clean && !stale_ && hdr_.generation == generation)
      return Status::Ok();
    // Pages first, then a sync, then the clean header, then another sync. Without the first sync
    // the clean header could reach the disk ahead of the pages it vouches for.
    Status s = FlushDirty();
    if (s.ok()) s = file_->Sync();
    if (s.ok()) s = WriteHeader(true, generation);
    if (s.ok()) s = file_->Sync();
    if (!s.ok()) return Fail(s);
    // Set only after the last sync, so the copy in memory never claims more than the disk holds.
    hdr_.clean = true;
    hdr_.generation = generation;
    stale_ = false;
    return s;
  }

  // --- the page cache ---

  void SetCacheLimit(size_t bytes) {
    // The division rounds down, and the limit does not go below kMinCachePages however few bytes
    // are asked for.
    limit_pages_ = std::max(bytes / kPageSize, kMinCachePages);
    // Clean pages go now; dirty ones are written out by the next load.
    for (auto it = lru_.end();
         it != lru_.begin() && map_.size() > limit_pages_;) {
      // end() is stepped back first, so the walk runs from the least recently used page towards
      // the front.
      --it;
      // A use count of 1 means that only lru_ holds the page; a path or a cursor would add to it.
      if (it->use_count() == 1 && !(*it)->dirty) {
        map_.erase((*it)->no);
        // erase returns the page after the gap, already visited; the next step back reaches an
        // unvisited one.
        it = lru_.erase(it);
      }
    }
  }

  size_t CachedPages() const { return map_.size(); }

  // Page `no` from the cache or the file, checked when read from the file.
  Status Load(uint32_t no, PageRef* out) {
    // Page 0 is where the header lies, so it is no page of the tree, and 0 can stand for "none" in
    // links.
    if (no == 0 || no >= hdr_.page_count) return Damaged();
    auto it = map_.find(no);
    if (it != map_.end()) {
      // splice moves the list node without copying it, so the iterator kept in map_ stays good.
      lru_.splice(lru_.begin(), lru_, it->second);
      *out = *it->second;
      return Status::Ok();
    }
    PageRef page;
    // The page joins lru_ and map_ only after it was read and checked, so a failed read leaves
    // nothing bad in the cache.
    LINTEL_RETURN_IF_ERROR(MakeRoom(&page));
    size_t n = 0;
    LINTEL_RETURN_IF_ERROR(
        file_->Read(uint64_t{no} * kPageSize, {page->data, kPageSize}, &n));
    // A short read counts as damage too: every page below page_count should be there in full.
    if (n != kPageSize || !PageIsSound(page->data, no)) return Damaged();
    page->no = no;
    page->dirty = false;
    lru_.push_front(page);
    map_.emplace(no, lru_.begin());
    *out = std::move(page);
    return Status::Ok();
  }

  // A node at `level` (0 = leaf) of the tree.
  Status LoadNode(uint32_t no, uint32_t level, PageRef* out) {
    LINTEL_RETURN_IF_ERROR(Load(no, out));
    const uint8_t* d = (*out)->data;
    // Each step down asks for a level one lower, so links that form a loop end in Damaged instead
    // of an endless walk.
    uint8_t want = level == 0 ? kf::kLeaf : kf::kInterior;
    if (Kind(d) != want || Level(d) != level) return Damaged();
    // Only the root may be an empty leaf, and every interior node leads on.
    if (level == 0 && Count(d) == 0 && no != root_) return Damaged();
    if (level > 0 && Child0(d) == 0) return Damaged();
    return Status::Ok();
  }

  // --- reading ---

  size_t LowerBound(const uint8_t* d, size_t entry_size,
                    std::span<const uint8_t> key, uint32_t pos) const {
    // Binary search for the first entry not below (key, pos); gives Count(d) when all are below.
    // With one key at positions 3 and 7, asking for position 5 gives the index of 7.
    size_t lo = 0, hi = Count(d);
    const uint8_t* base = d + kf::kPageHeaderSize;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (Compare(base + mid * entry_size, key.data(), pos,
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
    // Unlike LowerBound, an equal separator counts as passed, because a separator is a copy of the
    // first entry to its right. With separators 10 and 20, key 5 gives child 0, 10 gives 1 and 20
    // gives 2.
    size_t lo = 0, hi = Count(d);
    const uint8_t* base = d + kf::kPageHeaderSize;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (Compare(base + mid * layout_.interior_entry, key.data(), pos,
                  layout_.key_length) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // A leaf entry is the key, a 4-byte position and the payload, with no gaps between entries.
  uint8_t* LeafEntry(uint8_t* d, size_t i) const {
    return d + kf::kPageHeaderSize + i * layout_.leaf_entry;
  }
  const uint8_t* LeafEntry(const uint8_t* d, size_t i) const {
    return d + kf::kPageHeaderSize + i * layout_.leaf_entry;
  }
  // An interior entry is the key, a 4-byte position and the 4-byte page number of the child to its
  // right.
  uint8_t* InteriorEntry(uint8_t* d, size_t i) const {
    return d + kf::kPageHeaderSize + i * layout_.interior_entry;
  }
  // n entries have n + 1 children: child 0 is kept in the page header, child i in entry i - 1.
  uint32_t ChildAt(uint8_t* d, size_t i) const {
    return i == 0 ? Child0(d)
                  : Get32(InteriorEntry(d, i - 1) + layout_.key_length + 4);
  }

  // Root-to-leaf path to the leaf that holds (key, pos) if it is present.
  Status Descend(std::span<const uint8_t> key, uint32_t pos, Path* path) {
    path->clear();
    uint32_t no = root_;
    // The level is unsigned; the loop returns at 0, before it could wrap. The height is at least
    // 1, so a tree that is only a leaf starts at 0.
    for (uint32_t level = hdr_.height - 1;; --level) {
      PageRef p;
      LINTEL_RETURN_IF_ERROR(LoadNode(no, level, &p));
      if (level == 0) {
        path->push_back({std::move(p), 0});
        return Status::Ok();
      }
      size_t c = ChildIndex(p->data, key, pos);
      no = ChildAt(p->data, c);
      // The path holds each page it passes, which keeps MakeRoom from evicting them while a change
      // works on them.
      path->push_back({std::move(p), c});
    }
  }

  // The leaf after `leaf` in key order, checked against it: linked back, and
  // its first entry above the last of `leaf`.
  Status NextLeaf(const PageRef& leaf, PageRef* out) {
    uint32_t no = NextOf(leaf->data);
    if (no == 0) {
      out->reset();
      return Status::Ok();
    }
    PageRef p;
    LINTEL_RETURN_IF_ERROR(LoadNode(no, 0, &p));
    size_t n = Count(leaf->data);
    // An empty leaf has no place in a chain of leaves, and the comparison below needs an entry on
    // both sides.
    if (PrevOf(p->data) != leaf->no || Count(p->data) == 0 || n == 0)
      return Damaged();
    const uint8_t* last = LeafEntry(leaf->data, n - 1);
    if (Compare(LeafEntry(p->data, 0), last, Get32(last + layout_.key_length),
                layout_.key_length) <= 0)
      return Damaged();
    *out = std::move(p);
    return Status::Ok();
  }

  // The mirror of NextLeaf: the neighbour must link forward to this leaf, and its last entry must
  // be below this leaf's first.
  Status PrevLeaf(const PageRef& leaf, PageRef* out) {
    uint32_t no = PrevOf(leaf->data);
    if (no == 0) {
      out->reset();
      return Status::Ok();
    }
    PageRef p;
    LINTEL_RETURN_IF_ERROR(LoadNode(no, 0, &p));
    size_t n = Count(p->data);
    if (NextOf(p->data) != leaf->no || n == 0 || Count(leaf->data) == 0)
      return Damaged();
    const uint8_t* first = LeafEntry(leaf->data, 0);
    if (Compare(LeafEntry(p->data, n - 1), first,
                Get32(first + layout_.key_length), layout_.key_length) >= 0)
      return Damaged();
    *out = std::move(p);
    return Status::Ok();
  }

  // The first entry not below (key, pos): its leaf and index, or no leaf.
  Status LowerBoundEntry(std::span<const uint8_t> key, uint32_t pos,
                         PageRef* leaf, size_t* index) {
    // The path's storage is kept from one look-up to the next; the pages it
    // held are let go at once, so that the cache may evict them.
    Status s = Descend(key, pos, &lookup_path_);
    // Moving the leaf out keeps it alive when the path is cleared; after a failed descent there is
    // no last step to take.
    PageRef p = s.ok() ? std::move(lookup_path_.back().page) : nullptr;
    lookup_path_.clear();
    LINTEL_RETURN_IF_ERROR(s);
    size_t i = LowerBound(p->data, layout_.leaf_entry, key, pos);
    if (i == Count(p->data)) {
      // Everything here is below: the answer starts the next leaf.
      if (i == 0) {
        // An index of 0 equal to the count means an empty leaf, which only the root may be: the
        // tree has no entries.
        leaf->reset();
        return Status::Ok();
      }
      // p may be both input and result, as NextLeaf sets *out only after its last look at the
      // leaf. When there is no next leaf p becomes null, and so does the answer.
      LINTEL_RETURN_IF_ERROR(NextLeaf(p, &p));
      i = 0;
    }
    *leaf = std::move(p);
    *index = i;
    return Status::Ok();
  }

  Status Find(std::span<const uint8_t> key, uint32_t* position) {
    // found is dropped here: an absent key shows only as position 0.
    bool found = false;
    return Find(key, &found, position);
  }

  Status Find(std::span<const uint8_t> key, bool* found, uint32_t* position) {
    *found = false;
    *position = 0;
    LINTEL_RETURN_IF_ERROR(failed_);
    if (key.size() != layout_.key_length) return Status(kInvalidKeyFile);
    PageRef leaf;
    size_t i = 0;
    // Position 0 is the lowest, so of several entries with this key the one with the smallest
    // position is found.
    LINTEL_RETURN_IF_ERROR(LowerBoundEntry(key, 0, &leaf, &i));
    if (leaf) {
      const uint8_t* e = LeafEntry(leaf->data, i);
      // The look-up gives the first entry not below the key, which may belong to a higher key;
      // only an equal one counts.
      if (std::memcmp(e, key.data(), layout_.key_length) == 0) {
        *found = true;
        *position = Get32(e + layout_.key_length);
      }
    }
    return Status::Ok();
  }

  // --- cursors ---

  void SetCursor(CursorState& c, PageRef leaf, size_t index) {
    // The leaf comes by value, so Next and Prev can hand over c.leaf itself: it is moved out and
    // back in. c.key must already have the key's length, which the Cursor constructor sees to.
    const uint8_t* e = LeafEntry(leaf->data, index);
    std::memcpy(c.key.data(), e, layout_.key_length);
    c.position = Get32(e + layout_.key_length);
    c.leaf = std::move(leaf);
    c.index = index;
    c.valid = true;
  }

  // Lets go of the page so that the cache may evict it; the key and position stay as they were.
  void Invalidate(CursorState& c) {
    c.valid = false;
    c.leaf.reset();
  }

  Status Seek(CursorState& c, std::span<const uint8_t> key, uint32_t pos) {
    // Done before any check, so a seek that fails or finds nothing leaves the cursor invalid.
    Invalidate(c);
    c.epoch = epoch_;
    LINTEL_RETURN_IF_ERROR(failed_);
    if (key.size() != layout_.key_length) return Status(kInvalidKeyFile);
    PageRef leaf;
    size_t i = 0;
    LINTEL_RETURN_IF_ERROR(LowerBoundEntry(key, pos, &leaf, &i));
    if (leaf) SetCursor(c, std::move(leaf), i);
    return Status::Ok();
  }

  Status SeekFirst(CursorState& c) {
    // Resync may have left a key in here, so the old bytes are cleared before the length is set.
    std::fill(seek_key_.begin(), seek_key_.end(), 0);
    seek_key_.resize(layout_.key_length, 0);
    return Seek(c, seek_key_, 0);
  }

  Status SeekLast(CursorState& c) {
    Invalidate(c);
    c.epoch = epoch_;
    LINTEL_RETURN_IF_ERROR(failed_);
    uint32_t no = root_;
    PageRef p;
    for (uint32_t level = hdr_.height - 1;; --level) {
      LINTEL_RETURN_IF_ERROR(LoadNode(no, level, &p));
      if (level == 0) break;
      // Child Count is the last one, since n separators have n + 1 children; no comparison is
      // needed on the way down.
      no = ChildAt(p->data, Count(p->data));
    }
    size_t n = Count(p->data);
    // Only an empty tree gets here with n at 0: the cursor stays invalid and the call still
    // succeeds.
    if (n > 0) SetCursor(c, std::move(p), n - 1);
    return Status::Ok();
  }

  // After a change the cursor's pages may be gone: find its place again.
  // Returns true in *done when the re-seek itself was the step.
  Status Resync(CursorState& c, bool forward, bool* done) {
    *done = false;
    if (c.epoch == epoch_) return Status::Ok();
    // Copied because Seek overwrites c.key with the entry it lands on, and the two are compared
    // below.
    seek_key_ = c.key;
    uint32_t pos = c.position;
    LINTEL_RETURN_IF_ERROR(Seek(c, seek_key_, pos));
    // Take entries 10, 20 and 30, a cursor on 20, and 20 erased. Seek lands on 30: for Next that
    // already is the step, so *done is set; for Prev the caller still steps back from 30 to 10. If
    // nothing lies above the old place, the last entry is the answer to Prev.
    bool same = c.valid && c.position == pos && c.key == seek_key_;
    if (forward) {
      *done = !same;
    } else if (!same) {
      // The entry is gone: the one before the first entry above it.
      if (!c.valid) {
        LINTEL_RETURN_IF_ERROR(SeekLast(c));
        *done = true;
      }
    }
    return Status::Ok();
  }

  Status Next(CursorState& c) {
    // Stepping an invalid cursor is not an error; it stays invalid until a seek.
    if (!c.valid) return Status::Ok();
    Status s = failed_;
    bool done = false;
    if (s.ok()) s = Resync(c, true, &done);
    if (s.ok() && !done && c.valid) {
      if (c.index + 1 < Count(c.leaf->data)) {
        SetCursor(c, std::move(c.leaf), c.index + 1);
      } else {
        PageRef next;
        // Past the last entry of the last leaf next is null, and the cursor becomes invalid with
        // an Ok status.
        s = NextLeaf(c.leaf, &next);
        if (s.ok() && next)
          SetCursor(c, std::move(next), 0);
        else
          Invalidate(c);
      }
    }
    // After an error the pinned leaf may not be used again, so the cursor is dropped as well.
    if (!s.ok()) Invalidate(c);
    return s;
  }

  Status Prev(CursorState& c) {
    if (!c.valid) return Status::Ok();
    Status s = failed_;
    bool done = false;
    if (s.ok()) s = Resync(c, false, &done);
    if (s.ok() && !done && c.valid) {
      if (c.index > 0) {
        SetCursor(c, std::move(c.leaf), c.index - 1);
      } else {
        PageRef prev;
        s = PrevLeaf(c.leaf, &prev);
        // prev is copied into the call, not moved: the same argument list reads Count(prev->data),
        // and C++ does not fix which argument is evaluated first.
        if (s.ok() && prev)
          SetCursor(c, prev, Count(prev->data) - 1);
        else
          Invalidate(c);
      }
    }
    if (!s.ok()) Invalidate(c);
    return s;
  }

  uint64_t epoch() const { return epoch_; }

  // --- changes ---

  Status Insert(std::span<const uint8_t> key, uint32_t pos,
                std::span<const uint8_t> payload) {
    LINTEL_RETURN_IF_ERROR(failed_);
    if (key.size() != layout_.key_length ||
        payload.size() != layout_.payload_length)
      return Status(kInvalidKeyFile);
    // In a unique tree the key alone decides, whatever its position; the check after Descend
    // refuses the same key and position in either kind of tree.
    if (hdr_.unique) {
      bool found = false;
      uint32_t at = 0;
      LINTEL_RETURN_IF_ERROR(Find(key, &found, &at));
      if (found) return Status(kDuplicateKey);
    }
    Path path;
    LINTEL_RETURN_IF_ERROR(Descend(key, pos, &path));
    uint8_t* d = path.back().page->data;
    size_t i = LowerBound(d, layout_.leaf_entry, key, pos);
    if (i < Count(d) &&
        Compare(LeafEntry(d, i), key.data(), pos, layout_.key_length) == 0)
      return Status(kDuplicateKey);
    LINTEL_RETURN_IF_ERROR(BeforeChange());
    // Raised before the leaf changes, so that no cursor relies on an old index, even if the insert
    // fails halfway.
    ++epoch_;
    Status s = InsertIntoLeaf(path, i, key, pos, payload);
    // A split may have changed some pages and not others by now, so the tree is stopped rather
    // than used further.
    if (!s.ok()) return Fail(s);
    ++hdr_.entry_count;
    return Status::Ok();
  }

  Status SetPayload(std::span<const uint8_t> key, uint32_t pos,
                    std::span<const uint8_t> payload) {
    LINTEL_RETURN_IF_ERROR(failed_);
    if (key.size() != layout_.key_length ||
        payload.size() != layout_.payload_length)
      return Status(kInvalidKeyFile);
    Path path;
    LINTEL_RETURN_IF_ERROR(Descend(key, pos, &path));
    Page& leaf = *path.back().page;
    size_t i = LowerBound(leaf.data, layout_.leaf_entry, key, pos);
    // The entry has to exist: unlike Erase, which accepts a missing one, this reports damage. A
    // result other than 0 from Compare means a different entry.
    if (i == Count(leaf.data) ||
        Compare(LeafEntry(leaf.data, i), key.data(), pos, layout_.key_length))
      return Damaged();
    LINTEL_RETURN_IF_ERROR(BeforeChange());
    // Entries stay where they are, so cursors need not find their place
    // again.
    std::memcpy(LeafEntry(leaf.data, i) + layout_.key_length + 4,
                payload.data(), payload.size());
    leaf.dirty = true;
    return Status::Ok();
  }

  // The span points into the pinned page and is no copy, so use it before the cursor moves or the
  // tree changes. An invalid cursor gives an empty one.
  std::span<const uint8_t> PayloadAt(const CursorState& c) const {
    if (!c.valid) return {};
    return {LeafEntry(c.leaf->data, c.index) + layout_.key_length + 4,
            layout_.payload_length};
  }

  Status Erase(std::span<const uint8_t> key, uint32_t pos) {
    LINTEL_RETURN_IF_ERROR(failed_);
    if (key.size() != layout_.key_length) return Status(kInvalidKeyFile);
    Path path;
    LINTEL_RETURN_IF_ERROR(Descend(key, pos, &path));
    Page& leaf = *path.back().page;
    size_t n = Count(leaf.data);
    size_t i = LowerBound(leaf.data, layout_.leaf_entry, key, pos);
    // Nothing to erase is a success, and it returns before BeforeChange so that the file is not
    // marked dirty.
    if (i == n ||
        Compare(LeafEntry(leaf.data, i), key.data(), pos, layout_.key_length))
      return Status::Ok();
    LINTEL_RETURN_IF_ERROR(BeforeChange());
    ++epoch_;
    // Closes the gap by moving the n - i - 1 entries behind it; for the last entry that is none.
    // The old bytes left in the final slot lie beyond the count.
    std::memmove(LeafEntry(leaf.data, i), LeafEntry(leaf.data, i + 1),
                 (n - i - 1) * layout_.leaf_entry);
    SetCount(leaf.data, n - 1);
    leaf.dirty = true;
    --hdr_.entry_count;
    Status s = Rebalance(path);
    return s.ok() ? s : Fail(s);
  }

 private:
  // Keeps the first failure, which later calls then return, while this call returns its own. The
  // new epoch makes cursors stop relying on their pages.
  Status Fail(Status s) {
    if (failed_.ok()) failed_ = s;
    ++epoch_;
    return s;
  }

  bool PageIsSound(const uint8_t* d, uint32_t no) const {
    if (Get32(d + kf::kPgCrc) != Crc32c({d + 4, kPageSize - 4})) return false;
    // A sound page written at the wrong place passes the checksum but carries another number.
    if (Get32(d + kf::kPgNumber) != no) return false;
    uint32_t pages = hdr_.page_count;
    // Zero passes, as it means no neighbour; where a child is required the callers test for 0
    // themselves. A page may not link to itself.
    auto link_ok = [&](uint32_t v) { return v < pages && v != no; };
    size_t n = Count(d);
    switch (Kind(d)) {
      case kf::kLeaf: {
        if (Level(d) != 0 || n > layout_.leaf_cap) return false;
        if (!link_ok(PrevOf(d)) || !link_ok(NextOf(d))) return false;
        const uint8_t* e = d + kf::kPageHeaderSize;
        // Starts at 1 because each round compares an entry with the one after it; pages of 0 or 1
        // entries need no comparison. Equal neighbours are refused too.
        for (size_t i = 1; i < n; ++i, e += layout_.leaf_entry) {
          const uint8_t* f = e + layout_.leaf_entry;
          if (Compare(e, f, Get32(f + layout_.key_length),
                      layout_.key_length) >= 0)
            return false;
        }
        return true;
      }
      case kf::kInterior: {
        if (Level(d) == 0 || Level(d) >= kf::kMaxHeight ||
            n > layout_.interior_cap)
          return false;
        if (Child0(d) == 0 || !link_ok(Child0(d))) return false;
        const uint8_t* e = d + kf::kPageHeaderSize;
        for (size_t i = 0; i < n; ++i, e += layout_.interior_entry) {
          uint32_t child = Get32(e + layout_.key_length + 4);
          if (child == 0 || !link_ok(child)) return false;
          if (i + 1 < n) {
            const uint8_t* f = e + layout_.interior_entry;
            if (Compare(e, f, Get32(f + layout_.key_length),
                        layout_.key_length) >= 0)
              return false;
          }
        }
        return true;
      }
      case kf::kFree:
        // A free page has no entries, and its next link leads to the next free page, or is 0 at
        // the end of the list.
        return n == 0 && link_ok(NextOf(d));
      default:
        return false;
    }
  }

  // A free slot in the cache: evicts the least recently used page that
  // nothing holds, writing it first when changed. Reuses its memory.
  Status MakeRoom(PageRef* out) {
    for (auto it = lru_.end();
         it != lru_.begin() && map_.size() >= limit_pages_;) {
      --it;
      // Held pages are passed over, so with many pages held the cache can grow beyond its limit.
      // The loop test is >= to leave a slot for the page about to join: with a limit of 100 and
      // 100 cached, one goes.
      if (it->use_count() != 1) continue;
      if ((*it)->dirty) {
        Status s = WritePage(**it);
        if (!s.ok()) return Fail(s);
      }
      // Done before the move below, after which *it is null and its number is lost.
      map_.erase((*it)->no);
      // Only the first page evicted is handed on, others are released. It still carries its old
      // number and flag, which Load and Allocate set anew.
      if (!*out) *out = std::move(*it);
      it = lru_.erase(it);
    }
    // Its bytes are all written before they are read: by the file or by
    // InitPage.
    if (!*out) *out = std::make_shared_for_overwrite<Page>();
    return Status::Ok();
  }

  Status WritePage(Page& p) {
    // Seals just before writing, since the next Load checks the page's checksum.
    SealPage(p.data);
    LINTEL_RETURN_IF_ERROR(
        file_->Write(uint64_t{p.no} * kPageSize, {p.data, kPageSize}));
    p.dirty = false;
    return Status::Ok();
  }

  // Writes every changed page, runs of neighbours in one write each.
  Status FlushDirty() {
    // Plain pointers are enough: nothing is evicted while this runs, so lru_ keeps the pages
    // alive.
    std::vector<Page*> dirty;
    for (auto& p : lru_)
      if (p->dirty) dirty.push_back(p.get());
    std::sort(dirty.begin(), dirty.end(),
              [](const Page* a, const Page* b) { return a->no < b->no; });
    std::vector<uint8_t> run;
    for (size_t i = 0; i < dirty.size();) {
      size_t j = i;
      run.clear();
      // Dirty pages 5, 6, 7 and 9 make two writes, 5 to 7 and then 9. A run also ends at
      // kWriteChunkPages, which bounds the buffer.
      while (j < dirty.size() && j - i < kWriteChunkPages &&
             dirty[j]->no == dirty[i]->no + (j - i)) {
        SealPage(dirty[j]->data);
        run.insert(run.end(), dirty[j]->data, dirty[j]->data + kPageSize);
        ++j;
      }
      LINTEL_RETURN_IF_ERROR(
          file_->Write(uint64_t{dirty[i]->no} * kPageSize, run));
      // Cleared only after the write succeeded; on an error the pages of this run still count as
      // changed.
      for (size_t k = i; k < j; ++k) dirty[k]->dirty = false;
      i = j;
    }
    return Status::Ok();
  }

  Status Allocate(uint8_t kind, uint32_t level, PageRef* out) {
    if (free_head_ != 0) {
      // The list and its count must agree: a head with a count of 0 would make the count wrap
      // below zero.
      if (free_count_ == 0) return Damaged();
      PageRef p;
      LINTEL_RETURN_IF_ERROR(Load(free_head_, &p));
      if (Kind(p->data) != kf::kFree) return Damaged();
      // Read before InitPage, which makes the page anew and would lose the link to the rest of the
      // list.
      free_head_ = NextOf(p->data);
      --free_count_;
      InitPage(p->data, p->no, kind, static_cast<uint8_t>(level));
      p->dirty = true;
      *out = std::move(p);
      return Status::Ok();
    }
    // One more page would wrap the 32-bit count to 0, so the file is treated as full.
    if (hdr_.page_count == UINT32_MAX) return Status(kDiskFull);
    // The new page is in the cache only, beyond what the file may hold yet. It is marked dirty, so
    // eviction writes it before a later Load has to read it.
    uint32_t no = hdr_.page_count++;
    PageRef p;
    LINTEL_RETURN_IF_ERROR(MakeRoom(&p));
    p->no = no;
    p->dirty = true;
    InitPage(p->data, no, kind, static_cast<uint8_t>(level));
    lru_.push_front(p);
    map_.emplace(no, lru_.begin());
    *out = std::move(p);
    return Status::Ok();
  }

  // Puts the page at the head of the free list. Its content is gone at once, so callers take what
  // they need from it first.
  void Free(Page& p) {
    InitPage(p.data, p.no, kf::kFree, 0);
    SetNext(p.data, free_head_);
    p.dirty = true;
    free_head_ = p.no;
    ++free_count_;
  }

  // Writes a leaf entry at `e`.
  void PutLeafEntry(uint8_t* e, std::span<const uint8_t> key, uint32_t pos,
                    std::span<const uint8_t> payload) const {
    std::memcpy(e, key.data(), key.size());
    Put32(e + layout_.key_length, pos);
    // An empty payload may have a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty())
      std::memcpy(e + layout_.key_length + 4, payload.data(), payload.size());
  }

  Status InsertIntoLeaf(Path& path, size_t i, std::span<const uint8_t> key,
                        uint32_t pos, std::span<const uint8_t> payload) {
    const size_t es = layout_.leaf_entry;
    Page& leaf = *path.back().page;
    size_t n = Count(leaf.data);
    if (n < layout_.leaf_cap) {
      // Opens slot i by moving the n - i entries from there up by one; memmove, because the ranges
      // overlap.
      std::memmove(LeafEntry(leaf.data, i + 1), LeafEntry(leaf.data, i),
                   (n - i) * es);
      PutLeafEntry(LeafEntry(leaf.data, i), key, pos, payload);
      SetCount(leaf.data, n + 1);
      leaf.dirty = true;
      return Status::Ok();
    }
    // Split: the n + 1 entries in order, then the upper half to a new page.
    PageRef next;
    // Loaded before anything changes, so a bad link to the right neighbour is found while the leaf
    // is still whole.
    if (NextOf(leaf.data) != 0)
      LINTEL_RETURN_IF_ERROR(LoadNode(NextOf(leaf.data), 0, &next));
    PageRef right;
    LINTEL_RETURN_IF_ERROR(Allocate(kf::kLeaf, 0, &right));
    scratch_.resize((n + 1) * es);
    uint8_t* s = scratch_.data();
    std::memcpy(s, LeafEntry(leaf.data, 0), i * es);
    PutLeafEntry(s + i * es, key, pos, payload);
    std::memcpy(s + (i + 1) * es, LeafEntry(leaf.data, i), (n - i) * es);
    // With a full leaf of 4 there are 5 entries: 2 stay on the left and 3 go right. Both halves
    // come from scratch_, so the new entry may fall in either.
    size_t left_n = (n + 1) / 2;
    size_t right_n = n + 1 - left_n;
    std::memcpy(LeafEntry(leaf.data, 0), s, left_n * es);
    std::memset(LeafEntry(leaf.data, left_n), 0, (n - left_n) * es);
    SetCount(leaf.data, left_n);
    std::memcpy(LeafEntry(right->data, 0), s + left_n * es, right_n * es);
    SetCount(right->data, right_n);
    SetPrev(right->data, leaf.no);
    // Must come before the leaf's own next link is changed, or the new page would point to itself.
    SetNext(right->data, NextOf(leaf.data));
    if (next) {
      SetPrev(next->data, right->no);
      next->dirty = true;
    }
    SetNext(leaf.data, right->no);
    leaf.dirty = true;
    const uint8_t* sep = LeafEntry(right->data, 0);
    // Only the key and position go up, not the payload. They are kept in sep_ because the parent's
    // split uses scratch_ again.
    std::memcpy(sep_.data(), sep, layout_.key_length + 4);
    return InsertIntoParent(path, path.size() - 1, right->no);
  }

  // Puts the separator in sep_ (key, position) with `child` to its right
  // into the parent of path[below]; splits upwards as needed.
  Status InsertIntoParent(Path& path, size_t below, uint32_t child) {
    const size_t es = layout_.interior_entry;
    const uint32_t kl = layout_.key_length;
    if (below == 0) {
      if (hdr_.height >= kf::kMaxHeight) return Damaged();
      PageRef root;
      // The old root is at level height - 1, so the new one is at level height. It gets the old
      // root as child 0 and the new page as child 1.
      LINTEL_RETURN_IF_ERROR(Allocate(kf::kInterior, hdr_.height, &root));
      SetChild0(root->data, root_);
      uint8_t* e = InteriorEntry(root->data, 0);
      std::memcpy(e, sep_.data(), kl + 4);
      Put32(e + kl + 4, child);
      SetCount(root->data, 1);
      root_ = root->no;
      ++hdr_.height;
      return Status::Ok();
    }
    Page& p = *path[below - 1].page;
    size_t c = path[below - 1].child;
    size_t n = Count(p.data);
    if (n < layout_.interior_cap) {
      // Child c was split, so its separator becomes entry c and the new page child c + 1; entries
      // from c on move up by one.
      std::memmove(InteriorEntry(p.data, c + 1), InteriorEntry(p.data, c),
                   (n - c) * es);
      uint8_t* e = InteriorEntry(p.data, c);
      std::memcpy(e, sep_.data(), kl + 4);
      Put32(e + kl + 4, child);
      SetCount(p.data, n + 1);
      p.dirty = true;
      return Status::Ok();
    }
    PageRef right;
    LINTEL_RETURN_IF_ERROR(Allocate(kf::kInterior, Level(p.data), &right));
    scratch_.resize((n + 1) * es);
    uint8_t* s = scratch_.data();
    std::memcpy(s, InteriorEntry(p.data, 0), c * es);
    std::memcpy(s + c * es, sep_.data(), kl + 4);
    Put32(s + c * es + kl + 4, child);
    std::memcpy(s + (c + 1) * es, InteriorEntry(p.data, c), (n - c) * es);
    // Left keeps m entries, entry m goes up, the rest go right.
    size_t m = (n + 1) / 2;
    // With 4 entries in a full page there are 5 to share and m is 2: entries 0 and 1 stay, entry 2
    // goes up, and entries 3 and 4 go right.
    std::memcpy(InteriorEntry(p.data, 0), s, m * es);
    std::memset(InteriorEntry(p.data, m), 0, (n - m) * es);
    SetCount(p.data, m);
    p.dirty = true;
    const uint8_t* up = s + m * es;
    // The raised entry leaves this level, so the child it led to becomes child 0 of the right
    // page.
    SetChild0(right->data, Get32(up + kl + 4));
    std::memcpy(InteriorEntry(right->data, 0), up + es, (n - m) * es);
    SetCount(right->data, n - m);
    // up points into scratch_, which the next level may fill again, so the separator is copied out
    // before the call.
    std::memcpy(sep_.data(), up, kl + 4);
    return InsertIntoParent(path, below - 1, right->no);
  }

  // Drops child `c` (and the separator that bounds it) from interior page
  // `p`. Dropping the only child leaves child 0 as 0: the node is empty.
  void RemoveChild(Page& p, size_t c) {
    const size_t es = layout_.interior_entry;
    size_t n = Count(p.data);
    if (c == 0) {
      if (n == 0) {
        SetChild0(p.data, 0);
      } else {
        // Child 1 takes the place of child 0, and its entry goes. It must be read before the move
        // overwrites entry 0. From children A, B, C with separators s1, s2, dropping A leaves B,
        // s2, C.
        SetChild0(p.data, ChildAt(p.data, 1));
        std::memmove(InteriorEntry(p.data, 0), InteriorEntry(p.data, 1),
                     (n - 1) * es);
      }
    } else {
      // Entry c - 1 is the one that names child c: from children A, B, C, dropping B leaves A, s2,
      // C.
      std::memmove(InteriorEntry(p.data, c - 1), InteriorEntry(p.data, c),
                   (n - c) * es);
    }
    if (n > 0) {
      std::memset(InteriorEntry(p.data, n - 1), 0, es);
      SetCount(p.data, n - 1);
    }
    p.dirty = true;
  }

  Status UnlinkLeaf(Page& leaf) {
    // Both neighbours are loaded before either is changed, so a failed load leaves the chain as it
    // was. The leaf's own links are left for Free to clear.
    uint32_t prev = PrevOf(leaf.data), next = NextOf(leaf.data);
    PageRef pp, np;
    if (prev) LINTEL_RETURN_IF_ERROR(LoadNode(prev, 0, &pp));
    if (next) LINTEL_RETURN_IF_ERROR(LoadNode(next, 0, &np));
    if (pp) {
      SetNext(pp->data, next);
      pp->dirty = true;
    }
    if (np) {
      SetPrev(np->data, prev);
      np->dirty = true;
    }
    return Status::Ok();
  }

  // Merges `right` into its left neighbour `left` when both fit in one page;
  // *merged tells whether it did. `sep` is the parent's separator between
  // them.
  Status TryMerge(Page& left, Page& right, const uint8_t* sep, bool* merged) {
    *merged = false;
    size_t ln = Count(left.data), rn = Count(right.data);
    if (Kind(left.data) == kf::kLeaf) {
      // Not fitting is no error: nothing has changed and *merged stays false.
      if (ln + rn > layout_.leaf_cap) return Status::Ok();
      PageRef next;
      if (NextOf(right.data) != 0)
        LINTEL_RETURN_IF_ERROR(LoadNode(NextOf(right.data), 0, &next));
      std::memcpy(LeafEntry(left.data, ln), LeafEntry(right.data, 0),
                  rn * layout_.leaf_entry);
      SetCount(left.data, ln + rn);
      SetNext(left.data, NextOf(right.data));
      if (next) {
        SetPrev(next->data, left.no);
        next->dirty = true;
      }
    } else {
      // An interior merge needs one entry more than the two pages hold, because the separator
      // comes down to lead to the right page's child 0. With 2 and 3 entries the result has 6.
      if (ln + 1 + rn > layout_.interior_cap) return Status::Ok();
      const uint32_t kl = layout_.key_length;
      uint8_t* e = InteriorEntry(left.data, ln);
      std::memcpy(e, sep, kl + 4);
      Put32(e + kl + 4, Child0(right.data));
      std::memcpy(InteriorEntry(left.data, ln + 1),
                  InteriorEntry(right.data, 0), rn * layout_.interior_entry);
      SetCount(left.data, ln + 1 + rn);
    }
    left.dirty = true;
    // Comes last, since it wipes the right page. The parent still names that page until the caller
    // removes the child.
    Free(right);
    *merged = true;
    return Status::Ok();
  }

  // After an entry left the leaf at the end of `path`: drops empty nodes,
  // merges thin ones into a neighbour, and shortens the tree from the top.
  Status Rebalance(Path& path) {
    // Works from the leaf up; a level is looked at only if the one below took a child from it. For
    // a tree that is a single leaf the loop does not run.
    for (size_t i = path.size() - 1; i > 0; --i) {
      Page& node = *path[i].page;
      Page& parent = *path[i - 1].page;
      size_t c = path[i - 1].child;
      bool leaf = Kind(node.data) == kf::kLeaf;
      bool empty = leaf ? Count(node.data) == 0 : Child0(node.data) == 0;
      if (empty) {
        if (leaf) LINTEL_RETURN_IF_ERROR(UnlinkLeaf(node));
        RemoveChild(parent, c);
        Free(node);
        continue;
      }
      size_t cap = leaf ? layout_.leaf_cap : layout_.interior_cap;
      // Thin means under a quarter full: with room for 100 entries, 24 or fewer. A parent without
      // separators has no second child to merge with.
      if (Count(node.data) >= cap / 4 || Count(parent.data) == 0) break;
      size_t lc = c > 0 ? c - 1 : 0;  // the left one of the pair
      PageRef other;
      uint32_t level = Level(node.data);
      // The left neighbour is preferred, the right one used only for child 0. For c = 2 the pair
      // is children 1 and 2 with entry 1 between them; for c = 0 it is children 0 and 1 with entry
      // 0.
      LINTEL_RETURN_IF_ERROR(
          LoadNode(ChildAt(parent.data, c > 0 ? c - 1 : 1), level, &other));
      if (other->no == node.no) return Damaged();  // a parent naming it twice
      Page& left = c > 0 ? *other : node;
      Page& right = c > 0 ? node : *other;
      bool merged = false;
      LINTEL_RETURN_IF_ERROR(
          TryMerge(left, right, InteriorEntry(parent.data, lc), &merged));
      if (!merged) break;
      // The right page of the pair is the one freed, whichever side the thin node was on, so child
      // lc + 1 goes.
      RemoveChild(parent, lc + 1);
    }
    // The root: an interior root with one child hands over to it; one with
    // none leaves an empty tree.
    while (hdr_.height > 1) {
      PageRef root;
      // Load and not LoadNode, which would refuse an interior page whose child 0 is 0, a case
      // handled just below.
      LINTEL_RETURN_IF_ERROR(Load(root_, &root));
      if (Count(root->data) > 0) break;
      uint32_t only = Child0(root->data);
      if (only == 0) {
        // The last entry is gone: the root page becomes an empty leaf under the same number, so
        // root_ stays as it is.
        InitPage(root->data, root->no, kf::kLeaf, 0);
        root->dirty = true;
        hdr_.height = 1;
        break;
      }
      // The only child was read out above, as Free wipes the page. The loop goes round again
      // because the new root may have a single child too.
      Free(*root);
      root_ = only;
      --hdr_.height;
    }
    return Status::Ok();
  }

  std::unique_ptr<File> file_;
  Layout layout_;
  Header hdr_;
  uint32_t root_;
  // Page number of the first free page, 0 when there is none; free_count_ is then 0 as well.
  uint32_t free_head_;
  uint32_t free_count_;
  // A write, sync or damage in the middle of a change stops the tree.
  Status failed_;
  bool stale_ = false;  // MarkStale called since the last clean mark
  // Bumped by every change; cursors compare it with theirs.
  uint64_t epoch_ = 1;

  // In pages, and not a hard bound: pages that are held cannot be evicted.
  size_t limit_pages_;
  std::list<PageRef> lru_;  // most recently used first
  // Finds a page's place in lru_ by number. Each cached page is in both, so entries are added and
  // removed together.
  std::unordered_map<uint32_t, std::list<PageRef>::iterator> map_;

  // Kept between splits to save allocations; its content means nothing once a split step is over.
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> seek_key_;
  Path lookup_path_;  // LowerBoundEntry's, empty between calls
  // The separator on its way up after a split: the longest key and a 4-byte position.
  std::array<uint8_t, kf::kMaxKeyLength + 4> sep_{};
};

// --- opening ---

Status KeyFile::Open(std::unique_ptr<File> file, uint32_t key_number,
                     uint32_t key_length, bool unique, uint32_t payload_length,
                     std::unique_ptr<KeyFile>* out) {
  // Cleared first, so that a failed open leaves the caller no tree.
  out->reset();
  // Two kinds of refusal follow: Damaged for a file of ours that has to be rebuilt,
  // kInvalidKeyFile for one that is not the file asked for.
  if (!LengthsOk(key_length, payload_length)) return Status(kInvalidKeyFile);
  uint8_t buf[kf::kHeaderSize];
  size_t n = 0;
  LINTEL_RETURN_IF_ERROR(file->Read(0, {buf, sizeof(buf)}, &n));
  // A header that never reached the disk (a crash while the file was being
  // created) is an unfinished file, not a foreign one.
  static constexpr uint8_t kZero[sizeof(kf::kMagic)] = {};
  if (n < sizeof(kf::kMagic) || std::memcmp(buf, kZero, sizeof(kZero)) == 0)
    return Damaged();
  if (std::memcmp(buf + kf::kHdrMagic, kf::kMagic, sizeof(kf::kMagic)) != 0)
    return Status(kInvalidKeyFile);
  // The checksum covers the header bytes in front of its own field, and is tested before any
  // decoded value is used.
  if (n < sizeof(buf) || Get32(buf + kf::kHdrCrc) != Crc32c({buf, kf::kHdrCrc}))
    return Damaged();
  DiskHeader h;
  DecodeHeader(buf, &h);
  // An older layout of our own is derived data to rebuild.
  if (h.version < kf::kVersion) return Damaged();
  if (h.version != kf::kVersion || h.page_size != kPageSize ||
      h.key_number != key_number || h.key_length != key_length ||
      h.unique > 1 || (h.unique == 1) != unique ||
      h.payload_length != payload_length)
    return Status(kInvalidKeyFile);
  // Not clean means that changes were begun and MarkClean did not finish, so the pages may not fit
  // together. The generation is not compared here.
  if (h.clean != 1) return Damaged();
  // The smallest file has two pages, the header's and the root. The free list's head and count
  // must be both zero or both set.
  if (h.height < 1 || h.height > kf::kMaxHeight || h.page_count < 2 ||
      h.root == 0 || h.root >= h.page_count || h.free_head >= h.page_count ||
      h.free_count >= h.page_count || (h.free_head == 0) != (h.free_count == 0))
    return Damaged();
  uint64_t size = 0;
  LINTEL_RETURN_IF_ERROR(file->Size(&size));
  // A file cut short is refused now instead of at some later Load; a longer one is accepted. The
  // product is taken in 64 bits, as 32 could overflow.
  if (size < uint64_t{h.page_count} * kPageSize) return Damaged();
  *out = std::unique_ptr<KeyFile>(
      new KeyFile(std::make_unique<Impl>(std::move(file), h)));
  return Status::Ok();
}

// --- the public face ---

KeyFile::KeyFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Skips every check made by Open and reads nothing, so the caller must pass a header that fits the
// file.
std::unique_ptr<KeyFile> KeyFile::Adopt(std::unique_ptr<File> file,
                                        const DiskHeader& h) {
  return std::unique_ptr<KeyFile>(
      new KeyFile(std::make_unique<Impl>(std::move(file), h)));
}
// Writes nothing: changed pages still in the cache are lost unless MarkClean ran before.
KeyFile::~KeyFile() = default;

const KeyFile::Header& KeyFile::header() const { return impl_->header(); }
Status KeyFile::MarkDirty() { return impl_->MarkDirty(); }
Status KeyFile::MarkStale() { return impl_->MarkStale(); }
Status KeyFile::MarkClean(uint64_t generation) {
  return impl_->MarkClean(generation);
}
Status KeyFile::Insert(std::span<const uint8_t> key, uint32_t position,
                       std::span<const uint8_t> payload) {
  return impl_->Insert(key, position, payload);
}
Status KeyFile::SetPayload(std::span<const uint8_t> key, uint32_t position,
                           std::span<const uint8_t> payload) {
  return impl_->SetPayload(key, position, payload);
}
Status KeyFile::Erase(std::span<const uint8_t> key, uint32_t position) {
  return impl_->Erase(key, position);
}
Status KeyFile::Find(std::span<const uint8_t> key, uint32_t* position) {
  return impl_->Find(key, position);
}
void KeyFile::SetCacheLimit(size_t bytes) { impl_->SetCacheLimit(bytes); }
size_t KeyFile::CachedPages() const { return impl_->CachedPages(); }

// The cursor keeps a plain pointer to this tree, so the tree must outlive its use.
KeyFile::Cursor KeyFile::NewCursor() { return Cursor(this); }

KeyFile::Cursor::Cursor(KeyFile* tree)
    : tree_(tree), state_(std::make_shared<State>()) {
  // Gives the key its full length at once, because SetCursor copies into it without resizing.
  state_->key.assign(tree->impl_->layout().key_length, 0);
}

bool KeyFile::Cursor::Valid() const { return state_->valid; }
// A reference to the cursor's own copy, which the next successful move overwrites.
const std::vector<uint8_t>& KeyFile::Cursor::key() const { return state_->key; }
uint32_t KeyFile::Cursor::position() const { return state_->position; }
std::span<const uint8_t> KeyFile::Cursor::payload() const {
  return tree_->impl_->PayloadAt(*state_);
}
Status KeyFile::Cursor::Seek(std::span<const uint8_t> key, uint32_t position) {
  return tree_->impl_->Seek(*state_, key, position);
}
Status KeyFile::Cursor::SeekFirst() { return tree_->impl_->SeekFirst(*state_); }
Status KeyFile::Cursor::SeekLast() { return tree_->impl_->SeekLast(*state_); }
Status KeyFile::Cursor::Next() { return tree_->impl_->Next(*state_); }
Status KeyFile::Cursor::Prev() { return tree_->impl_->Prev(*state_); }

}  // namespace lintel::store

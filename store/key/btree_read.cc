// Reading the key file: descending to a leaf, stepping between leaves,
// finding a key, and the cursors.
#include <algorithm>
#include <cstring>
#include <utility>

#include "store/key/btree.h"
#include "store/key/btree_internal.h"

namespace lintel::store {

using namespace btree_internal;

namespace {
// Entries a seek asks of the memory ahead of the cursor: a list page.
constexpr size_t kSeekAhead = 17;
// A walk without a reader tries to start one every this many leaves: one
// that could not at first (the cache held changed pages, which its own
// loads then write out and evict) or whose reader was dropped.
constexpr uint32_t kReaderRetry = 16;
}  // namespace

// --- reading ---

Status KeyFile::Impl::Descend(std::span<const uint8_t> key, uint32_t pos,
                              Path* path) {
  path->clear();
  uint32_t no = root_;
  for (uint32_t level = hdr_.height - 1;; --level) {
    PageRef p;
    LINTEL_RETURN_IF_ERROR(LoadNode(no, level, &p));
    if (level == 0) {
      path->push_back({std::move(p), 0});
      return Status::Ok();
    }
    size_t c = ChildIndex(p->data, key, pos);
    no = ChildAt(p->data, c);
    path->push_back({std::move(p), c});
  }
}

Status KeyFile::Impl::NextLeaf(const PageRef& leaf, PageRef* out) {
  uint32_t no = NextOf(leaf->data);
  if (no == 0) {
    out->reset();
    return Status::Ok();
  }
  // Leaves laid out in order here (as a build writes them, a node at most
  // between two): the ones after this are read with it.
  const bool in_order = no > leaf->no && no - leaf->no <= 2;
  PageRef p;
  LINTEL_RETURN_IF_ERROR(LoadNode(no, 0, &p, in_order ? kReadAhead : 1));
  size_t n = Count(leaf->data);
  if (PrevOf(p->data) != leaf->no || Count(p->data) == 0 || n == 0)
    return Damaged();
  if (CompareLeafEntries(LeafEntry(p->data, 0), LeafEntry(leaf->data, n - 1)) <=
      0)
    return Damaged();
  *out = std::move(p);
  return Status::Ok();
}

Status KeyFile::Impl::PrevLeaf(const PageRef& leaf, PageRef* out) {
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
  if (CompareLeafEntries(LeafEntry(p->data, n - 1), LeafEntry(leaf->data, 0)) >=
      0)
    return Damaged();
  *out = std::move(p);
  return Status::Ok();
}

Status KeyFile::Impl::LowerBoundEntry(std::span<const uint8_t> key,
                                      uint32_t pos, PageRef* leaf,
                                      size_t* index) {
  // The path's storage is kept from one look-up to the next; the pages it
  // held are let go at once, so that the cache may evict them.
  Status s = Descend(key, pos, &lookup_path_);
  PageRef p = s.ok() ? std::move(lookup_path_.back().page) : nullptr;
  lookup_path_.clear();
  LINTEL_RETURN_IF_ERROR(s);
  size_t i = LowerBound(p->data, key, pos);
  if (i == Count(p->data)) {
    // Everything here is below: the answer starts the next leaf.
    if (i == 0) {
      leaf->reset();
      return Status::Ok();
    }
    LINTEL_RETURN_IF_ERROR(NextLeaf(p, &p));
    i = 0;
  }
  *leaf = std::move(p);
  *index = i;
  return Status::Ok();
}

Status KeyFile::Impl::Find(std::span<const uint8_t> key, uint32_t* position) {
  bool found = false;
  return Find(key, &found, position);
}

Status KeyFile::Impl::Find(std::span<const uint8_t> key, bool* found,
                           uint32_t* position) {
  *found = false;
  *position = 0;
  LINTEL_RETURN_IF_ERROR(failed_);
  if (key.size() != layout_.key_length) return Status(kInvalidKeyFile);
  PageRef leaf;
  size_t i = 0;
  LINTEL_RETURN_IF_ERROR(LowerBoundEntry(key, 0, &leaf, &i));
  if (leaf) {
    const uint8_t* e = LeafEntry(leaf->data, i);
    // Not below (key, 0) and not above (key, UINT32_MAX): the same key.
    if (CompareLeaf(e, key.data(), UINT32_MAX, layout_.key_length) <= 0) {
      *found = true;
      *position = PositionOf(e);
    }
  }
  return Status::Ok();
}

// --- cursors ---

void KeyFile::Impl::Invalidate(CursorState& c) {
  c.valid = false;
  c.leaf.reset();
}

Status KeyFile::Impl::Seek(CursorState& c, std::span<const uint8_t> key,
                           uint32_t pos) {
  PageRef leaf;
  size_t i = 0;
  // Within the leaf the cursor stands on, when (key, pos) lies between its
  // first and last entries (a page read on from where the last one
  // stopped): no descent.
  if (c.valid && c.epoch == epoch_ && failed_.ok() &&
      key.size() == layout_.key_length) {
    const uint8_t* d = c.leaf->data;
    const size_t n = Count(d);
    if (CompareLeaf(LeafEntry(d, 0), key.data(), pos, layout_.key_length) <=
            0 &&
        CompareLeaf(LeafEntry(d, n - 1), key.data(), pos, layout_.key_length) >=
            0) {
      leaf = std::move(c.leaf);
      i = LowerBound(d, key, pos);
    }
  }
  Invalidate(c);
  c.epoch = epoch_;
  LINTEL_RETURN_IF_ERROR(failed_);
  if (key.size() != layout_.key_length) return Status(kInvalidKeyFile);
  if (!leaf) LINTEL_RETURN_IF_ERROR(LowerBoundEntry(key, pos, &leaf, &i));
  if (leaf) {
    // A cursor seeks to read on: the entries it steps to next lie below
    // this one in the page, and are asked of the memory now, not one at a
    // time.
    const uint8_t* d = leaf->data;
    const size_t last = std::min(Count(d), i + kSeekAhead) - 1;
    for (size_t at = SlotOf(d, last) & ~size_t{63}; at < EntryEnd(d, i);
         at += 64) {
      __builtin_prefetch(d + at);
    }
    SetCursor(c, std::move(leaf), i);
  }
  return Status::Ok();
}

Status KeyFile::Impl::SeekFirst(CursorState& c) {
  std::fill(seek_key_.begin(), seek_key_.end(), 0);
  seek_key_.resize(layout_.key_length, 0);
  return Seek(c, seek_key_, 0);
}

Status KeyFile::Impl::SeekLast(CursorState& c) {
  Invalidate(c);
  c.epoch = epoch_;
  LINTEL_RETURN_IF_ERROR(failed_);
  uint32_t no = root_;
  PageRef p;
  for (uint32_t level = hdr_.height - 1;; --level) {
    LINTEL_RETURN_IF_ERROR(LoadNode(no, level, &p));
    if (level == 0) break;
    no = ChildAt(p->data, Count(p->data));
  }
  size_t n = Count(p->data);
  if (n > 0) SetCursor(c, std::move(p), n - 1);
  return Status::Ok();
}

Status KeyFile::Impl::Resync(CursorState& c, bool forward, bool* done) {
  *done = false;
  if (c.epoch == epoch_) return Status::Ok();
  seek_key_ = c.key;
  uint32_t pos = c.position;
  LINTEL_RETURN_IF_ERROR(Seek(c, seek_key_, pos));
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

Status KeyFile::Impl::Next(CursorState& c) {
  if (!c.valid) return Status::Ok();
  Status s = failed_;
  bool done = false;
  if (s.ok()) s = Resync(c, true, &done);
  if (s.ok() && !done && c.valid) {
    if (c.index + 1 < Count(c.leaf->data)) {
      SetCursor(c, std::move(c.leaf), c.index + 1);
    } else {
      PageRef next;
      s = NextLeaf(c.leaf, &next);
      if (s.ok() && next)
        SetCursor(c, std::move(next), 0);
      else
        Invalidate(c);
    }
  }
  if (!s.ok()) Invalidate(c);
  return s;
}

Status KeyFile::Impl::Prev(CursorState& c) {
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
      if (s.ok() && prev)
        SetCursor(c, prev, Count(prev->data) - 1);
      else
        Invalidate(c);
    }
  }
  if (!s.ok()) Invalidate(c);
  return s;
}

// --- walks ---

KeyFile::Walk KeyFile::NewWalk() { return Walk(this); }

KeyFile::Walk::Walk(KeyFile* tree) : tree_(tree) {
  // The whole key, then the position ExpandEntry puts after it.
  last_key_.assign(tree->impl_->layout().key_length + 4, 0);
}

KeyFile::Walk::~Walk() { tree_->impl_->StopReader(this); }

void KeyFile::Walk::Take(CursorState& at) {
  const Impl& t = *tree_->impl_;
  epoch_ = t.epoch();
  if (!at.valid) {
    leaf_.reset();
    data_ = nullptr;
    begin_ = end_ = 0;
    return;
  }
  leaf_ = std::move(at.leaf);
  data_ = leaf_->data;
  begin_ = at.index;
  end_ = Count(leaf_->data);
  const uint8_t* last = t.LeafEntry(leaf_->data, end_ - 1);
  ExpandEntry(last, t.layout().key_length, last_key_.data());
  last_position_ = PositionOf(last);
}

Status KeyFile::Walk::Next(bool* more) {
  *more = false;
  Impl& t = *tree_->impl_;
  CursorState at;
  at.key.resize(t.layout().key_length);
  const std::span<const uint8_t> last_key(last_key_.data(), at.key.size());
  if (!started_) {
    started_ = true;
    LINTEL_RETURN_IF_ERROR(t.SeekFirst(at));
    if (at.valid) t.StartReader(*at.leaf, this);
  } else if (!leaf_) {
    return Status::Ok();
  } else if (epoch_ != t.epoch()) {
    // The tree changed: on from the first entry above the leaf's last.
    if (last_position_ < UINT32_MAX) {
      LINTEL_RETURN_IF_ERROR(t.Seek(at, last_key, last_position_ + 1));
    } else {
      LINTEL_RETURN_IF_ERROR(t.Seek(at, last_key, last_position_));
      if (at.valid && at.position == last_position_ &&
          std::equal(at.key.begin(), at.key.end(), last_key.begin())) {
        LINTEL_RETURN_IF_ERROR(t.Next(at));
      }
    }
  } else {
    PageRef next;
    Status s = t.NextLeaf(leaf_, &next);
    if (!s.ok()) {
      leaf_.reset();
      data_ = nullptr;
      begin_ = end_ = 0;
      return s;
    }
    if (next) {
      at.leaf = std::move(next);
      at.index = 0;
      at.valid = true;
      if (++leaves_ % kReaderRetry == 0 && !t.reading_ahead()) {
        t.StartReader(*at.leaf, this);
      }
    }
  }
  Take(at);
  *more = leaf_ != nullptr;
  if (!*more) t.StopReader(this);
  return Status::Ok();
}

}  // namespace lintel::store

// Changes to the key file: insert, payload update and erase, with the leaf
// and interior splits and the merges that keep the tree balanced.
#include <cstring>
#include <utility>

#include "store/key/btree.h"
#include "store/key/btree_internal.h"

namespace lintel::store {

using namespace btree_internal;

// Edits a B+tree one entry at a time. The public changes descend to a leaf, remembering pages and
// child indexes in a path, copy the leaf's entries aside, edit that list and write the page anew.
// An overfull leaf splits and its separator, held in sep_, climbs the path until a parent has room
// or a new root is made; a thin or empty leaf sends removals up the same path. BeforeChange runs
// once the checks have passed and before the first page write, and later errors go through Fail.
// The entry lists and buffers are shared members, so one change must finish before another starts.
Status KeyFile::Impl::Insert(std::span<const uint8_t> key, uint32_t pos,
                             std::span<const uint8_t> payload) {
  LINTEL_RETURN_IF_ERROR(failed_);
  if (key.size() != layout_.key_length ||
      payload.size() > layout_.payload_length)
    return Status(kInvalidKeyFile);
  // A unique file refuses a key it already holds at whatever position, so the key is looked up
  // alone. Otherwise only the same key and position pair is refused, by the comparison after the
  // descent.
  if (hdr_.unique) {
    bool found = false;
    uint32_t at = 0;
    LINTEL_RETURN_IF_ERROR(Find(key, &found, &at));
    if (found) return Status(kDuplicateKey);
  }
  Path path;
  LINTEL_RETURN_IF_ERROR(Descend(key, pos, &path));
  uint8_t* d = path.back().page->data;
  size_t i = LowerBound(d, key, pos);
  if (i < Count(d) &&
      CompareLeaf(LeafEntry(d, i), key.data(), pos, layout_.key_length) == 0)
    return Status(kDuplicateKey);
  LINTEL_RETURN_IF_ERROR(BeforeChange());
  // The insert shifts entry indexes and may move entries to another page, so cursors have to find
  // their place again.
  ++epoch_;
  Status s = InsertIntoLeaf(path, i, key, pos, payload);
  if (!s.ok()) return Fail(s);
  ++hdr_.entry_count;
  return Status::Ok();
}

// Replaces the whole entry under an unchanged key and position, so neither the leaf's order nor
// entry_count changes. The entry must exist: a missing one is reported as damage, where Erase
// accepts it.
Status KeyFile::Impl::SetPayload(std::span<const uint8_t> key, uint32_t pos,
                                 std::span<const uint8_t> payload) {
  LINTEL_RETURN_IF_ERROR(failed_);
  if (key.size() != layout_.key_length ||
      payload.size() > layout_.payload_length)
    return Status(kInvalidKeyFile);
  Path path;
  LINTEL_RETURN_IF_ERROR(Descend(key, pos, &path));
  Page& leaf = *path.back().page;
  size_t i = LowerBound(leaf.data, key, pos);
  if (i == Count(leaf.data) ||
      CompareLeaf(LeafEntry(leaf.data, i), key.data(), pos, layout_.key_length))
    return Damaged();
  LINTEL_RETURN_IF_ERROR(BeforeChange());
  // The old size serves to foresee an overflow before the page is rewritten. With 4000 bytes used,
  // an entry growing from 20 to 100 bytes gives 4080, over the 4072 of kLeafSpace, so the leaf
  // will split. Both sizes leave out the slot, which cancels out.
  const size_t old_size = LeafBytes(leaf.data, i).size();
  CopyLeaf(leaf.data);
  size_t size = EncodeLeafEntry(new_entry_.data(), key, pos, payload);
  leaf_entries_[i] = {new_entry_.data(), size};
  // An entry no longer than the room left stays on its page at its index,
  // so cursors need not find their place again; a longer one may split it.
  if (LeafUsed(leaf.data) - old_size + size > kf::kLeafSpace) ++epoch_;
  Status s = PlaceLeafEntries(path);
  return s.ok() ? s : Fail(s);
}

// Erasing an entry that is not there succeeds without touching the file. Otherwise the leaf is
// rewritten without the entry, even if that leaves it empty, and Rebalance then tidies the path.
Status KeyFile::Impl::Erase(std::span<const uint8_t> key, uint32_t pos) {
  LINTEL_RETURN_IF_ERROR(failed_);
  if (key.size() != layout_.key_length) return Status(kInvalidKeyFile);
  Path path;
  LINTEL_RETURN_IF_ERROR(Descend(key, pos, &path));
  Page& leaf = *path.back().page;
  size_t n = Count(leaf.data);
  size_t i = LowerBound(leaf.data, key, pos);
  if (i == n ||
      CompareLeaf(LeafEntry(leaf.data, i), key.data(), pos, layout_.key_length))
    return Status::Ok();
  LINTEL_RETURN_IF_ERROR(BeforeChange());
  ++epoch_;
  CopyLeaf(leaf.data);
  leaf_entries_.erase(leaf_entries_.begin() + static_cast<ptrdiff_t>(i));
  WriteLeaf(leaf.data, leaf_entries_);
  leaf.dirty = true;
  --hdr_.entry_count;
  Status s = Rebalance(path);
  return s.ok() ? s : Fail(s);
}

// Leaves leaf_entries_ pointing into leaf_copy_ instead of the page, so WriteLeaf can overwrite
// the page while reading from the list. The next call invalidates the earlier list.
void KeyFile::Impl::CopyLeaf(const uint8_t* d) {
  leaf_copy_.assign(d, d + kPageSize);
  leaf_entries_.clear();
  for (size_t i = 0, n = Count(d); i < n; ++i) {
    EntryBytes e = LeafBytes(d, i);
    leaf_entries_.push_back({leaf_copy_.data() + (e.data() - d), e.size()});
  }
}

Status KeyFile::Impl::InsertIntoLeaf(Path& path, size_t i,
                                     std::span<const uint8_t> key, uint32_t pos,
                                     std::span<const uint8_t> payload) {
  CopyLeaf(path.back().page->data);
  size_t size = EncodeLeafEntry(new_entry_.data(), key, pos, payload);
  leaf_entries_.insert(leaf_entries_.begin() + static_cast<ptrdiff_t>(i),
                       EntryBytes(new_entry_.data(), size));
  return PlaceLeafEntries(path);
}

// Writes leaf_entries_ back to the last page of the path, splitting it if the entries and their
// slots exceed kLeafSpace.
Status KeyFile::Impl::PlaceLeafEntries(Path& path) {
  Page& leaf = *path.back().page;
  size_t total = 0;
  for (EntryBytes e : leaf_entries_) total += e.size() + kf::kSlotSize;
  if (total <= kf::kLeafSpace) {
    WriteLeaf(leaf.data, leaf_entries_);
    leaf.dirty = true;
    return Status::Ok();
  }
  // Split: the entries in order, the upper half by bytes to a new page. Each
  // half holds at most half the bytes and one entry, so it fits.
  PageRef next;
  // The following leaf is loaded before any page is rewritten, so a failed read here leaves the
  // leaf as it was.
  if (NextOf(leaf.data) != 0)
    LINTEL_RETURN_IF_ERROR(LoadNode(NextOf(leaf.data), 0, &next));
  PageRef right;
  LINTEL_RETURN_IF_ERROR(Allocate(kf::kLeaf, 0, &right));
  size_t left_n = 0, left_bytes = 0;
  // Entries go left while they stay within half the bytes, and the last one is always kept for the
  // right page. Forty entries of 102 bytes with their slots make 4080; half is 2040, so 20 stay
  // and 20 move.
  while (left_n + 1 < leaf_entries_.size() &&
         left_bytes + leaf_entries_[left_n].size() + kf::kSlotSize <=
             total / 2) {
    left_bytes += leaf_entries_[left_n].size() + kf::kSlotSize;
    ++left_n;
  }
  if (left_n == 0) left_n = 1;
  std::span<const EntryBytes> all(leaf_entries_);
  WriteLeaf(leaf.data, all.first(left_n));
  WriteLeaf(right->data, all.subspan(left_n));
  SetPrev(right->data, leaf.no);
  // The right page must take over the old next link before the left page's link is pointed at it,
  // or the rest of the chain would be lost.
  SetNext(right->data, NextOf(leaf.data));
  if (next) {
    SetPrev(next->data, right->no);
    next->dirty = true;
  }
  SetNext(leaf.data, right->no);
  leaf.dirty = true;
  // The separator is the right page's first key at full length, its closing blanks restored,
  // followed by the position, since interior entries have a fixed size.
  ExpandEntry(LeafEntry(right->data, 0), layout_.key_length, sep_.data());
  return InsertIntoParent(path, path.size() - 1, right->no);
}

// Adds `child`, the new right sibling of the node at path[below], to that node's parent, with sep_
// as its separator. A full parent splits too, and the call repeats one step higher with a new
// sep_.
Status KeyFile::Impl::InsertIntoParent(Path& path, size_t below,
                                       uint32_t child) {
  const size_t es = layout_.interior_entry;
  const uint32_t kl = layout_.key_length;
  // The old root itself was split. Its level is height - 1, so the new root gets level height,
  // with the old root as leftmost child and the new page under its single entry.
  if (below == 0) {
    if (hdr_.height >= kf::kMaxHeight) return Damaged();
    PageRef root;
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
    // Child index 0 is Child0 and index k is the child of entry k - 1. The split node is child c,
    // so its new sibling belongs in entry c, and entries from c on move up one.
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
  std::memcpy(InteriorEntry(p.data, 0), s, m * es);
  std::memset(InteriorEntry(p.data, m), 0, (n - m) * es);
  SetCount(p.data, m);
  p.dirty = true;
  const uint8_t* up = s + m * es;
  // The entry going up leaves its child behind as the right page's leftmost one, as its key
  // becomes the bound between the two pages.
  SetChild0(right->data, Get32(up + kl + 4));
  std::memcpy(InteriorEntry(right->data, 0), up + es, (n - m) * es);
  SetCount(right->data, n - m);
  std::memcpy(sep_.data(), up, kl + 4);
  return InsertIntoParent(path, below - 1, right->no);
}

// Drops child c together with one separator: entry c - 1, or for the leftmost child entry 0, whose
// child takes over as Child0. Removing the sole child sets Child0 to 0, which Rebalance takes as
// an empty node.
void KeyFile::Impl::RemoveChild(Page& p, size_t c) {
  const size_t es = layout_.interior_entry;
  size_t n = Count(p.data);
  if (c == 0) {
    if (n == 0) {
      SetChild0(p.data, 0);
    } else {
      SetChild0(p.data, ChildAt(p.data, 1));
      std::memmove(InteriorEntry(p.data, 0), InteriorEntry(p.data, 1),
                   (n - 1) * es);
    }
  } else {
    std::memmove(InteriorEntry(p.data, c - 1), InteriorEntry(p.data, c),
                 (n - c) * es);
  }
  if (n > 0) {
    std::memset(InteriorEntry(p.data, n - 1), 0, es);
    SetCount(p.data, n - 1);
  }
  p.dirty = true;
}

Status KeyFile::Impl::UnlinkLeaf(Page& leaf) {
  uint32_t prev = PrevOf(leaf.data), next = NextOf(leaf.data);
  PageRef pp, np;
  // Both neighbours are loaded before either link changes, so a failed read cannot leave the chain
  // half relinked.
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

// Moves the content of `right` into `left` and frees `right` if it fits in one page; if not,
// returns Ok with *merged false and both untouched. The caller must still remove `right` from the
// parent. `sep` matters only for interior nodes.
Status KeyFile::Impl::TryMerge(Page& left, Page& right, const uint8_t* sep,
                               bool* merged) {
  *merged = false;
  size_t ln = Count(left.data), rn = Count(right.data);
  if (Kind(left.data) == kf::kLeaf) {
    if (LeafUsed(left.data) + LeafUsed(right.data) > kf::kLeafSpace)
      return Status::Ok();
    PageRef next;
    if (NextOf(right.data) != 0)
      LINTEL_RETURN_IF_ERROR(LoadNode(NextOf(right.data), 0, &next));
    CopyLeaf(right.data);
    // The second CopyLeaf would overwrite the shared buffers, so the right leaf's are moved out
    // first. Moving a vector keeps its storage, so the entries still point at valid bytes.
    std::vector<EntryBytes> right_entries = std::move(leaf_entries_);
    std::vector<uint8_t> right_copy = std::move(leaf_copy_);
    CopyLeaf(left.data);
    leaf_entries_.insert(leaf_entries_.end(), right_entries.begin(),
                         right_entries.end());
    WriteLeaf(left.data, leaf_entries_);
    SetNext(left.data, NextOf(right.data));
    if (next) {
      SetPrev(next->data, left.no);
      next->dirty = true;
    }
  } else {
    // The separator comes down from the parent to carry the right node's Child0, hence the extra
    // one: 50 and 56 entries fill a page of 107 exactly.
    if (ln + 1 + rn > layout_.interior_cap) return Status::Ok();
    const uint32_t kl = layout_.key_length;
    uint8_t* e = InteriorEntry(left.data, ln);
    std::memcpy(e, sep, kl + 4);
    Put32(e + kl + 4, Child0(right.data));
    std::memcpy(InteriorEntry(left.data, ln + 1), InteriorEntry(right.data, 0),
                rn * layout_.interior_entry);
    SetCount(left.data, ln + 1 + rn);
  }
  left.dirty = true;
  Free(right);
  *merged = true;
  return Status::Ok();
}

// Climbs from the leaf for as long as a removal or merge takes a child from the parent, then
// lowers the root if it has become needless.
Status KeyFile::Impl::Rebalance(Path& path) {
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
    // A node a quarter full or more stays as it is.
    const bool thin = leaf ? LeafUsed(node.data) < kf::kLeafSpace / 4
                           : Count(node.data) < layout_.interior_cap / 4;
    if (!thin || Count(parent.data) == 0) break;
    // Entry lc separates children lc and lc + 1. For c = 3 the pair is children 2 and 3 with entry
    // 2 between them; for c = 0 it is children 0 and 1 with entry 0. Either way child lc + 1 is
    // the one freed by a merge.
    size_t lc = c > 0 ? c - 1 : 0;  // the left one of the pair
    PageRef other;
    uint32_t level = Level(node.data);
    LINTEL_RETURN_IF_ERROR(
        LoadNode(ChildAt(parent.data, c > 0 ? c - 1 : 1), level, &other));
    if (other->no == node.no) return Damaged();  // a parent naming it twice
    Page& left = c > 0 ? *other : node;
    Page& right = c > 0 ? node : *other;
    bool merged = false;
    LINTEL_RETURN_IF_ERROR(
        TryMerge(left, right, InteriorEntry(parent.data, lc), &merged));
    if (!merged) break;
    RemoveChild(parent, lc + 1);
  }
  // The root: an interior root with one child hands over to it; one with
  // none leaves an empty tree.
  while (hdr_.height > 1) {
    PageRef root;
    LINTEL_RETURN_IF_ERROR(Load(root_, &root));
    if (Count(root->data) > 0) break;
    uint32_t only = Child0(root->data);
    if (only == 0) {
      // The root page is reused in place as an empty leaf, so root_ stays valid and the tree keeps
      // a page to descend to.
      InitPage(root->data, root->no, kf::kLeaf, 0);
      root->dirty = true;
      hdr_.height = 1;
      break;
    }
    Free(*root);
    root_ = only;
    --hdr_.height;
  }
  return Status::Ok();
}

}  // namespace lintel::store

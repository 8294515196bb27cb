// The key file's page cache: loading and checking pages, eviction, writing
// changed pages out, and page allocation from the free list.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "store/key/btree.h"
#include "store/key/btree_internal.h"

namespace lintel::store {

using namespace btree_internal;

void KeyFile::Impl::SetCacheLimit(size_t bytes) {
  limit_pages_ = std::max(bytes / kPageSize, kMinCachePages);
  // Clean pages go now; dirty ones are written out by the next load.
  for (auto it = lru_.end();
       it != lru_.begin() && map_.size() > limit_pages_;) {
    --it;
    if (it->use_count() == 1 && !(*it)->dirty) {
      map_.erase((*it)->no);
      it = lru_.erase(it);
    }
  }
}

Status KeyFile::Impl::Load(uint32_t no, PageRef* out, uint32_t ahead) {
  if (no == 0 || no >= hdr_.page_count) return Damaged();
  if (reader_ != nullptr) {
    bool taken = false;
    LINTEL_RETURN_IF_ERROR(TakeFromReader(no, out, &taken));
    if (taken) return Status::Ok();
  }
  if (auto* place = map_.find(no)) {
    lru_.splice(lru_.begin(), lru_, *place);
    *out = **place;
    return Status::Ok();
  }
  if (ahead <= 1) {
    PageRef page;
    LINTEL_RETURN_IF_ERROR(MakeRoom(&page));
    size_t n = 0;
    LINTEL_RETURN_IF_ERROR(
        file_->Read(uint64_t{no} * kPageSize, {page->data, kPageSize}, &n));
    if (n != kPageSize || !PageIsSound(page->data, no)) return Damaged();
    *out = Admit(std::move(page), no);
    return Status::Ok();
  }
  // The run stays well inside the cache, so that keeping it evicts none of
  // its own pages.
  const size_t run = std::min<size_t>({size_t{ahead}, size_t{kReadAhead},
                                       size_t{hdr_.page_count - no},
                                       std::max<size_t>(limit_pages_ / 2, 1)});
  run_.resize(run * kPageSize);
  // A page held now is newer than the file (or as new): keeping others may
  // evict it, and write it, before the run is through.
  std::array<bool, kReadAhead> held{};
  for (size_t j = 1; j < run; ++j) held[j] = map_.contains(no + uint32_t(j));
  size_t n = 0;
  LINTEL_RETURN_IF_ERROR(file_->Read(uint64_t{no} * kPageSize, run_, &n));
  if (n < kPageSize || !PageIsSound(run_.data(), no)) return Damaged();
  // The pages after `no` first, so that `no` ends up the most recent. One
  // that fails its checks is left for its own load to report.
  for (size_t j = n / kPageSize; j-- > 1;) {
    const uint32_t q = no + static_cast<uint32_t>(j);
    const uint8_t* d = run_.data() + j * kPageSize;
    if (held[j] || !PageIsSound(d, q)) continue;
    LINTEL_RETURN_IF_ERROR(Keep(q, d, nullptr));
  }
  return Keep(no, run_.data(), out);
}

void KeyFile::Impl::StartReader(const Page& leaf, const void* owner) {
  reader_.reset();
  const uint32_t next = NextOf(leaf.data);
  File* file = file_->ReaderForAnyThread();
  if (next == 0 || !failed_.ok() || file == nullptr) return;
  for (const PageRef& p : lru_) {
    if (p->dirty) return;
  }
  reader_owner_ = owner;
  reader_epoch_ = epoch_;
  reader_ = std::make_unique<LeafReader>(
      *file, hdr_.page_count,
      [pages = hdr_.page_count, layout = layout_](const uint8_t* d,
                                                  uint32_t no) {
        return PageIsSound(d, no, pages, layout);
      },
      leaf.no, next);
}

void KeyFile::Impl::StopReader(const void* owner) {
  if (reader_owner_ == owner) reader_.reset();
}

Status KeyFile::Impl::TakeFromReader(uint32_t no, PageRef* out, bool* taken) {
  *taken = false;
  const uint8_t* data = nullptr;
  Status read;
  if (epoch_ != reader_epoch_ || !reader_->Front(no, &data, &read)) {
    reader_.reset();
    return Status::Ok();
  }
  if (!read.ok()) {
    // The reader has stopped there. The page is read again here, so that
    // what the reader met is met as any read meets it.
    reader_.reset();
    return Status::Ok();
  }
  if (map_.contains(no)) {
    reader_->Pop();
    return Status::Ok();
  }
  PageRef page;
  Status s = MakeRoom(&page);
  if (s.ok()) std::memcpy(page->data, data, kPageSize);
  reader_->Pop();
  LINTEL_RETURN_IF_ERROR(s);
  *out = Admit(std::move(page), no);
  *taken = true;
  return Status::Ok();
}

Status KeyFile::Impl::Keep(uint32_t no, const uint8_t* d, PageRef* out) {
  PageRef page;
  LINTEL_RETURN_IF_ERROR(MakeRoom(&page));
  std::memcpy(page->data, d, kPageSize);
  PageRef kept = Admit(std::move(page), no);
  if (out != nullptr) *out = std::move(kept);
  return Status::Ok();
}

KeyFile::Impl::PageRef KeyFile::Impl::Admit(PageRef page, uint32_t no) {
  page->no = no;
  page->dirty = false;
  lru_.push_front(page);
  map_.emplace(no, lru_.begin());
  return page;
}

bool KeyFile::Impl::PageIsSound(const uint8_t* d, uint32_t no,
                                uint32_t page_count, const Layout& layout) {
  if (Get32(d + kf::kPgCrc) != Crc32c({d + 4, kPageSize - 4})) return false;
  if (Get32(d + kf::kPgNumber) != no) return false;
  uint32_t pages = page_count;
  auto link_ok = [&](uint32_t v) { return v < pages && v != no; };
  size_t n = Count(d);
  switch (Kind(d)) {
    case kf::kLeaf: {
      if (Level(d) != 0 || n * kf::kSlotSize > kf::kLeafSpace) return false;
      if (!link_ok(PrevOf(d)) || !link_ok(NextOf(d))) return false;
      // Each slot inside the page, below the one before it and above the
      // slots; each entry's key part and payload within their bounds; the
      // entries in strictly ascending order.
      const size_t slots_end = kf::kPageHeaderSize + n * kf::kSlotSize;
      size_t end = kPageSize;
      const uint8_t* prev = nullptr;
      for (size_t i = 0; i < n; ++i) {
        const size_t at = SlotOf(d, i);
        if (at < slots_end || at >= end) return false;
        const uint8_t* e = d + at;
        const size_t size = end - at, stored = StoredLength(e);
        if (stored > layout.key_length || size < 5 + stored ||
            size - 5 - stored > layout.payload_length)
          return false;
        if (prev != nullptr && CompareLeafEntries(prev, e) >= 0) return false;
        prev = e;
        end = at;
      }
      return true;
    }
    case kf::kInterior: {
      if (Level(d) == 0 || Level(d) >= kf::kMaxHeight ||
          n > layout.interior_cap)
        return false;
      if (Child0(d) == 0 || !link_ok(Child0(d))) return false;
      const uint8_t* e = d + kf::kPageHeaderSize;
      for (size_t i = 0; i < n; ++i, e += layout.interior_entry) {
        uint32_t child = Get32(e + layout.key_length + 4);
        if (child == 0 || !link_ok(child)) return false;
        if (i + 1 < n) {
          const uint8_t* f = e + layout.interior_entry;
          if (Compare(e, f, Get32(f + layout.key_length), layout.key_length) >=
              0)
            return false;
        }
      }
      return true;
    }
    case kf::kFree:
      return n == 0 && link_ok(NextOf(d));
    default:
      return false;
  }
}

Status KeyFile::Impl::MakeRoom(PageRef* out) {
  for (auto it = lru_.end();
       it != lru_.begin() && map_.size() >= limit_pages_;) {
    --it;
    if (it->use_count() != 1) continue;
    if ((*it)->dirty) {
      Status s = WritePage(**it);
      if (!s.ok()) return Fail(s);
    }
    map_.erase((*it)->no);
    if (!*out) *out = std::move(*it);
    it = lru_.erase(it);
  }
  // Its bytes are all written before they are read: by the file or by
  // InitPage.
  if (!*out) *out = std::make_shared_for_overwrite<Page>();
  return Status::Ok();
}

Status KeyFile::Impl::WritePage(Page& p) {
  SealPage(p.data);
  LINTEL_RETURN_IF_ERROR(
      file_->Write(uint64_t{p.no} * kPageSize, {p.data, kPageSize}));
  p.dirty = false;
  return Status::Ok();
}

Status KeyFile::Impl::FlushDirty() {
  std::vector<Page*> dirty;
  for (auto& p : lru_)
    if (p->dirty) dirty.push_back(p.get());
  std::sort(dirty.begin(), dirty.end(),
            [](const Page* a, const Page* b) { return a->no < b->no; });
  std::vector<uint8_t> run;
  for (size_t i = 0; i < dirty.size();) {
    size_t j = i;
    run.clear();
    while (j < dirty.size() && j - i < kWriteChunkPages &&
           dirty[j]->no == dirty[i]->no + (j - i)) {
      SealPage(dirty[j]->data);
      run.insert(run.end(), dirty[j]->data, dirty[j]->data + kPageSize);
      ++j;
    }
    LINTEL_RETURN_IF_ERROR(
        file_->Write(uint64_t{dirty[i]->no} * kPageSize, run));
    for (size_t k = i; k < j; ++k) dirty[k]->dirty = false;
    i = j;
  }
  return Status::Ok();
}

Status KeyFile::Impl::Allocate(uint8_t kind, uint32_t level, PageRef* out) {
  if (free_head_ != 0) {
    if (free_count_ == 0) return Damaged();
    PageRef p;
    LINTEL_RETURN_IF_ERROR(Load(free_head_, &p));
    if (Kind(p->data) != kf::kFree) return Damaged();
    free_head_ = NextOf(p->data);
    --free_count_;
    InitPage(p->data, p->no, kind, static_cast<uint8_t>(level));
    p->dirty = true;
    *out = std::move(p);
    return Status::Ok();
  }
  if (hdr_.page_count == UINT32_MAX) return Status(kDiskFull);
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

void KeyFile::Impl::Free(Page& p) {
  InitPage(p.data, p.no, kf::kFree, 0);
  SetNext(p.data, free_head_);
  p.dirty = true;
  free_head_ = p.no;
  ++free_count_;
}

}  // namespace lintel::store

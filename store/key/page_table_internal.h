// The page cache's index: from a page number to what the cache keeps for
// that page (its place in the recency list). Every descent looks up each
// page it passes here, so a look-up is one probe into a flat table, most
// often one cache line, and no division: open addressing with linear
// probing, a power-of-two size kept at most half full, and deletion by
// moving later entries of the run back (no markers left behind). Page 0 is
// the file's header and is never cached, so 0 marks a free slot.
#ifndef LINTEL_STORE_KEY_PAGE_TABLE_INTERNAL_H_
#define LINTEL_STORE_KEY_PAGE_TABLE_INTERNAL_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace lintel::store::btree_internal {

template <typename Place>
class PageTable {
 public:
  size_t size() const { return size_; }

  // What is kept for page `no` (not 0), or null.
  Place* find(uint32_t no) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(no);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.no == no) return &s.place;
      if (s.no == 0) return nullptr;
    }
  }
  bool contains(uint32_t no) { return find(no) != nullptr; }

  // Page `no` (not 0, not held yet) with `place`.
  void emplace(uint32_t no, Place place) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(no);
    while (slots_[i].no != 0) i = (i + 1) & mask_;
    slots_[i] = {no, std::move(place)};
    ++size_;
  }

  // Forgets page `no`, if held.
  void erase(uint32_t no) {
    if (slots_.empty()) return;
    size_t hole = Home(no);
    while (slots_[hole].no != no) {
      if (slots_[hole].no == 0) return;
      hole = (hole + 1) & mask_;
    }
    // An entry further on in the run moves into the hole unless its home
    // lies after the hole (cyclically, up to the entry): then a look-up
    // from its home would not pass the hole.
    for (size_t j = (hole + 1) & mask_; slots_[j].no != 0;
         j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].no);
      if (((j - home) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = std::move(slots_[j]);
        hole = j;
      }
    }
    slots_[hole] = Slot();
    --size_;
  }

 private:
  struct Slot {
    uint32_t no = 0;
    Place place{};
  };

  // Fibonacci hashing: the top bits of the number times 2^32 / phi.
  size_t Home(uint32_t no) const {
    return static_cast<uint32_t>(no * 0x9E3779B1u) >> shift_;
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t capacity = old.empty() ? 64 : old.size() * 2;
    slots_.assign(capacity, Slot());
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
    size_ = 0;
    for (Slot& s : old) {
      if (s.no != 0) emplace(s.no, std::move(s.place));
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 32;
  size_t size_ = 0;
};

}  // namespace lintel::store::btree_internal

#endif  // LINTEL_STORE_KEY_PAGE_TABLE_INTERNAL_H_

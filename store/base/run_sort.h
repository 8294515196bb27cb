// BytesRunSort sorts any number of items of a few bytes to a few hundred,
// each of its own length, in bounded memory, by a key each item gives, items
// with equal keys in the order they were added. Items are gathered up to a
// budget; a full buffer is sorted as (key, offset) pairs and written as one
// run to a spill file; Finish merges the runs (or, when everything fit,
// walks the one buffer without writing anything) and hands the items over
// in order. The spill file is removed when the sort ends, also after a
// failure. It is created as a file of our own (CreateOwnFile): a stale one
// is replaced only when it is a regular file, and a link there is never
// followed (41). RunSort is the same sort for items of one fixed size.
#ifndef LINTEL_STORE_BASE_RUN_SORT_H_
#define LINTEL_STORE_BASE_RUN_SORT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/base/file_system.h"
#include "store/base/status.h"

namespace lintel::store {

// A run and the spill file hold each item's bytes and no padding.
// `key_of(bytes)` gives an item's key, a small value ordered by operator<.
// The budget holds the items, each behind a 2-byte length, and a (key,
// offset) pair for each, with a write buffer of 1 MiB; the merge takes at
// most the budget again in read buffers, each at least two of the longest
// item the owner names.
template <typename Key, typename KeyOf>
class BytesRunSort {
 public:
  // Runs go to `spill_name` in `fs` when more than `budget` bytes come;
  // no item is longer than `longest` bytes (at most 65535).
  BytesRunSort(FileSystem& fs, std::string spill_name, size_t budget,
               size_t longest, KeyOf key_of)
      : fs_(fs),
        spill_name_(std::move(spill_name)),
        budget_(std::max<size_t>(budget, 1)),
        longest_(std::min<size_t>(longest, 0xffff)),
        key_of_(std::move(key_of)) {}
  ~BytesRunSort() { DropSpill(); }
  BytesRunSort(const BytesRunSort&) = delete;
  BytesRunSort& operator=(const BytesRunSort&) = delete;

  const std::string& spill_name() const { return spill_name_; }

  // The budget's bytes an item of `size` bytes takes while it is held.
  static constexpr size_t HeldPerItem(size_t size) {
    return kLength + size + sizeof(Slot);
  }

  // Reserves room for `expected` items of about `size` bytes, up to the
  // budget.
  void Reserve(size_t expected, size_t size) {
    const size_t each = HeldPerItem(size);
    const size_t n = std::min(expected, budget_ / each + 1);
    bytes_.reserve(n * (kLength + size));
    order_.reserve(n);
  }

  Status Add(std::span<const uint8_t> item) {
    if (item.size() > longest_) return Status(kInvalidKeyFile);
    const size_t more = HeldPerItem(item.size());
    if (!order_.empty() && Held() + more > budget_) {
      Status s = SpillRun();
      if (!s.ok()) return s;
    }
    const size_t at = bytes_.size();
    order_.push_back({key_of_(item), static_cast<uint32_t>(at)});
    bytes_.resize(at + kLength + item.size());
    bytes_[at] = static_cast<uint8_t>(item.size());
    bytes_[at + 1] = static_cast<uint8_t>(item.size() >> 8);
    if (!item.empty())
      std::memcpy(&bytes_[at + kLength], item.data(), item.size());
    return Status::Ok();
  }

  // Calls `fn(bytes)` for every item in order; stops at the first failure.
  // The bytes stay valid only during the call.
  template <typename Fn>
  Status Finish(Fn fn) {
    if (spill_ == nullptr) {
      SortBuffer();
      for (const Slot& o : order_) {
        Status s = fn(ItemAt(bytes_.data() + o.offset));
        if (!s.ok()) return s;
      }
      Release();
      return Status::Ok();
    }
    Status s = SpillRun();
    Release();
    if (s.ok()) s = Merge(fn);
    DropSpill();
    return s;
  }

 private:
  static constexpr size_t kLength = 2;

  struct Slot {
    Key key;
    uint32_t offset;  // of the item's length in bytes_
  };

  struct Run {
    uint64_t next = 0;  // first byte of the spill file not yet read
    uint64_t end = 0;
    std::vector<uint8_t> buffer;
    size_t at = 0;    // next item's length in `buffer`
    size_t held = 0;  // bytes of `buffer` read
  };

  static std::span<const uint8_t> ItemAt(const uint8_t* p) {
    const size_t n = size_t{p[0]} | size_t{p[1]} << 8;
    return {p + kLength, n};
  }

  size_t Held() const { return bytes_.size() + order_.size() * sizeof(Slot); }

  void SortBuffer() {
    std::sort(order_.begin(), order_.end(), [](const Slot& a, const Slot& b) {
      if (a.key < b.key) return true;
      if (b.key < a.key) return false;
      return a.offset < b.offset;
    });
  }

  void Release() {
    std::vector<uint8_t>().swap(bytes_);
    std::vector<Slot>().swap(order_);
  }

  // Sorts the buffer and writes its items to the spill file in order,
  // through a write buffer of 1 MiB.
  Status SpillRun() {
    Status s;
    if (spill_ == nullptr) {
      s = CreateOwnFile(fs_, spill_name_, &spill_);
      if (!s.ok()) return s;
    }
    SortBuffer();
    constexpr size_t kWriteBytes = size_t{1} << 20;
    std::vector<uint8_t> out;
    out.reserve(std::min(kWriteBytes + kLength + longest_, bytes_.size()));
    const uint64_t begin = written_;
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < order_.size(); ++i) {
      if (i + kAhead < order_.size()) {
        __builtin_prefetch(bytes_.data() + order_[i + kAhead].offset);
      }
      const uint8_t* p = bytes_.data() + order_[i].offset;
      const size_t n = kLength + ItemAt(p).size();
      out.insert(out.end(), p, p + n);
      if (out.size() >= kWriteBytes || i + 1 == order_.size()) {
        s = spill_->Write(written_, out);
        if (!s.ok()) return s;
        written_ += out.size();
        out.clear();
      }
    }
    runs_.push_back({begin, written_, {}, 0, 0});
    bytes_.clear();
    order_.clear();
    return Status::Ok();
  }

  // Makes the run's next item whole in its buffer, reading on from the
  // spill file; false in `*have` when the run is spent.
  Status Ready(Run& r, size_t per_run, bool* have) {
    auto whole = [&] {
      if (r.held - r.at < kLength) return false;
      return r.held - r.at >= kLength + ItemAt(r.buffer.data() + r.at).size();
    };
    if (!whole()) {
      const size_t left = r.held - r.at;
      if (r.buffer.size() < per_run) r.buffer.resize(per_run);
      std::memmove(r.buffer.data(), r.buffer.data() + r.at, left);
      r.at = 0;
      r.held = left;
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(r.buffer.size() - left, r.end - r.next));
      if (want > 0) {
        size_t got = 0;
        Status s = spill_->Read(r.next, {r.buffer.data() + left, want}, &got);
        if (!s.ok()) return s;
        if (got != want) return Status(kDiskError);
        r.next += want;
        r.held += want;
      }
    }
    if (r.at == r.held && r.next == r.end) {
      *have = false;
      std::vector<uint8_t>().swap(r.buffer);
      return Status::Ok();
    }
    // A run cut inside an item: the spill file is not what was written.
    if (!whole()) return Status(kDiskError);
    *have = true;
    return Status::Ok();
  }

  // Merges the runs through a heap of the runs that still have items,
  // ordered by their next item's key and then by run.
  template <typename Fn>
  Status Merge(Fn fn) {
    const size_t per_run =
        std::max<size_t>(budget_ / runs_.size(), 2 * (kLength + longest_));
    std::vector<Key> head(runs_.size());
    std::vector<size_t> heap;
    auto later = [&](size_t a, size_t b) {
      if (head[b] < head[a]) return true;
      if (head[a] < head[b]) return false;
      return b < a;
    };
    for (size_t i = 0; i < runs_.size(); ++i) {
      bool have = false;
      Status s = Ready(runs_[i], per_run, &have);
      if (!s.ok()) return s;
      if (!have) continue;
      head[i] = key_of_(ItemAt(runs_[i].buffer.data()));
      heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const size_t i = heap.back();
      Run& r = runs_[i];
      const std::span<const uint8_t> item = ItemAt(r.buffer.data() + r.at);
      Status s = fn(item);
      if (!s.ok()) return s;
      r.at += kLength + item.size();
      bool have = false;
      s = Ready(r, per_run, &have);
      if (!s.ok()) return s;
      if (!have) {
        heap.pop_back();
        continue;
      }
      head[i] = key_of_(ItemAt(r.buffer.data() + r.at));
      std::push_heap(heap.begin(), heap.end(), later);
    }
    return Status::Ok();
  }

  void DropSpill() {
    if (spill_ == nullptr) return;
    spill_.reset();
    (void)fs_.Remove(spill_name_);
    runs_.clear();
  }

  FileSystem& fs_;
  std::string spill_name_;
  size_t budget_;
  size_t longest_;
  KeyOf key_of_;
  std::vector<uint8_t> bytes_;  // the items held, each behind its length
  std::vector<Slot> order_;     // their keys and offsets
  std::unique_ptr<File> spill_;
  std::vector<Run> runs_;
  uint64_t written_ = 0;  // bytes in the spill file
};

// RunSort: BytesRunSort for items of one size. Item must be trivially
// copyable and have `SortKey() const`, returning a small value ordered by
// operator< (an integer, an array of them), or be ordered by operator<
// itself and small, when it is its own key. The budget is counted in items
// of that size: budget / sizeof(Item) of them are held before a run is
// spilled.
template <typename Item>
class RunSort {
  static_assert(std::is_trivially_copyable_v<Item>);

  static Item FromBytes(std::span<const uint8_t> bytes) {
    Item item;
    std::memcpy(&item, bytes.data(), sizeof item);
    return item;
  }
  // The item's SortKey(), or the item itself when it has none.
  static auto KeyOf(const Item& item) {
    if constexpr (requires { item.SortKey(); }) {
      return item.SortKey();
    } else {
      return item;
    }
  }
  struct KeyOfBytes {
    auto operator()(std::span<const uint8_t> bytes) const {
      return KeyOf(FromBytes(bytes));
    }
  };
  using Sort =
      BytesRunSort<decltype(KeyOf(std::declval<const Item&>())), KeyOfBytes>;

 public:
  // Runs go to `spill_name` in `fs` when more than `budget` bytes of items
  // come.
  RunSort(FileSystem& fs, std::string spill_name, size_t budget)
      : sort_(fs, std::move(spill_name),
              std::max<size_t>(budget / sizeof(Item), 1) *
                  Sort::HeldPerItem(sizeof(Item)),
              sizeof(Item), KeyOfBytes{}) {}

  const std::string& spill_name() const { return sort_.spill_name(); }

  // Reserves room for `expected` items up to the budget, so that the
  // buffer does not grow by doubling past it.
  void Reserve(size_t expected) { sort_.Reserve(expected, sizeof(Item)); }

  Status Add(const Item& item) {
    return sort_.Add({reinterpret_cast<const uint8_t*>(&item), sizeof item});
  }

  // Calls `fn(item)` for every item in order; stops at the first failure.
  template <typename Fn>
  Status Finish(Fn fn) {
    return sort_.Finish(
        [&](std::span<const uint8_t> bytes) { return fn(FromBytes(bytes)); });
  }

 private:
  Sort sort_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_RUN_SORT_H_

// RunSort: sorts any number of fixed-size items in bounded memory. Items are
// gathered up to a budget; a full buffer is sorted and written as one run
// to a spill file; Finish merges the runs (or, when everything fit, walks
// the one buffer without writing anything) and hands the items over in
// order. The spill file is removed when the sort ends, also after a failure.
// It is created as a file of our own (CreateOwnFile): a stale one is
// replaced only when it is a regular file, and a link there is never
// followed (41).
//
// Item must be trivially copyable and ordered by operator<. Memory: the
// budget, plus one read buffer per run at the merge, together at most the
// budget again (each at least one page), so at most about twice the budget
// whatever the number of items.
#ifndef LINTEL_STORE_BASE_RUN_SORT_H_
#define LINTEL_STORE_BASE_RUN_SORT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/base/file_system.h"
#include "store/base/status.h"

namespace lintel::store {

template <typename Item>
class RunSort {
  static_assert(std::is_trivially_copyable_v<Item>);

 public:
  // Runs go to `spill_name` in `fs` when more than `budget` bytes of items
  // come.
  RunSort(FileSystem& fs, std::string spill_name, size_t budget)
      : fs_(fs),
        spill_name_(std::move(spill_name)),
        capacity_(std::max<size_t>(budget / sizeof(Item), 1)) {}
  ~RunSort() { DropSpill(); }
  RunSort(const RunSort&) = delete;
  RunSort& operator=(const RunSort&) = delete;

  const std::string& spill_name() const { return spill_name_; }

  // Reserves room for `expected` items up to the budget, so that the
  // buffer does not grow by doubling past it.
  void Reserve(size_t expected) {
    items_.reserve(std::min(expected, capacity_));
  }

  Status Add(const Item& item) {
    if (items_.size() == capacity_) {
      Status s = SpillRun();
      if (!s.ok()) return s;
    }
    items_.push_back(item);
    return Status::Ok();
  }

  // Calls `fn(item)` for every item in order; stops at the first failure.
  template <typename Fn>
  Status Finish(Fn fn) {
    std::sort(items_.begin(), items_.end());
    if (spill_ == nullptr) {
      for (const Item& item : items_) {
        Status s = fn(item);
        if (!s.ok()) return s;
      }
      std::vector<Item>().swap(items_);
      return Status::Ok();
    }
    Status s = SpillRun();
    std::vector<Item>().swap(items_);
    if (s.ok()) s = Merge(fn);
    DropSpill();
    return s;
  }

 private:
  struct Run {
    uint64_t begin = 0;  // item index in the spill file
    uint64_t end = 0;
    uint64_t next = 0;  // first item not yet read into `buffer`
    std::vector<Item> buffer;
    size_t at = 0;  // next item of `buffer` to hand over
  };

  Status SpillRun() {
    Status s;
    if (spill_ == nullptr) {
      s = CreateOwnFile(fs_, spill_name_, &spill_);
      if (!s.ok()) return s;
    }
    std::sort(items_.begin(), items_.end());
    const uint64_t offset = written_ * sizeof(Item);
    s = spill_->Write(offset, {reinterpret_cast<const uint8_t*>(items_.data()),
                               items_.size() * sizeof(Item)});
    if (!s.ok()) return s;
    runs_.push_back({written_, written_ + items_.size(), written_, {}, 0});
    written_ += items_.size();
    items_.clear();
    return Status::Ok();
  }

  // Refills a run's buffer from the spill file; an empty buffer after it
  // means the run is spent.
  Status Refill(Run& r, size_t per_run) {
    const uint64_t n = std::min<uint64_t>(per_run, r.end - r.next);
    r.buffer.resize(n);
    r.at = 0;
    if (n == 0) return Status::Ok();
    size_t got = 0;
    Status s = spill_->Read(r.next * sizeof(Item),
                            {reinterpret_cast<uint8_t*>(r.buffer.data()),
                             static_cast<size_t>(n) * sizeof(Item)},
                            &got);
    if (!s.ok()) return s;
    if (got != n * sizeof(Item)) return Status(kDiskError);
    r.next += n;
    return Status::Ok();
  }

  template <typename Fn>
  Status Merge(Fn fn) {
    constexpr size_t kMinBytes = 4096;
    const size_t per_run = std::max<size_t>(
        std::max<size_t>(capacity_ / runs_.size(), kMinBytes / sizeof(Item)),
        1);
    using Head = std::pair<Item, size_t>;  // the item and its run
    auto later = [](const Head& a, const Head& b) { return b.first < a.first; };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (size_t i = 0; i < runs_.size(); ++i) {
      Status s = Refill(runs_[i], per_run);
      if (!s.ok()) return s;
      if (!runs_[i].buffer.empty()) heads.push({runs_[i].buffer[0], i});
    }
    while (!heads.empty()) {
      const auto [item, i] = heads.top();
      heads.pop();
      Status s = fn(item);
      if (!s.ok()) return s;
      Run& r = runs_[i];
      if (++r.at == r.buffer.size()) {
        s = Refill(r, per_run);
        if (!s.ok()) return s;
        if (r.buffer.empty()) continue;
      }
      heads.push({r.buffer[r.at], i});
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
  size_t capacity_;  // items held before a run is spilled
  std::vector<Item> items_;
  std::unique_ptr<File> spill_;
  std::vector<Run> runs_;
  uint64_t written_ = 0;  // items in the spill file
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_RUN_SORT_H_

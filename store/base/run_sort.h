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
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/base/worker.h"

namespace lintel::store {

// A key and the index of what it is the key of.
template <typename Key>
struct Keyed {
  Key key;
  uint32_t index;
};

// Sorts Keyed<Key> items by key and then index. A key that is a 64-bit
// word, or an array of them, is put into buckets by its top 16 bits first,
// in one counting pass that keeps the items' order, and each bucket is then
// sorted on its own; that takes as many items again, which Prepare makes
// room for, so that Sort itself allocates nothing.
template <typename Key>
class KeyedSort {
 public:
  using Item = Keyed<Key>;

  void Prepare(size_t n) {
    if constexpr (Leading<Key>::kHas) {
      if (n < kBucketFrom) return;
      spare_.resize(n);
      start_.resize(kBuckets + 1);
    }
  }

  void Sort(std::vector<Item>& items) {
    auto before = [](const Item& a, const Item& b) {
      if (a.key < b.key) return true;
      if (b.key < a.key) return false;
      return a.index < b.index;
    };
    if constexpr (Leading<Key>::kHas) {
      if (items.size() >= kBucketFrom) {
        Prepare(items.size());
        std::fill(start_.begin(), start_.end(), 0);
        for (const Item& o : items) ++start_[Leading<Key>::Of(o.key) + 1];
        for (size_t b = 1; b <= kBuckets; ++b) start_[b] += start_[b - 1];
        for (const Item& o : items) {
          spare_[start_[Leading<Key>::Of(o.key)]++] = o;
        }
        // start_[b] is now where bucket b ends.
        size_t begin = 0;
        for (size_t b = 0; b < kBuckets; ++b) {
          const size_t end = start_[b];
          if (end - begin > 1) {
            std::sort(spare_.begin() + begin, spare_.begin() + end, before);
          }
          begin = end;
        }
        items.swap(spare_);
        return;
      }
    }
    std::sort(items.begin(), items.end(), before);
  }

  void Release() {
    std::vector<Item>().swap(spare_);
    std::vector<uint32_t>().swap(start_);
  }

 private:
  static constexpr size_t kBuckets = size_t{1} << 16;
  // Fewer items are sorted at once.
  static constexpr size_t kBucketFrom = size_t{1} << 12;

  // The top 16 bits of a key that is a word or starts with one.
  template <typename T>
  struct Leading {
    static constexpr bool kHas = false;
  };
  template <size_t N>
  struct Leading<std::array<uint64_t, N>> {
    static constexpr bool kHas = N > 0;
    static size_t Of(const std::array<uint64_t, N>& k) { return k[0] >> 48; }
  };
  template <typename T>
  requires std::is_same_v<T, uint64_t>
  struct Leading<T> {
    static constexpr bool kHas = true;
    static size_t Of(uint64_t k) { return k >> 48; }
  };

  std::vector<Item> spare_;      // the bucket pass's output
  std::vector<uint32_t> start_;  // and its buckets' bounds
};

// A run and the spill file hold each item's bytes and no padding.
// `key_of(bytes)` gives an item's key, a small value ordered by operator<.
// The budget holds the items, each behind a 2-byte length, and a (key,
// offset) pair for each, with a write buffer of 1 MiB; the merge takes at
// most the budget again in read buffers, each at least two of the longest
// item the owner names, and two blocks of merged items of at most 1 MiB.
// A key that is a 64-bit word, or an array of them, is sorted as KeyedSort
// sorts it, which takes another pair for each item held. An owner that
// sorts its own items may give them as whole runs (AddRun).
//
// With Sorting::kWorker the merge runs on a worker thread
// (store/base/worker.h), a block ahead of the items handed over, and
// FinishAside hands them over on a second one; FinishTogether does so for
// several sorts at once. Every file operation stays on the caller's thread,
// in the same order.
template <typename Key, typename KeyOf>
class BytesRunSort {
 public:
  enum class Sorting { kHere, kWorker };

  // Runs go to `spill_name` in `fs` when more than `budget` bytes come;
  // no item is longer than `longest` bytes (at most 65535).
  BytesRunSort(FileSystem& fs, std::string spill_name, size_t budget,
               size_t longest, KeyOf key_of, Sorting sorting = Sorting::kHere)
      : fs_(fs),
        spill_name_(std::move(spill_name)),
        budget_(std::max<size_t>(budget, 1)),
        longest_(std::min<size_t>(longest, 0xffff)),
        sorting_mode_(sorting),
        key_of_(std::move(key_of)) {}
  ~BytesRunSort() {
    worker_.Wait();
    consumer_.Wait();
    DropSpill();
  }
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
    fill_.order.reserve(n);
  }

  Status Add(std::span<const uint8_t> item) {
    uint8_t* room = nullptr;
    Status s = Room(item.size(), &room);
    if (!s.ok()) return s;
    if (!item.empty()) std::memcpy(room, item.data(), item.size());
    Commit(item.size());
    return Status::Ok();
  }

  // Add in two steps, for an owner that writes the item in place: *room is
  // where at most `size` bytes of the next item go, and stays valid until
  // Commit(n) makes its first n bytes (n <= size) the item.
  Status Room(size_t size, uint8_t** room) {
    if (size > longest_) return Status(kInvalidKeyFile);
    if (!fill_.order.empty() && Held() + HeldPerItem(size) > budget_) {
      Status s = SpillRun();
      if (!s.ok()) return s;
    }
    const size_t need = fill_.used + kLength + size;
    if (need > fill_.capacity) {
      // Once for each buffer: a full one takes less than the budget, and
      // pages it never reaches are never touched.
      const size_t capacity = std::max(need, budget_ + MostPerItem());
      std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
      if (fill_.used > 0)
        std::memcpy(bytes.get(), fill_.bytes.get(), fill_.used);
      fill_.bytes = std::move(bytes);
      fill_.capacity = capacity;
    }
    *room = fill_.bytes.get() + fill_.used + kLength;
    return Status::Ok();
  }
  void Commit(size_t n) {
    uint8_t* at = fill_.bytes.get() + fill_.used;
    at[0] = static_cast<uint8_t>(n);
    at[1] = static_cast<uint8_t>(n >> 8);
    fill_.order.push_back({key_of_(std::span<const uint8_t>(at + kLength, n)),
                           static_cast<uint32_t>(fill_.used)});
    fill_.used += kLength + n;
  }

  // Writes `items`, each behind its length (2 bytes, low byte first), in
  // order, to the spill file as one run, for an owner that sorts its items
  // itself; Finish merges it with the rest.
  Status AddRun(std::span<const uint8_t> items) {
    if (items.empty()) return Status::Ok();
    if (spill_ == nullptr) {
      Status s = CreateOwnFile(fs_, spill_name_, &spill_);
      if (!s.ok()) return s;
    }
    return WriteRun(items);
  }

  // Calls `fn(bytes)` for every item in order; stops at the first failure.
  // The bytes stay valid only during the call.
  template <typename Fn>
  Status Finish(Fn fn) {
    return FinishAside(
        fn, [] {}, [] { return Status::Ok(); }, false);
  }

  // Finish for an owner whose `fn` makes what `write` then puts in files.
  // With a worker, fn is called on a thread of its own, a block of items at
  // a time, while the next block is merged, and must do no file operation;
  // between blocks, while neither thread runs, `take()` is called here, and
  // then `write()` while both go on. Without one, the three are called in
  // turn here; `take` and `write` also once after the last item.
  template <typename Fn, typename Take, typename Write>
  Status FinishAside(Fn fn, Take take, Write write, bool aside = true) {
    if (spill_ == nullptr) {
      sort_.Sort(fill_.order);
      for (const Slot& o : fill_.order) {
        Status s = fn(ItemAt(fill_.bytes.get() + o.index));
        if (!s.ok()) return s;
      }
      Release();
      take();
      return write();
    }
    Status s = StartFinish();
    if (s.ok()) s = Merge(fn, take, write, aside);
    DropSpill();
    return s;
  }

  // FinishAside of several sorts at once: sorts[i] hands its items to
  // fn[i] and calls take[i] and write[i]. Their merges go on side by side,
  // each on its own two workers; every file operation is made here, a step
  // of each merge in turn, in the order of `sorts`. A sort that holds all
  // its items in memory is finished first, on its own. The first failure
  // stops them all.
  template <typename Fn, typename Take, typename Write>
  static Status FinishTogether(std::span<BytesRunSort* const> sorts,
                               std::span<Fn> fn, std::span<Take> take,
                               std::span<Write> write) {
    Status s;
    std::vector<size_t> merging;
    for (size_t i = 0; i < sorts.size() && s.ok(); ++i) {
      BytesRunSort& sort = *sorts[i];
      if (sort.spill_ == nullptr) {
        s = sort.FinishAside(fn[i], take[i], write[i]);
        continue;
      }
      s = sort.StartFinish();
      if (s.ok()) s = sort.MergeStart(true);
      merging.push_back(i);
    }
    std::vector<size_t> launched;
    std::vector<Status> files;
    while (s.ok()) {
      launched.clear();
      for (size_t i : merging) {
        if (sorts[i]->merging_.done) continue;
        sorts[i]->MergeLaunch(fn[i], take[i]);
        launched.push_back(i);
      }
      if (launched.empty()) break;
      files.clear();
      for (size_t i : launched) files.push_back(sorts[i]->MergeFiles(write[i]));
      for (size_t j = 0; j < launched.size(); ++j) {
        const size_t i = launched[j];
        Status landed = sorts[i]->MergeLand(files[j], fn[i], take[i], write[i]);
        if (s.ok()) s = landed;
      }
    }
    // Every sort's spill file goes, those of sorts a failure kept from
    // their merge too.
    for (BytesRunSort* sort : sorts) sort->DropSpill();
    return s;
  }

 private:
  static constexpr size_t kLength = 2;
  static constexpr size_t kNoRun = SIZE_MAX;
  // The merge's blocks, at most.
  static constexpr size_t kBlockBytes = size_t{1} << 20;

  // A key and the offset of its item's length in the buffer.
  using Slot = Keyed<Key>;

  // Items, each behind its length, in the first `used` bytes of `bytes`,
  // and their keys and offsets.
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
    std::vector<Slot> order;
    void Swap(Buffer& other) {
      bytes.swap(other.bytes);
      std::swap(capacity, other.capacity);
      std::swap(used, other.used);
      order.swap(other.order);
    }
  };

  // A run being merged: its items in `buffer` from `at` to `held`, and the
  // bytes that follow them read ahead into `ahead` from MostPerItem() on, so
  // that an item cut by the end of `buffer` can be made whole in front of them.
  struct Run {
    uint64_t next = 0;  // first byte of the spill file not yet read
    uint64_t end = 0;
    std::vector<uint8_t> buffer;
    size_t at = 0;    // next item's length in `buffer`
    size_t held = 0;  // bytes of `buffer` read
    std::vector<uint8_t> ahead;
    size_t ahead_held = 0;  // 0 when nothing is read ahead
    // The bytes after those, read while a merge step runs.
    std::vector<uint8_t> incoming;
    size_t incoming_held = 0;
  };

  // Merged items, each behind its length, in the first `used` bytes.
  struct Block {
    std::vector<uint8_t> bytes;
    size_t used = 0;
  };

  // What stopped a merge step.
  enum class Step {
    kFull,     // the block has no room for the next item
    kRead,     // run waiting_ needs the bytes that follow from the file
    kDone,     // every run is spent
    kDamaged,  // a run ends inside an item
  };

  static std::span<const uint8_t> ItemAt(const uint8_t* p) {
    const size_t n = size_t{p[0]} | size_t{p[1]} << 8;
    return {p + kLength, n};
  }

  size_t Held() const { return fill_.used + fill_.order.size() * sizeof(Slot); }

  void Release() {
    worker_.Wait();
    Buffer().Swap(fill_);
    sort_.Release();
  }

  // Before a merge: what the buffer holds written as the last run, and the
  // buffer given back.
  Status StartFinish() {
    Status s;
    if (!fill_.order.empty()) s = SpillRun();
    Release();
    return s;
  }

  // Sorts the buffer and writes its items to the spill file as one run:
  // here, through a write buffer of 1 MiB; or, with a worker, the last
  // sorted buffer's run first, and this buffer handed to the worker.
  Status SpillRun() {
    Status s;
    if (spill_ == nullptr) {
      s = CreateOwnFile(fs_, spill_name_, &spill_);
      if (!s.ok()) return s;
    }
    sort_.Sort(fill_.order);
    constexpr size_t kWriteBytes = size_t{1} << 20;
    std::vector<uint8_t> out;
    out.reserve(std::min(kWriteBytes + kLength + longest_, fill_.used));
    const uint64_t begin = written_;
    constexpr size_t kAhead = 8;
    const std::vector<Slot>& order = fill_.order;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + kAhead < order.size()) {
        __builtin_prefetch(fill_.bytes.get() + order[i + kAhead].index);
      }
      const uint8_t* p = fill_.bytes.get() + order[i].index;
      const size_t n = kLength + ItemAt(p).size();
      out.insert(out.end(), p, p + n);
      if (out.size() >= kWriteBytes || i + 1 == order.size()) {
        s = spill_->Write(written_, out);
        if (!s.ok()) return s;
        written_ += out.size();
        out.clear();
      }
    }
    runs_.emplace_back();
    runs_.back().next = begin;
    runs_.back().end = written_;
    fill_.used = 0;
    fill_.order.clear();
    return Status::Ok();
  }

  // Writes a sorted run at the end of the spill file, 1 MiB at a time:
  // the system fills its cache for a write with blocks as large as the
  // write, and on a machine that gives free memory back to its host such
  // blocks are slow to take again.
  Status WriteRun(std::span<const uint8_t> items) {
    constexpr size_t kWriteBytes = size_t{1} << 20;
    const uint64_t begin = written_;
    for (size_t at = 0; at < items.size();) {
      const size_t n = std::min(kWriteBytes, items.size() - at);
      Status s = spill_->Write(written_, items.subspan(at, n));
      if (!s.ok()) return s;
      written_ += n;
      at += n;
    }
    runs_.emplace_back();
    runs_.back().next = begin;
    runs_.back().end = written_;
    return Status::Ok();
  }

  size_t MostPerItem() const { return kLength + longest_; }

  bool Whole(const Run& r) const {
    if (r.held - r.at < kLength) return false;
    return r.held - r.at >= kLength + ItemAt(r.buffer.data() + r.at).size();
  }

  // Reads the run's next bytes ahead, up to `per_read` of them, when none
  // are.
  Status ReadAhead(Run& r, size_t per_read) {
    if (r.ahead_held > 0 || r.next == r.end) return Status::Ok();
    Status s = ReadIncoming(r, per_read);
    if (s.ok()) Arrive(r);
    return s;
  }

  // Reads the bytes that follow the run's read-ahead into `incoming`, which
  // a merge step does not touch, so that this can run beside one; Arrive
  // makes them the read-ahead once it has stopped.
  Status ReadIncoming(Run& r, size_t per_read) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(per_read, r.end - r.next));
    if (r.incoming.size() < MostPerItem() + want)
      r.incoming.resize(MostPerItem() + per_read);
    size_t got = 0;
    Status s =
        spill_->Read(r.next, {r.incoming.data() + MostPerItem(), want}, &got);
    if (!s.ok()) return s;
    if (got != want) return Status(kDiskError);
    r.incoming_held = MostPerItem() + want;
    return Status::Ok();
  }
  void Arrive(Run& r) {
    if (r.incoming_held == 0) return;
    r.ahead.swap(r.incoming);
    r.ahead_held = r.incoming_held;
    r.next += r.incoming_held - MostPerItem();
    r.incoming_held = 0;
  }

  // Puts what was read ahead behind what is left of the run's buffer, and
  // says whether its next item is whole now.
  bool TakeAhead(Run& r) {
    if (r.ahead_held > 0) {
      const size_t left = r.held - r.at;
      std::memcpy(r.ahead.data() + MostPerItem() - left, r.buffer.data() + r.at,
                  left);
      r.buffer.swap(r.ahead);
      r.at = MostPerItem() - left;
      r.held = r.ahead_held;
      r.ahead_held = 0;
    }
    return Whole(r);
  }

  // Whether run a's next item comes before run b's: by key, then by run; a
  // spent run comes after every other.
  bool Before(size_t a, size_t b) const {
    if (spent_[a]) return false;
    if (spent_[b]) return true;
    const Key& ka = head_[a];
    const Key& kb = head_[b];
    if constexpr (requires {
                    ka.size();
                    ka[0] < kb[0];
                  }) {
      // An array of words: each pair compared once.
      for (size_t w = 0; w < ka.size(); ++w) {
        if (ka[w] != kb[w]) return ka[w] < kb[w];
      }
    } else {
      if (ka < kb) return true;
      if (kb < ka) return false;
    }
    return a < b;
  }

  // Run i's next item changed: its way up the loser tree is played again.
  // tree_[0] is the run whose item comes next; node n < runs is a match,
  // won by what went on and lost by the run it holds; run i enters below
  // node (runs + i) / 2. While the tree is made, a run stops at the first
  // node that holds none.
  void Replay(size_t i) {
    const size_t runs = runs_.size();
    size_t winner = i;
    for (size_t n = (runs + i) / 2; n > 0; n /= 2) {
      if (tree_[n] == kNoRun) {
        tree_[n] = winner;
        return;
      }
      if (Before(tree_[n], winner)) std::swap(tree_[n], winner);
    }
    tree_[0] = winner;
  }

  // Takes run i's next key, unless it is spent.
  void Next(size_t i) {
    if (spent_[i]) return;
    head_[i] = key_of_(ItemAt(runs_[i].buffer.data() + runs_[i].at));
  }

  // Moves items in order from the runs into `out`, until it is full or a
  // run needs bytes from the file. Memory only: this is what a worker does
  // while the items of the block before are handed over.
  Step MergeStep(Block& out) {
    if (waiting_ != kNoRun) {
      Next(waiting_);
      Replay(waiting_);
      waiting_ = kNoRun;
    }
    while (!spent_[tree_[0]]) {
      const size_t i = tree_[0];
      Run& r = runs_[i];
      const std::span<const uint8_t> item = ItemAt(r.buffer.data() + r.at);
      const size_t n = kLength + item.size();
      if (out.used + n > out.bytes.size()) return Step::kFull;
      std::memcpy(out.bytes.data() + out.used, r.buffer.data() + r.at, n);
      out.used += n;
      r.at += n;
      if (!Whole(r) && !TakeAhead(r)) {
        if (r.next < r.end) {
          waiting_ = i;
          return Step::kRead;
        }
        // Spent, or cut inside an item: the file is not what was written.
        if (r.at != r.held) return Step::kDamaged;
        spent_[i] = 1;
        std::vector<uint8_t>().swap(r.buffer);
        std::vector<uint8_t>().swap(r.ahead);
      }
      Next(i);
      Replay(i);
    }
    return Step::kDone;
  }

  // The state of a merge between its steps (MergeStart, then MergeLaunch,
  // MergeFiles and MergeLand in turn until `done`).
  struct Merging {
    size_t per_read = 0;
    std::array<Block, 2> blocks;
    size_t cur = 0;  // the block the next step fills
    std::vector<size_t> to_read;
    Step step = Step::kDone;
    Status consumed;
    bool aside = false;
    bool done = true;
  };

  // Merges the runs through a loser tree of their next items, ordered by
  // key and then by run, a block of items at a time. With a worker, the worker
  // fills one block while the items of the one before go to `fn`; every read of
  // the spill file is made here, between blocks, for each run whose read-ahead
  // was taken.
  template <typename Fn, typename Take, typename Write>
  Status Merge(Fn& fn, Take& take, Write& write, bool aside) {
    Status s = MergeStart(aside);
    while (s.ok() && !merging_.done) {
      MergeLaunch(fn, take);
      const Status files = MergeFiles(write);
      s = MergeLand(files, fn, take, write);
    }
    return s;
  }

  // Reads the first bytes of every run and makes the loser tree over them.
  Status MergeStart(bool aside) {
    Merging& m = merging_;
    m.done = runs_.empty();
    if (m.done) return Status::Ok();
    m.aside = aside;
    m.per_read =
        std::max<size_t>(budget_ / runs_.size() / 3, 2 * (kLength + longest_));
    const size_t block = std::max<size_t>(
        std::min<size_t>(kBlockBytes, budget_ / 4), MostPerItem());
    head_.assign(runs_.size(), Key{});
    spent_.assign(runs_.size(), 0);
    tree_.assign(runs_.size(), kNoRun);
    waiting_ = kNoRun;
    for (size_t i = 0; i < runs_.size(); ++i) {
      Run& r = runs_[i];
      r.buffer.resize(MostPerItem());
      r.at = r.held = MostPerItem();
      Status s = ReadAhead(r, m.per_read);
      if (!s.ok()) return s;
      const bool whole = TakeAhead(r);
      s = ReadAhead(r, m.per_read);
      if (!s.ok()) return s;
      if (!whole) {
        if (r.at != r.held) return Status(kDiskError);
        spent_[i] = 1;
      }
      Next(i);
      Replay(i);
    }
    for (Block& b : m.blocks) b.bytes.resize(block);
    m.cur = 0;
    return Status::Ok();
  }

  // Hands a block's items to fn; a failure to allocate on a worker comes
  // back as a status.
  template <typename Fn>
  static Status Consume(Fn& fn, Block& b) {
    Status st;
    try {
      for (size_t at = 0; at < b.used && st.ok();) {
        const std::span<const uint8_t> item = ItemAt(b.bytes.data() + at);
        st = fn(item);
        at += kLength + item.size();
      }
    } catch (const std::bad_alloc&) {
      st = Status(kOutOfMemory);
    }
    b.used = 0;
    return st;
  }

  // A merge step begins: `take()`, then the step on the worker and the
  // block before handed to fn (on the second worker when aside).
  template <typename Fn, typename Take>
  void MergeLaunch(Fn& fn, Take& take) {
    Merging& m = merging_;
    take();
    // Runs whose read-ahead was taken are read while the step runs.
    m.to_read.clear();
    for (size_t i = 0; i < runs_.size(); ++i) {
      const Run& r = runs_[i];
      if (r.ahead_held == 0 && r.next < r.end) m.to_read.push_back(i);
    }
    const bool threads = sorting_mode_ == Sorting::kWorker;
    const size_t cur = m.cur;
    m.step = Step::kDone;
    if (threads) {
      worker_.Start(
          [this, cur] { merging_.step = MergeStep(merging_.blocks[cur]); });
    } else {
      m.step = MergeStep(m.blocks[cur]);
    }
    if (m.aside && threads) {
      consumer_.Start([this, &fn, cur] {
        merging_.consumed = Consume(fn, merging_.blocks[cur ^ 1]);
      });
    } else {
      m.consumed = Consume(fn, m.blocks[cur ^ 1]);
    }
  }

  // The file operations made while a step runs: `write()`, then the reads
  // ahead of the runs whose bytes the step may take.
  template <typename Write>
  Status MergeFiles(Write& write) {
    Status s = write();
    for (size_t i : merging_.to_read) {
      if (s.ok()) s = ReadIncoming(runs_[i], merging_.per_read);
    }
    return s;
  }

  // The step ends: both workers are waited for, and what they left is
  // taken in; `files` is what MergeFiles returned. After the last step, the
  // last block goes to fn, then `take()` and `write()`, and `done` is set.
  template <typename Fn, typename Take, typename Write>
  Status MergeLand(Status files, Fn& fn, Take& take, Write& write) {
    Merging& m = merging_;
    worker_.Wait();
    consumer_.Wait();
    for (size_t i : m.to_read) Arrive(runs_[i]);
    Status s = files;
    if (s.ok()) s = m.consumed;
    m.done = true;
    if (!s.ok()) return s;
    if (m.step == Step::kDamaged) return Status(kDiskError);
    if (m.step == Step::kRead) {
      s = ReadAhead(runs_[waiting_], m.per_read);
      if (!s.ok()) return s;
      if (!TakeAhead(runs_[waiting_])) return Status(kDiskError);
    }
    if (m.step == Step::kDone) {
      s = Consume(fn, m.blocks[m.cur]);
      if (s.ok()) take();
      if (s.ok()) s = write();
      return s;
    }
    m.done = false;
    m.cur ^= 1;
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
  Sorting sorting_mode_;
  KeyOf key_of_;
  Buffer fill_;                 // the items being added
  KeyedSort<Key> sort_;         // the buffer's sort
  std::vector<Key> head_;       // the merge's runs' next keys
  std::vector<uint8_t> spent_;  // runs that have no more
  std::vector<size_t> tree_;    // the loser tree over them
  size_t waiting_ = kNoRun;     // the run a merge step stopped for
  Merging merging_;
  Worker worker_;
  Worker consumer_;  // the merge's, for FinishAside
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

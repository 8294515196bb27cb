#include "store/base/run_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "store/base/testing/fault_file_system.h"

namespace lintel::store {
namespace {

struct Item {
  uint32_t key;
  uint32_t tag;  // tells equal keys apart
  uint32_t SortKey() const { return key; }
};

std::vector<Item> Shuffled(size_t n) {
  std::vector<Item> items;
  for (uint32_t i = 0; i < n; ++i) items.push_back({i % 97, i});
  std::shuffle(items.begin(), items.end(), std::mt19937(7));
  return items;
}

// A budget of 10 items: one run in memory, several spilled and merged, and a
// merge with more runs than the budget has items (each run still gets a
// page). Every item comes out once, in key order, items of equal keys in
// the order they came (97 keys, so runs share them), and the spill file is
// gone.
TEST(RunSortTest, SortsInMemoryOrThroughRuns) {
  for (size_t n : {0, 7, 10, 11, 95, 2000}) {
    FaultFileSystem fs;
    std::vector<Item> items = Shuffled(n);
    RunSort<Item> sort(fs, "SPILL", 10 * sizeof(Item));
    for (const Item& item : items) ASSERT_TRUE(sort.Add(item).ok()) << n;
    std::vector<Item> out;
    ASSERT_TRUE(sort.Finish([&](const Item& item) {
                      out.push_back(item);
                      return Status::Ok();
                    })
                    .ok())
        << n;
    std::stable_sort(
        items.begin(), items.end(),
        [](const Item& a, const Item& b) { return a.key < b.key; });
    ASSERT_EQ(out.size(), items.size()) << n;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].tag, items[i].tag) << n << " at " << i;
    }
    EXPECT_FALSE(fs.Exists("SPILL")) << n;
    EXPECT_EQ(fs.writes(), n > 10 ? n / 10 + 1 - (n % 10 == 0) : 0u) << n;
  }
}

// A failed spill write, a failure from the consumer: the error comes back
// and the spill file does not stay.
TEST(RunSortTest, FailuresReturnAndLeaveNoSpillFile) {
  {
    FaultFileSystem fs;
    RunSort<Item> sort(fs, "SPILL", 4 * sizeof(Item));
    fs.FailAt(fs.events() + 2, ENOSPC);  // the open, then the first write
    Status s;
    for (const Item& item : Shuffled(50)) {
      s = sort.Add(item);
      if (!s.ok()) break;
    }
    EXPECT_EQ(s.code(), kDiskFull);
  }
  FaultFileSystem fs;
  {
    RunSort<Item> sort(fs, "SPILL", 4 * sizeof(Item));
    for (const Item& item : Shuffled(50)) ASSERT_TRUE(sort.Add(item).ok());
    EXPECT_TRUE(fs.Exists("SPILL"));
    int seen = 0;
    Status s = sort.Finish([&](const Item&) {
      return ++seen == 20 ? Status(kDuplicateKey) : Status::Ok();
    });
    EXPECT_EQ(s.code(), kDuplicateKey);
    EXPECT_EQ(seen, 20);
  }
  EXPECT_FALSE(fs.Exists("SPILL"));
}

// Items of their own lengths, 0 to 300 bytes, each naming its key and tag:
// in memory, through runs whose items straddle the merge's read buffers,
// and past a failure. Every item comes out whole and once, in key order,
// equal keys in the order they came, and the spill file is gone.
struct BytesKey {
  uint32_t operator()(std::span<const uint8_t> item) const {
    uint32_t key = 0;
    if (item.size() >= 4) std::memcpy(&key, item.data(), 4);
    return key;
  }
};

std::vector<std::vector<uint8_t>> ShuffledBytes(size_t n) {
  std::vector<std::vector<uint8_t>> items;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t size = i % 3 == 0 ? 8 : 8 + (i * 37) % 293;
    std::vector<uint8_t> item(size, static_cast<uint8_t>(i));
    const uint32_t key = i % 97;
    std::memcpy(item.data(), &key, 4);
    std::memcpy(item.data() + 4, &i, 4);
    items.push_back(std::move(item));
  }
  std::shuffle(items.begin(), items.end(), std::mt19937(7));
  return items;
}

using BytesSort = BytesRunSort<uint32_t, BytesKey>;

TEST(RunSortTest, BytesSortInMemoryOrThroughRuns) {
  for (auto sorting : {BytesSort::Sorting::kHere, BytesSort::Sorting::kWorker})
    for (size_t n : {0, 5, 60, 3000}) {
      for (size_t budget : {size_t{1} << 20, size_t{4000}, size_t{1}}) {
        FaultFileSystem fs;
        std::vector<std::vector<uint8_t>> items = ShuffledBytes(n);
        BytesSort sort(fs, "SPILL", budget, 300, BytesKey{}, sorting);
        sort.Reserve(n, 100);
        for (const auto& item : items) ASSERT_TRUE(sort.Add(item).ok()) << n;
        std::vector<std::vector<uint8_t>> out;
        ASSERT_TRUE(sort.Finish([&](std::span<const uint8_t> item) {
                          out.emplace_back(item.begin(), item.end());
                          return Status::Ok();
                        })
                        .ok())
            << n;
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) {
                           return BytesKey{}(a) < BytesKey{}(b);
                         });
        EXPECT_EQ(out, items) << n << " items, budget " << budget;
        EXPECT_FALSE(fs.Exists("SPILL")) << n;
        const bool spills = budget == 1 ? n > 1 : budget == 4000 && n >= 60;
        EXPECT_EQ(fs.writes() > 0, spills) << n << " items, budget " << budget;
      }
    }
}

// Keys of 64-bit words, sorted by buckets of their top 16 bits once enough
// items are held: many keys that share a bucket or are equal, spread over
// runs read back in several steps, merged on this thread or a worker, and
// handed over on this thread or another (FinishAside). Every item comes out
// once, in key order, equal keys in the order they came.
struct WordKey {
  std::array<uint64_t, 2> operator()(std::span<const uint8_t> item) const {
    std::array<uint64_t, 2> key{};
    std::memcpy(key.data(), item.data(), 16);
    return key;
  }
};

TEST(RunSortTest, WordKeysSortByBuckets) {
  using WordSort = BytesRunSort<std::array<uint64_t, 2>, WordKey>;
  std::mt19937_64 rng(11);
  std::vector<std::vector<uint8_t>> items;
  for (uint32_t i = 0; i < 30000; ++i) {
    // A third random, a third in one bucket, a third among 97 keys.
    std::array<uint64_t, 2> key = {rng(), rng()};
    if (i % 3 == 1) key[0] = (uint64_t{0xABCD} << 48) | (rng() >> 16);
    if (i % 3 == 2) key = {uint64_t{i % 97} << 40, 0};
    std::vector<uint8_t> item(16 + 4 + i % 41, static_cast<uint8_t>(i));
    std::memcpy(item.data(), key.data(), 16);
    std::memcpy(item.data() + 16, &i, 4);
    items.push_back(std::move(item));
  }
  std::vector<std::vector<uint8_t>> sorted = items;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const auto& a, const auto& b) { return WordKey{}(a) < WordKey{}(b); });
  for (auto sorting : {WordSort::Sorting::kHere, WordSort::Sorting::kWorker}) {
    for (size_t budget : {size_t{8} << 20, size_t{1} << 20, size_t{300000}}) {
      for (bool aside : {false, true}) {
        FaultFileSystem fs;
        WordSort sort(fs, "SPILL", budget, 64, WordKey{}, sorting);
        for (const auto& item : items) ASSERT_TRUE(sort.Add(item).ok());
        std::vector<std::vector<uint8_t>> out;
        auto keep = [&](std::span<const uint8_t> item) {
          out.emplace_back(item.begin(), item.end());
          return Status::Ok();
        };
        int takes = 0;
        ASSERT_TRUE(
            (aside ? sort.FinishAside(
                         keep, [&] { ++takes; }, [] { return Status::Ok(); })
                   : sort.Finish(keep))
                .ok());
        EXPECT_TRUE(out == sorted) << "budget " << budget << " aside " << aside;
        EXPECT_EQ(takes > 0, aside) << budget;
        EXPECT_EQ(fs.writes() > 0, budget < (size_t{8} << 20)) << budget;
        EXPECT_FALSE(fs.Exists("SPILL"));
      }
    }
  }
}

// With a worker, a failed read of the runs, or a failure from a consumer
// handed the items on a thread of its own, comes back from Finish, and the
// spill file does not stay.
TEST(RunSortTest, WorkerFailuresReturnFromFinish) {
  for (bool reads : {false, true}) {
    FaultFileSystem fs;
    BytesSort sort(fs, "SPILL", 4000, 300, BytesKey{},
                   BytesSort::Sorting::kWorker);
    for (const auto& item : ShuffledBytes(200)) {
      ASSERT_TRUE(sort.Add(item).ok());
    }
    if (reads) fs.FailReads(1000, EIO);
    int seen = 0;
    Status s = sort.FinishAside(
        [&](std::span<const uint8_t>) {
          return ++seen == 20 ? Status(kDuplicateKey) : Status::Ok();
        },
        [] {}, [] { return Status::Ok(); });
    EXPECT_EQ(s.code(), reads ? kDiskError : kDuplicateKey) << reads;
    EXPECT_EQ(seen, reads ? 0 : 20) << reads;
    EXPECT_FALSE(fs.Exists("SPILL")) << reads;
  }
}

// Several sorts finished together (FinishTogether): two that spill and one
// that fits in memory, each handing its own items to its own consumer.
// Each gets its items once, in key order, equal keys in the order they
// came; the two merges' writes take turns rather than one merge's all
// coming first; no spill file stays. A consumer's failure or a failed read
// in one merge stops them all and comes back.
struct Collect {
  std::vector<std::vector<uint8_t>>* out;
  int fail_at;  // the item whose hand-over fails, 0 for none
  Status operator()(std::span<const uint8_t> item) const {
    out->emplace_back(item.begin(), item.end());
    return int(out->size()) == fail_at ? Status(kDuplicateKey) : Status::Ok();
  }
};
struct CountTakes {
  int* takes;
  void operator()() const { ++*takes; }
};
struct LogWrites {
  std::vector<int>* log;
  int sort;
  Status operator()() const {
    log->push_back(sort);
    return Status::Ok();
  }
};

TEST(RunSortTest, SortsFinishedTogether) {
  struct Case {
    const char* what;
    int fail_at;  // in the second sort's hand-over
    bool reads;   // the spill files' reads fail
    int16_t code;
  } cases[] = {
      {"all well", 0, false, kOk},
      {"a consumer fails", 20, false, kDuplicateKey},
      {"a read fails", 0, true, kDiskError},
  };
  for (auto sorting : {BytesSort::Sorting::kHere, BytesSort::Sorting::kWorker})
    for (const Case& c : cases) {
      FaultFileSystem fs;
      const std::array<size_t, 3> budgets = {4000, 6000, size_t{1} << 20};
      const std::array<size_t, 3> counts = {3000, 2000, 300};
      std::array<std::unique_ptr<BytesSort>, 3> sorts;
      std::array<std::vector<std::vector<uint8_t>>, 3> items, out;
      std::array<int, 3> takes{};
      std::vector<int> log;
      std::vector<BytesSort*> all;
      std::vector<Collect> fns;
      std::vector<CountTakes> take;
      std::vector<LogWrites> write;
      for (int i = 0; i < 3; ++i) {
        sorts[i] =
            std::make_unique<BytesSort>(fs, "SPILL" + std::to_string(i),
                                        budgets[i], 300, BytesKey{}, sorting);
        items[i] = ShuffledBytes(counts[i]);
        for (const auto& item : items[i]) ASSERT_TRUE(sorts[i]->Add(item).ok());
        all.push_back(sorts[i].get());
        fns.push_back({&out[i], i == 1 ? c.fail_at : 0});
        take.push_back({&takes[i]});
        write.push_back({&log, i});
      }
      if (c.reads) fs.FailReads(1000, EIO);
      Status s = BytesSort::FinishTogether(
          std::span<BytesSort* const>(all), std::span<Collect>(fns),
          std::span<CountTakes>(take), std::span<LogWrites>(write));
      EXPECT_EQ(s.code(), c.code) << c.what;
      for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fs.Exists("SPILL" + std::to_string(i))) << c.what;
      }
      if (c.code != kOk) continue;
      for (int i = 0; i < 3; ++i) {
        std::stable_sort(items[i].begin(), items[i].end(),
                         [](const auto& a, const auto& b) {
                           return BytesKey{}(a) < BytesKey{}(b);
                         });
        EXPECT_EQ(out[i], items[i]) << "sort " << i;
        EXPECT_GT(takes[i], 0) << "sort " << i;
      }
      const auto first1 = std::find(log.begin(), log.end(), 1);
      const auto last0 = std::find(log.rbegin(), log.rend(), 0);
      ASSERT_NE(first1, log.end());
      EXPECT_LT(first1 - log.begin(), log.rend() - last0 - 1)
          << "the merges did not take turns";
    }
}

TEST(RunSortTest, BytesFailuresReturnAndLeaveNoSpillFile) {
  {
    FaultFileSystem fs;
    BytesRunSort<uint32_t, BytesKey> sort(fs, "SPILL", 1000, 300, BytesKey{});
    fs.FailAt(fs.events() + 2, ENOSPC);  // the open, then the first write
    Status s;
    for (const auto& item : ShuffledBytes(50)) {
      s = sort.Add(item);
      if (!s.ok()) break;
    }
    EXPECT_EQ(s.code(), kDiskFull);
  }
  FaultFileSystem fs;
  {
    BytesRunSort<uint32_t, BytesKey> sort(fs, "SPILL", 1000, 300, BytesKey{});
    for (const auto& item : ShuffledBytes(50)) ASSERT_TRUE(sort.Add(item).ok());
    EXPECT_TRUE(fs.Exists("SPILL"));
    int seen = 0;
    Status s = sort.Finish([&](std::span<const uint8_t>) {
      return ++seen == 20 ? Status(kDuplicateKey) : Status::Ok();
    });
    EXPECT_EQ(s.code(), kDuplicateKey);
    EXPECT_EQ(seen, 20);
  }
  EXPECT_FALSE(fs.Exists("SPILL"));
}

}  // namespace
}  // namespace lintel::store

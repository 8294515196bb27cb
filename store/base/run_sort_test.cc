#include "store/base/run_sort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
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

}  // namespace
}  // namespace lintel::store

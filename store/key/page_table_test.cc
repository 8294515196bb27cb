// The page cache's index against a std::map through random inserts, erases
// and look-ups: dense page numbers (long probe runs that wrap the table's
// end), sparse ones, and growth from empty.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "store/key/page_table_internal.h"

namespace lintel::store::btree_internal {
namespace {

TEST(PageTableTest, MatchesAMapThroughInsertsAndErases) {
  for (const uint32_t range : {40u, 300u, 1u << 30}) {
    SCOPED_TRACE(range);
    PageTable<int> table;
    std::map<uint32_t, int> model;
    std::mt19937 rng(range);
    for (int step = 0; step < 20000; ++step) {
      const uint32_t no = 1 + rng() % range;
      const bool held = model.contains(no);
      if (rng() % 3 != 0 && !held) {
        table.emplace(no, step);
        model[no] = step;
      } else if (held) {
        table.erase(no);
        model.erase(no);
      } else {
        table.erase(no);  // not held: nothing happens
      }
      ASSERT_EQ(table.size(), model.size());
      // Every page held is found with its value; a few that are not, not.
      for (int probe = 0; probe < 4; ++probe) {
        const uint32_t q = 1 + rng() % range;
        const int* found = table.find(q);
        auto it = model.find(q);
        ASSERT_EQ(found != nullptr, it != model.end()) << q;
        if (found != nullptr) {
          ASSERT_EQ(*found, it->second) << q;
        }
      }
    }
    for (const auto& [no, value] : model) {
      ASSERT_NE(table.find(no), nullptr) << no;
      EXPECT_EQ(*table.find(no), value);
    }
  }
}

}  // namespace
}  // namespace lintel::store::btree_internal

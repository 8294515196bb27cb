// The memo heap's read-ahead of directory entries: what a scan reads after
// it is what it would have read without it, on a sound file and a damaged
// one, and a memo written after it is the one read.
#include "store/record/memo_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/base/endian.h"
#include "store/base/testing/fault_file_system.h"

namespace lintel::store {
namespace {

namespace mf = memo_format;

constexpr uint32_t kHigh = 1500;  // three directory pages

// The memo of position p: none for every seventh, else p's letter over a
// length that runs through 0 to 320.
bool HasMemo(uint32_t p) { return p % 7 != 0; }
std::vector<uint8_t> MemoOf(uint32_t p, char letter = 'a') {
  std::vector<uint8_t> m(mf::kMemoSize, ' ');
  std::fill_n(m.begin(), p * 37 % (mf::kMemoSize + 1),
              static_cast<uint8_t>(letter + p % 26));
  return m;
}

uint64_t Get48(const std::vector<uint8_t>& b, uint64_t at) {
  return uint64_t{Get32(b.data() + at)} | uint64_t{Get16(b.data() + at + 4)}
                                              << 32;
}

// The offset of the item of p's path at `level` (0: the root's).
uint64_t ItemOffset(const std::vector<uint8_t>& b, uint32_t p, int level) {
  uint64_t page = mf::kRootOffset;
  for (int l = 0; l < level; ++l) {
    page = Get48(b, page + mf::ItemIndex(p, l) * mf::kItemSize);
  }
  return page + mf::ItemIndex(p, level) * mf::kItemSize;
}

struct Got {
  int16_t code;
  bool sound;
  MemoText memo;
  bool operator==(const Got&) const = default;
};

Got ReadOne(MemoHeap& heap, uint32_t p) {
  Got g{0, false, {}};
  g.code = heap.Read(p, &g.memo, &g.sound).code();
  if (!g.sound) g.memo = {};
  return g;
}

class MemoReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<File> file;
    ASSERT_TRUE(fs_.Open("LN.MEM", OpenMode::kCreate, &file).ok());
    MemoHeapWriter writer(file.get(), FileSetId{}, 1);
    for (uint32_t p = 1; p <= kHigh; ++p) {
      if (HasMemo(p)) {
        ASSERT_TRUE(writer.Add(p, MemoOf(p).data()).ok());
      }
    }
    ASSERT_TRUE(writer.Finish().ok());
    heap_end_ = writer.heap_end();
  }

  std::unique_ptr<File> Reopen() {
    std::unique_ptr<File> file;
    EXPECT_TRUE(fs_.Open("LN.MEM", OpenMode::kReadWrite, &file).ok());
    return file;
  }

  // A scan's order: every position in a shuffle, with some that have no
  // directory page and the one no position has.
  static std::vector<uint32_t> ScanOrder() {
    std::vector<uint32_t> order;
    for (uint32_t p = 1; p <= kHigh; ++p) order.push_back(p);
    for (uint32_t p : {kHigh + 1000, 600000u, 0u}) order.push_back(p);
    std::shuffle(order.begin(), order.end(), std::mt19937(16));
    return order;
  }

  FaultFileSystem fs_;
  uint64_t heap_end_ = 0;
};

void Put48(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  Put32(b.data() + at, static_cast<uint32_t>(v));
  Put16(b.data() + at + 4, static_cast<uint16_t>(v >> 32));
}

// The number of positions in [first, last] that have a memo.
int WithMemo(uint32_t first, uint32_t last) {
  int n = 0;
  for (uint32_t p = first; p <= last; ++p) n += HasMemo(p);
  return n;
}

// Each damage as the scan meets it with and without reading ahead: the
// same status, soundness and memo for every position, in the scan's order.
TEST_F(MemoReadAheadTest, AScanReadsWhatItWouldWithoutIt) {
  using Damage = void (*)(std::vector<uint8_t>&);
  struct Case {
    const char* what;
    Damage damage;
    int left;     // positions the read-ahead leaves to the reads
    int unsound;  // positions with a memo that read as none
  };
  // 700's directory page holds 513 to 1024.
  const int page = WithMemo(513, 1024);
  const Case cases[] = {
      {"sound", [](std::vector<uint8_t>&) {}, 0, 0},
      {"a directory page outside the heap",
       [](std::vector<uint8_t>& b) {
         Put48(b, ItemOffset(b, 700, 2), uint64_t{1} << 38);
       },
       512, page},
      {"a directory page gone",
       [](std::vector<uint8_t>& b) { Put48(b, ItemOffset(b, 700, 2), 0); }, 0,
       page},
      {"an entry outside the heap",
       [](std::vector<uint8_t>& b) {
         Put48(b, ItemOffset(b, 900, 3), uint64_t{1} << 47);
       },
       0, 1},
      {"an entry one byte longer",
       [](std::vector<uint8_t>& b) {
         const uint64_t at = ItemOffset(b, 901, 3);
         Put48(b, at, Get48(b, at) + 1);
       },
       0, 1},
      {"a record's byte",
       [](std::vector<uint8_t>& b) {
         b[MemoHeap::EntryOffset(Get48(b, ItemOffset(b, 902, 3)))] ^= 0x20;
       },
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::vector<uint8_t> b;
    ASSERT_TRUE(fs_.Contents("LN.MEM", &b));
    c.damage(b);
    fs_.SetContents("LN.MEM", std::move(b));
    std::unique_ptr<File> plain_file = Reopen(), ahead_file = Reopen();
    MemoHeap plain(plain_file.get(), heap_end_);
    MemoHeap ahead(ahead_file.get(), heap_end_);
    const std::vector<uint32_t> order = ScanOrder();
    ahead.ReadAhead(order);
    int left = 0, unsound = 0;
    for (uint32_t p : order) {
      left += p != 0 && !ahead.ReadAheadHolds(p);
      const Got want = ReadOne(plain, p);
      unsound += !want.sound && p != 0 && p <= kHigh && HasMemo(p);
      ASSERT_EQ(ReadOne(ahead, p), want) << "position " << p;
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(unsound, c.unsound);
  }
}

// A memo written after its entry was read (ahead, or into the cache of
// directory blocks by a read of each position), in each of the ways a
// change writes its entry, is the one read.
TEST_F(MemoReadAheadTest, AMemoWrittenAfterItsEntryWasReadIsTheOneRead) {
  const std::vector<uint32_t> order = ScanOrder();
  // 10 in place; 60 to 70 as one run of entries, across a cached block's
  // end; kHigh + 1000 (no directory page yet) in place after its new page.
  const uint32_t kNoPage = kHigh + 1000;
  std::vector<uint32_t> changed = {10, kNoPage};
  for (uint32_t p = 60; p <= 70; ++p) changed.push_back(p);
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "read ahead" : "cached");
    SetUp();
    std::unique_ptr<File> file = Reopen();
    MemoHeap heap(file.get(), heap_end_);
    if (ahead) {
      heap.ReadAhead(order);
    } else {
      for (uint32_t p : order) ReadOne(heap, p);
    }
    std::vector<uint64_t> run;
    for (uint32_t p : changed) {
      SCOPED_TRACE(p);
      MemoText memo{};
      const std::vector<uint8_t> text = MemoOf(p, 'A');
      std::copy(text.begin(), text.end(), memo.begin());
      const size_t n = p * 37 % (mf::kMemoSize + 1);
      MemoPlace at;
      ASSERT_TRUE(heap.Plan(p, n, &at, nullptr).ok());
      ASSERT_EQ(at.pages, p == kNoPage ? 1 : 0);
      ASSERT_TRUE(heap.WriteHeap(p, memo, at).ok());
      heap.set_heap_end(MemoHeap::EndAfter(n, at));
      if (p < 60 || p > 70) {
        ASSERT_TRUE(heap.WriteInPlace(p, memo, at).ok());
        continue;
      }
      run.push_back(MemoHeap::EncodeEntry(at.offset, n));
      if (p == 70) {
        ASSERT_TRUE(heap.WriteEntries(60, run).ok());
      }
    }
    MemoHeap fresh(file.get(), heap.heap_end());
    for (uint32_t p : order) {
      const Got got = ReadOne(heap, p);
      ASSERT_EQ(got, ReadOne(fresh, p)) << "position " << p;
      if (std::find(changed.begin(), changed.end(), p) != changed.end()) {
        ASSERT_TRUE(got.sound) << "position " << p;
        EXPECT_EQ(got.memo[0], 'A' + p % 26) << "position " << p;
      }
    }
  }
}

}  // namespace
}  // namespace lintel::store

#include "store/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

namespace df = data_format;
namespace mf = memo_format;

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { model_ = CreateNumberedDoors(fs_, 5); }

  void Flip(const char* name, uint64_t offset) { FlipByte(fs_, name, offset); }

  bool Check(std::vector<std::string>* lines) {
    bool sound = true;
    Status s = CheckFileSet(
        fs_, [&](std::string_view l) { lines->emplace_back(l); },
        [](std::string_view) {}, &sound);
    EXPECT_TRUE(s.ok()) << s.text();
    return sound;
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }

  FaultFileSystem fs_;
  Model model_;
};

TEST_F(CheckTest, SoundSetIsSound) {
  std::vector<std::string> lines;
  EXPECT_TRUE(Check(&lines)) << Joined(lines);
  EXPECT_EQ(lines.back(), "The file set is sound.");
}

// A damaged record and a damaged memo are each named (what repair makes of
// them is in repair_test.cc).
TEST_F(CheckTest, DamagedRecordAndMemoAreNamed) {
  Flip("LN.DAT", df::kFirstSlotOffset + 0 * df::kSlotSize + 3);  // door 1
  Flip("LN.MEM", MemoRecordOffset(fs_, 2) + 5);                  // door 2
  std::vector<std::string> lines;
  EXPECT_FALSE(Check(&lines));
  const std::string found = Joined(lines);
  EXPECT_NE(found.find("the record at position 1 is damaged"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find("the memo of door 'Door 2' at position 2"),
            std::string::npos)
      << found;
}

// The memo heap beyond each memo's checksum: an entry that leaves the heap,
// two entries naming the same record, and the garbage a rewrite leaves.
TEST_F(CheckTest, MemoHeapDamageIsNamedAndGarbageTold) {
  const uint64_t heap_of_five = [&] {
    std::vector<uint8_t> b;
    EXPECT_TRUE(fs_.Contents("LN.MEM", &b));
    return b.size() - mf::kHeapStart;
  }();
  {
    std::vector<std::string> lines;
    EXPECT_TRUE(Check(&lines)) << Joined(lines);
    EXPECT_NE(Joined(lines).find("LN.MEM: " + std::to_string(heap_of_five) +
                                 " bytes of heap, 0 of them garbage"),
              std::string::npos)
        << Joined(lines);
  }
  const struct {
    const char* what;
    std::function<void(FaultFileSystem&)> damage;
    const char* says;
  } cases[] = {
      {"an entry past the heap",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.MEM", MemoEntryOffset(fs, 2) + 4);
       },
       "positions 2 lie outside the heap"},
      {"two entries naming one record",
       [](FaultFileSystem& fs) {
         std::vector<uint8_t> b;
         ASSERT_TRUE(fs.Contents("LN.MEM", &b));
         std::copy_n(b.begin() + MemoEntryOffset(fs, 3), mf::kItemSize,
                     b.begin() + MemoEntryOffset(fs, 4));
         fs.SetContents("LN.MEM", std::move(b));
       },
       "the memos of positions 3, 4 share bytes"},
      {"a rewritten memo",
       [](FaultFileSystem& fs) {
         DoorFile f(fs);
         f.Open();
         f.ReadByPosition(4);
         SetText(f.D_COMMTS, "a longer memo 4");
         f.Rewrite();
         ASSERT_EQ(f.ErrorCode(), 0);
       },
       // "memo 4" and its CRC.
       " of them garbage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fs = fs_.Clone();
    c.damage(*fs);
    std::vector<std::string> lines;
    bool sound = true;
    ASSERT_TRUE(CheckFileSet(
                    *fs, [&](std::string_view l) { lines.emplace_back(l); },
                    [](std::string_view) {}, &sound)
                    .ok());
    EXPECT_NE(Joined(lines).find(c.says), std::string::npos) << Joined(lines);
    EXPECT_EQ(sound, std::string(c.says) == " of them garbage")
        << Joined(lines);
  }
  // The rewrite's garbage is the old record: "memo 4" and its CRC.
  auto fs = fs_.Clone();
  cases[2].damage(*fs);
  std::vector<std::string> lines;
  bool sound = false;
  ASSERT_TRUE(CheckFileSet(
                  *fs, [&](std::string_view l) { lines.emplace_back(l); },
                  [](std::string_view) {}, &sound)
                  .ok());
  EXPECT_NE(Joined(lines).find(", " + std::to_string(mf::RecordSize(6)) +
                               " of them garbage"),
            std::string::npos)
      << Joined(lines);
}

// A key entry whose copy differs from LN.DAT (the list would show the
// copy): damage, which a rebuild mends.
TEST_F(CheckTest, CopyOutOfStepWithTheRecordIsDamage) {
  // Rewrite door 3's version in LN.DAT with a valid checksum, so only the
  // key files' copies disagree.
  DoorFile f(fs_);
  f.Open();
  SetText(f.D_NAME, "Door 3");
  f.SetSequenceAt(Key::kByName);
  f.ReadNext();
  ASSERT_EQ(f.ErrorCode(), 0);
  std::vector<uint8_t> k1;
  ASSERT_TRUE(fs_.Contents("LN.K01", &k1));
  SetText(f.D_VER, "v9");
  f.Rewrite();
  f.Close();
  ASSERT_EQ(f.ErrorCode(), 0);
  std::vector<uint8_t> k1_after;
  ASSERT_TRUE(fs_.Contents("LN.K01", &k1_after));
  // The old LN.K01, marked clean at the new generation: its copy is stale.
  std::vector<uint8_t> hdr(k1_after.begin(), k1_after.begin() + 128);
  std::copy(hdr.begin(), hdr.end(), k1.begin());
  fs_.SetContents("LN.K01", k1);
  std::vector<std::string> lines;
  EXPECT_FALSE(Check(&lines));
  EXPECT_NE(Joined(lines).find("LN.K01: the copy of door 'Door 3'"),
            std::string::npos)
      << Joined(lines);
}

}  // namespace
}  // namespace lintel::store

#include "store/check.h"

#include <gtest/gtest.h>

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

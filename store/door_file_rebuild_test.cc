// Key files of an older layout of ours, and the rebuild that replaces them;
// a rebuild after one key file is lost writes that one alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/testing/fault_file_system.h"
#include "store/bulk_add.h"
#include "store/door_file.h"
#include "store/key/key_format.h"
#include "store/record/data_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

namespace kf = key_format;

// Open asks for the rebuild (46); the rebuild then gives a file set that
// holds exactly `model`, with no fatal error on the way.
void ExpectRebuildGives(FaultFileSystem& fs, const Model& model) {
  DoorFile f(fs);
  FatalLog fatal;
  f.SetFatalHandler(fatal.Handler());
  f.Open();
  EXPECT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
  f.RebuildKeys();
  ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  EXPECT_EQ(CheckFile(f, model), "");
  EXPECT_TRUE(fatal.calls.empty());
}

// A key file written by the previous version (its header says so) is not
// read: open asks for the rebuild (46), which writes both keys anew with
// every door, in both orders, with its memo.
TEST(DoorFileRebuildTest, OlderKeyFileVersionTakesTheRebuildPath) {
  FaultFileSystem fs;
  Model model;
  {
    DoorFile f(fs);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (int i = 0; i < 300; ++i) {
      ModelDoor d = MakeDoor("Door " + std::to_string(i * 7919 % 300),
                             "Author " + std::to_string(i % 13),
                             "memo " + std::to_string(i));
      PutDoor(f, d);
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0);
      model[f.Position()] = d;
    }
    f.Close();
  }
  for (const char* name : {"LN.K01", "LN.K02"}) {
    std::vector<uint8_t> b;
    ASSERT_TRUE(fs.Contents(name, &b));
    Put32(b.data() + kf::kHdrVersion, kf::kVersion - 1);
    Put32(b.data() + kf::kHdrCrc, Crc32c({b.data(), kf::kHdrCrc}));
    fs.SetContents(name, std::move(b));
  }
  ExpectRebuildGives(fs, model);
}

// With one key file gone, open asks for the rebuild, which writes that file
// alone: the other, clean at LN.DAT's generation, is not written at all.
// Both then hold every door, and the next open finds them clean.
TEST(DoorFileRebuildTest, OnlyTheMissingKeyFileIsRebuilt) {
  for (const char* lost : {"LN.K01", "LN.K02"}) {
    const std::string kept =
        std::string(lost) == "LN.K01" ? "LN.K02" : "LN.K01";
    FaultFileSystem fs;
    Model model = CreateNumberedDoors(fs, 200);
    ASSERT_TRUE(fs.Remove(lost).ok());
    {
      DoorFile f(fs);
      f.Open();
      EXPECT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt) << lost;
      const size_t before = fs.log().size();
      f.RebuildKeys();
      ASSERT_EQ(f.ErrorCode(), 0) << lost << ": " << f.ErrorText();
      bool wrote_lost = false;
      for (size_t i = before; i < fs.log().size(); ++i) {
        EXPECT_NE(fs.log()[i].file, kept) << lost;
        wrote_lost = wrote_lost || fs.log()[i].file == lost;
      }
      EXPECT_TRUE(wrote_lost) << lost;
      EXPECT_EQ(CheckFile(f, model), "") << lost;
      f.Close();
    }
    DoorFile f(fs);
    f.Open();
    EXPECT_EQ(f.ErrorCode(), 0) << lost;
    EXPECT_EQ(CheckFile(f, model), "") << lost;
  }
}

// A key file kept as sound is clean at the generation open found. When the
// rebuild takes in again an add whose redo slot was damaged, LN.DAT moves
// past that generation, and the kept key file is written too: both keys
// then hold the door the add wrote.
TEST(DoorFileRebuildTest, AKeptKeyFileIsWrittenWhenAnAddIsTakenInAgain) {
  FaultFileSystem fs;
  Model model = CreateNumberedDoors(fs, 20);
  std::vector<uint8_t> old_author_key;
  ASSERT_TRUE(fs.Contents("LN.K02", &old_author_key));
  {
    DoorFile f(fs);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    ModelDoor d = MakeDoor("Door 21", "Author", "memo 21");
    PutDoor(f, d);
    f.Add();
    ASSERT_EQ(f.ErrorCode(), 0);
    model[f.Position()] = d;
    f.Close();
  }
  // The author key as it was before the add, the name key gone, and the
  // add's redo slot (generation 22: creation, 20 adds, this one) damaged.
  fs.SetContents("LN.K02", old_author_key);
  ASSERT_TRUE(fs.Remove("LN.K01").ok());
  FlipByte(fs, "LN.DAT", data_format::kRedoOffset[22 % 2] + 30);
  ExpectRebuildGives(fs, model);
}

// More doors than one batch of the rebuild's scan holds, added in one go
// and then with both key files lost: both keys' runs go through their
// scratch files and are merged, equal authors in position order across the
// runs. Both keys then hold every door, and the scratch files are gone.
TEST(DoorFileRebuildTest, ManyDoorsAreSortedThroughRuns) {
  FaultFileSystem fs;
  Model model;
  {
    DoorFile f(fs);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
    std::unique_ptr<BulkAdd> add;
    ASSERT_TRUE(BulkAdd::Start(fs, f, &add).ok());
    for (uint32_t i = 1; i <= 62000; ++i) {
      ModelDoor d =
          MakeDoor("Door " + std::to_string(i),
                   i % 3 == 0 ? "Author" : "Other " + std::to_string(i % 7));
      ASSERT_TRUE(add->Add(reinterpret_cast<const uint8_t*>(d.record.data()),
                           reinterpret_cast<const uint8_t*>(d.memo.data()))
                      .ok());
      model[i] = d;
    }
    ASSERT_TRUE(add->Finish().ok());
  }
  ASSERT_TRUE(fs.Remove("LN.K01").ok());
  ASSERT_TRUE(fs.Remove("LN.K02").ok());
  DoorFile f(fs);
  f.Open();
  EXPECT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
  const size_t before = fs.log().size();
  f.RebuildKeys();
  ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  for (const char* spill : {"LN.K01.SRT", "LN.K02.SRT"}) {
    size_t writes = 0;
    for (size_t i = before; i < fs.log().size(); ++i) {
      writes += fs.log()[i].file == spill;
    }
    EXPECT_GE(writes, 2u) << spill;
    EXPECT_FALSE(fs.Exists(spill)) << spill;
  }
  EXPECT_EQ(CheckFile(f, model), "");
}

}  // namespace
}  // namespace lintel::store

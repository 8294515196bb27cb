// Key files of an older layout of ours, and the rebuild that replaces them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/key/key_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

namespace kf = key_format;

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

}  // namespace
}  // namespace lintel::store

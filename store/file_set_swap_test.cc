#include "store/file_set_swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "store/base/file_system_wrapper.h"
#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

using Mode = FaultFileSystem::CrashMode;

// Writes `doors` under the staged names of `fs`.
Model StageDoors(FaultFileSystem& fs, const std::vector<std::string>& doors) {
  std::string culprit;
  EXPECT_TRUE(ClearStagedFiles(fs, &culprit).ok()) << culprit;
  StagedFileSystem staged(fs);
  Model model;
  DoorFile f(staged);
  f.Create();
  EXPECT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  for (const std::string& name : doors) {
    ModelDoor d = MakeDoor(name, "New author", "new " + name);
    PutDoor(f, d);
    f.Add();
    EXPECT_EQ(f.ErrorCode(), 0) << f.ErrorText();
    model[f.Position()] = d;
  }
  f.Close();
  EXPECT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  return model;
}

// What a start finds: the interrupted swap finished, then the set opened
// (its keys rebuilt when they must be). Empty when it holds `model`.
std::string Opened(FaultFileSystem& fs, const Model& model) {
  bool finished = false;
  std::string culprit;
  Status s = FinishFileSetSwap(fs, &finished, &culprit);
  if (!s.ok()) return "finish: " + std::string(s.text()) + " " + culprit;
  DoorFile f(fs);
  f.Open();
  if (f.ErrorCode() == kKeyFileMustBeRebuilt) f.RebuildKeys();
  if (f.ErrorCode() != 0) return "open: " + std::string(f.ErrorText());
  return CheckFile(f, model);
}

TEST(FileSetSwapTest, OldFilesKeptUnderAStampThatIsFree) {
  FaultFileSystem fs;
  CreateNumberedDoors(fs, 2);
  // Names of the first stamp are taken (one even by something that is not
  // a file); the swap takes the next counter for all four and replaces
  // nothing.
  fs.SetContents("LN.MEM.20240131-142500", {'k'});
  fs.MakeNotAFile("LN.K02.20240131-142500.2");
  const Model fresh = StageDoors(fs, {"Fresh"});
  KeptFiles kept;
  bool committed = false;
  std::string culprit;
  Status s =
      PutFileSetInPlace(fs, "20240131-142500", &kept, &committed, &culprit);
  ASSERT_TRUE(s.ok()) << s.text() << " " << culprit;
  EXPECT_TRUE(committed);
  ASSERT_EQ(kept.size(), 4u);
  for (const auto& [live, name] : kept) {
    EXPECT_EQ(name, live + ".20240131-142500.3");
  }
  std::vector<uint8_t> b;
  ASSERT_TRUE(fs.Contents("LN.MEM.20240131-142500", &b));
  EXPECT_EQ(b, std::vector<uint8_t>{'k'});
  EXPECT_FALSE(fs.Exists("LN.SWP"));
  EXPECT_FALSE(fs.Exists("LN.DAT.NEW"));
  EXPECT_EQ(Opened(fs, fresh), "");
}

// Without a stamp the old files are replaced, and nothing else is left.
TEST(FileSetSwapTest, OldFilesReplacedWithoutAStamp) {
  FaultFileSystem fs;
  CreateNumberedDoors(fs, 2);
  const Model fresh = StageDoors(fs, {"Fresh"});
  KeptFiles kept;
  bool committed = false;
  std::string culprit;
  ASSERT_TRUE(PutFileSetInPlace(fs, "", &kept, &committed, &culprit).ok());
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(fs.Names(),
            (std::vector<std::string>{"LN.DAT", "LN.K01", "LN.K02", "LN.MEM"}));
  EXPECT_EQ(Opened(fs, fresh), "");
}

// Cut at every write and sync of the swap, then a power loss of each kind:
// the next start finds the old set or the new one whole, never a mix, and
// once the new set is in, the old one is whole under the kept names.
TEST(FileSetSwapTest, CrashAtEveryStepLeavesOneWholeSet) {
  FaultFileSystem base;
  const Model old = CreateNumberedDoors(base, 3);
  const Model fresh = StageDoors(base, {"Fresh 1", "Fresh 2"});
  uint64_t events = 0;
  {
    auto fs = base.Clone();
    KeptFiles kept;
    bool committed = false;
    std::string culprit;
    ASSERT_TRUE(PutFileSetInPlace(*fs, "S", &kept, &committed, &culprit).ok());
    events = fs->events();
  }
  ASSERT_GT(events, 4u);
  for (uint64_t n = 1; n <= events + 1; ++n) {
    for (Mode mode : {Mode::kDropUnsynced, Mode::kApplyAll, Mode::kApplyPrefix,
                      Mode::kTearLast}) {
      const std::string label = "cut at event " + std::to_string(n) +
                                ", crash mode " +
                                std::to_string(static_cast<int>(mode));
      auto fs = base.Clone();
      fs->KillAt(n);
      KeptFiles kept;
      bool committed = false;
      std::string culprit;
      (void)PutFileSetInPlace(*fs, "S", &kept, &committed, &culprit);
      fs->Crash(mode, n);
      const std::string as_old = Opened(*fs, old);
      if (as_old.empty()) continue;
      ASSERT_EQ(Opened(*fs, fresh), "")
          << label << ": neither the old set (" << as_old << ") nor the new";
      // The old set, whole, under the kept names.
      auto kept_view = std::make_unique<FaultFileSystem>();
      for (const char* live : kSwapOrder) {
        std::vector<uint8_t> b;
        ASSERT_TRUE(fs->Contents(std::string(live) + ".S", &b)) << label;
        kept_view->SetContents(live, b);
      }
      EXPECT_EQ(Opened(*kept_view, old), "") << label << ": kept files";
    }
  }
}

// Fails every Link and Rename from the n-th on, as a process would that
// dies between two of them (the fault file system counts only writes and
// syncs as events).
class DirectoryCut final : public FileSystemWrapper {
 public:
  DirectoryCut(FileSystem& base, int n) : FileSystemWrapper(base), left_(n) {}
  Status Rename(std::string_view from, std::string_view to) override {
    return --left_ > 0 ? FileSystemWrapper::Rename(from, to)
                       : Status(kDiskError, EIO);
  }
  Status Link(std::string_view from, std::string_view to) override {
    return --left_ > 0 ? FileSystemWrapper::Link(from, to)
                       : Status(kDiskError, EIO);
  }

 private:
  int left_;
};

// Cut between any two of the swap's renames and links, after its commit
// point: the next start finishes the swap, and the old set is whole under
// the kept names.
TEST(FileSetSwapTest, CutBetweenRenamesIsFinishedByTheNextStart) {
  FaultFileSystem base;
  const Model old = CreateNumberedDoors(base, 3);
  const Model fresh = StageDoors(base, {"Fresh 1", "Fresh 2"});
  // The record's rename is the first; then a link and a rename per file.
  for (int n = 2; n <= 9; ++n) {
    SCOPED_TRACE("cut at rename or link " + std::to_string(n));
    auto fs = base.Clone();
    DirectoryCut cut(*fs, n);
    KeptFiles kept;
    bool committed = false;
    std::string culprit;
    EXPECT_FALSE(PutFileSetInPlace(cut, "S", &kept, &committed, &culprit).ok());
    EXPECT_TRUE(committed);
    EXPECT_EQ(Opened(*fs, fresh), "");
    auto kept_view = std::make_unique<FaultFileSystem>();
    for (const char* live : kSwapOrder) {
      std::vector<uint8_t> b;
      ASSERT_TRUE(fs->Contents(std::string(live) + ".S", &b)) << live;
      kept_view->SetContents(live, b);
    }
    EXPECT_EQ(Opened(*kept_view, old), "");
  }
}

// Without a swap record, whatever lies under the staged names is never put
// in place; a record that is not one stops the start with its name while
// anything is staged.
TEST(FileSetSwapTest, StagedFilesAloneChangeNothing) {
  FaultFileSystem fs;
  const Model old = CreateNumberedDoors(fs, 2);
  StageDoors(fs, {"Never"});
  EXPECT_EQ(Opened(fs, old), "");
  EXPECT_TRUE(fs.Exists("LN.DAT.NEW"));

  fs.SetContents("LN.SWP", std::vector<uint8_t>(276, 0));
  bool finished = false;
  std::string culprit;
  Status s = FinishFileSetSwap(fs, &finished, &culprit);
  EXPECT_EQ(s.code(), kDamagedData);
  EXPECT_EQ(culprit, "LN.SWP");
  EXPECT_TRUE(fs.Exists("LN.SWP"));

  // With nothing staged there is nothing it could move.
  std::string ignored;
  ASSERT_TRUE(ClearStagedFiles(fs, &ignored).ok());
  EXPECT_EQ(Opened(fs, old), "");
  EXPECT_FALSE(fs.Exists("LN.SWP"));
}

}  // namespace
}  // namespace lintel::store

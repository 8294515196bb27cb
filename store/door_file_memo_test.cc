// The memo file's layouts: a set of the old fixed-block layout converted at
// open, the heap kept bounded by compaction at close, and a crash at any
// moment of either leaving a whole set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/testing/fault_file_system.h"
#include "store/check.h"
#include "store/door_file.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/repair.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

namespace df = data_format;
namespace mf = memo_format;
using CrashMode = FaultFileSystem::CrashMode;

std::vector<uint8_t> Bytes(const FaultFileSystem& fs, std::string_view name) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(fs.Contents(name, &b)) << name;
  return b;
}

uint32_t Version(const FaultFileSystem& fs) {
  return Get32(Bytes(fs, "LN.MEM").data() + mf::kHdrVersion);
}

uint32_t PositionedCrc(uint32_t position, const uint8_t* data, size_t n) {
  uint8_t p[4];
  Put32(p, position);
  return Crc32c({data, n}, Crc32c({p, 4}));
}

// Turns a closed set of this program into one as the fixed-block layout
// wrote it: LN.MEM of one 324-byte block per position (the memos of
// `model`, blank blocks for free positions), and redo slots without a heap
// end or page counts, sealed again.
void MakeVersion1(FaultFileSystem& fs, const Model& model, uint32_t high) {
  std::vector<uint8_t> data = Bytes(fs, "LN.DAT");
  std::vector<uint8_t> mem(mf::BlockOffset(high + 1), 0);
  std::memcpy(mem.data(), data.data() + df::kHdrMagic, 0);
  std::memcpy(mem.data() + mf::kHdrMagic, mf::kMagic, sizeof(mf::kMagic));
  Put32(mem.data() + mf::kHdrVersion, mf::kVersion);
  Put32(mem.data() + mf::kHdrMemoSize, mf::kMemoSize);
  Put32(mem.data() + mf::kHdrBlockSize, mf::kMemoBlockSize);
  Put32(mem.data() + mf::kHdrFirstBlock, mf::kFirstBlockOffset);
  std::memcpy(mem.data() + mf::kHdrFileSetId, data.data() + df::kHdrFileSetId,
              mf::kFileSetIdSize);
  Put32(mem.data() + mf::kHdrCrc, Crc32c({mem.data(), mf::kHdrCrc}));
  for (uint32_t p = 1; p <= high; ++p) {
    uint8_t* block = mem.data() + mf::BlockOffset(p);
    auto it = model.find(p);
    const std::string text =
        it != model.end() ? it->second.memo : std::string(mf::kMemoSize, ' ');
    std::memcpy(block, text.data(), mf::kMemoSize);
    Put32(block + mf::kMemoCrc, PositionedCrc(p, block, mf::kMemoCrc));
  }
  for (uint64_t at : df::kRedoOffset) {
    uint8_t* b = data.data() + at;
    if (std::memcmp(b, df::kRedoMagic, sizeof(df::kRedoMagic)) != 0) continue;
    Put32(b + df::kRsHeapEndLow, 0);
    Put16(b + df::kRsHeapEndHigh, 0);
    b[df::kRsFlags] &= static_cast<uint8_t>(~df::kPagesMask);
    const uint16_t count = Get16(b + df::kRsCarried);
    Put32(b + df::kRsCrc, Crc32c({b, df::kRsCrc}));
    if (count == 0) continue;
    uint8_t* m = b + df::kRcFirst;
    for (uint16_t j = 0; j < count; ++j) {
      const uint16_t len = Get16(m + df::kRcLength) & df::kRcLengthMask;
      Put16(m + df::kRcLength, len);
      m += df::kRcText + len;
    }
    Put32(b + df::kRcCrc,
          Crc32c({b + df::kRcFirst, df::kCarriedRoom}, Get32(b + df::kRsCrc)));
  }
  fs.SetContents("LN.DAT", std::move(data));
  fs.SetContents("LN.MEM", std::move(mem));
}

bool Sound(FaultFileSystem& fs, std::string* said) {
  bool sound = false;
  said->clear();
  Status s = CheckFileSet(
      fs, [&](std::string_view l) { *said += std::string(l) + "\n"; },
      [](std::string_view) {}, &sound);
  EXPECT_TRUE(s.ok()) << s.text();
  return sound;
}

// Twelve doors, memos of every length, two deleted; closed.
class MemoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoorFile f(fs_);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (int i = 1; i <= 12; ++i) {
      const std::string memo =
          i % 4 == 0 ? "" : std::string(size_t(i) * 26 % 321, 'a' + i);
      const ModelDoor door = MakeDoor("Door " + std::to_string(i), "A", memo);
      PutDoor(f, door);
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0);
      model_[f.Position()] = door;
    }
    for (uint32_t p : {5u, 9u}) {
      f.ReadByPosition(p);
      f.Delete();
      ASSERT_EQ(f.ErrorCode(), 0);
      model_.erase(p);
    }
    f.Close();
    ASSERT_EQ(f.ErrorCode(), 0);
  }

  FaultFileSystem fs_;
  Model model_;
};

// A writable old set is converted once, at open, every memo intact; a
// read-only one is read as it is and left alone.
TEST_F(MemoFileTest, OldLayoutIsConvertedAtOpenAndReadOnlyIsReadAsItIs) {
  MakeVersion1(fs_, model_, 12);
  std::string said;
  ASSERT_TRUE(Sound(fs_, &said)) << said;

  fs_.SetWriteBit("LN.MEM", false);
  {
    DoorFile f(fs_);
    f.Open();
    EXPECT_EQ(f.ErrorCode(), kReadOnly);
    EXPECT_FALSE(f.MemoFileConverted());
    EXPECT_EQ(CheckFile(f, model_), "");
  }
  EXPECT_EQ(Version(fs_), mf::kVersion);
  fs_.SetWriteBit("LN.MEM", true);

  {
    DoorFile f(fs_);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    EXPECT_TRUE(f.MemoFileConverted());
    EXPECT_EQ(CheckFile(f, model_), "");
    // Changes go on in the new file.
    f.ReadByPosition(3);
    SetText(f.D_COMMTS, "after the conversion");
    f.Rewrite();
    ASSERT_EQ(f.ErrorCode(), 0);
    model_[3] = GetDoor(f);
  }
  EXPECT_EQ(Version(fs_), mf::kVersionHeap);
  EXPECT_FALSE(fs_.Exists("LN.MEM.NEW"));
  EXPECT_FALSE(fs_.Exists("LN.SWP"));
  EXPECT_TRUE(Sound(fs_, &said)) << said;
  DoorFile f(fs_);
  f.Open();
  ASSERT_EQ(f.ErrorCode(), 0);
  EXPECT_FALSE(f.MemoFileConverted());
  EXPECT_EQ(CheckFile(f, model_), "");
}

// An old set whose last session died (keys not clean, the redo slots still
// to replay) is replayed into the old file, then converted after the
// rebuild of the keys.
TEST_F(MemoFileTest, OldLayoutIsConvertedAfterTheReplay) {
  MakeVersion1(fs_, model_, 12);
  ASSERT_TRUE(fs_.Remove("LN.K01").ok());
  DoorFile f(fs_);
  f.Open();
  ASSERT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
  f.RebuildKeys();
  ASSERT_EQ(f.ErrorCode(), 0);
  EXPECT_TRUE(f.MemoFileConverted());
  EXPECT_EQ(CheckFile(f, model_), "");
  f.Close();
  EXPECT_EQ(Version(fs_), mf::kVersionHeap);
  std::string said;
  EXPECT_TRUE(Sound(fs_, &said)) << said;
}

// Opens `fs` as the program does (rebuilding keys when asked) and compares
// it with `model`; "" when it holds exactly that.
std::string Reopened(FaultFileSystem& fs, const Model& model) {
  DoorFile f(fs);
  f.Open();
  if (f.ErrorCode() == kKeyFileMustBeRebuilt) f.RebuildKeys();
  if (f.ErrorCode() != 0) return "open: " + std::to_string(f.ErrorCode());
  return CheckFile(f, model);
}

const struct {
  CrashMode mode;
  uint64_t seed;
  const char* name;
} kCrashes[] = {
    {CrashMode::kDropUnsynced, 0, "unsynced dropped"},
    {CrashMode::kApplyAll, 0, "all applied"},
    {CrashMode::kApplyPrefix, 1, "prefix 1"},
    {CrashMode::kTearLast, 2, "torn 2"},
    {CrashMode::kApplySubset, 3, "subset 3"},
};

// Killed at every write and sync `session` makes after it calls arm(),
// and the power then lost in each way of kCrashes: the next start holds
// `model`, and the set checks sound.
template <typename Session>
void SweepCrashes(const FaultFileSystem& base, const Model& model,
                  Session session) {
  uint64_t events = 0;
  {
    auto fs = base.Clone();
    uint64_t from = 0;
    session(*fs, [&] { from = fs->events(); });
    events = fs->events() - from;
  }
  ASSERT_GT(events, 4u);
  for (uint64_t n = 1; n <= events; ++n) {
    for (const auto& crash : kCrashes) {
      SCOPED_TRACE("killed at " + std::to_string(n) + ", " + crash.name);
      auto fs = base.Clone();
      session(*fs, [&] { fs->KillAt(fs->events() + n); });
      fs->Restart();
      fs->Crash(crash.mode, crash.seed);
      ASSERT_EQ(Reopened(*fs, model), "");
      std::string said;
      ASSERT_TRUE(Sound(*fs, &said)) << said;
    }
  }
}

// Repair reads either layout, a damaged memo of the old one given up
// alone, and writes the new one.
TEST_F(MemoFileTest, RepairReadsTheOldLayoutAndWritesTheNew) {
  MakeVersion1(fs_, model_, 12);
  FlipByte(fs_, "LN.MEM", mf::BlockOffset(6) + 3);
  std::string said;
  std::string culprit;
  ASSERT_TRUE(RepairFileSet(
                  fs_, "", [&](std::string_view l) { said += l; },
                  [](std::string_view) {}, &culprit)
                  .ok())
      << said;
  EXPECT_NE(said.find("kept with a blank memo: door 'Door 6'"),
            std::string::npos)
      << said;
  EXPECT_EQ(Version(fs_), mf::kVersionHeap);
  model_[6] = MakeDoor("Door 6", "A");
  // The new set holds the doors in their order, without the free slots.
  Model packed;
  for (const auto& [position, door] : model_) {
    packed[static_cast<uint32_t>(packed.size() + 1)] = door;
  }
  EXPECT_EQ(Reopened(fs_, packed), "");
  EXPECT_TRUE(Sound(fs_, &said)) << said;
}

TEST_F(MemoFileTest, ConversionCutShortLeavesTheOldOrTheNewSetWhole) {
  MakeVersion1(fs_, model_, 12);
  SweepCrashes(fs_, model_, [](FaultFileSystem& fs, auto arm) {
    arm();
    DoorFile f(fs);
    f.Open();
  });
}

// One door's memo rewritten 10,000 times, closed every 500: compaction at
// close keeps the heap within a quarter of garbage and 256 KiB.
TEST_F(MemoFileTest, RewritesOfOneMemoKeepTheFileBounded) {
  for (int session = 0; session < 20; ++session) {
    DoorFile f(fs_);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (int i = 0; i < 500; ++i) {
      f.ReadByPosition(7);
      SetText(f.D_COMMTS, std::string(300, 'a' + (i % 26)) +
                              std::to_string(session * 500 + i));
      f.Rewrite();
      ASSERT_EQ(f.ErrorCode(), 0);
    }
    model_[7] = GetDoor(f);
    f.Close();
    ASSERT_EQ(f.ErrorCode(), 0);
    EXPECT_LT(Bytes(fs_, "LN.MEM").size(), 300u * 1024) << session;
  }
  EXPECT_EQ(Reopened(fs_, model_), "");
  std::string said;
  EXPECT_TRUE(Sound(fs_, &said)) << said;
}

// The rewrites are acknowledged; the close that follows compacts, and is
// cut short at each of its writes and syncs.
TEST_F(MemoFileTest, CompactionCutShortLeavesTheOldOrTheNewSetWhole) {
  const ModelDoor last = MakeDoor("Door 2", "A", std::string(310, 'z'));
  Model after = model_;
  after[2] = last;
  SweepCrashes(fs_, after, [&](FaultFileSystem& fs, auto arm) {
    DoorFile f(fs);
    f.Open();
    for (int i = 0; i < 850; ++i) {
      f.ReadByPosition(2);
      SetText(f.D_COMMTS, std::string(310, 'k') + std::to_string(i));
      f.Rewrite();
    }
    f.ReadByPosition(2);
    PutDoor(f, last);
    f.Rewrite();
    ASSERT_EQ(f.ErrorCode(), 0);
    const size_t grown = Bytes(fs, "LN.MEM").size();
    arm();
    f.Close();
    if (!fs.killed()) {
      EXPECT_LT(Bytes(fs, "LN.MEM").size(), grown / 4) << "not compacted";
    }
  });
}

// A scan in name order long enough to read memo entries ahead: each door's
// memo is the one it has, a memo rewritten ahead of the scan is read as
// rewritten, and a damaged memo is met at its own door and no other, in
// either direction.
TEST(MemoScanTest, ReadsEachMemoAsStoredAndMeetsDamageAtItsDoor) {
  FaultFileSystem fs;
  Model model = CreateNumberedDoors(fs, 3000);
  // The positions in name order (the names differ in their digits alone).
  std::vector<uint32_t> order;
  for (const auto& [p, door] : model) order.push_back(p);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return model[a].record.substr(0, 30) < model[b].record.substr(0, 30);
  });
  const uint32_t damaged = order[2000];
  FlipByte(fs, "LN.MEM", MemoRecordOffset(fs, damaged) + 1);
  DoorFile f(fs);
  FatalLog fatal;
  f.SetFatalHandler(fatal.Handler());
  f.Open();
  ASSERT_EQ(f.ErrorCode(), 0);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "read next" : "read previous");
    f.SetSequence(DoorFile::BY_D_NAME);
    for (size_t i = 0; i < order.size(); ++i) {
      forward ? f.ReadNext() : f.ReadPrevious();
      ASSERT_EQ(f.ErrorCode(), 0) << i;
      const uint32_t p = order[forward ? i : order.size() - 1 - i];
      ASSERT_EQ(f.Position(), p);
      const size_t calls = fatal.calls.size();
      const std::string memo(f.D_COMMTS.data(), kMemoSize);
      if (p == damaged) {
        ASSERT_EQ(fatal.calls.size(), calls + 1) << i;
        EXPECT_EQ(fatal.calls.back().code, kDamagedMemo);
        EXPECT_EQ(fatal.calls.back().operation,
                  forward ? "read next" : "read previous");
        continue;
      }
      ASSERT_EQ(fatal.calls.size(), calls) << i;
      ASSERT_EQ(memo, model[p].memo) << "position " << p;
      if (i != 1000) continue;
      // Forty doors ahead get new memos; the scan goes on from here.
      for (size_t j = i + 10; j < i + 50; ++j) {
        const uint32_t q = order[forward ? j : order.size() - 1 - j];
        f.ReadByPosition(q);
        SetText(f.D_COMMTS, "rewritten " + std::to_string(q) +
                                std::string(forward ? 300 : 290, 'x'));
        f.Rewrite();
        ASSERT_EQ(f.ErrorCode(), 0);
        model[q].memo.assign(f.D_COMMTS.data(), kMemoSize);
      }
      f.ReadByPosition(p);
      f.SetSequenceAt(DoorFile::BY_D_NAME, p);
      forward ? f.ReadNext() : f.ReadPrevious();
      ASSERT_EQ(f.Position(), p);
    }
    forward ? f.ReadNext() : f.ReadPrevious();
    EXPECT_EQ(f.ErrorCode(), kRecordNotAvailable);
  }
  EXPECT_EQ(fatal.calls.size(), 2u);
}

}  // namespace
}  // namespace lintel::store

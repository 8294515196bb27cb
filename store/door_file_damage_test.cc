// Missing, truncated and damaged files: the right code at open, or the fatal
// handler at the read that meets the damage; never a crash, never a silent
// repair of the data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"
#include "store/key/key_format.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

namespace df = data_format;
namespace kf = key_format;
namespace mf = memo_format;

class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override { model_ = CreateNumberedDoors(base_, 5); }

  static std::vector<uint8_t> Bytes(FaultFileSystem& fs, const char* name) {
    std::vector<uint8_t> b;
    EXPECT_TRUE(fs.Contents(name, &b)) << name;
    return b;
  }
  // The next start finds the key file to rebuild, and the rebuild leaves
  // every door as it was.
  void ExpectNextStartRebuilds(FileSystem& fs) {
    DoorFile g(fs);
    g.Open();
    EXPECT_EQ(g.ErrorCode(), kKeyFileMustBeRebuilt);
    g.RebuildKeys();
    ASSERT_EQ(g.ErrorCode(), 0);
    EXPECT_EQ(CheckFile(g, model_), "");
  }
  static void Flip(FaultFileSystem& fs, const char* name, uint64_t offset) {
    FlipByte(fs, name, offset);
  }
  static void Cut(FaultFileSystem& fs, const char* name, uint64_t size) {
    std::vector<uint8_t> b = Bytes(fs, name);
    b.resize(size);
    fs.SetContents(name, std::move(b));
  }
  // Offset of the redo slot with the higher generation.
  static uint64_t NewestSlot(FaultFileSystem& fs) {
    std::vector<uint8_t> b = Bytes(fs, "LN.DAT");
    const uint64_t g0 =
        Get64(b.data() + df::kRedoOffset[0] + df::kRsGeneration);
    const uint64_t g1 =
        Get64(b.data() + df::kRedoOffset[1] + df::kRsGeneration);
    return df::kRedoOffset[g1 > g0 ? 1 : 0];
  }

  // Deletes door 2, then changes door 1 twice, so that no redo slot holds
  // slot 2 any more; door 1 as changed goes into the model.
  void DeleteDoorTwoOutOfTheRedoSlots() {
    DoorFile f(base_);
    f.Open();
    f.ReadByPosition(2);
    f.Delete();
    for (const char* version : {"v7", "v8"}) {
      f.ReadByPosition(1);
      SetText(f.D_VER, version);
      f.Rewrite();
    }
    ASSERT_EQ(f.ErrorCode(), 0);
    model_[1] = GetDoor(f);
    f.Close();
  }

  FaultFileSystem base_;
  Model model_;
};

TEST_F(DamageTest, CodesAtOpen) {
  using Mutation = std::function<void(FaultFileSystem&)>;
  auto remove = [](const char* name) -> Mutation {
    return [=](FaultFileSystem& fs) { ASSERT_TRUE(fs.Remove(name).ok()); };
  };
  const uint64_t data_size = Bytes(base_, "LN.DAT").size();
  const uint64_t memo_size = Bytes(base_, "LN.MEM").size();
  struct Case {
    const char* what;
    Mutation mutate;
    int16_t code;
  } cases[] = {
      {"no LN.DAT", remove("LN.DAT"), kFileNotFound},
      {"no LN.MEM", remove("LN.MEM"), kMemoNotFound},
      {"no LN.K01", remove("LN.K01"), kKeyFileMustBeRebuilt},
      {"no key files",
       [&](FaultFileSystem& fs) {
         remove("LN.K01")(fs);
         remove("LN.K02")(fs);
       },
       kKeyFileMustBeRebuilt},
      {"LN.DAT empty", [](FaultFileSystem& fs) { Cut(fs, "LN.DAT", 0); },
       kDamagedData},
      {"LN.DAT without its slots",
       [](FaultFileSystem& fs) { Cut(fs, "LN.DAT", 5000); }, kDamagedData},
      // The last two records' images are still in the redo slots (and would
      // be written again), so the cut goes into the third from the end.
      {"LN.DAT cut in a record",
       [&](FaultFileSystem& fs) { Cut(fs, "LN.DAT", data_size - 300); },
       kDamagedData},
      {"LN.DAT magic", [](FaultFileSystem& fs) { Flip(fs, "LN.DAT", 2); },
       kDamagedData},
      {"LN.DAT header CRC",
       [](FaultFileSystem& fs) { Flip(fs, "LN.DAT", df::kHdrFileSetId); },
       kDamagedData},
      {"both redo slots",
       [](FaultFileSystem& fs) {
         Flip(fs, "LN.DAT", df::kRedoOffset[0] + 30);
         Flip(fs, "LN.DAT", df::kRedoOffset[1] + 30);
       },
       kDamagedData},
      // Cannot be a crash after a clean close: the keys are newer.
      {"newest redo slot",
       [](FaultFileSystem& fs) { Flip(fs, "LN.DAT", NewestSlot(fs) + 30); },
       kDamagedData},
      {"LN.MEM cut in a memo",
       [&](FaultFileSystem& fs) { Cut(fs, "LN.MEM", memo_size - 700); },
       kDamagedMemo},
      // Past the memos the redo slots hold (served from them, and written
      // again by a replay), that is.
      {"LN.MEM's heap end past the file's end",
       [](FaultFileSystem& fs) {
         Cut(fs, "LN.MEM", MemoRecordOffset(fs, 3) + 2);
       },
       kDamagedMemo},
      {"LN.MEM's garbage count torn",
       [](FaultFileSystem& fs) { Flip(fs, "LN.MEM", mf::kGarbageOffset); }, 0},
      {"LN.MEM header", [](FaultFileSystem& fs) { Flip(fs, "LN.MEM", 20); },
       kDamagedMemo},
      {"LN.MEM of another set",
       [](FaultFileSystem& fs) {
         FaultFileSystem other;
         DoorFile f(other);
         f.Create();
         std::vector<uint8_t> ours = Bytes(fs, "LN.MEM");
         const std::vector<uint8_t> theirs = Bytes(other, "LN.MEM");
         std::copy(theirs.begin(), theirs.begin() + mf::kFirstBlockOffset,
                   ours.begin());
         fs.SetContents("LN.MEM", std::move(ours));
       },
       kDamagedMemo},
      {"LN.K01 header CRC", [](FaultFileSystem& fs) { Flip(fs, "LN.K01", 40); },
       kKeyFileMustBeRebuilt},
      {"LN.K01 cut", [](FaultFileSystem& fs) { Cut(fs, "LN.K01", 5000); },
       kKeyFileMustBeRebuilt},
      {"LN.K02 empty", [](FaultFileSystem& fs) { Cut(fs, "LN.K02", 0); },
       kKeyFileMustBeRebuilt},
      {"LN.K01 of another set",
       [](FaultFileSystem& fs) {
         FaultFileSystem other;
         DoorFile f(other);
         f.Create();
         fs.SetContents("LN.K01", Bytes(other, "LN.K01"));
       },
       kKeyFileMustBeRebuilt},
      {"LN.K01 magic", [](FaultFileSystem& fs) { Flip(fs, "LN.K01", 1); },
       kInvalidKeyFile},
      {"key files swapped",
       [](FaultFileSystem& fs) {
         std::vector<uint8_t> k1 = Bytes(fs, "LN.K01");
         fs.SetContents("LN.K01", Bytes(fs, "LN.K02"));
         fs.SetContents("LN.K02", std::move(k1));
       },
       kInvalidKeyFile},
      {"LN.K01 garbage, LN.K02 missing",
       [&](FaultFileSystem& fs) {
         fs.SetContents("LN.K01", std::vector<uint8_t>(9000, 0x5A));
         remove("LN.K02")(fs);
       },
       kInvalidKeyFile},
      {"LN.DAT garbage",
       [](FaultFileSystem& fs) {
         fs.SetContents("LN.DAT", std::vector<uint8_t>(20000, 0xA5));
       },
       kDamagedData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fs = base_.Clone();
    c.mutate(*fs);
    const std::vector<std::string> names = fs->Names();
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& n : names) before.push_back(Bytes(*fs, n.c_str()));
    FatalLog log;
    DoorFile f(*fs);
    f.SetFatalHandler(log.Handler());
    f.Open();
    EXPECT_EQ(f.ErrorCode(), c.code);
    EXPECT_TRUE(log.calls.empty());
    if (c.code == kKeyFileMustBeRebuilt) {
      f.RebuildKeys();
      EXPECT_EQ(f.ErrorCode(), 0);
      EXPECT_EQ(CheckFile(f, model_), "");
      continue;
    }
    // Nothing else is repaired or changed.
    f.Close();
    EXPECT_EQ(fs->Names(), names);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(Bytes(*fs, names[i].c_str()), before[i]) << names[i];
    }
  }
}

TEST_F(DamageTest, DamageMetWhileReadingGoesToTheFatalHandler) {
  struct Case {
    const char* what;
    const char* file;
    uint64_t offset;
    int16_t code;
  } cases[] = {
      {"a record", "LN.DAT", df::SlotOffset(2) + 5, kDamagedData},
      {"a record's status", "LN.DAT", df::SlotOffset(1), kDamagedData},
      {"a memo", "LN.MEM", MemoRecordOffset(base_, 3) + 7, kDamagedMemo},
      {"a memo's directory entry, its length", "LN.MEM",
       MemoEntryOffset(base_, 3), kDamagedMemo},
      {"a memo's directory entry, its offset", "LN.MEM",
       MemoEntryOffset(base_, 3) + 5, kDamagedMemo},
      {"a key page", "LN.K01", 4096 + 100, kKeyFileMustBeRebuilt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fs = base_.Clone();
    Flip(*fs, c.file, c.offset);
    FatalLog log;
    {
      DoorFile f(*fs);
      f.SetFatalHandler(log.Handler());
      f.Open();
      ASSERT_EQ(f.ErrorCode(), 0);
      f.SetSequence(Key::kByName);
      // Each door as the program opens it: found through the key (whose
      // entries carry the record), read by its position from LN.DAT, its
      // memo fetched when first looked at.
      for (int i = 0; i < 10 && f.ErrorCode() == 0 && !f.AtEnd(); ++i) {
        f.ReadNext();
        if (f.ErrorCode() == 0) f.ReadByPosition(f.Position());
        if (f.ErrorCode() == 0) (void)f.D_COMMTS[0];
      }
      ASSERT_EQ(log.calls.size(), 1u);
      EXPECT_EQ(log.calls[0].code, c.code);
      EXPECT_EQ(f.ErrorCode(), c.code);
      EXPECT_FALSE(log.calls[0].operation.empty());
      EXPECT_EQ(log.calls[0].text.rfind(Status::TextOf(c.code), 0), 0u)
          << log.calls[0].text;
    }
    DoorFile g(*fs);
    g.SetFatalHandler(log.Handler());
    g.Open();
    if (c.code == kKeyFileMustBeRebuilt) {
      // The key file is derived data: marked for the rebuild at the next
      // start, and the fatal text says so.
      EXPECT_NE(log.calls[0].text.find("LN.K01"), std::string::npos);
      EXPECT_EQ(g.ErrorCode(), kKeyFileMustBeRebuilt);
      g.RebuildKeys();
      EXPECT_EQ(g.ErrorCode(), 0);
      EXPECT_EQ(CheckFile(g, model_), "");
    } else {
      // Data is never repaired: still there at the next start, and a
      // rebuild refuses it (a memo is not read by the rebuild).
      EXPECT_EQ(g.ErrorCode(), 0);
      g.RebuildKeys();
      EXPECT_EQ(g.ErrorCode(), c.file == std::string("LN.DAT") ? c.code : 0);
    }
  }
}

// A key entry whose record copy cannot be one (a field's length past its
// width), on a page whose checksum was made right again as a hostile file
// would have it: the read stops as at any key damage, with nothing read
// past the entry, and the rebuild mends it.
TEST_F(DamageTest, CopyThatIsNoCopyIsKeyDamage) {
  auto fs = base_.Clone();
  std::vector<uint8_t> k1 = Bytes(*fs, "LN.K01");
  ASSERT_GE(k1.size(), 2u * kf::kPageSize);
  uint8_t* page = k1.data() + kf::kPageSize;  // the lone leaf of five doors
  ASSERT_EQ(page[kf::kPgKind], kf::kLeaf);
  uint8_t* e = page + Get16(page + kf::kPageHeaderSize);  // entry 0
  const size_t stored = e[0];
  // The copy starts with D_VER's length byte.
  uint8_t* ver_length = e + 1 + stored + 4;
  ASSERT_LE(*ver_length, 8);
  *ver_length = 9;
  Put32(page, Crc32c({page + 4, kf::kPageSize - 4}));
  fs->SetContents("LN.K01", std::move(k1));
  FatalLog log;
  {
    DoorFile f(*fs);
    f.SetFatalHandler(log.Handler());
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    f.SetSequence(Key::kByName);
    f.ReadNext();
    EXPECT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_NE(log.calls[0].text.find("LN.K01"), std::string::npos);
  }
  ExpectNextStartRebuilds(*fs);
}

// The duplicate lookup of an add or a rewrite that meets a damaged name key
// page: key damage as anywhere else, the key file marked for the rebuild,
// nothing stored.
TEST_F(DamageTest, DamageMetByTheDuplicateLookupIsKeyDamage) {
  for (bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "rewrite" : "add");
    auto fs = base_.Clone();
    Flip(*fs, "LN.K01", 4096 + 100);
    FatalLog log;
    {
      DoorFile f(*fs);
      f.SetFatalHandler(log.Handler());
      f.Open();
      ASSERT_EQ(f.ErrorCode(), 0);
      if (rewrite) f.ReadByPosition(1);
      PutDoor(f, MakeDoor("Door 9", "Author"));
      rewrite ? f.Rewrite() : f.Add();
      EXPECT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
      ASSERT_EQ(log.calls.size(), 1u);
      EXPECT_NE(log.calls[0].text.find("LN.K01"), std::string::npos);
    }
    ExpectNextStartRebuilds(*fs);
  }
}

// Stepping through a key reads no memos, so a damaged one stops nothing
// until its door is looked at.
TEST_F(DamageTest, DamagedMemoUnseenWhileSteppingPast) {
  Flip(base_, "LN.MEM", MemoRecordOffset(base_, 3) + 7);
  FatalLog log;
  DoorFile f(base_);
  f.SetFatalHandler(log.Handler());
  f.Open();
  ASSERT_EQ(f.ErrorCode(), 0);
  EXPECT_EQ(WalkKey(f, Key::kByName).size(), model_.size());
  EXPECT_TRUE(log.calls.empty());
  f.ReadByPosition(3);
  ASSERT_EQ(f.ErrorCode(), 0);
  EXPECT_EQ(Trimmed(f.D_COMMTS), "");
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].code, kDamagedMemo);
  EXPECT_EQ(log.calls[0].operation, "read by position");
}

TEST_F(DamageTest, BrokenFreeListIsReportedToTheAdd) {
  ASSERT_NO_FATAL_FAILURE(DeleteDoorTwoOutOfTheRedoSlots());
  Flip(base_, "LN.DAT", df::SlotOffset(2) + 1);
  DoorFile f(base_);
  f.Open();
  ASSERT_EQ(f.ErrorCode(), 0);
  PutDoor(f, MakeDoor("New", "X"));
  f.Add();
  EXPECT_EQ(f.ErrorCode(), kDamagedData);
  model_.erase(2);
  EXPECT_EQ(CheckFile(f, model_), "");
}

TEST_F(DamageTest, RebuildRefusesRecordsTheCountDoesNotKnow) {
  ASSERT_NO_FATAL_FAILURE(DeleteDoorTwoOutOfTheRedoSlots());
  // Slot 2 holds a record again, with a valid CRC, behind the file's back.
  std::vector<uint8_t> b = Bytes(base_, "LN.DAT");
  uint8_t* slot = b.data() + df::SlotOffset(2);
  std::memcpy(slot, b.data() + df::SlotOffset(3), df::kSlotSize);
  uint8_t pos[4];
  Put32(pos, 2);
  Put32(slot + df::kSlotCrc, Crc32c({slot, df::kSlotCrc}, Crc32c({pos, 4})));
  base_.SetContents("LN.DAT", std::move(b));
  ASSERT_TRUE(base_.Remove("LN.K01").ok());
  DoorFile f(base_);
  f.Open();
  ASSERT_EQ(f.ErrorCode(), kKeyFileMustBeRebuilt);
  f.RebuildKeys();
  EXPECT_EQ(f.ErrorCode(), kDamagedData);
}

}  // namespace
}  // namespace lintel::store

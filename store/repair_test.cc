// Damage as a user brings it to --check and --repair: what the check says,
// what a start of the program does with it, what the repair keeps, and
// that the repaired set starts and checks sound. Then repair itself cut
// short at every write and sync.
#include "store/repair.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/base/endian.h"
#include "store/base/testing/fault_file_system.h"
#include "store/check.h"
#include "store/door_file.h"
#include "store/file_set_swap.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

namespace df = data_format;
namespace mf = memo_format;
using Doors = std::vector<std::string>;
using Mode = FaultFileSystem::CrashMode;

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// Every door in name order as "name/memo", both trimmed.
Doors DoorList(DoorFile& f) {
  Doors out;
  f.SetSequence(Key::kByName);
  for (f.ReadNext(); f.ErrorCode() == 0; f.ReadNext()) {
    out.push_back(Trimmed(f.D_NAME) + "/" + Trimmed(f.D_COMMTS));
  }
  return out;
}

// What the program's start makes of the files: the open's code after a
// rebuild it asks for, or the code of the damage met when every door and
// memo is then read; else 0 and the doors.
int16_t Start(FaultFileSystem& fs, Doors* doors) {
  FatalLog log;
  DoorFile f(fs);
  f.SetFatalHandler(log.Handler());
  f.Open();
  if (f.ErrorCode() == kKeyFileMustBeRebuilt) f.RebuildKeys();
  if (f.ErrorCode() != 0) return f.ErrorCode();
  Doors read = DoorList(f);
  if (!log.calls.empty()) return log.calls[0].code;
  *doors = read;
  return 0;
}

bool Check(FaultFileSystem& fs, std::string* said) {
  std::vector<std::string> lines;
  bool sound = false;
  Status s = CheckFileSet(
      fs, [&](std::string_view l) { lines.emplace_back(l); },
      [](std::string_view) {}, &sound);
  EXPECT_TRUE(s.ok()) << s.text();
  *said = Joined(lines);
  return sound;
}

Status Repair(FaultFileSystem& fs, std::string_view stamp, std::string* said) {
  std::vector<std::string> lines;
  std::string culprit;
  Status s = RepairFileSet(
      fs, stamp, [&](std::string_view l) { lines.emplace_back(l); },
      [](std::string_view) {}, &culprit);
  *said = Joined(lines);
  return s;
}

std::vector<uint8_t> Bytes(FaultFileSystem& fs, const char* name) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(fs.Contents(name, &b)) << name;
  return b;
}

void Cut(FaultFileSystem& fs, const char* name, uint64_t size) {
  std::vector<uint8_t> b = Bytes(fs, name);
  b.resize(size);
  fs.SetContents(name, std::move(b));
}

// The redo block with the higher generation, and the other.
uint64_t Slot(FaultFileSystem& fs, bool newest) {
  std::vector<uint8_t> b = Bytes(fs, "LN.DAT");
  const uint64_t g0 = Get64(b.data() + df::kRedoOffset[0] + df::kRsGeneration);
  const uint64_t g1 = Get64(b.data() + df::kRedoOffset[1] + df::kRsGeneration);
  return df::kRedoOffset[(g1 > g0) == newest ? 1 : 0];
}

const Doors kAll = {"Door 1/memo 1", "Door 2/memo 2", "Door 3/memo 3",
                    "Door 4/memo 4", "Door 5/memo 5"};

// kAll after door 3's memo is rewritten and doors 6 to 8 are added.
const Doors kChanged = {"Door 1/memo 1", "Door 2/memo 2", "Door 3/memo 3 new",
                        "Door 4/memo 4", "Door 5/memo 5", "Door 6/memo 6",
                        "Door 7/memo 7", "Door 8/memo 8"};

// Door 3's memo rewritten, then "Door 6" to "Door 8" added with
// "memo i", and the process dies before its close: the newest redo slot
// carries the memos since LN.MEM's last sync (door 3's, door 6's ...).
void ChangedThenKilled(FaultFileSystem& fs) {
  {
    DoorFile f(fs);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    f.ReadByPosition(3);
    SetText(f.D_COMMTS, "memo 3 new");
    f.Rewrite();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (int i = 6; i <= 8; ++i) {
      PutDoor(f, MakeDoor("Door " + std::to_string(i), "Author",
                          "memo " + std::to_string(i)));
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0);
    }
    fs.KillAt(fs.events() + 1);
  }
  fs.Restart();
}

// Five doors, "Door i" with memo "memo i" at position i; the last two adds
// are still held in the redo slots.
TEST(RepairTest, DamageTable) {
  struct Case {
    const char* what;
    std::function<void(FaultFileSystem&)> damage;
    bool sound;              // what --check decides
    const char* check_says;  // a line it must say
    int16_t start;           // the start's code (0: it opens)
    Doors at_start;          // the doors it then shows
    const char* repair_says;
    Doors kept;  // the doors of the repaired set, compared whole
    // When the start opens: whether a check after it finds the set sound
    // (it rebuilds and settles what it can; it mends no record in place).
    bool sound_after_start = true;
  } cases[] = {
      {"newest redo slot damaged, records intact",
       [](FaultFileSystem& fs) { FlipByte(fs, "LN.DAT", Slot(fs, true) + 90); },
       false,
       "newer than LN.DAT: LN.DAT's last change is lost",
       kDamagedData,
       {},
       "kept: door 'Door 5' (position 5): it lies past the end",
       kAll},
      {"newest redo slot damaged, key files lost",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.DAT", Slot(fs, true) + 90);
         ASSERT_TRUE(fs.Remove("LN.K01").ok());
         ASSERT_TRUE(fs.Remove("LN.K02").ok());
       },
       false, "door 'Door 5' at position 5 lies past the recorded end", 0, kAll,
       "kept: door 'Door 5' (position 5): it lies past the end", kAll},
      {"older redo slot damaged after a clean close",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.DAT", Slot(fs, false) + 90);
       },
       true, "it held an earlier change, which is on disk", 0, kAll, "", kAll},
      {"one byte of LN.DAT's header",
       [](FaultFileSystem& fs) { FlipByte(fs, "LN.DAT", 10); },
       false,
       "LN.DAT cannot be opened",
       kDamagedData,
       {},
       "its header is damaged",
       kAll},
      {"both redo slots damaged",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.DAT", df::kRedoOffset[0] + 30);
         FlipByte(fs, "LN.DAT", df::kRedoOffset[1] + 30);
       },
       false,
       "LN.DAT cannot be opened",
       kDamagedData,
       {},
       "doors are found by reading every slot",
       kAll},
      {"LN.DAT cut after its first door",
       [](FaultFileSystem& fs) { Cut(fs, "LN.DAT", df::SlotOffset(2)); },
       false,
       "LN.DAT cannot be opened",
       kDamagedData,
       {},
       "kept: door 'Door 3' (position 3) from LN.K01's copy",
       kAll},
      {"LN.DAT cut after its first door, no key file",
       [](FaultFileSystem& fs) {
         Cut(fs, "LN.DAT", df::SlotOffset(2));
         ASSERT_TRUE(fs.Remove("LN.K01").ok());
         ASSERT_TRUE(fs.Remove("LN.K02").ok());
       },
       false,
       "LN.DAT cannot be opened",
       kDamagedData,
       {},
       "2 doors were not kept",
       {"Door 1/memo 1", "Door 4/memo 4", "Door 5/memo 5"}},
      {"a record damaged, its copies in the key files",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.DAT", df::SlotOffset(1) + 3);
         FlipByte(fs, "LN.MEM", MemoRecordOffset(fs, 2) + 5);
       },
       false,
       "the record at position 1 is damaged",
       kDamagedMemo,
       {},
       "kept: door 'Door 1' (position 1) from LN.K01's copy",
       {"Door 1/memo 1", "Door 2/", "Door 3/memo 3", "Door 4/memo 4",
        "Door 5/memo 5"}},
      {"a record damaged, no key file",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.DAT", df::SlotOffset(1) + 3);
         ASSERT_TRUE(fs.Remove("LN.K01").ok());
         ASSERT_TRUE(fs.Remove("LN.K02").ok());
       },
       false,
       "the record at position 1 is damaged",
       kDamagedData,
       {},
       "1 door was not kept",
       {"Door 2/memo 2", "Door 3/memo 3", "Door 4/memo 4", "Door 5/memo 5"}},
      {"a held record damaged on disk",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.DAT", df::SlotOffset(5) + 3);
       },
       false, "the record at position 5 is damaged on disk", 0, kAll, "", kAll,
       false},
      {"a held memo damaged on disk",
       [](FaultFileSystem& fs) {
         FlipByte(fs, "LN.MEM", MemoRecordOffset(fs, 4) + 3);
       },
       false, "the memo at position 4 is damaged on disk", 0, kAll, "", kAll,
       false},
      {"one byte of LN.MEM's header",
       [](FaultFileSystem& fs) { FlipByte(fs, "LN.MEM", 14); },
       false,
       "LN.MEM cannot be opened",
       kDamagedMemo,
       {},
       "memos are read without it",
       kAll},
      {"LN.MEM cut after its second memo",
       [](FaultFileSystem& fs) { Cut(fs, "LN.MEM", MemoRecordOffset(fs, 3)); },
       false,
       "LN.MEM cannot be opened",
       kDamagedMemo,
       {},
       "kept with a blank memo: door 'Door 3'",
       {"Door 1/memo 1", "Door 2/memo 2", "Door 3/", "Door 4/memo 4",
        "Door 5/memo 5"}},
      {"LN.MEM empty",
       [](FaultFileSystem& fs) { Cut(fs, "LN.MEM", 0); },
       false,
       "LN.MEM cannot be opened",
       kDamagedMemo,
       {},
       "kept with a blank memo: door 'Door 1'",
       {"Door 1/", "Door 2/", "Door 3/", "Door 4/memo 4", "Door 5/memo 5"}},
      {"an older LN.DAT and LN.MEM put back beside newer keys",
       [](FaultFileSystem& fs) {
         const std::vector<uint8_t> data = Bytes(fs, "LN.DAT");
         const std::vector<uint8_t> memo = Bytes(fs, "LN.MEM");
         DoorFile f(fs);
         f.Open();
         PutDoor(f, MakeDoor("Door 6", "Author", "memo 6"));
         f.Add();
         ASSERT_EQ(f.ErrorCode(), 0);
         f.Close();
         fs.SetContents("LN.DAT", data);
         fs.SetContents("LN.MEM", memo);
       },
       true, "rebuilt from LN.DAT at the next start", 0, kAll, "", kAll},
      {"carried memos damaged, the writer killed",
       [](FaultFileSystem& fs) {
         ChangedThenKilled(fs);
         FlipByte(fs, "LN.DAT", Slot(fs, true) + df::kRcFirst + 20);
       },
       false, "the memos it carries fail their checksum: the change it held", 0,
       // The newest slot is lost; the add it held made the file longer and
       // is taken in again.
       kChanged, "the memos it carries are damaged", kChanged},
      {"memos held only as carried, LN.MEM's writes lost with the power",
       [](FaultFileSystem& fs) {
         ChangedThenKilled(fs);
         fs.Crash(Mode::kDropUnsynced);
         // What reads show: the old memo of door 3 and no memo past 5's.
         std::vector<uint8_t> memo = Bytes(fs, "LN.MEM");
         ASSERT_EQ(memo.size(),
                   MemoRecordOffset(fs, 5) + mf::RecordSize(6));  // "memo 5"
         ASSERT_EQ(std::string(reinterpret_cast<const char*>(memo.data()) +
                                   MemoRecordOffset(fs, 3),
                               6),
                   "memo 3");
       },
       true, "out of step with LN.DAT; it is rebuilt at the next start", 0,
       kChanged, "The new file set holds 8 doors", kChanged},
      {"a commit torn after its slot, over carried memos made void",
       [](FaultFileSystem& fs) {
         // The clean close made the newest slot's carried memos void; the
         // last add of the next session overwrote that block, and a power
         // cut left its slot new and the rest of the block old.
         const uint64_t block = Slot(fs, true);
         const std::vector<uint8_t> closed = Bytes(fs, "LN.DAT");
         ASSERT_EQ(closed[block + df::kRcVoid], df::kCarriedVoid);
         ChangedThenKilled(fs);
         fs.Crash(Mode::kDropUnsynced);
         ASSERT_EQ(Slot(fs, true), block);
         std::vector<uint8_t> torn = Bytes(fs, "LN.DAT");
         std::copy(closed.begin() + block + df::kRcFirst,
                   closed.begin() + block + df::kBlockSize,
                   torn.begin() + block + df::kRcFirst);
         fs.SetContents("LN.DAT", std::move(torn));
       },
       false, "the memos it carries fail their checksum", 0,
       // Door 8's add is lost with its slot (its memo never reached LN.MEM);
       // door 3's and door 6's memos come from the slot before.
       Doors(kChanged.begin(), kChanged.end() - 1),
       "kept with a blank memo: door 'Door 8'",
       [] {
         Doors d = kChanged;
         d.back() = "Door 8/";
         return d;
       }()},
  };
  FaultFileSystem base;
  CreateNumberedDoors(base, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fs = base.Clone();
    c.damage(*fs);
    std::string said;
    EXPECT_EQ(Check(*fs, &said), c.sound) << said;
    EXPECT_NE(said.find(c.check_says), std::string::npos) << said;

    auto started = fs->Clone();
    Doors doors;
    EXPECT_EQ(Start(*started, &doors), c.start);
    EXPECT_EQ(doors, c.at_start);
    if (c.start == 0) {
      EXPECT_EQ(Check(*started, &said), c.sound_after_start) << said;
    }

    ASSERT_TRUE(Repair(*fs, "20240131-142500", &said).ok()) << said;
    EXPECT_NE(said.find(c.repair_says), std::string::npos) << said;
    EXPECT_NE(said.find("LN.DAT kept as LN.DAT.20240131-142500"),
              std::string::npos)
        << said;
    doors.clear();
    EXPECT_EQ(Start(*fs, &doors), 0);
    EXPECT_EQ(doors, c.kept);
    EXPECT_TRUE(Check(*fs, &said)) << said;
  }
}

// An add past LN.DAT's end grows it by a chunk of zeros, which a clean close
// gives back; after a writer that died, repair takes those zeros for no
// slots: nothing dropped, nothing named damaged.
TEST(RepairTest, ZerosAnAddGrewLnDatByAreNoDamage) {
  FaultFileSystem fs;
  CreateNumberedDoors(fs, 5);
  ChangedThenKilled(fs);
  ASSERT_GE(Bytes(fs, "LN.DAT").size(), df::SlotOffset(20));
  {
    // A start that rebuilds and closes gives them back too.
    auto started = fs.Clone();
    Doors doors;
    EXPECT_EQ(Start(*started, &doors), 0);
    EXPECT_EQ(Bytes(*started, "LN.DAT").size(), df::SlotOffset(9));
  }
  std::string said;
  ASSERT_TRUE(Repair(fs, "S", &said).ok()) << said;
  EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
  EXPECT_NE(said.find("holds 8 doors; 0 doors were not kept"),
            std::string::npos)
      << said;
  Doors doors;
  EXPECT_EQ(Start(fs, &doors), 0);
  EXPECT_EQ(doors, kChanged);
  EXPECT_EQ(Bytes(fs, "LN.DAT").size(), df::SlotOffset(9)) << "closed cleanly";
}

// Two repairs in the same second: the second keeps its originals under the
// next counter and never replaces the first's.
TEST(RepairTest, KeptFilesAreNeverReplaced) {
  FaultFileSystem fs;
  CreateNumberedDoors(fs, 2);
  FlipByte(fs, "LN.DAT", df::SlotOffset(1) + 3);
  const std::vector<uint8_t> damaged = Bytes(fs, "LN.DAT");
  std::string said;
  ASSERT_TRUE(Repair(fs, "S", &said).ok()) << said;
  ASSERT_TRUE(Repair(fs, "S", &said).ok()) << said;
  EXPECT_NE(said.find("LN.DAT kept as LN.DAT.S.2"), std::string::npos) << said;
  EXPECT_EQ(Bytes(fs, "LN.DAT.S"), damaged);
  EXPECT_TRUE(fs.Exists("LN.MEM.S.2"));
}

// A repair that cannot finish says so and leaves the live names as they
// were: a full disk while the new set is written, or a name of our own
// that holds something else.
TEST(RepairTest, FailedRepairChangesNothingLive) {
  FaultFileSystem base;
  CreateNumberedDoors(base, 30);
  FlipByte(base, "LN.DAT", df::SlotOffset(7) + 3);
  const std::vector<std::string> names = base.Names();
  for (int what = 0; what < 2; ++what) {
    auto fs = base.Clone();
    if (what == 0) fs->SetDiskFull(true);
    if (what == 1) fs->MakeNotAFile("LN.K02.NEW");
    std::vector<std::string> lines;
    std::string culprit;
    Status s = RepairFileSet(
        *fs, "S", [&](std::string_view l) { lines.emplace_back(l); },
        [](std::string_view) {}, &culprit);
    EXPECT_EQ(s.code(), what == 0 ? kDiskFull : kNotAFile);
    if (what == 1) {
      EXPECT_EQ(culprit, "LN.K02.NEW");
    }
    std::vector<std::string> left = fs->Names();
    std::erase(left, "LN.K02.NEW");
    EXPECT_EQ(left, names);
    for (const char* live : kSwapOrder) {
      EXPECT_EQ(Bytes(*fs, live), Bytes(base, live)) << live;
    }
  }
}

// Repair cut short at every write and sync of its own, then a power loss:
// the next start finds the damaged set as it was or the repaired set whole,
// never a part of it.
TEST(RepairTest, CutShortAtEveryWriteAndSync) {
  FaultFileSystem base;
  CreateNumberedDoors(base, 40);
  FlipByte(base, "LN.DAT", df::SlotOffset(3) + 3);
  const std::vector<uint8_t> damaged = Bytes(base, "LN.DAT");
  Doors repaired;
  uint64_t events = 0;
  {
    auto fs = base.Clone();
    std::string said;
    ASSERT_TRUE(Repair(*fs, "S", &said).ok()) << said;
    events = fs->events();
    ASSERT_EQ(Start(*fs, &repaired), 0);
    ASSERT_EQ(repaired.size(), 40u);  // door 3 from a key file's copy
  }
  for (uint64_t n = 1; n <= events; ++n) {
    for (Mode mode : {Mode::kDropUnsynced, Mode::kApplyPrefix, Mode::kTearLast,
                      Mode::kApplyAll}) {
      SCOPED_TRACE("cut at event " + std::to_string(n) + ", crash mode " +
                   std::to_string(static_cast<int>(mode)));
      auto fs = base.Clone();
      fs->KillAt(n);
      std::string said;
      EXPECT_FALSE(Repair(*fs, "S", &said).ok());
      fs->Crash(mode, n);
      Doors doors;
      const int16_t start = Start(*fs, &doors);
      if (Bytes(*fs, "LN.DAT") == damaged) {
        // The damaged set, as it was.
        for (const char* live : kSwapOrder) {
          EXPECT_EQ(Bytes(*fs, live), Bytes(base, live)) << live;
        }
        continue;
      }
      ASSERT_EQ(start, 0);
      EXPECT_EQ(doors, repaired);
      EXPECT_EQ(Bytes(*fs, "LN.DAT.S"), damaged);
    }
  }
}

}  // namespace
}  // namespace lintel::store

// What the callers rely on from the door file's operations, on an in-memory
// file system.
#include "store/door_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "store/base/testing/fault_file_system.h"
#include "store/record/data_format.h"
#include "store/record/memo_format.h"
#include "store/testing/door_testing.h"

namespace lintel::store {
namespace {

class DoorFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.SetFatalHandler(fatal_.Handler());
    f_.Create();
    ASSERT_EQ(f_.ErrorCode(), 0);
  }
  void TearDown() override { EXPECT_TRUE(fatal_.calls.empty()); }

  uint32_t Add(std::string_view name, std::string_view author,
               std::string_view memo = "") {
    PutDoor(f_, MakeDoor(name, author, memo));
    f_.Add();
    EXPECT_EQ(f_.ErrorCode(), 0) << name;
    return f_.Position();
  }

  // Reads in one direction until code 33, giving the trimmed names (or
  // authors and positions) read.
  std::vector<std::string> ReadOn(bool forward, Key key = Key::kByName) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
      forward ? f_.ReadNext() : f_.ReadPrevious();
      if (f_.ErrorCode() == kRecordNotAvailable) break;
      EXPECT_EQ(f_.ErrorCode(), 0);
      out.push_back(key == Key::kByName ? Trimmed(f_.D_NAME)
                                        : Trimmed(f_.D_AUTHOR) + "@" +
                                              std::to_string(f_.Position()));
    }
    return out;
  }

  FaultFileSystem fs_;
  DoorFile f_{fs_};
  FatalLog fatal_;
};

using Names = std::vector<std::string>;

TEST_F(DoorFileTest, NameKeyFoldsOnlyLettersAToZAndComparesUnsigned) {
  // Folding to upper case puts '_' (0x5F) and '[' after every letter; a
  // signed compare would put 0x84 first; a blank sorts before letters.
  for (const char* n : {"beta", "Alpha", "_under", "\x84xyz", "zulu", "[x",
                        "alpha2", "", "ALPHA 1", "a"}) {
    Add(n, "Someone");
  }
  EXPECT_EQ(WalkKey(f_, Key::kByName),
            (Names{"", "a", "Alpha", "ALPHA 1", "alpha2", "beta", "zulu", "[x",
                   "_under", "\x84xyz"}));
}

TEST_F(DoorFileTest, DuplicateNamesRefusedAuthorsAllowed) {
  const uint32_t alpha = Add("Alpha", "Jones");
  struct Case {
    const char* name;
    int16_t code;
  } cases[] = {
      {"ALPHA", kDuplicateKey},  // only the case differs
      {"alpha", kDuplicateKey},
      {"Alpha ", kDuplicateKey},  // the same once blank-filled
      {"Alpha2", kOk},
      {" Alpha", kOk},  // a leading blank makes another name
  };
  for (const Case& c : cases) {
    PutDoor(f_, MakeDoor(c.name, "jones"));
    f_.Add();
    EXPECT_EQ(f_.ErrorCode(), c.code) << c.name;
    if (c.code != kOk) {
      EXPECT_EQ(f_.ErrorText(), "CREATES DUPLICATE KEY");
    }
  }
  EXPECT_EQ(f_.RecordCount(), 3u);
  // Authors equal but for case: all three stored, in position order.
  f_.SetSequence(Key::kByAuthor);
  EXPECT_EQ(ReadOn(true, Key::kByAuthor),
            (Names{"Jones@1", "jones@2", "jones@3"}));

  // Rewrite: onto another record's name refused, nothing stored; a change of
  // only its own name's case accepted.
  f_.ReadByPosition(2);  // "Alpha2"
  SetText(f_.D_NAME, "aLPHA");
  f_.Rewrite();
  EXPECT_EQ(f_.ErrorCode(), kDuplicateKey);
  f_.ReadByPosition(2);
  EXPECT_EQ(Trimmed(f_.D_NAME), "Alpha2");
  f_.ReadByPosition(alpha);
  SetText(f_.D_NAME, "ALPHA");
  f_.Rewrite();
  EXPECT_EQ(f_.ErrorCode(), kOk);
  EXPECT_EQ(WalkKey(f_, Key::kByName), (Names{" Alpha", "ALPHA", "Alpha2"}));
}

TEST_F(DoorFileTest, SequencesInBothDirections) {
  for (const char* n : {"Charlie", "alpha", "Echo", "bravo", "Delta"}) {
    Add(n, "X");
  }
  struct Case {
    const char* what;
    enum { kStart, kAtValue } kind;
    const char* value;
    bool forward;
    bool edge_before;  // AtEnd (forward) or AtStart before the first read
    Names read;
  } cases[] = {
      {"start next",
       Case::kStart,
       "",
       true,
       false,
       {"alpha", "bravo", "Charlie", "Delta", "Echo"}},
      {"start previous",
       Case::kStart,
       "",
       false,
       false,
       {"Echo", "Delta", "Charlie", "bravo", "alpha"}},
      {"at a value next",
       Case::kAtValue,
       "charlie",
       true,
       false,
       {"Charlie", "Delta", "Echo"}},
      {"at a value previous",
       Case::kAtValue,
       "CHARLIE",
       false,
       false,
       {"bravo", "alpha"}},
      {"between values next",
       Case::kAtValue,
       "C",
       true,
       false,
       {"Charlie", "Delta", "Echo"}},
      {"between values previous",
       Case::kAtValue,
       "c",
       false,
       false,
       {"bravo", "alpha"}},
      {"blank value next",
       Case::kAtValue,
       "",
       true,
       false,
       {"alpha", "bravo", "Charlie", "Delta", "Echo"}},
      {"past the last next", Case::kAtValue, "F", true, true, {}},
      {"past the last previous",
       Case::kAtValue,
       "F",
       false,
       false,
       {"Echo", "Delta", "Charlie", "bravo", "alpha"}},
      {"before the first previous", Case::kAtValue, "A", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == Case::kStart) {
      f_.SetSequence(Key::kByName);
    } else {
      SetText(f_.D_NAME, c.value);
      f_.SetSequenceAt(Key::kByName);
    }
    EXPECT_EQ(c.forward ? f_.AtEnd() : f_.AtStart(), c.edge_before);
    EXPECT_EQ(ReadOn(c.forward), c.read);
    EXPECT_TRUE(c.forward ? f_.AtEnd() : f_.AtStart());
  }
}

TEST_F(DoorFileTest, SequenceAtValueAndPositionAmongEqualAuthors) {
  // Positions 1..5; authors X at 1, 3, 5.
  Add("a", "X");
  Add("b", "Y");
  Add("c", "x");
  Add("d", "W");
  Add("e", "X");
  struct Case {
    uint32_t position;
    bool forward;
    Names read;
  } cases[] = {
      {3, true, {"x@3", "X@5", "Y@2"}},
      {3, false, {"x@3", "X@1", "W@4"}},
      {0, true, {"X@1", "x@3", "X@5", "Y@2"}},
      {0, false, {"W@4"}},
      {4, true, {"X@5", "Y@2"}},          // (X, 4) is no entry: the next one
      {4, false, {"x@3", "X@1", "W@4"}},  // and the previous one
      {9, false, {"X@5", "x@3", "X@1", "W@4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + (c.forward ? " next" : " prev"));
    SetText(f_.D_AUTHOR, "X");
    f_.SetSequenceAt(Key::kByAuthor, c.position);
    EXPECT_EQ(ReadOn(c.forward, Key::kByAuthor), c.read);
  }
  // After a record is deleted, its (value, position) still anchors.
  f_.ReadByPosition(3);
  f_.Delete();
  ASSERT_EQ(f_.ErrorCode(), 0);
  for (bool forward : {true, false}) {
    SetText(f_.D_AUTHOR, "x");
    f_.SetSequenceAt(Key::kByAuthor, 3);
    const Names expected = forward ? Names{"X@5", "Y@2"} : Names{"X@1", "W@4"};
    EXPECT_EQ(ReadOn(forward, Key::kByAuthor), expected);
  }
}

TEST_F(DoorFileTest, AtEndAndAtStartFollowTheRecordLastRead) {
  f_.SetSequence(Key::kByName);
  EXPECT_TRUE(f_.AtEnd());
  EXPECT_TRUE(f_.AtStart());
  Add("only", "X");
  f_.SetSequence(Key::kByName);
  EXPECT_FALSE(f_.AtEnd());
  EXPECT_FALSE(f_.AtStart());
  f_.ReadNext();
  EXPECT_TRUE(f_.AtEnd());
  EXPECT_TRUE(f_.AtStart());

  Add("next", "X");
  f_.SetSequence(Key::kByName);
  f_.ReadNext();  // "next"
  EXPECT_FALSE(f_.AtEnd());
  EXPECT_TRUE(f_.AtStart());
  f_.ReadNext();  // "only"
  EXPECT_TRUE(f_.AtEnd());
  EXPECT_FALSE(f_.AtStart());
  // A failed read leaves the buffers and the answers as they were.
  SetText(f_.D_VER, "keep");
  f_.ReadNext();
  EXPECT_EQ(f_.ErrorCode(), kRecordNotAvailable);
  EXPECT_EQ(f_.ErrorText(), "RECORD NOT AVAILABLE");
  EXPECT_EQ(Trimmed(f_.D_VER), "keep");
  EXPECT_TRUE(f_.AtEnd());
  f_.ReadPrevious();
  EXPECT_EQ(Trimmed(f_.D_NAME), "next");
}

TEST_F(DoorFileTest, SkipBackAfterReadNextRereadsTheRecord) {
  for (const char* n : {"a", "b", "c"}) Add(n, "X");
  // Within the file, at its first record, and after reading the last one
  // backwards (the list's "take the last door" path).
  f_.SetSequence(Key::kByName);
  f_.ReadNext();
  f_.ReadNext();
  f_.Skip(-1);
  EXPECT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(ReadOn(true), (Names{"b", "c"}));

  f_.SetSequence(Key::kByName);
  f_.ReadNext();
  f_.Skip(-1);
  EXPECT_FALSE(f_.AtEnd());
  EXPECT_EQ(ReadOn(true), (Names{"a", "b", "c"}));

  f_.SetSequence(Key::kByName);
  f_.ReadPrevious();
  const uint32_t last = f_.Position();
  f_.Skip(-1);
  f_.ReadNext();
  EXPECT_EQ(f_.Position(), last);
  EXPECT_TRUE(f_.AtEnd());

  f_.SetSequence(Key::kByName);
  f_.Skip(2);
  EXPECT_EQ(ReadOn(true), (Names{"c"}));
}

TEST_F(DoorFileTest, ReadByPosition) {
  const uint32_t a = Add("a", "X", "memo of a");
  const uint32_t b = Add("b", "X");
  Add("c", "X");
  f_.ReadByPosition(b);
  f_.Delete();
  ASSERT_EQ(f_.ErrorCode(), 0);

  f_.ReadByPosition(a);
  EXPECT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(f_.Position(), a);
  EXPECT_EQ(std::string(f_.D_COMMTS.data(), 9), "memo of a");
  // The sequence goes on from the record read.
  EXPECT_EQ(ReadOn(true), (Names{"c"}));

  for (uint32_t gone : {b, 99u, 0xFFFFFFFFu}) {
    f_.ReadByPosition(a);
    SetText(f_.D_NAME, "kept");
    f_.ReadByPosition(gone);
    EXPECT_EQ(f_.ErrorCode(), kBadPosition) << gone;
    EXPECT_EQ(Trimmed(f_.D_NAME), "kept");
    EXPECT_EQ(f_.Position(), 0u);
  }
  f_.ReadByPosition(a);
  f_.ReadByPosition(0);
  EXPECT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(f_.Position(), 0u);
  EXPECT_EQ(Trimmed(f_.D_NAME), "a") << "position 0 reads nothing";
  for (bool rewrite : {true, false}) {
    rewrite ? f_.Rewrite() : f_.Delete();
    EXPECT_EQ(f_.ErrorCode(), kRecordNotAvailable);
  }
}

// Each add syncs LN.DAT, its commit, and LN.MEM at most every other add.
// After a power loss that takes every write that was not synced, a
// read-only open reads every memo (the last ones from the redo slots), and
// a rebuild writes them back.
TEST(DoorFileSyncTest, AddsSyncTheirCommitAndSurviveAPowerLoss) {
  FaultFileSystem fs;
  Model model;
  uint64_t data_syncs = 0, memo_syncs = 0;
  {
    DoorFile f(fs);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0);
    const size_t from = fs.log().size();
    for (int i = 0; i < 33; ++i) {
      const std::string name = "Door " + std::to_string(i);
      ModelDoor d = MakeDoor(name, "Author", std::string(310, 'm') + name);
      PutDoor(f, d);
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0);
      model[f.Position()] = d;
    }
    for (size_t i = from; i < fs.log().size(); ++i) {
      const FaultFileSystem::Event& e = fs.log()[i];
      if (e.kind != FaultFileSystem::Event::kSync) continue;
      data_syncs += e.file == "LN.DAT";
      memo_syncs += e.file == "LN.MEM";
    }
    fs.KillAt(fs.events() + 1);  // the process dies before its close
  }
  EXPECT_EQ(data_syncs, 33u);
  EXPECT_GE(memo_syncs, 1u);
  EXPECT_LE(memo_syncs, 17u);
  fs.Restart();
  fs.Crash(FaultFileSystem::CrashMode::kDropUnsynced);

  fs.SetWriteBit("LN.DAT", false);
  {
    DoorFile g(fs);
    FatalLog fatal;
    g.SetFatalHandler(fatal.Handler());
    g.Open();
    EXPECT_EQ(g.ErrorCode(), kReadOnly);
    for (const auto& [position, door] : model) {
      g.ReadByPosition(position);
      ASSERT_EQ(g.ErrorCode(), 0) << position;
      EXPECT_EQ(std::string(g.D_COMMTS.data(), kMemoSize), door.memo)
          << position;
    }
    EXPECT_TRUE(fatal.calls.empty());
  }
  fs.SetWriteBit("LN.DAT", true);
  DoorFile h(fs);
  h.Open();
  EXPECT_EQ(h.ErrorCode(), kKeyFileMustBeRebuilt);
  h.RebuildKeys();
  ASSERT_EQ(h.ErrorCode(), 0);
  EXPECT_EQ(CheckFile(h, model), "");
}

// LN.MEM is synced only once the memos written since its last sync no
// longer fit beside a redo slot in its block: ten whole memos do, and
// many more short ones.
TEST(DoorFileSyncTest, MemoFileIsSyncedOnlyWhenTheCarriedMemosFillABlock) {
  const struct {
    size_t memo_length;
    int adds;
    uint64_t memo_syncs;
  } cases[] = {{320, 33, 2}, {100, 66, 2}, {0, 200, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("memos of " + std::to_string(c.memo_length) + " bytes");
    FaultFileSystem fs;
    DoorFile f(fs);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0);
    const size_t from = fs.log().size();
    for (int i = 0; i < c.adds; ++i) {
      PutDoor(f, MakeDoor("Door " + std::to_string(i), "Author",
                          std::string(c.memo_length, 'm')));
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0);
    }
    uint64_t memo_syncs = 0;
    for (size_t i = from; i < fs.log().size(); ++i) {
      memo_syncs += fs.log()[i].kind == FaultFileSystem::Event::kSync &&
                    fs.log()[i].file == "LN.MEM";
    }
    EXPECT_EQ(memo_syncs, c.memo_syncs);
  }
}

TEST_F(DoorFileTest, ChangesMoveTheRecordInBothKeysWithItsMemo) {
  const uint32_t a = Add("a", "Smith", "first memo");
  Add("b", "Brown");
  EXPECT_EQ(f_.Position(), 2u) << "an added record is current";

  f_.ReadByPosition(a);
  SetText(f_.D_NAME, "z");
  SetText(f_.D_AUTHOR, "Adams");
  SetText(f_.D_COMMTS, "second memo");
  f_.Rewrite();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(f_.Position(), a);
  EXPECT_EQ(WalkKey(f_, Key::kByName), (Names{"b", "z"}));
  EXPECT_EQ(WalkKey(f_, Key::kByAuthor), (Names{"Adams", "Brown"}));

  f_.ReadByPosition(a);
  SetText(f_.D_VER, "v9");  // no key field: the record keeps its place
  f_.Rewrite();
  ASSERT_EQ(f_.ErrorCode(), 0);
  f_.ReadByPosition(a);
  EXPECT_EQ(Trimmed(f_.D_VER), "v9");
  EXPECT_EQ(Trimmed(f_.D_COMMTS), "second memo");

  f_.Delete();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(f_.Position(), 0u);
  f_.Delete();
  EXPECT_EQ(f_.ErrorCode(), kRecordNotAvailable);
  EXPECT_EQ(WalkKey(f_, Key::kByName), (Names{"b"}));
  EXPECT_EQ(Add("c", "Cole"), a) << "a deleted slot is used again";

  Model model{{a, MakeDoor("c", "Cole")}, {2, MakeDoor("b", "Brown")}};
  EXPECT_EQ(CheckFile(f_, model), "");
  f_.Close();
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(CheckFile(f_, model), "");
}

TEST_F(DoorFileTest, RewriteAndDeleteNeedACurrentRecord) {
  Add("a", "Adams", "memo");
  const Model model{{1, MakeDoor("a", "Adams", "memo")}};
  const std::vector<std::pair<const char*, void (*)(DoorFile&)>> without = {
      {"after reopening", [](DoorFile& f) { f.Close(), f.Open(); }},
      {"after position 0", [](DoorFile& f) { f.ReadByPosition(0); }},
      {"after a delete",
       [](DoorFile& f) {
         f.ReadByPosition(1);
         PutDoor(f, MakeDoor("gone", "Gone"));
         f.Add();
         f.Delete();
       }},
      {"after a read by a free position",
       [](DoorFile& f) { f.ReadByPosition(2); }},
  };
  for (const auto& [what, make] : without) {
    SCOPED_TRACE(what);
    make(f_);
    PutDoor(f_, MakeDoor("b", "Brown"));
    f_.Rewrite();
    EXPECT_EQ(f_.ErrorCode(), kRecordNotAvailable);
    EXPECT_EQ(f_.ErrorText(), "RECORD NOT AVAILABLE");
    f_.Delete();
    EXPECT_EQ(f_.ErrorCode(), kRecordNotAvailable);
    EXPECT_EQ(CheckFile(f_, model), "");
  }
}

// A full disk fails the add before its commit point: 28, the files as they
// were, and once there is room again the next add works, without reopening.
TEST_F(DoorFileTest, FullDiskChangesNothingAndPassesWithoutARestart) {
  Add("a", "Adams", "memo");
  Model model{{1, MakeDoor("a", "Adams", "memo")}};
  // Closed, so that the add's memo entry is in place (a change's entry is
  // written before LN.MEM's next sync, which the recovery from the failed
  // adds would otherwise do).
  f_.Close();
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);
  std::vector<uint8_t> data, memo;
  ASSERT_TRUE(fs_.Contents("LN.DAT", &data));
  ASSERT_TRUE(fs_.Contents("LN.MEM", &memo));
  fs_.SetDiskFull(true);
  for (const char* name : {"b", "c"}) {
    PutDoor(f_, MakeDoor(name, "Brown", "full"));
    f_.Add();
    EXPECT_EQ(f_.ErrorCode(), kDiskFull);
    EXPECT_EQ(f_.ErrorText(), "DISK FULL");
  }
  std::vector<uint8_t> now;
  ASSERT_TRUE(fs_.Contents("LN.DAT", &now));
  EXPECT_TRUE(now == data) << "LN.DAT changed";
  ASSERT_TRUE(fs_.Contents("LN.MEM", &now));
  EXPECT_TRUE(now == memo) << "LN.MEM changed";
  EXPECT_EQ(CheckFile(f_, model), "");

  fs_.SetDiskFull(false);
  EXPECT_EQ(Add("b", "Brown", "room again"), 2u);
  model[2] = MakeDoor("b", "Brown", "room again");
  EXPECT_EQ(CheckFile(f_, model), "");
  f_.Close();
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(CheckFile(f_, model), "");
}

// An add past LN.DAT's end grows it by a 64 KiB chunk, the adds after it
// writing within the file, and a clean close gives the zeros back. A disk
// that cannot take the chunk takes the slot alone; one that cannot take the
// slot refuses the add (28), nothing written.
TEST_F(DoorFileTest, DataFileGrowsByAChunkAndGivesItBackAtClose) {
  namespace df = data_format;
  auto size = [&] {
    std::vector<uint8_t> b;
    EXPECT_TRUE(fs_.Contents("LN.DAT", &b));
    return b.size();
  };
  const uint64_t empty = size();
  fs_.SetDiskFull(true);  // no room for the slot either
  PutDoor(f_, MakeDoor("a", "Adams"));
  f_.Add();
  EXPECT_EQ(f_.ErrorCode(), kDiskFull);
  EXPECT_EQ(size(), empty);
  fs_.SetDiskFull(false);
  // Room for the slot but not for the zeros after it: the add is taken.
  fs_.FailAt(fs_.events() + 1, ENOSPC);  // the chunk's write
  Add("a", "Adams");
  EXPECT_EQ(size(), df::SlotOffset(2));
  Add("b", "Brown");
  EXPECT_EQ(size(), df::kGrowChunk);
  Add("c", "Cole");
  EXPECT_EQ(size(), df::kGrowChunk);
  f_.Close();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(size(), df::SlotOffset(4));
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(ReadOn(true), (std::vector<std::string>{"a", "b", "c"}));
}

// A memo past LN.MEM's end grows it to a 64 KiB boundary in the same
// write, so that LN.MEM's later syncs change no size; a disk with no room
// for the zeros takes the memo alone. A clean close gives the zeros back
// durably: after a power cut LN.MEM still ends at its last memo.
TEST_F(DoorFileTest, MemoFileGrowsByAChunkAndGivesItBackAtClose) {
  namespace df = data_format;
  namespace mf = memo_format;
  auto size = [&] {
    std::vector<uint8_t> b;
    EXPECT_TRUE(fs_.Contents("LN.MEM", &b));
    return b.size();
  };
  Add("a", "Adams", "first");
  const uint64_t grown = size();
  EXPECT_EQ(grown % df::kGrowChunk, 0u);
  const uint32_t b = Add("b", "Brown", "second");
  EXPECT_EQ(size(), grown);
  f_.Close();
  ASSERT_EQ(f_.ErrorCode(), 0);
  const uint64_t end = MemoRecordOffset(fs_, b) + mf::RecordSize(6);
  EXPECT_EQ(size(), end);
  fs_.Crash(FaultFileSystem::CrashMode::kDropUnsynced);
  EXPECT_EQ(size(), end);

  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);
  // The add's LN.DAT slot grows that file first; then the memo's write,
  // which has room for the memo but not for the zeros after it.
  fs_.FailAt(fs_.events() + 2, ENOSPC);
  Add("c", "Cole", "third");
  EXPECT_EQ(size(), end + mf::RecordSize(5));
  Add("d", "Drake", "fourth");
  EXPECT_EQ(size() % df::kGrowChunk, 0u);
  f_.Close();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(size(), end + mf::RecordSize(5) + mf::RecordSize(6));
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);
  EXPECT_EQ(ReadOn(true), (std::vector<std::string>{"a", "b", "c", "d"}));
  f_.ReadByPosition(b);
  EXPECT_EQ(Trimmed(f_.D_COMMTS), "second");
}

// A key file that cannot grow on a full disk fails after the commit point:
// the change is stored all the same. The close then fails (28), and the
// next read, change or close first recovers as a Retry does: while the disk
// is still full they fail with nothing written (a read, which no caller
// tests, through the fatal handler), and once there is room they go on,
// without a restart, and the keys are left clean.
TEST_F(DoorFileTest, KeyFileThatCouldNotGrowRecoversOnceThereIsRoom) {
  Model model;
  for (int i = 1; i <= 200; ++i) {
    const std::string name = "Door " + std::to_string(i);
    const uint32_t p = Add(name, "Author");
    model[p] = MakeDoor(name, "Author");
  }
  f_.Close();
  // Room in LN.MEM past its heap end, where nothing is read, for the memos
  // of the adds below: the heap only grows.
  std::vector<uint8_t> memo;
  ASSERT_TRUE(fs_.Contents("LN.MEM", &memo));
  memo.resize(memo.size() + 64 * 1024, 0);
  fs_.SetContents("LN.MEM", std::move(memo));
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);
  // Free slots, so that the adds below make LN.DAT no longer, taken here
  // and there so that no key page is left empty: only the name key grows,
  // at the one place all the new names go.
  for (uint32_t p = 6; p <= 200; p += 6) {
    f_.ReadByPosition(p);
    f_.Delete();
    ASSERT_EQ(f_.ErrorCode(), 0);
    model.erase(p);
  }
  fs_.SetDiskFull(true);
  for (int i = 1; i <= 30; ++i) {
    const std::string name = "Door 0 full " + std::to_string(i);
    model[Add(name, "Author")] = MakeDoor(name, "Author");
  }
  f_.Close();
  ASSERT_EQ(f_.ErrorCode(), kDiskFull) << "the key file did not have to grow";

  // While the disk is full the failed keys cannot be rebuilt: a read, which
  // no caller tests, goes to the fatal handler saying so; the duplicate test
  // finds nothing and changes fail with nothing written.
  f_.SetSequence(Key::kByName);
  f_.ReadNext();
  EXPECT_EQ(f_.ErrorCode(), kDiskFull);
  ASSERT_EQ(fatal_.calls.size(), 1u);
  EXPECT_EQ(fatal_.calls[0].operation, "read next");
  EXPECT_EQ(fatal_.calls[0].text,
            "DISK FULL: EVERY SAVED DOOR IS KEPT; FREE SOME SPACE AND START "
            "AGAIN");
  fatal_.calls.clear();
  EXPECT_FALSE(f_.IsDuplicate(Key::kByName));
  EXPECT_TRUE(fatal_.calls.empty());
  PutDoor(f_, MakeDoor("Door X", "Author"));
  f_.Add();
  EXPECT_EQ(f_.ErrorCode(), kDiskFull);
  f_.Close();
  EXPECT_EQ(f_.ErrorCode(), kDiskFull);

  // Room again: the first read rebuilds the keys and reads on.
  fs_.SetDiskFull(false);
  EXPECT_EQ(WalkKey(f_, Key::kByName).size(), model.size());
  model[Add("Door X", "Author")] = MakeDoor("Door X", "Author");
  EXPECT_EQ(CheckFile(f_, model), "");
  f_.Close();
  ASSERT_EQ(f_.ErrorCode(), 0);
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0) << "the keys were not left clean";
  EXPECT_EQ(CheckFile(f_, model), "");
}

// A read fetches the memo only when the buffer is first used; whatever
// happens in between, the buffer then holds what the read would have put
// there, and changes store the memo the buffer holds.
TEST_F(DoorFileTest, MemoBufferHoldsTheMemoOfTheLastRead) {
  const uint32_t a = Add("a", "Smith", "memo a");
  const uint32_t b = Add("b", "Brown", "memo b");
  struct Case {
    const char* what;
    std::function<void()> steps;
    const char* buffer;  // the trimmed memo buffer afterwards
  } cases[] = {
      {"read on past a",
       [&] {
         f_.SetSequence(Key::kByName);
         f_.ReadNext();
         f_.ReadNext();
       },
       "memo b"},
      {"looked at, then read again",
       [&] {
         f_.ReadByPosition(a);
         (void)f_.D_COMMTS[0];
         f_.ReadByPosition(b);
       },
       "memo b"},
      {"a failed read keeps it",
       [&] {
         f_.ReadByPosition(a);
         f_.SetSequenceAt(Key::kByName, a);
         f_.ReadPrevious();
         f_.ReadPrevious();
       },
       "memo a"},
      {"forgetting the current record keeps it",
       [&] {
         f_.ReadByPosition(b);
         f_.ReadByPosition(0);
       },
       "memo b"},
      {"cleared",
       [&] {
         f_.ReadByPosition(a);
         f_.ClearRecord();
       },
       ""},
      {"assigned",
       [&] {
         f_.ReadByPosition(a);
         SetText(f_.D_COMMTS, "given");
       },
       "given"},
      {"kept by a delete",
       [&] {
         f_.ReadByPosition(Add("c", "Cole", "memo c"));
         f_.Delete();
       },
       "memo c"},
      {"kept by close",
       [&] {
         f_.ReadByPosition(a);
         f_.Close();
       },
       "memo a"},
  };
  for (const Case& c : cases) {
    c.steps();
    EXPECT_EQ(Trimmed(f_.D_COMMTS), c.buffer) << c.what;
  }
  f_.Open();
  ASSERT_EQ(f_.ErrorCode(), 0);

  // The memo read with a record goes with it into an add and a rewrite.
  f_.ReadByPosition(a);
  f_.ReadByPosition(0);
  SetText(f_.D_NAME, "copy of a");
  f_.Add();
  ASSERT_EQ(f_.ErrorCode(), 0);
  const uint32_t copy = f_.Position();
  ModelDoor copy_of_a = MakeDoor("a", "Smith", "memo a");
  copy_of_a.record.replace(0, 9, "copy of a");
  f_.ReadByPosition(b);
  SetText(f_.D_VER, "v2");
  f_.Rewrite();
  ASSERT_EQ(f_.ErrorCode(), 0);
  ModelDoor changed_b = MakeDoor("b", "Brown", "memo b");
  changed_b.record.replace(30, 8, "v2      ");
  f_.ReadByPosition(a);
  SetText(f_.D_COMMTS, "memo a, changed unseen");
  f_.Rewrite();
  ASSERT_EQ(f_.ErrorCode(), 0);
  Model model{{a, MakeDoor("a", "Smith", "memo a, changed unseen")},
              {b, changed_b},
              {copy, copy_of_a}};
  EXPECT_EQ(CheckFile(f_, model), "");
}

TEST_F(DoorFileTest, DuplicateTest) {
  const uint32_t alpha = Add("Alpha", "Same");
  Add("Beta", "Same");
  struct Case {
    uint32_t current;  // 0: an add
    const char* name;
    bool duplicate;
  } cases[] = {
      {0, "ALPHA", true},    {0, "beta", true},
      {0, "Gamma", false},   {alpha, "alpha", false},  // its own name
      {alpha, "BETA", true}, {alpha, "Gamma", false},
  };
  for (const Case& c : cases) {
    f_.ReadByPosition(c.current);
    SetText(f_.D_NAME, c.name);
    EXPECT_EQ(f_.IsDuplicate(Key::kByName), c.duplicate)
        << c.current << " " << c.name;
    EXPECT_EQ(f_.ErrorCode(), 0);
  }
  SetText(f_.D_AUTHOR, "same");
  f_.ReadByPosition(0);
  EXPECT_FALSE(f_.IsDuplicate(Key::kByAuthor));
}

TEST_F(DoorFileTest, ClearRecordModes) {
  for (auto [mode, byte] :
       {std::pair{0, ' '}, std::pair{-1, '\0'}, std::pair{1, '\xFF'}}) {
    SetText(f_.D_NAME, "x");
    SetText(f_.DBBSPHN, "x");
    f_.D_COMMTS.fill('x');
    f_.ClearRecord(mode);
    EXPECT_EQ(GetDoor(f_).record, std::string(kRecordSize, byte)) << mode;
    EXPECT_EQ(GetDoor(f_).memo, std::string(kMemoSize, byte)) << mode;
  }
}

TEST_F(DoorFileTest, NamesAndClosedFile) {
  EXPECT_EQ(f_.FileName(), "LN.DAT");
  EXPECT_EQ(f_.ErrorText(), "");
  EXPECT_EQ(fs_.Names(),
            (std::vector<std::string>{"LN.DAT", "LN.K01", "LN.K02", "LN.MEM"}));
  f_.Close();
  f_.SetSequence(Key::kByName);
  EXPECT_TRUE(f_.AtEnd());
  f_.ReadNext();
  EXPECT_EQ(f_.ErrorCode(), kNotOpen);
  f_.Add();
  EXPECT_EQ(f_.ErrorCode(), kNotOpen);
}

}  // namespace
}  // namespace lintel::store

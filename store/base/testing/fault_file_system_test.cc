/*
 * Checks the simulated disk against itself, mostly through one fixture with a synced base and two
 * writes still pending. Tests that need several outcomes from one state copy it with Clone and
 * crash each copy, since a crash uses up the pending writes. What survives is read back through
 * Contents, which raises no event and so does not shift the event numbers the tests arm. Modes
 * driven by a seed are run over 64 seeds and judged by the set of results, not by what one seed
 * gives.
 */
#include "store/base/testing/fault_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace lintel::store {
namespace {

using CrashMode = FaultFileSystem::CrashMode;

// A view of the caller's characters, not a copy; the string literals passed here outlive every
// call.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A missing file gives "<missing>", so that it cannot be taken for an empty one.
std::string Text(FaultFileSystem& fs, std::string_view name) {
  std::vector<uint8_t> b;
  if (!fs.Contents(name, &b)) return "<missing>";
  return std::string(b.begin(), b.end());
}

// "durable" synced, then two unsynced writes over it.
std::unique_ptr<FaultFileSystem> TwoPending() {
  // Leaves five events behind: write, sync, SyncDir, write, write. The name is durable too, so a
  // crash cannot take the file away.
  auto fs = std::make_unique<FaultFileSystem>();
  std::unique_ptr<File> f;
  EXPECT_TRUE(fs->Open("F", OpenMode::kCreate, &f).ok());
  EXPECT_TRUE(f->Write(0, Bytes("durable")).ok());
  EXPECT_TRUE(f->Sync().ok());
  EXPECT_TRUE(fs->SyncDir().ok());
  // Turns the 7 bytes "durable" into "AAAAble"; the next write starts at byte 7, the end of the
  // file, and makes it 12 bytes long.
  EXPECT_TRUE(f->Write(0, Bytes("AAAA")).ok());
  EXPECT_TRUE(f->Write(7, Bytes("-tail")).ok());
  return fs;
}

TEST(FaultFileSystemTest, CrashKeepsWhatTheModeSays) {
  auto fs = TwoPending();
  EXPECT_EQ(Text(*fs, "F"), "AAAAble-tail");
  auto drop = fs->Clone();
  drop->Crash(CrashMode::kDropUnsynced);
  EXPECT_EQ(Text(*drop, "F"), "durable");
  auto all = fs->Clone();
  all->Crash(CrashMode::kApplyAll);
  EXPECT_EQ(Text(*all, "F"), "AAAAble-tail");

  // A prefix is some leading run of the writes; a torn one keeps part of
  // the next write's bytes. Over many seeds every outcome shows up.
  std::set<std::string> prefixes, torn;
  for (uint64_t seed = 0; seed < 64; ++seed) {
    auto p = fs->Clone();
    p->Crash(CrashMode::kApplyPrefix, seed);
    prefixes.insert(Text(*p, "F"));
    auto t = fs->Clone();
    t->Crash(CrashMode::kTearLast, seed);
    torn.insert(Text(*t, "F"));
  }
  EXPECT_EQ(prefixes,
            (std::set<std::string>{"durable", "AAAAble", "AAAAble-tail"}));
  // "Aurable" is no whole write and one byte of "AAAA"; "AAAAble-t" is the whole first write and
  // two bytes of "-tail".
  EXPECT_TRUE(torn.count("Aurable") && torn.count("AAAAble-t"));
  EXPECT_FALSE(torn.count("AAAAble-tail")) << "the last write is always cut";
}

// Two pending writes, each kept or lost on its own, give 2 x 2 = 4 contents.
TEST(FaultFileSystemTest, SubsetKeepsAnyWritesInOrder) {
  auto fs = TwoPending();
  std::set<std::string> seen;
  for (uint64_t seed = 0; seed < 64; ++seed) {
    auto s = fs->Clone();
    s->Crash(CrashMode::kApplySubset, seed);
    seen.insert(Text(*s, "F"));
  }
  // The second write without the first: not a prefix.
  EXPECT_EQ(seen, (std::set<std::string>{"durable", "AAAAble", "durable-tail",
                                         "AAAAble-tail"}));
}

TEST(FaultFileSystemTest, RestartKeepsTheCacheUntilACrash) {
  auto fs = TwoPending();
  std::unique_ptr<File> f;
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWrite, &f).ok());
  ASSERT_TRUE(f->Lock().ok());
  // The next event is the write of "B": it is issued although its call fails, while "C" comes from
  // a dead file and leaves no trace.
  fs->KillAt(fs->events() + 1);
  EXPECT_FALSE(f->Write(0, Bytes("B")).ok());
  fs->Restart();
  EXPECT_FALSE(f->Write(0, Bytes("C")).ok()) << "the dead process's file";
  EXPECT_EQ(Text(*fs, "F"), "BAAAble-tail") << "its writes are in the cache";
  std::unique_ptr<File> g;
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWrite, &g).ok());
  EXPECT_TRUE(g->Lock().ok()) << "its lock went with it";
  fs->Crash(CrashMode::kDropUnsynced);
  EXPECT_EQ(Text(*fs, "F"), "durable");
}

TEST(FaultFileSystemTest, FullDiskAndOddNames) {
  auto fs = TwoPending();
  std::unique_ptr<File> f;
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWrite, &f).ok());
  fs->SetDiskFull(true);
  EXPECT_TRUE(f->Write(0, Bytes("Z")).ok()) << "within the file";
  // The file has 12 bytes and this write would end at byte 14, so it needs space.
  EXPECT_EQ(f->Write(10, Bytes("long")).code(), kDiskFull);
  fs->SetDiskFull(false);
  EXPECT_TRUE(f->Write(10, Bytes("long")).ok());

  fs->FailReads(1, EIO);
  std::vector<uint8_t> buf(4);
  size_t n = 0;
  // Only one read was set to fail, so the same read works the second time.
  EXPECT_TRUE(f->Read(0, buf, &n).device_fault());
  EXPECT_TRUE(f->Read(0, buf, &n).ok());

  fs->MakeNotAFile("FIFO");
  EXPECT_EQ(fs->Kind("FIFO"), NameKind::kOther);
  EXPECT_EQ(fs->Open("FIFO", OpenMode::kCreate, &f).code(), kNotAFile);
  EXPECT_EQ(fs->Kind("F"), NameKind::kFile);
  EXPECT_EQ(fs->Kind("G"), NameKind::kMissing);
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWriteIfWritable, &f).ok());
  EXPECT_FALSE(f->read_only());
  fs->SetWritable("F", false);
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWriteIfWritable, &f).ok());
  EXPECT_TRUE(f->read_only());
  EXPECT_FALSE(f->Write(0, Bytes("x")).ok());
  // Put back first, so that the missing write bit alone makes the next open read-only.
  fs->SetWritable("F", true);
  fs->SetWriteBit("F", false);
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWriteIfWritable, &f).ok());
  EXPECT_TRUE(f->read_only());
}

TEST(FaultFileSystemTest, DirectoryChangesNeedSyncDir) {
  FaultFileSystem fs;
  std::unique_ptr<File> f;
  ASSERT_TRUE(fs.Open("new", OpenMode::kCreate, &f).ok());
  ASSERT_TRUE(f->Write(0, Bytes("x")).ok());
  ASSERT_TRUE(f->Sync().ok());
  f.reset();
  // The content is synced but the name is not; the copy is crashed so that fs can go on to sync
  // the name.
  auto lost = fs.Clone();
  lost->Crash(CrashMode::kDropUnsynced);
  EXPECT_FALSE(lost->Exists("new")) << "its name was never synced";
  ASSERT_TRUE(fs.SyncDir().ok());
  ASSERT_TRUE(fs.Rename("new", "renamed").ok());
  // The rename came after the last SyncDir and is undone: the old name returns with its synced
  // byte.
  fs.Crash(CrashMode::kDropUnsynced);
  EXPECT_EQ(Text(fs, "new"), "x");
  EXPECT_FALSE(fs.Exists("renamed"));
}

TEST(FaultFileSystemTest, KillFailAndLocks) {
  auto fs = TwoPending();
  std::unique_ptr<File> f;
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWrite, &f).ok());
  // n is 5 after TwoPending: the failed write is event 6, the good one event 7 and the sync event
  // 8, which is n + 3.
  const uint64_t n = fs->events();
  // A failed write changes nothing; the next one works.
  fs->FailAt(n + 1, ENOSPC);
  EXPECT_EQ(f->Write(0, Bytes("B")).code(), kDiskFull);
  EXPECT_TRUE(f->Write(1, Bytes("C")).ok());
  EXPECT_EQ(Text(*fs, "F"), "ACAAble-tail");
  // Killed at a sync: it is not done, and nothing works afterwards.
  fs->KillAt(n + 3);
  EXPECT_FALSE(f->Sync().ok());
  EXPECT_TRUE(fs->killed());
  EXPECT_FALSE(f->Write(0, Bytes("D")).ok());
  EXPECT_FALSE(fs->Rename("F", "G").ok());
  // Three writes from TwoPending, then "B" and "C"; "D" came after the kill and is not counted.
  EXPECT_EQ(fs->writes(), 5u) << "a failed write counts too";
  // "C" goes as well, because the sync that would have kept it was the event killed.
  fs->Crash(CrashMode::kDropUnsynced);
  EXPECT_EQ(Text(*fs, "F"), "durable");
  EXPECT_FALSE(f->Write(0, Bytes("E")).ok())
      << "files open at a crash are dead";

  std::unique_ptr<File> a, b;
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWrite, &a).ok());
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadOnly, &b).ok());
  ASSERT_TRUE(a->Lock().ok());
  EXPECT_EQ(b->Lock().code(), kInUse);
  // Destroying the file object releases its lock, with no unlock call.
  a.reset();
  EXPECT_TRUE(b->Lock().ok());
}

}  // namespace
}  // namespace lintel::store

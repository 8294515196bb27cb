/*
 * Checks which bytes and names a simulated crash leaves behind, and how injected failures and
 * locks behave. TwoPending builds a file with one durable write and two pending ones, and tests
 * crash clones of it so that each mode starts from the same state. Text reads the result back for
 * comparison. Event numbers are taken relative to events(), so the setup's own operations do not
 * shift them.
 */
#include "store/testing/fault_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace lintel::store {
namespace {

using CrashMode = FaultFileSystem::CrashMode;

// The span points into the caller's characters without copying, so they must outlive it; the
// string literals used here do.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Text(FaultFileSystem& fs, std::string_view name) {
  std::vector<uint8_t> b;
  // The marker keeps a missing file distinct from an empty one in comparisons.
  if (!fs.Contents(name, &b)) return "<missing>";
  return std::string(b.begin(), b.end());
}

// "durable" synced, then two unsynced writes over it.
std::unique_ptr<FaultFileSystem> TwoPending() {
  auto fs = std::make_unique<FaultFileSystem>();
  std::unique_ptr<File> f;
  EXPECT_TRUE(fs->Open("F", OpenMode::kCreate, &f).ok());
  EXPECT_TRUE(f->Write(0, Bytes("durable")).ok());
  EXPECT_TRUE(f->Sync().ok());
  EXPECT_TRUE(fs->SyncDir().ok());
  EXPECT_TRUE(f->Write(0, Bytes("AAAA")).ok());
  // Offset 7 is just past "durable", so this write extends the file, while the previous one
  // replaces its first four bytes.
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
  // "Aurable" has one byte of the first write; "AAAAble-t" has all of the first and two bytes of
  // the second.
  EXPECT_TRUE(torn.count("Aurable") && torn.count("AAAAble-t"));
  EXPECT_FALSE(torn.count("AAAAble-tail")) << "the last write is always cut";
}

TEST(FaultFileSystemTest, DirectoryChangesNeedSyncDir) {
  FaultFileSystem fs;
  std::unique_ptr<File> f;
  ASSERT_TRUE(fs.Open("new", OpenMode::kCreate, &f).ok());
  ASSERT_TRUE(f->Write(0, Bytes("x")).ok());
  ASSERT_TRUE(f->Sync().ok());
  f.reset();
  auto lost = fs.Clone();
  lost->Crash(CrashMode::kDropUnsynced);
  EXPECT_FALSE(lost->Exists("new")) << "its name was never synced";
  ASSERT_TRUE(fs.SyncDir().ok());
  ASSERT_TRUE(fs.Rename("new", "renamed").ok());
  // The rename came after the last SyncDir, so the crash restores the old name.
  fs.Crash(CrashMode::kDropUnsynced);
  EXPECT_EQ(Text(fs, "new"), "x");
  EXPECT_FALSE(fs.Exists("renamed"));
}

TEST(FaultFileSystemTest, KillFailAndLocks) {
  auto fs = TwoPending();
  std::unique_ptr<File> f;
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWrite, &f).ok());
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
  EXPECT_EQ(fs->writes(), 5u) << "a failed write counts too";
  fs->Crash(CrashMode::kDropUnsynced);
  EXPECT_EQ(Text(*fs, "F"), "durable");
  EXPECT_FALSE(f->Write(0, Bytes("E")).ok())
      << "files open at a crash are dead";

  std::unique_ptr<File> a, b;
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadWrite, &a).ok());
  ASSERT_TRUE(fs->Open("F", OpenMode::kReadOnly, &b).ok());
  ASSERT_TRUE(fs->Lock(*a).ok());
  EXPECT_EQ(fs->Lock(*b).code(), kInUse);
  a.reset();
  // Closing the first handle released its lock.
  EXPECT_TRUE(fs->Lock(*b).ok());
}

}  // namespace
}  // namespace lintel::store

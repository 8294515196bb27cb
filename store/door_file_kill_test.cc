// SIGKILL at random moments: a separate process adds doors and prints each
// name once Add has returned; after it is killed every printed door must be
// in the file, in both keys, with its memo.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/base/file_system.h"
#include "store/door_file.h"
#include "store/testing/door_testing.h"

extern char** environ;

namespace lintel::store {
namespace {

namespace fsys = std::filesystem;

// Starts the writer, reads `lines` names from it, kills it, and returns
// every complete line it printed (a line cut by the kill is not a name).
std::vector<std::string> RunAndKill(const std::string& dir, uint64_t first,
                                    int lines) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string first_text = std::to_string(first);
  char* argv[] = {const_cast<char*>(LINTEL_KILL_WRITER),
                  const_cast<char*>(dir.c_str()),
                  const_cast<char*>(first_text.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(
      posix_spawn(&pid, LINTEL_KILL_WRITER, &actions, nullptr, argv, environ),
      0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string text;
  char buf[4096];
  int seen = 0;
  bool killed = false;
  for (;;) {
    if (!killed && seen >= lines) {
      kill(pid, SIGKILL);
      killed = true;
    }
    const ssize_t n = read(out[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    seen = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the writer stopped by itself";
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    names.push_back(text.substr(start, nl - start));
  }
  return names;
}

TEST(KillTest, EveryAcknowledgedAddSurvivesSigkill) {
  const fsys::path dir = fsys::path(::testing::TempDir()) /
                         ("lintel_kill_" + std::to_string(getpid()));
  fsys::remove_all(dir);
  fsys::create_directories(dir);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  std::set<std::string> acked;
  for (uint64_t round = 0; round < 5; ++round) {
    // The first round may die while creating the files.
    const int lines = static_cast<int>(rng() % 40) + (round == 0 ? 0 : 1);
    for (const std::string& name :
         RunAndKill(dir.string(), round * 1000000, lines)) {
      acked.insert(name);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " +
                 std::to_string(acked.size()) + " acknowledged");

    auto fs = NewPosixFileSystem(dir.string());
    DoorFile f(*fs);
    FatalLog log;
    f.SetFatalHandler(log.Handler());
    f.Open();
    if (f.ErrorCode() == kFileNotFound && acked.empty()) continue;
    if (f.ErrorCode() == kKeyFileMustBeRebuilt) f.RebuildKeys();
    ASSERT_EQ(f.ErrorCode(), 0);
    // Every door in the file, read through both keys; each at most once,
    // and every acknowledged one among them with its author and memo.
    std::set<std::string> by_name;
    std::multiset<std::string> by_author;
    for (Key key : {Key::kByName, Key::kByAuthor}) {
      f.SetSequence(key);
      for (f.ReadNext(); f.ErrorCode() == 0; f.ReadNext()) {
        const std::string name = Trimmed(f.D_NAME);
        const uint64_t n = std::stoull(name.substr(5));
        EXPECT_EQ(Trimmed(f.D_AUTHOR), "Author " + std::to_string(n % 7));
        EXPECT_EQ(Trimmed(f.D_COMMTS), "memo of " + name);
        if (key == Key::kByName) {
          EXPECT_TRUE(by_name.insert(name).second) << name;
        } else {
          by_author.insert(name);
        }
      }
      ASSERT_EQ(f.ErrorCode(), kRecordNotAvailable);
    }
    EXPECT_EQ(by_name.size(), f.RecordCount());
    EXPECT_EQ(std::multiset<std::string>(by_name.begin(), by_name.end()),
              by_author);
    for (const std::string& name : acked) {
      EXPECT_TRUE(by_name.count(name)) << name << " was lost";
    }
    // At most the one add in flight per round is there unacknowledged.
    EXPECT_LE(by_name.size(), acked.size() + round + 1);
    EXPECT_TRUE(log.calls.empty());
    f.Close();
    ASSERT_EQ(f.ErrorCode(), 0);
    if (HasFailure()) break;
  }
  fsys::remove_all(dir);
}

// SIGKILL keeps the page cache, so the test above passes even if a sync does
// nothing. Traced at the system call, every add must be acknowledged only
// after an fdatasync of LN.DAT, where a change commits, since the previous
// acknowledgement.
TEST(SyncTest, EveryAcknowledgedAddFollowsAnFdatasyncOfTheDataFile) {
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or cannot trace here";
  }
  const fsys::path dir = fsys::path(::testing::TempDir()) /
                         ("lintel_sync_" + std::to_string(getpid()));
  fsys::remove_all(dir);
  fsys::create_directories(dir);
  const fsys::path trace = dir / "trace";
  constexpr int kAdds = 30;
  // LeakSanitizer cannot run under ptrace: the traced writer goes without.
  const std::string command =
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -qq -y -e "
      "trace=fdatasync,write -o '" +
      trace.string() + "' '" + LINTEL_KILL_WRITER + "' '" +
      (dir / "set").string() + "' 1 " + std::to_string(kAdds) + " > /dev/null";
  fsys::create_directories(dir / "set");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream in(trace);
  int acks = 0;
  int syncs = 0;
  bool synced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("fdatasync(") &&
        line.find("/LN.DAT>) = 0") != std::string::npos) {
      synced = true;
      ++syncs;
    } else if (line.starts_with("write(1<")) {
      ++acks;
      EXPECT_TRUE(synced) << "add " << acks
                          << " was acknowledged before LN.DAT was synced";
      synced = false;
    }
  }
  EXPECT_EQ(acks, kAdds);
  EXPECT_GE(syncs, kAdds);
  fsys::remove_all(dir);
}

}  // namespace
}  // namespace lintel::store

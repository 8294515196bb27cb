// The POSIX file system in a temporary directory, and the lock and
// read-only behaviour of the door file on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/base/file_system.h"
#include "store/base/file_system_wrapper.h"
#include "store/base/run_sort.h"
#include "store/door_file.h"
#include "store/file_set_swap.h"
#include "store/repair.h"
#include "store/testing/door_testing.h"
#include "store/testing/status_testing.h"

namespace lintel::store {
namespace {

namespace fsys = std::filesystem;

class PosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fsys::path(::testing::TempDir()) /
           ("lintel_store_" + std::to_string(std::random_device{}()));
    fsys::create_directories(dir_);
    fs_ = NewPosixFileSystem(dir_.string());
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fsys::directory_iterator(dir_, ec)) {
      (void)SetAppendOnly(e.path(), false);
      fsys::permissions(e.path(), fsys::perms::owner_all,
                        fsys::perm_options::add, ec);
    }
    fsys::remove_all(dir_, ec);
  }

  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fsys::directory_iterator(dir_)) {
      const fsys::file_status st = e.symlink_status();
      if (fsys::is_symlink(st)) {
        files[e.path().filename().string()] =
            "<link to " + fsys::read_symlink(e.path()).string() + ">";
        continue;
      }
      if (!fsys::is_regular_file(st)) {
        // Read nothing through it: a FIFO would wait.
        files[e.path().filename().string()] = "<not a file>";
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // chattr +a (or -a); false where the file system or the user cannot.
  static bool SetAppendOnly(const fsys::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok && ((flags & FS_APPEND_FL) != 0) != on) {
      flags ^= FS_APPEND_FL;
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  fsys::path dir_;
  std::unique_ptr<FileSystem> fs_;
};

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST_F(PosixTest, WritePastTheFileSizeLimitIsADiskFullNotADeath) {
  // In a child, whose file-size limit is lowered: the write fails with the
  // store's full-disk code and the process lives on to say so.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    std::unique_ptr<FileSystem> fs = NewPosixFileSystem(dir_.string());
    std::unique_ptr<File> file;
    if (!fs->Open("BIG", OpenMode::kCreate, &file).ok()) _exit(4);
    const std::vector<uint8_t> bytes(8192, 'x');
    const Status s = file->Write(0, bytes);
    _exit(s.code() == kDiskFull ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixTest, FilesReadWriteAndRename) {
  std::unique_ptr<File> f;
  EXPECT_EQ(fs_->Open("A", OpenMode::kReadWrite, &f).code(), kFileNotFound);
  ASSERT_TRUE(fs_->Open("A", OpenMode::kCreate, &f).ok());
  ASSERT_TRUE(f->Write(4, Bytes("data")).ok());
  uint64_t size = 0;
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 8u);
  std::vector<uint8_t> buf(16, 0xEE);
  size_t n = 0;
  ASSERT_TRUE(f->Read(2, buf, &n).ok());
  EXPECT_EQ(n, 6u) << "short at the end of the file";
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 6),
            std::string("\0\0data", 6));
  ASSERT_TRUE(f->Sync().ok());
  ASSERT_TRUE(f->Truncate(5).ok());
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 5u);
  f.reset();

  ASSERT_TRUE(fs_->Open("A", OpenMode::kOpenOrCreate, &f).ok());
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 5u) << "kept as it was";
  ASSERT_TRUE(f->Write(5, Bytes("more")).ok());
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 9u) << "after a write, not the size the open saw";
  f.reset();
  ASSERT_TRUE(fs_->Rename("A", "B").ok());
  EXPECT_FALSE(fs_->Exists("A"));
  EXPECT_TRUE(fs_->Exists("B"));
  ASSERT_OK(fs_->Open("B", OpenMode::kReadWriteIfWritable, &f));
  EXPECT_FALSE(f->read_only());
  fsys::permissions(dir_ / "B",
                    fsys::perms::owner_write | fsys::perms::group_write |
                        fsys::perms::others_write,
                    fsys::perm_options::remove);
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWriteIfWritable}) {
    ASSERT_OK(fs_->Open("B", mode, &f));
    EXPECT_TRUE(f->read_only()) << "no write bit: read-only, for root too";
    EXPECT_FALSE(f->Write(0, Bytes("x")).ok());
  }
  f.reset();
  EXPECT_TRUE(fs_->SyncDir().ok());
  EXPECT_TRUE(fs_->Remove("B").ok());
  EXPECT_EQ(fs_->Remove("B").code(), kFileNotFound);
}

TEST_F(PosixTest, LockIsExclusiveUntilTheFileCloses) {
  std::unique_ptr<File> a, b;
  ASSERT_OK(fs_->Open("L", OpenMode::kCreate, &a));
  ASSERT_OK(fs_->Open("L", OpenMode::kReadOnly, &b));
  ASSERT_OK(a->Lock());
  EXPECT_EQ(b->Lock().code(), kInUse);
  a.reset();
  EXPECT_OK(b->Lock());
}

// Names that hold no regular file: each opens in no mode, at once (a FIFO
// must not wait for a writer), and a link is never followed to create its
// target. A link to a regular file is a file.
TEST_F(PosixTest, OnlyRegularFilesOpen) {
  std::ofstream(dir_ / "regular") << "x";
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fsys::create_directory(dir_ / "dir");
  fsys::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fsys::create_symlink("loop", dir_ / "loop");
  fsys::create_symlink("regular", dir_ / "link");
  fsys::create_symlink("fifo", dir_ / "fifo link");
  const struct {
    const char* name;
    NameKind kind;
  } cases[] = {
      {"regular", NameKind::kFile}, {"link", NameKind::kFile},
      {"fifo", NameKind::kOther},   {"fifo link", NameKind::kOther},
      {"dir", NameKind::kOther},    {"dangling", NameKind::kOther},
      {"loop", NameKind::kOther},   {"absent", NameKind::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs_->Kind(c.name), c.kind);
    for (OpenMode mode :
         {OpenMode::kReadOnly, OpenMode::kReadWrite,
          OpenMode::kReadWriteIfWritable, OpenMode::kOpenOrCreate}) {
      std::unique_ptr<File> f;
      const Status s = fs_->Open(c.name, mode, &f);
      switch (c.kind) {
        case NameKind::kFile:
          EXPECT_OK(s);
          break;
        case NameKind::kOther:
          EXPECT_EQ(s.code(), kNotAFile) << Describe(s);
          EXPECT_EQ(f, nullptr);
          break;
        case NameKind::kMissing:
          if (mode != OpenMode::kOpenOrCreate) {
            EXPECT_EQ(s.code(), kFileNotFound);
          }
          break;
      }
    }
  }
  EXPECT_FALSE(fsys::exists(dir_ / "nowhere")) << "created through the link";
  std::ifstream in(dir_ / "regular");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

TEST_F(PosixTest, SecondOpenerIsRefusedAndChangesNothing) {
  DoorFile first(*fs_);
  first.Create();
  ASSERT_EQ(first.ErrorCode(), 0);
  PutDoor(first, MakeDoor("Alpha", "Smith", "memo"));
  first.Add();
  ASSERT_EQ(first.ErrorCode(), 0);
  const auto before = Snapshot();

  auto other_fs = NewPosixFileSystem(dir_.string());
  DoorFile second(*other_fs);
  for (bool create : {false, true}) {
    create ? second.Create() : second.Open();
    EXPECT_EQ(second.ErrorCode(), kInUse) << create;
    EXPECT_EQ(second.ErrorText().substr(0, 17), "IN USE BY ANOTHER");
  }
  EXPECT_EQ(Snapshot(), before);

  PutDoor(first, MakeDoor("Beta", "Smith"));
  first.Add();
  EXPECT_EQ(first.ErrorCode(), 0) << "the holder goes on undisturbed";
  first.Close();
  second.Open();
  EXPECT_EQ(second.ErrorCode(), 0);
  EXPECT_EQ(WalkKey(second, Key::kByName),
            (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST_F(PosixTest, DataFileWithoutWriteBitOpensReadOnly) {
  Model model;
  {
    DoorFile f(*fs_);
    f.Create();
    PutDoor(f, MakeDoor("Alpha", "Smith", "memo"));
    f.Add();
    ASSERT_EQ(f.ErrorCode(), 0);
    model[f.Position()] = MakeDoor("Alpha", "Smith", "memo");
  }
  fsys::permissions(dir_ / "LN.DAT",
                    fsys::perms::owner_write | fsys::perms::group_write |
                        fsys::perms::others_write,
                    fsys::perm_options::remove);
  const auto before = Snapshot();
  DoorFile f(*fs_);
  f.Open();
  EXPECT_EQ(f.ErrorCode(), kReadOnly);
  EXPECT_EQ(f.ErrorText(), "FILE OPENED READ-ONLY");
  EXPECT_EQ(CheckFile(f, model), "") << "usable for reading";
  PutDoor(f, MakeDoor("Beta", "Smith"));
  f.Add();
  EXPECT_EQ(f.ErrorCode(), kReadOnly);
  f.ReadByPosition(1);
  f.Delete();
  EXPECT_EQ(f.ErrorCode(), kReadOnly);
  f.Close();
  EXPECT_EQ(Snapshot(), before);
}

// A file set of one door, closed.
Model MakeSet(FileSystem& fs) {
  DoorFile f(fs);
  f.Create();
  PutDoor(f, MakeDoor("Alpha", "Smith", "memo"));
  f.Add();
  EXPECT_OK(f);
  return {{f.Position(), MakeDoor("Alpha", "Smith", "memo")}};
}

const char* const kSetNames[] = {"LN.DAT", "LN.MEM", "LN.K01", "LN.K02"};

// Opening the set opens each of its four files once and looks at no name
// but the swap record's: the kind, the write bits and the size come from
// that one open.
TEST_F(PosixTest, OpeningTheSetOpensEachFileOnce) {
  MakeSet(*fs_);
  struct Counting final : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::map<std::string, int> opens, looks;
    Status Open(std::string_view name, OpenMode mode,
                std::unique_ptr<File>* out) override {
      ++opens[std::string(name)];
      return FileSystemWrapper::Open(name, mode, out);
    }
    NameKind Kind(std::string_view name) override {
      ++looks[std::string(name)];
      return FileSystemWrapper::Kind(name);
    }
    NameKind KindNoFollow(std::string_view name) override {
      ++looks[std::string(name)];
      return FileSystemWrapper::KindNoFollow(name);
    }
  } counting(*fs_);
  DoorFile f(counting);
  f.Open();
  EXPECT_OK(f);
  EXPECT_EQ(counting.opens,
            (std::map<std::string, int>{
                {"LN.DAT", 1}, {"LN.K01", 1}, {"LN.K02", 1}, {"LN.MEM", 1}}));
  EXPECT_EQ(counting.looks, (std::map<std::string, int>{{"LN.SWP", 1}}));
}

// Any of the four names holding something other than a regular file stops
// the open at once with a text that names it, and nothing is changed: in
// particular a link to nowhere in place of LN.DAT is not a first run, which
// would empty the other three files.
TEST_F(PosixTest, OddFilesStopTheOpenAndChangeNothing) {
  const struct {
    const char* what;
    void (*make)(const fsys::path&);
  } kinds[] = {
      {"fifo",
       [](const fsys::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"directory", [](const fsys::path& p) { fsys::create_directory(p); }},
      {"dangling link",
       [](const fsys::path& p) { fsys::create_symlink("gone", p); }},
      {"link loop",
       [](const fsys::path& p) { fsys::create_symlink(p.filename(), p); }},
      {"link to a device",
       [](const fsys::path& p) { fsys::create_symlink("/dev/null", p); }},
  };
  MakeSet(*fs_);
  for (const char* name : kSetNames) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(name) + " as a " + kind.what);
      const fsys::path path = dir_ / name;
      fsys::rename(path, dir_ / "saved");
      kind.make(path);
      const auto before = Snapshot();
      DoorFile f(*fs_);
      f.Open();
      EXPECT_EQ(f.ErrorCode(), kNotAFile);
      EXPECT_EQ(f.ErrorText(), std::string(name) + " NOT A FILE");
      f.Create();
      EXPECT_EQ(f.ErrorCode(), kNotAFile) << "nothing replaced";
      f.RebuildKeys();
      EXPECT_EQ(f.ErrorCode(), kNotAFile);
      EXPECT_EQ(Snapshot(), before);
      EXPECT_FALSE(fsys::exists(dir_ / "gone"));
      fsys::remove(path);
      fsys::rename(dir_ / "saved", path);
    }
  }
}

// One read-only rule for all four files: any of them without a write bit
// makes the set read-only (67), for root too; it still reads, and nothing
// is written, not even the rebuild of a key file that is missing.
TEST_F(PosixTest, AnyReadOnlyFileMakesTheSetReadOnly) {
  const Model model = MakeSet(*fs_);
  for (const char* name : kSetNames) {
    SCOPED_TRACE(name);
    fsys::permissions(dir_ / name,
                      fsys::perms::owner_write | fsys::perms::group_write |
                          fsys::perms::others_write,
                      fsys::perm_options::remove);
    auto before = Snapshot();
    {
      DoorFile f(*fs_);
      f.Open();
      EXPECT_EQ(f.ErrorCode(), kReadOnly);
      EXPECT_EQ(CheckFile(f, model), "") << "usable for reading";
      PutDoor(f, MakeDoor("Beta", "Smith"));
      f.Add();
      EXPECT_EQ(f.ErrorCode(), kReadOnly);
      f.RebuildKeys();
      EXPECT_EQ(f.ErrorCode(), kReadOnly);
      f.Create();
      EXPECT_EQ(f.ErrorCode(), kReadOnly) << "nothing replaced";
    }
    EXPECT_EQ(Snapshot(), before);

    // A missing key file beside a read-only one: 67, not a rebuild.
    const char* other = std::string(name) == "LN.K02" ? "LN.K01" : "LN.K02";
    fsys::rename(dir_ / other, dir_ / "saved");
    before = Snapshot();
    {
      DoorFile f(*fs_);
      f.Open();
      EXPECT_EQ(f.ErrorCode(), kReadOnly);
      f.RebuildKeys();
      EXPECT_EQ(f.ErrorCode(), kReadOnly);
    }
    EXPECT_EQ(Snapshot(), before);
    fsys::rename(dir_ / "saved", dir_ / other);
    fsys::permissions(dir_ / name, fsys::perms::owner_write,
                      fsys::perm_options::add);
  }
  DoorFile f(*fs_);
  f.Open();
  EXPECT_OK(f);
}

// Another user's files with the usual 0644 are read-only to us: 67, not
// "ACCESS DENIED". Run as root, the check changes to an unprivileged user
// in a child process.
TEST_F(PosixTest, AnotherUsersFilesAreReadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  MakeSet(*fs_);
  fsys::permissions(dir_, fsys::perms::all, fsys::perm_options::add);
  for (const char* name : kSetNames) {
    fsys::permissions(dir_ / name,
                      fsys::perms::owner_read | fsys::perms::owner_write |
                          fsys::perms::group_read | fsys::perms::others_read);
  }
  const auto before = Snapshot();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    auto fs = NewPosixFileSystem(dir_.string());
    DoorFile f(*fs);
    f.Open();
    const int code = f.ErrorCode();
    PutDoor(f, MakeDoor("Beta", "Smith"));
    f.Add();
    ::_exit(code == kReadOnly && f.ErrorCode() == kReadOnly ? 0 : code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the open gave this code";
  EXPECT_EQ(Snapshot(), before);
}

// An append-only file (chattr +a) cannot be written in place: for us it is
// read-only, as a file without a write bit is, never "ACCESS DENIED".
TEST_F(PosixTest, AppendOnlyFileMakesTheSetReadOnly) {
  const Model model = MakeSet(*fs_);
  if (!SetAppendOnly(dir_ / "LN.DAT", true)) {
    GTEST_SKIP() << "this file system or user cannot make a file append-only";
  }
  ASSERT_TRUE(SetAppendOnly(dir_ / "LN.DAT", false));
  for (const char* name : kSetNames) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SetAppendOnly(dir_ / name, true));
    const auto before = Snapshot();
    {
      DoorFile f(*fs_);
      f.Open();
      EXPECT_EQ(f.ErrorCode(), kReadOnly) << f.ErrorText();
      EXPECT_EQ(CheckFile(f, model), "") << "usable for reading";
      PutDoor(f, MakeDoor("Beta", "Smith"));
      f.Add();
      EXPECT_EQ(f.ErrorCode(), kReadOnly);
    }
    EXPECT_EQ(Snapshot(), before);
    ASSERT_TRUE(SetAppendOnly(dir_ / name, false));
  }
}

// A link planted at any name the program makes for itself is never
// followed: its target keeps its bytes, the failure names the name, and the
// live files stay as they were. A kept copy's name that is taken makes the
// repair take the next counter.
TEST_F(PosixTest, LinksPlantedAtOurOwnNamesAreNeverFollowed) {
  const fsys::path target = dir_ / "target";
  const std::string kept_bytes = "the target's own bytes";
  auto plant = [&](const std::string& name) {
    std::ofstream(target, std::ios::binary) << kept_bytes;
    fsys::create_symlink("target", dir_ / name);
  };
  auto target_kept = [&] {
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == kept_bytes;
  };

  // A first run: LN.DAT.NEW.
  plant("LN.DAT.NEW");
  {
    DoorFile f(*fs_);
    f.Create();
    EXPECT_EQ(f.ErrorCode(), kNotAFile);
    EXPECT_EQ(f.ErrorText(), "LN.DAT.NEW NOT A FILE");
  }
  EXPECT_TRUE(target_kept());
  EXPECT_FALSE(fsys::exists(dir_ / "LN.DAT"));
  fsys::remove(dir_ / "LN.DAT.NEW");

  // A rebuild's sort scratch file, with a budget small enough to spill.
  plant("LN.K01.SRT");
  {
    RunSort<uint64_t> sort(*fs_, "LN.K01.SRT", 64);
    Status s;
    for (uint64_t i = 0; i < 100 && s.ok(); ++i) s = sort.Add(i);
    EXPECT_EQ(s.code(), kNotAFile);
  }
  EXPECT_TRUE(target_kept());
  fsys::remove(dir_ / "LN.K01.SRT");

  // A repair: each staged name, the swap record's temporary name, and the
  // names a create of the new set makes first.
  MakeSet(*fs_);
  std::vector<std::string> own = {"LN.DAT.NEW.NEW", "LN.SWP.NEW"};
  for (const char* live : kSwapOrder) own.push_back(StagedName(live));
  for (const std::string& name : own) {
    SCOPED_TRACE(name);
    plant(name);
    const auto before = Snapshot();
    std::string culprit;
    Status s = RepairFileSet(
        *fs_, "S", [](std::string_view) {}, [](std::string_view) {}, &culprit);
    EXPECT_EQ(s.code(), kNotAFile);
    EXPECT_EQ(culprit, name);
    EXPECT_EQ(Snapshot(), before);
    fsys::remove(dir_ / name);
  }
  // A kept name.
  plant("LN.MEM.S");
  std::string culprit;
  ASSERT_OK(RepairFileSet(
      *fs_, "S", [](std::string_view) {}, [](std::string_view) {}, &culprit));
  EXPECT_TRUE(target_kept());
  EXPECT_TRUE(fsys::is_symlink(dir_ / "LN.MEM.S"));
  EXPECT_TRUE(fsys::is_regular_file(dir_ / "LN.MEM.S.2"));
}

}  // namespace
}  // namespace lintel::store

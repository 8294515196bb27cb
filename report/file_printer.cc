// The file and device back end of the printer seam, on POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "report/printers.h"
#include "store/record/door_record.h"
#include "store/record/record_file.h"

namespace lintel::report {
namespace {

using program::PrintFault;
using program::PrintWait;
using screen::DeviceFault;

// The new file is written under this name beside the target: the target's
// name, the marker and the writer's process id, so that one left by a
// killed program is known for what it is.
constexpr std::string_view kTempMarker = ".lintel-";
constexpr std::string_view kTempEnd = ".tmp";
// A listing with parts left out is kept beside the target under its name
// and this, never in its place.
constexpr std::string_view kIncomplete = ".incomplete";
// A new file's bytes are sent on to the disk whenever this many more have
// been written, so that the sync at the end has little left to wait for.
constexpr uint64_t kWritebackEvery = 4 << 20;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The fault the box names for a failed call.
DeviceFault FaultOf(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DeviceFault::kOutOfPaper;  // no room: the nearest text
    case EROFS:
      return DeviceFault::kWriteProtected;
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EBUSY:
      return DeviceFault::kNotReady;
    default:
      return DeviceFault::kGeneral;  // "Printer off-line"
  }
}

// True when `target` is one of the catalogue's own files, which the program
// keeps in the current directory: a listing never replaces one of them,
// whatever name (a link, another path) leads to it.
bool IsCatalogueFile(const struct stat& target) {
  const std::string_view names[] = {
      store::RecordFile::kDataName, store::RecordFile::kMemoName,
      store::kDoorKeys[0].file, store::kDoorKeys[1].file};
  for (const std::string_view name : names) {
    struct stat st;
    if (stat(std::string(name).c_str(), &st) == 0 &&
        st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The path that links named by `path` lead to, a link that leads nowhere
// included: that is what is written. Empty for a loop of links.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string to(buf, static_cast<std::size_t>(n));
    path = to[0] == '/' || path.find('/') == std::string::npos
               ? to
               : Folder(path) + to;
  }
  return "";
}

// Removes the new files that programs killed while writing `target` left
// beside it (their process is gone).
void RemoveDebris(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string base =
      (slash == std::string::npos ? target : target.substr(slash + 1)) +
      std::string(kTempMarker);
  const std::string folder = Folder(target);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= base.size() + kTempEnd.size() ||
        name.substr(0, base.size()) != base ||
        name.substr(name.size() - kTempEnd.size()) != kTempEnd) {
      continue;
    }
    const std::string_view digits =
        name.substr(base.size(), name.size() - base.size() - kTempEnd.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    const long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (pid <= 0 || pid == getpid() ||
        (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

// Whether this process may write the file: its permission bits, even for
// root (who could write it anyway).
bool MayWrite(const std::string& path, const struct stat& st) {
  if (geteuid() == 0) return (st.st_mode & 0222) != 0;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

class FilePrinter : public program::Printer {
 public:
  explicit FilePrinter(std::string path) : path_(std::move(path)) {}
  ~FilePrinter() override { Abandon(); }

  std::string Name() const override { return path_; }

  PrintFault Open(PrintWait&) override {
    where_.clear();
    const std::string target = FollowLinks(path_);
    if (target.empty()) return DeviceFault::kNotReady;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return FaultOf(errno);
    if (exists && (S_ISDIR(st.st_mode) || IsCatalogueFile(st))) {
      return DeviceFault::kNotReady;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      // Not blocking in open: a pipe nobody reads, a device that is not
      // there, is not ready. Nor in writes (Write).
      fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0) return FaultOf(errno);
      device_ = true;
      target_ = target;
      return std::nullopt;
    }
    if (exists && !MayWrite(target, st)) return DeviceFault::kNotReady;
    RemoveDebris(target);
    std::string temp = target + std::string(kTempMarker) +
                       std::to_string(getpid()) + std::string(kTempEnd);
    fd_ = open(temp.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return FaultOf(errno);
    temp_ = std::move(temp);
    target_ = target;
    device_ = false;
    written_ = kicked_ = 0;
    // The new file takes the place of the old one as it was: its owner,
    // group and mode. One that cannot keep them is not replaced.
    mode_t mode;
    if (exists) {
      mode = st.st_mode & 07777;
      if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
          fchown(fd_, st.st_uid, st.st_gid) != 0) {
        Abandon();
        return DeviceFault::kNotReady;
      }
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) {
      const int err = errno;
      Abandon();
      return FaultOf(err);
    }
    return std::nullopt;
  }

  PrintFault Write(std::string_view bytes, std::size_t* sent,
                   PrintWait& wait) override {
    *sent = 0;
    int64_t asked = NowMs();
    bool said_ready = false;
    while (*sent < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + *sent, bytes.size() - *sent);
      if (n > 0) {
        *sent += static_cast<std::size_t>(n);
        said_ready = false;
        if (!device_) Written(static_cast<uint64_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        // A device that takes nothing now: wait until it can, asking the
        // waiter at least every slice. A driver that cannot tell says
        // ready at once; refused all the same, it is asked again a little
        // later rather than at once.
        if (said_ready) poll(nullptr, 0, 2);
        struct pollfd p = {fd_, POLLOUT, 0};
        said_ready = poll(&p, 1, PrintWait::kSliceMs) > 0;
        if (!said_ready || NowMs() - asked >= PrintWait::kSliceMs) {
          if (!wait.Waiting(*sent)) return DeviceFault::kGeneral;
          asked = NowMs();
        }
        continue;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // A printer device says it has no paper as a full device would.
        return n == 0 ? DeviceFault::kGeneral : FaultOf(errno);
      }
      // A slow device that keeps taking a little: the keyboard stays live.
      if (NowMs() - asked >= PrintWait::kSliceMs) {
        if (!wait.Waiting(*sent)) return DeviceFault::kGeneral;
        asked = NowMs();
      }
    }
    return std::nullopt;
  }

  PrintFault Close(bool whole, PrintWait&) override {
    if (fd_ < 0 && temp_.empty()) return std::nullopt;
    if (device_) {
      CloseFd();
      where_ = "SENT TO " + program::ShortName(path_, kNameWidth);
      return std::nullopt;
    }
    // The new file's bytes are on the disk before its name replaces the old
    // one's, so a crash leaves one whole file or the other.
    if (!synced_) {
      if (fdatasync(fd_) != 0) return FaultOf(errno);
      synced_ = true;
    }
    std::string kept = target_;
    if (whole) {
      if (rename(temp_.c_str(), target_.c_str()) != 0) return FaultOf(errno);
    } else {
      // Beside the old file, under a name of its own that nothing else has.
      kept += kIncomplete;
      for (int n = 2; link(temp_.c_str(), kept.c_str()) != 0; ++n) {
        if (errno != EEXIST || n > 99) return FaultOf(errno);
        kept = target_ + std::string(kIncomplete) + "." + std::to_string(n);
      }
      unlink(temp_.c_str());
    }
    temp_.clear();
    CloseFd();
    SyncFolder();
    where_ = (whole ? "WRITTEN TO " : "KEPT AS ") +
             program::ShortName(kept, kNameWidth);
    return std::nullopt;
  }

  std::string Where() const override { return where_; }

  void Abandon() override {
    CloseFd();
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      temp_.clear();
    }
    synced_ = false;
  }

 private:
  // Starts the writeback of what was written since it was last started, once
  // that is kWritebackEvery; a failure shows at the final sync.
  void Written(uint64_t n) {
    written_ += n;
    if (written_ - kicked_ < kWritebackEvery) return;
    (void)sync_file_range(fd_, static_cast<off_t>(kicked_),
                          static_cast<off_t>(written_ - kicked_),
                          SYNC_FILE_RANGE_WRITE);
    kicked_ = written_;
  }

  void CloseFd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    synced_ = false;
  }

  // Makes the rename durable. The file is in place either way; a folder
  // that cannot be synced only leaves that to the system.
  void SyncFolder() {
    const int fd =
        open(Folder(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

  const std::string path_;
  std::string target_;  // the file or device the path leads to
  std::string temp_;    // the new file beside it while the job is open
  std::string where_;
  int fd_ = -1;
  bool device_ = false;
  bool synced_ = false;
  uint64_t written_ = 0;  // bytes of the new file written
  uint64_t kicked_ = 0;   // of which their writeback was started
};

}  // namespace

std::unique_ptr<program::Printer> NewFilePrinter(std::string path) {
  return std::make_unique<FilePrinter>(std::move(path));
}

}  // namespace lintel::report

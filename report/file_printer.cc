// The file and device back end of the printer seam, on POSIX calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "report/printers.h"
#include "store/record/door_record.h"
#include "store/record/record_file.h"

namespace lintel::report {
namespace {

using program::PrintFault;
using screen::DeviceFault;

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

class FilePrinter : public program::Printer {
 public:
  FilePrinter(std::string path, int stall_ms)
      : path_(std::move(path)), stall_(stall_ms) {}
  ~FilePrinter() override { Abandon(); }

  std::string Name() const override { return path_; }

  PrintFault Open() override {
    // A link to a file: the file is replaced, not the link.
    std::string target = path_;
    if (char* real = realpath(path_.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && (S_ISDIR(st.st_mode) || IsCatalogueFile(st))) {
      return DeviceFault::kNotReady;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      // Not blocking in open: a pipe nobody reads, a device that is not
      // there, is not ready. Nor in writes: a device that stops taking
      // bytes is off-line after a while (Write).
      fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0) return DeviceFault::kNotReady;
      device_ = true;
      return std::nullopt;
    }
    mode_t mode;
    if (exists) {
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    std::string temp = target + ".XXXXXX";
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) return DeviceFault::kNotReady;
    temp_ = std::move(temp);
    target_ = std::move(target);
    device_ = false;
    synced_ = false;
    if (fchmod(fd_, mode) != 0) {
      Abandon();
      return DeviceFault::kNotReady;
    }
    return std::nullopt;
  }

  PrintFault Write(std::string_view bytes, std::size_t* sent) override {
    using Clock = std::chrono::steady_clock;
    *sent = 0;
    Clock::time_point last_taken = Clock::now();
    bool said_ready = false;
    while (*sent < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + *sent, bytes.size() - *sent);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && device_) {
        // A device (a printer off-line, a pipe nobody drains) that takes no
        // byte for the stall time is off-line: the box, not a program that
        // hangs with no key read. Retry waits again.
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                  last_taken);
        if (waited >= stall_) return DeviceFault::kGeneral;
        // Wait until it can take bytes. A driver that cannot tell says
        // ready at once; when the write is refused all the same, sleep a
        // little rather than ask again at once.
        const int wait =
            static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                (stall_ - waited).count(), 100));
        if (said_ready) {
          poll(nullptr, 0, std::min(wait, 10));
          said_ready = false;
        } else {
          struct pollfd p = {fd_, POLLOUT, 0};
          said_ready = poll(&p, 1, wait) > 0;
        }
        continue;
      }
      if (n <= 0) {
        // A printer device says it has no paper as a full device would.
        return device_ && errno == ENOSPC ? DeviceFault::kOutOfPaper
                                          : DeviceFault::kGeneral;
      }
      *sent += static_cast<std::size_t>(n);
      last_taken = Clock::now();
      said_ready = false;
    }
    return std::nullopt;
  }

  PrintFault Close() override {
    if (fd_ < 0 && temp_.empty()) return std::nullopt;
    if (device_) {
      CloseFd();
      return std::nullopt;
    }
    // The new file's bytes are on the disk before its name replaces the old
    // one's, so a crash leaves one whole file or the other.
    if (!synced_) {
      if (fdatasync(fd_) != 0) return DeviceFault::kGeneral;
      synced_ = true;
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      return DeviceFault::kGeneral;
    }
    temp_.clear();
    CloseFd();
    SyncDirectory();
    return std::nullopt;
  }

  void Abandon() override {
    CloseFd();
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      temp_.clear();
    }
  }

 private:
  void CloseFd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Makes the rename durable. The file is in place either way; a directory
  // that cannot be synced only leaves that to the system.
  void SyncDirectory() {
    const std::size_t slash = target_.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
  }

  const std::string path_;
  const std::chrono::milliseconds stall_;
  std::string target_;  // the regular file being replaced
  std::string temp_;    // the new file beside it while the job is open
  int fd_ = -1;
  bool device_ = false;
  bool synced_ = false;
};

}  // namespace

std::unique_ptr<program::Printer> NewFilePrinter(std::string path,
                                                 int stall_ms) {
  return std::make_unique<FilePrinter>(std::move(path), stall_ms);
}

}  // namespace lintel::report

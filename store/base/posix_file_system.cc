// The store's only contact with the operating system's files.
//
// Every open is non-blocking (a FIFO would otherwise wait for a writer
// forever), never takes a terminal as the controlling one, and is checked
// with one fstat: only a regular file is handed out. That fstat also gives
// the file's first Size() and, for kReadWriteIfWritable, its write bits, so
// that opening an existing file costs open, fstat and fcntl; only an open
// that may create the file looks at the name first.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "store/base/file_system.h"

namespace lintel::store {
namespace {

class PosixFile final : public File {
 public:
  // `size` is what the open's fstat saw.
  PosixFile(int fd, bool read_only, uint64_t size)
      : fd_(fd), read_only_(read_only), open_size_(size) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Status Read(uint64_t offset, std::span<uint8_t> out, size_t* n) override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t r = ::pread(fd_, out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        *n = done;
        return Status::FromErrno(errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    *n = done;
    return Status::Ok();
  }

  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    open_size_.reset();
    size_t done = 0;
    while (done < data.size()) {
      ssize_t r = ::pwrite(fd_, data.data() + done, data.size() - done,
                           static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::FromErrno(errno);
      }
      // A write of nothing with room left means no space for more.
      if (r == 0) return Status::FromErrno(ENOSPC);
      done += static_cast<size_t>(r);
    }
    return Status::Ok();
  }

  void StartWriteback(uint64_t offset, uint64_t size) override {
    // Only starts the writes; failures show at the next fdatasync.
    (void)::sync_file_range(fd_, static_cast<off_t>(offset),
                            static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  }

  // Not retried: after a failed fdatasync the kernel may already have
  // dropped the pages it could not write, so a second call could succeed
  // without them.
  Status Sync() override {
    if (::fdatasync(fd_) != 0) return Status::FromErrno(errno);
    return Status::Ok();
  }

  // The first call after the open is answered by the open's fstat when
  // nothing was written through the file since: between a store file's
  // open and its opening checks nobody writes it. Later calls ask again.
  Status Size(uint64_t* size) override {
    if (open_size_.has_value()) {
      *size = *open_size_;
      open_size_.reset();
      return Status::Ok();
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::Ok();
  }

  Status Truncate(uint64_t size) override {
    open_size_.reset();
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return Status::FromErrno(errno);
    }
    return Status::Ok();
  }

  Status Lock() override {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      // EWOULDBLOCK maps to the "in use" code.
      return Status::FromErrno(errno);
    }
    return Status::Ok();
  }

  bool read_only() const override { return read_only_; }
  // pread keeps no state between calls.
  File* ReaderForAnyThread() override { return this; }

 private:
  int fd_;
  bool read_only_;
  std::optional<uint64_t> open_size_;
};

// lstat says whether the name is there at all; stat, for a link, what it
// leads to. A failure other than "not there" is left for open to report.
NameKind KindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? NameKind::kMissing : NameKind::kFile;
  }
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) {
      return errno == ENOENT || errno == ELOOP ? NameKind::kOther
                                               : NameKind::kFile;
    }
  }
  return S_ISREG(st.st_mode) ? NameKind::kFile : NameKind::kOther;
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens with O_NOATIME when the system lets us: reads then skip the
// access-time bookkeeping, which costs a few percent of every small read;
// only the owner may ask, so others open plainly. *noatime says which.
int OpenNoAtime(const std::string& path, int flags, bool* noatime) {
  *noatime = true;
  int fd = OpenRetrying(path, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) {
    *noatime = false;
    fd = OpenRetrying(path, flags);
  }
  return fd;
}

// Why an open for writing fails on a file this user may read but not write:
// no permission (another user's file), a read-only mount, an append-only or
// immutable file (EPERM: those refuse every open for writing in place), a
// program being run.
bool WriteRefused(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The fstat of a descriptor just opened: 41 unless it is a regular file.
Status CheckRegular(int fd, struct stat* st) {
  if (::fstat(fd, st) != 0) return Status::FromErrno(errno);
  if (!S_ISREG(st->st_mode)) return Status(kNotAFile);
  return Status::Ok();
}

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::string dir) : dir_(std::move(dir)) {}

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override {
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
      case OpenMode::kReadOnly:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
      case OpenMode::kReadWriteIfWritable:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
      case OpenMode::kOpenOrCreate:
        flags |= O_RDWR | O_CREAT;
        break;
      case OpenMode::kCreateNew:
        // O_EXCL with O_CREAT fails on any name that is there, and never
        // follows a link.
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    }
    const std::string path = PathOf(name);
    // O_CREAT through a link that leads nowhere would create its target.
    if ((mode == OpenMode::kCreate || mode == OpenMode::kOpenOrCreate) &&
        KindOf(path) == NameKind::kOther) {
      return Status(kNotAFile);
    }
    // A name that is no regular file is refused before it is opened:
    // opening a device can act on it (a watchdog starts, a modem line is
    // raised). stat follows a link to what it names; a missing name is
    // left to the open.
    if (mode == OpenMode::kReadOnly || mode == OpenMode::kReadWrite ||
        mode == OpenMode::kReadWriteIfWritable) {
      struct stat named;
      if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        return Status(kNotAFile);
      }
    }
    const int read_flags = (flags & ~O_RDWR) | O_RDONLY;
    bool read_only = mode == OpenMode::kReadOnly;
    bool noatime = false;
    int fd = OpenNoAtime(path, flags, &noatime);
    if (fd < 0 && mode == OpenMode::kReadWriteIfWritable &&
        WriteRefused(errno)) {
      read_only = true;
      fd = OpenNoAtime(path, read_flags, &noatime);
    }
    if (fd < 0) {
      const int err = errno;
      // The name is there but open cannot find a file behind it: a link
      // that leads nowhere.
      if (err == ENOENT && KindOf(path) != NameKind::kMissing) {
        return Status(kNotAFile, err);
      }
      // A directory, a link loop or a socket give 41 too.
      return Status::FromErrno(err);
    }
    struct stat st;
    Status s = CheckRegular(fd, &st);
    // Without a write bit the file is read-only even to root, who may open
    // it for writing all the same.
    if (s.ok() && mode == OpenMode::kReadWriteIfWritable && !read_only &&
        (st.st_mode & kWriteBits) == 0) {
      ::close(fd);
      read_only = true;
      fd = OpenNoAtime(path, read_flags, &noatime);
      s = fd < 0 ? Status::FromErrno(errno) : CheckRegular(fd, &st);
    }
    if (!s.ok()) {
      if (fd >= 0) ::close(fd);
      return s;
    }
    // Regular files ignore O_NONBLOCK; cleared all the same, keeping the
    // one other flag that F_SETFL sets.
    (void)::fcntl(fd, F_SETFL, noatime ? O_NOATIME : 0);
    *out = std::make_unique<PosixFile>(fd, read_only,
                                       static_cast<uint64_t>(st.st_size));
    return Status::Ok();
  }

  NameKind Kind(std::string_view name) override { return KindOf(PathOf(name)); }

  NameKind KindNoFollow(std::string_view name) override {
    struct stat st;
    if (::lstat(PathOf(name).c_str(), &st) != 0) {
      return errno == ENOENT ? NameKind::kMissing : NameKind::kOther;
    }
    return S_ISREG(st.st_mode) ? NameKind::kFile : NameKind::kOther;
  }

  Status Remove(std::string_view name) override {
    if (::unlink(PathOf(name).c_str()) != 0) return Status::FromErrno(errno);
    return Status::Ok();
  }

  Status Rename(std::string_view from, std::string_view to) override {
    if (::rename(PathOf(from).c_str(), PathOf(to).c_str()) != 0) {
      return Status::FromErrno(errno);
    }
    return Status::Ok();
  }

  Status Link(std::string_view from, std::string_view to) override {
    // linkat without AT_SYMLINK_FOLLOW: a link is given a name, never what it
    // leads to; an existing `to` gives EEXIST.
    if (::linkat(AT_FDCWD, PathOf(from).c_str(), AT_FDCWD, PathOf(to).c_str(),
                 0) != 0) {
      return Status::FromErrno(errno);
    }
    return Status::Ok();
  }

  Status SyncDir() override {
    int fd;
    do {
      fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Status::FromErrno(errno);
    Status s;
    if (::fsync(fd) != 0) s = Status::FromErrno(errno);
    ::close(fd);
    return s;
  }

 private:
  std::string PathOf(std::string_view name) const {
    std::string path = dir_;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
  }

  std::string dir_;
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem(std::string dir) {
  // A write past the process's file-size limit then fails with EFBIG (a full
  // disk to the store) instead of ending the program with the terminal as it
  // was and the change half made.
  std::signal(SIGXFSZ, SIG_IGN);
  // (Not `dir = "."`: g++ 12 at -O2 warns falsely about that assignment.)
  return std::make_unique<PosixFileSystem>(dir.empty() ? std::string(1, '.')
                                                       : std::move(dir));
}

}  // namespace lintel::store

// The store's only contact with the operating system's files.
//
// Every open is non-blocking (a FIFO would otherwise wait for a writer
// forever) and checked with fstat: only a regular file is handed out.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "store/base/file_system.h"

namespace lintel::store {
namespace {

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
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

  Status Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::Ok();
  }

  Status Truncate(uint64_t size) override {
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

 private:
  int fd_;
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

// Whether the file's inode flags forbid writing in place: an append-only
// (chattr +a) or immutable file. A file system without such flags has none.
bool WritesForbidden(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int flags = 0;
  const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::string dir) : dir_(std::move(dir)) {}

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override {
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
      case OpenMode::kReadOnly:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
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
    if (mode != OpenMode::kCreateNew && KindOf(path) == NameKind::kOther) {
      return Status(kNotAFile);
    }
    // Reads then skip the access-time bookkeeping, which costs a few percent
    // of every small read; only the owner may ask, so others open plainly.
    int fd = OpenRetrying(path, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = OpenRetrying(path, flags);
    if (fd < 0) {
      const int err = errno;
      // The name is there but open cannot find a file behind it.
      if (err == ENOENT && KindOf(path) != NameKind::kMissing) {
        return Status(kNotAFile, err);
      }
      return Status::FromErrno(err);
    }
    auto file = std::make_unique<PosixFile>(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Status::FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return Status(kNotAFile);
    // Regular files ignore O_NONBLOCK; cleared all the same.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *out = std::move(file);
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

  bool Writable(std::string_view name) override {
    const std::string path = PathOf(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    // access() says yes to an append-only file, which cannot be opened for
    // writing in place: for us it is read-only.
    return ::access(path.c_str(), W_OK) == 0 && !WritesForbidden(path);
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

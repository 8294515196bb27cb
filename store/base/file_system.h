// The file-system seam. The store reaches files only through these two
// interfaces: PosixFileSystem (posix_file_system.cc) for the program, and
// testing/fault_file_system.h for tests, which keeps files in memory, loses
// what was not synced on a simulated crash, and fails or cuts the N-th write
// or sync on request. file_system_wrapper.h forwards both to another one, for
// layers that count or fail some calls.
//
// Only regular files are store files: opening anything else (a directory, a
// FIFO, a device, a link that leads nowhere or loops) fails at once with
// code 41, and never blocks.
#ifndef LINTEL_STORE_BASE_FILE_SYSTEM_H_
#define LINTEL_STORE_BASE_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/base/status.h"

namespace lintel::store {

class File {
 public:
  virtual ~File() = default;
  // Reads up to out.size() bytes at `offset`; *n is what was read (short at
  // the end of the file).
  virtual Status Read(uint64_t offset, std::span<uint8_t> out, size_t* n) = 0;
  // Writes all of `data` at `offset`, growing the file as needed.
  virtual Status Write(uint64_t offset, std::span<const uint8_t> data) = 0;
  // Makes every completed write durable (fdatasync).
  virtual Status Sync() = 0;
  // A hint that the bytes just written at [offset, offset + size) may start
  // on their way to the disk, so that a later Sync has less to wait for.
  // Makes nothing durable; a file system may ignore it.
  virtual void StartWriteback(uint64_t /*offset*/, uint64_t /*size*/) {}
  virtual Status Size(uint64_t* size) = 0;
  virtual Status Truncate(uint64_t size) = 0;
  // Whether the file was opened for reading only (kReadOnly, or
  // kReadWriteIfWritable on a file this user may not write). A file that is
  // always opened for writing need not say.
  virtual bool read_only() const { return false; }
  // A file that reads what this one reads, and whose Read may be called
  // from another thread while this one is in use; none when there is no
  // such file. Its reads do not count, fail or retry as this file's may, so
  // what it fails to read is read again through this file.
  virtual File* ReaderForAnyThread() { return nullptr; }
  // Takes an exclusive lock tied to this open file (released when it is
  // closed); a lock held through another open file fails at once with the
  // "in use" code.
  virtual Status Lock() = 0;
};

// What a name in the directory holds.
enum class NameKind : uint8_t {
  kMissing,  // nothing by that name (ENOENT): the only "missing"
  kFile,     // a regular file, or a link to one
  kOther,    // anything else: directory, FIFO, device, socket, or a link
             // that leads nowhere or loops
};

enum class OpenMode {
  kReadOnly,   // must exist
  kReadWrite,  // must exist
  // Must exist; read-write when this user may write the file, read-only
  // otherwise: File::read_only() tells which. This user may write it when
  // the system allows an open for writing in place (it refuses one to
  // another user's file, on a read-only mount, and for an append-only or
  // immutable file) and the file has a write permission bit: a file
  // without any counts as read-only even for root.
  kReadWriteIfWritable,
  kCreate,  // created, or emptied when it exists; read-write
  // Created when missing, kept as it is when it exists; read-write. Lets a
  // creator take a lock before it empties a file another one may be using.
  kOpenOrCreate,
  // Created; fails with code 80 when the name holds anything at all, a link
  // included, which is never followed. For files of our own (CreateOwnFile).
  kCreateNew,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Names are plain file names ("LN.DAT") in the file system's directory.
  virtual Status Open(std::string_view name, OpenMode mode,
                      std::unique_ptr<File>* out) = 0;
  virtual NameKind Kind(std::string_view name) = 0;
  // As Kind, but a link is never followed: a link, whatever it leads to, is
  // kOther. Only a name for which this says kFile is removed as a stale file
  // of our own.
  virtual NameKind KindNoFollow(std::string_view name) = 0;
  bool Exists(std::string_view name) {
    return Kind(name) != NameKind::kMissing;
  }
  virtual Status Remove(std::string_view name) = 0;
  virtual Status Rename(std::string_view from, std::string_view to) = 0;
  // Gives the file `from` the second name `to`, which must not exist (code 80
  // then; nothing is ever replaced). A file system that has no such links
  // gives another code.
  virtual Status Link(std::string_view from, std::string_view to) = 0;
  // Makes creations, removals and renames in the directory durable.
  virtual Status SyncDir() = 0;
  // file.Lock(), for callers that think of the lock as the directory's.
  Status Lock(File& file) { return file.Lock(); }
};

// The real file system, in directory `dir` ("." for the current directory).
std::unique_ptr<FileSystem> NewPosixFileSystem(std::string dir);

// Creates a file of our own (a scratch file, a new file set's file, a kept
// copy's record) exclusively and locks it: never through a link, never over
// anything else. A stale file left under `name` by a run that ended early is
// removed first, but only when it is a regular file that nobody holds
// locked: anything else there (a link, a directory, a FIFO) gives 41, a
// locked file 32, and nothing is touched.
Status CreateOwnFile(FileSystem& fs, std::string_view name,
                     std::unique_ptr<File>* out);
// The removal CreateOwnFile makes: nothing there is fine; a regular file
// nobody holds locked is removed; 41 or 32 as above.
Status RemoveStaleOwnFile(FileSystem& fs, std::string_view name);

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_FILE_SYSTEM_H_

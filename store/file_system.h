// The file-system seam. The store reaches files only through these two
// interfaces: PosixFileSystem (posix_file_system.cc) for the program, and
// testing/fault_file_system.h for tests, which keeps files in memory, loses
// what was not synced on a simulated crash, and fails or cuts the N-th write
// or sync on request.
#ifndef LINTEL_STORE_FILE_SYSTEM_H_
#define LINTEL_STORE_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/status.h"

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
};

enum class OpenMode {
  kReadOnly,   // must exist
  kReadWrite,  // must exist
  kCreate,     // created, or emptied when it exists; read-write
  // Created when missing, kept as it is when it exists; read-write. Lets a
  // creator take a lock before it empties a file another one may be using.
  kOpenOrCreate,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Names are plain file names ("LN.DAT") in the file system's directory.
  virtual Status Open(std::string_view name, OpenMode mode,
                      std::unique_ptr<File>* out) = 0;
  virtual bool Exists(std::string_view name) = 0;
  // True when the file's permission bits grant writing to nobody in
  // particular: any write bit set. A file with no write bit is read-only
  // even for root.
  virtual bool HasWriteBit(std::string_view name) = 0;
  virtual Status Remove(std::string_view name) = 0;
  virtual Status Rename(std::string_view from, std::string_view to) = 0;
  // Makes creations, removals and renames in the directory durable.
  virtual Status SyncDir() = 0;
  // Takes an exclusive lock tied to `file` (released when it is closed); a
  // lock held elsewhere fails at once with the "in use" code.
  virtual Status Lock(File& file) = 0;
};

// The real file system, in directory `dir` ("." for the current directory).
std::unique_ptr<FileSystem> NewPosixFileSystem(std::string dir);

}  // namespace lintel::store

#endif  // LINTEL_STORE_FILE_SYSTEM_H_

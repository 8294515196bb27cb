// Forwarding layers over the file-system seam. A layer that counts, logs or
// fails some calls derives from these and overrides only those calls; every
// other call goes to the wrapped file or file system unchanged.
//
//   class FailingSyncs : public FileSystemWrapper {
//     using FileSystemWrapper::FileSystemWrapper;
//     Status Open(...) override;  // wraps the file in a FileWrapper whose
//                                 // Sync fails
//   };
#ifndef LINTEL_STORE_BASE_FILE_SYSTEM_WRAPPER_H_
#define LINTEL_STORE_BASE_FILE_SYSTEM_WRAPPER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "store/base/file_system.h"

namespace lintel::store {

class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> base) : base_(std::move(base)) {}

  Status Read(uint64_t offset, std::span<uint8_t> out, size_t* n) override {
    return base_->Read(offset, out, n);
  }
  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    return base_->Write(offset, data);
  }
  Status Sync() override { return base_->Sync(); }
  void StartWriteback(uint64_t offset, uint64_t size) override {
    base_->StartWriteback(offset, size);
  }
  Status Size(uint64_t* size) override { return base_->Size(size); }
  Status Truncate(uint64_t size) override { return base_->Truncate(size); }
  Status Lock() override { return base_->Lock(); }
  bool read_only() const override { return base_->read_only(); }

  File& base() { return *base_; }

 private:
  std::unique_ptr<File> base_;
};

class FileSystemWrapper : public FileSystem {
 public:
  // `base` must outlive this object and every file opened through it.
  explicit FileSystemWrapper(FileSystem& base) : base_(base) {}

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override {
    return base_.Open(name, mode, out);
  }
  NameKind Kind(std::string_view name) override { return base_.Kind(name); }
  NameKind KindNoFollow(std::string_view name) override {
    return base_.KindNoFollow(name);
  }
  Status Remove(std::string_view name) override { return base_.Remove(name); }
  Status Rename(std::string_view from, std::string_view to) override {
    return base_.Rename(from, to);
  }
  Status Link(std::string_view from, std::string_view to) override {
    return base_.Link(from, to);
  }
  Status SyncDir() override { return base_.SyncDir(); }

  FileSystem& base() { return base_; }

 private:
  FileSystem& base_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_FILE_SYSTEM_WRAPPER_H_

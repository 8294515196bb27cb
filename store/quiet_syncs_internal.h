// A file system whose syncs do nothing while `quiet`, so that writing a
// whole new file set costs no sync per door. The record file takes a
// quieted sync for a real one; its close syncs what its last change wrote,
// which makes the whole file durable. SyncQuieted says so outright: it
// syncs, by name, every file whose sync was left out.
#ifndef LINTEL_STORE_QUIET_SYNCS_INTERNAL_H_
#define LINTEL_STORE_QUIET_SYNCS_INTERNAL_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "store/base/file_system_wrapper.h"

namespace lintel::store {

class QuietSyncs final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  bool quiet = true;

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override {
    std::unique_ptr<File> file;
    Status s = FileSystemWrapper::Open(name, mode, &file);
    if (s.ok()) {
      *out = std::make_unique<QuietFile>(std::move(file), *this,
                                         std::string(name));
    }
    return s;
  }

  // Syncs each file, by name, whose sync was left out; a name that has gone
  // since (a scratch file) has nothing left to keep.
  Status SyncQuieted() {
    for (const std::string& name : quieted_) {
      std::unique_ptr<File> file;
      Status s = FileSystemWrapper::Open(name, OpenMode::kReadWrite, &file);
      if (s.code() == kFileNotFound) continue;
      if (s.ok()) s = file->Sync();
      if (!s.ok()) return s;
    }
    quieted_.clear();
    return Status::Ok();
  }

 private:
  class QuietFile final : public FileWrapper {
   public:
    QuietFile(std::unique_ptr<File> f, QuietSyncs& fs, std::string name)
        : FileWrapper(std::move(f)), fs_(fs), name_(std::move(name)) {}
    Status Sync() override {
      if (!fs_.quiet) return FileWrapper::Sync();
      fs_.quieted_.insert(name_);
      return Status::Ok();
    }

   private:
    QuietSyncs& fs_;
    std::string name_;
  };

  std::set<std::string> quieted_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_QUIET_SYNCS_INTERNAL_H_

// A file system whose syncs do nothing while `quiet`, so that writing a
// whole new file set costs no sync per door. Whoever quiets it syncs every
// file it wrote afterwards: the files' own bookkeeping takes a quieted sync
// for a real one.
#ifndef LINTEL_STORE_QUIET_SYNCS_INTERNAL_H_
#define LINTEL_STORE_QUIET_SYNCS_INTERNAL_H_

#include <memory>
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
    if (s.ok()) *out = std::make_unique<QuietFile>(std::move(file), quiet);
    return s;
  }

 private:
  class QuietFile final : public FileWrapper {
   public:
    QuietFile(std::unique_ptr<File> f, const bool& quiet)
        : FileWrapper(std::move(f)), quiet_(quiet) {}
    Status Sync() override {
      return quiet_ ? Status::Ok() : FileWrapper::Sync();
    }

   private:
    const bool& quiet_;
  };
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_QUIET_SYNCS_INTERNAL_H_

#include "bench/counting_file_system.h"

namespace lintel::bench {

class CountingFile : public store::File {
 public:
  CountingFile(std::unique_ptr<store::File> base, CountingFileSystem& fs,
               std::string_view name)
      : base_(std::move(base)), fs_(fs), name_(name) {}

  store::Status Read(uint64_t offset, std::span<uint8_t> out,
                     size_t* n) override {
    return base_->Read(offset, out, n);
  }
  store::Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    return base_->Write(offset, data);
  }
  store::Status Sync() override {
    ++fs_.syncs_;
    fs_.sync_log_ += name_ + ' ';
    return fs_.skip_syncs_ ? store::Status::Ok() : base_->Sync();
  }
  store::Status Size(uint64_t* size) override { return base_->Size(size); }
  store::Status Truncate(uint64_t size) override {
    return base_->Truncate(size);
  }

  store::File& base() { return *base_; }

 private:
  std::unique_ptr<store::File> base_;
  CountingFileSystem& fs_;
  std::string name_;
};

store::Status CountingFileSystem::Open(std::string_view name,
                                       store::OpenMode mode,
                                       std::unique_ptr<store::File>* out) {
  std::unique_ptr<store::File> file;
  store::Status status = base_.Open(name, mode, &file);
  if (status.ok())
    *out = std::make_unique<CountingFile>(std::move(file), *this, name);
  return status;
}

store::Status CountingFileSystem::SyncDir() {
  ++syncs_;
  sync_log_ += ". ";
  return skip_syncs_ ? store::Status::Ok() : base_.SyncDir();
}

store::Status CountingFileSystem::Lock(store::File& file) {
  // Every file handed out here is a CountingFile.
  return base_.Lock(static_cast<CountingFile&>(file).base());
}

}  // namespace lintel::bench

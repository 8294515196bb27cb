/*
 * Wraps the files it opens so that their reads and syncs are added to counters and a log held by
 * the file system object, before the call is passed on.
 */
#include "bench/counting_file_system.h"

namespace lintel::bench {

class CountingFile : public store::FileWrapper {
 public:
  CountingFile(std::unique_ptr<store::File> base, CountingFileSystem& fs,
               std::string_view name)
      : FileWrapper(std::move(base)), fs_(fs), name_(name) {}

  store::Status Read(uint64_t offset, std::span<uint8_t> out,
                     size_t* n) override {
    // Counted before the call, so a failed read counts too.
    ++fs_.reads_;
    return FileWrapper::Read(offset, out, n);
  }

  store::Status Sync() override {
    ++fs_.syncs_;
    // Logged even when the sync is skipped, so the log shows what was asked for.
    fs_.sync_log_ += name_ + ' ';
    return fs_.skip_syncs_ ? store::Status::Ok() : FileWrapper::Sync();
  }

 private:
  CountingFileSystem& fs_;
  std::string name_;
};

store::Status CountingFileSystem::Open(std::string_view name,
                                       store::OpenMode mode,
                                       std::unique_ptr<store::File>* out) {
  std::unique_ptr<store::File> file;
  store::Status status = base().Open(name, mode, &file);
  // On failure `*out` is left untouched.
  if (status.ok())
    *out = std::make_unique<CountingFile>(std::move(file), *this, name);
  return status;
}

store::Status CountingFileSystem::SyncDir() {
  ++syncs_;
  sync_log_ += ". ";
  return skip_syncs_ ? store::Status::Ok() : base().SyncDir();
}

}  // namespace lintel::bench

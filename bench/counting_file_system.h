// A FileSystem decorator that counts the reads and the syncs the store asks
// for (File::Sync and SyncDir) and, for building a catalogue only, can skip
// the syncs: the build then costs what the store's own work costs, not a
// million fdatasyncs. The benchmark syncs the whole file system after such a
// build and measures with the syncs passed through.
#ifndef LINTEL_BENCH_COUNTING_FILE_SYSTEM_H_
#define LINTEL_BENCH_COUNTING_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "store/base/file_system.h"
#include "store/base/file_system_wrapper.h"

namespace lintel::bench {

class CountingFileSystem : public store::FileSystemWrapper {
 public:
  // `base` must outlive this object and every file opened through it.
  CountingFileSystem(store::FileSystem& base, bool skip_syncs)
      : FileSystemWrapper(base), skip_syncs_(skip_syncs) {}

  uint64_t syncs() const { return syncs_; }
  uint64_t reads() const { return reads_; }
  // The names of the files synced since the last call, in order, each
  // followed by a blank ("." for the directory).
  std::string TakeSyncLog() { return std::exchange(sync_log_, {}); }

  store::Status Open(std::string_view name, store::OpenMode mode,
                     std::unique_ptr<store::File>* out) override;
  store::Status SyncDir() override;

 private:
  friend class CountingFile;
  bool skip_syncs_;
  uint64_t syncs_ = 0;
  uint64_t reads_ = 0;
  std::string sync_log_;
};

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_COUNTING_FILE_SYSTEM_H_

// FaultFileSystem: an in-memory FileSystem for tests that can lose what was
// not synced, cut the process short at any write or sync, and fail a chosen
// write or sync.
//
// Each file keeps its durable content and the writes (and truncations) made
// since its last Sync. The directory keeps the names as of the last SyncDir
// beside the current ones. Every File::Write, File::Truncate, File::Sync and
// SyncDir is an event, numbered from 1 in the order they happen, so a test
// can run an operation once, read events(), and then sweep every event.
//
// KillAt(n): the process dies at event n. A write there is issued (it joins
// the unsynced writes) and a sync there is not done; that call and every
// later call fail with EIO and change nothing, as if nobody were left to
// make them. Crash() then decides what reached the disk.
//
// FailAt(n, errno): event n fails with that errno and changes nothing (a
// failed sync makes nothing durable); later events work again.
// FailReads(count, errno): the next `count` reads fail so (reads are not
// events). SetDiskFull(true): every write or truncation that would make a
// file longer fails with ENOSPC (it still counts as an event).
//
// Restart(): the process dies but the machine stays up: files open now are
// dead and their locks released, while what they wrote stays in the cache,
// unsynced, for a later Crash to keep or lose.
//
// MakeNotAFile(name): the name holds something other than a regular file
// (a directory, a FIFO, a link leading nowhere): Kind gives kOther, Open
// fails with code 41 (kCreateNew with 80, as for any name that is there).
// SetWritable(name, false): this user may not write the file although it has a
// write bit (another user's file, a read-only mount). That file, and one
// without a write bit (SetWriteBit), opens read-only in kReadWriteIfWritable.
//
// Not thread-safe.
#ifndef LINTEL_STORE_BASE_TESTING_FAULT_FILE_SYSTEM_H_
#define LINTEL_STORE_BASE_TESTING_FAULT_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/file_system.h"

namespace lintel::store {

class FaultFileSystem final : public FileSystem {
 public:
  // What a simulated power loss keeps of each file's unsynced writes.
  enum class CrashMode {
    kDropUnsynced,  // none of them; directory changes since SyncDir undone
    kApplyAll,      // all of them, and every directory change
    kApplyPrefix,   // the first k of them, k chosen per file from the seed
    kTearLast,      // the first k and part of the next one's bytes
    kApplySubset,   // each one kept or lost on its own, chosen from the seed
  };

  struct Event {
    enum Kind { kWrite, kTruncate, kSync, kSyncDir } kind;
    std::string file;  // empty for kSyncDir
    uint64_t offset = 0;
    uint64_t size = 0;  // bytes written, or the new size
  };

  FaultFileSystem();
  ~FaultFileSystem() override;
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override;
  NameKind Kind(std::string_view name) override;
  NameKind KindNoFollow(std::string_view name) override { return Kind(name); }
  Status Remove(std::string_view name) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Status Link(std::string_view from, std::string_view to) override;
  Status SyncDir() override;

  uint64_t events() const { return log_.size(); }
  uint64_t writes() const { return writes_; }
  uint64_t syncs() const { return syncs_; }
  // Every event so far, in order.
  const std::vector<Event>& log() const { return log_; }

  // 0 disarms.
  void KillAt(uint64_t event) { kill_at_ = event; }
  void FailAt(uint64_t event, int sys_errno) {
    fail_at_ = event;
    fail_errno_ = sys_errno;
  }
  void FailReads(uint64_t count, int sys_errno) {
    fail_reads_ = count;
    fail_read_errno_ = sys_errno;
  }
  void SetDiskFull(bool full) { disk_full_ = full; }
  bool killed() const { return killed_; }
  // Reads made so far (failed ones included).
  uint64_t reads() const { return reads_; }

  // See above: the process dies, the cache survives.
  void Restart();

  // Simulated power loss. Every file open now is dead afterwards (its calls
  // fail with EIO), locks are released, a killed file system works again and
  // KillAt and FailAt are disarmed. The same seed gives the same result.
  void Crash(CrashMode mode, uint64_t seed = 0);

  // Test access; these bypass events, faults and kills.
  // The current content (what a read would see); false when missing.
  bool Contents(std::string_view name, std::vector<uint8_t>* out) const;
  // Makes the file exist with `bytes`, durably, name included.
  void SetContents(std::string_view name, std::vector<uint8_t> bytes);
  void SetWriteBit(std::string_view name, bool on);
  void SetWritable(std::string_view name, bool on);
  void MakeNotAFile(std::string_view name);
  // Names in the directory now, sorted.
  std::vector<std::string> Names() const;
  // A copy of the files and the directory (durable and unsynced state alike)
  // with no open files, no locks, fresh counters and nothing armed.
  std::unique_ptr<FaultFileSystem> Clone() const;

 private:
  friend class FaultFile;
  struct Node;
  enum class Verdict { kGo, kFail, kDie };

  // Counts the event and says what happens to it.
  Verdict Happen(Event event, int* sys_errno);
  bool Dead(uint64_t epoch) const { return killed_ || epoch != epoch_; }
  // The node of `name`, made when missing, its name durable.
  Node& DurableNode(std::string_view name);
  // Bumps the epoch (every open file dies) and releases every lock.
  void KillOpenFiles();

  std::map<std::string, std::shared_ptr<Node>, std::less<>> dir_;
  std::map<std::string, std::shared_ptr<Node>, std::less<>> durable_dir_;
  std::vector<Event> log_;
  uint64_t writes_ = 0;
  uint64_t syncs_ = 0;
  uint64_t kill_at_ = 0;
  uint64_t fail_at_ = 0;
  int fail_errno_ = 0;
  uint64_t fail_reads_ = 0;
  int fail_read_errno_ = 0;
  uint64_t reads_ = 0;
  bool disk_full_ = false;
  bool killed_ = false;
  // Bumped by Crash and Restart: files opened before it are dead.
  uint64_t epoch_ = 0;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_TESTING_FAULT_FILE_SYSTEM_H_

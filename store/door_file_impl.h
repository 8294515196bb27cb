// Internals of the door file shared by its opening and public face
// (door_file.cc), its reads (door_file_read.cc), its changes
// (door_file_change.cc) and the making of new files and key rebuilds
// (door_file_build.cc): the key constants and helpers, and the Impl class.
#ifndef LINTEL_STORE_DOOR_FILE_IMPL_H_
#define LINTEL_STORE_DOOR_FILE_IMPL_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/file_system_wrapper.h"
#include "store/base/run_sort.h"
#include "store/base/status.h"
#include "store/door_file.h"
#include "store/key/btree.h"
#include "store/key_copy_internal.h"
#include "store/key_cursor_internal.h"
#include "store/record/record_file.h"

namespace lintel::store {
namespace door_internal {

inline constexpr const char* kKeyNames[2] = {kDoorKeys[0].file.data(),
                                             kDoorKeys[1].file.data()};
inline constexpr uint32_t kKeyLength[2] = {kDoorKeys[0].width(),
                                           kDoorKeys[1].width()};
inline constexpr bool kKeyUnique[2] = {kDoorKeys[0].unique,
                                       kDoorKeys[1].unique};
// Every key entry carries a copy of its record (key_copy_internal.h), so
// that stepping through either key (a page of either list) reads the key
// file alone; LN.DAT is read by position and by the rebuild. The most a copy
// takes is each key file's payload length.
inline constexpr uint32_t kKeyPayload[2] = {CopyLimit(0), CopyLimit(1)};

// The cache hint is read as a share of a 16 MiB budget, capped, so browsing
// stays small whatever the machine has free.
inline constexpr size_t kDefaultKeyCache = 256 * 1024;
inline constexpr double kHintBudget = 16.0 * 1024 * 1024;
inline constexpr size_t kMaxKeyCache = 4 * 1024 * 1024;

inline KeyBytes KeyOfRecord(int k, const uint8_t* record) {
  KeyBytes key{};
  KeyOfPacked(static_cast<size_t>(k), record, key.data());
  return key;
}

// What an entry of key k carries of `record`, held in `buf`.
inline std::span<const uint8_t> CopyFor(
    int k, const std::array<uint8_t, kRecordSize>& record, CopyBytes& buf) {
  if (kKeyPayload[k] == 0) return {};
  return EncodeCopy(static_cast<size_t>(k), record.data(), buf);
}

inline bool SameKey(int k, const KeyBytes& a, const KeyBytes& b) {
  return std::memcmp(a.data(), b.data(), kKeyLength[k]) == 0;
}

// A file system whose files ask `retry` about a read that met a device
// fault, and read again while it says so.
class RetryingReads final : public FileSystemWrapper {
 public:
  RetryingReads(FileSystem& base, std::function<bool(int sys_errno)> retry)
      : FileSystemWrapper(base), retry_(std::move(retry)) {}

  Status Open(std::string_view name, OpenMode mode,
              std::unique_ptr<File>* out) override {
    std::unique_ptr<File> file;
    Status s = FileSystemWrapper::Open(name, mode, &file);
    if (s.ok()) *out = std::make_unique<RetryingFile>(std::move(file), retry_);
    return s;
  }

 private:
  class RetryingFile final : public FileWrapper {
   public:
    RetryingFile(std::unique_ptr<File> base,
                 const std::function<bool(int)>& retry)
        : FileWrapper(std::move(base)), retry_(retry) {}
    Status Read(uint64_t offset, std::span<uint8_t> out, size_t* n) override {
      for (;;) {
        Status s = FileWrapper::Read(offset, out, n);
        if (!s.device_fault() || !retry_(s.sys_errno())) return s;
      }
    }
    // A read that fails there is read again here, which asks.
    File* ReaderForAnyThread() override { return base().ReaderForAnyThread(); }

   private:
    const std::function<bool(int)>& retry_;
  };

  std::function<bool(int)> retry_;
};

}  // namespace door_internal

class DoorFile::Impl final : public internal::MemoSource {
 public:
  using KeyBytes = door_internal::KeyBytes;
  using Entry = door_internal::Entry;

  Impl(DoorFile& door, FileSystem& fs)
      : door_(door),
        seam_(fs, [this](int sys_errno) { return AskRetry(false, sys_errno); }),
        fs_(seam_) {
    cache_limit_.fill(door_internal::kDefaultKeyCache);
  }
  ~Impl();

  // --- buffers ---

  void Pack(uint8_t* r) const;
  void Unpack(const uint8_t* r);

  // --- the memo a read leaves to be fetched on first use ---

  // After reading the record at `position` by `op`.
  void DeferMemo(uint32_t position, const char* op);
  // The one read of a deferred memo from LN.MEM, for MemoBuffer::Load. A
  // failure goes to the fatal handler under the name of the read that left
  // it, and `text` gets blanks.
  void FetchMemo(char* text) override;

  // The deferred memo into the buffer, before the file it would come from
  // changes or closes.
  void SettleMemo() { door_.D_COMMTS.Load(); }
  // Before a memo is fetched: once memos have been loaded by a run of reads
  // of the sequence in one direction, the directory entries of the records
  // ahead are read in one go (door_file_memo.cc).
  void ReadMemosAheadInScan();

  // The stored memo of the current record, to tell whether a rewrite
  // changes it.
  Status CurrentMemo(const std::array<uint8_t, kMemoSize>** memo);
  KeyBytes BufferKey(int k) const;
  void ClearRecord(int mode);

  // --- opening and closing ---

  void Open();
  void Create();
  void RebuildKeys();
  void Close();

  // --- sequences and reads ---

  void SetSequence(Key key);
  void SetSequenceAt(Key key);
  void SetSequenceAt(Key key, uint32_t position);
  void Read(bool forward);
  bool AtEdge(bool end);
  void ScanFromStart(Key key, FieldSet fields,
                     const std::function<bool(const DoorRecord&)>& each);
  uint32_t Position() const { return current_; }

  void ReadByPosition(uint32_t position);
  void Skip(int n);

  // --- changes ---

  void Add();
  void Rewrite();
  void Delete();
  bool IsDuplicate(Key key);

  // --- cache ---

  void CacheHint(Key key, double fraction);
  void CacheRelease(Key key);
  uint32_t RecordCount() const;

  // The text of code_; for a failure that one file of the set or of our own
  // caused (a name that is not a file) it names the file.
  std::string_view ErrorText();

  // Runs a public operation that writes. A device fault it meets (its
  // writes, syncs; reads are asked again where they happen) goes to the
  // disk-fault handler; on Retry the file first recovers (Recover), then
  // the operation is finished (it had passed its commit point) or run
  // again (it had not), so it is done exactly once.
  template <typename Op>
  void Guarded(Op op) {
    for (;;) {
      fault_ = Fault();
      op();
      bool committed = false;
      for (;;) {
        if (!fault_.seen) return;
        committed = committed || fault_.committed;
        if (!AskRetry(fault_.writing, fault_.sys_errno)) {
          held_stop_ = true;
          return;
        }
        fault_ = Fault();
        code_ = kOk;
        Recover();
        if (fault_.seen) continue;
        if (code_ != kOk) return;
        break;
      }
      if (committed) return;
    }
  }

  FatalHandler fatal_;
  DiskFaultHandler disk_;
  int16_t code_ = kOk;
  // The last open converted LN.MEM from version 1.
  bool memo_converted_ = false;
  uint64_t records_read_ = 0;

 private:
  bool Ready() const;
  bool Stopped() const { return keys_failed_ || records_->writes_stopped(); }

  void ResetSequence();
  void DropKeys();
  void DropAll();
  void OpenCursors();

  // What the survey found under one name of the set: the file it opened,
  // or why it opened none (2 for a missing name).
  struct FoundFile {
    Status opened;
    std::unique_ptr<File> file;
  };
  // The four names in the survey's order: LN.DAT, LN.MEM, LN.K01, LN.K02.
  struct FoundSet {
    std::array<FoundFile, 4> files;
    bool read_only = false;
  };
  // A damaged data file (36) wins over everything; then a file that is not a
  // key file of ours (38), since a rebuild would replace it; then other
  // failures (access, I/O), since a rebuild would meet them again; then 46.
  Status OpenKeys(std::array<FoundFile, 2> keys);
  // Opens each of the four names once, before anything is changed: a name
  // that holds no regular file gives 41 (ErrorText names it), and the set
  // is read-only when any of its files cannot be written by this user;
  // every file is then open for reading only.
  Status Survey(FoundSet* set);
  // A file-set swap cut short finished (FinishFileSetSwap), Survey, then
  // LN.DAT and LN.MEM into records_, read-only or not as the survey found;
  // *keys gets the key files it opened.
  Status OpenRecords(std::array<FoundFile, 2>* keys);
  Status OpenKey(int k, FoundFile found);
  Status CreateFiles();
  // A file of our own named `name` could not be made: a 41 names it.
  Status OwnFileFailed(std::string_view name, Status s);

  // A rebuild's sort of one key's entries: each the folded key, the
  // position and the record's copy, as the key file's entry holds them.
  struct EntryKey;
  using EntrySort = BytesRunSort<std::array<uint64_t, 4>, EntryKey>;
  struct RecordBatch;
  struct KeyRun;

  // Rewrites the key files that `keep` does not hold; those it holds,
  // sound at LN.DAT's generation, are used as they are.
  Status BuildKeys(std::array<std::unique_ptr<KeyFile>, 2> keep = {});
  // Opens key k's file for a bulk build.
  Status StartKey(int k, std::unique_ptr<KeyFile::Builder>* builder);
  // Adds the sort entry `e` to key k's build.
  Status AddEntry(int k, KeyFile::Builder& builder, std::span<const uint8_t> e);
  // Builds key k's file from the one run that holds all its entries.
  Status WriteKey(int k, const KeyRun& run);
  // Builds the files of the keys whose sorts `sorted` holds, merging their
  // runs side by side.
  Status WriteKeys(std::array<EntrySort*, 2> sorted);
  // Writes LN.MEM again as a version-2 file of the live memos and puts it
  // in place through the staged swap (door_file_memo.cc): the conversion
  // of a version-1 file at open, the compaction of a version-2 one at
  // close. Only with nothing left to replay (it flushes first).
  Status RewriteMemoFile();
  // After an open or a rebuild of the keys: a writable version-1 LN.MEM
  // is converted (memo_converted_ says so once).
  Status ConvertOldMemoFile();

  // The cursor of the current sequence's key.
  door_internal::KeyCursor& Sequence() { return cursors_[seq_]; }
  // Stands the current sequence on the current record.
  void StandOnCurrent();

  // After a read of the record `bytes` at `position`: the record into the
  // buffer, its memo deferred.
  void MakeRead(uint32_t position, const char* op,
                const std::array<uint8_t, kRecordSize>& bytes);

  // After an add or rewrite of the buffers, which hold the record and memo.
  void MakeCurrent(uint32_t position);

  // The record of entry e of the current key: the entry's copy, or read
  // from LN.DAT. A key entry with no record behind it, or with another key
  // value, means the key file is out of step.
  bool Fetch(const char* op, const Entry& e);
  void Fatal(const char* op, Status s);
  void KeyFault(const char* op, int k, Status s);

  // A key file found damaged while reading is derived data: it is marked
  // dirty so that the next start rebuilds it, and is not touched again.
  void KeyDamaged(const char* op, int k);
  bool StartChange(bool needs_current);

  // After a change is committed: both key files follow it through `one`
  // (called with 0 and 1); the first failure is given, and stops further
  // changes.
  template <typename OneKey>
  Status UpdateKeys(OneKey one) {
    ++changes_;
    Status ks = MarkKeysStale();
    for (int k = 0; k < 2; ++k) {
      Status ki = one(k);
      if (ks.ok()) ks = ki;
    }
    if (!ks.ok()) keys_failed_ = true;
    return ks;
  }

  // Called once a change is committed: LN.DAT then durably holds a
  // generation newer than the key files', which alone sends them to a
  // rebuild should the program stop before they are marked clean at close.
  Status MarkKeysStale();
  // A change (or open, create, rebuild, close) failed with `s`: its code,
  // and a device fault noted for Guarded.
  void ChangeFailed(Status s);
  // The duplicate lookup of an add or rewrite failed: damage is key damage.
  void LookupFailed(const char* op, Status s);
  // The end of a change: `s` the record file's outcome, `committed` whether
  // it passed the commit point, `keys` the key files' (ok when not run).
  // Past the commit point the change is stored and reported so.
  void ChangeDone(Status s, bool committed, Status keys);
  // Shows the fault to the disk-fault handler: true for Retry.
  bool AskRetry(bool writing, int sys_errno);
  // After a fault, on Retry: the record file's recovery, and a rebuild of
  // key files that failed in the middle of a change.
  void Recover();
  // Before a read of key k: a key file that failed in the middle of a
  // change (a full disk) cannot be read, so the keys are rebuilt first, as
  // before the next change. False when that fails (code_ says why).
  bool RecoverKeyForRead(int k);
  // The same for a read that no caller can test: a rebuild that fails
  // goes to the fatal handler (every saved door is kept; the next start
  // rebuilds the keys).
  bool KeyReadable(int k, const char* op) {
    return !keys_failed_ || RecoverKeyForRead(k) || KeyUnreadable(op);
  }
  // KeyReadable's failure: the fatal handler; false.
  [[gnu::cold, gnu::noinline]] bool KeyUnreadable(const char* op);

  // A device fault met by the operation running in Guarded.
  struct Fault {
    bool seen = false;
    bool committed = false;  // the change had passed its commit point
    int sys_errno = 0;
    bool writing = true;
  };
  Fault fault_;
  // The disk-fault handler is showing a fault (or ended the program from
  // it): close writes nothing.
  bool in_box_ = false;
  // Changes stay stopped (47) until a Retry recovers or the file is
  // reopened, and close writes nothing: after a device fault given back as
  // a code instead of retried, and after a key file found damaged. Any other
  // stop (a full disk) is recovered from by the next change or close.
  bool held_stop_ = false;
  // The last Close failed and left the set open; destroying the file then
  // writes nothing.
  bool close_failed_ = false;
  DoorFile& door_;
  // Every file the door file opens comes through here, so that a read that
  // meets a device fault can be asked about and read again.
  door_internal::RetryingReads seam_;
  FileSystem& fs_;
  // The name found holding no regular file (by Survey, or where a file of
  // our own was to be made), and its text.
  std::string odd_file_;
  std::string odd_text_;
  std::unique_ptr<RecordFile> records_;
  std::array<std::unique_ptr<KeyFile>, 2> keys_;
  // After an open that found a key file to rebuild: the key files it found
  // sound, which RebuildKeys keeps.
  std::array<std::unique_ptr<KeyFile>, 2> sound_keys_;
  std::array<size_t, 2> cache_limit_{};
  // A change of this session is committed, so the key files are stale
  // until close marks them clean.
  bool keys_dirty_ = false;

  // A key file failed or was found damaged: no more changes, and close
  // leaves the key files dirty.
  bool keys_failed_ = false;
  uint32_t current_ = 0;
  std::array<uint8_t, kRecordSize> current_record_{};
  std::array<uint8_t, kMemoSize> current_memo_{};
  bool current_memo_known_ = false;
  // The record whose memo the buffer is to get when first used, and the
  // read that left it.
  uint32_t memo_position_ = 0;
  const char* memo_op_ = "read";
  // The run of memos loaded after reads of a sequence: the direction (+1
  // next, -1 previous, 0 another read) and key of the read that left the
  // memo, those of the run, its length, the read count at its last memo,
  // how many records the next read-ahead covers and how many memos of the
  // last one the run has not yet come to.
  int memo_direction_ = 0;
  int memo_key_ = 0;
  int run_direction_ = 0;
  int run_key_ = 0;
  uint32_t run_length_ = 0;
  uint64_t run_read_ = 0;
  size_t ahead_batch_ = 0;
  size_t ahead_left_ = 0;
  std::array<uint8_t, kRecordSize> record_{};
  std::array<uint8_t, kMemoSize> memo_{};
  // The key of the current sequence, and each key's place and walk.
  int seq_ = 0;
  std::array<door_internal::KeyCursor, 2> cursors_{
      door_internal::KeyCursor(0, door_internal::kKeyPayload[0] > 0),
      door_internal::KeyCursor(1, door_internal::kKeyPayload[1] > 0)};
  // Counts key changes; what a cursor remembers from before one is stale.
  uint64_t changes_ = 0;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_DOOR_FILE_IMPL_H_

// The door file LN: one keyed data file with two keys and a memo per record,
// kept in LN.DAT, LN.K01 (BY_D_NAME), LN.K02 (BY_D_AUTHOR) and LN.MEM.
//
// The file has one record buffer (the eight fields) and one memo buffer
// (D_COMMTS), shared by every caller: reads fill them, add and rewrite take
// them. Every operation first sets the error code to 0; a failure sets a code
// and its upper-case text, which the caller tests. Failures that no caller
// tests (a disk error inside a read, a damaged page met while reading) go to
// the fatal handler, which ends the program.
#ifndef LINTEL_STORE_DOOR_FILE_H_
#define LINTEL_STORE_DOOR_FILE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/base/file_system.h"
#include "store/record/door_record.h"

namespace lintel::store {

enum class Key : uint8_t { kByName = 0, kByAuthor = 1 };

inline constexpr int kMemoSize = 320;

class MemoBuffer;

namespace internal {
// What reads the memo a read left unread, when MemoBuffer::Load asks.
class MemoSource {
 public:
  virtual void FetchMemo(char* text) = 0;

 protected:
  ~MemoSource() = default;
  static void Defer(MemoBuffer& memo, MemoSource* source);
};
}  // namespace internal

// The memo buffer: 320 characters, used like a std::array<char, 320>. A read
// of the file leaves the record's memo unread in LN.MEM, so that stepping
// through a list reads no memos. Load() reads it: the members that give the
// text are not const and load first, so the buffer then holds the same as if
// the read had fetched it. A failure of that read goes to the fatal handler,
// named after the read that left the memo, sets the file's error code and
// leaves blanks. Writing through a pointer taken from data() before a later
// read is not seen: take it again after the read.
class MemoBuffer {
 public:
  using Text = std::array<char, kMemoSize>;

  // The memo a read left unread, from LN.MEM now; otherwise the text as it
  // stands.
  Text& Load() {
    if (source_ != nullptr) {
      internal::MemoSource* source = source_;
      source_ = nullptr;
      source->FetchMemo(text_.data());
    }
    return text_;
  }

  char* data() { return Load().data(); }
  static constexpr size_t size() { return kMemoSize; }
  char& operator[](size_t i) { return Load()[i]; }
  char* begin() { return data(); }
  char* end() { return data() + kMemoSize; }
  Text& text() { return Load(); }
  operator const Text&() { return Load(); }

  void fill(char c) {
    source_ = nullptr;
    text_.fill(c);
  }
  MemoBuffer& operator=(const Text& text) {
    source_ = nullptr;
    text_ = text;
    return *this;
  }

 private:
  friend class internal::MemoSource;

  Text text_;
  internal::MemoSource* source_ = nullptr;
};

inline void internal::MemoSource::Defer(MemoBuffer& memo, MemoSource* source) {
  memo.source_ = source;
}

// The record buffer is the DoorRecord base: LN.D_NAME to LN.DBBSPHN, laid
// out in the record as kDoorFields says.
// A fault of the disk itself (an I/O error, a file system gone read-only)
// met while the door file read or wrote one of its files.
struct DiskFault {
  bool writing = false;
  int sys_errno = 0;
};

class DoorFile : public DoorRecord {
 public:
  // Called for a failure no caller can test; must not return (the program
  // restores the terminal, reports and exits 255).
  using FatalHandler = std::function<void(std::string_view operation,
                                          int16_t code, std::string_view text)>;

  // `fs` is the directory the four files live in (the current directory in
  // the program); it must outlive the DoorFile.
  explicit DoorFile(FileSystem& fs);
  ~DoorFile();
  DoorFile(const DoorFile&) = delete;
  DoorFile& operator=(const DoorFile&) = delete;

  // The memo buffer, the door's comments: also seen as 8 lines of 40.
  MemoBuffer D_COMMTS;

  static constexpr Key BY_D_NAME = Key::kByName;      // name order, LN.K01
  static constexpr Key BY_D_AUTHOR = Key::kByAuthor;  // author order, LN.K02

  // Without one (or with an empty one) the report goes to stderr and the
  // program exits 255. A handler that returns (tests) leaves the failed
  // operation's code set and the buffers unchanged.
  void SetFatalHandler(FatalHandler handler);

  // Called for a device fault, at the moment it is met; returns true to
  // retry. A read is then made again. A write or sync is never simply made
  // again: the file first recovers (it writes again what its redo record
  // holds, syncs, and forgets a change that did not commit), then finishes
  // the operation or runs it again, so that it is done exactly once. Returning
  // false gives the operation's code back (and a write fault stops further
  // changes, 47). The handler may end the program instead of returning (by
  // throwing); the file then writes nothing more, not even at close, and loses
  // nothing it acknowledged. Without a handler a fault is returned as a code
  // (and a read fault goes to the fatal handler).
  using DiskFaultHandler = std::function<bool(const DiskFault& fault)>;
  void SetDiskFaultHandler(DiskFaultHandler handler);

  // Opens LN.DAT, LN.K01, LN.K02, LN.MEM. Before anything is opened or
  // changed, each name is looked at: only a name with nothing behind it
  // (ENOENT) is missing; one holding anything but a regular file (a
  // directory, a FIFO, a link that leads nowhere or loops) gives 41, with an
  // ErrorText naming the file ("LN.K01 NOT A FILE"). The set is read-only
  // when any of its files cannot be written by this user (the system's
  // access check, plus: a file without any write bit, even for root).
  // Codes: 2 data file missing, 46 a key file missing or out of step with
  // the data file, 38 a key file that is not one, 73 memo file missing, 67
  // opened read-only (the file is then usable for reading, and 67 also
  // stands for a 46 that a read-only set cannot repair: the keys then cannot
  // be read), others for other failures: 32 LN.DAT in use by another opener
  // (nothing is changed then), 36 LN.DAT damaged, 37 LN.MEM damaged or of
  // another file set, 41 as above. After 46 or 38 the data and memo files
  // stay open and locked for RebuildKeys; the keys cannot be read until
  // then.
  void Open();
  // New empty files (old ones replaced), then open. 32 when another opener
  // holds the old files; 41 or 67 as for Open when an old one is not a file
  // or cannot be written, before anything is replaced.
  void Create();
  // Rewrites the key files from the records; the file is open afterwards.
  // After an Open that asked for it (46, 38), a key file that Open found
  // sound (clean at LN.DAT's generation) is kept and only the other one is
  // written; otherwise both are. Opens the data and memo files first when
  // they are not open. 40 when two
  // records hold the same name; 67 at once, nothing written, when the set
  // is read-only.
  void RebuildKeys();
  // Makes every change durable and marks the key files clean. A closed file
  // reads nothing and refuses changes (39). A close that fails (28 on a full
  // disk) gives its code and leaves the file open with changes stopped: a
  // second Close recovers and tries again, while destroying the file then
  // writes nothing more. Either way nothing acknowledged is lost; keys not
  // marked clean are rebuilt at the next open.
  void Close();

  // The last Open or RebuildKeys found LN.MEM in its old layout and wrote
  // it again in the new one (a writable set; a read-only one is read as it
  // is). A failed conversion fails the open with its code, the old LN.MEM
  // whole.
  bool MemoFileConverted() const;

  // "LN.DAT".
  std::string_view FileName() const;
  int16_t ErrorCode() const;
  // The upper-case text of ErrorCode(); empty for 0.
  std::string_view ErrorText() const;

  // Record and memo buffers to blanks (mode 0), 0x00 bytes (-1) or 0xFF (1).
  void ClearRecord(int mode = 0);

  // From the start of the key: the first ReadNext gets the first record in
  // key order, the first ReadPrevious the last.
  void SetSequence(Key key);
  // At the key value now in the record buffer: the first ReadNext gets the
  // first record whose key value is not below it.
  void SetSequenceAt(Key key);
  // At the buffer's key value and `position`: the first read, either way,
  // gets that record.
  void SetSequenceAt(Key key, uint32_t position);

  // The following (preceding) record in the current key order into the
  // buffers; none left: code 33 and the buffers unchanged.
  void ReadNext();
  void ReadPrevious();
  // True once no record follows (precedes) the one last read, or the file is
  // empty.
  bool AtEnd();
  bool AtStart();

  // Reads the whole of `key`'s order for a listing: as SetSequence(key),
  // then ReadNext while not AtEnd, but the buffers are left alone while it
  // runs and each record goes to `each` with only the fields in `fields`
  // filled (the others hold anything). `each` returns false to stop after
  // that record, and must not use the door file. Afterwards the file is as
  // those reads leave it: the last record given is in the buffers and is
  // the current one, and the sequence stands on it. Errors as for ReadNext;
  // one ends the scan.
  void ScanFromStart(Key key, FieldSet fields,
                     const std::function<bool(const DoorRecord&)>& each);

  // Position (record number) of the current record; 0 for none.
  uint32_t Position() const;
  // Reads the record at `position` with its memo; none there: code 35, the
  // buffers unchanged and no current record. Position 0 reads nothing and
  // leaves no current record. The sequence goes on from the record read.
  void ReadByPosition(uint32_t position);
  // Moves n records in the current sequence without reading; -1 right after
  // a ReadNext makes the next ReadNext return the same record again. The
  // current record stays the one last read. Running off either end: code 33,
  // the sequence then before the first (after the last) record.
  void Skip(int n);

  // Adds the buffers as a new record, current afterwards. A name held by
  // another record: code 40, nothing stored. Every change is durable when
  // it returns. A change that fails before its commit point changes
  // nothing: a full disk gives 28 and a later change may succeed once there
  // is room. Once past its commit point a change is stored and returns 0,
  // whatever fails after it; such a failure stops further changes until the
  // next change (or Close) recovers as a Retry does, rebuilding the key
  // files when one failed: that change fails with the recovery's code (28
  // while the disk is still full) or goes on. A device fault given back
  // instead of retried stops changes with 47 until a Retry or a reopen. A
  // read-only file gives 67.
  void Add();
  // Replace or remove the current record with its memo. Code 40 as for Add;
  // no current record: code 33. After Delete there is no current record.
  void Rewrite();
  void Delete();

  // True when the buffer's value of `key` is held by another record than the
  // current one and the key forbids duplicates.
  bool IsDuplicate(Key key);

  // Lets the key keep up to `fraction` of free memory in its page cache,
  // within a few MiB.
  void CacheHint(Key key, double fraction);
  void CacheRelease(Key key);

  // Records in the file; 0 when it is not open.
  uint32_t RecordCount() const;
  // Records read into the buffers (read next, read previous, read by
  // position) since the file object was made.
  uint64_t RecordsRead() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lintel::store

#endif  // LINTEL_STORE_DOOR_FILE_H_

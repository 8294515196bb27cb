#include "store/file_set_swap.h"

#include <array>
#include <cstring>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"

namespace lintel::store {
namespace {

// The swap record LN.SWP (store/FORMAT.md has the same table).
constexpr char kMagic[8] = {'L', 'I', 'N', 'T', 'E', 'L', 'S', 'W'};
constexpr uint32_t kVersion = 1;
constexpr size_t kRecMagic = 0;     // 8 bytes
constexpr size_t kRecVersion = 8;   // u32
constexpr size_t kRecCount = 12;    // u32, entries, 4
constexpr size_t kRecEntries = 16;  // kEntries x kEntrySize
constexpr size_t kEntries = 4;
constexpr size_t kEntryLive = 0;   // 16 bytes, NUL-padded
constexpr size_t kEntryKept = 16;  // 48 bytes, NUL-padded; empty: replaced
constexpr size_t kEntrySize = 64;
constexpr size_t kRecCrc = kRecEntries + kEntries * kEntrySize;  // u32
constexpr size_t kRecordSize = kRecCrc + 4;
static_assert(kEntryKept + 48 == kEntrySize);
static_assert(kRecCrc == 272 && kRecordSize == 276);

constexpr char kSwapTempName[] = "LN.SWP.NEW";

struct Entry {
  std::string live;
  std::string kept;  // empty: the old file is replaced
};
using Entries = std::array<Entry, kEntries>;

void PutName(uint8_t* at, size_t width, const std::string& name) {
  std::memset(at, 0, width);
  std::memcpy(at, name.data(), std::min(name.size(), width));
}

std::string GetName(const uint8_t* at, size_t width) {
  size_t n = 0;
  while (n < width && at[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(at), n);
}

std::array<uint8_t, kRecordSize> Encode(const Entries& entries) {
  std::array<uint8_t, kRecordSize> b{};
  std::memcpy(b.data() + kRecMagic, kMagic, sizeof(kMagic));
  Put32(b.data() + kRecVersion, kVersion);
  Put32(b.data() + kRecCount, kEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    uint8_t* e = b.data() + kRecEntries + i * kEntrySize;
    PutName(e + kEntryLive, kEntryKept - kEntryLive, entries[i].live);
    PutName(e + kEntryKept, kEntrySize - kEntryKept, entries[i].kept);
  }
  Put32(b.data() + kRecCrc, Crc32c({b.data(), kRecCrc}));
  return b;
}

// False unless `b` is a whole record naming the four live names, each once.
bool Decode(const uint8_t* b, size_t n, Entries* entries) {
  if (n != kRecordSize ||
      std::memcmp(b + kRecMagic, kMagic, sizeof(kMagic)) != 0 ||
      Get32(b + kRecVersion) != kVersion || Get32(b + kRecCount) != kEntries ||
      Get32(b + kRecCrc) != Crc32c({b, kRecCrc})) {
    return false;
  }
  for (size_t i = 0; i < kEntries; ++i) {
    const uint8_t* e = b + kRecEntries + i * kEntrySize;
    (*entries)[i].live = GetName(e + kEntryLive, kEntryKept - kEntryLive);
    (*entries)[i].kept = GetName(e + kEntryKept, kEntrySize - kEntryKept);
    if ((*entries)[i].live != kSwapOrder[i]) return false;
  }
  return true;
}

// Step 3 and 4 for whatever is still staged; every step may already have
// been made by an earlier run.
Status RollForward(FileSystem& fs, const Entries& entries) {
  for (const Entry& e : entries) {
    const std::string staged = StagedName(e.live);
    if (fs.KindNoFollow(staged) == NameKind::kMissing) continue;
    if (!e.kept.empty() && fs.Exists(e.live)) {
      // A second name first, so the live name is never missing; it is
      // there already when an earlier run got this far.
      Status s = fs.Link(e.live, e.kept);
      if (!s.ok() && s.code() != kFileExists) {
        // A file system without links: the old file is moved instead.
        if (fs.KindNoFollow(e.kept) != NameKind::kMissing) return s;
        s = fs.Rename(e.live, e.kept);
        if (!s.ok()) return s;
      }
    }
    Status s = fs.Rename(staged, e.live);
    if (!s.ok()) return s;
  }
  Status s = fs.SyncDir();
  if (s.ok()) s = fs.Remove(kSwapRecordName);
  if (s.code() == kFileNotFound) s = Status::Ok();
  if (s.ok()) s = fs.SyncDir();
  return s;
}

// The stamp's suffix with counter n (1 for none).
std::string KeptSuffix(std::string_view stamp, int n) {
  std::string suffix = ".";
  suffix += stamp;
  if (n > 1) suffix += "." + std::to_string(n);
  return suffix;
}

// Whether no name of the four with this suffix holds anything at all.
bool KeptNamesFree(FileSystem& fs, std::string_view stamp, int n) {
  for (const char* live : kSwapOrder) {
    if (fs.KindNoFollow(live + KeptSuffix(stamp, n)) != NameKind::kMissing) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string StagedName(std::string_view live_name) {
  return std::string(live_name) + kStagedSuffix;
}

Status StagedFileSystem::Open(std::string_view name, OpenMode mode,
                              std::unique_ptr<File>* out) {
  if (mode == OpenMode::kCreate) mode = OpenMode::kCreateNew;
  return FileSystemWrapper::Open(StagedName(name), mode, out);
}

NameKind StagedFileSystem::Kind(std::string_view name) {
  return FileSystemWrapper::Kind(StagedName(name));
}

NameKind StagedFileSystem::KindNoFollow(std::string_view name) {
  return FileSystemWrapper::KindNoFollow(StagedName(name));
}

Status StagedFileSystem::Remove(std::string_view name) {
  return FileSystemWrapper::Remove(StagedName(name));
}

Status StagedFileSystem::Rename(std::string_view from, std::string_view to) {
  return FileSystemWrapper::Rename(StagedName(from), StagedName(to));
}

Status StagedFileSystem::Link(std::string_view from, std::string_view to) {
  return FileSystemWrapper::Link(StagedName(from), StagedName(to));
}

Status ClearStagedFiles(FileSystem& fs, std::string* culprit) {
  // With the names a create through StagedFileSystem makes before them.
  std::vector<std::string> names = {StagedName(StagedName("LN.DAT"))};
  for (const char* live : kSwapOrder) names.push_back(StagedName(live));
  for (const std::string& staged : names) {
    Status s = RemoveStaleOwnFile(fs, staged);
    if (!s.ok()) {
      *culprit = staged;
      return s;
    }
  }
  return Status::Ok();
}

Status PutFileSetInPlace(FileSystem& fs, std::string_view keep_stamp,
                         KeptFiles* kept, bool* committed,
                         std::string* culprit) {
  *committed = false;
  kept->clear();
  // The new LN.DAT stays locked from here until it is the live one and
  // this returns. A swap of LN.MEM alone stages no LN.DAT: the live one
  // stays, locked by the caller.
  std::unique_ptr<File> new_data;
  Status s;
  if (fs.KindNoFollow(StagedName("LN.DAT")) != NameKind::kMissing) {
    s = fs.Open(StagedName("LN.DAT"), OpenMode::kReadOnly, &new_data);
    if (s.ok()) s = new_data->Lock();
  }
  if (!s.ok()) {
    *culprit = StagedName("LN.DAT");
    return s;
  }
  Entries entries;
  int n = 1;
  while (!keep_stamp.empty() && !KeptNamesFree(fs, keep_stamp, n)) {
    if (++n > 9999) return Status(kFileExists);
  }
  for (size_t i = 0; i < kEntries; ++i) {
    entries[i].live = kSwapOrder[i];
    if (!keep_stamp.empty() && fs.Exists(kSwapOrder[i])) {
      entries[i].kept = kSwapOrder[i] + KeptSuffix(keep_stamp, n);
      kept->emplace_back(entries[i].live, entries[i].kept);
    }
  }

  s = fs.SyncDir();
  if (!s.ok()) return s;
  std::unique_ptr<File> record;
  s = CreateOwnFile(fs, kSwapTempName, &record);
  if (!s.ok()) {
    *culprit = kSwapTempName;
    return s;
  }
  s = record->Write(0, Encode(entries));
  if (s.ok()) s = record->Sync();
  record.reset();
  if (s.ok()) s = fs.Rename(kSwapTempName, kSwapRecordName);
  if (s.ok()) s = fs.SyncDir();
  if (!s.ok()) {
    // The record may be on disk under either name. Only once it is gone
    // from both, durably, can no later open send the swap forward.
    Status undo = fs.Remove(kSwapTempName);
    if (undo.code() == kFileNotFound) undo = Status::Ok();
    if (undo.ok()) undo = fs.Remove(kSwapRecordName);
    if (undo.code() == kFileNotFound) undo = Status::Ok();
    if (undo.ok()) undo = fs.SyncDir();
    *committed = !undo.ok();
    return s;
  }
  *committed = true;
  return RollForward(fs, entries);
}

Status FinishFileSetSwap(FileSystem& fs, bool* finished, std::string* culprit) {
  *finished = false;
  switch (fs.KindNoFollow(kSwapRecordName)) {
    case NameKind::kMissing:
      return Status::Ok();
    case NameKind::kOther:
      *culprit = kSwapRecordName;
      return Status(kNotAFile);
    case NameKind::kFile:
      break;
  }
  std::unique_ptr<File> data;
  Status s;
  if (fs.Exists("LN.DAT")) {
    s = fs.Open("LN.DAT", OpenMode::kReadOnly, &data);
    if (s.ok()) s = data->Lock();
    if (!s.ok()) return s;
  }
  std::unique_ptr<File> record;
  s = fs.Open(kSwapRecordName, OpenMode::kReadOnly, &record);
  // Another program finished it between the look and the open.
  if (s.code() == kFileNotFound) return Status::Ok();
  if (!s.ok()) return s;
  std::array<uint8_t, kRecordSize + 1> b{};
  size_t got = 0;
  s = record->Read(0, b, &got);
  if (!s.ok()) return s;
  Entries entries;
  record.reset();
  if (!Decode(b.data(), got, &entries)) {
    // With nothing staged the swap has nothing left to move, whatever the
    // record said; otherwise which old file goes where is unknown.
    bool staged = false;
    for (const char* live : kSwapOrder) {
      staged =
          staged || fs.KindNoFollow(StagedName(live)) != NameKind::kMissing;
    }
    if (staged) {
      *culprit = kSwapRecordName;
      return Status(kDamagedData);
    }
    for (size_t i = 0; i < kEntries; ++i) entries[i].live = kSwapOrder[i];
  }
  *finished = true;
  return RollForward(fs, entries);
}

}  // namespace lintel::store

// Making a new file set and rebuilding the key files from LN.DAT.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "store/base/run_sort.h"
#include "store/door_file_impl.h"

namespace lintel::store {

using namespace door_internal;

namespace {

constexpr char kTempDataName[] = "LN.DAT.NEW";
// A key rebuild's sorted runs go to the key file's name with this suffix,
// when the entries do not fit in kSortBudget (per key; the merge may take as
// much again).
constexpr char kSpillSuffix[] = ".SRT";
constexpr size_t kSortBudget = 12 * 1024 * 1024;

FileSetId NewFileSetId() {
  FileSetId id{};
  uint64_t mix = static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  mix ^= static_cast<uint64_t>(
             std::chrono::system_clock::now().time_since_epoch().count())
         << 1;
  mix ^= reinterpret_cast<uintptr_t>(&id);
  try {
    std::random_device rd;
    for (size_t i = 0; i < id.size(); i += 4) {
      const uint32_t r = rd();
      std::memcpy(id.data() + i, &r, 4);
    }
  } catch (...) {
    // No entropy source: the clocks alone still tell file sets apart.
  }
  for (size_t i = 0; i < id.size(); ++i) {
    id[i] ^= static_cast<uint8_t>(mix >> (8 * (i % 8)));
    if (i % 8 == 7) mix = mix * 6364136223846793005ull + 1442695040888963407ull;
  }
  return id;
}

}  // namespace

void DoorFile::Impl::Create() {
  Close();
  DropAll();
  code_ = kOk;
  // Old files are replaced only when they are files this user may write.
  Status s;
  {
    FoundSet old;
    s = Survey(&old);
    if (s.ok() && old.read_only) s = Status(kReadOnly);
  }
  if (s.ok()) s = CreateFiles();
  if (!s.ok()) {
    DropAll();
    return ChangeFailed(s);
  }
  ResetSequence();
}

void DoorFile::Impl::RebuildKeys() {
  code_ = kOk;
  odd_file_.clear();
  if (records_ == nullptr) {
    std::array<FoundFile, 2> old_keys;  // rewritten, not read
    Status s = OpenRecords(&old_keys);
    if (!s.ok()) return ChangeFailed(s);
  }
  // Nothing is written into a read-only set; its keys stay as they are.
  if (records_->read_only()) {
    code_ = kReadOnly;
    return;
  }
  std::array<std::unique_ptr<KeyFile>, 2> keep = std::move(sound_keys_);
  DropKeys();
  if (records_->writes_stopped()) {
    code_ = kWritesStopped;
    return;
  }
  Status s;
  try {
    s = BuildKeys(std::move(keep));
  } catch (const std::bad_alloc&) {
    s = Status(kOutOfMemory);
  }
  if (!s.ok()) {
    DropKeys();
    return ChangeFailed(s);
  }
  OpenCursors();
  ResetSequence();
  // Replayed and synced by the rebuild: an old memo file is converted now.
  memo_converted_ = false;
  s = ConvertOldMemoFile();
  if (!s.ok()) {
    DropAll();
    ChangeFailed(s);
  }
}

Status DoorFile::Impl::CreateFiles() {
  const FileSetId id = NewFileSetId();
  constexpr uint64_t kFirstGeneration = 1;
  // Old files are replaced, but never under another opener: the old
  // LN.DAT's lock first, then the new one's (against a second creator).
  Status s;
  std::unique_ptr<File> old;
  if (fs_.Exists(RecordFile::kDataName)) {
    s = fs_.Open(RecordFile::kDataName, OpenMode::kReadOnly, &old);
    if (s.ok()) s = fs_.Lock(*old);
    if (!s.ok()) return s;
  }
  // Our own name: never through a link, never over anything but a stale
  // file of ours; locked against a second creator.
  std::unique_ptr<File> data;
  s = CreateOwnFile(fs_, kTempDataName, &data);
  if (!s.ok()) return OwnFileFailed(kTempDataName, s);
  if (old != nullptr) {
    // LN.DAT goes first, so that a crash from here on leaves no LN.DAT
    // beside new key and memo files.
    s = fs_.Remove(RecordFile::kDataName);
    if (s.ok()) s = fs_.SyncDir();
    if (!s.ok()) return s;
    old.reset();
  }
  for (int k = 0; k < 2 && s.ok(); ++k) {
    std::unique_ptr<File> file;
    s = fs_.Open(kKeyNames[k], OpenMode::kCreate, &file);
    if (s.ok()) {
      s = KeyFile::Build(std::move(file), k + 1, kKeyLength[k], kKeyUnique[k],
                         kKeyPayload[k], id, {}, kFirstGeneration, &keys_[k]);
    }
  }
  if (!s.ok()) return s;
  std::unique_ptr<File> memo;
  s = fs_.Open(RecordFile::kMemoName, OpenMode::kCreate, &memo);
  if (s.ok()) s = RecordFile::WriteNewMemoFile(*memo, id);
  if (s.ok()) s = RecordFile::WriteNewDataFile(*data, id);
  if (s.ok()) s = fs_.SyncDir();
  if (s.ok()) s = fs_.Rename(kTempDataName, RecordFile::kDataName);
  if (s.ok()) s = fs_.SyncDir();
  if (s.ok()) {
    s = RecordFile::Attach(std::move(data), std::move(memo), false, &records_);
  }
  if (s.ok()) OpenCursors();
  return s;
}

// The key of a sort entry (the folded key, the position, the copy): the
// key's bytes, zero beyond its width, read as big-endian words (the last
// overlapping the one before it). The scan adds entries in position order,
// which the sort keeps for equal keys.
struct DoorFile::Impl::EntryKey {
  static constexpr size_t kWords = (kMaxKeyWidth + 7) / 8;
  static_assert(kMaxKeyWidth >= 8);
  int k;
  std::array<uint64_t, kWords> operator()(std::span<const uint8_t> e) const {
    std::array<uint8_t, kMaxKeyWidth> key{};
    std::memcpy(key.data(), e.data(), kKeyLength[k]);
    std::array<uint64_t, kWords> words;
    for (size_t w = 0; w < kWords; ++w) {
      const size_t from = std::min(w * 8, kMaxKeyWidth - 8);
      uint64_t v;
      std::memcpy(&v, key.data() + from, sizeof v);
      if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
      }
      words[w] = v;
    }
    return words;
  }
};

// Rebuilds the key files that `keep` does not hold from one sequential
// scan of the records. Each key sorts its entries, encoded once as the key
// file holds them, in BytesRunSort within
// kSortBudget, spilling sorted runs to a scratch file beside the key file
// when they do not fit, and feeds them in order to the tree's bulk build:
// the memory a rebuild takes does not grow with the number of doors.
Status DoorFile::Impl::BuildKeys(std::array<std::unique_ptr<KeyFile>, 2> keep) {
  // Keys marked clean at a generation say that LN.DAT and LN.MEM are on
  // disk up to it. The last session may have died with in-place writes in
  // the kernel's cache only: what the redo slots hold is written again, and
  // everything synced, first.
  Status s = records_->Replay();
  if (s.ok()) s = records_->Flush();
  // A redo slot that fails its checksum: the add it held is kept, or the
  // block cleared, before the keys are built from the records.
  bool adopted = false;
  if (s.ok()) s = records_->SettleDamagedRedo(&adopted);
  // The add taken in again is on disk wholly, its memo too, before keys
  // that say so are marked clean.
  if (s.ok() && adopted) s = records_->Flush();
  if (!s.ok()) return s;
  // A kept key file is clean at the generation open found; an add taken in
  // again moves LN.DAT past it, and that key file is written too.
  for (auto& key : keep) {
    if (key != nullptr &&
        key->header().generation != records_->state().generation) {
      key.reset();
    }
  }
  const size_t count = records_->state().record_count;
  std::array<std::unique_ptr<EntrySort>, 2> sorts;
  for (int k = 0; k < 2; ++k) {
    if (keep[k] != nullptr) continue;
    sorts[k] = std::make_unique<EntrySort>(
        fs_, std::string(kKeyNames[k]) + kSpillSuffix, kSortBudget,
        kKeyLength[k] + 4 + kKeyPayload[k], EntryKey{k});
    sorts[k]->Reserve(count, kKeyLength[k] + 4 + kKeyPayload[k] / 2);
  }
  uint64_t scanned = 0;
  std::array<uint8_t, kMaxKeyWidth + 4 + kMaxCopy> entry;
  CopyBytes buf;
  s = records_->Scan([&](uint32_t position, const uint8_t* record) {
    ++scanned;
    for (int k = 0; k < 2; ++k) {
      if (sorts[k] == nullptr) continue;
      const size_t kl = kKeyLength[k];
      KeyOfPacked(static_cast<size_t>(k), record, entry.data());
      std::memcpy(entry.data() + kl, &position, 4);
      const std::span<const uint8_t> copy =
          kKeyPayload[k] == 0 ? std::span<const uint8_t>()
                              : EncodeCopy(static_cast<size_t>(k), record, buf);
      if (!copy.empty()) {
        std::memcpy(entry.data() + kl + 4, copy.data(), copy.size());
      }
      Status added = sorts[k]->Add({entry.data(), kl + 4 + copy.size()});
      if (!added.ok()) return OwnFileFailed(sorts[k]->spill_name(), added);
    }
    return Status::Ok();
  });
  if (!s.ok()) return s;
  if (scanned != count) return Status(kDamagedData);
  for (int k = 0; k < 2 && s.ok(); ++k) {
    if (keep[k] != nullptr) {
      keys_[k] = std::move(keep[k]);
      continue;
    }
    s = WriteKey(k, *sorts[k]);
    sorts[k].reset();
  }
  if (s.ok()) s = records_->TrimGrowth();
  return s;
}

Status DoorFile::Impl::WriteKey(int k, EntrySort& sorted) {
  std::unique_ptr<File> file;
  Status s = fs_.Open(kKeyNames[k], OpenMode::kCreate, &file);
  if (!s.ok()) return s;
  std::unique_ptr<KeyFile::Builder> builder;
  s = KeyFile::StartBuild(std::move(file), k + 1, kKeyLength[k], kKeyUnique[k],
                          kKeyPayload[k], records_->file_set_id(),
                          records_->state().record_count, &builder);
  if (!s.ok()) return s;
  const size_t kl = kKeyLength[k];
  s = sorted.Finish([&](std::span<const uint8_t> e) {
    uint32_t position;
    std::memcpy(&position, e.data() + kl, 4);
    return builder->Add(e.first(kl), position, e.subspan(kl + 4));
  });
  if (s.ok()) s = builder->Finish(records_->state().generation, &keys_[k]);
  return s;
}

}  // namespace lintel::store

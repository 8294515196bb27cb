// Making a new file set and rebuilding the key files from LN.DAT.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "store/door_file_impl.h"

namespace lintel::store {

using namespace door_internal;

namespace {

constexpr char kTempDataName[] = "LN.DAT.NEW";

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
  code_ = kOk;
  // Old files are replaced only when they are files this user may write.
  bool read_only = false;
  Status s = Survey(&read_only);
  if (s.ok() && read_only) s = Status(kReadOnly);
  if (s.ok()) s = CreateFiles();
  if (!s.ok()) {
    DropAll();
    return ChangeFailed(s);
  }
  ResetSequence();
}

void DoorFile::Impl::RebuildKeys() {
  code_ = kOk;
  if (records_ == nullptr) {
    Status s = OpenRecords();
    if (!s.ok()) return ChangeFailed(s);
  }
  // Nothing is written into a read-only set; its keys stay as they are.
  if (records_->read_only()) {
    code_ = kReadOnly;
    return;
  }
  DropKeys();
  if (records_->writes_stopped()) {
    code_ = kWritesStopped;
    return;
  }
  Status s;
  try {
    s = BuildKeys();
  } catch (const std::bad_alloc&) {
    s = Status(kOutOfMemory);
  }
  if (!s.ok()) {
    DropKeys();
    return ChangeFailed(s);
  }
  OpenCursors();
  ResetSequence();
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
  std::unique_ptr<File> data;
  s = fs_.Open(kTempDataName, OpenMode::kOpenOrCreate, &data);
  if (s.ok()) s = fs_.Lock(*data);
  if (!s.ok()) return s;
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

struct DoorFile::Impl::SortEntry {
  std::array<uint64_t, 4> words;
  uint32_t position;
  uint32_t index;
  bool operator<(const SortEntry& o) const {
    for (size_t w = 0; w < 4; ++w) {
      if (words[w] != o.words[w]) return words[w] < o.words[w];
    }
    return position < o.position;
  }
};

Status DoorFile::Impl::BuildKeys() {
  const size_t count = records_->state().record_count;
  std::array<std::vector<SortEntry>, 2> entries;
  for (auto& e : entries) e.reserve(count);
  std::vector<uint8_t> records;
  records.reserve(count * kRecordSize);
  Status s = records_->Scan([&](uint32_t position, const uint8_t* record) {
    const uint32_t index = static_cast<uint32_t>(records.size() / kRecordSize);
    records.insert(records.end(), record, record + kRecordSize);
    for (int k = 0; k < 2; ++k) {
      uint8_t folded[32] = {};
      KeyOfPacked(static_cast<size_t>(k), record, folded);
      SortEntry e;
      for (size_t w = 0; w < 4; ++w) {
        uint64_t v = 0;
        for (size_t b = 0; b < 8; ++b) v = (v << 8) | folded[w * 8 + b];
        e.words[w] = v;
      }
      e.position = position;
      e.index = index;
      entries[k].push_back(e);
    }
    return Status::Ok();
  });
  if (!s.ok()) return s;
  if (entries[0].size() != count) return Status(kDamagedData);
  for (int k = 0; k < 2 && s.ok(); ++k) {
    std::sort(entries[k].begin(), entries[k].end());
    s = WriteKey(k, entries[k], records);
    std::vector<SortEntry>().swap(entries[k]);
  }
  return s;
}

Status DoorFile::Impl::WriteKey(int k, const std::vector<SortEntry>& sorted,
                                const std::vector<uint8_t>& records) {
  std::unique_ptr<File> file;
  Status s = fs_.Open(kKeyNames[k], OpenMode::kCreate, &file);
  if (!s.ok()) return s;
  std::unique_ptr<KeyFile::Builder> builder;
  s = KeyFile::StartBuild(std::move(file), k + 1, kKeyLength[k], kKeyUnique[k],
                          kKeyPayload[k], records_->file_set_id(), &builder);
  uint8_t key[32];
  const bool copies = kKeyPayload[k] > 0;
  for (size_t i = 0; s.ok() && i < sorted.size(); ++i) {
    for (size_t w = 0; w < 4; ++w) {
      for (size_t b = 0; b < 8; ++b) {
        key[w * 8 + b] =
            static_cast<uint8_t>(sorted[i].words[w] >> (56 - 8 * b));
      }
    }
    std::span<const uint8_t> copy;
    if (copies) {
      copy = {records.data() + size_t{sorted[i].index} * kRecordSize,
              kRecordSize};
    }
    s = builder->Add({key, kKeyLength[k]}, sorted[i].position, copy);
  }
  if (s.ok()) s = builder->Finish(records_->state().generation, &keys_[k]);
  return s;
}

}  // namespace lintel::store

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
#include "store/base/worker.h"
#include "store/door_file_impl.h"

namespace lintel::store {

using namespace door_internal;

namespace {

constexpr char kTempDataName[] = "LN.DAT.NEW";
// A key rebuild gathers the records it scans in batches of this many bytes,
// two at a time: a batch full, each key's worker sorts its entries into a
// run while the scan fills the other. When the records do not fit in one
// batch, the runs go to the key file's name with kSpillSuffix and are merged
// through read buffers of kSortBudget bytes in all, one key at a time.
constexpr size_t kBatchBytes = 8 * 1024 * 1024;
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

// A batch of scanned records, each its position and its packed bytes.
struct DoorFile::Impl::RecordBatch {
  static constexpr size_t kEach = 4 + kRecordSize;
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;  // records
  size_t count = 0;
  const uint8_t* At(size_t i) const { return bytes.get() + i * kEach; }
};

// One key's sorted run of a batch: the entries of its records, encoded as
// the key file holds them, in key order, each behind its 2-byte length.
struct DoorFile::Impl::KeyRun {
  explicit KeyRun(int key) : k(key) {}
  int k;
  std::vector<Keyed<std::array<uint64_t, EntryKey::kWords>>> keys;
  KeyedSort<std::array<uint64_t, EntryKey::kWords>> sort;
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;  // records
  size_t used = 0;

  // Makes room for a run of `n` records, so that Make allocates nothing.
  void Prepare(size_t n) {
    keys.resize(n);
    sort.Prepare(n);
    if (capacity < n) {
      bytes.reset(new uint8_t[n * (2 + kKeyLength[k] + 4 + kKeyPayload[k])]);
      capacity = n;
    }
  }

  // Memory only, so that a worker can do it.
  void Make(const RecordBatch& batch) {
    const size_t kl = kKeyLength[k];
    const EntryKey key_of{k};
    std::array<uint8_t, kMaxKeyWidth> key;
    for (size_t i = 0; i < batch.count; ++i) {
      KeyOfPacked(static_cast<size_t>(k), batch.At(i) + 4, key.data());
      keys[i] = {key_of({key.data(), kl}), static_cast<uint32_t>(i)};
    }
    sort.Sort(keys);
    CopyBytes copy_buf;
    uint8_t* out = bytes.get();
    constexpr size_t kAhead = 8;
    for (size_t j = 0; j < batch.count; ++j) {
      if (j + kAhead < batch.count) {
        const uint8_t* later = batch.At(keys[j + kAhead].index);
        for (size_t line = 0; line < RecordBatch::kEach; line += 64) {
          __builtin_prefetch(later + line);
        }
      }
      const uint8_t* at = batch.At(keys[j].index);
      const uint8_t* record = at + 4;
      uint8_t* entry = out + 2;
      KeyOfPacked(static_cast<size_t>(k), record, entry);
      std::memcpy(entry + kl, at, 4);
      const std::span<const uint8_t> copy =
          kKeyPayload[k] == 0
              ? std::span<const uint8_t>()
              : EncodeCopy(static_cast<size_t>(k), record, copy_buf);
      if (!copy.empty()) std::memcpy(entry + kl + 4, copy.data(), copy.size());
      const size_t n = kl + 4 + copy.size();
      out[0] = static_cast<uint8_t>(n);
      out[1] = static_cast<uint8_t>(n >> 8);
      out += 2 + n;
    }
    used = static_cast<size_t>(out - bytes.get());
  }
};

// Rebuilds the key files that `keep` does not hold from one sequential
// scan of the records. The scan gathers the records in batches; for each
// key, a batch becomes a run of entries encoded as the key file holds them,
// sorted by key on a worker thread while the scan fills the next batch.
// When the records fill one batch, that run goes to the tree's bulk build
// as it is; otherwise the runs are written to a scratch file beside the key
// file and merged (EntrySort) into the bulk build. Every file operation is
// made on this thread, in a fixed order, and the memory a rebuild takes
// does not grow with the number of doors.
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
  std::array<std::unique_ptr<KeyRun>, 2> runs;
  for (int k = 0; k < 2; ++k) {
    if (keep[k] != nullptr) continue;
    sorts[k] = std::make_unique<EntrySort>(
        fs_, std::string(kKeyNames[k]) + kSpillSuffix, kSortBudget,
        kKeyLength[k] + 4 + kKeyPayload[k], EntryKey{k},
        EntrySort::Sorting::kWorker);
    runs[k] = std::make_unique<KeyRun>(k);
  }
  std::array<RecordBatch, 2> batches;
  for (RecordBatch& b : batches) {
    b.capacity =
        std::max<size_t>(std::min(count, kBatchBytes / RecordBatch::kEach), 1);
    b.bytes.reset(new uint8_t[b.capacity * RecordBatch::kEach]);
  }
  std::array<Worker, 2> workers;
  size_t cur = 0;
  bool sorting = false;  // the workers have the other batch
  bool spilled = false;
  // The batch the workers had becomes a run in each key's scratch file.
  auto settle = [&]() -> Status {
    if (!sorting) return Status::Ok();
    for (Worker& w : workers) w.Wait();
    sorting = false;
    for (int k = 0; k < 2; ++k) {
      if (sorts[k] == nullptr) continue;
      Status added = sorts[k]->AddRun({runs[k]->bytes.get(), runs[k]->used});
      if (!added.ok()) return OwnFileFailed(sorts[k]->spill_name(), added);
    }
    return Status::Ok();
  };
  // The batch being filled goes to the workers; the other one fills.
  auto turn = [&]() -> Status {
    Status settled = settle();
    if (!settled.ok()) return settled;
    for (int k = 0; k < 2; ++k) {
      if (runs[k] == nullptr) continue;
      runs[k]->Prepare(batches[cur].count);
      workers[k].Start(
          [run = runs[k].get(), &batch = batches[cur]] { run->Make(batch); });
    }
    sorting = true;
    cur ^= 1;
    batches[cur].count = 0;
    return Status::Ok();
  };
  uint64_t scanned = 0;
  s = records_->Scan([&](uint32_t position, const uint8_t* record) {
    ++scanned;
    RecordBatch& b = batches[cur];
    if (b.count == b.capacity) {
      spilled = true;
      Status turned = turn();
      if (!turned.ok()) return turned;
    }
    uint8_t* at =
        batches[cur].bytes.get() + batches[cur].count * RecordBatch::kEach;
    std::memcpy(at, &position, 4);
    std::memcpy(at + 4, record, kRecordSize);
    ++batches[cur].count;
    return Status::Ok();
  });
  if (s.ok() && scanned != count) s = Status(kDamagedData);
  if (s.ok() && (spilled || batches[cur].count > 0)) s = turn();
  if (s.ok() && !spilled) {
    for (Worker& w : workers) w.Wait();
    sorting = false;
  }
  if (s.ok()) s = settle();
  for (Worker& w : workers) w.Wait();
  for (RecordBatch& b : batches) b = RecordBatch();
  if (!s.ok()) return s;
  for (int k = 0; k < 2 && s.ok(); ++k) {
    if (keep[k] != nullptr) {
      keys_[k] = std::move(keep[k]);
      continue;
    }
    if (spilled) {
      runs[k].reset();
      s = WriteKey(k, sorts[k].get(), nullptr);
    } else {
      // One batch held every record: its run is the key's whole order.
      s = WriteKey(k, nullptr, runs[k].get());
    }
    sorts[k].reset();
    runs[k].reset();
  }
  if (s.ok()) s = records_->TrimGrowth();
  return s;
}

Status DoorFile::Impl::WriteKey(int k, EntrySort* sorted, const KeyRun* run) {
  std::unique_ptr<File> file;
  Status s = fs_.Open(kKeyNames[k], OpenMode::kCreate, &file);
  if (!s.ok()) return s;
  std::unique_ptr<KeyFile::Builder> builder;
  s = KeyFile::StartBuild(std::move(file), k + 1, kKeyLength[k], kKeyUnique[k],
                          kKeyPayload[k], records_->file_set_id(),
                          records_->state().record_count, &builder);
  if (!s.ok()) return s;
  const size_t kl = kKeyLength[k];
  auto add = [&](std::span<const uint8_t> e) {
    uint32_t position;
    std::memcpy(&position, e.data() + kl, 4);
    return builder->Add(e.first(kl), position, e.subspan(kl + 4));
  };
  if (sorted != nullptr) {
    // The merge's worker hands the entries to the builder on a thread of
    // its own; the pages it fills are written here.
    builder->KeepPages();
    std::vector<KeyFile::Builder::Chunk> chunks;
    s = sorted->FinishAside(
        add, [&] { builder->TakeKept(&chunks); },
        [&] { return builder->WriteKept(chunks); });
  } else {
    for (size_t at = 0; at < run->used && s.ok();) {
      const size_t n = size_t{run->bytes[at]} | size_t{run->bytes[at + 1]} << 8;
      s = add({run->bytes.get() + at + 2, n});
      at += 2 + n;
    }
  }
  if (s.ok()) s = builder->Finish(records_->state().generation, &keys_[k]);
  return s;
}

}  // namespace lintel::store

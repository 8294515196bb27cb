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
// two at a time: a batch full, workers sort its entries into runs while the
// scan fills the other. When the records do not fit in one batch, the runs
// go to the key file's name with kSpillSuffix and are merged, both keys at
// once, each through read buffers of kSortBudget bytes in all.
constexpr size_t kBatchBytes = 6 * 1024 * 1024;
// A batch among several is sorted in this many parts, each a run of its
// own made on a worker of its own.
constexpr size_t kParts = 2;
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

// A sort entry: the folded key's length without its closing blanks (one
// byte), those bytes, the position, the copy. Its key is the folded key,
// blank to its width and zero beyond, read as big-endian words (the last
// overlapping the one before it). Runs hold their entries in position order
// for equal keys.
struct DoorFile::Impl::EntryKey {
  static constexpr size_t kWords = (kMaxKeyWidth + 7) / 8;
  static_assert(kMaxKeyWidth >= 8 && kMaxKeyWidth < 256);
  using Words = std::array<uint64_t, kWords>;
  int k;

  // Writes the entry of `record` at `position` to `out` (room for
  // MostBytes(k)); returns its length.
  static size_t Encode(int k, const uint8_t* record, uint32_t position,
                       uint8_t* out, CopyBytes& buf) {
    const size_t kl = kKeyLength[k];
    KeyOfPacked(static_cast<size_t>(k), record, out + 1);
    size_t t = kl;
    while (t > 0 && out[t] == ' ') --t;
    out[0] = static_cast<uint8_t>(t);
    std::memcpy(out + 1 + t, &position, 4);
    size_t n = 1 + t + 4;
    if (kKeyPayload[k] != 0) {
      const std::span<const uint8_t> copy =
          EncodeCopy(static_cast<size_t>(k), record, buf);
      std::memcpy(out + n, copy.data(), copy.size());
      n += copy.size();
    }
    return n;
  }
  static constexpr size_t MostBytes(int k) {
    return 1 + kKeyLength[k] + 4 + kKeyPayload[k];
  }

  // The entry's key at its whole width, its position and its copy.
  struct Parts {
    std::array<uint8_t, kMaxKeyWidth> key;
    uint32_t position;
    std::span<const uint8_t> copy;
  };
  static Parts Split(int k, std::span<const uint8_t> e) {
    Parts p;
    const size_t t = e[0];
    std::memcpy(p.key.data(), e.data() + 1, t);
    std::memset(p.key.data() + t, ' ', kKeyLength[k] - t);
    std::memcpy(&p.position, e.data() + 1 + t, 4);
    p.copy = e.subspan(1 + t + 4);
    return p;
  }

  Words operator()(std::span<const uint8_t> e) const {
    std::array<uint8_t, kMaxKeyWidth> key{};
    const size_t t = e[0];
    std::memcpy(key.data(), e.data() + 1, t);
    std::memset(key.data() + t, ' ', kKeyLength[k] - t);
    return Of(key);
  }
  // The words of a key written at its whole width, zero beyond.
  static Words Of(const std::array<uint8_t, kMaxKeyWidth>& key) {
    Words words;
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

// One key's sorted runs of the batches: the sort entries (EntryKey) of a
// batch's records in key order, each behind its 2-byte length. The run made
// last is kept while the next is made, so that it can be written meanwhile.
struct DoorFile::Impl::KeyRun {
  explicit KeyRun(int key) : k(key) {}
  struct Run {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;  // records
    size_t used = 0;
  };
  int k;
  std::vector<Keyed<EntryKey::Words>> keys;
  KeyedSort<EntryKey::Words> sort;
  std::array<Run, 2> runs;
  size_t made = 0;  // runs[made] is the run made last

  std::span<const uint8_t> Last() const {
    return {runs[made].bytes.get(), runs[made].used};
  }

  // Makes room for a run of `n` records, so that Make allocates nothing.
  void Prepare(size_t n) {
    keys.resize(n);
    sort.Prepare(n);
    Run& next = runs[made ^ 1];
    if (next.capacity < n) {
      next.bytes.reset(new uint8_t[n * (2 + EntryKey::MostBytes(k))]);
      next.capacity = n;
    }
  }

  // The run of the batch's records [begin, end), which Prepare made room
  // for. Memory only, so that a worker can do it.
  void Make(const RecordBatch& batch, size_t begin, size_t end) {
    std::array<uint8_t, kMaxKeyWidth> key{};
    for (size_t i = begin; i < end; ++i) {
      KeyOfPacked(static_cast<size_t>(k), batch.At(i) + 4, key.data());
      keys[i - begin] = {EntryKey::Of(key), static_cast<uint32_t>(i)};
    }
    sort.Sort(keys);
    CopyBytes copy_buf;
    Run& run = runs[made ^ 1];
    uint8_t* out = run.bytes.get();
    constexpr size_t kAhead = 8;
    const size_t n = end - begin;
    for (size_t j = 0; j < n; ++j) {
      if (j + kAhead < n) {
        const uint8_t* later = batch.At(keys[j + kAhead].index);
        for (size_t line = 0; line < RecordBatch::kEach; line += 64) {
          __builtin_prefetch(later + line);
        }
      }
      const uint8_t* at = batch.At(keys[j].index);
      uint32_t position;
      std::memcpy(&position, at, 4);
      const size_t n = EntryKey::Encode(k, at + 4, position, out + 2, copy_buf);
      out[0] = static_cast<uint8_t>(n);
      out[1] = static_cast<uint8_t>(n >> 8);
      out += 2 + n;
    }
    run.used = static_cast<size_t>(out - run.bytes.get());
    made ^= 1;
  }
};

// Rebuilds the key files that `keep` does not hold from one sequential
// scan of the records. The scan gathers the records in batches; for each
// key, a batch becomes a run of entries encoded as the key file holds them,
// sorted by key on a worker thread while the scan fills the next batch.
// When the records fill one batch, that run goes to the tree's bulk build
// as it is; otherwise each batch is sorted in kParts runs on as many
// workers a key, and the runs are written to a scratch file beside the key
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
  // Key k's runs of a batch's parts: runs[k * kParts + part].
  std::array<std::unique_ptr<KeyRun>, 2 * kParts> runs;
  for (int k = 0; k < 2; ++k) {
    if (keep[k] != nullptr) continue;
    sorts[k] = std::make_unique<EntrySort>(
        fs_, std::string(kKeyNames[k]) + kSpillSuffix, kSortBudget,
        EntryKey::MostBytes(k), EntryKey{k}, EntrySort::Sorting::kWorker);
    for (size_t part = 0; part < kParts; ++part) {
      runs[k * kParts + part] = std::make_unique<KeyRun>(k);
    }
  }
  std::array<RecordBatch, 2> batches;
  for (RecordBatch& b : batches) {
    b.capacity =
        std::max<size_t>(std::min(count, kBatchBytes / RecordBatch::kEach), 1);
    b.bytes.reset(new uint8_t[b.capacity * RecordBatch::kEach]);
  }
  std::array<Worker, 2 * kParts> workers;
  size_t cur = 0;
  bool made = false;  // the workers have made runs not yet written
  bool spilled = false;
  using Made = std::array<std::span<const uint8_t>, 2 * kParts>;
  // The runs made of a batch, each key's in the order of its parts.
  auto write = [&](const Made& last) {
    for (size_t r = 0; r < last.size(); ++r) {
      EntrySort* sort = sorts[r / kParts].get();
      if (sort == nullptr) continue;
      Status added = sort->AddRun(last[r]);
      if (!added.ok()) return OwnFileFailed(sort->spill_name(), added);
    }
    return Status::Ok();
  };
  // The batch being filled goes to the workers, and the other one fills;
  // the runs they made of the batch before are written meanwhile.
  auto turn = [&]() -> Status {
    for (Worker& w : workers) w.Wait();
    Made last;
    const RecordBatch& batch = batches[cur];
    const size_t parts = spilled ? kParts : 1;
    for (size_t r = 0; r < runs.size(); ++r) {
      const size_t part = r % kParts;
      if (runs[r] == nullptr || part >= parts) continue;
      last[r] = runs[r]->Last();
      const size_t begin = batch.count * part / parts;
      const size_t end = batch.count * (part + 1) / parts;
      runs[r]->Prepare(end - begin);
      workers[r].Start([run = runs[r].get(), &batch, begin, end] {
        run->Make(batch, begin, end);
      });
    }
    const bool write_made = made && spilled;
    made = true;
    cur ^= 1;
    batches[cur].count = 0;
    return write_made ? write(last) : Status::Ok();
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
  for (Worker& w : workers) w.Wait();
  if (s.ok() && spilled) {
    Made last;
    for (size_t r = 0; r < runs.size(); ++r) {
      if (runs[r] != nullptr) last[r] = runs[r]->Last();
    }
    s = write(last);
  }
  for (RecordBatch& b : batches) b = RecordBatch();
  if (!s.ok()) return s;
  for (int k = 0; k < 2; ++k) {
    if (keep[k] != nullptr) keys_[k] = std::move(keep[k]);
  }
  if (spilled) {
    for (auto& run : runs) run.reset();
    s = WriteKeys({sorts[0].get(), sorts[1].get()});
  } else {
    // One batch held every record: its run is the key's whole order.
    for (int k = 0; k < 2 && s.ok(); ++k) {
      if (runs[k * kParts] != nullptr) s = WriteKey(k, *runs[k * kParts]);
    }
  }
  for (auto& sort : sorts) sort.reset();
  if (s.ok()) s = records_->TrimGrowth();
  return s;
}

Status DoorFile::Impl::StartKey(int k,
                                std::unique_ptr<KeyFile::Builder>* builder) {
  std::unique_ptr<File> file;
  Status s = fs_.Open(kKeyNames[k], OpenMode::kCreate, &file);
  if (!s.ok()) return s;
  return KeyFile::StartBuild(
      std::move(file), k + 1, kKeyLength[k], kKeyUnique[k], kKeyPayload[k],
      records_->file_set_id(), records_->state().record_count, builder);
}

Status DoorFile::Impl::AddEntry(int k, KeyFile::Builder& builder,
                                std::span<const uint8_t> e) {
  const EntryKey::Parts p = EntryKey::Split(k, e);
  return builder.Add({p.key.data(), kKeyLength[k]}, p.position, p.copy);
}

Status DoorFile::Impl::WriteKey(int k, const KeyRun& run) {
  std::unique_ptr<KeyFile::Builder> builder;
  Status s = StartKey(k, &builder);
  const std::span<const uint8_t> bytes = run.Last();
  for (size_t at = 0; at < bytes.size() && s.ok();) {
    const size_t n = size_t{bytes[at]} | size_t{bytes[at + 1]} << 8;
    s = AddEntry(k, *builder, bytes.subspan(at + 2, n));
    at += 2 + n;
  }
  if (s.ok()) s = builder->Finish(records_->state().generation, &keys_[k]);
  return s;
}

Status DoorFile::Impl::WriteKeys(std::array<EntrySort*, 2> sorted) {
  // Each key's merge hands its entries to its builder on a worker of its
  // own; the pages the builders fill are written here.
  struct Feed {
    Impl* impl;
    int k;
    KeyFile::Builder* builder;
    Status operator()(std::span<const uint8_t> e) const {
      return impl->AddEntry(k, *builder, e);
    }
  };
  struct Take {
    KeyFile::Builder* builder;
    std::vector<KeyFile::Builder::Chunk>* chunks;
    void operator()() const { builder->TakeKept(chunks); }
  };
  struct Write {
    KeyFile::Builder* builder;
    std::vector<KeyFile::Builder::Chunk>* chunks;
    Status operator()() const { return builder->WriteKept(*chunks); }
  };
  std::array<std::unique_ptr<KeyFile::Builder>, 2> builders;
  std::array<std::vector<KeyFile::Builder::Chunk>, 2> chunks;
  std::vector<EntrySort*> sorts;
  std::vector<Feed> feeds;
  std::vector<Take> takes;
  std::vector<Write> writes;
  std::vector<int> built;
  Status s;
  for (int k = 0; k < 2 && s.ok(); ++k) {
    if (sorted[k] == nullptr) continue;
    s = StartKey(k, &builders[k]);
    if (!s.ok()) break;
    KeyFile::Builder* b = builders[k].get();
    b->KeepPages();
    sorts.push_back(sorted[k]);
    feeds.push_back({this, k, b});
    takes.push_back({b, &chunks[k]});
    writes.push_back({b, &chunks[k]});
    built.push_back(k);
  }
  if (s.ok()) {
    s = EntrySort::FinishTogether(
        std::span<EntrySort* const>(sorts), std::span<Feed>(feeds),
        std::span<Take>(takes), std::span<Write>(writes));
  }
  for (int k : built) {
    if (s.ok())
      s = builders[k]->Finish(records_->state().generation, &keys_[k]);
  }
  return s;
}

}  // namespace lintel::store

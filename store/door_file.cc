// The door file: records and memos in RecordFile (record_file.cc, which also
// holds the crash-safety rules), one KeyFile per key, and the sequence state
// the reads walk.
//
// A sequence is two bounds in the order of (folded key value, position):
// read next takes the first entry not below `next_`, read previous the last
// entry below `prev_`. Reading entry e sets them to just after e and to e,
// so the two directions continue from the record last read. Positions in a
// bound are 64-bit so that "just after the highest position" fits.
#include "store/door_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <random>
#include <string>

#include "store/btree.h"
#include "store/record_file.h"

namespace lintel::store {
namespace {

constexpr char kTempDataName[] = "LN.DAT.NEW";
constexpr const char* kKeyNames[2] = {"LN.K01", "LN.K02"};
constexpr uint32_t kKeyLength[2] = {30, 25};
constexpr size_t kKeyOffset[2] = {0, 46};
constexpr bool kKeyUnique[2] = {true, false};
// The name key's entries carry a copy of their record, so that stepping
// through the names (the main list) reads the key file alone. The author
// key's do not: its records are read from LN.DAT, which keeps its rebuild
// and its file small.
constexpr uint32_t kKeyPayload[2] = {kRecordSize, 0};
constexpr size_t kMaxKeyLength = 30;

// The cache hint is read as a share of a 16 MiB budget, capped, so browsing
// stays small whatever the machine has free.
constexpr size_t kDefaultKeyCache = 256 * 1024;
constexpr double kHintBudget = 16.0 * 1024 * 1024;
constexpr size_t kMaxKeyCache = 4 * 1024 * 1024;

using KeyBytes = std::array<uint8_t, kMaxKeyLength>;

struct Entry {
  KeyBytes key{};
  uint32_t position = 0;
  std::array<uint8_t, kRecordSize> record{};
};

struct Bound {
  KeyBytes key{};
  uint64_t position = 0;
};

Bound Lowest() { return Bound(); }
Bound Highest() {
  Bound b;
  b.key.fill(0xFF);
  b.position = uint64_t{UINT32_MAX} + 1;
  return b;
}

void Fold(const void* field, size_t n, uint8_t* out) {
  const auto* p = static_cast<const uint8_t*>(field);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
  }
}

KeyBytes KeyOfRecord(int k, const uint8_t* record) {
  KeyBytes key{};
  Fold(record + kKeyOffset[k], kKeyLength[k], key.data());
  return key;
}

// What an entry of key k carries of `record`.
std::span<const uint8_t> CopyFor(
    int k, const std::array<uint8_t, kRecordSize>& record) {
  if (kKeyPayload[k] == 0) return {};
  return record;
}

bool SameKey(int k, const KeyBytes& a, const KeyBytes& b) {
  return std::memcmp(a.data(), b.data(), kKeyLength[k]) == 0;
}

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

void DefaultFatal(std::string_view operation, int16_t code,
                  std::string_view text) {
  std::fprintf(stderr, "%s\n", FatalReport(operation, code, text).c_str());
  std::exit(255);
}

}  // namespace

class DoorFile::Impl final : public internal::MemoSource {
 public:
  Impl(DoorFile& door, FileSystem& fs) : door_(door), fs_(fs) {
    cache_limit_.fill(kDefaultKeyCache);
  }
  ~Impl() {
    Defer(door_.D_COMMTS, nullptr);
    Close();
  }

  // --- buffers ---

  void Pack(uint8_t* r) const {
    auto put = [&](size_t offset, const auto& field) {
      std::memcpy(r + offset, field.data(), field.size());
    };
    put(0, door_.D_NAME);
    put(30, door_.D_VER);
    put(38, door_.D_DATE);
    put(46, door_.D_AUTHOR);
    put(71, door_.D_REGNUM);
    put(91, door_.D_COST);
    put(95, door_.D_BBS);
    put(125, door_.DBBSPHN);
  }

  void Unpack(const uint8_t* r) {
    auto get = [&](size_t offset, auto& field) {
      std::memcpy(field.data(), r + offset, field.size());
    };
    get(0, door_.D_NAME);
    get(30, door_.D_VER);
    get(38, door_.D_DATE);
    get(46, door_.D_AUTHOR);
    get(71, door_.D_REGNUM);
    get(91, door_.D_COST);
    get(95, door_.D_BBS);
    get(125, door_.DBBSPHN);
  }

  // --- the memo a read leaves to be fetched on first use ---

  // After reading the record at `position` by `op`.
  void DeferMemo(uint32_t position, const char* op) {
    memo_position_ = position;
    memo_op_ = op;
    current_memo_known_ = false;
    Defer(door_.D_COMMTS, this);
  }

  void FetchMemo(char* text) override {
    std::array<uint8_t, kMemoSize> memo;
    Status s = records_ != nullptr
                   ? records_->ReadMemo(memo_position_, memo.data())
                   : Status(kNotOpen);
    if (!s.ok()) {
      std::memset(text, ' ', kMemoSize);
      return Fatal(memo_op_, s);
    }
    std::memcpy(text, memo.data(), kMemoSize);
    if (memo_position_ == current_) {
      current_memo_ = memo;
      current_memo_known_ = true;
    }
  }

  // The deferred memo into the buffer, before the file it would come from
  // changes or closes.
  void SettleMemo() { (void)door_.D_COMMTS.data(); }

  // The stored memo of the current record, to tell whether a rewrite
  // changes it.
  Status CurrentMemo(const std::array<uint8_t, kMemoSize>** memo) {
    if (!current_memo_known_) {
      Status s = records_->ReadMemo(current_, current_memo_.data());
      if (!s.ok()) return s;
      current_memo_known_ = true;
    }
    *memo = &current_memo_;
    return Status::Ok();
  }

  KeyBytes BufferKey(int k) const {
    KeyBytes key{};
    if (k == 0) {
      Fold(door_.D_NAME.data(), door_.D_NAME.size(), key.data());
    } else {
      Fold(door_.D_AUTHOR.data(), door_.D_AUTHOR.size(), key.data());
    }
    return key;
  }

  void ClearRecord(int mode) {
    code_ = kOk;
    const char c = mode == -1 ? '\0' : mode == 1 ? '\xFF' : ' ';
    door_.D_NAME.fill(c);
    door_.D_VER.fill(c);
    door_.D_DATE.fill(c);
    door_.D_AUTHOR.fill(c);
    door_.D_REGNUM.fill(c);
    door_.D_COST.fill(c);
    door_.D_BBS.fill(c);
    door_.DBBSPHN.fill(c);
    door_.D_COMMTS.fill(c);
  }

  // --- opening and closing ---

  void Open() {
    Close();
    code_ = kOk;
    std::unique_ptr<RecordFile> records;
    Status s = RecordFile::Open(fs_, &records);
    if (!s.ok()) {
      code_ = s.code();
      return;
    }
    records_ = std::move(records);
    ResetSequence();
    s = OpenKeys();
    if (s.code() == kDamagedData) DropAll();
    if (!s.ok()) {
      // Otherwise LN.DAT stays open and locked for RebuildKeys.
      code_ = s.code();
      return;
    }
    if (records_->read_only()) code_ = kReadOnly;
  }

  void Create() {
    Close();
    code_ = kOk;
    Status s = CreateFiles();
    if (!s.ok()) {
      DropAll();
      code_ = s.code();
      return;
    }
    ResetSequence();
  }

  void RebuildKeys() {
    code_ = kOk;
    if (records_ == nullptr) {
      std::unique_ptr<RecordFile> records;
      Status s = RecordFile::Open(fs_, &records);
      if (!s.ok()) {
        code_ = s.code();
        return;
      }
      records_ = std::move(records);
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
      code_ = s.code();
      return;
    }
    OpenCursors();
    ResetSequence();
    if (records_->read_only()) code_ = kReadOnly;
  }

  void Close() {
    code_ = kOk;
    Status s;
    if (records_ != nullptr && Ready() && keys_dirty_ && !Stopped() &&
        !records_->read_only()) {
      s = records_->Flush();
      for (int k = 0; k < 2 && s.ok(); ++k) {
        s = keys_[k]->MarkClean(records_->state().generation);
      }
    }
    DropAll();
    code_ = s.code();
  }

  // --- sequences and reads ---

  void SetSequence(Key key) {
    code_ = kOk;
    seq_ = static_cast<int>(key);
    next_ = Lowest();
    prev_ = Highest();
  }

  void SetSequenceAt(Key key) {
    code_ = kOk;
    seq_ = static_cast<int>(key);
    next_.key = BufferKey(seq_);
    next_.position = 0;
    prev_ = next_;
  }

  void SetSequenceAt(Key key, uint32_t position) {
    code_ = kOk;
    seq_ = static_cast<int>(key);
    next_.key = BufferKey(seq_);
    next_.position = position;
    prev_.key = next_.key;
    prev_.position = uint64_t{position} + 1;
  }

  void Read(bool forward) {
    const char* op = forward ? "read next" : "read previous";
    code_ = kOk;
    if (!Ready()) {
      code_ = kNotOpen;
      return;
    }
    bool found = false;
    Entry e;
    Status s = forward ? FindNext(seq_, next_, &found, &e)
                       : FindPrev(seq_, prev_, &found, &e);
    if (!s.ok()) return KeyFault(op, seq_, s);
    if (!found) {
      code_ = kRecordNotAvailable;
      return;
    }
    if (Fetch(op, e)) SetBoundsAt(e);
  }

  bool AtEdge(bool end) {
    code_ = kOk;
    if (!Ready()) return true;
    bool found = false;
    Entry e;
    Status s = end ? FindNext(seq_, next_, &found, &e)
                   : FindPrev(seq_, prev_, &found, &e);
    if (!s.ok()) {
      KeyFault(end ? "at end" : "at start", seq_, s);
      return true;
    }
    return !found;
  }

  uint32_t Position() const { return current_; }

  void ReadByPosition(uint32_t position) {
    code_ = kOk;
    if (position == 0) {
      current_ = 0;
      return;
    }
    if (records_ == nullptr) {
      code_ = kNotOpen;
      return;
    }
    Status s = records_->Read(position, record_.data(), nullptr);
    if (s.code() == kBadPosition) {
      current_ = 0;
      code_ = kBadPosition;
      return;
    }
    if (!s.ok()) return Fatal("read by position", s);
    MakeRead(position, "read by position");
    Entry e;
    e.key = KeyOfRecord(seq_, current_record_.data());
    e.position = position;
    SetBoundsAt(e);
  }

  void Skip(int n) {
    code_ = kOk;
    if (!Ready()) {
      code_ = kNotOpen;
      return;
    }
    const bool forward = n > 0;
    for (int64_t i = 0; i < std::abs(int64_t{n}); ++i) {
      bool found = false;
      Entry e;
      Status s = forward ? FindNext(seq_, next_, &found, &e)
                         : FindPrev(seq_, prev_, &found, &e);
      if (!s.ok()) return KeyFault("skip", seq_, s);
      if (!found) {
        next_ = prev_ = forward ? Highest() : Lowest();
        code_ = kRecordNotAvailable;
        return;
      }
      SetBoundsAt(e);
    }
  }

  // --- changes ---

  void Add() {
    if (!StartChange(false)) return;
    Pack(record_.data());
    std::memcpy(memo_.data(), door_.D_COMMTS.data(), kMemoSize);
    const KeyBytes name = KeyOfRecord(0, record_.data());
    uint32_t holder = 0;
    Status s = keys_[0]->Find({name.data(), kKeyLength[0]}, &holder);
    if (!s.ok()) return ChangeFailed(s);
    if (holder != 0) {
      code_ = kDuplicateKey;
      return;
    }
    uint32_t position = 0;
    bool committed = false;
    s = records_->Add(record_.data(), memo_.data(), &position, &committed);
    if (committed) {
      Status ks = UpdateKeys([&](int k) {
        const KeyBytes key = KeyOfRecord(k, record_.data());
        return keys_[k]->Insert({key.data(), kKeyLength[k]}, position,
                                CopyFor(k, record_));
      });
      MakeCurrent(position);
      SetBoundsAtCurrent();
      if (s.ok()) s = ks;
    }
    if (!s.ok()) ChangeFailed(s);
  }

  void Rewrite() {
    if (!StartChange(true)) return;
    Pack(record_.data());
    std::memcpy(memo_.data(), door_.D_COMMTS.data(), kMemoSize);
    const KeyBytes name = KeyOfRecord(0, record_.data());
    const KeyBytes old_name = KeyOfRecord(0, current_record_.data());
    if (!SameKey(0, name, old_name)) {
      uint32_t holder = 0;
      Status s = keys_[0]->Find({name.data(), kKeyLength[0]}, &holder);
      if (!s.ok()) return ChangeFailed(s);
      if (holder != 0 && holder != current_) {
        code_ = kDuplicateKey;
        return;
      }
    }
    const bool same_record = record_ == current_record_;
    const std::array<uint8_t, kMemoSize>* stored = nullptr;
    if (Status s = CurrentMemo(&stored); !s.ok()) return ChangeFailed(s);
    const bool same_memo = memo_ == *stored;
    if (same_record && same_memo) return;  // nothing to write
    bool committed = false;
    Status s =
        records_->Rewrite(current_, same_record ? nullptr : record_.data(),
                          same_memo ? nullptr : memo_.data(), &committed);
    if (committed) {
      Status ks = UpdateKeys([&](int k) {
        const KeyBytes from = KeyOfRecord(k, current_record_.data());
        const KeyBytes to = KeyOfRecord(k, record_.data());
        if (!SameKey(k, from, to)) {
          Status e = keys_[k]->Erase({from.data(), kKeyLength[k]}, current_);
          if (!e.ok()) return e;
          return keys_[k]->Insert({to.data(), kKeyLength[k]}, current_,
                                  CopyFor(k, record_));
        }
        if (same_record || kKeyPayload[k] == 0) return Status::Ok();
        return keys_[k]->SetPayload({to.data(), kKeyLength[k]}, current_,
                                    record_);
      });
      MakeCurrent(current_);
      SetBoundsAtCurrent();
      if (s.ok()) s = ks;
    }
    if (!s.ok()) ChangeFailed(s);
  }

  void Delete() {
    if (!StartChange(true)) return;
    SettleMemo();
    bool committed = false;
    Status s = records_->Delete(current_, &committed);
    if (committed) {
      Status ks = UpdateKeys([&](int k) {
        const KeyBytes key = KeyOfRecord(k, current_record_.data());
        return keys_[k]->Erase({key.data(), kKeyLength[k]}, current_);
      });
      current_ = 0;
      if (s.ok()) s = ks;
    }
    if (!s.ok()) ChangeFailed(s);
  }

  bool IsDuplicate(Key key) {
    code_ = kOk;
    const int k = static_cast<int>(key);
    if (!kKeyUnique[k] || !Ready()) return false;
    const KeyBytes value = BufferKey(k);
    if (current_ != 0 &&
        SameKey(k, value, KeyOfRecord(k, current_record_.data()))) {
      return false;
    }
    uint32_t holder = 0;
    Status s = keys_[k]->Find({value.data(), kKeyLength[k]}, &holder);
    if (!s.ok()) {
      KeyFault("duplicate test", k, s);
      return false;
    }
    return holder != 0 && holder != current_;
  }

  // --- cache ---

  void CacheHint(Key key, double fraction) {
    code_ = kOk;
    const int k = static_cast<int>(key);
    const double share =
        (fraction > 0 ? std::min(fraction, 1.0) : 0.0) * kHintBudget;
    cache_limit_[k] =
        std::clamp(static_cast<size_t>(share), kDefaultKeyCache, kMaxKeyCache);
    if (keys_[k] != nullptr) keys_[k]->SetCacheLimit(cache_limit_[k]);
  }

  void CacheRelease(Key key) {
    code_ = kOk;
    const int k = static_cast<int>(key);
    cache_limit_[k] = kDefaultKeyCache;
    if (keys_[k] != nullptr) keys_[k]->SetCacheLimit(cache_limit_[k]);
  }

  uint32_t RecordCount() const {
    return records_ != nullptr ? records_->state().record_count : 0;
  }

  FatalHandler fatal_;
  int16_t code_ = kOk;

 private:
  struct Walker {
    bool on = false;  // the cursor stands on `at`
    Entry at;
    uint64_t stamp = ~uint64_t{0};
  };
  // The last search, so that an at-end test and the read after it cost one
  // step together.
  struct Answer {
    bool set = false;
    int key = 0;
    bool forward = false;
    Bound bound;
    bool found = false;
    Entry entry;
    uint64_t stamp = 0;
  };

  bool Ready() const {
    return records_ != nullptr && keys_[0] != nullptr && keys_[1] != nullptr;
  }
  bool Stopped() const { return keys_failed_ || records_->writes_stopped(); }

  void ResetSequence() {
    seq_ = 0;
    next_ = Lowest();
    prev_ = Highest();
    current_ = 0;
    answer_.set = false;
  }

  void DropKeys() {
    for (auto& c : cursors_) c.reset();
    for (auto& k : keys_) k.reset();
    for (auto& w : walkers_) w = Walker();
    answer_.set = false;
    keys_dirty_ = false;
    keys_failed_ = false;
  }

  void DropAll() {
    SettleMemo();
    DropKeys();
    records_.reset();
    current_ = 0;
  }

  void OpenCursors() {
    for (int k = 0; k < 2; ++k) {
      keys_[k]->SetCacheLimit(cache_limit_[k]);
      cursors_[k].emplace(keys_[k]->NewCursor());
    }
  }

  // A damaged data file (36) wins over everything; then a file that is not a
  // key file of ours (38), since a rebuild would replace it; then other
  // failures (access, I/O), since a rebuild would meet them again; then 46.
  Status OpenKeys() {
    auto rank = [](const Status& s) {
      if (s.ok()) return 0;
      switch (s.code()) {
        case kKeyFileMustBeRebuilt:
          return 1;
        case kInvalidKeyFile:
          return 3;
        case kDamagedData:
          return 4;
        default:
          return 2;
      }
    };
    Status worst;
    for (int k = 0; k < 2; ++k) {
      Status s = OpenKey(k);
      if (rank(s) > rank(worst)) worst = s;
    }
    if (!worst.ok()) {
      DropKeys();
      return worst;
    }
    OpenCursors();
    return Status::Ok();
  }

  Status OpenKey(int k) {
    const char* name = kKeyNames[k];
    if (!fs_.Exists(name)) return Status(kKeyFileMustBeRebuilt);
    std::unique_ptr<File> file;
    Status s = fs_.Open(
        name, fs_.Writable(name) ? OpenMode::kReadWrite : OpenMode::kReadOnly,
        &file);
    if (s.code() == kFileNotFound) return Status(kKeyFileMustBeRebuilt);
    if (!s.ok()) return s;
    std::unique_ptr<KeyFile> key;
    s = KeyFile::Open(std::move(file), k + 1, kKeyLength[k], kKeyUnique[k],
                      kKeyPayload[k], &key);
    if (!s.ok()) return s;
    const KeyFile::Header& h = key->header();
    if (h.file_set_id != records_->file_set_id()) {
      return Status(kKeyFileMustBeRebuilt);
    }
    // A key file is marked clean at a generation only once LN.DAT holds it
    // durably, so LN.DAT cannot be older unless its newest redo slot was
    // damaged after the fact: its last change would be lost unseen.
    if (h.generation > records_->state().generation) {
      return Status(kDamagedData);
    }
    if (h.generation != records_->state().generation) {
      return Status(kKeyFileMustBeRebuilt);
    }
    keys_[k] = std::move(key);
    return Status::Ok();
  }

  Status CreateFiles() {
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
      s = RecordFile::Attach(std::move(data), std::move(memo), false,
                             &records_);
    }
    if (s.ok()) OpenCursors();
    return s;
  }

  // Rebuilds both key files from one sequential scan of the records. Each
  // entry carries its folded key packed into four big-endian words, so the
  // sort compares integers and never looks elsewhere; `index` finds its
  // record, kept in scan order for the entries' copies.
  struct SortEntry {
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

  Status BuildKeys() {
    const size_t count = records_->state().record_count;
    std::array<std::vector<SortEntry>, 2> entries;
    for (auto& e : entries) e.reserve(count);
    std::vector<uint8_t> records;
    records.reserve(count * kRecordSize);
    Status s = records_->Scan([&](uint32_t position, const uint8_t* record) {
      const uint32_t index =
          static_cast<uint32_t>(records.size() / kRecordSize);
      records.insert(records.end(), record, record + kRecordSize);
      for (int k = 0; k < 2; ++k) {
        uint8_t folded[32] = {};
        Fold(record + kKeyOffset[k], kKeyLength[k], folded);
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

  Status WriteKey(int k, const std::vector<SortEntry>& sorted,
                  const std::vector<uint8_t>& records) {
    std::unique_ptr<File> file;
    Status s = fs_.Open(kKeyNames[k], OpenMode::kCreate, &file);
    if (!s.ok()) return s;
    std::unique_ptr<KeyFile::Builder> builder;
    s = KeyFile::StartBuild(std::move(file), k + 1, kKeyLength[k],
                            kKeyUnique[k], kKeyPayload[k],
                            records_->file_set_id(), &builder);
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

  // --- walking the keys ---

  bool Stands(int k, const Entry& at, const Bound& b, uint64_t delta) const {
    return b.position == uint64_t{at.position} + delta &&
           SameKey(k, at.key, b.key);
  }

  Status SeekNotBelow(int k, const Bound& b) {
    KeyFile::Cursor& c = *cursors_[k];
    const std::span<const uint8_t> key(b.key.data(), kKeyLength[k]);
    if (b.position <= UINT32_MAX) {
      return c.Seek(key, static_cast<uint32_t>(b.position));
    }
    Status s = c.Seek(key, UINT32_MAX);
    if (s.ok() && c.Valid() && c.position() == UINT32_MAX &&
        std::memcmp(c.key().data(), b.key.data(), kKeyLength[k]) == 0) {
      s = c.Next();
    }
    return s;
  }

  bool Answered(int k, bool forward, const Bound& b, bool* found, Entry* e) {
    const Answer& a = answer_;
    if (!a.set || a.key != k || a.forward != forward || a.stamp != changes_ ||
        a.bound.position != b.position || !SameKey(k, a.bound.key, b.key)) {
      return false;
    }
    *found = a.found;
    *e = a.entry;
    return true;
  }

  // First entry not below b.
  Status FindNext(int k, const Bound& b, bool* found, Entry* e) {
    if (Answered(k, true, b, found, e)) return Status::Ok();
    const Walker& w = walkers_[k];
    Status s;
    if (w.stamp == changes_ && w.on && Stands(k, w.at, b, 1)) {
      s = cursors_[k]->Next();
    } else {
      s = SeekNotBelow(k, b);
    }
    return Settle(k, true, b, s, found, e);
  }

  // Last entry below b.
  Status FindPrev(int k, const Bound& b, bool* found, Entry* e) {
    if (Answered(k, false, b, found, e)) return Status::Ok();
    const Walker& w = walkers_[k];
    KeyFile::Cursor& c = *cursors_[k];
    Status s;
    if (w.stamp == changes_ && w.on && Stands(k, w.at, b, 0)) {
      s = c.Prev();
    } else {
      s = SeekNotBelow(k, b);
      if (s.ok()) s = c.Valid() ? c.Prev() : c.SeekLast();
    }
    return Settle(k, false, b, s, found, e);
  }

  Status Settle(int k, bool forward, const Bound& b, Status s, bool* found,
                Entry* e) {
    Walker& w = walkers_[k];
    answer_.set = false;
    if (!s.ok()) {
      w = Walker();
      return s;
    }
    const KeyFile::Cursor& c = *cursors_[k];
    w.stamp = changes_;
    w.on = c.Valid();
    if (w.on) {
      std::memcpy(w.at.key.data(), c.key().data(), kKeyLength[k]);
      w.at.position = c.position();
      if (kKeyPayload[k] > 0)
        std::memcpy(w.at.record.data(), c.payload().data(), kRecordSize);
    }
    *found = w.on;
    *e = w.at;
    answer_ = {true, k, forward, b, w.on, w.at, changes_};
    return Status::Ok();
  }

  void SetBoundsAt(const Entry& e) {
    next_.key = e.key;
    next_.position = uint64_t{e.position} + 1;
    prev_.key = e.key;
    prev_.position = e.position;
  }

  void SetBoundsAtCurrent() {
    Entry e;
    e.key = KeyOfRecord(seq_, current_record_.data());
    e.position = current_;
    SetBoundsAt(e);
  }

  // After a read: the record into the buffer, its memo deferred.
  void MakeRead(uint32_t position, const char* op) {
    current_ = position;
    current_record_ = record_;
    Unpack(record_.data());
    DeferMemo(position, op);
  }

  // After an add or rewrite of the buffers, which hold the record and memo.
  void MakeCurrent(uint32_t position) {
    current_ = position;
    current_record_ = record_;
    current_memo_ = memo_;
    current_memo_known_ = true;
  }

  // The record of entry e of the current key: the entry's copy, or read
  // from LN.DAT. A key entry with no record behind it, or with another key
  // value, means the key file is out of step.
  bool Fetch(const char* op, const Entry& e) {
    Status s;
    if (kKeyPayload[seq_] > 0) {
      record_ = e.record;
    } else {
      s = records_->Read(e.position, record_.data(), nullptr);
    }
    if (s.code() == kBadPosition ||
        (s.ok() && !SameKey(seq_, KeyOfRecord(seq_, record_.data()), e.key))) {
      KeyDamaged(op, seq_);
      return false;
    }
    if (!s.ok()) {
      Fatal(op, s);
      return false;
    }
    MakeRead(e.position, op);
    return true;
  }

  void Fatal(const char* op, Status s) {
    code_ = s.code();
    (fatal_ ? fatal_ : FatalHandler(DefaultFatal))(op, code_, s.text());
  }

  void KeyFault(const char* op, int k, Status s) {
    if (s.code() == kKeyFileMustBeRebuilt) return KeyDamaged(op, k);
    Fatal(op, s);
  }

  // A key file found damaged while reading is derived data: it is marked
  // dirty so that the next start rebuilds it, and is not touched again.
  void KeyDamaged(const char* op, int k) {
    Status marked = keys_[k]->MarkDirty();
    keys_failed_ = true;
    answer_.set = false;
    walkers_[k] = Walker();
    code_ = kKeyFileMustBeRebuilt;
    std::string text(Status::TextOf(code_));
    text += marked.ok()
                ? ": " + std::string(kKeyNames[k]) +
                      " IS DAMAGED AND WILL BE REBUILT AT THE NEXT START"
                : ": " + std::string(kKeyNames[k]) +
                      " IS DAMAGED; DELETE IT TO HAVE IT REBUILT";
    (fatal_ ? fatal_ : FatalHandler(DefaultFatal))(op, code_, text);
  }

  bool StartChange(bool needs_current) {
    code_ = kOk;
    if (!Ready()) {
      code_ = kNotOpen;
    } else if (needs_current && current_ == 0) {
      code_ = kRecordNotAvailable;
    } else if (Stopped()) {
      code_ = kWritesStopped;
    } else if (records_->read_only()) {
      code_ = kReadOnly;
    }
    return code_ == kOk;
  }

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
  Status MarkKeysStale() {
    if (keys_dirty_) return Status::Ok();
    for (int k = 0; k < 2; ++k) {
      Status s = keys_[k]->MarkStale();
      if (!s.ok()) {
        keys_failed_ = true;
        return s;
      }
    }
    keys_dirty_ = true;
    return Status::Ok();
  }

  void ChangeFailed(Status s) {
    code_ = s.code();
    if (s.code() == kKeyFileMustBeRebuilt) keys_failed_ = true;
  }

  DoorFile& door_;
  FileSystem& fs_;
  std::unique_ptr<RecordFile> records_;
  std::array<std::unique_ptr<KeyFile>, 2> keys_;
  std::array<std::optional<KeyFile::Cursor>, 2> cursors_;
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
  std::array<uint8_t, kRecordSize> record_{};
  std::array<uint8_t, kMemoSize> memo_{};

  int seq_ = 0;
  Bound next_;
  Bound prev_ = Highest();
  // Counts key changes; a walker or answer from before one is stale.
  uint64_t changes_ = 0;
  std::array<Walker, 2> walkers_{};
  Answer answer_;
};

DoorFile::DoorFile(FileSystem& fs) {
  D_NAME.fill(' ');
  D_VER.fill(' ');
  D_DATE.fill(' ');
  D_AUTHOR.fill(' ');
  D_REGNUM.fill(' ');
  D_COST.fill(' ');
  D_BBS.fill(' ');
  DBBSPHN.fill(' ');
  D_COMMTS.fill(' ');
  impl_ = std::make_unique<Impl>(*this, fs);
}

DoorFile::~DoorFile() = default;

void DoorFile::SetFatalHandler(FatalHandler handler) {
  impl_->fatal_ = std::move(handler);
}

void DoorFile::Open() { impl_->Open(); }
void DoorFile::Create() { impl_->Create(); }
void DoorFile::RebuildKeys() { impl_->RebuildKeys(); }
void DoorFile::Close() { impl_->Close(); }

std::string_view DoorFile::FileName() const { return RecordFile::kDataName; }
int16_t DoorFile::ErrorCode() const { return impl_->code_; }
std::string_view DoorFile::ErrorText() const {
  return Status::TextOf(impl_->code_);
}

void DoorFile::ClearRecord(int mode) { impl_->ClearRecord(mode); }

void DoorFile::SetSequence(Key key) { impl_->SetSequence(key); }
void DoorFile::SetSequenceAt(Key key) { impl_->SetSequenceAt(key); }
void DoorFile::SetSequenceAt(Key key, uint32_t position) {
  impl_->SetSequenceAt(key, position);
}

void DoorFile::ReadNext() { impl_->Read(true); }
void DoorFile::ReadPrevious() { impl_->Read(false); }
bool DoorFile::AtEnd() { return impl_->AtEdge(true); }
bool DoorFile::AtStart() { return impl_->AtEdge(false); }

uint32_t DoorFile::Position() const { return impl_->Position(); }
void DoorFile::ReadByPosition(uint32_t position) {
  impl_->ReadByPosition(position);
}
void DoorFile::Skip(int n) { impl_->Skip(n); }

void DoorFile::Add() { impl_->Add(); }
void DoorFile::Rewrite() { impl_->Rewrite(); }
void DoorFile::Delete() { impl_->Delete(); }

bool DoorFile::IsDuplicate(Key key) { return impl_->IsDuplicate(key); }

void DoorFile::CacheHint(Key key, double fraction) {
  impl_->CacheHint(key, fraction);
}
void DoorFile::CacheRelease(Key key) { impl_->CacheRelease(key); }

uint32_t DoorFile::RecordCount() const { return impl_->RecordCount(); }

}  // namespace lintel::store

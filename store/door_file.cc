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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>

#include "store/door_file_impl.h"

namespace lintel::store {

using namespace door_internal;

namespace {

void DefaultFatal(std::string_view operation, int16_t code,
                  std::string_view text) {
  std::fprintf(stderr, "%s\n", FatalReport(operation, code, text).c_str());
  std::exit(255);
}

}  // namespace

DoorFile::Impl::~Impl() {
  Defer(door_.D_COMMTS, nullptr);
  // No box from a destructor: a fault at this close is returned, not asked.
  disk_ = nullptr;
  Close();
}

void DoorFile::Impl::Pack(uint8_t* r) const { PackRecord(door_, r); }

void DoorFile::Impl::Unpack(const uint8_t* r) { UnpackRecord(r, door_); }

void DoorFile::Impl::DeferMemo(uint32_t position, const char* op) {
  memo_position_ = position;
  memo_op_ = op;
  current_memo_known_ = false;
  Defer(door_.D_COMMTS, this);
}

void DoorFile::Impl::FetchMemo(char* text) {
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

Status DoorFile::Impl::CurrentMemo(
    const std::array<uint8_t, kMemoSize>** memo) {
  if (!current_memo_known_) {
    Status s = records_->ReadMemo(current_, current_memo_.data());
    if (!s.ok()) return s;
    current_memo_known_ = true;
  }
  *memo = &current_memo_;
  return Status::Ok();
}

KeyBytes DoorFile::Impl::BufferKey(int k) const {
  KeyBytes key{};
  KeyOfBuffer(static_cast<size_t>(k), door_, key.data());
  return key;
}

void DoorFile::Impl::ClearRecord(int mode) {
  code_ = kOk;
  const char c = mode == -1 ? '\0' : mode == 1 ? '\xFF' : ' ';
  FillRecord(door_, c);
  door_.D_COMMTS.fill(c);
}

Status DoorFile::Impl::Survey(bool* read_only) {
  static constexpr const char* kNames[] = {
      RecordFile::kDataName, RecordFile::kMemoName, kKeyNames[0], kKeyNames[1]};
  odd_file_ = nullptr;
  *read_only = false;
  for (const char* name : kNames) {
    switch (fs_.Kind(name)) {
      case NameKind::kMissing:
        break;
      case NameKind::kOther:
        odd_file_ = name;
        return Status(kNotAFile);
      case NameKind::kFile:
        if (!fs_.Writable(name)) *read_only = true;
        break;
    }
  }
  return Status::Ok();
}

std::string_view DoorFile::Impl::ErrorText() {
  if (code_ == kNotAFile && odd_file_ != nullptr) {
    odd_text_ =
        std::string(odd_file_) + " " + std::string(Status::TextOf(code_));
    return odd_text_;
  }
  return Status::TextOf(code_);
}

Status DoorFile::Impl::OpenRecords() {
  bool read_only = false;
  Status s = Survey(&read_only);
  if (!s.ok()) return s;
  std::unique_ptr<RecordFile> records;
  s = RecordFile::Open(fs_, read_only, &records);
  if (s.ok()) records_ = std::move(records);
  return s;
}

void DoorFile::Impl::Open() {
  Close();
  code_ = kOk;
  Status s = OpenRecords();
  if (!s.ok()) return ChangeFailed(s);
  ResetSequence();
  s = OpenKeys();
  if (s.code() == kDamagedData) DropAll();
  // A read-only set is not rebuilt: that would write into it.
  if (s.code() == kKeyFileMustBeRebuilt && records_->read_only()) {
    s = Status(kReadOnly);
  }
  if (!s.ok()) {
    // Otherwise LN.DAT stays open and locked for RebuildKeys.
    code_ = s.code();
    return;
  }
  if (records_->read_only()) code_ = kReadOnly;
}

void DoorFile::Impl::Close() {
  code_ = kOk;
  Status s;
  if (records_ != nullptr && Ready() && keys_dirty_ && !Stopped() && !in_box_ &&
      !records_->read_only()) {
    s = records_->Flush();
    for (int k = 0; k < 2 && s.ok(); ++k) {
      s = keys_[k]->MarkClean(records_->state().generation);
    }
  }
  DropAll();
  ChangeFailed(s);
}

void DoorFile::Impl::SetSequence(Key key) {
  code_ = kOk;
  seq_ = static_cast<int>(key);
  next_ = Lowest();
  prev_ = Highest();
}

void DoorFile::Impl::SetSequenceAt(Key key) {
  code_ = kOk;
  seq_ = static_cast<int>(key);
  next_.key = BufferKey(seq_);
  next_.position = 0;
  prev_ = next_;
}

void DoorFile::Impl::SetSequenceAt(Key key, uint32_t position) {
  code_ = kOk;
  seq_ = static_cast<int>(key);
  next_.key = BufferKey(seq_);
  next_.position = position;
  prev_.key = next_.key;
  prev_.position = uint64_t{position} + 1;
}

void DoorFile::Impl::Read(bool forward) {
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

bool DoorFile::Impl::AtEdge(bool end) {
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

void DoorFile::Impl::ReadByPosition(uint32_t position) {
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

void DoorFile::Impl::Skip(int n) {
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

void DoorFile::Impl::Add() {
  if (!StartChange(false)) return;
  Pack(record_.data());
  std::memcpy(memo_.data(), door_.D_COMMTS.data(), kMemoSize);
  const KeyBytes name = KeyOfRecord(0, record_.data());
  uint32_t holder = 0;
  Status s = keys_[0]->Find({name.data(), kKeyLength[0]}, &holder);
  if (!s.ok()) return LookupFailed("add", s);
  if (holder != 0) {
    code_ = kDuplicateKey;
    return;
  }
  uint32_t position = 0;
  bool committed = false;
  s = records_->Add(record_.data(), memo_.data(), &position, &committed);
  Status ks;
  if (committed) {
    ks = UpdateKeys([&](int k) {
      const KeyBytes key = KeyOfRecord(k, record_.data());
      return keys_[k]->Insert({key.data(), kKeyLength[k]}, position,
                              CopyFor(k, record_));
    });
    MakeCurrent(position);
    SetBoundsAtCurrent();
  }
  ChangeDone(s, committed, ks);
}

void DoorFile::Impl::Rewrite() {
  if (!StartChange(true)) return;
  Pack(record_.data());
  std::memcpy(memo_.data(), door_.D_COMMTS.data(), kMemoSize);
  const KeyBytes name = KeyOfRecord(0, record_.data());
  const KeyBytes old_name = KeyOfRecord(0, current_record_.data());
  if (!SameKey(0, name, old_name)) {
    uint32_t holder = 0;
    Status s = keys_[0]->Find({name.data(), kKeyLength[0]}, &holder);
    if (!s.ok()) return LookupFailed("rewrite", s);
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
  Status s = records_->Rewrite(current_, same_record ? nullptr : record_.data(),
                               same_memo ? nullptr : memo_.data(), &committed);
  Status ks;
  if (committed) {
    ks = UpdateKeys([&](int k) {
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
  }
  ChangeDone(s, committed, ks);
}

void DoorFile::Impl::Delete() {
  if (!StartChange(true)) return;
  SettleMemo();
  bool committed = false;
  Status s = records_->Delete(current_, &committed);
  Status ks;
  if (committed) {
    ks = UpdateKeys([&](int k) {
      const KeyBytes key = KeyOfRecord(k, current_record_.data());
      return keys_[k]->Erase({key.data(), kKeyLength[k]}, current_);
    });
    current_ = 0;
  }
  ChangeDone(s, committed, ks);
}

bool DoorFile::Impl::IsDuplicate(Key key) {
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

void DoorFile::Impl::CacheHint(Key key, double fraction) {
  code_ = kOk;
  const int k = static_cast<int>(key);
  const double share =
      (fraction > 0 ? std::min(fraction, 1.0) : 0.0) * kHintBudget;
  cache_limit_[k] =
      std::clamp(static_cast<size_t>(share), kDefaultKeyCache, kMaxKeyCache);
  if (keys_[k] != nullptr) keys_[k]->SetCacheLimit(cache_limit_[k]);
}

void DoorFile::Impl::CacheRelease(Key key) {
  code_ = kOk;
  const int k = static_cast<int>(key);
  cache_limit_[k] = kDefaultKeyCache;
  if (keys_[k] != nullptr) keys_[k]->SetCacheLimit(cache_limit_[k]);
}

uint32_t DoorFile::Impl::RecordCount() const {
  return records_ != nullptr ? records_->state().record_count : 0;
}

bool DoorFile::Impl::Ready() const {
  return records_ != nullptr && keys_[0] != nullptr && keys_[1] != nullptr;
}

void DoorFile::Impl::ResetSequence() {
  seq_ = 0;
  next_ = Lowest();
  prev_ = Highest();
  current_ = 0;
  answer_.set = false;
}

void DoorFile::Impl::DropKeys() {
  for (auto& c : cursors_) c.reset();
  for (auto& k : keys_) k.reset();
  for (auto& w : walkers_) w = Walker();
  answer_.set = false;
  keys_dirty_ = false;
  keys_failed_ = false;
}

void DoorFile::Impl::DropAll() {
  SettleMemo();
  DropKeys();
  records_.reset();
  current_ = 0;
}

void DoorFile::Impl::OpenCursors() {
  for (int k = 0; k < 2; ++k) {
    keys_[k]->SetCacheLimit(cache_limit_[k]);
    cursors_[k].emplace(keys_[k]->NewCursor());
  }
}

Status DoorFile::Impl::OpenKeys() {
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

Status DoorFile::Impl::OpenKey(int k) {
  const char* name = kKeyNames[k];
  if (!fs_.Exists(name)) return Status(kKeyFileMustBeRebuilt);
  std::unique_ptr<File> file;
  Status s = fs_.Open(
      name, records_->read_only() ? OpenMode::kReadOnly : OpenMode::kReadWrite,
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

bool DoorFile::Impl::Stands(int k, const Entry& at, const Bound& b,
                            uint64_t delta) const {
  return b.position == uint64_t{at.position} + delta &&
         SameKey(k, at.key, b.key);
}

Status DoorFile::Impl::SeekNotBelow(int k, const Bound& b) {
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

bool DoorFile::Impl::Answered(int k, bool forward, const Bound& b, bool* found,
                              Entry* e) {
  const Answer& a = answer_;
  if (!a.set || a.key != k || a.forward != forward || a.stamp != changes_ ||
      a.bound.position != b.position || !SameKey(k, a.bound.key, b.key)) {
    return false;
  }
  *found = a.found;
  *e = a.entry;
  return true;
}

Status DoorFile::Impl::FindNext(int k, const Bound& b, bool* found, Entry* e) {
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

Status DoorFile::Impl::FindPrev(int k, const Bound& b, bool* found, Entry* e) {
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

Status DoorFile::Impl::Settle(int k, bool forward, const Bound& b, Status s,
                              bool* found, Entry* e) {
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

void DoorFile::Impl::SetBoundsAt(const Entry& e) {
  next_.key = e.key;
  next_.position = uint64_t{e.position} + 1;
  prev_.key = e.key;
  prev_.position = e.position;
}

void DoorFile::Impl::SetBoundsAtCurrent() {
  Entry e;
  e.key = KeyOfRecord(seq_, current_record_.data());
  e.position = current_;
  SetBoundsAt(e);
}

void DoorFile::Impl::MakeRead(uint32_t position, const char* op) {
  ++records_read_;
  current_ = position;
  current_record_ = record_;
  Unpack(record_.data());
  DeferMemo(position, op);
}

void DoorFile::Impl::MakeCurrent(uint32_t position) {
  current_ = position;
  current_record_ = record_;
  current_memo_ = memo_;
  current_memo_known_ = true;
}

bool DoorFile::Impl::Fetch(const char* op, const Entry& e) {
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

void DoorFile::Impl::Fatal(const char* op, Status s) {
  code_ = s.code();
  (fatal_ ? fatal_ : FatalHandler(DefaultFatal))(op, code_, s.text());
}

void DoorFile::Impl::KeyFault(const char* op, int k, Status s) {
  if (s.code() == kKeyFileMustBeRebuilt) return KeyDamaged(op, k);
  Fatal(op, s);
}

void DoorFile::Impl::KeyDamaged(const char* op, int k) {
  Status marked = keys_[k]->MarkDirty();
  keys_failed_ = true;
  answer_.set = false;
  walkers_[k] = Walker();
  code_ = kKeyFileMustBeRebuilt;
  std::string text(Status::TextOf(code_));
  text += marked.ok() ? ": " + std::string(kKeyNames[k]) +
                            " IS DAMAGED AND WILL BE REBUILT AT THE NEXT START"
                      : ": " + std::string(kKeyNames[k]) +
                            " IS DAMAGED; DELETE IT TO HAVE IT REBUILT";
  (fatal_ ? fatal_ : FatalHandler(DefaultFatal))(op, code_, text);
}

bool DoorFile::Impl::StartChange(bool needs_current) {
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

Status DoorFile::Impl::MarkKeysStale() {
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

void DoorFile::Impl::ChangeFailed(Status s) {
  code_ = s.code();
  if (s.code() == kKeyFileMustBeRebuilt) keys_failed_ = true;
  if (s.device_fault()) fault_ = {true, false, s.sys_errno()};
}

void DoorFile::Impl::LookupFailed(const char* op, Status s) {
  if (s.code() == kKeyFileMustBeRebuilt) return KeyDamaged(op, 0);
  ChangeFailed(s);
}

void DoorFile::Impl::ChangeDone(Status s, bool committed, Status keys) {
  if (!committed) return s.ok() ? void() : ChangeFailed(s);
  // Stored. Whatever failed after the commit point has stopped the record
  // file or the key files, so no change follows and close leaves the key
  // files stale for the rebuild at the next start; a device fault may yet
  // be retried, which finishes the change.
  code_ = kOk;
  const Status after = s.ok() ? keys : s;
  if (after.device_fault()) fault_ = {true, true, after.sys_errno()};
}

bool DoorFile::Impl::AskRetry(bool writing, int sys_errno) {
  if (!disk_) return false;
  // If the handler ends the program it does not return: the file then
  // writes nothing more, not even at close.
  in_box_ = true;
  const bool retry = disk_(DiskFault{writing, sys_errno});
  in_box_ = false;
  return retry;
}

void DoorFile::Impl::Recover() {
  if (records_ == nullptr) return;
  if (records_->writes_stopped()) {
    Status s = records_->Recover();
    if (!s.ok()) return ChangeFailed(s);
  }
  if (keys_failed_ && !records_->read_only()) {
    // A key file that failed in the middle of a change is rebuilt.
    DropKeys();
    Status s = BuildKeys();
    if (!s.ok()) {
      DropKeys();
      keys_failed_ = true;
      return ChangeFailed(s);
    }
    OpenCursors();
  }
}

DoorFile::DoorFile(FileSystem& fs) {
  FillRecord(*this, ' ');
  D_COMMTS.fill(' ');
  impl_ = std::make_unique<Impl>(*this, fs);
}

DoorFile::~DoorFile() = default;

void DoorFile::SetFatalHandler(FatalHandler handler) {
  impl_->fatal_ = std::move(handler);
}

void DoorFile::SetDiskFaultHandler(DiskFaultHandler handler) {
  impl_->disk_ = std::move(handler);
}

void DoorFile::Open() {
  impl_->Guarded([this] { impl_->Open(); });
}
void DoorFile::Create() {
  impl_->Guarded([this] { impl_->Create(); });
}
void DoorFile::RebuildKeys() {
  impl_->Guarded([this] { impl_->RebuildKeys(); });
}
void DoorFile::Close() {
  impl_->Guarded([this] { impl_->Close(); });
}

std::string_view DoorFile::FileName() const { return RecordFile::kDataName; }
int16_t DoorFile::ErrorCode() const { return impl_->code_; }
std::string_view DoorFile::ErrorText() const { return impl_->ErrorText(); }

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

void DoorFile::Add() {
  impl_->Guarded([this] { impl_->Add(); });
}
void DoorFile::Rewrite() {
  impl_->Guarded([this] { impl_->Rewrite(); });
}
void DoorFile::Delete() {
  impl_->Guarded([this] { impl_->Delete(); });
}

bool DoorFile::IsDuplicate(Key key) { return impl_->IsDuplicate(key); }

void DoorFile::CacheHint(Key key, double fraction) {
  impl_->CacheHint(key, fraction);
}
void DoorFile::CacheRelease(Key key) { impl_->CacheRelease(key); }

uint32_t DoorFile::RecordCount() const { return impl_->RecordCount(); }
uint64_t DoorFile::RecordsRead() const { return impl_->records_read_; }

}  // namespace lintel::store

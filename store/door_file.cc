// The door file: records and memos in RecordFile (record_file.cc, which also
// holds the crash-safety rules), one KeyFile per key with its cursor
// (key_cursor_internal.h), which the reads walk (door_file_read.cc). Here:
// the buffers and the deferred memo, opening and closing, the key files'
// cache, the fatal and damage reports, and the public face. Changes are in
// door_file_change.cc, making new files and rebuilding the keys in
// door_file_build.cc.
#include "store/door_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>

#include "store/door_file_impl.h"
#include "store/file_set_swap.h"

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
  // After a close that failed, the owner has given up on closing: nothing
  // more is written.
  disk_ = nullptr;
  if (!close_failed_) Close();
}

void DoorFile::Impl::Pack(uint8_t* r) const { PackRecord(door_, r); }

void DoorFile::Impl::Unpack(const uint8_t* r) { UnpackRecord(r, door_); }

void DoorFile::Impl::DeferMemo(uint32_t position, const char* op) {
  memo_position_ = position;
  memo_op_ = op;
  memo_direction_ = 0;
  current_memo_known_ = false;
  Defer(door_.D_COMMTS, this);
}

void DoorFile::Impl::FetchMemo(char* text) {
  if (records_ != nullptr) ReadMemosAheadInScan();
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

Status DoorFile::Impl::Survey(FoundSet* set) {
  static constexpr const char* kNames[] = {
      RecordFile::kDataName, RecordFile::kMemoName, kKeyNames[0], kKeyNames[1]};
  odd_file_.clear();
  set->read_only = false;
  for (size_t i = 0; i < 4; ++i) {
    FoundFile& found = set->files[i];
    found.opened =
        fs_.Open(kNames[i], OpenMode::kReadWriteIfWritable, &found.file);
    if (found.opened.code() == kNotAFile) {
      odd_file_ = kNames[i];
      return found.opened;
    }
    // A file this user may not even open counts as one it may not write;
    // its own failure is told where the file is needed.
    if ((found.opened.ok() && found.file->read_only()) ||
        found.opened.code() == kAccessDenied) {
      set->read_only = true;
    }
  }
  if (!set->read_only) return Status::Ok();
  for (size_t i = 0; i < 4; ++i) {
    FoundFile& found = set->files[i];
    if (!found.opened.ok() || found.file->read_only()) continue;
    found.file.reset();
    found.opened = fs_.Open(kNames[i], OpenMode::kReadOnly, &found.file);
    if (found.opened.code() == kNotAFile) {
      odd_file_ = kNames[i];
      return found.opened;
    }
  }
  return Status::Ok();
}

Status DoorFile::Impl::OwnFileFailed(std::string_view name, Status s) {
  if (s.code() == kNotAFile) odd_file_ = std::string(name);
  return s;
}

std::string_view DoorFile::Impl::ErrorText() {
  if (code_ != kOk && !odd_file_.empty()) {
    odd_text_ = odd_file_ + " " + std::string(Status::TextOf(code_));
    return odd_text_;
  }
  return Status::TextOf(code_);
}

Status DoorFile::Impl::OpenRecords(std::array<FoundFile, 2>* keys) {
  // A swap cut short after its commit point is finished first, so that the
  // four names hold one set.
  bool finished = false;
  odd_file_.clear();
  Status s = FinishFileSetSwap(fs_, &finished, &odd_file_);
  if (!s.ok()) return s;
  FoundSet set;
  s = Survey(&set);
  if (!s.ok()) return s;
  FoundFile& data = set.files[0];
  FoundFile& memo = set.files[1];
  if (!data.opened.ok()) return data.opened;
  s = data.file->Lock();
  if (!s.ok()) return s;
  if (memo.opened.code() == kFileNotFound) return Status(kMemoNotFound);
  if (!memo.opened.ok()) return memo.opened;
  std::unique_ptr<RecordFile> records;
  s = RecordFile::Attach(std::move(data.file), std::move(memo.file),
                         set.read_only, &records);
  if (!s.ok()) return s;
  records_ = std::move(records);
  for (int k = 0; k < 2; ++k) (*keys)[k] = std::move(set.files[2 + k]);
  return Status::Ok();
}

void DoorFile::Impl::Open() {
  Close();
  DropAll();
  code_ = kOk;
  memo_converted_ = false;
  std::array<FoundFile, 2> keys;
  Status s = OpenRecords(&keys);
  if (!s.ok()) return ChangeFailed(s);
  ResetSequence();
  s = OpenKeys(std::move(keys));
  // Open writes nothing. Keys clean at LN.DAT's generation mean the last
  // session synced every in-place write before it closed; keys that are
  // not must be rebuilt before any change, and the rebuild writes again
  // what the redo slots hold.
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
  if (records_->read_only()) {
    code_ = kReadOnly;
    return;
  }
  // Keys clean at LN.DAT's generation: nothing is left to replay.
  s = ConvertOldMemoFile();
  if (!s.ok()) {
    DropAll();
    ChangeFailed(s);
  }
}

void DoorFile::Impl::Close() {
  code_ = kOk;
  if (records_ != nullptr && !in_box_ && !records_->read_only()) {
    // Changes stopped by a failure that is not held (a full disk) recover
    // first, so that the keys are left clean once there is room.
    if (Stopped() && !held_stop_) Recover();
    if (code_ == kOk && Ready() && keys_dirty_ && !Stopped()) {
      Status s = records_->Flush();
      for (int k = 0; k < 2 && s.ok(); ++k) {
        s = keys_[k]->MarkClean(records_->state().generation);
        if (!s.ok()) keys_failed_ = true;
      }
      if (s.ok()) s = records_->TrimGrowth();
      // The garbage rewrites and deletes left: a new LN.MEM of the live
      // memos. A failure (a full disk) leaves the old one whole, and the
      // next close tries again.
      if (s.ok() && records_->memo_compaction_due()) (void)RewriteMemoFile();
      ChangeFailed(s);
    }
    // Failed: the set stays open, its changes stopped, so that the next
    // Close (or Retry) recovers and tries again. Nothing acknowledged is
    // lost meanwhile: the keys are stale and rebuilt at the next open.
    close_failed_ = code_ != kOk;
    if (close_failed_) return;
  }
  DropAll();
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
  for (KeyCursor& c : cursors_) {
    c.FromStart();
    c.Forget();
  }
  current_ = 0;
}

void DoorFile::Impl::DropKeys() {
  for (KeyCursor& c : cursors_) c.Detach();
  for (auto& k : keys_) k.reset();
  keys_dirty_ = false;
  keys_failed_ = false;
}

void DoorFile::Impl::DropAll() {
  SettleMemo();
  DropKeys();
  for (auto& k : sound_keys_) k.reset();
  records_.reset();
  current_ = 0;
  held_stop_ = false;
  close_failed_ = false;
}

void DoorFile::Impl::OpenCursors() {
  for (int k = 0; k < 2; ++k) {
    keys_[k]->SetCacheLimit(cache_limit_[k]);
    cursors_[k].Attach(*keys_[k]);
  }
}

Status DoorFile::Impl::OpenKeys(std::array<FoundFile, 2> keys) {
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
    Status s = OpenKey(k, std::move(keys[k]));
    if (rank(s) > rank(worst)) worst = s;
  }
  if (!worst.ok()) {
    // A key file that opened clean at LN.DAT's generation is kept for
    // RebuildKeys, which then rewrites only the other one.
    std::array<std::unique_ptr<KeyFile>, 2> sound;
    for (int k = 0; k < 2; ++k) sound[k] = std::move(keys_[k]);
    DropKeys();
    sound_keys_ = std::move(sound);
    return worst;
  }
  OpenCursors();
  return Status::Ok();
}

Status DoorFile::Impl::OpenKey(int k, FoundFile found) {
  if (found.opened.code() == kFileNotFound) {
    return Status(kKeyFileMustBeRebuilt);
  }
  if (!found.opened.ok()) return found.opened;
  std::unique_ptr<KeyFile> key;
  Status s = KeyFile::Open(std::move(found.file), k + 1, kKeyLength[k],
                           kKeyUnique[k], kKeyPayload[k], &key);
  if (!s.ok()) return s;
  const KeyFile::Header& h = key->header();
  if (h.file_set_id != records_->file_set_id()) {
    return Status(kKeyFileMustBeRebuilt);
  }
  // A key file is marked clean at a generation only once LN.DAT holds it
  // durably. So an LN.DAT that is older is either an older copy put back
  // (a backup), which as the master gets new keys, or one whose newest redo
  // slot was damaged after the fact: its last change would be lost unseen.
  if (h.generation > records_->state().generation) {
    return Status(records_->redo_damaged() ? kDamagedData
                                           : kKeyFileMustBeRebuilt);
  }
  if (h.generation != records_->state().generation) {
    return Status(kKeyFileMustBeRebuilt);
  }
  keys_[k] = std::move(key);
  return Status::Ok();
}

void DoorFile::Impl::Fatal(const char* op, Status s) {
  code_ = s.code();
  (fatal_ ? fatal_ : FatalHandler(DefaultFatal))(op, code_, s.text());
}

void DoorFile::Impl::KeyFault(const char* op, int k, Status s) {
  if (s.code() == kKeyFileMustBeRebuilt) return KeyDamaged(op, k);
  Fatal(op, s);
}

bool DoorFile::Impl::KeyUnreadable(const char* op) {
  std::string text(Status::TextOf(code_));
  text += ": EVERY SAVED DOOR IS KEPT; FREE SOME SPACE AND START AGAIN";
  (fatal_ ? fatal_ : FatalHandler(DefaultFatal))(op, code_, text);
  return false;
}

void DoorFile::Impl::KeyDamaged(const char* op, int k) {
  Status marked = keys_[k]->MarkDirty();
  keys_failed_ = true;
  held_stop_ = true;
  cursors_[k].Forget();
  code_ = kKeyFileMustBeRebuilt;
  std::string text(Status::TextOf(code_));
  text += marked.ok() ? ": " + std::string(kKeyNames[k]) +
                            " IS DAMAGED AND WILL BE REBUILT AT THE NEXT START"
                      : ": " + std::string(kKeyNames[k]) +
                            " IS DAMAGED; DELETE IT TO HAVE IT REBUILT";
  (fatal_ ? fatal_ : FatalHandler(DefaultFatal))(op, code_, text);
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
bool DoorFile::MemoFileConverted() const { return impl_->memo_converted_; }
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
void DoorFile::ScanFromStart(
    Key key, FieldSet fields,
    const std::function<bool(const DoorRecord&)>& each) {
  impl_->ScanFromStart(key, fields, each);
}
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

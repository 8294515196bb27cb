// Changes to the door file: add, rewrite and delete, the duplicate test, and
// what a change does when it fails or meets a device fault.
#include <array>
#include <cstring>

#include "store/door_file_impl.h"

namespace lintel::store {

using namespace door_internal;

void DoorFile::Impl::Add() {
  if (!StartChange(false)) return;
  Pack(record_.data());
  std::memcpy(memo_.data(), door_.D_COMMTS.Load().data(), kMemoSize);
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
      CopyBytes copy;
      return keys_[k]->Insert({key.data(), kKeyLength[k]}, position,
                              CopyFor(k, record_, copy));
    });
    MakeCurrent(position);
    StandOnCurrent();
  }
  ChangeDone(s, committed, ks);
}

void DoorFile::Impl::Rewrite() {
  if (!StartChange(true)) return;
  Pack(record_.data());
  std::memcpy(memo_.data(), door_.D_COMMTS.Load().data(), kMemoSize);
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
      CopyBytes copy;
      if (!SameKey(k, from, to)) {
        Status e = keys_[k]->Erase({from.data(), kKeyLength[k]}, current_);
        if (!e.ok()) return e;
        return keys_[k]->Insert({to.data(), kKeyLength[k]}, current_,
                                CopyFor(k, record_, copy));
      }
      if (same_record || kKeyPayload[k] == 0) return Status::Ok();
      return keys_[k]->SetPayload({to.data(), kKeyLength[k]}, current_,
                                  CopyFor(k, record_, copy));
    });
    MakeCurrent(current_);
    StandOnCurrent();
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
  // A name key that cannot be rebuilt yet (a full disk) finds no duplicate:
  // the add or rewrite then meets the same failure and says so.
  if (!kKeyUnique[k] || !RecoverKeyForRead(k) || !Ready()) return false;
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

bool DoorFile::Impl::StartChange(bool needs_current) {
  code_ = kOk;
  if (records_ != nullptr && !records_->read_only() && Stopped() &&
      !held_stop_) {
    // An earlier failure that was no device fault (a key file that could
    // not grow on a full disk) stopped changes: this one first recovers as
    // Retry does, so that freeing space is enough to save again.
    Recover();
    if (code_ != kOk) return false;
  }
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
  held_stop_ = false;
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

}  // namespace lintel::store

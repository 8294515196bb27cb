// Reads of the door file: the sequences, reading next and previous, by
// position and skipping, and the walk of the key files behind them.
//
// A sequence is two bounds in the order of (folded key value, position):
// read next takes the first entry not below `next_`, read previous the last
// entry below `prev_`. Reading entry e sets them to just after e and to e,
// so the two directions continue from the record last read. Positions in a
// bound are 64-bit so that "just after the highest position" fits.
#include <cstdlib>
#include <cstring>

#include "store/door_file_impl.h"

namespace lintel::store {

using namespace door_internal;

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

bool DoorFile::Impl::RecoverKeyForRead(int k) {
  if (records_ == nullptr || !keys_failed_ || held_stop_ ||
      records_->read_only()) {
    return true;
  }
  if (keys_[k] != nullptr && !keys_[k]->failed()) return true;
  Recover();
  return code_ == kOk;
}

void DoorFile::Impl::Read(bool forward) {
  const char* op = forward ? "read next" : "read previous";
  code_ = kOk;
  if (!KeyReadable(seq_, op)) return;
  if (!Ready()) {
    code_ = kNotOpen;
    return;
  }
  bool found = false;
  const Entry* e = nullptr;
  Status s = forward ? FindNext(seq_, next_, &found, &e)
                     : FindPrev(seq_, prev_, &found, &e);
  if (!s.ok()) return KeyFault(op, seq_, s);
  if (!found) {
    code_ = kRecordNotAvailable;
    return;
  }
  if (Fetch(op, *e)) SetBoundsAt(*e);
}

bool DoorFile::Impl::AtEdge(bool end) {
  code_ = kOk;
  if (!KeyReadable(seq_, end ? "at end" : "at start") || !Ready()) return true;
  bool found = false;
  const Entry* e = nullptr;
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
  if (!KeyReadable(seq_, "skip")) return;
  if (!Ready()) {
    code_ = kNotOpen;
    return;
  }
  const bool forward = n > 0;
  for (int64_t i = 0; i < std::abs(int64_t{n}); ++i) {
    bool found = false;
    const Entry* e = nullptr;
    Status s = forward ? FindNext(seq_, next_, &found, &e)
                       : FindPrev(seq_, prev_, &found, &e);
    if (!s.ok()) return KeyFault("skip", seq_, s);
    if (!found) {
      next_ = prev_ = forward ? Highest() : Lowest();
      code_ = kRecordNotAvailable;
      return;
    }
    SetBoundsAt(*e);
  }
}

// --- walking the keys ---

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
                              const Entry** e) {
  const Answer& a = answer_;
  if (!a.set || a.key != k || a.forward != forward || a.stamp != changes_ ||
      a.bound.position != b.position || !SameKey(k, a.bound.key, b.key)) {
    return false;
  }
  *found = a.found;
  *e = &walkers_[k].at;
  return true;
}

Status DoorFile::Impl::FindNext(int k, const Bound& b, bool* found,
                                const Entry** e) {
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

Status DoorFile::Impl::FindPrev(int k, const Bound& b, bool* found,
                                const Entry** e) {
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
                              bool* found, const Entry** e) {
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
  *e = &w.at;
  answer_ = {true, k, forward, b, w.on, changes_};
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

}  // namespace lintel::store

// Reads of the door file: the sequences, reading next and previous, by
// position and skipping. Each key's place in its order and the walk of its
// key file are that key's cursor (key_cursor_internal.h); a sequence is the
// cursor of one key.
#include <cstdlib>
#include <cstring>

#include "store/door_file_impl.h"

namespace lintel::store {

using namespace door_internal;

void DoorFile::Impl::SetSequence(Key key) {
  code_ = kOk;
  seq_ = static_cast<int>(key);
  Sequence().FromStart();
}

void DoorFile::Impl::SetSequenceAt(Key key) {
  code_ = kOk;
  seq_ = static_cast<int>(key);
  Sequence().At(BufferKey(seq_));
}

void DoorFile::Impl::SetSequenceAt(Key key, uint32_t position) {
  code_ = kOk;
  seq_ = static_cast<int>(key);
  Sequence().At(BufferKey(seq_), position);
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
  Status s = Sequence().Find(forward, changes_, &found, &e);
  if (!s.ok()) return KeyFault(op, seq_, s);
  if (!found) {
    code_ = kRecordNotAvailable;
    return;
  }
  if (Fetch(op, *e)) {
    Sequence().StandOn(e->key, e->position);
    memo_direction_ = forward ? 1 : -1;
    memo_key_ = seq_;
  }
}

bool DoorFile::Impl::AtEdge(bool end) {
  code_ = kOk;
  if (!KeyReadable(seq_, end ? "at end" : "at start") || !Ready()) return true;
  bool found = false;
  const Entry* e = nullptr;
  Status s = Sequence().Find(end, changes_, &found, &e);
  if (!s.ok()) {
    KeyFault(end ? "at end" : "at start", seq_, s);
    return true;
  }
  return !found;
}

namespace {

// The whole key of a walked entry (what it stores, then blanks) into
// `whole`, kMaxKeyWidth bytes of it. Eight bytes at a time where the entry
// goes on that far past its key (as good as always, since the copy follows
// it), so that no copy of a length known only now is made.
void WholeKey(const KeyFile::Walk::Entry& e, KeyBytes& whole) {
  static_assert(kMaxKeyWidth == 30);
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  const uint8_t* p = e.key.data();
  const size_t n = e.key.size();
  if (e.payload.data() + e.payload.size() < p + 32) {
    whole.fill(' ');
    std::memcpy(whole.data(), p, n);
    return;
  }
  for (size_t b = 0; b < 4; ++b) {
    uint64_t word;
    std::memcpy(&word, p + b * 8, 8);
    const size_t have = n > b * 8 ? n - b * 8 : 0;
    const uint64_t kept =
        have >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * have)) - 1;
    word = (word & kept) | (kBlanks & ~kept);
    std::memcpy(whole.data() + b * 8, &word, b < 3 ? 8 : 6);
  }
}

}  // namespace

// The key file's walk reads it a leaf at a time, and each entry's copy gives
// only the fields asked for: no bounds, record buffer or memo per record.
// The last record given is then read as ReadNext reads it, so that the file
// ends as the reads would have left it.
void DoorFile::Impl::ScanFromStart(
    Key key, FieldSet fields,
    const std::function<bool(const DoorRecord&)>& each) {
  static_assert(kKeyPayload[0] > 0 && kKeyPayload[1] > 0,
                "every entry carries its record");
  // Damage is met where the reads met it, in the look for the next record.
  const char* op = "at end";
  SetSequence(key);
  if (!KeyReadable(seq_, op)) return;
  if (!Ready()) {
    code_ = kNotOpen;
    return;
  }
  const int k = seq_;
  const auto kk = static_cast<size_t>(k);
  DoorRecord record;
  FillRecord(record, ' ');
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  // The entry's whole key (what it stores, then blanks), and its position.
  KeyBytes whole;
  uint32_t position = 0;
  uint64_t given = 0;
  bool more = true;
  Status s;
  // The walk (and any worker reading ahead for it) ends before the reads
  // that leave the file standing on the last record.
  for (KeyFile::Walk walk = keys_[kk]->NewWalk(); more && s.ok();) {
    s = walk.Next(&more);
    for (size_t i = walk.begin(); s.ok() && more && i < walk.end(); ++i) {
      const KeyFile::Walk::Entry e = walk.At(i);
      if (e.key.size() > kKeyLength[k]) {
        s = Status(kKeyFileMustBeRebuilt);
        break;
      }
      WholeKey(e, whole);
      if (!DecodeFields(kk, whole.data(), e.payload, fields, bytes)) {
        s = Status(kKeyFileMustBeRebuilt);
        break;
      }
      position = e.position;
      ++given;
      more = each(record);
    }
  }
  if (!s.ok()) return KeyFault(op, k, s);
  if (given == 0) return;
  records_read_ += given - 1;
  Sequence().At(whole, position);
  Read(true);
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
  MakeRead(position, "read by position", record_);
  StandOnCurrent();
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
    Status s = Sequence().Find(forward, changes_, &found, &e);
    if (!s.ok()) return KeyFault("skip", seq_, s);
    if (!found) {
      Sequence().RanOff(forward);
      code_ = kRecordNotAvailable;
      return;
    }
    Sequence().StandOn(e->key, e->position);
  }
}

void DoorFile::Impl::StandOnCurrent() {
  Sequence().StandOn(KeyOfRecord(seq_, current_record_.data()), current_);
}

void DoorFile::Impl::MakeRead(uint32_t position, const char* op,
                              const std::array<uint8_t, kRecordSize>& bytes) {
  ++records_read_;
  current_ = position;
  current_record_ = bytes;
  Unpack(bytes.data());
  DeferMemo(position, op);
}

void DoorFile::Impl::MakeCurrent(uint32_t position) {
  current_ = position;
  current_record_ = record_;
  current_memo_ = memo_;
  current_memo_known_ = true;
}

bool DoorFile::Impl::Fetch(const char* op, const Entry& e) {
  if (kKeyPayload[seq_] > 0) {
    // The copy's key field is made from the entry's key: it cannot differ.
    MakeRead(e.position, op, e.record);
    return true;
  }
  Status s = records_->Read(e.position, record_.data(), nullptr);
  if (s.code() == kBadPosition ||
      (s.ok() && !SameKey(seq_, KeyOfRecord(seq_, record_.data()), e.key))) {
    KeyDamaged(op, seq_);
    return false;
  }
  if (!s.ok()) {
    Fatal(op, s);
    return false;
  }
  MakeRead(e.position, op, record_);
  return true;
}

}  // namespace lintel::store

// One key's cursor for the door file's reads (key_cursor_internal.h).
#include <cstring>
#include <span>

#include "store/key_copy_internal.h"
#include "store/key_cursor_internal.h"

namespace lintel::store::door_internal {

void KeyCursor::Attach(KeyFile& file) {
  cursor_.emplace(file.NewCursor());
  Forget();
}

void KeyCursor::Detach() {
  cursor_.reset();
  Forget();
}

// A fresh walker stands on nothing, so Step cannot take its one-step path and has to seek.
void KeyCursor::Forget() {
  walker_ = Walker();
  answer_.set = false;
}

void KeyCursor::FromStart() {
  next_ = Lowest();
  prev_ = Highest();
}

void KeyCursor::At(const KeyBytes& key) {
  next_.key = key;
  next_.position = 0;
  prev_ = next_;
}

// Read previous takes the entry below its bound, so that bound is one past: for position 7, next_
// is at 7 and prev_ at 8.
void KeyCursor::At(const KeyBytes& key, uint32_t position) {
  next_.key = key;
  next_.position = position;
  prev_.key = key;
  prev_.position = uint64_t{position} + 1;
}

void KeyCursor::StandOn(const KeyBytes& key, uint32_t position) {
  next_.key = key;
  next_.position = uint64_t{position} + 1;
  prev_.key = key;
  prev_.position = position;
}

void KeyCursor::RanOff(bool forward) {
  next_ = prev_ = forward ? Highest() : Lowest();
}

Status KeyCursor::Find(bool forward, uint64_t changes, bool* found,
                       const Entry** e) {
  const Bound& b = forward ? next_ : prev_;
  const Answer& a = answer_;
  if (!a.set || a.forward != forward || a.stamp != changes ||
      a.bound.position != b.position || !SameKey(a.bound.key, b.key)) {
    // Step compares the bound with the walker's old entry, so it runs before Settle overwrites
    // that entry. The answer is dropped in between because the cursor may have moved.
    Status s = Step(forward, b, changes);
    answer_.set = false;
    if (s.ok()) s = Settle(forward, b, changes);
    if (!s.ok()) {
      // After a failure the cursor may stand anywhere; an empty walker makes the next call seek.
      walker_ = Walker();
      answer_.set = false;
      return s;
    }
  }
  *found = answer_.found;
  *e = &walker_.at;
  return Status::Ok();
}

bool KeyCursor::SameKey(const KeyBytes& a, const KeyBytes& b) const {
  // The whole arrays, at a size the compiler compares inline: past the
  // key's width every key held here is zeros (or, in Highest, 0xFF), so a
  // difference there at worst costs a step that was not needed.
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// With delta 1 the bound is just after the walker's entry, with 0 it is that entry. The sum is
// 64-bit, so UINT32_MAX + 1 does not wrap to 0.
bool KeyCursor::Stands(const Bound& b, uint64_t delta) const {
  return walker_.on && b.position == uint64_t{walker_.at.position} + delta &&
         SameKey(walker_.at.key, b.key);
}

Status KeyCursor::SeekNotBelow(const Bound& b) {
  KeyFile::Cursor& c = *cursor_;
  const std::span<const uint8_t> key(b.key.data(), width_);
  if (b.position <= UINT32_MAX) {
    return c.Seek(key, static_cast<uint32_t>(b.position));
  }
  // A bound just past the highest position does not fit Seek: look for (key, UINT32_MAX) and step
  // over it if it exists.
  Status s = c.Seek(key, UINT32_MAX);
  if (s.ok() && c.Valid() && c.position() == UINT32_MAX &&
      std::memcmp(c.key().data(), b.key.data(), width_) == 0) {
    s = c.Next();
  }
  return s;
}

Status KeyCursor::Step(bool forward, const Bound& b, uint64_t changes) {
  KeyFile::Cursor& c = *cursor_;
  const bool walking = walker_.stamp == changes;
  if (forward) {
    return walking && Stands(b, 1) ? c.Next() : SeekNotBelow(b);
  }
  if (walking && Stands(b, 0)) return c.Prev();
  // Find the first entry not below the bound, then go back one. With only positions 10, 20 and 30
  // under one key, bound 20 lands on 20 and gives 10; bound 31 lands past the end, so the last
  // entry, 30, is taken.
  Status s = SeekNotBelow(b);
  if (s.ok()) s = c.Valid() ? c.Prev() : c.SeekLast();
  return s;
}

Status KeyCursor::Settle(bool forward, const Bound& b, uint64_t changes) {
  const KeyFile::Cursor& c = *cursor_;
  walker_.stamp = changes;
  walker_.on = c.Valid();
  if (walker_.on) {
    std::memcpy(walker_.at.key.data(), c.key().data(), width_);
    walker_.at.position = c.position();
    if (carries_record_ && !DecodeCopy(k_, c.key().data(), c.payload(),
                                       walker_.at.record.data())) {
      return Status(kKeyFileMustBeRebuilt);
    }
  }
  // Set last, once the record has decoded; a search that found nothing is kept as well.
  answer_ = {true, forward, b, walker_.on, changes};
  return Status::Ok();
}

}  // namespace lintel::store::door_internal

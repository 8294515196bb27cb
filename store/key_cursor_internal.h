// One key's cursor for the door file's reads: where read next and read
// previous stand in that key's order, and the walk of its key file behind
// them. The door file holds one per key.
//
// The order is (folded key value, position). Two bounds hold the place: read
// next takes the first entry not below `next`, read previous the last entry
// below `prev`. Standing on entry e sets them to just after e and to e, so
// the two directions go on from the record last read. Positions in a bound
// are 64-bit so that "just after the highest position" fits.
//
// Behind the bounds, the walker keeps the entry the key file's cursor stands
// on, so that a step from the entry last found is one Next or Prev and not a
// seek; and the answer keeps the last search, so that an at-end test and the
// read after it cost one step together. Invariants:
// - the walker and the answer are used only while the owner's count of key
//   changes (the `changes` given to Find) is the one they were made at: a
//   change may move the entries under the key file's cursor;
// - a found answer's entry is the walker's entry;
// - Attach and Detach forget the walker and the answer and keep the bounds,
//   so a sequence goes on over a key file rebuilt beneath it;
// - Find needs an attached key file.
#ifndef LINTEL_STORE_KEY_CURSOR_INTERNAL_H_
#define LINTEL_STORE_KEY_CURSOR_INTERNAL_H_

#include <array>
#include <cstdint>
#include <optional>

#include "store/base/status.h"
#include "store/key/btree.h"
#include "store/record/door_record.h"

namespace lintel::store::door_internal {

using KeyBytes = std::array<uint8_t, kMaxKeyWidth>;

struct Entry {
  KeyBytes key{};
  uint32_t position = 0;
  std::array<uint8_t, kRecordSize> record{};
};

struct Bound {
  KeyBytes key{};
  uint64_t position = 0;
};

inline Bound Lowest() { return Bound(); }
inline Bound Highest() {
  Bound b;
  b.key.fill(0xFF);
  b.position = uint64_t{UINT32_MAX} + 1;
  return b;
}

class KeyCursor {
 public:
  // Key k (0 or 1) of the door file, whose entries carry a copy of the
  // record when `carries_record`.
  KeyCursor(size_t k, bool carries_record)
      : k_(k), width_(kDoorKeys[k].width()), carries_record_(carries_record) {}

  void Attach(KeyFile& file);
  void Detach();
  // After the key file was found damaged: the next search seeks afresh.
  void Forget();

  // --- the bounds ---

  // Before the first entry and after the last.
  void FromStart();
  // Read next gets the first entry not below `key`, read previous the last
  // below it.
  void At(const KeyBytes& key);
  // Either read gets the entry (key, position).
  void At(const KeyBytes& key, uint32_t position);
  // On the entry (key, position): read next gets the one after it, read
  // previous the one before.
  void StandOn(const KeyBytes& key, uint32_t position);
  // Run off the end (forward) or the start: both reads find nothing more
  // that way.
  void RanOff(bool forward);

  // The entry read next (forward) or read previous would get. *e is the
  // walker's entry, good until the next Find, Forget, Attach or Detach. A
  // copy of its record that cannot be decoded is code 46.
  Status Find(bool forward, uint64_t changes, bool* found, const Entry** e);

 private:
  struct Walker {
    bool on = false;  // the key file's cursor stands on `at`
    Entry at;
    uint64_t stamp = ~uint64_t{0};
  };
  struct Answer {
    bool set = false;
    bool forward = false;
    Bound bound;
    bool found = false;
    uint64_t stamp = 0;
  };

  bool SameKey(const KeyBytes& a, const KeyBytes& b) const;
  bool Stands(const Bound& b, uint64_t delta) const;
  Status SeekNotBelow(const Bound& b);
  Status Step(bool forward, const Bound& b, uint64_t changes);
  // Takes in the entry the key file's cursor stands on; a copy that cannot
  // be one is a damaged key file.
  Status Settle(bool forward, const Bound& b, uint64_t changes);

  size_t k_;
  uint32_t width_;
  bool carries_record_;
  std::optional<KeyFile::Cursor> cursor_;
  Bound next_;
  Bound prev_ = Highest();
  Walker walker_;
  Answer answer_;
};

}  // namespace lintel::store::door_internal

#endif  // LINTEL_STORE_KEY_CURSOR_INTERNAL_H_

// The copy of its record that a key entry carries, so that stepping through
// either key reads the key file alone. It is packed small: each field but
// the key's own is its bytes without its closing blanks, behind a length
// byte at the copy's start; the key's own field is only a bit per letter of
// it that was small, as the entry's key holds the field folded.
#ifndef LINTEL_STORE_KEY_COPY_INTERNAL_H_
#define LINTEL_STORE_KEY_COPY_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "store/record/door_record.h"

namespace lintel::store::door_internal {

// The most bytes a copy for key k takes.
constexpr uint32_t CopyLimit(size_t k) {
  const size_t width = kDoorKeys[k].width();
  return static_cast<uint32_t>((kDoorFields.size() - 1) +
                               (kRecordSize - width) + (width + 7) / 8);
}
inline constexpr size_t kMaxCopy = CopyLimit(0) > CopyLimit(1) ? CopyLimit(0)
                                                               : CopyLimit(1);
using CopyBytes = std::array<uint8_t, kMaxCopy>;
static_assert(CopyLimit(0) == 118 && CopyLimit(1) == 123);

// The copy of the 137-byte `record` for key k, in `out`.
std::span<const uint8_t> EncodeCopy(size_t k, const uint8_t* record,
                                    CopyBytes& out);
// The record back from `copy` and the entry's `key` (kDoorKeys[k].width()
// bytes); false, with `record` left in any state, for a copy that cannot be
// one (a length past its field or the copy's end, a small-letter bit on
// what is no letter, bytes left over).
bool DecodeCopy(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                uint8_t* record);
// As DecodeCopy, but only the fields in `wanted` are written; the others
// hold anything afterwards. The copy is checked as DecodeCopy checks it.
bool DecodeFields(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                  FieldSet wanted, uint8_t* record);

}  // namespace lintel::store::door_internal

#endif  // LINTEL_STORE_KEY_COPY_INTERNAL_H_

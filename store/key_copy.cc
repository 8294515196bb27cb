// The record copy of a key entry (key_copy_internal.h).
#include <algorithm>
#include <cstring>

#include "store/key_copy_internal.h"

namespace lintel::store::door_internal {
namespace {

size_t Trimmed(const uint8_t* p, size_t width) {
  while (width > 0 && p[width - 1] == ' ') --width;
  return width;
}

// Trimmed, eight bytes at a time over a blank tail.
size_t TrimmedFast(const uint8_t* p, size_t width) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  while (width >= 8) {
    uint64_t v;
    std::memcpy(&v, p + width - 8, 8);
    if (v != kEightBlanks) break;
    width -= 8;
  }
  return Trimmed(p, width);
}

// EncodeCopy for one key, so that the fields' places and widths are
// constants: each field is copied at its whole width into room to spare
// and the copy goes on after its trimmed length, then the copy is moved to
// `out` at once.
template <size_t K>
std::span<const uint8_t> EncodeFor(const uint8_t* record, CopyBytes& out) {
  constexpr size_t kKeyField = kDoorKeys[K].field;
  constexpr size_t kFields = kDoorFields.size();
  std::array<uint8_t, kMaxCopy + kRecordSize> room;
  size_t at = kFields - 1;
  const uint8_t* key = record + kDoorFields[kKeyField].offset;
  const size_t t = TrimmedFast(key, kDoorFields[kKeyField].width);
  std::memset(room.data() + at, 0, (kDoorFields[kKeyField].width + 7) / 8);
  for (size_t j = 0; j < t; ++j) {
    if (key[j] >= 'a' && key[j] <= 'z') {
      room[at + j / 8] |= uint8_t(1u << j % 8);
    }
  }
  at += (t + 7) / 8;
  size_t lengths = 0;
#pragma GCC unroll 8
  for (size_t f = 0; f < kFields; ++f) {
    if (f == kKeyField) continue;
    const uint8_t* p = record + kDoorFields[f].offset;
    const size_t n = TrimmedFast(p, kDoorFields[f].width);
    room[lengths++] = static_cast<uint8_t>(n);
    std::memcpy(room.data() + at, p, kDoorFields[f].width);
    at += n;
  }
  std::memcpy(out.data(), room.data(), at);
  return {out.data(), at};
}

}  // namespace

// The copy: the length byte of each field but the key's, in field order;
// the key's small-letter bits; then those fields' stored bytes in order. The
// lengths come first so that every field's place is known from them at once.
std::span<const uint8_t> EncodeCopy(size_t k, const uint8_t* record,
                                    CopyBytes& out) {
  return k == 0 ? EncodeFor<0>(record, out) : EncodeFor<1>(record, out);
}

namespace {

// DecodeCopy for one key, so that the fields' places and widths are
// constants. A field is copied at its whole width wherever the copy goes on
// that far and what spills stays in the record, so that the copy's size
// does not depend on a length read from the copy.
template <size_t K>
bool DecodeFor(const uint8_t* key, std::span<const uint8_t> copy,
               uint8_t* record) {
  constexpr size_t kKeyField = kDoorKeys[K].field;
  constexpr size_t kFields = kDoorFields.size();
  constexpr size_t kRoom = kMaxKeyWidth;
  static constexpr std::array<uint8_t, kRoom> kBlanks = [] {
    std::array<uint8_t, kRoom> b{};
    b.fill(' ');
    return b;
  }();
  const size_t width = kDoorFields[kKeyField].width;
  const size_t t = Trimmed(key, width);
  const size_t mask = (t + 7) / 8;
  if (copy.size() < kFields - 1 + mask || copy.size() > CopyLimit(K))
    return false;
  const uint8_t* src = copy.data();
  bool ok = true;
  // The fields but the key's, each where the lengths before it put it.
  size_t at = kFields - 1 + mask;
  size_t i = 0;
#pragma GCC unroll 8
  for (size_t f = 0; f < kFields; ++f) {
    if (f == kKeyField) continue;
    const size_t w = kDoorFields[f].width;
    const size_t n = src[i++];
    ok &= n <= w;
    const size_t o = kDoorFields[f].offset;
    uint8_t* q = record + o;
    if (o + 2 * w <= size_t{kRecordSize} && at + w <= copy.size()) {
      // The whole width, and blanks over what it took past the length:
      // what they spill into the next field, that field writes over.
      std::memcpy(q, src + at, w);
      std::memcpy(q + (n <= w ? n : w), kBlanks.data(), w);
    } else {
      // Near the record's or the copy's end: what the length says, no
      // more. A length past its width or the copy's end stops here; ok
      // and the final count say so.
      const size_t left = at < copy.size() ? copy.size() - at : 0;
      const size_t m = std::min({n, w, left});
      if (m > 0) std::memcpy(q, src + at, m);
      std::memset(q + m, ' ', w - m);
    }
    at += n;
  }
  // The key's own field, its small letters put back: after the others, as
  // the field before it spills into it.
  uint8_t* p = record + kDoorFields[kKeyField].offset;
  std::memcpy(p, key, width);
  for (size_t b = 0; b < mask; ++b) {
    for (unsigned m = src[kFields - 1 + b]; m != 0; m &= m - 1) {
      const size_t j = b * 8 + static_cast<size_t>(__builtin_ctz(m));
      if (j >= t) return false;
      ok &= p[j] >= 'A' && p[j] <= 'Z';
      p[j] = static_cast<uint8_t>(p[j] | 0x20);
    }
  }
  return ok && at == copy.size();
}

}  // namespace

bool DecodeCopy(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                uint8_t* record) {
  return k == 0 ? DecodeFor<0>(key, copy, record)
                : DecodeFor<1>(key, copy, record);
}

}  // namespace lintel::store::door_internal

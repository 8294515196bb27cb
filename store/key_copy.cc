// The record copy of a key entry (key_copy_internal.h).
#include <cstring>

#include "store/key_copy_internal.h"

namespace lintel::store::door_internal {
namespace {

size_t Trimmed(const uint8_t* p, size_t width) {
  while (width > 0 && p[width - 1] == ' ') --width;
  return width;
}

}  // namespace

// The copy: the length byte of each field but the key's, in field order;
// the key's small-letter bits; then those fields' stored bytes in order. The
// lengths come first so that every field's place is known from them at once.
std::span<const uint8_t> EncodeCopy(size_t k, const uint8_t* record,
                                    CopyBytes& out) {
  const size_t key_field = kDoorKeys[k].field;
  size_t lengths = 0;
  size_t at = kDoorFields.size() - 1;
  const uint8_t* key = record + kDoorFields[key_field].offset;
  const size_t t = Trimmed(key, kDoorFields[key_field].width);
  std::memset(out.data() + at, 0, (t + 7) / 8);
  for (size_t j = 0; j < t; ++j) {
    if (key[j] >= 'a' && key[j] <= 'z') out[at + j / 8] |= uint8_t(1u << j % 8);
  }
  at += (t + 7) / 8;
  for (size_t f = 0; f < kDoorFields.size(); ++f) {
    if (f == key_field) continue;
    const uint8_t* p = record + kDoorFields[f].offset;
    const size_t n = Trimmed(p, kDoorFields[f].width);
    out[lengths++] = static_cast<uint8_t>(n);
    std::memcpy(out.data() + at, p, n);
    at += n;
  }
  return {out.data(), at};
}

namespace {

// The offset of the first field whose copy and blanks may spill past the
// record's end: it and the fields after it are decoded into a buffer.
constexpr size_t kTailFrom = [] {
  for (const DoorField& f : kDoorFields) {
    if (f.offset + 2 * f.width > size_t{kRecordSize}) return f.offset;
  }
  return size_t{kRecordSize};
}();
static_assert(kDoorKeys[0].offset() < kTailFrom &&
              kDoorKeys[1].offset() < kTailFrom);

// DecodeCopy for one key, so that the fields' places and widths are
// constants. A field is copied at its whole width wherever the copy goes on
// that far, so that the copy's size does not depend on a length read from
// the copy: its closing blanks are written over what was copied past its
// stored bytes, and the next field over what spills from that. The fields
// from kTailFrom on go through a buffer of their own, as their spill would
// leave the record.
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
  const uint8_t* in = copy.data();
  bool ok = true;
  // The fields but the key's, each where the lengths before it put it.
  uint8_t tail[kRecordSize - kTailFrom + kRoom];
  size_t at = kFields - 1 + mask;
  size_t i = 0;
#pragma GCC unroll 8
  for (size_t f = 0; f < kFields; ++f) {
    if (f == kKeyField) continue;
    const size_t w = kDoorFields[f].width;
    const size_t n = in[i++];
    ok &= n <= w;
    const size_t o = kDoorFields[f].offset;
    uint8_t* q = o >= kTailFrom ? tail + (o - kTailFrom) : record + o;
    // A whole width's copy where the copy goes on that far, else what is
    // left of it; a length past its width or the copy's end stops there
    // (ok and the final count say so).
    if (at + w <= copy.size()) {
      std::memcpy(q, in + at, w);
    } else if (at < copy.size()) {
      std::memcpy(q, in + at, copy.size() - at);
    }
    std::memcpy(q + (n <= w ? n : w), kBlanks.data(), w);
    at += n;
  }
  // The key's own field, its small letters put back: after the others, as
  // the field before it spills into it.
  uint8_t* p = record + kDoorFields[kKeyField].offset;
  std::memcpy(p, key, width);
  for (size_t b = 0; b < mask; ++b) {
    for (unsigned m = in [kFields - 1 + b]; m != 0; m &= m - 1) {
      const size_t j = b * 8 + static_cast<size_t>(__builtin_ctz(m));
      if (j >= t) return false;
      ok &= p[j] >= 'A' && p[j] <= 'Z';
      p[j] = static_cast<uint8_t>(p[j] | 0x20);
    }
  }
  std::memcpy(record + kTailFrom, tail, kRecordSize - kTailFrom);
  return ok && at == copy.size();
}

}  // namespace

bool DecodeCopy(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                uint8_t* record) {
  return k == 0 ? DecodeFor<0>(key, copy, record)
                : DecodeFor<1>(key, copy, record);
}

}  // namespace lintel::store::door_internal

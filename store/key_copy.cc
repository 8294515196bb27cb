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

std::span<const uint8_t> EncodeCopy(size_t k, const uint8_t* record,
                                    CopyBytes& out) {
  const size_t key_field = kDoorKeys[k].field;
  size_t at = 0;
  for (size_t f = 0; f < kDoorFields.size(); ++f) {
    const uint8_t* p = record + kDoorFields[f].offset;
    const size_t t = Trimmed(p, kDoorFields[f].width);
    if (f == key_field) {
      const size_t bytes = (t + 7) / 8;
      std::memset(out.data() + at, 0, bytes);
      for (size_t j = 0; j < t; ++j) {
        if (p[j] >= 'a' && p[j] <= 'z') out[at + j / 8] |= uint8_t(1u << j % 8);
      }
      at += bytes;
    } else {
      out[at] = static_cast<uint8_t>(t);
      std::memcpy(out.data() + at + 1, p, t);
      at += 1 + t;
    }
  }
  return {out.data(), at};
}

namespace {

// DecodeCopy for one key, so that the fields' places and widths are
// constants. Every copy within the record is of a field's whole width, from
// and to buffers with room past their ends, so that none depends on a length
// read from the copy; a field's closing blanks are written over what was
// copied past its stored bytes, and the next field over what spills from
// that.
template <size_t K>
bool DecodeFor(const uint8_t* key, std::span<const uint8_t> copy,
               uint8_t* record) {
  constexpr size_t kKeyField = kDoorKeys[K].field;
  constexpr size_t kRoom = kMaxKeyWidth;
  static constexpr std::array<uint8_t, kRoom> kBlanks = [] {
    std::array<uint8_t, kRoom> b{};
    b.fill(' ');
    return b;
  }();
  if (copy.size() > CopyLimit(K)) return false;
  uint8_t in[kMaxCopy + kRoom] = {};
  uint8_t out[kRecordSize + kRoom];
  if (!copy.empty()) std::memcpy(in, copy.data(), copy.size());
  size_t at = 0;
  bool ok = true;
#pragma GCC unroll 8
  for (size_t f = 0; f < kDoorFields.size(); ++f) {
    uint8_t* p = out + kDoorFields[f].offset;
    const size_t width = kDoorFields[f].width;
    if (f == kKeyField) {
      const size_t t = Trimmed(key, width);
      const size_t bytes = (t + 7) / 8;
      if (copy.size() - at < bytes) return false;
      std::memcpy(p, key, width);
      for (size_t b = 0; b < bytes; ++b) {
        for (unsigned m = in [at + b]; m != 0; m &= m - 1) {
          const size_t j = b * 8 + static_cast<size_t>(__builtin_ctz(m));
          if (j >= t) return false;
          ok &= p[j] >= 'A' && p[j] <= 'Z';
          p[j] = static_cast<uint8_t>(p[j] | 0x20);
        }
      }
      at += bytes;
    } else {
      if (at == copy.size()) return false;
      const size_t t = in[at];
      if (t > width || copy.size() - at - 1 < t) return false;
      std::memcpy(p, in + at + 1, width);
      std::memcpy(p + t, kBlanks.data(), width);
      at += 1 + t;
    }
  }
  std::memcpy(record, out, kRecordSize);
  return ok && at == copy.size();
}

}  // namespace

bool DecodeCopy(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                uint8_t* record) {
  return k == 0 ? DecodeFor<0>(key, copy, record)
                : DecodeFor<1>(key, copy, record);
}

}  // namespace lintel::store::door_internal

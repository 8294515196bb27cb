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

bool DecodeCopy(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                uint8_t* record) {
  const size_t key_field = kDoorKeys[k].field;
  size_t at = 0;
  for (size_t f = 0; f < kDoorFields.size(); ++f) {
    uint8_t* p = record + kDoorFields[f].offset;
    const size_t width = kDoorFields[f].width;
    if (f == key_field) {
      const size_t t = Trimmed(key, width);
      const size_t bytes = (t + 7) / 8;
      if (copy.size() - at < bytes) return false;
      std::memcpy(p, key, width);
      for (size_t j = 0; j < t; ++j) {
        if ((copy[at + j / 8] >> (j % 8) & 1) == 0) continue;
        if (p[j] < 'A' || p[j] > 'Z') return false;
        p[j] = static_cast<uint8_t>(p[j] - 'A' + 'a');
      }
      at += bytes;
    } else {
      if (at == copy.size()) return false;
      const size_t t = copy[at];
      if (t > width || copy.size() - at - 1 < t) return false;
      std::memcpy(p, copy.data() + at + 1, t);
      std::memset(p + t, ' ', width - t);
      at += 1 + t;
    }
  }
  return at == copy.size();
}

}  // namespace lintel::store::door_internal

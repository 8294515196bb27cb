// The record copy of a key entry (key_copy_internal.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "store/key_copy_internal.h"

namespace lintel::store::door_internal {
namespace {

// Words read from bytes put the first byte lowest.
static_assert(std::endian::native == std::endian::little);
constexpr uint64_t kBlankWord = 0x2020202020202020ull;

size_t Trimmed(const uint8_t* p, size_t width) {
  while (width > 0 && p[width - 1] == ' ') --width;
  return width;
}

// Trimmed, eight bytes at a time from the end (a word's last byte is its
// highest).
size_t TrimmedWords(const uint8_t* p, size_t width) {
  for (; width >= 8; width -= 8) {
    uint64_t word;
    std::memcpy(&word, p + width - 8, 8);
    if (const uint64_t other = word ^ kBlankWord; other != 0) {
      return width - 8 + static_cast<size_t>(63 - __builtin_clzll(other)) / 8 +
             1;
    }
  }
  return Trimmed(p, width);
}

// For each byte of small-letter bits, the word that sets bit 5 of the bytes
// they mark.
constexpr std::array<uint64_t, 256> kSmallBits = [] {
  std::array<uint64_t, 256> t{};
  for (size_t m = 0; m < 256; ++m) {
    for (size_t j = 0; j < 8; ++j) {
      if ((m >> j) & 1) t[m] |= uint64_t{0x20} << (8 * j);
    }
  }
  return t;
}();

// Bit 7 of each byte of `word` that is a capital 'A' to 'Z'.
constexpr uint64_t Capitals(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low = word & kLow7;
  const uint64_t from_a = low + 0x3F3F3F3F3F3F3F3Full;  // bit 7: >= 'A'
  const uint64_t past_z = low + 0x2525252525252525ull;  // bit 7: > 'Z'
  return from_a & ~past_z & ~word & kHigh;
}
static_assert(Capitals(0x5A415B407A61C120ull) == 0x8080000000000000ull);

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
  const size_t t = TrimmedWords(key, kDoorFields[kKeyField].width);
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
    const size_t n = TrimmedWords(p, kDoorFields[f].width);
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
// does not depend on a length read from the copy. Only the fields in
// `wanted` are written; every field's length is checked all the same.
template <size_t K>
bool DecodeFor(const uint8_t* key, std::span<const uint8_t> copy,
               FieldSet wanted, uint8_t* record) {
  constexpr size_t kKeyField = kDoorKeys[K].field;
  constexpr size_t kFields = kDoorFields.size();
  constexpr size_t kRoom = kMaxKeyWidth;
  static constexpr std::array<uint8_t, kRoom> kBlanks = [] {
    std::array<uint8_t, kRoom> b{};
    b.fill(' ');
    return b;
  }();
  constexpr size_t width = kDoorFields[kKeyField].width;
  const size_t t = TrimmedWords(key, width);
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
    if ((wanted & FieldBit(f)) == 0) {
      at += n;
      continue;
    }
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
  // the field before it spills into it. Eight letters at a time, in whole
  // words (the last one's bytes past the key zero); each letter the bits
  // mark must be a capital, so a bit past the key's end (a blank, or a zero)
  // is refused. The words are read, kept in registers and stored one by
  // one: a wide access to a buffer just written in parts waits on those
  // writes.
  constexpr size_t kWords = (width + 7) / 8;
  std::array<uint64_t, kWords> words{};
  for (size_t b = 0; b < width / 8; ++b) {
    std::memcpy(&words[b], key + b * 8, 8);
  }
  if constexpr (width % 8 != 0) {
    std::memcpy(&words[kWords - 1], key + width / 8 * 8, width % 8);
  }
  for (size_t b = 0; b < kWords; ++b) {
    const uint64_t small = b < mask ? kSmallBits[src[kFields - 1 + b]] : 0;
    ok &= (Capitals(words[b]) & (small << 2)) == small << 2;
    words[b] |= small;
  }
  uint8_t* out = record + kDoorFields[kKeyField].offset;
  for (size_t b = 0; b < width / 8; ++b) std::memcpy(out + b * 8, &words[b], 8);
  if constexpr (width % 8 != 0) {
    std::memcpy(out + width / 8 * 8, &words[kWords - 1], width % 8);
  }
  return ok && at == copy.size();
}

}  // namespace

bool DecodeCopy(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                uint8_t* record) {
  return DecodeFields(k, key, copy, kAllFields, record);
}

bool DecodeFields(size_t k, const uint8_t* key, std::span<const uint8_t> copy,
                  FieldSet wanted, uint8_t* record) {
  return k == 0 ? DecodeFor<0>(key, copy, wanted, record)
                : DecodeFor<1>(key, copy, wanted, record);
}

}  // namespace lintel::store::door_internal

#include "screen/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lintel::screen {
namespace {

constexpr std::array<char16_t, 256> kToUnicode = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Each byte's glyph as UTF-8: at most 3 bytes, as every glyph is in the BMP.
struct Utf8Glyph {
  char bytes[3] = {};
  uint8_t size = 0;
};

constexpr Utf8Glyph Encode(char32_t c) {
  Utf8Glyph g;
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.size = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.size = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.size = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> kToUtf8 = [] {
  std::array<Utf8Glyph, 256> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = Encode(kToUnicode[i]);
  return t;
}();

// (Unicode, byte) sorted by Unicode for the reverse lookup. Byte 0 is left
// out: its blank belongs to 32.
constexpr std::array<std::pair<char16_t, uint8_t>, 255> kFromUnicode = [] {
  std::array<std::pair<char16_t, uint8_t>, 255> t{};
  for (size_t i = 1; i < 256; ++i) {
    t[i - 1] = {kToUnicode[i], static_cast<uint8_t>(i)};
  }
  std::sort(t.begin(), t.end());
  return t;
}();

static_assert(std::adjacent_find(kFromUnicode.begin(), kFromUnicode.end(),
                                 [](const auto& a, const auto& b) {
                                   return a.first == b.first;
                                 }) == kFromUnicode.end(),
              "every glyph belongs to one byte");

// Bytes 0 to 31 and 127 to 255 without UTF-8: an ASCII look-alike, or (upper
// case here, lower case on the wire) a DEC special graphics character:
// J K L M N Q T U V W X are the line pieces, A the shade.
constexpr std::string_view kNarrowLow =
    " oo****.oooo+dd*><|!PS_|^v><L-^v";  // 0 to 31
constexpr std::string_view kNarrowHigh =
    "^"                  // 127
    "CueaaaaceeeiiiAA"   // 128
    "EaAooouuyOUcLYPf"   // 144
    "aiounNao?--24!<>"   // 160
    "AAAXUUUKKUXKJJJK"   // 176
    "MVWTQNTTMLVWTQNV"   // 192
    "VWWMMLLNNJL#####"   // 208
    "aBGpSsutFTOd8fen"   // 224
    "=+><()/~o..vn2# ";  // 240
static_assert(kNarrowLow.size() == 32 && kNarrowHigh.size() == 129);
}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return kToUnicode[byte]; }

std::string_view Cp437ToUtf8(uint8_t byte) {
  const Utf8Glyph& g = kToUtf8[byte];
  return {g.bytes, g.size};
}

std::optional<uint8_t> UnicodeToCp437(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<uint8_t>(c);
  if (c > 0xFFFF) return std::nullopt;
  auto it = std::lower_bound(
      kFromUnicode.begin(), kFromUnicode.end(), static_cast<char16_t>(c),
      [](const auto& entry, char16_t key) { return entry.first < key; });
  if (it == kFromUnicode.end() || it->first != c) return std::nullopt;
  return it->second;
}

Utf8Reader::Step Utf8Reader::Take(uint8_t b) {
  if (left_ > 0) {
    if (b < min_ || b > max_) {
      left_ = 0;
      return Step::kAgain;
    }
    value_ = (value_ << 6) | (b & 0x3F);
    min_ = 0x80;
    max_ = 0xBF;
    return --left_ > 0 ? Step::kMore : Step::kChar;
  }
  if (b < 0x80) {
    value_ = b;
    return Step::kChar;
  }
  // A lead byte: how many bytes follow, and the range of the first of them,
  // which excludes overlong forms, surrogates and values above U+10FFFF.
  min_ = 0x80;
  max_ = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    left_ = 1;
    value_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    left_ = 2;
    value_ = b & 0x0F;
    if (b == 0xE0) min_ = 0xA0;
    if (b == 0xED) max_ = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    left_ = 3;
    value_ = b & 0x07;
    if (b == 0xF0) min_ = 0x90;
    if (b == 0xF4) max_ = 0x8F;
  } else {
    return Step::kSkip;  // a stray continuation byte or an impossible lead
  }
  return Step::kMore;
}

}  // namespace lintel::screen

namespace lintel::screen {

NarrowGlyph Cp437ToNarrow(uint8_t byte) {
  if (byte >= 32 && byte < 127) return {static_cast<char>(byte), false};
  const char c = byte < 32 ? kNarrowLow[byte] : kNarrowHigh[byte - 127];
  if (c >= 'A' && c <= 'Z' && byte >= 176 && byte <= 218) {
    return {static_cast<char>(c - 'A' + 'a'), true};
  }
  return {c, false};
}

}  // namespace lintel::screen

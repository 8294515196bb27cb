/*
 * Checks the CP437 tables from both ends: fixed byte and glyph pairs pin the forward table, and
 * round trips then hold the reverse lookup, the UTF-8 encoder and KeyDecoder to it.
 */
#include "screen/terminal/cp437.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "screen/terminal/key_decoder.h"

namespace lintel::screen {
namespace {

TEST(Cp437Test, KnownGlyphs) {
  struct {
    uint8_t byte;
    char32_t unicode;
  } const cases[] = {
      {0, U' '},        {1, U'\u263A'},   {7, U'\u2022'},   {13, U'\u266A'},
      {27, U'\u2190'},  {31, U'\u25BC'},  {32, U' '},       {'A', U'A'},
      {126, U'~'},      {127, U'\u2302'}, {128, U'\u00C7'}, {130, U'\u00E9'},
      {158, U'\u20A7'}, {176, U'\u2591'}, {186, U'\u2551'}, {187, U'\u2557'},
      {188, U'\u255D'}, {200, U'\u255A'}, {201, U'\u2554'}, {205, U'\u2550'},
      {219, U'\u2588'}, {224, U'\u03B1'}, {225, U'\u00DF'}, {230, U'\u00B5'},
      {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const auto& c : cases) {
    // The int cast makes a failure print the byte's number; a uint8_t would stream as a raw
    // character.
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.unicode) << int{c.byte};
  }
}

TEST(Cp437Test, NoByteShowsAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    // Besides the codes below 0x20, this rules out DEL and the C1 controls, 0x7F to 0x9F.
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << b;
  }
}

TEST(Cp437Test, ReverseLookup) {
  // Starts at 1 because byte 0 shares U+0020 with 32, so it cannot round-trip.
  for (int b = 1; b < 256; ++b) {
    auto byte = static_cast<uint8_t>(b);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(byte)), byte) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U' '), 32);
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), std::nullopt);  // euro sign
  EXPECT_EQ(UnicodeToCp437(U'\u03BC'), std::nullopt);  // Greek mu, not micro
  // Above U+FFFF, so it is refused before the lookup narrows its key to char16_t.
  EXPECT_EQ(UnicodeToCp437(U'\U0001F600'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(0), std::nullopt);
}

// What the output sends for a character, typed back, is that character:
// the UTF-8 encoder, the decoder's UTF-8 reader and the reverse table agree.
TEST(Cp437Test, ShownCharactersTypeBackAsThemselves) {
  std::vector<int> typed;
  std::vector<int> expected;
  KeyDecoder decoder;
  // Bytes below 32 are left out: the decoder gives no key code for their glyphs.
  for (int b = 32; b < 256; ++b) {
    std::string_view utf8 = Cp437ToUtf8(static_cast<uint8_t>(b));
    decoder.Feed(
        std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
    expected.push_back(b);
  }
  while (auto code = decoder.Next(true)) typed.push_back(*code);
  EXPECT_EQ(typed, expected);
  EXPECT_EQ(Cp437ToUtf8(0), " ");
  // U+2554 takes three bytes: 0xE0|0x2, 0x80|0x15, 0x80|0x14.
  EXPECT_EQ(Cp437ToUtf8(201), "\xe2\x95\x94");
  EXPECT_EQ(Cp437ToUtf8(130), "\xc3\xa9");
}

}  // namespace
}  // namespace lintel::screen

// Code page 437, the PC character set, against Unicode. The grid holds
// CP437 bytes; the terminal shows them as Unicode and its keyboard sends
// Unicode, which becomes CP437 again for the key codes.
#ifndef LINTEL_SCREEN_TERMINAL_CP437_H_
#define LINTEL_SCREEN_TERMINAL_CP437_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace lintel::screen {

// The character shown for a CP437 byte. Bytes 1 to 31 and 127 give their
// PC graphic glyphs (1 is U+263A), never a control character; 0 shows as a
// blank (U+0020).
char32_t Cp437ToUnicode(uint8_t byte);

// The same character encoded as UTF-8, ready to send.
std::string_view Cp437ToUtf8(uint8_t byte);

// A CP437 byte as a terminal without UTF-8 shows it: the lines, corners
// and shades as a character of the DEC special graphics set (`line`: sent
// while that set is chosen), double lines as single ones; everything else
// as its nearest printable ASCII character. Never a byte outside 32 to 126.
struct NarrowGlyph {
  char ch;
  bool line;
};
NarrowGlyph Cp437ToNarrow(uint8_t byte);

// The CP437 byte whose glyph is `c`, or nothing when the set has none.
// Printable ASCII maps to itself; a glyph of a control byte maps to that
// byte (U+263A gives 1), and U+0020 gives 32, never 0.
std::optional<uint8_t> UnicodeToCp437(char32_t c);

// Reads UTF-8 one byte at a time and validates it: overlong forms,
// surrogates and values above U+10FFFF are malformed.
class Utf8Reader {
 public:
  enum class Step {
    kMore,   // the byte is taken; the character goes on
    kChar,   // the byte is taken and ends a character: Char()
    kSkip,   // the byte can start no character and is dropped
    kAgain,  // the byte cuts the character short and is not taken: read it
             // again as the start of what follows
  };

  Step Take(uint8_t b);
  char32_t Char() const { return value_; }
  // True while a character is unfinished.
  bool InChar() const { return left_ > 0; }
  void Reset() { left_ = 0; }

 private:
  char32_t value_ = 0;
  int left_ = 0;
  uint8_t min_ = 0x80;  // range of the next continuation byte
  uint8_t max_ = 0xBF;
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_CP437_H_

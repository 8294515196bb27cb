// Key codes: every key press becomes one 16-bit code. Characters give their
// code page 437 code (32 to 255); other keys give the codes below.
#ifndef LINTEL_SCREEN_TERMINAL_KEYS_H_
#define LINTEL_SCREEN_TERMINAL_KEYS_H_

#include <cstdint>

namespace lintel::screen::key {

inline constexpr int16_t kNone = 0;
// Not a key: what the terminal seam gives for text pasted in one piece
// (Terminal::TakePaste). Below every key code, so no key comparison and no
// alert matches it; the screen never makes it the last-key code.
inline constexpr int16_t kPasted = -32768;
inline constexpr int16_t kEsc = 256;
inline constexpr int16_t kEnter = 257;
inline constexpr int16_t kBackspace = 258;
inline constexpr int16_t kTab = 259;
inline constexpr int16_t kPadStar = 260;
inline constexpr int16_t kHome = 261;
inline constexpr int16_t kUp = 262;
inline constexpr int16_t kPgUp = 263;
inline constexpr int16_t kPadMinus = 264;
inline constexpr int16_t kLeft = 265;
inline constexpr int16_t kRight = 266;
inline constexpr int16_t kPadPlus = 267;
inline constexpr int16_t kEnd = 268;
inline constexpr int16_t kDown = 269;
inline constexpr int16_t kPgDn = 270;
inline constexpr int16_t kIns = 271;
inline constexpr int16_t kDel = 272;
inline constexpr int16_t kShiftEsc = 273;
inline constexpr int16_t kShiftEnter = 274;
inline constexpr int16_t kShiftBackspace = 275;
inline constexpr int16_t kShiftTab = 276;
inline constexpr int16_t kShiftPadMinus = 277;
inline constexpr int16_t kShiftPadPlus = 278;
inline constexpr int16_t kCtrlEsc = 279;
inline constexpr int16_t kCtrlEnter = 280;
inline constexpr int16_t kCtrlBackspace = 281;
inline constexpr int16_t kCtrlPrtSc = 282;
inline constexpr int16_t kCtrlHome = 283;
inline constexpr int16_t kCtrlPgUp = 284;
inline constexpr int16_t kCtrlLeft = 285;
inline constexpr int16_t kCtrlRight = 286;
inline constexpr int16_t kCtrlEnd = 287;
inline constexpr int16_t kCtrlPgDn = 288;
inline constexpr int16_t kShiftSpace = 289;
inline constexpr int16_t kCtrlSpace = 290;

inline constexpr char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// F1 to F12 give 2049 to 2060; with Ctrl 2561.., Alt 3073.., Shift 3585...
constexpr int16_t F(int n) { return static_cast<int16_t>(2048 + n); }
constexpr int16_t CtrlF(int n) { return static_cast<int16_t>(2560 + n); }
constexpr int16_t AltF(int n) { return static_cast<int16_t>(3072 + n); }
constexpr int16_t ShiftF(int n) { return static_cast<int16_t>(3584 + n); }

// Ctrl with a letter or one of 2 6 - [ ] \ : 512 plus the upper-case code.
constexpr int16_t Ctrl(char c) { return static_cast<int16_t>(512 + Upper(c)); }
// Alt with a letter, a digit, - or = : 1024 plus the upper-case code.
constexpr int16_t Alt(char c) { return static_cast<int16_t>(1024 + Upper(c)); }

inline constexpr int16_t kF1 = F(1);
inline constexpr int16_t kCtrlQ = Ctrl('Q');

// The printable range the procedures test: 32 to 254.
constexpr bool IsPrintable(int code) { return code > 31 && code < 255; }
// A character key's code, 255 (the no-break space) included: what the
// fields type and what ends a pointer bar.
constexpr bool IsCharacter(int code) { return code > 31 && code < 256; }

}  // namespace lintel::screen::key

#endif  // LINTEL_SCREEN_TERMINAL_KEYS_H_

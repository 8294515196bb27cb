// Turns the bytes a terminal sends for key presses into key codes (keys.h).
// Pure: no terminal, no clock, no terminfo. The caller feeds bytes as they
// arrive and tells Next() when no byte has come for the Esc timeout (50 ms),
// which is what separates a lone Esc from Esc followed by a key (Alt-key)
// or by the rest of an escape sequence.
//
// What is understood:
// - plain bytes: printable ASCII; 0x0d Enter; 0x7f Backspace and 0x08
//   Ctrl-Backspace (the other way round when the terminal's erase character
//   is 0x08); 0x09 Tab; 0x01-0x1a Ctrl-letter; 0x00 Ctrl-Space; 0x1c 0x1d
//   0x1e 0x1f Ctrl with \ ] 6 -; 0x03 Ctrl-Break;
// - UTF-8, validated, as the CP437 character (a character outside CP437
//   gives nothing; a malformed sequence gives nothing and decoding picks up
//   again at the next byte that can start a character);
// - ESC followed by a key within the timeout: Alt with that key, also when
//   the key is a control byte or another ESC (Alt-Enter, Alt-Tab,
//   Alt-Backspace and Alt-Esc give Enter, Tab, Backspace and Esc, never Esc
//   and then the key) or an escape sequence (rxvt's ESC ESC [ A is Alt-Up);
// - CSI and SS3 sequences with the modifier parameter (value minus 1: bit 0
//   Shift, bit 1 Alt, bit 2 Ctrl; higher bits other than Caps and Num Lock
//   make the key give nothing): cursor keys, Home, End, Ins, Del, PgUp,
//   PgDn, F1-F12 in their xterm, rxvt and Linux console forms (with rxvt's
//   "^" and "@" finals and its Shift and Ctrl cursor keys, and the shifted
//   function keys "CSI 25~" to "CSI 34~"), Shift-Tab,
//   the application keypad, the "CSI 27;m;k ~" form of modifyOtherKeys and
//   the "CSI k;m u" form of the kitty keyboard protocol (keypad keys
//   included);
// - replies to terminal queries (private CSI such as "CSI ? ... u", cursor
//   position reports, DCS, OSC, APC, PM and SOS strings) are dropped.
//
// Aliases for keys that some terminals cannot send: a lone 0x0a (Ctrl-J, and
// keypad Enter under tmux when the keypad is not in application mode) and F2
// give Ctrl-Enter, F10 gives Ctrl-Esc, so F2 and F10 alone never give their
// own codes. Ctrl-J gives Ctrl-Enter in every form, so the alias holds on
// every terminal.
#ifndef LINTEL_SCREEN_KEY_DECODER_H_
#define LINTEL_SCREEN_KEY_DECODER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace lintel::screen {

class KeyDecoder {
 public:
  // Returned by Next() for Ctrl-C in any of its forms: the break key, not a
  // key code.
  static constexpr int16_t kBreak = -1;

  // `erase_is_ctrl_h`: the terminal's erase character (VERASE) is 0x08, so
  // 0x08 is Backspace and 0x7f Ctrl-Backspace.
  explicit KeyDecoder(bool erase_is_ctrl_h = false)
      : erase_is_ctrl_h_(erase_is_ctrl_h) {}

  void Feed(std::span<const uint8_t> bytes);

  // The next key code (or kBreak) from the bytes fed so far; nothing when
  // they hold no complete key. Bytes that make no key are skipped. Pass
  // `escape_timeout_elapsed` once no byte has come for the Esc timeout: an
  // unfinished sequence is then settled (a lone ESC is Esc, ESC O is Alt-O,
  // anything else unfinished is dropped).
  std::optional<int16_t> Next(bool escape_timeout_elapsed);

  // True while bytes wait that Next() could not yet settle: the caller then
  // waits at most the Esc timeout before calling Next(true).
  bool Pending() const { return state_ != State::kGround || !bytes_.empty(); }

 private:
  enum class State {
    kGround,
    kEscape,        // ESC
    kEscapeEscape,  // ESC ESC
    kEscapeIntro,   // ESC P or ESC X: a string, or Alt with that letter
    kCsi,           // ESC [
    kLinuxF,        // ESC [ [
    kSs3,           // ESC O
    kString,        // inside DCS, OSC, APC, PM or SOS
    kStringEscape,  // ESC inside a string
    kUtf8,
  };

  static constexpr int kMaxGroups = 4;
  static constexpr int kMaxSubs = 3;
  struct Params {
    // groups[i][j]: the j-th ':'-separated part of the i-th ';'-separated
    // parameter; 0 when empty.
    std::array<std::array<uint32_t, kMaxSubs>, kMaxGroups> groups{};
    std::array<int, kMaxGroups> subs{};
    int count = 0;  // parameters seen, counting empty ones
    bool private_marker = false;
    bool intermediate = false;
    bool overflow = false;
    bool alt_prefix = false;  // an ESC came before the sequence
  };

  // Handles one byte. Returns a key code (or kBreak), or 0 when the byte
  // ends no key. A byte that ends a sequence it does not belong to is put
  // back at the front of `bytes_` to be read again in the new state.
  int Step(uint8_t b);
  int Ground(uint8_t b);
  int Escape(uint8_t b);
  int EscapeEscape(uint8_t b);
  int AltControl(uint8_t b) const;
  int CsiByte(uint8_t b, bool ss3);
  int Utf8Byte(uint8_t b);
  int Timeout();
  int DispatchCsi(uint8_t final_byte) const;
  int DispatchSs3(uint8_t final_byte) const;
  void StartParams();

  bool erase_is_ctrl_h_;
  std::deque<uint8_t> bytes_;
  State state_ = State::kGround;
  uint8_t intro_ = 0;
  Params params_;
  char32_t utf8_value_ = 0;
  int utf8_left_ = 0;
  uint8_t utf8_min_ = 0x80;  // range of the next continuation byte
  uint8_t utf8_max_ = 0xBF;
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_KEY_DECODER_H_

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
//   the key is a control byte or another ESC (Alt-Enter, Alt-Backspace and
//   Alt-Esc give Enter, Backspace and Esc, never Esc and then the key) or an
//   escape sequence (rxvt's ESC ESC [ A is Alt-Up);
// - a combination of modifiers that the key table gives no code (Ctrl-Down,
//   Alt-Ins, Shift-Up, Alt-Tab) gives nothing; only Esc, Enter, Backspace,
//   the space bar and keypad -, + and Enter give their plain code then;
// - CSI and SS3 sequences with the modifier parameter (value minus 1: bit 0
//   Shift, bit 1 Alt, bit 2 Ctrl; higher bits other than Caps and Num Lock
//   make the key give nothing): cursor keys, Home, End, Ins, Del, PgUp,
//   PgDn, F1-F12 in their xterm, rxvt and Linux console forms (with rxvt's
//   "^" and "@" finals and its Shift and Ctrl cursor keys, and the shifted
//   function keys "CSI 25~" to "CSI 34~"), Shift-Tab,
//   the application keypad, st's Ins ("CSI 4 h") and Del ("CSI P", see
//   the constructor), the "CSI 27;m;k ~" form of modifyOtherKeys and
//   the "CSI k;m u" form of the kitty keyboard protocol (keypad keys
//   included);
// - bracketed paste: everything between "CSI 200~" and "CSI 201~" is one
//   paste, never keys (key::kPasted, with the text from TakePaste());
// - replies to terminal queries (private CSI such as "CSI ? ... u", cursor
//   position reports, DCS, OSC, APC, PM and SOS strings) give no key; the
//   cursor style report and the device attributes are noted in Replies.
//
// Aliases for keys that some terminals cannot send: F2 gives Ctrl-Enter and
// F10 Ctrl-Esc, so F2 and F10 alone never give their own codes. A lone 0x0a
// is Enter: alacritty and tmux send it for keypad Enter, so it can be no
// alias. The application keypad is never asked for (rxvt-unicode and st
// would then send the same bytes for the keypad's arrows as for its digits),
// so the keypad sends the cursor keys with Num Lock off and digits with it
// on; its SS3 forms are still understood.
#ifndef LINTEL_SCREEN_TERMINAL_KEY_DECODER_H_
#define LINTEL_SCREEN_TERMINAL_KEY_DECODER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screen/terminal/cp437.h"

namespace lintel::screen {

// The code a character gives typed alone: its CP437 byte (32 to 255), or 0
// when it has none (a control character, a glyph of one, or a character
// outside CP437).
int CharacterCode(char32_t c);

// The characters of a paste, from the bytes the terminal sent between the
// paste markers: each UTF-8 character becomes its CP437 byte as a typed key
// does; a line break (CR, LF or CR LF) becomes one '\n', which each field
// takes in its own way, and a tab a blank; other control characters,
// characters outside CP437 and malformed UTF-8 are dropped.
// `latin1`: the bytes are ISO-8859-1, not UTF-8 (KeyDecoder::Options).
std::string PastedText(std::string_view bytes, bool latin1 = false);

class KeyDecoder {
 public:
  // Returned by Next() for Ctrl-C in any of its forms: the break key, not a
  // key code.
  static constexpr int16_t kBreak = -1;

  struct Options {
    // The terminal's erase character (VERASE) is 0x08, so 0x08 is Backspace
    // and 0x7f Ctrl-Backspace.
    bool erase_is_ctrl_h = false;
    // The terminal is st, whose Del key sends "CSI P" outside the
    // application keypad; in the kitty protocol that is F1.
    bool csi_p_is_del = false;
    // The locale's character set is ISO-8859-1: a byte from 0xA0 is that
    // character, 0x80 to 0x9F nothing; no UTF-8 is read.
    bool latin1 = false;
  };

  KeyDecoder() = default;
  explicit KeyDecoder(const Options& options) : options_(options) {}

  void Feed(std::span<const uint8_t> bytes);

  // The next key code (or kBreak, or key::kPasted for a whole paste) from
  // the bytes fed so far; nothing when they hold no complete key. Bytes that
  // make no key are skipped. Pass `escape_timeout_elapsed` once no byte has
  // come for the Esc timeout: an unfinished sequence is then settled (a lone
  // ESC is Esc, ESC O is Alt-O, anything else unfinished is dropped).
  std::optional<int16_t> Next(bool escape_timeout_elapsed);

  // After Next() gave key::kPasted: the paste's characters (PastedText).
  std::string TakePaste() { return std::move(pasted_); }

  // True while bytes wait that Next() could not yet settle: the caller then
  // waits at most the Esc timeout before calling Next(true).
  bool Pending() const {
    return (state_ != State::kGround && state_ != State::kPaste) ||
           !bytes_.empty();
  }

  // True inside a paste. The Esc timeout does not end a paste, only its end
  // marker does; a caller that has seen no byte for much longer (a marker
  // lost) calls EndPaste(), and Next() then gives what came as the paste.
  bool InPaste() const { return state_ == State::kPaste; }
  void EndPaste();

  // Of a longer paste only the first bytes are kept: more than any field
  // holds.
  static constexpr std::size_t kMaxPasteBytes = 8192;

  // What the terminal answered to the queries sent at the start.
  struct Replies {
    // The cursor style in force (DECSCUSR's number), -1 until reported.
    int cursor_style = -1;
    // The device attributes came, so every earlier query is answered.
    bool answered = false;
  };
  const Replies& replies() const { return replies_; }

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
    kPaste,  // between the paste markers
  };

  // What DispatchCsi() gives for the paste's start marker.
  static constexpr int kPasteStart = -2;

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
  int PasteByte(uint8_t b);
  void KeepPasted(std::string_view bytes);
  int FinishPaste();
  void KeepStringByte(uint8_t b);
  void EndString();
  int Timeout();
  int DispatchCsi(uint8_t final_byte) const;
  int DispatchSs3(uint8_t final_byte) const;
  void StartParams();

  Options options_;
  std::deque<uint8_t> bytes_;
  State state_ = State::kGround;
  uint8_t intro_ = 0;
  Params params_;
  Utf8Reader utf8_;
  std::string paste_bytes_;      // the paste so far, as sent
  std::size_t end_matched_ = 0;  // bytes of the end marker seen, held back
  bool paste_ended_ = false;     // EndPaste() was called
  std::string pasted_;           // the last paste, for TakePaste()
  // The start of a DCS string, for the replies it may carry.
  static constexpr std::size_t kMaxStringBytes = 16;
  std::string string_;
  Replies replies_;
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_KEY_DECODER_H_

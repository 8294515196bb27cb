#include "screen/terminal/key_decoder.h"

#include <algorithm>

#include "screen/terminal/cp437.h"
#include "screen/terminal/keys.h"

namespace lintel::screen {
namespace {

using namespace key;  // NOLINT: the key codes read best unqualified here

struct Mods {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  bool other = false;  // Super, Hyper, Meta: no PC key has them
};

// The modifier parameter of xterm and kitty: 1 plus a bit set. Caps Lock
// (64) and Num Lock (128) change nothing here.
Mods ModsOf(uint32_t param) {
  uint32_t bits = param == 0 ? 0 : (param - 1) & ~(64u | 128u);
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & ~7u) != 0};
}

bool Only(Mods m, bool Mods::*which) {
  Mods want;
  want.*which = true;
  return m.shift == want.shift && m.alt == want.alt && m.ctrl == want.ctrl &&
         !m.other;
}

// F1 to F12. Alt takes precedence over Ctrl and Ctrl over Shift, as on the
// PC keyboard. F2 and F10 alone are the aliases of Ctrl-Enter and Ctrl-Esc.
int FunctionKey(int n, Mods m) {
  if (m.other) return 0;
  if (m.alt) return AltF(n);
  if (m.ctrl) return CtrlF(n);
  if (m.shift) return ShiftF(n);
  if (n == 2) return kCtrlEnter;
  if (n == 10) return kCtrlEsc;
  return F(n);
}

enum class Named {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kBegin,  // keypad 5 without Num Lock: no code
  kTab,
  kEnter,
  kPadEnter,
  kEsc,
  kBackspace,
  kSpace,
  kPadStar,
  kPadMinus,
  kPadPlus,
  kPrtSc,
};

// What each named key gives, the one place that decides which combinations
// have a code: the plain code with no modifier, the Shift code with Shift
// alone and the Ctrl code with Ctrl alone (0: the key has none). Any other
// combination gives the plain code for the keys told apart by their shift
// state (Esc, Enter, Backspace, the space bar, keypad -, + and Enter), and
// nothing for the rest: Ctrl-Down or Alt-Ins must not act as Down or Ins.
struct NamedCodes {
  int16_t plain, shift, ctrl;
  bool others_plain;
};

NamedCodes CodesOf(Named k) {
  switch (k) {
    case Named::kUp:
      return {kUp, 0, 0, false};
    case Named::kDown:
      return {kDown, 0, 0, false};
    case Named::kLeft:
      return {kLeft, 0, kCtrlLeft, false};
    case Named::kRight:
      return {kRight, 0, kCtrlRight, false};
    case Named::kHome:
      return {kHome, 0, kCtrlHome, false};
    case Named::kEnd:
      return {kEnd, 0, kCtrlEnd, false};
    case Named::kPgUp:
      return {kPgUp, 0, kCtrlPgUp, false};
    case Named::kPgDn:
      return {kPgDn, 0, kCtrlPgDn, false};
    case Named::kIns:
      return {kIns, 0, 0, false};
    case Named::kDel:
      return {kDel, 0, 0, false};
    case Named::kBegin:
      return {0, 0, 0, false};
    case Named::kTab:
      return {kTab, kShiftTab, 0, false};
    case Named::kEnter:
    case Named::kPadEnter:
      return {kEnter, kShiftEnter, kCtrlEnter, true};
    case Named::kEsc:
      return {kEsc, kShiftEsc, kCtrlEsc, true};
    case Named::kBackspace:
      return {kBackspace, kShiftBackspace, kCtrlBackspace, true};
    case Named::kSpace:
      return {' ', kShiftSpace, kCtrlSpace, true};
    case Named::kPadStar:
      return {kPadStar, 0, 0, false};
    case Named::kPadMinus:
      return {kPadMinus, kShiftPadMinus, 0, true};
    case Named::kPadPlus:
      return {kPadPlus, kShiftPadPlus, 0, true};
    case Named::kPrtSc:
      return {0, 0, kCtrlPrtSc, false};
  }
  return {};
}

int NamedKey(Named k, Mods m) {
  if (m.other) return 0;
  const NamedCodes c = CodesOf(k);
  if (!m.shift && !m.alt && !m.ctrl) return c.plain;
  if (Only(m, &Mods::shift) && c.shift) return c.shift;
  if (Only(m, &Mods::ctrl) && c.ctrl) return c.ctrl;
  return c.others_plain ? c.plain : 0;
}

bool IsLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

// A character key with modifiers, as reported by the extended key forms or
// by ESC before it.
int CharKey(char32_t c, Mods m) {
  if (m.other) return 0;
  if (c == ' ') return NamedKey(Named::kSpace, m);
  char ascii = c < 0x80 ? static_cast<char>(c) : 0;
  if (m.ctrl && m.alt) return 0;
  if (m.ctrl) {
    if (IsLetter(c)) {
      char upper = Upper(ascii);
      if (upper == 'C') return KeyDecoder::kBreak;
      return Ctrl(upper);
    }
    switch (c) {
      case '2':
      case '@':
        return Ctrl('2');
      case '6':
      case '^':
        return Ctrl('6');
      case '-':
      case '_':
        return Ctrl('-');
      case '[':
      case ']':
      case '\\':
        return Ctrl(ascii);
      default:
        return 0;
    }
  }
  if (m.alt) {
    if (IsLetter(c) || IsDigit(c) || c == '-' || c == '=') return Alt(ascii);
    return 0;
  }
  if (c < 0x80) {
    if (c < 0x20 || c == 0x7F) return 0;
    return m.shift && IsLetter(c) ? Upper(ascii) : ascii;
  }
  std::optional<uint8_t> byte = UnicodeToCp437(c);
  return byte && *byte >= 0x20 ? *byte : 0;
}

// The key number of "CSI k;m u" (kitty) and "CSI 27;m;k ~" (xterm's
// modifyOtherKeys): a Unicode character or one of kitty's private-use codes.
int ExtendedKey(uint32_t k, Mods m) {
  constexpr uint32_t kPad0 = 57399;
  switch (k) {
    case 9:
      return NamedKey(Named::kTab, m);
    case 13:
      return NamedKey(Named::kEnter, m);
    case 27:
      return NamedKey(Named::kEsc, m);
    case 8:
    case 127:
      return NamedKey(Named::kBackspace, m);
    case 57361:
      return NamedKey(Named::kPrtSc, m);
    case kPad0 + 10:
      return CharKey('.', m);
    case kPad0 + 11:
      return CharKey('/', m);
    case kPad0 + 12:
      return NamedKey(Named::kPadStar, m);
    case kPad0 + 13:
      return NamedKey(Named::kPadMinus, m);
    case kPad0 + 14:
      return NamedKey(Named::kPadPlus, m);
    case kPad0 + 15:
      return NamedKey(Named::kPadEnter, m);
    case kPad0 + 16:
      return CharKey('=', m);
    case kPad0 + 17:
      return CharKey(',', m);
    case kPad0 + 18:
      return NamedKey(Named::kLeft, m);
    case kPad0 + 19:
      return NamedKey(Named::kRight, m);
    case kPad0 + 20:
      return NamedKey(Named::kUp, m);
    case kPad0 + 21:
      return NamedKey(Named::kDown, m);
    case kPad0 + 22:
      return NamedKey(Named::kPgUp, m);
    case kPad0 + 23:
      return NamedKey(Named::kPgDn, m);
    case kPad0 + 24:
      return NamedKey(Named::kHome, m);
    case kPad0 + 25:
      return NamedKey(Named::kEnd, m);
    case kPad0 + 26:
      return NamedKey(Named::kIns, m);
    case kPad0 + 27:
      return NamedKey(Named::kDel, m);
    case kPad0 + 28:
      return 0;  // keypad 5 (Begin)
    default:
      break;
  }
  if (k >= kPad0 && k <= kPad0 + 9) {
    return CharKey(static_cast<char32_t>('0' + (k - kPad0)), m);
  }
  // Other kitty functional keys (lock keys, media keys, ...) and the
  // control range have no code.
  if (k < 0x20 || (k >= 0xE000 && k <= 0xF8FF) || k > 0x10FFFF) return 0;
  return CharKey(k, m);
}

// Letters that end both CSI and SS3 cursor-key sequences.
int CursorFinal(uint8_t final_byte, Mods m) {
  switch (final_byte) {
    case 'A':
      return NamedKey(Named::kUp, m);
    case 'B':
      return NamedKey(Named::kDown, m);
    case 'C':
      return NamedKey(Named::kRight, m);
    case 'D':
      return NamedKey(Named::kLeft, m);
    case 'H':
      return NamedKey(Named::kHome, m);
    case 'F':
      return NamedKey(Named::kEnd, m);
    case 'P':
      return FunctionKey(1, m);
    case 'Q':
      return FunctionKey(2, m);
    case 'S':
      return FunctionKey(4, m);
    default:
      return 0;  // E (Begin) and anything unknown
  }
}

Mods WithShift(Mods m) {
  m.shift = true;
  return m;
}

// "CSI n ~": the editing keys and F1-F12 in the forms of xterm, rxvt, the
// Linux console and kitty (which sends F3 as 13~), and the shifted function
// keys of rxvt and the console.
int TildeKey(uint32_t n, Mods m) {
  switch (n) {
    case 1:
    case 7:
      return NamedKey(Named::kHome, m);
    case 2:
      return NamedKey(Named::kIns, m);
    case 3:
      return NamedKey(Named::kDel, m);
    case 4:
    case 8:
      return NamedKey(Named::kEnd, m);
    case 5:
      return NamedKey(Named::kPgUp, m);
    case 6:
      return NamedKey(Named::kPgDn, m);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionKey(static_cast<int>(n) - 10, m);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionKey(static_cast<int>(n) - 11, m);
    case 23:
    case 24:
      return FunctionKey(static_cast<int>(n) - 12, m);
    // The Linux console and rxvt send Shift-F3 to Shift-F10 as F13 to F20
    // (their Shift-F1 and Shift-F2 are F11 and F12).
    case 25:
    case 26:
      return FunctionKey(static_cast<int>(n) - 22, WithShift(m));
    case 28:
    case 29:
      return FunctionKey(static_cast<int>(n) - 23, WithShift(m));
    case 31:
    case 32:
    case 33:
    case 34:
      return FunctionKey(static_cast<int>(n) - 24, WithShift(m));
    default:
      return 0;
  }
}

constexpr uint32_t kParamLimit = 0x110000;  // above every key number

}  // namespace

int CharacterCode(char32_t c) { return CharKey(c, Mods{}); }

void KeyDecoder::Feed(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::optional<int16_t> KeyDecoder::Next(bool escape_timeout_elapsed) {
  if (paste_ended_) {
    paste_ended_ = false;
    if (state_ == State::kPaste) return FinishPaste();
  }
  while (!bytes_.empty()) {
    uint8_t b = bytes_.front();
    bytes_.pop_front();
    if (int code = Step(b); code != 0) return static_cast<int16_t>(code);
  }
  if (escape_timeout_elapsed && Pending()) {
    if (int code = Timeout(); code != 0) return static_cast<int16_t>(code);
  }
  return std::nullopt;
}

// A byte that ends a sequence without belonging to it is put back and read
// again in the ground state (or as the start of the next escape).
int KeyDecoder::Step(uint8_t b) {
  switch (state_) {
    case State::kGround:
      return Ground(b);
    case State::kEscape:
      return Escape(b);
    case State::kEscapeEscape:
      return EscapeEscape(b);
    case State::kEscapeIntro:
      if (b < 0x20) {
        state_ = State::kGround;
        bytes_.push_front(b);
        return Alt(static_cast<char>(intro_));
      }
      state_ = State::kString;
      string_.clear();
      KeepStringByte(b);
      return 0;
    case State::kCsi:
    case State::kSs3:
      return CsiByte(b, state_ == State::kSs3);
    case State::kLinuxF:
      state_ = State::kGround;
      if (b >= 'A' && b <= 'E') return FunctionKey(b - 'A' + 1, Mods{});
      if (b < 0x20) bytes_.push_front(b);
      return 0;
    case State::kString:
      if (b == 0x1B) {
        state_ = State::kStringEscape;
      } else if (b == 0x07) {
        state_ = State::kGround;  // BEL ends it
        EndString();
      } else if (b == 0x18 || b == 0x1A) {
        state_ = State::kGround;  // CAN and SUB cancel it
      } else {
        KeepStringByte(b);
      }
      return 0;
    case State::kStringEscape:
      if (b == '\\') {
        state_ = State::kGround;  // ST
        EndString();
      } else {
        state_ = State::kEscape;  // the ESC began something new
        bytes_.push_front(b);
      }
      return 0;
    case State::kUtf8:
      return Utf8Byte(b);
    case State::kPaste:
      return PasteByte(b);
  }
  return 0;
}

int KeyDecoder::Ground(uint8_t b) {
  switch (b) {
    case 0x1B:
      state_ = State::kEscape;
      return 0;
    case 0x00:
      return kCtrlSpace;
    case 0x03:
      return kBreak;
    case 0x08:
      return options_.erase_is_ctrl_h ? kBackspace : kCtrlBackspace;
    case 0x7F:
      return options_.erase_is_ctrl_h ? kCtrlBackspace : kBackspace;
    case 0x09:
      return kTab;
    case 0x0A:  // keypad Enter in alacritty, and in tmux
    case 0x0D:
      return kEnter;
    case 0x1C:
      return Ctrl('\\');
    case 0x1D:
      return Ctrl(']');
    case 0x1E:
      return Ctrl('6');
    case 0x1F:
      return Ctrl('-');
    default:
      break;
  }
  if (b < 0x20) return Ctrl(static_cast<char>('A' + b - 1));
  if (b < 0x80) return b;
  if (options_.latin1) return b < 0xA0 ? 0 : CharKey(b, Mods{});
  if (utf8_.Take(b) == Utf8Reader::Step::kMore) state_ = State::kUtf8;
  return 0;  // a lead byte, or one that can start no character
}

int KeyDecoder::Utf8Byte(uint8_t b) {
  switch (utf8_.Take(b)) {
    case Utf8Reader::Step::kMore:
      return 0;
    case Utf8Reader::Step::kChar:
      state_ = State::kGround;
      return CharKey(utf8_.Char(), Mods{});
    default:
      state_ = State::kGround;
      bytes_.push_front(b);
      return 0;
  }
}

int KeyDecoder::Escape(uint8_t b) {
  switch (b) {
    case '[':
      state_ = State::kCsi;
      StartParams();
      return 0;
    case 'O':
      state_ = State::kSs3;
      StartParams();
      return 0;
    case 'P':  // DCS
    case 'X':  // SOS
      state_ = State::kEscapeIntro;
      intro_ = b;
      return 0;
    case ']':  // OSC
    case '_':  // APC
    case '^':  // PM
      state_ = State::kString;
      intro_ = b;
      string_.clear();
      return 0;
    case 0x1B:
      state_ = State::kEscapeEscape;
      return 0;
    default:
      break;
  }
  state_ = State::kGround;
  if (b >= 0x20 && b < 0x7F) return CharKey(b, Mods{.alt = true});
  if (b < 0x20 || b == 0x7F) return AltControl(b);
  // Esc, then a non-ASCII character typed straight after it: both keys
  // count, so Esc typed ahead is never lost. (An 8-bit terminal's Alt
  // setting that sets the top bit instead gives that character.)
  bytes_.push_front(b);
  return kEsc;
}

// ESC and a control byte at once: Alt with that key. Enter, Tab and
// Backspace give their plain codes, Ctrl-C is still the break, and Ctrl with
// Alt and a letter gives nothing.
int KeyDecoder::AltControl(uint8_t b) const {
  const Mods alt{.alt = true};
  const Mods ctrl_alt{.alt = true, .ctrl = true};
  switch (b) {
    case 0x0D:
      return NamedKey(Named::kEnter, alt);
    case 0x09:
      return NamedKey(Named::kTab, alt);
    case 0x7F:
    case 0x08:
      return NamedKey(Named::kBackspace,
                      (b == 0x08) != options_.erase_is_ctrl_h ? ctrl_alt : alt);
    case 0x00:
      return NamedKey(Named::kSpace, ctrl_alt);
    case 0x03:
      return kBreak;
    default:
      return 0;
  }
}

// ESC ESC: Alt-Esc, or the start of an Alt-modified sequence (rxvt sends
// Alt-Up as ESC ESC [ A).
int KeyDecoder::EscapeEscape(uint8_t b) {
  if (b == '[' || b == 'O') {
    state_ = b == '[' ? State::kCsi : State::kSs3;
    StartParams();
    params_.alt_prefix = true;
    return 0;
  }
  state_ = State::kGround;
  bytes_.push_front(b);
  return kEsc;
}

void KeyDecoder::StartParams() { params_ = Params{}; }

int KeyDecoder::CsiByte(uint8_t b, bool ss3) {
  Params& p = params_;
  bool first = p.count == 0 && !p.private_marker && !p.intermediate;
  if (!ss3 && first && b == '[') {
    state_ = State::kLinuxF;
    return 0;
  }
  if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
    if (p.intermediate) p.overflow = true;
    if (p.count == 0) {
      p.count = 1;
      p.subs[0] = 1;
    }
    int g = p.count - 1;
    if (b == ';') {
      if (p.count == kMaxGroups) {
        p.overflow = true;
      } else {
        ++p.count;
        p.subs[g + 1] = 1;
      }
    } else if (b == ':') {
      if (p.subs[g] == kMaxSubs) {
        p.overflow = true;
      } else {
        ++p.subs[g];
      }
    } else if (!p.overflow) {
      uint32_t& v = p.groups[g][p.subs[g] - 1];
      v = std::min(v * 10 + (b - '0'), kParamLimit);
    }
    return 0;
  }
  if (b >= '<' && b <= '?') {
    if (first) {
      p.private_marker = true;
    } else {
      p.overflow = true;
    }
    return 0;
  }
  if (b >= 0x20 && b <= 0x2F) {
    p.intermediate = true;
    return 0;
  }
  if (b >= 0x40 && b <= 0x7E) {
    state_ = State::kGround;
    // Device attributes ("CSI ? ... c", "CSI > ... c"): the terminal has
    // answered every query sent before.
    if (p.private_marker && b == 'c' && !ss3) replies_.answered = true;
    if (p.private_marker || p.intermediate || p.overflow) return 0;
    const int code = ss3 ? DispatchSs3(b) : DispatchCsi(b);
    if (code != kPasteStart) return code;
    state_ = State::kPaste;
    paste_bytes_.clear();
    end_matched_ = 0;
    return 0;
  }
  // A control byte or a non-ASCII byte breaks the sequence off.
  state_ = State::kGround;
  bytes_.push_front(b);
  return 0;
}

int KeyDecoder::DispatchCsi(uint8_t final_byte) const {
  const Params& p = params_;
  // Parameter i's first part. A single parameter split by ':' alone counts
  // as ':'-separated parameters ("CSI 1:5 A"), except for kitty's form,
  // where ':' only ever introduces alternates.
  bool flat = p.count == 1 && p.subs[0] > 1 && final_byte != 'u';
  auto arg = [&](int i) -> uint32_t {
    if (flat) return i < p.subs[0] ? p.groups[0][i] : 0;
    return i < p.count ? p.groups[i][0] : 0;
  };
  int args = flat ? p.subs[0] : p.count;
  // Key release events (kitty's event type 3) are not key presses.
  if (!flat && p.count >= 2 && p.subs[1] >= 2 && p.groups[1][1] == 3) return 0;
  Mods m = ModsOf(arg(1));
  m.alt = m.alt || p.alt_prefix;
  switch (final_byte) {
    case 'Z':
      return kShiftTab;
    case '^':  // rxvt: Ctrl with an editing or function key
    case '@':  // rxvt: Ctrl-Shift
      m.ctrl = true;
      m.shift = final_byte == '@';
      return args == 1 ? TildeKey(arg(0), m) : 0;
    case 'a':  // rxvt: Shift with a cursor key
    case 'b':
    case 'c':
    case 'd':
      m.shift = true;
      return args == 0 ? CursorFinal(static_cast<uint8_t>(final_byte - 0x20), m)
                       : 0;
    case 'R':
      // kitty's F3 is "CSI R" and xterm's Ctrl/Shift/Alt-F3 "CSI 1;m R",
      // which a cursor position report can only look like on row 1; the
      // program never asks for one, and a report that cannot be F3 is
      // dropped.
      if (args == 0) return FunctionKey(3, m);
      return args == 2 && arg(0) == 1 && arg(1) >= 2 ? FunctionKey(3, m) : 0;
    case 'P':
      if (options_.csi_p_is_del && args == 0) return NamedKey(Named::kDel, m);
      return CursorFinal(final_byte, m);
    case 'h':  // st's Ins outside the application keypad
      return args == 1 && arg(0) == 4 ? NamedKey(Named::kIns, m) : 0;
    case '~':
      if (arg(0) == 27) return args >= 3 ? ExtendedKey(arg(2), m) : 0;
      if (arg(0) == 200 && args == 1) return kPasteStart;
      return TildeKey(arg(0), m);
    case 'u':
      return args >= 1 ? ExtendedKey(arg(0), m) : 0;
    default:
      return CursorFinal(final_byte, m);
  }
}

int KeyDecoder::DispatchSs3(uint8_t final_byte) const {
  const Params& p = params_;
  // "ESC O 5 P" and "ESC O 1;5 P" both carry the modifier last.
  Mods m = p.count == 0 ? Mods{} : ModsOf(p.groups[p.count - 1][0]);
  m.alt = m.alt || p.alt_prefix;
  switch (final_byte) {
    case 'a':  // rxvt: Ctrl with a cursor key
    case 'b':
    case 'c':
    case 'd':
      m.ctrl = true;
      return CursorFinal(static_cast<uint8_t>(final_byte - 0x20), m);
    case 'R':
      return FunctionKey(3, m);
    case 'M':
      return NamedKey(Named::kPadEnter, m);
    case 'j':
      return NamedKey(Named::kPadStar, m);
    case 'k':
      return NamedKey(Named::kPadPlus, m);
    case 'm':
      return NamedKey(Named::kPadMinus, m);
    case 'l':
      return CharKey(',', m);
    case 'n':
      return CharKey('.', m);
    case 'o':
      return CharKey('/', m);
    case 'X':
      return CharKey('=', m);
    default:
      break;
  }
  if (final_byte >= 'p' && final_byte <= 'y') {
    return CharKey(static_cast<char32_t>('0' + (final_byte - 'p')), m);
  }
  return CursorFinal(final_byte, m);
}

void KeyDecoder::KeepStringByte(uint8_t b) {
  if (intro_ == 'P' && string_.size() < kMaxStringBytes) {
    string_.push_back(static_cast<char>(b));
  }
}

// "DCS 1 $ r Ps SP q ST" answers the query for the cursor style (xterm
// before patch 304 said 0 for a valid request).
void KeyDecoder::EndString() {
  if (intro_ != 'P') return;
  std::string_view s = string_;
  if (!(s.starts_with("1$r") || s.starts_with("0$r")) || !s.ends_with(" q")) {
    return;
  }
  s = s.substr(3, s.size() - 5);
  if (s.empty() || s.size() > 2) return;
  int style = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return;
    style = style * 10 + (c - '0');
  }
  replies_.cursor_style = style;
}

int KeyDecoder::Timeout() {
  State s = state_;
  state_ = State::kGround;
  switch (s) {
    case State::kEscape:
    case State::kEscapeEscape:
      return kEsc;
    case State::kEscapeIntro:
      return Alt(static_cast<char>(intro_));
    case State::kSs3:
      return params_.count == 0 ? Alt('O') : 0;
    default:
      utf8_.Reset();
      return 0;  // an unfinished sequence or character: dropped
  }
}

}  // namespace lintel::screen

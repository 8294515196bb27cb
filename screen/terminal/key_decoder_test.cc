/*
 * Checks KeyDecoder by feeding it byte strings and comparing the codes it gives with expected
 * lists. The table kCases is run twice, once with a row's bytes fed together and once with them
 * fed singly, and both runs must give the same list. Bytes() turns a literal into what Feed()
 * takes, and Drain() calls Next() until it has no more to give. The Esc timeout is just the flag
 * passed to Next(), so no test sleeps or reads a clock. The tests after the table cover what a
 * list of codes cannot show: the waiting state, the noted replies and the constructor's options.
 */
#include "screen/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "screen/terminal/keys.h"

namespace lintel::screen {
namespace {

using namespace key;  // NOLINT

// Widened from int16_t to int, so that -1 can stand in the same int lists as the key codes.
constexpr int kBreak = KeyDecoder::kBreak;

// Gives a view, not a copy: the characters behind `s` must live until Feed() returns. After that
// the decoder works from its own deque of bytes.
std::span<const uint8_t> Bytes(std::string_view s) {
  // Where char is signed, a byte from 0x80 up would read as negative. Seen through uint8_t it
  // keeps its value, so '\xc3' arrives as 195 and can be recognised as a UTF-8 lead byte.
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Everything `decoder` gives for `bytes`, then (when `timeout`) what it
// gives once the Esc timeout has passed after them.
std::vector<int> Drain(KeyDecoder& decoder, bool timeout) {
  // The loops below stop on an empty optional, not on a code's value, so kBreak (-1) is collected
  // like a key and does not end the list.
  std::vector<int> codes;
  while (auto code = decoder.Next(false)) codes.push_back(*code);
  // Runs after the first loop, so whatever is complete without the timeout has already been taken.
  // It loops as well, because more than one code may still come out: four ESC bytes in a row must
  // give two Esc keys in all.
  if (timeout) {
    while (auto code = decoder.Next(true)) codes.push_back(*code);
  }
  return codes;
}

// The codes for bytes that arrive in one read and are followed by silence. A new decoder with
// default options is made for each call, so nothing carries over from one string to the next.
std::vector<int> Decode(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(Bytes(bytes));
  return Drain(decoder, true);
}

// The same bytes arriving one at a time, with no pause between them.
std::vector<int> DecodeBytewise(std::string_view bytes) {
  // One decoder for the whole string: an unfinished sequence has to survive in its state from one
  // Feed() to the next.
  KeyDecoder decoder;
  std::vector<int> codes;
  for (char c : bytes) {
    // The view covers the loop's own copy of the character, which is gone at the next turn. That
    // is enough, since it needs to last only for the Feed() call.
    decoder.Feed(Bytes(std::string_view(&c, 1)));
    // Passing false says that more bytes may follow at once. For "\x1b[A" the first two bytes give
    // nothing and the third gives Up; with true here, the first byte would already be settled as a
    // lone Esc and the other two read as typed characters.
    for (int code : Drain(decoder, false)) codes.push_back(code);
  }
  // The silence comes once, after the last byte, as in Decode(). This settles what is still open,
  // such as the single ESC of the "lone Esc" row.
  for (int code : Drain(decoder, true)) codes.push_back(code);
  return codes;
}

// One row of kCases: the bytes of one or more key presses or terminal replies, and what they must
// decode to.
struct Case {
  // Printed when the row fails, as the loops over the table give no row number.
  const char* what;
  // A literal converts to a view that ends at its first NUL, so a row with a 0x00 byte has to pass
  // its length, as "\0" with 1 does.
  std::string_view bytes;  // followed by silence longer than the Esc timeout
  // All codes in the order they come, with kBreak for the break; an empty list means that the
  // bytes must give nothing.
  std::vector<int> codes;
};

// Modifier parameters count from 1: in "\x1b[1;5H" the 5 less 1 is 4, which is Ctrl, and in
// "\x1b[97;69u" 68 is Ctrl (4) plus Caps Lock (64), which is ignored. Codes written as numbers,
// such as 593 for Ctrl-Q, pin the value itself and not just a name from keys.h. Some literals are
// split in two because a \x escape takes every hex digit after it: "\x1b" "1" is ESC and the digit
// 1, while "\x1b1" would be a single escape. Rows are independent, so their order does not matter.
const Case kCases[] = {
    // Plain bytes.
    {"letter", "a", {'a'}},
    {"shifted letter", "Q", {'Q'}},
    {"Enter", "\r", {kEnter}},
    {"Tab", "\t", {kTab}},
    {"Backspace is DEL", "\x7f", {kBackspace}},
    {"Ctrl-Backspace is BS", "\x08", {kCtrlBackspace}},
    {"LF is Enter (keypad Enter of alacritty and tmux), no alias",
     "\n",
     {kEnter}},
    {"Ctrl-A", "\x01", {Ctrl('A')}},
    {"Ctrl-Q", "\x11", {593}},
    {"Ctrl-S", "\x13", {595}},
    {"Ctrl-Z", "\x1a", {Ctrl('Z')}},
    {"NUL is Ctrl-Space", std::string_view("\0", 1), {kCtrlSpace}},
    {"Ctrl-6", "\x1e", {566}},
    {"Ctrl-minus", "\x1f", {557}},
    {"Ctrl-backslash", "\x1c", {604}},
    {"Ctrl-]", "\x1d", {605}},
    {"Ctrl-C is the break", "\x03", {kBreak}},
    {"typed ahead", "ab\r", {'a', 'b', kEnter}},

    // Plain xterm.
    {"Up", "\x1b[A", {kUp}},
    {"Down", "\x1b[B", {kDown}},
    {"Right", "\x1b[C", {kRight}},
    {"Left", "\x1b[D", {kLeft}},
    {"Up, application cursor keys", "\x1bOA", {kUp}},
    {"Home", "\x1b[H", {kHome}},
    {"End", "\x1b[F", {kEnd}},
    {"Home, application mode", "\x1bOH", {kHome}},
    {"Ins", "\x1b[2~", {kIns}},
    {"Del", "\x1b[3~", {kDel}},
    {"PgUp", "\x1b[5~", {kPgUp}},
    {"PgDn", "\x1b[6~", {kPgDn}},
    {"F1", "\x1bOP", {kF1}},
    {"F2 is Ctrl-Enter", "\x1bOQ", {kCtrlEnter}},
    {"F3", "\x1bOR", {F(3)}},
    {"F4", "\x1bOS", {F(4)}},
    {"F5", "\x1b[15~", {F(5)}},
    {"F6", "\x1b[17~", {F(6)}},
    {"F9", "\x1b[20~", {F(9)}},
    {"F10 is Ctrl-Esc", "\x1b[21~", {kCtrlEsc}},
    {"F11", "\x1b[23~", {2059}},
    {"F12", "\x1b[24~", {2060}},
    {"Shift-Tab", "\x1b[Z", {kShiftTab}},
    {"Ctrl-Home", "\x1b[1;5H", {283}},
    {"Ctrl-End", "\x1b[1;5F", {287}},
    {"Ctrl-PgUp", "\x1b[5;5~", {284}},
    {"Ctrl-PgDn", "\x1b[6;5~", {288}},
    {"Ctrl-Left", "\x1b[1;5D", {285}},
    {"Ctrl-Right", "\x1b[1;5C", {286}},
    // Combinations without a code of their own are ignored.
    {"Ctrl-Shift-Home has no code", "\x1b[1;6H", {}},
    {"Shift-Up has no code", "\x1b[1;2A", {}},
    {"Ctrl-Up has no code", "\x1b[1;5A", {}},
    {"Ctrl-Down has no code", "\x1b[1;5B", {}},
    {"Alt-Down has no code", "\x1b[1;3B", {}},
    {"Alt-Left has no code", "\x1b[1;3D", {}},
    {"Ctrl-Alt-Left has no code", "\x1b[1;7D", {}},
    {"Shift-End has no code", "\x1b[1;2F", {}},
    {"Ctrl-Ins has no code", "\x1b[2;5~", {}},
    {"Shift-Del has no code", "\x1b[3;2~", {}},
    {"Alt-PgDn has no code", "\x1b[6;3~", {}},
    {"Ctrl-Tab has no code", "\x1b[27;5;9~", {}},
    {"Ctrl-Alt-Esc is Esc", "\x1b[27;7u", {kEsc}},
    {"Shift-F1", "\x1b[1;2P", {3585}},
    {"Ctrl-F1", "\x1b[1;5P", {2561}},
    {"Alt-F1", "\x1b[1;3P", {3073}},
    {"Shift-F2 is not aliased", "\x1b[1;2Q", {ShiftF(2)}},
    {"Ctrl-F3", "\x1b[1;5R", {CtrlF(3)}},
    {"Shift-F5", "\x1b[15;2~", {ShiftF(5)}},
    {"Ctrl-F10 is not aliased", "\x1b[21;5~", {CtrlF(10)}},
    {"Ctrl-F12", "\x1b[24;5~", {2572}},
    {"Alt-F12", "\x1b[24;3~", {3084}},
    {"Shift-F12", "\x1b[24;2~", {3596}},
    {"Alt wins over Ctrl on F keys", "\x1b[1;7P", {AltF(1)}},
    {"modifier after ':'", "\x1b[1:5H", {283}},
    {"SS3 with a modifier", "\x1bO5P", {CtrlF(1)}},
    {"rxvt F1", "\x1b[11~", {kF1}},
    {"kitty F3", "\x1b[13~", {F(3)}},
    {"rxvt Home", "\x1b[7~", {kHome}},
    {"rxvt Ctrl-Home", "\x1b[7^", {kCtrlHome}},
    {"rxvt Ctrl-PgDn", "\x1b[6^", {kCtrlPgDn}},
    {"rxvt Ctrl-F1", "\x1b[11^", {CtrlF(1)}},
    {"rxvt Ctrl-Shift-F1 is Ctrl-F1", "\x1b[11@", {CtrlF(1)}},
    {"rxvt Shift-Up has no code", "\x1b[a", {}},
    {"rxvt Ctrl-Left", "\x1bOd", {kCtrlLeft}},
    {"rxvt Ctrl-Right", "\x1bOc", {kCtrlRight}},
    {"rxvt Ctrl-Up has no code", "\x1bOa", {}},
    {"rxvt Ctrl-Down has no code", "\x1bOb", {}},
    {"rxvt Ctrl-Ins has no code", "\x1b[2^", {}},
    {"Shift-F3 of rxvt and the console", "\x1b[25~", {ShiftF(3)}},
    {"Shift-F4", "\x1b[26~", {ShiftF(4)}},
    {"Shift-F5", "\x1b[28~", {ShiftF(5)}},
    {"Shift-F6", "\x1b[29~", {ShiftF(6)}},
    {"Shift-F7", "\x1b[31~", {ShiftF(7)}},
    {"Shift-F8", "\x1b[32~", {ShiftF(8)}},
    {"Shift-F9", "\x1b[33~", {ShiftF(9)}},
    {"Shift-F10 is not aliased", "\x1b[34~", {ShiftF(10)}},
    {"no key at 27~ or 30~", "\x1b[27~\x1b[30~", {}},
    {"rxvt Ctrl-Shift-F3", "\x1b[25^", {CtrlF(3)}},

    // Application keypad.
    {"keypad Enter", "\x1bOM", {kEnter}},
    {"Shift-keypad Enter", "\x1bO2M", {kShiftEnter}},
    {"keypad *", "\x1bOj", {kPadStar}},
    {"keypad +", "\x1bOk", {kPadPlus}},
    {"keypad -", "\x1bOm", {kPadMinus}},
    {"keypad 0", "\x1bOp", {'0'}},
    {"keypad 9", "\x1bOy", {'9'}},
    {"keypad .", "\x1bOn", {'.'}},

    // xterm with modifyOtherKeys 2.
    {"mok Ctrl-Enter", "\x1b[27;5;13~", {kCtrlEnter}},
    {"mok Ctrl-Esc", "\x1b[27;5;27~", {kCtrlEsc}},
    {"mok Shift-Esc", "\x1b[27;2;27~", {kShiftEsc}},
    {"mok Shift-Enter", "\x1b[27;2;13~", {kShiftEnter}},
    {"mok Ctrl-Backspace", "\x1b[27;5;127~", {kCtrlBackspace}},
    {"mok Shift-Space", "\x1b[27;2;32~", {kShiftSpace}},
    {"mok Ctrl-Space", "\x1b[27;5;32~", {kCtrlSpace}},
    {"mok Shift-Tab", "\x1b[27;2;9~", {kShiftTab}},
    {"mok Ctrl-A", "\x1b[27;5;97~", {Ctrl('A')}},
    {"mok Ctrl-C is the break", "\x1b[27;5;99~", {kBreak}},
    {"mok Ctrl-M is Ctrl-M, not Enter", "\x1b[27;5;109~", {Ctrl('M')}},
    {"mok Alt-a", "\x1b[27;3;97~", {Alt('A')}},
    {"mok shifted punctuation", "\x1b[27;2;33~", {'!'}},
    {"mok Ctrl-Alt-a has no code", "\x1b[27;7;97~", {}},
    {"mok Ctrl-Alt-Enter is Enter", "\x1b[27;7;13~", {kEnter}},

    // kitty keyboard protocol.
    {"kitty Esc", "\x1b[27u", {kEsc}},
    {"kitty Enter", "\x1b[13u", {kEnter}},
    {"kitty Ctrl-Enter", "\x1b[13;5u", {kCtrlEnter}},
    {"kitty Ctrl-Esc", "\x1b[27;5u", {kCtrlEsc}},
    {"kitty Shift-Esc", "\x1b[27;2u", {kShiftEsc}},
    {"kitty Alt-Esc is Esc", "\x1b[27;3u", {kEsc}},
    {"kitty Shift-Backspace", "\x1b[127;2u", {kShiftBackspace}},
    {"kitty Ctrl-Backspace", "\x1b[127;5u", {kCtrlBackspace}},
    {"kitty Shift-Space", "\x1b[32;2u", {kShiftSpace}},
    {"kitty Ctrl-Space", "\x1b[32;5u", {kCtrlSpace}},
    {"kitty keypad Enter", "\x1b[57414u", {kEnter}},
    {"kitty Ctrl-keypad Enter", "\x1b[57414;5u", {kCtrlEnter}},
    {"kitty Shift-keypad Enter", "\x1b[57414;2u", {kShiftEnter}},
    {"kitty keypad *", "\x1b[57411u", {kPadStar}},
    {"kitty keypad -", "\x1b[57412u", {kPadMinus}},
    {"kitty Shift-keypad -", "\x1b[57412;2u", {kShiftPadMinus}},
    {"kitty Shift-keypad +", "\x1b[57413;2u", {kShiftPadPlus}},
    {"kitty Ctrl-keypad + is keypad +", "\x1b[57413;5u", {kPadPlus}},
    {"kitty Ctrl-keypad Down has no code", "\x1b[57420;5u", {}},
    {"kitty keypad 0", "\x1b[57399u", {'0'}},
    {"kitty keypad 7 without Num Lock", "\x1b[57423;5u", {kCtrlHome}},
    {"kitty keypad 5 without Num Lock", "\x1b[57427u", {}},
    {"kitty Ctrl-PrtSc", "\x1b[57361;5u", {kCtrlPrtSc}},
    {"kitty Ctrl-a", "\x1b[97;5u", {Ctrl('A')}},
    {"kitty Ctrl-q", "\x1b[113;5u", {kCtrlQ}},
    {"kitty Ctrl-Shift-a", "\x1b[97;6u", {Ctrl('A')}},
    {"kitty Ctrl-a with Caps Lock", "\x1b[97;69u", {Ctrl('A')}},
    {"kitty Enter with Num Lock", "\x1b[13;129u", {kEnter}},
    {"kitty Ctrl-c is the break", "\x1b[99;5u", {kBreak}},
    {"kitty Ctrl-j is Ctrl-J, no alias", "\x1b[106;5u", {Ctrl('J')}},
    {"kitty Ctrl-i is Ctrl-I, not Tab", "\x1b[105;5u", {Ctrl('I')}},
    {"kitty Ctrl-2", "\x1b[50;5u", {562}},
    {"kitty Ctrl-6", "\x1b[54;5u", {566}},
    {"kitty Ctrl-minus", "\x1b[45;5u", {557}},
    {"kitty Ctrl-[", "\x1b[91;5u", {603}},
    {"kitty Ctrl-]", "\x1b[93;5u", {605}},
    {"kitty Ctrl-backslash", "\x1b[92;5u", {604}},
    {"kitty Ctrl-1 has no code", "\x1b[49;5u", {}},
    {"kitty Alt-a", "\x1b[97;3u", {Alt('A')}},
    {"kitty Alt-Shift-a", "\x1b[97;4u", {Alt('A')}},
    {"kitty Alt-1", "\x1b[49;3u", {1073}},
    {"kitty Alt-minus", "\x1b[45;3u", {1069}},
    {"kitty Alt-=", "\x1b[61;3u", {1085}},
    {"kitty Alt-[ has no code", "\x1b[91;3u", {}},
    {"kitty Shift-a", "\x1b[97;2u", {'A'}},
    {"kitty Super-a has no code", "\x1b[97;9u", {}},
    {"kitty key release", "\x1b[13;5:3u", {}},
    {"kitty key repeat", "\x1b[13;5:2u", {kCtrlEnter}},
    {"kitty alternate key", "\x1b[97:65;2u", {'A'}},
    {"kitty Shift-Tab", "\x1b[9;2u", {kShiftTab}},

    // tmux with extended keys.
    {"tmux Ctrl-Enter", "\x1b[13;5u", {kCtrlEnter}},
    {"tmux Shift-Tab", "\x1b[9;2u", {kShiftTab}},
    {"tmux keypad Enter", "\n", {kEnter}},

    // The keypad with Num Lock off and on, keypad Enter, and modified keys,
    // as each terminal sends them without the application keypad
    // (measured in xterm 379, rxvt-unicode 9.30, st 0.9, kitty 0.26.5,
    // alacritty 0.11 and tmux 3.3a in xterm).
    {"xterm keypad Up", "\x1b[A", {kUp}},
    {"xterm keypad PgUp", "\x1b[5~", {kPgUp}},
    {"xterm keypad Home, End", "\x1b[H\x1b[F", {kHome, kEnd}},
    {"xterm keypad Ins, Del", "\x1b[2~\x1b[3~", {kIns, kDel}},
    {"xterm keypad 5", "\x1b[E", {}},
    {"xterm keypad Enter", "\r", {kEnter}},
    {"xterm keypad +, -, *, / are characters", "+-*/", {'+', '-', '*', '/'}},
    {"xterm Num Lock: digits", "8.", {'8', '.'}},
    {"rxvt keypad Home, End", "\x1b[7~\x1b[8~", {kHome, kEnd}},
    {"rxvt Ctrl-Down, Alt-Down", "\x1bOb\x1b\x1b[B", {}},
    {"rxvt Shift-Del has no code", "\x1b[3$", {}},
    {"st keypad Home, End", "\x1b[H\x1b[4~", {kHome, kEnd}},
    {"st Ins", "\x1b[4h", {kIns}},
    {"st Ctrl-Ins, Shift-Del, Ctrl-Del have no code",
     "\x1b[L\x1b[2K\x1b[M",
     {}},
    {"kitty keypad Up, Down without Num Lock",
     "\x1b[57419u\x1b[57420u",
     {kUp, kDown}},
    {"kitty keypad PgUp, PgDn", "\x1b[57421u\x1b[57422u", {kPgUp, kPgDn}},
    {"kitty keypad Home, End", "\x1b[57423u\x1b[57424u", {kHome, kEnd}},
    {"kitty keypad Ins, Del", "\x1b[57425u\x1b[57426u", {kIns, kDel}},
    {"kitty F1 to F4",
     "\x1b[P\x1b[Q\x1b[R\x1b[S",
     {kF1, kCtrlEnter, F(3), F(4)}},
    {"kitty F1, F3 with Num Lock", "\x1b[1;129P\x1b[1;129R", {kF1, F(3)}},
    {"alacritty keypad Enter is LF", "\n", {kEnter}},
    {"tmux keypad Home, End", "\x1b[1~\x1b[4~", {kHome, kEnd}},
    {"tmux keypad 5", "\x1bOE", {}},
    {"tmux Ctrl-keypad Enter", "\x1bO5M", {kCtrlEnter}},

    // The Linux console.
    {"console F1", "\x1b[[A", {kF1}},
    {"console F2 is Ctrl-Enter", "\x1b[[B", {kCtrlEnter}},
    {"console F5", "\x1b[[E", {F(5)}},
    {"console Home", "\x1b[1~", {kHome}},
    {"console End", "\x1b[4~", {kEnd}},

    // Alt by ESC prefix; Esc alone after the timeout.
    {"lone Esc", "\x1b", {kEsc}},
    {"Alt-x", "\x1bx", {Alt('X')}},
    {"Alt-Shift-x", "\x1bX", {Alt('X')}},
    {"Alt-Shift-p", "\x1bP", {Alt('P')}},
    {"Alt-Shift-o", "\x1bO", {Alt('O')}},
    {"Alt-1",
     "\x1b"
     "1",
     {1073}},
    {"Alt-minus", "\x1b-", {1069}},
    {"Alt-=", "\x1b=", {1085}},
    {"Alt-[ has no code", "\x1b[", {}},
    {"Alt-; has no code", "\x1b;", {}},
    {"Alt-Space is Space", "\x1b ", {' '}},
    {"Alt-Esc is one Esc", "\x1b\x1b", {kEsc}},
    {"Alt-Esc then a letter", "\x1b\x1bx", {kEsc, 'x'}},
    {"Alt-Esc twice", "\x1b\x1b\x1b\x1b", {kEsc, kEsc}},
    {"Alt-Enter is one Enter", "\x1b\r", {kEnter}},
    {"Alt-Enter then Enter", "\x1b\r\r", {kEnter, kEnter}},
    {"Alt-Tab has no code", "\x1b\t", {}},
    {"Alt-Backspace is Backspace", "\x1b\x7f", {kBackspace}},
    {"Alt-Ctrl-Backspace is Backspace", "\x1b\x08", {kBackspace}},
    {"Alt-Ctrl-Space is Space", std::string_view("\x1b\0", 2), {' '}},
    {"Alt-Ctrl-letter has no code", "\x1b\x01", {}},
    {"Alt-Ctrl-J has no code", "\x1b\n", {}},
    {"Esc then Ctrl-C is the break", "\x1b\x03", {kBreak}},
    {"Esc then a non-ASCII letter", "\x1b\xc3\xa9", {kEsc, 130}},
    {"rxvt Alt-Up has no code", "\x1b\x1b[A", {}},
    {"rxvt Alt-Left has no code", "\x1b\x1b[D", {}},
    {"rxvt Alt-PgDn has no code", "\x1b\x1b[6~", {}},
    {"rxvt Alt-F1", "\x1b\x1b[11~", {AltF(1)}},
    {"Alt-Up, application cursor keys, has no code", "\x1b\x1bOA", {}},
    {"Alt-keypad Enter", "\x1b\x1bOM", {kEnter}},
    {"Alt-Esc cut short by the timeout", "\x1b\x1b[", {}},

    // UTF-8.
    {"e acute", "\xc3\xa9", {130}},
    {"u umlaut", "\xc3\xbc", {129}},
    {"light shade", "\xe2\x96\x91", {176}},
    {"no-break space", "\xc2\xa0", {255}},
    {"house", "\xe2\x8c\x82", {127}},
    {"euro sign has no code", "\xe2\x82\xac", {}},
    {"emoji has no code", "\xf0\x9f\x98\x80", {}},
    {"glyph of a control byte is no key", "\xe2\x98\xba", {}},
    {"stray continuation byte",
     "\x80"
     "a",
     {'a'}},
    {"impossible byte",
     "\xff"
     "a",
     {'a'}},
    {"cut short by ASCII",
     "\xc3"
     "a",
     {'a'}},
    {"cut short by Esc", "\xe2\x96\x1b[A", {kUp}},
    {"cut short at the end", "\xe2\x96", {}},
    {"overlong slash",
     "\xc0\xaf"
     "a",
     {'a'}},
    {"overlong three bytes", "\xe0\x80\xaf", {}},
    {"surrogate", "\xed\xa0\x80", {}},
    {"above U+10FFFF", "\xf4\x90\x80\x80", {}},
    {"kitty non-ASCII key", "\x1b[233u", {130}},

    // Replies to queries and other sequences that are no key.
    {"kitty flags reply", "\x1b[?1u", {}},
    {"cursor position report", "\x1b[12;40R", {}},
    {"cursor position report on row 1", "\x1b[1;1R", {}},
    {"device attributes", "\x1b[?64;1;2c", {}},
    {"secondary device attributes", "\x1b[>41;380;0c", {}},
    {"DCS string", "\x1bP>|term 1.0\x1b\\", {}},
    {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", {}},
    {"OSC ended by ST, then a key", "\x1b]11;rgb:0/0/0\x1b\\a", {'a'}},
    {"APC string", "\x1b_Gi=1;OK\x1b\\", {}},
    {"bracketed paste marker", "\x1b[200~", {}},
    {"focus report", "\x1b[I", {}},
    {"unfinished CSI", "\x1b[1;5", {}},
    {"CSI broken off by Ctrl-C", "\x1b[1;5\x03", {kBreak}},
    {"CSI broken off by Esc", "\x1b[1\x1b[B", {kDown}},
    {"huge parameter", "\x1b[99999999999999999999~a", {'a'}},
    {"too many parameters", "\x1b[1;1;1;1;1;1;1;1;1;1A", {}},
    {"keypad 5 without Num Lock", "\x1b[E", {}},
};

TEST(KeyDecoderTest, DecodesTheTable) {
  for (const Case& c : kCases) {
    // Comparing whole lists catches a surplus code as well as a missing or wrong one. EXPECT,
    // unlike ASSERT, lets the loop go on, so one run names each failing row.
    EXPECT_EQ(Decode(c.bytes), c.codes) << c.what;
  }
}

// A read from a terminal may end in the middle of a sequence or a UTF-8 character. Running the
// same table bytewise puts a break at each possible place, so a new row in kCases is tested for
// this without further work.
TEST(KeyDecoderTest, SameCodesWhenBytesArriveOneByOne) {
  for (const Case& c : kCases) {
    EXPECT_EQ(DecodeBytewise(c.bytes), c.codes) << c.what;
  }
}

// One decoder serves the whole test, so each part must leave it with nothing pending, or the next
// part starts in the middle of a sequence.
TEST(KeyDecoderTest, WaitsForTheTimeoutOnlyWhenASequenceIsUnfinished) {
  KeyDecoder decoder;
  decoder.Feed(Bytes("\x1b"));
  // After ESC alone the key could still be Esc, Alt with a key or the start of a sequence, so
  // without the timeout nothing may be given yet.
  EXPECT_EQ(decoder.Next(false), std::nullopt);
  // This tells the caller to wait no longer than the Esc timeout; were it false here, a lone Esc
  // could sit undelivered until another key is pressed.
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed(Bytes("[A"));
  // The final byte completes the sequence, so Up comes without the timeout. An empty optional
  // never equals a value, so this also checks that a code was given.
  EXPECT_EQ(decoder.Next(false), kUp);
  // Needs both the ground state and an empty byte queue; the caller can then block for input with
  // no time limit.
  EXPECT_FALSE(decoder.Pending());

  // Esc, a pause, then x: two keys, not Alt-x.
  decoder.Feed(Bytes("\x1b"));
  // The braces make a list of one code. With parentheses it would be a vector of that many zeros.
  EXPECT_EQ(Drain(decoder, true), std::vector<int>{kEsc});
  decoder.Feed(Bytes("x"));
  EXPECT_EQ(Drain(decoder, true), std::vector<int>{'x'});

  // A lead byte waits for the rest of its character.
  decoder.Feed(Bytes("\xc3"));
  // The start of a character is held back just as an ESC is, so a character split between two
  // reads is not lost.
  EXPECT_EQ(decoder.Next(false), std::nullopt);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed(Bytes("\xa9"));
  // 0xc3 0xa9 joins to U+00E9 (3 * 64 + 41 = 233), whose CP437 byte is 130. No timeout is needed,
  // since the lead byte announces a two-byte character.
  EXPECT_EQ(decoder.Next(false), 130);

  // A string from the terminal cut off by a pause is dropped, and what
  // follows is read as keys again.
  decoder.Feed(Bytes("\x1bP1$r"));
  // ESC P alone would be Alt-P at the timeout, but the bytes after it have made it a string, so
  // here the timeout gives no key at all.
  EXPECT_EQ(Drain(decoder, true), std::vector<int>{});
  decoder.Feed(Bytes("q"));
  // Shows that the timeout also left the string state: inside a string the q would have been
  // swallowed as its content.
  EXPECT_EQ(Drain(decoder, true), std::vector<int>{'q'});
}

// The style and the `answered` flag are noted independently, so a row can expect one without the
// other. A style counts whether the digit before "$r" is 0 or 1; what decides is that a number and
// " q" follow, and that the string is a DCS, not an OSC.
TEST(KeyDecoderTest, NotesTheRepliesToTheStartQueries) {
  struct {
    const char* what;
    std::string_view bytes;
    int style;
    bool answered;
  } const cases[] = {
      {"cursor style, then device attributes", "\x1bP1$r2 q\x1b\\\x1b[?64;1c",
       2, true},
      {"the style ended by BEL", "\x1bP1$r6 q\x07", 6, false},
      {"an old xterm's valid reply", "\x1bP0$r4 q\x1b\\", 4, false},
      {"not understood: no style", "\x1bP0$r\x1b\\\x1b[?1;2c", -1, true},
      {"another setting's reply", "\x1bP1$r0m\x1b\\", -1, false},
      {"a style from OSC is no reply", "\x1b]1$r2 q\x1b\\", -1, false},
      {"secondary device attributes", "\x1b[>41;380;0c", -1, true},
  };
  for (const auto& c : cases) {
    // Must be new for each row, as replies are kept in the decoder: the second row expects
    // `answered` to be false right after the first has set it.
    KeyDecoder decoder;
    decoder.Feed(Bytes(c.bytes));
    // Replies must not leak into the input as typed characters. Draining also has to come first,
    // because Feed() is given the bytes but it is Next() that reads them.
    EXPECT_EQ(Drain(decoder, true), std::vector<int>{}) << c.what;
    EXPECT_EQ(decoder.replies().cursor_style, c.style) << c.what;
    EXPECT_EQ(decoder.replies().answered, c.answered) << c.what;
  }
}

TEST(KeyDecoderTest, StDelIsCsiPWhereF1IsNot) {
  // Options not named here keep their defaults, so this differs from the decoder in Decode() by
  // one flag.
  KeyDecoder st({.csi_p_is_del = true});
  st.Feed(Bytes("\x1b[P\x1bOP\x1b[1;5P\x1b[4h"));
  // The option changes the bare "CSI P" and nothing else here: F1 as "ESC O P" and Ctrl-F1 with
  // its parameter 5 stay function keys, and "CSI 4 h" is Ins as without it. The outer parentheses
  // keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(Drain(st, true), (std::vector<int>{kDel, kF1, CtrlF(1), kIns}));
  EXPECT_EQ(Decode("\x1b[P"), std::vector<int>{kF1});  // kitty's F1
}

TEST(KeyDecoderTest, AnIso88591TerminalTypesItsOwnBytes) {
  KeyDecoder latin1({.latin1 = true});
  // e acute, u umlaut, no-break space; a C1 byte and characters outside
  // CP437 (the copyright sign, A tilde) give nothing, so UTF-8 is not read.
  latin1.Feed(
      Bytes("\xe9\xfc\xa0\x85\xa9\xc3\xa9"
            "a"));
  // Eight bytes give four codes: 0xe9, 0xfc, 0xa0 and the letter. Were UTF-8 read, the pair 0xc3
  // 0xa9 would add a second 130 before the 'a'.
  EXPECT_EQ(Drain(latin1, true), (std::vector<int>{130, 129, 255, 'a'}));
  // A paste follows the same character rules: 0xe9 becomes 0x82 (130), CR LF becomes one '\n',
  // 0x85 is dropped and 0xfc becomes 0x81 (129).
  EXPECT_EQ(PastedText("\xe9\r\n\x85\xfc", /*latin1=*/true), "\x82\n\x81");
}

TEST(KeyDecoderTest, EraseCharacterCtrlHSwapsTheBackspaces) {
  KeyDecoder decoder({.erase_is_ctrl_h = true});
  // The third sequence names the Backspace key by number 127 with Ctrl (5 less 1 is 4). It is not
  // the raw byte 0x7f, so the swap must leave it as Ctrl-Backspace, the same as in the table.
  decoder.Feed(Bytes("\x08\x7f\x1b[127;5u"));
  EXPECT_EQ(Drain(decoder, true),
            (std::vector<int>{kBackspace, kCtrlBackspace, kCtrlBackspace}));
}

}  // namespace
}  // namespace lintel::screen

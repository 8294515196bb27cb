// The bytes the real terminal gets: the escape sequences that take it over
// and give it back, and the difference between what it shows and the grid
// the program wants shown. Pure, so it is tested without a terminal.
#ifndef LINTEL_SCREEN_TERMINAL_ANSI_WRITER_H_
#define LINTEL_SCREEN_TERMINAL_ANSI_WRITER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/terminal/terminal.h"

namespace lintel::screen {

// What the environment tells about the terminal.
struct TermTraits {
  // COLORTERM is truecolor or 24bit: the exact VGA palette as RGB, else the
  // 16 ANSI colours.
  bool true_colour = false;
  // TERM is linux (the Linux console): no alternate screen, no keyboard
  // protocol requests (nothing with '>' or '<'), its own cursor shapes and
  // bell tone.
  bool linux_console = false;
  // TERM is st or st-*: its Del key sends what is F1 elsewhere (KeyDecoder).
  bool st = false;
  // The terminal moves rows within a scroll region (DECSTBM with insert and
  // delete line): every terminal with a TERM but "dumb".
  bool scroll_region = true;
  // Erased cells take the colour in force (ECH with background colour
  // erase), so a run of blanks can go out as an erase: every terminal with
  // a TERM but "dumb" and GNU screen's (a TERM of screen outside tmux).
  bool erase = true;
  // The locale's character set is UTF-8. Otherwise the terminal is taken for
  // an 8-bit one: lines and corners go out in the DEC special graphics set,
  // every other glyph as printable ASCII, and no byte above 126 is sent
  // (0x80 to 0x9F would be C1 controls to it).
  bool utf8 = true;
  // The locale's character set is ISO-8859-1: what is typed is read as it
  // (the output is as for any 8-bit terminal).
  bool latin1 = false;

  // `codeset`: the locale's character set (nl_langinfo), null for UTF-8;
  // `in_tmux`: TMUX is set.
  static TermTraits FromEnv(const char* term, const char* colorterm,
                            const char* codeset = nullptr,
                            bool in_tmux = false);
};

// Asks for the cursor style in force (DECRQSS for DECSCUSR), then for the
// device attributes, which every terminal answers: once they have come, a
// terminal that did not report its cursor style never will.
inline constexpr std::string_view kCursorStyleQuery = "\x1bP$q q\x1b\\\x1b[c";

// Sent once on taking the terminal: the alternate screen, the extended key
// reports (xterm's modifyOtherKeys 2 and the kitty keyboard protocol's
// disambiguation), bracketed paste (so that pasted text is told from keys),
// the cursor hidden, ASCII as G0 on an 8-bit terminal, and the cursor style
// query. The keypad stays in its numeric mode: in application mode
// rxvt-unicode and st send the same bytes for its arrows with Num Lock off
// as for its digits. The Linux console gets none of the modes and no query.
std::string StartBytes(const TermTraits& traits);

// Sets the cursor style `style` (DECSCUSR), to put back the one the
// terminal reported at the start.
std::string CursorStyleBytes(int style);

// Sent once on giving the terminal back: undoes everything StartBytes did,
// the cursor shape when one was set (to the terminal's default: the caller
// sends CursorStyleBytes after it when the style at the start is known) and
// the console's bell tone when it was changed. Starts with CAN, which ends
// any sequence cut short by a signal.
std::string EndBytes(const TermTraits& traits, bool cursor_shaped,
                     bool bell_tuned);

// The bell; on the Linux console with its tone set first (so EndBytes needs
// `bell_tuned`).
std::string BellBytes(const TermTraits& traits, int hz, int hundredths);

// Clears the terminal and says it is too small, in plain ASCII.
std::string TooSmallBytes(int cols, int rows);

class AnsiWriter {
 public:
  // Starts from the state StartBytes leaves: contents unknown, cursor
  // hidden.
  explicit AnsiWriter(const TermTraits& traits);

  // The bytes that make the terminal show `grid` at its top left and
  // `cursor`: only the cells that differ from what it shows, the cursor
  // hidden while they are drawn. Rows that moved up or down together (a
  // scrolled list) are moved by the terminal in a scroll region when that
  // costs less than drawing them, and the rows it leaves are drawn whole.
  // Insert mode shows a block cursor, overwrite an underline. Everything is
  // repainted on the first call and after Invalidate(); no change gives no
  // bytes. The bytes stay valid until the next call.
  const std::string& Update(const Grid& grid, const Cursor& cursor);

  // What the terminal shows is no longer known (it was resized, or
  // something else was written): the next Update repaints.
  void Invalidate();

  // A cursor shape has been sent, so the end must reset it.
  bool cursor_shaped() const { return shape_ >= 0; }

 private:
  // The parameters of one colour in an SGR sequence ("34", "38;2;0;0;170"),
  // copied whole and cut to `size`.
  struct Param {
    std::array<char, 16> text{};
    uint8_t size = 0;
  };

  // Each of these writes at `p` and returns the end of what it wrote;
  // Update's buffer has room for the most a screen can take. (The pointer
  // goes by value: a byte written through a pointer held in memory could
  // change that pointer, as far as the compiler knows.)
  char* MoveTo(char* p, int row, int col);
  char* SetAttr(char* p, uint8_t attr);
  char* HideCursor(char* p);
  // Sends the one scroll of a region that saves the most over drawing the
  // rows, if any does, of the shifts that bring the characters of some
  // changed row back unchanged, and makes shown_ and unknown_ what it
  // leaves. `differing` holds the cells of each row that differ from
  // shown_; the rows the scroll moved become -1 there. The characters of
  // the rows it hashes go into `hash` and `hashed`.
  char* Scroll(char* p, const Grid& grid, std::array<int, kRows>& differing,
               std::array<uint64_t, kRows>& hash,
               std::array<bool, kRows>& hashed);
  // Scrolls rows top..bottom by `shift` (up when positive) and makes
  // shown_, unknown_ and the rows' hashes what it leaves.
  char* SendScroll(char* p, int top, int bottom, int shift);
  // The hash of the characters of shown_'s row `r`.
  uint64_t ShownHash(int r);
  // Draws cells [c, end) of row `r` of `grid`: the characters, the colour
  // changes, and runs of blanks in one colour as an erase where that is
  // shorter.
  char* DrawRun(char* p, const Grid& grid, int r, int c, int end);
  // The bytes of one character: UTF-8, or on an 8-bit terminal the narrow
  // glyph with the character set it needs.
  char* PutGlyph(char* p, uint8_t ch);

  TermTraits traits_;
  std::array<Param, 16> foreground_;
  std::array<Param, 8> background_;
  std::optional<Grid> shown_;
  // Rows a scroll left with contents the terminal chose (blanks in some
  // colour): drawn whole by the next diff.
  std::array<bool, kRows> unknown_{};
  // The hash of the characters of each row of shown_, where known.
  std::array<uint64_t, kRows> shown_hash_{};
  std::array<bool, kRows> shown_hashed_{};
  int attr_ = -1;  // attribute in force on the terminal; -1 unknown
  int row_ = -1;   // where the terminal's cursor is, 0-based; -1 unknown
  int col_ = -1;
  int visible_ = 0;  // cursor: 0 hidden, 1 shown, -1 unknown
  int shape_ = -1;   // 1 block, 0 underline, -1 never set
  // An 8-bit terminal's G0 set: 0 ASCII, 1 DEC special graphics, -1 unknown.
  int charset_ = -1;
  Cursor last_cursor_{};      // as given to the last Update
  std::vector<char> buffer_;  // where Update writes
  std::string out_;           // what it returns
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_ANSI_WRITER_H_

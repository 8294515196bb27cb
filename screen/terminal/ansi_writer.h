// The bytes the real terminal gets: the escape sequences that take it over
// and give it back, and the difference between what it shows and the grid
// the program wants shown. Pure, so it is tested without a terminal.
#ifndef LINTEL_SCREEN_TERMINAL_ANSI_WRITER_H_
#define LINTEL_SCREEN_TERMINAL_ANSI_WRITER_H_

#include <array>
#include <optional>
#include <string>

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
  // The terminal moves rows within a scroll region (DECSTBM with insert and
  // delete line): every terminal with a TERM but "dumb".
  bool scroll_region = true;

  static TermTraits FromEnv(const char* term, const char* colorterm);
};

// Sent once on taking the terminal: the alternate screen, the extended key
// reports (xterm's modifyOtherKeys 2 and the kitty keyboard protocol's
// disambiguation), the application keypad (so that keypad Enter, *, - and +
// send sequences of their own), bracketed paste (so that pasted text is
// told from keys), the cursor hidden. The Linux console gets
// none of the modes: the '>' that undoes the keypad mode is among the bytes
// it must not be sent, and its keypad Enter is Enter already.
std::string StartBytes(const TermTraits& traits);

// Sent once on giving the terminal back: undoes everything StartBytes did,
// the cursor shape when one was set and the console's bell tone when it was
// changed. Starts with CAN, which ends any sequence cut short by a signal.
std::string EndBytes(const TermTraits& traits, bool cursor_shaped,
                     bool bell_tuned);

// The bell; on the Linux console with its tone set first (so EndBytes needs
// `bell_tuned`).
std::string BellBytes(const TermTraits& traits, int hz, int hundredths);

// Clears the terminal and says it is too small, in plain text.
std::string TooSmallBytes(int cols, int rows);

class AnsiWriter {
 public:
  // Starts from the state StartBytes leaves: contents unknown, cursor
  // hidden.
  explicit AnsiWriter(const TermTraits& traits) : traits_(traits) {}

  // The bytes that make the terminal show `grid` at its top left and
  // `cursor`: only the cells that differ from what it shows, the cursor
  // hidden while they are drawn. Rows that moved up or down together (a
  // scrolled list) are moved by the terminal in a scroll region when that
  // costs less than drawing them, and the rows it leaves are drawn whole.
  // Insert mode shows a block cursor, overwrite an underline. Everything is
  // repainted on the first call and after Invalidate(); no change gives no
  // bytes.
  std::string Update(const Grid& grid, const Cursor& cursor);

  // What the terminal shows is no longer known (it was resized, or
  // something else was written): the next Update repaints.
  void Invalidate();

  // A cursor shape has been sent, so the end must reset it.
  bool cursor_shaped() const { return shape_ >= 0; }

 private:
  void MoveTo(std::string& out, int row, int col);
  void SetAttr(std::string& out, uint8_t attr);
  void HideCursor(std::string& out);
  // Sends the one scroll of a region that saves the most over drawing the
  // rows, if any does, of the shifts that bring the characters of some
  // changed row back unchanged, and makes shown_ and unknown_ what it
  // leaves.
  // `differing` holds the cells of each row that differ from shown_; the
  // rows the scroll moved become -1 there.
  void Scroll(std::string& out, const Grid& grid,
              std::array<int, kRows>& differing);

  TermTraits traits_;
  std::optional<Grid> shown_;
  // Rows a scroll left with contents the terminal chose (blanks in some
  // colour): drawn whole by the next diff.
  std::array<bool, kRows> unknown_{};
  int attr_ = -1;  // attribute in force on the terminal; -1 unknown
  int row_ = -1;   // where the terminal's cursor is, 0-based; -1 unknown
  int col_ = -1;
  int visible_ = 0;       // cursor: 0 hidden, 1 shown, -1 unknown
  int shape_ = -1;        // 1 block, 0 underline, -1 never set
  Cursor last_cursor_{};  // as given to the last Update
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_ANSI_WRITER_H_

// The terminal seam: shows the 25 x 80 cell grid and the cursor, reads keys as
// key codes (keys.h), beeps. The real back end drives /dev/tty; the scripted
// one in testing/ replays a queue of key codes and keeps the grid for tests.
#ifndef LINTEL_SCREEN_TERMINAL_TERMINAL_H_
#define LINTEL_SCREEN_TERMINAL_TERMINAL_H_

#include <array>
#include <cstdint>
#include <string>

namespace lintel::screen {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// One screen cell: a code page 437 character and a PC attribute byte
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// grid[row][col], both 0-based here; the service's own API counts from 1.
using Grid = std::array<std::array<Cell, kCols>, kRows>;

struct Cursor {
  bool visible = false;
  int row = 1;          // 1-based screen row
  int col = 1;          // 1-based screen column
  bool insert = false;  // insert mode shows as a block cursor
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Makes the terminal show `grid` and `cursor`. Only what changed since the
  // last call needs to be sent.
  virtual void Show(const Grid& grid, const Cursor& cursor) = 0;

  // Takes the next key press and returns its code, waiting as long as it
  // takes. Returns kNone (0) without a key when Ctrl-Break was pressed while
  // waiting; TakeBreak() then reports it. Text pasted in one piece (the
  // terminal's bracketed paste) is one input of its own and never keys:
  // ReadKey() gives key::kPasted for it, and TakePaste() its text.
  virtual int16_t ReadKey() = 0;

  // The text of the paste ReadKey() last gave key::kPasted for, as CP437
  // bytes 32 to 255 (PastedText in key_decoder.h); empty once taken. A
  // terminal that never gives key::kPasted needs no other.
  virtual std::string TakePaste() { return {}; }

  // The code of the key waiting to be read, without taking it (key::kPasted
  // for a paste); 0 when none.
  virtual int16_t PeekKey() = 0;

  // Waits until a key (or a paste) is waiting or `hundredths` of a second
  // have passed. Returns true when one is waiting.
  virtual bool WaitForKey(int32_t hundredths) = 0;

  // Sounds the bell: a tone of `hz` for `hundredths` of a second.
  virtual void Beep(int hz, int hundredths) = 0;

  // True once per Ctrl-Break (Ctrl-C, SIGINT) pressed since the last call.
  virtual bool TakeBreak() = 0;

  // True once the program is being ended from outside (the terminal hung
  // up, or the process was asked to stop). From then on ReadKey gives
  // Ctrl-Esc every time, PeekKey shows it waiting and WaitForKey returns at
  // once, so every screen leaves by its own abandon path; a box that offers
  // no such path takes the choice that ends the program.
  virtual bool Ending() const { return false; }
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_TERMINAL_H_

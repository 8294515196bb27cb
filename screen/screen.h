// The text-screen service: the 25 x 80 grid, the window stack, screen
// descriptions, field input and accept, the stop box and the device-error
// box. All state lives in one Screen; the terminal and the clock are seams.
//
// A procedure's screen, in the shape every procedure uses:
//
//   auto window = scr.Open(kScreen, {.vars = {name, author}});
//   scr.HideCursor();
//   scr.Display();
//   for (;;) {
//     scr.Alert();
//     scr.Alert(key::kCtrlEsc);
//     scr.Alert(key::kCtrlEnter);
//     scr.Accept();
//     if (scr.LastKey() == key::kCtrlEsc) return;
//     if (scr.LastKey() == key::kCtrlEnter) {
//       scr.Update();
//       scr.SelectCurrent();
//       scr.SelectNothing();
//       continue;
//     }
//     switch (scr.LastField()) { ... }
//   }
//
// The window closes when `window` goes out of scope, also on an exception.
//
// Rows and columns given to and returned by the service are 1-based screen
// coordinates unless said otherwise. Ending the program (Esc in the stop box,
// Abort in the device-error box) throws EndProgram, which the program's top
// level catches.
#ifndef LINTEL_SCREEN_SCREEN_H_
#define LINTEL_SCREEN_SCREEN_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lintel_version.h"
#include "screen/description.h"
#include "screen/picture.h"
#include "screen/terminal/clock.h"
#include "screen/terminal/keys.h"
#include "screen/terminal/terminal.h"

namespace lintel::screen {

// Thrown to end the whole program; the top level catches it and exits with
// `exit_code`. Window guards put their areas back while it unwinds.
struct EndProgram {
  int exit_code = 0;
};

// The version text in the stop box's title.
inline constexpr std::string_view kVersionText = "Lintel v" LINTEL_VERSION;

inline constexpr int kMaxVars = 16;
inline constexpr int kMaxAlerts = 16;

// A bound variable reached through a function that gives its buffer. The
// screen asks it each time it reads or writes the variable, so the buffer
// may change between calls (a buffer filled on first use, or replaced by a
// later read).
using VarAccessor = std::function<std::span<char>()>;

// The variables of a window's bound fields, given when it opens. Element::var
// names a slot: the variable of slot i is `accessors[i]()` where that is set,
// else `vars[i]`. `index` is the repeated group's index variable, which the
// pointer bar moves and Assign uses. What they refer to must outlive the
// window.
//
//   Bindings b{.vars = {name, author}};
//   b.accessors[kMemoVar] = [&memo] { return std::span<char>(memo.text()); };
struct Bindings {
  std::array<std::span<char>, kMaxVars> vars{};
  std::array<VarAccessor, kMaxVars> accessors{};
  int* index = nullptr;

  // The variable of `slot` as it is now; empty for a slot out of range or
  // bound to nothing.
  std::span<char> Var(int slot) const {
    if (slot < 0 || slot >= kMaxVars) return {};
    const auto i = static_cast<std::size_t>(slot);
    return accessors[i] ? accessors[i]() : vars[i];
  }
};

enum class Colour : uint8_t { kForeground, kBackground };

// The device-error box.
enum class DeviceFault : uint8_t {
  kWriteProtected,  // "Write to write protected disk"
  kNotReady,        // "Device not ready"
  kCrc,             // "CRC data error"
  kSectorNotFound,  // "Sector not found"
  kOutOfPaper,      // "Printer out of paper"
  kGeneral,         // "General failure"; "Printer off-line" on the printer
};
// kStop: Ctrl-Esc, where the caller offers it (DeviceError::stoppable).
enum class DeviceAction : uint8_t { kRetry, kAbort, kFail, kIgnore, kStop };
struct DeviceError {
  // Empty for a disk ("Error on disk A: during read"); else the device's
  // name ("Error on PRN"), which offers Fail and Ignore as well.
  std::string_view device = {};
  char drive = 'A';      // disk only; '\0': none ("Error on disk during read")
  bool writing = false;  // disk only
  bool printer = false;  // the device is the printer
  DeviceFault fault = DeviceFault::kGeneral;
  // Ctrl-Esc gives kStop (the caller stops what it was doing) instead of
  // beeping; so does a program ended from outside, whose keys are all
  // Ctrl-Esc, instead of aborting.
  bool stoppable = false;
};

struct Position {
  int row = 1;
  int col = 1;
  int width = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct WindowState;

class Screen {
 public:
  // Closes its window when destroyed: puts back the saved area, the colour
  // override and the cursor in force before it opened, and makes the window
  // below current again with its field state. Windows close in reverse order
  // of opening.
  class [[nodiscard]] Window {
   public:
    Window(Window&& other) noexcept;
    Window& operator=(Window&&) = delete;
    Window(const Window&) = delete;
    ~Window();

   private:
    friend class Screen;
    Window(Screen* screen, std::size_t depth)
        : screen_(screen), depth_(depth) {}
    Screen* screen_;
    std::size_t depth_;
  };

  // Both must outlive the Screen.
  Screen(Terminal& terminal, Clock& clock);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // --- Windows ---

  // Places the window from the current position, saves what it covers and
  // draws it; last-key code and last completed field 0, next field 1.
  Window Open(const Description& description, const Bindings& bindings = {});

  // --- Cursor ---
  void HideCursor();
  void PlaceCursor(int row, int col);

  // --- Fields of the top window ---

  // Every bound field shows its variable: entry fields through their
  // picture, a text box its first rows.
  void Display();
  // Every field's shown value goes into its bound variable (a menu: the item
  // under its bar; a pointer bar: the bar's row).
  void Update();
  // Shows `value` in display field `id`, in its colour, blank-padded or cut
  // to its width. Inside a repeated group the row is the group's index
  // variable, or `repetition` (1-based) when given.
  void Assign(int id, std::string_view value, int repetition = 0);
  // The same for a formatted display field: a day number for the date
  // picture, a number for the 3-digit picture.
  void AssignNumber(int id, int32_t value, int repetition = 0);
  // What display field `id` shows.
  std::string DisplayText(int id, int repetition = 0) const;

  // Runs the fields from the next field until one completes forward, an
  // alerted key ends the field being worked in, or a completion pass
  // completes a field. See LastField(), LastKey(), Choice().
  void Accept();

  // Makes `field` the next field. Selecting the last completed field stops
  // a running completion pass.
  void Select(int field);
  // The last completed field, the one before it, the one after it.
  void SelectCurrent();
  void SelectBefore();
  void SelectAfter();
  // Starts a completion pass from the next field; the last-key code is 0.
  void SelectNothing();
  bool CompletionPass() const;

  // The field completed (or ended by an alerted key) by the last accept;
  // 0 after opening.
  int LastField() const;
  // The field the next accept starts in.
  int NextField() const;
  // The chosen menu item (1, 2, ...) or the pointer bar's row; 0 for none.
  int Choice() const;
  int16_t LastKey() const;

  // Screen position and size of a field's area; for a pointer bar on the row
  // of the group's index variable. Rows: a pointer bar's or text box's, 1
  // for an entry or pause field, 0 for a control stop and a menu.
  int FieldRow(int field) const;
  int FieldCol(int field) const;
  int FieldRows(int field) const;
  int FieldCols(int field) const;

  // --- Keys ---
  //
  // Pasted text (the terminal's bracketed paste) is never a key: the entry
  // field or text box being edited types it; a pointer bar completes on it
  // with the last-key code key::kPasted and its text in PastedText() (a list
  // takes it as its locate text); everywhere else (menus, pause fields, the
  // boxes, the calls below) it beeps once and is dropped.

  // The text of the paste that completed the last pointer bar: CP437
  // characters, each line break one '\n'.
  const std::string& PastedText() const { return pasted_; }

  // The code of the key waiting, without taking it; 0 when none.
  int16_t KeyWaiting();
  // Takes one key (waiting for it) and makes it the last-key code.
  void WaitKey();
  // Waits until a key is waiting or `hundredths` have passed (without
  // taking the key); true when one is waiting. For polling loops that must
  // not spin. A paste dropped ends the wait early, with false.
  bool WaitForKeyFor(int32_t hundredths);
  // The same for a caller whose next accept ends at a pointer bar, which
  // takes a paste: a paste waiting is left there and counts, as
  // key::kPasted.
  int16_t InputWaiting();
  bool WaitForInputFor(int32_t hundredths);
  // Empties the alert list / adds a key code / adds a range of codes. The
  // list holds up to 16 entries; more are ignored.
  void Alert();
  void Alert(int16_t code);
  void Alert(int16_t from, int16_t to);

  // The error signal: 150 Hz for 16 hundredths by default.
  void Beep();
  void Beep(int hz, int hundredths);

  // --- Drawing outside fields ---

  // Writes `value` at row, col (cut at the screen's edge). Without a colour
  // override the colours on the screen stay.
  void Show(int row, int col, std::string_view value);
  // The same through a text picture of `width`.
  void Show(int row, int col, std::string_view value, int width);
  void ShowDate(int row, int col, int32_t day_number);
  void ShowNumber(int row, int col, int32_t n);
  // Blanks the whole screen (current position row 1, column 1, width 80) or
  // an area. Without a colour override the colours stay.
  void Blank();
  void Blank(int row, int col, int rows, int cols);
  // Moves the characters of the area up by `count` lines (down when
  // negative), blanking the uncovered lines; colours stay in place. A count
  // of 0 or of more than 25 either way counts as 1.
  void Scroll(int row, int col, int rows, int cols, int count);
  // Every later drawing uses foreground `fg` (0-15, +16 for blink) on
  // background `bg` (0-7); a field's selected colour is its reverse.
  void SetColourOverride(int fg, int bg);
  void ClearColourOverride();
  // The cell's foreground (0-15, +16 when it blinks) or background (0-7).
  int ColourAt(int row, int col, Colour which) const;

  // --- Clock ---
  int32_t Today();
  int32_t ClockTicks();

  // --- Boxes ---

  // The stop box with `message` between single quotes. Returns when the
  // operator presses Enter or Ctrl-Enter (the screen under it comes back);
  // Esc, Ctrl-Esc and Ctrl-Q throw EndProgram{0}.
  void StopBox(std::string_view message);
  // The same with the message as it is ("Ctrl-Break").
  void StopBoxPlain(std::string_view message);
  // The device-error box: returns the operator's choice after putting the
  // screen back; Abort throws EndProgram{0}, as does a program ended from
  // outside (Terminal::Ending).
  DeviceAction DeviceErrorBox(const DeviceError& error);
  // Shows the stop box with "Ctrl-Break" when Ctrl-Break was pressed since
  // the last look. Reading and peeking keys do this by themselves;
  // procedures call it in loops that do neither.
  void CheckBreak();

  // --- Terminal ---

  // Sends the grid and cursor to the terminal. Done before every key read
  // or peek; call it before long work that reads no keys.
  void Flush();
  const Grid& Cells() const { return grid_; }
  const Cursor& CursorState() const { return cursor_; }
  Position CurrentPosition() const { return pos_; }
  bool InsertMode() const { return insert_; }
  int WindowCount() const { return static_cast<int>(windows_.size()); }

 private:
  friend struct FieldRunner;

  void Close(std::size_t depth);
  WindowState* Top() {
    return windows_.empty() ? nullptr : windows_.back().get();
  }
  const WindowState* Top() const {
    return windows_.empty() ? nullptr : windows_.back().get();
  }
  void ShowBox(std::string_view message);

  // Drawing on the grid, 1-based; cells off the screen are skipped. An attr
  // below 0 keeps the colour already in the cell.
  void Put(int row, int col, uint8_t ch, int attr);
  void PutText(int row, int col, std::string_view text, int attr,
               bool transparent = false);
  // `text` cut or blank-padded to `width` cells (a display field's value).
  void PutPadded(int row, int col, std::string_view text, int width,
                 uint8_t attr);
  // The same for a value cut by the screen's edges or shorter than `width`.
  void PutPaddedCut(int row, int col, std::string_view text, int width,
                    uint8_t attr);
  // The steps of Open that draw: the window and its painted areas (giving
  // the colour map of the window), then its texts and fields' areas.
  std::vector<uint8_t> PaintAreas(const WindowState& w);
  void DrawElements(const WindowState& w);
  void Fill(int row, int col, int rows, int cols, int attr);
  void FillAttr(int row, int col, int rows, int cols, uint8_t attr);
  std::vector<Cell> Save(int row, int col, int rows, int cols) const;
  void Restore(int row, int col, int rows, int cols,
               const std::vector<Cell>& cells);
  // A colour as drawn: the override when one is set.
  uint8_t Drawn(uint8_t colour) const {
    return override_ ? *override_ : colour;
  }
  uint8_t DrawnSelected(uint8_t selected) const;
  void SetPosition(int row, int col, int width);

  // Reads a key for a field or WaitKey: shows the screen first, shows the
  // stop box for Ctrl-Break, makes the key the last-key code. A paste is no
  // key: with `paste` it is returned as key::kPasted with its text there
  // (the last-key code stays), without it beeps once and is dropped.
  int16_t ReadKeyCode(std::string* paste = nullptr);
  bool IsAlerted(int16_t code) const;
  // Reads a key inside one of the boxes: no alerts, Ctrl-Break ignored, a
  // paste dropped with a beep.
  int16_t ReadBoxKey();
  // Drops, with a beep each, the pastes at the head of the input; returns
  // the code of the key waiting after them, 0 for none.
  int16_t DropPastes();

  // Shows a field's value in its own or its selected colour.
  void DrawField(WindowState& w, int field, bool selected);

  Terminal& terminal_;
  Clock& clock_;
  Grid grid_{};
  // The grid may differ from what was last shown (Flush).
  bool unshown_ = true;
  Cursor cursor_{};
  Cursor shown_cursor_{};
  Position pos_{};
  bool insert_ = false;
  std::optional<uint8_t> override_;
  std::vector<std::pair<int16_t, int16_t>> alerts_;
  int16_t last_key_ = 0;
  std::string pasted_;  // for PastedText()
  bool in_box_ = false;
  std::vector<std::unique_ptr<WindowState>> windows_;
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_SCREEN_H_

// The test terminal: replays a queue of key codes, pastes and Ctrl-Break
// events that the test pushes, keeps what the service showed, counts beeps.
//
//   ScriptedTerminal term;
//   FakeClock clock;
//   term.AttachClock(&clock);
//   Screen scr(term, clock);
//   term.Push({'a', key::kEnter});
//   term.PushPaste("pasted\r\ntext");         // one paste, never keys
//   term.PushBytes("\x1b[200~a\rb\x1b[201~\r");  // as a terminal sends them
//   ...
//   EXPECT_EQ(term.RowText(11), ...);
//
// PushIdle(n) puts n hundredths of quiet between two keys: while it is at
// the head of the queue no key is waiting, WaitForKey moves the attached
// clock on through it, and ReadKey waits it out.
//
// ReadKey() on an empty queue throws ScriptExhausted, so a test that expects
// fewer key reads than the code makes fails loudly instead of hanging.
//
// PushEnd() stands for the program being ended from outside (a hangup, a
// terminating signal) at that point of the script: from then on Ending() is
// true and every read gives Ctrl-Esc, up to kEndReads of them, after which
// ReadKey throws ScriptExhausted (a screen that never leaves).
#ifndef LINTEL_SCREEN_TERMINAL_TESTING_SCRIPTED_TERMINAL_H_
#define LINTEL_SCREEN_TERMINAL_TESTING_SCRIPTED_TERMINAL_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/terminal/terminal.h"
#include "screen/terminal/testing/fake_clock.h"

namespace lintel::screen {

struct ScriptExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The characters of one row (1-based) of a grid, 80 bytes.
std::string RowText(const Grid& grid, int row);
// `len` characters of a row from column `col` (1-based).
std::string TextAt(const Grid& grid, int row, int col, int len);
// The attribute of one cell (1-based).
uint8_t AttrAt(const Grid& grid, int row, int col);

// Cells from..to (1-based, inclusive) of a row, all in one colour.
struct ColourSpan {
  int row, from, to;
  uint8_t attr;
};
// The first cell of `spans` in another colour, as "row,col: 0x4f, not
// 0x1f"; empty when every cell has its span's colour.
std::string ColourMismatch(const Grid& grid, std::span<const ColourSpan> spans);

class ScriptedTerminal : public Terminal {
 public:
  // Keys are read in order; a kBreak entry stands for a Ctrl-Break press.
  static constexpr int32_t kBreak = -1;
  static constexpr int32_t kEnd = -2;
  static constexpr int kEndReads = 200;

  void Push(int16_t code);
  void Push(std::initializer_list<int> codes);
  // Every character of `text` as a key.
  void Type(std::string_view text);
  void PushBreak() { script_.push_back(Entry(kBreak)); }
  void PushEnd() { script_.push_back(Entry(kEnd)); }
  // No key arrives for `hundredths` (with a clock attached).
  void PushIdle(int32_t hundredths) { script_.push_back(Entry(0, hundredths)); }
  // A paste of `bytes`, as the terminal sends them between the paste markers
  // (UTF-8, line breaks and any control bytes): one input, read as
  // key::kPasted with the text PastedText() makes of them.
  void PushPaste(std::string_view bytes);
  // What the real terminal would read from `bytes` as a terminal sends them,
  // followed by a pause longer than the Esc timeout: keys, pastes between
  // their markers, Ctrl-C as a Ctrl-Break.
  void PushBytes(std::string_view bytes);
  // Keys, pastes and breaks not read yet.
  std::size_t Pending() const { return script_.size(); }

  // With a clock attached, WaitForKey on an empty queue moves it on.
  void AttachClock(FakeClock* clock) { clock_ = clock; }

  // When set, called at the start of every ReadKey, PeekKey and WaitForKey:
  // the test can push keys that arrive while the program runs, or act on
  // what the screen shows just before a key is read.
  std::function<void()> before_look;

  // What the terminal shows now (after the last Show).
  const Grid& Shown() const { return shown_; }
  const Cursor& ShownCursor() const { return cursor_; }
  std::string RowText(int row) const { return screen::RowText(shown_, row); }
  std::string TextAt(int row, int col, int len) const {
    return screen::TextAt(shown_, row, col, len);
  }
  uint8_t AttrAt(int row, int col) const {
    return screen::AttrAt(shown_, row, col);
  }
  // What the terminal showed when key `n` (0-based, in reading order; a
  // paste counts as one) was read, and the cursor then.
  const Grid& SeenAtKey(std::size_t n) const { return seen_.at(n); }
  const Cursor& CursorAtKey(std::size_t n) const { return seen_cursor_.at(n); }
  std::size_t KeysRead() const { return seen_.size(); }
  int Shows() const { return shows_; }

  int Beeps() const { return beeps_; }
  int LastBeepHz() const { return beep_hz_; }
  int LastBeepHundredths() const { return beep_hundredths_; }

  // Terminal.
  void Show(const Grid& grid, const Cursor& cursor) override;
  int16_t ReadKey() override;
  std::string TakePaste() override;
  int16_t PeekKey() override;
  bool WaitForKey(int32_t hundredths) override;
  void Beep(int hz, int hundredths) override;
  bool TakeBreak() override;
  bool Ending() const override { return ending_; }

 private:
  // A key code or kBreak; or, with `idle` above 0, a quiet spell.
  struct Entry {
    Entry(int32_t c, int32_t quiet = 0, std::string pasted = {})
        : code(c), idle(quiet), text(std::move(pasted)) {}
    int32_t code;
    int32_t idle;
    std::string text;  // a paste's characters
  };
  // Drops quiet spells from the head as the clock passes them, for at most
  // `hundredths` (all of them when negative); the hundredths left over.
  int32_t PassIdle(int32_t hundredths);
  // Takes a kEnd at the head of the script; true once ending.
  bool TakeEnd();

  std::deque<Entry> script_;
  std::string paste_;
  FakeClock* clock_ = nullptr;
  Grid shown_{};
  Cursor cursor_{};
  std::vector<Grid> seen_;
  std::vector<Cursor> seen_cursor_;
  int shows_ = 0;
  int beeps_ = 0;
  int beep_hz_ = 0;
  int beep_hundredths_ = 0;
  bool break_pending_ = false;
  bool ending_ = false;
  int end_reads_ = 0;
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_TESTING_SCRIPTED_TERMINAL_H_

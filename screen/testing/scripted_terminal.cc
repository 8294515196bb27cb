/*
 * Plays the terminal from a queue of key codes, so a test decides what is pressed and can look
 * back at what was drawn. Show keeps just the latest picture and cursor; ReadKey files a copy of
 * both for each key it hands out, so entry n is the screen as it stood when key n was read. The
 * script has to be filled before the code under test reads a key.
 */
#include "screen/testing/scripted_terminal.h"

namespace lintel::screen {

std::string RowText(const Grid& grid, int row) {
  return TextAt(grid, row, 1, kCols);
}

std::string TextAt(const Grid& grid, int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c <= kCols; ++c) {
    out.push_back(static_cast<char>(grid.at(row - 1).at(c - 1).ch));
  }
  return out;
}

uint8_t AttrAt(const Grid& grid, int row, int col) {
  return grid.at(row - 1).at(col - 1).attr;
}

void ScriptedTerminal::Push(std::initializer_list<int> codes) {
  for (int code : codes) script_.push_back(code);
}

void ScriptedTerminal::Type(std::string_view text) {
  for (char c : text) script_.push_back(static_cast<uint8_t>(c));
}

void ScriptedTerminal::Show(const Grid& grid, const Cursor& cursor) {
  shown_ = grid;
  cursor_ = cursor;
  ++shows_;
}

int16_t ScriptedTerminal::ReadKey() {
  if (before_look) before_look();
  if (script_.empty()) {
    throw ScriptExhausted("ReadKey with no key left in the script (after " +
                          std::to_string(seen_.size()) + " keys)");
  }
  const int32_t next = script_.front();
  script_.pop_front();
  // A break is not a key: it is held for TakeBreak and leaves seen_ alone, so key indexes do not
  // count it.
  if (next == kBreak) {
    break_pending_ = true;
    return 0;
  }
  seen_.push_back(shown_);
  seen_cursor_.push_back(cursor_);
  return static_cast<int16_t>(next);
}

int16_t ScriptedTerminal::PeekKey() {
  if (before_look) before_look();
  if (script_.empty() || script_.front() == kBreak) return 0;
  return static_cast<int16_t>(script_.front());
}

bool ScriptedTerminal::WaitForKey(int32_t hundredths) {
  if (before_look) before_look();
  if (!script_.empty()) return script_.front() != kBreak;
  // With an empty script the whole wait passes at once on the attached clock; a break at the head
  // ends it with no time gone.
  if (clock_ != nullptr) clock_->Advance(hundredths);
  return false;
}

void ScriptedTerminal::Beep(int hz, int hundredths) {
  ++beeps_;
  beep_hz_ = hz;
  beep_hundredths_ = hundredths;
}

bool ScriptedTerminal::TakeBreak() {
  if (break_pending_) {
    break_pending_ = false;
    return true;
  }
  // A break at the head of the script counts as pressed already.
  if (!script_.empty() && script_.front() == kBreak) {
    script_.pop_front();
    return true;
  }
  return false;
}

}  // namespace lintel::screen

/*
 * Plays a queued script of keys, pastes, breaks and quiet spells through the Terminal calls, and
 * reads text and colours out of a grid for checks. The push methods append entries; the reading
 * methods consume them from the front, moving quiet time onto the clock, if one is set, instead of
 * waiting. Show keeps the latest grid and cursor, and ReadKey saves a copy of both for each key it
 * gives, so the screen behind each key can be examined later.
 */
#include "screen/terminal/testing/scripted_terminal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>

#include "screen/terminal/key_decoder.h"
#include "screen/terminal/keys.h"

namespace lintel::screen {

std::string RowText(const Grid& grid, int row) {
  return TextAt(grid, row, 1, kCols);
}

// Stops at the right edge, so column 78 with length 5 gives 3 characters.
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

std::string ColourMismatch(const Grid& grid,
                           std::span<const ColourSpan> spans) {
  for (const ColourSpan& s : spans) {
    for (int col = s.from; col <= s.to; ++col) {
      const uint8_t attr = AttrAt(grid, s.row, col);
      if (attr == s.attr) continue;
      char text[48];
      std::snprintf(text, sizeof text, "%d,%d: 0x%02x, not 0x%02x", s.row, col,
                    attr, s.attr);
      return text;
    }
  }
  return {};
}

void ScriptedTerminal::Push(int16_t code) { script_.push_back(Entry(code)); }

void ScriptedTerminal::Push(std::initializer_list<int> codes) {
  for (int code : codes) script_.push_back(Entry(code));
}

void ScriptedTerminal::Type(std::string_view text) {
  // The cast keeps upper-half characters positive: byte 0xE9 becomes code 233, not -23 where char
  // is signed.
  for (char c : text) script_.push_back(Entry(static_cast<uint8_t>(c)));
}

void ScriptedTerminal::PushPaste(std::string_view bytes) {
  script_.push_back(Entry(key::kPasted, 0, PastedText(bytes)));
}

void ScriptedTerminal::PushBytes(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // The first pass takes what decodes at once; the second, with timeout true, draws out what the
  // decoder still holds back.
  for (bool timeout : {false, true}) {
    while (std::optional<int16_t> code = decoder.Next(timeout)) {
      if (*code == KeyDecoder::kBreak) {
        PushBreak();
      } else {
        script_.push_back(
            Entry(*code, 0, *code == key::kPasted ? decoder.TakePaste() : ""));
      }
    }
  }
}

// Uses up quiet time at the front of the script and returns what is left of the wait: 50 against a
// single quiet of 30 leaves 20. A negative wait passes all the quiet in front and comes back
// unchanged.
int32_t ScriptedTerminal::PassIdle(int32_t hundredths) {
  while (!script_.empty() && script_.front().idle > 0 && hundredths != 0) {
    Entry& quiet = script_.front();
    const int32_t step =
        hundredths < 0 ? quiet.idle : std::min(hundredths, quiet.idle);
    if (clock_ != nullptr) clock_->Advance(step);
    quiet.idle -= step;
    if (hundredths > 0) hundredths -= step;
    if (quiet.idle == 0) script_.pop_front();
  }
  return hundredths;
}

void ScriptedTerminal::Show(const Grid& grid, const Cursor& cursor) {
  shown_ = grid;
  cursor_ = cursor;
  ++shows_;
}

// The end marker acts only on reaching the front; ending_ then stays set, so entries behind it are
// never given as keys.
bool ScriptedTerminal::TakeEnd() {
  if (!ending_ && !script_.empty() && script_.front().code == kEnd) {
    script_.pop_front();
    ending_ = true;
  }
  return ending_;
}

int16_t ScriptedTerminal::ReadKey() {
  if (before_look) before_look();
  PassIdle(-1);
  if (TakeEnd()) {
    // Bounds a loop that ignores Ctrl-Esc, which would otherwise never stop reading.
    if (++end_reads_ > kEndReads) {
      throw ScriptExhausted("still reading keys after " +
                            std::to_string(kEndReads) +
                            " Ctrl-Esc of a program ended from outside");
    }
    seen_.push_back(shown_);
    seen_cursor_.push_back(cursor_);
    return key::kCtrlEsc;
  }
  if (script_.empty()) {
    throw ScriptExhausted("ReadKey with no key left in the script (after " +
                          std::to_string(seen_.size()) + " keys)");
  }
  Entry next = std::move(script_.front());
  script_.pop_front();
  // A break is no key, so it returns 0 without saving the screen, and TakeBreak reports it
  // afterwards.
  if (next.code == kBreak) {
    break_pending_ = true;
    return 0;
  }
  seen_.push_back(shown_);
  seen_cursor_.push_back(cursor_);
  paste_ = std::move(next.text);
  return static_cast<int16_t>(next.code);
}

std::string ScriptedTerminal::TakePaste() { return std::move(paste_); }

int16_t ScriptedTerminal::PeekKey() {
  if (before_look) before_look();
  if (TakeEnd()) return key::kCtrlEsc;
  if (script_.empty() || script_.front().idle > 0 ||
      script_.front().code == kBreak) {
    return 0;
  }
  return static_cast<int16_t>(script_.front().code);
}

bool ScriptedTerminal::WaitForKey(int32_t hundredths) {
  if (before_look) before_look();
  const int32_t left = PassIdle(hundredths);
  if (TakeEnd()) return true;
  if (!script_.empty()) {
    // A break cuts the wait short with false and stays queued for TakeBreak.
    return script_.front().idle == 0 && script_.front().code != kBreak;
  }
  if (clock_ != nullptr && left > 0) clock_->Advance(left);
  return false;
}

void ScriptedTerminal::Beep(int hz, int hundredths) {
  ++beeps_;
  beep_hz_ = hz;
  beep_hundredths_ = hundredths;
}

bool ScriptedTerminal::TakeBreak() {
  if (ending_) return false;
  if (break_pending_) {
    break_pending_ = false;
    return true;
  }
  // A break at the head of the script counts as pressed already.
  if (!script_.empty() && script_.front().idle == 0 &&
      script_.front().code == kBreak) {
    script_.pop_front();
    return true;
  }
  return false;
}

}  // namespace lintel::screen

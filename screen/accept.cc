// Accept, select and the completion pass.
//
// Accept runs fields from the window's next field. A field ends forward
// (accept returns), backward (accept goes on with the field before it, or a
// pointer bar's field to go to on Esc) or by an alerted key (accept returns
// at once; nothing is stored, the next field stays the same field so that
// the procedure's next accept comes back to it unless it selects another).
#include <algorithm>
#include <vector>

#include "screen/field_runner.h"

namespace lintel::screen {

FieldRunner::Outcome FieldRunner::Run(int f) {
  switch (element(f).kind) {
    case Kind::kEntry:
      return Entry(f);
    case Kind::kMenu:
      return MenuField(f);
    case Kind::kPause:
      return Pause(f);
    case Kind::kPointer:
      return Pointer(f);
    case Kind::kTextBox:
      return Box(f);
    default:
      return ControlStop(f);
  }
}

int16_t FieldRunner::Refuse(int top, int left, int rows, int cols,
                            uint8_t attr) {
  s.Beep();
  const Cursor cursor = s.cursor_;
  s.cursor_.visible = false;
  const std::vector<Cell> cells = s.Save(top, left, rows, cols);
  for (int r = top; r < top + rows; ++r) {
    for (int c = left; c < left + cols; ++c) {
      s.Put(r, c, static_cast<uint8_t>(box::kSolidBlock), attr | kBlink);
    }
  }
  const int16_t code = s.ReadKeyCode(&paste);
  s.Restore(top, left, rows, cols, cells);
  s.cursor_ = cursor;
  return code;
}

// --- Accept and select ---

void Screen::Accept() {
  WindowState* w = Top();
  if (w == nullptr || w->fields.empty()) return;
  last_key_ = w->key;
  CheckBreak();
  const int n = w->field_count();
  FieldRunner runner{*this, *w};
  int f = std::clamp(w->next, 1, n);
  for (;;) {
    const FieldRunner::Outcome out = runner.Run(f);
    if (out.end == FieldRunner::End::kBackward) {
      f = std::clamp(out.target, 1, n);
      continue;
    }
    w->last_field = f;
    w->choice = out.choice;
    if (out.end == FieldRunner::End::kForward) {
      w->next = f % n + 1;
      if (f == n) w->pass = false;
    } else {
      w->next = f;
    }
    w->key = last_key_;
    return;
  }
}

void Screen::Select(int field) {
  WindowState* w = Top();
  if (w == nullptr || field < 1 || field > w->field_count()) return;
  w->next = field;
  if (field == w->last_field) w->pass = false;
}

void Screen::SelectCurrent() {
  const WindowState* w = Top();
  if (w != nullptr) Select(std::max(w->last_field, 1));
}

void Screen::SelectBefore() {
  const WindowState* w = Top();
  if (w != nullptr) Select(std::max(w->last_field - 1, 1));
}

void Screen::SelectAfter() {
  const WindowState* w = Top();
  if (w != nullptr && !w->fields.empty()) {
    Select(w->last_field % w->field_count() + 1);
  }
}

void Screen::SelectNothing() {
  WindowState* w = Top();
  if (w == nullptr) return;
  w->pass = true;
  w->key = 0;
  last_key_ = 0;
}

bool Screen::CompletionPass() const {
  const WindowState* w = Top();
  return w != nullptr && w->pass;
}

int Screen::LastField() const {
  const WindowState* w = Top();
  return w != nullptr ? w->last_field : 0;
}

int Screen::NextField() const {
  const WindowState* w = Top();
  return w != nullptr ? w->next : 0;
}

int Screen::Choice() const {
  const WindowState* w = Top();
  return w != nullptr ? w->choice : 0;
}

int16_t Screen::LastKey() const { return last_key_; }

}  // namespace lintel::screen

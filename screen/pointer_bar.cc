// The pointer bar: a highlight bar over the rows of its repeated group.
#include <utility>

#include "screen/field_runner.h"

namespace lintel::screen {

// Moves the bar over the rows that show text until a key ends the field. An outcome that carries
// `bar` chooses that row; the other ways out choose none.
FieldRunner::Outcome FieldRunner::Pointer(int f) {
  const int idx = w.fields[f - 1].element;
  const Element& e = element(f);
  const int reps = w.repetitions(idx);
  // With no index bound, the bar lives in `spare` and starts on row 1 at each call; otherwise each
  // move is written straight to the caller's variable.
  int spare = 1;
  int& bar = w.bindings.index != nullptr ? *w.bindings.index : spare;
  const int c = col(f);
  const bool wrap = required(f);

  auto blank_row = [&](int rep) {
    const int top = w.screen_row(idx, rep);
    for (int r = top; r < top + e.rows; ++r) {
      for (int k = c; k < c + e.cols; ++k) {
        // Cells off the screen are skipped, which keeps the grid index in range and makes a row
        // wholly outside count as blank.
        if (r < 1 || r > kRows || k < 1 || k > kCols) continue;
        if (s.grid_[r - 1][k - 1].ch != ' ') return false;
      }
    }
    return true;
  };
  // The first row at or beyond `from` in direction `dir` that is not
  // blank; 0 when there is none.
  auto seek = [&](int from, int dir) {
    for (int rep = from; rep >= 1 && rep <= reps; rep += dir) {
      if (!blank_row(rep)) return rep;
    }
    return 0;
  };
  auto paint = [&](bool selected) {
    s.FillAttr(w.screen_row(idx, bar), c, e.rows, e.cols,
               selected ? sel(f) : own(f));
  };
  auto move = [&](int to) {
    paint(false);
    bar = to;
    s.SetPosition(w.screen_row(idx, bar), c, e.cols);
    paint(true);
  };
  auto leave = [&](Outcome out) {
    paint(false);
    return out;
  };

  // The index comes from the caller, so it is brought into range before a screen row is worked out
  // from it.
  if (bar < 1 || bar > reps) bar = 1;
  s.SetPosition(w.screen_row(idx, bar), c, e.cols);
  const int first = seek(1, 1);
  // With all rows blank there is nothing to choose, so the field completes before a key is read.
  if (first == 0) return {End::kForward, 0, 0};
  if (blank_row(bar)) bar = first;
  if (w.pass) return {End::kForward, 0, bar};
  move(bar);
  for (;;) {
    const int16_t code = s.ReadKeyCode(&paste);
    if (s.IsAlerted(code)) return leave({End::kAlerted});
    if (code == key::kPasted) {
      // As a character completes the bar, so does a paste; the caller reads
      // its text.
      s.last_key_ = code;
      s.pasted_ = std::move(paste);
      return leave({End::kForward, 0, bar});
    }
    switch (code) {
      case key::kDown:
      case key::kTab:
      case key::kRight:
        if (const int to = seek(bar + 1, 1)) {
          move(to);
        } else if (wrap) {
          move(first);
        } else {
          // paint works on the row in `bar`, so the colour must go back before `bar` changes. The
          // bar then ends on the last row even if that is blank; the next entry moves it to the
          // first row with text.
          paint(false);
          bar = reps;
          return {};
        }
        break;
      case key::kUp:
      case key::kShiftTab:
      case key::kLeft:
        if (const int to = seek(bar - 1, -1)) {
          move(to);
        } else if (wrap) {
          // This cannot give 0, since `first` has shown that some row has text.
          move(seek(reps, -1));
        } else if (code == key::kUp) {
          // Up past the top goes forward without a choice, whereas Shift-Tab and Left go back a
          // field.
          paint(false);
          bar = 1;
          return {};
        } else {
          return leave(Backward(f - 1));
        }
        break;
      case key::kHome:
        move(first);
        break;
      case key::kEnd:
        move(seek(reps, -1));
        break;
      case key::kEnter:
      case key::kBackspace:
      case key::kPgUp:
      case key::kPgDn:
      case key::kIns:
      case key::kDel:
      case key::kCtrlPgUp:
      case key::kCtrlPgDn:
        return leave({End::kForward, 0, bar});
      case key::kEsc:
        return leave(Backward(e.esc_field > 0 ? e.esc_field : f - 1));
      default:
        if (key::IsCharacter(code)) return leave({End::kForward, 0, bar});
        s.Beep();
        break;
    }
  }
}

}  // namespace lintel::screen

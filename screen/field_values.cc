// What the fields show and hold: display and update of the bound fields,
// the display fields, and the fields' places on the screen.
#include <algorithm>
#include <string>
#include <string_view>

#include "screen/field_runner.h"
#include "screen/picture.h"

namespace lintel::screen {

// --- Display and update ---

void Screen::DrawField(WindowState& w, int field, bool selected) {
  // Field numbers start at 1 while the fields vector starts at 0, so the caller must pass a number
  // from 1 to field_count().
  const FieldData& fd = w.fields[field - 1];
  const Element& e = w.element(fd.element);
  const uint8_t attr = selected ? DrawnSelected(w.selected[fd.element])
                                : Drawn(w.colour[fd.element]);
  const int row = w.screen_row(fd.element), col = w.screen_col(fd.element);
  if (e.kind == Kind::kEntry) {
    PutText(row, col, fd.shown, attr);
  } else if (e.kind == Kind::kTextBox && e.cols > 0) {
    const std::string_view text = fd.shown;
    for (int i = 0; i < e.rows; ++i) {
      // The box shows the text from its scroll position: with top_row 2 and 40 columns, the second
      // visible row (i = 1) starts at character 120. A row starting past the end of the text is
      // drawn from an empty line.
      const std::size_t at =
          static_cast<std::size_t>((fd.top_row + i) * e.cols);
      const std::string_view line =
          at < text.size() ? text.substr(at, e.cols) : std::string_view();
      PutText(row + i, col, FormatText(line, e.cols), attr);
    }
  }
}

// Loads the bound variables into the top window's entry fields and text boxes and redraws them
// unselected. Whatever was typed but not yet stored is replaced.
void Screen::Display() {
  WindowState* w = Top();
  if (w == nullptr) return;
  for (int f = 1; f <= w->field_count(); ++f) {
    FieldData& fd = w->fields[f - 1];
    const Element& e = w->element(fd.element);
    if (e.var < 0 || e.var >= kMaxVars) continue;
    const std::span<char> var = w->bindings.Var(e.var);
    const std::string_view value(var.data(), var.size());
    if (e.kind == Kind::kEntry) {
      fd.shown = FormatText(value, e.width);
    } else if (e.kind == Kind::kTextBox) {
      // A text box keeps the size its text already has, since that size, not the visible rows,
      // decides how many rows can be edited. The scroll position goes back to the top because the
      // old one belonged to the old text.
      const std::size_t size = fd.shown.size();
      fd.shown = FormatText(value, static_cast<int>(size));
      fd.top_row = 0;
    } else {
      continue;
    }
    DrawField(*w, f, false);
  }
}

// The reverse of Display: stores what the fields hold now, including edits left behind by an
// alerted key. It makes no check for blank required fields.
void Screen::Update() {
  WindowState* w = Top();
  if (w == nullptr) return;
  for (int f = 1; f <= w->field_count(); ++f) {
    const FieldData& fd = w->fields[f - 1];
    const Element& e = w->element(fd.element);
    const std::span<char> var = w->bindings.Var(e.var);
    if (e.kind == Kind::kEntry || e.kind == Kind::kTextBox) {
      Store(var, fd.shown);
    } else if (e.kind == Kind::kMenu && e.count > 0) {
      // A menu's items directly follow its own element, and bar counts from 0, so bar 2 of a menu
      // at element 5 is element 8.
      Store(var, w->element(fd.element + 1 + fd.bar).text);
    }
  }
}

// --- Display fields ---

void Screen::Assign(int id, std::string_view value, int repetition) {
  const WindowState* w = Top();
  if (w == nullptr) return;
  const DisplaySlot* d = w->display(id);
  if (d == nullptr) return;
  // A repetition of 0 or less means the window's current one; a number beyond the slot's
  // repetitions is ignored without drawing.
  const int rep =
      repetition > 0 ? repetition : w->repetition_within(d->repetitions);
  if (rep > d->repetitions) return;
  PutPadded(d->row_of(rep), d->col, value, d->width, Drawn(d->colour));
}

// Only chooses the text form by the element's picture; Assign then finds the place, resolves the
// repetition and draws.
void Screen::AssignNumber(int id, int32_t value, int repetition) {
  const WindowState* w = Top();
  if (w == nullptr) return;
  const DisplaySlot* d = w->display(id);
  if (d == nullptr) return;
  switch (w->element(d->element).picture) {
    case Picture::kDate:
      Assign(id, FormatDate(value), repetition);
      break;
    case Picture::kNumber3:
      Assign(id, Format3Digits(value), repetition);
      break;
    case Picture::kText:
      Assign(id, std::to_string(value), repetition);
      break;
  }
}

// Reads the characters back from the screen grid, not from a stored value, so it returns whatever
// stands in those cells now.
std::string Screen::DisplayText(int id, int repetition) const {
  const WindowState* w = Top();
  if (w == nullptr) return {};
  const DisplaySlot* d = w->display(id);
  if (d == nullptr) return {};
  const int rep =
      repetition > 0 ? repetition : w->repetition_within(d->repetitions);
  if (rep > d->repetitions) return {};
  const int row = d->row_of(rep);
  std::string out;
  // Cells off the screen are left out, so the result can be shorter than the element: one of width
  // 5 starting at column kCols - 1 yields two characters.
  for (int c = d->col; c < d->col + w->element(d->element).width && c <= kCols;
       ++c) {
    if (row >= 1 && row <= kRows && c >= 1) {
      out.push_back(static_cast<char>(grid_[row - 1][c - 1].ch));
    }
  }
  return out;
}

// --- Field geometry ---

int Screen::FieldRow(int field) const {
  const WindowState* w = Top();
  if (w == nullptr || field < 1 || field > w->field_count()) return 0;
  const int idx = w->fields[field - 1].element;
  // The row depends on the window's current repetition, so the answer can change while the window
  // stays open. 0 stands for no window or no such field.
  return w->screen_row(idx, w->current_repetition(idx));
}

int Screen::FieldCol(int field) const {
  const WindowState* w = Top();
  if (w == nullptr || field < 1 || field > w->field_count()) return 0;
  return w->screen_col(w->fields[field - 1].element);
}

int Screen::FieldRows(int field) const {
  const WindowState* w = Top();
  if (w == nullptr || field < 1 || field > w->field_count()) return 0;
  const Element& e = w->field_element(field);
  switch (e.kind) {
    case Kind::kPointer:
    case Kind::kTextBox:
      return e.rows;
    case Kind::kEntry:
    case Kind::kPause:
      return 1;
    default:
      // Menus and control stops have no single area of their own and report 0 rows.
      return 0;
  }
}

int Screen::FieldCols(int field) const {
  const WindowState* w = Top();
  if (w == nullptr || field < 1 || field > w->field_count()) return 0;
  const Element& e = w->field_element(field);
  return e.kind == Kind::kMenu ? 0 : ElementWidth(e);
}

}  // namespace lintel::screen

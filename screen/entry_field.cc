// The entry field: edits its text in place on one row; the cursor starts on
// its first character; typing overwrites, or inserts in insert mode.
#include <algorithm>

#include "screen/field_runner.h"
#include "screen/row_editor.h"

namespace lintel::screen {
namespace {

// Supplies what is particular to a one-row field: drawing, typing and the movement keys. The text,
// cursor and changed mark live in the EditText passed to each call, so the editor itself holds
// only the place on screen.
class EntryEditor final : public RowEditor {
 public:
  EntryEditor(FieldRunner& runner, int row, int col)
      : runner_(runner), row_(row), col_(col) {}

  void Draw(EditText& t, uint8_t attr) override;
  bool Type(EditText& t, char ch) override;
  EditStep Key(EditText& t, int16_t code) override;
  // One row: a line break is a blank.
  bool LineBreak(EditText& t) override { return Type(t, ' '); }

 private:
  FieldRunner& runner_;
  // Screen cell of the first character; the cursor column is counted from here.
  int row_, col_;
};

void EntryEditor::Draw(EditText& t, uint8_t attr) {
  runner_.PutText(row_, col_, t.text, attr);
  // The position can stand one past the last cell, for instance after the field is typed full; the
  // cursor is then shown on the last cell.
  runner_.ShowCursorAt(row_, col_ + std::min(t.c, t.cols - 1));
}

bool EntryEditor::Type(EditText& t, char ch) {
  return t.TypeInRow(ch, runner_.insert());
}

EditStep EntryEditor::Key(EditText& t, int16_t code) {
  const int width = t.cols;
  int& pos = t.c;
  switch (code) {
    case key::kEnter:
    case key::kDown:
      return EditStep::kComplete;
    case key::kTab:
      if (pos >= width - 1) return EditStep::kBeep;
      // Tab stops lie every 8 cells from the field's start, cut to the last cell: from 3 to 8 in a
      // wide field, from 0 to 7 in one 8 wide.
      pos = std::min((pos / 8 + 1) * 8, width - 1);
      return EditStep::kDone;
    case key::kShiftTab:
      if (pos == 0) return EditStep::kBeep;
      // Subtracting 1 first makes a position already on a stop move to the one before: 16 goes to
      // 8, and 7 goes to 0.
      pos = (pos - 1) / 8 * 8;
      return EditStep::kDone;
    case key::kLeft:
      if (pos == 0) return EditStep::kBeep;
      --pos;
      return EditStep::kDone;
    case key::kRight:
      if (pos >= width - 1) return EditStep::kBeep;
      ++pos;
      return EditStep::kDone;
    case key::kEnd:
      pos = std::min(t.Row().EndOfText(), width - 1);
      return EditStep::kDone;
    // Blanks to the left are passed first, then the word itself, which ends on the word's first
    // character.
    case key::kCtrlLeft:
      while (pos > 0 && t.text[pos - 1] == ' ') --pos;
      while (pos > 0 && t.text[pos - 1] != ' ') --pos;
      return EditStep::kDone;
    case key::kCtrlRight: {
      int p = pos;
      while (p < width && t.text[p] != ' ') ++p;
      while (p < width && t.text[p] == ' ') ++p;
      // With no further word, p has reached width and the cursor goes to the end of the text
      // instead. In "ab cd ef" the stops from 0 are 3, then 6.
      pos = std::min(p < width ? p : t.Row().EndOfText(), width - 1);
      return EditStep::kDone;
    }
    case key::kCtrlHome:
      std::fill(t.text.begin(), t.text.end(), ' ');
      pos = 0;
      // The fill writes the text directly, so the change has to be marked by hand.
      t.changed = true;
      return EditStep::kDone;
    case key::kUp:
      return EditStep::kUndoBackward;
    default:
      return EditStep::kBeep;
  }
}

}  // namespace

FieldRunner::Outcome FieldRunner::Entry(int f) {
  const int width = element(f).width;
  const int r = row(f), c = col(f);
  // A field without cells completes at once with a default outcome, as a control stop does.
  if (width < 1) return {};
  s.SetPosition(r, c, width);
  EditText text{data(f).shown, width, 1};
  EntryEditor editor(*this, r, c);
  return EditRows(f, text, editor, r, c, 1, width);
}

}  // namespace lintel::screen

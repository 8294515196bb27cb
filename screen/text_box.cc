// The text box: its bound variable edited as a grid of rows of the box's
// width, shown as many rows at a time as the box is high, scrolled one row
// at a time to keep the cursor's row in sight.
#include <algorithm>
#include <string>
#include <string_view>

#include "screen/field_runner.h"
#include "screen/picture.h"
#include "screen/row_editor.h"

namespace lintel::screen {
namespace {

class BoxEditor final : public RowEditor {
 public:
  BoxEditor(FieldRunner& runner, int top, int left, int visible, int& top_row,
            bool word_wrap)
      : runner_(runner),
        top_(top),
        left_(left),
        visible_(visible),
        top_row_(top_row),
        word_wrap_(word_wrap) {}

  void Draw(EditText& t, uint8_t attr) override;
  bool Type(EditText& t, char ch) override;
  EditStep Key(EditText& t, int16_t code) override;
  bool LineBreak(EditText& t) override;
  void AfterRowKey(EditText& t) override { t.c = std::min(t.c, t.cols - 1); }
  void AfterUndo(EditText&) override { top_row_ = 0; }

 private:
  bool RunOn(EditText& t, char ch);

  FieldRunner& runner_;
  int top_, left_, visible_;
  int& top_row_;  // the first row of the text shown
  bool word_wrap_;
};

void BoxEditor::Draw(EditText& t, uint8_t attr) {
  if (t.r < top_row_) top_row_ = t.r;
  if (t.r >= top_row_ + visible_) top_row_ = t.r - visible_ + 1;
  for (int i = 0; i < visible_; ++i) {
    const int rr = top_row_ + i;
    const std::string_view line =
        rr < t.rows ? std::string_view(t.text).substr(rr * t.cols, t.cols)
                    : std::string_view();
    runner_.PutText(top_ + i, left_, FormatText(line, t.cols), attr);
  }
  runner_.ShowCursorAt(top_ + t.r - top_row_,
                       left_ + std::min(t.c, t.cols - 1));
}

// Typing that ran past the end of a row goes in before the next row's own
// text, in either mode, so that text is pushed along and never typed over.
// The first character typed there opens the gap: with word wrap the end of
// the word that ran over the edge comes down with it, and a blank is put
// between the typing and the row's own text. A blank typed at the edge
// stays behind. A row without room for all of it refuses the key and
// nothing changes.
bool BoxEditor::RunOn(EditText& t, char ch) {
  const int cols = t.cols;
  RowEdit here = t.Row();
  if (t.c == 0) {
    if (ch == ' ') {
      t.wrap = EditText::Wrap::kRun;
      return true;
    }
    char* above = t.text.data() + (t.r - 1) * cols;
    int start = cols;
    if (word_wrap_ && t.wrap == EditText::Wrap::kEdge) {
      while (start > 0 && above[start - 1] != ' ') --start;
      if (start == 0) start = cols;  // a word as wide as the row stays
    }
    const int len = cols - start;
    const bool gap = here.chars[0] != ' ';
    const int need = len + (gap ? 1 : 0) + 1;
    for (int i = cols - need; i < cols; ++i) {
      if (i < 0 || here.chars[i] != ' ') return false;
    }
    if (gap) here.InsertAt(0, ' ');
    for (int i = 0; i < len; ++i) {
      here.InsertAt(i, above[start + i]);
      above[start + i] = ' ';
    }
    t.c = len;
  } else if (t.c >= cols || !here.LastBlank()) {
    return false;  // the end of the last row, or a full row
  }
  here.InsertAt(t.c, ' ');
  here.chars[t.c++] = ch;
  t.changed = true;
  t.wrap = EditText::Wrap::kRun;
  return true;
}

// At the end of a row typing runs on at the start of the next.
bool BoxEditor::Type(EditText& t, char ch) {
  const bool typed = t.wrap != EditText::Wrap::kNone
                         ? RunOn(t, ch)
                         : t.TypeInRow(ch, runner_.insert());
  if (!typed) return false;
  if (t.c == t.cols && t.r + 1 < t.rows) {
    ++t.r;
    t.c = 0;
    t.wrap = EditText::Wrap::kEdge;
  }
  return true;
}

// A line break in a paste starts the next row, as Enter does; the last row
// has none after it.
bool BoxEditor::LineBreak(EditText& t) {
  t.wrap = EditText::Wrap::kNone;
  if (t.r + 1 >= t.rows) return false;
  ++t.r;
  t.c = 0;
  return true;
}

EditStep BoxEditor::Key(EditText& t, int16_t code) {
  const int cols = t.cols, last = t.rows - 1;
  int& r = t.r;
  int& c = t.c;
  switch (code) {
    case key::kEnter:
    case key::kDown:
      // On the last row both go to its start; pressed there they complete
      // the box (Down elsewhere on it also beeps).
      if (r == last && c == 0) return EditStep::kComplete;
      if (r == last) {
        c = 0;
        return code == key::kEnter ? EditStep::kDone : EditStep::kBeep;
      }
      ++r;
      c = code == key::kEnter ? 0 : std::min(c, cols - 1);
      return EditStep::kDone;
    case key::kUp:
      if (r == 0) return EditStep::kBeep;
      --r;
      c = std::min(c, cols - 1);
      return EditStep::kDone;
    case key::kLeft:
      if (c > 0) {
        --c;
      } else if (r > 0) {
        --r;
        c = cols - 1;
      } else {
        return EditStep::kBeep;
      }
      return EditStep::kDone;
    case key::kRight:
      if (c < cols - 1) {
        ++c;
      } else if (r < last) {
        ++r;
        c = 0;
      } else {
        return EditStep::kBeep;
      }
      return EditStep::kDone;
    case key::kTab: {
      // Stops at columns 10, 20, 30, ... of the row.
      const int next = (c + 1) / 10 * 10 + 9;
      if (next >= cols) return EditStep::kBeep;
      c = next;
      return EditStep::kDone;
    }
    case key::kShiftTab:
      if (c == 0) return EditStep::kBeep;
      c = c <= 9 ? 0 : (c - 10) / 10 * 10 + 9;
      return EditStep::kDone;
    case key::kEnd:
      c = std::min(t.Row().EndOfText(), cols - 1);
      return EditStep::kDone;
    case key::kPgUp:
      if (r == 0) return EditStep::kBeep;
      r = std::max(r - visible_, 0);
      return EditStep::kDone;
    case key::kPgDn:
      if (r == last) return EditStep::kBeep;
      r = std::min(r + visible_, last);
      return EditStep::kDone;
    default:
      return EditStep::kBeep;
  }
}

}  // namespace

FieldRunner::Outcome FieldRunner::Box(int f) {
  FieldData& fd = data(f);
  const Element& e = element(f);
  const int cols = e.cols, visible = e.rows;
  if (cols < 1 || visible < 1 || fd.shown.empty()) return {};
  const int top = row(f), left = col(f);
  fd.top_row = 0;
  s.SetPosition(top, left, cols);
  EditText text{fd.shown, cols, static_cast<int>(fd.shown.size()) / cols};
  BoxEditor editor(*this, top, left, visible, fd.top_row,
                   (e.flags & flag::kWordWrap) != 0);
  return EditRows(f, text, editor, top, left, visible, cols);
}

}  // namespace lintel::screen

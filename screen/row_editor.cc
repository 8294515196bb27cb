// The row-editing loop shared by the entry field and the text box.
#include "screen/row_editor.h"

#include <algorithm>
#include <optional>
#include <string>

namespace lintel::screen {
namespace {

char ToggleCase(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

}  // namespace

void RowEdit::InsertAt(int pos, char c) {
  // Runs from the right end so that each character is copied before its cell is overwritten. The
  // row's last character drops out, which is why keypad * and TypeInRow test LastBlank first.
  for (int i = width - 1; i > pos; --i) chars[i] = chars[i - 1];
  chars[pos] = c;
}

void RowEdit::RemoveAt(int pos) {
  for (int i = pos; i < width - 1; ++i) chars[i] = chars[i + 1];
  // The blank fills the cell freed at the end, so the row keeps its width.
  chars[width - 1] = ' ';
}

int RowEdit::EndOfText() const {
  int end = width;
  while (end > 0 && chars[end - 1] == ' ') --end;
  return end;
}

std::optional<bool> RowEdit::EditKey(int16_t code, bool insert, int& pos,
                                     bool& changed) {
  switch (code) {
    case key::kBackspace:
      if (pos > 0) {
        --pos;
        if (insert) {
          RemoveAt(pos);
        } else {
          // When overtyping, the rest of the row stays in its columns.
          chars[pos] = ' ';
        }
        changed = true;
      }
      return true;
    case key::kDel:
      // After typing into the last cell the cursor stands at `width`, where there is no character
      // to work on.
      if (pos >= width) return false;
      RemoveAt(pos);
      changed = true;
      return true;
    case key::kPadStar:
      if (pos >= width || !LastBlank()) return false;
      InsertAt(pos, ' ');
      changed = true;
      return true;
    case key::kCtrlEnd:
      for (int i = pos; i < width; ++i) chars[i] = ' ';
      changed = true;
      return true;
    case key::Ctrl('\\'):
      if (pos >= width) return false;
      chars[pos] = ToggleCase(chars[pos]);
      ++pos;
      changed = true;
      return true;
    default:
      return std::nullopt;
  }
}

bool EditText::TypeInRow(char ch, bool insert) {
  RowEdit edit = Row();
  if (c >= cols || (insert && !edit.LastBlank())) return false;
  if (insert) edit.InsertAt(c, ' ');
  // This may leave `c` equal to `cols`, one past the row; the test above then refuses the next
  // character.
  edit.chars[c++] = ch;
  changed = true;
  return true;
}

FieldRunner::Outcome FieldRunner::EditRows(int f, EditText& t, RowEditor& kind,
                                           int top, int left, int rows,
                                           int cols) {
  const std::string entered = t.text;
  const Cursor cursor_before = s.cursor_;
  auto finish = [&](Outcome out) {
    kind.Draw(t, own(f));
    s.cursor_ = cursor_before;
    return out;
  };
  auto complete = [&]() -> std::optional<Outcome> {
    // An empty result means the required field is still blank: nothing is stored, and the caller
    // goes on with Refuse.
    if (required(f) && IsBlank(t.text)) return std::nullopt;
    Store(var(f), t.text);
    return finish({});
  };
  auto undo = [&] { t.text.replace(0, entered.size(), entered); };
  auto type = [&](int ch) { return kind.Type(t, static_cast<char>(ch)); };

  std::optional<int16_t> pending;
  // With `pass` set the field completes without reading a key. If that is refused, `pass` is
  // cleared and editing starts with the key that Refuse returned.
  if (w.pass) {
    if (auto out = complete()) return *out;
    w.pass = false;
    kind.Draw(t, sel(f));
    pending = Refuse(top, left, rows, cols, sel(f));
  }
  kind.Draw(t, sel(f));
  for (;;) {
    const int16_t code = pending ? *pending : s.ReadKeyCode(&paste);
    pending.reset();
    if (s.IsAlerted(code)) return finish({End::kAlerted});
    const int typed = TypedChar(code);
    if (code != key::kPasted && typed < 0) {
      t.wrap = EditText::Wrap::kNone;
      // Backspace is left out because it steps back by itself. With 10 columns and `c` at 10 it
      // clears cell 9; pulled back to 9 first, it would clear cell 8.
      if (code != key::kBackspace) t.c = std::min(t.c, t.cols - 1);
    }
    bool ok = true;
    if (code == key::kPasted) {
      // The paste's characters as their keys would type them and its line
      // breaks as the kind takes them, up to the first one the field
      // refuses.
      for (char ch : paste) {
        if (ch == '\n') {
          if (!(ok = kind.LineBreak(t))) break;
          continue;
        }
        // The cast keeps bytes above 127 from turning into negative codes where char is signed.
        const int c = TypedChar(static_cast<uint8_t>(ch));
        // A character that TypedChar does not accept is skipped without ending the paste; one that
        // the kind refuses ends it.
        if (c >= 0 && !(ok = type(c))) break;
      }
    } else if (typed >= 0) {
      ok = type(typed);
    } else if (auto done = t.Row().EditKey(code, s.insert_, t.c, t.changed)) {
      ok = *done;
      kind.AfterRowKey(t);
    } else if (code == key::kIns) {
      s.insert_ = !s.insert_;
    } else if (code == key::kHome) {
      t.c = 0;
    } else if (code == key::kEsc) {
      // A changed text comes back first; Esc again goes back.
      if (!t.changed) return finish(Backward(f - 1));
      undo();
      // With `changed` cleared, the next Esc takes the branch above and leaves the field.
      t.r = t.c = 0;
      t.changed = false;
      kind.AfterUndo(t);
    } else {
      switch (kind.Key(t, code)) {
        case EditStep::kDone:
          break;
        case EditStep::kBeep:
          ok = false;
          break;
        case EditStep::kComplete:
          if (auto out = complete()) return *out;
          pending = Refuse(top, left, rows, cols, sel(f));
          break;
        case EditStep::kBackward:
          return finish(Backward(f - 1));
        case EditStep::kUndoBackward:
          undo();
          return finish(Backward(f - 1));
      }
    }
    if (!ok) s.Beep();
    kind.Draw(t, sel(f));
  }
}

}  // namespace lintel::screen

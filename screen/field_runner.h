// The field kinds of accept, internal to screen/: FieldRunner runs one field
// of the top window and says how it ended. Each kind is in its own file
// (entry_field.cc, text_box.cc, menu_field.cc, pointer_bar.cc,
// pause_field.cc, control_stop.cc); the entry field and the text box share
// one row-editing loop (row_editor.h). Accept and select are in accept.cc.
#ifndef LINTEL_SCREEN_FIELD_RUNNER_H_
#define LINTEL_SCREEN_FIELD_RUNNER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screen/description.h"
#include "screen/screen.h"
#include "screen/terminal/keys.h"
#include "screen/window_state.h"

namespace lintel::screen {

inline constexpr uint8_t kBlink = 0x80;

inline bool IsBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// The character a key types into an entry field or text box, or -1: the
// character codes 32 to 255, keypad + and - as "+" and "-", Shift-Space a
// blank.
inline int TypedChar(int code) {
  if (key::IsCharacter(code)) return code;
  if (code == key::kPadPlus) return '+';
  if (code == key::kPadMinus) return '-';
  if (code == key::kShiftSpace) return ' ';
  return -1;
}

// `text` into `var`, blank-padded or cut.
inline void Store(std::span<char> var, std::string_view text) {
  for (std::size_t i = 0; i < var.size(); ++i) {
    var[i] = i < text.size() ? text[i] : ' ';
  }
}

// The menu items' neighbours, computed when the window opens: `items` are
// window-relative boxes of the items in description order.
struct ItemBox {
  int row, col, width;
};
std::vector<Neighbours> MenuNeighbours(const std::vector<ItemBox>& items,
                                       bool wrap);

class RowEditor;
struct EditText;

struct FieldRunner {
  // Forward (completed), backward (to `target`), or ended by an alerted key.
  enum class End { kForward, kBackward, kAlerted };
  struct Outcome {
    End end = End::kForward;
    int target = 0;  // backward: the field to run next
    int choice = 0;
  };

  Screen& s;
  WindowState& w;
  std::string paste = {};  // the text of the last paste read

  const Element& element(int f) const { return w.field_element(f); }
  FieldData& data(int f) { return w.fields[f - 1]; }
  int row(int f) const { return w.screen_row(w.fields[f - 1].element); }
  int col(int f) const { return w.screen_col(w.fields[f - 1].element); }
  uint8_t own(int f) const {
    return s.Drawn(w.colour[w.fields[f - 1].element]);
  }
  uint8_t sel(int f) const {
    return s.DrawnSelected(w.selected[w.fields[f - 1].element]);
  }
  std::span<char> var(int f) const { return w.bindings.Var(element(f).var); }
  bool required(int f) const {
    return (element(f).flags & flag::kRequired) != 0;
  }
  static Outcome Backward(int target) { return {End::kBackward, target, 0}; }

  // For the kinds' helper classes, which are no friends of Screen.
  void PutText(int r, int c, std::string_view text, uint8_t attr) {
    s.PutText(r, c, text, attr);
  }
  void ShowCursorAt(int r, int c) {
    s.cursor_.visible = true;
    s.cursor_.row = r;
    s.cursor_.col = c < kCols ? c : kCols;
  }
  bool insert() const { return s.insert_; }

  // Runs field `f` to its end.
  Outcome Run(int f);

  // A blank required field refused: a beep, its cells as blinking solid
  // blocks in the selected colour until the next key, which is returned so
  // that the field acts on it too (a paste: key::kPasted, text in `paste`).
  int16_t Refuse(int top, int left, int rows, int cols, uint8_t attr);

  // The kinds.
  Outcome ControlStop(int f);
  Outcome Entry(int f);
  Outcome Box(int f);
  Outcome MenuField(int f);
  Outcome Pause(int f);
  Outcome Pointer(int f);

  // The loop of the entry field and the text box (row_editor.cc): edits
  // `text` in the area top, left, rows x cols with the keys both share and
  // hands the others to `kind`.
  Outcome EditRows(int f, EditText& text, RowEditor& kind, int top, int left,
                   int rows, int cols);

  // Menu helpers (menu_field.cc).
  int items(int f) const { return element(f).count; }
  const Element& item(int f, int i) const {
    return w.element(w.fields[f - 1].element + 1 + i);
  }
  void DrawBar(int f, bool selected);
  void MoveBar(int f, int to);
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_FIELD_RUNNER_H_

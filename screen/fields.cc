// Accept, select, the completion pass and the field kinds.
//
// Accept runs fields from the window's next field. A field ends forward
// (accept returns), backward (accept goes on with the field before it, or a
// pointer bar's field to go to on Esc) or by an alerted key (accept returns
// at once; nothing is stored, the next field stays the same field so that
// the procedure's next accept comes back to it unless it selects another).
#include <algorithm>
#include <optional>
#include <string>

#include "screen/screen.h"
#include "screen/window_state.h"

namespace lintel::screen {
namespace {

// Refuse combines this bit with the field's selected attribute, so the blocks keep that colour
// while they blink.
constexpr uint8_t kBlink = 0x80;

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// The character a key types into an entry field or text box, or -1.
int TypedChar(int16_t code) {
  // Codes outside this range are command keys, apart from the three mapped below. A -1 lets the
  // field loops go on to their editing and movement keys.
  if (code >= 32 && code <= 255) return code;
  if (code == key::kPadPlus) return '+';
  if (code == key::kPadMinus) return '-';
  if (code == key::kShiftSpace) return ' ';
  return -1;
}

// Swaps case for the ASCII letters only: 'a' becomes 'A' and back, while digits, blanks and codes
// above 127 come back unchanged.
char ToggleCase(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Fills the whole variable, so a shorter text leaves no remains of the old value: "ab" into four
// characters gives "ab" and two blanks. An empty span is left alone.
void Store(std::span<char> var, std::string_view text) {
  for (std::size_t i = 0; i < var.size(); ++i) {
    var[i] = i < text.size() ? text[i] : ' ';
  }
}

// One row of characters being edited: an entry field or a text box row.
struct RowEdit {
  // Points into the field's own text and owns nothing. It must cover at least `width` characters,
  // and it goes stale if that string is reallocated.
  char* chars;
  int width;

  // Tells whether an insertion has room, as InsertAt pushes the last character out. Needs a width
  // of at least 1.
  bool LastBlank() const { return chars[width - 1] == ' '; }
  void InsertAt(int pos, char c) {
    // Runs from the right end so that each character is copied before its place is overwritten.
    // The old last character is lost, so callers first check that it is blank.
    for (int i = width - 1; i > pos; --i) chars[i] = chars[i - 1];
    chars[pos] = c;
  }
  // Closes the gap from the right and blanks the last place: removing at 1 from "abcd" leaves
  // "acd" and a blank.
  void RemoveAt(int pos) {
    for (int i = pos; i < width - 1; ++i) chars[i] = chars[i + 1];
    chars[width - 1] = ' ';
  }
  // The position just after the last non-blank character: 2 for "ab" in a row of four, 0 for a
  // blank row, and `width` for a full one.
  int EndOfText() const {
    int end = width;
    while (end > 0 && chars[end - 1] == ' ') --end;
    return end;
  }

  // The editing keys entry fields and text box rows share: Backspace, Del,
  // keypad *, Ctrl-End and Ctrl-\ at cursor `pos`. Returns nullopt for any
  // other key; else whether the key was accepted (false: beep).
  std::optional<bool> EditKey(int16_t code, bool insert, int& pos,
                              bool& changed) {
    switch (code) {
      case key::kBackspace:
        // At the start of the row Backspace does nothing but still counts as accepted, so there is
        // no beep. In a text box it therefore doesn't join a row to the one above.
        if (pos > 0) {
          --pos;
          // Insert mode pulls the rest of the row left; overwrite mode only blanks the character,
          // so what follows keeps its columns.
          if (insert) {
            RemoveAt(pos);
          } else {
            chars[pos] = ' ';
          }
          changed = true;
        }
        return true;
      case key::kDel:
        if (pos >= width) return false;
        RemoveAt(pos);
        changed = true;
        return true;
      case key::kPadStar:
        // Refused when the last place is taken, since opening a gap would push that character out
        // of the row.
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
        // The cursor moves on, so holding the key changes a run of letters. It can end at `width`,
        // one past the last character; the text box pulls it back onto the row.
        ++pos;
        changed = true;
        return true;
      default:
        return std::nullopt;
    }
  }
};

}  // namespace

// Runs one field of the window at a time for Accept. It borrows the screen and window by
// reference, so both must outlive it, and it reports how the field ended instead of changing the
// window's next field itself.
struct FieldRunner {
  enum class End { kForward, kBackward, kAlerted };
  struct Outcome {
    End end = End::kForward;
    int target = 0;  // backward: the field to run next
    int choice = 0;
  };

  Screen& s;
  WindowState& w;
  // Filled by ReadKeyCode and used when the code is key::kPasted. It has to survive from Refuse to
  // the field's loop, which handles the returned key only afterwards.
  std::string paste;  // the text of the last paste read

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
  // The target may be 0, as f - 1 is for the first field; Accept clamps it, so going back from
  // field 1 runs field 1 again.
  static Outcome Backward(int target) { return {End::kBackward, target, 0}; }

  // Types the last paste's characters as their keys would, up to the first
  // one the field refuses (it is full); false then, for the beep.
  template <typename TypeFn>
  bool TypePaste(TypeFn type) {
    for (char ch : paste) {
      // The cast keeps characters above 127 from turning negative where char is signed. Characters
      // that no key types, such as line breaks, are skipped and don't count as refused.
      const int typed = TypedChar(static_cast<uint8_t>(ch));
      if (typed >= 0 && !type(typed)) return false;
    }
    return true;
  }

  Outcome Run(int f) {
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
        // Any other kind takes no keys: it only reports its place with a width of 0 and ends
        // forward at once, which makes Accept return to the procedure.
        s.SetPosition(row(f), col(f), 0);
        return {};
    }
  }

  // A blank required field refused: a beep, its cells as blinking solid
  // blocks in the selected colour until the next key, which is returned so
  // that the field acts on it too.
  int16_t Refuse(int top, int left, int rows, int cols, uint8_t attr) {
    s.Beep();
    // The cursor is hidden while the blocks are shown, and its saved state is put back after the
    // key so that the field's loop finds it unchanged.
    const Cursor cursor = s.cursor_;
    s.cursor_.visible = false;
    // The covered cells are saved before the blocks go over them and restored once a key arrives,
    // so the field's text itself is never touched.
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

  // --- Entry field ---

  Outcome Entry(int f) {
    FieldData& fd = data(f);
    const int width = element(f).width;
    const int r = row(f), c = col(f);
    // A field without width completes forward and stores nothing. The row helpers below need at
    // least one character.
    if (width < 1) return {};
    // Edits go straight into the field's shown text. After an alerted key they are still there, so
    // the next accept of this field continues with them although the variable is unchanged.
    std::string& text = fd.shown;
    // The text as it was when this run began, for Esc and Up to go back to. After an alerted key
    // it includes the earlier edits.
    const std::string entered = text;
    const Cursor cursor_before = s.cursor_;
    bool changed = false;
    int pos = 0;
    s.SetPosition(r, c, width);

    auto draw = [&](uint8_t attr) {
      s.PutText(r, c, text, attr);
      s.cursor_.visible = true;
      s.cursor_.row = r;
      // The position can equal the width, one past the field; at the right edge of the screen the
      // cursor then stays in the last column.
      s.cursor_.col = std::min(c + pos, kCols);
    };
    // Each way out passes through here, so the field is redrawn in its unselected colour and the
    // cursor is as it was before the field ran.
    auto finish = [&](Outcome out) {
      s.PutText(r, c, text, own(f));
      s.cursor_ = cursor_before;
      return out;
    };
    // Stores and ends the field, or returns nullopt with nothing stored when a required field is
    // blank. Callers must then use Refuse.
    auto complete = [&]() -> std::optional<Outcome> {
      if (required(f) && IsBlank(text)) return std::nullopt;
      Store(var(f), text);
      return finish({});
    };

    // A key already read by Refuse. The loop takes it before reading another, so the key that ends
    // the blinking also acts on the field.
    std::optional<int16_t> pending;
    // On a completion pass the field completes without waiting for a key. A blank required field
    // ends the pass instead, and the user then edits it as usual.
    if (w.pass) {
      if (auto out = complete()) return *out;
      w.pass = false;
      draw(sel(f));
      pending = Refuse(r, c, 1, width, sel(f));
    }
    draw(sel(f));
    // Built once for the whole loop, so the text must keep its buffer: Esc and Up copy characters
    // back in place rather than assigning a new string.
    RowEdit edit{text.data(), width};
    auto type = [&](int typed) {
      // The checks come before any change, so a refused character leaves the field as it was.
      // Inserting into "xy" in a field of five takes "abc", giving "abcxy", and refuses the next
      // one.
      if (pos >= width || (s.insert_ && !edit.LastBlank())) return false;
      // Opens a gap that the next line fills, so insert and overwrite mode share the same store.
      if (s.insert_) edit.InsertAt(pos, ' ');
      text[pos++] = static_cast<char>(typed);
      changed = true;
      return true;
    };
    for (;;) {
      const int16_t code = pending ? *pending : s.ReadKeyCode(&paste);
      pending.reset();
      // Tested before anything else, so an alerted key ends the field even if it would also edit
      // or type.
      if (s.IsAlerted(code)) return finish({End::kAlerted});
      const int typed = TypedChar(code);
      bool ok = true;
      if (code == key::kPasted) {
        ok = TypePaste(type);
      } else if (typed >= 0) {
        ok = type(typed);
      } else if (auto done = edit.EditKey(code, s.insert_, pos, changed)) {
        ok = *done;
      } else {
        switch (code) {
          case key::kEnter:
          case key::kDown:
            if (auto out = complete()) return *out;
            pending = Refuse(r, c, 1, width, sel(f));
            break;
          case key::kTab:
            if (pos >= width)
              ok = false;
            else
              pos = std::min((pos / 8 + 1) * 8, width);
            break;
          case key::kShiftTab:
            if (pos == 0)
              ok = false;
            else
              pos = (pos - 1) / 8 * 8;
            break;
          case key::kLeft:
            if (pos == 0)
              ok = false;
            else
              --pos;
            break;
          case key::kRight:
            if (pos >= width)
              ok = false;
            else
              ++pos;
            break;
          case key::kHome:
            pos = 0;
            break;
          case key::kEnd:
            pos = edit.EndOfText();
            break;
          case key::kCtrlLeft:
            while (pos > 0 && text[pos - 1] == ' ') --pos;
            while (pos > 0 && text[pos - 1] != ' ') --pos;
            break;
          case key::kCtrlRight: {
            int p = pos;
            while (p < width && text[p] != ' ') ++p;
            while (p < width && text[p] == ' ') ++p;
            // With no further word the cursor goes to the end of the text, which can be left of
            // where it was if it stood in trailing blanks.
            pos = p < width ? p : edit.EndOfText();
            break;
          }
          case key::kIns:
            // The mode belongs to the screen, not the field, so it carries over to the fields that
            // follow.
            s.insert_ = !s.insert_;
            break;
          case key::kCtrlHome:
            std::fill(text.begin(), text.end(), ' ');
            pos = 0;
            changed = true;
            break;
          case key::kEsc:
            // Esc works in two steps: the first undoes the edits and stays in the field; with
            // nothing changed, the next goes back to the field before.
            if (!changed) return finish(Backward(f - 1));
            std::copy(entered.begin(), entered.end(), text.begin());
            pos = 0;
            changed = false;
            break;
          case key::kUp:
            // Up gives up the edits and goes back at once, without storing.
            std::copy(entered.begin(), entered.end(), text.begin());
            return finish(Backward(f - 1));
          default:
            ok = false;
            break;
        }
      }
      if (!ok) s.Beep();
      draw(sel(f));
    }
  }

  // --- Menu ---

  int items(int f) const { return element(f).count; }
  // The items are the elements right after the menu's own, so item 0 of a menu at element 5 is
  // element 6.
  const Element& item(int f, int i) const {
    return w.element(w.fields[f - 1].element + 1 + i);
  }
  void DrawBar(int f, bool selected) {
    // Uses the current bar, so a caller that moves it must unselect the old item before changing
    // data(f).bar, as MoveBar does.
    const int idx = w.fields[f - 1].element + 1 + data(f).bar;
    const uint8_t attr =
        selected ? s.DrawnSelected(w.selected[idx]) : s.Drawn(w.colour[idx]);
    s.PutText(w.screen_row(idx), w.screen_col(idx), w.element(idx).text, attr,
              /*transparent=*/true);
  }
  void MoveBar(int f, int to) {
    DrawBar(f, false);
    data(f).bar = to;
    const int idx = w.fields[f - 1].element + 1 + to;
    s.SetPosition(w.screen_row(idx), w.screen_col(idx),
                  static_cast<int>(w.element(idx).text.size()));
    DrawBar(f, true);
  }
  // The key that picks an item is its first non-blank character in upper case; a blank item gives
  // '\0'.
  static char SelectionChar(std::string_view text) {
    const auto p = text.find_first_not_of(' ');
    return p == std::string_view::npos ? '\0' : key::Upper(text[p]);
  }

  Outcome MenuField(int f) {
    FieldData& fd = data(f);
    const int n = items(f);
    // The key handling below takes remainders by n and looks up the item under the bar, so a menu
    // without items ends forward here with choice 0.
    if (n < 1) return {};
    const std::span<char> value = var(f);
    fd.bar = 0;
    // The bar starts on the first item whose text, brought to the variable's length, equals the
    // bound value. Without a match or a variable it starts on item 0.
    for (int i = 0; i < n && !value.empty(); ++i) {
      const std::string text = FormatText(item(f, i).text, value.size());
      if (std::equal(text.begin(), text.end(), value.begin())) {
        fd.bar = i;
        break;
      }
    }
    // For a menu the required flag means that the bar wraps round, and also that Down below the
    // lowest item chooses instead of leaving.
    const bool wrap = required(f);
    const bool immediate = (element(f).flags & flag::kImmediate) != 0;
    auto choose = [&]() -> Outcome {
      Store(var(f), item(f, fd.bar).text);  // asked again: keys came between
      DrawBar(f, false);
      // The choice counts from 1, so 0 remains for a menu left without choosing.
      return {End::kForward, 0, fd.bar + 1};
    };
    // Leaves without storing: the variable keeps its value and the choice is 0, even where the
    // field ends forward.
    auto leave = [&](Outcome out) {
      DrawBar(f, false);
      return out;
    };
    MoveBar(f, fd.bar);
    // On a completion pass the item matching the variable is chosen again without a key. MoveBar
    // ran first, so the position is set as in a normal run.
    if (w.pass) return choose();
    for (;;) {
      const int16_t code = s.ReadKeyCode();
      if (s.IsAlerted(code)) return leave({End::kAlerted});
      // One entry for each item, by item number from 0; a negative neighbour means there is no
      // item on that side.
      const Neighbours& nb = fd.neighbours[fd.bar];
      switch (code) {
        case key::kEnter:
          return choose();
        case key::kEsc:
          return leave(Backward(f - 1));
        case key::kUp:
          if (nb.up < 0) return leave(Backward(f - 1));
          MoveBar(f, nb.up);
          break;
        case key::kDown:
          if (nb.down >= 0) {
            MoveBar(f, nb.down);
          } else {
            return wrap ? choose() : leave({});
          }
          break;
        case key::kLeft:
        case key::kRight: {
          int to = code == key::kLeft ? nb.left : nb.right;
          if (to < 0) {
            // Round to the far end: follow the other direction's neighbours.
            to = fd.bar;
            // With three items side by side, Left on the first follows right neighbours 0, 1, 2
            // and lands on the last. The step limit ends the walk even if the neighbours form a
            // ring, and an item alone in its row stays selected.
            for (int steps = 0; steps < n; ++steps) {
              const Neighbours& at = fd.neighbours[to];
              const int next = code == key::kLeft ? at.right : at.left;
              if (next < 0) break;
              to = next;
            }
          }
          MoveBar(f, to);
          break;
        }
        case key::kHome:
          MoveBar(f, 0);
          break;
        case key::kEnd:
          MoveBar(f, n - 1);
          break;
        case key::kTab:
          // Tab and Shift-Tab follow the order of the description, not the places on the screen as
          // the arrows do.
          if (fd.bar + 1 < n)
            MoveBar(f, fd.bar + 1);
          else if (wrap)
            MoveBar(f, 0);
          else
            return leave({});
          break;
        case key::kShiftTab:
          if (fd.bar > 0)
            MoveBar(f, fd.bar - 1);
          else if (wrap)
            MoveBar(f, n - 1);
          else
            return leave(Backward(f - 1));
          break;
        default: {
          if (code < 32 || code > 255) {
            s.Beep();
            break;
          }
          const char wanted = key::Upper(static_cast<char>(code));
          int found = -1;
          // The search begins after the bar and comes to the bar's own item last, so pressing a
          // letter again steps through the items sharing it. With three items and the bar on 1 the
          // order is 2, 0, 1.
          for (int k = 1; k <= n && found < 0; ++k) {
            const int i = (fd.bar + k) % n;
            if (SelectionChar(item(f, i).text) == wanted) found = i;
          }
          if (found < 0) {
            s.Beep();
            break;
          }
          MoveBar(f, found);
          // Only a matched letter chooses at once; moving with the arrows or Tab still needs
          // Enter.
          if (immediate) return choose();
          break;
        }
      }
    }
  }

  // --- Pause field ---

  Outcome Pause(int f) {
    const std::string_view prompt = element(f).text;
    const int r = row(f), c = col(f);
    const int width = static_cast<int>(prompt.size());
    s.SetPosition(r, c, width);
    // A completion pass doesn't stop for the prompt, but the position is already set by then.
    if (w.pass) return {};
    const std::vector<Cell> under = s.Save(r, c, 1, width);
    s.PutText(r, c, prompt, own(f));
    const int16_t code = s.ReadKeyCode();
    // The prompt is taken away before the key is looked at, so it disappears whichever way the
    // field ends.
    s.Restore(r, c, 1, width, under);
    if (s.IsAlerted(code)) return {End::kAlerted};
    if (code == key::kEsc || code == key::kUp) return Backward(f - 1);
    return {};
  }

  // --- Pointer bar ---

  Outcome Pointer(int f) {
    const int idx = w.fields[f - 1].element;
    const Element& e = element(f);
    const int reps = w.repetitions(idx);
    int spare = 1;
    // The bar is the procedure's own index variable when one is bound, so each move is visible
    // there at once. Otherwise a local stands in, and the place is forgotten when the field ends.
    int& bar = w.bindings.index != nullptr ? *w.bindings.index : spare;
    const int c = col(f);
    const bool wrap = required(f);

    auto blank_row = [&](int rep) {
      const int top = w.screen_row(idx, rep);
      for (int r = top; r < top + e.rows; ++r) {
        for (int k = c; k < c + e.cols; ++k) {
          // Cells outside the screen are passed over, so a repetition lying wholly off the screen
          // counts as blank and the bar never stops on it.
          if (r < 1 || r > kRows || k < 1 || k > kCols) continue;
          if (s.grid_[r - 1][k - 1].ch != ' ') return false;
        }
      }
      return true;
    };
    // The first row at or beyond `from` in direction `dir` that is not
    // blank; 0 when there is none.
    auto seek = [&](int from, int dir) {
      // A start outside 1 to reps gives 0 straight away, so callers can pass bar + 1 or bar - 1
      // without checking the ends.
      for (int rep = from; rep >= 1 && rep <= reps; rep += dir) {
        if (!blank_row(rep)) return rep;
      }
      return 0;
    };
    auto paint = [&](bool selected) {
      // Changes attributes only. The characters stay, so the blank test gives the same answer
      // under the bar as elsewhere.
      s.FillAttr(w.screen_row(idx, bar), c, e.rows, e.cols,
                 selected ? sel(f) : own(f));
    };
    auto move = [&](int to) {
      // The old row must lose its highlight before bar changes, because paint finds the row
      // through bar.
      paint(false);
      bar = to;
      s.SetPosition(w.screen_row(idx, bar), c, e.cols);
      paint(true);
    };
    auto leave = [&](Outcome out) {
      paint(false);
      return out;
    };

    // The index comes from the procedure and may hold anything; outside the repetitions it starts
    // again at 1.
    if (bar < 1 || bar > reps) bar = 1;
    s.SetPosition(w.screen_row(idx, bar), c, e.cols);
    const int first = seek(1, 1);
    // When all rows are blank there is nothing to point at: the field ends forward with choice 0
    // and waits for no key.
    if (first == 0) return {End::kForward, 0, 0};
    // A blank starting row is swapped for the first filled one, even if a filled row lies nearer.
    // This also holds for the completion pass below.
    if (blank_row(bar)) bar = first;
    if (w.pass) return {End::kForward, 0, bar};
    move(bar);
    for (;;) {
      const int16_t code = s.ReadKeyCode();
      if (s.IsAlerted(code)) return leave({End::kAlerted});
      switch (code) {
        case key::kDown:
        case key::kTab:
        case key::kRight:
          // Blank rows are skipped: with rows 1, 2 and 5 filled, Down on 2 goes to 5.
          if (const int to = seek(bar + 1, 1)) {
            move(to);
          } else if (wrap) {
            move(first);
          } else {
            paint(false);
            // Running off the bottom ends forward with choice 0, which tells it from a picked row;
            // the index is left at the last repetition, blank or not.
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
            // This finds a row for certain, since the field would have ended earlier had every row
            // been blank.
            move(seek(reps, -1));
          } else if (code == key::kUp) {
            // Up at the top mirrors Down at the bottom: it ends forward with choice 0 and index 1.
            // Shift-Tab and Left go back to another field instead.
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
          // These keys all end the field with the current row as the choice; the procedure can
          // tell them apart by LastKey.
          return leave({End::kForward, 0, bar});
        case key::kEsc:
          return leave(Backward(e.esc_field > 0 ? e.esc_field : f - 1));
        default:
          if (code >= 32 && code <= 255) return leave({End::kForward, 0, bar});
          s.Beep();
          break;
      }
    }
  }

  // --- Text box ---

  Outcome Box(int f) {
    FieldData& fd = data(f);
    const Element& e = element(f);
    const int cols = e.cols, visible = e.rows;
    if (cols < 1 || visible < 1 || fd.shown.empty()) return {};
    std::string& text = fd.shown;
    // The text is one string of rows without separators, so 400 characters in 40 columns make 10
    // rows, of which `visible` are shown at a time.
    const int nrows = static_cast<int>(text.size()) / cols;
    const int top = row(f), left = col(f);
    const std::string entered = text;
    const Cursor cursor_before = s.cursor_;
    const bool word_wrap = (e.flags & flag::kWordWrap) != 0;
    bool changed = false;
    bool typed_onto_row = false;  // typing ran on from the row above
    int r = 0, c = 0;
    fd.top_row = 0;
    s.SetPosition(top, left, cols);

    auto row_edit = [&](int rr) {
      // Made anew for the current row whenever it is needed, since the cursor changes rows and Esc
      // assigns the whole text.
      return RowEdit{text.data() + rr * cols, cols};
    };
    auto draw = [&](uint8_t attr) {
      // Scrolls just far enough to bring the cursor's row into view: with five visible rows from
      // row 0, moving to row 5 makes row 1 the top one.
      if (r < fd.top_row) fd.top_row = r;
      if (r >= fd.top_row + visible) fd.top_row = r - visible + 1;
      for (int i = 0; i < visible; ++i) {
        const int rr = fd.top_row + i;
        const std::string_view line =
            rr < nrows ? std::string_view(text).substr(rr * cols, cols)
                       : std::string_view();
        s.PutText(top + i, left, FormatText(line, cols), attr);
      }
      s.cursor_.visible = true;
      s.cursor_.row = top + r - fd.top_row;
      s.cursor_.col = std::min(left + c, kCols);
    };
    auto finish = [&](Outcome out) {
      // The order matters: draw sets the cursor, so the saved one has to be put back afterwards.
      draw(own(f));
      s.cursor_ = cursor_before;
      return out;
    };
    auto complete = [&]() -> std::optional<Outcome> {
      if (required(f) && IsBlank(text)) return std::nullopt;
      Store(var(f), text);
      return finish({});
    };
    // A word running past the right edge: when typing goes on at the start
    // of the next row and the row above ends inside a word, the word moves
    // down, provided the row has room for it at its end.
    auto wrap_word = [&](char typed) {
      // The flag limits wrapping to typing that has just filled the row above. A blank typed here
      // means that the word above was complete.
      if (!word_wrap || !typed_onto_row || c != 0 || r == 0 || typed == ' ') {
        return;
      }
      const char* above = text.data() + (r - 1) * cols;
      // A blank in the last column means the row above ends between words.
      if (above[cols - 1] == ' ') return;
      int start = cols - 1;
      while (start > 0 && above[start - 1] != ' ') --start;
      const int len = cols - start;
      if (start == 0) return;  // a word as wide as the row stays
      RowEdit here = row_edit(r);
      // Insert mode needs one more blank than the word's length, for the character that caused the
      // wrap.
      const int need = len + (s.insert_ ? 1 : 0);
      for (int i = cols - need; i < cols; ++i) {
        if (i < 0 || here.chars[i] != ' ') return;
      }
      for (int i = 0; i < len; ++i) {
        // With ten columns, "hello worl" above and "d" typed next, start is 6 and len is 4: "worl"
        // moves down, its old place is blanked and the cursor goes to 4, where the "d" completes
        // the word.
        here.InsertAt(i, above[start + i]);
        text[(r - 1) * cols + start + i] = ' ';
      }
      c = len;
    };

    std::optional<int16_t> pending;
    if (w.pass) {
      if (auto out = complete()) return *out;
      w.pass = false;
      draw(sel(f));
      pending = Refuse(top, left, visible, cols, sel(f));
    }
    draw(sel(f));
    // Types one character; at the end of a row typing runs on at the start
    // of the next.
    auto type = [&](int typed) {
      // Has to come before the row and column are used, since it can move the cursor from column 0
      // to just after the word brought down.
      wrap_word(static_cast<char>(typed));
      typed_onto_row = false;
      RowEdit edit = row_edit(r);
      if (c >= cols || (s.insert_ && !edit.LastBlank())) return false;
      if (s.insert_) edit.InsertAt(c, ' ');
      edit.chars[c++] = static_cast<char>(typed);
      changed = true;
      // At the end of the last row the cursor stays one past the edge, and further characters are
      // refused.
      if (c == cols && r + 1 < nrows) {
        ++r;
        c = 0;
        typed_onto_row = true;
      }
      return true;
    };
    for (;;) {
      const int16_t code = pending ? *pending : s.ReadKeyCode(&paste);
      pending.reset();
      if (s.IsAlerted(code)) return finish({End::kAlerted});
      const int typed = TypedChar(code);
      bool ok = true;
      // Any other key breaks the run of typing, so a word is not pulled down after the cursor was
      // moved. A paste keeps the flag and can wrap like typed text.
      if (code != key::kPasted && typed < 0) typed_onto_row = false;
      RowEdit edit = row_edit(r);
      if (code == key::kPasted) {
        ok = TypePaste(type);
      } else if (typed >= 0) {
        ok = type(typed);
      } else if (auto done = edit.EditKey(code, s.insert_, c, changed)) {
        ok = *done;
        c = std::min(c, cols - 1);  // the cursor stays on the row
      } else {
        switch (code) {
          case key::kEnter:
          case key::kDown:
            // Enter and Down complete the box only from the start of the last row. Elsewhere on
            // that row they first take the cursor there, and on higher rows they move down.
            if (r == nrows - 1 && c == 0) {
              if (auto out = complete()) return *out;
              pending = Refuse(top, left, visible, cols, sel(f));
            } else if (r == nrows - 1) {
              c = 0;
              ok = code == key::kEnter;
            } else {
              ++r;
              if (code == key::kEnter)
                c = 0;
              else
                c = std::min(c, cols - 1);
            }
            break;
          case key::kUp:
            if (r == 0) {
              ok = false;
            } else {
              --r;
              c = std::min(c, cols - 1);
            }
            break;
          case key::kLeft:
            if (c > 0) {
              // Left and Right run on across the row ends, so the rows behave like one long line;
              // only the two ends of the text refuse.
              --c;
            } else if (r > 0) {
              --r;
              c = cols - 1;
            } else {
              ok = false;
            }
            break;
          case key::kRight:
            if (c < cols - 1) {
              ++c;
            } else if (r < nrows - 1) {
              ++r;
              c = 0;
            } else {
              ok = false;
            }
            break;
          case key::kTab: {
            // Stops at columns 10, 20, 30, ... of the row.
            const int next = (c + 1) / 10 * 10 + 9;
            if (next < cols)
              c = next;
            else
              ok = false;
            break;
          }
          case key::kShiftTab:
            if (c == 0)
              ok = false;
            else
              c = c <= 9 ? 0 : (c - 10) / 10 * 10 + 9;
            break;
          case key::kHome:
            c = 0;
            break;
          case key::kEnd:
            // On a full row the cursor goes onto the last character, as it would otherwise leave
            // the row.
            c = std::min(edit.EndOfText(), cols - 1);
            break;
          case key::kPgUp:
            if (r == 0)
              ok = false;
            else
              r = std::max(r - visible, 0);
            break;
          case key::kPgDn:
            if (r == nrows - 1)
              ok = false;
            else
              r = std::min(r + visible, nrows - 1);
            break;
          case key::kIns:
            s.insert_ = !s.insert_;
            break;
          case key::kEsc:
            // The same two steps as in the entry field, but undoing also returns to the first row.
            // Up doesn't leave the box, so Esc is the only key here that goes back to another
            // field.
            if (!changed) return finish(Backward(f - 1));
            text = entered;
            r = c = 0;
            fd.top_row = 0;
            changed = false;
            break;
          default:
            ok = false;
            break;
        }
      }
      if (!ok) s.Beep();
      draw(sel(f));
    }
  }
};

// --- Accept and select ---

void Screen::Accept() {
  WindowState* w = Top();
  if (w == nullptr || w->fields.empty()) return;
  // Each window keeps its own last key. It is loaded into the screen's copy here and saved back
  // when a field ends.
  last_key_ = w->key;
  CheckBreak();
  const int n = w->field_count();
  FieldRunner runner{*this, *w, {}};
  int f = std::clamp(w->next, 1, n);
  for (;;) {
    const FieldRunner::Outcome out = runner.Run(f);
    if (out.end == FieldRunner::End::kBackward) {
      // Going back stays inside this call and records nothing, so last_field names only the field
      // that ended the accept.
      f = std::clamp(out.target, 1, n);
      continue;
    }
    w->last_field = f;
    w->choice = out.choice;
    if (out.end == FieldRunner::End::kForward) {
      // Goes on to the next field and from the last to the first: of three fields, 1 leads to 2
      // and 3 to 1.
      w->next = f % n + 1;
      // Completing the last field ends the completion pass, so fields run after it wait for keys
      // again.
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
  // Choosing the field that has just run asks the user to enter it again, so the pass is dropped;
  // otherwise it would complete again without a key.
  if (field == w->last_field) w->pass = false;
}

void Screen::SelectCurrent() {
  const WindowState* w = Top();
  // The lower limit covers a window where no field has ended yet and last_field is 0.
  if (w != nullptr) Select(std::max(w->last_field, 1));
}

void Screen::SelectBefore() {
  const WindowState* w = Top();
  if (w != nullptr) Select(std::max(w->last_field - 1, 1));
}

void Screen::SelectAfter() {
  const WindowState* w = Top();
  if (w != nullptr && !w->fields.empty()) {
    // After the last field this selects the first: with four fields, 4 % 4 + 1 is 1.
    Select(w->last_field % w->field_count() + 1);
  }
}

void Screen::SelectNothing() {
  WindowState* w = Top();
  if (w == nullptr) return;
  // Selects no field: the following accepts complete the remaining fields without keys, until the
  // last field completes or a blank required field stops them.
  w->pass = true;
  // Both copies are cleared, as Accept reloads the screen's key from the window's and an old key
  // would come back.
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

// --- Display and update ---

void Screen::DrawField(WindowState& w, int field, bool selected) {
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
      const std::size_t at =
          static_cast<std::size_t>((fd.top_row + i) * e.cols);
      const std::string_view line =
          at < text.size() ? text.substr(at, e.cols) : std::string_view();
      PutText(row + i, col, FormatText(line, e.cols), attr);
    }
  }
}

void Screen::Display() {
  WindowState* w = Top();
  if (w == nullptr) return;
  for (int f = 1; f <= w->field_count(); ++f) {
    FieldData& fd = w->fields[f - 1];
    const Element& e = w->element(fd.element);
    // Only elements with a variable number in range are loaded; the others keep what they show.
    if (e.var < 0 || e.var >= kMaxVars) continue;
    const std::span<char> var = w->bindings.Var(e.var);
    const std::string_view value(var.data(), var.size());
    if (e.kind == Kind::kEntry) {
      fd.shown = FormatText(value, e.width);
    } else if (e.kind == Kind::kTextBox) {
      const std::size_t size = fd.shown.size();
      // Formats to the box's full text size, since shown must stay a whole number of rows for Box
      // to edit it.
      fd.shown = FormatText(value, static_cast<int>(size));
      fd.top_row = 0;
    } else {
      continue;
    }
    DrawField(*w, f, false);
  }
}

void Screen::Update() {
  WindowState* w = Top();
  if (w == nullptr) return;
  for (int f = 1; f <= w->field_count(); ++f) {
    const FieldData& fd = w->fields[f - 1];
    const Element& e = w->element(fd.element);
    const std::span<char> var = w->bindings.Var(e.var);
    if (e.kind == Kind::kEntry || e.kind == Kind::kTextBox) {
      // Stores the shown text whether or not the field was completed, so a procedure can keep what
      // was typed before an alerted key.
      Store(var, fd.shown);
    } else if (e.kind == Kind::kMenu && e.count > 0) {
      Store(var, w->element(fd.element + 1 + fd.bar).text);
    }
  }
}

// --- Display fields ---

namespace {

// Returns the first display element with this id, so a later one with the same id is not reached;
// -1 when there is none.
int FindDisplay(const WindowState& w, int id) {
  for (std::size_t i = 0; i < w.desc->elements.size(); ++i) {
    const Element& e = w.desc->elements[i];
    if (e.kind == Kind::kDisplay && e.id == id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void Screen::Assign(int id, std::string_view value, int repetition) {
  WindowState* w = Top();
  if (w == nullptr) return;
  const int idx = FindDisplay(*w, id);
  if (idx < 0) return;
  // Without a positive repetition the window's current one for this element is used, so a
  // procedure can fill rows by moving that along.
  const int rep = repetition > 0 ? repetition : w->current_repetition(idx);
  if (rep > w->repetitions(idx)) return;
  const Element& e = w->element(idx);
  PutText(w->screen_row(idx, rep), w->screen_col(idx),
          FormatText(value, e.width), Drawn(w->colour[idx]));
}

void Screen::AssignNumber(int id, int32_t value, int repetition) {
  const WindowState* w = Top();
  if (w == nullptr) return;
  const int idx = FindDisplay(*w, id);
  if (idx < 0) return;
  // The picture decides how the number reads as text, and Assign does the placing and drawing.
  switch (w->element(idx).picture) {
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

std::string Screen::DisplayText(int id, int repetition) const {
  const WindowState* w = Top();
  if (w == nullptr) return {};
  const int idx = FindDisplay(*w, id);
  if (idx < 0) return {};
  const int rep = repetition > 0 ? repetition : w->current_repetition(idx);
  if (rep > w->repetitions(idx)) return {};
  const int row = w->screen_row(idx, rep), col = w->screen_col(idx);
  std::string out;
  // Takes the characters as they stand on the screen. The loop stops at the right edge, and a row
  // off the screen gives an empty string.
  for (int c = col; c < col + w->element(idx).width && c <= kCols; ++c) {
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
  // Pointer bars and other repeated elements lie on a different row for each repetition, so the
  // current one must be asked for.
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
      return 0;
  }
}

int Screen::FieldCols(int field) const {
  const WindowState* w = Top();
  if (w == nullptr || field < 1 || field > w->field_count()) return 0;
  const Element& e = w->field_element(field);
  // A menu's items each have a place and length of their own, so the menu as a whole reports 0.
  return e.kind == Kind::kMenu ? 0 : ElementWidth(e);
}

}  // namespace lintel::screen

// The service's record of one open window. Internal to screen/.
#ifndef LINTEL_SCREEN_WINDOW_STATE_H_
#define LINTEL_SCREEN_WINDOW_STATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen/description.h"
#include "screen/screen.h"
#include "screen/terminal/terminal.h"

namespace lintel::screen {

// A menu item's neighbour in each direction, as item indexes (0-based within
// the menu); -1 for none.
struct Neighbours {
  int up = -1;
  int down = -1;
  int left = -1;
  int right = -1;
};

struct FieldData {
  int element = 0;  // index in the description
  // Entry field: its `width` characters as shown. Text box: the whole
  // bound text, rows of the box's width.
  std::string shown;
  int bar = 0;                         // menu: the item under the bar (0-based)
  int top_row = 0;                     // text box: first grid row shown
  std::vector<Neighbours> neighbours;  // menu
};

// A display field as Assign finds it: where its first repetition lies on
// the screen, how often and how far apart it repeats, and its colour.
struct DisplaySlot {
  int id = 0;
  int element = 0;  // index in the description
  int row = 1;      // screen row and column of its first cell
  int col = 1;
  int width = 0;  // cut to the screen's width
  int repetitions = 1;
  int row_step = 0;
  uint8_t colour = 0;

  int row_of(int rep) const { return row + (rep - 1) * row_step; }
};

struct WindowState {
  const Description* desc = nullptr;
  Bindings bindings;
  int top = 1;  // screen row and column of the window's first cell
  int left = 1;
  int height = 0;  // the window's size, cut to the screen
  int width = 0;
  std::vector<Cell> saved;  // height x width cells it covers
  std::optional<uint8_t> saved_override;
  Cursor saved_cursor;

  // Per element: its colour, selected colour and the index of the group
  // that repeats it (-1 for none).
  std::vector<uint8_t> colour;
  std::vector<uint8_t> selected;
  std::vector<int> group_of;
  // The display fields in description order: what Assign looks an id up
  // in, without walking every element.
  std::vector<DisplaySlot> displays;

  std::vector<FieldData> fields;  // fields[n - 1] is field n

  // Field state of this window.
  int next = 1;
  int last_field = 0;
  int choice = 0;
  int16_t key = 0;  // the last-key code as this window's fields left it
  bool pass = false;

  const Element& element(int index) const { return desc->elements[index]; }
  const Element& field_element(int field) const {
    return desc->elements[fields[field - 1].element];
  }
  int field_count() const { return static_cast<int>(fields.size()); }

  // The group's repetitions (1 when not repeated) and row step.
  int repetitions(int index) const {
    return group_of[index] < 0 ? 1 : element(group_of[index]).rows;
  }
  int row_step(int index) const {
    return group_of[index] < 0 ? 0 : element(group_of[index]).row_step;
  }
  // The current repetition of a repeated element: the index variable,
  // brought into 1..repetitions.
  int current_repetition(int index) const {
    return repetition_within(repetitions(index));
  }
  int repetition_within(int reps) const {
    int n = bindings.index != nullptr ? *bindings.index : 1;
    return n < 1 || n > reps ? 1 : n;
  }
  // The display field `id`; null for none.
  const DisplaySlot* display(int id) const {
    for (const DisplaySlot& d : displays) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  // Screen row and column of an element's first cell in repetition `rep`.
  int screen_row(int index, int rep = 1) const {
    return top + element(index).row - 1 + (rep - 1) * row_step(index);
  }
  int screen_col(int index) const { return left + element(index).col - 1; }
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_WINDOW_STATE_H_

// Screen descriptions: the fixed layout of one procedure's window, written
// as a static constexpr table of elements.
//
//   inline constexpr auto kTop = BoxLine<41>(box::kTopLeft, box::kHorizontal,
//                                            box::kTopRight);
//   inline constexpr Element kMenuElements[] = {
//       Text(1, 1, kTop.view(), 0x3F),
//       ControlStop(6, 26),
//       Menu(8, 4, /*var=*/0, /*items=*/2, 0x31, 0x70, flag::kRequired),
//       Item(8, 4, " First ", 0x31, 0x70),
//       Item(10, 4, " Second ", 0x31, 0x70),
//   };
//   inline constexpr Description kMenuScreen{17, 41, 0x3F, kMenuElements};
//
// Positions are 1-based and relative to the window's top-left cell. Bound
// fields name a variable slot (`var`); the variables themselves are given
// when the window opens (Bindings in screen.h), so the tables stay static.
//
// Fields are the entry fields, invisible control stops, menus, pause fields,
// pointer bars and text boxes, numbered 1, 2, ... in table order. Texts,
// painted areas, display fields, menu items and repeated groups are not
// fields.
#ifndef LINTEL_SCREEN_DESCRIPTION_H_
#define LINTEL_SCREEN_DESCRIPTION_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lintel::screen {

enum class Kind : uint8_t {
  kPaint,    // painted area: rows x cols of blanks in its colour
  kText,     // fixed text; character 0 is a transparent cell
  kDisplay,  // display field: output only, written with Screen::Assign
  kGroup,    // repeated group: the next `count` elements repeat down rows
  kEntry,    // entry field: edits its bound variable through a text picture
  kStop,     // invisible control stop: completes at once, takes no input
  kMenu,     // menu: a choice among the `count` items that follow it
  kItem,     // menu item
  kPause,    // pause field: shows its prompt and waits for one key
  kPointer,  // pointer bar: a highlight bar over the rows of its group
  kTextBox,  // text box: multi-line editing of its bound variable
};

// Value formats of display and entry fields.
enum class Picture : uint8_t {
  kText,     // text of `width` characters, blank-padded or cut
  kDate,     // mm/dd/yy from a day number, 8 wide
  kNumber3,  // whole number right-aligned in 3, "***" beyond 999
};

namespace flag {
// The element takes the colour recorded for its first cell: the window
// colour or that of a painted area covering the cell.
inline constexpr uint8_t kFromBelow = 1;
// A field's selected colour is the reverse of its own colour.
inline constexpr uint8_t kReverse = 2;
// Entry field, text box: a blank value is refused on a forward completion.
// Menu, pointer bar: moving past the last item or row wraps round.
inline constexpr uint8_t kRequired = 4;
// Text box: a word that would run past the right edge moves to the next row.
inline constexpr uint8_t kWordWrap = 8;
// Menu: a letter that selects an item also chooses it.
inline constexpr uint8_t kImmediate = 16;
}  // namespace flag

// Code page 437 double-line box characters.
namespace box {
inline constexpr char kTopLeft = '\xC9';
inline constexpr char kTopRight = '\xBB';
inline constexpr char kBottomLeft = '\xC8';
inline constexpr char kBottomRight = '\xBC';
inline constexpr char kHorizontal = '\xCD';
inline constexpr char kVertical = '\xBA';
inline constexpr char kTransparent = '\0';
inline constexpr char kSolidBlock = '\xDB';
}  // namespace box

// The reverse of an attribute: foreground bits 0-2 and background bits 4-6
// change places; the bright bit 3 and the blink bit 7 stay.
constexpr uint8_t Reverse(uint8_t attr) {
  return static_cast<uint8_t>((attr & 0x88) | ((attr & 0x07) << 4) |
                              ((attr >> 4) & 0x07));
}

struct Element {
  Kind kind = Kind::kText;
  int row = 1;  // window-relative, 1-based
  int col = 1;
  uint8_t colour = 0;    // ignored with flag::kFromBelow
  uint8_t selected = 0;  // fields and items: colour while worked in
  uint8_t flags = 0;
  // Painted area, pointer bar, text box: the size. Text: drawn on `rows`
  // consecutive rows (0 or 1: once), which gives a box's side lines in one
  // element. Group: the number of repetitions down.
  int rows = 0;
  int cols = 0;
  std::string_view text = {};  // text, menu item, pause prompt
  Picture picture = Picture::kText;
  int width = 0;      // display and entry fields
  int id = 0;         // display field: the id Screen::Assign names it by
  int var = -1;       // entry field, menu, text box: slot in Bindings::vars
  int row_step = 0;   // group: rows between repetitions
  int count = 0;      // group: elements repeated; menu: number of items
  int esc_field = 0;  // pointer bar: field to go to on Esc (0: the one before)

  constexpr bool is_field() const {
    return kind == Kind::kEntry || kind == Kind::kStop || kind == Kind::kMenu ||
           kind == Kind::kPause || kind == Kind::kPointer ||
           kind == Kind::kTextBox;
  }
};

struct Description {
  int height = 0;
  int width = 0;
  uint8_t colour = 0;
  std::span<const Element> elements;
};

// Builders, so that tables read as what they describe.

constexpr Element Paint(int row, int col, int rows, int cols, uint8_t colour) {
  return {.kind = Kind::kPaint,
          .row = row,
          .col = col,
          .colour = colour,
          .rows = rows,
          .cols = cols};
}

constexpr Element Text(int row, int col, std::string_view text, uint8_t colour,
                       uint8_t flags = 0) {
  return {.kind = Kind::kText,
          .row = row,
          .col = col,
          .colour = colour,
          .flags = flags,
          .text = text};
}

// The same text on `rows` rows from `row` (a box's sides).
constexpr Element TextRows(int row, int col, int rows, std::string_view text,
                           uint8_t colour, uint8_t flags = 0) {
  return {.kind = Kind::kText,
          .row = row,
          .col = col,
          .colour = colour,
          .flags = flags,
          .rows = rows,
          .text = text};
}

constexpr Element DisplayField(int id, int row, int col, int width,
                               uint8_t colour, uint8_t flags = 0) {
  return {.kind = Kind::kDisplay,
          .row = row,
          .col = col,
          .colour = colour,
          .flags = flags,
          .picture = Picture::kText,
          .width = width,
          .id = id};
}

constexpr Element DateField(int id, int row, int col, uint8_t colour,
                            uint8_t flags = 0) {
  return {.kind = Kind::kDisplay,
          .row = row,
          .col = col,
          .colour = colour,
          .flags = flags,
          .picture = Picture::kDate,
          .width = 8,
          .id = id};
}

constexpr Element NumberField(int id, int row, int col, uint8_t colour,
                              uint8_t flags = 0) {
  return {.kind = Kind::kDisplay,
          .row = row,
          .col = col,
          .colour = colour,
          .flags = flags,
          .picture = Picture::kNumber3,
          .width = 3,
          .id = id};
}

// The `count` elements after it exist once per repetition: the n-th copy
// lies (n - 1) * row_step rows below the element's own row. The group's
// index variable is Bindings::index.
constexpr Element Group(int rows, int row_step, int count) {
  return {.kind = Kind::kGroup,
          .rows = rows,
          .cols = 1,
          .row_step = row_step,
          .count = count};
}

constexpr Element EntryField(int row, int col, int width, int var,
                             uint8_t colour, uint8_t selected,
                             uint8_t flags = 0) {
  return {.kind = Kind::kEntry,
          .row = row,
          .col = col,
          .colour = colour,
          .selected = selected,
          .flags = flags,
          .picture = Picture::kText,
          .width = width,
          .var = var};
}

constexpr Element ControlStop(int row, int col) {
  return {.kind = Kind::kStop, .row = row, .col = col};
}

constexpr Element Menu(int row, int col, int var, int items, uint8_t colour,
                       uint8_t selected, uint8_t flags = 0) {
  return {.kind = Kind::kMenu,
          .row = row,
          .col = col,
          .colour = colour,
          .selected = selected,
          .flags = flags,
          .var = var,
          .count = items};
}

constexpr Element Item(int row, int col, std::string_view text, uint8_t colour,
                       uint8_t selected, uint8_t flags = 0) {
  return {.kind = Kind::kItem,
          .row = row,
          .col = col,
          .colour = colour,
          .selected = selected,
          .flags = flags,
          .text = text};
}

constexpr Element PauseField(int row, int col, std::string_view prompt,
                             uint8_t colour, uint8_t flags = 0) {
  return {.kind = Kind::kPause,
          .row = row,
          .col = col,
          .colour = colour,
          .flags = flags,
          .text = prompt};
}

// Must follow a Group; its index is the group's index variable.
constexpr Element PointerBar(int row, int col, int rows, int cols,
                             uint8_t colour, uint8_t selected, int esc_field,
                             uint8_t flags = 0) {
  return {.kind = Kind::kPointer,
          .row = row,
          .col = col,
          .colour = colour,
          .selected = selected,
          .flags = flags,
          .rows = rows,
          .cols = cols,
          .esc_field = esc_field};
}

constexpr Element TextBox(int row, int col, int rows, int cols, int var,
                          uint8_t colour, uint8_t selected, uint8_t flags = 0) {
  return {.kind = Kind::kTextBox,
          .row = row,
          .col = col,
          .colour = colour,
          .selected = selected,
          .flags = flags,
          .rows = rows,
          .cols = cols,
          .var = var};
}

// A fixed line of N characters built at compile time, for box lines.
template <std::size_t N>
struct Line {
  char chars[N] = {};
  constexpr std::string_view view() const { return {chars, N}; }
};

// left, N - 2 times fill, right.
template <std::size_t N>
constexpr Line<N> BoxLine(char left, char fill, char right) {
  Line<N> line;
  for (std::size_t i = 0; i < N; ++i) line.chars[i] = fill;
  line.chars[0] = left;
  line.chars[N - 1] = right;
  return line;
}

// `line` with columns from..to (1-based, inclusive) set to `c`.
template <std::size_t N>
constexpr Line<N> WithGap(Line<N> line, int from, int to,
                          char c = box::kTransparent) {
  for (int i = from; i <= to; ++i) line.chars[i - 1] = c;
  return line;
}

// Number of fields of `d`.
int FieldCount(const Description& d);
// Index in d.elements of field `field` (1-based), or -1.
int ElementOfField(const Description& d, int field);
// The width of an element's area on one row (texts: their length, display
// and entry fields: their width, items and prompts: their text).
int ElementWidth(const Element& e);

// Walks a description and returns what is wrong with it, one line each;
// empty when it is sound: every element (all repetitions of a group) lies
// inside the window, field 1 is an invisible control stop, a menu is
// followed by its items, a group by the elements it repeats and a pointer
// bar lies in a group, variable slots and display ids are in range, a
// pointer bar's field to go to on Esc exists.
std::vector<std::string> ValidateDescription(const Description& d);

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_DESCRIPTION_H_

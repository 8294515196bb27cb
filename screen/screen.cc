// Windows, drawing, keys and the two boxes. Accept is in accept.cc, the
// field kinds in their own files (field_runner.h).
#include "screen/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "screen/field_runner.h"

namespace lintel::screen {
namespace {

constexpr uint8_t kBoxColour = 0x4F;

// Window placement: below the current row, above it, or
// centred; right of the current area, centred, or ending at its column.
int PlaceTop(int height, const Position& pos) {
  // With 25 rows and the current row at 20, a window of height 9 does not fit in the 5 rows below,
  // so it takes rows 11 to 19. One of height 20 at row 12 fits on neither side and is centred from
  // row 3.
  const int r = pos.row;
  if (kRows - r >= height) return r + 1;
  if (r - 1 >= height) return r - height;
  return (kRows - height) / 2 + 1;
}

int PlaceLeft(int width, const Position& pos) {
  const int c = std::clamp(pos.col, 1, kCols);
  // With 80 columns, an area at column 10 of width 5 puts a 20-wide window at column 15. For an
  // area at column 70 there is no room on the right, so the window takes columns 51 to 70.
  if (kCols + 1 - c - pos.width >= width) return c + pos.width;
  if (c < width) return (kCols - width) / 2 + 1;
  return c - width + 1;
}

}  // namespace

// --- Window guard ---

Screen::Window::Window(Window&& other) noexcept
    : screen_(other.screen_), depth_(other.depth_) {
  // The moved-from guard must not close the window, which now belongs to the new guard.
  other.screen_ = nullptr;
}

Screen::Window::~Window() {
  // Closing goes by depth, so windows opened later and still open are closed along with this one.
  if (screen_ != nullptr) screen_->Close(depth_);
}

Screen::Screen(Terminal& terminal, Clock& clock)
    : terminal_(terminal), clock_(clock) {
  for (auto& row : grid_) row.fill(Cell{});
}

Screen::~Screen() = default;

// --- Drawing primitives ---

namespace {

// Eight cells as the lanes of a vector: a cell's character in the low byte
// of its lane, its colour in the high byte.
using Chars = uint8_t __attribute__((vector_size(8)));
using Lanes = uint16_t __attribute__((vector_size(16)));
// The vector code below copies cells as raw 16-bit lanes, so a cell must be exactly a character
// followed by its colour. The masks also count on little-endian lanes.
static_assert(sizeof(Cell) == 2 && offsetof(Cell, attr) == 1);

}  // namespace

void Screen::Put(int row, int col, uint8_t ch, int attr) {
  // Positions are 1-based, and a cell off the screen is ignored, so callers may draw past the
  // edges.
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  unshown_ = true;
  Cell& cell = grid_[row - 1][col - 1];
  cell.ch = ch;
  // A negative `attr` leaves the cell's colour as it was.
  if (attr >= 0) cell.attr = static_cast<uint8_t>(attr);
}

void Screen::PutText(int row, int col, std::string_view text, int attr,
                     bool transparent) {
  if (row < 1 || row > kRows) return;
  // Only the part of the text that lies on the screen.
  const int first = std::max(1, col);
  // For "abcdef" at column -2, `first` is 1 and `last` is 3, and `chars` starts three characters
  // in, so "def" lands on columns 1 to 3.
  const int last = std::min(kCols, col + static_cast<int>(text.size()) - 1);
  if (first > last) return;
  unshown_ = true;
  Cell* cells = &grid_[row - 1][first - 1];
  const char* chars = text.data() + (first - col);
  const int count = last - first + 1;
  // Apart from the transparent case these are plain loops the compiler
  // turns into vector stores: a list page is some 80 of them.
  if (transparent) {
    for (int i = 0; i < count; ++i) {
      // A zero character is a hole in the text: the cell below keeps both its character and its
      // colour.
      if (chars[i] == '\0') continue;
      cells[i].ch = static_cast<uint8_t>(chars[i]);
      if (attr >= 0) cells[i].attr = static_cast<uint8_t>(attr);
    }
  } else if (attr >= 0) {
    for (int i = 0; i < count; ++i) {
      cells[i] =
          Cell{static_cast<uint8_t>(chars[i]), static_cast<uint8_t>(attr)};
    }
  } else {
    for (int i = 0; i < count; ++i)
      cells[i].ch = static_cast<uint8_t>(chars[i]);
  }
}

namespace {

// Eight characters from `from` as the low bytes of eight lanes.
inline Lanes Widen(const char* from) {
#if defined(__SSE2__)
  // Loads exactly eight bytes, then interleaves them with zeros, so each character ends up in the
  // low byte and the high byte is free for the colour.
  const __m128i wide = _mm_unpacklo_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(from)),
      _mm_setzero_si128());
  Lanes lanes;
  std::memcpy(&lanes, &wide, sizeof lanes);
  return lanes;
#else
  Chars eight;
  std::memcpy(&eight, from, sizeof eight);
  return __builtin_convertvector(eight, Lanes);
#endif
}

// Cells from `to` take the characters from `from` and the colour `colour`
// (in each lane's high byte): eight at a time, the last part shorter than
// eight as the eight cells that end there, again. (The text may alias the
// grid as far as the compiler knows, so it would not do this itself.)
inline void PutChars(Cell* to, const char* from, int count, Lanes colour) {
  // The overlapping tail below needs at least eight cells; with fewer it would start before `to`.
  if (count < 8) {
    for (int i = 0; i < count; ++i) {
      to[i] = Cell{static_cast<uint8_t>(from[i]),
                   static_cast<uint8_t>(colour[0] >> 8)};
    }
    return;
  }
  auto put8 = [colour](Cell* cells, const char* chars) {
    const Lanes lanes = Widen(chars) | colour;
    std::memcpy(static_cast<void*>(cells), &lanes, sizeof lanes);
  };
  for (int i = 0; i + 8 <= count; i += 8) put8(to + i, from + i);
  // For 12 cells the loop writes 0 to 7 and this writes 4 to 11. Cells 4 to 7 are written twice
  // with the same values, and nothing beyond `count` is touched.
  if (count % 8 != 0) put8(to + count - 8, from + count - 8);
}

// `count` cells from `to` take blanks in `colour`.
void PutBlanks(Cell* to, int count, Lanes colour) {
  // The scalar blank is spread over the eight lanes, filling each low byte under the colour.
  const Lanes blank = colour | ' ';
  if (count < 8) {
    const Cell cell{' ', static_cast<uint8_t>(colour[0] >> 8)};
    for (int i = 0; i < count; ++i) to[i] = cell;
    return;
  }
  for (int i = 0; i + 8 <= count; i += 8) {
    std::memcpy(static_cast<void*>(to + i), &blank, sizeof blank);
  }
  if (count % 8 != 0) {
    std::memcpy(static_cast<void*>(to + count - 8), &blank, sizeof blank);
  }
}

}  // namespace

void Screen::PutPadded(int row, int col, std::string_view text, int width,
                       uint8_t attr) {
  // A value that fills a field on the screen, as a list's columns are.
  if (row >= 1 && row <= kRows && col >= 1 && col + width - 1 <= kCols &&
      text.size() >= static_cast<size_t>(width)) {
    // No clipping or padding is needed here: the field lies on the screen and the text covers its
    // width. A negative width does not get here, since it becomes huge as size_t and fails the
    // size test.
    unshown_ = true;
    PutChars(&grid_[row - 1][col - 1], text.data(), width,
             Lanes{} + static_cast<uint16_t>(attr << 8));
    return;
  }
  PutPaddedCut(row, col, text, width, attr);
}

// Out of line, so that the common case above saves no registers for it.
[[gnu::noinline]] void Screen::PutPaddedCut(int row, int col,
                                            std::string_view text, int width,
                                            uint8_t attr) {
  if (row < 1 || row > kRows) return;
  const int first = std::max(1, col);
  const int last = std::min(kCols, col + width - 1);
  if (first > last) return;
  // `split` is the first column after the text, held between `first` and `last + 1`. Four
  // characters at column 5 in a width of 10 give 9: the text takes columns 5 to 8 and blanks take
  // 9 to 14.
  const int split = std::max(
      first,
      std::min(last + 1, col + static_cast<int>(std::min(
                                   text.size(), static_cast<size_t>(width)))));
  const Lanes colour = Lanes{} + static_cast<uint16_t>(attr << 8);
  unshown_ = true;
  Cell* cells = &grid_[row - 1][first - 1];
  // If the text ends left of the screen, `split` equals `first`; no characters are copied and the
  // visible part is all blanks.
  PutChars(cells, text.data() + (first - col), split - first, colour);
  PutBlanks(cells + (split - first), last + 1 - split, colour);
}

void Screen::Fill(int row, int col, int rows, int cols, int attr) {
  for (int r = row; r < row + rows; ++r) {
    // Going through Put clips each cell to the screen and lets a negative `attr` blank the
    // characters while keeping their colours.
    for (int c = col; c < col + cols; ++c) Put(r, c, ' ', attr);
  }
}

void Screen::FillAttr(int row, int col, int rows, int cols, uint8_t attr) {
  // Clips the columns once for all rows; if nothing is left, both column loops below run zero
  // times.
  const int first = std::max(col, 1), last = std::min(col + cols - 1, kCols);
  const Lanes colour = Lanes{} + static_cast<uint16_t>(attr << 8);
  unshown_ = true;
  for (int r = std::max(row, 1); r < row + rows && r <= kRows; ++r) {
    std::array<Cell, kCols>& cells = grid_[r - 1];
    int c = first;
    // Eight cells at a time: each keeps its character, takes the colour.
    for (; c + 7 <= last; c += 8) {
      Lanes lanes;
      std::memcpy(&lanes, &cells[c - 1], sizeof lanes);
      // The mask keeps the low byte, the character, and drops the old colour before the new one is
      // put in.
      lanes = (lanes & 0xFF) | colour;
      std::memcpy(static_cast<void*>(&cells[c - 1]), &lanes, sizeof lanes);
    }
    for (; c <= last; ++c) cells[c - 1].attr = attr;
  }
}

std::vector<Cell> Screen::Save(int row, int col, int rows, int cols) const {
  std::vector<Cell> cells;
  cells.reserve(static_cast<std::size_t>(std::max(rows * cols, 0)));
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c) {
      const bool on = r >= 1 && r <= kRows && c >= 1 && c <= kCols;
      // Cells off the screen are saved as default cells, so that the list keeps the area's full
      // shape and Restore can walk it by the same count.
      cells.push_back(on ? grid_[r - 1][c - 1] : Cell{});
    }
  }
  return cells;
}

void Screen::Restore(int row, int col, int rows, int cols,
                     const std::vector<Cell>& cells) {
  unshown_ = true;
  std::size_t i = 0;
  for (int r = row; r < row + rows; ++r) {
    for (int c = col; c < col + cols; ++c, ++i) {
      // `i` also advances over cells that are off the screen, to stay in step with Save. The size
      // test guards against a list shorter than the area.
      if (r >= 1 && r <= kRows && c >= 1 && c <= kCols && i < cells.size()) {
        grid_[r - 1][c - 1] = cells[i];
      }
    }
  }
}

uint8_t Screen::DrawnSelected(uint8_t selected) const {
  // Under a colour override the selected colour is the reverse of the override, so that the
  // selection still stands out.
  return override_ ? Reverse(*override_) : selected;
}

void Screen::SetPosition(int row, int col, int width) {
  // Open later places a new window relative to this area, through PlaceTop and PlaceLeft.
  pos_ = {row, col, width};
}

// --- Windows ---

namespace {

// Which repeated group each element belongs to (-1: none).
void MarkGroups(WindowState& w) {
  const std::span<const Element> elements = w.desc->elements;
  const std::size_t n = elements.size();
  w.group_of.assign(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const Element& e = elements[i];
    if (e.kind != Kind::kGroup) continue;
    // A group's members are the `count` elements right after it, cut off at the end of the
    // description. If groups overlap, the later one wins for the elements they share.
    for (int k = 1; k <= e.count && i + k < n; ++k) {
      w.group_of[i + k] = static_cast<int>(i);
    }
  }
}

// The display fields with their places and colours (GiveColours first).
void ListDisplays(WindowState& w) {
  const std::span<const Element> elements = w.desc->elements;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    if (e.kind != Kind::kDisplay) continue;
    const int idx = static_cast<int>(i);
    // The places are worked out once, in screen coordinates, so this needs the window's `top` and
    // `left` to be set already.
    w.displays.push_back({.id = e.id,
                          .element = idx,
                          .row = w.screen_row(idx),
                          .col = w.screen_col(idx),
                          .width = std::clamp(e.width, 0, kCols),
                          .repetitions = w.repetitions(idx),
                          .row_step = w.row_step(idx),
                          .colour = w.colour[i]});
  }
}

// Every element's own and selected colours: its own colour, or the colour
// map's at its first cell; the reverse, or its selected colour, or a menu
// item's menu's.
void GiveColours(WindowState& w, const std::vector<uint8_t>& colour_map) {
  const Description& d = *w.desc;
  const std::size_t n = d.elements.size();
  w.colour.assign(n, d.colour);
  w.selected.assign(n, 0);
  // The last menu met so far. A menu stands before its items, so its selected colour is already
  // worked out when they look it up.
  int menu = -1;
  for (std::size_t i = 0; i < n; ++i) {
    const Element& e = d.elements[i];
    uint8_t c = e.colour;
    if (e.flags & flag::kFromBelow) {
      const bool inside =
          e.row >= 1 && e.row <= w.height && e.col >= 1 && e.col <= w.width;
      // The map is stored row by row from 1-based positions: row 2, column 3 in a window 10 wide
      // is index 12. An element whose first cell is outside the window takes the description's
      // colour instead.
      c = inside ? colour_map[(e.row - 1) * w.width + e.col - 1] : d.colour;
    }
    w.colour[i] = c;
    uint8_t sel = (e.flags & flag::kReverse) ? Reverse(c) : e.selected;
    if (e.kind == Kind::kMenu) menu = static_cast<int>(i);
    // Zero counts as having no selected colour of its own. An item with the reverse flag already
    // got its colour above and does not take the menu's.
    if (e.kind == Kind::kItem && !(e.flags & flag::kReverse) && sel == 0 &&
        menu >= 0) {
      sel = w.selected[menu];
    }
    w.selected[i] = sel;
  }
}

// The fields in description order, with their working state: the text an
// entry field or text box edits, a menu's neighbours.
void MakeFields(WindowState& w) {
  const std::span<const Element> elements = w.desc->elements;
  const std::size_t n = elements.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Element& e = elements[i];
    if (!e.is_field()) continue;
    FieldData fd;
    fd.element = static_cast<int>(i);
    if (e.kind == Kind::kEntry) fd.shown.assign(std::max(e.width, 0), ' ');
    if (e.kind == Kind::kTextBox && e.cols > 0) {
      // The size comes from the rows and columns unless a variable is bound, in which case the
      // variable's length decides and the text may have more rows than the box shows.
      std::size_t size = static_cast<std::size_t>(std::max(e.rows, 1) * e.cols);
      if (const std::span<char> var = w.bindings.Var(e.var); !var.empty()) {
        size = var.size();
      }
      const std::size_t cols = static_cast<std::size_t>(e.cols);
      // Rounds up to whole rows: 25 characters in 10 columns make 30. Editing takes a full row of
      // `cols` characters at a time, so a short last row would be overrun.
      fd.shown.assign((size + cols - 1) / cols * cols, ' ');
    }
    if (e.kind == Kind::kMenu) {
      std::vector<ItemBox> items;
      // The items are the `count` elements right after the menu, so their index in `items` is one
      // less than their distance from it.
      for (int k = 1; k <= e.count && i + k < n; ++k) {
        const Element& item = elements[i + k];
        items.push_back(
            {item.row, item.col, static_cast<int>(item.text.size())});
      }
      fd.neighbours = MenuNeighbours(items, (e.flags & flag::kRequired) != 0);
    }
    w.fields.push_back(std::move(fd));
  }
}

}  // namespace

std::vector<uint8_t> Screen::PaintAreas(const WindowState& w) {
  const Description& d = *w.desc;
  // The screen gets the colours through Drawn, while the map below keeps the description's own, so
  // that GiveColours works from the unaltered values.
  Fill(w.top, w.left, w.height, w.width, Drawn(d.colour));
  std::vector<uint8_t> colour_map(static_cast<std::size_t>(w.height * w.width),
                                  d.colour);
  for (std::size_t i = 0; i < d.elements.size(); ++i) {
    const Element& e = d.elements[i];
    if (e.kind != Kind::kPaint) continue;
    const int idx = static_cast<int>(i);
    for (int rep = 1; rep <= w.repetitions(idx); ++rep) {
      // Positions in a description are 1-based within the window, hence the -1 below: row 1 of a
      // window whose top is 5 is screen row 5.
      const int top = e.row + (rep - 1) * w.row_step(idx);
      Fill(w.top + top - 1, w.left + e.col - 1, e.rows, e.cols,
           Drawn(e.colour));
      // The map has cells for the window alone, so these bounds keep the index valid where an area
      // reaches past its edges. Where areas overlap, the later one wins, as on the screen.
      for (int r = top; r < top + e.rows && r <= w.height; ++r) {
        for (int c = e.col; c < e.col + e.cols && c <= w.width; ++c) {
          if (r >= 1 && c >= 1)
            colour_map[(r - 1) * w.width + c - 1] = e.colour;
        }
      }
    }
  }
  return colour_map;
}

void Screen::DrawElements(const WindowState& w) {
  const std::span<const Element> elements = w.desc->elements;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    const int idx = static_cast<int>(i);
    const uint8_t attr = Drawn(w.colour[i]);
    for (int rep = 1; rep <= w.repetitions(idx); ++rep) {
      const int row = w.screen_row(idx, rep);
      const int col = w.screen_col(idx);
      switch (e.kind) {
        case Kind::kText:
          // The same text is repeated on `rows` rows; a count of 0 still draws it once.
          for (int k = 0; k < std::max(e.rows, 1); ++k) {
            PutText(row + k, col, e.text, attr, /*transparent=*/true);
          }
          break;
        case Kind::kItem:
          PutText(row, col, e.text, attr, /*transparent=*/true);
          break;
        case Kind::kDisplay:
        case Kind::kEntry:
          // Fields start out as blanks in their colour; their values are drawn later.
          Fill(row, col, 1, e.width, attr);
          break;
        case Kind::kTextBox:
          Fill(row, col, e.rows, e.cols, attr);
          break;
        // Paint areas are already on the screen from PaintAreas, and the other kinds have nothing
        // of their own to draw here.
        default:
          break;
      }
    }
  }
}

Screen::Window Screen::Open(const Description& d, const Bindings& bindings) {
  auto w = std::make_unique<WindowState>();
  // Only the address is kept, so the description must outlive the window.
  w->desc = &d;
  w->bindings = bindings;
  w->height = std::clamp(d.height, 1, kRows);
  w->width = std::clamp(d.width, 1, kCols);
  w->top = PlaceTop(w->height, pos_);
  w->left = PlaceLeft(w->width, pos_);
  // The cells, the override and the cursor are saved before anything is drawn, because Close puts
  // back exactly these.
  w->saved = Save(w->top, w->left, w->height, w->width);
  w->saved_override = override_;
  w->saved_cursor = cursor_;

  MarkGroups(*w);
  // The order matters: GiveColours reads the map made here, ListDisplays and DrawElements read the
  // colours it gives, and DrawElements draws over the painted areas.
  const std::vector<uint8_t> colour_map = PaintAreas(*w);
  GiveColours(*w, colour_map);
  ListDisplays(*w);
  DrawElements(*w);
  MakeFields(*w);

  last_key_ = 0;
  windows_.push_back(std::move(w));
  // The depth is the number of open windows counting this one, so the first window has depth 1.
  return Window(this, windows_.size());
}

void Screen::Close(std::size_t depth) {
  // The window was already closed, together with one beneath it or on its own.
  if (windows_.size() < depth) return;
  // Works from the top down, since each window saved what the ones below it had drawn. With four
  // open, closing depth 2 takes off 4, 3 and then 2.
  while (!windows_.empty() && windows_.size() >= depth) {
    WindowState& w = *windows_.back();
    Restore(w.top, w.left, w.height, w.width, w.saved);
    override_ = w.saved_override;
    cursor_ = w.saved_cursor;
    windows_.pop_back();
  }
  // The window that is on top again gets its own last key back.
  if (!windows_.empty()) last_key_ = windows_.back()->key;
}

// --- Cursor ---

void Screen::HideCursor() { cursor_.visible = false; }

void Screen::PlaceCursor(int row, int col) {
  cursor_.visible = true;
  cursor_.row = std::clamp(row, 1, kRows);
  cursor_.col = std::clamp(col, 1, kCols);
}

// --- Keys ---

void Screen::CheckBreak() {
  // A break that comes while a box is up must not open a second box over it.
  if (in_box_) return;
  if (terminal_.TakeBreak()) StopBoxPlain("Ctrl-Break");
}

int16_t Screen::ReadKeyCode(std::string* paste) {
  for (;;) {
    CheckBreak();
    // The screen is brought up to date before the wait, so that the user sees the result of the
    // last key.
    Flush();
    const int16_t code = terminal_.ReadKey();
    if (code == key::kNone) continue;  // Ctrl-Break: the next round shows it
    if (code == key::kPasted) {
      std::string text = terminal_.TakePaste();
      // This caller cannot take a paste. Its text has already been fetched from the terminal, so
      // it is dropped here and the wait goes on.
      if (paste == nullptr) {
        Beep();
        continue;
      }
      *paste = std::move(text);
      return code;
    }
    // A paste returns above without getting here, so the last key stays the last real key.
    last_key_ = code;
    return code;
  }
}

bool Screen::IsAlerted(int16_t code) const {
  // A paste is not a key press and must not match, even if its code falls within an alerted range.
  if (code == key::kPasted) return false;
  return std::any_of(alerts_.begin(), alerts_.end(), [code](const auto& a) {
    return code >= a.first && code <= a.second;
  });
}

int16_t Screen::ReadBoxKey() {
  for (;;) {
    Flush();
    const int16_t code = terminal_.ReadKey();
    if (code == key::kPasted) {
      // The text is fetched and thrown away, as a box takes single keys only.
      terminal_.TakePaste();
      Beep();
    } else if (code != key::kNone) {
      return code;
    } else {
      // Takes the pending break away, so it neither ends the box nor shows a stop box after it.
      terminal_.TakeBreak();
    }
  }
}

int16_t Screen::DropPastes() {
  int16_t code = terminal_.PeekKey();
  while (code == key::kPasted) {
    // Peeking leaves the code in the queue, so it has to be read before its text is taken. The
    // first code that is not a paste is returned and stays queued.
    terminal_.ReadKey();
    terminal_.TakePaste();
    Beep();
    code = terminal_.PeekKey();
  }
  return code;
}

int16_t Screen::KeyWaiting() {
  CheckBreak();
  Flush();
  return DropPastes();
}

void Screen::WaitKey() { ReadKeyCode(); }

int16_t Screen::InputWaiting() {
  CheckBreak();
  Flush();
  // Unlike KeyWaiting, this leaves a paste in place and reports it.
  return terminal_.PeekKey();
}

bool Screen::WaitForInputFor(int32_t hundredths) {
  CheckBreak();
  Flush();
  const bool waiting = terminal_.WaitForKey(hundredths);
  // A break may have come during the wait; checking again shows its box before the caller goes on.
  CheckBreak();
  return waiting;
}

bool Screen::WaitForKeyFor(int32_t hundredths) {
  CheckBreak();
  Flush();
  // If only a paste ended the wait, DropPastes removes it and the result is false, even when time
  // was left.
  const bool waiting =
      terminal_.WaitForKey(hundredths) && DropPastes() != key::kNone;
  CheckBreak();
  return waiting;
}

// Called without a code, this empties the list; the other two forms add to it.
void Screen::Alert() { alerts_.clear(); }

void Screen::Alert(int16_t code) { Alert(code, code); }

void Screen::Alert(int16_t from, int16_t to) {
  if (alerts_.size() < static_cast<std::size_t>(kMaxAlerts)) {
    // The two ends may come in either order. Ranges past the limit are ignored without an error.
    alerts_.emplace_back(std::min(from, to), std::max(from, to));
  }
}

void Screen::Beep() { Beep(150, 16); }

void Screen::Beep(int hz, int hundredths) { terminal_.Beep(hz, hundredths); }

// --- Drawing outside fields ---

void Screen::Show(int row, int col, std::string_view value) {
  // Without an override, -1 keeps the colours that are already on the screen.
  PutText(row, col, value, override_ ? *override_ : -1);
  SetPosition(row, col, static_cast<int>(value.size()));
}

void Screen::Show(int row, int col, std::string_view value, int width) {
  Show(row, col, FormatText(value, width));
}

void Screen::ShowDate(int row, int col, int32_t day_number) {
  Show(row, col, FormatDate(day_number));
}

void Screen::ShowNumber(int row, int col, int32_t n) {
  Show(row, col, Format3Digits(n));
}

void Screen::Blank() {
  // The characters become blanks, while the colours change only under an override.
  Fill(1, 1, kRows, kCols, override_ ? *override_ : -1);
  SetPosition(1, 1, kCols);
}

void Screen::Blank(int row, int col, int rows, int cols) {
  Fill(row, col, rows, cols, override_ ? *override_ : -1);
  SetPosition(row, col, cols);
}

void Screen::Scroll(int row, int col, int rows, int cols, int count) {
  // A count of zero, or one larger than the screen in either direction, scrolls up by one row.
  if (count == 0 || count > kRows || count < -kRows) count = 1;
  const int top = std::max(row, 1);
  const int bottom = std::min(row + rows - 1, kRows);
  const int left = std::max(col, 1);
  const int right = std::min(col + cols - 1, kCols);
  if (top > bottom || left > right) return;
  unshown_ = true;
  const int height = bottom - top + 1;
  const int width = right - left + 1;
  // Row `to` takes the characters of row `from` (blanks from outside the
  // area), eight cells at a time, and keeps its colours.
  auto move_row = [&](int to, int from) {
    Cell* cells = &grid_[to - 1][left - 1];
    // A row outside the area has no source, which makes the target row blank.
    const Cell* source =
        from >= top && from <= bottom ? &grid_[from - 1][left - 1] : nullptr;
    const Lanes blanks = Lanes{} + static_cast<uint16_t>(' ');
    int c = 0;
    for (; c + 8 <= width; c += 8) {
      Lanes lanes, chars = blanks;
      std::memcpy(&lanes, cells + c, sizeof lanes);
      if (source != nullptr) std::memcpy(&chars, source + c, sizeof chars);
      // The colour comes from the target row and the character from the source, so coloured bands
      // stay in place while the text moves.
      lanes = (lanes & 0xFF00) | (chars & 0x00FF);
      std::memcpy(static_cast<void*>(cells + c), &lanes, sizeof lanes);
    }
    for (; c < width; ++c) cells[c].ch = source != nullptr ? source[c].ch : ' ';
  };
  if (count > 0) {
    // Scrolling up goes from the top down, so that each row is read before it is overwritten. For
    // rows 5 to 10 and a count of 2, row 5 takes row 7, and rows 9 and 10 become blank.
    for (int r = top; r <= bottom; ++r) {
      // A count of at least the height names a row just outside the area, so the whole area is
      // blanked.
      move_row(r, count < height ? r + count : bottom + 1);
    }
  } else {
    // Scrolling down goes from the bottom up for the same reason: with -2, row 10 takes row 8, and
    // rows 5 and 6 become blank.
    for (int r = bottom; r >= top; --r) {
      move_row(r, -count < height ? r + count : top - 1);
    }
  }
}

void Screen::SetColourOverride(int fg, int bg) {
  // Foreground values from 16 up mean blinking: 30 is stored as colour 14 with the blink bit, and
  // ColourAt turns it back into 30. The background keeps three bits.
  override_ = static_cast<uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4) |
                                   ((fg & 0x10) ? kBlink : 0));
}

void Screen::ClearColourOverride() { override_.reset(); }

int Screen::ColourAt(int row, int col, Colour which) const {
  // Off the screen there is no colour to report, and the answer is 0.
  if (row < 1 || row > kRows || col < 1 || col > kCols) return 0;
  const uint8_t attr = grid_[row - 1][col - 1].attr;
  if (which == Colour::kBackground) return (attr >> 4) & 0x07;
  return (attr & 0x0F) + ((attr & kBlink) ? 16 : 0);
}

// --- Clock ---

int32_t Screen::Today() { return clock_.Today(); }

int32_t Screen::ClockTicks() { return clock_.Hundredths(); }

// --- Boxes ---

namespace {

// Draws a double-line frame filled with blanks.
template <typename PutFn>
void Frame(PutFn put, int top, int left, int rows, int cols, uint8_t attr) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const bool first_row = r == 0, last_row = r == rows - 1;
      const bool first_col = c == 0, last_col = c == cols - 1;
      char ch = ' ';
      // The top and bottom rows are tested first, so that the corners do not come out as vertical
      // lines.
      if (first_row || last_row) {
        ch = first_col  ? (first_row ? box::kTopLeft : box::kBottomLeft)
             : last_col ? (first_row ? box::kTopRight : box::kBottomRight)
                        : box::kHorizontal;
      } else if (first_col || last_col) {
        ch = box::kVertical;
      }
      put(top + r, left + c, static_cast<uint8_t>(ch), attr);
    }
  }
}

// Puts the screen and cursor back when a box ends, also by EndProgram. The
// boxes ignore the colour override and the alert list.
class BoxArea {
 public:
  // Copies the whole grid, so it must be built before the box draws anything. The cursor is copied
  // before the body hides it.
  BoxArea(Grid& grid, bool& unshown, Cursor& cursor, bool& in_box)
      : grid_(grid),
        unshown_(unshown),
        cursor_(cursor),
        in_box_(in_box),
        saved_cursor_(cursor),
        saved_grid_(grid),
        was_in_box_(in_box) {
    in_box_ = true;
    cursor_.visible = false;
  }
  ~BoxArea() {
    grid_ = saved_grid_;
    // Makes the next Flush show the restored grid; without it the box would stay on the terminal.
    unshown_ = true;
    cursor_ = saved_cursor_;
    // Puts back the earlier value instead of false, so a box opened over another one leaves the
    // outer box's mark set.
    in_box_ = was_in_box_;
  }
  BoxArea(const BoxArea&) = delete;
  BoxArea& operator=(const BoxArea&) = delete;

 private:
  // References to the screen's own members, so that the destructor writes back into them.
  Grid& grid_;
  bool& unshown_;
  Cursor& cursor_;
  bool& in_box_;
  Cursor saved_cursor_;
  Grid saved_grid_;
  bool was_in_box_;
};

constexpr std::string_view kStopPrompt =
    "Press Esc to quit program, Enter to continue";

}  // namespace

void Screen::StopBox(std::string_view message) {
  // The quotes count towards the width that ShowBox cuts the message to.
  std::string quoted = "'";
  quoted += message;
  quoted += "'";
  ShowBox(quoted);
}

void Screen::StopBoxPlain(std::string_view message) { ShowBox(message); }

void Screen::ShowBox(std::string_view message) {
  constexpr int kTop = 10, kLeft = 16, kHeight = 7, kWidth = 50;
  constexpr int kTextCol = 18, kTextWidth = 46;
  // Declared before the drawing, so that its destructor takes the box off on return and also when
  // the throw below unwinds.
  BoxArea area(grid_, unshown_, cursor_, in_box_);
  auto put = [this](int r, int c, uint8_t ch, int attr) {
    Put(r, c, ch, attr);
  };
  Frame(put, kTop, kLeft, kHeight, kWidth, kBoxColour);
  std::string title = "Program Stop  ";
  title += kVersionText;
  PutText(11, kTextCol, Centre(title, kTextWidth), kBoxColour);
  // The message is cut to 46 characters, so a long one cannot run over the frame.
  PutText(13, kTextCol, Centre(message.substr(0, kTextWidth), kTextWidth),
          kBoxColour);
  PutText(15, kTextCol, Centre(kStopPrompt, kTextWidth), kBoxColour);
  for (;;) {
    const int16_t code = ReadBoxKey();
    if (code == key::kEsc || code == key::kCtrlEsc || code == key::kCtrlQ) {
      throw EndProgram{0};
    }
    if (code == key::kEnter || code == key::kCtrlEnter) return;
    Beep();
  }
}

DeviceAction Screen::DeviceErrorBox(const DeviceError& error) {
  constexpr int kTop = 7, kLeft = 12, kHeight = 9, kWidth = 54;
  constexpr int kTextCol = 14, kChoiceCol = 30;
  struct Choice {
    char letter;
    DeviceAction action;
    std::string_view line;
  };
  // The order matters: a disk error offers just the first two, so retry and abort have to stay in
  // front.
  static constexpr Choice kChoices[] = {
      {'R', DeviceAction::kRetry, "(R)etry  - After correcting error"},
      {'A', DeviceAction::kAbort, "(A)bort  - End this program!"},
      {'F', DeviceAction::kFail, "(F)ail   - Return error to program"},
      {'I', DeviceAction::kIgnore, "(I)gnore - Error is not important"},
  };
  // An empty device name means the error is on a disk.
  const bool disk = error.device.empty();
  const int offered = disk ? 2 : 4;

  std::string where;
  if (disk) {
    where = "Error on disk ";
    // Without a drive letter the text reads "Error on disk during read" or "Error on disk during
    // write".
    if (error.drive != '\0') {
      where += error.drive;
      where += ": ";
    }
    where += "during ";
    where += error.writing ? "write" : "read";
  } else {
    where = "Error on ";
    where += error.device;
  }
  std::string_view fault;
  switch (error.fault) {
    case DeviceFault::kWriteProtected:
      fault = "Write to write protected disk";
      break;
    case DeviceFault::kNotReady:
      fault = "Device not ready";
      break;
    case DeviceFault::kCrc:
      fault = "CRC data error";
      break;
    case DeviceFault::kSectorNotFound:
      fault = "Sector not found";
      break;
    case DeviceFault::kOutOfPaper:
      fault = "Printer out of paper";
      break;
    case DeviceFault::kGeneral:
      fault = error.printer && !disk ? "Printer off-line" : "General failure";
      break;
  }

  BoxArea area(grid_, unshown_, cursor_, in_box_);
  auto put = [this](int r, int c, uint8_t ch, int attr) {
    Put(r, c, ch, attr);
  };
  Frame(put, kTop, kLeft, kHeight, kWidth, kBoxColour);
  // At most 50 characters fit from column 14, which ends at column 63, inside the right border at
  // 65.
  PutText(9, kTextCol, where.substr(0, kWidth - 4), kBoxColour);
  PutText(10, kTextCol, fault, kBoxColour);
  PutText(11, kTextCol, "Action:", kBoxColour);
  for (int i = 0; i < offered; ++i) {
    PutText(11 + i, kChoiceCol, kChoices[i].line, kBoxColour);
    // Puts the choice's letter once more, on the cell after the bracket, so that it alone blinks.
    Put(11 + i, kChoiceCol + 1, static_cast<uint8_t>(kChoices[i].letter),
        kBoxColour | kBlink);
  }
  for (;;) {
    const int16_t code = ReadBoxKey();
    // When stopping is not offered, Ctrl-Esc is treated like the other keys below.
    if (code == key::kCtrlEsc && error.stoppable) return DeviceAction::kStop;
    // Codes outside plain ASCII become 0, which matches no choice and leads to the beep.
    char letter =
        code >= 32 && code < 128 ? key::Upper(static_cast<char>(code)) : 0;
    // A program ended from outside has no key to wait for: it aborts.
    if (terminal_.Ending()) letter = 'A';
    for (int i = 0; i < offered; ++i) {
      if (letter != kChoices[i].letter) continue;
      // Clears the choices up to the column before the right border: 35 cells, from column 30 to
      // 64.
      Fill(11, kChoiceCol, offered, kWidth - (kChoiceCol - kLeft) - 1,
           kBoxColour);
      PutText(11, kChoiceCol, kChoices[i].line, kBoxColour);
      // Shows the chosen line right away, since leaving the function takes the box off the grid.
      Flush();
      // Abort does not return to the caller: the exception ends the program, and the area is
      // restored on the way out.
      if (kChoices[i].action == DeviceAction::kAbort) throw EndProgram{0};
      return kChoices[i].action;
    }
    Beep();
  }
}

// --- Terminal ---

void Screen::Flush() {
  // Copied before the comparison below, so that the cursor handed to the terminal carries the
  // current insert mode.
  cursor_.insert = insert_;
  // Polling loops flush after every line they work on: an unchanged screen
  // is not shown again.
  if (!unshown_ && cursor_ == shown_cursor_) return;
  terminal_.Show(grid_, cursor_);
  unshown_ = false;
  // Remembered so that moving or hiding the cursor is noticed by the next call even when no cell
  // has changed.
  shown_cursor_ = cursor_;
}

}  // namespace lintel::screen

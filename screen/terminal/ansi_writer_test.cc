#include "screen/terminal/ansi_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/terminal/cp437.h"

namespace lintel::screen {
namespace {

// The PC colours as the two palettes must send them, written out here
// rather than taken from the code under test.
constexpr std::array<const char*, 16> kAnsiForeground = {
    "30", "34", "32", "36", "31", "35", "33", "37",
    "90", "94", "92", "96", "91", "95", "93", "97"};
constexpr std::array<const char*, 8> kAnsiBackground = {"40", "44", "42", "46",
                                                        "41", "45", "43", "47"};
constexpr std::array<const char*, 16> kVga = {
    "0;0;0",     "0;0;170",    "0;170;0",    "0;170;170",
    "170;0;0",   "170;0;170",  "170;85;0",   "170;170;170",
    "85;85;85",  "85;85;255",  "85;255;85",  "85;255;255",
    "255;85;85", "255;85;255", "255;255;85", "255;255;255"};

struct Shown {
  char32_t ch = U' ';
  std::string fg;  // the SGR that set it, "" for the terminal's default
  std::string bg;
  bool blink = false;
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::string Foreground(int fg, bool true_colour) {
  return true_colour ? std::string("38;2;") + kVga[fg] : kAnsiForeground[fg];
}
std::string Background(int bg, bool true_colour) {
  return true_colour ? std::string("48;2;") + kVga[bg] : kAnsiBackground[bg];
}

TermTraits Traits(bool true_colour, bool linux_console, bool utf8 = true) {
  TermTraits t;
  t.true_colour = true_colour;
  t.linux_console = linux_console;
  t.utf8 = utf8;
  return t;
}

// The DEC special graphics set, 0x5F to 0x7E, as a VT100 draws it.
constexpr std::u32string_view kDecGraphics =
    U"\u00A0\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0\u00B1\u2424\u240B"
    U"\u2518\u2510\u250C\u2514\u253C\u23BA\u23BB\u2500\u23BC\u23BD"
    U"\u251C\u2524\u2534\u252C\u2502\u2264\u2265\u03C0\u2260\u00A3"
    U"\u00B7";
static_assert(kDecGraphics.size() == 0x7F - 0x5F);

// What an 8-bit terminal shows for a CP437 byte.
char32_t NarrowShown(uint8_t ch) {
  const NarrowGlyph g = Cp437ToNarrow(ch);
  return g.line ? kDecGraphics[g.ch - 0x5F] : static_cast<char32_t>(g.ch);
}

Shown Expected(Cell cell, bool true_colour, bool utf8 = true) {
  return {utf8 ? Cp437ToUnicode(cell.ch) : NarrowShown(cell.ch),
          Foreground(cell.attr & 0x0F, true_colour),
          Background((cell.attr >> 4) & 7, true_colour),
          (cell.attr & 0x80) != 0};
}

// Just enough of a terminal to replay what the writer sends: text, CUP,
// CHA, CUD, CUF, ED, ECH (erased cells take the background in force; their
// foreground is unknown), SGR, cursor visibility and shape, scroll regions
// with insert and delete line, and the choice of ASCII or DEC special
// graphics for G0. Anything else, a raw control byte, or text past the last
// column is an error, so the writer can rely on none of it; so is any byte
// above 126 to an 8-bit terminal. Lines a scroll brings in hold garbage, as
// the writer must not count on what a terminal fills them with.
class Emulator {
 public:
  explicit Emulator(bool eight_bit = false) : eight_bit_(eight_bit) {}

  void Feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      auto b = static_cast<uint8_t>(bytes[i]);
      if (eight_bit_ && b > 0x7E) {
        Error("byte " + std::to_string(b) + " to an 8-bit terminal");
        ++i;
      } else if (b == 0x1b && i + 2 < bytes.size() && bytes[i + 1] == '(' &&
                 (bytes[i + 2] == '0' || bytes[i + 2] == 'B')) {
        graphics_ = bytes[i + 2] == '0';
        i += 3;
      } else if (b == 0x1b && bytes.substr(i).starts_with(kCursorStyleQuery)) {
        i += kCursorStyleQuery.size();  // answered to the keyboard
      } else if (b == 0x1b) {
        i = Escape(bytes, i + 1);
      } else if (b < 0x20 || b == 0x7f) {
        Error("raw control byte " + std::to_string(b));
        ++i;
      } else {
        i = Text(bytes, i);
      }
    }
  }

  const Shown& At(int row, int col) const { return cells_[row][col]; }
  bool cursor_visible() const { return cursor_visible_; }
  int row() const { return row_; }
  int col() const { return col_; }
  const std::string& shape() const { return shape_; }
  int scrolls() const { return scrolls_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void Error(std::string what) { errors_.push_back(std::move(what)); }

  size_t Text(std::string_view bytes, size_t i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + k < bytes.size(); ++k) {
      c = (c << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
    }
    if (graphics_ && c >= 0x5F && c <= 0x7E) c = kDecGraphics[c - 0x5F];
    if (col_ >= kCols) {
      Error("text past the last column");
    } else {
      cells_[row_][col_] = {c, fg_, bg_, blink_};
      ++col_;
    }
    return i + len;
  }

  size_t Escape(std::string_view bytes, size_t i) {
    if (i >= bytes.size() || bytes[i] != '[') {
      Error("escape other than CSI");
      return i;
    }
    size_t start = ++i;
    while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
    std::string params(bytes.substr(start, i - start));
    char final_byte = i < bytes.size() ? bytes[i] : 0;
    Csi(params, final_byte);
    return i + 1;
  }

  static std::vector<int> Numbers(const std::string& params) {
    std::vector<int> n;
    size_t pos = 0;
    while (pos <= params.size()) {
      size_t end = params.find(';', pos);
      if (end == std::string::npos) end = params.size();
      n.push_back(end > pos ? std::stoi(params.substr(pos, end - pos)) : 0);
      pos = end + 1;
    }
    return n;
  }

  void Csi(const std::string& params, char final_byte) {
    if (params.starts_with('>') || params.starts_with('<') ||
        params == "?1049" || params == "?2004") {
      return;  // keyboard modes, the alternate screen, bracketed paste
    }
    if (params == "?25" && final_byte == 'h') {
      cursor_visible_ = true;
    } else if (params == "?25" && final_byte == 'l') {
      cursor_visible_ = false;
    } else if (final_byte == 'q' || final_byte == 'c') {
      shape_ = params;  // "2 " / "4 " or "?6" / "?2"
    } else if (final_byte == 'H') {
      std::vector<int> n = Numbers(params);
      row_ = std::max(n[0], 1) - 1;
      col_ = std::max(n.size() > 1 ? n[1] : 1, 1) - 1;
    } else if (final_byte == 'G') {
      col_ = std::max(Numbers(params)[0], 1) - 1;
    } else if (final_byte == 'B') {
      row_ = std::min(row_ + std::max(Numbers(params)[0], 1), bottom_);
    } else if (final_byte == 'C') {
      col_ = std::min(col_ + std::max(Numbers(params)[0], 1), kCols - 1);
    } else if (final_byte == 'X') {
      const int n = std::max(Numbers(params)[0], 1);
      for (int c = col_; c < std::min(col_ + n, kCols); ++c) {
        cells_[row_][c] = Shown{U' ', "?", bg_, false};
      }
    } else if (final_byte == 'J' && params == "2") {
      for (auto& row : cells_) row.fill(Shown{U' ', "", bg_, false});
    } else if (final_byte == 'm') {
      Sgr(Numbers(params));
    } else if (final_byte == 'r') {
      std::vector<int> n = Numbers(params);
      top_ = std::max(n[0], 1) - 1;
      bottom_ = (n.size() > 1 && n[1] > 0 ? n[1] : kRows) - 1;
      if (top_ >= bottom_) Error("empty scroll region");
      row_ = col_ = 0;
    } else if (final_byte == 'M' || final_byte == 'L') {
      if (row_ < top_ || row_ > bottom_) Error("line edit outside the region");
      ++scrolls_;
      int n = std::max(Numbers(params)[0], 1);
      for (int k = 0; k < n; ++k) {
        if (final_byte == 'M') {
          for (int r = row_; r < bottom_; ++r) cells_[r] = cells_[r + 1];
          cells_[bottom_].fill(kGarbage);
        } else {
          for (int r = bottom_; r > row_; --r) cells_[r] = cells_[r - 1];
          cells_[row_].fill(kGarbage);
        }
      }
      col_ = 0;
    } else {
      Error("unexpected CSI " + params + final_byte);
    }
  }

  void Sgr(const std::vector<int>& n) {
    for (size_t k = 0; k < n.size(); ++k) {
      int v = n[k];
      if (v == 0) {
        fg_ = bg_ = "";
        blink_ = false;
      } else if (v == 5 || v == 25) {
        blink_ = v == 5;
      } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
        fg_ = std::to_string(v);
      } else if (v >= 40 && v <= 47) {
        bg_ = std::to_string(v);
      } else if ((v == 38 || v == 48) && k + 4 < n.size() && n[k + 1] == 2) {
        std::string rgb = std::to_string(v) + ";2;" + std::to_string(n[k + 2]) +
                          ";" + std::to_string(n[k + 3]) + ";" +
                          std::to_string(n[k + 4]);
        (v == 38 ? fg_ : bg_) = rgb;
        k += 4;
      } else {
        Error("unexpected SGR " + std::to_string(v));
      }
    }
  }

  static inline const Shown kGarbage{U'\uFFFD', "?", "?", true};

  std::array<std::array<Shown, kCols>, kRows> cells_;
  int row_ = 0;
  int col_ = 0;
  int top_ = 0;  // the scroll region, 0-based
  int bottom_ = kRows - 1;
  int scrolls_ = 0;
  std::string fg_, bg_;
  bool blink_ = false;
  bool cursor_visible_ = true;
  bool eight_bit_;
  bool graphics_ = false;  // G0 is the DEC special graphics set
  std::string shape_;
  std::vector<std::string> errors_;
};

// The first cell where the emulated terminal differs from `grid`. Of a
// blank only the background shows.
std::string Mismatch(const Emulator& term, const Grid& grid, bool true_colour,
                     bool utf8 = true) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Shown want = Expected(grid[r][c], true_colour, utf8);
      const Shown& got = term.At(r, c);
      const bool same =
          want.ch == U' ' ? got.ch == U' ' && got.bg == want.bg : got == want;
      if (!same) {
        return "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1);
      }
    }
  }
  return "";
}

Grid Filled(uint8_t ch, uint8_t attr) {
  Grid g;
  for (auto& row : g) row.fill(Cell{ch, attr});
  return g;
}

void Put(Grid& g, int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    g[row][col + i] = Cell{static_cast<uint8_t>(text[i]), attr};
  }
}

// A fixed pseudo-random sequence, so a failure repeats.
struct Lcg {
  uint32_t state = 12345;
  uint32_t Next(uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  }
};

TEST(AnsiWriterTest, EverySuccessiveScreenShowsExactly) {
  for (auto [true_colour, utf8] :
       {std::pair{false, true}, {true, true}, {false, false}}) {
    SCOPED_TRACE(std::string(true_colour ? "truecolor" : "16 colours") +
                 (utf8 ? ", UTF-8" : ", 8-bit"));
    AnsiWriter writer(Traits(true_colour, false, utf8));
    Emulator term(!utf8);
    term.Feed(StartBytes(TermTraits{}));
    Lcg rng;
    Grid grid = Filled(' ', 0x07);
    Cursor cursor;
    for (int step = 0; step < 72; ++step) {
      switch (step % 6) {
        case 5: {  // a blank area in one colour, as a window opens
          const int top = static_cast<int>(rng.Next(kRows));
          const int left = static_cast<int>(rng.Next(kCols));
          const int rows = 1 + static_cast<int>(rng.Next(kRows - top));
          const int cols = 1 + static_cast<int>(rng.Next(kCols - left));
          const auto attr = static_cast<uint8_t>(rng.Next(256));
          for (int r = top; r < top + rows; ++r) {
            for (int c = left; c < left + cols; ++c) grid[r][c] = {' ', attr};
          }
          break;
        }
        case 0:  // scattered cells, any byte and attribute
          for (int k = 0; k < 40; ++k) {
            grid[rng.Next(kRows)][rng.Next(kCols)] =
                Cell{static_cast<uint8_t>(rng.Next(256)),
                     static_cast<uint8_t>(rng.Next(256))};
          }
          break;
        case 1: {  // a bar across a row, to the last column
          int row = static_cast<int>(rng.Next(kRows));
          for (int c = static_cast<int>(rng.Next(kCols)); c < kCols; ++c) {
            grid[row][c].attr = static_cast<uint8_t>(rng.Next(256));
          }
          break;
        }
        case 2:  // the cursor moves, shows, hides, changes shape
          cursor = Cursor{rng.Next(3) != 0, 1 + static_cast<int>(rng.Next(25)),
                          1 + static_cast<int>(rng.Next(80)), rng.Next(2) != 0};
          break;
        case 3:  // nothing changes
          break;
        case 4:  // every cell changes
          for (auto& row : grid) {
            for (Cell& cell : row) {
              cell = Cell{static_cast<uint8_t>(rng.Next(256)),
                          static_cast<uint8_t>(rng.Next(256))};
            }
          }
          break;
      }
      if (step == 36) writer.Invalidate();
      term.Feed(writer.Update(grid, cursor));
      ASSERT_EQ(term.errors(), std::vector<std::string>{}) << "step " << step;
      ASSERT_EQ(Mismatch(term, grid, true_colour, utf8), "") << "step " << step;
      ASSERT_EQ(term.cursor_visible(), cursor.visible) << "step " << step;
      if (cursor.visible) {
        EXPECT_EQ(term.row(), cursor.row - 1) << "step " << step;
        EXPECT_EQ(term.col(), cursor.col - 1) << "step " << step;
        EXPECT_EQ(term.shape(), cursor.insert ? "2 " : "4 ") << "step " << step;
      }
    }
  }
}

TEST(AnsiWriterTest, EightBitTerminalGetsLineDrawingAndAsciiOnly) {
  // Every byte of the set in the first rows, then a box as the screens draw
  // it, after a frame in other contents: the terminal must draw every line
  // and corner, and see no byte above 126 (0x80 to 0x9F are C1 controls).
  Grid grid = Filled(' ', 0x1F);
  for (int b = 0; b < 256; ++b)
    grid[b / 80][b % 80] = {static_cast<uint8_t>(b), 0x1F};
  Put(grid, 5, 10, "\xC9\xCD\xCD\xBB", 0x4F);
  Put(grid, 6, 10,
      "\xBA"
      "ab\xBA",
      0x4F);
  Put(grid, 7, 10, "\xC8\xCD\xCD\xBC", 0x4F);
  AnsiWriter writer(Traits(false, false, /*utf8=*/false));
  Emulator term(/*eight_bit=*/true);
  Grid first = Filled('x', 0x07);
  term.Feed(writer.Update(first, Cursor{}));
  const std::string bytes = writer.Update(grid, Cursor{});
  term.Feed(bytes);
  ASSERT_EQ(term.errors(), std::vector<std::string>{});
  ASSERT_EQ(Mismatch(term, grid, false, false), "");
  for (int b = 176; b <= 218; ++b) {
    const char32_t shown = term.At(b / 80, b % 80).ch;
    if (b <= 178) {
      EXPECT_EQ(shown, U'\u2592') << b;  // the shades: the checkerboard
    } else {
      EXPECT_TRUE(shown >= U'\u2500' && shown <= U'\u257F') << b;
    }
  }
  const std::u32string box[] = {U"\u250C\u2500\u2500\u2510", U"\u2502ab\u2502",
                                U"\u2514\u2500\u2500\u2518"};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(term.At(5 + r, 10 + c).ch, box[r][c]) << r << "," << c;
    }
  }
  // The rest as ASCII look-alikes: an accented letter, a bullet, a house.
  EXPECT_EQ(term.At(130 / 80, 130 % 80).ch, U'e');
  EXPECT_EQ(term.At(0, 7).ch, U'.');
  EXPECT_EQ(term.At(127 / 80, 127 % 80).ch, U'^');
  // The end takes G0 back to ASCII.
  EXPECT_NE(EndBytes(Traits(false, false, false), false, false).find("\x1b(B"),
            std::string::npos);
}

// Moves a rectangle (0-based top row and left column) up by `count` rows
// (down when negative), as the screen's Scroll does: the characters only,
// or with `cells` their colours too; what is uncovered gets blanks.
void ScrollRect(Grid& g, int top, int left, int rows, int cols, int count,
                bool cells) {
  Grid old = g;
  for (int r = top; r < top + rows; ++r) {
    int from = r + count;
    for (int c = left; c < left + cols; ++c) {
      bool inside = from >= top && from < top + rows;
      Cell moved = inside ? old[from][c] : Cell{' ', old[r][c].attr};
      if (cells) {
        g[r][c] = moved;
      } else {
        g[r][c].ch = moved.ch;
      }
    }
  }
}

TEST(AnsiWriterTest, ScrolledRowsShowExactly) {
  for (bool scroll_region : {true, false}) {
    for (bool true_colour : {false, true}) {
      SCOPED_TRACE(std::string(scroll_region ? "scroll region" : "no region") +
                   (true_colour ? ", truecolor" : ", 16 colours"));
      TermTraits traits = Traits(true_colour, false);
      traits.scroll_region = scroll_region;
      AnsiWriter writer(traits);
      Emulator term;
      term.Feed(StartBytes(traits));
      Lcg rng;
      // Random characters; colours in bands of columns, as screens have
      // them, so that rows whose characters alone moved still match.
      Grid grid;
      std::array<uint8_t, kCols> band;
      for (uint8_t& attr : band) attr = static_cast<uint8_t>(rng.Next(256));
      for (auto& row : grid) {
        for (int c = 0; c < kCols; ++c) {
          row[c] = Cell{static_cast<uint8_t>(rng.Next(256)), band[c]};
        }
      }
      for (int step = 0; step < 400; ++step) {
        int kind = static_cast<int>(rng.Next(6));
        if (kind <= 2) {
          // A rectangle scrolled: the full width, inside a frame, or any.
          int top = static_cast<int>(rng.Next(kRows - 1));
          int rows = 2 + static_cast<int>(rng.Next(kRows - top - 1));
          int left = kind == 0 ? 0 : kind == 1 ? 1 : rng.Next(kCols - 1);
          int cols = kind == 0   ? kCols
                     : kind == 1 ? kCols - 2
                                 : 1 + rng.Next(kCols - left);
          int count = 1 + static_cast<int>(rng.Next(4));
          if (rng.Next(2) != 0) count = -count;
          ScrollRect(grid, top, left, rows, cols, count, rng.Next(2) != 0);
          // The row drawn into the gap, and now and then a bar moved.
          int gap = count > 0 ? top + rows - 1 : top;
          for (int c = left; c < left + cols; ++c) {
            grid[gap][c].ch = static_cast<uint8_t>('A' + rng.Next(26));
          }
          if (rng.Next(2) != 0) {
            int r = top + static_cast<int>(rng.Next(rows));
            for (int c = left; c < left + cols; ++c) grid[r][c].attr ^= 0x77;
          }
        } else if (kind == 3) {
          for (int k = 0; k < 20; ++k) {
            grid[rng.Next(kRows)][rng.Next(kCols)] =
                Cell{static_cast<uint8_t>(rng.Next(256)),
                     static_cast<uint8_t>(rng.Next(256))};
          }
        } else if (kind == 4) {
          std::swap(grid[rng.Next(kRows)], grid[rng.Next(kRows)]);
        }  // 5: nothing changes
        Cursor cursor{rng.Next(2) != 0, 1 + static_cast<int>(rng.Next(25)),
                      1 + static_cast<int>(rng.Next(80)), false};
        term.Feed(writer.Update(grid, cursor));
        ASSERT_EQ(term.errors(), std::vector<std::string>{}) << "step " << step;
        ASSERT_EQ(Mismatch(term, grid, true_colour), "") << "step " << step;
        ASSERT_EQ(term.cursor_visible(), cursor.visible) << "step " << step;
        if (cursor.visible) {
          ASSERT_EQ(term.row(), cursor.row - 1) << "step " << step;
          ASSERT_EQ(term.col(), cursor.col - 1) << "step " << step;
        }
      }
      if (scroll_region) {
        EXPECT_GT(term.scrolls(), 50);
      } else {
        EXPECT_EQ(term.scrolls(), 0);
      }
    }
  }
}

// The door list: a frame in white on blue, a band of 17 rows (rows 6 to
// 22) in black on light grey inside it, a door on each row, the bar in
// light grey on black over columns 2 to 77 of one row.
class ListScreen {
 public:
  static constexpr int kTop = 5;  // 0-based rows 5..21, columns 1..76
  static constexpr int kRowsShown = 17;

  ListScreen() {
    for (auto& row : grid) row.fill(Cell{' ', 0x1F});
    for (int c = 0; c < kCols; ++c) grid[0][c] = grid[24][c] = Cell{205, 0x1F};
    for (int r = 1; r < kRows - 1; ++r) {
      grid[r][0] = grid[r][kCols - 1] = Cell{186, 0x1F};
    }
    Put(grid, 4, 2, "Door Name", 0x1F);
    for (int r = kTop; r < kTop + kRowsShown; ++r) {
      for (int c = 1; c < kCols - 1; ++c) grid[r][c] = Cell{' ', 0x70};
    }
  }
  // Door `n` on list row `row` (1-based), in the band's colours there: a
  // name, version, date, registration number and fee made from `n`.
  void Door(int row, int n) {
    static constexpr const char* kWords[] = {
        "LEGEND", "OF",     "THE",   "RED",     "DRAGON", "TRADE", "WARS",
        "GALAXY", "BARREN", "REALM", "USURPER", "LORD",   "PIT",   "ARENA",
        "SPACE",  "EMPIRE", "SOLAR", "DARK",    "TOWER",  "QUEST"};
    Lcg rng{static_cast<uint32_t>(n) * 7919u};
    std::string name;
    for (int w = 0; w < 3; ++w) {
      name += kWords[rng.Next(std::size(kWords))];
      name += ' ';
    }
    name.resize(31, ' ');
    std::string text = name + std::to_string(rng.Next(9)) + "." +
                       std::to_string(rng.Next(100)) + "    " +
                       std::to_string(1 + rng.Next(12)) + "/" +
                       std::to_string(10 + rng.Next(18)) + "/9" +
                       std::to_string(rng.Next(10)) + " " +
                       std::to_string(100000 + rng.Next(900000)) + "-" +
                       std::to_string(rng.Next(1000));
    text.resize(70, ' ');
    text += std::to_string(10 + rng.Next(90));
    text.resize(74, ' ');
    for (int i = 0; i < 74; ++i) {
      grid[kTop + row - 1][2 + i].ch = static_cast<uint8_t>(text[i]);
    }
  }
  void Bar(int row, bool on) {
    for (int c = 1; c <= 76; ++c) {
      grid[kTop + row - 1][c].attr = on ? 0x07 : 0x70;
    }
  }
  // The screen's Scroll of the list area: the characters move, the colours
  // (the bar among them) stay.
  void ScrollList(int count) {
    ScrollRect(grid, kTop, 1, kRowsShown, 76, count, /*cells=*/false);
  }

  Grid grid;
};

TEST(AnsiWriterTest, ListScrollSendsTheScrollAndTheRowsThatChanged) {
  for (bool scroll_region : {true, false}) {
    SCOPED_TRACE(scroll_region ? "scroll region" : "no region");
    TermTraits traits;
    traits.scroll_region = scroll_region;
    AnsiWriter writer(traits);
    Emulator term;
    auto show = [&](const ListScreen& list) {
      std::string out = writer.Update(list.grid, Cursor{});
      term.Feed(out);
      EXPECT_EQ(term.errors(), std::vector<std::string>{});
      EXPECT_EQ(Mismatch(term, list.grid, false), "");
      return out.size();
    };
    ListScreen list;
    for (int row = 1; row <= 17; ++row) list.Door(row, 100 + row);
    list.Bar(17, true);
    show(list);

    // Down on row 17, three times (a key held down): the rows move up each
    // time, doors 118 to 120 come in on the bar's row.
    std::vector<size_t> down, up;
    for (int n = 118; n <= 120; ++n) {
      list.ScrollList(1);
      list.Door(17, n);
      down.push_back(show(list));
    }
    // Up on row 1 after Home, three times: the rows move down, doors 103
    // to 101 come back.
    list.Bar(17, false);
    list.Bar(1, true);
    show(list);
    for (int n = 103; n >= 101; --n) {
      list.ScrollList(-1);
      list.Door(1, n);
      up.push_back(show(list));
    }
    // PgDn: seventeen other doors.
    for (int row = 1; row <= 17; ++row) list.Door(row, 200 + row);
    const size_t page = show(list);
    for (size_t i = 0; i < down.size(); ++i) {
      SCOPED_TRACE("scroll " + std::to_string(i + 1));
      if (scroll_region) {
        EXPECT_LE(down[i], 600u);
        EXPECT_LE(up[i], 600u);
      } else {
        EXPECT_GT(down[i], 1000u);
        EXPECT_GT(up[i], 1000u);
      }
    }
    EXPECT_EQ(term.scrolls(), scroll_region ? 6 : 0);
    EXPECT_LE(page, 2500u);
  }
}

TEST(AnsiWriterTest, ColoursInPcOrderInBothPalettes) {
  struct {
    uint8_t attr;
    const char* fg16;
    const char* bg16;
    const char* fg_rgb;
    const char* bg_rgb;
    bool blink;
  } const cases[] = {
      {0x01, "34", "40", "0;0;170", "0;0;0", false},        // blue
      {0x04, "31", "40", "170;0;0", "0;0;0", false},        // red
      {0x03, "36", "40", "0;170;170", "0;0;0", false},      // cyan
      {0x06, "33", "40", "170;85;0", "0;0;0", false},       // brown
      {0x08, "90", "40", "85;85;85", "0;0;0", false},       // dark grey
      {0x1E, "93", "44", "255;255;85", "0;0;170", false},   // yellow on blue
      {0x4F, "97", "41", "255;255;255", "170;0;0", false},  // white on red
      {0x70, "30", "47", "0;0;0", "170;170;170", false},    // black on grey
      {0x6C, "91", "43", "255;85;85", "170;85;0", false},   // on brown
      {0x8F, "97", "40", "255;255;255", "0;0;0", true},     // blinking
      {0xF1, "34", "47", "0;0;170", "170;170;170", true},
  };
  for (bool true_colour : {false, true}) {
    Grid grid = Filled(' ', 0x07);
    for (size_t i = 0; i < std::size(cases); ++i) {
      grid[0][i] = Cell{'X', cases[i].attr};
    }
    AnsiWriter writer(Traits(true_colour, false));
    Emulator term;
    term.Feed(writer.Update(grid, Cursor{}));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      const Shown& s = term.At(0, static_cast<int>(i));
      if (true_colour) {
        EXPECT_EQ(s.fg, std::string("38;2;") + c.fg_rgb) << int{c.attr};
        EXPECT_EQ(s.bg, std::string("48;2;") + c.bg_rgb) << int{c.attr};
      } else {
        EXPECT_EQ(s.fg, c.fg16) << int{c.attr};
        EXPECT_EQ(s.bg, c.bg16) << int{c.attr};
      }
      EXPECT_EQ(s.blink, c.blink) << int{c.attr};
    }
  }
}

// The most a frame can take: every cell in other colours than the one
// before it (blink, foreground and background all changing, in RGB), a
// glyph of three UTF-8 bytes, or on an 8-bit terminal a change of
// character set at every cell. It goes out whole and shows exactly (under
// AddressSanitizer nothing is written past the writer's buffer).
TEST(AnsiWriterTest, TheLargestFrameGoesOutWhole) {
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "8-bit");
    Grid grid;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        const bool odd = (r + c) % 2 != 0;
        // A double line corner (DEC graphics on an 8-bit terminal) and an
        // underscore (ASCII only there) in turn.
        grid[r][c] = Cell{static_cast<uint8_t>(odd ? 201 : '_'),
                          static_cast<uint8_t>(odd ? 0xF9 : 0x06)};
      }
    }
    AnsiWriter writer(Traits(/*true_colour=*/true, false, utf8));
    Emulator term(/*eight_bit=*/!utf8);
    const std::string out = writer.Update(grid, Cursor{true, 25, 80, true});
    term.Feed(out);
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(Mismatch(term, grid, true, utf8), "");
    EXPECT_GT(out.size(), size_t{kRows * kCols * 30});
    // And again after a change of every cell.
    for (auto& row : grid) {
      for (Cell& cell : row) cell.attr ^= 0xFF;
    }
    term.Feed(writer.Update(grid, Cursor{}));
    EXPECT_EQ(Mismatch(term, grid, true, utf8), "");
  }
}

TEST(AnsiWriterTest, ControlBytesShowAsGlyphsNeverRaw) {
  Grid grid = Filled(' ', 0x07);
  std::string_view hostile("\x1b[2J\x07\x00\x7f\x0d\x0a\x9b", 10);
  Put(grid, 3, 0, hostile, 0x07);
  AnsiWriter writer(TermTraits{});
  std::string out = writer.Update(grid, Cursor{});
  Emulator term;
  term.Feed(out);
  EXPECT_EQ(term.errors(), std::vector<std::string>{});
  EXPECT_EQ(Mismatch(term, grid, false), "");
  EXPECT_EQ(term.At(3, 0).ch, U'\u2190');  // ESC as its arrow
  EXPECT_EQ(term.At(3, 5).ch, U' ');       // 0 as a blank
  for (char c : out) {
    auto b = static_cast<uint8_t>(c);
    EXPECT_TRUE(b == 0x1b || (b >= 0x20 && b != 0x7f)) << int{b};
  }
  // The only clear in the output is the writer's own.
  EXPECT_EQ(out.find("\x1b[2J"), out.rfind("\x1b[2J"));
}

TEST(AnsiWriterTest, SendsOnlyWhatChanged) {
  // A list: a frame, rows of text, a highlight bar on row 5.
  Grid grid = Filled(' ', 0x1F);
  for (int r = 1; r < kRows - 1; ++r) {
    grid[r][0] = grid[r][kCols - 1] = Cell{186, 0x1F};
    Put(grid, r, 2, "DOOR NAME " + std::to_string(r) + "  AUTHOR  1.00", 0x1F);
  }
  for (int c = 1; c < kCols - 1; ++c) grid[5][c].attr = 0x70;

  AnsiWriter writer(TermTraits{});
  size_t repaint = writer.Update(grid, Cursor{}).size();
  EXPECT_EQ(writer.Update(grid, Cursor{}), "");

  Grid moved = grid;  // the bar moves down a row
  for (int c = 1; c < kCols - 1; ++c) {
    moved[5][c].attr = 0x1F;
    moved[6][c].attr = 0x70;
  }
  size_t bar = writer.Update(moved, Cursor{}).size();
  EXPECT_LT(bar, 400u);
  EXPECT_GT(repaint, 10 * bar);

  Grid one = moved;
  one[20][40].ch = '*';
  EXPECT_LT(writer.Update(one, Cursor{}).size(), 20u);

  // After Invalidate (a resize) everything is sent again.
  writer.Invalidate();
  EXPECT_GE(writer.Update(one, Cursor{}).size(), repaint);
}

TEST(AnsiWriterTest, CursorShowsHidesAndTakesItsShape) {
  for (bool linux_console : {false, true}) {
    SCOPED_TRACE(linux_console ? "linux" : "xterm");
    AnsiWriter writer(Traits(false, linux_console));
    Grid grid = Filled(' ', 0x07);
    Emulator term;
    term.Feed(StartBytes(Traits(false, linux_console)));
    term.Feed(writer.Update(grid, Cursor{}));
    EXPECT_FALSE(term.cursor_visible());
    EXPECT_FALSE(writer.cursor_shaped());

    std::string insert = writer.Update(grid, Cursor{true, 3, 7, true});
    term.Feed(insert);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.row(), 2);
    EXPECT_EQ(term.col(), 6);
    EXPECT_EQ(term.shape(), linux_console ? "?6" : "2 ");
    EXPECT_TRUE(writer.cursor_shaped());

    term.Feed(writer.Update(grid, Cursor{true, 3, 8, false}));
    EXPECT_EQ(term.shape(), linux_console ? "?2" : "4 ");
    EXPECT_EQ(term.col(), 7);

    std::string hide = writer.Update(grid, Cursor{false, 3, 8, false});
    EXPECT_EQ(hide, "\x1b[?25l");
    term.Feed(hide);
    EXPECT_FALSE(term.cursor_visible());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
  }
}

TEST(AnsiWriterTest, StartAndEndBytes) {
  TermTraits xterm;
  TermTraits console{.linux_console = true};

  std::string start = StartBytes(xterm);
  EXPECT_NE(start.find("\x1b[?1049h"), std::string::npos);
  // No application keypad: in it rxvt-unicode and st send the keypad's
  // arrows as its digits.
  EXPECT_EQ(start.find("\x1b="), std::string::npos);
  EXPECT_NE(start.find("\x1b[?2004h"), std::string::npos);
  EXPECT_NE(start.find("\x1b[>4;2m"), std::string::npos);
  EXPECT_NE(start.find("\x1b[>1u"), std::string::npos);
  EXPECT_NE(start.find("\x1b[?25l"), std::string::npos);
  std::string end = EndBytes(xterm, false, false);
  for (const char* undo :
       {"\x1b[?2004l", "\x1b[<u", "\x1b[>4m", "\x1b[?25h", "\x1b[?1049l"}) {
    EXPECT_NE(end.find(undo), std::string::npos) << undo + 1;
  }
  EXPECT_EQ(end.find(" q"), std::string::npos);
  EXPECT_NE(EndBytes(xterm, true, false).find("\x1b[0 q"), std::string::npos);

  // Nothing with '>' or '<' for the Linux console.
  for (const std::string& s :
       {StartBytes(console), EndBytes(console, true, true),
        BellBytes(console, 150, 16)}) {
    EXPECT_EQ(s.find_first_of("<>"), std::string::npos);
  }
  EXPECT_NE(EndBytes(console, true, false).find("\x1b[?0c"), std::string::npos);
  EXPECT_NE(EndBytes(console, false, true).find("\x1b[10]\x1b[11]"),
            std::string::npos);
  EXPECT_NE(EndBytes(console, false, false).find("\x1b[?25h"),
            std::string::npos);
}

TEST(AnsiWriterTest, Bell) {
  EXPECT_EQ(BellBytes(TermTraits{}, 150, 16), "\a");
  EXPECT_EQ(BellBytes(Traits(false, true), 150, 16),
            "\x1b[10;150]\x1b[11;160]\a");
  EXPECT_EQ(BellBytes(Traits(false, true), 800, 50),
            "\x1b[10;800]\x1b[11;500]\a");
}

TEST(AnsiWriterTest, TraitsFromEnvironment) {
  struct {
    const char* term;
    const char* colorterm;
    bool true_colour;
    bool linux_console;
  } const cases[] = {
      {"xterm-256color", "truecolor", true, false},
      {"xterm", "24bit", true, false},
      {"xterm", "yes", false, false},
      {"linux", nullptr, false, true},
      {"linux-16color", nullptr, false, true},
      {"tmux-256color", nullptr, false, false},
      {nullptr, nullptr, false, false},
      {"dumb", nullptr, false, false},
  };
  for (const auto& c : cases) {
    TermTraits t = TermTraits::FromEnv(c.term, c.colorterm);
    std::string_view term = c.term ? c.term : "";
    EXPECT_EQ(t.true_colour, c.true_colour) << (c.term ? c.term : "(none)");
    EXPECT_EQ(t.linux_console, c.linux_console) << (c.term ? c.term : "(none)");
    EXPECT_EQ(t.scroll_region, !term.empty() && term != "dumb") << term;
    EXPECT_TRUE(t.utf8);
  }
  EXPECT_TRUE(TermTraits::FromEnv("st-256color", nullptr).st);
  EXPECT_FALSE(TermTraits::FromEnv("stterm", nullptr).st);
  // The erase is trusted everywhere but on a dumb terminal and in GNU
  // screen (tmux may call itself screen too).
  EXPECT_TRUE(TermTraits::FromEnv("xterm", nullptr).erase);
  EXPECT_FALSE(TermTraits::FromEnv("dumb", nullptr).erase);
  EXPECT_FALSE(TermTraits::FromEnv("screen.xterm-256color", nullptr).erase);
  EXPECT_TRUE(TermTraits::FromEnv("screen", nullptr, nullptr, true).erase);
  // The locale's character set, as nl_langinfo names it.
  for (auto [codeset, utf8] : {std::pair{"UTF-8", true},
                               {"utf8", true},
                               {"ANSI_X3.4-1968", false},
                               {"ISO-8859-1", false},
                               {"ISO-8859-15", false}}) {
    EXPECT_EQ(TermTraits::FromEnv("xterm", nullptr, codeset).utf8, utf8)
        << codeset;
  }
  EXPECT_TRUE(TermTraits::FromEnv("xterm", nullptr, "ISO-8859-1").latin1);
  EXPECT_FALSE(TermTraits::FromEnv("xterm", nullptr, "ISO-8859-15").latin1);
}

TEST(AnsiWriterTest, TooSmallMessage) {
  std::string out = TooSmallBytes(70, 20);
  EXPECT_NE(out.find("Lintel needs 80 x 25; this terminal is 70 x 20"),
            std::string::npos);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
}

}  // namespace
}  // namespace lintel::screen

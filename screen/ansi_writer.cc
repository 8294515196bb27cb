#include "screen/ansi_writer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "screen/cp437.h"

namespace lintel::screen {
namespace {

// PC colour number to ANSI colour number: the two orders swap blue and red,
// cyan and brown.
constexpr std::array<int, 8> kAnsiOf = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};
// The VGA text palette.
constexpr std::array<Rgb, 16> kVga = {{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

// Unchanged cells between two changed runs of a row are sent again when
// there are at most this many: cheaper than moving the cursor.
constexpr int kMaxGap = 3;

void AppendRgb(std::string& out, int base, int colour) {
  const Rgb& c = kVga[colour];
  out += std::to_string(base) + ";2;" + std::to_string(c.r) + ";" +
         std::to_string(c.g) + ";" + std::to_string(c.b);
}

void AppendForeground(std::string& out, bool true_colour, int fg) {
  if (true_colour) {
    AppendRgb(out, 38, fg);
  } else {
    out += std::to_string((fg < 8 ? 30 : 90) + kAnsiOf[fg & 7]);
  }
}

void AppendBackground(std::string& out, bool true_colour, int bg) {
  if (true_colour) {
    AppendRgb(out, 48, bg);
  } else {
    out += std::to_string(40 + kAnsiOf[bg]);
  }
}

}  // namespace

TermTraits TermTraits::FromEnv(const char* term, const char* colorterm) {
  TermTraits t;
  std::string_view term_v = term ? term : "";
  std::string_view colour_v = colorterm ? colorterm : "";
  t.true_colour = colour_v == "truecolor" || colour_v == "24bit";
  t.linux_console = term_v == "linux" || term_v.starts_with("linux-");
  return t;
}

std::string StartBytes(const TermTraits& traits) {
  if (traits.linux_console) return "\x1b[?25l";
  return "\x1b[?1049h\x1b[>4;2m\x1b[>1u\x1b=\x1b[?2004h\x1b[?25l";
}

std::string EndBytes(const TermTraits& traits, bool cursor_shaped,
                     bool bell_tuned) {
  std::string out = "\x18";
  if (!traits.linux_console) out += "\x1b[?2004l\x1b[<u\x1b[>4m\x1b>";
  if (cursor_shaped) out += traits.linux_console ? "\x1b[?0c" : "\x1b[0 q";
  if (bell_tuned && traits.linux_console) out += "\x1b[10]\x1b[11]";
  out += "\x1b[0m\x1b[?25h";
  // The console has no alternate screen: leave it blank instead of showing
  // the program's last screen under the shell prompt.
  out += traits.linux_console ? "\x1b[H\x1b[2J" : "\x1b[?1049l";
  return out;
}

std::string BellBytes(const TermTraits& traits, int hz, int hundredths) {
  if (!traits.linux_console) return "\a";
  return "\x1b[10;" + std::to_string(std::max(hz, 0)) + "]\x1b[11;" +
         std::to_string(std::max(hundredths, 0) * 10) + "]\a";
}

std::string TooSmallBytes(int cols, int rows) {
  return "\x1b[0m\x1b[?25l\x1b[H\x1b[2JLintel needs 80 x 25; this terminal "
         "is " +
         std::to_string(cols) + " x " + std::to_string(rows);
}

void AnsiWriter::Invalidate() {
  shown_.reset();
  attr_ = -1;
  row_ = col_ = -1;
  visible_ = -1;
}

void AnsiWriter::MoveTo(std::string& out, int row, int col) {
  if (row == row_ && col == col_) return;
  if (row == row_ && col_ >= 0) {
    out += "\x1b[" + std::to_string(col + 1) + "G";
  } else {
    out +=
        "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  }
  row_ = row;
  col_ = col;
}

void AnsiWriter::SetAttr(std::string& out, uint8_t attr) {
  if (attr == attr_) return;
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  out += "\x1b[";
  size_t start = out.size();
  auto sep = [&] {
    if (out.size() > start) out += ';';
  };
  if (attr_ < 0) {
    out += '0';
    if (blink) out += ";5";
    out += ';';
    AppendForeground(out, traits_.true_colour, fg);
    out += ';';
    AppendBackground(out, traits_.true_colour, bg);
  } else {
    if (blink != ((attr_ & 0x80) != 0)) out += blink ? "5" : "25";
    if (fg != (attr_ & 0x0F)) {
      sep();
      AppendForeground(out, traits_.true_colour, fg);
    }
    if (bg != ((attr_ >> 4) & 0x07)) {
      sep();
      AppendBackground(out, traits_.true_colour, bg);
    }
  }
  out += 'm';
  attr_ = attr;
}

std::string AnsiWriter::Update(const Grid& grid, const Cursor& cursor) {
  std::string out;
  bool repaint = !shown_.has_value();
  if (repaint) {
    // Default colours first, so the cleared area outside the 80 x 25 of a
    // larger terminal keeps the terminal's own background.
    out += "\x1b[0m\x1b[H\x1b[2J";
    attr_ = -1;
    row_ = col_ = 0;
  }
  auto changed = [&](int r, int c) {
    return repaint || grid[r][c] != (*shown_)[r][c];
  };
  for (int r = 0; r < kRows; ++r) {
    int c = 0;
    while (c < kCols) {
      if (!changed(r, c)) {
        ++c;
        continue;
      }
      // A run of changed cells, bridging short unchanged gaps.
      int end = c + 1;
      for (int next = end; next < kCols && next - end <= kMaxGap; ++next) {
        if (changed(r, next)) end = next + 1;
      }
      if (visible_ != 0) {
        out += "\x1b[?25l";
        visible_ = 0;
      }
      MoveTo(out, r, c);
      for (; c < end; ++c) {
        SetAttr(out, grid[r][c].attr);
        out += Cp437ToUtf8(grid[r][c].ch);
      }
      col_ = end;
      // After the last column the terminal waits to wrap: the next output
      // must place the cursor itself.
      if (end == kCols) row_ = col_ = -1;
    }
  }
  shown_ = grid;

  if (cursor.visible) {
    int shape = cursor.insert ? 1 : 0;
    if (shape != shape_) {
      if (traits_.linux_console) {
        out += shape ? "\x1b[?6c" : "\x1b[?2c";
      } else {
        out += shape ? "\x1b[2 q" : "\x1b[4 q";
      }
      shape_ = shape;
    }
    MoveTo(out, std::clamp(cursor.row, 1, kRows) - 1,
           std::clamp(cursor.col, 1, kCols) - 1);
    if (visible_ != 1) {
      out += "\x1b[?25h";
      visible_ = 1;
    }
  } else if (visible_ != 0) {
    out += "\x1b[?25l";
    visible_ = 0;
  }
  return out;
}

}  // namespace lintel::screen

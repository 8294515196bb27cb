/*
 * Draws the pictures by running the real program on a fixed catalogue with scripted keys.
 * TakeScreenshots holds the table of pictures; for each one Shot starts a new program, feeds it
 * the keys and returns the grid that was showing when a given key was read, and GridToSvg turns
 * that grid into text. Runs share no files or state, so pictures can be added or moved without
 * touching the others. The fixture, the keys and the SVG layout all shape the output, and a change
 * to them means writing the committed pictures again.
 */
#include "app/testing/screenshots.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/app.h"
#include "program/testing/program_harness.h"
#include "screen/picture.h"
#include "screen/terminal/cp437.h"
#include "screen/terminal/keys.h"
#include "screen/terminal/testing/fake_clock.h"
#include "screen/terminal/testing/scripted_terminal.h"
#include "store/door_file.h"

namespace lintel::app {
namespace {

namespace key = screen::key;

// In SVG units: 80 x 25 cells of 10 x 20 make a picture of 800 x 500.
constexpr int kCellWidth = 10;
constexpr int kCellHeight = 20;
// Distance from the top of a cell down to the line its glyph stands on; text in SVG is placed by
// baseline, not by its upper edge.
constexpr int kBaseline = 15;

// The VGA text palette, PC order.
constexpr const char* kPalette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
    "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
    "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// Memo rows of 40 characters each.
std::string Memo(std::initializer_list<std::string_view> rows) {
  std::string memo;
  for (const std::string_view row : rows) {
    std::string r(row);
    // Pads a short row with spaces and cuts a long one, so that row n starts at character 40 * n
    // of the memo.
    r.resize(40, ' ');
    memo += r;
  }
  return memo;
}

// Built once, on the first call, and then shared. The doors are in name order, and several authors
// have more than one, which gives the list by author its groups.
const std::vector<program::FixtureDoor>& Doors() {
  static const std::string kBarony = Memo(
      {"A kingdom-building game for up to 50",
       "players. Daily turns; the best baron", "of the month wins the crown."});
  static const std::string kFreight =
      Memo({"Trade between 400 sectors.", "Needs a FOSSIL driver."});
  static const std::vector<program::FixtureDoor> doors = {
      {"Barony of Thule", "Marta Quill", kBarony, "v3.1", "04/11/94",
       "THL-2231-77", "15", "The Quill Pen BBS", "612-555-0142"},
      {"Castle Morgrave", "Ivo Brandt", "", "v1.07", "12/02/93", "", "0",
       "Brandt's Keep", "303-555-0117"},
      {"Dockside Poker", "R. Calloway", "Five-card draw against the house.",
       "v2.0", "06/30/94", "DP-00918", "10", "Riverboat Nights",
       "504-555-0190"},
      {"Galactic Freight", "Sam Okafor", kFreight, "v4.2b", "08/01/94",
       "GF4-7781", "25", "Outer Rim Exchange", "214-555-0163"},
      {"Hangman's Tower", "Lee Ann Tibbs", "", "v1.5", "02/14/94", "", "5",
       "The Word Mill", "816-555-0108"},
      {"Lunar Lander Deluxe", "Sam Okafor", "", "v2.3", "09/09/93", "LLD-1120",
       "10", "Outer Rim Exchange", "214-555-0163"},
      {"Night Market", "Ivo Brandt", "", "v0.9", "07/21/94", "", "0",
       "Brandt's Keep", "303-555-0117"},
      {"One-Liners Wall", "P. Delacroix", "", "v1.1", "03/03/94", "", "0",
       "Le Petit Modem", "418-555-0133"},
      {"Pirates of the Spanish Main", "R. Calloway", "", "v1.2", "11/11/93",
       "PSM-4410", "15", "Riverboat Nights", "504-555-0190"},
      {"Quest for the Iron Crown", "Marta Quill", "", "v2.6", "05/05/94",
       "QIC-0031", "20", "The Quill Pen BBS", "612-555-0142"},
      {"Rogue Planet", "Dee Kowalski", "", "v1.0a", "08/10/94", "", "8",
       "Starlight Relay", "708-555-0181"},
      {"Sysop Chat Deluxe", "Hal Benning", "", "v3.0", "01/19/94", "SCD-5502",
       "12", "The Console Room", "919-555-0125"},
      {"Tic-Tac-Toe Tournament", "Lee Ann Tibbs", "", "v1.0", "10/31/93", "",
       "0", "The Word Mill", "816-555-0108"},
      {"Usurper's Gate", "Dee Kowalski", "", "v2.2", "06/06/94", "UG-3390",
       "18", "Starlight Relay", "708-555-0181"},
      {"Voting Booth", "Hal Benning", "", "v1.4", "04/04/94", "", "0",
       "The Console Room", "919-555-0125"},
      {"Word Ladder", "Lee Ann Tibbs", "", "v1.2", "12/25/93", "", "3",
       "The Word Mill", "816-555-0108"},
      {"Xenon Outpost", "Sam Okafor", "", "v1.8", "07/04/94", "XO-6675", "15",
       "Outer Rim Exchange", "214-555-0163"},
      {"Yard Sale", "P. Delacroix", "", "v1.0", "05/20/94", "", "0",
       "Le Petit Modem", "418-555-0133"},
      {"Zodiac Oracle", "Marta Quill", "", "v1.3", "02/02/94", "", "5",
       "The Quill Pen BBS", "612-555-0142"},
  };
  return doors;
}

// The grid the program showed when it read key `at` of `keys`, run from
// start-up on the fixture (`prepare` may change its files first).
screen::Grid Shot(
    const std::vector<int16_t>& keys, size_t at,
    const std::function<void(store::FaultFileSystem&)>& prepare = {}) {
  program::ProgramHarness h(Doors());
  // Drops the harness's own program before `prepare` changes the files; the Program made below
  // then meets them as a fresh start-up would.
  h.program.reset();
  if (prepare) prepare(h.fs);
  for (const int16_t k : keys) h.term.Push(k);
  // Enough Ctrl-Esc presses to leave from anywhere.
  for (int i = 0; i < 4; ++i) h.term.Push(key::kCtrlEsc);
  {
    // Lives in its own block, so the program is gone by the time the terminal is asked for the
    // grid.
    program::Program p(h.term, h.clock, h.fs);
    try {
      (void)app::Run(p);
    } catch (const screen::ScriptExhausted&) {
      // A screen that wants more keys than the script holds: what it
      // showed is all the picture needs.
    }
  }
  // `at` counts from 0, so key 4 has been read once KeysRead() is 5 or more. Without this test a
  // script that ends too early would ask for a grid that was never recorded.
  if (h.term.KeysRead() <= at) {
    throw std::runtime_error(
        "the program read fewer keys than a picture "
        "needs");
  }
  return h.term.SeenAtKey(at);
}

// Escapes what XML needs in element text. Quotes pass through unchanged, so the result does not
// belong inside an attribute.
void AppendEscaped(std::string_view utf8, std::string* out) {
  for (const char c : utf8) {
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      default:
        out->push_back(c);
    }
  }
}

}  // namespace

// Works in two passes, backgrounds and then glyphs, because SVG paints later elements over earlier
// ones.
std::string GridToSvg(const screen::Grid& grid, const std::string& title) {
  const int width = screen::kCols * kCellWidth;
  const int height = screen::kRows * kCellHeight;
  std::string svg;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
                "height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                width, height, width, height);
  svg += buf;
  svg += "<title>";
  AppendEscaped(title, &svg);
  svg += "</title>\n";
  // Backgrounds: one rectangle per run of cells in one colour.
  for (int r = 0; r < screen::kRows; ++r) {
    // Has no step of its own: `end` starts at c + 1 and becomes the next c, so the loop moves on
    // by at least one cell.
    for (int c = 0; c < screen::kCols;) {
      // Bits 4 to 6 are the background and bits 0 to 3 the foreground: 0x4F gives 4 and 15, white
      // on red. Bit 7 is masked off, so backgrounds come from the first eight palette entries.
      const int bg = (grid[r][c].attr >> 4) & 7;
      int end = c + 1;
      while (end < screen::kCols && ((grid[r][end].attr >> 4) & 7) == bg) {
        ++end;
      }
      // A row in one colour becomes a single rectangle 800 wide instead of 80 small ones.
      std::snprintf(buf, sizeof buf,
                    "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" "
                    "fill=\"%s\"/>\n",
                    c * kCellWidth, r * kCellHeight, (end - c) * kCellWidth,
                    kCellHeight, kPalette[bg]);
      svg += buf;
      c = end;
    }
  }
  // Glyphs: each at its cell, so that no renderer's spacing moves it; a
  // run of cells in one foreground colour shares a group.
  svg +=
      "<g font-family=\"'DejaVu Sans Mono', 'Liberation Mono', monospace\" "
      "font-size=\"17\">\n";
  for (int r = 0; r < screen::kRows; ++r) {
    for (int c = 0; c < screen::kCols;) {
      const int fg = grid[r][c].attr & 15;
      // Starts at c itself, since this cell's glyph has to be written too. The first test below is
      // true by definition, so the run takes in at least one cell.
      int end = c;
      std::string glyphs;
      while (end < screen::kCols && (grid[r][end].attr & 15) == fg) {
        const uint8_t ch = grid[r][end].ch;
        // These three codes show as blanks; they still count as part of the run but write no
        // element.
        if (ch != 0 && ch != ' ' && ch != 0xFF) {
          // The cell in row 2, column 3, both counted from 0, gets x = 30 and y = 2 * 20 + 15 =
          // 55.
          std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\">",
                        end * kCellWidth, r * kCellHeight + kBaseline);
          glyphs += buf;
          AppendEscaped(screen::Cp437ToUtf8(ch), &glyphs);
          glyphs += "</text>";
        }
        ++end;
      }
      // A run of blanks alone writes no group.
      if (!glyphs.empty()) {
        svg += std::string("<g fill=\"") + kPalette[fg] + "\">" + glyphs +
               "</g>\n";
      }
      c = end;
    }
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

std::vector<Screenshot> TakeScreenshots() {
  struct Picture {
    const char* file;
    const char* title;
    std::vector<int16_t> keys;
    // In this table it equals the number of keys, so the picture shows the screen after all of
    // them, at the moment the first Ctrl-Esc is read. With 5 keys these are numbers 0 to 4, and
    // number 5 is that Ctrl-Esc.
    size_t at;
    // Changes the harness's files before start-up; empty where the fixture is used as it is. The
    // stop box is reached this way, by removing LN.MEM.
    std::function<void(store::FaultFileSystem&)> prepare;
  };
  const Picture pictures[] = {
      {"main-menu.svg", "The main menu", {}, 0, {}},
      {"list-by-name.svg",
       "The door list by name",
       {key::kEnter, key::kDown, key::kDown, key::kDown},
       4,
       {}},
      {"list-by-author.svg",
       "The door list by author",
       {key::kDown, key::kEnter, 'S', key::kDown},
       4,
       {}},
      {"update-form.svg",
       "The update form, changing a door",
       {key::kEnter, key::kDown, key::kDown, key::kDown, key::kEnter},
       5,
       {}},
      {"information.svg",
       "The information screen",
       {key::kEnter, key::kF1},
       2,
       {}},
      {"about.svg", "The about screen", {'A', key::kEnter}, 2, {}},
      {"stop-box.svg",
       "The stop box: the memo file is missing",
       {},
       0,
       [](store::FaultFileSystem& fs) { (void)fs.Remove("LN.MEM"); }},
  };
  std::vector<Screenshot> shots;
  for (const Picture& p : pictures) {
    // A script that is too short makes Shot throw, which ends the whole call without a partial
    // list.
    shots.push_back(
        {p.file, p.title, GridToSvg(Shot(p.keys, p.at, p.prepare), p.title)});
  }
  return shots;
}

}  // namespace lintel::app

// The program from start to exit through the scripted terminal: the main
// menu, the about screen and the file-set opening, read back as screen rows.
#include "app/app.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/open_files.h"
#include "program/testing/buffer_printer.h"
#include "program/testing/program_harness.h"
#include "screen/picture.h"
#include "screen/terminal/ansi_writer.h"
#include "screen/terminal/keys.h"
#include "screen/terminal/testing/fake_clock.h"
#include "screen/terminal/testing/scripted_terminal.h"
#include "store/base/status.h"
#include "store/base/testing/fault_file_system.h"
#include "store/door_file.h"

namespace lintel::app {
namespace {

namespace key = screen::key;
using screen::AttrAt;
using screen::Grid;
using screen::TextAt;

// Keeps every grid the program flushed, so that lines that are gone by the
// time a key is read (the progress line on row 25) can be checked.
class RecordingTerminal : public screen::ScriptedTerminal {
 public:
  void Show(const Grid& grid, const screen::Cursor& cursor) override {
    flushed.push_back(grid);
    ScriptedTerminal::Show(grid, cursor);
  }
  // True when some flushed grid showed `text` at row, col.
  bool EverShowed(int row, int col, const std::string& text) const {
    for (const Grid& g : flushed) {
      if (screen::TextAt(g, row, col, static_cast<int>(text.size())) == text) {
        return true;
      }
    }
    return false;
  }
  std::vector<Grid> flushed;
};

class AppTest : public testing::Test {
 protected:
  AppTest() : clock(screen::DayNumber(1994, 8, 18), 10 * 360000 + 1) {
    term.AttachClock(&clock);
  }

  // Runs the whole program over `keys` and returns its exit code.
  int RunWith(std::initializer_list<int> keys) {
    term.Push(keys);
    Program p(term, clock, fs);
    return app::Run(p);
  }

  // The menu item (1 to 5) under the bar in grid `g`, 0 for none.
  static int BarItem(const Grid& g) {
    constexpr int kItemRows[] = {9, 11, 13, 15, 17};
    constexpr int kItemCols[] = {23, 22, 28, 31, 37};
    int found = 0;
    for (int i = 0; i < 5; ++i) {
      if (AttrAt(g, kItemRows[i], kItemCols[i]) == 0x70) {
        if (found != 0) return -1;
        found = i + 1;
      }
    }
    return found;
  }

  // Makes a healthy file set with no doors in `files`.
  static void MakeFileSet(store::FaultFileSystem& files) {
    store::DoorFile f(files);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
    f.Close();
  }

  RecordingTerminal term;
  screen::FakeClock clock;
  store::FaultFileSystem fs;
};

TEST_F(AppTest, MenuAppearsFramedWithTitleDateAndItems) {
  ASSERT_EQ(RunWith({key::kEsc}), 0);
  const Grid& g = term.SeenAtKey(0);
  EXPECT_EQ(TextAt(g, 2, 20, 41), "\xC9" + std::string(39, '\xCD') + "\xBB");
  for (int row = 3; row <= 17; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(TextAt(g, row, 20, 1), "\xBA");
    EXPECT_EQ(TextAt(g, row, 60, 1), "\xBA");
    EXPECT_EQ(AttrAt(g, row, 20), 0x3F);
  }
  EXPECT_EQ(TextAt(g, 18, 20, 41), "\xC8" + std::string(39, '\xCD') + "\xBC");
  EXPECT_EQ(TextAt(g, 3, 38, 6), "Lintel");
  EXPECT_EQ(AttrAt(g, 3, 38), 0x30);
  EXPECT_EQ(AttrAt(g, 3, 37), 0x3F);  // the strip is as wide as the title
  EXPECT_EQ(AttrAt(g, 3, 44), 0x3F);
  EXPECT_EQ(TextAt(g, 4, 39, 4), "v1.0");
  EXPECT_EQ(AttrAt(g, 4, 39), 0x30);
  EXPECT_EQ(TextAt(g, 5, 31, 19), "by Dana R. Whitlock");
  EXPECT_EQ(TextAt(g, 7, 37, 8), " 8/18/94");
  EXPECT_EQ(AttrAt(g, 7, 37), 0x3E);
  EXPECT_EQ(TextAt(g, 9, 23, 35), " View / Edit Database by Door Name ");
  EXPECT_EQ(TextAt(g, 11, 22, 37), " View / Edit Database by Door Author ");
  EXPECT_EQ(TextAt(g, 13, 28, 24), " Print Door Master List ");
  EXPECT_EQ(TextAt(g, 15, 31, 19), " About the Program ");
  EXPECT_EQ(TextAt(g, 17, 37, 6), " Quit ");
  EXPECT_EQ(AttrAt(g, 11, 22), 0x31);
  EXPECT_EQ(BarItem(g), 1);
  // Outside the window the start-up's blank screen stays.
  EXPECT_EQ(TextAt(g, 1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(AttrAt(g, 19, 1), 0x07);
  EXPECT_FALSE(term.ShownCursor().visible);
}

// What the real terminal would be sent: every flushed grid through the
// writer, the bytes counted up to each key read.
class CountingTerminal : public screen::ScriptedTerminal {
 public:
  void Show(const Grid& grid, const screen::Cursor& cursor) override {
    bytes += writer.Update(grid, cursor).size();
    ScriptedTerminal::Show(grid, cursor);
  }
  int16_t ReadKey() override {
    at_key.push_back(bytes);
    return ScriptedTerminal::ReadKey();
  }
  screen::AnsiWriter writer{screen::TermTraits{}};
  std::size_t bytes = screen::StartBytes(screen::TermTraits{}).size();
  std::vector<std::size_t> at_key;
};

// Full repaints send runs of blanks as erases: the menu's first frame, and
// the menu coming back over a closed list of 17 doors.
TEST_F(AppTest, FirstFrameAndClosingAListCostFewBytes) {
  std::vector<program::FixtureDoor> doors;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("DOOR NUMBER " + std::to_string(10 + i) + " OF THE BOARD");
  }
  for (const std::string& n : names) {
    doors.push_back({n, "AN AUTHOR OF DOORS", "", "1.0", "01/02/94", "REG",
                     "25", "THE SUPPORT BOARD", "555-1234"});
  }
  program::ProgramHarness h(doors);
  CountingTerminal t;
  t.AttachClock(&clock);
  t.Push({key::kEnter, key::kEsc, key::kEsc, key::kEsc});
  h.program.reset();  // the harness's program closes the file set
  Program p(t, clock, h.fs);
  ASSERT_EQ(app::Run(p), 0);
  ASSERT_GE(t.at_key.size(), 3u);
  EXPECT_EQ(BarItem(t.SeenAtKey(0)), 1);
  EXPECT_EQ(TextAt(t.SeenAtKey(1), 6, 3, 23), "DOOR NUMBER 10 OF THE B");
  const std::size_t first_frame = t.at_key[0];
  const std::size_t closing = t.at_key.back() - t.at_key[t.at_key.size() - 2];
  EXPECT_LE(first_frame, 1300u);
  EXPECT_LE(closing, 1700u);
  RecordProperty("first_frame_bytes", static_cast<int>(first_frame));
  RecordProperty("closing_list_bytes", static_cast<int>(closing));
  std::printf("first frame %zu bytes, closing a list %zu bytes\n", first_frame,
              closing);
}

TEST_F(AppTest, BarMovesWrapsAndFindsLetters) {
  const int kShiftTab = key::kShiftTab;
  struct Case {
    const char* name;
    std::vector<int> keys;
    int bar;
    int beeps;
  } cases[] = {
      {"start", {}, 1, 0},
      {"Up wraps to Quit", {key::kUp}, 5, 0},
      {"Up then Down", {key::kUp, key::kDown}, 1, 0},
      {"Down", {key::kDown, key::kDown}, 3, 0},
      {"Down from Quit wraps", {key::kEnd, key::kDown}, 1, 0},
      {"Tab on Quit wraps", {key::kEnd, key::kTab}, 1, 0},
      {"Shift-Tab on item 1 wraps", {kShiftTab}, 5, 0},
      {"Home", {key::kEnd, key::kHome}, 1, 0},
      {"Left from item 1", {key::kLeft}, 2, 0},
      {"Right from item 1", {key::kRight}, 3, 0},
      {"Right from item 2", {key::kDown, key::kRight}, 1, 0},
      {"Right from Quit", {key::kEnd, key::kRight}, 4, 0},
      {"q moves to Quit without quitting", {'q'}, 5, 0},
      {"V moves on to item 2", {'V'}, 2, 0},
      {"v twice comes back to item 1", {'v', 'v'}, 1, 0},
      {"p", {'p'}, 3, 0},
      {"A", {'A'}, 4, 0},
      {"a letter no item has beeps", {'x'}, 1, 1},
      {"a key the menu does not use beeps", {key::kF1}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::ScriptedTerminal t;
    t.AttachClock(&clock);
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    t.Push(key::kEsc);
    store::FaultFileSystem f;
    Program p(t, clock, f);
    ASSERT_EQ(app::Run(p), 0);
    EXPECT_EQ(t.KeysRead(), c.keys.size() + 1);
    EXPECT_EQ(BarItem(t.SeenAtKey(c.keys.size())), c.bar);
    EXPECT_EQ(t.Beeps(), c.beeps);
  }
}

TEST_F(AppTest, WaysOutEndWithExitCodeZero) {
  struct Case {
    const char* name;
    std::vector<int> keys;
  } cases[] = {
      {"Esc", {key::kEsc}},
      {"Ctrl-Esc", {key::kCtrlEsc}},
      {"Quit by letter and Enter", {'q', key::kEnter}},
      {"Quit by Up and Enter", {key::kUp, key::kEnter}},
      {"Ctrl-Enter on Quit", {key::kEnd, key::kCtrlEnter}},
      {"Esc after the list by name, whose empty file opens the add form",
       {key::kEnter, key::kEsc, key::kEsc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::ScriptedTerminal t;
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    store::FaultFileSystem f;
    Program p(t, clock, f);
    EXPECT_EQ(app::Run(p), 0);
    EXPECT_EQ(t.Pending(), 0u);  // every key was read, none more wanted
    EXPECT_EQ(t.Beeps(), 0);
  }
}

TEST_F(AppTest, ChosenItemKeepsTheBarWhenTheMenuComesBack) {
  // Item 2 chosen with Enter (the list by author: the empty file opens the
  // add form, Esc abandons it and the list closes), item 3 with Ctrl-Enter:
  // the bar stays on the item; the menu value tells items 1 and 2 apart
  // although only their first 32 characters are kept.
  ASSERT_EQ(RunWith({key::kDown, key::kEnter, key::kEsc, key::kEsc}), 0);
  EXPECT_EQ(BarItem(term.SeenAtKey(3)), 2);

  RecordingTerminal t2;
  program::BufferPrinter printer;
  t2.Push({key::kDown, key::kDown, key::kCtrlEnter});
  t2.before_look = [&] {
    if (printer.Jobs().size() == 1 && t2.Pending() == 0) t2.Push(key::kEsc);
  };
  Program p(t2, clock, fs);
  p.printer = &printer;
  ASSERT_EQ(app::Run(p), 0);
  EXPECT_EQ(printer.Jobs().size(), 1u);
  EXPECT_EQ(BarItem(t2.SeenAtKey(3)), 3);
}

TEST_F(AppTest, AboutOpensOverTheMenuAndPutsItBack) {
  ASSERT_EQ(RunWith({'a', key::kEnter, key::kEsc, key::kEsc}), 0);
  const Grid& about = term.SeenAtKey(2);
  EXPECT_EQ(TextAt(about, 6, 15, 51),
            "\xC9" + std::string(49, '\xCD') + "\xBB");
  EXPECT_EQ(AttrAt(about, 6, 15), 0x3F);
  EXPECT_EQ(TextAt(about, 20, 15, 17), "\xC8" + std::string(16, '\xCD'));
  EXPECT_EQ(TextAt(about, 20, 47, 19), std::string(18, '\xCD') + "\xBC");
  // The prompt in the gap, one transparent cell on each side of it, which
  // keeps the window's own blank.
  EXPECT_EQ(TextAt(about, 20, 32, 15), "  ESC to EXIT  ");
  EXPECT_EQ(AttrAt(about, 20, 33), 0x4F);
  EXPECT_EQ(AttrAt(about, 20, 32), 0x4F);
  EXPECT_EQ(AttrAt(about, 20, 46), 0x4F);
  EXPECT_EQ(AttrAt(about, 20, 31), 0x3F);
  EXPECT_EQ(AttrAt(about, 20, 47), 0x3F);
  // Inside the frame the window colour; the side lines keep the cyan frame.
  EXPECT_EQ(AttrAt(about, 7, 16), 0x4F);
  EXPECT_EQ(TextAt(about, 12, 65, 1), "\xBA");
  EXPECT_EQ(TextAt(about, 8, 37, 6), "Lintel");
  EXPECT_EQ(AttrAt(about, 8, 28), 0x4E);  // the band, rows 3-4 cols 14-36
  EXPECT_EQ(TextAt(about, 9, 38, 4), "v1.0");
  EXPECT_EQ(TextAt(about, 11, 26, 27), "Written by Dana R. Whitlock");
  EXPECT_EQ(AttrAt(about, 11, 26), 0x40);
  EXPECT_EQ(TextAt(about, 13, 27, 25), "The Keystone Junction BBS");
  EXPECT_EQ(TextAt(about, 14, 17, 47),
            "Node 1: (555) 555-0142   Node 2: (555) 555-0143");
  EXPECT_EQ(TextAt(about, 17, 22, 38),
            "FREEWARE - SHARE IT WITH OTHER SYSOPS!");
  EXPECT_EQ(AttrAt(about, 17, 22), 0x47);

  // After Esc the menu is back exactly as it was, bar on the about item.
  const Grid& before = term.SeenAtKey(1);
  const Grid& after = term.SeenAtKey(3);
  EXPECT_EQ(BarItem(after), 4);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (row == 15 && col >= 31 && col <= 49) continue;  // the about item
      ASSERT_EQ(TextAt(before, row, col, 1), TextAt(after, row, col, 1))
          << row << "," << col;
      ASSERT_EQ(AttrAt(before, row, col), AttrAt(after, row, col))
          << row << "," << col;
    }
  }
}

TEST_F(AppTest, AboutKeys) {
  struct Case {
    const char* name;
    int key;
    bool closes;
    int beeps;
  } cases[] = {
      {"Esc", key::kEsc, true, 0},
      {"Enter", key::kEnter, true, 0},
      {"Ctrl-Enter", key::kCtrlEnter, true, 0},
      {"Ctrl-Esc", key::kCtrlEsc, true, 0},
      {"Up waits again, silently", key::kUp, false, 0},
      {"a letter", 'x', false, 1},
      {"F1", key::kF1, false, 1},
      {"Down", key::kDown, false, 1},
      {"PgUp", key::kPgUp, false, 1},
      {"PgDn", key::kPgDn, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::ScriptedTerminal t;
    t.Push({'a', key::kEnter, c.key, key::kEsc});
    if (!c.closes) t.Push(key::kEsc);
    store::FaultFileSystem f;
    Program p(t, clock, f);
    ASSERT_EQ(app::Run(p), 0);
    EXPECT_EQ(t.Pending(), 0u);
    EXPECT_EQ(t.Beeps(), c.beeps);
    // At the key after c.key: the menu again, or the about screen still.
    const Grid& g = t.SeenAtKey(3);
    EXPECT_EQ(TextAt(g, 20, 33, 13) == " ESC to EXIT ", !c.closes);
    if (c.closes) {
      EXPECT_EQ(BarItem(g), 4);
    }
  }
}

// --- Opening the file set ---

TEST_F(AppTest, FirstRunCreatesTheFileSetSilently) {
  ASSERT_EQ(RunWith({key::kEsc}), 0);
  for (const char* name : {"LN.DAT", "LN.K01", "LN.K02", "LN.MEM"}) {
    EXPECT_TRUE(fs.Exists(name)) << name;
  }
  const std::string opening = screen::Centre("OPENING FILE: LN.DAT", 80);
  EXPECT_TRUE(term.EverShowed(25, 1, opening));
  EXPECT_EQ(term.Beeps(), 0);
  // G_OPENFILES blanks the screen before the menu opens.
  EXPECT_EQ(TextAt(term.SeenAtKey(0), 25, 1, 80), std::string(80, ' '));
}

TEST_F(AppTest, MissingKeyFileIsRebuiltWithTheProgressLine) {
  MakeFileSet(fs);
  {
    store::DoorFile f(fs);
    f.Open();
    ASSERT_EQ(f.ErrorCode(), 0);
    for (const char* n : {"Zeta Door", "alpha door", "Mid Door"}) {
      f.ClearRecord();
      std::string(n).copy(f.D_NAME.data(), f.D_NAME.size());
      std::string("Some Author").copy(f.D_AUTHOR.data(), f.D_AUTHOR.size());
      f.Add();
      ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
    }
    f.Close();
  }
  ASSERT_TRUE(fs.Remove("LN.K01").ok());

  ASSERT_EQ(RunWith({key::kEsc}), 0);
  const std::string line =
      screen::Centre("REBUILDING KEY FILES FOR LN.DAT", 80);
  bool seen = false;
  for (const Grid& g : term.flushed) {
    if (TextAt(g, 25, 1, 80) == line) {
      seen = true;
      EXPECT_EQ(AttrAt(g, 25, 1), 0x70);
      EXPECT_EQ(AttrAt(g, 25, 40), 0x70);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(TextAt(term.SeenAtKey(0), 25, 1, 80), std::string(80, ' '));
  EXPECT_EQ(BarItem(term.SeenAtKey(0)), 1);  // on to the menu

  store::DoorFile f(fs);
  f.Open();
  ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  f.SetSequence(store::DoorFile::BY_D_NAME);
  f.ReadNext();
  EXPECT_EQ(std::string(f.D_NAME.data(), 10), "alpha door");
}

// The stop box's message row for a quoted message, as it shows.
std::string StopRow(const std::string& message) {
  return screen::Centre(("'" + message + "'").substr(0, 46), 46);
}

TEST_F(AppTest, OpenFailuresStopWithTheirMessageUntilEsc) {
  struct Case {
    const char* name;
    void (*damage)(store::FaultFileSystem&);
    std::string message;
  } cases[] = {
      {"memo file missing",
       [](store::FaultFileSystem& f) { ASSERT_TRUE(f.Remove("LN.MEM").ok()); },
       "Cannot Open Memo File for LN.DAT" + std::string(58, ' ') +
           "MEMO FILE NOT FOUND"},
      {"read-only data file",
       [](store::FaultFileSystem& f) { f.SetWriteBit("LN.DAT", false); },
       "Cannot Open LN.DAT - Error: FILE OPENED READ-ONLY"},
      {"key file that is not one",
       [](store::FaultFileSystem& f) {
         f.SetContents("LN.K02", std::vector<uint8_t>(8192, 'x'));
       },
       "Cannot Open LN.DAT - Error: INVALID KEY FILE"},
      // Not a first run: that would empty the other three files.
      {"data file name holding no file",
       [](store::FaultFileSystem& f) {
         ASSERT_TRUE(f.Remove("LN.DAT").ok());
         f.MakeNotAFile("LN.DAT");
       },
       "Cannot Open LN.DAT - Error: LN.DAT NOT A FILE"},
      {"key file name holding no file",
       [](store::FaultFileSystem& f) {
         ASSERT_TRUE(f.Remove("LN.K01").ok());
         f.MakeNotAFile("LN.K01");
       },
       "Cannot Open LN.DAT - Error: LN.K01 NOT A FILE"},
      {"read-only key file beside a missing one, not rebuilt",
       [](store::FaultFileSystem& f) {
         ASSERT_TRUE(f.Remove("LN.K01").ok());
         f.SetWriteBit("LN.K02", false);
       },
       "Cannot Open LN.DAT - Error: FILE OPENED READ-ONLY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::FaultFileSystem files;
    MakeFileSet(files);
    c.damage(files);
    RecordingTerminal t;
    t.Push({key::kEnter, key::kCtrlEnter, key::kEsc});
    Program p(t, clock, files);
    ASSERT_EQ(app::Run(p), 0);
    ASSERT_EQ(t.KeysRead(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      const Grid& g = t.SeenAtKey(k);
      EXPECT_EQ(TextAt(g, 13, 18, 46), StopRow(c.message));
      EXPECT_EQ(
          TextAt(g, 15, 18, 46),
          screen::Centre("Press Esc to quit program, Enter to continue", 46));
      EXPECT_EQ(AttrAt(g, 13, 18), 0x4F);
    }
  }
}

TEST_F(AppTest, ReadOnlyMessageLosesTheEndOfItsText) {
  MakeFileSet(fs);
  fs.SetWriteBit("LN.DAT", false);
  term.Push({key::kCtrlQ});
  Program p(term, clock, fs);
  ASSERT_EQ(app::Run(p), 0);
  const std::string row = TextAt(term.SeenAtKey(0), 13, 18, 46);
  EXPECT_EQ(row, "'Cannot Open LN.DAT - Error: FILE OPENED READ-");
}

TEST_F(AppTest, SecondCopyIsRefusedAndChangesNothing) {
  MakeFileSet(fs);
  store::DoorFile first(fs);
  first.Open();
  ASSERT_EQ(first.ErrorCode(), 0);
  std::vector<uint8_t> before;
  ASSERT_TRUE(fs.Contents("LN.DAT", &before));

  term.Push({key::kEsc});
  Program p(term, clock, fs);
  ASSERT_EQ(app::Run(p), 0);
  EXPECT_EQ(TextAt(term.SeenAtKey(0), 13, 18, 46),
            StopRow("Cannot Open LN.DAT - Error: IN USE BY ANOTHER COPY"));
  std::vector<uint8_t> after;
  ASSERT_TRUE(fs.Contents("LN.DAT", &after));
  EXPECT_EQ(before, after);
}

TEST_F(AppTest, PrintItemPrintsWithTheMenuShownAndLeavesNoKeysForIt) {
  MakeFileSet(fs);
  program::BufferPrinter printer;
  // P and Enter choose the item; q and x are typed while it prints.
  term.Push({'p', key::kEnter, 'q', 'x'});
  int bar_while_printing = -1;
  bool cursor_while_printing = true;
  term.before_look = [&] {
    if (printer.JobOpen()) {
      bar_while_printing = BarItem(term.Shown());
      cursor_while_printing = term.ShownCursor().visible;
    } else if (printer.Jobs().size() == 1 && term.Pending() == 0) {
      term.Push(key::kEsc);
    }
  };
  Program p(term, clock, fs);
  p.printer = &printer;
  ASSERT_EQ(app::Run(p), 0);
  EXPECT_EQ(printer.Jobs().size(), 1u);
  EXPECT_EQ(bar_while_printing, 0);
  EXPECT_FALSE(cursor_while_printing);
  // p, Enter, q, x, then Esc with the bar back on the item.
  ASSERT_EQ(term.KeysRead(), 5u);
  EXPECT_EQ(BarItem(term.SeenAtKey(4)), 3);
}

// The keys that add the door ALPHA DOOR by SMITH on a first run: the list
// by name on the empty file opens the add form, Ctrl-Enter saves, and the
// list stays with the door under the bar.
std::vector<int> AddAlpha() {
  std::vector<int> keys = {key::kEnter};
  for (char c : std::string("ALPHA DOOR")) keys.push_back(c);
  keys.insert(keys.end(), {key::kEnter, key::kEnter, key::kEnter});
  for (char c : std::string("SMITH")) keys.push_back(c);
  keys.push_back(key::kCtrlEnter);
  return keys;
}

// The program ended from outside (SIGHUP, SIGTERM, SIGQUIT) wherever it is:
// each screen leaves by its abandon path, nothing unsaved is written, and the
// file set is closed as Quit closes it, so the next start opens it without a
// rebuild.
TEST_F(AppTest, EndedFromOutsideLeavesEveryScreenAndClosesTheFilesClean) {
  auto after_add = [](std::initializer_list<int> more) {
    std::vector<int> keys = AddAlpha();
    keys.insert(keys.end(), more);
    return keys;
  };
  struct Case {
    const char* name;
    std::vector<int> keys;  // before the end
    bool breaks = false;    // a Ctrl-Break just before the end
    uint32_t doors = 1;
  } cases[] = {
      {"the menu", {}, false, 0},
      {"the menu, after a save", after_add({key::kEsc})},
      {"the list, after a save", after_add({})},
      {"the form, with a name typed", after_add({key::kIns, 'N', 'E', 'W'})},
      {"the delete confirmation", after_add({key::kDel})},
      {"the information screen", after_add({key::kF1})},
      {"the about screen", {'a', key::kEnter}, false, 0},
      {"the master list", after_add({key::kEsc, 'p', key::kEnter})},
      {"the break box", after_add({key::kEsc}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::FaultFileSystem files;
    screen::ScriptedTerminal t;
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    if (c.breaks) t.PushBreak();
    t.PushEnd();
    program::BufferPrinter printer;
    {
      Program p(t, clock, files);
      p.printer = &printer;
      EXPECT_EQ(app::Run(p), 0);
      EXPECT_EQ(p.scr.WindowCount(), 0);
    }
    EXPECT_EQ(t.Pending(), 0u);
    store::DoorFile reopened(files);
    reopened.Open();
    EXPECT_EQ(reopened.ErrorCode(), 0) << reopened.ErrorText();
    EXPECT_EQ(reopened.RecordCount(), c.doors);
  }
}

// A close that fails at the end of the run says so: a full disk in the stop
// box, where Enter tries again (here the disk has room by then) and Esc or
// an end from outside gives up with exit code 255; a disk fault in the
// device-error box, where Retry closes and Abort gives up. No saved door is
// lost either way.
TEST_F(AppTest, CloseThatFailsIsShownAndEndsNonZero) {
  const std::string kFull =
      screen::Centre("'Cannot Close LN.DAT - Error: DISK FULL'", 46);
  const std::string kFault = "Error on disk during write";
  struct Case {
    const char* name;
    int fail_errno;
    int answer;  // the key in the box; 0: an end from outside instead
    int exit_code;
    int row, col;  // where the box says what failed
    std::string box;
  } cases[] = {
      {"a full disk, Esc", ENOSPC, key::kEsc, kCloseFailedExit, 13, 18, kFull},
      {"a full disk, an end from outside", ENOSPC, 0, kCloseFailedExit, 13, 18,
       kFull},
      {"a full disk, Enter once there is room", ENOSPC, key::kEnter, 0, 13, 18,
       kFull},
      {"a disk fault, Retry", EIO, 'r', 0, 9, 14, kFault},
      {"a disk fault, Abort", EIO, 'a', kCloseFailedExit, 9, 14, kFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::FaultFileSystem files;
    RecordingTerminal t;
    for (int k : AddAlpha()) t.Push(static_cast<int16_t>(k));
    t.Push({key::kEsc, key::kEsc});
    if (c.answer != 0) {
      t.Push(static_cast<int16_t>(c.answer));
    } else {
      t.PushEnd();
    }
    // The first write or sync after the last key of the menu fails, once:
    // the close's.
    const size_t menu_esc = AddAlpha().size() + 1;
    bool armed = false;
    t.before_look = [&] {
      if (!armed && t.KeysRead() == menu_esc) {
        files.FailAt(files.events() + 1, c.fail_errno);
        armed = true;
      }
    };
    std::string failure;
    {
      Program p(t, clock, files);
      EXPECT_EQ(app::Run(p), c.exit_code);
      failure = CloseFailure(p.LN);
    }
    if (c.exit_code != 0) {
      EXPECT_EQ(failure,
                "Cannot Close LN.DAT - Error: " +
                    std::string(store::Status::TextOf(
                        store::Status::FromErrno(c.fail_errno).code())));
    }
    ASSERT_GT(t.KeysRead(), menu_esc + 1) << "no box after the menu";
    EXPECT_EQ(TextAt(t.SeenAtKey(menu_esc + 1), c.row, c.col,
                     static_cast<int>(c.box.size())),
              c.box);
    EXPECT_EQ(t.Pending(), 0u);
    store::DoorFile reopened(files);
    reopened.Open();
    if (c.exit_code == 0) {
      EXPECT_EQ(reopened.ErrorCode(), 0) << reopened.ErrorText();
    } else if (reopened.ErrorCode() == store::kKeyFileMustBeRebuilt) {
      reopened.RebuildKeys();
    }
    ASSERT_EQ(reopened.ErrorText(), "");
    EXPECT_EQ(reopened.RecordCount(), 1u);
  }
}

}  // namespace
}  // namespace lintel::app

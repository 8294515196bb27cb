/*
 * Drives a real Screen against a scripted terminal and a fake clock, and checks the cells,
 * colours, cursor and position it leaves behind. A test queues its keys first, because the calls
 * under test read them before returning. What a box looked like is then read from the picture the
 * terminal kept for a given key, while the Screen's own cells show the state after the call. Many
 * tests fix the current position with a blank or a show before opening a window, since that
 * position decides where the window lands. Coordinates are 1-based screen cells, and attributes
 * are text-mode bytes with the background in the high half.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "screen/terminal/testing/fake_clock.h"
#include "screen/terminal/testing/scripted_terminal.h"

namespace lintel::screen {
namespace {

// Reverse swaps the two three-bit colours and leaves bits 7 and 3 where they are. For 0x4F,
// background 4 and foreground 7 change places while the bright bit stays on the foreground, giving
// 0x7C rather than 0xF4.
static_assert(Reverse(0x4F) == 0x7C);
static_assert(Reverse(0x3F) == 0x7B);
static_assert(Reverse(0x70) == 0x07);
static_assert(Reverse(0x9E) == 0xE9);  // blink and bright stay put

class ScreenTest : public testing::Test {
 protected:
  // Ties the scripted terminal to the fake clock, so a timed wait with no key moves the clock by
  // an exact amount instead of taking real time.
  ScreenTest() { term.AttachClock(&clock); }

  std::string Row(int row) const { return RowText(scr.Cells(), row); }
  std::string At(int row, int col, int len) const {
    return TextAt(scr.Cells(), row, col, len);
  }
  // Gives the raw attribute byte: bit 7 is blink, bits 4-6 the background and bits 0-3 the
  // foreground.
  uint8_t Attr(int row, int col) const { return AttrAt(scr.Cells(), row, col); }
  // Fills the screen with a pattern so that restores can be checked.
  void Scribble() {
    // Each row gets its own letter, from 'b' in row 1 to 'z' in row 25, so a row put back or
    // scrolled to the wrong place shows up. The shows also move the current position, so a test
    // that opens a window afterwards sets the position again first.
    for (int r = 1; r <= kRows; ++r) {
      std::string line(kCols, static_cast<char>('a' + r % 26));
      scr.Show(r, 1, line);
    }
  }

  // Screen keeps references to the terminal and the clock, so both are declared before it: members
  // are built in this order and destroyed in reverse.
  ScriptedTerminal term;
  FakeClock clock;
  Screen scr{term, clock};
};

// A window that only reports where it went: its one field sits at 1,1.
struct Probe {
  // Must stay declared before the description, which is built from it; members are initialised in
  // declaration order, whatever the constructor's list says.
  Element elements[1] = {ControlStop(1, 1)};
  Description d;
  Probe(int height, int width) : d{height, width, 0x1F, elements} {}
};

// Expected corners follow from the position and the size. After a full blank, a 41-wide window is
// centred at column (80-41)/2+1 = 20 in row 2, just below row 1. With room beside the position it
// starts at 10+5 = 15; near the right edge it ends at the position's column, 70-20+1 = 51. Above
// row 22, a 5-high window starts at 22-5 = 17.
TEST_F(ScreenTest, WindowPlacement) {
  struct Case {
    const char* name;
    Position pos;
    int height, width;
    int want_row, want_col;
  } cases[] = {
      {"menu after a full blank", {1, 1, 80}, 17, 41, 2, 20},
      {"about from the menu item", {15, 31, 19}, 15, 51, 6, 15},
      {"full screen", {12, 40, 10}, 25, 80, 1, 1},
      {"full screen at start", {1, 1, 0}, 25, 80, 1, 1},
      {"form from list row 3", {3, 2, 76}, 23, 80, 2, 1},
      {"form from list row 22", {22, 2, 76}, 23, 80, 2, 1},
      {"form from row 23", {23, 2, 76}, 23, 80, 2, 1},
      {"info from list row 6", {6, 2, 76}, 21, 66, 3, 8},
      {"info from list row 22", {22, 2, 76}, 21, 66, 1, 8},
      {"below and to the right", {3, 10, 5}, 5, 20, 4, 15},
      {"above, ending at the column", {22, 70, 5}, 5, 20, 17, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blanking an area makes it the current position, which is how each case sets its start. A
    // width of 0 blanks no cells but still sets the position.
    scr.Blank(c.pos.row, c.pos.col, 1, c.pos.width);
    ASSERT_EQ(scr.CurrentPosition(), c.pos);
    Probe probe(c.height, c.width);
    // The guard lives for one pass of the loop, so each case opens its window with no other window
    // on the stack.
    auto window = scr.Open(probe.d);
    // The probe's field sits in the window's first cell, so its screen position is the window's
    // top left corner.
    EXPECT_EQ(scr.FieldRow(1), c.want_row);
    EXPECT_EQ(scr.FieldCol(1), c.want_col);
  }
}

TEST_F(ScreenTest, FullBlankLeavesPositionAtTopLeftFullWidth) {
  // Moves the position away from the top left first, so the check below can only pass if the full
  // blank sets it.
  scr.Blank(5, 5, 2, 2);
  scr.Blank();
  EXPECT_EQ(scr.CurrentPosition(), (Position{1, 1, 80}));
}

TEST_F(ScreenTest, NestedWindowsPutBackExactlyWhatTheyCovered) {
  Scribble();
  scr.Blank(1, 1, 1, 80);  // the next window goes to row 2, column 21
  // A copy is needed: Cells() returns a reference to the live grid, and comparing that with itself
  // later would prove nothing.
  const Grid before = scr.Cells();
  Probe outer(10, 40), inner(5, 20);
  {
    auto a = scr.Open(outer.d);
    // The outer window is 10 high and 40 wide, so it covers rows 2-11 and columns 21-60.
    EXPECT_EQ(At(2, 21, 40), std::string(40, ' '));
    EXPECT_EQ(Attr(2, 21), 0x1F);
    EXPECT_EQ(At(12, 21, 40), std::string(40, 'm'));  // just below it
    scr.Show(11, 30, "inside a");  // the inner window goes below row 11
    const Grid a_drawn = scr.Cells();
    {
      auto b = scr.Open(inner.d);
      EXPECT_EQ(scr.WindowCount(), 2);
      // The text shown at row 11, column 30 is 8 long, so the inner window starts one row lower at
      // column 30+8 = 38. It therefore covers scribbled cells outside the outer window, and
      // closing it has to bring those back too.
      EXPECT_EQ(scr.FieldRow(1), 12);
      EXPECT_EQ(At(12, 38, 20), std::string(20, ' '));
    }
    EXPECT_EQ(scr.Cells(), a_drawn);
    EXPECT_EQ(scr.WindowCount(), 1);
  }
  EXPECT_EQ(scr.Cells(), before);
  EXPECT_EQ(scr.WindowCount(), 0);
}

TEST_F(ScreenTest, DrawsInOrderWithTransparentCellsAndColoursFromBelow) {
  // The lines and elements below are in drawing order. Window cell (r, c) lands on screen cell
  // (r+1, c+1), because the window opens at row 2, column 2.
  static constexpr auto kTop =
      BoxLine<10>(box::kTopLeft, box::kHorizontal, box::kTopRight);
  static constexpr auto kSide =
      BoxLine<10>(box::kVertical, box::kTransparent, box::kVertical);
  // The paint covers window rows 2-3, columns 2-9, so "hi" in row 2 lies on it and "lo" in row 4
  // does not. Both pass colour 0, which the from-below flag makes irrelevant.
  static constexpr Element kElements[] = {
      Paint(2, 2, 2, 8, 0x4E),
      Text(1, 1, kTop.view(), 0x3F),
      TextRows(2, 1, 3, kSide.view(), 0x3F),
      Text(2, 3, "hi", 0, flag::kFromBelow),  // on the paint
      Text(4, 3, "lo", 0, flag::kFromBelow),  // on the window colour
      DisplayField(1, 5, 2, 4, 0x12),
      ControlStop(5, 9),
      EntryField(5, 6, 3, 0, 0x70, 0x07),
  };
  static constexpr Description kD{5, 10, 0x4F, kElements};
  scr.Blank();
  Scribble();
  // Scribble left the position on the last row; this one-cell blank brings it to the top left, so
  // the window opens diagonally below it.
  scr.Blank(1, 1, 1, 1);
  auto window = scr.Open(kD);  // at row 2, column 2
  EXPECT_EQ(At(2, 2, 10), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  // Transparent cells keep the painted band and the window's blanks.
  EXPECT_EQ(At(3, 2, 10), "\xBA hi     \xBA");
  EXPECT_EQ(Attr(3, 3), 0x4E);
  EXPECT_EQ(Attr(3, 4), 0x4E);  // "hi", colour taken from the band
  EXPECT_EQ(Attr(4, 4), 0x4E);
  EXPECT_EQ(At(5, 2, 10), "\xBA lo     \xBA");
  EXPECT_EQ(Attr(5, 4), 0x4F);  // "lo" takes the window colour
  EXPECT_EQ(Attr(5, 3), 0x4F);
  EXPECT_EQ(Attr(2, 2), 0x3F);
  // Display and entry fields are blanks in their colours.
  EXPECT_EQ(At(6, 3, 4), "    ");
  EXPECT_EQ(Attr(6, 3), 0x12);
  EXPECT_EQ(Attr(6, 7), 0x70);
  // This is the control stop's cell, window column 9: a control stop draws nothing and the window
  // colour remains.
  EXPECT_EQ(Attr(6, 10), 0x4F);
}

TEST_F(ScreenTest, TransparentTextOverAnExistingBoxLeavesItsInside) {
  // The side lines of a frame drawn over a painted box in the same window
  // leave what the box shows.
  static constexpr auto kSide =
      BoxLine<6>(box::kVertical, box::kTransparent, box::kVertical);
  // Order matters here: the frame comes after the text, so an opaque middle would wipe out "in".
  // Only the two side columns may change character and colour.
  static constexpr Element kElements[] = {
      Paint(1, 1, 3, 6, 0x2A),
      Text(2, 2, "in", 0x2A),
      TextRows(1, 1, 3, kSide.view(), 0x1F),
      ControlStop(1, 1),
  };
  static constexpr Description kD{3, 6, 0x70, kElements};
  scr.Blank();
  auto window = scr.Open(kD);  // at row 2, column 38
  EXPECT_EQ(At(3, 38, 6), "\xBAin  \xBA");
  EXPECT_EQ(Attr(3, 39), 0x2A);
  EXPECT_EQ(Attr(3, 42), 0x2A);
  EXPECT_EQ(Attr(3, 38), 0x1F);
}

TEST_F(ScreenTest, ColourOverrideAppliesToEverythingDrawnAndEndsWithWindow) {
  // Foreground 7 on background 0 makes 0x07, which replaces the colours given by the description
  // as well as those of later blanks.
  scr.SetColourOverride(7, 0);
  scr.Blank();
  EXPECT_EQ(Attr(1, 1), 0x07);
  EXPECT_EQ(Attr(25, 80), 0x07);
  static constexpr Element kElements[] = {
      Paint(1, 1, 1, 3, 0x4E),
      Text(1, 1, "abc", 0x12),
      ControlStop(2, 1),
  };
  static constexpr Description kD{2, 5, 0x4F, kElements};
  {
    auto window = scr.Open(kD);
    EXPECT_EQ(Attr(2, 20), 0x07);
    EXPECT_EQ(Attr(3, 21), 0x07);
    scr.ClearColourOverride();
    scr.Show(10, 1, "x");
    EXPECT_EQ(Attr(10, 1), 0x07);  // show keeps the colours there
  }
  // The override in force before the window is back.
  scr.Show(11, 1, "y");
  EXPECT_EQ(Attr(11, 1), 0x07);
  scr.SetColourOverride(0, 7);
  scr.Show(12, 1, "z");
  EXPECT_EQ(Attr(12, 1), 0x70);
  // Adding 16 to the foreground asks for blink, which goes to bit 7 and not into the background:
  // 0x80 + 0x10 + 0x0E = 0x9E.
  scr.SetColourOverride(14 + 16, 1);
  scr.Show(13, 1, "b");
  EXPECT_EQ(Attr(13, 1), 0x9E);
}

TEST_F(ScreenTest, ShowBlankAndScrollKeepColoursWithoutOverride) {
  scr.SetColourOverride(1, 4);  // 41
  scr.Blank(1, 1, 4, 10);
  scr.ClearColourOverride();
  scr.Show(1, 1, "one");
  scr.Show(2, 1, "two");
  scr.Show(3, 1, "three");
  // The form with a width pads to 6 cells, and the current position takes that width rather than
  // the text's length of 4.
  scr.Show(4, 1, "four", 6);
  EXPECT_EQ(scr.CurrentPosition(), (Position{4, 1, 6}));
  EXPECT_EQ(At(4, 1, 7), "four  \x20");
  EXPECT_EQ(Attr(2, 1), 0x41);

  // Rows 1-4 hold one, two, three, four. Up 1 gives two, three, four, blank; down 2 then gives
  // blank, blank, two, three. The count of 0 moves that up 1 to blank, two, three, blank, and the
  // count of -26 moves it up once more, bringing "two" to row 1.
  scr.Scroll(1, 1, 4, 10, 1);
  EXPECT_EQ(At(1, 1, 5), "two  ");
  EXPECT_EQ(At(3, 1, 5), "four ");
  EXPECT_EQ(At(4, 1, 5), "     ");
  EXPECT_EQ(Attr(4, 1), 0x41);
  scr.Scroll(1, 1, 4, 10, -2);
  EXPECT_EQ(At(1, 1, 5), "     ");
  EXPECT_EQ(At(2, 1, 5), "     ");
  EXPECT_EQ(At(3, 1, 5), "two  ");
  // 0 and more than 25 either way count as 1 (up).
  scr.Scroll(1, 1, 4, 10, 0);
  EXPECT_EQ(At(2, 1, 5), "two  ");
  scr.Scroll(1, 1, 4, 10, -26);
  EXPECT_EQ(At(1, 1, 5), "two  ");
  // Only the area moves.
  scr.Show(1, 11, "out");
  scr.Scroll(1, 1, 4, 10, 1);
  EXPECT_EQ(At(1, 11, 3), "out");

  scr.Blank(1, 1, 1, 3);
  // Row 1 holds "three" after the last scroll, so blanking three cells leaves its "e" in column 4.
  EXPECT_EQ(At(1, 1, 4), "   e");
  EXPECT_EQ(Attr(1, 1), 0x41);
  EXPECT_EQ(scr.CurrentPosition(), (Position{1, 1, 3}));
}

TEST_F(ScreenTest, ShowIsCutAtTheScreenEdge) {
  // Only columns 78-80 are left, so "def" is dropped; the second check makes sure it does not wrap
  // round to the top row.
  scr.Show(25, 78, "abcdef");
  EXPECT_EQ(At(25, 78, 3), "abc");
  EXPECT_EQ(At(1, 1, 3), "   ");
}

TEST_F(ScreenTest, ColourAt) {
  scr.SetColourOverride(14 + 16, 4);  // blinking yellow on red
  scr.Show(5, 5, "x");
  scr.SetColourOverride(15, 1);
  scr.Show(5, 6, "y");
  // The cell holds 0xCE. Blink is reported as 16 on top of foreground 14, giving 30, so the
  // background stays within 0-7 and both values can go straight back to SetColourOverride.
  EXPECT_EQ(scr.ColourAt(5, 5, Colour::kForeground), 30);
  EXPECT_EQ(scr.ColourAt(5, 5, Colour::kBackground), 4);
  EXPECT_EQ(scr.ColourAt(5, 6, Colour::kForeground), 15);
  EXPECT_EQ(scr.ColourAt(5, 6, Colour::kBackground), 1);
  // What ColourAt reads back sets the same colour again.
  scr.SetColourOverride(scr.ColourAt(5, 5, Colour::kForeground),
                        scr.ColourAt(5, 5, Colour::kBackground));
  scr.Show(6, 1, "z");
  EXPECT_EQ(Attr(6, 1), Attr(5, 5));
}

TEST_F(ScreenTest, DisplayFieldsInARepeatedGroup) {
  // Display fields are addressed by their own ids (1-4), while the control stop and the pointer
  // bar are numbered separately, as fields 1 and 2, in the geometry checks at the end.
  static constexpr Element kElements[] = {
      ControlStop(1, 1),
      DateField(1, 1, 10, 0x1E),
      NumberField(2, 1, 17, 0x1E),
      Paint(3, 1, 3, 20, 0x70),
      Group(3, 1, 3),
      PointerBar(3, 2, 1, 18, 0, 0, 0, flag::kFromBelow | flag::kReverse),
      DisplayField(3, 3, 3, 5, 0, flag::kFromBelow),
      DisplayField(4, 3, 10, 3, 0x71),
  };
  static constexpr Description kD{5, 20, 0x1F, kElements};
  int index = 0;
  scr.Blank();
  auto window = scr.Open(kD, {.index = &index});  // at row 2, column 31
  EXPECT_TRUE(ValidateDescription(kD).empty());

  scr.AssignNumber(1, DayNumber(1994, 8, 18));
  EXPECT_EQ(At(2, 40, 8), " 8/18/94");
  // Four digits do not fit the 3-digit picture, which shows asterisks instead of a cut and
  // misleading number.
  scr.AssignNumber(2, 1000);
  EXPECT_EQ(At(2, 47, 3), "***");
  EXPECT_EQ(scr.DisplayText(2), "***");

  // The bound variable is read at each call, so changing it redirects the next Assign. The group
  // starts at window row 3, which is screen row 4, so repetition 2 is screen row 5.
  index = 2;
  scr.Assign(3, "longer than five");
  EXPECT_EQ(At(5, 33, 6), "longe ");
  EXPECT_EQ(Attr(5, 33), 0x70);
  scr.Assign(3, "ab", 3);  // an explicit repetition
  EXPECT_EQ(At(6, 33, 5), "ab   ");
  scr.Assign(4, "xyz");
  EXPECT_EQ(At(5, 40, 3), "xyz");
  EXPECT_EQ(Attr(5, 40), 0x71);
  EXPECT_EQ(scr.DisplayText(3, 2), "longe");
  // Repetition 4 would land on screen row 7, one below the window's last row, so writing it would
  // damage what lies under the window.
  scr.Assign(3, "no", 4);  // beyond the group: nothing
  EXPECT_EQ(At(7, 33, 2), "  ");

  // The pointer bar's geometry follows the index.
  EXPECT_EQ(scr.FieldRow(2), 5);
  EXPECT_EQ(scr.FieldCol(2), 32);
  EXPECT_EQ(scr.FieldRows(2), 1);
  EXPECT_EQ(scr.FieldCols(2), 18);
  // An index of 0 names no repetition; the bar's row is then that of the first one.
  index = 0;
  EXPECT_EQ(scr.FieldRow(2), 4);
  EXPECT_EQ(scr.FieldRows(1), 0);
  EXPECT_EQ(scr.FieldCols(1), 0);
}

// --- Stop box ---

constexpr std::string_view kStopFrameTop =
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB";

TEST_F(ScreenTest, StopBoxTextsAndEnterPutsTheScreenBack) {
  Scribble();
  const Grid before = scr.Cells();
  term.Push(key::kEnter);
  // The message is 49 characters, 51 with its quotes. The box shows 46, so the opening quote and
  // 45 characters remain and the closing quote is lost.
  scr.StopBox("Cannot Open LN.DAT - Error: FILE OPENED READ-ONLY");
  const Grid& seen = term.SeenAtKey(0);
  EXPECT_EQ(TextAt(seen, 10, 16, 50), kStopFrameTop);
  // The title carries kVersionText, so this literal has to change together with LINTEL_VERSION.
  EXPECT_EQ(TextAt(seen, 11, 16, 50),
            "\xBA            Program Stop  Lintel v1.0           \xBA");
  // Quoted, cut to 46: the error text keeps its first 17 characters.
  EXPECT_EQ(TextAt(seen, 13, 18, 46),
            "'Cannot Open LN.DAT - Error: FILE OPENED READ-");
  EXPECT_EQ(TextAt(seen, 15, 17, 48),
            "  Press Esc to quit program, Enter to continue  ");
  EXPECT_EQ(TextAt(seen, 12, 17, 48), std::string(48, ' '));
  EXPECT_EQ(AttrAt(seen, 10, 16), 0x4F);
  EXPECT_EQ(AttrAt(seen, 16, 65), 0x4F);
  EXPECT_EQ(TextAt(seen, 9, 16, 50), RowText(before, 9).substr(15, 50));
  EXPECT_EQ(scr.Cells(), before);
}

TEST_F(ScreenTest, StopBoxShortMessageIsCentredAndPlainFormHasNoQuotes) {
  term.Push({key::kCtrlEnter, key::kEnter});
  // With quotes the message is 41 long, leaving 5 blanks in the 46 cells; the odd one goes to the
  // left, 3 before and 2 after.
  scr.StopBox("Error: RECORD NOT AVAILABLE Changing LN");
  EXPECT_EQ(TextAt(term.SeenAtKey(0), 13, 18, 46),
            "   'Error: RECORD NOT AVAILABLE Changing LN'  ");
  scr.StopBoxPlain("Ctrl-Break");
  EXPECT_EQ(TextAt(term.SeenAtKey(1), 13, 18, 46),
            "                  Ctrl-Break                  ");
}

TEST_F(ScreenTest, StopBoxEndKeysEndTheProgramOtherKeysBeep) {
  for (int16_t end : {key::kEsc, key::kCtrlEsc, key::kCtrlQ}) {
    SCOPED_TRACE(end);
    const int beeps = term.Beeps();
    term.Push({'x', key::kF1, end});
    try {
      scr.StopBox("boom");
      ADD_FAILURE() << "returned";
    } catch (const EndProgram& e) {
      EXPECT_EQ(e.exit_code, 0);
    }
    // One beep each for 'x' and F1; the key that ends the program adds none.
    EXPECT_EQ(term.Beeps(), beeps + 2);
    EXPECT_EQ(term.LastBeepHz(), 150);
    EXPECT_EQ(term.LastBeepHundredths(), 16);
  }
}

TEST_F(ScreenTest, EndProgramUnwindsWindowsAndPutsTheScreenBack) {
  Scribble();
  const Grid before = scr.Cells();
  Probe probe(10, 30);
  term.Push(key::kEsc);
  try {
    // The window is opened inside the try block so that its guard is destroyed while EndProgram
    // unwinds, before the checks run.
    auto window = scr.Open(probe.d);
    scr.SetColourOverride(1, 2);
    scr.StopBox("bye");
  } catch (const EndProgram&) {
  }
  EXPECT_EQ(scr.WindowCount(), 0);
  EXPECT_EQ(scr.Cells(), before);
  scr.Show(1, 1, "q");
  // The grid itself is indexed from 0, so this is row 1, column 1. The show keeps the cell's
  // colour only when no override is left in force.
  EXPECT_EQ(Attr(1, 1), before[0][0].attr);  // override gone with the window
}

TEST_F(ScreenTest, CtrlBreakShowsTheStopBoxAtTheNextKeyLook) {
  term.PushBreak();
  term.Push({key::kEnter, 'k'});
  // The look meets the break first, shows the box and lets it take the Enter. It then reports 'k'
  // without taking it, which is why one key has been read and the next WaitKey still gets 'k'.
  EXPECT_EQ(scr.KeyWaiting(), 'k');
  ASSERT_EQ(term.KeysRead(), 1u);
  EXPECT_EQ(TextAt(term.SeenAtKey(0), 13, 36, 10), "Ctrl-Break");

  scr.WaitKey();
  EXPECT_EQ(scr.LastKey(), 'k');
  term.PushBreak();
  term.Push(key::kEsc);
  EXPECT_THROW(scr.CheckBreak(), EndProgram);

  // A break while waiting for a key: the box, then the wait goes on.
  term.Push('a');
  term.PushBreak();
  term.Push({key::kEnter, 'b'});
  scr.WaitKey();
  // The second wait meets the break. Enter goes to the box and does not end the wait, so the last
  // key is 'b'.
  scr.WaitKey();
  EXPECT_EQ(scr.LastKey(), 'b');
}

// Polling loops flush after every line and an unchanged screen is not sent
// again: whatever changed the grid or the cursor since the last flush must
// still reach the terminal at the next one.
TEST_F(ScreenTest, EveryChangeIsShownAtTheNextFlush) {
  Scribble();
  // Declared outside the loop so that the window opened by one case is still there for the next
  // case to close. The cases depend on their order.
  std::optional<Screen::Window> window;
  Probe probe(5, 20);
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"text", [&] { scr.Show(3, 5, "changed"); }},
      {"padded text", [&] { scr.Show(4, 1, "pad", 12); }},
      {"a number", [&] { scr.ShowNumber(5, 70, 42); }},
      {"a blanked area", [&] { scr.Blank(6, 2, 3, 10); }},
      {"a scroll up", [&] { scr.Scroll(2, 1, 10, 80, 1); }},
      {"a scroll down", [&] { scr.Scroll(2, 1, 10, 80, -2); }},
      {"a window opened", [&] { window.emplace(scr.Open(probe.d)); }},
      {"a window closed", [&] { window.reset(); }},
      {"the cursor placed", [&] { scr.PlaceCursor(7, 9); }},
      {"the cursor hidden", [&] { scr.HideCursor(); }},
      // Shown while it waits for Enter, then the screen as it was.
      {"a box taken down",
       [&] {
         // Here the cells end up as they were before the change, and only the terminal still shows
         // the box. Comparing the grid with its earlier state would miss that; the next flush must
         // send it all the same.
         term.Push(key::kEnter);
         scr.StopBox("a box");
         EXPECT_TRUE(term.Shown() != scr.Cells());
       }},
      {"the whole screen blanked", [&] { scr.Blank(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scr.Flush();
    c.change();
    // Proves that the change really left something to send; without it, a case that changed
    // nothing would pass the checks after the flush.
    EXPECT_TRUE(term.Shown() != scr.Cells() ||
                !(term.ShownCursor() == scr.CursorState()));
    scr.Flush();
    EXPECT_TRUE(term.Shown() == scr.Cells());
    EXPECT_TRUE(term.ShownCursor() == scr.CursorState());
  }
}

TEST_F(ScreenTest, KeyWaitingAndWaitForKey) {
  EXPECT_EQ(scr.KeyWaiting(), 0);
  const int32_t start = scr.ClockTicks();
  EXPECT_FALSE(scr.WaitForKeyFor(50));
  EXPECT_EQ(scr.ClockTicks(), start + 50);
  term.Push(key::kCtrlEsc);
  EXPECT_TRUE(scr.WaitForKeyFor(50));
  // A key is already waiting, so the wait returns at once and the clock has not moved since the
  // earlier timeout.
  EXPECT_EQ(scr.ClockTicks(), start + 50);
  EXPECT_EQ(scr.KeyWaiting(), key::kCtrlEsc);
  scr.WaitKey();
  EXPECT_EQ(scr.LastKey(), key::kCtrlEsc);
  EXPECT_EQ(scr.KeyWaiting(), 0);
  // With the script empty, the terminal throws instead of blocking. This also shows that the looks
  // above left no key behind.
  EXPECT_THROW(scr.WaitKey(), ScriptExhausted);
  EXPECT_EQ(scr.Today(), clock.Today());
}

// --- Device-error box ---

TEST_F(ScreenTest, DeviceErrorBoxForADisk) {
  Scribble();
  const Grid before = scr.Cells();
  // The first three keys are no choice for a disk and beep; the lower-case 'r' is accepted.
  term.Push({'f', 'i', 'x', 'r'});
  const DeviceAction action = scr.DeviceErrorBox(
      {.drive = 'C', .writing = true, .fault = DeviceFault::kWriteProtected});
  EXPECT_EQ(action, DeviceAction::kRetry);
  EXPECT_EQ(term.Beeps(), 3);  // Fail and Ignore are not offered for a disk
  const Grid& seen = term.SeenAtKey(0);
  EXPECT_EQ(TextAt(seen, 7, 12, 1), "\xC9");
  EXPECT_EQ(TextAt(seen, 15, 65, 1), "\xBC");
  EXPECT_EQ(TextAt(seen, 9, 14, 30), "Error on disk C: during write ");
  EXPECT_EQ(TextAt(seen, 10, 14, 30), "Write to write protected disk ");
  EXPECT_EQ(TextAt(seen, 11, 14, 7), "Action:");
  EXPECT_EQ(TextAt(seen, 11, 30, 34), "(R)etry  - After correcting error ");
  EXPECT_EQ(TextAt(seen, 12, 30, 34), "(A)bort  - End this program!      ");
  EXPECT_EQ(TextAt(seen, 13, 30, 34), std::string(34, ' '));
  // 0xCF is the box's 0x4F with the blink bit set.
  EXPECT_EQ(AttrAt(seen, 11, 31), 0xCF);  // the letter blinks
  EXPECT_EQ(AttrAt(seen, 11, 30), 0x4F);
  // The chosen line shows after "Action:", then the screen comes back.
  EXPECT_EQ(term.TextAt(11, 14, 50),
            "Action:         (R)etry  - After correcting error ");
  EXPECT_EQ(term.TextAt(12, 30, 34), std::string(34, ' '));
  EXPECT_EQ(scr.Cells(), before);
}

// Ctrl-Esc is no choice in the device-error box, but a program ended from
// outside must not wait there for one: it aborts, for a disk as for a
// device, with the screen put back.
TEST_F(ScreenTest, DeviceErrorBoxAbortsWhenTheProgramIsEndedFromOutside) {
  Scribble();
  const Grid before = scr.Cells();
  // Typed by the operator, Ctrl-Esc only beeps here because the error is not marked stoppable, and
  // the box goes on to take 'r'.
  term.Push(key::kCtrlEsc);
  term.Push('r');
  EXPECT_EQ(scr.DeviceErrorBox({.drive = '\0'}), DeviceAction::kRetry);
  EXPECT_EQ(term.Beeps(), 1);
  // One end serves both calls below: it stays in force and is not used up like a key. The beep
  // count stays at 1 because the box aborts without treating it as a wrong key.
  term.PushEnd();
  for (const DeviceError& error :
       {DeviceError{.drive = '\0', .writing = true},
        DeviceError{.device = "PRN", .printer = true}}) {
    EXPECT_THROW(scr.DeviceErrorBox(error), EndProgram);
    EXPECT_EQ(scr.Cells(), before);
  }
  EXPECT_EQ(term.Beeps(), 1);
  EXPECT_EQ(term.Pending(), 0u);
}

TEST_F(ScreenTest, DeviceErrorBoxForThePrinter) {
  struct Case {
    DeviceFault fault;
    std::string_view text;
    int key;
    DeviceAction want;
  } cases[] = {
      {DeviceFault::kGeneral, "Printer off-line", 'i', DeviceAction::kIgnore},
      {DeviceFault::kOutOfPaper, "Printer out of paper", 'F',
       DeviceAction::kFail},
      {DeviceFault::kNotReady, "Device not ready", 'R', DeviceAction::kRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    term.Push(c.key);
    // The count of keys read so far is the index of the key the box is about to read, so
    // SeenAtKey(n) is the box as this case's operator saw it.
    const std::size_t n = term.KeysRead();
    EXPECT_EQ(scr.DeviceErrorBox(
                  {.device = "PRN", .printer = true, .fault = c.fault}),
              c.want);
    const Grid& seen = term.SeenAtKey(n);
    EXPECT_EQ(TextAt(seen, 9, 14, 13), "Error on PRN ");
    EXPECT_EQ(TextAt(seen, 10, 14, c.text.size()), c.text);
    EXPECT_EQ(TextAt(seen, 13, 30, 34), "(F)ail   - Return error to program");
    EXPECT_EQ(TextAt(seen, 14, 30, 33), "(I)gnore - Error is not important");
    EXPECT_EQ(AttrAt(seen, 14, 31), 0xCF);
  }
  term.Push('a');
  EXPECT_THROW(scr.DeviceErrorBox({.device = "PRN", .printer = true}),
               EndProgram);
  term.Push('R');
  // The same default fault reads "General failure" here, since the wording "Printer off-line"
  // depends on the printer flag and not on a device name being given.
  scr.DeviceErrorBox({.device = "AUX"});
  EXPECT_EQ(TextAt(term.SeenAtKey(term.KeysRead() - 1), 10, 14, 15),
            "General failure");
}

}  // namespace
}  // namespace lintel::screen

// The pointer bar through the scripted terminal.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "screen/testing/field_test_fixture.h"

namespace lintel::screen {
namespace {

using namespace key;

// --- Pointer bar ---

// Five rows of a list at window rows 3 to 7; the bar is field 3.
constexpr Element kListElements[] = {
    ControlStop(1, 10),
    ControlStop(1, 10),
    Paint(3, 1, 5, 20, 0x70),
    Group(5, 1, 2),
    PointerBar(3, 2, 1, 18, 0, 0, 2, flag::kFromBelow | flag::kReverse),
    DisplayField(1, 3, 3, 16, 0, flag::kFromBelow),
};
// The window opens at screen row 2, column 31, so list row 1 is screen row 4 and the bar's first
// column is 32.
constexpr Description kList{8, 20, 0x1F, kListElements};

// Opens the list with `index` bound to the bar. `index` is declared before `window`, so it is set
// up before the window gets its address and is destroyed after it.
class PointerTest : public FieldsTest {
 protected:
  PointerTest() : window(scr.Open(kList, {.index = &index})) { scr.Alert(kF1); }
  // Repetitions count from 1, hence i + 1. Rows beyond the end of `rows` keep the text they had.
  void Fill(std::vector<std::string_view> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      scr.Assign(1, rows[i], static_cast<int>(i + 1));
    }
  }
  // One Accept for each of the two control stops, neither of which reads a key; the Accept after
  // these runs the bar.
  void ToTheBar() {
    scr.Accept();
    scr.Accept();
  }
  // The list row that shows in the bar's selected colour (screen rows 4-8).
  static int BarRow(const Grid& grid) {
    // 0 means that no row shows the bar, as after the field has been left.
    for (int r = 1; r <= 5; ++r) {
      if (AttrAt(grid, 3 + r, 32) == 0x07) return r;
    }
    return 0;
  }

  int index = 0;
  Screen::Window window;
};

TEST_F(PointerTest, Keys) {
  // A want_choice of 0 marks the ways out that choose no row, even where the index still names
  // one.
  struct Case {
    const char* name;
    int start;
    std::vector<int> keys;
    int want_field;
    int16_t want_key;
    int want_index;
    int want_choice;
    int want_beeps = 0;
  } cases[] = {
      {"enter", 1, {kDown, kEnter}, 3, kEnter, 2, 2},
      {"a character completes", 2, {'x'}, 3, 'x', 2, 2},
      {"so does 255", 2, {255}, 3, 255, 2, 2},
      {"ins, del, pages", 3, {kIns}, 3, kIns, 3, 3},
      {"ctrl-pgdn", 1, {kCtrlPgDn}, 3, kCtrlPgDn, 1, 1},
      {"backspace", 1, {kBackspace}, 3, kBackspace, 1, 1},
      {"up on row 1", 1, {kUp}, 3, kUp, 1, 0},
      {"down runs over the blank rows to the last", 3, {kDown}, 3, kDown, 5, 0},
      {"tab likewise", 3, {kTab}, 3, kTab, 5, 0},
      {"right acts as tab", 2, {kRight, kRight}, 3, kRight, 5, 0},
      {"home and end", 2, {kEnd, kEnter}, 3, kEnter, 3, 3},
      {"home", 3, {kHome, kEnter}, 3, kEnter, 1, 1},
      {"esc goes to its field", 2, {kEsc}, 2, kEsc, 2, 0},
      {"shift-tab on row 1 backs out", 1, {kShiftTab}, 2, kShiftTab, 1, 0},
      {"left on row 1 likewise", 1, {kLeft}, 2, kLeft, 1, 0},
      {"shift-tab moves up", 3, {kShiftTab, kEnter}, 3, kEnter, 2, 2},
      {"start on a blank row: the first row", 5, {kEnter}, 3, kEnter, 1, 1},
      {"start beyond the rows", 9, {kEnter}, 3, kEnter, 1, 1},
      {"unused keys beep",
       1,
       {F(5), kCtrlHome, kPadPlus, kEnter},
       3,
       kEnter,
       1,
       1,
       3},
      {"alerted: index holds the row, no choice",
       2,
       {kDown, kF1},
       3,
       kF1,
       3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows 4 and 5 are blank in all the cases, so End stops on row 3, and Down from row 3 leaves
    // the field with the index at 5.
    Fill({"Alpha", "Bravo", "Charlie", "", ""});
    // The case before may have ended on the bar or on field 2, so each one starts again from the
    // first stop.
    scr.Select(1);
    ToTheBar();
    index = c.start;
    // The terminal's count runs on through the cases, so only the difference belongs to this one.
    const int beeps = term.Beeps();
    for (int k : c.keys) term.Push(static_cast<int16_t>(k));
    scr.Accept();
    EXPECT_EQ(term.Pending(), 0u);
    EXPECT_EQ(scr.LastField(), c.want_field);
    EXPECT_EQ(scr.LastKey(), c.want_key);
    EXPECT_EQ(index, c.want_index);
    EXPECT_EQ(scr.Choice(), c.want_choice);
    EXPECT_EQ(term.Beeps() - beeps, c.want_beeps);
  }
}

TEST_F(PointerTest, BlankRowsAreSkippedAndTheBarShowsReversed) {
  Fill({"Alpha", "", "Charlie", "", "Echo"});
  ToTheBar();
  // Only rows 1, 3 and 5 have text, so the two Downs go 1, 3, 5 and Up returns to 3, where Enter
  // chooses.
  AcceptWith({kDown, kDown, kUp, kEnter});
  EXPECT_EQ(BarRow(term.SeenAtKey(0)), 1);
  EXPECT_EQ(BarRow(term.SeenAtKey(1)), 3);
  EXPECT_EQ(BarRow(term.SeenAtKey(2)), 5);
  EXPECT_EQ(BarRow(term.SeenAtKey(3)), 3);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(BarRow(scr.Cells()), 0);
  // Screen row 6 is list row 3, back in its own colour once the bar has left.
  EXPECT_EQ(Attr(6, 32), 0x70);
  EXPECT_EQ(scr.CurrentPosition(), (Position{6, 32, 18}));
}

TEST_F(PointerTest, AllRowsBlankCompletesAtOnceKeepingTheLastKey) {
  ToTheBar();
  index = 4;
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.Choice(), 0);
  EXPECT_EQ(scr.LastKey(), 0);
  EXPECT_EQ(term.KeysRead(), 0u);

  // A key left over from before stays too.
  Fill({"Alpha"});
  scr.Select(3);
  AcceptWith({kDown});  // one door: Down completes with Down
  // The index was 4, a blank row, so the bar began on row 1; with no text below it, Down left with
  // the index at the last row.
  EXPECT_EQ(index, 5);
  // Blanking row 1 is enough, since the other rows were never filled.
  Fill({""});
  scr.Select(3);
  scr.Accept();
  EXPECT_EQ(scr.LastKey(), kDown);
  EXPECT_EQ(scr.Choice(), 0);
}

TEST_F(PointerTest, AfterRunningToTheLastRowTheNextAcceptStartsOnRowOne) {
  Fill({"Alpha", "Bravo"});
  ToTheBar();
  // The first Down reaches row 2; the second finds no more text and leaves with the index on blank
  // row 5.
  AcceptWith({kDown, kDown});
  EXPECT_EQ(index, 5);
  EXPECT_EQ(scr.LastKey(), kDown);
  scr.Accept();  // through the stops
  scr.Accept();
  AcceptWith({kEnter});
  // Keys are counted from 0 over the whole test, so 2 is the Enter after the two Downs.
  EXPECT_EQ(BarRow(term.SeenAtKey(2)), 1);
  EXPECT_EQ(index, 1);
}

TEST_F(PointerTest, AlertedKeyComesBackToTheBar) {
  Fill({"Alpha", "Bravo"});
  ToTheBar();
  AcceptWith({kDown, kF1});
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(index, 2);
  AcceptWith({'x'});  // not through the stops
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.LastKey(), 'x');
  EXPECT_EQ(scr.Choice(), 2);
}

TEST_F(PointerTest, CompletionPassChoosesTheRow) {
  Fill({"Alpha", "Bravo"});
  ToTheBar();
  // The row is set through the bound variable alone: the pass takes it as the choice without a key
  // to confirm it.
  index = 2;
  scr.SelectNothing();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.Choice(), 2);
  EXPECT_EQ(term.KeysRead(), 0u);
}

TEST_F(FieldsTest, RequiredPointerBarWraps) {
  static constexpr Element kElements[] = {
      ControlStop(1, 1),
      Group(4, 2, 2),
      PointerBar(1, 1, 1, 5, 0x07, 0x70, 0, flag::kRequired),
      DisplayField(1, 1, 1, 5, 0x07),
  };
  static constexpr Description kD{8, 10, 0x07, kElements};
  int index = 0;
  auto window = scr.Open(kD, {.index = &index});
  // The fourth row stays blank, so wrapping upwards must land on row 3, not on the last
  // repetition.
  for (int r = 1; r <= 3; ++r) scr.Assign(1, "row", r);
  scr.Accept();
  // The index starts at 0, out of range, so the bar begins on row 1 and Up wraps to row 3.
  AcceptWith({kUp, kEnter});
  EXPECT_EQ(scr.Choice(), 3);
  EXPECT_EQ(scr.FieldRow(2), 2 + 4);  // the row step is 2
  scr.Accept();
  // The index is still 3: Down wraps to row 1 and Tab goes on to row 2.
  AcceptWith({kDown, kTab, kEnter});
  EXPECT_EQ(scr.Choice(), 2);
  scr.Accept();
  // From row 2 the first Shift-Tab reaches row 1 and the second wraps to row 3 instead of backing
  // out of the field.
  AcceptWith({kShiftTab, kShiftTab, kEnter});
  EXPECT_EQ(scr.Choice(), 3);
}

}  // namespace
}  // namespace lintel::screen

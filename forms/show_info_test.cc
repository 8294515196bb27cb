// The information screen through the scripted terminal: the exact screen
// for a door with a full name and an eight-line memo, and the keys at its
// prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/forms.h"
#include "program/testing/program_harness.h"
#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::forms {
namespace {

namespace key = screen::key;
using program::ProgramHarness;
using screen::AttrAt;
using screen::TextAt;

// Pads with blanks to one memo row of 40 characters. A longer text would be cut, so the rows after
// it keep their offsets.
std::string Line(const std::string& text) {
  std::string line = text;
  line.resize(40, ' ');
  return line;
}

// Eight rows of 40 make the full 320 characters, with no separators. The last two lie beyond the
// six rows that the screen shows. This constant must stand before kDoor, since objects in one file
// are initialised in the order of their definitions.
const std::string kMemo =
    Line("Line one of the comments") + Line("Line two") + Line("Line three") +
    Line("Line four") + Line("Line five") +
    Line("Line six runs to the fortieth column..!") +
    Line("Line seven is never shown") + Line("Line eight is never shown");

// The name fills its field to the last of the 30 characters, so that a column lost at the right
// edge would show.
const program::FixtureDoor kDoor = {.name = "THE LONGEST DOOR NAME THAT FIT",
                                    .author = "A. N. AUTHOR",
                                    .memo = kMemo,
                                    .version = "v2.5a",
                                    .date = "08/18/94",
                                    .regnum = "REG-12345",
                                    .cost = "10",
                                    .bbs = "THE SUPPORT BOARD",
                                    .phone = "555-555-0199"};

// Reads the door into the buffers as a list does before F1 (its memo is
// fetched on first use) and shows it, with the current position on a list
// row at screen row `list_row`.
void ShowDoor(ProgramHarness& h, int list_row = 2) {
  // ASSERT inside the lambda leaves only the lambda, not the calling test. The -1 is what Run
  // returns here when the body comes to its end.
  ASSERT_EQ(h.Run([&](program::Program& p) {
    p.scr.Blank(list_row, 1, 1, 80);
    p.LN.SetSequence(p.LN.BY_D_NAME);
    // The first read in name order, which gives the fixture's only door.
    p.LN.ReadNext();
    ASSERT_EQ(p.LN.ErrorCode(), 0);
    SHOW_INFO(p);
    p.scr.Flush();  // what the list shows when it next reads a key
  }),
            -1);
}

// An 80-character row: blanks with `texts` at their columns.
std::string Row(std::initializer_list<std::pair<int, std::string>> texts) {
  // Columns count from 1 and string offsets from 0, hence the col - 1.
  std::string row(80, ' ');
  for (const auto& [col, text] : texts) row.replace(col - 1, text.size(), text);
  return row;
}

TEST(ShowInfoTest, ShowsTheDoorExactly) {
  ASSERT_EQ(kDoor.name.size(), 30u);
  ProgramHarness h({kDoor});
  h.term.Push(key::kEsc);
  ShowDoor(h);
  ASSERT_EQ(h.term.KeysRead(), 1u);
  // The screen as it stood when the program read its first key, while the window was still open.
  // After ShowDoor returns, the harness shows the closed state instead.
  const screen::Grid& g = h.term.SeenAtKey(0);

  // One frame row of 66 cells: a border, 64 blanks and a border. Columns passed to framed() are
  // window columns. Row() then sets the whole line at screen column 8, so window column 23 appears
  // in screen column 30.
  const std::string side = "\xBA" + std::string(64, ' ') + "\xBA";
  auto framed = [&](std::initializer_list<std::pair<int, std::string>> texts) {
    std::string inner = side;
    for (const auto& [col, text] : texts)
      inner.replace(col - 1, text.size(), text);
    return Row({{8, inner}});
  };
  // The border runs are unequal because the gap is off centre: 1 + 23 + 17 + 24 + 1 = 66.
  const std::string h23(23, '\xCD'), h24(24, '\xCD');
  const std::vector<std::string> rows = {
      Row({{8, "\xC9" + std::string(64, '\xCD') + "\xBB"}}),
      framed({}),
      framed({{12, std::string(12, '*')},
              {25, "SYSOPS DOOR INFO"},
              {42, std::string(12, '*')}}),
      framed({}),
      framed({{10, "Door Name:"}, {23, std::string(kDoor.name)}}),
      framed({{9, "Written by:"}, {23, "A. N. AUTHOR"}}),
      framed({{5, "Version Number:"}, {23, "v2.5a"}}),
      framed({{3, "Last Update Date:"}, {23, "08/18/94"}}),
      framed({{5, "Registration #:"}, {23, "REG-12345"}}),
      framed({{11, "Fee Paid: $"}, {23, "10"}}),
      framed({{8, "Support BBS:"}, {23, "THE SUPPORT BOARD"}}),
      framed({{6, "BBS Telephone:"}, {23, "555-555-0199"}}),
      framed({{6, "Door Comments:"}, {23, "Line one of the comments"}}),
      framed({{19, ":"}, {23, "Line two"}}),
      framed({{19, ":"}, {23, "Line three"}}),
      framed({{19, ":"}, {23, "Line four"}}),
      framed({{19, ":"}, {23, "Line five"}}),
      framed({{19, ":"}, {23, "Line six runs to the fortieth column..!"}}),
      framed({}),
      framed({}),
      Row({{8, "\xC8" + h23 + "   ESC TO EXIT   " + h24 + "\xBC"}}),
  };
  // The list row at 2 stays clear, since the window takes the 21 rows from 3 to 23; row 24 below
  // it must be clear as well.
  EXPECT_EQ(screen::RowText(g, 2), std::string(80, ' '));
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(screen::RowText(g, i + 3), rows[i]) << "screen row " << i + 3;
  }
  EXPECT_EQ(screen::RowText(g, 24), std::string(80, ' '));

  // Each span is a row, its first and last column and the attribute expected there. Row 5, columns
  // 19 to 30, is the left run of stars: window row 3, columns 12 to 23. The last two spans are the
  // cells just outside the frame, which must keep the screen's earlier colour.
  const screen::ColourSpan spans[] = {
      {3, 8, 73, 0x1F},  {4, 8, 8, 0x1F},    {4, 9, 72, 0x4F},
      {4, 73, 73, 0x1F}, {22, 8, 8, 0x1F},   {22, 73, 73, 0x1F},
      {5, 9, 18, 0x4F},  {5, 19, 30, 0x4D},  {5, 31, 31, 0x4F},
      {5, 32, 48, 0x4E}, {5, 49, 60, 0x4D},  {5, 61, 72, 0x4F},
      {7, 30, 59, 0x4F}, {15, 30, 69, 0x4F}, {20, 30, 69, 0x4F},
      {23, 8, 31, 0x1F}, {23, 32, 48, 0x4F}, {23, 49, 73, 0x1F},
      {3, 7, 7, 0x07},   {3, 74, 74, 0x07},
  };
  ASSERT_EQ(screen::ColourMismatch(g, spans), "");
  EXPECT_FALSE(h.term.CursorAtKey(0).visible);

  // Closed: the screen as it was, the painted area under the prompt gone
  // with the window; the buffers and the file untouched.
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(h.Row(row), std::string(80, ' ')) << row;
    EXPECT_EQ(h.Attr(row, 40), 0x07) << row;
  }
  // The buffers are checked as well as the stored file, because the caller still has this door as
  // its current record after the window closes.
  EXPECT_EQ(store::Trimmed(h.program->LN.D_NAME), kDoor.name);
  EXPECT_EQ(std::string(h.program->LN.D_COMMTS.data(), 320), kMemo);
  EXPECT_EQ(h.Stored().begin()->second.memo, kMemo);
}

TEST(ShowInfoTest, UnderThePromptThePaintedAreaOfTheGap) {
  // While the prompt shows, the painted area of the gap is covered; the
  // prompt is white on red over it.
  ProgramHarness h({kDoor});
  h.term.Push(key::kEsc);
  ShowDoor(h);
  const screen::Grid& g = h.term.SeenAtKey(0);
  EXPECT_EQ(TextAt(g, 23, 34, 13), " ESC TO EXIT ");
  // Window columns 27 to 39 are screen columns 34 to 46. The area painted 0x40 lies at 35 to 45,
  // so any of it showing through would fail here.
  for (int col = 34; col <= 46; ++col) EXPECT_EQ(AttrAt(g, 23, col), 0x4F);
}

TEST(ShowInfoTest, OpensAboveALastListRow) {
  ProgramHarness h({kDoor});
  h.term.Push(key::kEsc);
  // Below row 22 there is no room for 21 rows on a screen of 25. The window goes above the list
  // row instead, in rows 1 to 21, so window rows and screen rows are the same here.
  ShowDoor(h, 22);
  const screen::Grid& g = h.term.SeenAtKey(0);
  EXPECT_EQ(TextAt(g, 1, 8, 1), "\xC9");
  EXPECT_EQ(TextAt(g, 21, 8, 1), "\xC8");
  EXPECT_EQ(TextAt(g, 13, 30, 8), "Line one");
  EXPECT_EQ(TextAt(g, 21, 34, 13), " ESC TO EXIT ");
}

TEST(ShowInfoTest, EmptyMemoShowsSixBlankLines) {
  ProgramHarness h({{.name = "PLAIN", .author = "ME"}});
  h.term.Push(key::kEnter);
  ShowDoor(h);
  const screen::Grid& g = h.term.SeenAtKey(0);
  // Screen rows 15 to 20 are window rows 13 to 18, the six comment rows.
  for (int row = 15; row <= 20; ++row) {
    EXPECT_EQ(TextAt(g, row, 30, 40), std::string(40, ' ')) << row;
  }
  EXPECT_EQ(TextAt(g, 7, 30, 30), "PLAIN" + std::string(25, ' '));
}

TEST(ShowInfoTest, KeysAtThePrompt) {
  struct Case {
    const char* name;
    int key;
    // Whether the key ends the screen. If not, an Esc is queued after it, so that the loop in
    // SHOW_INFO can finish.
    bool closes;
    int beeps;
  } cases[] = {
      {"Esc", key::kEsc, true, 0},
      {"Enter", key::kEnter, true, 0},
      {"Ctrl-Enter", key::kCtrlEnter, true, 0},
      {"Ctrl-Esc", key::kCtrlEsc, true, 0},
      {"Up waits again, silently", key::kUp, false, 0},
      {"a letter", 'q', false, 1},
      {"F1", key::kF1, false, 1},
      {"Down", key::kDown, false, 1},
      {"Left", key::kLeft, false, 1},
      {"PgDn", key::kPgDn, false, 1},
      {"Shift-Esc", key::kShiftEsc, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each key, so that the counts of keys read and beeps start from zero.
    ProgramHarness h({kDoor});
    h.term.Push(static_cast<int16_t>(c.key));
    if (!c.closes) h.term.Push(key::kEsc);
    ShowDoor(h);
    EXPECT_EQ(h.term.Pending(), 0u);
    // A closing key is the only one read. For 'q' two are read, the letter and the Esc behind it,
    // with one beep; Up also takes two but makes no sound.
    EXPECT_EQ(h.term.KeysRead(), c.closes ? 1u : 2u);
    EXPECT_EQ(h.term.Beeps(), c.beeps);
    if (!c.closes) {
      // Waiting again: the prompt and the door as before.
      const screen::Grid& g = h.term.SeenAtKey(1);
      EXPECT_EQ(TextAt(g, 23, 34, 13), " ESC TO EXIT ");
      EXPECT_EQ(TextAt(g, 7, 30, 30), kDoor.name);
      EXPECT_EQ(TextAt(g, 15, 30, 8), "Line one");
    }
    // However many keys it took, the window must be gone and the row that held the prompt blank
    // again.
    EXPECT_EQ(h.program->scr.WindowCount(), 0);
    EXPECT_EQ(h.Row(23), std::string(80, ' '));
  }
}

}  // namespace
}  // namespace lintel::forms

// The list mechanism through the scripted terminal and the fake clock, on
// both configurations: the page, the bar, the locate text and the cursor
// after each key sequence; the calls of the update form and the
// information screen, with fakes that see what the real ones would.
#include "lists/door_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lists/testing/list_testing.h"
#include "program/testing/program_harness.h"
#include "screen/terminal/ansi_writer.h"
#include "screen/terminal/cp437.h"
#include "screen/terminal/keys.h"

namespace lintel::lists {
namespace {

namespace key = screen::key;
using namespace list_testing;
using program::FixtureDoor;
using program::ProgramHarness;
using screen::Grid;

struct ListCase {
  const char* what;
  int doors;
  std::vector<int> keys;
  int first;  // the page shows doors first .. first + count - 1
  int count;
  int bar;
  std::string locate;
  int cursor_col;
};

const std::vector<ListCase>& Cases() {
  static const std::vector<ListCase> cases = {
      {"opening", 40, {}, 1, 17, 1, "", 10},
      {"fewer than 17 doors", 5, {}, 1, 5, 1, "", 10},
      {"down within the page", 5, Repeat(key::kDown, 4), 1, 5, 5, "", 10},
      {"down past the last of 5 runs to row 17, then row 1", 5,
       Repeat(key::kDown, 5), 1, 5, 1, "", 10},
      {"tab past the last of 5", 5, Repeat(key::kTab, 5), 1, 5, 1, "", 10},
      {"right past the last of 5", 5, Repeat(key::kRight, 5), 1, 5, 1, "", 10},
      {"home and end", 5, {key::kEnd}, 1, 5, 5, "", 10},
      {"end then home", 5, {key::kEnd, key::kHome}, 1, 5, 1, "", 10},
      {"down to row 17", 40, Repeat(key::kDown, 16), 1, 17, 17, "", 10},
      {"down on row 17 scrolls one door on", 40, Repeat(key::kDown, 17), 2, 17,
       17, "", 10},
      {"down on row 17 three times", 40, Repeat(key::kDown, 19), 4, 17, 17, "",
       10},
      {"up on row 1 scrolls one door back", 40,
       Cat({Repeat(key::kDown, 19), Repeat(key::kUp, 17)}), 3, 17, 1, "", 10},
      {"up on row 1 at the first door changes nothing",
       40,
       {key::kUp},
       1,
       17,
       1,
       "",
       10},
      {"pgup at the first page repaints it",
       40,
       {key::kPgUp},
       1,
       17,
       1,
       "",
       10},
      {"full last page: down on row 17 changes nothing",
       20,
       {key::kCtrlPgDn, key::kDown},
       4,
       17,
       17,
       "",
       10},
      {"full last page: pgdn repaints it",
       20,
       {key::kCtrlPgDn, key::kPgDn},
       4,
       17,
       17,
       "",
       10},
      {"pgdn", 40, {key::kPgDn}, 18, 17, 1, "", 10},
      {"pgdn near the end shows the last 17, bar keeps its row",
       40,
       {key::kDown, key::kDown, key::kDown, key::kPgDn, key::kPgDn},
       24,
       17,
       4,
       "",
       10},
      {"pgup near the start shows the first 17", 40,
       Cat({Repeat(key::kDown, 19), {key::kPgUp}}), 1, 17, 17, "", 10},
      {"pgdn then pgup",
       40,
       {key::kPgDn, key::kDown, key::kPgUp},
       1,
       17,
       2,
       "",
       10},
      {"ctrl-pgdn: bar on the last door",
       40,
       {key::kCtrlPgDn},
       24,
       17,
       17,
       "",
       10},
      {"ctrl-pgdn with 5 doors", 5, {key::kCtrlPgDn}, 1, 5, 5, "", 10},
      {"ctrl-pgup: first page, row 1",
       40,
       {key::kCtrlPgDn, key::kUp, key::kCtrlPgUp},
       1,
       17,
       1,
       "",
       10},
      {"locate with 17 or more doors from the match", 40,
       Cat({Typed("D2"), {kWait}}), 20, 17, 1, "D2", 12},
      {"locate near the end: last page, bar on the match", 40,
       Cat({Typed("D35"), {kWait}}), 24, 17, 12, "D35", 13},
      {"locate past the last name: last door", 40, Cat({Typed("E"), {kWait}}),
       24, 17, 17, "E", 11},
      {"locate past the last name with 5 doors", 5, Cat({Typed("Z"), {kWait}}),
       1, 5, 5, "Z", 11},
      {"locate in lower case", 40, Cat({Typed("d2"), {kWait}}), 20, 17, 1, "d2",
       12},
      {"locate one character at a time", 40,
       Cat({Typed("D"), {kWait}, Typed("2"), {kWait}, Typed("5"), {kWait}}), 24,
       17, 2, "D25", 13},
      {"backspace searches again", 40,
       Cat({Typed("D35"), {kWait, key::kBackspace, kWait}}), 24, 17, 7, "D3",
       12},
      {"backspace with an empty text does nothing", 40,
       Cat({Repeat(key::kDown, 3), {key::kBackspace}}), 1, 17, 4, "", 10},
      {"backspace that empties the text moves nothing", 40,
       Cat({Typed("D2"), {kWait, key::kBackspace, key::kBackspace, kWait}}), 20,
       17, 1, "", 10},
      {"down within the page keeps the locate text", 40,
       Cat({Typed("D2"), {kWait, key::kDown}}), 20, 17, 2, "D2", 12},
      {"down on row 17 blanks the locate text", 40,
       Cat({Typed("D2"), {kWait}, Repeat(key::kDown, 17)}), 21, 17, 17, "", 10},
      {"pgdn blanks the locate text", 40,
       Cat({Typed("D1"), {kWait, key::kPgDn}}), 24, 17, 1, "", 10},
      {"character 255 ends the list and only blanks the locate text", 40,
       Cat({Typed("D2"), {kWait, 255, kWait}}), 20, 17, 1, "", 10},
      {"tab on row 17 only blanks the locate text", 40,
       Cat({Typed("D0"), {kWait}, Repeat(key::kTab, 17)}), 1, 17, 17, "", 10},
      {"f1 keeps the locate text and the typed count", 40,
       Cat({Typed("D1"), {key::kF1}, Typed("9"), {kWait}}), 19, 17, 1, "D19",
       13},
      {"shift-tab on row 1 passes the pre-list stop: count 0, text stays", 40,
       Cat({Typed("D2"), {kWait, key::kShiftTab}}), 20, 17, 1, "D2", 10},
      {"typing after shift-tab starts a new text", 40,
       Cat({Typed("D2"), {kWait, key::kShiftTab}, Typed("D3"), {kWait}}), 24,
       17, 7, "D3", 12},
      {"down then backspace within the pause: no scroll", 40,
       Cat({Repeat(key::kDown, 17), {key::kBackspace}}), 1, 17, 17, "", 10},
      {"down then a letter within the pause: a new locate text", 40,
       Cat({Typed("D1"),
            {kWait},
            Repeat(key::kDown, 17),
            Typed("D3"),
            {kWait}}),
       24, 17, 7, "D3", 12},
  };
  return cases;
}

class ListTableTest : public testing::TestWithParam<const ListConfig*> {};

TEST_P(ListTableTest, PageBarLocateAndCursorAfterEachKeySequence) {
  const ListConfig& cfg = *GetParam();
  for (const ListCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    Fixture fixture = NumberedDoors(cfg, c.doors);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    PushKeys(h.term, c.keys);
    h.term.Push(key::kCtrlEsc);
    EXPECT_EQ(
        h.Run([&](program::Program& p) { RunList(p, cfg, forms.Calls()); }),
        -1);
    ASSERT_EQ(h.term.Pending(), 0u);
    const std::size_t n = h.term.KeysRead() - 1;
    const ListView v = ViewOf(h.term.SeenAtKey(n), h.term.CursorAtKey(n), cfg);
    EXPECT_EQ(v.rows, Shown(c.first, c.count));
    EXPECT_EQ(v.bar, c.bar);
    EXPECT_EQ(v.locate, c.locate);
    EXPECT_TRUE(v.cursor_visible);
    EXPECT_EQ(v.cursor_col, c.cursor_col);
    EXPECT_TRUE(forms.updates.empty());
    EXPECT_EQ(h.program->scr.WindowCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothLists, ListTableTest, testing::Values(&kByName, &kByAuthor),
    [](const testing::TestParamInfo<const ListConfig*>& i) {
      return i.param == &kByName ? "ByName" : "ByAuthor";
    });

// Columns 2 to 79 of a row holding `texts` at their screen columns.
std::string Placed(
    std::initializer_list<std::pair<int, std::string_view>> texts) {
  std::string line(78, ' ');
  for (const auto& [col, text] : texts)
    line.replace(col - 2, text.size(), text);
  return line;
}

TEST(ListTest, TheWindowAsDrawn) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    EXPECT_TRUE(screen::ValidateDescription(*cfg->screen).empty());
    ProgramHarness h({{.name = "ALPHA",
                       .author = "SMITH",
                       .version = "1.0",
                       .date = "08/18/94",
                       .regnum = "R-1",
                       .cost = "25"}});
    FakeForms forms;
    RunAndView(h, *cfg, forms, {});
    const Grid& g = h.term.SeenAtKey(0);
    auto row = [&](int r) { return screen::RowText(g, r); };
    EXPECT_EQ(row(1), "\xC9" + std::string(78, '\xCD') + "\xBB");
    EXPECT_EQ(row(25), "\xC8" + std::string(78, '\xCD') + "\xBC");
    EXPECT_EQ(screen::TextAt(g, 2, 54, 6), "LINTEL");
    EXPECT_EQ(screen::TextAt(g, 3, 3, 7), "LOCATE:");
    EXPECT_EQ(screen::TextAt(g, 3, 64, 4), "v1.0");
    if (cfg == &kByName) {
      EXPECT_EQ(screen::TextAt(g, 5, 2, 78),
                Placed({{3, "Door Name"},
                        {34, "Ver#"},
                        {43, "Ver Date"},
                        {52, "Registration Number"},
                        {73, "Paid"}}));
      EXPECT_EQ(screen::TextAt(g, 6, 2, 78), Placed({{3, "ALPHA"},
                                                     {34, "1.0"},
                                                     {43, "08/18/94"},
                                                     {52, "R-1"},
                                                     {73, "25"}}));
    } else {
      EXPECT_EQ(screen::TextAt(g, 5, 2, 78), Placed({{3, "Door Author"},
                                                     {29, "Door Name"},
                                                     {60, "Ver#"},
                                                     {69, "Ver Date"}}));
      EXPECT_EQ(
          screen::TextAt(g, 6, 2, 78),
          Placed({{3, "SMITH"}, {29, "ALPHA"}, {60, "1.0"}, {69, "08/18/94"}}));
    }
    EXPECT_EQ(screen::TextAt(g, 23, 14, 10), "Ins to Add");
    EXPECT_EQ(screen::TextAt(g, 23, 53, 15), "Enter to Change");
    EXPECT_EQ(screen::TextAt(g, 24, 14, 13), "Del to Delete");
    EXPECT_EQ(screen::TextAt(g, 24, 35, 9), "F1 - INFO");
    EXPECT_EQ(screen::TextAt(g, 24, 52, 16), "Ctrl-Esc to Exit");
    // Colours: window 1F, cyan texts 1B, band 70 with the frame over it,
    // the bar 07 over 76 columns from column 2.
    EXPECT_EQ(screen::AttrAt(g, 2, 54), 0x1F);
    EXPECT_EQ(screen::AttrAt(g, 3, 3), 0x1B);
    EXPECT_EQ(screen::AttrAt(g, 3, 10), 0x1B);
    EXPECT_EQ(screen::AttrAt(g, 5, 3), 0x1F);
    EXPECT_EQ(screen::AttrAt(g, 24, 35), 0x1B);
    EXPECT_EQ(screen::AttrAt(g, 24, 52), 0x1B);
    for (int r = 6; r <= 22; ++r) {
      EXPECT_EQ(screen::AttrAt(g, r, 1), 0x1F);
      EXPECT_EQ(screen::AttrAt(g, r, 80), 0x1F);
      EXPECT_EQ(g[r - 1][0].ch, 0xBA);
      EXPECT_EQ(g[r - 1][79].ch, 0xBA);
      const uint8_t inside = r == 6 ? 0x07 : 0x70;
      EXPECT_EQ(screen::AttrAt(g, r, 2), inside);
      EXPECT_EQ(screen::AttrAt(g, r, 77), inside);
    }
    EXPECT_EQ(screen::AttrAt(g, 6, 78), 0x70);
    EXPECT_EQ(screen::AttrAt(g, 7, 3), 0x70);
  }
}

// One row's colours as runs, "1F:1-1 07:2-77 ...", columns 1-based.
std::string ColourRuns(const Grid& g, int row) {
  std::string out;
  for (int col = 1; col <= 80;) {
    const uint8_t attr = screen::AttrAt(g, row, col);
    int end = col;
    while (end < 80 && screen::AttrAt(g, row, end + 1) == attr) ++end;
    char run[24];
    std::snprintf(run, sizeof run, "%s%02X:%d-%d", out.empty() ? "" : " ", attr,
                  col, end);
    out += run;
    col = end + 1;
  }
  return out;
}

// Every cell's colour of each list with one door, the bar on it: the window
// 1F, the locate field and the help texts 1B, the band 70 inside the frame,
// the bar 07 over 76 columns from column 2.
TEST(ListTest, TheWholeWindowsColours) {
  const std::string frame = "1F:1-80";
  const std::string band = "1F:1-1 70:2-79 1F:80-80";
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    ProgramHarness h({{.name = "ALPHA", .author = "SMITH"}});
    FakeForms forms;
    RunAndView(h, *cfg, forms, {});
    const Grid& g = h.term.SeenAtKey(0);
    std::vector<std::string> rows = {
        frame,
        frame,
        cfg == &kByName ? "1F:1-2 1B:3-39 1F:40-80" : "1F:1-2 1B:3-34 1F:35-80",
        frame,
        frame,
        "1F:1-1 07:2-77 70:78-79 1F:80-80",
    };
    rows.insert(rows.end(), 16, band);
    rows.push_back("1F:1-13 1B:14-23 1F:24-52 1B:53-67 1F:68-80");
    rows.push_back(
        "1F:1-13 1B:14-26 1F:27-34 1B:35-43 1F:44-51 1B:52-67 1F:68-80");
    rows.push_back(frame);
    for (int r = 1; r <= 25; ++r) {
      EXPECT_EQ(ColourRuns(g, r), rows[r - 1]) << "row " << r;
    }
  }
}

TEST(ListTest, EscThroughBothStopsClosesAndRestoresActionCode) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    Fixture fixture = NumberedDoors(*cfg, 3);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    h.program->ACTION_CODE = static_cast<program::Action>(7);
    // Esc goes back from the list to the pre-list stop, which blanks the
    // locate text, and on to the first stop, which closes.
    PushKeys(h.term, Cat({Typed("D2"), {kWait, key::kEsc}}));
    EXPECT_EQ(
        h.Run([&](program::Program& p) { RunList(p, *cfg, forms.Calls()); }),
        -1);
    EXPECT_EQ(h.term.Pending(), 0u);
    EXPECT_EQ(h.program->ACTION_CODE, static_cast<program::Action>(7));
    EXPECT_EQ(h.program->scr.WindowCount(), 0);
  }
}

TEST(ListTest, TypedTextStopsAtTheLocateWidth) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    const int width = cfg->locate_width;
    Fixture fixture = NumberedDoors(*cfg, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    // D1 and blanks up to the width, then one character more: the search
    // runs again with the full text.
    std::string text = "D1" + std::string(width - 3, ' ') + "Q";
    ListView v = RunAndView(h, *cfg, forms,
                            Cat({Typed(text), {kWait}, Typed("X"), {kWait}}));
    EXPECT_EQ(v.locate, Trim(text));
    EXPECT_EQ(v.cursor_col, kLocateCol + width);
    EXPECT_EQ(v.rows, Shown(10, 17));  // D1 and blanks sorts before D10
    EXPECT_EQ(v.bar, 1);
  }
}

TEST(ListTest, FastTypingSearchesOnce) {
  Fixture fixture = NumberedDoors(kByName, 40);
  ProgramHarness h(fixture.doors);
  FakeForms forms;
  // The screen when each key was read: "D" then "3" within the pause, the
  // page moves only after the pause that follows "3"; a Down pressed just
  // before them never scrolls.
  RunAndView(h, kByName, forms,
             Cat({Repeat(key::kDown, 16), {key::kDown}, Typed("D3"), {kWait}}));
  const std::size_t d = 17, three = 18, last = 19;
  auto first_row = [&](std::size_t n) {
    return Trim(screen::TextAt(h.term.SeenAtKey(n), 6, 3, 30));
  };
  EXPECT_EQ(first_row(d), "D01");
  EXPECT_EQ(first_row(three), "D01");
  EXPECT_EQ(Trim(screen::TextAt(h.term.SeenAtKey(three), 3, 10, 30)), "D");
  EXPECT_EQ(first_row(last), "D24");
}

// A paste in a list is locate text typed at once: it takes the place of
// what was typed, up to its first line break, cut at the locate width, and
// the list searches once, after the pause.
TEST(ListTest, APasteIsLocateText) {
  struct Case {
    const char* what;
    std::string_view paste;
    std::string locate;
    std::string first;  // the page's first door after the search
  } cases[] = {
      {"replaces the text typed", "D3", "D3", "D24"},
      {"ends at a line break, CR LF too", "D25\r\nD1\r\n", "D25", "D24"},
      {"only a line break: an empty text, no search", "\nD3", "", "D01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture = NumberedDoors(kByName, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    PushKeys(h.term, Typed("D1"));
    h.term.PushPaste(c.paste);
    PushKeys(h.term, {kWait});
    h.term.Push(key::kCtrlEsc);
    EXPECT_EQ(
        h.Run([&](program::Program& p) { RunList(p, kByName, forms.Calls()); }),
        -1);
    const std::size_t n = h.term.KeysRead() - 1;
    const ListView v =
        ViewOf(h.term.SeenAtKey(n), h.term.CursorAtKey(n), kByName);
    EXPECT_EQ(v.locate, c.locate);
    EXPECT_EQ(v.cursor_col, kLocateCol + static_cast<int>(c.locate.size()));
    EXPECT_EQ(Trim(screen::TextAt(h.term.SeenAtKey(n), 6, 3, 30)), c.first);
    EXPECT_EQ(h.term.Beeps(), 0);
    // Pasted within the pause after "D1": no search for "D1" before it.
    EXPECT_EQ(Trim(screen::TextAt(h.term.SeenAtKey(2), 6, 3, 30)), "D01");
  }
}

TEST(ListTest, PauseStartedJustBeforeMidnightEndsAfterHalfASecond) {
  EXPECT_EQ(screen::HundredthsSince(8639990, 41), 51);
  EXPECT_EQ(screen::HundredthsSince(100, 150), 50);
  EXPECT_EQ(screen::HundredthsSince(8640000, 1), 1);

  Fixture fixture = NumberedDoors(kByName, 40);
  ProgramHarness h(fixture.doors);
  h.clock.SetHundredths(24 * 360000 - 20);
  FakeForms forms;
  // The Backspace comes 60 hundredths after "D2", across midnight: by then
  // the pause is over and the search for D2 has run.
  RunAndView(h, kByName, forms, Cat({Typed("D2"), {kWait, key::kBackspace}}));
  const std::size_t backspace = 2;
  EXPECT_EQ(Trim(screen::TextAt(h.term.SeenAtKey(backspace), 6, 3, 30)), "D20");
}

// The pause ends once the clock is more than 50 hundredths past its start: a
// key 49 or 50 hundredths after the last one still belongs to the same
// search, one 52 hundredths after it comes after the search has run.
TEST(ListTest, TheTypingPauseIsFiftyHundredths) {
  for (const int gap : {49, 50, 52}) {
    SCOPED_TRACE("gap " + std::to_string(gap));
    Fixture fixture = NumberedDoors(kByName, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    h.term.Type("D2");
    h.term.PushIdle(gap);
    PushKeys(h.term, {key::kBackspace, kWait});
    RunAndView(h, kByName, forms, {});
    const std::size_t backspace = 2;
    EXPECT_EQ(Trim(screen::TextAt(h.term.SeenAtKey(backspace), 6, 3, 30)),
              gap <= 50 ? "D01" : "D20");
  }
}

// Control bytes in a stored text are cells like any other, and the terminal
// writer sends their glyphs: the name cannot clear the screen or ring.
TEST(ListTest, StoredControlBytesAreDrawnAsCells) {
  ProgramHarness h({{.name = "A\x1b[2J\x07Z", .author = "X\x0dY"}});
  FakeForms forms;
  RunAndView(h, kByName, forms, {});
  EXPECT_EQ(screen::TextAt(h.term.SeenAtKey(0), 6, 3, 7), "A\x1b[2J\x07Z");
  screen::AnsiWriter writer{screen::TermTraits{}};
  const std::string out =
      writer.Update(h.term.SeenAtKey(0), h.term.CursorAtKey(0));
  const std::string glyphs = "A" + std::string(screen::Cp437ToUtf8(0x1B)) +
                             "[2J" + std::string(screen::Cp437ToUtf8(0x07)) +
                             "Z";
  EXPECT_NE(out.find(glyphs), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find("\x1b[2J", out.find("\x1b[2J") + 1), std::string::npos);
  RunAndView(h, kByAuthor, forms, {});
  EXPECT_EQ(screen::TextAt(h.term.SeenAtKey(1), 6, 3, 3), "X\x0dY");
}

// Equal authors stay in position order on the page and across its edges,
// since every anchor is the author together with the position.
TEST(ListTest, EqualAuthorsInPositionOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("N" + std::to_string(100 - i));
  std::vector<FixtureDoor> doors;
  doors.push_back({.name = "FIRST", .author = "ADAMS"});
  for (const std::string& n : names)
    doors.push_back({.name = n, .author = "SAME"});
  doors.push_back({.name = "LAST", .author = "ZORN"});
  ProgramHarness h(doors);
  FakeForms forms;

  auto names_shown = [&](std::size_t n) {
    std::vector<std::string> out;
    for (int r = 6; r <= 22; ++r) {
      out.push_back(Trim(screen::TextAt(h.term.SeenAtKey(n), r, 29, 30)));
    }
    return out;
  };
  auto expected = [&](int first_same, int count) {
    std::vector<std::string> out;
    for (int i = first_same; i < first_same + count; ++i) {
      out.push_back(i < 0 ? "FIRST" : i < 30 ? names[i] : "LAST");
    }
    return out;
  };

  ListView v = RunAndView(h, kByAuthor, forms,
                          Cat({Typed("sa"),
                               {kWait},
                               Repeat(key::kDown, 17),
                               {key::kPgDn, key::kPgUp, key::kUp}}));
  // "sa": the first SAME on the top row; Down x 17 scrolls one on;
  // PgDn then PgUp come back; Up on row 17 moves the bar only.
  EXPECT_EQ(names_shown(2), expected(0, 17));
  EXPECT_EQ(names_shown(18), expected(0, 17));
  EXPECT_EQ(names_shown(19), expected(1, 17));
  EXPECT_EQ(names_shown(20), expected(14, 17));  // the last 17
  EXPECT_EQ(names_shown(21), expected(-1, 17));  // the first 17
  EXPECT_EQ(v.bar, 16);
}

}  // namespace
}  // namespace lintel::lists

namespace lintel::lists {
namespace {

// Door records read for one key: a scroll reads the door beside the page
// and the new one, a page the anchor and 17, never the page again.
TEST(ListTest, RecordsReadForOneKey) {
  struct Case {
    const char* what;
    std::vector<int> before;
    std::vector<int> keys;
    uint64_t reads;
  };
  const Case cases[] = {
      {"down on row 17",
       Cat({Typed("D2"), {kWait}, Repeat(key::kDown, 16)}),
       {key::kDown},
       2},
      {"up on row 1", Cat({Typed("D2"), {kWait}}), {key::kUp}, 2},
      {"down within the page", {}, {key::kDown}, 0},
      {"pgdn", {}, {key::kPgDn}, 18},
      {"pgup", Cat({Typed("D2"), {kWait}}), {key::kPgUp}, 18},
      {"ctrl-pgdn", {}, {key::kCtrlPgDn}, 17},
      {"ctrl-pgup", {key::kPgDn}, {key::kCtrlPgUp}, 17},
      {"a typed character after the pause",
       {},
       Cat({Typed("D2"), {kWait}}),
       18},
      {"backspace", Cat({Typed("D2"), {kWait}}), {key::kBackspace, kWait}, 18},
  };
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      uint64_t reads[2];
      for (int with = 0; with < 2; ++with) {
        Fixture fixture = NumberedDoors(*cfg, 60);
        ProgramHarness h(fixture.doors);
        FakeForms forms;
        RunAndView(h, *cfg, forms, with ? Cat({c.before, c.keys}) : c.before);
        reads[with] = h.program->LN.RecordsRead();
      }
      EXPECT_EQ(reads[1] - reads[0], c.reads);
    }
  }
}

}  // namespace
}  // namespace lintel::lists

// The text box through the scripted terminal.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/testing/field_test_fixture.h"

namespace lintel::screen {
namespace {

using namespace key;

// --- Text box ---

// 3 rows of 10 over a 40-character variable (4 rows), at screen rows 3-5,
// columns 33-42.
constexpr Element kBoxElements[] = {
    ControlStop(1, 1),
    TextBox(2, 3, 3, 10, 0, 0x4F, 0, flag::kReverse | flag::kWordWrap),
    ControlStop(1, 1),
};
// Fields are numbered from 1 with the control stops counted, so the box is field 2 in LastField().
constexpr Description kBox{5, 20, 0x4F, kBoxElements};

// Holds the four-row variable and the window over it. A test calls Start once, then feeds keys
// through AcceptWith; what was typed is read from the screen with Rows() and what was stored from
// memo.
class TextBoxTest : public FieldsTest {
 protected:
  void Start(std::string_view text) {
    memo = Var<40>(text);
    window.emplace(scr.Open(kBox, {.vars = {memo}}));
    scr.Display();
    scr.Alert(kCtrlEsc);
    // The script is still empty, so this Accept has to return before it reads a key, or ReadKey
    // would throw. The next Accept is the one that edits the box.
    scr.Accept();
  }
  // These are the three rows in sight, whichever rows of the text they are; the remaining one
  // shows up only after scrolling or in memo.
  std::vector<std::string> Rows() const {
    return {At(3, 33, 10), At(4, 33, 10), At(5, 33, 10)};
  }

  // Declared before window, so that it is destroyed after it: the window is bound to this array
  // and writes the accepted text back into it.
  std::array<char, 40> memo{};
  std::optional<Screen::Window> window;
};

// The 'l' of "worl" fills row 1. The 'd' then finds "worl" behind the edge, brings those 4
// characters down and lands after them, giving "world"; "again" moves to row 3 the same way. The
// first Enter goes on to the start of row 4, and the second completes the box there.
TEST_F(TextBoxTest, WordWrapMovesTheWordDown) {
  Start("");
  term.Type("hello world again");
  AcceptWith({kEnter, kEnter});
  EXPECT_EQ(Str(memo),
            "hello     "
            "world     "
            "again     "
            "          ");
  EXPECT_EQ(scr.LastField(), 2);
  EXPECT_EQ(scr.LastKey(), kEnter);
}

// The search for the start of the word reaches column 0 without meeting a blank, so nothing is
// brought down and 'k' simply opens row 2. Three Enters are needed: to row 3, to row 4, and to
// complete.
TEST_F(TextBoxTest, WordAsWideAsTheRowDoesNotWrap) {
  Start("");
  term.Type("abcdefghijkl");
  AcceptWith({kEnter, kEnter, kEnter});
  EXPECT_EQ(Str(memo).substr(0, 20), "abcdefghijkl        ");
}

// The 'X' does two jobs: it overwrites the 'r' of "row four", and it moves the cursor off the
// row's start, without which the Down after it would complete the box instead of beeping.
TEST_F(TextBoxTest, ScrollsOneRowAtATimeAndCompletesAtTheStartOfTheLastRow) {
  Start("row one   row two   row three row four  ");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"row one   ", "row two   ",
                                              "row three "}));
  AcceptWith({kDown, kDown, kDown, kUp, kDown, 'X', kDown, kEnter});
  // After the third Down the box shows rows 2 to 4.
  EXPECT_EQ(TextAt(term.SeenAtKey(3), 3, 33, 10), "row two   ");
  EXPECT_EQ(TextAt(term.SeenAtKey(3), 5, 33, 10), "row four  ");
  EXPECT_EQ(term.CursorAtKey(3).row, 5);
  // Down elsewhere on the last row goes to its start and beeps; Enter at
  // the start completes.
  EXPECT_EQ(term.Beeps(), 1);
  EXPECT_EQ(Str(memo).substr(30), "Xow four  ");
  EXPECT_EQ(scr.LastKey(), kEnter);
}

// 'Y' and 'T' each fill the last cell of row 1, which puts the cursor at the start of row 2. Both
// Shift-Tabs beep there, yet they end the run of typing, so 'S' overwrites the 'X'; had the run
// gone on, the full row 2 would have refused it.
TEST_F(TextBoxTest, MovingAround) {
  Start("abcdefghij0123456789");
  // Right at the end of a row continues on the next; Left back again.
  AcceptWith({kEnd, kRight, 'X', kLeft, kLeft, 'Y', kUp, kUp, kPgDn, kPgDn,
              kPgUp, kTab, 'T', kShiftTab, kShiftTab, 'S', kCtrlEsc});
  EXPECT_EQ(scr.LastKey(), kCtrlEsc);
  EXPECT_EQ(term.Beeps(), 4);  // Up on row 1, PgDn on the last, Shift-Tab x2
  EXPECT_EQ(Rows(), (std::vector<std::string>{"abcdefghiT", "S123456789",
                                              "          "}));
  // Ctrl-Esc was set as an alert key, so it ends the Accept without storing the edit: the screen
  // has the new text and the variable the old.
  EXPECT_EQ(Str(memo).substr(0, 20), "abcdefghij0123456789");  // alerted
  EXPECT_EQ(term.CursorAtKey(16).row, 4);
  EXPECT_EQ(term.CursorAtKey(16).col, 34);
}

// The first Esc undoes the edits on both rows and stays in the box; the second, with nothing left
// to undo, goes back to the control stop, field 1.
TEST_F(TextBoxTest, EscRestoresThenGoesBack) {
  Start("abc");
  AcceptWith({'x', kDown, 'y', kEsc, kEsc});
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), kEsc);
  EXPECT_EQ(Rows()[0], "abc       ");
  EXPECT_EQ(Rows()[1], "          ");
  EXPECT_EQ(Str(memo).substr(0, 4), "abc ");
}

// The keys that pass a character or the cursor on: `text` turned into key
// codes, as typed.
std::vector<int> Typed(std::string_view text) {
  // Each char widens straight to int, so keep the text to plain ASCII.
  return std::vector<int>(text.begin(), text.end());
}

// Takes `a` by value and appends to that copy, so calls can be nested to join several runs of
// keys.
std::vector<int> Then(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where the cursor is drawn after each field's last key, at either end of
// an entry field (8 cells at row 3, columns 33-40) and of a text box (3 rows
// of 10 over 4 at rows 3-5, columns 33-42): never outside the field, and a
// move past the end beeps.
TEST_F(FieldsTest, TheCursorNeverLeavesAField) {
  // In the box cases the last text row is drawn at screen row 5, because the box has scrolled by
  // one. "Right at the very end" starts at column 0 of that row: nine Rights reach the last cell,
  // column 42, and the tenth beeps. After ten typed digits the cursor stands one past the row, at
  // 10, and drawing holds it at the last cell, also when PgUp then takes it to the first row.
  struct Case {
    const char* name;
    bool box;
    std::string_view text;
    std::vector<int> keys;
    int row, col;  // the cursor at the last key
    int beeps;
    std::string_view shown;  // the field's first row afterwards
  } cases[] = {
      {"entry: Right to the last cell, then beeps",
       false,
       "",
       {kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight},
       3,
       40,
       1,
       "        "},
      {"entry: End of a full field",
       false,
       "12345678",
       {kEnd},
       3,
       40,
       0,
       "12345678"},
      {"entry: Right after End of a full field",
       false,
       "12345678",
       {kEnd, kRight},
       3,
       40,
       1,
       "12345678"},
      {"entry: Tab to the last cell, then beeps",
       false,
       "",
       {kTab, kTab},
       3,
       40,
       1,
       "        "},
      {"entry: Ctrl-Right past the last word",
       false,
       "ab cd ef",
       {kCtrlRight, kCtrlRight, kCtrlRight},
       3,
       40,
       0,
       "ab cd ef"},
      {"entry: typing into the last cell, then beeps", false, "",
       Typed("123456789"), 3, 40, 1, "12345678"},
      {"entry: Left after filling it", false, "",
       Then(Typed("12345678"), {kLeft, 'x'}), 3, 40, 0, "123456x8"},
      {"entry: Backspace after filling it", false, "",
       Then(Typed("12345678"), {kBackspace}), 3, 40, 0, "1234567 "},
      {"box: Right at the end of a row goes on below",
       true,
       "abcdefghij",
       {kEnd, kRight},
       4,
       33,
       0,
       "abcdefghij"},
      {"box: Tab to the last stop, then beeps",
       true,
       "",
       {kTab, kTab},
       3,
       42,
       1,
       "          "},
      {"box: Right at the very end beeps",
       true,
       "",
       {kPgDn, kEnd, kRight, kRight, kRight, kRight, kRight, kRight, kRight,
        kRight, kRight, kRight},
       5,
       42,
       1,
       "          "},
      {"box: typing into the last cell, then beeps", true, "",
       Then({kDown, kDown, kDown}, Typed("0123456789X")), 5, 42, 1,
       "          "},
      {"box: PgUp from the filled end", true, "",
       Then(Then({kDown, kDown, kDown}, Typed("0123456789")), {kPgUp}), 3, 42,
       0, "          "},
  };
  static constexpr Element kBoxOnly[] = {
      ControlStop(1, 1),
      TextBox(2, 3, 3, 10, 0, 0x4F, 0, flag::kWordWrap),
      ControlStop(1, 1),
  };
  static constexpr Description kBoxWindow{5, 20, 0x4F, kBoxOnly};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal and screen for each case, so beeps and key indexes start from zero; the
    // fixture's own pair is not used.
    ScriptedTerminal t;
    FakeClock fake;
    t.AttachClock(&fake);
    Screen s(t, fake);
    s.Blank();
    // The variables are declared before the window bound to them, so they outlive it. Each case
    // binds either the two entry fields or memo.
    auto a = Var<8>(c.text), b = Var<8>("filled");
    auto memo = Var<40>(c.text);
    auto window = c.box ? s.Open(kBoxWindow, {.vars = {memo}})
                        : s.Open(kForm, {.vars = {a, b}});
    s.Display();
    s.Alert(kCtrlEsc);
    s.Accept();
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    // Ends the Accept wherever the cursor is, without moving it first.
    t.Push(kCtrlEsc);
    s.Accept();
    // A failed ASSERT leaves the whole test, so the cases after it do not run.
    ASSERT_EQ(s.LastKey(), kCtrlEsc);
    // The last key read is the Ctrl-Esc, and the cursor filed with it is where the case's own last
    // key left it.
    const Cursor& at = t.CursorAtKey(t.KeysRead() - 1);
    EXPECT_TRUE(at.visible);
    EXPECT_EQ(at.row, c.row);
    EXPECT_EQ(at.col, c.col);
    EXPECT_EQ(t.Beeps(), c.beeps);
    EXPECT_EQ(TextAt(s.Cells(), 3, 33, c.box ? 10 : 8), c.shown);
  }
}

// The comments box of the form: 40 columns, word wrap, here 4 rows all in
// sight at screen rows 3-6 from column 18.
TEST_F(FieldsTest, CommentsBoxTyping) {
  // The rows in the cases are string_views, so these strings need names and must outlive the
  // table; a view of a temporary such as kThirtyNine + "b" would dangle.
  const std::string kForty(40, 'w');
  const std::string kThirtyNine(39, 'a');
  const std::string kThirtyNineB = kThirtyNine + "b";
  // In the first case "pus" ends at column 38, so 'h' and 'i' fill the row. The 'n' then needs 7
  // blank cells at the end of the next row: 5 for "pushi", 1 for the gap and 1 for itself. "second
  // line" leaves 29. The row of 34 characters leaves only 6, so there the key is refused with one
  // beep, "pushi" stays above, and the cursor waits at column 0 of the next row.
  struct Case {
    const char* name;
    std::vector<std::string_view> before;  // the rows, blank-padded here
    int row;                               // the cursor goes to this row
    std::vector<int> keys;                 // typed there after Home
    bool insert;
    std::vector<std::string_view> after;
    int cursor_row, cursor_col;  // 0-based in the text
    int beeps = 0;
  } cases[] = {
      {"overwrite: the word moves down and pushes the next row along",
       {"first row words here more words to pus", "second line"},
       0,
       Then({kEnd}, Typed("hing")),
       false,
       {"first row words here more words to", "pushing second line"},
       1,
       7},
      {"overwrite: typing goes on pushing until another key",
       {"first row words here more words to pus", "second line"},
       0,
       Then({kEnd}, Typed("hing on")),
       false,
       {"first row words here more words to", "pushing on second line"},
       1,
       10},
      {"insert: typing past the edge pushes the next row, a blank between",
       {"first row words here", "second"},
       0,
       Then({kEnd}, Typed(" more words to push past the edge")),
       true,
       {"first row words here more words to push", "past the edge second"},
       1,
       13},
      {"the blank at a wrap stays behind",
       {},
       0,
       Typed("aaaa bbbb cccc dddd eeee ffff gggg hhhhh iiii jjjj"),
       false,
       {"aaaa bbbb cccc dddd eeee ffff gggg hhhhh", "iiii jjjj"},
       1,
       9},
      {"a word of exactly 40 stays, typing goes on below",
       {"", "next"},
       0,
       Typed(kForty + "ab"),
       false,
       {kForty, "ab next"},
       1,
       2},
      {"a word of exactly 40 ended by a blank",
       {},
       0,
       Typed(kForty + " x"),
       false,
       {kForty, "x"},
       1,
       1},
      {"a next row that begins with a blank needs no other",
       {"one two three four five six seven eigh", " nine"},
       0,
       Then({kEnd}, Typed("tyx")),
       false,
       {"one two three four five six seven", "eightyx nine"},
       1,
       7},
      {"into a full next row: refused, nothing changes",
       {"first row words here more words to pus",
        "0123456789012345678901234567890123456789"},
       0,
       Then({kEnd}, Typed("hin")),
       false,
       {"first row words here more words to pushi",
        "0123456789012345678901234567890123456789"},
       1,
       0,
       1},
      {"a next row with room for the word but not the blank",
       {"first row words here more words to pus",
        "0123456789012345678901234567890123"},
       0,
       Then({kEnd}, Typed("hin")),
       false,
       {"first row words here more words to pushi",
        "0123456789012345678901234567890123"},
       1,
       0,
       1},
      {"the last row: the cursor stays on its last cell, more beeps",
       {"", "", "", "the last row of the box holds this tex"},
       3,
       Then({kEnd}, Typed("tsx")),
       false,
       {"", "", "", "the last row of the box holds this texts"},
       3,
       39,
       1},
      {"a word that wraps from the third row into the last",
       {"", "", "the third row ends in the middle of a w", "end"},
       2,
       Then({kEnd}, Typed("ord")),
       true,
       {"", "", "the third row ends in the middle of a", "word end"},
       3,
       4},
      {"typing that ran onto the last row stops at its end",
       {"", "", kThirtyNine},
       2,
       Then({kEnd}, Typed("b " + kForty + "d")),
       false,
       {"", "", kThirtyNineB, kForty},
       3,
       39,
       1},
      {"typing in the middle of a row overwrites as before",
       {"abc def", "next"},
       0,
       Typed("xy"),
       false,
       {"xyc def", "next"},
       0,
       2},
  };
  static constexpr Element kElements[] = {
      ControlStop(1, 1),
      TextBox(2, 3, 4, 40, 0, 0x4F, 0, flag::kWordWrap),
      ControlStop(1, 1),
  };
  static constexpr Description kComments{7, 46, 0x4F, kElements};
  // Builds the whole text, 4 rows of 40 making the 160 characters of the variable. Rows a case
  // leaves out come out blank.
  auto padded = [](const std::vector<std::string_view>& rows) {
    std::string text;
    for (int r = 0; r < 4; ++r) {
      std::string row(r < static_cast<int>(rows.size()) ? rows[r] : "");
      row.resize(40, ' ');
      text += row;
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal t;
    FakeClock fake;
    t.AttachClock(&fake);
    Screen s(t, fake);
    s.Blank();
    const std::string before = padded(c.before);
    auto memo = Var<160>(before);
    auto window = s.Open(kComments, {.vars = {memo}});
    s.Display();
    s.Alert(kCtrlEsc);
    s.Accept();
    // The box shows all 4 rows and so does not scroll: a screen row less `top` is the row of the
    // text, which is how the expected cursor is given.
    const int top = s.FieldRow(2), left = s.FieldCol(2);
    // A new screen starts in overwrite mode, so Ins goes in first, and only for the cases that
    // want insert.
    if (c.insert) t.Push(kIns);
    // The cursor enters at column 0 and Down keeps it there, so the keys start at the row's first
    // cell. The row can be 3 at most, since one more Down at the start of the last row would
    // complete the box.
    for (int i = 0; i < c.row; ++i) t.Push(kDown);
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    t.Push(kCtrlEsc);
    s.Accept();
    ASSERT_EQ(s.LastKey(), kCtrlEsc);
    std::string shown;
    for (int r = 0; r < 4; ++r) shown += TextAt(s.Cells(), top + r, left, 40);
    // Compared row by row so that a failure names the row. The text comes from the screen, as
    // Ctrl-Esc stores nothing in memo.
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(shown.substr(r * 40, 40), padded(c.after).substr(r * 40, 40))
          << "row " << r;
    }
    const Cursor& at = t.CursorAtKey(t.KeysRead() - 1);
    EXPECT_EQ(at.row - top, c.cursor_row);
    EXPECT_EQ(at.col - left, c.cursor_col);
    EXPECT_EQ(t.Beeps(), c.beeps);
  }
}

// One row of 5 is in sight over a text of two rows. The first Enter goes to row 2; the second
// would complete the box, but the text is all blank, so it beeps and the cursor stays. 'a' is
// typed there, at index 5 of memo, and Home brings the cursor back to the row's start, where Enter
// completes.
TEST_F(FieldsTest, RequiredTextBoxRefusesBlank) {
  static constexpr Element kElements[] = {
      ControlStop(1, 1),
      TextBox(1, 1, 1, 5, 0, 0x07, 0x70, flag::kRequired),
  };
  static constexpr Description kD{2, 10, 0x07, kElements};
  auto memo = Var<10>("");
  auto window = scr.Open(kD, {.vars = {memo}});
  scr.Accept();
  AcceptWith({kEnter, kEnter, 'a', kHome, kEnter});
  EXPECT_EQ(term.Beeps(), 1);
  // Key 2 is the 'a', so this is the screen just after the refusal: the blank required box is
  // drawn filled with 0xDB characters.
  EXPECT_EQ(TextAt(term.SeenAtKey(2), 2, 36, 5), std::string(5, '\xDB'));
  EXPECT_EQ(Str(memo), "     a    ");
  EXPECT_EQ(scr.LastField(), 2);
}

}  // namespace
}  // namespace lintel::screen

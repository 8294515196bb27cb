// The entry field through the scripted terminal: its keys, colours, the
// required test, alerts; insert mode and the cursor across windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/testing/field_test_fixture.h"

namespace lintel::screen {
namespace {

using namespace key;

// Each case types its keys into field 2 of the form, 8 cells at row 3, column 33, and compares the
// key, field, variable, screen and beeps afterwards. For the word keys, "ab cd ef" goes to 3, then
// 6, where X is typed; Ctrl-Left goes back to 6, then to 3, where Y lands, giving "ab Yd Xf".
TEST_F(FieldsTest, EntryFieldKeys) {
  struct Case {
    const char* name;
    std::string_view initial;
    // Held as int so that characters, 255 included, and key codes fit one list; each is narrowed
    // when it is pushed.
    std::vector<int> keys;
    int16_t want_key;
    int want_field;
    std::string_view want_var;  // the bound variable afterwards
    // What the field's cells hold, compared apart from the variable because the two can differ
    // until the field is stored.
    std::string_view want_shown;
    int want_beeps = 0;
  } cases[] = {
      {"overwrite",
       "hello",
       {'a', 'b', kEnter},
       kEnter,
       2,
       "abllo   ",
       "abllo   "},
      {"down completes",
       "hello",
       {'J', kDown},
       kDown,
       2,
       "Jello   ",
       "Jello   "},
      {"end then type",
       "hello",
       {kEnd, '!', kEnter},
       kEnter,
       2,
       "hello!  ",
       "hello!  "},
      {"insert",
       "hello",
       {kIns, 'a', 'b', kIns, 'c', kEnter},
       kEnter,
       2,
       "abcello ",
       "abcello "},
      {"insert into a full field beeps",
       "12345678",
       {kIns, 'x', kEnter},
       kEnter,
       2,
       "12345678",
       "12345678",
       1},
      {"typing past the end beeps",
       "",
       {'1', '2', '3', '4', '5', '6', '7', '8', '9', kEnter},
       kEnter,
       2,
       "12345678",
       "12345678",
       1},
      {"every character code types, 255 too",
       "hello",
       {255, 32, 254, kEnter},
       kEnter,
       2,
       "\xFF \xFElo   ",
       "\xFF \xFElo   "},
      {"pad keys and shift-space type",
       "abc",
       {kPadPlus, kPadMinus, kShiftSpace, 'x', kEnter},
       kEnter,
       2,
       "+- x    ",
       "+- x    "},
      {"backspace overwrites with a blank",
       "hello",
       {kEnd, kBackspace, kLeft, kBackspace, kEnter},
       kEnter,
       2,
       "he l    ",
       "he l    "},
      {"backspace in insert mode closes up",
       "hello",
       {kIns, kHome, kRight, kRight, kBackspace, kEnter},
       kEnter,
       2,
       "hllo    ",
       "hllo    "},
      {"backspace at the start does nothing",
       "hello",
       {kBackspace, kEnter},
       kEnter,
       2,
       "hello   ",
       "hello   "},
      {"del closes up",
       "hello",
       {kRight, kDel, kEnter},
       kEnter,
       2,
       "hllo    ",
       "hllo    "},
      {"del on the last cell takes it",
       "12345678",
       {kTab, kDel, kEnter},
       kEnter,
       2,
       "1234567 ",
       "1234567 "},
      {"tab to the end, again beeps",
       "ab",
       {kTab, kTab, kEnter},
       kEnter,
       2,
       "ab      ",
       "ab      ",
       1},
      {"shift-tab at the start beeps",
       "ab",
       {kShiftTab, kEnter},
       kEnter,
       2,
       "ab      ",
       "ab      ",
       1},
      {"shift-tab from the end",
       "ab",
       {kTab, kShiftTab, 'x', kEnter},
       kEnter,
       2,
       "xb      ",
       "xb      "},
      {"left and right beep at the ends",
       "ab",
       {kLeft, kTab, kRight, kHome, 'z', kEnter},
       kEnter,
       2,
       "zb      ",
       "zb      ",
       2},
      {"ctrl-home blanks",
       "hello",
       {kRight, kCtrlHome, 'x', kEnter},
       kEnter,
       2,
       "x       ",
       "x       "},
      {"ctrl-end blanks to the end",
       "hello",
       {kRight, kRight, kCtrlEnd, kEnter},
       kEnter,
       2,
       "he      ",
       "he      "},
      {"ctrl-backslash changes case",
       "hello",
       {Ctrl('\\'), Ctrl('\\'), kEnter},
       kEnter,
       2,
       "HEllo   ",
       "HEllo   "},
      {"pad star inserts a blank",
       "hello",
       {kRight, kPadStar, kEnter},
       kEnter,
       2,
       "h ello  ",
       "h ello  "},
      {"pad star in a full field beeps",
       "12345678",
       {kPadStar, kEnter},
       kEnter,
       2,
       "12345678",
       "12345678",
       1},
      {"ctrl-right and ctrl-left by words",
       "ab cd ef",
       {kCtrlRight, kCtrlRight, 'X', kCtrlLeft, kCtrlLeft, 'Y', kEnter},
       kEnter,
       2,
       "ab Yd Xf",
       "ab Yd Xf"},
      {"unused keys beep",
       "hello",
       {F(5), kCtrlEsc, kPgDn, kEnter},
       kEnter,
       2,
       "hello   ",
       "hello   ",
       3},
      {"esc unchanged goes back to field 1",
       "hello",
       {kEsc},
       kEsc,
       1,
       "hello   ",
       "hello   "},
      {"esc on changed text restores, then goes back",
       "hello",
       {'x', 'y', kEsc, kEsc},
       kEsc,
       1,
       "hello   ",
       "hello   "},
      {"esc restores, then editing goes on",
       "hello",
       {'x', kEsc, kEnd, '!', kEnter},
       kEnter,
       2,
       "hello!  ",
       "hello!  "},
      {"up restores and goes back",
       "hello",
       {'x', kUp},
       kUp,
       1,
       "hello   ",
       "hello   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal and screen for each case keep beeps and insert mode from carrying over; the
    // case that inserts into a full field ends with insert mode still on.
    ScriptedTerminal t;
    Screen s(t, clock);
    s.Blank();
    // Declared before the window, so the variables outlive it.
    auto a = Var<8>(c.initial), b = Var<8>("filled");
    auto window = s.Open(kForm, {.vars = {a, b}});
    s.Display();
    // Completes the control stop without a key, leaving field 2 next.
    s.Accept();
    // If the stop were not done, the keys below would go to the wrong field, so the test ends
    // here.
    ASSERT_EQ(s.LastField(), 1);
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    s.Accept();
    // A key left over means that the accept ended too early.
    EXPECT_EQ(t.Pending(), 0u);
    EXPECT_EQ(s.LastKey(), c.want_key);
    // Going back from field 2 gives 1: the stop completes at once and leaves Esc as the last key.
    EXPECT_EQ(s.LastField(), c.want_field);
    EXPECT_EQ(Str(a), c.want_var);
    EXPECT_EQ(TextAt(s.Cells(), 3, 33, 8), c.want_shown);
    EXPECT_EQ(t.Beeps(), c.want_beeps);
  }
}

// Follows one field from its resting look, through editing, to its look after completion.
TEST_F(FieldsTest, EntryFieldColoursCursorAndInsertMode) {
  auto a = Var<8>("abc"), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  EXPECT_EQ(At(3, 33, 8), "abc     ");
  EXPECT_EQ(Attr(3, 33), 0x4F);
  scr.Accept();
  // The stop read no key, so key 0 is Right, key 1 is Ins and key 2 is Enter. Each snapshot shows
  // the state before its key acts.
  AcceptWith({kRight, kIns, kEnter});
  // While worked in: selected colour, the cursor on the field.
  EXPECT_EQ(AttrAt(term.SeenAtKey(0), 3, 33), 0x70);
  EXPECT_TRUE(term.CursorAtKey(0).visible);
  EXPECT_EQ(term.CursorAtKey(0).col, 33);
  // Right has moved the cursor one cell, but Ins has not acted yet.
  EXPECT_EQ(term.CursorAtKey(1).col, 34);
  EXPECT_FALSE(term.CursorAtKey(1).insert);
  EXPECT_TRUE(term.CursorAtKey(2).insert);
  // Done: own colour again, the cursor as it was.
  EXPECT_EQ(Attr(3, 33), 0x4F);
  EXPECT_FALSE(scr.CursorState().visible);
  EXPECT_TRUE(scr.InsertMode());
  // Row, column and width of the field just completed.
  EXPECT_EQ(scr.CurrentPosition(), (Position{3, 33, 8}));
  // Insert mode holds for the next field too.
  AcceptWith({'Z', kEnter});
  // Overwriting would have given "Z" alone; the x is pushed right instead.
  EXPECT_EQ(Str(b), "Zx      ");
}

// Field 3 is bound to a blank variable, and Enter there is refused. Counting from field 2's Enter
// as key 0, the refused Enter is key 1, q is key 2 and the final Enter is key 3.
TEST_F(FieldsTest, RequiredFieldRefusesBlankWithBlocksUntilTheNextKey) {
  auto a = Var<8>("name"), b = Var<8>("");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  scr.Accept();
  AcceptWith({kEnter});  // field 2
  AcceptWith({kEnter, 'q', kEnter});
  EXPECT_EQ(term.Beeps(), 1);
  // The key after Enter is read with the field shown as blinking blocks in
  // its selected colour...
  EXPECT_EQ(TextAt(term.SeenAtKey(2), 3, 43, 8), std::string(8, '\xDB'));
  // The selected colour 0x70 with the blink bit 0x80 added.
  EXPECT_EQ(AttrAt(term.SeenAtKey(2), 3, 43), 0xF0);
  EXPECT_FALSE(term.CursorAtKey(2).visible);
  // ...and then acts in the field.
  EXPECT_EQ(TextAt(term.SeenAtKey(3), 3, 43, 8), "q       ");
  // The cursor, hidden while the blocks were shown, is back once q has been typed.
  EXPECT_TRUE(term.CursorAtKey(3).visible);
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(Str(b), "q       ");
}

TEST_F(FieldsTest, BackwardMovesNeverTestAField) {
  auto a = Var<8>("name"), b = Var<8>("");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Accept();
  AcceptWith({kEnter});  // field 2 done; field 3 is next
  // The first Esc leaves the blank field 3 for field 2, the second goes on to the stop.
  AcceptWith({kEsc, kEsc});
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), kEsc);
  // A refusal would have beeped, as it does for Enter on the same blank field.
  EXPECT_EQ(term.Beeps(), 0);
}

TEST_F(FieldsTest, AlertedKeyEndsTheFieldWithoutStoring) {
  auto a = Var<8>("old"), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  // Without an argument this empties the alert list, so only the two keys added next end a field.
  scr.Alert();
  scr.Alert(kCtrlEsc);
  scr.Alert(kCtrlEnter);
  scr.Accept();
  AcceptWith({'n', 'e', 'w', kCtrlEsc});
  EXPECT_EQ(scr.LastKey(), kCtrlEsc);
  // The field number stays at the field where the alerted key was pressed.
  EXPECT_EQ(scr.LastField(), 2);
  // The variable keeps its old value while the screen already shows the new text; the two disagree
  // until the field completes or Update is called.
  EXPECT_EQ(Str(a), "old     ");
  EXPECT_EQ(At(3, 33, 8), "new     ");
  EXPECT_EQ(term.Beeps(), 0);
  // The next accept comes back to the same field, still with the typed text.
  AcceptWith({kEnd, '!', kEnter});
  // The result starts with "new", not "old", so the field went on from its shown text and did not
  // reload the variable.
  EXPECT_EQ(Str(a), "new!    ");
  // Update copies what the fields show.
  AcceptWith({'y', kCtrlEnter});
  // Ctrl-Enter is alerted too, so the typed y is on screen only.
  EXPECT_EQ(Str(b), "x       ");
  scr.Update();
  EXPECT_EQ(Str(b), "y       ");
}

TEST_F(FieldsTest, AlertListTakesRangesAndAtMostSixteenEntries) {
  auto a = Var<8>(""), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Accept();
  // The whole range takes one entry of the list.
  scr.Alert(CtrlF(1), CtrlF(12));
  // Fifteen codes that are not typed here; with the range they fill the 16 entries.
  for (int i = 0; i < 15; ++i) scr.Alert(static_cast<int16_t>(3000 + i));
  scr.Alert(F(12));  // the 17th entry is not taken
  // F12 did not get into the list, so it only beeps as an unused key. Ctrl-F7 is inside the range
  // and ends the field.
  AcceptWith({F(12), CtrlF(7)});
  EXPECT_EQ(scr.LastKey(), CtrlF(7));
  EXPECT_EQ(term.Beeps(), 1);
  scr.Alert();
  // With the list empty, Ctrl-F7 no longer ends the field and Enter has to.
  AcceptWith({CtrlF(7), kEnter});
  EXPECT_EQ(scr.LastKey(), kEnter);
}

// Insert mode belongs to the screen and survives a window, whereas the cursor's place and
// visibility are put back when the window closes.
TEST_F(FieldsTest, InsertModeAndCursorAcrossWindows) {
  auto a = Var<8>("abc"), b = Var<8>("x");
  // Set before the window opens, so this is the state to be restored.
  scr.PlaceCursor(3, 10);
  {
    // The inner block closes the window at its end, which triggers the restoring checked below.
    auto window = scr.Open(kForm, {.vars = {a, b}});
    // Hidden inside the window on purpose: the cursor must still be visible again afterwards.
    scr.HideCursor();
    scr.Display();
    scr.Accept();
    // Ins is pressed once and not again, so insert mode is still on when the window closes.
    AcceptWith({kIns, kEnter});
  }
  // The cursor is back where it was before the window.
  EXPECT_TRUE(scr.CursorState().visible);
  EXPECT_EQ(scr.CursorState().row, 3);
  EXPECT_EQ(scr.CursorState().col, 10);
  auto c = Var<4>("yz");
  auto other = scr.Open(kStops, {.vars = {c}});
  scr.Display();
  // No key is waiting for this accept or the next, so both must complete without one before the
  // entry field is reached.
  scr.Accept();
  scr.Accept();
  AcceptWith({'w', kEnter});
  EXPECT_EQ(Str(c), "wyz ");  // still inserting
  EXPECT_TRUE(term.ShownCursor().insert);
}

// The break interrupts the field after two characters. It takes no key number itself: a and b are
// keys 0 and 1, the Enter that answers the box is key 2, and c is key 3.
TEST_F(FieldsTest, CtrlBreakWhileTypingShowsTheStopBoxAndTypingGoesOn) {
  auto a = Var<8>(""), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  scr.Accept();
  term.Type("ab");
  term.PushBreak();
  // Queued ahead of c, so the box takes this Enter and the field does not complete on it.
  term.Push(key::kEnter);  // in the stop box
  term.Type("c");
  AcceptWith({kEnter});
  EXPECT_EQ(TextAt(term.SeenAtKey(2), 13, 36, 10), "Ctrl-Break");
  // By the time c is read the box is gone and the field's cells are back as typed.
  EXPECT_EQ(TextAt(term.SeenAtKey(3), 3, 33, 8), "ab      ");
  // The c follows b, so the cursor position came through the interruption as well.
  EXPECT_EQ(Str(a), "abc     ");
  EXPECT_EQ(scr.LastKey(), kEnter);
}

}  // namespace
}  // namespace lintel::screen

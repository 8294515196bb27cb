// Accept, select, the completion pass and every field kind, driven through
// the scripted terminal.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "screen/testing/fake_clock.h"
#include "screen/testing/fixed_text.h"
#include "screen/testing/scripted_terminal.h"

namespace lintel::screen {
namespace {

using namespace key;

// Base fixture for the field tests: one scripted terminal, one fake clock and one screen that
// start blank. Accept pulls its keys from the terminal's queue, so a test pushes keys first,
// accepts, then compares the cells, the bound variables and the beep count.
class FieldsTest : public testing::Test {
 protected:
  FieldsTest() {
    term.AttachClock(&clock);
    // The fixed screen rows and columns used in the tests hold for a window opened on a fully
    // blanked screen, so this must come before a test's first Open.
    scr.Blank();
  }

  void Keys(std::initializer_list<int> keys) { term.Push(keys); }
  // Pushes the keys, accepts once and checks that every key was used.
  void AcceptWith(std::initializer_list<int> keys) {
    // The keys go behind any that are already queued, so text queued with term.Type beforehand is
    // used by the same accept and is covered by the count of leftovers below.
    term.Push(keys);
    scr.Accept();
    EXPECT_EQ(term.Pending(), 0u) << "keys left over";
  }
  // Reads the cells as they are now. What the operator saw while a field was being worked in is
  // gone once Accept returns; for that the tests read the snapshot from term.SeenAtKey(n), where n
  // counts from 0 over the keys read so far.
  std::string At(int row, int col, int len) const {
    return TextAt(scr.Cells(), row, col, len);
  }
  uint8_t Attr(int row, int col) const { return AttrAt(scr.Cells(), row, col); }

  // The terminal and the clock have to stay declared ahead of the screen: members are built in
  // declaration order, and the screen's initializer uses both.
  ScriptedTerminal term;
  FakeClock clock;
  Screen scr{term, clock};
};

// --- Entry fields ---

// A 4 x 20 window at row 2, column 31 (after a full blank): the entry
// fields are at screen row 3, columns 33 and 43.
constexpr Element kFormElements[] = {
    ControlStop(1, 1),
    EntryField(2, 3, 8, 0, 0x4F, 0x70),
    EntryField(2, 13, 8, 1, 0x4F, 0x70, flag::kRequired),
    ControlStop(4, 1),
};
// Element positions count from 1 inside the window, so with the window at row 2, column 31 the
// first entry field, at (2, 3), lands at row 2 + 2 - 1 = 3, column 31 + 3 - 1 = 33.
constexpr Description kForm{4, 20, 0x4F, kFormElements};

// Runs each key sequence through the first entry field of a fresh form. The field must complete
// within a single Accept that uses up the whole sequence, so every case ends with a key that
// leaves the field.
TEST_F(FieldsTest, EntryFieldKeys) {
  struct Case {
    const char* name;
    std::string_view initial;
    std::vector<int> keys;
    int16_t want_key;
    // 2 means that the entry field itself completed; 1 means that the key backed out of it into
    // the control stop, which then completed in its place.
    int want_field;
    std::string_view want_var;  // the bound variable afterwards
    // Compared apart from the variable because the cells and the variable are separate copies, and
    // a field can show text that it has not stored.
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
      {"del at the end beeps",
       "hello",
       {kTab, kDel, kEnter},
       kEnter,
       2,
       "hello   ",
       "hello   ",
       1},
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
  // Two cases worth tracing. Backspace outside insert mode: End, Backspace blanks the o, Left
  // steps onto the second l, and Backspace blanks the first, giving "he l". Words: two Ctrl-Rights
  // reach ef, X makes it Xf and leaves the cursor on the f, so the first Ctrl-Left only returns to
  // the X and the second reaches cd.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A terminal and screen per case, since insert mode outlives a field and would leak from the
    // insert cases into the next one. It also lets the beeps be compared as plain totals.
    ScriptedTerminal t;
    Screen s(t, clock);
    s.Blank();
    // Var pads the text with blanks to the full width, which is why the expected values carry
    // trailing blanks.
    auto a = Var<8>(c.initial), b = Var<8>("filled");
    auto window = s.Open(kForm, {.vars = {a, b}});
    s.Display();
    s.Accept();
    // Stops the case here if the control stop did not complete, because the keys below would
    // otherwise be fed to the wrong field.
    ASSERT_EQ(s.LastField(), 1);
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    s.Accept();
    EXPECT_EQ(t.Pending(), 0u);
    EXPECT_EQ(s.LastKey(), c.want_key);
    EXPECT_EQ(s.LastField(), c.want_field);
    EXPECT_EQ(Str(a), c.want_var);
    EXPECT_EQ(TextAt(s.Cells(), 3, 33, 8), c.want_shown);
    EXPECT_EQ(t.Beeps(), c.want_beeps);
  }
}

// Checks what the operator sees during the edit against what is left afterwards. The control stop
// reads no key, so key 0 is the Right, key 1 the Ins and key 2 the Enter.
TEST_F(FieldsTest, EntryFieldColoursCursorAndInsertMode) {
  auto a = Var<8>("abc"), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  EXPECT_EQ(At(3, 33, 8), "abc     ");
  EXPECT_EQ(Attr(3, 33), 0x4F);
  scr.Accept();
  // Each snapshot shows the state before its key acts: the cursor has moved to column 34 by key 1,
  // and insert mode, switched on by key 1, first shows at key 2.
  AcceptWith({kRight, kIns, kEnter});
  // While worked in: selected colour, the cursor on the field.
  EXPECT_EQ(AttrAt(term.SeenAtKey(0), 3, 33), 0x70);
  EXPECT_TRUE(term.CursorAtKey(0).visible);
  EXPECT_EQ(term.CursorAtKey(0).col, 33);
  EXPECT_EQ(term.CursorAtKey(1).col, 34);
  EXPECT_FALSE(term.CursorAtKey(1).insert);
  EXPECT_TRUE(term.CursorAtKey(2).insert);
  // Done: own colour again, the cursor as it was.
  EXPECT_EQ(Attr(3, 33), 0x4F);
  // The cursor is hidden again but insert mode stays on: the first belongs to the field being
  // worked in, the second to the screen.
  EXPECT_FALSE(scr.CursorState().visible);
  EXPECT_TRUE(scr.InsertMode());
  EXPECT_EQ(scr.CurrentPosition(), (Position{3, 33, 8}));
  // Insert mode holds for the next field too.
  AcceptWith({'Z', kEnter});
  // With insert mode carried over, the Z pushes the x to the right; in overwrite mode the result
  // would be a lone Z.
  EXPECT_EQ(Str(b), "Zx      ");
}

// A blank required field does not complete on Enter. The same Accept keeps running, beeps, and
// waits for another key, which then counts as ordinary input.
TEST_F(FieldsTest, RequiredFieldRefusesBlankWithBlocksUntilTheNextKey) {
  auto a = Var<8>("name"), b = Var<8>("");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  scr.Accept();
  AcceptWith({kEnter});  // field 2
  // Counting from 0, key 1 is the refused Enter, key 2 the q that is read while the blocks show,
  // and key 3 the Enter that completes the field.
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
  EXPECT_TRUE(term.CursorAtKey(3).visible);
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(Str(b), "q       ");
}

// The second entry field is both required and blank, yet Esc leaves it without a beep. The test
// for blanks applies to going forward; if it applied here too, the operator could not get out
// without typing something.
TEST_F(FieldsTest, BackwardMovesNeverTestAField) {
  auto a = Var<8>("name"), b = Var<8>("");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Accept();
  AcceptWith({kEnter});  // field 2 done; field 3 is next
  // One Accept uses both keys: the first Esc leaves field 3 for field 2, the second leaves field 2
  // for the control stop, and the accept returns when that completes.
  AcceptWith({kEsc, kEsc});
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), kEsc);
  EXPECT_EQ(term.Beeps(), 0);
}

// An alerted key returns control to the caller in the middle of an edit. The typed text stays on
// the screen, the variable keeps its old value, and the field counts as the last one although
// nothing was stored.
TEST_F(FieldsTest, AlertedKeyEndsTheFieldWithoutStoring) {
  auto a = Var<8>("old"), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  // Without arguments Alert empties the list; with a key it adds an entry.
  scr.Alert();
  scr.Alert(kCtrlEsc);
  scr.Alert(kCtrlEnter);
  scr.Accept();
  AcceptWith({'n', 'e', 'w', kCtrlEsc});
  EXPECT_EQ(scr.LastKey(), kCtrlEsc);
  EXPECT_EQ(scr.LastField(), 2);
  EXPECT_EQ(Str(a), "old     ");
  EXPECT_EQ(At(3, 33, 8), "new     ");
  EXPECT_EQ(term.Beeps(), 0);
  // The next accept comes back to the same field, still with the typed text.
  AcceptWith({kEnd, '!', kEnter});
  EXPECT_EQ(Str(a), "new!    ");
  // Update copies what the fields show.
  AcceptWith({'y', kCtrlEnter});
  // Still the old value, because Ctrl-Enter is alerted as well. A caller that wants the typed text
  // after an alerted key has to call Update.
  EXPECT_EQ(Str(b), "x       ");
  scr.Update();
  EXPECT_EQ(Str(b), "y       ");
}

TEST_F(FieldsTest, AlertListTakesRangesAndAtMostSixteenEntries) {
  auto a = Var<8>(""), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Accept();
  // A range takes up one entry however many keys it spans, so this and the 15 single codes below
  // fill the list to exactly 16.
  scr.Alert(CtrlF(1), CtrlF(12));
  for (int i = 0; i < 15; ++i) scr.Alert(static_cast<int16_t>(3000 + i));
  scr.Alert(F(12));  // the 17th entry is not taken
  // F12 did not get into the list, so it is an unused key that beeps. Ctrl-F7 lies inside the
  // range and ends the accept.
  AcceptWith({F(12), CtrlF(7)});
  EXPECT_EQ(scr.LastKey(), CtrlF(7));
  EXPECT_EQ(term.Beeps(), 1);
  // Once the list is emptied, Ctrl-F7 no longer ends the accept and the Enter behind it does.
  scr.Alert();
  AcceptWith({CtrlF(7), kEnter});
  EXPECT_EQ(scr.LastKey(), kEnter);
}

// The shape of the form procedures' loops: Ctrl-Enter updates, selects the
// current field and starts a completion pass.
constexpr Element kPassElements[] = {
    ControlStop(1, 1),
    EntryField(2, 3, 8, 0, 0x4F, 0x70, flag::kRequired),
    EntryField(3, 3, 8, 1, 0x4F, 0x70),
    EntryField(4, 3, 8, 2, 0x4F, 0x70, flag::kRequired),
    ControlStop(5, 1),
};
constexpr Description kPassForm{5, 20, 0x4F, kPassElements};

// In a completion pass each Accept completes one field from its present contents and reads no key.
// Here it runs from field 2 to the closing control stop and then switches itself off.
TEST_F(FieldsTest, CompletionPassCompletesEachFieldWithKeyZero) {
  auto a = Var<8>("n"), b = Var<8>(""), c = Var<8>("a");
  auto window = scr.Open(kPassForm, {.vars = {a, b, c}});
  scr.Display();
  scr.Alert(kCtrlEnter);
  scr.Accept();
  AcceptWith({'z', kCtrlEnter});  // in field 2
  EXPECT_EQ(scr.LastKey(), kCtrlEnter);
  scr.Update();
  EXPECT_EQ(Str(a), "z       ");
  // The order matters: SelectCurrent makes field 2 the next one, and SelectNothing starts the pass
  // from whichever field is next. Without the first call, the place to start would be left to how
  // the previous accept ended.
  scr.SelectCurrent();
  scr.SelectNothing();
  // The last key is cleared as soon as the pass starts, before any field completes, so a loop that
  // tests for Ctrl-Enter does not see the same press twice.
  EXPECT_EQ(scr.LastKey(), 0);
  std::vector<int> completed;
  for (int i = 0; i < 4; ++i) {
    scr.Accept();
    EXPECT_EQ(scr.LastKey(), 0);
    completed.push_back(scr.LastField());
  }
  // Field 3 is blank but not required, so the pass goes through it. Field 4 is required and passes
  // because it holds text.
  EXPECT_EQ(completed, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_FALSE(scr.CompletionPass());
  // Only the z and the Ctrl-Enter typed before the pass were read.
  EXPECT_EQ(term.KeysRead(), 2u);
}

// Same steps as a full pass, but field 4 is required and blank. The pass ends there and the field
// turns into an ordinary edit inside the same Accept.
TEST_F(FieldsTest, CompletionPassStopsOnABlankRequiredField) {
  auto a = Var<8>("n"), b = Var<8>(""), c = Var<8>("");
  auto window = scr.Open(kPassForm, {.vars = {a, b, c}});
  scr.Display();
  scr.Alert(kCtrlEnter);
  scr.Accept();
  AcceptWith({kCtrlEnter});  // in field 2, unchanged
  scr.Update();
  scr.SelectCurrent();
  scr.SelectNothing();
  // These two accepts complete fields 2 and 3 without a key; the third, below, is the one that
  // meets the blank field.
  scr.Accept();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 3);
  // Field 4 refuses: a beep, the blocks, and the operator works in it.
  AcceptWith({'x', 'y', kEnter});
  EXPECT_EQ(term.Beeps(), 1);
  EXPECT_FALSE(scr.CompletionPass());
  EXPECT_EQ(scr.LastField(), 4);
  EXPECT_EQ(scr.LastKey(), kEnter);
  // Key 0 was the Ctrl-Enter, so key 1 is the x, read while the blocks were still showing.
  EXPECT_EQ(TextAt(term.SeenAtKey(1), 5, 33, 8), std::string(8, '\xDB'));
  EXPECT_EQ(Str(c), "xy      ");
}

// Lets a caller reject a value in the middle of a pass. Selecting the field that has just
// completed means that the operator has to work in it again; had the pass gone on, the field would
// complete with the same value and the caller would loop without end.
TEST_F(FieldsTest, SelectingTheFieldJustCompletedStopsThePass) {
  auto a = Var<8>("n"), b = Var<8>(""), c = Var<8>("a");
  auto window = scr.Open(kPassForm, {.vars = {a, b, c}});
  scr.Display();
  scr.Accept();
  scr.SelectAfter();
  scr.SelectNothing();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 2);
  EXPECT_TRUE(scr.CompletionPass());
  scr.Select(3);  // another field: the pass goes on from there
  EXPECT_TRUE(scr.CompletionPass());
  scr.Select(2);  // as a duplicate name does
  EXPECT_FALSE(scr.CompletionPass());
  // With the pass off, field 2 waits for a real key again.
  AcceptWith({kEnter});
  EXPECT_EQ(scr.LastField(), 2);
}

// The relative selects work from the last completed field, not from the one that is due next.
// After field 2 completes, SelectBefore gives field 1 although field 3 was due.
TEST_F(FieldsTest, SelectBeforeAndAfterCountFromTheLastCompletedField) {
  auto a = Var<8>("n"), b = Var<8>(""), c = Var<8>("a");
  auto window = scr.Open(kPassForm, {.vars = {a, b, c}});
  scr.Display();
  scr.Accept();
  scr.SelectAfter();
  AcceptWith({kEnter});
  EXPECT_EQ(scr.LastField(), 2);
  scr.SelectBefore();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  scr.SelectCurrent();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  scr.Select(5);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 5);
  scr.Accept();  // after the last field comes field 1
  EXPECT_EQ(scr.LastField(), 1);
  // Field 1 was the last to complete, so with the select ignored the next accept goes to field 2.
  scr.Select(9);  // no such field: nothing changes
  AcceptWith({kEnter});
  EXPECT_EQ(scr.LastField(), 2);
}

// --- Control stops ---

constexpr Element kStopsElements[] = {
    ControlStop(1, 1),
    ControlStop(1, 1),
    EntryField(2, 1, 4, 0, 0x07, 0x70),
};
// Two control stops at the same place ahead of one entry field, so that going back from the field
// can be told from going back to the very start.
constexpr Description kStops{3, 10, 0x07, kStopsElements};

TEST_F(FieldsTest, EscPassesBackThroughTheControlStops) {
  auto a = Var<4>("");
  auto window = scr.Open(kStops, {.vars = {a}});
  // 0 stands for no field completed yet in this window.
  EXPECT_EQ(scr.LastField(), 0);
  EXPECT_EQ(scr.LastKey(), 0);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), 0);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 2);
  // Control stops complete without waiting, so getting as far as the entry field has cost no key.
  EXPECT_EQ(term.KeysRead(), 0u);
  // Esc in the entry field backs into field 2, which completes at once with
  // the Esc still as the last key; selecting the field before runs field 1.
  AcceptWith({kEsc});
  EXPECT_EQ(scr.LastField(), 2);
  EXPECT_EQ(scr.LastKey(), kEsc);
  scr.SelectBefore();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), kEsc);
}

// --- Variables bound by accessor ---

// A variable like a record file's memo: a later read of the file can leave
// it in another buffer, so a span taken earlier would show a stale one.
template <std::size_t N>
struct MovingVar {
  // The two buffers hold different text, so a read or write that reaches the wrong one shows up in
  // the comparison.
  std::array<std::array<char, N>, 2> buffers{Var<N>("first"), Var<N>("second")};
  int current = 0;
  // Counts the calls, so that a test can tell how often the screen asks for the variable.
  int asked = 0;
  // The accessor captures this object by address, so the object has to stay in place and outlive
  // every window that is bound through it.
  VarAccessor Accessor() {
    return [this] {
      ++asked;
      return std::span<char>(buffers[current]);
    };
  }
};

// At screen row 3, column 33 (after a full blank): the entry field; rows 4-5
// from column 33: the text box.
constexpr Element kBoundElements[] = {
    ControlStop(1, 1),
    EntryField(2, 3, 8, 0, 0x4F, 0x70),
    TextBox(3, 3, 2, 10, 1, 0x4F, 0x70),
    Menu(1, 15, 2, 2, 0x4F, 0x70),
    Item(1, 15, "A", 0x4F, 0x70),
    Item(2, 15, "B", 0x4F, 0x70),
};
constexpr Description kBound{5, 20, 0x4F, kBoundElements};

// Moves the bound variables between steps and checks that display, edit, choice and Update each go
// to the buffer that is current at that moment.
TEST_F(FieldsTest, AccessorBoundVariablesAreAskedAtEachReadAndWrite) {
  MovingVar<8> name;
  MovingVar<20> memo;
  MovingVar<1> letter;
  letter.buffers = {Var<1>("A"), Var<1>("B")};
  Bindings bindings;
  bindings.accessors[0] = name.Accessor();
  bindings.accessors[1] = memo.Accessor();
  bindings.accessors[2] = letter.Accessor();
  auto window = scr.Open(kBound, bindings);
  scr.Display();
  EXPECT_EQ(At(3, 33, 8), "first   ");
  EXPECT_EQ(At(4, 33, 10), "first     ");

  // The variables move between two displays: the second shows where they
  // are now.
  name.current = memo.current = 1;
  scr.Display();
  EXPECT_EQ(At(3, 33, 8), "second  ");
  EXPECT_EQ(At(4, 33, 10), "second    ");

  // Editing stores where the variable is when the field completes.
  scr.Accept();
  AcceptWith({'X', kEnter});
  EXPECT_EQ(Str(name.buffers[1]), "Xecond  ");
  EXPECT_EQ(Str(name.buffers[0]), "first   ");
  // The text box still shows the text of buffer 1 when its variable moves to buffer 0. The edit
  // works on what is shown, so buffer 0 ends up with "Yecond" and not with a changed "first".
  memo.current = 0;
  // The first Enter goes to the start of the second row, the box's last, and the second Enter
  // completes from there.
  AcceptWith({'Y', kEnter, kEnter});
  EXPECT_EQ(Str(memo.buffers[0]), "Yecond              ");
  EXPECT_EQ(Str(memo.buffers[1]), "second              ");
  // The menu's bar starts on the item its variable holds now (B), and the
  // choice goes where the variable is.
  letter.current = 1;
  // With the bar starting on B, one Up reaches A. Had it started on A, Up would have led
  // elsewhere.
  AcceptWith({kUp, kEnter});
  EXPECT_EQ(scr.Choice(), 1);
  EXPECT_EQ(Str(letter.buffers[1]), "A");
  EXPECT_EQ(Str(letter.buffers[0]), "A");

  // Update writes every shown value where its variable is now.
  name.current = 0;
  memo.current = 1;
  const int asked = name.asked;
  scr.Update();
  // One call for the single write: Update takes a fresh span instead of keeping the one from an
  // earlier step.
  EXPECT_EQ(name.asked, asked + 1);
  EXPECT_EQ(Str(name.buffers[0]), "Xecond  ");
  EXPECT_EQ(Str(memo.buffers[1]), "Yecond              ");

  // A span bound the old way still works beside them.
  auto plain = Var<8>("plain");
  // The variable numbers are shared by both kinds of binding: 0 comes from the span here, 1 from
  // the accessor.
  Bindings mixed{.vars = {plain}};
  mixed.accessors[1] = memo.Accessor();
  auto inner = scr.Open(kBound, mixed);
  scr.Display();
  // This window opens while another is still up, so its place is asked for instead of written out.
  EXPECT_EQ(TextAt(scr.Cells(), scr.FieldRow(2), scr.FieldCol(2), 8),
            "plain   ");
}

// --- Menu ---

constexpr Element kMenuElements[] = {
    ControlStop(6, 26),
    ControlStop(6, 26),
    Menu(8, 4, 0, 5, 0x31, 0x70, flag::kRequired),
    Item(8, 4, " View / Edit Database by Door Name ", 0x31, 0x70),
    Item(10, 3, " View / Edit Database by Door Author ", 0x31, 0x70),
    Item(12, 9, " Print Door Master List ", 0x31, 0x70),
    Item(14, 12, " About the Program ", 0x31, 0x70),
    Item(16, 18, " Quit ", 0x31, 0x70),
};
// The five items follow their menu and take no field numbers of their own: the menu is field 3 and
// also the last field.
constexpr Description kMenu{17, 41, 0x3F, kMenuElements};

// Opens the main menu and completes both control stops, so each test starts with the menu as the
// next field.
class MenuTest : public FieldsTest {
 protected:
  // The window is bound to the value, so the value must be declared first. That also makes the
  // window go away before the variable it may write to.
  MenuTest() : window(scr.Open(kMenu, {.vars = {value}})) {
    scr.Alert(kCtrlEnter);
    scr.Accept();
    scr.Accept();
  }
  // The item whose text is in the selected colour on the screen as it was
  // when key `n` was read; 0 for none.
  int BarAt(const Grid& grid) const {
    // The item positions moved to the screen, with the window at row 2, column 20: item 1 at (8,
    // 4) gives row 2 + 8 - 1 = 9, column 20 + 4 - 1 = 23. They have to follow any change to the
    // menu's elements.
    const int rows[] = {9, 11, 13, 15, 17}, cols[] = {23, 22, 28, 31, 37};
    for (int i = 0; i < 5; ++i) {
      if (AttrAt(grid, rows[i], cols[i]) == 0x70) return i + 1;
    }
    return 0;
  }

  std::array<char, 32> value = Var<32>("");
  Screen::Window window;
};

// Tries all 20 moves from the five items. Up and Down wrap at the ends. Left and Right look for an
// item that starts further to that side, and fall back to the nearest one when there is none: item
// 2 has the smallest column, 3, so its Left goes to item 1.
TEST_F(MenuTest, NeighboursOfTheMainMenu) {
  // item: up, down, left, right.
  const int want[5][4] = {
      {5, 2, 2, 3}, {1, 3, 1, 1}, {2, 4, 2, 4}, {3, 5, 3, 5}, {4, 1, 4, 4}};
  const int16_t dirs[4] = {kUp, kDown, kLeft, kRight};
  for (int item = 1; item <= 5; ++item) {
    for (int d = 0; d < 4; ++d) {
      SCOPED_TRACE(testing::Message() << "item " << item << " dir " << d);
      // The bar starts on the item stored by the previous round, so Home brings it to item 1 first
      // and item - 1 Tabs then reach the one under test.
      term.Push(kHome);
      for (int i = 1; i < item; ++i) term.Push(kTab);
      term.Push(dirs[d]);
      term.Push(kEnter);
      scr.Accept();
      EXPECT_EQ(scr.Choice(), want[item - 1][d]);
      // The menu is the last field, so without this the next accept would go to field 1.
      scr.Select(3);
    }
  }
  EXPECT_EQ(term.Beeps(), 0);
}

// One window serves all cases. A choice of 0 means that the menu was left without choosing.
// Letters move the bar to the next item that begins with them, in either case, and start over
// after the last match: from item 1, the keys v, V, v visit 2, 1 and 2.
TEST_F(MenuTest, Keys) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    int want_choice;
    int want_field;
    int16_t want_key;
    int want_beeps = 0;
  } cases[] = {
      {"enter chooses the first item", {kEnter}, 1, 3, kEnter},
      {"up wraps to quit", {kUp, kEnter}, 5, 3, kEnter},
      {"up then down is item 1 again", {kUp, kDown, kEnter}, 1, 3, kEnter},
      {"tab on quit wraps", {kEnd, kTab, kEnter}, 1, 3, kEnter},
      {"shift-tab on item 1 wraps", {kShiftTab, kEnter}, 5, 3, kEnter},
      {"home and end", {kEnd, kUp, kHome, kDown, kEnter}, 2, 3, kEnter},
      {"q moves to quit without choosing", {'q', kEnter}, 5, 3, kEnter},
      {"v alternates", {'v', 'V', 'v', kEnter}, 2, 3, kEnter},
      {"p and a", {'p', 'a', kEnter}, 4, 3, kEnter},
      {"no match beeps", {'x', '!', kEnter}, 1, 3, kEnter, 2},
      {"other keys beep", {kF1, kPgDn, kBackspace, kEnter}, 1, 3, kEnter, 3},
      {"esc backs out without a choice", {kDown, kEsc}, 0, 2, kEsc},
      {"alerted ctrl-enter", {kDown, kCtrlEnter}, 0, 3, kCtrlEnter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The terminal is shared by the cases, so its beeps are compared as a difference.
    const int beeps = term.Beeps();
    for (int k : c.keys) term.Push(static_cast<int16_t>(k));
    scr.Accept();
    EXPECT_EQ(term.Pending(), 0u);
    EXPECT_EQ(scr.Choice(), c.want_choice);
    EXPECT_EQ(scr.LastField(), c.want_field);
    EXPECT_EQ(scr.LastKey(), c.want_key);
    EXPECT_EQ(term.Beeps() - beeps, c.want_beeps);
    // Blanks the stored choice; otherwise the next case would start with the bar on the item
    // chosen here and not on the first.
    value = Var<32>("");
    scr.Select(3);
  }
}

// The item is 37 characters and the variable 32, so the stored text is cut off. The first two
// items agree for 30 characters, so the last two stored, "Au" against "Na", still let the menu
// find the right one.
TEST_F(MenuTest, ChoosingStoresTheTextAndTheBarStartsOnIt) {
  AcceptWith({kDown, kEnter});
  EXPECT_EQ(Str(value), " View / Edit Database by Door Au");
  EXPECT_EQ(scr.CurrentPosition(), (Position{11, 22, 37}));
  EXPECT_EQ(BarAt(scr.Cells()), 0);  // shown in its own colour again
  // After the menu, the last field, these two accepts go through the control stops again to return
  // to it.
  scr.Accept();
  scr.Accept();
  AcceptWith({kEnter});
  EXPECT_EQ(scr.Choice(), 2);
  // Key 2 is the Enter of the second visit, so the bar is on item 2 before any key has moved it.
  EXPECT_EQ(BarAt(term.SeenAtKey(2)), 2);
  scr.Select(3);
  AcceptWith({'a', kEsc});  // Esc: the value stays
  EXPECT_EQ(Str(value), " View / Edit Database by Door Au");
}

// The alerted Ctrl-Enter leaves the menu without a choice, but the place of the bar is kept. The
// completion pass then turns that item into the choice and stores its text without reading a key.
TEST_F(MenuTest, CtrlEnterChoosesTheItemUnderTheBar) {
  AcceptWith({kDown, kDown, kCtrlEnter});
  EXPECT_EQ(BarAt(term.SeenAtKey(2)), 3);
  scr.Update();
  scr.SelectCurrent();
  scr.SelectNothing();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.Choice(), 3);
  EXPECT_EQ(scr.LastKey(), 0);
  EXPECT_EQ(Str(value), " Print Door Master List         ");
  // The menu is the last field, so the pass ends with it.
  EXPECT_FALSE(scr.CompletionPass());
  // The next accept starts again at field 1.
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
}

// Each snapshot is taken as its key is read, so it shows the result of the key before: item 1 at
// the start, 5 after the q, 4 after the Up.
TEST_F(MenuTest, BarMovesAreSeenBeforeTheNextKey) {
  AcceptWith({'q', kUp, kEnter});
  EXPECT_EQ(BarAt(term.SeenAtKey(0)), 1);
  EXPECT_EQ(BarAt(term.SeenAtKey(1)), 5);
  EXPECT_EQ(BarAt(term.SeenAtKey(2)), 4);
  EXPECT_EQ(scr.Choice(), 4);
}

// A menu without the required flag, two items in a row and one below.
constexpr Element kPlainMenuElements[] = {
    ControlStop(1, 1),
    Menu(1, 1, -1, 3, 0x07, 0x70),
    Item(1, 1, "Alpha", 0x07, 0x70),
    Item(1, 10, "Beta", 0x07, 0x70),
    Item(3, 1, "Gamma", 0x07, 0x70),
    ControlStop(1, 1),
};
// The variable number -1 binds none, so this menu can be opened without any bindings and reports
// its result through Choice alone.
constexpr Description kPlainMenu{3, 20, 0x07, kPlainMenuElements};

// Without the required flag the ends of the menu are exits: going back past the first item leaves
// for the field before, and going forward past the last completes the menu with choice 0. A caller
// must therefore check the choice and not just the field.
TEST_F(FieldsTest, MenuWithoutWrap) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    int want_choice;
    int want_field;
    int16_t want_key;
  } cases[] = {
      {"up on top backs out", {kUp}, 0, 1, kUp},
      {"down at the bottom completes without a choice",
       {kDown, kDown},
       0,
       2,
       kDown},
      {"right on the same row", {kRight, kEnter}, 2, 2, kEnter},
      {"down from beta to gamma", {kRight, kDown, kEnter}, 3, 2, kEnter},
      {"up from gamma to alpha", {kEnd, kUp, kEnter}, 1, 2, kEnter},
      {"left from alpha: nearest of all", {kLeft, kEnter}, 3, 2, kEnter},
      {"tab past the end completes", {kTab, kTab, kTab}, 0, 2, kTab},
      {"shift-tab before the start backs out", {kShiftTab}, 0, 1, kShiftTab},
  };
  // Left from Alpha finds nothing on that side and takes the nearest item of all: Gamma, two rows
  // down, rather than Beta, nine columns away.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal t;
    Screen s(t, clock);
    s.Blank();
    auto window = s.Open(kPlainMenu);
    s.Accept();
    for (int k : c.keys) t.Push(static_cast<int16_t>(k));
    s.Accept();
    EXPECT_EQ(t.Pending(), 0u);
    EXPECT_EQ(s.Choice(), c.want_choice);
    EXPECT_EQ(s.LastField(), c.want_field);
    EXPECT_EQ(s.LastKey(), c.want_key);
  }
}

// With the immediate flag a matching letter both moves the bar and completes the menu, so no Enter
// is pushed. The blank cannot pick the blank item and beeps.
TEST_F(FieldsTest, ImmediateMenuChoosesOnALetter) {
  static constexpr Element kElements[] = {
      ControlStop(1, 1),
      Menu(1, 1, 0, 2, 0x07, 0x70, flag::kImmediate),
      Item(1, 1, " Yes ", 0x07, 0x70),
      Item(2, 1, "     ", 0x07, 0x70),  // a blank item has no letter
      ControlStop(1, 1),
  };
  static constexpr Description kD{3, 10, 0x07, kElements};
  auto v = Var<5>("");
  auto window = scr.Open(kD, {.vars = {v}});
  scr.Accept();
  AcceptWith({' ', 'y'});
  EXPECT_EQ(scr.Choice(), 1);
  EXPECT_EQ(Str(v), " Yes ");
  EXPECT_EQ(term.Beeps(), 1);
}

// --- Pause field ---

constexpr Element kPauseElements[] = {
    ControlStop(1, 1),
    PauseField(3, 4, " ESC to EXIT ", 0, flag::kFromBelow),
    ControlStop(3, 20),
    PauseField(1, 5, "", 0x4F),
};
// Both kinds of prompt: field 2 has a text and takes its colour from the cells beneath it, field 4
// has no text at all.
constexpr Description kPause{3, 30, 0x4F, kPauseElements};

// Esc and Up go back to the field before; the other keys tried, a function key and a plain letter
// among them, complete the pause.
TEST_F(FieldsTest, PauseFieldKeys) {
  struct Case {
    int16_t key;
    int want_field;
  } cases[] = {{kEsc, 1}, {kUp, 1}, {kEnter, 2}, {'x', 2}, {kF1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Opened anew in each round, so that the field count starts over and the first accept
    // completes field 1 again.
    auto window = scr.Open(kPause);
    scr.Accept();
    AcceptWith({c.key});
    EXPECT_EQ(scr.LastField(), c.want_field);
    EXPECT_EQ(scr.LastKey(), c.key);
  }
}

TEST_F(FieldsTest, PausePromptShowsWhileWaitingAndTheScreenComesBack) {
  auto window = scr.Open(kPause);  // at row 2, column 26
  // A copy of the whole grid taken before the prompt appears, so the comparisons below catch a
  // change to any cell.
  const Grid before = scr.Cells();
  scr.Accept();
  AcceptWith({kEnter});
  EXPECT_EQ(TextAt(term.SeenAtKey(0), 4, 29, 13), " ESC to EXIT ");
  EXPECT_EQ(AttrAt(term.SeenAtKey(0), 4, 29), 0x4F);
  EXPECT_EQ(scr.Cells(), before);
  EXPECT_EQ(scr.CurrentPosition(), (Position{4, 29, 13}));
  // An empty prompt still waits for a key.
  scr.Accept();
  scr.Select(4);
  AcceptWith({kUp});
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.Cells(), before);
  // In a completion pass the pause shows nothing and reads no key.
  scr.Select(2);
  scr.SelectNothing();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 2);
  EXPECT_EQ(scr.LastKey(), 0);
  // The Enter and the Up from the two earlier pauses; the pause in the pass added none.
  EXPECT_EQ(term.KeysRead(), 2u);
}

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
// The group repeats the bar and the display field over five rows, one row apart. The 2 ahead of
// the bar's flags is the field that Esc goes to.
constexpr Description kList{8, 20, 0x1F, kListElements};

// Opens the list with its row index bound to a member and F1 alerted. The index is declared ahead
// of the window because the window is given its address.
class PointerTest : public FieldsTest {
 protected:
  PointerTest() : window(scr.Open(kList, {.index = &index})) { scr.Alert(kF1); }
  // Writes just the rows it is given, counted from 1, and leaves the others as they were. A test
  // that needs a row blank after an earlier fill has to pass an empty text for it.
  void Fill(std::vector<std::string_view> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      scr.Assign(1, rows[i], static_cast<int>(i + 1));
    }
  }
  void ToTheBar() {
    scr.Accept();
    scr.Accept();
  }
  // The list row that shows in the bar's selected colour (screen rows 4-8).
  static int BarRow(const Grid& grid) {
    // List row 1 is window row 3, which is screen row 2 + 3 - 1 = 4; column 32 is the first one
    // the bar covers.
    for (int r = 1; r <= 5; ++r) {
      if (AttrAt(grid, 3 + r, 32) == 0x07) return r;
    }
    return 0;
  }

  int index = 0;
  Screen::Window window;
};

// Separates the three results of the bar: the field that completed, the row left in the index, and
// the choice, which is 0 when no row was chosen. Down from row 3 finds rows 4 and 5 blank, so it
// completes with index 5 and choice 0, whereas a character on row 2 completes with that row
// chosen.
TEST_F(PointerTest, Keys) {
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
    Fill({"Alpha", "Bravo", "Charlie", "", ""});
    // Starts over at the first control stop, as the previous case may have ended on field 2 or 3.
    scr.Select(1);
    ToTheBar();
    // Set right before the bar's own accept, which takes its starting row from here.
    index = c.start;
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

// With rows 2 and 4 blank, Down steps from 1 to 3 to 5 and Up goes back to 3; the snapshots follow
// these moves key by key.
TEST_F(PointerTest, BlankRowsAreSkippedAndTheBarShowsReversed) {
  Fill({"Alpha", "", "Charlie", "", "Echo"});
  ToTheBar();
  AcceptWith({kDown, kDown, kUp, kEnter});
  EXPECT_EQ(BarRow(term.SeenAtKey(0)), 1);
  EXPECT_EQ(BarRow(term.SeenAtKey(1)), 3);
  EXPECT_EQ(BarRow(term.SeenAtKey(2)), 5);
  EXPECT_EQ(BarRow(term.SeenAtKey(3)), 3);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(BarRow(scr.Cells()), 0);
  // Off the bar, the row shows the painted 0x70 again; the bar itself was the same colour
  // reversed, 0x07.
  EXPECT_EQ(Attr(6, 32), 0x70);
  EXPECT_EQ(scr.CurrentPosition(), (Position{6, 32, 18}));
}

// A bar with no row to stand on completes without waiting, since there is nothing the operator
// could choose. The last key is left alone, so a caller can see an older key here and needs the
// choice of 0 to recognise an empty list.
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
  // The other rows are blank, so the bar starts on row 1 and the Down runs through to row 5.
  AcceptWith({kDown});  // one door: Down completes with Down
  EXPECT_EQ(index, 5);
  Fill({""});
  scr.Select(3);
  scr.Accept();
  EXPECT_EQ(scr.LastKey(), kDown);
  EXPECT_EQ(scr.Choice(), 0);
}

// Running off the end leaves the index on row 5, which is blank here. The next visit therefore
// falls back to the first row instead of starting on an empty one.
TEST_F(PointerTest, AfterRunningToTheLastRowTheNextAcceptStartsOnRowOne) {
  Fill({"Alpha", "Bravo"});
  ToTheBar();
  AcceptWith({kDown, kDown});
  EXPECT_EQ(index, 5);
  EXPECT_EQ(scr.LastKey(), kDown);
  scr.Accept();  // through the stops
  scr.Accept();
  AcceptWith({kEnter});
  EXPECT_EQ(BarRow(term.SeenAtKey(2)), 1);
  EXPECT_EQ(index, 1);
}

// After an alerted key the next accept stays in the bar, on the row in the index, so a caller can
// act on F1 and carry on. After an ordinary completion the next accept would go on to field 1.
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

// The bar is already the next field, so the pass can start without selecting it first. It takes
// the row from the index as the choice, as if Enter had been pressed on it.
TEST_F(PointerTest, CompletionPassChoosesTheRow) {
  Fill({"Alpha", "Bravo"});
  ToTheBar();
  index = 2;
  scr.SelectNothing();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.Choice(), 2);
  EXPECT_EQ(term.KeysRead(), 0u);
}

// The required flag makes the ends wrap where a plain bar would back out or complete. Row 4 is
// never filled, so the wrap passes over it and Up from row 1 lands on row 3.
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
  for (int r = 1; r <= 3; ++r) scr.Assign(1, "row", r);
  scr.Accept();
  AcceptWith({kUp, kEnter});
  EXPECT_EQ(scr.Choice(), 3);
  EXPECT_EQ(scr.FieldRow(2), 2 + 4);  // the row step is 2
  scr.Accept();
  // The bar starts on row 3, where the last choice left it: Down wraps to row 1 and Tab goes on to
  // row 2.
  AcceptWith({kDown, kTab, kEnter});
  EXPECT_EQ(scr.Choice(), 2);
  scr.Accept();
  AcceptWith({kShiftTab, kShiftTab, kEnter});
  EXPECT_EQ(scr.Choice(), 3);
}

// --- Text box ---

// 3 rows of 10 over a 40-character variable (4 rows), at screen rows 3-5,
// columns 33-42.
constexpr Element kBoxElements[] = {
    ControlStop(1, 1),
    TextBox(2, 3, 3, 10, 0, 0x4F, 0, flag::kReverse | flag::kWordWrap),
    ControlStop(1, 1),
};
constexpr Description kBox{5, 20, 0x4F, kBoxElements};

// Opens a box that is one row shorter than its variable, so the last row can be reached only by
// scrolling.
class TextBoxTest : public FieldsTest {
 protected:
  void Start(std::string_view text) {
    memo = Var<40>(text);
    // The window is held in an optional so that it can be opened after the text has been set, and
    // not in the constructor.
    window.emplace(scr.Open(kBox, {.vars = {memo}}));
    scr.Display();
    scr.Alert(kCtrlEsc);
    scr.Accept();
  }
  std::vector<std::string> Rows() const {
    return {At(3, 33, 10), At(4, 33, 10), At(5, 33, 10)};
  }

  std::array<char, 40> memo{};
  std::optional<Screen::Window> window;
};

// The row is full after "hello worl"; the d does not fit, so the whole word moves down. The same
// happens to "again". The cursor is then on row 3, so one Enter goes to the start of row 4 and the
// next one completes.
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

// The ten letters leave no blank to break at, so the word is split and the k starts row 2. From
// there it takes two Enters to reach row 4 and a third to complete.
TEST_F(TextBoxTest, WordAsWideAsTheRowDoesNotWrap) {
  Start("");
  term.Type("abcdefghijkl");
  AcceptWith({kEnter, kEnter, kEnter});
  EXPECT_EQ(Str(memo).substr(0, 20), "abcdefghijkl        ");
}

// The keys reach row 4 by scrolling, go up and down once, and overwrite its first letter. The next
// Down is not at the start of the row, so it returns there with a beep, and the Enter completes.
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
  // The fourth row begins at offset 30, three rows of ten characters.
  EXPECT_EQ(Str(memo).substr(30), "Xow four  ");
  EXPECT_EQ(scr.LastKey(), kEnter);
}

// The X is typed at the start of row 2 and later replaced by the S; the Y at the end of row 1 is
// replaced by the T. Typing in the last column carries the cursor on to the next row, which is why
// the Shift-Tabs after the T find themselves at the start of row 2 and beep.
TEST_F(TextBoxTest, MovingAround) {
  Start("abcdefghij0123456789");
  // Right at the end of a row continues on the next; Left back again.
  AcceptWith({kEnd, kRight, 'X', kLeft, kLeft, 'Y', kUp, kUp, kPgDn, kPgDn,
              kPgUp, kTab, 'T', kShiftTab, kShiftTab, 'S', kCtrlEsc});
  EXPECT_EQ(scr.LastKey(), kCtrlEsc);
  EXPECT_EQ(term.Beeps(), 4);  // Up on row 1, PgDn on the last, Shift-Tab x2
  EXPECT_EQ(Rows(), (std::vector<std::string>{"abcdefghiT", "S123456789",
                                              "          "}));
  EXPECT_EQ(Str(memo).substr(0, 20), "abcdefghij0123456789");  // alerted
  EXPECT_EQ(term.CursorAtKey(16).row, 4);
  EXPECT_EQ(term.CursorAtKey(16).col, 34);
}

// The first Esc undoes the changes in all rows, not just the one with the cursor, and stays in the
// box. With nothing left to undo, the second one leaves it.
TEST_F(TextBoxTest, EscRestoresThenGoesBack) {
  Start("abc");
  AcceptWith({'x', kDown, 'y', kEsc, kEsc});
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), kEsc);
  EXPECT_EQ(Rows()[0], "abc       ");
  EXPECT_EQ(Rows()[1], "          ");
  EXPECT_EQ(Str(memo).substr(0, 4), "abc ");
}

// The variable holds two rows of five. The first Enter moves to row 2, the second tries to
// complete and is refused. The a lands in row 2, so the cursor kept its place, and Home is needed
// because Enter completes from the start of the last row.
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
  EXPECT_EQ(TextAt(term.SeenAtKey(2), 2, 36, 5), std::string(5, '\xDB'));
  EXPECT_EQ(Str(memo), "     a    ");
  EXPECT_EQ(scr.LastField(), 2);
}

}  // namespace
}  // namespace lintel::screen

namespace lintel::screen {
namespace {

// --- Windows and the field state ---

TEST_F(MenuTest, KeysOfANestedWindowOrOfWaitKeyPlayNoPartInTheMenu) {
  // Gives the menu a last field, a last key and a choice of its own, which the nested window must
  // leave intact.
  AcceptWith({kEnter});
  ASSERT_EQ(scr.Choice(), 1);
  {
    // A called procedure's screen, left with Esc.
    auto a = Var<4>("");
    // Closing this window at the end of the block is what brings back the field state of the menu.
    auto inner = scr.Open(kStops, {.vars = {a}});
    scr.Accept();
    scr.Accept();
    AcceptWith({kEsc});
    scr.SelectBefore();
    scr.Accept();
    ASSERT_EQ(scr.LastKey(), kEsc);
  }
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.Choice(), 1);
  // The menu's next accept starts at field 1, which completes with the
  // menu's own last key, not the Esc that closed the other window.
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_NE(scr.LastKey(), kEsc);
  scr.Accept();
  // A key taken with WaitKey (as the report does) plays no part either.
  term.Push(kCtrlEsc);
  // The waited key does show up as the last key, but only until a field completes: the control
  // stop below brings back the key that belongs to the window's own fields.
  scr.WaitKey();
  EXPECT_EQ(scr.LastKey(), kCtrlEsc);
  scr.Select(1);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_NE(scr.LastKey(), kCtrlEsc);
}

// Closing a window puts the cursor back, even though it was hidden inside, but leaves insert mode
// as the operator set it.
TEST_F(FieldsTest, InsertModeAndCursorAcrossWindows) {
  auto a = Var<8>("abc"), b = Var<8>("x");
  scr.PlaceCursor(3, 10);
  {
    auto window = scr.Open(kForm, {.vars = {a, b}});
    scr.HideCursor();
    scr.Display();
    scr.Accept();
    AcceptWith({kIns, kEnter});
  }
  // The cursor is back where it was before the window.
  EXPECT_TRUE(scr.CursorState().visible);
  EXPECT_EQ(scr.CursorState().row, 3);
  EXPECT_EQ(scr.CursorState().col, 10);
  auto c = Var<4>("yz");
  auto other = scr.Open(kStops, {.vars = {c}});
  scr.Display();
  scr.Accept();
  scr.Accept();
  AcceptWith({'w', kEnter});
  EXPECT_EQ(Str(c), "wyz ");  // still inserting
  EXPECT_TRUE(term.ShownCursor().insert);
}

// The break interrupts a running Accept. The stop box reads its own Enter from the same queue, and
// neither the typed text nor the place of the cursor is lost.
TEST_F(FieldsTest, CtrlBreakWhileTypingShowsTheStopBoxAndTypingGoesOn) {
  auto a = Var<8>(""), b = Var<8>("x");
  auto window = scr.Open(kForm, {.vars = {a, b}});
  scr.Display();
  scr.Accept();
  term.Type("ab");
  term.PushBreak();
  term.Push(key::kEnter);  // in the stop box
  term.Type("c");
  AcceptWith({kEnter});
  // The break itself is not counted as a key: 0 and 1 are the a and the b, 2 is the Enter in the
  // stop box, and 3 is the c, by which time the form shows again.
  EXPECT_EQ(TextAt(term.SeenAtKey(2), 13, 36, 10), "Ctrl-Break");
  EXPECT_EQ(TextAt(term.SeenAtKey(3), 3, 33, 8), "ab      ");
  EXPECT_EQ(Str(a), "abc     ");
  EXPECT_EQ(scr.LastKey(), kEnter);
}

}  // namespace
}  // namespace lintel::screen

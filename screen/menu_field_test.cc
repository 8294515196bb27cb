// The menu through the scripted terminal: neighbours, keys, the bound text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/testing/field_test_fixture.h"

namespace lintel::screen {
namespace {

using namespace key;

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
// Drives the menu with scripted keys and checks the choice, the field and key that ended it, the
// beeps, the bound text and the bar's place on screen. Most tests use the five-item main menu,
// where wrapping is on and the menu is field 3 behind two control stops. Smaller menus cover the
// field without wrapping and the immediate flag. Keys are queued first and then consumed by
// Accept, and Select(3) sends the next Accept back to the main menu.
constexpr Description kMenu{17, 41, 0x3F, kMenuElements};

// Opens the main menu with Ctrl-Enter alerted. The two Accept calls get past the control stops, so
// the next Accept in a test runs the menu itself.
class MenuTest : public FieldsTest {
 protected:
  MenuTest() : window(scr.Open(kMenu, {.vars = {value}})) {
    scr.Alert(kCtrlEnter);
    scr.Accept();
    scr.Accept();
  }
  // The item whose text is in the selected colour on the screen as it was
  // when key `n` was read; 0 for none.
  int BarAt(const Grid& grid) const {
    // Screen cells of each item's first character: the item's own row plus 1 and column plus 19,
    // so item 1 at (8, 4) is looked up at (9, 23).
    const int rows[] = {9, 11, 13, 15, 17}, cols[] = {23, 22, 28, 31, 37};
    for (int i = 0; i < 5; ++i) {
      if (AttrAt(grid, rows[i], cols[i]) == 0x70) return i + 1;
    }
    return 0;
  }

  // Declared before `window` because members are initialised in this order and Open is given this
  // array.
  std::array<char, 32> value = Var<32>("");
  Screen::Window window;
};

// Checks every item in all four directions. The columns decide left and right here, since no two
// items share a row: item 2 is furthest left, so its Left falls back to the nearest item of all,
// which is item 1 (36 + 1 against 36 + 36 for item 3).
TEST_F(MenuTest, NeighboursOfTheMainMenu) {
  // item: up, down, left, right.
  const int want[5][4] = {
      {5, 2, 2, 3}, {1, 3, 1, 1}, {2, 4, 2, 4}, {3, 5, 3, 5}, {4, 1, 4, 4}};
  const int16_t dirs[4] = {kUp, kDown, kLeft, kRight};
  for (int item = 1; item <= 5; ++item) {
    for (int d = 0; d < 4; ++d) {
      SCOPED_TRACE(testing::Message() << "item " << item << " dir " << d);
      // Home comes first because the bar starts on the text stored by the previous round; Tab then
      // steps to the item under test.
      term.Push(kHome);
      for (int i = 1; i < item; ++i) term.Push(kTab);
      term.Push(dirs[d]);
      term.Push(kEnter);
      scr.Accept();
      EXPECT_EQ(scr.Choice(), want[item - 1][d]);
      scr.Select(3);
    }
  }
  EXPECT_EQ(term.Beeps(), 0);
}

// A choice of 0 means the menu ended without one. Esc backs out to field 2, while an alerted key
// ends the menu at field 3.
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
    // The beep count runs on over all cases, so each case checks the difference.
    const int beeps = term.Beeps();
    for (int k : c.keys) term.Push(static_cast<int16_t>(k));
    scr.Accept();
    // Every queued key must have been read; a menu that ended too early would leave some behind.
    EXPECT_EQ(term.Pending(), 0u);
    EXPECT_EQ(scr.Choice(), c.want_choice);
    EXPECT_EQ(scr.LastField(), c.want_field);
    EXPECT_EQ(scr.LastKey(), c.want_key);
    EXPECT_EQ(term.Beeps() - beeps, c.want_beeps);
    // Cleared so that the next case starts on item 1 and not on the item just stored.
    value = Var<32>("");
    scr.Select(3);
  }
}

TEST_F(MenuTest, ChoosingStoresTheTextAndTheBarStartsOnIt) {
  AcceptWith({kDown, kEnter});
  // The item has 37 characters and the variable 32, so the text is cut after "Au". Item 1 cut the
  // same way ends in "Na", which keeps the two apart when the bar looks for its start.
  EXPECT_EQ(Str(value), " View / Edit Database by Door Au");
  EXPECT_EQ(scr.CurrentPosition(), (Position{11, 22, 37}));
  EXPECT_EQ(BarAt(scr.Cells()), 0);  // shown in its own colour again
  // Two accepts pass the control stops again before the menu is reached.
  scr.Accept();
  scr.Accept();
  AcceptWith({kEnter});
  EXPECT_EQ(scr.Choice(), 2);
  // Keys count from 0 over the whole test: Down was 0, the first Enter 1, and this Enter is 2.
  EXPECT_EQ(BarAt(term.SeenAtKey(2)), 2);
  scr.Select(3);
  AcceptWith({'a', kEsc});  // Esc: the value stays
  EXPECT_EQ(Str(value), " View / Edit Database by Door Au");
}

// The alerted key ends the menu early, and the Accept after Update and the two Select calls then
// completes it without a key: LastKey is 0 and the choice is the item the bar was on. The
// 24-character text is padded to the variable's 32.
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
  EXPECT_FALSE(scr.CompletionPass());
  // The next accept starts again at field 1.
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
}

// Each snapshot shows the screen as a key is about to be read, so it reflects the moves made by
// the keys before it: item 1 at first, 5 after 'q', 4 after Up.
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
// Alpha covers columns 1-5, Beta 10-13 and Gamma 1-5, so Beta has no overlapping item below and
// reaches Gamma only by distance.
constexpr Description kPlainMenu{3, 20, 0x07, kPlainMenuElements};

// Without the required flag, moving past either end leaves the menu: backwards to field 1, or
// forwards with field 2 reported and a choice of 0.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal and screen for each case, so no bar position or key carries over.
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

// The space finds no item, not even the blank one, and gives the single beep; 'y' then moves to
// Yes and chooses it with no Enter queued.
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

// What happens in another window or in WaitKey must not change the menu's own last field, choice
// or the key that its next accept completes with.
TEST_F(MenuTest, KeysOfANestedWindowOrOfWaitKeyPlayNoPartInTheMenu) {
  AcceptWith({kEnter});
  ASSERT_EQ(scr.Choice(), 1);
  {
    // A called procedure's screen, left with Esc.
    auto a = Var<4>("");
    // The inner window lives only in this block, so it is gone before the menu's state is checked
    // below.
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
  scr.WaitKey();
  // LastKey does report the waited key at this point; the accept that follows must not.
  EXPECT_EQ(scr.LastKey(), kCtrlEsc);
  scr.Select(1);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_NE(scr.LastKey(), kCtrlEsc);
}

}  // namespace
}  // namespace lintel::screen

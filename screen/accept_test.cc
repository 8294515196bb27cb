// Accept, select, the completion pass, the control stops and the bound
// variables, through the scripted terminal.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>

#include "screen/testing/field_test_fixture.h"

namespace lintel::screen {
namespace {

using namespace key;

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
  scr.SelectCurrent();
  scr.SelectNothing();
  EXPECT_EQ(scr.LastKey(), 0);
  std::vector<int> completed;
  for (int i = 0; i < 4; ++i) {
    scr.Accept();
    EXPECT_EQ(scr.LastKey(), 0);
    completed.push_back(scr.LastField());
  }
  EXPECT_EQ(completed, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_FALSE(scr.CompletionPass());
  EXPECT_EQ(term.KeysRead(), 2u);
}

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
  scr.Accept();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 3);
  // Field 4 refuses: a beep, the blocks, and the operator works in it.
  AcceptWith({'x', 'y', kEnter});
  EXPECT_EQ(term.Beeps(), 1);
  EXPECT_FALSE(scr.CompletionPass());
  EXPECT_EQ(scr.LastField(), 4);
  EXPECT_EQ(scr.LastKey(), kEnter);
  EXPECT_EQ(TextAt(term.SeenAtKey(1), 5, 33, 8), std::string(8, '\xDB'));
  EXPECT_EQ(Str(c), "xy      ");
}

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
  AcceptWith({kEnter});
  EXPECT_EQ(scr.LastField(), 2);
}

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
  scr.Select(9);  // no such field: nothing changes
  AcceptWith({kEnter});
  EXPECT_EQ(scr.LastField(), 2);
}

// --- Control stops ---

TEST_F(FieldsTest, EscPassesBackThroughTheControlStops) {
  auto a = Var<4>("");
  auto window = scr.Open(kStops, {.vars = {a}});
  EXPECT_EQ(scr.LastField(), 0);
  EXPECT_EQ(scr.LastKey(), 0);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), 0);
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 2);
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
  std::array<std::array<char, N>, 2> buffers{Var<N>("first"), Var<N>("second")};
  int current = 0;
  int asked = 0;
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
  memo.current = 0;
  AcceptWith({'Y', kEnter, kEnter});
  EXPECT_EQ(Str(memo.buffers[0]), "Yecond              ");
  EXPECT_EQ(Str(memo.buffers[1]), "second              ");
  // The menu's bar starts on the item its variable holds now (B), and the
  // choice goes where the variable is.
  letter.current = 1;
  AcceptWith({kUp, kEnter});
  EXPECT_EQ(scr.Choice(), 1);
  EXPECT_EQ(Str(letter.buffers[1]), "A");
  EXPECT_EQ(Str(letter.buffers[0]), "A");

  // Update writes every shown value where its variable is now.
  name.current = 0;
  memo.current = 1;
  const int asked = name.asked;
  scr.Update();
  EXPECT_EQ(name.asked, asked + 1);
  EXPECT_EQ(Str(name.buffers[0]), "Xecond  ");
  EXPECT_EQ(Str(memo.buffers[1]), "Yecond              ");

  // A span bound the old way still works beside them.
  auto plain = Var<8>("plain");
  Bindings mixed{.vars = {plain}};
  mixed.accessors[1] = memo.Accessor();
  auto inner = scr.Open(kBound, mixed);
  scr.Display();
  EXPECT_EQ(TextAt(scr.Cells(), scr.FieldRow(2), scr.FieldCol(2), 8),
            "plain   ");
}

}  // namespace
}  // namespace lintel::screen

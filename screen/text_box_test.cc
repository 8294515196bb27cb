// The text box through the scripted terminal.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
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
constexpr Description kBox{5, 20, 0x4F, kBoxElements};

class TextBoxTest : public FieldsTest {
 protected:
  void Start(std::string_view text) {
    memo = Var<40>(text);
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

TEST_F(TextBoxTest, WordAsWideAsTheRowDoesNotWrap) {
  Start("");
  term.Type("abcdefghijkl");
  AcceptWith({kEnter, kEnter, kEnter});
  EXPECT_EQ(Str(memo).substr(0, 20), "abcdefghijkl        ");
}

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

TEST_F(TextBoxTest, EscRestoresThenGoesBack) {
  Start("abc");
  AcceptWith({'x', kDown, 'y', kEsc, kEsc});
  EXPECT_EQ(scr.LastField(), 1);
  EXPECT_EQ(scr.LastKey(), kEsc);
  EXPECT_EQ(Rows()[0], "abc       ");
  EXPECT_EQ(Rows()[1], "          ");
  EXPECT_EQ(Str(memo).substr(0, 4), "abc ");
}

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

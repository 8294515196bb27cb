/*
 * Checks the compile-time line builders, the numbering of fields and the validation of screen
 * tables. One sound table serves both as the numbering example and as proof that validation
 * accepts a correct screen. The faulty tables are small and each breaks a single rule, so a check
 * that reports too much fails as surely as one that reports nothing.
 */
#include "screen/description.h"

#include <gtest/gtest.h>

#include <string>

namespace lintel::screen {
namespace {

constexpr auto kTop =
    BoxLine<20>(box::kTopLeft, box::kHorizontal, box::kTopRight);
// Columns 5 to 8 are 1-based, so the transparent cells are at indexes 4 to 7.
constexpr auto kBottom = WithGap(
    BoxLine<20>(box::kBottomLeft, box::kHorizontal, box::kBottomRight), 5, 8);

TEST(BoxLineTest, BuildsFramesAtCompileTime) {
  // Fails the build, not the run, if the line cannot be made at compile time.
  static_assert(kTop.view().size() == 20);
  EXPECT_EQ(kTop.view().front(), '\xC9');
  EXPECT_EQ(kTop.view().back(), '\xBB');
  EXPECT_EQ(kTop.view().substr(1, 18), std::string(18, '\xCD'));
  // Takes one border character on each side of the gap. The explicit length 6 is needed because
  // the literal contains zero characters, where a plain C string would end.
  EXPECT_EQ(kBottom.view().substr(3, 6),
            std::string_view("\xCD\0\0\0\0\xCD", 6));
}

// The fields are at indexes 1, 2, 3, 7, 9 and 10. The group's two members fill rows 4 to 6, so the
// text box can start at row 7. Inserting an element shifts the indexes expected in the numbering
// test.
constexpr Element kSound[] = {
    Text(1, 1, kTop.view(), 0x1F),
    ControlStop(2, 2),
    EntryField(2, 3, 10, 0, 0x1F, 0x70),
    Menu(3, 1, 1, 2, 0x1F, 0x70),
    Item(3, 1, "One", 0x1F, 0x70),
    Item(3, 10, "Two", 0x1F, 0x70),
    Group(3, 1, 2),
    PointerBar(4, 1, 1, 20, 0x1F, 0x70, 1),
    DisplayField(1, 4, 2, 5, 0x1F),
    TextBox(7, 1, 2, 20, 2, 0x1F, 0x70),
    PauseField(9, 2, "wait", 0x1F),
    Text(10, 1, kBottom.view(), 0x1F),
};
constexpr Description kSoundScreen{10, 20, 0x1F, kSound};

TEST(DescriptionTest, FieldNumbering) {
  EXPECT_EQ(FieldCount(kSoundScreen), 6);
  EXPECT_EQ(ElementOfField(kSoundScreen, 1), 1);
  EXPECT_EQ(ElementOfField(kSoundScreen, 3), 3);  // the menu, not its items
  EXPECT_EQ(ElementOfField(kSoundScreen, 4), 7);  // the bar, not the group
  EXPECT_EQ(ElementOfField(kSoundScreen, 6), 10);
  // One past the last field.
  EXPECT_EQ(ElementOfField(kSoundScreen, 7), -1);
  EXPECT_TRUE(ValidateDescription(kSoundScreen).empty());
}

// When adding a case, keep the rest of its table sound: begin with a control stop and stay inside
// the window, or a second problem will be reported.
TEST(DescriptionTest, ValidationFindsWhatIsWrong) {
  struct Case {
    const char* name;
    std::vector<Element> elements;
    int height, width;
    std::string want;  // part of the one problem reported
  } cases[] = {
      {"field 1 not a stop",
       {EntryField(1, 1, 5, 0, 7, 7)},
       5,
       10,
       "field 1 is not an invisible control stop"},
      {"no fields", {Text(1, 1, "x", 7)}, 5, 10, "no fields"},
      {"text past the right edge",
       {ControlStop(1, 1), Text(2, 8, "abcd", 7)},
       5,
       10,
       "element 2 (row 2, column 8): outside the window"},
      {"entry below the window",
       {ControlStop(1, 1), EntryField(6, 1, 2, 0, 7, 7)},
       5,
       10,
       "outside the window"},
      {"repetitions below the window",
       {ControlStop(1, 1), Group(4, 2, 1), DisplayField(1, 2, 1, 3, 7)},
       7,
       10,
       "element 3 (row 2, column 1): outside the window"},
      {"pointer bar outside a group",
       {ControlStop(1, 1), PointerBar(2, 1, 1, 5, 7, 7, 0)},
       5,
       10,
       "pointer bar outside a repeated group"},
      {"menu short of items",
       {ControlStop(1, 1), Menu(2, 1, 0, 2, 7, 7), Item(2, 1, "a", 7, 7),
        Text(3, 1, "b", 7)},
       5,
       10,
       "menu item expected"},
      {"stray item",
       {ControlStop(1, 1), Item(2, 1, "a", 7, 7)},
       5,
       10,
       "menu item outside a menu"},
      {"entry without a variable",
       {ControlStop(1, 1), EntryField(2, 1, 3, -1, 7, 7)},
       5,
       10,
       "bound variable slot out of range"},
      {"display ids twice",
       {ControlStop(1, 1), DisplayField(1, 2, 1, 3, 7),
        DisplayField(1, 3, 1, 3, 7)},
       5,
       10,
       "display field id missing or used twice"},
      {"esc field beyond the fields",
       {ControlStop(1, 1), Group(2, 1, 1), PointerBar(2, 1, 1, 5, 7, 7, 3)},
       5,
       10,
       "field to go to on Esc does not exist"},
      {"entry in a group",
       {ControlStop(1, 1), Group(2, 1, 1), EntryField(2, 1, 3, 0, 7, 7)},
       5,
       10,
       "only pointer bars repeat among fields"},
      {"window too big",
       {ControlStop(1, 1)},
       26,
       80,
       "does not fit the screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The description only views the elements; they stay alive in cases.
    const Description d{c.height, c.width, 0x07, c.elements};
    const std::vector<std::string> problems = ValidateDescription(d);
    // Must be an ASSERT, as problems[0] is read next. A failure ends the whole test, so later
    // cases do not run.
    ASSERT_EQ(problems.size(), 1u) << testing::PrintToString(problems);
    EXPECT_NE(problems[0].find(c.want), std::string::npos) << problems[0];
  }
}

}  // namespace
}  // namespace lintel::screen

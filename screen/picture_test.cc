/*
 * Checks the day number conversions against fixed dates, at both ends of the range and over every
 * day between, then the exact text of each format. The date format tests build their input with
 * DayNumber, so a fault there shows up in them as well.
 */
#include "screen/picture.h"

#include <gtest/gtest.h>

namespace lintel::screen {
namespace {

TEST(DayNumberTest, KnownDays) {
  struct Case {
    int y, m, d;
    int32_t day;
  } cases[] = {
      {1801, 1, 1, 4},        {1801, 3, 1, 63},      // 1801 has no 29 February
      {1900, 3, 1, 36222},                           // nor has 1900
      {1970, 1, 1, 61730},                           // the system clock's epoch
      {1994, 8, 18, 70725},   {2000, 2, 29, 72746},  // but 2000 has
      {2099, 12, 31, 109211},
  };
  // Each pair is checked in both directions, so two conversions that are wrong in the same way
  // cannot hide each other.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.day);
    EXPECT_EQ(DateOf(c.day), (Date{c.y, c.m, c.d}));
  }
  EXPECT_EQ(LastDay(), 109211);
}

TEST(DayNumberTest, RoundTripsEveryDayOfTheRange) {
  for (int32_t day = kFirstDay; day <= LastDay(); ++day) {
    const Date d = DateOf(day);
    // ASSERT stops at the first bad day; EXPECT could report over a hundred thousand.
    ASSERT_EQ(DayNumber(d.year, d.month, d.day), day);
  }
}

TEST(DayNumberTest, OutsideTheRangeOrNotADate) {
  // This would be day 3, one below kFirstDay.
  EXPECT_EQ(DayNumber(1800, 12, 31), 0);
  EXPECT_EQ(DayNumber(2100, 1, 1), 0);
  EXPECT_EQ(DayNumber(1900, 2, 29), 0);
  EXPECT_EQ(DayNumber(1994, 13, 1), 0);
  EXPECT_EQ(DayNumber(1994, 4, 31), 0);
  EXPECT_EQ(DateOf(3), Date{});
  EXPECT_EQ(DateOf(LastDay() + 1), Date{});
}

TEST(PictureTest, Date) {
  EXPECT_EQ(FormatDate(DayNumber(1994, 8, 18)), " 8/18/94");
  EXPECT_EQ(FormatDate(DayNumber(2001, 12, 5)), "12/05/01");
  EXPECT_EQ(FormatDate(DayNumber(2000, 10, 1)), "10/01/00");
  // The year prints as its last two digits, so 1801 and 2001 both end in 01 and the text alone
  // does not tell the century.
  EXPECT_EQ(FormatDate(DayNumber(1801, 1, 1)), " 1/01/01");
  EXPECT_EQ(FormatDate(0), "        ");
}

TEST(PictureTest, ThreeDigits) {
  EXPECT_EQ(Format3Digits(1), "  1");
  EXPECT_EQ(Format3Digits(42), " 42");
  EXPECT_EQ(Format3Digits(999), "999");
  EXPECT_EQ(Format3Digits(1000), "***");
  EXPECT_EQ(Format3Digits(32767), "***");
  EXPECT_EQ(Format3Digits(0), "  0");
  // The sign counts as a place: -5 takes two of the three, while -100 needs four.
  EXPECT_EQ(Format3Digits(-5), " -5");
  EXPECT_EQ(Format3Digits(-100), "***");
}

TEST(PictureTest, TextPadsAndCuts) {
  EXPECT_EQ(FormatText("abc", 5), "abc  ");
  EXPECT_EQ(FormatText("abcdef", 4), "abcd");
  EXPECT_EQ(FormatText("abc", 0), "");
}

// Blanks around the text are dropped before centring, so "   padded   " is 6 characters with 2
// blanks on each side in 10. The default width still counts them: "  ab" is centred in 4.
TEST(CentreTest, Cases) {
  struct Case {
    std::string_view text;
    int width;
    std::string_view want;
  } cases[] = {
      // 21 characters in 30: 5 blanks before, 4 after.
      {"Press Enter to Delete", 30, "     Press Enter to Delete    "},
      {"Record will be Added", 30, "     Record will be Added     "},
      {"   padded   ", 10, "  padded  "},
      {"odd", 6, "  odd "},
      {"", 4, "    "},
      {"      ", 4, "    "},
      {"too long for it", 8, "too long"},
      // Without a width: the text's own length.
      {"  ab", -1, " ab "},
      {"x", -1, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Centre(c.text, c.width), c.want);
  }
}

TEST(CentreTest, DefaultWidthIsAtMost255) {
  const std::string text(300, 'a');
  EXPECT_EQ(Centre(text).size(), 255u);
}

}  // namespace
}  // namespace lintel::screen

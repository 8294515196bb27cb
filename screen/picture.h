// Value formats (pictures), day numbers and centring.
#ifndef LINTEL_SCREEN_PICTURE_H_
#define LINTEL_SCREEN_PICTURE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lintel::screen {

// Day numbers count the days since 28 December 1800: 1 January 1801 is day 4.
// Dates from 1 January 1801 to 31 December 2099 are handled.
inline constexpr int32_t kFirstDay = 4;  // 1 January 1801
int32_t LastDay();                       // 31 December 2099

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// The day number of a date, or 0 when the date is not a real one in the
// handled range.
int32_t DayNumber(int year, int month, int day);
// The date of a day number; all zero outside the handled range.
Date DateOf(int32_t day_number);

// `text` blank-padded or cut to `width`.
std::string FormatText(std::string_view text, int width);
// mm/dd/yy, the month's tens digit blank below October (" 8/18/94"); eight
// blanks for a day number outside the handled range.
std::string FormatDate(int32_t day_number);
// Right-aligned in 3, blank-padded; "***" when it needs more than 3 places.
std::string Format3Digits(int32_t n);

// The non-blank part of `text` centred within `width`, the larger half of
// the spare blanks before it; a part longer than `width` is cut. Without a
// width (negative), the text's own length, at most 255.
std::string Centre(std::string_view text, int width = -1);

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_PICTURE_H_

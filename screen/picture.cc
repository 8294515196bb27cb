/*
 * Converts between calendar dates and day numbers, and lays out text, dates and small integers in
 * fixed-width strings. Both date directions go through a count of days since 1970, which kDayZero
 * shifts to the day numbers callers see. FormatDate relies on DateOf for its range check: a day
 * outside the range comes back as a zero Date and prints as blanks. No function keeps state
 * between calls.
 */
#include "screen/picture.h"

#include <algorithm>

namespace lintel::screen {
namespace {

// Days since 1 January 1970 of a proleptic Gregorian date.
constexpr int32_t DaysFromCivil(int y, int m, int d) {
  // The year is taken to start in March, so that a leap day is its last day and shifts no later
  // month.
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before a month: 31 for April, 61
  // for May.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr int32_t kDayZero = DaysFromCivil(1800, 12, 28);

constexpr bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int DaysInMonth(int y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

static_assert(DaysFromCivil(1801, 1, 1) - kDayZero == kFirstDay);

void PutTwoDigits(std::string& out, int n) {
  out.push_back(static_cast<char>('0' + n / 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

}  // namespace

int32_t LastDay() { return DaysFromCivil(2099, 12, 31) - kDayZero; }

int32_t DayNumber(int year, int month, int day) {
  // The month is tested before DaysInMonth uses it as an array index.
  if (year < 1801 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return 0;
  }
  return DaysFromCivil(year, month, day) - kDayZero;
}

Date DateOf(int32_t day_number) {
  if (day_number < kFirstDay || day_number > LastDay()) return {};
  // The inverse of DaysFromCivil.
  const int32_t z = day_number + kDayZero + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  // The divisions take out the leap days so far: day 146096, the last of an era, gives 145999 /
  // 365 = 399, not 400.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp < 10 ? mp + 3 : mp - 9;
  const int y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

std::string FormatText(std::string_view text, int width) {
  if (width <= 0) return {};
  std::string out(text.substr(0, static_cast<std::size_t>(width)));
  out.resize(static_cast<std::size_t>(width), ' ');
  return out;
}

std::string FormatDate(int32_t day_number) {
  const Date date = DateOf(day_number);
  if (date.year == 0) return std::string(8, ' ');
  std::string out;
  if (date.month < 10) {
    out.push_back(' ');
    out.push_back(static_cast<char>('0' + date.month));
  } else {
    PutTwoDigits(out, date.month);
  }
  out.push_back('/');
  PutTwoDigits(out, date.day);
  out.push_back('/');
  PutTwoDigits(out, date.year % 100);
  return out;
}

std::string Format3Digits(int32_t n) {
  const std::string digits = std::to_string(n);
  // A minus sign takes a place too, so -99 fits and -100 does not.
  if (digits.size() > 3) return "***";
  return std::string(3 - digits.size(), ' ') + digits;
}

std::string Centre(std::string_view text, int width) {
  if (width < 0) width = std::min<int>(static_cast<int>(text.size()), 255);
  const auto first = text.find_first_not_of(' ');
  std::string_view part;
  // Text that is empty or all blanks leaves `part` empty, and the result is all blanks.
  if (first != std::string_view::npos) {
    part = text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  part = part.substr(0, static_cast<std::size_t>(width));
  const int spare = width - static_cast<int>(part.size());
  // "odd" in 6 has 3 spare blanks: (3 + 1) / 2 = 2 go before it and the resize adds the last.
  std::string out(static_cast<std::size_t>((spare + 1) / 2), ' ');
  out += part;
  out.resize(static_cast<std::size_t>(width), ' ');
  return out;
}

}  // namespace lintel::screen

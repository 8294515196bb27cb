// For the report's tests: the master list's bytes built from the listing's
// rules, independently of the report's code; door fixtures to print; and
// answers to the device-error box.
#ifndef LINTEL_REPORT_TESTING_REPORT_TESTING_H_
#define LINTEL_REPORT_TESTING_REPORT_TESTING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "program/testing/program_harness.h"

namespace lintel::report {

inline constexpr char kHeadingLine[] =
    "Door Name                      Ver#     Date     Registration Number";

// `text` cut or blank-padded to `width`.
std::string Padded(std::string_view text, std::size_t width);
// The 69-character detail line of a door.
std::string DetailOf(const program::FixtureDoor& door);
std::string PageHeader();
// The footer of `page` with `lines` lines on the page before it.
std::string PageFooter(int page, int lines);
// The whole stream for these detail lines, in order; `stopped` when
// Ctrl-Esc came after the last of them (no end section then).
std::string Stream(const std::vector<std::string>& details,
                   bool stopped = false);

// `n` doors named "DOOR 00001" ... with version, date and registration
// number filled; the fixture's texts live as long as the object.
class Doors {
 public:
  explicit Doors(int n);
  Doors(const Doors&) = delete;
  Doors& operator=(const Doors&) = delete;

  const std::vector<program::FixtureDoor>& Fixture() const { return fixture_; }
  // The detail lines of the first `count` doors.
  std::vector<std::string> Details(std::size_t count = SIZE_MAX) const;

 private:
  std::vector<std::array<std::string, 3>> texts_;
  std::vector<program::FixtureDoor> fixture_;
};

// One device-error box as it was shown: rows 9 and 10 without their
// trailing blanks ("Error on PRN", "Printer off-line").
struct SeenBox {
  std::string where;
  std::string fault;
  friend bool operator==(const SeenBox&, const SeenBox&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SeenBox& box) {
    return out << "[" << box.where << "|" << box.fault << "]";
  }
};

// Answers each device-error box with the next of `keys` once it is on the
// screen (keys pushed before would be typed while printing, and dropped).
// Every look at the keyboard moves the clock on by 2 hundredths, as a wait
// on a real device takes a slice between two looks.
// `seen` (when given) gets every box answered; `before` (when given) runs
// with the box's number, from 0, just before its key is read.
void AnswerBoxes(program::ProgramHarness& h, std::vector<int> keys,
                 std::vector<SeenBox>* seen = nullptr,
                 std::function<void(std::size_t)> before = nullptr);

// "equal", or where two streams first differ with the bytes from there.
std::string FirstDifference(const std::string& got, const std::string& want);

}  // namespace lintel::report

#endif  // LINTEL_REPORT_TESTING_REPORT_TESTING_H_

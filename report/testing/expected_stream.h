// The master list's bytes built from the listing's rules, independently of
// the report's code, and door fixtures to print: for the report's tests.
#ifndef LINTEL_REPORT_TESTING_EXPECTED_STREAM_H_
#define LINTEL_REPORT_TESTING_EXPECTED_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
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

// "equal", or where two streams first differ with the bytes from there.
std::string FirstDifference(const std::string& got, const std::string& want);

}  // namespace lintel::report

#endif  // LINTEL_REPORT_TESTING_EXPECTED_STREAM_H_

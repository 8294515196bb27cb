// The fixture of the field tests: a blanked screen over the scripted
// terminal, and two small windows several of them use.
#ifndef LINTEL_SCREEN_TESTING_FIELD_TEST_FIXTURE_H_
#define LINTEL_SCREEN_TESTING_FIELD_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "screen/screen.h"
#include "screen/terminal/testing/fake_clock.h"
#include "screen/terminal/testing/scripted_terminal.h"
#include "screen/testing/fixed_text.h"

namespace lintel::screen {

class FieldsTest : public testing::Test {
 protected:
  FieldsTest() {
    term.AttachClock(&clock);
    scr.Blank();
  }

  void Keys(std::initializer_list<int> keys) { term.Push(keys); }
  // Pushes the keys, accepts once and checks that every key was used.
  void AcceptWith(std::initializer_list<int> keys) {
    term.Push(keys);
    scr.Accept();
    EXPECT_EQ(term.Pending(), 0u) << "keys left over";
  }
  std::string At(int row, int col, int len) const {
    return TextAt(scr.Cells(), row, col, len);
  }
  uint8_t Attr(int row, int col) const { return AttrAt(scr.Cells(), row, col); }

  ScriptedTerminal term;
  FakeClock clock;
  Screen scr{term, clock};
};

// A 4 x 20 window at row 2, column 31 (after a full blank): the entry
// fields are at screen row 3, columns 33 and 43.
inline constexpr Element kFormElements[] = {
    ControlStop(1, 1),
    EntryField(2, 3, 8, 0, 0x4F, 0x70),
    EntryField(2, 13, 8, 1, 0x4F, 0x70, flag::kRequired),
    ControlStop(4, 1),
};
inline constexpr Description kForm{4, 20, 0x4F, kFormElements};

// Two control stops before an entry field, at row 2 of a 3 x 10 window.
inline constexpr Element kStopsElements[] = {
    ControlStop(1, 1),
    ControlStop(1, 1),
    EntryField(2, 1, 4, 0, 0x07, 0x70),
};
inline constexpr Description kStops{3, 10, 0x07, kStopsElements};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TESTING_FIELD_TEST_FIXTURE_H_

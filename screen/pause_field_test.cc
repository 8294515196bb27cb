// The pause field through the scripted terminal.
#include <gtest/gtest.h>

#include "screen/testing/field_test_fixture.h"

namespace lintel::screen {
namespace {

using namespace key;

// --- Pause field ---

constexpr Element kPauseElements[] = {
    ControlStop(1, 1),
    PauseField(3, 4, " ESC to EXIT ", 0, flag::kFromBelow),
    ControlStop(3, 20),
    PauseField(1, 5, "", 0x4F),
};
constexpr Description kPause{3, 30, 0x4F, kPauseElements};

TEST_F(FieldsTest, PauseFieldKeys) {
  struct Case {
    int16_t key;
    int want_field;
  } cases[] = {{kEsc, 1}, {kUp, 1}, {kEnter, 2}, {'x', 2}, {kF1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto window = scr.Open(kPause);
    scr.Accept();
    AcceptWith({c.key});
    EXPECT_EQ(scr.LastField(), c.want_field);
    EXPECT_EQ(scr.LastKey(), c.key);
  }
}

TEST_F(FieldsTest, PausePromptShowsWhileWaitingAndTheScreenComesBack) {
  auto window = scr.Open(kPause);  // at row 2, column 26
  const Grid before = scr.Cells();
  scr.Accept();
  AcceptWith({kEnter});
  EXPECT_EQ(TextAt(term.SeenAtKey(0), 4, 29, 13), " ESC to EXIT ");
  EXPECT_EQ(AttrAt(term.SeenAtKey(0), 4, 29), 0x4F);
  EXPECT_EQ(scr.Cells(), before);
  EXPECT_EQ(scr.CurrentPosition(), (Position{4, 29, 13}));
  // An empty prompt still waits for a key.
  scr.Accept();
  scr.Select(4);
  AcceptWith({kUp});
  EXPECT_EQ(scr.LastField(), 3);
  EXPECT_EQ(scr.Cells(), before);
  // In a completion pass the pause shows nothing and reads no key.
  scr.Select(2);
  scr.SelectNothing();
  scr.Accept();
  EXPECT_EQ(scr.LastField(), 2);
  EXPECT_EQ(scr.LastKey(), 0);
  EXPECT_EQ(term.KeysRead(), 2u);
}

}  // namespace
}  // namespace lintel::screen

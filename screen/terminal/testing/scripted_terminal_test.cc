#include "screen/terminal/testing/scripted_terminal.h"

#include <gtest/gtest.h>

#include "screen/terminal/keys.h"

namespace lintel::screen {
namespace {

TEST(ScriptedTerminalTest, QuietSpellHoldsBackTheNextKeyUntilTheClockPassesIt) {
  FakeClock clock(100, 1000);
  ScriptedTerminal term;
  term.AttachClock(&clock);
  term.Push('A');
  term.PushIdle(50);
  term.Push(key::kEsc);

  EXPECT_EQ(term.PeekKey(), 'A');
  EXPECT_TRUE(term.WaitForKey(10));
  EXPECT_EQ(term.ReadKey(), 'A');
  EXPECT_EQ(term.PeekKey(), 0);
  EXPECT_FALSE(term.WaitForKey(30));
  EXPECT_EQ(clock.Hundredths(), 1030);
  EXPECT_TRUE(term.WaitForKey(30));  // the key comes 20 hundredths later
  EXPECT_EQ(clock.Hundredths(), 1050);
  EXPECT_EQ(term.PeekKey(), key::kEsc);
  EXPECT_EQ(term.ReadKey(), key::kEsc);

  // ReadKey waits a quiet spell out; an empty queue moves the clock on.
  term.PushIdle(40);
  term.Push('B');
  EXPECT_EQ(term.ReadKey(), 'B');
  EXPECT_EQ(clock.Hundredths(), 1090);
  EXPECT_FALSE(term.WaitForKey(25));
  EXPECT_EQ(clock.Hundredths(), 1115);
}

}  // namespace
}  // namespace lintel::screen

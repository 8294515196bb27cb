// The clock seam: today's date and the time of day. Tests set and advance a
// fake clock (testing/fake_clock.h) so nothing in a test ever sleeps.
#ifndef LINTEL_SCREEN_TERMINAL_CLOCK_H_
#define LINTEL_SCREEN_TERMINAL_CLOCK_H_

#include <cstdint>
#include <memory>

namespace lintel::screen {

class Clock {
 public:
  virtual ~Clock() = default;
  // Today as a day number: days since 28 December 1800 (1 January 1801 is 4).
  virtual int32_t Today() = 0;
  // Time of day in hundredths of a second since midnight, plus 1.
  virtual int32_t Hundredths() = 0;
};

// Hundredths of a second in a day: Hundredths() runs from 1 to this.
inline constexpr int32_t kHundredthsPerDay = 24 * 360000;

// Hundredths from `start` to `now`, both Hundredths() readings; a reading
// below `start` has gone past midnight.
inline int32_t HundredthsSince(int32_t start, int32_t now) {
  const int32_t ticks = now - start;
  return ticks < 0 ? ticks + kHundredthsPerDay : ticks;
}

// The system clock, in local time.
std::unique_ptr<Clock> NewSystemClock();

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_CLOCK_H_

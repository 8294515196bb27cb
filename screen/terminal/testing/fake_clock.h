// A clock the test sets and advances; nothing in a test waits for real time.
#ifndef LINTEL_SCREEN_TERMINAL_TESTING_FAKE_CLOCK_H_
#define LINTEL_SCREEN_TERMINAL_TESTING_FAKE_CLOCK_H_

#include <cstdint>

#include "screen/terminal/clock.h"

namespace lintel::screen {

class FakeClock : public Clock {
 public:
  // 18 August 1994, ten in the morning.
  FakeClock() = default;
  FakeClock(int32_t today, int32_t hundredths)
      : today_(today), hundredths_(hundredths) {}

  int32_t Today() override { return today_; }
  int32_t Hundredths() override { return hundredths_; }

  void SetToday(int32_t day_number) { today_ = day_number; }
  void SetHundredths(int32_t hundredths) { hundredths_ = hundredths; }
  // Moves the time of day on; past midnight it starts again from 1 and the
  // day number grows.
  void Advance(int32_t hundredths);

 private:
  int32_t today_ = 70725;
  int32_t hundredths_ = 10 * 360000 + 1;
};

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_TESTING_FAKE_CLOCK_H_

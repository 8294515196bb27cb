/*
 * Carries time past midnight into the day number, counting from 0 because the stored hundredths
 * start at 1.
 */
#include "screen/terminal/testing/fake_clock.h"

namespace lintel::screen {

void FakeClock::Advance(int32_t hundredths) {
  int64_t t = static_cast<int64_t>(hundredths_) - 1 + hundredths;
  today_ += static_cast<int32_t>(t / kHundredthsPerDay);
  hundredths_ = static_cast<int32_t>(t % kHundredthsPerDay) + 1;
}

}  // namespace lintel::screen

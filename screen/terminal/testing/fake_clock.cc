#include "screen/terminal/testing/fake_clock.h"

namespace lintel::screen {

void FakeClock::Advance(int32_t hundredths) {
  constexpr int32_t kDay = 24 * 360000;
  int64_t t = static_cast<int64_t>(hundredths_) - 1 + hundredths;
  today_ += static_cast<int32_t>(t / kDay);
  hundredths_ = static_cast<int32_t>(t % kDay) + 1;
}

}  // namespace lintel::screen

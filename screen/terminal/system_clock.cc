#include <sys/time.h>

#include <ctime>

#include "screen/terminal/clock.h"

namespace lintel::screen {
namespace {

// Days from 28 December 1800 to 1 January 1970.
constexpr int32_t kEpochDay = 61730;

class SystemClock : public Clock {
 public:
  int32_t Today() override {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // timegm of the local calendar date gives whole days since 1970.
    local.tm_hour = 12;
    local.tm_min = local.tm_sec = 0;
    return kEpochDay + static_cast<int32_t>(timegm(&local) / 86400);
  }
  int32_t Hundredths() override {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    return (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 100 +
           static_cast<int32_t>(tv.tv_usec / 10000) + 1;
  }
};

}  // namespace

std::unique_ptr<Clock> NewSystemClock() {
  return std::make_unique<SystemClock>();
}

}  // namespace lintel::screen

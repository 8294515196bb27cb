/*
 * Turns store results into readable test output: Describe builds the text, which PrintTo streams
 * for gtest and the Status form of IsOk appends to the failed expression.
 */
#include "store/testing/status_testing.h"

#include <cstring>

namespace lintel::store {

std::string Describe(const Status& s) {
  if (s.ok()) return "OK";
  std::string out =
      "error " + std::to_string(s.code()) + " " + std::string(s.text());
  // Zero means no system error is recorded, so the parenthesis is left out and the message ends
  // with the status text.
  if (s.sys_errno() != 0) {
    out += " (errno " + std::to_string(s.sys_errno()) + ": " +
           std::strerror(s.sys_errno()) + ")";
  }
  return out;
}

void PrintTo(const Status& s, std::ostream* os) { *os << Describe(s); }

namespace testing {

::testing::AssertionResult IsOk(const char* expr, const Status& s) {
  if (s.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " failed: " << Describe(s);
}

::testing::AssertionResult IsOk(const char* expr, const DoorFile& f) {
  if (f.ErrorCode() == kOk) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << expr << ": last operation failed with error " << f.ErrorCode()
         << " " << f.ErrorText();
}

}  // namespace testing
}  // namespace lintel::store

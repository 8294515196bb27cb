// Test support for Status and DoorFile results: EXPECT_OK / ASSERT_OK take a
// Status or a DoorFile (its last operation) and on failure print the code,
// its text and the system error behind it; PrintTo lets gtest print a
// Status in any assertion.
//
//   ASSERT_OK(fs.Open("LN.DAT", OpenMode::kReadOnly, &file));
//   f.Add();
//   EXPECT_OK(f);
#ifndef LINTEL_STORE_TESTING_STATUS_TESTING_H_
#define LINTEL_STORE_TESTING_STATUS_TESTING_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "store/base/status.h"
#include "store/door_file.h"

namespace lintel::store {

// "error 30 DISK I/O ERROR (errno 5: Input/output error)"; "OK" for 0.
std::string Describe(const Status& s);
void PrintTo(const Status& s, std::ostream* os);

namespace testing {

::testing::AssertionResult IsOk(const char* expr, const Status& s);
// The door file's last operation: its code and ErrorText().
::testing::AssertionResult IsOk(const char* expr, const DoorFile& f);

}  // namespace testing
}  // namespace lintel::store

#define EXPECT_OK(x) EXPECT_PRED_FORMAT1(::lintel::store::testing::IsOk, x)
#define ASSERT_OK(x) ASSERT_PRED_FORMAT1(::lintel::store::testing::IsOk, x)

#endif  // LINTEL_STORE_TESTING_STATUS_TESTING_H_

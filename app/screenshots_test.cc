// The README's pictures are what the program draws now.
#include "app/testing/screenshots.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace lintel::app {
namespace {

// Compares byte for byte, so a change to the fixture or the SVG layout fails here too.
TEST(ScreenshotsTest, CommittedPicturesMatchTheScreens) {
  for (const Screenshot& s : TakeScreenshots()) {
    const std::string path = std::string(LINTEL_SCREENS_DIR) + "/" + s.file;
    std::ifstream in(path, std::ios::binary);
    std::stringstream committed;
    committed << in.rdbuf();
    // A file that cannot be opened leaves `in` failed; reading through rdbuf() does not set its
    // end-of-file bit, so good() holds after a full read.
    EXPECT_TRUE(in.good() && committed.str() == s.svg)
        << path << " is not what the program draws now (" << s.title
        << "): run `make screenshots` and commit the pictures it writes.";
  }
}

}  // namespace
}  // namespace lintel::app

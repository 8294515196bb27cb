#include "program/printer.h"

#include <gtest/gtest.h>

namespace lintel::program {
namespace {

TEST(ShortNameTest, CutsAtTheFrontKeepingTheFileNameWhole) {
  struct Case {
    std::string_view name;
    std::size_t width;
    std::string_view want;
  };
  const Case cases[] = {
      {"/tmp/out.txt", 41, "/tmp/out.txt"},
      // Cut at a folder, never inside the file's own name.
      {"/srv/reports/monthly/deeper/out.txt", 20, ".../deeper/out.txt"},
      {"/srv/reports/monthly/deeper/out.txt", 17, ".../out.txt"},
      // A name longer than the width keeps its end.
      {"/a/a-very-long-listing-name.txt", 12, "...-name.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortName(c.name, c.width), c.want) << c.name << " " << c.width;
    EXPECT_LE(ShortName(c.name, c.width).size(), c.width);
  }
}

}  // namespace
}  // namespace lintel::program

/*
 * Checks the harness itself: that a fixture can be read back from a copy and through the program's
 * own file, and that Run tells a returned procedure from one ended by the stop box.
 */
#include "program/testing/program_harness.h"

#include <gtest/gtest.h>

#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::program {
namespace {

TEST(ProgramHarnessTest, FixtureIsStoredOpenAndReadableAfresh) {
  ProgramHarness h({{.name = "BETA", .author = "JONES", .memo = "hello"},
                    {.name = "ALPHA", .author = "SMITH", .cost = "25"}});
  store::Model stored = h.Stored();
  ASSERT_EQ(stored.size(), 2u);
  std::vector<std::string> names;
  for (const auto& [pos, door] : stored) names.push_back(door.record);
  // Stored doors come by position, here the order they were added, not by name.
  EXPECT_EQ(names[0].substr(0, 5), "BETA ");
  EXPECT_EQ(names[1].substr(91, 4), "25  ");
  EXPECT_EQ(stored.begin()->second.memo.substr(0, 6), "hello ");

  // The program's own file is open with no current record.
  EXPECT_EQ(h.program->LN.Position(), 0u);
  EXPECT_EQ(h.program->LN.RecordCount(), 2u);
  EXPECT_EQ(store::WalkKey(h.program->LN, store::Key::kByName),
            (std::vector<std::string>{"ALPHA", "BETA"}));
}

TEST(ProgramHarnessTest, RunReportsHowTheProcedureEnded) {
  ProgramHarness h;
  EXPECT_EQ(h.Run([](Program&) {}), -1);
  // Queued before the box opens, so the box finds its Esc waiting.
  h.term.Push(screen::key::kEsc);
  EXPECT_EQ(h.Run([](Program& p) { p.scr.StopBox("GONE"); }), 0);
  EXPECT_NE(h.Row(13).find("'GONE'"), std::string::npos);
}

}  // namespace
}  // namespace lintel::program

// A text box bound to LN's memo through its accessor sees the memo of the
// record now in the buffer, although the door file fetches memos on first
// use and a read in between replaces the record.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "program/testing/program_harness.h"
#include "screen/description.h"
#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::program {
namespace {

namespace sd = screen;

inline constexpr sd::Element kElements[] = {
    sd::ControlStop(1, 1),
    sd::TextBox(2, 1, 8, 40, 0, 0x1F, 0x70),
};
inline constexpr sd::Description kMemoScreen{10, 42, 0x1F, kElements};

TEST(MemoBindingTest, BoxFollowsTheBufferAcrossReadsAndSavesEdits) {
  ProgramHarness h({{.name = "ALPHA", .author = "A", .memo = "first memo"},
                    {.name = "BRAVO", .author = "B", .memo = "second memo"}});
  store::DoorFile& LN = h.program->LN;
  screen::Screen& scr = h.program->scr;
  LN.SetSequence(store::Key::kByName);
  LN.ReadNext();  // ALPHA, its memo not fetched yet
  ASSERT_EQ(LN.ErrorCode(), 0);

  screen::Bindings b;
  b.accessors[0] = [&LN] { return std::span<char>(LN.D_COMMTS.text()); };
  auto window = scr.Open(kMemoScreen, b);
  const int row = scr.FieldRow(2);
  const int col = scr.FieldCol(2);
  scr.Display();
  scr.Flush();
  EXPECT_EQ(h.Text(row, col, 11), "first memo ");

  LN.ReadNext();  // BRAVO replaces the record; its memo is deferred again
  ASSERT_EQ(LN.ErrorCode(), 0);
  scr.Display();
  scr.Flush();
  EXPECT_EQ(h.Text(row, col, 12), "second memo ");

  // Edit the box: the first accept passes the control stop, the second
  // types over the start of the memo and completes on the last row.
  h.term.Type("NEW");
  h.term.Push({screen::key::kPgDn, screen::key::kPgDn, screen::key::kHome,
               screen::key::kDown});
  scr.Accept();
  scr.Accept();
  ASSERT_EQ(scr.LastField(), 2);
  LN.Rewrite();
  ASSERT_EQ(LN.ErrorCode(), 0) << LN.ErrorText();

  const store::Model stored = h.Stored();
  const auto bravo = stored.find(LN.Position());
  ASSERT_NE(bravo, stored.end());
  EXPECT_EQ(bravo->second.memo.substr(0, 12), "NEWond memo ");
  EXPECT_EQ(stored.begin()->second.memo.substr(0, 11), "first memo ");
}

}  // namespace
}  // namespace lintel::program

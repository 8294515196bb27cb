// The two lists with the real update form and information screen.
#include "lists/lists.h"

#include <gtest/gtest.h>

#include <string>

#include "lists/testing/list_testing.h"
#include "program/testing/program_harness.h"
#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::lists {
namespace {

namespace key = screen::key;
using list_testing::Trim;
using program::ProgramHarness;

// True when some row of `g` holds `text`.
bool Shows(const screen::Grid& g, std::string_view text) {
  for (int r = 1; r <= 25; ++r) {
    if (screen::RowText(g, r).find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ListsTest, EmptyFileOpensTheAddFormAndShowsTheDoorAdded) {
  for (auto* list : {&SHO_D_NAME, &SHO_D_AUTHOR}) {
    ProgramHarness h;
    h.term.Type("ALPHA");
    h.term.Push({key::kEnter, key::kEnter, key::kEnter});
    h.term.Type("SMITH");
    h.term.Push({key::kCtrlEnter, key::kEsc});
    EXPECT_EQ(h.Run(list), -1);
    EXPECT_EQ(h.term.Pending(), 0u);
    // The form was up before the first key, over the list.
    EXPECT_TRUE(Shows(h.term.SeenAtKey(0), "Update Door Database"));
    // At the Esc: the new door on row 1 under the bar.
    const screen::Grid& g = h.term.SeenAtKey(h.term.KeysRead() - 1);
    EXPECT_EQ(Trim(screen::TextAt(g, 6, 3, list == &SHO_D_NAME ? 30 : 25)),
              list == &SHO_D_NAME ? "ALPHA" : "SMITH");
    EXPECT_EQ(screen::AttrAt(g, 6, 2), 0x07);
    EXPECT_EQ(store::WalkKey(h.program->LN, store::Key::kByName),
              std::vector<std::string>{"ALPHA"});
  }
}

TEST(ListsTest, AbandonedAddOnAnEmptyFileClosesTheList) {
  ProgramHarness h;
  h.term.Push(key::kEsc);
  EXPECT_EQ(h.Run(SHO_D_NAME), -1);
  EXPECT_EQ(h.term.Pending(), 0u);
  EXPECT_EQ(h.program->scr.WindowCount(), 0);
  EXPECT_EQ(h.program->LN.RecordCount(), 0u);
}

TEST(ListsTest, EnterShowsTheDoorOnTheFormAndF1OnTheInfoScreen) {
  ProgramHarness h({{.name = "ALPHA", .author = "SMITH", .memo = "first"},
                    {.name = "BRAVO", .author = "JONES", .memo = "second"}});
  // Down to BRAVO; Enter, and Esc abandons the form; F1, Esc back.
  h.term.Push(
      {key::kDown, key::kEnter, key::kEsc, key::kF1, key::kEsc, key::kCtrlEsc});
  EXPECT_EQ(h.Run(SHO_D_NAME), -1);
  EXPECT_EQ(h.term.Pending(), 0u);
  auto shows = [&](std::size_t n, std::string_view text) {
    return Shows(h.term.SeenAtKey(n), text);
  };
  EXPECT_TRUE(shows(2, "Update Door Database"));
  EXPECT_TRUE(shows(2, "BRAVO"));
  EXPECT_TRUE(shows(2, "second"));
  EXPECT_TRUE(shows(4, "SYSOPS DOOR INFO"));
  EXPECT_TRUE(shows(4, "second"));
  // Back on the list, the bar still on BRAVO.
  EXPECT_EQ(screen::AttrAt(h.term.SeenAtKey(5), 7, 2), 0x07);
  EXPECT_EQ(h.program->LN.RecordCount(), 2u);
}

}  // namespace
}  // namespace lintel::lists

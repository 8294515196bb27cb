// The list's calls out to the update form and the information screen: what
// the buffers, the current record and the window stack hold when each is
// called, and the page and the bar the list rebuilds afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lists/door_list.h"
#include "lists/testing/list_testing.h"
#include "program/testing/program_harness.h"
#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::lists {
namespace {

namespace key = screen::key;
using namespace list_testing;
using program::FixtureDoor;
using program::ProgramHarness;

TEST(ListCallsTest, InsAddsWithBlankBuffersAndNoCurrentRecord) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    Fixture fixture = NumberedDoors(*cfg, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    forms.on_update = [&](program::Program& p) {
      // The form adds D05A with its memo.
      program::PutFixture(p.LN, {.name = cfg == &kByName ? "D05A" : "N05A",
                                 .author = cfg == &kByName ? "A05A" : "D05A",
                                 .memo = "new"});
      p.LN.Add();
      ASSERT_EQ(p.LN.ErrorCode(), 0);
      p.ACTION_CODE = program::Action::kNone;
    };
    h.program->ACTION_CODE = static_cast<program::Action>(-3);
    ListView v = RunAndView(h, *cfg, forms, {key::kDown, key::kIns});
    ASSERT_EQ(forms.updates.size(), 1u);
    const Seen& s = forms.updates[0];
    EXPECT_EQ(s.action, 1);
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(s.author, "");
    EXPECT_EQ(s.memo, "");
    EXPECT_EQ(s.position, 0u);
    EXPECT_EQ(s.windows, 1);
    // The page starts with the new door, the bar on it.
    std::vector<std::string> rows = Shown(6, 17);
    rows.insert(rows.begin(), "D05A");
    rows.pop_back();
    EXPECT_EQ(v.rows, rows);
    EXPECT_EQ(v.bar, 1);
    EXPECT_EQ(h.program->ACTION_CODE, static_cast<program::Action>(-3));
  }
}

// An add whose write to the name key meets a full disk after its commit
// point is stored. The name key that failed cannot be read, so the list by
// name rebuilds the keys first (the disk has room again) and shows the new
// door, instead of ending the program on the read; the list by author reads
// its own key, which took the door, and rebuilds nothing.
TEST(ListCallsTest, AddWhoseKeyWriteFailedIsShownAfterTheRepair) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    Fixture fixture = NumberedDoors(*cfg, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    uint64_t after_add = 0;
    forms.on_update = [&](program::Program& p) {
      program::PutFixture(p.LN, {.name = cfg == &kByName ? "D05A" : "N05A",
                                 .author = cfg == &kByName ? "A05A" : "D05A"});
      // The add's events: its slot, its memo, the redo slot, the sync (the
      // commit), then the first change's dirty mark on LN.K01.
      const uint64_t before = h.fs.events();
      h.fs.FailAt(before + 5, ENOSPC);
      p.LN.Add();
      ASSERT_EQ(p.LN.ErrorCode(), 0);
      ASSERT_GE(h.fs.log().size(), before + 5);
      ASSERT_EQ(h.fs.log()[before + 4].file, "LN.K01");
      after_add = h.fs.events();
      p.ACTION_CODE = program::Action::kNone;
    };
    ListView v = RunAndView(h, *cfg, forms, {key::kDown, key::kIns});
    ASSERT_EQ(forms.updates.size(), 1u);
    std::vector<std::string> rows = Shown(6, 17);
    rows.insert(rows.begin(), "D05A");
    rows.pop_back();
    EXPECT_EQ(v.rows, rows);
    EXPECT_EQ(v.bar, 1);
    EXPECT_EQ(h.fs.events() > after_add, cfg == &kByName) << "rebuilt";
    EXPECT_EQ(h.Stored().size(), 41u);
  }
}

TEST(ListCallsTest, AbandonedAddChangeOrDeleteLeavesPageAndBar) {
  for (int code : {key::kIns, key::kEnter, key::kCtrlEnter, key::kDel}) {
    Fixture fixture = NumberedDoors(kByName, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    ListView v = RunAndView(h, kByName, forms,
                            {key::kPgDn, key::kDown, key::kDown, code});
    ASSERT_EQ(forms.updates.size(), 1u);
    EXPECT_EQ(forms.updates[0].action, code == key::kIns   ? 1
                                       : code == key::kDel ? 3
                                                           : 2);
    EXPECT_EQ(v.rows, Shown(18, 17));
    EXPECT_EQ(v.bar, 3);
    EXPECT_EQ(h.Stored().size(), 40u);
  }
}

TEST(ListCallsTest, EnterChangesTheSelectedDoorReadWithItsMemo) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    std::vector<FixtureDoor> doors;
    Fixture fixture = NumberedDoors(*cfg, 40);
    for (FixtureDoor d : fixture.doors) {
      d.memo = "memo of one";
      doors.push_back(d);
    }
    ProgramHarness h(doors);
    uint32_t d03 = 0;
    for (const auto& [pos, door] : h.Stored()) {
      if (door.record.substr(cfg == &kByName ? 0 : 46, 3) == "D03") d03 = pos;
    }
    FakeForms forms;
    // The form renames the key of D03 to D30A: the page then starts with it
    // where fewer than 17 follow, so it is the last page with the bar on it.
    forms.on_update = [&](program::Program& p) {
      const std::span<char> key = cfg->locate_field(p.LN);
      std::fill(key.begin(), key.end(), ' ');
      std::string_view("D30A").copy(key.data(), 4);
      p.LN.Rewrite();
      ASSERT_EQ(p.LN.ErrorCode(), 0) << p.LN.ErrorText();
      p.ACTION_CODE = program::Action::kNone;
    };
    ListView v =
        RunAndView(h, *cfg, forms, {key::kDown, key::kDown, key::kEnter});
    ASSERT_EQ(forms.updates.size(), 1u);
    const Seen& s = forms.updates[0];
    EXPECT_EQ(s.action, 2);
    EXPECT_EQ(s.position, d03);
    EXPECT_EQ(cfg == &kByName ? s.name : s.author, "D03");
    EXPECT_EQ(s.memo, "memo of one");
    // Last 17 in key order: D25..D30, D30A, D31..D40.
    std::vector<std::string> rows;
    for (int i = 25; i <= 30; ++i) rows.push_back(Numbered(i));
    rows.push_back("D30A");
    for (int i = 31; i <= 40; ++i) rows.push_back(Numbered(i));
    EXPECT_EQ(v.rows, rows);
    EXPECT_EQ(v.bar, 7);
  }
}

TEST(ListCallsTest, ChangingAFieldOutsideTheKeyFindsTheDoorAgain) {
  // Equal authors: the door is found again by its author and position.
  std::vector<std::string> names;
  std::vector<FixtureDoor> doors;
  for (int i = 0; i < 40; ++i) names.push_back("N" + std::to_string(500 - i));
  for (const std::string& n : names)
    doors.push_back({.name = n, .author = "SAME"});
  ProgramHarness h(doors);
  FakeForms forms;
  forms.on_update = [&](program::Program& p) {
    store::SetText(p.LN.D_VER, "2.0");
    p.LN.Rewrite();
    p.ACTION_CODE = program::Action::kNone;
  };
  ListView v = RunAndView(h, kByAuthor, forms,
                          Cat({Repeat(key::kDown, 4), {key::kEnter}}));
  ASSERT_EQ(forms.updates.size(), 1u);
  EXPECT_EQ(forms.updates[0].name, names[4]);
  EXPECT_EQ(v.bar, 1);
  EXPECT_EQ(Trim(screen::TextAt(h.term.SeenAtKey(5), 6, 29, 30)), names[4]);
  EXPECT_EQ(Trim(screen::TextAt(h.term.SeenAtKey(5), 6, 60, 8)), "2.0");
}

TEST(ListCallsTest, DeleteRebuildsFromTheOldFirstDoorAndKeepsTheBarRow) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    struct Case {
      std::vector<int> keys;
      std::vector<std::string> rows;
      int bar;
    };
    auto without = [](int first, int gone, int count) {
      std::vector<std::string> rows;
      for (int i = first; static_cast<int>(rows.size()) < count; ++i) {
        if (i != gone) rows.push_back(Numbered(i));
      }
      return rows;
    };
    const Case cases[] = {
        // Row 3 of the page at D18: from D18 again, bar on row 3 (D21).
        {{key::kPgDn, key::kDown, key::kDown, key::kDel},
         without(18, 20, 17),
         3},
        // The first door deleted: from the door after it.
        {{key::kPgDn, key::kDel}, without(19, 18, 17), 1},
        // Near the end: the last 17 of the 39 left, the bar keeps its row.
        {{key::kCtrlPgDn, key::kDel}, without(23, 40, 17), 17},
    };
    for (const Case& c : cases) {
      Fixture fixture = NumberedDoors(*cfg, 40);
      ProgramHarness h(fixture.doors);
      FakeForms forms;
      forms.on_update = [](program::Program& p) {
        p.LN.Delete();
        p.ACTION_CODE = program::Action::kNone;
      };
      ListView v = RunAndView(h, *cfg, forms, c.keys);
      ASSERT_EQ(forms.updates.size(), 1u);
      EXPECT_EQ(forms.updates[0].action, 3);
      EXPECT_EQ(v.rows, c.rows);
      EXPECT_EQ(v.bar, c.bar);
      EXPECT_EQ(h.program->LN.RecordCount(), 39u);
    }
  }
}

TEST(ListCallsTest, DeletingTheLastRowOfAShortPageMovesTheBarToRow1) {
  Fixture fixture = NumberedDoors(kByName, 5);
  ProgramHarness h(fixture.doors);
  FakeForms forms;
  forms.on_update = [](program::Program& p) {
    p.LN.Delete();
    p.ACTION_CODE = program::Action::kNone;
  };
  ListView v = RunAndView(h, kByName, forms, {key::kEnd, key::kDel});
  EXPECT_EQ(v.rows, Shown(1, 4));
  EXPECT_EQ(v.bar, 1);
}

TEST(ListCallsTest, EmptyFileGoesStraightToTheAddForm) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    {
      // Abandoned: the list closes, no key read.
      ProgramHarness h;
      FakeForms forms;
      h.program->ACTION_CODE = static_cast<program::Action>(9);
      EXPECT_EQ(
          h.Run([&](program::Program& p) { RunList(p, *cfg, forms.Calls()); }),
          -1);
      ASSERT_EQ(forms.updates.size(), 1u);
      EXPECT_EQ(forms.updates[0].action, 1);
      EXPECT_EQ(forms.updates[0].position, 0u);
      EXPECT_EQ(h.term.KeysRead(), 0u);
      EXPECT_EQ(h.program->ACTION_CODE, static_cast<program::Action>(9));
      EXPECT_EQ(h.program->scr.WindowCount(), 0);
    }
    {
      // Added: the door on row 1 with the bar on it.
      ProgramHarness h;
      FakeForms forms;
      forms.on_update = [](program::Program& p) {
        program::PutFixture(p.LN, {.name = "D01", .author = "D01"});
        p.LN.Add();
        p.ACTION_CODE = program::Action::kNone;
      };
      ListView v = RunAndView(h, *cfg, forms, {});
      EXPECT_EQ(forms.updates.size(), 1u);
      EXPECT_EQ(v.rows, Shown(1, 1));
      EXPECT_EQ(v.bar, 1);
      EXPECT_EQ(v.cursor_col, 10);
    }
  }
}

TEST(ListCallsTest, DeletingTheOnlyDoorOpensTheAddForm) {
  ProgramHarness h({{.name = "ONLY", .author = "ONE"}});
  FakeForms forms;
  forms.on_update = [&](program::Program& p) {
    if (p.ACTION_CODE == program::Action::kDelete) {
      p.LN.Delete();
      p.ACTION_CODE = program::Action::kNone;
    }
  };
  // Del, then the add form at once; abandoned, the list closes.
  h.term.Push(key::kDel);
  EXPECT_EQ(
      h.Run([&](program::Program& p) { RunList(p, kByName, forms.Calls()); }),
      -1);
  ASSERT_EQ(forms.updates.size(), 2u);
  EXPECT_EQ(forms.updates[0].action, 3);
  EXPECT_EQ(forms.updates[0].name, "ONLY");
  EXPECT_EQ(forms.updates[1].action, 1);
  EXPECT_EQ(forms.updates[1].position, 0u);
  EXPECT_EQ(h.program->LN.RecordCount(), 0u);
  EXPECT_EQ(h.term.Pending(), 0u);
}

TEST(ListCallsTest, F1ShowsTheSelectedDoorAndRebuildsFromTheFirstDoor) {
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    SCOPED_TRACE(cfg == &kByName ? "by name" : "by author");
    Fixture fixture = NumberedDoors(*cfg, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    ListView v = RunAndView(h, *cfg, forms, {key::kPgDn, key::kDown, key::kF1});
    ASSERT_EQ(forms.infos.size(), 1u);
    const Seen& s = forms.infos[0];
    EXPECT_EQ(cfg == &kByName ? s.name : s.author, "D19");
    EXPECT_NE(s.position, 0u);
    EXPECT_EQ(v.rows, Shown(18, 17));
    EXPECT_EQ(v.bar, 2);
    // The buffers are blank again after the page is painted.
    EXPECT_EQ(store::Trimmed(h.program->LN.D_NAME), "");
  }
}

// A door that can no longer be read by its position: Enter opens no form
// and rebuilds the page from the first door, Del and F1 do nothing.
TEST(ListCallsTest, ADoorGoneFromTheFileTakesTheFailurePath) {
  for (int code : {key::kEnter, key::kDel, key::kF1}) {
    Fixture fixture = NumberedDoors(kByName, 40);
    ProgramHarness h(fixture.doors);
    FakeForms forms;
    // The first Del deletes the door behind the list's back and reports
    // the form abandoned, so its row stays on the page.
    forms.on_update = [](program::Program& p) {
      if (p.ACTION_CODE == program::Action::kDelete) p.LN.Delete();
    };
    ListView v = RunAndView(h, kByName, forms,
                            {key::kPgDn, key::kDown, key::kDel, code});
    EXPECT_EQ(forms.updates.size(), 1u);
    EXPECT_TRUE(forms.infos.empty());
    if (code == key::kEnter) {
      EXPECT_EQ(v.rows, Shown(1, 17));
      EXPECT_EQ(v.bar, 1);
    } else if (code == key::kDel) {
      EXPECT_EQ(v.rows, Shown(18, 17));  // the gone door still shown
      EXPECT_EQ(v.bar, 2);
    } else {
      std::vector<std::string> rows = Shown(19, 17);
      rows[0] = "D18";
      EXPECT_EQ(v.rows, rows);
      EXPECT_EQ(v.bar, 2);
    }
  }
}

}  // namespace
}  // namespace lintel::lists

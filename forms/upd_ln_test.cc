// The update form through the scripted terminal on small fixture files: what
// the keys do to the message line, the cursor, the file and ACTION_CODE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "forms/file_error.h"
#include "forms/form_screens.h"
#include "forms/forms.h"
#include "program/testing/program_harness.h"
#include "screen/picture.h"
#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::forms {
namespace {

namespace key = screen::key;
using program::ProgramHarness;
using screen::AttrAt;
using screen::TextAt;

constexpr int kCtrlEnter = key::kCtrlEnter;
constexpr int kCtrlEsc = key::kCtrlEsc;
constexpr int kEnter = key::kEnter;
constexpr int kEsc = key::kEsc;

// A key sequence written as keys and texts typed key by key.
std::vector<int> Keys(
    std::initializer_list<std::variant<int, const char*>> in) {
  std::vector<int> out;
  for (const auto& k : in) {
    if (const int* code = std::get_if<int>(&k)) {
      out.push_back(*code);
    } else {
      for (const char* c = std::get<const char*>(k); *c != '\0'; ++c) {
        out.push_back(static_cast<uint8_t>(*c));
      }
    }
  }
  return out;
}

void Push(ProgramHarness& h, const std::vector<int>& keys) {
  for (int k : keys) h.term.Push(static_cast<int16_t>(k));
}

// How the list prepares the form.
enum class Call {
  kAdd,             // buffers blank, no current record
  kChange,          // the door `door` read and current
  kDelete,          // the same, for a delete
  kAddWithCurrent,  // an add that leaves `door` current and in the buffers
};

// Reads the door named `name` into the buffers, current.
void ReadDoor(store::DoorFile& f, std::string_view name) {
  store::SetText(f.D_NAME, name);
  f.SetSequenceAt(f.BY_D_NAME);
  f.ReadNext();
  ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
  ASSERT_EQ(store::Trimmed(f.D_NAME), name);
}

void Prepare(program::Program& p, Call call, std::string_view door) {
  switch (call) {
    case Call::kAdd:
      p.LN.ClearRecord();
      p.LN.ReadByPosition(0);
      p.ACTION_CODE = program::Action::kAdd;
      break;
    case Call::kChange:
      ReadDoor(p.LN, door);
      p.ACTION_CODE = program::Action::kChange;
      break;
    case Call::kDelete:
      ReadDoor(p.LN, door);
      p.ACTION_CODE = program::Action::kDelete;
      break;
    case Call::kAddWithCurrent:
      ReadDoor(p.LN, door);
      p.ACTION_CODE = program::Action::kAdd;
      break;
  }
}

// Runs the form as a list would call it; returns ACTION_CODE afterwards.
int16_t RunForm(ProgramHarness& h, Call call, std::string_view door = "") {
  int16_t code = -1;
  const int end = h.Run([&](program::Program& p) {
    Prepare(p, call, door);
    UPD_LN(p);
    code = static_cast<int16_t>(p.ACTION_CODE);
  });
  EXPECT_EQ(end, -1) << "the program ended";
  return code;
}

// The doors the file holds, in name order, as "NAME|VERSION|AUTHOR".
std::vector<std::string> Doors(ProgramHarness& h) {
  std::vector<std::string> out;
  for (const auto& stored : h.Stored()) {
    const std::string& record = stored.second.record;
    auto part = [&](int at, int n) {
      std::string s = record.substr(at, n);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    out.push_back(part(0, 30) + "|" + part(30, 8) + "|" + part(46, 25));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The form's field the cursor is in: 2 to 9 the entry fields, 10 the text
// box; 0 when the cursor is hidden (the delete confirmation).
int CursorField(const screen::Cursor& c) {
  if (!c.visible) return 0;
  if (c.row >= 8 && c.row <= 15 && c.col >= 30) return c.row - 6;
  if (c.row >= 16 && c.row <= 21 && c.col >= 30 && c.col <= 70) return 10;
  return -1;
}

// The message line as the form shows it, opened from a list (row 2).
std::string MessageLine(const screen::Grid& g) { return TextAt(g, 5, 27, 30); }

std::string Centred(std::string_view text) { return screen::Centre(text, 30); }

const std::vector<program::FixtureDoor> kFixture = {
    {.name = "ALPHA DOOR", .author = "SMITH", .version = "v1"},
    {.name = "BETA DOOR", .author = "JONES", .version = "v2"},
};

TEST(UpdLnTest, KeysMessagesFileAndActionCode) {
  const std::vector<std::string> kUnchanged = {"ALPHA DOOR|v1|SMITH",
                                               "BETA DOOR|v2|JONES"};
  struct Case {
    const char* name;
    Call call;
    const char* door;
    std::vector<int> keys;
    // The form returns after the last key; otherwise it waits for a
    // further key, where the message line and cursor are read (a Ctrl-Esc
    // then closes it).
    bool closes;
    std::string message;  // the message line at the last key read
    int cursor;           // CursorField at the key after the last
    std::vector<std::string> doors;
    int16_t action_code;
    int beeps;
    int blocked = 0;  // a field that showed the solid blocks
  } cases[] = {
      {"add: name, author, Ctrl-Enter",
       Call::kAdd,
       "",
       Keys({"NEW DOOR", kEnter, "v3", kEnter, kEnter, "BROWN", kCtrlEnter}),
       true,
       Centred("Record will be Added"),
       0,
       {"ALPHA DOOR|v1|SMITH", "BETA DOOR|v2|JONES", "NEW DOOR|v3|BROWN"},
       0,
       0},
      {"add: the message line waiting in the name field",
       Call::kAdd,
       "",
       {},
       false,
       "     Record will be Added     ",
       2,
       kUnchanged,
       1,
       0},
      {"change without a new name: no warning, rewritten",
       Call::kChange,
       "ALPHA DOOR",
       Keys({kEnter, key::kCtrlHome, "v9", kCtrlEnter}),
       true,
       "    Record will be Changed    ",
       0,
       {"ALPHA DOOR|v9|SMITH", "BETA DOOR|v2|JONES"},
       0,
       0},
      {"change with a new name",
       Call::kChange,
       "ALPHA DOOR",
       Keys({key::kCtrlHome, "GAMMA DOOR", kEnter, kCtrlEnter}),
       true,
       Centred("Record will be Changed"),
       0,
       {"BETA DOOR|v2|JONES", "GAMMA DOOR|v1|SMITH"},
       0,
       0},
      {"change to a name another door holds: warning, beep, name field",
       Call::kChange, "ALPHA DOOR", Keys({key::kCtrlHome, "beta door", kEnter}),
       false, "    CREATES DUPLICATE ENTRY   ", 2, kUnchanged, 2, 1},
      {"add with a name that exists: warning on leaving the name", Call::kAdd,
       "", Keys({"BETA DOOR", kEnter}), false,
       Centred("CREATES DUPLICATE ENTRY"), 2, kUnchanged, 1, 1},
      {"the warning goes once a field is completed again", Call::kAdd, "",
       Keys({"BETA DOOR", kEnter, key::kCtrlHome, "DELTA", kEnter}), false,
       Centred("Record will be Added"), 3, kUnchanged, 1, 1},
      {"Ctrl-Enter in the name field with a duplicate: the pass stops",
       Call::kAdd, "", Keys({"BETA DOOR", kCtrlEnter}), false,
       Centred("CREATES DUPLICATE ENTRY"), 2, kUnchanged, 1, 1},
      {"code 40 from the add itself: message, name field, nothing written",
       Call::kAddWithCurrent, "ALPHA DOOR", Keys({kCtrlEnter}), false,
       "     CREATES DUPLICATE KEY    ", 2, kUnchanged, 1, 0},
      {"code 40, then a new name saves",
       Call::kAddWithCurrent,
       "ALPHA DOOR",
       Keys({kCtrlEnter, key::kCtrlHome, "ALPHA TWO", kCtrlEnter}),
       true,
       Centred("CREATES DUPLICATE KEY"),
       0,
       {"ALPHA DOOR|v1|SMITH", "ALPHA TWO|v1|SMITH", "BETA DOOR|v2|JONES"},
       0,
       0},
      {"Enter on an empty name: beep, blocks, the cursor stays", Call::kAdd, "",
       Keys({kEnter, key::kHome}), false, Centred("Record will be Added"), 2,
       kUnchanged, 1, 1, 2},
      {"Ctrl-Enter with an empty name stops the pass in the name field",
       Call::kAdd, "", Keys({kCtrlEnter, key::kHome}), false,
       Centred("Record will be Added"), 2, kUnchanged, 1, 1, 2},
      {"Enter on an empty author", Call::kAdd, "",
       Keys({"NEW", kEnter, kEnter, kEnter, kEnter, key::kHome}), false,
       Centred("Record will be Added"), 5, kUnchanged, 1, 1, 5},
      {"Ctrl-Enter in the version field with no author: stops at the author",
       Call::kAdd, "", Keys({"NEW", kEnter, "v3", kCtrlEnter, key::kHome}),
       false, Centred("Record will be Added"), 5, kUnchanged, 1, 1, 5},
      {"Ctrl-Enter in the version field with name and author: written",
       Call::kChange,
       "BETA DOOR",
       Keys({kEnter, key::kCtrlHome, "v7", kCtrlEnter}),
       true,
       Centred("Record will be Changed"),
       0,
       {"ALPHA DOOR|v1|SMITH", "BETA DOOR|v7|JONES"},
       0,
       0},
      {"completing the comments box forward writes the record", Call::kChange,
       "BETA DOOR",
       Keys({kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, kEnter,
             kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, kEnter}),
       true, Centred("Record will be Changed"), 0, kUnchanged, 0, 0},
      {"Esc in an unchanged name closes the form", Call::kChange, "ALPHA DOOR",
       Keys({kEsc}), true, Centred("Record will be Changed"), 0, kUnchanged, 2,
       0},
      {"Esc undoes a change first, the second Esc closes", Call::kChange,
       "ALPHA DOOR", Keys({"ZZ", kEsc, kEsc}), true,
       Centred("Record will be Changed"), 0, kUnchanged, 2, 0},
      {"Esc undoing in the name field leaves the form open", Call::kChange,
       "ALPHA DOOR", Keys({"ZZ", kEsc}), false,
       Centred("Record will be Changed"), 2, kUnchanged, 2, 0},
      {"Esc in later fields moves back one field per press", Call::kChange,
       "ALPHA DOOR", Keys({kEnter, kEnter, kEnter, "X", kEsc, kEsc, kEsc}),
       false, Centred("Record will be Changed"), 3, kUnchanged, 2, 0},
      {"Esc backs out of the form from a later field", Call::kChange,
       "ALPHA DOOR", Keys({kEnter, kEnter, kEsc, kEsc, kEsc}), true,
       Centred("Record will be Changed"), 0, kUnchanged, 2, 0},
      {"Ctrl-Esc in an entry field with typed text", Call::kChange,
       "ALPHA DOOR", Keys({kEnter, "CHANGED", kCtrlEsc}), true,
       Centred("Record will be Changed"), 0, kUnchanged, 2, 0},
      {"Ctrl-Esc in the text box with typed text", Call::kAdd, "",
       Keys({"NEW", kEnter, kEnter, kEnter, "ME", kEnter, kEnter, kEnter,
             kEnter, kEnter, "NOTES", kCtrlEsc}),
       true, Centred("Record will be Added"), 0, kUnchanged, 1, 0},
      {"Ctrl-Esc at the delete confirmation", Call::kDelete, "ALPHA DOOR",
       Keys({kCtrlEsc}), true, "     Press Enter to Delete    ", 0, kUnchanged,
       3, 0},
      {"delete: waiting for the confirmation",
       Call::kDelete,
       "ALPHA DOOR",
       {},
       false,
       "     Press Enter to Delete    ",
       0,
       kUnchanged,
       3,
       0},
      {"delete confirmed with Enter",
       Call::kDelete,
       "ALPHA DOOR",
       Keys({kEnter}),
       true,
       Centred("Press Enter to Delete"),
       0,
       {"BETA DOOR|v2|JONES"},
       0,
       0},
      {"delete confirmed with Ctrl-Enter",
       Call::kDelete,
       "BETA DOOR",
       Keys({kCtrlEnter}),
       true,
       Centred("Press Enter to Delete"),
       0,
       {"ALPHA DOOR|v1|SMITH"},
       0,
       0},
      {"delete: another key beeps and the confirmation waits", Call::kDelete,
       "ALPHA DOOR", Keys({'y', key::kF1, key::kDown}), false,
       Centred("Press Enter to Delete"), 0, kUnchanged, 3, 3},
      {"delete: a refused key, then Enter deletes",
       Call::kDelete,
       "ALPHA DOOR",
       Keys({'y', kEnter}),
       true,
       Centred("Press Enter to Delete"),
       0,
       {"BETA DOOR|v2|JONES"},
       0,
       1},
      {"delete abandoned with Esc", Call::kDelete, "ALPHA DOOR", Keys({kEsc}),
       true, Centred("Press Enter to Delete"), 0, kUnchanged, 3, 0},
      {"delete: Up waits again silently", Call::kDelete, "ALPHA DOOR",
       Keys({key::kUp}), false, Centred("Press Enter to Delete"), 0, kUnchanged,
       3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHarness h(kFixture);
    Push(h, c.keys);
    if (!c.closes) h.term.Push(key::kCtrlEsc);
    const int16_t code = RunForm(h, c.call, c.door);
    EXPECT_EQ(h.term.Pending(), 0u);
    const std::size_t read = c.keys.size() + (c.closes ? 0 : 1);
    ASSERT_EQ(h.term.KeysRead(), read);
    const std::size_t last = read - 1;
    EXPECT_EQ(MessageLine(h.term.SeenAtKey(last)), c.message);
    if (!c.closes) {
      EXPECT_EQ(CursorField(h.term.CursorAtKey(last)), c.cursor);
    }
    EXPECT_EQ(Doors(h), c.doors);
    EXPECT_EQ(code, c.action_code);
    EXPECT_EQ(h.term.Beeps(), c.beeps);
    if (c.blocked != 0) {
      const int row = c.blocked + 6;
      bool seen = false;
      for (std::size_t k = 0; k < read; ++k) {
        const screen::Grid& g = h.term.SeenAtKey(k);
        if (TextAt(g, row, 30, 1) == "\xDB" && AttrAt(g, row, 30) == 0xF0) {
          seen = true;
        }
      }
      EXPECT_TRUE(seen) << "no solid blocks in field " << c.blocked;
    }
    // The form's window is gone, whatever way it ended.
    EXPECT_EQ(h.program->scr.WindowCount(), 0);
  }
}

// A row of the form's frame (screen rows 3 to 23) with `texts` placed at
// their columns.
std::string FormRow(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string row = "\xBA" + std::string(78, ' ') + "\xBA";
  for (const auto& [col, text] : texts) row.replace(col - 1, text.size(), text);
  return row;
}

TEST(UpdLnTest, FormIsDrawnExactly) {
  ProgramHarness h(kFixture);
  h.term.Push(kCtrlEsc);
  RunForm(h, Call::kAdd);
  const screen::Grid& g = h.term.SeenAtKey(0);
  const std::string pad(5, ' ');
  const std::vector<std::string> rows = {
      "\xC9" + std::string(78, '\xCD') + "\xBB",
      FormRow({{32, "Update Door Database"}}),
      FormRow({}),
      FormRow({{27, pad + "Record will be Added" + pad}}),
      FormRow({}),
      FormRow({}),
      FormRow({{14, "Door Name:"}}),
      FormRow({{11, "Door Version:"}, {40, "ex - v2.5a"}, {51, "or key"}}),
      FormRow({{14, "Door Date:"}, {40, "ex - 08/18/94"}}),
      FormRow({{12, "Door Author:"}}),
      FormRow({{4, "Door Registration #:"}}),
      FormRow({{14, "Door Cost:"}, {36, "ex - 10 = $10"}}),
      FormRow({{7, "Authors BBS Name:"}}),
      FormRow({{6, "Authors BBS Phone:"}, {44, "format xxx-xxx-xxxx"}}),
      FormRow({{10, "Door Comments:"}}),
      FormRow({{23, ":"}}),
      FormRow({{23, ":"}}),
      FormRow({{23, ":"}}),
      FormRow({{23, ":"}}),
      FormRow({{23, ":"}}),
      FormRow({}),
      FormRow({{4, "ESC - Abort"},
               {43, "Ctrl-Enter to Save"},
               {62, "at Anytime ....."}}),
      "\xC8" + std::string(78, '\xCD') + "\xBC",
  };
  EXPECT_EQ(screen::RowText(g, 1), std::string(80, ' '));  // the list's row
  for (int i = 0; i < 23; ++i) {
    EXPECT_EQ(screen::RowText(g, i + 2), rows[i]) << "screen row " << i + 2;
  }
  // Colours: the window, the painted areas exactly as wide as they are
  // given, the name field while edited, the other fields and the box.
  const screen::ColourSpan spans[] = {
      {2, 1, 80, 0x4F},   {3, 2, 31, 0x4F},   {3, 32, 51, 0x4A},
      {3, 52, 80, 0x4F},  {9, 2, 29, 0x4F},   {9, 40, 49, 0x40},
      {9, 50, 50, 0x4F},  {9, 51, 56, 0x40},  {9, 57, 80, 0x4F},
      {10, 40, 52, 0x40}, {10, 53, 53, 0x4F}, {13, 36, 48, 0x40},
      {13, 49, 49, 0x4F}, {15, 44, 62, 0x40}, {15, 63, 63, 0x4F},
      {23, 3, 3, 0x4F},   {23, 4, 14, 0x40},  {23, 15, 25, 0x4F},
      {23, 26, 60, 0x40}, {23, 61, 61, 0x4F}, {23, 62, 77, 0x40},
      {23, 78, 80, 0x4F}, {24, 1, 80, 0x4F},  {5, 27, 56, 0x4F},
      {8, 30, 59, 0x70},  {8, 60, 60, 0x4F},  {9, 30, 37, 0x4F},
      {11, 30, 54, 0x4F}, {16, 30, 69, 0x4F}, {21, 30, 69, 0x4F},
  };
  ASSERT_EQ(screen::ColourMismatch(g, spans), "");
  EXPECT_EQ(AttrAt(g, 25, 1), 0x07);  // below the window, the screen as it was
  const screen::Cursor& cursor = h.term.CursorAtKey(0);
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 8);
  EXPECT_EQ(cursor.col, 30);
  // The message line's text is kept for the next call, centred.
  EXPECT_EQ(std::string(h.program->ACTION_MESSAGE.data(), 30),
            pad + "Record will be Added" + pad);
}

std::string MemoOfLines(int lines) {
  std::string memo;
  for (int i = 1; i <= lines; ++i) {
    std::string line = "LINE " + std::to_string(i) + " OF THE COMMENTS";
    line.resize(40, ' ');
    memo += line;
  }
  return memo;
}

TEST(UpdLnTest, ChangeShowsTheDoorAndTheBoxEditsAllEightMemoRows) {
  const std::string memo = MemoOfLines(8);
  ProgramHarness h({{.name = "ALPHA DOOR", .author = "SMITH"},
                    {.name = "BETA DOOR",
                     .author = "JONES",
                     .memo = memo,
                     .version = "v2",
                     .phone = "555-555-0101"}});
  Push(h,
       Keys({kEnter,     kEnter,     kEnter,        kEnter,     kEnter,
             kEnter,     kEnter,     kEnter,        key::kDown, key::kDown,
             key::kDown, key::kDown, key::kDown,    key::kDown, key::kCtrlEnd,
             "SEVEN",    kEnter,     key::kCtrlEnd, "EIGHT",    key::kHome,
             kEnter}));
  ASSERT_EQ(RunForm(h, Call::kChange, "BETA DOOR"), 0);
  ASSERT_EQ(h.term.Pending(), 0u);

  // On opening: the door's values, the name being edited, the memo's first
  // six rows in the box (the memo was fetched for the form, not before).
  const screen::Grid& open = h.term.SeenAtKey(0);
  EXPECT_EQ(TextAt(open, 8, 30, 30), "BETA DOOR" + std::string(21, ' '));
  EXPECT_EQ(TextAt(open, 9, 30, 8), "v2      ");
  EXPECT_EQ(TextAt(open, 15, 30, 12), "555-555-0101");
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(TextAt(open, 16 + r, 30, 40), memo.substr(r * 40, 40));
  }
  // In the box: its colour while edited is the reverse of white on red.
  const screen::Grid& in_box = h.term.SeenAtKey(8);
  EXPECT_EQ(AttrAt(in_box, 16, 30), 0x7C);
  EXPECT_EQ(AttrAt(in_box, 21, 69), 0x7C);
  EXPECT_EQ(AttrAt(in_box, 8, 30), 0x4F);
  // At Home on row 8 the box has scrolled to rows 3 to 8.
  const std::size_t home = h.term.KeysRead() - 2;
  const screen::Grid& scrolled = h.term.SeenAtKey(home);
  EXPECT_EQ(TextAt(scrolled, 16, 30, 40), memo.substr(80, 40));
  EXPECT_EQ(TextAt(scrolled, 20, 30, 40), "SEVEN" + std::string(35, ' '));
  EXPECT_EQ(TextAt(scrolled, 21, 30, 40), "EIGHT" + std::string(35, ' '));
  EXPECT_EQ(h.term.CursorAtKey(home).row, 21);
  EXPECT_EQ(h.term.Beeps(), 0);

  std::string want = memo.substr(0, 240) + "SEVEN" + std::string(35, ' ') +
                     "EIGHT" + std::string(35, ' ');
  bool found = false;
  for (const auto& [pos, d] : h.Stored()) {
    if (d.record.substr(0, 9) != "BETA DOOR") continue;
    found = true;
    EXPECT_EQ(d.memo, want);
    EXPECT_EQ(d.record.substr(125, 12), "555-555-0101");
  }
  EXPECT_TRUE(found);
}

// The stop box's message row for a quoted message, as it shows.
std::string StopRow(const std::string& message) {
  return screen::Centre(("'" + message + "'").substr(0, 46), 46);
}

// A file operation that fails shows the stop box; Enter there keeps the form
// open as it was typed, the error on the message line and the cursor back
// at the start (the delete confirmation for a delete), nothing written.
// Saving again once the fault is gone saves once; Esc and Ctrl-Esc abandon.
TEST(UpdLnTest, FileErrorsShowTheStopBoxAndKeepTheFormOpen) {
  const std::vector<std::string> kUnchanged = {"ALPHA DOOR|v1|SMITH",
                                               "BETA DOOR|v2|JONES"};
  struct Case {
    const char* name;
    Call call;
    const char* door;
    bool forget;     // the file loses its current record before the form
    int fail_errno;  // the first write of the operation fails with it, once;
                     // ENOSPC on an add: the disk full until the box
    std::vector<int> keys;
    std::string message;    // in the stop box
    std::string line;       // the message line after the box
    int cursor;             // CursorField after the box
    std::vector<int> then;  // keys after the box, the last closing the form
    int16_t action_code;
    std::vector<std::string> doors;
  } cases[] = {
      {"a full disk on an add, then Ctrl-Enter once there is room",
       Call::kAdd,
       "",
       false,
       ENOSPC,
       Keys({"NEW DOOR", kEnter, kEnter, kEnter, "BROWN", kCtrlEnter}),
       "Error: DISK FULL Adding to LN",
       Centred("DISK FULL"),
       2,
       Keys({kCtrlEnter}),
       0,
       {"ALPHA DOOR|v1|SMITH", "BETA DOOR|v2|JONES", "NEW DOOR||BROWN"}},
      {"a full disk on a change, then Ctrl-Esc", Call::kChange, "ALPHA DOOR",
       false, ENOSPC, Keys({kEnter, key::kCtrlHome, "v9", kCtrlEnter}),
       "Error: DISK FULL Changing LN", Centred("DISK FULL"), 2,
       Keys({kCtrlEsc}), 2, kUnchanged},
      // A new name, so that the duplicate test (which with no current
      // record finds the door's own name) lets it through.
      {"a rewrite with no current record, then Esc", Call::kChange,
       "ALPHA DOOR", true, 0, Keys({key::kCtrlHome, "OMEGA", kCtrlEnter}),
       "Error: RECORD NOT AVAILABLE Changing LN",
       Centred("RECORD NOT AVAILABLE"), 2, Keys({kEsc}), 2, kUnchanged},
      {"a delete with no current record: 44 characters, shown whole",
       Call::kDelete, "ALPHA DOOR", true, 0, Keys({kEnter}),
       "Error: RECORD NOT AVAILABLE Deleting from LN",
       Centred("RECORD NOT AVAILABLE"), 0, Keys({kEsc}), 3, kUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHarness h(kFixture);
    Push(h, c.keys);
    h.term.Push({key::kF1, kEnter});  // in the stop box
    Push(h, c.then);
    int16_t code = -1;
    ASSERT_EQ(h.Run([&](program::Program& p) {
      Prepare(p, c.call, c.door);
      if (c.forget) p.LN.ReadByPosition(0);
      if (c.fail_errno == ENOSPC && c.call == Call::kAdd) {
        // The disk stays full until the stop box is up: every write that
        // makes a file longer fails, however small.
        h.fs.SetDiskFull(true);
        h.term.before_look = [&h] {
          if (h.term.RowText(13).find("DISK FULL") != std::string::npos) {
            h.fs.SetDiskFull(false);
          }
        };
      } else if (c.fail_errno != 0) {
        h.fs.FailAt(h.fs.events() + 1, c.fail_errno);
      }
      UPD_LN(p);
      code = static_cast<int16_t>(p.ACTION_CODE);
    }),
              -1);
    ASSERT_EQ(h.term.Pending(), 0u);
    const size_t enter = c.keys.size() + 1;  // Enter in the box
    const screen::Grid& box = h.term.SeenAtKey(enter);
    EXPECT_EQ(TextAt(box, 13, 18, 46), StopRow(c.message));
    EXPECT_EQ(AttrAt(box, 13, 18), 0x4F);
    EXPECT_EQ(h.term.Beeps(), 1);  // F1 in the box
    const screen::Grid& after = h.term.SeenAtKey(enter + 1);
    EXPECT_EQ(MessageLine(after), c.line);
    EXPECT_EQ(CursorField(h.term.CursorAtKey(enter + 1)), c.cursor);
    // What was typed is still there.
    const screen::Grid& typed = h.term.SeenAtKey(c.keys.size() - 1);
    EXPECT_EQ(TextAt(after, 8, 30, 30), TextAt(typed, 8, 30, 30));
    EXPECT_EQ(TextAt(after, 9, 30, 8), TextAt(typed, 9, 30, 8));
    EXPECT_EQ(TextAt(after, 11, 30, 25), TextAt(typed, 11, 30, 25));
    EXPECT_EQ(code, c.action_code);
    EXPECT_EQ(Doors(h), c.doors);
    EXPECT_EQ(h.program->scr.WindowCount(), 0);
  }
}

TEST(UpdLnTest, EscInTheStopBoxEndsTheProgramWithNothingMoreDone) {
  ProgramHarness h(kFixture);
  Push(h, Keys({key::kCtrlHome, "OMEGA", kCtrlEnter, kEsc}));
  int16_t code = -1;
  EXPECT_EQ(h.Run([&](program::Program& p) {
    Prepare(p, Call::kChange, "ALPHA DOOR");
    p.LN.ReadByPosition(0);
    code = static_cast<int16_t>(p.ACTION_CODE);
    UPD_LN(p);
    code = 0;  // not reached
  }),
            0);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(h.program->ACTION_CODE, program::Action::kChange);
}

TEST(UpdLnTest, FileErrorTextKeepsTheOperationsName) {
  EXPECT_EQ(FileErrorText("DISK FULL", "Adding to LN"),
            "Error: DISK FULL Adding to LN");
  // 44 characters fit the box whole.
  EXPECT_EQ(FileErrorText("RECORD NOT AVAILABLE", "Deleting from LN"),
            "Error: RECORD NOT AVAILABLE Deleting from LN");
  // Longer: the error text is cut (and loses the blank before the cut).
  EXPECT_EQ(FileErrorText("WRITES STOPPED BY EARLIER ERROR", "Adding to LN"),
            "Error: WRITES STOPPED BY EARLIE Adding to LN");
  EXPECT_EQ(FileErrorText("KEY FILE MUST BE REBUILT", "Deleting from LN"),
            "Error: KEY FILE MUST BE REB Deleting from LN");
  EXPECT_EQ(FileErrorText("ABCDEFGHIJKLMNOPQRSTUVWX Y", "Changing LN"),
            "Error: ABCDEFGHIJKLMNOPQRSTUVWX Changing LN");
}

TEST(UpdLnTest, ScreensPassTheDescriptionCheck) {
  EXPECT_EQ(screen::ValidateDescription(kFormScreen),
            std::vector<std::string>{});
  EXPECT_EQ(screen::FieldCount(kFormScreen), 12);
  EXPECT_EQ(screen::ValidateDescription(kInfoScreen),
            std::vector<std::string>{});
  EXPECT_EQ(screen::FieldCount(kInfoScreen), 3);
  // The numbers the procedures branch on are those of the tables.
  const auto kind = [](const screen::Description& d, int field) {
    return d.elements[screen::ElementOfField(d, field)].kind;
  };
  EXPECT_EQ(kind(kFormScreen, kNameField), screen::Kind::kEntry);
  EXPECT_EQ(kind(kFormScreen, kCommentsField), screen::Kind::kTextBox);
  EXPECT_EQ(kind(kFormScreen, kLastStop), screen::Kind::kStop);
  EXPECT_EQ(kind(kFormScreen, kConfirmStop), screen::Kind::kPause);
}

TEST(UpdLnTest, PastedTextLandsInTheFieldAndSavesNothing) {
  const std::string kStart = "\x1b[200~", kEnd = "\x1b[201~";
  struct Case {
    const char* name;
    Call call;
    std::vector<int> before;  // keys that lead to the field
    std::string bytes;        // what the terminal sends
    int row, col;             // where the field's text starts
    std::string shown;        // what it shows then
    int beeps;                // -1: not counted
  } cases[] = {
      {"Enter, Ctrl-Enter as CSI u and Esc in the name field",
       Call::kAdd,
       {},
       kStart + "NEW\r\nDOOR\x1b[13;5u\x1b\r" + kEnd,
       8,
       30,
       "NEW DOOR[13;5u " + std::string(15, ' '),
       0},
      {"a line break (the next row), a tab, Ctrl-Esc and bad UTF-8 in the "
       "text box",
       Call::kChange,
       Keys({kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, kEnter, kEnter}),
       kStart + "ONE\r\nTWO\tTHREE\x1b[27;5u\xff\xfe!" + kEnd, 17, 30,
       "TWO THREE[27;5u!" + std::string(24, ' '), 0},
      {"longer than the field: it stops at the field's end",
       Call::kAdd,
       {},
       kStart + std::string(25, 'A') + "\r\n" + std::string(20, 'B') + kEnd,
       8,
       30,
       std::string(25, 'A') + " BBBB",
       -1},
      {"at the delete confirmation: one beep, dropped",
       Call::kDelete,
       {},
       kStart + "\r\r\x1b[13;5u" + kEnd,
       9,
       30,
       "v1      ",
       2},  // the paste's, and the Home's the confirmation refuses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHarness h(kFixture);
    Push(h, c.before);
    h.term.PushBytes(c.bytes);
    h.term.Push(key::kHome);  // the form still takes keys after the paste
    h.term.Push(key::kCtrlEsc);
    const int16_t code = RunForm(h, c.call, "ALPHA DOOR");
    EXPECT_EQ(h.term.Pending(), 0u);
    const std::size_t last = h.term.KeysRead() - 1;
    const screen::Grid& g = h.term.SeenAtKey(last);
    EXPECT_EQ(TextAt(g, c.row, c.col, static_cast<int>(c.shown.size())),
              c.shown);
    if (c.beeps >= 0) {
      EXPECT_EQ(h.term.Beeps(), c.beeps);
    }
    EXPECT_EQ(code, static_cast<int16_t>(h.program->ACTION_CODE));
    EXPECT_NE(code, 0);  // abandoned by the Ctrl-Esc, nothing written
    EXPECT_EQ(Doors(h), (std::vector<std::string>{"ALPHA DOOR|v1|SMITH",
                                                  "BETA DOOR|v2|JONES"}));
  }
}

}  // namespace
}  // namespace lintel::forms

// The update form through the scripted terminal on small fixture files: what
// the keys do to the message line, the cursor, the file and ACTION_CODE.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "forms/form_screens.h"
#include "forms/forms.h"
#include "program/testing/program_harness.h"
#include "screen/keys.h"
#include "screen/picture.h"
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
      p.ACTION_CODE = 1;
      break;
    case Call::kChange:
      ReadDoor(p.LN, door);
      p.ACTION_CODE = 2;
      break;
    case Call::kDelete:
      ReadDoor(p.LN, door);
      p.ACTION_CODE = 3;
      break;
    case Call::kAddWithCurrent:
      ReadDoor(p.LN, door);
      p.ACTION_CODE = 1;
      break;
  }
}

// Runs the form as a list would call it; returns ACTION_CODE afterwards.
int16_t RunForm(ProgramHarness& h, Call call, std::string_view door = "") {
  int16_t code = -1;
  const int end = h.Run([&](program::Program& p) {
    Prepare(p, call, door);
    UPD_LN(p);
    code = p.ACTION_CODE;
  });
  EXPECT_EQ(end, -1) << "the program ended";
  return code;
}

// The doors the file holds, in name order, as "NAME|VERSION|AUTHOR".
std::vector<std::string> Doors(ProgramHarness& h) {
  std::vector<std::string> out;
  for (const auto& [pos, d] : h.Stored()) {
    auto part = [&](int at, int n) {
      std::string s = d.record.substr(at, n);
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
    for (int k : c.keys) h.term.Push(static_cast<int16_t>(k));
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

}  // namespace
}  // namespace lintel::forms

// Helpers for tests of the door list: key scripts, fake forms that record
// what they were called with, the list's screen read back, numbered doors,
// and a run of the list over a scripted terminal.
#ifndef LINTEL_LISTS_TESTING_LIST_TESTING_H_
#define LINTEL_LISTS_TESTING_LIST_TESTING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lists/door_list.h"
#include "program/program.h"
#include "program/testing/program_harness.h"
#include "screen/terminal/terminal.h"
#include "screen/terminal/testing/scripted_terminal.h"

namespace lintel::lists::list_testing {

// In a key script: the typing pause passes before the next key.
inline constexpr int kWait = -100;

// A quiet spell longer than the typing pause.
inline constexpr int32_t kQuiet = 60;

void PushKeys(screen::ScriptedTerminal& term, const std::vector<int>& keys);
std::vector<int> Repeat(int code, int times);
std::vector<int> Cat(std::initializer_list<std::vector<int>> parts);
std::vector<int> Typed(std::string_view text);
std::string Trim(std::string s);
std::string Numbered(int i);

// What a fake form or info screen found when it was called.
struct Seen {
  int16_t action = 0;
  std::string name;
  std::string author;
  std::string memo;
  uint32_t position = 0;
  int windows = 0;
};

Seen See(program::Program& p);

// Stand-ins for UPD_LN and SHOW_INFO: record what they find, then do what
// the test asks (by default: abandon the form, show nothing).
struct FakeForms {
  std::vector<Seen> updates;
  std::vector<Seen> infos;
  std::function<void(program::Program&)> on_update = [](program::Program&) {};

  CallOuts Calls() {
    return {[this](program::Program& p) {
              updates.push_back(See(p));
              on_update(p);
            },
            [this](program::Program& p) { infos.push_back(See(p)); }};
  }
};

// The list's screen read back when a key was read.
struct ListView {
  std::vector<std::string> rows;  // first column of list rows 1-17, trimmed
  int bar = 0;                    // list row under the bar, 0 for none
  std::string locate;
  int cursor_col = 0;
  bool cursor_visible = false;
};

ListView ViewOf(const screen::Grid& g, const screen::Cursor& c,
                const ListConfig& cfg);

// Numbered doors D01..Dn: by name the name is Dnn (author Ann); by author
// the author is Dnn (name Nnn), so one table reads the same on both.
struct Fixture {
  std::vector<std::string> texts;
  std::vector<program::FixtureDoor> doors;
};

Fixture NumberedDoors(const ListConfig& cfg, int n);
std::vector<std::string> Shown(int first, int count);

// Runs the list of `cfg` over `h` with `forms` and returns what the screen
// showed when the last key was read.
ListView RunAndView(program::ProgramHarness& h, const ListConfig& cfg,
                    FakeForms& forms, const std::vector<int>& keys);

}  // namespace lintel::lists::list_testing

#endif  // LINTEL_LISTS_TESTING_LIST_TESTING_H_

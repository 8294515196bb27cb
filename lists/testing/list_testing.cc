/*
 * Turns a key script into a run of the door list and reads the screen back as plain values that a
 * test can compare. RunAndView feeds the script to the terminal, runs the list with the fake
 * forms, and passes the last screen to ViewOf. NumberedDoors and Shown both build on Numbered, so
 * the doors stored and the rows expected agree.
 */
#include "lists/testing/list_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::lists::list_testing {

namespace key = screen::key;
using program::ProgramHarness;
using screen::Grid;

void PushKeys(screen::ScriptedTerminal& term, const std::vector<int>& keys) {
  for (int k : keys) {
    if (k == kWait) {
      term.PushIdle(kQuiet);
    } else {
      term.Push(static_cast<int16_t>(k));
    }
  }
}

std::vector<int> Repeat(int code, int times) {
  return std::vector<int>(static_cast<std::size_t>(times), code);
}

std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<int> Typed(std::string_view text) {
  return std::vector<int>(text.begin(), text.end());
}

std::string Trim(std::string s) { return std::string(store::TrimmedText(s)); }

// Two digits keep text order equal to number order up to 99: 7 gives "D07", 12 gives "D12".
std::string Numbered(int i) {
  return (i < 10 ? "D0" : "D") + std::to_string(i);
}

Seen See(program::Program& p) {
  return {static_cast<int16_t>(p.ACTION_CODE),
          store::Trimmed(p.LN.D_NAME),
          store::Trimmed(p.LN.D_AUTHOR),
          store::Trimmed(p.LN.D_COMMTS),
          p.LN.Position(),
          p.scr.WindowCount()};
}

ListView ViewOf(const Grid& g, const screen::Cursor& c, const ListConfig& cfg) {
  ListView v;
  const Column& first = cfg.columns[0];
  for (int row = 1; row <= kPageSize; ++row) {
    v.rows.push_back(Trim(screen::TextAt(g, 5 + row, first.col, first.width)));
    // Column 2 lies under the bar but left of the first list column. A second row with this
    // attribute turns the result to -1, and further ones leave it there.
    if (screen::AttrAt(g, 5 + row, 2) == 0x07) v.bar = v.bar == 0 ? row : -1;
  }
  v.locate = Trim(screen::TextAt(g, 3, kLocateCol, cfg.locate_width));
  v.cursor_col = c.col;
  v.cursor_visible = c.visible && c.row == 3;
  return v;
}

Fixture NumberedDoors(const ListConfig& cfg, int n) {
  Fixture f;
  f.texts.reserve(static_cast<std::size_t>(2 * n));
  for (int i = 1; i <= n; ++i) {
    f.texts.push_back(Numbered(i));
    f.texts.push_back((cfg.key == store::Key::kByName ? "A" : "N") +
                      Numbered(i).substr(1));
  }
  // Added out of order, so that position order is not key order.
  for (int i = n; i >= 1; --i) {
    // Door i has its pair at 2(i-1) and the slot after: door 3 uses texts 4 and 5.
    const std::string& key = f.texts[2 * (i - 1)];
    const std::string& other = f.texts[2 * (i - 1) + 1];
    if (cfg.key == store::Key::kByName) {
      f.doors.push_back({.name = key, .author = other});
    } else {
      f.doors.push_back({.name = other, .author = key});
    }
  }
  return f;
}

std::vector<std::string> Shown(int first, int count) {
  std::vector<std::string> rows;
  for (int i = 0; i < kPageSize; ++i) {
    // Rows past `count` are blank, so Shown(5, 3) is D05 to D07 and then 14 empty strings.
    rows.push_back(i < count ? Numbered(first + i) : "");
  }
  return rows;
}

ListView RunAndView(ProgramHarness& h, const ListConfig& cfg, FakeForms& forms,
                    const std::vector<int>& keys) {
  PushKeys(h.term, keys);
  // This closes the list, so `keys` must leave it open or a key stays pending.
  h.term.Push(key::kCtrlEsc);
  EXPECT_EQ(h.Run([&](program::Program& p) { RunList(p, cfg, forms.Calls()); }),
            -1);
  EXPECT_EQ(h.term.Pending(), 0u);
  const std::size_t n = h.term.KeysRead() - 1;
  return ViewOf(h.term.SeenAtKey(n), h.term.CursorAtKey(n), cfg);
}

}  // namespace lintel::lists::list_testing

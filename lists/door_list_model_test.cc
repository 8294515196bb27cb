// The list against a model of what an operator sees: random key sequences,
// with and without the typing pause between keys, and a form that adds,
// renames, deletes or is abandoned, on both configurations. The model knows
// nothing of anchors or steps: it keeps every key in order and says which
// 17 of them the page shows, where the bar is and what the locate text
// holds after each key.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "lists/door_list.h"
#include "lists/testing/list_testing.h"
#include "program/testing/program_harness.h"
#include "screen/terminal/keys.h"

namespace lintel::lists {
namespace {

namespace key = screen::key;
using list_testing::Trim;

std::string Numbered(int i) {
  return (i < 10 ? "D0" : "D") + std::to_string(i);
}

// The key's order: a-z folded, blank-filled to the field.
bool KeyLess(std::string a, std::string b) {
  for (std::string* s : {&a, &b}) {
    for (char& c : *s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    s->resize(30, ' ');
  }
  return a < b;
}

// What the form does when it is called: carry out the action with `key` as
// the door's new key value, or be abandoned.
struct FormTurn {
  bool done;
  std::string key;
};

struct Model {
  std::vector<std::string> keys;  // every door's key value, in key order
  int first = 0;                  // index of the door on row 1
  int bar = 1;
  int typed = 0;
  int width = 0;
  std::string text;
  // The next key is typed within the pause: a key that ends the list only
  // edits the locate text.
  bool skip = false;
  std::deque<FormTurn> turns;

  int Doors() const { return static_cast<int>(keys.size()); }
  int Shown() const { return std::min(17, Doors() - first); }
  int Find(const std::string& k) const {
    return static_cast<int>(
        std::lower_bound(keys.begin(), keys.end(), k, KeyLess) - keys.begin());
  }
  // The page from door i, or the last 17 when fewer follow; with `mark`
  // the bar goes on door i.
  void PageFrom(int i, bool mark) {
    first = std::min(i, std::max(0, Doors() - 17));
    if (mark) bar = i - first + 1;
  }
  void BarOnADoor() {
    if (bar > Shown()) bar = 1;
  }
  void BlankText() {
    typed = 0;
    text.clear();
  }
  void Search() { PageFrom(std::min(Find(Trim(text)), Doors() - 1), true); }
  // The form's turn for an action that reaches it; false when abandoned.
  bool FormDone() {
    BlankText();
    if (skip) return false;
    const bool done = turns.front().done;
    if (!done) turns.pop_front();
    return done;
  }
  std::string TakeKey() {
    std::string k = turns.front().key;
    turns.pop_front();
    return k;
  }

  void Press(int k) {
    const int shown = Shown();
    switch (k) {
      case key::kDown:
      case key::kTab:
      case key::kRight:
        if (bar < shown) {
          ++bar;
          return;
        }
        BlankText();
        if (shown < 17) {
          bar = 1;  // ran over the blank rows; the next key starts on row 1
        } else if (k == key::kDown && !skip && first + 17 < Doors()) {
          ++first;
        }
        return;
      case key::kUp:
      case key::kShiftTab:
      case key::kLeft:
        if (bar > 1) {
          --bar;
        } else if (k != key::kUp) {
          typed = 0;  // back through the pre-list stop; the text stays
        } else {
          BlankText();
          if (!skip && first > 0) --first;
        }
        return;
      case key::kHome:
        bar = 1;
        return;
      case key::kEnd:
        bar = shown;
        return;
      case key::kPgDn:
        BlankText();
        if (!skip) first = std::min(first + 17, std::max(0, Doors() - 17));
        return;
      case key::kPgUp:
        BlankText();
        if (!skip) first = std::max(first - 17, 0);
        return;
      case key::kCtrlPgDn:
        BlankText();
        if (!skip) {
          first = std::max(0, Doors() - 17);
          bar = Shown();
        }
        return;
      case key::kCtrlPgUp:
        BlankText();
        if (!skip) {
          first = 0;
          bar = 1;
        }
        return;
      case key::kBackspace:
        if (typed > 0) text.resize(--typed);
        if (typed > 0 && !skip) Search();
        return;
      case key::kF1:
        return;  // the page is rebuilt from its first door: the same page
      case key::kIns:
        if (FormDone()) {
          const std::string k = TakeKey();
          keys.insert(keys.begin() + Find(k), k);
          PageFrom(Find(k), true);
        }
        return;
      case key::kEnter:
        if (FormDone()) {
          const std::string k = TakeKey();
          keys.erase(keys.begin() + first + bar - 1);
          keys.insert(keys.begin() + Find(k), k);
          PageFrom(Find(k), true);
        }
        return;
      case key::kDel:
        if (FormDone()) {
          TakeKey();
          const std::string old_first = keys[first];
          keys.erase(keys.begin() + first + bar - 1);
          PageFrom(Find(old_first), false);
          BarOnADoor();
        }
        return;
      default:
        if (typed < width) {
          text.resize(typed++);
          text += static_cast<char>(k);
        }
        if (!skip) Search();
        return;
    }
  }
};

TEST(ListModelTest, RandomKeysShowWhatTheModelShows) {
  const int kKeys[] = {key::kDown,
                       key::kUp,
                       key::kDown,
                       key::kUp,
                       key::kTab,
                       key::kShiftTab,
                       key::kLeft,
                       key::kRight,
                       key::kHome,
                       key::kEnd,
                       key::kPgDn,
                       key::kPgUp,
                       key::kCtrlPgDn,
                       key::kCtrlPgUp,
                       key::kBackspace,
                       key::kIns,
                       key::kEnter,
                       key::kDel,
                       key::kF1,
                       'D',
                       'd',
                       '0',
                       '1',
                       '2',
                       '5',
                       'Z',
                       ' ',
                       'A'};
  std::mt19937 rng(7);
  for (const ListConfig* cfg : {&kByName, &kByAuthor}) {
    const bool by_name = cfg == &kByName;
    for (int round = 0; round < 200; ++round) {
      Model m;
      m.width = cfg->locate_width;
      const int n = 2 + static_cast<int>(rng() % 44);
      std::vector<std::string> texts;  // kept alive for the fixture's views
      texts.reserve(static_cast<std::size_t>(2 * n));
      std::vector<program::FixtureDoor> doors;
      for (int i = n; i >= 1; --i) {  // position order is not key order
        texts.push_back(Numbered(i));
        texts.push_back("X" + Numbered(i));
        const std::string& k = texts[texts.size() - 2];
        const std::string& other = texts.back();
        doors.push_back(by_name
                            ? program::FixtureDoor{.name = k, .author = other}
                            : program::FixtureDoor{.name = other, .author = k});
        m.keys.insert(m.keys.begin(), k);
      }
      program::ProgramHarness h(doors);

      // Unique new key values; the last door is never deleted (that path is
      // the empty-list add, tested on its own).
      for (int t = 0; t < 60; ++t) {
        m.turns.push_back(
            {rng() % 3 != 0, Numbered(1 + static_cast<int>(rng() % 60)) +
                                 static_cast<char>('a' + rng() % 26) +
                                 std::to_string(t)});
      }
      std::deque<FormTurn> turns = m.turns;
      CallOuts calls{[&](program::Program& p) {
                       const FormTurn turn = turns.front();
                       turns.pop_front();
                       if (!turn.done) return;
                       if (p.ACTION_CODE == program::Action::kAdd) {
                         const std::string other = "Y" + turn.key;
                         program::PutFixture(
                             p.LN,
                             by_name ? program::FixtureDoor{.name = turn.key,
                                                            .author = other}
                                     : program::FixtureDoor{
                                           .name = other, .author = turn.key});
                         p.LN.Add();
                       } else if (p.ACTION_CODE == program::Action::kChange) {
                         const std::span<char> f = cfg->locate_field(p.LN);
                         std::fill(f.begin(), f.end(), ' ');
                         std::copy(turn.key.begin(), turn.key.end(), f.begin());
                         p.LN.Rewrite();
                       } else {
                         p.LN.Delete();
                       }
                       ASSERT_EQ(p.LN.ErrorCode(), 0) << p.LN.ErrorText();
                       p.ACTION_CODE = program::Action::kNone;
                     },
                     [](program::Program&) {}};

      std::vector<int> keys;
      std::vector<bool> paused;
      const int len = 1 + static_cast<int>(rng() % 40);
      for (int j = 0; j < len; ++j) {
        int k = kKeys[rng() % std::size(kKeys)];
        if (k == key::kDel && j == 0) k = key::kDown;
        keys.push_back(k);
        paused.push_back(rng() % 3 != 0);
      }
      // Keep at least two doors whatever the form does.
      {
        int doors_left = n;
        for (std::size_t j = 0; j < keys.size(); ++j) {
          if (keys[j] == key::kDel && doors_left <= 2) keys[j] = key::kF1;
          if (keys[j] == key::kDel) --doors_left;
        }
      }
      for (std::size_t j = 0; j < keys.size(); ++j) {
        h.term.Push(static_cast<int16_t>(keys[j]));
        if (paused[j]) h.term.PushIdle(60);
      }
      h.term.Push(key::kCtrlEsc);
      ASSERT_EQ(h.Run([&](program::Program& p) { RunList(p, *cfg, calls); }),
                -1);
      ASSERT_EQ(h.term.KeysRead(), keys.size() + 1);

      std::string trace = std::to_string(n) + " doors, keys";
      for (std::size_t j = 0; j < keys.size(); ++j) {
        const int next = j + 1 < keys.size() ? keys[j + 1] : key::kCtrlEsc;
        m.skip =
            !paused[j] && (key::IsPrintable(next) || next == key::kBackspace);
        m.Press(keys[j]);
        trace += " " + std::to_string(keys[j]) + (paused[j] ? "," : "");
        SCOPED_TRACE(trace);
        const screen::Grid& g = h.term.SeenAtKey(j + 1);
        int bar = 0;
        for (int r = 1; r <= 17; ++r) {
          const std::string want =
              r <= m.Shown() ? m.keys[m.first + r - 1] : "";
          ASSERT_EQ(Trim(screen::TextAt(g, 5 + r, 3, 25)), want) << "row " << r;
          if (screen::AttrAt(g, 5 + r, 2) == 0x07) bar = r;
        }
        ASSERT_EQ(bar, m.bar);
        ASSERT_EQ(Trim(screen::TextAt(g, 3, kLocateCol, cfg->locate_width)),
                  Trim(m.text));
        ASSERT_EQ(h.term.CursorAtKey(j + 1).col, kLocateCol + m.typed);
      }
    }
  }
}

}  // namespace
}  // namespace lintel::lists

// The menu: a choice among the items that follow it, with a bar that moves
// to each item's neighbours, and the neighbours themselves.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "screen/field_runner.h"
#include "screen/picture.h"

namespace lintel::screen {
namespace {

int Distance(const ItemBox& a, const ItemBox& b) {
  // Rows are scaled to columns in integers, as on a screen of 80 by 25: 1 row counts as 3 columns,
  // 2 rows as 6, 5 rows as 16.
  const int dr = std::abs(a.row - b.row) * 80 / 25;
  const int dc = a.col - b.col;
  return dr * dr + dc * dc;
}

// Both ends are inclusive, and a width below 1 counts as 1. Columns 1-5 and 10-13 do not overlap;
// 4-38 and 18-23 do.
bool Overlap(const ItemBox& a, const ItemBox& b) {
  const int a_end = a.col + std::max(a.width, 1) - 1;
  const int b_end = b.col + std::max(b.width, 1) - 1;
  return a.col <= b_end && b.col <= a_end;
}

// A blank item gives '\0', so typing a space does not find it.
char SelectionChar(std::string_view text) {
  const auto p = text.find_first_not_of(' ');
  return p == std::string_view::npos ? '\0' : key::Upper(text[p]);
}

}  // namespace

// The result has one entry per item, in item order. With two or more items, left and right are
// always found; up and down stay -1 when no item lies on that side and wrapping gave none.
std::vector<Neighbours> MenuNeighbours(const std::vector<ItemBox>& items,
                                       bool wrap) {
  const int n = static_cast<int>(items.size());
  std::vector<Neighbours> out(n);
  for (int i = 0; i < n; ++i) {
    const ItemBox& me = items[i];
    // Nearest overlapping item above (below); on equal row distance the one
    // whose column is nearer, then the one further left (right).
    auto vertical = [&](bool above) {
      int best = -1;
      for (int j = 0; j < n; ++j) {
        const ItemBox& it = items[j];
        if (j == i || !Overlap(me, it)) continue;
        if (above ? it.row >= me.row : it.row <= me.row) continue;
        if (best < 0) {
          best = j;
          continue;
        }
        const ItemBox& b = items[best];
        const int dj = std::abs(it.row - me.row), db = std::abs(b.row - me.row);
        const int cj = std::abs(it.col - me.col), cb = std::abs(b.col - me.col);
        if (dj != db   ? dj < db
            : cj != cb ? cj < cb
                       : (above ? it.col < b.col : it.col > b.col)) {
          best = j;
        }
      }
      return best;
    };
    // Wrapping: the overlapping item furthest below (above).
    auto furthest = [&](bool below) {
      int best = -1;
      for (int j = 0; j < n; ++j) {
        const ItemBox& it = items[j];
        // Items in the same row are skipped because a vertical wrap has to change the row.
        if (j == i || !Overlap(me, it) || it.row == me.row) continue;
        if (best < 0) {
          best = j;
          continue;
        }
        const ItemBox& b = items[best];
        const int cj = std::abs(it.col - me.col), cb = std::abs(b.col - me.col);
        if (it.row != b.row ? (below ? it.row > b.row : it.row < b.row)
                            : cj < cb) {
          best = j;
        }
      }
      return best;
    };
    auto same_row = [&](bool left) {
      int best = -1;
      for (int j = 0; j < n; ++j) {
        const ItemBox& it = items[j];
        if (j == i || it.row != me.row) continue;
        if (left ? it.col >= me.col : it.col <= me.col) continue;
        if (best < 0 ||
            (left ? it.col > items[best].col : it.col < items[best].col)) {
          best = j;
        }
      }
      return best;
    };
    // The nearest item by screen distance among those passing `side`.
    auto nearest = [&](auto side) {
      int best = -1;
      for (int j = 0; j < n; ++j) {
        if (j == i || !side(items[j])) continue;
        // The comparison is strict, so among equally distant items the first in item order wins.
        if (best < 0 || Distance(me, items[j]) < Distance(me, items[best])) {
          best = j;
        }
      }
      return best;
    };

    Neighbours& nb = out[i];
    nb.up = vertical(true);
    nb.down = vertical(false);
    // Wrapping is tried before the fallback by distance, so an overlapping item at the far end
    // beats a nearer one off to the side.
    if (wrap && nb.up < 0) nb.up = furthest(true);
    if (wrap && nb.down < 0) nb.down = furthest(false);
    nb.left = same_row(true);
    nb.right = same_row(false);
    if (nb.up < 0)
      nb.up = nearest([&](const ItemBox& b) { return b.row < me.row; });
    if (nb.down < 0) {
      nb.down = nearest([&](const ItemBox& b) { return b.row > me.row; });
    }
    if (nb.left < 0) {
      nb.left = nearest([&](const ItemBox& b) { return b.col < me.col; });
    }
    if (nb.right < 0) {
      nb.right = nearest([&](const ItemBox& b) { return b.col > me.col; });
    }
    // Nothing lies on that side, so take the nearest item in any direction. From (1,1), an item at
    // (3,1) scores 6*6 = 36 and one at (1,10) scores 9*9 = 81, so the first is taken.
    if (nb.left < 0) nb.left = nearest([](const ItemBox&) { return true; });
    if (nb.right < 0) nb.right = nearest([](const ItemBox&) { return true; });
  }
  return out;
}

void FieldRunner::DrawBar(int f, bool selected) {
  // Fields count from 1, and the items directly follow the menu's own element, hence the + 1.
  const int idx = w.fields[f - 1].element + 1 + data(f).bar;
  const uint8_t attr =
      selected ? s.DrawnSelected(w.selected[idx]) : s.Drawn(w.colour[idx]);
  s.PutText(w.screen_row(idx), w.screen_col(idx), w.element(idx).text, attr,
            /*transparent=*/true);
}

// The old item must be redrawn before `bar` changes, since DrawBar finds its item through `bar`.
// Moving to the current item is harmless and just redraws it.
void FieldRunner::MoveBar(int f, int to) {
  DrawBar(f, false);
  data(f).bar = to;
  const int idx = w.fields[f - 1].element + 1 + to;
  s.SetPosition(w.screen_row(idx), w.screen_col(idx),
                static_cast<int>(w.element(idx).text.size()));
  DrawBar(f, true);
}

FieldRunner::Outcome FieldRunner::MenuField(int f) {
  FieldData& fd = data(f);
  const int n = items(f);
  if (n < 1) return {};
  const std::span<char> value = var(f);
  fd.bar = 0;
  // Item text is formatted to the variable's width before comparing, so an item longer than the
  // variable still matches its own cut-off value. The first match wins; with no match the bar
  // stays on the first item.
  for (int i = 0; i < n && !value.empty(); ++i) {
    const std::string text = FormatText(item(f, i).text, value.size());
    if (std::equal(text.begin(), text.end(), value.begin())) {
      fd.bar = i;
      break;
    }
  }
  const bool wrap = required(f);
  const bool immediate = (element(f).flags & flag::kImmediate) != 0;
  auto choose = [&]() -> Outcome {
    Store(var(f), item(f, fd.bar).text);  // asked again: keys came between
    DrawBar(f, false);
    return {End::kForward, 0, fd.bar + 1};
  };
  // Ends the field without storing anything; the item under the bar gets its own colour back
  // first.
  auto leave = [&](Outcome out) {
    DrawBar(f, false);
    return out;
  };
  MoveBar(f, fd.bar);
  // On this pass the item under the bar is chosen without reading a key.
  if (w.pass) return choose();
  for (;;) {
    const int16_t code = s.ReadKeyCode();
    // Tested before the switch, so an alerted key ends the menu even if it has a meaning here.
    if (s.IsAlerted(code)) return leave({End::kAlerted});
    const Neighbours& nb = fd.neighbours[fd.bar];
    switch (code) {
      case key::kEnter:
        return choose();
      case key::kEsc:
        return leave(Backward(f - 1));
      case key::kUp:
        if (nb.up < 0) return leave(Backward(f - 1));
        MoveBar(f, nb.up);
        break;
      case key::kDown:
        if (nb.down >= 0) {
          MoveBar(f, nb.down);
        } else {
          // A required menu can get here too, for example when all its items share one row: Down
          // then chooses the current item.
          return wrap ? choose() : leave({});
        }
        break;
      case key::kLeft:
      case key::kRight: {
        int to = code == key::kLeft ? nb.left : nb.right;
        if (to < 0) {
          // Round to the far end: follow the other direction's neighbours.
          to = fd.bar;
          // Neighbour links can form a cycle, so the walk is limited to n steps.
          for (int steps = 0; steps < n; ++steps) {
            const Neighbours& at = fd.neighbours[to];
            const int next = code == key::kLeft ? at.right : at.left;
            if (next < 0) break;
            to = next;
          }
        }
        MoveBar(f, to);
        break;
      }
      case key::kHome:
        MoveBar(f, 0);
        break;
      case key::kEnd:
        MoveBar(f, n - 1);
        break;
      case key::kTab:
        // Tab and Shift-Tab follow item order, not screen position.
        if (fd.bar + 1 < n)
          MoveBar(f, fd.bar + 1);
        else if (wrap)
          MoveBar(f, 0);
        else
          return leave({});
        break;
      case key::kShiftTab:
        if (fd.bar > 0)
          MoveBar(f, fd.bar - 1);
        else if (wrap)
          MoveBar(f, n - 1);
        else
          return leave(Backward(f - 1));
        break;
      default: {
        if (!key::IsPrintable(code)) {
          s.Beep();
          break;
        }
        const char wanted = key::Upper(static_cast<char>(code));
        int found = -1;
        // The search starts after the bar and ends on the bar's own item, so repeating a letter
        // cycles through its matches, and a sole match finds itself again without a beep.
        for (int k = 1; k <= n && found < 0; ++k) {
          const int i = (fd.bar + k) % n;
          if (SelectionChar(item(f, i).text) == wanted) found = i;
        }
        if (found < 0) {
          s.Beep();
          break;
        }
        MoveBar(f, found);
        // Only a typed letter chooses at once; arrows, Home, End and Tab still need Enter.
        if (immediate) return choose();
        break;
      }
    }
  }
}

}  // namespace lintel::screen

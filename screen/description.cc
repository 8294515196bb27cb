/*
 * Answers questions about a window's element table and checks that the table is sound. Field
 * numbers come from walking the elements in table order, so moving a field in a table renumbers
 * its neighbours. The check gathers problems as text and carries on after the first one. It walks
 * the table twice: once to mark which elements belong to a group or a menu, then again to judge
 * each element by those marks and by its size.
 */
#include "screen/description.h"

#include <algorithm>
#include <set>
#include <string>

#include "screen/screen.h"

namespace lintel::screen {
namespace {

int ElementHeight(const Element& e) {
  switch (e.kind) {
    case Kind::kPaint:
    case Kind::kPointer:
    case Kind::kTextBox:
      return e.rows;
    case Kind::kText:
      // Text built without a row count has rows 0 but still fills one line.
      return e.rows > 1 ? e.rows : 1;
    default:
      return 1;
  }
}

std::string Name(const Description& d, std::size_t i) {
  return "element " + std::to_string(i + 1) + " (row " +
         std::to_string(d.elements[i].row) + ", column " +
         std::to_string(d.elements[i].col) + ")";
}

}  // namespace

int FieldCount(const Description& d) {
  int n = 0;
  for (const Element& e : d.elements) n += e.is_field() ? 1 : 0;
  return n;
}

int ElementOfField(const Description& d, int field) {
  int n = 0;
  for (std::size_t i = 0; i < d.elements.size(); ++i) {
    // The count goes up only for fields, because && skips ++n for the rest. A field number below 1
    // matches nothing and gives -1.
    if (d.elements[i].is_field() && ++n == field) return static_cast<int>(i);
  }
  return -1;
}

int ElementWidth(const Element& e) {
  switch (e.kind) {
    case Kind::kText:
    case Kind::kItem:
    case Kind::kPause:
      return static_cast<int>(e.text.size());
    case Kind::kDisplay:
    case Kind::kEntry:
      return e.width;
    case Kind::kPaint:
    case Kind::kPointer:
    case Kind::kTextBox:
      return e.cols;
    default:
      // Stops, menus and groups have no width of their own; a menu's cells belong to its items.
      return 0;
  }
}

std::vector<std::string> ValidateDescription(const Description& d) {
  std::vector<std::string> problems;
  auto problem = [&](std::string text) { problems.push_back(std::move(text)); };
  if (d.height < 1 || d.height > kRows || d.width < 1 || d.width > kCols) {
    problem("window of " + std::to_string(d.height) + " x " +
            std::to_string(d.width) + " does not fit the screen");
  }
  const int fields = FieldCount(d);
  if (fields == 0) {
    // The zero test comes first so that ElementOfField cannot return -1 here and be used as an
    // index.
    problem("no fields");
  } else if (d.elements[ElementOfField(d, 1)].kind != Kind::kStop) {
    problem("field 1 is not an invisible control stop");
  }

  const std::size_t n = d.elements.size();
  std::vector<int> group_of(n, -1);
  std::vector<bool> item_of_menu(n, false);
  std::set<int> ids;
  for (std::size_t i = 0; i < n; ++i) {
    const Element& e = d.elements[i];
    if (e.kind == Kind::kGroup) {
      // The mark on this element can only come from an earlier group, since groups mark forward.
      if (group_of[i] >= 0) problem(Name(d, i) + ": group inside a group");
      // The last repeated element is i + count and must be a valid index: a group at index 1 with
      // count 2 needs at least 4 elements. Out of range, nothing is marked, which keeps the loop
      // below inside group_of.
      if (e.count < 1 || i + static_cast<std::size_t>(e.count) >= n) {
        problem(Name(d, i) + ": group repeats elements that do not follow");
      } else {
        for (int k = 1; k <= e.count; ++k)
          group_of[i + k] = static_cast<int>(i);
      }
      if (e.rows < 1 || e.cols != 1 || (e.rows > 1 && e.row_step < 1)) {
        problem(Name(d, i) + ": group needs rows, one column and a row step");
      }
    }
    if (e.kind == Kind::kMenu) {
      if (e.count < 1 || i + static_cast<std::size_t>(e.count) >= n) {
        problem(Name(d, i) + ": menu without its items");
      } else {
        for (int k = 1; k <= e.count; ++k) {
          if (d.elements[i + k].kind != Kind::kItem) {
            problem(Name(d, i + k) + ": menu item expected");
          }
          item_of_menu[i + k] = true;
        }
      }
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    const Element& e = d.elements[i];
    const bool in_group = group_of[i] >= 0;
    if (e.kind == Kind::kItem && !item_of_menu[i]) {
      problem(Name(d, i) + ": menu item outside a menu");
    }
    if (e.kind == Kind::kPointer && !in_group) {
      problem(Name(d, i) + ": pointer bar outside a repeated group");
    }
    if (in_group && e.is_field() && e.kind != Kind::kPointer) {
      problem(Name(d, i) + ": only pointer bars repeat among fields");
    }
    if ((e.kind == Kind::kEntry || e.kind == Kind::kTextBox) &&
        (e.var < 0 || e.var >= kMaxVars)) {
      problem(Name(d, i) + ": bound variable slot out of range");
    }
    // Only the upper bound is tested, so a menu may keep the default slot -1.
    if (e.kind == Kind::kMenu && e.var >= kMaxVars) {
      problem(Name(d, i) + ": bound variable slot out of range");
    }
    // insert reports false for an id already in the set, which catches the second use; the first
    // use passes.
    if (e.kind == Kind::kDisplay && (e.id < 1 || !ids.insert(e.id).second)) {
      problem(Name(d, i) + ": display field id missing or used twice");
    }
    if (e.kind == Kind::kPointer && (e.esc_field < 0 || e.esc_field > fields)) {
      problem(Name(d, i) + ": field to go to on Esc does not exist");
    }
    if (e.kind == Kind::kText && e.text.size() > kCols) {
      problem(Name(d, i) + ": text longer than a screen line");
    }
    // A group has no cells to place; its repetitions are measured through its members below.
    if (e.kind == Kind::kGroup) continue;
    const bool sized = e.kind == Kind::kPaint || e.kind == Kind::kPointer ||
                       e.kind == Kind::kTextBox || e.kind == Kind::kEntry ||
                       e.kind == Kind::kDisplay;
    if (sized && (ElementWidth(e) < 1 || ElementHeight(e) < 1)) {
      problem(Name(d, i) + ": empty area");
    }
    const int reps = in_group ? d.elements[group_of[i]].rows : 1;
    const int step = in_group ? d.elements[group_of[i]].row_step : 0;
    // The bottom row of the last repetition. One row at row 2, repeated 4 times in steps of 2,
    // ends at 2 + 1 - 1 + 3 * 2 = 8, which is outside a window 7 high.
    const int last_row = e.row + ElementHeight(e) - 1 + (reps - 1) * step;
    // Zero width counts as one cell, so the position of a stop or menu is checked too. Four
    // characters at column 8 end at column 11.
    const int last_col = e.col + std::max(ElementWidth(e), 1) - 1;
    if (e.row < 1 || e.col < 1 || last_row > d.height || last_col > d.width) {
      problem(Name(d, i) + ": outside the window");
    }
  }
  return problems;
}

}  // namespace lintel::screen

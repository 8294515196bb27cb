// The two configurations of the door list, as static tables: the key, the
// locate field, the columns of a row and the window built from them.
#ifndef LINTEL_LISTS_LIST_CONFIG_H_
#define LINTEL_LISTS_LIST_CONFIG_H_

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "screen/description.h"
#include "store/door_file.h"

namespace lintel::lists {

namespace sd = screen;

// One text field of the record buffer.
using FieldOf = std::span<char> (*)(store::DoorFile&);
template <auto Member>
std::span<char> Field(store::DoorFile& f) {
  return f.*Member;
}

// One column of a list row: the record field it shows, where and how wide,
// and the head over it on row 5 (at the same column).
struct Column {
  FieldOf field;
  int col;
  int width;
  std::string_view head;
};

inline constexpr int kPageSize = 17;
// The widest row a page entry holds: the bar's width.
inline constexpr int kRowChars = 76;
inline constexpr int kMaxColumns = 5;
inline constexpr int kMaxLocate = 30;

// Field numbers of both list windows.
inline constexpr int kFirstStop = 1;
inline constexpr int kPreListStop = 2;
inline constexpr int kListField = 3;

// Display ids: the locate text, then the columns in order.
inline constexpr int kLocateId = 1;
inline constexpr int kFirstColumnId = 10;

inline constexpr int kLocateRow = 3;
inline constexpr int kLocateCol = 10;

struct ListConfig {
  store::Key key;
  // The record field the typed text goes into to set the sequence; the
  // same field as the first column, which is what the anchors copy back.
  FieldOf locate_field;
  int locate_width;
  std::span<const Column> columns;
  const sd::Description* screen;
};

namespace layout {

constexpr int ColumnsChars(std::span<const Column> columns) {
  int n = 0;
  for (const Column& c : columns) n += c.width;
  return n;
}

inline constexpr auto kTop = sd::BoxLine<80>(
    sd::box::kTopLeft, sd::box::kHorizontal, sd::box::kTopRight);
inline constexpr auto kSide = sd::BoxLine<80>(
    sd::box::kVertical, sd::box::kTransparent, sd::box::kVertical);
inline constexpr auto kBottom = sd::BoxLine<80>(
    sd::box::kBottomLeft, sd::box::kHorizontal, sd::box::kBottomRight);

// The column heads as one 74-character line from column 3.
template <std::size_t N>
constexpr sd::Line<74> Heads(const std::array<Column, N>& columns) {
  sd::Line<74> line;
  for (char& c : line.chars) c = ' ';
  for (const Column& col : columns) {
    for (std::size_t i = 0; i < col.head.size(); ++i) {
      line.chars[col.col - 3 + i] = col.head[i];
    }
  }
  return line;
}

inline constexpr int kFixedElements = 19;

// The window of a list: frame, texts, the locate text, the two stops at
// `stop_col` and the pointer bar repeated with the columns over the band.
template <std::size_t N>
constexpr std::array<sd::Element, kFixedElements + N> Elements(
    const std::array<Column, N>& columns, const sd::Line<74>& heads,
    int locate_width, int stop_col) {
  using sd::flag::kFromBelow;
  std::array<sd::Element, kFixedElements + N> e{
      sd::Text(1, 1, kTop.view(), 0x1F),
      sd::Paint(6, 1, kPageSize, 80, 0x70),
      sd::TextRows(2, 1, 23, kSide.view(), 0x1F),
      sd::Text(25, 1, kBottom.view(), 0x1F),
      sd::Text(2, 54, "LINTEL", 0, kFromBelow),
      sd::Text(kLocateRow, 3, "LOCATE:", 0x1B),
      sd::DisplayField(kLocateId, kLocateRow, kLocateCol, locate_width, 0x1B),
      sd::Text(3, 64, "v1.0", 0, kFromBelow),
      sd::Text(5, 3, heads.view(), 0, kFromBelow),
      sd::Text(23, 14, "Ins to Add", 0x1B),
      sd::Text(23, 53, "Enter to Change", 0x1B),
      sd::Text(24, 14, "Del to Delete", 0x1B),
      sd::Paint(24, 35, 1, 9, 0x1B),
      sd::Text(24, 35, "F1 - INFO", 0, kFromBelow),
      sd::Text(24, 52, "Ctrl-Esc to Exit", 0x1B),
      sd::ControlStop(kLocateRow, stop_col),
      sd::ControlStop(kLocateRow, stop_col),
      sd::Group(kPageSize, 1, 1 + static_cast<int>(N)),
      sd::PointerBar(6, 2, 1, kRowChars, 0, 0, kPreListStop,
                     kFromBelow | sd::flag::kReverse),
  };
  for (std::size_t i = 0; i < N; ++i) {
    e[kFixedElements + i] =
        sd::DisplayField(kFirstColumnId + static_cast<int>(i), 6,
                         columns[i].col, columns[i].width, 0, kFromBelow);
  }
  return e;
}

}  // namespace layout

// --- By name ---

using store::DoorFile;

inline constexpr std::array<Column, 5> kNameColumns{{
    {&Field<&DoorFile::D_NAME>, 3, 30, "Door Name"},
    {&Field<&DoorFile::D_VER>, 34, 8, "Ver#"},
    {&Field<&DoorFile::D_DATE>, 43, 8, "Ver Date"},
    {&Field<&DoorFile::D_REGNUM>, 52, 20, "Registration Number"},
    {&Field<&DoorFile::D_COST>, 73, 4, "Paid"},
}};
inline constexpr auto kNameHeads = layout::Heads(kNameColumns);
inline constexpr auto kNameElements =
    layout::Elements(kNameColumns, kNameHeads, 30, 40);
inline constexpr sd::Description kNameScreen{25, 80, 0x1F, kNameElements};
inline constexpr ListConfig kByName{
    .key = store::Key::kByName,
    .locate_field = &Field<&DoorFile::D_NAME>,
    .locate_width = 30,
    .columns = kNameColumns,
    .screen = &kNameScreen,
};

// --- By author ---

inline constexpr std::array<Column, 4> kAuthorColumns{{
    {&Field<&DoorFile::D_AUTHOR>, 3, 25, "Door Author"},
    {&Field<&DoorFile::D_NAME>, 29, 30, "Door Name"},
    {&Field<&DoorFile::D_VER>, 60, 8, "Ver#"},
    {&Field<&DoorFile::D_DATE>, 69, 8, "Ver Date"},
}};
inline constexpr auto kAuthorHeads = layout::Heads(kAuthorColumns);
inline constexpr auto kAuthorElements =
    layout::Elements(kAuthorColumns, kAuthorHeads, 25, 35);
inline constexpr sd::Description kAuthorScreen{25, 80, 0x1F, kAuthorElements};
inline constexpr ListConfig kByAuthor{
    .key = store::Key::kByAuthor,
    .locate_field = &Field<&DoorFile::D_AUTHOR>,
    .locate_width = 25,
    .columns = kAuthorColumns,
    .screen = &kAuthorScreen,
};

static_assert(layout::ColumnsChars(kNameColumns) <= kRowChars &&
              layout::ColumnsChars(kAuthorColumns) <= kRowChars);
static_assert(kNameColumns.size() <= kMaxColumns &&
              kAuthorColumns.size() <= kMaxColumns);

}  // namespace lintel::lists

#endif  // LINTEL_LISTS_LIST_CONFIG_H_

// The screens of the main menu and the about window, as static tables.
#ifndef LINTEL_APP_MENU_SCREENS_H_
#define LINTEL_APP_MENU_SCREENS_H_

#include <string_view>

#include "lintel_version.h"
#include "screen/description.h"

namespace lintel::app {

namespace sd = screen;
using sd::flag::kFromBelow;

// Texts of our own on the menu and the about screen.
inline constexpr std::string_view kMenuCredit = "by Dana R. Whitlock";
inline constexpr std::string_view kAboutCredit = "Written by Dana R. Whitlock";
inline constexpr std::string_view kSupportBoard = "The Keystone Junction BBS";
inline constexpr std::string_view kSupportPhones =
    "Node 1: (555) 555-0142   Node 2: (555) 555-0143";
inline constexpr std::string_view kNotice =
    "FREEWARE - SHARE IT WITH OTHER SYSOPS!";
// The about layout is written for these lengths: 27 and 38 are the widths of the Paint elements
// under the credit and the notice, and 47 characters from column 3 end in column 49, inside the
// frame at 51. Changing a text stops the build here until its columns are worked out again.
static_assert(kAboutCredit.size() == 27 && kSupportBoard.size() == 25 &&
              kSupportPhones.size() == 47 && kNotice.size() == 38);

// --- Main menu: 17 x 41, white on cyan ---

inline constexpr int kMenuValueVar = 0;
// Names the date element for MAIN's AssignNumber. It is no field number: field 1 of this screen is
// a control stop.
inline constexpr int kMainDateId = 1;

inline constexpr auto kMainTop = sd::BoxLine<41>(
    sd::box::kTopLeft, sd::box::kHorizontal, sd::box::kTopRight);
// Carries line characters in its two outer columns; TextRows repeats it 15 times from row 2, down
// to row 16, just above the bottom line.
inline constexpr auto kMainSide = sd::BoxLine<41>(
    sd::box::kVertical, sd::box::kTransparent, sd::box::kVertical);
inline constexpr auto kMainBottom = sd::BoxLine<41>(
    sd::box::kBottomLeft, sd::box::kHorizontal, sd::box::kBottomRight);

// Title and credit centred in the window's 41 columns.
inline constexpr int kTitleCol = 1 + (41 - 6 + 1) / 2;
// The + 1 gives an odd spare column to the left side. The 19-character credit starts at 1 + 23 / 2
// = 12 with 11 columns free on both sides; the 6-character title starts at 19, with 18 free on the
// left and 17 on the right.
inline constexpr int kMenuCreditCol =
    1 + (41 - static_cast<int>(kMenuCredit.size()) + 1) / 2;

// Order matters here. A kFromBelow text has colour 0 and comes after the Paint that covers its
// cells. The items stand in the order of MAIN's choices 1 to 5, so moving one means moving its
// case as well, and adding one changes the Menu's count of 5.
inline constexpr sd::Element kMainElements[] = {
    sd::Text(1, 1, kMainTop.view(), 0x3F),
    sd::TextRows(2, 1, 15, kMainSide.view(), 0x3F),
    sd::Text(17, 1, kMainBottom.view(), 0x3F),
    sd::Paint(2, kTitleCol, 1, 6, 0x30),
    sd::Text(2, kTitleCol, "Lintel", 0, kFromBelow),
    sd::Paint(3, 20, 1, 4, 0x30),
    sd::Text(3, 20, "v" LINTEL_VERSION, 0, kFromBelow),
    sd::Paint(4, kMenuCreditCol, 1, static_cast<int>(kMenuCredit.size()), 0x30),
    sd::Text(4, kMenuCreditCol, kMenuCredit, 0, kFromBelow),
    sd::DateField(kMainDateId, 6, 18, 0x3E),
    sd::ControlStop(6, 26),
    sd::ControlStop(6, 26),
    sd::Menu(8, 4, kMenuValueVar, 5, 0x31, 0x70, sd::flag::kRequired),
    sd::Item(8, 4, " View / Edit Database by Door Name ", 0x31, 0x70),
    sd::Item(10, 3, " View / Edit Database by Door Author ", 0x31, 0x70),
    sd::Item(12, 9, " Print Door Master List ", 0x31, 0x70),
    sd::Item(14, 12, " About the Program ", 0x31, 0x70),
    sd::Item(16, 18, " Quit ", 0x31, 0x70),
};
inline constexpr sd::Description kMainScreen{17, 41, 0x3F, kMainElements};

// --- About: 15 x 51, white on red, framed in white on cyan ---

inline constexpr auto kAboutTop = sd::BoxLine<51>(
    sd::box::kTopLeft, sd::box::kHorizontal, sd::box::kTopRight);
inline constexpr auto kAboutSide = sd::BoxLine<51>(
    sd::box::kVertical, sd::box::kTransparent, sd::box::kVertical);
// The gap in columns 18 to 32 leaves room for the prompt.
inline constexpr auto kAboutBottom =
    sd::WithGap(sd::BoxLine<51>(sd::box::kBottomLeft, sd::box::kHorizontal,
                                sd::box::kBottomRight),
                18, 32);

// The prompt's 13 characters fill columns 19 to 31 of the bottom row, which leaves one free column
// at either end of the gap from 18 to 32.
inline constexpr sd::Element kAboutElements[] = {
    sd::Text(1, 1, kAboutTop.view(), 0x3F),
    sd::TextRows(2, 1, 13, kAboutSide.view(), 0x3F),
    sd::Text(15, 1, kAboutBottom.view(), 0x3F),
    sd::Paint(3, 14, 2, 23, 0x4E),
    sd::Text(3, 23, "Lintel", 0, kFromBelow),
    sd::Text(4, 24, "v" LINTEL_VERSION, 0, kFromBelow),
    sd::Paint(5, 12, 2, 27, 0x40),
    sd::Text(6, 12, kAboutCredit, 0, kFromBelow),
    sd::Text(8, 13, kSupportBoard, 0, kFromBelow),
    sd::Text(9, 3, kSupportPhones, 0, kFromBelow),
    sd::Paint(12, 8, 1, 38, 0x47),
    sd::Text(12, 8, kNotice, 0, kFromBelow),
    sd::ControlStop(12, 46),
    sd::PauseField(15, 19, " ESC to EXIT ", 0, kFromBelow),
    sd::ControlStop(15, 32),
};
inline constexpr sd::Description kAboutScreen{15, 51, 0x4F, kAboutElements};

}  // namespace lintel::app

#endif  // LINTEL_APP_MENU_SCREENS_H_

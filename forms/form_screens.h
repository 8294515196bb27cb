// The screens of the update form and the information screen, as static
// tables.
#ifndef LINTEL_FORMS_FORM_SCREENS_H_
#define LINTEL_FORMS_FORM_SCREENS_H_

#include "screen/description.h"

namespace lintel::forms {

namespace sd = screen;
using sd::flag::kFromBelow;

// --- Update form: 23 x 80, white on red ---

inline constexpr uint8_t kFormColour = 0x4F;
// In these attribute bytes the high digit is the background and the low digit the foreground: 0x70
// is black on light grey, 0x4F white on red.
inline constexpr uint8_t kEditColour = 0x70;  // an entry field while edited
inline constexpr uint8_t kHintColour = 0x40;

// Variable slots of the form's bound fields.
inline constexpr int kNameVar = 0;
// The slots run in the same order as the entry fields on the screen, so a slot is its field number
// less 2: the version has slot 1 and field 3.
inline constexpr int kVersionVar = 1;
inline constexpr int kDateVar = 2;
inline constexpr int kAuthorVar = 3;
inline constexpr int kRegnumVar = 4;
inline constexpr int kCostVar = 5;
inline constexpr int kBbsVar = 6;
inline constexpr int kPhoneVar = 7;
inline constexpr int kCommentsVar = 8;

inline constexpr int kMessageId = 1;

// Field numbers.
inline constexpr int kFirstStop = 1;
// Numbers count the stops, entry fields, text box and pause field in the order they stand in
// kFormElements; texts, paints and the display field do not count. The stop at row 4 is 1, the
// name 2 and the comments 10. Adding or moving a field there shifts the numbers after it, and
// these constants must follow.
inline constexpr int kNameField = 2;
inline constexpr int kCommentsField = 10;
inline constexpr int kLastStop = 11;
// The pause field with the empty prompt, at the same place as the last stop, just right of the
// comments box: column 30 plus 40 is 70.
inline constexpr int kConfirmStop = 12;

// The element table refers to the border lines through view(), so they must be named constants
// that live as long as the table does.
inline constexpr auto kFormTop = sd::BoxLine<80>(
    sd::box::kTopLeft, sd::box::kHorizontal, sd::box::kTopRight);
// Used for the 21 rows from 2 to 22, between the top line and the bottom line in row 23. The
// transparent middle leaves the cells inside the frame alone.
inline constexpr auto kFormSide = sd::BoxLine<80>(
    sd::box::kVertical, sd::box::kTransparent, sd::box::kVertical);
inline constexpr auto kFormBottom = sd::BoxLine<80>(
    sd::box::kBottomLeft, sd::box::kHorizontal, sd::box::kBottomRight);

// Positions are row and column, counted from 1 within the window. A text with kFromBelow carries
// colour 0 and takes the colour of the cells under it, so its Paint must come first. The third
// number of an entry field is its width and has to agree with the stored field: 30 for the name, 8
// for the version, 25 for the author, 4 for the cost. The comments box shows 6 of the memo's 8
// rows, each 40 wide.
inline constexpr sd::Element kFormElements[] = {
    sd::Text(1, 1, kFormTop.view(), kFormColour),
    sd::TextRows(2, 1, 21, kFormSide.view(), kFormColour),
    sd::Text(23, 1, kFormBottom.view(), kFormColour),
    sd::Paint(2, 32, 1, 20, 0x4A),
    sd::Text(2, 32, "Update Door Database", 0, kFromBelow),
    sd::Text(7, 14, "Door Name:", kFormColour),
    sd::Text(8, 11, "Door Version:", kFormColour),
    sd::Paint(8, 40, 1, 10, kHintColour),
    sd::Text(8, 40, "ex - v2.5a", 0, kFromBelow),
    sd::Paint(8, 51, 1, 6, kHintColour),
    sd::Text(8, 51, "or key", 0, kFromBelow),
    sd::Text(9, 14, "Door Date:", kFormColour),
    sd::Paint(9, 40, 1, 13, kHintColour),
    sd::Text(9, 40, "ex - 08/18/94", 0, kFromBelow),
    sd::Text(10, 12, "Door Author:", kFormColour),
    sd::Text(11, 4, "Door Registration #:", kFormColour),
    sd::Text(12, 14, "Door Cost:", kFormColour),
    sd::Paint(12, 36, 1, 13, kHintColour),
    sd::Text(12, 36, "ex - 10 = $10", 0, kFromBelow),
    sd::Text(13, 7, "Authors BBS Name:", kFormColour),
    sd::Text(14, 6, "Authors BBS Phone:", kFormColour),
    sd::Paint(14, 44, 1, 19, kHintColour),
    sd::Text(14, 44, "format xxx-xxx-xxxx", 0, kFromBelow),
    sd::Text(15, 10, "Door Comments:", kFormColour),
    sd::TextRows(16, 23, 5, ":", kFormColour),
    sd::Paint(22, 4, 1, 11, kHintColour),
    sd::Text(22, 4, "ESC - Abort", 0, kFromBelow),
    sd::Paint(22, 26, 1, 35, kHintColour),
    sd::Text(22, 43, "Ctrl-Enter to Save", 0, kFromBelow),
    sd::Paint(22, 62, 1, 16, kHintColour),
    sd::Text(22, 62, "at Anytime .....", 0, kFromBelow),
    sd::DisplayField(kMessageId, 4, 27, 30, kFormColour),
    // Fields 1 to 12.
    sd::ControlStop(4, 57),
    sd::EntryField(7, 30, 30, kNameVar, kFormColour, kEditColour,
                   sd::flag::kRequired),
    sd::EntryField(8, 30, 8, kVersionVar, kFormColour, kEditColour),
    sd::EntryField(9, 30, 8, kDateVar, kFormColour, kEditColour),
    sd::EntryField(10, 30, 25, kAuthorVar, kFormColour, kEditColour,
                   sd::flag::kRequired),
    sd::EntryField(11, 30, 20, kRegnumVar, kFormColour, kEditColour),
    sd::EntryField(12, 30, 4, kCostVar, kFormColour, kEditColour),
    sd::EntryField(13, 30, 30, kBbsVar, kFormColour, kEditColour),
    sd::EntryField(14, 30, 12, kPhoneVar, kFormColour, kEditColour),
    sd::TextBox(15, 30, 6, 40, kCommentsVar, kFormColour, 0,
                sd::flag::kReverse | sd::flag::kWordWrap),
    sd::ControlStop(15, 70),
    sd::PauseField(15, 70, "", kFormColour),
};
// The size must agree with the border: lines of 80 columns and a bottom line in row 23.
inline constexpr sd::Description kFormScreen{23, 80, kFormColour,
                                             kFormElements};

// --- Information screen: 21 x 66, white on red, framed in white on blue ---

inline constexpr uint8_t kInfoColour = 0x4F;
inline constexpr uint8_t kInfoFrame = 0x1F;

// Display fields.
inline constexpr int kInfoNameId = 1;
inline constexpr int kInfoAuthorId = 2;
inline constexpr int kInfoVersionId = 3;
inline constexpr int kInfoDateId = 4;
inline constexpr int kInfoRegnumId = 5;
inline constexpr int kInfoCostId = 6;
inline constexpr int kInfoBbsId = 7;
inline constexpr int kInfoPhoneId = 8;
// SHOW_INFO gives this field no value. The field stays blank and supplies the area and colour over
// which the comment lines are written.
inline constexpr int kInfoCommentsId = 9;

// The comments start at the blank comments field; the first stop lies on
// the same row, which gives the field's screen position.
inline constexpr int kInfoCommentsRow = 13;
inline constexpr int kInfoCommentsCol = 23;
// Must stay at the comments column plus the field's width, 23 + 40 = 63. SHOW_INFO subtracts the
// difference from the stop's screen column: with the window at screen column 8 the stop is at 70
// and the comments start at 30.
inline constexpr int kInfoFirstStopCol = 63;
// Six rows of 40 cover the first 240 of the memo's 320 characters and fill window rows 13 to 18.
inline constexpr int kInfoCommentLines = 6;

inline constexpr auto kInfoTop = sd::BoxLine<66>(
    sd::box::kTopLeft, sd::box::kHorizontal, sd::box::kTopRight);
// Drawn 19 times, for rows 2 to 20 of the 21.
inline constexpr auto kInfoSide = sd::BoxLine<66>(
    sd::box::kVertical, sd::box::kTransparent, sd::box::kVertical);
// The gap in columns 25 to 41 leaves room for the prompt.
inline constexpr auto kInfoBottom =
    sd::WithGap(sd::BoxLine<66>(sd::box::kBottomLeft, sd::box::kHorizontal,
                                sd::box::kBottomRight),
                25, 41);

// The stop beside the comments must remain the first field, because SHOW_INFO asks for field 1 to
// find the comments. The prompt has 13 characters and covers columns 27 to 39, which leaves two
// blanks on either side within the border's gap of 25 to 41. The black-on-red Paint in columns 28
// to 38 lies wholly under it and is hidden while the prompt shows.
inline constexpr sd::Element kInfoElements[] = {
    sd::Text(1, 1, kInfoTop.view(), kInfoFrame),
    sd::TextRows(2, 1, 19, kInfoSide.view(), kInfoFrame),
    sd::Text(21, 1, kInfoBottom.view(), kInfoFrame),
    sd::Paint(3, 12, 1, 12, 0x4D),
    sd::Text(3, 12, "************", 0, kFromBelow),
    sd::Paint(3, 25, 1, 17, 0x4E),
    sd::Text(3, 25, "SYSOPS DOOR INFO", 0, kFromBelow),
    sd::Paint(3, 42, 1, 12, 0x4D),
    sd::Text(3, 42, "************", 0, kFromBelow),
    sd::Text(5, 10, "Door Name:", kInfoColour),
    sd::Text(6, 9, "Written by:", kInfoColour),
    sd::Text(7, 5, "Version Number:", kInfoColour),
    sd::Text(8, 3, "Last Update Date:", kInfoColour),
    sd::Text(9, 5, "Registration #:", kInfoColour),
    sd::Text(10, 11, "Fee Paid: $", kInfoColour),
    sd::Text(11, 8, "Support BBS:", kInfoColour),
    sd::Text(12, 6, "BBS Telephone:", kInfoColour),
    sd::Text(13, 6, "Door Comments:", kInfoColour),
    sd::TextRows(14, 19, 5, ":", kInfoColour),
    sd::Paint(21, 28, 1, 11, 0x40),
    sd::DisplayField(kInfoNameId, 5, 23, 30, kInfoColour),
    sd::DisplayField(kInfoAuthorId, 6, 23, 25, kInfoColour),
    sd::DisplayField(kInfoVersionId, 7, 23, 8, kInfoColour),
    sd::DisplayField(kInfoDateId, 8, 23, 8, kInfoColour),
    sd::DisplayField(kInfoRegnumId, 9, 23, 20, kInfoColour),
    sd::DisplayField(kInfoCostId, 10, 23, 4, kInfoColour),
    sd::DisplayField(kInfoBbsId, 11, 23, 30, kInfoColour),
    sd::DisplayField(kInfoPhoneId, 12, 23, 12, kInfoColour),
    sd::DisplayField(kInfoCommentsId, kInfoCommentsRow, kInfoCommentsCol, 40,
                     kInfoColour),
    // Fields 1 to 3.
    sd::ControlStop(kInfoCommentsRow, kInfoFirstStopCol),
    sd::PauseField(21, 27, " ESC TO EXIT ", kInfoColour),
    sd::ControlStop(21, 40),
};
// As with the form, the size must match the frame, here 66 columns and 21 rows.
inline constexpr sd::Description kInfoScreen{21, 66, kInfoColour,
                                             kInfoElements};

}  // namespace lintel::forms

#endif  // LINTEL_FORMS_FORM_SCREENS_H_

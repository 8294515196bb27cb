// SHOW_INFO: the door in LN's buffers with the first six lines of its
// comments, until the operator leaves.
#include <string_view>

#include "forms/form_screens.h"
#include "forms/forms.h"
#include "program/viewing_pass.h"

namespace lintel::forms {

namespace {

template <std::size_t N>
std::string_view View(const std::array<char, N>& field) {
  return {field.data(), N};
}

}  // namespace

void SHOW_INFO(Program& p) {
  screen::Screen& scr = p.scr;
  const store::DoorFile& LN = p.LN;
  auto window = scr.Open(kInfoScreen);
  scr.HideCursor();
  scr.Display();

  for (;;) {
    scr.Assign(kInfoNameId, View(LN.D_NAME));
    scr.Assign(kInfoAuthorId, View(LN.D_AUTHOR));
    scr.Assign(kInfoVersionId, View(LN.D_VER));
    scr.Assign(kInfoDateId, View(LN.D_DATE));
    scr.Assign(kInfoRegnumId, View(LN.D_REGNUM));
    scr.Assign(kInfoCostId, View(LN.D_COST));
    scr.Assign(kInfoBbsId, View(LN.D_BBS));
    scr.Assign(kInfoPhoneId, View(LN.DBBSPHN));

    // The comment lines go over the blank comments field, in the colour the
    // screen shows there.
    const int row = scr.FieldRow(1);
    const int col = scr.FieldCol(1) - (kInfoFirstStopCol - kInfoCommentsCol);
    scr.SetColourOverride(scr.ColourAt(row, col, screen::Colour::kForeground),
                          scr.ColourAt(row, col, screen::Colour::kBackground));
    const std::string_view memo = View(p.LN.D_COMMTS.Load());
    constexpr int kLine = 40;
    for (int i = 0; i < kInfoCommentLines; ++i) {
      scr.Show(row + i, col, memo.substr(i * kLine, kLine), kLine);
    }
    scr.ClearColourOverride();

    if (program::ViewingPassEnds(scr)) return;
  }
}

}  // namespace lintel::forms

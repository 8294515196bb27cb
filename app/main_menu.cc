// MAIN: the framed main menu with the title, today's date and five items.
#include "app/app.h"
#include "app/menu_screens.h"
#include "lists/lists.h"
#include "report/report.h"

namespace lintel::app {

using screen::key::kCtrlEnter;
using screen::key::kCtrlEsc;
using screen::key::kEsc;

// Runs until Ctrl-Esc, Esc on field 1 or the fifth choice. The first four choices call a screen or
// report and come back here, and the loop then starts a new pass with the date read again.
void MAIN(Program& p) {
  screen::Screen& scr = p.scr;
  std::array<char, 32> menu_value;
  menu_value.fill(' ');
  screen::Bindings bindings;
  bindings.vars[kMenuValueVar] = menu_value;
  auto window = scr.Open(kMainScreen, bindings);
  scr.HideCursor();

  for (;;) {
    scr.AssignNumber(kMainDateId, scr.Today());
    scr.Alert();
    scr.Alert(kCtrlEsc);
    scr.Alert(kCtrlEnter);
    scr.Accept();
    // Tested ahead of the field switch, so Ctrl-Esc leaves the menu whichever field is current.
    if (scr.LastKey() == kCtrlEsc) return;
    if (scr.LastKey() == kCtrlEnter) {
      scr.Update();
      scr.SelectCurrent();
      scr.SelectNothing();
      continue;
    }
    // Control stops count as fields: the two in kMainElements are 1 and 2, the menu is 3. Field 2
    // passes on, backwards for Esc and forwards otherwise.
    switch (scr.LastField()) {
      case 1:
        if (scr.LastKey() == kEsc) return;
        break;
      case 2:
        if (scr.LastKey() == kEsc) {
          scr.SelectBefore();
        } else {
          scr.SelectAfter();
        }
        break;
      case 3:
        switch (scr.Choice()) {
          case 1:
            lists::SHO_D_NAME(p);
            break;
          case 2:
            lists::SHO_D_AUTHOR(p);
            break;
          case 3:
            report::RPT_D_NAME(p);
            break;
          case 4:
            ABOUT(p);
            break;
          case 5:
            return;
        }
        break;
    }
  }
}

}  // namespace lintel::app

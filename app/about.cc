// ABOUT: the product, its author, the support board and the notice, until
// the operator leaves.
#include "app/app.h"
#include "app/menu_screens.h"

namespace lintel::app {

using screen::key::kCtrlEnter;
using screen::key::kCtrlEsc;
using screen::key::kEnter;
using screen::key::kEsc;

void ABOUT(Program& p) {
  screen::Screen& scr = p.scr;
  auto window = scr.Open(kAboutScreen);
  scr.HideCursor();
  scr.Display();

  for (;;) {
    scr.Alert();
    scr.Alert(kCtrlEnter);
    scr.Alert(kCtrlEsc);
    scr.Accept();
    const int16_t last = scr.LastKey();
    if (last == kCtrlEsc) return;
    if (last == kCtrlEnter) {
      scr.Update();
      scr.SelectCurrent();
      scr.SelectNothing();
      continue;
    }
    switch (scr.LastField()) {
      case 1:
        if (last == kEsc) return;
        break;
      case 2:
        if (last != kEnter && last != kCtrlEnter && last != 0) {
          scr.Beep();
          scr.Select(2);
        }
        break;
      case 3:
        return;
    }
  }
}

}  // namespace lintel::app

// ABOUT: the product, its author, the support board and the notice, until
// the operator leaves.
#include "app/app.h"
#include "app/menu_screens.h"
#include "program/viewing_pass.h"

namespace lintel::app {

void ABOUT(Program& p) {
  screen::Screen& scr = p.scr;
  auto window = scr.Open(kAboutScreen);
  scr.HideCursor();
  scr.Display();

  while (!program::ViewingPassEnds(scr)) {
  }
}

}  // namespace lintel::app

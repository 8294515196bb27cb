/*
 * Runs one accept pass and turns the last key and field into leave or go again; the two alert keys
 * are settled first, so they act alike at every stop.
 */
#include "program/viewing_pass.h"

#include "screen/terminal/keys.h"

namespace lintel::program {

using screen::key::kCtrlEnter;
using screen::key::kCtrlEsc;
using screen::key::kEnter;
using screen::key::kEsc;

bool ViewingPassEnds(screen::Screen& scr) {
  scr.Alert();
  scr.Alert(kCtrlEnter);
  scr.Alert(kCtrlEsc);
  scr.Accept();
  const int16_t last = scr.LastKey();
  if (last == kCtrlEsc) return true;
  if (last == kCtrlEnter) {
    scr.Update();
    scr.SelectCurrent();
    scr.SelectNothing();
    return false;
  }
  switch (scr.LastField()) {
    case 1:
      return last == kEsc;
    case 2:
      if (last != kEnter && last != kCtrlEnter && last != 0) {
        scr.Beep();
        scr.Select(2);
      }
      return false;
    case 3:
      // Passing the last stop leaves, whatever key did it.
      return true;
    default:
      return false;
  }
}

}  // namespace lintel::program

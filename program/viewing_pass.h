// The accept pass of the screens that are only looked at (the about screen,
// the information screen): a first stop, a field that takes no keys, and a
// last stop.
#ifndef LINTEL_PROGRAM_VIEWING_PASS_H_
#define LINTEL_PROGRAM_VIEWING_PASS_H_

#include "screen/screen.h"

namespace lintel::program {

// Accepts the open window's fields once: true when the operator leaves (Esc
// at the first stop, the last stop passed, Ctrl-Esc), false for another
// pass (Ctrl-Enter, Up, or a key the middle field does not take, which
// beeps and stays there).
bool ViewingPassEnds(screen::Screen& scr);

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_VIEWING_PASS_H_

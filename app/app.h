// The program's own procedures: start-up, the main menu and the about screen.
#ifndef LINTEL_APP_APP_H_
#define LINTEL_APP_APP_H_

#include "program/program.h"

namespace lintel::app {

using program::Program;

// The exit code of a run whose door file set could not be closed.
inline constexpr int kCloseFailedExit = 255;

// Start-up: blanks the screen, opens the door file set, runs the main menu,
// and closes the set however the run ended (CloseFiles). Returns the
// program's exit code: 0 when the operator quits or ends the program from
// the stop box, kCloseFailedExit when the close failed (LN's ErrorText
// says why).
int Run(Program& p);

// The main menu; returns when the operator leaves it.
void MAIN(Program& p);
// The about screen.
void ABOUT(Program& p);

}  // namespace lintel::app

#endif  // LINTEL_APP_APP_H_

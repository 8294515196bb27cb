// Opening the door file set at start: opens LN, creates it on the first run,
// rebuilds its key files when one is missing or out of step, and otherwise
// stops the program through the stop box. Runs before any window is open,
// under the start-up's light-grey-on-black colour override.
#ifndef LINTEL_APP_OPEN_FILES_H_
#define LINTEL_APP_OPEN_FILES_H_

#include <string>

#include "screen/screen.h"
#include "store/door_file.h"

namespace lintel::app {

// Opens LN with G_OPENFILES2, then blanks the whole screen.
void G_OPENFILES(screen::Screen& scr, store::DoorFile& LN);

// Returns only when `file` can be used; every failure shows the stop box
// again after each Enter, so the operator can only end the program (the
// stop box throws screen::EndProgram).
void G_OPENFILES2(screen::Screen& scr, store::DoorFile& file);

// Closes LN at the end of a run, however it ended. A close that fails shows
// the stop box with CloseFailure(LN): Enter tries the close again (once the
// operator has freed some space, say), Esc ends the program with the close
// undone. True once LN is closed. Nothing acknowledged is lost either way:
// keys left unclean are rebuilt at the next start.
bool CloseFiles(screen::Screen& scr, store::DoorFile& LN);

// "Cannot Close LN.DAT - Error: " and the error text of the failed close.
std::string CloseFailure(const store::DoorFile& LN);

}  // namespace lintel::app

#endif  // LINTEL_APP_OPEN_FILES_H_

/*
 * Runs the program from opening to closing its files; the close follows an EndProgram too, and its
 * failure overrides the exit code.
 */
#include "app/app.h"
#include "app/open_files.h"

namespace lintel::app {

int Run(Program& p) {
  int exit_code = 0;
  try {
    p.scr.SetColourOverride(7, 0);
    p.scr.Blank();
    G_OPENFILES(p.scr, p.LN);
    p.scr.ClearColourOverride();
    MAIN(p);
  } catch (const screen::EndProgram& end) {
    exit_code = end.exit_code;
  }
  return CloseFiles(p.scr, p.LN) ? exit_code : kCloseFailedExit;
}

}  // namespace lintel::app

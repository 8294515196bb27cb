#include "app/app.h"
#include "app/open_files.h"

namespace lintel::app {

int Run(Program& p) {
  try {
    p.scr.SetColourOverride(7, 0);
    p.scr.Blank();
    G_OPENFILES(p.scr, p.LN);
    p.scr.ClearColourOverride();
    MAIN(p);
    return 0;
  } catch (const screen::EndProgram& end) {
    return end.exit_code;
  }
}

}  // namespace lintel::app

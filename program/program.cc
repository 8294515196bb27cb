/*
 * Builds the shared state and routes LN's disk faults to a box drawn on the program's own screen.
 */
#include "program/program.h"

#include "program/disk_faults.h"

namespace lintel::program {

Program::Program(screen::Terminal& terminal, screen::Clock& clock,
                 store::FileSystem& fs)
    : scr(terminal, clock), LN(fs) {
  ACTION_MESSAGE.fill(' ');
  LN.SetDiskFaultHandler([this](const store::DiskFault& fault) {
    return ShowDiskFault(scr, fault);
  });
}

}  // namespace lintel::program

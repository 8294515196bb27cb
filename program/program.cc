#include "program/program.h"

namespace lintel::program {

Program::Program(screen::Terminal& terminal, screen::Clock& clock,
                 store::FileSystem& fs)
    : scr(terminal, clock), LN(fs) {
  ACTION_MESSAGE.fill(' ');
}

}  // namespace lintel::program

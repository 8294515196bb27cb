// The door master list, printed in name order.
#ifndef LINTEL_REPORT_REPORT_H_
#define LINTEL_REPORT_REPORT_H_

#include "program/program.h"

namespace lintel::report {

using program::Program;

// Prints every door to the printer and returns; the menu stays on the
// screen. LN's current record is the same afterwards as before.
void RPT_D_NAME(Program& p);

}  // namespace lintel::report

#endif  // LINTEL_REPORT_REPORT_H_

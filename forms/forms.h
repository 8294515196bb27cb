// The door record screens: the update form and the information screen.
#ifndef LINTEL_FORMS_FORMS_H_
#define LINTEL_FORMS_FORMS_H_

#include "program/program.h"

namespace lintel::forms {

using program::Program;

// UPD_LN, the update form. ACTION_CODE says what to do with the door in LN's
// buffers: kAdd (buffers blank, no current record), kChange and kDelete (the
// door read into the buffers and current). Sets ACTION_CODE to kNone once the
// file operation is done; leaves it as it was when the operator abandons the
// form. A file operation that fails keeps the form open: the operator saves
// again or abandons it.
void UPD_LN(Program& p);

// The information screen for the door in LN's buffers, until the operator
// leaves it.
void SHOW_INFO(Program& p);

}  // namespace lintel::forms

#endif  // LINTEL_FORMS_FORMS_H_

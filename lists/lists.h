// The two door lists: one list mechanism, configured by name and by author.
#ifndef LINTEL_LISTS_LISTS_H_
#define LINTEL_LISTS_LISTS_H_

#include "program/program.h"

namespace lintel::lists {

using program::Program;

// The door list in name order, until the operator leaves it. ACTION_CODE is
// the same on return as on entry.
void SHO_D_NAME(Program& p);
// The same in author order.
void SHO_D_AUTHOR(Program& p);

}  // namespace lintel::lists

#endif  // LINTEL_LISTS_LISTS_H_

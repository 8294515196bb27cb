// The list mechanism both door lists run: a page of at most 17 doors read
// through one key, a highlight bar over it, paging and scrolling keys,
// locate-by-typing with a half-second typing pause, and the calls of the
// update form and the information screen for the highlighted door.
#ifndef LINTEL_LISTS_DOOR_LIST_H_
#define LINTEL_LISTS_DOOR_LIST_H_

#include <functional>

#include "lists/list_config.h"
#include "program/program.h"

namespace lintel::lists {

using program::Program;

// The procedures a list calls for the door in LN's buffers: the update form
// (ACTION_CODE kAdd, kChange, kDelete) and the information screen.
struct CallOuts {
  std::function<void(Program&)> update;
  std::function<void(Program&)> info;
};

// Runs the list of `config` until the operator leaves it. ACTION_CODE is
// the same on return as on entry.
void RunList(Program& p, const ListConfig& config, const CallOuts& calls);

}  // namespace lintel::lists

#endif  // LINTEL_LISTS_DOOR_LIST_H_

// `lintel --check` and `lintel --repair`: the file set in the current
// directory checked or repaired from the command line, without the screen.
#ifndef LINTEL_APP_STORE_COMMANDS_H_
#define LINTEL_APP_STORE_COMMANDS_H_

#include <cstdint>
#include <cstdio>

#include "store/base/file_system.h"

namespace lintel::app {

// Findings on `out`, progress on `err` when it is a terminal. Exit codes:
// 0 sound, 1 damaged, 2 the check could not be made.
int CheckCommand(store::FileSystem& fs, std::FILE* out, std::FILE* err);
// What was kept and dropped on `out`. Exit codes: 0 repaired, 2 not.
int RepairCommand(store::FileSystem& fs, std::FILE* out, std::FILE* err);

// Whether an end on `code` (a stop box, a fatal report) is for a damaged
// file, after which the program points at --check and --repair.
bool IsDamage(int16_t code);
// That pointer, for stderr.
inline constexpr char kDamageHint[] =
    "lintel: a file of the catalogue is damaged; `lintel --check` tells what "
    "is wrong, `lintel --repair` writes a sound catalogue from what can be "
    "read.\n";

}  // namespace lintel::app

#endif  // LINTEL_APP_STORE_COMMANDS_H_

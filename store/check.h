// Reading a whole file set to tell whether it is sound (CheckFileSet), and
// writing a sound one from what can still be read of a damaged one
// (RepairFileSet, repair.h). Both take LN.DAT's lock, read in bounded
// memory whatever the number of doors, and say what they find in plain
// words through `say`, one line per call; `progress` is called now and then
// with a short line for a terminal's status line.
#ifndef LINTEL_STORE_CHECK_H_
#define LINTEL_STORE_CHECK_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "store/base/file_system.h"
#include "store/base/status.h"

namespace lintel::store {

using SayFn = std::function<void(std::string_view line)>;

// Reads every record and memo of LN.DAT and LN.MEM and every entry of both
// key files, and checks that the keys hold each record once, under its key
// value, with a copy equal to the record. *sound is false when anything is
// damaged or out of step in a way the program would not mend by itself (a
// key file it would rebuild at the next start is reported but is no
// damage). The Status is not ok only when the check could not be made
// (LN.DAT missing, in use, a disk error).
Status CheckFileSet(FileSystem& fs, const SayFn& say, const SayFn& progress,
                    bool* sound);

}  // namespace lintel::store

#endif  // LINTEL_STORE_CHECK_H_

// Writing a sound file set from what can be read of a damaged one.
#ifndef LINTEL_STORE_REPAIR_H_
#define LINTEL_STORE_REPAIR_H_

#include <string_view>

#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/check.h"

namespace lintel::store {

// Keeps the four files under their names with ".<stamp>" added (stamp
// a date and time, "20240131-142500"), then writes a new file set with
// every door whose record can be read: a door whose memo cannot be read
// keeps its record with a blank memo. Each door not kept, and why, goes to
// `say`, and so does each blank memo. The new set is synced before it
// returns. Not ok when it could not be made: LN.DAT missing, in use or
// unreadable as a whole, a disk error; the kept files then stay as they
// were named.
Status RepairFileSet(FileSystem& fs, std::string_view stamp, const SayFn& say,
                     const SayFn& progress);

}  // namespace lintel::store

#endif  // LINTEL_STORE_REPAIR_H_

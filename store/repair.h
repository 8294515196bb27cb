// Writing a sound file set from what can be read of a damaged one.
#ifndef LINTEL_STORE_REPAIR_H_
#define LINTEL_STORE_REPAIR_H_

#include <string>
#include <string_view>

#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/check.h"

namespace lintel::store {

// Writes a new file set with every door that can still be read of the one
// in the current directory, and puts it in place of the old one, which is
// kept under its names with ".<stamp>" added (stamp a date and time,
// "20240131-142500"; a counter follows when those names are taken).
//
// Every door whose slot in LN.DAT is sound is kept, wherever the redo state
// says the file ends, and the image a redo slot holds wins over the slot in
// the file, as it does for every read. A door LN.DAT has lost (a damaged
// slot, a file cut short) is taken from a key file's copy of its record,
// when a key file in step with LN.DAT holds one. A door whose memo cannot be
// read keeps its record with a blank memo. A damaged header or redo slot,
// or a damaged, short or missing LN.MEM, costs only what it alone holds.
// Each door not kept, and why, goes to `say`, and so does each door taken
// from a copy or kept with a blank memo, then the count of doors kept and
// not kept.
//
// The new set is written under the staged names and put in place whole
// (file_set_swap.h): a repair that fails or is cut short leaves the live
// names as they were, or (failing after the commit point) the new set for
// the next start to finish putting in place. Not ok when it could not be
// made: LN.DAT missing or in use, a disk error or a full disk; *culprit
// names the file of a 41 (a name of our own holding something else).
Status RepairFileSet(FileSystem& fs, std::string_view stamp, const SayFn& say,
                     const SayFn& progress, std::string* culprit);

}  // namespace lintel::store

#endif  // LINTEL_STORE_REPAIR_H_

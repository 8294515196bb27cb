// Disk faults the door file meets while it reads or writes, shown in the
// screen's device-error box: the wiring between the file-system seam, where
// the fault is seen, and the box. Program installs it on its LN.
#ifndef LINTEL_PROGRAM_DISK_FAULTS_H_
#define LINTEL_PROGRAM_DISK_FAULTS_H_

#include "screen/screen.h"
#include "store/door_file.h"

namespace lintel::program {

// The device-error box for a disk, over whatever is on the screen: "Error on
// disk during read" (or "write"; this platform names no drive) and the fault
// ("Write to write protected disk" for a file system gone read-only, "Device
// not ready" for a medium gone, "General failure" otherwise), with only
// Retry and Abort. Returns true for Retry; Abort ends the program
// (screen::EndProgram), and the door file then writes nothing more.
bool ShowDiskFault(screen::Screen& scr, const store::DiskFault& fault);

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_DISK_FAULTS_H_

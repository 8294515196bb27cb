#include "program/disk_faults.h"

#include <cerrno>

namespace lintel::program {

bool ShowDiskFault(screen::Screen& scr, const store::DiskFault& fault) {
  screen::DeviceFault kind = screen::DeviceFault::kGeneral;
  if (fault.sys_errno == EROFS) kind = screen::DeviceFault::kWriteProtected;
  if (fault.sys_errno == ENOMEDIUM) kind = screen::DeviceFault::kNotReady;
  // A disk is offered Retry and Abort only, and Abort does not return.
  return scr.DeviceErrorBox(
             {.drive = '\0', .writing = fault.writing, .fault = kind}) ==
         screen::DeviceAction::kRetry;
}

}  // namespace lintel::program

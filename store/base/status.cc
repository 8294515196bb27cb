/*
 * Translates system errnos into the store's own codes, and codes into fixed texts for display. The
 * original errno travels with the code, because several errnos share one code and device_fault
 * needs the finer distinction. FatalReport puts a code and its text on one line.
 */
#include "store/base/status.h"

#include <cerrno>

namespace lintel::store {

// An errno of 0 gives success, so a caller may pass it on untested. Errnos not listed, such as EIO
// or EBADF, become kDiskError with the errno kept.
Status Status::FromErrno(int sys_errno) {
  switch (sys_errno) {
    case 0:
      return Status();
    case ENOENT:
      return Status(kFileNotFound, sys_errno);
    case EACCES:
    case EPERM:
    case EROFS:
      return Status(kAccessDenied, sys_errno);
    case EMFILE:
    case ENFILE:
      return Status(kTooManyFiles, sys_errno);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Status(kDiskFull, sys_errno);
    case EWOULDBLOCK:
      return Status(kInUse, sys_errno);
    case EEXIST:
      return Status(kFileExists, sys_errno);
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return Status(kNotAFile, sys_errno);
    default:
      return Status(kDiskError, sys_errno);
  }
}

// Decides by the errno, not the code: EROFS arrives as kAccessDenied, yet counts here while EACCES
// does not. A Status built from a code alone has errno 0 and gives false.
bool Status::device_fault() const {
  switch (errno_) {
    case EIO:
    case EROFS:
    case ENOMEDIUM:
    case EREMOTEIO:
      return code_ != kOk;
    default:
      return false;
  }
}

std::string_view Status::TextOf(int16_t code) {
  switch (code) {
    case kOk:
      return "";
    case kFileNotFound:
      return "FILE NOT FOUND";
    case kTooManyFiles:
      return "TOO MANY OPEN FILES";
    case kAccessDenied:
      return "ACCESS DENIED";
    case kOutOfMemory:
      return "NOT ENOUGH MEMORY";
    case kDiskFull:
      return "DISK FULL";
    case kDiskError:
      return "DISK I/O ERROR";
    case kInUse:
      return "IN USE BY ANOTHER COPY";
    case kRecordNotAvailable:
      return "RECORD NOT AVAILABLE";
    case kBadPosition:
      return "NO RECORD AT POSITION";
    case kDamagedData:
      return "DAMAGED DATA FILE";
    case kDamagedMemo:
      return "DAMAGED MEMO FILE";
    case kInvalidKeyFile:
      return "INVALID KEY FILE";
    case kNotOpen:
      return "FILE NOT OPEN";
    case kDuplicateKey:
      return "CREATES DUPLICATE KEY";
    case kNotAFile:
      return "NOT A FILE";
    case kKeyFileMustBeRebuilt:
      return "KEY FILE MUST BE REBUILT";
    case kWritesStopped:
      return "WRITES STOPPED BY EARLIER ERROR";
    case kReadOnly:
      return "FILE OPENED READ-ONLY";
    case kMemoNotFound:
      return "MEMO FILE NOT FOUND";
    case kFileExists:
      return "FILE EXISTS";
    default:
      return "UNKNOWN ERROR";
  }
}

// The views are copied into strings because std::string has no operator+ for a string_view.
std::string FatalReport(std::string_view operation, int16_t code,
                        std::string_view text) {
  return "lintel: fatal error in " + std::string(operation) + ": error " +
         std::to_string(code) + ": " + std::string(text);
}

}  // namespace lintel::store

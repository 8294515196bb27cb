// Status: the outcome of a fallible store call. A code of 0 is success; other
// codes are the file service's error codes (door_file.h) with their
// upper-case texts. `sys_errno` keeps the system error behind an I/O failure.
#ifndef LINTEL_STORE_BASE_STATUS_H_
#define LINTEL_STORE_BASE_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lintel::store {

// Error codes the program tests or shows; ErrorText() gives the texts.
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kFileNotFound = 2;  // "FILE NOT FOUND"
inline constexpr int16_t kTooManyFiles = 4;  // "TOO MANY OPEN FILES"
inline constexpr int16_t kAccessDenied = 5;  // "ACCESS DENIED"
inline constexpr int16_t kOutOfMemory = 8;   // "NOT ENOUGH MEMORY"
inline constexpr int16_t kDiskFull = 28;     // "DISK FULL"
inline constexpr int16_t kDiskError = 30;    // "DISK I/O ERROR"
// Another copy of the program holds the lock; the first 17 characters of the
// text are what the open failure's stop box can show.
inline constexpr int16_t kInUse = 32;               // "IN USE BY ANOTHER COPY"
inline constexpr int16_t kRecordNotAvailable = 33;  // "RECORD NOT AVAILABLE"
inline constexpr int16_t kBadPosition = 35;         // "NO RECORD AT POSITION"
inline constexpr int16_t kDamagedData = 36;         // "DAMAGED DATA FILE"
inline constexpr int16_t kDamagedMemo = 37;         // "DAMAGED MEMO FILE"
inline constexpr int16_t kInvalidKeyFile = 38;      // "INVALID KEY FILE"
inline constexpr int16_t kNotOpen = 39;             // "FILE NOT OPEN"
inline constexpr int16_t kDuplicateKey = 40;        // "CREATES DUPLICATE KEY"
// A store file's name holds something else than a regular file: a
// directory, a FIFO, a device, or a link that leads nowhere or loops.
inline constexpr int16_t kNotAFile = 41;  // "NOT A FILE"
inline constexpr int16_t kKeyFileMustBeRebuilt =
    46;  // "KEY FILE MUST BE REBUILT"
// After a failed write or sync nothing more is written until reopening.
inline constexpr int16_t kWritesStopped =
    47;                                   // "WRITES STOPPED BY EARLIER ERROR"
inline constexpr int16_t kReadOnly = 67;  // "FILE OPENED READ-ONLY"
inline constexpr int16_t kMemoNotFound = 73;  // "MEMO FILE NOT FOUND"
// A file of our own could not be made under a name that is already taken.
inline constexpr int16_t kFileExists = 80;  // "FILE EXISTS"

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr explicit Status(int16_t code, int sys_errno = 0)
      : code_(code), errno_(sys_errno) {}

  static constexpr Status Ok() { return Status(); }
  // Maps a system errno to the service's code (the one place that does).
  static Status FromErrno(int sys_errno);

  constexpr bool ok() const { return code_ == 0; }
  constexpr int16_t code() const { return code_; }
  constexpr int sys_errno() const { return errno_; }
  // A fault of the device itself rather than of the request: an I/O error,
  // a file system gone read-only, a device or medium gone. A full disk is
  // not one.
  bool device_fault() const;
  // The upper-case text of the code; empty for 0.
  std::string_view text() const { return TextOf(code_); }

  static std::string_view TextOf(int16_t code);

 private:
  int16_t code_ = 0;
  int errno_ = 0;
};

// The one line that reports a failure no caller can test, without a line
// break: "lintel: fatal error in OPERATION: error CODE: TEXT".
std::string FatalReport(std::string_view operation, int16_t code,
                        std::string_view text);

}  // namespace lintel::store

#endif  // LINTEL_STORE_BASE_STATUS_H_

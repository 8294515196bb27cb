// The printer seam: one job at a time, a byte stream into it. The real back
// ends (report/printers.h) send a raw job to the print spooler or write a
// file or device; the one in testing/ keeps the bytes for tests.
//
// Every call either works or returns the fault the device-error box shows;
// the caller decides what happens next (retry, go on, or give up the job).
#ifndef LINTEL_PROGRAM_PRINTER_H_
#define LINTEL_PROGRAM_PRINTER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace lintel::program {

// No value: the call worked.
using PrintFault = std::optional<screen::DeviceFault>;

class Printer {
 public:
  virtual ~Printer() = default;

  // The destination as the operator knows it (a queue name, a path), for
  // "Error on ..." in the device-error box. May become more precise once
  // Open has found the destination.
  virtual std::string Name() const = 0;

  // Starts a job. A fault leaves no job open, so Open may be called again.
  [[nodiscard]] virtual PrintFault Open() = 0;
  // Sends `bytes` to the open job. On a fault `*sent` of them went out
  // first, so a retry sends the rest; on success all of them did. One call
  // is at most a few system calls: callers hand over large blocks.
  [[nodiscard]] virtual PrintFault Write(std::string_view bytes,
                                         std::size_t* sent) = 0;
  // Ends the job: what was written is the whole document and goes out. On a
  // fault the job is still open and Close may be called again.
  [[nodiscard]] virtual PrintFault Close() = 0;
  // Gives the open job up: nothing of it is printed or kept where that can
  // still be prevented. Does nothing without an open job.
  virtual void Abandon() = 0;
};

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_PRINTER_H_

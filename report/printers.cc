#include "report/printers.h"

#include <csignal>

namespace lintel::report {

std::unique_ptr<program::Printer> NewSystemPrinter(const char* lintel_printer) {
  // The printers write to pipes, devices and the spooler's socket: one whose
  // reader has gone must be a failed write, which the device-error box
  // reports, not a signal that ends the program with the terminal as it
  // was.
  std::signal(SIGPIPE, SIG_IGN);
  if (lintel_printer != nullptr && lintel_printer[0] != '\0') {
    return NewFilePrinter(lintel_printer);
  }
  return NewSpoolerPrinter();
}

}  // namespace lintel::report

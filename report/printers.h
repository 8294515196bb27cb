// The real back ends of the printer seam (program/printer.h).
#ifndef LINTEL_REPORT_PRINTERS_H_
#define LINTEL_REPORT_PRINTERS_H_

#include <memory>
#include <string>

#include "program/printer.h"

namespace lintel::report {

// The system's standard printer: LINTEL_PRINTER's path when `lintel_printer`
// (its value, or null when unset) names one, else the spooler's default
// destination. Makes writes to a pipe or socket whose reader has gone fail
// (SIGPIPE ignored) rather than end the program.
std::unique_ptr<program::Printer> NewSystemPrinter(const char* lintel_printer);

// The print spooler's default destination, found afresh for every job (the
// PRINTER and LPDEST variables and the user's default as the spooler's
// own commands take them); each job is one raw document. A destination that
// is stopped, rejects jobs or reports no paper is refused at Open, before
// anything is queued.
std::unique_ptr<program::Printer> NewSpoolerPrinter();

// A file or device. Anything that is not a directory and not a regular file
// (a device, a pipe) is opened and written as it is. A regular file, or a
// path where nothing is yet, gets a new file beside it that replaces it at
// Close, so a job given up or cut short by a crash leaves the old file whole.
// A file of the catalogue (LN.DAT, LN.K01, LN.K02, LN.MEM in the current
// directory), by any name, is not ready: it is never replaced.
// A device that takes no byte for `stall_ms` while it is written is
// off-line ("Printer off-line"; Retry waits again).
std::unique_ptr<program::Printer> NewFilePrinter(std::string path,
                                                 int stall_ms = 30000);

}  // namespace lintel::report

#endif  // LINTEL_REPORT_PRINTERS_H_

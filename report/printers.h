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
// LPDEST and PRINTER variables and the user's default as the spooler's own
// commands take them: an LPDEST that is set but empty names no destination);
// each job is one raw document. A destination that is stopped, rejects jobs
// or reports no paper is refused at Open, before anything is queued. Every
// request waits through the PrintWait, so a spooler that does not answer
// never holds the program. After Close, Watch follows the job for up to a
// second and reports one the spooler aborted or stopped.
std::unique_ptr<program::Printer> NewSpoolerPrinter();

// A file or device. Anything that is not a directory and not a regular file
// (a device, a pipe) is opened and written as it is, never waited on but
// through the PrintWait. A regular file, or a path where nothing is yet (a
// link is followed, one that leads nowhere too), gets a new file beside it,
// NAME.lintel-PID.tmp, that replaces it at Close with the old file's owner,
// group and mode, so a job given up or cut short by a crash leaves the old
// file whole; such a file left by a program that was killed is removed by
// the next Open. A listing with parts left out is kept as NAME.incomplete
// instead. A file this process may not write (by its permission bits, even
// for root), or whose owner cannot be kept, is not ready; so is a file of
// the catalogue (LN.DAT, LN.K01, LN.K02, LN.MEM in the current directory),
// by any name: it is never replaced.
std::unique_ptr<program::Printer> NewFilePrinter(std::string path);

}  // namespace lintel::report

#endif  // LINTEL_REPORT_PRINTERS_H_

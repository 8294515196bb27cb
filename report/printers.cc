#include "report/printers.h"

namespace lintel::report {

std::unique_ptr<program::Printer> NewSystemPrinter(const char* lintel_printer) {
  if (lintel_printer != nullptr && lintel_printer[0] != '\0') {
    return NewFilePrinter(lintel_printer);
  }
  return NewSpoolerPrinter();
}

}  // namespace lintel::report
